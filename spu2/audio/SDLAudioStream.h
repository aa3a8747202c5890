// An audio stream played by an SDL audio device, whose callback pulls frames from the ring.
#pragma once

#include "spu2/audio/AudioStream.h"

#include <SDL.h>

class SDLAudioStream final : public AudioStream
{
public:
	SDLAudioStream(u32 sample_rate, const AudioStreamParameters& parameters);
	~SDLAudioStream() override;

	void SetPaused(bool paused) override;

	// Opens the default playback device and starts it; false with the failure in `error`.
	bool OpenDevice(bool stretch_enabled, Error* error);

	SDL_AudioDeviceID GetDeviceID() const { return m_device; }

	// Ring layout to the device's channel order for a mode.
	static SampleReader GetSampleReader(AudioExpansionMode mode);

private:
	static void AudioCallback(void* userdata, Uint8* stream, int len);

	SDL_AudioDeviceID m_device = 0;
};
