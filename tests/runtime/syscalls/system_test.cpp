// The kernel's system calls (main-thread set-up, heap bounds, TLB, video mode, copy, search, reset)
// and the guest range rule that keeps a record inside one host buffer.
#include "runtime/stubs/ps2_stubs.h"
#include "runtime/syscalls/ps2_syscalls.h"
#include "tests/runtime/syscalls/kernel_kit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

using namespace quorel::kernel_kit;
using testing::HasSubstr;

namespace {

using Op = void (*)(std::uint8_t*, R5900Context*, PS2Runtime*);

// The runtime is new for each test, but the context lives for the whole test, so a register set by
// hand or by one call is still there for the next. `hold` is declared after `runtime` and is
// therefore destroyed first, while the runtime it was built from still exists.
class System : public testing::Test {
protected:
    void SetUp() override
    {
        runtime = makeRuntime();
        rdram = runtime->memory.getRDRAM();
        hold = std::make_unique<GuestHold>(*runtime);
    }

    std::uint32_t word(std::uint32_t offset) const
    {
        // The offset counts from the start of the host buffer and is not translated, so a guest
        // address such as 0x80010000 must be reduced to 0x10000 first.
        std::uint32_t value = 0;
        std::memcpy(&value, rdram + offset, 4);
        return value;
    }

    // Arguments go into registers 4 to 7, and an omitted one is set to 0 rather than left over
    // from the previous call. The guest's result stays in register 2 for the caller to check. If
    // `op` throws, the capture begun here is still open and whoever catches the exception has to
    // close it.
    std::string call(Op op, std::uint32_t a0 = 0, std::uint32_t a1 = 0, std::uint32_t a2 = 0, std::uint32_t a3 = 0)
    {
        ctx.gpr[4].low = a0;
        ctx.gpr[5].low = a1;
        ctx.gpr[6].low = a2;
        ctx.gpr[7].low = a3;
        testing::internal::CaptureStderr();
        op(rdram, &ctx, runtime.get());
        return testing::internal::GetCapturedStderr();
    }

    std::unique_ptr<PS2Runtime> runtime;
    std::unique_ptr<GuestHold> hold;
    std::uint8_t* rdram = nullptr;
    R5900Context ctx;
};

TEST_F(System, SetupThreadStackTops)
{
    struct Case {
        std::uint32_t stack, size, want;
    };
    // A stack argument of 0 falls back to this sp, rounded down to 16 bytes: 0x01234560.
    // 0xFFFFFFFF means the top of RDRAM less the size, 0x2000000 - 0x10000 = 0x1FF0000, but a size
    // of 0, or one of 0x2000000 and more, leaves the top itself. An explicit stack ends at base
    // plus size: 0x100008 + 0x18 = 0x100020.
    ctx.gpr[29].low = 0x01234568;
    for (const Case& c :
         {Case{0, 0x10000, 0x01234560}, Case{0xFFFFFFFF, 0x10000, 0x1FF0000}, Case{0xFFFFFFFF, 0, 0x2000000},
          Case{0xFFFFFFFF, 0x80000000, 0x2000000}, Case{0xFFFFFFFF, 0x2000000, 0x2000000},
          Case{0x1000000, 0x80000000, 0x1000000}, Case{0x100008, 0x18, 0x100020}}) {
        auto fresh = makeRuntime(); // each explicit stack reserves once per runtime
        ctx.gpr[4].low = 0;
        ctx.gpr[5].low = c.stack;
        ctx.gpr[6].low = c.size;
        ctx.gpr[7].low = 0;
        ps2_syscalls::SetupThread(fresh->memory.getRDRAM(), &ctx, fresh.get());
        EXPECT_EQ(ctx.gpr[2].low, c.want) << std::hex << c.stack << " " << c.size;
        EXPECT_FALSE(fresh->stopFlag.load());
    }
}

TEST_F(System, SetupThreadWritesTheArgumentBlockAndGp)
{
    {
        // The boot arguments are global, so they are changed under their mutex and emptied again
        // at the end of the test. The inner scope releases the mutex before the system call runs;
        // std::mutex cannot be taken twice by one thread.
        std::lock_guard<std::mutex> lock(g_bootArgsMutex);
        g_bootArgs.clear();
        for (int i = 0; i < 17; ++i)
            g_bootArgs.push_back("arg" + std::to_string(i));
    }
    // The gp argument has its top bit set and must arrive sign-extended to 64 bits, as the R5900
    // holds 32-bit values.
    call(&ps2_syscalls::SetupThread, 0x80001234, 0, 0, 0x80010000);
    EXPECT_EQ(ctx.gpr[28].low, 0xFFFFFFFF80001234ull);
    // Seventeen arguments are cut to sixteen. The block is a count, sixteen pointers and then the
    // strings, so the first string lies at 0x10000 + 4 + 64 = 0x10044, and the second follows the
    // five bytes of "arg0" and its terminator.
    EXPECT_EQ(word(0x10000), 16u);
    EXPECT_EQ(word(0x10004), 0x10044u); // RDRAM offsets, not the kernel-segment address given
    EXPECT_STREQ(reinterpret_cast<const char*>(rdram + 0x10044), "arg0");
    EXPECT_EQ(word(0x10008), 0x10049u);
    // The last pointer skips ten strings of 5 bytes (arg0 to arg9) and five of 6 bytes (arg10 to
    // arg14): 0x10044 + 80 = 0x10094.
    EXPECT_EQ(word(0x10000 + 4 + 4 * 15), 0x10044u + 5 * 10 + 6 * 5);
    EXPECT_STREQ(reinterpret_cast<const char*>(rdram + word(0x10040)), "arg15");

    // A misaligned or absent block is not written; gp and the stack still are.
    for (std::uint32_t block : {0x20002u, 0u}) {
        // The fill makes a stray write visible: a block written at 0x20002 would change the upper
        // half of the word at 0x20000.
        std::memset(rdram + 0x20000, 0xEE, 8);
        ctx.gpr[29].low = 0x500000;
        call(&ps2_syscalls::SetupThread, 0x4000, 0, 0, block);
        EXPECT_EQ(word(0x20000), 0xEEEEEEEEu);
        EXPECT_EQ(ctx.gpr[28].low, 0x4000u);
        EXPECT_EQ(ctx.gpr[2].low, 0x500000u);
    }
    // A block whose strings would reach the end of RDRAM is not written at all.
    std::memset(rdram + 0x1FFFFC0, 0xEE, 0x40);
    // Only 64 bytes remain before 0x2000000, while the count and sixteen pointers alone take 68.
    call(&ps2_syscalls::SetupThread, 0, 0, 0, 0x1FFFFC0);
    EXPECT_EQ(word(0x1FFFFC0), 0xEEEEEEEEu);
    std::lock_guard<std::mutex> lock(g_bootArgsMutex);
    g_bootArgs.clear();
}

TEST_F(System, TheMainStackIsReservedOnceAndAConflictStopsTheRun)
{
    // The range 0x1FF0000 to 0x2000000 is recorded as the main stack. Repeating it is silent; a
    // different range is a conflict.
    call(&ps2_syscalls::SetupThread, 0, 0x1FF0000, 0x10000);
    EXPECT_EQ(ctx.gpr[2].low, 0x2000000u);
    EXPECT_TRUE(runtime->mainStackRecorded);
    EXPECT_EQ(runtime->mainStackBase, 0x1FF0000u);
    EXPECT_EQ(runtime->mainStackEnd, 0x2000000u);
    EXPECT_EQ(call(&ps2_syscalls::SetupThread, 0, 0x1FF0000, 0x10000), ""); // the same range again
    EXPECT_FALSE(runtime->stopFlag.load());

    // This range ends exactly where the recorded one begins. It conflicts without overlapping,
    // because the reservation is compared as a whole.
    const std::string err = call(&ps2_syscalls::SetupThread, 0, 0x1FE0000, 0x10000);
    EXPECT_EQ(err, "[SetupThread] async callback stack was already reserved\n");
    EXPECT_EQ(ctx.gpr[2].low, 0x1FF0000u); // the guest still gets its stack top
    EXPECT_TRUE(runtime->stopFlag.load());
    EXPECT_TRUE(runtime->scheduler.stopped);

    // With a carved callback stack, even the first reservation conflicts.
    auto carved = makeRuntime();
    // The heap top now sits at 0x1FFC000, inside the stack about to be requested. Registers 4 and
    // 7 are still 0 from the earlier calls.
    carved->upperHeapTop = 0x2000000 - 0x4000;
    ctx.gpr[5].low = 0x1FF0000;
    ctx.gpr[6].low = 0x10000;
    testing::internal::CaptureStderr();
    ps2_syscalls::SetupThread(carved->memory.getRDRAM(), &ctx, carved.get());
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("already reserved"));
    EXPECT_TRUE(carved->stopFlag.load());
}

TEST_F(System, HeapBounds)
{
    struct Case {
        std::uint32_t start, size, base, end;
    };
    // The start is rounded up to 16 and the size added to it: 0x200001 gives 0x200010, and the end
    // is 0x201010. Sizes of 0, 0x7FFFFFFF and 0xFFFFFFFF run to the heap limit, 0x1F00000. A start
    // above that limit leaves an end of 0. The cases share one runtime, so each set-up replaces
    // the bounds of the one before.
    for (const Case& c : {Case{0x200001, 0x1000, 0x200010, 0x201010}, Case{0x200000, 0xFFFFFFFF, 0x200000, 0x1F00000},
                          Case{0x200000, 0, 0x200000, 0x1F00000}, Case{0x1F80000, 0x1000, 0, 0},
                          Case{0x200000, 0x7FFFFFFF, 0x200000, 0x1F00000}}) {
        const std::string err = call(&ps2_syscalls::SetupHeap, c.start, c.size);
        EXPECT_EQ(ctx.gpr[2].low, runtime->guestHeapBase()) << std::hex << c.start;
        EXPECT_EQ(runtime->guestHeapLimit(), c.end) << std::hex << c.start;
        // The logged runtimeEnd equals the base although the limit is already 0x201010, so the two
        // must not be confused.
        if (c.start == 0x200001) {
            EXPECT_EQ(err, "[SetupHeap] base=0x200001 alignedBase=0x200010 size=0x1000 runtimeBase=0x200010 "
                           "runtimeEnd=0x200010\n");
        }
        call(&ps2_syscalls::EndOfHeap);
        EXPECT_EQ(ctx.gpr[2].low, c.end) << std::hex << c.start;
    }
    // Without a runtime: the aligned start, and the heap limit.
    ctx.gpr[4].low = 0x123;
    ps2_syscalls::SetupHeap(rdram, &ctx, nullptr);
    EXPECT_EQ(ctx.gpr[2].low, 0x130u);
    ps2_syscalls::EndOfHeap(rdram, &ctx, nullptr);
    EXPECT_EQ(ctx.gpr[2].low, 0x1F00000u);
}

TEST_F(System, InitTlbClearsTheTlbAndTheMappingRegistersButNotWired)
{
    // The entry and the registers start out non-zero so that clearing them shows. Random goes to
    // 47, the last index of 48 entries, not to 0.
    runtime->memory.tlb()[3] = PS2Memory::TlbEntry{1, 2, 3, 1};
    ctx.cop0Index = 5;
    ctx.cop0Random = 3;
    ctx.cop0EntryHi = 9;
    ctx.cop0PageMask = 0x6000;
    ctx.cop0Wired = 4;
    call(&ps2_syscalls::InitTLB);
    EXPECT_EQ(runtime->memory.tlb().size(), 48u);
    EXPECT_EQ(runtime->memory.tlb()[3].valid, 0u);
    EXPECT_EQ(runtime->memory.tlb()[3].vpn, 0u);
    EXPECT_EQ(ctx.cop0Index, 0u);
    EXPECT_EQ(ctx.cop0Random, 47u);
    EXPECT_EQ(ctx.cop0EntryHi, 0u);
    EXPECT_EQ(ctx.cop0PageMask, 0u);
    EXPECT_EQ(ctx.cop0Wired, 4u);
}

TEST_F(System, GsSetCrtProgramsTheNtscModeOnly)
{
    std::uint64_t* gs = runtime->memory.gsPrivilegedRegisters();
    // PMODE starts at 0, so the 1 found afterwards comes from the call. SMODE1 and SYNCV hold the
    // initial values the temporal owner defines.
    gs[PS2Memory::PMODE] = 0;
    gs[PS2Memory::SMODE1] = jxo::guest_time::TemporalOwner::kSmode1Initial;
    gs[PS2Memory::SYNCV] = jxo::guest_time::TemporalOwner::kSyncvInitial;
    call(&ps2_syscalls::GsSetCrt, 1, 2, 0);
    // SMODE2 takes the first argument in bit 0 and the third in bit 1: (1, 2, 0) gives 1, and (0,
    // 3, 1) below gives 2. The temporal owner keeps its own copy, which must follow.
    EXPECT_EQ(gs[PS2Memory::SMODE2], 1u);
    EXPECT_EQ(gs[PS2Memory::PMODE], 1u);
    EXPECT_EQ(runtime->temporalOwner->smode2, 1u);
    EXPECT_EQ(ctx.gpr[2].low, 0u);

    // A value that an accepted mode would replace, so the check after the refusal can tell that
    // PMODE was left alone.
    gs[PS2Memory::PMODE] = 2;
    try {
        call(&ps2_syscalls::GsSetCrt, 0, 3, 1);
        ADD_FAILURE() << "mode 3 accepted";
    } catch (const std::logic_error& e) {
        // The exception skipped the end of `call`, so the capture is closed here. GoogleTest
        // allows one stderr capture at a time, and the next `call` would fail.
        testing::internal::GetCapturedStderr();
        EXPECT_STREQ(e.what(), "Gate3 unbound CRT mode profile");
    }
    EXPECT_EQ(gs[PS2Memory::SMODE2], 2u); // written before the refusal
    EXPECT_EQ(gs[PS2Memory::PMODE], 2u);
    EXPECT_EQ(runtime->temporalOwner->smode2, 1u);

    // Mode 2 was accepted above. Without a temporal owner the same mode is refused, with a
    // different message.
    runtime->temporalOwner.reset();
    try {
        call(&ps2_syscalls::GsSetCrt, 1, 2, 1);
        ADD_FAILURE() << "programmed without a profile";
    } catch (const std::logic_error& e) {
        testing::internal::GetCapturedStderr();
        EXPECT_STREQ(e.what(), "Gate3 temporal profile unbound");
    }
}

TEST_F(System, CopyOnlyWhenBothRangesFit)
{
    std::memcpy(rdram + 0x1000, "abcdefgh", 8);
    std::uint8_t* const scratchpad = runtime->memory.getScratchpad();
    struct Case {
        std::uint32_t destination, source, length;
        bool copies;
    };
    // The ranges must end within their buffer: 0x1FFFFFC + 8 passes 0x2000000, while 0x70003FF8 +
    // 8 ends exactly at the scratchpad's end. The last case uses address aliases of 0x3000 and
    // 0x1000.
    for (const Case& c : {Case{0x2000, 0x1000, 8, true}, Case{0x1FFFFFC, 0x1000, 8, false},
                          Case{0x2000, 0x1FFFFFC, 8, false}, Case{0x70003FF8, 0x1000, 8, true},
                          Case{0x70003FFC, 0x1000, 8, false}, Case{0x80003000, 0x20001000, 8, true}}) {
        // The destinations are cleared before each case, or bytes copied by an earlier one would
        // pass for a copy here.
        std::memset(rdram + 0x2000, 0, 8);
        std::memset(rdram + 0x3000, 0, 8);
        std::memset(rdram + 0x1FFFFFC, 0, 4);
        std::memset(scratchpad + 0x3FF8, 0, 8);
        call(&ps2_syscalls::Copy, c.destination, c.source, c.length);
        EXPECT_EQ(ctx.gpr[2].low, 0u);
        // This pointer covers the first byte only and checks no length. Four bytes are compared
        // because the cases at 0x1FFFFFC and 0x70003FFC have just four left in their buffers; they
        // also reveal a partial copy.
        const std::uint8_t* written = getMemPtr(rdram, c.destination);
        EXPECT_EQ(std::memcmp(written, "abcd", 4) == 0, c.copies) << std::hex << c.destination << " " << c.source;
    }
}

TEST_F(System, FindAddressScansTheWholeRangeAndLogsWhatItSaw)
{
    std::memset(rdram + 0x4000, 0, 0x40);
    std::memcpy(rdram + 0x4008, "\x00\x00\x10\x00", 4); // 0x00100000: an alias of 0x80100000
    std::memcpy(rdram + 0x4010, "\x00\x00\x10\x80", 4); // 0x80100000: exact
    ctx.pc = 0x123000;
    // The start is rounded up and the end down to whole words: 0x4004 to 0x4020 is 0x1C bytes,
    // seven words. The alias at 0x4008 wins over the exact match at 0x4010 because it comes first,
    // yet the scan goes on and logs both.
    const std::string err = call(&ps2_syscalls::FindAddress, 0x4001, 0x4023, 0x80100000);
    EXPECT_EQ(ctx.gpr[2].low, 0x4008u);
    EXPECT_EQ(err, "[FindAddress:hit] pc=0x123000 start=0x4001 end=0x4023 alignedStart=0x4004 alignedEnd=0x4020 "
                   "target=0x80100000 targetNorm=0x100000 result=0x4008 scannedWords=7 allZero=false aborted=false\n"
                   "  firstWords: [0x4004]=0x0 [0x4008]=0x100000 [0x400c]=0x0 [0x4010]=0x80100000 [0x4014]=0x0 "
                   "[0x4018]=0x0 [0x401c]=0x0\n"
                   "  nonZeroSample: [0x4008]=0x100000 [0x4010]=0x80100000\n"
                   "  matches: [0x4008]=0x100000(alias) [0x4010]=0x80100000(exact)\n");

    // In an empty range no word is read, so allZero is true and the lists say none.
    EXPECT_EQ(call(&ps2_syscalls::FindAddress, 0x4010, 0x4010, 1),
              "[FindAddress:miss] pc=0x123000 start=0x4010 end=0x4010 alignedStart=0x4010 alignedEnd=0x4010 "
              "target=0x1 targetNorm=0x1 result=0x0 scannedWords=0 allZero=true aborted=false\n"
              "  firstWords: none\n  nonZeroSample: none\n  matches: none\n");

    // A scan into the scratchpad window while there is no scratchpad is aborted there.
    std::uint8_t* const saved = ps2ScratchpadHostPtrStorage();
    ps2ScratchpadHostPtrStorage() = nullptr;
    const std::string aborted = call(&ps2_syscalls::FindAddress, 0x70000000, 0x70000010, 0);
    // The pointer is process-wide state, so it is put back before the checks.
    ps2ScratchpadHostPtrStorage() = saved;
    EXPECT_EQ(ctx.gpr[2].low, 0u);
    EXPECT_THAT(aborted, HasSubstr("scannedWords=0 allZero=true aborted=true abortedAddr=0x70000000\n"));
}

TEST_F(System, ResetRequestsTheStop)
{
    EXPECT_EQ(call(&ps2_syscalls::ResetEE), "Syscall: ResetEE - requesting runtime stop\n");
    EXPECT_EQ(ctx.gpr[2].low, 0u);
    EXPECT_TRUE(runtime->stopFlag.load());
}

TEST_F(System, GuestRangesStayInsideOneRegion)
{
    std::uint8_t* const scratchpad = runtime->memory.getScratchpad();
    struct Case {
        std::uint32_t address;
        std::uint64_t length;
        std::uint8_t* want;
    };
    // RDRAM addresses are reduced to 32 MB: 0x3FFFFFC becomes 0x1FFFFFC. The scratchpad window
    // also answers at 0xF0000000, and an address just past it maps to RDRAM's first byte, not to
    // offset 0x4000. A length of 0 is accepted. The huge lengths guard against wrap-around: 0x10 +
    // 0xFFFFFFFF would be 0xF in 32 bits and seem to fit, and 0x100000000 would be cut to 0.
    const Case cases[] = {
        {0x1FFFFFC, 4, rdram + 0x1FFFFFC},
        {0x1FFFFFD, 4, nullptr},
        {0x1FFFFFF, 1, rdram + 0x1FFFFFF},
        {0x3FFFFFC, 4, rdram + 0x1FFFFFC},
        {0x70003FFC, 4, scratchpad + 0x3FFC},
        {0x70003FFD, 4, nullptr},
        {0xF0003FFF, 1, scratchpad + 0x3FFF},
        {0xF0004000, 1, rdram},
        {0x70004000, 4, rdram},
        {0x80001000, 4, rdram + 0x1000},
        {0x02000010, 4, rdram + 0x10},
        {0, 0x2000000, rdram},
        {0, 0x2000001, nullptr},
        {0x10, 0xFFFFFFFF, nullptr},
        {0x10, 0x100000000ull, nullptr},
        {0x70000000, 0x4000, scratchpad},
        {0x70000000, 0xFFFFFFF0, nullptr},
        {0x1000, 0, rdram + 0x1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getMemRange(rdram, c.address, c.length), c.want) << std::hex << c.address << " " << c.length;
    EXPECT_EQ(getMemRange(nullptr, 0x1000, 4), nullptr);
    std::uint8_t* const saved = ps2ScratchpadHostPtrStorage();
    // Without a scratchpad its addresses give null, and do not fall through to RDRAM.
    ps2ScratchpadHostPtrStorage() = nullptr;
    EXPECT_EQ(getMemRange(rdram, 0x70000000, 4), nullptr);
    EXPECT_EQ(getMemPtr(rdram, 0x70000000), nullptr);
    EXPECT_EQ(getMemPtr(rdram, 0x1000), rdram + 0x1000);
    ps2ScratchpadHostPtrStorage() = saved;
}

TEST_F(System, GuestStringsAreBoundedAndNeverWrapTheAddressSpace)
{
    // The terminator lies 2000 bytes on, beyond both limits, so the length is decided by the
    // default of 1024 or by the 512 passed in.
    std::memset(rdram + 0x5000, 'x', 2000);
    rdram[0x5000 + 2000] = 0;
    EXPECT_EQ(readPs2CStringBounded(rdram, runtime.get(), 0x5000), std::string(1024, 'x'));
    EXPECT_EQ(readPs2CStringBounded(rdram, runtime.get(), 0x5000, 512).size(), 512u);
    EXPECT_EQ(readPs2CStringBounded(rdram, runtime.get(), 0), "");
    // 0xFFFFFFFE has bit 30 set and reads RDRAM's first byte; the read stops at the top of the space.
    rdram[0] = 'q';
    // 0xFFFFFFFE and 0xFFFFFFFF both read the 'q'. The next address would wrap to 0, and without
    // the stop there the result would be longer than two characters.
    EXPECT_EQ(readPs2CStringBounded(rdram, nullptr, 0xFFFFFFFE), "qq");
}

} // namespace
