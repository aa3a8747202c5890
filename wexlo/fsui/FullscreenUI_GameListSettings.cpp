// The game list's settings window: the folders searched for games (with or without their
// subfolders), how the list is shown and sorted, and the two rescans. Everything lives in the base
// settings layer.
#include "FullscreenUI.h"
#include "FullscreenUI_Settings.h"
#include "ImGuiFullscreen.h"

#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "wexlo/config/Host.h"
#include "wexlo/VMManager.h"

#include <fmt/format.h>
#include <imgui.h>

#include <string>

namespace
{
	using FullscreenUI::MainWindowType;

	const char* FSUI_CSTR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	std::string Label(const char* icon, const char* text)
	{
		return fmt::format("{} {}", icon, FSUI_CSTR(text));
	}

	void ReturnToGameList()
	{
		FullscreenUI::Internal::SetCurrentMainWindow(MainWindowType::GameList);
		ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
	}

	void RefreshGameList(bool invalidate_cache)
	{
		FullscreenUI::Internal::GetHostServices().refresh_game_list(invalidate_cache);
	}

	// A directory in the list it is not yet in, out of the other, then the list refreshed.
	void MoveDirectory(const std::string& path, const char* from, const char* to)
	{
		SettingsInterface* bsi = Host::Internal::GetBaseSettingsLayer();
		bsi->RemoveFromStringList("GameList", from, path.c_str());
		bsi->AddToStringList("GameList", to, path.c_str());
		FullscreenUI::SetSettingsChanged(bsi);
		FullscreenUI::PopulateGameListDirectoryCache(bsi);
	}

	void OnDirectoryChosen(const std::string& dir)
	{
		if (!dir.empty())
		{
			{
				const auto lock = Host::GetSettingsLock();
				// A new directory is always scanned with its subdirectories.
				MoveDirectory(dir, "Paths", "RecursivePaths");
			}
			RefreshGameList(false);
		}
		ImGuiFullscreen::CloseFileSelector();
	}

	void OpenDirectoryOptions(const std::string& path, bool recursive)
	{
		ImGuiFullscreen::ChoiceDialogOptions options = {
			{Label("\uF07C", "Open in File Browser"), false},
			{recursive ? Label("\uF65D", "Disable Subdirectory Scanning") : Label("\uF65E", "Enable Subdirectory Scanning"),
				false},
			{Label("\uF1F8", "Remove From List"), false},
			{Label("\uF2D3", "Close Menu"), false},
		};
		ImGuiFullscreen::OpenChoiceDialog(fmt::format("\uF07B {}", path), false, std::move(options),
			[path, recursive](s32 index, const std::string&, bool)
			{
				if (index < 0)
					return;
				if (index == 0)
				{
					FullscreenUI::ExitFullscreenAndOpenURL(Path::CreateFileURL(path));
				}
				else if (index == 1)
				{
					{
						const auto lock = Host::GetSettingsLock();
						MoveDirectory(path, recursive ? "RecursivePaths" : "Paths", recursive ? "Paths" : "RecursivePaths");
					}
					RefreshGameList(false);
				}
				else if (index == 2)
				{
					const auto lock = Host::GetSettingsLock();
					SettingsInterface* bsi = Host::Internal::GetBaseSettingsLayer();
					bsi->RemoveFromStringList("GameList", "Paths", path.c_str());
					bsi->RemoveFromStringList("GameList", "RecursivePaths", path.c_str());
					FullscreenUI::SetSettingsChanged(bsi);
					FullscreenUI::PopulateGameListDirectoryCache(bsi);
					RefreshGameList(false);
				}
				ImGuiFullscreen::CloseChoiceDialog();
			});
	}

	// The names the list rows show, translated when drawn.
	constexpr const char* s_view_titles[] = {"Game Grid", "Game List"};
	constexpr const char* s_sort_types[] = {"Type", "Serial", "Title", "File Title", "CRC", "Time Played", "Last Played", "Size"};
} // namespace

void FullscreenUI::DrawGameListSettingsWindow()
{
	using namespace ImGuiFullscreen;
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const float heading_height = LayoutScale(2.0f) + LayoutScale(26.0f) + 2.0f * LayoutScale(10.0f);
	ImVec4 heading_colour = UIPrimaryColor;
	if (VMManager::HasValidVM())
		heading_colour.w *= 0.9f;

	if (BeginFullscreenWindow(
			ImVec2(0.0f, 0.0f), ImVec2(display.x, heading_height), "gamelist_view", heading_colour, 0.0f, ImVec2(0.0f, 0.0f)))
	{
		BeginNavBar(15.0f, 10.0f);
		if (NavButton("\u23CC", true, true, -1.0f, MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font))
			ReturnToGameList();
		NavTitle(FSUI_CSTR("Game List Settings"), MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font);
		EndNavBar();
	}
	EndFullscreenWindow();

	if (!BeginFullscreenWindow(ImVec2(0.0f, heading_height), ImVec2(display.x, display.y - heading_height - LayoutScale(34.0f)),
			"settings_parent", UIBackgroundColor, 0.0f, ImVec2(12.0f, 0.0f)))
	{
		EndFullscreenWindow();
		return;
	}
	ResetFocusHere();
	if (ImGui::IsWindowFocused() && WantsToCloseMenu())
		ReturnToGameList();

	const auto lock = Host::GetSettingsLock();
	SettingsInterface* bsi = GetEditingSettingsInterface(false);

	BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	MenuHeading(FSUI_CSTR("Search Directories"));
	const std::string add_label = Label("\uF65E", "Add Search Directory");
	if (MenuButton(add_label.c_str(), FSUI_CSTR("Adds a new directory to the game search list.")))
		OpenFileSelector(add_label, true, &OnDirectoryChosen);

	// A callback may refill the cache while the rows are drawn: the rows go over a copy.
	const std::vector<std::pair<std::string, bool>> directories = GetGameListDirectoryCache();
	for (const auto& [path, recursive] : directories)
	{
		if (MenuButton(path.c_str(), FSUI_CSTR(recursive ? "Scanning Subdirectories" : "Not Scanning Subdirectories")))
			OpenDirectoryOptions(path, recursive);
	}

	MenuHeading(FSUI_CSTR("List Settings"));
	DrawIntListSetting(bsi, Label("\uF84C", "Default View").c_str(), FSUI_CSTR("Sets which view the game list will open to."),
		"UI", "DefaultFullscreenUIGameView", 0, s_view_titles, std::size(s_view_titles), true);
	DrawIntListSetting(bsi, Label("\uF0DC", "Sort By").c_str(),
		FSUI_CSTR("Determines which field the game list will be sorted by."), "UI", "FullscreenUIGameSort", 0, s_sort_types,
		std::size(s_sort_types), true);
	DrawToggleSetting(bsi, Label("\uF15D", "Sort Reversed").c_str(),
		FSUI_CSTR("Reverses the game list sort order from the default (usually ascending to descending)."), "UI",
		"FullscreenUIGameSortReverse", false);
	DrawToggleSetting(bsi, Label("\uF02B", "Show Titles").c_str(),
		FSUI_CSTR("Shows Titles for Games when in Game Grid View Mode"), "UI", "FullscreenUIShowGameGridTitles", true);

	MenuHeading(FSUI_CSTR("Operations"));
	if (MenuButton(
			Label("\uF002", "Scan For New Games").c_str(), FSUI_CSTR("Identifies any new files added to the game directories.")))
		RefreshGameList(false);
	if (MenuButton(
			Label("\uF01E", "Rescan All Games").c_str(), FSUI_CSTR("Forces a full rescan of all games previously identified.")))
		RefreshGameList(true);

	EndMenuButtons();
	EndFullscreenWindow();

	SetStandardSelectionFooterText(true);
}
