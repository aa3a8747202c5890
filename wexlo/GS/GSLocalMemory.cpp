/*
 * Keeps the emulated 4 MiB video store and answers address questions about it for each pixel
 * format. The constructor allocates the store and fills the static table m_psm, which the address
 * helpers index by format number, so an object must have been constructed before the static
 * helpers give usable results. Rectangles go in as pixels and come out as block numbers, page
 * walks or page-to-tile masks; pixel data moves through the swizzle of a GSOffset. The two lookup
 * caches fill on demand, keep their records until the destructor and take no lock.
 */
#include "GSLocalMemory.h"

#include "common/Assertions.h"
#include "GSLocalMemoryFunctions.h"
#include "GSWrappedMemory.h"
#include "GSConfig.h"
#include "GSPng.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

// Shared by all instances and filled again by each construction. Format numbers have six bits,
// hence 64 entries and the psm & 63 where a number arrives as a plain integer.
GSLocalMemory::GSPsmEntry GSLocalMemory::m_psm[64];
GSLocalMemory::readImageFn GSLocalMemory::m_readImageX = nullptr;

namespace
{
	// Copies the register's 64 bits out with memcpy, so that its bit-fields can serve as one
	// number without a cast that breaks the aliasing rules.
	u64 RegisterBits(const GIFRegTEX0& r)
	{
		u64 v;
		std::memcpy(&v, &r, sizeof(v));
		return v;
	}

	// The transfer and read-out slots are filled separately and must survive the rest of the setup.
	void SetAccessors(GSLocalMemory::GSPsmEntry& e, const GSSwizzleInfo& sw, GSLocalMemory::readPixelFn rp,
		GSLocalMemory::readPixelAddrFn rpa, GSLocalMemory::writePixelFn wp, GSLocalMemory::writePixelAddrFn wpa,
		GSLocalMemory::readTexelFn rt, GSLocalMemory::readTexelAddrFn rta, GSLocalMemory::writePixelAddrFn wfa)
	{
		e.swizzle = sw;
		e.readPixel = rp;
		e.readPixelAddr = rpa;
		e.writePixel = wp;
		e.writePixelAddr = wpa;
		e.readTexel = rt;
		e.readTexelAddr = rta;
		e.writeFrameAddr = wfa;
	}

	void SetSizes(
		GSLocalMemory::GSPsmEntry& e, u16 bpp, u16 trbpp, u16 pal, u16 cls, GSVector2i bs, GSVector2i ps, u8 depth, u32 fmsk)
	{
		e.bitsPerPixel = bpp;
		e.transferBitsPerPixel = trbpp;
		e.paletteSize = pal;
		e.colorClass = cls;
		e.blockSize = bs;
		e.pageSize = ps;
		e.isDepth = depth;
		e.frameMask = fmsk;
	}
} // namespace

GSLocalMemory::GSLocalMemory()
	: m_clutCache(this)
{
	m_memory = static_cast<u8*>(GSAllocateWrappedMemory(m_vmsize, 4));
	if (!m_memory)
		pxFailRel("Failed to allocate GS memory storage.");
	// The four views of the allocation show the same 4 MiB, so clearing the first clears them all.
	std::memset(m_memory, 0, m_vmsize);

	// The setup below leaves the transfer and texture read-out slots of m_psm alone, so what is
	// stored there now stays in place.
	isa_native::GSLocalMemoryPopulateFunctions(*this);

	using L = GSLocalMemory;
	const GSVector2i b8x8(8, 8), b16x8(16, 8), b16x16(16, 16), b32x16(32, 16);
	const GSVector2i p64x32(64, 32), p64x64(64, 64), p128x64(128, 64), p128x128(128, 128);

	// Every entry starts as plain 32-bit colour. A format number that is not listed below
	// therefore still has valid accessors and sizes instead of null member pointers.
	for (GSPsmEntry& e : m_psm)
	{
		SetAccessors(e, swizzle32, &L::ReadPixel32, &L::ReadPixel32, &L::WritePixel32, &L::WritePixel32, &L::ReadTexel32,
			&L::ReadTexel32, &L::WritePixel32);
		SetSizes(e, 32, 32, 0, 3, b8x8, p64x32, 0, 0xFFFFFFFF);
	}

	SetAccessors(m_psm[0x00], swizzle32, &L::ReadPixel32, &L::ReadPixel32, &L::WritePixel32, &L::WritePixel32, &L::ReadTexel32,
		&L::ReadTexel32, &L::WritePixel32);
	SetAccessors(m_psm[0x01], swizzle32, &L::ReadPixel24, &L::ReadPixel24, &L::WritePixel24, &L::WritePixel24, &L::ReadTexel24,
		&L::ReadTexel24, &L::WritePixel24);
	SetAccessors(m_psm[0x02], swizzle16, &L::ReadPixel16, &L::ReadPixel16, &L::WritePixel16, &L::WritePixel16, &L::ReadTexel16,
		&L::ReadTexel16, &L::WriteFrame16);
	// The two by-address slots take the plain 16-bit functions: the layout matters only while an
	// address is computed, and by then that is done.
	SetAccessors(m_psm[0x0A], swizzle16S, &L::ReadPixel16S, &L::ReadPixel16, &L::WritePixel16S, &L::WritePixel16,
		&L::ReadTexel16S, &L::ReadTexel16, &L::WriteFrame16);
	// The 24-bit display pseudo-format keeps the 16-bit layout but the 32-bit accessors.
	SetAccessors(m_psm[0x12], swizzle16, &L::ReadPixel32, &L::ReadPixel32, &L::WritePixel32, &L::WritePixel32, &L::ReadTexel32,
		&L::ReadTexel32, &L::WritePixel32);
	SetAccessors(m_psm[0x13], swizzle8, &L::ReadPixel8, &L::ReadPixel8, &L::WritePixel8, &L::WritePixel8, &L::ReadTexel8,
		&L::ReadTexel8, &L::WritePixel32);
	SetAccessors(m_psm[0x14], swizzle4, &L::ReadPixel4, &L::ReadPixel4, &L::WritePixel4, &L::WritePixel4, &L::ReadTexel4,
		&L::ReadTexel4, &L::WritePixel32);
	SetAccessors(m_psm[0x1B], swizzle32, &L::ReadPixel8H, &L::ReadPixel8H, &L::WritePixel8H, &L::WritePixel8H, &L::ReadTexel8H,
		&L::ReadTexel8H, &L::WritePixel32);
	SetAccessors(m_psm[0x24], swizzle32, &L::ReadPixel4HL, &L::ReadPixel4HL, &L::WritePixel4HL, &L::WritePixel4HL,
		&L::ReadTexel4HL, &L::ReadTexel4HL, &L::WritePixel32);
	SetAccessors(m_psm[0x2C], swizzle32, &L::ReadPixel4HH, &L::ReadPixel4HH, &L::WritePixel4HH, &L::WritePixel4HH,
		&L::ReadTexel4HH, &L::ReadTexel4HH, &L::WritePixel32);
	// The by-coordinate slots go through the Z address functions, which apply the depth XOR. The
	// by-address slots must not, because their address already contains it and a second XOR would
	// undo the first.
	SetAccessors(m_psm[0x30], swizzle32Z, &L::ReadPixel32Z, &L::ReadPixel32, &L::WritePixel32Z, &L::WritePixel32,
		&L::ReadTexel32Z, &L::ReadTexel32, &L::WritePixel32);
	SetAccessors(m_psm[0x31], swizzle32Z, &L::ReadPixel24Z, &L::ReadPixel24, &L::WritePixel24Z, &L::WritePixel24,
		&L::ReadTexel24Z, &L::ReadTexel24, &L::WritePixel24);
	SetAccessors(m_psm[0x32], swizzle16Z, &L::ReadPixel16Z, &L::ReadPixel16, &L::WritePixel16Z, &L::WritePixel16,
		&L::ReadTexel16Z, &L::ReadTexel16, &L::WriteFrame16);
	SetAccessors(m_psm[0x3A], swizzle16SZ, &L::ReadPixel16SZ, &L::ReadPixel16, &L::WritePixel16SZ, &L::WritePixel16,
		&L::ReadTexel16SZ, &L::ReadTexel16, &L::WriteFrame16);

	// The sizes must agree with the masks and shifts of the entry's swizzle. In each row a block
	// holds 256 bytes and a page 8 KiB: 8 x 8 pixels of 4 bytes here, 32 x 16 half-byte pixels for
	// format 0x14.
	SetSizes(m_psm[0x00], 32, 32, 0, 0, b8x8, p64x32, 0, 0xFFFFFFFF);
	SetSizes(m_psm[0x01], 32, 24, 0, 1, b8x8, p64x32, 0, 0x00FFFFFF);
	// The mask names the bits of a 32-bit colour that survive packing to 5:5:5:1, the same bits
	// that WriteFrame16 picks out.
	SetSizes(m_psm[0x02], 16, 16, 0, 2, b16x8, p64x64, 0, 0x80F8F8F8);
	SetSizes(m_psm[0x0A], 16, 16, 0, 2, b16x8, p64x64, 0, 0x80F8F8F8);
	SetSizes(m_psm[0x12], 16, 16, 0, 3, b16x8, p64x64, 0, 0x00FFFFFF);
	SetSizes(m_psm[0x13], 8, 8, 256, 3, b16x16, p128x64, 0, 0xFFFFFFFF);
	SetSizes(m_psm[0x14], 4, 4, 16, 3, b32x16, p128x128, 0, 0xFFFFFFFF);
	// Formats 0x1B, 0x24 and 0x2C keep an index in the top byte of a 32-bit word. They have 32-bit
	// geometry but transfer only 8 or 4 bits, and their mask covers just the index bits.
	SetSizes(m_psm[0x1B], 32, 8, 256, 3, b8x8, p64x32, 0, 0xFF000000);
	SetSizes(m_psm[0x24], 32, 4, 16, 3, b8x8, p64x32, 0, 0x0F000000);
	SetSizes(m_psm[0x2C], 32, 4, 16, 3, b8x8, p64x32, 0, 0xF0000000);
	SetSizes(m_psm[0x30], 32, 32, 0, 0, b8x8, p64x32, 1, 0xFFFFFFFF);
	SetSizes(m_psm[0x31], 32, 24, 0, 1, b8x8, p64x32, 1, 0x00FFFFFF);
	SetSizes(m_psm[0x32], 16, 16, 0, 2, b16x8, p64x64, 1, 0x80F8F8F8);
	SetSizes(m_psm[0x3A], 16, 16, 0, 2, b16x8, p64x64, 1, 0x80F8F8F8);
}

GSLocalMemory::~GSLocalMemory()
{
	// Size and view count must match those of the allocation.
	GSFreeWrappedMemory(m_memory, m_vmsize, 4);
	for (auto& [key, po] : m_pixelOffset4Cache)
		delete po;
	for (auto& [key, map] : m_page2TileCache)
		delete[] map;
}

// Returns the address tables of a frame and depth buffer pair, building them on first use. The
// cache owns the record; the pointer stays valid until this object is destroyed, so callers must
// not delete it.
GSPixelOffset4* GSLocalMemory::GetPixelOffset4(const GIFRegFRAME& FRAME, const GIFRegZBUF& ZBUF)
{
	const u32 fbp = static_cast<u32>(FRAME.FBP);
	const u32 zbp = static_cast<u32>(ZBUF.ZBP);
	const u32 fpsm = static_cast<u32>(FRAME.PSM);
	const u32 zpsm = static_cast<u32>(ZBUF.PSM);
	const u32 bw = static_cast<u32>(FRAME.FBW);
	const auto hash = [](u32 p) { return ((p & 0xF) ^ ((p >> 2) & 0xC)) & 0xF; };
	// Packs 9 bits of frame page, 9 of depth page, 6 of width and two 4-bit format hashes into 32
	// bits. The hash folds the upper format bits into the lower: 0x30 gives 0xC, 0x3A gives 6.
	const u32 key = fbp | (zbp << 9) | (bw << 18) | (hash(fpsm) << 24) | (hash(zpsm) << 28);

	if (auto it = m_pixelOffset4Cache.find(key); it != m_pixelOffset4Cache.end())
		return it->second;

	// Aligned allocation through new: the record is over-aligned.
	GSPixelOffset4* o = new GSPixelOffset4;
	o->key = key;
	// Buffer registers count pages, while the swizzle functions take blocks, of which a page has
	// 32.
	o->frameBase = fbp * 32;
	o->depthBase = zbp * 32;
	o->framePsm = fpsm;
	o->depthPsm = zpsm;
	o->frameWidth = bw;

	const GSPsmEntry& fe = m_psm[fpsm];
	const GSPsmEntry& ze = m_psm[zpsm];
	// The shift is 1 for 32-bit pixels and 0 for 16-bit ones. It turns pixel addresses into 16-bit
	// units, so that frame and depth addresses share one scale.
	const int fs = fe.bitsPerPixel >> 5;
	const int zs = ze.bitsPerPixel >> 5;

	for (int y = 0; y < 2048; y++)
	{
		o->rowAddress[y].x = static_cast<int>(fe.swizzle.pa(0, y, fbp * 32, bw) << fs);
		o->rowAddress[y].y = static_cast<int>(ze.swizzle.pa(0, y, zbp * 32, bw) << zs);
	}

	const auto column = [](const GSSwizzleInfo& sw, int x, int shift)
	{
		// A column offset is the distance from pixel 0 to pixel x in the first row. The XOR goes
		// into both ends before subtracting, since for depth layouts the offset inside a page
		// differs from the unXORed one. Using row table 0 throughout fits layouts whose
		// rowTableMask is 0.
		const u32 a = sw.pixelXor ^ static_cast<u32>(sw.columnOffsets[0] + sw.rowOffsets[0][x]);
		const u32 b = sw.pixelXor ^ static_cast<u32>(sw.columnOffsets[0] + sw.rowOffsets[0][0]);
		return static_cast<int>((a - b) << shift);
	};
	// One entry per four pixels: 512 entries reach 2048 columns.
	for (int k = 0; k < 512; k++)
	{
		o->columnOffset[k].x = column(fe.swizzle, k * 4, fs);
		o->columnOffset[k].y = column(ze.swizzle, k * 4, zs);
	}

	m_pixelOffset4Cache[key] = o;
	return o;
}

// ---------------------------------------------------------------------------------------------------
// Blocks, pages and overlap

static u32 BlockNumber(u32 bp, u32 bw, u32 psm, int x, int y)
{
	return GSLocalMemory::m_psm[psm & 63].swizzle.bn(x, y, bp, bw);
}

// Gives the block of the top left pixel. When that corner lies on a page corner, the result is
// rounded down to the page's first block, because the corner block need not have the lowest
// number: the depth layouts XOR 24 into it, so block 24 becomes 0.
u32 GSLocalMemory::GetStartBlockAddress(u32 bp, u32 bw, u32 psm, GSVector4i rect)
{
	const u32 s = BlockNumber(bp, bw, psm, rect.left, rect.top);
	const GSVector2i ps = m_psm[psm & 63].pageSize;
	if ((rect.left & (ps.x - 1)) != 0 || (rect.top & (ps.y - 1)) != 0)
		return s;
	return s & 0x3FE0;
}

// Gives the last block, inclusive, so the rectangle must not be empty. A bottom right corner on a
// page corner rounds up to the page's last block.
u32 GSLocalMemory::GetEndBlockAddress(u32 bp, u32 bw, u32 psm, GSVector4i rect)
{
	const u32 e = BlockNumber(bp, bw, psm, rect.right - 1, rect.bottom - 1);
	const GSVector2i ps = m_psm[psm & 63].pageSize;
	if ((rect.right & (ps.x - 1)) != 0 || (rect.bottom & (ps.y - 1)) != 0)
		return e;
	// With e = 7 this is (38 & 0x7FE0) - 1 = 31. The mask keeps bit 14 so that block 16383 stays
	// 16383; the 14-bit mask would turn it into 0 - 1.
	return ((e + 31) & 0x7FE0) - 1;
}

// Lifts an end that wrapped past block 16383 above the base again, so that start and end compare
// as plain numbers. With bp 16352 an end of 31 becomes 16415.
u32 GSLocalMemory::GetUnwrappedEndBlockAddress(u32 bp, u32 bw, u32 psm, GSVector4i rect)
{
	u32 e = GetEndBlockAddress(bp, bw, psm, rect);
	if (e < bp)
		e += 16384;
	return e;
}

bool GSLocalMemory::IsPageAligned(u32 psm, const GSVector4i& rect)
{
	const GSVector2i ps = m_psm[psm & 63].pageSize;
	// A stray low bit in either edge survives the OR, so one test covers both edges.
	return ((rect.left | rect.right) & (ps.x - 1)) == 0 && ((rect.top | rect.bottom) & (ps.y - 1)) == 0;
}

// Reports each edge in its own nibble, from the lowest: left, top, right, bottom. With 64 x 32
// pages the rectangle (0, 0, 64, 16) gives 0x0FFF; 0xFFFF is the case where IsPageAligned is true.
u16 GSLocalMemory::IsPageAlignedMasked(u32 psm, const GSVector4i& rect)
{
	const GSVector2i ps = m_psm[psm & 63].pageSize;
	u16 m = 0;
	if ((rect.left & (ps.x - 1)) == 0)
		m |= 0x000F;
	if ((rect.top & (ps.y - 1)) == 0)
		m |= 0x00F0;
	if ((rect.right & (ps.x - 1)) == 0)
		m |= 0x0F00;
	if ((rect.bottom & (ps.y - 1)) == 0)
		m |= 0xF000;
	return m;
}

GSVector4i GSLocalMemory::GetRectForPageOffset(u32 base_bp, u32 offset_bp, u32 bw, u32 psm)
{
	const u32 n = (offset_bp - base_bp) >> 5;
	// A width of 0 counts as one page, which keeps the division below defined. With width 10 and
	// 64 x 32 pages, an offset of 352 blocks is page 11, hence the rectangle (64, 32, 128, 64).
	const u32 c = bw > 1 ? bw : 1;
	const GSVector2i ps = m_psm[psm & 63].pageSize;
	// A page below the base gives a huge index: the products wrap as unsigned numbers, which puts
	// that page the matching number of page rows above the base.
	const u32 pw = static_cast<u32>(ps.x), ph = static_cast<u32>(ps.y);
	const u32 x = (n % c) * pw, y = (n / c) * ph;
	return GSVector4i(static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + pw), static_cast<int>(y + ph));
}

// Compares the block ranges of both rectangles, widened to whole pages. It works on ranges, not
// shapes, so two rectangles side by side in one buffer can count as overlapping although they
// share no pixel.
bool GSLocalMemory::HasOverlap(
	u32 src_bp, u32 src_bw, u32 src_psm, GSVector4i src_rect, u32 dst_bp, u32 dst_bw, u32 dst_psm, GSVector4i dst_rect)
{
	const auto span = [](u32 bp, u32 bw, u32 psm, const GSVector4i& r, u32& s, u32& l)
	{
		s = GetStartBlockAddress(bp, bw, psm, r) & 0x3FE0;
		u32 e = GetEndBlockAddress(bp, bw, psm, r);
		// The range becomes half-open and may end beyond 16384 when it wraps, which the cases
		// below take into account.
		if (e < bp)
			e += 16384;
		e &= ~31u;
		l = e + 32;
	};
	u32 ss, sl, ds, dl;
	span(src_bp, src_bw, src_psm, src_rect, ss, sl);
	span(dst_bp, dst_bw, dst_psm, dst_rect, ds, dl);

	// The destination wraps and the source lies wholly below its start, so the source is compared
	// one memory size higher. Destination [16352, 16416) and source [0, 32) overlap, as 16384 <
	// 16416 and 16352 < 16416.
	if (dl > 16384 && sl < ds)
		return (ss + 16384 < dl) && (ds < sl + 16384);
	if (sl > 16384 && dl < ss)
	{
		ds += 16384;
		dl += 16384;
	}
	return ss < dl && ds < sl;
}

// Turns a pixel rectangle into page rows with a column range each. For a page-aligned base this is
// plain rounding outward; otherwise each page of the buffer straddles two pages of memory, and the
// outer columns are tested block by block to drop pages that the rectangle does not reach.
GSOffset::PageLooper GSOffset::pageLooperForRect(const GSVector4i& r) const
{
	const int sx = swizzle.pageShiftX, sy = swizzle.pageShiftY;
	const int bsx = swizzle.blockShiftX, bsy = swizzle.blockShiftY;
	const int o = static_cast<int>(bp & 31);

	PageLooper pl;
	pl.rowCount = ((r.bottom + swizzle.pageMask.y) >> sy) - (r.top >> sy);
	pl.firstPage = static_cast<int>(bwPages) * (r.top >> sy) + static_cast<int>(bp >> 5);
	pl.stride = static_cast<int>(bwPages);
	const int x0 = r.left >> sx;
	// An unaligned base can spill into one more page on the right; the trimming below takes it
	// away again where no block gets there.
	const int x1 = ((r.right + swizzle.pageMask.x) >> sx) + (o != 0 ? 1 : 0);
	pl.firstRange = pl.middleRange = pl.lastRange = {x0, x1};
	// A walk that could span more than 512 pages wraps onto pages it has already visited, so the
	// looper is told to remember them.
	pl.largeSpan = static_cast<u32>(pl.rowCount * pl.stride + (x1 - x0)) > 512;

	if (o == 0)
		return pl;

	// Blocks numbered below limit stay in the first of the two memory pages, the rest fall into
	// the next. With o = 8, blocks 0 to 23 stay and 24 to 31 move on.
	const int limit = 32 - o;
	const int bl = r.left >> bsx;
	const int br = (r.right + swizzle.blockMask.x) >> bsx;
	const int bt = r.top >> bsy;
	const int bb = (r.bottom + swizzle.blockMask.y) >> bsy;
	const int bpr = 1 << (sx - bsx);
	const int bpc = 1 << (sy - bsy);
	// Left and top round up to a page boundary, right and bottom round down, which separates
	// partly covered outer pages from full ones.
	const int pageL = (bl + bpr - 1) & ~(bpr - 1);
	const int pageR = br & ~(bpr - 1);
	const int pageT = (bt + bpc - 1) & ~(bpc - 1);
	const int pageB = bb & ~(bpc - 1);

	// True when no page boundary lies strictly inside the rectangle. With 8 blocks per page, 2 to
	// 6 and 2 to 8 are one column, but 2 to 10 is two. Then both sides must look at the same
	// blocks.
	const bool oneColumn = pageR < pageL || (pageR == pageL && (bl == pageL || br == pageL));
	const bool oneRow = pageB < pageT || (pageB == pageT && (bt == pageT || bb == pageT));

	int leftStart, leftEnd, rightStart, rightEnd;
	if (oneColumn)
	{
		leftStart = rightStart = bl;
		leftEnd = rightEnd = br;
	}
	else
	{
		if (bl == pageL)
			leftStart = 0, leftEnd = bpr;
		else
			leftStart = bl, leftEnd = pageL;
		if (br == pageR)
			rightStart = 0, rightEnd = bpr;
		else
			rightStart = pageR, rightEnd = br;
	}

	const auto anyBlock = [&](int c0, int c1, int r0, int r1, bool below)
	{
		for (int y = r0; y < r1; y++)
			for (int x = c0; x < c1; x++)
			{
				const int v = swizzle.blockTable[y & 7][x & 7];
				if (below ? v < limit : v >= limit)
					return true;
			}
		return false;
	};
	const auto trim = [&](PageLooper::Range& range, int r0, int r1)
	{
		// The first page goes if no block of the left column stays in it, and the extra last page
		// goes if no block of the right column spills into it.
		range.start = anyBlock(leftStart, leftEnd, r0, r1, true) ? x0 : x0 + 1;
		range.end = anyBlock(rightStart, rightEnd, r0, r1, false) ? x1 : x1 - 1;
	};

	if (oneRow)
	{
		// A single row is walked with firstRange, so the other two can stay untrimmed.
		trim(pl.firstRange, bt, bb);
	}
	else
	{
		trim(pl.middleRange, 0, bpc);
		if (bt == pageT)
			pl.firstRange = pl.middleRange;
		else
			trim(pl.firstRange, bt, pageT);
		if (bb == pageB)
			pl.lastRange = pl.middleRange;
		else
			trim(pl.lastRange, pageB, bb);
	}
	return pl;
}

// Lists for each of the 512 memory pages the texture tiles that lie in it, as pairs of word index
// and mask. The result points to an array of 512 vectors, indexed by page and owned by the cache.
const std::vector<GSVector2i>* GSLocalMemory::GetPage2TileMap(const GIFRegTEX0& TEX0)
{
	// The low 34 bits hold base, width, format and the two size exponents. Leaving out the palette
	// fields lets textures that differ only in palette share a map.
	const u64 key = RegisterBits(TEX0) & 0x3FFFFFFFFull;
	if (auto it = m_page2TileCache.find(key); it != m_page2TileCache.end())
		return it->second;

	const GSPsmEntry& e = m_psm[TEX0.PSM];
	const GSSwizzleInfo& sw = e.swizzle;
	int w = std::max(1 << TEX0.TW, e.blockSize.x);
	int h = std::max(1 << TEX0.TH, e.blockSize.y);
	// The size exponents reach 15, so the product needs 64 bits. Oversized textures are cut to
	// 2048 x 2048.
	if (static_cast<s64>(w) * h > 0x400000)
		w = h = 2048;
	const int n = w >> sw.blockShiftX;
	const int m = h >> sw.blockShiftY;
	const int bpr = 1 << (sw.pageShiftX - sw.blockShiftX);
	const int bpc = 1 << (sw.pageShiftY - sw.blockShiftY);

	// page -> (word -> mask); ordered so each page's list comes out sorted by word.
	std::map<u32, u32> words[512];
	// The width and format bits above bit 13 come along but do no harm: carries only move upwards,
	// and the page is taken from bits 5 to 13.
	u32 rowBase = static_cast<u32>(RegisterBits(TEX0));
	const u32 rowStep = (static_cast<u32>(TEX0.TBW) >> (sw.pageShiftX - 6)) * 32;
	for (int i = 0; i < m; i++)
	{
		u32 colBase = rowBase;
		for (int j = 0; j < n; j++)
		{
			const u32 page = (((colBase + sw.blockTable[i & 7][j & 7]) ^ sw.blockXor) >> 5) & 511;
			// Tiles are numbered 128 to a row. Tile 35 is bit 3 of word 1.
			const u32 tile = static_cast<u32>(i * 128 + j);
			words[page][tile >> 5] |= 1u << (tile & 31);
			if ((j + 1) % bpr == 0)
				colBase += 32;
		}
		if ((i + 1) % bpc == 0)
			rowBase += rowStep;
	}

	std::vector<GSVector2i>* map = new std::vector<GSVector2i>[512];
	for (int p = 0; p < 512; p++)
	{
		// Masks are stored inverted: ANDing one into a word clears exactly this page's tiles and
		// keeps the others.
		map[p].reserve(words[p].size());
		for (const auto& [word, mask] : words[p])
			map[p].emplace_back(static_cast<int>(word), static_cast<int>(~mask));
	}
	m_page2TileCache[key] = map;
	return map;
}

// ---------------------------------------------------------------------------------------------------
// Rectangle read-out

void GSLocalMemory::ReadTexture(const GSOffset& off, const GSVector4i& r, u8* dst, int dstpitch, const GIFRegTEXA& TEXA)
{
	const GSPsmEntry& e = m_psm[off.psm & 63];
	const GSVector2i bs = e.blockSize;

	// Only a rectangle of whole blocks, at least one each way, can go straight to the block
	// reader.
	const bool aligned = ((r.left | r.right) & (bs.x - 1)) == 0 && ((r.top | r.bottom) & (bs.y - 1)) == 0;
	if (aligned && r.right - r.left >= bs.x && r.bottom - r.top >= bs.y)
	{
		e.readTexture(*this, off, r, dst, dstpitch, TEXA);
		return;
	}

	// The texel readers take just base and width from TEX0. The width goes back from pages to
	// units of 64 pixels, so 5 pages of an 8-bit format become 10.
	GIFRegTEX0 TEX0 = {};
	TEX0.TBP0 = off.bp & 0x3FFF;
	TEX0.TBW = (off.bwPages << (off.swizzle.pageShiftX - 6)) & 0x3F;
	TEX0.PSM = off.psm & 0x3F;

	const readTexelFn rt = e.readTexel;
	const auto texels = [&](int x0, int y0, int x1, int y1)
	{
		for (int y = y0; y < y1; y++)
		{
			u32* row = reinterpret_cast<u32*>(dst + static_cast<std::ptrdiff_t>(y - r.top) * dstpitch);
			for (int x = x0; x < x1; x++)
				row[x - r.left] = (this->*rt)(x, y, TEX0, TEXA);
		}
	};

	// The whole-block interior: edges round inward. With 8 x 8 blocks, columns 3 to 20 have the
	// interior 8 to 16; columns 3 to 6 give il = 8 and ir = 0, so there is none and each texel is
	// read singly.
	const int il = (r.left + bs.x - 1) & ~(bs.x - 1);
	const int it = (r.top + bs.y - 1) & ~(bs.y - 1);
	const int ir = r.right & ~(bs.x - 1);
	const int ib = r.bottom & ~(bs.y - 1);

	// The block reader is used only if the interior starts on a 16-byte boundary in dst; otherwise
	// the whole rectangle falls through to the texel loop.
	if ((reinterpret_cast<std::uintptr_t>(dst + (il - r.left) * 4) & 15) != 0)
	{
		std::printf("unaligned memory pointer passed to ReadTexture\n");
	}
	else if (il < ir && it < ib)
	{
		// Top and bottom strips take the full width and the side strips only the rows between, so
		// no texel is read twice.
		texels(r.left, r.top, r.right, it);
		texels(r.left, it, il, ib);
		texels(ir, it, r.right, ib);
		texels(r.left, ib, r.right, r.bottom);
		e.readTexture(*this, off, GSVector4i(il, it, ir, ib),
			dst + static_cast<std::ptrdiff_t>(it - r.top) * dstpitch + (il - r.left) * 4, dstpitch, TEXA);
		return;
	}

	texels(r.left, r.top, r.right, r.bottom);
}

void GSLocalMemory::WritePixel32(const u8* src, u32 pitch, const GSOffset& off, const GSVector4i& r, u32 write_mask)
{
	u32* vm = vm32();
	for (int y = r.top; y < r.bottom; y++, src += pitch)
	{
		const u32* row = reinterpret_cast<const u32*>(src);
		for (int x = r.left; x < r.right; x++)
		{
			// The index is in 32-bit words, so off must have a 32-bit layout. pa() can point past
			// the end of the store, and the mask brings it back to the first view.
			u32& word = vm[off.swizzle.pa(x, y, off.bp, off.bwPages << (off.swizzle.pageShiftX - 6)) & (m_vmsize / 4 - 1)];
			word = (word & ~write_mask) | (row[x - r.left] & write_mask);
		}
	}
}

void GSLocalMemory::WritePixel16(const u8* src, u32 pitch, const GSOffset& off, const GSVector4i& r)
{
	u16* vm = vm16();
	for (int y = r.top; y < r.bottom; y++, src += pitch)
	{
		const u16* row = reinterpret_cast<const u16*>(src);
		for (int x = r.left; x < r.right; x++)
			vm[off.swizzle.pa(x, y, off.bp, off.bwPages << (off.swizzle.pageShiftX - 6)) & (m_vmsize / 2 - 1)] = row[x - r.left];
	}
}

void GSLocalMemory::SaveBMP(const std::string& fn, u32 bp, u32 bw, u32 psm, int w, int h, int x, int y) const
{
	if (w <= 0 || h <= 0)
		return;
	// Widening before multiplying keeps large images from overflowing int.
	std::vector<u32> image(static_cast<size_t>(w) * h);
	// Reads stored values, not texels: palette formats are saved as their indices.
	const readPixelFn rd = m_psm[psm & 63].readPixel;
	for (int i = 0; i < h; i++)
		for (int j = 0; j < w; j++)
			image[static_cast<size_t>(i) * w + j] = (this->*rd)(x + j, y + i, bp & 0x3FFF, bw & 0x3F);
	GSPng::Save(GSConfig.SaveAlpha ? GSPng::RGB_A_PNG : GSPng::RGB_PNG, fn, reinterpret_cast<const u8*>(image.data()), w, h,
		w * 4, GSConfig.png_compression_level, false);
}
