/*
 * Keeps the settings window's state: the page shown, a copy of the game-list entry it was opened
 * for, and the cached folder list. Whether Internal holds a game settings layer decides the rest:
 * with one, the game's pages are offered and edits go to its file by default, without one the
 * global pages and the base layer are used. The functions that open the window set layer, window
 * and page together, and those that start from a game-list entry go through the serial-and-CRC
 * one. Copying and clearing act on the game's layer and do nothing without it.
 */
#include "FullscreenUI_Settings.h"
#include "FullscreenUI.h"
#include "ImGuiFullscreen.h"

#include "common/INISettingsInterface.h"
#include "common/Path.h"
#include "wexlo/Host.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/Config.h"
#include "wexlo/mtgs/GameList.h"

#include <fmt/format.h>

#include <array>
#include <memory>
#include <optional>

namespace
{
	using FullscreenUI::SettingsPage;
	using FullscreenUI::SettingsPageButton;

	// Indexed by the numeric value of SettingsPage, so the order must match the enum: Emulation is
	// 3 and finds "Emulation Settings". A page added before Count without a title here would leave
	// a null pointer at the end.
	constexpr std::array<const char*, static_cast<size_t>(SettingsPage::Count)> s_titles = {"Summary", "Interface Settings", "BIOS Settings",
		"Emulation Settings", "Graphics Settings", "On-Screen Display Settings", "Audio Settings", "Memory Card Settings",
		"Network & HDD Settings", "Folder Settings", "Achievements Settings", "Controller Settings", "Hotkey Settings", "Advanced Settings",
		"Patches", "Cheats", "Game Fixes"};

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

	// GameFixes has to stay last, because GetSettingsPageButtons hides it by cutting the span one
	// row short.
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
	// An owned copy, so it outlives the game list's lock and any refresh of the list.
	std::unique_ptr<GameList::Entry> s_game_settings_entry;
	// Folder path, and true when it came from the recursive list.
	std::vector<std::pair<std::string, bool>> s_game_list_directories_cache;

	// The game-list entry's settings, by the entry's serial (none for an executable) and CRC.
	void SwitchToGameSettingsForEntry(const GameList::Entry& entry)
	{
		// This call resets s_game_settings_entry, so the copy is stored after it; in the opposite
		// order the entry would be lost at once.
		FullscreenUI::SwitchToGameSettings(entry.type == GameList::EntryType::ELF ? std::string_view() : std::string_view(entry.serial), entry.crc);
		s_game_settings_entry = std::make_unique<GameList::Entry>(entry);
	}

	std::string FSUI_FSTR(const char* text)
	{
		return Host::TranslateToString("FullscreenUI", text);
	}
} // namespace

const char* FullscreenUI::GetSettingsPageTitle(SettingsPage page)
{
	const size_t index = static_cast<size_t>(page);
	// The bound also catches Count itself: 17 is not below 17, so it yields the empty string.
	return index < s_titles.size() ? s_titles[index] : "";
}

std::span<const SettingsPageButton> FullscreenUI::GetSettingsPageButtons()
{
	if (!Internal::GetGameSettingsInterface())
		return s_global_pages;
	// The 8-row span leaves out "Game Fixes". Both spans point into constant tables, so they stay
	// valid after the return.
	return std::span<const SettingsPageButton>(s_per_game_pages.data(), ShouldShowAdvancedSettings(GetEditingSettingsInterface()) ? 9 : 8);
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
	// The null test matters: with no game being edited the game layer is null too, and a null `si`
	// would otherwise compare equal to it.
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
	// A game's layer is sent to the base settings here, so a copy of the key in its file has no
	// effect.
	if (IsEditingGameSettings(si) || !si)
		return Host::GetBaseBoolSettingValue("UI", "ShowAdvancedSettings", false);
	return si->GetBoolValue("UI", "ShowAdvancedSettings", false);
}

bool FullscreenUI::GetEffectiveBoolSetting(const SettingsInterface* si, const char* section, const char* key, bool default_value)
{
	// Presence is tested first so that a game's explicit false wins over a global true.
	if (IsEditingGameSettings(si) && si->ContainsValue(section, key))
		return si->GetBoolValue(section, key, default_value);
	return Host::GetBaseBoolSettingValue(section, key, default_value);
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
	// Dropping the game's layer is what turns the page buttons and the editing target back to the
	// global ones.
	Internal::SetGameSettingsInterface(nullptr);
	Internal::SetCurrentMainWindow(MainWindowType::Settings);
	s_settings_page = SettingsPage::Interface;
}

void FullscreenUI::SwitchToGameSettings(std::string_view serial, u32 crc)
{
	s_game_settings_entry.reset();
	auto layer = std::make_unique<INISettingsInterface>(VMManager::GetGameSettingsPath(serial, crc));
	// A file that is missing or unreadable opens as empty settings; the first save creates it.
	layer->Load();
	// Ownership of the layer passes to Internal, and from here on it is the default editing
	// target.
	Internal::SetGameSettingsInterface(std::move(layer));
	Internal::SetCurrentMainWindow(MainWindowType::Settings);
	s_settings_page = SettingsPage::Summary;
	ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
}

void FullscreenUI::SwitchToGameSettings()
{
	// An empty serial or a CRC of 0 counts as no identifiable game.
	if (Internal::GetCurrentDiscSerial().empty() || Internal::GetCurrentDiscCRC() == 0)
		return;
	// Held until the return, since `entry` points into the list and is copied only in
	// SwitchToGameSettingsForEntry.
	auto lock = GameList::GetLock();
	const GameList::Entry* entry = GameList::GetEntryForPath(Internal::GetCurrentDiscPath());
	// The fallback finds a disc whose current path is not the one in the list.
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

const GameList::Entry* FullscreenUI::GetGameSettingsEntry()
{
	return s_game_settings_entry.get();
}

void FullscreenUI::PopulateGameListDirectoryCache(SettingsInterface* si)
{
	// Cleared first, so a repeated call replaces the cache. A folder named in both lists appears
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

void FullscreenUI::DoCopyGameSettings()
{
	INISettingsInterface* game = Internal::GetGameSettingsInterface();
	if (!game)
		return;
	WexloConfig::CopyConfiguration(game, *Host::Internal::GetBaseSettingsLayer());
	// Runs after the copy, because the copy brings in global keys that a game's file may not
	// carry.
	WexloConfig::ClearInvalidPerGameConfiguration(game);
	SetSettingsChanged(game);
	ImGuiFullscreen::ShowToast("\uF058",
		fmt::format(fmt::runtime(FSUI_FSTR("Game settings initialized with global settings for '{}'.")), Path::GetFileTitle(game->GetPath())));
}

void FullscreenUI::DoClearGameSettings()
{
	INISettingsInterface* game = Internal::GetGameSettingsInterface();
	if (!game)
		return;
	WexloConfig::ClearConfiguration(game);
	// Marks the game's file as changed; the clearing itself was done on the layer in memory.
	SetSettingsChanged(game);
	ImGuiFullscreen::ShowToast(
		"\uF1F8", fmt::format(fmt::runtime(FSUI_FSTR("Game settings have been cleared for '{}'.")), Path::GetFileTitle(game->GetPath())));
}
