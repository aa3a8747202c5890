// The logger's state is process-wide, so every case runs in a forked child whose standard output
// and error are pipes or pseudo-terminals that the test reads back.
#include "common/Console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace
{

	// The kind of descriptor the child writes to. The logger colours its lines on a terminal and
	// leaves them bare on a pipe.
	enum class Sink
	{
		Pipe,
		Terminal
	};

	struct Output
	{
		std::string out;
		std::string err;
		// The raw status from waitpid, to be read with WIFEXITED and WEXITSTATUS. It stays -1 if
		// the sinks could not be made.
		int status = -1;
	};

	// Returns {read end, child end}.
	std::pair<int, int> MakeSink(Sink sink)
	{
		int fds[2];
		if (sink == Sink::Pipe)
		{
			if (::pipe(fds) != 0)
				return {-1, -1};
			return {fds[0], fds[1]};
		}
		int master = -1, slave = -1;
		termios raw{};
		::cfmakeraw(&raw); // no newline translation: the test sees the bytes the logger wrote
		if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0)
			return {-1, -1};
		// The parent reads from the master side, and the slave becomes the child's output, in the
		// same order as the pipe's ends.
		return {master, slave};
	}

	// Forks, runs the body in the child with both outputs redirected, and collects the text until
	// both are closed. What the body changes, in the logger or in captured variables, is lost with
	// the child; only the text and the status come back.
	Output RunLogging(Sink sink, const std::function<void()>& body)
	{
		Output result;
		const auto [out_read, out_child] = MakeSink(sink);
		const auto [err_read, err_child] = MakeSink(sink);
		if (out_read < 0 || err_read < 0)
		{
			ADD_FAILURE() << "cannot create output sinks";
			return result;
		}

		const pid_t pid = ::fork();
		if (pid == 0)
		{
			::alarm(20); // a child that hangs cannot hold up the suite
			::dup2(out_child, STDOUT_FILENO);
			::dup2(err_child, STDERR_FILENO);
			::close(out_read);
			::close(err_read);
			// The child leaves through _exit, which flushes no stdio buffers, so a body that uses
			// printf must flush for itself.
			body();
			::_exit(0);
		}
		::close(out_child);
		::close(err_child);

		// The parent has closed its copies of the child's ends by now; with one still open, a pipe
		// would never report its end. Both outputs are polled together so that a child filling one
		// cannot block while the parent waits on the other.
		pollfd fds[2] = {{out_read, POLLIN, 0}, {err_read, POLLIN, 0}};
		std::string* texts[2] = {&result.out, &result.err};
		int open_fds = 2;
		while (open_fds > 0)
		{
			// Twenty seconds without an event, or an error, ends the loop; descriptors still open
			// are closed below.
			if (::poll(fds, 2, 20000) <= 0)
				break;
			for (int i = 0; i < 2; i++)
			{
				// Any event counts, not only POLLIN, because a closed far end can show up as
				// POLLHUP alone.
				if (fds[i].fd < 0 || fds[i].revents == 0)
					continue;
				char buffer[4096];
				const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
				if (n > 0)
				{
					texts[i]->append(buffer, static_cast<size_t>(n));
				}
				else
				{
					// End of a pipe, or EIO once the last holder of a terminal's other end closed it.
					::close(fds[i].fd);
					// poll skips negative descriptors, so the closed one stays in the array
					// without being reported again.
					fds[i].fd = -1;
					open_fds--;
				}
			}
		}
		for (const pollfd& p : fds)
		{
			if (p.fd >= 0)
				::close(p.fd);
		}
		::waitpid(pid, &result.status, 0);
		// A child killed by the alarm or by a crash has not exited normally and fails here,
		// whatever it printed before.
		EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << "child status " << result.status;
		return result;
	}

	// "[{:10.4f}] ": seconds with four decimals, right-aligned in ten characters, then a space.
	bool IsTimestamp(std::string_view s)
	{
		// In "[    0.0123] " the number fills positions 1 to 10. Its four decimals take 7 to 10,
		// which puts the point at 6.
		if (s.size() != 13 || s[0] != '[' || s[11] != ']' || s[12] != ' ' || s[6] != '.')
			return false;
		const auto digit = [](char c) { return c >= '0' && c <= '9'; };
		for (size_t i = 7; i <= 10; i++)
		{
			if (!digit(s[i]))
				return false;
		}
		// The integer part: leading spaces, then at least one digit.
		size_t i = 1;
		while (i < 6 && s[i] == ' ')
			i++;
		// Only spaces before the point: there is no integer digit.
		if (i == 6)
			return false;
		for (; i < 6; i++)
		{
			if (!digit(s[i]))
				return false;
		}
		return true;
	}

	// Checks that every line of `text` carries a timestamp after `before` and returns the text with the
	// timestamps removed.
	std::string WithoutTimestamps(const std::string& text, std::string_view before = {})
	{
		std::string result;
		size_t pos = 0;
		while (pos < text.size())
		{
			size_t end = text.find('\n', pos);
			// Text after the last newline counts as a line too. It gains a newline in the result,
			// so a missing one at the very end does not show.
			if (end == std::string::npos)
				end = text.size();
			std::string_view line(text.data() + pos, end - pos);
			EXPECT_EQ(line.substr(0, before.size()), before);
			// The 13 characters are the timestamp with its trailing space; a line cut shorter
			// fails the size test in IsTimestamp.
			EXPECT_TRUE(IsTimestamp(line.substr(before.size(), 13))) << line;
			result.append(line.substr(0, before.size()));
			if (line.size() > before.size() + 13)
				result.append(line.substr(before.size() + 13));
			result.push_back('\n');
			pos = end + 1;
		}
		return result;
	}

	// To be called inside the body given to RunLogging: the settings then die with the child and
	// need no restoring.
	void Plain(LOGLEVEL console_level)
	{
		Log::SetTimestampsEnabled(false);
		Log::SetConsoleOutputLevel(console_level);
	}

} // namespace

TEST(Log, NothingIsPrintedWhileEveryLevelIsZero)
{
	// Read in the parent, where the initial levels still stand because the other cases change them
	// in their children.
	EXPECT_EQ(Log::GetMaxLevel(), LOGLEVEL_NONE);
	EXPECT_FALSE(Log::IsConsoleOutputEnabled());
	const Output output = RunLogging(Sink::Pipe,
		[]
		{
			Log::Write(LOGLEVEL_ERROR, Color_StrongRed, "error");
			Console.Error("%s", "console");
			DevCon.WriteLn("dev");
			// Messages at level 0 or below do not turn an output on either.
			Log::Write(LOGLEVEL_NONE, Color_StrongRed, "none");
			Log::Write(static_cast<LOGLEVEL>(-1), Color_StrongRed, "negative");
		});
	EXPECT_EQ(output.out, "");
	EXPECT_EQ(output.err, "");
}

TEST(Log, LevelsRouteToStandardErrorOrOutput)
{
	struct Case
	{
		LOGLEVEL console_level;
		const char* err;
		const char* out;
	};
	// The digit in a text is its level. Levels 1 and 2 go to standard error and 3 to 5 to standard
	// output, as far as the console level lets them through.
	const Case cases[] = {
		{LOGLEVEL_DEBUG, "e1\nw2\n", "i3\nd4\nt5\n"},
		{LOGLEVEL_INFO, "e1\nw2\n", "i3\n"},
		{LOGLEVEL_ERROR, "e1\n", ""},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.console_level);
		const Output output = RunLogging(Sink::Pipe,
			[&]
			{
				Plain(c.console_level);
				Log::Write(LOGLEVEL_ERROR, Color_StrongRed, "e1");
				Log::Write(LOGLEVEL_WARNING, Color_StrongOrange, "w2");
				Console.WriteLn("i%d", 3);
				DevCon.WriteLn("d%d", 4);
				Log::Write(LOGLEVEL_DEBUG, Color_Default, "t5");
				// Level 6 lies above LOGLEVEL_DEBUG, which is 5, so it is dropped even with the
				// console at its most verbose.
				Log::Write(static_cast<LOGLEVEL>(6), Color_Default, "dropped");
			});
		EXPECT_EQ(output.err, c.err);
		EXPECT_EQ(output.out, c.out);
	}
}

TEST(Log, LevelChangesAreSeenByTheQueries)
{
	const Output output = RunLogging(Sink::Pipe,
		[]
		{
			Log::SetConsoleOutputLevel(LOGLEVEL_DEBUG);
			const bool on = Log::IsConsoleOutputEnabled();
			const int max = Log::GetMaxLevel();
			Log::SetConsoleOutputLevel(LOGLEVEL_NONE);
			const bool off = !Log::IsConsoleOutputEnabled();
			std::printf("on=%d max=%d off=%d max=%d", on, max, off, static_cast<int>(Log::GetMaxLevel()));
			std::fflush(stdout);
		});
	// The maximum follows the console level both up to 5 and back down to 0.
	EXPECT_EQ(output.out, "on=1 max=5 off=1 max=0");
}

TEST(Log, EveryNewlineEndsALine)
{
	const Output output = RunLogging(Sink::Pipe,
		[]
		{
			Plain(LOGLEVEL_INFO);
			Log::Write(LOGLEVEL_INFO, Color_Default, "a\nb");
			Log::Write(LOGLEVEL_INFO, Color_Default, "ends\n");
			Log::Write(LOGLEVEL_INFO, Color_Default, "\n\n");
			Log::Write(LOGLEVEL_INFO, Color_Default, "");
			Console.WriteLn("x%sy", "\n");
		});
	// The logger adds its own newline after the message, so "ends\n" gives two, "\n\n" gives three
	// and the empty message one.
	EXPECT_EQ(output.out, "a\nb\nends\n\n\n\n\n\nx\ny\n");
}

TEST(Log, TimestampsOpenEveryLine)
{
	const Output output = RunLogging(Sink::Pipe,
		[]
		{
			Log::SetConsoleOutputLevel(LOGLEVEL_INFO);
			Log::Write(LOGLEVEL_INFO, Color_Default, "first\nsecond");
			Log::Write(LOGLEVEL_INFO, Color_Default, "");
		});
	// The last, empty line held a timestamp and nothing else.
	EXPECT_EQ(WithoutTimestamps(output.out), "first\nsecond\n\n");
}

TEST(Log, RedirectedOutputCarriesNoColour)
{
	const Output output = RunLogging(Sink::Pipe,
		[]
		{
			Plain(LOGLEVEL_INFO);
			Log::Write(LOGLEVEL_ERROR, Color_StrongRed, "red");
			Console.WriteLn(Color_StrongBlue, "blue");
		});
	EXPECT_EQ(output.err, "red\n");
	EXPECT_EQ(output.out, "blue\n");
}

TEST(Log, TerminalLinesAreColouredAndReset)
{
	const Output output = RunLogging(Sink::Terminal,
		[]
		{
			Plain(LOGLEVEL_INFO);
			Log::Write(LOGLEVEL_ERROR, Color_StrongRed, "red");
			Log::Write(LOGLEVEL_WARNING, Color_StrongOrange, "a\nb");
			Console.WriteLn(Color_StrongBlue, "blue");
			Console.WriteLn("plain");
			Console.Error("err %d", 3);
			Console.Warning("warn");
			Log::Write(LOGLEVEL_INFO, Color_Green, "");
		});
	// A message of two lines is coloured and reset line by line, with the reset ahead of the
	// newline. Only the direct writes at error and warning level arrive here; Console.Error and
	// Console.Warning use the same colours but come out on standard output.
	EXPECT_EQ(output.err,
		"\033[31m\033[1mred\033[0m\n"
		"\033[35m\033[1ma\033[0m\n"
		"\033[35m\033[1mb\033[0m\n");
	EXPECT_EQ(output.out,
		"\033[34m\033[1mblue\033[0m\n"
		"\033[0mplain\033[0m\n"
		"\033[31m\033[1merr 3\033[0m\n"
		"\033[35m\033[1mwarn\033[0m\n"
		"\033[32m\033[0m\n");
}

TEST(Log, TerminalLinesPutTheTimestampAfterTheColour)
{
	const Output output = RunLogging(Sink::Terminal,
		[]
		{
			Log::SetConsoleOutputLevel(LOGLEVEL_INFO);
			Console.WriteLn(Color_Cyan, "tick");
		});
	// The colour code goes in as the expected prefix, since the timestamp is looked for right
	// behind it.
	EXPECT_EQ(WithoutTimestamps(output.out, "\033[36m"), "\033[36mtick\033[0m\n");
}

TEST(Log, PrintfMessagesOfAnyLengthAreWrittenWhole)
{
	// 511 characters fit the stack buffer with its terminator; from 512 on the text is formatted
	// on the heap.
	for (size_t length : {511u, 512u, 3000u})
	{
		SCOPED_TRACE(length);
		const std::string text(length, 'p');
		const Output output = RunLogging(Sink::Pipe,
			[&]
			{
				Plain(LOGLEVEL_INFO);
				Console.WriteLn("%s", text.c_str());
			});
		EXPECT_EQ(output.out, text + "\n");
	}

	// A printf message that yields no characters is not written; an empty plain message is.
	const Output empty = RunLogging(Sink::Pipe,
		[]
		{
			Plain(LOGLEVEL_INFO);
			Console.WriteLn("%s", "");
			Log::Write(LOGLEVEL_INFO, Color_Default, "");
		});
	EXPECT_EQ(empty.out, "\n");
}

TEST(Log, FmtMessages)
{
	const Output output = RunLogging(Sink::Pipe,
		[]
		{
			Plain(LOGLEVEL_INFO);
			// make_format_args keeps references to its arguments, so they are named variables that
			// outlive the call.
			const int number = 7;
			const std::string word = "seven";
			Log::WriteFmtArgs(LOGLEVEL_INFO, Color_Default, "{}={}", fmt::make_format_args(number, word));
			const std::string long_text(1200, 'f');
			Log::WriteFmtArgs(LOGLEVEL_INFO, Color_Default, "<{}>", fmt::make_format_args(long_text));
			// LOGLEVEL_DEV is above the console's LOGLEVEL_INFO, so this leaves no line in the
			// expected text.
			Log::WriteFmtArgs(LOGLEVEL_DEV, Color_Default, "{}", fmt::make_format_args(number));
		});
	EXPECT_EQ(output.out, "7=seven\n<" + std::string(1200, 'f') + ">\n");
}

TEST(Log, MessageTimeRunsFromLoad)
{
	const float first = Log::GetCurrentMessageTime();
	const float second = Log::GetCurrentMessageTime();
	EXPECT_GE(first, 0.0f);
	EXPECT_GE(second, first);
	// An hour is a loose bound: it catches a clock that counts from a distant epoch instead of
	// from the program's start.
	EXPECT_LT(second, 3600.0f);
}
