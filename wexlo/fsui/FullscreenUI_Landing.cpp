// The three windows of the interface while no game runs (landing, start-game and exit), their shared
// heading bar, and the starts behind them: a file, a drive, the BIOS or a path, booted on the CPU
// thread with the hardcore confirmation and the start-up error reported back on the GS thread.
#include "FullscreenUI.h"
#include "FullscreenUI_Settings.h"
#include "wexlo/ImGui/ImGuiAdapter.h"
#include "ImGuiFullscreen.h"
#include "wexlo/ImGui/ImGuiManager.h"

#include "common/Error.h"
#include "common/SmallString.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/Host.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/config/Host.h"
#include "wexlo/VMManager.h"
#include "wexlo/mtgs/ZADA.h"

#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <ctime>
#include <string>
#include <vector>

namespace
{
	using ImGuiAdapter::Key;
	using ImGuiFullscreen::FooterItem;
	using ImGuiFullscreen::LayoutScale;

	const char* FSUI_CSTR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	// Asks the kit to reset focus for a window change. It is kept apart from the stored window
	// type, so SwitchMainWindow has to do both.
	void QueueWindowChanged()
	{
		ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
	}

	// Moves between the three windows here. The new type is stored before the focus reset is
	// queued; without the reset, the next menu could begin with focus left over from the last one.
	void SwitchMainWindow(FullscreenUI::MainWindowType type)
	{
		FullscreenUI::Internal::SetCurrentMainWindow(type);
		QueueWindowChanged();
	}

	bool Pressed(Key key)
	{
		return ImGuiAdapter::IsKeyPressed(key, false);
	}

	// The confirm and cancel glyphs follow the confirm/cancel swap, the north and west faces the
	// north/west swap of Nintendo-layout pads.
	const char* ConfirmGlyph(const ImGuiFullscreen::GamepadGlyphs& g)
	{
		return ImGuiAdapter::GetNavSwapGamepadButtons() ? g.button_b : g.button_a;
	}
	// Has to stay the exact opposite of ConfirmGlyph. With the swap on, the landing footer shows B
	// for Select and A for Exit; if one of the two ignored the swap, both hints would show the
	// same button.
	const char* CancelGlyph(const ImGuiFullscreen::GamepadGlyphs& g)
	{
		return ImGuiAdapter::GetNavSwapGamepadButtons() ? g.button_a : g.button_b;
	}
	const char* NorthGlyph(const ImGuiFullscreen::GamepadGlyphs& g)
	{
		return ImGuiManager::IsGamepadNorthWestSwapped() ? g.button_x : g.button_y;
	}
	// Labels actions bound to Key::GamepadFaceLeft, as NorthGlyph labels those on
	// Key::GamepadFaceUp. The swap changes the picture shown, not the key that is tested.
	const char* WestGlyph(const ImGuiFullscreen::GamepadGlyphs& g)
	{
		return ImGuiManager::IsGamepadNorthWestSwapped() ? g.button_y : g.button_x;
	}

	constexpr const char* KEY_LEFT_RIGHT = "\u23F4\u23F6";
	constexpr const char* KEY_ENTER = "\u242E";
	constexpr const char* KEY_ESCAPE = "\u242F";

	// Text with the kit's shadow in black at alpha 0x40.
	void ShadowText(ImDrawList* dl, const ImVec2& pos, ImU32 colour, const char* text)
	{
		ImGuiFullscreen::AddTextWithShadow(
			dl, ImGuiFullscreen::g_large_font, pos, colour, text, nullptr, 0.0f, nullptr, IM_COL32(0, 0, 0, 0x40));
	}

	// Measures with the large font's own face and size, not with whichever font is pushed, and
	// with no wrapping. The result therefore matches what ShadowText draws, which the
	// right-aligned heading relies on.
	ImVec2 LargeTextSize(const char* text)
	{
		const ImGuiFullscreen::FontSlot& font = ImGuiFullscreen::g_large_font;
		return font.first->CalcTextSizeA(font.second, FLT_MAX, 0.0f, text);
	}

	// The boot has not started and will not: the drive and BIOS starts go back to the landing window.
	void OnStartDeclined(bool switch_to_landing_on_failure)
	{
		// When the flag is false nothing is done, so a declined start from a path leaves the
		// current window as it is.
		if (switch_to_landing_on_failure)
			SwitchMainWindow(FullscreenUI::MainWindowType::Landing);
	}
} // namespace

// Returns a fresh list, so a caller can extend its own copy; DoStartFile does this to offer more
// than disc images.
std::vector<std::string> FullscreenUI::GetDiscImageFilters()
{
	return {"*.bin", "*.iso", "*.cue", "*.mdf", "*.chd", "*.cso", "*.zso", "*.gz"};
}

std::vector<std::string> FullscreenUI::GetAudioFileFilters()
{
	return {"*.wav"};
}

std::vector<std::string> FullscreenUI::GetImageFileFilters()
{
	return {"*.png", "*.jpg", "*.jpeg", "*.bmp"};
}

// Draws the heading bar and gives the caller the area left for its menu. Both outputs are written
// before the heading window is begun, so they are valid even when that window is not drawn.
void FullscreenUI::DrawLandingTemplate(ImVec2* menu_pos, ImVec2* menu_size)
{
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const float icon_side = LayoutScale(26.0f);
	const float margin = LayoutScale(15.0f);
	const float top = LayoutScale(10.0f);
	// In layout units this is 26 + 2 * 10 + 2 = 48, and 34 more are kept free at the bottom for
	// the footer. At a scale of 1 on a 1280 by 720 display the menu starts at y 48 and is 720 - 48
	// - 34 = 638 high.
	const float heading_height = icon_side + 2.0f * top + LayoutScale(2.0f);

	*menu_pos = ImVec2(0.0f, heading_height);
	*menu_size = ImVec2(display.x, display.y - heading_height - LayoutScale(34.0f));

	if (ImGuiFullscreen::BeginFullscreenWindow(
			ImVec2(0.0f, 0.0f), ImVec2(display.x, heading_height), "landing_heading", ImGuiFullscreen::UIPrimaryColor))
	{
		ImGuiFullscreen::PushFont(ImGuiFullscreen::g_large_font);
		ImGui::PushStyleColor(ImGuiCol_Text, ImGuiFullscreen::UIPrimaryTextColor);
		ImDrawList* dl = ImGui::GetWindowDrawList();
		const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);

		// A missing icon is skipped, but the title's position still counts its width, so the title
		// stays at 15 + 26 + 15 = 56 layout units either way.
		if (GSTexture* icon = ImGuiFullscreen::GetCachedTexture("icons/AppIconLarge.png"))
			dl->AddImage(icon->GetNativeHandle(), ImVec2(margin, top), ImVec2(margin + icon_side, top + icon_side));
		ShadowText(dl, ImVec2(margin + icon_side + margin, top), colour, "WEXLO");

		char clock[256];
		const time_t now = std::time(nullptr);
		struct tm lt = {};
		localtime_r(&now, &lt);
		const size_t clock_len = std::strftime(clock, sizeof(clock), "%X", &lt);
		// strftime returns 0 and leaves the buffer unspecified when the text does not fit.
		// Terminating at the returned length turns that case into an empty clock instead of stray
		// characters.
		clock[clock_len] = '\0';
		// The right side is laid out from the edge inwards, each piece starting from the left edge
		// of the one before. At a scale of 1 on a display 1280 wide, a clock 100 wide starts at
		// 1165, a name 80 wide at 1070 and the badge at 1029.
		const float clock_x = display.x - margin - LargeTextSize(clock).x;
		ShadowText(dl, ImVec2(clock_x, top), colour, clock);

		if (Achievements::IsActive())
		{
			// Held to the end of the block, because the user name is a plain pointer into the
			// achievements state and is used again for measuring and drawing. IsActive was asked
			// before the lock was taken, and the name may be null, hence the test that follows.
			const auto lock = Achievements::GetLock();
			if (const char* user = Achievements::GetLoggedInUserName())
			{
				const float name_x = clock_x - margin - LargeTextSize(user).x;
				ShadowText(dl, ImVec2(name_x, top), colour, user);
				const std::string badge_path = Achievements::GetLoggedInUserBadgePath();
				if (!badge_path.empty())
				{
					// Without a texture the badge is simply left out of this frame. It sits to the
					// left of the name, so its later appearance moves nothing.
					if (GSTexture* badge = ImGuiFullscreen::GetCachedTextureAsync(badge_path))
					{
						const float badge_x = name_x - margin - icon_side;
						dl->AddImage(
							badge->GetNativeHandle(), ImVec2(badge_x, top), ImVec2(badge_x + icon_side, top + icon_side));
					}
				}
			}
		}

		ImGui::PopStyleColor();
		ImGuiFullscreen::PopFont();
	}
	// Called whether or not the window began, as with ImGui's own Begin and End. The font and
	// colour are pushed and popped inside the condition, so they balance on both paths.
	ImGuiFullscreen::EndFullscreenWindow();
}

void FullscreenUI::DrawLandingWindow()
{
	ImVec2 menu_pos, menu_size;
	DrawLandingTemplate(&menu_pos, &menu_size);

	ImGui::PushStyleColor(ImGuiCol_Text, ImGuiFullscreen::UIBackgroundTextColor);
	// The last argument is the number of items drawn below and has to change with them.
	if (ImGuiFullscreen::BeginHorizontalMenu("landing_window", menu_pos, menu_size, 4))
	{
		ImGuiFullscreen::ResetFocusHere();
		using ImGuiFullscreen::SvgScaling;

		if (ImGuiFullscreen::HorizontalMenuSvgItem("fullscreenui/media-cdrom.svg", FSUI_CSTR("Game List"),
				FSUI_CSTR("Launch a game from images scanned from your game directories."), SvgScaling::Stretch))
		{
			Internal::SwitchToGameList();
		}
		if (ImGuiFullscreen::HorizontalMenuSvgItem("fullscreenui/start-game.svg", FSUI_CSTR("Start Game"),
				FSUI_CSTR("Launch a game from a file, disc, or starts the console without any disc inserted."),
				SvgScaling::Stretch))
		{
			SwitchMainWindow(MainWindowType::StartGame);
		}
		if (ImGuiFullscreen::HorizontalMenuSvgItem("fullscreenui/applications-system.svg", FSUI_CSTR("Settings"),
				FSUI_CSTR("Changes settings for the application."), SvgScaling::Stretch))
		{
			SwitchToSettings();
		}
		// The item is the left operand, so it is drawn in every frame; with the operands exchanged
		// it would vanish in the frame that closes the menu. The overlay test keeps a cancel press
		// meant for an open overlay from also leaving this window.
		if (ImGuiFullscreen::HorizontalMenuSvgItem("fullscreenui/exit.svg", FSUI_CSTR("Exit"),
				FSUI_CSTR("Return to desktop mode, or exit the application."), SvgScaling::Stretch) ||
			(!Internal::IsOverlayElementOpen() && ImGuiFullscreen::WantsToCloseMenu()))
		{
			SwitchMainWindow(MainWindowType::Exit);
		}
	}
	ImGuiFullscreen::EndHorizontalMenu();
	ImGui::PopStyleColor();

	// The shortcuts work whichever item has focus. They form one chain, so at most one runs per
	// frame, and About wins if several keys go down together.
	if (Pressed(Key::GamepadBack) || Pressed(Key::F1))
		Internal::SetAboutWindowOpen(true);
	else if (Pressed(Key::GamepadFaceUp) || Pressed(Key::Space))
		Internal::SwitchToGameList();
	else if (Pressed(Key::GamepadFaceLeft) || Pressed(Key::F11))
		DoToggleFullscreen();

	// The hints follow the input source in use, while the shortcuts above accept both gamepad and
	// keyboard. A changed key therefore needs its hint changed in both lists.
	if (ImGuiFullscreen::IsGamepadInputSource())
	{
		const ImGuiFullscreen::GamepadGlyphs g = ImGuiFullscreen::GetGamepadGlyphs();
		const std::array items = {FooterItem(g.button_select, FSUI_CSTR("About")),
			FooterItem(g.dpad_left_right, FSUI_CSTR("Navigate")), FooterItem(NorthGlyph(g), FSUI_CSTR("Game List")),
			FooterItem(WestGlyph(g), FSUI_CSTR("Toggle Fullscreen")), FooterItem(ConfirmGlyph(g), FSUI_CSTR("Select")),
			FooterItem(CancelGlyph(g), FSUI_CSTR("Exit"))};
		ImGuiFullscreen::SetFullscreenFooterText(items);
	}
	else
	{
		const std::array items = {FooterItem("\u2460", FSUI_CSTR("About")), FooterItem("\u246A", FSUI_CSTR("Toggle Fullscreen")),
			FooterItem(KEY_LEFT_RIGHT, FSUI_CSTR("Navigate")), FooterItem("\u243A", FSUI_CSTR("Game List")),
			FooterItem(KEY_ENTER, FSUI_CSTR("Select")), FooterItem(KEY_ESCAPE, FSUI_CSTR("Exit"))};
		ImGuiFullscreen::SetFullscreenFooterText(items);
	}
}

void FullscreenUI::DrawStartGameWindow()
{
	ImVec2 menu_pos, menu_size;
	DrawLandingTemplate(&menu_pos, &menu_size);

	ImGui::PushStyleColor(ImGuiCol_Text, ImGuiFullscreen::UIBackgroundTextColor);
	if (ImGuiFullscreen::BeginHorizontalMenu("start_game_window", menu_pos, menu_size, 4))
	{
		ImGuiFullscreen::ResetFocusHere();

		if (ImGuiFullscreen::HorizontalMenuSvgItem("fullscreenui/start-file.svg", FSUI_CSTR("Start File"),
				FSUI_CSTR("Launch a game by selecting a file/disc image.")))
		{
			DoStartFile();
		}
		if (ImGuiFullscreen::HorizontalMenuSvgItem("fullscreenui/drive-cdrom.svg", FSUI_CSTR("Start Disc"),
				FSUI_CSTR("Start a game from a disc in your PC's DVD drive.")))
		{
			// Called directly, not posted, since it may have to show a toast or open a dialog
			// before there is a drive to start. DoStartBIOS has nothing to ask and goes straight
			// to the CPU thread.
			DoStartDisc();
		}
		if (ImGuiFullscreen::HorizontalMenuSvgItem("fullscreenui/start-bios.svg", FSUI_CSTR("Start BIOS"),
				FSUI_CSTR("Start the console without any disc inserted.")))
		{
			Host::RunOnCPUThread(&DoStartBIOS, false);
		}
		if (ImGuiFullscreen::HorizontalMenuSvgItem(
				"fullscreenui/back-icon.svg", FSUI_CSTR("Back"), FSUI_CSTR("Return to the previous menu.")) ||
			(!Internal::IsOverlayElementOpen() && ImGuiFullscreen::WantsToCloseMenu()))
		{
			SwitchMainWindow(MainWindowType::Landing);
		}
	}
	ImGuiFullscreen::EndHorizontalMenu();
	ImGui::PopStyleColor();

	// These inputs have other meanings on the landing window, where the left face button toggles
	// fullscreen and F1 opens the About window.
	if (Pressed(Key::GamepadFaceLeft) || Pressed(Key::F1))
		OpenSaveStateSelector(true);

	if (ImGuiFullscreen::IsGamepadInputSource())
	{
		const ImGuiFullscreen::GamepadGlyphs g = ImGuiFullscreen::GetGamepadGlyphs();
		const std::array items = {FooterItem(g.dpad_left_right, FSUI_CSTR("Navigate")),
			FooterItem(WestGlyph(g), FSUI_CSTR("Load Global State")), FooterItem(ConfirmGlyph(g), FSUI_CSTR("Select")),
			FooterItem(CancelGlyph(g), FSUI_CSTR("Back"))};
		ImGuiFullscreen::SetFullscreenFooterText(items);
	}
	else
	{
		const std::array items = {FooterItem(KEY_LEFT_RIGHT, FSUI_CSTR("Navigate")),
			FooterItem("\u2460", FSUI_CSTR("Load Global State")), FooterItem(KEY_ENTER, FSUI_CSTR("Select")),
			FooterItem(KEY_ESCAPE, FSUI_CSTR("Back"))};
		ImGuiFullscreen::SetFullscreenFooterText(items);
	}
}

void FullscreenUI::DrawExitWindow()
{
	ImVec2 menu_pos, menu_size;
	DrawLandingTemplate(&menu_pos, &menu_size);

	const bool desktop = !Host::InNoGUIMode();
	ImGui::PushStyleColor(ImGuiCol_Text, ImGuiFullscreen::UIBackgroundTextColor);
	// The count follows the same flag as the third item below: three items with a desktop
	// interface, two without one.
	if (ImGuiFullscreen::BeginHorizontalMenu("exit_window", menu_pos, menu_size, desktop ? 3 : 2))
	{
		ImGuiFullscreen::ResetFocusHere();

		if (ImGuiFullscreen::HorizontalMenuSvgItem(
				"fullscreenui/back-icon.svg", FSUI_CSTR("Back"), FSUI_CSTR("Return to the previous menu.")) ||
			ImGuiFullscreen::WantsToCloseMenu())
		{
			SwitchMainWindow(MainWindowType::Landing);
		}
		if (ImGuiFullscreen::HorizontalMenuSvgItem("fullscreenui/exit.svg", FSUI_CSTR("Exit WEXLO"),
				FSUI_CSTR("Completely exits the application, returning you to your desktop.")))
		{
			DoRequestExit();
		}
		// The flag is tested first, so without a desktop interface the item is not even drawn,
		// which keeps the menu at the two items announced above.
		if (desktop &&
			ImGuiFullscreen::HorizontalMenuSvgItem("fullscreenui/desktop-mode.svg", FSUI_CSTR("Desktop Mode"),
				FSUI_CSTR("Exits Big Picture mode, returning to the desktop interface.")))
		{
			DoDesktopMode();
		}
	}
	ImGuiFullscreen::EndHorizontalMenu();
	ImGui::PopStyleColor();

	if (ImGuiFullscreen::IsGamepadInputSource())
	{
		const ImGuiFullscreen::GamepadGlyphs g = ImGuiFullscreen::GetGamepadGlyphs();
		const std::array items = {FooterItem(g.dpad_left_right, FSUI_CSTR("Navigate")),
			FooterItem(ConfirmGlyph(g), FSUI_CSTR("Select")), FooterItem(CancelGlyph(g), FSUI_CSTR("Back"))};
		ImGuiFullscreen::SetFullscreenFooterText(items);
	}
	else
	{
		const std::array items = {FooterItem(KEY_LEFT_RIGHT, FSUI_CSTR("Navigate")), FooterItem(KEY_ENTER, FSUI_CSTR("Select")),
			FooterItem(KEY_ESCAPE, FSUI_CSTR("Back"))};
		ImGuiFullscreen::SetFullscreenFooterText(items);
	}
}

// Returns before the boot is attempted. The path is copied into the parameters, which move into
// the queued task, so the caller's string need not outlive this call. An empty state index or fast
// boot option is passed on unset.
void FullscreenUI::DoStartPath(const std::string& path, std::optional<s32> state_index, std::optional<bool> fast_boot)
{
	VMBootParameters params;
	params.filename = path;
	params.state_index = state_index;
	params.fast_boot = fast_boot;
	// The VM manager refuses a second VM itself.
	Host::RunOnCPUThread([params = std::move(params)]() { DoVMInitialize(params, false); }, false);
}

void FullscreenUI::DoStartFile()
{
	std::vector<std::string> filters = GetDiscImageFilters();
	for (const char* pattern : {"*.elf", "*.irx", "*.gs", "*.gs.xz", "*.gs.zst", "*.dump"})
		filters.emplace_back(pattern);
	ImGuiFullscreen::OpenFileSelector(
		fmt::format("{} {}", "\uF07C", FSUI_CSTR("Select Disc Image")), false,
		[](const std::string& path)
		{
			// An empty path means that nothing was picked. The selector is closed in both cases.
			if (!path.empty())
				DoStartPath(path);
			ImGuiFullscreen::CloseFileSelector();
		},
		std::move(filters));
}

// Chooses by the number of drives: none gives a toast, one starts at once, and several open a
// dialog whose choice goes to the overload taking a drive.
void FullscreenUI::DoStartDisc()
{
	std::vector<std::string> drives = GetOpticalDriveList();
	if (drives.empty())
	{
		ImGuiFullscreen::ShowToast("\uF51F",
			FSUI_CSTR(
				"Could not find any CD/DVD-ROM devices. Please ensure you have a drive connected and sufficient permissions to access it."),
			10.0f);
		return;
	}
	if (drives.size() == 1)
	{
		DoStartDisc(std::move(drives.front()));
		return;
	}

	ImGuiFullscreen::ChoiceDialogOptions options;
	options.reserve(drives.size());
	// The names are moved into the options, leaving the drive list with hollow strings; it must
	// not be read after this loop. The callback gets the chosen name back as its path argument.
	for (std::string& drive : drives)
		options.emplace_back(std::move(drive), false);
	ImGuiFullscreen::OpenChoiceDialog(fmt::format("{} {}", "\uF51F", FSUI_CSTR("Select Disc Drive")), false, std::move(options),
		[](s32, const std::string& path, bool)
		{
			ImGuiFullscreen::CloseChoiceDialog();
			// The dialog's own cancel reports an empty choice: no drive was picked.
			if (!path.empty())
				DoStartDisc(path);
		});
}

void FullscreenUI::DoStartDisc(std::string drive)
{
	Host::RunOnCPUThread(
		[drive = std::move(drive)]()
		{
			// Asked when the task runs, not when it is queued, so a VM started in between is
			// noticed and this start ends silently.
			if (VMManager::HasValidVM())
				return;
			VMBootParameters params;
			// A copy, since the lambda is not mutable and its captured drive is therefore const.
			params.filename = drive;
			params.source_type = CDVD_SourceType::Disc;
			DoVMInitialize(params, true);
		},
		false);
}

// Runs on the CPU thread; the start-game window posts it there. The default parameters name no
// file, which is what makes this a start without a disc.
void FullscreenUI::DoStartBIOS()
{
	if (VMManager::HasValidVM())
		return;
	DoVMInitialize(VMBootParameters(), true);
}

// Hands the boot to the VM manager with two callbacks, one for the hardcore question and one for
// the result. They can run after this function has returned, so they capture the flag by value and
// nothing by reference. The flag is true for drive and BIOS starts and false for paths.
void FullscreenUI::DoVMInitialize(const VMBootParameters& boot_params, bool switch_to_landing_on_failure)
{
	// The question travels to the GS thread for its dialog, and a yes sends the restart back to
	// the CPU thread. The posted lambda is mutable so that the restart function can be moved on
	// into the dialog's callback.
	auto prompt = [switch_to_landing_on_failure](std::string reason, std::function<void()> restart)
	{
		ZADA::RunOnGSThread(
			[reason = std::move(reason), restart = std::move(restart), switch_to_landing_on_failure]() mutable
			{
				ImGuiFullscreen::OpenConfirmMessageDialog(
					Achievements::GetHardcoreModeDisableTitle(), Achievements::GetHardcoreModeDisableText(reason.c_str()),
					[restart = std::move(restart), switch_to_landing_on_failure](bool yes)
					{
						if (yes)
							Host::RunOnCPUThread(restart, false);
						else
							OnStartDeclined(switch_to_landing_on_failure);
					},
					true, fmt::format("{} {}", "\uF00C", Host::TranslateToCString("Achievements", "Yes")),
					fmt::format("{} {}", "\uF00D", Host::TranslateToCString("Achievements", "No")));
			});
	};

	// Any result other than Started is shown as a startup error. The description is taken out of
	// the error before the hop to the GS thread, because the reference may no longer be valid when
	// the dialog opens.
	auto completion = [switch_to_landing_on_failure](VMBootResult result, const Error& error)
	{
		if (result == VMBootResult::Started)
		{
			VMManager::SetState(VMState::Running);
			return;
		}
		// The kit's dialogs belong to the GS thread, so the report goes there with the window change.
		ZADA::RunOnGSThread(
			[message = error.GetDescription(), switch_to_landing_on_failure]()
			{
				ImGuiFullscreen::OpenInfoMessageDialog(fmt::format("{} {}", "\uF071", FSUI_CSTR("Startup Error")), message, {},
					fmt::format("{}{}", "\uF2D3", FSUI_CSTR(" Close")));
				// The dialog is already open at this point, so the message is shown whether or not
				// the window changes.
				if (switch_to_landing_on_failure)
					SwitchToLanding();
			});
	};

	VMManager::InitializeAsync(boot_params, std::move(prompt), std::move(completion));
}

// When no card is busy the callback runs with true before this function returns; otherwise it runs
// later with the user's answer. Callers must cope with both orders, and must be on the GS thread
// because a dialog may open.
void FullscreenUI::ConfirmShutdownIfMemcardBusy(std::function<void(bool)> callback)
{
	// Checked once. A save that finishes while the dialog is open does not answer the question,
	// which still waits for the user.
	if (!MemcardBusy::IsBusy())
	{
		callback(true);
		return;
	}

	ImGuiFullscreen::OpenConfirmMessageDialog(fmt::format("{} {}", "\u2364", FSUI_CSTR("WARNING: Memory Card Busy")),
		FSUI_CSTR(
			"Your memory card is still saving data.\n\nWARNING: Shutting down now can IRREVERSIBLY CORRUPT YOUR MEMORY CARD.\n\nYou "
			"are strongly advised to select 'No' and let the save finish.\n\nDo you want to shutdown anyway and IRREVERSIBLY CORRUPT "
			"YOUR MEMORY CARD?"),
		std::move(callback), false, "\uF00C Yes", "\uF00D No");
}
