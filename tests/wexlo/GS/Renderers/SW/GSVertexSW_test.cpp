/*
 * Checks the vertex converters in the table GSVertexSW::s_cvb, which is indexed by primitive
 * class, texturing, fixed-point coordinates and division by Q. A scalar model converts each random
 * vertex, and the results are compared as bits, so rounding has to agree as well. The suite's
 * set-up creates a local memory before it calls InitStatic, because the model looks up depth
 * formats in the table that memory fills. Further tests give worked numbers, the pairing of Q in
 * sprites, and counts for which nothing may be written.
 */
#include "wexlo/GS/Renderers/SW/GSVertexSW.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
	GSDrawingContext MakeContext(u32 ofx, u32 ofy, u32 tw, u32 th, u32 zpsm)
	{
		GSDrawingContext ctx;
		std::memset(static_cast<void*>(&ctx), 0, sizeof(ctx));
		ctx.XYOFFSET.OFX = ofx;
		ctx.XYOFFSET.OFY = ofy;
		ctx.TEX0.TW = tw;
		ctx.TEX0.TH = th;
		ctx.ZBUF.PSM = zpsm;
		return ctx;
	}

	// Takes raw register values: x, y, u and v have 4 fraction bits, so 16 units make a pixel or
	// texel.
	GSVertex MakeVertex(u16 x, u16 y, u32 z, u8 r, u8 g, u8 b, u8 a, float s, float t, float q, u16 u, u16 v, u8 f)
	{
		GSVertex vx;
		std::memset(static_cast<void*>(&vx), 0, sizeof(vx));
		vx.ST.S = s;
		vx.ST.T = t;
		vx.RGBAQ.R = r;
		vx.RGBAQ.G = g;
		vx.RGBAQ.B = b;
		vx.RGBAQ.A = a;
		vx.RGBAQ.Q = q;
		vx.XYZ.X = x;
		vx.XYZ.Y = y;
		vx.XYZ.Z = z;
		vx.UV.U = u;
		vx.UV.V = v;
		vx.FOG = f;
		return vx;
	}

	// The conversion of one vertex, written lane by lane from the format's description.
	struct Expected
	{
		// Lanes 2 and 3 are filled for sprites only; for the other classes z takes the same eight
		// bytes.
		float p[4];
		double z;
		float t[4];
		// Raw depth word of a sprite, in the lane where the other classes keep fog in t[3].
		u32 tw_bits;
		float c[4];
	};

	Expected Model(const GSDrawingContext& ctx, const GSVertex* src, int i, int n, int cls, int tme, int fst, int div)
	{
		const GSVertex& v = src[i];
		const bool sprite = cls == 3;
		Expected e{};
		// Subtracts as signed integers, so a vertex left of the offset comes out negative. 0x8008
		// - 0x8000 is 8 units, or 0.5 pixel.
		e.p[0] = static_cast<float>(static_cast<int>(v.XYZ.X) - static_cast<int>(ctx.XYOFFSET.OFX)) * 0.0625f;
		e.p[1] = static_cast<float>(static_cast<int>(v.XYZ.Y) - static_cast<int>(ctx.XYOFFSET.OFY)) * 0.0625f;
		const float fog = static_cast<float>(v.FOG) * 128.0f;
		if (sprite)
		{
			// Goes through a signed integer, so a depth above 0x7FFFFFFF turns negative here; the
			// raw word in the texture lane keeps the unsigned value.
			e.p[2] = static_cast<float>(static_cast<s32>(v.XYZ.Z));
			e.p[3] = fog;
		}
		else
		{
			// A double holds each 32-bit depth exactly, which a float with its 24 significant bits
			// cannot.
			e.z = static_cast<double>(v.XYZ.Z);
		}
		e.c[0] = static_cast<float>(v.RGBAQ.R << 7);
		e.c[1] = static_cast<float>(v.RGBAQ.G << 7);
		e.c[2] = static_cast<float>(v.RGBAQ.B << 7);
		e.c[3] = static_cast<float>(v.RGBAQ.A << 7);
		// Texture size times 2^16, giving texels with 16 fraction bits: for TW 3 the factor is
		// 524288.
		const float sx = 65536.0f * static_cast<float>(1u << ctx.TEX0.TW);
		const float sy = 65536.0f * static_cast<float>(1u << ctx.TEX0.TH);
		if (!tme)
		{
			e.t[0] = e.t[1] = e.t[2] = 0.0f;
		}
		else if (fst)
		{
			// Going from 4 fraction bits to 16 takes a factor of 4096: 0x40, which is 4 texels,
			// becomes 262144.
			e.t[0] = static_cast<float>(v.UV.U) * 4096.0f;
			e.t[1] = static_cast<float>(v.UV.V) * 4096.0f;
			// In this mode the third lane holds the fog byte scaled like U and V, and the
			// comparison covers that lane too.
			e.t[2] = static_cast<float>(v.FOG) * 4096.0f;
		}
		else if (!div)
		{
			e.t[0] = v.ST.S * sx;
			e.t[1] = v.ST.T * sy;
			e.t[2] = v.RGBAQ.Q;
		}
		else
		{
			// With an even number of vertices left, this one is the first of a pair and takes the
			// Q of the second. At least two are left then, so i + 1 stays inside the array.
			const float q = (sprite && ((n - i) % 2) == 0) ? src[i + 1].RGBAQ.Q : v.RGBAQ.Q;
			// Divides before scaling; another order could round differently and break the bitwise
			// comparison.
			e.t[0] = (v.ST.S / q) * sx;
			e.t[1] = (v.ST.T / q) * sy;
			e.t[2] = q;
		}
		if (sprite)
		{
			const u32 cls_z = GSLocalMemory::m_psm[ctx.ZBUF.PSM].colorClass & 3;
			// The largest depth the format can store: class 0 keeps 32 bits, class 1 gives
			// 0xFFFFFF and class 2 gives 0xFFFF.
			const u32 zmax = 0xFFFFFFFFu >> (8 * cls_z);
			// Clamps and does not cut off bits: 0x12345 over a 16-bit buffer becomes 0xFFFF, not
			// 0x2345.
			e.tw_bits = v.XYZ.Z < zmax ? v.XYZ.Z : zmax;
		}
		else
		{
			e.t[3] = fog;
		}
		return e;
	}

	void ExpectConverted(const Expected& e, const GSVertexSW& d, bool sprite, const char* what)
	{
		SCOPED_TRACE(what);
		EXPECT_EQ(0, std::memcmp(&e.p[0], &d.position.F32[0], 8));
		if (sprite)
			EXPECT_EQ(0, std::memcmp(&e.p[2], &d.position.F32[2], 8));
		else
			EXPECT_EQ(0, std::memcmp(&e.z, &d.position.F64[1], 8));
		// Only the first three lanes; the fourth is an integer for sprites and a float otherwise,
		// so it is checked by itself.
		EXPECT_EQ(0, std::memcmp(e.t, d.texCoord.F32, 12));
		if (sprite)
			EXPECT_EQ(e.tw_bits, d.texCoord.U32[3]);
		else
			EXPECT_EQ(0, std::memcmp(&e.t[3], &d.texCoord.F32[3], 4));
		EXPECT_EQ(0, std::memcmp(e.c, d.colour.F32, 16));
	}

	class GSVertexSWTest : public ::testing::Test
	{
	protected:
		// The format table is filled by the first local memory.
		static void SetUpTestSuite()
		{
			s_memory = new GSLocalMemory();
			GSVertexSW::InitStatic();
		}
		static void TearDownTestSuite()
		{
			delete s_memory;
			s_memory = nullptr;
		}
		static GSLocalMemory* s_memory;
	};
	GSLocalMemory* GSVertexSWTest::s_memory = nullptr;
} // namespace

TEST_F(GSVertexSWTest, EveryMemberMatchesTheModelBitForBit)
{
	std::mt19937 rng(1234);
	// Depth formats of 32, 24 and 16 bits, so each clamp limit can come up.
	const u32 zpsms[3] = {0x30, 0x31, 0x32};
	for (int cls = 0; cls < 4; cls++)
		for (int tme = 0; tme < 2; tme++)
			for (int fst = 0; fst < 2; fst++)
				for (int div = 0; div < 2; div++)
					for (int n : {7, 8})
					{
						const GSDrawingContext ctx =
							MakeContext(rng() & 0xFFFF, rng() & 0xFFFF, rng() % 11, rng() % 11, zpsms[rng() % 3]);
						std::vector<GSVertex> src(n);
						for (auto& v : src)
						{
							// Q stays at 0.25 or more, which keeps the division away from zero.
							std::uniform_real_distribution<float> st(-4.0f, 4.0f), q(0.25f, 8.0f);
							v = MakeVertex(rng() & 0xFFFF, rng() & 0xFFFF, static_cast<u32>(rng()), rng() & 255, rng() & 255,
								rng() & 255, rng() & 255, st(rng), st(rng), q(rng), rng() & 0xFFFF, rng() & 0xFFFF, rng() & 255);
						}
						std::vector<GSVertexSW> dst(n);
						// The counts 7 and 8 let sprite pairs start at an odd and at an even
						// vertex.
						GSVertexSW::s_cvb[cls][tme][fst][div](&ctx, dst.data(), src.data(), static_cast<u32>(n));
						for (int i = 0; i < n; i++)
						{
							const std::string what = "cls " + std::to_string(cls) + " tme " + std::to_string(tme) + " fst " +
								std::to_string(fst) + " div " + std::to_string(div) + " n " + std::to_string(n) + " vertex " +
								std::to_string(i);
							ExpectConverted(Model(ctx, src.data(), i, n, cls, tme, fst, div), dst[i], cls == 3, what.c_str());
						}
					}
}

TEST_F(GSVertexSWTest, WorkedExamples)
{
	const GSDrawingContext ctx = MakeContext(0x8000, 0x8000, 3, 3, 0x32);
	GSVertex v[2];
	v[0] = MakeVertex(0x8008, 0x8000, 0x12345, 1, 2, 3, 4, 0, 0, 1, 0x40, 0, 0);
	v[1] = v[0];
	GSVertexSW d[2];

	// A point half a pixel right of the offset.
	GSVertexSW::s_cvb[0][0][0][0](&ctx, d, v, 1);
	EXPECT_EQ(0.5f, d[0].position.x);
	EXPECT_EQ(0.0f, d[0].position.y);

	// Fixed-point U of 4 texels.
	GSVertexSW::s_cvb[2][1][1][0](&ctx, d, v, 1);
	EXPECT_EQ(262144.0f, d[0].texCoord.x);

	// A sprite's depth over a 16-bit depth buffer: clamped raw word, exact float in position.
	GSVertexSW::s_cvb[3][0][0][0](&ctx, d, v, 2);
	EXPECT_EQ(0xFFFFu, d[0].texCoord.U32[3]);
	// 74565 is 0x12345: the float keeps the depth that the raw word has clamped.
	EXPECT_EQ(74565.0f, d[0].position.z);
	EXPECT_EQ(1.0f * 128.0f, d[0].colour.r);
}

TEST_F(GSVertexSWTest, SpritesPairTheSecondQ)
{
	// With TW and TH at 0 the scale is 65536. The Q values 2, 4 and 8 divide it exactly, so each
	// result shows which Q was used.
	const GSDrawingContext ctx = MakeContext(0, 0, 0, 0, 0x30);
	GSVertex v[3];
	v[0] = MakeVertex(0, 0, 0, 0, 0, 0, 0, 1.0f, 1.0f, 2.0f, 0, 0, 0);
	v[1] = MakeVertex(0, 0, 0, 0, 0, 0, 0, 1.0f, 1.0f, 4.0f, 0, 0, 0);
	v[2] = MakeVertex(0, 0, 0, 0, 0, 0, 0, 1.0f, 1.0f, 8.0f, 0, 0, 0);
	GSVertexSW d[3];

	// Even count: both vertices of the pair use the second Q.
	GSVertexSW::s_cvb[3][1][0][1](&ctx, d, v, 2);
	EXPECT_EQ(65536.0f / 4.0f, d[0].texCoord.x);
	EXPECT_EQ(65536.0f / 4.0f, d[1].texCoord.x);

	// Odd count: the first vertex pairs with the second, the last one keeps its own Q.
	GSVertexSW::s_cvb[3][1][0][1](&ctx, d, v, 3);
	EXPECT_EQ(65536.0f / 2.0f, d[0].texCoord.x); // three left: odd, own Q
	EXPECT_EQ(65536.0f / 8.0f, d[1].texCoord.x); // two left: even, next Q
	EXPECT_EQ(65536.0f / 8.0f, d[2].texCoord.x);

	// Triangles always use their own Q.
	GSVertexSW::s_cvb[2][1][0][1](&ctx, d, v, 2);
	EXPECT_EQ(65536.0f / 2.0f, d[0].texCoord.x);
	EXPECT_EQ(65536.0f / 4.0f, d[1].texCoord.x);
}

TEST_F(GSVertexSWTest, NonPositiveCountsConvertNothingAndInitIsIdempotent)
{
	const GSDrawingContext ctx = MakeContext(0, 0, 0, 0, 0x30);
	GSVertex v[1];
	v[0] = MakeVertex(16, 16, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
	GSVertexSW d[1];
	std::memset(static_cast<void*>(d), 0xA5, sizeof(d));
	// The last two counts are negative as signed numbers. Taken as unsigned they would run far
	// beyond these one-element arrays.
	for (u32 count : {0u, 0x80000000u, 0xFFFFFFFFu})
		for (int cls = 0; cls < 4; cls++)
			GSVertexSW::s_cvb[cls][1][0][1](&ctx, d, v, count);
	const u8* bytes = reinterpret_cast<const u8*>(d);
	for (size_t i = 0; i < sizeof(d); i++)
		ASSERT_EQ(0xA5, bytes[i]) << i;

	// 4 * 2 * 2 * 2 entries, copied so that a second InitStatic can be seen to change nothing.
	GSVertexSW::ConvertFunction before[32];
	std::memcpy(before, GSVertexSW::s_cvb, sizeof(before));
	GSVertexSW::InitStatic();
	EXPECT_EQ(0, std::memcmp(before, GSVertexSW::s_cvb, sizeof(before)));
	for (auto f : before)
		EXPECT_NE(nullptr, f);
	// Each entry is the instance of its own indices.
	EXPECT_EQ((&isa_native::ConvertVertexBuffer<3, 1, 0, 1>), GSVertexSW::s_cvb[3][1][0][1]);
	EXPECT_EQ((&isa_native::ConvertVertexBuffer<1, 0, 1, 0>), GSVertexSW::s_cvb[1][0][1][0]);
}
