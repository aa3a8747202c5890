/*
 * Decodes stereo into speaker channels with half-overlapped, windowed transforms. Static
 * initialisation fills one gain grid per speaker and layout, and a decoder picks its layout's row
 * of s_channel_maps when constructed. Each Decode call runs BufferedDecode twice, half a block
 * apart; that transforms left and right, places each bin in the field, reads the speakers' gains
 * there and adds the inverse transforms into m_output. m_input and m_output carry half a block
 * from one call to the next, so blocks must arrive in stream order, with Flush at a break.
 */
#include "spu2/audio/FreeSurroundDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace
{
	constexpr float PI_F = std::numbers::pi_v<float>;
	constexpr u32 N_GRID = FreeSurroundDecoder::GRID_SIZE;

	float Clamp1(float v)
	{
		// A value that is not a number passes through std::clamp unchanged, so code that turns a
		// position into an index has to catch it itself.
		return std::clamp(v, -1.0f, 1.0f);
	}

	// Distance from the centre to the edge of the square in direction theta.
	float EdgeDistance(float theta)
	{
		// Straight ahead t is 0, the second root is infinite and the first gives 1; at 45 degrees
		// both give 1.414, the corner.
		const float t = std::tan(theta);
		return std::min(std::sqrt(1.0f + t * t), std::sqrt(1.0f + 1.0f / (t * t)));
	}

	float Sign(float v)
	{
		return (v > 0.0f) ? 1.0f : ((v < 0.0f) ? -1.0f : 0.0f);
	}

	// A speaker of a layout, at its place on the field's edge. A frontal speaker only takes sound
	// placed in front of the listener: its weight fades to nothing towards the back edge.
	struct Speaker
	{
		float x, y;
		bool frontal;
	};

	// Gains of one layout's speakers over the grid. Each grid point shares its power over the
	// speakers by the inverse square of its distance to each, power-normalised (a point on a speaker
	// plays from that speaker alone).
	template <u32 Count>
	void BuildLayout(const Speaker (&speakers)[Count], FreeSurroundDecoder::GainMap* (&maps)[Count])
	{
		for (u32 row = 0; row < N_GRID; row++)
		{
			const double y = row / 10.0 - 1.0;
			for (u32 col = 0; col < N_GRID; col++)
			{
				const double x = col / 10.0 - 1.0;
				double weights[Count];
				int on_speaker = -1;
				for (u32 s = 0; s < Count; s++)
				{
					const double dx = x - speakers[s].x, dy = y - speakers[s].y;
					const double d2 = dx * dx + dy * dy;
					// A point on a speaker would divide by zero, so it is only noted here and gets
					// its gain of 1 further down.
					if (d2 < 1e-12)
						on_speaker = static_cast<int>(s);
					weights[s] = (d2 < 1e-12) ? 0.0 : 1.0 / d2;
					// Full weight at the front edge, half at y = 0, none at y = -1.
					if (speakers[s].frontal)
						weights[s] *= (y + 1.0) / 2.0;
				}
				// Dividing by the root of the summed squares makes the squared gains add up to 1.
				// Midway between the two stereo speakers both weights are 1, the power is 2 and
				// each gain is 0.707.
				double power = 0.0;
				for (u32 s = 0; s < Count; s++)
					power += weights[s] * weights[s];
				for (u32 s = 0; s < Count; s++)
				{
					double g;
					if (on_speaker >= 0)
						g = (static_cast<int>(s) == on_speaker) ? 1.0 : 0.0;
					else
						g = weights[s] / std::sqrt(power);
					(*maps[s])[row * N_GRID + col] = static_cast<float>(g);
				}
			}
		}
	}

	struct GainMaps
	{
		FreeSurroundDecoder::GainMap map_stereo_lf, map_stereo_rf;
		FreeSurroundDecoder::GainMap map_4point1_lf, map_4point1_rf, map_4point1_ls, map_4point1_rs;
		FreeSurroundDecoder::GainMap map_5point1_lf, map_5point1_cf, map_5point1_rf, map_5point1_ls, map_5point1_rs;
		FreeSurroundDecoder::GainMap map_7point1_lf, map_7point1_cf, map_7point1_rf, map_7point1_lsm, map_7point1_rsm,
			map_7point1_ls, map_7point1_rs;
		FreeSurroundDecoder::GainMap map_legacy_lf, map_legacy_cf, map_legacy_rf, map_legacy_ls, map_legacy_rs;
		FreeSurroundDecoder::GainMap map_lfe_lfe;

		GainMaps()
		{
			constexpr Speaker fl{-1, 1, false}, fr{1, 1, false}, cf{0, 1, true}, ls{-1, -1, false}, rs{1, -1, false},
				lsm{-1, 0, false}, rsm{1, 0, false};

			// Maps and speakers are paired by position, so both lists must name the speakers in
			// the same order.
			FreeSurroundDecoder::GainMap* stereo[] = {&map_stereo_lf, &map_stereo_rf};
			BuildLayout({fl, fr}, stereo);

			FreeSurroundDecoder::GainMap* quad[] = {&map_4point1_lf, &map_4point1_rf, &map_4point1_ls, &map_4point1_rs};
			BuildLayout({fl, fr, ls, rs}, quad);

			FreeSurroundDecoder::GainMap* five[] = {
				&map_5point1_lf, &map_5point1_cf, &map_5point1_rf, &map_5point1_ls, &map_5point1_rs};
			BuildLayout({fl, cf, fr, ls, rs}, five);

			FreeSurroundDecoder::GainMap* seven[] = {&map_7point1_lf, &map_7point1_cf, &map_7point1_rf, &map_7point1_lsm,
				&map_7point1_rsm, &map_7point1_ls, &map_7point1_rs};
			BuildLayout({fl, cf, fr, lsm, rsm, ls, rs}, seven);

			// The older layout's centre is not limited to the front.
			FreeSurroundDecoder::GainMap* legacy[] = {
				&map_legacy_lf, &map_legacy_cf, &map_legacy_rf, &map_legacy_ls, &map_legacy_rs};
			BuildLayout({fl, Speaker{0, 1, false}, fr, ls, rs}, legacy);

			std::fill(std::begin(map_lfe_lfe), std::end(map_lfe_lfe), 0.0f);
		}
	};

	// Filled during static initialisation, so nothing may decode from another source file's static
	// constructor.
	const GainMaps s_maps;

	const FreeSurroundDecoder::GainMap* const lut_stereo[] = {&s_maps.map_stereo_lf, &s_maps.map_stereo_rf, &s_maps.map_lfe_lfe};
	const FreeSurroundDecoder::GainMap* const lut_4point1[] = {
		&s_maps.map_4point1_lf, &s_maps.map_4point1_rf, &s_maps.map_4point1_ls, &s_maps.map_4point1_rs, &s_maps.map_lfe_lfe};
	const FreeSurroundDecoder::GainMap* const lut_5point1[] = {&s_maps.map_5point1_lf, &s_maps.map_5point1_cf,
		&s_maps.map_5point1_rf, &s_maps.map_5point1_ls, &s_maps.map_5point1_rs, &s_maps.map_lfe_lfe};
	const FreeSurroundDecoder::GainMap* const lut_7point1[] = {&s_maps.map_7point1_lf, &s_maps.map_7point1_cf,
		&s_maps.map_7point1_rf, &s_maps.map_7point1_lsm, &s_maps.map_7point1_rsm, &s_maps.map_7point1_ls, &s_maps.map_7point1_rs,
		&s_maps.map_lfe_lfe};
	const FreeSurroundDecoder::GainMap* const lut_legacy[] = {&s_maps.map_legacy_lf, &s_maps.map_legacy_cf, &s_maps.map_legacy_rf,
		&s_maps.map_legacy_ls, &s_maps.map_legacy_rs, &s_maps.map_lfe_lfe};

	// The last entry of each array stands for the low-frequency channel and is not read:
	// BufferedDecode gives that channel the phase of the sum.
	constexpr float map_stereo_xsf[] = {-1, +1, -1};
	constexpr float map_4point1_xsf[] = {-1, +1, -1, +1, -1};
	constexpr float map_5point1_xsf[] = {-1, 0, +1, -1, +1, -1};
	constexpr float map_7point1_xsf[] = {-1, 0, +1, -1, +1, -1, +1, -1};
	constexpr float map_legacy_xsf[] = {-1, 0, +1, -1, +1, 0.89443f};
} // namespace

// Indexed by the ChannelSetup value, so the rows follow that enum.
const FreeSurroundDecoder::ChannelMap FreeSurroundDecoder::s_channel_maps[] = {
	{lut_stereo, 3, map_stereo_xsf},
	{lut_4point1, 5, map_4point1_xsf},
	{lut_5point1, 6, map_5point1_xsf},
	{lut_7point1, 8, map_7point1_xsf},
	{lut_legacy, 6, map_legacy_xsf},
};

// An out-of-range setup falls back to the first row, stereo. The default cutoffs are 40 and 90 Hz
// at a sample rate of 44100, held as bins: with 4096 frames about 3.7 and 8.4. m_input and
// m_output each hold one and a half blocks of frames.
FreeSurroundDecoder::FreeSurroundDecoder(ChannelSetup setup, u32 block_size)
	: m_channel_map(
		  &s_channel_maps[static_cast<u32>(setup) < static_cast<u32>(ChannelSetup::Count) ? static_cast<u32>(setup) : 0])
	, m_block_size(block_size)
	, m_channels(m_channel_map->channels)
	, m_low_cutoff(40.0f / 22050.0f * static_cast<float>(block_size / 2))
	, m_high_cutoff(90.0f / 22050.0f * static_cast<float>(block_size / 2))
	, m_left_time(block_size)
	, m_right_time(block_size)
	, m_synthesis(block_size)
	, m_left_spectrum(block_size / 2 + 1)
	, m_right_spectrum(block_size / 2 + 1)
	, m_forward(block_size, false)
	, m_inverse(block_size, true)
	, m_input(3 * static_cast<size_t>(block_size))
	, m_output(static_cast<size_t>(m_channels) * (block_size + block_size / 2))
	, m_window(block_size)
	, m_channel_spectra(m_channels, std::vector<std::complex<double>>(block_size))
{
	// Square root of a Hann window over N, once before the forward and once after the inverse
	// transform: overlapped by half, the blocks sum back to the input level.
	for (u32 i = 0; i < block_size; i++)
	{
		const float c = std::cos(2.0f * PI_F * static_cast<float>(i) / static_cast<float>(block_size));
		// Applied twice, the window amounts to Hann / N. Hann values half a block apart add up to
		// 1, and the 1 / N offsets the gain of a forward and inverse transform in a row.
		m_window[i] = std::sqrt((1.0 - static_cast<double>(c)) * 0.5 / block_size);
	}
}

FreeSurroundDecoder::~FreeSurroundDecoder() = default;

void FreeSurroundDecoder::Flush()
{
	// Clearing the output as well drops the tail still waiting for its overlap; the sound field
	// settings stay as they are.
	std::fill(m_input.begin(), m_input.end(), 0.0f);
	std::fill(m_output.begin(), m_output.end(), 0.0f);
	m_empty = true;
}

const float* FreeSurroundDecoder::Decode(const float* input)
{
	const u32 n = m_block_size;
	// Offsets count floats, two per frame: the first n floats are the half block kept from the
	// last call, and the new block follows. The two decodes start at frames 0 and n / 2, so the
	// result covers the previous input's second half and this one's first half.
	std::memcpy(&m_input[n], input, sizeof(float) * 2 * n);
	BufferedDecode(&m_input[0]);
	BufferedDecode(&m_input[n]);
	std::memmove(&m_input[0], &m_input[2 * n], sizeof(float) * n);
	m_empty = false;
	return m_output.data();
}

void FreeSurroundDecoder::GetPosition(float a, float p, float& x, float& y)
{
	const float a2 = a * a, a3 = a2 * a, a4 = a2 * a2, a5 = a4 * a, a7 = a5 * a2, a8 = a4 * a4, a10 = a8 * a2;
	const float p2 = p * p, p3 = p2 * p, p4 = p2 * p2, p5 = p4 * p, p6 = p3 * p3, p7 = p6 * p, p9 = p6 * p3, p10 = p5 * p5,
				p11 = p10 * p, p12 = p6 * p6;
	// Every term of x has an odd power of a and every term of y an even one, so swapping left and
	// right mirrors x and keeps y. Equal levels in phase give (0, 0.986), near the front centre;
	// in opposite phase y comes to about -1.02, which is why the results are clamped.
	x = Clamp1(1.0047f * a + 0.46804f * a * p3 - 0.2042f * a * p4 + 0.0080586f * a * p7 - 0.0001526f * a * p10 -
		0.073512f * a3 * p - 0.2499f * a3 * p4 + 0.016932f * a3 * p7 - 0.00027707f * a3 * p10 + 0.048105f * a5 * p7 -
		0.0065947f * a5 * p10 + 0.0016006f * a5 * p11 - 0.0071132f * a7 * p9 + 0.0022336f * a7 * p11 - 0.0004804f * a7 * p12);
	y = Clamp1(0.98592f - 0.62237f * p + 0.077875f * p2 - 0.0026929f * p5 + 0.4971f * a2 * p - 0.00032124f * a2 * p6 +
		9.2491e-6f * a4 * p10 + 0.051549f * a8 + 1.0727e-14f * a10);
}

void FreeSurroundDecoder::ApplyCircularWrap(float& x, float& y, float degrees)
{
	const float theta = std::atan2(x, y);
	// Radius as a fraction of the distance to the edge, so a point on the edge is still on it
	// after turning.
	const float rho = std::sqrt(x * x + y * y) / EdgeDistance(theta);
	const float wrap = degrees * (PI_F / 180.0f);
	float wrapped;
	// The front quarter, 45 degrees to each side, is stretched to `degrees` and the rest squeezed
	// into what remains. With 180, an angle of 30 becomes 60 and 90 becomes 120; with 90 no
	// direction changes.
	if (std::fabs(theta) < PI_F / 4.0f)
		wrapped = theta * wrap / (PI_F / 2.0f);
	else
		wrapped = PI_F + (wrap - 2.0f * PI_F) * (PI_F - std::fabs(theta)) * Sign(theta) / (3.0f * PI_F / 2.0f);
	const float edge = EdgeDistance(wrapped);
	x = Clamp1(std::sin(wrapped) * rho * edge);
	y = Clamp1(std::cos(wrapped) * rho * edge);
}

void FreeSurroundDecoder::ApplyFocus(float& x, float& y, float focus)
{
	const float theta = std::atan2(x, y);
	const float edge = EdgeDistance(theta);
	// Capped because rounding may exceed 1, and a negative base with a fractional exponent gives
	// no number.
	const float rho = std::min(std::sqrt(x * x + y * y) / edge, 1.0f);
	// Positive focus pushes outwards, negative pulls inwards: a radius of 0.5 becomes 0.875 at 0.1
	// and 0.125 at -0.1.
	const float focused =
		(focus > 0.0f) ? (1.0f - std::pow(1.0f - rho, 1.0f + 20.0f * focus)) : std::pow(rho, 1.0f - 20.0f * focus);
	x = Clamp1(std::sin(theta) * focused * edge);
	y = Clamp1(std::cos(theta) * focused * edge);
}

float FreeSurroundDecoder::GetBassLevel(u32 bin, float low_cutoff, float high_cutoff)
{
	const float j = static_cast<float>(bin);
	if (j >= high_cutoff)
		return 0.0f;
	if (j < low_cutoff)
		return 1.0f;
	// Reached only when low <= j < high, so the divisor is positive. With cutoffs 4 and 8, bin 6
	// gets 0.5.
	return (std::cos((j - low_cutoff) * PI_F / (high_cutoff - low_cutoff)) + 1.0f) / 2.0f;
}

void FreeSurroundDecoder::BufferedDecode(const float* input)
{
	const u32 n = m_block_size;
	const u32 half = n / 2;
	const u32 channels = m_channels;

	for (u32 i = 0; i < n; i++)
	{
		m_left_time[i] = m_window[i] * input[2 * i];
		m_right_time[i] = m_window[i] * input[2 * i + 1];
	}
	m_forward.Forward(m_left_time.data(), m_left_spectrum.data());
	m_forward.Forward(m_right_time.data(), m_right_spectrum.data());

	const GainMap* const* luts = m_channel_map->luts;
	const float* side_signs = m_channel_map->side_signs;
	const u32 lfe = channels - 1;

	// Bin 0 and bin n / 2 are skipped and stay at their initial zero in the channel spectra, so a
	// constant offset in the input is not passed on.
	for (u32 j = 1; j < half; j++)
	{
		const std::complex<double> l = m_left_spectrum[j];
		const std::complex<double> r = m_right_spectrum[j];
		const double amp_l = std::abs(l), amp_r = std::abs(r);
		const double phase_l = std::arg(l), phase_r = std::arg(r);

		const float sum = static_cast<float>(amp_l + amp_r);
		// A nearly silent bin counts as centred, which avoids 0 / 0. Levels of 1 left and 3 right
		// give 0.5.
		const float a = (sum < 1e-6f) ? 0.0f : Clamp1(static_cast<float>((amp_r - amp_l) / (amp_l + amp_r)));
		float p = std::fabs(static_cast<float>(phase_l - phase_r));
		// Folds the difference into 0..pi: phases of 3.0 and -3.0 are 6.0 apart but really only
		// 0.28.
		if (p > PI_F)
			p = 2.0f * PI_F - p;

		float x, y;
		GetPosition(a, p, x, y);
		if (m_circular_wrap != 90.0f)
			ApplyCircularWrap(x, y, m_circular_wrap);
		// Depth scales the distance from the front edge: y = 0 moves to -0.5 at depth 1.5, and
		// depth 0 puts everything in front.
		y = Clamp1(1.0f - (1.0f - Clamp1(y - m_shift)) * m_depth);
		if (m_focus != 0.0f)
			ApplyFocus(x, y, m_focus);
		// The width factor slides from the rear separation at y = -1 to the front one at y = 1,
		// with their mean at y = 0.
		const float xs = x * ((1.0f + y) * m_front_separation / 2.0f + (1.0f - y) * m_rear_separation / 2.0f);

		// A position that is not a number (from input that is not) reads the grid's first cell.
		float v = (y + 1.0f) * 10.0f;
		if (!(v > 0.0f))
			v = 0.0f;
		// Stops at 19 so that row + 1 still exists: y = 1 gives v = 20, row 19 and fy = 1, which
		// reads row 20 alone.
		const u32 row = std::min(static_cast<u32>(v), N_GRID - 2);
		const float fy = v - static_cast<float>(row);
		// Separations above 1 can push xs past the edges, so both ends are limited before the
		// index is taken.
		const float u = !(xs >= -1.0f) ? 0.0f : (std::min(xs, 1.0f) + 1.0f) * 10.0f;
		const u32 col = std::min(static_cast<u32>(u), N_GRID - 2);
		const float fx = u - static_cast<float>(col);
		const float w00 = (1.0f - fy) * (1.0f - fx), w01 = (1.0f - fy) * fx, w10 = fy * (1.0f - fx), w11 = fy * fx;

		// The bin's combined magnitude, 5 for levels 3 and 4; gains whose squares sum to 1 keep
		// that power across the speakers.
		const double amp = std::sqrt(amp_l * amp_l + amp_r * amp_r);
		const double phase_c = std::atan2(l.imag() + r.imag(), l.real() + r.real());
		const std::complex<double> dir_l = std::polar(1.0, phase_l);
		const std::complex<double> dir_r = std::polar(1.0, phase_r);
		const std::complex<double> dir_c = std::polar(1.0, phase_c);

		for (u32 c = 0; c < lfe; c++)
		{
			const float* map = *luts[c];
			const u32 base = row * N_GRID + col;
			const float g = w00 * map[base] + w01 * map[base + 1] + w10 * map[base + N_GRID] + w11 * map[base + N_GRID + 1];
			const float side = side_signs[c];
			// Left speakers keep the left input's phase and right ones the right's; centre
			// speakers take the phase of the sum.
			const std::complex<double>& dir = (side < 0.0f) ? dir_l : ((side > 0.0f) ? dir_r : dir_c);
			m_channel_spectra[c][j] = amp * static_cast<double>(g) * dir;
		}

		if (m_bass_redirection && static_cast<float>(j) < m_high_cutoff)
		{
			const float level = GetBassLevel(j, m_low_cutoff, m_high_cutoff);
			m_channel_spectra[lfe][j] = amp * static_cast<double>(level) * dir_c;
			// The speakers keep what the low-frequency channel did not take, which is nothing
			// below the low cutoff.
			for (u32 c = 0; c < lfe; c++)
				m_channel_spectra[c][j] *= static_cast<double>(1.0f - level);
		}
	}

	// Synthesis: the output moves on by half a block, and this block's channels are added in.
	const size_t frame_floats = channels;
	// Drops the half block already returned or completed and clears the freed tail, because the
	// loop below adds to what is there.
	std::memmove(&m_output[0], &m_output[half * frame_floats], sizeof(float) * n * frame_floats);
	std::fill(m_output.begin() + static_cast<std::ptrdiff_t>(n * frame_floats), m_output.end(), 0.0f);
	for (u32 c = 0; c < channels; c++)
	{
		m_inverse.Inverse(m_channel_spectra[c].data(), m_synthesis.data());
		// Writing starts half a block in, so the first half of this block lands on the second half
		// of the previous one.
		float* out = &m_output[half * frame_floats + c];
		for (u32 i = 0; i < n; i++)
			out[i * frame_floats] += static_cast<float>(m_window[i] * m_synthesis[i]);
	}
}
