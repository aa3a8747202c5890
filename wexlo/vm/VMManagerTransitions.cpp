// The VM manager's general state transition, and the frame advance that the vertical-sync hook ends
// with a pause. It drives the GS thread, the sound output, the input manager and the achievements
// client, so it lives above them, while the record and its queries stay below
// (wexlo/VMManagerState.cpp), where the sound output and the GS read them.
#include "wexlo/VMManager.h"

#include "common/Console.h"
#include "spu2/host/Spu2Host.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/Host.h"
#include "wexlo/Input/InputManager.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "platform/discord_rpc.h"
#include "wexlo/patches/Patch.h"
#include "wexlo/PerformanceMetrics.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/debugger/breakpoints/Breakpoints.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/IOP/R3000A.h"
#include "wexlo/emu/Processors.h"
#include "wexlo/emu/Recording/InputRecording.h"
#include "wexlo/mtgs/ZADA.h"

namespace
{
	bool IsPaused()
	{
		return VMManager::GetState() == VMState::Paused;
	}

	// A mode switch or a stop waits for the next input poll only while frames run. A machine shutting
	// down polls no more, so it takes them at once, as a paused one does: else a recording open at
	// shutdown stayed open into the next machine, whose first state load cut it.
	bool NoFrameRuns()
	{
		const VMState state = VMManager::GetState();
		return state == VMState::Paused || state == VMState::Stopping;
	}

	constexpr InputRec::VMServices kRecordingServices = {
		NoFrameRuns, VMManager::SetPaused, ZADA::PresentCurrentFrame, ZADA::RunOnGSThread};

	// A program that links the transitions has the input recording pause this VM and ask it whether
	// it is paused.
	[[maybe_unused]] const bool s_recording_services_installed = (InputRec::SetVMServices(&kRecordingServices), true);

	// No provider runs while no machine does: there is nothing to reset then.
	void ResetEE()
	{
		if (Cpu)
			Cpu->Reset();
	}
	void ResetIOP()
	{
		if (psxCpu)
			psxCpu->Reset();
	}

	constexpr CBreakPoints::RunControl kBreakPointControl = {IsPaused, VMManager::SetPaused, ResetEE, ResetIOP};

	// A breakpoint change pauses this VM around the reset of its processors' engines.
	[[maybe_unused]] const bool s_breakpoint_control_installed = (CBreakPoints::SetRunControl(&kBreakPointControl), true);
} // namespace

void VMManager::SetPaused(bool paused)
{
	if (!HasValidVM())
		return;
	Console.WriteLn(paused ? "(VMManager) Pausing..." : "(VMManager) Resuming...");
	SetState(paused ? VMState::Paused : VMState::Running);
}

void VMManager::SetState(VMState state)
{
	const VMState old_state = GetState();
	Internal::StoreState(state);

	if (state == VMState::Stopping)
	{
		// Only a running CPU loop has anything to leave. Without a provider no loop runs either.
		if (old_state == VMState::Running && Cpu)
			Cpu->ExitExecution();
		return;
	}

	// Only a change into or out of Paused pauses or resumes. The end of a boot (Initializing to
	// Paused) has nothing running to pause, and a repeated state would count its session time twice.
	const bool paused = state == VMState::Paused;
	if (paused ? (old_state == VMState::Paused || old_state == VMState::Initializing) : old_state != VMState::Paused)
		return;

	if (paused)
	{
		ZADA::WaitGS(false, false, false);
		InputManager::PauseVibration();
	}
	else
	{
		PerformanceMetrics::Reset();
		Internal::ResetFrameDeadline();
	}

	SPU2::SetOutputPaused(paused);
	Achievements::OnVMPaused(paused);

	Internal::UpdateInhibitScreensaver(EmuConfig.InhibitScreensaver && !paused);

	if (paused)
	{
		Host::OnVMPaused();
		Internal::EndRunningStretch();
	}
	else
	{
		if (const Internal::VMResumedHook hook = Internal::GetVMResumedHook())
			hook();
		Host::OnVMResumed();
		Internal::BeginRunningStretch();
	}
}

void VMManager::FrameAdvance(u32 frames)
{
	if (!HasValidVM())
		return;
	if (Achievements::IsHardcoreModeActive())
	{
		Host::AddIconOSDMessage("FrameAdvanceHardcoreBlocked", "\uF071",
			Host::TranslateToString("VMManager", "Cannot frame advance while RetroAchievements Hardcore Mode is active."), 10.0f);
		return;
	}
	Internal::SetFrameAdvanceRemaining(frames);
	SetState(VMState::Running);
}

void VMManager::Internal::VSyncOnCPUThread()
{
	Pad::UpdateMacroButtons();
	Patch::ApplyVsyncPatches();

	if (const u32 remaining = GetFrameAdvanceRemaining(); remaining != 0)
	{
		SetFrameAdvanceRemaining(remaining - 1);
		if (remaining == 1)
			SetState(VMState::Paused);
	}

	Achievements::FrameUpdate();

	if (IsRichPresenceActive())
		Discord_RunCallbacks();
}
