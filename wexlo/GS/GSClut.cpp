/*
 * Keeps the GS's texture palette: loads it from local memory into a raw halfword buffer, then
 * turns it into 32-bit colours for texture read-out. WriteTest decides whether the registers call
 * for a load, and Write performs it with a loader picked by CSM, CPSM and PSM. Read32 then builds
 * the colours and, when enabled, a palette texture on the GPU. Dirty flags tie the stages
 * together: InvalidateRange marks the raw copy stale, Write clears that mark and forces the next
 * Read32 to rebuild, and a rebuild makes GetAlphaMinMax32 work out its range again.
 */
#include "GSClut.h"

#include "common/AlignedMalloc.h"
#include "common/Assertions.h"
#include "GSConfig.h"
#include "GSDevice.h"
#include "GSLocalMemory.h"
#include "GSRenderer.h"
#include "GS.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace
{
	// Word order of a CSM1 palette in 32-bit colour: the CLUT buffer interleaves its 16-entry groups
	// (G) and the entries within a group (P) the way the GS's column layout stores them.
	constexpr u32 kGroup32[8] = {0, 64, 16, 80, 32, 96, 48, 112};
	constexpr u32 kEntry32[16] = {0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15};
	// Halfword order of a CSM1 palette in 16-bit colour.
	constexpr u32 kEntry16[16] = {0, 2, 8, 10, 16, 18, 24, 26, 4, 6, 12, 14, 20, 22, 28, 30};

	// TEX0 bits 37-60: CBP, CPSM, CSM and CSA.
	u64 PaletteBits(const GIFRegTEX0& TEX0)
	{
		// CLD, in bits 61-63, falls outside the mask, so registers that differ only in their load
		// control count as the same palette.
		return (std::bit_cast<u64>(TEX0) >> 37) & 0xFFFFFF;
	}

	bool IsIndexed(const GIFRegTEX0& TEX0)
	{
		return (TEX0.PSM & 7) >= 3;
	}

	bool Is8BitIndex(u32 psm)
	{
		return psm == 0x13 || psm == 0x1B;
	}

	bool Is4BitIndex(u32 psm)
	{
		return psm == 0x14 || psm == 0x24 || psm == 0x2C;
	}

	u32 PaletteSize(u32 psm)
	{
		return GSLocalMemory::m_psm[psm & 63].paletteSize;
	}

	// The CSM1 sources are plain memory from block CBP on; the index wraps with the store.
	u32 Word32(const GSLocalMemory& mem, u32 cbp, u32 offset)
	{
		return mem.vm32()[(cbp * 64 + offset) & (GSLocalMemory::m_vmsize / 4 - 1)];
	}

	u16 Half16(const GSLocalMemory& mem, u32 cbp, u32 offset)
	{
		return mem.vm16()[(cbp * 128 + offset) & (GSLocalMemory::m_vmsize / 2 - 1)];
	}
} // namespace

GSClut::GSClut(GSLocalMemory* mem)
	: m_localMemory(mem)
	, m_savedCbp{0, 0}
	, m_gpuClut16(nullptr)
	, m_gpuClut256(nullptr)
	, m_gpuClutCurrent(nullptr)
	, m_gpuSource(nullptr)
	, m_gpuOffset(0, 0)
	, m_gpuUpdate(1)
{
	// One block holds three views: raw halfwords at byte 0, 256 colours at 2048 and 256 colour
	// pairs at 4096. The offsets are multiples of 32, so each view keeps the block's alignment.
	m_storage = static_cast<u8*>(_aligned_malloc(8192, 32));
	if (!m_storage)
		pxOnAssertFail("GS/GSClut", __LINE__, "GSClut::GSClut(GSLocalMemory *)", "Failed to allocate CLUT storage.");
	m_rawClut = reinterpret_cast<u16*>(m_storage);
	m_palette32 = reinterpret_cast<u32*>(m_storage + 2048);
	m_palettePairs = reinterpret_cast<u64*>(m_storage + 4096);
	// Texture read-out may look into the palette before any load; let it find black, not garbage.
	std::memset(m_storage, 0, 8192);

	std::memset(static_cast<void*>(&m_writeState), 0, sizeof(m_writeState));
	std::memset(static_cast<void*>(&m_readState), 0, sizeof(m_readState));
	// The zeroed registers would match an all-zero TEX0; the dirty marks keep the first load and
	// the first read from being skipped as repeats.
	m_writeState.dirty = 1;
	m_readState.dirty = 1;

	// Filling the table with a loader that does nothing lets Write call through it without testing
	// for unsupported combinations.
	for (auto& byCpsm : m_writeClut)
		for (auto& byPsm : byCpsm)
			for (auto& fn : byPsm)
				fn = &GSClut::WriteCLUT_NULL;

	for (u32 psm = 0; psm < 64; psm++)
	{
		const u32 kind = psm & 7;
		for (u32 cpsm : {0u, 1u})
		{
			if (kind == 3)
				m_writeClut[0][cpsm][psm] = &GSClut::WriteCLUT32_I8_CSM1;
			else if (kind == 4)
				m_writeClut[0][cpsm][psm] = &GSClut::WriteCLUT32_I4_CSM1;
		}
		if (kind == 3)
		{
			m_writeClut[0][0x2][psm] = &GSClut::WriteCLUT16_I8_CSM1;
			m_writeClut[0][0xA][psm] = &GSClut::WriteCLUT16S_I8_CSM1;
		}
		else if (kind == 4)
		{
			m_writeClut[0][0x2][psm] = &GSClut::WriteCLUT16_I4_CSM1;
			m_writeClut[0][0xA][psm] = &GSClut::WriteCLUT16S_I4_CSM1;
		}
	}
	for (u32 psm : {0x13u, 0x1Bu})
	{
		m_writeClut[1][0x0][psm] = m_writeClut[1][0x1][psm] = &GSClut::WriteCLUT32_CSM2<256>;
		m_writeClut[1][0x2][psm] = &GSClut::WriteCLUT16_CSM2<256>;
		m_writeClut[1][0xA][psm] = &GSClut::WriteCLUT16S_CSM2<256>;
	}
	for (u32 psm : {0x14u, 0x24u, 0x2Cu})
	{
		m_writeClut[1][0x0][psm] = m_writeClut[1][0x1][psm] = &GSClut::WriteCLUT32_CSM2<16>;
		m_writeClut[1][0x2][psm] = &GSClut::WriteCLUT16_CSM2<16>;
		m_writeClut[1][0xA][psm] = &GSClut::WriteCLUT16S_CSM2<16>;
	}
}

GSClut::~GSClut()
{
	// Only the two targets are owned: m_gpuClutCurrent is null or points at one of them, and
	// m_gpuSource came from the renderer's lookup.
	delete m_gpuClut16;
	delete m_gpuClut256;
	_aligned_free(m_storage);
}

// Returns the palette and both register states to their starting values, with the dirty marks set
// again. The loader table, the storage block and the GPU targets stay in place.
void GSClut::Reset()
{
	m_savedCbp[0] = m_savedCbp[1] = 0;
	std::memset(m_storage, 0, 8192);
	std::memset(static_cast<void*>(&m_writeState), 0, sizeof(m_writeState));
	m_writeState.dirty = 1;
	std::memset(static_cast<void*>(&m_readState), 0, sizeof(m_readState));
	m_readState.dirty = 1;
}

// Sets the TEX0 whose CBP InvalidateRange tests against. Write does not touch it.
void GSClut::SetNextCLUTTEX0(u64 TEX0)
{
	m_writeState.next_tex0 = std::bit_cast<GIFRegTEX0>(TEX0);
}

// Answers from CLD and the saved CBPs, without comparing the palette registers as WriteTest does.
// CLD 2 and 3 load and save CBP in slot 0 or 1; CLD 4 and 5 load only if CBP differs from that
// same slot. With `update` false the slots stay unchanged, which makes it a pure query.
bool GSClut::CanLoadCLUT(const GIFRegTEX0& TEX0, bool update)
{
	if (!IsIndexed(TEX0))
		return false;

	const u32 cbp = static_cast<u32>(TEX0.CBP);
	switch (TEX0.CLD)
	{
		case 1: return true;
		case 2:
		case 3:
			if (update)
				m_savedCbp[TEX0.CLD - 2] = cbp;
			return true;
		case 4:
		case 5:
			if (m_savedCbp[TEX0.CLD - 4] == cbp)
				return false;
			if (update)
				m_savedCbp[TEX0.CLD - 4] = cbp;
			return true;
		default: return false;
	}
}

// Tells whether Write is needed. A load that CLD asks for is still skipped when the palette
// registers, the palette size and, for CSM2, TEXCLUT match the recorded ones and nothing is marked
// dirty. The saved CBP changes even when the load proves a repeat.
bool GSClut::WriteTest(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT)
{
	if (!IsIndexed(TEX0))
		return false;

	const u32 cbp = static_cast<u32>(TEX0.CBP);
	switch (TEX0.CLD)
	{
		case 1: break;
		case 2:
		case 3: m_savedCbp[TEX0.CLD - 2] = cbp; break;
		case 4:
		case 5:
			if (m_savedCbp[TEX0.CLD - 4] == cbp)
				return false;
			m_savedCbp[TEX0.CLD - 4] = cbp;
			break;
		default: return false;
	}

	const WriteState& last = m_writeState;
	if (PaletteBits(TEX0) != PaletteBits(last.TEX0))
		return true;
	if (PaletteSize(static_cast<u32>(last.TEX0.PSM)) != PaletteSize(static_cast<u32>(TEX0.PSM)))
		return true;
	if (TEX0.CSM == 1 && static_cast<u32>(std::bit_cast<u64>(TEXCLUT)) != static_cast<u32>(std::bit_cast<u64>(last.TEXCLUT)))
		return true;
	if (last.dirty)
		return true;

	m_writeState.TEX0 = TEX0;
	m_writeState.TEXCLUT = TEXCLUT;
	return false;
}

// Loads unconditionally. The read state is marked dirty because the raw entries may have changed
// under identical registers, which Read32 could not notice by comparing them.
void GSClut::Write(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT)
{
	m_writeState.TEX0 = TEX0;
	m_writeState.TEXCLUT = TEXCLUT;
	m_readState.dirty = 1;
	m_writeState.dirty = 0;
	(this->*m_writeClut[TEX0.CSM][TEX0.CPSM][TEX0.PSM])(TEX0, TEXCLUT);
}

void GSClut::WriteCLUT_NULL(const GIFRegTEX0&, const GIFRegTEXCLUT&) {}

// Each colour is split: low half at entry e, high half 256 halfwords further on. CSA sets the
// first entry of source and destination alike, so CSA 2 fills 32 to 255 and leaves 0 to 31 alone.
// Entry 17 reads word 64 + 1 = 65; entry 130 reads 0 + 4 + 128 = 132.
void GSClut::WriteCLUT32_I8_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT&)
{
	const u32 cbp = static_cast<u32>(TEX0.CBP);
	for (u32 e = 16 * (TEX0.CSA & 15); e < 256; e++)
	{
		const u32 c = Word32(*m_localMemory, cbp, kGroup32[(e / 16) % 8] + kEntry32[e % 16] + 128 * (e / 128));
		m_rawClut[e] = static_cast<u16>(c);
		m_rawClut[256 + e] = static_cast<u16>(c >> 16);
	}
}

// Here CSA moves only the destination. With CSA 2, source entry 2 is read from word 4 and lands in
// halfwords 34 and 290.
void GSClut::WriteCLUT32_I4_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT&)
{
	const u32 cbp = static_cast<u32>(TEX0.CBP);
	const u32 base = 16 * (TEX0.CSA & 15);
	for (u32 i = 0; i < 16; i++)
	{
		const u32 c = Word32(*m_localMemory, cbp, kEntry32[i]);
		m_rawClut[base + i] = static_cast<u16>(c);
		m_rawClut[256 + base + i] = static_cast<u16>(c >> 16);
	}
}

void GSClut::WriteCLUT16_I8_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT&)
{
	const u32 cbp = static_cast<u32>(TEX0.CBP);
	const u32 base = 16 * TEX0.CSA;
	// Two groups of sixteen interleave within 32 halfwords, the odd group one halfword after the
	// even. Entry 17 reads 2 + 1 = 3; entry 35 reads 10 + 0 + 32 = 42.
	for (u32 e = 0; e < 256; e++)
		m_rawClut[base + e] = Half16(*m_localMemory, cbp, kEntry16[e % 16] + ((e / 16) % 2) + 32 * (e / 32));
}

void GSClut::WriteCLUT16_I4_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT&)
{
	const u32 cbp = static_cast<u32>(TEX0.CBP);
	const u32 base = 16 * TEX0.CSA;
	for (u32 i = 0; i < 16; i++)
		m_rawClut[base + i] = Half16(*m_localMemory, cbp, kEntry16[i]);
}

// The CSM1 loads read plain halfwords, so the two 16-bit layouts load alike.
void GSClut::WriteCLUT16S_I8_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT)
{
	WriteCLUT16_I8_CSM1(TEX0, TEXCLUT);
}

void GSClut::WriteCLUT16S_I4_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT)
{
	WriteCLUT16_I4_CSM1(TEX0, TEXCLUT);
}

template <int n>
void GSClut::WriteCLUT32_CSM2(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT)
{
	const u32 cbp = static_cast<u32>(TEX0.CBP);
	const u32 cbw = static_cast<u32>(TEXCLUT.CBW);
	// COU counts in steps of sixteen pixels, so COU 3 starts at x = 48. The palette is part of one
	// row, COV, fetched pixel by pixel instead of as plain memory.
	const int x0 = static_cast<int>(TEXCLUT.COU) * 16;
	const int y = static_cast<int>(TEXCLUT.COV);
	const u32 base = 16 * (TEX0.CSA & 15);
	for (int i = 0; i < n; i++)
	{
		const u32 c = m_localMemory->ReadPixel32(x0 + i, y, cbp, cbw);
		m_rawClut[base + i] = static_cast<u16>(c);
		m_rawClut[256 + base + i] = static_cast<u16>(c >> 16);
	}
}

template <int n>
void GSClut::WriteCLUT16_CSM2(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT)
{
	const u32 cbp = static_cast<u32>(TEX0.CBP);
	const u32 cbw = static_cast<u32>(TEXCLUT.CBW);
	const int x0 = static_cast<int>(TEXCLUT.COU) * 16;
	const int y = static_cast<int>(TEXCLUT.COV);
	const u32 base = 16 * TEX0.CSA;
	for (int i = 0; i < n; i++)
		m_rawClut[base + i] = static_cast<u16>(m_localMemory->ReadPixel16(x0 + i, y, cbp, cbw));
}

template <int n>
void GSClut::WriteCLUT16S_CSM2(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT)
{
	const u32 cbp = static_cast<u32>(TEX0.CBP);
	const u32 cbw = static_cast<u32>(TEXCLUT.CBW);
	const int x0 = static_cast<int>(TEXCLUT.COU) * 16;
	const int y = static_cast<int>(TEXCLUT.COV);
	const u32 base = 16 * TEX0.CSA;
	for (int i = 0; i < n; i++)
		m_rawClut[base + i] = static_cast<u16>(m_localMemory->ReadPixel16S(x0 + i, y, cbp, cbw));
}

template void GSClut::WriteCLUT32_CSM2<16>(const GIFRegTEX0&, const GIFRegTEXCLUT&);
template void GSClut::WriteCLUT32_CSM2<256>(const GIFRegTEX0&, const GIFRegTEXCLUT&);
template void GSClut::WriteCLUT16_CSM2<16>(const GIFRegTEX0&, const GIFRegTEXCLUT&);
template void GSClut::WriteCLUT16_CSM2<256>(const GIFRegTEX0&, const GIFRegTEXCLUT&);
template void GSClut::WriteCLUT16S_CSM2<16>(const GIFRegTEX0&, const GIFRegTEXCLUT&);
template void GSClut::WriteCLUT16S_CSM2<256>(const GIFRegTEX0&, const GIFRegTEXCLUT&);

void GSClut::ReadCLUT_T32_I8(const u16* clut, u32* dst, int offset)
{
	// Groups past the end of the CLUT repeat its last sixteen entries.
	for (int g = 0; g < 16; g++)
	{
		const int o = std::min(offset + 16 * g, 240);
		for (int j = 0; j < 16; j++)
			dst[16 * g + j] = static_cast<u32>(clut[o + j]) | (static_cast<u32>(clut[256 + o + j]) << 16);
	}
}

// Lets one lookup turn a byte of two 4-bit pixels into two colours. Byte 0x21 gives colour 1 in
// the low half and colour 2 in the high half.
void GSClut::ExpandCLUT64_T32_I8(const u32* src, u64* dst)
{
	for (int k = 0; k < 256; k++)
		dst[k] = static_cast<u64>(src[k & 15]) | (static_cast<u64>(src[k >> 4]) << 32);
}

void GSClut::Read32(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA)
{
	// `last` refers to the live state, so the comparison must finish before TEX0 and TEXA are
	// stored below.
	const ReadState& last = m_readState;
	bool same = PaletteBits(TEX0) == PaletteBits(last.TEX0) &&
		PaletteSize(static_cast<u32>(TEX0.PSM)) == PaletteSize(static_cast<u32>(last.TEX0.PSM)) && last.dirty == 0;
	// TEXA counts only where it supplies alpha: TA0 and AEM for 24-bit colours, and TA1 too for
	// 16-bit ones, whose alpha bit picks between TA0 and TA1.
	if (same && TEX0.CPSM == 1)
		same = TEXA.TA0 == last.TEXA.TA0 && TEXA.AEM == last.TEXA.AEM;
	else if (same && TEX0.CPSM >= 2)
		same = TEXA.TA0 == last.TEXA.TA0 && TEXA.AEM == last.TEXA.AEM && TEXA.TA1 == last.TEXA.TA1;

	m_readState.TEX0 = TEX0;
	m_readState.TEXA = TEXA;
	if (same)
		return;

	m_readState.dirty = 0;
	m_readState.adirty = 1;

	const u32 psm = static_cast<u32>(TEX0.PSM);
	const u32 cpsm = static_cast<u32>(TEX0.CPSM);
	if (psm <= 0x2C)
	{
		if (cpsm == 0 || cpsm == 1)
		{
			const u32 c = 16 * (TEX0.CSA & 15);
			if (Is4BitIndex(psm))
			{
				// A CSM2 palette read after a CSM1 load finds its upper half a group further on.
				const u32 upper = (TEX0.CSM == 1 && m_writeState.TEX0.CSM == 0) ? c + 16 : c + 8;
				for (u32 i = 0; i < 8; i++)
				{
					m_palette32[i] = static_cast<u32>(m_rawClut[c + i]) | (static_cast<u32>(m_rawClut[256 + c + i]) << 16);
					m_palette32[8 + i] =
						static_cast<u32>(m_rawClut[upper + i]) | (static_cast<u32>(m_rawClut[256 + upper + i]) << 16);
				}
				ExpandCLUT64_T32_I8(m_palette32, m_palettePairs);
			}
			else if (Is8BitIndex(psm))
			{
				ReadCLUT_T32_I8(m_rawClut, m_palette32, static_cast<int>(c));
			}
		}
		else if (cpsm == 2 || cpsm == 10)
		{
			const u16* src = m_rawClut + 16 * TEX0.CSA;
			if (Is4BitIndex(psm))
			{
				for (u32 i = 0; i < 16; i++)
					m_palette32[i] = GSLocalMemory::Expand16(src[i], TEXA);
				ExpandCLUT64_T32_I8(m_palette32, m_palettePairs);
			}
			else if (Is8BitIndex(psm))
			{
				for (u32 i = 0; i < 256; i++)
					m_palette32[i] = GSLocalMemory::Expand16(src[i], TEXA);
			}
		}
	}

	ReadGpuPalette(TEX0);
}

// Tries to provide the palette as a GPU texture, taken from a texture the renderer finds for it.
// It runs only when Read32 rebuilds; a repeated read keeps the earlier choice.
void GSClut::ReadGpuPalette(const GIFRegTEX0& TEX0)
{
	if (GSConfig.UserHacks_GPUTargetCLUTMode == 0 || !g_gs_renderer)
	{
		m_gpuClutCurrent = nullptr;
		return;
	}

	const bool fourBit = Is4BitIndex(static_cast<u32>(TEX0.PSM));
	const u32 n = fourBit ? 16 : 256;
	const GIFRegTEXCLUT& TEXCLUT = m_writeState.TEXCLUT;
	const bool csm2 = TEX0.CSM == 1;
	GSVector2i offset = csm2 ? GSVector2i(static_cast<int>(TEXCLUT.COU), static_cast<int>(TEXCLUT.COV)) : GSVector2i(0, 0);
	const GSVector2i size = csm2 ? GSVector2i(static_cast<int>(n), 1) : fourBit ? GSVector2i(8, 2) : GSVector2i(16, 16);
	float scale = 1.0f;
	GSTexture* source = g_gs_renderer->LookupPaletteSource(
		static_cast<u32>(TEX0.CBP), static_cast<u32>(TEX0.CPSM), csm2 ? static_cast<u32>(TEXCLUT.CBW) : 0u, offset, &scale, size);
	if (!source || !g_gs_device)
	{
		m_gpuClutCurrent = nullptr;
		return;
	}

	GSTexture*& target = fourBit ? m_gpuClut16 : m_gpuClut256;
	// Another source or offset calls for a new copy into the target, as does a target created just
	// below.
	if (source != m_gpuClutCurrent && (source != m_gpuSource || offset != m_gpuOffset))
		m_gpuUpdate = 1;
	if (!target)
	{
		target = g_gs_device->CreateFeedbackTarget(static_cast<int>(n), 1, GSTexture::Format::RGBA8, false, true);
		m_gpuUpdate = 1;
		if (!target)
			return;
	}
	if (m_gpuUpdate)
	{
		m_gpuSource = source;
		const u32 start = (TEX0.CPSM & 7) == 2 ? 16 * (TEX0.CSA & 15) : 16 * (TEX0.CSA & 31);
		g_gs_device->UpdateCLUTTexture(source, scale, static_cast<u32>(offset.x), static_cast<u32>(offset.y), target, start, n);
	}
	m_gpuUpdate = 0;
	m_gpuClutCurrent = target;
	m_gpuOffset = offset;
}

// Scans the palette at most once per rebuild by Read32 and answers from the cached range
// otherwise.
void GSClut::GetAlphaMinMax32(int& amin, int& amax)
{
	if (m_readState.adirty)
	{
		m_readState.adirty = 0;
		const GSLocalMemory::GSPsmEntry& cpsm = GSLocalMemory::m_psm[m_readState.TEX0.CPSM];
		// With AEM clear, each 24-bit colour takes its alpha from TA0, so no scan is needed.
		if (cpsm.transferBitsPerPixel == 24 && !m_readState.TEXA.AEM)
		{
			m_readState.amin = m_readState.amax = static_cast<int>(m_readState.TEXA.TA0);
		}
		else
		{
			const int count = PaletteSize(static_cast<u32>(m_readState.TEX0.PSM)) == 256 ? 256 : 16;
			int lo = 255, hi = 0;
			for (int i = 0; i < count; i++)
			{
				const int a = static_cast<int>(m_palette32[i] >> 24);
				lo = std::min(lo, a);
				hi = std::max(hi, a);
			}
			m_readState.amin = lo;
			m_readState.amax = hi;
		}
	}
	amin = m_readState.amin;
	amax = m_readState.amax;
}

// Marks the palette stale when the given blocks meet the four blocks starting at the CBP from
// SetNextCLUTTEX0. The result says whether the palette is stale at all, so an earlier mark gives
// true without an overlap. Draws set bit 2, other writes bit 1, and Write clears both.
bool GSClut::InvalidateRange(u32 startBlock, u32 endBlock, bool isDraw)
{
	if (m_writeState.dirty & 2)
		return true;

	const u32 c = static_cast<u32>(m_writeState.next_tex0.CBP);
	u32 e = endBlock;
	// An end page below the start page means the range wrapped past block 16383. Start 16370 with
	// end 10 becomes 16370 to 16394, which meets a CBP of 16380.
	if ((e & 0xFFE0) < (startBlock & 0xFFE0))
		e += 16384;
	if (e < c || c + 3 < startBlock)
		return m_writeState.dirty != 0;

	m_writeState.dirty |= isDraw ? 2 : 1;
	return true;
}
