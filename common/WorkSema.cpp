// The work semaphore's transitions, each a compare-and-exchange loop on the one state word.
#include "Threading.h"

#include "HostSys.h"

namespace Threading
{

	namespace
	{

		constexpr s32 kFlag = WorkSema::STATE_FLAG_WAITING_EMPTY;

		// A drainer can only be blocked on the empty semaphore while the worker runs: it never flags an idle
		// or dead value. A flag is therefore only read on a non-negative value, so that the bit 30 of an idle
		// value (-1 and -2 have it set) never posts the empty semaphore for a drainer that does not exist.
		constexpr bool HasWaiter(s32 value)
		{
			return value >= 0 && WorkSema::IsFlagged(value);
		}

		// The spin budget, compared as unsigned 32-bit numbers.
		u32 SpinBudget()
		{
			return static_cast<u32>(SPIN_TIME_NS);
		}

	} // namespace

	bool WorkSema::CheckForWork()
	{
		s32 old = m_state.load(std::memory_order_relaxed);
		s32 value;
		do
		{
			value = IsPending(old) ? (old & kFlag) : 0;
		} while (!m_state.compare_exchange_weak(old, value, std::memory_order_acq_rel, std::memory_order_relaxed));

		if (!IsPending(old) && (old & INT32_MAX) == kFlag)
			m_empty_sema.Post();
		return IsPending(old);
	}

	void WorkSema::WaitForWork()
	{
		s32 old = m_state.load(std::memory_order_relaxed);
		s32 value;
		do
		{
			value = IsPending(old) ? (old & kFlag) : STATE_SLEEPING;
		} while (!m_state.compare_exchange_weak(old, value, std::memory_order_acq_rel, std::memory_order_relaxed));

		if (IsPending(old))
			return;
		if (HasWaiter(old))
			m_empty_sema.Post();
		m_sema.Wait();
		m_state.fetch_and(kFlag, std::memory_order_acquire);
	}

	void WorkSema::WaitForWorkWithSpin()
	{
		s32 value = m_state.load(std::memory_order_acquire);
		bool spin = true;
		if (IsPending(value))
		{
			if (value >= 0)
			{
				m_state.fetch_and(kFlag, std::memory_order_acquire);
				return;
			}
		}
		else
		{
			for (;;)
			{
				const s32 old = value;
				if (m_state.compare_exchange_weak(value, STATE_SPINNING, std::memory_order_release, std::memory_order_relaxed))
				{
					if (HasWaiter(old))
						m_empty_sema.Post();
					break;
				}
				if (IsPending(value))
				{
					if (value >= 0)
						spin = false;
					break;
				}
			}
		}

		if (spin)
		{
			bool woken = false;
			u32 waited = 0;
			for (;;)
			{
				waited += ShortSpin();
				value = m_state.load(std::memory_order_acquire);
				if (value >= 0)
				{
					woken = true;
					break;
				}
				if (waited > SpinBudget())
					break;
			}
			while (!woken)
			{
				if (m_state.compare_exchange_weak(value, STATE_SLEEPING, std::memory_order_relaxed, std::memory_order_relaxed))
				{
					m_sema.Wait();
					break;
				}
				if (value >= 0)
					break;
			}
		}
		m_state.fetch_and(kFlag, std::memory_order_acquire);
	}

	bool WorkSema::WaitForEmpty()
	{
		s32 value = m_state.load(std::memory_order_acquire);
		while (value >= 0)
		{
			if (m_state.compare_exchange_weak(value, value | kFlag, std::memory_order_acquire, std::memory_order_acquire))
			{
				m_empty_sema.Wait();
				return m_state.load(std::memory_order_acquire) >= STATE_SPINNING;
			}
		}
		return value >= STATE_SPINNING;
	}

	bool WorkSema::WaitForEmptyWithSpin()
	{
		s32 value = m_state.load(std::memory_order_acquire);
		if (value < 0)
			return value >= STATE_SPINNING;

		u32 waited = 0;
		for (;;)
		{
			if (waited > SpinBudget() &&
				m_state.compare_exchange_strong(value, value | kFlag, std::memory_order_acquire, std::memory_order_acquire))
			{
				m_empty_sema.Wait();
				return m_state.load(std::memory_order_acquire) >= STATE_SPINNING;
			}
			waited += ShortSpin();
			value = m_state.load(std::memory_order_acquire);
			if (value < 0)
				return value >= STATE_SPINNING;
		}
	}

	void WorkSema::Kill()
	{
		const s32 old = m_state.exchange(STATE_DEAD, std::memory_order_release);
		if (HasWaiter(old))
			m_empty_sema.Post();
	}

	void WorkSema::Reset()
	{
		m_state.store(STATE_RUNNING_0, std::memory_order_release);
	}

} // namespace Threading
