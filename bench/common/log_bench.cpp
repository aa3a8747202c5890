// Cost of logging: a message below every threshold (dropped before any formatting) and one whole
// console line (assembled and written with one system call).
#include "common/Console.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

namespace
{

	// Points standard error at /dev/null for the life of the object, so console lines cost their
	// system call without filling the terminal.
	class StderrToDevNull
	{
	public:
		StderrToDevNull()
			: m_saved(::dup(STDERR_FILENO))
		{
			const int null_fd = ::open("/dev/null", O_WRONLY);
			::dup2(null_fd, STDERR_FILENO);
			::close(null_fd);
		}
		~StderrToDevNull()
		{
			::dup2(m_saved, STDERR_FILENO);
			::close(m_saved);
		}

	private:
		int m_saved;
	};

} // namespace

static void BM_PrintfBelowConsoleLevel(benchmark::State& state)
{
	Log::SetConsoleOutputLevel(LOGLEVEL_ERROR);
	int value = 0;
	for (auto _ : state)
	{
		DevCon.WriteLn("frame %d took %s", value++, "long");
		benchmark::ClobberMemory();
	}
	Log::SetConsoleOutputLevel(LOGLEVEL_NONE);
}
BENCHMARK(BM_PrintfBelowConsoleLevel);

static void BM_FmtBelowConsoleLevel(benchmark::State& state)
{
	Log::SetConsoleOutputLevel(LOGLEVEL_ERROR);
	int value = 0;
	for (auto _ : state)
	{
		// Callers of the fmt entry point test the level themselves and skip the call.
		if (LOGLEVEL_DEV <= Log::GetMaxLevel())
			Log::WriteFmtArgs(LOGLEVEL_DEV, Color_Default, "frame {}", fmt::make_format_args(value));
		value++;
		benchmark::ClobberMemory();
	}
	Log::SetConsoleOutputLevel(LOGLEVEL_NONE);
}
BENCHMARK(BM_FmtBelowConsoleLevel);

static void BM_ConsoleLine(benchmark::State& state)
{
	StderrToDevNull quiet;
	Log::SetConsoleOutputLevel(LOGLEVEL_DEBUG);
	Log::SetTimestampsEnabled(state.range(0) != 0);
	for (auto _ : state)
		Log::Write(LOGLEVEL_ERROR, Color_StrongRed, "GS: failed to allocate 4194304 bytes for local memory.");
	Log::SetTimestampsEnabled(true);
	Log::SetConsoleOutputLevel(LOGLEVEL_NONE);
}
BENCHMARK(BM_ConsoleLine)->ArgName("timestamps")->Arg(0)->Arg(1);
