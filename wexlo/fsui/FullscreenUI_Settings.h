// The full-screen interface's settings window as far as it stands: its pages and their titles, the
// editing target (the global settings, or one game's settings file), the entry points that open it
// for either, copying and clearing a game's settings, and the cached list of game-list folders.
#pragma once

#include "ImGuiFullscreen.h"

#include "common/Types.h"
#include "wexlo/config/InputBindingInfo.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SettingsInterface;
enum MemoryCardType : u32;
enum MemoryCardFileType : u32;
struct SettingInfo;
struct GSAdapterInfo;
enum class GSRendererType : s8;
namespace Patch
{
	struct PatchInfo;
}
namespace GameList
{
	struct Entry;
}
namespace Pad
{
	struct ControllerInfo;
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
	// layer's, else the default. The caller holds the settings lock, as the pages do.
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
	// Replaces the entry copy, as a rescan of the entry's file refreshes it.
	void SetGameSettingsEntry(const GameList::Entry& entry);

	// The folders of "GameList"/"Paths" (not recursive), then of "GameList"/"RecursivePaths".
	void PopulateGameListDirectoryCache(SettingsInterface* si);
	const std::vector<std::pair<std::string, bool>>& GetGameListDirectoryCache();

	// Refills the game's patch and cheat lists (by name, in byte order) and the names its file enables,
	// from the game's layer, which must exist. The caller holds the settings lock. Whether other CRCs' files count is the game's
	// "ShowPatchesForAllCRCs" ("ShowCheatsForAllCRCs") when its file holds it, else the global one.
	void PopulatePatchesAndCheatsList(std::string_view serial, u32 crc);
	const std::vector<Patch::PatchInfo>& GetGamePatchList();
	const std::vector<Patch::PatchInfo>& GetGameCheatsList();
	const std::vector<std::string>& GetEnabledGamePatchCache();
	const std::vector<std::string>& GetEnabledGameCheatCache();
	u32 GetGameCheatUnlabelledCount();
	// Keeps the page's copy of the enabled names in step with a switch flipped on or off.
	void SetGamePatchEnabled(bool cheats, const std::string& name, bool enabled);
	// The game's patches page, or its cheats page: the scanning options, then a switch per entry.
	void DrawPatchesOrCheatsSettingsPage(bool cheats);

	// What the settings screens cache, forgotten when the interface stops and forgets its screens.
	void ClearSettingsCaches();

	// The global configuration written into the game's file (without the keys a game may not carry),
	// or every key of the configuration deleted from it; each says so in a toast.
	void DoCopyGameSettings();
	void DoClearGameSettings();

	// The rows of the settings pages. Each shows one setting of `bsi` and writes a change back to it,
	// marking it changed. On the game's layer a missing key means "Use Global Setting": the lists offer
	// it as their first entry, the numeric editors store their default by deleting the key, and the
	// toggle has a third state. Dialog callbacks run later: they take the settings lock and fetch the
	// editing layer again. The strings given (section, key, default, options) must outlive the dialogs.
	using ImGuiFullscreen::FontSlot;
	using ImGuiFullscreen::g_large_font;
	using ImGuiFullscreen::g_medium_font;
	constexpr float SETTING_ROW_HEIGHT = ImGuiFullscreen::MENU_BUTTON_HEIGHT;

	enum class IPAddressType : u32
	{
		PS2IP = 0,
		SubnetMask = 1,
		Gateway = 2,
		DNS1 = 3,
		DNS2 = 4,
		Other = 5,
	};

	// True in the frame the user changed the value, after it was written.
	bool DrawToggleSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section, const char* key,
		bool default_value, bool enabled = true, bool allow_tristate = true, float height = SETTING_ROW_HEIGHT,
		const FontSlot& font = g_large_font, const FontSlot& summary_font = g_medium_font);
	// `option_count` 0 counts the options up to a null entry; the value stored for option i is i + `option_offset`.
	void DrawIntListSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section, const char* key,
		int default_value, const char* const* options, size_t option_count, bool translate_options, int option_offset = 0,
		bool enabled = true, float height = SETTING_ROW_HEIGHT, const FontSlot& font = g_large_font,
		const FontSlot& summary_font = g_medium_font);
	void DrawIntRangeSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section, const char* key,
		int default_value, int min_value, int max_value, const char* format = "%d", bool enabled = true,
		float height = SETTING_ROW_HEIGHT, const FontSlot& font = g_large_font, const FontSlot& summary_font = g_medium_font);
	void DrawIntSpinBoxSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, int default_value, int min_value, int max_value, int step_value, const char* format = "%d",
		bool enabled = true, float height = SETTING_ROW_HEIGHT, const FontSlot& font = g_large_font,
		const FontSlot& summary_font = g_medium_font);
	// The value is shown and edited times `multiplier` (a stored 0.5 with 100 shows as 50).
	void DrawFloatRangeSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, float default_value, float min_value, float max_value, const char* format = "%f",
		float multiplier = 1.0f, bool enabled = true, float height = SETTING_ROW_HEIGHT, const FontSlot& font = g_large_font,
		const FontSlot& summary_font = g_medium_font);
	void DrawFloatSpinBoxSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, float default_value, float min_value, float max_value, float step_value, float multiplier,
		const char* format = "%f", bool enabled = true, float height = SETTING_ROW_HEIGHT, const FontSlot& font = g_large_font,
		const FontSlot& summary_font = g_medium_font);
	void DrawIntRectSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* left_key, int default_left, const char* top_key, int default_top, const char* right_key, int default_right,
		const char* bottom_key, int default_bottom, int min_value, int max_value, int step_value, const char* format = "%d",
		bool enabled = true, float height = SETTING_ROW_HEIGHT, const FontSlot& font = g_large_font,
		const FontSlot& summary_font = g_medium_font);
	void DrawStringListSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, const char* default_value, const char* const* options, const char* const* option_values,
		size_t option_count, bool translate_options = true, bool enabled = true, float height = SETTING_ROW_HEIGHT,
		const FontSlot& font = g_large_font, const FontSlot& summary_font = g_medium_font,
		const char* translation_ctx = "FullscreenUI");
	// The options are asked for when the dialog opens, as (stored value, shown name) pairs.
	using StringListOptions = std::function<std::vector<std::pair<std::string, std::string>>()>;
	void DrawStringListSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, const char* default_value, StringListOptions get_options, bool enabled = true,
		float height = SETTING_ROW_HEIGHT, const FontSlot& font = g_large_font, const FontSlot& summary_font = g_medium_font);
	// Matches the stored value exactly; `option_values` must outlive the dialog.
	void DrawFloatListSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, float default_value, const char* const* options, const float* option_values, size_t option_count,
		bool translate_options, bool enabled = true, float height = SETTING_ROW_HEIGHT, const FontSlot& font = g_large_font,
		const FontSlot& summary_font = g_medium_font);
	// A chosen folder or file is stored relative to the data root.
	void DrawFolderSetting(
		SettingsInterface* bsi, const char* title, const char* section, const char* key, const std::string& runtime_var);
	void DrawPathSetting(
		SettingsInterface* bsi, const char* title, const char* section, const char* key, const char* default_value);
	void DrawIPAddressSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, const char* default_value, bool enabled = true, float height = SETTING_ROW_HEIGHT,
		const FontSlot& font = g_large_font, const FontSlot& summary_font = g_medium_font,
		IPAddressType ip_type = IPAddressType::Other);
	void DrawSettingInfoSetting(
		SettingsInterface* bsi, const char* section, const char* key, const SettingInfo& si, const char* translation_ctx);

	// The editors' text rules. The leading decimal integer of typed text (an optional '-', anything
	// after the digits ignored); none without digits or beyond 32 bits.
	std::optional<int> ParseTypedInt(std::string_view text);
	// An address split at dots into four parts, each read as the C library reads a decimal and held to
	// 0..255, missing parts 0.
	std::string NormalizeIPAddress(std::string_view text);
	// A chosen file or folder as it is stored: relative to the data root when the two share at least
	// their first folder, else as it stands; a path climbing back to the root would break with every
	// move of the data root.
	std::string MakeDataRootRelative(std::string_view path);

	// The pages, drawn by the window under the settings lock on the editing layer.
	void DrawSummarySettingsPage();
	void DrawInterfaceSettingsPage();
	// Asks first; confirmed, the defaults of everything but the controller settings go into the base
	// layer on the CPU thread, and the next frame saves and applies them.
	void DoResetSettings();
	void DrawBIOSSettingsPage();
	void DrawEmulationSettingsPage();

	// A row over an enumeration stored by name: shows the display name of the stored name ("Use Global
	// Setting" when the game's file has none or the name does not parse), and its dialog stores the
	// chosen value's name (per game, the first entry deletes the key).
	void DrawEnumSettingByIndex(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, const char* default_name, std::function<std::optional<u32>(const char*)> from_string,
		std::function<const char*(u32)> to_string, std::function<const char*(u32)> to_display_string, u32 option_count,
		bool enabled, float height, const FontSlot& font, const FontSlot& summary_font);
	template <typename DataType, typename SizeType>
	void DrawEnumSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section, const char* key,
		DataType default_value, std::optional<DataType> (*from_string)(const char*), const char* (*to_string)(DataType),
		const char* (*to_display_string)(DataType), SizeType option_count, bool enabled = true, float height = SETTING_ROW_HEIGHT,
		const FontSlot& font = g_large_font, const FontSlot& summary_font = g_medium_font)
	{
		DrawEnumSettingByIndex(
			bsi, title, summary, section, key, to_string(default_value),
			[from_string](const char* name) -> std::optional<u32>
			{
				const std::optional<DataType> value = from_string(name);
				return value ? std::optional<u32>(static_cast<u32>(*value)) : std::nullopt;
			},
			[to_string](u32 value) { return to_string(static_cast<DataType>(value)); },
			[to_display_string](u32 value) { return to_display_string(static_cast<DataType>(value)); },
			static_cast<u32>(option_count), enabled, height, font, summary_font);
	}

	void DrawOSDSettingsPage();
	void DrawAudioSettingsPage();

	// The advanced page: the logging rows, and the processor, compatibility, save-state, graphics
	// debugging and PINE rows while the global settings show advanced settings.
	void DrawAdvancedSettingsPage();
	// The game fixes of "EmuCore/Gamefixes" as switches.
	void DrawGameFixesSettingsPage();
	// A row showing the clamping mode of the EE's floating-point unit (`vunum` -1) or of a vector unit
	// (0, 1), stored as three switches of "EmuCore/CPU/Recompiler": each level turns on the keys up to
	// its own and off the rest; on a game's layer "Use Global Setting" deletes all three.
	void DrawClampingModeSetting(SettingsInterface* bsi, const char* title, const char* summary, int vunum);
	void DrawFoldersSettingsPage();

	// The Graphics page on the editing layer `bsi`, with its advanced section when asked.
	void DrawGraphicsSettingsPage(SettingsInterface* bsi, bool show_advanced_settings);
	// The graphics adapters the Graphics page matches "Adapter" against: refilled for the configured
	// renderer when the global settings open, and by the page whenever the list is not that of the
	// renderer it stands for. The interface reaches no device: the program that links the devices sets the
	// source (null restores the empty one).
	using GraphicsAdapterSource = std::vector<GSAdapterInfo> (*)(GSRendererType renderer);
	void SetGraphicsAdapterSource(GraphicsAdapterSource source);
	void PopulateGraphicsAdapterList(GSRendererType renderer);
	const std::vector<GSAdapterInfo>& GetGraphicsAdapterList();
	void ClearGraphicsAdapterList();

	// A blank hard-disk image made in the background with a progress dialog: `size_gb` must lie in 40 to
	// 120 without 48-bit addressing and in 100 to 2000 with it, else a toast says so and nothing starts.
	bool CreateHardDriveWithProgress(const std::string& path, int size_gb, bool lba48);
	// Cancels every image being made; the interface's shutdown calls it first.
	void CancelAllHddOperations();
	// The network page's last section: whether the console has its internal hard disk, and the image it
	// uses, chosen from the data folder, with the file selector, or made anew.
	void DrawInternalHddSettings(SettingsInterface* bsi);

	// The achievements page: the login (global settings only), the running game as the client knows it,
	// and the client's settings with their notification sounds.
	void DrawAchievementsSettingsPage();
	// The web page of a user of the achievements service: "Achievements"/"ProfileURL" of the base
	// layer, its "{}" replaced by the user name made safe for an address.
	std::string GetAchievementsProfileURL(std::string_view username);

	// The memory card page: the folder, its filter, swapping the slots' cards, and per slot whether a
	// card is plugged in and which. The folder's cards are listed only when a card is to be chosen.
	void DrawMemoryCardSettingsPage();
	// Asks for a new card's name and kind and makes it in the memory-card folder.
	void OpenMemoryCardCreateDialog();
	// Makes the card "name.ps2" ("name.mcr" for a PS1 card) unless the name is no file name or the
	// folder holds that card already; a toast says what came of it.
	void DoCreateMemoryCard(std::string name, MemoryCardType type, MemoryCardFileType file_type);
	// The network adapter, its host adapter and the addresses handed to the guest, then the internal
	// hard disk. The host adapters are listed once per process, on the first frame the adapter is on.
	void DrawNetworkHDDSettingsPage();

	// A row binding one host input (or a chord of them) to (section, name) of `bsi`: the binding as
	// stored, "-" when none, and the kind's icon before the name with `show_type`. Pressing it starts
	// a capture; a right click or the pad's west face button clears the binding.
	void DrawInputBindingButton(SettingsInterface* bsi, InputBindingInfo::Type type, const char* section, const char* name,
		const char* display_name, const char* icon_name = nullptr, bool show_type = true);
	// Starts a capture into (section, key) of the layer `bsi` stands for, dropping one that runs. The
	// caller holds the settings lock, as the pages do; the capture window installs the hook.
	void BeginInputBinding(SettingsInterface* bsi, InputBindingInfo::Type type, std::string_view section, std::string_view key,
		std::string_view display_name);
	bool IsInputBindingActive();
	// The capture's window, which ends a capture after five seconds without storing anything. Drawn
	// by the frame, without the settings lock, every frame: it closes its popup once the capture ends.
	void DrawInputBindingWindow();
	// Ends a running capture without storing anything, its hook removed first. Not under the settings
	// lock, which the hook waits for while the input manager waits for the hook.
	void CancelInputBinding();
	// The controller page (profiles, input sources, multitaps, the eight pads in port order, the USB
	// ports) and the hotkey page (a binding row per hotkey, under its category's heading).
	void DrawControllerSettingsPage();
	void DrawHotkeySettingsPage();
	// One macro group of a pad on the controller page: its heading folds and unfolds it (`expanded`).
	void DrawPadMacroGroup(
		SettingsInterface* bsi, u32 pad, u32 macro, const char* section, const Pad::ControllerInfo& info, bool& expanded);
	// What a macro presses, as the inputs' glyphs (or names) with a blank between them; a stored name
	// that is no input of the kind stands as it is.
	std::string GetMacroBoundButtonsText(
		const SettingsInterface& si, const char* section, u32 macro, const Pad::ControllerInfo& info);
	// The frequency popup's slider moved: a frequency other than 0 is stored, 0 deletes the key.
	void SetMacroFrequency(SettingsInterface* bsi, const char* section, u32 macro, int frequency);

	// The controller page's operations. Each dialog's callback takes the settings lock and fetches the
	// editing layer again; outcomes are told by toast.
	inline constexpr const char* ICON_LOAD_PROFILE = "\uF07C";
	inline constexpr const char* ICON_SAVE_PROFILE = "\uF0C7";
	inline constexpr const char* ICON_RESET_CONTROLLER = "\uF0E2";
	// Has the CPU thread list the host devices, offers them, and maps the chosen one's generic
	// bindings onto pad `port` (0 to 7) on the CPU thread. Returns at once.
	void StartAutomaticBinding(u32 port);
	// Offers the input profiles and copies the chosen one into the editing layer (the hotkeys only
	// into a game's layer).
	void DoLoadInputProfile();
	// Offers a new profile or an existing one to write the editing layer's controller configuration to.
	void DoSaveInputProfile();
	// Writes "{name}.ini" afresh in the input-profiles folder; a name that is no plain file name there
	// writes nothing and is reported as a failure.
	void DoSaveInputProfile(const std::string& name);
	// Asks, then writes the default pads, hotkeys and USB devices into the editing layer.
	void ResetControllerSettings();

	namespace Internal
	{
		// The capture's clock in timer ticks; null for the timer itself.
		void SetInputBindingClockForTest(u64 (*now)());
		// Installs the captures' hook while no capture is in progress: the state an event finds when it
		// arrives on the input thread in the moment between a capture's end and the hook's removal.
		void InstallInputBindingHookWithoutCaptureForTest();
	} // namespace Internal
} // namespace FullscreenUI
