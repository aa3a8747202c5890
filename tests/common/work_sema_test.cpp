#include "common/HostSys.h"
#include "common/Threading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

	using namespace std::chrono_literals;
	using Threading::WorkSema;

	constexpr s32 kFlag = WorkSema::STATE_FLAG_WAITING_EMPTY;

	// Waits until `predicate` holds or the bound passes; false when it never held.
	template <typename Predicate>
	bool Eventually(Predicate predicate, std::chrono::milliseconds bound = 20s)
	{
		const auto deadline = std::chrono::steady_clock::now() + bound;
		while (!predicate())
		{
			if (std::chrono::steady_clock::now() > deadline)
				return false;
			std::this_thread::sleep_for(100us);
		}
		return true;
	}

	// Brings a fresh semaphore into a state by its public operations only.
	void EnterFlaggedRunning(WorkSema& sema, std::thread& drainer, std::atomic<int>& result)
	{
		drainer = std::thread([&] { result = sema.WaitForEmpty() ? 1 : 0; });
		ASSERT_TRUE(Eventually([&] { return sema.State() == kFlag; }));
	}

	TEST(WorkSema, SignalsAddTwoAndPendingKeepsTheFlag)
	{
		WorkSema sema;
		EXPECT_EQ(sema.State(), 0);
		sema.SignalWork();
		EXPECT_EQ(sema.State(), 2);
		sema.SignalWork();
		EXPECT_EQ(sema.State(), 4);

		// Pending: both worker calls go back to Running 0 and return at once.
		EXPECT_TRUE(sema.CheckForWork());
		EXPECT_EQ(sema.State(), 0);
		EXPECT_FALSE(sema.CheckForWork());
		EXPECT_EQ(sema.State(), 0);
		sema.SignalWork();
		sema.WaitForWork();
		EXPECT_EQ(sema.State(), 0);
		sema.SignalWork();
		sema.WaitForWorkWithSpin();
		EXPECT_EQ(sema.State(), 0);
	}

	TEST(WorkSema, FlaggedRunningValueIsReleasedByEachWorkerLook)
	{
		// Running 0+flag: CheckForWork posts the empty semaphore and leaves Running 0.
		{
			WorkSema sema;
			std::thread drainer;
			std::atomic<int> result{-1};
			EnterFlaggedRunning(sema, drainer, result);
			EXPECT_EQ(result.load(), -1) << "the drainer must block while the worker runs";
			EXPECT_FALSE(sema.CheckForWork());
			EXPECT_EQ(sema.State(), 0);
			drainer.join();
			EXPECT_EQ(result.load(), 1);
		}
		// Running N+flag: the worker's look keeps the flag; the drainer stays blocked.
		{
			WorkSema sema;
			std::thread drainer;
			std::atomic<int> result{-1};
			EnterFlaggedRunning(sema, drainer, result);
			sema.SignalWork();
			EXPECT_EQ(sema.State(), kFlag + 2);
			EXPECT_TRUE(sema.CheckForWork());
			EXPECT_EQ(sema.State(), kFlag);
			std::this_thread::sleep_for(5ms);
			EXPECT_EQ(result.load(), -1);
			// Running 0+flag into WaitForWork: posts empty and sleeps; a signal wakes it to Running 0.
			std::thread worker([&] { sema.WaitForWork(); });
			drainer.join();
			EXPECT_EQ(result.load(), 1);
			ASSERT_TRUE(Eventually([&] { return sema.State() == WorkSema::STATE_SLEEPING; }));
			sema.SignalWork();
			worker.join();
			EXPECT_EQ(sema.State(), 0);
		}
		// Running 0+flag into WaitForWorkWithSpin: posts empty and spins.
		{
			WorkSema sema;
			std::thread drainer;
			std::atomic<int> result{-1};
			EnterFlaggedRunning(sema, drainer, result);
			std::atomic<bool> done{false};
			std::thread worker(
				[&]
				{
					sema.WaitForWorkWithSpin();
					done = true;
				});
			drainer.join();
			EXPECT_EQ(result.load(), 1);
			sema.SignalWork();
			worker.join();
			EXPECT_TRUE(done.load());
			EXPECT_EQ(sema.State(), 0);
		}
	}

	TEST(WorkSema, SleepingWorkerIsPostedOnceForTwoSignals)
	{
		WorkSema sema;
		std::atomic<int> wakes{0};
		std::thread worker(
			[&]
			{
				sema.WaitForWork();
				wakes++;
			});
		ASSERT_TRUE(Eventually([&] { return sema.State() == WorkSema::STATE_SLEEPING; }));
		// An idle worker has nothing pending: the drainer returns true without blocking.
		EXPECT_TRUE(sema.WaitForEmpty());
		EXPECT_TRUE(sema.WaitForEmptyWithSpin());
		EXPECT_EQ(sema.State(), WorkSema::STATE_SLEEPING);

		// -1 -> 1 posts; the second signal either finds 1 (-> 3, no post) or the woken worker's 0 (-> 2).
		sema.SignalWork();
		sema.SignalWork();
		worker.join();
		EXPECT_EQ(wakes.load(), 1);
		EXPECT_TRUE(sema.State() == 0 || sema.State() == 2) << sema.State();
		sema.CheckForWork();
		EXPECT_EQ(sema.State(), 0);
		// Only one post was made: a second sleep stays asleep until the next signal.
		std::atomic<bool> woke{false};
		std::thread again(
			[&]
			{
				sema.WaitForWork();
				woke = true;
			});
		ASSERT_TRUE(Eventually([&] { return sema.State() == WorkSema::STATE_SLEEPING; }));
		std::this_thread::sleep_for(5ms);
		EXPECT_FALSE(woke.load());
		sema.SignalWork();
		again.join();
		EXPECT_TRUE(woke.load());
	}

	TEST(WorkSema, SpinningWorkerIsWokenBySignalAndSleepsWhenBudgetIsSpent)
	{
		const s32 saved_budget = SPIN_TIME_NS;
		{
			// A long budget: the signal finds the worker spinning (-2) and turns it into 0.
			SPIN_TIME_NS = 2'000'000'000;
			WorkSema sema;
			std::thread worker([&] { sema.WaitForWorkWithSpin(); });
			ASSERT_TRUE(Eventually([&] { return sema.State() == WorkSema::STATE_SPINNING; }));
			EXPECT_TRUE(sema.WaitForEmpty());
			sema.SignalWork();
			worker.join();
			EXPECT_EQ(sema.State(), 0);
		}
		{
			// No budget: the worker moves on to sleeping.
			SPIN_TIME_NS = 0;
			WorkSema sema;
			std::thread worker([&] { sema.WaitForWorkWithSpin(); });
			ASSERT_TRUE(Eventually([&] { return sema.State() == WorkSema::STATE_SLEEPING; }));
			sema.SignalWork();
			worker.join();
			EXPECT_EQ(sema.State(), 0);
		}
		SPIN_TIME_NS = saved_budget;
	}

	TEST(WorkSema, KillReleasesDrainersAndResetRevives)
	{
		WorkSema sema;
		std::thread drainer;
		std::atomic<int> result{-1};
		EnterFlaggedRunning(sema, drainer, result);
		sema.Kill();
		drainer.join();
		EXPECT_EQ(result.load(), 0) << "a blocked drainer learns that the worker died";
		EXPECT_EQ(sema.State(), WorkSema::STATE_DEAD);

		EXPECT_FALSE(sema.WaitForEmpty());
		EXPECT_FALSE(sema.WaitForEmptyWithSpin());
		for (int i = 0; i < 1000; i++)
			sema.SignalWork();
		EXPECT_LT(sema.State(), WorkSema::STATE_SPINNING);
		EXPECT_FALSE(sema.WaitForEmpty());

		sema.Reset();
		EXPECT_EQ(sema.State(), 0);
		sema.SignalWork();
		sema.WaitForWork();
		EXPECT_EQ(sema.State(), 0);
	}

	TEST(WorkSema, KillOfAnUnflaggedWorkerLeavesNoPostBehind)
	{
		// A kill without a drainer must not leave a post on the empty semaphore for the next worker.
		WorkSema sema;
		sema.Kill();
		sema.Reset();
		std::thread drainer;
		std::atomic<int> result{-1};
		EnterFlaggedRunning(sema, drainer, result);
		std::this_thread::sleep_for(5ms);
		EXPECT_EQ(result.load(), -1);
		EXPECT_FALSE(sema.CheckForWork());
		drainer.join();
		EXPECT_EQ(result.load(), 1);
	}

	// Producers push counted items; the worker takes them with one of the wait variants; a drainer keeps
	// checking that a drained queue really is empty. Each cycle ends with Kill and starts with Reset.
	void StressCycle(int wait_variant)
	{
		WorkSema sema;
		std::mutex lock;
		std::vector<int> queue;
		std::atomic<bool> stop{false};
		std::atomic<long> consumed{0};
		constexpr int kProducers = 3;
		constexpr int kItems = 3000;

		for (int cycle = 0; cycle < 3; cycle++)
		{
			sema.Reset();
			stop = false;
			consumed = 0;
			std::thread worker(
				[&]
				{
					for (;;)
					{
						switch (wait_variant)
						{
							case 0: sema.WaitForWork(); break;
							case 1: sema.WaitForWorkWithSpin(); break;
							default:
								if (!sema.CheckForWork())
									sema.WaitForWork();
								break;
						}
						const bool stopping = stop.load(std::memory_order_acquire);
						std::vector<int> taken;
						{
							std::lock_guard guard(lock);
							taken.swap(queue);
						}
						consumed += static_cast<long>(taken.size());
						// Every producer has finished before the stop: an empty queue then stays empty.
						if (stopping)
						{
							std::lock_guard guard(lock);
							if (queue.empty())
								break;
						}
					}
					sema.Kill();
				});

			std::vector<std::thread> producers;
			for (int p = 0; p < kProducers; p++)
			{
				producers.emplace_back(
					[&]
					{
						for (int i = 0; i < kItems; i++)
						{
							{
								std::lock_guard guard(lock);
								queue.push_back(i);
							}
							sema.SignalWork();
						}
					});
			}
			std::thread drainer(
				[&]
				{
					for (int i = 0; i < 200; i++)
					{
						sema.SignalWork();
						const bool alive = (i & 1) ? sema.WaitForEmptyWithSpin() : sema.WaitForEmpty();
						if (!alive)
							break;
					}
				});
			for (auto& producer : producers)
				producer.join();
			drainer.join();
			stop.store(true, std::memory_order_release);
			sema.SignalWork();
			worker.join();
			EXPECT_EQ(consumed.load(), static_cast<long>(kProducers) * kItems);
			EXPECT_FALSE(sema.WaitForEmpty());
		}
	}

	TEST(WorkSema, StressWithEachWaitVariant)
	{
		// Every thread ends on its own or the run is killed by the test's time bound.
		for (int variant = 0; variant < 3; variant++)
		{
			SCOPED_TRACE(variant);
			StressCycle(variant);
		}
	}

	TEST(WorkSema, WorkSignalledBeforeTheWaitIsNeverLost)
	{
		// The worker looks and finds nothing, the producer signals, then the worker waits: the wait must
		// return at once instead of sleeping on a signal it already received.
		for (int round = 0; round < 200; round++)
		{
			WorkSema sema;
			std::atomic<int> stage{0};
			std::thread worker(
				[&]
				{
					EXPECT_FALSE(sema.CheckForWork());
					stage = 1;
					while (stage.load() != 2)
						std::this_thread::yield();
					if (round & 1)
						sema.WaitForWorkWithSpin();
					else
						sema.WaitForWork();
					stage = 3;
				});
			ASSERT_TRUE(Eventually([&] { return stage.load() == 1; }));
			sema.SignalWork();
			stage = 2;
			const bool returned = Eventually([&] { return stage.load() == 3; }, 5s);
			if (!returned)
				sema.SignalWork(); // release the worker so the test can end
			worker.join();
			ASSERT_TRUE(returned) << "round " << round;
			EXPECT_EQ(sema.State(), 0);
		}
	}

} // namespace
