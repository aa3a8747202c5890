// The vertex trace: every walker of the table against a plain per-vertex reference on random
// batches (special Q values included), and the derived bits of Update.
#include "GSCoreState.h"

#include "common/Console.h"
#include "wexlo/GS/GSConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
	// Holds the expected results in the form the trace stores them: integer colour, then positions
	// and texture coordinates as floats, already offset and scaled. nanLanes uses four bits per
	// texture lane, lane 0 lowest.
	struct RefResult
	{
		u32 cmin[4], cmax[4];
		float pmin[4], pmax[4];
		float tmin[4], tmax[4];
		u32 nanLanes;
	};

	// What the trace must report, computed vertex by vertex from the contribution rules.
	RefResult Reference(const GSVertex* v, const u16* idx, int count, int primclass, bool iip, bool tme, bool fst, bool color,
		const GSDrawingContext& ctx)
	{
		// Each minimum starts at the top of its range and each maximum at the bottom, so the first
		// vertex always replaces both. A lane that gets no value keeps these inverted bounds.
		u32 cmin[4] = {255, 255, 255, 255}, cmax[4] = {0, 0, 0, 0};
		// Positions are gathered as unsigned integers and become floats only at the end. A Z of
		// 0x80000000 or more must compare as large, not as negative, and comparing integers loses
		// no low bits.
		u32 pmin[4] = {~0u, ~0u, ~0u, ~0u}, pmax[4] = {0, 0, 0, 0};
		float tmin[4] = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX}, tmax[4] = {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
		u32 uvmin[2] = {~0u, ~0u}, uvmax[2] = {0, 0};
		bool nan[4] = {};

		auto colour = [&](const GSVertex& x)
		{
			const u8 c[4] = {x.RGBAQ.R, x.RGBAQ.G, x.RGBAQ.B, x.RGBAQ.A};
			for (int k = 0; k < 4; k++)
			{
				cmin[k] = std::min<u32>(cmin[k], c[k]);
				cmax[k] = std::max<u32>(cmax[k], c[k]);
			}
		};
		auto lane = [](u32* lo, u32* hi, int k, u32 val)
		{
			lo[k] = std::min(lo[k], val);
			hi[k] = std::max(hi[k], val);
		};
		// q is a separate argument because the first corner of a sprite is divided by the Q of the
		// second one, not by its own.
		auto texture = [&](const GSVertex& x, float q)
		{
			if (fst)
			{
				lane(uvmin, uvmax, 0, x.UV.U);
				lane(uvmin, uvmax, 1, x.UV.V);
				return;
			}
			// Q fills lanes 2 and 3. With S = 1 and Q = 0 lane 0 is an infinity and takes part in
			// the range; with S = 0 and Q = 0 it is a NaN.
			const float t[4] = {x.ST.S / q, x.ST.T / q, q, q};
			for (int k = 0; k < 4; k++)
			{
				// A NaN is recorded but kept out of the range. If every value of a lane is NaN,
				// the lane keeps FLT_MAX and -FLT_MAX, and scaling by two or more below turns
				// these into infinities.
				if (std::isnan(t[k]))
				{
					nan[k] = true;
					continue;
				}
				tmin[k] = std::min(tmin[k], t[k]);
				tmax[k] = std::max(tmax[k], t[k]);
			}
		};
		auto xy = [&](const GSVertex& x)
		{
			lane(pmin, pmax, 0, x.XYZ.X);
			lane(pmin, pmax, 1, x.XYZ.Y);
		};
		auto zf = [&](const GSVertex& x)
		{
			lane(pmin, pmax, 2, x.XYZ.Z);
			lane(pmin, pmax, 3, x.FOG);
		};

		// Sprites go pair by pair: both corners count for X and Y, but depth, fog, colour and Q
		// come from the second vertex alone. An odd vertex left at the end is ignored.
		if (primclass == 3)
		{
			for (int i = 0; i + 1 < count; i += 2)
			{
				const GSVertex& a = v[idx[i]];
				const GSVertex& b = v[idx[i + 1]];
				xy(a);
				xy(b);
				zf(b);
				if (color)
					colour(b);
				if (tme)
				{
					texture(a, b.RGBAQ.Q);
					texture(b, b.RGBAQ.Q);
				}
			}
		}
		else
		{
			const int n = primclass + 1;
			for (int i = 0; i < count; i++)
			{
				const GSVertex& a = v[idx[i]];
				xy(a);
				zf(a);
				if (tme)
					texture(a, a.RGBAQ.Q);
				// Points and smooth shading use the colour of each vertex; flat shading uses the
				// last vertex of the primitive. For triangles n is 3, so vertices 2, 5, 8 and so
				// on count.
				const bool carriesColour = primclass == 0 || iip || (i % n) == n - 1;
				if (color && carriesColour)
					colour(a);
			}
		}

		RefResult r{};
		for (int k = 0; k < 4; k++)
		{
			r.cmin[k] = color ? cmin[k] : 0;
			r.cmax[k] = color ? cmax[k] : 0;
		}
		const float off[2] = {static_cast<float>(ctx.XYOFFSET.OFX), static_cast<float>(ctx.XYOFFSET.OFY)};
		for (int k = 0; k < 2; k++)
		{
			// X, Y and the offset have four fractional bits. X = 40 with an offset of 16 gives (40
			// - 16) / 16 = 1.5. An X below the offset gives a negative result.
			r.pmin[k] = (static_cast<float>(static_cast<int>(pmin[k])) - off[k]) * (1.0f / 16);
			r.pmax[k] = (static_cast<float>(static_cast<int>(pmax[k])) - off[k]) * (1.0f / 16);
		}
		// Z is converted straight from unsigned, without the detour through int used for the other
		// lanes, since that would make values from 0x80000000 up negative. Above 2^24 the
		// conversion rounds.
		r.pmin[2] = static_cast<float>(pmin[2]);
		r.pmax[2] = static_cast<float>(pmax[2]);
		r.pmin[3] = static_cast<float>(static_cast<int>(pmin[3]));
		r.pmax[3] = static_cast<float>(static_cast<int>(pmax[3]));

		if (!tme)
		{
			for (int k = 0; k < 4; k++)
				r.tmin[k] = r.tmax[k] = 0.0f;
		}
		else if (fst)
		{
			for (int k = 0; k < 4; k++)
			{
				// UV results fill all four lanes: 0 and 1 hold U and V divided by 16, 2 and 3
				// repeat them unscaled. U = 40 gives 2.5 in lane 0 and 40 in lane 2.
				const float s = k < 2 ? 1.0f / 16 : 1.0f;
				r.tmin[k] = static_cast<float>(uvmin[k & 1]) * s;
				r.tmax[k] = static_cast<float>(uvmax[k & 1]) * s;
			}
		}
		else
		{
			// S and T are scaled to texels by the texture size, which is stored as a power of two:
			// TW = 8 multiplies by 256. Both Q lanes stay as they are.
			const float s[4] = {
				std::ldexp(1.0f, static_cast<int>(ctx.TEX0.TW)), std::ldexp(1.0f, static_cast<int>(ctx.TEX0.TH)), 1.0f, 1.0f};
			for (int k = 0; k < 4; k++)
			{
				r.tmin[k] = tmin[k] * s[k];
				r.tmax[k] = tmax[k] * s[k];
			}
			// Each lane that saw a NaN sets its whole group of four bits, except that bit 2 is
			// cleared afterwards. A NaN in S/Q alone gives 0xB; a NaN in Q reaches every lane and
			// gives 0xFFFB.
			for (int k = 0; k < 4; k++)
				if (nan[k])
					r.nanLanes |= 0xFu << (4 * k);
			r.nanLanes &= ~4u;
		}
		return r;
	}

	// A NaN never compares equal to itself, so two NaNs have to be accepted explicitly. Zeros of
	// either sign count as equal.
	bool SameFloat(float a, float b)
	{
		return a == b || (std::isnan(a) && std::isnan(b));
	}

	std::string Lanes(const float* a)
	{
		return std::to_string(a[0]) + " " + std::to_string(a[1]) + " " + std::to_string(a[2]) + " " + std::to_string(a[3]);
	}

	// Builds a new GSCoreState for each test, so flags the trace latches do not carry over. Tests
	// set registers through Prim() and Ctx() of that object, and Update reads them there, as it is
	// handed only vertices, indices, counts and the class.
	class VertexTraceTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_gs = std::make_unique<GSCoreState>();
			m_gs->UseLiveContext();
			// Tests overwrite the shared GSConfig. Saving it here lets TearDown restore it even
			// when an ASSERT leaves a test early.
			m_savedConfig = GSConfig;
		}
		void TearDown() override { GSConfig = m_savedConfig; }

		GSVertexTrace& Trace() { return m_gs->m_vertex_trace; }

		std::unique_ptr<GSCoreState> m_gs;
		WexloConfig::GSOptions m_savedConfig;
	};

	GSVertex RandomVertex(std::mt19937& rng)
	{
		// These values drive the divisions to infinities, NaNs and very large results, which plain
		// random numbers between -4 and 4 would hardly ever produce.
		static const float specialQ[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
			-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 1e-30f, 1e31f};
		static const float specialST[] = {
			0.0f, 1.0f, -3.5f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
		std::uniform_real_distribution<float> f(-4.0f, 4.0f);
		GSVertex v;
		std::memset(static_cast<void*>(&v), 0, sizeof(v));
		// One draw decides which fields get a special value. The masks 7, 0x38 and 0x1C0 cover
		// separate groups of three bits, so S, T and Q are each special one time in eight,
		// independently.
		const u32 r = rng();
		v.ST.S = (r & 7) == 0 ? specialST[rng() % 5] : f(rng);
		v.ST.T = (r & 0x38) == 0 ? specialST[rng() % 5] : f(rng);
		v.RGBAQ.R = static_cast<u8>(rng());
		v.RGBAQ.G = static_cast<u8>(rng());
		v.RGBAQ.B = static_cast<u8>(rng());
		v.RGBAQ.A = static_cast<u8>(rng());
		v.RGBAQ.Q = (r & 0x1C0) == 0 ? specialQ[rng() % 7] : f(rng);
		v.XYZ.X = static_cast<u16>(rng());
		v.XYZ.Y = static_cast<u16>(rng());
		v.XYZ.Z = rng();
		v.UV.U = static_cast<u16>(rng() & 0x3FFF);
		v.UV.V = static_cast<u16>(rng() & 0x3FFF);
		v.FOG = rng() & 0xFF;
		return v;
	}
} // namespace

// Every slot of the table is walked over random batches and compared with the reference of the
// walker the slot stands for (FST without texture and shading on sprites do not matter).
TEST_F(VertexTraceTest, EveryWalkerAgreesWithTheReference)
{
	// The fixed seed makes the generator give the same sequence on each run, so a failing round
	// can be reproduced.
	std::mt19937 rng(1234);
	GSDrawingContext& ctx = m_gs->Ctx();
	// The vertices sit on a 32-byte boundary. Memory from the aligned form of operator new must go
	// back through the matching delete with the same alignment, which happens after the done
	// label.
	auto* vertices = static_cast<GSVertex*>(::operator new(sizeof(GSVertex) * 64, std::align_val_t(32)));
	std::vector<u16> idx(96);

	int compared = 0;
	for (int round = 0; round < 40; round++)
	{
		for (int i = 0; i < 64; i++)
			vertices[i] = RandomVertex(rng);
		ctx.XYOFFSET.OFX = rng() & 0xFFFF;
		ctx.XYOFFSET.OFY = rng() & 0xFFFF;
		ctx.TEX0.TW = rng() % 11;
		ctx.TEX0.TH = rng() % 11;
		for (auto& i : idx)
			i = static_cast<u16>(rng() % 64);

		for (int pc = 0; pc < 4; pc++)
		{
			// Counts reach at most 90 (30 triangles), which fits the 96 indices. Indices are drawn
			// at random, so a vertex may occur several times in a batch.
			const int n = pc == 3 ? 2 : pc + 1;
			// Whole primitives, and for points an odd count so the single-vertex tail runs.
			const int count = pc == 0 ? 1 + 2 * static_cast<int>(rng() % 40) : n * (1 + static_cast<int>(rng() % 30));
			for (int color = 0; color < 2; color++)
				for (int fst = 0; fst < 2; fst++)
					for (int tme = 0; tme < 2; tme++)
						for (int iip = 0; iip < 2; iip++)
						{
							GSVertexTrace& vt = Trace();
							// The marker tells a walker that writes 0 to the mask from one that
							// does not touch it.
							vt.m_nan_lanes = 0xDEAD;
							// The walker is called straight from the table, so nothing that Update
							// adds afterwards is part of this comparison.
							vt.m_find_min_max[color][fst][tme][iip][pc](vt, vertices, idx.data(), count);
							// Slots whose flags have no effect are mapped to the walker they
							// share: FST counts only with texture, and shading does not count for
							// sprites.
							const bool effFst = tme && fst;
							const bool effIip = pc != 3 && iip;
							const RefResult r = Reference(vertices, idx.data(), count, pc, effIip, tme, effFst, color, ctx);

							SCOPED_TRACE("round " + std::to_string(round) + " class " + std::to_string(pc) + " iip " +
								std::to_string(iip) + " tme " + std::to_string(tme) + " fst " + std::to_string(fst) + " color " +
								std::to_string(color));
							for (int k = 0; k < 4; k++)
							{
								EXPECT_EQ(vt.m_min.c.U32[k], r.cmin[k]) << k;
								EXPECT_EQ(vt.m_max.c.U32[k], r.cmax[k]) << k;
								EXPECT_TRUE(SameFloat(vt.m_min.p.F32[k], r.pmin[k]))
									<< k << ": " << Lanes(vt.m_min.p.F32) << " vs " << Lanes(r.pmin);
								EXPECT_TRUE(SameFloat(vt.m_max.p.F32[k], r.pmax[k]))
									<< k << ": " << Lanes(vt.m_max.p.F32) << " vs " << Lanes(r.pmax);
								EXPECT_TRUE(SameFloat(vt.m_min.t.F32[k], r.tmin[k]))
									<< k << ": " << Lanes(vt.m_min.t.F32) << " vs " << Lanes(r.tmin);
								EXPECT_TRUE(SameFloat(vt.m_max.t.F32[k], r.tmax[k]))
									<< k << ": " << Lanes(vt.m_max.t.F32) << " vs " << Lanes(r.tmax);
							}
							// UV walkers leave the NaN mask alone.
							EXPECT_EQ(vt.m_nan_lanes, effFst ? 0xDEADu : r.nanLanes);
							compared++;
							// Stops at the first combination that fails rather than flooding the
							// output. The goto leaves all the loops at once and still reaches the
							// delete, which a return from an ASSERT would skip.
							if (HasFailure())
								goto done;
						}
		}
	}
done:
	::operator delete(vertices, std::align_val_t(32));
	// 40 rounds, 4 classes and 16 flag combinations make 2560 comparisons. An early exit shows up
	// here as well.
	EXPECT_EQ(compared, 40 * 4 * 16);
}

// The 64 slots hold 2 colour choices times 3 texture modes (none, ST, UV) times 7 pairs of class
// and shading. Points, lines and triangles have two shadings each and sprites one, hence 42.
TEST_F(VertexTraceTest, TableHoldsFortyTwoDistinctWalkers)
{
	std::vector<GSVertexTrace::FindMinMaxPtr> seen;
	for (auto& a : Trace().m_find_min_max)
		for (auto& b : a)
			for (auto& c : b)
				for (auto& d : c)
					for (auto f : d)
					{
						ASSERT_NE(f, nullptr);
						if (std::find(seen.begin(), seen.end(), f) == seen.end())
							seen.push_back(f);
					}
	EXPECT_EQ(seen.size(), 42u);
	auto& t = Trace().m_find_min_max;
	// [color][fst][tme][iip][class]
	EXPECT_EQ(t[1][1][0][1][2], t[1][0][0][1][2]);
	EXPECT_EQ(t[0][1][1][1][3], t[0][1][1][0][3]);
	EXPECT_NE(t[1][1][1][1][2], t[1][0][1][1][2]);
}

namespace
{
	// Collects vertices with indices that simply count up. Another Add may move the storage, so
	// data() has to be fetched after the last one.
	struct Batch
	{
		std::vector<GSVertex> v;
		std::vector<u16> idx;

		void Add(u16 x, u16 y, u32 z, u8 r = 0, u8 g = 0, u8 b = 0, u8 a = 0, float s = 0, float t = 0, float q = 1)
		{
			GSVertex vx;
			std::memset(static_cast<void*>(&vx), 0, sizeof(vx));
			vx.XYZ.X = x;
			vx.XYZ.Y = y;
			vx.XYZ.Z = z;
			vx.RGBAQ.R = r;
			vx.RGBAQ.G = g;
			vx.RGBAQ.B = b;
			vx.RGBAQ.A = a;
			vx.ST.S = s;
			vx.ST.T = t;
			vx.RGBAQ.Q = q;
			// The index is taken before the vertex is appended, when size() is still the position
			// the vertex will get. In the other order each index would be one too high.
			idx.push_back(static_cast<u16>(v.size()));
			v.push_back(vx);
		}
	};
} // namespace

TEST_F(VertexTraceTest, UpdateSelectsTheWalkerAndDerivesTheConstantBits)
{
	GSVertexTrace& vt = Trace();
	GIFRegPRIM& prim = m_gs->Prim();
	GSDrawingContext& ctx = m_gs->Ctx();

	// Flat lines: only the second vertex of each carries the colour.
	{
		prim = {};
		prim.PRIM = GS_LINELIST;
		Batch b;
		b.Add(0, 0, 1, 0, 0, 0, 0);
		b.Add(16, 16, 1, 255, 255, 255, 255);
		b.Add(32, 0, 1, 0, 0, 0, 0);
		b.Add(48, 16, 1, 255, 255, 255, 255);
		vt.Update(b.v.data(), b.idx.data(), 4, 4, GS_LINE_CLASS);
		EXPECT_EQ(vt.m_primclass, GS_LINE_CLASS);
		EXPECT_TRUE(vt.m_min.c.eq(GSVector4i(255, 255, 255, 255)));
		EXPECT_TRUE(vt.m_max.c.eq(GSVector4i(255, 255, 255, 255)));
		// In m_eq a set bit marks a component that is constant over the batch. Colour takes the
		// low 16 bits, four per channel with alpha on top; X is bit 16, Z is bit 18, and the
		// texture lanes start at bit 20.
		EXPECT_EQ(vt.m_eq & 0xFFFF, 0xFFFFu);
		EXPECT_EQ(vt.m_eq & (1u << 16), 0u); // x varies
		EXPECT_NE(vt.m_eq & (1u << 18), 0u); // z constant
	}

	// DECAL with TCC 1: no colour traced at all.
	{
		prim = {};
		prim.PRIM = GS_TRIANGLELIST;
		prim.IIP = 1;
		prim.TME = 1;
		ctx.TEX0.TFX = 1;
		ctx.TEX0.TCC = 1;
		Batch b;
		b.Add(0, 0, 0, 10, 20, 30, 40, 0.5f, 0.5f, 1.0f);
		b.Add(16, 0, 0, 50, 60, 70, 80, 0.25f, 0.5f, 1.0f);
		b.Add(0, 16, 0, 90, 91, 92, 93, 0.5f, 0.75f, 1.0f);
		// Untraced colour is reported as zero for both ends and therefore counts as constant,
		// although the three vertices differ.
		vt.Update(b.v.data(), b.idx.data(), 3, 3, GS_TRIANGLE_CLASS);
		EXPECT_TRUE(vt.m_min.c.eq(GSVector4i::zero()));
		EXPECT_TRUE(vt.m_max.c.eq(GSVector4i::zero()));
		EXPECT_EQ(vt.m_eq & 0xFFFF, 0xFFFFu);
		// q is 1 throughout, s and t vary.
		EXPECT_EQ((vt.m_eq >> 20) & 0xF, 0xCu);
		// prim is reset at the start of each block, but the context is not, so these fields are
		// put back for the blocks that follow.
		ctx.TEX0.TFX = 0;
		ctx.TEX0.TCC = 0;
	}

	// Coverage alpha on triangles without blending forces alpha 128.
	{
		prim = {};
		prim.PRIM = GS_TRIANGLELIST;
		prim.IIP = 1;
		prim.AA1 = 1;
		Batch b;
		b.Add(0, 0, 0, 1, 2, 3, 4);
		b.Add(16, 0, 0, 1, 2, 3, 200);
		b.Add(0, 16, 0, 1, 2, 3, 9);
		// The vertices' alpha runs from 4 to 200. The forced 128 replaces both ends, so the alpha
		// bits of m_eq report a constant.
		vt.Update(b.v.data(), b.idx.data(), 3, 3, GS_TRIANGLE_CLASS);
		EXPECT_EQ(vt.m_min.c.a, 128);
		EXPECT_EQ(vt.m_max.c.a, 128);
		EXPECT_EQ((vt.m_eq >> 12) & 0xF, 0xFu);
		// With blending on the vertices' alpha stands.
		prim.ABE = 1;
		vt.Update(b.v.data(), b.idx.data(), 3, 3, GS_TRIANGLE_CLASS);
		EXPECT_EQ(vt.m_min.c.a, 4);
		EXPECT_EQ(vt.m_max.c.a, 200);
	}

	// An empty batch changes nothing.
	{
		const GS_PRIM_CLASS before = vt.m_primclass;
		vt.m_alpha.valid = true;
		// With null pointers the call must return before it reads a vertex. The sprite class
		// passed here differs from the triangle class left by the last batch, so a stored class
		// would be noticed.
		vt.Update(nullptr, nullptr, 0, 0, GS_SPRITE_CLASS);
		EXPECT_EQ(vt.m_primclass, before);
		EXPECT_TRUE(vt.m_alpha.valid);
		vt.Update(nullptr, nullptr, 0, 0, GS_POINT_CLASS);
	}
}

TEST_F(VertexTraceTest, DepthConstancyIsRecheckedOnTheIntegers)
{
	GSVertexTrace& vt = Trace();
	GIFRegPRIM& prim = m_gs->Prim();
	GSDrawingContext& ctx = m_gs->Ctx();
	ctx.TEST.ZTE = 1;
	ctx.TEST.ZTST = 2; // GEQUAL

	// A sprite carries its depth on the second vertex only.
	prim = {};
	prim.PRIM = GS_SPRITE;
	Batch sprite;
	sprite.Add(0, 0, 5);
	sprite.Add(16, 16, 7);
	vt.Update(sprite.v.data(), sprite.idx.data(), 2, 2, GS_SPRITE_CLASS);
	EXPECT_EQ(vt.m_min.p.z, 7.0f);
	EXPECT_EQ(vt.m_max.p.z, 7.0f);
	EXPECT_NE(vt.m_eq & (1u << 18), 0u);

	// The integer re-check reads the second vertex of each pair only: odd first corners do not count.
	Batch sprites;
	// Near 2^28 neighbouring floats are 32 apart, so 0x10000001 and 0x10000000 become the same
	// float. Only an integer comparison can tell them apart.
	sprites.Add(0, 0, 0x10000001);
	sprites.Add(16, 16, 0x10000000);
	sprites.Add(32, 0, 0x10000001);
	sprites.Add(48, 16, 0x10000000);
	vt.Update(sprites.v.data(), sprites.idx.data(), 4, 4, GS_SPRITE_CLASS);
	EXPECT_NE(vt.m_eq & (1u << 18), 0u);

	struct Case
	{
		u32 z0, z1, z2;
		u32 ztst;
		bool constant;
	};
	// In the first row 0x10000000 OR 0x10000001 gives 0x10000001, which is not z0, so depth
	// varies. In the third 0x10000001 AND 0x10000000 gives 0x10000000, again not z0. Three equal
	// values leave z0 unchanged.
	const Case cases[] = {
		// Equal as floats, different as integers: the OR over an even z0 finds the odd one.
		{0x10000000, 0x10000001, 0x10000000, 2, false},
		{0x10000000, 0x10000001, 0x10000000, 3, false},
		// An odd z0 goes through the AND.
		{0x10000001, 0x10000000, 0x10000001, 2, false},
		{0x10000001, 0x10000001, 0x10000001, 2, true},
		// Without a GEQUAL/GREATER test the float answer stands.
		{0x10000000, 0x10000001, 0x10000000, 1, true},
	};
	prim = {};
	prim.PRIM = GS_TRIANGLELIST;
	for (const Case& c : cases)
	{
		ctx.TEST.ZTST = c.ztst;
		Batch b;
		b.Add(0, 0, c.z0);
		b.Add(16, 0, c.z1);
		b.Add(0, 16, c.z2);
		vt.Update(b.v.data(), b.idx.data(), 3, 3, GS_TRIANGLE_CLASS);
		EXPECT_EQ((vt.m_eq & (1u << 18)) != 0, c.constant) << std::hex << c.z0 << " " << c.z1 << " ztst " << c.ztst;
	}
}

TEST_F(VertexTraceTest, QOverflowLatchesAndWarnsOnce)
{
	// The message has to pass the log level to be captured. The level drops back before the first
	// assertion, so a failing ASSERT cannot leave logging on.
	Log::SetConsoleOutputLevel(LOGLEVEL_DEBUG);
	GSVertexTrace& vt = Trace();
	GIFRegPRIM& prim = m_gs->Prim();
	prim = {};
	prim.PRIM = GS_SPRITE;
	prim.TME = 1;
	Batch b;
	b.Add(0, 0, 0, 0, 0, 0, 0, 1.0f, 1.0f, 2e30f);
	b.Add(16, 16, 0, 0, 0, 0, 0, 1.0f, 1.0f, 4e30f);

	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	vt.Update(b.v.data(), b.idx.data(), 2, 2, GS_SPRITE_CLASS);
	// The same batch again must not print a second warning.
	vt.Update(b.v.data(), b.idx.data(), 2, 2, GS_SPRITE_CLASS);
	// Joining both streams keeps the test independent of which one the log writes to.
	const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	Log::SetConsoleOutputLevel(LOGLEVEL_NONE);

	EXPECT_TRUE(vt.m_precise_stq);
	const std::string text = "Vertex Trace: float overflow detected !";
	const size_t first = out.find(text);
	ASSERT_NE(first, std::string::npos) << out;
	EXPECT_EQ(out.find(text, first + 1), std::string::npos) << out;
	// A sprite's corners share the second vertex's Q.
	EXPECT_NE(out.find("min 4.000000e+30 max 4.000000e+30"), std::string::npos) << out;
}

namespace
{
	// An independent log2 reference for normal positive numbers: frexp gives v = f * 2^x, f in [0.5, 1).
	float ReferenceLog2(float v)
	{
		int x;
		// For v = 3 frexp gives f = 0.75 and x = 2, so m = 1.5 and the exponent is 1; the
		// polynomial adds about 0.5848, for 1.5848 in all. At m = 1 it is zero, which makes powers
		// of two exact: 0.25 gives -2.
		const float f = std::frexp(v, &x);
		const float m = 2.0f * f;
		const float a = 0.204446f, b = -1.0491306f, c = 2.2833028f;
		return static_cast<float>(x - 1) + (m - 1.0f) * ((a * m + b) * m + c);
	}
} // namespace

TEST_F(VertexTraceTest, FilterBitsAndLevelOfDetail)
{
	GSVertexTrace& vt = Trace();
	GIFRegPRIM& prim = m_gs->Prim();
	GSDrawingContext& ctx = m_gs->Ctx();
	prim = {};
	prim.PRIM = GS_TRIANGLELIST;
	prim.TME = 1;
	Batch b;
	b.Add(0, 0, 0, 0, 0, 0, 0, 0.5f, 0.5f, 0.25f);
	b.Add(16, 0, 0, 0, 0, 0, 0, 0.5f, 0.5f, 3.0f);
	b.Add(0, 16, 0, 0, 0, 0, 0, 0.5f, 0.5f, 1.5f);

	EXPECT_FLOAT_EQ(GSVertexTrace::ApproxLog2(1.0f), 0.0f);
	// The comparison is exact, not approximate, so ApproxLog2 must agree with the reference down
	// to the rounding of each value.
	for (float v : {0.25f, 1.5f, 3.0f, 1000.0f, 1e-20f, 7.77e12f})
		EXPECT_EQ(GSVertexTrace::ApproxLog2(v), ReferenceLog2(v)) << v;
	EXPECT_EQ(GSVertexTrace::ApproxLog2(-3.0f), GSVertexTrace::ApproxLog2(3.0f));

	struct Case
	{
		u32 mmag, mmin, mxl, lcm, l;
		int k; // 12-bit signed, 4 fractional bits
		u8 filter;
		// linear is what the registers ask for; opt is the outcome once the filter setting has
		// been applied.
		bool linear, opt;
		float lodx, lody; // NAN: computed from q
	};
	const float Q = NAN;
	const Case cases[] = {
		// MXL 0: magnification filter only.
		{1, 0, 0, 0, 0, 0, 2, true, true, -100, -100},
		{0, 1, 0, 0, 0, 0, 2, false, false, -100, -100},
		// Fixed LOD K: K <= 0 magnifies, K > 0 minifies.
		{0, 1, 1, 1, 0, -16, 2, false, false, -1, -1},
		{0, 1, 1, 1, 0, 0, 2, false, false, 0, 0}, // a LOD of exactly 0 still magnifies
		{0, 1, 1, 1, 0, 32, 2, true, true, 2, 2},
		{0, 4, 1, 1, 0, 32, 2, true, true, 2, 2},
		{0, 2, 1, 1, 0, 32, 2, false, false, 2, 2},
		// LOD from q: log2 of 0.25 .. 3 spans 0, so either filter may apply.
		{1, 0, 1, 0, 1, 8, 2, true, true, Q, Q},
		{0, 0, 1, 0, 1, 8, 2, false, false, Q, Q},
		// The filter setting: 0 nearest, 1 linear, 3 linear except for sprites.
		{1, 1, 1, 1, 0, 0, 0, true, false, 0, 0},
		{0, 0, 1, 1, 0, 0, 1, false, true, 0, 0},
		{0, 0, 1, 1, 0, 0, 3, false, true, 0, 0},
	};
	for (const Case& c : cases)
	{
		GSConfig.filter = c.filter;
		ctx.TEX1 = {};
		ctx.TEX1.MMAG = c.mmag;
		ctx.TEX1.MMIN = c.mmin;
		ctx.TEX1.MXL = c.mxl;
		ctx.TEX1.LCM = c.lcm;
		ctx.TEX1.L = c.l;
		ctx.TEX1.K = c.k;
		// The rows with MXL 0 expect exactly this value afterwards, while the others must replace
		// it.
		vt.m_lod = GSVector2(-100.0f, -100.0f);
		vt.Update(b.v.data(), b.idx.data(), 3, 3, GS_TRIANGLE_CLASS);
		SCOPED_TRACE("mmag " + std::to_string(c.mmag) + " mmin " + std::to_string(c.mmin) + " k " + std::to_string(c.k));
		EXPECT_EQ(vt.m_filter.mmag, c.mmag);
		// MMIN values 1, 4 and above count as linear minification; 0, 2 and 3 do not.
		EXPECT_EQ(vt.m_filter.mmin, c.mmin == 1 || c.mmin >= 4);
		EXPECT_EQ(vt.m_filter.linear, c.linear);
		EXPECT_EQ(vt.m_filter.opt_linear, c.opt);
		if (std::isnan(c.lodx))
		{
			const float K = static_cast<float>(c.k) / 16;
			const float s = static_cast<float>(1 << c.l);
			// The largest q gives the smallest LOD, in x, and the smallest q the largest, in y.
			// With K = 8 and L = 1 that is 0.5 - 1.5848 * 2, about -2.67, and 0.5 + 2 * 2 = 4.5.
			EXPECT_EQ(vt.m_lod.x, K - ReferenceLog2(3.0f) * s);
			EXPECT_EQ(vt.m_lod.y, K - ReferenceLog2(0.25f) * s);
		}
		else
		{
			EXPECT_EQ(vt.m_lod.x, c.lodx);
			EXPECT_EQ(vt.m_lod.y, c.lody);
		}
	}

	// Negative q: the logarithm ignores the sign, so the largest q gives the larger LOD and the two
	// ends swap; the range then spans 0 and either filter may apply.
	{
		GSConfig.filter = 2;
		ctx.TEX1 = {};
		ctx.TEX1.MMIN = 1;
		ctx.TEX1.MXL = 1;
		ctx.TEX1.L = 1;
		ctx.TEX1.K = 8;
		Batch neg;
		neg.Add(0, 0, 0, 0, 0, 0, 0, 0.5f, 0.5f, -0.25f);
		neg.Add(16, 0, 0, 0, 0, 0, 0, 0.5f, 0.5f, -3.0f);
		neg.Add(0, 16, 0, 0, 0, 0, 0, 0.5f, 0.5f, -1.5f);
		// Here the smallest q is -3 and the largest -0.25, yet x must still be the lower end: the
		// same -2.67 and 4.5 as for the positive values.
		vt.Update(neg.v.data(), neg.idx.data(), 3, 3, GS_TRIANGLE_CLASS);
		EXPECT_EQ(vt.m_lod.x, 0.5f - ReferenceLog2(3.0f) * 2);
		EXPECT_EQ(vt.m_lod.y, 0.5f - ReferenceLog2(0.25f) * 2);
		EXPECT_TRUE(vt.m_filter.linear);
	}

	// Filter 3 keeps the console's choice for sprites.
	GSConfig.filter = 3;
	ctx.TEX1 = {};
	prim.PRIM = GS_SPRITE;
	// With TEX1 cleared the registers ask for nearest. The table above expects linear from the
	// same setting for triangles, so the difference comes from the sprite class.
	vt.Update(b.v.data(), b.idx.data(), 2, 2, GS_SPRITE_CLASS);
	EXPECT_FALSE(vt.m_filter.opt_linear);

	// Without texture the filter bits and LOD are left alone.
	prim.TME = 0;
	// These values serve as markers: a textured batch would recompute them.
	vt.m_filter.linear = 1;
	vt.m_lod = GSVector2(5.0f, 6.0f);
	vt.Update(b.v.data(), b.idx.data(), 3, 3, GS_TRIANGLE_CLASS);
	EXPECT_EQ(vt.m_filter.linear, 1);
	EXPECT_EQ(vt.m_lod.x, 5.0f);
	EXPECT_EQ(vt.m_nan_lanes, 0u);
}

TEST_F(VertexTraceTest, OverflowNeedsTheSmallestQAboveTheLimit)
{
	GSVertexTrace& vt = Trace();
	GIFRegPRIM& prim = m_gs->Prim();
	prim = {};
	prim.PRIM = GS_TRIANGLELIST;
	prim.TME = 1;
	Batch b;
	b.Add(0, 0, 0, 0, 0, 0, 0, 1.0f, 1.0f, 1.0f);
	b.Add(16, 0, 0, 0, 0, 0, 0, 1.0f, 1.0f, 4e30f);
	b.Add(0, 16, 0, 0, 0, 0, 0, 1.0f, 1.0f, 4e30f);
	vt.Update(b.v.data(), b.idx.data(), 3, 3, GS_TRIANGLE_CLASS);
	// Confirms that the trace saw the huge Q. The flag stays down because the smallest Q is 1, so
	// one ordinary vertex is enough to prevent it.
	EXPECT_EQ(vt.m_max.t.z, 4e30f);
	EXPECT_FALSE(vt.m_precise_stq);
}

TEST_F(VertexTraceTest, CoverageAlphaOnLinesAndTrianglesOnly)
{
	GSVertexTrace& vt = Trace();
	GIFRegPRIM& prim = m_gs->Prim();
	struct Case
	{
		u32 type;
		GS_PRIM_CLASS primclass;
		bool forced;
	};
	const Case cases[] = {
		{GS_POINTLIST, GS_POINT_CLASS, false},
		{GS_LINELIST, GS_LINE_CLASS, true},
		{GS_TRIANGLELIST, GS_TRIANGLE_CLASS, true},
		{GS_SPRITE, GS_SPRITE_CLASS, false},
	};
	// Six vertices: the alpha range is 4..200 whichever vertices carry the colour.
	Batch b;
	// The odd positions hold 4, 200 and 9, so sprites, which read only second vertices, still see
	// the full range. Six vertices also make whole primitives in each class.
	const u8 alpha[6] = {10, 4, 10, 200, 10, 9};
	for (int i = 0; i < 6; i++)
		b.Add(static_cast<u16>(16 * i), static_cast<u16>(16 * (i & 1)), 0, 1, 2, 3, alpha[i]);
	for (const Case& c : cases)
	{
		SCOPED_TRACE("class " + std::to_string(c.primclass));
		// The reset also clears ABE; with blending on, alpha would not be forced for lines and
		// triangles.
		prim = {};
		prim.PRIM = c.type;
		prim.IIP = 1;
		prim.AA1 = 1;
		vt.Update(b.v.data(), b.idx.data(), 6, 6, c.primclass);
		EXPECT_EQ(vt.m_min.c.a, c.forced ? 128 : 4);
		EXPECT_EQ(vt.m_max.c.a, c.forced ? 128 : 200);
	}
}
