// The surface adapter and the host callbacks, in a program that exports the platform's object
// runtime, run loop and main queue as the game process does.
#include "bridge/BridgeHost.h"

#include "common/CocoaTools.h"
#include "common/ProgressCallback.h"
#include "common/Console.h"
#include "common/WindowInfo.h"
#include "platform/main_thread_queue.h"
#include "platform/objc/appkit_standins.h"
#include "tests/common/log_capture.h"
#include "wexlo/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/VMManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>
#include <cstdlib>
#include <string>
#include <thread>

namespace
{

	using namespace jxo::platform::objc;
	using quorel::testing::RunWithLog;

	// Owns one reference to each of the three objects. Pass it by reference: a copy would release
	// the same objects a second time.
	struct Objects
	{
		id view;
		id layer;
		id other_layer;

		Objects()
		{
			view = send<id>(send<id>(objc_getClass("NSView"), "alloc"), "init");
			layer = send<id>(send<id>(objc_getClass("CAMetalLayer"), "alloc"), "init");
			other_layer = send<id>(send<id>(objc_getClass("CAMetalLayer"), "alloc"), "init");
			// The attachment is what a record needs to be accepted. other_layer is a real layer
			// too but stays unattached, which is what the "foreign layer" row uses.
			send<void>(view, "setLayer:", layer);
		}
		~Objects()
		{
			send<void>(view, "release");
			send<void>(layer, "release");
			send<void>(other_layer, "release");
		}

		// Gives a record that preparation accepts on the main thread, for tests to spoil one field
		// at a time. It holds plain pointers, so it must not be used after this object is gone.
		JxoWexloGsBridgeSurface Surface() const
		{
			JxoWexloGsBridgeSurface s{};
			s.size = JXO_WEXLO_GS_BRIDGE_SURFACE_SIZE;
			s.kind = JXO_WEXLO_GS_BRIDGE_SURFACE_MACOS_VIEW;
			// The OWNER_PREPARED flag is left clear, because tests look at it to see whether
			// preparation has set it.
			s.flags = JXO_WEXLO_GS_BRIDGE_SURFACE_DIRECT_PRESENTATION | JXO_WEXLO_GS_BRIDGE_SURFACE_VALID;
			s.native_view = view;
			s.native_layer = layer;
			s.width = 640;
			s.height = 448;
			s.scale = 2.0f;
			return s;
		}
	};

	// Folds the result and the error text into one string. The record comes by pointer so that a
	// flag set by the call is visible to the caller.
	std::string Prepare(JxoWexloGsBridgeSurface* surface)
	{
		// A refusal that wrote no message would come back as "untouched" and fail the comparison.
		char err[128] = "untouched";
		return jxo_wexlo_gs_bridge_prepare_owner_surface(surface, err, sizeof(err)) ? "ok" : err;
	}

	TEST(SurfaceAdapter, PrepareRefusals)
	{
		Objects o;
		// One text covers several refusals: a null or short record, a wrong kind, a missing flag
		// and the wrong thread. The object checks have messages of their own.
		const std::string main_text = "GS owner surface requires SDL preparation on main";
		EXPECT_EQ(Prepare(nullptr), main_text);
		struct Row
		{
			const char* name;
			// A plain function pointer can't carry captures, so the edit gets the objects as its
			// second argument.
			void (*edit)(JxoWexloGsBridgeSurface&, const Objects&);
			std::string error;
		} rows[] = {
			{"short record", [](JxoWexloGsBridgeSurface& s, const Objects&) { s.size = 40; }, main_text},
			{"kind", [](JxoWexloGsBridgeSurface& s, const Objects&) { s.kind = 2; }, main_text},
			{"no direct flag", [](JxoWexloGsBridgeSurface& s, const Objects&) { s.flags = JXO_WEXLO_GS_BRIDGE_SURFACE_VALID; },
				main_text},
			{"no valid flag",
				[](JxoWexloGsBridgeSurface& s, const Objects&) { s.flags = JXO_WEXLO_GS_BRIDGE_SURFACE_DIRECT_PRESENTATION; },
				main_text},
			{"null view", [](JxoWexloGsBridgeSurface& s, const Objects&) { s.native_view = nullptr; },
				"direct presentation native_view is not an NSView"},
			{"layer as view", [](JxoWexloGsBridgeSurface& s, const Objects& o) { s.native_view = o.layer; },
				"direct presentation native_view is not an NSView"},
			{"view as layer", [](JxoWexloGsBridgeSurface& s, const Objects& o) { s.native_layer = o.view; },
				"direct presentation native_layer is not a CAMetalLayer"},
			{"foreign layer", [](JxoWexloGsBridgeSurface& s, const Objects& o) { s.native_layer = o.other_layer; },
				"GS owner surface layer is not attached to the SDL view"},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			// A fresh record for each row keeps the edits from adding up, so the error belongs to
			// this row's change.
			JxoWexloGsBridgeSurface s = o.Surface();
			row.edit(s, o);
			EXPECT_EQ(Prepare(&s), row.error);
			// A refused record must not look prepared to a later reader of its flags.
			EXPECT_EQ(s.flags & JXO_WEXLO_GS_BRIDGE_SURFACE_OWNER_PREPARED, 0u);
		}
		// A valid record prepared off the main thread is refused too.
		JxoWexloGsBridgeSurface s = o.Surface();
		std::string off_main;
		// Joining at once means the record and the string are used by one thread at a time.
		std::thread([&] { off_main = Prepare(&s); }).join();
		EXPECT_EQ(off_main, main_text);
		// No preparation was left behind by any refusal.
		char err[128];
		EXPECT_EQ(jxo_wexlo_gs_bridge_consume_owner_surface(&s, err, sizeof(err)), 0);
		EXPECT_STREQ(err, "GS owner surface has no matching main-thread preparation");
	}

	TEST(SurfaceAdapter, OnePreparationServesOneConsumptionOnTheOwnerThread)
	{
		Objects o;
		JxoWexloGsBridgeSurface s = o.Surface();
		ASSERT_EQ(Prepare(&s), "ok");
		EXPECT_NE(s.flags & JXO_WEXLO_GS_BRIDGE_SURFACE_OWNER_PREPARED, 0u);

		// Each call runs on a new thread that stands for the owner. The join comes before result
		// and text are read, so they need no lock.
		auto consume = [](const JxoWexloGsBridgeSurface& record)
		{
			int result = -1;
			std::string text;
			std::thread(
				[&]
				{
					char err[128] = "";
					result = jxo_wexlo_gs_bridge_consume_owner_surface(&record, err, sizeof(err));
					text = err;
				})
				.join();
			return result ? std::string("ok") : text;
		};
		JxoWexloGsBridgeSurface wider = s;
		// One pixel is enough, 641 against 640: the record must match the prepared one in its size
		// and not just in its view and layer.
		wider.width += 1;
		EXPECT_EQ(consume(wider), "GS owner surface has no matching main-thread preparation");
		EXPECT_EQ(consume(s), "ok") << "a refused consumption leaves the preparation in place";
		// The same record that has just succeeded is now refused, since the success used the
		// preparation up.
		EXPECT_EQ(consume(s), "GS owner surface has no matching main-thread preparation");

		// Checking the pair takes no preparation, the last one being spent, and a successful call
		// accepts a null error buffer of size 0.
		EXPECT_EQ(jxo_wexlo_gs_bridge_validate_macos_surface(o.view, o.layer, nullptr, 0), 1);
	}

	TEST(SurfaceAdapter, PublishedSurfaceIsTheRenderWindow)
	{
		Objects o;
		char err[128] = "";
		// The fields follow the call's arguments. Each row spoils one of them: the kind, the view,
		// the layer, the width, the height or the scale.
		struct Bad
		{
			uint32_t kind;
			void* view;
			void* layer;
			uint32_t w, h;
			float scale;
		} bad[] = {
			{2, o.view, o.layer, 640, 448, 1.0f},
			{1, nullptr, o.layer, 640, 448, 1.0f},
			{1, o.view, nullptr, 640, 448, 1.0f},
			{1, o.view, o.layer, 0, 448, 1.0f},
			{1, o.view, o.layer, 640, 0, 1.0f},
			{1, o.view, o.layer, 640, 448, 0.0f},
		};
		for (const Bad& b : bad)
		{
			EXPECT_EQ(
				jxo_wexlo_gs_bridge_configure_native_surface(b.kind, 0, b.view, b.layer, b.w, b.h, b.scale, err, sizeof(err)), 0);
			EXPECT_STREQ(err, "invalid macOS direct-present surface");
			// A refusal must not leave a half-filled window behind, so the renderer still gets a
			// surfaceless one.
			EXPECT_EQ(Host::AcquireRenderWindow(false)->type, WindowInfo::Type::Surfaceless);
		}
		// No Prepare call comes first: publishing goes by these arguments alone.
		ASSERT_EQ(jxo_wexlo_gs_bridge_configure_native_surface(1, 0, o.view, o.layer, 1280, 896, 2.0f, err, sizeof(err)), 1);
		const std::optional<WindowInfo> wi = Host::AcquireRenderWindow(false);
		ASSERT_TRUE(wi.has_value());
		EXPECT_EQ(wi->type, WindowInfo::Type::MacOS);
		EXPECT_EQ(wi->window_handle, o.view);
		EXPECT_EQ(wi->surface_handle, o.layer);
		// The size comes back as it was given. The scale of 2 is passed along beside it and does
		// not turn 1280 into 2560 or 640.
		EXPECT_EQ(wi->surface_width, 1280u);
		EXPECT_EQ(wi->surface_height, 896u);
		EXPECT_EQ(wi->surface_scale, 2.0f);
		EXPECT_EQ(wi->display_connection, nullptr);

		// Clearing has to reset the size and scale as well as the pointers. It also comes while
		// the view and layer are still held, so no window naming them outlives the test.
		jxo_wexlo_gs_bridge_clear_native_surface();
		const std::optional<WindowInfo> none = Host::AcquireRenderWindow(true);
		ASSERT_TRUE(none.has_value());
		EXPECT_EQ(none->type, WindowInfo::Type::Surfaceless);
		EXPECT_EQ(none->window_handle, nullptr);
		EXPECT_EQ(none->surface_width, 0u);
		EXPECT_EQ(none->surface_scale, 1.0f);
	}

	TEST(SurfaceAdapter, PumpRunsQueuedWorkOnlyOnTheMainThread)
	{
		int off_main = -1;
		// 0 is the answer away from the main thread, 1 the answer on it.
		std::thread([&] { off_main = jxo_wexlo_gs_bridge_pump_main_thread(); }).join();
		EXPECT_EQ(off_main, 0);
		EXPECT_FALSE(jxo_wexlo_gs_bridge_is_macos_main_thread() == false);

		std::atomic<bool> ran{false};
		jxo::platform::dispatchAsyncToMainThread([&] { ran = true; });
		// The task is just queued and needs a pump to run. The deadline turns a lost task into a
		// failed check instead of an endless loop.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (!ran && std::chrono::steady_clock::now() < deadline)
			EXPECT_EQ(jxo_wexlo_gs_bridge_pump_main_thread(), 1);
		EXPECT_TRUE(ran.load());

		int in_task = 0;
		jxo_wexlo_gs_bridge_owner_command([](void* user) { *static_cast<int*>(user) = 7; }, &in_task);
		// No pump comes between the call and this check, so the command must have run before the
		// call returned.
		EXPECT_EQ(in_task, 7);
		// A null command has to be tolerated; coming back from the call is the whole check.
		jxo_wexlo_gs_bridge_owner_command(nullptr, nullptr);
	}

	TEST(SurfaceAdapter, LayerCreationFromTheOwnerThreadCompletesWhileMainPumps)
	{
		Objects o;
		// The constructor attached a layer. It is removed so that the view starts without one and
		// CreateMetalLayer has to supply it.
		send<void>(o.view, "setLayer:", static_cast<id>(nullptr));
		WindowInfo wi;
		wi.type = WindowInfo::Type::MacOS;
		wi.window_handle = o.view;
		// 0 means creation is under way, 1 that the layer exists, 2 that it has been destroyed
		// again. Main can watch this without blocking.
		std::atomic<int> stage{0};
		bool created = false;
		std::thread owner(
			[&]
			{
				created = CocoaTools::CreateMetalLayer(&wi);
				stage = 1;
				CocoaTools::DestroyMetalLayer(&wi);
				stage = 2;
			});
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		id layer_seen = nullptr;
		// The owner's calls wait for work done on the main thread, so main must keep pumping here.
		// Joining right away would leave both threads waiting for each other.
		while (stage.load() < 2 && std::chrono::steady_clock::now() < deadline)
		{
			jxo_wexlo_gs_bridge_pump_main_thread();
			if (stage.load() == 1 && !layer_seen)
				layer_seen = send<id>(o.view, "layer");
		}
		ASSERT_EQ(stage.load(), 2) << "the owner's synchronous calls did not complete";
		// After stage 2 the owner needs nothing more from main, so the join can't block. It also
		// makes `created` and `wi` readable without a lock.
		owner.join();
		EXPECT_TRUE(created);
		EXPECT_EQ(wi.surface_handle, nullptr);
		EXPECT_EQ(send<id>(o.view, "layer"), nullptr) << "the layer was detached again";
	}

	// ---- Host callbacks ------------------------------------------------------------------------------

	TEST(HostCallbacks, ReportsAndAnswers)
	{
		const auto child = RunWithLog(
			[]
			{
				// An empty title drops the "Title: " part, while the next call, with an empty
				// message, prints no line at all.
				Host::ReportErrorAsync("", "lost");
				Host::ReportErrorAsync("Title", "");
				Host::ReportErrorAsync("Title", "broken");
				Host::ReportInfoAsync("Info", "note");
				Host::ReportInfoAsync("", "plain");
				// The text is formatted first, "%d items" with 3 giving "3 items", and then goes
				// out as an ordinary ReportErrorAsync line.
				Host::ReportFormattedErrorAsync("Fmt", "%d items", 3);
				Host::AddKeyedOSDMessage("k", "first", 1.0f);
				Host::AddKeyedOSDMessage("k", "second", 2.0f);
				Host::AddOSDMessage("keyless");
				// The count leaves the child as its exit code: three messages were added, two
				// remain, yet the output has a line for all three.
				return static_cast<int>(Host::GetOSDMessages().size());
			});
		EXPECT_EQ(child.exitCode, 2) << "the second keyed message replaces the first";
		EXPECT_EQ(child.output,
			"ReportErrorAsync: lost\nReportErrorAsync: Title: broken\nReportInfoAsync: Info: note\nReportInfoAsync: plain\n"
			"ReportErrorAsync: Fmt: 3 items\nOSD [k]: first\nOSD [k]: second\nOSD: keyless\n");

		EXPECT_LT(Host::LocaleSensitiveCompare("ab", "abc"), 0);
		EXPECT_GT(Host::LocaleSensitiveCompare("abc", "ab"), 0);
		EXPECT_EQ(Host::LocaleSensitiveCompare("abc", "abc"), 0);
		EXPECT_LT(Host::LocaleSensitiveCompare("abb", "abc"), 0);

		int calls = 0;
		std::string path = "x";
		// Despite its name the call answers before it returns, so `calls` can be checked at once.
		// `path` starts as "x" to show that the callback replaced it.
		Host::OpenHostFileSelectorAsync("t", false,
			[&](const std::string& p)
			{
				calls++;
				path = p;
			});
		EXPECT_EQ(calls, 1);
		EXPECT_EQ(path, "");

		EXPECT_FALSE(Host::IsFullscreen());
		EXPECT_FALSE(Host::InNoGUIMode());
		EXPECT_TRUE(Host::CreateHostProgressCallback() != nullptr);
		EXPECT_FALSE(InputManager::ConvertHostKeyboardStringToCode("A").has_value());

		// A machine that exists is asked to stop; without one the state stays as it is.
		const std::pair<VMState, VMState> shutdowns[] = {{VMState::Running, VMState::Stopping},
			{VMState::Paused, VMState::Stopping}, {VMState::Shutdown, VMState::Shutdown}, {VMState::Stopping, VMState::Stopping}};
		for (const auto& [before, after] : shutdowns)
		{
			SCOPED_TRACE(static_cast<int>(before));
			// The state is stored directly, so the request can be tried in each state without a
			// machine being started.
			VMManager::Internal::StoreState(before);
			Host::RequestVMShutdown(true, true, true);
			EXPECT_EQ(VMManager::GetState(), after);
		}
		// The state outlives this test and the last row leaves it at Stopping, so it is set back
		// for what runs next.
		VMManager::Internal::StoreState(VMState::Shutdown);
	}

	TEST(HostCallbacksDeathTest, RunOnCPUThreadIsFatal)
	{
		EXPECT_DEATH(Host::RunOnCPUThread([] {}), "Not implemented");
	}

	// With an executor installed a request is handed over without waiting and runs where the executor
	// runs it: here on a thread standing for the CPU thread.
	TEST(HostCallbacksDeathTest, RunOnCPUThreadPostsToTheInstalledExecutor)
	{
		std::mutex mutex;
		std::condition_variable cv;
		std::deque<std::function<void()>> queue;
		std::vector<bool> blocks;
		// The executor refers to locals of this test, so it must be removed before they go out of
		// scope, which the reset near the end does.
		Host::Internal::SetCPUThreadExecutor(
			[&](std::function<void()> function, bool block)
			{
				std::lock_guard lock(mutex);
				queue.push_back(std::move(function));
				blocks.push_back(block);
				cv.notify_one();
			});

		std::thread::id ran_on;
		Host::RunOnCPUThread([&] { ran_on = std::this_thread::get_id(); });
		{
			std::lock_guard lock(mutex);
			ASSERT_EQ(queue.size(), 1u);
			EXPECT_EQ(blocks, std::vector<bool>{false});
		}
		// A default id stands for no thread: the request is in the queue but has not run.
		EXPECT_EQ(ran_on, std::thread::id());

		std::thread cpu_thread(
			[&]
			{
				std::unique_lock lock(mutex);
				// The notification was sent before this thread existed. The condition is tested
				// before waiting, so the entry already in the queue is found.
				cv.wait_for(lock, std::chrono::seconds(10), [&] { return !queue.empty(); });
				if (queue.empty())
					return;
				std::function<void()> function = std::move(queue.front());
				queue.pop_front();
				// The function runs without the lock. If it posted another request, the executor
				// would need this same mutex.
				lock.unlock();
				function();
			});
		// Must be read before the join, because a joined thread object gives the default id.
		const std::thread::id cpu_id = cpu_thread.get_id();
		cpu_thread.join();
		EXPECT_EQ(ran_on, cpu_id);

		Host::Internal::SetCPUThreadExecutor({});
		EXPECT_DEATH(Host::RunOnCPUThread([] {}), "Not implemented");
	}

	TEST(HostConsole, NoConsoleTable)
	{
		// keeps_level means that the warning level stays and the level-four line is not shown.
		// Case is ignored, as TRUE and Yes show, but "truex" is no match; "o" counts while "of"
		// and "off" do not.
		struct Row
		{
			const char* value; // null: unset
			bool keeps_level;
		} rows[] = {
			{"TRUE", true},
			{"Yes", true},
			{"", true},
			{"o", true},
			{"0", false},
			{"off", false},
			{"of", false},
			{"banana", false},
			{"truex", false},
			{nullptr, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.value ? row.value : "(unset)");
			// Initialization takes effect once per process, so each row needs a child of its own.
			const auto child = RunWithLog(
				[&]
				{
					if (row.value)
						::setenv("WEXLO_NOCONSOLE", row.value, 1);
					else
						::unsetenv("WEXLO_NOCONSOLE");
					// The level starts too low for DevCon output, so "level four" appears only if
					// initialization raises it.
					Log::SetConsoleOutputLevel(LOGLEVEL_WARNING);
					jxo_wexlo_gs_bridge_initialize_host_console();
					DevCon.WriteLn("level four");
					// Once per process: a second call changes nothing.
					Log::SetConsoleOutputLevel(LOGLEVEL_WARNING);
					jxo_wexlo_gs_bridge_initialize_host_console();
					DevCon.WriteLn("again");
					return 0;
				});
			EXPECT_EQ(child.exitCode, 0);
			// "again" is in neither expected text: the second call must not raise the level even
			// where the first one did.
			EXPECT_EQ(child.output, row.keeps_level ? "" : "level four\n");
		}
	}

} // namespace
