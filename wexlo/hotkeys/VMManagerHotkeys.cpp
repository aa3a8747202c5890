// The common hotkeys: navigation into the full-screen menus, the speed limiter and pause, the VM's
// shutdown and reset, patches, memory cards, input recording, save-state slots and the sound volume.
// Handlers run on the thread the host's input manager delivers on; what must touch the machine
// (patches, memory cards, slot loads) is posted to the CPU thread without waiting.
#include "wexlo/hotkeys/Hotkeys.h"

#include "common/Error.h"
#include "common/Timer.h"
#include "spu2/host/Spu2Host.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/ImGui/UIEntries.h"
#include "wexlo/ImGui/SaveStateSelectorUI.h"
#include "wexlo/emu/Recording/InputRecording.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/Config.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <string>

namespace
{
	constexpr const char* ICON_CLOCK = "\xef\x80\x97";       // U+F017
	constexpr const char* ICON_VOLUME_MUTE = "\xef\x9a\xa9"; // U+F6A9
	constexpr const char* ICON_VOLUME_OFF = "\xef\x80\xa6";  // U+F026
	constexpr const char* ICON_VOLUME_DOWN = "\xef\x80\xa7"; // U+F027
	constexpr const char* ICON_VOLUME_UP = "\xef\x80\xa8";   // U+F028
	constexpr const char* ICON_WARNING = "\xef\x81\xb1";     // U+F071

	// In hardcore mode a pause may not follow the last one sooner than this.
	constexpr double PAUSE_COOLDOWN_SECONDS = 3.0;

	// Returns a view, unlike the helper of the same name in the graphics hotkeys. Where an owned
	// string is needed, the caller makes one, as ReloadPatches does.
	std::string_view Tr(std::string_view msg)
	{
		return Host::TranslateToStringView("Hotkeys", msg);
	}

	// The volume messages have a translation context of their own, so they must not go through Tr.
	std::string_view TrVolume(std::string_view msg)
	{
		return Host::TranslateToStringView("Hotkeys_Volume", msg);
	}

	// The limiter mode the hold-turbo hotkey returns to when it is let go; -1 while it is not held.
	// The input thread holds it, the CPU thread forgets it when a VM starts.
	std::atomic<s32> s_limiter_mode_prior_to_hold_interaction{-1};

	// Asked before anything that pauses. It has side effects: a refusal shows a message, and a
	// permission in hardcore mode starts the cooldown. Call it last, once the hotkey is otherwise
	// sure to act.
	bool CanPause()
	{
		// Unset until the first pause that hardcore mode let through: that one is always allowed.
		static std::optional<u64> s_last_pause_time;

		// Outside hardcore mode, or when already paused, the answer is yes and no time is
		// recorded. Resuming is thus never held back and does not restart the cooldown.
		if (!Achievements::IsHardcoreModeActive() || VMManager::GetState() == VMState::Paused)
			return true;

		const u64 now = VMManager::Internal::GetTimerValue();
		if (s_last_pause_time.has_value())
		{
			const double elapsed = Common::Timer::ConvertValueToSeconds(now - *s_last_pause_time);
			if (elapsed < PAUSE_COOLDOWN_SECONDS)
			{
				// Rounded up, so the message never says 0: 1.2 seconds after the last pause, 1.8
				// are left and 2 is shown. At exactly 3.0 seconds the pause is allowed.
				const int remaining = static_cast<int>(std::ceil(PAUSE_COOLDOWN_SECONDS - elapsed));
				Host::AddIconOSDMessage("PauseCooldown", ICON_CLOCK,
					Host::TranslatePluralToString(
						"Hotkeys", "You cannot pause until another %n second(s) have passed.", "", remaining),
					2.5f);
				return false;
			}
		}

		// A countdown message still on screen would contradict the pause now granted.
		Host::RemoveKeyedOSDMessage("PauseCooldown");
		// Recorded only when the pause is let through; refused tries do not extend the wait.
		s_last_pause_time = now;
		return true;
	}

	// A release (state 0) while a VM is valid: what most rows act on.
	bool ReleasedWithVM(s32 pressed)
	{
		return pressed == 0 && VMManager::HasValidVM();
	}

	// Pressing the key of the active mode returns to Nominal; any other mode is replaced directly.
	// Slow motion pressed during Turbo goes straight to Slomo, not through Nominal.
	void SwitchLimiterMode(LimiterModeType mode)
	{
		VMManager::SetLimiterMode(VMManager::GetLimiterMode() != mode ? mode : LimiterModeType::Nominal);
	}

	// Changes the nominal speed in EmuConfig through a reference. It is bounded below only: at 0.1
	// a further decrease stays at 0.1, and there is no upper bound here.
	void HotkeyAdjustTargetSpeed(double delta)
	{
		// Hardcore mode does not allow less than full speed. A scalar of 1.0 minus 0.1 is put back
		// to 1.0.
		const double min_speed = Achievements::IsHardcoreModeActive() ? 1.0 : 0.1;
		float& scalar = EmuConfig.EmulationSpeed.NominalScalar;
		scalar = static_cast<float>(std::max(min_speed, static_cast<double>(scalar) + delta));
		// The scalar belongs to the Nominal mode, so another mode is left for it to show. When
		// Nominal is already active there is no mode change, and the target speed has to be
		// updated explicitly.
		if (VMManager::GetLimiterMode() != LimiterModeType::Nominal)
			VMManager::SetLimiterMode(LimiterModeType::Nominal);
		else
			VMManager::UpdateTargetSpeed();

		Host::AddIconOSDMessage("SpeedChanged", ICON_CLOCK,
			fmt::format(fmt::runtime(Tr("Target speed set to {:.0f}%.")), std::round(static_cast<double>(scalar) * 100.0)), 2.5f);
	}

	void ShowMutedInSettings()
	{
		Host::AddIconOSDMessage("VolumeChanged", ICON_VOLUME_MUTE, TrVolume("Volume: Muted in Settings"), 2.0f);
	}

	// Changes the volume in percent within 0 to 200, and always reports the result, even when it
	// was already at the bound.
	void HotkeyAdjustVolume(s32 delta)
	{
		if (!VMManager::HasValidVM())
			return;
		// A volume key also lifts a mute. If that fails, the sound is muted in the settings and
		// the volume stays as it was.
		if (!SPU2::SetOutputMuted(false))
		{
			ShowMutedInSettings();
			return;
		}

		// Signed, so that 0 minus 5 gives -5 and is clamped to 0; in unsigned arithmetic it would
		// wrap to a huge value.
		const s32 current = static_cast<s32>(SPU2::GetOutputVolume());
		const s32 unclamped = current + delta;
		const s32 volume = std::clamp(unclamped, 0, 200);
		if (volume != current)
			SPU2::SetOutputVolume(static_cast<u32>(volume));

		if (volume > 0 && volume < 200)
		{
			// The icon follows the level, not the direction: going down from 120 to 115 still
			// shows the louder one.
			Host::AddIconOSDMessage("VolumeChanged", unclamped < 100 ? ICON_VOLUME_DOWN : ICON_VOLUME_UP,
				fmt::format(fmt::runtime(TrVolume("Volume: {} to {}%")),
					delta < 0 ? TrVolume("Decreased") : TrVolume("Increased"), volume),
				2.0f);
		}
		else
		{
			// Reached at a bound: 198 plus 5 is clamped to 200 and reported as the maximum.
			Host::AddIconOSDMessage("VolumeChanged", delta < 0 ? ICON_VOLUME_OFF : ICON_VOLUME_UP,
				fmt::format(fmt::runtime(TrVolume("Volume: {} {}% Reached")),
					delta < 0 ? TrVolume("Minimum") : TrVolume("Maximum"), volume),
				2.0f);
		}
	}

	// Failures come back through the callback. It holds the slot by value, so it does not depend
	// on this call still being active.
	void HotkeySaveStateSlot(s32 slot)
	{
		VMManager::SaveStateToSlot(
			slot, true, [slot](const std::string& error) { FullscreenUI::ReportStateSaveError(error, slot); });
	}

	void HotkeyLoadStateSlot(s32 slot)
	{
		// The look-up and the load run together on the CPU thread, so the serial and CRC are those
		// of the disc present when the work runs, not when the key was let go.
		Host::RunOnCPUThread(
			[slot]()
			{
				// An empty slot gets a plain message of its own; a state that exists but fails to
				// load goes to ReportStateLoadError with its reason.
				if (!VMManager::HasSaveStateInSlot(VMManager::GetDiscSerial().c_str(), VMManager::GetDiscCRC(), slot))
				{
					Host::AddIconOSDMessage("LoadStateFromSlot", ICON_WARNING,
						fmt::format(fmt::runtime(Tr("No save state found in slot {}.")), slot), 5.0f);
					return;
				}

				Error error;
				if (!VMManager::LoadStateFromSlot(slot, false, &error))
					FullscreenUI::ReportStateLoadError(error.GetDescription(), slot, false);
			});
	}

	void ToggleFullscreen(s32 pressed)
	{
		// Needs no VM, so full screen can be switched before a game runs.
		if (!pressed)
			Host::SetFullscreen(!Host::IsFullscreen());
	}

	void OpenPauseMenu(s32 pressed)
	{
		// The order matters: CanPause may start the cooldown. Asked first, it would do so on the
		// key's press, and the release that follows would then be refused.
		if (ReleasedWithVM(pressed) && CanPause())
			FullscreenUI::OpenPauseMenu();
	}

	void OpenAchievementsList(s32 pressed)
	{
		// Shares the cooldown with the pause hotkeys: in hardcore mode, opening the list while
		// running counts as a pause.
		if (!pressed && CanPause())
			FullscreenUI::OpenAchievementsWindow();
	}

	void OpenLeaderboardsList(s32 pressed)
	{
		if (!pressed && CanPause())
			FullscreenUI::OpenLeaderboardsWindow();
	}

	void TogglePause(s32 pressed)
	{
		// For a paused VM, CanPause answers yes at once, so this key can always resume.
		if (ReleasedWithVM(pressed) && CanPause())
			VMManager::SetPaused(VMManager::GetState() != VMState::Paused);
	}

	void FrameAdvance(s32 pressed)
	{
		if (ReleasedWithVM(pressed))
			VMManager::FrameAdvance(1);
	}

	void ToggleFrameLimit(s32 pressed)
	{
		if (ReleasedWithVM(pressed))
			SwitchLimiterMode(LimiterModeType::Unlimited);
	}

	void ToggleTurbo(s32 pressed)
	{
		if (ReleasedWithVM(pressed))
			SwitchLimiterMode(LimiterModeType::Turbo);
	}

	// Switches the mode while the key is down and puts the earlier one back on release. From
	// Slomo, a press gives Turbo and the release Slomo again; if Turbo was already on, holding
	// gives Nominal instead.
	void HoldTurbo(s32 pressed)
	{
		// A negative state is neither press nor release here and changes nothing.
		if (!VMManager::HasValidVM() || pressed < 0)
			return;

		const s32 prior = s_limiter_mode_prior_to_hold_interaction.load();
		if (pressed > 0 && prior < 0)
		{
			const LimiterModeType mode = VMManager::GetLimiterMode();
			// Keeps the mode as a number; -1 can mark "not held" only as long as no limiter mode
			// has a negative value.
			s_limiter_mode_prior_to_hold_interaction.store(static_cast<s32>(mode));
			VMManager::SetLimiterMode(mode != LimiterModeType::Turbo ? LimiterModeType::Turbo : LimiterModeType::Nominal);
		}
		else if (prior >= 0)
		{
			// Cleared so that a later release finds nothing to restore. A release without a stored
			// mode, as after a boot during the hold, does nothing.
			s_limiter_mode_prior_to_hold_interaction.store(-1);
			VMManager::SetLimiterMode(static_cast<LimiterModeType>(prior));
		}
	}

	void ToggleSlowMotion(s32 pressed)
	{
		if (ReleasedWithVM(pressed))
			SwitchLimiterMode(LimiterModeType::Slomo);
	}

	void IncreaseSpeed(s32 pressed)
	{
		// A step of 0.1 is ten percentage points: 100% becomes 110%.
		if (ReleasedWithVM(pressed))
			HotkeyAdjustTargetSpeed(0.1);
	}

	void DecreaseSpeed(s32 pressed)
	{
		if (ReleasedWithVM(pressed))
			HotkeyAdjustTargetSpeed(-0.1);
	}

	void ShutdownVM(s32 pressed)
	{
		if (ReleasedWithVM(pressed))
			Host::RequestVMShutdown(true, true, EmuConfig.SaveStateOnShutdown);
	}

	void ResetVM(s32 pressed)
	{
		if (ReleasedWithVM(pressed))
			VMManager::RequestReset();
	}

	void ReloadPatches(s32 pressed)
	{
		if (!ReleasedWithVM(pressed))
			return;
		// The message is queued in the same piece of work, just before the reload, so it announces
		// a reload that is really about to run.
		Host::RunOnCPUThread(
			[]()
			{
				Host::AddKeyedOSDMessage("ReloadPatchHotkey", std::string(Tr("Reloading Patches...")), 2.0f);
				VMManager::ReloadPatches(true, false, true, true);
			});
	}

	void SwapMemCards(s32 pressed)
	{
		if (ReleasedWithVM(pressed))
			Host::RunOnCPUThread(&FileMcd_Swap);
	}

	void InputRecToggleMode(s32 pressed)
	{
		if (ReleasedWithVM(pressed))
			g_InputRecording.getControls().toggleRecordMode();
	}

	void PreviousSaveStateSlot(s32 pressed)
	{
		// The setting decides the argument here; the two combined save hotkeys below pass false
		// whatever the setting.
		if (ReleasedWithVM(pressed))
			SaveStateSelectorUI::SelectPreviousSlot(EmuConfig.UseSavestateSelector);
	}

	void NextSaveStateSlot(s32 pressed)
	{
		if (ReleasedWithVM(pressed))
			SaveStateSelectorUI::SelectNextSlot(EmuConfig.UseSavestateSelector);
	}

	void SaveStateToSlot(s32 pressed)
	{
		if (ReleasedWithVM(pressed))
			SaveStateSelectorUI::SaveCurrentSlot();
	}

	void LoadStateFromSlot(s32 pressed)
	{
		if (ReleasedWithVM(pressed))
			SaveStateSelectorUI::LoadCurrentSlot();
	}

	void LoadBackupStateFromSlot(s32 pressed)
	{
		if (ReleasedWithVM(pressed))
			SaveStateSelectorUI::LoadCurrentBackupSlot();
	}

	// Saves first, then moves on: with slot 3 selected, the state goes to 3 and 4 is selected
	// afterwards.
	void SaveStateAndSelectNextSlot(s32 pressed)
	{
		if (!ReleasedWithVM(pressed))
			return;
		SaveStateSelectorUI::SaveCurrentSlot();
		SaveStateSelectorUI::SelectNextSlot(false);
	}

	// The reverse order of SaveStateAndSelectNextSlot: with slot 3 selected, 4 is selected first
	// and receives the state.
	void SelectNextSlotAndSaveState(s32 pressed)
	{
		if (!ReleasedWithVM(pressed))
			return;
		SaveStateSelectorUI::SelectNextSlot(false);
		SaveStateSelectorUI::SaveCurrentSlot();
	}

	// A table row holds a plain function taking only the key state, so the slot number is a
	// template argument and each slot gets its own function.
	template <s32 Slot>
	void SaveToSlot(s32 pressed)
	{
		if (!pressed)
			HotkeySaveStateSlot(Slot);
	}

	template <s32 Slot>
	void LoadFromSlot(s32 pressed)
	{
		if (!pressed)
			HotkeyLoadStateSlot(Slot);
	}

	void Mute(s32 pressed)
	{
		if (!ReleasedWithVM(pressed))
			return;

		// The wanted state is the opposite of the current one. A refusal means the settings hold
		// the mute, and nothing is reported as toggled.
		const bool muted = !SPU2::IsOutputMuted();
		if (!SPU2::SetOutputMuted(muted))
		{
			ShowMutedInSettings();
			return;
		}
		if (muted)
		{
			Host::AddIconOSDMessage("VolumeChanged", ICON_VOLUME_MUTE, TrVolume("Volume: Muted"), 2.0f);
			return;
		}

		const u32 volume = SPU2::GetOutputVolume();
		// 0 shows the silent icon, 1 to 99 the quiet one, 100 and above the loud one.
		const char* icon = volume == 0 ? ICON_VOLUME_OFF : (volume < 100 ? ICON_VOLUME_DOWN : ICON_VOLUME_UP);
		Host::AddIconOSDMessage(
			"VolumeChanged", icon, fmt::format(fmt::runtime(TrVolume("Volume: Unmuted to {}%")), volume), 2.0f);
	}

	void IncreaseVolume(s32 pressed)
	{
		if (!pressed)
			HotkeyAdjustVolume(5);
	}

	void DecreaseVolume(s32 pressed)
	{
		if (!pressed)
			HotkeyAdjustVolume(-5);
	}

	void ToggleMouseLock(s32 pressed)
	{
		// An absent setting counts as off, so the key then asks for the lock.
		if (!pressed)
			Host::SetMouseLock(!Host::GetBoolSettingValue("EmuCore", "EnableMouseLock", false));
	}
} // namespace

namespace
{
	// The boot clears the held state through the VM manager's hook.
	void ResetHotkeyState()
	{
		// Without this, letting the key go after a boot would bring back a limiter mode from the
		// previous VM.
		s_limiter_mode_prior_to_hold_interaction.store(-1);
	}
	// The comma expression calls the setter and yields true; the variable exists only to run that
	// call at this unit's start-up. The order among units is unspecified, so the setter must not
	// depend on another unit's dynamic initialisation.
	[[maybe_unused]] const bool s_reset_hook_installed = (VMManager::Internal::SetHotkeyStateResetHook(&ResetHotkeyState), true);
} // namespace

// Makes two rows from one number: 3 gives "SaveStateToSlot3" with SaveToSlot<3> and
// "LoadStateFromSlot3" with LoadFromSlot<3>. Pass a bare literal, since #n copies the argument's
// text into the names. The comma after the second row comes from the place of use.
#define SLOT_HOTKEYS(n)                                                                                                          \
	{"SaveStateToSlot" #n, "Save States", "Save State To Slot " #n, SaveToSlot<n>},                                              \
	{                                                                                                                            \
		"LoadStateFromSlot" #n, "Save States", "Load State From Slot " #n, LoadFromSlot<n>                                       \
	}

// The unnumbered "SaveStateToSlot" and "LoadStateFromSlot" act on the selected slot, the numbered
// rows on fixed ones. Names must stay distinct, and new rows belong above the row of nulls.
const HotkeyInfo g_common_hotkeys[] = {
	{"ToggleFullscreen", "Navigation", "Toggle Fullscreen", ToggleFullscreen},
	{"OpenPauseMenu", "Navigation", "Open Pause Menu", OpenPauseMenu},
	{"OpenAchievementsList", "Navigation", "Open Achievements List", OpenAchievementsList},
	{"OpenLeaderboardsList", "Navigation", "Open Leaderboards List", OpenLeaderboardsList},
	{"TogglePause", "Speed", "Toggle Pause", TogglePause},
	{"FrameAdvance", "Speed", "Frame Advance", FrameAdvance},
	{"ToggleFrameLimit", "Speed", "Toggle Frame Limit", ToggleFrameLimit},
	{"ToggleTurbo", "Speed", "Toggle Turbo / Fast Forward", ToggleTurbo},
	{"HoldTurbo", "Speed", "Turbo / Fast Forward (Hold)", HoldTurbo},
	{"ToggleSlowMotion", "Speed", "Toggle Slow Motion", ToggleSlowMotion},
	{"IncreaseSpeed", "Speed", "Increase Target Speed", IncreaseSpeed},
	{"DecreaseSpeed", "Speed", "Decrease Target Speed", DecreaseSpeed},
	{"ShutdownVM", "System", "Shut Down Virtual Machine", ShutdownVM},
	{"ResetVM", "System", "Reset Virtual Machine", ResetVM},
	{"ReloadPatches", "System", "Reload Patches", ReloadPatches},
	{"SwapMemCards", "System", "Swap Memory Cards", SwapMemCards},
	{"InputRecToggleMode", "System", "Toggle Input Recording Mode", InputRecToggleMode},
	{"PreviousSaveStateSlot", "Save States", "Select Previous Save Slot", PreviousSaveStateSlot},
	{"NextSaveStateSlot", "Save States", "Select Next Save Slot", NextSaveStateSlot},
	{"SaveStateToSlot", "Save States", "Save State To Selected Slot", SaveStateToSlot},
	{"LoadStateFromSlot", "Save States", "Load State From Selected Slot", LoadStateFromSlot},
	{"LoadBackupStateFromSlot", "Save States", "Load Backup State From Selected Slot", LoadBackupStateFromSlot},
	{"SaveStateAndSelectNextSlot", "Save States", "Save State and Select Next Slot", SaveStateAndSelectNextSlot},
	{"SelectNextSlotAndSaveState", "Save States", "Select Next Slot and Save State", SelectNextSlotAndSaveState},
	SLOT_HOTKEYS(1),
	SLOT_HOTKEYS(2),
	SLOT_HOTKEYS(3),
	SLOT_HOTKEYS(4),
	SLOT_HOTKEYS(5),
	SLOT_HOTKEYS(6),
	SLOT_HOTKEYS(7),
	SLOT_HOTKEYS(8),
	SLOT_HOTKEYS(9),
	SLOT_HOTKEYS(10),
	{"Mute", "Audio", "Toggle Mute", Mute},
	{"IncreaseVolume", "Audio", "Increase Volume", IncreaseVolume},
	{"DecreaseVolume", "Audio", "Decrease Volume", DecreaseVolume},
	{"ToggleMouseLock", "System", "Toggle Mouse Lock", ToggleMouseLock},
	{nullptr, nullptr, nullptr, nullptr},
};

#undef SLOT_HOTKEYS

// Holds only the end mark, so it can be walked like the other tables and yields no hotkeys.
const HotkeyInfo g_host_hotkeys[] = {
	{nullptr, nullptr, nullptr, nullptr},
};
