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
	u32 size = 0;   // bytes; 0xFFFFFFFF: a packet the VU1 thread queues
	s32 cycles = 0;
	s32 readAmount = 0;
	bool done = false;
};

// One packet that the VU1 thread queued for path 1.
struct GS_MTVU_Packet
{
	u32 offset;
	u32 size;
	u32 cycles;     // not read by the GS
	u32 readAmount; // bytes counted outstanding beside the packet itself
};

// A path's 4 MiB ring of packets that the VU1 thread queues (read by the GS thread for path 1).
struct Gif_MTVU
{
	static constexpr u32 QueueSize = 262144;
	GS_MTVU_Packet gsPackQueue[QueueSize];
	std::atomic<u32> writeIndex{0};
	std::atomic<u32> readIndex{0};

	bool Empty() const { return writeIndex.load(std::memory_order_acquire) == readIndex.load(std::memory_order_acquire); }
	u32 Pending() const
	{
		return (writeIndex.load(std::memory_order_acquire) - readIndex.load(std::memory_order_acquire)) % QueueSize;
	}
};

// The GIFtag a path is working through.
struct Gif_Tag
{
	u8 raw[16];
	s32 loops;      // NLOOP still to go
	u32 reg_count;  // NREG (16 for 0)
	u32 reg_cursor; // register of the current loop
	s32 payload;    // data bytes of the tag
	s32 cost;
	u8 reg_ids[16]; // one register id per nibble of REGS
	u8 has_ad;
	u8 tag_open; // parsed, and its data not yet all consumed
};
static_assert(sizeof(Gif_Tag) == 56);

// The packet a path is building: where it starts in the buffer, its bytes and cycles so far.
struct Gif_PacketState
{
	s32 start;
	s32 length;
	s32 cost;
	s32 outstanding;
};

enum GIF_PATH_STATE : s32
{
	GIF_PATH_IDLE = 0,
	GIF_PATH_PACKED = 1,
	GIF_PATH_REGLIST = 2,
	GIF_PATH_IMAGE = 3,
	GIF_PATH_WAIT = 4, // path 3 stopped at a packet end while it held the bus
};

// One GIF path: a byte buffer the producers append to and the unit parses in place, handing whole
// packets to the GS thread by offset and size. The first 120 bytes are the saved record.
struct Gif_Path
{
	static constexpr u32 Capacity = 0x900000;
	static constexpr s32 CompactMark = 0x7FFC00;

	// Bytes handed to the GS and not yet consumed: added to by the producer, subtracted by the GS thread.
	std::atomic<s32> outstanding{0};
	u8* bytes = nullptr;
	u32 capacity = 0;
	s32 compact_mark = 0;
	u32 fill = 0;     // bytes written into the buffer
	s32 cursor = 0;   // parse position
	s32 handback = 0; // bytes handed back to path 3's source when path 3 stops at a packet end
	Gif_Tag tag = {};
	Gif_PacketState pkt = {};
	u32 path_no = 0;
	s32 pstate = GIF_PATH_IDLE;
	u32 reserved = 0;
	s32 replays = 0;          // packets still to report without parsing (saved apart from the record)
	Gif_MTVU* mtvu = nullptr; // the path's packet ring
	// Where the data stood that a compaction moved: bytes the GS thread still reads lie below it.
	u32 moved_from = 0;

	Gif_Path() = default;
	~Gif_Path();
	Gif_Path(const Gif_Path&) = delete;
	Gif_Path& operator=(const Gif_Path&) = delete;

	// The buffer and the ring, once (at the first machine reset).
	void Allocate(u32 path);
	// Appends `size` bytes at `fill`, compacting first when they would not fit and waiting while the
	// GS thread still reads bytes they would overwrite.
	void CopyGSPacketData(const u8* data, u32 size, bool aligned = false);
	// Moves the unfinished data to the buffer's start (a blank packet lets the GS thread's count
	// skip the hole below the mark).
	void RealignPacket();
	// Parses until a packet ends (`done`) or the data runs out; the packet so far is returned.
	GS_Packet ExecuteGSPacket(bool& done);
	// Unparsed bytes, or a packet half parsed.
	bool HasData() const { return cursor < static_cast<s32>(fill); }
	bool MidPacket() const { return pstate != GIF_PATH_IDLE && pstate != GIF_PATH_WAIT; }
	// Empties the path; `soft` (a GIF_CTRL reset) keeps the outstanding count and drops only the
	// unparsed data.
	void Reset(bool soft);
};
static_assert(offsetof(Gif_Path, bytes) == 8);
static_assert(offsetof(Gif_Path, fill) == 24);
static_assert(offsetof(Gif_Path, tag) == 36);
static_assert(offsetof(Gif_Path, pkt) == 92);
static_assert(offsetof(Gif_Path, path_no) == 108);
static_assert(offsetof(Gif_Path, pstate) == 112);
static_assert(offsetof(Gif_Path, replays) == 120);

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
