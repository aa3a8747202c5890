/*
 * Supplies the scripted host services, the logged EE provider and the CPU-thread task queue that
 * the VM manager's tests run against. Install puts them in place and starts a test from a known
 * state, and Uninstall takes them out again. In between, calls made by the VM manager end up as
 * text in g_log, while time moves only through the tick counter's step and the scripted sleeps.
 * Tasks posted to the CPU thread wait until RunCPUTasks is called.
 */
#include "tests/wexlo/vm/VMDoubles.h"

#include "tests/wexlo/vm/VMUnitDoubles.h"

#include "spu2/host/Spu2Host.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/Host.h"
#include "wexlo/Input/InputManager.h"
#include "wexlo/PerformanceMetrics.h"
#include "wexlo/VMManager.h"
#include "wexlo/emu/Processors.h"
#include "wexlo/mtgs/ZADA.h"

void vm_test::CallLog::Add(std::string call)
{
	std::lock_guard lock(mutex);
	calls.push_back(std::move(call));
}

// Emptying and returning happen under one lock, so an entry added by another thread lands either
// in this result or in the next, never in both.
std::vector<std::string> vm_test::CallLog::Take()
{
	std::lock_guard lock(mutex);
	return std::exchange(calls, {});
}

namespace
{
	const char* Flag(bool value)
	{
		return value ? "true" : "false";
	}

	void Nothing() {}
	void ClearNothing(u32, u32) {}
	void ExitExecution()
	{
		vm_test::g_log.Add("Cpu.ExitExecution");
	}
	void ResetCpu()
	{
		vm_test::g_log.Add("Cpu.Reset");
	}
	// The table is filled by position: the third entry is the reset and the sixth the exit, the
	// only two that log.
	R5900cpu s_cpu = {Nothing, Nothing, ResetCpu, Nothing, Nothing, ExitExecution, Nothing, ClearNothing};

	u64 TimerValue()
	{
		vm_test::g_log.Add("Timer");
		return vm_test::g_timer_value;
	}
	u64 CpuTicks()
	{
		vm_test::g_log.Add("GetCPUTicks");
		// The value from before the step is returned: starting at 0 with a step of 5, three reads
		// give 0, 5 and 10.
		const u64 ticks = vm_test::g_cpu_ticks;
		vm_test::g_cpu_ticks += vm_test::g_cpu_tick_step;
		return ticks;
	}
	void SleepMs(int ms)
	{
		vm_test::g_log.Add("Sleep(" + std::to_string(ms) + ")");
		// No real waiting: Sleep(16) moves the counter on by 16,000,000. The cast comes before the
		// product because 3000 ms would already overflow an int.
		vm_test::g_cpu_ticks += static_cast<u64>(ms) * 1'000'000;
	}
	bool InhibitScreensaver(bool inhibit)
	{
		vm_test::g_log.Add(std::string("InhibitScreensaver(") + Flag(inhibit) + ")");
		// The request is logged even when it is scripted to fail.
		return !vm_test::g_fail_screensaver;
	}
	constexpr VMManager::Internal::HostServices kServices = {TimerValue, CpuTicks, InhibitScreensaver, SleepMs};

	void ResumedHook()
	{
		vm_test::g_log.Add("FullscreenUI::OnVMResumed");
	}
} // namespace

// Null outside Install and Uninstall, so code that goes through this pointer needs Install first.
R5900cpu* Cpu = nullptr;

void vm_test::Install()
{
	g_timer_value = 0;
	g_cpu_ticks = 0;
	g_cpu_tick_step = 0;
	g_fail_screensaver = false;
	VMManager::Internal::ResetRecordForTest();
	VMManager::Internal::SetHostServicesForTest(&kServices);
	VMManager::Internal::SetVMResumedHook(ResumedHook);
	Cpu = &s_cpu;
	ResetUnits();
	{
		// Tasks left by an earlier test may hold references to its locals, so they are dropped
		// unrun. The inner scope gives up this lock before the log's is taken.
		std::lock_guard lock(g_cpu_tasks.mutex);
		g_cpu_tasks.tasks.clear();
	}
	// Comes last so that entries written by the steps above do not show up at the start of a
	// test's log.
	g_log.Take();
}

void vm_test::Uninstall()
{
	Cpu = nullptr;
	VMManager::Internal::SetVMResumedHook(nullptr);
	VMManager::Internal::SetHostServicesForTest(nullptr);
	VMManager::Internal::ResetRecordForTest();
}

void ZADA::WaitGS(bool sync_registers, bool weak_wait, bool is_mtvu)
{
	vm_test::g_log.Add(std::string("ZADA::WaitGS(") + Flag(sync_registers) + "," + Flag(weak_wait) + "," + Flag(is_mtvu) + ")");
}

// The GIF unit's packets and its registration reach no GS thread here.
void ZADA::SendSimpleGSPacket(Command, u32, u32, GIF_PATH) {}
void ZADA::SetGifUnit(const GifUnitTable*) {}
// Nor do the VIF1 window's GS-to-EE downloads.
void ZADA::SetFIFOTransferRegisters(u64, u64, u64) {}
void ZADA::InitAndReadFIFO(u8*, u32) {}

void InputManager::PauseVibration()
{
	vm_test::g_log.Add("InputManager::PauseVibration");
}

// The pads' vibration goes with the double above: the motors are the input manager's.
void InputManager::SetPadVibrationIntensity(u32, float, float) {}

void SPU2::SetOutputPaused(bool paused)
{
	vm_test::g_log.Add(std::string("SPU2::SetOutputPaused(") + Flag(paused) + ")");
}

void Achievements::OnVMPaused(bool paused)
{
	vm_test::g_log.Add(std::string("Achievements::OnVMPaused(") + Flag(paused) + ")");
}

void PerformanceMetrics::Reset()
{
	vm_test::g_log.Add("PerformanceMetrics::Reset");
}

void Host::OnVMPaused()
{
	vm_test::g_log.Add("Host::OnVMPaused");
}

void Host::OnVMResumed()
{
	vm_test::g_log.Add("Host::OnVMResumed");
}

// The drive's block-dump writer reports a failed write.
void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
	vm_test::g_log.Add("Host::ReportErrorAsync(" + std::string(title) + ", " + std::string(message) + ")");
}

// The remote-control server and the hotkeys post to the CPU thread; the task waits for the test.
void Host::RunOnCPUThread(std::function<void()> function, bool block)
{
	// `block` is only logged. Even a blocking post returns before the function has run.
	vm_test::g_log.Add(std::string("Host::RunOnCPUThread(") + Flag(block) + ")");
	std::lock_guard lock(vm_test::g_cpu_tasks.mutex);
	vm_test::g_cpu_tasks.tasks.push_back(std::move(function));
}

size_t vm_test::RunCPUTasks()
{
	size_t ran = 0;
	for (;;)
	{
		std::vector<std::function<void()>> tasks;
		{
			std::lock_guard lock(g_cpu_tasks.mutex);
			// The batch is taken out under the lock but run without it, since a task that posts
			// again locks the same mutex and would otherwise deadlock. If the first of two tasks
			// posts a third, the rounds run 2 and then 1, and the result is 3. A task that keeps
			// posting itself never lets the loop end.
			tasks.swap(g_cpu_tasks.tasks);
		}
		if (tasks.empty())
			return ran;
		for (std::function<void()>& task : tasks)
			task();
		ran += tasks.size();
	}
}
