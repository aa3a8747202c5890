// Precompiled blocks and programs from the test catalogue: lookups, dispatch, the lean entry, the
// differential checks and the miss recorder.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>

#include "runtime/machine/ps2_memory.h"
#include "tests/support/temp_dir.h"
#include "vu_machine.h"
#include "vu_test_catalogue.h"

using namespace vutest;

namespace {

// The same call interpreted only, for comparison.
VU1State interpreted(const char* text, std::uint32_t at, std::uint32_t start, std::uint32_t budget,
                     const std::function<void(VuMachine&)>& setup = nullptr)
{
    // Loads the program into a machine of its own, applies the same setup as the caller and
    // returns a copy of the final state. This is a VU1 machine with the default memory sizes, also
    // when the caller checks a VU0.
    VuMachine m;
    m.load(text, at);
    if (setup)
        setup(m);
    // The first call reads the switches and sets the unit up, so it has to come before aotEnabled
    // is cleared. In the other order the set-up could turn the blocks on again.
    m.vu->aotEnsure();
    m.vu->aotEnabled = 0;
    m.execute(start, budget);
    return m.vu->state;
}

// Comparing bytes is stricter than comparing floats: 0.0 and -0.0 differ here, while a NaN equals
// the same NaN. Compiled code has to reproduce the exact bits.
bool sameState(const VU1State& a, const VU1State& b) { return std::memcmp(&a, &b, sizeof(VU1State)) == 0; }

// Stands in for an upload to VU1: index 1 is VU1's code counter and index 0 is VU0's.
// VuMachine::load changes the code bytes without moving the counter, so a test that wants the
// caches to look again has to call this.
void bumpCode() { g_jxoVuCodeGen[1].fetch_add(1); }

// A file that cannot be opened reads as an empty string, so a comparison with expected contents
// then fails instead of throwing.
std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(VuAot, BlocksRunInTheSlotLoopAndLeaveTheInterpretersState)
{
    VuMachine m;
    m.load(kStraightRun);
    testing::internal::CaptureStderr();
    // The block at 0 holds eight slots, so a budget of 26 has room for it three times and leaves
    // two slots for the interpreter.
    m.execute(0, 8 * 3 + 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[vu-aot] enabled for vu1: catalogue 7e57ca7a1090c0de, 9 blocks\n");
    EXPECT_EQ(g_blockCalls[0], 3);
    EXPECT_EQ(m.vu->compiledSlots, 24u);
    EXPECT_EQ(m.vu->interpretedSlots, 2u); // the last two slots do not hold a whole block
    EXPECT_TRUE(sameState(m.vu->state, interpreted(kStraightRun, 0, 0, 26)));
    EXPECT_EQ(m.vu->state.vf[1].x, 4.0f);
}

TEST(VuAot, ABlockStartsInTheMiddleOfARun)
{
    VuMachine m;
    m.load(kStraightRun);
    // Byte 24 is slot 3. The budget of five slots is just enough for the block that starts there,
    // since a block is run only if it fits whole.
    m.execute(24, 5);
    EXPECT_EQ(g_blockCalls[1], 1);
    EXPECT_TRUE(sameState(m.vu->state, interpreted(kStraightRun, 0, 24, 5)));
}

TEST(VuAot, ABlockStartsAfterAnInterpretedBranchAndItsDelaySlot)
{
    // A branch at 0x1000 (no block there) to the straight run at 0, whose block then runs whole.
    const char* const jump = "nop | b -513\nnop";
    // A branch counts from the slot after it: 0x1000 is slot 512, and 513 - 513 = 0. The lambda is
    // shared because the interpreted reference needs the jump in its code memory as well.
    auto setup = [&](VuMachine& m) { m.load(jump, 0x1000); };
    VuMachine m;
    m.load(kStraightRun);
    setup(m);
    const int before = g_blockCalls[0];
    // Two slots go to the branch and its delay slot, the other eight to the block. One slot less
    // and the block would not fit.
    m.execute(0x1000, 2 + 8);
    EXPECT_EQ(g_blockCalls[0] - before, 1);
    EXPECT_EQ(m.vu->compiledSlots, 8u);
    EXPECT_EQ(m.vu->interpretedSlots, 2u);
    EXPECT_TRUE(sameState(m.vu->state, interpreted(kStraightRun, 0, 0x1000, 2 + 8, setup)));
}

TEST(VuAot, LookupCachesByCodeBytes)
{
    VuMachine m;
    m.load(kStraightRun);
    m.vu->aotEnsure();
    // The pointer is kept because the later lookups must return this very catalogue entry, not
    // just an equal one.
    const VuAotBlock* block = m.vu->aotLookup(0, m.code.data(), 16384);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->slots, 8u);

    // Other bytes over the cached block: compared, searched again, a miss.
    m.load("addw.z vf1, vf1, vf0");
    bumpCode();
    EXPECT_EQ(m.vu->aotLookup(0, m.code.data(), 16384), nullptr);
    EXPECT_EQ(m.vu->aotMisses, 1u);
    // The known miss costs no new search until the miss epoch moves on (every 256 calls).
    EXPECT_EQ(m.vu->aotLookup(0, m.code.data(), 16384), nullptr);
    EXPECT_EQ(m.vu->aotMisses, 1u);
    // The loop stops when the call count reaches a multiple of 256, which is where the miss epoch
    // moves on. The code counter stays as it is, so the second miss comes from the epoch alone.
    while (m.vu->aotEnsureCalls % 256 != 0)
        m.vu->aotEnsure();
    EXPECT_EQ(m.vu->aotLookup(0, m.code.data(), 16384), nullptr);
    EXPECT_EQ(m.vu->aotMisses, 2u);

    // The same bytes again under a new counter value: compared once and found.
    m.load(kStraightRun);
    bumpCode();
    // The first of these lookups has to compare the bytes because the counter moved; the second
    // can rely on the refreshed cache entry. Neither may count as a miss.
    EXPECT_EQ(m.vu->aotLookup(0, m.code.data(), 16384), block);
    EXPECT_EQ(m.vu->aotLookup(0, m.code.data(), 16384), block);
    EXPECT_EQ(m.vu->aotMisses, 2u);

    // A block that would run past the end of code memory never matches.
    EXPECT_EQ(m.vu->aotLookup(0, m.code.data(), 32), nullptr);
}

TEST(VuAot, AProgramWhoseChunkPassesTheEndOfCodeIsNotFound)
{
    VuMachine m;
    m.load(kKickProgram); // one chunk of 6 slots
    m.vu->aotEnsure();
    bumpCode();
    // Six slots take 48 bytes, so this size is the smallest that holds the program. With 40 bytes
    // its last slot lies outside.
    const VU1Interpreter::ProgEntry* whole = m.vu->progLookup(0, m.code.data(), 48);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->number, 0u);
    // Without a new counter value the entry just found would be answered from the cache and the
    // smaller size would not be looked at.
    bumpCode();
    EXPECT_EQ(m.vu->progLookup(0, m.code.data(), 40), nullptr);
    // The null is cached under the counter: the next code size is only looked at after a new upload.
    EXPECT_EQ(m.vu->progLookup(0, m.code.data(), 48), nullptr);
    bumpCode();
    EXPECT_EQ(m.vu->progLookup(0, m.code.data(), 48), whole);
    // A start that is no slot address of code memory.
    EXPECT_EQ(m.vu->progLookup(4, m.code.data(), 16384), nullptr);
    // The last slot starts at 16376. A larger size argument does not make 16384 a valid start.
    EXPECT_EQ(m.vu->progLookup(16384, m.code.data(), 32768), nullptr);
}

// Catalogue entries with the same first slot stand next to each other, so a match on that slot
// alone is not enough. The lookup has to compare the whole code and go on to the next entry when
// it differs.
TEST(VuAot, OfTwoEntriesWithOneFirstSlotTheOneWhoseBytesMatchWins)
{
    const auto& blocks = testCatalogue().blocks;
    VuMachine m;
    m.load(kSameFirstB);
    m.vu->aotEnsure();
    const VuAotBlock* found = m.vu->aotLookup(0, m.code.data(), 16384);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::memcmp(found->code, m.code.data(), 24), 0);
    const auto index = found - blocks.data();
    // An index above 0 must be established before blocks[index - 1] is read.
    ASSERT_GT(index, 0);
    EXPECT_EQ(blocks[index - 1].firstSlot, found->firstSlot); // the entry before it was tried first
    m.execute(0, 10);
    EXPECT_EQ(g_blockCalls[6], 1);
    EXPECT_EQ(g_blockCalls[5], 0);
    EXPECT_EQ(m.vu->state.ended, 1);
}

TEST(VuAot, FlagRingAndFmandAcrossBlocks)
{
    // Both machines get their start values from this lambda. If the reference started from other
    // registers, the state comparison would fail on the inputs alone.
    auto setup = [](VuMachine& m) {
        m.setVf(1, 1, 1, 1, 1);
        m.vu->state.vi[3] = -1;
        m.vu->state.mac = 0x1234;
    };
    VuMachine m;
    m.load(kRingProgram);
    setup(m);
    m.execute(0, 100);
    EXPECT_EQ(g_blockCalls[3], 1);
    EXPECT_EQ(g_blockCalls[4], 1);
    EXPECT_EQ(m.vu->interpretedSlots, 0u);
    EXPECT_EQ(m.vu->state.vi[2], 0x80); // slot 4 sees slot 0, in the block before
    EXPECT_EQ(m.vu->state.vi[4], 0x40);
    // The ring index moves on by the slots of each block, here two blocks of four. A block that
    // left it alone would make later flag reads pick the wrong entry.
    EXPECT_EQ(m.vu->flagRingIndex, 0u); // (0 + 4 + 4) & 3
    EXPECT_TRUE(sameState(m.vu->state, interpreted(kRingProgram, 0, 0, 100, setup)));
}

TEST(VuAot, ABlockEndingAtTheTopOfCodeMemoryContinuesAtZero)
{
    VuMachine m;
    m.load(kTopBranch, 16368);
    // The two slots at 16368 and 16376 are the last of the 16384 bytes. The address after them is
    // 16384, which has to be stored as 0 to agree with the interpreter.
    m.execute(16368, 2);
    EXPECT_EQ(g_blockCalls[7], 1);
    EXPECT_EQ(m.vu->state.pc, 0u);
    EXPECT_EQ(m.vu->state.vf[6].x, 1.0f);
    EXPECT_TRUE(sameState(m.vu->state, interpreted(kTopBranch, 16368, 16368, 2)));
}

TEST(VuAot, LeanEntryRunsBlocksThenInterpretsWhatDoesNotFit)
{
    VuMachine m;
    m.load(kStraightRun);
    // A budget of 20 takes two blocks of eight slots, and the remaining four slots are interpreted
    // within the same call.
    ASSERT_TRUE(m.vu->aotLean(m.code.data(), 16384, m.data.data(), 16384, m.gs, nullptr, 0, 0, 20, 0));
    EXPECT_EQ(m.vu->compiledSlots, 16u);
    EXPECT_EQ(m.vu->interpretedSlots, 4u);
    // keepBranch is set for the interpreted rest of a lean call and has to be off again
    // afterwards, or the next ordinary run would honour a leftover branch.
    EXPECT_EQ(m.vu->keepBranch, 0);
    EXPECT_TRUE(sameState(m.vu->state, interpreted(kStraightRun, 0, 0, 20)));
}

TEST(VuAot, LeanCallsReportStatisticsEvery16384CallsAndCheckTheCodeUnderTheGenerationCheck)
{
    // The switches are set before the machine is first used because their values are read once and
    // then kept.
    setSwitch("JXO_VU_AOT_STATS", "1");
    setSwitch("JXO_VU_AOT_GENCHECK", "1");
    VuMachine m;
    m.load(kStraightRun);
    const auto lean = [&] {
        return m.vu->aotLean(m.code.data(), 16384, m.data.data(), 16384, m.gs, nullptr, 0, 0, 8, 0);
    };
    testing::internal::CaptureStderr();
    // One call short of the report, so the output holds just the two start lines. Each call runs
    // one block of eight slots, which gives 16383 * 8 compiled slots.
    for (unsigned i = 0; i < 16383; ++i)
        ASSERT_TRUE(lean());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[vu-aot] enabled for vu1: catalogue 7e57ca7a1090c0de, 9 blocks\n"
                   "[vu-prog] disabled for vu1: catalogue 7e57ca7a1090c0df, 2 programs\n");
    EXPECT_EQ(m.vu->compiledSlots, 16383u * 8u);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(lean());
    err = testing::internal::GetCapturedStderr();
    // The slots are printed in whole millions: 16384 * 8 = 131072 shows as 0 M.
    EXPECT_EQ(err, "[vu-aot] vu1 periodic: 0 M slots compiled, 0 interpreted (0.0000%), 0 misses, genstale 0\n");

    // Other code over the cached block under the same generation: compared, not run, interpreted.
    m.load("addw.z vf1, vf1, vf0");
    ASSERT_TRUE(lean());
    // The counter was not moved after the load, so the cache entry still looks current. The
    // generation check compares the bytes all the same, counts the entry as stale and leaves the
    // eight slots to the interpreter.
    EXPECT_EQ(m.vu->genStale, 1u);
    EXPECT_EQ(m.vu->compiledSlots, 16384u * 8u);
    EXPECT_EQ(m.vu->interpretedSlots, 8u);
}

TEST(VuAot, TheLeanOffSwitchOfOneUnitLeavesTheOtherLean)
{
    setSwitch("JXO_VU1_LEAN_OFF", "1");
    // The default machine is a VU1. The arguments 4096 and true make a VU0 with its smaller
    // memories.
    VuMachine vu1, vu0(4096, true);
    vu1.load(kStraightRun);
    vu0.load(kStraightRun);
    testing::internal::CaptureStderr();
    const bool lean1 = vu1.vu->aotLean(vu1.code.data(), 16384, vu1.data.data(), 16384, vu1.gs, nullptr, 0, 0, 8, 0);
    const bool lean0 = vu0.vu->aotLean(vu0.code.data(), 4096, vu0.data.data(), 4096, vu0.gs, nullptr, 0, 0, 8, 0);
    testing::internal::GetCapturedStderr();
    // False tells the caller that the lean entry did not take the call; the slot count of 0 shows
    // that no block ran before it refused.
    EXPECT_FALSE(lean1);
    EXPECT_EQ(vu1.vu->compiledSlots, 0u);
    EXPECT_TRUE(lean0);
    EXPECT_EQ(vu0.vu->compiledSlots, 8u);
}

TEST(VuAot, TheMscalCountersKeepBothUnitsInterpreting)
{
    // The counters are VU1's, but with them on neither unit runs precompiled blocks.
    setSwitch("JXO_VU1_DIAG", "1");
    VuMachine vu0(4096, true);
    vu0.load(kStraightRun);
    testing::internal::CaptureStderr();
    vu0.execute(0, 26);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_blockCalls[0], 0);
    EXPECT_EQ(vu0.vu->compiledSlots, 0u);
    EXPECT_EQ(vu0.vu->interpretedSlots, 26u);
    EXPECT_TRUE(sameState(vu0.vu->state, interpreted(kStraightRun, 0, 0, 26)));
}

// ---- differential checks (each in a process of its own) ----

namespace {

// Collects the packets a run sends. Each is copied, because the pointer handed to the callback is
// good only for the call. The callback holds this, so a sink must stay where it was built and
// outlive the runs that use it.
struct KickSink {
    KickSink()
    {
        memory.gifPacketCallback = [this](const std::uint8_t* d, std::uint32_t n) { packets.emplace_back(d, d + n); };
    }
    PS2Memory memory;
    std::vector<std::vector<std::uint8_t>> packets;
};

// Guest memory whose GIF sink refuses every packet.
struct ThrowingSink {
    // The exception starts inside a kick and passes through the unit's run on its way to the test,
    // which is how the tests below reach the clean-up of modes set for a single call.
    ThrowingSink()
    {
        memory.gifPacketCallback = [](const std::uint8_t*, std::uint32_t) { throw std::runtime_error("sink refused"); };
    }
    PS2Memory memory;
};

// Writes two GIF tags, each with EOP set and one register per loop. The first is PACKED with one
// loop: 16 bytes of tag and 16 of data. The second is REGLIST (bit 58) with two loops of 8 bytes,
// so it is 32 bytes long too. The addresses 0x100 and 0x200 are quadwords 0x10 and 0x20.
void kickData(VuMachine& m)
{
    const std::uint64_t tag1[2] = {1 | (1ull << 15) | (1ull << 60), 0xE};
    const std::uint64_t tag2[2] = {2 | (1ull << 15) | (1ull << 58) | (1ull << 60), 0xE};
    std::memcpy(m.data.data() + 0x100, tag1, 16);
    std::memcpy(m.data.data() + 0x200, tag2, 16);
}

} // namespace

TEST(VuAotVerify, BlocksAgreeAndEveryPacketIsSentOnce)
{
    setSwitch("JXO_VU_AOT_VERIFY", "1");
    VuMachine m;
    m.load(kKickProgram);
    kickData(m);
    KickSink sink;
    testing::internal::CaptureStderr();
    m.execute(0, 100, &sink.memory);
    const std::string err = testing::internal::GetCapturedStderr();
    // The switch is known only once the unit has been set up, so this comes after the run.
    // Skipping keeps the test from failing when many tests share one process.
    if (!m.vu->aotVerify)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    EXPECT_EQ(
        err,
        "[vu-aot] enabled for vu1: catalogue 7e57ca7a1090c0de, 9 blocks, JXO_VU_AOT_VERIFY=1 (differential gate)\n");
    // The block and its reference both execute the two kicks. Four packets here would mean that
    // the check sent them twice.
    EXPECT_EQ(sink.packets.size(), 2u);
    EXPECT_EQ(g_blockCalls[2], 1);
    EXPECT_EQ(m.vu->state.ended, 1);
}

TEST(VuAotVerify, APlantedErrorIsReportedAndTheReferenceKept)
{
    setSwitch("JXO_VU_AOT_VERIFY", "1");
    VuMachine m;
    m.load(kPlanted);
    // Setting up before the capture starts keeps the start line out of err, which can then be
    // compared as a whole.
    m.vu->aotEnsure();
    if (!m.vu->aotVerify)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    testing::internal::CaptureStderr();
    m.execute(0, 100);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        err,
        "[vu-aot-verify] MISMATCH #1 entry=0000 (state=DIFF data=ok)\n"
        "[vu-aot-verify]   vf05 jit=3f800000,00000000,3f800000,00000000 ref=00000000,00000000,3f800000,00000000\n");
    // The block computed 1.0 (3f800000) in x and the interpreter 0. After a mismatch the
    // interpreter's state is the one that goes on.
    EXPECT_EQ(m.vu->state.vf[5].x, 0.0f);
    EXPECT_EQ(m.vu->state.vf[5].z, 1.0f);
}

TEST(VuAotVerify, ABlockThatMissesTheEndBitLeavesTheReferencesEndForTheNextCall)
{
    setSwitch("JXO_VU_AOT_VERIFY", "1");
    const char* const program = "nop !e\nnop";
    VuMachine m;
    m.load(program);
    m.vu->aotEnsure();
    if (!m.vu->aotVerify)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    // A faulty one-slot block for the E slot, found in the cache: it moves on without ending.
    static const auto faulty = +[](VU1InterpreterBase& vu, unsigned int pc) { vu.state.pc = pc + 8; };
    // The block describes one slot at address 0 and points at the machine's own code, so its bytes
    // match whatever is loaded there.
    const VuAotBlock block{0, 1, 0, m.code.data(), faulty};
    m.vu->blockCache[0] = &block;
    // Giving the cache entry the current counter value makes the lookup take it as up to date, so
    // the catalogue is not searched and the faulty block is run.
    m.vu->blockCacheGen[0] = g_jxoVuCodeGen[1].load();

    // The budget ends right after the E slot: only its delay slot is left for the next call.
    testing::internal::CaptureStderr();
    m.execute(0, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[vu-aot-verify] MISMATCH #1 entry=0000 (state=DIFF data=ok)\n"), std::string::npos) << err;
    EXPECT_EQ(m.vu->state.ended, 1);
    // The end noted at the E slot must survive the change from block to reference. The resumed
    // call then runs the delay slot and stops at 16; without the pending end it would use up its
    // budget of 100.
    m.resume(100);
    EXPECT_EQ(m.vu->state.ended, 1);
    EXPECT_EQ(m.vu->state.pc, 16u);

    // The reference is split into the same two calls, one slot and then the rest, which
    // interpreted() cannot do.
    VuMachine ref;
    ref.load(program);
    ref.vu->aotEnsure();
    ref.vu->aotEnabled = 0;
    ref.execute(0, 1);
    ref.resume(100);
    EXPECT_TRUE(sameState(m.vu->state, ref.vu->state));
}

TEST(VuProgVerify, AProgramAgreesAndOneKickingLessIsReported)
{
    setSwitch("JXO_VU_PROG_VERIFY", "1");
    VuMachine m;
    m.load(kKickProgram);
    kickData(m);
    KickSink sink;
    testing::internal::CaptureStderr();
    // Programs are checked here through the lean entry, with a budget well above the six slots so
    // that the program can finish.
    ASSERT_TRUE(m.vu->aotLean(m.code.data(), 16384, m.data.data(), 16384, m.gs, &sink.memory, 0, 0, 100, 0));
    std::string err = testing::internal::GetCapturedStderr();
    if (!m.vu->progVerify)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    EXPECT_NE(err.find("[vu-prog] enabled for vu1: catalogue 7e57ca7a1090c0df, 2 programs, JXO_VU_PROG_VERIFY=1 "
                       "(differential gate)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("MISMATCH"), std::string::npos) << err;
    // Program and reference both kick, yet each packet may reach the sink once.
    EXPECT_EQ(sink.packets.size(), 2u);
    EXPECT_EQ(m.vu->progInvocations, 1u);

    VuMachine s;
    s.load(kKickProgramShort);
    kickData(s);
    testing::internal::CaptureStderr();
    // The sink still holds the two packets of the first machine, so the count checked at the end
    // covers both.
    ASSERT_TRUE(s.vu->aotLean(s.code.data(), 16384, s.data.data(), 16384, s.gs, &sink.memory, 0, 0, 100, 0));
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[vu-prog-verify] vu1 MISMATCH #1 program 1 entry=0000 (state=ok data=ok kicks=DIFF 2/4)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[vu-prog-verify]   prog pc=0038 "), std::string::npos) << err;
    EXPECT_EQ(sink.packets.size(), 4u); // the reference's two packets
}

TEST(VuProg, ProgramsRunWholeOrHandOver)
{
    setSwitch("JXO_VU_PROG", "1");
    // Held by pointer so that the destructor, which prints the totals, can be run inside a capture
    // further down.
    auto m = std::make_unique<VuMachine>();
    m->load(kKickProgram);
    kickData(*m);
    KickSink sink;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(m->vu->aotLean(m->code.data(), 16384, m->data.data(), 16384, m->gs, &sink.memory, 0, 0, 100, 0));
    testing::internal::GetCapturedStderr();
    if (!m->vu->progEnabled)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    // An E-bit program with enough budget: finished with its slot count.
    EXPECT_EQ(m->vu->progNativeSlots, 6u);
    EXPECT_EQ(m->vu->state.ended, 1);
    EXPECT_EQ(m->vu->state.pc, 48u);
    EXPECT_EQ(sink.packets.size(), 2u);

    // A budget below the first program block: nothing runs natively, the interpreter takes the slots.
    m->vu->resetState();
    ASSERT_TRUE(m->vu->aotLean(m->code.data(), 16384, m->data.data(), 16384, m->gs, &sink.memory, 0, 0, 3, 0));
    EXPECT_EQ(m->vu->progHandedOver, 1u);
    // Three interpreted slots of eight bytes bring pc to 24. They include the first kick, which is
    // the third packet in the sink.
    EXPECT_EQ(m->vu->state.pc, 24u);
    EXPECT_EQ(m->vu->state.vi[1], 0x20);
    EXPECT_EQ(sink.packets.size(), 3u);

    testing::internal::CaptureStderr();
    // Both calls count as invocations. The second added no native slots, so the slot total stays
    // at the six of the first call.
    m.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[vu-prog] vu1 total: 2 invocations native (6 slots), 1 handed over to blocks, 0 without a program\n");
}

TEST(VuProg, AVu0ProgramIsFoundAfterItsUploadWhateverVu1sCounterReads)
{
    setSwitch("JXO_VU_PROG", "1");
    // VU1's code counter ahead of VU0's when the VU0 unit is made; VU0's then moves on once, by the upload.
    g_jxoVuCodeGen[1].store(g_jxoVuCodeGen[0].load() + 2);
    VuMachine vu0(4096, true);
    vu0.load(kKickProgram);
    // The load does not move the counter, so the upload is signalled by hand. If VU0's counter was
    // n, it is now n + 1 while VU1's reads n + 2, so the two cannot be mistaken for each other.
    g_jxoVuCodeGen[0].fetch_add(1);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(vu0.vu->aotLean(vu0.code.data(), 4096, vu0.data.data(), 4096, vu0.gs, nullptr, 0, 0, 100, 0));
    testing::internal::GetCapturedStderr();
    if (!vu0.vu->progEnabled)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    EXPECT_EQ(vu0.vu->progMissing, 0u);
    EXPECT_EQ(vu0.vu->progInvocations, 1u);
    EXPECT_EQ(vu0.vu->state.ended, 1);
}

TEST(VuProg, VerificationWithoutExactClipDisablesPrograms)
{
    setSwitch("JXO_VU_PROG_VERIFY", "1");
    setSwitch("JXO_VU_CLIP_EXACT", "0");
    VuMachine m;
    m.load(kKickProgram);
    testing::internal::CaptureStderr();
    m.vu->aotLean(m.code.data(), 16384, m.data.data(), 16384, m.gs, nullptr, 0, 0, 100, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // The usual question whether verification is on would not help, as off is the expected outcome
    // here. The clip setting itself shows whether this test's switches took effect.
    if (jxo::vu::settings().clipExact)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    EXPECT_NE(err.find("[vu-prog] disabled for vu1: catalogue 7e57ca7a1090c0df, 2 programs\n"), std::string::npos)
        << err;
    EXPECT_EQ(m.vu->progInvocations, 0u);
}

TEST(VuAotRecord, MissesAreRecordedOncePerAddressAndCode)
{
    quorel::testing::TempDir dir;
    setSwitch("JXO_VU_AOT_RECORD", dir.path().c_str());
    VuMachine m;
    m.load("addw.x vf9, vf9, vf0\naddw.y vf9, vf9, vf0\naddw.z vf9, vf9, vf0");
    m.vu->aotEnsure();
    if (m.vu->aotRecordDir == nullptr)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    // Builds the name the recorder uses: unit, code size and a hash over the whole code memory. It
    // reads the code as it is now, so it has to be called before the next load to name the old
    // files.
    auto base = [&](const VuMachine& mm) {
        char name[64];
        std::snprintf(name, sizeof name, "vu1-16384-%016llx",
                      static_cast<unsigned long long>(jxo::vu::fnv1a64(mm.code.data(), 16384)));
        return dir.path() / name;
    };
    const auto first = base(m);
    m.vu->aotLookup(0x0, m.code.data(), 16384);
    m.vu->aotLookup(0x8, m.code.data(), 16384);
    // Moves the miss epoch on, so that the next lookup at 0 is a real search and a second miss,
    // not an answer from the cache.
    while (m.vu->aotEnsureCalls % 256 != 0)
        m.vu->aotEnsure();
    m.vu->aotLookup(0x0, m.code.data(), 16384); // seen again: no second line
    EXPECT_EQ(slurp(first.string() + ".pcs"), "0000\n0008\n");
    EXPECT_EQ(slurp(first.string() + ".bin"), std::string(reinterpret_cast<const char*>(m.code.data()), 16384));

    // New code, new hash: a new base name. A .bin left by an earlier process is kept as it was.
    m.load("addw.w vf9, vf9, vf0");
    const auto second = base(m);
    {
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before the lookup finds it.
        std::ofstream(second.string() + ".bin") << "old";
    }
    // The miss at address 0 is cached under the old counter value; moving it makes the lookup
    // search again and record the new code.
    bumpCode();
    m.vu->aotLookup(0x0, m.code.data(), 16384);
    EXPECT_EQ(slurp(second.string() + ".pcs"), "0000\n");
    EXPECT_EQ(slurp(second.string() + ".bin"), "old");
}

// ---- a GIF sink that throws out of a kick leaves no check or lean mode behind ----

TEST(VuAotVerify, AThrowingSinkLeavesNoCheckModeBehind)
{
    setSwitch("JXO_VU_AOT_VERIFY", "1");
    VuMachine m;
    m.load(kKickProgram);
    kickData(m);
    testing::internal::CaptureStderr();
    // Sets the unit up first, so that the switch can be checked before the throwing run.
    m.vu->aotEnsure();
    testing::internal::GetCapturedStderr();
    if (!m.vu->aotVerify)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    ThrowingSink refusing;
    EXPECT_THROW(m.execute(0, 100, &refusing.memory), std::runtime_error);
    EXPECT_EQ(m.vu->referenceRun, 0);
    // If kicks stayed suppressed, later runs would lose their packets without any error.
    EXPECT_EQ(m.vu->suppressKicks, 0);

    // The next call checks and sends as usual.
    m.vu->resetState();
    KickSink sink;
    testing::internal::CaptureStderr();
    m.execute(0, 100, &sink.memory);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("MISMATCH"), std::string::npos) << err;
    EXPECT_EQ(sink.packets.size(), 2u);
}

TEST(VuProgVerify, AThrowingSinkLeavesNoKickLogBehind)
{
    setSwitch("JXO_VU_PROG_VERIFY", "1");
    VuMachine m;
    m.load(kKickProgram);
    kickData(m);
    ThrowingSink refusing;
    testing::internal::CaptureStderr();
    // The sink throws whether or not verification is on, so this holds in either case and the skip
    // can wait until the switch is known.
    EXPECT_THROW(m.vu->aotLean(m.code.data(), 16384, m.data.data(), 16384, m.gs, &refusing.memory, 0, 0, 100, 0),
                 std::runtime_error);
    testing::internal::GetCapturedStderr();
    if (!m.vu->progVerify)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    // The log, the suppression and the kept branch belong to a single call. Leaving by exception
    // has to restore them just as a normal return does.
    EXPECT_EQ(m.vu->kickLog, nullptr);
    EXPECT_EQ(m.vu->suppressKicks, 0);
    EXPECT_EQ(m.vu->keepBranch, 0);
}

TEST(VuProg, AThrowingSinkInTheInterpretedRestLeavesNoBranchKept)
{
    setSwitch("JXO_VU_PROG", "1");
    VuMachine m;
    m.load(kKickProgram);
    kickData(m);
    ThrowingSink refusing;
    testing::internal::CaptureStderr();
    // A budget below the first program block: the interpreter runs the kick and the sink throws.
    EXPECT_THROW(m.vu->aotLean(m.code.data(), 16384, m.data.data(), 16384, m.gs, &refusing.memory, 0, 0, 3, 0),
                 std::runtime_error);
    testing::internal::GetCapturedStderr();
    if (!m.vu->progEnabled)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    EXPECT_EQ(m.vu->keepBranch, 0);
    // A stale pending branch is dropped by the next run.
    m.vu->state.branchPending = 1;
    m.vu->state.branchTarget = 0x80;
    m.vu->state.pc = 0;
    // One slot from address 0 ends at 8. Had the pending branch been honoured, pc would be 0x80.
    m.run(1);
    EXPECT_EQ(m.vu->state.pc, 8u);
}
