// The about popup, the link and clipboard operations on host doubles, and the cover downloader with
// its worker on a scripted download that blocks until the test lets it go on or the worker is told
// to stop; every wait has a time bound.
#include "tests/wexlo/fsui/FsuiGSFixture.h"

#include "common/ProgressCallback.h"
#include "wexlo/gamelist/GameList.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

namespace
{
	using ::testing::ElementsAre;
	namespace UIInternal = FullscreenUI::Internal;
	using namespace std::chrono_literals;

	TEST(FsuiCoverDownloaderProgress, IndeterminateBeforeARangeThenAPercentage)
	{
		const auto before = UIInternal::GetCoverDownloaderProgressView(0, 0, 3.0);
		EXPECT_TRUE(before.indeterminate);
		EXPECT_FLOAT_EQ(before.fraction, 0.5f) << "(time mod 2) / 2";
		EXPECT_EQ(before.overlay, "");
		EXPECT_FLOAT_EQ(UIInternal::GetCoverDownloaderProgressView(0, 7, 1.5).fraction, 0.75f);

		const struct
		{
			u32 max, value;
			const char* overlay;
		} cases[] = {{40, 10, "25%"}, {3, 1, "33%"}, {3, 2, "67%"}, {1, 1, "100%"}, {8, 0, "0%"}};
		for (const auto& c : cases)
		{
			const auto view = UIInternal::GetCoverDownloaderProgressView(c.max, c.value, 0.0);
			EXPECT_FALSE(view.indeterminate);
			EXPECT_EQ(view.overlay, c.overlay) << c.max << " " << c.value;
		}
	}

	// A download the test steps through: each Step lets it run one scripted stage, and it returns at
	// once when the worker is told to stop.
	class ScriptedDownload
	{
	public:
		using Stage = std::function<void(ProgressCallback*)>;
		explicit ScriptedDownload(std::vector<Stage> stages)
			: m_stages(std::move(stages))
		{
		}

		bool operator()(const std::vector<std::string>& templates, bool use_serial, ProgressCallback* progress)
		{
			std::unique_lock lock(m_mutex);
			m_templates = templates;
			m_use_serial = use_serial;
			m_runs++;
			for (size_t i = 0; i < m_stages.size(); i++)
			{
				m_reached = i;
				m_cv.notify_all();
				// Released by the test, or cancelled; the bound keeps a broken test from hanging.
				const auto deadline = std::chrono::steady_clock::now() + 10s;
				while (m_released <= i)
				{
					if (progress->IsCancelled())
					{
						m_cancelled = true;
						m_cv.notify_all();
						return false;
					}
					if (std::chrono::steady_clock::now() > deadline)
						return false;
					m_cv.wait_for(lock, 5ms);
				}
				m_stages[i](progress);
			}
			m_finished = true;
			m_cv.notify_all();
			return true;
		}

		// Waits until the download waits before stage i.
		bool WaitForStage(size_t i)
		{
			std::unique_lock lock(m_mutex);
			return m_cv.wait_for(lock, 10s, [&] { return m_runs > 0 && m_reached == i && m_released == i; });
		}
		void Release()
		{
			std::lock_guard lock(m_mutex);
			m_released++;
			m_cv.notify_all();
		}
		bool Cancelled()
		{
			std::lock_guard lock(m_mutex);
			return m_cancelled;
		}
		int Runs()
		{
			std::lock_guard lock(m_mutex);
			return m_runs;
		}
		std::vector<std::string> Templates()
		{
			std::lock_guard lock(m_mutex);
			return m_templates;
		}
		bool UseSerial()
		{
			std::lock_guard lock(m_mutex);
			return m_use_serial;
		}
		void Rewind()
		{
			std::lock_guard lock(m_mutex);
			m_released = 0;
			m_reached = 0;
			m_finished = false;
		}

	private:
		std::vector<Stage> m_stages;
		std::mutex m_mutex;
		std::condition_variable m_cv;
		size_t m_reached = 0;
		size_t m_released = 0;
		int m_runs = 0;
		bool m_cancelled = false;
		bool m_finished = false;
		bool m_use_serial = false;
		std::vector<std::string> m_templates;
	};

	class FsuiAbout : public fsui_test::GSFixture
	{
	protected:
		void SetUp() override
		{
			GSFixture::SetUp();
			// Nothing under the popups.
			SetWindow(FullscreenUI::MainWindowType::None);
			s_opened.clear();
			s_copied.clear();
			s_fullscreen = false;
			s_set_fullscreen.clear();
		}
		void TearDown() override
		{
			GSFixture::TearDown();
			UIInternal::SetCoverDownloadFunction({});
			UIInternal::SetHostServices(nullptr);
		}

		void OpenDownloader()
		{
			OnGS([] { FullscreenUI::OpenCoverDownloaderWindow(); });
			Frame();
		}
		void UseScript(ScriptedDownload* script)
		{
			UIInternal::SetCoverDownloadFunction([script](const std::vector<std::string>& t, bool serial, ProgressCallback* p)
				{ return (*script)(t, serial, p); });
		}
		// Waits until the worker has finished and what its end shows has run: the popup's next frame
		// posts it to the GS thread.
		bool WaitForDownloadEnd()
		{
			const auto deadline = std::chrono::steady_clock::now() + 10s;
			while (UIInternal::IsCoverDownloading())
			{
				if (std::chrono::steady_clock::now() > deadline)
					return false;
				std::this_thread::sleep_for(2ms);
			}
			Frame();
			OnGS([] {});
			return true;
		}

		// State of the GS thread, read there.
		template <typename F>
		static auto OnGSValue(F f)
		{
			decltype(f()) value{};
			OnGS([&] { value = f(); });
			return value;
		}
		static bool HasThread()
		{
			return OnGSValue([] { return UIInternal::HasCoverDownloaderThread(); });
		}
		static bool DownloaderOpen()
		{
			return OnGSValue([] { return UIInternal::IsCoverDownloaderOpen(); });
		}
		static bool AboutOpen()
		{
			return OnGSValue([] { return UIInternal::IsAboutWindowOpen(); });
		}
		static std::optional<std::string> CoverPath(const std::string& path)
		{
			return OnGSValue([&] { return UIInternal::GetCachedCoverPath(path); });
		}

		static inline std::vector<std::string> s_opened;
		static inline std::vector<std::string> s_copied;
		static inline bool s_fullscreen = false;
		static inline std::vector<bool> s_set_fullscreen;
		static constexpr UIInternal::HostServices s_host = {[](std::string_view url) { s_opened.emplace_back(url); },
			[] { return s_fullscreen; },
			[](bool on)
			{
				s_set_fullscreen.push_back(on);
				s_fullscreen = on;
			},
			[](std::string_view text)
			{
				s_copied.emplace_back(text);
				return true;
			},
			[](bool) {}};
	};

	const std::string kStart = "\uF04B Start";
	const std::string kStop = "\uF04D Stop";
	const std::string kClose = "\uF2D3 Close";
	const std::string kTitles = "\uF573 Use Title File Names";

	TEST_F(FsuiAbout, DownloaderRowsFollowTheRunAndCloseStopsTheWorkerFirst)
	{
		ScriptedDownload script({[](ProgressCallback* p)
			{
				p->SetProgressRange(40);
				for (int i = 0; i < 10; i++)
					p->IncrementProgressValue();
				p->SetStatusText("Downloading cover for A [SLUS-00001]...");
			},
			[](ProgressCallback* p) { p->DisplayWarning("slow server"); }, [](ProgressCallback*) {}});
		UseScript(&script);

		OpenDownloader();
		EXPECT_THAT(RowIds(), ElementsAre("##urls", kTitles, kStart, kClose));
		EXPECT_FALSE(fsui_test::RowEnabled(rows, kStart)) << "no templates";
		EXPECT_TRUE(fsui_test::RowEnabled(rows, "##urls"));

		UIInternal::SetCoverDownloaderUrls("https://covers.test/${serial}.jpg\n\n\r\nhttps://covers.test/${title}.png\n");
		Frame();
		EXPECT_TRUE(fsui_test::RowEnabled(rows, kStart));
		EXPECT_EQ(Row(kTitles)->value, "off");
		Press(kTitles);
		Frame();
		EXPECT_EQ(Row(kTitles)->value, "on");
		Press(kStart);
		ASSERT_TRUE(script.WaitForStage(0));
		EXPECT_THAT(script.Templates(), ElementsAre("https://covers.test/${serial}.jpg", "https://covers.test/${title}.png"));
		EXPECT_FALSE(script.UseSerial()) << "title file names";

		// Before a range: the default status and an indeterminate bar; the inputs are locked.
		Frame();
		EXPECT_THAT(RowIds(), ElementsAre("##urls", kTitles, "##status", "##progress", kStop, kClose));
		EXPECT_FALSE(fsui_test::RowEnabled(rows, "##urls"));
		EXPECT_FALSE(fsui_test::RowEnabled(rows, kTitles));
		EXPECT_EQ(fsui_test::ShownValue(rows, "##status"), "Downloading covers...");
		EXPECT_FALSE(fsui_test::RowEnabled(rows, "##progress")) << "indeterminate";

		script.Release();
		ASSERT_TRUE(script.WaitForStage(1));
		Frame();
		EXPECT_EQ(fsui_test::ShownValue(rows, "##progress"), "25%");
		EXPECT_EQ(fsui_test::ShownValue(rows, "##status"), "Downloading cover for A [SLUS-00001]...");

		script.Release();
		ASSERT_TRUE(script.WaitForStage(2));
		Frame();
		EXPECT_EQ(fsui_test::ShownValue(rows, "##status"), "Warning: slow server");

		// Close while the download waits: the worker is told to stop and joined within the frame.
		const std::string toast_before = Toast().message;
		Press(kClose);
		EXPECT_TRUE(script.Cancelled());
		EXPECT_FALSE(HasThread());
		EXPECT_FALSE(DownloaderOpen());
		OnGS([] {});
		EXPECT_EQ(Toast().message, toast_before) << "a warning is no error";

		// The popup opens again empty.
		OpenDownloader();
		EXPECT_EQ(fsui_test::ShownValue(rows, "##urls"), "");
		EXPECT_EQ(Row(kTitles)->value, "off");
		EXPECT_FALSE(fsui_test::RowEnabled(rows, kStart));
	}

	TEST_F(FsuiAbout, StopJoinsAndASecondStartReplacesTheFinishedWorker)
	{
		ScriptedDownload script({[](ProgressCallback*) {}});
		UseScript(&script);
		OpenDownloader();
		UIInternal::SetCoverDownloaderUrls("https://covers.test/${serial}.jpg");
		Frame();
		Press(kStart);
		ASSERT_TRUE(script.WaitForStage(0));
		EXPECT_TRUE(script.UseSerial()) << "serial file names by default";
		Frame();
		Press(kStop);
		EXPECT_TRUE(script.Cancelled());
		EXPECT_FALSE(HasThread());
		EXPECT_FALSE(UIInternal::IsCoverDownloading());
		Frame();
		EXPECT_TRUE(fsui_test::RowEnabled(rows, kStart));
		EXPECT_TRUE(DownloaderOpen());

		// A run to its end leaves its finished thread for the next Start, which joins it. The cover
		// cache is emptied after every run.
		for (int run = 0; run < 2; run++)
		{
			SCOPED_TRACE(run);
			GameList::Entry entry;
			entry.path = "/games/cached.iso";
			entry.serial = "SLUS-00001";
			OnGS([&] { FullscreenUI::GetGameListCover(&entry); });
			ASSERT_TRUE(CoverPath(entry.path));

			script.Rewind();
			Press(kStart);
			ASSERT_TRUE(script.WaitForStage(0));
			script.Release();
			ASSERT_TRUE(WaitForDownloadEnd());
			EXPECT_TRUE(HasThread()) << "finished, not joined yet";
			EXPECT_EQ(CoverPath(entry.path), std::nullopt);
			Frame();
		}
		EXPECT_EQ(script.Runs(), 3);
	}

	// Holds the GS thread in a task while a thread of its own fills the GS queue behind it; once let
	// go, the GS thread runs `then` and the queue drains.
	class FullGSQueue
	{
	public:
		explicit FullGSQueue(std::function<void()> then)
		{
			ZADA::RunOnGSThread(
				[this, then = std::move(then)]
				{
					{
						std::unique_lock lock(m_mutex);
						m_cv.wait_for(lock, 10s, [&] { return m_go; });
					}
					then();
					std::lock_guard lock(m_mutex);
					m_done = true;
					m_cv.notify_all();
				});
			m_filler = std::thread(
				[this]
				{
					for (u32 i = 0; i < ZADA::RingBufferSize; i++)
					{
						ZADA::RunOnGSThread([] {});
						m_posted.fetch_add(1, std::memory_order_relaxed);
					}
				});
			// Full once the filler stops getting through.
			u32 last = 0;
			for (const auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;)
			{
				std::this_thread::sleep_for(50ms);
				const u32 now = m_posted.load(std::memory_order_relaxed);
				if (now == last && now > ZADA::RingBufferSize / 2)
					break;
				last = now;
			}
		}
		~FullGSQueue() { m_filler.join(); }

		bool Filled() const { return m_posted.load() < ZADA::RingBufferSize; }

		// Lets the GS thread go on. When `then` has not returned within the bound the GS thread is stuck
		// for good, and so is the filler: the test process ends here, failed, instead of hanging.
		void Release(const char* stuck)
		{
			std::unique_lock lock(m_mutex);
			m_go = true;
			m_cv.notify_all();
			if (!m_cv.wait_for(lock, 5s, [&] { return m_done; }))
			{
				ADD_FAILURE() << stuck;
				std::fflush(stdout);
				std::_Exit(1);
			}
		}

	private:
		std::mutex m_mutex;
		std::condition_variable m_cv;
		bool m_go = false;
		bool m_done = false;
		std::atomic<u32> m_posted{0};
		std::thread m_filler;
	};

	// The worker's end reaches the GS thread while the GS queue is full. The GS thread takes the
	// downloader's mutex in every frame of the popup, and Stop and Close join the worker there: neither
	// may wait for a worker that waits for room in the queue.
	TEST_F(FsuiAbout, AWorkerEndingIntoAFullGSQueueLeavesThePopupDrawing)
	{
		ScriptedDownload script({[](ProgressCallback* p) { p->DisplayError("unreachable"); }});
		UseScript(&script);
		OpenDownloader();
		UIInternal::SetCoverDownloaderUrls("https://covers.test/${serial}.jpg");
		Frame();
		Press(kStart);
		ASSERT_TRUE(script.WaitForStage(0));

		{
			FullGSQueue queue(
				[]
				{
					FullscreenUI::Render();
					ImGui::Render();
					ImGuiManager::NewFrame();
				});
			EXPECT_TRUE(queue.Filled()) << "the queue never filled";
			// The run ends with an error while the GS thread is held.
			script.Release();
			std::this_thread::sleep_for(100ms);
			queue.Release("the frame waits for the worker, which waits for the frame");
		}
		ASSERT_TRUE(WaitForDownloadEnd());
		EXPECT_EQ(Toast().title, "Download Failed");
		EXPECT_EQ(Toast().message, "Error: unreachable");
	}

	TEST_F(FsuiAbout, CloseAtTheEndOfARunIntoAFullGSQueueJoinsTheWorker)
	{
		ScriptedDownload script({[](ProgressCallback* p) { p->DisplayError("unreachable"); }});
		UseScript(&script);
		OpenDownloader();
		UIInternal::SetCoverDownloaderUrls("https://covers.test/${serial}.jpg");
		Frame();
		Press(kStart);
		ASSERT_TRUE(script.WaitForStage(0));
		GameList::Entry entry;
		entry.path = "/games/cached.iso";
		entry.serial = "SLUS-00001";
		OnGS([&] { FullscreenUI::GetGameListCover(&entry); });
		ASSERT_TRUE(CoverPath(entry.path));

		{
			FullGSQueue queue([] { FullscreenUI::CloseCoverDownloaderWindow(); });
			EXPECT_TRUE(queue.Filled()) << "the queue never filled";
			script.Release();
			std::this_thread::sleep_for(100ms);
			queue.Release("Close joins a worker that waits for room in the GS queue");
		}
		EXPECT_FALSE(HasThread());
		EXPECT_FALSE(DownloaderOpen());
		OnGS([] {});
		EXPECT_EQ(Toast().title, "Download Failed");
		EXPECT_EQ(Toast().message, "Error: unreachable");
		EXPECT_EQ(CoverPath(entry.path), std::nullopt) << "the run's end empties the cover cache";
	}

	TEST_F(FsuiAbout, ATemplateWithoutVariablesEndsTheRunWithTheErrorToast)
	{
		OpenDownloader();
		UIInternal::SetCoverDownloaderUrls("https://covers.test/cover.jpg");
		Frame();
		Press(kStart);
		ASSERT_TRUE(WaitForDownloadEnd());
		const ImGuiFullscreen::ToastContent toast = Toast();
		EXPECT_EQ(toast.title, "Download Failed");
		EXPECT_EQ(toast.message, "Error: URL template must contain at least one of ${title}, ${filetitle}, or ${serial}.");
		EXPECT_EQ(toast.duration, 5.0f);
		Frame();
		EXPECT_TRUE(fsui_test::RowEnabled(rows, kStart)) << "idle again";
	}

	TEST_F(FsuiAbout, ClipboardAndLinksGoThroughTheHost)
	{
		// The bridge's host copies nothing.
		OnGS([] { FullscreenUI::CopyTextToClipboard("Serial copied.", "SLUS-00001"); });
		EXPECT_EQ(Toast().title, "\uF071");
		EXPECT_EQ(Toast().message, "Failed to copy text to clipboard.");

		UIInternal::SetHostServices(&s_host);
		OnGS([] { FullscreenUI::CopyTextToClipboard("Serial copied.", "SLUS-00001"); });
		EXPECT_THAT(s_copied, ElementsAre("SLUS-00001"));
		EXPECT_EQ(Toast().title, "\uF328");
		EXPECT_EQ(Toast().message, "Serial copied.");
		EXPECT_EQ(Toast().duration, 10.0f);

		for (const bool fullscreen : {false, true})
		{
			SCOPED_TRACE(fullscreen);
			s_fullscreen = fullscreen;
			s_set_fullscreen.clear();
			s_opened.clear();
			OnGS([] { FullscreenUI::ExitFullscreenAndOpenURL("https://quorel.example/a b"); });
			EXPECT_TRUE(s_opened.empty()) << "on the CPU thread";
			EXPECT_EQ(CPUQueueSize(), 1u);
			DrainCPUQueue();
			EXPECT_THAT(s_opened, ElementsAre("https://quorel.example/a b"));
			EXPECT_EQ(s_set_fullscreen, fullscreen ? std::vector<bool>{false} : std::vector<bool>{});
		}
	}

	TEST_F(FsuiAbout, TheAboutPopupsLinksAndItsTwoWaysOut)
	{
		UIInternal::SetHostServices(&s_host);
		OnGS([] { UIInternal::SetAboutWindowOpen(true); });
		Frame();
		EXPECT_THAT(RowIds(),
			ElementsAre("\uF0AC Website", "\uF756 Support Forums", "\uF188 GitHub Repository", "\uF1EA License", kClose));
		EXPECT_NE(FooterOf([] { FullscreenUI::DrawAboutWindow(); }).find("Back"), std::string::npos);

		for (const char* row : {"\uF0AC Website", "\uF188 GitHub Repository", "\uF1EA License", "\uF756 Support Forums"})
			Press(row);
		DrainCPUQueue();
		ASSERT_EQ(s_opened.size(), 4u);
		for (const std::string& url : s_opened)
			EXPECT_TRUE(url.starts_with("https://quorel.example/")) << url;
		EXPECT_TRUE(AboutOpen());

		Press(kClose);
		EXPECT_FALSE(AboutOpen());
		Frame();
		EXPECT_THAT(RowIds(), ElementsAre());

		OnGS([] { UIInternal::SetAboutWindowOpen(true); });
		Frame();
		Tap(fsui_test::Key::Escape);
		EXPECT_FALSE(AboutOpen());
	}
} // namespace
