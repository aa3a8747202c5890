// The blank hard-disk image writer: the image it leaves, sparse or written through, the hooks it
// calls and how often it reports, and what a failure or a cancellation leaves behind.
#include "wexlo/DEV9/HddCreate.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
	constexpr u64 MiB = 1024 * 1024;

	// Records the hooks in the order they come.
	class RecordingCreate final : public HddCreate
	{
	public:
		std::vector<std::string> calls;
		std::vector<u64> progress;

	protected:
		void Init() override { calls.push_back("Init"); }
		void Cleanup() override { calls.push_back("Cleanup"); }
		void SetFileProgress(u64 size) override
		{
			calls.push_back("Progress");
			progress.push_back(size);
		}
		void SetError() override { calls.push_back("Error"); }
	};

	class HddCreateTest : public quorel::testing::TempDirTest
	{
	protected:
		void TearDown() override
		{
			HddCreate::SetStepHookForTest({});
			HddCreate::SetClockForTest({});
		}
		std::string Target() const { return (tmp / "image.raw").string(); }

		// Whether a file made long here by truncation stays sparse.
		bool FolderIsSparse() const
		{
			const std::string probe = (tmp / "probe").string();
			const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
			struct stat st
			{
			};
			const bool sparse = fd >= 0 && ::ftruncate(fd, 64 * MiB) == 0 && ::fstat(fd, &st) == 0 &&
				static_cast<u64>(st.st_blocks) < 64 * MiB / 512;
			if (fd >= 0)
				::close(fd);
			std::filesystem::remove(probe);
			return sparse;
		}
	};

	TEST_F(HddCreateTest, OnASparseFileSystemOnlyTheTailChunkIsWritten)
	{
		if (!FolderIsSparse())
			GTEST_SKIP() << "the temporary folder's file system makes no sparse files";
		struct Case
		{
			u64 size;
			u64 reported; // the file's position after the one chunk
		};
		// 1 MiB + 5000 bytes: the second chunk is a 4096-byte block and a 904-byte piece.
		for (const Case& c : {Case{40ull << 30, MiB}, Case{MiB + 5000, 5000}})
		{
			SCOPED_TRACE(c.size);
			std::filesystem::remove(Target());
			RecordingCreate create;
			create.filePath = Target();
			create.neededSize = c.size;
			create.Start();

			EXPECT_FALSE(create.errored);
			EXPECT_EQ(create.progress, std::vector<u64>{c.reported}) << "one report, after the only chunk";
			EXPECT_EQ(std::filesystem::file_size(Target()), c.size);
			struct stat st
			{
			};
			ASSERT_EQ(::stat(Target().c_str(), &st), 0);
			EXPECT_LE(static_cast<u64>(st.st_blocks) * 512, 2 * MiB) << "the rest stays a hole";
		}
	}

	TEST_F(HddCreateTest, ChunksWrittenThroughEndInTheShortPiece)
	{
		std::vector<u64> steps;
		HddCreate::SetStepHookForTest(
			[&](u64 position)
			{
				steps.push_back(position);
				return true;
			});
		RecordingCreate create;
		create.filePath = Target();
		create.neededSize = MiB + 5000;
		create.Start();
		EXPECT_FALSE(create.errored);
		EXPECT_EQ(steps, (std::vector<u64>{MiB, MiB + 5000}));
		EXPECT_EQ(std::filesystem::file_size(Target()), MiB + 5000);
	}

	// With a clock that moves 60 ms per look, a report comes after every second chunk and after the
	// last one.
	TEST_F(HddCreateTest, ProgressComesAtMostEvery100Milliseconds)
	{
		std::chrono::steady_clock::time_point now{};
		HddCreate::SetClockForTest(
			[&]
			{
				now += std::chrono::milliseconds(60);
				return now;
			});
		HddCreate::SetStepHookForTest([](u64) { return true; });
		RecordingCreate create;
		create.filePath = Target();
		create.neededSize = 7 * MiB;
		create.Start();
		EXPECT_FALSE(create.errored);
		EXPECT_EQ(create.progress, (std::vector<u64>{2 * MiB, 4 * MiB, 6 * MiB, 7 * MiB}));
	}

	// SetCanceled from the interface's thread while the writer works: the file goes at the end of
	// the chunk being written.
	TEST_F(HddCreateTest, ACancellationFromAnotherThreadDeletesTheFile)
	{
		std::mutex mutex;
		std::condition_variable cv;
		bool writing = false;
		bool canceled = false;
		RecordingCreate create;
		create.filePath = Target();
		create.neededSize = 8 * MiB;
		u64 last = 0;
		HddCreate::SetStepHookForTest(
			[&](u64 position)
			{
				last = position;
				std::unique_lock lock(mutex);
				writing = true;
				cv.notify_all();
				cv.wait_for(lock, std::chrono::seconds(20), [&] { return canceled; });
				return true;
			});
		std::thread ui(
			[&]
			{
				std::unique_lock lock(mutex);
				cv.wait_for(lock, std::chrono::seconds(20), [&] { return writing; });
				create.SetCanceled();
				canceled = true;
				cv.notify_all();
			});
		create.Start();
		ui.join();
		EXPECT_TRUE(create.errored);
		EXPECT_EQ(last, MiB);
		EXPECT_FALSE(std::filesystem::exists(Target()));
		EXPECT_EQ(std::count(create.calls.begin(), create.calls.end(), "Error"), 1);
	}

	TEST_F(HddCreateTest, WritesAZeroImageOfTheExactSizeAndReportsTheEnd)
	{
		// A size that is not whole MiB ends in a shorter step.
		const u64 size = 2 * MiB + 5000;
		std::vector<u64> steps;
		HddCreate::SetStepHookForTest(
			[&](u64 position)
			{
				steps.push_back(position);
				return true;
			});
		RecordingCreate create;
		create.filePath = Target();
		create.neededSize = size;
		create.Start();

		EXPECT_FALSE(create.errored);
		EXPECT_EQ(steps, (std::vector<u64>{MiB, 2 * MiB, size}));
		ASSERT_FALSE(create.progress.empty());
		EXPECT_EQ(create.progress.back(), size) << "the last step always reports";
		EXPECT_TRUE(std::is_sorted(create.progress.begin(), create.progress.end()));
		EXPECT_EQ(create.calls.front(), "Init");
		EXPECT_EQ(create.calls.back(), "Cleanup");
		EXPECT_EQ(std::count(create.calls.begin(), create.calls.end(), "Error"), 0);

		const std::vector<std::uint8_t> bytes = quorel::testing::readFile(Target());
		EXPECT_EQ(bytes.size(), size);
		EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
	}

	TEST_F(HddCreateTest, AnExistingFileIsKeptAndTheCreationFails)
	{
		quorel::testing::writeFile(Target(), "keep me");
		RecordingCreate create;
		create.filePath = Target();
		create.neededSize = MiB;
		create.Start();

		EXPECT_TRUE(create.errored);
		EXPECT_EQ(create.calls, (std::vector<std::string>{"Init", "Error", "Cleanup"}));
		const std::vector<std::uint8_t> bytes = quorel::testing::readFile(Target());
		EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep me");
	}

	// A failed write, a cancellation during the write and a folder that cannot be written to all fail
	// the same way: no file stays behind.
	TEST_F(HddCreateTest, AFailureOrACancellationLeavesNoFile)
	{
		struct Case
		{
			const char* name;
			bool fail_write;
			bool cancel;
			bool missing_folder;
		};
		for (const Case& c : {Case{"write fails", true, false, false}, Case{"cancelled", false, true, false},
				 Case{"no folder", false, false, true}})
		{
			SCOPED_TRACE(c.name);
			RecordingCreate create;
			create.filePath = c.missing_folder ? (tmp / "missing" / "image.raw").string() : Target();
			create.neededSize = 4 * MiB;
			u64 last_step = 0;
			HddCreate::SetStepHookForTest(
				[&](u64 position)
				{
					last_step = position;
					if (c.cancel && position == MiB)
						create.SetCanceled();
					return !(c.fail_write && position == 2 * MiB);
				});
			create.Start();
			HddCreate::SetStepHookForTest({});

			EXPECT_TRUE(create.errored);
			EXPECT_FALSE(std::filesystem::exists(create.filePath));
			EXPECT_EQ(create.calls.back(), "Cleanup");
			EXPECT_EQ(std::count(create.calls.begin(), create.calls.end(), "Error"), 1);
			EXPECT_EQ(last_step, c.missing_folder ? 0 : c.cancel ? MiB : 2 * MiB) << "the write stops at the failing step";
		}
	}
	// Another writer may replace the image while it is written (a second creation of the same name
	// deletes the file first): a failing or cancelled write then leaves the newer file alone.
	TEST_F(HddCreateTest, AFailureRemovesOnlyItsOwnFile)
	{
		for (const bool cancel : {false, true})
		{
			SCOPED_TRACE(cancel ? "cancelled" : "write fails");
			RecordingCreate create;
			create.filePath = Target();
			create.neededSize = 4 * MiB;
			HddCreate::SetStepHookForTest(
				[&](u64 position)
				{
					if (position != MiB)
						return true;
					std::filesystem::remove(Target());
					quorel::testing::writeFile(Target(), "newer image");
					if (cancel)
						create.SetCanceled();
					return cancel;
				});
			create.Start();
			HddCreate::SetStepHookForTest({});

			EXPECT_TRUE(create.errored);
			ASSERT_TRUE(std::filesystem::exists(Target()));
			const std::vector<std::uint8_t> bytes = quorel::testing::readFile(Target());
			EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "newer image");
			std::filesystem::remove(Target());
		}
	}

	// A name that only links elsewhere is not followed: the image is made at the name or not at all.
	TEST_F(HddCreateTest, ALinkAtTheNameIsNotFollowed)
	{
		const std::filesystem::path elsewhere = tmp / "elsewhere.raw";
		std::filesystem::create_symlink(elsewhere, Target());
		RecordingCreate create;
		create.filePath = Target();
		create.neededSize = MiB;
		create.Start();

		EXPECT_TRUE(create.errored);
		EXPECT_FALSE(std::filesystem::exists(elsewhere));
		EXPECT_TRUE(std::filesystem::is_symlink(Target())) << "the link itself is not the writer's to remove";
	}
} // namespace
