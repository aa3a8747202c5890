// The per-game settings window's Summary page: the scanned details of the game, each copied to the
// clipboard when pressed, the disc an executable boots with, the game's input profile, and copying
// or clearing the game's settings.
#include "FullscreenUI.h"
#include "FullscreenUI_Settings.h"
#include "ImGuiFullscreen.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/INISettingsInterface.h"
#include "common/SettingsInterface.h"
#include "wexlo/Host.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/config/Host.h"
#include "wexlo/gamelist/GameList.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace
{
	const char* FSUI_CSTR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	std::string Label(const char* icon, const char* text)
	{
		return fmt::format("{} {}", icon, FSUI_CSTR(text));
	}

	// A detail row: pressed, its text goes to the clipboard.
	void DetailRow(const char* icon, const char* label, const std::string& text, const char* message)
	{
		// The text shown under the label is the very string that is copied, so a row cannot show
		// one thing and copy another.
		if (ImGuiFullscreen::MenuButton(Label(icon, label).c_str(), text.c_str()))
			FullscreenUI::CopyTextToClipboard(FSUI_CSTR(message), text);
	}

	// Stores the disc for the executable, saves it, rescans that one path and hands the fresh
	// entry to the settings window. An empty path, from a selector left without a choice, skips
	// all that and just closes the selector.
	void OnDiscPathChosen(const std::string& path)
	{
		if (!path.empty())
		{
			{
				// The inner block lets go of the settings lock before the rescan, which reads the
				// game's settings from its file.
				const auto lock = Host::GetSettingsLock();
				if (INISettingsInterface* game = FullscreenUI::Internal::GetGameSettingsInterface())
				{
					// The scan below reads the game's file, so the choice is written at once. Should that
					// fail, the frame's save tries again and reports it, so the choice is not lost.
					game->SetStringValue("EmuCore", "DiscPath", path.c_str());
					if (Error error; !game->Save(&error))
					{
						Console.Error(
							"Failed to save the disc path to '%s': %s", game->GetPath().c_str(), error.GetDescription().c_str());
						FullscreenUI::SetSettingsChanged(game);
					}
				}
			}
			if (const GameList::Entry* entry = FullscreenUI::GetGameSettingsEntry())
			{
				// Copied, because the path is needed again for the lookup after the scan and
				// should not depend on the entry staying as it was.
				const std::string entry_path = entry->path;
				if (GameList::RescanPath(entry_path))
				{
					// The list lock covers the time the found pointer is in use. If the scan fails
					// or the path is no longer listed, the window keeps the entry it had.
					const auto list_lock = GameList::GetLock();
					if (const GameList::Entry* rescanned = GameList::GetEntryForPath(entry_path))
						FullscreenUI::SetGameSettingsEntry(*rescanned);
				}
			}
		}
		ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::PopupClosed);
		ImGuiFullscreen::CloseFileSelector();
	}

	// values[0] is the plain word Shared, which is what gets stored, while its label is
	// translated; the profile names follow with label and value alike. That is why the second loop
	// starts at 1. The index passed to the callback fits values directly, for a game as well,
	// since there is no extra entry in front.
	void OpenInputProfileChoice(SettingsInterface* bsi, const std::string& current)
	{
		std::vector<std::string> values = {"Shared"};
		for (std::string& name : Pad::GetInputProfileNames())
			values.push_back(std::move(name));

		ImGuiFullscreen::ChoiceDialogOptions options;
		options.emplace_back(FSUI_CSTR("Shared"), current == "Shared");
		for (size_t i = 1; i < values.size(); i++)
			options.emplace_back(values[i], values[i] == current);

		const bool game = FullscreenUI::IsEditingGameSettings(bsi);
		ImGuiFullscreen::OpenChoiceDialog(FSUI_CSTR("Input Profile"), false, std::move(options),
			[game, values = std::move(values)](s32 index, const std::string&, bool)
			{
				if (index < 0 || static_cast<size_t>(index) >= values.size())
					return;
				// The dialog outlives this draw, so the layer is fetched again from the flag,
				// under the lock, and not taken from bsi.
				const auto lock = Host::GetSettingsLock();
				SettingsInterface* si = FullscreenUI::GetEditingSettingsInterface(game);
				si->SetStringValue("EmuCore", "InputProfileName", values[static_cast<size_t>(index)].c_str());
				FullscreenUI::SetSettingsChanged(si);
				ImGuiFullscreen::CloseChoiceDialog();
			});
	}
} // namespace

void FullscreenUI::DrawSummarySettingsPage()
{
	using namespace ImGuiFullscreen;
	SettingsInterface* bsi = GetEditingSettingsInterface();
	// Null for a game that was not scanned: the details are then replaced by one notice, while the
	// options below are still drawn.
	const GameList::Entry* entry = GetGameSettingsEntry();

	BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
	MenuHeading(FSUI_CSTR("Details"));
	if (entry)
	{
		// The window holds the settings lock, so the preference is read from the layer itself.
		const bool prefer_english = Host::Internal::GetBaseSettingsLayer()->GetBoolValue("UI", "PreferEnglishGameList", false);
		DetailRow("\uF02B", "Title", (prefer_english && !entry->title_en.empty()) ? entry->title_en : entry->title,
			"Game title copied to clipboard.");
		DetailRow("\uF815", "Serial", entry->serial, "Game serial copied to clipboard.");
		// Padded to eight hexadecimal digits, so 0xABC reads and copies as 00000ABC.
		DetailRow("\uF121", "CRC", fmt::format("{:08X}", entry->crc), "Game CRC copied to clipboard.");
		DetailRow("\uF466", "Type", GameList::EntryTypeToString(entry->type, true), "Game type copied to clipboard.");
		DetailRow("\uF0AC", "Region", GameList::RegionToString(entry->region, true), "Game region copied to clipboard.");
		DetailRow("\uF005", "Compatibility Rating", GameList::EntryCompatibilityRatingToString(entry->compatibility_rating, true),
			"Game compatibility copied to clipboard.");
		DetailRow("\uF07C", "Path", entry->path, "Game path copied to clipboard.");

		// An executable has no disc of its own, so just this type gets the row; OnDiscPathChosen
		// stores the choice.
		if (entry->type == GameList::EntryType::ELF)
		{
			const std::string disc_path = bsi->GetStringValue("EmuCore", "DiscPath");
			const std::string title = Label("\uF51F", "Disc Path");
			if (MenuButton(title.c_str(), disc_path.empty() ? "No Disc" : disc_path.c_str()))
				OpenFileSelector(Label("\uF51F", "Select Disc Path"), false, &OnDiscPathChosen, GetDiscImageFilters());
		}

		std::string profile;
		// The call returns false when the key is missing, and the row then reads Shared; a stored
		// name is shown as it is.
		if (!bsi->GetStringValue("EmuCore", "InputProfileName", &profile))
			profile = FSUI_CSTR("Shared");
		const std::string title = fmt::format("{} {}##{}", "\u2360", FSUI_CSTR("Input Profile"), "input_profile");
		if (MenuButtonWithValue(
				title.c_str(), FSUI_CSTR("The selected input profile will be used for this game."), profile.c_str()))
			OpenInputProfileChoice(bsi, bsi->GetStringValue("EmuCore", "InputProfileName"));
	}
	else
	{
		MenuButton(Label("\uF05E", "Cannot show details for games which were not scanned in the game list.").c_str(), "");
	}

	MenuHeading(FSUI_CSTR("Options"));
	if (MenuButton(Label("\uF0C5", "Copy Settings").c_str(), FSUI_CSTR("Copies the current global settings to this game.")))
		DoCopyGameSettings();
	if (MenuButton(Label("\uF1F8", "Clear Settings").c_str(), FSUI_CSTR("Clears all settings set for this game.")))
		DoClearGameSettings();
	EndMenuButtons();
}
