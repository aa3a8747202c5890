// A test program that dies of a fault names the frames of its stack with their file and line: from
// its own report in a plain build, from the sanitizer's in a sanitizer build. The process still ends
// by the signal.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/mman.h>

#if defined(__has_feature)
#define QUOREL_CLANG_FEATURE(f) __has_feature(f)
#else
#define QUOREL_CLANG_FEATURE(f) 0
#endif

namespace {

// A page that may not be touched: a fault there is no undefined behaviour that a sanitizer would
// report in place of the fault.
int* volatile g_nowhere = nullptr;

// clang-format off
[[gnu::noinline]] void writeNowhere() { *g_nowhere = 1; } constexpr int kFaultLine = __LINE__;
[[gnu::noinline, maybe_unused]] void raiseBusError() { std::raise(SIGBUS); } constexpr int kRaiseLine = __LINE__;
// clang-format on

[[gnu::noinline]] void callThrough(void (*fault)())
{
    fault();
    ::testing::internal::posix::Abort(); // not reached; keeps the call from being a tail call
}

std::string frameAt(const char* function, int line)
{
    // A sanitizer's symboliser may follow the line with a column, or with the module and offset.
    return std::string(function) + ".*tests/support/crash_stack_test\\.cpp:" + std::to_string(line) + "[: \n]"
           + ".*callThrough.*tests/support/crash_stack_test\\.cpp:";
}

TEST(CrashStackDeathTest, AFaultPrintsTheStackWithFilesAndLinesAndEndsTheProcessByTheSignal)
{
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    g_nowhere = static_cast<int*>(page);
#if defined(QUOREL_TEST_CRASH_STACK)
    const auto ended = ::testing::KilledBySignal(SIGSEGV);
#elif defined(__SANITIZE_THREAD__) || QUOREL_CLANG_FEATURE(thread_sanitizer)
    // A sanitizer ends the process with its exit code once it has reported: 66 for ThreadSanitizer.
    const auto ended = ::testing::ExitedWithCode(66);
#else
    // The address sanitizer's exit code.
    const auto ended = ::testing::ExitedWithCode(1);
#endif
    EXPECT_EXIT(callThrough(&writeNowhere), ended, frameAt("writeNowhere", kFaultLine));
#if defined(QUOREL_TEST_CRASH_STACK)
    // A signal sent rather than caused by an instruction, in the program's own report.
    EXPECT_EXIT(callThrough(&raiseBusError), ::testing::KilledBySignal(SIGBUS),
                "fatal signal 7 .*" + frameAt("raiseBusError", kRaiseLine));
#endif
    ::munmap(page, 4096);
}

} // namespace
