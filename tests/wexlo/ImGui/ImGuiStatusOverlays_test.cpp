// The status indicators, the settings summary and the shader-compile notice: the summary's text as a
// table, and what the overlay pass draws on the CPU test device, read back from ImGui's background
// draw list with the OSD clock and ImGui's time set by the test.
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "tests/wexlo/ImGui/OverlayFixture.h"
#include "tests/wexlo/ImGui/OverlayDrawList.h"

#include "common/FileSystem.h"
#include "common/MemorySettingsInterface.h"
#include "common/Timer.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSCapture.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSShaderCompileIndicator.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/ImGui/ImGuiOverlays.h"
#include "wexlo/emu/Recording/InputRecording.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <cfloat>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace
{

	using overlay_test::GlyphRun;

	// ---- Summary ----

	// A configuration whose summary holds only the entries that are always there.
	struct Plain
	{
		// Both halves start default-constructed, and the constructor then sets the fields below.
		// Fields it leaves out, such as the sprite offsets and skip-draw range, rely on their
		// defaults printing no entry, which the base check of the first test confirms.
		WexloConfig emu;
		WexloConfig::GSOptions gs;
		Plain()
		{
			// These are pinned although some may already be the default, so that a changed default
			// can't add an entry to the strings the tests compare in full.
			emu.Speedhacks.EECycleRate = 0;
			emu.Speedhacks.EECycleSkip = 0;
			emu.Speedhacks.fastCDVD = false;
			emu.Speedhacks.vu1Instant = false;
			emu.Speedhacks.vuThread = false;
			emu.Cpu.Recompiler.fpuOverflow = emu.Cpu.Recompiler.fpuExtraOverflow = emu.Cpu.Recompiler.fpuFullMode = false;
			emu.Cpu.Recompiler.vu0Overflow = emu.Cpu.Recompiler.vu0ExtraOverflow = emu.Cpu.Recompiler.vu0SignOverflow = false;
			emu.Cpu.FPU.SetRoundMode(FPControlRegister::Nearest);
			emu.Cpu.VU0.SetRoundMode(FPControlRegister::Nearest);
			gs.VsyncEnable = false;
			// This field and the next three feed entries that are present at every value tested: 2
			// gives VQS=2, the multiplier 1.0 gives IR=1, blending 1 gives BL=1 and preloading 2
			// gives TPL=2.
			gs.VsyncQueueSize = 2;
			gs.upscale_multiplier = 1.0f;
			gs.accurate_blending_unit = 1;
			gs.texture_preloading = 2;
			gs.paltex = gs.hw_mipmap = gs.HWAccurateAlphaTest = gs.HWAA1 = gs.HWROV = gs.HWROVBarriersVK = false;
			gs.HWDownloadMode = 0;
			// The silent value is not zero for this field, the next one or dithering_ps2. The
			// table below shows filter 1 printing BF=1, TriFilter 0 printing TF=0 and dithering 0
			// printing DI=0, so clearing them to zero would break the base string.
			gs.filter = 2;
			gs.TriFilter = -1;
			gs.MaxAnisotropy = 0;
			gs.dithering_ps2 = 2;
			gs.UserHacks_ForceEvenSpritePosition = gs.UserHacks_NativePaletteDraw = gs.UserHacks_merge_pp_sprite = false;
			gs.UserHacks_align_sprite_X = gs.UserHacks_CPU_FB_Conversion = gs.UserHacks_ReadTCOnClose = false;
			gs.UserHacks_DisableDepthSupport = gs.UserHacks_DisablePartialInvalidation = gs.UserHacks_Disable_Safe_Features =
				false;
			gs.UserHacks_DisableRenderFixes = gs.preload_frame_with_gs_data = gs.UserHacks_EstimateTextureRegion = false;
			gs.UserHacks_DrawBuffering = gs.HWSpinGPUForReadbacks = gs.HWSpinCPUForReadbacks = false;
		}
		// Formats the two configurations as they stand now, so a test can edit fields and call it
		// again. With `hardware` false the renderer's entries are left out; `patches` matters only
		// when gs.OsdshowPatches is set.
		std::string Summary(bool hardware = true, ImGuiOverlays::PatchCounts patches = {0, 0, 0}) const
		{
			SmallStackString<512> text;
			ImGuiOverlays::FormatSettingsSummary(text, gs, emu, hardware, patches);
			// The view points into the local buffer, so the text has to be copied before that
			// buffer goes out of scope.
			return std::string(text.view());
		}
	};

	// Proves both the spelling of each optional entry and its independence: one row changes one
	// feature and the whole string is compared, so an entry that vanished, moved or dragged in
	// another one would fail.
	TEST(SettingsSummary, EachEntryAloneAndTheBase)
	{
		const std::string cpu_base = "EER=0 EEC=0 VUR=0 VUC=0 VQS=2";
		const std::string base = cpu_base + " IR=1 BL=1 TPL=2";
		EXPECT_EQ(Plain().Summary(), base);
		EXPECT_EQ(Plain().Summary(false), cpu_base) << "the software renderer ends after VQS";

		using Edit = std::function<void(Plain&)>;
		// One optional entry and the edit that brings it out. A setting added to the summary needs
		// a row here and, if its default isn't silent, a line in Plain's constructor.
		struct Row
		{
			const char* entry;
			bool before; // the processor entries come before the always-there ones, the renderer's after
			Edit edit;
		} rows[] = {
			{"CR=-2", true, [](Plain& p) { p.emu.Speedhacks.EECycleRate = -2; }},
			{"CR=1", true, [](Plain& p) { p.emu.Speedhacks.EECycleRate = 1; }},
			{"CS=3", true, [](Plain& p) { p.emu.Speedhacks.EECycleSkip = 3; }},
			{"FCDVD", true, [](Plain& p) { p.emu.Speedhacks.fastCDVD = true; }},
			{"IVU", true, [](Plain& p) { p.emu.Speedhacks.vu1Instant = true; }},
			{"MTVU", true, [](Plain& p) { p.emu.Speedhacks.vuThread = true; }},
			{"VSYNC", true, [](Plain& p) { p.gs.VsyncEnable = true; }},
			{"PLTX", false, [](Plain& p) { p.gs.paltex = true; }},
			{"HWDM=2", false, [](Plain& p) { p.gs.HWDownloadMode = 2; }},
			{"MM", false, [](Plain& p) { p.gs.hw_mipmap = true; }},
			{"AAT", false, [](Plain& p) { p.gs.HWAccurateAlphaTest = true; }},
			{"AA1", false, [](Plain& p) { p.gs.HWAA1 = true; }},
			{"ROV", false, [](Plain& p) { p.gs.HWROV = true; }},
			{"RBVK", false, [](Plain& p) { p.gs.HWROVBarriersVK = true; }},
			{"BF=1", false, [](Plain& p) { p.gs.filter = 1; }},
			{"TF=0", false, [](Plain& p) { p.gs.TriFilter = 0; }},
			{"AF=2", false, [](Plain& p) { p.gs.MaxAnisotropy = 2; }},
			{"DI=0", false, [](Plain& p) { p.gs.dithering_ps2 = 0; }},
			{"HPO=1", false, [](Plain& p) { p.gs.UserHacks_HalfPixelOffset = 1; }},
			{"RS=2", false, [](Plain& p) { p.gs.UserHacks_round_sprite_offset = 2; }},
			{"NS=1", false, [](Plain& p) { p.gs.UserHacks_native_scaling = 1; }},
			{"TCO=-3/4", false,
				[](Plain& p)
				{
					// The two offsets share one entry, written X/Y with their signs. The next row
					// sets Y alone and expects TCO=0/-5, so one nonzero offset is enough to show
					// the pair.
					p.gs.UserHacks_TCOffsetX = -3;
					p.gs.UserHacks_TCOffsetY = 4;
				}},
			{"TCO=0/-5", false, [](Plain& p) { p.gs.UserHacks_TCOffsetY = -5; }},
			{"CSBW=2/1", false,
				[](Plain& p)
				{
					// Bandwidth and level are likewise printed together as 2/1, in that order.
					p.gs.UserHacks_CPUSpriteRenderBW = 2;
					p.gs.UserHacks_CPUSpriteRenderLevel = 1;
				}},
			{"CCLUT=1", false, [](Plain& p) { p.gs.UserHacks_CPUCLUTRender = 1; }},
			{"GCLUT=2", false, [](Plain& p) { p.gs.UserHacks_GPUTargetCLUTMode = 2; }},
			{"SD=0/7", false, [](Plain& p) { p.gs.UserHacks_SkipDraw_End = 7; }},
			{"TexRT=1", false, [](Plain& p) { p.gs.UserHacks_TextureInsideRt = 1; }},
			{"LDR=1", false, [](Plain& p) { p.gs.UserHacks_Limit24BitDepth = 1; }},
			{"BLU=2", false, [](Plain& p) { p.gs.UserHacks_BilinearHack = 2; }},
			{"FESP", false, [](Plain& p) { p.gs.UserHacks_ForceEvenSpritePosition = true; }},
			{"NPD", false, [](Plain& p) { p.gs.UserHacks_NativePaletteDraw = true; }},
			{"MS", false, [](Plain& p) { p.gs.UserHacks_merge_pp_sprite = true; }},
			{"AS", false, [](Plain& p) { p.gs.UserHacks_align_sprite_X = true; }},
			{"ATFL=1", false, [](Plain& p) { p.gs.UserHacks_AutoFlushLevel = 1; }},
			{"FBC", false, [](Plain& p) { p.gs.UserHacks_CPU_FB_Conversion = true; }},
			{"RTOC", false, [](Plain& p) { p.gs.UserHacks_ReadTCOnClose = true; }},
			{"DDC", false, [](Plain& p) { p.gs.UserHacks_DisableDepthSupport = true; }},
			{"DPIV", false, [](Plain& p) { p.gs.UserHacks_DisablePartialInvalidation = true; }},
			{"DSF", false, [](Plain& p) { p.gs.UserHacks_Disable_Safe_Features = true; }},
			{"DRF", false, [](Plain& p) { p.gs.UserHacks_DisableRenderFixes = true; }},
			{"PLFD", false, [](Plain& p) { p.gs.preload_frame_with_gs_data = true; }},
			{"ETR", false, [](Plain& p) { p.gs.UserHacks_EstimateTextureRegion = true; }},
			{"DRWB", false, [](Plain& p) { p.gs.UserHacks_DrawBuffering = true; }},
			{"RBSG", false, [](Plain& p) { p.gs.HWSpinGPUForReadbacks = true; }},
			{"RBSC", false, [](Plain& p) { p.gs.HWSpinCPUForReadbacks = true; }},
		};
		for (const Row& row : rows)
		{
			// A fresh Plain for each row keeps one row's edit from leaking into the next.
			Plain p;
			row.edit(p);
			// For CR=-2 this expects "CR=-2 EER=0 ... TPL=2", for PLTX "EER=0 ... TPL=2 PLTX",
			// with exactly one space at the join.
			EXPECT_EQ(p.Summary(), row.before ? std::string(row.entry) + " " + base : base + " " + row.entry);
		}

		// Values that are not shown at their base, and the renderer's entries without a hardware renderer.
		Plain quiet;
		// Anisotropy is silent at 1 as well as at the base's 0; the table shows it from 2.
		quiet.gs.MaxAnisotropy = 1;
		quiet.gs.UserHacks_round_sprite_offset = -1;
		EXPECT_EQ(quiet.Summary(), base);
		Plain software;
		// Both of these would print PLTX and ROV on a hardware renderer; here they must leave no
		// trace after VQS.
		software.gs.HWROV = true;
		software.gs.paltex = true;
		EXPECT_EQ(software.Summary(false), cpu_base);
	}

	TEST(SettingsSummary, ScaleRoundingClampsAndPatches)
	{
		// A multiplier close to a whole number prints without decimals, others with two: 2.005
		// becomes IR=2 while 2.02 stays IR=2.02, so the tolerance lies between those distances.
		// 1.5 keeps its trailing zero as IR=1.50.
		const struct
		{
			float multiplier;
			const char* entry;
		} scales[] = {{1.5f, "IR=1.50"}, {2.0f, "IR=2"}, {2.005f, "IR=2"}, {2.02f, "IR=2.02"}, {3.0f, "IR=3"}};
		for (const auto& s : scales)
		{
			Plain p;
			p.gs.upscale_multiplier = s.multiplier;
			EXPECT_EQ(p.Summary(), "EER=0 EEC=0 VUR=0 VUC=0 VQS=2 " + std::string(s.entry) + " BL=1 TPL=2") << s.multiplier;
		}

		// The rounding modes in the settings' numbering (1 negative, 2 positive), the clamp modes by
		// their strongest switch.
		Plain p;
		// The four values differ in origin, so swapped fields would show: negative rounding gives
		// EER=1, chop gives VUR=3, full mode gives EEC=3 and extra overflow gives VUC=2.
		// fpuExtraOverflow stays off, so full mode counts as 3 without the step below it, and
		// vu0ExtraOverflow gives 2 without vu0Overflow.
		p.emu.Cpu.FPU.SetRoundMode(FPControlRegister::MinusInfinity);
		p.emu.Cpu.VU0.SetRoundMode(FPControlRegister::ChopZero);
		p.emu.Cpu.Recompiler.fpuOverflow = true;
		p.emu.Cpu.Recompiler.fpuFullMode = true;
		p.emu.Cpu.Recompiler.vu0ExtraOverflow = true;
		p.gs.VsyncQueueSize = 3;
		EXPECT_EQ(p.Summary(false), "EER=1 EEC=3 VUR=3 VUC=2 VQS=3");

		// The patch prefix needs both the option and a nonzero count. It stands before all other
		// entries and is set off by a bar, and it appears with the software renderer too.
		Plain patched;
		patched.gs.OsdshowPatches = true;
		EXPECT_EQ(patched.Summary(false, {1, 2, 3}), "DB=1 P=2 C=3 | EER=0 EEC=0 VUR=0 VUC=0 VQS=2");
		EXPECT_EQ(patched.Summary(false, {0, 0, 0}), "EER=0 EEC=0 VUR=0 VUC=0 VQS=2") << "no count";
		patched.gs.OsdshowPatches = false;
		EXPECT_EQ(patched.Summary(false, {1, 2, 3}), "EER=0 EEC=0 VUR=0 VUC=0 VQS=2") << "not asked for";
	}

	// ---- Drawn ----

	std::atomic<u64> s_now{0};
	// The OSD clock for these tests, in the timer's ticks. It stands still until a test changes
	// s_now, so timings don't depend on how fast the test runs.
	u64 Now()
	{
		return s_now.load();
	}

	constexpr ImWchar kIcons[] = {0xF04C, 0xF04B, 0xF04E, 0xF050, 0x237A, 0x2349, 0xF302, 0xF019};

	// Shows or hides a main window of the full-screen interface, starting the interface the first time.
	void ShowFullscreenWindow(bool show)
	{
		// Static because its address is handed to the host and has to stay valid after this
		// function returns.
		static MemorySettingsInterface base_settings;
		// A layer that is already installed is left alone.
		if (!Host::Internal::GetBaseSettingsLayer())
			Host::Internal::SetBaseSettingsLayer(&base_settings);
		if (!FullscreenUI::IsInitialized())
		{
			// A failed ASSERT returns from this helper only, not from the test that called it, and
			// it compiles only in a function returning void.
			ASSERT_TRUE(FullscreenUI::Initialize());
		}
		// The interface stays initialized between tests, so the window chosen here lasts until it
		// is changed; TearDown sets it back to None.
		FullscreenUI::Internal::SetCurrentMainWindow(
			show ? FullscreenUI::MainWindowType::Landing : FullscreenUI::MainWindowType::None);
	}

	// A recording into a file of its own, its status handed over at once: the overlay shows the status
	// rows only while one is active.
	const InputRec::VMServices kInlineRecordingServices = {
		[] { return true; }, [](bool) {}, [] {}, [](std::function<void()> job) { job(); }};

	void StartRecording()
	{
		// The services go in before the recording is created, so that a job it hands over runs
		// inline on this thread, not at some later time.
		InputRec::SetVMServices(&kInlineRecordingServices);
		ASSERT_TRUE(
			g_InputRecording.create((std::filesystem::temp_directory_path() / "overlay.p2m2").string(), false, "", "", nullptr));
	}

	// Runs from TearDown after every test, hence the check for an active recording. The recording
	// is stopped while the services are still installed, and they are removed last.
	void StopRecording()
	{
		if (g_InputRecording.isActive())
			g_InputRecording.stop();
		InputRec::SetVMServices(nullptr);
	}

	// Puts the global state the overlays read into a known condition, draws single frames on
	// request and turns the background draw list back into text. A test switches on the options it
	// needs, calls Frame, then reads Texts or Strings.
	class StatusOverlayTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// Both copies of the GS options go back to their defaults, so nothing a former test
			// switched on survives.
			GSConfig = WexloConfig::GSOptions();
			EmuConfig.GS = WexloConfig::GSOptions();
			// Saved before anything is changed, since TearDown writes these values back.
			m_saved_speed = EmuConfig.EmulationSpeed;
			m_saved_inhibit = EmuConfig.InhibitScreensaver;
			EmuConfig.InhibitScreensaver = false;
			ASSERT_TRUE(overlay_test::UseOverlayFontAndDevice());
			// The clock starts well above zero, so that a last-compile time of 0 lies 5000 s back,
			// far beyond the notice's hold.
			s_now = Common::Timer::ConvertSecondsToValue(5000.0);
			Host::Internal::SetOSDTimer(Now);
			ASSERT_TRUE(ImGuiManager::Initialize());
			// Without anti-aliasing ImGui adds no fringe vertices, so a line segment is a plain
			// quad of four vertices. The colour checks and the vertex count of the spinner's track
			// depend on that.
			ImGui::GetStyle().AntiAliasedFill = false;
			ImGui::GetStyle().AntiAliasedLines = false;
			VMManager::Internal::StoreState(VMState::Running);
			VMManager::Internal::SetTargetSpeed(1.0f);
			// The compile counters are globals shared with the renderer, so they are cleared both
			// here and in TearDown.
			GSShaderCompileIndicator::s_count = 0;
			GSShaderCompileIndicator::s_time_ns = 0;
			GSShaderCompileIndicator::s_last_time = 0;

			// Only what a test switches on.
			GSConfig.OsdPerformancePos = 0;
			GSConfig.OsdShowIndicators = GSConfig.OsdShowVideoCapture = GSConfig.OsdShowInputRec = false;
			GSConfig.OsdShowTextureReplacements = GSConfig.OsdShowSettings = GSConfig.OsdShowGPU = false;
			GSConfig.OsdShowInputs = GSConfig.OsdBoldText = false;
			Frame(0.0); // bakes the text size
		}
		void TearDown() override
		{
			// A window left open would hide the indicators and the summary in the next test.
			if (FullscreenUI::IsInitialized())
				FullscreenUI::Internal::SetCurrentMainWindow(FullscreenUI::MainWindowType::None);
			StopRecording();
			VMManager::Internal::StoreState(VMState::Shutdown);
			VMManager::Internal::SetTargetSpeed(0.0f);
			VMManager::Internal::SetTargetSpeedAdjustedToHost(false);
			EmuConfig.EmulationSpeed = m_saved_speed;
			EmuConfig.InhibitScreensaver = m_saved_inhibit;
			GSShaderCompileIndicator::s_count = 0;
			GSShaderCompileIndicator::s_time_ns = 0;
			GSShaderCompileIndicator::s_last_time = 0;
			// ImGui is shut down before the device is released, the reverse of the order in SetUp.
			ImGuiManager::Shutdown(true);
			g_gs_device.reset();
			Host::Internal::SetOSDTimer(nullptr);
		}

		// One frame of the pass at ImGui time `imgui_time`.
		static void Frame(double imgui_time)
		{
			// ImGui advances its own time when a frame begins, so the test's value has to be
			// written after NewFrame and before the overlays read it. The result stays in the
			// background draw list for reading until the next call.
			ImGuiManager::NewFrame();
			GImGui->Time = imgui_time;
			ImGuiManager::RenderOverlays();
		}

		// The drawn texts without their shadows.
		static std::vector<GlyphRun> Texts()
		{
			std::vector<GlyphRun> texts;
			for (const GlyphRun& r : overlay_test::GlyphRuns(
					 ImGui::GetBackgroundDrawList(), {0xF04C, 0xF04B, 0xF04E, 0xF050, 0x237A, 0x2349, 0xF302, 0xF019}))
			{
				// Packed colours hold alpha in the top byte, so the mask leaves blue, green and
				// red. Shadows are black at varying alpha, such as 0x32000000, and drop out;
				// coloured or white runs stay, including the spinner's shapes.
				if ((r.colour & 0x00FFFFFFu) != 0)
					texts.push_back(r);
			}
			return texts;
		}
		// The texts alone, in drawing order. A space leaves no glyph to read back, so "Recording
		// Input" arrives as "RecordingInput", and the icons listed above arrive as their code in
		// angle brackets.
		static std::vector<std::string> Strings()
		{
			std::vector<std::string> out;
			for (const GlyphRun& r : Texts())
				out.push_back(r.text);
			return out;
		}

		// Width of a text in the OSD font at the standard size, without limit (FLT_MAX) or
		// wrapping (0). Pass the text with its spaces: they take up width though they are missing
		// from the strings read back.
		static float Width(std::string_view text)
		{
			const float size = ImGuiManager::GetFontSizeStandard();
			return ImGuiAdapter::GetFontForSize(ImGuiManager::GetOSDFont(), size)
				->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size())
				.x;
		}

		// EmuConfig outlives a test, so these two are restored; the GS options need no copy
		// because SetUp resets them.
		WexloConfig::EmulationSpeedOptions m_saved_speed;
		bool m_saved_inhibit = false;
	};

	using Lines = std::vector<std::string>;

	TEST_F(StatusOverlayTest, PauseAndSpeedIndicators)
	{
		// Paused and at double speed together, so the second frame proves that the pause hides the
		// speed glyph.
		VMManager::SetState(VMState::Paused);
		VMManager::Internal::SetTargetSpeed(2.0f);
		Frame(1.0);
		EXPECT_EQ(Strings(), Lines{}) << "switched off";
		GSConfig.OsdShowIndicators = true;
		Frame(1.0);
		EXPECT_EQ(Strings(), Lines{"<F04C>Paused"}) << "and no speed glyph";

		VMManager::SetState(VMState::Running);
		EmuConfig.EmulationSpeed.NominalScalar = 1.0f;
		EmuConfig.EmulationSpeed.TurboScalar = 2.0f;
		EmuConfig.EmulationSpeed.SlomoScalar = 0.5f;
		// The glyph depends on which configured speed the target matches: 1.0 is nominal and draws
		// nothing, 2.0 is turbo, 0.5 slow motion. 3.0 and 0.0 match none and share one glyph. A
		// target adjusted to the host draws nothing, even at the turbo value.
		const struct
		{
			float target;
			bool adjusted;
			const char* glyph;
		} rows[] = {
			{1.0f, false, nullptr},
			{2.0f, true, nullptr},
			{2.0f, false, "<F050>"},
			{0.5f, false, "<237A>"},
			{3.0f, false, "<F04E>"},
			{0.0f, false, "<F04E>"},
		};
		for (const auto& row : rows)
		{
			VMManager::Internal::SetTargetSpeed(row.target);
			VMManager::Internal::SetTargetSpeedAdjustedToHost(row.adjusted);
			Frame(1.0);
			EXPECT_EQ(Strings(), row.glyph ? Lines{row.glyph} : Lines{}) << row.target << " " << row.adjusted;
		}
		// With both speeds at 0.5 the order of the comparisons decides. The state is kept for the
		// margin checks below, which measure the slow-motion glyph.
		EmuConfig.EmulationSpeed.TurboScalar = 0.5f;
		VMManager::Internal::SetTargetSpeed(0.5f);
		Frame(1.0);
		EXPECT_EQ(Strings(), Lines{"<237A>"}) << "slow motion and turbo alike: slow motion";

		// Right-aligned on the margin, which a negative value puts past the edge.
		for (const float margin : {10.0f, -4.0f})
		{
			GSConfig.OsdMargin = margin;
			Frame(1.0);
			const std::vector<GlyphRun> texts = Texts();
			ASSERT_EQ(texts.size(), 1u);
			const float size = ImGuiManager::GetFontSizeStandard();
			ImFont* font = ImGuiAdapter::GetFontForSize(ImGuiManager::GetOSDFont(), size);
			// The run's x is the left edge of the glyph's quad, not the pen position. X0 is the
			// gap between the two at the font's baked size, scaled here to the drawn size.
			const float x0 = font->FindGlyph(0x237A)->X0 * size / font->FontSize;
			// The escaped bytes are U+237A in UTF-8. A margin of 10 puts the right edge at 1270, a
			// margin of -4 at 1284, outside the 1280 wide display; the start is then rounded down
			// to a whole pixel.
			EXPECT_NEAR(texts[0].x, std::floor(1280.0f - margin - Width("\xe2\x8d\xba")) + x0, 1e-3) << margin;
			EXPECT_NEAR(texts[0].line_y, std::floor(margin), 1e-3) << margin;
		}

		ShowFullscreenWindow(true);
		Frame(1.0);
		EXPECT_EQ(Strings(), Lines{}) << "behind a full-screen window";
	}

	TEST_F(StatusOverlayTest, CaptureAboveTheRecordingEachOnItsOwnRows)
	{
		GSConfig.OsdShowVideoCapture = GSConfig.OsdShowInputRec = true;
		GSConfig.EnableAudioCapture = false;
		ASSERT_TRUE(GSCapture::BeginCapture(
			60.0f, GSVector2T<int>(16, 16), 1.0f, (std::filesystem::temp_directory_path() / "indicator.mp4").string()));
		StartRecording();
		// Filled in after the recording has started, so that a status published at its start can't
		// replace these fixed texts.
		g_InputRecordingData.is_recording = true;
		g_InputRecordingData.file_line = "Input Recording Active: a.p2m2";
		g_InputRecordingData.frame_line = "Frame: 1/2 (3)";
		g_InputRecordingData.undo_line = "Undo Count: 0";
		Frame(1.0);
		// Ended before the first ASSERT, which would leave the test early with the capture still
		// running. The frame is already drawn, so the checks below are unaffected.
		GSCapture::EndCapture();

		const std::vector<GlyphRun> texts = Texts();
		// Two runs for the capture, whose glyph and time differ in colour, then the recording's
		// heading and its three lines.
		ASSERT_EQ(texts.size(), 6u);
		EXPECT_EQ(texts[0].text, "<2349>") << "the capture's record glyph";
		// Red is the lowest byte of a packed colour, so this is opaque red and not blue.
		EXPECT_EQ(texts[0].colour, 0xFF0000FFu);
		EXPECT_EQ(texts[1].text, "00:00:00");
		EXPECT_EQ(texts[1].colour, 0xFFFFFFFFu);
		EXPECT_EQ(texts[2].text, "<2349>RecordingInput");
		EXPECT_EQ(texts[2].colour, 0xFF0000FFu);
		EXPECT_EQ(texts[3].text, "InputRecordingActive:a.p2m2");
		EXPECT_EQ(texts[4].text, "Frame:1/2(3)");
		EXPECT_EQ(texts[5].text, "UndoCount:0");
		for (size_t i = 3; i < 6; i++)
			EXPECT_EQ(texts[i].colour, 0xFFF1FF75u);

		// Row by row down from the margin: spacing + height each.
		const float size = ImGuiManager::GetFontSizeStandard();
		const float spacing = 5.0f;
		EXPECT_NEAR(texts[0].line_y, 10.0f, 1e-3);
		EXPECT_NEAR(texts[1].line_y, 10.0f, 1e-3);
		// Runs 0 and 1 share the first row, so run i sits on row i - 1 counted from zero. With 12
		// pixel text, run 2 starts at 10 + 17 = 27 and run 5 at 10 + 68 = 78.
		for (size_t i = 2; i < 6; i++)
			EXPECT_NEAR(texts[i].line_y, 10.0f + static_cast<float>(i - 1) * (spacing + size), 1e-3) << i;
		// The tolerance of 2 covers the gap between the pen position and the first glyph's visible
		// edge.
		EXPECT_NEAR(texts[1].x + Width("00:00:00") - 1.0f, 1270.0f, 2.0f) << "the time on the margin";

		// The capture has ended and the data now says replay, so the heading changes and the four
		// rows move up to the margin.
		g_InputRecordingData.is_recording = false;
		Frame(1.0);
		const std::vector<GlyphRun> replay = Texts();
		ASSERT_EQ(replay.size(), 4u);
		EXPECT_EQ(replay[0].text, "<F04B>Replaying");
		EXPECT_EQ(replay[0].colour, 0xFF54F061u);
		EXPECT_NEAR(replay[0].line_y, 10.0f, 1e-3) << "no capture: the first row";
	}

	TEST_F(StatusOverlayTest, TextureCounters)
	{
		// The icon font here has no images glyph (U+F302): ImGui draws its fallback glyph for it.
		const float size = ImGuiManager::GetFontSizeStandard();
		// The plain FindGlyph would return the fallback glyph, so the variant that gives null is
		// needed to tell whether the icon exists.
		const bool has_images =
			ImGuiAdapter::GetFontForSize(ImGuiManager::GetOSDFont(), size)->FindGlyphNoFallback(0xF302) != nullptr;
		const std::string images = has_images ? "<F302>" : "?";
		const struct
		{
			// A counter needs the display option and its own feature; with both features on, the
			// counters form one line joined by a bar, hence a single string.
			bool shown, load, dump;
			Lines lines;
		} rows[] = {
			{true, false, true, {"<F019>Dumped:0"}},
			{true, true, false, {images + "Replaced:0"}},
			{true, true, true, {images + "Replaced:0|<F019>Dumped:0"}},
			{true, false, false, {}},
			{false, true, true, {}},
		};
		for (const auto& row : rows)
		{
			GSConfig.OsdShowTextureReplacements = row.shown;
			GSConfig.LoadTextureReplacements = row.load;
			GSConfig.DumpReplaceableTextures = row.dump;
			Frame(1.0);
			EXPECT_EQ(Strings(), row.lines) << row.shown << row.load << row.dump;
		}
	}

	TEST_F(StatusOverlayTest, TheSummaryOnTheBottomMarginBoldOnRequest)
	{
		GSConfig.OsdShowSettings = true;
		for (const bool bold : {false, true})
		{
			// Bold is made by drawing the text a second time, and the two copies come back as one
			// run with the glyphs doubled.
			GSConfig.OsdBoldText = bold;
			Frame(1.0);
			const std::vector<GlyphRun> texts = Texts();
			ASSERT_EQ(texts.size(), 1u);
			SmallStackString<512> expected;
			// Built from the live configuration, so this test checks placement and drawing while
			// the wording is left to the summary tests above.
			ImGuiOverlays::FormatSettingsSummary(expected, GSConfig, EmuConfig, GSIsHardwareRenderer(), {0, 0, 0});
			std::string glyphs;
			for (const char c : expected.view())
			{
				if (c != ' ')
					glyphs += c;
			}
			EXPECT_EQ(texts[0].text, bold ? glyphs + glyphs : glyphs) << "the bold copy follows the text";
			// Display height 720 less the margin of 10 and a 12 pixel line: the top is at 698.
			EXPECT_NEAR(texts[0].line_y, 720.0f - 10.0f - 12.0f, 1e-3);
		}
		ShowFullscreenWindow(true);
		Frame(1.0);
		EXPECT_TRUE(Texts().empty());
	}

	// Two clocks drive the notice: the fade-in follows ImGui's time, the hold after the last
	// compile follows the OSD clock. The test moves them separately to see each effect alone.
	TEST_F(StatusOverlayTest, TheShaderCompileNoticeFadesAndHolds)
	{
		const u64 second = Common::Timer::ConvertSecondsToValue(1.0);
		// The text's alpha; ImGui leaves out a fully transparent text, so a notice whose spinner is drawn
		// without its text is at alpha 0. -1: no notice.
		const auto alpha = []
		{
			// Reads the unfiltered runs, since the spinner is what tells alpha 0 from no notice at
			// all. This works only while no other overlay is switched on, because any run without
			// the text counts as 0.
			const std::vector<GlyphRun> runs = overlay_test::GlyphRuns(ImGui::GetBackgroundDrawList());
			for (const GlyphRun& r : runs)
			{
				if (r.text.starts_with("Compiled") && (r.colour & 0x00FFFFFFu) != 0) // not its shadow
					return static_cast<int>(r.colour >> 24);
			}
			return runs.empty() ? -1 : 0;
		};
		GSConfig.OsdShowGPU = true;
		Frame(10.0);
		EXPECT_EQ(alpha(), -1) << "no compiles";

		GSShaderCompileIndicator::s_count = 1;
		// 0.4 ms, which would come out as 0 if merely cut to whole milliseconds.
		GSShaderCompileIndicator::s_time_ns = 400'000;
		GSShaderCompileIndicator::s_last_time = s_now.load();
		Frame(10.0);
		EXPECT_EQ(alpha(), 0) << "the fade-in starts";
		// 0.06 s of 0.12 s gives 0.5 x 255 = 127.5, rounded to 128.
		Frame(10.06);
		EXPECT_EQ(alpha(), 128) << "half way through 0.12 s";
		const std::vector<GlyphRun> runs = overlay_test::GlyphRuns(ImGui::GetBackgroundDrawList());
		ASSERT_FALSE(runs.empty());
		// 100 x 0.5 = 50, which is 0x32 in the alpha byte.
		EXPECT_EQ(runs[0].colour, 0x32000000u) << "the shadow first, at alpha 100 x 0.5";
		EXPECT_EQ(Texts()[0].text, "Compiled1shaderin1ms") << "under a millisecond says 1 ms";
		// One second of a 1.5 s hold passes on the OSD clock, leaving 0.5 / 1.5 x 255 = 85.
		// ImGui's time goes to 10.2, past the fade-in, so it no longer lowers the alpha.
		s_now += second;
		Frame(10.2);
		EXPECT_EQ(alpha(), 85) << "a third of the hold is left";

		GSShaderCompileIndicator::s_count = 3;
		// 25.6 ms is shown as 25: the fraction is dropped, not rounded. The count of 3 also brings
		// the plural.
		GSShaderCompileIndicator::s_time_ns = 25'600'000;
		// A new compile time renews the hold, while the fade-in keeps its first start because the
		// notice never left the screen.
		GSShaderCompileIndicator::s_last_time = s_now.load();
		Frame(10.21);
		EXPECT_EQ(Texts()[0].text, "Compiled3shadersin25ms");
		EXPECT_EQ(alpha(), 255) << "opaque again at once, without a new fade-in";

		GSConfig.OsdShowGPU = false;
		Frame(10.3);
		EXPECT_EQ(alpha(), -1);
		GSConfig.OsdShowGPU = true;
		Frame(10.4);
		EXPECT_EQ(alpha(), 0) << "a frame without the notice restarts its fade-in";

		// Exactly 1.5 s after the last compile the notice is gone, spinner included, so the end of
		// the hold is already outside it.
		s_now += second + second / 2;
		Frame(11.0);
		EXPECT_EQ(alpha(), -1) << "the hold is over";
	}

	TEST_F(StatusOverlayTest, TheNoticeKeepsTheSummaryRowFree)
	{
		GSConfig.OsdShowGPU = true;
		GSShaderCompileIndicator::s_count = 2;
		GSShaderCompileIndicator::s_time_ns = 5'000'000;
		// The OSD clock doesn't move in this test, so the hold stays full and the alpha depends on
		// the fade-in alone.
		GSShaderCompileIndicator::s_last_time = s_now.load();
		const float size = ImGuiManager::GetFontSizeStandard();
		// radius 10, spacing 5: the spinner's centre 15 above the base, the text centred on it.
		Frame(19.0); // the fade-in's first frame draws no text
		for (const bool settings : {false, true})
		{
			GSConfig.OsdShowSettings = settings;
			// The summary itself is hidden behind a full-screen window; its row stays free.
			ShowFullscreenWindow(settings);
			Frame(20.0);
			const std::vector<GlyphRun> texts = Texts();
			ASSERT_FALSE(texts.empty()) << settings;
			// The bottom edge the notice stands on: 710 without the summary, 698 with its 12 pixel
			// row reserved. The text's top then follows at 689 or 677.
			const float base = 720.0f - 10.0f - (settings ? size : 0.0f);
			EXPECT_NEAR(texts[0].line_y, std::floor(base - 5.0f - 10.0f - size / 2.0f), 1e-3) << settings;
			const float right = texts[0].x + Width("Compiled 2 shaders in 5ms");
			// From the right: the margin of 10, the spinner's diameter of 20 and a gap of 6, which
			// leaves 1244 as the text's right edge.
			EXPECT_NEAR(right, 1280.0f - 10.0f - 20.0f - 6.0f, 2.0f);
		}
		// The spinner once faded in: the track circle (32 segments of one quad) in white at alpha 45,
		// then the arc (24 segments) in the text's colour.
		GSConfig.OsdShowSettings = false;
		ShowFullscreenWindow(false);
		Frame(20.5);
		const ImDrawList* dl = ImGui::GetBackgroundDrawList();
		int track = 0;
		for (const ImDrawVert& v : dl->VtxBuffer)
		{
			// 0x2D is 45, the track's alpha. No other shape in this frame has that colour, so
			// counting vertices by colour isolates the circle.
			if (v.col == 0x2DFFFFFFu)
				track++;
		}
		EXPECT_EQ(track, 32 * 4);
		const std::vector<GlyphRun> runs = overlay_test::GlyphRuns(dl);
		// Shadow, text, track and arc make at least four runs, which keeps the index from the end
		// below within range.
		ASSERT_GE(runs.size(), 4u);
		EXPECT_EQ(runs[runs.size() - 2].colour, 0x2DFFFFFFu);
		EXPECT_EQ(runs.back().colour, 0xFFFFFFFFu);
		// The run's text has one character for each quad, so its length is the number of arc
		// segments.
		EXPECT_EQ(runs.back().text.size(), 24u);
	}

} // namespace
