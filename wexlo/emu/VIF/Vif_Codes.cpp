// The VIF commands of both units and their table: register writes, the micro-program starts with
// their waits for the VU and the GIF, the micro-code upload, DIRECT data into the GIF's path 2, the
// UNPACK entry, and the undefined commands that stop the unit.
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/emu/VIF/Vif_Internal.h"

#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/emu/MTVU/MTVU.h"
#include "wexlo/emu/VIF/Vif_Unpack.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace
{
	constexpr u32 kErrME1 = 1u << 2; // undefined commands are no errors
	// Stored in gifUnit.last_kind at each DIRECT or DIRECTHL attempt that has data, before it is
	// known whether path 2 gets the bus.
	constexpr u32 kGifKindDirect = 0x301;
	constexpr u32 kGifKindDirectHL = 0x401;

	using VifInternal::Channel;
	using VifInternal::Stat;
	using VifInternal::VpuStat;
	// A read-modify-write of STAT: the bits outside the mask keep their value, so the flags of a
	// wait, a mark and an error can stand side by side.
	template <int idx>
	void SetStat(u32 bits, bool on)
	{
		const u32 stat = Stat<idx>();
		vifRegWrite(idx, VifReg::STAT, on ? stat | bits : stat & ~bits);
	}

	u32 Immediate(const u32* data)
	{
		return data[0] & 0xFFFF;
	}
	u32 Num(const u32* data)
	{
		return (data[0] >> 16) & 0xFF;
	}

	// Asks the command loop to stop after the current command. The request holds only while the
	// unit's DMA channel runs; for words fed through the FIFO window with the channel stopped,
	// stallRequested becomes 0 and a handler can hold the loop only by returning 0.
	template <int idx>
	void RequestStall(u32 kind)
	{
		vifStruct& vif = GetVifX<idx>();
		vif.stallRequested = Channel<idx>().str();
		vif.stallKind = kind;
	}

	// The unit's DMA event waits until the unit lets it go on.
	template <int idx>
	void StallDma()
	{
		// VIF1's DMA step runs under one of two events, depending on whether the MFIFO drains into
		// it, so the stall must be set on the one in use. VIF0 has a single event.
		if constexpr (idx == 0)
			CPU_SET_DMASTALL(DMAC_VIF0, true);
		else
			CPU_SET_DMASTALL(dmacMFD() == MFD_VIF1 ? DMAC_MFIFO_VIF : DMAC_VIF1, true);
	}

	// Closes the command: with command and phase at 0 the next word is taken as a new command
	// word. A handler that returns 0 to wait must not call this before it returns.
	template <int idx>
	void Clear()
	{
		vifStruct& vif = GetVifX<idx>();
		vif.command = 0;
		vif.phase = 0;
	}

	template <int idx>
	bool VuBusy()
	{
		return VpuStat() & (idx ? VUStat::VU1_RUNNING : VUStat::VU0_RUNNING);
	}

	// Covers only data the GIF unit still has for the path. Which path holds the bus is a separate
	// question, answered by GifApath, and FLUSH and FLUSHA ask both.
	bool PathDone(GIF_PATH path)
	{
		return !gifUnit.HasWork(path);
	}
	u32 GifStat()
	{
		return HwRead32At(GIF_STAT);
	}
	u32 GifApath()
	{
		return (GifStat() & GIF_STAT_APATH) >> GIF_STAT_APATH_SHIFT;
	}

	template <int idx>
	void Flush()
	{
		if constexpr (idx == 0)
			vif0FLUSH();
		else
			vif1FLUSH();
	}

	// Start the queued program, wait for the VU if it still runs, and start again.
	template <int idx>
	void VuFlush()
	{
		// Each vifExecQueue starts a program only if one is queued and its conditions hold. With
		// one queued and the VU idle, the first call starts it; if it is still running afterwards,
		// the flush sets waitForVu. Nothing is returned, so the caller has to test waitForVu
		// itself.
		vifExecQueue(idx);
		Flush<idx>();
		vifExecQueue(idx);
	}

	template <int idx>
	void ExecMicro(u32 start)
	{
		if constexpr (idx == 0)
			vu0ExecMicro(start);
		else
			vu1ExecMicro(start);
	}

	// MSCAL and MSCALF take the start address from the immediate, and MSCALF also waits for GIF
	// paths 1 and 2. MSCNT has no address and continues where the VU stopped.
	enum class StartKind
	{
		MSCAL,
		MSCALF,
		MSCNT,
	};

	// The common tail of MSCAL, MSCALF and MSCNT: the double buffer, the queued start and, when
	// nothing stands in the way, the start itself.
	template <int idx>
	void StartProgram(const u32* data, StartKind kind)
	{
		vifStruct& vif = GetVifX<idx>();
		// ITOPS must lie within the unit's VU data memory, counted in quadwords. ITOP stores up to
		// 0x3FF for either unit, so VIF0 can exceed its limit: 0x105 is cut to 0x05 here and
		// written back.
		constexpr u32 kItopsLimit = idx ? 1024 : 256;
		u32 itops = vifRegRead(idx, VifReg::ITOPS);
		if (itops >= kItopsLimit)
		{
			Console.WriteLn("VIF%d ITOP overrun! %x", idx, itops);
			itops &= kItopsLimit - 1;
			vifRegWrite(idx, VifReg::ITOPS, itops);
		}
		vifRegWrite(idx, VifReg::ITOP, itops);

		if constexpr (idx == 1)
		{
			// The program gets the buffer that was just filled, and TOPS moves to the other one
			// for the next UNPACKs. With BASE 0x100, OFST 0x80 and DBF clear, TOPS goes from 0x100
			// to 0x180 and DBF is set; the next start hands over 0x180 and returns TOPS to 0x100.
			// TOP must be copied before TOPS changes.
			vifRegWrite(1, VifReg::TOP, vifRegRead(1, VifReg::TOPS) & 0x3FF);
			const u32 base = vifRegRead(1, VifReg::BASE);
			const u32 stat = Stat<1>();
			vifRegWrite(1, VifReg::TOPS, (stat & VifStat::DBF) ? base : base + vifRegRead(1, VifReg::OFST));
			vifRegWrite(1, VifReg::STAT, stat ^ VifStat::DBF);
		}

		// The start is always queued first, so whatever keeps it from running below leaves it for
		// a later vifExecQueue. The address counts 8-byte instruction pairs and wraps at the size
		// of micro memory: for VIF0, immediate 0x0A05 becomes 0x005.
		vif.queuedProgram = 1;
		vif.queuedStart = kind == StartKind::MSCNT ? 0xFFFFFFFFu : Immediate(data) & (idx ? 0x7FF : 0x1FF);
		vif.unpackCount = 0;
		vif.queuedWaitGif = kind == StartKind::MSCALF;

		// With the vu1Instant setting on, VIF1's program is not started here but stays queued, and
		// the next vifExecQueue that finds VU1 idle starts it.
		bool start = !VuBusy<idx>();
		if constexpr (idx == 1)
			start = start && !EmuConfig.Speedhacks.vu1Instant;
		if (kind == StartKind::MSCALF)
			start = start && PathDone(GIF_PATH_1) && PathDone(GIF_PATH_2);
		if (start)
		{
			// Cleared before the call, as vifExecQueue does, so that the same start cannot be
			// found in the queue again while the program runs.
			vif.queuedProgram = 0;
			ExecMicro<idx>(vif.queuedStart);
		}
	}

	// ---- the commands ----------------------------------------------------------------------------

	template <int idx>
	int vifCode_Nop(int phase, const u32* data)
	{
		if (phase == 0)
		{
			vifStruct& vif = GetVifX<idx>();
			Clear<idx>();
			vifExecQueue(idx);
			// A MSKPATH3 that masks right behind gives path 3 the chance to finish first.
			if (vif.packetWords >= 2 && ((data[1] >> 24) & 0x7F) == 0x06 && (data[1] & 1))
				RequestStall<idx>(1);
		}
		return 1;
	}

	template <int idx>
	int vifCode_STCycl(int, const u32* data)
	{
		// The immediate fills both length bytes at once: 0x0104 gives CL 4 and WL 1. The upper
		// half of the register is kept.
		vifRegWrite(idx, VifReg::CYCLE, (vifRegRead(idx, VifReg::CYCLE) & 0xFFFF0000u) | Immediate(data));
		Clear<idx>();
		return 1;
	}

	template <int idx>
	int vifCode_ITop(int, const u32* data)
	{
		// This only sets the value for the next program; the running one keeps its ITOP until
		// StartProgram copies ITOPS there.
		vifRegWrite(idx, VifReg::ITOPS, Immediate(data) & 0x3FF);
		Clear<idx>();
		return 1;
	}

	template <int idx>
	int vifCode_STMod(int, const u32* data)
	{
		vifRegWrite(idx, VifReg::MODE, Immediate(data) & 3);
		Clear<idx>();
		return 1;
	}

	template <int idx>
	int vifCode_Mark(int, const u32* data)
	{
		vifRegWrite(idx, VifReg::MARK, Immediate(data));
		// The bit stays set until the CPU writes MARK, which vifWrite32 answers by clearing it.
		SetStat<idx>(VifStat::MRK, true);
		Clear<idx>();
		return 1;
	}

	// The undefined commands, and unit 0's instances of VIF1's own commands.
	template <int idx>
	int vifCode_Null(int phase, const u32*)
	{
		vifStruct& vif = GetVifX<idx>();
		if (phase == 0)
		{
			// With ME1 set, the command is skipped like a NOP. Otherwise ER1 is set and a stall of
			// kind 2 is requested. In both cases a pending interrupt is dropped if the command
			// word carried the interrupt bit.
			if (!(vifRegRead(idx, VifReg::ERR) & kErrME1))
			{
				Console.WriteLn("Vif%d: Unknown VifCmd! [%x]", idx, vif.command);
				SetStat<idx>(VifStat::ER1, true);
				RequestStall<idx>(2);
			}
			Clear<idx>();
			if (vifRegRead(idx, VifReg::CODE) >> 31)
				vif.irqPending = 0;
		}
		else
			Console.Error("Vif%d bad vifcode! [CMD = %x]", idx, vif.command);
		return 1;
	}

	template <int idx>
	int vifCode_Offset(int phase, const u32* data)
	{
		if constexpr (idx == 0)
			return vifCode_Null<0>(phase, data);
		else
		{
			// Restarts double buffering: DBF and TOPS must change together, because StartProgram
			// picks the next buffer from DBF alone. The first buffer after this command is the one
			// at BASE.
			SetStat<1>(VifStat::DBF, false);
			vifRegWrite(1, VifReg::OFST, Immediate(data) & 0x3FF);
			vifRegWrite(1, VifReg::TOPS, vifRegRead(1, VifReg::BASE));
			Clear<1>();
			return 1;
		}
	}

	template <int idx>
	int vifCode_Base(int phase, const u32* data)
	{
		if constexpr (idx == 0)
			return vifCode_Null<0>(phase, data);
		else
		{
			// TOPS is left alone, so the new base takes effect only at the next OFFSET or program
			// start.
			vifRegWrite(1, VifReg::BASE, Immediate(data) & 0x3FF);
			Clear<1>();
			return 1;
		}
	}

	template <int idx>
	int vifCode_MskPath3(int phase, const u32* data)
	{
		if constexpr (idx == 0)
			return vifCode_Null<0>(phase, data);
		else
		{
			// Bit 15 of the immediate is the mask: 0x8000 masks path 3 and 0 unmasks it. The state
			// is kept twice, in the VIF's register and as M3P in GIF_STAT, and both are written
			// before gifInterrupt so that the GIF finds the mask already lifted. FBRST's reset
			// clears both as well.
			const u32 masked = (Immediate(data) >> 15) & 1;
			vifRegWrite(1, VifReg::MSKPATH3, masked);
			const u32 gif_stat = GifStat();
			HwWrite32At(GIF_STAT, masked ? gif_stat | GIF_STAT_M3P : gif_stat & ~GIF_STAT_M3P);
			if (!masked)
				gifInterrupt(); // path 3 may go on
			Clear<1>();
			return 1;
		}
	}

	template <int idx>
	int vifCode_FlushE(int, const u32*)
	{
		// Waits for the VU only. Returning 0 leaves the command open, so the same word comes back
		// and the flush is tried again.
		VuFlush<idx>();
		if (GetVifX<idx>().waitForVu)
		{
			StallDma<idx>();
			return 0;
		}
		Clear<idx>();
		return 1;
	}

	// FLUSH, FLUSHA and MSCALF end here: 0 while they wait for the VU or the GIF.
	template <int idx>
	int EndOfWait()
	{
		// VGW is read back from STAT, so a caller has to clear it before testing the GIF again; a
		// bit left from the previous attempt would hold the command for good.
		if (GetVifX<idx>().waitForVu || (Stat<idx>() & VifStat::VGW))
		{
			StallDma<idx>();
			return 0;
		}
		Clear<idx>();
		return 1;
	}

	template <int idx>
	int vifCode_Flush(int phase, const u32* data)
	{
		if constexpr (idx == 0)
			return vifCode_Null<0>(phase, data);
		else
		{
			// The active path is sampled before the flush, which may start a program, while the
			// paths' remaining work is tested after it. Output of a program started by this flush
			// therefore counts too.
			const u32 apath = GifApath();
			SetStat<1>(VifStat::VGW, false);
			VuFlush<1>();
			if (apath == 1 || apath == 2 || !PathDone(GIF_PATH_1) || !PathDone(GIF_PATH_2))
			{
				SetStat<1>(VifStat::VGW, true);
				RequestStall<1>(1);
			}
			return EndOfWait<1>();
		}
	}

	template <int idx>
	int vifCode_FlushA(int phase, const u32* data)
	{
		if constexpr (idx == 0)
			return vifCode_Null<0>(phase, data);
		else
		{
			// Unlike FLUSH, this includes path 3 and any active path, and the whole GIF state is
			// sampled before the queue is run.
			const bool gif_busy = !PathDone(GIF_PATH_1) || !PathDone(GIF_PATH_2) || !PathDone(GIF_PATH_3) || GifApath() != 0;
			SetStat<1>(VifStat::VGW, false);
			// An MSCALF program waits for paths 1 and 2 as the queue itself checks.
			vifExecQueue(1);
			vif1FLUSH();
			vifExecQueue(1);
			if (gif_busy)
			{
				SetStat<1>(VifStat::VGW, true);
				RequestStall<1>(1);
			}
			return EndOfWait<1>();
		}
	}

	template <int idx, StartKind kind>
	int vifCode_MSCALorCNT(int, const u32* data)
	{
		vifStruct& vif = GetVifX<idx>();
		// A program has to end before the next one starts, and StartProgram switches the double
		// buffer. The wait is therefore settled first: a retry after StartProgram would flip DBF a
		// second time.
		VuFlush<idx>();
		if (vif.waitForVu)
		{
			StallDma<idx>();
			return 0; // the command word is read again
		}
		VuFlush<idx>();
		StartProgram<idx>(data, kind);
		Clear<idx>();
		// An UNPACK right behind is to see the program's double buffer already switched.
		if (vif.packetWords >= 2 && ((data[1] >> 29) & 3) == 3)
			vifExecQueue(idx);
		return 1;
	}

	template <int idx>
	int vifCode_MSCAL(int phase, const u32* data)
	{
		return vifCode_MSCALorCNT<idx, StartKind::MSCAL>(phase, data);
	}

	template <int idx>
	int vifCode_MSCNT(int phase, const u32* data)
	{
		return vifCode_MSCALorCNT<idx, StartKind::MSCNT>(phase, data);
	}

	template <int idx>
	int vifCode_MSCALF(int, const u32* data)
	{
		// Both waits, for the VU and for the GIF, are finished before StartProgram, so the buffer
		// switch happens once however often the word is retried.
		SetStat<idx>(VifStat::VGW, false);
		VuFlush<idx>();
		if (!PathDone(GIF_PATH_1) || !PathDone(GIF_PATH_2))
		{
			SetStat<idx>(VifStat::VGW, true);
			RequestStall<idx>(1);
		}
		if (GetVifX<idx>().waitForVu || (Stat<idx>() & VifStat::VGW))
		{
			StallDma<idx>();
			return 0;
		}
		vifExecQueue(idx);
		Flush<idx>();
		vifExecQueue(idx);
		StartProgram<idx>(data, StartKind::MSCALF);
		Clear<idx>();
		// Starts the program if StartProgram left it queued, as it does for VIF1 under vu1Instant.
		vifExecQueue(idx);
		return 1;
	}

	template <int idx>
	int vifCode_STMask(int phase, const u32* data)
	{
		vifStruct& vif = GetVifX<idx>();
		if (phase == 0)
		{
			// The mask is the word after the command and may come in the next packet, so the
			// command stays open in phase 1 until then.
			vif.payloadWords = 1;
			vif.phase = 1;
		}
		else
		{
			vifRegWrite(idx, VifReg::MASK, data[0]);
			vif.payloadWords = 0;
			Clear<idx>();
		}
		return 1;
	}

	// STROW and STCOL: four words into the row or column registers, over as many packets as it takes.
	template <int idx, bool row>
	int RowOrColumn(int phase, const u32* data)
	{
		vifStruct& vif = GetVifX<idx>();
		if (phase == 0)
		{
			vif.payloadAddr = 0;
			vif.payloadWords = 4;
			vif.phase = 1;
			return 1;
		}
		// Keeps the copy inside the four registers: payloadAddr is a word index here, not an
		// address.
		if (phase != 1 || vif.payloadAddr >= 4)
			return 0;
		u32* regs = row ? vif.row : vif.col;
		// Takes what the packet holds and what is still missing, whichever is less. A packet of 3
		// words fills registers 0 to 2 and leaves the command open with payloadAddr 3; the next
		// packet then gives 1 word and closes it.
		const u32 n = std::min(vif.packetWords, 4 - vif.payloadAddr);
		std::memcpy(regs + vif.payloadAddr, data, n * 4);
		vif.payloadAddr += n;
		vif.payloadWords -= std::min(n, vif.payloadWords);
		if (vif.payloadWords == 0)
		{
			Clear<idx>();
			if constexpr (idx == 1)
			{
				// The VU1 thread is told once, after the fourth word, so it does not get a
				// half-written set from this command.
				if (row)
					vu1Thread.WriteRow(vif);
				else
					vu1Thread.WriteCol(vif);
			}
		}
		return static_cast<int>(n);
	}

	template <int idx>
	int vifCode_STRow(int phase, const u32* data)
	{
		return RowOrColumn<idx, true>(phase, data);
	}

	template <int idx>
	int vifCode_STCol(int phase, const u32* data)
	{
		return RowOrColumn<idx, false>(phase, data);
	}

	template <int idx>
	int vifCode_MPG(int phase, const u32* data)
	{
		vifStruct& vif = GetVifX<idx>();
		constexpr u32 kMicroBytes = idx ? 0x4000 : 0x1000;
		if (phase == 0)
		{
			// The immediate counts 8-byte instruction pairs, NUM likewise, with 0 standing for
			// 256: NUM 3 expects 6 words, NUM 0 expects 512. While the VU runs, phase stays 0 and
			// this setup is simply repeated on the retry.
			vif.payloadAddr = (Immediate(data) & (idx ? 0x7FF : 0x1FF)) * 8;
			const u32 num = Num(data);
			vif.payloadWords = num ? num * 2 : 512;
			VuFlush<idx>();
			if (vif.waitForVu)
			{
				StallDma<idx>();
				return 0;
			}
			vif.phase = 1;
			return 1;
		}

		// One call handles one packet's share of the upload; payloadAddr and payloadWords carry
		// the rest over to the next.
		const u32 n = std::min(vif.packetWords, vif.payloadWords);
		vifExecQueue(idx);
		u8* const micro = vuRegs[idx].microMem;
		BaseVUmicroCPU* const cpu = idx ? CpuVU1 : CpuVU0;
		const u8* src = reinterpret_cast<const u8*>(data);
		u32 addr = vif.payloadAddr & (kMicroBytes - 1);
		u32 left = n * 4;
		// Only the part up to the memory's end is invalidated; the part that wraps to address 0 is
		// not, as the unit does it.
		cpu->Clear(addr, std::min(left, kMicroBytes - addr));
		// Copies in one or two pieces, split where micro memory ends. On VU1, 16 bytes at 0x3FF8
		// go as 8 bytes there and 8 bytes at 0.
		while (left != 0)
		{
			const u32 chunk = std::min(left, kMicroBytes - addr);
			std::memcpy(micro + addr, src, chunk);
			src += chunk;
			left -= chunk;
			addr = (addr + chunk) & (kMicroBytes - 1);
		}
		// After a wrap the address is the byte count written at the start; an upload that ends
		// exactly at the memory's end leaves its end address.
		const u32 end = vif.payloadAddr & (kMicroBytes - 1);
		// In that example the next address is 8. Had only 8 bytes been written, it would be stored
		// as 0x4000, which the mask turns into 0 when the next packet arrives.
		vif.payloadAddr = end + n * 4 <= kMicroBytes ? end + n * 4 : addr;
		vif.payloadWords -= n;
		if (vif.payloadWords == 0)
			Clear<idx>();
		return static_cast<int>(n);
	}

	// PATH2 may take the bus for DIRECTHL: not while path 1 or 3 holds it, the GIF pauses or reads
	// back, or a SIGNAL waits.
	bool DirectHLMayTakeBus()
	{
		// The lowest bit of APATH is set for paths 1 and 3 and clear for path 2 and for idle, so
		// one bit tests both.
		return !(GifStat() & ((1u << GIF_STAT_APATH_SHIFT) | GIF_STAT_PSE | GIF_STAT_DIR)) && !gifUnit.held_signal.held;
	}

	template <bool hl>
	int DirectData(const u32* data)
	{
		vifStruct& vif = vif1;
		const char* const name = hl ? "DirectHL" : "Direct";
		// The share of this packet, sent whole or not at all. With 16 words expected and 6 in the
		// packet, 24 bytes go out, 10 words remain and the command stays open.
		const u32 bytes = 4 * std::min(vif.payloadWords, vif.packetWords);
		u32 sent = 0;
		if (bytes > 0)
		{
			gifUnit.last_kind = hl ? kGifKindDirectHL : kGifKindDirect;
			if (hl ? DirectHLMayTakeBus() : gifUnit.CanDoPath2())
			{
				gifUnit.gifPath[GIF_PATH_2].CopyGSPacketData(reinterpret_cast<const u8*>(data), bytes, false);
				gifUnit.Execute(false, false);
				sent = bytes;
			}
			else
				HwWrite32At(GIF_STAT, GifStat() | GIF_STAT_P2Q);
		}
		vif.payloadWords -= sent / 4;
		SetStat<1>(VifStat::VGW, false);
		if (sent & 3)
			Console.Warning("Vif %s: Ret wasn't a multiple of 4!", name);
		if (bytes == 0)
			Console.Warning("Vif %s: No Data Transfer?", name);
		// Everything offered was taken. At the end of the payload a stall is requested as well, so
		// the command loop pauses after each finished transfer.
		if (sent == bytes)
		{
			if (vif.payloadWords == 0)
			{
				Clear<1>();
				RequestStall<1>(1);
			}
			return static_cast<int>(sent / 4);
		}
		// Path 2 did not get the bus: P2Q shows it queued, VGW shows the unit waiting, and the
		// return of 0 keeps the command in phase 1 so that the same words are offered again.
		RequestStall<1>(1);
		SetStat<1>(VifStat::VGW, true);
		return 0;
	}

	template <int idx, bool hl>
	int DirectCommand(int phase, const u32* data)
	{
		if constexpr (idx == 0)
			return vifCode_Null<0>(phase, data);
		else
		{
			if (phase == 0)
			{
				// The immediate counts quadwords, with 0 standing for 65536: 2 expects 8 words, 0
				// expects 262144.
				const u32 qwords = Immediate(data);
				vif1.payloadWords = qwords ? qwords * 4 : 262144;
				vif1.phase = 1;
				return 1;
			}
			return DirectData<hl>(data);
		}
	}

	template <int idx>
	int vifCode_Direct(int phase, const u32* data)
	{
		return DirectCommand<idx, false>(phase, data);
	}

	template <int idx>
	int vifCode_DirectHL(int phase, const u32* data)
	{
		return DirectCommand<idx, true>(phase, data);
	}

	template <int idx>
	int vifCode_Unpack(int phase, const u32* data)
	{
		// The command word only sets the transfer up. Data words go to nVifUnpack, whose result is
		// the number of words this handler reports as taken.
		if (phase == 0)
		{
			vifUnpackSetup<idx>(data);
			return 1;
		}
		if (phase == 1)
			return nVifUnpack<idx>(reinterpret_cast<const u8*>(data));
		return 0;
	}

	// ---- the table -------------------------------------------------------------------------------

	template <int idx>
	constexpr vifCode HandlerFor(u32 cmd)
	{
		if (cmd >= 0x60)
			return (cmd == 0x67 || cmd == 0x77 || cmd == 0x7B) ? &vifCode_Null<idx> : &vifCode_Unpack<idx>;
		// Gaps in the numbering fall to the undefined command, so the table has no null entry and
		// can be called without a check.
		switch (cmd)
		{
			case 0x00: return &vifCode_Nop<idx>;
			case 0x01: return &vifCode_STCycl<idx>;
			case 0x02: return &vifCode_Offset<idx>;
			case 0x03: return &vifCode_Base<idx>;
			case 0x04: return &vifCode_ITop<idx>;
			case 0x05: return &vifCode_STMod<idx>;
			case 0x06: return &vifCode_MskPath3<idx>;
			case 0x07: return &vifCode_Mark<idx>;
			case 0x10: return &vifCode_FlushE<idx>;
			case 0x11: return &vifCode_Flush<idx>;
			case 0x13: return &vifCode_FlushA<idx>;
			case 0x14: return &vifCode_MSCAL<idx>;
			case 0x15: return &vifCode_MSCALF<idx>;
			case 0x17: return &vifCode_MSCNT<idx>;
			case 0x20: return &vifCode_STMask<idx>;
			case 0x30: return &vifCode_STRow<idx>;
			case 0x31: return &vifCode_STCol<idx>;
			case 0x4A: return &vifCode_MPG<idx>;
			case 0x50: return &vifCode_Direct<idx>;
			case 0x51: return &vifCode_DirectHL<idx>;
			default: return &vifCode_Null<idx>;
		}
	}

	// Expands 0 to 127 in order, which makes an entry's position its command number. The unit is
	// an ordinary argument while the handlers are templates, so both instances are named and one
	// is picked.
	template <size_t... cmd>
	constexpr std::array<vifCode, 128> UnitTable(int idx, std::index_sequence<cmd...>)
	{
		return {(idx ? HandlerFor<1>(cmd) : HandlerFor<0>(cmd))...};
	}
} // namespace

const std::array<std::array<vifCode, 128>, 2> vifCmdHandler = {
	UnitTable(0, std::make_index_sequence<128>{}),
	UnitTable(1, std::make_index_sequence<128>{}),
};

namespace
{
	// Waits also while the VU is stopped with its T bit set, where VuBusy, which looks at the
	// running bit alone, reports it free. The wait is only recorded, in waitForVu, the stall
	// request and VEW; the handler that flushed decides whether to return 0.
	template <int idx>
	void FlushUnit()
	{
		constexpr u32 kBusy = idx ? VUStat::VU1_RUNNING | VUStat::VU1_TBIT : VUStat::VU0_RUNNING | VUStat::VU0_TBIT;
		if (!(VpuStat() & kBusy))
			return;
		GetVifX<idx>().waitForVu = 1;
		RequestStall<idx>(1);
		SetStat<idx>(VifStat::VEW, true);
	}
} // namespace

void vif0FLUSH()
{
	FlushUnit<0>();
}
void vif1FLUSH()
{
	FlushUnit<1>();
}
