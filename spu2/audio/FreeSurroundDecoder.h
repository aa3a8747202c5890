// Turns stereo into 3 to 8 speaker channels, block by block in the frequency domain: each bin gets a
// position in a square sound field from the level and phase difference of left and right, the user's
// controls reshape that position, and per-channel gain maps at the position share the bin's magnitude
// out over the speakers. The low bins can go to a low-frequency channel. Blocks overlap by half.
#pragma once

#include "common/Types.h"
#include "spu2/audio/RealFFT.h"

#include <complex>
#include <memory>
#include <vector>

class FreeSurroundDecoder
{
public:
	// The output frame's channel order; the last channel is always the low-frequency one.
	enum class ChannelSetup : u8
	{
		Stereo,        // front left, front right, LFE
		FourPointOne,  // front left, front right, surround left, surround right, LFE
		FivePointOne,  // front left, centre, front right, surround left, surround right, LFE
		SevenPointOne, // front left, centre, front right, side left, side right, rear left, rear right, LFE
		Legacy,        // as FivePointOne, with the centre spread over the whole field
		Count
	};

	// Gains over the sound field: 21 rows (y = row / 10 - 1, back to front) of 21 columns
	// (x = column / 10 - 1, left to right).
	static constexpr u32 GRID_SIZE = 21;
	using GainMap = float[GRID_SIZE * GRID_SIZE];

	struct ChannelMap
	{
		const GainMap* const* luts; // one per channel; the last (LFE) is never read
		u32 channels;
		const float* side_signs; // <0 left input's phase, >0 right input's, 0 the phase of their sum
	};
	static const ChannelMap s_channel_maps[static_cast<u32>(ChannelSetup::Count)];

	// `block_size` is a power of two of at least 4.
	FreeSurroundDecoder(ChannelSetup setup, u32 block_size);
	~FreeSurroundDecoder();

	u32 GetBlockSize() const { return m_block_size; }
	u32 GetChannelCount() const { return m_channels; }

	void SetCircularWrap(float degrees) { m_circular_wrap = degrees; }
	void SetShift(float value) { m_shift = value; }
	void SetDepth(float value) { m_depth = value; }
	void SetFocus(float value) { m_focus = value; }
	void SetCenterImage(float value) { m_center_image = value; }
	void SetFrontSeparation(float value) { m_front_separation = value; }
	void SetRearSeparation(float value) { m_rear_separation = value; }
	void SetBassRedirection(bool enabled) { m_bass_redirection = enabled; }
	// Fractions of half the sample rate.
	void SetLowCutoff(float fraction) { m_low_cutoff = fraction * static_cast<float>(m_block_size / 2); }
	void SetHighCutoff(float fraction) { m_high_cutoff = fraction * static_cast<float>(m_block_size / 2); }

	// Takes N interleaved stereo frames; returns N frames of C interleaved channels, which stay valid
	// until the next call. The output lags the input by one block.
	const float* Decode(const float* input);

	// Forgets the history: the next blocks decode as if silence had come before.
	void Flush();

	// Spectrum of an output channel (N bins) as the last half-block left it.
	const std::complex<double>* GetChannelSpectrum(u32 channel) const { return m_channel_spectra[channel].data(); }

	// The steps that place a bin in the sound field, x left -1 to right +1, y back -1 to front +1.
	// Level difference a in -1..1, phase difference p in 0..pi.
	static void GetPosition(float a, float p, float& x, float& y);
	static void ApplyCircularWrap(float& x, float& y, float degrees);
	static void ApplyFocus(float& x, float& y, float focus);
	// Share of bin j that goes to the low-frequency channel, cutoffs in bins.
	static float GetBassLevel(u32 bin, float low_cutoff, float high_cutoff);

private:
	void BufferedDecode(const float* input);

	const ChannelMap* m_channel_map;
	u32 m_block_size;
	u32 m_channels;
	float m_circular_wrap = 90.0f;
	float m_shift = 0.0f;
	float m_depth = 1.0f;
	float m_focus = 0.0f;
	float m_center_image = 1.0f;
	float m_front_separation = 1.0f;
	float m_rear_separation = 1.0f;
	float m_low_cutoff;
	float m_high_cutoff;
	bool m_bass_redirection = false;

	std::vector<double> m_left_time;
	std::vector<double> m_right_time;
	std::vector<double> m_synthesis;
	std::vector<std::complex<double>> m_left_spectrum;
	std::vector<std::complex<double>> m_right_spectrum;
	RealFFT m_forward;
	RealFFT m_inverse;
	bool m_empty = true;
	std::vector<float> m_input;
	std::vector<float> m_output;
	std::vector<double> m_window;
	std::vector<std::vector<std::complex<double>>> m_channel_spectra;
};
