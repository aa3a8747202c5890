// The IOP tests' machine: a reset of the VM's memories and of the IOP, the event test's record of
// delivered events, the interpreter as the IOP's engine, and a watchdog around runs, since a block without a
// taken branch never ends.
#pragma once

#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/IOP/IopDevices.h"
#include "wexlo/emu/IOP/IopGte.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/IOP/R3000A.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>

namespace IopTest
{
	inline void ResetMachine()
	{
		EmuConfig = WexloConfig();
		memSetExtraMemMode(false);
		SysMemory::Reset();
		psxReset();
		psxCpu = &psxInt;
		iopEventAction = false;
		// The counters' event parked out of reach, so that no event test updates them.
		psxNextStartCounter = 0;
		psxNextDeltaCounter = 0x7FFFFFFF;
		IopDevicesInternal::Clear();
		IopDevicesInternal::SetHandlerHook(nullptr);
	}

	inline void LoadRam(std::span<const u8> code, u32 at)
	{
		std::memcpy(iopMem->Main + at, code.data(), code.size());
	}
	inline void LoadRom(std::span<const u8> code, u32 offset)
	{
		std::memcpy(eeMem->ROM + offset, code.data(), code.size());
	}

	inline void PokeRam32(u32 at, u32 word)
	{
		std::memcpy(iopMem->Main + at, &word, 4);
	}
	inline u32 PeekRam32(u32 at)
	{
		u32 v;
		std::memcpy(&v, iopMem->Main + at, 4);
		return v;
	}
	inline void SetHw32(u32 offset, u32 v)
	{
		std::memcpy(&iopHw[offset], &v, 4);
	}
	inline u32 Hw32(u32 offset)
	{
		u32 v;
		std::memcpy(&v, &iopHw[offset], 4);
		return v;
	}

	// Ends the process when the run it guards takes longer than a few seconds.
	class Watchdog
	{
	public:
		Watchdog()
			: m_thread(
				  [this]
				  {
					  std::unique_lock lock(m_mutex);
					  if (!m_cv.wait_for(lock, std::chrono::seconds(20), [this] { return m_done; }))
					  {
						  std::fprintf(stderr, "IOP run did not end: a block without a taken branch\n");
						  std::_Exit(1);
					  }
				  })
		{
		}
		~Watchdog()
		{
			{
				std::lock_guard lock(m_mutex);
				m_done = true;
			}
			m_cv.notify_one();
			m_thread.join();
		}

	private:
		std::mutex m_mutex;
		std::condition_variable m_cv;
		bool m_done = false;
		std::thread m_thread;
	};

	// One ExecuteBlock of the interpreter with `budget` EE cycles.
	inline s32 RunIop(s32 budget)
	{
		Watchdog watchdog;
		return psxInt.ExecuteBlock(budget);
	}
} // namespace IopTest
