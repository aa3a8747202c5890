// The full-screen interface's frame: its start and stop, the per-frame drawing of the one main window
// and the overlay windows on the widget kit, the switching between main windows, and the hooks through
// which the VM manager tells it about the VM. The product never starts it: Render then returns at once.
// Everything runs on the GS thread, but for the hooks and CheckForConfigChanges, which post to it.
#pragma once

#include "common/Types.h"
#include "wexlo/ImGui/UIEntries.h"

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

class GSTexture;
class ProgressCallback;
class INISettingsInterface;
class SettingsInterface;
class SmallStringBase;
enum class InputLayout : u8;
struct HotkeyInfo;
struct ImDrawList;
struct ImVec2;
struct VMBootParameters;
struct WexloConfig;
namespace GameList
{
	struct Entry;
}

namespace FullscreenUI
{
	enum class MainWindowType : u32
	{
		None = 0,
		Landing = 1,
		StartGame = 2,
		Exit = 3,
		GameList = 4,
		GameListSettings = 5,
		Settings = 6,
		PauseMenu = 7,
		Achievements = 8,
		Leaderboards = 9,
	};

	bool LoadSvgResources();
	void DestroyResources();

	// The VM was resumed: from the CPU thread, its work posted to the GS thread.
	void OnVMResumed();
	// The implementations behind the VM manager's entry points of UIEntries.h, which reach them
	// through the table the interface's own unit installs.
	void PostConfigChanges(const WexloConfig& old_config);
	void PostVMStarted();
	void PostVMDestroyed();
	void PostGameChanged(std::string path, std::string serial, std::string title, u32 disc_crc, u32 crc);
	void PostOpenPauseMenu();
	void PostOpenAchievementsWindow();
	void PostOpenLeaderboardsWindow();

	void ClosePauseMenu();
	void ReturnToMainWindow();
	void ReturnToPreviousWindow();
	void SwitchToLanding();
	void PauseForMenuOpen(bool set_pause_menu_open);

	// An image item of `size` showing that much of the texture from its top-left corner (the kit's
	// placeholder whole).
	void DrawSvgTexture(GSTexture* texture, const ImVec2& size);
	void DrawListSvgTexture(ImDrawList* drawlist, GSTexture* texture, const ImVec2& min, const ImVec2& max);

	void UpdateGameDetails(std::string path, std::string serial, std::string title, u32 disc_crc, u32 crc);
	// Local time in the C library's "%c" form, at most 64 characters.
	std::string TimeToPrintableString(time_t t);
	// Stops and joins a running download, closes the popup and clears its URL box and flags.
	void CloseCoverDownloaderWindow();

	// The confirm/cancel swap, the north/west swap of Nintendo-layout pads and the glyph style, from
	// `layer` or, when null, from the base layer.
	void ApplyLayoutSettings(const SettingsInterface* layer = nullptr);
	// The image named by "UI"/"FSUIBackgroundPath" (relative to the data root), or none when the
	// setting is empty or the file is missing, of an unsupported kind or does not load.
	void LoadCustomBackground();
	// Onto the background draw list, as "UI"/"FSUIBackgroundMode" places it; clears the alpha of the
	// kit's background colour so that the windows let it through.
	void DrawCustomBackground();
	// Footer help of list screens: move, select, and back or cancel.
	void GetStandardSelectionFooterText(SmallStringBase& dest, bool back_instead_of_cancel);
	void SetStandardSelectionFooterText(bool back_instead_of_cancel);

	// The windows shown while no game runs, and the starts behind them (FullscreenUI_Landing.cpp). A
	// start posts its boot to the CPU thread; DoStartDisc with a drive, DoStartBIOS and DoVMInitialize
	// run there. A failed drive or BIOS start goes back to the landing window, a failed path start
	// leaves the window as it is.
	void DrawLandingTemplate(ImVec2* menu_pos, ImVec2* menu_size);
	void DrawLandingWindow();
	void DrawStartGameWindow();
	void DrawExitWindow();
	void DoStartPath(
		const std::string& path, std::optional<s32> state_index = std::nullopt, std::optional<bool> fast_boot = std::nullopt);
	void DoStartFile();
	void DoStartDisc();
	void DoStartDisc(std::string drive);
	void DoStartBIOS();
	void DoVMInitialize(const VMBootParameters& boot_params, bool switch_to_landing_on_failure);
	// Calls back with true at once unless a memory card is being written; then the user decides
	// ("No" is the default).
	void ConfirmShutdownIfMemcardBusy(std::function<void(bool)> callback);
	std::vector<std::string> GetDiscImageFilters();
	std::vector<std::string> GetAudioFileFilters();
	std::vector<std::string> GetImageFileFilters();

	// What the screens do to the VM and the host (FullscreenUI_VMActions.cpp). The VM work is posted
	// to the CPU thread without waiting, and each task checks there that a VM is still valid.
	void DoToggleFrameLimit();
	void DoToggleSoftwareRenderer();
	void RequestShutdown(bool save_state);
	void DoShutdown(bool save_state);
	void RequestReset();
	void DoReset();
	void RequestChangeDisc();
	void DoChangeDiscFromFile();
	void DoRequestExit();
	void DoDesktopMode();
	void DoToggleFullscreen();

	// The save-state selector (FullscreenUI_SaveStates.cpp): one card per slot state, a grid of them
	// in a modal popup, or for a game's resume state a small dialog. Loads and saves go to the CPU
	// thread; a preview texture goes back to the device through the next frame's clean-up.
	struct SaveStateListEntry
	{
		// The visible title, then "##game_slot_" and the slot.
		std::string title;
		std::string summary;
		// Empty for a placeholder.
		std::string path;
		std::unique_ptr<GSTexture> preview_texture;
		time_t timestamp = 0;
		// 1 to 10, or -1 for the resume state.
		s32 slot = 0;
	};
	bool OpenSaveStateSelector(bool is_loading);
	bool OpenLoadStateSelectorForGame(const std::string& game_path);
	bool OpenLoadStateSelectorForGameResume(const GameList::Entry* entry);
	void InitializePlaceholderSaveStateListEntry(SaveStateListEntry* li, s32 slot);
	bool InitializeSaveStateListEntry(
		SaveStateListEntry* li, const std::string& title, const std::string& serial, u32 crc, s32 slot, bool backup = false);
	u32 PopulateSaveStateListEntries(const std::string& title, const std::string& serial, u32 crc);
	void ClearSaveStateEntryList();
	void DrawSaveStateSelector(bool is_loading);
	void DrawResumeStateSelector();
	void DoLoadState(std::string path, std::optional<s32> slot, bool backup);
	void DoSaveState(s32 slot);

	// The achievements client's two windows as main windows. The Open operations may be called from
	// any thread and post the switch to the GS thread.
	bool IsAchievementsWindowOpen();
	bool IsLeaderboardsWindowOpen();
	void SwitchToAchievementsWindow();
	void SwitchToLeaderboardsWindow();

	// The pause menu over a running game (FullscreenUI_PauseMenu.cpp): the main list and its two
	// sub-menus; and the cover painter it shares with the game list.
	enum class PauseSubMenu : u32
	{
		None = 0,
		Exit = 1,
		Achievements = 2,
	};
	void DrawPauseMenu(MainWindowType type);
	void DrawGameCover(const GameList::Entry* entry, ImDrawList* draw_list, const ImVec2& min, const ImVec2& max);
	// The entry's cover image through the texture cache; null while it loads or without one.
	GSTexture* GetGameListCover(const GameList::Entry* entry);

	// The game list window and its settings window (FullscreenUI_GameList.cpp,
	// FullscreenUI_GameListSettings.cpp), drawn while they are the main window.
	void DrawGameListWindow();
	void DrawGameListSettingsWindow();
	// The launch options of an entry, in the kit's choice dialog.
	void HandleGameListOptions(const GameList::Entry* entry);
	// The entry's cover (or its kind's icon) fitted into `size` at the cursor, as an item of that size.
	void DrawGameCover(const GameList::Entry* entry, const ImVec2& size);
	// Forgets the entries' cover paths, so that the next frame asks the game list again.
	void ClearGameListCoverCache();
	// Forgets the covers and the display order.
	void ClearGameListCaches();
	// Posts to the CPU thread: leave exclusive full screen when in it, then have the host open the address.
	void ExitFullscreenAndOpenURL(std::string_view url);
	// Has the host copy the text; a toast with `title` says it did, or that it failed.
	void CopyTextToClipboard(std::string title, std::string_view text);
	// Opens the cover downloader with an empty URL box and its flags cleared.
	void OpenCoverDownloaderWindow();
	// The about popup and the cover downloader's popup, drawn while open (FullscreenUI_About.cpp).
	void DrawAboutWindow();
	// The achievements service's login window, drawn by the frame while it is open (FullscreenUI_AchievementsLogin.cpp).
	void DrawAchievementsLoginWindow();
	void DrawCoverDownloaderWindow();

	// What the settings screens and the frame share, and what tests read and set.
	namespace Internal
	{
		MainWindowType GetCurrentMainWindow();
		void SetCurrentMainWindow(MainWindowType type);
		// The settings screens mark their edits; the next frame commits and applies them.
		void SetSettingsChanged();
		void SetGameSettingsChanged();
		// Whether the next frame has a change of the global settings or of the game's file to handle.
		bool HasSettingsChanged();
		bool HasGameSettingsChanged();
		// Drops both marks unhandled: tests that draw pages without the frame would otherwise leave
		// them for the next interface's first frame to commit.
		void ForgetSettingsChangesForTest();
		// "UI"/"PreferEnglishGameList" as the interface's start read it.
		bool PreferEnglishGameTitles();
		// The per-game settings layer being edited (owned), or null.
		void SetGameSettingsInterface(std::unique_ptr<INISettingsInterface> layer);
		INISettingsInterface* GetGameSettingsInterface();
		// The pause bookkeeping and the running game's details.
		bool WasPauseMenuOpen();
		bool WasPausedOnMenuOpen();
		const std::string& GetCurrentGameTitle();
		const std::string& GetCurrentGameSubtitle();
		const std::string& GetCurrentDiscSerial();
		const std::string& GetCurrentDiscPath();
		u32 GetCurrentDiscCRC();
		GSTexture* GetBannerTexture();
		GSTexture* GetStarTexture(u32 rating);
		// Hands a texture to the next frame's clean-up (the device takes it back then).
		void QueueTextureCleanup(GSTexture* texture);
		size_t GetHotkeyListSize();
		// The hotkeys the hotkey page lists, as the interface's start took them from the hotkey tables;
		// a test may put others in their place.
		const std::vector<const HotkeyInfo*>& GetHotkeyListCache();
		void SetHotkeyListCacheForTest(std::vector<const HotkeyInfo*> hotkeys);
		int GetGameListView();
		void SetGameListView(int view);
		// The host's services the screens use; tests install doubles (null restores the host's own).
		struct HostServices
		{
			void (*open_url)(std::string_view url);
			bool (*is_fullscreen)();
			void (*set_fullscreen)(bool enabled);
			bool (*copy_text_to_clipboard)(std::string_view text);
			void (*refresh_game_list)(bool invalidate_cache);
		};
		void SetHostServices(const HostServices* services);
		const HostServices& GetHostServices();
		// Whether entry a goes before b for a sort key ("UI"/"FullscreenUIGameSort"), reversed or not.
		bool GameListEntryBefore(const GameList::Entry* a, const GameList::Entry* b, int sort, bool reverse, bool prefer_english);
		// The grid's cells for a window `window_width` pixels wide.
		struct GameGridLayout
		{
			float cell_width;
			float gap;
			float cover_width;
			float cover_height;
			u32 columns;
			float left_margin;
		};
		GameGridLayout ComputeGameGridLayout(float window_width);
		// The display order of the last frame, how many times it was sorted, and the entry the list
		// view's details show; valid under the game list's lock.
		const std::vector<const GameList::Entry*>& GetSortedGameListEntries();
		u64 GetGameListSortCount();
		const GameList::Entry* GetSelectedGameListEntry();
		// The list view's detail lines of an entry (the region's flag and the rating's star follow the
		// third and fifth), and their drawing at the cursor.
		std::vector<std::string> GetGameListDetailLines(const GameList::Entry* entry);
		void DrawGameListDetails(const GameList::Entry* entry);
		// The text, or as much of it as fits `width` in the current font with "…" appended.
		std::string FitTextWithEllipsis(const std::string& text, float width);
		// What downloads the covers on the downloader's worker (the game list's download when empty):
		// the templates, whether covers are named by serial, and the progress to report to.
		using CoverDownloadFunction =
			std::function<bool(const std::vector<std::string>& url_templates, bool use_serial, ProgressCallback* progress)>;
		void SetCoverDownloadFunction(CoverDownloadFunction function);
		// Fills the downloader's URL box as if typed.
		void SetCoverDownloaderUrls(std::string_view text);
		// Whether a worker thread object exists (running, or finished and not yet joined), and whether a
		// download runs.
		bool HasCoverDownloaderThread();
		bool IsCoverDownloading();
		// The downloader's progress bar: indeterminate, moving with the time, before a range is known.
		struct CoverDownloaderProgressView
		{
			float fraction;
			std::string overlay;
			bool indeterminate;
		};
		CoverDownloaderProgressView GetCoverDownloaderProgressView(u32 max, u32 value, double time);
		// The cover path remembered for an entry path (empty: none), or nothing when not asked yet.
		std::optional<std::string> GetCachedCoverPath(const std::string& entry_path);
		bool IsCoverDownloaderOpen();
		void SetCoverDownloaderOpen(bool open);
		bool IsAboutWindowOpen();
		void SetAboutWindowOpen(bool open);
		// The login window's request: shown on the frames that follow, for `reason` (0: the user asked
		// from the settings), without the dismiss button of a finished login.
		struct AchievementsLoginRequest
		{
			bool open;
			bool show_dismiss;
			u32 reason;
		};
		void RequestAchievementsLogin(u32 reason);
		AchievementsLoginRequest GetAchievementsLoginRequest();
		// Whether the window's login waits for the service's answer.
		bool IsAchievementsLoginInFlight();
		// Fills the window's two fields as typing would.
		void SetAchievementsLoginFieldsForTest(std::string_view username, std::string_view password);
		// An element drawn over the main window takes the input: the save-state selector, the about
		// window, the cover downloader, the achievements login, an input binding capture, the choice
		// dialog or the file selector.
		bool IsOverlayElementOpen();
		// The game list as the main window, in the view the base layer names.
		void SwitchToGameList();
		PauseSubMenu GetCurrentPauseSubMenu();
		void SetCurrentPauseSubMenu(PauseSubMenu submenu);
		// The save-state selector's cards and state.
		const std::vector<SaveStateListEntry>& GetSaveStateSelectorSlots();
		bool IsSaveStateSelectorOpen();
		bool IsSaveStateSelectorLoading();
		bool IsSaveStateSelectorResuming();
		s32 GetSaveStateSelectorSubmenuIndex();
		void SetSaveStateSelectorSubmenuIndex(s32 index);
		const std::string& GetSaveStateSelectorGamePath();
		// Closes the selector and forgets its cards (the frame's full stop does this too).
		void CloseSaveStateSelector();
		// The grid's columns for a child `width` pixels wide at a card pitch, and the margin that
		// centres them.
		struct SaveStateGrid
		{
			u32 columns;
			float left_margin;
		};
		SaveStateGrid ComputeSaveStateGrid(float width, float pitch);

		// The custom background as loaded.
		GSTexture* GetCustomBackgroundTexture();
		const std::string& GetCustomBackgroundPath();
		bool IsCustomBackgroundEnabled();
		// Drops the loaded background and turns it off (its settings stay as they are).
		void ClearCustomBackground();
		// One image rectangle of the background with its texture coordinates from (0,0) to `uv_max`.
		struct BackgroundQuad
		{
			ImVec2 min;
			ImVec2 max;
			ImVec2 uv_max;
		};
		// Where a texture of `texture` pixels goes on a display of `display` pixels in a mode.
		std::vector<BackgroundQuad> CustomBackgroundQuads(std::string_view mode, const ImVec2& display, const ImVec2& texture);
		// The tint's alpha for an opacity in percent.
		u8 CustomBackgroundAlpha(float opacity);
		// Whether the confirm and cancel buttons swap for a "SwapOKFullscreenUI" value, the detected pad
		// layout and the host's locale answer; `bios_region` gives the region code of the selected BIOS
		// (none when there is none), asked only when the decision comes down to it.
		bool ShouldSwapConfirmCancel(std::string_view setting, InputLayout layout, bool locale_circle_confirm,
			const std::function<std::optional<u32>()>& bios_region);
	} // namespace Internal
} // namespace FullscreenUI
