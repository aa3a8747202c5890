/*
 * Opens a cubeb output stream and keeps it fed from the base class's ring. Initialize creates the
 * context, settles latency and device, has the base class allocate its buffers, and only then
 * creates and starts the stream. From there cubeb's audio thread pulls frames through
 * DataCallback, while SetPaused stops and restarts the same stream. Errors that end the setup are
 * reported through the Error object, and teardown releases the stream before the context it
 * belongs to.
 */
#include "spu2/audio/CubebAudioStream.h"

#include "common/Console.h"
#include "common/Error.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

namespace
{
	template <typename... T>
	void LogFmt(LOGLEVEL level, fmt::format_string<T...> fmt, T&&... args)
	{
		// The level is checked first, so a filtered message costs no formatting.
		if (level <= Log::GetMaxLevel())
			Log::WriteFmtArgs(level, Color_Default, fmt, fmt::make_format_args(args...));
	}

	void LogCallback(const char* fmt, ...)
	{
		char buffer[512];
		std::va_list ap;
		va_start(ap, fmt);
		std::vsnprintf(buffer, sizeof(buffer), fmt, ap);
		va_end(ap);
		// The finished text is passed as an argument and not as the format string, so braces in a
		// cubeb message are printed as they are.
		LogFmt(LOGLEVEL_DEV, "{}", static_cast<const char*>(buffer));
	}
} // namespace

std::string GetCubebErrorString(int code)
{
	static constexpr const char* names[] = {"CUBEB_OK", "CUBEB_ERROR", "CUBEB_ERROR_INVALID_FORMAT",
		"CUBEB_ERROR_INVALID_PARAMETER", "CUBEB_ERROR_NOT_SUPPORTED", "CUBEB_ERROR_DEVICE_UNAVAILABLE"};
	// Known codes run from 0 down to -5 and are negated into an index: -4 reads names[4]. Any
	// other code would index outside the table.
	if (code > 0 || code < -static_cast<int>(std::size(names) - 1))
		return "CUBEB_ERROR_UNKNOWN";
	return fmt::format("{} ({})", names[-code], code);
}

CubebAudioStream::CubebAudioStream(u32 sample_rate, const AudioStreamParameters& parameters)
	: AudioStream(sample_rate, parameters)
{
}

CubebAudioStream::~CubebAudioStream()
{
	// Runs before the base destructor, so the callback has stopped by the time the ring it reads
	// is released.
	DestroyContextAndStream();
}

void CubebAudioStream::DestroyContextAndStream()
{
	// Both pointers are nulled once released, so the destructor can repeat this after a failed
	// Initialize has already done it.
	if (m_stream)
	{
		cubeb_stream_stop(m_stream);
		cubeb_stream_destroy(m_stream);
		m_stream = nullptr;
	}
	if (m_context)
	{
		cubeb_destroy(m_context);
		m_context = nullptr;
	}
}

std::unique_ptr<AudioStream> AudioStream::CreateCubebAudioStream(u32 sample_rate, const AudioStreamParameters& parameters,
	const char* driver_name, const char* device_name, bool stretch_enabled, Error* error)
{
	std::unique_ptr<CubebAudioStream> stream = std::make_unique<CubebAudioStream>(sample_rate, parameters);
	if (!stream->Initialize(driver_name, device_name, stretch_enabled, error))
		return nullptr;
	return stream;
}

CubebAudioStream::ChannelSetup CubebAudioStream::GetChannelSetup(AudioExpansionMode mode)
{
	// Ring layout to device layout, per expansion mode; cubeb's 7.1 takes the rear pair before the side.
	static constexpr ChannelSetup channel_setups[] = {
		{&StereoSampleReaderImpl, CUBEB_LAYOUT_STEREO},
		{&SampleReaderImpl<3, 0, 1, 2>, CUBEB_LAYOUT_STEREO_LFE},
		{&SampleReaderImpl<5, 0, 1, 2, 3>, CUBEB_LAYOUT_QUAD},
		{&SampleReaderImpl<5, 0, 1, 4, 2, 3>, CUBEB_LAYOUT_QUAD_LFE},
		{&SampleReaderImpl<6, 0, 2, 1, 5, 3, 4>, CUBEB_LAYOUT_3F2_LFE_BACK},
		{&SampleReaderImpl<8, 0, 2, 1, 7, 5, 6, 3, 4>, CUBEB_LAYOUT_3F4_LFE},
	};

	// The mode's number is the row, so the rows must keep the enum's order; a number past the
	// table falls back to stereo. In row 4 a ring frame FL, C, FR, LS, RS, LFE goes out as FL, FR,
	// C, LFE, LS, RS.
	const u32 index = static_cast<u32>(mode);
	return channel_setups[index < std::size(channel_setups) ? index : 0];
}

bool CubebAudioStream::Initialize(const char* driver_name, const char* device_name, bool stretch_enabled, Error* error)
{
	cubeb_set_log_callback(CUBEB_LOG_NORMAL, &LogCallback);

	// A null or empty driver name becomes null, which leaves the choice of back end to cubeb.
	int rv = cubeb_init(&m_context, "WEXLO", (driver_name && *driver_name) ? driver_name : nullptr);
	if (rv != CUBEB_OK)
	{
		m_context = nullptr;
		Error::SetStringFmt(error, "Could not initialize cubeb context: {}", GetCubebErrorString(rv));
		return false;
	}

	const ChannelSetup setup = GetChannelSetup(m_parameters.ExpansionMode);

	cubeb_stream_params params = {};
	params.format = CUBEB_SAMPLE_FLOAT32LE;
	params.rate = m_sample_rate;
	params.channels = m_output_channels;
	params.layout = setup.layout;
	params.prefs = CUBEB_STREAM_PREF_NONE;

	// With minimal latency, BufferMS counts only if the query below is unsupported; otherwise the
	// reported minimum replaces it.
	const u32 requested_ms = m_parameters.OutputLatencyMinimal ? m_parameters.BufferMS : m_parameters.OutputLatencyMS;
	u32 latency_frames = GetBufferSizeForMS(m_sample_rate, requested_ms);
	u32 min_latency_frames = 0;
	rv = cubeb_get_min_latency(m_context, &params, &min_latency_frames);
	if (rv == CUBEB_ERROR_NOT_SUPPORTED)
	{
		LogFmt(LOGLEVEL_DEV, "Cubeb backend does not support latency queries, using latency of {} ms ({} frames).",
			m_parameters.BufferMS, latency_frames);
	}
	else if (rv != CUBEB_OK)
	{
		Error::SetStringFmt(error, "cubeb_get_min_latency() failed: {}", GetCubebErrorString(rv));
		DestroyContextAndStream();
		return false;
	}
	else
	{
		const u32 min_latency_ms = GetMSForBufferSize(m_sample_rate, min_latency_frames);
		LogFmt(LOGLEVEL_DEV, "Minimum latency: {} ms ({} audio frames)", min_latency_ms, min_latency_frames);
		if (m_parameters.OutputLatencyMinimal)
		{
			latency_frames = min_latency_frames;
		}
		else if (min_latency_ms > m_parameters.OutputLatencyMS)
		{
			// At 48000 Hz a minimum of 1440 frames is 30 ms, so a request for 20 ms ends up as
			// 1440 frames.
			LogFmt(LOGLEVEL_WARNING, "Minimum latency is above requested latency: {} vs {}, adjusting to compensate.",
				min_latency_frames, latency_frames);
			latency_frames = min_latency_frames;
		}
	}

	cubeb_devid selected_device = nullptr;
	cubeb_device_collection devices = {};
	bool devices_enumerated = false;
	if (device_name && *device_name)
	{
		rv = cubeb_enumerate_devices(m_context, CUBEB_DEVICE_TYPE_OUTPUT, &devices);
		if (rv != CUBEB_OK)
		{
			LogFmt(LOGLEVEL_WARNING, "cubeb_enumerate_devices() returned {}, using default device.", GetCubebErrorString(rv));
		}
		else
		{
			devices_enumerated = true;
			for (size_t i = 0; i < devices.count; i++)
			{
				const cubeb_device_info& info = devices.device[i];
				// The configured name is compared with the device_id string, but the stream is
				// opened with the devid handle.
				if (info.devid && info.device_id && std::strcmp(info.device_id, device_name) == 0)
				{
					LogFmt(LOGLEVEL_INFO, "Using output device '{}' ({}).", info.device_id,
						info.friendly_name ? info.friendly_name : info.device_id);
					selected_device = info.devid;
					break;
				}
			}
			if (!selected_device)
			{
				Host::AddIconOSDMessage("AudioDeviceUnavailable", "\xef\x80\xa8",
					fmt::format(fmt::runtime(Host::TranslateToStringView(
									"AudioStream", "Requested audio output device '{}' not found, using default.")),
						device_name),
					15.0f);
			}
		}
	}

	// Has to come before cubeb_stream_init: a callback arriving earlier would find no ring and a
	// null reader.
	BaseInitialize(setup.reader, stretch_enabled);

	char stream_name[32];
	std::snprintf(stream_name, sizeof(stream_name), "%p", static_cast<void*>(this));
	rv = cubeb_stream_init(m_context, &m_stream, stream_name, nullptr, nullptr, selected_device, &params, latency_frames,
		&DataCallback, &StateCallback, this);
	// The list is kept until the stream has been opened, since the selected devid came out of it,
	// and is released whether or not that succeeded.
	if (devices_enumerated)
		cubeb_device_collection_destroy(m_context, &devices);
	if (rv != CUBEB_OK)
	{
		m_stream = nullptr;
		Error::SetStringFmt(error, "cubeb_stream_init() failed: {}", GetCubebErrorString(rv));
		DestroyContextAndStream();
		return false;
	}

	rv = cubeb_stream_start(m_stream);
	if (rv != CUBEB_OK)
	{
		Error::SetStringFmt(error, "cubeb_stream_start() failed: {}", GetCubebErrorString(rv));
		DestroyContextAndStream();
		return false;
	}

	return true;
}

long CubebAudioStream::DataCallback(cubeb_stream*, void* user_ptr, const void*, void* output_buffer, long nframes)
{
	// ReadFrames fills the whole request, so the full count is returned; a smaller one would tell
	// cubeb that the stream is ending.
	static_cast<CubebAudioStream*>(user_ptr)->ReadFrames(static_cast<float*>(output_buffer), static_cast<u32>(nframes));
	return nframes;
}

void CubebAudioStream::StateCallback(cubeb_stream*, void*, cubeb_state) {}

void CubebAudioStream::SetPaused(bool paused)
{
	if (paused == m_paused || !m_stream)
		return;

	const int rv = paused ? cubeb_stream_stop(m_stream) : cubeb_stream_start(m_stream);
	if (rv != CUBEB_OK)
	{
		LogFmt(LOGLEVEL_ERROR, "Could not {} stream: {}", paused ? "pause" : "resume", GetCubebErrorString(rv));
		return;
	}
	// Updated only after cubeb has accepted the change, so a failed call can be tried again.
	m_paused = paused;
}
