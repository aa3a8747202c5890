/*
 * Doubles for the speed limiter and the per-frame work: notifications are logged, while the
 * refresh rate is read from a variable the test sets.
 */
#include "tests/wexlo/vm/VMSettingsDoubles.h"

#include "tests/wexlo/vm/VMDoubles.h"

#include "spu2/host/Spu2Host.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/Host.h"
#include "wexlo/vm/GSDumpReplayer.h"
#include "wexlo/Input/InputManager.h"
#include "wexlo/patches/Patch.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/mtgs/ZADA.h"

using vm_test::g_log;

void FileMcd_Internal::SetApplySettings(void (*apply)())
{
	// Kept, not called: a test plays the card swap's part by calling g_card_swap_apply itself.
	vm_test::g_card_swap_apply = apply;
}

std::optional<float> GSGetHostRefreshRate()
{
	// An unset value means no device, which differs from a rate of zero.
	return vm_test::g_host_refresh_rate;
}
void ZADA::UpdateVSyncMode()
{
	g_log.Add("ZADA::UpdateVSyncMode");
}
void SPU2::OnTargetSpeedChanged()
{
	g_log.Add("SPU2::OnTargetSpeedChanged");
}
void Pad::UpdateMacroButtons()
{
	g_log.Add("Pad::UpdateMacroButtons");
}
void Patch::ApplyVsyncPatches()
{
	g_log.Add("Patch::ApplyVsyncPatches");
}
void Achievements::FrameUpdate()
{
	g_log.Add("Achievements::FrameUpdate");
}
void Host::PumpMessagesOnCPUThread()
{
	g_log.Add("Host::PumpMessagesOnCPUThread");
}
void InputManager::PollSources()
{
	g_log.Add("InputManager::PollSources");
}
void Host::LoadSettings(SettingsInterface&, std::unique_lock<std::mutex>&)
{
	// Neither the settings nor the lock is touched, so the caller still holds whatever it held.
	g_log.Add("Host::LoadSettings");
}
