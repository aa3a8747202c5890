// An audio stream played through a cubeb context and stream, whose data callback pulls frames from
// the ring.
#pragma once

#include "spu2/audio/AudioStream.h"

#include <cubeb/cubeb.h>

#include <string>

class CubebAudioStream final : public AudioStream
{
public:
	CubebAudioStream(u32 sample_rate, const AudioStreamParameters& parameters);
	~CubebAudioStream() override;

	void SetPaused(bool paused) override;

	struct ChannelSetup
	{
		SampleReader reader;
		cubeb_channel_layout layout;
	};
	// Ring layout to the device's channel order, and cubeb's name for that order, for a mode.
	static ChannelSetup GetChannelSetup(AudioExpansionMode mode);

	// Creates the context and the stream and starts it; false with the failure in `error`.
	bool Initialize(const char* driver_name, const char* device_name, bool stretch_enabled, Error* error);

private:
	static long DataCallback(cubeb_stream* stm, void* user_ptr, const void* input_buffer, void* output_buffer, long nframes);
	static void StateCallback(cubeb_stream* stream, void* user_ptr, cubeb_state state);

	void DestroyContextAndStream();

	cubeb* m_context = nullptr;
	cubeb_stream* m_stream = nullptr;
};

// "CUBEB_ERROR_NOT_SUPPORTED (-4)" and its siblings; "CUBEB_ERROR_UNKNOWN" for any other code.
std::string GetCubebErrorString(int code);
