// The library's thread primitives: thread handles with CPU time, a joinable thread object, a counting
// kernel semaphore, thread names, sleeping and the processor's spin pause.
#pragma once

#include "Types.h"

#include <atomic>
#include <functional>
#include <pthread.h>
#include <semaphore.h>

namespace Threading
{

	// A plain value naming a thread; copying or destroying it does nothing to the thread.
	class ThreadHandle
	{
	public:
		ThreadHandle();
		ThreadHandle(const ThreadHandle& handle);
		ThreadHandle(ThreadHandle&& handle);
		~ThreadHandle();

		ThreadHandle& operator=(const ThreadHandle& handle);
		ThreadHandle& operator=(ThreadHandle&& handle);

		static ThreadHandle GetForCallingThread();

		explicit operator bool() const { return m_native_handle != nullptr; }
		bool operator==(const ThreadHandle& handle) const { return m_native_handle == handle.m_native_handle; }

		// User plus system time of the thread, in microseconds; 0 when it cannot be read.
		u64 GetCPUTime() const;
		// Binds the thread to the processors of the mask; the host schedules threads itself, so this
		// returns false and changes nothing.
		bool SetAffinity(u64 processor_mask) const;

	protected:
		void* m_native_handle = nullptr;
	};

	// Runs a function on a new thread; must be joined before it is destroyed.
	class Thread : public ThreadHandle
	{
	public:
		using EntryPoint = std::function<void()>;

		Thread();
		~Thread();
		Thread(const Thread&) = delete;
		Thread& operator=(const Thread&) = delete;

		u32 GetStackSize() const { return m_stack_size; }
		void SetStackSize(u32 size) { m_stack_size = size; }

		bool Start(EntryPoint func);
		void Join();

	private:
		static void* ThreadProc(void* param);

		u32 m_stack_size = 0;
	};

	// Counting semaphore, first in first out. A wait is not ended by a signal delivered to the waiter.
	class KernelSemaphore
	{
	public:
		KernelSemaphore();
		~KernelSemaphore();
		KernelSemaphore(const KernelSemaphore&) = delete;
		KernelSemaphore& operator=(const KernelSemaphore&) = delete;

		void Post();
		void Wait();

	private:
		sem_t m_sema;
	};

	// Wakes one worker when others queue work for it, lets the worker sleep or spin when idle, and lets one
	// other thread wait until the worker has drained its queue. The queue itself belongs to the user; this
	// carries, in one word, whether work was added since the worker last looked, whether the worker is idle
	// or gone, and whether a thread waits for the queue to become empty.
	class WorkSema
	{
	public:
		// Values of the state word. Each signal adds STATE_SIGNAL; a value with its low 30 bits set has work
		// pending; bit 30 on a running value says a thread waits on the empty semaphore.
		static constexpr s32 STATE_DEAD = INT32_MIN;
		static constexpr s32 STATE_SPINNING = -2;
		static constexpr s32 STATE_SLEEPING = -1;
		static constexpr s32 STATE_RUNNING_0 = 0;
		static constexpr s32 STATE_SIGNAL = 2;
		static constexpr s32 STATE_FLAG_WAITING_EMPTY = 1 << 30;

		// Producer: call after the new work is visible in the queue. One atomic addition unless the
		// worker sleeps.
		void SignalWork()
		{
			const s32 old = m_state.fetch_add(STATE_SIGNAL, std::memory_order_release);
			if (old == STATE_SLEEPING)
				m_sema.Post();
		}

		// Worker: whether work arrived since the last look; when none did, releases a waiting drainer.
		bool CheckForWork();
		// Worker: returns at once when work is pending, else sleeps until signalled.
		void WaitForWork();
		// Worker: as WaitForWork, busy-waiting up to SPIN_TIME_NS before it sleeps.
		void WaitForWorkWithSpin();
		// Any thread but the worker (one at a time): blocks until nothing is pending; false when the worker
		// is dead.
		bool WaitForEmpty();
		bool WaitForEmptyWithSpin();
		// Worker, as it exits: marks it dead and releases a waiting drainer.
		void Kill();
		// Before a worker is (re)started on this semaphore.
		void Reset();

		// The raw state word, for diagnostics.
		s32 State() const { return m_state.load(std::memory_order_acquire); }

		static constexpr bool IsPending(s32 value) { return (value & (STATE_FLAG_WAITING_EMPTY - 1)) != 0; }
		static constexpr bool IsFlagged(s32 value) { return (value & STATE_FLAG_WAITING_EMPTY) != 0; }

	private:
		// Declared in this order so that destruction takes the empty semaphore first.
		KernelSemaphore m_sema;
		KernelSemaphore m_empty_sema;
		std::atomic<s32> m_state{0};
	};

	// The unit of ThreadHandle::GetCPUTime.
	u64 GetThreadTicksPerSecond();

	// Names the calling thread; longer names are cut to what the system keeps (15 bytes).
	void SetNameOfCurrentThread(const char* name);

	void Sleep(int ms);
	// Sleeps until the tick counter (GetCPUTicks) reaches `deadline`.
	void SleepUntil(u64 deadline);

	// One processor spin pause.
	inline void SpinWait()
	{
		__builtin_ia32_pause();
	}

} // namespace Threading
