/*
 * Doubles for the hotkeys' targets outside the VM manager. Most only log, but full-screen, volume
 * and mute also keep state, so that a toggle or a volume step reads back what the previous call
 * left. Install does not reset g_sound or g_host_fullscreen, so their values carry over to the
 * next test in the process until something assigns them.
 */
#include "tests/wexlo/vm/VMHotkeyDoubles.h"

#include "tests/wexlo/vm/VMDoubles.h"

#include "spu2/host/Spu2Host.h"
#include "wexlo/Host.h"
#include "wexlo/ImGui/SaveStateSelectorUI.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/VMManager.h"

#include <fmt/format.h>

using vm_test::g_log;

namespace
{
	const char* Flag(bool value)
	{
		return value ? "true" : "false";
	}
} // namespace

void Host::SetFullscreen(bool enabled)
{
	g_log.Add(fmt::format("Host::SetFullscreen({})", Flag(enabled)));
	vm_test::g_host_fullscreen = enabled;
}
bool Host::IsFullscreen()
{
	return vm_test::g_host_fullscreen;
}
void Host::SetMouseLock(bool state)
{
	g_log.Add(fmt::format("Host::SetMouseLock({})", Flag(state)));
}
void Host::RequestVMShutdown(bool allow_confirm, bool allow_save_state, bool default_save_state)
{
	g_log.Add(
		fmt::format("Host::RequestVMShutdown({},{},{})", Flag(allow_confirm), Flag(allow_save_state), Flag(default_save_state)));
}

void SaveStateSelectorUI::SelectNextSlot(bool open_selector)
{
	g_log.Add(fmt::format("SaveStateSelectorUI::SelectNextSlot({})", Flag(open_selector)));
}
void SaveStateSelectorUI::SelectPreviousSlot(bool open_selector)
{
	g_log.Add(fmt::format("SaveStateSelectorUI::SelectPreviousSlot({})", Flag(open_selector)));
}
void SaveStateSelectorUI::SaveCurrentSlot()
{
	g_log.Add("SaveStateSelectorUI::SaveCurrentSlot");
}
void SaveStateSelectorUI::LoadCurrentSlot()
{
	g_log.Add("SaveStateSelectorUI::LoadCurrentSlot");
}
void SaveStateSelectorUI::LoadCurrentBackupSlot()
{
	g_log.Add("SaveStateSelectorUI::LoadCurrentBackupSlot");
}

u32 SPU2::GetOutputVolume()
{
	// Muting hides the stored volume without losing it: at 100, a muted output reads 0 and reads
	// 100 again once unmuted.
	const vm_test::SoundScript& s = vm_test::g_sound;
	return s.stream && !s.muted ? s.volume : 0;
}
void SPU2::SetOutputVolume(u32 volume)
{
	g_log.Add(fmt::format("SPU2::SetOutputVolume({})", volume));
	vm_test::g_sound.volume = volume;
}
bool SPU2::SetOutputMuted(bool muted)
{
	vm_test::SoundScript& s = vm_test::g_sound;
	if (!s.stream || (!muted && s.settings_muted))
		return false;
	// A request for the state already in force succeeds but logs nothing. With `settings_muted`
	// set, an unmute returns false and leaves `muted` alone, while a mute still goes through.
	if (muted != s.muted)
		g_log.Add(fmt::format("SPU2::SetOutputMuted({})", Flag(muted)));
	s.muted = muted;
	return true;
}
bool SPU2::IsOutputMuted()
{
	return vm_test::g_sound.muted;
}

void FileMcd_Swap()
{
	g_log.Add("FileMcd_Swap");
}

void VMManager::SetLimiterMode(LimiterModeType mode)
{
	// The mode is logged as its integer, so expected entries depend on the enumerators' values.
	g_log.Add(fmt::format("VMManager::SetLimiterMode({})", static_cast<int>(mode)));
	Internal::StoreLimiterModeOnly(mode);
}

void VMManager::ReloadPatches(bool reload_files, bool reload_enabled_list, bool verbose, bool verbose_if_changed)
{
	g_log.Add(fmt::format("VMManager::ReloadPatches({},{},{},{})", Flag(reload_files), Flag(reload_enabled_list), Flag(verbose),
		Flag(verbose_if_changed)));
}
