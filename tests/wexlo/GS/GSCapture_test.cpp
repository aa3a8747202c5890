// Video capture on the CPU test device: files written through FFmpeg and read back with libavformat,
// the missing-library report, codec fallback, the audio source's rate and switch, the pending-frame
// ring and the audio buffer with a paced stand-in for the encoder, part names, the capture size and the recorded time, and the GS front end
// continuing a capture across a reopen and a hardware reset.
#include "tests/common/log_capture.h"
#include "wexlo/GS/GSCapture.h"
#include "wexlo/GS/GSCaptureInternal.h"
#include "wexlo/GS/GSConfig.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/GS/GSRenderer.h"
#include "wexlo/GS/GSRendererNull.h"
#include "wexlo/Host.h"
#include "wexlo/osd/HostOSD.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

// The FFmpeg headers declare C functions without linkage guards of their own; included plainly,
// their names would be mangled and the test would not link.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace
{
	using namespace std::chrono_literals;

	constexpr u32 Red = 0xFF0000FFu; // red lowest
	constexpr u32 Green = 0xFF00FF00u;
	constexpr u32 Blue = 0xFFFF0000u;

	struct StreamInfo
	{
		AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
		AVCodecID codec = AV_CODEC_ID_NONE;
		int width = 0;
		int height = 0;
		int sample_rate = 0;
		int channels = 0;
		u32 packets = 0;
		// Stays 0 when the container gives no duration for the stream.
		double duration = 0.0; // seconds
	};

	struct MediaInfo
	{
		// Set once the stream information has been read, so a false value covers both a file that
		// cannot be opened and one that cannot be parsed.
		bool opened = false;
		std::vector<StreamInfo> streams;
		bool decoded = false;
		u8 first_rgb[3] = {};        // centre pixel of the first decoded video frame
		// Raw packet data without decoding, so it equals the delivered samples just for a PCM
		// stream.
		std::vector<u8> audio_bytes; // the audio packets' data, in order

		// Returns the first stream of the type, or null. The pointer leads into the vector and is
		// valid as long as the MediaInfo and its list stay unchanged.
		const StreamInfo* Find(AVMediaType type) const
		{
			for (const StreamInfo& s : streams)
			{
				if (s.type == type)
					return &s;
			}
			return nullptr;
		}
	};

	// Everything the checks need from a finished file, read with libavformat and libavcodec.
	MediaInfo ReadMedia(const std::string& path)
	{
		MediaInfo info;
		AVFormatContext* fmt = nullptr;
		// On failure this call frees the context itself and leaves the pointer null, so there is
		// nothing to close here. After it succeeds, each way out has to close the input.
		if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
			return info;
		if (avformat_find_stream_info(fmt, nullptr) < 0)
		{
			avformat_close_input(&fmt);
			return info;
		}
		info.opened = true;

		int video_index = -1;
		for (unsigned i = 0; i < fmt->nb_streams; i++)
		{
			const AVStream* st = fmt->streams[i];
			StreamInfo s;
			s.type = st->codecpar->codec_type;
			s.codec = st->codecpar->codec_id;
			s.width = st->codecpar->width;
			s.height = st->codecpar->height;
			s.sample_rate = st->codecpar->sample_rate;
			s.channels = st->codecpar->ch_layout.nb_channels;
			// The duration counts time base units; with a base of 1/15360, 15360 units are one
			// second. The marker for an unknown duration must not be converted as if it were a
			// length.
			if (st->duration != AV_NOPTS_VALUE)
				s.duration = static_cast<double>(st->duration) * av_q2d(st->time_base);
			info.streams.push_back(s);
			// Keeps the first video stream; -1 means there is none, and then no decoder is
			// created.
			if (s.type == AVMEDIA_TYPE_VIDEO && video_index < 0)
				video_index = static_cast<int>(i);
		}

		AVCodecContext* dec = nullptr;
		if (video_index >= 0)
		{
			const AVCodec* codec = avcodec_find_decoder(fmt->streams[video_index]->codecpar->codec_id);
			dec = avcodec_alloc_context3(codec);
			avcodec_parameters_to_context(dec, fmt->streams[video_index]->codecpar);
			// Freeing also sets the pointer to null, which the steps below test. Packets are still
			// counted when the decoder cannot be opened; just the pixel is left out.
			if (avcodec_open2(dec, codec, nullptr) < 0)
				avcodec_free_context(&dec);
		}

		AVPacket* pkt = av_packet_alloc();
		AVFrame* frame = av_frame_alloc();
		// Takes the first frame the decoder has ready and then stops. A decoder that needs more
		// input returns an error code, which ends the loop without a frame. The callers check that
		// dec is not null.
		auto take_frame = [&]()
		{
			while (!info.decoded && avcodec_receive_frame(dec, frame) == 0)
			{
				u8* rgba[4] = {};
				int pitch[4] = {};
				// The rows are aligned to 16 bytes, so the pitch can exceed width * 4 and has to
				// be used for addressing.
				av_image_alloc(rgba, pitch, frame->width, frame->height, AV_PIX_FMT_RGBA, 16);
				// Source and target have the same size, so this converts the pixel format without
				// scaling.
				SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
					frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
				sws_scale(sws, frame->data, frame->linesize, 0, frame->height, rgba, pitch);
				// For a 64x48 frame this is row 24 and byte 128 of that row. The centre is away
				// from the edges, where compression could disturb the colour.
				const u8* p = rgba[0] + (frame->height / 2) * pitch[0] + (frame->width / 2) * 4;
				std::memcpy(info.first_rgb, p, 3);
				info.decoded = true;
				sws_freeContext(sws);
				// The planes share one allocation that starts at the first pointer, so a single
				// free releases it.
				av_freep(&rgba[0]);
			}
		};
		// Reading goes on to the end of the file after the pixel is found, because the packet
		// counts and the sound need each packet.
		while (av_read_frame(fmt, pkt) >= 0)
		{
			info.streams[static_cast<size_t>(pkt->stream_index)].packets++;
			if (info.streams[static_cast<size_t>(pkt->stream_index)].type == AVMEDIA_TYPE_AUDIO)
				info.audio_bytes.insert(info.audio_bytes.end(), pkt->data, pkt->data + pkt->size);
			if (dec && pkt->stream_index == video_index && !info.decoded)
			{
				avcodec_send_packet(dec, pkt);
				take_frame();
			}
			// Each successful read hands over a reference to new packet data, which leaks unless
			// it is released before the next read.
			av_packet_unref(pkt);
		}
		// A decoder may hold frames back to put them in display order. The null packet tells it
		// that no input follows, so a short clip still yields its first frame.
		if (dec && !info.decoded)
		{
			avcodec_send_packet(dec, nullptr);
			take_frame();
		}
		av_frame_free(&frame);
		av_packet_free(&pkt);
		avcodec_free_context(&dec);
		avformat_close_input(&fmt);
		return info;
	}

	// 64 stereo frames of a 440 Hz tone continuing from `phase` (in samples).
	std::vector<float> ToneBlock(u64& phase)
	{
		// 64 frames of two interleaved floats, the fixed amount that DeliverAudioPacket takes, as
		// it receives a pointer and no length.
		std::vector<float> block(128);
		for (int i = 0; i < 64; i++, phase++)
		{
			// The phase goes on counting in the caller's variable, so consecutive blocks join
			// without a jump. The amplitude of a quarter keeps clear of clipping.
			const float v = 0.25f * std::sin(static_cast<float>(phase) * 2.0f * 3.14159265f * 440.0f / 48000.0f);
			block[static_cast<size_t>(i) * 2] = v;
			block[static_cast<size_t>(i) * 2 + 1] = v;
		}
		return block;
	}

	// Looks through the names that Linux keeps for this process's threads. A thread that ends
	// during the search leaves a file that cannot be read, and it is passed over.
	bool ThreadNamed(const std::string& name)
	{
		for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
		{
			std::ifstream comm(task.path() / "comm");
			std::string line;
			// The kernel keeps 15 characters of a name, so the caller has to pass the shortened
			// form for an exact match.
			if (std::getline(comm, line) && line == name)
				return true;
		}
		return false;
	}

	// Polls a condition that the encoder thread brings about. The predicate is tested before the
	// deadline, so it runs at least once; false means that the time ran out.
	bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5000ms)
	{
		const auto end = std::chrono::steady_clock::now() + limit;
		while (!pred())
		{
			if (std::chrono::steady_clock::now() > end)
				return false;
			std::this_thread::sleep_for(1ms);
		}
		return true;
	}

	// Holds the encoder thread at each slot until the test lets it pass; once opened it lets all pass.
	class Gate
	{
	public:
		void Pass()
		{
			std::unique_lock lock(m_mutex);
			// The predicate is tested again after each wake-up, so a spurious one does not let a
			// slot through.
			m_cv.wait(lock, [this]() { return m_open || m_permits > 0; });
			if (!m_open)
				m_permits--;
		}
		// Opening is final, as nothing clears the flag. Waiting threads are woken here, and later
		// calls to Pass return at once.
		void Open()
		{
			std::lock_guard lock(m_mutex);
			m_open = true;
			m_cv.notify_all();
		}

	private:
		std::mutex m_mutex;
		std::condition_variable m_cv;
		int m_permits = 0;
		bool m_open = false;
	};

	// A device whose download textures record the copies queued into them and their maps.
	class RecordingDevice final : public GSDeviceCPU
	{
	public:
		struct Event
		{
			char kind; // 'c' copy queued, 'm' mapped
			int texture;
		};

		class Download final : public GSDownloadTexture
		{
		public:
			// The requested format is ignored: the buffer is tightly packed RGBA8, so a 16x16
			// texture has 1024 bytes.
			Download(RecordingDevice& device, int id, u32 width, u32 height)
				: GSDownloadTexture(width, height, GSTexture::Format::RGBA8)
				, m_device(device)
				, m_id(id)
			{
				m_buffer.resize(static_cast<size_t>(width) * height * 4);
			}
			// Records the request and moves no pixels; the buffer keeps its zeros. The tests that
			// use this device look at order and counts, not at colours.
			void CopyFromTexture(const GSVector4i&, GSTexture*, const GSVector4i&, u32, bool) override
			{
				m_flush_pending = true;
				m_device.Record('c', m_id);
			}
			bool Map(const GSVector4i&) override
			{
				// The map is recorded before the check, so the count includes this one: with
				// m_failed_maps at 2 the second map on the whole device fails, whichever texture
				// it is for. Record has released the mutex by then, which Count takes again.
				m_device.Record('m', m_id);
				if (m_device.m_failed_maps > 0 && m_device.Count('m') == m_device.m_failed_maps)
				{
					m_mapped_data = nullptr;
					return false;
				}
				m_mapped_data = m_buffer.data();
				m_mapped_pitch = m_width * 4;
				return true;
			}
			void Unmap() override { m_mapped_data = nullptr; }
			void Flush() override { m_flush_pending = false; }

		private:
			// A plain reference, so the device has to outlive its download textures.
			RecordingDevice& m_device;
			int m_id;
			std::vector<u8> m_buffer;
		};

		std::unique_ptr<GSDownloadTexture> CreateDownloadTexture(u32 width, u32 height, GSTexture::Format) override
		{
			if (m_no_downloads)
				return nullptr;
			// The ids count up from 0 in the order of creation. A repeated id in the events
			// therefore shows that a slot used its texture again.
			return std::make_unique<Download>(*this, m_next_id++, width, height);
		}
		void Record(char kind, int texture)
		{
			// Events can come from a delivery on another thread while the test reads the list.
			std::lock_guard lock(m_mutex);
			m_events.push_back({kind, texture});
		}
		// Returns a copy, so the caller can index it while further events are being added.
		std::vector<Event> Events()
		{
			std::lock_guard lock(m_mutex);
			return m_events;
		}
		size_t Count(char kind)
		{
			size_t n = 0;
			for (const Event& e : Events())
				n += e.kind == kind;
			return n;
		}

		// The map with this number (from 1) fails; 0 for none.
		size_t m_failed_maps = 0;
		// No download texture can be created.
		bool m_no_downloads = false;

	private:
		std::mutex m_mutex;
		std::vector<Event> m_events;
		int m_next_id = 0;
	};

	class GSCaptureTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			av_log_set_level(AV_LOG_ERROR);
			// The settings are global; each test starts from the defaults and changes what it
			// needs.
			GSConfig = WexloConfig::GSOptions();
			// mkdtemp writes the unique name over the X characters, so this has to be a writable
			// array.
			char pattern[] = "/tmp/gs-capture-XXXXXX";
			ASSERT_NE(mkdtemp(pattern), nullptr);
			m_dir = pattern;
			g_gs_device = std::make_unique<GSDeviceCPU>();
			// On-screen messages are global as well, and several tests search them; a message from
			// an earlier test would make a check pass or fail wrongly.
			Host::ClearOSDMessages();
		}
		void TearDown() override
		{
			m_gate.Open();
			if (GSCapture::IsCapturing())
				GSCapture::EndCapture();
			GSCapture::Internal::SetSlotEncoder({});
			GSCapture::SetAudioSource(nullptr);
			g_gs_device.reset();
			std::filesystem::remove_all(m_dir);
		}

		std::string File(const char* name) const { return m_dir + "/" + name; }

		// A texture of one colour in host memory, owned by the test.
		std::unique_ptr<GSTexture> Solid(int width, int height, u32 colour)
		{
			// Static, because the texture is given the address of this flag and outlives the call.
			static const bool no_fail = false;
			auto tex = std::make_unique<GSTextureCPU>(
				std::make_shared<GSDeviceCPUJournal>(), &no_fail, UsageRenderTarget, width, height, 1, GSTexture::Format::RGBA8);
			const std::vector<u32> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), colour);
			tex->Update(GSVector4i(0, 0, width, height), pixels.data(), width * 4);
			return tex;
		}

		// Replaces the encoding with the gate, then the queued number of audio frames taken per slot.
		void PaceEncoder()
		{
			GSCapture::Internal::SetSlotEncoder(
				[this](u32, s64)
				{
					m_gate.Pass();
					u32 take = 0;
					{
						// The lock covers just the queue and is released before the capture's own
						// function is called.
						std::lock_guard lock(m_takes_mutex);
						// A slot that finds no queued number takes no sound.
						if (!m_takes.empty())
						{
							take = m_takes.front();
							m_takes.pop_front();
						}
					}
					GSCapture::Internal::TakeAudioFrames(take);
					// Counted last, so a slot that shows up in the count has already taken its
					// sound.
					m_slots_encoded++;
				});
		}
		// The number has to be queued before the delivery that hands the slot to the encoder;
		// otherwise the slot finds the queue empty and takes nothing.
		void QueueTake(u32 frames)
		{
			std::lock_guard lock(m_takes_mutex);
			m_takes.push_back(frames);
		}

		std::string m_dir;
		Gate m_gate;
		std::mutex m_takes_mutex;
		std::deque<u32> m_takes;
		// Written by the encoder thread and read by the test, hence atomic.
		std::atomic<u32> m_slots_encoded{0};
	};

	TEST_F(GSCaptureTest, SixtyFramesAndTheirSoundMakeOneVideoAndOneAudioStream)
	{
		const std::string path = File("clip.mp4");
		ASSERT_TRUE(GSCapture::BeginCapture(60.0f, GSVector2T<int>(64, 48), 4.0f / 3.0f, path));
		EXPECT_TRUE(GSCapture::IsCapturing());
		EXPECT_TRUE(GSCapture::IsCapturingVideo());
		EXPECT_TRUE(GSCapture::GetEncoderThreadHandle());
		// The encoder thread's name, cut to what the system keeps.
		EXPECT_TRUE(WaitFor([]() { return ThreadNamed("GS Capture Enco"); }));

		// Twenty frames of each colour: i / 20 picks red for frames 0 to 19, so the first decoded
		// frame has to be red.
		const std::unique_ptr<GSTexture> colours[3] = {Solid(64, 48, Red), Solid(64, 48, Green), Solid(64, 48, Blue)};
		u64 phase = 0;
		// Counts the blocks over the whole clip, since 800 is no multiple of 64. After the first
		// frame 12 blocks are due, after the second 25, and after sixty frames 750, which is
		// exactly 48000 sound frames.
		u32 blocks = 0;
		for (u32 i = 0; i < 60; i++)
		{
			ASSERT_TRUE(GSCapture::DeliverVideoFrame(colours[i / 20].get()));
			// 800 sound frames per video frame at 60 frames a second.
			for (; blocks < (i + 1) * 800 / 64; blocks++)
				GSCapture::DeliverAudioPacket(ToneBlock(phase).data());
		}
		// The file is complete once the stop returns, so it can be read straight after.
		GSCapture::EndCapture();
		EXPECT_FALSE(GSCapture::IsCapturing());
		EXPECT_FALSE(GSCapture::GetEncoderThreadHandle());

		const MediaInfo info = ReadMedia(path);
		ASSERT_TRUE(info.opened);
		ASSERT_EQ(info.streams.size(), 2u);
		const StreamInfo* video = info.Find(AVMEDIA_TYPE_VIDEO);
		const StreamInfo* audio = info.Find(AVMEDIA_TYPE_AUDIO);
		ASSERT_TRUE(video && audio);
		EXPECT_EQ(video->codec, AV_CODEC_ID_H264);
		EXPECT_EQ(video->width, 64);
		EXPECT_EQ(video->height, 48);
		EXPECT_EQ(video->packets, 60u);
		// Frames carry no duration of their own: the stream ends at the last frame's time.
		EXPECT_NEAR(video->duration, 59 / 60.0, 0.005);
		EXPECT_EQ(audio->codec, AV_CODEC_ID_AAC);
		EXPECT_EQ(audio->sample_rate, 48000);
		EXPECT_EQ(audio->channels, 2);
		// Sound is encoded up to the last frame's time, in whole codec frames of 1024 samples.
		EXPECT_NEAR(audio->duration, 59 / 60.0, 1024 / 48000.0);
		ASSERT_TRUE(info.decoded);
		// The limits leave room for the losses of the YUV conversion and of the codec, but rule
		// out swapped red and blue channels.
		EXPECT_GT(info.first_rgb[0], 220);
		EXPECT_LT(info.first_rgb[1], 40);
		EXPECT_LT(info.first_rgb[2], 40);

		bool stopped_shown = false;
		// The message names the file without its directory.
		for (const Host::OSDMessage& m : Host::GetOSDMessages())
			stopped_shown |= m.key == "GSCapture" && m.text == "Stopped capturing audio and video to 'clip.mp4'.";
		EXPECT_TRUE(stopped_shown);
	}

	TEST_F(GSCaptureTest, AudioOnlyAndVideoOnlyCapturesHaveOneStream)
	{
		struct Case
		{
			bool video;
			bool audio;
			AVMediaType type;
			const char* name;
		};
		for (const Case& c :
			{Case{false, true, AVMEDIA_TYPE_AUDIO, "audio.mp4"}, Case{true, false, AVMEDIA_TYPE_VIDEO, "video.mp4"}})
		{
			SCOPED_TRACE(c.name);
			// The two switches decide which streams the file gets, so they have to be set before
			// the start.
			GSConfig.EnableVideoCapture = c.video;
			GSConfig.EnableAudioCapture = c.audio;
			ASSERT_TRUE(GSCapture::BeginCapture(30.0f, GSVector2T<int>(32, 32), 1.0f, File(c.name)));
			EXPECT_EQ(GSCapture::IsCapturingVideo(), c.video);
			const std::unique_ptr<GSTexture> tex = Solid(32, 32, Blue);
			u64 phase = 0;
			for (u32 i = 0; i < 15; i++)
			{
				// The sound-only capture gets no video frames, which shows that its encoding does
				// not depend on them.
				if (c.video)
				{
					ASSERT_TRUE(GSCapture::DeliverVideoFrame(tex.get()));
				}
				// Half a second of sound: 1600 frames per video frame at 30 frames a second.
				for (u32 b = 0; b < 25; b++)
					GSCapture::DeliverAudioPacket(ToneBlock(phase).data());
			}
			GSCapture::EndCapture();

			const MediaInfo info = ReadMedia(File(c.name));
			ASSERT_TRUE(info.opened);
			ASSERT_EQ(info.streams.size(), 1u);
			EXPECT_EQ(info.streams[0].type, c.type);
			if (c.video)
			{
				EXPECT_EQ(info.streams[0].packets, 15u);
				// Frames carry no duration of their own: the stream ends at the last frame's time.
				EXPECT_NEAR(info.streams[0].duration, 14 / 30.0, 0.005);
			}
			else
			{
				// 24000 samples in codec frames of 1024: 23 whole frames. Fewer than a frame's samples
				// buffered ask for no encoding, so the stop may leave the last frame's worth behind.
				EXPECT_GE(info.streams[0].duration, 22 * 1024 / 48000.0 - 0.001);
				// 23 codec frames hold 23552 samples. The remaining 448 do not fill another, so
				// the stream cannot be longer.
				EXPECT_LE(info.streams[0].duration, 23 * 1024 / 48000.0 + 0.001);
			}
		}
	}

	TEST_F(GSCaptureTest, StartWhileCapturingEndsTheRunningCaptureAndRecordsTheNewOne)
	{
		GSConfig.EnableAudioCapture = false;
		const std::unique_ptr<GSTexture> tex = Solid(16, 16, Green);
		ASSERT_TRUE(GSCapture::BeginCapture(60.0f, GSVector2T<int>(16, 16), 1.0f, File("first.mp4")));
		for (int i = 0; i < 3; i++)
			ASSERT_TRUE(GSCapture::DeliverVideoFrame(tex.get()));
		// No stop comes between the two starts: the second start has to finish the first file by
		// itself.
		ASSERT_TRUE(GSCapture::BeginCapture(60.0f, GSVector2T<int>(16, 16), 1.0f, File("second.mp4")));
		EXPECT_TRUE(GSCapture::IsCapturing());
		for (int i = 0; i < 4; i++)
			ASSERT_TRUE(GSCapture::DeliverVideoFrame(tex.get()));
		GSCapture::EndCapture();

		const MediaInfo first = ReadMedia(File("first.mp4"));
		ASSERT_EQ(first.streams.size(), 1u);
		// Three frames are too few for the ring to have mapped one during delivery, so the count
		// also shows that the restart writes the frames still pending.
		EXPECT_EQ(first.streams[0].packets, 3u);
		const MediaInfo second = ReadMedia(File("second.mp4"));
		ASSERT_EQ(second.streams.size(), 1u);
		EXPECT_EQ(second.streams[0].packets, 4u);
	}

	TEST_F(GSCaptureTest, FloatEncoderKeepsTheSamplesAsDelivered)
	{
		// Float PCM takes any frame size and float samples: no resampler, the blocks as they came.
		GSConfig.EnableVideoCapture = false;
		GSConfig.AudioCaptureCodec = "pcm_f32le";
		ASSERT_TRUE(GSCapture::BeginCapture(60.0f, GSVector2T<int>(8, 8), 1.0f, File("pcm.mkv")));
		std::vector<float> delivered;
		u64 phase = 0;
		for (int i = 0; i < 50; i++)
		{
			const std::vector<float> block = ToneBlock(phase);
			delivered.insert(delivered.end(), block.begin(), block.end());
			GSCapture::DeliverAudioPacket(block.data());
		}
		// The stop may leave a little sound behind, so the buffer has to be empty first for the
		// bytes to match in full.
		ASSERT_TRUE(WaitFor([]() { return GSCapture::Internal::GetBufferedAudioFrames() == 0; }));
		GSCapture::EndCapture();

		const MediaInfo info = ReadMedia(File("pcm.mkv"));
		ASSERT_EQ(info.streams.size(), 1u);
		EXPECT_EQ(info.streams[0].codec, AV_CODEC_ID_PCM_F32LE);
		// 50 blocks of 128 floats make 25600 bytes. The sizes must agree before the comparison,
		// which reads that many bytes from both sides.
		ASSERT_EQ(info.audio_bytes.size(), delivered.size() * sizeof(float));
		EXPECT_EQ(std::memcmp(info.audio_bytes.data(), delivered.data(), info.audio_bytes.size()), 0);
	}

	// A stand-in for the SPU2 output: its rate, and the switch the capture sets.
	struct RecordedSource
	{
		static inline u32 rate = 0;
		static inline std::vector<bool> switches;
		static u32 Rate() { return rate; }
		static void Switch(bool active) { switches.push_back(active); }
	};

	TEST_F(GSCaptureTest, RegisteredAudioSourceGivesTheRateAndIsSwitchedOnlyWhileSoundIsCaptured)
	{
		// The source is registered by address and stays registered until TearDown, after the test
		// body has ended. An automatic variable would be gone by then.
		static constexpr GSCapture::AudioSource first = {&RecordedSource::Rate, &RecordedSource::Switch};
		static constexpr GSCapture::AudioSource second = {
			&RecordedSource::Rate, +[](bool) { ADD_FAILURE() << "the later source was switched"; }};
		// Different from the 48000 that the clip without a source has, so the rate found in the
		// file must come from the source.
		RecordedSource::rate = 44100;
		RecordedSource::switches.clear();
		GSCapture::SetAudioSource(&first);

		GSConfig.EnableVideoCapture = false;
		GSConfig.AudioCaptureCodec = "pcm_f32le";
		ASSERT_TRUE(GSCapture::BeginCapture(60.0f, GSVector2T<int>(8, 8), 1.0f, File("rate.mkv")));
		// Switched on once during the start, before any sound is delivered.
		EXPECT_EQ(RecordedSource::switches, std::vector<bool>{true});
		// The source that was switched on is the one switched off, whatever is registered meanwhile.
		GSCapture::SetAudioSource(&second);
		u64 phase = 0;
		for (int i = 0; i < 10; i++)
			GSCapture::DeliverAudioPacket(ToneBlock(phase).data());
		ASSERT_TRUE(WaitFor([]() { return GSCapture::Internal::GetBufferedAudioFrames() == 0; }));
		GSCapture::EndCapture();
		// The stop adds one switch-off. The second source reports a failure if it is called, so
		// the pair here belongs to the first.
		EXPECT_EQ(RecordedSource::switches, (std::vector<bool>{true, false}));
		const MediaInfo info = ReadMedia(File("rate.mkv"));
		ASSERT_EQ(info.streams.size(), 1u);
		EXPECT_EQ(info.streams[0].sample_rate, 44100);

		// A capture without sound leaves the source alone.
		GSCapture::SetAudioSource(&first);
		// Cleared, because the check at the end expects no switch at all from a capture without
		// sound.
		RecordedSource::switches.clear();
		GSConfig.EnableVideoCapture = true;
		GSConfig.EnableAudioCapture = false;
		ASSERT_TRUE(GSCapture::BeginCapture(60.0f, GSVector2T<int>(16, 16), 1.0f, File("silent.mp4")));
		const std::unique_ptr<GSTexture> tex = Solid(16, 16, Red);
		ASSERT_TRUE(GSCapture::DeliverVideoFrame(tex.get()));
		GSCapture::EndCapture();
		EXPECT_TRUE(RecordedSource::switches.empty());
	}

	TEST_F(GSCaptureTest, FrameWhoseMapFailedIsNotEncoded)
	{
		g_gs_device = std::make_unique<RecordingDevice>();
		// Has to be set before deliveries begin. The second map belongs to the second frame and
		// happens during the fifth delivery.
		static_cast<RecordingDevice&>(*g_gs_device).m_failed_maps = 2;
		GSConfig.EnableAudioCapture = false;
		ASSERT_TRUE(GSCapture::BeginCapture(60.0f, GSVector2T<int>(16, 16), 1.0f, File("maps.mp4")));
		const std::unique_ptr<GSTexture> tex = Solid(16, 16, Red);
		// Each delivery still succeeds: the failed map concerns an earlier frame, not the one
		// being handed over.
		for (int i = 0; i < 8; i++)
			ASSERT_TRUE(GSCapture::DeliverVideoFrame(tex.get()));
		GSCapture::EndCapture();
		const MediaInfo info = ReadMedia(File("maps.mp4"));
		ASSERT_EQ(info.streams.size(), 1u);
		// Eight frames less the one that could not be mapped; the frames after it are still
		// encoded.
		EXPECT_EQ(info.streams[0].packets, 7u);
	}

	TEST_F(GSCaptureTest, FrameWithoutADownloadTextureIsRefusedWithItsSize)
	{
		const std::string path = File("nodownload.mp4");
		const quorel::testing::ChildOutput out = quorel::testing::RunWithLog(
			[&]()
			{
				g_gs_device = std::make_unique<RecordingDevice>();
				static_cast<RecordingDevice&>(*g_gs_device).m_no_downloads = true;
				GSConfig.EnableAudioCapture = false;
				// The result tells the outcomes apart: 1 when the capture does not start, 2 when
				// the frame is accepted without a texture, 0 when it is refused as expected.
				if (!GSCapture::BeginCapture(60.0f, GSVector2T<int>(24, 16), 1.0f, path))
					return 1;
				const std::unique_ptr<GSTexture> tex = Solid(24, 16, Red);
				const bool taken = GSCapture::DeliverVideoFrame(tex.get());
				GSCapture::EndCapture();
				return taken ? 2 : 0;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		// The frame is 24x16, two different sides, so a message with width and height exchanged
		// would not match.
		EXPECT_NE(out.output.find("GSCapture: Failed to create 24x16 download texture"), std::string::npos) << out.output;
	}

	TEST_F(GSCaptureTest, MissingLibrariesAreReportedWithTheMajorsThisBuildNeeds)
	{
		// The test's own directory holds no files yet, so the libraries cannot be found there.
		const std::string empty_dir = m_dir;
		const std::string path = File("clip.mp4");
		const quorel::testing::ChildOutput out = quorel::testing::RunWithLog(
			[&]()
			{
				GSCapture::Internal::SetLibraryDirectory(empty_dir);
				const bool without = GSCapture::BeginCapture(60.0f, GSVector2T<int>(64, 48), 1.0f, path);
				GSCapture::Internal::SetLibraryDirectory(std::string());
				// The second start must succeed in the same run, which shows that a failed load is
				// tried again and not remembered.
				const bool with = GSCapture::BeginCapture(60.0f, GSVector2T<int>(64, 48), 1.0f, path);
				GSCapture::EndCapture();
				// Bit 0 reports a start that should have failed and bit 1 one that should have
				// worked; 0 means that both went as expected.
				return (without ? 1 : 0) | (with ? 0 : 2);
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_NE(out.output.find(
					  "ReportErrorAsync: Failed to load FFmpeg: You may be missing one or more files, or are using the "
					  "incorrect version. This build of WEXLO requires:\n  libavcodec: 59\n  libavformat: 59\n  libavutil: 57\n"
					  "  libswscale: 6\n  libswresample: 4\n\nPlease see our official documentation for more information."),
			std::string::npos)
			<< out.output;
		// Reported once: the second start found the libraries.
		EXPECT_EQ(out.output.find("Failed to load FFmpeg", out.output.find("Failed to load FFmpeg") + 1), std::string::npos);
	}

	TEST_F(GSCaptureTest, StartFailuresAndFallbacks)
	{
		// No name: nothing starts.
		EXPECT_FALSE(GSCapture::BeginCapture(60.0f, GSVector2T<int>(64, 48), 1.0f, std::string()));

		// A container FFmpeg does not know: logged only, no message on screen.
		EXPECT_FALSE(GSCapture::BeginCapture(60.0f, GSVector2T<int>(64, 48), 1.0f, File("clip.nosuchcontainer")));
		EXPECT_FALSE(GSCapture::IsCapturing());
		EXPECT_TRUE(Host::GetOSDMessages().empty());

		// No stream at all: the header write fails on screen.
		GSConfig.EnableVideoCapture = false;
		GSConfig.EnableAudioCapture = false;
		// An MP4 file needs at least one stream, so the container refuses the header.
		EXPECT_FALSE(GSCapture::BeginCapture(60.0f, GSVector2T<int>(64, 48), 1.0f, File("empty.mp4")));
		bool header_error = false;
		// Compares just the beginning, because the rest of the message is FFmpeg's own error text.
		for (const Host::OSDMessage& m : Host::GetOSDMessages())
			header_error |= m.key == "GSCaptureError" && m.text.rfind("avformat_write_header() failed: ", 0) == 0;
		EXPECT_TRUE(header_error);

		// An encoder name that finds nothing: the default encoder records.
		GSConfig = WexloConfig::GSOptions();
		GSConfig.EnableAudioCapture = false;
		GSConfig.VideoCaptureCodec = "no-such-encoder";
		// Removes the header error of the previous step, so that the search below sees the
		// messages of this start alone.
		Host::ClearOSDMessages();
		ASSERT_TRUE(GSCapture::BeginCapture(60.0f, GSVector2T<int>(64, 48), 1.0f, File("fallback.mp4")));
		const std::unique_ptr<GSTexture> tex = Solid(64, 48, Green);
		for (int i = 0; i < 5; i++)
			ASSERT_TRUE(GSCapture::DeliverVideoFrame(tex.get()));
		GSCapture::EndCapture();
		bool not_found = false;
		for (const Host::OSDMessage& m : Host::GetOSDMessages())
			not_found |= m.key == "GSCaptureCodecNotFound" && m.text == "Video codec no-such-encoder not found, using default.";
		EXPECT_TRUE(not_found);
		const MediaInfo info = ReadMedia(File("fallback.mp4"));
		ASSERT_EQ(info.streams.size(), 1u);
		// The fallback must give a usable recording, not merely a message, so the codec and the
		// packet count are read back.
		EXPECT_EQ(info.streams[0].codec, AV_CODEC_ID_H264);
		EXPECT_EQ(info.streams[0].packets, 5u);
	}

	TEST_F(GSCaptureTest, PixelFormatThatIsNotANumberFallsBackToTheDefault)
	{
		const std::string path = File("format.mp4");
		const quorel::testing::ChildOutput out = quorel::testing::RunWithLog(
			[&]()
			{
				GSConfig.EnableAudioCapture = false;
				// The setting expects the number of a format; a name is rejected even though
				// FFmpeg knows it.
				GSConfig.VideoCaptureFormat = "nv12";
				const bool started = GSCapture::BeginCapture(60.0f, GSVector2T<int>(64, 48), 1.0f, path);
				GSCapture::EndCapture();
				return started ? 0 : 1;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_NE(out.output.find("GSCapture: VideoCaptureFormat 'nv12' is not a pixel format number. Using (23) instead."),
			std::string::npos)
			<< out.output;
		EXPECT_EQ(out.output.find("preferred pixel format"), std::string::npos) << out.output;
	}

	TEST_F(GSCaptureTest, RingMapsEachFrameThreeDeliveriesLaterAndWaitsForAFreeSlot)
	{
		g_gs_device = std::make_unique<RecordingDevice>();
		auto& device = static_cast<RecordingDevice&>(*g_gs_device);
		GSConfig.EnableAudioCapture = false;
		PaceEncoder();
		ASSERT_TRUE(GSCapture::BeginCapture(60.0f, GSVector2T<int>(16, 16), 1.0f, File("ring.mp4")));
		const std::unique_ptr<GSTexture> tex = Solid(16, 16, Red);

		// The first three deliveries queue copies and map nothing, which gives the device time to
		// finish a copy before it is read.
		for (int i = 0; i < 3; i++)
			ASSERT_TRUE(GSCapture::DeliverVideoFrame(tex.get()));
		EXPECT_EQ(device.Count('c'), 3u);
		EXPECT_EQ(device.Count('m'), 0u);

		// The fourth delivery first maps the oldest frame and then queues its own copy, so the
		// events read c, c, c, m, c.
		ASSERT_TRUE(GSCapture::DeliverVideoFrame(tex.get()));
		std::vector<RecordingDevice::Event> events = device.Events();
		ASSERT_EQ(events.size(), 5u);
		EXPECT_EQ(events[3].kind, 'm');
		EXPECT_EQ(events[3].texture, events[0].texture); // the first frame's copy
		EXPECT_EQ(events[4].kind, 'c');

		// The encoder holds the first slot; the fifth and sixth deliveries still find free slots.
		ASSERT_TRUE(GSCapture::DeliverVideoFrame(tex.get()));
		ASSERT_TRUE(GSCapture::DeliverVideoFrame(tex.get()));
		// Six deliveries have mapped frames 1 to 3; frames 4 to 6 are copied and still unmapped.
		EXPECT_EQ(device.Count('m'), 3u);

		// Six slots wait for the encoder: the seventh delivery waits for the first to be freed.
		std::future<bool> seventh = std::async(std::launch::async, [&]() { return GSCapture::DeliverVideoFrame(tex.get()); });
		// These two checks do not leave the test on failure. A return here would destroy the
		// future, which waits for the delivery, while the gate that blocks it is still closed.
		EXPECT_EQ(seventh.wait_for(200ms), std::future_status::timeout);
		// No seventh copy yet: the wait comes before the slot's texture is written, so a frame
		// still to be encoded is not overwritten.
		EXPECT_EQ(device.Count('c'), 6u);
		m_gate.Open();
		ASSERT_EQ(seventh.wait_for(5s), std::future_status::ready);
		EXPECT_TRUE(seventh.get());
		events = device.Events();
		ASSERT_EQ(device.Count('c'), 7u);
		EXPECT_EQ(events.back().kind, 'c');
		EXPECT_EQ(events.back().texture, events[0].texture); // the first slot's download texture again
		GSCapture::EndCapture();
		// Seven frames were delivered but fewer had been mapped, so the rest are mapped and
		// encoded during the stop.
		EXPECT_EQ(m_slots_encoded.load(), 7u); // the stop encodes what was queued
	}

	TEST_F(GSCaptureTest, SlotReusesItsDownloadTextureOnlyForTheSameSize)
	{
		g_gs_device = std::make_unique<RecordingDevice>();
		auto& device = static_cast<RecordingDevice&>(*g_gs_device);
		GSConfig.EnableAudioCapture = false;
		PaceEncoder();
		m_gate.Open();
		ASSERT_TRUE(GSCapture::BeginCapture(60.0f, GSVector2T<int>(16, 16), 1.0f, File("sizes.mp4")));
		const std::unique_ptr<GSTexture> full = Solid(16, 16, Red);
		const std::unique_ptr<GSTexture> small = Solid(8, 8, Red);
		for (int i = 0; i < 7; i++)
			ASSERT_TRUE(GSCapture::DeliverVideoFrame(full.get()));
		EXPECT_EQ(device.Events().back().texture, 0); // the seventh frame is the first slot's again
		// Five more frames complete the second round of six slots, so the small frame lands in the
		// first slot, whose texture is 16x16.
		for (int i = 0; i < 5; i++)
			ASSERT_TRUE(GSCapture::DeliverVideoFrame(full.get()));
		ASSERT_TRUE(GSCapture::DeliverVideoFrame(small.get()));
		// Ids 0 to 5 belong to the six slots, so 6 is the first texture created after them.
		EXPECT_EQ(device.Events().back().texture, 6); // a new one for the other size
		GSCapture::EndCapture();
	}

	TEST_F(GSCaptureTest, AudioBlockWaitsOnlyWhenFewerThanSixtyFourFramesAreFree)
	{
		PaceEncoder();
		m_gate.Open();
		ASSERT_TRUE(GSCapture::BeginCapture(60.0f, GSVector2T<int>(16, 16), 1.0f, File("audio.mp4")));
		const std::unique_ptr<GSTexture> tex = Solid(16, 16, Red);
		u64 phase = 0;
		for (int i = 0; i < 74; i++)
			GSCapture::DeliverAudioPacket(ToneBlock(phase).data());
		ASSERT_EQ(GSCapture::Internal::GetBufferedAudioFrames(), 4736u);

		// 4736 buffered: taken at once.
		std::future<void> block =
			std::async(std::launch::async, [&]() { GSCapture::DeliverAudioPacket(ToneBlock(phase).data()); });
		ASSERT_EQ(block.wait_for(5s), std::future_status::ready);
		// 4736 + 64 fills the buffer exactly to its 4800 frames, so a block that just fits must
		// not wait.
		EXPECT_EQ(GSCapture::Internal::GetBufferedAudioFrames(), 4800u);

		// The encoder takes 63 with the first frame: 4737 buffered, the next block waits...
		QueueTake(63);
		// Four deliveries are needed before the first frame is mapped and reaches the encoder.
		for (int i = 0; i < 4; i++)
			ASSERT_TRUE(GSCapture::DeliverVideoFrame(tex.get()));
		ASSERT_TRUE(WaitFor([]() { return GSCapture::Internal::GetBufferedAudioFrames() == 4737u; }));
		block = std::async(std::launch::async, [&]() { GSCapture::DeliverAudioPacket(ToneBlock(phase).data()); });
		// Still waiting after 200 ms, so the block is neither dropped nor stored in part.
		EXPECT_EQ(block.wait_for(200ms), std::future_status::timeout);

		// ...until one more frame is taken with the second frame.
		QueueTake(1);
		// A single delivery is enough now, as it maps the second frame. That slot takes one frame
		// of sound and leaves 4736, with exactly 64 places free.
		ASSERT_TRUE(GSCapture::DeliverVideoFrame(tex.get()));
		ASSERT_EQ(block.wait_for(5s), std::future_status::ready);
		EXPECT_EQ(GSCapture::Internal::GetBufferedAudioFrames(), 4800u);
	}

	TEST_F(GSCaptureTest, FlushDropsBufferedSoundAndSaysHowMuch)
	{
		const std::string path = File("flush.mp4");
		const quorel::testing::ChildOutput out = quorel::testing::RunWithLog(
			[&]()
			{
				PaceEncoder();
				m_gate.Open();
				if (!GSCapture::BeginCapture(60.0f, GSVector2T<int>(16, 16), 1.0f, path))
					return 1;
				const std::unique_ptr<GSTexture> tex = Solid(16, 16, Red);
				u64 phase = 0;
				for (int i = 0; i < 5; i++)
					GSCapture::DeliverAudioPacket(ToneBlock(phase).data());
				// Five blocks are 320 frames. The first slot takes 20 and the later ones find the
				// queue empty, so 300 remain.
				QueueTake(20);
				for (int i = 0; i < 4; i++)
					GSCapture::DeliverVideoFrame(tex.get());
				// The flush must not start before the first slot has taken its sound, or the
				// number in the message would be uncertain.
				if (!WaitFor([]() { return GSCapture::Internal::GetBufferedAudioFrames() == 300u; }))
					return 2;
				GSCapture::Flush();
				// Both values are read before the stop, so they show the work of the flush and not
				// that of the stop.
				const u32 left = GSCapture::Internal::GetBufferedAudioFrames();
				const u32 encoded = m_slots_encoded.load();
				GSCapture::EndCapture();
				// Every frame delivered was encoded by the flush.
				return left == 0 && encoded == 4 ? 0 : 3;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_NE(out.output.find("Dropping 300 audio frames on for buffer clear."), std::string::npos) << out.output;
	}

	// The naming works on the text alone, so this test needs neither a device nor a directory.
	TEST(GSCaptureNames, NextPartNames)
	{
		// The number after the last "_part" goes up by one and is padded to three digits. A
		// missing number, or one too large to read, gives 002, while letters after "_part" belong
		// to the name and a new suffix is added.
		const struct
		{
			const char* current;
			const char* next;
		} cases[] = {
			{"/videos/clip.mp4", "/videos/clip_part002.mp4"},
			{"/videos/clip_part002.mp4", "/videos/clip_part003.mp4"},
			{"/videos/clip_part.mp4", "/videos/clip_part002.mp4"},
			{"/videos/clip_partA.mp4", "/videos/clip_partA_part002.mp4"},
			{"/videos/clip_part000.mp4", "/videos/clip_part001.mp4"},
			{"/videos/clip_part99999999999.mp4", "/videos/clip_part002.mp4"},
			{"/videos/a_part1_part7.mkv", "/videos/a_part1_part008.mkv"},
		};
		for (const auto& c : cases)
			EXPECT_EQ(GSCapture::Internal::NextPartFileName(c.current), c.next) << c.current;
		// Without a running capture there is no current name to continue from.
		EXPECT_EQ(GSCapture::GetNextCaptureFileName(), "");
	}

	TEST_F(GSCaptureTest, SizeIsRaisedToMultiplesOfEightAndTimeReadsInHours)
	{
		GSConfig.EnableAudioCapture = false;
		// 1278 goes up to 1280 and 719 to 720; a side that is not a multiple of 8 is raised, not
		// cut.
		ASSERT_TRUE(GSCapture::BeginCapture(60.0f, GSVector2T<int>(1278, 719), 16.0f / 9.0f, File("size.mp4")));
		EXPECT_EQ(GSCapture::GetSize().x, 1280);
		EXPECT_EQ(GSCapture::GetSize().y, 720);
		GSCapture::EndCapture();

		// One frame a second: 3725 frames are 1 hour, 2 minutes and 5 seconds.
		PaceEncoder();
		m_gate.Open();
		ASSERT_TRUE(GSCapture::BeginCapture(1.0f, GSVector2T<int>(8, 8), 1.0f, File("time.mp4")));
		EXPECT_EQ(GSCapture::GetElapsedTime().view(), "00:00:00");
		const std::unique_ptr<GSTexture> tex = Solid(8, 8, Red);
		for (int i = 0; i < 3725; i++)
			ASSERT_TRUE(GSCapture::DeliverVideoFrame(tex.get()));
		// 3725 = 3600 + 2 * 60 + 5. The time follows from the number of frames and the frame rate,
		// not from the clock, so the test need not run for an hour.
		EXPECT_EQ(GSCapture::GetElapsedTime().view(), "01:02:05");
		GSCapture::EndCapture();
		// After the stop the text is empty, not a zero time.
		EXPECT_EQ(GSCapture::GetElapsedTime().view(), "");
	}

	TEST_F(GSCaptureTest, ReopenAndHardwareResetContinueUnderTheNextPartName)
	{
		// GSopen creates its own device through the factory, so the fixture's device is removed
		// first.
		g_gs_device.reset();
		// GSopen receives the address of these registers, so they have to live until GSclose.
		GSPrivRegSet regs;
		std::memset(&regs, 0, sizeof(regs));
		regs.SMODE1 = 2ull << 13; // NTSC: the capture records at 59.94 frames a second
		GSSetFactories(
			MakeGSDeviceCPU, [](GSRendererType) -> std::unique_ptr<GSRenderer> { return std::make_unique<GSRendererNull>(); });
		WexloConfig::GSOptions config;
		config.EnableAudioCapture = false;
		ASSERT_TRUE(GSopen(config, GSRendererType::Null, &regs, GSVSyncMode::Disabled, false));

		ASSERT_TRUE(g_gs_renderer->BeginCapture(File("clip.mp4"), GSVector2i(64, 48)));
		// The loop presents five fields, alternating between 0 and 1, and each becomes one video
		// frame of the first part.
		for (u32 field = 0; field < 5; field++)
			GSvsync(field & 1, false);

		ASSERT_TRUE(GSreopen(false, true, GSRendererType::Null, std::nullopt));
		EXPECT_TRUE(GSCapture::IsCapturing());
		// The reopen has moved the capture on to part 2, so the next name is already part 3. The
		// size carries over.
		EXPECT_EQ(GSCapture::GetNextCaptureFileName(), File("clip_part003.mp4"));
		EXPECT_EQ(GSCapture::GetSize().x, 64);
		EXPECT_EQ(GSCapture::GetSize().y, 48);

		// A reset that is not a hardware reset leaves the running file alone; the name stays the
		// same.
		GSreset(false);
		EXPECT_EQ(GSCapture::GetNextCaptureFileName(), File("clip_part003.mp4"));
		// The hardware reset ends part 2 and starts part 3, which makes part 4 the next name.
		GSreset(true);
		EXPECT_EQ(GSCapture::GetNextCaptureFileName(), File("clip_part004.mp4"));
		EXPECT_EQ(GSCapture::GetSize().x, 64);
		EXPECT_EQ(GSCapture::GetSize().y, 48);

		// Closing also ends the capture and completes the last part. The factories are put back
		// afterwards, so later tests do not get these devices.
		GSclose();
		GSSetFactories(nullptr, nullptr);
		EXPECT_FALSE(GSCapture::IsCapturing());

		// The first part holds the fields presented before the reopen; each later part is a file.
		const MediaInfo first = ReadMedia(File("clip.mp4"));
		ASSERT_EQ(first.streams.size(), 1u);
		EXPECT_EQ(first.streams[0].packets, 5u);
		EXPECT_EQ(first.streams[0].width, 64);
		// No field is presented after the reopen, so these parts are checked for existence and not
		// for their content.
		EXPECT_TRUE(std::filesystem::exists(File("clip_part002.mp4")));
		EXPECT_TRUE(std::filesystem::exists(File("clip_part003.mp4")));
	}
} // namespace
