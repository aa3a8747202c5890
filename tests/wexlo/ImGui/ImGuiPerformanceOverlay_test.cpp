// The performance overlay: its line texts and bold spans as tables, its lines as the overlay pass
// draws them on the CPU test device (read back glyph by glyph from ImGui's background draw list), and
// the frame-time graph's ranges, series and window.
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "tests/wexlo/ImGui/OverlayFixture.h"
#include "tests/wexlo/ImGui/OverlayDrawList.h"

#include "common/FileSystem.h"
#include "common/Timer.h"
#include "tests/wexlo/emu/EE/VideoModeForTest.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/ImGui/ImGuiAdapter.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/ImGui/ImGuiOverlays.h"
#include "wexlo/PerformanceMetrics.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

namespace
{

	// Makes an owning copy, so that expectations compare by content and print the text when they
	// fail.
	std::string Text(const SmallStringBase& s)
	{
		return std::string(s.view());
	}

	// ---- Line texts ----

	TEST(PerformanceLines, SpeedLineParts)
	{
		// The target is a factor, not a percentage: 1.0 is printed as "T: 100%".
		const ImGuiOverlays::SpeedFigures figures = {
			PerformanceMetrics::InternalFPSMethod::GSPrivilegedRegister, 59.94f, 60.0f, 100.0f, 1.0f, "abc123"};
		// The parts keep the order FPS, VPS, speed, version, and " | " stands only between parts
		// that are shown, so no combination starts or ends with a separator.
		struct Case
		{
			bool fps, vps, speed, version;
			const char* line;
		} cases[] = {
			{false, false, true, false, "Speed: 100% (T: 100%)"},
			{false, true, false, false, "VPS: 60.00"},
			{false, false, false, true, "WEXLO abc123"},
			{true, true, true, true, "FPS: 59.94 [P] | VPS: 60.00 | Speed: 100% (T: 100%) | WEXLO abc123"},
			{false, true, true, false, "VPS: 60.00 | Speed: 100% (T: 100%)"},
		};
		for (const Case& c : cases)
		{
			WexloConfig::GSOptions config;
			config.OsdShowFPS = c.fps;
			config.OsdShowVPS = c.vps;
			config.OsdShowSpeed = c.speed;
			config.OsdShowVersion = c.version;
			SmallStackString<256> line;
			u32 colour = 0;
			ImGuiOverlays::FormatSpeedLine(line, &colour, config, figures);
			EXPECT_EQ(Text(line), c.line);
		}

		WexloConfig::GSOptions fps_only;
		fps_only.OsdShowSpeed = false;
		fps_only.OsdShowFPS = true;
		// Without a detection method the line reads "N/A", even though the same 29.97 is passed
		// in.
		const struct
		{
			PerformanceMetrics::InternalFPSMethod method;
			const char* line;
		} methods[] = {
			{PerformanceMetrics::InternalFPSMethod::DISPFBBlit, "FPS: 29.97 [B]"},
			{PerformanceMetrics::InternalFPSMethod::GSPrivilegedRegister, "FPS: 29.97 [P]"},
			{PerformanceMetrics::InternalFPSMethod::None, "FPS: N/A"},
		};
		for (const auto& m : methods)
		{
			SmallStackString<256> line;
			u32 colour = 0;
			ImGuiOverlays::FormatSpeedLine(line, &colour, fps_only, {m.method, 29.97f, 60.0f, 100.0f, 1.0f, ""});
			EXPECT_EQ(Text(line), m.line);
		}
	}

	TEST(PerformanceLines, SpeedColourAndTarget)
	{
		WexloConfig::GSOptions config;
		config.OsdShowSpeed = true;
		config.OsdShowFPS = config.OsdShowVPS = config.OsdShowVersion = false;
		// The colour follows the unrounded speed: 94.9 is printed as 95% but is already red, while
		// 95 and 105 themselves stay white. The limits do not move with the target, so 50% is red
		// even when the target is 50%. A target of 0 is printed as "Max".
		struct Case
		{
			float speed, target;
			u32 colour;
			const char* line;
		} cases[] = {
			{95.0f, 1.0f, 0xFFFFFFFFu, "Speed: 95% (T: 100%)"},
			{105.0f, 1.0f, 0xFFFFFFFFu, "Speed: 105% (T: 100%)"},
			{94.9f, 1.0f, 0xFF6464FFu, "Speed: 95% (T: 100%)"},
			{105.1f, 1.0f, 0xFF64FF64u, "Speed: 105% (T: 100%)"},
			{300.0f, 0.0f, 0xFF64FF64u, "Speed: 300% (T: Max)"},
			{50.0f, 0.5f, 0xFF6464FFu, "Speed: 50% (T: 50%)"},
		};
		for (const Case& c : cases)
		{
			SmallStackString<256> line;
			// A value that no case expects, so a colour left unwritten shows up as a failure.
			u32 colour = 0x12345678u;
			ImGuiOverlays::FormatSpeedLine(
				line, &colour, config, {PerformanceMetrics::InternalFPSMethod::None, 0, 0, c.speed, c.target, ""});
			EXPECT_EQ(Text(line), c.line) << c.speed;
			EXPECT_EQ(colour, c.colour) << c.speed;
		}

		// Nothing to show: the line is empty and keeps its colour.
		config.OsdShowSpeed = false;
		SmallStackString<256> line;
		// Old text in the buffer shows that the formatter empties the line, not merely that it
		// adds nothing.
		line.assign("old");
		u32 colour = 0x12345678u;
		ImGuiOverlays::FormatSpeedLine(
			line, &colour, config, {PerformanceMetrics::InternalFPSMethod::None, 0, 0, 50.0f, 1.0f, ""});
		EXPECT_TRUE(line.empty());
		EXPECT_EQ(colour, 0x12345678u);
	}

	TEST(PerformanceLines, FiguresOfTheOtherLines)
	{
		SmallStackString<256> line;
		// The count shown is the queue size less one, so 0 gives -1 and 3 gives 2.
		ImGuiOverlays::FormatFrameTimesLine(line, 0, 1.0f, 16.666f, 33.3f);
		EXPECT_EQ(Text(line), "-1 QF | Min: 1.00ms | Avg: 16.67ms | Max: 33.30ms") << "an empty vsync queue";
		ImGuiOverlays::FormatFrameTimesLine(line, 3, 0.0f, 0.0f, 0.0f);
		EXPECT_EQ(Text(line), "2 QF | Min: 0.00ms | Avg: 0.00ms | Max: 0.00ms");

		// From 99.95 upwards one decimal would round to "100.0%", so the decimal is dropped; 99.94
		// still rounds to 99.9 and keeps it.
		const struct
		{
			double usage, time;
			const char* text;
		} usages[] = {
			{99.95, 1.234, "100% (1.23ms)"},
			{100.0, 2.0, "100% (2.00ms)"},
			{99.94, 1.234, "99.9% (1.23ms)"},
			{0.0, 0.0, "0.0% (0.00ms)"},
			{12.34, 5.678, "12.3% (5.68ms)"},
		};
		for (const auto& u : usages)
		{
			// The Append functions add to what the line holds, so it is cleared for each case. The
			// Format functions replace the contents and need no clearing.
			line.clear();
			ImGuiOverlays::AppendUsageText(line, u.usage, u.time);
			EXPECT_EQ(Text(line), u.text) << u.usage;
		}

		// Five significant digits without trailing zeros. The unit is chosen before rounding:
		// 999'999 is 999.999K, which rounds to "1000K" and does not move up to "1M".
		const struct
		{
			double value;
			const char* text;
		} invocations[] = {
			{0, "0"},
			{999, "999"},
			{1000, "1K"},
			{1'234'567, "1.2346M"},
			{999'999, "1000K"},
			{2'500'000'000.0, "2.5B"},
			{12'345.678, "12.346K"},
		};
		for (const auto& i : invocations)
		{
			line.clear();
			ImGuiOverlays::AppendShaderInvocations(line, i.value);
			EXPECT_EQ(Text(line), i.text) << i.value;
		}
		ImGuiOverlays::FormatGPUStatsLine(line, 1000, 1'234'567);
		EXPECT_EQ(Text(line), "VSI: 1K | PSI: 1.2346M");

		// With both kinds of core the thread count appears only when it differs from their sum: 4
		// + 4 = 8 hides 8 threads, but 10 are shown. With one kind of core the threads are given
		// even when they equal the cores. An empty name becomes "Unknown".
		const struct
		{
			const char* name;
			u32 p, e, t;
			const char* text;
		} cpus[] = {
			{"Test CPU", 4, 4, 8, "CPU: Test CPU (4P/4E)"},
			{"Test CPU", 4, 4, 10, "CPU: Test CPU (4P/4E/10T)"},
			{"Test CPU", 8, 0, 8, "CPU: Test CPU (8C/8T)"},
			{"", 8, 0, 16, "CPU: Unknown (8C/16T)"},
		};
		for (const auto& c : cpus)
		{
			CPUInfo info;
			info.name = c.name;
			info.first_class_cores = c.p;
			info.other_cores = c.e;
			info.logical_processors = c.t;
			ImGuiOverlays::FormatCPULine(line, info);
			EXPECT_EQ(Text(line), c.text);
		}

		// The two tags share one pair of brackets, and the software renderer shows neither even
		// with both options on.
		const struct
		{
			GSRendererType renderer;
			bool debug, rov;
			const char* text;
		} gpus[] = {
			{GSRendererType::Metal, false, false, "GPU: Dev"},
			{GSRendererType::Metal, true, false, "GPU: Dev (Debug)"},
			{GSRendererType::Metal, false, true, "GPU: Dev (ROV)"},
			{GSRendererType::Metal, true, true, "GPU: Dev (Debug & ROV)"},
			{GSRendererType::SW, true, true, "GPU: Dev"},
		};
		for (const auto& g : gpus)
		{
			WexloConfig::GSOptions config;
			config.Renderer = g.renderer;
			config.UseDebugDevice = g.debug;
			config.HWROV = g.rov;
			ImGuiOverlays::FormatGPULine(line, "Dev", config);
			EXPECT_EQ(Text(line), g.text);
		}

		// The bracketed pair appears as soon as either integer is not 0, and then shows both of
		// them.
		ImGuiOverlays::FormatEEUsageLine(line, 0, 0, 50.0, 8.0);
		EXPECT_EQ(Text(line), "EE: 50.0% (8.00ms)");
		ImGuiOverlays::FormatEEUsageLine(line, -2, 0, 50.0, 8.0);
		EXPECT_EQ(Text(line), "EE[-2/0]: 50.0% (8.00ms)");
		ImGuiOverlays::FormatEEUsageLine(line, 0, 3, 50.0, 8.0);
		EXPECT_EQ(Text(line), "EE[0/3]: 50.0% (8.00ms)");
		ImGuiOverlays::FormatResolutionLine(line, 1280, 896, "NTSC", "Interlaced (Field)");
		EXPECT_EQ(Text(line), "1280x896 NTSC Interlaced (Field)");
	}

	// ---- Bold spans ----

	std::vector<std::string> Spans(std::string_view line)
	{
		std::vector<std::string> spans;
		// `pos` carries the walk from one call to the next and must start at 0. `start` and `end`
		// are offsets into the line, with `end` one past the span.
		size_t pos = 0, start = 0, end = 0;
		// The limit of 100 turns a walk that does not end into a failed comparison instead of a
		// hang.
		while (ImGuiOverlays::FindBoldSpan(line, &pos, &start, &end) && spans.size() < 100)
			spans.emplace_back(line.substr(start, end - start));
		return spans;
	}

	TEST(PerformanceLines, BoldSpans)
	{
		using V = std::vector<std::string>;
		// One span is expected per segment between the bars. A segment with nothing to embolden
		// gives an empty span and the walk goes on: in "12pps | 1.50 SWIZ" the first is empty and
		// the second is still found. In the resolution form the span stops before a bracket that
		// follows a space, so "PAL(Frame)" stays whole, and a bracket straight after the size is
		// itself the span.
		const struct
		{
			const char* line;
			V spans;
		} cases[] = {
			// Labels with ":" and label segments.
			{"FPS: 59.94 [P] | VPS: 60.00 | Speed: 100% (T: 100%) | WEXLO abc123", {"FPS:", "VPS:", "Speed:", "WEXLO abc123"}},
			{"VRAM: 12.00 MB | TGT: 1.00 MB", {"VRAM:", "TGT:"}},
			{"Metal HW | 12 PRIM | 3 DRW", {"Metal HW", "PRIM", "DRW"}},
			// Trailing letters-only words, and numeric segments without one.
			{"-1 QF | Min: 1.00ms", {"QF", "Min:"}},
			{"+5 up | .5 x", {"up", "x"}},
			{"12pps | 1.50 SWIZ | 12 3a | 7 QF  | 9 ", {"", "SWIZ", "", "", ""}},
			// The resolution form.
			{"1280x896 NTSC Interlaced (Field)", {"NTSC Interlaced"}},
			{"1280x896 NTSC Progressive", {"NTSC Progressive"}},
			{"0x0 Unknown Progressive", {"Unknown Progressive"}},
			{"640X448 PAL Interlaced (Frame)  ", {"PAL Interlaced"}},
			{"640x448 PAL(Frame)", {"PAL(Frame)"}},
			{"640x448 (Field)", {"(Field)"}},
			{"640x PAL", {"PAL"}},
			{"640x448", {""}},
			// Bytes above 0x7F are neither letters, digits nor white space.
			{"5 \xC3\x9C"
			 "ber",
				{""}},
			{"\xC3\x9C"
			 "ber 5",
				{"\xC3\x9C"
				 "ber 5"}},
			{"1\xC2\xA0"
			 "2 QF",
				{"QF"}},
			// The walk ends with the line.
			{"A | ", {"A"}},
			{"", {}},
		};
		for (const auto& c : cases)
			EXPECT_EQ(Spans(c.line), c.spans) << c.line;
	}

	// ---- Frame-time graph ----

	TEST(FrameTimeGraph, TargetRangesSeriesAndGrid)
	{
		PerformanceMetrics::FrameTimeHistory history{};
		ImGuiOverlays::FrameTimeGraphTargets t;
		// The second argument is the index of the oldest sample in the ring. With only zeros there
		// is no frame time to invert, so the rates stay 0 and both ranges take fixed defaults.
		ImGuiOverlays::ComputeFrameTimeGraphTargets(history, 0, &t);
		EXPECT_EQ(t.time_min, 0.0f);
		EXPECT_EQ(t.time_max, 20.0f);
		EXPECT_EQ(t.rate_min, 0.0f);
		EXPECT_EQ(t.rate_max, 100.0f);
		for (size_t i = 0; i < history.size(); i++)
		{
			EXPECT_EQ(t.times[i], 0.0f);
			EXPECT_EQ(t.rates[i], 0.0f);
		}

		history.fill(16.67f);
		// A flat series has no spread of its own, so both ranges are widened to hold it: 5 ms
		// around 16.67, and 60 fps around about 59.99. All samples are equal, so starting at 37
		// makes no difference.
		ImGuiOverlays::ComputeFrameTimeGraphTargets(history, 37, &t);
		EXPECT_EQ(t.time_min, 14.0f);
		EXPECT_EQ(t.time_max, 19.0f);
		EXPECT_EQ(t.rate_min, 45.0f);
		EXPECT_EQ(t.rate_max, 105.0f);

		// Wide ranges are taken as they are; only the 60 newest samples count.
		const u32 pos = 100; // the oldest sample; the newest is at 99
		for (size_t i = 0; i < history.size(); i++)
			history[i] = 1.0f;
		// Fills the indices from (100 + 90) % 150 = 40 up to (100 + 149) % 150 = 99, the newest
		// 60. The other 90 samples stay at 1 ms; counting any of them would pull the shortest time
		// to 1 and the highest rate to 1000.
		for (size_t i = 0; i < 60; i++)
			history[(pos + 90 + i) % 150] = 10.0f + static_cast<float>(i % 3) * 10.0f; // 10, 20, 30
		ImGuiOverlays::ComputeFrameTimeGraphTargets(history, pos, &t);
		EXPECT_EQ(t.time_min, 10.0f);
		EXPECT_EQ(t.time_max, 30.0f);
		// The rate is 1000 / ms, so the ends swap: the longest time, 30 ms, gives the lowest rate,
		// and 10 ms the highest.
		EXPECT_FLOAT_EQ(t.rate_min, 1000.0f / 30.0f);
		EXPECT_FLOAT_EQ(t.rate_max, 100.0f);

		// Gaps take the sample before them, the oldest ones the newest sample.
		history.fill(0.0f);
		history[5] = 10.0f;
		history[7] = 12.0f;
		history[9] = 8.0f;
		// Index 0 is the oldest here. Samples 0 to 4 have nothing before them and take the 8.0 of
		// index 9, the last real sample; index 6 repeats the 10 of index 5, and 10 to 149 repeat
		// the 8.
		ImGuiOverlays::ComputeFrameTimeGraphTargets(history, 0, &t);
		EXPECT_EQ(t.times[0], 8.0f) << "before the first sample: the newest";
		EXPECT_EQ(t.times[5], 10.0f);
		EXPECT_EQ(t.times[6], 10.0f) << "the 0 in the middle";
		EXPECT_EQ(t.times[8], 12.0f);
		EXPECT_EQ(t.times[149], 8.0f);
		EXPECT_FLOAT_EQ(t.rates[6], 100.0f);

		// Three sides of the limit: 0.005 ms is too short to give a rate at all, while 0.05 ms
		// (20'000 fps) and 0.01 ms (100'000 fps) are both cut to 10'000.
		history.fill(0.005f);
		history[3] = 0.05f;
		history[4] = 0.01f;
		ImGuiOverlays::ComputeFrameTimeGraphTargets(history, 0, &t);
		EXPECT_EQ(t.rates[0], 0.0f) << "below 0.01 ms";
		EXPECT_EQ(t.rates[3], 10000.0f) << "the clamp";
		EXPECT_EQ(t.rates[4], 10000.0f);

		// Narrow ranges near 0 are raised to 0, and kept at least 1 ms and 10 fps wide.
		history.fill(1.0f);
		ImGuiOverlays::ComputeFrameTimeGraphTargets(history, 0, &t);
		EXPECT_EQ(t.time_min, 0.0f);
		EXPECT_EQ(t.time_max, 4.0f);
		EXPECT_EQ(t.rate_min, 995.0f);
		EXPECT_EQ(t.rate_max, 1005.0f);
		history.fill(0.2f); // 5000 fps
		ImGuiOverlays::ComputeFrameTimeGraphTargets(history, 0, &t);
		EXPECT_EQ(t.time_max, 3.0f);
		EXPECT_EQ(t.rate_min, 4995.0f);

		// Doubling both arguments leaves the count at 4. Smaller text at the same first argument
		// gives more steps, and text too tall for two still gives one, so the result can be used
		// as a divisor.
		EXPECT_EQ(ImGuiOverlays::GetFrameTimeGridSteps(1.0f, 12.0f), 4);
		EXPECT_EQ(ImGuiOverlays::GetFrameTimeGridSteps(2.0f, 24.0f), 4);
		EXPECT_EQ(ImGuiOverlays::GetFrameTimeGridSteps(1.0f, 40.0f), 1) << "fewer than two steps: one";
		EXPECT_EQ(ImGuiOverlays::GetFrameTimeGridSteps(1.0f, 100.0f), 1);
		EXPECT_EQ(ImGuiOverlays::GetFrameTimeGridSteps(1.0f, 5.0f), 8);
	}

	// ---- Drawn ----

	std::atomic<u64> s_now{0};
	// The clock that decides when the overlay's texts are due for a refresh; Frame() moves it.
	u64 Now()
	{
		return s_now.load();
	}
	void At(double seconds)
	{
		s_now = Common::Timer::ConvertSecondsToValue(seconds);
	}

	// A second clock, read only by PerformanceMetrics through MetricsClock(). Frame() leaves it
	// alone, so frame times are recorded only where a test steps it and calls Update().
	Common::Timer::Value s_metrics_clock = 0;
	Common::Timer::Value MetricsClock()
	{
		return s_metrics_clock;
	}

	using overlay_test::GlyphRun;

	// Draws the real overlay pass and reads the result back from ImGui's draw lists. Every overlay
	// item starts switched off, so the lines found are those the test asked for.
	class PerformanceOverlayTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			GSConfig = WexloConfig::GSOptions();
			EmuConfig.GS = WexloConfig::GSOptions();
			ASSERT_TRUE(overlay_test::UseOverlayFontAndDevice());
			Host::Internal::SetOSDTimer(Now);
			// Set before the clock is installed and the metrics are cleared, so each test starts
			// from the same metrics time.
			s_metrics_clock = 1'000'000'000;
			PerformanceMetrics::Internal::SetClockForTest(MetricsClock);
			PerformanceMetrics::Clear();
			ASSERT_TRUE(ImGuiManager::Initialize());
			// The overlay draws nothing while the machine is paused, so a running state is part of
			// the setup.
			VMManager::SetState(VMState::Running);

			// Only what a test switches on.
			GSConfig.OsdPerformancePos = static_cast<u8>(OsdOverlayPos::TopLeft);
			GSConfig.OsdShowSpeed = GSConfig.OsdShowFPS = GSConfig.OsdShowVPS = GSConfig.OsdShowVersion = false;
			GSConfig.OsdShowGSStats = GSConfig.OsdShowResolution = GSConfig.OsdShowHardwareInfo = false;
			GSConfig.OsdShowCPU = GSConfig.OsdShowGPU = GSConfig.OsdShowGPUStats = GSConfig.OsdShowFrameTimes = false;
			GSConfig.OsdShowIndicators = GSConfig.OsdShowSettings = GSConfig.OsdShowInputs = false;
			GSConfig.OsdBoldText = false;
			// Belongs to EmuConfig itself and not to its GS part, so resetting the GS options does
			// not cover it; TearDown puts the saved value back.
			m_saved_inhibit = EmuConfig.InhibitScreensaver;
			EmuConfig.InhibitScreensaver = false;
			// Plain shapes: each line segment is one quad.
			ImGui::GetStyle().AntiAliasedFill = false;
			// The grid check in the graph test counts four vertices per line, which holds only
			// without the extra vertices of anti-aliasing.
			ImGui::GetStyle().AntiAliasedLines = false;
			// Bake the text size before the first frame that is read.
			Frame();
		}
		// The machine state, worker count, video mode and clocks outlive the fixture and are reset
		// for the next test. ImGui shuts down before the device it draws with is released.
		void TearDown() override
		{
			VMManager::Internal::StoreState(VMState::Shutdown);
			EmuConfig.InhibitScreensaver = m_saved_inhibit;
			PerformanceMetrics::SetGSSWThreadCount(0);
			EETest::ClearVideoMode();
			ImGuiManager::Shutdown(true);
			g_gs_device.reset();
			Host::Internal::SetOSDTimer(nullptr);
			PerformanceMetrics::Internal::SetClockForTest(nullptr);
		}

		// One frame of the pass, `advance` seconds after the last (a refresh is due after 0.1 s).
		void Frame(double advance = 1.0)
		{
			// The default advance of 1 s is well past the refresh interval, so a plain Frame()
			// rebuilds the texts; tests pass shorter steps to look between refreshes. The clock
			// moves before the frame starts, so the whole frame sees one time.
			m_time += advance;
			At(m_time);
			ImGuiManager::NewFrame();
			ImGuiManager::RenderOverlays();
		}

		// Runs come in drawing order, so the shadow of the first line is at index 0 and the line
		// itself at 1. ImGui emits no quad for a space, which is why the expected texts have none.
		static std::vector<GlyphRun> Runs() { return overlay_test::GlyphRuns(ImGui::GetBackgroundDrawList()); }

		// The texts of the drawn lines (each drawn as its shadow, then itself).
		static std::vector<std::string> Lines()
		{
			std::vector<std::string> lines;
			for (const GlyphRun& r : Runs())
			{
				if (r.colour != ImGuiOverlays::SHADOW_COLOR)
					lines.push_back(r.text);
			}
			return lines;
		}

		// The OSD clock only moves forward, from test to test too: the overlay's refresh times outlive them.
		static inline double m_time = 1000.0;
		bool m_saved_inhibit = false;
	};

	TEST_F(PerformanceOverlayTest, ThreadLinesIncludeOnePerSoftwareWorker)
	{
		GSConfig.OsdShowCPU = true;
		PerformanceMetrics::SetGSSWThreadCount(2);
		Frame();
		EXPECT_EQ(
			Lines(), (std::vector<std::string>{"EE:0.0%(0.00ms)", "GS:0.0%(0.00ms)", "SW-0:0.0%(0.00ms)", "SW-1:0.0%(0.00ms)"}));

		// Between refreshes, no more lines than were built.
		PerformanceMetrics::SetGSSWThreadCount(3);
		// Lines drawn are the EE and GS lines plus the smaller of the workers last built and the
		// workers there are now: 2 + min(2, 3) = 4 here, and 2 + min(3, 1) = 3 at the end.
		Frame(0.01);
		EXPECT_EQ(Lines().size(), 4u);
		// Now 0.21 s after the last refresh, so the third worker gets its text.
		Frame(0.2);
		EXPECT_EQ(Lines().size(), 5u);
		PerformanceMetrics::SetGSSWThreadCount(1);
		Frame(0.01);
		EXPECT_EQ(Lines().size(), 3u) << "nor more than there are threads";
	}

	TEST_F(PerformanceOverlayTest, LinesInOrderDownTheColumn)
	{
		GSConfig.OsdShowSpeed = true;
		GSConfig.OsdShowGSStats = true;
		GSConfig.OsdShowResolution = true;
		GSConfig.OsdShowGPUStats = true;
		Frame();
		const std::vector<GlyphRun> runs = Runs();
		std::vector<std::string> lines = Lines();
		// Four switches give five lines: the queue and frame-time line comes along although
		// OsdShowFrameTimes, the graph's switch, is off.
		ASSERT_EQ(lines.size(), 5u) << "without a renderer the memory line is empty and left out";
		EXPECT_EQ(lines[0], "Speed:0%(T:Max)");
		EXPECT_EQ(lines[1], "MetalHW|0PRIM|0DRW|0DRWC|0BAR|0RP|0RB|0TC|0TU") << "the device's statistics";
		EXPECT_EQ(lines[2], "-1QF|Min:0.00ms|Avg:0.00ms|Max:0.00ms");
		EXPECT_EQ(lines[3], "0x0UnknownProgressive") << "no renderer: 0x0";
		EXPECT_EQ(lines[4], "VSI:0|PSI:0");
		EXPECT_EQ(runs[1].colour, 0xFF6464FFu) << "speed 0 is below 95";

		// Each line one line height and a spacing below the one before, from the margin.
		const ImGuiOverlays::Metrics m = ImGuiOverlays::ComputeMetrics();
		std::vector<float> tops;
		for (const GlyphRun& r : runs)
		{
			if (r.colour != ImGuiOverlays::SHADOW_COLOR)
				tops.push_back(r.line_y);
		}
		ASSERT_EQ(tops.size(), 5u);
		EXPECT_NEAR(tops[0], m.margin, 0.01f);
		// The step uses the text size, not Metrics::line_height.
		for (size_t i = 1; i < tops.size(); i++)
			EXPECT_NEAR(tops[i] - tops[i - 1], m.spacing + m.text_size, 0.01f);
		EXPECT_GE(runs[1].x, m.margin) << "at the left margin";
		// The first glyph may start a little right of the margin because of its own side bearing.
		EXPECT_LT(runs[1].x, m.margin + 2.0f);
	}

	TEST_F(PerformanceOverlayTest, NothingWhilePausedOrWithoutAPosition)
	{
		GSConfig.OsdShowSpeed = GSConfig.OsdShowCPU = GSConfig.OsdShowGPU = GSConfig.OsdShowFrameTimes = true;
		Frame();
		ASSERT_FALSE(Lines().empty());
		// ImGui keeps a window once it has been created, so the later lookups still find it and
		// only its Active flag tells whether it is drawn.
		ASSERT_NE(ImGui::FindWindowByName("##frame_times"), nullptr);
		EXPECT_TRUE(ImGui::FindWindowByName("##frame_times")->Active);

		for (const bool paused : {true, false})
		{
			SCOPED_TRACE(paused);
			if (paused)
			{
				VMManager::SetState(VMState::Paused);
			}
			else
			{
				// Running again, so in the second pass only the missing position can hide the
				// overlay.
				VMManager::SetState(VMState::Running);
				GSConfig.OsdPerformancePos = static_cast<u8>(OsdOverlayPos::None);
			}
			Frame();
			EXPECT_EQ(ImGui::GetBackgroundDrawList()->VtxBuffer.Size, 0);
			// A window not begun in a frame is no longer active in the next.
			Frame();
			EXPECT_FALSE(ImGui::FindWindowByName("##frame_times")->Active) << "no graph";
		}
	}

	TEST_F(PerformanceOverlayTest, ASwitchedOnLineShowsItsOldTextUntilTheNextRefresh)
	{
		GSConfig.OsdShowResolution = true;
		Frame();
		EXPECT_EQ(Lines(), (std::vector<std::string>{"0x0UnknownProgressive"}));
		GSConfig.OsdShowResolution = false;
		EETest::SetVideoMode(GS_VideoMode::NTSC);
		// This refresh happens while the line is off, so its text is not rebuilt for the new video
		// mode and the old one stays stored.
		Frame(0.2);
		EXPECT_TRUE(Lines().empty());
		GSConfig.OsdShowResolution = true;
		Frame(0.05);
		EXPECT_EQ(Lines(), (std::vector<std::string>{"0x0UnknownProgressive"})) << "the old text";
		// 0.05 + 0.04 = 0.09 s since that refresh, still inside the interval; the next step makes
		// it 0.11 s and the text is rebuilt.
		Frame(0.04);
		EXPECT_EQ(Lines(), (std::vector<std::string>{"0x0UnknownProgressive"}));
		Frame(0.02);
		EXPECT_EQ(Lines(), (std::vector<std::string>{"0x0NTSCInterlaced(Field)"})) << "rebuilt 100 ms after the last refresh";
	}

	TEST_F(PerformanceOverlayTest, BoldSpansAreDrawnTwiceMore)
	{
		GSConfig.OsdShowGPUStats = true;
		for (const bool bold : {false, true})
		{
			SCOPED_TRACE(bold);
			GSConfig.OsdBoldText = bold;
			Frame();
			const std::vector<GlyphRun> runs = Runs();
			// The same font and size as the overlay's, so the widths measured below match what was
			// drawn.
			ImFont* font = ImGuiAdapter::GetFontForSize(ImGuiManager::GetOSDFont(), ImGuiManager::GetFontSizeStandard());
			// The glyph quads by colour: shadow, line, then the spans "VSI:" and "PSI:" twice each.
			std::vector<float> xs;
			const ImDrawList* dl = ImGui::GetBackgroundDrawList();
			for (int i = 0; i + 3 < dl->VtxBuffer.Size; i += 4)
			{
				// Leaves out the shadow quads. With bold text on, indices 0 to 10 are the line, 11
				// to 14 and 15 to 18 the two copies of "VSI:", and 19 to 22 and 23 to 26 those of
				// "PSI:".
				if (dl->VtxBuffer[i].col == ImGuiOverlays::WHITE_COLOR)
					xs.push_back(dl->VtxBuffer[i].pos.x);
			}
			// Still two runs with bold text on: the copies have the line's colour and height, so
			// they join its run and add no shadow.
			ASSERT_EQ(runs.size(), 2u);
			ASSERT_EQ(runs[1].text, bold ? "VSI:0|PSI:0VSI:VSI:PSI:PSI:" : "VSI:0|PSI:0") << "no text twice without the setting";
			if (!bold)
				continue;
			// "VSI:0|PSI:0" is 11 glyphs; each copy of a span starts where the span starts in the line
			// (x + w), the second 0.6 px further.
			ASSERT_EQ(xs.size(), 11u + 16u);
			const float size = ImGuiManager::GetFontSizeStandard();
			// Measured with its spaces, which draw no quad but do advance the pen. The first 9
			// characters, "VSI: 0 | ", reach up to the P.
			const std::string_view line = "VSI: 0 | PSI: 0";
			const float x = ImGuiManager::GetGlobalScale() * GSConfig.OsdMargin;
			const float w_psi = font->CalcTextSizeA(size, FLT_MAX, 0.0f, line.data(), line.data() + 9).x;
			// X0 is the gap between the pen and the glyph's left edge at the font's own size, so
			// it is scaled to the drawn size.
			const float x0_v = font->FindGlyph('V')->X0 * size / font->FontSize;
			const float x0_p = font->FindGlyph('P')->X0 * size / font->FontSize;
			EXPECT_NEAR(xs[11], x + x0_v, 1e-3) << "VSI: at x";
			EXPECT_NEAR(xs[15], x + x0_v + ImGuiOverlays::BOLD_OFFSET, 1e-3);
			EXPECT_NEAR(xs[19], x + w_psi + x0_p, 1e-3) << "PSI: at x + w";
			EXPECT_NEAR(xs[23], x + w_psi + x0_p + ImGuiOverlays::BOLD_OFFSET, 1e-3);
			// Index 6 is the line's own P, after V, S, I, the colon, 0 and the bar.
			EXPECT_NEAR(xs[19], xs[6], 1.0f) << "over the line's own PSI:";
		}
	}

	TEST_F(PerformanceOverlayTest, TheGraphWindowAndItsScales)
	{
		GSConfig.OsdShowFrameTimes = true;
		GSConfig.OsdPerformancePos = static_cast<u8>(OsdOverlayPos::TopRight);
		// An empty history: the scales tend to [0, 20] and [0, 100].
		for (int i = 0; i < 60; i++)
			Frame(0.016);
		// Each frame leaves three quarters of the distance, so after 60 frames about 3e-8 of it
		// remains, far below the tolerance.
		ImGuiOverlays::FrameTimeGraphScales s = ImGuiOverlays::GetFrameTimeGraphScales();
		EXPECT_NEAR(s.time_min, 0.0f, 1e-3);
		EXPECT_NEAR(s.time_max, 20.0f, 1e-3);
		EXPECT_NEAR(s.rate_min, 0.0f, 1e-3);
		EXPECT_NEAR(s.rate_max, 100.0f, 1e-3);

		// A steady 16.67 ms: a quarter of the way per frame towards [14, 19] and [45, 105].
		for (int i = 0; i < 150; i++)
		{
			// One step of 16'670'000 ticks counts as 16.67 ms. The loop's 150 updates fill all 150
			// samples, so no zeros are left in the history.
			s_metrics_clock += 16'670'000;
			PerformanceMetrics::Update(false, false, false);
		}
		Frame(0.016);
		s = ImGuiOverlays::GetFrameTimeGraphScales();
		// One frame after the targets change: 0 + 14 / 4 = 3.5 and 20 - (20 - 19) / 4 = 19.75 for
		// the times, 45 / 4 = 11.25 and 100 + (105 - 100) / 4 = 101.25 for the rates.
		EXPECT_NEAR(s.time_min, 14.0f * 0.25f, 1e-3);
		EXPECT_NEAR(s.time_max, 20.0f - 0.25f, 1e-3);
		EXPECT_NEAR(s.rate_min, 45.0f * 0.25f, 1e-3);
		EXPECT_NEAR(s.rate_max, 100.0f + 1.25f, 1e-3);
		for (int i = 0; i < 60; i++)
			Frame(0.016);
		s = ImGuiOverlays::GetFrameTimeGraphScales();
		EXPECT_NEAR(s.time_min, 14.0f, 1e-3);
		EXPECT_NEAR(s.time_max, 19.0f, 1e-3);
		EXPECT_NEAR(s.rate_min, 45.0f, 1e-3);
		EXPECT_NEAR(s.rate_max, 105.0f, 1e-3);

		// The window: at the right edge below the margin, its size from the labels, its flags.
		const ImGuiWindow* window = ImGui::FindWindowByName("##frame_times");
		ASSERT_NE(window, nullptr);
		const ImGuiOverlays::Metrics m = ImGuiOverlays::ComputeMetrics();
		const float z = m.text_size;
		ImFont* font = ImGuiAdapter::GetFontForSize(ImGuiManager::GetOSDFont(), z);
		// The label texts are those of the settled maxima, 19 ms and 105 fps, so the width can be
		// checked only after the 60 frames above.
		const float w1 = font->CalcTextSizeA(z, FLT_MAX, 0.0f, "19.0").x;
		const float w2 = font->CalcTextSizeA(z, FLT_MAX, 0.0f, "105").x;
		EXPECT_NEAR(window->Size.x, 16.0f + 200.0f + w1 + w2, 0.01f);
		// With 12 px text this is 12 + 60 + 2 + 24 = 98.
		EXPECT_NEAR(window->Size.y, 12.0f + 60.0f + 2.0f + 2.0f * z, 0.01f);
		EXPECT_NEAR(window->Pos.x, m.display_width - m.margin - window->Size.x, 1.0f);
		EXPECT_EQ(window->Pos.y, m.margin) << "below nothing: the cursor is at the margin";
		const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
			ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNavInputs |
			ImGuiWindowFlags_NoNavFocus;
		// Masked, so that other flags on the window do not fail the check.
		EXPECT_EQ(window->Flags & flags, flags);

		// The grid: one line per step and one more, in the grid colour.
		int grid_vertices = 0;
		// The graph draws into its window's own list, not the background list that holds the text
		// lines.
		for (const ImDrawVert& v : window->DrawList->VtxBuffer)
		{
			if (v.col == 0x28FFFFFFu)
				grid_vertices++;
		}
		// At 12 px text there are 4 steps, so 5 lines of 4 vertices: 20.
		EXPECT_EQ(grid_vertices, 4 * (ImGuiOverlays::GetFrameTimeGridSteps(1.0f, z) + 1));
	}

} // namespace
