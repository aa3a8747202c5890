// Signal-to-wake latency of the work semaphore for a worker that is running (polling CheckForWork),
// spinning (WaitForWorkWithSpin) or sleeping (WaitForWork).
#include "common/HostSys.h"
#include "common/Threading.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{

	using Clock = std::chrono::steady_clock;

	enum class Mode
	{
		Running,
		Spinning,
		Sleeping
	};

	void SignalToWake(benchmark::State& state, Mode mode)
	{
		// The spin budget is a global, so it is put back at the end for whatever runs next in this
		// process.
		const s32 saved_budget = SPIN_TIME_NS;
		SPIN_TIME_NS = 1'000'000'000; // the spinning worker must still spin when the signal comes
		ShortSpin();

		Threading::WorkSema sema;
		std::atomic<bool> stop{false};
		std::atomic<s64> woke_at{0};
		std::atomic<int> rounds_done{0};

		std::thread worker(
			[&]
			{
				// Checked only between waits, so ending the worker also takes one more signal.
				while (!stop.load(std::memory_order_relaxed))
				{
					switch (mode)
					{
						case Mode::Running:
							while (!sema.CheckForWork())
							{
							}
							break;
						case Mode::Spinning: sema.WaitForWorkWithSpin(); break;
						case Mode::Sleeping: sema.WaitForWork(); break;
					}
					// The time is stored before the counter goes up. Whoever sees the new count
					// with acquire ordering therefore also sees this round's time.
					woke_at.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
					rounds_done.fetch_add(1, std::memory_order_release);
				}
			});

		const s32 idle_state = mode == Mode::Spinning ? Threading::WorkSema::STATE_SPINNING
			: mode == Mode::Sleeping                  ? Threading::WorkSema::STATE_SLEEPING
													  : 0;
		int expected = 0;
		for (auto _ : state)
		{
			// Waits until the worker has settled into the state under test; an earlier signal
			// would measure a different path.
			while (sema.State() != idle_state)
				std::this_thread::yield();
			// Gives the worker time to get back from its bookkeeping into the polling loop.
			if (mode == Mode::Running)
				std::this_thread::sleep_for(std::chrono::microseconds(20));
			const s64 start = Clock::now().time_since_epoch().count();
			sema.SignalWork();
			expected++;
			// Busy-waits for exactly one finished round per signal.
			while (rounds_done.load(std::memory_order_acquire) != expected)
			{
			}
			state.SetIterationTime(static_cast<double>(woke_at.load(std::memory_order_acquire) - start) * 1e-9);
		}
		// Set before the last signal, so the woken worker finishes its round, sees the flag and
		// leaves.
		stop = true;
		sema.SignalWork();
		worker.join();
		SPIN_TIME_NS = saved_budget;
	}

	void BM_WorkSemaWakeRunning(benchmark::State& state)
	{
		SignalToWake(state, Mode::Running);
	}
	void BM_WorkSemaWakeSpinning(benchmark::State& state)
	{
		SignalToWake(state, Mode::Spinning);
	}
	void BM_WorkSemaWakeSleeping(benchmark::State& state)
	{
		SignalToWake(state, Mode::Sleeping);
	}
	// Manual time reports only the signal-to-wake interval and leaves out the settling before each
	// signal.
	BENCHMARK(BM_WorkSemaWakeRunning)->UseManualTime()->Iterations(2000);
	BENCHMARK(BM_WorkSemaWakeSpinning)->UseManualTime()->Iterations(2000);
	BENCHMARK(BM_WorkSemaWakeSleeping)->UseManualTime()->Iterations(2000);

} // namespace
