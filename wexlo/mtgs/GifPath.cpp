// A GIF path's packet buffer: appending and compaction wait for the GS thread to consume the bytes
// they would overwrite; the parse itself is the GIF unit's (wexlo/emu/GIF).
#include "wexlo/mtgs/GifPath.h"

#include "common/AlignedMalloc.h"
#include "common/Console.h"
#include "wexlo/mtgs/ZADA.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
	// The GS thread is the only one that lowers the count; a closed thread never will.
	template <typename Pred>
	void WaitForGS(Pred pred)
	{
		while (pred() && ZADA::IsOpen())
			ZADA::WaitGS(false, true, false);
	}
} // namespace

Gif_Path::~Gif_Path()
{
	if (mtvu)
	{
		mtvu->readIndex.store(mtvu->writeIndex.load(std::memory_order_acquire), std::memory_order_release);
		mtvu->~Gif_MTVU();
		_aligned_free(mtvu);
	}
	_aligned_free(bytes);
}

void Gif_Path::Allocate(u32 path)
{
	path_no = path;
	capacity = Capacity;
	compact_mark = CompactMark;
	if (!bytes)
	{
		bytes = static_cast<u8*>(_aligned_malloc(Capacity, 16));
		if (!bytes)
			throw std::bad_alloc();
	}
	if (!mtvu)
	{
		void* block = _aligned_malloc(sizeof(Gif_MTVU), 32);
		if (!block)
			throw std::bad_alloc();
		mtvu = new (block) Gif_MTVU();
	}
}

void Gif_Path::Reset(bool soft)
{
	tag = {};
	pstate = GIF_PATH_IDLE;
	if (soft)
	{
		// Unparsed data is dropped; what the GS thread was handed stays counted.
		fill = static_cast<u32>(pkt.start);
		cursor = pkt.start;
		pkt = {pkt.start, 0, 0, 0};
		return;
	}
	// The GS thread counts off every packet it was handed, those a hardware reset drops included:
	// zeroed before it has passed them, the count would end below zero and later waits would stop
	// while it still reads. One drain passes them all.
	if (outstanding.load(std::memory_order_acquire) != 0)
		ZADA::WaitGS(false, false, false);
	outstanding.store(0, std::memory_order_release);
	fill = 0;
	cursor = 0;
	handback = 0;
	pkt = {};
	replays = 0;
	moved_from = 0;
	if (mtvu)
	{
		mtvu->writeIndex.store(0, std::memory_order_relaxed);
		mtvu->readIndex.store(0, std::memory_order_release);
	}
}

void Gif_Path::RealignPacket()
{
	const s32 start = cursor - pkt.length;
	if (start <= 0)
		return;
	const s32 unfinished = static_cast<s32>(fill) - start;
	// The GS thread reads the last `outstanding` bytes below `start`; the move writes [0, unfinished).
	WaitForGS(
		[&]
		{
			const s32 out = outstanding.load(std::memory_order_acquire) + pkt.outstanding;
			return start - out < std::min(start, unfinished);
		});
	if (start < compact_mark)
	{
		const u32 hole = static_cast<u32>(compact_mark - start);
		outstanding.fetch_add(static_cast<s32>(hole), std::memory_order_acq_rel);
		ZADA::SendSimpleGSPacket(ZADA::Command::PathPacket, ZADA::NoDataOffset, hole, static_cast<GIF_PATH>(path_no));
	}
	std::memmove(bytes, bytes + start, static_cast<size_t>(unfinished));
	fill -= static_cast<u32>(start);
	cursor = pkt.length;
	pkt.start = 0;
	moved_from = static_cast<u32>(start);
}

void Gif_Path::CopyGSPacketData(const u8* data, u32 size, bool)
{
	if (size == 0)
		return;
	if (static_cast<u64>(fill) + size > capacity)
		RealignPacket();
	if (static_cast<u64>(fill) + size > capacity)
	{
		// One unfinished packet larger than the whole buffer: nothing sane can follow it.
		Console.Error("Gif Unit - path %u buffer overflow, %u bytes dropped", path_no + 1, size);
		return;
	}
	if (moved_from)
	{
		// Bytes a compaction moved from may still be read where this append writes.
		WaitForGS(
			[&]
			{
				const s32 out = outstanding.load(std::memory_order_acquire);
				return out > 0 && static_cast<s64>(fill) + size > static_cast<s64>(moved_from) - out;
			});
		if (outstanding.load(std::memory_order_acquire) <= 0)
			moved_from = 0;
	}
	std::memcpy(bytes + fill, data, size);
	fill += size;
}
