// The library's audio output: a ring of frames between the SPU2 output (the producer, 64 stereo frames
// at a time) and a back end's audio thread (the consumer), with optional surround expansion and time
// stretching steered to keep the ring near a target fill. Also the names of back ends and expansion
// modes; the settings they name are the configuration's (wexlo/config/AudioSettings.h).
#pragma once

#include "common/Types.h"
#include "wexlo/config/AudioSettings.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

class Error;
class FreeSurroundDecoder;

namespace soundtouch
{
	class SoundTouch;
}

class AudioStream
{
public:
	// Copies frames from the ring's layout (the decoder's channel order) to the back end's layout.
	using SampleReader = void (*)(float* dest, const float* src, u32 num_frames);

	static constexpr u32 CHUNK_SIZE = 64;
	static constexpr u32 MAX_CHANNELS = 8;
	static constexpr u32 HISTORY_SIZE = 256;
	static constexpr u32 AVERAGING_WINDOW = 50;
	static constexpr u32 RESET_THRESHOLD = 5;

	virtual ~AudioStream();

	// A stream on the given back end, or null with the failure in `error`.
	static std::unique_ptr<AudioStream> CreateStream(AudioBackend backend, u32 sample_rate,
		const AudioStreamParameters& parameters, const char* driver_name, const char* device_name, bool stretch_enabled,
		Error* error);

	// A stream nobody reads: written chunks fill its ring and are then dropped.
	static std::unique_ptr<AudioStream> CreateNullStream(u32 sample_rate, u32 buffer_ms);

	static std::unique_ptr<AudioStream> CreateCubebAudioStream(u32 sample_rate, const AudioStreamParameters& parameters,
		const char* driver_name, const char* device_name, bool stretch_enabled, Error* error);
	static std::unique_ptr<AudioStream> CreateSDLAudioStream(
		u32 sample_rate, const AudioStreamParameters& parameters, bool stretch_enabled, Error* error);

	static const char* GetBackendName(AudioBackend backend) { return GetAudioBackendName(backend); }
	static const char* GetBackendDisplayName(AudioBackend backend);
	static const char* GetExpansionModeName(AudioExpansionMode mode);
	static const char* GetExpansionModeDisplayName(AudioExpansionMode mode);

	static std::optional<AudioBackend> ParseBackendName(const char* str) { return ParseAudioBackendName(str); }
	static std::optional<AudioExpansionMode> ParseExpansionMode(const char* str);

	// Frames for `ms` milliseconds, in whole chunks; milliseconds for `frames` (0 at rate 0).
	static u32 GetBufferSizeForMS(u32 sample_rate, u32 ms);
	static u32 GetMSForBufferSize(u32 sample_rate, u32 frames);

	// Channels per ring frame and per frame handed to the back end, for a mode.
	static u32 GetBufferChannelCount(AudioExpansionMode mode);
	static u32 GetOutputChannelCount(AudioExpansionMode mode);

	u32 GetSampleRate() const { return m_sample_rate; }
	u32 GetOutputChannels() const { return m_output_channels; }
	u32 GetBufferChannels() const { return m_buffer_channels; }
	u32 GetRingFrames() const { return m_ring_frames; }
	u32 GetOutputVolume() const { return m_output_volume.load(std::memory_order_relaxed); }
	bool IsStretchEnabled() const { return m_stretch_enabled; }
	bool IsPaused() const { return m_paused; }
	float GetNominalRate() const { return m_nominal_rate; }
	const AudioStreamParameters& GetParameters() const { return m_parameters; }

	// Frames in the ring now.
	u32 GetBufferedFrames() const;

	// Producer side: 64 interleaved stereo frames.
	void WriteChunk(const float* frames);

	// Consumer side (the back end's audio callback): exactly frames x output channels samples.
	void ReadFrames(float* out, u32 frames);

	// Discards everything buffered (ring, stretcher and decoder history).
	void EmptyBuffer();
	// Emulation speed factor; the tempo controller steers around it from its next update.
	void SetNominalRate(float rate);
	void SetStretchEnabled(bool enabled);
	// Percent applied to every sample read.
	void SetOutputVolume(u32 volume);
	virtual void SetPaused(bool paused);

protected:
	AudioStream(u32 sample_rate, const AudioStreamParameters& parameters);

	// Stores the stretch flag and the reader and allocates every buffer; back ends call this before
	// their device can call back.
	void BaseInitialize(SampleReader reader, bool stretch_enabled);

	// Output channel i of each frame is ring channel Sources[i].
	template <u32 InChannels, u32... Sources>
	static void SampleReaderImpl(float* dest, const float* src, u32 num_frames)
	{
		static constexpr u32 order[] = {Sources...};
		for (u32 i = 0; i < num_frames; i++, dest += sizeof...(Sources), src += InChannels)
		{
			for (u32 c = 0; c < sizeof...(Sources); c++)
				dest[c] = src[order[c]];
		}
	}
	static void StereoSampleReaderImpl(float* dest, const float* src, u32 num_frames);

	u32 m_sample_rate = 0;
	// Set from the host's thread, read by the device's.
	std::atomic<u32> m_output_volume{100};
	AudioStreamParameters m_parameters;
	u8 m_buffer_channels = 2;
	u8 m_output_channels = 2;
	bool m_stretch_enabled = false;
	bool m_tempo_held = false;
	bool m_refilling = false;
	bool m_paused = false;

	u32 m_ring_frames = 0;
	std::unique_ptr<float[]> m_ring;
	SampleReader m_sample_reader = nullptr;
	std::atomic<u32> m_read_pos{0};
	std::atomic<u32> m_write_pos{0};

	std::unique_ptr<soundtouch::SoundTouch> m_stretcher;
	u32 m_target_frames = 0;
	// Raised by underruns on the device's thread and by overruns on the producer's.
	std::atomic<u32> m_reset_count{RESET_THRESHOLD};
	u32 m_steady_count = 0;
	float m_nominal_rate = 1.0f;
	float m_target_usage = 0.0f;
	u32 m_history_pos = 0;
	u32 m_history_count = 0;
	float m_history[HISTORY_SIZE] = {};
	std::unique_ptr<float[]> m_stretch_chunk;

	std::unique_ptr<FreeSurroundDecoder> m_expander;
	std::unique_ptr<float[]> m_expand_input;
	const float* m_expand_output = nullptr;
	u32 m_expand_pos = 0;

private:
	void AllocateBuffer();
	void DestroyBuffer();
	void ExpandAllocate();
	void StretchAllocate();
	void StretchDestroy();

	// Drop-or-copy of one chunk in ring layout.
	void WriteRingChunk(const float* block);
	void StretchWriteBlock(const float* block);
	void UpdateStretchTempo();
	// Copies `frames` ring frames starting at the read position to `out` in back-end layout.
	void ReadRing(float* out, u32 frames);
};
