// The command processor: a write to IPU_CMD starts a command, and the worker runs it as a
// resumable state machine. Each stage records where it stopped in ipu_cmd.step so that a missing
// quadword of input or a full output FIFO only suspends it; the DMA channels and event 19 call the
// worker again once the obstacle is gone.
#include "wexlo/emu/IPU/IPU.h"

#include "common/Console.h"
#include "wexlo/GS/GS.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/IPU/Mpeg.h"
#include "wexlo/emu/IPU/mpeg2_vlc.h"
#include "wexlo/emu/IPU/yuv2rgb.h"

#include <algorithm>
#include <cstring>

bool EnableFMV = false;
u64 eecount_on_last_vdec = 0;

namespace
{
	// The one-shot output delays of IDEC and BDEC, the macroblocks IDEC's increments skip, and the
	// VDEC count behind the video marker: the worker's own, not part of the saved state.
	bool idec_output_ready = false;
	bool bdec_output_ready = false;
	s32 skipped_macroblocks = 0;
	s32 vdec_calls = 0;

	constexpr u32 kOutputDelay = 64;

	u32 Field(u32 word, u32 shift, u32 bits)
	{
		return (word >> shift) & ((1u << bits) - 1);
	}

	void Finish()
	{
		ipuRegs().ctrl.setBUSY(false);
		hwIntcIrq(INTC_IPU);
	}

	// The next 32 bits of the stream, not consumed; false leaves waiting_on_input set.
	bool PeekWord(u32& bits)
	{
		if (!g_BP.Fill(32))
		{
			IPUCoreStatus.waiting_on_input = true;
			return false;
		}
		return g_BP.Peek(32, bits);
	}

	// Loads 64-bit words in stream order into `dst` from word step[0] up to `words`.
	bool LoadWords(u8* dst, s32 words)
	{
		while (ipu_cmd.step[0] < words)
		{
			if (!g_BP.Copy64(dst + 8 * ipu_cmd.step[0], true))
			{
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
		while (ipu_cmd.step[1] < qwc)
		{
			const u32 taken = ipu_fifo.out.write(words + 4 * ipu_cmd.step[1], static_cast<u32>(qwc - ipu_cmd.step[1]));
			ipu_cmd.step[1] += static_cast<s32>(taken);
			if (ipu_cmd.step[1] < qwc)
			{
				IPUCoreStatus.waiting_on_output = true;
				return false;
			}
		}
		return true;
	}

	void ScheduleUnlessPending(u32 cycles)
	{
		if (!(cpuRegs.pendingEvents & (1u << IPU_PROCESS)))
			CPU_INT(IPU_PROCESS, static_cast<s32>(cycles));
	}

	// A decoded macroblock leaves only while the from-IPU channel runs with room to take it.
	bool OutputChannelReady()
	{
		const DMACh& ch = dmacCh(DMAC_CH_FROM_IPU);
		return ch.str() && ipuRegs().ctrl.OFC() == 0 && ch.qwc != 0;
	}

	void SetCtrlFlag(u32 flag, bool on)
	{
		tIPU_CTRL& ctrl = ipuRegs().ctrl;
		ctrl._u32 = on ? (ctrl._u32 | flag) : (ctrl._u32 & ~flag);
	}

	void ResetDcPredictors()
	{
		const s16 dc = static_cast<s16>(128 << (decoder.intra_dc_precision & 3));
		decoder.dc_dct_pred[0] = decoder.dc_dct_pred[1] = decoder.dc_dct_pred[2] = dc;
	}

	u32 NextBits(u32 n)
	{
		u32 v = 0;
		g_BP.Peek(n, v);
		return v;
	}

	bool FillOrWait(u32 bits)
	{
		if (g_BP.Fill(bits))
			return true;
		IPUCoreStatus.waiting_on_input = true;
		return false;
	}

	// Moves what the output FIFO takes of the macroblock; the quadwords moved.
	u32 DrainMacroblock()
	{
		// A loaded state keeps the cursor inside the decoder; so does this.
		decoder.ipu0_idx = std::min(decoder.ipu0_idx, decoder_t::kOutputEnd);
		decoder.ipu0_data = std::min(decoder.ipu0_data, decoder_t::kOutputEnd - decoder.ipu0_idx);
		u32 moved = 0;
		while (decoder.ipu0_data)
		{
			const u32* src = reinterpret_cast<const u32*>(decoder.OutputBase() + 16 * decoder.ipu0_idx);
			const u32 n = ipu_fifo.out.write(src, decoder.ipu0_data);
			if (!n)
				break;
			decoder.ipu0_idx += n;
			decoder.ipu0_data -= n;
			moved += n;
		}
		return moved;
	}

	// The output stage of IDEC and BDEC. The first arrival only starts the delay; later ones drain.
	// True when the macroblock has gone and the command may go on at once.
	bool OutputMacroblock(bool& ready, s32& stage, s32 next)
	{
		if (!ready)
		{
			ready = true;
			IPUCoreStatus.waiting_on_output = false;
			IPUCoreStatus.waiting_on_input = false;
			ScheduleUnlessPending(kOutputDelay);
			return false;
		}
		const u32 moved = DrainMacroblock();
		if (decoder.ipu0_data)
		{
			IPUCoreStatus.waiting_on_output = true;
			return false;
		}
		stage = next;
		if (moved)
		{
			// The channel picks up what was written and resumes the command.
			IPUCoreStatus.waiting_on_output = true;
			return false;
		}
		return true;
	}

	// The six intra blocks into the RAW8 macroblock, numbered 1 to 6 in `slot`; a suspended block
	// restarts where it stopped.
	bool DecodeIntraBlocks(s32& slot)
	{
		macroblock_8& mb = decoder.mb8;
		const bool interlaced = decoder.macroblock_modes & DCT_TYPE_INTERLACED;
		const int ystride = interlaced ? 32 : 16;
		u8* const y2 = interlaced ? &mb.Y[1][0] : &mb.Y[8][0];
		struct Block
		{
			int cc;
			u8* dest;
			int stride;
		};
		const Block blocks[6] = {{0, &mb.Y[0][0], ystride}, {0, &mb.Y[0][8], ystride}, {0, y2, ystride}, {0, y2 + 8, ystride},
			{1, &mb.Cb[0][0], 8}, {2, &mb.Cr[0][0], 8}};
		for (s32 k = std::max(slot, 1); k <= 6; k++)
		{
			const Block& b = blocks[k - 1];
			if (!slice_intra_DCT(b.cc, b.dest, b.stride, slot == k))
			{
				slot = k;
				return false;
			}
		}
		slot = 0;
		return true;
	}

	// The blocks of the coded block pattern into the RAW16 macroblock, as DecodeIntraBlocks.
	bool DecodeNonIntraBlocks(s32& slot)
	{
		macroblock_16& mb = decoder.mb16;
		const bool interlaced = decoder.macroblock_modes & DCT_TYPE_INTERLACED;
		const int ystride = interlaced ? 32 : 16;
		s16* const y2 = interlaced ? &mb.Y[1][0] : &mb.Y[8][0];
		struct Block
		{
			s32 bit;
			s16* dest;
			int stride;
		};
		const Block blocks[6] = {{0x20, &mb.Y[0][0], ystride}, {0x10, &mb.Y[0][8], ystride}, {0x08, y2, ystride},
			{0x04, y2 + 8, ystride}, {0x02, &mb.Cb[0][0], 8}, {0x01, &mb.Cr[0][0], 8}};
		for (s32 k = std::max(slot, 1); k <= 6; k++)
		{
			const Block& b = blocks[k - 1];
			if (!(decoder.coded_block_pattern & b.bit))
				continue;
			if (!slice_non_intra_DCT(b.dest, b.stride, slot == k))
			{
				slot = k;
				return false;
			}
		}
		return true;
	}

	// After a slice or a macroblock: byte-aligned zeros before 0x000001 are a start code (SCD),
	// before anything else an end or error (ECD); bits that are not zero leave both clear.
	bool StartCodeCheck()
	{
		if (!FillOrWait(8))
			return false;
		if (NextBits(8) != 0)
			return true;
		if (g_BP.BP & 7)
			g_BP.Advance(8 - (g_BP.BP & 7));
		for (;;)
		{
			if (!FillOrWait(24))
				return false;
			if (NextBits(24) != 0)
				break;
			g_BP.Advance(8);
		}
		SetCtrlFlag(NextBits(24) == 1 ? tIPU_CTRL::kSCD : tIPU_CTRL::kECD, true);
		return true;
	}

	// The last stage of the decoding commands: IPU_TOP shows the next 32 bits.
	bool ShowTop()
	{
		if (!FillOrWait(32))
			return false;
		IPUregisters& regs = ipuRegs();
		regs.top.DATA = NextBits(32);
		regs.top.BUSY = 0;
		regs.cmd.BUSY = 0;
		Finish();
		return true;
	}

	void ConvertIdecMacroblock()
	{
		isa_native::yuv2rgb_neon();
		ipu_csc_alpha(decoder.rgb32, g_ipu_thresh[0], g_ipu_thresh[1]);
		if (decoder.sgn)
			ipu_csc_sign(decoder.rgb32);
		if (decoder.ofm)
		{
			isa_native::ipu_dither(decoder.rgb32, decoder.rgb16, decoder.dte);
			decoder.ipu0_idx = decoder_t::kRgb16Index;
			decoder.ipu0_data = 32;
		}
		else
		{
			decoder.ipu0_idx = decoder_t::kRgb32Index;
			decoder.ipu0_data = 64;
		}
	}

	void EndSlice()
	{
		SetCtrlFlag(tIPU_CTRL::kSCD, false);
		coded_block_pattern = static_cast<u32>(decoder.coded_block_pattern);
	}

	// IDEC's address increment between macroblocks: false ends the slice (nothing consumed).
	enum class Increment
	{
		Next,
		SliceEnd,
		Wait,
	};

	Increment ReadIdecIncrement()
	{
		const MBAtabSet& t = g_ipu_vlc.MBA;
		for (;;)
		{
			if (!FillOrWait(16))
				return Increment::Wait;
			const u32 code = NextBits(16);
			MBAtab e;
			if (code >= 0x1000)
			{
				e = t.mba5[NextBits(5) - 2];
			}
			else if (code >= 0x0300)
			{
				e = t.mba11[NextBits(11) - 24];
			}
			else
			{
				const u32 word = NextBits(11);
				if (word == 8)
					skipped_macroblocks += 33;
				else if (word != 15)
					return Increment::SliceEnd;
				g_BP.Advance(11);
				continue;
			}
			g_BP.Advance(e.len);
			skipped_macroblocks += e.mba;
			if (skipped_macroblocks)
				ResetDcPredictors();
			return Increment::Next;
		}
	}

	// IDEC's macroblocks, by step[1]; true at the slice's end.
	bool IdecMacroblocks()
	{
		s32* const step = ipu_cmd.step;
		for (;;)
		{
			if (step[1] <= 2 && !OutputChannelReady())
			{
				IPUCoreStatus.waiting_on_output = true;
				return false;
			}
			switch (step[1])
			{
				case 0:
					decoder.macroblock_modes = isa_native::GetMacroblockModes();
					if (decoder.macroblock_modes & MACROBLOCK_QUANT)
					{
						const u32 code = NextBits(5);
						g_BP.Advance(5);
						decoder.quantizer_scale =
							decoder.q_scale_type ? non_linear_quantizer_scale[code] : static_cast<s32>(code * 2);
					}
					decoder.coded_block_pattern = 0x3f;
					std::memset(&decoder.mb8, 0, sizeof(decoder.mb8));
					std::memset(&decoder.rgb32, 0, sizeof(decoder.rgb32));
					step[1] = 1;
					[[fallthrough]];
				case 1:
					if (!DecodeIntraBlocks(step[2]))
						return false;
					ConvertIdecMacroblock();
					step[1] = 2;
					[[fallthrough]];
				case 2:
					if (!OutputMacroblock(idec_output_ready, step[1], 3))
					{
						if (step[1] == 3)
							skipped_macroblocks = 0;
						return false;
					}
					skipped_macroblocks = 0;
					[[fallthrough]];
				case 3:
					idec_output_ready = false;
					switch (ReadIdecIncrement())
					{
						case Increment::Wait: return false;
						case Increment::SliceEnd: EndSlice(); return true;
						case Increment::Next: break;
					}
					step[1] = 4;
					[[fallthrough]];
				case 4:
					if (!FillOrWait(16))
						return false;
					step[1] = step[2] = 0;
					break;
				default: return true;
			}
		}
	}

	void Idec()
	{
		s32* const step = ipu_cmd.step;
		switch (step[0])
		{
			case 0:
				ResetDcPredictors();
				ipuRegs().top.DATA = 0;
				SetCtrlFlag(tIPU_CTRL::kECD, false);
				step[0] = 1;
				[[fallthrough]];
			case 1:
				if (!FillOrWait(32))
					return;
				step[0] = 2;
				[[fallthrough]];
			case 2:
				if (!IdecMacroblocks())
					return;
				step[0] = 3;
				[[fallthrough]];
			case 3:
				if (!StartCodeCheck())
					return;
				step[0] = 4;
				[[fallthrough]];
			default: ShowTop(); return;
		}
	}

	// BDEC's macroblock into the RAW16 macroblock.
	bool BdecMacroblock()
	{
		s32* const step = ipu_cmd.step;
		if (decoder.macroblock_modes & MACROBLOCK_INTRA)
		{
			decoder.coded_block_pattern = 0x3f;
			if (!DecodeIntraBlocks(step[1]))
				return false;
			const u8* from = &decoder.mb8.Y[0][0];
			s16* to = &decoder.mb16.Y[0][0];
			for (size_t k = 0; k < sizeof(decoder.mb8); k++)
				to[k] = from[k];
		}
		else if (decoder.macroblock_modes & MACROBLOCK_PATTERN)
		{
			if (step[1] == 0)
				get_coded_block_pattern();
			if (!DecodeNonIntraBlocks(step[1]))
				return false;
		}
		else
		{
			DevCon.WriteLn("No macroblock mode");
		}
		return true;
	}

	void Bdec()
	{
		s32* const step = ipu_cmd.step;
		switch (step[0])
		{
			case 0:
				if (decoder.dcr)
					ResetDcPredictors();
				SetCtrlFlag(tIPU_CTRL::kECD, false);
				ipuRegs().top.DATA = 0;
				std::memset(&decoder.mb8, 0, sizeof(decoder.mb8));
				std::memset(&decoder.mb16, 0, sizeof(decoder.mb16));
				step[0] = 1;
				[[fallthrough]];
			case 1:
				if (!FillOrWait(32))
					return;
				step[0] = 2;
				[[fallthrough]];
			case 2:
				if (!OutputChannelReady())
				{
					IPUCoreStatus.waiting_on_output = true;
					return;
				}
				if (!BdecMacroblock())
					return;
				EndSlice();
				decoder.ipu0_idx = decoder_t::kRaw16Index;
				decoder.ipu0_data = 48;
				step[0] = 3;
				[[fallthrough]];
			case 3:
				if (!OutputMacroblock(bdec_output_ready, step[0], 4))
					return;
				[[fallthrough]];
			case 4:
				if (!StartCodeCheck())
					return;
				step[0] = 5;
				[[fallthrough]];
			default:
				if (ShowTop())
					bdec_output_ready = false;
				return;
		}
	}

	// Every VDEC entry counts towards the video marker that the counters and the GS read.
	void CountVdec()
	{
		if (vdec_calls++ > 5)
		{
			if (!FMVstarted)
			{
				EnableFMV = true;
				FMVstarted = true;
			}
			vdec_calls = 0;
		}
		eecount_on_last_vdec = cpuRegs.cycleCount;
	}

	void Vdec()
	{
		CountVdec();
		IPUregisters& regs = ipuRegs();
		if (ipu_cmd.step[0] == 0)
		{
			if (!FillOrWait(32))
				return;
			s32 data = 0;
			switch (Field(ipu_cmd.command, 26, 2))
			{
				case 0:
					decoder.mpeg1 = (regs.ctrl._u32 & tIPU_CTRL::kMP1) ? 1 : 0;
					data = get_macroblock_address_increment();
					break;
				case 1:
					decoder.frame_pred_frame_dct = 1;
					decoder.coding_type = regs.ctrl.PCT() ? static_cast<s32>(regs.ctrl.PCT()) : I_TYPE;
					data = isa_native::GetMacroblockModes();
					break;
				case 2: data = get_motion_delta(); break;
				default: data = get_dmv(); break;
			}
			regs.cmd.DATA = static_cast<u32>(data);
			SetCtrlFlag(tIPU_CTRL::kECD, data == 0);
			ipu_cmd.step[0] = 1;
		}
		ShowTop();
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
		while (ipu_cmd.counter < mbc)
		{
			if (ipu_cmd.step[0] < 48)
			{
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
		while (ipu_cmd.counter < mbc)
		{
			if (ipu_cmd.step[0] < 128)
			{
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

namespace
{
	// The picture parameters both decoding commands take from IPU_CTRL.
	void TakeControlFields()
	{
		const u32 ctrl = ipuRegs().ctrl._u32;
		decoder.mpeg1 = (ctrl & tIPU_CTRL::kMP1) ? 1 : 0;
		decoder.q_scale_type = (ctrl & tIPU_CTRL::kQST) ? 1 : 0;
		decoder.intra_vlc_format = (ctrl & tIPU_CTRL::kIVF) ? 1 : 0;
		decoder.scantype = (ctrl & tIPU_CTRL::kAS) ? 1 : 0;
		decoder.intra_dc_precision = static_cast<s32>(ipuRegs().ctrl.IDP());
		decoder.coding_type = I_TYPE;
	}

	void StartIdec(u32 word)
	{
		IPUregisters& regs = ipuRegs();
		g_BP.Advance(Field(word, 0, 6));
		regs.ctrl._u32 = (regs.ctrl._u32 & ~tIPU_CTRL::kPCT) | (I_TYPE << 24);
		TakeControlFields();
		// IDEC takes the scale as written; BDEC and the macroblocks' own codes map it.
		decoder.quantizer_scale = static_cast<s32>(Field(word, 16, 5));
		decoder.frame_pred_frame_dct = Field(word, 24, 1) ? 0 : 1;
		decoder.sgn = static_cast<s32>(Field(word, 25, 1));
		decoder.dte = static_cast<s32>(Field(word, 26, 1));
		decoder.ofm = static_cast<s32>(Field(word, 27, 1));
		decoder.dcr = 1;
		regs.top.BUSY = tIPU_CMD::kBusy;
	}

	void StartBdec(u32 word)
	{
		g_BP.Advance(Field(word, 0, 6));
		TakeControlFields();
		const u32 qsc = Field(word, 16, 5);
		decoder.quantizer_scale = decoder.q_scale_type ? non_linear_quantizer_scale[qsc] : static_cast<s32>(qsc * 2);
		decoder.dcr = static_cast<s32>(Field(word, 26, 1));
		decoder.macroblock_modes =
			(Field(word, 27, 1) ? MACROBLOCK_INTRA : MACROBLOCK_PATTERN) | (Field(word, 25, 1) ? DCT_TYPE_INTERLACED : 0);
		std::memset(&decoder.mb8, 0, sizeof(decoder.mb8));
		std::memset(&decoder.mb16, 0, sizeof(decoder.mb16));
		ipuRegs().top.BUSY = tIPU_CMD::kBusy;
	}
} // namespace

void IPUCMD_WRITE(u32 word)
{
	IPUregisters& regs = ipuRegs();
	regs.ctrl._u32 &= ~(tIPU_CTRL::kECD | tIPU_CTRL::kSCD);
	ipu_cmd = {};
	ipu_cmd.command = word;

	switch (ipu_cmd.code())
	{
		case SCE_IPU_BCLR:
			ipu_fifo.in.clear();
			g_BP = {};
			g_BP.BP = word & 0x7f;
			regs.cmd.BUSY = 0;
			hwIntcIrq(INTC_IPU);
			regs.ctrl.setBUSY(false);
			return;
		case SCE_IPU_IDEC: StartIdec(word); break;
		case SCE_IPU_BDEC: StartBdec(word); break;
		case SCE_IPU_VDEC:
		case SCE_IPU_FDEC:
			g_BP.Advance(Field(word, 0, 6));
			regs.cmd.BUSY = tIPU_CMD::kBusy;
			regs.top.BUSY = tIPU_CMD::kBusy;
			break;
		case SCE_IPU_SETIQ: g_BP.Advance(Field(word, 0, 6)); break;
		case SCE_IPU_SETVQ:
		case SCE_IPU_CSC:
		case SCE_IPU_PACK: break;
		default: // 9 and the unassigned codes 10 to 15
			g_ipu_thresh[0] = static_cast<u16>(word & 0x1ff);
			g_ipu_thresh[1] = static_cast<u16>((word >> 16) & 0x1ff);
			hwIntcIrq(INTC_IPU);
			regs.ctrl.setBUSY(false);
			return;
	}

	regs.ctrl.setBUSY(true);
	if (ipu_cmd.code() == SCE_IPU_IDEC || ipu_cmd.code() == SCE_IPU_BDEC)
	{
		IPUCoreStatus.waiting_on_output = false;
		IPUCoreStatus.waiting_on_input = false;
		ScheduleUnlessPending(kOutputDelay);
		return;
	}
	isa_native::IPUWorker();
}

void isa_native::IPUWorker()
{
	switch (ipu_cmd.code())
	{
		case SCE_IPU_IDEC: Idec(); break;
		case SCE_IPU_BDEC: Bdec(); break;
		case SCE_IPU_VDEC: Vdec(); break;
		case SCE_IPU_FDEC: Fdec(); break;
		case SCE_IPU_SETIQ: SetIq(); break;
		case SCE_IPU_SETVQ: SetVq(); break;
		case SCE_IPU_CSC: Csc(); break;
		case SCE_IPU_PACK: Pack(); break;
		default: break;
	}
}
