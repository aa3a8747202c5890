/*
 * Carries stereo chunks from a producer to an audio backend through a ring of interleaved float
 * frames. WriteChunk can pass them through the surround decoder and then SoundTouch before they
 * enter the ring; ReadFrames takes frames out, converts the channel layout, covers shortages and
 * applies the volume. Both sides share the ring, its atomic positions and a counter of overruns
 * and underruns, which the tempo controller uses together with the fill level. BaseInitialize has
 * to run before either side, since it allocates the ring and installs the sample reader. Switching
 * stretching on or off rebuilds the ring and drops its contents.
 */
#include "spu2/audio/AudioStream.h"

#include "common/Console.h"
#include "common/Error.h"
#include "spu2/audio/FreeSurroundDecoder.h"
#include "wexlo/config/Host.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>

namespace
{
	struct ExpansionModeInfo
	{
		const char* name;
		const char* display_name;
		// Channels per frame in the ring. This can exceed output_channels: Quadraphonic stores
		// five and plays four, so the stream's sample reader has to narrow each frame as it
		// copies.
		u8 buffer_channels;
		u8 output_channels;
		FreeSurroundDecoder::ChannelSetup setup;
		bool bass_redirection;
	};

	// Indexed directly by the value of AudioExpansionMode, so the rows must stay in the order of
	// the enum. The name column is what ParseExpansionMode matches; changing one makes stored
	// settings with the old name fail to parse.
	constexpr ExpansionModeInfo s_expansion_modes[] = {
		{"Disabled", "Disabled (Stereo)", 2, 2, FreeSurroundDecoder::ChannelSetup::Stereo, false},
		{"StereoLFE", "Stereo with LFE", 3, 3, FreeSurroundDecoder::ChannelSetup::Stereo, true},
		{"Quadraphonic", "Quadraphonic", 5, 4, FreeSurroundDecoder::ChannelSetup::FourPointOne, false},
		{"QuadraphonicLFE", "Quadraphonic with LFE", 5, 5, FreeSurroundDecoder::ChannelSetup::FourPointOne, true},
		{"Surround51", "5.1 Surround", 6, 6, FreeSurroundDecoder::ChannelSetup::FivePointOne, true},
		{"Surround71", "7.1 Surround", 8, 8, FreeSurroundDecoder::ChannelSetup::SevenPointOne, true},
	};

	// Indexed by the value of AudioBackend, so the order has to follow that enum.
	constexpr const char* s_backend_display_names[] = {"Null (No Output)", "Cubeb", "SDL"};

	const ExpansionModeInfo& ModeInfo(AudioExpansionMode mode)
	{
		const unsigned index = static_cast<unsigned>(mode);
		return s_expansion_modes[index < std::size(s_expansion_modes) ? index : 0];
	}

	// The ring always holds a few chunks, so that a zero buffer length still gives a working stream.
	constexpr u32 MIN_RING_FRAMES = 4 * AudioStream::CHUNK_SIZE;

	template <typename... T>
	void LogFmt(LOGLEVEL level, fmt::format_string<T...> fmt, T&&... args)
	{
		// The level is tested first so that a suppressed message costs no formatting.
		if (level <= Log::GetMaxLevel())
			Log::WriteFmtArgs(level, Color_Default, fmt, fmt::make_format_args(args...));
	}
} // namespace

AudioStream::AudioStream(u32 sample_rate, const AudioStreamParameters& parameters)
	: m_sample_rate(sample_rate)
	, m_parameters(parameters)
	, m_buffer_channels(ModeInfo(parameters.ExpansionMode).buffer_channels)
	, m_output_channels(ModeInfo(parameters.ExpansionMode).output_channels)
{
	// A mode outside the table plays plain stereo, like the channel counts above.
	if (static_cast<unsigned>(m_parameters.ExpansionMode) >= std::size(s_expansion_modes))
		m_parameters.ExpansionMode = AudioExpansionMode::Disabled;

	// The decoder works on powers of two, and blocks are gathered a chunk at a time: a record that did
	// not come through the settings loader gets the loader's rounding here.
	u32 block = 128;
	// Rounds up to a power of two between 128 and 8192: 0 gives 128, 1000 gives 1024 and 9000
	// gives 8192.
	while (block < m_parameters.ExpandBlockSize && block < 8192)
		block <<= 1;
	m_parameters.ExpandBlockSize = static_cast<u16>(block);
}

// Defaulted here, where the decoder and SoundTouch are complete types, as a smart pointer needs in
// order to delete them.
AudioStream::~AudioStream() = default;

const char* AudioStream::GetBackendDisplayName(AudioBackend backend)
{
	const unsigned index = static_cast<unsigned>(backend);
	if (index >= std::size(s_backend_display_names))
		return "";
	return Host::TranslateToCString("AudioStream", s_backend_display_names[index]);
}

const char* AudioStream::GetExpansionModeName(AudioExpansionMode mode)
{
	const unsigned index = static_cast<unsigned>(mode);
	return index < std::size(s_expansion_modes) ? s_expansion_modes[index].name : "";
}

const char* AudioStream::GetExpansionModeDisplayName(AudioExpansionMode mode)
{
	const unsigned index = static_cast<unsigned>(mode);
	if (index >= std::size(s_expansion_modes))
		return "";
	return Host::TranslateToCString("AudioStream", s_expansion_modes[index].display_name);
}

// Inverse of GetExpansionModeName. The match is exact and case-sensitive, str must not be null,
// and an unknown name gives nullopt so that the caller can choose the fallback.
std::optional<AudioExpansionMode> AudioStream::ParseExpansionMode(const char* str)
{
	for (unsigned i = 0; i < std::size(s_expansion_modes); i++)
	{
		if (std::strcmp(str, s_expansion_modes[i].name) == 0)
			return static_cast<AudioExpansionMode>(i);
	}
	return std::nullopt;
}

u32 AudioStream::GetBufferSizeForMS(u32 sample_rate, u32 ms)
{
	// Rounds up to a multiple of 64 and keeps the result within 24 bits. 50 ms at 48000 Hz is 2400
	// frames, which becomes 2432 with 64-frame chunks.
	return (sample_rate * ms / 1000u + (CHUNK_SIZE - 1)) & 0xFFFFC0u;
}

u32 AudioStream::GetMSForBufferSize(u32 sample_rate, u32 frames)
{
	if (sample_rate == 0)
		return 0;
	// Rounds the frames up to whole chunks before converting, and the division truncates: with
	// 64-frame chunks, 2400 frames at 48000 Hz count as 2432 and give 50 ms.
	return ((frames + (CHUNK_SIZE - 1)) & ~(CHUNK_SIZE - 1)) * 1000u / sample_rate;
}

u32 AudioStream::GetBufferChannelCount(AudioExpansionMode mode)
{
	return ModeInfo(mode).buffer_channels;
}

u32 AudioStream::GetOutputChannelCount(AudioExpansionMode mode)
{
	return ModeInfo(mode).output_channels;
}

std::unique_ptr<AudioStream> AudioStream::CreateStream(AudioBackend backend, u32 sample_rate,
	const AudioStreamParameters& parameters, const char* driver_name, const char* device_name, bool stretch_enabled, Error* error)
{
	LogFmt(LOGLEVEL_INFO,
		"Creating {} audio stream, sample rate = {}, expansion = {}, buffer = {}, latency = {}, stretching {}, "
		"driver = {}, device = {}",
		GetBackendName(backend), sample_rate, GetExpansionModeName(parameters.ExpansionMode), parameters.BufferMS,
		parameters.OutputLatencyMS, stretch_enabled ? "enabled" : "disabled", driver_name ? driver_name : "",
		device_name ? device_name : "");

	switch (backend)
	{
		// The null stream takes just the rate and buffer length; expansion, stretching and the
		// device names have no effect on it.
		case AudioBackend::Null: return CreateNullStream(sample_rate, parameters.BufferMS);
		case AudioBackend::Cubeb:
			return CreateCubebAudioStream(sample_rate, parameters, driver_name, device_name, stretch_enabled, error);
		case AudioBackend::SDL: return CreateSDLAudioStream(sample_rate, parameters, stretch_enabled, error);
		default: Error::SetStringView(error, "Unknown audio backend."); return nullptr;
	}
}

std::unique_ptr<AudioStream> AudioStream::CreateNullStream(u32 sample_rate, u32 buffer_ms)
{
	AudioStreamParameters parameters;
	parameters.BufferMS = static_cast<u16>(std::min<u32>(buffer_ms, 0xFFFF));
	std::unique_ptr<AudioStream> stream(new AudioStream(sample_rate, parameters));
	stream->BaseInitialize(&StereoSampleReaderImpl, false);
	// ReadFrames scales by this percentage, so whatever is written still drains through the ring
	// but comes out as silence.
	stream->m_output_volume.store(0, std::memory_order_relaxed);
	return stream;
}

void AudioStream::StereoSampleReaderImpl(float* dest, const float* src, u32 num_frames)
{
	std::memcpy(dest, src, sizeof(float) * 2 * num_frames);
}

// The stretch flag must be set before the allocations, because AllocateBuffer sizes the ring by it
// and StretchAllocate returns early without it.
void AudioStream::BaseInitialize(SampleReader reader, bool stretch_enabled)
{
	m_stretch_enabled = stretch_enabled;
	m_paused = false;
	m_sample_reader = reader;
	AllocateBuffer();
	ExpandAllocate();
	StretchAllocate();
}

void AudioStream::AllocateBuffer()
{
	// Stretching gets a ring sixteen times the requested length, so the fill can swing around the
	// target while the tempo adapts. At 48000 Hz and 50 ms, the ring is 38400 frames and the
	// target stays 2432.
	const u32 ms = m_stretch_enabled ? m_parameters.BufferMS * 16u : m_parameters.BufferMS;
	m_ring_frames = std::max(GetBufferSizeForMS(m_sample_rate, ms), MIN_RING_FRAMES);
	m_target_frames = std::max(GetBufferSizeForMS(m_sample_rate, m_parameters.BufferMS), CHUNK_SIZE);
	m_ring.reset(new float[static_cast<size_t>(m_ring_frames) * m_buffer_channels]());
	m_stretch_chunk.reset(new float[CHUNK_SIZE * m_buffer_channels]());
	if (m_parameters.ExpansionMode != AudioExpansionMode::Disabled)
		m_expand_input.reset(new float[static_cast<size_t>(m_parameters.ExpandBlockSize) * 2]());
	m_read_pos.store(0, std::memory_order_relaxed);
	m_write_pos.store(0, std::memory_order_relaxed);

	LogFmt(LOGLEVEL_DEV,
		"Allocated buffer of {} frames for buffer of {} ms [expansion {} (block size {}), stretch {}, target size {}].",
		m_ring_frames, m_parameters.BufferMS, GetExpansionModeName(m_parameters.ExpansionMode), m_parameters.ExpandBlockSize,
		m_stretch_enabled, m_target_frames);
}

// Leaves m_ring_frames at zero, which the position arithmetic uses as a divisor, so nothing may
// read or write the stream until AllocateBuffer has run again.
void AudioStream::DestroyBuffer()
{
	m_ring.reset();
	m_stretch_chunk.reset();
	m_expand_input.reset();
	m_ring_frames = 0;
	m_read_pos.store(0, std::memory_order_relaxed);
	m_write_pos.store(0, std::memory_order_relaxed);
}

void AudioStream::ExpandAllocate()
{
	if (m_parameters.ExpansionMode == AudioExpansionMode::Disabled)
		return;

	const ExpansionModeInfo& info = ModeInfo(m_parameters.ExpansionMode);
	const float rate = static_cast<float>(m_sample_rate);
	m_expander = std::make_unique<FreeSurroundDecoder>(info.setup, m_parameters.ExpandBlockSize);
	m_expander->SetBassRedirection(info.bass_redirection);
	m_expander->SetCircularWrap(m_parameters.ExpandCircularWrap);
	m_expander->SetShift(m_parameters.ExpandShift);
	m_expander->SetDepth(m_parameters.ExpandDepth);
	m_expander->SetFocus(m_parameters.ExpandFocus);
	m_expander->SetCenterImage(m_parameters.ExpandCenterImage);
	m_expander->SetFrontSeparation(m_parameters.ExpandFrontSeparation);
	m_expander->SetRearSeparation(m_parameters.ExpandRearSeparation);
	// The cutoffs are passed as fractions of half the sample rate: 90 Hz at 48000 Hz becomes
	// 0.00375.
	m_expander->SetLowCutoff(static_cast<float>(m_parameters.ExpandLowCutoff) / rate * 2.0f);
	m_expander->SetHighCutoff(static_cast<float>(m_parameters.ExpandHighCutoff) / rate * 2.0f);
	m_expand_output = nullptr;
	m_expand_pos = 0;
}

void AudioStream::StretchAllocate()
{
	if (!m_stretch_enabled)
		return;

	m_stretcher = std::make_unique<soundtouch::SoundTouch>();
	m_stretcher->setSampleRate(m_sample_rate);
	m_stretcher->setChannels(m_buffer_channels);
	m_stretcher->setSetting(SETTING_USE_QUICKSEEK, m_parameters.StretchUseQuickSeek);
	m_stretcher->setSetting(SETTING_USE_AA_FILTER, m_parameters.StretchUseAAFilter);
	m_stretcher->setSetting(SETTING_SEQUENCE_MS, m_parameters.StretchSequenceLengthMS);
	m_stretcher->setSetting(SETTING_SEEKWINDOW_MS, m_parameters.StretchSeekWindowMS);
	m_stretcher->setSetting(SETTING_OVERLAP_MS, m_parameters.StretchOverlapMS);
	m_stretcher->setTempo(m_nominal_rate);

	m_tempo_held = false;
	// Starting at the threshold makes the first UpdateStretchTempo call reset itself, which
	// replaces the zero m_target_usage below before anything is divided by it.
	m_reset_count.store(RESET_THRESHOLD, std::memory_order_relaxed);
	m_steady_count = 0;
	m_target_usage = 0.0f;
	m_history_pos = 0;
	m_history_count = 0;
}

void AudioStream::StretchDestroy()
{
	m_stretcher.reset();
}

u32 AudioStream::GetBufferedFrames() const
{
	const u32 wpos = m_write_pos.load(std::memory_order_acquire);
	const u32 rpos = m_read_pos.load(std::memory_order_acquire);
	// Adding the ring size keeps the unsigned difference from wrapping: write 64, read 192 in a
	// ring of 256 gives 128. Equal positions mean empty, so a writer must never fill the last free
	// frame.
	return (wpos + m_ring_frames - rpos) % m_ring_frames;
}

void AudioStream::WriteRingChunk(const float* block)
{
	const u32 wpos = m_write_pos.load(std::memory_order_relaxed);
	const u32 rpos = m_read_pos.load(std::memory_order_acquire);
	const u32 fill = (wpos + m_ring_frames - rpos) % m_ring_frames;
	// With no room to spare the new chunk is dropped and the queued audio stays. Exactly one free
	// chunk also counts as full, since filling it would make the positions equal and the ring look
	// empty.
	if (m_ring_frames - fill <= CHUNK_SIZE)
		return;

	// Ring sizes are whole chunks, and every write here is one, so a chunk never crosses the end.
	std::memcpy(&m_ring[static_cast<size_t>(wpos) * m_buffer_channels], block, sizeof(float) * CHUNK_SIZE * m_buffer_channels);
	// The release store comes after the copy, so a reader that sees the new position also sees the
	// samples.
	m_write_pos.store((wpos + CHUNK_SIZE) % m_ring_frames, std::memory_order_release);
}

void AudioStream::WriteChunk(const float* frames)
{
	if (m_expander)
	{
		// The decoder hands back whole blocks, one block late: each chunk goes into the block being
		// gathered, and the same stretch of the previous block's output goes on.
		std::memcpy(&m_expand_input[static_cast<size_t>(m_expand_pos) * 2], frames, sizeof(float) * 2 * CHUNK_SIZE);
		// Null until the first block has been decoded, so the first block of input produces no
		// output. The old output is passed on before Decode below replaces it.
		if (m_expand_output)
			StretchWriteBlock(m_expand_output + static_cast<size_t>(m_expand_pos) * m_buffer_channels);
		m_expand_pos += CHUNK_SIZE;
		if (m_expand_pos >= m_expander->GetBlockSize())
		{
			m_expand_pos = 0;
			m_expand_output = m_expander->Decode(m_expand_input.get());
		}
	}
	else if (m_stretch_enabled)
		StretchWriteBlock(frames);
	else
		WriteRingChunk(frames);
}

void AudioStream::StretchWriteBlock(const float* block)
{
	if (!m_stretch_enabled)
	{
		WriteRingChunk(block);
		return;
	}

	m_stretcher->putSamples(block, CHUNK_SIZE);
	const u32 channels = m_buffer_channels;
	for (;;)
	{
		// SoundTouch may return nothing or several batches for one chunk put in, so it is drained
		// until empty. Batches can be shorter than a chunk, which is why the copy below has to
		// handle a wrap.
		const u32 got = m_stretcher->receiveSamples(m_stretch_chunk.get(), CHUNK_SIZE);
		if (got == 0)
			break;

		u32 wpos = m_write_pos.load(std::memory_order_relaxed);
		const u32 rpos = m_read_pos.load(std::memory_order_acquire);
		const u32 fill = (wpos + m_ring_frames - rpos) % m_ring_frames;
		if (got >= m_ring_frames - fill)
		{
			// Overrun: the oldest frames go, and the controller starts over soon.
			m_reset_count.fetch_add(1, std::memory_order_relaxed);
			// Two chunks are more than the batch needs, as it holds one at most. The ring is at
			// least four chunks long and the fill here at least three, so the read position cannot
			// pass the write position.
			m_read_pos.store((rpos + 2 * CHUNK_SIZE) % m_ring_frames, std::memory_order_release);
		}

		const float* src = m_stretch_chunk.get();
		const u32 first = std::min(got, m_ring_frames - wpos);
		std::memcpy(&m_ring[static_cast<size_t>(wpos) * channels], src, sizeof(float) * first * channels);
		if (first < got)
			std::memcpy(&m_ring[0], src + first * channels, sizeof(float) * (got - first) * channels);
		wpos = (wpos + got) % m_ring_frames;
		m_write_pos.store(wpos, std::memory_order_release);
	}

	UpdateStretchTempo();
}

// Steers the fill towards the target by tempo: a fuller ring raises it, so SoundTouch produces
// fewer frames, and an emptier one lowers it. Once the fill has been steady, the tempo is held at
// the nominal rate until the error grows large.
void AudioStream::UpdateStretchTempo()
{
	float target = static_cast<float>(m_target_frames) * m_nominal_rate;

	const bool reset = (m_reset_count.load(std::memory_order_relaxed) > RESET_THRESHOLD - 1);
	if (reset)
	{
		m_tempo_held = false;
		m_steady_count = 0;
		m_target_usage = target;
	}

	const float fill = static_cast<float>(GetBufferedFrames());
	const float ratio = fill / m_target_usage;
	m_history[m_history_pos] = ratio;
	m_history_pos = (m_history_pos + 1) % HISTORY_SIZE;
	// A reset shrinks the history to the sample just stored, so earlier ratios no longer count in
	// the average.
	m_history_count = reset ? 1 : std::min(m_history_count + 1, HISTORY_SIZE);

	const u32 n = std::min(m_history_count, AVERAGING_WINDOW);
	float sum = 0.0f;
	for (u32 i = 0; i < n; i++)
		sum += m_history[(m_history_pos + HISTORY_SIZE - 1 - i) % HISTORY_SIZE];
	float average = sum / static_cast<float>(n);
	// An empty ring throughout the window, as at the start, counts as on target; otherwise the
	// tempo would drop to the 0.05 floor.
	if (average == 0.0f)
		average = 1.0f;

	// The square root softens small errors: an average of 1.44 gives 1.2 and 0.25 gives 0.5. From
	// 2.0 up the average applies in full, to drain a large backlog quickly.
	float adjust = (average < 2.0f) ? std::sqrt(average) : average;
	adjust = std::clamp(adjust, 0.05f, 50.0f);

	if (adjust < 1.0f)
		target = target / std::sqrt(adjust);

	// Moves one hundredth of the way per call, so a lasting shortage keeps raising the expected
	// usage and thereby slows the tempo further. With a target of 2432 and adjust at 0.5, the
	// target becomes about 3439 and the goal about 6879.
	m_target_usage += (target / adjust - m_target_usage) / 100.0f;
	if (adjust >= 0.9f && adjust <= 1.1f && m_target_usage >= target * 0.9f && m_target_usage <= target * 1.1f)
		m_target_usage = target;

	float tempo;
	if (!m_tempo_held)
	{
		// Taking hold needs AVERAGING_WINDOW calls in a row within 4%, while letting go needs more
		// than 20%. The gap stops the tempo from flickering: when held, an average of 1.3 (adjust
		// 1.14) changes nothing, but 1.5 (1.22) releases it.
		if (adjust >= 1.0f / 1.04f && adjust <= 1.04f)
		{
			m_steady_count++;
			if (m_steady_count >= AVERAGING_WINDOW)
				m_tempo_held = true;
		}
		else
		{
			m_steady_count = 0;
		}
		tempo = m_tempo_held ? m_nominal_rate : adjust;
	}
	else if (adjust >= 1.0f / 1.2f && adjust <= 1.2f)
	{
		tempo = m_nominal_rate;
	}
	else
	{
		m_tempo_held = false;
		m_steady_count = 0;
		tempo = adjust;
	}

	m_stretcher->setTempo(static_cast<double>(tempo));
	// Cleared only once the threshold is reached, so smaller counts carry over between calls and
	// add up to a later reset.
	if (m_reset_count.load(std::memory_order_relaxed) >= RESET_THRESHOLD)
		m_reset_count.store(0, std::memory_order_relaxed);
}

// The caller must not ask for more than GetBufferedFrames reports. The source advances by buffer
// channels and the destination by output channels, with the sample reader converting between them,
// in two calls if the range wraps.
void AudioStream::ReadRing(float* out, u32 frames)
{
	u32 rpos = m_read_pos.load(std::memory_order_acquire);
	const u32 first = std::min(frames, m_ring_frames - rpos);
	m_sample_reader(out, &m_ring[static_cast<size_t>(rpos) * m_buffer_channels], first);
	if (first < frames)
		m_sample_reader(out + static_cast<size_t>(first) * m_output_channels, &m_ring[0], frames - first);
	rpos = (rpos + frames) % m_ring_frames;
	m_read_pos.store(rpos, std::memory_order_release);
}

void AudioStream::ReadFrames(float* out, u32 frames)
{
	const u32 channels = m_output_channels;
	const size_t samples = static_cast<size_t>(frames) * channels;
	const u32 available = GetBufferedFrames();

	if (m_refilling)
	{
		// After a shortage, silence plays until this much is queued, so that playback does not
		// stutter on each small arrival. A stretched ring of 38400 frames waits for 1216 with
		// 64-frame chunks.
		const u32 threshold = (m_ring_frames / (m_stretch_enabled ? 32u : 400u) + (CHUNK_SIZE - 1)) & ~(CHUNK_SIZE - 1);
		if (available < threshold)
		{
			std::fill_n(out, samples, 0.0f);
			return;
		}
		m_refilling = false;
	}

	if (available < frames)
	{
		// Takes effect from the next call; this one still plays whatever is left.
		m_refilling = true;
		if (m_stretch_enabled)
			m_reset_count.fetch_add(1, std::memory_order_relaxed);
		if (available == 0)
		{
			std::fill_n(out, samples, 0.0f);
			return;
		}

		// Spread what there is over the whole request: frame i repeats frame i x available / frames
		// (16.16). The source index never exceeds the destination's, so working from the end spreads
		// the frames in place.
		ReadRing(out, available);
		// With 100 frames for a request of 256 the step is 25600, so frame 255 reads from 99, the
		// last one available. The 64-bit shift keeps large counts from overflowing.
		const u32 step = static_cast<u32>((static_cast<u64>(available) << 16) / frames);
		for (u32 i = frames; i-- > 0;)
		{
			const u32 from = static_cast<u32>((static_cast<u64>(i) * step) >> 16);
			if (from != i)
				std::memmove(out + static_cast<size_t>(i) * channels, out + static_cast<size_t>(from) * channels,
					sizeof(float) * channels);
		}
	}
	else
	{
		ReadRing(out, frames);
	}

	// Read once, so the whole request gets the same gain. Values above 100 amplify, and nothing is
	// clipped here.
	const u32 volume = m_output_volume.load(std::memory_order_relaxed);
	if (volume != 100)
	{
		const float scale = static_cast<float>(volume) / 100.0f;
		for (size_t i = 0; i < samples; i++)
			out[i] *= scale;
	}
}

// Clears each stage, so no old audio emerges from the decoder or SoundTouch later. The tempo
// controller's history and hold state are kept.
void AudioStream::EmptyBuffer()
{
	if (m_expander)
	{
		m_expander->Flush();
		m_expand_output = nullptr;
		m_expand_pos = 0;
	}
	if (m_stretcher)
	{
		m_stretcher->clear();
		m_stretcher->setTempo(m_nominal_rate);
	}
	m_read_pos.store(m_write_pos.load(std::memory_order_acquire), std::memory_order_release);
}

// Only stores the rate. SoundTouch gets it from the next tempo update, or from EmptyBuffer or
// StretchAllocate.
void AudioStream::SetNominalRate(float rate)
{
	m_nominal_rate = rate;
}

void AudioStream::SetStretchEnabled(bool enabled)
{
	if (m_stretch_enabled == enabled)
		return;

	const bool was_paused = m_paused;
	if (!was_paused)
		SetPaused(true);

	DestroyBuffer();
	StretchDestroy();
	// The flag changes between teardown and allocation because the ring size depends on it. The
	// surround decoder is not rebuilt, as its setup does not.
	m_stretch_enabled = enabled;
	AllocateBuffer();
	StretchAllocate();

	if (!was_paused)
		SetPaused(false);
}

void AudioStream::SetOutputVolume(u32 volume)
{
	m_output_volume.store(volume, std::memory_order_relaxed);
}

// Records the state only; WriteChunk and ReadFrames do not consult it.
void AudioStream::SetPaused(bool paused)
{
	m_paused = paused;
}
