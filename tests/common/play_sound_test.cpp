// Playing a sound file without waiting, through SDL's disk audio driver, which writes what the device
// plays into a file: a WAV that can be read starts playing and its samples reach the output; a file
// that is missing, empty or not a WAV starts nothing.
#include "common/HostSys.h"

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

namespace
{

	using quorel::testing::readFile;
	using quorel::testing::TempDirTest;
	using quorel::testing::writeFile;

	void Put(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes)
	{
		for (int i = 0; i < bytes; i++)
			out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
	}

	// A loud 440 Hz tone, 16-bit mono at 22050 Hz, a fifth of a second unless asked for longer.
	std::vector<std::uint8_t> ToneWav(std::uint32_t fifths = 1)
	{
		constexpr std::uint32_t rate = 22050;
		const std::uint32_t count = rate / 5 * fifths;
		std::vector<std::uint8_t> out;
		auto tag = [&out](const char* t)
		{
			for (int i = 0; i < 4; i++)
				out.push_back(static_cast<std::uint8_t>(t[i]));
		};
		tag("RIFF");
		Put(out, 36 + count * 2, 4);
		tag("WAVE");
		tag("fmt ");
		Put(out, 16, 4);
		Put(out, 1, 2);
		Put(out, 1, 2);
		Put(out, rate, 4);
		Put(out, rate * 2, 4);
		Put(out, 2, 2);
		Put(out, 16, 2);
		tag("data");
		Put(out, count * 2, 4);
		for (std::uint32_t i = 0; i < count; i++)
			Put(out,
				static_cast<std::uint16_t>(
					static_cast<std::int16_t>(std::lround(std::sin(i * 2.0 * M_PI * 440.0 / rate) * 20000.0))),
				2);
		return out;
	}

	class PlaySound : public TempDirTest
	{
	protected:
		void SetUp() override
		{
			m_output = (tmp / "played.raw").string();
			setenv("SDL_AUDIODRIVER", "disk", 1);
			setenv("SDL_DISKAUDIOFILE", m_output.c_str(), 1);
			setenv("SDL_DISKAUDIODELAY", "1", 1);
		}
		std::string m_output;
	};

	TEST_F(PlaySound, AReadableWavStartsAndReachesTheOutput)
	{
		// Four seconds of tone, played at the pace of a real device (the fixture's short driver delay
		// drains it in a fraction of a second, which would hide a player that waits): the call must come
		// back well before they are over, however busy the machine (a bound near the sound's length
		// failed on a loaded host without any waiting).
		unsetenv("SDL_DISKAUDIODELAY");
		const std::string wav = (tmp / "tone.wav").string();
		writeFile(wav, ToneWav(20));
		const auto start = std::chrono::steady_clock::now();
		ASSERT_TRUE(Common::PlaySoundAsync(wav.c_str()));
		EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "does not wait for the sound to end";

		// The driver writes silence once the sound is over; what it wrote must hold the tone.
		bool heard = false;
		for (int i = 0; i < 100 && !heard; i++)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
			if (!std::filesystem::exists(m_output))
				continue;
			const std::vector<std::uint8_t> bytes = readFile(m_output);
			int loud = 0;
			for (size_t j = 0; j + 1 < bytes.size(); j += 2)
				loud += std::abs(static_cast<std::int16_t>(bytes[j] | (bytes[j + 1] << 8))) > 10000;
			heard = loud > 100;
		}
		EXPECT_TRUE(heard);
	}

	// Sounds asked for at once from several threads, before any has started SDL's audio: every one is
	// queued on a device of its own, and the worker that closes them ends its run. The threads end at
	// once: under the leak checker, storage SDL kept for any of them (or for an ended worker) shows.
	TEST_F(PlaySound, FirstCallsFromSeveralThreadsAtOnceAllPlay)
	{
		const std::string wav = (tmp / "tone.wav").string();
		writeFile(wav, ToneWav());
		constexpr int kThreads = 8;
		for (int round = 0; round < 10; round++)
		{
			SCOPED_TRACE(round);
			// The previous round's sounds have drained and the worker has let SDL's audio go.
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
			while (SDL_WasInit(SDL_INIT_AUDIO) != 0 && std::chrono::steady_clock::now() < deadline)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			ASSERT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "the worker never let SDL's audio go";

			std::atomic<int> waiting{kThreads};
			std::atomic<int> played{0};
			std::vector<std::thread> threads;
			for (int i = 0; i < kThreads; i++)
			{
				threads.emplace_back(
					[&]
					{
						waiting.fetch_sub(1);
						while (waiting.load() > 0)
							std::this_thread::yield();
						played.fetch_add(Common::PlaySoundAsync(wav.c_str()) ? 1 : 0);
					});
			}
			for (std::thread& t : threads)
				t.join();
			EXPECT_EQ(played.load(), kThreads);
		}
	}

	TEST_F(PlaySound, WhatCannotBeReadStartsNothing)
	{
		writeFile(tmp / "empty.wav", std::string_view());
		writeFile(tmp / "text.wav", std::string_view("not a sound at all, only text"));
		for (const std::string& path : {std::string(), (tmp / "missing.wav").string(), (tmp / "empty.wav").string(),
				 (tmp / "text.wav").string(), tmp.path().string()})
		{
			EXPECT_FALSE(Common::PlaySoundAsync(path.c_str())) << path;
		}
		EXPECT_FALSE(Common::PlaySoundAsync(nullptr));
	}

	// SDL takes the bytes of a sound as an int: a file of 4 GiB and a few bytes would reach it as those
	// few bytes and play them. A file too large for it is refused before it is read.
	TEST_F(PlaySound, AFileTooLargeForTheAudioLayerIsRefused)
	{
		const std::vector<std::uint8_t> tone = ToneWav();
		const std::string wav = (tmp / "huge.wav").string();
		writeFile(wav, tone);
		// Sparse: the tone, then zeros up to 4 GiB past its own length.
		ASSERT_EQ(::truncate(wav.c_str(), static_cast<off_t>((std::uint64_t{1} << 32) + tone.size())), 0);
		EXPECT_FALSE(Common::PlaySoundAsync(wav.c_str()));
		std::filesystem::remove(wav);
	}

	// A sound asked for once the player has been destroyed at exit (from a later exit handler) starts
	// nothing: no thread would be left to close its device.
	TEST(PlaySoundAtExit, APlayAfterThePlayerIsGoneStartsNothing)
	{
		quorel::testing::TempDir tmp;
		const std::string wav = (tmp / "tone.wav").string();
		writeFile(wav, ToneWav());
		quorel::testing::ProcessOptions options;
		options.env = {{"QUOREL_SOUND_FILE", wav}, {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", (tmp / "out.raw").string()},
			{"SDL_DISKAUDIODELAY", "1"}};
		options.timeout = std::chrono::seconds(20);
		const auto r = quorel::testing::runProcess("/proc/self/exe",
			{"child", "--gtest_also_run_disabled_tests", "--gtest_filter=PlaySoundChild.DISABLED_PlayThenExit"}, options);
		ASSERT_FALSE(r.timedOut);
		EXPECT_EQ(r.exitCode, 0) << r.err;
		EXPECT_NE(r.err.find("first play: 1\n"), std::string::npos) << r.err;
		EXPECT_NE(r.err.find("late play: 0\n"), std::string::npos) << r.err;
	}

	TEST(PlaySoundChild, DISABLED_PlayThenExit)
	{
		// Registered before the player exists, so it runs after the player's destructor.
		std::atexit(
			[] { std::fprintf(stderr, "late play: %d\n", Common::PlaySoundAsync(std::getenv("QUOREL_SOUND_FILE")) ? 1 : 0); });
		std::fprintf(stderr, "first play: %d\n", Common::PlaySoundAsync(std::getenv("QUOREL_SOUND_FILE")) ? 1 : 0);
		std::fflush(stderr);
		std::exit(0);
	}

} // namespace
