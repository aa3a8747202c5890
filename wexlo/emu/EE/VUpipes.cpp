// The units' pipeline model: the stall tests that advance a unit's cycle to the results an
// instruction waits for, the entry of a pair's work, retirement into the committed flags, Q and P,
// the flush at a program's end, and VU1's XGKICK transfer into GIF path 1 paced by earned cycles.
#include "wexlo/emu/EE/VUmicro.h"

#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/Hw.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/GIF/Gif_Unit.h"

#include <algorithm>

namespace
{
	// Both units' run state sits in VU0's registers, so code working for VU1 must also go through
	// unit 0.
	u32& VpuStat()
	{
		return vuRegs[0].VI[VUReg::VPU_STAT].UL;
	}

	// An entry is in flight until its latency has passed (unsigned, so a later save's cycle wraps too).
	bool InFlight(const VURegs* VU, u64 issue, u32 latency)
	{
		// An entry issued at 100 with latency 4 is in flight at cycles 100 to 103 and finished at
		// 104.
		return (VU->cycle - issue) < latency;
	}

	void StallTo(VURegs* VU, u64 issue, u32 latency)
	{
		const u64 ready = issue + latency;
		// The cycle only moves forward: with a ready time of 104, cycle 102 becomes 104 while 107
		// stays.
		if (ready > VU->cycle)
			VU->cycle = ready;
	}

	void TestFmacSource(VURegs* VU, u8 reg, u8 mask)
	{
		// Register 0 means VF00 or a source the record does not use, and neither can wait for a
		// result.
		if (reg == 0)
			return;
		const auto& ring = VU->fmacPipe;
		u32 i = ring.head;
		// The ring has four slots, walked from the oldest. StallTo may move the cycle on the way,
		// so each entry is tested against the new cycle.
		for (u32 n = 0; n < ring.count; n++, i = (i + 1) & 3)
		{
			const FmacEntry& e = ring.entries[i];
			if (!InFlight(VU, e.sCycle, e.Cycle))
				continue;
			// One entry holds both halves of a pair. The masks must overlap, so a pending write of
			// xy (0xC) does not hold up a read of zw (0x3).
			if ((e.regUpper == reg && (e.xyzwUpper & mask)) || (e.regLower == reg && (e.xyzwLower & mask)))
				StallTo(VU, e.sCycle, e.Cycle);
		}
	}

	void TestFmacSources(VURegs* VU, const _VURegsNum* r)
	{
		TestFmacSource(VU, r->VFread0, r->VFr0xyzw);
		TestFmacSource(VU, r->VFread1, r->VFr1xyzw);
	}

	void CommitFmac(VURegs* VU, const FmacEntry& e)
	{
		u32& status = VU->VI[VUReg::STATUS].UL;
		if (e.flagRegs & VUREG_CLIP_BIT)
			VU->VI[VUReg::CLIP].UL = e.clipflag;
		// An explicit status write replaces all but bits 4 and 5, which CommitDiv sets. Otherwise
		// the low four bits are replaced and also ORed into the sticky bits 6 to 9: status 0x030
		// with statusflag 0x1 gives 0x071.
		if (e.flagRegs & VUREG_STATUS_BIT)
			status = (e.statusflag & 0xFCF) | (status & 0x30);
		else
			status = (status & 0xFF0) | (e.statusflag & 0xF) | ((e.statusflag & 0xF) << 6);
		VU->VI[VUReg::MAC].UL = e.macflag;
	}

	void CommitDiv(VURegs* VU)
	{
		VU->divPipe.enable = 0;
		VU->VI[VUReg::Q].UL = VU->divPipe.reg[0];
		u32& status = VU->VI[VUReg::STATUS].UL;
		// Bits 4 and 5 are replaced, while the sticky bits 10 and 11 accumulate: status 0x410 with
		// statusflag 0x820 gives 0xC20.
		status = (status & 0xFCF) | (VU->divPipe.statusflag & 0xC30);
	}

	void CommitEfu(VURegs* VU)
	{
		VU->efuPipe.enable = 0;
		VU->VI[VUReg::P].UL = VU->efuPipe.reg[0];
	}

	template <typename Ring>
	void Pop(Ring& ring)
	{
		// The caller must have checked that count is not 0. The slot's contents stay until it is
		// filled again.
		ring.head = (ring.head + 1) & 3;
		ring.count--;
	}

	// One pass of retirement; true when it retired something.
	bool RetirePass(VURegs* VU)
	{
		bool any = false;
		auto& fmac = VU->fmacPipe;
		// FMAC entries commit ahead of the divider, so a division finishing in the same pass adds
		// its status bits on top of an FMAC status write instead of losing them to it.
		while (fmac.count != 0 && !InFlight(VU, fmac.entries[fmac.head].sCycle, fmac.entries[fmac.head].Cycle))
		{
			CommitFmac(VU, fmac.entries[fmac.head]);
			Pop(fmac);
			any = true;
		}
		if (VU->divPipe.enable && !InFlight(VU, VU->divPipe.sCycle, VU->divPipe.Cycle))
		{
			CommitDiv(VU);
			any = true;
		}
		if (VU->efuPipe.enable && !InFlight(VU, VU->efuPipe.sCycle, VU->efuPipe.Cycle))
		{
			CommitEfu(VU);
			any = true;
		}
		auto& ialu = VU->ialuPipe;
		while (ialu.count != 0 && !InFlight(VU, ialu.entries[ialu.head].sCycle, ialu.entries[ialu.head].Cycle))
		{
			// Nothing is committed here: an integer entry exists only to time the branches that
			// read its register.
			Pop(ialu);
			any = true;
		}
		return any;
	}

	void RetireAll(VURegs* VU)
	{
		while (RetirePass(VU))
		{
		}
	}

	s32 KickCyclesSinceLast(const VURegs* VU)
	{
		// With the last cycle at 100 and the unit at 110 this gives 9. The transfer moves
		// kickLastCycle on by the same 9, so a call at 111 then gives 1.
		return static_cast<s32>(static_cast<u32>(VU->cycle) - static_cast<u32>(VU->kickLastCycle) - 1);
	}

	// The transfer is over: VU0's VPU-STAT no longer shows a kick, and a VIF1 waiting for the GIF
	// goes on.
	void EndKick(VURegs* VU)
	{
		VU->kickActive = 0;
		VpuStat() &= ~VUStat::VU1_XGKICK;
		const u32 vif1_stat = HwRead32At(VIF1_STAT);
		if (vif1_stat & VIF1_STAT_VGW)
		{
			HwWrite32At(VIF1_STAT, vif1_stat & ~VIF1_STAT_VGW);
			CPU_INT(DMAC_VIF1, 8);
		}
	}

	// Path 1 asks for the bus unless it may have it at once.
	bool Path1MustQueue(u32 stat)
	{
		if (gifUnit.held_signal.held)
			return true;
		const bool free_dir = !(stat & (GIF_STAT_PSE | GIF_STAT_DIR));
		const u32 active = (stat & GIF_STAT_APATH) >> GIF_STAT_APATH_SHIFT;
		if ((active == 0 || active == 1) && free_dir)
			return false;
		// While path 3 is active, path 1 gets in only if IMT is set and path 3 is in an IMAGE
		// transfer.
		if (active == 3 && (stat & GIF_STAT_IMT) && free_dir && gifUnit.gifPath[GIF_PATH_3].pstate == GIF_PATH_IMAGE)
			return false;
		return true;
	}

	void SendToPath1(VURegs* VU, u32 qwc)
	{
		gifUnit.last_kind = GIF_KIND_XGKICK;
		const u32 stat = HwRead32At(GIF_STAT);
		// Only the queue bit depends on the answer; the data is handed to path 1 either way.
		if (Path1MustQueue(stat))
			HwWrite32At(GIF_STAT, stat | GIF_STAT_P1Q);
		gifUnit.gifPath[GIF_PATH_1].CopyGSPacketData(VU->dataMem + VU->kickAddr, qwc * 16, true);
		gifUnit.Execute(false, false);
	}
} // namespace

void _vuTestUpperStalls(VURegs* VU, _VURegsNum* VUregsn)
{
	if (VUregsn->pipe == VUPIPE_FMAC)
		TestFmacSources(VU, VUregsn);
}

void _vuTestLowerStalls(VURegs* VU, _VURegsNum* VUregsn)
{
	switch (VUregsn->pipe)
	{
		case VUPIPE_FMAC: TestFmacSources(VU, VUregsn); break;
		case VUPIPE_FDIV:
			TestFmacSources(VU, VUregsn);
			// The divider holds one operation, so the next one waits for it. WAITQ comes here with
			// both vector sources 0 and waits for the divider alone.
			if (VU->divPipe.enable)
				StallTo(VU, VU->divPipe.sCycle, VU->divPipe.Cycle);
			break;
		case VUPIPE_EFU:
			TestFmacSources(VU, VUregsn);
			if (VU->efuPipe.enable)
			{
				// A second EFU operation may start one cycle before the first completes.
				VU->efuPipe.Cycle--;
				// The stored latency shrinks along with the stall: issue 100 and latency 12 give
				// cycle 111, where RetirePass already finds the entry finished and can commit P.
				StallTo(VU, VU->efuPipe.sCycle, VU->efuPipe.Cycle);
			}
			break;
		case VUPIPE_BRANCH:
		{
			const auto& ring = VU->ialuPipe;
			u32 i = ring.head;
			for (u32 n = 0; n < ring.count; n++, i = (i + 1) & 3)
			{
				const IaluEntry& e = ring.entries[i];
				// An ILW of vi03 issued at 100 holds a branch that reads vi03 until 104; a branch
				// on other registers goes on.
				if (InFlight(VU, e.sCycle, e.Cycle) && (e.regs & VUregsn->VIread))
					StallTo(VU, e.sCycle, e.Cycle);
			}
			break;
		}
		default: break;
	}
}

void _vuTestPipes(VURegs* VU)
{
	RetireAll(VU);
	if (VU == &vuRegs[1] && VU->kickActive)
		_vuXGKICKTransfer(KickCyclesSinceLast(VU), false);
}

void _vuClearFMAC(VURegs* VU)
{
	// Wiping the slot keeps registers of an earlier pair from causing stalls when one half does
	// not use the FMAC. The tail is not moved, so both halves fill this same slot.
	VU->fmacPipe.entries[VU->fmacPipe.tail] = {};
	VU->fmacPipe.count++;
}

void _vuAddUpperStalls(VURegs* VU, _VURegsNum* VUregsn)
{
	if (VUregsn->pipe != VUPIPE_FMAC)
		return;
	FmacEntry& e = VU->fmacPipe.entries[VU->fmacPipe.tail];
	e.sCycle = VU->cycle;
	e.Cycle = 4;
	e.regUpper = VUregsn->VFwrite;
	e.xyzwUpper = VUregsn->VFwxyzw;
	e.flagRegs = VUregsn->VIwrite;
	e.macflag = VU->mac;
	e.statusflag = VU->status;
	e.clipflag = VU->clip;
}

void _vuAddLowerStalls(VURegs* VU, _VURegsNum* VUregsn)
{
	const u64 c = VU->cycle;
	switch (VUregsn->pipe)
	{
		case VUPIPE_FMAC:
		{
			FmacEntry& e = VU->fmacPipe.entries[VU->fmacPipe.tail];
			e.sCycle = c;
			e.Cycle = 4;
			e.regLower = VUregsn->VFwrite;
			e.xyzwLower = VUregsn->VFwxyzw;
			// The upper half assigns flagRegs and this one ORs into it, so the upper half must be
			// entered first.
			e.flagRegs |= VUregsn->VIwrite;
			e.macflag = VU->mac;
			e.statusflag = VU->status;
			e.clipflag = VU->clip;
			break;
		}
		case VUPIPE_FDIV:
			// WAITQ names this pipeline without writing Q, so it must leave the entry alone.
			if (VUregsn->VIwrite & VUREG_Q_BIT)
			{
				UnitPipeEntry& e = VU->divPipe;
				e.enable = 1;
				e.sCycle = c;
				e.Cycle = static_cast<u32>(VUregsn->cycles);
				// The result is already computed; it waits here and reaches the visible Q in
				// CommitDiv.
				e.reg[0] = VU->qResult.UL;
				e.statusflag = VU->status;
			}
			break;
		case VUPIPE_EFU:
			if (VUregsn->VIwrite & VUREG_P_BIT)
			{
				UnitPipeEntry& e = VU->efuPipe;
				e.enable = 1;
				e.sCycle = c;
				e.Cycle = static_cast<u32>(VUregsn->cycles);
				e.reg[0] = VU->pResult.UL;
			}
			break;
		case VUPIPE_IALU:
			// A latency of 0 enters nothing, so such a result never stalls a branch.
			if (VUregsn->cycles != 0)
			{
				auto& ring = VU->ialuPipe;
				IaluEntry& e = ring.entries[ring.tail];
				e.sCycle = c;
				e.Cycle = static_cast<u32>(VUregsn->cycles);
				e.regs = VUregsn->VIwrite;
				ring.tail = (ring.tail + 1) & 3;
				ring.count++;
			}
			break;
		default: break;
	}
}

void _vuFlushAll(VURegs* VU)
{
	if (VU->divPipe.enable)
	{
		StallTo(VU, VU->divPipe.sCycle, VU->divPipe.Cycle);
		CommitDiv(VU);
	}
	if (VU->efuPipe.enable)
	{
		StallTo(VU, VU->efuPipe.sCycle, VU->efuPipe.Cycle);
		CommitEfu(VU);
	}
	auto& fmac = VU->fmacPipe;
	while (fmac.count != 0)
	{
		const FmacEntry& e = fmac.entries[fmac.head];
		StallTo(VU, e.sCycle, e.Cycle);
		CommitFmac(VU, e);
		Pop(fmac);
	}
	auto& ialu = VU->ialuPipe;
	while (ialu.count != 0)
	{
		StallTo(VU, ialu.entries[ialu.head].sCycle, ialu.entries[ialu.head].Cycle);
		Pop(ialu);
	}
}

void _vuXGKICKTransfer(s32 cycles, bool flush)
{
	VURegs* const VU = &vuRegs[1];
	if (!VU->kickActive)
		return;
	VU->kickCycles += cycles;
	VU->kickLastCycle += static_cast<s64>(cycles);
	// A quadword costs two cycles; a smaller amount stays in kickCycles for the next call.
	if (!flush && VU->kickCycles < 2)
		return;
	do
	{
		if (VU->kickRemaining == 0)
		{
			const u32 r = gifUnit.GetGSPacketSize(GIF_PATH_1, VU->dataMem, VU->kickAddr, 0xFFFFFFFFu, flush);
			// Bit 31 marks the last packet and the low 16 bits hold the size in bytes.
			VU->kickLastPacket = r >> 31;
			VU->kickBytesToEnd = 0x4000 - VU->kickAddr;
			VU->kickRemaining = r & 0xFFFF;
			// A packet larger than data memory is not sent; the kick ends as after a last packet.
			if (VU->kickRemaining == 0)
			{
				EndKick(VU);
				break;
			}
		}
		u32 n = flush ? VU->kickRemaining / 16 : std::min(VU->kickCycles / 2, VU->kickRemaining / 16);
		// The send must be one contiguous run. From kickAddr 0x3FF0 only 16 bytes fit, so one
		// quadword goes out, the address wraps to 0 and a later pass sends the rest.
		n = std::min(n, VU->kickBytesToEnd / 16);
		if (n > 0)
			SendToPath1(VU, n);
		if (flush && (VpuStat() & VUStat::VU1_RUNNING))
			VU->cycle += 2 * n;
		// A flush sends what was not earned yet: the count stops at 0 rather than wrapping.
		VU->kickCycles -= std::min(VU->kickCycles, 2 * n);
		VU->kickAddr = (VU->kickAddr + 16 * n) & 0x3FFF;
		VU->kickRemaining -= 16 * n;
		VU->kickBytesToEnd = 0x4000 - VU->kickAddr;
		// A finished packet that is not the last leaves the kick active, and the next pass
		// measures the one after it.
		if (VU->kickRemaining == 0 && VU->kickLastPacket)
			EndKick(VU);
	} while (VU->kickActive && (flush || VU->kickCycles > 1));
	if (flush)
	{
		// The flush may have moved the cycle, so more results can be finished now.
		RetireAll(VU);
		if (VU->kickActive)
			_vuXGKICKTransfer(KickCyclesSinceLast(VU), false);
	}
}
