// The game's patches and cheats pages: which files are scanned, one switch per patch or cheat of the
// game's files, and the warnings that go with them. The enabled names are stored in the game's file.
#include "FullscreenUI.h"
#include "FullscreenUI_Settings.h"
#include "ImGuiFullscreen.h"

#include "common/SettingsInterface.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/patches/Patch.h"
#include "wexlo/gamelist/GameList.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
	using namespace ImGuiFullscreen;

	const char* TR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	std::string Title(const char* icon, const char* label)
	{
		return fmt::format("{} {}", icon, TR(label));
	}

	// Rebuilds both lists for the entry being edited: an executable has no serial of its own.
	void RepopulateLists()
	{
		// With no entry there is no serial or CRC to scan for. If the entry or the game's settings
		// layer is missing, the lists stay as they are.
		const GameList::Entry* entry = FullscreenUI::GetGameSettingsEntry();
		if (!entry || !FullscreenUI::Internal::GetGameSettingsInterface())
			return;
		// Both arms are spelled as string_view, so the serial is passed as a view into the entry
		// and no temporary string is made.
		FullscreenUI::PopulatePatchesAndCheatsList(
			entry->type == GameList::EntryType::ELF ? std::string_view() : std::string_view(entry->serial), entry->crc);
	}

	void DisabledRow(const char* text)
	{
		ActiveButton(text, false, false, MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font);
	}
} // namespace

// Draws either page; cheats picks the section, the list, the cache of enabled names and the
// wording. A flipped switch is written to the string list of the edited layer and passed to
// SetGamePatchEnabled as well, because the next draw reads the switch's state from the cache and
// not from the layer.
void FullscreenUI::DrawPatchesOrCheatsSettingsPage(bool cheats)
{
	SettingsInterface* bsi = GetEditingSettingsInterface();
	// Patch rows can be used at once, while cheat rows need the effective EnableCheats. It is read
	// before that switch is drawn below, so the rows follow a change one frame later.
	const bool enabled = !cheats || GetEffectiveBoolSetting(bsi, "EmuCore", "EnableCheats", false);
	const char* section = cheats ? Patch::CHEATS_CONFIG_SECTION : Patch::PATCHES_CONFIG_SECTION;

	BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
	MenuHeading(TR("Settings"));
	bool rescan;
	if (cheats)
	{
		DrawToggleSetting(bsi, Title("\u2603", "Enable Cheats").c_str(), TR("Enables loading cheats from pnach files."),
			"EmuCore", "EnableCheats", false);
		rescan = DrawToggleSetting(bsi, Title("\uF0EB", "Show Cheats For All CRCs").c_str(),
			TR("Toggles scanning cheat files for all CRCs of the game. With this enabled available cheats for the game serial with "
			   "different CRCs will also be loaded."),
			"EmuCore", "ShowCheatsForAllCRCs", false);
	}
	else
	{
		rescan = DrawToggleSetting(bsi, Title("\uF0EB", "Show Patches For All CRCs").c_str(),
			TR("Toggles scanning patch files for all CRCs of the game. With this enabled available patches for the game serial with "
			   "different CRCs will also be loaded."),
			"EmuCore", "ShowPatchesForAllCRCs", false);
	}
	// The rescan comes before the list is fetched, so the rows below are drawn from the new list
	// in the same frame. Enable Cheats does not ask for one, as here it only decides whether the
	// rows can be used.
	if (rescan)
		RepopulateLists();

	const std::vector<Patch::PatchInfo>& list = cheats ? GetGameCheatsList() : GetGamePatchList();
	if (list.empty())
		DisabledRow(cheats ? TR("No cheats are available for this game.") : TR("No patches are available for this game."));
	else
		MenuHeading(cheats ? TR("Cheat Codes") : TR("Game Patches"));

	for (const Patch::PatchInfo& pi : list)
	{
		const std::vector<std::string>& cache = cheats ? GetEnabledGameCheatCache() : GetEnabledGamePatchCache();
		// The name is the sole key for the switch, so two entries with the same name show the same
		// state.
		bool on = std::find(cache.begin(), cache.end(), pi.name) != cache.end();
		if (!ToggleButton(pi.name.c_str(), pi.description.c_str(), &on, enabled, MENU_BUTTON_HEIGHT))
			continue;
		if (on)
			bsi->AddToStringList(section, Patch::PATCH_ENABLE_CONFIG_KEY, pi.name.c_str());
		else
			bsi->RemoveFromStringList(section, Patch::PATCH_ENABLE_CONFIG_KEY, pi.name.c_str());
		SetGamePatchEnabled(cheats, pi.name, on);
		SetSettingsChanged(bsi);
	}

	const u32 unlabelled = cheats ? GetGameCheatUnlabelledCount() : 0;
	if (unlabelled > 0)
	{
		// The text is picked at run time, hence fmt::runtime; a translation has to keep the {}
		// that takes the count.
		DisabledRow(fmt::format(fmt::runtime(enabled ? TR("{} unlabelled patch codes will automatically activate.")
													 : TR("{} unlabelled patch codes found but not enabled.")),
			unlabelled)
						.c_str());
	}
	if (!list.empty() || unlabelled > 0)
	{
		DisabledRow(cheats
				? TR("Activating cheats can cause unpredictable behavior, crashing, soft-locks, or broken saved games.")
				: TR("Activating game patches can cause unpredictable behavior, crashing, soft-locks, or broken saved games."));
		DisabledRow(
			TR("Use patches at your own risk, the WEXLO team will provide no support for users who have enabled game patches."));
	}
	EndMenuButtons();
}
