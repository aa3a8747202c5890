// Drawing contexts: the derived scissor and offset, the TEX0 size fit, and the register dumps.
#include "wexlo/GS/GSDrawingContext.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
	GSDrawingContext MakeContext()
	{
		GSDrawingContext c;
		std::memset(static_cast<void*>(&c), 0, sizeof(c));
		return c;
	}
} // namespace

TEST(DrawingContext, ScissorAndOffset)
{
	GSDrawingContext c = MakeContext();
	c.UpdateScissor();
	EXPECT_TRUE(c.pixel_scissor.eq(GSVector4i(0, 0, 1, 1)));
	EXPECT_TRUE(c.subpixel_scissor.eq(GSVector4i(-8, -8, 8, 8)));

	c.SCISSOR.SCAX0 = 10;
	c.SCISSOR.SCAX1 = 639;
	c.SCISSOR.SCAY0 = 2;
	c.SCISSOR.SCAY1 = 2047;
	c.XYOFFSET.OFX = 0x8000;
	c.XYOFFSET.OFY = 0x7FF0;
	c.UpdateScissor();
	EXPECT_TRUE(c.pixel_scissor.eq(GSVector4i(10, 2, 640, 2048)));
	EXPECT_TRUE(c.subpixel_scissor.eq(GSVector4i(152, 24, 10232, 32760)));
	EXPECT_TRUE(c.xy_offset.eq(GSVector4i(0x8000, 0x7FF0, 0x8000, 0x7FF0)));

	// Reset clears the registers only.
	c.Reset();
	EXPECT_EQ(c.SCISSOR.SCAX1, 0u);
	EXPECT_TRUE(c.pixel_scissor.eq(GSVector4i(10, 2, 640, 2048)));
}

TEST(DrawingContext, SizeFixedTex0)
{
	struct Case
	{
		const char* name;
		u32 tw, th, wms, wmt, minu, maxu, minv, maxv;
		GSVector4 st;
		bool linear;
		u32 expTw, expTh;
	};
	const Case cases[] = {
		// TW + TH = 20: both shrink until half the size no longer covers texel 300.
		{"clamp 300 x 300", 10, 10, 1, 1, 0, 0, 0, 0, GSVector4(0, 0, 300, 300), false, 9, 9},
		{"clamp 200 x 100", 10, 10, 1, 1, 0, 0, 0, 0, GSVector4(0, 0, 200, 100), false, 8, 7},
		// The sum is below 19: nothing shrinks, and a size above 10 becomes 0.
		{"repeat 12 x 2", 12, 2, 0, 0, 0, 0, 0, 0, GSVector4(0, 0, 100, 3), false, 0, 2},
		// Repeat from a negative coordinate uses the whole mask.
		{"repeat below 0", 10, 10, 0, 0, 0, 0, 0, 0, GSVector4(-1, 0, 10, 10), false, 10, 4},
		// Linear filtering widens the range by half a texel: 255.6 + 0.5 rounds up to 257.
		{"linear edge", 10, 9, 1, 1, 0, 0, 0, 0, GSVector4(0, 0, 255.6f, 10), true, 9, 4},
		{"nearest edge", 10, 9, 1, 1, 0, 0, 0, 0, GSVector4(0, 0, 255.6f, 10), false, 8, 4},
		// Region repeat: (MINU & mask) limited by the range, OR MAXU.
		{"region repeat", 10, 2, 3, 0, 0x3F0, 0x00F, 0, 0, GSVector4(2, 0, 5, 1), false, 10, 2},
		// Region modes grow a small size until it covers the largest texel: 100 needs 2^7, 10 needs 2^4,
		// (0x3F0 & 7) | 0xF = 15 needs 2^4, and (0x030 & 7) | 1 = 1 fits in 2^3 already.
		{"region clamp grows", 2, 2, 2, 2, 100, 600, 0, 20, GSVector4(0, 0, 10, 10), false, 7, 4},
		// MINU above MAXU: the range is first raised to MINU (100), then limited to MAXU (50), so 2^6.
		{"region clamp, MINU above MAXU", 3, 3, 2, 1, 100, 50, 0, 0, GSVector4(0, 0, 5, 5), false, 6, 3},
		// Ranges far outside the texture saturate instead of overflowing.
		{"huge range", 10, 10, 1, 1, 0, 0, 0, 0, GSVector4(-1e30f, -1e30f, 1e30f, INFINITY), false, 10, 10},
		{"region repeat grows", 3, 3, 3, 3, 0x3F0, 0x00F, 0x030, 0x001, GSVector4(-3, -3, 5, 5), false, 4, 3},
	};
	for (const Case& c : cases)
	{
		GSDrawingContext ctx = MakeContext();
		ctx.TEX0.TW = c.tw;
		ctx.TEX0.TH = c.th;
		ctx.TEX0.TBP0 = 0x1234;
		ctx.TEX0.PSM = 0x13;
		ctx.TEX0.CBP = 0x3FFF;
		ctx.TEX0.CLD = 5;
		ctx.CLAMP.WMS = c.wms;
		ctx.CLAMP.WMT = c.wmt;
		ctx.CLAMP.MINU = c.minu;
		ctx.CLAMP.MAXU = c.maxu;
		ctx.CLAMP.MINV = c.minv;
		ctx.CLAMP.MAXV = c.maxv;
		const GIFRegTEX0 r = ctx.GetSizeFixedTEX0(c.st, c.linear, false);
		EXPECT_EQ(r.TW, c.expTw) << c.name;
		EXPECT_EQ(r.TH, c.expTh) << c.name;
		GIFRegTEX0 rest = r;
		rest.TW = ctx.TEX0.TW;
		rest.TH = ctx.TEX0.TH;
		EXPECT_EQ(std::bit_cast<u64>(rest), std::bit_cast<u64>(ctx.TEX0)) << c.name;

		// With mipmapping the register comes back bit for bit.
		EXPECT_EQ(std::bit_cast<u64>(ctx.GetSizeFixedTEX0(c.st, c.linear, true)), std::bit_cast<u64>(ctx.TEX0)) << c.name;
	}
}

TEST(DrawingContext, EnvironmentThenContextDumpIntoOneFile)
{
	quorel::testing::TempDir dir;
	const std::string path = (dir.path() / "0001_context.txt").string();

	GSDrawingEnvironment env;
	std::memset(static_cast<void*>(&env), 0, sizeof(env));
	env.PRIM.PRIM = 6;
	env.PRIM.TME = 1;
	env.DIMX.DM00 = -4;
	env.DIMX.DM33 = 3;
	env.BITBLTBUF.DBP = 0x1A0;
	env.TRXREG.RRW = 640;
	GSDrawingContext& ctx = env.CTXT[0];
	ctx.XYOFFSET.OFX = 0x6C00;
	ctx.XYOFFSET.OFY = 0x7008;
	ctx.TEX1.K = -24;
	ctx.ALPHA.A = 0;
	ctx.ALPHA.B = 1;
	ctx.ALPHA.C = 2;
	ctx.ALPHA.D = 1;
	ctx.FRAME.FBP = 0x10;
	ctx.ZBUF.ZBP = 0x100;

	// Whatever was in the file before goes.
	{
		std::ofstream(path) << "stale\n";
	}
	env.Dump(path.c_str());
	ctx.Dump(path.c_str());

	std::ifstream in(path);
	std::stringstream ss;
	ss << in.rdbuf();
	const std::string text = ss.str();

	EXPECT_EQ(text.rfind("PRIM:\n    PRIM: 6 # ", 0), 0u) << text.substr(0, 40);
	EXPECT_EQ(text.find("stale"), std::string::npos);
	const size_t envEnd = text.find("TRXREG:\n    RRH: 0\n    RRW: 640\n\n");
	const size_t ctxStart = text.find("XYOFFSET:\n    OFX: 1728.0000\n    OFY: 1792.5000\n\n");
	ASSERT_NE(envEnd, std::string::npos);
	ASSERT_NE(ctxStart, std::string::npos);
	EXPECT_LT(envEnd, ctxStart);
	EXPECT_NE(text.find("    TME: 1\n"), std::string::npos);
	EXPECT_NE(text.find("    DM33: 3\n    DM30: 0\n"), std::string::npos);
	EXPECT_NE(text.find("    DM00: -4\n"), std::string::npos);
	EXPECT_NE(text.find("    DBP: 0x1a0\n"), std::string::npos);
	EXPECT_NE(text.find("    K: -1.5000\n"), std::string::npos);
	EXPECT_NE(text.find("    # => (Cs - Cd) * Af + Cd\n\n"), std::string::npos);
	EXPECT_NE(text.find("FRAME:\n    FBP: 0x200 # (*32)\n"), std::string::npos);
	EXPECT_NE(text.find("ZBUF:\n    ZBP: 0x2000 # (*32)\n"), std::string::npos);
	EXPECT_EQ(text.substr(text.size() - 2), "\n\n");

	// A file that cannot be opened is skipped.
	const std::string missing = (dir.path() / "no" / "such.txt").string();
	env.Dump(missing.c_str());
	ctx.Dump(missing.c_str());
	EXPECT_FALSE(std::ifstream(missing).good());
}
