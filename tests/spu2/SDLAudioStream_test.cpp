// The SDL back end on SDL's disk driver, which writes what the device plays to a file.
#include "spu2/audio/SDLAudioStream.h"

#include "common/Error.h"
#include "tests/common/log_capture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace
{
	int g_pause_calls = 0;
}

// Counts the back end's pause and resume calls on their way to SDL.
extern "C" DECLSPEC void SDLCALL SDL_PauseAudioDevice(SDL_AudioDeviceID dev, int pause_on)
{
	using Fn = void (*)(SDL_AudioDeviceID, int);
	// Looks up the next definition after this one, SDL's own. This needs SDL as a shared library,
	// because the program's own symbol must take precedence over it.
	static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "SDL_PauseAudioDevice"));
	g_pause_calls++;
	real(dev, pause_on);
}

namespace
{

	namespace fs = std::filesystem;

	fs::path DiskFile(const char* name)
	{
		// The process id keeps test runs at the same time from sharing files.
		const fs::path dir = fs::temp_directory_path() / ("sdl_audio_stream_test_" + std::to_string(::getpid()));
		fs::create_directories(dir);
		return dir / name;
	}

	// SDL picks its driver when audio is initialised, so this has to run before the stream is
	// created. The settings apply to the whole process.
	void UseDiskDriver(const fs::path& file)
	{
		::setenv("SDL_AUDIODRIVER", "disk", 1);
		::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
	}

	TEST(SDLAudioStream, PlaysThroughTheDiskDriver)
	{
		const fs::path file = DiskFile("out.raw");
		UseDiskDriver(file);
		Error error;
		std::unique_ptr<AudioStream> s = AudioStream::CreateStream(AudioBackend::SDL, 48000, {}, nullptr, nullptr, false, &error);
		ASSERT_TRUE(s) << error.GetDescription();
		EXPECT_FALSE(s->IsPaused());

		// Pausing twice reaches SDL once; so does resuming.
		g_pause_calls = 0;
		// Filling while paused keeps the device from draining the buffer early, so the played
		// samples come out as one unbroken run.
		s->SetPaused(true);
		s->SetPaused(true);
		EXPECT_EQ(g_pause_calls, 1);

		// 1920 frames, 40 ms at 48000 Hz, which fits in the 50 ms buffer without dropping chunks.
		constexpr u32 FRAMES = 30 * 64;
		std::vector<float> written(2 * FRAMES);
		for (u32 i = 0; i < FRAMES; i++)
		{
			// A ramp that starts above 0, so its beginning can be told from silence. Steps of
			// 1/4096 are exact in a float, and the negated right channel would expose swapped
			// channels.
			written[2 * i] = static_cast<float>(i + 1) / 4096.0f;
			written[2 * i + 1] = -written[2 * i];
		}
		for (u32 c = 0; c < FRAMES / 64; c++)
			s->WriteChunk(&written[2 * 64 * c]);
		s->SetPaused(false);
		s->SetPaused(false);
		EXPECT_EQ(g_pause_calls, 2);

		// The deadline turns a device that never plays into a failure rather than a hang.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		while (s->GetBufferedFrames() != 0 && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		ASSERT_EQ(s->GetBufferedFrames(), 0u);
		// An empty buffer only means the device has fetched the last frames; they may still be on
		// their way to the file.
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		// Destroyed before the file is read, so the device is closed and its output complete.
		s.reset();

		std::ifstream in(file, std::ios::binary);
		std::vector<float> played;
		float sample;
		while (in.read(reinterpret_cast<char*>(&sample), sizeof(sample)))
			played.push_back(sample);
		size_t first = 0;
		// The device may write silence before the first sample, which is skipped here.
		while (first < played.size() && played[first] == 0.0f)
			first++;
		// Has to stop the test when too little was played, as the range below would run past the
		// end.
		ASSERT_GE(played.size() - first, written.size());
		// Exact equality holds because nothing resamples, stretches or scales the samples.
		EXPECT_EQ(std::vector<float>(played.begin() + first, played.begin() + first + written.size()), written);
		fs::remove_all(file.parent_path());
	}

	TEST(SDLAudioStream, AsksForTheLatencyInFrames)
	{
		const fs::path file = DiskFile("latency.raw");
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[&]
			{
				UseDiskDriver(file);
				Error error;
				std::unique_ptr<AudioStream> s =
					AudioStream::CreateStream(AudioBackend::SDL, 48000, {}, nullptr, nullptr, false, &error);
				return s ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("Creating SDL audio stream, sample rate = 48000, expansion = Disabled, buffer = 50, "
									"latency = 20, stretching disabled"),
			std::string::npos)
			<< child.output;
		// 20 ms at 48000 Hz is 48000 * 20 / 1000 = 960 frames.
		EXPECT_NE(child.output.find("Requested 960 frame buffer, got 960 frame buffer"), std::string::npos) << child.output;
		fs::remove_all(file.parent_path());
	}

	TEST(SDLAudioStream, ADeviceThatDoesNotOpenGivesNoStream)
	{
		// The disk driver can't create a file in a directory that doesn't exist, so opening the
		// device fails.
		UseDiskDriver("/nonexistent-directory/for/sure/out.raw");
		Error error;
		EXPECT_FALSE(AudioStream::CreateStream(AudioBackend::SDL, 48000, {}, nullptr, nullptr, false, &error));
		// Only the prefix is compared, since the rest is SDL's own message.
		EXPECT_TRUE(error.GetDescription().starts_with("SDL_OpenAudioDevice() failed: ")) << error.GetDescription();
	}

} // namespace
