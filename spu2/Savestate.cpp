// The SPU2's save-state block. The core images are the V_Core records byte for byte, with the DMA
// pointers as offsets from IOP RAM (all ones for none) and the decoded-block pointers rebuilt on load.
// A loaded block is outside input: every value the core uses as an index, shift, offset or count,
// or multiplies without bounds, is checked before anything is stored.

#include "spu2/Savestate.h"

#include "spu2/Defs.h"
#include "spu2/Host.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace
{
	constexpr u64 NoPointer = ~u64{0};
	constexpr std::size_t CoreVoices = offsetof(V_Core, Voices);
	constexpr std::size_t CoreDmaWritePtr = offsetof(V_Core, DmaWritePtr);
	constexpr std::size_t CoreDmaReadPtr = offsetof(V_Core, DmaReadPtr);

	template <typename T>
	void Put(u8* block, std::size_t offset, const T& value)
	{
		std::memcpy(block + offset, &value, sizeof(T));
	}

	template <typename T>
	T Get(const u8* block, std::size_t offset)
	{
		T value;
		std::memcpy(&value, block + offset, sizeof(T));
		return value;
	}

	// A pointer into IOP RAM as its offset; any other pointer (or none) is stored as none, and the
	// transfer then continues from the channel's address.
	u64 PointerOffset(const u16* p)
	{
		const u8* base = Spu2Iop::RamBase();
		const u8* bytes = reinterpret_cast<const u8*>(p);
		if (!p || !base || bytes < base || bytes >= base + Spu2Iop::RamSize())
			return NoPointer;
		return static_cast<u64>(bytes - base);
	}

	void Warn(bool idMatched)
	{
		std::fputs("\n*** SPU2 Warning:\n", stderr);
		std::fputs(idMatched ? "\tSavestate version is from an older version of WEXLO.\n"
							 : "\tThe savestate you are trying to load is incorrect or corrupted.\n",
			stderr);
		std::fputs("\tAudio may not recover correctly.  Save your game to memorycard, reset,\n\n"
				   "\tand then continue from there.\n\n",
			stderr);
	}

	void ClearCache()
	{
		for (PcmCacheEntry& e : pcm_cache_data)
			e.Validated = false;
	}

	bool Addr20(u32 a)
	{
		return a <= SPU2_ADDR_MASK;
	}

	bool Level16(s32 v)
	{
		return v >= -0x8000 && v <= 0x7FFF;
	}

	bool ValidVoice(const V_VoiceImage& v)
	{
		if (v.ADSR.Phase > V_ADSR::PHASE_RELEASE || v.ADSR.Value < 0 || v.ADSR.Value > 0xFFFF)
			return false;
		for (int p = V_ADSR::PHASE_ATTACK; p <= V_ADSR::PHASE_RELEASE; p++)
		{
			if (v.ADSR.Phases[p].Shift > 31)
				return false;
		}
		// A misaligned key on lifts StartAddr past sound RAM; it is masked wherever it is used.
		if (!Addr20(v.LoopAddr) || !Addr20(v.NextAddr) || (v.NextAddr & 7) == 0)
			return false;
		if (!Level16(v.Hist1) || !Level16(v.Hist2) || v.EnvOut < -0x10000 || v.EnvOut > 0x10000)
			return false;
		if (!Level16(v.Volume.Left.Value) || !Level16(v.Volume.Right.Value))
			return false;
		const s32 pending = static_cast<s32>(v.RingWrite - v.RingRead);
		if (pending < -4 || pending > 32)
			return false;
		for (const s32 s : v.SampleRing)
		{
			if (!Level16(s))
				return false;
		}
		return true;
	}

	// The voice records of a core image.
	V_VoiceImage VoiceRecord(const u8* image, int v)
	{
		V_VoiceImage r;
		std::memcpy(&r, image + CoreVoices + sizeof(V_VoiceImage) * v, sizeof(r));
		return r;
	}

	// c is the image read into a record, voices aside: they are checked from the image.
	bool ValidCore(const V_Core& c, const u8* image, u32 index, u64 writeOffset, u64 readOffset)
	{
		if (c.Index != index || c.ReverbBufPos > 63 || c.NoiseClock > 63)
			return false;
		// IRQA, TSA, TransferAddr, the work-area bounds and the reverb addresses take whole halves from
		// their registers, so any value is one the core can hold; every use masks or only compares them.
		if (c.AdmaFillPos != 0xFFFF && (c.AdmaFillPos < 0 || c.AdmaFillPos >= 0x200))
			return false;
		if (static_cast<u64>(c.DmaWordsLeft) * 2 > Spu2Iop::RamSize())
			return false;
		for (const u64 offset : {writeOffset, readOffset})
		{
			if (offset != NoPointer && offset >= Spu2Iop::RamSize())
				return false;
		}
		if (!Level16(c.OutputVolume.Left.Value) || !Level16(c.OutputVolume.Right.Value))
			return false;
		for (const V_VolumeLR& v : {c.ExternalVolume, c.SoundInVolume, c.EffectsVolume})
		{
			if (!Level16(v.Left) || !Level16(v.Right))
				return false;
		}
		for (int v = 0; v < 24; v++)
		{
			if (!ValidVoice(VoiceRecord(image, v)))
				return false;
		}
		return true;
	}

	u16* PointerAt(u64 offset)
	{
		u8* base = Spu2Iop::RamBase();
		if (offset == NoPointer || !base)
			return nullptr;
		return reinterpret_cast<u16*>(base + offset);
	}

	// The staged core images of a load, checked before they replace the live cores.
	alignas(V_Core) u8 s_staged[2][sizeof(V_Core)];
} // namespace

void SPU2Savestate::FreezeIt(u8* block)
{
	std::memset(block, 0, BlockSize);
	Put(block, 0, SAVE_ID);
	std::memcpy(block + OffsetRegs, spu2regs, sizeof(spu2regs));
	std::memcpy(block + OffsetMem, _spu2mem, sizeof(_spu2mem));
	Put(block, OffsetVersion, SAVE_VERSION);
	for (int c = 0; c < 2; c++)
	{
		u8* image = block + OffsetCores + CoreImageSize * c;
		std::memcpy(image, &Cores[c], sizeof(V_Core));
		std::memset(image + CoreVoices, 0, sizeof(VoiceBank));
		for (int v = 0; v < 24; v++)
		{
			V_VoiceImage record = Cores[c].Voices.Image(v);
			record.DecodedBlock = nullptr;
			Put(image, CoreVoices + sizeof(V_VoiceImage) * v, record);
		}
		Put(image, CoreDmaWritePtr, PointerOffset(Cores[c].DmaWritePtr));
		Put(image, CoreDmaReadPtr, PointerOffset(Cores[c].DmaReadPtr));
	}
	Put(block, OffsetSpdif, Spdif);
	Put(block, OffsetOutPos, OutPos);
	Put(block, OffsetInputPos, InputPos);
	Put(block, OffsetCycles, Cycles);
	Put(block, OffsetClocks, lClocks);
	Put(block, OffsetPlayMode, PlayMode);
}

s32 SPU2Savestate::ThawIt(const u8* block, std::size_t size)
{
	if (!block || size < BlockSize)
	{
		Warn(false);
		return -1;
	}
	const u32 id = Get<u32>(block, 0);
	if (id != SAVE_ID || Get<u32>(block, OffsetVersion) < SAVE_VERSION)
	{
		Warn(id == SAVE_ID);
		ClearCache();
		return 0;
	}

	const u16 outPos = Get<u16>(block, OffsetOutPos);
	const u16 inputPos = Get<u16>(block, OffsetInputPos);
	bool valid = outPos < 512 && inputPos < 512;
	u64 offsets[2][2];
	for (int c = 0; c < 2 && valid; c++)
	{
		const u8* image = block + OffsetCores + CoreImageSize * c;
		std::memcpy(s_staged[c], image, sizeof(V_Core));
		offsets[c][0] = Get<u64>(image, CoreDmaWritePtr);
		offsets[c][1] = Get<u64>(image, CoreDmaReadPtr);
		// The image is checked as bytes read into the record, pointers included: they are
		// replaced below before the record is used.
		const V_Core& staged = *std::launder(reinterpret_cast<const V_Core*>(s_staged[c]));
		valid = ValidCore(staged, image, static_cast<u32>(c), offsets[c][0], offsets[c][1]);
	}
	if (!valid)
	{
		Warn(false);
		return -1;
	}

	std::memcpy(spu2regs, block + OffsetRegs, sizeof(spu2regs));
	std::memcpy(_spu2mem, block + OffsetMem, sizeof(_spu2mem));
	ClearCache();
	for (int c = 0; c < 2; c++)
	{
		std::memcpy(static_cast<void*>(&Cores[c]), s_staged[c], sizeof(V_Core));
		V_Core& core = Cores[c];
		core.DmaWritePtr = PointerAt(offsets[c][0]);
		core.DmaReadPtr = PointerAt(offsets[c][1]);
		const u8* image = block + OffsetCores + CoreImageSize * c;
		for (int v = 0; v < 24; v++)
		{
			V_VoiceImage record = VoiceRecord(image, v);
			// The rest of the current block plays from the cleared cache until the next block.
			record.DecodedBlock = pcm_cache_data[(record.NextAddr >> 3) & (PCM_CACHE_BLOCKS - 1)].Sampledata;
			core.Voices.SetImage(v, record);
		}
	}
	Spdif = Get<V_SPDIF>(block, OffsetSpdif);
	OutPos = outPos;
	InputPos = inputPos;
	Cycles = Get<u32>(block, OffsetCycles);
	lClocks = Get<u64>(block, OffsetClocks);
	PlayMode = Get<s32>(block, OffsetPlayMode);
	return 0;
}
