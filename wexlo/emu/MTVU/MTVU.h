// The VU1 thread's command ring, producer side: the EE side reserves room in a 16 MiB ring and queues
// commands for a VU1 thread, which reports GS signal, finish and label events and VU1 interrupts back
// through a word of change flags; the ring's state is saved in save states. The VU1 thread that
// consumes the ring is not part of this library: until one is started (a test starts its own), a
// reset returns at once and a full ring starts again at word 0, since nobody reads what is dropped.
#pragma once

#include "common/Threading.h"
#include "wexlo/mtgs/ZADA.h"

#include <atomic>
#include <functional>
#include <thread>

struct vifStruct;

class VU_Thread
{
public:
	// The ring's size in 32-bit words.
	static constexpr u32 buffer_size = 0x400000;

	// The commands of the ring, each followed by its payload in words.
	enum MTVU_EVENT : u32
	{
		MTVU_VU_WRITE_MICRO = 1,  // offset, size in bytes (0x4000), then VU1's micro memory
		MTVU_VU_WRITE_DATA = 2,   // offset, size in bytes (0x4000), then VU1's data memory
		MTVU_VU_WRITE_VIREGS = 3, // VU1's integer-register state (8 bytes)
		MTVU_VU_WRITE_VFREGS = 4, // VU1's floating-register state (32 bytes)
		MTVU_VIF_WRITE_COL = 5,   // VIF1's four column registers (16 bytes)
		MTVU_VIF_WRITE_ROW = 6,   // VIF1's four row registers (16 bytes)
		MTVU_NULL_PACKET = 8,     // no payload: the rest of the ring is skipped, reading goes on at word 0
	};

	// The change flags the consumer sets.
	enum InterruptFlag : u32
	{
		InterruptFlagFinish = 1 << 0,
		InterruptFlagSignal = 1 << 1,
		InterruptFlagLabel = 1 << 2,
		InterruptFlagVUEBit = 1 << 3, // VU1 no longer busy
		InterruptFlagVUTBit = 1 << 4, // the VU1 interrupt
	};

	// Shared with the consumer. The producer alone moves the write position and publishes it with
	// release stores; the consumer alone moves the read position.
	alignas(16) u32 buffer[buffer_size] = {};
	std::atomic<u32> m_ato_read_pos{0};
	std::atomic<u32> m_ato_write_pos{0};
	u32 m_write_pos = 0;
	// Wakes the consumer (each kick adds 2 to its counter) and lets the producer wait for an empty ring.
	Threading::WorkSema semaEvent;
	std::atomic<bool> m_shutdown_flag{false};
	std::thread m_thread;

	alignas(16) u8 vuState[536] = {};
	std::atomic<u32> vuCycles[4] = {};
	u32 vuCycleIdx = 0;
	std::atomic<u32> mtvuInterrupts{0};
	// Low 32 bits data, high 32 bits mask.
	std::atomic<u64> gsLabel{0};
	std::atomic<u64> gsSignal{0};

	// One unit per packet queued for the GS.
	Threading::UserspaceSemaphore semaXGkick;

	VU_Thread() = default;
	~VU_Thread() { StopConsumer(); }
	VU_Thread(const VU_Thread&) = delete;
	VU_Thread& operator=(const VU_Thread&) = delete;

	// Runs `loop` as the ring's consumer on a thread of its own. The loop reads the ring through the
	// members above, waits for kicks on semaEvent, ends when m_shutdown_flag is set and kills
	// semaEvent as it leaves.
	void StartConsumer(std::function<void()> loop);
	// Asks the consumer to stop, kicks it and joins it; nothing when none runs.
	void StopConsumer()
	{
		if (!m_thread.joinable())
			return;
		m_shutdown_flag.store(true, std::memory_order_release);
		KickStart();
		m_thread.join();
		m_shutdown_flag.store(false, std::memory_order_relaxed);
	}
	bool HasConsumer() const { return m_thread.joinable(); }

	// Wakes the consumer.
	void KickStart() { semaEvent.SignalWork(); }

	// Waits until `size` words can be written at the write position, first wrapping to word 0 with a
	// null packet when they would run past the ring's end.
	void ReserveSpace(u32 size);
	// Queue VIF1's column or row registers for the consumer.
	void WriteCol(vifStruct& v);
	void WriteRow(vifStruct& v);

	// Takes the consumer's change flags and acts on them: the GS signal, finish and label, VU1's busy
	// state and its interrupt.
	void Get_MTVUChanges();

	// Queues a packet of path 1's buffer for the GS: counts its bytes outstanding, stores the entry and
	// posts one unit. What the VU1 thread does as it finishes a GS packet.
	void QueueGSPacket(u32 offset, u32 size, u32 readAmount);

	// Waits until the consumer has drained the ring; at once without a consumer.
	void WaitVU();
	// Empties the ring and clears the state, counters and flags.
	void Reset();

	// Writes `size` bytes at the write position (which must have room, ReserveSpace) and moves it on.
	void Write(const void* data, u32 size);
	void Write(u32 word) { buffer[m_write_pos++] = word; }
	// Makes the words written so far visible to the consumer, and wakes it.
	void CommitWritePos();
	// The reset's work, without its name: what a state load does first.
	void ResetState();
};

// The one VU1 thread of the machine.
extern VU_Thread vu1Thread;
