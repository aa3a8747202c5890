// Generated blocks of the test corpus against the interpreter alone, at every budget.
#include <cstring>
#include <gtest/gtest.h>

#include "platform/fp_control.h"
#include "runtime/ps2_memory.h"
#include "runtime/vu/ps2_vu_efu.h"
#include "vu_corpus.h"
#include "vu_machine.h"

using namespace vutest;

namespace {

struct CorpusRun {
    VuMachine m;
    std::vector<std::uint64_t> kicks;
    CorpusRun(const CorpusProgram& p, bool blocks)
    {
        place(m.code.data(), 0, p.slots);
        corpusSetup(p.seed, m.vu->state, m.data.data(), 16384);
        m.vu->kickLog = &kicks;
        m.vu->aotEnsure();
        if (!blocks)
            m.vu->aotEnabled = 0;
    }
};

void expectSame(CorpusRun& blocks, CorpusRun& interp, const std::string& what)
{
    EXPECT_EQ(std::memcmp(&blocks.m.vu->state, &interp.m.vu->state, sizeof(VU1State)), 0) << what << ": state";
    EXPECT_EQ(blocks.m.data, interp.m.data) << what << ": data memory";
    EXPECT_EQ(blocks.kicks, interp.kicks) << what << ": kick log";
}

} // namespace

TEST(VuGenerated, BlocksMatchTheInterpreterAtEveryBudget)
{
    ASSERT_GT(jxo::vu::catalogues().blockCount, 100u);
    std::uint64_t compiled = 0, kicks = 0;
    for (const CorpusProgram& p : corpus()) {
        CorpusRun whole(p, false);
        whole.m.execute(0, 100000);
        ASSERT_EQ(whole.m.vu->state.ended, 1) << p.name << " must end";
        const auto total = static_cast<std::uint32_t>(whole.m.vu->interpretedSlots);
        kicks += whole.kicks.size() / 2;
        std::vector<std::uint32_t> budgets;
        for (std::uint32_t b = 1; b <= total && b <= 48; ++b)
            budgets.push_back(b);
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
        EXPECT_EQ(m.vu->state.ended, 1);
        CorpusRun reference(p, false);
        reference.m.execute(0, 100000);
        // At most one packet per logged kick: a kick whose tags do not fit data memory sends none.
        expected += reference.kicks.size() / 2;
    }
    const std::string err = testing::internal::GetCapturedStderr();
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
        const std::uint32_t k = 2;
        m.vu->flagRingIndex = k;
        m.vu->codeSizeForBlocks = 16384;
        for (auto& e : m.vu->flagRing)
            e = jxo::vu::FlagRecord{0xAAAA, 0xBBBB, 0xCCCC, 0};
        VU1State& s = m.vu->state;
        const VU1State before = s;
        {
            const jxo::platform::RoundTowardZeroScope rtz;
            block->fn(*m.vu, a);
        }
        // vf14.x = R(C(vf20.x) + 0.0), MAC of that lane only.
        std::uint32_t x = bits(before.vf[20].x);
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
        for (std::uint32_t j = 0; j < 3; ++j) {
            const auto& e = m.vu->flagRing[(k + j) & 3];
            EXPECT_EQ(e.mac, s.mac);
            EXPECT_EQ(e.clip, s.clip);
            EXPECT_EQ(e.status, s.status);
        }
        EXPECT_EQ(m.vu->flagRing[(k + 3) & 3].mac, 0xAAAAu); // not written by a 3-slot block
        EXPECT_EQ(s.vi[5], 1);
        EXPECT_EQ(s.branchTarget, (a + 64) & 0x3FFF);
        EXPECT_EQ(s.pc, (a + 64) & 0x3FFF);
        EXPECT_EQ(s.branchPending, 0);
        EXPECT_EQ(m.vu->flagRingIndex, (k + 3) & 3);
        EXPECT_EQ(bits(s.vf[0].w), 0x3F800000u);
        EXPECT_EQ(s.vi[0], 0);
    }
}
