// The IPU's save-state sections. A loaded "IPU" section is outside input whose positions and
// counts steer copies: it is read into a copy of the state, checked, and only then taken.
#include "common/Console.h"
#include "wexlo/SaveState.h"
#include "wexlo/emu/IPU/IPU.h"
#include "wexlo/emu/IPU/Mpeg.h"

#include <cstring>
#include <memory>

namespace
{
	// Staging copy of what the "IPU" section carries. Saving fills it from the globals and writes
	// it out; loading assigns the globals only after Valid passes, so a refused section leaves the
	// running unit as it was. The DMA flags have their own section, and the FIFO counts in the
	// register page are checked by ipuRegisterImageValid.
	struct IpuState
	{
		IPU_Fifo fifo;
		tIPU_BP bp;
		u16 vqclut[16];
		u16 thresh[2];
		u32 cbp;
		decoder_t dec;
		IPU_cmd cmd;
		IPUStatus status;
	};

	// Positions are word indices into eight quadwords of four words and must start a quadword: 28
	// passes, 30 and 32 do not.
	bool ValidPosition(s32 pos)
	{
		return pos >= 0 && pos < 32 && (pos & 3) == 0;
	}

	bool InRange(s32 v, s32 hi)
	{
		return v >= 0 && v <= hi;
	}

	// The highest value each resume point of a command may hold.
	bool ValidSteps(const IPU_cmd& cmd)
	{
		// Zero limits stand for the steps a command does not use, so FDEC, or no command at all,
		// passes only with cleared steps and counter.
		s32 hi[6] = {};
		s32 counter_hi = 0;
		switch (cmd.code())
		{
			case SCE_IPU_IDEC:
				hi[0] = 4;
				hi[1] = 4;
				hi[2] = 6;
				hi[3] = 1;
				hi[4] = 63;
				hi[5] = 1;
				break;
			case SCE_IPU_BDEC:
				hi[0] = 5;
				hi[1] = 6;
				hi[3] = 1;
				hi[4] = 64;
				hi[5] = 1;
				break;
			case SCE_IPU_VDEC: hi[0] = 1; break;
			// Eight 64-bit words make up the 64 bytes of a matrix; 8 itself is legal because a
			// finished command leaves its step there.
			case SCE_IPU_SETIQ: hi[0] = 8; break;
			case SCE_IPU_SETVQ: hi[0] = 4; break;
			case SCE_IPU_CSC:
				hi[0] = 48;
				hi[1] = 64;
				// The macroblock count Csc loops to: command 0x70000005 allows 0 to 5, 5 being the
				// finished state.
				counter_hi = static_cast<s32>(cmd.command & 0x7ff);
				break;
			case SCE_IPU_PACK:
				hi[0] = 128;
				hi[1] = 32;
				counter_hi = static_cast<s32>(cmd.command & 0x7ff);
				break;
			default: break;
		}
		for (int i = 0; i < 6; i++)
		{
			if (!InRange(cmd.step[i], hi[i]))
				return false;
		}
		return InRange(cmd.counter, counter_hi);
	}

	bool Valid(const IpuState& s)
	{
		const IPU_Fifo& f = s.fifo;
		if (!ValidPosition(f.in.read_pos) || !ValidPosition(f.in.write_pos) || !ValidPosition(f.out.read_pos) ||
			!ValidPosition(f.out.write_pos))
			return false;
		// The reader takes up to nine bytes from BP / 8 on: a position from 128 on would reach past
		// the buffer.
		if (s.bp.IFC > 8 || s.bp.FP > 2 || s.bp.BP >= 128)
			return false;
		const decoder_t& d = s.dec;
		// The index is checked first, then the length against what remains: the sum of two large
		// values could wrap and pass.
		if (d.ipu0_idx > decoder_t::kOutputEnd || d.ipu0_data > decoder_t::kOutputEnd - d.ipu0_idx)
			return false;
		if (!InRange(d.intra_dc_precision, 3))
			return false;
		// A block resumed with a scale no code maps to could overflow the level products.
		if (!InRange(d.quantizer_scale, non_linear_quantizer_scale[31]))
			return false;
		return ValidSteps(s.cmd);
	}

	void FreezeState(SaveStateBase& state, IpuState& s)
	{
		// The order of these calls is the section's layout for saving and loading alike, so moving
		// one breaks existing states.
		state.FreezeMem(&s.fifo, sizeof(s.fifo));
		state.FreezeMem(&s.bp, sizeof(s.bp));
		state.FreezeMem(s.vqclut, sizeof(s.vqclut));
		state.FreezeMem(s.thresh, sizeof(s.thresh));
		state.Freeze(s.cbp);
		state.FreezeMem(&s.dec, sizeof(s.dec));
		state.FreezeMem(&s.cmd, sizeof(s.cmd));
		state.Freeze(s.status.data_requested);
		state.Freeze(s.status.waiting_on_output);
		state.Freeze(s.status.waiting_on_input);
	}
} // namespace

bool ipuRegisterImageValid(const u8* ee_hw_image)
{
	IPUregisters regs;
	std::memcpy(&regs, ee_hw_image + (IPU_CMD & 0xFFFF), sizeof(regs));
	// Both are four-bit fields, so 9 to 15 are the values refused.
	if (regs.ctrl.OFC() <= 8 && regs.ctrl.IFC() <= 8)
		return true;
	Console.Error("Savestate data corruption detected in the IPU registers: IFC %u, OFC %u", regs.ctrl.IFC(), regs.ctrl.OFC());
	return false;
}

bool SaveStateBase::ipuFreeze()
{
	if (!FreezeTag("IPU"))
		return false;
	const auto s = std::make_unique<IpuState>();
	if (IsSaving())
	{
		s->fifo = ipu_fifo;
		s->bp = g_BP;
		std::memcpy(s->vqclut, g_ipu_vqclut, sizeof(s->vqclut));
		std::memcpy(s->thresh, g_ipu_thresh, sizeof(s->thresh));
		s->cbp = coded_block_pattern;
		s->dec = decoder;
		s->cmd = ipu_cmd;
		s->status = IPUCoreStatus;
		FreezeState(*this, *s);
		return IsOkay();
	}
	FreezeState(*this, *s);
	if (!IsOkay())
		return false;
	if (!Valid(*s))
	{
		Console.Error("Savestate data corruption detected in the IPU section");
		// Set by hand, since the read itself succeeded and only the contents were refused.
		m_error = true;
		return false;
	}
	ipu_fifo = s->fifo;
	g_BP = s->bp;
	std::memcpy(g_ipu_vqclut, s->vqclut, sizeof(s->vqclut));
	std::memcpy(g_ipu_thresh, s->thresh, sizeof(s->thresh));
	coded_block_pattern = s->cbp;
	decoder = s->dec;
	ipu_cmd = s->cmd;
	IPUCoreStatus = s->status;
	return true;
}

bool SaveStateBase::ipuDmaFreeze()
{
	if (!FreezeTag("IPUdma"))
		return false;
	// Starts from the live flags: saving writes them, and a failed load changes only the copy.
	IPUDMAStatus status = IPU1Status;
	Freeze(status.in_progress);
	Freeze(status.dma_finished);
	if (!IsOkay())
		return false;
	if (IsLoading())
		IPU1Status = status;
	return true;
}
