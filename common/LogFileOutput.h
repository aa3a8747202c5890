// Between the logger's dispatcher and its log-file output (both in this library, not for callers).
#pragma once

#include "Types.h"

#include <atomic>
#include <string_view>

namespace Log::Detail
{

	// The file output's threshold: nonzero only while a log file is open.
	extern std::atomic<s32> s_file_level;

	// Recomputes the maximum level from the console and file levels.
	void UpdateMaxLevel();
	bool TimestampsEnabled();

	// Writes one line (no newline in it) to the log file, if one is open.
	void WriteToLogFile(std::string_view line);

} // namespace Log::Detail
