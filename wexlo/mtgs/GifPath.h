// The GIF paths as the multi-threaded GS reads them: the three paths' packet buffers with their
// outstanding byte counts and path 1's queue of packets that the VU1 thread hands to the GS. The GIF
// unit of the machine above (wexlo/emu/GIF) owns them and registers, as the program starts, the table
// through which the GS thread reaches them.
#pragma once

#include "common/Types.h"

#include <atomic>
#include <cstddef>

namespace Threading
{
	class UserspaceSemaphore;
} // namespace Threading

enum GIF_PATH : int
{
	GIF_PATH_1 = 0,
	GIF_PATH_2 = 1,
	GIF_PATH_3 = 2,
};

// One GS packet in a path's buffer.
struct GS_Packet
{
	u32 offset = 0; // into the path's buffer
	u32 size = 0; // bytes
	s32 cycles = 0;
	s32 readAmount = 0;
	bool done = false;
};

// One packet that the VU1 thread queued for path 1.
struct GS_MTVU_Packet
{
	u32 offset;
	u32 size;
	u32 cycles; // not read by the GS
	u32 readAmount; // bytes counted outstanding beside the packet itself
};

// Path 1's queue of VU1 packets, read by the GS thread.
struct Gif_MTVU
{
	static constexpr u32 QueueSize = 262144;
	GS_MTVU_Packet gsPackQueue[QueueSize];
	std::atomic<u32> writeIndex{0};
	std::atomic<u32> readIndex{0};

	bool Empty() const
	{
		return writeIndex.load(std::memory_order_acquire) == readIndex.load(std::memory_order_acquire);
	}
	u32 Pending() const
	{
		return (writeIndex.load(std::memory_order_acquire) - readIndex.load(std::memory_order_acquire)) % QueueSize;
	}
};

struct Gif_Path
{
	// Bytes handed to the GS and not yet consumed: added to by the producer, subtracted by the GS thread.
	std::atomic<s32> readAmount{0};
	u8* buffer = nullptr;
	u32 buffLimit = 0; // capacity of the buffer
	u32 curSize = 0; // end of the data in the buffer
	u32 curOffset = 0; // where the next packet starts
	Gif_MTVU* mtvu = nullptr; // path 1 only

	Gif_Path() = default;
	~Gif_Path();
	Gif_Path(const Gif_Path&) = delete;
	Gif_Path& operator=(const Gif_Path&) = delete;

	// Appends `size` bytes at the buffer's end. When they would not fit, waits until the GS has consumed
	// every outstanding byte of this path and starts the buffer over (growing it when one packet is
	// larger than the whole buffer).
	void CopyGSPacketData(const u8* data, u32 size, bool aligned = false);
	// Drops the buffer's contents; only while nothing is outstanding.
	void Reset();
};

// What the GS thread reads of the GIF unit and the VU1 thread.
struct GifUnitTable
{
	// The three paths, by GIF_PATH.
	Gif_Path* paths;
	// The EE's 8192-byte image of the GS privileged registers, laid out as GSPrivRegSet.
	const u8* gs_registers;
	// One unit per packet the VU1 thread queued for path 1.
	Threading::UserspaceSemaphore* vu1_packets;
};

namespace ZADA
{
	// The table from now on (null: none). Without one the GS thread copies a register image of zeros;
	// a packet naming a path needs it. The table must outlive its registration.
	void SetGifUnit(const GifUnitTable* table);
} // namespace ZADA
