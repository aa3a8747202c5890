// The command processor: a write to IPU_CMD starts a command, and the worker runs it as a
// resumable state machine. Each stage records where it stopped in ipu_cmd.step so that a missing
// quadword of input or a full output FIFO only suspends it; the DMA channels and event 19 call the
// worker again once the obstacle is gone.
#include "wexlo/emu/IPU/IPU.h"

#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/IPU/Mpeg.h"
#include "wexlo/emu/IPU/yuv2rgb.h"

#include <cstring>

namespace
{
	u32 Field(u32 word, u32 shift, u32 bits) { return (word >> shift) & ((1u << bits) - 1); }

	void Finish()
	{
		ipuRegs().ctrl.setBUSY(false);
		hwIntcIrq(INTC_IPU);
	}

	// The next 32 bits of the stream, not consumed; false leaves waiting_on_input set.
	bool PeekWord(u32& bits)
	{
		if (!g_BP.Fill(32)) {
			IPUCoreStatus.waiting_on_input = true;
			return false;
		}
		return g_BP.Peek(32, bits);
	}

	// Loads 64-bit words in stream order into `dst` from word step[0] up to `words`.
	bool LoadWords(u8* dst, s32 words)
	{
		while (ipu_cmd.step[0] < words) {
			if (!g_BP.Copy64(dst + 8 * ipu_cmd.step[0], true)) {
				IPUCoreStatus.waiting_on_input = true;
				return false;
			}
			ipu_cmd.step[0]++;
		}
		return true;
	}

	// Writes quadwords step[1] .. `qwc` - 1 of `src` to the output FIFO; a short write suspends.
	bool Output(const void* src, s32 qwc)
	{
		const u32* words = static_cast<const u32*>(src);
		while (ipu_cmd.step[1] < qwc) {
			const u32 taken = ipu_fifo.out.write(words + 4 * ipu_cmd.step[1], static_cast<u32>(qwc - ipu_cmd.step[1]));
			ipu_cmd.step[1] += static_cast<s32>(taken);
			if (ipu_cmd.step[1] < qwc) {
				IPUCoreStatus.waiting_on_output = true;
				return false;
			}
		}
		return true;
	}

	void Fdec()
	{
		u32 bits;
		if (!PeekWord(bits))
			return;
		IPUregisters& regs = ipuRegs();
		regs.cmd.DATA = bits;
		regs.top.DATA = bits;
		regs.top.BUSY = 0;
		regs.cmd.BUSY = 0;
		Finish();
	}

	void SetIq()
	{
		u8* matrix = Field(ipu_cmd.command, 27, 1) ? decoder.niqmatrix : decoder.iqmatrix;
		if (LoadWords(matrix, 8))
			Finish();
	}

	void SetVq()
	{
		if (LoadWords(reinterpret_cast<u8*>(g_ipu_vqclut), 4))
			Finish();
	}

	void Csc()
	{
		const s32 mbc = static_cast<s32>(Field(ipu_cmd.command, 0, 11));
		const int dte = static_cast<int>(Field(ipu_cmd.command, 26, 1));
		const bool rgb16 = Field(ipu_cmd.command, 27, 1);
		while (ipu_cmd.counter < mbc) {
			if (ipu_cmd.step[0] < 48) {
				if (!LoadWords(reinterpret_cast<u8*>(&decoder.mb8), 48))
					return;
				ipu_yuv2rgb(decoder.mb8, decoder.rgb32);
				ipu_csc_alpha(decoder.rgb32, g_ipu_thresh[0], g_ipu_thresh[1]);
				if (rgb16)
					isa_native::ipu_dither(decoder.rgb32, decoder.rgb16, dte);
			}
			if (rgb16 ? !Output(&decoder.rgb16, 32) : !Output(&decoder.rgb32, 64))
				return;
			ipu_cmd.step[0] = ipu_cmd.step[1] = 0;
			ipu_cmd.counter++;
		}
		Finish();
	}

	void Pack()
	{
		const s32 mbc = static_cast<s32>(Field(ipu_cmd.command, 0, 11));
		const int dte = static_cast<int>(Field(ipu_cmd.command, 26, 1));
		const bool rgb16 = Field(ipu_cmd.command, 27, 1);
		while (ipu_cmd.counter < mbc) {
			if (ipu_cmd.step[0] < 128) {
				if (!LoadWords(reinterpret_cast<u8*>(&decoder.rgb32), 128))
					return;
				isa_native::ipu_dither(decoder.rgb32, decoder.rgb16, dte);
				if (!rgb16)
					ipu_vq(decoder.rgb16, g_ipu_vqclut, g_ipu_indx4);
			}
			if (rgb16 ? !Output(&decoder.rgb16, 32) : !Output(g_ipu_indx4, 8))
				return;
			ipu_cmd.step[0] = ipu_cmd.step[1] = 0;
			ipu_cmd.counter++;
		}
		Finish();
	}
} // namespace

void IPUCMD_WRITE(u32 word)
{
	IPUregisters& regs = ipuRegs();
	regs.ctrl._u32 &= ~(tIPU_CTRL::kECD | tIPU_CTRL::kSCD);
	ipu_cmd = {};
	ipu_cmd.command = word;

	switch (ipu_cmd.code()) {
		case SCE_IPU_BCLR:
			ipu_fifo.in.clear();
			g_BP = {};
			g_BP.BP = word & 0x7f;
			regs.cmd.BUSY = 0;
			hwIntcIrq(INTC_IPU);
			regs.ctrl.setBUSY(false);
			return;
		case SCE_IPU_IDEC:
		case SCE_IPU_BDEC:
		case SCE_IPU_VDEC:
			// The decoding commands arrive with the code tables; until then such a command is only
			// recorded, and IPU_CTRL.BUSY stays as it was.
			return;
		case SCE_IPU_FDEC:
			g_BP.Advance(Field(word, 0, 6));
			regs.cmd.BUSY = tIPU_CMD::kBusy;
			regs.top.BUSY = tIPU_CMD::kBusy;
			break;
		case SCE_IPU_SETIQ:
			g_BP.Advance(Field(word, 0, 6));
			break;
		case SCE_IPU_SETVQ:
		case SCE_IPU_CSC:
		case SCE_IPU_PACK:
			break;
		default: // 9 and the unassigned codes 10 to 15
			g_ipu_thresh[0] = static_cast<u16>(word & 0x1ff);
			g_ipu_thresh[1] = static_cast<u16>((word >> 16) & 0x1ff);
			hwIntcIrq(INTC_IPU);
			regs.ctrl.setBUSY(false);
			return;
	}

	regs.ctrl.setBUSY(true);
	isa_native::IPUWorker();
}

void isa_native::IPUWorker()
{
	switch (ipu_cmd.code()) {
		case SCE_IPU_FDEC: Fdec(); break;
		case SCE_IPU_SETIQ: SetIq(); break;
		case SCE_IPU_SETVQ: SetVq(); break;
		case SCE_IPU_CSC: Csc(); break;
		case SCE_IPU_PACK: Pack(); break;
		default: break;
	}
}
