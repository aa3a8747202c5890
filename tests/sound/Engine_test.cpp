// The sound driver's engine against the main program's SPU2: the allocator's table, the set-up and
// initialisation register sequences, notes, volumes and reverb parameters, the DMA path and its
// chaining, events turned into callbacks, and a sound bank from header to audible sample.

#include "sound/kspu2_driver.h"
#include "tests/sound/TestVab.h"

#include "spu2/Defs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <utility>
#include <vector>

namespace {

using jxo::kspu2::Engine;
using soundtest::MakeVab;
using soundtest::Vab;

// The window of IOP memory the engine works on: 5 MiB from kBase. Accesses outside it are dropped
// or read as zero, and are counted.
constexpr uint32_t kBase = 0x1A00000;
constexpr uint32_t kSize = 0x500000;

// Gives each test a fresh SPU2 and an engine on it. The engine holds a plain pointer to the SPU2,
// so spu is declared first: members are destroyed in reverse order and the engine goes before the
// chip it uses.
struct Fixture : ::testing::Test {
    struct Deleter {
        void operator()(jxo_spu2* s) const { jxo_spu2_destroy(s); }
    };
    std::unique_ptr<jxo_spu2, Deleter> spu{jxo_spu2_create(nullptr)};
    std::unique_ptr<Engine> engine;
    void SetUp() override
    {
        // A fatal failure here makes the framework skip the test body, so no test runs with a null
        // engine.
        ASSERT_NE(spu, nullptr);
        engine = std::make_unique<Engine>(spu.get(), kBase, kSize);
    }
    // Keeps address and value, in the order of the writes, so that a trace can be compared with a
    // hand-written list.
    static std::vector<std::pair<uint32_t, uint16_t>> traced(const std::vector<Engine::RegisterAccess>& t)
    {
        std::vector<std::pair<uint32_t, uint16_t>> out;
        for (const auto& a : t)
            out.emplace_back(a.address, a.value);
        return out;
    }
};

// The first place two register-write lists part, for a readable failure.
std::string FirstDifference(const std::vector<std::pair<uint32_t, uint16_t>>& got,
                            const std::vector<std::pair<uint32_t, uint16_t>>& want)
{
    // Runs to the longer length, so a list that is only the beginning of the other still counts as
    // different. The length checks stand before the element comparison because that would
    // otherwise index past the shorter list.
    for (size_t i = 0; i < std::max(got.size(), want.size()); i++) {
        if (i >= got.size() || i >= want.size() || got[i] != want[i]) {
            char text[160];
            // A list that has already ended is printed as 00000000=0000.
            std::snprintf(text, sizeof(text), "at %zu of %zu/%zu: got %08X=%04X, want %08X=%04X", i, got.size(),
                          want.size(), i < got.size() ? got[i].first : 0, i < got.size() ? got[i].second : 0,
                          i < want.size() ? want[i].first : 0, i < want.size() ? want[i].second : 0);
            return text;
        }
    }
    return "equal";
}

using EngineAlloc = Fixture;

// Each case runs its operations on a newly set-up table and then compares the whole table. In each
// expected table the tail's address and size add up to 0x200000, the end of sound memory: 0x6010 +
// 0x1F9FF0, for example.
TEST_F(EngineAlloc, TableAfterOperationSequences)
{
    using E = Engine::AllocEntry;
    // The flags share a word with the address, so the expected entries combine both and the
    // comparison below checks them together.
    constexpr uint32_t F = Engine::kAllocFree, T = Engine::kAllocTail;
    struct Op {
        bool free;
        uint32_t value;      // size to allocate or address to free
        uint32_t result = 0; // expected allocation result
    };
    struct Case {
        const char* name;
        std::vector<Op> ops;
        std::vector<E> table; // entries 0 .. last
    };
    // Worked through: a request for 3 is recorded as 2, since odd sizes round down. Freeing 0x100
    // and then its neighbour of 0x200 leaves one free entry of 0x300. Freeing the block next to
    // the tail enlarges the tail instead of leaving a free entry. Taking 0x100 out of a free 0x400
    // leaves 0x300 at 0x5110. A free of 0x5020, inside a block, changes nothing.
    const std::vector<Case> cases = {
        {"one block", {{false, 0x1000, 0x5010}}, {{0x5010, 0x1000}, {T | 0x6010, 0x1F9FF0}}},
        {"odd size", {{false, 3, 0x5010}}, {{0x5010, 2}, {T | 0x5012, 0x1FAFEE}}},
        {"merge neighbours",
         {{false, 0x100, 0x5010}, {false, 0x200, 0x5110}, {false, 0x300, 0x5310}, {true, 0x5010}, {true, 0x5110}},
         {{F | 0x5010, 0x300}, {0x5310, 0x300}, {T | 0x5610, 0x1FA9F0}}},
        {"absorb into tail",
         {{false, 0x100, 0x5010}, {false, 0x200, 0x5110}, {true, 0x5110}},
         {{0x5010, 0x100}, {T | 0x5110, 0x1FAEF0}}},
        {"free of a non-start address",
         {{false, 0x100, 0x5010}, {false, 0x100, 0x5110}, {true, 0x5020}},
         {{0x5010, 0x100}, {0x5110, 0x100}, {T | 0x5210, 0x1FADF0}}},
        {"split a free block",
         {{false, 0x400, 0x5010}, {false, 0x100, 0x5410}, {true, 0x5010}, {false, 0x100, 0x5010}},
         {{0x5010, 0x100}, {F | 0x5110, 0x300}, {0x5410, 0x100}, {T | 0x5510, 0x1FAAF0}}},
        {"too large", {{false, 0x200000, 0xFFFFFFFF}}, {{T | 0x5010, 0x1FAFF0}}},
    };
    for (const Case& c : cases) {
        // Puts the table back to a single tail entry, so one engine serves all cases.
        engine->mallocSetup();
        for (const Op& op : c.ops) {
            if (op.free)
                engine->spuFree(op.value);
            else
                EXPECT_EQ(engine->spuMalloc(op.value), op.result) << c.name;
        }
        // allocLast is the index of the tail entry, one less than the number of entries. The check
        // is fatal because the loop below indexes by the expected size.
        ASSERT_EQ(engine->allocLast() + 1, static_cast<int32_t>(c.table.size())) << c.name;
        for (size_t i = 0; i < c.table.size(); i++) {
            EXPECT_EQ(engine->allocTable()[i].address, c.table[i].address) << c.name << " entry " << i;
            EXPECT_EQ(engine->allocTable()[i].size, c.table[i].size) << c.name << " entry " << i;
        }
    }
}

TEST_F(EngineAlloc, UnsplitSurplusComesBackOnFree)
{
    // A full table cannot split a free block: the allocation records the size asked for and hides
    // the rest, which its free must give back.
    engine->mallocSetup();
    // 32 blocks and the tail occupy entries 0 to 32, which leaves no entry for a split.
    for (uint32_t i = 0; i < 32; i++)
        ASSERT_EQ(engine->spuMalloc(0x100), 0x5010u + 0x100 * i);
    ASSERT_EQ(engine->allocLast(), 32);
    engine->spuFree(0x5010);
    // The first fit is the freed block of 0x100. With no entry for the other 0xF0 bytes, the table
    // shows only the 0x10 asked for.
    ASSERT_EQ(engine->spuMalloc(0x10), 0x5010u);
    EXPECT_EQ(engine->allocTable()[0].address, 0x5010u);
    EXPECT_EQ(engine->allocTable()[0].size, 0x10u);
    engine->spuFree(0x5010);
    EXPECT_EQ(engine->allocTable()[0].size, 0x100u) << "the hidden surplus is free again";
    EXPECT_EQ(engine->spuMalloc(0x100), 0x5010u);
}

TEST_F(EngineAlloc, BeforeSetUpFailsAsUnknown)
{
    // No mallocSetup has run, so the request fails with all bits set and is counted once as
    // unknown.
    EXPECT_EQ(engine->spuMalloc(0x100), 0xFFFFFFFFu);
    EXPECT_EQ(engine->counters().unknown.load(), 1u);
}

TEST_F(EngineAlloc, WindowEdges)
{
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // The bytes 1 and 2 fall before the window and are dropped. The bytes 3 and 4 land at its
    // start and read back little-endian as 0x0403.
    engine->iopStore(kBase - 2, bytes, 4); // two bytes before the window, two inside
    EXPECT_EQ(engine->counters().outOfWindow.load(), 2u);
    EXPECT_EQ(engine->iopRead16(kBase), 0x0403);
    // Two of the four bytes lie past the end, which takes the count from 2 to 4.
    EXPECT_EQ(engine->iopRead32(kBase + kSize - 2), 0u) << "half outside reads as zeros there";
    EXPECT_EQ(engine->counters().outOfWindow.load(), 4u);
    // A driver write both changes the window and queues an entry for the IOP side. The iopStore
    // above queued nothing, so the list holds exactly one.
    engine->drvWrite(kBase + 8, bytes, 4);
    ASSERT_EQ(engine->iopWrites.size(), 1u);
    EXPECT_EQ(engine->iopWrites.front().address, kBase + 8);
    EXPECT_EQ(engine->iopWrites.front().bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(engine->iopRead32(kBase + 8), 0x04030201u);
}

using EngineSetup = Fixture;

// The set-up sequence's writes, step by step as the driver issues them.
std::vector<std::pair<uint32_t, uint16_t>> ExpectedSetUp()
{
    std::vector<std::pair<uint32_t, uint16_t>> w;
    // Offsets count from 0x1F900000. The order of the calls is the expected order of the writes,
    // and a register written twice is listed twice.
    const auto W = [&](uint32_t off, uint16_t v) { w.emplace_back(0x1F900000 + off, v); };
    W(0x7C6, 0x0900), W(0x7C8, 0x0200), W(0x7CA, 0x0008);
    W(0x760, 0), W(0x762, 0), W(0xB60, 0), W(0xB62, 0);
    W(0x7C0, 0), W(0x7C0, 0x8000);
    // Two strides are in play: a core's registers repeat every 0x400 bytes, its volume block every
    // 0x28.
    for (uint32_t c = 0; c < 2; c++) {
        W(0x1B0 + 0x400 * c, 0), W(0x19A + 0x400 * c, 0), W(0x19A + 0x400 * c, 0x8000);
        W(0x760 + 0x28 * c, 0), W(0x762 + 0x28 * c, 0);
        W(0x764 + 0x28 * c, 0), W(0x766 + 0x28 * c, 0);
        W(0x1A4 + 0x400 * c, 0xFFFF), W(0x1A6 + 0x400 * c, 0xFFFF);
        W(0x19A + 0x400 * c, 0x8000); // reverb effect bit cleared
    }
    for (uint32_t off : {0x180u, 0x182u, 0x184u, 0x186u, 0x790u, 0x792u, 0x794u, 0x796u, 0x580u, 0x582u, 0x584u, 0x586u,
                         0x7B8u, 0x7BAu, 0x7BCu, 0x7BEu})
        W(off, 0);
    // The address goes out in halfwords, high part first: 0x2800 halfwords is byte 0x5000. The 16
    // halfwords that follow are stored from there, and the voices below are all pointed at that
    // place.
    W(0x1A8, 0), W(0x1AA, 0x2800);
    for (int i = 0; i < 8; i++)
        W(0x1AC, 0x0707);
    for (int i = 0; i < 8; i++)
        W(0x1AC, 0);
    W(0x19A, 0x8000); // DMA bits cleared
    // Each register is written for core 1 first and then for core 0. A voice has 16 bytes in the
    // voice block and 12 in the address block, hence the two factors.
    for (uint32_t v = 0; v < 24; v++) {
        const std::pair<uint32_t, uint16_t> regs[] = {
            {16 * v, 0},     {16 * v + 2, 0},     {16 * v + 4, 0x3FFF},    {16 * v + 6, 0},
            {16 * v + 8, 0}, {0x1C0 + 12 * v, 0}, {0x1C2 + 12 * v, 0x2800}};
        for (auto [off, value] : regs)
            W(0x400 + off, value), W(off, value);
    }
    // 24 voices need two registers, 16 bits in the first and 8 in the second. All voices are keyed
    // on and then keyed off, again core 1 before core 0.
    W(0x5A0, 0xFFFF), W(0x1A0, 0xFFFF), W(0x5A2, 0xFF), W(0x1A2, 0xFF);
    W(0x5A4, 0xFFFF), W(0x1A4, 0xFFFF), W(0x5A6, 0xFF), W(0x1A6, 0xFF);
    W(0x342, 0), W(0x340, 0);
    // ESA = (EEA << 17) | 0x1FFF1 with core 0's EEA, 0x0E from reset on.
    W(0x2E0, 0x000E), W(0x2E2, 0xFFF8);
    W(0x7C0, 0xC032), W(0x19A, 0xC000), W(0x59A, 0xC001);
    for (uint32_t c : {0u, 0x400u}) {
        for (uint32_t off : {0x188u, 0x190u, 0x18Cu, 0x194u})
            W(c + off, 0xFFFF);
        for (uint32_t off : {0x18Au, 0x192u, 0x18Eu, 0x196u})
            W(c + off, 0xFF);
    }
    W(0x198, 0x0FFF), W(0x598, 0x0FFF);
    for (uint32_t off : {0x760u, 0x762u, 0x788u, 0x78Au, 0x764u, 0x766u, 0x78Cu, 0x78Eu, 0x768u, 0x76Au})
        W(off, 0);
    W(0x790, 0x7FFF), W(0x792, 0x7FFF);
    for (uint32_t off : {0x76Cu, 0x76Eu, 0x794u, 0x796u})
        W(off, 0);
    // The end addresses come last, so the start address above was worked out from the value
    // already in the register.
    W(0x33C, 0x0E), W(0x73C, 0x0F);
    return w;
}

TEST_F(EngineSetup, SetUpAndFullInitWriteTheirSequences)
{
    std::vector<Engine::RegisterAccess> trace;
    // From here on the engine appends its register writes to this local list.
    engine->writeTrace = &trace;
    engine->spuInit();
    const auto setUp = ExpectedSetUp();
    // Comparing the text with "equal" makes a failure name the first write that differs, instead
    // of printing both long lists.
    EXPECT_EQ(FirstDifference(traced(trace), setUp), "equal");
    EXPECT_TRUE(engine->initialised);
    EXPECT_EQ(engine->counters().spins.load(), 0u);
    // The waits: 3 × 780 + 2 × (2 × 780) + 2 × 24992 cycles.
    EXPECT_EQ(engine->time(), 3u * 780 + 4 * 780 + 2 * 24992);

    trace.clear();
    // Full initialisation repeats the whole set-up even though it has already run, then adds its
    // own writes. The expected list is therefore built on the same sequence.
    engine->fullInit();
    auto expected = ExpectedSetUp();
    const auto W = [&](uint32_t off, uint16_t v) { expected.emplace_back(0x1F900000 + off, v); };
    W(0x760, 0x3FFF), W(0x762, 0x3FFF);
    for (uint32_t off = 0x764; off <= 0x77E; off += 2)
        W(off, 0);
    // Only core 0's voices get these defaults, as the offsets carry no 0x400.
    for (uint32_t v = 0; v < 24; v++) {
        W(16 * v + 4, 0x1000); // pitch
        W(16 * v + 0, 0), W(16 * v + 2, 0);
        W(0x1C0 + 12 * v, 0), W(0x1C2 + 12 * v, 0x2800); // start address 0x5000
        W(16 * v + 6, 0x80FF), W(16 * v + 8, 0x4000);
    }
    W(0x1A4, 0xFFFF), W(0x1A6, 0xFF), W(0x1A0, 0), W(0x1A2, 0);
    W(0x18C, 0), W(0x18E, 0), W(0x194, 0), W(0x196, 0), W(0x184, 0), W(0x186, 0);
    EXPECT_EQ(FirstDifference(traced(trace), expected), "equal");
    EXPECT_EQ(engine->maxPrograms, 128u);
    // Index 0 is the last entry, so the table holds nothing but the tail.
    EXPECT_EQ(engine->allocLast(), 0);
}

// Each core's common attributes and reverb parameters land on that core's registers: the master
// volumes in its volume block, the CD and external volumes one block up, the ATTR bits in its ATTR,
// the reverb's address pairs in its core block and its volumes and input coefficients in its
// volume block.
TEST_F(EngineSetup, CommonAttributesAndReverbParametersPerCore)
{
    engine->spuInit();
    std::vector<Engine::RegisterAccess> trace;
    // Tracing starts after the set-up, whose writes would otherwise fill the list.
    engine->writeTrace = &trace;
    for (uint32_t core = 0; core < 2; core++) {
        SCOPED_TRACE(core);
        engine->currentCore = core;
        uint8_t common[40] = {};
        // Two pairs of 16-bit volumes, CD at byte 16 and external at byte 28. The four flags set
        // below ask for mix and reverb of each. The bytes before 16 stay zero, and the master
        // volumes are still written.
        const uint16_t cd[2] = {0x1111, 0x2222}, external[2] = {0x3333, 0x4444};
        std::memcpy(common + 16, cd, 4);
        std::memcpy(common + 28, external, 4);
        for (size_t flag : {20u, 24u, 32u, 36u})
            common[flag] = 1;
        trace.clear();
        engine->setCommonAttr(common);
        // For core 1 the volumes start at 0x1F900788 and the block above at 0x1F9007B0, which puts
        // the CD volumes at 0x1F9007B8 and the external ones at 0x1F9007BC.
        const uint32_t volumes = 0x1F900760 + 0x28 * core, up = volumes + 0x28, attr = 0x1F90019A + 0x400 * core;
        std::vector<uint32_t> addresses;
        for (const auto& a : trace)
            addresses.push_back(a.address);
        EXPECT_EQ(addresses, (std::vector<uint32_t>{volumes, volumes + 2, up + 8, up + 10, up + 12, up + 14, attr, attr,
                                                    attr, attr}));
        ASSERT_EQ(trace.size(), 10u);
        EXPECT_EQ(trace[2].value, 0x1111);
        EXPECT_EQ(trace[5].value, 0x4444);
        // ATTR is written once for each flag, so only the last of the four writes is sure to carry
        // all four bits.
        EXPECT_EQ(trace[9].value & 0x0F, 0x0F) << "CD and external mix and reverb bits";

        uint8_t reverb[20] = {};
        const int32_t mask = 1, mode = 7;
        std::memcpy(reverb, &mask, 4);
        std::memcpy(reverb + 4, &mode, 4);
        trace.clear();
        engine->setReverbModeParam(reverb);
        std::vector<uint32_t> params, want;
        for (const auto& a : trace) {
            // The subtraction is unsigned: an address below this core's block wraps to a huge
            // offset and fails the range check. The filter keeps the parameters and leaves out the
            // mode change's other writes.
            const uint32_t off = a.address - 0x1F900000 - 0x400 * core;
            if ((off >= 0x2E4 && off < 0x33C) || (a.address >= volumes + 0x14 && a.address < volumes + 0x28))
                params.push_back(a.address);
        }
        const uint32_t coreBlock = 0x1F900000 + 0x400 * core;
        // The 32 parameters in driver order: 2 address pairs, 8 single volumes, 20 more address
        // pairs and 2 input coefficients. This makes 54 writes that alternate between the core
        // block and the volume block.
        for (uint32_t k = 0; k < 32; k++) {
            if (k < 2)
                want.push_back(coreBlock + 0x2E4 + 4 * k), want.push_back(coreBlock + 0x2E6 + 4 * k);
            else if (k < 10)
                want.push_back(volumes + 0x14 + 2 * (k - 2));
            else if (k < 30)
                want.push_back(coreBlock + 0x2EC + 4 * (k - 10)), want.push_back(coreBlock + 0x2EE + 4 * (k - 10));
            else
                want.push_back(volumes + 0x24 + 2 * (k - 30));
        }
        EXPECT_EQ(params, want);
    }
}

TEST_F(EngineSetup, NotesVolumesAndReverb)
{
    struct NoteCase {
        uint16_t note, sample, pitch;
    };
    // The high byte is the semitone, and 0x1000 plays the sample at its own note. Twelve semitones
    // up double it to 0x2000. Two octaves would give 0x4000 and are capped at 0x3FFF. One semitone
    // up is 4096 * 2^(1/12), about 4339.6, rounded to 0x10F4.
    for (const NoteCase c :
         {NoteCase{0x3C00, 0x3C00, 0x1000}, NoteCase{0x4800, 0x3C00, 0x2000}, NoteCase{0x5400, 0x3C00, 0x3FFF},
          NoteCase{0x7F00, 0x3C00, 0x3FFF}, NoteCase{0x3000, 0x3C00, 0x0800}, NoteCase{0x3D00, 0x3C00, 0x10F4}})
        EXPECT_EQ(Engine::notePitch(c.note, c.sample), c.pitch) << std::hex << c.note;

    engine->spuInit();
    std::vector<Engine::RegisterAccess> trace;
    engine->writeTrace = &trace;
    // Note only, against the stored sample note (0xC000 after set-up): voice 2 gets pitch 0x1000.
    uint8_t voice[64] = {};
    // Bit 2 selects voice 2, whose pitch register lies at 16 * 2 + 4 = 0x24.
    const uint32_t voiceMask = 1u << 2, noteOnly = 0x20;
    std::memcpy(voice, &voiceMask, 4);
    std::memcpy(voice + 4, &noteOnly, 4);
    // The note, 0xC000 in little-endian bytes, equals the stored sample note, so the pitch comes
    // out as 0x1000.
    voice[22] = 0x00, voice[23] = 0xC0;
    engine->setVoiceAttr(voice);
    EXPECT_EQ(traced(trace), (std::vector<std::pair<uint32_t, uint16_t>>{{0x1F900024, 0x1000}}));

    struct VolumeCase {
        int16_t mode, volume;
        uint16_t value;
    };
    // Modes 0 and 8 take the volume directly with the top bit cleared, so -2 becomes 0x7FFE. The
    // sweep modes limit it to 0 to 127 and add their mode bits: 200 in mode 3 gives 0xA000 + 0x7F,
    // and -5 in mode 1 gives 0x8000 + 0.
    for (const VolumeCase c : {VolumeCase{0, 0x1234, 0x1234}, VolumeCase{8, -2, 0x7FFE}, VolumeCase{3, 200, 0xA07F},
                               VolumeCase{1, -5, 0x8000}}) {
        trace.clear();
        const uint32_t volumeFields = 0x5; // volume left and its mode
        std::memcpy(voice + 4, &volumeFields, 4);
        std::memcpy(voice + 8, &c.volume, 2);
        std::memcpy(voice + 12, &c.mode, 2);
        engine->setVoiceAttr(voice);
        EXPECT_EQ(traced(trace), (std::vector<std::pair<uint32_t, uint16_t>>{{0x1F900020, c.value}})) << c.mode;
    }

    // Reverb mode 5 with delay and feedback only: not an echo mode, nothing written.
    uint8_t reverb[20] = {};
    int32_t mask = 0x18, mode = 5;
    std::memcpy(reverb, &mask, 4);
    std::memcpy(reverb + 4, &mode, 4);
    trace.clear();
    engine->setReverbModeParam(reverb);
    EXPECT_TRUE(trace.empty());
    // Mode 7 through the mode path: effect bit off, EVOL 0, all 32 parameters, ESA.
    mask = 1, mode = 7;
    std::memcpy(reverb, &mask, 4);
    std::memcpy(reverb + 4, &mode, 4);
    // The trace is still empty from the check above, so the counts below belong to this call
    // alone.
    engine->setReverbModeParam(reverb);
    EXPECT_EQ(engine->reverbMode, 7u);
    size_t params = 0, evol = 0, esa = 0;
    for (const auto& a : trace) {
        const uint32_t off = a.address - 0x1F900000;
        if ((off >= 0x2E4 && off < 0x33C) || (off >= 0x774 && off < 0x788))
            params++;
        if (off == 0x764 || off == 0x766) {
            EXPECT_EQ(a.value, 0);
            evol++;
        }
        if (off == 0x2E0 || off == 0x2E2)
            esa++;
    }
    EXPECT_EQ(params, 2u * 2 + 8 + 2 * 20 + 2) << "pairs count twice";
    EXPECT_EQ(evol, 2u);
    EXPECT_EQ(esa, 2u);
    // Looks at the SPU2's own state, which shows that the write was carried out and not only
    // traced.
    EXPECT_EQ(Cores[0].Reverb.IIR_ALPHA, 0x7FFF) << "vIIR of mode 7 reached the core";

    trace.clear();
    // The argument 2 only asks for the setting: it returns 0 before reverb is switched on with 1,
    // returns 1 afterwards, and writes no register here.
    EXPECT_EQ(engine->setReverb(2), 0u);
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(engine->setReverb(1), 1u);
    EXPECT_EQ(engine->setReverb(2), 1u);
}

using EngineRun = Fixture;

TEST_F(EngineRun, ThreeMiBTransferInThreePieces)
{
    engine->spuInit();
    std::vector<uint8_t> body(3 * 0x100000);
    // Each MiB is filled with its own number, 1, 2 or 3, so the sound RAM shows which piece was
    // written last.
    for (size_t i = 0; i < body.size(); i++)
        body[i] = static_cast<uint8_t>(1 + i / 0x100000);
    engine->iopStore(kBase, body.data(), body.size());
    // Start address and direction are set before the transfer begins. Both calls come before the
    // trace is installed, so their ATTR writes are not in the count at the end.
    engine->setTransferStart(0);
    engine->attrDmaWrite();
    std::vector<Engine::RegisterAccess> trace;
    engine->writeTrace = &trace;
    const uint64_t start = engine->time();
    engine->dmaFromIop(kBase, static_cast<uint32_t>(body.size()));
    EXPECT_EQ(engine->counters().dma.load(), 1u);
    uint64_t completeAt = 0;
    // Three pieces need at least 3 * 0x80000 * 24 = 37,748,736 cycles. The limit of 100 million
    // ends the loop if the transfer never finishes.
    while (engine->dmaInFlight && engine->time() < start + 100'000'000) {
        // Time moves in steps of 64 samples, so the recorded completion can be up to one step
        // late. The check below therefore sets only a lower bound.
        engine->runTo(engine->time() + 768 * 64);
        if (engine->transferComplete && !completeAt)
            completeAt = engine->time();
    }
    ASSERT_TRUE(engine->transferComplete);
    // One piece of 0x80000 halfwords takes 24 cycles a halfword; the flag came after the third.
    EXPECT_GE(completeAt - start, 3u * 0x80000 * 24);
    // The third piece wrapped over the first in 2 MiB of sound RAM.
    EXPECT_EQ(_spu2mem[0], 0x0303);
    EXPECT_EQ(_spu2mem[0x80000], 0x0202);
    size_t attrWrites = 0;
    for (const auto& a : trace)
        attrWrites += a.address == 0x1F90059A;
    EXPECT_EQ(attrWrites, 1u) << "only the last completion ends the transfer";
}

TEST_F(EngineRun, EventsBecomeCallbacks)
{
    engine->spuInit();
    // Interrupt mode 1, callbacks off: an IRQA hit is dropped, queueing nothing.
    engine->interruptMode = 1;
    engine->write(0x1F90019C, 0x0000);
    engine->write(0x1F90019E, 0x0800); // IRQA on core 0's output area, which the mixer writes
    engine->write(0x1F90019A, 0xC040);
    // 600 samples of 768 cycles, enough for the mixer to write to the watched address.
    engine->runTo(engine->time() + 768 * 600);
    EXPECT_GE(engine->counters().dropped.load(), 1u);
    EXPECT_TRUE(engine->callbacks.empty());

    // With callbacks on, a type-6 callback carries the last type-1 arguments and a sample-end stamp.
    engine->callbacksOn = true;
    // The engine remembers the arguments of this callback. The queue is then emptied, so the first
    // entry found later must come from the interrupt.
    engine->raiseCallback(1, 0x30, 4);
    engine->callbacks.clear();
    // Clearing and setting the interrupt bit arms it again after the first hit.
    engine->write(0x1F90019A, 0xC000);
    engine->write(0x1F90019A, 0xC040);
    engine->runTo(engine->time() + 768 * 600);
    ASSERT_FALSE(engine->callbacks.empty());
    const auto& cb = engine->callbacks.front();
    EXPECT_EQ(cb.type, 6u);
    EXPECT_EQ(cb.a1, 0x30u);
    EXPECT_EQ(cb.a2, 4u);
    EXPECT_LE(cb.time, engine->time());

    // A target below engine time runs nothing further.
    const uint64_t now = engine->time();
    engine->runTo(now - 1000);
    EXPECT_EQ(engine->time(), now);

    // After sound quit a core-1 completion only clears the in-flight flag.
    engine->initialised = false;
    engine->interruptMode = 0;
    engine->transferMode = 1;
    // The callbacks from above are still queued, so the check compares sizes and does not expect
    // an empty queue.
    const size_t queued = engine->callbacks.size();
    engine->setTransferStart(0x10000);
    engine->issueDma(std::vector<uint16_t>(64, 0));
    // One sample at a time until the completion clears the flag, so nothing runs long after it.
    while (engine->dmaInFlight)
        engine->runTo(Engine::nextSampleBoundary(engine->time()));
    EXPECT_EQ(engine->callbacks.size(), queued);
    EXPECT_FALSE(engine->transferComplete);
}

using EngineBank = Fixture;

TEST_F(EngineBank, OpenTransferCompleteAndPlay)
{
    // Opening a bank allocates sound memory, which fails until the allocator has been set up.
    engine->fullInit();
    const uint32_t header = kBase + 0x10000, body = kBase + 0x20000;
    const Vab vab = MakeVab();
    engine->iopStore(header, vab.header.data(), vab.header.size());
    engine->iopStore(body, vab.body.data(), vab.body.size());
    // From here the list holds only what bankOpen writes back to the header.
    engine->iopWrites.clear();

    // With -1 the engine picks the first free slot. The bank then passes through open, transfer
    // and completion, and its sample addresses can be asked for only after that.
    ASSERT_EQ(engine->bankOpen(header, -1), 0);
    EXPECT_EQ(engine->maxPrograms, 64u);
    EXPECT_EQ(engine->bankOpen(header, -1), -1) << "a second open before completion";
    EXPECT_EQ(engine->banks[1].state, 0);
    // Program indexes (running count of programs with tones) and the sample starts in 16-byte units.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> writes;
    for (const auto& w : engine->iopWrites)
        writes.emplace_back(w.address, w.bytes);
    ASSERT_EQ(writes.size(), 64u + 3u);
    EXPECT_EQ(writes[0], (std::pair<uint32_t, std::vector<uint8_t>>{header + 40, {0, 0, 0, 0}}));
    // Each value counts the programs with tones before this one: 0, 1, 1, 2. Program 1 has no
    // tones and does not raise the count.
    EXPECT_EQ(writes[1].second, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(writes[2].second, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(writes[3].second, (std::vector<uint8_t>{2, 0, 0, 0}));
    EXPECT_EQ(writes[63].first, header + 40 + 16 * 63);
    // The bank starts at 0x5010, or 0x0501 in 16-byte units, stored low byte first. The next
    // samples begin at 0x5810 and 0x5C10, hence 0x0581 and 0x05C1.
    EXPECT_EQ(writes[64], (std::pair<uint32_t, std::vector<uint8_t>>{header + 32 + 12, {0x01, 0x05}}));
    EXPECT_EQ(writes[65], (std::pair<uint32_t, std::vector<uint8_t>>{header + 32 + 14, {0x81, 0x05}}));
    EXPECT_EQ(writes[66], (std::pair<uint32_t, std::vector<uint8_t>>{header + 48 + 12, {0xC1, 0x05}}));
    EXPECT_EQ(engine->iopRead16(header + 44), 0x0501) << "the window holds the driver's writes";

    EXPECT_EQ(engine->bankSampleAddress(0, 1), 0xFFFFFFFFu) << "not loaded yet";
    engine->bankTransfer(body, 0);
    // With 0 the call only reports the state. With 1 it runs the engine until the transfer has
    // ended, which is why the next line already sees completion.
    EXPECT_EQ(engine->bankCompletion(0), 0u) << "poll before the transfer ends";
    EXPECT_EQ(engine->bankCompletion(1), 1u);
    EXPECT_EQ(engine->counters().hangs.load(), 0u);
    EXPECT_TRUE(engine->loaderIdle);
    // The array is indexed in halfwords, so the byte address is halved.
    EXPECT_EQ(_spu2mem[0x5010 / 2], 0x0400) << "the body is in sound RAM at the bank's address";
    EXPECT_EQ(engine->bankSampleAddress(0, 1), 0x5010u);
    EXPECT_EQ(engine->bankSampleAddress(0, 2), 0x5810u);
    EXPECT_EQ(engine->bankSampleAddress(0, 3), 0x5C10u);
    EXPECT_EQ(engine->bankSampleAddress(16, 1), 0xFFFFFFFFu);
    EXPECT_EQ(engine->bankCompletion(0), 1u) << "idle loader";

    // Voice 0 on the bank's first sample is audible.
    uint8_t voice[64] = {};
    const uint32_t voiceMask = 1, fields = 0x93; // volumes, pitch, start address
    const int16_t volume = 0x3FFF;
    const uint16_t pitch = 0x1000;
    const uint32_t start = engine->bankSampleAddress(0, 1);
    std::memcpy(voice, &voiceMask, 4);
    std::memcpy(voice + 4, &fields, 4);
    std::memcpy(voice + 8, &volume, 2);
    std::memcpy(voice + 10, &volume, 2);
    std::memcpy(voice + 20, &pitch, 2);
    std::memcpy(voice + 28, &start, 4);
    engine->setVoiceAttr(voice);
    engine->write(0x1F900788, 0x3FFF); // core 1's master volume: the mixed output leaves through core 1
    engine->write(0x1F90078A, 0x3FFF);
    // Takes out the frames already mixed during the load, so the peak is measured on what follows
    // the key-on.
    std::vector<float> drain(2 * 8192);
    jxo_spu2_pull_output(spu.get(), drain.data(), 8192);
    engine->setKey(1, 1);
    // 2,000 samples of 768 cycles each give exactly the 2,000 frames pulled below.
    engine->runTo(engine->time() + 768 * 2000);
    std::vector<float> out(2 * 2000);
    ASSERT_EQ(jxo_spu2_pull_output(spu.get(), out.data(), 2000), 2000u);
    float peak = 0;
    for (float v : out)
        peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, 0.05f);

    engine->bankClose(0);
    EXPECT_EQ(engine->banks[0].state, 0);
    EXPECT_EQ(engine->allocLast(), 0) << "the bank's block went back to the tail";
    engine->bankClose(3); // a free slot: nothing
    // Closing a free slot must not lower the count of open banks a second time.
    EXPECT_EQ(engine->openBanks, 0u);
}

TEST_F(EngineBank, FailedOpensLeaveTheSlotFree)
{
    engine->fullInit();
    const uint32_t header = kBase + 0x10000;
    Vab vab = MakeVab();
    // Damages the header's identification, so the open fails. The loader has to stay idle, or
    // later opens would be refused.
    vab.header[2] = 'X';
    engine->iopStore(header, vab.header.data(), vab.header.size());
    EXPECT_EQ(engine->bankOpen(header, -1), -1);
    EXPECT_TRUE(engine->loaderIdle);
    // Too large for sound memory: the block is given back.
    vab = MakeVab();
    vab.header[22] = 3;
    vab.header.resize(vab.header.size() + 2);
    // The sizes are in units of 8 bytes: 3 * 0x7FFF8 + 0x78018 = 0x1F8000. This still fits the
    // free 0x1FAFF0, so the allocation succeeds, but from 0x5010 the bank would end at 0x1FD010.
    // The open fails only after that and has to free the block.
    const uint16_t huge[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xF003}; // 0x1F8000 bytes: ends past 0x1FAFF0
    std::memcpy(&vab.header[32 + 64 * 16 + 2 * 512], huge, sizeof(huge));
    engine->iopStore(header, vab.header.data(), vab.header.size());
    EXPECT_EQ(engine->bankOpen(header, 2), -1);
    EXPECT_EQ(engine->openBanks, 0u);
    EXPECT_EQ(engine->allocLast(), 0);
    // Slots 0 and 1 in use: -1 takes slot 2.
    vab = MakeVab();
    engine->iopStore(header, vab.header.data(), vab.header.size());
    // Marking the slots by hand is enough, because the search for a free slot goes by the state.
    engine->banks[0].state = 1;
    engine->banks[1].state = 1;
    EXPECT_EQ(engine->bankOpen(header, -1), 2);
    EXPECT_EQ(engine->bankOpen(header, 17), -1);
}

} // namespace
