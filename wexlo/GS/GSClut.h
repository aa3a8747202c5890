// The CLUT (palette) cache of GS local memory: loads palettes from local memory when TEX0 asks for
// it, in either arrangement and colour format, expands them to 32-bit colours for texture read-out,
// tracks whether pending writes overwrite the next palette's memory, and can have the palette
// built on the GPU from a render target.
#pragma once

#include "GSRegs.h"
#include "common/Types.h"
#include "GSVector.h"

class GSLocalMemory;
class GSTexture;

class GSClut
{
public:
	using WriteCLUTFn = void (GSClut::*)(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);

	struct WriteState
	{
		GIFRegTEX0 TEX0;
		GIFRegTEXCLUT TEXCLUT;
		// Bit 0: the storage must be reloaded; bit 1: a pending draw overwrites the next palette.
		u8 dirty;
		GIFRegTEX0 next_tex0;
	};

	struct ReadState
	{
		GIFRegTEX0 TEX0;
		GIFRegTEXA TEXA;
		u8 dirty;
		u8 adirty;
		int amin, amax;
	};

	explicit GSClut(GSLocalMemory* mem);
	~GSClut();

	GSClut(const GSClut&) = delete;
	GSClut& operator=(const GSClut&) = delete;

	bool CanLoadCLUT(const GIFRegTEX0& TEX0, bool update);
	// True when the palette must be loaded for this TEX0.
	bool WriteTest(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
	void Write(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
	// Brings the expanded palette (and the pair table for 4-bit indices) up to date.
	void Read32(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA);
	void GetAlphaMinMax32(int& amin, int& amax);
	// Whether blocks s to e (wrapping) reach the next palette's four blocks.
	bool InvalidateRange(u32 startBlock, u32 endBlock, bool isDraw);
	void Reset();

	u8 IsInvalid() const { return m_writeState.dirty; }
	void ClearDrawInvalidity()
	{
		if (m_writeState.dirty & 2)
			m_writeState.dirty = 1;
	}
	u32 GetCLUTCBP() const { return static_cast<u32>(m_writeState.TEX0.CBP); }
	u32 GetCLUTCPSM() const { return static_cast<u32>(m_writeState.TEX0.CPSM); }
	void SetNextCLUTTEX0(u64 TEX0);

	// The load functions of the table.
	void WriteCLUT_NULL(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
	void WriteCLUT32_I8_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
	void WriteCLUT32_I4_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
	void WriteCLUT16_I8_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
	void WriteCLUT16_I4_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
	void WriteCLUT16S_I8_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
	void WriteCLUT16S_I4_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
	template <int n>
	void WriteCLUT32_CSM2(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
	template <int n>
	void WriteCLUT16_CSM2(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
	template <int n>
	void WriteCLUT16S_CSM2(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);

	static void ReadCLUT_T32_I8(const u16* clut, u32* dst, int offset);
	static void ExpandCLUT64_T32_I8(const u32* src, u64* dst);

	GSLocalMemory* m_localMemory;
	u32 m_savedCbp[2];
	u8* m_storage;       // 8 KiB, 32-byte aligned
	u16* m_rawClut;      // the first 2 KiB
	u32* m_palette32;    // 256 expanded colours at 2 KiB
	u64* m_palettePairs; // 256 colour pairs at 4 KiB
	WriteState m_writeState;
	ReadState m_readState;

	GSTexture* m_gpuClut16;
	GSTexture* m_gpuClut256;
	GSTexture* m_gpuClutCurrent;
	GSTexture* m_gpuSource;
	GSVector2i m_gpuOffset;
	u8 m_gpuUpdate;
	// The last draw number of m_gpuSource that the palette was taken at; a later draw into that
	// target makes the palette stale.
	u64 m_gpuDrawNumber = 0;

	WriteCLUTFn m_writeClut[2][16][64];

private:
	void ReadGpuPalette(const GIFRegTEX0& TEX0);
};
