// The EE side of the GIF as far as the multi-threaded GS reads it: the EE's image of the GS privileged
// registers, the three GIF paths' packet buffers with their outstanding byte counts, and path 1's queue
// of packets that the VU1 thread hands to the GS. The GIF unit's own emulation is not part of this
// library; these are the records that the GS ring and the dump replayer share with it.
#pragma once

#include "common/Types.h"

#include <atomic>
#include <cstddef>

enum GIF_PATH : int
{
	GIF_PATH_1 = 0,
	GIF_PATH_2 = 1,
	GIF_PATH_3 = 2,
};

// The EE's 8192-byte image of the GS privileged registers, laid out as GSPrivRegSet.
alignas(16) extern u8 g_RealGSMem[8192];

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

struct Gif_Unit
{
	Gif_Path gifPath[3];
	// A GS SIGNAL that arrived while the EE had not acknowledged the last one: its data and mask.
	struct
	{
		u32 data[2] = {};
		bool queued = false;
	} gsSIGNAL;
	// A GS FINISH waiting for the paths to go idle, and whether its interrupt was raised.
	struct
	{
		bool gsFINISHPending = false;
		bool gsFINISHFired = false;
	} gsFINISH;

	Gif_Unit();
	// Whether every path is idle: none holds data past its last whole packet.
	bool CheckPaths() const;
};

extern Gif_Unit gifUnit;

// Raises the GS FINISH event: CSR's FINISH bit, and the GS interrupt unless IMR masks it.
void Gif_FinishIRQ();
