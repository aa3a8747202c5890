// The SPU2's globals, the register pointer map and read rule, core initialisation and interrupts.

#include "spu2/Defs.h"
#include "spu2/Host.h"
#include "spu2/RegWrite.h"

#include <cstring>

// Holds the SPU2's global state and ties the IOP's register addresses to it. InitRegTable gives
// each 16-bit register slot below 0x800 a pointer, either into a live field of a core or the
// S/PDIF block, or into the raw store, so register accesses through the map work on the mixer's
// own variables. V_Core::Init sets a core's starting values through the same fields, and the voice
// images copy a voice out of the bank and back. Interrupt requests meet in Spdif.Info, whose bit
// for a core stays set once its interrupt has been raised.
const StereoOut32 StereoOut32::Empty{0, 0};
const V_VolumeLR V_VolumeLR::Max{32767, 32767};

V_Core Cores[2];
u16 _spu2mem[SPU2_RAM_WORDS];
u16 spu2regs[0x8000];
u16* regtable[0x400];
V_SPDIF Spdif;
u16 OutPos;
u16 InputPos;
u32 Cycles;
s32 PlayMode;
u64 lClocks;
PcmCacheEntry pcm_cache_data[PCM_CACHE_BLOCKS];
// Set by SetIrqCallDMA, and tested and cleared by RunDmaCountdown when a transfer's countdown
// ends.
bool has_to_call_irq_dma[2];

namespace
{
	// The low 16 bits of a 32-bit field as a register slot. This relies on a little-endian host,
	// where the low half comes first in memory.
	template <typename T>
	u16* Lo(T& field)
	{
		static_assert(sizeof(T) == 4);
		return reinterpret_cast<u16*>(&field);
	}

	template <typename T>
	u16* Hi(T& field)
	{
		static_assert(sizeof(T) == 4);
		return reinterpret_cast<u16*>(&field) + 1;
	}

	u16* AsHalf(s16& field)
	{
		return reinterpret_cast<u16*>(&field);
	}

	// Registers with a field of their own; the rest read and write the raw store.
	void FillRegTableTemplate(u16* (&t)[0x400])
	{
		// Core 1's registers start 0x200 slots, or 0x400 bytes, after core 0's.
		for (int c = 0; c < 2; c++)
		{
			V_Core& core = Cores[c];
			u16** s = &t[c * 0x200];
			for (int v = 0; v < 24; v++)
			{
				// The voice is a view of the bank's storage, so the pointers taken from it stay
				// good after this local ends.
				const V_Voice voice = core.Voices[v];
				u16** p = &s[v * 8];
				p[0] = Lo(voice.Volume.Left.RegValue);
				p[1] = Lo(voice.Volume.Right.RegValue);
				p[2] = Lo(voice.Pitch);
				p[3] = Lo(voice.ADSR.Reg);
				p[4] = Hi(voice.ADSR.Reg);
				p[5] = Lo(voice.ADSR.Value);
				p[6] = Lo(voice.Volume.Left.Value);
				p[7] = Lo(voice.Volume.Right.Value);

				// Three addresses of two halves make 12 bytes a voice. Voice 23 starts at 0x1C0 +
				// 276 = 0x2D4 and ends at 0x2DF, just below the effects start at 0x2E0.
				u16** a = &s[(0x1C0 + v * 12) >> 1];
				a[0] = Hi(voice.StartAddr);
				a[1] = Lo(voice.StartAddr);
				a[2] = Hi(voice.LoopAddr);
				a[3] = Lo(voice.LoopAddr);
				a[4] = Hi(voice.NextAddr);
				a[5] = Lo(voice.NextAddr);
			}
			// Fills two neighbouring slots from a byte offset. Addresses go high half first, voice
			// bit masks low half first, so the argument order at each call matters.
			const auto pair = [s](u32 offset, u16* first, u16* second)
			{
				s[offset >> 1] = first;
				s[(offset + 2) >> 1] = second;
			};
			pair(0x180, Lo(core.Regs.PMON), Hi(core.Regs.PMON));
			pair(0x184, Lo(core.Regs.NON), Hi(core.Regs.NON));
			pair(0x188, Lo(core.Regs.VMIXL), Hi(core.Regs.VMIXL));
			pair(0x18C, Lo(core.Regs.VMIXEL), Hi(core.Regs.VMIXEL));
			pair(0x190, Lo(core.Regs.VMIXR), Hi(core.Regs.VMIXR));
			pair(0x194, Lo(core.Regs.VMIXER), Hi(core.Regs.VMIXER));
			pair(0x198, &core.Regs.MMIX, &core.Regs.ATTR);
			pair(0x19C, Hi(core.IRQA), Lo(core.IRQA));
			pair(0x1A0, Lo(core.KeyOnPending), Hi(core.KeyOnPending));
			pair(0x1A4, Lo(core.KeyOffPending), Hi(core.KeyOffPending));
			pair(0x1A8, Hi(core.TSA), Lo(core.TSA));
			s[0x1B0 >> 1] = &core.AdmaControl;
			pair(0x2E0, Hi(core.EffectsStart), Lo(core.EffectsStart));
			ReverbRegs& r = core.Reverb;
			// The order is the register order, which differs from the plain naming order at
			// IIR_SRC_B1 and IIR_SRC_B0. The 22 entries of 4 bytes run from 0x2E4 up to 0x33C,
			// where the effects end address follows.
			u32* const addrs[] = {&r.FB_SRC_A, &r.FB_SRC_B, &r.IIR_DEST_A0, &r.IIR_DEST_A1, &r.ACC_SRC_A0, &r.ACC_SRC_A1,
				&r.ACC_SRC_B0, &r.ACC_SRC_B1, &r.IIR_SRC_A0, &r.IIR_SRC_A1, &r.IIR_DEST_B0, &r.IIR_DEST_B1, &r.ACC_SRC_C0,
				&r.ACC_SRC_C1, &r.ACC_SRC_D0, &r.ACC_SRC_D1, &r.IIR_SRC_B1, &r.IIR_SRC_B0, &r.MIX_DEST_A0, &r.MIX_DEST_A1,
				&r.MIX_DEST_B0, &r.MIX_DEST_B1};
			u32 offset = 0x2E4;
			for (u32* f : addrs)
			{
				pair(offset, Hi(*f), Lo(*f));
				offset += 4;
			}
			pair(0x33C, Hi(core.EffectsEnd), Lo(core.EffectsEnd));
			pair(0x340, Lo(core.Regs.ENDX), Hi(core.Regs.ENDX));
			s[0x344 >> 1] = &core.Regs.STATX;

			// The volume and reverb coefficient block lies outside the 0x400-byte stride, so it is
			// indexed from t, not s. Its 20 slots fill 0x28 bytes: core 0 has 0x760 to 0x787, core
			// 1 0x788 to 0x7AF.
			u16** x = &t[(0x760 + c * 0x28) >> 1];
			x[0] = &core.OutputVolume.Left.RegValue;
			x[1] = &core.OutputVolume.Right.RegValue;
			x[2] = Lo(core.EffectsVolume.Left);
			x[3] = Lo(core.EffectsVolume.Right);
			x[4] = Lo(core.ExternalVolume.Left);
			x[5] = Lo(core.ExternalVolume.Right);
			x[6] = Lo(core.SoundInVolume.Left);
			x[7] = Lo(core.SoundInVolume.Right);
			x[8] = Lo(core.OutputVolume.Left.Value);
			x[9] = Lo(core.OutputVolume.Right.Value);
			x[10] = AsHalf(r.IIR_ALPHA);
			x[11] = AsHalf(r.ACC_COEF_A);
			x[12] = AsHalf(r.ACC_COEF_B);
			x[13] = AsHalf(r.ACC_COEF_C);
			x[14] = AsHalf(r.ACC_COEF_D);
			x[15] = AsHalf(r.IIR_COEF);
			x[16] = AsHalf(r.FB_ALPHA);
			x[17] = AsHalf(r.FB_X);
			x[18] = AsHalf(r.IN_COEF_L);
			x[19] = AsHalf(r.IN_COEF_R);
		}
		u16* const spdif[] = {
			&Spdif.Out, &Spdif.Info, &Spdif.Unknown1, &Spdif.Mode, &Spdif.Media, &Spdif.Unknown2, &Spdif.Protection};
		for (int i = 0; i < 7; i++)
			t[(0x7C0 >> 1) + i] = spdif[i];
	}

	// Builds the map during static initialisation, before main runs. Initialisers of other source
	// files may run earlier and would then still find null entries.
	struct RegTableInit
	{
		RegTableInit() { InitRegTable(); }
	} s_regtable_init;
} // namespace

// Slots the template leaves null fall back to the raw store at the same index, so no entry of the
// finished map is null.
void InitRegTable()
{
	u16* t[0x400] = {};
	FillRegTableTemplate(t);
	for (u32 n = 0; n < 0x400; n++)
		regtable[n] = t[n] ? t[n] : &spu2regs[n];
}

// Offsets below 0x800 go through the register map. Higher ones read the raw store, wrapped to
// 0x2000 bytes, which keeps the index below 0x1000.
u16 SPU2_FastRead(u32 address)
{
	const u32 offset = address & 0xFFFF;
	if (offset < 0x800)
		return RegLoad(offset >> 1);
	return spu2regs[(address & 0x1FFF) >> 1];
}

// The tests are in order of priority: Out = 0x104 gives 8, as bit 2 wins over bit 8. Out = 0x120
// gives 2 or 4 by Mode, and bit 5 counts only when both others are clear, so Out = 0x20 gives 1.
void UpdateSpdifMode()
{
	if (Spdif.Out & 0x4)
		PlayMode = 8;
	else if (Spdif.Out & 0x100)
		PlayMode = (Spdif.Mode & 0x2) ? 2 : 4;
	else
		PlayMode = (Spdif.Out >> 5) & 1;
}

void V_Core::Init(int index)
{
	Index = static_cast<u32>(index);
	// Routes are masks ANDed with the samples: -1 has every bit set and passes a sample unchanged,
	// 0 silences it.
	for (VoiceRoute& r : VoiceRouting)
		r = {-1, -1, -1, -1};
	DirectRouting = {-1, -1, -1, -1, 0, 0};
	// Only core 1 starts with its external input routed into the effects.
	const s32 external = index == 0 ? 0 : -1;
	EffectRouting = {-1, -1, -1, -1, external, external};
	Regs.MMIX = index == 0 ? 0xFF0 : 0xFFC;
	Regs.VMIXL = Regs.VMIXR = Regs.VMIXEL = Regs.VMIXER = 0xFFFFFF;
	Regs.ENDX = 0xFFFFFF;
	Regs.STATX = 0x80;
	Regs.ATTR = 0;
	IRQA = 0x800;
	EffectsStart = index == 0 ? 0xEFFF8 : 0xFFFF8;
	EffectsEnd = index == 0 ? 0xEFFFF : 0xFFFFF;
	ExternalVolume = V_VolumeLR::Max;
	SoundInVolume = V_VolumeLR::Max;
	EffectsVolume = {0, 0};
	OutputVolume.Left.RegValue = OutputVolume.Right.RegValue = 0;
	OutputVolume.Left.Value = OutputVolume.Right.Value = 0;
	IrqEnable = EffectsEnable = Mute = AdmaActive = DmaBits = NoiseClock = 0;
	NoiseCounter = NoiseValue = 0;
	AdmaControl = 0;
	DmaCountdown = 0;
	KeyOnPending = 0;
	DmaWritePtr = nullptr;
	AdmaWordsLeft = AdmaWordsUnreported = AdmaProgress = 0;
	AdmaFillPos = 0x100;
	Ps1TransferControl = 0;
	std::memset(Reserved, 0, sizeof(Reserved));
	AttrBit0 = DmaMode = 0;
	std::memset(ReverbInBuf, 0, sizeof(ReverbInBuf));
	std::memset(ReverbOutBuf, 0, sizeof(ReverbOutBuf));
	ReverbBufPos = 0;
	OutPos = 0;
	for (const V_Voice v : Voices)
	{
		v.Volume.Left.RegValue = v.Volume.Right.RegValue = 0;
		v.Volume.Left.Value = v.Volume.Right.Value = 0;
		v.ADSR.Counter = 0;
		v.ADSR.Value = 0;
		v.ADSR.Phase = 0;
		// 0x3FFF is also the ceiling to which the voice step limits the pitch.
		v.Pitch = 0x3FFF;
		v.StartAddr = v.LoopAddr = 0x2800;
		// One past the block's first word, which is its header, just as a key on sets it.
		v.NextAddr = 0x2801;
		std::memset(v.SampleRing, 0, sizeof(v.SampleRing));
		v.RingWrite = v.RingRead = 0;
	}
}

// Copies a voice out of the bank into one record. Several fields are narrowed to the image's
// smaller types, and DecodedBlock is copied as a bare pointer, so it means nothing outside this
// process.
V_VoiceImage VoiceBank::Image(int v) const
{
	const V_Voice live = (*this)[v];
	V_VoiceImage r{};
	const auto slide = [](const V_VoiceSlide& from, V_VolumeSlide& to)
	{
		to.RegValue = static_cast<u16>(from.RegValue);
		to.Counter = from.Counter;
		to.Value = from.Value;
	};
	slide(live.Volume.Left, r.Volume.Left);
	slide(live.Volume.Right, r.Volume.Right);
	r.ADSR.Reg = live.ADSR.Reg;
	for (u32 p = 0; p < 5; p++)
		r.ADSR.Phases[p] = live.ADSR.PhaseRecord(p);
	r.ADSR.Counter = live.ADSR.Counter;
	r.ADSR.Value = live.ADSR.Value;
	r.ADSR.Phase = static_cast<u8>(live.ADSR.Phase);
	r.Pitch = static_cast<u16>(live.Pitch);
	r.LoopAddr = live.LoopAddr;
	r.StartAddr = live.StartAddr;
	r.NextAddr = live.NextAddr;
	r.Hist1 = live.Hist1;
	r.Hist2 = live.Hist2;
	r.PitchMod = static_cast<u8>(live.PitchMod);
	r.NoiseOn = static_cast<u8>(live.NoiseOn);
	r.LoopLocked = live.LoopLocked;
	r.BlockFlags = live.BlockFlags;
	r.PitchCounter = live.PitchCounter;
	r.EnvOut = live.EnvOut;
	r.DecodedBlock = live.DecodedBlock;
	std::memcpy(r.SampleRing, live.SampleRing, sizeof(r.SampleRing));
	r.RingWrite = live.RingWrite;
	r.RingRead = live.RingRead;
	return r;
}

// The reverse of Image: writes through the view into the bank. Nothing is range-checked here, so
// the values must already be ones the voice step can work with. The phase records come from the
// image as well and must agree with its ADSR.Reg.
void VoiceBank::SetImage(int v, const V_VoiceImage& r)
{
	const V_Voice live = (*this)[v];
	const auto slide = [](const V_VolumeSlide& from, const V_VoiceSlide& to)
	{
		to.RegValue = from.RegValue;
		to.Counter = from.Counter;
		to.Value = from.Value;
	};
	slide(r.Volume.Left, live.Volume.Left);
	slide(r.Volume.Right, live.Volume.Right);
	live.ADSR.Reg = r.ADSR.Reg;
	for (u32 p = 0; p < 5; p++)
		live.ADSR.SetPhaseRecord(p, r.ADSR.Phases[p]);
	live.ADSR.Counter = r.ADSR.Counter;
	live.ADSR.Value = r.ADSR.Value;
	live.ADSR.Phase = r.ADSR.Phase;
	live.Pitch = r.Pitch;
	live.LoopAddr = r.LoopAddr;
	live.StartAddr = r.StartAddr;
	live.NextAddr = r.NextAddr;
	live.Hist1 = r.Hist1;
	live.Hist2 = r.Hist2;
	live.PitchMod = r.PitchMod;
	live.NoiseOn = r.NoiseOn;
	live.LoopLocked = r.LoopLocked;
	live.BlockFlags = r.BlockFlags;
	live.PitchCounter = r.PitchCounter;
	live.EnvOut = r.EnvOut;
	live.DecodedBlock = r.DecodedBlock;
	std::memcpy(live.SampleRing, r.SampleRing, sizeof(r.SampleRing));
	live.RingWrite = r.RingWrite;
	live.RingRead = r.RingRead;
}

// Raises the IOP interrupt at once, if the core has it enabled. The core's bit in Spdif.Info, 4
// for core 0 and 8 for core 1, holds back further requests until it is cleared.
void SetIrqCall(int core)
{
	const u16 bit = static_cast<u16>(4u << core);
	if (Cores[core].IrqEnable && !(Spdif.Info & bit))
	{
		Spdif.Info |= bit;
		Spu2Iop::Irq();
	}
}

// Only notes the request. IrqEnable and the Spdif.Info bit are tested when the countdown ends, so
// their values at that later time decide.
void SetIrqCallDMA(int core)
{
	has_to_call_irq_dma[core] = true;
}

namespace
{
	// Sets status bit 0x80 only if a DMA mode is selected, but clears 0x400 either way. TSA then
	// takes the address the transfer reached, so the mapped address register shows it and not the
	// starting one.
	void CompleteDma(V_Core& core)
	{
		if (core.DmaMode)
			core.Regs.STATX |= 0x80;
		core.Regs.STATX &= static_cast<u16>(~0x400);
		core.TSA = core.TransferAddr;
	}
} // namespace

void SPU2interruptDMA4()
{
	CompleteDma(Cores[0]);
}

void SPU2interruptDMA7()
{
	CompleteDma(Cores[1]);
}
