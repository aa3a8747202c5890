/*
 * Runs the full-screen interface: holds which main window is open, draws it each frame, and
 * carries out the changes that frame made. Its entry points are installed as a table of function
 * pointers during static initialization, and InitializeInterface must have succeeded before the VM
 * notifications have an effect. Those notifications queue closures with ZADA::RunOnGSThread, which
 * change the shared window state, while pausing, resuming and applying settings are queued the
 * other way with Host::RunOnCPUThread. RenderFrame draws the background, the main window and then
 * the overlays, and finishes by draining the two settings-changed flags. The rest picks a custom
 * background and its geometry, and decides whether confirm and cancel swap on a gamepad.
 */
#include "FullscreenUI.h"
#include "FullscreenUI_Settings.h"
#include "wexlo/ImGui/ImGuiAdapter.h"
#include "ImGuiFullscreen.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/ImGui/SaveStateSelectorUI.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/INISettingsInterface.h"
#include "common/Path.h"
#include "common/SmallString.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/hotkeys/Hotkeys.h"
#include "wexlo/emu/IOP/BiosTools.h"
#include "wexlo/Input/InputManager.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/mtgs/ZADA.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace FullscreenUI
{
	// The interface behind the entry points of wexlo/ImGui/UIEntries.cpp.
	bool InitializeInterface();
	void ShutdownInterface(bool clear_state);
	void RenderFrame();
	bool HasInterfaceActiveWindow();
	bool ReloadInterfaceSvgResources();
	// The entry table needs a plain function without parameters. A default argument is not part of
	// a function's type, so the address of ApplyLayoutSettings itself would not fit.
	void ApplyBaseLayoutSettings()
	{
		ApplyLayoutSettings();
	}
	// The state-error reports' dialogs (FullscreenUI_SaveStates.cpp).
	void PostStateLoadErrorReport(const std::string& message, std::optional<s32> slot, bool backup);
	void PostStateSaveErrorReport(const std::string& message, std::optional<s32> slot);

	namespace
	{
		using ImGuiFullscreen::FocusResetType;

		// Set only once InitializeInterface has loaded its resources. The notifications test it
		// when called and again inside the queued closure, because a shutdown can come in between.
		bool s_initialized = false;
		// Remembers a failed start, so that further calls to InitializeInterface give up at once.
		// ShutdownInterface clears it, which permits another attempt.
		bool s_tried_to_initialize = false;
		MainWindowType s_current_main_window = MainWindowType::None;
		// Holds a PauseSubMenu as a plain number; the accessors cast it both ways.
		u32 s_current_pause_submenu = 0;
		// Stays true while the user goes from the pause menu into another window, which is how
		// ReturnToPreviousWindow knows to go back to the menu.
		bool s_pause_menu_was_open = false;
		// Whether the VM was already paused when a menu opened. ClosePauseMenu resumes the VM only
		// if this is false, so a pause the user made earlier survives the menu.
		bool s_was_paused_on_quick_menu_open = false;

		bool s_about_window_open = false;
		bool s_cover_downloader_open = false;
		bool s_prefer_english_titles = false;

		std::string s_current_game_title;
		std::string s_current_game_subtitle;
		std::string s_current_disc_serial;
		std::string s_current_disc_path;
		u32 s_current_disc_crc = 0;

		std::shared_ptr<GSTexture> s_banner_texture;
		std::array<std::shared_ptr<GSTexture>, 6> s_game_compatibility_textures;
		// Textures waiting to be given up. They stay alive until the next RenderFrame begins or
		// DestroyResources runs, not just until they are queued.
		std::vector<std::unique_ptr<GSTexture>> s_cleanup_textures;

		std::shared_ptr<GSTexture> s_custom_background_texture;
		// The resolved absolute path of the loaded texture, not the raw setting;
		// LoadCustomBackground compares against it to avoid loading the same image twice.
		std::string s_custom_background_path;
		bool s_custom_background_enabled = false;

		std::vector<const HotkeyInfo*> s_hotkey_list_cache;
		// Raised through Internal::SetSettingsChanged and lowered at the end of RenderFrame, so
		// many edits within a frame lead to one commit and one apply.
		std::atomic<bool> s_settings_changed{false};
		std::atomic<bool> s_game_settings_changed{false};
		std::unique_ptr<INISettingsInterface> s_game_settings_interface;
		int s_game_list_view = 0;

		const char* FSUI_CSTR(const char* text)
		{
			return Host::TranslateToCString("FullscreenUI", text);
		}

		// The size test has to come first, since stepping back by a longer suffix would leave the
		// string. The casts to unsigned char are needed because std::tolower is undefined for
		// negative values other than EOF.
		bool EndsWithNoCase(std::string_view str, std::string_view suffix)
		{
			return str.size() >= suffix.size() &&
				std::equal(suffix.begin(), suffix.end(), str.end() - suffix.size(),
					[](char a, char b)
					{ return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
		}

		void QueueWindowChanged()
		{
			ImGuiFullscreen::QueueResetFocus(FocusResetType::WindowChanged);
		}

		void ReleaseCleanupTextures()
		{
			for (std::unique_ptr<GSTexture>& texture : s_cleanup_textures)
			{
				// Recycle receives the raw pointer and ownership with it. Without a device the
				// entry keeps its owner, and the clear below deletes the texture instead.
				if (texture && g_gs_device)
					g_gs_device->Recycle(texture.release());
			}
			s_cleanup_textures.clear();
		}

		// The caller must make sure that a game settings layer is set, as it is dereferenced
		// unchecked. Results are kept in two flags so that the dialogs open only after the
		// settings lock has been let go.
		void SaveOrDeleteGameSettings()
		{
			Error error;
			bool delete_failed = false;
			bool save_failed = false;
			{
				// The input thread's binding capture writes into this layer under the settings lock.
				auto lock = Host::GetSettingsLock();
				INISettingsInterface* layer = s_game_settings_interface.get();
				layer->RemoveEmptySections();
				const std::string& path = layer->GetPath();
				// A layer with nothing left in it removes its file rather than writing an empty
				// one. An empty path or a file that does not exist is no failure: the chain stops
				// before the delete.
				if (layer->IsEmpty())
					delete_failed = !path.empty() && FileSystem::FileExists(path.c_str()) &&
						!FileSystem::DeleteFilePath(path.c_str(), &error);
				else
					save_failed = !layer->Save(&error);
			}
			if (delete_failed)
			{
				ImGuiFullscreen::OpenInfoMessageDialog(FSUI_CSTR("Error"),
					fmt::format(fmt::runtime(FSUI_CSTR("An error occurred while deleting empty game settings:\n{}")),
						error.GetDescription()),
					{}, fmt::format("\uF2D3{}", FSUI_CSTR(" Close")));
			}
			else if (save_failed)
			{
				ImGuiFullscreen::OpenInfoMessageDialog(FSUI_CSTR("Error"),
					fmt::format(
						fmt::runtime(FSUI_CSTR("An error occurred while saving game settings:\n{}")), error.GetDescription()),
					{}, fmt::format("\uF2D3{}", FSUI_CSTR(" Close")));
			}
			// A running game still uses the old values, so it is told to read its settings again
			// on the CPU thread.
			if (VMManager::HasValidVM())
				Host::RunOnCPUThread([]() { VMManager::ReloadGameSettings(); }, false);
		}

		// With item set, the texture becomes an ImGui item of the given size, and drawlist, min
		// and max are ignored, so they may be null or empty. Otherwise it goes into drawlist
		// between min and max. The texture must not be null.
		void DrawTexture(
			ImDrawList* drawlist, GSTexture* texture, const ImVec2& min, const ImVec2& max, bool item, const ImVec2& size)
		{
			const bool placeholder = texture == ImGuiFullscreen::GetPlaceholderTexture().get();
			// Maps one texel to one unit of size instead of stretching: a size of 32x32 on a 64x64
			// texture gives 0.5, 0.5 and shows its top left quarter. The placeholder has
			// dimensions unrelated to the requested size, so it is shown whole.
			const ImVec2 uv1 = placeholder
				? ImVec2(1.0f, 1.0f)
				: ImVec2(size.x / static_cast<float>(texture->GetWidth()), size.y / static_cast<float>(texture->GetHeight()));
			if (item)
				ImGui::Image(texture->GetNativeHandle(), size, ImVec2(0.0f, 0.0f), uv1);
			else
				drawlist->AddImage(texture->GetNativeHandle(), min, max, ImVec2(0.0f, 0.0f), uv1);
		}
	} // namespace
} // namespace FullscreenUI

namespace FullscreenUI
{
	namespace
	{
		const Internal::Entries s_entries = {&InitializeInterface, &ShutdownInterface, &RenderFrame, &HasInterfaceActiveWindow,
			&ReloadInterfaceSvgResources, &ApplyBaseLayoutSettings, &PostStateLoadErrorReport, &PostStateSaveErrorReport,
			&PostConfigChanges, &PostVMStarted, &PostVMDestroyed, &PostGameChanged, &PostOpenPauseMenu,
			&PostOpenAchievementsWindow, &PostOpenLeaderboardsWindow};
		// The comma expression runs InstallEntries while statics are initialized and then yields
		// true; the variable exists only to trigger that call. The table has static storage, so
		// the pointer handed over stays valid.
		[[maybe_unused]] const bool s_entries_installed = (Internal::InstallEntries(&s_entries), true);
	} // namespace
} // namespace FullscreenUI

// Calling it again after success returns true without doing anything, and after a failure returns
// false until ShutdownInterface has run. Resources are loaded before s_initialized is set, so code
// that tests the flag finds them in place.
bool FullscreenUI::InitializeInterface()
{
	if (s_initialized)
		return true;
	if (s_tried_to_initialize)
		return false;

	ImGuiFullscreen::SetTheme(Host::GetBaseStringSettingValue("UI", "FullscreenUITheme", "Dark"));
	ImGuiFullscreen::UpdateLayoutScale();
	ImGuiFullscreen::UpdateFontScale();
	ApplyLayoutSettings();
	s_prefer_english_titles = Host::GetBaseBoolSettingValue("UI", "PreferEnglishGameList", false);

	// On failure the partly built state is torn down here, because s_initialized was never set and
	// callers see only the false result.
	if (!ImGuiFullscreen::Initialize("fullscreenui/placeholder.png"))
	{
		DestroyResources();
		ImGuiFullscreen::Shutdown(true);
		s_tried_to_initialize = true;
		return false;
	}

	LoadSvgResources();
	s_initialized = true;
	Internal::SetInitialized(true);

	s_hotkey_list_cache = InputManager::GetHotkeyList();
	ZADA::SetRunIdle(true);
	LoadCustomBackground();
	VMManager::Internal::SetVMResumedHook(&FullscreenUI::OnVMResumed);

	// The interface can start while a game is running; PostGameChanged was ignored until now, so
	// the details are fetched directly. Without a VM the landing page or game list opens, unless a
	// window was kept by a shutdown that did not clear the state.
	if (VMManager::HasValidVM())
	{
		UpdateGameDetails(VMManager::GetDiscPath(), VMManager::GetDiscSerial(), VMManager::GetTitle(s_prefer_english_titles),
			VMManager::GetDiscCRC(), VMManager::GetCurrentCRC());
	}
	else if (s_current_main_window == MainWindowType::None)
	{
		ReturnToMainWindow();
	}

	ImGuiFullscreen::ForceKeyNavEnabled();
	return true;
}

// Tests the same overlays as Internal::IsOverlayElementOpen, plus the main window, and is false
// before initialization. An overlay added to one list has to be added to the other.
bool FullscreenUI::HasInterfaceActiveWindow()
{
	return s_initialized &&
		(s_current_main_window != MainWindowType::None || Internal::IsSaveStateSelectorOpen() || s_about_window_open ||
			s_cover_downloader_open || Internal::GetAchievementsLoginRequest().open || IsInputBindingActive() ||
			ImGuiFullscreen::IsChoiceDialogOpen() || ImGuiFullscreen::IsFileSelectorOpen());
}

void FullscreenUI::ShutdownInterface(bool clear_state)
{
	// A capture lives only with its window, which counts it down: its hook would otherwise go on taking
	// every input event, and store a binding, with no interface to show for it.
	CancelInputBinding();

	// With clear_state false the open window, the pause flags and the game details survive, so the
	// next InitializeInterface carries on where the user was. Textures and the hotkey list are
	// dropped in both cases and loaded again at the next start.
	if (clear_state)
	{
		CancelAllHddOperations();
		Internal::CloseSaveStateSelector();

		CloseCoverDownloaderWindow();
		ClearGameListCaches();
		ClearSettingsCaches();

		s_current_game_title = {};
		s_current_game_subtitle = {};
		s_current_disc_serial = {};
		s_current_disc_path = {};
		s_current_disc_crc = 0;
		s_current_main_window = MainWindowType::None;
		s_current_pause_submenu = 0;
		s_pause_menu_was_open = false;
		s_was_paused_on_quick_menu_open = false;
		s_about_window_open = false;
	}

	s_hotkey_list_cache = {};
	s_custom_background_texture.reset();
	s_custom_background_path = {};
	s_custom_background_enabled = false;

	// Only a started interface took the VM manager's resume hook.
	if (s_initialized && VMManager::Internal::GetVMResumedHook() == &FullscreenUI::OnVMResumed)
		VMManager::Internal::SetVMResumedHook(nullptr);

	DestroyResources();
	ImGuiFullscreen::Shutdown(clear_state);
	Internal::SetInitialized(false);
	s_initialized = false;
	s_tried_to_initialize = false;
}

void FullscreenUI::RenderFrame()
{
	// Keeps the raw setting from the last frame, so the file is looked up only when the text
	// changes. A path that fails to load is thus not tried again on every frame.
	static std::string s_last_background_path;
	{
		std::string background_path = Host::GetBaseStringSettingValue("UI", "FSUIBackgroundPath");
		if (background_path != s_last_background_path)
		{
			s_last_background_path = std::move(background_path);
			LoadCustomBackground();
		}
	}

	// Has to come before the new layout: what was queued during the previous frame is released
	// here, before this frame can queue anything of its own.
	ReleaseCleanupTextures();
	ImGuiFullscreen::UploadAsyncTextures();
	ImGuiFullscreen::BeginLayout();

	// The range test relies on the order of the MainWindowType enumerators. One inserted between
	// Landing and Settings gets the custom background too.
	const bool draw_background = s_current_main_window >= MainWindowType::Landing &&
		s_current_main_window <= MainWindowType::Settings && !VMManager::HasValidVM() && s_custom_background_enabled &&
		s_custom_background_texture;
	// DrawCustomBackground sets the alpha of this shared color to zero. The copy is put back after
	// the layout ends, so the change lasts for one frame and does not build up.
	const ImVec4 saved_background = ImGuiFullscreen::UIBackgroundColor;
	if (draw_background)
		DrawCustomBackground();

	// Game overlays are left out as soon as a main window is open, whatever the two options say.
	if (s_current_main_window == MainWindowType::None && (EmuConfig.Achievements.Overlays || EmuConfig.Achievements.LBOverlays))
		Achievements::DrawGameOverlays();

	switch (s_current_main_window)
	{
		case MainWindowType::Landing: DrawLandingWindow(); break;
		case MainWindowType::StartGame: DrawStartGameWindow(); break;
		case MainWindowType::Exit: DrawExitWindow(); break;
		case MainWindowType::GameList: DrawGameListWindow(); break;
		case MainWindowType::GameListSettings: DrawGameListSettingsWindow(); break;
		case MainWindowType::Settings: DrawSettingsWindow(); break;
		case MainWindowType::PauseMenu: DrawPauseMenu(s_current_main_window); break;
		case MainWindowType::Achievements: Achievements::DrawAchievementsWindow(); break;
		case MainWindowType::Leaderboards: Achievements::DrawLeaderboardsWindow(); break;
		default: break;
	}

	if (Internal::IsSaveStateSelectorOpen())
	{
		if (Internal::IsSaveStateSelectorResuming())
			DrawResumeStateSelector();
		else
			DrawSaveStateSelector(Internal::IsSaveStateSelectorLoading());
	}

	if (s_about_window_open)
		DrawAboutWindow();
	if (s_cover_downloader_open)
		DrawCoverDownloaderWindow();
	// The popup test keeps the window drawn after the request's flag has gone down, for as long as
	// ImGui still has the popup open.
	if (Internal::GetAchievementsLoginRequest().open || ImGui::IsPopupOpen("RetroAchievements"))
		DrawAchievementsLoginWindow();
	DrawInputBindingWindow();

	ImGuiFullscreen::EndLayout();

	// Comes after the drawing, so a setting changed by a window in this frame is committed and
	// sent to the VM in the same frame. The commit precedes the queued apply.
	if (s_settings_changed.load(std::memory_order_relaxed))
	{
		Host::CommitBaseSettingChanges();
		Host::RunOnCPUThread([]() { VMManager::ApplySettings(); }, false);
		s_settings_changed.store(false, std::memory_order_release);
	}
	if (s_game_settings_changed.load(std::memory_order_relaxed))
	{
		// The layer may have been taken away since the flag was raised. There is then nothing to
		// save, and the flag is still lowered.
		if (s_game_settings_interface)
			SaveOrDeleteGameSettings();
		s_game_settings_changed.store(false, std::memory_order_release);
	}

	if (draw_background)
		ImGuiFullscreen::UIBackgroundColor = saved_background;

	ImGuiFullscreen::ResetCloseMenuIfNeeded();
}

bool FullscreenUI::ReloadInterfaceSvgResources()
{
	return LoadSvgResources();
}

// The pixel sizes come from the layout scale at the moment of the call, so a changed scale needs
// another call. Assigning to the shared pointers lets go of the earlier textures.
bool FullscreenUI::LoadSvgResources()
{
	using ImGuiFullscreen::LayoutScale;
	using ImGuiFullscreen::SvgScaling;
	s_banner_texture = ImGuiFullscreen::LoadSvgTexture("icons/AppBanner.svg", LayoutScale(500.0f, 76.0f), SvgScaling::Fit);
	// Slot i holds star-i.svg, from 0 to 5, so a rating can be used directly as the index in
	// GetStarTexture.
	for (u32 i = 0; i < s_game_compatibility_textures.size(); i++)
	{
		s_game_compatibility_textures[i] =
			ImGuiFullscreen::LoadSvgTexture(fmt::format("icons/star-{}.svg", i), LayoutScale(64.0f, 16.0f), SvgScaling::Fit);
	}
	return true;
}

void FullscreenUI::DestroyResources()
{
	s_banner_texture.reset();
	for (std::shared_ptr<GSTexture>& texture : s_game_compatibility_textures)
		texture.reset();
	ReleaseCleanupTextures();
}

// EmuConfig already holds the new values here, and old_config the previous ones. Comparing the two
// limits the costlier reactions to what really changed.
void FullscreenUI::PostConfigChanges(const WexloConfig& old_config)
{
	ImGuiFullscreen::SetTheme(Host::GetBaseStringSettingValue("UI", "FullscreenUITheme", "Dark"));
	ZADA::RunOnGSThread(
		[]()
		{
			if (s_initialized)
				LoadCustomBackground();
		});

	// The achievements windows must not stay open once the feature is off. The wait afterwards
	// holds the caller until the GS thread has dealt with the queued closure.
	if (old_config.Achievements.Enabled && !EmuConfig.Achievements.Enabled)
	{
		ZADA::RunOnGSThread(
			[]()
			{
				if (s_current_main_window == MainWindowType::Achievements ||
					s_current_main_window == MainWindowType::Leaderboards)
					ReturnToPreviousWindow();
			});
		ZADA::WaitGS(false, false, false);
	}

	// With the swap setting on "auto" the region of the BIOS can decide which button confirms, so
	// a different BIOS means working out the layout again.
	if (old_config.FullpathToBios() != EmuConfig.FullpathToBios())
	{
		ZADA::RunOnGSThread(
			[]()
			{
				if (s_initialized)
					ApplyLayoutSettings();
			});
	}
}

void FullscreenUI::PostVMStarted()
{
	if (!s_initialized)
		return;
	ZADA::RunOnGSThread(
		[]()
		{
			if (!s_initialized)
				return;
			s_current_main_window = MainWindowType::None;
			QueueWindowChanged();
		});
}

void FullscreenUI::PostVMDestroyed()
{
	if (!s_initialized)
		return;
	ZADA::RunOnGSThread(
		[]()
		{
			if (!s_initialized)
				return;
			// ReturnToMainWindow goes through ClosePauseMenu, which does nothing without a valid
			// VM. The pause state has to be cleared here, or it would leak into the next game.
			s_pause_menu_was_open = false;
			s_was_paused_on_quick_menu_open = false;
			s_current_pause_submenu = 0;
			ReturnToMainWindow();
		});
}

// Closes the in-game windows when the VM resumes by whatever route. It does not use
// ClosePauseMenu, as the VM needs no further resume. Other windows, such as the game list, are
// left alone.
void FullscreenUI::OnVMResumed()
{
	if (!s_initialized)
		return;
	ZADA::RunOnGSThread(
		[]()
		{
			if (!s_initialized)
				return;
			switch (s_current_main_window)
			{
				case MainWindowType::Settings:
				case MainWindowType::PauseMenu:
				case MainWindowType::Achievements:
				case MainWindowType::Leaderboards:
					s_current_main_window = MainWindowType::None;
					s_current_pause_submenu = 0;
					s_pause_menu_was_open = false;
					QueueWindowChanged();
					break;
				default: break;
			}
		});
}

void FullscreenUI::PostGameChanged(std::string path, std::string serial, std::string title, u32 disc_crc, u32 crc)
{
	if (!s_initialized)
		return;
	// The strings are moved into the closure, which then owns them until it runs. It is mutable so
	// that they can be moved on into UpdateGameDetails.
	ZADA::RunOnGSThread(
		[path = std::move(path), serial = std::move(serial), title = std::move(title), disc_crc, crc]() mutable
		{
			if (s_initialized)
				UpdateGameDetails(std::move(path), std::move(serial), std::move(title), disc_crc, crc);
		});
}

void FullscreenUI::PostOpenPauseMenu()
{
	if (!VMManager::HasValidVM())
		return;
	// While the save state selector is open, the request closes it and does not open the menu; a
	// second request is needed for that.
	if (SaveStateSelectorUI::IsOpen())
	{
		SaveStateSelectorUI::Close();
		return;
	}
	ZADA::RunOnGSThread(
		[]()
		{
			// Unlike the other notifications this one may start the interface, so s_initialized is
			// not tested beforehand. Any main window that is already open makes the request a
			// no-op.
			if (!ImGuiManager::InitializeFullscreenUI() || s_current_main_window != MainWindowType::None)
				return;
			PauseForMenuOpen(true);
			ImGuiFullscreen::ForceKeyNavEnabled();
			s_current_main_window = MainWindowType::PauseMenu;
			s_current_pause_submenu = 0;
			QueueWindowChanged();
		});
}

// A game that was running when the menu opened has the flag false and is resumed; one that was
// already paused has it true and stays paused. The resume is queued, so the VM may still be paused
// when this returns.
void FullscreenUI::ClosePauseMenu()
{
	if (!s_initialized || !VMManager::HasValidVM())
		return;
	if (VMManager::GetState() == VMState::Paused && !s_was_paused_on_quick_menu_open)
		Host::RunOnCPUThread([]() { VMManager::SetPaused(false); }, false);
	s_current_main_window = MainWindowType::None;
	s_current_pause_submenu = 0;
	s_pause_menu_was_open = false;
	QueueWindowChanged();
}

// The main window depends on the VM: with a game it is no window at all, so the game shows;
// without one it is the game list or the landing page, as the setting says.
void FullscreenUI::ReturnToMainWindow()
{
	ClosePauseMenu();
	if (VMManager::HasValidVM())
	{
		s_current_main_window = MainWindowType::None;
		return;
	}
	if (Host::GetBaseBoolSettingValue("UI", "FullscreenUIDefaultToGameList", false))
	{
		Internal::SwitchToGameList();
		return;
	}
	s_current_main_window = MainWindowType::Landing;
	QueueWindowChanged();
}

void FullscreenUI::Internal::SwitchToGameList()
{
	s_current_main_window = MainWindowType::GameList;
	s_game_list_view = Host::GetBaseIntSettingValue("UI", "DefaultFullscreenUIGameView", 0);
	{
		// The directory cache is filled from the base settings layer, so the layer is locked for
		// the length of the read.
		auto lock = Host::GetSettingsLock();
		PopulateGameListDirectoryCache(Host::Internal::GetBaseSettingsLayer());
	}
	QueueWindowChanged();
}

bool FullscreenUI::Internal::IsOverlayElementOpen()
{
	return Internal::IsSaveStateSelectorOpen() || s_about_window_open || s_cover_downloader_open ||
		Internal::GetAchievementsLoginRequest().open || IsInputBindingActive() || ImGuiFullscreen::IsChoiceDialogOpen() ||
		ImGuiFullscreen::IsFileSelectorOpen();
}

// Goes back one level for windows reached from the pause menu. Otherwise it falls through to
// ReturnToMainWindow, which also resumes a game that the menu had paused.
void FullscreenUI::ReturnToPreviousWindow()
{
	if (VMManager::HasValidVM() && s_pause_menu_was_open)
	{
		s_current_main_window = MainWindowType::PauseMenu;
		QueueWindowChanged();
		return;
	}
	ReturnToMainWindow();
}

void FullscreenUI::SwitchToLanding()
{
	s_current_main_window = MainWindowType::Landing;
	QueueWindowChanged();
}

// Records the VM state before queueing the pause; read afterwards, it could show the menu's own
// pause as the user's. With set_pause_menu_open false the window being opened returns to the game
// and not to the pause menu, provided the flag was not already set.
void FullscreenUI::PauseForMenuOpen(bool set_pause_menu_open)
{
	s_was_paused_on_quick_menu_open = VMManager::GetState() == VMState::Paused;
	if (Host::GetBoolSettingValue("UI", "PauseOnMenu", true) && !s_was_paused_on_quick_menu_open)
		Host::RunOnCPUThread([]() { VMManager::SetPaused(true); }, false);
	if (set_pause_menu_open)
		s_pause_menu_was_open = true;
}

void FullscreenUI::DrawSvgTexture(GSTexture* texture, const ImVec2& size)
{
	DrawTexture(nullptr, texture, ImVec2(), ImVec2(), true, size);
}

void FullscreenUI::DrawListSvgTexture(ImDrawList* drawlist, GSTexture* texture, const ImVec2& min, const ImVec2& max)
{
	DrawTexture(drawlist, texture, min, max, false, ImVec2(max.x - min.x, max.y - min.y));
}

void FullscreenUI::UpdateGameDetails(std::string path, std::string serial, std::string title, u32 disc_crc, u32 crc)
{
	// Must be built before serial is moved from below. A serial of "ABCD-12345" with crc 0x1A2B
	// gives "ABCD-12345 / 00001A2B"; the disc CRC is stored separately and is not part of the
	// text.
	s_current_game_subtitle = serial.empty() ? std::string() : fmt::format("{} / {:08X}", serial, crc);
	s_current_game_title = std::move(title);
	s_current_disc_serial = std::move(serial);
	s_current_disc_path = std::move(path);
	s_current_disc_crc = disc_crc;
}

// Uses the locale's own date and time form. strftime returns 0 when the text does not fit in the
// buffer, and the result is then an empty string, since only len characters are copied.
std::string FullscreenUI::TimeToPrintableString(time_t t)
{
	struct tm lt = {};
	localtime_r(&t, &lt);
	char buf[65];
	const size_t len = std::strftime(buf, sizeof(buf), "%c", &lt);
	return std::string(buf, len);
}

FullscreenUI::MainWindowType FullscreenUI::Internal::GetCurrentMainWindow()
{
	return s_current_main_window;
}
// Only stores the type. Resetting the focus and keeping the pause flags in step are left to the
// caller.
void FullscreenUI::Internal::SetCurrentMainWindow(MainWindowType type)
{
	s_current_main_window = type;
}
void FullscreenUI::Internal::SetSettingsChanged()
{
	s_settings_changed.store(true, std::memory_order_release);
}
void FullscreenUI::Internal::SetGameSettingsChanged()
{
	s_game_settings_changed.store(true, std::memory_order_release);
}
bool FullscreenUI::Internal::PreferEnglishGameTitles()
{
	return s_prefer_english_titles;
}
bool FullscreenUI::Internal::HasSettingsChanged()
{
	return s_settings_changed.load(std::memory_order_acquire);
}
bool FullscreenUI::Internal::HasGameSettingsChanged()
{
	return s_game_settings_changed.load(std::memory_order_acquire);
}
// Lowers both flags without committing or saving, so the next RenderFrame does not act on them.
void FullscreenUI::Internal::ForgetSettingsChangesForTest()
{
	s_settings_changed.store(false, std::memory_order_release);
	s_game_settings_changed.store(false, std::memory_order_release);
}
void FullscreenUI::Internal::SetGameSettingsInterface(std::unique_ptr<INISettingsInterface> layer)
{
	// A capture's hook writes into the file under the settings lock on the input thread. The old file
	// is destroyed after the lock: it saves what is unsaved.
	{
		auto lock = Host::GetSettingsLock();
		// After the swap the parameter holds the old layer, which the reset below destroys outside
		// the lock. Passing null leaves no game layer set.
		s_game_settings_interface.swap(layer);
	}
	layer.reset();
}
// The pointer is not owned by the caller and becomes invalid with the next
// SetGameSettingsInterface.
INISettingsInterface* FullscreenUI::Internal::GetGameSettingsInterface()
{
	return s_game_settings_interface.get();
}
bool FullscreenUI::Internal::WasPauseMenuOpen()
{
	return s_pause_menu_was_open;
}
bool FullscreenUI::Internal::WasPausedOnMenuOpen()
{
	return s_was_paused_on_quick_menu_open;
}
const std::string& FullscreenUI::Internal::GetCurrentGameTitle()
{
	return s_current_game_title;
}
const std::string& FullscreenUI::Internal::GetCurrentGameSubtitle()
{
	return s_current_game_subtitle;
}
const std::string& FullscreenUI::Internal::GetCurrentDiscSerial()
{
	return s_current_disc_serial;
}
const std::string& FullscreenUI::Internal::GetCurrentDiscPath()
{
	return s_current_disc_path;
}
u32 FullscreenUI::Internal::GetCurrentDiscCRC()
{
	return s_current_disc_crc;
}
GSTexture* FullscreenUI::Internal::GetBannerTexture()
{
	return s_banner_texture.get();
}
GSTexture* FullscreenUI::Internal::GetStarTexture(u32 rating)
{
	return rating < s_game_compatibility_textures.size() ? s_game_compatibility_textures[rating].get() : nullptr;
}
// Takes ownership of the texture. The caller must not free it, nor queue it twice.
void FullscreenUI::Internal::QueueTextureCleanup(GSTexture* texture)
{
	s_cleanup_textures.emplace_back(texture);
}
size_t FullscreenUI::Internal::GetHotkeyListSize()
{
	return s_hotkey_list_cache.size();
}
const std::vector<const HotkeyInfo*>& FullscreenUI::Internal::GetHotkeyListCache()
{
	return s_hotkey_list_cache;
}
void FullscreenUI::Internal::SetHotkeyListCacheForTest(std::vector<const HotkeyInfo*> hotkeys)
{
	s_hotkey_list_cache = std::move(hotkeys);
}
int FullscreenUI::Internal::GetGameListView()
{
	return s_game_list_view;
}
void FullscreenUI::Internal::SetGameListView(int view)
{
	s_game_list_view = view;
}

namespace
{
	const FullscreenUI::Internal::HostServices s_host_services = {
		&Host::OpenURL, &Host::IsFullscreen, &Host::SetFullscreen, &Host::CopyTextToClipboard, &Host::RefreshGameListAsync};
	const FullscreenUI::Internal::HostServices* s_installed_host_services = &s_host_services;
} // namespace

// Keeps the pointer, not a copy, so the table has to outlive its use. Null brings back the default
// table, which means GetHostServices can always dereference.
void FullscreenUI::Internal::SetHostServices(const HostServices* services)
{
	s_installed_host_services = services ? services : &s_host_services;
}
const FullscreenUI::Internal::HostServices& FullscreenUI::Internal::GetHostServices()
{
	return *s_installed_host_services;
}
bool FullscreenUI::Internal::IsCoverDownloaderOpen()
{
	return s_cover_downloader_open;
}
void FullscreenUI::Internal::SetCoverDownloaderOpen(bool open)
{
	s_cover_downloader_open = open;
}
bool FullscreenUI::Internal::IsAboutWindowOpen()
{
	return s_about_window_open;
}
FullscreenUI::PauseSubMenu FullscreenUI::Internal::GetCurrentPauseSubMenu()
{
	return static_cast<PauseSubMenu>(s_current_pause_submenu);
}
void FullscreenUI::Internal::SetCurrentPauseSubMenu(PauseSubMenu submenu)
{
	s_current_pause_submenu = static_cast<u32>(submenu);
}
void FullscreenUI::Internal::SetAboutWindowOpen(bool open)
{
	s_about_window_open = open;
}

// Leaves one of two states: a texture with its path and the enabled flag, or all three cleared. An
// empty setting, a missing file, a refused type and a failed load all fall through to the clearing
// at the end, so an old image does not outlive a bad new path.
void FullscreenUI::LoadCustomBackground()
{
	std::string path = Host::GetBaseStringSettingValue("UI", "FSUIBackgroundPath");
	if (!path.empty())
	{
		if (!Path::IsAbsolute(path))
			path = Path::Combine(EmuFolders::DataRoot, path);

		// Reached again through config changes that do not concern the background; the loaded
		// image is then reused.
		if (path == s_custom_background_path && s_custom_background_texture)
		{
			s_custom_background_enabled = true;
			return;
		}

		if (!FileSystem::FileExists(path.c_str()))
		{
			Console.Warning("Custom background file not found: %s", path.c_str());
		}
		else if (path.size() >= 4 && EndsWithNoCase(path, ".gif"))
		{
			Console.Warning("GIF files aren't supported as backgrounds: %s", path.c_str());
		}
		else if (path.size() > 4 && EndsWithNoCase(path, ".webp"))
		{
			Console.Warning("WebP files aren't supported as backgrounds: %s", path.c_str());
		}
		else
		{
			// The kit answers the placeholder for an image that does not load; that is no background.
			std::shared_ptr<GSTexture> texture = ImGuiFullscreen::LoadTexture(path);
			if (texture && texture != ImGuiFullscreen::GetPlaceholderTexture())
			{
				s_custom_background_texture = std::move(texture);
				s_custom_background_path = std::move(path);
				s_custom_background_enabled = true;
				return;
			}
			Console.Error("Failed to load custom background: %s", path.c_str());
		}
	}

	s_custom_background_texture.reset();
	s_custom_background_path = {};
	s_custom_background_enabled = false;
}

// The fraction is dropped before clamping: 50 gives 127, and 150 gives 382, which becomes 255.
u8 FullscreenUI::Internal::CustomBackgroundAlpha(float opacity)
{
	// Percent of full; a value outside 0..100 saturates instead of wrapping round.
	return static_cast<u8>(std::clamp(static_cast<int>(opacity * 2.55f), 0, 255));
}

// Computes rectangles only and draws nothing. The result is empty when a size is zero, negative or
// NaN; the test is written as a negated "greater than" so that NaN fails it as well. A mode that
// is not recognized is treated as "fit".
std::vector<FullscreenUI::Internal::BackgroundQuad> FullscreenUI::Internal::CustomBackgroundQuads(
	std::string_view mode, const ImVec2& display, const ImVec2& texture)
{
	std::vector<BackgroundQuad> quads;
	const float dw = display.x, dh = display.y;
	float tw = texture.x, th = texture.y;
	if (!(dw > 0.0f && dh > 0.0f && tw > 0.0f && th > 0.0f))
		return quads;

	if (mode == "stretch")
	{
		quads.push_back({ImVec2(0.0f, 0.0f), ImVec2(dw, dh), ImVec2(1.0f, 1.0f)});
	}
	else if (mode == "center")
	{
		// The image keeps its own size. One larger than the display gets a negative corner and
		// hangs over equally on opposite sides.
		const ImVec2 min((dw - tw) / 2.0f, (dh - th) / 2.0f);
		quads.push_back({min, ImVec2(min.x + tw, min.y + th), ImVec2(1.0f, 1.0f)});
	}
	else if (mode == "tile")
	{
		constexpr double MAX_TILES = 16384.0;
		double nx = std::ceil(dw / tw), ny = std::ceil(dh / th);
		// Tiny images would need a huge number of quads. A 1x1 image on 1920x1080 asks for 2073600
		// tiles, so it is enlarged by 11.25 to 171 x 96 = 16416, still over the cap; one step of
		// the loop makes that 169 x 96 = 16224.
		if (nx * ny > MAX_TILES)
		{
			const float f = static_cast<float>(std::sqrt(nx * ny / MAX_TILES));
			tw *= f;
			th *= f;
			nx = std::ceil(dw / tw);
			ny = std::ceil(dh / th);
			// The counts are rounded up, so the enlarged tiles can still come to a few too many; grow
			// them a little more until the cap holds.
			while (nx * ny > MAX_TILES)
			{
				tw *= 1.01f;
				th *= 1.01f;
				nx = std::ceil(dw / tw);
				ny = std::ceil(dh / th);
			}
		}
		// If a division above overflowed to infinity, the enlarged tile is infinite too and the
		// counts come back as 0.
		if (nx < 1.0 || ny < 1.0)
			return quads;
		const int cols = static_cast<int>(nx), rows = static_cast<int>(ny);
		quads.reserve(static_cast<size_t>(cols) * static_cast<size_t>(rows));
		for (int i = 0; i < rows; i++)
		{
			for (int j = 0; j < cols; j++)
			{
				const ImVec2 min(static_cast<float>(j) * tw, static_cast<float>(i) * th);
				// Tiles at the right and bottom edges are cut at the display, and uv_max shrinks
				// to match, so they are cropped and not squeezed. With 500x500 tiles on 1920x1080
				// there are 4 x 3; the last column is 420 wide with a u of 0.84.
				const ImVec2 max(std::min(dw, static_cast<float>(j + 1) * tw), std::min(dh, static_cast<float>(i + 1) * th));
				quads.push_back({min, max, ImVec2((max.x - min.x) / tw, (max.y - min.y) / th)});
			}
		}
	}
	else
	{
		// Fit takes the smaller scale and fill the larger one. For 800x600 on 1920x1080 the scales
		// are 2.4 and 1.8: fit gives 1440x1080 starting at x 240, while fill gives 1920x1440
		// starting at y -180 and runs over the top and bottom.
		const bool wider = tw / th > dw / dh;
		const float sx = dw / tw, sy = dh / th;
		const float k = (mode == "fill") ? (wider ? sy : sx) : (wider ? sx : sy);
		const ImVec2 size(k * tw, k * th);
		const ImVec2 min((dw - size.x) / 2.0f, (dh - size.y) / 2.0f);
		quads.push_back({min, ImVec2(min.x + size.x, min.y + size.y), ImVec2(1.0f, 1.0f)});
	}
	return quads;
}

void FullscreenUI::DrawCustomBackground()
{
	if (!s_custom_background_enabled || !s_custom_background_texture)
		return;

	GSTexture* texture = s_custom_background_texture.get();
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const ImVec2 size(static_cast<float>(texture->GetWidth()), static_cast<float>(texture->GetHeight()));
	const u8 alpha = Internal::CustomBackgroundAlpha(Host::GetBaseFloatSettingValue("UI", "FSUIBackgroundOpacity", 100.0f));
	const std::string mode = Host::GetBaseStringSettingValue("UI", "FSUIBackgroundMode", "fit");
	const ImU32 tint = IM_COL32(255, 255, 255, alpha);

	// Makes the interface's own background transparent, as it would otherwise cover the image,
	// which goes into ImGui's list behind all windows. RenderFrame restores the color.
	ImGuiFullscreen::UIBackgroundColor.w = 0.0f;
	ImDrawList* dl = ImGui::GetBackgroundDrawList();
	for (const Internal::BackgroundQuad& quad : Internal::CustomBackgroundQuads(mode, display, size))
		dl->AddImage(texture->GetNativeHandle(), quad.min, quad.max, ImVec2(0.0f, 0.0f), quad.uv_max, tint);
}

// A setting other than "true" or "auto" means no swap. Under "auto" the cheap tests come first,
// and bios_region is called only if they do not decide, since it may open a file. An empty
// function or an unknown region counts as no swap.
bool FullscreenUI::Internal::ShouldSwapConfirmCancel(std::string_view setting, InputLayout layout, bool locale_circle_confirm,
	const std::function<std::optional<u32>()>& bios_region)
{
	if (setting == "true")
		return true;
	if (setting != "auto")
		return false;
	if (layout == InputLayout::Nintendo || locale_circle_confirm)
		return true;
	// Japanese, Asian and Chinese consoles confirm with the circle button.
	const std::optional<u32> region = bios_region ? bios_region() : std::nullopt;
	return region && (*region == 0 || *region == 4 || *region == 6);
}

// Reads from the given layer, or from the base settings when it is null. It sets the icon
// preference, the north/west swap and the confirm/cancel swap each time, so that nothing lingers
// from earlier settings.
void FullscreenUI::ApplyLayoutSettings(const SettingsInterface* layer)
{
	const auto read = [layer](const char* section, const char* key, const char* default_value)
	{
		return layer ? layer->GetStringValue(section, key, default_value)
					 : Host::GetBaseStringSettingValue(section, key, default_value);
	};
	const std::string swap_ok = read("UI", "SwapOKFullscreenUI", "auto");
	const std::string nintendo_layout = read("UI", "SDL2NintendoLayout", "false");
	const std::string glyph_style = read("UI", "FullscreenUIGlyphStyle", "auto");

	// Stays Unknown for "auto" and for any style not listed below.
	InputLayout preference = InputLayout::Unknown;
	if (glyph_style == "xbox")
		preference = InputLayout::Xbox;
	else if (glyph_style == "playstation")
		preference = InputLayout::Playstation;
	else if (glyph_style == "nintendo")
		preference = InputLayout::Nintendo;
	else if (glyph_style == "generic")
		preference = InputLayout::Generic;
	InputManager::SetGamepadIconPreference(preference);

	const InputLayout layout = ImGuiFullscreen::GetGamepadLayout();
	if ((nintendo_layout == "true" || nintendo_layout == "auto") && layout == InputLayout::Nintendo)
	{
		ImGuiManager::SwapGamepadNorthWest(true);
		// A Nintendo layout under "auto" swaps in any case, so the BIOS need not be examined. An
		// explicit choice goes on to the call at the end.
		if (swap_ok == "auto")
		{
			ImGuiAdapter::SetNavSwapGamepadButtons(true);
			return;
		}
	}
	else
	{
		ImGuiManager::SwapGamepadNorthWest(false);
	}

	ImGuiAdapter::SetNavSwapGamepadButtons(Internal::ShouldSwapConfirmCancel(swap_ok, layout, Host::LocaleCircleConfirm(),
		[&read]() -> std::optional<u32>
		{
			const std::string bios = read("Filenames", "BIOS", "");
			if (bios.empty())
				return std::nullopt;
			const std::string path = Path::Combine(EmuFolders::Bios, bios);
			u32 version = 0, region = 0;
			std::string description, zone;
			if (!IsBIOS(path.c_str(), version, description, region, zone))
				return std::nullopt;
			return region;
		}));
}

GSTexture* FullscreenUI::Internal::GetCustomBackgroundTexture()
{
	return s_custom_background_texture.get();
}
const std::string& FullscreenUI::Internal::GetCustomBackgroundPath()
{
	return s_custom_background_path;
}
bool FullscreenUI::Internal::IsCustomBackgroundEnabled()
{
	return s_custom_background_enabled;
}
// Drops the loaded image but leaves the setting as it is, so the next LoadCustomBackground can
// bring it back.
void FullscreenUI::Internal::ClearCustomBackground()
{
	s_custom_background_texture.reset();
	s_custom_background_path = {};
	s_custom_background_enabled = false;
}
