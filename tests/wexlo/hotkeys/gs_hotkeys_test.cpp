// The graphics hotkeys on the GS ring with the recording doubles: the settings each handler changes,
// the messages it shows, and the GS work it queues.
#include "tests/wexlo/mtgs/GSDoubles.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/GS/GSCapture.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/GS/Renderers/HW/GSTextureReplacements.h"
#include "wexlo/GS/Renderers/SW/GSRendererSW.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/hotkeys/Hotkeys.h"
#include "wexlo/mtgs/ZADA.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

using namespace mtgs_test;

namespace
{
	// Walks the table up to the end row, whose name is null. An unknown name is recorded as a
	// failure without stopping the test, and row 0 is returned because the callers need a
	// reference to some row.
	const HotkeyInfo& Hotkey(const char* name)
	{
		for (const HotkeyInfo* h = g_gs_hotkeys; h->name; h++)
		{
			if (std::strcmp(h->name, name) == 0)
				return *h;
		}
		ADD_FAILURE() << "no hotkey " << name;
		return g_gs_hotkeys[0];
	}

	// Presses and releases a hotkey, then lets the GS thread finish what it queued.
	void Tap(const char* name)
	{
		Hotkey(name).handler(1);
		Hotkey(name).handler(0);
		// A handler may leave its work queued on the GS thread, so this wait lets the caller check
		// the trace, the renderer or GSConfig right after the tap.
		ZADA::WaitGS(false, false, false);
	}

	// Returns a copy of the message stored under `key` and fails unless there is exactly one,
	// which catches a handler that adds a second message instead of replacing the first. With no
	// match the result is a default message.
	Host::OSDMessage LastMessage(const std::string& key)
	{
		Host::OSDMessage found{};
		size_t count = 0;
		for (const Host::OSDMessage& m : Host::GetOSDMessages())
		{
			if (m.key == key)
			{
				found = m;
				count++;
			}
		}
		EXPECT_EQ(count, 1u) << "one message per key: " << key;
		return found;
	}

	// Runs `read` on the GS thread and hands back its result. The parameter is a plain function
	// pointer, so callers put a plus before a captureless lambda to convert it; without that, T
	// could not be deduced.
	template <typename T>
	T OnGSThread(T (*read)())
	{
		T value{};
		ZADA::RunOnGSThread([&]() { value = read(); });
		// The queued lambda writes to the local `value` by reference, so it has to finish before
		// this function returns.
		ZADA::WaitGS(false, false, false);
		return value;
	}

	class GSHotkeysTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// The factories are in place before the thread is opened below, so that the open
			// already finds the doubles.
			GSSetFactories(MakeDevice, MakeRenderer);
			GSSetSoftwareRendererFactory(GSMakeRendererSW);
			g_fail_open = false;
			EmuConfig.GS = WexloConfig::GSOptions();
			ASSERT_TRUE(ZADA::WaitForOpen());
			ZADA::WaitGS(false, false, false);
			// Cleared only once the open has finished, so that what the start-up showed or traced
			// does not count in a test.
			Host::ClearOSDMessages();
			g_trace.Clear();
		}
		void TearDown() override
		{
			// The thread stops before the software factory is taken away, so it cannot ask for a
			// renderer after that.
			ZADA::StopThread();
			GSSetSoftwareRendererFactory(nullptr);
		}
	};
} // namespace

TEST(GSHotkeysTable, SixteenGraphicsRowsAndAnEndRow)
{
	const char* names[] = {"Screenshot", "ToggleVideoCapture", "GSDumpSingleFrame", "GSDumpMultiFrame", "ToggleSoftwareRendering",
		"IncreaseUpscaleMultiplier", "DecreaseUpscaleMultiplier", "ToggleOSD", "CycleAspectRatio", "ToggleMipmapMode",
		"CycleInterlaceMode", "CycleTVShader", "CycleBlendingAccuracy", "ToggleTextureDumping", "ToggleTextureReplacements",
		"ReloadTextureReplacements"};
	for (size_t i = 0; i < std::size(names); i++)
	{
		EXPECT_STREQ(g_gs_hotkeys[i].name, names[i]);
		EXPECT_STREQ(g_gs_hotkeys[i].category, "Graphics");
		EXPECT_NE(g_gs_hotkeys[i].handler, nullptr);
	}
	// Index 16 is the end row, the one on which the search in Hotkey() stops.
	EXPECT_EQ(g_gs_hotkeys[16].name, nullptr);
	EXPECT_STREQ(g_gs_hotkeys[2].display_name, "Save Single Frame GS Dump");
}

TEST_F(GSHotkeysTest, UpscaleStepsWithinTheLimits)
{
	const auto res = OnGSThread(+[] { return g_gs_renderer->GetPCRTC().GetResolution(); });
	// Builds the size suffix expected in the messages. For a resolution of 640 x 448, for example,
	// m = 2 would give " (1280 x 896)".
	auto scaled = [&](int m) { return " (" + std::to_string(res.x * m) + " x " + std::to_string(res.y * m) + ")"; };

	EmuConfig.GS.upscale_multiplier = 1.0f;
	Tap("IncreaseUpscaleMultiplier");
	EXPECT_EQ(EmuConfig.GS.upscale_multiplier, 2.0f);
	Host::OSDMessage m = LastMessage("UpscaleMultiplierChanged");
	EXPECT_EQ(m.text, "Upscale multiplier increased to 2x." + scaled(2));
	EXPECT_EQ(m.icon, "\xef\x82\x8e");
	EXPECT_EQ(m.duration, 2.5f);
	EXPECT_EQ(OnGSThread(+[] { return GSConfig.upscale_multiplier; }), 2.0f) << "the settings reach the GS thread";

	Tap("DecreaseUpscaleMultiplier");
	EXPECT_EQ(EmuConfig.GS.upscale_multiplier, 1.0f);
	// A step that lands on 1x has its own wording. LastMessage also proves here that the second
	// message replaced the first under the shared key.
	EXPECT_EQ(LastMessage("UpscaleMultiplierChanged").text, "Upscale multiplier set to native resolution." + scaled(1));

	// A device that allows 6 still offers 10: the limit is at least 10.
	EmuConfig.GS.upscale_multiplier = 9.0f;
	Tap("IncreaseUpscaleMultiplier");
	EXPECT_EQ(EmuConfig.GS.upscale_multiplier, 10.0f);
	EXPECT_EQ(LastMessage("UpscaleMultiplierChanged").text, "Upscale multiplier maximized to 10x." + scaled(10));
}

TEST_F(GSHotkeysTest, SoftwareRenderingToggleAndItsUpscaleRefusal)
{
	Tap("ToggleSoftwareRendering");
	EXPECT_EQ(OnGSThread(+[] { return GSGetCurrentRenderer(); }), GSRendererType::SW);
	EXPECT_EQ(LastMessage("SwitchRenderer").text, "Switching to Software Renderer...");

	// A refused step leaves the multiplier at 3 and explains itself under the same key as a
	// successful one.
	EmuConfig.GS.upscale_multiplier = 3.0f;
	Tap("IncreaseUpscaleMultiplier");
	EXPECT_EQ(EmuConfig.GS.upscale_multiplier, 3.0f);
	EXPECT_EQ(LastMessage("UpscaleMultiplierChanged").text, "Upscaling can only be changed while using the Hardware Renderer.");

	Tap("ToggleSoftwareRendering");
	EXPECT_TRUE(OnGSThread(+[] { return GSIsHardwareRenderer(); }));
	EXPECT_EQ(LastMessage("SwitchRenderer").text, "Switching to Hardware Renderer...");
}

TEST_F(GSHotkeysTest, CyclesWrapAndReachTheGSThread)
{
	struct Case
	{
		const char* hotkey;
		// A pointer to member lets one loop drive three different settings.
		u8 WexloConfig::GSOptions::*member;
		u8 last;
		const char* text;
	};
	const Case cases[] = {
		{"CycleInterlaceMode", &WexloConfig::GSOptions::deinterlace_mode, 9, "Deinterlace mode set to 'Automatic'."},
		{"CycleTVShader", &WexloConfig::GSOptions::TVShader, 7, "TV shader set to 'None'."},
		{"CycleBlendingAccuracy", &WexloConfig::GSOptions::accurate_blending_unit, 5, "Blending Accuracy set to Minimum."},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.hotkey);
		// Starting one below the last value shows both edges: for the interlace mode 8 goes to 9,
		// and the next tap wraps 9 to 0.
		EmuConfig.GS.*c.member = static_cast<u8>(c.last - 1);
		Tap(c.hotkey);
		EXPECT_EQ(EmuConfig.GS.*c.member, c.last);
		Tap(c.hotkey);
		EXPECT_EQ(EmuConfig.GS.*c.member, 0);
		EXPECT_EQ(LastMessage(c.hotkey).text, c.text);
		const auto member = c.member;
		// Starts at a value other than the expected 0, so the check fails if the lambda never
		// runs.
		u8 gs_value = 0xFF;
		ZADA::RunOnGSThread([&]() { gs_value = GSConfig.*member; });
		ZADA::WaitGS(false, false, false);
		EXPECT_EQ(gs_value, 0);
	}

	// The aspect ratio is kept outside the GS options and has its own type, so it does not fit the
	// table above.
	EmuConfig.RuntimeAspectRatio = AspectRatioType::R10_7;
	Tap("CycleAspectRatio");
	EXPECT_EQ(EmuConfig.RuntimeAspectRatio, AspectRatioType::Stretch);
	EXPECT_EQ(LastMessage("CycleAspectRatio").text, "Aspect ratio set to 'Stretch'.");
}

TEST_F(GSHotkeysTest, TogglesShowTheirStateAndShareKeys)
{
	EmuConfig.GS.hw_mipmap = true;
	Tap("ToggleMipmapMode");
	EXPECT_FALSE(EmuConfig.GS.hw_mipmap);
	EXPECT_EQ(LastMessage("ToggleMipmapMode").text, "Hardware mipmapping is now disabled.");
	EXPECT_EQ(LastMessage("ToggleMipmapMode").duration, 5.0f);

	// Replacements are still off at this point, so the reload is refused with a message.
	Tap("ReloadTextureReplacements");
	EXPECT_EQ(LastMessage("ReloadTextureReplacements").text, "Texture replacements are not enabled.");

	Tap("ToggleTextureDumping");
	EXPECT_TRUE(EmuConfig.GS.DumpReplaceableTextures);
	Tap("ToggleTextureReplacements");
	EXPECT_TRUE(EmuConfig.GS.LoadTextureReplacements);
	EXPECT_EQ(LastMessage("ToggleTextureReplacements").text, "Texture replacements are now enabled.")
		<< "the dumping message under the same key was replaced";

	// Drops what the toggles traced, so that the check below sees the purge of this reload alone.
	g_trace.Clear();
	Tap("ReloadTextureReplacements");
	EXPECT_EQ(LastMessage("ReloadTextureReplacements").text, "Reloading texture replacements...");
	EXPECT_EQ(g_trace.Calls(), (std::vector<std::string>{"purge 101"}));
}

// The reload reads the game's replacement folder again, and the purge that follows already sees the
// files found.
TEST_F(GSHotkeysTest, ReloadingTextureReplacementsReadsTheFolderBeforeThePurge)
{
	quorel::testing::TempDir tmp;
	// The folder setting is global, so it is saved here and put back at the end for the tests that
	// follow.
	const std::string saved_folder = EmuFolders::Textures;
	EmuFolders::Textures = (tmp / "textures").string();
	EmuConfig.GS.LoadTextureReplacements = true;
	// Replacements are switched on in GSConfig as well, and the game is set up while its folder is
	// still missing, which is why nothing is found at first.
	ZADA::RunOnGSThread(
		[]
		{
			GSConfig.LoadTextureReplacements = true;
			GSTextureReplacements::InitializeForGame("SLUS-12345");
		});
	ZADA::WaitGS(false, false, false);
	EXPECT_FALSE(OnGSThread(+[] { return GSTextureReplacements::HasAnyReplacementTextures(); }));

	// Written after the set-up, so only a new read of the folder can find it. Its content is one
	// byte: the test is about finding the file, not decoding it.
	quorel::testing::writeFile(tmp / "textures" / "SLUS-12345" / "replacements" / "aaaa-00000000.png", std::string_view("x"));
	std::vector<bool> found_at_purge;
	// Records one entry per purge, so the expected {true} means exactly one purge, with the file
	// already found.
	g_on_purge = [&found_at_purge] { found_at_purge.push_back(GSTextureReplacements::HasAnyReplacementTextures()); };
	Tap("ReloadTextureReplacements");
	// The callback refers to a local vector and must not outlive it. Tap has already waited for
	// the GS thread.
	g_on_purge = nullptr;
	EXPECT_EQ(found_at_purge, std::vector<bool>{true});
	EXPECT_TRUE(OnGSThread(+[] { return GSTextureReplacements::HasAnyReplacementTextures(); }));

	ZADA::RunOnGSThread([] { GSTextureReplacements::Shutdown(); });
	ZADA::WaitGS(false, false, false);
	EmuFolders::Textures = saved_folder;
}

TEST_F(GSHotkeysTest, OSDToggleFollowsTheUsersSettings)
{
	EmuConfig.GS.OsdShowSettings = true;
	EmuConfig.GS.OsdShowInputs = false;
	EmuConfig.GS.OsdMessagesPos = 4;
	// GSConfig starts equal to the user's settings in EmuConfig, which the second toggle restores
	// it from.
	GSConfig.OsdShowSettings = true;
	GSConfig.OsdShowInputs = false;
	GSConfig.OsdMessagesPos = 4;
	// Only the release is sent, and GSConfig is read without a wait, so the handler has to change
	// it before returning.
	Hotkey("ToggleOSD").handler(0);
	EXPECT_FALSE(GSConfig.OsdShowSettings);
	EXPECT_FALSE(GSConfig.OsdShowInputs) << "off in the user's settings: left alone";
	EXPECT_EQ(GSConfig.OsdMessagesPos, 0);
	Hotkey("ToggleOSD").handler(0);
	EXPECT_TRUE(GSConfig.OsdShowSettings);
	EXPECT_EQ(GSConfig.OsdMessagesPos, 4);
}

TEST_F(GSHotkeysTest, ScreenshotsAndDumpsAreQueuedOnTheGSThread)
{
	// Asks the renderer on its own thread. The cast needs the recording double, so this works only
	// while that is the current renderer.
	auto queued = []
	{
		std::string s;
		ZADA::RunOnGSThread([&]() { s = static_cast<Renderer*>(g_gs_renderer.get())->QueuedSnapshot(); });
		ZADA::WaitGS(false, false, false);
		return s;
	};
	Tap("GSDumpSingleFrame");
	// The number is the count of dump frames: 1 here, the largest 32-bit value for an open-ended
	// dump and 0 for a plain screenshot.
	EXPECT_EQ(queued(), "generated 1");

	// Multi-frame: pressed starts an open-ended dump, released stops it.
	ZADA::RunOnGSThread([] { g_gs_renderer->StopGSDump(); });
	// The press and the release are sent apart, because the queue has to be looked at between
	// them.
	Hotkey("GSDumpMultiFrame").handler(1);
	EXPECT_EQ(queued(), "generated 4294967295");
	Hotkey("GSDumpMultiFrame").handler(0);
	// Nothing stands before the number any more, and the count is back to 0.
	EXPECT_EQ(queued(), " 0");

	Tap("Screenshot");
	EXPECT_EQ(queued(), "generated 0");
}

TEST_F(GSHotkeysTest, VideoCaptureToggleStartsAndStopsACaptureInTheVideosFolder)
{
	// A writable array, because mkdtemp replaces the six X characters in place.
	char pattern[] = "/tmp/gs-hotkey-videos-XXXXXX";
	ASSERT_NE(mkdtemp(pattern), nullptr);
	const std::string saved_videos = EmuFolders::Videos;
	EmuFolders::Videos = pattern;
	// NTSC output: the capture records at the TV refresh rate.
	ZADA::RunOnGSThread([] { g_gs_renderer->GetPrivRegs()->SMODE1 = 2ull << 13; });

	Tap("ToggleVideoCapture");
	EXPECT_TRUE(OnGSThread(+[] { return GSCapture::IsCapturing(); }));
	EXPECT_EQ(LastMessage("GSCapture").text, "Starting capturing audio and video to 'video.mp4'.");
	// The configured capture size.
	EXPECT_EQ(OnGSThread(+[] { return GSCapture::GetSize().x; }), 640);

	// The same hotkey now ends the capture. The file is looked for only after this stop.
	Tap("ToggleVideoCapture");
	EXPECT_FALSE(OnGSThread(+[] { return GSCapture::IsCapturing(); }));
	EXPECT_EQ(LastMessage("GSCapture").text, "Stopped capturing audio and video to 'video.mp4'.");
	EXPECT_TRUE(std::filesystem::exists(std::string(pattern) + "/video.mp4"));

	EmuFolders::Videos = saved_videos;
	std::filesystem::remove_all(pattern);
}
