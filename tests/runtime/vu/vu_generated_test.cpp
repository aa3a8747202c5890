// Generated blocks of the test corpus against the interpreter alone, at every budget.
#include <cstring>
#include <gtest/gtest.h>

#include "platform/fp_control.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/vu/ps2_vu_efu.h"
#include "vu_corpus.h"
#include "vu_machine.h"

using namespace vutest;

namespace {

// Pairs of machines are built from the same corpus program and seed, one running compiled code and
// the other the interpreter alone; both get the same budget, are resumed to the end, and must
// agree bit for bit in state, data memory and kick log. Further tests call block and program
// functions directly and work out the expected registers by hand. Counters of compiled and native
// slots back the comparisons, since two interpreted runs would agree trivially. A run's kick log
// pointer aims at its own vector, so a run must stay where it was built.
struct CorpusRun {
    VuMachine m;
    std::vector<std::uint64_t> kicks;
    CorpusRun(const CorpusProgram& p, bool blocks)
    {
        place(m.code.data(), 0, p.slots);
        corpusSetup(p.seed, m.vu->state, m.data.data(), 16384);
        m.vu->kickLog = &kicks;
        m.vu->aotEnsure();
        // Cleared after aotEnsure, so this is the last write to the switch whatever the setup
        // does. From here on the run is the interpreter reference.
        if (!blocks)
            m.vu->aotEnabled = 0;
    }
};

// The state is compared as raw bytes, so -0 differs from +0 and two NaNs agree only with equal
// payloads. EXPECT is used for all three, so one failure still shows whether memory and kicks
// differ too.
void expectSame(CorpusRun& blocks, CorpusRun& interp, const std::string& what)
{
    EXPECT_EQ(std::memcmp(&blocks.m.vu->state, &interp.m.vu->state, sizeof(VU1State)), 0) << what << ": state";
    EXPECT_EQ(blocks.m.data, interp.m.data) << what << ": data memory";
    EXPECT_EQ(blocks.kicks, interp.kicks) << what << ": kick log";
}

} // namespace

TEST(VuGenerated, BlocksMatchTheInterpreterAtEveryBudget)
{
    // With hardly any compiled blocks, both sides of each pair would be interpreted and the
    // comparison would prove nothing.
    ASSERT_GT(jxo::vu::catalogues().blockCount, 100u);
    std::uint64_t compiled = 0, kicks = 0;
    for (const CorpusProgram& p : corpus()) {
        CorpusRun whole(p, false);
        whole.m.execute(0, 100000);
        ASSERT_EQ(whole.m.vu->state.ended, 1) << p.name << " must end";
        // The interpreter alone gives the program's length in slots, from which the budgets are
        // derived. The check that the program ended comes first, because a run cut off by its
        // limit would give a length that is too small.
        const auto total = static_cast<std::uint32_t>(whole.m.vu->interpretedSlots);
        // A kick adds two words to the log, so the halved size is the number of kicks.
        kicks += whole.kicks.size() / 2;
        std::vector<std::uint32_t> budgets;
        // Small budgets are tried one by one, which puts the cut at each position near the start,
        // inside blocks and between a branch and its delay slot.
        for (std::uint32_t b = 1; b <= total && b <= 48; ++b)
            budgets.push_back(b);
        // For a program of 100 slots this adds 33, 50, 99, 100 and 107 to the dense range 1 to 48.
        // The second 33 does no harm, since each budget starts from a fresh pair.
        for (std::uint32_t b : {total / 3, total / 2, total - 1, total, total + 7})
            budgets.push_back(b);
        for (std::uint32_t budget : budgets) {
            CorpusRun blocks(p, true), interp(p, false);
            blocks.m.execute(0, budget);
            interp.m.execute(0, budget);
            expectSame(blocks, interp, p.name + " budget " + std::to_string(budget));
            // The rest of the program through resume, with a pending branch or end bit left behind.
            blocks.m.resume(100000);
            interp.m.resume(100000);
            expectSame(blocks, interp, p.name + " resumed after " + std::to_string(budget));
            compiled += blocks.m.vu->compiledSlots;
            // Stops at the first budget that differs. The dense budgets rise, so a failure among
            // them names the shortest one that shows it.
            if (HasFailure())
                return;
        }
    }
    EXPECT_GT(compiled, 10000u);
    EXPECT_GT(kicks, 10u);
}

TEST(VuGenerated, VerificationFindsNoMismatchAndSendsEachPacketOnce)
{
    setSwitch("JXO_VU_AOT_VERIFY", "1");
    std::size_t expected = 0;
    PS2Memory memory;
    std::size_t packets = 0;
    memory.gifPacketCallback = [&](const std::uint8_t*, std::uint32_t) { ++packets; };
    testing::internal::CaptureStderr();
    for (const CorpusProgram& p : corpus()) {
        VuMachine m;
        place(m.code.data(), 0, p.slots);
        corpusSetup(p.seed, m.vu->state, m.data.data(), 16384);
        m.execute(0, 100000, &memory);
        // The program must reach its E bit under verification as well; a run that stopped early
        // would send fewer packets and could still satisfy the upper bound below.
        EXPECT_EQ(m.vu->state.ended, 1);
        CorpusRun reference(p, false);
        // The reference gets no guest memory, so its kicks reach the log and not the packet
        // counter. If verification sent packets from both of its runs, the counter could rise
        // above this number.
        reference.m.execute(0, 100000);
        // At most one packet per logged kick: a kick whose tags do not fit data memory sends none.
        expected += reference.kicks.size() / 2;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // The verifier announces itself on stderr. Without that line nothing was compared, and a
    // missing MISMATCH would mean nothing, so the test is skipped instead of passed.
    if (err.find("JXO_VU_AOT_VERIFY=1") == std::string::npos)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    EXPECT_EQ(err.find("MISMATCH"), std::string::npos) << err;
    EXPECT_LE(packets, expected);
    EXPECT_GT(packets, 0u);
}

TEST(VuGenerated, TheIbeqExampleBlockAtTwoStartAddresses)
{
    const CorpusProgram& example = corpus()[1];
    ASSERT_EQ(example.name, "example");
    for (std::uint32_t a : {0u, 0x100u}) {
        SCOPED_TRACE(a);
        VuMachine m;
        place(m.code.data(), a, example.slots);
        corpusSetup(example.seed, m.vu->state, m.data.data(), 16384);
        m.vu->aotEnsure();
        const VuAotBlock* block = m.vu->aotLookup(a, m.code.data(), 16384);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(block->slots, 3u);
        // The flag ring has four entries. Starting at 2, a block of three slots writes entries 2,
        // 3 and 0, which takes it across the wrap and leaves entry 1 alone.
        const std::uint32_t k = 2;
        m.vu->flagRingIndex = k;
        m.vu->codeSizeForBlocks = 16384;
        // Marker values, so that an entry the block did not write can be told from one it did.
        for (auto& e : m.vu->flagRing)
            e = jxo::vu::FlagRecord{0xAAAA, 0xBBBB, 0xCCCC, 0};
        VU1State& s = m.vu->state;
        const VU1State before = s;
        {
            // The block function is called directly, so the test sets the rounding mode itself.
            // The expected values below are computed under the same mode, or their last bit could
            // differ.
            const jxo::platform::RoundTowardZeroScope rtz;
            block->fn(*m.vu, a);
        }
        // vf14.x = R(C(vf20.x) + 0.0), MAC of that lane only.
        std::uint32_t x = bits(before.vf[20].x);
        // An operand with exponent 255 counts as the largest finite value of its sign: 0xFF800000
        // becomes 0xFF7FFFFF before the addition.
        if ((x & 0x7F800000u) == 0x7F800000u)
            x = (x & 0x80000000u) | 0x7F7FFFFFu;
        float sum;
        std::uint32_t expectedMac = 0;
        {
            const jxo::platform::RoundTowardZeroScope rtz;
            sum = flt(x) + 0.0f;
        }
        std::uint32_t r = bits(sum);
        const unsigned exp = (r >> 23) & 0xFF;
        // The flags of the x lane come from the sum before it is clamped or flushed: 0x8 for
        // exponent 0, 0x80 for the sign, 0x800 for a denormal, 0x8000 for exponent 255. A sum of
        // -1.0 gives just 0x80. Flushing first would erase the mantissa that the denormal test
        // needs.
        if (exp == 0)
            expectedMac |= 0x8;
        if (r >> 31)
            expectedMac |= 0x80;
        if (exp == 0 && (r & 0x7FFFFFFF) != 0)
            expectedMac |= 0x800;
        if (exp == 255)
            expectedMac |= 0x8000;
        if (exp == 255)
            r = (r & 0x80000000u) | 0x7F7FFFFFu;
        else if (exp == 0)
            r &= 0x80000000u;
        EXPECT_EQ(bits(s.vf[14].x), r);
        EXPECT_EQ(bits(s.vf[14].y), bits(before.vf[14].y));
        EXPECT_EQ(s.mac, expectedMac);
        float p;
        {
            const jxo::platform::RoundTowardZeroScope rtz;
            p = vuMvuEatanRatio(jxo::vu::efuFlush(before.vf[3].z), jxo::vu::efuFlush(before.vf[3].x));
        }
        EXPECT_EQ(bits(s.p), bits(p));
        // Entries 2, 3 and 0 must all hold the final flags, so the flags change no more after the
        // block's first slot.
        for (std::uint32_t j = 0; j < 3; ++j) {
            const auto& e = m.vu->flagRing[(k + j) & 3];
            EXPECT_EQ(e.mac, s.mac);
            EXPECT_EQ(e.clip, s.clip);
            EXPECT_EQ(e.status, s.status);
        }
        EXPECT_EQ(m.vu->flagRing[(k + 3) & 3].mac, 0xAAAAu); // not written by a 3-slot block
        EXPECT_EQ(s.vi[5], 1);
        // The block has already taken its branch, so pc equals the target and nothing is pending.
        // The mask wraps addresses to 16 KiB; from 0x100 the target is 0x140.
        EXPECT_EQ(s.branchTarget, (a + 64) & 0x3FFF);
        EXPECT_EQ(s.pc, (a + 64) & 0x3FFF);
        EXPECT_EQ(s.branchPending, 0);
        EXPECT_EQ(m.vu->flagRingIndex, (k + 3) & 3);
        // VF0.w stays 1.0 and VI0 stays 0 through the block.
        EXPECT_EQ(bits(s.vf[0].w), 0x3F800000u);
        EXPECT_EQ(s.vi[0], 0);
    }
}

// Blocks follow the Q latency switch although their callers keep it off: with it on, each quotient
// waits in the queue and commits the one before it, and WAITQ commits a queued one in any case.
TEST(VuGenerated, BlocksQueueQuotientsWithTheLatencySwitchOn)
{
    const CorpusProgram* forms = nullptr;
    for (const CorpusProgram& p : corpus())
        if (p.name == "lower-forms")
            forms = &p;
    ASSERT_NE(forms, nullptr);
    // The run from the slot "div q, vf1x, vf2y", followed by SQRT and RSQRT; the E bit's block,
    // from the slot before "waitq".
    std::size_t div = 0, waitq = 0;
    // The top seven bits pick the instruction group and the low eleven the operation. The first
    // DIV is kept, while a later WAITQ replaces an earlier one. Index 0 doubles as "not found",
    // which the assertion after the loop relies on; it also keeps waitq - 1 from wrapping.
    for (std::size_t k = 0; k < forms->slots.size(); ++k) {
        const std::uint32_t w = forms->slots[k].lower;
        if ((w >> 25) == 64 && (w & 0x7FF) == 0x3BC && div == 0)
            div = k;
        if ((w >> 25) == 64 && (w & 0x7FF) == 0x3BF)
            waitq = k;
    }
    ASSERT_TRUE(div != 0 && waitq != 0);
    VuMachine m;
    place(m.code.data(), 0, forms->slots);
    corpusSetup(forms->seed, m.vu->state, m.data.data(), 16384);
    m.vu->aotEnsure();
    // These fields are filled in by hand because the block functions are called below without
    // going through execute.
    m.vu->codeSizeForBlocks = 16384;
    m.vu->dataMem = m.data.data();
    m.vu->dataSize = 16384;
    m.vu->gs = &m.gs;
    const VuAotBlock* quotients = m.vu->aotLookup(8 * static_cast<std::uint32_t>(div), m.code.data(), 16384);
    const VuAotBlock* ending = m.vu->aotLookup(8 * static_cast<std::uint32_t>(waitq - 1), m.code.data(), 16384);
    ASSERT_TRUE(quotients != nullptr && ending != nullptr);
    ASSERT_EQ(ending->endsProgram, 1u);
    VU1State& s = m.vu->state;
    // The operands give exact roots. SQRT of -9 yields 3, its sign ignored, and RSQRT divides
    // vf4.w by the root of 16, which is the ratio computed below.
    s.vf[2].y = 4.0f;
    s.vf[3].z = -9.0f;
    s.vf[5].x = 16.0f;
    float ratio;
    {
        const jxo::platform::RoundTowardZeroScope rtz;
        ratio = s.vf[4].w / 4.0f;
    }
    const float root = 3.0f;
    // Saved after the operands are set, so each case restarts from the same registers.
    const VU1State entry = s;

    struct Case {
        const char* name;
        std::uint8_t latency;
        std::uint8_t pending; // a quotient queued before the block, 2.5
        std::uint32_t q, queued, readyAt;
        std::uint8_t pendingAfter;
    };
    // With the switch on, DIV commits the queued 2.5 and queues its quotient, SQRT commits that
    // and queues 3, and RSQRT commits 3 and queues the ratio. Q therefore ends at 3. The ready
    // time is the unchanged slot count of 100 plus RSQRT's 13.
    const Case cases[] = {
        {"switch off: each quotient at once", 0, 0, bits(ratio), 0, 0, 0},
        {"switch on: the last one queued, the one before in Q", 1, 1, bits(root), bits(ratio), 100 + 13, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s = entry;
        // The queue fields live outside the state, so restoring the registers does not reset them;
        // without these lines the second case would start from what the first left.
        m.vu->flagRingIndex = 0;
        m.vu->qLatency = c.latency;
        m.vu->qPending = c.pending;
        m.vu->qPendingValue = c.pending ? bits(2.5f) : 0;
        m.vu->qReadyAt = 0;
        m.vu->slotCount = 100;
        {
            const jxo::platform::RoundTowardZeroScope rtz;
            quotients->fn(*m.vu, 8 * static_cast<std::uint32_t>(div));
        }
        EXPECT_EQ(bits(s.q), c.q);
        EXPECT_EQ(m.vu->qPending, c.pendingAfter);
        EXPECT_EQ(m.vu->qPendingValue, c.queued);
        EXPECT_EQ(m.vu->qReadyAt, c.readyAt);
        EXPECT_EQ(m.vu->slotCount, 100u) << "blocks do not count slots";
    }
    // The queued 2.5 must reach Q under both settings, which shows that WAITQ looks at the pending
    // mark and not at the switch.
    for (const std::uint8_t latency : {0, 1}) {
        s = entry;
        m.vu->qLatency = latency;
        m.vu->qPending = 1;
        m.vu->qPendingValue = bits(2.5f);
        {
            const jxo::platform::RoundTowardZeroScope rtz;
            ending->fn(*m.vu, 8 * static_cast<std::uint32_t>(waitq - 1));
        }
        EXPECT_EQ(bits(s.q), bits(2.5f)) << "WAITQ with the switch " << int(latency);
        EXPECT_EQ(m.vu->qPending, 0) << "WAITQ with the switch " << int(latency);
    }
}

namespace {

// A corpus program placed at `start`, run through the lean entry (whole programs first) or through
// the interpreter alone.
struct ProgramRun {
    VuMachine m;
    std::vector<std::uint64_t> kicks;
    std::uint32_t start;
    ProgramRun(const CorpusProgram& p, std::uint32_t at, bool precompiled) : start(at)
    {
        place(m.code.data(), at, p.slots);
        corpusSetup(p.seed, m.vu->state, m.data.data(), 16384);
        m.vu->kickLog = &kicks;
        m.vu->aotEnsure();
        if (!precompiled)
            m.vu->aotEnabled = 0;
    }
    // If the lean entry declines, the same start and budget go to execute, so the caller gets a
    // run either way. Tests that need to know which path was taken must check the counters.
    void call(std::uint32_t budget)
    {
        if (!m.vu->aotLean(m.code.data(), 16384, m.data.data(), 16384, m.gs, nullptr, start, m.itop, budget, m.top))
            m.execute(start, budget);
    }
};

// Both runs must have been placed at the same start, since the state holds absolute addresses such
// as pc.
void expectSame(ProgramRun& a, ProgramRun& b, const std::string& what)
{
    EXPECT_EQ(std::memcmp(&a.m.vu->state, &b.m.vu->state, sizeof(VU1State)), 0) << what << ": state";
    EXPECT_EQ(a.m.data, b.m.data) << what << ": data memory";
    EXPECT_EQ(a.kicks, b.kicks) << what << ": kick log";
}

} // namespace

TEST(VuGeneratedPrograms, ProgramsMatchTheInterpreterAtEveryBudgetAndStart)
{
    setSwitch("JXO_VU_PROG", "1");
    ASSERT_GT(jxo::vu::catalogues().progCount, 20u);
    std::uint64_t invocations = 0, finished = 0, handedOver = 0, native = 0;
    for (const CorpusProgram& p : corpus()) {
        // The second start address exposes a program function that has addresses built in instead
        // of deriving them from where it was entered.
        for (const std::uint32_t at : {0u, 0x100u}) {
            ProgramRun whole(p, at, false);
            // Every corpus program has the shape of a whole program and only its forms.
            ASSERT_NE(whole.m.vu->progLookup(at, whole.m.code.data(), 16384), nullptr)
                << p.name << " has no program function";
            whole.call(100000);
            ASSERT_EQ(whole.m.vu->state.ended, 1) << p.name;
            const auto total = static_cast<std::uint32_t>(whole.m.vu->interpretedSlots);
            std::vector<std::uint32_t> budgets;
            for (std::uint32_t b = 1; b <= total && b <= 48; ++b)
                budgets.push_back(b);
            for (std::uint32_t b : {total / 3, total / 2, total - 1, total, total + 7})
                budgets.push_back(b);
            for (const std::uint32_t budget : budgets) {
                const std::string what = p.name + " at " + std::to_string(at) + " budget " + std::to_string(budget);
                ProgramRun prog(p, at, true), interp(p, at, false);
                prog.call(budget);
                interp.call(budget);
                expectSame(prog, interp, what);
                // Programs that stopped on their budget finish here through resume, so the state
                // handed over must be complete enough to continue from, and not just equal at the
                // cut.
                prog.m.resume(100000);
                interp.m.resume(100000);
                expectSame(prog, interp, what + ", resumed");
                invocations += prog.m.vu->progInvocations;
                handedOver += prog.m.vu->progHandedOver;
                native += prog.m.vu->progNativeSlots;
                // Invocations that were not handed over ran to their end, so the difference counts
                // them.
                finished += prog.m.vu->progInvocations - prog.m.vu->progHandedOver;
                if (HasFailure())
                    return;
            }
        }
    }
    // The lean entry may fall back to execute without a sign in the compared state. These totals
    // show that program functions really ran, and with both kinds of exit.
    EXPECT_GT(invocations, 1000u) << "programs ran";
    EXPECT_GT(finished, 50u) << "some ran to their E bit";
    EXPECT_GT(handedOver, 500u) << "and some handed over on their budget";
    EXPECT_GT(native, 10000u);
}

TEST(VuGeneratedPrograms, EntryContractBudgetBelowTheFirstBlockAndAWholeProgram)
{
    setSwitch("JXO_VU_PROG", "1");
    const CorpusProgram& p = corpus()[3];
    ASSERT_EQ(p.name, "random1");
    ProgramRun run(p, 0x100, true);
    const VU1Interpreter::ProgEntry* entry = run.m.vu->progLookup(0x100, run.m.code.data(), 16384);
    ASSERT_NE(entry, nullptr) << p.name;
    VU1Interpreter& vu = *run.m.vu;
    vu.codeSizeForBlocks = 16384;
    vu.dataMem = run.m.data.data();
    vu.dataSize = 16384;
    vu.gs = &run.m.gs;
    vu.state.pc = 0x100;
    const jxo::vu::FlagRecord now{vu.state.mac, vu.state.clip, vu.state.status, 0};
    // The ring is filled with the present flags, so a record written by the call shows up as a
    // change unless it repeats them.
    for (auto& e : vu.flagRing)
        e = now;
    vu.flagRingIndex = 0;
    const VU1State before = vu.state;
    // Preset to a value that is neither 0 nor 1, so the check below shows that the function wrote
    // it.
    unsigned int done = 7;
    {
        const jxo::platform::RoundTowardZeroScope rtz;
        // 0x3FFF is the data size less one, used as an address mask, and the budget is 0. No block
        // fits, so the call must return 0 slots and leave the state and ring as they were.
        EXPECT_EQ(entry->fn(vu, run.m.data.data(), 0x3FFF, 0x100, 0, done), 0u);
    }
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(std::memcmp(&before, &vu.state, sizeof before), 0) << "nothing ran";
    for (const auto& e : vu.flagRing)
        EXPECT_EQ(std::memcmp(&e, &now, sizeof e), 0);

    ProgramRun reference(p, 0x100, false);
    reference.call(100000);
    ProgramRun whole(p, 0x100, true);
    whole.call(100000);
    EXPECT_EQ(whole.m.vu->state.ended, 1);
    // Equal counts mean the program function ran the whole program, with no slot left to blocks or
    // the interpreter.
    EXPECT_EQ(whole.m.vu->progNativeSlots, reference.m.vu->interpretedSlots) << "the program's slot count";
    expectSame(whole, reference, p.name + " whole");
}

// The example program placed so that its last slot is the last of code memory: its E-bit block, run
// by a block function and by the whole program, continues at address 0, as the interpreter does.
TEST(VuGeneratedPrograms, ProgramsAndBlocksEndingAtTheTopOfCodeMemoryContinueAtZero)
{
    setSwitch("JXO_VU_PROG", "1");
    const CorpusProgram& example = corpus()[1];
    ASSERT_EQ(example.name, "example");
    // A program of 10 slots, for example, would start at 16384 - 80 = 16304. The address after its
    // last slot is 16384, one past code memory, which must wrap to 0.
    const auto top = static_cast<std::uint32_t>(16384 - 8 * example.slots.size());
    ProgramRun interp(example, top, false), blocks(example, top, true), program(example, top, true);
    interp.m.execute(top, 100000);
    // execute is called directly here, since call would try the lean entry first and the run could
    // become a program run.
    blocks.m.execute(top, 100000);
    ASSERT_NE(program.m.vu->progLookup(top, program.m.code.data(), 16384), nullptr);
    program.call(100000);
    EXPECT_EQ(interp.m.vu->state.ended, 1);
    EXPECT_EQ(interp.m.vu->state.pc, 0u);
    EXPECT_GT(blocks.m.vu->compiledSlots, 0u);
    EXPECT_EQ(blocks.m.vu->interpretedSlots, 0u) << "the E-bit block is a block function";
    EXPECT_EQ(program.m.vu->progNativeSlots, interp.m.vu->interpretedSlots);
    expectSame(blocks, interp, "blocks");
    expectSame(program, interp, "program");
}

TEST(VuGeneratedPrograms, ProgramVerificationFindsNoMismatch)
{
    setSwitch("JXO_VU_PROG_VERIFY", "1");
    std::uint64_t invocations = 0;
    testing::internal::CaptureStderr();
    for (const CorpusProgram& p : corpus()) {
        for (const std::uint32_t budget : {5u, 40u, 100000u}) {
            ProgramRun run(p, 0, true);
            run.call(budget);
            invocations += run.m.vu->progInvocations;
        }
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // The banner proves that the verifier was on; the MISMATCH check after it has no meaning
    // otherwise.
    EXPECT_NE(err.find("JXO_VU_PROG_VERIFY=1 (differential gate)"), std::string::npos) << err;
    EXPECT_EQ(err.find("MISMATCH"), std::string::npos) << err;
    EXPECT_GT(invocations, 60u);
}

TEST(VuGeneratedPrograms, AJumpToNoReturnPointOfTheProgramLeavesIt)
{
    setSwitch("JXO_VU_PROG", "1");
    const CorpusProgram& p = corpus()[2];
    ASSERT_EQ(p.name, "foreign-return");
    ProgramRun run(p, 0x100, true);
    const VU1Interpreter::ProgEntry* entry = run.m.vu->progLookup(0x100, run.m.code.data(), 16384);
    ASSERT_NE(entry, nullptr);
    VU1Interpreter& vu = *run.m.vu;
    vu.codeSizeForBlocks = 16384;
    vu.dataMem = run.m.data.data();
    vu.dataSize = 16384;
    vu.gs = &run.m.gs;
    unsigned int done = 7;
    std::uint32_t slots;
    {
        const jxo::platform::RoundTowardZeroScope rtz;
        slots = entry->fn(vu, run.m.data.data(), 0x3FFF, 0x100, 100000, done);
    }
    // BAL, its delay slot, JR and its delay slot; VI15 = 0x100 / 8 + 2 + 3.
    EXPECT_EQ(slots, 4u);
    // No E bit was reached, so done is 0 although slots ran and budget remains. The caller can
    // tell leaving the program from ending it.
    EXPECT_EQ(done, 0u);
    // VI15 is 32 + 2 + 3 = 37, and 37 x 8 = 296 = 0x128, which is 40 bytes past the start.
    EXPECT_EQ(vu.state.pc, 0x100u + 40u);
    EXPECT_EQ(vu.state.branchTarget, 0x100u + 40u);
    EXPECT_EQ(vu.state.branchPending, 0);
    EXPECT_EQ(vu.state.ended, 0);

    // Through the lean entry the rest runs after the program and ends at slot 6's E bit.
    ProgramRun lean(p, 0x100, true), reference(p, 0x100, false);
    lean.call(100000);
    reference.call(100000);
    EXPECT_EQ(lean.m.vu->progHandedOver, 1u);
    EXPECT_EQ(lean.m.vu->state.vi[3], 3);
    // vi[2] starts from a seeded value, so a second setup from the same seed is what tells "never
    // written" from "written".
    VU1State fresh;
    std::vector<std::uint8_t> freshData(16384);
    corpusSetup(p.seed, fresh, freshData.data(), 16384);
    EXPECT_EQ(lean.m.vu->state.vi[2], fresh.vi[2]) << "the call's own return point is not reached";
    expectSame(lean, reference, "foreign return");
}

// A packet sink may look at the VU state while it takes a packet: through blocks and through whole
// programs it finds the state the interpreter alone shows at that kick. Blocks keep a branch pending
// through its delay slot, where the interpreter's slot loop has already taken it: for blocks that one
// byte is left out of the comparison.
TEST(VuGeneratedPrograms, APacketSinkFindsTheInterpretersStateAtEveryKick)
{
    setSwitch("JXO_VU_PROG", "1");
    enum { kInterpreter, kBlocks, kProgram };
    for (const CorpusProgram& p : corpus()) {
        std::vector<VU1State> seen[3];
        for (int path = kInterpreter; path <= kProgram; ++path) {
            ProgramRun run(p, 0x100, path != kInterpreter);
            PS2Memory memory;
            const VU1Interpreter* vu = run.m.vu.get();
            // The state is copied inside the callback because it moves on once the packet is
            // taken. The callback captures the path by value and the list by reference.
            memory.gifPacketCallback = [&seen, path, vu](const std::uint8_t*, std::uint32_t) {
                seen[path].push_back(vu->state);
            };
            // The lean entry is called directly and must accept; going through call could fall
            // back to execute and silently compare blocks a second time.
            if (path == kProgram)
                ASSERT_TRUE(run.m.vu->aotLean(run.m.code.data(), 16384, run.m.data.data(), 16384, run.m.gs, &memory,
                                              0x100, run.m.itop, 100000, run.m.top))
                    << p.name;
            else
                run.m.execute(0x100, 100000, &memory);
        }
        for (int path : {kBlocks, kProgram}) {
            const char* name = path == kBlocks ? "blocks" : "program";
            // Checked before the loop, which uses one index for both lists.
            ASSERT_EQ(seen[path].size(), seen[kInterpreter].size()) << p.name << " " << name;
            for (std::size_t k = 0; k < seen[path].size(); ++k) {
                VU1State got = seen[path][k];
                if (path == kBlocks)
                    got.branchPending = seen[kInterpreter][k].branchPending;
                EXPECT_EQ(std::memcmp(&got, &seen[kInterpreter][k], sizeof got), 0)
                    << p.name << " " << name << ", kick " << k << ": mac " << got.mac << " / "
                    << seen[kInterpreter][k].mac << ", branch target " << got.branchTarget << " / "
                    << seen[kInterpreter][k].branchTarget;
            }
        }
    }
}
