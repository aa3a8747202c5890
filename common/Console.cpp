/*
 * Turns each log message into lines and sends them to the console and the log file according to
 * two independent levels. Write, Writev and WriteFmtArgs first compare the message's level with
 * the cached maximum of both, so a dropped message is never formatted; the rest goes through
 * ExecuteCallbacks, which splits it, and DispatchLine, which tests each output by itself. The
 * shared state is a few relaxed atomics. Both levels start at 0 here or in the log file's code, so
 * a level must be set before anything appears.
 */
#include "Console.h"

#include "LogFileOutput.h"
#include "SmallString.h"
#include "Timer.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>

#include <fmt/format.h>

namespace Log
{

	namespace Detail
	{
		std::atomic<s32> s_max_level{0};
	} // namespace Detail

	namespace
	{

		std::atomic<s32> s_console_level{0};
		Common::Timer::Value s_msg_time_base = 0;
		std::atomic<bool> s_timestamps{true};

		// Taken when the library is loaded, before any other static initialiser can log.
		[[gnu::constructor(101)]] void CaptureMessageTimeBase()
		{
			s_msg_time_base = Common::Timer::GetCurrentValue();
		}

		// Indexed by ConsoleColors, so the order must follow the enum; a colour added there
		// without an entry here would leave a null pointer.
		constexpr const char* kColorSequences[ConsoleColors_Count] = {
			"\033[0m",         // Default
			"\033[30m\033[1m", // Black
			"\033[32m",        // Green
			"\033[31m",        // Red
			"\033[34m",        // Blue
			"\033[35m",        // Magenta
			"\033[35m",        // Orange
			"\033[37m",        // Gray
			"\033[36m",        // Cyan
			"\033[33m",        // Yellow
			"\033[37m",        // White
			"\033[30m\033[1m", // StrongBlack
			"\033[31m\033[1m", // StrongRed
			"\033[32m\033[1m", // StrongGreen
			"\033[34m\033[1m", // StrongBlue
			"\033[35m\033[1m", // StrongMagenta
			"\033[35m\033[1m", // StrongOrange
			"\033[37m\033[1m", // StrongGray
			"\033[36m\033[1m", // StrongCyan
			"\033[33m\033[1m", // StrongYellow
			"\033[37m\033[1m", // StrongWhite
		};
		constexpr std::string_view kColorReset = "\033[0m";

		void WriteToConsole(LOGLEVEL level, ConsoleColors color, std::string_view message)
		{
			// Errors and warnings, levels 1 and 2, go to standard error and the rest to standard
			// output. The terminal test is made on the chosen stream, so a redirected one gets no
			// escape sequences.
			const int fd = (level <= LOGLEVEL_WARNING) ? STDERR_FILENO : STDOUT_FILENO;
			const bool terminal = ::isatty(fd) == 1;

			SmallStackString<512> line;
			// The 32 extra bytes cover the longest colour sequence (9), a usual time stamp (13),
			// the reset (4) and the newline (1), 27 in all.
			line.reserve(static_cast<u32>(message.length()) + 32);
			if (terminal)
				line.append(kColorSequences[color < ConsoleColors_Count ? color : Color_Default]);
			if (s_timestamps.load(std::memory_order_relaxed))
			{
				char stamp[64];
				// 12.5 seconds gives "[   12.5000] ". The returned size is the untruncated length,
				// hence the clamp to the buffer.
				const auto result = fmt::format_to_n(stamp, sizeof(stamp), "[{:10.4f}] ", GetCurrentMessageTime());
				line.append(stamp, static_cast<u32>(std::min(result.size, sizeof(stamp))));
			}
			line.append(message);
			if (terminal)
				line.append(kColorReset);
			line.append('\n');

			// One unbuffered write per line keeps lines of different threads apart without a lock.
			[[maybe_unused]] const ssize_t written = ::write(fd, line.c_str(), line.length());
		}

		// An output whose level is 0 or below is off, whatever the message's own level.
		void DispatchLine(LOGLEVEL level, ConsoleColors color, std::string_view line)
		{
			const s32 console = s_console_level.load(std::memory_order_relaxed);
			if (console > 0 && console >= level)
				WriteToConsole(level, color, line);
			const s32 file = Detail::s_file_level.load(std::memory_order_relaxed);
			if (file > 0 && file >= level)
				Detail::WriteToLogFile(line);
		}

	} // namespace

	// Must run after a level has been stored, since it reads both back: console 3 and file 5 give
	// 5, and a level 4 message then passes the first test but reaches only the file.
	void Detail::UpdateMaxLevel()
	{
		const s32 console = s_console_level.load(std::memory_order_relaxed);
		const s32 file = s_file_level.load(std::memory_order_relaxed);
		s_max_level.store(console > file ? console : file, std::memory_order_relaxed);
	}

	bool Detail::TimestampsEnabled()
	{
		return s_timestamps.load(std::memory_order_relaxed);
	}

	float GetCurrentMessageTime()
	{
		// The difference is taken before narrowing to float, which could not hold a large raw
		// clock value exactly.
		return static_cast<float>(Common::Timer::ConvertValueToSeconds(Common::Timer::GetCurrentValue() - s_msg_time_base));
	}

	bool IsConsoleOutputEnabled()
	{
		return s_console_level.load(std::memory_order_relaxed) > 0;
	}

	void SetConsoleOutputLevel(LOGLEVEL level)
	{
		if (s_console_level.load(std::memory_order_relaxed) == level)
			return;
		s_console_level.store(level, std::memory_order_relaxed);
		Detail::UpdateMaxLevel();
	}

	void SetTimestampsEnabled(bool enabled)
	{
		s_timestamps.store(enabled, std::memory_order_relaxed);
	}

	// "a\nb\n" gives three lines, "a", "b" and an empty one, each with its own time stamp on the
	// console.
	void ExecuteCallbacks(LOGLEVEL level, ConsoleColors color, std::string_view message)
	{
		// Every newline ends a line of its own; an empty piece is an empty line.
		for (;;)
		{
			const size_t newline = message.find('\n');
			if (newline == std::string_view::npos)
			{
				DispatchLine(level, color, message);
				return;
			}
			DispatchLine(level, color, message.substr(0, newline));
			message.remove_prefix(newline + 1);
		}
	}

	void Write(LOGLEVEL level, ConsoleColors color, std::string_view message)
	{
		if (level > GetMaxLevel())
			return;
		ExecuteCallbacks(level, color, message);
	}

	void Writev(LOGLEVEL level, ConsoleColors color, const char* format, va_list ap)
	{
		if (level > GetMaxLevel())
			return;

		// Formatting consumes an argument list, so the measuring pass and the writing pass each
		// work on a copy and the caller's list stays unread.
		va_list ap_copy;
		va_copy(ap_copy, ap);
		const int length = std::vsnprintf(nullptr, 0, format, ap_copy);
		va_end(ap_copy);
		// An empty result prints nothing here, whereas Write with an empty message prints an empty
		// line.
		if (length <= 0)
			return;

		// 511 characters plus the terminator just fill the stack buffer; 512 or more go to the
		// heap.
		if (length < 512)
		{
			char buffer[512];
			va_copy(ap_copy, ap);
			const int written = std::vsnprintf(buffer, sizeof(buffer), format, ap_copy);
			va_end(ap_copy);
			if (written > 0)
				ExecuteCallbacks(level, color, std::string_view(buffer, static_cast<size_t>(written)));
		}
		else
		{
			std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(length) + 1]);
			va_copy(ap_copy, ap);
			const int written = std::vsnprintf(buffer.get(), static_cast<size_t>(length) + 1, format, ap_copy);
			va_end(ap_copy);
			if (written > 0)
				ExecuteCallbacks(level, color, std::string_view(buffer.get(), static_cast<size_t>(written)));
		}
	}

	void WriteFmtArgs(LOGLEVEL level, ConsoleColors color, fmt::string_view fmt, fmt::format_args args)
	{
		if (level > GetMaxLevel())
			return;

		fmt::basic_memory_buffer<char, 500> buffer;
		fmt::vformat_to(std::back_inserter(buffer), fmt, args);
		ExecuteCallbacks(level, color, std::string_view(buffer.data(), buffer.size()));
	}

} // namespace Log

// The method picks only the colour; the level is the template's. Console.Error therefore logs at
// LOGLEVEL_INFO, on standard output, and is dropped when both outputs are below 3.
template <LOGLEVEL level>
void ConsoleLogWriter<level>::Error(const char* format, ...)
{
	va_list ap;
	va_start(ap, format);
	Log::Writev(level, Color_StrongRed, format, ap);
	va_end(ap);
}

template <LOGLEVEL level>
void ConsoleLogWriter<level>::Warning(const char* format, ...)
{
	va_list ap;
	va_start(ap, format);
	Log::Writev(level, Color_StrongOrange, format, ap);
	va_end(ap);
}

template <LOGLEVEL level>
void ConsoleLogWriter<level>::WriteLn(const char* format, ...)
{
	va_list ap;
	va_start(ap, format);
	Log::Writev(level, Color_Default, format, ap);
	va_end(ap);
}

template <LOGLEVEL level>
void ConsoleLogWriter<level>::WriteLn(ConsoleColors color, const char* format, ...)
{
	va_list ap;
	va_start(ap, format);
	Log::Writev(level, color, format, ap);
	va_end(ap);
}

// The member bodies are visible only here, so a writer for another level needs its own
// instantiation.
template class ConsoleLogWriter<LOGLEVEL_INFO>;
template class ConsoleLogWriter<LOGLEVEL_DEV>;
