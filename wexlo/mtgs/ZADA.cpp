#include "ZADA.h"

#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/GS/GSVMQueries.h"
#include "common/Assertions.h"
#include "common/Console.h"
#include "common/HostSys.h"
#include "platform/fp_control.h"
#include "wexlo/config/Config.h"
#include "wexlo/GS/GS.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/ImGui/ImGuiOverlays.h"

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <thread>

std::mutex ZADA::s_mtx_RingBufferBusy2;

namespace
{
	constinit std::atomic<const GifUnitTable*> s_gif_unit{nullptr};
	constinit std::atomic<void (*)(u32, u32, GIF_PATH)> s_path_packet_hook{nullptr};
	// The register image without a GIF unit.
	alignas(16) constexpr u8 kNoGSRegisters[8192] = {};

	const u8* GSRegisters()
	{
		const GifUnitTable* table = s_gif_unit.load(std::memory_order_acquire);
		return table ? table->gs_registers : kNoGSRegisters;
	}
} // namespace

namespace
{
	using namespace ZADA;

	struct Slot
	{
		u32 w[4];
		u64 d1() const { return static_cast<u64>(w[2]) | (static_cast<u64>(w[3]) << 32); }
		void set_d1(u64 v)
		{
			w[2] = static_cast<u32>(v);
			w[3] = static_cast<u32>(v >> 32);
		}
	};
	static_assert(sizeof(Slot) == 16);

	struct alignas(64) RingStorage
	{
		Slot slots[RingBufferSize];
		GSPrivRegSet regs;
	};
	static_assert(sizeof(GSPrivRegSet) == 8192);

	// Each position on a 128-byte block of its own.
	struct alignas(128) Position
	{
		std::atomic<u32> value{0};
		char pad[128 - sizeof(std::atomic<u32>)];
	};
	static_assert(sizeof(Position) == 128);

	RingStorage s_ring;
	Position s_write_pos;
	Position s_read_pos;

	std::atomic<bool> s_open_flag{false};
	std::atomic<bool> s_run_idle{false};
	std::atomic<bool> s_space_waiting{false};
	std::atomic<s32> s_space_countdown{0};
	// The free slots the waiting producer needs more than.
	std::atomic<u32> s_space_wanted{0};
	std::atomic<bool> s_vsync_waiting{false};
	std::atomic<s32> s_queued_field_ends{0};
	// A hardware reset's drop: the slot of its GSReset command with DropPending set, 0 when none. The
	// producer announces it before it publishes the command; the GS thread clears it once it has
	// dropped up to that slot, so a drop seen before its command is published is kept, not lost.
	constexpr u32 DropPending = 0x80000000u;
	static_assert((RingBufferMask & DropPending) == 0);
	std::atomic<u32> s_reset_drop{0};
	void (*s_reset_announced_hook)() = nullptr;
	void (*s_waiter_flag_hook)() = nullptr;
	std::atomic<bool> s_stop_request{false};
	// Serialises the producers: the CPU thread queues GS work, but functions come from any thread
	// (the GS thread itself, workers, the input and UI threads). Held only while slots are written,
	// never while a producer waits for space or for the GS thread, so a test-and-set lock serves: one
	// exchange to take it and a plain store to release it on the packet path. It lies on a block of
	// its own, away from the flags the GS thread writes per command.
	class alignas(128) ProducerLock
	{
	public:
		void lock()
		{
			while (m_held.exchange(true, std::memory_order_acquire))
			{
				// A holder that lost its processor is given the chance to finish.
				for (u32 spins = 0; m_held.load(std::memory_order_relaxed); spins++)
				{
					if (spins < 256)
						Threading::SpinWait();
					else
						std::this_thread::yield();
				}
			}
		}
		void unlock() { m_held.store(false, std::memory_order_release); }

		// Slots queued since the GS thread was last woken. Producers update it under the lock; a wake
		// from elsewhere may reset it concurrently, which only moves the next wake.
		std::atomic<s32> tally{0};

	private:
		std::atomic<bool> m_held{false};
	};
	ProducerLock s_producer_lock;
	std::atomic<s32>& s_tally = s_producer_lock.tally;
	// The ring-space wait has one waiter flag and one countdown: producers wait for space one at a time.
	std::mutex s_space_wait_mutex;
	// Only the GS thread makes room in the ring, so it never waits for it: functions it posts to itself
	// while the ring is full are kept here and run once the command it is executing has finished.
	// Touched by the GS thread alone.
	thread_local bool t_on_gs_thread = false;
	std::vector<std::unique_ptr<std::function<void()>>> s_own_overflow;
	u64 s_fifo_regs[3] = {};
	void (*s_fifo_read_hook)(u8*, u32) = nullptr;

	Threading::WorkSema s_sem_event;
	Threading::UserspaceSemaphore s_sem_ring_space;
	Threading::UserspaceSemaphore s_sem_vsync;
	Threading::UserspaceSemaphore s_sem_open_close;
	Threading::Thread s_gs_thread;

	// Joins a thread still running when the library unloads: destroying a thread object that holds a
	// thread is an invariant failure.
	struct ThreadReaper
	{
		~ThreadReaper()
		{
			if (s_gs_thread)
				StopThread();
		}
	} s_thread_reaper;

	[[noreturn]] void Fail(int line, const char* function, const char* message)
	{
		pxOnAssertFail("ZADA", line, function, message);
	}

	Slot& SlotAt(u32 pos)
	{
		return s_ring.slots[pos & RingBufferMask];
	}

	u32 FreeSlots()
	{
		const u32 read = s_read_pos.value.load(std::memory_order_acquire);
		const u32 write = s_write_pos.value.load(std::memory_order_relaxed);
		return read > write ? read - write : read - write + RingBufferSize;
	}

	void Wake()
	{
		s_sem_event.SignalWork();
		s_tally.store(0, std::memory_order_relaxed);
	}

	// Under the producer lock.
	s32 AddTally(s32 slots)
	{
		const s32 tally = s_tally.load(std::memory_order_relaxed) + slots;
		s_tally.store(tally, std::memory_order_relaxed);
		return tally;
	}

	void WaitForSpace(u32 n)
	{
		u32 free = FreeSlots();
		if (free > n)
			return;
		s_space_countdown.store(static_cast<s32>((RingBufferSize - free) / 4), std::memory_order_release);
		s_space_wanted.store(n, std::memory_order_release);
		do
		{
			if (s_waiter_flag_hook)
				s_waiter_flag_hook();
			s_space_waiting.store(true, std::memory_order_release);
			Wake();
			s_sem_ring_space.Wait();
			free = FreeSlots();
		} while (free <= n);
	}

	// Takes the producer lock with more than n slots free. A producer that must wait does so without
	// the lock, so a producer that finds room (the GS thread posting to itself among them) is not held
	// behind it.
	std::unique_lock<ProducerLock> ReserveSlots(u32 n)
	{
		std::unique_lock<ProducerLock> lock(s_producer_lock);
		while (FreeSlots() <= n)
		{
			lock.unlock();
			{
				std::lock_guard<std::mutex> waiting(s_space_wait_mutex);
				WaitForSpace(n);
			}
			lock.lock();
		}
		return lock;
	}

	// Writes one slot; the caller holds the producer lock and publishes it.
	u32 WriteSingle(Command cmd, u32 w1, u32 w2, u32 w3)
	{
		const u32 pos = s_write_pos.value.load(std::memory_order_relaxed);
		SlotAt(pos) = Slot{{static_cast<u32>(cmd), w1, w2, w3}};
		return pos;
	}

	void Publish(u32 pos, u32 count)
	{
		s_write_pos.value.store((pos + count) & RingBufferMask, std::memory_order_release);
	}

	// Writes a one-slot command carrying a pointer and wakes the GS thread; the caller holds the
	// producer lock with room for the slot.
	void WritePointer(Command cmd, u32 w1, const void* ptr)
	{
		const u32 pos = s_write_pos.value.load(std::memory_order_relaxed);
		Slot& s = SlotAt(pos);
		s.w[0] = static_cast<u32>(cmd);
		s.w[1] = w1;
		s.set_d1(reinterpret_cast<u64>(ptr));
		Publish(pos, 1);
		AddTally(1);
		Wake();
	}

	void QueuePointer(Command cmd, u32 w1, const void* ptr)
	{
		const std::unique_lock<ProducerLock> lock = ReserveSlots(1);
		WritePointer(cmd, w1, ptr);
	}

	// Runs the functions the GS thread posted to itself while the ring was full, in their order; those
	// may post more.
	void RunOwnOverflow()
	{
		while (!s_own_overflow.empty())
		{
			std::vector<std::unique_ptr<std::function<void()>>> batch = std::move(s_own_overflow);
			s_own_overflow.clear();
			for (const std::unique_ptr<std::function<void()>>& func : batch)
				(*func)();
		}
	}

	void WaitForDrain()
	{
		if (!s_sem_event.WaitForEmpty())
			Fail(__LINE__, "void ZADA::WaitGS(bool, bool, bool)", "ZADA Thread Died");
	}

	// Only packets the GIF unit queued name a path, and the unit registers before it queues any.
	const GifUnitTable& GifUnit()
	{
		const GifUnitTable* table = s_gif_unit.load(std::memory_order_acquire);
		if (!table)
			Fail(__LINE__, "const GifUnitTable& GifUnit()", "a GIF packet without a GIF unit");
		return *table;
	}

	void TransferPath(GIF_PATH path, u32 offset, u32 size)
	{
		Gif_Path& p = GifUnit().paths[path];
		if (offset != NoDataOffset && size >= 16)
			GSgifTransfer(p.bytes + offset, size / 16);
		p.outstanding.fetch_sub(static_cast<s32>(size), std::memory_order_acq_rel);
	}

	void TakeVU1Packet(std::unique_lock<std::mutex>& lock, bool transfer)
	{
		Threading::UserspaceSemaphore& sem = *GifUnit().vu1_packets;
		if (!sem.TryWait())
		{
			lock.unlock();
			sem.Wait();
			lock.lock();
		}
		Gif_Path& p1 = GifUnit().paths[GIF_PATH_1];
		Gif_MTVU& queue = *p1.mtvu;
		if (queue.Empty())
		{
			Console.Error("MTVU: Expected gsPackQueue to have elements!");
			return;
		}
		const u32 r = queue.readIndex.load(std::memory_order_relaxed);
		const GS_MTVU_Packet entry = queue.gsPackQueue[r];
		if (transfer && entry.size != 0)
			GSgifTransfer(p1.bytes + entry.offset, entry.size / 16);
		p1.outstanding.fetch_sub(static_cast<s32>(entry.size + entry.readAmount), std::memory_order_acq_rel);
		queue.readIndex.store((r + 1) % Gif_MTVU::QueueSize, std::memory_order_release);
	}

	void FinishFieldEnd()
	{
		s_queued_field_ends.fetch_sub(1, std::memory_order_acq_rel);
		if (s_vsync_waiting.exchange(false, std::memory_order_acq_rel))
			s_sem_vsync.Post();
	}

	// Executes the command at `pos` and returns its slot count. A dropped command (a hardware reset
	// came after it) keeps the books of what it carried but does no GS work: packets leave the paths'
	// outstanding counts, functions are freed uncalled, freezes report a refusal and FIFO reads zeros.
	u32 ExecuteCommand(u32 pos, std::unique_lock<std::mutex>& lock, bool drop)
	{
		const Slot s = SlotAt(pos);
		switch (static_cast<Command>(s.w[0]))
		{
			case Command::FieldEnd:
			{
				if (!drop)
				{
					u8* regs = reinterpret_cast<u8*>(&s_ring.regs);
					for (u32 i = 0; i < 15; i++)
						std::memcpy(regs + i * 16, &SlotAt(pos + 1 + i), 16);
					const Slot& extra = SlotAt(pos + 16);
					const Slot& flag = SlotAt(pos + 17);
					s_ring.regs.CSR = extra.w[0];
					s_ring.regs.IMR = extra.w[1];
					s_ring.regs.SIGLBLID = extra.d1();
					GSvsync(1 - ((extra.w[0] >> 13) & 1), flag.w[0] != 0);
				}
				FinishFieldEnd();
				return FieldEndSlots;
			}
			case Command::StateFreeze:
			{
				auto* data = reinterpret_cast<FreezeData*>(s.d1());
				data->retval = drop ? -1 : GSfreeze(static_cast<FreezeAction>(s.w[1]), data->fdata);
				return 1;
			}
			case Command::GSReset:
				if (!drop)
					GSreset(s.w[1] != 0);
				return 1;
			case Command::GIFSoftReset:
				if (!drop)
					GSgifSoftReset(s.w[1]);
				return 1;
			case Command::PathPacket: TransferPath(static_cast<GIF_PATH>(s.w[3]), drop ? NoDataOffset : s.w[1], s.w[2]); return 1;
			case Command::VU1Packet: TakeVU1Packet(lock, !drop); return 1;
			case Command::FIFORead:
			{
				u8* mem = reinterpret_cast<u8*>(s.d1());
				if (drop)
					std::memset(mem, 0, static_cast<size_t>(s.w[1]) * 16);
				else
					GSInitAndReadFIFO(mem, s.w[1]);
				return 1;
			}
			case Command::RunFunction:
			{
				std::unique_ptr<std::function<void()>> func(reinterpret_cast<std::function<void()>*>(s.d1()));
				// The slot gives the function up first: a function that throws leaves its slot to be
				// dropped with the rest of the queue, which must not free it a second time.
				SlotAt(pos).set_d1(0);
				if (!drop && func)
					(*func)();
				return 1;
			}
		}
		Fail(__LINE__, "void ZADA::ThreadEntryPoint()", "Invalid command");
	}

	void AdvanceRead(u32 read, u32 slots)
	{
		s_read_pos.value.store((read + slots) & RingBufferMask, std::memory_order_release);
		if (s_space_waiting.load(std::memory_order_acquire))
		{
			if (s_space_countdown.fetch_sub(static_cast<s32>(slots), std::memory_order_acq_rel) <= 0)
			{
				s_space_waiting.store(false, std::memory_order_release);
				s_sem_ring_space.Post();
			}
		}
	}

	// Whether `pos` lies in the published part of the ring, [read, write).
	bool IsPublished(u32 pos, u32 read, u32 write)
	{
		return ((pos - read) & RingBufferMask) < ((write - read) & RingBufferMask);
	}

	// Drops the commands before a hardware reset's GSReset at `target`.
	void DropToResetTarget(std::unique_lock<std::mutex>& lock, u32 read, u32 target)
	{
		while (read != target)
		{
			const u32 slots = ExecuteCommand(read, lock, true);
			AdvanceRead(read, slots);
			read = (read + slots) & RingBufferMask;
		}
	}

	void ExecuteQueue(std::unique_lock<std::mutex>& lock)
	{
		for (;;)
		{
			RunOwnOverflow();
			const u32 write = s_write_pos.value.load(std::memory_order_acquire);
			u32 drop = s_reset_drop.load(std::memory_order_acquire);
			const u32 read = s_read_pos.value.load(std::memory_order_relaxed);
			if (drop != 0)
			{
				const u32 target = drop & RingBufferMask;
				if (!IsPublished(target, read, write))
				{
					// The reset's producer has announced the drop and is about to publish its command;
					// the GS thread never passes an announced target, so nothing before it may run
					// meanwhile.
					std::this_thread::yield();
					continue;
				}
				DropToResetTarget(lock, read, target);
				// A later reset may have announced a target of its own meanwhile: that one stays.
				s_reset_drop.compare_exchange_strong(drop, 0, std::memory_order_acq_rel, std::memory_order_relaxed);
				continue;
			}
			if (read == write)
				return;
			const u32 slots = ExecuteCommand(read, lock, false);
			AdvanceRead(read, slots);
		}
	}

	// A closed GS thread makes no room: it answers a waiting producer only if the ring has the room it
	// waits for (its flag was raised after the close's drop). One that filled the ring while the thread
	// was closed sleeps until the next open drains it; answered at once, it would go round its wait,
	// and this thread with it, until then.
	void AnswerSpaceWaiterWhileClosed()
	{
		if (!s_space_waiting.load(std::memory_order_acquire))
			return;
		const u32 read = s_read_pos.value.load(std::memory_order_relaxed);
		const u32 write = s_write_pos.value.load(std::memory_order_acquire);
		const u32 free = read > write ? read - write : read - write + RingBufferSize;
		if (free <= s_space_wanted.load(std::memory_order_acquire))
			return;
		if (s_space_waiting.exchange(false, std::memory_order_acq_rel))
		{
			s_space_countdown.store(0, std::memory_order_release);
			s_sem_ring_space.Post();
		}
	}

	// Drops every queued command (the GS thread closes).
	void DropAll(std::unique_lock<std::mutex>& lock)
	{
		const u32 write = s_write_pos.value.load(std::memory_order_acquire);
		u32 drop = s_reset_drop.load(std::memory_order_acquire);
		s_own_overflow.clear();
		u32 read = s_read_pos.value.load(std::memory_order_relaxed);
		// A reset published after `write` keeps its drop for the next open.
		if (drop != 0 && IsPublished(drop & RingBufferMask, read, write))
			s_reset_drop.compare_exchange_strong(drop, 0, std::memory_order_acq_rel, std::memory_order_relaxed);
		while (read != write)
		{
			const u32 slots = ExecuteCommand(read, lock, true);
			read = (read + slots) & RingBufferMask;
			s_read_pos.value.store(read, std::memory_order_release);
		}
		// A producer waiting for ring space has it now; its command is queued for the next open.
		if (s_space_waiting.exchange(false, std::memory_order_acq_rel))
		{
			s_space_countdown.store(0, std::memory_order_release);
			s_sem_ring_space.Post();
		}
	}

	// Where an open of the GS stood when an exception left it: who waits for the thread then.
	enum class SessionStep
	{
		Opening, // the opener waits for the open's answer
		Running, // a closer may have cleared the open flag and wait for the close's answer
		Closing, // the closer waits for the close's answer
	};

	// An exception ended the open GS: it is reported, the renderer closed, the queue dropped and every
	// waiter released, and the thread goes back to waiting for the next open.
	void EndSessionAfterException(SessionStep step, const char* what)
	{
		Console.Error("GS thread: %s; the GS is closed.", what);
		Host::ReportErrorAsync("GS Error", fmt::format("The GS stopped after an error: {}", what));
		try
		{
			std::unique_lock<std::mutex> lock(s_mtx_RingBufferBusy2);
			DropAll(lock);
			// A thread waiting for the ring to drain sees it empty, not the thread gone.
			while (s_sem_event.CheckForWork())
				DropAll(lock);
		}
		catch (...)
		{
			Console.Error("GS thread: the queue could not be dropped after the error.");
		}
		try
		{
			GSclose();
		}
		catch (...)
		{
			Console.Error("GS thread: the renderer could not be closed after the error.");
		}
		const bool was_open = s_open_flag.exchange(false, std::memory_order_acq_rel);
		if (step != SessionStep::Running || !was_open)
			s_sem_open_close.Post();
		if (s_space_waiting.exchange(false, std::memory_order_acq_rel))
		{
			s_space_countdown.store(0, std::memory_order_release);
			s_sem_ring_space.Post();
		}
		if (s_vsync_waiting.exchange(false, std::memory_order_acq_rel))
			s_sem_vsync.Post();
		s_sem_event.Reset();
	}

	// One open of the GS, from GSopen to GSclose.
	void RunSession(SessionStep& step)
	{
		step = SessionStep::Opening;
		std::memcpy(&s_ring.regs, GSRegisters(), sizeof(s_ring.regs));
		const bool opened = GSopen(EmuConfig.GS, EmuConfig.GS.Renderer, &s_ring.regs, GSGetVMQueries().effective_vsync_mode(),
			GSGetVMQueries().should_allow_present_throttle());
		s_open_flag.store(opened, std::memory_order_release);
		step = SessionStep::Running;
		s_sem_open_close.Post();
		if (!opened)
			return;
		// What was queued while the thread was closed runs now, not at the next wake: its producers
		// woke only the closed thread, and one of them may be waiting for the room this makes.
		if (s_read_pos.value.load(std::memory_order_relaxed) != s_write_pos.value.load(std::memory_order_acquire))
			Wake();

		std::unique_lock<std::mutex> lock(s_mtx_RingBufferBusy2);
		for (;;)
		{
			if (!s_run_idle.load(std::memory_order_acquire) || GSGetVMQueries().is_paused() || !GSHasDisplayWindow())
			{
				lock.unlock();
				s_sem_event.WaitForWork();
				lock.lock();
			}
			else if (!s_sem_event.CheckForWork())
			{
				GSPresentCurrentFrame();
				GSThrottlePresentation();
			}

			if (!s_open_flag.load(std::memory_order_acquire))
				break;

			ExecuteQueue(lock);

			if (s_space_waiting.exchange(false, std::memory_order_acq_rel))
			{
				s_space_countdown.store(0, std::memory_order_release);
				s_sem_ring_space.Post();
			}
			if (s_vsync_waiting.exchange(false, std::memory_order_acq_rel))
				s_sem_vsync.Post();
		}

		step = SessionStep::Closing;
		DropAll(lock);
		s_sem_event.Kill();
		lock.unlock();
		if (s_open_flag.load(std::memory_order_acquire))
			Fail(__LINE__, "void ZADA::ThreadEntryPoint()", "Open flag is clear on close");
		GSclose();
		s_sem_open_close.Post();
		s_sem_event.Reset();
	}

	void ThreadEntryPoint()
	{
		Threading::SetNameOfCurrentThread("GS");
		t_on_gs_thread = true;
		PageFaultHandler::InstallSecondaryThread();
		jxo::platform::resetFpControl();

		for (;;)
		{
			while (!s_open_flag.load(std::memory_order_acquire))
			{
				// A producer may raise its waiter flag after the close's last look at it (it wakes this
				// thread after raising it): a closed thread answers it, or it would wait until the next
				// open. Its command is queued for that open.
				AnswerSpaceWaiterWhileClosed();
				if (s_vsync_waiting.exchange(false, std::memory_order_acq_rel))
					s_sem_vsync.Post();
				if (s_stop_request.load(std::memory_order_acquire))
				{
					s_sem_event.Kill();
					return;
				}
				s_sem_event.WaitForWork();
			}

			// An exception escaping here would end the process: it ends this open of the GS instead.
			SessionStep step = SessionStep::Opening;
			try
			{
				RunSession(step);
			}
			catch (const std::exception& e)
			{
				EndSessionAfterException(step, e.what());
			}
			catch (...)
			{
				EndSessionAfterException(step, "an unknown exception");
			}
		}
	}

	void StartThread()
	{
		if (s_open_flag.load(std::memory_order_acquire))
			Fail(__LINE__, "void ZADA::StartThread()", "GS thread should not be opened when starting");
		s_sem_event.Reset();
		s_stop_request.store(false, std::memory_order_release);
		s_gs_thread.Start(ThreadEntryPoint);
	}

	void RequireOpen(const char* function, int line)
	{
		if (!IsOpen())
			Fail(line, function, "ZADA is running");
	}
} // namespace

void ZADA::PostVsyncStart(bool registers_written)
{
	std::unique_lock<ProducerLock> lock = ReserveSlots(FieldEndSlots);
	const u32 pos = s_write_pos.value.load(std::memory_order_relaxed);
	SlotAt(pos) = Slot{{static_cast<u32>(Command::FieldEnd), FieldEndSlots - 1, 0, 0}};
	const u8* const gs_registers = GSRegisters();
	for (u32 i = 0; i < 15; i++)
		std::memcpy(&SlotAt(pos + 1 + i), gs_registers + i * 16, 16);
	Slot& extra = SlotAt(pos + 16);
	u32 csr, imr;
	u64 siglblid;
	std::memcpy(&csr, gs_registers + 0x1000, 4);
	std::memcpy(&imr, gs_registers + 0x1010, 4);
	std::memcpy(&siglblid, gs_registers + 0x1080, 8);
	extra.w[0] = csr;
	extra.w[1] = imr;
	extra.set_d1(siglblid);
	SlotAt(pos + 17) = Slot{{registers_written ? 1u : 0u, 0, 0, 0}};
	Publish(pos, FieldEndSlots);

	AddTally(FieldEndSlots - 1);
	Wake();
	lock.unlock();

	if (s_queued_field_ends.fetch_add(1, std::memory_order_acq_rel) >= EmuConfig.GS.VsyncQueueSize)
	{
		if (s_waiter_flag_hook)
			s_waiter_flag_hook();
		s_vsync_waiting.store(true, std::memory_order_release);
		// The GS thread may have finished the field end just before the flag was set: wake it so
		// that it passes its empty-ring check, which answers the flag.
		Wake();
		s_sem_vsync.Wait();
	}
}

void ZADA::RunOnGSThread(std::function<void()> func)
{
	auto heap = std::make_unique<std::function<void()>>(std::move(func));
	if (t_on_gs_thread)
	{
		std::unique_lock<ProducerLock> lock(s_producer_lock);
		if (FreeSlots() <= 1)
		{
			lock.unlock();
			s_own_overflow.push_back(std::move(heap));
			return;
		}
		WritePointer(Command::RunFunction, 0, heap.release());
		return;
	}
	QueuePointer(Command::RunFunction, 0, heap.release());
}

void ZADA::ResetGS(bool hardware_reset)
{
	const std::unique_lock<ProducerLock> lock = ReserveSlots(1);
	const u32 pos = WriteSingle(Command::GSReset, hardware_reset ? 1 : 0, 0, 0);
	if (hardware_reset)
	{
		s_reset_drop.store(pos | DropPending, std::memory_order_release);
		if (s_reset_announced_hook)
			s_reset_announced_hook();
	}
	Publish(pos, 1);
	AddTally(1);
	if (hardware_reset)
		Wake();
}

void ZADA::SendSimpleGSPacket(Command cmd, u32 w1, u32 w2, GIF_PATH path)
{
	if (cmd == Command::PathPacket)
	{
		if (auto* const hook = s_path_packet_hook.load(std::memory_order_acquire))
			hook(w1, w2, path);
	}
	const std::unique_lock<ProducerLock> lock = ReserveSlots(1);
	const u32 pos = WriteSingle(cmd, w1, w2, static_cast<u32>(path));
	Publish(pos, 1);
	if (AddTally(static_cast<s32>(w2 / 16 + 1)) > static_cast<s32>(WakeThreshold))
		Wake();
}

void ZADA::GameChanged()
{
	RequireOpen("void ZADA::GameChanged()", __LINE__);
	RunOnGSThread([] { GSGameChanged(GSGetVMQueries().has_valid_vm()); });
}

void ZADA::UpdateVSyncMode()
{
	const GSVSyncMode mode = GSGetVMQueries().effective_vsync_mode();
	const bool allow = GSGetVMQueries().should_allow_present_throttle();
	RequireOpen("void ZADA::SetVSyncMode(GSVSyncMode, bool)", __LINE__);
	RunOnGSThread([mode, allow]() { GSSetVSyncMode(mode, allow); });
}

void ZADA::PresentCurrentFrame()
{
	if (s_run_idle.load(std::memory_order_acquire))
		return;
	RunOnGSThread(GSPresentCurrentFrame);
}

void ZADA::SetRunIdle(bool enabled)
{
	s_run_idle.store(enabled, std::memory_order_release);
}

void ZADA::ApplySettings()
{
	RequireOpen("void ZADA::ApplySettings()", __LINE__);
	RunOnGSThread([options = EmuConfig.GS]() { GSUpdateConfig(options); });
	if (EmuConfig.GS.HWDownloadMode == 3)
		WaitGS(false, false, false);
}

void ZADA::SetSoftwareRendering(bool software, u8 interlace_mode, bool show_message)
{
	RequireOpen("void ZADA::SetSoftwareRendering(bool, GSInterlaceMode, bool)", __LINE__);
	if (show_message)
	{
		constexpr const char* ICON_SWITCH_RENDERER = "\xee\x8b\x8a"; // U+E2CA
		Host::AddIconOSDMessage("SwitchRenderer", ICON_SWITCH_RENDERER,
			software ? Host::TranslateToString("GS", "Switching to Software Renderer...")
					 : Host::TranslateToString("GS", "Switching to Hardware Renderer..."),
			2.5f);
	}
	RunOnGSThread([software, interlace_mode]() { GSSetSoftwareRendering(software, interlace_mode); });
	if (EmuConfig.GS.HWDownloadMode == 3)
		WaitGS(false, false, false);
}

void ZADA::ToggleSoftwareRendering()
{
	SetSoftwareRendering(GSIsHardwareRenderer(), EmuConfig.GS.deinterlace_mode, true);
}

bool ZADA::SaveMemorySnapshot(
	u32 window_width, u32 window_height, bool apply_aspect, bool crop_borders, u32* width, u32* height, std::vector<u32>* pixels)
{
	// The function refers to the caller's outputs, so it is queued only when it will have run by the
	// time this returns.
	if (!IsOpen())
		return false;
	bool result = false;
	RunOnGSThread([&]()
		{ result = GSSaveSnapshotToMemory(window_width, window_height, apply_aspect, crop_borders, width, height, pixels); });
	WaitGS(false, false, false);
	return result;
}

void ZADA::Freeze(FreezeAction action, FreezeData& data)
{
	if (!IsOpen())
		Fail(__LINE__, "void ZADA::Freeze(FreezeAction, ZADA::FreezeData&)", "GS thread is open");
	if (action == FreezeAction::Load)
		WaitGS(true, false, false);
	QueuePointer(Command::StateFreeze, static_cast<u32>(action), &data);
	WaitForDrain();
}

void ZADA::InitAndReadFIFO(u8* mem, u32 qwc)
{
	// A closed GS thread would serve a queued read only at its next open, into a buffer its caller
	// has long given up: the request is dropped and the destination left as it is.
	if (!IsOpen())
	{
		if (s_fifo_read_hook)
			s_fifo_read_hook(mem, qwc);
		return;
	}
	if (GSIsHardwareRenderer() && EmuConfig.GS.HWDownloadMode == 3)
	{
		GSReadLocalMemoryUnsync(mem, qwc, s_fifo_regs[0], s_fifo_regs[1], s_fifo_regs[2]);
		return;
	}
	if (GSIsHardwareRenderer() && EmuConfig.GS.HWDownloadMode > 3)
	{
		std::memset(mem, 0, static_cast<size_t>(qwc) * 16);
		return;
	}
	QueuePointer(Command::FIFORead, qwc, mem);
	WaitForDrain();
}

void ZADA::SetFIFOTransferRegisters(u64 bitbltbuf, u64 trxpos, u64 trxreg)
{
	s_fifo_regs[0] = bitbltbuf;
	s_fifo_regs[1] = trxpos;
	s_fifo_regs[2] = trxreg;
}

void ZADA::WaitGS(bool sync_registers, bool weak_wait, bool is_mtvu)
{
	if (!IsOpen())
		return;
	Wake();
	const GifUnitTable* const gif_unit = s_gif_unit.load(std::memory_order_acquire);
	if (weak_wait && is_mtvu && gif_unit)
	{
		// Progress is one VU1 packet taken. The ring lock is the barrier: once taken and released,
		// the GS thread finished the batch it was executing. An empty ring can take no packet, so the
		// wait ends there as well; before the machine's first reset path 1 has no queue at all.
		const Gif_MTVU* const queue = gif_unit->paths[GIF_PATH_1].mtvu;
		const u32 pending = queue ? queue->Pending() : 0;
		while (pending != 0)
		{
			{
				std::lock_guard<std::mutex> lock(s_mtx_RingBufferBusy2);
			}
			if (queue->Pending() != pending)
				break;
			if (s_read_pos.value.load(std::memory_order_acquire) == s_write_pos.value.load(std::memory_order_relaxed))
				break;
			Threading::SpinWait();
		}
	}
	else
	{
		WaitForDrain();
	}
	if (sync_registers)
		std::memcpy(&s_ring.regs, GSRegisters(), sizeof(s_ring.regs));
}

bool ZADA::WaitForOpen()
{
	if (s_open_flag.load(std::memory_order_acquire))
		return true;
	if (!s_gs_thread)
		StartThread();
	s_open_flag.store(true, std::memory_order_release);
	Wake();
	s_sem_open_close.Wait();
	if (!s_open_flag.load(std::memory_order_acquire))
	{
		Console.Error("GS failed to open.");
		return false;
	}
	return true;
}

void ZADA::WaitForClose()
{
	// One exchange, so that a GS thread ending its open after an error sees whether a close waits.
	if (!s_open_flag.exchange(false, std::memory_order_acq_rel))
		return;
	Wake();
	s_sem_open_close.Wait();
}

void ZADA::StopThread()
{
	if (!s_gs_thread)
		return;
	WaitForClose();
	s_stop_request.store(true, std::memory_order_release);
	Wake();
	s_gs_thread.Join();
	s_stop_request.store(false, std::memory_order_release);
}

bool ZADA::IsOpen()
{
	return s_open_flag.load(std::memory_order_acquire);
}

Threading::ThreadHandle ZADA::GetThreadHandle()
{
	return static_cast<const Threading::ThreadHandle&>(s_gs_thread);
}

s32 ZADA::GetCurrentVsyncQueueSize()
{
	return s_queued_field_ends.load(std::memory_order_acquire);
}

namespace
{
	// The performance overlay below this library shows the queue through its query.
	[[maybe_unused]] const bool s_vsync_queue_query_installed =
		(ImGuiOverlays::SetVsyncQueueSizeQuery(&ZADA::GetCurrentVsyncQueueSize), true);
	// The ImGui manager below this library queues host input to the GS thread through the ring.
	[[maybe_unused]] const bool s_input_poster_installed =
		(ImGuiManager::Internal::SetGSThreadPoster(&ZADA::RunOnGSThread), true);
} // namespace

u32 ZADA::Internal::GetWritePosition()
{
	return s_write_pos.value.load(std::memory_order_acquire);
}

u32 ZADA::Internal::GetReadPosition()
{
	return s_read_pos.value.load(std::memory_order_acquire);
}

void ZADA::Internal::SetResetAnnouncedHook(void (*hook)())
{
	s_reset_announced_hook = hook;
}

void ZADA::Internal::SetPathPacketHook(void (*hook)(u32, u32, GIF_PATH))
{
	s_path_packet_hook.store(hook, std::memory_order_release);
}

void ZADA::Internal::SetWaiterFlagHook(void (*hook)())
{
	s_waiter_flag_hook = hook;
}

void ZADA::Internal::SetFIFOReadHook(void (*hook)(u8*, u32))
{
	s_fifo_read_hook = hook;
}

void ZADA::Internal::DiscardQueued()
{
	if (s_gs_thread || IsOpen())
		return;
	std::unique_lock<std::mutex> lock(s_mtx_RingBufferBusy2);
	DropAll(lock);
}

GSPrivRegSet* ZADA::GetRegisterCopy()
{
	return &s_ring.regs;
}

void ZADA::SetGifUnit(const GifUnitTable* table)
{
	s_gif_unit.store(table, std::memory_order_release);
}
