// Draw distance and the visibility experiments over a synthetic course, the car depth tie over DMA and
// GIF streams built here, the Euler-angle log, the function-hit counters and the per-game overrides.
#include "game/call_counters.h"
#include "game/car_lod.h"
#include "game/car_ztie.h"
#include "game/crc32.h"
#include "game/game_overrides.h"
#include "game/patch_memory.h"
#include "game/patch_slots.h"
#include "game/visibility.h"
#include "runtime/ps2_path_watch.h"
#include "runtime/ps2_runtime.h"
#include "runtime/stubs/ps2_mpeg.h"
#include "runtime/syscalls/ps2_syscalls.h"
#include "tests/runtime/syscalls/kernel_kit.h"
#include "tests/support/build_paths.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

using namespace jxo::patches;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// Borrowed pointer to the guest memory of the runtime a test has just made. The two fixtures and
// the Euler test assign it before their first put32 or get32. It owns nothing, so it may not be
// used once that runtime is gone.
std::uint8_t* g_rdram = nullptr;

void put32(std::uint32_t address, std::uint32_t value) { jxo::patchmem::write<std::uint32_t>(g_rdram, address, value); }
std::uint32_t get32(std::uint32_t address) { return jxo::patchmem::read<std::uint32_t>(g_rdram, address); }

// ---- A course of sections, each with one record per octant ----

constexpr std::uint32_t kTable = 0x400000;
// Records sit 0x400 bytes apart, eight to a section, so section 9 octant 7 lands at 0x410000 + 79
// * 0x400 = 0x423C00. The pointer table for ten sections needs only 332 bytes and never grows into
// this area.
constexpr std::uint32_t kRecords = 0x410000;

// Links one record into the pointer table and fills it. The table has 12 bytes ahead of its first
// pointer and 32 bytes of pointers per section. Section 1 octant 2 has its pointer at 0x400034 and
// its record at 0x412800. Tests call it again after setCourse to replace a record in place.
void setRecord(std::uint32_t section, std::uint32_t octant, const std::vector<std::uint16_t>& blocks)
{
    const std::uint32_t record = kRecords + (section * 8 + octant) * 0x400;
    put32(kTable + section * 32 + octant * 4 + 12, record);
    // The count is a whole word at offset 0 and the blocks start at offset 8. Bytes 4 and 5 in
    // between are counts for other visibility modes and are left untouched here.
    put32(record, static_cast<std::uint32_t>(blocks.size()));
    for (std::size_t i = 0; i < blocks.size(); ++i)
        jxo::patchmem::write<std::uint16_t>(g_rdram, record + 8 + 2 * static_cast<std::uint32_t>(i), blocks[i]);
}

// Builds a ring of sections whose block numbers spell out where they come from: 921 is section 9,
// octant 2, second block. No number occurs twice, so neighbouring sections share nothing until a
// test overwrites a record.
void setCourse(std::uint32_t sections)
{
    // The course length counts 20 units per section, so ten sections are stored as 200. The draw
    // distance log turns it back into the 10 of "section 9/10".
    put32(kCourseLength, sections * 20);
    put32(kVisibilityTable, kTable);
    // Mode 0 makes a record's count word the valid one. The other modes take their count from
    // bytes that setRecord does not write.
    put32(kVisibilityMode, 0);
    for (std::uint32_t s = 0; s < sections; ++s)
        for (std::uint32_t o = 0; o < 8; ++o)
            setRecord(s, o,
                      {static_cast<std::uint16_t>(100 * s + 10 * o), static_cast<std::uint16_t>(100 * s + 10 * o + 1),
                       static_cast<std::uint16_t>(100 * s + 10 * o + 2)});
}

// Writes a visible list as the patches find it: the first nearCount entries are the near group and
// the rest are far. nearCount must not exceed the number of entries.
void setList(const std::vector<std::uint32_t>& entries, std::uint32_t nearCount)
{
    put32(kVisibleCount, static_cast<std::uint32_t>(entries.size()));
    put32(kVisibleNearCount, nearCount);
    for (std::size_t i = 0; i < entries.size(); ++i)
        put32(kVisibleBlocks + 4 * static_cast<std::uint32_t>(i), entries[i]);
}

// Reads back as many entries as the guest count says, near and far alike. A test that cares where
// the near group ends has to check kVisibleNearCount as well.
std::vector<std::uint32_t> listEntries()
{
    std::vector<std::uint32_t> out(get32(kVisibleCount));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = get32(kVisibleBlocks + 4 * static_cast<std::uint32_t>(i));
    return out;
}

// The game's routine: the list of the record of (a0, a1), all of it near.
void gameVisibility(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    // Both stay 0 when the lookup fails, so a section without a record gives an empty block
    // vector.
    std::uint32_t address = 0, count = 0;
    std::vector<std::uint32_t> blocks;
    if (jxoDdEntry(rdram, static_cast<std::uint32_t>(ctx->gpr[4].low), static_cast<std::uint32_t>(ctx->gpr[5].low) & 7,
                   address, count))
        for (std::uint32_t i = 0; i < count; ++i)
            blocks.push_back(jxo::patchmem::read<std::uint16_t>(rdram, address + 2 * i));
    // The list is rewritten even when it is empty. Otherwise section 10 of a ten-section course
    // would still show the blocks of the call before. The write goes through g_rdram, which is the
    // same memory the fixture passes in as rdram.
    setList(blocks, static_cast<std::uint32_t>(blocks.size()));
}

// Leaves the list the test set up.
void keepList(std::uint8_t*, R5900Context*, PS2Runtime*) {}

// Runs the visibility patches on a ten-section course. The patch state and the slots are static
// and outlive a test, so SetUp puts both back before each one. A test that needs another chain or
// record changes it afterwards.
class VisibilityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        runtime = quorel::kernel_kit::makeRuntime();
        g_rdram = runtime->memory.getRDRAM();
        setCourse(10);
        visibilityState() = VisibilityState{};
        // Each patch of this routine calls on through a slot of its own: the draw distance through
        // 2, the octant sides through 1, the logger through 0. With the game's routine in all
        // three, a patch called directly has just that routine beneath it.
        Slot<kVisibilityRoutine, 0>::function = &gameVisibility;
        Slot<kVisibilityRoutine, 1>::function = &gameVisibility;
        Slot<kVisibilityRoutine, 2>::function = &gameVisibility;
    }
    // Passes the section in a0, the octant in a1 and a fixed return address in ra, which the
    // logger prints as "ra 21A000". The context is kept from call to call, as are the list and the
    // log counters.
    void call(TranslatedFunction f, std::uint32_t section, std::uint32_t octant)
    {
        ctx.gpr[4].low = section;
        ctx.gpr[5].low = octant;
        ctx.gpr[31].low = 0x21A000;
        f(g_rdram, &ctx, runtime.get());
    }
    std::unique_ptr<PS2Runtime> runtime;
    R5900Context ctx{};
};

} // namespace

TEST_F(VisibilityTest, DrawDistanceAddsTheSectionsAheadToTheNearGroup)
{
    // One extra section means one neighbour is merged. Which neighbour it is depends on the step
    // the patch works out from blocks shared with the sections on either side.
    visibilityState().extraSections = 1;
    // S = 9 of 10 with no shared blocks: step +1, the next section is 0.
    call(&patch_0x21d0b0_draw_distance, 9, 2);
    // The record of (9, 2) comes first and that of (0, 2) follows, because 9 + 1 wraps to 0 on a
    // ten-section ring.
    EXPECT_EQ(listEntries(), (std::vector<std::uint32_t>{920, 921, 922, 20, 21, 22}));
    // Added blocks count as near: the three from the game plus the three from section 0.
    EXPECT_EQ(get32(kVisibleNearCount), 6u);

    // S = 0 whose next section shares a near block: step -1, the section behind is 9.
    setRecord(1, 2, {20, 120, 121});
    call(&patch_0x21d0b0_draw_distance, 0, 2);
    // Section 1 shares block 20 with section 0 while section 9 shares none, so the section with
    // the shared block is taken as the one behind. The step turns to -1, and 0 - 1 wraps to 9.
    EXPECT_EQ(listEntries(), (std::vector<std::uint32_t>{20, 21, 22, 920, 921, 922}));
    // Equal shared counts keep step +1.
    setRecord(9, 2, {21, 900});
    call(&patch_0x21d0b0_draw_distance, 0, 2);
    // Now block 21 is shared with section 9 and block 20 with section 1, one each, so the step
    // stays +1. Section 1 holds 20, 120 and 121, but 20 is already listed and only two blocks are
    // added.
    EXPECT_EQ(listEntries(), (std::vector<std::uint32_t>{20, 21, 22, 120, 121}));

    // A course length of 0 leaves the list as the game made it.
    put32(kCourseLength, 0);
    call(&patch_0x21d0b0_draw_distance, 3, 2);
    // With length 0 there are no sections to step round, so only the game's three blocks of
    // section 3 remain.
    EXPECT_EQ(listEntries(), (std::vector<std::uint32_t>{320, 321, 322}));
    // So does a section past the course's end.
    put32(kCourseLength, 200);
    call(&patch_0x21d0b0_draw_distance, 10, 2);
    // Length 200 allows sections 0 to 9. Section 10 has no record, so the game's part is empty
    // too, and nothing from a neighbour may be added to it.
    EXPECT_EQ(listEntries(), std::vector<std::uint32_t>{});
}

TEST_F(VisibilityTest, EachBlockIsAddedOnceAndTheListStaysWithin256)
{
    // Two extra sections make the patch walk from section 3 through 4 and 5. keepList sits beneath
    // it because gameVisibility marks every entry near and could not produce the far entries
    // needed here.
    visibilityState().extraSections = 2;
    Slot<kVisibilityRoutine, 2>::function = &keepList;
    // Near group {1, 2}, far entries {500, 600}: 500 is already in the list, 7 is in both sections.
    setRecord(4, 0, {500, 7, 8});
    setRecord(5, 0, {7, 9});
    setList({1, 2, 500, 600}, 2);
    call(&patch_0x21d0b0_draw_distance, 3, 0);
    // Of section 4's 500, 7 and 8, block 500 is skipped because it is already a far entry, and it
    // is not promoted to near. Section 5 adds only 9. The new blocks go in at the end of the near
    // group and push 500 and 600 back.
    EXPECT_EQ(listEntries(), (std::vector<std::uint32_t>{1, 2, 7, 8, 9, 500, 600}));
    // Two near entries plus 7, 8 and 9; the far entries stay outside the count.
    EXPECT_EQ(get32(kVisibleNearCount), 5u);

    std::vector<std::uint32_t> full(255);
    // The values 1000 to 1254 match no block of sections 4 and 5, so only the list's capacity can
    // stop an addition.
    for (std::uint32_t i = 0; i < 255; ++i)
        full[i] = 1000 + i;
    setList(full, 255);
    call(&patch_0x21d0b0_draw_distance, 3, 0);
    EXPECT_EQ(get32(kVisibleCount), 256u);
    // With all 255 entries near, the insertion point is the end of the list. The first candidate,
    // 500, takes index 255, and 7, 8 and 9 no longer fit.
    EXPECT_EQ(get32(kVisibleBlocks + 4 * 255), 500u) << "a 255-entry list takes one block";
    full.push_back(2000);
    setList(full, 256);
    call(&patch_0x21d0b0_draw_distance, 3, 0);
    EXPECT_EQ(get32(kVisibleCount), 256u);
    // The last entry still being 2000 shows that a full list is neither extended nor overwritten
    // at its end.
    EXPECT_EQ(get32(kVisibleBlocks + 4 * 255), 2000u) << "a full list takes none";
}

TEST_F(VisibilityTest, TheLogPrintsEvery120thCall)
{
    visibilityState().extraSections = 1;
    visibilityState().drawDistanceLog = true;
    ::testing::internal::CaptureStderr();
    // 241 is 2 * 120 + 1, the smallest number of calls that shows the first line and two repeats.
    for (int i = 0; i < 241; ++i)
        call(&patch_0x21d0b0_draw_distance, 9, 2);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The number after "blocks" is the list before the patch adds to it, and "+ 3" is what it
    // added. The calls are identical, so the printed lines are too.
    const std::string line = "[kv4-enhance] draw distance: section 9/10 octant 2 step 1 blocks 3 (near 3) + 3\n";
    EXPECT_EQ(err, line + line + line) << "calls 1, 121 and 241";
}

TEST_F(VisibilityTest, OctantSidesAndTheLoggerChainedWithTheDrawDistance)
{
    // draw distance -> octant sides -> logger -> the game's routine.
    visibilityState().extraSections = 1;
    Slot<kVisibilityRoutine, 2>::function = &patch_0x21d0b0_octant_sides;
    Slot<kVisibilityRoutine, 1>::function = &patch_0x21d0b0_visibility_log;
    Slot<kVisibilityRoutine, 0>::function = &gameVisibility;
    // With a span of 1 and a full turn of 8, the heading is already measured in octants. The log's
    // "turns" value is the heading plus a half, and the host octant is that value cut to a whole
    // number: 1.0 gives 1.5 and octant 1.
    const float heading = 1.0f, fullTurn = 8.0f, span = 1.0f;
    jxo::patchmem::write<float>(g_rdram, kCameraHeading, heading);
    jxo::patchmem::write<float>(g_rdram, kFullTurn, fullTurn);
    jxo::patchmem::write<float>(g_rdram, kOctantSpan, span);
    put32(kSceneWord, 7);
    ::testing::internal::CaptureStderr();
    call(&patch_0x21d0b0_draw_distance, 4, 0);
    // Heading 1 of span 1 is host octant 1 (1.5 truncated), the game said 0: printed.
    call(&patch_0x21d0b0_draw_distance, 4, 0);
    // Host and game agree and nothing changed: silent; a new scene prints.
    jxo::patchmem::write<float>(g_rdram, kCameraHeading, 0.25f);
    // Heading 0.25 gives 0.75 and host octant 0, which agrees with a1. This third call is silent
    // but still counted, so the next line printed says "call 4".
    call(&patch_0x21d0b0_draw_distance, 4, 0);
    put32(kSceneWord, 8);
    call(&patch_0x21d0b0_draw_distance, 4, 0);
    // A fifth call with the same scene and agreeing octants adds no line, so a scene change is
    // reported once.
    call(&patch_0x21d0b0_draw_distance, 4, 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string first = "[kv4-vis] call 1 scene 7 ra 21A000 section 4 octant 0 host octant 1 (heading 1.000000 "
                              "3F800000, turns 1.500000) blocks 3 near 3\n";
    const std::string second = "[kv4-vis] call 2 scene 7 ra 21A000 section 4 octant 0 host octant 1 (heading 1.000000 "
                               "3F800000, turns 1.500000) blocks 3 near 3\n";
    const std::string third = "[kv4-vis] call 4 scene 8 ra 21A000 section 4 octant 0 host octant 0 (heading 0.250000 "
                              "3E800000, turns 0.750000) blocks 3 near 3\n";
    // Every line says 3 blocks because the logger runs right above the game's routine, before the
    // octant sides and the draw distance have added theirs.
    EXPECT_EQ(err, first + second + third);
    // Octants 1 and 7 of section 4, then section 5 of octant 0, all in the near group.
    EXPECT_EQ(listEntries(), (std::vector<std::uint32_t>{400, 401, 402, 410, 411, 412, 470, 471, 472, 500, 501, 502}));
    // Three blocks from the game, six from the octants either side of 0, where 0 - 1 wraps to 7,
    // and three from the next section.
    EXPECT_EQ(get32(kVisibleNearCount), 12u);

    // A negative heading counts from the full turn.
    jxo::patchmem::write<float>(g_rdram, kCameraHeading, -1.0f);
    ::testing::internal::CaptureStderr();
    // Called directly, the logger has just the game's routine beneath it. The heading becomes -1 +
    // 8 = 7, plus a half is 7.5, so octant 7 differs from the game's 0 and a line is printed.
    call(&patch_0x21d0b0_visibility_log, 4, 0);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("host octant 7 (heading -1.000000 BF800000, turns 7.500000)"));
}

TEST_F(VisibilityTest, RecordsFollowTheVisibilityMode)
{
    // The record of section 2 octant 3, at 0x410000 + 19 * 0x400 = 0x414C00.
    const std::uint32_t record = kRecords + (2 * 8 + 3) * 0x400;
    jxo::patchmem::write<std::uint8_t>(g_rdram, record + 4, 5);
    jxo::patchmem::write<std::uint8_t>(g_rdram, record + 5, 6);
    // 300 exceeds the 256 entries a visible list can hold, so the word count has to come back cut
    // to 256. The blocks beyond the first three are never read here.
    put32(record, 300);
    std::uint32_t address = 0, count = 0;
    struct Case {
        std::uint32_t mode, count;
    };
    // Mode 1 takes its count from byte 4, modes 2 and 3 from byte 5, and modes 0 and 4 from the
    // clamped word. The block address is the same in every mode.
    for (const Case c : {Case{0, 256}, Case{1, 5}, Case{2, 6}, Case{3, 6}, Case{4, 256}}) {
        put32(kVisibilityMode, c.mode);
        ASSERT_TRUE(jxoDdEntry(g_rdram, 2, 3, address, count)) << c.mode;
        EXPECT_EQ(count, c.count) << c.mode;
        EXPECT_EQ(address, record + 8);
    }
    // A null record pointer and, further down, a null table each make the lookup fail, so callers
    // must check the result before using address and count.
    put32(kTable + 2 * 32 + 3 * 4 + 12, 0);
    EXPECT_FALSE(jxoDdEntry(g_rdram, 2, 3, address, count));
    put32(kVisibilityTable, 0);
    EXPECT_FALSE(jxoDdEntry(g_rdram, 0, 0, address, count));
}

// ---- Car depth tie ----

namespace {

constexpr std::uint32_t kFirst = 0x1000000;
// The display list buffers start 0x400000 apart. At that size the second one ends at 0x1800000,
// well inside the 32 MiB of RDRAM.
constexpr std::uint32_t kSecond = 0x1400000;

// A write cursor for DMA and GIF data: qw stores one 16-byte quadword and moves on by 16.
// Consecutive calls therefore lay a tag and its payload next to each other, as a cnt, next or ret
// tag expects them.
struct Stream {
    std::uint32_t at;
    void qw(std::uint64_t low, std::uint64_t high)
    {
        jxo::patchmem::write<std::uint64_t>(g_rdram, at, low);
        jxo::patchmem::write<std::uint64_t>(g_rdram, at + 8, high);
        at += 16;
    }
    // Packs a DMA tag: quadword count in the low bits, id from bit 28, address in the upper word.
    // dma(6, 1, 0) stores 0x60000001, a ret tag with one quadword of payload.
    void dma(std::uint32_t id, std::uint32_t qwc, std::uint32_t address)
    {
        qw((std::uint64_t{id} << 28) | qwc | (std::uint64_t{address} << 32), 0);
    }
};

// Builds the low half of a GIF tag: loop count, end-of-packet bit 15, format in bits 58 and 59,
// register count from bit 60. The register list is the high half, given by the caller four bits
// each, lowest first, so 0xE5 means register 5 and then E. gifTag(0, 2, 1) is an IMAGE tag without
// data, a complete packet of one quadword.
std::uint64_t gifTag(std::uint64_t nloop, unsigned flg, unsigned nreg, bool eop = true)
{
    return nloop | (std::uint64_t{eop} << 15) | (std::uint64_t{flg} << 58) | (std::uint64_t{nreg} << 60);
}

// Sets the words that readCarZtieList reads: both buffers, the selector byte telling which one is
// in use, and the write position W.
void setDisplayList(std::uint32_t first, std::uint32_t second, bool secondInUse, std::uint32_t write)
{
    put32(kDisplayListFirst, first);
    put32(kDisplayListSecond, second);
    jxo::patchmem::write<std::uint8_t>(g_rdram, kDisplayListSelector, secondInUse ? 1 : 0);
    put32(kDisplayListWrite, write);
}

// Starts each test with cleared counters, an amount of 16 and the first buffer in use. W is
// 0x10000 bytes into it, so packets the tests build below that offset count as already written,
// and copies are appended from there.
class CarZtieTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        runtime = quorel::kernel_kit::makeRuntime();
        g_rdram = runtime->memory.getRDRAM();
        carZtieState() = CarZtieState{};
        carZtieState().amount = 16;
        setDisplayList(kFirst, kSecond, false, kFirst + 0x10000);
    }
    std::unique_ptr<PS2Runtime> runtime;
    R5900Context ctx{};
};

} // namespace

TEST_F(CarZtieTest, DepthsRiseByTheAmountAndStopAtTheirWidth)
{
    // The rise is proportional to the depth: amount * z >> 20, times the multiplier. With amount
    // 16, 0x100000 rises by 16 and 0x800000 by 0x80, and a depth of 0 stays 0. 0xFFFFFA would gain
    // 255, so it stops at the top of its 24 bits.
    struct Case {
        std::uint32_t z;
        bool bits24;
        std::uint32_t multiplier;
        std::uint32_t raised;
    };
    for (const Case c :
         {Case{0x100000, false, 1, 0x100010}, Case{0x100000, false, 2, 0x100020}, Case{0xFFFFFA, true, 1, 0xFFFFFF},
          Case{0x800000, true, 1, 0x800080}, Case{0xFFFFFFF0u, false, 1, 0xFFFFFFFFu}, Case{0, false, 2, 0}}) {
        EXPECT_EQ(carZtieRaise(c.z, c.bits24, c.multiplier), c.raised) << std::hex << c.z;
    }
}

TEST_F(CarZtieTest, CopiesFollowNextAndRefuseOtherTags)
{
    // cnt(1 qw) -> next -> ret with a PACKED XYZ2 vertex, an A+D XYZF2 and an IMAGE tag.
    Stream s{kFirst + 0x100};
    // The cnt payload holds the GIF tag and the first of its two registers. The second register
    // comes only after the next tag, so the GIF parse has to carry on across DMA tags.
    s.dma(1, 2, 0);
    s.qw(gifTag(1, 0, 2), 0xE5); // XYZ2 packed, then A+D
    s.qw(0, 0x100000);           // Z 0x100000 in bits 64..95
    s.dma(2, 1, kFirst + 0x400);
    s.qw(0x0000123400000000ull | 0xAB, 0x04); // A+D data: XYZF2 with Z 0x1234 in bits 32..55
    Stream r{kFirst + 0x400};
    r.dma(6, 1, 0);
    r.qw(gifTag(0, 2, 1), 0);
    const CarZtieList list = readCarZtieList(g_rdram);
    ASSERT_TRUE(list.valid);
    std::vector<std::uint8_t> copy = jxoCarZtieCopy(g_rdram, list, kFirst + 0x100, 1);
    // Only payload is copied: two quadwords from cnt, one from next and one from ret. The three
    // DMA tags are left out.
    ASSERT_EQ(copy.size(), 4u * 16);
    std::uint32_t z;
    std::memcpy(&z, copy.data() + 16 + 8, 4);
    EXPECT_EQ(z, 0x100010u);
    std::uint64_t ad;
    std::memcpy(&ad, copy.data() + 32, 8);
    // 16 * 0x1234 is 74560, less than 1 << 20, so this depth gains 0. The vertex is still counted
    // as raised, and the low word 0xAB must come through unchanged.
    EXPECT_EQ(ad, (std::uint64_t{0x1234 + ((16ull * 0x1234) >> 20)} << 32) | 0xAB);
    EXPECT_EQ(carZtieState().verticesRaised, 2u);

    for (const std::uint32_t id : {0u, 4u, 5u, 7u}) { // refe, refs, call, end
        Stream bad{kFirst + 0x800};
        bad.dma(id, 1, kFirst + 0x900);
        // The payload is a valid packet on its own, so only the tag id can be the reason for the
        // refusal.
        bad.qw(gifTag(0, 2, 1), 0);
        const std::uint64_t before = carZtieState().stockStreamShape;
        EXPECT_TRUE(jxoCarZtieCopy(g_rdram, list, kFirst + 0x800, 1).empty()) << id;
        EXPECT_EQ(carZtieState().stockStreamShape, before + 1) << id;
    }
    // A chain that reaches past W.
    EXPECT_TRUE(jxoCarZtieCopy(g_rdram, list, kFirst + 0x10000, 1).empty());
}

TEST_F(CarZtieTest, SixtyFourTagsAreTheMost)
{
    for (const int tags : {64, 65}) {
        Stream s{kFirst + 0x1000};
        // Each cnt tag has no payload, so the next tag follows 16 bytes on. Together with the
        // closing ret, the chain has exactly the number of tags under test.
        for (int i = 0; i < tags - 1; ++i)
            s.dma(1, 0, 0);
        s.dma(6, 1, 0);
        s.qw(gifTag(0, 2, 1), 0);
        const CarZtieList list = readCarZtieList(g_rdram);
        EXPECT_EQ(jxoCarZtieCopy(g_rdram, list, kFirst + 0x1000, 1).empty(), tags == 65) << tags;
    }
}

TEST_F(CarZtieTest, ReglistTakesItsPaddingAndAShortPacketIsRefused)
{
    // NLOOP 1 x NREG 3 = three values in two quadwords: XYZ2, XYZF2, NOP, padding.
    Stream s{kFirst + 0x2000};
    s.dma(6, 3, 0);
    // The register list 0xF45 reads from its low end: 5 is XYZ2, 4 is XYZF2 and F is NOP. REGLIST
    // packs two 64-bit values to a quadword, so three values leave half a quadword of padding.
    s.qw(gifTag(1, 1, 3), 0xF45);
    s.qw(std::uint64_t{0x200000} << 32, (std::uint64_t{0x300000} << 32) | 0x77);
    s.qw(0x5555, 0x6666);
    const CarZtieList list = readCarZtieList(g_rdram);
    const std::vector<std::uint8_t> copy = jxoCarZtieCopy(g_rdram, list, kFirst + 0x2000, 1);
    ASSERT_EQ(copy.size(), 48u);
    std::uint64_t v[4];
    std::memcpy(v, copy.data() + 16, 32);
    // 16 * 0x200000 >> 20 is 0x20, and the depth of 0x300000 gains 0x30 in the same way.
    EXPECT_EQ(v[0], std::uint64_t{0x200020} << 32);
    EXPECT_EQ(v[1], (std::uint64_t{0x300030} << 32) | 0x77);
    EXPECT_EQ(v[2], 0x5555u) << "the NOP value is kept";
    EXPECT_EQ(v[3], 0x6666u) << "the padding is kept";

    // The same packet with a quadword too many, and one with too few, fail the GIF parse.
    for (const std::uint32_t qwc : {4u, 2u}) {
        Stream t{kFirst + 0x3000};
        t.dma(6, qwc, 0);
        t.qw(gifTag(1, 1, 3), 0xF45);
        t.qw(0, 0);
        t.qw(0, 0);
        // With four quadwords this tag belongs to the packet and announces five quadwords of data
        // that are not there. With two, the packet ends before the second data quadword of the
        // REGLIST tag.
        t.qw(gifTag(5, 0, 1), 0x5);
        const std::uint64_t before = carZtieState().stockGifParse;
        EXPECT_TRUE(jxoCarZtieCopy(g_rdram, list, kFirst + 0x3000, 1).empty()) << qwc;
        EXPECT_EQ(carZtieState().stockGifParse, before + 1) << qwc;
    }
}

TEST_F(CarZtieTest, RoomAndTheBoundsOfRdram)
{
    CarZtieList list;
    list.base = kFirst;
    list.size = 0x400000;
    list.valid = true;
    const std::size_t bytes = 64;
    // The 32 bytes beyond the payload equal the two quadwords, cnt and ret, that frame a copy.
    // Past them, 0x100000 bytes must stay free for the game's own list.
    list.write = static_cast<std::uint32_t>(list.end() - 0x100000 - bytes - 32);
    EXPECT_TRUE(carZtieRoom(list, bytes)) << "exactly 0x100000 bytes left";
    list.write += 1;
    EXPECT_FALSE(carZtieRoom(list, bytes)) << "one byte less";
    // W is only 0x10000 into this buffer, so there is plenty of room. The refusal comes from the
    // buffer's end, 0x2200000, lying beyond the 0x2000000 bytes of RDRAM.
    list.base = 0x1E00000;
    list.write = 0x1E10000;
    EXPECT_FALSE(carZtieRoom(list, bytes)) << "a buffer that ends past RDRAM";
}

namespace {

// The game's body pass: writes a DMA call of the packet at W and moves W on.
void gameBodyPass(std::uint8_t* rdram, R5900Context*, PS2Runtime*)
{
    const std::uint32_t raw = jxo::patchmem::read<std::uint32_t>(rdram, kDisplayListWrite);
    // The chain starts 16 bytes after the address in the packet pointer, and the mask drops the
    // pointer's upper bits before it goes into the tag.
    const std::uint32_t chain = (jxo::patchmem::read<std::uint32_t>(rdram, kCarPacketPointer) + 16) & 0x0FFFFFFF;
    jxo::patchmem::write<std::uint32_t>(rdram, raw & 0x0FFFFFFF, 0x50000000u);
    jxo::patchmem::write<std::uint32_t>(rdram, (raw & 0x0FFFFFFF) + 4, chain);
    // W advances by 32 and keeps its upper bits, so the call tag of a pass always lies at the W
    // seen before that pass.
    jxo::patchmem::write<std::uint32_t>(rdram, kDisplayListWrite, raw + 32);
}

// The packet pointer as it was during the environment pass. The patch swaps it only for the length
// of the call, so afterwards guest memory no longer shows what the pass was given.
std::uint32_t g_seenPointer = 0;
void gameEnvironmentPass(std::uint8_t* rdram, R5900Context*, PS2Runtime*)
{
    g_seenPointer = jxo::patchmem::read<std::uint32_t>(rdram, kCarPacketPointer);
}

// A packet of one PACKED XYZ2 vertex with Z 0x100000, as a ret chain at `at`.
void packet(std::uint32_t at)
{
    Stream s{at};
    s.dma(6, 2, 0);
    s.qw(gifTag(1, 0, 1), 0x5);
    s.qw(0, 0x100000);
}

} // namespace

TEST_F(CarZtieTest, TheSecondBodyPassDrawsARaisedCopy)
{
    Slot<0x222D98>::function = &gameBodyPass;
    Slot<0x222AD0>::function = &keepList;
    // gameBodyPass adds 16 to the pointer, so the pointer is set 16 bytes before the packet.
    const std::uint32_t word = kFirst + 0x5000 - 16;
    put32(kCarPacketPointer, word);
    packet(kFirst + 0x5000);
    ctx.gpr[4].low = 0x00345000;
    ctx.gpr[31].low = 0x227FBC;
    // Address of the call tag the first pass is about to write; the second pass must change where
    // that tag points.
    const std::uint32_t firstCall = get32(kDisplayListWrite);
    patch_0x222d98_car_ztie(g_rdram, &ctx, runtime.get()); // arms
    EXPECT_EQ(carZtieState().bodyRaised, 0u);
    // W after the first pass, which is where the copy is to be appended.
    const std::uint32_t copyAt = get32(kDisplayListWrite);
    patch_0x222d98_car_ztie(g_rdram, &ctx, runtime.get()); // raises
    EXPECT_EQ(carZtieState().bodyRaised, 1u);
    // The raise happens after the fact: the second pass writes the copy and retargets the call tag
    // that is already in the list. The game's own packet is not modified.
    EXPECT_EQ(get32(firstCall + 4), copyAt) << "the first pass now calls the copy";
    EXPECT_EQ(get32(copyAt), 0x10000002u) << "cnt of two quadwords";
    // Past the cnt tag and the GIF tag, the depth is in the third word of the vertex quadword.
    EXPECT_EQ(get32(copyAt + 16 + 16 + 8), 0x100010u);
    EXPECT_EQ(get32(copyAt + 48), 0x60000000u) << "closed by ret";
    // One quadword of cnt, two of payload and one of ret.
    EXPECT_EQ(carZtieState().bytesAppended, 64u);

    // From a return address outside the three the pairing re-arms instead of raising.
    patch_0x222d98_car_ztie(g_rdram, &ctx, runtime.get());
    // The call just before armed the pairing again. This one has a matching a0 but an unknown
    // return address, so bodyRaised stays at 1.
    ctx.gpr[31].low = 0x123456;
    patch_0x222d98_car_ztie(g_rdram, &ctx, runtime.get());
    EXPECT_EQ(carZtieState().bodyRaised, 1u);
    // Another list (a0) at the second pass: counted, stock.
    ctx.gpr[31].low = 0x228064;
    ctx.gpr[4].low = 0x00999000;
    patch_0x222d98_car_ztie(g_rdram, &ctx, runtime.get());
    EXPECT_EQ(carZtieState().stockOtherList, 1u);
    EXPECT_EQ(carZtieState().bodyRaised, 1u);
    // The pairing reset clears the armed pass.
    patch_0x222d98_car_ztie(g_rdram, &ctx, runtime.get());
    EXPECT_TRUE(carZtieState().armed);
    patch_0x222ad0_car_ztie(g_rdram, &ctx, runtime.get());
    EXPECT_FALSE(carZtieState().armed);
}

TEST_F(CarZtieTest, TheEnvironmentPassDrawsACopyRaisedTwice)
{
    Slot<0x222D60>::function = &gameEnvironmentPass;
    // Unlike the body pass, the environment pass gets a pointer to the chain itself. The upper
    // bits 0x30000000 must reappear on the pointer to the copy.
    const std::uint32_t word = 0x30000000u | (kFirst + 0x6000);
    put32(kCarPacketPointer, word);
    packet(kFirst + 0x6000);
    ctx.gpr[31].low = 0x227F80;
    const std::uint32_t at = get32(kDisplayListWrite);
    patch_0x222d60_car_ztie(g_rdram, &ctx, runtime.get());
    EXPECT_EQ(g_seenPointer, 0x30000000u | at);
    EXPECT_EQ(get32(kCarPacketPointer), word) << "put back after the call";
    // The environment pass uses a multiplier of 2, so the depth rises by 32 where the body copy
    // rises by 16.
    EXPECT_EQ(get32(at + 16 + 16 + 8), 0x100020u);
    EXPECT_EQ(carZtieState().environmentRaised, 1u);
    // Another caller: unchanged.
    ctx.gpr[31].low = 0x227F84;
    patch_0x222d60_car_ztie(g_rdram, &ctx, runtime.get());
    EXPECT_EQ(g_seenPointer, word);
}

TEST_F(CarZtieTest, AListOutsideRdramStaysStockAndNothingIsWritten)
{
    Slot<0x222D60>::function = &gameEnvironmentPass;
    ctx.gpr[31].low = 0x228020;
    struct Case {
        std::uint32_t first, second;
        bool secondInUse;
        std::uint32_t write;
    };
    // Buffers that end past the 32 MiB, a W at the end of RDRAM, a buffer in use beyond it.
    for (const Case c : {Case{0x1E00000, 0x2200000, false, 0x1E10000}, Case{0x1C00000, 0x2000000, true, 0x2000000},
                         Case{0x1D00000, 0x2100000, true, 0x2200000}}) {
        // Clearing the state also clears the amount, so it is set again. Otherwise a case could
        // stay stock merely for want of a rise.
        carZtieState() = CarZtieState{};
        carZtieState().amount = 16;
        setDisplayList(c.first, c.second, c.secondInUse, c.write);
        const std::uint32_t base = c.secondInUse ? c.second : c.first;
        put32(kCarPacketPointer, base + 0x100);
        packet(base + 0x100);
        // A snapshot of the whole 32 MiB, taken after the packet is placed, so that any byte the
        // patch leaves changed shows up.
        const std::vector<std::uint8_t> before(g_rdram, g_rdram + (32u << 20));
        patch_0x222d60_car_ztie(g_rdram, &ctx, runtime.get());
        EXPECT_EQ(carZtieState().environmentRaised, 0u) << std::hex << c.first;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), g_rdram)) << std::hex << c.first;
        EXPECT_EQ(get32(kCarPacketPointer), base + 0x100);
    }
}

// ---- Euler log, function hits, write-watch histogram ----

namespace {

// Writes four fixed floats to the address in a2 and returns through ra. The log must therefore
// read the output after calling it. The hit counter test uses it as the function beneath the
// trampoline.
void gameEuler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t out = static_cast<std::uint32_t>(ctx->gpr[6].low);
    const float v[4] = {0.5f, -1.25f, 2.0f, 1.0f};
    jxo::patchmem::writeBytes(rdram, out, v, sizeof v);
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

} // namespace

TEST(EulerLog, SixCallsAtTheSelectorWithTheOutputAfterTheRoutine)
{
    auto runtime = quorel::kernel_kit::makeRuntime();
    g_rdram = runtime->memory.getRDRAM();
    Slot<kEulerRoutine>::function = &gameEuler;
    g_eulerBudget = 6;
    const float a[4] = {1, 2, 3, 4}, b[4] = {-1, 0, 0.5f, 0};
    jxo::patchmem::writeBytes(g_rdram, 0x100000, a, sizeof a);
    jxo::patchmem::writeBytes(g_rdram, 0x100010, b, sizeof b);
    // Three rows of four floats. The 9 at the end of each row is there to show that norms and dots
    // use three components: the norms are 1, 2 and 3, and the dots are 0.
    const float m[12] = {1, 0, 0, 9, 0, 2, 0, 9, 0, 0, 3, 9};
    jxo::patchmem::writeBytes(g_rdram, kEulerTransform, m, sizeof m);
    R5900Context ctx{};
    ctx.gpr[4].low = 0x100000;
    ctx.gpr[5].low = 0x100010;
    ctx.gpr[6].low = 0x100020;
    ctx.gpr[31].low = 0x208000;
    put32(kSceneSelector, 0x20004);
    ::testing::internal::CaptureStderr();
    patch_0x207438_euler(g_rdram, &ctx, runtime.get());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "another selector";
    // A call at another selector must not use up any of the six logged calls.
    EXPECT_EQ(g_eulerBudget, 6);
    put32(kSceneSelector, 0x20005);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 7; ++i)
        patch_0x207438_euler(g_rdram, &ctx, runtime.get());
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string one =
        "[euler] call a0=00100000 a1=00100010 out=00100020\n"
        "  [euler-vec] a0=1.00000,2.00000,3.00000,4.00000  a1=-1.00000,0.00000,0.50000,0.00000\n"
        "  [euler-in] xform@70000170 norms=1.0000,2.0000,3.0000 dots=0.0000,0.0000,0.0000 "
        "rows=|1.0000,0.0000,0.0000,9.0000|0.0000,2.0000,0.0000,9.0000|0.0000,0.0000,3.0000,9.0000\n"
        "  [euler-out] 0.500000, -1.250000, 2.000000, 1.000000\n";
    std::string six;
    for (int i = 0; i < 6; ++i)
        six += one;
    EXPECT_EQ(err, six) << "the seventh call prints nothing";
    EXPECT_EQ(ctx.pc, 0x208000u);
}

TEST(FnHits, CountersAndTheirDump)
{
    // The counters live for the process and are never reset: another test of this binary may have
    // armed these addresses against its own runtime already.
    fnHits().counters.clear();
    fnHits().replaced.clear();
    auto runtime = quorel::kernel_kit::makeRuntime();
    runtime->registerFunction(0x2C3000, &gameEuler);
    armFnHit(runtime.get(), 0x2C3000);
    armFnHit(runtime.get(), 0x2C3100);
    // By now the trampoline is what the runtime has at this address. Recording it as the replaced
    // function would make the trampoline call itself.
    armFnHit(runtime.get(), 0x2C3000); // keeps what it recorded first
    EXPECT_EQ(runtime->lookupFunction(0x2C3000), &jxoFnHitTrampoline);
    EXPECT_EQ(fnHits().replaced.at(0x2C3000), &gameEuler);
    EXPECT_EQ(fnHits().replaced.at(0x2C3100), nullptr);
    R5900Context ctx{};
    ctx.gpr[6].low = 0x100020;
    ctx.gpr[31].low = 0x208000;
    for (int i = 0; i < 3; ++i) {
        // The trampoline finds its counter through pc, and gameEuler leaves pc at ra, so pc is set
        // again before every call.
        ctx.pc = 0x2C3000;
        jxoFnHitTrampoline(runtime->memory.getRDRAM(), &ctx, runtime.get());
        EXPECT_EQ(ctx.pc, 0x208000u);
    }
    ::testing::internal::CaptureStderr();
    jxoDumpFnHits("periodic");
    const std::string dump = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(dump.rfind("[fn-hits] periodic:", 0), 0u) << dump;
    // An armed address that was never reached is listed with 0.
    EXPECT_THAT(dump, HasSubstr(" 002c3000=3 002c3100=0"));
    EXPECT_EQ(dump.back(), '\n');
}

TEST(FnHits, TheHistogramDumpShowsOnlyWhatChanged)
{
    // The histogram switch is read once per process: each reading runs in a process of its own.
    for (const auto& [value, expected] : std::vector<std::pair<std::string, std::string>>{
             {"1", "[watch:hist] first writers=2 total=3 delta=3\n  pc=00201000 delta=2 count=2\n  pc=00202000 "
                   "delta=1 count=1\n[watch:hist] second writers=2 total=3 delta=0\n"},
             {"0", ""}}) {
        quorel::testing::ProcessOptions options;
        options.env["JXO_PATH_WATCH_HIST"] = value;
        // Runs this same binary again with a filter for the one disabled test, so the switch is
        // read afresh under the environment given here.
        const auto r = quorel::testing::runProcess(
            "/proc/self/exe",
            {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=FnHitsChild.DISABLED_Histogram"}, options);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        // The markers separate the dump from the test framework's own output on the same stream.
        const auto begin = r.out.find("<<");
        const auto end = r.out.find(">>");
        ASSERT_NE(begin, std::string::npos);
        EXPECT_EQ(r.out.substr(begin + 2, end - begin - 2), expected) << value;
    }
}

TEST(FnHitsChild, DISABLED_Histogram)
{
    // One address is noted twice and the other once: two writers and a total of 3. The second dump
    // follows with nothing new, so it keeps its heading with delta=0 and lists no address.
    ps2PathWatchHistNote(0x201000);
    ps2PathWatchHistNote(0x202000);
    ps2PathWatchHistNote(0x201000);
    std::printf("<<");
    ps2PathWatchHistDump("first");
    ps2PathWatchHistDump("second");
    std::printf(">>");
    std::fflush(stdout);
}

// ---- Per-game overrides ----

namespace {

int g_applied = 0;
// Shared by all descriptors that can match, so g_applied counts how many were applied but not
// which.
void countApply(PS2Runtime&) { ++g_applied; }

ps2_stubs::MpegCompatSetting movieSetting()
{
    std::lock_guard<std::mutex> lock(ps2_stubs::g_mpeg_stub_mutex);
    return ps2_stubs::g_mpeg_stub_state.compat;
}

// Takes the three locks one after another and never two at once. The values are therefore not one
// joint snapshot, which is enough because the caller checks after loadELF has returned.
bool settingsAreDefaults()
{
    const ps2_stubs::MpegCompatSetting movie = movieSetting();
    PS2SoundDriverCompatLayout sound;
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        sound = g_soundDriverCompatLayout;
    }
    PS2DtxCompatLayout dtx;
    {
        std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
        dtx = g_dtxCompatLayout;
    }
    return movie.target == 0 && movie.pictureLimit == 1 && sound.array5A == 0 && sound.busyWord == 0
           && dtx.serverId == 0;
}

} // namespace

TEST(GameOverrides, MatchingByNameEntryAndCrc)
{
    auto runtime = quorel::kernel_kit::makeRuntime();
    quorel::testing::TempDir tmp;
    ::testing::internal::CaptureStderr();
    ps2_game_overrides::registerDescriptor({"no callback", "X.ELF", 0, 0, nullptr});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[game_overrides] ignoring descriptor with null apply callback.\n");

    // The registry lives for the process and has no removal: the descriptors go in once, so a repeated
    // run of this test sees the same registry as the first.
    static const bool s_nameAndEntry = [] {
        ps2_game_overrides::registerDescriptor({"case", "MixedCase.Elf", 0, 0, &countApply});
        ps2_game_overrides::registerDescriptor({"entry", "entry.elf", 0x100008, 0, &countApply});
        return true;
    }();
    ASSERT_TRUE(s_nameAndEntry);
    g_applied = 0;
    // Only the last part of the path is compared, without regard to case. The file does not exist:
    // a descriptor with CRC 0 never needs its contents.
    ps2_game_overrides::applyMatching(*runtime, (tmp / "mixedcase.ELF").string(), 0);
    EXPECT_EQ(g_applied, 1) << "a name differing only in case matches";
    ps2_game_overrides::applyMatching(*runtime, (tmp / "mixedcase.ELFX").string(), 0);
    EXPECT_EQ(g_applied, 1);
    ps2_game_overrides::applyMatching(*runtime, (tmp / "entry.elf").string(), 0x100000);
    EXPECT_EQ(g_applied, 1) << "another entry point";
    ps2_game_overrides::applyMatching(*runtime, (tmp / "entry.elf").string(), 0x100008);
    EXPECT_EQ(g_applied, 2);

    // CRC-only descriptors: the check value of "123456789" is 0xCBF43926.
    quorel::testing::writeFile(tmp / "check.bin", std::string_view("123456789"));
    EXPECT_EQ(jxo::crc32("123456789", 9), 0xCBF43926u);
    static const bool s_crcOnly = [] {
        // A null name and an empty one both put no condition on the file name. Both descriptors
        // are applied, so the search does not stop at its first match.
        ps2_game_overrides::registerDescriptor({"crc a", nullptr, 0, 0xCBF43926u, &countApply});
        ps2_game_overrides::registerDescriptor({"crc b", "", 0, 0xCBF43926u, &countApply});
        return true;
    }();
    ASSERT_TRUE(s_crcOnly);
    g_applied = 0;
    ::testing::internal::CaptureStderr();
    ps2_game_overrides::applyMatching(*runtime, (tmp / "check.bin").string(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_applied, 2);
    g_applied = 0;
    const std::string missing = (tmp / "missing.elf").string();
    ::testing::internal::CaptureStderr();
    ps2_game_overrides::applyMatching(*runtime, missing, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[game_overrides] failed to compute CRC32 for '" + missing + "'\n")
        << "one line for the first descriptor, the later one skipped silently";
    EXPECT_EQ(g_applied, 0);
}

TEST(GameOverrides, TheBuiltInDescriptorsMatchOnlyTheirExecutable)
{
    auto runtime = quorel::kernel_kit::makeRuntime();
    quorel::testing::TempDir tmp;
    const fs::path demo = quorel::testing::buildDir() / "demo" / "demo_boot.elf";
    ASSERT_TRUE(fs::exists(demo)) << demo;
    const fs::path other = tmp / ps2_game_overrides::kCompatProbeElfName;
    // The copy has the same bytes as the demo, so the file name alone decides that the first load
    // matches and the second does not.
    fs::copy_file(demo, other);

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(runtime->loadELF(other.string()));
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(settingsAreDefaults());
    // The check above is satisfied by a single changed setting, so the three are also tested one
    // by one.
    EXPECT_NE(movieSetting().target, 0u);
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        EXPECT_NE(g_soundDriverCompatLayout.array5A, 0u);
    }
    {
        std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
        EXPECT_NE(g_dtxCompatLayout.serverId, 0u);
    }
    // The demo's executable: every setting back to its default.
    ::testing::internal::CaptureStderr();
    // Loaded into the same runtime on purpose: settings made for the previous executable must not
    // carry over to the next.
    ASSERT_TRUE(runtime->loadELF(demo.string()));
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(settingsAreDefaults());
}
