/*
 * Prepares a draw for the scanline stage, runs the functions driven by the draw's key, and fills
 * flat rectangles directly. SetupDraw stores the three functions in the draw. BeginDraw then
 * points a thread's local data at the draw's constants, from which the set-up, scanline, edge and
 * rectangle functions read their key, masks and memory layout. That pointer is borrowed, so the
 * draw must outlive its use by the thread, and BeginDraw has to run again when the thread moves to
 * another draw.
 */
#include "GSDrawScanline.h"
#include "GSDrawScanlineBody.inl"
#include "GSSetupPrim.inl"

#include "common/AlignedMalloc.h"
#include "wexlo/GS/GSRingHeap.h"

#include <cstdio>
#include <cstring>
#include <new>

u32 GSRasterizerData::s_counter = 0;

GSRasterizerData::GSRasterizerData()
	: clipRect(GSVector4i::zero())
	, bounds(GSVector4i::zero())
	, serial(s_counter++)
{
	// The coefficients are stored after the memset, which would otherwise wipe them.
	std::memset(static_cast<void*>(&constants), 0, sizeof(constants));
	constants.log2Coefficients = GSVector4(0.204446f, -1.0491306f, 2.2833028f, 1.0f);
}

GSRasterizerData::~GSRasterizerData()
{
	if (block)
		FreeBlock(block);
}

// Returns the memory to GSRingHeap, so block must have been allocated there.
void GSRasterizerData::FreeBlock(void* p)
{
	GSRingHeap::free(p);
}

std::string GSScanlineSelector::to_string() const
{
	char buf[1024];
	std::snprintf(buf, sizeof(buf),
		"fpsm:%d zpsm:%d ztst:%d ztest:%d atst:%d afail:%d iip:%d rfb:%d fb:%d zb:%d zw:%d tfx:%d tcc:%d fst:%d "
		"ltf:%d tlu:%d wms:%d wmt:%d mmin:%d lcm:%d tw:%d fba:%d cclamp:%d date:%d datm:%d prim:%d abe:%d "
		"%d%d%d%d fge:%d dthe:%d notest:%d pabe:%d aa1:%d fwrite:%d ftest:%d zoverflow:%d zequal:%d zclamp:%d "
		"edge:%d",
		int(fpsm), int(zpsm), int(ztst), int(ztest), int(atst), int(afail), int(iip), int(rfb), int(fb), int(zb), int(zw),
		int(tfx), int(tcc), int(fst), int(ltf), int(tlu), int(wms), int(wmt), int(mmin), int(lcm), int(tw), int(fba), int(cclamp),
		int(date), int(datm), int(prim), int(abe), int(blenda), int(blendb), int(blendc), int(blendd), int(fge), int(dthe),
		int(notest), int(pabe), int(aa1), int(fwrite), int(ftest), int(zoverflow), int(zequal), int(zclamp), int(edge));
	return buf;
}

void* GSDrawScanline::operator new(size_t size)
{
	void* p = _aligned_malloc(size, 32);
	if (!p)
		throw std::bad_alloc();
	return p;
}

// Pairs with the _aligned_malloc in operator new; plain free must not get this pointer.
void GSDrawScanline::operator delete(void* p)
{
	_aligned_free(p);
}

void GSDrawScanline::BeginDraw(const GSRasterizerData& draw, GSScanlineLocalData& local)
{
	const GSScanlineConstants& c = draw.constants;
	local.constants = &c;
	if (c.selector.mmin && c.selector.lcm)
	{
		// Scales the level 0 bounds by a logical shift per 16-bit lane: with lodLevel.x at 2, a
		// bound of 255 becomes 63.
		const GSVector4i bounds = GSVector4i::loadl(c.wrapBounds).srl16(c.lodLevel.x);
		// {u, v, U, V} -> {u x4, v x4} and {U x4, V x4}
		const GSVector4i pairs = bounds.upl16(bounds); // u u v v U U V V
		local.levelWrapMin = pairs.xxyy();
		local.levelWrapMax = pairs.zzww();
	}
}

bool GSDrawScanline::SetupDraw(GSRasterizerData& draw)
{
	const GSScanlineSelector sel = draw.constants.selector;
	JxoNoteSelector(sel);
	GetStaticFunctions(sel, draw.setupPrim, draw.drawScanline, draw.drawEdge);
	return true;
}

void GSDrawScanline::CSetupPrim(const GSVertexSW* vertices, const u16* index, const GSVertexSW& dscan, GSScanlineLocalData& local)
{
	SetupPrim(GSScanlineRuntimeKey{local.constants->selector.key}, vertices, index, dscan, local);
}

void GSDrawScanline::CDrawScanline(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local)
{
	DrawScanlineBody(GSScanlineRuntimeKey{local.constants->selector.key}, pixels, left, top, scan, local);
}

// Works on a copy of the key, so the shared constants keep the one the other functions read. Bit
// 35 is cleared and bit 49 set: 0x000910193FCE8064 becomes 0x000B10113FCE8064.
void GSDrawScanline::CDrawEdge(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local)
{
	// An edge group is tested against depth but never writes it.
	const u64 key = (local.constants->selector.key & ~(1ull << 35)) | (1ull << 49);
	DrawScanlineBody(GSScanlineRuntimeKey{key}, pixels, left, top, scan, local);
}

namespace
{
	template <class T>
	struct RectFill
	{
		u8* vm;
		const GSOffset& off;
		T value;
		T mask;
		bool masked;

		T* Pixel(int x, int y) const
		{
			// Pixel addressing takes the width in units of 64 pixels: with pageShiftX at 7, 5
			// pages give 10. The mask on the next line wraps the address inside local memory,
			// counted in pixels of T.
			const u32 bw = off.bwPages << (off.swizzle.pageShiftX - 6);
			const u32 a = off.swizzle.pa(x, y, off.bp, bw) & (GSLocalMemory::m_vmsize / sizeof(T) - 1);
			return reinterpret_cast<T*>(vm) + a;
		}

		// Set mask bits keep the old memory. The value is ORed in, so callers must clear those
		// bits in it first.
		void Put(T* p) const { *p = masked ? static_cast<T>((*p & mask) | value) : value; }

		void Pixels(int l, int t, int r, int b) const
		{
			for (int y = t; y < b; y++)
				for (int x = l; x < r; x++)
					Put(Pixel(x, y));
		}

		// A GS block is 256 contiguous bytes from the address of its first pixel.
		void Block(int x, int y) const
		{
			T* p = Pixel(x, y);
			const int n = 256 / sizeof(T);
			if (!masked)
			{
				const GSVector4i v = sizeof(T) == 4 ? GSVector4i(static_cast<int>(value)) : GSVector4i::broadcast16(value);
				for (int i = 0; i < n; i += 16 / sizeof(T))
					GSVector4i::store<false>(p + i, v);
			}
			else
			{
				const GSVector4i v = sizeof(T) == 4 ? GSVector4i(static_cast<int>(value)) : GSVector4i::broadcast16(value);
				const GSVector4i m = sizeof(T) == 4 ? GSVector4i(static_cast<int>(mask)) : GSVector4i::broadcast16(mask);
				for (int i = 0; i < n; i += 16 / sizeof(T))
					GSVector4i::store<false>(p + i, (GSVector4i::load<false>(p + i) & m) | v);
			}
		}

		// Rounds the rectangle inwards to whole blocks, 8x8 for 32-bit and 16x8 for 16-bit pixels,
		// and draws the rim pixel by pixel. For 32-bit pixels from 3 to 21, blocks cover 8 to 15
		// and pixels cover 3 to 7 and 16 to 20; right and bottom are exclusive.
		void Fill(const GSVector4i& r) const
		{
			const int bw = sizeof(T) == 4 ? 8 : 16;
			const int bh = 8;
			const int il = (r.left + bw - 1) & ~(bw - 1), it = (r.top + bh - 1) & ~(bh - 1);
			const int ir = r.right & ~(bw - 1), ib = r.bottom & ~(bh - 1);
			// Without this exit the strips would leave the rectangle when no whole block fits:
			// rows 1 to 4 give it = 8 and ib = 0.
			if (ir <= il || ib <= it)
			{
				Pixels(r.left, r.top, r.right, r.bottom);
				return;
			}
			Pixels(r.left, r.top, r.right, it);
			Pixels(r.left, ib, r.right, r.bottom);
			Pixels(r.left, it, il, ib);
			Pixels(ir, it, r.right, ib);
			for (int y = it; y < ib; y += bh)
				for (int x = il; x < ir; x += bw)
					Block(x, y);
		}
	};
} // namespace

void GSDrawScanline::DrawRect(const GSVector4i& r, const GSVertexSW& vertex, GSScanlineLocalData& local)
{
	const GSScanlineConstants& g = *local.constants;
	const GSScanlineSelector sel = g.selector;

	const u32 zm = g.depthMask.U32[0];
	if (zm != 0xFFFFFFFFu)
	{
		// Depth is taken as raw integer bits from the fourth texCoord lane, not converted from a
		// float.
		const u32 z = vertex.texCoord.U32[3];
		if (sel.zpsm == 2)
		{
			const u16 m = static_cast<u16>(zm);
			RectFill<u16>{g.localMemory, g.depthLayout, static_cast<u16>(z & ~zm), m, m != 0}.Fill(r);
		}
		else
		{
			RectFill<u32>{g.localMemory, g.depthLayout, z & ~zm, zm, zm != 0}.Fill(r);
		}
	}

	const u32 fm = g.frameMask.U32[0];
	if (fm != 0xFFFFFFFFu)
	{
		// Channels carry seven fraction bits, so 16320 becomes 127. The clamp keeps a channel from
		// spilling into its neighbour when the four are packed.
		const GSVector4i ci = GSVector4i(vertex.colour).sra32<7>().max_i32(GSVector4i::zero()).min_i32(GSVector4i(255));
		u32 c = static_cast<u32>(ci.x) | (static_cast<u32>(ci.y) << 8) | (static_cast<u32>(ci.z) << 16) |
			(static_cast<u32>(ci.w) << 24);
		// Set before the 16-bit packing, so that it reaches bit 15 there as well.
		if (sel.fba)
			c |= 0x80000000u;
		if (sel.fpsm == 2)
		{
			// Keeps the top five bits of three channels and the top bit of the fourth: 0x80FF8040
			// becomes 0xFE08.
			const u32 c16 = ((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10) | ((c >> 16) & 0x8000);
			const u16 m = static_cast<u16>(fm);
			RectFill<u16>{g.localMemory, g.frameLayout, static_cast<u16>(c16 & ~fm), m, m != 0}.Fill(r);
		}
		else
		{
			RectFill<u32>{g.localMemory, g.frameLayout, c & ~fm, fm, fm != 0}.Fill(r);
		}
	}
}
