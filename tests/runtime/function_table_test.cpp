// The function table: registration over the page table and the map, lookup with its history, and the
// miss handler's recoveries, caps and fatal stop.
#include "runtime/ps2_dispatch_history.h"
#include "runtime/ps2_runtime.h"
#include "tests/runtime/dispatch_history_switch.h"
#include "tests/runtime/failing_allocation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testing::StartsWith;

namespace {

template <typename Body>
void onFreshThread(Body body)
{
    std::packaged_task<void()> task(body);
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        thread.detach();
        FAIL() << "the table did not answer";
    }
    thread.join();
    done.get();
}

void first(std::uint8_t*, R5900Context*, PS2Runtime*) {}
void second(std::uint8_t*, R5900Context*, PS2Runtime*) {}

int countOf(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

TEST(FunctionTable, LastRegistrationWinsOnEveryPath)
{
    auto runtime = std::make_unique<PS2Runtime>();
    for (std::uint32_t address : {0x00100000u, 0x01FFFFFCu, 0x80200000u, 0x00200002u, 0x02000000u}) {
        EXPECT_FALSE(runtime->hasFunction(address));
        runtime->registerFunction(address, &first);
        runtime->registerFunction(address, &second);
        EXPECT_TRUE(runtime->hasFunction(address)) << std::hex << address;
        EXPECT_EQ(runtime->lookupFunction(address), &second) << std::hex << address;
        EXPECT_EQ(runtime->functionTable.at(address), &second);
    }
    // Only word-aligned RDRAM addresses get page-table slots (a one-word window each for 0x00100000 and
    // 0x01FFFFFC); the neighbours of a registration stay empty.
    EXPECT_NE(runtime->functionSpans[0x00100000 >> 9], 0u);
    EXPECT_NE(runtime->functionSpans[0x01FFFFFC >> 9], 0u);
    EXPECT_EQ(runtime->functionSpans[0x00200000 >> 9], 0u);
    EXPECT_EQ(runtime->functionSlots.size(), 2u);
    EXPECT_FALSE(runtime->hasFunction(0x000FFFFC)) << "the word before a one-word window";
    EXPECT_FALSE(runtime->hasFunction(0x00100004));
    EXPECT_FALSE(runtime->hasFunction(0x00100200)) << "the next leaf's first word";
    EXPECT_FALSE(runtime->hasFunction(0x80100000)) << "no aliasing between segments";
}

TEST(FunctionTable, SlotsCostInProportionToTheCodeAndSurviveTheirPoolGrowing)
{
    auto runtime = std::make_unique<PS2Runtime>();
    // Every word of one 512-byte span, upwards and then downwards: the window widens by doubling, so the
    // span costs less than twice its 128 slots, whichever way it is filled.
    for (std::uint32_t a = 0x00300100; a < 0x00300200; a += 4)
        runtime->registerFunction(a, &first);
    for (std::uint32_t a = 0x003000FC; a >= 0x00300000 && a < 0x00300100; a -= 4)
        runtime->registerFunction(a, &second);
    EXPECT_LT(runtime->functionSlots.size(), 2u * PS2Runtime::kFunctionSpanWords);
    // Words far apart in one span, each widening the window towards itself.
    const std::uint32_t scattered[] = {0x00500100, 0x005001FC, 0x00500000, 0x00500104, 0x00500040, 0x00500180};
    for (std::uint32_t a : scattered)
        runtime->registerFunction(a, a & 4 ? &second : &first);
    // Functions spread over 16 MiB, the later ones growing the pool under the earlier ones. Most spans
    // hold one of them in a one-slot window; a span that holds two has a window from one to the other.
    // Either way the pool holds far fewer than a span's 128 slots per function.
    std::vector<std::uint32_t> spread;
    for (std::uint32_t i = 0; i < 4096; ++i) {
        const std::uint32_t a = 0x00600000 + ((i * 2654435761u) % 0x1000000u & ~3u);
        runtime->registerFunction(a, (i & 1) ? &second : &first);
        spread.push_back(a);
    }
    EXPECT_LT(runtime->functionSlots.size(), 16u * spread.size());
    for (std::uint32_t i = 0; i < spread.size(); ++i) {
        // Later registrations at the same address win; find the last one for this address.
        std::uint32_t last = i;
        for (std::uint32_t j = i + 1; j < spread.size(); ++j)
            if (spread[j] == spread[i])
                last = j;
        ASSERT_EQ(runtime->lookupFunction(spread[i]), (last & 1) ? &second : &first) << std::hex << spread[i];
    }
    for (std::uint32_t a = 0x00300000; a < 0x00300200; a += 4)
        ASSERT_EQ(runtime->lookupFunction(a), a < 0x00300100 ? &second : &first) << std::hex << a;
    for (std::uint32_t a = 0x00500000; a < 0x00500200; a += 4) {
        const bool registered = std::find(std::begin(scattered), std::end(scattered), a) != std::end(scattered);
        ASSERT_EQ(runtime->hasFunction(a), registered) << std::hex << a;
        if (registered) {
            ASSERT_EQ(runtime->lookupFunction(a), a & 4 ? &second : &first) << std::hex << a;
        }
    }
}

// A registration whose wider window cannot be allocated leaves its span on its old window: no span may
// name slots past the pool, or a later registration there would write beyond it.
TEST(FunctionTable, FailedSlotAllocationLeavesNoSpanPastThePool)
{
    auto runtime = std::make_unique<PS2Runtime>();
    runtime->registerFunction(0x00100000, &first);
    runtime->registerFunction(0x00200000, &first);
    const std::size_t pooled = runtime->functionSlots.size();
    // The span's last word: its one-word window widens over the whole span, an allocation far larger
    // than the map's node for the address.
    const std::uint32_t address = 0x002001FC;
    {
        FailingAllocation exhausted(512);
        EXPECT_THROW(runtime->registerFunction(address, &second), std::bad_alloc);
        EXPECT_TRUE(exhausted.failed());
    }
    const std::uint64_t span = runtime->functionSpans[address >> PS2Runtime::kFunctionSpanShift];
    EXPECT_LE(PS2Runtime::FunctionSpan::bias(span) + PS2Runtime::FunctionSpan::first(span)
                  + PS2Runtime::FunctionSpan::words(span),
              runtime->functionSlots.size());
    EXPECT_EQ(runtime->functionSlots.size(), pooled);
    EXPECT_EQ(runtime->lookupFunction(0x00200000), &first) << "the old window still answers";
    // The table goes on working: the same registration succeeds later, beside the earlier ones.
    runtime->registerFunction(address, &second);
    EXPECT_EQ(runtime->lookupFunction(address), &second);
    EXPECT_EQ(runtime->lookupFunction(0x00200000), &first);
    EXPECT_EQ(runtime->lookupFunction(0x00100000), &first);
}

TEST(FunctionTable, UnknownAddressWarnsRecordsAndYieldsMissHandler)
{
    const DispatchHistorySwitch history(true);
    auto runtime = std::make_unique<PS2Runtime>();
    onFreshThread([&] {
        testing::internal::CaptureStderr();
        EXPECT_EQ(runtime->lookupFunction(0x00ABCDE0), &PS2Runtime::defaultFunction);
        EXPECT_EQ(runtime->lookupFunction(0x00ABCDE0), &PS2Runtime::defaultFunction);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "Warning: Function at address 0xabcde0 not found\n"
                       "Warning: Function at address 0xabcde0 not found\n");
        EXPECT_EQ(formatDispatchHistory(), "0xabcde0 -> 0xabcde0");
    });
}

TEST(DispatchHistory, KeepsTheLastSixtyFourOldestFirst)
{
    const DispatchHistorySwitch history(true);
    auto runtime = std::make_unique<PS2Runtime>();
    runtime->registerFunction(0x100000, &first);
    onFreshThread([&] {
        EXPECT_EQ(formatDispatchHistory(), "(empty)");
        for (std::uint32_t i = 0; i < 63; ++i)
            runtime->lookupFunction(0x100000);
        EXPECT_FALSE(g_dispatchHistory.wrapped);
        for (std::uint32_t i = 0; i < 7; ++i)
            runtime->lookupFunction(0x100000);
        EXPECT_TRUE(g_dispatchHistory.wrapped);
        EXPECT_EQ(g_dispatchHistory.next, 70u % 64);
        EXPECT_EQ(countOf(formatDispatchHistory(), "0x100000"), 64);
    });
    // Distinct addresses show the order and the window.
    std::vector<std::uint32_t> addresses;
    for (std::uint32_t i = 0; i < 70; ++i) {
        addresses.push_back(0x100000 + 4 * i);
        runtime->registerFunction(addresses.back(), &first);
    }
    onFreshThread([&] {
        for (std::uint32_t a : addresses)
            runtime->lookupFunction(a);
        const std::string text = formatDispatchHistory();
        EXPECT_THAT(text, StartsWith("0x100018 -> 0x10001c -> "));
        EXPECT_THAT(text, testing::EndsWith(" -> 0x100114"));
        EXPECT_EQ(countOf(text, " -> "), 63);
    });
}

// With the diagnostic off (as it is unless JXO_DISPATCH_HISTORY is set), lookups find their functions and
// record nothing, so the miss handler's texts show an empty history and its last recovery choice has
// nothing to offer.
TEST(DispatchHistory, OffRecordsNothing)
{
    const DispatchHistorySwitch history(false);
    auto runtime = std::make_unique<PS2Runtime>();
    runtime->registerFunction(0x00120000, &first);
    onFreshThread([&] {
        testing::internal::CaptureStderr();
        EXPECT_EQ(runtime->lookupFunction(0x00120000), &first);
        EXPECT_EQ(runtime->lookupFunction(0x00150000), &PS2Runtime::defaultFunction);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(formatDispatchHistory(), "(empty)");
        EXPECT_EQ(selectDispatchRecoveryPc(runtime.get()), 0u);
    });
}

// One miss of the handler on a fresh thread: the context it was given and what came out of it.
struct MissCase {
    const char* name;
    std::uint32_t bad, ra;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack; // offset from sp, word
    std::vector<std::uint32_t> history;                         // looked up before the miss, oldest first
    std::uint32_t expectedPc;
    bool fatal;
    const char* expectedLine;
};

constexpr std::uint32_t kSp = 0x01F00000;
constexpr std::uint32_t kA = 0x00120000, kB = 0x00130000, kC = 0x00140000;
constexpr std::uint32_t kLow = 0x00080000; // registered but below the recovery floor

class MissHandler : public testing::TestWithParam<MissCase> {};

TEST_P(MissHandler, Recovers)
{
    const DispatchHistorySwitch history(true);
    const MissCase& c = GetParam();
    auto runtime = std::make_unique<PS2Runtime>();
    ASSERT_TRUE(runtime->memory.initialize(0x2000000));
    for (std::uint32_t a : {kA, kB, kC, kLow})
        runtime->registerFunction(a, &first);
    std::uint8_t* rdram = runtime->memory.getRDRAM();
    for (const auto& [offset, word] : c.stack)
        std::memcpy(rdram + kSp + offset, &word, 4);
    R5900Context ctx;
    ctx.pc = c.bad;
    ctx.gpr[31].low = c.ra;
    ctx.gpr[29].low = kSp;
    std::string err;
    onFreshThread([&] {
        testing::internal::CaptureStderr();
        for (std::uint32_t a : c.history)
            runtime->lookupFunction(a);
        // As the dispatcher would: the lookup records the pc, then the handler runs.
        runtime->lookupFunction(ctx.pc);
        PS2Runtime::defaultFunction(rdram, &ctx, runtime.get());
        err = testing::internal::GetCapturedStderr();
    });
    EXPECT_EQ(ctx.pc, c.expectedPc);
    EXPECT_EQ(runtime->stopFlag.load(), c.fatal);
    {
        std::lock_guard<std::mutex> lock(runtime->scheduler.mutex);
        EXPECT_EQ(runtime->scheduler.stopped, c.fatal);
    }
    EXPECT_THAT(err, HasSubstr(c.expectedLine));
    if (c.fatal) {
        // A wait opened after the stop completes at once with the stop result.
        EXPECT_EQ(runtime->scheduler.wait(1)->result, -418);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, MissHandler,
    testing::Values(
        MissCase{"ToRa",
                 0x00150000,
                 kA,
                 {},
                 {},
                 kA,
                 false,
                 "[dispatch:recover-pc] bad=0x150000 ra=0x120000 fallback=0x120000 sp=0x1f00000\n"},
        MissCase{"ToStackAtEightByteStride",
                 0x00150000,
                 0,
                 {{0, 0x1234}, {8, kLow}, {16, kB}, {24, kA}},
                 {kC},
                 kB,
                 false,
                 "fallback=0x130000"},
        MissCase{"ToStackAtFourByteStride", 0x00150000, 0x00160000, {{4, kC}}, {}, kC, false, "fallback=0x140000"},
        MissCase{"ToSecondNewestHistoryEntry",
                 0x00150000,
                 0,
                 {},
                 {kA, kLow, kB, 0x00170000, kC},
                 kB,
                 false,
                 "fallback=0x130000"},
        MissCase{"ToOnlyHistoryEntry", 0x00150000, 0, {}, {kA, kLow}, kA, false, "fallback=0x120000"},
        MissCase{"FatalThroughZeroRa",
                 0,
                 0,
                 {},
                 {},
                 0,
                 true,
                 "Error: Called unimplemented function at address 0x0 ra=0x0 sp=0x1f00000 gp=0x0 a0=0x0 hostTid=0x"},
        MissCase{"FatalWhenPcIsRegistered",
                 kA,
                 0,
                 {},
                 {},
                 kA,
                 true,
                 "Error: Called unimplemented function at address 0x120000 ra=0x0"}),
    [](const testing::TestParamInfo<MissCase>& info) { return std::string(info.param.name); });

TEST(MissHandlerLines, FirstBadPcOncePerThreadWithStackAndTrace)
{
    const DispatchHistorySwitch history(true);
    auto runtime = std::make_unique<PS2Runtime>();
    ASSERT_TRUE(runtime->memory.initialize(0x2000000));
    runtime->registerFunction(kA, &first);
    std::uint8_t* rdram = runtime->memory.getRDRAM();
    const std::uint32_t word = 0xDEADBEEF;
    std::memcpy(rdram + kSp + 0x3C, &word, 4);
    R5900Context ctx;
    ctx.gpr[29].low = kSp;
    ctx.gpr[28].low = 0x3A0000;
    ctx.gpr[2].low = 2;
    ctx.gpr[3].low = 3;
    ctx.gpr[4].low = 4;
    ctx.gpr[5].low = 5;
    std::string err;
    onFreshThread([&] {
        testing::internal::CaptureStderr();
        for (int i = 0; i < 2; ++i) {
            ctx.pc = 0x00150000;
            ctx.gpr[31].low = kA;
            runtime->lookupFunction(ctx.pc)(rdram, &ctx, runtime.get());
        }
        err = testing::internal::GetCapturedStderr();
    });
    EXPECT_EQ(countOf(err, "[dispatch:first-bad-pc]"), 1);
    EXPECT_EQ(countOf(err, "[dispatch:recover-pc]"), 2);
    EXPECT_THAT(err, HasSubstr("[dispatch:first-bad-pc] bad=0x150000 ra=0x120000 sp=0x1f00000 gp=0x3a0000 v0=0x2 "
                               "v1=0x3 a0=0x4 a1=0x5 trace=0x150000 [stack] +0=0x0 +4=0x0 +8=0x0"));
    EXPECT_THAT(err, HasSubstr(" +38=0x0 +3c=0xdeadbeef\n"));
}

// 8192 recoveries per thread, the first 256 with a line; the next miss is fatal.
TEST(MissHandlerLines, RecoveryCapThenFatal)
{
    auto runtime = std::make_unique<PS2Runtime>();
    runtime->registerFunction(kA, &first);
    R5900Context ctx;
    std::string err;
    int recovered = 0;
    onFreshThread([&] {
        testing::internal::CaptureStderr();
        for (int i = 0; i < 8193; ++i) {
            ctx.pc = 0x00150000;
            ctx.gpr[31].low = kA;
            PS2Runtime::defaultFunction(nullptr, &ctx, runtime.get());
            if (ctx.pc == kA)
                ++recovered;
        }
        err = testing::internal::GetCapturedStderr();
    });
    EXPECT_EQ(recovered, 8192);
    EXPECT_EQ(countOf(err, "[dispatch:recover-pc]"), 256);
    EXPECT_EQ(countOf(err, "Error: Called unimplemented function at address 0x150000 ra=0x120000"), 1);
    EXPECT_EQ(ctx.pc, 0x00150000u);
    EXPECT_TRUE(runtime->stopFlag.load());
}

// A miss whose pc has a function resets the thread's counters, so the next miss logs its context again.
TEST(MissHandlerLines, RegisteredMissResetsCounters)
{
    auto runtime = std::make_unique<PS2Runtime>();
    runtime->registerFunction(kA, &first);
    R5900Context ctx;
    std::string err;
    onFreshThread([&] {
        testing::internal::CaptureStderr();
        for (std::uint32_t pc : {0x00150000u, kA, 0x00150000u}) {
            ctx.pc = pc;
            ctx.gpr[31].low = kA;
            PS2Runtime::defaultFunction(nullptr, &ctx, runtime.get());
        }
        err = testing::internal::GetCapturedStderr();
    });
    EXPECT_EQ(countOf(err, "[dispatch:first-bad-pc]"), 2);
    EXPECT_THAT(err, Not(HasSubstr("[stack]"))) << "no stack without rdram";
}

TEST(MissHandlerLines, WithoutContextIsFatal)
{
    auto runtime = std::make_unique<PS2Runtime>();
    std::string err;
    onFreshThread([&] {
        testing::internal::CaptureStderr();
        PS2Runtime::defaultFunction(nullptr, nullptr, runtime.get());
        err = testing::internal::GetCapturedStderr();
    });
    EXPECT_THAT(err, MatchesRegex("Error: Called unimplemented function at address 0x0 ra=0x0 sp=0x0 gp=0x0 a0=0x0 "
                                  "hostTid=0x[0-9a-f]+ pcTrace=\\(empty\\)\n"));
    EXPECT_TRUE(runtime->stopFlag.load());
}

} // namespace
