/*
 * Checks threads, thread handles, the kernel semaphore and the sleep calls against the real
 * system. Thread bodies report through atomics or captured variables, and JoinWithin waits for a
 * finished flag before it joins, which also makes the plain captured variables ready to read.
 * Misuse that ends the process runs in death tests.
 */
#include "common/HostSys.h"
#include "common/Threading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <pthread.h>
#include <signal.h>
#include <string>

namespace
{

	using namespace std::chrono_literals;

	// Joins within a bound: a thread that does not finish fails the test instead of hanging it.
	void JoinWithin(Threading::Thread& thread, std::atomic<bool>& finished, std::chrono::milliseconds bound)
	{
		const auto deadline = std::chrono::steady_clock::now() + bound;
		while (!finished.load() && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(1ms);
		// A failure returns from here before Join, which would otherwise block on the stuck
		// thread.
		ASSERT_TRUE(finished.load()) << "thread did not finish in time";
		thread.Join();
	}

	TEST(Thread, StartsJoinsAndRestarts)
	{
		Threading::Thread thread;
		thread.SetStackSize(256 * 1024);
		// The second round shows that Join leaves the object empty and ready for another Start.
		for (int round = 0; round < 2; round++)
		{
			std::atomic<bool> finished{false};
			std::atomic<int> value{0};
			ASSERT_TRUE(thread.Start(
				[&, round]
				{
					// The value is stored before the flag, so whoever sees the flag set also sees
					// the value.
					value = round + 1;
					finished = true;
				}));
			EXPECT_TRUE(static_cast<bool>(thread));
			JoinWithin(thread, finished, 10s);
			EXPECT_EQ(value.load(), round + 1);
			EXPECT_FALSE(static_cast<bool>(thread));
		}
	}

	TEST(Thread, RunsOnAStackOfTheRequestedSize)
	{
		// 1 MiB: a whole number of pages, well under the usual 8 MiB default.
		constexpr size_t requested = 1024 * 1024;
		Threading::Thread thread;
		thread.SetStackSize(requested);
		std::atomic<bool> finished{false};
		// A plain variable is enough: the thread writes it before it ends and the test reads it
		// after the join. It stays 0 if the query fails, and the comparison then fails too.
		size_t stack_size = 0;
		ASSERT_TRUE(thread.Start(
			[&]
			{
				pthread_attr_t attrs;
				if (pthread_getattr_np(pthread_self(), &attrs) == 0)
				{
					pthread_attr_getstacksize(&attrs, &stack_size);
					pthread_attr_destroy(&attrs);
				}
				finished = true;
			}));
		JoinWithin(thread, finished, 10s);
		EXPECT_EQ(stack_size, requested);
	}

	TEST(Thread, NamesAreCutToTheSystemLimit)
	{
		Threading::Thread thread;
		std::atomic<bool> finished{false};
		std::string short_name, long_name;
		ASSERT_TRUE(thread.Start(
			[&]
			{
				// The buffer is larger than the system's 16 bytes for a name, so the cut seen
				// below comes from setting the name and not from reading it. Fifteen characters
				// and a terminator remain.
				char buf[64] = {};
				Threading::SetNameOfCurrentThread("GS");
				pthread_getname_np(pthread_self(), buf, sizeof(buf));
				short_name = buf;
				Threading::SetNameOfCurrentThread("A thread name well past fifteen");
				pthread_getname_np(pthread_self(), buf, sizeof(buf));
				long_name = buf;
				finished = true;
			}));
		JoinWithin(thread, finished, 10s);
		EXPECT_EQ(short_name, "GS");
		EXPECT_EQ(long_name, "A thread name w");
	}

	TEST(Thread, CPUTimeOfABusyThreadGrows)
	{
		const Threading::ThreadHandle self = Threading::ThreadHandle::GetForCallingThread();
		const u64 before = self.GetCPUTime();
		// The volatile variable keeps the compiler from removing the loop, which has to burn CPU
		// time.
		volatile u64 sink = 0;
		// At the 1000000 ticks per second checked below, 2000 ticks are 2 ms of CPU time. Sleeping
		// would not advance this clock.
		while (self.GetCPUTime() < before + 2000)
			for (int i = 0; i < 10000; i++)
				sink = sink + static_cast<u64>(i);
		EXPECT_GE(self.GetCPUTime(), before + 2000);
		EXPECT_EQ(Threading::ThreadHandle().GetCPUTime(), 0u);
		EXPECT_EQ(Threading::GetThreadTicksPerSecond(), 1000000u);

		Threading::ThreadHandle moved = Threading::ThreadHandle::GetForCallingThread();
		Threading::ThreadHandle target;
		target = std::move(moved);
		EXPECT_TRUE(static_cast<bool>(target));
		EXPECT_FALSE(static_cast<bool>(moved));
	}

	TEST(ThreadDeathTest, MisuseStopsTheProcess)
	{
		// This style runs the test program anew for each death test instead of continuing in a
		// bare fork, which matters in a process that uses threads.
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		// The expected output is a regular expression, so the parentheses in the message are
		// escaped.
		EXPECT_DEATH(
			{
				Threading::Thread thread;
				thread.Start([] { Threading::Sleep(1000); });
				thread.Start([] {});
			},
			"common/Darwin/DarwinThreads:231: assertion failed in function bool Threading::Thread::Start\\(EntryPoint\\): "
			"Can't start an already-started thread");
		// The thread is still unjoined when the block ends, so its destructor stops the process.
		EXPECT_DEATH(
			{
				Threading::Thread thread;
				thread.Start([] { Threading::Sleep(1000); });
			},
			"Thread should be detached or joined at destruction");
		EXPECT_DEATH(
			{
				Threading::Thread thread;
				thread.Join();
			},
			"Can't join without a thread");
	}

	TEST(KernelSemaphore, PostsBeforeWaitsAreKept)
	{
		Threading::KernelSemaphore sema;
		// Both posts come before any wait, so the semaphore must count them and not just remember
		// that it was posted.
		sema.Post();
		sema.Post();
		sema.Wait();
		sema.Wait();

		// A third wait must block until a third post.
		std::atomic<bool> woke{false};
		Threading::Thread waiter;
		ASSERT_TRUE(waiter.Start(
			[&]
			{
				sema.Wait();
				woke = true;
			}));
		// The pause gives the waiter time to wake wrongly. A waiter that starts late cannot fail
		// the check, as the flag is still unset.
		Threading::Sleep(20);
		EXPECT_FALSE(woke.load());
		sema.Post();
		JoinWithin(waiter, woke, 10s);
	}

	// A signal handler cannot capture variables, so the count lives at namespace scope.
	std::atomic<int> g_signals_seen{0};

	void CountSignal(int)
	{
		g_signals_seen.fetch_add(1);
	}

	TEST(KernelSemaphore, SignalsDoNotWakeAWaiter)
	{
		// No SA_RESTART: every signal interrupts the wait, as the main program's SIGUSR1 does.
		struct sigaction action = {};
		struct sigaction old_action = {};
		action.sa_handler = CountSignal;
		sigemptyset(&action.sa_mask);
		ASSERT_EQ(sigaction(SIGUSR1, &action, &old_action), 0);

		Threading::KernelSemaphore sema;
		std::atomic<bool> started{false}, woke{false};
		// The id is stored before the started flag is set, so pthread_kill below is never given an
		// unset id.
		std::atomic<pthread_t> waiter_id{};
		Threading::Thread waiter;
		ASSERT_TRUE(waiter.Start(
			[&]
			{
				waiter_id = pthread_self();
				started = true;
				sema.Wait();
				woke = true;
			}));
		while (!started.load())
			std::this_thread::sleep_for(1ms);

		g_signals_seen = 0;
		const auto deadline = std::chrono::steady_clock::now() + 10s;
		// Handler runs are counted rather than sends, because a signal sent while the same one is
		// pending is merged with it. The deadline keeps the loop from running forever.
		while (g_signals_seen.load() < 500 && std::chrono::steady_clock::now() < deadline)
		{
			pthread_kill(waiter_id.load(), SIGUSR1);
			std::this_thread::sleep_for(100us);
		}
		EXPECT_GE(g_signals_seen.load(), 500);
		EXPECT_FALSE(woke.load()) << "a signal ended the wait";

		sema.Post();
		JoinWithin(waiter, woke, 10s);
		// The earlier handler is put back so that later tests do not inherit this one.
		sigaction(SIGUSR1, &old_action, nullptr);
	}

	TEST(Sleep, SleepUntilReachesTheDeadline)
	{
		const u64 freq = GetTickFrequency();
		ASSERT_GT(freq, 0u);
		const u64 start = GetCPUTicks();
		// Deadlines already in the past must return at once.
		Threading::SleepUntil(start - 1);
		Threading::SleepUntil(0);
		// A twentieth of the tick frequency is 50 ms; the check for Sleep(5) below uses a
		// two-hundredth, which is 5 ms.
		const u64 deadline = GetCPUTicks() + freq / 20;
		Threading::SleepUntil(deadline);
		EXPECT_GE(GetCPUTicks(), deadline);

		const u64 before = GetCPUTicks();
		Threading::Sleep(5);
		EXPECT_GE(GetCPUTicks() - before, freq / 200);
	}

} // namespace
