// Doubles of the services the VM manager drives: each records its call into one ordered log, and the
// host services (timer, tick counter, screen saver) are scripted. The test program is linked with the
// VM manager's transitions and these in place of the GS thread, the sound host layer, the input
// manager, the achievements client, the performance metrics, the host callbacks and the EE provider.
#pragma once

#include "common/Types.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vm_test
{
	struct CallLog
	{
		std::mutex mutex;
		std::vector<std::string> calls;

		void Add(std::string call);
		std::vector<std::string> Take();
	};

	inline CallLog g_log;

	// What the scripted host services answer; each read of the timer ("Timer"), the tick counter
	// ("GetCPUTicks"), each screen-saver request (with its argument) and each sleep ("Sleep(ms)") is
	// logged. The tick counter counts nanoseconds: every read advances it by the step, and a sleep
	// by its length.
	inline u64 g_timer_value = 0;
	inline u64 g_cpu_ticks = 0;
	inline u64 g_cpu_tick_step = 0;
	inline bool g_fail_screensaver = false;

	// What was posted to the CPU thread (Host::RunOnCPUThread, which also logs each post), kept in
	// order until a test runs it: RunCPUTasks runs them, and what they post in turn, and says how many
	// ran. Install drops what is left.
	struct CPUTaskQueue
	{
		std::mutex mutex;
		std::vector<std::function<void()>> tasks;
	};
	inline CPUTaskQueue g_cpu_tasks;
	size_t RunCPUTasks();

	// Installs the scripted host services, an EE provider whose exit operation is logged and a
	// resumed hook standing for the full-screen UI's, and resets the VM record and the log.
	void Install();
	void Uninstall();
} // namespace vm_test
