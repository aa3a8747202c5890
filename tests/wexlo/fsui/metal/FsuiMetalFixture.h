// The full-screen interface drawn the whole way: the GS thread opens the Metal device on the machine's
// Vulkan device through the stand-in, over a headless view and layer handed to the bridge's render
// window; the ImGui manager starts with the overlay's fonts and starts the interface with its own images.
// Each frame is the product's present (the interface, then the overlay drawn into the drawable) with
// the clock the test gives, and the test reads back what the layer showed and what the draw lists said.
// A failed pixel check writes the frame and a difference image beside the test's log, in the build
// tree's Testing/Temporary/fsui_metal/.
#pragma once

#include "tests/wexlo/fsui/FsuiHarness.h"
#include "tests/wexlo/mtgs/GSDoubles.h"

#include "bridge/BridgeHost.h"
#include "common/Console.h"
#include "common/MemorySettingsInterface.h"
#include "common/RGBA8Image.h"
#include "common/Timer.h"
#include "platform/metal/Metal.h"
#include "platform/main_thread_queue.h"
#include "platform/metal/QuartzCore.h"
#include "platform/objc/dispatch.h"
#include "platform/objc/objc_runtime.h"
#include "tests/support/build_paths.h"
#include "wexlo/config/Config.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/ImGui/ImGuiAdapter.h"
#include "wexlo/fsui/ImGuiFullscreen.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/mtgs/ZADA.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fsui_metal
{
	using jxo::platform::objc::send;

	struct Rgb
	{
		int r = 0, g = 0, b = 0;
		bool operator==(const Rgb&) const = default;
	};
	inline std::ostream& operator<<(std::ostream& os, const Rgb& c)
	{
		return os << "(" << c.r << "," << c.g << "," << c.b << ")";
	}
	// An overlay colour as the draw list holds it, and its alpha.
	inline Rgb RgbOf(ImU32 c)
	{
		return {static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF)};
	}
	inline int AlphaOf(ImU32 c)
	{
		return static_cast<int>(c >> 24);
	}
	inline ImU32 U32(const ImVec4& c)
	{
		return ImGui::ColorConvertFloat4ToU32(c);
	}
	// `over` at `alpha` (0..255) over `under`, as the overlay's blend state composes them.
	inline Rgb Blend(const Rgb& over, int alpha, const Rgb& under)
	{
		const auto mix = [alpha](int o, int u) { return static_cast<int>(std::lround((o * alpha + u * (255 - alpha)) / 255.0)); };
		return {mix(over.r, under.r), mix(over.g, under.g), mix(over.b, under.b)};
	}
	inline bool Near(const Rgb& a, const Rgb& b, int tolerance)
	{
		return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
	}

	// A box in pixels, min inclusive and max exclusive.
	struct Box
	{
		float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
		bool valid = false;
		float Width() const { return x1 - x0; }
		float Height() const { return y1 - y0; }
	};
	inline std::ostream& operator<<(std::ostream& os, const Box& b)
	{
		return os << "[" << b.x0 << "," << b.y0 << " .. " << b.x1 << "," << b.y1 << (b.valid ? "]" : " none]");
	}

	// What the draw lists of one frame held: each list's owner and its vertices.
	struct DrawnFrame
	{
		struct List
		{
			std::string owner;
			std::vector<ImDrawVert> vertices;
		};
		std::vector<List> lists;

		static DrawnFrame Take()
		{
			DrawnFrame f;
			const ImDrawData* data = ImGui::GetDrawData();
			if (!data || !data->Valid)
				return f;
			for (int i = 0; i < data->CmdListsCount; i++)
			{
				const ImDrawList* l = data->CmdLists[i];
				f.lists.push_back(
					{l->_OwnerName ? l->_OwnerName : "", std::vector<ImDrawVert>(l->VtxBuffer.begin(), l->VtxBuffer.end())});
			}
			return f;
		}
		// The bounds of the vertices of exactly this colour in the lists whose owner's name starts with
		// `owner` (every list for an empty one); inside `within` when given.
		Box Bounds(ImU32 colour, const std::string& owner = {}, const Box* within = nullptr) const
		{
			Box b{1e9f, 1e9f, -1e9f, -1e9f, false};
			for (const List& l : lists)
			{
				if (!owner.empty() && l.owner.rfind(owner, 0) != 0)
					continue;
				for (const ImDrawVert& v : l.vertices)
				{
					if (v.col != colour)
						continue;
					if (within && (v.pos.x < within->x0 || v.pos.x > within->x1 || v.pos.y < within->y0 || v.pos.y > within->y1))
						continue;
					b.x0 = std::min(b.x0, v.pos.x);
					b.y0 = std::min(b.y0, v.pos.y);
					b.x1 = std::max(b.x1, v.pos.x);
					b.y1 = std::max(b.y1, v.pos.y);
					b.valid = true;
				}
			}
			return b;
		}
		bool HasOwner(const std::string& owner) const
		{
			return std::any_of(lists.begin(), lists.end(), [&](const List& l) { return l.owner.rfind(owner, 0) == 0; });
		}
	};

	// A frame the layer showed: BGRA rows.
	struct Shot
	{
		jxo::mtl::PresentedImage image;
		u32 Width() const { return image.width; }
		u32 Height() const { return image.height; }
		Rgb At(int x, int y) const
		{
			const size_t i = (static_cast<size_t>(y) * image.width + static_cast<size_t>(x)) * 4;
			return {image.bgra[i + 2], image.bgra[i + 1], image.bgra[i]};
		}
		// The run of pixels on row y, through x, that differ from `outside` by more than the tolerance.
		std::pair<int, int> RunOnRow(int y, int x, const Rgb& outside, int tolerance = 3) const
		{
			int a = x, b = x;
			while (a > 0 && !Near(At(a - 1, y), outside, tolerance))
				a--;
			while (b + 1 < static_cast<int>(Width()) && !Near(At(b + 1, y), outside, tolerance))
				b++;
			return {a, b + 1};
		}
		std::pair<int, int> RunOnColumn(int x, int y, const Rgb& outside, int tolerance = 3) const
		{
			int a = y, b = y;
			while (a > 0 && !Near(At(x, a - 1), outside, tolerance))
				a--;
			while (b + 1 < static_cast<int>(Height()) && !Near(At(x, b + 1), outside, tolerance))
				b++;
			return {a, b + 1};
		}
		// The rows of the box holding a pixel within the tolerance of `colour`, first and past last.
		std::pair<int, int> RowsHolding(const Box& box, const Rgb& colour, int tolerance = 2) const
		{
			int first = -1, last = -1;
			for (int y = std::max(0, static_cast<int>(box.y0));
				 y < std::min(static_cast<int>(Height()), static_cast<int>(std::ceil(box.y1))); y++)
				for (int x = std::max(0, static_cast<int>(box.x0));
					 x < std::min(static_cast<int>(Width()), static_cast<int>(std::ceil(box.x1))); x++)
					if (Near(At(x, y), colour, tolerance))
					{
						if (first < 0)
							first = y;
						last = y;
						break;
					}
			return {first, last + 1};
		}
		size_t CountNear(const Box& box, const Rgb& colour, int tolerance = 2) const
		{
			size_t n = 0;
			for (int y = std::max(0, static_cast<int>(box.y0));
				 y < std::min(static_cast<int>(Height()), static_cast<int>(std::ceil(box.y1))); y++)
				for (int x = std::max(0, static_cast<int>(box.x0));
					 x < std::min(static_cast<int>(Width()), static_cast<int>(std::ceil(box.x1))); x++)
					n += Near(At(x, y), colour, tolerance);
			return n;
		}
	};

	// Where the test's log and the images of failed checks go: beside the test runner's log in the
	// build tree (the test's own temporary folder goes with the test).
	inline std::filesystem::path OutputFolder()
	{
		std::filesystem::path dir = quorel::testing::buildDir() / "Testing" / "Temporary" / "fsui_metal";
		std::filesystem::create_directories(dir);
		return dir;
	}
	inline std::string TestName()
	{
		const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
		std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "unknown";
		std::replace(name.begin(), name.end(), '/', '_');
		return name;
	}

	class Fixture : public testing::TestWithParam<std::pair<u32, u32>>
	{
	protected:
		static bool HaveDevice()
		{
			MTLDevice* d = MTLCreateSystemDefaultDevice();
			if (!d)
				return false;
			d->release();
			return true;
		}

		void SetUp() override
		{
			setenv("JXO_MTL_VALIDATION", "1", 1);
			if (!HaveDevice())
				GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
			m_log = OutputFolder() / (TestName() + ".log");
			// The images of an earlier run's failed checks go with that run.
			for (const auto& e : std::filesystem::directory_iterator(m_log.parent_path()))
				if (e.path().filename().string().rfind(TestName() + ".", 0) == 0 && e.path().extension() == ".png")
					std::filesystem::remove(e.path());
			Log::SetFileOutputLevel(LOGLEVEL_DEV, m_log.string());
			m_messages_before = MTLValidationMessageCount();
			m_pool = objc_autoreleasePoolPush();

			m_previous_base = Host::Internal::GetBaseSettingsLayer();
			Host::Internal::SetBaseSettingsLayer(&base);
			EmuFolders::Resources = (quorel::testing::buildDir() / "lib" / "resources").string();
			EmuFolders::UserResources = EmuFolders::Resources;

			const auto [w, h] = GetParam();
			view = send<id>(send<id>(objc_getClass("NSView"), "alloc"), "init");
			layer = send<id>(objc_getClass("CAMetalLayer"), "layer");
			objc_retain(layer);
			char err[256] = {};
			ASSERT_EQ(jxo_wexlo_gs_bridge_configure_native_surface(1, 0, view, layer, w, h, 1.0f, err, sizeof(err)), 1) << err;

			EmuConfig.GS.Renderer = GSRendererType::Metal;
			GSSetFactories([](GSRendererType) { return MakeGSDeviceMTL(); }, mtgs_test::MakeRenderer);
			GSSetSoftwareRendererFactory(mtgs_test::MakeRenderer);
			Host::Internal::SetCPUThreadExecutor([this](std::function<void()> f, bool) { m_cpu_queue.Post(std::move(f)); });
			VMManager::Internal::StoreState(VMState::Shutdown);
			bool opened = false;
			Pumping(
				[&]
				{
					opened = ZADA::WaitForOpen();
					ZADA::WaitGS(false, false, false);
				});
			m_opened = true;
			ASSERT_TRUE(opened);
			OnGS([] { ImGuiFullscreen::SetMenuRowRecorder(nullptr); });
			ImGuiFullscreen::SetTimerForTest(&Ticks);
			s_ticks = 1000000000ull;
			// The first present with something drawn makes what stays with the device and the overlay:
			// the overlay's sampler and its font atlas.
			Frame(1.0f / 60.0f, nullptr,
				[] { ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(1, 1), IM_COL32(0, 0, 0, 255)); });
			// The layer makes a drawable's texture only when every one it made is still out, so how many a
			// run of frames leaves depends on how soon the present thread let go of the last: all three
			// held at once make the full set before the count that the interface's textures are told by.
			int drawables = 0;
			OnGS(
				[&]
				{
					void* pool = objc_autoreleasePoolPush();
					while (drawables < 3 && send<id>(layer, "nextDrawable"))
						drawables++;
					objc_autoreleasePoolPop(pool);
				});
			ASSERT_EQ(drawables, 3) << "the layer did not give its three drawables at once";
			m_live_before_ui = SettledLiveCount();
			bool ok = false;
			OnGS(
				[&]
				{
					ASSERT_EQ(ImGui::GetIO().DisplaySize.x, static_cast<float>(w));
					ASSERT_EQ(ImGui::GetIO().DisplaySize.y, static_cast<float>(h));
					ok = ImGuiManager::InitializeFullscreenUI() && FullscreenUI::IsInitialized();
					// The interface's start lets the GS thread present idle frames of its own; here every
					// frame is one the test presents and reads back.
					ZADA::SetRunIdle(false);
				});
			ASSERT_TRUE(ok);
			m_ui_up = true;
		}

		void TearDown() override
		{
			if (m_opened)
			{
				if (m_ui_up)
					OnGS(
						[]
						{
							ImGuiFullscreen::CloseChoiceDialog();
							ImGuiFullscreen::CloseFileSelector();
							FullscreenUI::Shutdown(true);
						});
				ImGuiFullscreen::ClearNotifications();
				ImGuiAdapter::SetNavSwapGamepadButtons(false);
				ZADA::SetRunIdle(false);
				Pumping([] { ZADA::StopThread(); });
				VMManager::Internal::StoreState(VMState::Shutdown);
				GSSetFactories(nullptr, nullptr);
			}
			ImGuiFullscreen::SetTimerForTest(nullptr);
			Host::Internal::SetCPUThreadExecutor({});
			jxo_wexlo_gs_bridge_clear_native_surface();
			if (m_previous_base || m_opened)
				Host::Internal::SetBaseSettingsLayer(m_previous_base);
			if (layer)
				objc_release(layer);
			if (view)
				objc_release(view);
			if (m_pool)
				objc_autoreleasePoolPop(m_pool);
			if (IsSkipped())
				return;
			Log::SetFileOutputLevel(LOGLEVEL_NONE, "");
			EXPECT_EQ(MTLValidationMessageCount(), m_messages_before) << "the validation layer reported a message; see " << m_log;
		}

		// Runs `work` on a helper thread while this, the main thread, runs what the device's layer work
		// queues for the main thread, as the host's run loop does.
		static void Pumping(const std::function<void()>& work)
		{
			std::atomic<bool> done{false};
			std::thread helper(
				[&]
				{
					work();
					done.store(true, std::memory_order_release);
				});
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
			while (!done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline)
				jxo::platform::runMainThreadSlice(std::chrono::milliseconds(1), false);
			if (!done.load(std::memory_order_acquire))
			{
				ADD_FAILURE() << "the GS thread did not finish within 60 s";
				std::abort();
			}
			helper.join();
		}
		static void OnGS(std::function<void()> task)
		{
			Pumping(
				[&]
				{
					ZADA::RunOnGSThread(std::move(task));
					ZADA::WaitGS(false, false, false);
				});
		}

		// One presented frame `dt` seconds after the last: the optional game picture, the interface and
		// `extra` (drawn on top, as the overlay's other users would), then the overlay into the drawable.
		// Returns what the layer showed; `drawn` gets the frame's draw lists.
		Shot Frame(float dt = 1.0f / 60.0f, DrawnFrame* drawn = nullptr, const std::function<void()>& extra = {})
		{
			m_time += dt;
			s_ticks += Common::Timer::ConvertSecondsToValue(dt);
			bool presented = false;
			OnGS(
				[&]
				{
					ImGuiIO& io = ImGui::GetIO();
					io.DeltaTime = dt;
					GImGui->Time = m_time;
					presented = g_gs_device->BeginPresent(false) == GSDevice::PresentResult::OK;
					if (presented && game_picture)
						g_gs_device->PresentRect(game_picture, GSVector4(0, 0, 1, 1), nullptr,
							GSVector4(0, 0, static_cast<float>(g_gs_device->GetWindowInfo().surface_width),
								static_cast<float>(g_gs_device->GetWindowInfo().surface_height)),
							PresentShader::COPY, 0.0f, Filter::Nearest);
					FullscreenUI::Render();
					if (extra)
						extra();
					if (presented)
						g_gs_device->EndPresent();
					else
						ImGui::Render();
					if (drawn)
						*drawn = DrawnFrame::Take();
					ImGuiManager::NewFrame();
				});
			EXPECT_TRUE(presented) << "the device had no drawable";
			return Shown(++m_presents);
		}

		// The layer's image once `presents` frames were shown there.
		Shot Shown(u64 presents)
		{
			Shot s;
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
			while ((!jxo::mtl::copyLastPresentedImage(layer, &s.image) || s.image.sequence < presents) &&
				std::chrono::steady_clock::now() < deadline)
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			EXPECT_EQ(s.image.sequence, presents) << "the layer did not show the frame";
			return s;
		}

		// Pixel checks that keep the frame they looked at: a failure writes it and a difference image
		// (the expected colour's distance over the checked box, the rest of the frame dimmed) beside the log.
		void ExpectColourAt(const Shot& shot, int x, int y, const Rgb& expected, int tolerance, const std::string& what)
		{
			const Rgb got = shot.At(x, y);
			const bool ok = Near(got, expected, tolerance);
			EXPECT_TRUE(ok) << what << " at " << x << "," << y << ": " << got << ", expected " << expected;
			if (!ok)
				WriteDifference(shot,
					Box{static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + 1), static_cast<float>(y + 1), true},
					expected, what);
		}
		void ExpectEdge(const Shot& shot, float got, float expected, const std::string& what, const Box& region,
			const Rgb& colour, float tolerance = 1.0f)
		{
			const bool ok = std::fabs(got - expected) <= tolerance;
			EXPECT_TRUE(ok) << what << ": drawn at " << got << ", expected at " << expected;
			if (!ok)
				WriteDifference(shot, region, colour, what);
		}
		// Any other check on what the frame showed: a failure writes the frame as the ones above do.
		bool ExpectShown(bool ok, const Shot& shot, const Box& region, const Rgb& colour, const std::string& what)
		{
			EXPECT_TRUE(ok) << what;
			if (!ok)
				WriteDifference(shot, region, colour, what);
			return ok;
		}
		void WriteDifference(const Shot& shot, const Box& box, const Rgb& expected, const std::string& what)
		{
			std::string name = TestName() + "." + std::to_string(m_written++) + "." + what;
			for (char& c : name)
				if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_')
					c = '_';
			const std::filesystem::path dir = m_log.parent_path();
			std::vector<u32> frame(static_cast<size_t>(shot.Width()) * shot.Height()), diff(frame.size());
			for (u32 y = 0; y < shot.Height(); y++)
				for (u32 x = 0; x < shot.Width(); x++)
				{
					const Rgb p = shot.At(static_cast<int>(x), static_cast<int>(y));
					const size_t i = static_cast<size_t>(y) * shot.Width() + x;
					frame[i] = 0xFF000000u | (static_cast<u32>(p.b) << 16) | (static_cast<u32>(p.g) << 8) | static_cast<u32>(p.r);
					const bool inside = x + 1 > box.x0 - 2 && x < box.x1 + 2 && y + 1 > box.y0 - 2 && y < box.y1 + 2;
					if (inside)
					{
						const auto d = [](int a, int b) { return static_cast<u32>(std::min(255, std::abs(a - b) * 4)); };
						diff[i] = 0xFF000000u | (d(p.b, expected.b) << 16) | (d(p.g, expected.g) << 8) | d(p.r, expected.r);
					}
					else
						diff[i] = 0xFF000000u | (static_cast<u32>(p.b / 4) << 16) | (static_cast<u32>(p.g / 4) << 8) |
							static_cast<u32>(p.r / 4);
				}
			RGBA8Image(shot.Width(), shot.Height(), std::move(frame)).SaveToFile((dir / (name + ".frame.png")).string().c_str());
			RGBA8Image(shot.Width(), shot.Height(), std::move(diff)).SaveToFile((dir / (name + ".diff.png")).string().c_str());
			ADD_FAILURE() << "wrote " << (dir / (name + ".diff.png")).string();
		}

		// The stand-in's live objects once the work in flight has let go of its own.
		static long SettledLiveCount()
		{
			long count = 0;
			OnGS(
				[&]
				{
					g_gs_device->PurgePool();
					count = MTLLiveObjectCount();
				});
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
			for (long last = -1; std::chrono::steady_clock::now() < deadline;)
			{
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
				OnGS([&] { count = MTLLiveObjectCount(); });
				if (count == last)
					break;
				last = count;
			}
			return count;
		}

		// The notifications' clock, moved by the frames.
		static u64 Ticks() { return s_ticks; }

		std::deque<std::function<void()>> TakeCPUQueue() { return m_cpu_queue.Take(); }
		void DrainCPUQueue() { m_cpu_queue.Drain(); }

		// The rectangle of the item navigation focuses in a window.
		static Box FocusedItem(const char* window_name)
		{
			Box b;
			OnGS(
				[&]
				{
					ImGuiWindow* w = ImGui::FindWindowByName(window_name);
					if (!w || GImGui->NavId == 0)
						return;
					const ImRect r = ImGui::WindowRectRelToAbs(w, w->NavRectRel[0]);
					b = Box{r.Min.x, r.Min.y, r.Max.x, r.Max.y, true};
				});
			return b;
		}
		// The highlight frame's fill as the draw lists hold it.
		static ImU32 HighlightFill()
		{
			ImVec4 c = ImGuiFullscreen::UIBackgroundHighlightColor;
			c.w *= 0.7f;
			return U32(c);
		}

		static float Scale() { return ImGuiFullscreen::g_layout_scale; }
		static float LS(float v) { return ImGuiFullscreen::LayoutScale(v); }
		static Rgb ThemeRgb(const ImVec4& c) { return RgbOf(U32(c)); }

		MemorySettingsInterface base;
		GSTexture* game_picture = nullptr;
		id view = nullptr;
		id layer = nullptr;
		long m_live_before_ui = 0;
		bool m_ui_up = false;
		inline static u64 s_ticks = 1;

	private:
		SettingsInterface* m_previous_base = nullptr;
		std::filesystem::path m_log;
		void* m_pool = nullptr;
		long m_messages_before = 0;
		bool m_opened = false;
		u64 m_presents = 0;
		double m_time = 2.0944; // the highlight's border pulse at its full alpha
		int m_written = 0;
		fsui_test::CPUQueue m_cpu_queue;
	};
} // namespace fsui_metal
