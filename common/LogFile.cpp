// The logger's optional log file.
#include "Console.h"
#include "FileSystem.h"
#include "LogFileOutput.h"
#include "Path.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

#include <fmt/format.h>

namespace Log
{

	namespace Detail
	{
		std::atomic<s32> s_file_level{0};
	} // namespace Detail

	namespace
	{

		// Guards the file, its path and every write, so lines never interleave and none is written to a
		// file that is being closed.
		std::mutex s_file_mutex;
		FileSystem::ManagedCFilePtr s_log_file;
		std::string s_log_path;

		void ReportOpenFailure(const std::string& path)
		{
			const bool terminal = ::isatty(STDERR_FILENO) == 1;
			std::string line;
			if (terminal)
				line.append("\033[31m\033[1m");
			if (Detail::TimestampsEnabled())
				line.append(fmt::format("[{:10.4f}] ", GetCurrentMessageTime()));
			line.append(fmt::format("Failed to open log file '{}'", path));
			if (terminal)
				line.append("\033[0m");
			line.push_back('\n');
			[[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
		}

		void CloseLogFile()
		{
			s_log_file.reset();
			s_log_path.clear();
		}

		void OpenLogFile(std::string path)
		{
			// The log's folder is made when the log is first written, not before; only that one folder, so a
			// path below folders that do not exist still fails.
			FileSystem::EnsureDirectoryExists(std::string(Path::GetDirectory(path)).c_str(), false, nullptr);
			s_log_file = FileSystem::OpenManagedSharedCFile(path.c_str(), "wb", FileSystem::FileShareMode::DenyWrite);
			if (s_log_file)
			{
				s_log_path = std::move(path);
				return;
			}
			s_log_path.clear();
			if (IsConsoleOutputEnabled())
				ReportOpenFailure(path);
		}

	} // namespace

	bool IsFileOutputEnabled()
	{
		return Detail::s_file_level.load(std::memory_order_relaxed) > 0;
	}

	void SetFileOutputLevel(LOGLEVEL level, std::string path)
	{
		std::lock_guard lock(s_file_mutex);

		if (level > 0)
		{
			if (!s_log_file)
			{
				if (!path.empty())
					OpenLogFile(std::move(path));
			}
			else if (path.empty())
			{
				CloseLogFile();
			}
			else if (path != s_log_path)
			{
				// Only a new path truncates: setting the open file's path again keeps what it holds.
				CloseLogFile();
				OpenLogFile(std::move(path));
			}
		}
		else if (s_log_file)
		{
			CloseLogFile();
		}

		Detail::s_file_level.store(s_log_file ? level : 0, std::memory_order_relaxed);
		Detail::UpdateMaxLevel();
	}

	void Detail::WriteToLogFile(std::string_view line)
	{
		std::lock_guard lock(s_file_mutex);
		if (!s_log_file)
			return;

		std::FILE* fp = s_log_file.get();
		const int length = static_cast<int>(line.length());
		if (TimestampsEnabled())
		{
			const double time = GetCurrentMessageTime();
			if (line.empty())
				std::fprintf(fp, "[%10.4f] \n", time);
			else
				std::fprintf(fp, "[%10.4f] %.*s\n", time, length, line.data());
		}
		else if (line.empty())
		{
			std::fputc('\n', fp);
		}
		else
		{
			std::fprintf(fp, "%.*s\n", length, line.data());
		}
		std::fflush(fp);
	}

} // namespace Log
