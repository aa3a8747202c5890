/*
 * Checks which register fields tell cached textures apart, how wide their rows are, which blocks
 * get converted, and which are dropped when memory pages are written. Each fixture test starts
 * from local memory filled with the same random words. A texture comes from Lookup or is built
 * directly, Update converts the blocks under a rectangle, and the texels are then compared with a
 * direct read of local memory. A write to memory has to be followed by InvalidatePages before the
 * next Update can bring in the new texels. The list tests cover slot reuse and the growth limit.
 */
#include "wexlo/GS/Renderers/SW/GSTextureCacheSW.h"

#include "wexlo/GS/GSPerfMon.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <random>
#include <vector>

namespace
{
	GIFRegTEX0 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th)
	{
		// Fields not passed in, such as TCC, TFX and CBP, stay zero. TW and TH are base-2
		// logarithms: 6 means 64 texels.
		GIFRegTEX0 t = {};
		t.TBP0 = tbp;
		t.TBW = tbw;
		t.PSM = psm;
		t.TW = tw;
		t.TH = th;
		return t;
	}

	class TextureCacheTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// The fixed seed gives each test the same memory contents, so a failure can be
			// repeated.
			std::mt19937 rng(99);
			for (u32 i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
				mem.vm32()[i] = rng();
		}
		GSLocalMemory mem;
		GIFRegTEXA texa = {};
	};
} // namespace

TEST_F(TextureCacheTest, KeysAndRowWidths)
{
	GSTextureCacheSW cache(mem);
	GIFRegTEX0 a = Tex0(0x100, 2, 0x00, 6, 6);
	GSTextureCacheSW::Texture* t = cache.Lookup(a, texa);
	GIFRegTEX0 b = a;
	// TFX and CBP change how texels are used, not the texels themselves, so the same record must
	// come back.
	b.TFX = 2;
	b.CBP = 0x3000;
	EXPECT_EQ(t, cache.Lookup(b, texa));

	GIFRegTEXA other = {};
	other.TA0 = 0x80;
	b.TCC = 1;
	EXPECT_EQ(t, cache.Lookup(b, other)); // 32-bit: TEXA is not part of the key
	GIFRegTEX0 c16 = Tex0(0x200, 2, 0x02, 6, 6);
	GSTextureCacheSW::Texture* t16 = cache.Lookup(c16, texa);
	EXPECT_EQ(t16, cache.Lookup(c16, other)); // no TCC: same record
	c16.TCC = 1;
	EXPECT_NE(t16, cache.Lookup(c16, other)); // TCC on a 16-bit format: TEXA counts
	// 24-bit texels have no alpha of their own; with TCC set it comes from TEXA, so two TEXA
	// values need two records.
	GIFRegTEX0 c24 = Tex0(0x300, 2, 0x01, 6, 6);
	c24.TCC = 1;
	EXPECT_NE(cache.Lookup(c24, texa), cache.Lookup(c24, other));

	// Row widths: 6 computed for TW 6; a request for 5 does not find it, one for 6 does.
	EXPECT_EQ(6u, t->rowWidthLog);
	EXPECT_NE(t, cache.Lookup(a, texa, 5));
	EXPECT_EQ(t, cache.Lookup(a, texa, 6));
	GIFRegTEX0 small8 = Tex0(0x400, 1, 0x13, 2, 2);
	EXPECT_EQ(5u, cache.Lookup(small8, texa)->rowWidthLog); // indexed: at least 32 one-byte texels
	EXPECT_EQ(cache.Lookup(small8, texa), cache.Lookup(small8, texa, 5));

	// A 4 x 4 32-bit texture: rows of 8 texels (32 bytes), one 8 x 8 block loaded in full.
	GSTextureCacheSW::Texture* tiny = cache.Lookup(Tex0(0x500, 1, 0x00, 2, 2), texa);
	EXPECT_EQ(3u, tiny->rowWidthLog);
	ASSERT_TRUE(tiny->Update(GSVector4i(0, 0, 4, 4)));
	EXPECT_TRUE(tiny->fullyLoaded);
	// 8 rows of 32 bytes: the 4 x 4 request converts the whole block, and the texels outside the
	// texture are compared too.
	std::vector<u8> expect(8 * 32);
	mem.ReadTexture(tiny->layout, GSVector4i(0, 0, 8, 8), expect.data(), 32, texa);
	EXPECT_EQ(0, std::memcmp(expect.data(), tiny->texels, expect.size()));
}

TEST_F(TextureCacheTest, LoadedTexelsAreTheLocalMemoryReadOut)
{
	const u32 formats[] = {0x00, 0x01, 0x02, 0x0A, 0x13, 0x14, 0x1B, 0x24, 0x2C, 0x30, 0x31, 0x32, 0x3A};
	// Two different values, so using the wrong one for a texel's alpha changes the result.
	texa.TA0 = 0x11;
	texa.TA1 = 0xEE;
	for (u32 psm : formats)
	{
		const GSLocalMemory::GSPsmEntry& e = GSLocalMemory::m_psm[psm];
		// The 0 asks for no particular row width; the texture picks its own and reports it in
		// rowWidthLog.
		GSTextureCacheSW::Texture t(0, Tex0(0x800, 4, psm, 7, 6), texa, mem);
		EXPECT_FALSE(t.wrapsInMemory);
		ASSERT_TRUE(t.Update(GSVector4i(0, 0, 128, 64)));
		EXPECT_TRUE(t.fullyLoaded);
		// Indexed formats keep one byte per texel, the others four. For 128 texels a row the pitch
		// is 128 or 512 bytes.
		const int shift = e.paletteSize ? 0 : 2;
		const int pitch = (1 << t.rowWidthLog) << shift;
		std::vector<u8> expect(static_cast<size_t>(pitch) * 64);
		if (e.paletteSize)
			e.readTextureP(mem, t.layout, GSVector4i(0, 0, 128, 64), expect.data(), pitch, texa);
		else
			mem.ReadTexture(t.layout, GSVector4i(0, 0, 128, 64), expect.data(), pitch, texa);
		// Compares the 128 texels of each row by themselves, so padding in a wider row would not
		// matter.
		for (int y = 0; y < 64; y++)
			ASSERT_EQ(0, std::memcmp(expect.data() + y * pitch, t.texels + y * pitch, static_cast<size_t>(128) << shift))
				<< "format 0x" << std::hex << psm << std::dec << " row " << y;
	}
}

TEST_F(TextureCacheTest, OnlySampledBlocksAreConverted)
{
	GSTextureCacheSW::Texture t(0, Tex0(0x800, 4, 0x00, 7, 6), texa, mem);
	// The counter is global and other tests add to it, so only differences from this value mean
	// anything.
	const double before = g_perfmon.GetCounter(GSPerfMon::Unswizzle);
	ASSERT_TRUE(t.Update(GSVector4i(9, 3, 12, 5))); // inside block (8..16, 0..8)
	EXPECT_FALSE(t.fullyLoaded);
	EXPECT_GT(g_perfmon.GetCounter(GSPerfMon::Unswizzle), before);
	const int pitch = 128 * 4;
	int bits = 0;
	// Each loaded block has one bit, and the small rectangle touches a single block.
	for (u32 w : t.loadedBlocks)
		bits += __builtin_popcount(w);
	EXPECT_EQ(1, bits);
	for (int y = 0; y < 64; y++)
		for (int x = 0; x < 128; x++)
		{
			u32 v;
			std::memcpy(&v, t.texels + y * pitch + x * 4, 4);
			const bool in = x >= 8 && x < 16 && y < 8;
			// Blocks not yet loaded must still be zero. Local memory holds random words, so a
			// stray conversion would show.
			if (!in)
			{
				ASSERT_EQ(0u, v) << x << "," << y;
			}
		}
	// A second update of the same block converts nothing.
	const double after = g_perfmon.GetCounter(GSPerfMon::Unswizzle);
	ASSERT_TRUE(t.Update(GSVector4i(8, 0, 16, 8)));
	EXPECT_EQ(after, g_perfmon.GetCounter(GSPerfMon::Unswizzle));
}

TEST_F(TextureCacheTest, WrappingAndInvalidation)
{
	// An 8-bit page is 64 rows high. With a buffer width of 1 the second 64 rows fall on the same
	// page again, while a height of 64 fits.
	EXPECT_TRUE(GSTextureCacheSW::Texture(0, Tex0(0, 1, 0x13, 6, 7), texa, mem).wrapsInMemory);
	EXPECT_FALSE(GSTextureCacheSW::Texture(0, Tex0(0, 1, 0x13, 6, 6), texa, mem).wrapsInMemory);
	// Width alone is enough: 256 texels exceed the 128-texel buffer, although the 16 rows stay
	// within one page row.
	EXPECT_TRUE(GSTextureCacheSW::Texture(0, Tex0(0, 2, 0x00, 8, 4), texa, mem).wrapsInMemory);

	GSTextureCacheSW cache(mem);
	GSTextureCacheSW::Texture* t = cache.Lookup(Tex0(0x40, 2, 0x01, 6, 5), texa); // PSMCT24, page 2
	ASSERT_TRUE(t->Update(GSVector4i(0, 0, 64, 32)));
	ASSERT_TRUE(t->fullyLoaded);
	const GSOffset::PageLooper pages = GSLocalMemory::GetOffset(0x40, 1, 0x1B).pageLooperForRect(GSVector4i(0, 0, 64, 32));
	cache.InvalidatePages(pages, 0x1B); // PSMT8H writes only the byte a 24-bit texture leaves alone
	EXPECT_TRUE(t->fullyLoaded);
	// A 32-bit write changes the three colour bytes as well, so the same page now has to be
	// dropped.
	cache.InvalidatePages(pages, 0x00);
	EXPECT_FALSE(t->fullyLoaded);
	// Block 0x40 is page 2 at 32 blocks a page, and the word with that index held the texture's
	// block bits.
	EXPECT_EQ(0u, t->loadedBlocks[2]);

	// A wrapping texture (its rows repeat inside page 0) is unloaded through its page tile map; a write
	// to another page leaves it alone.
	GSTextureCacheSW::Texture* w = cache.Lookup(Tex0(0, 1, 0x13, 6, 7), texa);
	ASSERT_TRUE(w->Update(GSVector4i(0, 0, 64, 128)));
	ASSERT_TRUE(w->fullyLoaded);
	// Counts afresh at each call, because the block words change between the checks below.
	const auto count = [&]
	{
		int n = 0;
		for (u32 word : w->loadedBlocks)
			n += __builtin_popcount(word);
		return n;
	};
	EXPECT_EQ(4 * 8, count()); // 4 x 8 blocks of 16 x 16
	// Block 5 * 32 is the start of page 5, which the texture does not touch.
	cache.InvalidatePages(GSLocalMemory::GetOffset(5 * 32, 1, 0x00).pageLooperForRect(GSVector4i(0, 0, 64, 32)), 0x00);
	EXPECT_TRUE(w->fullyLoaded);
	cache.InvalidatePages(GSLocalMemory::GetOffset(0, 1, 0x00).pageLooperForRect(GSVector4i(0, 0, 64, 32)), 0x00);
	EXPECT_FALSE(w->fullyLoaded);
	EXPECT_EQ(0, count());
	// An unloaded texture stays usable: the next update loads just the block it needs.
	ASSERT_TRUE(w->Update(GSVector4i(0, 0, 16, 16)));
	EXPECT_EQ(1, count());
}

TEST_F(TextureCacheTest, IdleTexturesGoAtTheEleventhFieldEnd)
{
	GSTextureCacheSW cache(mem);
	const GIFRegTEX0 a = Tex0(0x100, 2, 0x00, 6, 6);
	GSTextureCacheSW::Texture* t = cache.Lookup(a, texa);
	for (int i = 0; i < 10; i++)
		cache.IncAge();
	// Without this reset the ten steps below would make twenty in a row and the texture would be
	// gone.
	EXPECT_EQ(t, cache.Lookup(a, texa)); // found again: idle count back to 0
	for (int i = 0; i < 10; i++)
		cache.IncAge();
	EXPECT_EQ(1u, cache.textureSet.size());
	// The eleventh step without a lookup removes the texture; t must not be used from here on.
	cache.IncAge();
	EXPECT_TRUE(cache.textureSet.empty());
	// 0x100 >> 5 is page 8. The removal must also take the texture off its page list, or a later
	// write to that page would meet a stale entry.
	EXPECT_EQ(0u, cache.pageLists[(0x100 >> 5) & 511].Size());
	cache.Lookup(a, texa);
	cache.RemoveAll();
	EXPECT_TRUE(cache.textureSet.empty());
	EXPECT_EQ(4, cache.pageLists[8].Capacity());
}

TEST(FastListTest, SlotsGrowAndReuse)
{
	FastList<void*> l;
	std::vector<u16> slots;
	// Stores 1 to 100 as pointer values, so the value at position i is i + 1 and can be told from
	// null.
	for (int i = 0; i < 100; i++)
		slots.push_back(l.InsertFront(reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1))));
	EXPECT_EQ(128, l.Capacity());
	l.Erase(slots[50]);
	l.MoveFront(slots[10]);
	std::vector<uintptr_t> order;
	l.ForEach([&](void* v, u16) { order.push_back(reinterpret_cast<uintptr_t>(v)); });
	ASSERT_EQ(99u, order.size());
	// slots[10] holds 11 and was moved to the front; 100, the last value inserted, comes next.
	EXPECT_EQ(11u, order[0]);
	EXPECT_EQ(100u, order[1]);
	EXPECT_EQ(slots[50], l.InsertFront(nullptr)); // the freed slot comes back first
}

TEST(FastListDeathTest, The65535thValueIsFatal)
{
	// In this style the death test runs in a freshly started process, which repeats the insertions
	// below before reaching the fatal one.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	FastList<void*> l;
	// 65534 values already need a capacity of 65535, so one slot is not available to values. One
	// more insertion would have to grow past what a u16 index can hold.
	for (int i = 0; i < 65534; i++)
		l.InsertFront(nullptr);
	EXPECT_EQ(65535, l.Capacity());
	// The text is a regular expression matched against the error output, so its spelling and
	// escaped brackets must stay in step with the message.
	EXPECT_DEATH(l.InsertFront(nullptr), "FastList size maxed out at USHRT_MAX \\(65535\\) elements, cannot grow futhermore\\.");
}

TEST_F(TextureCacheTest, ResetKeepsABufferOfTheSameSizeAndSaveWritesAPng)
{
	GSTextureCacheSW::Texture t(0, Tex0(0x800, 2, 0x00, 6, 5), texa, mem);
	ASSERT_TRUE(t.Update(GSVector4i(0, 0, 64, 32)));
	u8* kept = t.texels;
	t.Reset(0, Tex0(0x900, 2, 0x00, 6, 5), texa); // same size: the buffer stays, the blocks are gone
	EXPECT_EQ(kept, t.texels);
	EXPECT_FALSE(t.fullyLoaded);
	EXPECT_EQ(0x900u, static_cast<u32>(t.keyTEX0.TBP0));
	// Half the width needs another buffer size, so the old buffer is released and there is none
	// until the next Update.
	t.Reset(0, Tex0(0x900, 2, 0x00, 5, 5), texa);
	EXPECT_EQ(nullptr, t.texels);

	// Re-aimed at a wider row, the same size loads the texels the local memory holds.
	GSTextureCacheSW::Texture n(0, Tex0(0x800, 1, 0x00, 0, 0), texa, mem);
	ASSERT_TRUE(n.Update(GSVector4i(0, 0, 1, 1)));
	// Rows become 2^10 texels, or 4096 bytes. Even a 1 x 1 texture loads an 8 x 8 block, so the
	// buffer must now hold 8 such rows; the one kept from narrower rows would be too short.
	n.Reset(10, Tex0(0x800, 1, 0x00, 0, 0), texa);
	ASSERT_TRUE(n.Update(GSVector4i(0, 0, 1, 1)));
	std::vector<u8> block(static_cast<size_t>(8) << 12);
	mem.ReadTexture(n.layout, GSVector4i(0, 0, 8, 8), block.data(), 1 << 12, texa);
	for (int y = 0; y < 8; y++)
		ASSERT_EQ(0, std::memcmp(block.data() + y * (1 << 12), n.texels + y * (1 << 12), 8 * 4)) << "row " << y;

	// An unset or empty TMPDIR falls back to /tmp, and the process id keeps runs at the same time
	// from sharing file names.
	const char* tmp = std::getenv("TMPDIR");
	const std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/sw-tex-" + std::to_string(getpid());
	// One format with four-byte texels and one with palette indices.
	for (u32 psm : {0x00u, 0x13u})
	{
		GSTextureCacheSW::Texture s(0, Tex0(0x800, 2, psm, 4, 4), texa, mem);
		ASSERT_TRUE(s.Update(GSVector4i(0, 0, 16, 16)));
		const std::string path = base + "-" + std::to_string(psm) + ".bmp";
		EXPECT_TRUE(s.Save(path));
		// Save swaps the extension for .png, so the test looks for that name and not for the one
		// it passed.
		const std::string png = path.substr(0, path.size() - 4) + ".png";
		EXPECT_EQ(0, access(png.c_str(), F_OK)) << png;
		std::remove(png.c_str());
	}
}

TEST_F(TextureCacheTest, NarrowSixteenBitTexturesLoadBlockRowsInAnyOrder)
{
	// A 16-bit block is 16 texels wide: loading block row 0 after block row 1 must leave row 8 intact.
	for (u32 psm : {0x02u, 0x0Au, 0x32u, 0x3Au})
		for (u32 tw : {0u, 3u})
		{
			const GSLocalMemory::GSPsmEntry& e = GSLocalMemory::m_psm[psm];
			GSTextureCacheSW::Texture t(0, Tex0(0x400, 1, psm, tw, 4), texa, mem);
			// 1 or 8 texels, so the texture covers at most half of a 16-texel block.
			const int w = 1 << tw;
			ASSERT_TRUE(t.Update(GSVector4i(0, 8, w, 16)));
			ASSERT_TRUE(t.Update(GSVector4i(0, 0, w, 8)));
			const size_t pitch = static_cast<size_t>(4) << t.rowWidthLog;
			std::vector<u8> expect(pitch * 16 * 4);
			// Reads both block rows at once, as a result that does not depend on loading order.
			e.readTexture(mem, t.layout, GSVector4i(0, 0, 16, 16), expect.data(), static_cast<int>(pitch), texa);
			for (int y = 0; y < 16; y++)
				ASSERT_EQ(0, std::memcmp(expect.data() + y * pitch, t.texels + y * pitch, static_cast<size_t>(w) * 4))
					<< "format 0x" << std::hex << psm << std::dec << " TW " << tw << " row " << y;
		}
}

TEST_F(TextureCacheTest, TexturesLongerThanLocalMemoryLoadTheRowsThatRepeat)
{
	// 32 pages a row, 32 page rows: rows 512 and on lie on the pages of rows 0 to 511.
	GSTextureCacheSW cache(mem);
	GSTextureCacheSW::Texture* t = cache.Lookup(Tex0(0x40, 32, 0x00, 4, 10), texa);
	const GSVector4i all(0, 0, 16, 1024);
	const size_t pitch = static_cast<size_t>(4) << t->rowWidthLog;
	std::vector<u8> expect(pitch * 1024);
	// A failed ASSERT leaves only this lambda, so the second check still runs; the label tells the
	// two apart in the output.
	const auto check = [&](const char* when)
	{
		ASSERT_TRUE(t->Update(all));
		mem.ReadTexture(t->layout, all, expect.data(), static_cast<int>(pitch), texa);
		for (int y = 0; y < 1024; y++)
			ASSERT_EQ(0, std::memcmp(expect.data() + y * pitch, t->texels + y * pitch, 16 * 4)) << when << ": row " << y;
	};
	check("first load");
	const GSOffset::PageLooper pages = GSLocalMemory::GetOffset(0x40, 1, 0x00).pageLooperForRect(GSVector4i(0, 0, 64, 32));
	pages.loopPages(
		[&](u32 p)
		{
			// A page is 2048 words of 4 bytes. The exclusive or changes each word, so any texel
			// left over from the first load is sure to differ.
			for (int i = 0; i < 2048; i++)
				mem.vm32()[p * 2048 + i] ^= 0x5A5A5A5Au;
		});
	// The words were changed behind the cache's back, so it has to be told. The page holds rows 0
	// to 31 and again rows 512 to 543, and both ranges must be reloaded.
	cache.InvalidatePages(pages, 0x00);
	check("after a write to the first page");
}
