/*
 * Runs the file system helpers against real files in a temporary directory supplied by the
 * fixture's base. A case builds a small tree, calls FileSystem and checks the result, the error
 * text and what is left on disk. Where the log output matters or a search might never end, the
 * call runs in a child through RunWithLog and is judged by its output and exit code. The lock case
 * forks by itself, because such locks exclude other processes only.
 */
#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/ProgressCallback.h"

#include "log_capture.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{

	namespace fs = std::filesystem;
	using quorel::testing::readFile;
	using quorel::testing::RunWithLog;
	using quorel::testing::TempDirTest;
	using quorel::testing::writeFile;

	class FileSystemTest : public TempDirTest
	{
	protected:
		// Gives a full path as a temporary string: P(...).c_str() is valid until the end of the
		// full expression, long enough for a call argument.
		std::string P(const std::string& rel) const { return (tmp / rel).string(); }

		std::vector<std::string> Find(const char* pattern, u32 flags)
		{
			FileSystem::FindResultsArray results;
			FileSystem::FindFiles(tmp.path().c_str(), pattern, flags, &results);
			std::vector<std::string> names;
			// The added slash marks a directory, so an expected name also states its kind.
			for (const auto& r : results)
				names.push_back(r.file_name + ((r.attributes & FS_ATTRIBUTE_DIRECTORY) ? "/" : ""));
			return names;
		}
	};

	// Records the values a read reports, and cancels after a given number of them.
	class RecordingProgress final : public ProgressCallback
	{
	public:
		std::vector<u32> values;
		u32 range = 0;
		// The default is the largest size_t, a count that values does not reach, so a reader that
		// leaves it alone is never cancelled.
		size_t cancel_after = ~size_t{0};

		void PushState() override {}
		void PopState() override {}
		// Turns true by itself once enough values have been reported; with cancel_after at 2, the
		// second report triggers it.
		bool IsCancelled() const override { return values.size() >= cancel_after; }
		bool IsCancellable() const override { return true; }
		void SetCancellable(bool) override {}
		void SetTitle(const char*) override {}
		void SetStatusText(const char*) override {}
		void SetProgressRange(u32 r) override { range = r; }
		void SetProgressValue(u32 v) override { values.push_back(v); }
		void IncrementProgressValue() override {}
		void SetProgressState(ProgressState) override {}
		void DisplayError(const char*) override {}
		void DisplayWarning(const char*) override {}
		void DisplayInformation(const char*) override {}
		void DisplayDebugMessage(const char*) override {}
		void ModalError(const char*) override {}
		bool ModalConfirmation(const char*) override { return false; }
		void ModalInformation(const char*) override {}
	};

	TEST_F(FileSystemTest, SearchVisitsALinkedDirectoryOnceAndSortsDirectoriesFirst)
	{
		writeFile(tmp / "b", "1");
		writeFile(tmp / "C", "22");
		writeFile(tmp / "a", "");
		writeFile(tmp / ".hidden", "h");
		writeFile(tmp / "sub/x.txt", "x");
		writeFile(tmp / "sub/y.bin", "y");
		// A link back up to the root makes a loop; a second link reaches sub a second time.
		fs::create_directory_symlink(tmp.path(), tmp / "sub/loop");
		fs::create_directory_symlink(tmp / "sub", tmp / "zlink");

		const u32 all = FINDFILES_RECURSE | FINDFILES_RELATIVE_NAMES | FINDFILES_FILES | FINDFILES_DIRECTORIES | FINDFILES_SORT;
		const std::vector<std::string> names = Find("*", all);
		// "zlink" is reported as a directory. Only one of sub and zlink is entered (whichever the
		// system lists first), so the files inside appear once, and the loop back up is never followed.
		const auto is_dir = [](const std::string& n) { return n.back() == '/'; };
		// is_partitioned holds when no directory follows a file, whatever the order within the two
		// groups.
		EXPECT_TRUE(std::is_partitioned(names.begin(), names.end(), is_dir)) << "directories come first";
		std::vector<std::string> dirs, files;
		for (const auto& n : names)
			(is_dir(n) ? dirs : files).push_back(n);
		// The link called loop is listed under the folder that was entered, so its parent is
		// either name. It is reported even though it is not followed.
		EXPECT_THAT(dirs, ::testing::UnorderedElementsAre("zlink/", "sub/", ::testing::EndsWith("/loop/")));
		// The five are a, b, C and the two files of the folder that was entered. The file .hidden
		// is left out because FINDFILES_HIDDEN is not among the flags.
		ASSERT_EQ(files.size(), 5u);
		EXPECT_EQ(files[0], "a");
		EXPECT_EQ(files[1], "b");
		// The sort ignores case: in plain byte order "C" would come first.
		EXPECT_EQ(files[2], "C");
		const std::string inner_dir = fs::path(files[3]).parent_path().string();
		EXPECT_TRUE(inner_dir == "sub" || inner_dir == "zlink") << inner_dir;
		EXPECT_EQ(files[3], inner_dir + "/x.txt");
		EXPECT_EQ(files[4], inner_dir + "/y.bin");
	}

	TEST_F(FileSystemTest, ChainsOfLinksBackToADirectoryAreNotFollowed)
	{
		// Each chain ends in a link to its own folder: A -> B -> . and C -> D -> .
		writeFile(tmp / "f", "x");
		writeFile(tmp / "sub/g", "y");
		fs::create_directory_symlink(".", tmp / "B");
		fs::create_directory_symlink("B", tmp / "A");
		fs::create_directory_symlink(".", tmp / "D");
		fs::create_directory_symlink("D", tmp / "C");

		// In a child with a time limit: a search that follows the chains never ends.
		const std::string root = tmp.path().string();
		const auto child = RunWithLog(
			[&]
			{
				::alarm(10);
				FileSystem::FindResultsArray results;
				FileSystem::FindFiles(root.c_str(), "*",
					FINDFILES_RECURSE | FINDFILES_FILES | FINDFILES_DIRECTORIES | FINDFILES_RELATIVE_NAMES | FINDFILES_SORT,
					&results);
				// The names are printed because the results die with the child; its output is all
				// the parent can compare.
				for (const auto& r : results)
					std::printf("%s%s\n", r.file_name.c_str(), (r.attributes & FS_ATTRIBUTE_DIRECTORY) ? "/" : "");
				return 0;
			});
		EXPECT_EQ(child.exitCode, 0) << "the search did not finish";
		// The four links are listed as directories and none is entered, or names such as "B/f"
		// would appear. Directories sort first, so "sub/" stands ahead of "f".
		EXPECT_EQ(child.output, "A/\nB/\nC/\nD/\nsub/\nf\nsub/g\n");
	}

	TEST_F(FileSystemTest, SearchFlagsAndPatterns)
	{
		writeFile(tmp / "Name.txt", "abc");
		// The two names differ only in case, so this test needs a file system that tells them
		// apart.
		writeFile(tmp / "name.txt", "abcd");
		writeFile(tmp / ".dot", "");
		writeFile(tmp / "d/inner.txt", "");

		// With neither FINDFILES_FILES nor FINDFILES_DIRECTORIES set, nothing is asked for, and a
		// search with no results returns false.
		EXPECT_TRUE(Find("*", 0).empty());
		FileSystem::FindResultsArray results;
		EXPECT_FALSE(FileSystem::FindFiles(tmp.path().c_str(), "*", 0, &results));
		EXPECT_FALSE(FileSystem::FindFiles("", "*", FINDFILES_FILES, &results));

		EXPECT_THAT(Find("name.txt", FINDFILES_FILES | FINDFILES_RELATIVE_NAMES), ::testing::ElementsAre("name.txt"));
		// Patterns respect case: the capital N leaves out name.txt, which would fit otherwise.
		EXPECT_THAT(Find("N?me.*", FINDFILES_FILES | FINDFILES_RELATIVE_NAMES), ::testing::ElementsAre("Name.txt"));
		// The hidden flag brings in .dot, and without FINDFILES_RECURSE the file in d stays out.
		// Byte order would put "Name.txt" ahead of "name.txt"; the sort does the reverse.
		EXPECT_THAT(Find("*", FINDFILES_FILES | FINDFILES_RELATIVE_NAMES | FINDFILES_HIDDEN | FINDFILES_SORT),
			::testing::ElementsAre(".dot", "name.txt", "Name.txt"));
		EXPECT_THAT(Find("*.txt", FINDFILES_FILES | FINDFILES_RECURSE | FINDFILES_RELATIVE_NAMES | FINDFILES_SORT),
			::testing::ElementsAre("d/inner.txt", "name.txt", "Name.txt"));
		// Full names, sizes and the append flag.
		ASSERT_TRUE(FileSystem::FindFiles(tmp.path().c_str(), "name.txt", FINDFILES_FILES, &results));
		// The append flag keeps the first call's result, so name.txt stays at index 0 with its 4
		// bytes and Name.txt follows with 3.
		ASSERT_TRUE(FileSystem::FindFiles(tmp.path().c_str(), "Name.txt", FINDFILES_FILES | FINDFILES_APPEND, &results));
		ASSERT_EQ(results.size(), 2u);
		EXPECT_EQ(results[0].file_name, P("name.txt"));
		EXPECT_EQ(results[0].size, 4u);
		EXPECT_EQ(results[1].size, 3u);
	}

	TEST_F(FileSystemTest, CreateDirectoriesRecursively)
	{
		Error error;
		// Fails because the parents a and a/b do not exist and the call may not create them.
		EXPECT_FALSE(FileSystem::CreateDirectoryPath(P("a/b/c").c_str(), false, &error));
		EXPECT_TRUE(FileSystem::CreateDirectoryPath(P("a/b/c").c_str(), true, &error));
		EXPECT_TRUE(FileSystem::DirectoryExists(P("a").c_str()));
		EXPECT_TRUE(FileSystem::DirectoryExists(P("a/b/c").c_str()));
		// A directory that already exists counts as success, even without the recursive flag.
		EXPECT_TRUE(FileSystem::CreateDirectoryPath(P("a/b").c_str(), false, &error));
		EXPECT_TRUE(FileSystem::CreateDirectoryPath(P("t/u/").c_str(), true, &error));
		EXPECT_TRUE(FileSystem::DirectoryExists(P("t/u").c_str()));
		EXPECT_FALSE(FileSystem::CreateDirectoryPath("", true, &error));

		writeFile(tmp / "file", "x");
		Error file_error;
		EXPECT_FALSE(FileSystem::CreateDirectoryPath(P("file").c_str(), true, &file_error));
		// Errno 17 is EEXIST. The path exists, but it is a file, so it is not accepted the way an
		// existing directory is.
		EXPECT_THAT(file_error.GetDescription(), ::testing::StartsWith("mkdir() failed: errno 17: "));
		Error deeper;
		EXPECT_FALSE(FileSystem::CreateDirectoryPath(P("file/x/y").c_str(), true, &deeper));
		// Only the prefix is checked here, which leaves the error number open when a file stands
		// in the middle of the path.
		EXPECT_THAT(deeper.GetDescription(), ::testing::StartsWith("mkdir() failed: "));
		EXPECT_TRUE(FileSystem::EnsureDirectoryExists(P("a").c_str(), false));
	}

	TEST_F(FileSystemTest, RecursiveDeleteRemovesLinksNotWhatTheyPointTo)
	{
		writeFile(tmp / "keep/precious", "data");
		writeFile(tmp / "gone/one", "1");
		writeFile(tmp / "gone/.hidden", "2");
		writeFile(tmp / "gone/deep/er/two", "3");
		fs::create_directory_symlink(tmp / "keep", tmp / "gone/to_dir");
		fs::create_symlink(tmp / "keep/precious", tmp / "gone/deep/to_file");
		// A link to nothing looks missing to a check that follows links. The delete has to examine
		// the link itself, or deep would not become empty and could not be removed.
		fs::create_symlink(tmp / "nowhere", tmp / "gone/deep/dangling");

		EXPECT_TRUE(FileSystem::RecursiveDeleteDirectory(P("gone").c_str()));
		// symlink_status does not follow links, so a leftover link would be noticed as well.
		EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "gone")));
		EXPECT_EQ(readFile(tmp / "keep/precious").size(), 4u);
		// A second delete fails, since the directory is already gone.
		EXPECT_FALSE(FileSystem::RecursiveDeleteDirectory(P("gone").c_str()));
	}

	TEST_F(FileSystemTest, RecursiveDeleteOfALinkRemovesOnlyTheLink)
	{
		writeFile(tmp / "keep/precious", "data");
		writeFile(tmp / "keep/sub/more", "more");
		// The trailing slash matters: the system then resolves the path to the directory behind
		// the link, and a delete that used it as given would reach into keep.
		for (const char* given : {"link", "link/"})
		{
			// Creating the link again works only if the previous round removed it.
			fs::create_directory_symlink(tmp / "keep", tmp / "link");
			EXPECT_TRUE(FileSystem::RecursiveDeleteDirectory(P(given).c_str())) << given;
			EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "link"))) << given;
			EXPECT_EQ(FileSystem::ReadFileToString(P("keep/precious").c_str()), "data") << given;
			EXPECT_EQ(FileSystem::ReadFileToString(P("keep/sub/more").c_str()), "more") << given;
		}
	}

	TEST_F(FileSystemTest, CopyOntoTheSourceItselfIsRefused)
	{
		writeFile(tmp / "src", "source");
		fs::create_symlink(tmp / "src", tmp / "soft");
		fs::create_hard_link(tmp / "src", tmp / "hard");
		// Three names for one file: its own path, a symbolic link and a hard link. The hard link
		// has a different path and is not a link by type, so only the file's identity gives it
		// away. Opening any of them for writing with truncation would empty the source before it
		// was read.
		for (const char* destination : {"src", "soft", "hard"})
		{
			for (const bool replace : {true, false})
			{
				EXPECT_FALSE(FileSystem::CopyFilePath(P("src").c_str(), P(destination).c_str(), replace))
					<< destination << " replace=" << replace;
				EXPECT_EQ(FileSystem::ReadFileToString(P("src").c_str()), "source") << destination << " replace=" << replace;
			}
		}
		// The refusal must also leave the other names in place and not clear the destination
		// first.
		EXPECT_TRUE(fs::is_symlink(tmp / "soft"));
		EXPECT_TRUE(fs::exists(tmp / "hard"));
	}

	TEST_F(FileSystemTest, CopyWithoutReplaceAndFailedCopies)
	{
		writeFile(tmp / "src", "source");
		writeFile(tmp / "dst", "destination");
		// The destination exists and replace is false, so both files must keep their contents.
		EXPECT_FALSE(FileSystem::CopyFilePath(P("src").c_str(), P("dst").c_str(), false));
		EXPECT_EQ(FileSystem::ReadFileToString(P("src").c_str()), "source");
		EXPECT_EQ(FileSystem::ReadFileToString(P("dst").c_str()), "destination");

		EXPECT_TRUE(FileSystem::CopyFilePath(P("src").c_str(), P("dst").c_str(), true));
		EXPECT_EQ(FileSystem::ReadFileToString(P("dst").c_str()), "source");

		// Larger than one block, so the copy loops.
		std::string big(10000, '\0');
		// Seven shares no factor with 256, so the bytes pass through all 256 values before
		// repeating. Zero bytes and values above 127 are therefore part of the copy.
		for (size_t i = 0; i < big.size(); i++)
			big[i] = static_cast<char>(i * 7);
		writeFile(tmp / "big", big);
		EXPECT_TRUE(FileSystem::CopyFilePath(P("big").c_str(), P("big2").c_str(), false));
		EXPECT_EQ(FileSystem::ReadFileToString(P("big2").c_str()), big);

		// A directory opens for reading but every read fails: the copy must not leave a partial file.
		fs::create_directory(tmp / "dir");
		EXPECT_FALSE(FileSystem::CopyFilePath(P("dir").c_str(), P("partial").c_str(), false));
		EXPECT_FALSE(fs::exists(tmp / "partial"));
		// The source cannot be opened, and the failure must come before a destination is created.
		EXPECT_FALSE(FileSystem::CopyFilePath(P("missing").c_str(), P("other").c_str(), false));
		EXPECT_FALSE(fs::exists(tmp / "other"));
	}

	TEST_F(FileSystemTest, ReadWithProgressReportsBeforeEachChunk)
	{
		std::string data(300, 'q');
		writeFile(tmp / "f", data);
		FileSystem::ManagedCFilePtr fp(FileSystem::OpenCFile(P("f").c_str(), "rb"));
		ASSERT_TRUE(fp);
		std::vector<char> buffer(300);

		RecordingProgress progress;
		EXPECT_EQ(FileSystem::ReadFileWithProgress(fp.get(), buffer.data(), 300, &progress, nullptr, 100), 300u);
		EXPECT_EQ(progress.range, 100u);
		// A report precedes each chunk of 100 bytes: 0, 100 and 200 of 300 give 0, 33 and 66 after
		// rounding down. The full 100 is not reported.
		EXPECT_THAT(progress.values, ::testing::ElementsAre(0u, 33u, 66u));
		EXPECT_EQ(std::string(buffer.data(), 300), data);

		RecordingProgress partial;
		// The previous read left the position at the end of the file, so it has to be set back
		// before the next one.
		FileSystem::FSeek64(fp.get(), 0, SEEK_SET);
		EXPECT_EQ(FileSystem::ReadFileWithPartialProgress(fp.get(), buffer.data(), 300, &partial, 50, 80, nullptr, 100), 300u);
		// The range from 50 to 80 is 30 wide, so a third of the file adds 10: the values are 50,
		// 60 and 70.
		EXPECT_THAT(partial.values, ::testing::ElementsAre(50u, 60u, 70u));

		RecordingProgress cancelling;
		cancelling.cancel_after = 2;
		FileSystem::FSeek64(fp.get(), 0, SEEK_SET);
		// The second value triggers the cancellation, yet the chunk behind it is still read. The
		// count is therefore 200, and the third chunk is never started.
		EXPECT_EQ(FileSystem::ReadFileWithProgress(fp.get(), buffer.data(), 300, &cancelling, nullptr, 100), 200u);

		// Past the end: the short read is an error and the bytes before it are counted.
		Error error;
		RecordingProgress beyond;
		FileSystem::FSeek64(fp.get(), 0, SEEK_SET);
		std::vector<char> large(400);
		// Three full chunks give 300 bytes, and the fourth finds the end of the file.
		EXPECT_EQ(FileSystem::ReadFileWithProgress(fp.get(), large.data(), 400, &beyond, &error, 100), 300u);
		EXPECT_THAT(error.GetDescription(), ::testing::StartsWith("fread() failed: "));
	}

	TEST_F(FileSystemTest, WholeFilesStatAndDeletion)
	{
		// The zero in the middle would cut the data short if it were handled as a C string.
		const std::vector<u8> bytes = {1, 2, 3, 0, 255};
		ASSERT_TRUE(FileSystem::WriteBinaryFile(P("bin").c_str(), bytes.data(), bytes.size()));
		EXPECT_EQ(FileSystem::ReadBinaryFile(P("bin").c_str()), bytes);
		// A null pointer is accepted when the size is 0, and the result is an empty file.
		ASSERT_TRUE(FileSystem::WriteBinaryFile(P("empty").c_str(), nullptr, 0));
		const auto empty = FileSystem::ReadBinaryFile(P("empty").c_str());
		// An empty file yields a present but empty vector, while a missing one yields no value;
		// callers can tell the two apart.
		ASSERT_TRUE(empty.has_value());
		EXPECT_TRUE(empty->empty());
		EXPECT_FALSE(FileSystem::ReadBinaryFile(P("none").c_str()).has_value());
		// A folder opens for reading but is no file: reading it fails instead of sizing a buffer by it.
		ASSERT_TRUE(FileSystem::CreateDirectoryPath(P("folder").c_str(), false));
		EXPECT_FALSE(FileSystem::ReadBinaryFile(P("folder").c_str()).has_value());
		EXPECT_FALSE(FileSystem::ReadFileToString(P("folder").c_str()).has_value());
		EXPECT_FALSE(FileSystem::WriteBinaryFile(P("none/x").c_str(), bytes.data(), bytes.size()));
		// A device that takes no bytes: the write is buffered, and only the flush learns of it.
		if (access("/dev/full", W_OK) == 0)
		{
			EXPECT_FALSE(FileSystem::WriteBinaryFile("/dev/full", bytes.data(), bytes.size()));
		}

		EXPECT_EQ(FileSystem::GetPathFileSize(P("bin").c_str()), 5);
		// A directory has size 0, whereas an empty or missing path gives -1, so a test for failure
		// must look for the negative value.
		EXPECT_EQ(FileSystem::GetPathFileSize(tmp.path().c_str()), 0);
		EXPECT_EQ(FileSystem::GetPathFileSize(""), -1);
		EXPECT_EQ(FileSystem::GetPathFileSize(P("none").c_str()), -1);

		FILESYSTEM_STAT_DATA sd;
		ASSERT_TRUE(FileSystem::StatFile(P("bin").c_str(), &sd));
		EXPECT_EQ(sd.size, 5);
		// A regular file sets no attribute bits; being a file is shown by the absence of
		// FS_ATTRIBUTE_DIRECTORY.
		EXPECT_EQ(sd.attributes, 0u);
		ASSERT_TRUE(FileSystem::StatFile(tmp.path().c_str(), &sd));
		EXPECT_EQ(sd.size, 0);
		EXPECT_EQ(sd.attributes, static_cast<u32>(FS_ATTRIBUTE_DIRECTORY));

		FileSystem::ManagedCFilePtr fp(FileSystem::OpenCFile(P("bin").c_str(), "rb"));
		ASSERT_TRUE(fp);
		// Moved off the start first, so that a size query which seeks to the end without
		// returning, or which rewinds to 0, would be noticed.
		FileSystem::FSeek64(fp.get(), 2, SEEK_SET);
		EXPECT_EQ(FileSystem::FSize64(fp.get()), 5);
		EXPECT_EQ(FileSystem::FTell64(fp.get()), 2) << "the size query keeps the position";
		fp.reset();

		const auto mapped = FileSystem::MapBinaryFileForRead(P("bin").c_str());
		ASSERT_EQ(mapped.second, 5u);
		EXPECT_EQ(mapped.first[4], 255);
		// A mapping of length zero is not possible with mmap, so an empty file gives a null
		// pointer, just as a caller would expect from a failure.
		EXPECT_EQ(FileSystem::MapBinaryFileForRead(P("empty").c_str()).first, nullptr);

		Error error;
		EXPECT_FALSE(FileSystem::OpenCFile(P("none").c_str(), "rb", &error));
		EXPECT_THAT(error.GetDescription(), ::testing::StartsWith("errno 2: "));
		EXPECT_FALSE(FileSystem::DeleteFilePath("", &error));
		EXPECT_EQ(error.GetDescription(), "Path is empty.");
		EXPECT_FALSE(FileSystem::DeleteFilePath(tmp.path().c_str(), &error));
		// A directory is treated as a file that does not exist, so this call cannot remove one.
		EXPECT_EQ(error.GetDescription(), "File does not exist.");
		EXPECT_TRUE(FileSystem::DeleteFilePath(P("bin").c_str(), &error));
		EXPECT_FALSE(FileSystem::FileExists(P("bin").c_str()));

		// A missing directory counts as empty, so a true result does not prove that the directory
		// exists.
		EXPECT_TRUE(FileSystem::DirectoryIsEmpty(P("missing").c_str()));
		fs::create_directory(tmp / "e");
		EXPECT_TRUE(FileSystem::DirectoryIsEmpty(P("e").c_str()));
		EXPECT_FALSE(FileSystem::DirectoryIsEmpty(tmp.path().c_str()));
		EXPECT_TRUE(FileSystem::DeleteDirectory(P("e").c_str()));
		// Here "empty" is the file written above. It must survive this call, because the rename
		// below uses it.
		EXPECT_FALSE(FileSystem::DeleteDirectory(P("empty").c_str()));

		EXPECT_TRUE(FileSystem::RenamePath(P("empty").c_str(), P("moved").c_str(), &error));
		EXPECT_TRUE(FileSystem::FileExists(P("moved").c_str()));
		// The source moved away in the rename before, so the same call now fails with errno 2,
		// ENOENT.
		EXPECT_FALSE(FileSystem::RenamePath(P("empty").c_str(), P("moved2").c_str(), &error));
		EXPECT_THAT(error.GetDescription(), ::testing::StartsWith("rename() failed: errno 2: "));
		EXPECT_FALSE(FileSystem::RenamePath("", P("x").c_str(), &error));
		EXPECT_EQ(error.GetDescription(), "Path is empty.");
	}

	TEST_F(FileSystemTest, FailedRenamesAndLocksAreLogged)
	{
		const std::string from = P("missing");
		const std::string to = P("target");
		writeFile(tmp / "lock", "x");
		const std::string lock_path = P("lock");
		const auto child = RunWithLog(
			[&]
			{
				// No Error object is passed, so the log line is the only place where the reason
				// appears.
				FileSystem::RenamePath(from.c_str(), to.c_str(), nullptr);
				// lockf takes a write lock, which a file open only for reading cannot hold.
				FileSystem::ManagedCFilePtr fp(FileSystem::OpenCFile(lock_path.c_str(), "rb"));
				FileSystem::POSIXLock lock(fp.get());
				return lock.IsLocked() ? 1 : 0;
			});
		EXPECT_EQ(child.exitCode, 0) << "a failed lock holds nothing";
		// Errno 2 is ENOENT for the missing source, and 9 is EBADF, which lockf gives for a
		// descriptor not open for writing.
		EXPECT_EQ(child.output, "rename('" + from + "', '" + to + "') failed: 2\nlockf() failed: 9\n");
	}

	TEST(FileSystem, RootListAndProgramPath)
	{
		const char* old = std::getenv("HOME");
		// Copied at once, because setenv below may invalidate the pointer that getenv returned.
		const std::string saved = old ? old : "";
		::setenv("HOME", "/home/someone", 1);
		EXPECT_THAT(FileSystem::GetRootDirectoryList(), ::testing::ElementsAre("/home/someone", "/"));
		::unsetenv("HOME");
		EXPECT_THAT(FileSystem::GetRootDirectoryList(), ::testing::ElementsAre("/"));
		// Restored only if it was set at the start; otherwise it stays unset, as it was.
		if (old)
			::setenv("HOME", saved.c_str(), 1);

		const std::string program = FileSystem::GetProgramPath();
		// On Linux /proc/self/exe links to the running program, which gives an answer independent
		// of the code under test.
		EXPECT_EQ(program, fs::canonical("/proc/self/exe").string());
	}

	TEST_F(FileSystemTest, LockIsHeldUntilReleased)
	{
		writeFile(tmp / "lock", "x");
		FileSystem::ManagedCFilePtr fp(FileSystem::OpenCFile(P("lock").c_str(), "r+b"));
		ASSERT_TRUE(fp);
		{
			// The inner block sets the lock's lifetime: it is released at the closing brace, while
			// fp stays open.
			FileSystem::POSIXLock lock(fp.get());
			EXPECT_TRUE(lock.IsLocked());
			// Another process cannot take the lock while it is held.
			const pid_t child = ::fork();
			// A forked child does not inherit lockf locks, so it competes like any other process.
			// It opens the file anew and tries F_TLOCK, which fails at once instead of waiting.
			// Exit code 0 means that the lock was refused, as it should be. Leaving through _exit
			// keeps the child from running the rest of the tests.
			if (child == 0)
			{
				FILE* other = std::fopen(P("lock").c_str(), "r+b");
				_exit(other && ::lockf(::fileno(other), F_TLOCK, 0) != 0 ? 0 : 1);
			}
			int status = 0;
			::waitpid(child, &status, 0);
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
		}
		// The same attempt with the opposite expectation: now the child must get the lock. Since
		// the parent still has the file open, the release can only come from the end of the
		// POSIXLock object and not from closing the file.
		const pid_t child = ::fork();
		if (child == 0)
		{
			FILE* other = std::fopen(P("lock").c_str(), "r+b");
			_exit(other && ::lockf(::fileno(other), F_TLOCK, 0) == 0 ? 0 : 1);
		}
		int status = 0;
		::waitpid(child, &status, 0);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	}

} // namespace
