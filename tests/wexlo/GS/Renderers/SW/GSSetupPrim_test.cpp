/*
 * Runs the scanline set-up function on random primitives and compares its whole local-data record,
 * byte for byte, with a scalar model that works out one lane at a time. Both start from the same
 * poisoned bytes, so a store to a field the selector does not ask for shows up just like a wrong
 * value. For that to hold, the poisoning comes first, then the copy for the model, then the two
 * runs. A second test repeats the main cases with numbers worked out by hand.
 */
#include "wexlo/GS/Renderers/SW/GSDrawScanline.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>

namespace
{
	// Not zero, so that storing zeros in an unneeded field is noticed too.
	constexpr u8 kPoison = 0xC3;

	// Truncation toward zero with the vector layer's saturation (NaN gives 0).
	int Trunc(float f)
	{
		// A NaN fails both range checks below and would reach the cast, which is undefined for it.
		if (std::isnan(f))
			return 0;
		if (f >= 2147483648.0f)
			return INT_MAX;
		// Strictly less: -2^31 itself fits an int and goes through the cast.
		if (f < -2147483648.0f)
			return INT_MIN;
		return static_cast<int>(f);
	}

	void Set16(GSVector4i& v, int lane, int value)
	{
		// Keeps the low 16 bits without saturating: -7 is stored as 0xFFF9, and 70000 as 4464.
		v.U16[lane] = static_cast<u16>(value);
	}

	// The set-up of one primitive, written per lane from the description of the records.
	void ModelSetup(
		GSScanlineSelector sel, const GSVertexSW* vertices, const u16* index, const GSVertexSW& d, GSScanlineLocalData& l)
	{
		const bool frame = sel.fwrite || sel.ftest;
		const bool needDepth = sel.zw || sel.ztest;
		const bool needFog = frame && sel.fge;
		const bool needTex = frame && sel.tfx != 4;
		const bool needColour = frame && !(sel.tcc && sel.tfx == 1);
		// Distance in pixels of lane k from the start when the span begins in lane i: record 0
		// gives 0, 1, 2, 3 and record 3 gives -3, -2, -1, 0.
		auto shift = [](int i, int k) { return static_cast<float>(k - i); };

		if (needDepth || needFog)
		{
			if (sel.prim == 3)
			{
				// A sprite has one depth and one fog value, taken from its second vertex instead
				// of from a gradient.
				const GSVertexSW& v = vertices[index[1]];
				if (needFog)
					for (int k = 0; k < 8; k++)
						Set16(l.step.spriteFog, k, Trunc(v.position.F32[3]));
				if (needDepth)
					for (int k = 0; k < 4; k++)
						l.step.spriteZ.U32[k] = v.texCoord.U32[3];
			}
			else
			{
				// For the other primitives the fourth texture lane of the gradient carries fog.
				const float df = d.texCoord.F32[3];
				if (needFog)
				{
					for (int k = 0; k < 8; k++)
						Set16(l.step.fog, k, Trunc(4.0f * df));
					for (int i = 0; i < 4; i++)
						for (int k = 0; k < 4; k++)
						{
							// Each pixel fills two neighbouring 16-bit lanes. The product is
							// truncated, not the gradient: -3 * 2.5 gives -7, where truncating
							// first would give -6.
							Set16(l.pixelOffsets[i].fog, 2 * k, Trunc(shift(i, k) * df));
							Set16(l.pixelOffsets[i].fog, 2 * k + 1, Trunc(shift(i, k) * df));
						}
				}
				if (needDepth && !sel.zequal)
				{
					// The depth gradient is the double in the upper half of position. The group
					// step stays double, while the per-pixel offsets are rounded to float.
					const double dz = d.position.F64[1];
					l.step.z.F64[0] = l.step.z.F64[1] = 4.0 * dz;
					for (int i = 0; i < 4; i++)
						for (int k = 0; k < 4; k++)
							l.pixelOffsets[i].z.F32[k] = shift(i, k) * static_cast<float>(dz);
				}
			}
		}
		if (needTex)
		{
			// The fourth lane is the fog gradient, yet it is scaled and stored with the other
			// three, so the comparison expects it there.
			for (int c = 0; c < 4; c++)
			{
				if (sel.fst)
					l.step.stqi.I32[c] = Trunc(4.0f * d.texCoord.F32[c]);
				else
					l.step.stq.F32[c] = 4.0f * d.texCoord.F32[c];
			}
			for (int i = 0; i < 4; i++)
				for (int k = 0; k < 4; k++)
				{
					// Fixed-point coordinates get integer offsets and no q at all; the q field
					// must then keep its poison.
					if (sel.fst)
					{
						l.pixelOffsets[i].u.I32[k] = Trunc(shift(i, k) * d.texCoord.F32[0]);
						l.pixelOffsets[i].v.I32[k] = Trunc(shift(i, k) * d.texCoord.F32[1]);
					}
					else
					{
						l.pixelOffsets[i].s.F32[k] = shift(i, k) * d.texCoord.F32[0];
						l.pixelOffsets[i].t.F32[k] = shift(i, k) * d.texCoord.F32[1];
						l.pixelOffsets[i].q.F32[k] = shift(i, k) * d.texCoord.F32[2];
					}
				}
		}
		if (needColour)
		{
			if (sel.iip)
			{
				const int order[4] = {0, 2, 1, 3}; // r, b, g, a
				for (int k = 0; k < 8; k++)
					Set16(l.step.rbga, k, Trunc(4.0f * d.colour.F32[order[k & 3]]));
				for (int i = 0; i < 4; i++)
					for (int k = 0; k < 4; k++)
					{
						Set16(l.pixelOffsets[i].rb, 2 * k, Trunc(shift(i, k) * d.colour.r));
						Set16(l.pixelOffsets[i].rb, 2 * k + 1, Trunc(shift(i, k) * d.colour.b));
						Set16(l.pixelOffsets[i].ga, 2 * k, Trunc(shift(i, k) * d.colour.g));
						Set16(l.pixelOffsets[i].ga, 2 * k + 1, Trunc(shift(i, k) * d.colour.a));
					}
			}
			else
			{
				// Place in the index list of the vertex that colours a flat primitive, by
				// sel.prim: the third for a triangle (2), the second for a sprite (3).
				const int provoking[4] = {0, 1, 2, 1};
				const GSVertexSW& v = vertices[index[provoking[sel.prim]]];
				int c[4];
				for (int j = 0; j < 4; j++)
				{
					c[j] = Trunc(v.colour.F32[j]);
					// Colours carry 7 fraction bits, which an untextured draw drops here: 32640 >>
					// 7 is 255.
					if (sel.tfx == 4)
						c[j] = static_cast<int>(static_cast<u32>(c[j]) >> 7);
				}
				for (int k = 0; k < 4; k++)
				{
					Set16(l.step.flatRB, 2 * k, c[0]);
					Set16(l.step.flatRB, 2 * k + 1, c[2]);
					Set16(l.step.flatGA, 2 * k, c[1]);
					Set16(l.step.flatGA, 2 * k + 1, c[3]);
				}
			}
		}
	}

	struct Fixture
	{
		GSRasterizerData draw;
		GSVertexSW vertices[4];
		// Out of order on purpose of the check: reading vertices 0, 1, 2 directly would pick other
		// data than going through the indices.
		u16 index[3] = {2, 0, 3};
		GSVertexSW dscan;
		GSScanlineLocalData local;

		void Poison()
		{
			std::memset(static_cast<void*>(&local), kPoison, sizeof(local));
			// The fill wipes this pointer too, and it is the set-up function's only way to the
			// selector.
			local.constants = &draw.constants;
		}
		void Run(SetupPrimFunction f) { f(vertices, index, dscan, local); }
	};

	void Randomise(std::mt19937& rng, GSVertexSW& v)
	{
		std::uniform_real_distribution<float> big(-100000.0f, 100000.0f), col(0.0f, 32640.0f), small(-300.0f, 300.0f);
		for (int k = 0; k < 4; k++)
		{
			v.position.F32[k] = small(rng);
			v.texCoord.F32[k] = big(rng);
			v.colour.F32[k] = col(rng);
		}
		// Replaces the two floats the loop put in lanes 2 and 3.
		v.position.F64[1] = static_cast<double>(rng()) * 3.7;
		v.texCoord.U32[3] = static_cast<u32>(rng());
	}
} // namespace

TEST(GSSetupPrimTest, MatchesTheModelAndLeavesUnneededFieldsAlone)
{
	std::mt19937 rng(99);
	int combos = 0;
	for (u32 prim = 0; prim < 4; prim++)
		for (u32 iip = 0; iip < 2; iip++)
			for (u32 fst = 0; fst < 2; fst++)
				for (u32 tfx = 0; tfx < 5; tfx++)
					for (u32 zequal = 0; zequal < 2; zequal++)
						for (u32 fge = 0; fge < 2; fge++)
							for (int rep = 0; rep < 3; rep++)
							{
								Fixture f;
								GSScanlineSelector& sel = f.draw.constants.selector;
								sel.key = static_cast<u64>(rng()) << 32 | rng();
								// Assigning the key overwrites every field, so the looped fields
								// are set after it; the others, such as fwrite, zw and tcc, stay
								// random.
								sel.key &= (1ull << 58) - 1;
								sel.prim = prim;
								sel.iip = iip;
								sel.fst = fst;
								sel.tfx = tfx;
								sel.zequal = zequal;
								sel.fge = fge;
								for (auto& v : f.vertices)
									Randomise(rng, v);
								Randomise(rng, f.dscan);
								std::uniform_real_distribution<float> grad(-600.0f, 600.0f);
								for (int k = 0; k < 4; k++)
								{
									// Up to 38400 either way, so four times the fog gradient can
									// pass 16 bits and the wrap in Set16 is exercised.
									f.dscan.texCoord.F32[k] = grad(rng) * 64.0f;
									f.dscan.colour.F32[k] = grad(rng);
								}

								f.Poison();
								// Taken after the poisoning, so untouched fields, padding and the
								// constants pointer are equal on both sides.
								GSScanlineLocalData expected = f.local;
								ModelSetup(sel, f.vertices, f.index, f.dscan, expected);
								f.Run(&GSDrawScanline::CSetupPrim);
								ASSERT_EQ(0, std::memcmp(&expected, &f.local, sizeof(expected)))
									<< "selector " << sel.to_string();
								combos++;
							}
	// 960 cases; a loop that ends early cannot pass unnoticed.
	EXPECT_EQ(4 * 2 * 2 * 5 * 2 * 2 * 3, combos);
}

TEST(GSSetupPrimTest, WorkedExamples)
{
	Fixture f;
	std::memset(static_cast<void*>(f.vertices), 0, sizeof(f.vertices));
	std::memset(static_cast<void*>(&f.dscan), 0, sizeof(f.dscan));
	GSScanlineSelector& sel = f.draw.constants.selector;

	// Gouraud: 2.5 colour units a pixel steps 10 per group; lane 0 of record 3 truncates -7.5 to -7.
	sel.key = 0;
	sel.fwrite = 1;
	sel.iip = 1;
	sel.tfx = 4;
	sel.prim = 2;
	f.dscan.colour = GSVector4(2.5f, 0.0f, 0.0f, 0.0f);
	f.Poison();
	f.Run(&GSDrawScanline::CSetupPrim);
	EXPECT_EQ(10, f.local.step.rbga.I16[0]);
	EXPECT_EQ(-7, f.local.pixelOffsets[3].rb.I16[0]);
	EXPECT_EQ(0, f.local.pixelOffsets[3].rb.I16[1]);

	// Flat untextured triangle: the third vertex's colour in plain 8-bit units.
	sel.iip = 0;
	// index[2] is 3, so this is the last vertex. 255 * 128 is 32640 and comes out as 255 after the
	// shift by 7.
	f.vertices[f.index[2]].colour = GSVector4(255.0f * 128, 0.0f, 128.0f * 128, 64.0f * 128);
	f.Poison();
	f.Run(&GSDrawScanline::CSetupPrim);
	for (int k = 0; k < 4; k++)
	{
		EXPECT_EQ(255, f.local.step.flatRB.U16[2 * k]);
		EXPECT_EQ(128, f.local.step.flatRB.U16[2 * k + 1]);
		EXPECT_EQ(0, f.local.step.flatGA.U16[2 * k]);
		EXPECT_EQ(64, f.local.step.flatGA.U16[2 * k + 1]);
	}

	// A sprite's depth word is copied from its second vertex without conversion.
	sel.key = 0;
	sel.prim = 3;
	sel.ztest = 1;
	sel.tfx = 4;
	// These bits are a NaN when read as a float, so a conversion on the way could not give the
	// same word back.
	f.vertices[f.index[1]].texCoord.U32[3] = 0xFFFFFFFFu;
	f.Poison();
	f.Run(&GSDrawScanline::CSetupPrim);
	for (int k = 0; k < 4; k++)
		EXPECT_EQ(0xFFFFFFFFu, f.local.step.spriteZ.U32[k]);

	// One depth for the draw: neither the depth step nor the offsets are written.
	sel.key = 0;
	sel.prim = 2;
	sel.zw = 1;
	sel.zequal = 1;
	sel.tfx = 4;
	// Not zero, so a set-up that ignored zequal would store a step of 48 over the poison.
	f.dscan.position.F64[1] = 12.0;
	f.Poison();
	f.Run(&GSDrawScanline::CSetupPrim);
	const u8* step = reinterpret_cast<const u8*>(&f.local.step.z);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(kPoison, step[i]);
	for (auto& po : f.local.pixelOffsets)
		EXPECT_EQ(0xC3C3C3C3u, po.z.U32[0]);
}
