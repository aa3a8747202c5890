// The renderer base on the CPU test device: placement on the surface, the frame merge of the two read
// circuits, the field end's device calls, device-loss recovery, the register dump, screenshots and
// their names, and the null renderer.
#include "tests/common/log_capture.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"

#include "common/RGBA8Image.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/GSRenderer.h"
#include "wexlo/GS/GSRendererNull.h"
#include "wexlo/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/PerformanceMetrics.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/EmuFolders.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
	namespace fs = std::filesystem;

	// Spells a rectangle as the CPU device's call log does, since tests look for the result inside
	// logged lines. Whole numbers print without a decimal point.
	std::string Rect(const GSVector4& r)
	{
		return fmt::format("{},{},{},{}", r.x, r.y, r.z, r.w);
	}

	// A renderer whose outputs the test scripts: each circuit's texture (made on the device at the
	// frame-buffer size), its scale and offset; every call is written down.
	class ScriptedRenderer final : public GSRenderer
	{
	public:
		void Draw() override {}
		GSTexture* GetOutput(int i, float& scale, int& y_offset) override
		{
			// The index is recorded before it is mapped, so a joint read of both circuits stays
			// visible as -1 even though it is served from circuit 0's texture.
			output_calls.push_back(i);
			const int k = i < 0 ? 0 : i;
			if (!give[k])
				return nullptr;
			// Made at the first read, when the device is sure to exist, and handed out again for
			// later fields. One solid colour per circuit lets a pixel of the result tell which
			// circuit it came from.
			if (!textures[k])
			{
				textures[k] = g_gs_device->CreateRenderTarget(640, 448, GSTexture::Format::RGBA8, false);
				const std::vector<u32> pixels(640 * 448, colour[k]);
				textures[k]->Update(GSVector4i(0, 0, 640, 448), pixels.data(), 640 * 4);
			}
			scale = scales[k];
			y_offset = offsets[k];
			return textures[k];
		}
		GSTexture* GetFeedbackOutput(float& scale) override
		{
			feedback_calls++;
			scale = 1.0f;
			// Goes through GetOutput, so a feedback read also adds a 0 to output_calls. The
			// circuit's own offset is passed as the output argument and is simply assigned to
			// itself.
			return GetOutput(0, scale, offsets[0]);
		}
		float GetUpscaleMultiplier() override { return multiplier; }
		~ScriptedRenderer() override
		{
			// The textures belong to this renderer; a circuit that was never read has a null here,
			// which delete accepts.
			for (GSTexture* t : textures)
				delete t;
		}

		using GSRenderer::DumpGSPrivRegs;
		using GSState::m_upload_queue;

		bool give[2] = {true, true};
		// Pixels hold red in the low byte and alpha in the high one, so circuit 0 is opaque red
		// and circuit 1 opaque green.
		u32 colour[2] = {0xFF0000FFu, 0xFF00FF00u};
		float scales[2] = {1.0f, 1.0f};
		int offsets[2] = {0, 0};
		float multiplier = 1.0f;
		GSTexture* textures[2] = {};
		std::vector<int> output_calls;
		int feedback_calls = 0;
	};

	void SetIdentity(const std::string& title, const std::string& serial)
	{
		VMManager::Internal::DiscIdentity id;
		id.serial = serial;
		id.title = title;
		VMManager::Internal::SetDiscIdentityForTest(id);
	}

	// Passed to the device when the factory runs, so a test that needs a feature sets it before
	// Open.
	GSDeviceFeatures s_features{};
	// In timer ticks, not seconds; tests move it on with ConvertSecondsToValue.
	Common::Timer::Value s_fake_now = 0;
	Common::Timer::Value FakeNow()
	{
		return s_fake_now;
	}

	// The factories ignore the type they are asked for, so opening with Metal or Null still gives
	// the CPU device.
	std::unique_ptr<GSDevice> MakeCPUDevice(GSRendererType)
	{
		return std::make_unique<GSDeviceCPU>(s_features);
	}
	std::unique_ptr<GSRenderer> MakeNull(GSRendererType)
	{
		return std::make_unique<GSRendererNull>();
	}
	std::unique_ptr<GSRenderer> MakeScripted(GSRendererType)
	{
		return std::make_unique<ScriptedRenderer>();
	}

	// NTSC display registers for a 640 x 448 picture in frame buffer `fbp` (pages) on circuit i.
	void SetCircuit(GSPrivRegSet& regs, int i, u64 fbp)
	{
		// FBW counts 64 pixels: 10 is a buffer 640 wide.
		const u64 dispfb = fbp | (10ull << 9);
		// DW and DH are stored less one. DW 2559 is 2560 clocks, and MAGH 3 means four clocks to a
		// pixel, so 640 pixels; DH 447 is 448 lines. The position is DX 652, DY 25.
		const u64 display = (652ull) | (25ull << 12) | (3ull << 23) | (2559ull << 32) | (447ull << 44);
		(i == 0 ? regs.DISPFB1 : regs.DISPFB2) = dispfb;
		(i == 0 ? regs.DISPLAY1 : regs.DISPLAY2) = display;
	}

	class GSRendererTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// These settings are globals that tests change freely; TearDown puts them back even
			// when a test stops at a failed ASSERT.
			saved_config = GSConfig;
			saved_aspect = EmuConfig.RuntimeAspectRatio;
			saved_custom = EmuConfig.RuntimeCustomAspectRatio;
			saved_snapshots = EmuFolders::Snapshots;
			// PMODE is 0 after this, so both circuits are off until a test turns one on. The
			// renderer is given a pointer to this block, so a test can also change registers after
			// Open.
			std::memset(&regs, 0, sizeof(regs));
			regs.SMODE1 = 2ull << 13; // NTSC
			// Keeps what earlier tests did in the same process, such as a warning already given,
			// from counting here.
			GSRenderer::ResetProcessStateForTest();
			GSRenderer::SetLossClockForTest(nullptr);
			Host::ClearOSDMessages();
			// mkdtemp writes the final name over the X's, so this has to be a writable array.
			char pattern[] = "/tmp/gs-renderer-XXXXXX";
			ASSERT_NE(mkdtemp(pattern), nullptr);
			dir = pattern;
			EmuFolders::Snapshots = dir;
		}
		void TearDown() override
		{
			// Writers may still be using the folder and the globals restored below, so they finish
			// before anything else is taken down.
			GSJoinSnapshotThreads();
			// Tests that call GSclose themselves arrive here with no renderer.
			if (g_gs_renderer)
				GSclose();
			GSSetFactories(nullptr, nullptr);
			GSSetSnapshotClockForTest(nullptr);
			SetIdentity("", "");
			GSConfig = saved_config;
			EmuConfig.RuntimeAspectRatio = saved_aspect;
			EmuConfig.RuntimeCustomAspectRatio = saved_custom;
			EmuFolders::Snapshots = saved_snapshots;
			s_features = GSDeviceFeatures{};
			fs::remove_all(dir);
		}

		void Open(GSRendererFactory renderer = MakeScripted)
		{
			// GSopen makes the device and renderer through the factories, so they are set first.
			GSSetFactories(MakeCPUDevice, renderer);
			ASSERT_TRUE(GSopen(GSConfig, GSRendererType::Metal, &regs, GSVSyncMode::Disabled, false));
			// Every expected present rectangle assumes this window size. The log is cleared
			// afterwards, so it starts with the test's own calls.
			Device().ResizeWindow(1920, 1080, 1.0f);
			Device().ClearCalls();
		}
		// The cast is unchecked and holds only after Open with the default factory. Tests on the
		// null renderer use g_gs_renderer instead.
		ScriptedRenderer& R() { return static_cast<ScriptedRenderer&>(*g_gs_renderer); }
		// Looked up on every call because recovery from a loss replaces the device; a reference
		// kept across one would dangle.
		GSDeviceCPU& Device() { return static_cast<GSDeviceCPU&>(*g_gs_device); }
		// Names of the device calls in order, of the kinds asked for.
		std::vector<std::string> CallNames(std::initializer_list<const char*> kinds)
		{
			std::vector<std::string> out;
			// A kind matches a line that equals it or has it followed by a space, so a longer call
			// name with the same beginning is not taken for it. The order of the log is kept.
			for (const std::string& line : Device().Calls())
				for (const char* k : kinds)
					if (line.rfind(std::string(k) + " ", 0) == 0 || line == k)
						out.push_back(k);
			return out;
		}
		int Messages(const std::string& key)
		{
			int n = 0;
			for (const Host::OSDMessage& m : Host::GetOSDMessages())
				n += m.key == key;
			return n;
		}

		GSPrivRegSet regs;
		std::string dir;
		WexloConfig::GSOptions saved_config;
		AspectRatioType saved_aspect;
		float saved_custom;
		std::string saved_snapshots;
	};

	// Needs no open GS, so it stays outside the fixture and saves the settings itself.
	TEST(GSRendererPlacement, DrawRectangleTable)
	{
		const WexloConfig::GSOptions saved = GSConfig;
		const AspectRatioType saved_aspect = EmuConfig.RuntimeAspectRatio;
		struct Case
		{
			const char* what;
			AspectRatioType aspect;
			float custom;
			float stretch_y;
			bool integer;
			u32 alignment;
			bool flip;
			bool progressive;
			s32 ww, wh;
			GSVector4i src;
			GSVector2i size;
			GSVector4 expect;
		};
		const GSVector4i full(0, 0, 640, 448);
		// At 4:3 a height of 1080 gives a width of 1440, and (1920 - 1440) / 2 = 240 on each side.
		// Integer scaling cuts 340 / 100 = 3.4 to 3, so 300 pixels with 20 around them. At 3:2 the
		// width is 1620 and the bars 150; a custom 2:1 is held by the width, 960 high with 60
		// above and below. A source half as wide as the frame gets half of 1440, 720 wide from x =
		// 600.
		const Case cases[] = {
			{"4:3 in 16:9 is pillarboxed", AspectRatioType::R4_3, 0, 100, false, 0, false, false, 1920, 1080, full, {640, 448},
				{240, 0, 1680, 1080}},
			{"3.4x fit drawn at 3x, centred", AspectRatioType::Stretch, 0, 100, true, 0, false, false, 340, 340, {0, 0, 100, 100},
				{100, 100}, {20, 20, 320, 320}},
			{"half vertical stretch", AspectRatioType::R4_3, 0, 50, false, 0, false, false, 1920, 1080, full, {640, 448},
				{240, 270, 1680, 810}},
			{"left and top alignment", AspectRatioType::R4_3, 0, 50, false, 1, false, false, 1920, 1080, full, {640, 448},
				{0, 0, 1440, 540}},
			{"right and bottom alignment", AspectRatioType::R4_3, 0, 50, false, 2, false, false, 1920, 1080, full, {640, 448},
				{480, 540, 1920, 1080}},
			{"lower-left origin flips the top", AspectRatioType::R4_3, 0, 50, false, 1, true, false, 1920, 1080, full, {640, 448},
				{0, 540, 1440, 1080}},
			{"auto, progressive is 3:2", AspectRatioType::RAuto4_3_3_2, 0, 100, false, 0, false, true, 1920, 1080, full,
				{640, 448}, {150, 0, 1770, 1080}},
			{"auto, interlaced is 4:3", AspectRatioType::RAuto4_3_3_2, 0, 100, false, 0, false, false, 1920, 1080, full,
				{640, 448}, {240, 0, 1680, 1080}},
			{"auto with a custom 2:1", AspectRatioType::RAuto4_3_3_2, 2.0f, 100, false, 0, false, true, 1920, 1080, full,
				{640, 448}, {0, 60, 1920, 1020}},
			{"a cropped source keeps its own ratio", AspectRatioType::R4_3, 0, 100, false, 0, false, false, 1920, 1080,
				{0, 0, 320, 448}, {640, 448}, {600, 0, 1320, 1080}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			EmuConfig.RuntimeAspectRatio = c.aspect;
			EmuConfig.RuntimeCustomAspectRatio = c.custom;
			GSConfig.StretchY = c.stretch_y;
			GSConfig.IntegerScaling = c.integer;
			// Settings are read from the globals at the time of the call, so each case sets all
			// four before it.
			const GSVector4 r = CalculateDrawDstRect(c.ww, c.wh, c.src, c.size, c.alignment, c.flip, c.progressive);
			EXPECT_NEAR(r.x, c.expect.x, 0.01f);
			EXPECT_NEAR(r.y, c.expect.y, 0.01f);
			EXPECT_NEAR(r.z, c.expect.z, 0.01f);
			EXPECT_NEAR(r.w, c.expect.w, 0.01f);
		}
		GSConfig = saved;
		EmuConfig.RuntimeAspectRatio = saved_aspect;
		EmuConfig.RuntimeCustomAspectRatio = 0.0f;
	}

	TEST_F(GSRendererTest, HalfPixelSpriteOffsetByMultiplier)
	{
		Open();
		GSConfig.UserHacks_HalfPixelOffset = 1;
		// Whole multipliers above 1 get an offset a little larger than themselves. 1 and 1.4 get
		// none.
		const std::pair<float, float> cases[] = {
			{3.0f, 3.1f}, {5.0f, 5.3f}, {4.0f, 4.2f}, {1.0f, 0.0f}, {1.4f, 0.0f}, {6.0f, 6.2f}};
		for (const auto& [m, expect] : cases)
		{
			R().multiplier = m;
			EXPECT_FLOAT_EQ(R().GetModXYOffset(), expect) << "multiplier " << m;
		}
		GSConfig.UserHacks_HalfPixelOffset = 2;
		// The same multiplier gave 3.1 in mode 1, so it is the mode that turns the offset off.
		R().multiplier = 3.0f;
		EXPECT_EQ(R().GetModXYOffset(), 0.0f);
	}

	TEST_F(GSRendererTest, BothCircuitsOffPresentNoImageButStillPresentTheOverlays)
	{
		Open();
		// PMODE is still 0 from SetUp, so no circuit is read and nothing is merged, yet the
		// present is opened and closed.
		GSvsync(0, true);
		EXPECT_TRUE(R().output_calls.empty());
		EXPECT_EQ(R().GetInternalResolution().x, 0);
		EXPECT_EQ(R().GetInternalResolution().y, 0);
		EXPECT_EQ(CallNames({"DoMerge", "BeginPresent", "PresentRect", "EndPresent"}),
			(std::vector<std::string>{"BeginPresent", "EndPresent"}));
	}

	TEST_F(GSRendererTest, MatchingCircuitsAreReadOnceAndTheSamePictureIsMergedOnce)
	{
		// EN1 and EN2 together. Both circuits then name the same buffer at the same place, which
		// is what allows the single read logged as -1.
		regs.PMODE = 3;
		SetCircuit(regs, 0, 0);
		SetCircuit(regs, 1, 0);
		Open();
		R().multiplier = 2.0f;
		GSvsync(0, true);
		EXPECT_EQ(R().output_calls, std::vector<int>{-1});
		const std::vector<std::string> merges = Device().CallsNamed("DoMerge");
		ASSERT_EQ(merges.size(), 1u);
		// Circuit 0 shows what circuit 1 shows, in the same place: only circuit 1's texture is merged.
		EXPECT_EQ(merges[0].rfind(fmt::format("DoMerge 0 {} 0 ", GSDeviceCPU::IdOf(R().textures[0])), 0), 0u) << merges[0];
		// The merged frame is the display's resolution times the upscale multiplier.
		const GSVector2T<int> res = R().GetPCRTC().GetResolution();
		EXPECT_EQ(res.x, 640);
		// With the multiplier at 2 the merged frame is 1280 wide for a display of 640.
		EXPECT_EQ(R().GetInternalResolution().x, 2 * res.x);
		EXPECT_EQ(R().GetInternalResolution().y, 2 * res.y);
	}

	TEST_F(GSRendererTest, WhichCircuitsAreRead)
	{
		struct Case
		{
			const char* what;
			// The weight of circuit 0 comes from ALP when MMOD is set: 255 covers circuit 1
			// completely, 128 lets it through, and 0, where the case leaves ALP out, makes circuit
			// 0 invisible.
			u64 pmode;
			u64 extwrite;
			u64 extbuf;
			// The indices in the order GetOutput saw them. The last 0 in the write-back case is
			// the feedback read, which passes through GetOutput as well.
			std::vector<int> reads;
			int feedback;
		};
		// PMODE: EN1 bit 0, EN2 bit 1, MMOD bit 5, AMOD bit 6, SLBG bit 7, ALP bits 8-15.
		const Case cases[] = {
			{"circuit 0 opaque over an equal rectangle hides circuit 1", 3 | (1 << 5) | (255 << 8), 0, 0, {0}, 0},
			{"circuit 0 half transparent does not hide it", 3 | (1 << 5) | (128 << 8), 0, 0, {0, 1}, 0},
			{"circuit 1 blended by its own alpha is always read", 3 | (1 << 5) | (1 << 6) | (255 << 8), 0, 0, {0, 1}, 0},
			{"background from the colour register leaves circuit 1 out", 3 | (1 << 7) | (128 << 8), 0, 0, {0}, 0},
			{"invisible circuit 0 is not read", 3 | (1 << 5) | (1 << 6), 0, 0, {1}, 0},
			{"invisible circuit 0 is read for the write-back", 3 | (1 << 5) | (1 << 6), 1, 0, {0, 1, 0}, 1},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			regs.PMODE = c.pmode;
			regs.EXTWRITE = c.extwrite;
			regs.EXTBUF = c.extbuf;
			SetCircuit(regs, 0, 0);
			// A different buffer from circuit 0, so the two reads cannot be joined into one.
			SetCircuit(regs, 1, 70);
			Open();
			GSvsync(0, true);
			EXPECT_EQ(R().output_calls, c.reads);
			EXPECT_EQ(R().feedback_calls, c.feedback);
			// Each case opens its own GS, so the recorded calls start empty; after the last one
			// TearDown finds nothing to close.
			GSclose();
		}
	}

	TEST_F(GSRendererTest, InterlacedOutputMovesTheFieldAndChoosesTheDeinterlacer)
	{
		struct Case
		{
			const char* what;
			u8 mode;
			// Bit 0 is INT and bit 1 FFMD: 1 is the frame mode of the table, 3 the field mode.
			u64 smode2;
			u32 field;
			float scale;
			bool interlace_pass;
			// How far the picture moves down in the merged frame, in scaled pixels: one line at
			// scale 2 is 2.
			float top;
		};
		// Display top 25 at NTSC's standard offset is line 0 of the frame.
		const Case cases[] = {
			{"automatic, frame mode, no change: no pass", 0, 1, 1, 1.0f, false, 0.0f},
			{"automatic, field mode: adaptive, odd field one line down", 0, 3, 1, 1.0f, true, 1.0f},
			{"automatic, field mode, scale 2: two lines down", 0, 3, 1, 2.0f, true, 2.0f},
			{"off: no pass and no offset", 1, 3, 1, 1.0f, false, 0.0f},
			{"weave, bottom first: field 1 becomes 0", 3, 3, 1, 1.0f, true, 0.0f},
			{"bob: no offset in the merge", 4, 3, 1, 1.0f, true, 0.0f},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			GSConfig.deinterlace_mode = c.mode;
			regs.PMODE = 1;
			regs.SMODE2 = c.smode2;
			regs.SYNCV = 1; // interlaced scan-out
			SetCircuit(regs, 0, 0);
			Open();
			R().scales[0] = c.scale;
			GSvsync(c.field, true);
			EXPECT_EQ(Device().Count("DoInterlace") > 0, c.interlace_pass);
			const std::vector<std::string> merges = Device().CallsNamed("DoMerge");
			ASSERT_EQ(merges.size(), 1u);
			const GSVector4i disp = R().GetPCRTC().display[0].displayRect;
			const std::string dst =
				Rect(GSVector4(static_cast<float>(disp.x) * c.scale, static_cast<float>(disp.y) * c.scale + c.top,
					static_cast<float>(disp.z) * c.scale, static_cast<float>(disp.w) * c.scale + c.top));
			// The spaces around the rectangle stop it from matching part of a longer number.
			EXPECT_NE(merges[0].find(" " + dst + " "), std::string::npos) << merges[0] << " wants " << dst;
			GSclose();
		}
	}

	TEST_F(GSRendererTest, OneFieldEndCallsTheFrontEndsInOrderAndPresentsThePlacedImage)
	{
		// Sharpening needs both this device feature and CASMode; the next test leaves the feature
		// out.
		s_features.cas_sharpening = 1;
		// Bob gives a DoInterlace call for this field-mode signal, so each optional pass appears
		// in the order checked below.
		GSConfig.deinterlace_mode = 4; // bob
		GSConfig.ShadeBoost = true;
		GSConfig.fxaa = true;
		GSConfig.linear_present_mode = 2;
		GSConfig.CASMode = 1;
		EmuConfig.RuntimeAspectRatio = AspectRatioType::R4_3;
		regs.PMODE = 1;
		regs.SMODE2 = 3;
		regs.SYNCV = 1;
		SetCircuit(regs, 0, 0);
		Open();
		GSvsync(0, true);
		EXPECT_EQ(CallNames({"DoMerge", "DoInterlace", "DoShadeBoost", "DoFXAA", "DoStretchRect", "DoCAS", "BeginPresent",
					  "PresentRect", "EndPresent"}),
			(std::vector<std::string>{"DoMerge", "DoInterlace", "DoShadeBoost", "DoFXAA", "DoStretchRect", "DoCAS",
				"BeginPresent", "PresentRect", "EndPresent"}));
		// The sharpened picture is presented whole, pillarboxed at 4:3 into 1920 x 1080.
		const std::vector<std::string> presents = Device().CallsNamed("PresentRect");
		ASSERT_EQ(presents.size(), 1u);
		// The source is the whole texture, 0 to 1 both ways, and the target is 1440 pixels wide
		// with 240 on each side.
		EXPECT_NE(presents[0].find(" 0,0,1,1 0 240,0,1680,1080 "), std::string::npos) << presents[0];
		EXPECT_EQ(Rect(GSRenderer::GetLastPresentRect()), "240,0,1680,1080");
	}

	TEST_F(GSRendererTest, SharpeningWithoutDeviceSupportWarnsOncePerProcess)
	{
		GSConfig.CASMode = 1;
		regs.PMODE = 1;
		SetCircuit(regs, 0, 0);
		Open();
		// Three fields, so a warning given per field would be counted three times.
		for (u32 f = 0; f < 3; f++)
			GSvsync(f & 1, true);
		EXPECT_EQ(Messages("CASUnsupported"), 1);
		EXPECT_EQ(Device().Count("DoCAS"), 0u);
		EXPECT_EQ(Device().Count("PresentRect"), 3u) << "presentation goes on unsharpened";
	}

	TEST_F(GSRendererTest, RepeatedFramesAreSkippedThreeTimesAndTheFourthIsPresented)
	{
		// The internal frame rate counts display blits: a merge that shows a frame buffer is one, taken
		// by the next field.
		static Common::Timer::Value perf_now = 0;
		// The clock is a plain function without captures, which is why perf_now is static.
		PerformanceMetrics::Internal::SetClockForTest([] { return perf_now; });
		PerformanceMetrics::Reset();
		// Two updates that report a display blit, one second apart, make the metrics settle on
		// counting blits. The ASSERT makes sure of it, as the skipping checked below rests on that
		// method.
		PerformanceMetrics::Update(false, true, false);
		perf_now += Common::Timer::ConvertSecondsToValue(1.0);
		PerformanceMetrics::Update(false, true, false);
		ASSERT_EQ(PerformanceMetrics::GetInternalFPSMethod(), PerformanceMetrics::InternalFPSMethod::DISPFBBlit);

		GSConfig.SkipDuplicateFrames = true;
		SetCircuit(regs, 0, 0);
		Open();
		const auto skipped = [&](u32 fields)
		{
			std::vector<bool> out;
			for (u32 f = 0; f < fields; f++)
			{
				// With the log cleared for each field, exactly one BeginPresent must be found,
				// skipped or not.
				Device().ClearCalls();
				GSvsync(f & 1, false);
				// A skipped frame still opens a skipped present for the overlays.
				const std::vector<std::string> begins = Device().CallsNamed("BeginPresent");
				EXPECT_EQ(begins.size(), 1u);
				// EXPECT does not stop the test, so an empty list is ruled out before the first
				// element is read.
				out.push_back(!begins.empty() && begins[0] == "BeginPresent true");
			}
			return out;
		};
		// Nothing on the display: no blits, every frame repeats the last.
		regs.PMODE = 0;
		// After three skips in a row the count starts again, so a still picture is presented every
		// fourth field.
		EXPECT_EQ(skipped(8), (std::vector<bool>{true, true, true, false, true, true, true, false}));
		// A circuit shown: the first field still sees the blank one before it, then every field is new.
		regs.PMODE = 1;
		EXPECT_EQ(skipped(5), (std::vector<bool>{true, false, false, false, false}));
		EXPECT_EQ(g_perfmon.TakeDisplayBlits(), 1u) << "the last merge's blit waits for the next field";
		// The clock hook is process-wide and would stay in place for later tests.
		PerformanceMetrics::Internal::SetClockForTest(nullptr);
	}

	TEST_F(GSRendererTest, AnIdleFrameDoesNotAgeThePool)
	{
		Open();
		const u32 before = Device().GetPoolFrame();
		// The last argument marks the frame as idle; the same call without it moves the pool's
		// frame count on by one.
		R().VSync(0, false, true);
		EXPECT_EQ(Device().GetPoolFrame(), before);
		R().VSync(1, false, false);
		EXPECT_EQ(Device().GetPoolFrame(), before + 1);
		EXPECT_TRUE(R().IsIdleFrame());
	}

	TEST_F(GSRendererTest, DeviceLossesTwentySecondsApartAreBothRecovered)
	{
		GSRenderer::SetLossClockForTest(FakeNow);
		s_fake_now = Common::Timer::ConvertSecondsToValue(100.0);
		Open();
		for (int loss = 0; loss < 2; loss++)
		{
			Host::ClearOSDMessages();
			Device().device_lost = true;
			// The loss is found when the present begins: that frame is given up with false, and a
			// new device is made within the same call.
			EXPECT_FALSE(R().BeginPresentFrame(false));
			EXPECT_FALSE(Device().device_lost) << "a new device replaces the lost one";
			// Device() is already the new device here, so this reads a fresh log: nothing was
			// begun on it during the failed call.
			EXPECT_EQ(Device().Count("BeginPresent"), 0u);
			EXPECT_EQ(Messages("GSDeviceLost"), 1);
			EXPECT_TRUE(R().BeginPresentFrame(false));
			// The successful BeginPresentFrame needs its EndPresent before the next round.
			g_gs_device->EndPresent();
			// Twenty seconds is far enough apart to recover again, while the next test shows that
			// ten is not.
			s_fake_now += Common::Timer::ConvertSecondsToValue(20.0);
		}
		GSRenderer::SetLossClockForTest(nullptr);
	}

	TEST_F(GSRendererTest, DeviceLossesTenSecondsApartEndTheProcess)
	{
		// The threadsafe style runs the test again from the start in a new process, instead of
		// carrying on from a fork that has lost the other threads.
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		EXPECT_DEATH(
			{
				GSRenderer::SetLossClockForTest(FakeNow);
				s_fake_now = Common::Timer::ConvertSecondsToValue(100.0);
				Open();
				Device().device_lost = true;
				R().BeginPresentFrame(false);
				s_fake_now += Common::Timer::ConvertSecondsToValue(10.0);
				Device().device_lost = true;
				R().BeginPresentFrame(false);
			},
			"Host GPU lost too many times, device is probably completely wedged.");
	}

	TEST_F(GSRendererTest, RegisterDumpSpellsEveryFieldFromItsBits)
	{
		regs.PMODE = 0x1 | (0x5 << 2) | (1 << 5) | (0x80 << 8);                          // EN1, CRTMD 5, MMOD, ALP 0x80
		regs.DISPFB1 = 0x12 | (10ull << 9) | (2ull << 15) | (7ull << 32) | (9ull << 43); // FBP 0x12, FBW 10, PSM 2, DBX 7, DBY 9
		regs.DISPLAY1 = 652 | (25ull << 12) | (3ull << 23) | (1ull << 27) | (2559ull << 32) | (447ull << 44);
		// EN2 is clear in PMODE, so the text below has no DISPFB1 or DISPLAY1 line even though
		// this register is filled in.
		regs.DISPFB2 = 0x1FF; // circuit 2 off: not written
		// Fields on both sides of bit 32 are set and the rest left at zero, so a wrong shift shows
		// up as a value under the wrong name.
		regs.SMODE1 = 0x4 | (32ull << 3) | (2ull << 13) | (1ull << 18) | (3ull << 30) | (1ull << 33) | (1ull << 36);
		regs.SMODE2 = 0x1 | (0x2 << 2);
		regs.SRFSH = 0x0000000800000004ull;
		regs.SYNCH1 = 0x1122334455667788ull;
		regs.SYNCH2 = 0x00000000000000FFull;
		// VFP 3, VFPE 1, VBP 33, VBPE 2, VDP 480 and VS 6, each at its own shift; the text lists
		// them by name and not by position.
		regs.SYNCV = 3 | (1ull << 10) | (33ull << 20) | (2ull << 32) | (480ull << 42) | (6ull << 53);
		regs.CSR = 0xABCD00000010ull;
		regs.BGCOLOR = 0x10 | (0x20 << 8) | (0x30 << 16);
		regs.EXTBUF =
			0x2A0 | (4ull << 14) | (1ull << 20) | (1ull << 22) | (2ull << 23) | (1ull << 25) | (100ull << 32) | (50ull << 43);
		regs.EXTDATA = 5 | (6ull << 12) | (3ull << 23) | (1ull << 27) | (639ull << 32) | (223ull << 44);
		regs.EXTWRITE = 1;
		Open();
		const std::string path = dir + "/regs.txt";
		ASSERT_TRUE(R().DumpGSPrivRegs(path));
		std::ifstream in(path);
		std::stringstream text;
		text << in.rdbuf();
		// The dump numbers circuits from 0, so DISPFB1 is printed as DISPFB0. Its base is turned
		// from pages into blocks, 0x12 * 32 = 0x240, while EXTBUF's base is printed as stored.
		// Registers without named fields are printed as two 32-bit halves, the low one first.
		EXPECT_EQ(text.str(),
			"DISPFB0: { BP: 0x00240, BW: 10, PSM: 2, DBX: 7, DBY: 9 }\n"
			"DISPLAY0: { DX: 652, DY: 25, DW: 2559, DH: 447, MAGH: 3, MAGV: 1 }\n"
			"PMODE: { EN1: 1, EN2: 0, CRTMD: 5, MMOD: 1, AMOD: 0, SLBG: 0, ALP: 128 }\n"
			"SMODE1: { CLKSEL: 3, CMOD: 2, EX: 0, GCONT: 0, LC: 32, NVCK: 0, PCK2: 0, PEHS: 0, PEVS: 0, PHS: 0, PRST: 0, PVS: 0, RC: 4, SINT: 0, "
			"SLCK: 0, SLCK2: 1, SPML: 0, T1248: 0, VCKSEL: 0, VHP: 1, XPCK: 1 }\n"
			"SMODE2: { INT: 1, FFMD: 0, DPMS: 2 }\n"
			"SRFSH: { U32_0: 0x00000004, U32_1: 0x00000008 }\n"
			"SYNCH1: { U32_0: 0x55667788, U32_1: 0x11223344 }\n"
			"SYNCH2: { U32_0: 0x000000ff, U32_1: 0x00000000 }\n"
			"SYNCV: { VBP: 33, VBPE: 2, VDP: 480, VFP: 3, VFPE: 1, VS: 6 }\n"
			"CSR: { U32_0: 0x00000010, U32_1: 0x0000abcd }\n"
			"BGCOLOR: { B: 48, G: 32, R: 16 }\n"
			"EXTBUF: { BP: 0x002a0, BW: 4, FBIN: 1, WFFMD: 1, EMODA: 2, EMODC: 1, WDX: 100, WDY: 50 }\n"
			"EXTDATA: { SX: 5, SY: 6, SMPH: 3, SMPV: 1, WW: 639, WH: 223 }\n"
			"EXTWRITE: { EN: 1 }\n");
		// The temporary file must be gone once the dump has its final name.
		EXPECT_FALSE(fs::exists(path + ".tmp"));
		EXPECT_FALSE(R().DumpGSPrivRegs(dir + "/missing/regs.txt")) << "a file that cannot be made is skipped";
	}

	TEST_F(GSRendererTest, BaseNamesCountWithinASecond)
	{
		// File names carry local time, so the zone is fixed to match the time that timegm builds
		// below.
		setenv("TZ", "UTC", 1);
		tzset();
		// Static, as the clock function captures nothing; moving it on by one moves the name to
		// the next second.
		static std::time_t now = 0;
		std::tm t{};
		// tm_year counts from 1900 and tm_mon from 0.
		t.tm_year = 2026 - 1900;
		t.tm_mon = 0;
		t.tm_mday = 2;
		t.tm_hour = 3;
		t.tm_min = 4;
		t.tm_sec = 5;
		now = timegm(&t);
		GSSetSnapshotClockForTest([] { return now; });

		SetIdentity("T", "S");
		// The first name in a second is plain and further ones get _(2), _(3). When the second
		// changes the count starts again.
		EXPECT_EQ(GSGetBaseFilename(), "T_S_20260102030405");
		EXPECT_EQ(GSGetBaseFilename(), "T_S_20260102030405_(2)");
		EXPECT_EQ(GSGetBaseFilename(), "T_S_20260102030405_(3)");
		now++;
		SetIdentity("T", "");
		EXPECT_EQ(GSGetBaseFilename(), "T_20260102030406");
		now++;
		SetIdentity("", "");
		// An empty serial drops its underscore, but an empty title still leaves the one before the
		// time.
		EXPECT_EQ(GSGetBaseFilename(), "_20260102030407");
		now++;
		SetIdentity("A:B*C/D", "SL:1");
		// The characters ':', '*' and '/' each become an underscore, in the title and in the
		// serial.
		EXPECT_EQ(GSGetBaseFilename(), "A_B_C_D_SL_1_20260102030408");
	}

	TEST_F(GSRendererTest, GameFoldersNeverLeaveTheSnapshotsFolder)
	{
		GSConfig.OrganizeScreenshotsByGame = true;
		// Titles that name no folder of their own, "..", "." and the empty one, fall back to the
		// snapshots folder. Slashes become underscores, so "../../etc" is one folder called
		// ".._.._etc" inside it.
		const std::pair<const char*, std::string> cases[] = {{"Game", dir + "/Game"}, {"..", dir}, {".", dir}, {"", dir},
			{"../../etc", dir + "/.._.._etc"}, {"a/b", dir + "/a_b"}};
		for (const auto& [title, folder] : cases)
		{
			SetIdentity(title, "");
			const std::string name = GSGetBaseSnapshotFilename();
			EXPECT_EQ(fs::path(name).parent_path().string(), folder) << "title '" << title << "'";
		}
		// Asking for the name is enough to create the game's folder.
		EXPECT_TRUE(fs::is_directory(dir + "/Game"));
	}

	TEST_F(GSRendererTest, QueuedSnapshotNames)
	{
		Open();
		R().QueueSnapshot(dir + "/shot.PNG", 0);
		// The extension is recognised in any case and removed; the real one depends on the
		// configured format.
		EXPECT_EQ(R().GetPendingSnapshot(), dir + "/shot");
		R().QueueSnapshot(dir + "/other.png", 0);
		EXPECT_EQ(R().GetPendingSnapshot(), dir + "/shot") << "a request while one is pending is ignored";
		// Also drops the pending request, without which the next one would be ignored like the
		// last.
		R().StopGSDump();
		R().QueueSnapshot(dir + "/shot.jpg", 0);
		// ".jpg" does not count as a snapshot name, so one is generated in the snapshots folder
		// instead.
		EXPECT_EQ(fs::path(R().GetPendingSnapshot()).parent_path().string(), dir);
		EXPECT_NE(R().GetPendingSnapshot(), dir + "/shot");
		R().StopGSDump();
		R().QueueSnapshot(".png", 0);
		EXPECT_EQ(fs::path(R().GetPendingSnapshot()).parent_path().string(), dir)
			<< "nothing before the extension: a generated name";
	}

	TEST_F(GSRendererTest, ScreenshotIsWrittenInTheConfiguredFormatFromTheMergedFrame)
	{
		GSConfig.ScreenshotFormat = 0;
		GSConfig.ScreenshotSize = 1; // internal resolution, aspect corrected
		EmuConfig.RuntimeAspectRatio = AspectRatioType::R4_3;
		regs.PMODE = 1;
		SetCircuit(regs, 0, 0);
		Open();
		R().QueueSnapshot(dir + "/shot.PNG", 0);
		// The field end takes the request and hands the picture to a writer thread. The name is
		// empty straight away, but the file is complete only after the join below.
		GSvsync(0, true);
		EXPECT_TRUE(R().GetPendingSnapshot().empty());
		GSJoinSnapshotThreads();
		RGBA8Image image;
		ASSERT_TRUE(image.LoadFromFile((dir + "/shot.png").c_str()));
		// 640 x 448 widened to 4:3.
		EXPECT_EQ(image.GetWidth(), 640u);
		// 640 * 3 / 4 = 480: the width is kept and the 448 lines are stretched.
		EXPECT_EQ(image.GetHeight(), 480u);
		// Only circuit 0 is on, so the middle of the picture has its colour.
		EXPECT_EQ(image.GetPixel(320, 240), R().colour[0]);
		EXPECT_FALSE(fs::exists(dir + "/shot.png.tmp"));
		bool saved = false;
		for (const Host::OSDMessage& m : Host::GetOSDMessages())
			saved |= m.key == "GSScreenshot_" + dir + "/shot.png" && m.text == "Saved screenshot to 'shot.png'.";
		EXPECT_TRUE(saved);
	}

	TEST_F(GSRendererTest, SixteenByNineIsLetterboxedIntoTheThumbnail)
	{
		EmuConfig.RuntimeAspectRatio = AspectRatioType::R16_9;
		Open();
		GSTexture* frame = Device().CreateRenderTarget(640, 448, GSTexture::Format::RGBA8, false);
		const std::vector<u32> pixels(640 * 448, 0xFF336699u);
		frame->Update(GSVector4i(0, 0, 640, 448), pixels.data(), 640 * 4);
		// Puts the test's own frame in place of a merged one, so no field end is needed. The
		// device must let go of it again before it is deleted below.
		Device().SetOutputs(frame, frame);
		u32 w = 0, h = 0;
		std::vector<u32> out;
		ASSERT_TRUE(R().SaveSnapshotToMemory(640, 480, true, false, &w, &h, &out));
		Device().SetOutputs(nullptr, nullptr);
		delete frame;
		ASSERT_EQ(w, 640u);
		ASSERT_EQ(h, 480u);
		// 16:9 in 640 wide is 360 high, 60 rows of nothing above and below.
		const auto row_is = [&](u32 y, u32 v)
		{
			for (u32 x = 0; x < w; x++)
				if (out[y * w + x] != v)
					return false;
			return true;
		};
		// 640 * 9 / 16 = 360 and (480 - 360) / 2 = 60, so the picture fills rows 60 to 419. The
		// rows on both sides of each edge are compared in full.
		EXPECT_TRUE(row_is(0, 0) && row_is(59, 0));
		EXPECT_TRUE(row_is(60, 0xFF336699u) && row_is(419, 0xFF336699u));
		EXPECT_TRUE(row_is(420, 0) && row_is(479, 0));
	}

	TEST_F(GSRendererTest, ManyScreenshotsQueuedAndJoined)
	{
		regs.PMODE = 1;
		SetCircuit(regs, 0, 0);
		Open();
		for (int i = 0; i < 8; i++)
		{
			// One request per field: a second one before the field end would be ignored, and a
			// file would be missing.
			R().QueueSnapshot(fmt::format("{}/s{}.png", dir, i), 0);
			GSvsync(static_cast<u32>(i & 1), true);
		}
		GSJoinSnapshotThreads();
		for (int i = 0; i < 8; i++)
			EXPECT_TRUE(fs::is_regular_file(fmt::format("{}/s{}.png", dir, i))) << i;
		// All regular files are counted, so a temporary one left by any writer makes the total
		// more than 8.
		size_t files = 0;
		for (const auto& e : fs::directory_iterator(dir))
			files += e.is_regular_file();
		EXPECT_EQ(files, 8u) << "no temporary file is left";

		// Closing the GS waits for a writer still running.
		R().QueueSnapshot(dir + "/last.png", 0);
		GSvsync(0, true);
		// No join is called here; the file must be whole because GSclose waits for its writer.
		GSclose();
		EXPECT_TRUE(fs::is_regular_file(dir + "/last.png"));
	}

	TEST_F(GSRendererTest, UnwritableFolderGivesTheFailureMessageAndNoFile)
	{
		regs.PMODE = 1;
		SetCircuit(regs, 0, 0);
		Open();
		{
			// An ordinary file where the path needs a folder. Opening something below it fails
			// whatever rights the user has, which a read-only folder would not ensure.
			std::ofstream blocker(dir + "/file");
		}
		R().QueueSnapshot(dir + "/file/shot.png", 0);
		GSvsync(0, true);
		GSJoinSnapshotThreads();
		bool failed = false;
		for (const Host::OSDMessage& m : Host::GetOSDMessages())
			failed |= m.key == "GSScreenshot_" + dir + "/file/shot.png" && m.text == "Failed to save screenshot to 'shot.png'.";
		EXPECT_TRUE(failed);
		EXPECT_FALSE(fs::exists(dir + "/file/shot.png"));
	}

	// An exception on a writer thread would end the process: it is logged, and the writer still
	// leaves the list, so a close that joins the writers returns. The OSD clock throws on every
	// thread but the test's, so the writer's message is what throws.
	TEST_F(GSRendererTest, AWriterThatThrowsIsLoggedAndLeavesTheList)
	{
		regs.PMODE = 1;
		SetCircuit(regs, 0, 0);
		Open();
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[this]
			{
				// Static because the OSD timer takes a function without captures. The id is stored
				// before the timer is installed, so this thread can go on posting messages.
				static std::thread::id test_thread;
				test_thread = std::this_thread::get_id();
				Host::Internal::SetOSDTimer(
					[]() -> u64
					{
						if (std::this_thread::get_id() != test_thread)
							throw std::runtime_error("no clock on this thread");
						return 0;
					});
				R().QueueSnapshot(dir + "/shot.png", 0);
				GSvsync(0, true);
				GSJoinSnapshotThreads();
				// Returns only if the writer that threw has left the list; otherwise the test
				// would hang here or not exit with 0.
				GSclose();
				return 0;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("The screenshot writer for '" + dir + "/shot.png' stopped: no clock on this thread"),
			std::string::npos)
			<< child.output;
	}

	TEST_F(GSRendererTest, NullRendererPresentsNoImageAndDropsItsUploads)
	{
		GSSetFactories(MakeCPUDevice, MakeNull);
		regs.PMODE = 3;
		SetCircuit(regs, 0, 0);
		SetCircuit(regs, 1, 70);
		ASSERT_TRUE(GSopen(GSConfig, GSRendererType::Null, &regs, GSVSyncMode::Disabled, false));
		// An image transfer of 8 x 8 pixels into local memory records an upload.
		const u64 gif[] = {
			0x1000000000008004ull, 0x000000000000000Eull,              // A+D, 4 registers
			0x0000000000000000ull | (1ull << 48) | (0ull << 56), 0x50, // BITBLTBUF: DBP 0, DBW 1, DPSM 0
			0, 0x51,                                                   // TRXPOS
			8 | (8ull << 32), 0x52,                                    // TRXREG 8 x 8
			0, 0x53,                                                   // TRXDIR host to local
			0x0800000000000010ull, 0,                                  // IMAGE, 16 quadwords
		};
		// The 256 zero bytes after the tags are the picture: 8 x 8 pixels of 4 bytes, the 16
		// quadwords that the IMAGE tag announces.
		std::vector<u8> packet(sizeof(gif) + 256, 0);
		std::memcpy(packet.data(), gif, sizeof(gif));
		// The length is given in quadwords, not bytes.
		GSgifTransfer(packet.data(), static_cast<u32>(packet.size() / 16));
		GSvsync(0, true);
		EXPECT_EQ(g_gs_device->GetCurrent(), nullptr);
		EXPECT_EQ(g_gs_renderer->GetInternalResolution().x, 0);
		EXPECT_EQ(g_gs_renderer->GetInternalResolution().y, 0);
		// Nothing in this renderer draws from the queue, so the field end has to empty it or it
		// would grow with each transfer.
		EXPECT_TRUE(g_gs_renderer->GetUploadQueue().empty());
	}

	TEST_F(GSRendererTest, NullRendererDumpsFramesWithoutAThumbnail)
	{
		GSSetFactories(MakeCPUDevice, MakeNull);
		// Without compression the header can be read straight from the file.
		GSConfig.GSDumpCompression = 0;
		regs.PMODE = 1;
		SetCircuit(regs, 0, 0);
		ASSERT_TRUE(GSopen(GSConfig, GSRendererType::Null, &regs, GSVSyncMode::Disabled, false));
		g_gs_renderer->QueueSnapshot(dir + "/dump.png", 1);
		// The dump is not yet running before the first field and must be running before each later
		// one, so the loop ends early once it stops.
		for (u32 f = 0; f < 4 && g_gs_renderer->IsDumping() == (f != 0); f++)
			GSvsync(f & 1, true);
		GSvsync(0, true);
		GSvsync(1, true);
		EXPECT_FALSE(g_gs_renderer->IsDumping());
		EXPECT_EQ(Messages("GSScreenshot"), 1) << "the screenshot fails for want of an output";
		std::string dump;
		// Only the beginning of the name is compared, so the check does not depend on the dump's
		// extension.
		for (const auto& e : fs::directory_iterator(dir))
			if (e.path().filename().string().rfind("dump", 0) == 0)
				dump = e.path().string();
		ASSERT_FALSE(dump.empty());
		std::ifstream in(dump, std::ios::binary);
		// 11 words are 44 bytes: the two leading ones and the 36 bytes of header that head[1]
		// gives.
		u32 head[11] = {};
		in.read(reinterpret_cast<char*>(head), sizeof(head));
		// Magic, header size, then the fields: the header holds no serial and no picture.
		EXPECT_EQ(head[1], 36u);
		EXPECT_EQ(head[7], 0u) << "thumbnail width";
		EXPECT_EQ(head[8], 0u) << "thumbnail height";
		EXPECT_EQ(head[10], 0u) << "thumbnail bytes";
	}
} // namespace
