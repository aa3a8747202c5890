// The GIF unit's save-state section "Gif Unit": the unit's registers and flags, then each path's
// record and the bytes of its buffer. A loaded record is checked before it touches a buffer: its
// positions index the buffers and the parser's tables.
#include "wexlo/emu/GIF/Gif_Unit.h"

#include "common/Console.h"
#include "wexlo/SaveState.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/Hw.h"
#include "wexlo/mtgs/ZADA.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace
{
	// The saved image of a path's first 120 bytes.
	struct PathRecord
	{
		s32 outstanding;
		u32 pad;
		u64 bytes;
		u32 capacity;
		s32 compact_mark;
		u32 fill;
		s32 cursor;
		s32 handback;
		Gif_Tag tag;
		Gif_PacketState pkt;
		u32 path_no;
		s32 pstate;
		u32 reserved;
	};
	static_assert(sizeof(PathRecord) == 120);
	static_assert(offsetof(PathRecord, tag) == offsetof(Gif_Path, tag));
	static_assert(offsetof(PathRecord, pkt) == offsetof(Gif_Path, pkt));
	static_assert(offsetof(PathRecord, pstate) == offsetof(Gif_Path, pstate));

	PathRecord Record(const Gif_Path& p)
	{
		PathRecord r = {};
		r.outstanding = p.outstanding.load(std::memory_order_acquire);
		r.bytes = reinterpret_cast<uintptr_t>(p.bytes);
		r.capacity = p.capacity;
		r.compact_mark = p.compact_mark;
		r.fill = p.fill;
		r.cursor = p.cursor;
		r.handback = p.handback;
		r.tag = p.tag;
		r.pkt = p.pkt;
		r.path_no = p.path_no;
		r.pstate = p.pstate;
		r.reserved = p.reserved;
		return r;
	}

	// Why a loaded record cannot be used, or null.
	const char* Invalid(const PathRecord& r, s32 replays)
	{
		if (r.fill > Gif_Path::Capacity)
			return "fill exceeds the buffer";
		if (r.cursor < 0 || static_cast<u32>(r.cursor) > r.fill)
			return "parse position outside the data";
		if (r.pkt.start < 0 || r.pkt.length < 0 || static_cast<s64>(r.pkt.start) + r.pkt.length > r.fill ||
			r.pkt.start + r.pkt.length != r.cursor)
			return "packet outside the data";
		if (r.pstate < GIF_PATH_IDLE || r.pstate > GIF_PATH_WAIT)
			return "unknown path state";
		if (replays < 0)
			return "negative replay count";
		// Each replay hands the packet over again: more than the path's queue holds, or more bytes
		// than its buffer, would keep the parser handing over (and the count of bytes outstanding
		// past its range) for as long as the count lasts.
		if (replays > static_cast<s32>(Gif_MTVU::QueueSize) || static_cast<s64>(replays) * r.pkt.length > Gif_Path::Capacity)
			return "replay count beyond what the path holds";
		if (r.handback < 0 || static_cast<u32>(r.handback) > Gif_Path::Capacity)
			return "hand-back outside the buffer";
		if (r.tag.reg_count > 16 || r.tag.reg_cursor >= 16 || r.tag.loops < 0 || r.tag.payload < 0)
			return "tag fields out of range";
		return nullptr;
	}
} // namespace

// A path's part of a section being loaded, held until the whole section has been read and checked.
namespace
{
	struct StagedPath
	{
		s32 replays = 0;
		PathRecord record = {};
		std::vector<u8> bytes;
	};
} // namespace

bool SaveStateBase::gifFreeze()
{
	if (!FreezeTag("Gif Unit"))
		return false;
	if (IsSaving())
	{
		ZADA::WaitGS(false, false, false);
		for (Gif_Path& p : gifUnit.gifPath)
			p.RealignPacket();
	}
	u8 mtvu_mode = 0;
	Freeze(mtvu_mode);
	if (IsLoading() && mtvu_mode == 1)
		Console.Warning("gifUnit: MTVU Mode has switched between save/load state");
	u32 stat = HwRead32At(GIF_STAT);
	Freeze(stat);
	auto held = gifUnit.held_signal;
	auto finish = gifUnit.finish;
	u32 last_kind = gifUnit.last_kind;
	Freeze(held);
	Freeze(finish);
	Freeze(last_kind);
	if (!IsOkay())
		return false;
	if (IsSaving())
	{
		for (const Gif_Path& p : gifUnit.gifPath)
		{
			s32 replays = p.replays;
			PathRecord r = Record(p);
			Freeze(replays);
			Freeze(r);
			if (p.fill)
				FreezeMem(p.bytes, static_cast<int>(p.fill));
		}
		return IsOkay();
	}

	// Loading changes nothing of the unit until every path's record has been read and checked and
	// its bytes are in hand: a section refused at its third path leaves the first two as they were.
	StagedPath staged[3];
	for (u32 i = 0; i < 3; i++)
	{
		StagedPath& s = staged[i];
		Freeze(s.replays);
		Freeze(s.record);
		if (!IsOkay())
			return false;
		if (const char* why = Invalid(s.record, s.replays))
		{
			Console.Error("Savestate data corruption detected in GIF path %u: %s", i + 1, why);
			m_error = true;
			return false;
		}
		s.bytes.resize(s.record.fill);
		if (s.record.fill)
			FreezeMem(s.bytes.data(), static_cast<int>(s.record.fill));
		if (!IsOkay())
			return false;
	}

	HwWrite32At(GIF_STAT, stat);
	gifUnit.held_signal = held;
	gifUnit.finish = finish;
	gifUnit.last_kind = last_kind;
	for (u32 i = 0; i < 3; i++)
	{
		Gif_Path& p = gifUnit.gifPath[i];
		const StagedPath& s = staged[i];
		const PathRecord& r = s.record;
		p.Allocate(i);
		if (r.fill)
			std::memcpy(p.bytes, s.bytes.data(), r.fill);
		p.replays = s.replays;
		p.fill = r.fill;
		p.cursor = r.cursor;
		p.handback = r.handback;
		p.tag = r.tag;
		p.pkt = r.pkt;
		p.pkt.outstanding = 0;
		p.pstate = r.pstate;
		p.reserved = r.reserved;
		p.moved_from = 0;
		p.outstanding.store(0, std::memory_order_release);
	}
	return true;
}
