// Generated blocks of the test corpus against the interpreter alone, at every budget.
#include <cstring>
#include <gtest/gtest.h>

#include "runtime/ps2_memory.h"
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
