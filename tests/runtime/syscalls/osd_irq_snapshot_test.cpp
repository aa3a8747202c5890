// The console configuration words behind the OSD syscalls, and the interrupt state as snapshot
// records; plus the sound-library and save-screen routines that answer without doing anything.
#include "runtime/stubs/ps2_stubs.h"
#include "runtime/syscalls/ps2_syscalls.h"
#include "tests/runtime/syscalls/kernel_kit.h"
#include "tests/support/subprocess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace quorel::kernel_kit;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Scratch address in main memory through which the OSD tests pass words and blocks in both
// directions, so a get overwrites whatever a test had put there.
constexpr std::uint32_t kWord = 0x000A0000;

// Calls kernel and library routines directly on one context, without a run. The OSD words are
// globals of the process, so they are reset both before and after a test; otherwise one test's
// settings would become the next one's starting state.
class KernelState : public testing::Test {
protected:
    void SetUp() override
    {
        runtime = makeRuntime();
        registerKitFunctions(*runtime);
        rdram = runtime->memory.getRDRAM();
        resetOsd();
    }
    void TearDown() override { resetOsd(); }
    // Clearing the initialized flag is the part that matters most: it makes the next get build the
    // defaults again from the runtime's time zone.
    static void resetOsd()
    {
        std::lock_guard<std::mutex> lock(g_osd_mutex);
        ps2_syscalls::g_osd_config_raw = 0;
        ps2_syscalls::g_osd_config2_raw = 0;
        ps2_syscalls::g_osd_config_initialized = false;
    }
    template <typename Routine>
    std::int32_t run(Routine routine, std::initializer_list<std::uint32_t> values)
    {
        const std::uint32_t* a = values.begin();
        // All eight argument registers, a0 to a3 and t0 to t3, are written and the ones without a
        // value become 0, so nothing left by an earlier call can pass for an argument.
        for (std::size_t i = 0; i < 8; ++i)
            ctx.gpr[4 + i].low = i < values.size() ? a[i] : 0;
        // A non-zero upper half before the call shows that the routine really writes the whole
        // 128-bit v0, and not just its lower 64 bits.
        ctx.gpr[2].high = 0x5555;
        routine(rdram, &ctx, runtime.get());
        EXPECT_EQ(ctx.gpr[2].high, 0u);
        return static_cast<std::int32_t>(ctx.gpr[2].low);
    }
    // Takes a plain offset into main memory with no masking or bounds check, so callers pass
    // addresses below its end. memcpy allows any alignment.
    std::uint32_t word(std::uint32_t address) const
    {
        std::uint32_t value = 0;
        std::memcpy(&value, rdram + address, 4);
        return value;
    }
    void put(std::uint32_t address, std::uint32_t value) { std::memcpy(rdram + address, &value, 4); }
    // Not a pure read: the first get after a reset also sets the defaults and with them fixes the
    // time zone.
    std::uint32_t getWord()
    {
        EXPECT_EQ(run(ps2_syscalls::GetOsdConfigParam, {kWord}), 0);
        return word(kWord);
    }
    std::vector<std::uint8_t> getBlock(std::uint32_t size)
    {
        // Fills eight bytes with a marker first, so the result shows exactly which bytes the
        // routine wrote and which it left alone.
        std::memset(rdram + kWord, 0xEE, 8);
        EXPECT_EQ(run(ps2_syscalls::GetOsdConfigParam2, {kWord, size}), 0);
        return std::vector<std::uint8_t>(rdram + kWord, rdram + kWord + 8);
    }

    std::unique_ptr<PS2Runtime> runtime;
    std::uint8_t* rdram = nullptr;
    R5900Context ctx;
};

TEST_F(KernelState, OsdDefaultsCarryTheRunsTimeZone)
{
    struct Case {
        std::int32_t zone;
        std::uint32_t word;
    };
    // The zone sits in the top 11 bits as a signed number: 540 is 0x21C, shifted left by 21 it
    // gives 0x43800000, and the remaining fields add 0x12011. Negative zones are stored in two's
    // complement, so -300 becomes 0x6D4 and gives 0xDA800000. Values that do not fit are clamped:
    // 2000 is stored as 1023 and -2000 as -1024.
    for (const Case& c : {Case{540, 0x43812011}, Case{-300, 0xDA812011}, Case{0, 0x00012011}, Case{2000, 0x7FE12011},
                          Case{-2000, 0x80012011}}) {
        // Without the reset, the later cases would keep the zone of the first.
        resetOsd();
        runtime->osdTimezoneMinutes = c.zone;
        EXPECT_EQ(getWord(), c.word) << c.zone;
        // Size 8 asks for more than the block has; four bytes are written and the other four keep
        // the marker.
        EXPECT_THAT(getBlock(8), ElementsAre(0, 0, 1, 1, 0xEE, 0xEE, 0xEE, 0xEE)) << c.zone;
    }
    // The zone is read once, when the defaults are set.
    runtime->osdTimezoneMinutes = 60;
    // Still the word of the last case, zone -2000, although the runtime now says 60.
    EXPECT_EQ(getWord(), 0x80012011u);

    resetOsd();
    runtime->osdTimezoneMinutes.reset();
    // SetOsdConfigParam is not in this list because it replaces the whole word and needs no
    // defaults. The other three need them, and a failed attempt leaves the state uninitialised, so
    // the next routine meets the same error.
    for (const TranslatedFunction routine :
         {ps2_syscalls::GetOsdConfigParam, ps2_syscalls::GetOsdConfigParam2, ps2_syscalls::SetOsdConfigParam2}) {
        try {
            run(routine, {kWord, 0});
            ADD_FAILURE() << "no error without a time zone";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Gate3 OSD timezone: workload RTC offset unbound");
        }
    }
    // A set before any get replaces the word directly; the second word then starts from zero.
    put(kWord, 0x0015E007 | 0x00000100);
    // Works although no time zone is bound. The word passed is 0x0015E107: bits 1 and 2 hold
    // screen type 3, bits 13 to 15 hold version 7 and bits 16 to 20 hold language 0x15. Clearing
    // the first and turning the second into 1 gives 0x00152101.
    EXPECT_EQ(run(ps2_syscalls::SetOsdConfigParam, {kWord}), 0);
    EXPECT_EQ(getWord(), 0x00152101u); // screen type 3 stored as 0, version 7 as 1
    // The block's bytes are the second word from its low end upwards: 0x15010000 reads as 0, 0, 1,
    // 0x15.
    EXPECT_THAT(getBlock(4), ElementsAre(0, 0, 1, 0x15, 0xEE, 0xEE, 0xEE, 0xEE));
    // Taken after the last routine call of the test, since it is held to the end of the scope and
    // a std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(g_osd_mutex);
    EXPECT_EQ(ps2_syscalls::g_osd_config2_raw, 0x15010000u);
}

TEST_F(KernelState, OsdBlocksByteByByte)
{
    runtime->osdTimezoneMinutes = 540;
    // Size 0 succeeds and writes nothing; it is not an error.
    EXPECT_THAT(getBlock(0), ElementsAre(0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE));
    EXPECT_THAT(getBlock(1), ElementsAre(0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE));
    EXPECT_THAT(getBlock(2), ElementsAre(0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE));
    EXPECT_THAT(getBlock(3), ElementsAre(0, 0, 1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE));

    // Size 1: byte 0 only; version and language stay.
    const std::uint8_t one[4] = {0x5A, 0x30, 2, 9};
    std::memcpy(rdram + kWord, one, 4);
    EXPECT_EQ(run(ps2_syscalls::SetOsdConfigParam2, {kWord, 1}), 0);
    // The 0x30, 2 and 9 passed behind the first byte were ignored.
    EXPECT_THAT(getBlock(4), ElementsAre(0x5A, 0, 1, 1, 0xEE, 0xEE, 0xEE, 0xEE));
    EXPECT_EQ(getWord(), 0x43812011u);
    // Size 4: byte 1's date bits 3 are stored as 0, language 0x25 whole in the second word and as 5 in
    // the first, version 5 as 1.
    const std::uint8_t four[4] = {0x11, 0xF0, 5, 0x25};
    std::memcpy(rdram + kWord, four, 4);
    EXPECT_EQ(run(ps2_syscalls::SetOsdConfigParam2, {kWord, 4}), 0);
    {
        std::lock_guard<std::mutex> lock(g_osd_mutex);
        // Byte 1 went in as 0xF0. Its top two bits hold 3, which is stored as 0, so 0x30 remains.
        EXPECT_EQ(ps2_syscalls::g_osd_config2_raw, 0x25013011u);
    }
    // Language 0x25 does not fit the five bits of the first word: 0x25 & 0x1F is 5, which turns
    // 0x4381 into 0x4385 in the upper half. The time zone bits are untouched.
    EXPECT_EQ(getWord(), 0x43852011u);
    // Byte 3 reads back as 5, the first word's value, although the second word holds 0x25.
    EXPECT_THAT(getBlock(4), ElementsAre(0x11, 0x30, 1, 5, 0xEE, 0xEE, 0xEE, 0xEE));
    // Here the top two bits of byte 1 hold 1, which is accepted, so 0x70 is kept whole. The 0xFF
    // lies beyond size 3 and must not be taken as a language.
    const std::uint8_t three[4] = {0x11, 0x70, 2, 0xFF};
    std::memcpy(rdram + kWord, three, 4);
    EXPECT_EQ(run(ps2_syscalls::SetOsdConfigParam2, {kWord, 3}), 0);
    EXPECT_EQ(getWord(), 0x43854011u); // version 2, language kept
    EXPECT_THAT(getBlock(4), ElementsAre(0x11, 0x70, 2, 5, 0xEE, 0xEE, 0xEE, 0xEE));

    // Addresses that do not resolve: the word must fit its region; each block byte resolves alone.
    std::uint8_t* const saved = ps2ScratchpadHostPtrStorage();
    const std::uint32_t before = getWord();
    testing::internal::CaptureStderr();
    // Main memory ends at 0x02000000, so a four-byte word here would run two bytes past it.
    EXPECT_EQ(run(ps2_syscalls::GetOsdConfigParam, {0x01FFFFFE}), -1);
    EXPECT_EQ(ctx.gpr[2].low, ~0ull);
    // The same at the end of the 16 KB scratchpad, 0x70004000. The scratchpad is still present at
    // this point, so it is the word's length that fails.
    EXPECT_EQ(run(ps2_syscalls::SetOsdConfigParam, {0x70003FFE}), -1);
    ps2ScratchpadHostPtrStorage() = nullptr;
    // The first two bytes, 0x6FFFFFFE and 0x6FFFFFFF, resolve and the third does not. That is why
    // the message names 0x70000000 and not the address passed.
    EXPECT_EQ(run(ps2_syscalls::GetOsdConfigParam2, {0x6FFFFFFE, 4}), -1);
    EXPECT_EQ(run(ps2_syscalls::SetOsdConfigParam2, {0x6FFFFFFF, 4}), -1);
    ps2ScratchpadHostPtrStorage() = saved;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "PS2 GetOsdConfigParam error: Invalid parameter address: 0x1fffffe\n"
              "PS2 SetOsdConfigParam error: Invalid parameter address: 0x70003ffe\n"
              "PS2 GetOsdConfigParam2 error: Invalid parameter address: 0x70000000\n"
              "PS2 SetOsdConfigParam2 error: Invalid parameter address: 0x70000000\n");
    // The failed sets changed nothing, even the one whose first byte could be read.
    EXPECT_EQ(getWord(), before);
    // Through the syscall numbers.
    EXPECT_EQ(kernel(rdram, &ctx, runtime.get(), 75, kWord), 0);
    EXPECT_EQ(word(kWord), before);
    EXPECT_EQ(kernel(rdram, &ctx, runtime.get(), 74, kWord), 0);
}

// Run as a child, in a process where nothing registered a handler: the counters of a fresh start.
TEST(IrqSnapshotChild, DISABLED_FreshCounters)
{
    // Starts with three records, so a printed count of 0 shows that the export replaces the
    // vector's contents and does not append to them.
    std::vector<ps2_syscalls::IrqHandlerSnapshotRecord> records(3);
    ps2_syscalls::IrqHandlerSnapshotCounters c;
    ps2_syscalls::exportIrqHandlerState(records, c);
    // The parent test compares this text literally, so format and order of the counters must
    // change in both places together.
    std::printf("records=%zu counters=%x %x %d %d %d %d %d %d\n", records.size(), c.enabledIntcMask, c.enabledDmacMask,
                c.nextIntcHandlerId, c.nextDmacHandlerId, c.intcHeadOrder, c.intcTailOrder, c.dmacHeadOrder,
                c.dmacTailOrder);
}

// Arguments of the handlers in the order they ran. Nothing empties it by itself, so a test clears
// it before a dispatch it wants to check.
std::vector<std::uint32_t> s_dispatched;
// The handler's registered argument arrives in a1. Returning to ra ends the handler's invocation.
void handlerA(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    s_dispatched.push_back(static_cast<std::uint32_t>(ctx->gpr[5].low));
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

TEST_F(KernelState, InterruptStateRoundTripsThroughSnapshotRecords)
{
    // The counters belong to the process and other tests may have moved them, so the start values
    // are read in a new process running this same binary. The child test is disabled to keep it
    // out of normal runs, hence the flag that enables it.
    const auto fresh = quorel::testing::runProcess(
        "/proc/self/exe",
        {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=IrqSnapshotChild.DISABLED_FreshCounters"},
        quorel::testing::ProcessOptions{});
    ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
    EXPECT_THAT(fresh.out, HasSubstr("records=0 counters=ffffffff ffffffff 1 1 0 1000 0 1000\n"));

    // Handlers are guest functions called from outside a run, so the test thread has to hold guest
    // execution.
    GuestHold hold(*runtime);
    constexpr std::uint32_t kHandler = 0x00240000;
    runtime->registerFunction(kHandler, &handlerA);
    ps2_syscalls::notifyRuntimeStop();
    // After the stop has removed the handlers, an empty import puts the counters at the same
    // values the child printed, which makes the ids and orders below predictable.
    ps2_syscalls::importIrqHandlerState({}, {0xFFFFFFFF, 0xFFFFFFFF, 1, 1, 0, 1000, 0, 1000});
    // Sets the registers itself and does not go through `run`, because gp and sp are captured with
    // the handler and checked in its record. The position in a2 is 0 for the head and 1 for the
    // tail.
    const auto add = [&](std::uint32_t cause, std::uint32_t next, std::uint32_t arg) {
        ctx.gpr[4].low = cause;
        ctx.gpr[5].low = kHandler;
        ctx.gpr[6].low = next;
        ctx.gpr[7].low = arg;
        ctx.gpr[28].low = 0x00470000;
        ctx.gpr[29].low = 0x01F00000;
        ps2_syscalls::AddDmacHandler(rdram, &ctx, runtime.get());
        return static_cast<std::int32_t>(ctx.gpr[2].low);
    };
    EXPECT_EQ(add(2, 1, 0x11), 1); // at the tail
    EXPECT_EQ(add(2, 0, 0x22), 2); // at the head
    std::vector<ps2_syscalls::IrqHandlerSnapshotRecord> records;
    ps2_syscalls::IrqHandlerSnapshotCounters counters;
    ps2_syscalls::exportIrqHandlerState(records, counters);
    // Records come out by id, not in dispatch order. The order field carries the position: the
    // tail counter went from 1000 to 1001 for the first handler, the head counter from 0 to -1 for
    // the second.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, 1u);
    EXPECT_EQ(records[0].id, 1);
    EXPECT_EQ(records[0].order, 1001);
    EXPECT_EQ(records[0].arg, 0x11u);
    EXPECT_EQ(records[0].gp, 0x00470000u);
    EXPECT_EQ(records[0].sp, 0x01F00000u);
    EXPECT_EQ(records[0].enabled, 1u);
    EXPECT_EQ(records[1].id, 2);
    EXPECT_EQ(records[1].order, -1);
    EXPECT_EQ(counters.nextDmacHandlerId, 3);
    EXPECT_EQ(counters.dmacHeadOrder, -1);
    EXPECT_EQ(counters.dmacTailOrder, 1001);
    // The records' bytes are what a snapshot stores.
    std::uint32_t raw[9];
    std::memcpy(raw, &records[0], sizeof raw);
    EXPECT_THAT(raw, ElementsAre(1u, 1u, 2u, kHandler, 0x11u, 0x00470000u, 0x01F00000u, 1u, 1001u));

    s_dispatched.clear();
    ps2_syscalls::dispatchDmacHandlersForCause(rdram, runtime.get(), 2);
    const std::vector<std::uint32_t> order = s_dispatched;
    // The lowest order runs first, so -1 (0x22) comes before 1001 (0x11).
    EXPECT_THAT(order, ElementsAre(0x22u, 0x11u));
    // Removed, imported back: the same dispatch order and the counting goes on.
    ps2_syscalls::notifyRuntimeStop();
    s_dispatched.clear();
    // Shows that the stop really removed the handlers; otherwise the match after the import would
    // prove nothing.
    ps2_syscalls::dispatchDmacHandlersForCause(rdram, runtime.get(), 2);
    EXPECT_TRUE(s_dispatched.empty());
    ps2_syscalls::importIrqHandlerState(records, counters);
    ps2_syscalls::dispatchDmacHandlersForCause(rdram, runtime.get(), 2);
    EXPECT_EQ(s_dispatched, order);
    // Id 3 shows that the id counter was restored too. The head counter goes on from -1 to -2,
    // which puts this handler in front of the others.
    EXPECT_EQ(add(2, 0, 0x33), 3);
    s_dispatched.clear();
    ps2_syscalls::dispatchDmacHandlersForCause(rdram, runtime.get(), 2);
    EXPECT_THAT(s_dispatched, ElementsAre(0x33u, 0x22u, 0x11u));

    // Records are taken as they are: any non-zero kind is DMAC, any non-zero enabled is enabled, a later
    // record with the same kind and id replaces the earlier one.
    ps2_syscalls::importIrqHandlerState({{7, 5, 9, kHandler, 0x44, 0, 0, 5, 10},
                                         {0, 5, 9, kHandler, 0x55, 0, 0, 0, 10},
                                         {7, 5, 9, kHandler, 0x66, 0, 0, 5, 10}},
                                        counters);
    std::vector<ps2_syscalls::IrqHandlerSnapshotRecord> again;
    ps2_syscalls::exportIrqHandlerState(again, counters);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].kind, 0u);
    EXPECT_EQ(again[0].enabled, 0u);
    // Kind 7 and enabled 5 come back as 1: the export writes normalised values, not the ones
    // imported. The records of kind 0 come first.
    EXPECT_EQ(again[1].kind, 1u);
    EXPECT_EQ(again[1].arg, 0x66u);
    EXPECT_EQ(again[1].enabled, 1u);
    s_dispatched.clear();
    ps2_syscalls::dispatchDmacHandlersForCause(rdram, runtime.get(), 9);
    EXPECT_THAT(s_dispatched, ElementsAre(0x66u));

    // An empty import keeps the counting where the capture left it; counters at their limits wrap.
    ps2_syscalls::importIrqHandlerState({}, {0xFFFFFFFF, 0xFFFFFFFF, 1, 40, INT_MIN, 1000, INT_MIN, INT_MAX});
    ps2_syscalls::exportIrqHandlerState(again, counters);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(add(2, 0, 0), 40);
    EXPECT_EQ(add(2, 1, 0), 41);
    ps2_syscalls::exportIrqHandlerState(again, counters);
    ASSERT_EQ(again.size(), 2u);
    // Head: INT_MIN - 1 wraps to INT_MAX. Tail: INT_MAX + 1 wraps to INT_MIN.
    EXPECT_EQ(again[0].order, INT_MAX);
    EXPECT_EQ(again[1].order, INT_MIN);
    // The handlers and counters outlive the fixture, so the test leaves them as at a fresh start.
    ps2_syscalls::notifyRuntimeStop();
    ps2_syscalls::importIrqHandlerState({}, {0xFFFFFFFF, 0xFFFFFFFF, 1, 1, 0, 1000, 0, 1000});
}

// The routine keeps one value between calls and answers with it. Two commands can change it, the
// init routine sets it to 0, and the steps below build on each other, so their order matters.
TEST_F(KernelState, SoundLibraryRemoteRecordsATransferValue)
{
    // Supplies both places the value can come from: t0, which is the fifth entry given to `run`,
    // and the word at sp + 16.
    const auto remote = [&](std::uint32_t command, std::uint32_t t0, std::uint32_t stackWord) {
        const std::uint32_t sp = 0x000B0000;
        put((sp + 16) & 0x01FFFFFF, stackWord);
        ctx.gpr[29].low = sp;
        return static_cast<std::uint32_t>(run(ps2_stubs::sceSdRemote, {1, command, 0, 0, t0}));
    };
    EXPECT_EQ(run(ps2_stubs::sceSdRemoteInit, {}), 0);
    EXPECT_EQ(remote(0x80E0, 0x123456, 0), 0x123456u);
    EXPECT_EQ(remote(0x1234, 0x777777, 0x999), 0x123456u); // any other command: unchanged
    // The top bit is not kept: 0x80000123 is recorded as 0x123.
    EXPECT_EQ(remote(0x80D0, 0x80000123, 0), 0x123u);
    // With t0 at 0 the stack word is used, as the next line shows; when that is 0 as well, the old
    // value stays.
    EXPECT_EQ(remote(0x80D0, 0, 0), 0x123u);
    EXPECT_EQ(remote(0x80D0, 0, 0x4000), 0x4000u);
    // The stack word read across the end of main memory continues at its start.
    rdram[0] = 0x02;
    rdram[1] = 0x00;
    rdram[0x1FFFFFE] = 0x34;
    rdram[0x1FFFFFF] = 0x12;
    // sp + 16 is 0x01FFFFFE, so two bytes come from the end of memory and two from address 0:
    // 0x34, 0x12, 0x02, 0x00 make 0x00021234. The registers are set by hand because the helper
    // would write its stack word over these bytes and past the end.
    ctx.gpr[29].low = 0x01FFFFEE;
    EXPECT_EQ(static_cast<std::uint32_t>(run(ps2_stubs::sceSdRemote, {1, 0x80E0, 0, 0, 0})), 0x21234u);
    EXPECT_EQ(ctx.gpr[2].high, 0u);
    EXPECT_EQ(run(ps2_stubs::sceSdRemoteInit, {}), 0);
    // An unrelated command serves as a plain read here and shows that the init cleared the value.
    EXPECT_EQ(remote(0x1234, 0x777777, 0), 0u);
    EXPECT_EQ(run(ps2_stubs::sceSSyn_SetOutputMode, {3}), 0);
    // The synthesizer routines report themselves: the first call ends the run.
    testing::internal::CaptureStderr();
    EXPECT_THROW(run(ps2_stubs::sceSynthesizerAmpProcI, {}), std::runtime_error);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("sceSynthesizerAmpProcI"));
}

TEST_F(KernelState, SaveScreenRoutinesAnswerAtOnce)
{
    struct Fixed {
        const char* name;
        TranslatedFunction routine;
        std::int32_t result;
    };
// Takes the name once for both the text and the function, so a failure names the routine that
// really ran.
#define FIXED(name, value)                                                                                             \
    Fixed { #name, ps2_stubs::name, value }
    const Fixed fixed[] = {
        FIXED(mcCallMessageTypeSe, 0),
        FIXED(mcDispFileName, 0),
        FIXED(mcDispFileNumber, 0),
        FIXED(mcDisplayFileSelectWindow, 0),
        FIXED(mcDisplaySelectFileInfo, 0),
        FIXED(mcDisplaySelectFileInfoMesCount, 0),
        FIXED(mcDispWindowCurSol, 0),
        FIXED(mcDispWindowFoundtion, 0),
        FIXED(mcGetPortSelectDirInfo, 0),
        FIXED(mcSetStringSaveFile, 0),
        FIXED(mcSetTyepWriteMode, 0),
        FIXED(mceGetInfoApdx, 0),
        FIXED(mceIntrReadFixAlign, 0),
        FIXED(mceStorePwd, 0),
        FIXED(mcCheckReadStartConfigFile, 1),
        FIXED(mcCheckReadStartSaveFile, 1),
        FIXED(mcCheckWriteStartConfigFile, 1),
        FIXED(mcCheckWriteStartSaveFile, 1),
        FIXED(mcCreateConfigInit, 1),
        FIXED(mcCreateFileSelectWindow, 1),
        FIXED(mcCreateIconInit, 1),
        FIXED(mcCreateSaveFileInit, 1),
        FIXED(mcNewCreateConfigFile, 1),
        FIXED(mcNewCreateIcon, 1),
        FIXED(mcNewCreateSaveFile, 1),
        FIXED(mcReadIconData, 1),
        FIXED(mcReadStartConfigFile, 1),
        FIXED(mcReadStartSaveFile, 1),
        FIXED(mcSelectSaveFileCheck, 1),
        FIXED(mcWriteIconData, 1),
        FIXED(mcWriteStartConfigFile, 1),
        FIXED(mcWriteStartSaveFile, 1),
        FIXED(mcGetIconCapacitySize, 0x4000),
        FIXED(mcGetIconFileCapacitySize, 0x4000),
        FIXED(mcGetConfigCapacitySize, 0x8000),
        FIXED(mcGetSaveFileCapacitySize, 0x80000),
        FIXED(mcGetFreeCapacitySize, 0x1000000),
    };
#undef FIXED
    // The arguments are arbitrary non-zero values; the answers do not come from them. `run` also
    // checks that the upper half of v0 is cleared.
    for (const Fixed& f : fixed)
        EXPECT_EQ(run(f.routine, {0x12, 0x34}), f.result) << f.name;

    // The cursor is shared by the init, move, set and get routines and stays within -1 to 15. The
    // steps below depend on the position left by the one before.
    const auto cursor = [&] { return run(ps2_stubs::mcGetFileSelectWindowCursol, {}); };
    EXPECT_EQ(run(ps2_stubs::mcSelectFileInfoInit, {}), 1);
    EXPECT_EQ(cursor(), 0);
    // 0 - 3 is clamped to -1, the lowest position. The amount is the second argument, and the move
    // itself answers 0 and not the new position.
    EXPECT_EQ(run(ps2_stubs::mcMoveFileSelectWindowCursor, {0, static_cast<std::uint32_t>(-3)}), 0);
    EXPECT_EQ(cursor(), -1);
    EXPECT_EQ(ctx.gpr[2].low, ~0ull);
    EXPECT_EQ(run(ps2_stubs::mcSetFileSelectWindowCursol, {0, 14}), 0);
    // 14 + 5 is 19 and is clamped to 15.
    run(ps2_stubs::mcMoveFileSelectWindowCursor, {0, 5});
    EXPECT_EQ(cursor(), 15);
    run(ps2_stubs::mcSetFileSelectWindowCursol, {0, 7});
    EXPECT_EQ(cursor(), 7);
    run(ps2_stubs::mcSetFileSelectWindowCursol, {0, static_cast<std::uint32_t>(-9)});
    EXPECT_EQ(cursor(), -1);
    run(ps2_stubs::mcSetFileSelectWindowCursol, {0, 15});
    // The sum is made in 32 bits before clamping: 15 + 0x7FFFFFFF is 0x8000000E, a negative
    // number, so the cursor ends at the low limit.
    run(ps2_stubs::mcMoveFileSelectWindowCursor, {0, static_cast<std::uint32_t>(INT_MAX)}); // wraps negative
    EXPECT_EQ(cursor(), -1);
    // From -1 the same step gives 0x7FFFFFFE without wrapping, which is clamped to the high limit.
    run(ps2_stubs::mcMoveFileSelectWindowCursor, {0, static_cast<std::uint32_t>(INT_MAX)});
    EXPECT_EQ(cursor(), 15);
    EXPECT_EQ(run(ps2_stubs::mcSetFileSelectWindowCursolInit, {}), 0);
    EXPECT_EQ(cursor(), 0);

    // Six bytes, so the terminating zero is copied too. The answer is the address of that zero,
    // five past the start.
    std::memcpy(rdram + 0x100000, "SAVE1", 6);
    EXPECT_EQ(run(ps2_stubs::mcGetStringEnd, {0x100000}), 0x100005);
    // Address 0 is answered with 0 and is not treated as a string to measure.
    EXPECT_EQ(run(ps2_stubs::mcGetStringEnd, {0}), 0);
}

} // namespace
