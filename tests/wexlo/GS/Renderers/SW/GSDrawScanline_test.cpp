/*
 * Runs GSDrawScanline's span, edge and rectangle functions on a real GSLocalMemory and checks the
 * bytes they leave. The random tests fill memory with noise, build a Draw from a random key and
 * let Compare run the function on the real memory and the model's Span on a copy. The worked tests
 * use small harnesses instead, Pixel for short spans and Rect for DrawRect, with results computed
 * by hand. The tests share one memory, so each refills it first, through Randomise or a harness
 * constructor.
 */
#include "ScanlineFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace scanline_model;

namespace
{
	class ScanlineTest : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite() { s_mem = new GSLocalMemory(); }
		static void TearDownTestSuite()
		{
			delete s_mem;
			s_mem = nullptr;
		}

		static void Randomise(std::mt19937& rng)
		{
			u32* p = s_mem->vm32();
			for (u32 i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
				p[i] = rng();
		}

		static GSLocalMemory* s_mem;
	};
	GSLocalMemory* ScanlineTest::s_mem = nullptr;

	u64 EdgeKey(u64 k)
	{
		// Only the model is given this altered key; the Draw that CDrawEdge runs on is built from
		// the unaltered one. Bit 35 is cleared and bit 49 set, so a key of 0 becomes
		// 0x2000000000000.
		return (k & ~(1ull << 35)) | (1ull << 49);
	}

	// Runs fn on the draw's memory and the model on a copy; returns false with a message on the first
	// difference, or on a byte changed outside the span.
	::testing::AssertionResult Compare(
		GSLocalMemory* mem, Draw& d, DrawScanlineFunction fn, u64 model_key, int pixels, int left, int top, bool edge)
	{
		// Kept between calls: fresh 4 MiB buffers per span would cost more than the span.
		static std::vector<u8> before(GSLocalMemory::m_vmsize), expected(GSLocalMemory::m_vmsize);
		// Both copies have to be taken before fn runs, since it writes straight into mem: before
		// shows what changed, and expected is where the model draws.
		std::memcpy(before.data(), mem->vm8(), GSLocalMemory::m_vmsize);
		std::memcpy(expected.data(), mem->vm8(), GSLocalMemory::m_vmsize);
		const GSScanlineLocalData local_before = d.local;
		Span(model_key, pixels, left, top, d.scan, d.local, expected.data());
		fn(pixels, left, top, d.scan, d.local);
		if (std::memcmp(&local_before, &d.local, sizeof(d.local)) != 0)
			return ::testing::AssertionFailure() << "local data changed";
		const std::set<u32> allowed = d.AllowedBytes(pixels, left, top, edge);
		const u8* now = mem->vm8();
		// Agreement with the model is not enough: a changed byte outside the allowed set still
		// fails, which catches a stray write that both sides make. Only 4096-byte chunks that
		// changed are searched byte by byte.
		if (std::memcmp(now, expected.data(), GSLocalMemory::m_vmsize) == 0)
		{
			for (u32 c = 0; c < GSLocalMemory::m_vmsize; c += 4096)
			{
				if (std::memcmp(now + c, before.data() + c, 4096) == 0)
					continue;
				for (u32 i = c; i < c + 4096; i++)
					if (now[i] != before[i] && !allowed.count(i))
						return ::testing::AssertionFailure() << "byte " << i << " outside the span changed";
			}
			return ::testing::AssertionSuccess();
		}
		for (u32 i = 0; i < GSLocalMemory::m_vmsize; i++)
		{
			const u8 got = mem->vm8()[i];
			if (got != expected[i])
				return ::testing::AssertionFailure()
					<< "byte " << i << " is " << int(got) << ", model " << int(expected[i]) << " (was " << int(before[i]) << ")";
			if (got != before[i] && !allowed.count(i))
				return ::testing::AssertionFailure() << "byte " << i << " outside the span changed";
		}
		return ::testing::AssertionSuccess();
	}

	std::string Describe(u64 key, int pixels, int left, int top)
	{
		return GSScanlineSelector(key).to_string() + " span " + std::to_string(pixels) + "@" + std::to_string(left) + "," +
			std::to_string(top);
	}
} // namespace

TEST_F(ScanlineTest, GenericScanlineMatchesTheModel)
{
	// The fixed seed makes a failure repeatable, but draw i also needs the ones before it: memory
	// and the generator's state carry over from draw to draw.
	std::mt19937 rng(2024);
	Randomise(rng);
	for (int i = 0; i < 4000; i++)
	{
		const u64 key = RandomKey(rng);
		Draw d(s_mem, key, rng);
		int pixels, left, top;
		RandomSpan(rng, key, pixels, left, top);
		ASSERT_TRUE(Compare(s_mem, d, &GSDrawScanline::CDrawScanline, key, pixels, left, top, false))
			<< Describe(key, pixels, left, top) << " draw " << i;
	}
}

// Draws whose output is the sampled texel, so that every sampling stage shows in the frame.
TEST_F(ScanlineTest, TexturedScanlineMatchesTheModel)
{
	std::mt19937 rng(5150);
	Randomise(rng);
	for (int i = 0; i < 3000; i++)
	{
		// The random key is narrowed so that no alpha or depth test can reject the texel and no
		// blend mixes it with the frame.
		GSScanlineSelector sel(RandomKey(rng));
		sel.tfx = rng() % 2;
		sel.tcc = 1;
		sel.atst = 1;
		sel.date = 0;
		sel.fwrite = 1;
		sel.zw = 0;
		sel.ztest = 0;
		sel.abe = 0;
		sel.aa1 = 0;
		sel.fge = rng() % 4 == 0;
		Draw d(s_mem, sel.key, rng);
		// Set mask bits keep what the frame holds: a 32-bit frame is written whole, fpsm 1 keeps
		// the top byte, and other values keep the upper half-word.
		d.data->constants.frameMask = GSVector4i(sel.fpsm == 0 ? 0
				: sel.fpsm == 1                                ? static_cast<int>(0xFF000000u)
															   : static_cast<int>(0xFFFF0000u));
		int pixels, left, top;
		RandomSpan(rng, sel.key, pixels, left, top);
		ASSERT_TRUE(Compare(s_mem, d, &GSDrawScanline::CDrawScanline, sel.key, pixels, left, top, false))
			<< Describe(sel.key, pixels, left, top) << " draw " << i;
	}
}

TEST_F(ScanlineTest, GenericEdgeMatchesTheModel)
{
	std::mt19937 rng(77);
	Randomise(rng);
	for (int i = 0; i < 2000; i++)
	{
		GSScanlineSelector sel(RandomKey(rng));
		sel.aa1 = 1;
		sel.notest = 0;
		Draw d(s_mem, sel.key, rng);
		int pixels, left, top;
		RandomSpan(rng, sel.key, pixels, left, top);
		ASSERT_TRUE(Compare(s_mem, d, &GSDrawScanline::CDrawEdge, EdgeKey(sel.key), pixels, left, top, true))
			<< Describe(sel.key, pixels, left, top);
	}
}

namespace
{
	// A fixed one-group draw for the worked cases: 32-bit frame and depth at their buffers' origins.
	struct Pixel
	{
		GSLocalMemory* mem;
		std::mt19937 rng{5};
		std::unique_ptr<Draw> d;

		Pixel(GSLocalMemory* m, u64 key)
			: mem(m)
		{
			std::memset(mem->vm8(), 0, GSLocalMemory::m_vmsize);
			d = std::make_unique<Draw>(mem, key, rng);
			GSScanlineConstants& g = d->data->constants;
			g.frameMask = GSVector4i::zero();
			g.depthMask = GSVector4i(GSScanlineSelector(key).zpsm == 1 ? static_cast<int>(0xFF000000u) : 0);
			if (GSScanlineSelector(key).fpsm == 1)
				g.frameMask = GSVector4i(static_cast<int>(0xFF000000u));
			std::memset(static_cast<void*>(&d->local.pixelOffsets), 0, sizeof(d->local.pixelOffsets));
		}
		GSScanlineConstants& G() { return d->data->constants; }
		// Finds pixel x of row 0 through the offset tables: one column entry serves four pixels,
		// the sum counts 16-bit units and wraps within 4 MiB, and lane_off adds the bytes inside
		// the group. For x = 6 that is columnOffsets[1] and lane 2, 16 bytes in. DepthAt does the
		// same with the y components.
		u8* FrameAt(int x) const
		{
			const GSScanlineConstants& g = d->data->constants;
			static const int lane_off[4] = {0, 4, 16, 20};
			return mem->vm8() +
				((static_cast<u32>(g.rowOffsets[0].x + g.columnOffsets[x >> 2].x) & 0x1FFFFF) * 2 + lane_off[x & 3]);
		}
		u8* DepthAt(int x) const
		{
			const GSScanlineConstants& g = d->data->constants;
			static const int lane_off[4] = {0, 4, 16, 20};
			return mem->vm8() +
				((static_cast<u32>(g.rowOffsets[0].y + g.columnOffsets[x >> 2].y) & 0x1FFFFF) * 2 + lane_off[x & 3]);
		}
		u32 Frame(int x) const
		{
			u32 v;
			std::memcpy(&v, FrameAt(x), 4);
			return v;
		}
		u32 Depth(int x) const
		{
			u32 v;
			std::memcpy(&v, DepthAt(x), 4);
			return v;
		}
		void SetFrame(int x, u32 v) { std::memcpy(FrameAt(x), &v, 4); }
		void SetDepth(int x, u32 v) { std::memcpy(DepthAt(x), &v, 4); }
		// A flat colour (8.7) for every lane.
		void Flat(int r, int g, int b, int a)
		{
			// Red and green take the low half-words, blue and alpha the high ones: Flat(10, 20,
			// 30, 40) stores 0x001E000A and 0x00280014. Without a texture the numbers reach the
			// frame as they are, while the textured cases pass each byte times 128.
			d->local.step.flatRB = GSVector4i(r | (b << 16));
			d->local.step.flatGA = GSVector4i(g | (a << 16));
		}
		void Run(int pixels, int left, DrawScanlineFunction fn = &GSDrawScanline::CDrawScanline)
		{
			fn(pixels, left, 0, d->scan, d->local);
		}
	};

	// The starting key for the worked cases: a 32-bit frame that is written, no depth buffer, no
	// texture and an alpha test that passes. Each case then changes the fields it is about.
	GSScanlineSelector Base()
	{
		GSScanlineSelector s;
		s.fpsm = 0;
		s.zpsm = 3;
		s.atst = 1;
		s.tfx = 4;
		s.prim = 2;
		s.fwrite = 1;
		s.cclamp = 1;
		s.blenda = s.blendb = s.blendc = s.blendd = 3;
		return s;
	}
} // namespace

TEST_F(ScanlineTest, SpanMasksAndDepthRules)
{
	{
		// One pixel at x = 6: lane 2 of the group at 4.
		Pixel p(s_mem, Base().key);
		p.Flat(10, 20, 30, 40);
		p.Run(1, 6);
		EXPECT_EQ(0u, p.Frame(4));
		EXPECT_EQ(0u, p.Frame(5));
		EXPECT_EQ(0x281E140Au, p.Frame(6));
		EXPECT_EQ(0u, p.Frame(7));
	}
	for (int ztest = 0; ztest < 2; ztest++)
	{
		// 24-bit depth keeps the stored top byte.
		GSScanlineSelector s = Base();
		s.zpsm = 1;
		s.zw = 1;
		s.ztest = ztest;
		s.ztst = 1;
		s.prim = 3;
		Pixel p(s_mem, s.key);
		// Only the low 24 bits, 0x345678, are stored; the 0xAB already in memory stays on top.
		// Both ztest values are tried because the old byte has to survive whether or not a depth
		// test is made.
		p.d->local.step.spriteZ = GSVector4i(0x12345678);
		for (int x = 0; x < 4; x++)
			p.SetDepth(x, 0xAB000000u);
		p.Run(4, 0);
		for (int x = 0; x < 4; x++)
			EXPECT_EQ(0xAB345678u, p.Depth(x)) << ztest;
	}
	const struct
	{
		// zs is the incoming depth and zd the stored one. The last two rows need an unsigned
		// compare: read as signed, 0xFFFFFFFF is -1 and both results would flip.
		u32 ztst, zs, zd;
		bool passes;
	} depth_cases[] = {
		{2, 100, 100, true},  // GEQUAL with equal values
		{3, 100, 100, false}, // GREATER with equal values
		{2, 0xFFFFFFFFu, 0x7FFFFFFFu, true},
		{3, 0x7FFFFFFFu, 0xFFFFFFFFu, false},
	};
	for (const auto& c : depth_cases)
	{
		GSScanlineSelector s = Base();
		s.zpsm = 0;
		s.ztest = 1;
		s.ztst = c.ztst;
		s.prim = 3;
		Pixel p(s_mem, s.key);
		p.d->local.step.spriteZ = GSVector4i(static_cast<int>(c.zs));
		p.SetDepth(0, c.zd);
		p.Flat(1, 1, 1, 1);
		p.Run(1, 0);
		EXPECT_EQ(c.passes, p.Frame(0) != 0) << c.ztst << " " << c.zs << " " << c.zd;
	}
}

TEST_F(ScanlineTest, ColourRules)
{
	const auto textured = [&](u32 tfx, u32 tcc, u32 texel, int r, int a)
	{
		GSScanlineSelector s = Base();
		s.tfx = tfx;
		s.tcc = tcc;
		s.fst = 1;
		s.prim = 3;
		Pixel p(s_mem, s.key);
		// Every texel has the same value, so the result does not depend on which one is sampled.
		// The vector keeps the size of the Draw's own texture and has to live until Run returns,
		// as the constants hold a bare pointer to it.
		std::vector<u32> solid(p.d->tex32[0]->size(), texel);
		p.G().textureLevels[0] = solid.data();
		p.Flat(r, r, r, a);
		p.d->scan.texCoord = GSVector4(0.0f);
		p.Run(1, 0);
		return p.Frame(0);
	};
	// MODULATE of 255 with 1.0 and with nearly 2.0 saturates at 255.
	EXPECT_EQ(0xFFu, textured(0, 1, 0xFFFFFFFFu, 128 * 128, 128 * 128) & 0xFF);
	EXPECT_EQ(0xFFu, textured(0, 1, 0xFFFFFFFFu, 255 * 128, 128 * 128) & 0xFF);
	// 64 * 128 stands for 0.5, with 128 * 128 as 1.0: 255 * 64 / 128 = 127.5, cut to 127.
	EXPECT_EQ(0x7Fu, textured(0, 1, 0xFFFFFFFFu, 64 * 128, 128 * 128) & 0xFF);
	// HIGHLIGHT with texture alpha: 200 + 100 saturates.
	EXPECT_EQ(0xFFu, textured(2, 1, 0xC8000000u, 0, 100 * 128) >> 24);
	// HIGHLIGHT2 keeps the texture's alpha.
	EXPECT_EQ(0xC8u, textured(3, 1, 0xC8000000u, 0, 100 * 128) >> 24);

	const auto blend = [&](u32 cs, u32 cd, int as, u32 cclamp)
	{
		GSScanlineSelector s = Base();
		s.abe = 1;
		s.rfb = 1;
		// The four fields select (Cs - Cd) * As + Cd. For Cs = 200, Cd = 50 and As = 128 this is
		// ((150 * 128) >> 7) + 50 = 200. Cd is read from the frame, so SetFrame has to come before
		// Run.
		s.blenda = 0;
		s.blendb = 1;
		s.blendc = 0;
		s.blendd = 1;
		s.cclamp = cclamp;
		Pixel p(s_mem, s.key);
		p.Flat(static_cast<int>(cs), static_cast<int>(cs), static_cast<int>(cs), as);
		p.SetFrame(0, cd | (cd << 8) | (cd << 16));
		p.Run(1, 0);
		return p.Frame(0) & 0xFF;
	};
	EXPECT_EQ(200u, blend(200, 50, 128, 1)); // As = 1.0: Cs
	EXPECT_EQ(50u, blend(200, 50, 0, 1));    // As = 0: Cd
	EXPECT_EQ(49u, blend(49, 50, 64, 1));    // (-1 * 64) >> 7 = -1: toward minus infinity
	// (255 - 0) * 1.0 + 5 = 260: wraps to 4 without the colour clamp, 255 with it.
	{
		GSScanlineSelector s = Base();
		s.abe = 1;
		s.rfb = 1;
		s.blenda = 0;
		s.blendb = 2;
		s.blendc = 2;
		s.blendd = 1;
		for (u32 cclamp = 0; cclamp < 2; cclamp++)
		{
			s.cclamp = cclamp;
			Pixel p(s_mem, s.key);
			p.G().blendFix = GSVector4i::broadcast16(128 << 7);
			p.Flat(255, 255, 255, 0);
			p.SetFrame(0, 0x00050505u);
			p.Run(1, 0);
			EXPECT_EQ(cclamp ? 255u : 4u, p.Frame(0) & 0xFF);
		}
	}
	{
		// FBA sets bit 15 of a 16-bit pixel; dithering applies to 16-bit frames only.
		GSScanlineSelector s = Base();
		s.fpsm = 2;
		s.fba = 1;
		Pixel p(s_mem, s.key);
		p.G().frameMask = GSVector4i(static_cast<int>(0xFFFF0000u));
		p.Flat(0, 0, 0, 0);
		p.Run(1, 0);
		EXPECT_EQ(0x8000u, p.Frame(0) & 0xFFFF);
	}
	for (u32 fpsm : {0u, 2u})
	{
		GSScanlineSelector s = Base();
		s.fpsm = fpsm;
		s.dthe = 1;
		Pixel p(s_mem, s.key);
		if (fpsm == 2)
			p.G().frameMask = GSVector4i(static_cast<int>(0xFFFF0000u));
		for (auto& v : p.d->dither)
			v = GSVector4i::broadcast16(-4);
		p.Flat(100, 100, 100, 0);
		p.Run(1, 0);
		if (fpsm == 0)
			EXPECT_EQ(100u, p.Frame(0) & 0xFF);
		else
			EXPECT_EQ(96u >> 3, p.Frame(0) & 0x1F);
	}
}

TEST_F(ScanlineTest, FailedAlphaTestKeepsTheOtherBuffer)
{
	// The alpha test fails for every pixel here, so afail alone decides which buffer is written.
	// Both source values are nonzero over cleared memory, so a write to either buffer shows.
	for (u32 afail : {1u, 2u})
	{
		GSScanlineSelector s = Base();
		s.atst = 0; // NEVER
		s.afail = afail;
		s.zpsm = 0;
		s.zw = 1;
		s.ftest = 1;
		s.prim = 3;
		Pixel p(s_mem, s.key);
		p.d->local.step.spriteZ = GSVector4i(0x1234);
		p.Flat(9, 9, 9, 9);
		p.Run(1, 0);
		if (afail == 1) // FB_ONLY: frame written, depth not
		{
			EXPECT_NE(0u, p.Frame(0));
			EXPECT_EQ(0u, p.Depth(0));
		}
		else // ZB_ONLY: depth written, frame not
		{
			EXPECT_EQ(0u, p.Frame(0));
			EXPECT_EQ(0x1234u, p.Depth(0));
		}
	}
}

TEST_F(ScanlineTest, EdgeShadesOneGroupAndNeverWritesDepth)
{
	GSScanlineSelector s = Base();
	s.aa1 = 1;
	s.zpsm = 0;
	s.zw = 1;
	s.prim = 3;
	// Anti-aliased draws go through the blend: Cs x FIX(1.0) + 0 leaves the colour as it is.
	s.blenda = 0;
	s.blendb = 2;
	s.blendc = 2;
	s.blendd = 2;
	Pixel p(s_mem, s.key);
	p.G().blendFix = GSVector4i::broadcast16(128 << 7);
	p.d->local.step.spriteZ = GSVector4i(0x55);
	p.Flat(7, 7, 7, 7);
	p.d->scan.position.U32[0] = 0xFFFF; // full coverage: 127
	// Ten pixels from x = 5 would run to 14, but the edge function stops at the end of the group
	// at 4, so only 5, 6 and 7 are drawn.
	p.Run(10, 5, &GSDrawScanline::CDrawEdge);
	EXPECT_EQ(0u, p.Frame(4));
	for (int x = 5; x < 8; x++)
	{
		// The coverage, 127 or 0x7F, takes the place of the flat alpha 7 in the top byte. Depth
		// stays 0 although zw is set.
		EXPECT_EQ(0x7F070707u, p.Frame(x)) << x;
		EXPECT_EQ(0u, p.Depth(x)) << x;
	}
	for (int x = 8; x < 16; x++)
		EXPECT_EQ(0u, p.Frame(x)) << x;
}

namespace
{
	struct Rect
	{
		GSLocalMemory* mem;
		GSRasterizerData data;
		GSScanlineLocalData local;
		GSVertexSW v;

		Rect(GSLocalMemory* m, u32 fpsm, u32 fmt, u32 zpsm, u32 zfmt)
			: mem(m)
		{
			std::memset(mem->vm8(), 0xEE, GSLocalMemory::m_vmsize);
			GSScanlineSelector s;
			s.fpsm = fpsm;
			s.zpsm = zpsm;
			data.constants.selector = s;
			data.constants.localMemory = mem->vm8();
			data.constants.frameLayout = GSLocalMemory::GetOffset(0, 1, fmt);
			data.constants.depthLayout = GSLocalMemory::GetOffset(64 * 32, 1, zfmt);
			// All-ones masks protect everything until a case clears them. The cases do so in data
			// after BeginDraw and hand DrawRect only local, so they count on local still referring
			// to this data.
			data.constants.frameMask = GSVector4i::xffffffff();
			data.constants.depthMask = GSVector4i::xffffffff();
			GSDrawScanline::BeginDraw(data, local);
			std::memset(static_cast<void*>(&v), 0, sizeof(v));
		}
		u32 Read(const GSOffset& o, int x, int y) const
		{
			const u32 a = o.swizzle.pa(x, y, o.bp, 1);
			return (o.swizzle.pageShiftY == 6) ? mem->vm16()[a] : mem->vm32()[a];
		}
	};
} // namespace

TEST_F(ScanlineTest, RectanglesFillExactlyTheirPixels)
{
	{
		Rect r(s_mem, 0, 0x00, 3, 0x30);
		r.data.constants.frameMask = GSVector4i::zero();
		r.v.colour = GSVector4(1.0f * 128, 2.0f * 128, 3.0f * 128, 4.0f * 128);
		GSDrawScanline::DrawRect(GSVector4i(3, 3, 5, 5), r.v, r.local);
		int written = 0;
		// The right and bottom edges are exclusive, so (3, 3, 5, 5) is 2 x 2 pixels. Scanning all
		// memory checks the number of writes, and the reads below check their places.
		for (u32 i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
			if (s_mem->vm32()[i] != 0xEEEEEEEEu)
			{
				EXPECT_EQ(0x04030201u, s_mem->vm32()[i]);
				written++;
			}
		EXPECT_EQ(4, written);
		for (int y = 3; y < 5; y++)
			for (int x = 3; x < 5; x++)
				EXPECT_EQ(0x04030201u, r.Read(r.data.constants.frameLayout, x, y));
	}
	{
		// A whole page: 32 blocks, the first 8 KiB of memory and nothing else.
		Rect r(s_mem, 0, 0x00, 3, 0x30);
		r.data.constants.frameMask = GSVector4i::zero();
		r.v.colour = GSVector4(255.0f * 128, 0.0f, 0.0f, 0.0f);
		GSDrawScanline::DrawRect(GSVector4i(0, 0, 64, 32), r.v, r.local);
		for (u32 i = 0; i < 2048; i++)
			ASSERT_EQ(0x000000FFu, s_mem->vm32()[i]) << i;
		for (u32 i = 2048; i < GSLocalMemory::m_vmsize / 4; i++)
			ASSERT_EQ(0xEEEEEEEEu, s_mem->vm32()[i]) << i;
	}
	// The three shapes are a rectangle with ragged edges around whole 8 x 8 blocks, exactly one
	// block, and one that fills no block.
	for (const GSVector4i& rect : {GSVector4i(3, 5, 45, 29), GSVector4i(8, 8, 16, 16), GSVector4i(0, 0, 7, 7)})
	{
		// 24-bit depth keeps its top byte, masked colour bits keep theirs; and nothing outside moves.
		Rect r(s_mem, 0, 0x00, 1, 0x31);
		r.data.constants.frameMask = GSVector4i(static_cast<int>(0xFF00FF00u));
		r.data.constants.depthMask = GSVector4i(static_cast<int>(0xFF000000u));
		r.v.colour = GSVector4(0x11 * 128, 0x22 * 128, 0x33 * 128, 0x44 * 128);
		// DrawRect takes its depth from the bits of this last lane, as an integer and not as a
		// float.
		r.v.texCoord.U32[3] = 0x00ABCDEFu;
		GSDrawScanline::DrawRect(rect, r.v, r.local);
		int changed = 0;
		for (u32 i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
			changed += s_mem->vm32()[i] != 0xEEEEEEEEu;
		// Each pixel changes one colour word and one depth word: 42 x 24 pixels give 2016 for the
		// first rectangle.
		EXPECT_EQ(2 * rect.width() * rect.height(), changed);
		for (int y = rect.top; y < rect.bottom; y++)
			for (int x = rect.left; x < rect.right; x++)
			{
				ASSERT_EQ(0xEE33EE11u, r.Read(r.data.constants.frameLayout, x, y)) << x << "," << y;
				ASSERT_EQ(0xEEABCDEFu, r.Read(r.data.constants.depthLayout, x, y)) << x << "," << y;
			}
	}
	{
		// 16-bit formats: 16 x 8 blocks, colour repacked to 5:5:5:1.
		Rect r(s_mem, 2, 0x02, 2, 0x32);
		r.data.constants.frameMask = GSVector4i(static_cast<int>(0xFFFF0000u));
		r.data.constants.depthMask = GSVector4i(static_cast<int>(0xFFFF0000u));
		// Each colour byte loses its low three bits: 0xF8 gives 0x1F, 0x08 gives 1 and 0x80 gives
		// 0x10, while alpha 0x80 sets bit 15. Together they pack to 0xC03F.
		r.v.colour = GSVector4(0xF8 * 128, 0x08 * 128, 0x80 * 128, 0x80 * 128);
		r.v.texCoord.U32[3] = 0x1234;
		const GSVector4i rect(5, 3, 40, 20);
		GSDrawScanline::DrawRect(rect, r.v, r.local);
		for (int y = rect.top; y < rect.bottom; y++)
			for (int x = rect.left; x < rect.right; x++)
			{
				ASSERT_EQ(0x801Fu | (1u << 5) | (0x10u << 10), r.Read(r.data.constants.frameLayout, x, y));
				ASSERT_EQ(0x1234u, r.Read(r.data.constants.depthLayout, x, y));
			}
	}
	{
		// All-ones masks write nothing.
		Rect r(s_mem, 0, 0x00, 0, 0x30);
		r.v.colour = GSVector4(128.0f);
		GSDrawScanline::DrawRect(GSVector4i(0, 0, 64, 64), r.v, r.local);
		for (u32 i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
			ASSERT_EQ(0xEEEEEEEEu, s_mem->vm32()[i]);
	}
}
