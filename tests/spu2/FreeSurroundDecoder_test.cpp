// The surround decoder and its real FFT.
#include "spu2/audio/FreeSurroundDecoder.h"
#include "spu2/audio/RealFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace
{

	using cd = std::complex<double>;
	constexpr double PI = std::numbers::pi;

	// Evaluates the transform's defining sum directly, so the reference shares no code with
	// RealFFT. Reducing k * t modulo n first keeps the angle within one turn, where rounding costs
	// least.
	cd DirectBin(const std::vector<double>& x, u32 k)
	{
		const size_t n = x.size();
		cd sum = 0.0;
		for (size_t t = 0; t < n; t++)
			sum += x[t] * std::polar(1.0, -2.0 * PI * static_cast<double>((k * t) % n) / static_cast<double>(n));
		return sum;
	}

	// Unscaled inverse of a spectrum given by its non-negative half.
	double DirectSample(const std::vector<cd>& bins, u32 n, u32 t)
	{
		double sum = 0.0;
		for (u32 k = 0; k < n; k++)
		{
			// A real signal's spectrum is conjugate-symmetric, so the bins above n / 2 are rebuilt
			// from the stored half: with n = 8, bin 5 is conj(bins[3]). Imaginary parts cancel
			// over the full sum, so adding real parts is enough.
			const cd b = (k <= n / 2) ? bins[k] : std::conj(bins[n - k]);
			sum += (b * std::polar(1.0, 2.0 * PI * static_cast<double>((static_cast<u64>(k) * t) % n) / n)).real();
		}
		return sum;
	}

	TEST(RealFFT, MatchesTheDirectTransform)
	{
		std::mt19937 rng(7);
		std::uniform_real_distribution<double> dist(-1.0, 1.0);
		// Whole transforms for the small sizes; a spread of bins and samples for the largest.
		struct Case
		{
			u32 n;
			u32 stride;
		};
		// At 8192, a stride of 97 gives 43 bins plus the last one, and 85 samples; each reference
		// value costs a pass over all 8192 terms.
		for (const Case c : {Case{2, 1}, Case{4, 1}, Case{128, 1}, Case{1024, 1}, Case{8192, 97}})
		{
			SCOPED_TRACE(c.n);
			std::vector<double> x(c.n);
			for (double& v : x)
				v = dist(rng);
			std::vector<cd> bins(c.n / 2 + 1);
			RealFFT forward(c.n, false);
			// Both buffers are read again below, x as the reference and bins as the input of the
			// round trip, so Forward must leave x as it was.
			forward.Forward(x.data(), bins.data());
			// The transforms are unscaled, so the allowed error grows with the size: 2e-12 for n =
			// 2, about 8.2e-9 for n = 8192.
			const double tolerance = 1e-12 * c.n;
			std::vector<u32> checked;
			for (u32 k = 0; k <= c.n / 2; k += c.stride)
				checked.push_back(k);
			// A stride can step over the last bin: for 8192 the loop stops at 4074, short of 4096.
			if (checked.back() != c.n / 2)
				checked.push_back(c.n / 2);
			for (const u32 k : checked)
			{
				const cd want = DirectBin(x, k);
				ASSERT_NEAR(bins[k].real(), want.real(), tolerance) << "bin " << k;
				ASSERT_NEAR(bins[k].imag(), want.imag(), tolerance) << "bin " << k;
			}

			// A spectrum of a real signal has real end bins.
			std::vector<cd> spectrum(c.n / 2 + 1);
			for (u32 k = 0; k <= c.n / 2; k++)
				spectrum[k] = (k == 0 || k == c.n / 2) ? cd(dist(rng), 0.0) : cd(dist(rng), dist(rng));
			std::vector<double> samples(c.n);
			RealFFT inverse(c.n, true);
			inverse.Inverse(spectrum.data(), samples.data());
			for (u32 t = 0; t < c.n; t += c.stride)
				ASSERT_NEAR(samples[t], DirectSample(spectrum, c.n, t), tolerance) << "sample " << t;

			// Forward then inverse gives N times the signal.
			RealFFT back(c.n, true);
			back.Inverse(bins.data(), samples.data());
			for (u32 t = 0; t < c.n; t++)
				ASSERT_NEAR(samples[t], x[t] * c.n, tolerance) << "sample " << t;
		}
	}

	TEST(FreeSurroundDecoder, PositionsInTheSoundField)
	{
		float x, y;
		// Mono: front centre.
		FreeSurroundDecoder::GetPosition(0.0f, 0.0f, x, y);
		EXPECT_EQ(x, 0.0f);
		EXPECT_NEAR(y, 0.98592f, 1e-6f);
		// Opposite phase: behind.
		FreeSurroundDecoder::GetPosition(0.0f, std::numbers::pi_v<float>, x, y);
		EXPECT_EQ(x, 0.0f);
		EXPECT_LT(y, -0.5f);
		// One side only, in phase: that side, in front.
		FreeSurroundDecoder::GetPosition(-1.0f, 0.0f, x, y);
		EXPECT_EQ(x, -1.0f);
		EXPECT_GT(y, 0.9f);
		FreeSurroundDecoder::GetPosition(1.0f, 0.0f, x, y);
		EXPECT_EQ(x, 1.0f);
	}

	TEST(FreeSurroundDecoder, NeutralWrapAndFocusLeavePositionsAlone)
	{
		for (int i = -10; i <= 10; i++)
		{
			for (int j = -10; j <= 10; j++)
			{
				// The origin has no angle to preserve, so the other 440 points of the grid are
				// checked.
				if (i == 0 && j == 0)
					continue;
				const float x0 = i / 10.0f, y0 = j / 10.0f;
				float x = x0, y = y0;
				FreeSurroundDecoder::ApplyCircularWrap(x, y, 90.0f);
				ASSERT_NEAR(x, x0, 1e-5f) << x0 << "," << y0;
				ASSERT_NEAR(y, y0, 1e-5f) << x0 << "," << y0;
				x = x0, y = y0;
				FreeSurroundDecoder::ApplyFocus(x, y, 0.0f);
				ASSERT_NEAR(x, x0, 1e-5f) << x0 << "," << y0;
				ASSERT_NEAR(y, y0, 1e-5f) << x0 << "," << y0;
			}
		}
		// Other values do move a position: a wider wrap pushes a front-left point further round.
		float x = -0.5f, y = 0.5f;
		FreeSurroundDecoder::ApplyCircularWrap(x, y, 180.0f);
		EXPECT_LT(y, 0.5f - 0.1f);
		x = -0.2f, y = 0.2f;
		FreeSurroundDecoder::ApplyFocus(x, y, 0.5f);
		EXPECT_LT(x, -0.2f - 0.1f);
	}

	TEST(FreeSurroundDecoder, GainMaps)
	{
		using Setup = FreeSurroundDecoder::ChannelSetup;
		// Each table is 21 by 21, stored row by row. Row 20 is the front and row 0 the back;
		// column 0 is the left and column 20 the right.
		const auto at = [](Setup setup, u32 channel, u32 row, u32 col)
		{ return (*FreeSurroundDecoder::s_channel_maps[static_cast<u32>(setup)].luts[channel])[row * 21 + col]; };
		EXPECT_FLOAT_EQ(at(Setup::Stereo, 0, 20, 0), 1.0f);
		EXPECT_FLOAT_EQ(at(Setup::Stereo, 0, 20, 20), 0.0f);
		EXPECT_NEAR(at(Setup::Stereo, 0, 0, 0), 0.894f, 5e-4f);
		EXPECT_NEAR(at(Setup::Stereo, 0, 0, 20), 0.447f, 5e-4f);
		EXPECT_FLOAT_EQ(at(Setup::FivePointOne, 1, 20, 10), 1.0f);
		for (u32 col = 0; col < 21; col++)
			EXPECT_EQ(at(Setup::FivePointOne, 1, 0, col), 0.0f) << col;
		EXPECT_FLOAT_EQ(at(Setup::FivePointOne, 3, 0, 0), 1.0f);

		// Every layout keeps the power of every position: the speakers' squared gains sum to 1.
		for (u32 s = 0; s < static_cast<u32>(Setup::Count); s++)
		{
			const auto& map = FreeSurroundDecoder::s_channel_maps[s];
			// The last channel carries low frequencies and takes no part in the position gains, so
			// this loop and the power sum stop before it.
			for (u32 c = 0; c + 1 < map.channels; c++)
				for (u32 i = 0; i < 21 * 21; i++)
					ASSERT_GE((*map.luts[c])[i], 0.0f);
			for (u32 i = 0; i < 21 * 21; i++)
			{
				double power = 0.0;
				for (u32 c = 0; c + 1 < map.channels; c++)
					power += (*map.luts[c])[i] * (*map.luts[c])[i];
				ASSERT_NEAR(power, 1.0, 1e-5) << "set-up " << s << " point " << i;
			}
		}
	}

	// Interleaved stereo noise, repeatable for a given seed. Mono draws one number per frame and
	// stereo two, so the same seed gives a different left channel in the two modes.
	std::vector<float> Noise(u32 frames, bool mono, u32 seed)
	{
		std::mt19937 rng(seed);
		std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
		std::vector<float> v(2 * static_cast<size_t>(frames));
		for (u32 i = 0; i < frames; i++)
		{
			v[2 * i] = dist(rng);
			v[2 * i + 1] = mono ? v[2 * i] : dist(rng);
		}
		return v;
	}

	TEST(FreeSurroundDecoder, BassGoesToTheLowFrequencyChannelBelowTheCutoffs)
	{
		constexpr u32 N = 2048;
		FreeSurroundDecoder d(FreeSurroundDecoder::ChannelSetup::Stereo, N);
		d.SetBassRedirection(true);
		// Cutoffs are fractions of half the sample rate: 40 Hz becomes 0.0016667, which over the
		// 1024 bins of that half is bin 1.70667. In the same way 90 Hz becomes bin 3.84.
		d.SetLowCutoff(40.0f / 48000.0f * 2.0f);
		d.SetHighCutoff(90.0f / 48000.0f * 2.0f);
		const std::vector<float> in = Noise(N, true, 3);
		d.Decode(in.data());

		const auto share = [&](u32 bin)
		{
			const double lfe = std::abs(d.GetChannelSpectrum(2)[bin]);
			const double rest = std::hypot(std::abs(d.GetChannelSpectrum(0)[bin]), std::abs(d.GetChannelSpectrum(1)[bin]));
			return lfe / (lfe + rest);
		};
		// Bins are 48000 / 2048 = 23.4 Hz apart. Bin 1 lies below the low cutoff and goes wholly
		// to the bass channel, bins 2 and 3 (46.9 and 70.3 Hz) lie in the crossfade, and bin 4
		// (93.75 Hz) is past the high cutoff.
		EXPECT_NEAR(share(1), 1.0, 1e-6);
		EXPECT_NEAR(share(2), 0.954, 0.005);
		EXPECT_GT(share(3), 0.2);
		EXPECT_LT(share(3), 0.5);
		for (u32 bin = 4; bin < 40; bin++)
			EXPECT_EQ(std::abs(d.GetChannelSpectrum(2)[bin]), 0.0) << bin;
		// The expected figure fits a half-cosine fade: bin 3 is 0.606 of the way from 1.70667 to
		// 3.84, and 0.5 + 0.5 * cos(0.606 * pi) is 0.336.
		EXPECT_NEAR(FreeSurroundDecoder::GetBassLevel(3, 1.70667f, 3.84f), 0.336f, 0.002f);

		// Without redirection the low-frequency channel stays silent.
		FreeSurroundDecoder plain(FreeSurroundDecoder::ChannelSetup::Stereo, N);
		const float* out = plain.Decode(in.data());
		for (u32 i = 0; i < N; i++)
			ASSERT_EQ(out[3 * i + 2], 0.0f);
	}

	// The signal a decoder's mono input should come back as: a few tones well clear of the end bins.
	std::vector<float> Tones(u32 frames)
	{
		std::vector<float> v(2 * static_cast<size_t>(frames));
		for (u32 i = 0; i < frames; i++)
		{
			const double t = i / 48000.0;
			// With blocks of 256 the bins are 187.5 Hz apart, so the tones fall at bins 5.33, 29.4
			// and 58.67, none of them on a bin.
			v[2 * i] = v[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * PI * 1000.0 * t) +
				0.2 * std::sin(2 * PI * 5512.5 * t + 1.0) + 0.1 * std::sin(2 * PI * 11000.0 * t + 2.0));
		}
		return v;
	}

	TEST(FreeSurroundDecoder, OverlappedBlocksRebuildTheInput)
	{
		constexpr u32 N = 256;
		constexpr u32 BLOCKS = 12;
		FreeSurroundDecoder d(FreeSurroundDecoder::ChannelSetup::Stereo, N);
		const std::vector<float> in = Tones(N * BLOCKS);

		double worst = 0.0;
		for (u32 k = 0; k < BLOCKS; k++)
		{
			const float* out = d.Decode(&in[2 * static_cast<size_t>(k) * N]);
			// The first blocks still overlap the silence before the input. Checking starts at k =
			// 2, whose first output frame matches input frame 2 * 256 - 128 = 384.
			if (k < 2)
				continue;
			// The output runs half a block behind the input; mono sits in front, shared by the two fronts
			// at the input's own level.
			for (u32 f = 0; f < N; f++)
			{
				const float want = in[2 * (static_cast<size_t>(k) * N - N / 2 + f)];
				worst = std::max(worst, static_cast<double>(std::fabs(out[3 * f] - want)));
				worst = std::max(worst, static_cast<double>(std::fabs(out[3 * f + 1] - want)));
			}
		}
		// Tones between bins leak into the end bins, which the decoder leaves empty.
		EXPECT_LT(worst, 2e-3);
	}

	TEST(FreeSurroundDecoder, FlushForgetsTheHistory)
	{
		constexpr u32 N = 128;
		const std::vector<float> a = Noise(N, false, 1), b = Noise(N, false, 2);
		FreeSurroundDecoder fresh(FreeSurroundDecoder::ChannelSetup::FivePointOne, N);
		FreeSurroundDecoder used(FreeSurroundDecoder::ChannelSetup::FivePointOne, N);
		used.Decode(a.data());
		// Input that is not a number passes through without a fault, and a flush forgets it too.
		const std::vector<float> nans(2 * N, std::numeric_limits<float>::quiet_NaN());
		used.Decode(nans.data());
		used.Flush();
		const float* x = fresh.Decode(b.data());
		const std::vector<float> expected(x, x + 6 * N);
		const float* y = used.Decode(b.data());
		// Equality is exact on purpose: a NaN left in the overlap would fail here too, since it
		// compares unequal even to itself.
		for (u32 i = 0; i < 6 * N; i++)
			ASSERT_EQ(y[i], expected[i]) << i;
	}

	TEST(FreeSurroundDecoder, OppositePhaseGoesToTheRear)
	{
		constexpr u32 N = 512;
		std::vector<float> in = Noise(4 * N, true, 5);
		// Odd indices are the right channel, so negating them puts it in exact opposite phase to
		// the left.
		for (size_t i = 1; i < in.size(); i += 2)
			in[i] = -in[i];
		FreeSurroundDecoder d(FreeSurroundDecoder::ChannelSetup::FivePointOne, N);
		double front = 0.0, centre = 0.0, rear = 0.0;
		for (u32 k = 0; k < 4; k++)
		{
			const float* out = d.Decode(&in[2 * static_cast<size_t>(k) * N]);
			if (k == 0)
				continue;
			for (u32 f = 0; f < N; f++)
			{
				// Six-channel frames hold the fronts at 0 and 2, the centre at 1 and the rears at
				// 3 and 4. The sums are energies, so the limits below mean 10 dB between rear and
				// front and 30 dB between rear and centre.
				front += out[6 * f] * out[6 * f] + out[6 * f + 2] * out[6 * f + 2];
				centre += out[6 * f + 1] * out[6 * f + 1];
				rear += out[6 * f + 3] * out[6 * f + 3] + out[6 * f + 4] * out[6 * f + 4];
			}
		}
		EXPECT_GT(rear, 10.0 * front);
		EXPECT_LT(centre, 1e-3 * rear);
	}

} // namespace
