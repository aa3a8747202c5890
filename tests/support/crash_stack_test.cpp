// A test program that dies of a fault names the frames of its stack with their file and line: from
// its own report in a plain build, from the sanitizer's in a sanitizer build. The process still ends
// by the signal.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

int* volatile g_nowhere = nullptr;

// clang-format off
[[gnu::noinline]] void writeThroughNull() { *g_nowhere = 1; } constexpr int kFaultLine = __LINE__;
[[gnu::noinline]] void raiseBusError() { std::raise(SIGBUS); } constexpr int kRaiseLine = __LINE__;
// clang-format on

[[gnu::noinline]] void callThrough(void (*fault)())
{
    fault();
    ::testing::internal::posix::Abort(); // not reached; keeps the call from being a tail call
}

std::string frameAt(const char* function, int line)
{
    // A sanitizer's symboliser may follow the line with a column.
    return std::string(function) + ".*tests/support/crash_stack_test\\.cpp:" + std::to_string(line) + "[:\n]"
        + ".*callThrough.*tests/support/crash_stack_test\\.cpp:";
}

TEST(CrashStackDeathTest, AFaultPrintsTheStackWithFilesAndLinesAndEndsTheProcessByTheSignal)
{
    EXPECT_EXIT(callThrough(&writeThroughNull), ::testing::KilledBySignal(SIGSEGV),
                frameAt("writeThroughNull", kFaultLine));
#if defined(QUOREL_TEST_CRASH_STACK)
    // A signal sent rather than caused by an instruction, in the program's own report.
    EXPECT_EXIT(callThrough(&raiseBusError), ::testing::KilledBySignal(SIGBUS),
                "fatal signal 7 .*" + frameAt("raiseBusError", kRaiseLine));
#endif
}

} // namespace
