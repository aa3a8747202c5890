// Semaphores and event flags: creation records, counts and patterns, the release order of waiters on
// real guest threads, deletion and forced release, and records that do not fit guest memory.
#include "runtime/syscalls/ps2_syscalls.h"
#include "tests/runtime/syscalls/kernel_kit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace quorel::kernel_kit;
using namespace ps2_kernel;
using testing::ElementsAre;

namespace {

// Each number is passed to kernel() as the call to make. The scheduling tests use the first row to
// arrange which guest thread runs when; the other rows cover the calls under test.
constexpr std::int32_t kStartThread = 34, kChangePriority = 41, kReleaseWait = 45, kSleep = 50, kWakeup = 51;
constexpr std::int32_t kCreateSema = 64, kDeleteSema = 65, kSignalSema = 66, kWaitSema = 68, kPollSema = 69,
                       kReferSema = 71;
constexpr std::int32_t kCreateFlag = 80, kDeleteFlag = 81, kSetFlag = 82, kClearFlag = 84, kWaitFlag = 86,
                       kPollFlag = 87, kReferFlag = 89;
// Guest addresses, used directly as offsets into RDRAM. Status records are read back at kRecord +
// 0x40, and the longest is 28 bytes, ending at kRecord + 0x5C, so they overlap neither the
// creation record below them nor the pattern words at kPattern.
constexpr std::uint32_t kRecord = 0x000B0000;
constexpr std::uint32_t kPattern = 0x000B0100;

// Tests enter the kernel in two ways. Plain checks use call() with a context local to the test,
// while bodies stored in script(n) run on guest threads and use wait() with the context they are
// handed. Expected ids are written as literal numbers, so they depend on the tables being reset in
// SetUp.
class Sync : public testing::Test {
protected:
    void SetUp() override
    {
        runtime = makeRuntime();
        registerKitFunctions(*runtime);
        rdram = runtime->memory.getRDRAM();
        // The semaphore and flag tables are globals that outlive the runtime of a single test.
        // Clearing them and restarting both id counters at 1 is what makes ids predictable, for
        // example the semaphore of round 0 having id 1. Both locks stay held until SetUp returns.
        std::lock_guard<std::mutex> semas(g_sema_map_mutex);
        g_semas.clear();
        g_nextSemaId = 1;
        std::lock_guard<std::mutex> flags(g_event_flag_map_mutex);
        g_eventFlags.clear();
        g_nextEventFlagId = 1;
    }

    // Writes consecutive 32-bit words without translating or checking the address, so callers must
    // stay inside RDRAM. Bad addresses are tested by handing them to the kernel call, not through
    // this helper.
    void putWords(std::uint32_t address, std::initializer_list<std::uint32_t> words)
    {
        std::uint32_t at = address;
        for (std::uint32_t w : words) {
            std::memcpy(rdram + at, &w, 4);
            at += 4;
        }
    }
    std::uint32_t word(std::uint32_t address) const
    {
        std::uint32_t w = 0;
        std::memcpy(&w, rdram + address, 4);
        return w;
    }

    std::int32_t call(R5900Context& ctx, std::int32_t number, std::uint32_t a0 = 0, std::uint32_t a1 = 0,
                      std::uint32_t a2 = 0, std::uint32_t a3 = 0)
    {
        // The third and fourth arguments travel in registers 6 and 7. They are written on every
        // call, defaults included, so a mode or pattern address from an earlier call cannot leak
        // into the next one.
        ctx.gpr[6].low = a2;
        ctx.gpr[7].low = a3;
        return kernel(rdram, &ctx, runtime.get(), number, a0, a1);
    }

    // A guest-thread call from a script (the script's own context).
    static std::int32_t wait(std::uint8_t* r, R5900Context* c, PS2Runtime* rt, std::int32_t number, std::uint32_t a0,
                             std::uint32_t a1 = 0, std::uint32_t a2 = 0, std::uint32_t a3 = 0)
    {
        c->gpr[6].low = a2;
        c->gpr[7].low = a3;
        return kernel(r, c, rt, number, a0, a1);
    }

    std::unique_ptr<PS2Runtime> runtime;
    std::uint8_t* rdram = nullptr;
    std::vector<std::string> seq; // appended only by the holder of the baton
};

TEST_F(Sync, SemaphoreCreationRecordsCountsAndStatus)
{
    GuestHold hold(*runtime);
    R5900Context ctx;
    struct Case {
        std::vector<std::uint32_t> record;
        std::uint32_t count, max, init, attr, option;
    };
    // Two word orders are accepted. The standard one has the maximum in word 1, the initial count
    // in word 2, and attr and option in words 4 and 5. The swapped one has attr, option, initial
    // count and maximum in words 0 to 3: {0x12, 0, 1, 4, 0, 0} gives attr 0x12, count 1, maximum
    // 4. The first two rows show the limits: an initial count of 5 is cut to a maximum of 1, and a
    // maximum of 0 becomes 1.
    const std::vector<Case> cases = {
        {{0, 1, 5, 0, 0, 0}, 1, 1, 1, 0, 0},
        {{0, 0, 0, 0, 0, 0}, 0, 1, 0, 0, 0},
        {{0x12, 0, 1, 4, 0, 0}, 1, 4, 1, 0x12, 0},
        {{0, 8, 3, 0, 0x44, 0x55}, 3, 8, 3, 0x44, 0x55},
        {{0x7, 8, 2, 16, 0, 0x02000000}, 2, 16, 2, 0x7, 8}, // word 5 in the upper bits: swapped
        {{0, 8, 0xFFFFFFFF, 0, 0, 0}, 0, 8, 0, 0, 0},       // a negative initial count is 0
    };
    std::int32_t expectedId = 1;
    for (const Case& c : cases) {
        std::memcpy(rdram + kRecord, c.record.data(), 24);
        const std::int32_t id = call(ctx, kCreateSema, kRecord);
        EXPECT_EQ(id, expectedId++);
        EXPECT_EQ(call(ctx, kReferSema, static_cast<std::uint32_t>(id), kRecord + 0x40), 0);
        const std::vector<std::uint32_t> status = {word(kRecord + 0x40), word(kRecord + 0x44), word(kRecord + 0x48),
                                                   word(kRecord + 0x4C), word(kRecord + 0x50), word(kRecord + 0x54)};
        EXPECT_EQ(status, (std::vector<std::uint32_t>{c.count, c.max, c.init, 0, c.attr, c.option}))
            << "record " << c.record[0] << "," << c.record[1] << "," << c.record[2] << "," << c.record[3];
    }

    // A record cut short by a missing scratchpad after three words: the standard layout.
    std::uint8_t* const saved = ps2ScratchpadHostPtrStorage();
    // With no scratchpad pointer, reading stops at 0x70000000, so a record starting at 0x6FFFFFF4
    // yields 12 bytes, or three words. Each byte reads as 2, which makes maximum and initial count
    // 0x02020202 while the unread attr stays 0. A record starting at 0x70000000 has no readable
    // word and fails. The pointer is global and is restored before the ASSERT, which could leave
    // the test early.
    ps2ScratchpadHostPtrStorage() = nullptr;
    rdram[0] = 2; // every byte of 0x6FFFFFF4..0x6FFFFFFF reads RDRAM's first byte
    const std::int32_t cut = call(ctx, kCreateSema, 0x6FFFFFF4);
    EXPECT_EQ(call(ctx, kCreateSema, 0x70000000), -1);
    ps2ScratchpadHostPtrStorage() = saved;
    ASSERT_GT(cut, 0);
    const auto sema = lookupSemaInfo(cut);
    EXPECT_EQ(sema->maxCount, 0x02020202);
    EXPECT_EQ(sema->count, 0x02020202);
    EXPECT_EQ(sema->attr, 0u);
    EXPECT_EQ(call(ctx, kCreateSema, 0), -1);

    // Signal to the maximum, poll to zero.
    putWords(kRecord, {0, 2, 1, 0, 0, 0});
    // Starts at count 1 with maximum 2. One signal reaches 2, the next overflows and changes
    // nothing, then poll and wait take it to 1 and 0. WaitSema is called only while the count is
    // positive, because no other thread here could signal it.
    const std::int32_t id = call(ctx, kCreateSema, kRecord);
    EXPECT_EQ(call(ctx, kSignalSema, id), id);
    EXPECT_EQ(call(ctx, kSignalSema, id), kErrorSemaOverflow);
    EXPECT_EQ(call(ctx, kPollSema, id), id);
    EXPECT_EQ(call(ctx, kWaitSema, id), id);
    EXPECT_EQ(call(ctx, kPollSema, id), kErrorSemaZero);
    for (std::int32_t n : {kSignalSema, kWaitSema, kPollSema, kDeleteSema})
        EXPECT_EQ(call(ctx, n, 999), kErrorUnknownSema) << n;
    EXPECT_EQ(call(ctx, kReferSema, 999, kRecord), kErrorUnknownSema);
    // A status record that does not fit guest memory is an address that does not translate.
    EXPECT_EQ(call(ctx, kReferSema, id, 0x1FFFFF0), -1);
    // The status record is 24 bytes, and 0x1FFFFE8 + 24 is exactly 0x2000000, the end of RDRAM, so
    // this is the last address that fits. From 0x1FFFFF0 only 16 bytes remain.
    EXPECT_EQ(call(ctx, kReferSema, id, 0x1FFFFE8), 0);
    EXPECT_EQ(call(ctx, kDeleteSema, id), id);
    EXPECT_EQ(call(ctx, kReferSema, id, kRecord), kErrorUnknownSema);
}

TEST_F(Sync, SemaphoreIdsGoRoundWithoutOverflow)
{
    GuestHold hold(*runtime);
    R5900Context ctx;
    putWords(kRecord, {0, 1, 0, 0, 0, 0});
    {
        std::lock_guard<std::mutex> lock(g_sema_map_mutex);
        // This is the largest signed 32-bit id. The one after it must be 1, neither a negative
        // number nor 0. The block releases the table lock before the kernel calls that follow.
        g_nextSemaId = 0x7FFFFFFF;
    }
    EXPECT_EQ(call(ctx, kCreateSema, kRecord), 0x7FFFFFFF);
    EXPECT_EQ(call(ctx, kCreateSema, kRecord), 1);
    // Event-flag ids go round too, passing over an id still in use instead of replacing its flag.
    putWords(kRecord, {0x2, 0, 0x5});
    ASSERT_EQ(call(ctx, kCreateFlag, kRecord), 1);
    {
        std::lock_guard<std::mutex> lock(g_event_flag_map_mutex);
        g_nextEventFlagId = 0x7FFFFFFF;
    }
    putWords(kRecord, {0, 0, 0});
    EXPECT_EQ(call(ctx, kCreateFlag, kRecord), 0x7FFFFFFF);
    // Id 1 belongs to the flag created with pattern 0x5, so the count goes from 0x7FFFFFFF past 1
    // to 2. The lookup that follows confirms that flag 1 still holds its own bits.
    EXPECT_EQ(call(ctx, kCreateFlag, kRecord), 2);
    ASSERT_NE(lookupEventFlagInfo(1), nullptr);
    EXPECT_EQ(lookupEventFlagInfo(1)->bits, 0x5u);
    EXPECT_EQ(call(ctx, kCreateFlag, kRecord), 3);
}

TEST_F(Sync, SemaphoreWaitersAreReleasedInSchedulerOrderEveryTime)
{
    std::int32_t sema = 0;
    // Each waiter records what its WaitSema returned.
    for (std::uint32_t n = 1; n <= 5; ++n)
        script(n) = [&, n](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
            const std::int32_t result = wait(r, c, rt, kWaitSema, static_cast<std::uint32_t>(sema));
            seq.push_back("w" + std::to_string(n) + ":" + std::to_string(result));
        };
    constexpr int kRounds = 200;
    runMain(*runtime, [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        for (int round = 0; round < kRounds; ++round) {
            putWords(kRecord, {0, 4, 0, 0, 0, 0});
            sema = kernel(r, c, rt, kCreateSema, kRecord);
            const std::int32_t p30 = createThread(r, c, rt, 30);
            const std::int32_t p10 = createThread(r, c, rt, 10);
            const std::int32_t e1 = createThread(r, c, rt, 20);
            const std::int32_t e2 = createThread(r, c, rt, 20);
            const std::int32_t e3 = createThread(r, c, rt, 20);
            // The priority-30 thread waits first, then the priority-10 one: a signal wakes 10.
            kernel(r, c, rt, kStartThread, p30, 1);
            // A lower number means a higher priority. At 40 the main script ranks below all the
            // waiters (10 to 30), so they can run up to their wait; at 1 it ranks above them, so a
            // thread it releases cannot run until it steps down again. Each phase depends on this
            // switch to keep the log order fixed.
            kernel(r, c, rt, kChangePriority, 0, 40);
            kernel(r, c, rt, 43, 40); // let it reach its wait
            kernel(r, c, rt, kStartThread, p10, 2);
            kernel(r, c, rt, 43, 40);
            kernel(r, c, rt, kChangePriority, 0, 1);
            seq.push_back("signal");
            kernel(r, c, rt, kSignalSema, sema);
            kernel(r, c, rt, kChangePriority, 0, 40);
            kernel(r, c, rt, 43, 40);
            // Equal priorities in arrival order; the middle one raised while waiting goes first.
            kernel(r, c, rt, kStartThread, e1, 3);
            kernel(r, c, rt, kStartThread, e2, 4);
            kernel(r, c, rt, kStartThread, e3, 5);
            kernel(r, c, rt, 43, 40);
            kernel(r, c, rt, kChangePriority, e2, 15);
            kernel(r, c, rt, kChangePriority, 0, 1);
            {
                const auto info = lookupSemaInfo(sema);
                std::lock_guard<std::mutex> lock(info->mutex);
                // The four are p30, e1, e2 and e3, since p10 already left with the signal. The
                // block drops the semaphore's lock before the next kernel call.
                EXPECT_EQ(info->waitThreads, 4);
            }
            // A released waiter returns -418 and is no longer counted.
            seq.push_back("release");
            kernel(r, c, rt, kReleaseWait, p30);
            {
                const auto info = lookupSemaInfo(sema);
                std::lock_guard<std::mutex> lock(info->mutex);
                EXPECT_EQ(info->waitThreads, 3);
            }
            kernel(r, c, rt, kChangePriority, 0, 40);
            kernel(r, c, rt, 43, 40);
            kernel(r, c, rt, kChangePriority, 0, 1);
            seq.push_back("delete");
            EXPECT_EQ(kernel(r, c, rt, kDeleteSema, sema), sema);
            kernel(r, c, rt, kChangePriority, 0, 40);
            kernel(r, c, rt, 43, 40);
            kernel(r, c, rt, kChangePriority, 0, 1);
            for (std::int32_t t : {p30, p10, e1, e2, e3})
                kernel(r, c, rt, 33, t);
        }
    });
    // Every round logs three markers and five waiter results. The size has to be exact before
    // slicing, since the iterators below would otherwise run past the end of seq.
    ASSERT_EQ(seq.size(), 8u * kRounds);
    for (int round = 0; round < kRounds; ++round) {
        // Each round has a semaphore of its own: ids 1, 2, 3, ...
        const std::vector<std::string> want = {
            "signal", "w2:" + std::to_string(round + 1), "release", "w1:-418", "delete", "w4:-425", "w3:-425",
            "w5:-425"};
        const std::vector<std::string> got(seq.begin() + 8 * round, seq.begin() + 8 * round + 8);
        ASSERT_EQ(got, want) << "round " << round;
    }
}

TEST_F(Sync, EventFlagConditionsAndClearing)
{
    GuestHold hold(*runtime);
    R5900Context ctx;
    struct Case {
        std::uint32_t pattern, requested, mode;
        std::int32_t result;
        std::uint32_t seen, after;
    };
    // The column seen is the pattern before any clearing, and after is what the flag keeps. With
    // pattern 0x7 and request 0x6, mode 0x10 reports 0x7 and leaves 0x7 & ~0x6 = 0x1. A refused
    // poll leaves the flag as it was.
    const Case cases[] = {
        {0x4, 0x6, 0x01, 0, 0x4, 0x4},                      // OR: any bit
        {0x4, 0x6, 0x21, 0, 0x4, 0x0},                      // OR, clear all
        {0x4, 0x6, 0x00, kErrorEventFlagCondition, 0, 0x4}, // AND: every bit
        {0x7, 0x6, 0x00, 0, 0x7, 0x7},
        {0x7, 0x6, 0x10, 0, 0x7, 0x1}, // clear the requested bits
        {0x7, 0x6, 0x30, 0, 0x7, 0x0}, // clear all wins over the requested bits
        {0x7, 0x6, 0x02, kErrorIllegalMode, 0, 0x7},
        {0x7, 0x0, 0x00, kErrorEventFlagZeroPattern, 0, 0x7},
    };
    for (const Case& c : cases) {
        putWords(kRecord, {0, 0, c.pattern});
        const std::int32_t id = call(ctx, kCreateFlag, kRecord);
        // The filler shows whether the result word was written: a refused poll must leave
        // 0xEEEEEEEE in place.
        putWords(kPattern, {0xEEEEEEEE});
        EXPECT_EQ(call(ctx, kPollFlag, id, c.requested, c.mode, kPattern), c.result) << c.mode;
        EXPECT_EQ(word(kPattern), c.result == 0 ? c.seen : 0xEEEEEEEEu) << c.mode;
        EXPECT_EQ(lookupEventFlagInfo(id)->bits, c.after) << c.mode;
        // The wait form returns at once on the same terms when the condition holds.
        if (c.result == 0) {
            // A fresh flag is needed because the poll may have cleared the first one. Refused
            // cases are not repeated with the wait form, where an unmet condition would block.
            putWords(kRecord, {0, 0, c.pattern});
            const std::int32_t again = call(ctx, kCreateFlag, kRecord);
            EXPECT_EQ(call(ctx, kWaitFlag, again, c.requested, c.mode, kPattern), 0);
            EXPECT_EQ(word(kPattern), c.seen);
            EXPECT_EQ(lookupEventFlagInfo(again)->bits, c.after);
        }
    }
    // Mode and pattern are checked before the id.
    EXPECT_EQ(call(ctx, kWaitFlag, 999, 1, 0x02), kErrorIllegalMode);
    EXPECT_EQ(call(ctx, kWaitFlag, 999, 0, 0), kErrorEventFlagZeroPattern);
    EXPECT_EQ(call(ctx, kPollFlag, 999, 0, 0), kErrorEventFlagZeroPattern);
    EXPECT_EQ(call(ctx, kWaitFlag, 999, 1, 0), kErrorUnknownEventFlag);
    for (std::int32_t n : {kSetFlag, kClearFlag, kDeleteFlag})
        EXPECT_EQ(call(ctx, n, 999, 1), kErrorUnknownEventFlag) << n;

    // Clear keeps the mask's bits; status has two zero words at its end.
    putWords(kRecord, {0x2, 0x9, 0xFF});
    const std::int32_t id = call(ctx, kCreateFlag, kRecord);
    // 0xFF & 0xFFFFFFF0 leaves 0xF0 as the current pattern, while the status still reports the
    // initial 0xFF. The 0xEE fill beforehand proves that the zero words are really written.
    EXPECT_EQ(call(ctx, kClearFlag, id, 0xFFFFFFF0), 0);
    std::memset(rdram + kRecord + 0x40, 0xEE, 28);
    EXPECT_EQ(call(ctx, kReferFlag, id, kRecord + 0x40), 0);
    std::vector<std::uint32_t> status;
    for (int i = 0; i < 7; ++i)
        status.push_back(word(kRecord + 0x40 + 4 * i));
    EXPECT_EQ(status, (std::vector<std::uint32_t>{0x2, 0x9, 0xFF, 0xF0, 0, 0, 0}));
    EXPECT_EQ(call(ctx, kReferFlag, id, 0), -1);
    EXPECT_EQ(call(ctx, kReferFlag, 999, kRecord), kErrorUnknownEventFlag);

    // Records and the pattern word that do not fit guest memory are addresses that do not translate.
    EXPECT_EQ(call(ctx, kReferFlag, id, 0x1FFFFF0), -1);
    std::memset(rdram + 0x1FFFFF8, 0x11, 8);
    // A flag record needs 12 bytes and only 8 remain here. Creation still succeeds, but with attr
    // and bits 0 and not 0x11111111, so none of the partial record is used.
    const std::int32_t zero = call(ctx, kCreateFlag, 0x1FFFFF8);
    EXPECT_EQ(lookupEventFlagInfo(zero)->attr, 0u);
    EXPECT_EQ(lookupEventFlagInfo(zero)->bits, 0u);
    putWords(kRecord, {0, 0, 0x1});
    const std::int32_t one = call(ctx, kCreateFlag, kRecord);
    std::memset(rdram + 0x1FFFFFE, 0xEE, 2);
    // Only two bytes remain for the four-byte result. The calls still succeed, and the pattern is
    // dropped whole instead of being written in part.
    EXPECT_EQ(call(ctx, kPollFlag, one, 1, 0, 0x1FFFFFE), 0);
    EXPECT_EQ(call(ctx, kWaitFlag, one, 1, 0, 0x1FFFFFE), 0);
    EXPECT_EQ(rdram[0x1FFFFFE], 0xEE);
    EXPECT_EQ(rdram[0x1FFFFFF], 0xEE);
}

TEST_F(Sync, SetEventFlagReleasesInSchedulerOrderAgainstThePatternSoFar)
{
    std::int32_t flag = 0;
    std::vector<std::uint32_t> patterns(3, 0);
    // Needs both bits of 0x3 and clears them on release, whereas script 2 needs only bit 0x1 and
    // clears nothing. Whichever is released first therefore decides whether the other is released
    // by the same SetEventFlag.
    script(1) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        const std::int32_t result = wait(r, c, rt, kWaitFlag, static_cast<std::uint32_t>(flag), 0x3, 0x10, kPattern);
        patterns[1] = word(kPattern);
        seq.push_back("first:" + std::to_string(result));
    };
    script(2) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        const std::int32_t result =
            wait(r, c, rt, kWaitFlag, static_cast<std::uint32_t>(flag), 0x1, 0x00, kPattern + 4);
        patterns[2] = word(kPattern + 4);
        seq.push_back("second:" + std::to_string(result));
    };
    script(3) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        std::memset(r + kPattern + 8, 0xEE, 4);
        const std::int32_t result =
            wait(r, c, rt, kWaitFlag, static_cast<std::uint32_t>(flag), 0x1, 0x00, kPattern + 8);
        seq.push_back("deleted:" + std::to_string(result) + (word(kPattern + 8) == 0xEEEEEEEEu ? " untouched" : ""));
    };
    // Steps below the other threads so they run until they wait or finish, then returns to the top
    // priority. Log entries made after it therefore follow everything those threads logged.
    auto settle = [](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        kernel(r, c, rt, kChangePriority, 0, 40);
        kernel(r, c, rt, 43, 40);
        kernel(r, c, rt, kChangePriority, 0, 1);
    };
    runMain(*runtime, [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        for (int variant = 0; variant < 2; ++variant) {
            putWords(kRecord, {0x2, 0, 0});
            flag = kernel(r, c, rt, kCreateFlag, kRecord);
            const std::int32_t first = createThread(r, c, rt, 20);
            // In variant 0 both threads have priority 20, so the first to arrive is released,
            // clears 0x3, and leaves the second waiting on 0. In variant 1 the second has priority
            // 10 and goes first without clearing, so both see 0x3. The bits end at 0 either way.
            const std::int32_t second = createThread(r, c, rt, variant == 0 ? 20 : 10);
            kernel(r, c, rt, kStartThread, first, 1);
            settle(r, c, rt);
            kernel(r, c, rt, kStartThread, second, 2);
            settle(r, c, rt);
            seq.push_back("set");
            // kernel() takes only two call arguments, so a2 is set by hand here instead of keeping
            // what an earlier call left in it.
            c->gpr[6].low = 0;
            kernel(r, c, rt, kSetFlag, static_cast<std::uint32_t>(flag), 0x3);
            settle(r, c, rt);
            seq.push_back("bits=" + std::to_string(lookupEventFlagInfo(flag)->bits));
            if (variant == 0) {
                // The second still waits on the cleared pattern; a delete releases it with -425.
                kernel(r, c, rt, kDeleteFlag, static_cast<std::uint32_t>(flag));
                settle(r, c, rt);
            }
            kernel(r, c, rt, 33, first);
            kernel(r, c, rt, 33, second);
        }
        // A flag without attribute bit 1 admits one waiter; the second gets -422 at once.
        putWords(kRecord, {0x0, 0, 0});
        flag = kernel(r, c, rt, kCreateFlag, kRecord);
        const std::int32_t waiter = createThread(r, c, rt, 20);
        kernel(r, c, rt, kStartThread, waiter, 3);
        settle(r, c, rt);
        c->gpr[6].low = 0;
        c->gpr[7].low = 0;
        // Bit 0x1 is not set either, yet the result is the multi-waiter error and not the
        // condition error, so the check for an existing waiter comes first, for poll as well as
        // wait.
        EXPECT_EQ(kernel(r, c, rt, kPollFlag, static_cast<std::uint32_t>(flag), 1), kErrorEventFlagMultiWaiter);
        EXPECT_EQ(kernel(r, c, rt, kWaitFlag, static_cast<std::uint32_t>(flag), 1), kErrorEventFlagMultiWaiter);
        kernel(r, c, rt, kDeleteFlag, static_cast<std::uint32_t>(flag));
        settle(r, c, rt);
    });
    EXPECT_THAT(seq, ElementsAre("set", "first:0", "bits=0", "second:-425", "set", "second:0", "first:0", "bits=0",
                                 "deleted:-425 untouched"));
    EXPECT_EQ(patterns[1], 0x3u);
    // This value comes from variant 1, which overwrites what script 2 stored in variant 0, when
    // its wait ended by deletion.
    EXPECT_EQ(patterns[2], 0x3u);
}

} // namespace
