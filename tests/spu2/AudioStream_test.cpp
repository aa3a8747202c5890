// The audio stream's ring, through a back end of the test's own that pulls frames the way a device
// callback does.
#include "spu2/audio/AudioStream.h"
#include "spu2/audio/CubebAudioStream.h"
#include "spu2/audio/SDLAudioStream.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace
{

	// A stream with no device: the test plays the audio thread by calling Read.
	class TestStream : public AudioStream
	{
	public:
		TestStream(u32 rate, const AudioStreamParameters& params, bool stretch)
			: AudioStream(rate, params)
		{
			BaseInitialize(CubebAudioStream::GetChannelSetup(params.ExpansionMode).reader, stretch);
		}

		std::vector<float> Read(u32 frames)
		{
			std::vector<float> out(static_cast<size_t>(frames) * m_output_channels, 12345.0f);
			ReadFrames(out.data(), frames);
			return out;
		}

		bool Refilling() const { return m_refilling; }
		u32 TargetFrames() const { return m_target_frames; }
		bool TempoHeld() const { return m_tempo_held; }
	};

	// A chunk whose frame i is (base + i, -(base + i)).
	std::vector<float> Chunk(float base)
	{
		std::vector<float> chunk(AudioStream::CHUNK_SIZE * 2);
		for (u32 i = 0; i < AudioStream::CHUNK_SIZE; i++)
		{
			chunk[2 * i] = base + static_cast<float>(i);
			chunk[2 * i + 1] = -(base + static_cast<float>(i));
		}
		return chunk;
	}

	bool AllZero(const std::vector<float>& v)
	{
		for (float f : v)
			if (f != 0.0f)
				return false;
		return true;
	}

	AudioStreamParameters WithBuffer(u16 ms)
	{
		AudioStreamParameters p;
		p.BufferMS = ms;
		return p;
	}

	TEST(AudioStream, BufferSizeArithmetic)
	{
		EXPECT_EQ(AudioStream::GetBufferSizeForMS(48000, 20), 960u);
		EXPECT_EQ(AudioStream::GetBufferSizeForMS(48000, 50), 2432u);
		EXPECT_EQ(AudioStream::GetBufferSizeForMS(44100, 1), 64u);
		EXPECT_EQ(AudioStream::GetMSForBufferSize(48000, 960), 20u);
		EXPECT_EQ(AudioStream::GetMSForBufferSize(48000, 961), 21u);
		EXPECT_EQ(AudioStream::GetMSForBufferSize(0, 960), 0u);

		struct Case
		{
			bool stretch;
			u32 ring;
			u32 target;
		};
		for (const Case c : {Case{false, 2432, 2432}, Case{true, 38400, 2432}})
		{
			TestStream s(48000, WithBuffer(50), c.stretch);
			EXPECT_EQ(s.GetRingFrames(), c.ring) << "stretch " << c.stretch;
			EXPECT_EQ(s.TargetFrames(), c.target) << "stretch " << c.stretch;
		}
	}

	TEST(AudioStream, ChunkIsDroppedWhenOnlyOneChunkIsFree)
	{
		TestStream s(48000, WithBuffer(50), false);
		const u32 fits = (2432 - 64) / 64;
		for (u32 i = 0; i < fits; i++)
			s.WriteChunk(Chunk(1000.0f * i).data());
		ASSERT_EQ(s.GetBufferedFrames(), 2432u - 64u);

		// 64 free: dropped.
		s.WriteChunk(Chunk(-7.0f).data());
		EXPECT_EQ(s.GetBufferedFrames(), 2432u - 64u);

		// 65 free: stored, and it is the chunk that comes out last.
		s.Read(1);
		s.WriteChunk(Chunk(500000.0f).data());
		EXPECT_EQ(s.GetBufferedFrames(), 2432u - 1u);
		const std::vector<float> all = s.Read(2431);
		EXPECT_EQ(all[2 * (2431 - 64)], 500000.0f);
		EXPECT_EQ(all[2 * 2430 + 1], -500063.0f);
		EXPECT_EQ(all[0], 1.0f);
	}

	TEST(AudioStream, ReadsAcrossTheEndOfTheRing)
	{
		TestStream s(48000, WithBuffer(50), false);
		float next = 0.0f;
		float expected = 0.0f;
		// Read in pieces that are not chunk multiples, long enough to wrap the ring several times.
		for (int round = 0; round < 200; round++)
		{
			while (s.GetBufferedFrames() < 1000)
			{
				s.WriteChunk(Chunk(next).data());
				next += 64.0f;
			}
			const std::vector<float> out = s.Read(37);
			for (u32 i = 0; i < 37; i++)
			{
				ASSERT_EQ(out[2 * i], expected) << "round " << round;
				ASSERT_EQ(out[2 * i + 1], -expected);
				expected += 1.0f;
			}
		}
	}

	TEST(AudioStream, SilentAfterUnderrunUntilRefilled)
	{
		// Threshold = ring / 400 + 63, in whole chunks: 64 frames for 50 ms, 128 for 1000 ms.
		struct Case
		{
			u16 buffer_ms;
			u32 chunks_to_refill;
		};
		for (const Case c : {Case{50, 1}, Case{1000, 2}})
		{
			SCOPED_TRACE(c.buffer_ms);
			TestStream s(48000, WithBuffer(c.buffer_ms), false);
			EXPECT_TRUE(AllZero(s.Read(256)));
			EXPECT_TRUE(s.Refilling());

			for (u32 i = 0; i + 1 < c.chunks_to_refill; i++)
			{
				s.WriteChunk(Chunk(100.0f).data());
				EXPECT_TRUE(AllZero(s.Read(16)));
				EXPECT_TRUE(s.Refilling());
			}
			// The silence did not consume anything.
			EXPECT_EQ(s.GetBufferedFrames(), 64u * (c.chunks_to_refill - 1));

			s.WriteChunk(Chunk(100.0f).data());
			const std::vector<float> out = s.Read(16);
			EXPECT_FALSE(s.Refilling());
			EXPECT_EQ(out[0], 100.0f);
			EXPECT_EQ(out[31], -115.0f);
		}
	}

	TEST(AudioStream, UnderrunSpreadsTheAvailableFramesOverTheRequest)
	{
		TestStream s(48000, WithBuffer(50), false);
		s.WriteChunk(Chunk(0.0f).data());
		s.Read(24);
		ASSERT_EQ(s.GetBufferedFrames(), 40u);

		const std::vector<float> out = s.Read(100);
		EXPECT_TRUE(s.Refilling());
		EXPECT_EQ(s.GetBufferedFrames(), 0u);

		std::vector<int> repeats(40, 0);
		float previous = 23.0f;
		for (u32 i = 0; i < 100; i++)
		{
			const float l = out[2 * i];
			ASSERT_EQ(out[2 * i + 1], -l);
			ASSERT_GE(l, 24.0f);
			ASSERT_LE(l, 63.0f);
			ASSERT_TRUE(l == previous || l == previous + 1.0f) << "frame " << i;
			previous = l;
			repeats[static_cast<int>(l) - 24]++;
		}
		EXPECT_EQ(out[0], 24.0f);
		EXPECT_EQ(out[2 * 99], 63.0f);
		for (int r : repeats)
			EXPECT_TRUE(r == 2 || r == 3) << r;
	}

	TEST(AudioStream, OutputVolumeScalesEverySample)
	{
		for (const u32 volume : {100u, 50u, 0u})
		{
			TestStream s(48000, WithBuffer(50), false);
			s.SetOutputVolume(volume);
			s.WriteChunk(Chunk(2.0f).data());
			const std::vector<float> out = s.Read(64);
			const std::vector<float> in = Chunk(2.0f);
			for (size_t i = 0; i < in.size(); i++)
				ASSERT_EQ(out[i], in[i] * static_cast<float>(volume) / 100.0f) << "volume " << volume << " sample " << i;
		}
	}

	TEST(AudioStream, EmptyBufferDiscardsEverything)
	{
		TestStream s(48000, WithBuffer(50), false);
		for (int i = 0; i < 10; i++)
			s.WriteChunk(Chunk(1.0f).data());
		s.EmptyBuffer();
		EXPECT_EQ(s.GetBufferedFrames(), 0u);
	}

	TEST(AudioStream, NullStreamFillsAndDrops)
	{
		std::unique_ptr<AudioStream> s = AudioStream::CreateNullStream(48000, 50);
		EXPECT_EQ(s->GetOutputVolume(), 0u);
		EXPECT_EQ(s->GetOutputChannels(), 2u);
		EXPECT_FALSE(s->IsStretchEnabled());
		EXPECT_EQ(s->GetRingFrames(), 2432u);
		for (int i = 0; i < 100; i++)
			s->WriteChunk(Chunk(1.0f).data());
		EXPECT_EQ(s->GetBufferedFrames(), 2432u - 64u);

		Error error;
		std::unique_ptr<AudioStream> viaCreate =
			AudioStream::CreateStream(AudioBackend::Null, 44100, WithBuffer(100), nullptr, nullptr, true, &error);
		ASSERT_TRUE(viaCreate);
		EXPECT_FALSE(viaCreate->IsStretchEnabled());
		EXPECT_EQ(viaCreate->GetRingFrames(), AudioStream::GetBufferSizeForMS(44100, 100));
		EXPECT_FALSE(error.IsValid());
	}

	TEST(AudioStream, UnknownBackendFails)
	{
		Error error;
		EXPECT_FALSE(AudioStream::CreateStream(AudioBackend::Count, 48000, {}, nullptr, nullptr, false, &error));
		EXPECT_EQ(error.GetDescription(), "Unknown audio backend.");
	}

	TEST(AudioStream, ZeroBufferLengthStillGivesAWorkingRing)
	{
		TestStream s(48000, WithBuffer(0), true);
		ASSERT_GT(s.GetRingFrames(), 128u);
		const std::vector<float> c = Chunk(0.0f);
		for (int i = 0; i < 200; i++)
		{
			s.WriteChunk(c.data());
			s.Read(48);
		}
		EXPECT_LT(s.GetBufferedFrames(), s.GetRingFrames());
	}

	TEST(AudioStream, Names)
	{
		EXPECT_STREQ(AudioStream::GetBackendDisplayName(AudioBackend::Null), "Null (No Output)");
		EXPECT_STREQ(AudioStream::GetBackendDisplayName(AudioBackend::Count), "");
		EXPECT_STREQ(AudioStream::GetExpansionModeName(AudioExpansionMode::Surround51), "Surround51");
		EXPECT_STREQ(AudioStream::GetExpansionModeDisplayName(AudioExpansionMode::Surround71), "7.1 Surround");
		EXPECT_STREQ(AudioStream::GetExpansionModeDisplayName(static_cast<AudioExpansionMode>(6)), "");
		EXPECT_EQ(AudioStream::ParseExpansionMode("QuadraphonicLFE"), AudioExpansionMode::QuadraphonicLFE);
		EXPECT_FALSE(AudioStream::ParseExpansionMode("surround51").has_value());
		EXPECT_FALSE(AudioStream::ParseBackendName("sdl").has_value());
	}

	TEST(AudioStream, SampleReadersPutTheDecoderChannelsInDeviceOrder)
	{
		// Output channel i carries decoder channel order[i]. Decoder orders: FL FR LFE | FL FR SL SR LFE |
		// FL C FR SL SR LFE | FL C FR SideL SideR RearL RearR LFE.
		struct Case
		{
			AudioExpansionMode mode;
			std::vector<int> cubeb;
			std::vector<int> sdl;
		};
		const Case cases[] = {
			{AudioExpansionMode::Disabled, {0, 1}, {0, 1}},
			{AudioExpansionMode::StereoLFE, {0, 1, 2}, {0, 1, 2}},
			{AudioExpansionMode::Quadraphonic, {0, 1, 2, 3}, {0, 1, 2, 3}},
			{AudioExpansionMode::QuadraphonicLFE, {0, 1, 4, 2, 3}, {0, 1, 4, 2, 3}},
			{AudioExpansionMode::Surround51, {0, 2, 1, 5, 3, 4}, {0, 2, 1, 5, 3, 4}},
			// cubeb: rear pair, then side pair; SDL: side pair, then rear pair.
			{AudioExpansionMode::Surround71, {0, 2, 1, 7, 5, 6, 3, 4}, {0, 2, 1, 7, 3, 4, 5, 6}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(AudioStream::GetExpansionModeName(c.mode));
			const u32 in_channels = AudioStream::GetBufferChannelCount(c.mode);
			ASSERT_EQ(c.cubeb.size(), AudioStream::GetOutputChannelCount(c.mode));
			// Two frames, channel k of frame f holding 10 f + k.
			std::vector<float> ring(2 * in_channels);
			for (u32 i = 0; i < ring.size(); i++)
				ring[i] = static_cast<float>(10 * (i / in_channels) + i % in_channels);
			for (const auto& [reader, order] : {std::pair{CubebAudioStream::GetChannelSetup(c.mode).reader, c.cubeb},
					 std::pair{SDLAudioStream::GetSampleReader(c.mode), c.sdl}})
			{
				std::vector<float> out(2 * order.size(), -1.0f);
				reader(out.data(), ring.data(), 2);
				for (u32 f = 0; f < 2; f++)
					for (u32 ch = 0; ch < order.size(); ch++)
						EXPECT_EQ(out[f * order.size() + ch], static_cast<float>(10 * f + order[ch])) << f << "/" << ch;
			}
		}
	}

	TEST(AudioStream, ExpansionFillsTheRingOneBlockLate)
	{
		struct Case
		{
			AudioExpansionMode mode;
			u16 block;
		};
		for (const Case c : {Case{AudioExpansionMode::StereoLFE, 128}, Case{AudioExpansionMode::Quadraphonic, 256},
				 Case{AudioExpansionMode::QuadraphonicLFE, 2048}, Case{AudioExpansionMode::Surround51, 2048},
				 Case{AudioExpansionMode::Surround71, 512}})
		{
			SCOPED_TRACE(AudioStream::GetExpansionModeName(c.mode));
			AudioStreamParameters p = WithBuffer(200);
			p.ExpansionMode = c.mode;
			p.ExpandBlockSize = c.block;
			TestStream s(48000, p, false);
			EXPECT_EQ(s.GetOutputChannels(), AudioStream::GetOutputChannelCount(c.mode));

			const std::vector<float> chunk = Chunk(0.001f);
			for (u32 round = 0; round < 2; round++)
			{
				for (u32 i = 0; i < c.block / 64u; i++)
					s.WriteChunk(chunk.data());
				EXPECT_EQ(s.GetBufferedFrames(), 0u) << "round " << round;
				s.WriteChunk(chunk.data());
				EXPECT_EQ(s.GetBufferedFrames(), 64u) << "round " << round;
				const std::vector<float> out = s.Read(64);
				EXPECT_EQ(out.size(), 64u * s.GetOutputChannels());
				// Emptying forgets the block being gathered as well.
				s.EmptyBuffer();
			}
		}
	}

	TEST(AudioStream, ExpandedSoundComesOutOfTheFronts)
	{
		// A centred tone through 5.1: the centre carries it, the surrounds next to nothing.
		AudioStreamParameters p = WithBuffer(500);
		p.ExpansionMode = AudioExpansionMode::Surround51;
		p.ExpandBlockSize = 512;
		TestStream s(48000, p, false);
		std::vector<float> chunk(128);
		u32 t = 0;
		for (int c = 0; c < 200; c++)
		{
			for (u32 i = 0; i < 64; i++, t++)
				chunk[2 * i] = chunk[2 * i + 1] = static_cast<float>(0.5 * std::sin(t * 0.1));
			s.WriteChunk(chunk.data());
		}
		const u32 frames = s.GetBufferedFrames();
		ASSERT_GT(frames, 10000u);
		const std::vector<float> out = s.Read(frames);
		double energy[6] = {};
		for (u32 f = 1024; f < frames; f++)
			for (u32 ch = 0; ch < 6; ch++)
				energy[ch] += out[6 * f + ch] * out[6 * f + ch];
		// Device order: FL FR C LFE SL SR.
		EXPECT_GT(energy[2], 2.0 * energy[0]);
		EXPECT_NEAR(energy[0], energy[1], 1e-3 * energy[2]);
		EXPECT_LT(energy[4] + energy[5], 1e-3 * energy[2]);
	}

	// The producer writes 64-frame chunks at the nominal rate; the device pulls 256 frames at a time at
	// `consumer` times that rate. Returns what the controller did over the simulated run.
	struct ControllerRun
	{
		double mean_fill_last_minute = 0.0;
		u32 silent_reads_last_minute = 0;
		u32 holds = 0;
		u32 releases = 0;
		bool overran = false;
	};

	ControllerRun SimulateController(double consumer, double seconds)
	{
		TestStream s(48000, WithBuffer(50), true);
		ControllerRun run;
		std::vector<float> chunk(128);
		u32 t = 0;
		double owed = 0.0;
		const u64 chunks = static_cast<u64>(seconds * 48000.0 / 64.0);
		const u64 last_minute = chunks - static_cast<u64>(60.0 * 48000.0 / 64.0);
		u64 fill_samples = 0;
		bool held = false;
		for (u64 c = 0; c < chunks; c++)
		{
			for (u32 i = 0; i < 64; i++, t++)
				chunk[2 * i] = chunk[2 * i + 1] = static_cast<float>(0.25 * std::sin(t * 0.05));
			s.WriteChunk(chunk.data());
			if (s.GetBufferedFrames() + 128 >= s.GetRingFrames())
				run.overran = true;
			if (s.TempoHeld() && !held)
				run.holds++;
			if (!s.TempoHeld() && held)
				run.releases++;
			held = s.TempoHeld();

			owed += 64.0 * consumer;
			while (owed >= 256.0)
			{
				owed -= 256.0;
				const std::vector<float> out = s.Read(256);
				if (c >= last_minute)
				{
					if (AllZero(out))
						run.silent_reads_last_minute++;
					run.mean_fill_last_minute += s.GetBufferedFrames();
					fill_samples++;
				}
			}
		}
		run.mean_fill_last_minute /= static_cast<double>(fill_samples);
		return run;
	}

	TEST(AudioStream, TempoControllerKeepsTheFillNearTheTarget)
	{
		// Three minutes of sound with the device 2 % slower and 2 % faster than the producer.
		for (const double consumer : {0.98, 1.02})
		{
			SCOPED_TRACE(consumer);
			const ControllerRun run = SimulateController(consumer, 180.0);
			const double target = 2432.0;
			EXPECT_GT(run.mean_fill_last_minute, 0.8 * target);
			EXPECT_LT(run.mean_fill_last_minute, 1.25 * target);
			EXPECT_EQ(run.silent_reads_last_minute, 0u);
			EXPECT_FALSE(run.overran);
			// Steady stretches hold the nominal tempo; the drift then takes the fill out of the wide band,
			// which ends the hold.
			EXPECT_GE(run.holds, 2u);
			EXPECT_GE(run.releases, 1u);
		}
	}

	TEST(AudioStream, StretchedExpansionPlays)
	{
		AudioStreamParameters p = WithBuffer(50);
		p.ExpansionMode = AudioExpansionMode::Surround71;
		p.ExpandBlockSize = 256;
		TestStream s(48000, p, true);
		std::vector<float> chunk(128, 0.25f);
		u32 nonzero = 0;
		for (int c = 0; c < 2000; c++)
		{
			s.WriteChunk(chunk.data());
			const std::vector<float> out = s.Read(64);
			nonzero += AllZero(out) ? 0 : 1;
		}
		EXPECT_GT(nonzero, 1500u);
	}

	TEST(AudioStream, ARecordOutsideTheTablesStillGivesAConsistentStream)
	{
		AudioStreamParameters p = WithBuffer(50);
		p.ExpansionMode = static_cast<AudioExpansionMode>(9);
		p.ExpandBlockSize = 1000;
		TestStream s(48000, p, false);
		EXPECT_EQ(s.GetParameters().ExpansionMode, AudioExpansionMode::Disabled);
		EXPECT_EQ(s.GetBufferChannels(), 2u);
		s.WriteChunk(Chunk(1.0f).data());
		EXPECT_EQ(s.GetBufferedFrames(), 64u);

		// A block size the decoder cannot take is rounded as the settings loader rounds it.
		p.ExpansionMode = AudioExpansionMode::Surround51;
		TestStream e(48000, p, false);
		EXPECT_EQ(e.GetParameters().ExpandBlockSize, 1024u);
		for (int i = 0; i < 1024 / 64; i++)
			e.WriteChunk(Chunk(1.0f).data());
		EXPECT_EQ(e.GetBufferedFrames(), 0u);
		e.WriteChunk(Chunk(1.0f).data());
		EXPECT_EQ(e.GetBufferedFrames(), 64u);
	}

	TEST(AudioStream, SwitchingStretchReallocatesTheRing)
	{
		TestStream s(48000, WithBuffer(50), false);
		s.WriteChunk(Chunk(1.0f).data());
		s.SetStretchEnabled(true);
		EXPECT_TRUE(s.IsStretchEnabled());
		EXPECT_EQ(s.GetRingFrames(), 38400u);
		EXPECT_EQ(s.GetBufferedFrames(), 0u);
		EXPECT_FALSE(s.IsPaused());
		s.SetStretchEnabled(false);
		EXPECT_EQ(s.GetRingFrames(), 2432u);
		s.WriteChunk(Chunk(1.0f).data());
		EXPECT_EQ(s.GetBufferedFrames(), 64u);
	}

} // namespace

namespace
{

	// A producer thread and a consumer thread on one stream, as the SPU2 output and a device callback
	// run: what the consumer hears is the producer's sequence in order, with at most repeats from an
	// underrun's spread and whole chunks left out when the ring was full.
	TEST(AudioStream, ProducerAndConsumerThreadsKeepTheSequence)
	{
		for (const bool stretch : {false, true})
		{
			SCOPED_TRACE(stretch);
			TestStream s(48000, WithBuffer(20), stretch);
			constexpr u32 CHUNKS = 3000;
			std::atomic<bool> done{false};
			std::thread producer(
				[&]
				{
					std::vector<float> chunk(128);
					const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
					for (u32 c = 0; c < CHUNKS && std::chrono::steady_clock::now() < deadline; c++)
					{
						for (u32 i = 0; i < 64; i++)
							chunk[2 * i] = chunk[2 * i + 1] = static_cast<float>(c * 64 + i + 1);
						// Keep pace with the reader half the time, as a producer running in real time does, and
						// run ahead of it the other half, so that the ring fills and drops.
						while (s.GetBufferedFrames() + 256 > s.GetRingFrames() && c % 64 < 32 &&
							std::chrono::steady_clock::now() < deadline)
							std::this_thread::yield();
						s.WriteChunk(chunk.data());
					}
					done.store(true);
				});

			std::vector<float> heard;
			bool torn = false;
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
			while ((!done.load() || s.GetBufferedFrames() != 0) && std::chrono::steady_clock::now() < deadline)
			{
				const std::vector<float> out = s.Read(100);
				for (u32 i = 0; i < 100; i++)
				{
					torn |= out[2 * i] != out[2 * i + 1];
					if (out[2 * i] != 0.0f)
						heard.push_back(out[2 * i]);
				}
			}
			producer.join();
			ASSERT_TRUE(done.load());
			EXPECT_FALSE(torn);
			ASSERT_GT(heard.size(), 1000u);
			if (stretch)
				continue; // the stretcher reshapes the samples themselves
			for (size_t i = 1; i < heard.size(); i++)
			{
				const float prev = heard[i - 1], cur = heard[i];
				ASSERT_GE(cur, prev) << i;
				// A skip starts a chunk: only whole chunks are dropped.
				if (cur > prev + 1.0f)
				{
					ASSERT_EQ(static_cast<u32>(cur - 1.0f) % 64u, 0u) << prev << " -> " << cur;
				}
			}
		}
	}

} // namespace
