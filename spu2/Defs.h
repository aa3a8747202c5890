// The SPU2's state: the records of both sound cores and their voices, sound RAM, the register file's
// storage and the process-wide globals every part of the core works on (one SPU2 per process).
#pragma once

#include "common/Types.h"

#include <array>
#include <bit>
#include <cstddef>

static_assert(std::endian::native == std::endian::little, "the register map stores halves of 32-bit fields");

struct StereoOut32
{
	s32 Left;
	s32 Right;

	static const StereoOut32 Empty;
};

struct V_VolumeLR
{
	s32 Left;
	s32 Right;

	static const V_VolumeLR Max;
};

// A volume register with its sweep: fixed when bit 15 of the written value is clear, else swept.
struct V_VolumeSlide
{
	u16 RegValue;
	u32 Counter;
	s32 Value;

	void RegSet(u16 value);
	void Update();
};

struct VolumeSlidePair
{
	V_VolumeSlide Left;
	V_VolumeSlide Right;
};

// Which voice sums a voice enters; each mask is 0 or all ones and is ANDed with the sample.
struct VoiceRoute
{
	s32 DirectL;
	s32 DirectR;
	s32 EffectL;
	s32 EffectR;
};

struct InputRouting
{
	s32 SoundInL;
	s32 SoundInR;
	s32 VoicesL;
	s32 VoicesR;
	s32 ExternalL;
	s32 ExternalR;
};

// One decoded 16-byte ADPCM block and the prediction state it was decoded from.
struct PcmCacheEntry
{
	bool Validated;
	s16 Sampledata[28];
	s32 Prev1;
	s32 Prev2;
};

struct V_ADSRPhase
{
	u8 Decrease;
	u8 Exponential;
	u8 Shift;
	s8 Step;
	s32 Target;
};

// The saved image of a voice's envelope, as a core image in a save state holds it.
struct V_ADSRImage
{
	u32 Reg;               // ADSR1 in the low half, ADSR2 in the high half
	V_ADSRPhase Phases[5]; // record 0 is unused
	u32 Counter;
	s32 Value;
	u8 Phase;
};

// The saved image of one voice: the record a core image in a save state holds for each voice. The live
// state is kept in a VoiceBank; VoiceBank::Image and VoiceBank::SetImage convert.
struct V_VoiceImage
{
	VolumeSlidePair Volume;
	V_ADSRImage ADSR;
	u16 Pitch;
	u32 LoopAddr;
	u32 StartAddr;
	u32 NextAddr;
	s32 Hist1;
	s32 Hist2;
	u8 PitchMod;
	u8 NoiseOn;
	u8 LoopLocked;
	u8 BlockFlags;
	u32 PitchCounter;
	s32 EnvOut;
	s16* DecodedBlock;
	s32 SampleRing[32];
	u32 RingWrite;
	u32 RingRead;
};

struct VoiceBank;

// A voice's volume sweep in its bank: the fields of a V_VolumeSlide, each a 32-bit slot.
struct V_VoiceSlide
{
	u32& RegValue;
	u32& Counter;
	s32& Value;

	void RegSet(u16 value) const;
};

struct VoiceSlidePair
{
	V_VoiceSlide Left;
	V_VoiceSlide Right;
};

// A voice's envelope in its bank. The rates of the four phases are kept as the first word of each
// V_ADSRPhase record (Decrease, Exponential, Shift, Step from the low byte up) and the target beside it;
// the unused record of the stopped phase reads as zero.
struct V_ADSR
{
	enum : u8
	{
		PHASE_STOPPED = 0,
		PHASE_ATTACK = 1,
		PHASE_DECAY = 2,
		PHASE_SUSTAIN = 3,
		PHASE_RELEASE = 4,
	};

	VoiceBank& Bank;
	int Voice;
	u32& Reg;
	u32& Counter;
	s32& Value;
	u32& Phase;

	u16 Adsr1() const { return static_cast<u16>(Reg); }
	u16 Adsr2() const { return static_cast<u16>(Reg >> 16); }

	V_ADSRPhase PhaseRecord(u32 phase) const;
	void SetPhaseRecord(u32 phase, const V_ADSRPhase& record) const;
	void UpdateCache() const;
	void Attack() const;
	void Release() const;
};

// One voice of a core: named references into the core's VoiceBank, so that a voice reads as a record
// while the bank keeps each field of all 24 voices side by side. It is a handle: copies refer to the
// same voice.
struct V_Voice
{
	VoiceSlidePair Volume;
	V_ADSR ADSR;
	u32& Pitch;
	u32& LoopAddr;
	u32& StartAddr;
	u32& NextAddr;
	s32& Hist1;
	s32& Hist2;
	u32& PitchMod;
	u32& NoiseOn;
	u8& LoopLocked;
	u8& BlockFlags;
	u32& PitchCounter;
	s32& EnvOut;
	s16*& DecodedBlock;
	s32 (&SampleRing)[32];
	u32& RingWrite;
	u32& RingRead;

	void Start() const;
	void Stop() const;
};

// The live state of a core's 24 voices, one array per field: the voice step loads and stores the
// fields of a run of voices in its lanes directly. The fields the step works on every sample are 32
// bits wide whatever the width of their register. The bank fills the bytes a core image gives its
// voice records, so that the rest of the core keeps its image offsets.
struct VoiceBank
{
	static constexpr int Count = 24;

	u32 VolReg[2][Count]; // left, right
	u32 VolCounter[2][Count];
	s32 VolValue[2][Count];
	u32 AdsrReg[Count];
	u32 AdsrCounter[Count];
	s32 AdsrValue[Count];
	u32 AdsrPhase[Count];
	u32 PhaseRates[4][Count]; // of phases 1-4
	s32 PhaseTarget[4][Count];
	u32 Pitch[Count];
	u32 LoopAddr[Count];
	u32 StartAddr[Count];
	u32 NextAddr[Count];
	s32 Hist1[Count];
	s32 Hist2[Count];
	u32 PitchCounter[Count];
	s32 EnvOut[Count];
	u32 RingWrite[Count];
	u32 RingRead[Count];
	u32 PitchMod[Count];
	u32 NoiseOn[Count];
	u8 LoopLocked[Count];
	u8 BlockFlags[Count];
	s16* DecodedBlock[Count];
	s32 SampleRing[Count][32];
	u8 Unused[144];

	V_Voice operator[](int v);
	V_Voice operator[](int v) const { return const_cast<VoiceBank&>(*this)[v]; }

	// A voice as a save state's core image holds it, and back.
	V_VoiceImage Image(int v) const;
	void SetImage(int v, const V_VoiceImage& image);

	struct Iterator
	{
		VoiceBank* bank;
		int v;
		V_Voice operator*() const { return (*bank)[v]; }
		Iterator& operator++()
		{
			v++;
			return *this;
		}
		bool operator!=(const Iterator& o) const { return v != o.v; }
	};
	Iterator begin() const { return {const_cast<VoiceBank*>(this), 0}; }
	Iterator end() const { return {const_cast<VoiceBank*>(this), Count}; }
};

inline V_Voice VoiceBank::operator[](int v)
{
	return V_Voice{{{VolReg[0][v], VolCounter[0][v], VolValue[0][v]}, {VolReg[1][v], VolCounter[1][v], VolValue[1][v]}},
		{*this, v, AdsrReg[v], AdsrCounter[v], AdsrValue[v], AdsrPhase[v]}, Pitch[v], LoopAddr[v], StartAddr[v], NextAddr[v],
		Hist1[v], Hist2[v], PitchMod[v], NoiseOn[v], LoopLocked[v], BlockFlags[v], PitchCounter[v], EnvOut[v], DecodedBlock[v],
		SampleRing[v], RingWrite[v], RingRead[v]};
}

inline V_ADSRPhase V_ADSR::PhaseRecord(u32 phase) const
{
	if (phase == PHASE_STOPPED)
		return {};
	const u32 rates = Bank.PhaseRates[phase - 1][Voice];
	return {static_cast<u8>(rates), static_cast<u8>(rates >> 8), static_cast<u8>(rates >> 16), static_cast<s8>(rates >> 24),
		Bank.PhaseTarget[phase - 1][Voice]};
}

inline void V_ADSR::SetPhaseRecord(u32 phase, const V_ADSRPhase& r) const
{
	if (phase == PHASE_STOPPED)
		return;
	Bank.PhaseRates[phase - 1][Voice] = r.Decrease | (static_cast<u32>(r.Exponential) << 8) | (static_cast<u32>(r.Shift) << 16) |
		(static_cast<u32>(static_cast<u8>(r.Step)) << 24);
	Bank.PhaseTarget[phase - 1][Voice] = r.Target;
}

struct ReverbRegs
{
	s16 IN_COEF_L;
	s16 IN_COEF_R;
	u32 FB_SRC_A;
	u32 FB_SRC_B;
	s16 FB_ALPHA;
	s16 FB_X;
	u32 IIR_SRC_A0;
	u32 IIR_SRC_A1;
	u32 IIR_SRC_B1;
	u32 IIR_SRC_B0;
	u32 IIR_DEST_A0;
	u32 IIR_DEST_A1;
	u32 IIR_DEST_B0;
	u32 IIR_DEST_B1;
	s16 IIR_ALPHA;
	s16 IIR_COEF;
	u32 ACC_SRC_A0;
	u32 ACC_SRC_A1;
	u32 ACC_SRC_B0;
	u32 ACC_SRC_B1;
	u32 ACC_SRC_C0;
	u32 ACC_SRC_C1;
	u32 ACC_SRC_D0;
	u32 ACC_SRC_D1;
	s16 ACC_COEF_A;
	s16 ACC_COEF_B;
	s16 ACC_COEF_C;
	s16 ACC_COEF_D;
	u32 MIX_DEST_A0;
	u32 MIX_DEST_A1;
	u32 MIX_DEST_B0;
	u32 MIX_DEST_B1;
};

struct CoreRegs
{
	u32 PMON;
	u32 NON;
	u32 VMIXL;
	u32 VMIXR;
	u32 VMIXEL;
	u32 VMIXER;
	u32 ENDX;
	u16 MMIX;
	u16 STATX;
	u16 ATTR;
};

// The four voice sums of one core for one output sample.
struct VoiceMixSums
{
	s32 DirectL;
	s32 DirectR;
	s32 EffectL;
	s32 EffectR;
};

struct V_Core
{
	u32 Index;
	VoiceRoute VoiceRouting[24];
	InputRouting DirectRouting;
	InputRouting EffectRouting;
	VolumeSlidePair OutputVolume;
	V_VolumeLR ExternalVolume;
	V_VolumeLR SoundInVolume;
	V_VolumeLR EffectsVolume;
	VoiceBank Voices;
	u32 IRQA;
	u32 TSA;
	u32 TransferAddr;
	u8 IrqEnable;
	u8 EffectsEnable;
	u8 Mute;
	u8 AdmaActive;
	u8 DmaBits;
	u8 NoiseClock;
	u32 NoiseCounter;
	u32 NoiseValue;
	u16 AdmaControl;
	s32 DmaCountdown;
	u64 DmaLastCycle;
	u32 AdmaWordsLeft;
	u32 AdmaWordsUnreported;
	s32 AdmaFillPos;
	u32 AdmaProgress;
	ReverbRegs Reverb;
	s16 ReverbInBuf[2][128];
	s16 ReverbOutBuf[2][128];
	u32 ReverbBufPos;
	u32 EffectsStart;
	u32 EffectsEnd;
	CoreRegs Regs;
	u8 Reserved[9]; // nothing reads these; Init clears them
	u8 AttrBit0;
	u8 DmaMode;
	u8 Reserved2[9];
	u16* DmaWritePtr;
	u16* DmaReadPtr;
	u32 DmaWordsLeft;
	u8 DmaIsRead;
	u32 KeyOnPending;
	u32 KeyOffPending;
	u16 Ps1TransferControl;

	void Init(int index);

	// DMA between IOP memory and sound RAM on the core's channel (4 for core 0, 7 for core 1); the
	// pointers are host addresses of the transfer's IOP memory, sizes in 16-bit words.
	void DoDMAwrite(u16* source, u32 words);
	void DoDMAread(u16* destination, u32 words);
	void FinishDMAwrite();
	void FinishDMAread();
	void AutoDMAReadBuffer(int mode);

	// One input pair of the sound-data stream for the mixer.
	StereoOut32 ReadInput();
	StereoOut32 ReadInput_HiFi();

	StereoOut32 DoReverb(StereoOut32 input);

	// The first PlayStation's register window, answered by core 0.
	void WriteRegPS1(u32 address, u16 value);
	u16 ReadRegPS1(u32 address);
};

// The SPDIF registers, in register order.
struct V_SPDIF
{
	u16 Out;
	u16 Info; // SPDIF_IRQINFO: bit 2 + core is the core's raised interrupt
	u16 Unknown1;
	u16 Mode;
	u16 Media;
	u16 Unknown2;
	u16 Protection;
};

// The record layout is the save-state image of a core; these pin it.
static_assert(sizeof(V_ADSRImage) == 0x38);
static_assert(offsetof(V_VoiceImage, ADSR) == 0x18 && offsetof(V_VoiceImage, Pitch) == 0x50);
static_assert(offsetof(V_VoiceImage, LoopAddr) == 0x54 && offsetof(V_VoiceImage, NextAddr) == 0x5C);
static_assert(offsetof(V_VoiceImage, PitchMod) == 0x68 && offsetof(V_VoiceImage, EnvOut) == 0x70);
static_assert(offsetof(V_VoiceImage, DecodedBlock) == 0x78 && offsetof(V_VoiceImage, SampleRing) == 0x80);
static_assert(offsetof(V_VoiceImage, RingRead) == 0x104 && sizeof(V_VoiceImage) == 0x108);
static_assert(sizeof(VoiceBank) == 24 * sizeof(V_VoiceImage));
static_assert(sizeof(ReverbRegs) == 0x6C);
static_assert(offsetof(V_Core, DirectRouting) == 0x184 && offsetof(V_Core, OutputVolume) == 0x1B4);
static_assert(offsetof(V_Core, ExternalVolume) == 0x1CC && offsetof(V_Core, Voices) == 0x1E8);
static_assert(offsetof(V_Core, IRQA) == 0x1AA8 && offsetof(V_Core, IrqEnable) == 0x1AB4);
static_assert(offsetof(V_Core, NoiseCounter) == 0x1ABC && offsetof(V_Core, AdmaControl) == 0x1AC4);
static_assert(offsetof(V_Core, DmaCountdown) == 0x1AC8 && offsetof(V_Core, DmaLastCycle) == 0x1AD0);
static_assert(offsetof(V_Core, AdmaWordsLeft) == 0x1AD8 && offsetof(V_Core, Reverb) == 0x1AE8);
static_assert(offsetof(V_Core, ReverbInBuf) == 0x1B54 && offsetof(V_Core, ReverbOutBuf) == 0x1D54);
static_assert(offsetof(V_Core, ReverbBufPos) == 0x1F54 && offsetof(V_Core, Regs) == 0x1F60);
static_assert(offsetof(V_Core, Regs) + offsetof(CoreRegs, MMIX) == 0x1F7C);
static_assert(offsetof(V_Core, Regs) + offsetof(CoreRegs, ATTR) == 0x1F80);
static_assert(offsetof(V_Core, AttrBit0) == 0x1F8D && offsetof(V_Core, DmaMode) == 0x1F8E);
static_assert(offsetof(V_Core, DmaWritePtr) == 0x1F98 && offsetof(V_Core, DmaWordsLeft) == 0x1FA8);
static_assert(offsetof(V_Core, KeyOnPending) == 0x1FB0 && offsetof(V_Core, Ps1TransferControl) == 0x1FB8);
static_assert(sizeof(V_Core) == 8128);
static_assert(sizeof(V_SPDIF) == 14);

// Sound RAM areas the mixer and the input stream rewrite every sample (512-word rings by OutPos).
namespace Spu2Area
{
	constexpr u32 Voice1Out = 0x0400; // + 0x800 per core
	constexpr u32 Voice3Out = 0x0600;
	constexpr u32 OutputLeft = 0x0800; // core 0 only
	constexpr u32 OutputRight = 0x0A00;
	constexpr u32 DirectLeft = 0x1000; // + 0x800 per core
	constexpr u32 DirectRight = 0x1200;
	constexpr u32 EffectLeft = 0x1400;
	constexpr u32 EffectRight = 0x1600;
	constexpr u32 InputLeft = 0x2000; // + 0x400 per core
	constexpr u32 InputRight = 0x2200;
	// Blocks from here up are sample data: only they are kept decoded.
	constexpr u32 CachedFrom = 0x2800;
} // namespace Spu2Area

constexpr u32 SPU2_RAM_WORDS = 0x100000;
constexpr u32 SPU2_ADDR_MASK = 0xFFFFF;
constexpr u32 PCM_CACHE_BLOCKS = SPU2_RAM_WORDS / 8;

extern V_Core Cores[2];
extern u16 _spu2mem[SPU2_RAM_WORDS];
extern u16 spu2regs[0x8000];
extern u16* regtable[0x400];
extern V_SPDIF Spdif;
extern u16 OutPos;
extern u16 InputPos;
extern u32 Cycles;
extern s32 PlayMode;
extern u64 lClocks;
extern PcmCacheEntry pcm_cache_data[PCM_CACHE_BLOCKS];
extern bool has_to_call_irq_dma[2];

inline u16* GetMemPtr(u32 word)
{
	return &_spu2mem[word];
}

// Register access by the IOP's register address (the low bits give the byte offset).
void SPU2_FastWrite(u32 address, u16 value);
u16 SPU2_FastRead(u32 address);

// Points every register slot at its storage; runs once at start-up.
void InitRegTable();

// Recomputes PlayMode from the SPDIF registers.
void UpdateSpdifMode();

// Key on and key off of every voice whose bit is set in mask.
void StartVoices(int core, u32 mask);
void StopVoices(int core, u32 mask);

// One output sample of one voice (added into sums), and of all 24 voices of a core. StepCoreVoices
// steps the voices in batches of the widest lanes the processor has; StepCoreVoicesBatched in batches
// of 4 or 8 (8 where the processor has the wider lanes); StepCoreVoicesOneByOne one voice after
// another (the form taken while an interrupt address is watched). All give the same samples and state.
void StepVoice(int core, int voice, VoiceMixSums& sums);
void StepCoreVoices(int core, VoiceMixSums& sums);
void StepCoreVoicesBatched(int core, int lanes, VoiceMixSums& sums);
void StepCoreVoicesOneByOne(int core, VoiceMixSums& sums);

// The core's interrupt on an IRQA hit, and the one a DMA transfer defers to its countdown's end.
void SetIrqCall(int core);
void SetIrqCallDMA(int core);

// The IRQA test on an access to address a, for both cores.
inline void TestIrq(u32 a)
{
	if (!(Cores[0].IrqEnable | Cores[1].IrqEnable)) [[likely]]
		return;
	for (int k = 0; k < 2; k++)
	{
		if (Cores[k].IrqEnable && Cores[k].IRQA == a)
			SetIrqCall(k);
	}
}

// Runs the SPU2 up to IOP cycle `cycle`: key on/off and one mixer call per 768 cycles, then the DMA
// countdowns.
void TimeUpdate(u64 cycle);
// Asks the IOP scheduler for a callback no later than `cycles` IOP cycles from now.
void CounterUpdate(u32 cycles);

// The mixer and the reverb's resampling filters, as installed by the host.
extern void (*spu2Mix)();
extern s16 (*ReverbDownsample)(V_Core& core, bool right);
extern StereoOut32 (*ReverbUpsample)(V_Core& core);

// The IOP's completion of a DMA transfer on channel 4 (core 0) and 7 (core 1).
void SPU2interruptDMA4();
void SPU2interruptDMA7();

namespace isa_native
{
	extern const s32 tbl_XA_Factor[16][2];
	// The noise generator of one core, advanced by one output sample.
	void UpdateNoise(V_Core& core);
	// One output sample of the whole SPU2.
	void spu2Mix();
	s16 ReverbDownsample(V_Core& core, bool right);
	StereoOut32 ReverbUpsample(V_Core& core);
} // namespace isa_native

extern const std::array<std::array<s16, 4>, 256> interpTable;
extern const std::array<u8, 64> noise_add;
extern const u16 noise_freq_add[5];
