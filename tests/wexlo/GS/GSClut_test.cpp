// The CLUT cache: palettes loaded from local memory for every arrangement, colour format and index
// size against a reference that reads the palette as the texture it is, the load conditions of
// CLD, the invalidation of the next palette's blocks, the alpha range, and the GPU palette step.
#include "GSCoreState.h"

#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSRenderer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
	GIFRegTEX0 Tex0(u32 psm, u32 cbp, u32 cpsm, u32 csm, u32 csa, u32 cld)
	{
		GIFRegTEX0 t = {};
		t.PSM = psm;
		t.CBP = cbp;
		t.CPSM = cpsm;
		t.CSM = csm;
		t.CSA = csa;
		t.CLD = cld;
		return t;
	}

	GIFRegTEXCLUT Texclut(u32 cbw, u32 cou, u32 cov)
	{
		GIFRegTEXCLUT t = {};
		t.CBW = cbw;
		t.COU = cou;
		t.COV = cov;
		return t;
	}

	u32 Expand16(u32 h, const GIFRegTEXA& texa)
	{
		const u32 r = (h & 31) << 3, g = ((h >> 5) & 31) << 3, b = ((h >> 10) & 31) << 3;
		u32 a = (h & 0x8000) ? static_cast<u32>(texa.TA1) : static_cast<u32>(texa.TA0);
		if (texa.AEM && h == 0)
			a = 0;
		return r | (g << 8) | (b << 16) | (a << 24);
	}

	// The CLUT buffer as the reference keeps it: 16-bit halves, a 32-bit entry e split over e and 256 + e.
	struct RefClut
	{
		u16 raw[1024] = {};

		void Put32(u32 e, u32 c)
		{
			raw[e] = static_cast<u16>(c);
			raw[256 + e] = static_cast<u16>(c >> 16);
		}
		u32 Get32(u32 e) const { return raw[e] | (static_cast<u32>(raw[256 + e]) << 16); }

		// A CSM1 palette is a small texture at CBP (16 x 16 for 8-bit indices, 8 x 2 for 4-bit) read
		// through the format's swizzle, entry e sitting at the texel whose index has bits 3 and 4 swapped.
		void Load(const GSLocalMemory& mem, const GIFRegTEX0& tex0, const GIFRegTEXCLUT& texclut)
		{
			const u32 psm = static_cast<u32>(tex0.PSM);
			const bool eight = psm == 0x13 || psm == 0x1B;
			const bool four = psm == 0x14 || psm == 0x24 || psm == 0x2C;
			const u32 cpsm = static_cast<u32>(tex0.CPSM);
			const bool c32 = cpsm == 0 || cpsm == 1;
			const bool c16 = cpsm == 2 || cpsm == 10;
			const u32 cbp = static_cast<u32>(tex0.CBP);
			if (tex0.CSM == 0)
			{
				if (!((psm & 7) == 3 || (psm & 7) == 4) || !(c32 || c16))
					return;
				const bool big = (psm & 7) == 3;
				const u32 n = big ? 256 : 16;
				for (u32 e = 0; e < n; e++)
				{
					const u32 s = (e & ~0x18u) | ((e & 8) << 1) | ((e & 16) >> 1);
					const int x = big ? static_cast<int>(s & 15) : static_cast<int>(e & 7);
					const int y = big ? static_cast<int>(s >> 4) : static_cast<int>(e >> 3);
					if (c32)
					{
						const u32 start = 16 * (tex0.CSA & 15);
						if (big && e < start)
							continue;
						Put32(big ? e : start + e, mem.ReadPixel32(x, y, cbp, 1));
					}
					else
					{
						raw[16 * tex0.CSA + e] = static_cast<u16>(mem.ReadPixel16(x, y, cbp, 1));
					}
				}
				return;
			}
			if (!(eight || four) || !(c32 || c16))
				return;
			const u32 n = eight ? 256 : 16;
			const int x0 = static_cast<int>(texclut.COU) * 16;
			const int y = static_cast<int>(texclut.COV);
			const u32 bw = static_cast<u32>(texclut.CBW);
			for (u32 i = 0; i < n; i++)
			{
				const int x = x0 + static_cast<int>(i);
				if (cpsm == 0 || cpsm == 1)
					Put32(16 * (tex0.CSA & 15) + i, mem.ReadPixel32(x, y, cbp, bw));
				else if (cpsm == 2)
					raw[16 * tex0.CSA + i] = static_cast<u16>(mem.ReadPixel16(x, y, cbp, bw));
				else
					raw[16 * tex0.CSA + i] = static_cast<u16>(mem.ReadPixel16S(x, y, cbp, bw));
			}
		}

		// The 32-bit palette a texture of this TEX0 reads; n entries are meaningful.
		std::vector<u32> Expand(const GIFRegTEX0& tex0, const GIFRegTEXA& texa, u32 lastLoadCsm) const
		{
			const u32 psm = static_cast<u32>(tex0.PSM);
			const bool eight = psm == 0x13 || psm == 0x1B;
			const u32 n = eight ? 256 : 16;
			std::vector<u32> pal(n);
			if (tex0.CPSM == 0 || tex0.CPSM == 1)
			{
				const u32 c = 16 * (tex0.CSA & 15);
				for (u32 i = 0; i < n; i++)
				{
					u32 e;
					if (eight)
						e = std::min(c + 16 * (i / 16), 240u) + i % 16;
					else
						e = (i < 8 || !(tex0.CSM == 1 && lastLoadCsm == 0)) ? c + i : c + i + 8;
					pal[i] = Get32(e);
				}
			}
			else
			{
				for (u32 i = 0; i < n; i++)
					pal[i] = Expand16(raw[16 * tex0.CSA + i], texa);
			}
			return pal;
		}
	};

	class ClutTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_mem = std::make_unique<GSLocalMemory>();
			Clut().Reset();
			m_savedConfig = GSConfig;
		}
		void TearDown() override { GSConfig = m_savedConfig; }

		GSClut& Clut() { return m_mem->m_clutCache; }

		void FillMemory(u32 seed)
		{
			std::mt19937 rng(seed);
			u32* p = m_mem->vm32();
			for (u32 i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
				p[i] = rng();
		}

		std::unique_ptr<GSLocalMemory> m_mem;
		WexloConfig::GSOptions m_savedConfig;
	};
} // namespace

TEST_F(ClutTest, EveryArrangementFormatAndIndexSizeMatchesTheReference)
{
	FillMemory(7);
	std::mt19937 rng(99);
	const u32 psms[] = {0x13, 0x1B, 0x14, 0x24, 0x2C};
	const u32 cpsms[] = {0x0, 0x1, 0x2, 0xA};
	int checked = 0;
	for (u32 csm = 0; csm < 2; csm++)
		for (u32 cpsm : cpsms)
			for (u32 psm : psms)
				for (int trial = 0; trial < 6; trial++)
				{
					RefClut ref;
					// Start from a known CLUT so entries a load leaves alone are checked too.
					Clut().Reset();
					const u32 cbp = rng() % 16384;
					const u32 csa = rng() % 32;
					const GIFRegTEX0 tex0 = Tex0(psm, cbp, cpsm, csm, csa, 1);
					const GIFRegTEXCLUT texclut = Texclut(1 + rng() % 20, rng() % 64, rng() % 1024);
					GIFRegTEXA texa = {};
					texa.TA0 = rng() & 0xFF;
					texa.TA1 = rng() & 0xFF;
					texa.AEM = trial & 1;

					ASSERT_TRUE(Clut().WriteTest(tex0, texclut));
					Clut().Write(tex0, texclut);
					ref.Load(*m_mem, tex0, texclut);
					Clut().Read32(tex0, texa);
					const std::vector<u32> expected = ref.Expand(tex0, texa, csm);

					SCOPED_TRACE("csm " + std::to_string(csm) + " cpsm " + std::to_string(cpsm) + " psm " + std::to_string(psm) +
						" cbp " + std::to_string(cbp) + " csa " + std::to_string(csa));
					for (size_t i = 0; i < expected.size(); i++)
						ASSERT_EQ(Clut().m_palette32[i], expected[i]) << "entry " << i;
					if (expected.size() == 16)
					{
						for (u32 k = 0; k < 256; k++)
							ASSERT_EQ(Clut().m_palettePairs[k], expected[k & 15] | (static_cast<u64>(expected[k >> 4]) << 32))
								<< k;
					}
					checked++;
				}
	EXPECT_EQ(checked, 2 * 4 * 5 * 6);
}

TEST_F(ClutTest, PartialLoadsAndTheRepeatedTail)
{
	FillMemory(3);
	// CSA 1 on a CSM1 8-bit palette in 32-bit colour loads entries 16-255 only.
	GSClut& clut = Clut();
	std::memset(clut.m_rawClut, 0xAB, 2048);
	const GIFRegTEX0 tex0 = Tex0(0x13, 200, 0, 0, 1, 1);
	clut.Write(tex0, Texclut(0, 0, 0));
	for (int e = 0; e < 16; e++)
	{
		EXPECT_EQ(clut.m_rawClut[e], 0xABAB) << e;
		EXPECT_EQ(clut.m_rawClut[256 + e], 0xABAB) << e;
	}
	RefClut ref;
	ref.Load(*m_mem, tex0, Texclut(0, 0, 0));
	for (int e = 16; e < 256; e++)
		EXPECT_EQ(clut.m_rawClut[e] | (static_cast<u32>(clut.m_rawClut[256 + e]) << 16), ref.Get32(static_cast<u32>(e))) << e;

	// An 8-bit read with CSA 2 starts at entry 32 and repeats 240-255 in its last two groups.
	const GIFRegTEX0 read = Tex0(0x13, 200, 0, 0, 2, 0);
	clut.Read32(read, GIFRegTEXA{});
	for (int i = 0; i < 16; i++)
	{
		EXPECT_EQ(clut.m_palette32[224 + i], clut.m_palette32[208 + i]) << i;
		EXPECT_EQ(clut.m_palette32[240 + i], clut.m_palette32[208 + i]) << i;
		EXPECT_EQ(clut.m_palette32[i], ref.Get32(32 + static_cast<u32>(i))) << i;
	}

	// A CSM2 4-bit palette read after a CSM1 load takes its upper half a group further on.
	for (u32 e = 0; e < 256; e++)
	{
		clut.m_rawClut[e] = static_cast<u16>(e);
		clut.m_rawClut[256 + e] = static_cast<u16>(0x100 + e);
	}
	clut.Write(Tex0(0x14, 0, 3, 0, 0, 1), Texclut(0, 0, 0)); // unsupported CPSM: loads nothing
	EXPECT_EQ(clut.m_rawClut[5], 5);
	clut.Read32(Tex0(0x14, 0, 0, 1, 1, 0), GIFRegTEXA{});
	EXPECT_EQ(clut.m_palette32[0], 0x01100010u);
	EXPECT_EQ(clut.m_palette32[7], 0x01170017u);
	EXPECT_EQ(clut.m_palette32[8], 0x01200020u);
	EXPECT_EQ(clut.m_palette32[15], 0x01270027u);
}

TEST_F(ClutTest, SixteenBitColoursExpandWithTexa)
{
	GSClut& clut = Clut();
	clut.m_rawClut[0] = 0x8000;
	clut.m_rawClut[1] = 0x0000;
	clut.m_rawClut[2] = 0x7FFF;
	clut.m_rawClut[3] = 0x801F;
	GIFRegTEXA texa = {};
	texa.TA0 = 0x40;
	texa.TA1 = 0x90;
	texa.AEM = 1;
	clut.Read32(Tex0(0x14, 0, 2, 0, 0, 0), texa);
	EXPECT_EQ(clut.m_palette32[0], 0x90000000u); // black, alpha TA1
	EXPECT_EQ(clut.m_palette32[1], 0x00000000u); // AEM: fully transparent black
	EXPECT_EQ(clut.m_palette32[2], 0x40F8F8F8u);
	EXPECT_EQ(clut.m_palette32[3], 0x900000F8u);

	// Without AEM, 0 takes TA0; a change of TEXA alone re-expands a 16-bit palette.
	texa.AEM = 0;
	clut.Read32(Tex0(0x14, 0, 2, 0, 0, 0), texa);
	EXPECT_EQ(clut.m_palette32[1], 0x40000000u);
	texa.TA1 = 0x11;
	clut.Read32(Tex0(0x14, 0, 2, 0, 0, 0), texa);
	EXPECT_EQ(clut.m_palette32[0], 0x11000000u);

	// For 32-bit colour TEXA does not matter: the expansion is reused.
	clut.m_rawClut[0] = 0x1234;
	clut.Read32(Tex0(0x14, 0, 0, 0, 0, 0), texa);
	const u32 first = clut.m_palette32[0];
	clut.m_rawClut[0] = 0x5678;
	texa.TA0 = 1;
	clut.Read32(Tex0(0x14, 0, 0, 0, 0, 0), texa);
	EXPECT_EQ(clut.m_palette32[0], first);

	// For 24-bit colour TA0 and AEM count, TA1 does not.
	clut.m_rawClut[0] = 0x1111;
	clut.Read32(Tex0(0x14, 0, 1, 0, 0, 0), texa);
	EXPECT_EQ(clut.m_palette32[0] & 0xFFFF, 0x1111u);
	clut.m_rawClut[0] = 0x2222;
	texa.TA1 = 0x77;
	clut.Read32(Tex0(0x14, 0, 1, 0, 0, 0), texa);
	EXPECT_EQ(clut.m_palette32[0] & 0xFFFF, 0x1111u);
	texa.TA0 = 2;
	clut.Read32(Tex0(0x14, 0, 1, 0, 0, 0), texa);
	EXPECT_EQ(clut.m_palette32[0] & 0xFFFF, 0x2222u);
}

TEST_F(ClutTest, LoadConditions)
{
	GSClut& clut = Clut();
	const GIFRegTEXCLUT texclut = Texclut(0, 0, 0);
	struct Step
	{
		u32 psm, cbp, csm, cld;
		bool canLoad, needsWrite;
	};
	const Step steps[] = {
		{0x00, 10, 0, 1, false, false}, // not indexed
		{0x13, 10, 0, 0, false, false}, // CLD 0 never loads
		{0x13, 10, 0, 1, true, true},   // the first load after reset (dirty)
		{0x13, 10, 0, 1, true, false},  // same palette, nothing changed
		{0x14, 10, 0, 1, true, true},   // another palette size
		{0x14, 11, 0, 1, true, true},   // another CBP
		{0x14, 12, 0, 4, true, true},   // CLD 4 with a CBP not yet saved
		{0x14, 12, 0, 4, false, false}, // ... and not again
		{0x14, 13, 0, 2, true, true},   // CLD 2 saves another CBP
		{0x14, 12, 0, 4, true, true},   // so CLD 4 loads 12 again
		{0x14, 12, 0, 5, true, false},  // CLD 5 uses the second slot; the palette is unchanged
		{0x14, 12, 0, 5, false, false},
		{0x14, 12, 0, 6, false, false},
		{0x14, 12, 0, 7, false, false},
	};
	int n = 0;
	for (const Step& s : steps)
	{
		const GIFRegTEX0 tex0 = Tex0(s.psm, s.cbp, 0, s.csm, 0, s.cld);
		EXPECT_EQ(clut.CanLoadCLUT(tex0, false), s.canLoad) << "step " << n;
		const bool write = clut.WriteTest(tex0, texclut);
		EXPECT_EQ(write, s.needsWrite) << "step " << n;
		if (write)
			clut.Write(tex0, texclut);
		n++;
	}
	EXPECT_EQ(clut.GetCLUTCBP(), 12u);
	EXPECT_EQ(clut.IsInvalid(), 0);

	// CSM2 also compares TEXCLUT.
	const GIFRegTEX0 csm2 = Tex0(0x13, 20, 2, 1, 0, 1);
	ASSERT_TRUE(clut.WriteTest(csm2, texclut));
	clut.Write(csm2, texclut);
	EXPECT_EQ(clut.GetCLUTCPSM(), 2u);
	EXPECT_FALSE(clut.WriteTest(csm2, texclut));
	EXPECT_TRUE(clut.WriteTest(csm2, Texclut(0, 1, 0)));
	// CSM1 does not read TEXCLUT, so another one does not reload.
	const GIFRegTEX0 csm1 = Tex0(0x13, 20, 2, 0, 0, 1);
	ASSERT_TRUE(clut.WriteTest(csm1, texclut));
	clut.Write(csm1, texclut);
	EXPECT_FALSE(clut.WriteTest(csm1, Texclut(0, 1, 0)));

	// CanLoadCLUT with update saves the CBP the way WriteTest does.
	EXPECT_TRUE(clut.CanLoadCLUT(Tex0(0x13, 300, 0, 0, 0, 4), true));
	EXPECT_FALSE(clut.CanLoadCLUT(Tex0(0x13, 300, 0, 0, 0, 4), true));
}

TEST_F(ClutTest, InvalidationOfTheNextPalettesBlocks)
{
	GSClut& clut = Clut();
	const GIFRegTEXCLUT texclut = Texclut(0, 0, 0);
	const GIFRegTEX0 tex0 = Tex0(0x13, 100, 0, 0, 0, 1);
	clut.Write(tex0, texclut);
	clut.SetNextCLUTTEX0(std::bit_cast<u64>(tex0));

	struct Case
	{
		u32 s, e;
		bool hit;
	};
	const Case cases[] = {{96, 99, false}, {96, 100, true}, {103, 200, true}, {104, 200, false}, {0, 16383, true},
		// An end below the start within the same page does not wrap.
		{100, 99, false}};
	for (const Case& c : cases)
	{
		EXPECT_EQ(clut.InvalidateRange(c.s, c.e, false), c.hit) << c.s << ".." << c.e;
		EXPECT_EQ(clut.IsInvalid(), c.hit ? 1 : 0);
		clut.Write(tex0, texclut);
	}

	// A range that wraps past the end of memory, from the last page into the first.
	const GIFRegTEX0 high = Tex0(0x13, 16382, 0, 0, 0, 1);
	clut.SetNextCLUTTEX0(std::bit_cast<u64>(high));
	EXPECT_TRUE(clut.InvalidateRange(16380, 5, false));
	clut.Write(high, texclut);

	// A pending draw over the palette: bit 1 stays until cleared, and the next write test that gets
	// past its CLD step reports a load.
	clut.SetNextCLUTTEX0(std::bit_cast<u64>(tex0));
	clut.Write(tex0, texclut);
	EXPECT_FALSE(clut.WriteTest(tex0, texclut));
	EXPECT_TRUE(clut.InvalidateRange(90, 101, true));
	EXPECT_EQ(clut.IsInvalid() & 2, 2);
	EXPECT_TRUE(clut.InvalidateRange(0, 1, true)); // already invalid
	EXPECT_FALSE(clut.WriteTest(Tex0(0x13, 100, 0, 0, 0, 0), texclut));
	EXPECT_TRUE(clut.WriteTest(tex0, texclut));
	clut.ClearDrawInvalidity();
	EXPECT_EQ(clut.IsInvalid(), 1);

	// A draw hit adds bit 1 alone: 2 on a clean palette, 3 on top of a transfer hit.
	clut.Write(tex0, texclut);
	EXPECT_TRUE(clut.InvalidateRange(100, 100, true));
	EXPECT_EQ(clut.IsInvalid(), 2);
	clut.Write(tex0, texclut);
	EXPECT_TRUE(clut.InvalidateRange(100, 100, false));
	EXPECT_TRUE(clut.InvalidateRange(100, 100, true));
	EXPECT_EQ(clut.IsInvalid(), 3);
}

TEST_F(ClutTest, AlphaRange)
{
	GSClut& clut = Clut();
	for (u32 e = 0; e < 256; e++)
	{
		clut.m_rawClut[e] = 0;
		clut.m_rawClut[256 + e] = static_cast<u16>((e < 16 ? 0x10 + e : 0xF0) << 8);
	}
	clut.m_rawClut[256 + 200] = 0x0300;
	int lo = -1, hi = -1;
	clut.Read32(Tex0(0x14, 0, 0, 0, 0, 0), GIFRegTEXA{});
	clut.GetAlphaMinMax32(lo, hi);
	EXPECT_EQ(lo, 0x10);
	EXPECT_EQ(hi, 0x1F);
	clut.Read32(Tex0(0x13, 0, 0, 0, 0, 0), GIFRegTEXA{});
	clut.GetAlphaMinMax32(lo, hi);
	EXPECT_EQ(lo, 0x03);
	EXPECT_EQ(hi, 0xF0);

	// 24-bit colour without AEM: every texel has alpha TA0.
	GIFRegTEXA texa = {};
	texa.TA0 = 0x55;
	clut.Read32(Tex0(0x13, 0, 1, 0, 0, 0), texa);
	clut.GetAlphaMinMax32(lo, hi);
	EXPECT_EQ(lo, 0x55);
	EXPECT_EQ(hi, 0x55);
	// The range is kept until the next expansion.
	clut.m_palette32[0] = 0;
	clut.GetAlphaMinMax32(lo, hi);
	EXPECT_EQ(lo, 0x55);

	// With AEM set, 24-bit colour takes the palette's own range again.
	texa.AEM = 1;
	clut.Read32(Tex0(0x13, 0, 1, 0, 0, 0), texa);
	clut.GetAlphaMinMax32(lo, hi);
	EXPECT_EQ(lo, 0x03);
	EXPECT_EQ(hi, 0xF0);
}

namespace
{
	// A render target of its own journal, standing for the target a palette is read from.
	struct PaletteSource
	{
		PaletteSource()
			: texture(std::make_shared<GSDeviceCPUJournal>(), &no_fail, UsageRenderTarget, 64, 64, 1, GSTexture::Format::RGBA8)
		{
		}
		GSTexture* get() { return &texture; }
		bool no_fail = false;
		GSTextureCPU texture;
	};

	struct FakeDevice : GSDeviceCPU
	{
		struct Update
		{
			GSTexture* source;
			float scale;
			int x, y;
			GSTexture* dest;
			u32 start, count;
		};

		GSTexture* CreateSurface(TextureUsage usage, int width, int height, int levels, GSTexture::Format format) override
		{
			created.push_back({width, height, levels, static_cast<int>(format), static_cast<int>(usage)});
			if (failCreate)
				return nullptr;
			return GSDeviceCPU::CreateSurface(usage, width, height, levels, format);
		}
		void UpdateCLUTTexture(GSTexture* source, float scale, u32 x, u32 y, GSTexture* dest, u32 start, u32 count) override
		{
			updates.push_back({source, scale, static_cast<int>(x), static_cast<int>(y), dest, start, count});
		}

		std::vector<std::vector<int>> created;
		std::vector<Update> updates;
		bool failCreate = false;
	};

	struct FakeRenderer final : GSRenderer
	{
		void Draw() override {}
		GSTexture* GetOutput(int, float&, int&) override { return nullptr; }
		GSTexture* LookupPaletteSource(
			u32 cbp, u32 cpsm, u32 cbw, GSVector2i& offset, float* scale, const GSVector2i& size) override
		{
			lookups.push_back(
				{static_cast<int>(cbp), static_cast<int>(cpsm), static_cast<int>(cbw), offset.x, offset.y, size.x, size.y});
			*scale = 2.0f;
			return source;
		}
		GSTexture* source = nullptr;
		std::vector<std::vector<int>> lookups;
	};
} // namespace

TEST_F(ClutTest, GpuPaletteFromARenderTarget)
{
	auto* device = new FakeDevice;
	g_gs_device.reset(device);
	auto* renderer = new FakeRenderer;
	g_gs_renderer.reset(renderer);
	PaletteSource source;
	GSConfig.UserHacks_GPUTargetCLUTMode = 1;
	GSClut& clut = Clut();

	// No render target holds the palette.
	const GIFRegTEXCLUT texclut = Texclut(4, 3, 9);
	const GIFRegTEX0 csm2 = Tex0(0x14, 40, 0, 1, 2, 1);
	clut.Write(csm2, texclut);
	clut.Read32(csm2, GIFRegTEXA{});
	EXPECT_EQ(clut.m_gpuClutCurrent, nullptr);
	ASSERT_EQ(renderer->lookups.size(), 1u);
	EXPECT_EQ(renderer->lookups[0], (std::vector<int>{40, 0, 4, 3, 9, 16, 1}));

	// One does: the 16-entry texture is made and filled.
	renderer->source = source.get();
	clut.Write(csm2, texclut);
	clut.Read32(csm2, GIFRegTEXA{});
	ASSERT_EQ(device->created.size(), 1u);
	// 16 x 1, one level, RGBA8, a feedback target (usage 6), its contents left undefined.
	EXPECT_EQ(device->created[0], (std::vector<int>{16, 1, 1, 1, 6}));
	ASSERT_EQ(device->updates.size(), 1u);
	EXPECT_EQ(device->updates[0].source, source.get());
	EXPECT_EQ(device->updates[0].scale, 2.0f);
	EXPECT_EQ(device->updates[0].x, 3);
	EXPECT_EQ(device->updates[0].y, 9);
	EXPECT_EQ(device->updates[0].start, 32u);
	EXPECT_EQ(device->updates[0].count, 16u);
	GSTexture* t16 = clut.m_gpuClutCurrent;
	ASSERT_NE(t16, nullptr);
	EXPECT_EQ(t16->GetState(), GSTexture::StateInvalidated);
	EXPECT_EQ(t16, device->updates[0].dest);

	// The same source again: nothing to copy.
	clut.Write(csm2, texclut);
	clut.Read32(csm2, GIFRegTEXA{});
	EXPECT_EQ(device->updates.size(), 1u);
	EXPECT_EQ(clut.m_gpuClutCurrent, t16);

	// A CSM1 8-bit palette: 16 x 16 pixels from offset 0 into its own 256-entry texture.
	const GIFRegTEX0 csm1 = Tex0(0x13, 60, 2, 0, 17, 1);
	clut.Write(csm1, texclut);
	clut.Read32(csm1, GIFRegTEXA{});
	EXPECT_EQ(renderer->lookups.back(), (std::vector<int>{60, 2, 0, 0, 0, 16, 16}));
	ASSERT_EQ(device->created.size(), 2u);
	EXPECT_EQ(device->created[1][0], 256);
	ASSERT_EQ(device->updates.size(), 2u);
	EXPECT_EQ(device->updates[1].start, 16u); // 16-bit CPSM: CSA taken modulo 16
	EXPECT_NE(clut.m_gpuClutCurrent, t16);

	// With the setting off there is no GPU palette.
	GSConfig.UserHacks_GPUTargetCLUTMode = 0;
	clut.Write(csm1, texclut);
	clut.Read32(csm1, GIFRegTEXA{});
	EXPECT_EQ(clut.m_gpuClutCurrent, nullptr);

	g_gs_renderer.reset();
	m_mem.reset();
	EXPECT_EQ(device->LiveTextures(), 0); // the CLUT released both textures
	g_gs_device.reset();
}

TEST_F(ClutTest, GpuPaletteCreationFailureKeepsThePreviousState)
{
	auto* device = new FakeDevice;
	device->failCreate = true;
	g_gs_device.reset(device);
	auto* renderer = new FakeRenderer;
	g_gs_renderer.reset(renderer);
	PaletteSource source;
	renderer->source = source.get();
	GSConfig.UserHacks_GPUTargetCLUTMode = 1;

	GSClut& clut = Clut();
	const GIFRegTEX0 tex0 = Tex0(0x14, 40, 0, 1, 0, 1);
	clut.Write(tex0, Texclut(0, 0, 0));
	clut.Read32(tex0, GIFRegTEXA{});
	EXPECT_EQ(device->created.size(), 2u) << "one retry after purging the pool";
	EXPECT_TRUE(device->updates.empty());
	EXPECT_EQ(clut.m_gpuClutCurrent, nullptr);
	EXPECT_EQ(clut.m_gpuUpdate, 1);

	g_gs_renderer.reset();
	g_gs_device.reset();
}

TEST_F(ClutTest, GpuPaletteSizeAndCopiesForANewOffset)
{
	auto* device = new FakeDevice;
	g_gs_device.reset(device);
	auto* renderer = new FakeRenderer;
	g_gs_renderer.reset(renderer);
	PaletteSource source;
	renderer->source = source.get();
	GSConfig.UserHacks_GPUTargetCLUTMode = 1;
	GSClut& clut = Clut();

	// A CSM1 4-bit palette is an 8 x 2 block of pixels.
	const GIFRegTEX0 csm1 = Tex0(0x14, 60, 0, 0, 0, 1);
	clut.Write(csm1, Texclut(0, 0, 0));
	clut.Read32(csm1, GIFRegTEXA{});
	EXPECT_EQ(renderer->lookups.back(), (std::vector<int>{60, 0, 0, 0, 0, 8, 2}));
	ASSERT_EQ(device->updates.size(), 1u);

	// The same source read at another offset must be copied again, into the same texture.
	const GIFRegTEX0 csm2 = Tex0(0x14, 60, 0, 1, 0, 1);
	struct Step
	{
		u32 cou;
		size_t updates;
	};
	const Step steps[] = {{3, 2}, {3, 2}, {5, 3}};
	for (const Step& s : steps)
	{
		clut.Write(csm2, Texclut(4, s.cou, 9));
		clut.Read32(csm2, GIFRegTEXA{});
		ASSERT_EQ(device->updates.size(), s.updates) << "COU " << s.cou;
		EXPECT_EQ(device->updates.back().x, static_cast<int>(s.cou));
		EXPECT_EQ(device->updates.back().y, 9);
	}
	EXPECT_EQ(device->created.size(), 1u);

	g_gs_renderer.reset();
	m_mem.reset();
	g_gs_device.reset();
}
