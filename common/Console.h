// The library's process-wide logger: levelled, coloured lines to the console (and, when opened, the
// log file), with printf-style front ends per level and an fmt-style entry point.
#pragma once

#include "Types.h"

#include <atomic>
#include <cstdarg>
#include <string>
#include <string_view>

#include <fmt/core.h>

// A message's level. An output whose level is 0 or below is off; a message reaches every output
// whose level is at least its own.
enum LOGLEVEL : s32
{
	LOGLEVEL_NONE = 0,
	LOGLEVEL_ERROR = 1,
	LOGLEVEL_WARNING = 2,
	LOGLEVEL_INFO = 3,
	LOGLEVEL_DEV = 4,
	LOGLEVEL_DEBUG = 5,
	LOGLEVEL_TRACE = 6,
};

// Index into the table of terminal colour sequences.
enum ConsoleColors : u32
{
	Color_Default = 0,
	Color_Black = 1,
	Color_Green = 2,
	Color_Red = 3,
	Color_Blue = 4,
	Color_Magenta = 5,
	Color_Orange = 6,
	Color_Gray = 7,
	Color_Cyan = 8,
	Color_Yellow = 9,
	Color_White = 10,
	Color_StrongBlack = 11,
	Color_StrongRed = 12,
	Color_StrongGreen = 13,
	Color_StrongBlue = 14,
	Color_StrongMagenta = 15,
	Color_StrongOrange = 16,
	Color_StrongGray = 17,
	Color_StrongCyan = 18,
	Color_StrongYellow = 19,
	Color_StrongWhite = 20,
	ConsoleColors_Count
};

namespace Log
{

	namespace Detail
	{
		// The larger of the console and file levels: the drop test of every entry point, kept inline so a
		// message below every threshold costs one load and one comparison.
		extern std::atomic<s32> s_max_level;
	} // namespace Detail

	// Seconds since the library was loaded.
	float GetCurrentMessageTime();

	bool IsConsoleOutputEnabled();
	void SetConsoleOutputLevel(LOGLEVEL level);
	void SetTimestampsEnabled(bool enabled);

	bool IsFileOutputEnabled();
	// Opens, keeps, replaces or closes the log file: the open file's own path keeps it (and its
	// content), another path replaces it (truncated), an empty path or a level of 0 closes it.
	void SetFileOutputLevel(LOGLEVEL level, std::string path);

	inline LOGLEVEL GetMaxLevel()
	{
		return static_cast<LOGLEVEL>(Detail::s_max_level.load(std::memory_order_relaxed));
	}

	void Write(LOGLEVEL level, ConsoleColors color, std::string_view message);
	void Writev(LOGLEVEL level, ConsoleColors color, const char* format, va_list ap);
	void WriteFmtArgs(LOGLEVEL level, ConsoleColors color, fmt::string_view fmt, fmt::format_args args);

	// Splits a message into lines and sends each to the outputs whose level admits it.
	void ExecuteCallbacks(LOGLEVEL level, ConsoleColors color, std::string_view message);

} // namespace Log

// printf-style front ends for one level.
template <LOGLEVEL level>
class ConsoleLogWriter
{
public:
	[[gnu::format(printf, 1, 2)]] static void Error(const char* format, ...);
	[[gnu::format(printf, 1, 2)]] static void Warning(const char* format, ...);
	[[gnu::format(printf, 1, 2)]] static void WriteLn(const char* format, ...);
	[[gnu::format(printf, 2, 3)]] static void WriteLn(ConsoleColors color, const char* format, ...);
};

extern template class ConsoleLogWriter<LOGLEVEL_INFO>;
extern template class ConsoleLogWriter<LOGLEVEL_DEV>;

// The console channel (ordinary messages) and the developer channel.
inline constexpr ConsoleLogWriter<LOGLEVEL_INFO> Console{};
inline constexpr ConsoleLogWriter<LOGLEVEL_DEV> DevCon{};
