/*
 * Runs the window that edits either the global settings or one game's settings file, and holds
 * what its pages share. The SwitchTo functions choose the target: they install or remove the
 * per-game layer, refill or empty the patch and cheat lists, and set the first page. From then on
 * the presence of that layer decides which buttons the bar offers and which layer is edited by
 * default. DrawSettingsWindow draws one frame: it reads the current page, lets keys or buttons
 * change it, and calls the page's drawing function under the settings lock.
 */
#include "FullscreenUI_Settings.h"
#include "FullscreenUI.h"
#include "ImGuiFullscreen.h"

#include "common/INISettingsInterface.h"
#include "common/Path.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/config/Host.h"
#include "wexlo/patches/Patch.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/Config.h"
#include "wexlo/gamelist/GameList.h"
#include "wexlo/ImGui/ImGuiAdapter.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

namespace
{
	using FullscreenUI::SettingsPage;
	using FullscreenUI::SettingsPageButton;

	// Indexed by the numeric value of SettingsPage, so the order must follow the enumeration:
	// Graphics is 4 and finds the fifth string. A page added there without a string here would
	// leave a null pointer at the end.
	constexpr std::array<const char*, static_cast<size_t>(SettingsPage::Count)> s_titles = {"Summary", "Interface Settings",
		"BIOS Settings", "Emulation Settings", "Graphics Settings", "On-Screen Display Settings", "Audio Settings",
		"Memory Card Settings", "Network & HDD Settings", "Folder Settings", "Achievements Settings", "Controller Settings",
		"Hotkey Settings", "Advanced Settings", "Patches", "Cheats", "Game Fixes"};

	constexpr std::array<SettingsPageButton, 13> s_global_pages = {{
		{SettingsPage::Interface, "\uF26C"},
		{SettingsPage::BIOS, "\u235E"},
		{SettingsPage::Emulation, "\u2699"},
		{SettingsPage::Graphics, "\u2366"},
		{SettingsPage::OSD, "\uF624"},
		{SettingsPage::Audio, "\u2365"},
		{SettingsPage::MemoryCard, "\u2364"},
		{SettingsPage::NetworkHDD, "\uF6FF"},
		{SettingsPage::Folders, "\uF07C"},
		{SettingsPage::Achievements, "\uF091"},
		{SettingsPage::Controller, "\u2360"},
		{SettingsPage::Hotkey, "\u2361"},
		{SettingsPage::Advanced, "\uF071"},
	}};

	// Game Fixes must stay last: GetSettingsPageButtons hides it by handing out only the first 8
	// entries.
	constexpr std::array<SettingsPageButton, 9> s_per_game_pages = {{
		{SettingsPage::Summary, "\uF129"},
		{SettingsPage::Emulation, "\u2699"},
		{SettingsPage::Patches, "\uF462"},
		{SettingsPage::Cheats, "\u235B"},
		{SettingsPage::Graphics, "\u2366"},
		{SettingsPage::OSD, "\uF624"},
		{SettingsPage::Audio, "\u2365"},
		{SettingsPage::MemoryCard, "\u2364"},
		{SettingsPage::GameFixes, "\uF071"},
	}};

	SettingsPage s_settings_page = SettingsPage::Interface;
	// A copy rather than a pointer into the game list, so it stays valid once the list's lock is
	// released.
	std::unique_ptr<GameList::Entry> s_game_settings_entry;
	std::vector<std::pair<std::string, bool>> s_game_list_directories_cache;
	std::vector<Patch::PatchInfo> s_game_patch_list;
	std::vector<std::string> s_enabled_game_patch_cache;
	std::vector<Patch::PatchInfo> s_game_cheats_list;
	std::vector<std::string> s_enabled_game_cheat_cache;
	u32 s_game_cheat_unlabelled_count = 0;

	// Keeps one game's lists from lingering once the global settings open. Opening another game
	// needs no call, since the refill assigns the lists anew.
	void ClearPatchesAndCheatsList()
	{
		s_game_patch_list = {};
		s_enabled_game_patch_cache = {};
		s_game_cheats_list = {};
		s_enabled_game_cheat_cache = {};
		s_game_cheat_unlabelled_count = 0;
	}

	void SortByName(std::vector<Patch::PatchInfo>& list)
	{
		// Byte order: every upper-case initial before every lower-case one.
		std::sort(list.begin(), list.end(), [](const Patch::PatchInfo& a, const Patch::PatchInfo& b) { return a.name < b.name; });
	}

	// The game-list entry's settings, by the entry's serial (none for an executable) and CRC.
	void SwitchToGameSettingsForEntry(const GameList::Entry& entry)
	{
		// The order matters: this call resets s_game_settings_entry, so the copy has to be stored
		// after it. The empty serial of an executable reaches both the settings path and the patch
		// lookup.
		FullscreenUI::SwitchToGameSettings(
			entry.type == GameList::EntryType::ELF ? std::string_view() : std::string_view(entry.serial), entry.crc);
		s_game_settings_entry = std::make_unique<GameList::Entry>(entry);
	}

	std::string FSUI_FSTR(const char* text)
	{
		return Host::TranslateToString("FullscreenUI", text);
	}

	const char* FSUI_CSTR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

} // namespace

const char* FullscreenUI::GetSettingsPageTitle(SettingsPage page)
{
	const size_t index = static_cast<size_t>(page);
	return index < s_titles.size() ? s_titles[index] : "";
}

std::span<const SettingsPageButton> FullscreenUI::GetSettingsPageButtons()
{
	if (!Internal::GetGameSettingsInterface())
		return s_global_pages;
	return std::span<const SettingsPageButton>(
		s_per_game_pages.data(), ShouldShowAdvancedSettings(GetEditingSettingsInterface()) ? 9 : 8);
}

SettingsInterface* FullscreenUI::GetEditingSettingsInterface(bool allow_per_game)
{
	if (allow_per_game)
	{
		if (INISettingsInterface* game = Internal::GetGameSettingsInterface())
			return game;
	}
	return Host::Internal::GetBaseSettingsLayer();
}

bool FullscreenUI::IsEditingGameSettings(const SettingsInterface* si)
{
	// Compares identity, not content. The null test matters while no game is edited: both sides
	// would be null, and a null `si` would count as a game's layer.
	return si && si == Internal::GetGameSettingsInterface();
}

void FullscreenUI::SetSettingsChanged(SettingsInterface* si)
{
	if (IsEditingGameSettings(si))
		Internal::SetGameSettingsChanged();
	else
		Internal::SetSettingsChanged();
}

bool FullscreenUI::ShouldShowAdvancedSettings(const SettingsInterface* si)
{
	if (IsEditingGameSettings(si) || !si)
		return Host::GetBaseBoolSettingValue("UI", "ShowAdvancedSettings", false);
	return si->GetBoolValue("UI", "ShowAdvancedSettings", false);
}

bool FullscreenUI::GetEffectiveBoolSetting(const SettingsInterface* si, const char* section, const char* key, bool default_value)
{
	// Without the presence test a missing key would yield `default_value` and hide the global
	// setting. With the global value true, the default false and no key in the game's file, the
	// answer is true.
	if (IsEditingGameSettings(si) && si->ContainsValue(section, key))
		return si->GetBoolValue(section, key, default_value);
	// Read without taking the settings lock: the pages ask this while the window holds it.
	return Host::Internal::GetBaseSettingsLayer()->GetBoolValue(section, key, default_value);
}

FullscreenUI::SettingsPage FullscreenUI::GetSettingsPage()
{
	return s_settings_page;
}

void FullscreenUI::SetSettingsPage(SettingsPage page)
{
	s_settings_page = page;
}

void FullscreenUI::SwitchToSettings()
{
	s_game_settings_entry.reset();
	Internal::SetGameSettingsInterface(nullptr);
	ClearPatchesAndCheatsList();
	PopulateGraphicsAdapterList(GSConfig.Renderer);
	Internal::SetCurrentMainWindow(MainWindowType::Settings);
	s_settings_page = SettingsPage::Interface;
}

void FullscreenUI::SwitchToGameSettings(std::string_view serial, u32 crc)
{
	// Forgets the previous game's entry, so the title names no game until a caller stores a new
	// one, as SwitchToGameSettingsForEntry does.
	s_game_settings_entry.reset();
	auto layer = std::make_unique<INISettingsInterface>(VMManager::GetGameSettingsPath(serial, crc));
	// A file that is missing or unreadable opens as empty settings; the first save creates it.
	layer->Load();
	// Installed before the lists are refilled, because PopulatePatchesAndCheatsList reads the
	// current layer and does not test it for null.
	Internal::SetGameSettingsInterface(std::move(layer));
	{
		auto lock = Host::GetSettingsLock();
		PopulatePatchesAndCheatsList(serial, crc);
	}
	Internal::SetCurrentMainWindow(MainWindowType::Settings);
	s_settings_page = SettingsPage::Summary;
	ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
}

void FullscreenUI::SwitchToGameSettings()
{
	if (Internal::GetCurrentDiscSerial().empty() || Internal::GetCurrentDiscCRC() == 0)
		return;
	// Held to the end, since `entry` points into the list. The settings lock is taken inside this
	// one, so code that needs both should take the game list's first.
	auto lock = GameList::GetLock();
	const GameList::Entry* entry = GameList::GetEntryForPath(Internal::GetCurrentDiscPath());
	if (!entry)
		entry = GameList::GetEntryBySerialAndCRC(Internal::GetCurrentDiscSerial(), Internal::GetCurrentDiscCRC());
	if (entry)
		SwitchToGameSettingsForEntry(*entry);
}

void FullscreenUI::SwitchToGameSettings(const std::string& path)
{
	auto lock = GameList::GetLock();
	if (const GameList::Entry* entry = GameList::GetEntryForPath(path))
		SwitchToGameSettingsForEntry(*entry);
}

void FullscreenUI::SetGameSettingsEntry(const GameList::Entry& entry)
{
	// The new copy is complete before the old one is freed, so `entry` may refer to the stored
	// entry itself. Pointers obtained earlier from GetGameSettingsEntry are invalid afterwards.
	s_game_settings_entry = std::make_unique<GameList::Entry>(entry);
}

const GameList::Entry* FullscreenUI::GetGameSettingsEntry()
{
	return s_game_settings_entry.get();
}

void FullscreenUI::PopulateGameListDirectoryCache(SettingsInterface* si)
{
	// Starts empty, so repeated calls do not pile up. A folder named under both keys appears
	// twice, once with each flag.
	s_game_list_directories_cache.clear();
	for (std::string& folder : si->GetStringList("GameList", "Paths"))
		s_game_list_directories_cache.emplace_back(std::move(folder), false);
	for (std::string& folder : si->GetStringList("GameList", "RecursivePaths"))
		s_game_list_directories_cache.emplace_back(std::move(folder), true);
}

const std::vector<std::pair<std::string, bool>>& FullscreenUI::GetGameListDirectoryCache()
{
	return s_game_list_directories_cache;
}

void FullscreenUI::PopulatePatchesAndCheatsList(std::string_view serial, u32 crc)
{
	const SettingsInterface* game = Internal::GetGameSettingsInterface();
	// Both options are read once per refill, so a change to either reaches the lists only when
	// this runs again.
	const bool all_patch_crcs = GetEffectiveBoolSetting(game, "EmuCore", "ShowPatchesForAllCRCs", false);
	const bool all_cheat_crcs = GetEffectiveBoolSetting(game, "EmuCore", "ShowCheatsForAllCRCs", false);

	s_game_patch_list = Patch::GetPatchInfo(serial, crc, false, all_patch_crcs, nullptr);
	SortByName(s_game_patch_list);
	s_game_cheats_list = Patch::GetPatchInfo(serial, crc, true, all_cheat_crcs, &s_game_cheat_unlabelled_count);
	SortByName(s_game_cheats_list);

	s_enabled_game_patch_cache = game->GetStringList(Patch::PATCHES_CONFIG_SECTION, Patch::PATCH_ENABLE_CONFIG_KEY);
	s_enabled_game_cheat_cache = game->GetStringList(Patch::CHEATS_CONFIG_SECTION, Patch::PATCH_ENABLE_CONFIG_KEY);
}

const std::vector<Patch::PatchInfo>& FullscreenUI::GetGamePatchList()
{
	return s_game_patch_list;
}

const std::vector<Patch::PatchInfo>& FullscreenUI::GetGameCheatsList()
{
	return s_game_cheats_list;
}

const std::vector<std::string>& FullscreenUI::GetEnabledGamePatchCache()
{
	return s_enabled_game_patch_cache;
}

const std::vector<std::string>& FullscreenUI::GetEnabledGameCheatCache()
{
	return s_enabled_game_cheat_cache;
}

u32 FullscreenUI::GetGameCheatUnlabelledCount()
{
	return s_game_cheat_unlabelled_count;
}

// Changes only the cached names, not the settings layer. Switching on does not look for an
// existing name, while switching off removes every equal one: on, on, off leaves none.
void FullscreenUI::SetGamePatchEnabled(bool cheats, const std::string& name, bool enabled)
{
	std::vector<std::string>& cache = cheats ? s_enabled_game_cheat_cache : s_enabled_game_patch_cache;
	if (enabled)
		cache.push_back(name);
	else
		cache.erase(std::remove(cache.begin(), cache.end(), name), cache.end());
}

void FullscreenUI::ClearSettingsCaches()
{
	s_game_list_directories_cache = {};
	ClearPatchesAndCheatsList();
	ClearGraphicsAdapterList();
}

void FullscreenUI::DoCopyGameSettings()
{
	INISettingsInterface* game = Internal::GetGameSettingsInterface();
	if (!game)
		return;
	WexloConfig::CopyConfiguration(game, *Host::Internal::GetBaseSettingsLayer());
	// Has to follow the copy, which can bring over keys that a game's file may not carry.
	WexloConfig::ClearInvalidPerGameConfiguration(game);
	SetSettingsChanged(game);
	// The translated text is known only at run time, so fmt::runtime is needed to use it as a
	// format. A translation without the {} would lose the file's name.
	ImGuiFullscreen::ShowToast("\uF058",
		fmt::format(fmt::runtime(FSUI_FSTR("Game settings initialized with global settings for '{}'.")),
			Path::GetFileTitle(game->GetPath())));
}

void FullscreenUI::DoClearGameSettings()
{
	INISettingsInterface* game = Internal::GetGameSettingsInterface();
	if (!game)
		return;
	WexloConfig::ClearConfiguration(game);
	SetSettingsChanged(game);
	ImGuiFullscreen::ShowToast("\uF1F8",
		fmt::format(fmt::runtime(FSUI_FSTR("Game settings have been cleared for '{}'.")), Path::GetFileTitle(game->GetPath())));
}

std::string FullscreenUI::GetSettingsWindowTitle(SettingsPage page, bool prefer_english_titles)
{
	const char* page_title = FSUI_CSTR(GetSettingsPageTitle(page));
	if (!s_game_settings_entry)
		return page_title;
	// An entry without an English title falls back to its ordinary one. With untranslated page
	// titles, a game titled Example gives "Graphics Settings (Example)" on the Graphics page.
	const bool english = prefer_english_titles && !s_game_settings_entry->title_en.empty();
	return fmt::format("{} ({})", page_title, english ? s_game_settings_entry->title_en : s_game_settings_entry->title);
}

void FullscreenUI::DrawSettingsWindow()
{
	using namespace ImGuiFullscreen;
	using ImGuiAdapter::Key;

	const ImVec2 display = ImGui::GetIO().DisplaySize;
	// 26 + 2 * 10 + 2 makes 48 layout units before scaling. The page window below starts at this
	// height, so both must use the same value.
	const float bar_height = LayoutScale(26.0f) + 2.0f * LayoutScale(10.0f) + LayoutScale(2.0f);
	const bool vm = VMManager::HasValidVM();
	const bool background = !vm && Internal::IsCustomBackgroundEnabled() && Internal::GetCustomBackgroundTexture();
	ImVec4 bar_colour = UIPrimaryColor;
	bar_colour.w = vm ? 0.9f : 1.0f;
	ImVec4 page_colour = UIBackgroundColor;
	// Fully transparent only over a custom background without a VM. With a VM it is 0.9, which
	// lets a little of what lies behind show through; otherwise the page is opaque.
	page_colour.w = background ? 0.0f : (vm ? 0.9f : 1.0f);

	SettingsInterface* bsi = GetEditingSettingsInterface();
	const bool show_advanced = ShouldShowAdvancedSettings(bsi);
	const std::span<const SettingsPageButton> pages = GetSettingsPageButtons();
	const u32 count = static_cast<u32>(pages.size());

	if (BeginFullscreenWindow(
			ImVec2(0.0f, 0.0f), ImVec2(display.x, bar_height), "settings_category", bar_colour, 0.0f, ImVec2(0.0f, 0.0f)))
	{
		// A page the list does not hold highlights the first button; the page drawn stays as it is.
		u32 index = 0;
		for (u32 i = 0; i < count; i++)
		{
			if (pages[i].page == s_settings_page)
			{
				index = i;
				break;
			}
		}

		BeginNavBar(15.0f, 10.0f);
		// The two flags make ImGui ignore the id and ask for a popup at any level, so left and
		// right inside a dialog do not change the page behind it.
		if (!ImGui::IsPopupOpen(0u, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
		{
			const bool previous = ImGuiAdapter::IsKeyPressed(Key::GamepadDpadLeft, true) ||
				ImGuiAdapter::IsKeyPressed(Key::GamepadL1, true) || ImGuiAdapter::IsKeyPressed(Key::LeftArrow, true);
			const bool next = !previous &&
				(ImGuiAdapter::IsKeyPressed(Key::GamepadDpadRight, true) || ImGuiAdapter::IsKeyPressed(Key::GamepadR1, true) ||
					ImGuiAdapter::IsKeyPressed(Key::RightArrow, true));
			if (previous || next)
			{
				// Wraps at both ends: with 13 pages, left from 0 goes to 12 and right from 12 goes
				// to 0. The test for 0 is needed because `index` is unsigned and would underflow.
				index = previous ? (index == 0 ? count - 1 : index - 1) : (index + 1 == count ? 0 : index + 1);
				s_settings_page = pages[index].page;
				QueueResetFocus(FocusResetType::WindowChanged);
			}
		}

		if (NavButton("\u23CC", true, true, -1.0f, MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font))
		{
			if (vm)
				ReturnToPreviousWindow();
			else
				SwitchToLanding();
		}

		NavTitle(GetSettingsWindowTitle(pages[index].page, Internal::PreferEnglishGameTitles()).c_str(),
			MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font);

		// The row is placed from the right by count and width, so the 25 here has to equal the
		// width given to each button below.
		RightAlignNavButtons(count, 25.0f, MENU_BUTTON_HEIGHT_NO_SUMMARY);
		for (u32 i = 0; i < count; i++)
		{
			if (NavButton(pages[i].icon, i == index, true, 25.0f, MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font))
			{
				// The title and `index` are already settled, so a click changes the page below in
				// this frame but the title and highlight in the next. A page key, handled earlier,
				// changes them all at once.
				s_settings_page = pages[i].page;
				QueueResetFocus(FocusResetType::WindowChanged);
			}
		}
		EndNavBar();
	}
	// Called whatever the begin call returned, as ImGui pairs every Begin with an End; the same
	// holds for the page window.
	EndFullscreenWindow();

	// A page just chosen starts at its top.
	if (IsFocusResetQueued() && GetQueuedFocusResetType() > FocusResetType::PopupClosed)
		ImGui::SetNextWindowScroll(ImVec2(0.0f, 0.0f));

	// ImGui keeps scroll position and focus by window name, so each page gets its own: Graphics is
	// 4 and draws in "settings_page_4".
	const std::string page_name = fmt::format("settings_page_{}", static_cast<u32>(s_settings_page));
	if (BeginFullscreenWindow(ImVec2(0.0f, bar_height), ImVec2(display.x, display.y - bar_height - LayoutScale(34.0f)),
			page_name.c_str(), page_colour, 0.0f, ImVec2(12.0f, 0.0f)))
	{
		ResetFocusHere();
		// The focus test keeps a close request made while a dialog has the focus from leaving the
		// page. The page is still drawn for the rest of this frame.
		if (ImGui::IsWindowFocused() && WantsToCloseMenu())
			ReturnToPreviousWindow();

		// Held until this block ends, while the page reads and writes its layer; the footer is
		// built after its release.
		auto lock = Host::GetSettingsLock();
		switch (s_settings_page)
		{
			case SettingsPage::Summary: DrawSummarySettingsPage(); break;
			case SettingsPage::Interface: DrawInterfaceSettingsPage(); break;
			case SettingsPage::BIOS: FullscreenUI::DrawBIOSSettingsPage(); break;
			case SettingsPage::Emulation: FullscreenUI::DrawEmulationSettingsPage(); break;
			case SettingsPage::Graphics: FullscreenUI::DrawGraphicsSettingsPage(bsi, show_advanced); break;
			case SettingsPage::OSD: FullscreenUI::DrawOSDSettingsPage(); break;
			case SettingsPage::Audio: FullscreenUI::DrawAudioSettingsPage(); break;
			case SettingsPage::MemoryCard: DrawMemoryCardSettingsPage(); break;
			case SettingsPage::NetworkHDD: DrawNetworkHDDSettingsPage(); break;
			case SettingsPage::Folders: FullscreenUI::DrawFoldersSettingsPage(); break;
			case SettingsPage::Achievements: DrawAchievementsSettingsPage(); break;
			case SettingsPage::Controller: DrawControllerSettingsPage(); break;
			case SettingsPage::Hotkey: DrawHotkeySettingsPage(); break;
			case SettingsPage::Advanced: FullscreenUI::DrawAdvancedSettingsPage(); break;
			case SettingsPage::Patches: FullscreenUI::DrawPatchesOrCheatsSettingsPage(false); break;
			case SettingsPage::Cheats: FullscreenUI::DrawPatchesOrCheatsSettingsPage(true); break;
			case SettingsPage::GameFixes: FullscreenUI::DrawGameFixesSettingsPage(); break;
			default: break;
		}
	}
	EndFullscreenWindow();

	if (IsGamepadInputSource())
	{
		const GamepadGlyphs g = GetGamepadGlyphs();
		// The hints have to name the button that acts: with `swap`, Select shows the glyph of
		// button_b and Back that of button_a.
		const bool swap = ImGuiAdapter::GetNavSwapGamepadButtons();
		const std::array<FooterItem, 4> items = {FooterItem(g.dpad_left_right, FSUI_CSTR("Change Page")),
			FooterItem(g.dpad_up_down, FSUI_CSTR("Navigate")), FooterItem(swap ? g.button_b : g.button_a, FSUI_CSTR("Select")),
			FooterItem(swap ? g.button_a : g.button_b, FSUI_CSTR("Back"))};
		SetFullscreenFooterText(items);
	}
	else
	{
		const std::array<FooterItem, 4> items = {FooterItem("\u23F4\u23F6", FSUI_CSTR("Change Page")),
			FooterItem("\u23F5\u23F7", FSUI_CSTR("Navigate")), FooterItem("\u242E", FSUI_CSTR("Select")),
			FooterItem("\u242F", FSUI_CSTR("Back"))};
		SetFullscreenFooterText(items);
	}
}
