// The overlay context on the CPU test device: fonts from the packaged resources, scale and style,
// frames, fonts baked per size with the atlas texture's requests, host input through the emulator's GS
// thread, and the text and face look-ups.
#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"

#include "common/FileSystem.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/GS/Renderers/SW/GSRendererSW.h"
#include "wexlo/Host.h"
#include "wexlo/ImGui/ImGuiAdapter.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/ImGui/ImGuiTextures.h"
#include "wexlo/mtgs/ZADA.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

// The host's keyboard, in place of the test host's, which names no key: it names one, so that the
// overlay's host key map holds something. No test here binds that key.
std::optional<u32> InputManager::ConvertHostKeyboardStringToCode(std::string_view str)
{
	// The code 0x13 differs from the 65 that the input thread test sends, so that test's look-up
	// searches a filled map and finds nothing.
	return str == "Pause" ? std::optional<u32>(0x13) : std::nullopt;
}

namespace
{

	using ImGuiAdapter::Key;
	using ImGuiManager::TextureStatus;
	using quorel::testing::RunWithLog;

	constexpr const char* kEmojiFont = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";

	std::vector<u8> ReadFile(const char* path)
	{
		// A file that can't be read becomes an empty vector, which is why the callers assert that
		// the result is not empty before they use it.
		auto data = FileSystem::ReadBinaryFile(path);
		return data ? std::move(*data) : std::vector<u8>();
	}

	// SetUp prepares fonts and a device but does not call Initialize. Each test does that itself,
	// because several first change the scale, the font path or the font list that Initialize
	// reads.
	class ImGuiManagerTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			GSConfig = WexloConfig::GSOptions();
			EmuConfig.GS = WexloConfig::GSOptions();
			// The standard font the bridge hands in, as each test starts.
			static const std::vector<u8> roboto =
				ReadFile(EmuFolders::GetOverridableResourcePath("fonts/Roboto-Regular.ttf").c_str());
			// The bytes are static: the file is read once for the process, and the data handed to
			// SetFonts outlives each test.
			ASSERT_FALSE(roboto.empty());
			std::vector<ImGuiManager::FontInfo> fonts(1);
			fonts[0].data = roboto;
			ImGuiManager::SetFonts(std::move(fonts));
			g_gs_device = std::make_unique<GSDeviceCPU>();
			Device().ResizeWindow(1280, 720, 1.0f);
		}
		void TearDown() override
		{
			// Runs also after a test that has already shut down or whose Initialize failed. It
			// comes before the device is dropped because the atlas texture goes back to the
			// device's pool.
			ImGuiManager::Shutdown(true);
			g_gs_device.reset();
		}
		// The cast holds because SetUp installs a GSDeviceCPU and the tests of this fixture don't
		// replace it.
		static GSDeviceCPU& Device() { return static_cast<GSDeviceCPU&>(*g_gs_device); }
		// The context is checked first, as GImGui is null without one. WithinFrameScope is true
		// from ImGui's NewFrame until the frame is ended.
		static bool FrameOpen() { return ImGui::GetCurrentContext() && GImGui->WithinFrameScope; }
	};

	TEST_F(ImGuiManagerTest, PackagedFontsGiveEachSlotItsSource)
	{
		ASSERT_TRUE(ImGuiManager::Initialize());
		ImFont* standard = ImGuiManager::GetStandardFont();
		ImFont* fixed = ImGuiManager::GetFixedFont();
		ImFont* osd = ImGuiManager::GetOSDFont();
		ASSERT_TRUE(standard && fixed && osd);
		EXPECT_TRUE(standard != fixed && fixed != osd && standard != osd);
		EXPECT_EQ(ImGui::GetIO().FontDefault, standard);
		// 15 is the standard text size of 12 at scale 1 times the line height factor of 1.25
		// checked below.
		EXPECT_EQ(standard->FontSize, 15.0f);
		EXPECT_EQ(ImGuiAdapter::GetLineHeightFactor(standard), 1.25f);
		EXPECT_TRUE(FrameOpen());

		struct Case
		{
			const char* what;
			ImFont* font;
			ImWchar c;
			bool visible;
			float advance; // < 0: the text font's own advance
		} cases[] = {
			{"private-use icon from the icon font", standard, 0xF013, true, 18.0f},
			{"private-use icon in the OSD font", osd, 0xF013, true, 18.0f},
			{"U+2605 from the prompt font, not the text font", standard, 0x2605, true, 18.0f},
			{"variation selector draws nothing", standard, 0xFE0F, false, 0.0f},
			{"text variation selector draws nothing", standard, 0xFE0E, false, 0.0f},
			{"variation selector in the fixed font", fixed, 0xFE0F, false, 0.0f},
			{"a letter from the text font", standard, 'A', true, -1.0f},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			// The look-up without fallback returns null for an absent glyph. FindGlyph would
			// return the fallback glyph instead, and a font that was not merged could go
			// unnoticed.
			const ImFontGlyph* g = c.font->FindGlyphNoFallback(c.c);
			ASSERT_NE(g, nullptr);
			EXPECT_EQ(g->Visible != 0, c.visible);
			// Glyphs from the icon and prompt fonts are 18 wide here, so for the letter it is
			// enough that its advance is a different one: it then can't come from those fonts.
			if (c.advance >= 0.0f)
				EXPECT_EQ(g->AdvanceX, c.advance);
			else
				EXPECT_NE(g->AdvanceX, 18.0f);
		}
		EXPECT_EQ(fixed->FindGlyphNoFallback(0xF013), nullptr) << "the fixed font has no icon fonts";
		EXPECT_EQ(ImGui::CalcTextSize("A\xEF\xB8\x8F").x, ImGui::CalcTextSize("A").x) << "U+FE0F adds no width";
	}

	TEST_F(ImGuiManagerTest, AnEmojiFontMergesAndAListOfOnlyEmojiFontsFails)
	{
		const std::vector<u8> roboto = ReadFile(EmuFolders::GetOverridableResourcePath("fonts/Roboto-Regular.ttf").c_str());
		const std::vector<u8> emoji = ReadFile(kEmojiFont);
		ASSERT_FALSE(roboto.empty());
		ASSERT_FALSE(emoji.empty()) << kEmojiFont;

		std::vector<ImGuiManager::FontInfo> fonts(2);
		fonts[0].data = roboto;
		fonts[1].data = emoji;
		fonts[1].is_emoji_font = true;
		ImGuiManager::SetFonts(std::move(fonts));
		ASSERT_TRUE(ImGuiManager::Initialize());
		// U+2764 comes out with the same advance of 18 as the icons, so a merged emoji takes an
		// icon's width in a line of text.
		const ImFontGlyph* heart = ImGuiManager::GetStandardFont()->FindGlyphNoFallback(0x2764);
		ASSERT_NE(heart, nullptr);
		EXPECT_TRUE(heart->Visible);
		EXPECT_EQ(heart->AdvanceX, 18.0f);
		// The context goes before the font list is replaced; with a context alive, SetFonts would
		// rebuild the fonts at once instead of leaving them to the Initialize below.
		ImGuiManager::Shutdown(false);

		std::vector<ImGuiManager::FontInfo> only_emoji(1);
		only_emoji[0].data = emoji;
		only_emoji[0].is_emoji_font = true;
		ImGuiManager::SetFonts(std::move(only_emoji));
		// An emoji font merges into a text font and can't stand alone. The checks below require
		// that the failed start leaves no context, font or texture list behind.
		EXPECT_FALSE(ImGuiManager::Initialize());
		EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
		EXPECT_EQ(ImGuiManager::GetStandardFont(), nullptr);
		EXPECT_EQ(ImGuiManager::GetTextureList(), nullptr);
	}

	TEST_F(ImGuiManagerTest, AMissingResourceFontEndsTheProcess)
	{
		// In this style the child process runs the test binary again from the start, SetUp
		// included, instead of continuing from a fork of a process that may have threads.
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		// The directory holds no fonts. Resources is pointed at it inside the death statement, so
		// the change is made in the child and the parent keeps its own folder.
		quorel::testing::TempDir empty;
		EXPECT_DEATH(
			{
				ImGuiManager::Shutdown(true);
				EmuFolders::Resources = empty.path().string();
				ImGuiManager::Initialize();
			},
			"Failed to load font data");
	}

	// A custom OSD font that is missing or unreadable is logged, and the OSD font is the fixed font's file.
	TEST_F(ImGuiManagerTest, AnUnusableOsdFontFallsBackToTheFixedFont)
	{
		quorel::testing::TempDir dir;
		const std::string garbage = (dir.path() / "garbage.ttf").string();
		std::ofstream(garbage) << "not a font at all, but long enough to be read as one";
		struct Case
		{
			std::string path;
			const char* logged;
		} cases[] = {
			{(dir.path() / "missing.ttf").string(), "Failed to load custom OSD font '"},
			{garbage, "Failed to add custom OSD font to ImGui atlas"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.path);
			const auto child = RunWithLog(
				[&]
				{
					// The blanks and the newline test that the path is trimmed. Untrimmed, the
					// garbage file would not be found either, and its case would log the load
					// message instead of the atlas one.
					GSConfig.OsdFontPath = "  " + c.path + "\n";
					if (!ImGuiManager::Initialize())
						return 1;
					ImFont* osd = ImGuiManager::GetOSDFont();
					ImFont* fixed = ImGuiManager::GetFixedFont();
					for (const ImWchar ch : {ImWchar('A'), ImWchar('m'), ImWchar('0')})
					{
						const ImFontGlyph* a = osd->FindGlyphNoFallback(ch);
						const ImFontGlyph* b = fixed->FindGlyphNoFallback(ch);
						// Equal advances and widths for three characters show that both fonts come
						// from the same file at the same size, without comparing pixels.
						if (!a || !b || a->AdvanceX != b->AdvanceX || a->X1 - a->X0 != b->X1 - b->X0)
							return 2;
					}
					if (osd == fixed || !osd->FindGlyphNoFallback(0xF013))
						return 3; // a font of its own, with the icon fonts
					// The return values 1 to 3 tell which check failed, since they arrive as the
					// exit code below; 0 means that the start, the glyphs and the icons were
					// right.
					ImGuiManager::Shutdown(true);
					return 0;
				});
			EXPECT_EQ(child.exitCode, 0) << child.output;
			EXPECT_NE(child.output.find(c.logged), std::string::npos) << child.output;
		}
	}

	TEST_F(ImGuiManagerTest, GlobalScaleFollowsTheSurfaceAndOsdScale)
	{
		// The scale is the surface scale times OsdScale / 100, but at least 0.5. So 1.0 with 25
		// gives 0.25 and is raised to 0.5, NaN also ends at 0.5, and 2.0 with 100 gives 2.0.
		struct Case
		{
			float surface_scale;
			float osd_scale;
			float expected;
		} cases[] = {
			{1.0f, 25.0f, 0.5f},
			{1.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f},
			{2.0f, 100.0f, 2.0f},
			{1.0f, 150.0f, 1.5f},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.osd_scale);
			Device().ResizeWindow(1280, 720, c.surface_scale);
			GSConfig.OsdScale = c.osd_scale;
			ASSERT_TRUE(ImGuiManager::Initialize());
			EXPECT_EQ(ImGuiManager::GetGlobalScale(), c.expected);
			// Sizes are rounded up and style measures down. At scale 1.5 the text is 18 and the
			// rounding 9; at 0.5 they are 6 and 3.
			EXPECT_EQ(ImGuiManager::GetFontSizeStandard(), std::ceil(12.0f * c.expected));
			const ImGuiStyle& style = ImGui::GetStyle();
			EXPECT_FLOAT_EQ(style.WindowRounding, std::floor(6.0f * c.expected));
			EXPECT_FLOAT_EQ(style.FramePadding.x, std::floor(ImGuiStyle().FramePadding.x * c.expected));
			// Without this the next case would meet a context that already has a scale; each case
			// has to start from Initialize.
			ImGuiManager::Shutdown(false);
		}
	}

	TEST_F(ImGuiManagerTest, AScaleUpdateWaitsForASurfaceWithAnArea)
	{
		ASSERT_TRUE(ImGuiManager::Initialize());
		// Set in EmuConfig.GS, not in GSConfig, which Initialize used: a scale update takes its
		// value from here. The scale stays 1.0 until an update is carried out.
		EmuConfig.GS.OsdScale = 200.0f;

		Device().ResizeWindow(0, 720, 1.0f);
		ImGuiManager::WindowResized();
		// With a width of 0 the request must not change the scale, although OsdScale is already
		// 200.
		ImGuiManager::RequestScaleUpdate();
		ImGuiManager::NewFrame();
		EXPECT_EQ(ImGuiManager::GetWindowWidth(), 0.0f);
		EXPECT_EQ(ImGuiManager::GetGlobalScale(), 1.0f) << "a zero-width surface asks for no scale update";

		Device().ResizeWindow(800, 600, 1.0f);
		ImGuiManager::WindowResized();
		// The request is not repeated: the resize to a surface with an area is enough for this
		// frame to take the new scale, 200 / 100 = 2.
		ImGuiManager::NewFrame();
		EXPECT_EQ(ImGui::GetIO().DisplaySize.x, 800.0f);
		EXPECT_EQ(ImGuiManager::GetGlobalScale(), 2.0f);
		EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowRounding, 12.0f) << "the style follows the new scale";
	}

	TEST_F(ImGuiManagerTest, EveryFrameCallLeavesAFrameOpen)
	{
		ASSERT_TRUE(ImGuiManager::Initialize());
		const std::vector<u8> roboto = ReadFile(EmuFolders::GetOverridableResourcePath("fonts/Roboto-Regular.ttf").c_str());
		// Each entry is called with a frame open, as Initialize and the entry before it leave one.
		// The second entry closes the frame itself first, so NewFrame is tried from both states.
		const std::pair<const char*, std::function<void()>> calls[] = {
			{"NewFrame", [] { ImGuiManager::NewFrame(); }},
			{"Render then NewFrame",
				[]
				{
					ImGui::Render();
					ImGuiManager::NewFrame();
				}},
			{"SkipFrame", [] { ImGuiManager::SkipFrame(); }},
			{"SetFonts",
				[&]
				{
					std::vector<ImGuiManager::FontInfo> fonts(1);
					fonts[0].data = roboto;
					ImGuiManager::SetFonts(std::move(fonts));
				}},
			{"ReloadFonts", [] { ImGuiManager::ReloadFonts(); }},
		};
		for (const auto& [name, call] : calls)
		{
			SCOPED_TRACE(name);
			const int frame = ImGui::GetFrameCount();
			call();
			EXPECT_TRUE(FrameOpen());
			// Exactly one new frame per call: none would mean the old frame was kept, and two that
			// a frame was started and thrown away.
			EXPECT_EQ(ImGui::GetFrameCount(), frame + 1);
			// The font is asked for again after each call instead of being kept, since SetFonts
			// and ReloadFonts build the fonts anew.
			EXPECT_NE(ImGuiManager::GetStandardFont(), nullptr);
		}
	}

	// Text at a size not baked yet draws from the nearest baked size, scaled, until the next frame bakes it;
	// the atlas texture is created, updated where it still fits and made anew where it does not, and given
	// back at shutdown.
	TEST_F(ImGuiManagerTest, FontSizesAreBakedForTheNextFrameAndTheAtlasTextureFollows)
	{
		ASSERT_TRUE(ImGuiManager::Initialize());
		ImFont* standard = ImGuiManager::GetStandardFont();
		std::vector<ImGuiManager::TextureData*>* list = ImGuiManager::GetTextureList();
		ASSERT_NE(list, nullptr);
		ASSERT_EQ(list->size(), 1u);
		ImGuiManager::TextureData* atlas = list->front();
		// The overlay only asks, through the status; the device does the work in
		// UpdateImGuiTextures and answers with a new status and, for a creation, the tex_id.
		EXPECT_EQ(atlas->status, TextureStatus::WantCreate);
		EXPECT_EQ(ImGui::GetIO().Fonts->TexID, atlas) << "draw commands carry the texture record";
		g_gs_device->UpdateImGuiTextures();
		EXPECT_EQ(atlas->status, TextureStatus::OK);
		ASSERT_NE(atlas->tex_id, nullptr);
		EXPECT_EQ(ImGuiManager::GetTextureID(atlas), atlas->tex_id);
		int dummy = 0;
		EXPECT_EQ(ImGuiManager::GetTextureID(&dummy), &dummy) << "other identifiers stand for themselves";

		// A size that fits in the texture's height: an update of the same texture.
		ImGuiAdapter::PushFont(standard, 9.0f);
		// Only size 15 is baked, so this font is drawn with a scale of 9 / 15 = 0.6.
		EXPECT_EQ(ImGui::GetFont(), standard) << "the nearest baked size stands in";
		EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 9.0f) << "scaled to the size asked";
		ImGuiAdapter::PopFont();
		EXPECT_EQ(standard->Scale, 1.0f);
		EXPECT_EQ(ImGuiAdapter::GetBakedSizes(standard), std::vector<float>{15.0f});
		const int height = atlas->height;
		// Baking waits for this call because glyphs and the atlas can't be replaced while the open
		// frame has text that refers to them.
		ImGuiManager::NewFrame();
		EXPECT_EQ(ImGuiAdapter::GetBakedSizes(standard), (std::vector<float>{9.0f, 15.0f}));
		ASSERT_EQ(list->size(), 1u);
		EXPECT_EQ(atlas->status, TextureStatus::WantUpdates);
		EXPECT_EQ(atlas->height, height);
		// The update covers the whole texture, not just the area of the new glyphs, since
		// rebuilding the atlas may place the earlier glyphs elsewhere.
		EXPECT_EQ(atlas->update_rect.w, atlas->width);
		EXPECT_EQ(atlas->update_rect.h, atlas->height);
		g_gs_device->UpdateImGuiTextures();
		EXPECT_EQ(atlas->status, TextureStatus::OK);

		ImGuiAdapter::PushFont(standard, 9.0f);
		EXPECT_NE(ImGui::GetFont(), standard) << "now drawn from glyphs of its own size";
		EXPECT_EQ(ImGui::GetFont()->FontSize, 9.0f);
		EXPECT_EQ(ImGui::GetFont()->Scale, 1.0f);
		const ImFontGlyph* small = ImGui::GetFont()->FindGlyph('W');
		const ImFontGlyph* base = standard->FindGlyph('W');
		EXPECT_LT(small->X1 - small->X0, base->X1 - base->X0);
		ImGuiAdapter::PopFont();

		// A size that outgrows the texture: the old one is given back, a new one asked for.
		ImGuiAdapter::PushFont(standard, 60.0f);
		// Pushing a size is enough to request it; no text has to be drawn with it.
		ImGuiAdapter::PopFont();
		ImGuiManager::NewFrame();
		// Both records stay in the list until the device has handled them: the old texture to be
		// destroyed and the larger one to be created.
		ASSERT_EQ(list->size(), 2u);
		EXPECT_EQ(atlas->status, TextureStatus::WantDestroy);
		ImGuiManager::TextureData* grown = list->back();
		EXPECT_EQ(grown->status, TextureStatus::WantCreate);
		EXPECT_GT(grown->height, height);
		EXPECT_EQ(ImGui::GetIO().Fonts->TexID, grown);
		g_gs_device->UpdateImGuiTextures();
		EXPECT_EQ(atlas->status, TextureStatus::Destroyed);
		EXPECT_EQ(grown->status, TextureStatus::OK);
		// This frame takes the destroyed record out of the list, so the test no longer reads
		// through the atlas pointer from here on.
		ImGuiManager::NewFrame();
		EXPECT_EQ(*list, std::vector<ImGuiManager::TextureData*>{grown}) << "a destroyed texture leaves the list";

		const size_t pooled = g_gs_device->GetPoolSize(0);
		ImGuiManager::Shutdown(false);
		EXPECT_EQ(g_gs_device->GetPoolSize(0), pooled + 1) << "the atlas texture goes back to the device";
		EXPECT_EQ(ImGuiManager::GetTextureList(), nullptr);
	}

	// Host input on the emulator's GS thread, which holds the overlay context it opened with the device.
	// The input thread asks whether the overlay has a context while the GS thread makes and drops it,
	// and once there is one reads the host key map that the context's making fills: both without a data
	// race, as the context is made again.
	TEST_F(ImGuiManagerTest, TheInputThreadReadsWhetherAContextExistsWithoutARace)
	{
		std::atomic<bool> stop{false};
		// Counts the input thread's rounds; relaxed, so that it orders nothing between the threads and the
		// checker sees only what the code orders.
		std::atomic<int> rounds{0};
		std::thread input(
			[&]
			{
				InputBindingKey k;
				// Buttons run from 0 to 4, so code 5 is refused with a context as well as without
				// one. The expected answer is therefore the same at any moment of the loop.
				k.set_source(InputSourceType::Pointer).set_code(5); // no button: refused once the context is known
				InputBindingKey key;
				key.set_source(InputSourceType::Keyboard).set_code(65); // not the one key the host names
				while (!stop.load())
				{
					EXPECT_FALSE(ImGuiManager::ProcessPointerButtonEvent(k, 1.0f));
					EXPECT_FALSE(ImGuiManager::ProcessHostKeyEvent(key, 1.0f));
					rounds.fetch_add(1, std::memory_order_relaxed);
				}
			});
		for (int i = 0; i < 3; i++)
		{
			ASSERT_TRUE(ImGuiManager::Initialize());
			// Some of the events come while the context exists.
			const int seen = rounds.load(std::memory_order_relaxed);
			const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
			// Waiting for 20 more rounds makes the two threads overlap while the context exists.
			// The limit of 10 seconds keeps a stalled input thread from blocking the test for
			// good.
			while (rounds.load(std::memory_order_relaxed) < seen + 20 && std::chrono::steady_clock::now() < until)
				std::this_thread::yield();
			ImGuiManager::Shutdown(false);
		}
		stop.store(true);
		// The thread refers to the locals stop and rounds and calls into the overlay, so it has to
		// end before the test body does.
		input.join();
	}

	// Runs the emulator's real GS thread with the CPU device. Events are sent from the test
	// thread, take effect as queued work on the GS thread, and are read back after Drain, when the
	// queue is empty.
	class ImGuiInputTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// The factories have to be in place before WaitForOpen, because the device and the
			// renderer are made when the thread opens.
			GSSetFactories(MakeGSDeviceCPU, nullptr);
			GSSetSoftwareRendererFactory(GSMakeRendererSW);
			EmuConfig.GS = WexloConfig::GSOptions();
			EmuConfig.GS.Renderer = GSRendererType::SW;
			EmuConfig.GS.VsyncQueueSize = 2;
			ZADA::SetRunIdle(false);
			ASSERT_TRUE(ZADA::WaitForOpen());
			ZADA::WaitGS(false, false, false);
			ASSERT_NE(ImGui::GetCurrentContext(), nullptr);
		}
		void TearDown() override
		{
			// A test that ends early may have left the GS thread held; without this, StopThread
			// would have to wait until the hold times out after 20 seconds.
			Release();
			ZADA::StopThread();
			GSSetFactories(nullptr, nullptr);
			GSSetSoftwareRendererFactory(nullptr);
		}
		// Keeps the GS thread inside a queued function until Release.
		void Hold()
		{
			{
				// The lock covers just the reset of the flags and is released before the function
				// is queued, since that function takes the same mutex.
				std::lock_guard lock(m_mutex);
				m_open = false;
				m_entered = false;
			}
			ZADA::RunOnGSThread(
				[this]
				{
					std::unique_lock lock(m_mutex);
					m_entered = true;
					m_cv.notify_all();
					// Waiting releases the mutex, so Release can set the flag. After 20 seconds
					// the GS thread goes on by itself, and a failed test doesn't hang.
					m_cv.wait_for(lock, std::chrono::seconds(20), [this] { return m_open; });
				});
			std::unique_lock lock(m_mutex);
			// Returns once the GS thread is inside the function, so that events sent afterwards
			// are sure to queue up behind it.
			m_cv.wait_for(lock, std::chrono::seconds(20), [this] { return m_entered; });
		}
		void Release()
		{
			std::lock_guard lock(m_mutex);
			m_open = true;
			m_cv.notify_all();
		}
		static void Drain() { ZADA::WaitGS(false, false, false); }
		static bool Down(Key key) { return ImGuiAdapter::IsKeyDown(key); }
		static void Generic(GenericInputBinding b, float value, u32 pad = 0)
		{
			ImGuiManager::ProcessGenericInputEvent(b, InputLayout::Unknown, value, pad);
		}

		std::mutex m_mutex;
		std::condition_variable m_cv;
		bool m_open = true;
		bool m_entered = false;
	};

	// The code is a button number or an axis number, depending on which of the two pointer
	// functions receives the key.
	InputBindingKey Pointer(u32 data)
	{
		InputBindingKey k;
		k.set_source(InputSourceType::Pointer).set_code(data);
		return k;
	}

	TEST_F(ImGuiInputTest, PointerEventsReachTheOverlayOnlyOnTheGSThread)
	{
		ImGuiIO& io = ImGui::GetIO();
		Hold();
		ImGuiManager::ProcessPointerButtonEvent(Pointer(4), 1.0f);
		ImGuiManager::ProcessPointerAxisEvent(Pointer(2), 1.5f);
		ImGuiManager::ProcessPointerAxisEvent(Pointer(3), -2.0f);
		// Refused: a button above 4, an axis below 2, a zero movement, any host key (none converts).
		EXPECT_FALSE(ImGuiManager::ProcessPointerButtonEvent(Pointer(5), 1.0f));
		EXPECT_FALSE(ImGuiManager::ProcessPointerAxisEvent(Pointer(1), 1.0f));
		EXPECT_FALSE(ImGuiManager::ProcessPointerAxisEvent(Pointer(3), 0.0f));
		EXPECT_FALSE(ImGuiManager::ProcessHostKeyEvent(InputBindingKey{}, 1.0f));
		// Reading the overlay's state here doesn't race, because the GS thread is parked inside
		// the held function.
		EXPECT_FALSE(io.MouseDown[4]) << "nothing reaches the overlay while the GS thread is busy";
		EXPECT_EQ(io.MouseWheelH, 0.0f);
		Release();
		Drain();
		EXPECT_TRUE(io.MouseDown[4]);
		EXPECT_EQ(io.MouseWheelH, 1.5f);
		EXPECT_EQ(io.MouseWheel, -2.0f);
	}

	TEST_F(ImGuiInputTest, PadInputIsFilteredBeforeItIsQueued)
	{
		using G = GenericInputBinding;
		// Refused bindings.
		for (G b : {G::Unknown, G::Analog, G::SmallMotor, G::LargeMotor})
			EXPECT_FALSE(ImGuiManager::ProcessGenericInputEvent(b, InputLayout::Unknown, 1.0f, 0)) << static_cast<int>(b);

		// A press on one d-pad axis while the other is held is not passed on; releases are.
		Generic(G::DPadUp, 1.0f);
		Generic(G::DPadRight, 1.0f);
		Drain();
		EXPECT_TRUE(Down(Key::GamepadDpadUp));
		EXPECT_FALSE(Down(Key::GamepadDpadRight)) << "the right press is dropped";
		Generic(G::DPadRight, 0.0f);
		Generic(G::DPadUp, 0.0f);
		Drain();
		EXPECT_FALSE(Down(Key::GamepadDpadUp)) << "its release passes";
		// Controller 0 holds right while controller 1 presses up. The rule against a second axis
		// looks at one controller's own keys, so up passes.
		Generic(G::DPadRight, 1.0f, 0);
		Generic(G::DPadUp, 1.0f, 1);
		Drain();
		EXPECT_TRUE(Down(Key::GamepadDpadUp)) << "another controller holds nothing";
		Generic(G::DPadRight, 0.0f, 0);
		Generic(G::DPadUp, 0.0f, 1);

		// A stick half: pressed beyond -0.5, held down to -0.2.
		struct StickStep
		{
			// Two thresholds keep a stick near the edge from flickering. From rest -0.3 does
			// nothing and -0.6 presses; then -0.3 and -0.21 still hold, -0.1 releases, and -0.45
			// is too little to press again.
			float value;
			bool down;
		} steps[] = {{-0.3f, false}, {-0.6f, true}, {-0.3f, true}, {-0.21f, true}, {-0.1f, false}, {-0.45f, false}};
		for (const StickStep& step : steps)
		{
			ImGuiManager::ProcessGenericAxisEvent(G::LeftStickUp, G::LeftStickDown, InputLayout::Unknown, step.value, 0);
			Drain();
			EXPECT_EQ(Down(Key::GamepadDpadUp), step.down) << step.value;
		}
		// The stick moves along its larger axis only: with x further out, y counts as centred.
		ImGuiManager::ProcessGenericAxisEvent(G::LeftStickLeft, G::LeftStickRight, InputLayout::Unknown, 0.9f, 0);
		ImGuiManager::ProcessGenericAxisEvent(G::LeftStickUp, G::LeftStickDown, InputLayout::Unknown, -0.7f, 0);
		// Taken alone, -0.7 is beyond -0.5 and would press up. It is dropped because x is at 0.9,
		// which is larger.
		Drain();
		EXPECT_TRUE(Down(Key::GamepadDpadRight));
		EXPECT_FALSE(Down(Key::GamepadDpadUp));
		// Other axes keep no state: each half by its own threshold.
		ImGuiManager::ProcessGenericAxisEvent(G::Unknown, G::R2, InputLayout::Unknown, 0.8f, 0);
		Drain();
		EXPECT_TRUE(Down(Key::GamepadR2));
		ImGuiManager::ProcessGenericAxisEvent(G::Unknown, G::R2, InputLayout::Unknown, 0.3f, 0);
		Drain();
		// Under the stick's rule 0.3 would still hold the key after 0.8; here the earlier value
		// plays no part.
		EXPECT_FALSE(Down(Key::GamepadR2));

		// The north/west swap.
		struct SwapCase
		{
			bool swap;
			G button;
			Key expected;
		} swaps[] = {{false, G::Square, Key::GamepadFaceLeft}, {true, G::Square, Key::GamepadFaceUp},
			{true, G::Triangle, Key::GamepadFaceLeft}, {false, G::Triangle, Key::GamepadFaceUp}};
		for (const SwapCase& c : swaps)
		{
			ImGuiManager::SwapGamepadNorthWest(c.swap);
			EXPECT_EQ(ImGuiManager::IsGamepadNorthWestSwapped(), c.swap);
			Generic(c.button, 1.0f);
			Drain();
			EXPECT_TRUE(Down(c.expected)) << static_cast<int>(c.button) << " swap " << c.swap;
			// Released under the same swap setting as the press, so that the release reaches the
			// key that was pressed and the next case starts with it up.
			Generic(c.button, 0.0f);
			Drain();
		}
		// SetUp does not reset the swap, so it is put back here for the tests that follow.
		ImGuiManager::SwapGamepadNorthWest(false);

		// Held pad keys are the navigation inputs of the next frame.
		Generic(G::Cross, 1.0f);
		Generic(G::L2, 0.25f);
		// The navigation inputs are filled at the start of a frame, which has to run on the GS
		// thread that holds the context. L2 arrives there with its analogue value of 0.25, not as
		// plain on or off.
		ZADA::RunOnGSThread([] { ImGuiManager::NewFrame(); });
		Drain();
		EXPECT_EQ(ImGui::GetIO().NavInputs[ImGuiNavInput_Activate], 1.0f);
		EXPECT_EQ(ImGui::GetIO().NavInputs[ImGuiNavInput_TweakSlow], 0.25f);
	}

	TEST(ImGuiInputWithoutContext, EveryEventIsRefused)
	{
		ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
		// Button 0 and the movement on axis 3 are within the ranges accepted when a context
		// exists, so it is the lack of one that refuses them.
		EXPECT_FALSE(ImGuiManager::ProcessPointerButtonEvent(Pointer(0), 1.0f));
		EXPECT_FALSE(ImGuiManager::ProcessPointerAxisEvent(Pointer(3), 1.0f));
		EXPECT_FALSE(ImGuiManager::ProcessHostKeyEvent(InputBindingKey{}, 1.0f));
		EXPECT_FALSE(ImGuiManager::ProcessGenericInputEvent(GenericInputBinding::Cross, InputLayout::Unknown, 1.0f, 0));
	}

	TEST(ImGuiManagerText, StripIconCharacters)
	{
		// Characters from U+E000 to U+F8FF and from U+33000 on are removed, their neighbours
		// U+F900 and U+32FFF stay. Blanks at the ends are trimmed after the removal, so an icon's
		// separating space goes too. The literals are split because B and C would otherwise be
		// read as further hex digits.
		struct Case
		{
			const char* in;
			const char* out;
		} cases[] = {
			{"", ""},
			{"  Saved state  ", "Saved state"},
			{"\xEF\x80\x93 Settings", "Settings"}, // U+F013, private use
			{"A\xEE\x80\x80"
			 "B\xEF\xA3\xBF"
			 "C",
				"ABC"},                                 // U+E000 and U+F8FF
			{"\xEF\xA4\x80", "\xEF\xA4\x80"},           // U+F900 stays
			{"\xF0\xB2\xBF\xBF!", "\xF0\xB2\xBF\xBF!"}, // U+32FFF stays
			{"\xF0\xB3\x80\x80!", "!"},                 // U+33000 goes
			{"\xE2\x98\x85 caf\xC3\xA9 \xE2\x98\x85", "\xE2\x98\x85 caf\xC3\xA9 \xE2\x98\x85"},
		};
		for (const Case& c : cases)
			EXPECT_EQ(ImGuiManager::StripIconCharacters(c.in), c.out) << c.in;
	}

	// A collection of two faces made from two font files: each face's tables move behind the
	// collection's header.
	std::vector<u8> MakeCollection(const std::vector<std::vector<u8>>& faces)
	{
		const auto be32 = [](std::vector<u8>& v, size_t at, u32 x)
		{
			v[at] = u8(x >> 24);
			v[at + 1] = u8(x >> 16);
			v[at + 2] = u8(x >> 8);
			v[at + 3] = u8(x);
		};
		const auto rd32 = [](const std::vector<u8>& v, size_t at)
		{ return (u32(v[at]) << 24) | (u32(v[at + 1]) << 16) | (u32(v[at + 2]) << 8) | u32(v[at + 3]); };
		// The header is 12 bytes plus a 4-byte offset per face, so with two faces the first one
		// starts at byte 20.
		std::vector<u8> out(12 + 4 * faces.size());
		std::memcpy(out.data(), "ttcf", 4);
		be32(out, 4, 0x00010000u);
		be32(out, 8, static_cast<u32>(faces.size()));
		for (size_t i = 0; i < faces.size(); i++)
		{
			const u32 base = static_cast<u32>(out.size());
			be32(out, 12 + 4 * i, base);
			std::vector<u8> face = faces[i];
			// A font file holds its table count as a big-endian 16-bit number at byte 4; 16-byte
			// table records follow from byte 12, with the table's offset 8 bytes into each.
			const u32 tables = (u32(face[4]) << 8) | face[5];
			for (u32 t = 0; t < tables; t++)
				be32(face, 12 + 16 * t + 8, rd32(face, 12 + 16 * t + 8) + base);
			out.insert(out.end(), face.begin(), face.end());
			// Padding keeps the next face's start on a multiple of 4, and with it the tables that
			// were aligned in the original file.
			while (out.size() % 4)
				out.push_back(0);
		}
		return out;
	}

	TEST(ImGuiManagerFaces, GetFontIndexFindsTheFaceByFamily)
	{
		const std::vector<u8> sans = ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
		const std::vector<u8> mono = ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
		ASSERT_FALSE(sans.empty());
		ASSERT_FALSE(mono.empty());
		const std::vector<u8> collection = MakeCollection({sans, mono});
		// Not a font: three set bytes and zeros for the rest, so the look-up has no face to read.
		static const u8 garbage[64] = {1, 2, 3};
		struct Case
		{
			std::span<const u8> data;
			const char* face;
			// 0 is also the answer for no name, an unknown family and unreadable data, so it does
			// not prove a match; the case that gives 1 shows that the second face is really
			// searched.
			int expected;
		} cases[] = {
			{collection, nullptr, 0},
			{collection, "No Such Family", 0},
			{collection, "DejaVu Sans", 0},
			{collection, "DejaVu Sans Mono", 1},
			{garbage, "DejaVu Sans Mono", 0},
		};
		for (const Case& c : cases)
		{
			ImGuiManager::FontInfo info;
			info.data = c.data;
			info.face_name = c.face;
			EXPECT_EQ(ImGuiManager::GetFontIndex(info), c.expected) << (c.face ? c.face : "(null)");
		}
	}

} // namespace
