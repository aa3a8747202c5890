// The cubeb back end over a cubeb of the test's own: this program defines the cubeb entry points the
// back end calls, so each case sets what the "library" answers and reads back what it was asked.
#include "spu2/audio/CubebAudioStream.h"

#include "common/Error.h"
#include "wexlo/osd/HostOSD.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

	// Checks how streams made by AudioStream::CreateStream use cubeb, with no sound server
	// involved. Create leads into the cubeb functions defined below, which return the answers set
	// in the one global g_cubeb and record their arguments there. Contexts, streams and
	// collections count up on creation and down on destruction, so zero means that what was taken
	// was given back, while starts and stops only rise. Answers have to be set after the reset in
	// SetUp and before Create; cases run in a loop reset g_cubeb themselves.
	struct FakeCubeb
	{
		// Answers.
		int init_result = CUBEB_OK;
		int min_latency_result = CUBEB_OK;
		// 256 frames lies below the 960 that 20 ms make at 48000 Hz, so with the defaults the
		// requested latency decides and not the minimum.
		uint32_t min_latency = 256;
		int enumerate_result = CUBEB_OK;
		int stream_init_result = CUBEB_OK;
		int start_result = CUBEB_OK;
		int stop_result = CUBEB_OK;
		// Enumeration hands out a pointer into this vector, so it must not be resized while a
		// collection is out.
		std::vector<cubeb_device_info> devices;

		// What was asked.
		std::string context_name;
		bool backend_given = false;
		std::string backend_name;
		cubeb_stream_params params = {};
		uint32_t latency = 0;
		cubeb_devid output_device = nullptr;
		std::string stream_name;
		void* user = nullptr;
		cubeb_data_callback data_callback = nullptr;
		int contexts = 0;
		int streams = 0;
		int starts = 0;
		int stops = 0;
		int collections = 0;
	};

	FakeCubeb g_cubeb;
	// Only the addresses of these two tags matter: they serve as opaque handles, and the fake
	// functions do not look behind them.
	int g_context_tag;
	int g_stream_tag;

} // namespace

extern "C"
{
	int cubeb_set_log_callback(cubeb_log_level, cubeb_log_callback)
	{
		return CUBEB_OK;
	}

	int cubeb_init(cubeb** context, const char* context_name, const char* backend_name)
	{
		g_cubeb.context_name = context_name ? context_name : "";
		// Null and an empty name both end up as "" in backend_name; this flag keeps them apart.
		g_cubeb.backend_given = backend_name != nullptr;
		g_cubeb.backend_name = backend_name ? backend_name : "";
		// A failure leaves before the handle is written and the count raised, so a destroy after a
		// failed init would show as -1 contexts.
		if (g_cubeb.init_result != CUBEB_OK)
			return g_cubeb.init_result;
		*context = reinterpret_cast<cubeb*>(&g_context_tag);
		g_cubeb.contexts++;
		return CUBEB_OK;
	}

	void cubeb_destroy(cubeb*)
	{
		g_cubeb.contexts--;
	}

	int cubeb_get_min_latency(cubeb*, cubeb_stream_params*, uint32_t* latency_frames)
	{
		*latency_frames = g_cubeb.min_latency;
		// The minimum is written even when the query fails. The case with 2048 frames and an
		// unsupported query relies on this: it expects 960, so the number must be ignored.
		return g_cubeb.min_latency_result;
	}

	int cubeb_enumerate_devices(cubeb*, cubeb_device_type, cubeb_device_collection* collection)
	{
		if (g_cubeb.enumerate_result != CUBEB_OK)
			return g_cubeb.enumerate_result;
		// The collection borrows the vector's storage, so destroying it only lowers the count and
		// frees nothing.
		collection->device = g_cubeb.devices.data();
		collection->count = g_cubeb.devices.size();
		g_cubeb.collections++;
		return CUBEB_OK;
	}

	int cubeb_device_collection_destroy(cubeb*, cubeb_device_collection*)
	{
		g_cubeb.collections--;
		return CUBEB_OK;
	}

	int cubeb_stream_init(cubeb*, cubeb_stream** stream, const char* stream_name, cubeb_devid, cubeb_stream_params*,
		cubeb_devid output_device, cubeb_stream_params* output_params, uint32_t latency_frames, cubeb_data_callback data_callback,
		cubeb_state_callback, void* user_ptr)
	{
		g_cubeb.stream_name = stream_name;
		g_cubeb.output_device = output_device;
		// Copied by value, because the tests read the parameters after the call has returned and
		// the caller's structure may be gone.
		g_cubeb.params = *output_params;
		g_cubeb.latency = latency_frames;
		g_cubeb.data_callback = data_callback;
		g_cubeb.user = user_ptr;
		if (g_cubeb.stream_init_result != CUBEB_OK)
			return g_cubeb.stream_init_result;
		*stream = reinterpret_cast<cubeb_stream*>(&g_stream_tag);
		g_cubeb.streams++;
		return CUBEB_OK;
	}

	int cubeb_stream_start(cubeb_stream*)
	{
		// Failed starts are counted too, which the pause test depends on.
		g_cubeb.starts++;
		return g_cubeb.start_result;
	}

	int cubeb_stream_stop(cubeb_stream*)
	{
		g_cubeb.stops++;
		return g_cubeb.stop_result;
	}

	void cubeb_stream_destroy(cubeb_stream*)
	{
		g_cubeb.streams--;
	}

} // extern "C"

namespace
{

	std::unique_ptr<AudioStream> Create(const AudioStreamParameters& p, const char* driver, const char* device, Error* error)
	{
		// The rate is fixed at 48000, so one millisecond is 48 frames in the expected latencies.
		return AudioStream::CreateStream(AudioBackend::Cubeb, 48000, p, driver, device, false, error);
	}

	class CubebBackEnd : public ::testing::Test
	{
	protected:
		// The global outlives each test, so answers and counts of the previous one would leak in
		// without this.
		void SetUp() override { g_cubeb = FakeCubeb(); }
	};

	TEST_F(CubebBackEnd, ErrorTexts)
	{
		EXPECT_EQ(GetCubebErrorString(0), "CUBEB_OK (0)");
		EXPECT_EQ(GetCubebErrorString(-4), "CUBEB_ERROR_NOT_SUPPORTED (-4)");
		EXPECT_EQ(GetCubebErrorString(-5), "CUBEB_ERROR_DEVICE_UNAVAILABLE (-5)");
		// Codes without a name get the plain text without their number, whether positive or just
		// below the last known one.
		EXPECT_EQ(GetCubebErrorString(3), "CUBEB_ERROR_UNKNOWN");
		EXPECT_EQ(GetCubebErrorString(-6), "CUBEB_ERROR_UNKNOWN");
	}

	TEST_F(CubebBackEnd, LatencyFollowsTheMinimumTheLibraryReports)
	{
		struct Case
		{
			bool minimal;
			int query;
			uint32_t minimum;
			uint32_t expected;
		};
		// Worked numbers: 20 ms is 20 * 48 = 960 frames. 50 ms is 2400 frames, and 2432 is the
		// next multiple of 64, the frame count of one chunk.
		const Case cases[] = {
			{true, CUBEB_OK, 256, 256},                   // minimal: exactly the minimum
			{true, CUBEB_ERROR_NOT_SUPPORTED, 256, 2432}, // no query: 50 ms of buffer
			{false, CUBEB_OK, 256, 960},                  // requested 20 ms is above the minimum
			{false, CUBEB_OK, 2048, 2048},                // minimum above the request wins
			{false, CUBEB_ERROR_NOT_SUPPORTED, 2048, 960},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.minimal << " " << c.query << " " << c.minimum);
			g_cubeb = FakeCubeb();
			g_cubeb.min_latency_result = c.query;
			g_cubeb.min_latency = c.minimum;
			AudioStreamParameters p;
			p.OutputLatencyMinimal = c.minimal;
			Error error;
			// The stream dies at the end of each pass, before the next reset, so its destruction
			// does not disturb the counts of the following case.
			std::unique_ptr<AudioStream> s = Create(p, nullptr, nullptr, &error);
			ASSERT_TRUE(s) << error.GetDescription();
			EXPECT_EQ(g_cubeb.latency, c.expected);
		}
	}

	TEST_F(CubebBackEnd, OpensAFloatStreamWithTheModesLayoutAndPlaysTheRing)
	{
		Error error;
		// An empty driver name has to reach cubeb_init as null, which backend_given shows below.
		std::unique_ptr<AudioStream> s = Create({}, "", nullptr, &error);
		ASSERT_TRUE(s) << error.GetDescription();
		EXPECT_EQ(g_cubeb.context_name, "WEXLO");
		EXPECT_FALSE(g_cubeb.backend_given);
		EXPECT_EQ(g_cubeb.params.format, CUBEB_SAMPLE_FLOAT32LE);
		EXPECT_EQ(g_cubeb.params.rate, 48000u);
		EXPECT_EQ(g_cubeb.params.channels, 2u);
		EXPECT_EQ(g_cubeb.params.layout, 0x3u);
		EXPECT_EQ(g_cubeb.output_device, nullptr);
		char name[32];
		// The stream is named after the address of its object; formatting it here with the same %p
		// keeps the check independent of how the platform prints pointers.
		std::snprintf(name, sizeof(name), "%p", static_cast<void*>(s.get()));
		EXPECT_EQ(g_cubeb.stream_name, name);
		EXPECT_EQ(g_cubeb.starts, 1);

		// The data callback reads the ring.
		std::vector<float> chunk(128);
		// 128 floats are one chunk of 64 stereo frames. The values start at 1, so none can be
		// mistaken for the zeros that out is filled with.
		for (int i = 0; i < 128; i++)
			chunk[i] = static_cast<float>(i + 1);
		s->WriteChunk(chunk.data());
		std::vector<float> out(128, 0.0f);
		// The call plays the library's part: it passes back the user pointer recorded at stream
		// creation and expects the full 64 frames to be reported as delivered.
		EXPECT_EQ(g_cubeb.data_callback(nullptr, g_cubeb.user, nullptr, out.data(), 64), 64);
		EXPECT_EQ(out, chunk);

		// Destroying the stream object must stop the cubeb stream once and release both the stream
		// and its context.
		s.reset();
		EXPECT_EQ(g_cubeb.stops, 1);
		EXPECT_EQ(g_cubeb.streams, 0);
		EXPECT_EQ(g_cubeb.contexts, 0);

		struct Layout
		{
			AudioExpansionMode mode;
			uint32_t channels;
			uint32_t layout;
		};
		// Each layout mask has as many bits set as there are channels: 0xB has three, 0x63F has
		// eight.
		for (const Layout l : {Layout{AudioExpansionMode::StereoLFE, 3, 0xB}, Layout{AudioExpansionMode::Quadraphonic, 4, 0x33},
				 Layout{AudioExpansionMode::QuadraphonicLFE, 5, 0x3B}, Layout{AudioExpansionMode::Surround51, 6, 0x3F},
				 Layout{AudioExpansionMode::Surround71, 8, 0x63F}})
		{
			AudioStreamParameters p;
			p.ExpansionMode = l.mode;
			// The result is a temporary, so the stream is already gone when the checks run; the
			// recorded arguments stay in g_cubeb.
			ASSERT_TRUE(Create(p, "pulse", nullptr, &error));
			EXPECT_EQ(g_cubeb.backend_name, "pulse");
			EXPECT_EQ(g_cubeb.params.channels, l.channels);
			EXPECT_EQ(g_cubeb.params.layout, l.layout);
		}
	}

	TEST_F(CubebBackEnd, ChoosesTheNamedDeviceOrSaysItIsMissing)
	{
		int tag_a, tag_b;
		cubeb_device_info a = {}, b = {};
		a.devid = &tag_a;
		a.device_id = "alpha";
		a.friendly_name = "Alpha";
		b.devid = &tag_b;
		// This device has no friendly name, so its pointer stays null and the lookup has to find
		// it by device_id.
		b.device_id = "beta";
		g_cubeb.devices = {a, b};

		Error error;
		ASSERT_TRUE(Create({}, nullptr, "beta", &error));
		EXPECT_EQ(g_cubeb.output_device, &tag_b);
		EXPECT_EQ(g_cubeb.collections, 0);

		// Messages are kept outside the fixture, so they are cleared here for the count of exactly
		// one to hold.
		Host::ClearOSDMessages();
		ASSERT_TRUE(Create({}, nullptr, "gamma", &error));
		EXPECT_EQ(g_cubeb.output_device, nullptr);
		const std::vector<Host::OSDMessage> messages = Host::GetOSDMessages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].key, "AudioDeviceUnavailable");
		EXPECT_EQ(messages[0].icon, "\xef\x80\xa8");
		EXPECT_EQ(messages[0].text, "Requested audio output device 'gamma' not found, using default.");
		EXPECT_EQ(messages[0].duration, 15.0f);

		// A failed enumeration plays on the default device, without a message.
		Host::ClearOSDMessages();
		g_cubeb.enumerate_result = CUBEB_ERROR;
		// "beta" is in the list, so falling back to the default device can only come from the
		// failed enumeration.
		ASSERT_TRUE(Create({}, nullptr, "beta", &error));
		EXPECT_EQ(g_cubeb.output_device, nullptr);
		EXPECT_TRUE(Host::GetOSDMessages().empty());
	}

	TEST_F(CubebBackEnd, FailuresGiveNullWithTheMessageAndReleaseEverything)
	{
		struct Case
		{
			int FakeCubeb::*field;
			int code;
			const char* message;
		};
		// Each case breaks one answer through a member pointer. The latency query fails with an
		// invalid parameter because an unsupported query is tolerated, as the latency test shows.
		const Case cases[] = {
			{&FakeCubeb::init_result, CUBEB_ERROR, "Could not initialize cubeb context: CUBEB_ERROR (-1)"},
			{&FakeCubeb::min_latency_result, CUBEB_ERROR_INVALID_PARAMETER,
				"cubeb_get_min_latency() failed: CUBEB_ERROR_INVALID_PARAMETER (-3)"},
			{&FakeCubeb::stream_init_result, CUBEB_ERROR_DEVICE_UNAVAILABLE,
				"cubeb_stream_init() failed: CUBEB_ERROR_DEVICE_UNAVAILABLE (-5)"},
			{&FakeCubeb::start_result, CUBEB_ERROR, "cubeb_stream_start() failed: CUBEB_ERROR (-1)"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.message);
			g_cubeb = FakeCubeb();
			g_cubeb.*c.field = c.code;
			Error error;
			EXPECT_FALSE(Create({}, nullptr, nullptr, &error));
			EXPECT_EQ(error.GetDescription(), c.message);
			// How much must be undone depends on the failing call: nothing after a failed init,
			// but both stream and context after a failed start.
			EXPECT_EQ(g_cubeb.contexts, 0);
			EXPECT_EQ(g_cubeb.streams, 0);
		}
	}

	TEST_F(CubebBackEnd, PausingTwiceCallsTheLibraryOnce)
	{
		Error error;
		std::unique_ptr<AudioStream> s = Create({}, nullptr, nullptr, &error);
		ASSERT_TRUE(s);
		s->SetPaused(true);
		s->SetPaused(true);
		EXPECT_EQ(g_cubeb.stops, 1);
		EXPECT_TRUE(s->IsPaused());

		// A failed resume keeps the stream paused.
		g_cubeb.start_result = CUBEB_ERROR;
		s->SetPaused(false);
		EXPECT_TRUE(s->IsPaused());
		g_cubeb.start_result = CUBEB_OK;
		s->SetPaused(false);
		s->SetPaused(false);
		EXPECT_FALSE(s->IsPaused());
		// Three starts: one at creation, one for the failed resume and one for the successful
		// resume. The repeated resume adds none.
		EXPECT_EQ(g_cubeb.starts, 3);
	}

} // namespace
