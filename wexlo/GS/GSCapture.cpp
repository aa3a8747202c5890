// Video capture: FFmpeg bound at run time, the container with its video and audio streams, the ring
// of pending frames, the audio buffer and the encoder thread.
#include "wexlo/GS/GSCapture.h"
#include "wexlo/GS/GSCaptureInternal.h"

#include "common/Console.h"
#include "common/DynamicLibrary.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "wexlo/config/Config.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/PerformanceMetrics.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <memory>

// FFmpeg's headers do not set C linkage themselves. The calls go through pointers resolved at run
// time, so what is taken from here is types, constants and prototypes.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// The FFmpeg values the capture's rules are written in.
static_assert(AV_PIX_FMT_NV12 == 23 && AV_PIX_FMT_RGBA == 26 && AV_PIX_FMT_VAAPI == 44);
static_assert(AV_CODEC_ID_H264 == 27 && AV_SAMPLE_FMT_FLT == 3);
static_assert(AVFMT_GLOBALHEADER == 0x40 && AV_CODEC_FLAG_GLOBAL_HEADER == 0x400000);

// Public struct fields such as AVCodecContext::pix_fmt are read and written directly, and their
// layout may change with a major version. LoadFFmpegLibraries opens exactly these majors, so
// headers of another major have to stop the build.
static_assert(GSCapture::Internal::AVUTIL_MAJOR == LIBAVUTIL_VERSION_MAJOR &&
	GSCapture::Internal::AVCODEC_MAJOR == LIBAVCODEC_VERSION_MAJOR &&
	GSCapture::Internal::AVFORMAT_MAJOR == LIBAVFORMAT_VERSION_MAJOR &&
	GSCapture::Internal::SWSCALE_MAJOR == LIBSWSCALE_VERSION_MAJOR &&
	GSCapture::Internal::SWRESAMPLE_MAJOR == LIBSWRESAMPLE_VERSION_MAJOR);

// The libraries in the order they are opened.
#define VISIT_FFMPEG_LIBRARIES(X)                                                                                                \
	X(avutil, GSCapture::Internal::AVUTIL_MAJOR)                                                                                 \
	X(avcodec, GSCapture::Internal::AVCODEC_MAJOR)                                                                               \
	X(avformat, GSCapture::Internal::AVFORMAT_MAJOR)                                                                             \
	X(swscale, GSCapture::Internal::SWSCALE_MAJOR)                                                                               \
	X(swresample, GSCapture::Internal::SWRESAMPLE_MAJOR)

// A name in one of these lists gets a wrap_ pointer of the header's type, a GetSymbol lookup when
// the libraries load and a reset when they unload. A new FFmpeg call needs its name in the list of
// its library; a name that is not found makes the whole load fail.
#define VISIT_AVCODEC_IMPORTS(X)                                                                                                 \
	X(avcodec_find_encoder_by_name)                                                                                              \
	X(avcodec_find_encoder)                                                                                                      \
	X(avcodec_alloc_context3)                                                                                                    \
	X(avcodec_open2)                                                                                                             \
	X(avcodec_free_context)                                                                                                      \
	X(avcodec_send_frame)                                                                                                        \
	X(avcodec_receive_packet)                                                                                                    \
	X(avcodec_parameters_from_context)                                                                                           \
	X(avcodec_get_hw_config)                                                                                                     \
	X(av_codec_iterate)                                                                                                          \
	X(av_packet_alloc)                                                                                                           \
	X(av_packet_free)                                                                                                            \
	X(av_packet_rescale_ts)                                                                                                      \
	X(av_packet_unref)

#define VISIT_AVFORMAT_IMPORTS(X)                                                                                                \
	X(avformat_alloc_output_context2)                                                                                            \
	X(avformat_new_stream)                                                                                                       \
	X(avformat_write_header)                                                                                                     \
	X(av_guess_format)                                                                                                           \
	X(av_interleaved_write_frame)                                                                                                \
	X(av_write_trailer)                                                                                                          \
	X(avformat_free_context)                                                                                                     \
	X(avformat_query_codec)                                                                                                      \
	X(avio_open)                                                                                                                 \
	X(avio_closep)

#define VISIT_AVUTIL_IMPORTS(X)                                                                                                  \
	X(av_channel_layout_default)                                                                                                 \
	X(av_channel_layout_copy)                                                                                                    \
	X(av_opt_set_chlayout)                                                                                                       \
	X(av_frame_alloc)                                                                                                            \
	X(av_frame_get_buffer)                                                                                                       \
	X(av_frame_free)                                                                                                             \
	X(av_frame_make_writable)                                                                                                    \
	X(av_strerror)                                                                                                               \
	X(av_reduce)                                                                                                                 \
	X(av_dict_parse_string)                                                                                                      \
	X(av_dict_get)                                                                                                               \
	X(av_dict_free)                                                                                                              \
	X(av_opt_set_int)                                                                                                            \
	X(av_opt_set_sample_fmt)                                                                                                     \
	X(av_compare_ts)                                                                                                             \
	X(av_get_bytes_per_sample)                                                                                                   \
	X(av_sample_fmt_is_planar)                                                                                                   \
	X(av_d2q)                                                                                                                    \
	X(av_hwdevice_get_type_name)                                                                                                 \
	X(av_hwdevice_ctx_create)                                                                                                    \
	X(av_hwframe_ctx_alloc)                                                                                                      \
	X(av_hwframe_ctx_init)                                                                                                       \
	X(av_hwframe_transfer_data)                                                                                                  \
	X(av_hwframe_get_buffer)                                                                                                     \
	X(av_buffer_ref)                                                                                                             \
	X(av_buffer_unref)                                                                                                           \
	X(av_get_pix_fmt_name)

#define VISIT_SWSCALE_IMPORTS(X)                                                                                                 \
	X(sws_getCachedContext)                                                                                                      \
	X(sws_scale)                                                                                                                 \
	X(sws_freeContext)

#define VISIT_SWRESAMPLE_IMPORTS(X)                                                                                              \
	X(swr_alloc)                                                                                                                 \
	X(swr_init)                                                                                                                  \
	X(swr_free)                                                                                                                  \
	X(swr_convert)                                                                                                               \
	X(swr_next_pts)

namespace
{
// decltype(&::name) takes the signature from the header without using the symbol, so nothing here
// has to be linked against FFmpeg and calls through the pointers are still type-checked.
#define DECLARE_IMPORT(name) decltype(&::name) wrap_##name = nullptr;
	VISIT_AVCODEC_IMPORTS(DECLARE_IMPORT)
	VISIT_AVFORMAT_IMPORTS(DECLARE_IMPORT)
	VISIT_AVUTIL_IMPORTS(DECLARE_IMPORT)
	VISIT_SWSCALE_IMPORTS(DECLARE_IMPORT)
	VISIT_SWRESAMPLE_IMPORTS(DECLARE_IMPORT)
#undef DECLARE_IMPORT

	constexpr u32 NUM_FRAMES_IN_FLIGHT = 3;
	// Twice the frames in flight: up to three slots wait for their GPU copy while three more can
	// wait for the encoder. When the ring is full, DeliverVideoFrame waits for the slot it needs.
	constexpr u32 MAX_PENDING_FRAMES = NUM_FRAMES_IN_FLIGHT * 2;
	// Counted in stereo frames: 4800 is 100 ms at 48000 Hz. It must stay a multiple of
	// AUDIO_PACKET_FRAMES (4800 = 75 * 64), because DeliverAudioPacket copies a packet in one
	// piece and does not split it at the end of the ring.
	constexpr u32 AUDIO_BUFFER_SIZE = 4800;
	constexpr u32 AUDIO_CHANNELS = 2;
	constexpr u32 AUDIO_PACKET_FRAMES = 64;
	constexpr int DEFAULT_PIXEL_FORMAT = AV_PIX_FMT_NV12;

	constexpr const char* ICON_STOP = "\xef\x93\xa2";  // U+F4E2
	constexpr const char* ICON_START = "\xef\x80\xbd"; // U+F03D
	constexpr const char* ICON_ERROR = "\xef\x80\xb0"; // U+F030
} // namespace

namespace GSCapture
{
	// One slot of the frame ring. A video frame goes from Unused to NeedsMap in DeliverVideoFrame,
	// to NeedsEncoding in ProcessFramePendingMap and back to Unused in the encoder thread. A
	// request to drain sound, made by DeliverAudioPacket, skips NeedsMap and carries no texture.
	// The state is atomic, yet the counters and positions that go with it change under s_lock.
	struct PendingFrame
	{
		enum : s32
		{
			Unused = 0,
			NeedsMap = 1,
			NeedsEncoding = 2,
		};

		// Kept when the slot is released, so that the next frame of the same size reuses it;
		// InternalEndCapture frees it.
		std::unique_ptr<GSDownloadTexture> tex;
		s64 pts = 0;
		std::atomic<s32> state{Unused};
	};
} // namespace GSCapture

namespace
{
	// Guards the slot ring, its counters and the start and end of a capture. The encoder thread
	// gives it up while it converts and encodes, which works because the codec objects are freed
	// only after that thread is joined.
	std::mutex s_lock;
	std::condition_variable s_frame_ready_cv;
	// Shared by a video producer waiting for its slot, a sound producer waiting for room and a
	// flush or stop waiting for an empty queue, hence notify_all. The encoder alone waits on
	// s_frame_ready_cv, where notify_one is enough.
	std::condition_variable s_frame_encoded_cv;
	std::atomic<bool> s_capturing{false};
	// Set by the encoder thread when a slot fails. Later slots are then released without being
	// encoded, and the next DeliverVideoFrame, Stop or Start ends the capture, which clears the
	// flag.
	std::atomic<bool> s_encoding_error{false};
	std::string s_filename;
	GSVector2T<int> s_size{};

	AVFormatContext* s_format_context = nullptr;

	AVCodecContext* s_video_codec_context = nullptr;
	// Owned by s_format_context, which frees its streams; this pointer and s_audio_stream are just
	// cleared.
	AVStream* s_video_stream = nullptr;
	AVPacket* s_video_packet = nullptr;
	AVFrame* s_converted_video_frame = nullptr;
	AVFrame* s_hw_video_frame = nullptr;
	SwsContext* s_sws_context = nullptr;
	AVDictionary* s_video_dict = nullptr;
	AVBufferRef* s_video_hw_context = nullptr;
	AVBufferRef* s_video_hw_frames = nullptr;

	AVCodecContext* s_audio_codec_context = nullptr;
	AVStream* s_audio_stream = nullptr;
	// Which streams the running capture has, for the threads that deliver without the mutex.
	std::atomic<bool> s_has_video_stream{false};
	std::atomic<bool> s_has_audio_stream{false};
	AVPacket* s_audio_packet = nullptr;
	AVFrame* s_converted_audio_frame = nullptr;
	SwrContext* s_swr_context = nullptr;
	AVDictionary* s_audio_dict = nullptr;

	std::array<GSCapture::PendingFrame, MAX_PENDING_FRAMES> s_pending_frames;
	// The three positions run around the same ring in the order fill, map, encode, so frames reach
	// the encoder in the order they were delivered.
	u32 s_frames_max_pos = 0; // next slot to fill
	u32 s_frames_pending_map = 0;
	u32 s_frames_map_consume_pos = 0; // next slot to map
	u32 s_frames_pending_encode = 0;
	u32 s_frames_encode_consume_pos = 0; // next slot for the encoder
	// Video time counts frames and sound time counts samples. Each is in its codec's time base, so
	// comparing the two needs av_compare_ts.
	s64 s_next_video_pts = 0;
	s64 s_next_audio_pts = 0;

	// The registered source, and the one the running capture switched on (ended with the capture
	// even when another source is registered meanwhile).
	std::atomic<const GSCapture::AudioSource*> s_audio_source{nullptr};
	const GSCapture::AudioSource* s_active_audio_source = nullptr;
	// The SPU2's rate outside PlayStation mode, for a capture without a source.
	constexpr u32 DEFAULT_AUDIO_SAMPLE_RATE = 48000;

	u32 GetAudioSampleRate()
	{
		const GSCapture::AudioSource* source = s_audio_source.load(std::memory_order_acquire);
		return (source && source->GetSampleRate) ? source->GetSampleRate() : DEFAULT_AUDIO_SAMPLE_RATE;
	}

	// Switching on remembers the registered source and switching off takes the remembered one, so
	// that both calls reach the same object. A second switch-off finds no source and does nothing.
	void SetAudioSourceActive(bool active)
	{
		if (active)
			s_active_audio_source = s_audio_source.load(std::memory_order_acquire);
		const GSCapture::AudioSource* source = s_active_audio_source;
		if (!active)
			s_active_audio_source = nullptr;
		if (source && source->SetCaptureActive)
			source->SetCaptureActive(active);
	}

	std::unique_ptr<float[]> s_audio_buffer;
	u32 s_audio_buffer_write_pos = 0; // producer only
	u32 s_audio_buffer_read_pos = 0;  // encoder only
	// The one value both sides of the sound ring change while they run: the producer adds after
	// writing samples, the encoder subtracts after reading them. This release and acquire pairing
	// publishes the samples, and later the freed room, without the mutex.
	std::atomic<u32> s_audio_buffer_size{0};
	u32 s_audio_frame_size = 0;
	u32 s_audio_frame_bps = 0;
	bool s_audio_frame_planar = false;
	// How many samples of the codec's frame are already filled; a frame may be completed over
	// several calls of ProcessAudioPackets.
	u32 s_audio_frame_pos = 0;

	Threading::Thread s_encoder_thread;
	bool s_encoder_thread_running = false;

	GSCapture::Internal::SlotEncoder s_slot_encoder;

	// Covers loading, unloading and the library directory. Start and InternalEndCapture take it
	// while they hold s_lock, so code that holds it must not wait for s_lock.
	std::mutex s_ffmpeg_mutex;
	bool s_ffmpeg_loaded = false;
	std::string s_library_directory;
#define DECLARE_LIBRARY(name, major) DynamicLibrary s_##name##_library;
	VISIT_FFMPEG_LIBRARIES(DECLARE_LIBRARY)
#undef DECLARE_LIBRARY

	std::string Tr(std::string_view msg)
	{
		return Host::TranslateToString("GSCapture", msg);
	}

	void LogLine(LOGLEVEL level, ConsoleColors color, const std::string& text)
	{
		Log::Write(level, color, text);
	}

	// Clears the pointers before the libraries go, so that none is left pointing into unloaded
	// code. It also cleans up a load that stopped halfway, when some of the libraries were not
	// opened.
	void UnloadFFmpegFunctions()
	{
#define CLEAR_IMPORT(name) wrap_##name = nullptr;
		VISIT_AVCODEC_IMPORTS(CLEAR_IMPORT)
		VISIT_AVFORMAT_IMPORTS(CLEAR_IMPORT)
		VISIT_AVUTIL_IMPORTS(CLEAR_IMPORT)
		VISIT_SWSCALE_IMPORTS(CLEAR_IMPORT)
		VISIT_SWRESAMPLE_IMPORTS(CLEAR_IMPORT)
#undef CLEAR_IMPORT
		s_swresample_library.Close();
		s_swscale_library.Close();
		s_avutil_library.Close();
		s_avformat_library.Close();
		s_avcodec_library.Close();
	}

	// Opens the libraries and binds the listed names, all or nothing: after the first failure the
	// remaining steps are skipped and what was opened is closed again. A call while loaded returns
	// true at once. There is no reference count, so one UnloadFFmpeg undoes any number of loads.
	bool LoadFFmpegLibraries()
	{
		std::unique_lock lock(s_ffmpeg_mutex);
		if (s_ffmpeg_loaded)
			return true;

		bool result = true;
#define OPEN_LIBRARY(name, major)                                                                                                \
	if (result)                                                                                                                  \
	{                                                                                                                            \
		std::string file = DynamicLibrary::GetVersionedFilename(#name, major, -1);                                               \
		if (!s_library_directory.empty())                                                                                        \
			file = Path::Combine(s_library_directory, file);                                                                     \
		result = s_##name##_library.Open(file.c_str(), nullptr);                                                                 \
	}
		VISIT_FFMPEG_LIBRARIES(OPEN_LIBRARY)
#undef OPEN_LIBRARY

#define BIND_IMPORT(library, name) result = result && library.GetSymbol(#name, &wrap_##name);
#define BIND_AVCODEC(name) BIND_IMPORT(s_avcodec_library, name)
#define BIND_AVFORMAT(name) BIND_IMPORT(s_avformat_library, name)
#define BIND_AVUTIL(name) BIND_IMPORT(s_avutil_library, name)
#define BIND_SWSCALE(name) BIND_IMPORT(s_swscale_library, name)
#define BIND_SWRESAMPLE(name) BIND_IMPORT(s_swresample_library, name)
		VISIT_AVCODEC_IMPORTS(BIND_AVCODEC)
		VISIT_AVFORMAT_IMPORTS(BIND_AVFORMAT)
		VISIT_AVUTIL_IMPORTS(BIND_AVUTIL)
		VISIT_SWSCALE_IMPORTS(BIND_SWSCALE)
		VISIT_SWRESAMPLE_IMPORTS(BIND_SWRESAMPLE)
#undef BIND_SWRESAMPLE
#undef BIND_SWSCALE
#undef BIND_AVUTIL
#undef BIND_AVFORMAT
#undef BIND_AVCODEC
#undef BIND_IMPORT

		if (result)
		{
			s_ffmpeg_loaded = true;
			return true;
		}

		UnloadFFmpegFunctions();
		return false;
	}

	void UnloadFFmpeg()
	{
		std::unique_lock lock(s_ffmpeg_mutex);
		if (!s_ffmpeg_loaded)
			return;
		s_ffmpeg_loaded = false;
		UnloadFFmpegFunctions();
	}

	// Shows the caller's text followed by FFmpeg's description and the error number. The
	// description stays empty while av_strerror is not bound.
	[[gnu::format(printf, 2, 3)]] void LogAVError(int errnum, const char* format, ...)
	{
		va_list ap;
		va_start(ap, format);
		const std::string prefix = StringUtil::StdStringFromFormatV(format, ap);
		va_end(ap);

		char errbuf[128] = {};
		if (wrap_av_strerror)
			wrap_av_strerror(errnum, errbuf, sizeof(errbuf));
		Host::AddIconOSDMessage("GSCaptureError", ICON_ERROR, fmt::format("{}{} ({})", prefix, errbuf, errnum), 15.0f);
	}

	void ShowError(std::string message)
	{
		Host::AddIconOSDMessage("GSCaptureError", ICON_ERROR, std::move(message), 15.0f);
	}

	std::string GetCaptureTypeForMessage(bool video, bool audio)
	{
		return video ? (audio ? Tr("capturing audio and video") : Tr("capturing video")) : Tr("capturing audio");
	}

	// Takes every packet the encoder has ready and writes it to the container.
	bool ReceivePackets(AVCodecContext* codec_context, AVStream* stream, AVPacket* packet)
	{
		for (;;)
		{
			int res = wrap_avcodec_receive_packet(codec_context, packet);
			// EAGAIN means the encoder wants more input and EOF that it has been flushed; both end
			// the loop as success.
			if (res == AVERROR(EAGAIN) || res == AVERROR_EOF)
				return true;
			if (res < 0)
			{
				LogAVError(res, "avcodec_receive_packet() failed: ");
				return false;
			}
			packet->stream_index = stream->index;
			// The muxer may have replaced the stream's time base when the header was written, so
			// timestamps are converted to the one the stream has now, not the one SetupVideo or
			// SetupAudio asked for.
			wrap_av_packet_rescale_ts(packet, codec_context->time_base, stream->time_base);
			res = wrap_av_interleaved_write_frame(s_format_context, packet);
			if (res < 0)
			{
				LogAVError(res, "av_interleaved_write_frame() failed: ");
				wrap_av_packet_unref(packet);
				return false;
			}
			wrap_av_packet_unref(packet);
		}
	}

	// Moves the encoder's read position past `count` frames and releases them to the producer.
	void ConsumeAudioFrames(u32 count)
	{
		// Position 4700 plus 300 frames wraps to 200. The count drops last, since that is what
		// lets the producer write over the frames.
		s_audio_buffer_read_pos = (s_audio_buffer_read_pos + count) % AUDIO_BUFFER_SIZE;
		s_audio_buffer_size.fetch_sub(count, std::memory_order_acq_rel);
	}

	// Encodes buffered sound: with video only up to the time of the frame at `video_pts`.
	bool ProcessAudioPackets(s64 video_pts)
	{
		// Read once: sound that arrives while this runs is left for a later slot.
		u32 pending = s_audio_buffer_size.load(std::memory_order_acquire);
		while (pending > 0)
		{
			// At 60 fps and 48000 Hz with codec frames of 1024 samples, video pts 60 (1.0 s) lets
			// sound at 47104 (0.981 s) go on and stops it at 48128 (1.003 s). The sound clock
			// moves by whole codec frames, so sound may run ahead of the picture by part of one.
			if (s_video_codec_context &&
				wrap_av_compare_ts(
					video_pts, s_video_codec_context->time_base, s_next_audio_pts, s_audio_codec_context->time_base) <= 0)
			{
				break;
			}

			AVFrame* frame = s_converted_audio_frame;
			// The encoder may still hold a reference to the buffer it was sent last, so a writable
			// one is ensured before the first sample goes in.
			if (s_audio_frame_pos == 0)
				wrap_av_frame_make_writable(frame);

			// Limited by the end of the ring, by what is buffered and by the room left in the
			// codec frame. With read position 4700, 400 frames pending and an empty frame of 1024,
			// the first pass takes 100 and the second takes 300 from position 0.
			const u32 count =
				std::min({AUDIO_BUFFER_SIZE - s_audio_buffer_read_pos, pending, s_audio_frame_size - s_audio_frame_pos});
			const float* input = &s_audio_buffer[static_cast<size_t>(s_audio_buffer_read_pos) * AUDIO_CHANNELS];
			if (s_swr_context)
			{
				u8* output[AUDIO_CHANNELS];
				// Planar formats keep each channel in a plane of its own, so the offset is per
				// channel. Interleaved ones have both channels in data[0], and the offset is
				// doubled.
				if (s_audio_frame_planar)
				{
					output[0] = frame->data[0] + s_audio_frame_pos * s_audio_frame_bps;
					output[1] = frame->data[1] + s_audio_frame_pos * s_audio_frame_bps;
				}
				else
				{
					output[0] = frame->data[0] + s_audio_frame_pos * s_audio_frame_bps * AUDIO_CHANNELS;
					output[1] = nullptr;
				}
				const u8* in = reinterpret_cast<const u8*>(input);
				// SetupAudio sets equal rates for input and output, so room for as many frames as
				// go in is enough.
				const int res = wrap_swr_convert(s_swr_context, output, static_cast<int>(count), &in, static_cast<int>(count));
				if (res < 0)
				{
					LogAVError(res, "swr_convert() failed: ");
					return false;
				}
			}
			else if (!s_audio_frame_planar)
			{
				std::memcpy(frame->data[0] + s_audio_frame_pos * s_audio_frame_bps * AUDIO_CHANNELS, input,
					count * sizeof(float) * AUDIO_CHANNELS);
			}
			else
			{
				u8* left = frame->data[0] + s_audio_frame_pos * s_audio_frame_bps;
				u8* right = frame->data[1] + s_audio_frame_pos * s_audio_frame_bps;
				for (u32 i = 0; i < count; i++)
				{
					std::memcpy(left, &input[i * AUDIO_CHANNELS], sizeof(float));
					std::memcpy(right, &input[i * AUDIO_CHANNELS + 1], sizeof(float));
					left += s_audio_frame_bps;
					right += s_audio_frame_bps;
				}
			}

			ConsumeAudioFrames(count);
			s_audio_frame_pos += count;
			pending -= count;

			// A partly filled frame is kept for the next call and sent once it is full.
			if (s_audio_frame_pos == s_audio_frame_size)
			{
				s_audio_frame_pos = 0;
				frame->pts = s_swr_context ? wrap_swr_next_pts(s_swr_context, s_next_audio_pts) : s_next_audio_pts;
				s_next_audio_pts += s_audio_frame_size;
				const int res = wrap_avcodec_send_frame(s_audio_codec_context, frame);
				if (res < 0)
				{
					LogAVError(res, "avcodec_send_frame() for audio failed: ");
					return false;
				}
				if (!ReceivePackets(s_audio_codec_context, s_audio_stream, s_audio_packet))
					return false;
			}
		}
		return true;
	}

	// Converts, encodes and writes the frame of one slot.
	bool ProcessVideoFrame(const GSCapture::PendingFrame& pf)
	{
		const GSDownloadTexture* tex = pf.tex.get();
		AVFrame* frame = s_converted_video_frame;
		wrap_av_frame_make_writable(frame);

		// Returns the context passed in while sizes and formats stay the same, and builds a new
		// one when the delivered texture changes size. The picture is scaled to the size fixed at
		// the start, so the texture may change size during a capture.
		s_sws_context = wrap_sws_getCachedContext(s_sws_context, static_cast<int>(tex->GetWidth()),
			static_cast<int>(tex->GetHeight()), AV_PIX_FMT_RGBA, frame->width, frame->height,
			static_cast<AVPixelFormat>(frame->format), SWS_BICUBIC, nullptr, nullptr, nullptr);
		if (!s_sws_context)
		{
			LogLine(LOGLEVEL_INFO, Color_StrongRed, "sws_getCachedContext() failed");
			return false;
		}

		const u8* src = tex->GetMapPointer();
		const int src_pitch = static_cast<int>(tex->GetMapPitch());
		wrap_sws_scale(s_sws_context, &src, &src_pitch, 0, static_cast<int>(tex->GetHeight()), frame->data, frame->linesize);

		// A hardware encoder reads surfaces from its own pool, so the converted picture is
		// uploaded first and the surface is sent in its place.
		if (s_video_hw_frames)
		{
			const int res = wrap_av_hwframe_transfer_data(s_hw_video_frame, s_converted_video_frame, 0);
			if (res < 0)
			{
				LogAVError(res, "av_hwframe_transfer_data() failed: ");
				return false;
			}
			frame = s_hw_video_frame;
		}

		frame->pts = pf.pts;
		const int res = wrap_avcodec_send_frame(s_video_codec_context, frame);
		if (res < 0)
		{
			LogAVError(res, "avcodec_send_frame() failed: ");
			return false;
		}
		return ReceivePackets(s_video_codec_context, s_video_stream, s_video_packet);
	}

	// Queues every frame still waiting for its copy and waits until the encoder has taken them all.
	void ProcessAllInFlightFrames(std::unique_lock<std::mutex>& lock)
	{
		// ProcessFramePendingMap takes the oldest copy and gives the mutex up meanwhile, so the
		// count is read again each round.
		while (s_frames_pending_map > 0)
			GSCapture::ProcessFramePendingMap(lock);
		s_frame_encoded_cv.wait(lock, []() { return s_frames_pending_encode == 0 || s_encoding_error.load(); });
	}

	// Ends a running capture or clears up one that failed to start. The caller holds s_lock, which
	// is given up while frames are mapped and while the encoder thread is joined. For a running
	// capture the order is fixed: drain the slots, stop the thread, flush the encoders, write the
	// trailer, close the file, free the objects. A half-built capture goes straight to the
	// closing, where each object is tested before it is freed.
	void InternalEndCapture(std::unique_lock<std::mutex>& lock)
	{
		const bool was_capturing = s_capturing.load(std::memory_order_acquire);

		if (was_capturing)
		{
			SetAudioSourceActive(false);

			const std::string file_part(Path::GetFileName(s_filename));
			if (s_encoding_error.load())
			{
				Host::AddIconOSDMessage("GSCapture", ICON_STOP,
					fmt::format(fmt::runtime(Tr("Aborted {} due to encoding error in '{}'.")),
						GetCaptureTypeForMessage(s_video_stream != nullptr, s_audio_stream != nullptr), file_part),
					5.0f);
			}
			else
			{
				// Maps the copies still outstanding, so that the last frames delivered reach the
				// file as well.
				ProcessAllInFlightFrames(lock);
				Host::AddIconOSDMessage("GSCapture", ICON_STOP,
					fmt::format(fmt::runtime(Tr("Stopped {} to '{}'.")),
						GetCaptureTypeForMessage(s_video_stream != nullptr, s_audio_stream != nullptr), file_part),
					5.0f);
			}

			// The encoder thread leaves its loop when it finds no pending slot and this flag
			// cleared, so the flag goes before the wake-up and the join.
			s_capturing.store(false, std::memory_order_release);
			// A producer waiting for room sees the capture gone.
			s_frame_encoded_cv.notify_all();
			if (s_encoder_thread_running)
			{
				LogLine(LOGLEVEL_INFO, Color_Default, "GSCapture: Stopping encoder thread.");
				s_frame_ready_cv.notify_one();
				// The encoder needs the mutex to see the flag and finish; joining with it held
				// would deadlock.
				lock.unlock();
				s_encoder_thread.Join();
				lock.lock();
				s_encoder_thread_running = false;
			}

			for (GSCapture::PendingFrame& pf : s_pending_frames)
			{
				pf.tex.reset();
				pf.pts = 0;
				pf.state.store(GSCapture::PendingFrame::Unused, std::memory_order_release);
			}
			s_frames_max_pos = 0;
			s_frames_pending_map = 0;
			s_frames_map_consume_pos = 0;
			s_frames_pending_encode = 0;
			s_frames_encode_consume_pos = 0;
			s_audio_buffer_read_pos = 0;
			s_audio_buffer_write_pos = 0;
			s_audio_buffer_size.store(0, std::memory_order_release);
			s_audio_frame_pos = 0;
			s_filename = {};
			s_encoding_error.store(false);

			if (s_video_stream)
			{
				// A null frame tells the encoder that its input has ended. ReceivePackets then
				// collects the packets it held back, such as those of reordered frames, which has
				// to happen before the trailer is written.
				const int res = wrap_avcodec_send_frame(s_video_codec_context, nullptr);
				if (res < 0)
					LogAVError(res, "avcodec_send_frame() for video EOS failed: ");
				else
					ReceivePackets(s_video_codec_context, s_video_stream, s_video_packet);
			}
			if (s_audio_stream)
			{
				const int res = wrap_avcodec_send_frame(s_audio_codec_context, nullptr);
				if (res < 0)
					LogAVError(res, "avcodec_send_frame() for audio EOS failed: ");
				else
					ReceivePackets(s_audio_codec_context, s_audio_stream, s_audio_packet);
			}

			// Finishes the container. It needs a written header, hence its place in the branch for
			// a capture that was running.
			const int res = wrap_av_write_trailer(s_format_context);
			if (res < 0)
				LogAVError(res, "av_write_trailer() failed: ");
		}

		if (s_format_context)
		{
			// pb is null when the start failed before the file was opened, and avio_closep accepts
			// that.
			const int res = wrap_avio_closep(&s_format_context->pb);
			if (res < 0)
				LogAVError(res, "avio_closep() failed: ");
		}
		if (s_sws_context)
		{
			wrap_sws_freeContext(s_sws_context);
			s_sws_context = nullptr;
		}
		if (s_video_packet)
			wrap_av_packet_free(&s_video_packet);
		if (s_converted_video_frame)
			wrap_av_frame_free(&s_converted_video_frame);
		if (s_hw_video_frame)
			wrap_av_frame_free(&s_hw_video_frame);
		if (s_video_hw_frames)
			wrap_av_buffer_unref(&s_video_hw_frames);
		if (s_video_hw_context)
			wrap_av_buffer_unref(&s_video_hw_context);
		if (s_video_codec_context)
			wrap_avcodec_free_context(&s_video_codec_context);
		s_video_stream = nullptr;
		s_has_video_stream.store(false, std::memory_order_release);
		if (s_swr_context)
			wrap_swr_free(&s_swr_context);
		if (s_audio_packet)
			wrap_av_packet_free(&s_audio_packet);
		if (s_converted_audio_frame)
			wrap_av_frame_free(&s_converted_audio_frame);
		if (s_audio_codec_context)
			wrap_avcodec_free_context(&s_audio_codec_context);
		s_audio_stream = nullptr;
		s_has_audio_stream.store(false, std::memory_order_release);
		if (s_format_context)
		{
			wrap_avformat_free_context(s_format_context);
			s_format_context = nullptr;
		}
		if (s_video_dict)
			wrap_av_dict_free(&s_video_dict);
		if (s_audio_dict)
			wrap_av_dict_free(&s_audio_dict);

		// Comes last, as the releases above still go through the bound pointers. A failed start
		// leaves the libraries loaded.
		if (was_capturing)
			UnloadFFmpeg();
	}

	// The preferred pixel format of the options: a decimal FFmpeg pixel-format number, 23 when
	// empty or not a number.
	int PreferredPixelFormat(const std::string& setting)
	{
		if (setting.empty())
			return DEFAULT_PIXEL_FORMAT;
		const std::optional<s32> value = StringUtil::FromChars<s32>(setting, 10);
		if (!value.has_value())
		{
			LogLine(LOGLEVEL_INFO, Color_StrongOrange,
				fmt::format("GSCapture: VideoCaptureFormat '{}' is not a pixel format number. Using ({}) instead.", setting,
					DEFAULT_PIXEL_FORMAT));
			return DEFAULT_PIXEL_FORMAT;
		}
		return *value;
	}

	// Builds the video half: encoder, optional hardware device, conversion frames, stream and
	// packet. On failure it returns with whatever was made so far, and Start has
	// InternalEndCapture free it. The codec settings have to be in place before avcodec_open2, and
	// the stream copies its parameters afterwards.
	bool SetupVideo(const AVOutputFormat* output_format, float fps, float aspect)
	{
		const AVCodec* vcodec = nullptr;
		if (!GSConfig.VideoCaptureCodec.empty())
		{
			vcodec = wrap_avcodec_find_encoder_by_name(GSConfig.VideoCaptureCodec.c_str());
			if (!vcodec)
			{
				Host::AddIconOSDMessage("GSCaptureCodecNotFound", ICON_ERROR,
					fmt::format("Video codec {} not found, using default.", GSConfig.VideoCaptureCodec), 15.0f);
			}
		}
		// The choice falls from the named encoder to H.264, if the container can hold it, and then
		// to the container's own default. avformat_query_codec answers 0 for a codec that cannot
		// be stored and a negative value when it does not know, so an unknown answer still tries
		// H.264.
		if (!vcodec && wrap_avformat_query_codec(output_format, AV_CODEC_ID_H264, 0) != 0)
			vcodec = wrap_avcodec_find_encoder(AV_CODEC_ID_H264);
		if (!vcodec)
			vcodec = wrap_avcodec_find_encoder(output_format->video_codec);
		if (!vcodec)
		{
			ShowError("Failed to find video encoder.");
			return false;
		}

		s_video_codec_context = wrap_avcodec_alloc_context3(vcodec);
		if (!s_video_codec_context)
		{
			ShowError("Failed to allocate video codec context.");
			return false;
		}

		AVCodecContext* ctx = s_video_codec_context;
		ctx->codec_type = AVMEDIA_TYPE_VIDEO;
		// Configured in units of 1000 bits per second: 6000 becomes 6,000,000. The cast comes
		// first so that the product is computed in 64 bits.
		ctx->bit_rate = static_cast<s64>(GSConfig.VideoCaptureBitrate) * 1000;
		ctx->width = s_size.x;
		ctx->height = s_size.y;
		// The shape of one pixel: the display aspect divided by that of the picture size. A
		// 640x448 capture shown at 4:3 gives 1.333 / 1.429 = 0.933, stored as 14/15.
		ctx->sample_aspect_ratio =
			wrap_av_d2q(static_cast<double>(aspect) / (static_cast<double>(s_size.x) / static_cast<double>(s_size.y)), 100000);
		// A tick is one frame: 60 fps gives 10000/600000, reduced to 1/60. The factor 10000 keeps
		// four decimals of a fractional rate.
		wrap_av_reduce(
			&ctx->time_base.num, &ctx->time_base.den, 10000, static_cast<s64>(fps * 10000.0f), std::numeric_limits<int>::max());

		const int preferred = PreferredPixelFormat(GSConfig.VideoCaptureFormat);
		int chosen = preferred;
		// The codec's first format is the fallback, and the preferred one wins if it is listed. An
		// encoder that publishes no list keeps the preferred value.
		if (vcodec->pix_fmts)
		{
			if (vcodec->pix_fmts[0] == AV_PIX_FMT_NONE)
			{
				chosen = AV_PIX_FMT_NONE;
			}
			else
			{
				chosen = vcodec->pix_fmts[0];
				for (const AVPixelFormat* f = vcodec->pix_fmts; *f != AV_PIX_FMT_NONE; f++)
				{
					if (*f == preferred)
					{
						chosen = preferred;
						break;
					}
				}
				// VAAPI names a surface in video memory, which the software scaler cannot write.
				// The conversion targets NV12 instead, and the upload fills the surface.
				if (chosen == AV_PIX_FMT_VAAPI)
					chosen = AV_PIX_FMT_NV12;
			}
		}
		ctx->pix_fmt = static_cast<AVPixelFormat>(chosen);
		if (chosen != preferred)
		{
			LogLine(LOGLEVEL_INFO, Color_StrongOrange,
				StringUtil::StdStringFromFormat(
					"GSCapture: preferred pixel format (%d) was unsupported by the codec. Using (%d) instead.", preferred,
					chosen));
		}

		// Starts with the codec's first hardware configuration. If that one works on a pixel
		// format other than the chosen one, a later entry that takes the chosen format is
		// preferred; without such an entry the first stays. With no configuration at all, no
		// hardware device is set up.
		const AVCodecHWConfig* hwconfig = wrap_avcodec_get_hw_config(vcodec, 0);
		if (hwconfig && hwconfig->pix_fmt != AV_PIX_FMT_NONE && hwconfig->pix_fmt != chosen)
		{
			const AVCodecHWConfig* match = nullptr;
			for (int i = 1; const AVCodecHWConfig* c = wrap_avcodec_get_hw_config(vcodec, i); i++)
			{
				if (c->pix_fmt == chosen)
				{
					match = c;
					break;
				}
			}
			if (match)
				hwconfig = match;
		}

		if (GSConfig.EnableVideoCaptureParameters)
		{
			// Keys and values are split at '=', pairs at ':', as in preset=fast:crf=20.
			const int res = wrap_av_dict_parse_string(&s_video_dict, GSConfig.VideoCaptureParameters.c_str(), "=", ":", 0);
			if (res < 0)
			{
				LogAVError(res, "av_dict_parse_string() for video failed: ");
				return false;
			}
		}

		if (hwconfig)
		{
			const char* device = nullptr;
			if (const AVDictionaryEntry* e = wrap_av_dict_get(s_video_dict, "vaapi_device", nullptr, 0))
				device = e->value;
			// Looked up second, so it wins over vaapi_device when both are given.
			if (const AVDictionaryEntry* e = wrap_av_dict_get(s_video_dict, "hwaccel_device", nullptr, 0))
				device = e->value;
			LogLine(LOGLEVEL_INFO, Color_StrongGreen,
				fmt::format("Trying to use {}:{} for video encoding.", wrap_av_hwdevice_get_type_name(hwconfig->device_type),
					device ? device : "default"));
			// A failure from here to the end of the block is not fatal: the references are dropped
			// and encoding goes on in software with the chosen format.
			int res = wrap_av_hwdevice_ctx_create(&s_video_hw_context, hwconfig->device_type, device, nullptr, 0);
			if (res < 0)
			{
				LogAVError(res, "av_hwdevice_ctx_create() failed: ");
			}
			else
			{
				s_video_hw_frames = wrap_av_hwframe_ctx_alloc(s_video_hw_context);
				if (!s_video_hw_frames)
				{
					LogLine(LOGLEVEL_INFO, Color_StrongRed, "s_video_hw_frames() failed");
					wrap_av_buffer_unref(&s_video_hw_context);
				}
				else
				{
					AVHWFramesContext* frames_ctx = reinterpret_cast<AVHWFramesContext*>(s_video_hw_frames->data);
					// format is what the encoder takes, sw_format the layout of the converted
					// picture that is uploaded into it.
					frames_ctx->format =
						(hwconfig->pix_fmt != AV_PIX_FMT_NONE) ? hwconfig->pix_fmt : static_cast<AVPixelFormat>(chosen);
					frames_ctx->sw_format = static_cast<AVPixelFormat>(chosen);
					frames_ctx->width = ctx->width;
					frames_ctx->height = ctx->height;
					res = wrap_av_hwframe_ctx_init(s_video_hw_frames);
					if (res < 0)
					{
						LogAVError(res, "av_hwframe_ctx_init() failed: ");
						wrap_av_buffer_unref(&s_video_hw_frames);
						wrap_av_buffer_unref(&s_video_hw_context);
					}
					else
					{
						// The codec context gets a reference of its own, released with it, so
						// s_video_hw_frames still has to be released separately.
						ctx->hw_frames_ctx = wrap_av_buffer_ref(s_video_hw_frames);
						// From here the encoder's format is the hardware one, while chosen stays
						// the format of the converted frame.
						if (hwconfig->pix_fmt != AV_PIX_FMT_NONE)
							ctx->pix_fmt = hwconfig->pix_fmt;
					}
				}
			}
			if (!s_video_hw_context)
			{
				Host::AddIconOSDMessage(
					"GSCaptureHWError", ICON_ERROR, "Failed to create hardware encoder, using software encoding.", 15.0f);
			}
		}

		// Such containers keep the codec headers once in the file header instead of in the stream.
		// The encoder has to know this before it is opened.
		if (output_format->flags & AVFMT_GLOBALHEADER)
			ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

		// Looked up before the open, since avcodec_open2 takes the options it recognises out of
		// the dictionary.
		const bool has_pixel_format_override = wrap_av_dict_get(s_video_dict, "pixel_format", nullptr, 0) != nullptr;
		int res = wrap_avcodec_open2(ctx, vcodec, &s_video_dict);
		if (res < 0)
		{
			LogAVError(res, "avcodec_open2() for video failed: ");
			return false;
		}
		// The option may have changed the encoder's format, and the conversion has to produce what
		// the encoder now expects.
		if (has_pixel_format_override)
			chosen = ctx->pix_fmt;

		s_converted_video_frame = wrap_av_frame_alloc();
		s_hw_video_frame = s_video_hw_frames ? wrap_av_frame_alloc() : nullptr;
		if (!s_converted_video_frame || (s_video_hw_frames && !s_hw_video_frame))
		{
			LogAVError(AVERROR(ENOMEM), "Failed to allocate frame: ");
			return false;
		}

		s_converted_video_frame->format = chosen;
		s_converted_video_frame->width = ctx->width;
		s_converted_video_frame->height = ctx->height;
		res = wrap_av_frame_get_buffer(s_converted_video_frame, 0);
		if (res < 0)
		{
			LogAVError(res, "av_frame_get_buffer() for converted frame failed: ");
			return false;
		}

		if (s_video_hw_frames)
		{
			s_hw_video_frame->format = ctx->pix_fmt;
			s_hw_video_frame->width = ctx->width;
			s_hw_video_frame->height = ctx->height;
			res = wrap_av_hwframe_get_buffer(s_video_hw_frames, s_hw_video_frame, 0);
			if (res < 0)
			{
				LogAVError(res, "av_frame_get_buffer() for HW frame failed: ");
				return false;
			}
		}

		s_video_stream = wrap_avformat_new_stream(s_format_context, vcodec);
		if (!s_video_stream)
		{
			LogAVError(AVERROR(ENOMEM), "avformat_new_stream() for video failed: ");
			return false;
		}
		// Copied after the open, because the encoder fills in values such as its extradata there.
		res = wrap_avcodec_parameters_from_context(s_video_stream->codecpar, ctx);
		if (res < 0)
		{
			LogAVError(res, "avcodec_parameters_from_context() for video failed: ");
			return false;
		}
		s_video_stream->time_base = ctx->time_base;
		s_video_stream->sample_aspect_ratio = ctx->sample_aspect_ratio;

		s_video_packet = wrap_av_packet_alloc();
		if (!s_video_packet)
		{
			LogAVError(AVERROR(ENOMEM), "av_packet_alloc() for video failed: ");
			return false;
		}
		s_next_video_pts = 0;
		return true;
	}

	// The sound counterpart of SetupVideo, with the same rule on failure. The ring holds
	// interleaved stereo float; an encoder that does not take this format gets a converter in
	// between.
	bool SetupAudio(const AVOutputFormat* output_format)
	{
		s_audio_buffer_read_pos = 0;
		s_audio_buffer_write_pos = 0;
		s_audio_buffer_size.store(0, std::memory_order_release);
		s_audio_frame_pos = 0;
		// Allocated by the first capture with sound and kept for later ones.
		if (!s_audio_buffer)
		{
			s_audio_buffer = std::make_unique<float[]>(static_cast<size_t>(AUDIO_BUFFER_SIZE) * AUDIO_CHANNELS);
			std::fill_n(s_audio_buffer.get(), static_cast<size_t>(AUDIO_BUFFER_SIZE) * AUDIO_CHANNELS, 0.0f);
		}

		const AVCodec* acodec = nullptr;
		if (!GSConfig.AudioCaptureCodec.empty())
		{
			acodec = wrap_avcodec_find_encoder_by_name(GSConfig.AudioCaptureCodec.c_str());
			if (!acodec)
			{
				Host::AddIconOSDMessage("GSCaptureCodecNotFound", ICON_ERROR,
					fmt::format("Audio codec {} not found, using default.", GSConfig.AudioCaptureCodec), 15.0f);
			}
		}
		if (!acodec)
			acodec = wrap_avcodec_find_encoder(output_format->audio_codec);
		if (!acodec)
		{
			ShowError("Failed to find audio encoder.");
			return false;
		}

		s_audio_codec_context = wrap_avcodec_alloc_context3(acodec);
		if (!s_audio_codec_context)
		{
			ShowError("Failed to allocate audio codec context.");
			return false;
		}

		AVCodecContext* ctx = s_audio_codec_context;
		const int sample_rate = static_cast<int>(GetAudioSampleRate());
		ctx->codec_type = AVMEDIA_TYPE_AUDIO;
		ctx->bit_rate = static_cast<s64>(GSConfig.AudioCaptureBitrate) * 1000;
		ctx->sample_fmt = AV_SAMPLE_FMT_FLT;
		ctx->sample_rate = sample_rate;
		// One tick per sample, so s_next_audio_pts is a sample count.
		ctx->time_base = {1, sample_rate};
		wrap_av_channel_layout_default(&ctx->ch_layout, AUDIO_CHANNELS);

		// An encoder that publishes no list of sample formats is given the samples as delivered.
		bool supports_float = !acodec->sample_fmts;
		for (const AVSampleFormat* f = acodec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; f++)
		{
			if (*f == AV_SAMPLE_FMT_FLT)
			{
				supports_float = true;
				break;
			}
		}
		if (!supports_float)
		{
			LogLine(LOGLEVEL_INFO, Color_Default,
				fmt::format("Audio codec '{}' does not support float samples, using default.", acodec->name));
			// The first format the encoder lists. The list is not null here, as an encoder without
			// one was counted as supporting float.
			ctx->sample_fmt = acodec->sample_fmts[0];

			s_swr_context = wrap_swr_alloc();
			if (!s_swr_context)
			{
				LogAVError(AVERROR(ENOMEM), "swr_alloc() failed: ");
				return false;
			}
			// The converter changes the sample format alone: channels and rate are the same on
			// both sides.
			AVChannelLayout stereo = {};
			stereo.order = AV_CHANNEL_ORDER_NATIVE;
			stereo.nb_channels = AUDIO_CHANNELS;
			stereo.u.mask = AV_CH_LAYOUT_STEREO;
			wrap_av_opt_set_chlayout(s_swr_context, "in_chlayout", &stereo, 0);
			wrap_av_opt_set_chlayout(s_swr_context, "out_chlayout", &stereo, 0);
			wrap_av_opt_set_int(s_swr_context, "in_channel_count", AUDIO_CHANNELS, 0);
			wrap_av_opt_set_int(s_swr_context, "in_sample_rate", sample_rate, 0);
			wrap_av_opt_set_sample_fmt(s_swr_context, "in_sample_fmt", AV_SAMPLE_FMT_FLT, 0);
			wrap_av_opt_set_int(s_swr_context, "out_channel_count", AUDIO_CHANNELS, 0);
			wrap_av_opt_set_int(s_swr_context, "out_sample_rate", sample_rate, 0);
			wrap_av_opt_set_sample_fmt(s_swr_context, "out_sample_fmt", ctx->sample_fmt, 0);
			const int res = wrap_swr_init(s_swr_context);
			if (res < 0)
			{
				LogAVError(res, "swr_init() failed: ");
				return false;
			}
		}

		if (GSConfig.EnableAudioCaptureParameters)
		{
			const int res = wrap_av_dict_parse_string(&s_audio_dict, GSConfig.AudioCaptureParameters.c_str(), "=", ":", 0);
			if (res < 0)
			{
				LogAVError(res, "av_dict_parse_string() for audio failed: ");
				return false;
			}
		}

		if (output_format->flags & AVFMT_GLOBALHEADER)
			ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

		int res = wrap_avcodec_open2(ctx, acodec, &s_audio_dict);
		if (res < 0)
		{
			LogAVError(res, "avcodec_open2() for audio failed: ");
			return false;
		}

		// An encoder that takes any frame size gets the SPU2's blocks; one that names no size does
		// too, as a frame of no samples would never fill.
		s_audio_frame_size = ((acodec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || ctx->frame_size <= 0)
			? AUDIO_PACKET_FRAMES
			: static_cast<u32>(ctx->frame_size);
		// The ring must hold more than a codec frame. In a capture of sound alone
		// DeliverAudioPacket asks for encoding once a whole frame is buffered, and a frame larger
		// than the ring would never get there.
		if (s_audio_frame_size >= AUDIO_BUFFER_SIZE)
		{
			LogAVError(AVERROR(EINVAL), "Audio frame size %u exceeds buffer size %u", s_audio_frame_size, AUDIO_BUFFER_SIZE);
			return false;
		}

		// Bytes of one sample of one channel: 4 for float, 2 for 16-bit.
		s_audio_frame_bps = static_cast<u32>(wrap_av_get_bytes_per_sample(ctx->sample_fmt));
		s_audio_frame_planar = wrap_av_sample_fmt_is_planar(ctx->sample_fmt) != 0;

		s_converted_audio_frame = wrap_av_frame_alloc();
		if (!s_converted_audio_frame)
		{
			LogAVError(AVERROR(ENOMEM), "Failed to allocate audio frame: ");
			return false;
		}
		s_converted_audio_frame->format = ctx->sample_fmt;
		// av_frame_get_buffer sizes the planes from the format, sample count and channel layout,
		// so all three are set before it.
		s_converted_audio_frame->nb_samples = static_cast<int>(s_audio_frame_size);
		wrap_av_channel_layout_copy(&s_converted_audio_frame->ch_layout, &ctx->ch_layout);
		res = wrap_av_frame_get_buffer(s_converted_audio_frame, 0);
		if (res < 0)
		{
			LogAVError(res, "av_frame_get_buffer() for audio frame failed: ");
			return false;
		}

		s_audio_stream = wrap_avformat_new_stream(s_format_context, acodec);
		if (!s_audio_stream)
		{
			LogAVError(AVERROR(ENOMEM), "avformat_new_stream() for audio failed: ");
			return false;
		}
		res = wrap_avcodec_parameters_from_context(s_audio_stream->codecpar, ctx);
		if (res < 0)
		{
			LogAVError(res, "avcodec_parameters_from_context() for audio failed: ");
			return false;
		}
		s_audio_stream->time_base = ctx->time_base;

		s_audio_packet = wrap_av_packet_alloc();
		if (!s_audio_packet)
		{
			LogAVError(AVERROR(ENOMEM), "av_packet_alloc() for audio failed: ");
			return false;
		}
		s_next_audio_pts = 0;
		return true;
	}

	// Creates the container, then the streams, then opens the file and writes the header. The
	// header describes the streams, so they have to be complete before it. The output format is
	// guessed from the file name. What a failure leaves behind is freed by the caller.
	bool InternalBeginCapture(float fps, float aspect)
	{
		const AVOutputFormat* output_format = wrap_av_guess_format(nullptr, s_filename.c_str(), nullptr);
		if (!output_format)
		{
			LogLine(LOGLEVEL_INFO, Color_StrongRed, fmt::format("Failed to get output format for '{}'", s_filename));
			return false;
		}

		int res = wrap_avformat_alloc_output_context2(&s_format_context, output_format, nullptr, s_filename.c_str());
		if (res < 0)
		{
			LogAVError(res, "avformat_alloc_output_context2() failed: ");
			return false;
		}

		if (GSConfig.EnableVideoCapture && !SetupVideo(output_format, fps, aspect))
			return false;
		if (GSConfig.EnableAudioCapture && !SetupAudio(output_format))
			return false;

		res = wrap_avio_open(&s_format_context->pb, s_filename.c_str(), AVIO_FLAG_WRITE);
		if (res < 0)
		{
			LogAVError(res, "avio_open() failed: ");
			return false;
		}
		res = wrap_avformat_write_header(s_format_context, nullptr);
		if (res < 0)
		{
			LogAVError(res, "avformat_write_header() failed: ");
			return false;
		}
		return true;
	}
} // namespace

bool GSCapture::Internal::LoadFFmpeg()
{
	return LoadFFmpegLibraries();
}

// FFmpeg must be loaded already. Ends a running capture, builds the new one and starts the encoder
// thread. The mutex is held while the new capture is built, so its encoder thread cannot look at
// the ring before everything is in place. After false no capture is running.
bool GSCapture::Internal::Start(float fps, GSVector2T<int> recommended_resolution, float aspect, std::string filename)
{
	std::unique_lock lock(s_lock);
	// Stopping a running capture unloads FFmpeg, which the new one needs again.
	const bool was_capturing = s_capturing.load(std::memory_order_acquire);
	InternalEndCapture(lock);
	if (was_capturing && !LoadFFmpegLibraries())
		return false;

	// Rounded up to a multiple of 8: 1281 becomes 1288 and 1280 stays.
	s_size = GSVector2T<int>((recommended_resolution.x + 7) & ~7, (recommended_resolution.y + 7) & ~7);
	s_filename = std::move(filename);

	if (!InternalBeginCapture(fps, aspect))
	{
		InternalEndCapture(lock);
		return false;
	}

	Host::AddIconOSDMessage("GSCapture", ICON_START,
		fmt::format(fmt::runtime(Tr("Starting {} to '{}'.")),
			GetCaptureTypeForMessage(GSConfig.EnableVideoCapture, GSConfig.EnableAudioCapture), Path::GetFileName(s_filename)),
		5.0f);

	s_has_video_stream.store(s_video_stream != nullptr, std::memory_order_release);
	s_has_audio_stream.store(s_audio_stream != nullptr, std::memory_order_release);
	if (s_audio_stream)
		SetAudioSourceActive(true);

	// The plus turns the captureless lambda into a plain function pointer. The query answers false
	// while no capture runs.
	PerformanceMetrics::SetCaptureThreadQuery(+[](Threading::ThreadHandle* encoder)
											  {
												  if (!IsCapturing())
													  return false;
												  *encoder = GetEncoderThreadHandle();
												  return true;
											  });
	// Set before the thread starts, as its loop ends when nothing is queued and no capture runs.
	s_capturing.store(true, std::memory_order_release);
	LogLine(LOGLEVEL_INFO, Color_Default, "GSCapture: Starting encoder thread.");
	s_encoder_thread_running = s_encoder_thread.Start(EncoderThreadEntryPoint);
	return true;
}

void GSCapture::Internal::Stop()
{
	std::unique_lock lock(s_lock);
	InternalEndCapture(lock);
}

bool GSCapture::IsCapturing()
{
	return s_capturing.load(std::memory_order_acquire);
}

bool GSCapture::IsCapturingVideo()
{
	return s_has_video_stream.load(std::memory_order_acquire);
}

GSVector2T<int> GSCapture::GetSize()
{
	return s_size;
}

Threading::ThreadHandle GSCapture::GetEncoderThreadHandle()
{
	return s_encoder_thread;
}

std::string GSCapture::GetNextCaptureFileName()
{
	std::string filename;
	{
		std::unique_lock lock(s_lock);
		if (!s_capturing.load())
			return {};
		filename = s_filename;
	}
	return Internal::NextPartFileName(filename);
}

// Names the follow-up of a capture file: cap.mp4 gives cap_part002.mp4, and that gives
// cap_part003.mp4. A "_part" followed by something other than digits belongs to the title, so
// cap_partx.mp4 gives cap_partx_part002.mp4.
std::string GSCapture::Internal::NextPartFileName(std::string_view filename)
{
	const std::string_view ext = Path::GetExtension(filename);
	std::string_view title = Path::GetFileTitle(filename);

	u32 part = 2;
	const std::string_view::size_type pos = title.rfind("_part");
	if (pos != std::string_view::npos)
	{
		const std::string_view digits = title.substr(pos + 5);
		// all_of is true for no characters as well: cap_part.mp4 loses its bare suffix and gets
		// number 2. Digits that do not parse as an s32 also leave the number at 2.
		if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
		{
			title = title.substr(0, pos);
			if (!digits.empty())
			{
				const std::optional<s32> value = StringUtil::FromChars<s32>(digits, 10);
				if (value.has_value())
					part = static_cast<u32>(*value) + 1;
			}
		}
	}

	return Path::BuildRelativePath(filename, fmt::format("{}_part{:03d}.{}", title, part, ext));
}

// Derived from the number of video frames queued, or in a sound-only capture from the samples
// encoded, not from a clock, so time without deliveries does not count. Empty when there is no
// stream; 3725 seconds print as 01:02:05.
SmallStackString<64> GSCapture::GetElapsedTime()
{
	std::unique_lock lock(s_lock);
	SmallStackString<64> ret;
	s64 seconds;
	if (s_video_stream)
		seconds =
			(s_next_video_pts * static_cast<s64>(s_video_codec_context->time_base.num)) / s_video_codec_context->time_base.den;
	else if (s_audio_stream)
		seconds =
			(s_next_audio_pts * static_cast<s64>(s_audio_codec_context->time_base.num)) / s_audio_codec_context->time_base.den;
	else
		return ret;

	ret = fmt::format("{:02d}:{:02d}:{:02d}", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
	return ret;
}

// Queues a copy of the texture as the next video frame; false means it was not taken. The call
// does not wait for the encoding itself, but it may map an older frame or wait for its slot. An
// error the encoder thread left is acted on here: the capture is ended on the calling thread.
bool GSCapture::DeliverVideoFrame(GSTexture* stex)
{
	std::unique_lock lock(s_lock);

	if (s_encoding_error.load())
	{
		InternalEndCapture(lock);
		return false;
	}
	if (!s_capturing.load() || !stex || !g_gs_device)
		return false;

	// Three copies are outstanding, so the oldest is mapped now. The GPU has had the time of the
	// later frames to finish it, which keeps the wait in Map short.
	if (s_frames_pending_map >= NUM_FRAMES_IN_FLIGHT)
		ProcessFramePendingMap(lock);

	PendingFrame& pf = s_pending_frames[s_frames_max_pos];
	if (pf.state.load(std::memory_order_acquire) == PendingFrame::NeedsEncoding)
	{
		// The ring is full. Waiting holds the producer back to the encoder's speed instead of
		// dropping the frame.
		s_frame_encoded_cv.wait(lock, [&pf]() { return pf.state.load(std::memory_order_acquire) == PendingFrame::Unused; });
		// The capture may have been stopped while this thread waited.
		if (!s_capturing.load())
			return false;
	}

	const u32 width = static_cast<u32>(stex->GetWidth());
	const u32 height = static_cast<u32>(stex->GetHeight());
	if (!pf.tex || pf.tex->GetWidth() != width || pf.tex->GetHeight() != height)
	{
		pf.tex.reset();
		pf.tex = g_gs_device->CreateDownloadTexture(width, height, stex->GetFormat());
		if (!pf.tex)
		{
			LogLine(LOGLEVEL_INFO, Color_StrongRed,
				StringUtil::StdStringFromFormat(
					"GSCapture: Failed to create %dx%d download texture", static_cast<int>(width), static_cast<int>(height)));
			return false;
		}
	}

	const GSVector4i rc(0, 0, static_cast<int>(width), static_cast<int>(height));
	pf.tex->CopyFromTexture(rc, stex, rc, 0, true);
	// The number is taken after the texture exists, so a frame that could not be queued leaves no
	// gap in the timestamps.
	pf.pts = s_next_video_pts++;
	pf.state.store(PendingFrame::NeedsMap, std::memory_order_release);
	s_frames_pending_map++;
	s_frames_max_pos = (s_frames_max_pos + 1) % MAX_PENDING_FRAMES;
	return true;
}

// Maps the oldest copy and hands its slot to the encoder. The caller holds the mutex, and at least
// one slot waits for mapping. The mutex is released for the flush and the map, which may wait for
// the GPU, so state read before the call has to be checked again after it.
void GSCapture::ProcessFramePendingMap(std::unique_lock<std::mutex>& lock)
{
	PendingFrame& pf = s_pending_frames[s_frames_map_consume_pos];
	lock.unlock();

	if (pf.tex)
	{
		if (pf.tex->NeedsFlush())
			pf.tex->Flush();
		if (!pf.tex->Map(GSVector4i(0, 0, s_size.x, s_size.y)))
			LogLine(LOGLEVEL_INFO, Color_StrongOrange, "GSCapture: Failed to map previously flushed frame.");
	}

	lock.lock();
	pf.state.store(PendingFrame::NeedsEncoding, std::memory_order_release);
	s_frames_map_consume_pos = (s_frames_map_consume_pos + 1) % MAX_PENDING_FRAMES;
	s_frames_pending_map--;
	s_frames_pending_encode++;
	s_frame_ready_cv.notify_one();
}

// The pointer is kept, not the object, so the source has to outlive its registration and a capture
// that switched it on. A change during a capture takes effect with the next one.
void GSCapture::SetAudioSource(const AudioSource* source)
{
	s_audio_source.store(source, std::memory_order_release);
}

// Takes one packet of 64 interleaved stereo frames, 128 floats. It blocks while the ring has no
// room for another packet, until the encoder has consumed some or the capture stops. With a video
// stream the sound is encoded along with the video slots; without one this function queues the
// requests itself.
void GSCapture::DeliverAudioPacket(const float* frames)
{
	// Sound that arrives while no capture with an audio stream runs is not kept.
	if (!s_capturing.load(std::memory_order_acquire) || !s_has_audio_stream.load(std::memory_order_acquire))
		return;

	constexpr u32 max_buffered = AUDIO_BUFFER_SIZE - AUDIO_PACKET_FRAMES;
	if (s_audio_buffer_size.load(std::memory_order_acquire) > max_buffered)
	{
		std::unique_lock lock(s_lock);
		s_frame_encoded_cv.wait(lock,
			[]() {
				return !s_capturing.load(std::memory_order_acquire) ||
					s_audio_buffer_size.load(std::memory_order_acquire) <= max_buffered;
			});
		if (!s_capturing.load(std::memory_order_acquire))
			return;
	}

	std::memcpy(&s_audio_buffer[static_cast<size_t>(s_audio_buffer_write_pos) * AUDIO_CHANNELS], frames,
		sizeof(float) * AUDIO_CHANNELS * AUDIO_PACKET_FRAMES);
	s_audio_buffer_write_pos = (s_audio_buffer_write_pos + AUDIO_PACKET_FRAMES) % AUDIO_BUFFER_SIZE;
	// Comes after the copy, as the encoder reads samples up to this count.
	const u32 before = s_audio_buffer_size.fetch_add(AUDIO_PACKET_FRAMES, std::memory_order_acq_rel);

	if (s_has_video_stream.load(std::memory_order_acquire))
		return;

	// Sound only: a codec frame's worth buffered asks the encoder to drain the buffer. While every
	// slot already carries a request, those requests drain what arrives meanwhile.
	if ((before + AUDIO_PACKET_FRAMES) >= s_audio_frame_size)
	{
		// With codec frames of 1024 samples, the packet that brings the count from 960 to 1024 is
		// the first to ask.
		std::unique_lock lock(s_lock);
		if (!s_capturing.load(std::memory_order_acquire))
			return;
		PendingFrame& pf = s_pending_frames[s_frames_max_pos];
		if (pf.state.load(std::memory_order_acquire) != PendingFrame::Unused)
			return;
		pf.state.store(PendingFrame::NeedsEncoding, std::memory_order_release);
		s_frames_max_pos = (s_frames_max_pos + 1) % MAX_PENDING_FRAMES;
		s_frames_pending_encode++;
		s_frame_ready_cv.notify_one();
	}
}

// Takes the slots in ring order until the capture has stopped and none is left. Each is encoded
// with the mutex released and given back with it held. After an error the remaining slots are
// still released, unencoded, so that threads waiting for a slot or an empty queue are woken.
void GSCapture::EncoderThreadEntryPoint()
{
	Threading::SetNameOfCurrentThread("GS Capture Encoding");

	std::unique_lock lock(s_lock);
	for (;;)
	{
		if (s_frames_pending_encode == 0)
		{
			if (!s_capturing.load(std::memory_order_acquire))
				break;
			s_frame_ready_cv.wait(lock);
			continue;
		}

		PendingFrame& pf = s_pending_frames[s_frames_encode_consume_pos];
		const u32 slot = s_frames_encode_consume_pos;
		// Copied under the mutex, as SetSlotEncoder may replace it while this one runs.
		const Internal::SlotEncoder encoder = s_slot_encoder;
		lock.unlock();

		bool good = !s_encoding_error.load();
		if (good && encoder)
		{
			encoder(slot, pf.pts);
		}
		else if (good)
		{
			// A slot without a picture, be it a request for sound or a failed map, still has its
			// sound handled. The slot's pts limits how much sound is taken when there is video.
			if (s_video_stream && pf.tex && pf.tex->GetMapPointer())
				good = ProcessVideoFrame(pf);
			if (good && s_audio_stream)
				good = ProcessAudioPackets(pf.pts);
		}

		lock.lock();
		if (!good)
			s_encoding_error.store(true);
		pf.state.store(PendingFrame::Unused, std::memory_order_release);
		s_frames_encode_consume_pos = (s_frames_encode_consume_pos + 1) % MAX_PENDING_FRAMES;
		s_frames_pending_encode--;
		s_frame_encoded_cv.notify_all();
	}
}

// Finishes the queued frames and throws away the sound still buffered. With no slot pending the
// encoder thread is not reading the ring, and the mutex keeps it from taking a new slot, which is
// why the read position may be reset here.
void GSCapture::Flush()
{
	std::unique_lock lock(s_lock);
	if (s_encoding_error.load())
		return;

	ProcessAllInFlightFrames(lock);

	if (s_audio_stream)
	{
		const u32 buffered = s_audio_buffer_size.load(std::memory_order_acquire);
		if (buffered > 0)
		{
			LogLine(LOGLEVEL_INFO, Color_StrongOrange,
				StringUtil::StdStringFromFormat("Dropping %u audio frames on for buffer clear.", buffered));
		}
		s_audio_buffer_read_pos = 0;
		s_audio_buffer_write_pos = 0;
		s_audio_buffer_size.store(0, std::memory_order_release);
	}
}

u32 GSCapture::Internal::GetBufferedAudioFrames()
{
	return s_audio_buffer_size.load(std::memory_order_acquire);
}

void GSCapture::Internal::SetLibraryDirectory(std::string directory)
{
	std::unique_lock lock(s_ffmpeg_mutex);
	s_library_directory = std::move(directory);
}

void GSCapture::Internal::SetSlotEncoder(SlotEncoder encoder)
{
	std::unique_lock lock(s_lock);
	s_slot_encoder = std::move(encoder);
}

// Lets a slot encoder consume sound in place of ProcessAudioPackets. The count is limited to what
// is buffered, since the unsigned counter would otherwise wrap below zero.
void GSCapture::Internal::TakeAudioFrames(u32 count)
{
	ConsumeAudioFrames(std::min(count, s_audio_buffer_size.load(std::memory_order_acquire)));
}
