// Writing the VU1 thread's command ring: reserving room, the VIF row and column registers, and the
// "MTVU" section of save states, whose load hands the VU1 state over to the consumer through the ring.
#include "wexlo/emu/MTVU/MTVU.h"

#include "wexlo/SaveState.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/VIF/Vif.h"

#include <cstring>

namespace
{
	// Room kept between the writer and a reader ahead of it.
	constexpr u32 kHeadroom = 4096;
	// The last word a command may occupy.
	constexpr u32 kLastWord = VU_Thread::buffer_size - 1;
	constexpr u32 kVU1MemorySize = 0x4000;
} // namespace

void VU_Thread::ReserveSpace(u32 size)
{
	// A reader ahead of the writer by no more than `limit` words still needs what lies in between.
	const auto reader_in_the_way = [this](u32 limit)
	{
		const u32 read = m_ato_read_pos.load(std::memory_order_acquire);
		return read > m_write_pos && read - m_write_pos <= limit;
	};
	// With no consumer the ring is never read: nothing is waited for, and what is dropped at a
	// wrap is what nobody would have read.
	const bool consumer = HasConsumer();

	if (m_write_pos + size > kLastWord)
	{
		// A reader still at word 0 has everything up to the writer unread: published now, the wrap
		// would read as an empty ring and the words after it would overwrite what it has yet to take.
		const auto reader_at_start = [this] { return m_ato_read_pos.load(std::memory_order_acquire) == 0; };
		while (consumer && (reader_in_the_way(1 + kHeadroom) || reader_at_start()))
		{
			KickStart();
			std::this_thread::yield();
		}
		buffer[m_write_pos] = MTVU_NULL_PACKET;
		m_write_pos = 0;
		m_ato_write_pos.store(0, std::memory_order_release);
	}

	while (consumer && reader_in_the_way(size + kHeadroom))
	{
		KickStart();
		std::this_thread::yield();
	}
}

void VU_Thread::Write(const void* data, u32 size)
{
	std::memcpy(&buffer[m_write_pos], data, size);
	m_write_pos += (size + 3) / 4;
}

void VU_Thread::CommitWritePos()
{
	m_ato_write_pos.store(m_write_pos, std::memory_order_release);
	KickStart();
}

void VU_Thread::WriteCol(vifStruct& v)
{
	ReserveSpace(5);
	Write(MTVU_VIF_WRITE_COL);
	Write(v.col, sizeof(v.col));
	CommitWritePos();
}

void VU_Thread::WriteRow(vifStruct& v)
{
	ReserveSpace(5);
	Write(MTVU_VIF_WRITE_ROW);
	Write(v.row, sizeof(v.row));
	CommitWritePos();
}

void VU_Thread::ResetState()
{
	vuCycleIdx = 0;
	m_write_pos = 0;
	m_ato_write_pos.store(0, std::memory_order_release);
	m_ato_read_pos.store(0, std::memory_order_release);
	std::memset(vuState, 0, sizeof(vuState));
	for (std::atomic<u32>& cycles : vuCycles)
		cycles.store(0, std::memory_order_relaxed);
	mtvuInterrupts.store(0, std::memory_order_release);
}

namespace
{
	void QueueMemory(VU_Thread& thread, u32 command, const u8* memory)
	{
		thread.ReserveSpace(3 + kVU1MemorySize / 4);
		thread.Write(command);
		thread.Write(0u); // offset
		thread.Write(kVU1MemorySize);
		thread.Write(memory, kVU1MemorySize);
		thread.CommitWritePos();
	}

	template <size_t N>
	void QueueRegisters(VU_Thread& thread, u32 command, const u8 (&state)[N])
	{
		thread.ReserveSpace(1 + N / 4);
		thread.Write(command);
		thread.Write(state, N);
		thread.CommitWritePos();
	}
} // namespace

bool SaveStateBase::mtvuFreeze()
{
	if (!FreezeTag("MTVU"))
		return false;

	if (IsLoading())
	{
		// The consumer takes the machine's VU1 over as it was saved.
		vu1Thread.ResetState();
		vu1Thread.WriteCol(vif1);
		vu1Thread.WriteRow(vif1);
		QueueMemory(vu1Thread, VU_Thread::MTVU_VU_WRITE_MICRO, vuRegs[1].microMem);
		QueueMemory(vu1Thread, VU_Thread::MTVU_VU_WRITE_DATA, vuRegs[1].dataMem);
		QueueRegisters(vu1Thread, VU_Thread::MTVU_VU_WRITE_VIREGS, vuRegs[1].VIState);
		QueueRegisters(vu1Thread, VU_Thread::MTVU_VU_WRITE_VFREGS, vuRegs[1].VFState);
	}

	// The cycle counters are the consumer's own: a loaded state leaves them at 0.
	for (std::atomic<u32>& counter : vu1Thread.vuCycles)
	{
		u32 cycles = counter.load(std::memory_order_relaxed);
		Freeze(cycles);
	}

	u32 interrupts = vu1Thread.mtvuInterrupts.load(std::memory_order_acquire);
	u64 signal = vu1Thread.gsSignal.load(std::memory_order_acquire);
	u64 label = vu1Thread.gsLabel.load(std::memory_order_acquire);
	Freeze(interrupts);
	Freeze(signal);
	Freeze(label);
	Freeze(vu1Thread.vuCycleIdx);
	if (IsLoading())
	{
		vu1Thread.mtvuInterrupts.store(interrupts, std::memory_order_release);
		vu1Thread.gsSignal.store(signal, std::memory_order_release);
		vu1Thread.gsLabel.store(label, std::memory_order_release);
	}
	return IsOkay();
}
