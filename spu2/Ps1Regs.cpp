// The first PlayStation's sound register window (IOP 0x1F801C00-0x1F801DFF), answered by core 0:
// addresses in units of 8 bytes of sound RAM, voices and core registers translated to core 0's.

#include "spu2/Defs.h"
#include "spu2/Host.h"
#include "spu2/RegWrite.h"

namespace
{
	// Sound RAM word of a window address; addresses above 0x1FF reach the upper part of sound RAM.
	u32 Map(u16 v)
	{
		// One unit is four 16-bit words. 0x1FF gives word 0x7FC, while 0x1000 gives 0x4000 |
		// 0xC0000 = 0xC4000. The largest result is 0xFFFFC, so it stays within 20 bits.
		return v > 0x1FF ? ((static_cast<u32>(v) << 2) | 0xC0000) : static_cast<u32>(v) << 2;
	}

	u16 Unmap(u32 word)
	{
		// The cast drops the bits Map added: 0xC4000 >> 2 is 0x31000, which returns as 0x1000. Any
		// value that went through Map comes back unchanged.
		return static_cast<u16>(word >> 2);
	}

	u16 RawRead(u32 address)
	{
		return spu2regs[(address & 0x1FFF) >> 1];
	}

	void SetHalf(u32& field, bool high, u16 value)
	{
		// The other half is kept: writing 0x3344 high into 0x00110022 gives 0x33440022.
		field = high ? (field & 0xFFFFu) | (static_cast<u32>(value) << 16) : (field & 0xFFFF0000u) | value;
	}

	u16 Half(u32 field, bool high)
	{
		return static_cast<u16>(high ? field >> 16 : field);
	}
} // namespace

void V_Core::WriteRegPS1(u32 mem, u16 value)
{
	const u32 address = mem & 0xFFFF;
	// The raw store comes before decoding and covers every address, so ReadRegPS1 can return the
	// last written value for registers it does not decode.
	spu2regs[(address & 0x1FFF) >> 1] = value;
	if (address >= 0x1C00 && address < 0x1D80)
	{
		// Each voice takes 16 bytes. Adding 0x400 turns 0x1C00 into 0x2000, whose bits 4 to 11 are
		// 0, so 0x1C10 is voice 1 and 0x1D70 is voice 23. The range test above keeps the index
		// below 24. The V_Voice is const yet assigned through, so its fields refer to the voice
		// bank and are no copies.
		const V_Voice v = Voices[((address + 0x400) >> 4) & 0xFF];
		switch (address & 0xE)
		{
			case 0x0: v.Volume.Left.RegSet(value); break;
			case 0x2: v.Volume.Right.RegSet(value); break;
			case 0x4: v.Pitch = value; break;
			case 0x6: v.StartAddr = Map(value); break;
			case 0x8:
				// Each half-write keeps the other half of Reg, and UpdateCache has to follow so
				// that what is derived from Reg matches it.
				v.ADSR.Reg = (v.ADSR.Reg & 0xFFFF0000u) | value;
				v.ADSR.UpdateCache();
				break;
			case 0xA:
				v.ADSR.Reg = (v.ADSR.Reg & 0xFFFFu) | (static_cast<u32>(value) << 16);
				v.ADSR.UpdateCache();
				break;
			case 0xC: v.ADSR.Value = value; break;
			case 0xE: v.LoopAddr = Map(value); break;
		}
		return;
	}

	ReverbRegs& r = Reverb;
	switch (address)
	{
		case 0x1D80: OutputVolume.Left.RegSet(value); break;
		case 0x1D82: OutputVolume.Right.RegSet(value); break;
		case 0x1D84: EffectsVolume.Left = static_cast<s16>(value); break;
		case 0x1D86: EffectsVolume.Right = static_cast<s16>(value); break;
		// The key registers only fill pending words here. A second write to the same half before
		// they are taken replaces the first.
		case 0x1D88: SetHalf(KeyOnPending, false, value); break;
		case 0x1D8A: SetHalf(KeyOnPending, true, value); break;
		case 0x1D8C: SetHalf(KeyOffPending, false, value); break;
		case 0x1D8E: SetHalf(KeyOffPending, true, value); break;
		// Going through core 0's handlers updates the per-voice flags along with the register
		// word; a plain store would leave the flags stale.
		case 0x1D90: RegWrite_Core<0, 0x180>(value); break;
		case 0x1D92: RegWrite_Core<0, 0x182>(value); break;
		case 0x1D94: RegWrite_Core<0, 0x184>(value); break;
		case 0x1D96: RegWrite_Core<0, 0x186>(value); break;
		// The window has one reverb switch per voice, while the core has separate left and right
		// sends, so both get the same bits.
		case 0x1D98:
			RegWrite_Core<0, 0x18C>(value);
			RegWrite_Core<0, 0x194>(value);
			break;
		case 0x1D9A:
			RegWrite_Core<0, 0x18E>(value);
			RegWrite_Core<0, 0x196>(value);
			break;
		case 0x1DA2: EffectsStart = Map(value); break;
		case 0x1DA4: IRQA = Map(value); break;
		case 0x1DA6: TSA = Map(value); break;
		case 0x1DA8:
		{
			TransferAddr = TSA;
			// The window's port asks for the interrupt again while it is raised.
			if (IrqEnable && IRQA <= TSA)
			{
				if (!(Spdif.Info & 0x4))
				{
					Spdif.Info |= 0x4;
					Spu2Iop::Irq();
				}
				Spu2Iop::Irq();
			}
			// TSA can hold a value beyond sound RAM, so it is masked before it is used as an
			// index.
			const u32 a = TransferAddr & SPU2_ADDR_MASK;
			// A cache entry covers eight words. Its decoded samples no longer match once one of
			// them changes, so it is marked for decoding again.
			if (a >= Spu2Area::CachedFrom)
				pcm_cache_data[a >> 3].Validated = false;
			_spu2mem[a] = value;
			// Both addresses move on together, and the word after the last one is word 0.
			TransferAddr = TSA = (a + 1) & SPU2_ADDR_MASK;
			break;
		}
		// This also reloads TransferAddr from TSA and updates the DMA bits of STATX, as described
		// at RegWriteAttr.
		case 0x1DAA: RegWrite_Core<0, 0x19A>(value); break;
		case 0x1DAC: Ps1TransferControl = value; break;
		// The reverb addresses are offsets that DoReverb adds to EffectsStart, so they are only
		// converted to words: 0x10 becomes 0x40. Map would wrongly move larger ones up by 0xC0000.
		case 0x1DC0: r.FB_SRC_A = static_cast<u32>(value) << 2; break;
		case 0x1DC2: r.FB_SRC_B = static_cast<u32>(value) << 2; break;
		// Coefficients are signed: 0x8000 must become -32768 and not 32768, hence the cast before
		// widening.
		case 0x1DC4: r.IIR_ALPHA = static_cast<s16>(value); break;
		case 0x1DC6: r.ACC_COEF_A = static_cast<s16>(value); break;
		case 0x1DC8: r.ACC_COEF_B = static_cast<s16>(value); break;
		case 0x1DCA: r.ACC_COEF_C = static_cast<s16>(value); break;
		case 0x1DCC: r.ACC_COEF_D = static_cast<s16>(value); break;
		case 0x1DCE: r.IIR_COEF = static_cast<s16>(value); break;
		case 0x1DD0: r.FB_ALPHA = static_cast<s16>(value); break;
		case 0x1DD2: r.FB_X = static_cast<s16>(value); break;
		case 0x1DD4: r.IIR_DEST_A0 = static_cast<u32>(value) << 2; break;
		case 0x1DD6: r.IIR_DEST_A1 = static_cast<u32>(value) << 2; break;
		case 0x1DD8: r.ACC_SRC_A0 = static_cast<u32>(value) << 2; break;
		case 0x1DDA: r.ACC_SRC_A1 = static_cast<u32>(value) << 2; break;
		case 0x1DDC: r.ACC_SRC_B0 = static_cast<u32>(value) << 2; break;
		case 0x1DDE: r.ACC_SRC_B1 = static_cast<u32>(value) << 2; break;
		case 0x1DE0: r.IIR_SRC_A0 = static_cast<u32>(value) << 2; break;
		case 0x1DE2: r.IIR_SRC_A1 = static_cast<u32>(value) << 2; break;
		case 0x1DE4: r.IIR_DEST_B0 = static_cast<u32>(value) << 2; break;
		case 0x1DE6: r.IIR_DEST_B1 = static_cast<u32>(value) << 2; break;
		case 0x1DE8: r.ACC_SRC_C0 = static_cast<u32>(value) << 2; break;
		case 0x1DEA: r.ACC_SRC_C1 = static_cast<u32>(value) << 2; break;
		case 0x1DEC: r.ACC_SRC_D0 = static_cast<u32>(value) << 2; break;
		case 0x1DEE: r.ACC_SRC_D1 = static_cast<u32>(value) << 2; break;
		case 0x1DF0: r.IIR_SRC_B1 = static_cast<u32>(value) << 2; break;
		case 0x1DF2: r.IIR_SRC_B0 = static_cast<u32>(value) << 2; break;
		case 0x1DF4: r.MIX_DEST_A0 = static_cast<u32>(value) << 2; break;
		case 0x1DF6: r.MIX_DEST_A1 = static_cast<u32>(value) << 2; break;
		case 0x1DF8: r.MIX_DEST_B0 = static_cast<u32>(value) << 2; break;
		case 0x1DFA: r.MIX_DEST_B1 = static_cast<u32>(value) << 2; break;
		case 0x1DFC: r.IN_COEF_L = static_cast<s16>(value); break;
		case 0x1DFE: r.IN_COEF_R = static_cast<s16>(value); break;
		default: break; // no effect beyond the raw store
	}
}

u16 V_Core::ReadRegPS1(u32 mem)
{
	const u32 address = mem & 0xFFFF;
	if (address >= 0x1C00 && address < 0x1D80)
	{
		// Same voice decoding as in WriteRegPS1; the two must stay in step.
		const V_Voice v = Voices[((address + 0x400) >> 4) & 0xFF];
		switch (address & 0xE)
		{
			case 0x0: return v.Volume.Left.RegValue;
			case 0x2: return v.Volume.Right.RegValue;
			case 0x4: return v.Pitch;
			case 0x6: return Unmap(v.StartAddr);
			case 0x8: return v.ADSR.Adsr1();
			case 0xA: return v.ADSR.Adsr2();
			case 0xC: return static_cast<u16>(v.ADSR.Value);
			default: return Unmap(v.LoopAddr);
		}
	}
	switch (address)
	{
		// The master volumes read back their current level, which a sweep can move, whereas the
		// voice volumes above return RegValue.
		case 0x1D80: return static_cast<u16>(OutputVolume.Left.Value);
		case 0x1D82: return static_cast<u16>(OutputVolume.Right.Value);
		case 0x1D84: return static_cast<u16>(EffectsVolume.Left);
		case 0x1D86: return static_cast<u16>(EffectsVolume.Right);
		// Pending key bits are not shown to the reader.
		case 0x1D88:
		case 0x1D8A:
		case 0x1D8C:
		case 0x1D8E: return 0;
		case 0x1D90: return Half(Regs.PMON, false);
		case 0x1D92: return Half(Regs.PMON, true);
		case 0x1D94: return Half(Regs.NON, false);
		case 0x1D96: return Half(Regs.NON, true);
		// The left send stands for both sides, since a write through this window sets left and
		// right alike.
		case 0x1D98: return Half(Regs.VMIXEL, false);
		case 0x1D9A: return Half(Regs.VMIXEL, true);
		// Shows the live end flags. A write to this address reaches only the raw store and does
		// not clear them.
		case 0x1D9C: return Half(Regs.ENDX, false);
		case 0x1D9E: return Half(Regs.ENDX, true);
		case 0x1DA2: return Unmap(EffectsStart);
		case 0x1DA4: return Unmap(IRQA);
		case 0x1DA6: return Unmap(TSA);
		// Reading has a side effect: each read steps TSA by one word, so repeated reads walk
		// through sound RAM and a stray read shifts the stream.
		case 0x1DA8:
		{
			TransferAddr = TSA;
			const u32 a = TSA & SPU2_ADDR_MASK;
			const u16 value = _spu2mem[a];
			TransferAddr = TSA = (a + 1) & SPU2_ADDR_MASK;
			return value;
		}
		case 0x1DAA: return Regs.ATTR;
		case 0x1DAC: return Ps1TransferControl;
		case 0x1DAE: return Regs.STATX;
		// The reverb registers land here and return the 16-bit value as written, without undoing
		// the conversion to words.
		default: return RawRead(address);
	}
}
