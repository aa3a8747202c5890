/*
 * Checks what the logger writes to its file, to the console and to standard error as levels and
 * paths change, and what the null progress callback passes on to it. The logger is shared by the
 * whole process, so the cases set the levels they need and the fixture switches the outputs off
 * afterwards. Log files are read back from the case's temporary folder. The colour case needs a
 * real terminal, so it runs in a forked child on a pseudo-terminal and compares raw bytes.
 */
#include "common/Console.h"
#include "common/ProgressCallback.h"

#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace
{

	using quorel::testing::TempDirTest;

	// The logger may still hold the file open, so these checks also need its lines to reach the
	// file without a close. A file that cannot be opened reads as an empty string.
	std::string ReadText(const std::filesystem::path& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

	// Runs body in a forked child whose standard error is a pseudo-terminal, and returns the bytes
	// written there.
	std::string StandardErrorOnATerminal(const std::function<void()>& body)
	{
		int master = -1, slave = -1;
		termios raw{};
		::cfmakeraw(&raw); // no newline translation: the test sees the bytes as written
		if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0)
		{
			ADD_FAILURE() << "cannot open a pseudo-terminal";
			return {};
		}
		// Keeps buffered output of the parent from being written again by the child.
		std::fflush(nullptr);
		const pid_t pid = ::fork();
		if (pid == 0)
		{
			::alarm(20); // a child that hangs cannot hold up the suite
			::close(master);
			::dup2(slave, STDERR_FILENO);
			::close(slave);
			// The level and path changes made by the body stay in the child; the parent's logger
			// is untouched.
			body();
			::_exit(0);
		}
		::close(slave);
		std::string text;
		for (;;)
		{
			pollfd pfd{master, POLLIN, 0};
			if (::poll(&pfd, 1, 20000) <= 0)
				break;
			char buffer[4096];
			const ssize_t n = ::read(master, buffer, sizeof(buffer));
			if (n <= 0)
				break; // EIO once the child has closed its end
			text.append(buffer, static_cast<size_t>(n));
		}
		::close(master);
		int status = 0;
		::waitpid(pid, &status, 0);
		// A child ended by its alarm did not exit normally, so a hang fails here whatever bytes
		// were read before it.
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
		return text;
	}

	// Each case leaves the logger as it found it: every output off.
	class LogFileTest : public TempDirTest
	{
	protected:
		void TearDown() override
		{
			// A level or an open file left behind would carry over into the next case in the same
			// process.
			Log::SetFileOutputLevel(LOGLEVEL_NONE, {});
			Log::SetConsoleOutputLevel(LOGLEVEL_NONE);
			Log::SetTimestampsEnabled(true);
		}
	};

	TEST_F(LogFileTest, SamePathKeepsTheFileAndANewPathTruncates)
	{
		const std::string first = (tmp / "first.txt").string();
		const std::string second = (tmp / "second.txt").string();
		// Gives the second path something to lose, so that the truncation can be seen.
		quorel::testing::writeFile(second, "old content\n");
		Log::SetTimestampsEnabled(false);

		Log::SetFileOutputLevel(LOGLEVEL_INFO, first);
		EXPECT_TRUE(Log::IsFileOutputEnabled());
		EXPECT_EQ(Log::GetMaxLevel(), LOGLEVEL_INFO);
		Console.WriteLn("one");
		// The path is unchanged, so only the level rises and the line already written stays.
		Log::SetFileOutputLevel(LOGLEVEL_DEV, first);
		EXPECT_EQ(Log::GetMaxLevel(), LOGLEVEL_DEV);
		DevCon.WriteLn("two");
		EXPECT_EQ(ReadText(first), "one\ntwo\n");

		Log::SetFileOutputLevel(LOGLEVEL_INFO, second);
		Console.WriteLn("three");
		EXPECT_EQ(ReadText(second), "three\n");
		EXPECT_EQ(ReadText(first), "one\ntwo\n") << "the old file is closed, not touched";

		// An empty path or a level of 0 closes the file; later lines go nowhere.
		Log::SetFileOutputLevel(LOGLEVEL_INFO, "");
		EXPECT_FALSE(Log::IsFileOutputEnabled());
		EXPECT_EQ(Log::GetMaxLevel(), LOGLEVEL_NONE);
		Console.WriteLn("dropped");
		// The logger has left this path since, so opening it again empties it: the two lines
		// checked above are gone at the end. The level of 0 then closes it before the next line is
		// written.
		Log::SetFileOutputLevel(LOGLEVEL_INFO, first);
		Log::SetFileOutputLevel(LOGLEVEL_NONE, first);
		Console.WriteLn("dropped");
		EXPECT_EQ(ReadText(second), "three\n");
		EXPECT_EQ(ReadText(first), "");
	}

	TEST_F(LogFileTest, LinesFollowTheFileLevelAndTimestampSwitch)
	{
		const std::string path = (tmp / "log.txt").string();
		Log::SetConsoleOutputLevel(LOGLEVEL_INFO);
		Log::SetFileOutputLevel(LOGLEVEL_DEV, path);
		// The maximum is the higher of the two outputs' levels, here the file's, as the console
		// stops at INFO.
		EXPECT_EQ(Log::GetMaxLevel(), LOGLEVEL_DEV);

		testing::internal::CaptureStdout();
		DevCon.WriteLn("detail only in the file");
		Log::Write(LOGLEVEL_DEBUG, Color_Default, "too detailed for both");
		Log::Write(LOGLEVEL_INFO, Color_Default, "");
		Log::Write(LOGLEVEL_INFO, Color_Default, "a\nb");
		Log::SetTimestampsEnabled(false);
		Log::Write(LOGLEVEL_INFO, Color_Default, "");
		Log::Write(LOGLEVEL_INFO, Color_Default, "plain");
		const std::string console = testing::internal::GetCapturedStdout();
		EXPECT_THAT(console, ::testing::Not(::testing::HasSubstr("detail only")));

		const std::string text = ReadText(path);
		// Matches a stamp such as "[    1.2345] ": optional padding, four decimals and a space
		// after the bracket.
		const std::string stamp = "\\[ *[0-9]+\\.[0-9]{4}\\] ";
		// Six lines are expected. An empty message still gets a line with its stamp, and "a\nb"
		// becomes two lines with a stamp each. With timestamps off, the empty message is a bare
		// newline and "plain" stands alone.
		EXPECT_THAT(text,
			::testing::MatchesRegex(stamp + "detail only in the file\n" + stamp + "\n" + stamp + "a\n" + stamp + "b\n\nplain\n"));
	}

	// The log's own folder is made when the log opens; folders above it are not.
	TEST_F(LogFileTest, TheLogsFolderIsMadeWhenTheLogOpens)
	{
		const std::string path = (tmp / "logs" / "emulog.txt").string();
		Log::SetTimestampsEnabled(false);
		Log::SetFileOutputLevel(LOGLEVEL_INFO, path);
		EXPECT_TRUE(Log::IsFileOutputEnabled());
		Console.WriteLn("first line");
		EXPECT_EQ(ReadText(path), "first line\n");
	}

	TEST_F(LogFileTest, AFileThatCannotBeOpenedLeavesOutputOff)
	{
		// More than the last folder is missing here, so the logger does not create the path and
		// the open fails.
		const std::string path = (tmp / "no/such/folder/log.txt").string();
		testing::internal::CaptureStderr();
		Log::SetFileOutputLevel(LOGLEVEL_INFO, path);
		Log::SetConsoleOutputLevel(LOGLEVEL_INFO);
		Log::SetTimestampsEnabled(false);
		// The same path again is a new attempt, because the first one left no file open.
		Log::SetFileOutputLevel(LOGLEVEL_INFO, path);
		const std::string err = testing::internal::GetCapturedStderr();
		EXPECT_FALSE(Log::IsFileOutputEnabled());
		EXPECT_EQ(Log::GetMaxLevel(), LOGLEVEL_INFO);
		// Said once: the first attempt ran with the console off.
		EXPECT_EQ(err, "Failed to open log file '" + path + "'\n");
	}

	// The same failure as in the case before, whose captured standard error is no terminal and
	// gets the text without colour codes.
	TEST_F(LogFileTest, OnATerminalTheOpenFailureIsBoldRed)
	{
		const std::string path = (tmp / "no/such/folder/log.txt").string();
		const std::string err = StandardErrorOnATerminal(
			[&]
			{
				Log::SetConsoleOutputLevel(LOGLEVEL_INFO);
				Log::SetTimestampsEnabled(false);
				Log::SetFileOutputLevel(LOGLEVEL_INFO, path);
			});
		// Red and bold are set before the text, and the reset comes before the newline.
		EXPECT_EQ(err, "\033[31m\033[1mFailed to open log file '" + path + "'\033[0m\n");
	}

	TEST_F(LogFileTest, NullProgressCallbacksLogTextsUnchangedAndNeverCancel)
	{
		const std::string path = (tmp / "progress.txt").string();
		Log::SetTimestampsEnabled(false);
		Log::SetFileOutputLevel(LOGLEVEL_DEV, path);

		const auto progress = ProgressCallback::CreateNullProgressCallback();
		EXPECT_FALSE(progress->IsCancelled());
		progress->SetCancellable(true);
		// The request to become cancellable is ignored.
		EXPECT_FALSE(progress->IsCancellable());
		progress->SetProgressRange(10);
		progress->SetProgressValue(10);
		EXPECT_FALSE(progress->IsCancelled());

		// The texts hold printf conversions on purpose. They must reach the log as plain text:
		// "%%" stays two characters, and "%s" or "%n" must not look for an argument.
		progress->DisplayError("error 100%s");
		progress->DisplayWarning("warning %d%%");
		progress->DisplayInformation("info %n");
		progress->DisplayDebugMessage("debug %s");
		progress->ModalError("modal %x");
		// The question is logged and answered with no, since there is nobody to ask.
		EXPECT_FALSE(progress->ModalConfirmation("overwrite %s?"));
		progress->ModalInformation("done %");
		EXPECT_EQ(ReadText(path), "error 100%s\nwarning %d%%\ninfo %n\ndebug %s\nmodal %x\noverwrite %s?\ndone %\n");

		// The debug message is developer detail: not in a level-3 file.
		Log::SetFileOutputLevel(LOGLEVEL_INFO, path);
		progress->DisplayDebugMessage("hidden");
		progress->DisplayInformation("shown");
		// Lowering the level on the same path keeps the file, so "shown" directly follows the last
		// earlier line, with nothing from the hidden message between them.
		EXPECT_THAT(ReadText(path), ::testing::EndsWith("done %\nshown\n"));
	}

} // namespace
