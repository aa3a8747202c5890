// Addresses, block numbers, pages, overlap and the caches of GS local memory.

#include "wexlo/GS/GSLocalMemory.h"
#include "LocalMemoryOracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

namespace
{

	struct LocalMemoryTest : ::testing::Test
	{
		GSLocalMemory mem;
	};

	TEST_F(LocalMemoryTest, KnownPixelAddresses)
	{
		struct Case
		{
			int psm;
			int x, y;
			std::uint32_t bp, bw;
			std::uint32_t want;
		};
		const Case cases[] = {
			{0x00, 0, 0, 0, 1, 0},
			{0x00, 1, 0, 0, 1, 1},
			{0x00, 2, 0, 0, 1, 4},
			{0x00, 0, 1, 0, 1, 2},
			{0x00, 8, 0, 0, 1, 64},
			{0x00, 0, 8, 0, 1, 128},
			{0x00, 0, 32, 0, 1, 2048},
			{0x00, 64, 0, 0, 2, 2048},
			{0x30, 0, 0, 0, 1, 0x600},
			{0x32, 0, 0, 0, 1, 0xC00},
			{0x02, 1, 0, 0, 1, 2},
			{0x02, 8, 0, 0, 1, 1},
			{0x02, 16, 0, 0, 1, 256},
			{0x02, 0, 8, 0, 1, 128},
			{0x02, 0, 16, 0, 1, 512},
			{0x0A, 0, 16, 0, 1, 1024},
			{0x13, 0, 2, 0, 2, 33},
			{0x13, 4, 4, 0, 2, 64},
			{0x13, 0, 16, 0, 2, 512},
			{0x14, 1, 0, 0, 2, 8},
			{0x14, 0, 2, 0, 2, 65},
			{0x14, 32, 0, 0, 2, 1024},
		};
		for (const Case& c : cases)
			EXPECT_EQ(GSLocalMemory::m_psm[c.psm].swizzle.pa(c.x, c.y, c.bp, c.bw), c.want)
				<< "psm " << c.psm << " (" << c.x << "," << c.y << ")";
	}

	// Block 16384 wraps to block 0 through the store's mirror.
	TEST_F(LocalMemoryTest, LastBlockWrapsToTheStartOfMemory)
	{
		mem.WritePixel32(8, 0, 0xCAFEF00D, 16383, 1);
		EXPECT_EQ(mem.vm32()[0], 0xCAFEF00Du);
		EXPECT_EQ(mem.ReadPixel32(8, 0, 16383, 7), 0xCAFEF00Du);
	}

	// Every table-driven address equals the plain model for all formats, and x + 2048 is x.
	TEST_F(LocalMemoryTest, AddressesMatchTheModel)
	{
		std::mt19937 rng(3);
		for (const int psm : {0x00, 0x02, 0x0A, 0x13, 0x14, 0x30, 0x32, 0x3A})
		{
			const oracle::Format& f = *oracle::findFormat(psm);
			const std::uint32_t unitsInMem = oracle::kMemSize * 8 / f.bpp;
			for (int i = 0; i < 20000; i++)
			{
				const int x = rng() % 2048, y = rng() % 2048;
				const std::uint32_t bp = rng() % 16384, bw = rng() % 64;
				const std::uint32_t got = GSLocalMemory::m_psm[psm].swizzle.pa(x, y, bp, bw);
				const std::uint32_t want = oracle::address(f.layout, f.z, x, y, bp, bw);
				ASSERT_EQ(got % unitsInMem, want) << "psm " << psm << " (" << x << "," << y << ") bp " << bp << " bw " << bw;
				ASSERT_EQ(GSLocalMemory::m_psm[psm].swizzle.pa(x + 2048, y, bp, bw), got);
				// A block is 2048 bits of any format.
				ASSERT_EQ(GSLocalMemory::m_psm[psm].swizzle.bn(x, y, bp, bw), want * f.bpp / 2048)
					<< "psm " << psm << " (" << x << "," << y << ") bp " << bp << " bw " << bw;
			}
		}
	}

	// Through the mirror, by-coordinate accessors reach the same bytes as the model for every format.
	TEST_F(LocalMemoryTest, AccessorsOfEveryFormatStoreWhereTheModelDoes)
	{
		const int formats[] = {0x00, 0x01, 0x02, 0x0A, 0x13, 0x14, 0x1B, 0x24, 0x2C, 0x30, 0x31, 0x32, 0x3A};
		std::mt19937 rng(4);
		oracle::Memory model;
		for (int i = 0; i < 20000; i++)
		{
			const int psm = formats[rng() % 13];
			const oracle::Format& f = *oracle::findFormat(psm);
			const int x = rng() % 2048, y = rng() % 2048;
			const std::uint32_t bp = rng() % 16384, bw = 1 + rng() % 63, v = rng();
			(mem.*GSLocalMemory::m_psm[psm].writePixel)(x, y, v, bp, bw);
			const std::uint32_t kept = (f.bpp == 32) ? (f.mask >> f.shift) : (f.bpp == 16 ? 0xFFFF : f.mask);
			model.store(f, x, y, v & kept, bp, bw);
			ASSERT_EQ((mem.*GSLocalMemory::m_psm[psm].readPixel)(x, y, bp, bw), v & kept) << "psm " << psm;
		}
		EXPECT_EQ(std::memcmp(mem.vm8(), model.bytes.data(), oracle::kMemSize), 0);
	}

	TEST_F(LocalMemoryTest, OddWidthOf8And4BitBuffersCountsWholePagePairs)
	{
		// bw 3 gives one page per row, as bw 2 does.
		for (const int psm : {0x13, 0x14})
		{
			const auto& sw = GSLocalMemory::m_psm[psm].swizzle;
			const int pageH = sw.pageMask.y + 1;
			EXPECT_EQ(sw.pa(0, pageH, 0, 3), sw.pa(0, pageH, 0, 2)) << psm;
			EXPECT_EQ(GSLocalMemory::GetOffset(0, 3, psm).bwPages, 1u) << psm;
		}
	}

	TEST_F(LocalMemoryTest, WriteFrame16PacksTheTopBitsOfEachChannel)
	{
		mem.WriteFrame16(10, 0x80F8F8F8);
		EXPECT_EQ(mem.vm16()[10], 0xFFFF);
		mem.WriteFrame16(10, 0x7F070707);
		EXPECT_EQ(mem.vm16()[10], 0x0000);
		mem.WriteFrame16(10, 0x00000008 | (0x10 << 8) | (0x18 << 16) | 0x80000000u);
		EXPECT_EQ(mem.vm16()[10], 1 | (2 << 5) | (3 << 10) | 0x8000);
	}

	TEST_F(LocalMemoryTest, FormatTableEntries)
	{
		EXPECT_EQ(GSLocalMemory::m_psm[0x14].paletteSize, 16);
		EXPECT_EQ(GSLocalMemory::m_psm[0x13].pageSize, GSVector2i(128, 64));
		EXPECT_EQ(GSLocalMemory::m_psm[0x31].transferBitsPerPixel, 24);
		EXPECT_EQ(GSLocalMemory::m_psm[0x3A].isDepth, 1);
		EXPECT_EQ(GSLocalMemory::m_psm[0x2C].frameMask, 0xF0000000u);
		// PS24: 16-bit layout, 32-bit accessors.
		EXPECT_EQ(GSLocalMemory::m_psm[0x12].swizzle.pageShiftY, 6);
		EXPECT_EQ(GSLocalMemory::m_psm[0x12].readPixel, GSLocalMemory::m_psm[0x00].readPixel);
		// An unknown code takes the 32-bit layout with colour class 3.
		EXPECT_EQ(GSLocalMemory::m_psm[0x07].colorClass, 3);
		EXPECT_EQ(GSLocalMemory::m_psm[0x07].swizzle.pageShiftY, 5);
		EXPECT_EQ(GSLocalMemory::m_readImageX, GSLocalMemory::m_psm[0x07].readImage);
	}

	// ---------------------------------------------------------------------------------------------------
	// Blocks and pages. The format table these read is filled by the first GSLocalMemory of a process.

	using BlockAddresses = LocalMemoryTest;
	using PageLooper = LocalMemoryTest;

	TEST_F(BlockAddresses, StartAndEndOfRectangles)
	{
		// Page-aligned Z_32: the whole page, although the corner pixels sit in blocks 24 and 7.
		EXPECT_EQ(GSLocalMemory::GetStartBlockAddress(64, 1, 0x30, GSVector4i(0, 0, 64, 32)), 64u);
		EXPECT_EQ(GSLocalMemory::GetEndBlockAddress(64, 1, 0x30, GSVector4i(0, 0, 64, 32)), 95u);
		// Not aligned: the blocks of the corner pixels.
		EXPECT_EQ(GSLocalMemory::GetStartBlockAddress(0, 1, 0x00, GSVector4i(8, 0, 16, 8)), 1u);
		EXPECT_EQ(GSLocalMemory::GetEndBlockAddress(0, 1, 0x00, GSVector4i(8, 0, 16, 8)), 1u);
		// A buffer that runs past the last block.
		const GSVector4i twoPages(0, 0, 64, 64);
		EXPECT_EQ(GSLocalMemory::GetEndBlockAddress(16352, 1, 0x00, twoPages), 31u);
		EXPECT_EQ(GSLocalMemory::GetUnwrappedEndBlockAddress(16352, 1, 0x00, twoPages), 16384u + 31u);
	}

	TEST_F(BlockAddresses, PageAlignmentAndPageRectangles)
	{
		EXPECT_TRUE(GSLocalMemory::IsPageAligned(0x00, GSVector4i(64, 32, 128, 64)));
		EXPECT_FALSE(GSLocalMemory::IsPageAligned(0x00, GSVector4i(64, 32, 128, 63)));
		EXPECT_EQ(GSLocalMemory::IsPageAlignedMasked(0x13, GSVector4i(128, 1, 130, 64)), 0xF00F);
		EXPECT_TRUE(GSLocalMemory::GetRectForPageOffset(0, 32 * 7, 3, 0x00).eq(GSVector4i(64, 64, 128, 96)));
		EXPECT_TRUE(GSLocalMemory::GetRectForPageOffset(0, 32 * 2, 0, 0x14).eq(GSVector4i(0, 256, 128, 384)));
		// A page below the base counts on the unsigned difference: with one page per row it is the row
		// above, whatever the page height.
		EXPECT_TRUE(GSLocalMemory::GetRectForPageOffset(32 * 3, 32 * 2, 1, 0x00).eq(GSVector4i(0, -32, 64, 0)));
		EXPECT_TRUE(GSLocalMemory::GetRectForPageOffset(32, 0, 1, 0x14).eq(GSVector4i(0, -128, 128, 0)));
	}

	TEST_F(BlockAddresses, Overlap)
	{
		const GSVector4i page(0, 0, 64, 32), twoPages(0, 0, 128, 32);
		// A destination that starts in page 511 and wraps into page 0.
		EXPECT_TRUE(GSLocalMemory::HasOverlap(0, 1, 0x00, page, 511 * 32, 2, 0x00, twoPages));
		EXPECT_TRUE(GSLocalMemory::HasOverlap(511 * 32, 2, 0x00, twoPages, 0, 1, 0x00, page));
		EXPECT_FALSE(GSLocalMemory::HasOverlap(64, 1, 0x00, page, 511 * 32, 2, 0x00, twoPages));
		EXPECT_FALSE(GSLocalMemory::HasOverlap(0, 1, 0x00, page, 32, 1, 0x00, page));
		EXPECT_TRUE(GSLocalMemory::HasOverlap(0, 1, 0x00, page, 16, 1, 0x02, GSVector4i(0, 0, 16, 8)));
	}

	struct Looper
	{
		std::pair<int, int> first, middle, last;
		int firstPage, stride, rowCount;
		bool largeSpan;
	};

	Looper looper(std::uint32_t bp, std::uint32_t bw, int psm, GSVector4i r)
	{
		const auto l = GSLocalMemory::GetOffset(bp, bw, psm).pageLooperForRect(r);
		return {{l.firstRange.start, l.firstRange.end}, {l.middleRange.start, l.middleRange.end},
			{l.lastRange.start, l.lastRange.end}, l.firstPage, l.stride, l.rowCount, l.largeSpan};
	}

	TEST_F(PageLooper, RangesOfRectangles)
	{
		auto l = looper(0, 10, 0x00, GSVector4i(0, 0, 640, 448));
		EXPECT_EQ(l.first, std::make_pair(0, 10));
		EXPECT_EQ(l.middle, std::make_pair(0, 10));
		EXPECT_EQ(l.last, std::make_pair(0, 10));
		EXPECT_EQ(l.firstPage, 0);
		EXPECT_EQ(l.stride, 10);
		EXPECT_EQ(l.rowCount, 14);
		EXPECT_FALSE(l.largeSpan);

		l = looper(5, 10, 0x00, GSVector4i(0, 0, 640, 448));
		EXPECT_EQ(l.first, std::make_pair(0, 11));
		EXPECT_EQ(l.middle, std::make_pair(0, 11));
		EXPECT_EQ(l.last, std::make_pair(0, 11));

		// 20 page rows of 30 pages exceed the 512 pages of memory.
		EXPECT_TRUE(looper(0, 30, 0x00, GSVector4i(0, 0, 1920, 640)).largeSpan);

		l = looper(5, 10, 0x00, GSVector4i(8, 8, 16, 16));
		EXPECT_EQ(l.rowCount, 1);
		EXPECT_EQ(l.first, std::make_pair(0, 1));
		EXPECT_EQ(l.middle, std::make_pair(0, 2));
		EXPECT_EQ(l.last, std::make_pair(0, 2));
	}

	// The pages a walk visits are exactly the pages of the rectangle's blocks, each once.
	TEST_F(PageLooper, WalkVisitsEveryTouchedPageOnce)
	{
		std::mt19937 rng(8);
		for (int i = 0; i < 300; i++)
		{
			const int psm = (int[]){0x00, 0x02, 0x13, 0x14, 0x30}[rng() % 5];
			const std::uint32_t bp = rng() % 16384, bw = 1 + rng() % 63; // wide buffers span all 512 pages
			const int l = rng() % 600, t = rng() % 600;
			const GSVector4i r(l, t, l + 1 + rng() % 700, t + 1 + rng() % 700);
			const GSOffset off = GSLocalMemory::GetOffset(bp, bw, psm);
			const oracle::Format& f = *oracle::findFormat(psm);
			const oracle::Geometry g = oracle::geometry(f.layout);

			// A page is 65536 bits of any format.
			std::set<std::uint32_t> want;
			for (int y = r.y & ~(g.blockH - 1); y < r.w; y += g.blockH)
				for (int x = r.x & ~(g.blockW - 1); x < r.z; x += g.blockW)
					want.insert(oracle::address(f.layout, f.z, x, y, bp, bw) * f.bpp / 65536);

			std::multiset<std::uint32_t> got;
			off.pageLooperForRect(r).loopPages([&](std::uint32_t p) { got.insert(p); });
			const std::set<std::uint32_t> unique(got.begin(), got.end());
			ASSERT_EQ(unique.size(), got.size()) << "a page visited twice, psm " << psm << " bp " << bp;
			ASSERT_EQ(unique, want) << "psm " << psm << " bp " << bp << " bw " << bw << " rect " << r.x << "," << r.y << ","
									<< r.z << "," << r.w;
		}
	}

	TEST_F(LocalMemoryTest, PageToTileMap)
	{
		GIFRegTEX0 TEX0 = {};
		TEX0.TBP0 = 32;
		TEX0.TBW = 1;
		TEX0.PSM = 0x00;
		TEX0.TW = 0;
		TEX0.TH = 0;
		const auto* map = mem.GetPage2TileMap(TEX0);
		EXPECT_EQ(mem.GetPage2TileMap(TEX0), map);
		// A 1x1 texture still covers its whole first block: tile 0 in page 1.
		ASSERT_EQ(map[1].size(), 1u);
		EXPECT_EQ(map[1][0], GSVector2i(0, ~1));
		for (int p = 0; p < 512; p++)
			if (p != 1)
			{
				EXPECT_TRUE(map[p].empty()) << p;
			}

		// 128 x 64 at bp 0, bw 2: a 16 x 8 grid of blocks over four pages, grouped per word.
		TEX0.TBP0 = 0;
		TEX0.TBW = 2;
		TEX0.TW = 7;
		TEX0.TH = 6;
		map = mem.GetPage2TileMap(TEX0);
		std::uint32_t bitmap[512] = {};
		for (int i = 0; i < 8; i++)
			for (int j = 0; j < 16; j++)
			{
				const int t = i * 128 + j;
				bitmap[t / 32] |= 1u << (t % 32);
			}
		int pagesWithTiles = 0;
		for (int p = 0; p < 512; p++)
		{
			if (map[p].empty())
				continue;
			pagesWithTiles++;
			for (std::size_t k = 1; k < map[p].size(); k++)
				EXPECT_LT(map[p][k - 1].x, map[p][k].x);
			for (const GSVector2i& e : map[p])
				bitmap[e.x] &= static_cast<std::uint32_t>(e.y);
		}
		EXPECT_EQ(pagesWithTiles, 4);
		for (std::uint32_t w : bitmap)
			EXPECT_EQ(w, 0u);
	}

	TEST_F(LocalMemoryTest, PixelOffsetRecordsAreCachedAndMatchAddresses)
	{
		GIFRegFRAME FRAME = {};
		FRAME.FBP = 3;
		FRAME.FBW = 5;
		FRAME.PSM = 0x02;
		GIFRegZBUF ZBUF = {};
		ZBUF.ZBP = 40;
		ZBUF.PSM = 0x30;
		GSPixelOffset4* o = mem.GetPixelOffset4(FRAME, ZBUF);
		EXPECT_EQ(mem.GetPixelOffset4(FRAME, ZBUF), o);
		EXPECT_EQ(o->frameBase, 96u);
		EXPECT_EQ(o->depthBase, 1280u);
		for (const int y : {0, 1, 33, 500, 2047})
			for (const int k : {0, 1, 17, 300})
			{
				const int x = k * 4;
				// Frame: 16-bit halfwords; depth: word addresses doubled.
				EXPECT_EQ(o->rowAddress[y].x + o->columnOffset[k].x, static_cast<int>(GSLocalMemory::swizzle16.pa(x, y, 96, 5)));
				EXPECT_EQ(
					o->rowAddress[y].y + o->columnOffset[k].y, static_cast<int>(GSLocalMemory::swizzle32Z.pa(x, y, 1280, 5) * 2));
			}
		FRAME.PSM = 0x0A;
		EXPECT_NE(mem.GetPixelOffset4(FRAME, ZBUF), o);
	}

	// The cache key packs both formats into four bits each, and the eight formats a frame or depth
	// buffer can have all get records of their own.
	TEST_F(LocalMemoryTest, PixelOffsetKeyTellsAllBufferFormatsApart)
	{
		struct Code
		{
			int psm;
			std::uint32_t h;
		};
		const Code codes[] = {{0x00, 0}, {0x01, 1}, {0x02, 2}, {0x0A, 10}, {0x30, 12}, {0x31, 13}, {0x32, 14}, {0x3A, 6}};
		GIFRegFRAME FRAME = {};
		FRAME.FBP = 7;
		FRAME.FBW = 9;
		GIFRegZBUF ZBUF = {};
		ZBUF.ZBP = 300;
		std::set<GSPixelOffset4*> records;
		for (const Code& fc : codes)
			for (const Code& zc : codes)
			{
				FRAME.PSM = static_cast<std::uint32_t>(fc.psm);
				ZBUF.PSM = static_cast<std::uint32_t>(zc.psm);
				GSPixelOffset4* o = mem.GetPixelOffset4(FRAME, ZBUF);
				EXPECT_EQ(o->key, 7u | 300u << 9 | 9u << 18 | fc.h << 24 | zc.h << 28) << fc.psm << " " << zc.psm;
				EXPECT_EQ(o->depthPsm, static_cast<std::uint32_t>(zc.psm));
				records.insert(o);
			}
		EXPECT_EQ(records.size(), 64u);
	}

	// Textures of more than 4 Mi texels are mapped as 2048 x 2048. Tile numbers are row x 128 + column
	// in blocks, so the highest tile word shows the size used.
	TEST_F(LocalMemoryTest, PageToTileMapOfHugeTexturesUses2048Square)
	{
		struct Case
		{
			int tw, th;
			int w, h; // size mapped
		};
		const Case cases[] = {
			{12, 10, 4096, 1024}, // exactly 4 Mi texels: kept
			{12, 11, 2048, 2048},
			{10, 13, 2048, 2048},
		};
		for (const Case& c : cases)
		{
			GIFRegTEX0 TEX0 = {};
			TEX0.TBW = 8;
			TEX0.PSM = 0x00;
			TEX0.TW = static_cast<std::uint32_t>(c.tw);
			TEX0.TH = static_cast<std::uint32_t>(c.th);
			const auto* map = mem.GetPage2TileMap(TEX0);
			int top = -1;
			for (int p = 0; p < 512; p++)
				for (const GSVector2i& e : map[p])
					top = std::max(top, e.x);
			EXPECT_EQ(top, ((c.h / 8 - 1) * 128 + c.w / 8 - 1) / 32) << c.tw << "x" << c.th;
		}
	}

} // namespace
