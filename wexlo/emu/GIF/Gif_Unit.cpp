// The GIF unit: the GIFtag parser, the A+D hook, the arbitration between the three paths, the
// resets, and the hand-over of finished packets to the GS ring.
#include "wexlo/emu/GIF/Gif_Unit.h"

#include "bridge/jxo_wexlo_gs_bridge.h"
#include "common/Console.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/Gs.h"
#include "wexlo/emu/EE/Hw.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/MTVU/MTVU.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/mtgs/ZADA.h"

#include <cstring>

// Cuts the bytes queued in the path buffers into GS packets at tags with EOP and queues them for
// the GS thread by offset and size. Gif_Unit::Execute drives this: it picks a path in the order 1,
// 2, 3, writes it into GIF_STAT's APATH field, lets Gif_Path::ExecuteGSPacket parse and sends what
// finished. GIF_STAT is the shared state, so a local copy of it is stale after another function
// writes it. A SIGNAL held by Gif_HandlerAD keeps Execute from running any path. Path buffers must
// be allocated, as a hard Reset does, before parsing.
Gif_Unit gifUnit;

namespace
{
	constexpr GifUnitTable kTable = {gifUnit.gifPath, g_RealGSMem, &vu1Thread.semaXGkick};

	// A program that links the unit has the GS thread read it from its start.
	[[maybe_unused]] const bool s_table_registered = []
	{
		ZADA::SetGifUnit(&kTable);
		return true;
	}();

	// Descriptor number of an A+D entry in a packed tag's register list; its quadword holds the
	// value in bytes 0-7 and the register number in byte 8.
	constexpr u8 kRegAD = 0x0E;
	// tag_open: 1 parsed, 2 consumed with its A+D data still being walked.

	u32 Stat()
	{
		return HwRead32At(GIF_STAT);
	}
	void SetStat(u32 v)
	{
		HwWrite32At(GIF_STAT, v);
	}

	u64 Load64(const u8* p)
	{
		u64 v;
		std::memcpy(&v, p, sizeof(v));
		return v;
	}

	bool EventPending(u32 n)
	{
		return (cpuRegs.pendingEvents >> n) & 1;
	}

	// VIF1 waits for the GIF: wake it in a cycle.
	void WakeVif1()
	{
		if ((HwRead32At(VIF1_STAT) & VIF1_STAT_VGW) && !EventPending(DMAC_VIF1))
			CPU_INT(DMAC_VIF1, 1);
	}

	// Reads a new GIFtag at the cursor into the path's tag.
	void ReadTag(Gif_Path& p)
	{
		// The caller must have checked that 16 bytes lie at the cursor. The cursor does not move
		// here, so a tag whose data is missing can be read again from the same place.
		Gif_Tag& t = p.tag;
		std::memcpy(t.raw, p.bytes + p.cursor, 16);
		const u64 lo = Load64(t.raw);
		const u64 regs = Load64(t.raw + 8);
		const u32 nloop = static_cast<u32>(lo & 0x7FFF);
		const u32 flg = static_cast<u32>((lo >> 58) & 3);
		const u32 nreg = static_cast<u32>(lo >> 60) ? static_cast<u32>(lo >> 60) : 16;
		t.tag_open = 1;
		t.has_ad = 0;
		t.reg_cursor = 0;
		t.loops = static_cast<s32>(nloop);
		t.reg_count = nreg;
		if (flg >= 2)
		{
			t.reg_count = 0;
			t.payload = static_cast<s32>(nloop * 16);
			t.cost = t.payload * 4;
			p.pstate = GIF_PATH_IMAGE;
		}
		else if (flg == 1)
		{
			// Rounds the doublewords up to a whole quadword: 3 x 1 gives 24 bytes, (24 + 8) & ~15
			// = 32, while 4 x 1 gives 32 and stays 32.
			t.payload = static_cast<s32>((nloop * nreg * 8 + 8) & 0xFFFFF0);
			t.cost = t.payload * 4;
			p.pstate = GIF_PATH_REGLIST;
		}
		else
		{
			t.payload = static_cast<s32>(nloop * nreg * 16);
			t.cost = static_cast<s32>(nloop * nreg * 32);
			for (u32 i = 0; i < 16; i++)
			{
				t.reg_ids[i] = static_cast<u8>((regs >> (i * 4)) & 0xF);
				// Only the first nreg descriptors count; the nibbles above them may hold anything
				// and must not switch on the A+D walk.
				if (i < nreg && t.reg_ids[i] == kRegAD)
					t.has_ad = 1;
			}
			p.pstate = GIF_PATH_PACKED;
		}
	}

	bool TagEop(const Gif_Tag& t)
	{
		// Bit 15 of the tag's low doubleword, the same EOP bit that GetGSPacketSize tests.
		return (t.raw[1] & 0x80) != 0;
	}
} // namespace

// ---- parsing -------------------------------------------------------------------------------------

GS_Packet Gif_Path::ExecuteGSPacket(bool& done)
{
	done = false;
	// A replay returns the current packet again and leaves the cursor, tag and packet untouched;
	// parsing goes on once the count reaches 0.
	if (replays)
	{
		replays--;
		done = true;
		return GS_Packet{static_cast<u32>(pkt.start), static_cast<u32>(pkt.length), pkt.cost, 0, true};
	}
	if (cursor > compact_mark)
		RealignPacket();
	for (;;)
	{
		// A tag still open here is an A+D tag whose walk stopped in an earlier call; reading a new
		// one would take its data for a tag.
		if (!tag.tag_open)
		{
			if (static_cast<s32>(fill) - cursor < 16)
				break;
			ReadTag(*this);
		}
		if (pstate == GIF_PATH_PACKED && tag.has_ad)
		{
			// The tag goes first; its data is walked as it arrives so that every A+D write is seen.
			if (tag.tag_open == 1)
			{
				cursor += 16;
				pkt.length += 16;
				pkt.cost += tag.cost + 2;
				// Marks the tag quadword and its cost as counted, so a walk resumed in a later
				// call adds neither again.
				tag.tag_open = 2;
			}
			bool stop = false;
			// With 3 loops of 2 registers this takes six quadwords, reg_cursor going 0, 1, 0, 1
			// and so on. Both counters live in the tag, so the walk can stop after any quadword
			// and resume at the next.
			while (tag.loops > 0 && static_cast<s32>(fill) - cursor >= 16)
			{
				if (tag.reg_ids[tag.reg_cursor] == kRegAD)
					stop = Gif_HandlerAD(bytes + cursor);
				// The cursor moves even when the handler asked to stop: the SIGNAL is already
				// held, and walking its quadword again would deliver it twice.
				cursor += 16;
				pkt.length += 16;
				if (++tag.reg_cursor >= tag.reg_count)
				{
					tag.reg_cursor = 0;
					tag.loops--;
				}
				if (stop)
					break;
			}
			if (tag.loops > 0)
				break; // out of data, or a SIGNAL holds the path
			tag.tag_open = 0;
			// A SIGNAL in the tag's last quadword still ends the tag, but the next tag must not be
			// parsed. With EOP the packet is complete and goes out below.
			if (stop && !TagEop(tag))
				break;
		}
		else
		{
			// Without A+D a tag is taken whole or not at all. The sum is made in 64 bits so that a
			// large payload cannot overflow it.
			if (static_cast<s64>(fill) < static_cast<s64>(cursor) + 16 + tag.payload)
			{
				// pstate stays as ReadTag set it, so an image short of data still shows
				// GIF_PATH_IMAGE, which Execute and CanDoPath2 test before path 3 gives way.
				tag.tag_open = 0; // parsed again once the data is there
				break;
			}
			cursor += 16 + tag.payload;
			pkt.length += 16 + tag.payload;
			// The tag's cost is a multiple of 32, so the OR adds 2 just as the sum in the A+D
			// branch does.
			pkt.cost += tag.cost | 2;
			tag.tag_open = 0;
		}
		if (TagEop(tag))
		{
			done = true;
			GS_Packet out{static_cast<u32>(pkt.start), static_cast<u32>(pkt.length), pkt.cost, 0, true};
			// The next packet begins at the cursor with no length, which keeps start + length
			// equal to cursor; loading a save state refuses a record that breaks this.
			pkt = {cursor, 0, 0, 0};
			const bool path3_active = path_no == GIF_PATH_3 && gifUnit.ActivePath() == 3;
			pstate = path3_active ? GIF_PATH_WAIT : GIF_PATH_IDLE;
			// When path 3 is masked at a packet end, the bytes behind the packet go back to their
			// source. With fill 160 and cursor 96, handback is 64 and fill drops to 96; Execute
			// returns the 64 to a path-3 caller.
			if (path3_active && HasData() && (HwRead32At(GIF_STAT) & (GIF_STAT_M3R | GIF_STAT_M3P)))
			{
				handback = static_cast<s32>(fill) - cursor;
				fill = static_cast<u32>(cursor);
			}
			return out;
		}
	}
	return GS_Packet{static_cast<u32>(pkt.start), static_cast<u32>(pkt.length), pkt.cost, 0, false};
}

// ---- A+D -----------------------------------------------------------------------------------------

bool Gif_HandlerAD(const u8* qw)
{
	const u32 reg = qw[8];
	const u64 value = Load64(qw);
	GSPrivRegSet& regs = gsRegs();
	switch (reg)
	{
		case 0x50: vif1.gsBitbltbuf = value; break;
		case 0x51: vif1.gsTrxpos = value; break;
		case 0x52: vif1.gsTrxreg = value; break;
		case 0x53:
			if ((value & 3) == 1)
			{
				// The size is worked out from values stored by earlier writes to 0x50 and 0x52, so
				// those must come first. The low three bits of spsm give 32, 24, 16 or 8 bits for
				// 0 to 3; from 4 on the formula would reach zero or wrap, hence the fallback to
				// 32.
				const u32 spsm = static_cast<u32>(vif1.gsBitbltbuf >> 24) & 0x3F;
				u32 bpp = 32 - (spsm & 7) * 8;
				if (spsm & 4)
				{
					Console.Error("Illegal format for GS upload: SPSM=0%02o", spsm);
					bpp = 32;
				}
				const u64 rrw = vif1.gsTrxreg & 0xFFF;
				const u64 rrh = (vif1.gsTrxreg >> 32) & 0xFFF;
				// Bits per pixel times width times height, over 128 bits a quadword: 640 x 448 at
				// 32 bits is 71680 quadwords.
				vif1.gsDownloadQwc = static_cast<u32>(bpp * rrw * rrh / 128);
			}
			break;
		case 0x60:
		{
			const u32 data = static_cast<u32>(value);
			const u32 mask = static_cast<u32>(value >> 32);
			// CSR still shows the previous SIGNAL, so this one is kept aside and true stops the
			// parser. SIGLBLID keeps the earlier id until then.
			if (regs.CSR & CSR_SIGNAL)
			{
				if (gifUnit.held_signal.held)
					return false;
				gifUnit.held_signal.value_mask[0] = data;
				gifUnit.held_signal.value_mask[1] = mask;
				gifUnit.held_signal.held = 1;
				return true;
			}
			const u32 sigid = static_cast<u32>(regs.SIGLBLID);
			// Only bits set in mask change, and the upper half, the label, is kept: id 0x1234 with
			// mask 0xFF and data 0x56 becomes 0x1256.
			regs.SIGLBLID = (regs.SIGLBLID & ~0xFFFFFFFFull) | ((sigid & ~mask) | (data & mask));
			if (!(regs.IMR & IMR_SIGMSK))
				gsIrq();
			regs.CSR |= CSR_SIGNAL;
			break;
		}
		// Only noted here; FinishIfIdle lets Gif_FinishIRQ raise it once the other paths have
		// nothing left.
		case 0x61: gifUnit.finish.finish_pending = 1; break;
		case 0x62:
		{
			const u32 data = static_cast<u32>(value);
			const u32 mask = static_cast<u32>(value >> 32);
			const u32 lblid = static_cast<u32>(regs.SIGLBLID >> 32);
			regs.SIGLBLID = (static_cast<u64>((lblid & ~mask) | (data & mask)) << 32) | static_cast<u32>(regs.SIGLBLID);
			break;
		}
		default: break;
	}
	return false;
}

void Gif_FinishIRQ()
{
	GSPrivRegSet& regs = gsRegs();
	if (gifUnit.finish.finish_pending)
	{
		regs.CSR |= CSR_FINISH;
		gifUnit.finish.finish_pending = 0;
	}
	// CSR gets its bit even while the interrupt is masked. finish_raised is set only when gsIrq
	// ran, so a call after unmasking can still raise it.
	if ((regs.CSR & CSR_FINISH) && !(regs.IMR & IMR_FINISHMSK) && !gifUnit.finish.finish_raised)
	{
		gsIrq();
		gifUnit.finish.finish_raised = 1;
	}
}

// ---- arbitration ---------------------------------------------------------------------------------

u32 Gif_Unit::ActivePath() const
{
	// The result counts from 1, while GIF_PATH and gifPath count from 0, hence the active - 1 at
	// the callers.
	return (Stat() & GIF_STAT_APATH) >> GIF_STAT_APATH_SHIFT;
}

bool Gif_Unit::Path3Masked() const
{
	return (Stat() & (GIF_STAT_M3R | GIF_STAT_M3P)) != 0;
}

bool Gif_Unit::CanDoPath3() const
{
	if (held_signal.held)
		return false;
	const u32 stat = Stat();
	if (stat & (GIF_STAT_PSE | GIF_STAT_DIR))
		return false;
	const u32 active = ActivePath();
	// Once path 3 holds the bus the mask no longer matters; it only keeps a path 3 that is between
	// packets from starting.
	if (active == 3)
		return true;
	if (active != 0)
		return false;
	return !Path3Masked() || gifPath[GIF_PATH_3].MidPacket();
}

bool Gif_Unit::CanDoPath2() const
{
	if (held_signal.held)
		return false;
	const u32 stat = Stat();
	const bool paused = stat & (GIF_STAT_PSE | GIF_STAT_DIR);
	switch (ActivePath())
	{
		case 1: return false;
		case 3:
			// Path 3 gives way between the slices of an image in intermittent mode.
			return (stat & GIF_STAT_IMT) && !paused && gifPath[GIF_PATH_3].pstate == GIF_PATH_IMAGE;
		default: return !paused;
	}
}

void Gif_Unit::SendPacket(GS_Packet& packet, GIF_PATH path)
{
	if (packet.size == 0xFFFFFFFFu)
		Gif_AddGSPacketMTVU(packet, path);
	else
		Gif_AddCompletedGSPacket(packet, path);
}

void Gif_Unit::FlushActivePath()
{
	const u32 active = ActivePath();
	if (active == 0)
		return;
	Gif_Path& p = gifPath[active - 1];
	if (p.pkt.length <= 0)
		return;
	GS_Packet packet{static_cast<u32>(p.pkt.start), static_cast<u32>(p.pkt.length), p.pkt.cost, 0, false};
	SendPacket(packet, static_cast<GIF_PATH>(active - 1));
	// Starting the next packet at the cursor keeps the sent bytes from going out twice. The tag is
	// left alone, so an A+D walk can go on.
	p.pkt = {p.cursor, 0, 0, 0};
}

// Path 3 gives way in the middle of an image: what it parsed so far leaves as a packet of its own
// and the image tag whose data is still missing is parsed again when path 3 resumes.
void Gif_Unit::Path3Interrupt(u32& stat)
{
	stat = (stat & ~GIF_STAT_APATH) | GIF_STAT_IP3;
	SetStat(stat);
	Gif_Path& p = gifPath[GIF_PATH_3];
	// Valid only for a tag not yet consumed, with the cursor still on it. Execute calls this only
	// in GIF_PATH_IMAGE; after an A+D tag the cursor would stand on data.
	p.tag.tag_open = 0;
	if (p.pkt.length > 0)
	{
		GS_Packet packet{static_cast<u32>(p.pkt.start), static_cast<u32>(p.pkt.length), p.pkt.cost, 0, false};
		Gif_AddCompletedGSPacket(packet, GIF_PATH_3);
	}
	p.pkt = {p.cursor, 0, 0, 0};
}

void Gif_Unit::FinishIfIdle()
{
	const u32 active = ActivePath();
	const u32 stat = Stat();
	static constexpr u32 kRequest[3] = {GIF_STAT_P1Q, GIF_STAT_P2Q, GIF_STAT_P3Q};
	for (u32 i = 0; i < 3; i++)
	{
		// The active path is left out of the test; work or a queued request on another path puts
		// FINISH off.
		if (active == i + 1)
			continue;
		if (HasWork(static_cast<GIF_PATH>(i)) || (stat & kRequest[i]))
			return;
	}
	Gif_FinishIRQ();
}

u32 Gif_Unit::GetGSPacketSize(GIF_PATH path, u8* mem, u32 offset, u32 size, bool flush)
{
	constexpr u32 kVu1Mem = 0x4000;
	const bool path1 = path == GIF_PATH_1;
	// A tag's data: packed NLOOP x NREG quadwords, a register list of NLOOP x NREG doublewords
	// rounded up to a quadword, an image NLOOP quadwords.
	auto data_bytes = [](u64 tag) -> u64
	{
		const u64 nloop = tag & 0x7FFF;
		const u32 flg = static_cast<u32>(tag >> 58) & 3;
		u64 nreg = tag >> 60;
		if (nreg == 0)
			nreg = 16;
		if (flg == 0)
			return nloop * nreg * 16;
		if (flg == 1)
			return (nloop * nreg * 8 + 8) & 0xFFFFF0;
		return nloop * 16;
	};
	auto tag_at = [&](u64 at)
	{
		u64 tag;
		// Path 1 wraps at 16 KiB: an offset of 0x4010 reads the tag at 0x10.
		std::memcpy(&tag, mem + (path1 ? at & (kVu1Mem - 1) : at), sizeof(tag));
		return tag;
	};
	if (!flush)
	{
		const u64 tag = tag_at(offset);
		const u64 data = data_bytes(tag);
		if (path1 && data > 0x3FE * 16)
		{
			Console.Warning("Gif Unit - GS packet size exceeded VU memory size!");
			return 0;
		}
		// A packet that reaches size is cut to it and returned without bit 31, whatever its EOP
		// bit says.
		if (16 + data >= size)
			return size;
		// A packed tag of 2 loops and 1 register with EOP gives 48 bytes, returned as 0x80000030.
		return static_cast<u32>(16 + data) | static_cast<u32>(((tag >> 15) & 1) << 31);
	}
	u64 total = 0;
	for (;;)
	{
		const u64 tag = tag_at(static_cast<u64>(offset) + total);
		total += 16 + data_bytes(tag);
		if (path1 && total >= kVu1Mem)
		{
			Console.Warning("Gif Unit - GS packet size exceeded VU memory size!");
			return 0;
		}
		// Tested before the loop goes round, so the next tag is read only from an offset below
		// size.
		if (total >= size)
			return size;
		if (tag & (1u << 15))
			return static_cast<u32>(total) | 0x80000000u;
	}
}

u32 Gif_Unit::Execute(bool forPath3, bool)
{
	u32 stat = Stat();
	if ((stat & (GIF_STAT_PSE | GIF_STAT_DIR)) || held_signal.held)
	{
		DevCon.WriteLn("Gif Unit - Signal or PSE Set or Dir = GS to EE");
		return 0;
	}
	Gif_Path& path3 = gifPath[GIF_PATH_3];
	// Cleared first so that the value returned at the end comes from this run and not an earlier
	// one.
	path3.handback = 0;
	stat |= GIF_STAT_OPH;
	SetStat(stat);
	bool as_path3 = forPath3;
	bool interrupted = false;
	for (;;)
	{
		u32 active = ActivePath();
		if (active)
		{
			Gif_Path& p = gifPath[active - 1];
			bool done = false;
			GS_Packet packet = p.ExecuteGSPacket(done);
			if (done)
				SendPacket(packet, static_cast<GIF_PATH>(active - 1));
			stat = Stat();
			if (!done)
			{
				// Path 3 gives way at most once a call; the flag keeps an image that is still
				// short of data from being interrupted again and again.
				const bool give_way = active == 3 && (stat & GIF_STAT_IMT) && p.pstate == GIF_PATH_IMAGE && !held_signal.held &&
					!interrupted && (HasWork(GIF_PATH_1) || HasWork(GIF_PATH_2));
				if (!give_way)
					break;
				interrupted = true;
				Path3Interrupt(stat);
			}
		}
		// Leaves APATH as it is, so the path that met the SIGNAL still holds the bus when Execute
		// runs again.
		if (held_signal.held)
			break;
		stat = Stat();
		u32 next = 0;
		if (HasWork(GIF_PATH_1))
		{
			next = 1;
			stat &= ~GIF_STAT_P1Q;
		}
		else if (HasWork(GIF_PATH_2))
		{
			next = 2;
			stat &= ~GIF_STAT_P2Q;
		}
		else if ((path3.HasData() && !Path3Masked()) || path3.MidPacket())
		{
			next = 3;
			stat &= ~(GIF_STAT_IP3 | GIF_STAT_P3Q);
			// Once path 3 has run, the end of the loop goes through gifCheckPathStatus, which
			// keeps the bus while the GIF channel is still transferring.
			as_path3 = true;
		}
		if (next)
		{
			SetStat((stat & ~GIF_STAT_APATH) | (next << GIF_STAT_APATH_SHIFT));
			continue;
		}
		if (!as_path3 && ActivePath() != 3)
		{
			WakeVif1();
			SetStat(stat & ~(GIF_STAT_APATH | GIF_STAT_OPH));
		}
		else
		{
			SetStat(stat);
			gifCheckPathStatus(true);
		}
		break;
	}
	const u32 active = ActivePath();
	// A path with unparsed bytes keeps its packet open; one that ran dry sends what it has. This
	// comes before FinishIfIdle so that FINISH follows the data handed over.
	if (active && !gifPath[active - 1].HasData())
		FlushActivePath();
	FinishIfIdle();
	return forPath3 ? static_cast<u32>(path3.handback) : 0;
}

// ---- path-3 readiness and the GIF event ----------------------------------------------------------

void GifScheduleEvent(s32 delay)
{
	const EE_EventType n = dmacMFD() == MFD_GIF ? DMAC_MFIFO_GIF : DMAC_GIF;
	// A pending event gives way only to a longer delay: 16 asked while 128 is pending changes
	// nothing, 128 asked while 16 is pending reschedules.
	if (EventPending(n) && cpuRegs.eventDelay[n] >= delay)
		return;
	CPU_INT(n, delay);
}

void GifUpdateStallFlag()
{
	const u32 stat = Stat();
	const u32 active = gifUnit.ActivePath();
	const bool stall = (gifUnit.Path3Masked() && !gifUnit.gifPath[GIF_PATH_3].MidPacket()) || active == 1 || active == 2 ||
		(stat & (GIF_STAT_PSE | GIF_STAT_DIR)) || gifUnit.held_signal.held;
	CPU_SET_DMASTALL(DMAC_GIF, stall);
	if (dmacMFD() == MFD_GIF)
		CPU_SET_DMASTALL(DMAC_MFIFO_GIF, stall);
}

bool CheckPaths()
{
	if (gifUnit.CanDoPath3())
		return true;
	// No retry is scheduled while the mask holds path 3 between packets; otherwise a busy bus, a
	// pause or a held SIGNAL is polled again after 128 cycles.
	if (gifUnit.Path3Masked() && !gifUnit.gifPath[GIF_PATH_3].MidPacket())
		return false;
	GifScheduleEvent(128);
	return false;
}

void gifCheckPathStatus(bool fromGif)
{
	const DMACh& ch = dmacCh(DMAC_CH_GIF);
	if (fromGif && ch.str())
	{
		// The channel is still running, so path 3 keeps its state and the bus; only a full FIFO
		// needs an event to drain it.
		if (gif_fifo.fill_qw == 16)
			GifScheduleEvent(16);
		return;
	}
	Gif_Path& path3 = gifUnit.gifPath[GIF_PATH_3];
	if (path3.pstate == GIF_PATH_WAIT)
		path3.pstate = GIF_PATH_IDLE;
	if (gifUnit.ActivePath() == 3)
	{
		SetStat(Stat() & ~(GIF_STAT_OPH | GIF_STAT_APATH));
		// Execute calls this function with fromGif true, so this test keeps it from re-entering
		// itself.
		if (!fromGif && path3.pstate == GIF_PATH_IDLE && (gifUnit.HasWork(GIF_PATH_1) || gifUnit.HasWork(GIF_PATH_2)))
			gifUnit.Execute(false, true);
	}
	if (fromGif && path3.pstate == GIF_PATH_IDLE && (HwRead32At(VIF1_STAT) & VIF1_STAT_VGW))
	{
		WakeVif1();
		if ((!gifUnit.Path3Masked() || path3.MidPacket() || ch.qwc == 0) && (ch.str() || gif_fifo.fill_qw))
			GifScheduleEvent(16);
	}
}

// ---- resets --------------------------------------------------------------------------------------

void Gif_Unit::Reset(bool soft)
{
	held_signal = {};
	finish = {};
	if (!soft)
	{
		last_kind = 0;
		// Allocation must come before the Reset of each path below. A soft reset keeps the buffers
		// and last_kind but still drops a held SIGNAL and a pending FINISH.
		for (u32 i = 0; i < 3; i++)
			gifPath[i].Allocate(i);
	}
	for (Gif_Path& p : gifPath)
		p.Reset(soft);
	WakeVif1();
}

void gifUnitReset(bool soft)
{
	gifUnit.Reset(soft);
}

// ---- the hand-over -------------------------------------------------------------------------------

void Gif_AddCompletedGSPacket(GS_Packet& packet, GIF_PATH path)
{
	// Counted before the command is queued: the GS thread may consume the packet at once, and its
	// subtraction must not come first.
	gifUnit.gifPath[path].outstanding.fetch_add(static_cast<s32>(packet.size), std::memory_order_acq_rel);
	ZADA::SendSimpleGSPacket(ZADA::Command::PathPacket, packet.offset, packet.size, path);
}

void Gif_AddBlankGSPacket(u32 size, GIF_PATH path)
{
	gifUnit.gifPath[path].outstanding.fetch_add(static_cast<s32>(size), std::memory_order_acq_rel);
	ZADA::SendSimpleGSPacket(ZADA::Command::PathPacket, ZADA::NoDataOffset, size, path);
}

void Gif_AddGSPacketMTVU(GS_Packet&, GIF_PATH path)
{
	// Offset and size are 0 because the GS thread takes the packet from path 1's own queue;
	// nothing is added to outstanding here.
	ZADA::SendSimpleGSPacket(ZADA::Command::VU1Packet, 0, 0, path);
}

void Gif_ZADA_Wait(bool is_mtvu)
{
	ZADA::WaitGS(false, true, is_mtvu);
}
