#include "common/CocoaTools.h"
#include "common/WindowInfo.h"

#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

namespace
{

	using namespace std::chrono_literals;

	// A stand-in window system: the test's thread is the main thread and drains a task queue; views
	// record the layer they hold.
	struct FakeView
	{
		void* layer = nullptr;
		bool wants_layer = false;
		std::thread::id touched_on;
	};

	struct FakeLayer
	{
		int references = 1;
	};

	std::thread::id g_main_thread;
	std::mutex g_mutex;
	std::condition_variable g_cv;
	std::deque<std::pair<void (*)(void*), void*>> g_tasks;
	std::atomic<int> g_done{0};
	bool g_fail_creation = false;

	void RunOnMain(void (*fn)(void*), void* ctx)
	{
		const int before = g_done.load();
		{
			std::lock_guard lock(g_mutex);
			g_tasks.emplace_back(fn, ctx);
		}
		g_cv.notify_all();
		std::unique_lock lock(g_mutex);
		g_cv.wait(lock, [&] { return g_done.load() > before; });
	}

	// Runs queued tasks until `done` holds, for at most a few seconds.
	template <typename Pred>
	bool PumpUntil(Pred done)
	{
		const auto deadline = std::chrono::steady_clock::now() + 10s;
		for (;;)
		{
			std::unique_lock lock(g_mutex);
			if (!g_cv.wait_until(lock, deadline, [&] { return !g_tasks.empty() || done(); }))
				return false;
			if (g_tasks.empty())
				return true;
			auto task = g_tasks.front();
			g_tasks.pop_front();
			lock.unlock();
			task.first(task.second);
			{
				// Under the lock, or a waiter between its check and its sleep would miss the wake-up.
				std::lock_guard done_lock(g_mutex);
				g_done.fetch_add(1);
			}
			g_cv.notify_all();
		}
	}

	const CocoaTools::MainThreadHooks kHooks = {
		[] { return std::this_thread::get_id() == g_main_thread; },
		RunOnMain,
		[]() -> void* { return g_fail_creation ? nullptr : new FakeLayer; },
		[](void* view, void* layer)
		{
			auto* v = static_cast<FakeView*>(view);
			v->wants_layer = true;
			v->layer = layer;
			v->touched_on = std::this_thread::get_id();
		},
		[](void* view)
		{
			auto* v = static_cast<FakeView*>(view);
			v->layer = nullptr;
			v->wants_layer = false;
			v->touched_on = std::this_thread::get_id();
		},
		[](void* layer) { delete static_cast<FakeLayer*>(layer); },
	};

	class CocoaToolsTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			g_main_thread = std::this_thread::get_id();
			g_fail_creation = false;
			CocoaTools::SetMainThreadHooks(&kHooks);
		}
		void TearDown() override { CocoaTools::SetMainThreadHooks(nullptr); }
	};

	TEST_F(CocoaToolsTest, LayerOperationsFromAWorkerRunOnTheMainThread)
	{
		FakeView view;
		WindowInfo wi;
		wi.window_handle = &view;

		std::atomic<int> stage{0};
		bool created = false;
		std::thread worker(
			[&]
			{
				created = CocoaTools::CreateMetalLayer(&wi);
				// The call returns only after the main thread attached the layer.
				EXPECT_NE(view.layer, nullptr);
				stage = 1;
				CocoaTools::DestroyMetalLayer(&wi);
				std::lock_guard lock(g_mutex);
				stage = 2;
				g_cv.notify_all();
			});
		const bool pumped = PumpUntil([&] { return stage.load() == 2; });
		if (!pumped)
		{
			// The worker may be stuck waiting for the main thread: end here rather than hang on it.
			ADD_FAILURE() << "the layer calls did not complete";
			std::_Exit(1);
		}
		worker.join();
		EXPECT_TRUE(created);
		EXPECT_EQ(wi.surface_handle, nullptr);
		EXPECT_EQ(view.layer, nullptr);
		EXPECT_FALSE(view.wants_layer);
		EXPECT_EQ(view.touched_on, g_main_thread);
	}

	TEST_F(CocoaToolsTest, OnTheMainThreadAndWithoutALayer)
	{
		FakeView view;
		WindowInfo wi;
		wi.window_handle = &view;

		// Nothing to destroy: the view is left alone.
		view.wants_layer = true;
		CocoaTools::DestroyMetalLayer(&wi);
		EXPECT_TRUE(view.wants_layer);
		EXPECT_EQ(view.touched_on, std::thread::id());

		ASSERT_TRUE(CocoaTools::CreateMetalLayer(&wi));
		EXPECT_EQ(wi.surface_handle, view.layer);
		CocoaTools::DestroyMetalLayer(&wi);
		EXPECT_EQ(view.layer, nullptr);

		g_fail_creation = true;
		EXPECT_FALSE(CocoaTools::CreateMetalLayer(&wi));
		EXPECT_EQ(wi.surface_handle, nullptr);
		EXPECT_EQ(view.layer, nullptr);
	}

	TEST(CocoaTools, WithoutTheHostGlueNoLayerIsMade)
	{
		FakeView view;
		WindowInfo wi;
		wi.window_handle = &view;
		EXPECT_FALSE(CocoaTools::CreateMetalLayer(&wi));
		EXPECT_EQ(view.layer, nullptr);
	}

	TEST(CocoaTools, BundlePathIsTheFolderAboveTheExecutables)
	{
		const auto bundle = CocoaTools::GetBundlePath();
		ASSERT_TRUE(bundle.has_value());
		EXPECT_EQ(*bundle, std::filesystem::canonical(quorel::testing::buildDir()).string());
		EXPECT_EQ(CocoaTools::GetNonTranslocatedBundlePath(), bundle);
	}

} // namespace
