// The full-screen interface's settings window as far as it stands: its pages and their titles, the
// editing target (the global settings, or one game's settings file), the entry points that open it
// for either, copying and clearing a game's settings, and the cached list of game-list folders.
#pragma once

#include "common/Types.h"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SettingsInterface;
namespace Patch
{
	struct PatchInfo;
}
namespace GameList
{
	struct Entry;
}

namespace FullscreenUI
{
	enum class SettingsPage : u32
	{
		Summary = 0,
		Interface = 1,
		BIOS = 2,
		Emulation = 3,
		Graphics = 4,
		OSD = 5,
		Audio = 6,
		MemoryCard = 7,
		NetworkHDD = 8,
		Folders = 9,
		Achievements = 10,
		Controller = 11,
		Hotkey = 12,
		Advanced = 13,
		Patches = 14,
		Cheats = 15,
		GameFixes = 16,
		Count = 17,
	};

	// The untranslated title of a page; empty for a value outside the table.
	const char* GetSettingsPageTitle(SettingsPage page);
	// The pages the navigation bar offers, with their icons: all 13 global pages, or the game's 8, with
	// "Game Fixes" as a 9th when the global settings show advanced settings.
	struct SettingsPageButton
	{
		SettingsPage page;
		const char* icon;
	};
	std::span<const SettingsPageButton> GetSettingsPageButtons();

	// The per-game layer while a game is edited (and `allow_per_game`), else the base layer.
	SettingsInterface* GetEditingSettingsInterface(bool allow_per_game = true);
	bool IsEditingGameSettings(const SettingsInterface* si);
	// Marks the game's file changed when `si` is the game's layer, else the global settings.
	void SetSettingsChanged(SettingsInterface* si);
	// "UI"/"ShowAdvancedSettings" of the global settings; a game's file never decides it.
	bool ShouldShowAdvancedSettings(const SettingsInterface* si);
	// The value that applies: the game's when `si` is the game's layer and holds the key, else the base
	// layer's, else the default.
	bool GetEffectiveBoolSetting(const SettingsInterface* si, const char* section, const char* key, bool default_value);

	SettingsPage GetSettingsPage();
	void SetSettingsPage(SettingsPage page);

	// The bar's title for a page: its translated title, followed by " (game)" when the window was opened
	// from a game-list entry (the entry's English title when preferred and known).
	std::string GetSettingsWindowTitle(SettingsPage page, bool prefer_english_titles);

	// The window for one frame: the bar of page buttons (the page keys move between them, but not while
	// a popup is open), the current page under the settings lock, and the footer's hints.
	void DrawSettingsWindow();

	// Opens the window on the global settings, on its Interface page.
	void SwitchToSettings();
	// Opens the window on the settings file of a game, on its Summary page.
	void SwitchToGameSettings(std::string_view serial, u32 crc);
	// The running game's, found in the game list by its path or by serial and CRC; nothing when it
	// has no serial, no CRC or no entry.
	void SwitchToGameSettings();
	// The game-list entry of a path; nothing when the path is not in the list.
	void SwitchToGameSettings(const std::string& path);
	// The entry the window was opened for (null when opened by serial and CRC alone).
	const GameList::Entry* GetGameSettingsEntry();

	// The folders of "GameList"/"Paths" (not recursive), then of "GameList"/"RecursivePaths".
	void PopulateGameListDirectoryCache(SettingsInterface* si);
	const std::vector<std::pair<std::string, bool>>& GetGameListDirectoryCache();

	// Refills the game's patch and cheat lists (by name, in byte order) and the names its file enables,
	// from the game's layer, which must exist. Whether other CRCs' files count is the game's
	// "ShowPatchesForAllCRCs" ("ShowCheatsForAllCRCs") when its file holds it, else the global one.
	void PopulatePatchesAndCheatsList(std::string_view serial, u32 crc);
	const std::vector<Patch::PatchInfo>& GetGamePatchList();
	const std::vector<Patch::PatchInfo>& GetGameCheatsList();
	const std::vector<std::string>& GetEnabledGamePatchCache();
	const std::vector<std::string>& GetEnabledGameCheatCache();
	u32 GetGameCheatUnlabelledCount();

	// What the settings screens cache, forgotten when the interface stops and forgets its screens.
	void ClearSettingsCaches();

	// The global configuration written into the game's file (without the keys a game may not carry),
	// or every key of the configuration deleted from it; each says so in a toast.
	void DoCopyGameSettings();
	void DoClearGameSettings();
} // namespace FullscreenUI
