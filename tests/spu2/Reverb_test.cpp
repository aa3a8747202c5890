// The reverb: its work area and when it is written, its interrupt taps, the alternating channels,
// and the resampling filters against an FIR written here.

#include "spu2/Defs.h"
#include "tests/spu2/RecordingHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using namespace spu2test;

namespace
{

	class Spu2Reverb : public ::testing::Test
	{
	protected:
		void SetUp() override { ResetSpu2(); }
	};

	constexpr u32 kStart = 0x10000;

	// A work area of 0x10000 words at kStart with the given taps.
	void WorkArea(V_Core& c)
	{
		// The end address is inclusive, and the taps below are offsets from the start, so a tap of
		// 0x100 reads word 0x10100.
		c.EffectsStart = kStart;
		c.EffectsEnd = 0x1FFFF;
		ReverbRegs& r = c.Reverb;
		r = {};
		r.ACC_SRC_A0 = 0x100;
		r.ACC_SRC_A1 = 0x300;
		// 0x7FFF is the largest positive gain, just under 1, so a sample passes each stage almost
		// unchanged and expected outputs can be worked out by hand.
		r.ACC_COEF_A = 0x7FFF;
		r.FB_ALPHA = 0x7FFF;
		r.FB_X = 0x7FFF;
		r.MIX_DEST_A0 = 0x2000;
		r.MIX_DEST_A1 = 0x2400;
		r.MIX_DEST_B0 = 0x2800;
		r.MIX_DEST_B1 = 0x2C00;
		r.FB_SRC_A = 0x10;
		r.FB_SRC_B = 0x20;
		r.IIR_DEST_A0 = 0x3000;
		r.IIR_DEST_A1 = 0x3400;
		r.IIR_DEST_B0 = 0x3800;
		r.IIR_DEST_B1 = 0x3C00;
		r.IIR_SRC_A0 = 0x4000;
		r.IIR_SRC_A1 = 0x4400;
		r.IIR_SRC_B0 = 0x4800;
		r.IIR_SRC_B1 = 0x4C00;
		r.IIR_ALPHA = 0x4000;
		r.IIR_COEF = 0x2000;
		r.IN_COEF_L = 0x7FFF;
		r.IN_COEF_R = 0x7FFF;
	}

	// Frozen means more than silent: the input is not recorded and the buffer position does not
	// move.
	TEST_F(Spu2Reverb, AnEmptyWorkAreaFreezesTheReverb)
	{
		V_Core& c = Cores[0];
		WorkArea(c);
		c.EffectsEnd = c.EffectsStart;
		c.EffectsEnable = 1;
		c.ReverbBufPos = 17;
		const StereoOut32 out = c.DoReverb({1000, 2000});
		EXPECT_EQ(out.Left, 0);
		EXPECT_EQ(out.Right, 0);
		EXPECT_EQ(c.ReverbBufPos, 17u);
		EXPECT_EQ(c.ReverbInBuf[0][17], 0);
	}

	TEST_F(Spu2Reverb, TheWorkAreaIsWrittenOnlyWhileEffectsAreEnabled)
	{
		for (int enable = 0; enable < 2; enable++)
		{
			ResetSpu2();
			V_Core& c = Cores[1];
			WorkArea(c);
			c.EffectsEnable = static_cast<u8>(enable);
			for (u32 i = 0; i < 0x10000; i++)
				_spu2mem[kStart + i] = static_cast<u16>((i * 2654435761u) >> 20);
			const std::vector<u16> before(_spu2mem + kStart, _spu2mem + kStart + 0x10000);
			int sounding = 0;
			for (int n = 0; n < 200; n++)
			{
				// The parity of Cycles picks the channel, so counting up lets both channels run.
				Cycles = static_cast<u32>(n);
				const StereoOut32 out = c.DoReverb({3000, -3000});
				sounding += out.Left != 0 || out.Right != 0;
			}
			const bool unchanged = std::equal(before.begin(), before.end(), _spu2mem + kStart);
			EXPECT_EQ(unchanged, enable == 0) << "enable " << enable;
			// The margin of 50 samples leaves room for the filters to fill from empty buffers.
			EXPECT_GT(sounding, 150) << "the work area is heard either way, enable " << enable;
		}
	}

	// Taps are tested as absolute addresses. The all-pass source lies at MIX_DEST_A0 - FB_SRC_A,
	// here 0x2000 - 0x10 past the start. With the end at 0x100FF, the comb tap at 0x10100 is one
	// word outside and stays silent.
	TEST_F(Spu2Reverb, CombTapInterruptsNeedEffectsAndAnAddressInsideTheWorkArea)
	{
		struct Case
		{
			const char* what;
			int watcher;
			u8 enable;
			u32 end;
			u32 irqa;
			int irqs;
		};
		const Case cases[] = {
			{"comb tap", 0, 1, 0x1FFFF, kStart + 0x100, 1},
			{"comb tap watched by the other core", 1, 1, 0x1FFFF, kStart + 0x100, 1},
			{"effects off", 0, 0, 0x1FFFF, kStart + 0x100, 0},
			{"tap beyond the work area's end", 0, 1, 0x100FF, kStart + 0x100, 0},
			{"all-pass source tap", 0, 1, 0x1FFFF, kStart + 0x2000 - 0x10, 1},
			{"no tap", 0, 1, 0x1FFFF, kStart + 0x101, 0},
		};
		for (const Case& k : cases)
		{
			ResetSpu2();
			V_Core& c = Cores[0];
			WorkArea(c);
			c.EffectsEnd = k.end;
			c.EffectsEnable = k.enable;
			Cores[k.watcher].IrqEnable = 1;
			Cores[k.watcher].IRQA = k.irqa;
			Cycles = 0; // left phase, no offset yet
			c.DoReverb({0, 0});
			EXPECT_EQ(g_host.irqs, k.irqs) << k.what;
		}
	}

	TEST_F(Spu2Reverb, LeftAndRightRunOnAlternateSamples)
	{
		V_Core& c = Cores[0];
		WorkArea(c);
		_spu2mem[kStart + 0x100] = 1000;
		_spu2mem[kStart + 0x300] = static_cast<u16>(-2000);
		c.ReverbBufPos = 5;
		Cycles = 0;
		c.DoReverb({111, 222});
		EXPECT_EQ(c.ReverbInBuf[0][5], 111);
		// Each sample is stored twice, 64 entries apart, so the filters can read 40 samples in a
		// row without wrapping.
		EXPECT_EQ(c.ReverbInBuf[1][5 + 64], 222);
		// acc = 1000 * 0x7FFF >> 15; each all-pass stage scales by 0x7FFF >> 15 again.
		EXPECT_EQ(c.ReverbOutBuf[0][5], 997);
		EXPECT_EQ(c.ReverbOutBuf[0][5 + 64], 997);
		// The channel that doesn't run gets a 0, so each output buffer holds real samples only at
		// every second position.
		EXPECT_EQ(c.ReverbOutBuf[1][5], 0);
		Cycles = 1;
		c.DoReverb({333, 444});
		// The shift rounds down: -2000 * 0x7FFF >> 15 is -2000 again at every stage, while the
		// positive 1000 loses one each time (999, 998, 997).
		EXPECT_EQ(c.ReverbOutBuf[1][6], -2000);
		EXPECT_EQ(c.ReverbOutBuf[0][6], 0);
		EXPECT_EQ(c.ReverbOutBuf[0][5], 997);
		EXPECT_EQ(c.ReverbInBuf[0][6], 333);
		EXPECT_EQ(c.ReverbBufPos, 7u);
		// Past 63 the position wraps, and inputs beyond 16 bits are clamped.
		c.ReverbBufPos = 63;
		c.DoReverb({100000, -100000});
		EXPECT_EQ(c.ReverbBufPos, 0u);
		EXPECT_EQ(c.ReverbInBuf[0][63], 0x7FFF);
		EXPECT_EQ(c.ReverbInBuf[1][127], -0x8000);
	}

	// Half-band low-pass taps, symmetric around index 19, with the last entry as padding to 40.
	const int kDown[40] = {-1, 0, 2, 0, -10, 0, 35, 0, -103, 0, 266, 0, -616, 0, 1332, 0, -2960, 0, 10246, 16384, 10246, 0, -2960,
		0, 1332, 0, -616, 0, 266, 0, -103, 0, 35, 0, -10, 0, 2, 0, -1, 0};

	int UpTap(int j)
	{
		// Doubled to make up for the zeros between upsampled samples. The centre would be 2 *
		// 16384 = 32768, one more than 16 bits hold, so it is 32767.
		return j == 19 ? 32767 : 2 * kDown[j];
	}

	s64 Rounded(s64 x, s64 tap)
	{
		const s64 p = x * tap + 16384;
		// Division in C++ rounds towards zero, so negative values are handled apart to round down,
		// like an arithmetic shift by 15. For x = -3 and tap 16384, p is -32768 and the result is
		// -1.
		return p >= 0 ? p / 32768 : -((-p + 32767) / 32768);
	}

	s64 Sat(s64 v)
	{
		return std::clamp<s64>(v, -32768, 32767);
	}

	// The grouping of the saturating sum: eight interleaved partial sums, then a pairwise tree.
	s64 GroupedSum(const std::vector<s64>& t)
	{
		// Saturation makes the order of additions matter, so this order has to match the filter's
		// exactly. Partial sum 0 takes terms 0, 8, 16, 24 and 32.
		s64 partial[8];
		for (int l = 0; l < 8; l++)
		{
			partial[l] = t[l];
			for (int j = l + 8; j < 40; j += 8)
				partial[l] = Sat(partial[l] + t[j]);
		}
		const s64 a = Sat(partial[0] + partial[1]), b = Sat(partial[2] + partial[3]);
		const s64 c = Sat(partial[4] + partial[5]), d = Sat(partial[6] + partial[7]);
		return Sat(Sat(a + b) + Sat(c + d));
	}

	s64 SequentialSum(const std::vector<s64>& t)
	{
		s64 s = 0;
		for (s64 v : t)
			s = Sat(s + v);
		return s;
	}

	std::vector<s64> Terms(const s16* x, bool up)
	{
		std::vector<s64> t(40);
		for (int j = 0; j < 40; j++)
			t[j] = Sat(Rounded(x[j], up ? UpTap(j) : kDown[j]));
		return t;
	}

	TEST_F(Spu2Reverb, ResamplingFiltersAgreeWithAPlainFir)
	{
		std::mt19937 rng(7);
		// Kept small enough that no sum can clip: the magnitudes of the taps add up to 47526 /
		// 32768, about 1.45, so 16000 gives at most about 23200. The order of additions then
		// doesn't matter and a plain sum is exact. Upsampling has doubled taps and halved samples.
		std::uniform_int_distribution<int> sample(-16000, 16000);
		V_Core& c = Cores[0];
		for (int trial = 0; trial < 200; trial++)
		{
			for (auto& ch : c.ReverbInBuf)
				for (s16& v : ch)
					v = static_cast<s16>(sample(rng));
			for (auto& ch : c.ReverbOutBuf)
				for (s16& v : ch)
					v = static_cast<s16>(sample(rng) / 2);
			c.ReverbBufPos = static_cast<u32>(trial % 64);
			// The window of 40 ends at the current position: at position 5 it starts at 30 and
			// ends at 69, the second copy of entry 5. It never goes past 63 + 39 = 102 of 128.
			const u32 s = (c.ReverbBufPos + 25) & 63;
			for (int right = 0; right < 2; right++)
			{
				s64 plain = 0;
				for (int j = 0; j < 40; j++)
					plain += Rounded(c.ReverbInBuf[right][s + j], kDown[j]);
				EXPECT_EQ(isa_native::ReverbDownsample(c, right == 1), plain) << trial;
			}
			const StereoOut32 up = isa_native::ReverbUpsample(c);
			s64 plainL = 0, plainR = 0;
			for (int j = 0; j < 40; j++)
			{
				plainL += Rounded(c.ReverbOutBuf[0][s + j], UpTap(j));
				plainR += Rounded(c.ReverbOutBuf[1][s + j], UpTap(j));
			}
			EXPECT_EQ(up.Left, plainL) << trial;
			EXPECT_EQ(up.Right, plainR) << trial;
		}
	}

	TEST_F(Spu2Reverb, SaturationFollowsTheGroupingOfTheSum)
	{
		// Full-scale inputs until the grouped and the left-to-right saturating sums disagree.
		std::mt19937 rng(11);
		std::uniform_int_distribution<int> sample(-32768, 32767);
		V_Core& c = Cores[1];
		bool found = false;
		for (int trial = 0; trial < 10000 && !found; trial++)
		{
			for (s16& v : c.ReverbInBuf[0])
				v = static_cast<s16>(sample(rng));
			c.ReverbBufPos = 0;
			// Position 0 puts the start of the window at index 25.
			const std::vector<s64> t = Terms(&c.ReverbInBuf[0][25], false);
			if (GroupedSum(t) == SequentialSum(t))
				continue;
			found = true;
			EXPECT_EQ(isa_native::ReverbDownsample(c, false), GroupedSum(t));
		}
		// Without this the test would pass when no such input had been found.
		ASSERT_TRUE(found) << "no input where the grouping shows";
	}

} // namespace
