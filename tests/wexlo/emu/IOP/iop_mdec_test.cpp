// The PS1 macroblock decoder: its tables, the run-length decoding, the integer IDCT against a second
// implementation of the same steps and against the exact transform, the colour conversion, and both
// channels, sizes beyond the buffers included.
#include "tests/wexlo/emu/IOP/IopHarness.h"

#include "wexlo/emu/IOP/IopDevices.h"
#include "wexlo/emu/IOP/IopDma.h"
#include "wexlo/emu/IOP/IopMdec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace
{
	using namespace IopTest;
	using IopMdec::Block;

	constexpr u32 kDicr = 0x10F4;

	class IopMdecTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetMachine();
			psxRegs.CP0[IopCop0::Status] = 0;
			mdecInit();
		}

		static u32 Hw(u32 offset) { return Hw32(offset); }

		// Channel 0 from IOP RAM at 0x10000 under `command`.
		static void SendIn(u32 command, const std::vector<u32>& words)
		{
			for (size_t i = 0; i < words.size(); i++)
				PokeRam32(0x10000 + 4 * static_cast<u32>(i), words[i]);
			mdecWrite0(command);
			SetHw32(IopDma::Chcr(0), 0x01000201);
			psxDma0(0x10000, 0x00010000 | static_cast<u32>(words.size()), 0x01000201);
		}

		// Luminance bytes `y`, chrominance bytes `uv`.
		static void LoadTables(u8 y, u8 uv)
		{
			std::vector<u32> words(32);
			for (int i = 0; i < 16; i++)
				words[i] = 0x01010101u * y;
			for (int i = 16; i < 32; i++)
				words[i] = 0x01010101u * uv;
			SendIn(0x40000001, words);
		}

		static void SetStream(const std::vector<u16>& halves, u32 at = 0)
		{
			u8* in = IopMdec::Input();
			for (size_t i = 0; i < halves.size(); i++)
			{
				in[2 * (at + i)] = static_cast<u8>(halves[i]);
				in[2 * (at + i) + 1] = static_cast<u8>(halves[i] >> 8);
			}
		}
	};

	TEST_F(IopMdecTest, PrescaleAndQuantisationTables)
	{
		const s32* aan = IopMdec::AanScales();
		const s32 row0[8] = {16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520};
		for (int v = 0; v < 8; v++)
		{
			EXPECT_EQ(aan[v], row0[v]) << v;
			EXPECT_EQ(aan[8 * v], row0[v]) << "symmetric " << v;
		}
		EXPECT_EQ(aan[9], 31521);
		EXPECT_EQ(aan[63], 1247);

		std::vector<u32> words(32);
		for (int i = 0; i < 16; i++)
			words[i] = 0x10101010; // luminance bytes 16
		for (int i = 16; i < 32; i++)
			words[i] = 0x03030303; // chrominance bytes 3
		SetHw32(kDicr, 1u << 16);
		SendIn(0x40000001, words);
		const u8* zz = IopMdec::ZigZag();
		EXPECT_EQ(IopMdec::QuantY()[0], 64);
		for (int i = 0; i < 64; i++)
		{
			SCOPED_TRACE(i);
			EXPECT_EQ(IopMdec::QuantY()[i], (16 * aan[zz[i]]) >> 12);
			EXPECT_EQ(IopMdec::QuantUV()[i], (3 * aan[zz[i]]) >> 12) << "the byte is scaled, not its index";
		}
		EXPECT_EQ(Hw(IopDma::Chcr(0)) & IopDma::Busy, 0u);
		EXPECT_NE(Hw(kDicr) & (1u << 24), 0u) << "channel 0's flag";
	}

	TEST_F(IopMdecTest, RunLengthBlocks)
	{
		LoadTables(16, 4); // iq_y[0] = 64, iq_uv[0] = 16
		struct Row
		{
			const char* name;
			std::vector<u16> stream;
			s32 dc[6];    // every output of each block
			u32 position; // halfwords after the macroblock
		};
		const Row rows[] = {
			{"DC alone: 2 x 16 = 32, then 32 >> 5",
				{0x0402, 0xFE00, 0x0402, 0xFE00, 0x0000, 0xFE00, 0x0000, 0xFE00, 0x0000, 0xFE00, 0x0000, 0xFE00},
				{1, 1, 0, 0, 0, 0}, 12},
			{"a run past 63 ends the block without its end marker",
				{0x0404, 0xFC01, 0x0402, 0xFE00, 0x0001, 0xFE00, 0x0000, 0xFE00, 0x0000, 0xFE00, 0x0000, 0xFE00},
				{2, 1, 2, 0, 0, 0}, 12},
			{"negative DC values are signed 10-bit", // 0x3FF = -1: -64 >> 5 = -2
				{0x0000, 0xFE00, 0x0000, 0xFE00, 0x03FF, 0xFE00, 0x0000, 0xFE00, 0x0000, 0xFE00, 0x0000, 0xFE00},
				{0, 0, -2, 0, 0, 0}, 12},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			SetStream(row.stream);
			Block blocks[6];
			EXPECT_EQ(IopMdec::DecodeMacroblock(blocks, 0), row.position);
			for (int b = 0; b < 6; b++)
				for (int i = 0; i < 64; i++)
					ASSERT_EQ(blocks[b][i], row.dc[b]) << "block " << b << " output " << i;
		}
	}

	TEST_F(IopMdecTest, AStreamRunningToTheBufferEndStopsThere)
	{
		LoadTables(16, 4);
		const u32 end = IopMdec::kInputWords * 2;
		SetStream({0x0402, 0x0401}, end - 2); // a DC, then a coefficient with no end marker after it
		Block blocks[6];
		EXPECT_EQ(IopMdec::DecodeMacroblock(blocks, end - 2), end);
		for (int b = 1; b < 6; b++)
			for (int i = 0; i < 64; i++)
				ASSERT_EQ(blocks[b][i], 0) << "block " << b;
		EXPECT_EQ(IopMdec::DecodeMacroblock(blocks, end), end) << "nothing further is read";
	}

	// The IDCT's integer steps written out again, row by row of their description.
	s32 Mul8(s64 a, s32 c)
	{
		return static_cast<s32>((a * c) >> 8);
	}

	void ReferencePass(s32 (&d)[8], int shift)
	{
		bool acZero = true;
		for (int i = 1; i < 8; i++)
			acZero = acZero && d[i] == 0;
		if (acZero)
		{
			const s32 v = d[0] >> shift;
			for (s32& x : d)
				x = v;
			return;
		}
		const s32 t10 = d[0] + d[4], t11 = d[0] - d[4], t13 = d[2] + d[6];
		const s32 t12 = Mul8(d[2] - d[6], 362) - t13;
		const s32 e[4] = {t10 + t13, t11 + t12, t11 - t12, t10 - t13};
		const s32 z13 = d[5] + d[3], z10 = d[5] - d[3], z11 = d[1] + d[7], z12 = d[1] - d[7];
		const s32 o7 = z11 + z13;
		const s32 o11 = Mul8(z11 - z13, 362);
		const s32 z5 = Mul8(z10 + z12, 473);
		const s32 o10 = Mul8(z12, 277) - z5;
		const s32 o12 = Mul8(d[3] - d[5], 669) + z5;
		const s32 o6 = o12 - o7, o5 = o11 - o6, o4 = o10 + o5;
		const s32 out[8] = {e[0] + o7, e[1] + o6, e[2] + o5, e[3] - o4, e[3] + o4, e[2] - o5, e[1] - o6, e[0] - o7};
		for (int i = 0; i < 8; i++)
			d[i] = out[i] >> shift;
	}

	void ReferenceIdct(Block& block)
	{
		for (int c = 0; c < 8; c++)
		{
			s32 d[8];
			for (int r = 0; r < 8; r++)
				d[r] = block[8 * r + c];
			ReferencePass(d, 0);
			for (int r = 0; r < 8; r++)
				block[8 * r + c] = d[r];
		}
		for (int r = 0; r < 8; r++)
		{
			s32 d[8];
			for (int c = 0; c < 8; c++)
				d[c] = block[8 * r + c];
			ReferencePass(d, 5);
			for (int c = 0; c < 8; c++)
				block[8 * r + c] = d[c];
		}
	}

	TEST(IopMdecIdct, RandomBlocksMatchTheStepsAndTheExactTransform)
	{
		std::mt19937 rng(243);
		const s32* aan = IopMdec::AanScales();
		const double pi = std::acos(-1.0);
		double worst = 0;
		for (int n = 0; n < 4000; n++)
		{
			// Sparse blocks of dequantised coefficients, as a stream gives them, and some dense ones.
			s32 coef[64] = {};
			const int filled = n % 4 == 0 ? 64 : 1 + static_cast<int>(rng() % 12);
			for (int i = 0; i < filled; i++)
				coef[rng() % 64] = static_cast<s32>(rng() % 2048) - 1024;
			Block got, want;
			for (int i = 0; i < 64; i++)
				got[i] = want[i] = static_cast<s32>((static_cast<s64>(coef[i]) * aan[i]) >> 12);
			IopMdec::Idct(got, 1);
			ReferenceIdct(want);
			for (int i = 0; i < 64; i++)
				ASSERT_EQ(got[i], want[i]) << "block " << n << " output " << i;

			for (int y = 0; y < 8; y++)
			{
				for (int x = 0; x < 8; x++)
				{
					double sum = 0;
					for (int u = 0; u < 8; u++)
						for (int v = 0; v < 8; v++)
							sum += (u ? 1.0 : std::sqrt(0.5)) * (v ? 1.0 : std::sqrt(0.5)) * coef[8 * u + v] *
								std::cos((2 * y + 1) * u * pi / 16) * std::cos((2 * x + 1) * v * pi / 16);
					worst = std::max(worst, std::abs(sum / 4 - got[8 * y + x]));
				}
			}
		}
		std::printf("largest difference from the exact IDCT: %.3f\n", worst);
		RecordProperty("largest_difference", std::to_string(worst));
		EXPECT_LT(worst, 3.0);
	}

	TEST_F(IopMdecTest, ColourConversion)
	{
		Block blocks[6] = {};
		auto fill = [](Block& b, s32 v) { std::fill(std::begin(b), std::end(b), v); };
		fill(blocks[2], -200); // top-left: clamps to 0
		fill(blocks[3], 300);  // top-right: clamps to 255
		fill(blocks[4], 0);
		fill(blocks[5], 0);
		// Chroma only under the bottom half: Cr 50 at chroma row 7 (pixel rows 14, 15).
		for (int x = 0; x < 8; x++)
			blocks[1][8 * 7 + x] = 50;

		u8 rgb24[768], rgb15[512];
		IopMdec::ToRgb24(blocks, rgb24);
		IopMdec::ToRgb15(blocks, rgb15);
		struct Pixel
		{
			const char* name;
			int x, y;
			u8 b, g, r;
			u16 packed;
		};
		const Pixel pixels[] = {
			{"Y -200 clamps to 0", 3, 2, 0, 0, 0, 0x0000},
			{"Y 300 clamps to 255", 9, 1, 255, 255, 255, 0x7FFF},
			{"Y 0 is mid grey", 5, 12, 128, 128, 128, 0x4210},
			{"Cr 50: R + 70, G - 36 (rounded down), B unchanged", 15, 15, 128, 92, 198, (24 << 10) | (11 << 5) | 16},
			{"the same Cr for the left half", 0, 14, 128, 92, 198, (24 << 10) | (11 << 5) | 16},
		};
		for (const Pixel& p : pixels)
		{
			SCOPED_TRACE(p.name);
			const int i = 16 * p.y + p.x;
			EXPECT_EQ(rgb24[3 * i], p.b);
			EXPECT_EQ(rgb24[3 * i + 1], p.g);
			EXPECT_EQ(rgb24[3 * i + 2], p.r);
			EXPECT_EQ(rgb15[2 * i] | (rgb15[2 * i + 1] << 8), p.packed);
		}
	}

	TEST_F(IopMdecTest, OutputChannelDecodesWhatItCopies)
	{
		LoadTables(16, 4);
		// One macroblock: Cb and Cr 0, every luminance block Y = 0 (mid grey).
		std::vector<u32> stream(6, 0xFE000000);
		stream.push_back(0x0400FE00); // the next macroblock's start, left unread by five words
		SendIn(0x38000000, stream);   // decode, 15-bit
		EXPECT_EQ(IopMdec::ReadPosition(), 0u);

		for (u32 i = 0; i < 8; i++)
			PokeRam32(0x20000 + 4 * i, 0xDEADBEEF);
		SetHw32(IopDma::Chcr(1), 0x01000200);
		SetHw32(kDicr, 1u << 17);
		psxDma1(0x20000, 0x00050001, 0x01000200);
		for (u32 i = 0; i < 5; i++)
			EXPECT_EQ(PeekRam32(0x20000 + 4 * i), 0x42104210u) << i;
		EXPECT_EQ(PeekRam32(0x20014), 0xDEADBEEFu) << "n words, no more";
		EXPECT_EQ(IopMdec::ReadPosition(), 12u) << "one macroblock for five words";
		EXPECT_EQ(Hw(IopDma::Chcr(1)) & IopDma::Busy, 0u);
		EXPECT_NE(Hw(kDicr) & (1u << 25), 0u);
	}

	TEST_F(IopMdecTest, ChannelsRefuseOtherControlWordsAndNegativeSizes)
	{
		struct Row
		{
			const char* name;
			int channel;
			u32 bcr, chcr;
		};
		const Row rows[] = {
			{"channel 0, other control word", 0, 0x00010001, 0x01000200},
			{"channel 1, other control word", 1, 0x00010001, 0x01000201},
			{"channel 0, size beyond 2^31", 0, 0xFFFFFFFF, 0x01000201},
			{"channel 1, size beyond 2^31", 1, 0xFFFFFFFF, 0x01000200},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			mdecInit();
			mdecWrite0(0x38000000);
			PokeRam32(0x30000, 0x12345678);
			SetHw32(IopDma::Chcr(row.channel), 0x01000000 | row.chcr);
			if (row.channel == 0)
				psxDma0(0x30000, row.bcr, row.chcr);
			else
				psxDma1(0x30000, row.bcr, row.chcr);
			EXPECT_NE(Hw(IopDma::Chcr(row.channel)) & IopDma::Busy, 0u) << "the channel stays busy";
			EXPECT_EQ(PeekRam32(0x30000), 0x12345678u);
			EXPECT_EQ(IopMdec::ReadPosition(), 0u);
		}
	}

	TEST_F(IopMdecTest, OversizeTransfersStayInsideBothBuffers)
	{
		LoadTables(16, 4);
		// 0x7FFF x 0xFFFF words asked for in and out: the input takes its 1 Mi words (of IOP memory,
		// mirrored), decoding stops where the output is full, and only the output is copied.
		for (const u32 command : {0x38000000u, 0x30000000u})
		{
			SCOPED_TRACE(command);
			mdecWrite0(command);
			SetHw32(IopDma::Chcr(0), 0x01000201);
			psxDma0(0, 0x7FFFFFFF, 0x01000201);
			EXPECT_EQ(Hw(IopDma::Chcr(0)) & IopDma::Busy, 0u);
			SetHw32(IopDma::Chcr(1), 0x01000200);
			psxDma1(0x100000, 0x7FFFFFFF, 0x01000200);
			EXPECT_EQ(Hw(IopDma::Chcr(1)) & IopDma::Busy, 0u);
			EXPECT_LE(IopMdec::ReadPosition(), IopMdec::kInputWords * 2);
		}
		// A stream with no end markers at all (every halfword a run of one) runs to the input's end.
		std::fill(IopMdec::Input(), IopMdec::Input() + IopMdec::kInputWords * 4, u8{0x01});
		mdecWrite0(0x38000000);
		SetHw32(IopDma::Chcr(0), 0x01000201);
		psxDma0(0, 0, 0x01000201); // no words: only the position returns to the start
		psxDma1(0x100000, 0x7FFFFFFF, 0x01000200);
		EXPECT_EQ(IopMdec::ReadPosition(), IopMdec::kInputWords * 2);
	}
} // namespace
