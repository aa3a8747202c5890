// The hard-disk image jobs of the settings screens, with the GS thread open on the GS doubles so that
// the toasts a job posts there are shown: the size limits, a job's progress dialog, file and end
// toast, a file that cannot be replaced, a failed write and a cancellation by the interface's
// shutdown. A test "gigabyte" is a MiB or less, so the images stay small.
#include "tests/wexlo/mtgs/GSDoubles.h"

#include "common/Path.h"
#include "tests/support/build_paths.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "wexlo/DEV9/HddCreate.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/fsui/FullscreenUI_HddCreate.h"
#include "wexlo/fsui/FullscreenUI_Settings.h"
#include "wexlo/fsui/ImGuiFullscreen.h"
#include "wexlo/mtgs/ZADA.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
	using FullscreenUI::HddCreateInProgress;
	using ImGuiFullscreen::ProgressDialogData;
	using ImGuiFullscreen::ToastContent;
	namespace UI = FullscreenUI;

	constexpr u64 MiB = 1024 * 1024;
	constexpr auto JOB_TIMEOUT = std::chrono::seconds(60);

	// The GS thread open on the GS doubles, with a test gigabyte of a MiB.
	void OpenGSForJobs()
	{
		EmuFolders::Resources = (quorel::testing::buildDir() / "lib" / "resources").string();
		mtgs_test::g_fail_open = false;
		GSSetFactories(mtgs_test::MakeDevice, mtgs_test::MakeRenderer);
		GSSetSoftwareRendererFactory(mtgs_test::MakeRenderer);
		ASSERT_TRUE(ZADA::WaitForOpen());
		ZADA::WaitGS(false, false, false);
		HddCreateInProgress::SetGigabyteForTest(MiB);
	}

	class FsuiHddCreate : public testing::Test
	{
	protected:
		void SetUp() override
		{
			OpenGSForJobs();
			ImGuiFullscreen::ShowToast("before", "nothing yet", 1.0f);
		}
		void TearDown() override
		{
			EXPECT_TRUE(HddCreateInProgress::WaitForJobsForTest(JOB_TIMEOUT));
			HddCreate::SetStepHookForTest({});
			HddCreateInProgress::SetGigabyteForTest(u64(1) << 30);
			ZADA::StopThread();
		}

		// Until every job has ended and the toasts they posted are shown.
		static void FinishJobs()
		{
			ASSERT_TRUE(HddCreateInProgress::WaitForJobsForTest(JOB_TIMEOUT));
			ZADA::WaitGS(false, false, false);
		}
		std::string Image(const char* name) const { return (m_dir / name).string(); }

		quorel::testing::TempDir m_dir;
	};

	void ExpectToast(const ToastContent& toast, const std::string& title, const std::string& message, float duration)
	{
		EXPECT_EQ(toast.title, title);
		EXPECT_EQ(toast.message, message);
		EXPECT_EQ(toast.duration, duration);
	}

	TEST_F(FsuiHddCreate, SizesOutsideTheAddressingModesLimitsAreRefused)
	{
		// A test gigabyte of 4 KiB keeps the accepted images below 1 MiB.
		HddCreateInProgress::SetGigabyteForTest(4096);
		struct Case
		{
			int size_gb;
			bool lba48;
			const char* refusal; // null: accepted
		};
		for (const Case& c : {Case{39, false, "Invalid HDD size. Size must be between 40 and 120 GB."}, Case{40, false, nullptr},
				 Case{120, false, nullptr}, Case{121, false, "Invalid HDD size. Size must be between 40 and 120 GB."},
				 Case{99, true, "Invalid HDD size. Size must be between 100 and 2000 GB."}, Case{121, true, nullptr},
				 Case{2000, true, nullptr}, Case{2001, true, "Invalid HDD size. Size must be between 100 and 2000 GB."}})
		{
			SCOPED_TRACE(testing::Message() << c.size_gb << (c.lba48 ? " LBA48" : " LBA28"));
			const std::string path = Image(fmt::format("{}_{}.raw", c.size_gb, c.lba48).c_str());
			ImGuiFullscreen::ShowToast("before", "nothing yet", 1.0f);
			EXPECT_EQ(UI::CreateHardDriveWithProgress(path, c.size_gb, c.lba48), c.refusal == nullptr);
			FinishJobs();
			if (c.refusal)
			{
				ExpectToast(ImGuiFullscreen::GetToastForTest(), "\uF071", c.refusal, 10.0f);
				EXPECT_FALSE(std::filesystem::exists(path));
			}
			else
			{
				EXPECT_EQ(std::filesystem::file_size(path), static_cast<u64>(c.size_gb) * 4096);
			}
		}

		// The job itself refuses an empty path or a size of nothing, silently and without taking an id.
		ImGuiFullscreen::ShowToast("before", "nothing yet", 1.0f);
		const s32 next = HddCreateInProgress::GetNextOperationIdForTest();
		EXPECT_FALSE(HddCreateInProgress::StartCreation("", 40, false));
		EXPECT_FALSE(HddCreateInProgress::StartCreation(Image("zero.raw"), 0, false));
		EXPECT_FALSE(HddCreateInProgress::StartCreation(Image("negative.raw"), -40, false));
		EXPECT_EQ(HddCreateInProgress::GetNextOperationIdForTest(), next);
		ExpectToast(ImGuiFullscreen::GetToastForTest(), "before", "nothing yet", 1.0f);
		EXPECT_FALSE(std::filesystem::exists(Image("zero.raw")));
	}

	// The dialog of each job as the writer saw it after each step.
	struct DialogLog
	{
		std::mutex mutex;
		std::vector<std::vector<ProgressDialogData>> seen;
		void Install()
		{
			HddCreate::SetStepHookForTest(
				[this](u64)
				{
					std::lock_guard lock(mutex);
					seen.push_back(ImGuiFullscreen::GetProgressDialogsForTest());
					return true;
				});
		}
	};

	std::string Progress(s32 written, s32 total)
	{
		return fmt::format("\uF0A0 Creating HDD Image\n{} / {} MiB", written, total);
	}

	TEST_F(FsuiHddCreate, AJobShowsItsProgressWritesTheImageAndEndsInAToast)
	{
		DialogLog log;
		log.Install();
		const s32 first = HddCreateInProgress::GetNextOperationIdForTest();
		const std::string path = Image("DEV9hdd_40GB_LBA28.raw");
		ASSERT_TRUE(UI::CreateHardDriveWithProgress(path, 40, false));
		FinishJobs();

		ASSERT_EQ(log.seen.size(), 40u) << "one step per MiB";
		for (const std::vector<ProgressDialogData>& dialogs : log.seen)
		{
			ASSERT_EQ(dialogs.size(), 1u);
			EXPECT_EQ(dialogs[0].id, ImHashStr(fmt::format("hdd_create_{}", first).c_str()));
			EXPECT_EQ(dialogs[0].min, 0);
			EXPECT_EQ(dialogs[0].max, 40);
			EXPECT_EQ(dialogs[0].message, Progress(dialogs[0].value, 40));
		}
		EXPECT_LE(log.seen.front()[0].value, 1) << "opened at 0, reported again after 100 ms at the earliest";
		EXPECT_EQ(log.seen.back()[0].value, 40) << "the last step reports the whole image";
		EXPECT_TRUE(ImGuiFullscreen::GetProgressDialogsForTest().empty()) << "closed at the end";
		EXPECT_EQ(std::filesystem::file_size(path), 40 * MiB);
		ExpectToast(ImGuiFullscreen::GetToastForTest(), "\uF058", "HDD image (40 GB) created successfully.", 3.0f);

		// The next job replaces the image, under the next id.
		log.seen.clear();
		ASSERT_TRUE(UI::CreateHardDriveWithProgress(path, 41, false));
		FinishJobs();
		ASSERT_FALSE(log.seen.empty());
		EXPECT_EQ(log.seen.front()[0].id, ImHashStr(fmt::format("hdd_create_{}", first + 1).c_str()));
		EXPECT_EQ(log.seen.back()[0].message, Progress(41, 41));
		EXPECT_EQ(std::filesystem::file_size(path), 41 * MiB);
		ExpectToast(ImGuiFullscreen::GetToastForTest(), "\uF058", "HDD image (41 GB) created successfully.", 3.0f);
	}

	// Every test runs in a process of its own (ctest runs them so); in a process that already started a
	// job the first id is gone.
	TEST_F(FsuiHddCreate, TheFirstJobsOfTheProcessTakeTheIdsFromZero)
	{
		if (HddCreateInProgress::GetNextOperationIdForTest() != 0)
			GTEST_SKIP() << "an earlier test of this process started a job";
		DialogLog log;
		log.Install();
		ASSERT_TRUE(HddCreateInProgress::StartCreation(Image("a.raw"), 1, false));
		FinishJobs();
		ASSERT_TRUE(HddCreateInProgress::StartCreation(Image("b.raw"), 1, false));
		FinishJobs();
		ASSERT_EQ(log.seen.size(), 2u);
		EXPECT_EQ(log.seen[0].at(0).id, ImHashStr("hdd_create_0"));
		EXPECT_EQ(log.seen[1].at(0).id, ImHashStr("hdd_create_1"));
	}

	// Makes the files of a folder undeletable for as long as it lives: for root, whom permissions do not
	// stop, the folder is made immutable.
	class LockedFolder
	{
	public:
		explicit LockedFolder(const std::filesystem::path& path)
			: m_path(path)
		{
			if (::geteuid() != 0)
			{
				m_locked = ::chmod(path.c_str(), 0555) == 0;
				return;
			}
			m_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
			int flags = 0;
			if (m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0)
			{
				m_flags = flags;
				flags |= FS_IMMUTABLE_FL;
				m_locked = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
			}
		}
		~LockedFolder()
		{
			if (::geteuid() != 0)
				::chmod(m_path.c_str(), 0755);
			else if (m_locked)
				::ioctl(m_fd, FS_IOC_SETFLAGS, &m_flags);
			if (m_fd >= 0)
				::close(m_fd);
		}
		bool locked() const { return m_locked; }

	private:
		std::filesystem::path m_path;
		int m_fd = -1;
		int m_flags = 0;
		bool m_locked = false;
	};

	TEST_F(FsuiHddCreate, AnImageThatCannotBeReplacedStartsNothing)
	{
		std::filesystem::create_directories(m_dir / "locked");
		const std::string path = (m_dir / "locked" / "DEV9hdd_40GB_LBA28.raw").string();
		quorel::testing::writeFile(path, "old image");
		std::filesystem::permissions(path, std::filesystem::perms::owner_read);
		LockedFolder folder(m_dir / "locked");
		if (!folder.locked())
			GTEST_SKIP() << "this file system cannot keep a file from being deleted";

		EXPECT_FALSE(UI::CreateHardDriveWithProgress(path, 40, false));
		ExpectToast(ImGuiFullscreen::GetToastForTest(), "\uF071 HDD Creation Failed",
			"Failed to delete existing HDD image file 'DEV9hdd_40GB_LBA28.raw'. Please check file permissions and try again.",
			5.0f);
		FinishJobs();
		EXPECT_TRUE(ImGuiFullscreen::GetProgressDialogsForTest().empty());
		const std::vector<std::uint8_t> bytes = quorel::testing::readFile(path);
		EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old image");
	}

	TEST_F(FsuiHddCreate, AFailedWriteRemovesTheImageAndEndsInTheFailureToast)
	{
		HddCreate::SetStepHookForTest([](u64 position) { return position < 3 * MiB; });
		const std::string path = Image("DEV9hdd_40GB_LBA28.raw");
		ASSERT_TRUE(UI::CreateHardDriveWithProgress(path, 40, false));
		FinishJobs();
		EXPECT_FALSE(std::filesystem::exists(path));
		EXPECT_TRUE(ImGuiFullscreen::GetProgressDialogsForTest().empty());
		ExpectToast(ImGuiFullscreen::GetToastForTest(), "\uF071", "Failed to create HDD image.", 3.0f);
	}

	// Holds the writer after its first step until released (bounded, so a fault cannot hang the test).
	struct WriterGate
	{
		std::mutex mutex;
		std::condition_variable cv;
		bool entered = false;
		bool released = false;

		void Install()
		{
			HddCreate::SetStepHookForTest(
				[this](u64 position)
				{
					if (position != MiB)
						return true;
					std::unique_lock lock(mutex);
					entered = true;
					cv.notify_all();
					cv.wait_for(lock, JOB_TIMEOUT, [this] { return released; });
					return true;
				});
		}
		bool WaitEntered()
		{
			std::unique_lock lock(mutex);
			return cv.wait_for(lock, JOB_TIMEOUT, [this] { return entered; });
		}
		void Release()
		{
			std::lock_guard lock(mutex);
			released = true;
			cv.notify_all();
		}
	};

	// An image being replaced stays as it was until the new one is complete: while the new one is
	// written, and for good when writing it fails. Only a whole new image takes its place, and nothing
	// is left beside it.
	TEST_F(FsuiHddCreate, AnImageIsReplacedOnlyByACompleteNewOne)
	{
		const std::string path = Image("DEV9hdd_40GB_LBA28.raw");
		const auto old_bytes = [&]
		{
			if (!std::filesystem::exists(path))
				return std::string("<no image>");
			const std::vector<std::uint8_t> bytes = quorel::testing::readFile(path);
			return std::string(bytes.begin(), bytes.end());
		};
		const auto folder_entries = [&]
		{
			std::vector<std::string> names;
			for (const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
				names.push_back(entry.path().filename().string());
			return names;
		};
		quorel::testing::writeFile(path, "old image");

		// A write that fails part way.
		HddCreate::SetStepHookForTest([](u64 position) { return position < 3 * MiB; });
		ASSERT_TRUE(UI::CreateHardDriveWithProgress(path, 40, false));
		FinishJobs();
		ExpectToast(ImGuiFullscreen::GetToastForTest(), "\uF071", "Failed to create HDD image.", 3.0f);
		EXPECT_EQ(old_bytes(), "old image");
		EXPECT_EQ(folder_entries(), std::vector<std::string>{"DEV9hdd_40GB_LBA28.raw"});

		// A write under way.
		WriterGate gate;
		gate.Install();
		ASSERT_TRUE(UI::CreateHardDriveWithProgress(path, 40, false));
		ASSERT_TRUE(gate.WaitEntered());
		EXPECT_EQ(old_bytes(), "old image");
		gate.Release();
		FinishJobs();
		ExpectToast(ImGuiFullscreen::GetToastForTest(), "\uF058", "HDD image (40 GB) created successfully.", 3.0f);
		EXPECT_EQ(std::filesystem::file_size(path), 40 * MiB);
		EXPECT_EQ(folder_entries(), std::vector<std::string>{"DEV9hdd_40GB_LBA28.raw"});
	}

	// A job killed with its process leaves its full-size partial image beside the image. The next job
	// for that image removes it as it starts, and one whose owner dies while the job runs as it ends;
	// the partial images of processes still running, and those of other images, stay.
	TEST_F(FsuiHddCreate, PartialImagesOfKilledJobsAreRemovedByTheNextJobForTheImage)
	{
		const std::string path = Image("DEV9hdd_40GB_LBA28.raw");
		const auto folder_entries = [&]
		{
			std::vector<std::string> names;
			for (const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
				names.push_back(entry.path().filename().string());
			std::sort(names.begin(), names.end());
			return names;
		};
		const auto part_of = [](long pid, int id) { return fmt::format("DEV9hdd_40GB_LBA28.raw.{}-{}.part", pid, id); };

		// A process killed while its job writes: a program of its own (this one, running the child
		// below), as a job's thread cannot start in a copy of this process with its threads.
		long killed = -1;
		int killed_id = -1;
		{
			quorel::testing::ProcessOptions options;
			options.env["QUOREL_HDD_KILLED_IMAGE"] = path;
			const quorel::testing::ProcessResult result = quorel::testing::runProcess("/proc/self/exe",
				{"child", "--gtest_also_run_disabled_tests",
					"--gtest_filter=FsuiHddCreateChild.DISABLED_KilledWhileItsJobWrites"},
				options);
			ASSERT_FALSE(result.timedOut) << result.out << result.err;
			ASSERT_EQ(result.signal, SIGKILL) << result.exitCode << "\n" << result.out << result.err;
			const std::size_t line = result.out.find("killed job: ");
			ASSERT_NE(line, std::string::npos) << result.out;
			ASSERT_EQ(std::sscanf(result.out.c_str() + line, "killed job: %ld %d", &killed, &killed_id), 2) << result.out;
		}
		const std::string killed_part = part_of(killed, killed_id);
		ASSERT_EQ(folder_entries(), std::vector<std::string>{killed_part}) << "the killed job's partial image";
		EXPECT_EQ(std::filesystem::file_size(m_dir / killed_part), 40 * MiB);

		// This process's own number with a job it no longer runs (a number used again after a restart),
		// the image of a process still running, another image's, and one whose owner dies during the job.
		const std::string reused = part_of(::getpid(), 97);
		const std::string running = part_of(::getppid(), 5);
		const std::string other = fmt::format("other.raw.{}-0.part", killed);
		pid_t later = ::fork();
		ASSERT_GE(later, 0);
		if (later == 0)
		{
			::pause();
			std::_Exit(0);
		}
		const std::string dies_later = part_of(later, 1);
		for (const std::string& name : {reused, running, other, dies_later})
			quorel::testing::writeFile((m_dir / name).string(), "partial");

		WriterGate gate;
		gate.Install();
		const s32 id = HddCreateInProgress::GetNextOperationIdForTest();
		ASSERT_TRUE(UI::CreateHardDriveWithProgress(path, 40, false));
		const bool entered = gate.WaitEntered();
		const std::vector<std::string> while_writing = folder_entries();
		::kill(later, SIGKILL);
		::waitpid(later, nullptr, 0);
		gate.Release();
		ASSERT_TRUE(entered);
		FinishJobs();

		std::vector<std::string> expected = {dies_later, part_of(::getpid(), id), running, other};
		std::sort(expected.begin(), expected.end());
		EXPECT_EQ(while_writing, expected) << "removed as the job started";
		expected = {"DEV9hdd_40GB_LBA28.raw", running, other};
		std::sort(expected.begin(), expected.end());
		EXPECT_EQ(folder_entries(), expected) << "removed as the job ended";
		EXPECT_EQ(std::filesystem::file_size(path), 40 * MiB);
		ExpectToast(ImGuiFullscreen::GetToastForTest(), "\uF058", "HDD image (40 GB) created successfully.", 3.0f);
	}

	// The killed process of the test above: its job is started for the image the test names, and the
	// process kills itself as the job writes its third MiB, once it printed its number and the job's.
	TEST(FsuiHddCreateChild, DISABLED_KilledWhileItsJobWrites)
	{
		const char* path = std::getenv("QUOREL_HDD_KILLED_IMAGE");
		ASSERT_NE(path, nullptr);
		OpenGSForJobs();
		HddCreate::SetStepHookForTest(
			[](u64 position)
			{
				if (position == 2 * MiB)
					::raise(SIGKILL);
				return true;
			});
		std::printf("killed job: %ld %d\n", static_cast<long>(::getpid()), HddCreateInProgress::GetNextOperationIdForTest());
		std::fflush(stdout);
		ASSERT_TRUE(UI::CreateHardDriveWithProgress(path, 40, false));
		std::this_thread::sleep_for(std::chrono::seconds(20));
		ADD_FAILURE() << "the job did not reach its third MiB";
	}

	// The shutdown drops every progress dialog after cancelling the jobs; the cancelled job must not
	// touch its dialog afterwards (updating or closing an unknown one stops the program).
	TEST_F(FsuiHddCreate, ShuttingTheInterfaceDownCancelsARunningJob)
	{
		WriterGate gate;
		gate.Install();
		const std::string path = Image("DEV9hdd_40GB_LBA28.raw");
		ASSERT_TRUE(UI::CreateHardDriveWithProgress(path, 40, false));
		ASSERT_TRUE(gate.WaitEntered());
		EXPECT_EQ(ImGuiFullscreen::GetProgressDialogsForTest().size(), 1u);

		// As the product stops it: on the GS thread, which draws the interface.
		ZADA::RunOnGSThread([] { UI::Shutdown(true); });
		ZADA::WaitGS(false, false, false);
		EXPECT_TRUE(ImGuiFullscreen::GetProgressDialogsForTest().empty());
		gate.Release();
		FinishJobs();

		EXPECT_FALSE(std::filesystem::exists(path));
		EXPECT_TRUE(ImGuiFullscreen::GetProgressDialogsForTest().empty());
		ExpectToast(ImGuiFullscreen::GetToastForTest(), "\uF071", "Failed to create HDD image.", 3.0f);
	}

	// Two jobs write side by side, each with its own dialog, and a shutdown comes while both are under
	// way: neither touches a dialog after it (updating or closing an unknown one stops the program),
	// both remove their partial images and their threads end.
	TEST_F(FsuiHddCreate, AShutdownDuringTwoConcurrentJobsCancelsBoth)
	{
		struct TwoStepGate
		{
			std::mutex mutex;
			std::condition_variable cv;
			int entered = 0;
			bool released = false;
		} gate;
		HddCreate::SetStepHookForTest(
			[&gate](u64 position)
			{
				if (position != MiB)
					return true;
				std::unique_lock lock(gate.mutex);
				gate.entered++;
				gate.cv.notify_all();
				gate.cv.wait_for(lock, JOB_TIMEOUT, [&gate] { return gate.released; });
				return true;
			});
		const auto release = [&gate]
		{
			std::lock_guard lock(gate.mutex);
			gate.released = true;
			gate.cv.notify_all();
		};

		const s32 first = HddCreateInProgress::GetNextOperationIdForTest();
		ASSERT_TRUE(UI::CreateHardDriveWithProgress(Image("DEV9hdd_40GB_LBA28.raw"), 40, false));
		ASSERT_TRUE(UI::CreateHardDriveWithProgress(Image("DEV9hdd_80GB_LBA28.raw"), 80, false));
		bool both_entered;
		{
			std::unique_lock lock(gate.mutex);
			both_entered = gate.cv.wait_for(lock, JOB_TIMEOUT, [&gate] { return gate.entered == 2; });
		}
		if (!both_entered)
			release();
		ASSERT_TRUE(both_entered);

		std::vector<ImGuiID> ids;
		for (const ProgressDialogData& d : ImGuiFullscreen::GetProgressDialogsForTest())
			ids.push_back(d.id);
		std::sort(ids.begin(), ids.end());
		std::vector<ImGuiID> expected = {
			ImHashStr(fmt::format("hdd_create_{}", first).c_str()), ImHashStr(fmt::format("hdd_create_{}", first + 1).c_str())};
		std::sort(expected.begin(), expected.end());
		EXPECT_EQ(ids, expected) << "a dialog per job, open at once";

		ZADA::RunOnGSThread([] { UI::Shutdown(true); });
		ZADA::WaitGS(false, false, false);
		EXPECT_TRUE(ImGuiFullscreen::GetProgressDialogsForTest().empty());
		release();
		FinishJobs();

		EXPECT_TRUE(ImGuiFullscreen::GetProgressDialogsForTest().empty());
		EXPECT_TRUE(std::filesystem::is_empty(m_dir.path())) << "no image and no partial image is left";
		ExpectToast(ImGuiFullscreen::GetToastForTest(), "\uF071", "Failed to create HDD image.", 3.0f);
	}

	// A job still writing when the process exits is cancelled before anything it uses is destroyed:
	// its partial image (written beside the image's name) is removed and the exit completes normally.
	TEST(FsuiHddCreateExitDeathTest, AJobStillWritingAtExitIsCancelledAndItsImageRemoved)
	{
		quorel::testing::TempDir dir;
		const std::string path = (dir.path() / "DEV9hdd_40GB_LBA28.raw").string();
		const auto folder_empty = [&] { return std::filesystem::is_empty(dir.path()); };
		EXPECT_EXIT(
			{
				HddCreateInProgress::SetGigabyteForTest(MiB);
				// 40 steps of 20 ms: the job is still writing when the process exits.
				HddCreate::SetStepHookForTest(
					[](u64)
					{
						std::this_thread::sleep_for(std::chrono::milliseconds(20));
						return true;
					});
				if (!UI::CreateHardDriveWithProgress(path, 40, false))
					std::_Exit(2);
				const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
				while (folder_empty() && std::chrono::steady_clock::now() < until)
					std::this_thread::sleep_for(std::chrono::milliseconds(1));
				std::exit(0);
			},
			testing::ExitedWithCode(0), "");
		EXPECT_FALSE(std::filesystem::exists(path));
		EXPECT_TRUE(folder_empty()) << "a half-written image was left behind";
	}
} // namespace
