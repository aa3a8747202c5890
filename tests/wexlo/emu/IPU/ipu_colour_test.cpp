// The IPU's pixel stages against references written from their integer rules: YCbCr to RGB32 over
// every (y, cb, cr), the thresholds, the sign offset, the dither over every component at every
// matrix position, and the vector quantisation over every 15-bit colour.
#include "wexlo/emu/IPU/yuv2rgb.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
	// Floor division by 2^k, without relying on how the compiler shifts negative values.
	int FloorShift(int v, int k)
	{
		const int d = 1 << k;
		return v >= 0 ? v / d : -((-v + d - 1) / d);
	}

	int Clamp(int v)
	{
		return v < 0 ? 0 : v > 255 ? 255 : v;
	}

	rgb32 RefPixel(int y, int cb, int cr)
	{
		const int yy = FloorShift((y < 16 ? 0 : y - 16) * 596, 8);
		const int rc = FloorShift((cr - 128) * 816, 8);
		const int gc = FloorShift((cr - 128) * -416, 8) + FloorShift((cb - 128) * -200, 8);
		const int bc = FloorShift((cb - 128) * 1032, 8);
		return {static_cast<u8>(Clamp(FloorShift(yy + rc + 1, 1))), static_cast<u8>(Clamp(FloorShift(yy + gc + 1, 1))),
			static_cast<u8>(Clamp(FloorShift(yy + bc + 1, 1))), 0x80};
	}

	constexpr int kMatrix[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

	u16 RefDither(const rgb32& px, int row, int col, bool dte)
	{
		const int d = dte ? kMatrix[row & 3][col & 3] : 0;
		const int r = Clamp(px.r + d) / 8, g = Clamp(px.g + d) / 8, b = Clamp(px.b + d) / 8;
		return static_cast<u16>(r | (g << 5) | (b << 10) | (px.a == 0x40 ? 0x8000 : 0));
	}

	bool Same(const rgb32& a, const rgb32& b)
	{
		return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
	}

	TEST(IpuColour, EveryYCbCrTripleConvertsAsTheIntegerRuleSays)
	{
		// Group g of 64 macroblocks carries chroma pairs 64g .. 64g + 63, one per chroma sample;
		// macroblock j of the group gives that sample's four pixels the lumas 4j .. 4j + 3, so the
		// group covers every luma of its pairs.
		macroblock_8 in;
		macroblock_rgb32 out;
		u32 mismatches = 0;
		for (int g = 0; g < 1024; g++)
		{
			for (int j = 0; j < 64; j++)
			{
				for (int k = 0; k < 64; k++)
				{
					const int pair = g * 64 + k;
					in.Cb[k >> 3][k & 7] = static_cast<u8>(pair & 0xff);
					in.Cr[k >> 3][k & 7] = static_cast<u8>(pair >> 8);
					for (int q = 0; q < 4; q++)
						in.Y[((k >> 3) << 1) + (q >> 1)][((k & 7) << 1) + (q & 1)] = static_cast<u8>(4 * j + q);
				}
				ipu_yuv2rgb(in, out);
				for (int r = 0; r < 16; r++)
				{
					for (int c = 0; c < 16; c++)
					{
						const int k = (r >> 1) * 8 + (c >> 1);
						const int pair = g * 64 + k;
						const rgb32 want = RefPixel(in.Y[r][c], pair & 0xff, pair >> 8);
						if (!Same(out.c[r][c], want) && mismatches++ < 5)
							ADD_FAILURE() << "y " << int(in.Y[r][c]) << " cb " << (pair & 0xff) << " cr " << (pair >> 8);
					}
				}
			}
		}
		EXPECT_EQ(mismatches, 0u);
	}

	TEST(IpuColour, TheDecoderEntryConvertsItsOwnMacroblockAndTheEndsOfTheLumaRange)
	{
		struct Row
		{
			u8 y;
			u8 want;
		};
		for (const Row& row : {Row{235, 255}, Row{16, 0}, Row{15, 0}, Row{0, 0}})
		{
			SCOPED_TRACE(int(row.y));
			std::memset(&decoder.mb8, row.y, sizeof(decoder.mb8.Y));
			std::memset(decoder.mb8.Cb, 128, sizeof(decoder.mb8.Cb));
			std::memset(decoder.mb8.Cr, 128, sizeof(decoder.mb8.Cr));
			std::memset(&decoder.rgb32, 0x11, sizeof(decoder.rgb32));
			isa_native::yuv2rgb_neon();
			for (const auto& line : decoder.rgb32.c)
			{
				for (const rgb32& px : line)
					ASSERT_TRUE(Same(px, {row.want, row.want, row.want, 0x80}));
			}
		}
	}

	TEST(IpuColour, ThresholdsCompareStrictlyBelowOnAllThreeComponents)
	{
		struct Row
		{
			const char* what;
			u16 th0, th1;
			rgb32 in, want;
		};
		const Row rows[] = {
			{"both zero keep A", 0, 0, {0, 0, 0, 0x80}, {0, 0, 0, 0x80}},
			{"below threshold 0 clears the pixel", 10, 0, {9, 9, 9, 0x80}, {0, 0, 0, 0}},
			{"equal to threshold 0 is not below", 10, 0, {10, 9, 9, 0x80}, {10, 9, 9, 0x80}},
			{"below threshold 1 only", 10, 20, {19, 10, 15, 0x80}, {19, 10, 15, 0x40}},
			{"threshold 0 takes precedence", 10, 20, {9, 9, 9, 0x80}, {0, 0, 0, 0}},
			{"equal to threshold 1 is not below", 10, 20, {20, 12, 12, 0x80}, {20, 12, 12, 0x80}},
			{"threshold 1 alone", 0, 20, {19, 19, 19, 0x80}, {19, 19, 19, 0x40}},
			{"threshold 0 of 256 takes white", 256, 0, {255, 255, 255, 0x80}, {0, 0, 0, 0}},
			{"threshold 1 of 511 takes white", 0, 511, {255, 255, 255, 0x80}, {255, 255, 255, 0x40}},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			macroblock_rgb32 mb;
			for (auto& line : mb.c)
			{
				for (rgb32& px : line)
					px = row.in;
			}
			ipu_csc_alpha(mb, row.th0, row.th1);
			EXPECT_TRUE(Same(mb.c[0][0], row.want));
			EXPECT_TRUE(Same(mb.c[15][15], row.want));
		}
	}

	TEST(IpuColour, TheSignOffsetFlipsTheTopBitOfTheColourOnly)
	{
		macroblock_rgb32 mb;
		for (int i = 0; i < 256; i++)
			mb.c[i >> 4][i & 15] = {128, 128, 128, static_cast<u8>(i)};
		mb.c[0][1] = {0x00, 0x7f, 0xff, 0x40};
		ipu_csc_sign(mb);
		EXPECT_TRUE(Same(mb.c[0][0], {0, 0, 0, 0}));
		EXPECT_TRUE(Same(mb.c[15][15], {0, 0, 0, 255}));
		EXPECT_TRUE(Same(mb.c[0][1], {0x80, 0xff, 0x7f, 0x40}));
	}

	TEST(IpuColour, DitherAndPackingOfEveryComponentAtEveryMatrixPosition)
	{
		// Each value v runs through every pixel, so through each of the 16 matrix positions 16
		// times, as R with G and B at other values and with A cycling through its cases.
		constexpr u8 kAlphas[] = {0x80, 0x40, 0x00, 0x41};
		macroblock_rgb32 in;
		macroblock_rgb16 out;
		for (const bool dte : {false, true})
		{
			for (int v = 0; v < 256; v++)
			{
				for (int i = 0; i < 256; i++)
					in.c[i >> 4][i & 15] = {
						static_cast<u8>(v), static_cast<u8>(255 - v), static_cast<u8>(v ^ 0x5a), kAlphas[i & 3]};
				isa_native::ipu_dither(in, out, dte);
				for (int i = 0; i < 256; i++)
				{
					const int row = i >> 4, col = i & 15;
					ASSERT_EQ(out.c[row][col], RefDither(in.c[row][col], row, col, dte))
						<< "v " << v << " at " << row << "," << col << " dte " << dte;
				}
			}
		}
		// The ends of the range: 2 at -4 clamps to 0, 254 at +3 to 255.
		in.c[0][0] = {2, 254, 254, 0x80}; // matrix -4
		in.c[1][2] = {254, 2, 2, 0x40};   // matrix +3
		isa_native::ipu_dither(in, out, 1);
		EXPECT_EQ(out.c[0][0], (31 << 5) | (31 << 10)); // R 0; G, B 250 >> 3; A 0x80 leaves bit 15 clear
		EXPECT_EQ(out.c[1][2], 0x8000 | 31);            // R 255 >> 3, not 257 >> 3 spilling into G
	}

	TEST(IpuColour, VectorQuantisationPicksTheNearestEntryAndTheLowestOnTies)
	{
		// A table with duplicates (entries 3 and 9 equal) and with pairs at equal distances
		// from many colours (entries 0 and 1 are (0,0,0) and (2,0,0): a pixel with r = 1 is as far
		// from both).
		const u16 clut[16] = {0x0000, 0x0002, 0x7fff, 0x1234, 0x03e0, 0x7c00, 0x001f, 0x4210, 0x2108, 0x1234, 0x5294, 0x6318,
			0x0421, 0x7bde, 0x39ce, 0x8000 | 0x0002};
		auto ref = [&](u16 px)
		{
			int best = -1, best_d = 0;
			for (int e = 0; e < 16; e++)
			{
				const int dr = (clut[e] & 31) - (px & 31), dg = ((clut[e] >> 5) & 31) - ((px >> 5) & 31),
						  db = ((clut[e] >> 10) & 31) - ((px >> 10) & 31);
				const int d = dr * dr + dg * dg + db * db;
				if (best < 0 || d < best_d)
				{
					best = e;
					best_d = d;
				}
			}
			return best;
		};
		macroblock_rgb16 in;
		u8 indx4[128];
		for (int base = 0; base < 0x10000; base += 256)
		{
			for (int i = 0; i < 256; i++)
				in.c[i >> 4][i & 15] = static_cast<u16>(base + i); // bit 15 is set on half of them
			ipu_vq(in, clut, indx4);
			for (int i = 0; i < 256; i++)
			{
				const int got = (indx4[i >> 1] >> ((i & 1) * 4)) & 15;
				ASSERT_EQ(got, ref(static_cast<u16>(base + i))) << std::hex << base + i;
			}
		}
		// The ties the table was built for.
		in.c[0][0] = 0x0001; // r = 1: entries 0 and 1 (and 15) at distance 1
		in.c[0][1] = 0x1234; // entries 3 and 9
		ipu_vq(in, clut, indx4);
		EXPECT_EQ(indx4[0], (3 << 4) | 0);
	}
} // namespace
