#include "spu2/audio/SDLAudioStream.h"

#include "common/Console.h"
#include "common/Error.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace
{
	// Whether the audio subsystem is up; set only once it started.
	bool s_sdl_audio_initialized = false;

	void QuitSDLAudio()
	{
		SDL_QuitSubSystem(SDL_INIT_AUDIO);
	}

	bool InitializeSDLAudio(Error* error)
	{
		if (s_sdl_audio_initialized)
			return true;

		SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "WEXLO");
		if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0)
		{
			Error::SetStringFmt(error, "SDL_InitSubSystem(SDL_INIT_AUDIO) failed: {}", SDL_GetError());
			return false;
		}
		s_sdl_audio_initialized = true;
		std::atexit(&QuitSDLAudio);
		return true;
	}
} // namespace

SDLAudioStream::SDLAudioStream(u32 sample_rate, const AudioStreamParameters& parameters)
	: AudioStream(sample_rate, parameters)
{
}

SDLAudioStream::~SDLAudioStream()
{
	if (m_device != 0)
		SDL_CloseAudioDevice(m_device);
}

std::unique_ptr<AudioStream> AudioStream::CreateSDLAudioStream(
	u32 sample_rate, const AudioStreamParameters& parameters, bool stretch_enabled, Error* error)
{
	if (!InitializeSDLAudio(error))
		return nullptr;

	std::unique_ptr<SDLAudioStream> stream = std::make_unique<SDLAudioStream>(sample_rate, parameters);
	if (!stream->OpenDevice(stretch_enabled, error))
		return nullptr;
	return stream;
}

AudioStream::SampleReader SDLAudioStream::GetSampleReader(AudioExpansionMode mode)
{
	// Ring layout to device layout, per expansion mode. SDL's 7.1 takes the side pair before the rear.
	static constexpr SampleReader sample_readers[] = {
		&StereoSampleReaderImpl,
		&SampleReaderImpl<3, 0, 1, 2>,
		&SampleReaderImpl<5, 0, 1, 2, 3>,
		&SampleReaderImpl<5, 0, 1, 4, 2, 3>,
		&SampleReaderImpl<6, 0, 2, 1, 5, 3, 4>,
		&SampleReaderImpl<8, 0, 2, 1, 7, 3, 4, 5, 6>,
	};

	const u32 index = static_cast<u32>(mode);
	return sample_readers[index < std::size(sample_readers) ? index : 0];
}

bool SDLAudioStream::OpenDevice(bool stretch_enabled, Error* error)
{
	const u32 latency_ms = m_parameters.OutputLatencyMinimal ? m_parameters.BufferMS : m_parameters.OutputLatencyMS;
	const u32 buffer_frames = GetBufferSizeForMS(m_sample_rate, latency_ms);

	// The requested device buffer goes into the audio format's `samples` field (16 bits; 0 lets SDL choose).
	SDL_AudioSpec desired = {};
	desired.freq = static_cast<int>(m_sample_rate);
	desired.format = AUDIO_F32LSB;
	desired.channels = m_output_channels;
	desired.samples = static_cast<Uint16>(std::min<u32>(buffer_frames, 0xFFFF));
	desired.callback = &AudioCallback;
	desired.userdata = this;

	// The device opens paused: nothing calls back before it is resumed below.
	SDL_AudioSpec obtained = {};
	m_device = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, 0);
	if (m_device == 0)
	{
		Error::SetStringFmt(error, "SDL_OpenAudioDevice() failed: {}", SDL_GetError());
		return false;
	}
	Log::WriteFmtArgs(LOGLEVEL_DEV, Color_Default, "Requested {} frame buffer, got {} frame buffer",
		fmt::make_format_args(buffer_frames, obtained.samples));

	BaseInitialize(GetSampleReader(m_parameters.ExpansionMode), stretch_enabled);

	SDL_PauseAudioDevice(m_device, 0);
	return true;
}

void SDLAudioStream::AudioCallback(void* userdata, Uint8* stream, int len)
{
	SDLAudioStream* const self = static_cast<SDLAudioStream*>(userdata);
	if (len < 1)
		return;
	const u32 frames = static_cast<u32>(len) / sizeof(float) / self->m_output_channels;
	self->ReadFrames(reinterpret_cast<float*>(stream), frames);
	// A length that is not whole frames leaves a tail the reader did not fill.
	const u32 filled = frames * self->m_output_channels * sizeof(float);
	if (filled < static_cast<u32>(len))
		std::memset(stream + filled, 0, static_cast<u32>(len) - filled);
}

void SDLAudioStream::SetPaused(bool paused)
{
	if (m_paused == paused)
		return;
	if (m_device != 0)
		SDL_PauseAudioDevice(m_device, paused ? 1 : 0);
	m_paused = paused;
}
