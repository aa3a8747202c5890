// Syscall dispatch: the fixed table over its whole range, the entry through handleSyscall, the
// unknown-syscall reporter, the answers of the dispatcher itself and the guest's overrides with their
// mirrors and fallbacks.
#include "runtime/syscalls/ps2_syscalls.h"
#include "tests/runtime/syscalls/kernel_kit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <string>

using namespace quorel::kernel_kit;
using testing::HasSubstr;
using testing::Not;

namespace {

// One expected answer of syscallOperationName: the name it returns and the flag it writes through
// its second argument.
struct Row {
    const char* name;
    bool nullRdram = false;
};

// The kernel's table as the console documents it.
std::map<std::int32_t, Row> expectedTable()
{
    // Keyed by the signed number, so an entry such as -67 stands for the guest value 0xFFFFFFBD.
    std::map<std::int32_t, Row> t;
    // Assigns a whole new Row, so the flag falls back to false and a number listed twice keeps the
    // later name. The loop that sets the flags therefore has to come after the last add.
    auto add = [&t](std::initializer_list<std::int32_t> numbers, const char* name) {
        for (std::int32_t n : numbers)
            t[n] = {name};
    };
    add({1}, "ResetEE");
    add({2}, "GsSetCrt");
    add({60}, "SetupThread");
    add({61}, "SetupHeap");
    add({62}, "EndOfHeap");
    add({74}, "SetOsdConfigParam");
    add({75}, "GetOsdConfigParam");
    add({90}, "Copy");
    add({91}, "GetEntryAddress");
    add({110}, "SetOsdConfigParam2");
    add({111}, "GetOsdConfigParam2");
    add({130}, "InitTLB");
    add({131}, "FindAddress");
    add({116}, "SetSyscall");
    add({4, 35}, "ExitThread");
    add({32}, "CreateThread");
    add({33}, "DeleteThread");
    add({34}, "StartThread");
    add({36}, "ExitDeleteThread");
    // Two numbers under one name share an operation, here the plain call and its negative form.
    // Some negative forms have a name of their own instead, such as -54 or -26, and must be listed
    // apart.
    add({37, -38}, "TerminateThread");
    add({41, -42}, "ChangeThreadPriority");
    add({43, -44}, "RotateThreadReadyQueue");
    add({45, -46}, "ReleaseWaitThread");
    add({48, -49}, "ReferThreadStatus");
    add({50}, "SleepThread");
    add({51, -52}, "WakeupThread");
    add({53}, "CancelWakeupThread");
    add({-54}, "iCancelWakeupThread");
    add({55, -56}, "SuspendThread");
    add({57, -58}, "ResumeThread");
    add({64}, "CreateSema");
    add({65, -73}, "DeleteSema");
    add({66, -67}, "SignalSema");
    add({68}, "WaitSema");
    add({69, -70}, "PollSema");
    add({71, -72}, "ReferSemaStatus");
    add({80}, "CreateEventFlag");
    add({81}, "DeleteEventFlag");
    add({82, -83}, "SetEventFlag");
    add({84, -85}, "ClearEventFlag");
    add({86}, "WaitEventFlag");
    add({87, -88}, "PollEventFlag");
    add({89, -90}, "ReferEventFlagStatus");
    add({24, 252, -30, -253}, "SetAlarm");
    add({25, 254}, "CancelAlarm");
    add({-31, -255}, "iCancelAlarm");
    add({16}, "AddIntcHandler");
    add({17}, "RemoveIntcHandler");
    add({18}, "AddDmacHandler");
    add({19}, "RemoveDmacHandler");
    add({20}, "EnableIntc");
    add({21}, "DisableIntc");
    add({22}, "EnableDmac");
    add({23}, "DisableDmac");
    add({-26}, "iEnableIntc");
    add({-27}, "iDisableIntc");
    add({-28}, "iEnableDmac");
    add({-29}, "iDisableDmac");
    add({92, -92}, "EnableIntcHandler");
    add({93, -93}, "DisableIntcHandler");
    add({94, -94}, "EnableDmacHandler");
    add({95, -95}, "DisableDmacHandler");
    add({115}, "SetVSyncFlag");
    add({119, -119}, "sceSifSetDma");
    add({47, -47}, "GetThreadId");
    add({97, 98, 100, 104, 106, 120, 133, -104, -106, -120}, "ReturnZero");
    add({112, -112}, "GsGetIMR");
    add({113, -113}, "GsPutIMR");
    add({118, -118}, "ReturnMinusOne");
    add({124, -124}, "NoEffect");
    add({127}, "MemorySize");
    // operator[] would create a row with a null name for a number not added above, and the name
    // comparison would then fail for it. Add a number to the table before listing it here.
    for (std::int32_t n : {-42, -44, -46, -52, -67, -70, -73, -83, -85})
        t[n].nullRdram = true;
    return t;
}

TEST(SyscallTable, EveryNumberRoutesToItsOperationAndAllOthersAreUnknown)
{
    const auto expected = expectedTable();
    // Both ends are real entries: -255 is iCancelAlarm and 254 is CancelAlarm.
    for (std::int32_t n = -255; n <= 254; ++n) {
        // Starts as true so that an unknown number proves the lookup writes false; a lookup that
        // left the flag alone would fail.
        bool nullRdram = true;
        const char* name = ps2_syscalls::syscallOperationName(static_cast<std::uint32_t>(n), &nullRdram);
        const auto row = expected.find(n);
        if (row == expected.end()) {
            EXPECT_EQ(name, nullptr) << "number " << n;
            EXPECT_FALSE(nullRdram) << "number " << n;
            continue;
        }
        ASSERT_NE(name, nullptr) << "number " << n;
        EXPECT_STREQ(name, row->second.name) << "number " << n;
        EXPECT_EQ(nullRdram, row->second.nullRdram) << "number " << n;
    }
    // The values just outside the range and two far from it: 255 follows 254, 0xFFFFFF00 is -256
    // as a signed number, and 0x80000000 is the one value whose negation overflows.
    for (std::uint32_t n : {255u, 0x80000000u, 0xFFFFFF00u, 512u}) {
        EXPECT_EQ(ps2_syscalls::syscallOperationName(n), nullptr) << n;
        R5900Context ctx;
        // 77 is a marker: a refused number returns false and leaves v0 to the caller. The null
        // memory and runtime mean the refusal has to come before either is needed.
        ctx.gpr[2].low = 77;
        EXPECT_FALSE(ps2_syscalls::dispatchNumericSyscall(n, nullptr, &ctx, nullptr));
        EXPECT_EQ(ctx.gpr[2].low, 77u);
    }
}

// Gives each test a fresh runtime and one register context that lives through all its calls, so a
// register set for one syscall is still there for the next unless something overwrites it. The
// override tables are global and outlive the runtime, which is why they are emptied on both sides
// of a test.
class Kernel : public testing::Test {
protected:
    void SetUp() override
    {
        // Tests outside this fixture can leave entries behind: the KernelRun test that overrides
        // syscall 2 never calls clearOverrides.
        clearOverrides();
        runtime = makeRuntime();
        registerKitFunctions(*runtime);
        rdram = runtime->memory.getRDRAM();
        hold = std::make_unique<GuestHold>(*runtime);
        // The record is shared by all tests, and several of them check an exact number of handler
        // calls.
        lastKitCall() = KitCall{};
    }
    void TearDown() override { clearOverrides(); }

    static void clearOverrides()
    {
        // One mutex guards both tables. It is not recursive, so the tests close the locked block
        // before they make another syscall or start-up call.
        std::lock_guard<std::mutex> lock(g_syscall_override_mutex);
        g_syscall_overrides.clear();
        g_syscall_mirror_addrs.clear();
    }

    // Takes a plain offset into guest RAM, without any address translation; memcpy keeps the read
    // valid whatever the alignment.
    std::uint32_t word(std::uint32_t offset) const
    {
        std::uint32_t value = 0;
        std::memcpy(&value, rdram + offset, 4);
        return value;
    }

    // A syscall as translated code makes it, with the code field given; stderr comes back.
    std::string call(std::uint32_t code, std::uint32_t v1 = 0)
    {
        // Always overwrites v1, with 0 by default, so a test has to pass v1 here; a value put in
        // gpr[3] beforehand is lost.
        ctx.gpr[3].low = v1;
        testing::internal::CaptureStderr();
        runtime->handleSyscall(rdram, &ctx, code);
        return testing::internal::GetCapturedStderr();
    }

    // Goes through the guest's own syscall 116, so it overwrites a0, a1 and v1. Set the arguments
    // of the call under test after it, not before. Its stderr output is dropped.
    void setSyscall(std::int32_t number, std::uint32_t handler)
    {
        ctx.gpr[4].low = static_cast<std::uint32_t>(number);
        ctx.gpr[5].low = handler;
        call(116);
    }

    std::unique_ptr<PS2Runtime> runtime;
    // Declared after runtime and so destroyed before it, since the hold was built on a reference
    // to that runtime.
    std::unique_ptr<GuestHold> hold;
    std::uint8_t* rdram = nullptr;
    R5900Context ctx;
};

TEST_F(Kernel, TheNumberIsTheCodeFieldUnlessItIsZeroThenV1)
{
    ctx.gpr[2].low = 5;
    call(127, 124); // 127 from the code field; v1 names 124, which would keep v0
    EXPECT_EQ(ctx.gpr[2].low, 0x2000000u);
    ctx.gpr[2].low = 5;
    // A nonzero upper half shows that 124 touches neither half of v0, and gives the next call
    // something to clear.
    ctx.gpr[2].high = 9;
    call(0, 124);
    EXPECT_EQ(ctx.gpr[2].low, 5u);
    EXPECT_EQ(ctx.gpr[2].high, 9u);
    call(0, 0xFFFFFF8Au); // -118: v0 = -1 over the low 64 bits, high half cleared
    EXPECT_EQ(ctx.gpr[2].low, ~0ull);
    EXPECT_EQ(ctx.gpr[2].high, 0u);
    call(0, 0xFFFFFFD1u); // -47: the current thread id
    EXPECT_EQ(static_cast<std::int64_t>(ctx.gpr[2].low), g_currentThreadId);
}

TEST_F(Kernel, UnknownNumbersAreReportedWithTheirCountAndAnswerZero)
{
    ctx.gpr[2].low = 0x1234;
    // With the upper half set, the zero answer is seen to cover all 128 bits of v0.
    ctx.gpr[2].high = 1;
    ctx.gpr[4].low = 0xA0;
    ctx.gpr[5].low = 0xA1;
    ctx.gpr[6].low = 0xA2;
    ctx.gpr[7].low = 0xFFFFFFFF000000A3ull; // only the low word is shown
    ctx.gpr[31].low = 0x100200;
    ctx.pc = 0x100100;
    // 300 is 0x12c and lies above the table's last number. The code field is 0, so the line shows
    // Encoded=0x0 while the chosen number comes from v1.
    const std::string first = call(0, 300);
    EXPECT_EQ(first, "[Syscall TODO] encoded=0x0 v1=0x12c v0=0x1234 a0=0xa0 a1=0xa1 a2=0xa2 a3=0xa3 pc=0x100100\n"
                     "Warning: Unimplemented PS2 syscall called. PC=0x100100, RA=0x100200, Encoded=0x0, v0=0x1234, "
                     "v1=0x12c, Chosen=0x12c\n"
                     "  Args: $a0=0xa0, $a1=0xa1, $a2=0xa2, $a3=0xa3\n"
                     "  -> Unknown syscallId=0x12c hits=1\n");
    EXPECT_EQ(ctx.gpr[2].low, 0u);
    EXPECT_EQ(ctx.gpr[2].high, 0u);

    // The count line comes again only at the 5000th report; the three header lines every time.
    std::string rest;
    // One capture spans the whole loop; call() cannot be used inside it because gtest allows only
    // one stderr capture at a time.
    testing::internal::CaptureStderr();
    // Starts at 2 because the call above was the first report, so the last pass is report 5000 and
    // the loop makes 4999 calls.
    for (int i = 2; i <= 5000; ++i) {
        ctx.gpr[3].low = 300;
        runtime->handleSyscall(rdram, &ctx, 0);
    }
    rest = testing::internal::GetCapturedStderr();
    const auto count = [&rest](const std::string& needle) {
        std::size_t n = 0;
        for (std::size_t at = rest.find(needle); at != std::string::npos; at = rest.find(needle, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("[Syscall TODO]"), 4999u);
    EXPECT_EQ(count("-> Unknown syscallId"), 1u);
    EXPECT_THAT(rest, HasSubstr("  -> Unknown syscallId=0x12c hits=5000\n"));

    // A code field is the chosen number even when v1 names another one.
    EXPECT_THAT(call(301, 7), HasSubstr("Encoded=0x12d, v0=0x0, v1=0x7, Chosen=0x12d\n  Args:"));
}

TEST_F(Kernel, ImrIsReadAndReplacedWithThePreviousValueSplitOverV0AndV1)
{
    // A reference into the register block, so the later checks see what the syscalls stored.
    std::uint64_t& imr = runtime->memory.gsPrivilegedRegisters()[PS2Memory::IMR];
    // Wider than 32 bits on purpose: v0 receives the full value and v1 the upper word, 0x123456789
    // >> 32 = 1.
    imr = 0x123456789ull;
    call(112);
    EXPECT_EQ(ctx.gpr[2].low, 0x123456789ull);
    EXPECT_EQ(ctx.gpr[3].low, 0x1u);

    // Replacing IMR must also advance this counter, which is read here just before the write.
    const std::uint64_t generation = jxo::guest_time::quiet_generation.load();
    ctx.gpr[4].low = 0x7F00;
    ctx.gpr[5].low = 0;
    call(113);
    EXPECT_EQ(imr, 0x7F00u);
    EXPECT_EQ(ctx.gpr[2].low, 0x123456789ull);
    EXPECT_EQ(ctx.gpr[3].low, 0x1u);
    EXPECT_GT(jxo::guest_time::quiet_generation.load(), generation);

    // Without a runtime nothing is written and 0 comes back.
    ctx.gpr[4].low = 0x1;
    // Calls the table directly, since handleSyscall needs a runtime. -113 is the negative form of
    // the same operation.
    ps2_syscalls::dispatchNumericSyscall(static_cast<std::uint32_t>(-113), rdram, &ctx, nullptr);
    EXPECT_EQ(imr, 0x7F00u);
    EXPECT_EQ(ctx.gpr[2].low, 0u);
    EXPECT_EQ(ctx.gpr[3].low, 0u);
}

TEST_F(Kernel, AnOverrideRunsOnACopyAndOnlyV0Changes)
{
    // The table answers 0 for 100, so the handler's sum 1 + 2 + 3 + 4 = 10 cannot be mistaken for
    // it. The mirror word lies at 0x11F80 + 4 * 100 = 0x12110.
    setSyscall(100, kReturn);
    EXPECT_EQ(word(0x11F80 + 4 * 100), kReturn);
    ctx.gpr[4].low = 1;
    ctx.gpr[5].low = 2;
    ctx.gpr[6].low = 3;
    // The upper word is set to show that the handler takes only the low 32 bits: it sees 4.
    ctx.gpr[7].low = 0xFFFFFFFF00000004ull;
    ctx.gpr[29].low = 0x1FFF000;
    ctx.gpr[31].low = 0x123450;
    ctx.pc = 0x123440;
    // Taken after all registers are set and before the call, as the base for the byte comparison
    // below.
    const R5900Context before = ctx;
    const std::string err = call(100);
    EXPECT_EQ(err, "");
    EXPECT_EQ(lastKitCall().calls, 1);
    EXPECT_EQ(lastKitCall().args[0], 1u);
    EXPECT_EQ(lastKitCall().args[3], 4u);
    // The copy returns to the sentinel instead of the guest's 0x123450, which is how the nested
    // run finds its end.
    EXPECT_EQ(lastKitCall().ra, ps2_syscalls::kInvokeReturnSentinel);
    EXPECT_NE(lastKitCall().sp, 0x1FFF000u); // a stack of its own
    EXPECT_EQ(ctx.gpr[2].low, 10u);
    R5900Context expected = before;
    expected.gpr[2] = ctx.gpr[2];
    // call() writes v1 itself before the syscall, so v1 is left out of the comparison along with
    // v0. Every other register must be unchanged.
    expected.gpr[3] = ctx.gpr[3];
    EXPECT_EQ(std::memcmp(&expected, &ctx, sizeof ctx), 0);

    // The vector table reads the handler back.
    ctx.gpr[4].low = 100;
    call(91);
    EXPECT_EQ(ctx.gpr[2].low, kReturn);

    // Handler 0 removes the override and clears its mirror; the table answers again.
    setSyscall(100, 0);
    EXPECT_EQ(word(0x11F80 + 4 * 100), 0u);
    call(100);
    EXPECT_EQ(ctx.gpr[2].low, 0u);
    // Still 1 from the earlier call: the removed handler did not run again.
    EXPECT_EQ(lastKitCall().calls, 1);
}

TEST_F(Kernel, AFailedOverrideFallsBackToTheTableWithItsLine)
{
    ctx.pc = 0x100010;
    ctx.gpr[31].low = 0x100020;
    struct Case {
        const char* what;
        std::uint32_t handler;
        std::vector<std::string> lines; // in order, each a whole-line pattern
    };
    // An address without a function yields the fallback line alone. A handler that starts and
    // fails is reported first with its reason: kLoop never leaves its pc and is stopped at step
    // 8193, kJumpZero ends with pc 0 after one step. 0x64 is syscall 100.
    const std::vector<Case> cases = {
        {"no function",
         0x00300000,
         {"\\[SyscallOverride:fallback\\] syscall=0x64 handler=0x300000 pc=0x100010 ra=0x100020"}},
        {"looping",
         kLoop,
         {"\\[SyscallOverride:invoke-failed\\] func=0x200100 exitPc=0x200100 ra=0xfff000 steps=8193 "
          "reason=same-pc-limit",
          "\\[SyscallOverride:fallback\\] syscall=0x64 handler=0x200100 pc=0x100010 ra=0x100020"}},
        {"throws nothing, jumps to 0",
         kJumpZero,
         {"\\[SyscallOverride:invoke-failed\\] func=0x200200 exitPc=0x0 ra=0xfff000 steps=1 reason=null-pc",
          "\\[SyscallOverride:fallback\\] syscall=0x64 handler=0x200200 pc=0x100010 ra=0x100020"}},
    };
    for (const Case& c : cases) {
        setSyscall(100, c.handler);
        // 99 makes sure the 0 checked below was written by the table and not left over.
        ctx.gpr[2].low = 99;
        const std::string err = call(100);
        EXPECT_EQ(ctx.gpr[2].low, 0u) << c.what; // 100 in the table answers 0
        std::string pattern;
        for (const std::string& line : c.lines)
            pattern += line + "\n";
        // regex_match has to cover the whole text, so an additional or reordered line fails the
        // case.
        EXPECT_TRUE(std::regex_match(err, std::regex(pattern))) << c.what << ":\n" << err;
    }

    // No guest heap for the stack: nothing runs, the fallback line alone.
    setSyscall(100, kReturn);
    // Leaves a heap of 0x100 bytes, too small for the handler's stack.
    runtime->configureGuestHeap(0x100000, 0x100100);
    const std::string err = call(100);
    EXPECT_EQ(lastKitCall().calls, 0);
    EXPECT_EQ(err, "[SyscallOverride:fallback] syscall=0x64 handler=0x200000 pc=0x100010 ra=0x100020\n");
}

TEST_F(Kernel, AnOverrideThatCallsItsOwnSyscallGetsTheTable)
{
    setSyscall(127, kSyscall); // the handler issues syscall 127 again (v1 of the copy)
    ctx.pc = 0x100010;
    ctx.gpr[31].low = 0x100020;
    // The number goes in v1 with a zero code field because the handler reuses the v1 of its copied
    // context for the nested call.
    const std::string err = call(0, 127);
    // pc and ra are those of the copy: the handler's own address and the return sentinel, not the
    // 0x100010 and 0x100020 of the outer call.
    EXPECT_THAT(err, HasSubstr("[SyscallOverride:reentrant] syscall=0x7f handler=0x200300 pc=0x200300 ra=0xfff000\n"));
    EXPECT_THAT(err, Not(HasSubstr("fallback")));
    EXPECT_EQ(ctx.gpr[2].low, 0x2000000u); // the nested call's table answer, returned by the handler
}

// The mirror address is 0x11F80 + 4 * number and must lie from 0 up to, but not including,
// 0x80000. 112671 gives 0x7FFFC and 112672 gives 0x80000; -18400 gives 0 and -18401 gives -4, so
// that last case checks that address 0 stays untouched.
TEST_F(Kernel, MirrorsCoverExactlyTheKernelVectorRange)
{
    struct Case {
        std::int32_t number;
        bool mirrored;
        std::uint32_t address;
    };
    for (const Case& c :
         {Case{112671, true, 0x7FFFC}, Case{112672, false, 0x80000}, Case{-18400, true, 0}, Case{-18401, false, 0}}) {
        // Reaches past 0x80000 so that the first word outside the range is also zero before each
        // case.
        std::memset(rdram, 0, 0x80004);
        setSyscall(c.number, kReturn);
        {
            std::lock_guard<std::mutex> lock(g_syscall_override_mutex);
            EXPECT_EQ(g_syscall_overrides.count(static_cast<std::uint32_t>(c.number)), 1u) << c.number;
            EXPECT_EQ(g_syscall_mirror_addrs.count(c.address), c.mirrored ? 1u : 0u) << c.number;
        }
        EXPECT_EQ(word(c.address), c.mirrored ? kReturn : 0u) << c.number;
        // The OR of the words at the edges stays 0 only if none was written, which catches a
        // rejected number mirrored at another edge.
        EXPECT_EQ(word(0x7FFFC) | word(0) | word(0x80000), c.mirrored ? kReturn : 0u) << c.number;
        // -18400 and -18401 both look at address 0, so the first one's override and mirror must be
        // gone before the second is tested.
        setSyscall(c.number, 0);
    }
}

TEST_F(Kernel, ARunStartZeroesStaleMirrorsSeedsTheVectorAndMirrorsLiveOverrides)
{
    // Number 5 will become the stale mirror and number 6 the live override.
    setSyscall(5, kReturn);
    setSyscall(6, kLoop);
    {
        // The stop forgets the overrides but not their mirrors.
        std::lock_guard<std::mutex> lock(g_syscall_override_mutex);
        g_syscall_overrides.erase(5u);
    }
    // Wipes the live mirror, so the kLoop found there afterwards can only come from the start-up
    // call.
    std::memset(rdram + 0x11F80 + 4 * 6, 0, 4);
    ps2_syscalls::initializeGuestKernelState(rdram);
    EXPECT_EQ(word(0x11F80 + 4 * 5), 0u);
    EXPECT_EQ(word(0x11F80 + 4 * 6), kLoop);
    // The two seeded halves join to 0x80011F80, whose low bits are the table base 0x11F80 used for
    // the mirrors.
    EXPECT_EQ(word(0x2F0), 0x8001u);
    EXPECT_EQ(word(0x2F8), 0x1F80u);
    std::lock_guard<std::mutex> lock(g_syscall_override_mutex);
    // Compares the whole set: the address of 5 must have been dropped, and the two seeded words
    // are recorded as mirrors too.
    EXPECT_EQ(g_syscall_mirror_addrs, (std::unordered_set<std::uint32_t>{0x2F0, 0x2F8, 0x11F80 + 4 * 6}));
}

TEST_F(Kernel, OneOverrideTableForEveryUnit)
{
    // The dispatcher's unit writes the table, this unit reads it, and the start-up unit mirrors an
    // entry that this unit wrote.
    setSyscall(7, kReturn);
    {
        std::lock_guard<std::mutex> lock(g_syscall_override_mutex);
        EXPECT_EQ(g_syscall_overrides.at(7u), kReturn);
        // Written straight into the map, with no syscall and so no mirror; the word at 0x11F80 + 4
        // * 8 appears only through the start-up call.
        g_syscall_overrides[8u] = kLoop;
    }
    ps2_syscalls::initializeGuestKernelState(rdram);
    EXPECT_EQ(word(0x11F80 + 4 * 8), kLoop);
    ctx.gpr[4].low = 8;
    call(91);
    EXPECT_EQ(ctx.gpr[2].low, kLoop);
}

TEST_F(Kernel, FindAddressOverrideIsComparedWithTheBuiltInAnswer)
{
    // Little-endian bytes of the searched word. The length is explicit because the literal
    // contains zero bytes.
    std::memcpy(rdram + 0x1000, "\x00\x10\x10\x00", 4); // 0x00101000 at 0x1000
    // Comes before the arguments are loaded, because installing the override overwrites a0 and a1.
    setSyscall(131, kReturn);
    ctx.gpr[4].low = 0x1000;
    ctx.gpr[5].low = 0x1010;
    ctx.gpr[6].low = 0x00101000;
    ctx.gpr[7].low = 0;
    ctx.pc = 0x100010;
    ctx.gpr[31].low = 0x100020;
    const std::string err = call(131);
    // The kit's handler answers a0 + a1 + a2 + a3.
    EXPECT_EQ(err, "[Syscall83:override] handler=0x200000 invoked=true pc=0x100010 ra=0x100020 a0=0x1000 "
                   "a1=0x1010 a2=0x101000 a3=0x0 guestRet=0x103010 builtinRet=0x1000 guest-20c=0x102e04 "
                   "builtin-20c=0xdf4 guest-168=0x102ea8 builtin-168=0xe98 match=false\n");
    // The guest's answer is kept although it differs from the built-in one: 0x1000 + 0x1010 +
    // 0x101000 = 0x103010 against 0x1000. The built-in result only appears in the line, where each
    // -20c and -168 field is the answer less that offset.
    EXPECT_EQ(ctx.gpr[2].low, 0x103010u);
}

TEST(KernelRun, TheRunnerTakesAMainFunctionThroughAWholeRun)
{
    auto runtime = makeRuntime();
    registerKitFunctions(*runtime);
    lastKitCall() = KitCall{};
    std::uint32_t answered = 0;
    const std::string err = runMain(*runtime, [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        syscall(r, c, rt, 127);
        // Saved at once, because the syscalls that follow overwrite v0.
        answered = static_cast<std::uint32_t>(c->gpr[2].low);
        c->gpr[4].low = 2;
        c->gpr[5].low = kReturn;
        syscall(r, c, rt, 116);
        c->gpr[4].low = 20;
        c->gpr[5].low = 22;
        // The handler adds all four arguments, so a2 and a3 have to be 0 for the sum 20 + 22 = 42.
        c->gpr[6].low = 0;
        c->gpr[7].low = 0;
        syscall(r, c, rt, 2); // now an override: runs kReturn nested in the run's guest execution
        EXPECT_EQ(c->gpr[2].low, 42u);
        // -74 is 0xffffffb6 as an unsigned word, the form in which the reporter prints it.
        syscall(r, c, rt, -74); // not in the table
    });
    EXPECT_EQ(answered, 0x2000000u);
    EXPECT_THAT(err, HasSubstr("Chosen=0xffffffb6"));
    // Only the overridden syscall 2 reached the kit's handler; 127 and 116 were answered by the
    // table.
    EXPECT_EQ(lastKitCall().calls, 1);
}

TEST(KernelRun, AKernelRefusalBecomesTheTerminalOutcome)
{
    auto runtime = makeRuntime();
    // The returned stderr text is ignored: the refusal is read from the runtime's terminal outcome
    // once the run is over.
    runMain(*runtime, [](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        c->gpr[4].low = 1;
        c->gpr[5].low = 3; // a video mode without a bound profile
        syscall(r, c, rt, 2);
    });
    const auto outcome = jxo::guestoutcome::snapshot(*runtime->terminalOutcome);
    EXPECT_STREQ(outcome.detail, "Gate3 unbound CRT mode profile");
}

} // namespace
