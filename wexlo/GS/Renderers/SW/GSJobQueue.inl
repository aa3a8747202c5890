// The worker loop and the producer side of GSJobQueue, for the units that instantiate it.
#pragma once

#include "GSRasterizer.h"

#include <sched.h>

namespace isa_native
{
	// Job queue.

	template <class T, int CAPACITY>
	GSJobQueue<T, CAPACITY>::GSJobQueue(Startup startup, Work work, Shutdown shutdown)
		: m_startup(std::move(startup))
		, m_work(std::move(work))
		, m_shutdown(std::move(shutdown))
		, m_slots(new T[CAPACITY])
	{
		m_thread = std::thread(&GSJobQueue::ThreadProc, this);
	}

	template <class T, int CAPACITY>
	GSJobQueue<T, CAPACITY>::~GSJobQueue()
	{
		m_exit.store(true, std::memory_order_release);
		m_sema.SignalWork();
		m_thread.join();
		// What is still queued is released without being drawn.
		for (int i = 0; i < CAPACITY; i++)
			m_slots[i] = T();
	}

	template <class T, int CAPACITY>
	void GSJobQueue<T, CAPACITY>::Push(const T& item)
	{
		const u64 w = m_write.load(std::memory_order_relaxed);
		const u64 next = (w + 1) % CAPACITY;
		while (next == m_read.load(std::memory_order_acquire))
			sched_yield();
		m_slots[w] = item;
		m_write.store(next, std::memory_order_release);
		m_sema.SignalWork();
	}

	template <class T, int CAPACITY>
	void GSJobQueue<T, CAPACITY>::Wait()
	{
		m_sema.WaitForEmptyWithSpin();
	}

	template <class T, int CAPACITY>
	void GSJobQueue<T, CAPACITY>::ThreadProc()
	{
		if (m_startup)
			m_startup();
		for (;;)
		{
			m_sema.WaitForWorkWithSpin();
			if (m_exit.load(std::memory_order_acquire))
				break;
			u64 r = m_read.load(std::memory_order_relaxed);
			while (m_write.load(std::memory_order_acquire) != r)
			{
				m_work(m_slots[r]);
				m_slots[r] = T();
				r = (r + 1) % CAPACITY;
				m_read.store(r, std::memory_order_release);
			}
		}
		if (m_shutdown)
			m_shutdown();
	}

} // namespace isa_native
