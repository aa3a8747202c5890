// The table-driven upper path against the lane-by-lane reference on random instruction streams, in
// each accuracy configuration, under the per-slot comparison.
#include <cstring>
#include <gtest/gtest.h>
#include <random>

#include "platform/fp_control.h"
#include "vu_machine.h"

using namespace vutest;

namespace {

const std::uint32_t kPool[] = {
    0x00000000, 0x80000000,                         // zeros
    0x00000001, 0x807FFFFF, 0x00400000, 0x80000123, // denormals
    0x7F800000, 0xFF800000,                         // infinities
    0x7FC00000, 0xFFC00001, 0x7F800001, 0xFFFFFFFF, // NaNs
    0x7F7FFFFF, 0xFF7FFFFF,                         // FLT_MAX
    0x00800000, 0x80800000,                         // FLT_MIN
    0x3F800000, 0xBF800000, 0x3F800800, 0x4B000000, // 1, -1, 1 + 2^-12, 2^23
    0x00000005, 0xFFFFFFF0, 0x7FFFFFFF, 0x80000000, // integers for ITOF
};

struct Stream {
    std::mt19937 rng;
    explicit Stream(std::uint32_t seed) : rng(seed) {}
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); }
    std::uint32_t operand()
    {
        if (below(3) == 0) {
            // A random normal value of moderate or extreme exponent.
            const std::uint32_t exp = below(4) == 0 ? (below(2) ? 1 + below(8) : 246 + below(8)) : 100 + below(56);
            return (rng() & 0x80000000u) | (exp << 23) | (rng() & 0x7FFFFFu);
        }
        return kPool[below(sizeof kPool / sizeof kPool[0])];
    }
    void randomise(VU1State& s)
    {
        for (unsigned r = 1; r < 32; ++r) {
            std::uint32_t v[4] = {operand(), operand(), operand(), operand()};
            std::memcpy(&s.vf[r], v, 16);
        }
        std::uint32_t a[4] = {operand(), operand(), operand(), operand()};
        std::memcpy(&s.acc, a, 16);
        const std::uint32_t q = operand();
        std::memcpy(&s.q, &q, 4);
        s.i = operand();
        s.mac = rng() & 0xFFFF;
        s.clip = rng() & 0xFFFFFF;
    }
    // Any listed upper row with random dest, registers and bc; sometimes an I-bit immediate.
    Slot slot()
    {
        static const std::vector<std::pair<bool, unsigned>> rows = [] {
            std::vector<std::pair<bool, unsigned>> v;
            for (unsigned k = 0; k < 64; ++k)
                if (jxo::vu::detail::kUpper[k].kind != 0)
                    v.emplace_back(false, k);
            for (unsigned k = 0; k < 128; ++k)
                if (jxo::vu::detail::kUpperSpecial[k].kind != 0)
                    v.emplace_back(true, k);
            return v;
        }();
        const auto [special, index] = rows[below(static_cast<std::uint32_t>(rows.size()))];
        std::uint32_t upper = (below(16) << 21) | (below(32) << 16) | (below(32) << 11);
        if (special)
            upper |= ((index >> 2) << 6) | 0x3C | (index & 3);
        else
            upper |= (below(32) << 6) | index;
        Slot s{0x8000033Cu, upper};
        if (below(8) == 0) {
            s.upper |= 0x80000000u;
            s.lower = operand();
        }
        return s;
    }
};

// Runs rounds of 2048 random upper slots from freshly randomised registers; every slot is checked
// against the reference by the interpreter itself.
void runDifferential(std::uint32_t seed)
{
    ASSERT_TRUE(jxo::vu::settings().verify) << "needs JXO_VU_VERIFY set before the first VU call";
    Stream stream(seed);
    VuMachine m;
    std::vector<Slot> slots(2048);
    const int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        for (Slot& s : slots)
            s = stream.slot();
        place(m.code.data(), 0, slots);
        stream.randomise(m.vu->state);
        m.execute(0, 2048);
    }
    EXPECT_EQ(m.vu->verifiedSlots, static_cast<std::uint64_t>(rounds) * 2048u);
    EXPECT_EQ(m.vu->fastPathMismatches, 0u);
}

// Process-wide switches are read once: the configuration is set up before the first VU call.
bool configure(std::initializer_list<std::pair<const char*, const char*>> switches)
{
    setSwitch("JXO_VU_VERIFY", "1");
    for (const auto& [name, value] : switches)
        setSwitch(name, value);
    return true;
}

} // namespace

TEST(VuDifferential, DefaultConfiguration)
{
    configure({});
    ASSERT_TRUE(jxo::vu::settings().opClamp && jxo::vu::settings().macExact && !jxo::vu::settings().denormals);
    runDifferential(1);
}

TEST(VuDifferential, OperandClampingOff)
{
    configure({{"JXO_VU_OPCLAMP", "0"}});
    if (jxo::vu::settings().opClamp)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    runDifferential(2);
}

TEST(VuDifferential, InexactMac)
{
    configure({{"JXO_VU_MAC_EXACT", "0"}});
    if (jxo::vu::settings().macExact)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    runDifferential(3);
}

TEST(VuDifferential, DenormalOperandsFlushed)
{
    configure({{"JXO_VU_DENORM", "1"}});
    if (!jxo::vu::settings().denormals)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    runDifferential(4);
}

TEST(VuDifferential, AWrongFastPathRowIsReported)
{
    configure({});
    VuMachine m;
    m.load("add.xyzw vf3, vf1, vf2\nadd.xyzw vf3, vf1, vf2");
    m.setVf(1, 1, 2, 3, 4);
    m.setVf(2, 10, 20, 30, 40);
    m.execute(0, 1);
    ASSERT_EQ(m.vu->fastPathMismatches, 0u);
    // The decoded row of slot 1 now names SUB while the code still says ADD.
    jxo::vu::decodeSlot(0x8000033Cu, vutest::assembleSlot("add.xyzw vf3, vf1, vf2").upper, m.vu->slotCache[1]);
    m.vu->slotCache[1].upperOp = 24;
    testing::internal::CaptureStderr();
    m.vu->run(m.code.data(), 16384, m.data.data(), 16384, m.gs, nullptr, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.vu->fastPathMismatches, 1u);
    char expected[512];
    std::snprintf(
        expected, sizeof expected,
        "[vu-verify] MISMATCH #1 pc=0008 upper=%08x lower=8000033c uop=24 dest=f fs=1 ft=2 fd=3 bc=0\n"
        "[vu-verify]   vf03 fast=%08x,%08x,%08x,%08x ref=%08x,%08x,%08x,%08x\n"
        "[vu-verify]   flags fast mac=000000f0 status=00000000 clip=000000 | ref mac=00000000 status=00000000 "
        "clip=000000\n",
        vutest::assembleSlot("add.xyzw vf3, vf1, vf2").upper, bits(-9.0f), bits(-18.0f), bits(-27.0f), bits(-36.0f),
        bits(11.0f), bits(22.0f), bits(33.0f), bits(44.0f));
    EXPECT_EQ(err, expected);
}

namespace {

// Runs random upper slots one at a time through the slot loop of the process's configuration and
// through the reference path with the same call switches: each slot must leave what the reference
// leaves.
void loopMatchesReferenceSlotBySlot(std::uint32_t seed)
{
    Stream stream(seed);
    VuMachine m, ref;
    ref.execute(0, 0); // takes the call switches
    std::vector<Slot> slots(2048);
    for (int round = 0; round < 12; ++round) {
        for (Slot& slot : slots)
            slot = stream.slot();
        place(m.code.data(), 0, slots);
        stream.randomise(m.vu->state);
        for (std::uint32_t k = 0; k < slots.size(); ++k) {
            ref.vu->state = m.vu->state;
            ref.vu->state.vf[0] = VU1Vector{0.0f, 0.0f, 0.0f, 1.0f};
            if (slots[k].upper & 0x80000000u)
                ref.vu->state.i = slots[k].lower;
            {
                const jxo::platform::RoundTowardZeroScope rtz;
                ref.vu->execUpper(slots[k].upper);
            }
            m.execute(k * 8, 1);
            const VU1State& a = m.vu->state;
            const VU1State& b = ref.vu->state;
            // VF0 is the loop's to restore after the slot.
            const bool same = std::memcmp(&a.vf[1], &b.vf[1], sizeof a.vf - sizeof a.vf[0]) == 0
                              && std::memcmp(&a.acc, &b.acc, sizeof a.acc) == 0 && a.mac == b.mac && a.clip == b.clip
                              && a.status == b.status && a.i == b.i && bits(a.q) == bits(b.q);
            ASSERT_TRUE(same) << "round " << round << " slot " << k << ": upper " << std::hex << slots[k].upper
                              << " lower " << slots[k].lower << " (mac " << a.mac << " vs " << b.mac << ")";
        }
    }
}

} // namespace

// The slot loop of the default configuration has the upper operations inlined and one routine for
// the arithmetic classes.
TEST(VuDifferential, DefaultLoopMatchesTheReferenceSlotBySlot)
{
    const jxo::vu::Settings& s = jxo::vu::settings();
    if (s.verify || !s.fastPath || !s.macExact || s.denormals || !s.opClamp || !s.flagPipeline || s.qLatency
        || s.clipDiag != 0)
        GTEST_SKIP() << "needs the default configuration; switches were latched by an earlier test of this process";
    loopMatchesReferenceSlotBySlot(6);
}

// Without the per-slot comparison, each switch of the upper arithmetic must still take effect: the
// loop that runs then is not the default configuration's. One switch per process (they are read
// once), so that each is the only thing that keeps the default loop out.
TEST(VuDifferential, UnverifiedOperandClampingOffMatchesTheReferenceSlotBySlot)
{
    setSwitch("JXO_VU_OPCLAMP", "0");
    if (jxo::vu::settings().opClamp || jxo::vu::settings().verify)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    loopMatchesReferenceSlotBySlot(7);
}

TEST(VuDifferential, UnverifiedInexactMacMatchesTheReferenceSlotBySlot)
{
    setSwitch("JXO_VU_MAC_EXACT", "0");
    if (jxo::vu::settings().macExact || jxo::vu::settings().verify)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    loopMatchesReferenceSlotBySlot(8);
}

TEST(VuDifferential, UnverifiedDenormalFlushMatchesTheReferenceSlotBySlot)
{
    setSwitch("JXO_VU_DENORM", "1");
    if (!jxo::vu::settings().denormals || jxo::vu::settings().verify)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    loopMatchesReferenceSlotBySlot(9);
}
