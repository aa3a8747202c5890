// The cubeb back end on the real library: without a sound server creation fails with a reason, which
// is what makes the SPU2 host fall back to the null stream; with one, the stream plays.
#include "spu2/audio/AudioStream.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace
{

	TEST(CubebServer, CreationWithoutAServerFailsWithItsReason)
	{
		Error error;
		std::unique_ptr<AudioStream> s =
			AudioStream::CreateStream(AudioBackend::Cubeb, 48000, {}, nullptr, nullptr, false, &error);
		if (s)
			GTEST_SKIP() << "an audio server is running here";
		const std::string& message = error.GetDescription();
		const bool known = message.starts_with("Could not initialize cubeb context: ") ||
			message.starts_with("cubeb_get_min_latency() failed: ") || message.starts_with("cubeb_stream_init() failed: ") ||
			message.starts_with("cubeb_stream_start() failed: ");
		EXPECT_TRUE(known) << message;
		EXPECT_TRUE(message.ends_with(")") || message.ends_with("CUBEB_ERROR_UNKNOWN")) << message;
	}

	TEST(CubebServer, PlaysOnTheServer)
	{
		Error error;
		std::unique_ptr<AudioStream> s =
			AudioStream::CreateStream(AudioBackend::Cubeb, 48000, {}, nullptr, nullptr, false, &error);
		if (!s)
			GTEST_SKIP() << "needs an audio server, and none runs here (" << error.GetDescription() << ")";
		const std::vector<float> silence(128, 0.0f);
		for (int i = 0; i < 30; i++)
			s->WriteChunk(silence.data());
		const u32 written = s->GetBufferedFrames();
		ASSERT_GT(written, 0u);
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		while (s->GetBufferedFrames() == written && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		EXPECT_LT(s->GetBufferedFrames(), written);
	}

} // namespace
