// Presentation: the pacer's grid with an injected clock, its start line, exit summary and trace; the
// present paths; frames with the overlay on top read back from the layer; skipped frames; the
// overlay's binding rules; the unsupported trace capture.

#include "GSMetalTestFixture.h"

#include "wexlo/GS/GS.h"
#include "wexlo/GS/Renderers/Metal/JxoPresentPacer.h"

#include "platform/metal/QuartzCore.h"

#include <imgui.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
	using namespace gs_metal_test;

	// The time every FakeClock reader sees. A test moves it before Present; the Plan tests pass
	// their times in directly and leave it alone.
	double s_now = 0;
	double FakeClock()
	{
		return s_now;
	}

	// A pacer that was configured with the defaults (no switch set) and that reads the fake clock.
	struct Pacer : JxoPresentPacer
	{
		Pacer()
		{
			// Marks the pacer as already set up, so the environment plays no part in its values.
			configured = true;
			clock = &FakeClock;
		}
	};

	// Targets below are written in terms of P, so the table follows if the frame period changes.
	constexpr double P = JxoPresentPacer::FRAME_PERIOD;

	TEST(JxoPresentPacer, PlansPresentsOnTheFieldGrid)
	{
		// The first paced present anchors the grid a margin after its call.
		{
			Pacer p;
			// With the default margin of 2 ms, 10.0 becomes 10.002. Anchoring for the first time
			// counts neither as late nor as a re-anchor.
			EXPECT_DOUBLE_EQ(p.Plan(10.0, true), 10.002);
			EXPECT_TRUE(p.anchored);
			EXPECT_EQ(p.presents, 1u);
			EXPECT_EQ(p.late, 0u);
			EXPECT_EQ(p.reanchors, 0u);
		}
		struct Case
		{
			const char* what;
			double now, target;
			u64 late, reanchors;
		};
		// Each case is the second present after one at 10.0, so the next slot is 10.002 + P less
		// the 2 us creep. Taking P as 1/60 s for example, that is about 10.01867. A call at 10.030
		// can show at 10.032 at the earliest, some 13 ms past the slot, so it is late. A call at
		// 10.060 gives 10.062, some 43 ms past and over two frames, so it re-anchors instead and
		// late stays 0.
		const Case cases[] = {
			{"early: waits for its slot, planned the creep early", 10.010, 10.002 + P - 0.000002, 0, 0},
			{"behind the slot within two frames: late, at once", 10.030, 10.032, 1, 0},
			{"more than two frames behind: the grid restarts", 10.060, 10.062, 0, 1},
			{"more than two frames before the slot: the grid restarts", 9.960, 9.962, 0, 1},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			Pacer p;
			p.Plan(10.0, true);
			// The tolerance only absorbs rounding from sums taken in another order. It is far
			// below the 2 us creep, so a missing creep still fails.
			EXPECT_NEAR(p.Plan(c.now, true), c.target, 1e-12);
			EXPECT_NEAR(p.last_target, c.target, 1e-12);
			EXPECT_EQ(p.late, c.late);
			EXPECT_EQ(p.reanchors, c.reanchors);
			EXPECT_EQ(p.presents, 2u);
		}

		// Without FIFO nothing is paced and the grid stays where it was; pacing off sends all at once.
		Pacer p;
		p.Plan(10.0, true);
		// A target of 0.0 means no planned time. The call must leave last_target alone, or the
		// next paced present would lose its slot.
		EXPECT_EQ(p.Plan(10.005, false), 0.0);
		EXPECT_EQ(p.last_target, 10.002);
		EXPECT_NEAR(p.Plan(10.010, true), 10.002 + P - 0.000002, 1e-12) << "the grid was kept";
		Pacer off;
		off.enabled = false;
		// FIFO is asked for here, yet the disabled pacer returns 0.0 and sets no anchor. The
		// presents are still counted, so the summary covers them.
		for (double t : {10.0, 10.01, 10.02})
			EXPECT_EQ(off.Plan(t, true), 0.0);
		EXPECT_EQ(off.presents, 3u);
		EXPECT_FALSE(off.anchored);
	}

	TEST(JxoPresentPacer, ConfigureReadsItsSwitchesAndWritesTheStartLine)
	{
		struct Case
		{
			const char* pacing;
			const char* margin;
			const char* creep;
			bool enabled;
			double margin_s, creep_s;
			const char* line;
		};
		// A null pointer leaves the variable unset. "01" turns pacing off although its numeric
		// value is 1, so the switch is not read as a number. An empty margin or creep keeps the
		// default, while text that is no number gives 0. Creep is absent from the start line, so
		// only the field check covers it.
		const Case cases[] = {
			{nullptr, nullptr, nullptr, true, 0.002, 0.000002, "[wexlo-gs-bridge] present pacing=1 margin_us=2000 trace=off\n"},
			{"0", "500", "10", false, 0.0005, 0.00001, "[wexlo-gs-bridge] present pacing=0 margin_us=500 trace=off\n"},
			{"01", "", "", false, 0.002, 0.000002, "[wexlo-gs-bridge] present pacing=0 margin_us=2000 trace=off\n"},
			{"1", "abc", "x", true, 0.0, 0.0, "[wexlo-gs-bridge] present pacing=1 margin_us=0 trace=off\n"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.line);
			for (auto [name, value] : {std::pair{"JXO_WEXLO_GS_PRESENT_PACING", c.pacing},
					 std::pair{"JXO_WEXLO_GS_PRESENT_MARGIN_US", c.margin}, std::pair{"JXO_WEXLO_GS_PRESENT_CREEP_US", c.creep}})
			{
				// The environment outlives a loop pass, so a null case has to remove what an
				// earlier case set.
				if (value)
					setenv(name, value, 1);
				else
					unsetenv(name);
			}
			// Configure takes effect once per object, so each case needs a fresh pacer. The
			// expected lines end in trace=off, which requires the trace variable to be unset here.
			JxoPresentPacer p;
			testing::internal::CaptureStderr();
			p.Configure();
			p.Configure();
			EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << "one line, on the first call only";
			EXPECT_EQ(p.enabled, c.enabled);
			EXPECT_DOUBLE_EQ(p.margin, c.margin_s);
			EXPECT_DOUBLE_EQ(p.creep, c.creep_s);
		}
		for (const char* name :
			{"JXO_WEXLO_GS_PRESENT_PACING", "JXO_WEXLO_GS_PRESENT_MARGIN_US", "JXO_WEXLO_GS_PRESENT_CREEP_US"})
			unsetenv(name);
	}

	// The process's pacer in a child: three presents (on time, late, not paced) with a trace.
	void PresentThreeTracedFramesAndExit(const std::string& trace)
	{
		// Has to be in the environment before the process's pacer configures itself.
		setenv("JXO_WEXLO_GS_PRESENT_TRACE", trace.c_str(), 1);
		objc_autoreleasePoolPush(); // kept to the exit
		MTLDevice* device = MTLCreateSystemDefaultDevice();
		MTLCommandQueue* queue = device->newCommandQueue();
		id layer = send<id>(objc_getClass("CAMetalLayer"), "layer");
		send<void>(layer, "setDevice:", static_cast<id>(device));
		send<void>(layer, "setDrawableSize:", CGSize{4, 4});
		JxoPresentPacer& pacer = JxoPresentPacer::Get();
		// Set before the first Present, so that the call times in the trace are the fake ones and
		// can be compared exactly.
		pacer.clock = &FakeClock;
		std::vector<CAMetalDrawable*> drawables;
		// The first present anchors at 10.002. The second comes too late for its slot and is sent
		// for 10.032. The third is without FIFO and gets target 0.
		for (auto [now, fifo] : {std::pair{10.0, true}, std::pair{10.030, true}, std::pair{10.040, false}})
		{
			s_now = now;
			MTLCommandBuffer* cb = queue->commandBuffer();
			auto* d = static_cast<CAMetalDrawable*>(static_cast<NSObject*>(send<id>(layer, "nextDrawable")));
			// nextDrawable returns an object the test does not own. The reference keeps it valid
			// for the presentedTime poll below; three held drawables are as many as the layer has,
			// and no fourth is asked for.
			d->retain();
			drawables.push_back(d);
			// The targets lie in the past of the real clock: each shows at once.
			pacer.Present(cb, d, fifo);
			cb->commit();
			cb->waitUntilCompleted();
		}
		// Presented handlers run on the layer's present thread.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		// Presented times arrive asynchronously, so waiting for the command buffer is not enough.
		// The deadline keeps a lost time from hanging the child.
		while (drawables.back()->presentedTime() == 0 && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		// Leaves the handlers time to store the last time in the trace before the exit writes it.
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		// A normal exit, so that exit handlers run and the summary and trace come out. Returning
		// instead would fail the death test.
		std::exit(0);
	}

	// The trace is written while the layer's present thread may still report presented times into
	// it, as at exit: both sides touch the same entries.
	TEST(JxoPresentPacer, TheTraceIsWrittenWhilePresentedTimesStillArrive)
	{
		if (!HaveDevice())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		const std::string trace = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/pacer_race_trace.txt";
		setenv("JXO_WEXLO_GS_PRESENT_TRACE", trace.c_str(), 1);
		static JxoPresentPacer pacer; // its trace is never freed, as the process pacer's
		pacer.Configure();
		// The variable is needed only during Configure. Removing it at once keeps later pacers in
		// this process from tracing to the same file.
		unsetenv("JXO_WEXLO_GS_PRESENT_TRACE");
		ASSERT_NE(pacer.trace_presented, nullptr);
		pacer.clock = &FakeClock;

		void* pool = objc_autoreleasePoolPush();
		MTLDevice* device = MTLCreateSystemDefaultDevice();
		MTLCommandQueue* queue = device->newCommandQueue();
		id layer = send<id>(objc_getClass("CAMetalLayer"), "layer");
		send<void>(layer, "setDevice:", static_cast<id>(device));
		send<void>(layer, "setDrawableSize:", CGSize{4, 4});
		constexpr int frames = 24;
		CAMetalDrawable* last = nullptr; // held, so its presented time can be waited for
		for (int i = 0; i < frames; i++)
		{
			// Calls are exactly one period apart, so line i of the trace can be checked against
			// 10.0 + i * P.
			s_now = 10.0 + i * P;
			// There are 24 frames but only three drawables. Without a pool per frame the
			// autoreleased ones would pile up until nextDrawable had none to give.
			void* frame_pool = objc_autoreleasePoolPush(); // gives the drawable back once presented
			MTLCommandBuffer* cb = queue->commandBuffer();
			auto* d = static_cast<CAMetalDrawable*>(static_cast<NSObject*>(send<id>(layer, "nextDrawable")));
			ASSERT_NE(d, nullptr);
			// Retains the new drawable and then drops the previous one, so the test holds at most
			// one past its frame's pool.
			d->retain();
			if (last)
				last->release();
			last = d;
			pacer.Present(cb, d, true);
			// There is no wait for completion here, so handlers of this and earlier frames can run
			// while the summary reads the entries. The summary is written after frames 3, 7, 11,
			// 15, 19 and 23.
			cb->commit();
			// The summary meanwhile, as an exit would write it.
			if (i % 4 == 3)
				pacer.WriteSummary();
			objc_autoreleasePoolPop(frame_pool);
		}
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (last->presentedTime() == 0 && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		// Written again now that the times have arrived. The file must be replaced rather than
		// appended to, since the count below allows exactly one line per frame.
		pacer.WriteSummary();

		std::FILE* f = std::fopen(trace.c_str(), "r");
		ASSERT_NE(f, nullptr);
		int lines = 0;
		double call, target, presented;
		// Stops at the end of the file or at the first line without three numbers, so a torn or
		// cut trace shows up as a wrong line count.
		while (std::fscanf(f, "%lf %lf %lf", &call, &target, &presented) == 3)
		{
			EXPECT_NEAR(call, 10.0 + lines * P, 1e-6) << "line " << lines;
			EXPECT_GT(presented, 0.0) << "line " << lines;
			lines++;
		}
		std::fclose(f);
		std::remove(trace.c_str());
		EXPECT_EQ(lines, frames);
		last->release();
		queue->release();
		device->release();
		objc_autoreleasePoolPop(pool);
	}

	TEST(JxoPresentPacerDeathTest, ExitPrintsTheSummaryAndWritesTheTrace)
	{
		if (!HaveDevice())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		// This style runs the test binary again for the child instead of continuing in a fork of a
		// process that may already have threads. The child goes through this test from the top and
		// computes the same trace path.
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		const std::string trace = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/pacer_trace.txt";
		// Removes a leftover from an earlier run, so the lines read below can only come from this
		// child.
		std::remove(trace.c_str());
		// The pattern spans two pieces of stderr, the start line and the exit summary. The present
		// without FIFO is part of presents=3, and the one at 10.030 is the single late one.
		EXPECT_EXIT(PresentThreeTracedFramesAndExit(trace), testing::ExitedWithCode(0),
			"present pacing=1 margin_us=2000 trace=.*pacer_trace\\.txt.*present pacing presents=3 late=1 reanchors=0");
		std::FILE* f = std::fopen(trace.c_str(), "r");
		ASSERT_NE(f, nullptr);
		double call[3], target[3], presented[3];
		char tail[64];
		for (int i = 0; i < 3; i++)
		{
			ASSERT_EQ(std::fscanf(f, "%lf %lf %lf", &call[i], &target[i], &presented[i]), 3) << "line " << i;
			EXPECT_GT(presented[i], 0.0) << "line " << i;
		}
		EXPECT_EQ(std::fscanf(f, "%63s", tail), EOF) << "three lines";
		std::fclose(f);
		// Exact comparison works because the values passed through decimal text: 10.030 parses to
		// the same double as the literal 10.03.
		EXPECT_EQ(call[0], 10.0);
		EXPECT_EQ(target[0], 10.002);
		EXPECT_EQ(call[1], 10.03);
		EXPECT_EQ(target[1], 10.032);
		EXPECT_EQ(call[2], 10.04);
		EXPECT_EQ(target[2], 0.0);
	}

	TEST(GSDeviceMTLPresentPath, TheModeVsyncAndLayerPickThePath)
	{
		using Path = GSDeviceMTL::PresentPath;
		struct Case
		{
			u8 mode;
			GSVSyncMode vsync;
			Path host, own;
		};
		// Mode 0 ignores vsync and stays Scheduled, mode 1 ignores it and leaves Scheduled, and
		// mode 2 leaves it only with FIFO. Where the host's layer gets Paced, a layer of the
		// device's own gets CommandBuffer.
		const Case cases[] = {
			{0, GSVSyncMode::Disabled, Path::Scheduled, Path::Scheduled},
			{0, GSVSyncMode::FIFO, Path::Scheduled, Path::Scheduled},
			{1, GSVSyncMode::Disabled, Path::Paced, Path::CommandBuffer},
			{1, GSVSyncMode::FIFO, Path::Paced, Path::CommandBuffer},
			{2, GSVSyncMode::Disabled, Path::Scheduled, Path::Scheduled},
			{2, GSVSyncMode::FIFO, Path::Paced, Path::CommandBuffer},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " vsync " << int(c.vsync));
			EXPECT_EQ(GSDeviceMTL::ChoosePresentPath(c.mode, c.vsync, true), c.host);
			EXPECT_EQ(GSDeviceMTL::ChoosePresentPath(c.mode, c.vsync, false), c.own);
		}
	}

	// A device presenting into the fixture's host layer, with an overlay context of its own whose font
	// atlas is a texture of the device.
	class GSDeviceMTLPresentTest : public GSDeviceMTLTest
	{
	protected:
		void SetUp() override
		{
			GSDeviceMTLTest::SetUp();
			// A skip in the base SetUp returns only from that function, so it has to be checked
			// here before going on.
			if (IsSkipped())
				return;
			m_imgui = ImGui::CreateContext();
			ImGuiIO& io = ImGui::GetIO();
			// Matches the size of the layer's images, so overlay coordinates are also pixel
			// coordinates in the checks.
			io.DisplaySize = ImVec2(640, 480);
			// Without a file name ImGui neither loads nor saves window settings, so no state
			// passes between runs.
			io.IniFilename = nullptr;
		}
		void TearDown() override
		{
			// Recording is global, and a failed ASSERT can leave a test before it turns it off.
			jxo::mtl::setCommandRecording(false);
			// TearDown also runs after a skipped SetUp, when there is neither a device nor a
			// context. The atlas belongs to the device and must go before Destroy.
			if (dev)
			{
				delete atlas;
				dev->Destroy();
				g_gs_device.reset();
			}
			if (m_imgui)
				ImGui::DestroyContext(m_imgui);
			GSDeviceMTLTest::TearDown();
		}
		void Open(GSVSyncMode mode = GSVSyncMode::FIFO)
		{
			g_gs_device = CreateDevice(mode);
			dev = static_cast<GSDeviceMTL*>(g_gs_device.get());
			unsigned char* pixels;
			int w, h;
			// Builds the font atlas, which ImGui needs before the first NewFrame. The pixels stay
			// owned by ImGui.
			ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
			atlas = dev->CreateTexture(w, h, 1, GSTexture::Format::RGBA8);
			ASSERT_TRUE(atlas->Update(GSVector4i(0, 0, w, h), pixels, w * 4));
			// Solid rectangles also sample the atlas, at its white pixel, so even frames without
			// text need this handle. Opening a second device replaces the old one.
			ImGui::GetIO().Fonts->SetTexID(atlas->GetNativeHandle());
		}
		// One frame: the whole surface in `back`, a rectangle in `front` on top.
		GSDevice::PresentResult Frame(u32 back, u32 front)
		{
			ImGui::NewFrame();
			ImDrawList* dl = ImGui::GetForegroundDrawList();
			dl->AddRectFilled(ImVec2(0, 0), ImVec2(640, 480), back);
			dl->AddRectFilled(ImVec2(100, 50), ImVec2(200, 150), front);
			const GSDevice::PresentResult r = dev->BeginPresent(false);
			// EndPresent is called only after OK. It also draws the overlay, which is why no
			// ImGui::Render appears here.
			if (r == GSDevice::PresentResult::OK)
				dev->EndPresent();
			return r;
		}
		// The layer's image once `presents` frames were shown.
		jxo::mtl::PresentedImage Shown(u64 presents)
		{
			jxo::mtl::PresentedImage img;
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
			// Waits for at least the wanted sequence number. On a timeout it returns whatever was
			// copied last, so callers have to check the sequence themselves.
			while ((!jxo::mtl::copyLastPresentedImage(layer, &img) || img.sequence < presents) &&
				std::chrono::steady_clock::now() < deadline)
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			return img;
		}
		static std::array<u8, 4> Bgra(const jxo::mtl::PresentedImage& img, u32 x, u32 y)
		{
			std::array<u8, 4> p;
			// Rows are tightly packed with four bytes per pixel: in a 640 wide image, pixel (100,
			// 50) starts at byte (50 * 640 + 100) * 4 = 128400.
			std::memcpy(p.data(), &img.bgra[(static_cast<size_t>(y) * img.width + x) * 4], 4);
			return p;
		}

		// Not owned: g_gs_device holds the device, and this is only its typed view.
		GSDeviceMTL* dev = nullptr;
		GSTexture* atlas = nullptr;

	private:
		ImGuiContext* m_imgui = nullptr;
	};

	TEST_F(GSDeviceMTLPresentTest, FramesWithTheOverlayOnTopReachTheLayerInOrder)
	{
		Open();
		// The count carries over from earlier tests, so only the difference is checked.
		const u64 direct = GSJxoGetDirectPresentCount();
		struct Case
		{
			u32 back, front; // 0xAABBGGRR
		};
		const Case frames[] = {{0xFF0000FFu, 0xFF00FF00u}, {0xFFFF0000u, 0xFF00FFFFu}, {0xFF808080u, 0xFF000000u}};
		u64 shown = 0;
		for (const Case& c : frames)
		{
			SCOPED_TRACE(shown);
			ASSERT_EQ(Frame(c.back, c.front), GSDevice::PresentResult::OK);
			// Waiting for each frame before drawing the next keeps a later image from replacing
			// it, which is what makes the order checkable.
			const jxo::mtl::PresentedImage img = Shown(++shown);
			ASSERT_EQ(img.sequence, shown);
			ASSERT_EQ(img.width, 640u);
			ASSERT_EQ(img.height, 480u);
			// Turns ImGui's packed color into the layer's byte order: 0xFF0000FF, opaque red,
			// becomes 0, 0, 255, 255.
			auto bgra = [](u32 abgr) { return std::array<u8, 4>{u8(abgr >> 16), u8(abgr >> 8), u8(abgr), u8(abgr >> 24)}; };
			// The rectangle covers x 100 to 199 and y 50 to 149. (99, 50) and (200, 150) lie just
			// outside, and (199, 149) below is its last pixel.
			for (auto [x, y] : {std::pair{0u, 0u}, std::pair{639u, 479u}, std::pair{99u, 50u}, std::pair{200u, 150u}})
				EXPECT_EQ(Bgra(img, x, y), bgra(c.back)) << x << "," << y;
			for (auto [x, y] : {std::pair{100u, 50u}, std::pair{199u, 149u}, std::pair{150u, 100u}})
				EXPECT_EQ(Bgra(img, x, y), bgra(c.front)) << x << "," << y;
		}
		EXPECT_EQ(GSJxoGetDirectPresentCount() - direct, 3u) << "every present on the host's layer counts";
	}

	// The display is drawn into the present pass before the overlay: a smaller display rectangle leaves
	// no scissor behind, so the overlay's first command over the whole surface reaches every pixel.
	// The host's layer outlives the device (and the library the device lives in): once the device is
	// destroyed the layer holds nothing of it, neither the device nor the present thread that showed its
	// frames, and a later device presents into it anew.
	TEST_F(GSDeviceMTLPresentTest, ADestroyedDeviceLeavesNothingOfItsOwnInTheHostLayer)
	{
		Open();
		ASSERT_EQ(Frame(0xFF0000FFu, 0xFF00FF00u), GSDevice::PresentResult::OK);
		ASSERT_EQ(Shown(1).sequence, 1u);
		EXPECT_NE(send<id>(layer, "device"), nullptr);
		delete atlas;
		// Cleared, as is dev below, so that TearDown does not release them a second time if
		// reopening fails.
		atlas = nullptr;
		dev->Destroy();
		g_gs_device.reset();
		dev = nullptr;
		EXPECT_EQ(send<id>(layer, "device"), nullptr) << "the layer still holds the destroyed device";
		jxo::mtl::PresentedImage img;
		EXPECT_FALSE(jxo::mtl::copyLastPresentedImage(layer, &img)) << "the layer's present thread outlived the device";

		Open();
		ASSERT_EQ(Frame(0xFFFF0000u, 0xFF00FF00u), GSDevice::PresentResult::OK);
		// The sequence starts again at 1 with the new device. Pixel (10, 10) lies outside the
		// front rectangle, so it shows the background.
		const jxo::mtl::PresentedImage again = Shown(1);
		EXPECT_EQ(again.sequence, 1u);
		EXPECT_EQ(Bgra(again, 10, 10), (std::array<u8, 4>{0xFF, 0, 0, 0xFF})) << "a blue frame from the new device";
	}

	TEST_F(GSDeviceMTLPresentTest, TheOverlayAfterASmallerDisplayRectangleCoversTheWholeSurface)
	{
		Open();
		GSTexture* frame = dev->CreateTexture(8, 8, 1, GSTexture::Format::RGBA8);
		const std::vector<u32> red(64, 0xFF0000FFu);
		ASSERT_TRUE(frame->Update(GSVector4i(0, 0, 8, 8), red.data(), 8 * 4));
		// The green overlay would miss the outside pixels if the display's rectangle were still
		// the scissor. ImGui drops a fill with zero alpha, so the second frame shows the red
		// display and, around it, the cleared surface with alpha 0.
		const struct
		{
			u32 overlay;                       // 0xAABBGGRR
			std::array<u8, 4> inside, outside; // B, G, R, A
		} frames[] = {
			{0xFF00FF00u, {0, 255, 0, 255}, {0, 255, 0, 255}}, // opaque over everything
			{0x00000000u, {0, 0, 255, 255}, {0, 0, 0, 0}},     // nothing over the display: it shows alone
		};
		u64 shown = 0;
		for (const auto& f : frames)
		{
			SCOPED_TRACE(shown);
			ImGui::NewFrame();
			ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(640, 480), f.overlay);
			ASSERT_EQ(dev->BeginPresent(false), GSDevice::PresentResult::OK);
			// The source rectangle is in texture coordinates and the target in pixels; the null
			// target stands for the surface. It has to come between BeginPresent and EndPresent to
			// lie under the overlay.
			dev->PresentRect(
				frame, GSVector4(0, 0, 1, 1), nullptr, GSVector4(100, 100, 300, 200), PresentShader::COPY, 0.0f, Filter::Nearest);
			dev->EndPresent();
			const jxo::mtl::PresentedImage img = Shown(++shown);
			ASSERT_EQ(img.sequence, shown);
			for (auto [x, y] : {std::pair{100u, 100u}, std::pair{299u, 199u}, std::pair{200u, 150u}})
				EXPECT_EQ(Bgra(img, x, y), f.inside) << x << "," << y;
			for (auto [x, y] :
				{std::pair{0u, 0u}, std::pair{639u, 479u}, std::pair{99u, 150u}, std::pair{300u, 150u}, std::pair{200u, 99u}})
				EXPECT_EQ(Bgra(img, x, y), f.outside) << x << "," << y;
		}
		delete frame;
	}

	TEST_F(GSDeviceMTLPresentTest, WithoutADrawableTheFrameIsSkippedAndItsWorkCommitted)
	{
		Open();
		// The layer has three drawables: holding them leaves none for the device.
		std::vector<MRCOwned<CAMetalDrawable*>> held;
		for (int i = 0; i < 3; i++)
			held.push_back(MRCRetain(static_cast<CAMetalDrawable*>(static_cast<NSObject*>(send<id>(layer, "nextDrawable")))));
		ASSERT_NE(held.back().Get(), nullptr);
		GSTexture* rt = dev->CreateRenderTarget(8, 8, GSTexture::Format::RGBA8);
		dev->ClearRenderTarget(rt, 0xFF0000FFu);
		// Encodes the clear now, so the command buffer holds work when the present is skipped.
		static_cast<GSTextureMTL*>(rt)->FlushClears();
		const u64 serial = dev->GetDrawSerial();
		ImGui::NewFrame();
		EXPECT_EQ(dev->BeginPresent(false), GSDevice::PresentResult::FrameSkipped);
		EXPECT_EQ(dev->GetRenderCmdBufWithoutCreate(), nullptr) << "the frame's work was committed";
		EXPECT_GT(dev->GetDrawSerial(), serial);
		// The red pixel shows that the clear survived the skipped frame.
		EXPECT_EQ(ReadBack(*dev, rt, GSVector4i(0, 0, 1, 1)), (std::vector<u8>{255, 0, 0, 255}));
		delete rt;
		// A skip asked for by the renderer never takes a drawable.
		ImGui::NewFrame();
		EXPECT_EQ(dev->BeginPresent(true), GSDevice::PresentResult::FrameSkipped);
	}

	TEST_F(GSDeviceMTLPresentTest, TheOverlaySetsScissorAndTextureOnlyWhenTheyChange)
	{
		Open();
		GSTexture* other = dev->CreateTexture(4, 4, 1, GSTexture::Format::RGBA8);
		ImGui::NewFrame();
		ImDrawList* dl = ImGui::GetForegroundDrawList();
		dl->AddRectFilled(ImVec2(0, 0), ImVec2(10, 10), 0xFFFFFFFFu);   // whole surface, atlas
		dl->AddRectFilled(ImVec2(10, 10), ImVec2(20, 20), 0xFFFFFFFFu); // same command
		dl->PushClipRect(ImVec2(5, 6), ImVec2(50, 60));
		dl->AddRectFilled(ImVec2(10, 10), ImVec2(20, 20), 0xFFFFFFFFu);         // new scissor
		dl->AddImage(other->GetNativeHandle(), ImVec2(10, 10), ImVec2(20, 20)); // new texture
		dl->PopClipRect();
		dl->AddImage(other->GetNativeHandle(), ImVec2(10, 10), ImVec2(20, 20)); // scissor back, same texture
		ASSERT_EQ(dev->BeginPresent(false), GSDevice::PresentResult::OK);
		// Turned on only after BeginPresent, so its own commands stay out; the take that follows
		// empties anything recorded before.
		jxo::mtl::setCommandRecording(true);
		jxo::mtl::takeRecordedCommands();
		ImGui::Render();
		dev->RenderImGui(ImGui::GetDrawData());
		std::vector<std::string> lines;
		for (std::string& l : jxo::mtl::takeRecordedCommands())
		{
			// Comparing rfind(x, 0) with 0 tests for a prefix. "draw-indexed " is 13 characters
			// long, so the cut falls at the space after the index count and drops the other
			// arguments.
			if (l.rfind("scissor", 0) == 0 || l.rfind("texture", 0) == 0 || l.rfind("draw-indexed", 0) == 0 ||
				l.rfind("vertex-bytes", 0) == 0)
				lines.push_back(l.substr(0, l.rfind("draw-indexed", 0) == 0 ? l.find(' ', 13) : std::string::npos));
		}
		// The first two rectangles share one command of 2 * 6 indices and need no scissor, as the
		// whole surface is already set. The clip from (5, 6) to (50, 60) becomes origin 5 6 and
		// size 45 54. The last image changes only the scissor, so no texture line comes before its
		// draw.
		EXPECT_EQ(lines,
			(std::vector<std::string>{"vertex-bytes 1 16", "texture 0", "draw-indexed 12", "scissor 5 6 45 54", "draw-indexed 6",
				"texture 0", "draw-indexed 6", "scissor 0 0 640 480", "draw-indexed 6"}));
		jxo::mtl::setCommandRecording(false);
		dev->EndPresent();
		delete other;
	}

	TEST_F(GSDeviceMTLPresentTest, AClipRectFarBeyondTheSurfaceIsClampedToItAndStillDraws)
	{
		Open();
		ImGui::NewFrame();
		ImDrawList* dl = ImGui::GetForegroundDrawList();
		// The false argument keeps ImGui from intersecting with the current clip, so the huge
		// values reach the device. 1e10 does not fit a 32-bit integer, so clamping has to come
		// before any such conversion.
		dl->PushClipRect(ImVec2(-1e10f, -1e10f), ImVec2(1e10f, 1e10f), false);
		dl->AddRectFilled(ImVec2(10, 10), ImVec2(20, 20), 0xFFFFFFFFu);
		dl->PopClipRect();
		ASSERT_EQ(dev->BeginPresent(false), GSDevice::PresentResult::OK);
		jxo::mtl::setCommandRecording(true);
		jxo::mtl::takeRecordedCommands();
		ImGui::Render();
		dev->RenderImGui(ImGui::GetDrawData());
		std::vector<std::string> lines;
		for (std::string& l : jxo::mtl::takeRecordedCommands())
		{
			if (l.rfind("scissor", 0) == 0 || l.rfind("draw-indexed", 0) == 0)
				lines.push_back(l.substr(0, l.rfind("draw-indexed", 0) == 0 ? l.find(' ', 13) : std::string::npos));
		}
		EXPECT_EQ(lines, (std::vector<std::string>{"draw-indexed 6"}))
			<< "the whole surface: no scissor, and the rectangle is drawn";
		jxo::mtl::setCommandRecording(false);
		dev->EndPresent();
	}

	TEST_F(GSDeviceMTLPresentTest, ADrawCallbackIsAnUnimplementedProgrammingError)
	{
		Open();
		ImGui::NewFrame();
		ImGui::GetForegroundDrawList()->AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
		ASSERT_EQ(dev->BeginPresent(false), GSDevice::PresentResult::OK);
		ImGui::Render();
		try
		{
			dev->RenderImGui(ImGui::GetDrawData());
			ADD_FAILURE() << "no exception";
		}
		catch (const NSException& e)
		{
			EXPECT_EQ(e.name(), "Unimplemented");
			EXPECT_EQ(e.reason(), "UserCallback not implemented");
		}
		// The exception left the render pass open and EndPresent is not called, so the pass is
		// ended by hand before TearDown destroys the device.
		dev->EndRenderPass();
		// An empty frame takes the place of the one whose draw data holds the callback.
		ImGui::NewFrame();
		ImGui::EndFrame();
	}

	TEST_F(GSDeviceMTLPresentTest, ACaptureRequestLogsThatTracesAreUnsupportedAndPresentingGoesOn)
	{
		// Set before Open because the request is read while the device is created; the log is
		// opened first too, to catch that message.
		setenv("MTL_CAPTURE", "3", 1);
		LogFile log;
		Open();
		unsetenv("MTL_CAPTURE");
		// Five frames run past the requested frame 3, so a failed capture that was tried again
		// would log its error more than once.
		for (u32 frame = 0; frame < 5; frame++)
		{
			SCOPED_TRACE(frame);
			EXPECT_EQ(Frame(0xFF000000u, 0xFFFFFFFFu), GSDevice::PresentResult::OK);
			dev->AgePool(); // the renderer counts each presented frame
		}
		EXPECT_EQ(Shown(5).sequence, 5u);
		const std::string text = log.Text();
		EXPECT_NE(text.find("Metal will capture frame 3"), std::string::npos);
		const std::string error =
			"Metal Trace Capture Failed: MTLCaptureManager doesn't support GPU trace documents! (Did you forget "
			"to run with METAL_CAPTURE_ENABLED=1?)";
		ASSERT_NE(text.find(error), std::string::npos) << text;
		// The first and last match are at the same position only if the text occurs once.
		EXPECT_EQ(text.find(error), text.rfind(error)) << "once";
		std::FILE* f = std::fopen("/tmp/WEXLOMTLCapture.gputrace", "r");
		EXPECT_EQ(f, nullptr) << "no trace file";
		if (f)
			std::fclose(f);
	}
} // namespace
