// GS local memory: the 4 MiB store, the swizzled layout of every pixel storage format, per-format
// pixel and texel accessors, and the page and block arithmetic that the GS state and renderers ask of it.
#pragma once

#include "GSClut.h"
#include "GSRegs.h"
#include "GSTables.h"
#include "common/Types.h"
#include "GSVector.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

class GSLocalMemory;

// How one layout places pixels: block, column and row tables plus the shifts and masks of its
// page and block geometry.
struct GSSwizzleInfo
{
	// Block number within a page, by block row and column, both taken modulo 8.
	const u8 (*blockTable)[8];
	// Indexed by y within the page, despite the name; rowOffsets is the table indexed by x.
	const int* columnOffsets;
	const int* const* rowOffsets;
	GSVector2i pageMask;
	GSVector2i blockMask;
	// Selects the row table by y. With 0 all rows share one table; with 7 the eight tables
	// alternate, as the 8-bit and 4-bit layouts need.
	u8 rowTableMask;
	u8 pageShiftX, pageShiftY, blockShiftX, blockShiftY;
	// One rearrangement in two units: 24 blocks of 64 pixels are 0x600 pixels, 24 blocks of 128
	// are 0xC00. The pair must stay in step, or bn and pa would disagree about where a depth pixel
	// lies.
	u32 blockXor;
	u32 pixelXor;

	// Block number of pixel (x, y) of the buffer at block bp, bw 64-pixel units wide.
	u32 bn(int x, int y, u32 bp, u32 bw) const
	{
		const u32 pageX = (static_cast<u32>(x) >> pageShiftX) & 511;
		const u32 pageY = (static_cast<u32>(y) >> pageShiftY) & 511;
		const u32 block = blockTable[(y >> blockShiftY) & 7][(x >> blockShiftX) & 7];
		// A page has 32 blocks, and bw is brought from 64-pixel units to pages. The XOR comes
		// after the sum and touches only the low five bits, so it moves blocks within a page and
		// never to another.
		return ((bp + pageX * 32 + pageY * 32 * (bw >> (pageShiftX - 6)) + block) ^ blockXor) & 0x3FFF;
	}

	// Address of pixel (x, y) in the layout's pixel units. Only the block base wraps; the result can
	// lie past 4 MiB and then reaches the start of memory through the store's mirror.
	u32 pa(int x, int y, u32 bp, u32 bw) const
	{
		// A page holds 2^(sx + sy) pixels and a block a 32nd of that. For 32-bit pixels with bp 32
		// and bw 10, pixel (0, 32) gets 2048 + 20480 = 22528, the start of page 11. The mask wraps
		// the base at 512 pages.
		const u32 sx = pageShiftX, sy = pageShiftY;
		const u32 base =
			((bp << (sx + sy - 5)) + (((bw >> (sx - 6)) * (static_cast<u32>(y) & ~static_cast<u32>(pageMask.y))) << sx)) &
			((512u << (sx + sy)) - 1);
		// The row tables span 4096 columns; wider coordinates wrap like the hardware's 11-bit ones.
		return (base + columnOffsets[y & pageMask.y] + rowOffsets[y & rowTableMask][x & 4095]) ^ pixelXor;
	}
};

// The addressing record of one buffer: layout, base block, width in pages and format.
class GSOffset
{
public:
	// Held by value, so a later change of the format table does not reach an existing offset.
	GSSwizzleInfo swizzle;
	u32 bp;
	// Rounded down: for layouts with 128-pixel pages a width of 5 units gives 2 pages and a width
	// of 1 gives 0, which puts all page rows on the same pages.
	u32 bwPages;
	u32 psm;

	GSOffset() = default;
	GSOffset(const GSSwizzleInfo& sw, u32 bp_, u32 bw, u32 psm_)
		: swizzle(sw)
		, bp(bp_)
		, bwPages(bw >> (sw.pageShiftX - 6))
		, psm(psm_)
	{
	}

	// Gives the same block as GSSwizzleInfo::bn, with the width already in pages.
	u32 bn(int x, int y) const
	{
		const u32 pageX = (static_cast<u32>(x) >> swizzle.pageShiftX) & 511;
		const u32 pageY = (static_cast<u32>(y) >> swizzle.pageShiftY) & 511;
		const u32 block = swizzle.blockTable[(y >> swizzle.blockShiftY) & 7][(x >> swizzle.blockShiftX) & 7];
		return ((bp + pageX * 32 + pageY * 32 * bwPages + block) ^ swizzle.blockXor) & 0x3FFF;
	}

	// The pages a rectangle touches, page row by page row.
	struct PageLooper
	{
		struct Range
		{
			// Page columns relative to the row's first page; end is exclusive.
			int start, end;
		};
		Range firstRange;
		Range middleRange;
		Range lastRange;
		// Not wrapped to 512; the walk wraps each page number as it goes.
		int firstPage;
		int stride;
		int rowCount;
		bool largeSpan;

		// Calls f(page) once for every page the rectangle touches; f returning false stops the walk.
		template <class F>
		void loopPagesWithBreak(F&& f) const;
		template <class F>
		void loopPages(F&& f) const
		{
			loopPagesWithBreak(
				[&](u32 page)
				{
					f(page);
					return true;
				});
		}
	};

	PageLooper pageLooperForRect(const GSVector4i& rect) const;
};

template <class F>
void GSOffset::PageLooper::loopPagesWithBreak(F&& f) const
{
	// One bit for each of the 512 pages.
	u64 visited[8] = {};
	// Rows of a buffer narrower than the rectangle cover the same pages; they are walked with the
	// visited set as well, so that no page comes twice.
	const int widest =
		std::max({firstRange.end - firstRange.start, middleRange.end - middleRange.start, lastRange.end - lastRange.start});
	// With stride 1 and the range 0 to 3, two rows cover pages 0, 1, 2 and then 1, 2, 3; the guard
	// lets only page 3 through from the second.
	const bool guard = largeSpan || (rowCount > 1 && stride < widest);
	for (int k = 0; k < rowCount; k++)
	{
		// Testing for the first row first matters when there is only one: it must use firstRange,
		// not lastRange.
		const Range& r = (k == 0) ? firstRange : (k == rowCount - 1) ? lastRange : middleRange;
		const int rowBase = firstPage + k * stride;
		for (int c = r.start; c < r.end; c++)
		{
			const u32 page = static_cast<u32>(rowBase + c) & 511;
			if (guard)
			{
				if (visited[page >> 6] & (1ull << (page & 63)))
					continue;
				visited[page >> 6] |= 1ull << (page & 63);
			}
			// Leaves both loops, so the remaining rows are dropped too.
			if (!f(page))
				return;
		}
	}
}

// Row and column addresses of one frame buffer and its depth buffer, in 16-bit units.
struct alignas(32) GSPixelOffset4
{
	// In both tables x belongs to the frame buffer and y to the depth buffer. Rows are absolute
	// addresses at column 0.
	GSVector2i rowAddress[2048];
	// Distances from column 0, one entry per four pixels.
	GSVector2i columnOffset[512];
	u32 key;
	u32 frameBase;
	u32 depthBase;
	u32 framePsm;
	u32 depthPsm;
	u32 frameWidth;
};

class GSLocalMemory
{
public:
	static constexpr u32 m_vmsize = 1024 * 1024 * 4;

	using readPixelFn = u32 (GSLocalMemory::*)(int x, int y, u32 bp, u32 bw) const;
	using readPixelAddrFn = u32 (GSLocalMemory::*)(u32 addr) const;
	using writePixelFn = void (GSLocalMemory::*)(int x, int y, u32 c, u32 bp, u32 bw);
	using writePixelAddrFn = void (GSLocalMemory::*)(u32 addr, u32 c);
	using readTexelFn = u32 (GSLocalMemory::*)(int x, int y, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA) const;
	using readTexelAddrFn = u32 (GSLocalMemory::*)(u32 addr, const GIFRegTEXA& TEXA) const;
	using writeImageFn = void (*)(GSLocalMemory& mem, int& tx, int& ty, const u8* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
		const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
	using readImageFn = void (*)(const GSLocalMemory& mem, int& tx, int& ty, u8* dst, int len, const GIFRegBITBLTBUF& BITBLTBUF,
		const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
	using readTextureFn = void (*)(
		GSLocalMemory& mem, const GSOffset& off, const GSVector4i& r, u8* dst, int dstpitch, const GIFRegTEXA& TEXA);
	using readTextureBlockFn = void (*)(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA& TEXA);

	// Describes one storage format: its layout, the functions that access it and its sizes. Code
	// that handles an arbitrary format picks the entry by number and calls through it.
	struct GSPsmEntry
	{
		GSSwizzleInfo swizzle;
		readPixelFn readPixel;
		// Takes a finished address in the format's pixel units, with any depth XOR already
		// applied.
		readPixelAddrFn readPixelAddr;
		writePixelFn writePixel;
		writePixelAddrFn writePixelAddr;
		readTexelFn readTexel;
		readTexelAddrFn readTexelAddr;
		// Takes a 32-bit colour and packs it where the format is 16-bit, whereas writePixelAddr
		// stores the value as given.
		writePixelAddrFn writeFrameAddr;
		writeImageFn writeImage;
		readImageFn readImage;
		readTextureFn readTexture;
		readTextureFn readTextureP;
		readTextureBlockFn readTextureBlock;
		readTextureBlockFn readTextureBlockP;
		u16 bitsPerPixel;
		// Differs from bitsPerPixel where a pixel fills only part of its word: 24-bit colour
		// occupies 32 bits in memory but 24 in a transfer.
		u16 transferBitsPerPixel;
		// Number of palette entries, or 0 for formats that hold colours directly.
		u16 paletteSize;
		// 0 for 32-bit, 1 for 24-bit and 2 for 16-bit colour or depth; 3 for the remaining
		// entries.
		u16 colorClass;
		GSVector2i blockSize;
		GSVector2i pageSize;
		u8 isDepth;
		u32 frameMask;
	};

	static constexpr GSSwizzleInfo swizzle32 = {GSTables::_blockTable32, &GSTables::_pixelColOffset32[0],
		GSTables::pixelRowOffset32, GSVector2i(63, 31), GSVector2i(7, 7), 0, 6, 5, 3, 3, 0, 0};
	// Shares its tables with swizzle32; only the two XOR values at the end set depth apart from
	// colour.
	static constexpr GSSwizzleInfo swizzle32Z = {GSTables::_blockTable32, &GSTables::_pixelColOffset32[0],
		GSTables::pixelRowOffset32, GSVector2i(63, 31), GSVector2i(7, 7), 0, 6, 5, 3, 3, 24, 0x600};
	static constexpr GSSwizzleInfo swizzle16 = {GSTables::_blockTable16, &GSTables::_pixelColOffset16[0],
		GSTables::pixelRowOffset16, GSVector2i(63, 63), GSVector2i(15, 7), 0, 6, 6, 4, 3, 0, 0};
	static constexpr GSSwizzleInfo swizzle16S = {GSTables::_blockTable16S, &GSTables::_pixelColOffset16S[0],
		GSTables::pixelRowOffset16S, GSVector2i(63, 63), GSVector2i(15, 7), 0, 6, 6, 4, 3, 0, 0};
	static constexpr GSSwizzleInfo swizzle16Z = {GSTables::_blockTable16, &GSTables::_pixelColOffset16[0],
		GSTables::pixelRowOffset16, GSVector2i(63, 63), GSVector2i(15, 7), 0, 6, 6, 4, 3, 24, 0xC00};
	static constexpr GSSwizzleInfo swizzle16SZ = {GSTables::_blockTable16S, &GSTables::_pixelColOffset16S[0],
		GSTables::pixelRowOffset16S, GSVector2i(63, 63), GSVector2i(15, 7), 0, 6, 6, 4, 3, 24, 0xC00};
	static constexpr GSSwizzleInfo swizzle8 = {GSTables::_blockTable8, &GSTables::_pixelColOffset8[0], GSTables::pixelRowOffset8,
		GSVector2i(127, 63), GSVector2i(15, 15), 7, 7, 6, 4, 4, 0, 0};
	static constexpr GSSwizzleInfo swizzle4 = {GSTables::_blockTable4, &GSTables::_pixelColOffset4[0], GSTables::pixelRowOffset4,
		GSVector2i(127, 127), GSVector2i(31, 15), 7, 7, 7, 5, 4, 0, 0};

	static GSPsmEntry m_psm[64];
	static readImageFn m_readImageX;

	// Start of the first of four consecutive views of the store. An address slightly past 4 MiB is
	// therefore valid and reaches the beginning again.
	u8* m_memory;
	// Holds the palette that the indexed texel readers look colours up in.
	GSClut m_clutCache;

private:
	// Both caches own what they point to, and entries are never evicted before the destructor.
	std::unordered_map<u32, GSPixelOffset4*> m_pixelOffset4Cache;
	std::unordered_map<u64, std::vector<GSVector2i>*> m_page2TileCache;

public:
	GSLocalMemory();
	~GSLocalMemory();

	// A copy would free the store and the cached records twice.
	GSLocalMemory(const GSLocalMemory&) = delete;
	GSLocalMemory& operator=(const GSLocalMemory&) = delete;

	u8* vm8() const { return m_memory; }
	u16* vm16() const { return reinterpret_cast<u16*>(m_memory); }
	u32* vm32() const { return reinterpret_cast<u32*>(m_memory); }

	// Reads m_psm, so the result is meaningful only once a GSLocalMemory has been constructed.
	static GSOffset GetOffset(u32 bp, u32 bw, u32 psm) { return GSOffset(m_psm[psm & 63].swizzle, bp, bw, psm & 63); }
	GSPixelOffset4* GetPixelOffset4(const GIFRegFRAME& FRAME, const GIFRegZBUF& ZBUF);

	// Addressing, pages and overlap.
	static u32 GetStartBlockAddress(u32 bp, u32 bw, u32 psm, GSVector4i rect);
	static u32 GetEndBlockAddress(u32 bp, u32 bw, u32 psm, GSVector4i rect);
	static u32 GetUnwrappedEndBlockAddress(u32 bp, u32 bw, u32 psm, GSVector4i rect);
	static bool IsPageAligned(u32 psm, const GSVector4i& rect);
	static u16 IsPageAlignedMasked(u32 psm, const GSVector4i& rect);
	static GSVector4i GetRectForPageOffset(u32 base_bp, u32 offset_bp, u32 bw, u32 psm);
	static bool HasOverlap(
		u32 src_bp, u32 src_bw, u32 src_psm, GSVector4i src_rect, u32 dst_bp, u32 dst_bw, u32 dst_psm, GSVector4i dst_rect);
	const std::vector<GSVector2i>* GetPage2TileMap(const GIFRegTEX0& TEX0);

	// Rectangle read-out into 32-bit colours, fast read-out for the block-aligned interior.
	void ReadTexture(const GSOffset& off, const GSVector4i& r, u8* dst, int dstpitch, const GIFRegTEXA& TEXA);
	// Rectangle write-back of 32-bit pixels (only the bits of write_mask change) and of 16-bit pixels,
	// from rows `pitch` bytes apart.
	void WritePixel32(const u8* src, u32 pitch, const GSOffset& off, const GSVector4i& r, u32 write_mask);
	void WritePixel16(const u8* src, u32 pitch, const GSOffset& off, const GSVector4i& r);
	// Saves the w x h pixels at (x, y) of a buffer as an image file (the name's extension is replaced).
	void SaveBMP(const std::string& fn, u32 bp, u32 bw, u32 psm, int w, int h, int x = 0, int y = 0) const;

	// Pixel addresses by format.
	static u32 PixelAddress32(int x, int y, u32 bp, u32 bw) { return swizzle32.pa(x, y, bp, bw); }
	static u32 PixelAddress16(int x, int y, u32 bp, u32 bw) { return swizzle16.pa(x, y, bp, bw); }
	static u32 PixelAddress16S(int x, int y, u32 bp, u32 bw) { return swizzle16S.pa(x, y, bp, bw); }
	static u32 PixelAddress8(int x, int y, u32 bp, u32 bw) { return swizzle8.pa(x, y, bp, bw); }
	static u32 PixelAddress4(int x, int y, u32 bp, u32 bw) { return swizzle4.pa(x, y, bp, bw); }
	static u32 PixelAddress32Z(int x, int y, u32 bp, u32 bw) { return swizzle32Z.pa(x, y, bp, bw); }
	static u32 PixelAddress16Z(int x, int y, u32 bp, u32 bw) { return swizzle16Z.pa(x, y, bp, bw); }
	static u32 PixelAddress16SZ(int x, int y, u32 bp, u32 bw) { return swizzle16SZ.pa(x, y, bp, bw); }

	// Texel expansion of the 24- and 16-bit formats.
	static u32 Expand24(u32 c, const GIFRegTEXA& TEXA)
	{
		c &= 0x00FFFFFF;
		// Black becomes fully transparent when AEM is set; any other colour gets TA0. With AEM set
		// and TA0 = 0x80, colour 1 gives 0x80000001 and colour 0 gives 0.
		const u32 a = (TEXA.AEM && c == 0) ? 0u : static_cast<u32>(TEXA.TA0);
		return c | (a << 24);
	}
	static u32 Expand16(u32 h, const GIFRegTEXA& TEXA)
	{
		h &= 0xFFFF;
		// Each 5-bit channel moves to the top of its byte and the low three bits stay 0. 0x7FFF
		// with TA0 = 0x80 gives 0x80F8F8F8.
		const u32 rgb = ((h & 0x1F) << 3) | (((h >> 5) & 0x1F) << 11) | (((h >> 10) & 0x1F) << 19);
		// The top bit is tested first, so 0x8000 is black with alpha TA1 even when AEM is set;
		// only an all-zero pixel turns transparent.
		const u32 a = (h & 0x8000) ? static_cast<u32>(TEXA.TA1) : (TEXA.AEM && h == 0) ? 0u : static_cast<u32>(TEXA.TA0);
		return rgb | (a << 24);
	}

	// Address variants: the caller has computed the address (no Z XOR here).
	u32 ReadPixel32(u32 addr) const { return vm32()[addr]; }
	u32 ReadPixel24(u32 addr) const { return vm32()[addr] & 0x00FFFFFF; }
	u32 ReadPixel16(u32 addr) const { return vm16()[addr]; }
	u32 ReadPixel8(u32 addr) const { return vm8()[addr]; }
	// The address counts half bytes, and an even one is the low half. Address 7 is the high half
	// of byte 3.
	u32 ReadPixel4(u32 addr) const { return (vm8()[addr >> 1] >> ((addr & 1) << 2)) & 0x0F; }
	u32 ReadPixel8H(u32 addr) const { return vm32()[addr] >> 24; }
	u32 ReadPixel4HL(u32 addr) const { return (vm32()[addr] >> 24) & 0x0F; }
	u32 ReadPixel4HH(u32 addr) const { return vm32()[addr] >> 28; }

	void WritePixel32(u32 addr, u32 c) { vm32()[addr] = c; }
	// Keeps the top byte, where an 8H, 4HL or 4HH texture may share the same words.
	void WritePixel24(u32 addr, u32 c) { vm32()[addr] = (vm32()[addr] & 0xFF000000) | (c & 0x00FFFFFF); }
	void WritePixel16(u32 addr, u32 c) { vm16()[addr] = static_cast<u16>(c); }
	void WritePixel8(u32 addr, u32 c) { vm8()[addr] = static_cast<u8>(c); }
	void WritePixel4(u32 addr, u32 c)
	{
		u8& b = vm8()[addr >> 1];
		const int shift = (addr & 1) << 2;
		// The shifted 0xF0 selects the half to keep: 0xF0 when the low half is written, 0x0F when
		// the high one is.
		b = static_cast<u8>((b & (0xF0 >> shift)) | ((c & 0x0F) << shift));
	}
	void WritePixel8H(u32 addr, u32 c) { vm32()[addr] = (vm32()[addr] & 0x00FFFFFF) | (c << 24); }
	// The value needs masking here, or its upper bits would spill into the neighbouring index. In
	// the 8H and 4HH writers the shift pushes them out.
	void WritePixel4HL(u32 addr, u32 c) { vm32()[addr] = (vm32()[addr] & 0xF0FFFFFF) | ((c & 0x0F) << 24); }
	void WritePixel4HH(u32 addr, u32 c) { vm32()[addr] = (vm32()[addr] & 0x0FFFFFFF) | (c << 28); }
	void WriteFrame16(u32 addr, u32 c)
	{
		// Keeps the top five bits of each colour channel and the top bit of alpha, without
		// rounding: 0x80F8F8F8 packs to 0xFFFF.
		vm16()[addr] = static_cast<u16>(((c >> 3) & 0x001F) | ((c >> 6) & 0x03E0) | ((c >> 9) & 0x7C00) | ((c >> 16) & 0x8000));
	}

	// By-coordinate accessors.
#define GS_PIXEL_ACCESSORS(name, addrfn, readfn, writefn)                                                                        \
	u32 ReadPixel##name(int x, int y, u32 bp, u32 bw) const                                                                      \
	{                                                                                                                            \
		return readfn(addrfn(x, y, bp, bw));                                                                                     \
	}                                                                                                                            \
	void WritePixel##name(int x, int y, u32 c, u32 bp, u32 bw)                                                                   \
	{                                                                                                                            \
		writefn(addrfn(x, y, bp, bw), c);                                                                                        \
	}
	// Each line pairs an address function with a plain accessor. The depth formats differ from
	// colour only in the address, so the XOR is applied once; 8H, 4HL and 4HH use 32-bit addresses
	// because their index sits inside a 32-bit word.
	GS_PIXEL_ACCESSORS(32, PixelAddress32, ReadPixel32, WritePixel32)
	GS_PIXEL_ACCESSORS(24, PixelAddress32, ReadPixel24, WritePixel24)
	GS_PIXEL_ACCESSORS(16, PixelAddress16, ReadPixel16, WritePixel16)
	GS_PIXEL_ACCESSORS(16S, PixelAddress16S, ReadPixel16, WritePixel16)
	GS_PIXEL_ACCESSORS(8, PixelAddress8, ReadPixel8, WritePixel8)
	GS_PIXEL_ACCESSORS(4, PixelAddress4, ReadPixel4, WritePixel4)
	GS_PIXEL_ACCESSORS(8H, PixelAddress32, ReadPixel8H, WritePixel8H)
	GS_PIXEL_ACCESSORS(4HL, PixelAddress32, ReadPixel4HL, WritePixel4HL)
	GS_PIXEL_ACCESSORS(4HH, PixelAddress32, ReadPixel4HH, WritePixel4HH)
	GS_PIXEL_ACCESSORS(32Z, PixelAddress32Z, ReadPixel32, WritePixel32)
	GS_PIXEL_ACCESSORS(24Z, PixelAddress32Z, ReadPixel24, WritePixel24)
	GS_PIXEL_ACCESSORS(16Z, PixelAddress16Z, ReadPixel16, WritePixel16)
	GS_PIXEL_ACCESSORS(16SZ, PixelAddress16SZ, ReadPixel16, WritePixel16)
#undef GS_PIXEL_ACCESSORS

	// Texel readers by address.
	u32 ReadTexel32(u32 addr, const GIFRegTEXA&) const
	{
		// Alpha comes from memory, so TEXA plays no part.
		return ReadPixel32(addr);
	}
	u32 ReadTexel24(u32 addr, const GIFRegTEXA& TEXA) const
	{
		// The full word can be passed on, as Expand24 drops the top byte itself.
		return Expand24(ReadPixel32(addr), TEXA);
	}
	u32 ReadTexel16(u32 addr, const GIFRegTEXA& TEXA) const
	{
		return Expand16(ReadPixel16(addr), TEXA);
	}
	u32 ReadTexel8(u32 addr, const GIFRegTEXA&) const
	{
		// The index goes straight into the 32-bit palette, which must already hold the texture's
		// colours. Nothing here loads it.
		return m_clutCache.m_palette32[ReadPixel8(addr)];
	}
	u32 ReadTexel4(u32 addr, const GIFRegTEXA&) const
	{
		return m_clutCache.m_palette32[ReadPixel4(addr)];
	}
	u32 ReadTexel8H(u32 addr, const GIFRegTEXA&) const
	{
		return m_clutCache.m_palette32[ReadPixel8H(addr)];
	}
	u32 ReadTexel4HL(u32 addr, const GIFRegTEXA&) const
	{
		return m_clutCache.m_palette32[ReadPixel4HL(addr)];
	}
	u32 ReadTexel4HH(u32 addr, const GIFRegTEXA&) const
	{
		return m_clutCache.m_palette32[ReadPixel4HH(addr)];
	}

	// Texel readers by coordinate, from the buffer that TEX0 names.
#define GS_TEXEL_READER(name, addrfn, texelfn)                                                                                   \
	u32 ReadTexel##name(int x, int y, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA) const                                      \
	{                                                                                                                            \
		return texelfn(addrfn(x, y, static_cast<u32>(TEX0.TBP0), static_cast<u32>(TEX0.TBW)), TEXA);                             \
	}
	// Only base and width are taken from TEX0. Its format and palette fields are ignored, so the
	// caller must choose the reader that fits the format.
	GS_TEXEL_READER(32, PixelAddress32, ReadTexel32)
	GS_TEXEL_READER(24, PixelAddress32, ReadTexel24)
	GS_TEXEL_READER(16, PixelAddress16, ReadTexel16)
	GS_TEXEL_READER(16S, PixelAddress16S, ReadTexel16)
	GS_TEXEL_READER(8, PixelAddress8, ReadTexel8)
	GS_TEXEL_READER(4, PixelAddress4, ReadTexel4)
	GS_TEXEL_READER(8H, PixelAddress32, ReadTexel8H)
	GS_TEXEL_READER(4HL, PixelAddress32, ReadTexel4HL)
	GS_TEXEL_READER(4HH, PixelAddress32, ReadTexel4HH)
	GS_TEXEL_READER(32Z, PixelAddress32Z, ReadTexel32)
	GS_TEXEL_READER(24Z, PixelAddress32Z, ReadTexel24)
	GS_TEXEL_READER(16Z, PixelAddress16Z, ReadTexel16)
	GS_TEXEL_READER(16SZ, PixelAddress16SZ, ReadTexel16)
#undef GS_TEXEL_READER
};
