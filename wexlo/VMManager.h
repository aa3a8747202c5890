// The virtual machine manager as far as this library drives it: the VM state, the early host check,
// the default settings, the start-up settings (folders and logging) and the few speed and vsync
// answers the GS asks for.
#pragma once

#include "common/Types.h"
#include "wexlo/config/Config.h"

#include <string>
#include <vector>

class SettingsInterface;

enum class VMState : s32
{
	Shutdown = 0,
	Initializing = 1,
	Running = 2,
	Paused = 3,
	Resetting = 4,
	Stopping = 5,
};

namespace VMManager
{
	VMState GetState();
	void SetState(VMState state);
	bool HasValidVM();

	// The running game's title (the English one when asked for and known), the disc's serial and
	// CRC; no disc runs in this library, so they are empty.
	std::string GetTitle(bool prefer_english);
	std::string GetDiscSerial();
	u32 GetDiscCRC();

	// Applies the emulator's settings to what runs: the GS thread, when it is open, takes the GS
	// options (wexlo/VMManagerApply.cpp, beside the GS ring).
	void ApplySettings();

	float GetFrameRate();
	float GetTargetSpeed();
	// True when the speed follows the host's refresh rate: the SPU2 then runs its audio stream at the
	// speed's nominal rate.
	bool IsTargetSpeedAdjustedToHost();
	GSVSyncMode GetEffectiveVSyncMode();
	bool ShouldAllowPresentThrottle();

	// True when the host's page size is the one this build expects; otherwise `*error` points at a
	// static message and the result is false.
	bool PerformEarlyHardwareChecks(const char** error);

	void SetDefaultSettings(SettingsInterface& si, bool folders, bool core, bool controllers, bool hotkeys, bool ui);

	// Section "Logging": console and file output, levels, timestamps, the console channels and the
	// trace-log filters.
	void UpdateLoggingSettings(SettingsInterface& si);

	// The processor classes' big cores (all but the last class; a single class counts as big). Built
	// once per process.
	u32 GetBigCoreCount();

	namespace Internal
	{
		// The VM's per-field work on the emulated processor's thread; no per-field work exists here.
		void VSyncOnCPUThread();
		// Execution was asked to stop: the VM is stopping.
		bool IsExecutionInterrupted();
		// The speed factor GetTargetSpeed answers (1.0 normal, 0 unlimited).
		void SetTargetSpeed(float speed);
		// What IsTargetSpeedAdjustedToHost answers (false at start).
		void SetTargetSpeedAdjustedToHost(bool adjusted);

		// Folders and logging from the base settings layer.
		void LoadStartupSettings();

		// Processors the software renderer's workers may be pinned to; none are offered here.
		const std::vector<u32>& GetSoftwareRendererProcessorList();

		// Test seams: the page size this build expects (0 restores the host's), and the root of the
		// system-information tree the processor list is read from (before its first use).
		void SetExpectedPageSizeForTest(u32 size);
		void SetProcessorInfoRootForTest(const char* sysfs_root);
		// What GetTitle, GetDiscSerial and GetDiscCRC answer.
		void SetDiscDetailsForTest(std::string title, std::string serial, u32 crc);
	} // namespace Internal
} // namespace VMManager
