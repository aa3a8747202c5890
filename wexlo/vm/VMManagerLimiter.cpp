// The speed limiter, the thread pinning and the input hook of the CPU thread. The limiter's results live in the record below (wexlo/VMManagerState.cpp, with the throttle that reads
// them); computing them asks the GS device for the host's refresh rate and tells the GS thread and
// the sound output, which live above the record.
#include "wexlo/VMManager.h"

#include "common/Console.h"
#include "common/HostSys.h"
#include "spu2/host/Spu2Host.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/vm/GSDumpReplayer.h"
#include "wexlo/Input/InputManager.h"
#include "wexlo/emu/Recording/InputRecording.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/mtgs/ZADA.h"

#include <algorithm>
#include <atomic>

namespace
{
	std::atomic<bool> s_affinities_applied{false};

	// The EE counters' frame tasks: the VM's vertical-sync work, the throttle, the input poll and
	// the news of a new video rate.
	constexpr EEFrameHooks kEEFrameHooks = {VMManager::Internal::VSyncOnCPUThread, VMManager::Internal::IsExecutionInterrupted,
		VMManager::Internal::Throttle, VMManager::Internal::PollInputOnCPUThread, VMManager::Internal::FrameRateChanged};

	// A program that links the limiter has the counters pace it from its start.
	[[maybe_unused]] const bool s_frame_hooks_installed = []
	{
		SetEEFrameHooks(&kEEFrameHooks);
		return true;
	}();
} // namespace

void VMManager::UpdateTargetSpeed()
{
	const float guest = static_cast<float>(GetVerticalFrequency());
	float target = GetTargetSpeedForLimiterMode(GetLimiterMode());

	Internal::FramePacing pacing = Internal::GetFramePacing();
	const float previous_target = pacing.target_speed;
	pacing.host_sync_possible = false;
	pacing.host_sync_active = false;
	pacing.vsync_pacing = false;

	if (EmuConfig.EmulationSpeed.SyncToHostRefreshRate)
	{
		if (const std::optional<float> host = GSGetHostRefreshRate(); !host.has_value())
		{
			Log::Write(LOGLEVEL_ERROR, Color_StrongRed, "Failed to query host refresh rate.");
		}
		else
		{
			const float ratio = host.value() / guest;
			pacing.host_sync_possible = ratio >= 0.95f && ratio <= 1.05f;
			if (pacing.host_sync_possible && target == 1.0f)
			{
				pacing.host_sync_active = true;
				target = ratio;
				if (EmuConfig.GS.VsyncEnable && !EmuConfig.GS.SkipDuplicateFrames)
					pacing.vsync_pacing = EmuConfig.EmulationSpeed.UseVSyncForTiming;
			}
			Console.WriteLn("Refresh rate: Host=%fhz Guest=%fhz Ratio=%f - %s %s", host.value(), guest, ratio,
				pacing.host_sync_possible ? "can sync" : "can't sync",
				pacing.vsync_pacing ? "and using vsync for pacing" : "and using sleep for pacing");
		}
	}

	const float target_rate = target * guest;
	pacing.ticks_per_frame =
		static_cast<s64>(static_cast<double>(GetTickFrequency()) / std::max(1.0, static_cast<double>(target_rate)));
	pacing.target_speed = target;
	Log::WriteFmtArgs(LOGLEVEL_DEV, Color_Default, "Frame rate: {}, target speed: {}, target frame rate: {}, ticks per frame: {}",
		fmt::make_format_args(guest, target, target_rate, pacing.ticks_per_frame));
	Internal::StoreFramePacing(pacing);

	if (target != previous_target)
	{
		// The presentation mode is the GS thread's; without it there is nothing to tell.
		if (ZADA::IsOpen())
			ZADA::UpdateVSyncMode();
		SPU2::OnTargetSpeedChanged();
		Internal::ResetFrameDeadline();
	}
}

void VMManager::SetLimiterMode(LimiterModeType mode)
{
	if (GetLimiterMode() == mode)
		return;
	Internal::StoreLimiterModeOnly(mode);
	UpdateTargetSpeed();
}

void VMManager::Internal::FrameRateChanged()
{
	UpdateTargetSpeed();
}

void VMManager::Internal::PollInputOnCPUThread()
{
	Host::PumpMessagesOnCPUThread();
	InputManager::PollSources();

	if (EmuConfig.EnableRecordingTools)
	{
		if (g_InputRecording.isActive())
		{
			g_InputRecording.processRecordQueue();
			g_InputRecording.getControls().processControlQueue();
			g_InputRecording.incFrameCounter();
			g_InputRecording.handleExceededFrameCounter();
		}
		g_InputRecording.handleControllerDataUpdate();
	}
}

bool VMManager::Internal::AreEmuThreadAffinitiesApplied()
{
	return s_affinities_applied.load(std::memory_order_relaxed);
}

void VMManager::SetEmuThreadAffinities()
{
	const bool want = GetState() != VMState::Shutdown && EmuConfig.EnableThreadPinning;
	if (s_affinities_applied.exchange(want, std::memory_order_relaxed) == want)
		return;

	// The survey counts the processor classes' cores and orders no processors, so no thread has a
	// processor to be pinned to and none was pinned before: there is nothing to apply or release.
	GetBigCoreCount();
}
