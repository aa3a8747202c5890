// The car level of detail over synthetic guest data: the raised and stock tables, the display-list
// guard, the enlarged race buffers with the save and restore below them, and the exit report.
#include "game/car_lod.h"
#include "game/patch_slots.h"
#include "game/patches.h"
#include "tests/runtime/syscalls/kernel_kit.h"
#include "tests/support/subprocess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace jxo::patches;

namespace {

// Guest return address the tests put in register 31. The stubs end by copying register 31 into pc,
// as a guest return would, so pc equal to this value after a call shows that the game's routine
// ran behind the patch.
constexpr std::uint32_t kCaller = 0x00123450;

// The game's routines at the four addresses: each records what it saw.
std::vector<std::uint32_t> s_requests;
int s_selections = 0;
int s_fieldEnds = 0;
// The race depth as seen from inside the race set-up routine; it has to be sampled there because
// it is back at 0 once the patched call returns.
std::uint32_t s_depthSeen = 0;
void selection(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    ++s_selections;
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}
void raceSetUp(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    s_depthSeen = carLodState().raceDepth;
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}
void allocation(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    // Records the size that reaches the game's routine, after the patch has had its chance to
    // change register 4, not the size the test asked for.
    s_requests.push_back(static_cast<std::uint32_t>(ctx->gpr[4].low));
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}
void fieldEnd(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    ++s_fieldEnds;
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

void put32(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value) { std::memcpy(rdram + address, &value, 4); }
// The index counts floats, not groups: entry i of group g is 5 * g + i.
float tableAt(std::uint8_t* rdram, std::uint32_t index)
{
    float v;
    std::memcpy(&v, rdram + kCarLodTable + 4 * index, 4);
    return v;
}

// Group g: switches 10g+1, 0 (unused), 10g+3, -1 (unused), cull 10g+25.
std::vector<float> stockTable()
{
    std::vector<float> t;
    for (int g = 0; g < 7; ++g) {
        // Group 2, for example, is 21, 0, 23, -1, 45. With factor 4, group 0 stays under its cull
        // distance (1 and 3 become 4 and 12, cull 25), while from group 1 on the cap takes over
        // (11 would become 44, cull 35), so one table exercises both outcomes.
        const float base = 10.0f * static_cast<float>(g);
        t.insert(t.end(), {base + 1.0f, 0.0f, base + 3.0f, -1.0f, base + 25.0f});
    }
    return t;
}

// The game's display list: 0x300000 or 0x400000 buffers ending at `end`, the second in use, `room`
// bytes left in it.
void displayList(std::uint8_t* rdram, std::uint32_t size, std::uint32_t end, std::uint32_t room,
                 bool swapStarts = false)
{
    const std::uint32_t second = end - size;
    const std::uint32_t first = second - size;
    // One start carries the 0x20000000 bit (the uncached view of the same memory on the PS2) and
    // the other does not, so the cases that expect a raise also need the guard to see past that
    // bit.
    put32(rdram, kDisplayListFirst, (swapStarts ? second : first) | 0x20000000u);
    put32(rdram, kDisplayListSecond, swapStarts ? first : second);
    rdram[kDisplayListSelector] = 1;
    // The write pointer is `end` minus `room`: with 0x300000 buffers and 0x180000 left, 0x180000
    // bytes are in use. A room greater than the size puts the pointer below the second buffer's
    // start.
    put32(rdram, kDisplayListWrite, second + size - room);
}

// Holds an environment variable for one scope. It must be constructed before registered() is
// called, because what gets installed depends on it; on leaving the scope the variable is unset,
// whatever it held before. Only the name's pointer is kept, so the string has to outlive the
// object.
struct Env {
    Env(const char* name, const char* value) : m_name(name) { ::setenv(name, value, 1); }
    ~Env() { ::unsetenv(m_name); }
    const char* m_name;
};

std::unique_ptr<PS2Runtime> registered(bool withGuardFunctions, std::string* err = nullptr)
{
    // What the routines saw starts afresh with each registration, so that a test run again counts
    // only its own calls.
    s_requests.clear();
    s_selections = 0;
    s_fieldEnds = 0;
    s_depthSeen = 0;
    auto runtime = quorel::kernel_kit::makeRuntime();
    // The stubs have to be in place before registerPatches, which replaces them in the function
    // table and keeps them as the routines to call through (see replacedSlot).
    runtime->registerFunction(0x226EB0, &selection);
    if (withGuardFunctions) {
        runtime->registerFunction(0x217628, &raceSetUp);
        runtime->registerFunction(0x21E658, &allocation);
    }
    runtime->registerFunction(0x220768, &fieldEnd);
    ::testing::internal::CaptureStderr();
    registerPatches(runtime.get(), {});
    const std::string text = ::testing::internal::GetCapturedStderr();
    if (err)
        *err = text;
    return runtime;
}

TEST(CarLod, FactorsOfOneOrLessInstallNothing)
{
    // "abc" is not a number and has to behave like a factor of 1: the stubs stay in the table and
    // nothing is printed.
    for (const char* value : {"1", "0.5", "abc"}) {
        Env lod("JXO_KV4_CAR_LOD", value);
        std::string err;
        auto runtime = registered(true, &err);
        EXPECT_EQ(runtime->lookupFunction(0x226EB0), &selection) << value;
        EXPECT_EQ(runtime->lookupFunction(0x217628), &raceSetUp) << value;
        EXPECT_EQ(err, "") << value;
    }
}

TEST(CarLod, RegistrationLinesAndTheGuardsPieces)
{
    {
        Env lod("JXO_KV4_CAR_LOD", "4");
        std::string err;
        auto runtime = registered(true, &err);
        EXPECT_EQ(runtime->lookupFunction(0x226EB0), &patch_0x226eb0_car_lod);
        EXPECT_EQ(*replacedSlot(0x226EB0), &selection);
        EXPECT_EQ(runtime->lookupFunction(0x217628), &patch_0x217628_car_lod_room);
        EXPECT_EQ(*replacedSlot(0x217628), &raceSetUp);
        EXPECT_EQ(runtime->lookupFunction(0x21E658), &patch_0x21e658_car_lod_room);
        EXPECT_EQ(*replacedSlot(0x21E658), &allocation);
        EXPECT_EQ(runtime->lookupFunction(0x220768), &fieldEnd) << "no log point without JXO_KV4_CAR_LOD_LOG";
        EXPECT_EQ(err, "[kv4-enhance] car LOD: thresholds x4 (table 0x2F5460, capped at cull distance); display list "
                       "race buffers 0x400000 (func_217628), stock table below 0x180000 left\n");
        EXPECT_TRUE(carLodState().guard);
    }
    // Two ways to end up unguarded, with the same message: the guard switched off although its
    // functions exist, and the guard asked for while the functions at 0x217628 and 0x21E658 are
    // not registered.
    for (const bool withGuardFunctions : {true, false}) {
        Env lod("JXO_KV4_CAR_LOD", "best");
        Env guard("JXO_KV4_CAR_LOD_GUARD", withGuardFunctions ? "0" : "1");
        std::string err;
        auto runtime = registered(withGuardFunctions, &err);
        EXPECT_EQ(runtime->lookupFunction(0x226EB0), &patch_0x226eb0_car_lod);
        EXPECT_FALSE(carLodState().guard);
        if (withGuardFunctions) {
            EXPECT_EQ(runtime->lookupFunction(0x21E658), &allocation);
        }
        EXPECT_EQ(err, "[kv4-enhance] car LOD: thresholds xbest (table 0x2F5460, capped at cull distance); display "
                       "list unguarded (JXO_KV4_CAR_LOD_GUARD=0)\n");
    }
}

TEST(CarLod, SelectionsRaiseOrKeepTheStockTable)
{
    Env lod("JXO_KV4_CAR_LOD", "4");
    auto runtime = registered(true);
    std::uint8_t* rdram = runtime->memory.getRDRAM();
    const std::vector<float> stock = stockTable();
    std::memcpy(rdram + kCarLodTable, stock.data(), 4 * stock.size());
    CarLodState& state = carLodState();
    R5900Context ctx;
    ctx.gpr[31].low = kCaller;

    // Runs one selection through the patched entry and tells from the raised counter whether the
    // table was scaled for it.
    const auto select = [&] {
        const std::uint64_t raised = state.raised;
        ctx.pc = 0x226EB0;
        runtime->lookupFunction(0x226EB0)(rdram, &ctx, runtime.get());
        EXPECT_EQ(ctx.pc, kCaller);
        return state.raised != raised;
    };
    const auto expectTable = [&](float factor) {
        for (std::uint32_t g = 0; g < 7; ++g)
            for (std::uint32_t i = 0; i < 5; ++i) {
                const float s = stock[5 * g + i];
                // Only positive switch distances scale, capped at the group's cull distance; the
                // unused 0 and -1 and the cull distance itself must come through untouched. With
                // factor 1 this yields the stock table, since each stock switch lies below its
                // cull distance.
                const float want = (i < 4 && s > 0.0f) ? std::min(stock[5 * g + 4], factor * s) : s;
                EXPECT_EQ(tableAt(rdram, 5 * g + i), want) << "group " << g << " entry " << i << " factor " << factor;
            }
    };

    struct Case {
        const char* label;
        std::uint32_t size, end, room;
        bool swap;
        bool raised;
    };
    // The order matters: a stock case after a raised one shows that the stock values are put back,
    // and the second raised case shows that scaling starts from them again and does not build on
    // an earlier result. The last case puts the write pointer one byte below the second buffer.
    for (const Case& c : {Case{"exactly 0x180000 left", 0x300000, kDisplayListEnd, 0x180000, false, true},
                          Case{"0x17FFFF left", 0x300000, kDisplayListEnd, 0x17FFFF, false, false},
                          Case{"enlarged buffers, room", 0x400000, kDisplayListEnd, 0x300000, false, true},
                          Case{"buffers ending elsewhere", 0x300000, kDisplayListEnd + 0x100, 0x200000, false, false},
                          Case{"second start below the first", 0x300000, kDisplayListEnd, 0x200000, true, false},
                          Case{"write pointer outside", 0x300000, kDisplayListEnd, 0x300001, false, false}}) {
        SCOPED_TRACE(c.label);
        displayList(rdram, c.size, c.end, c.room, c.swap);
        EXPECT_EQ(select(), c.raised);
        expectTable(c.raised ? 4.0f : 1.0f);
    }
    // The game's selection runs in all six cases; the guard decides only which table it sees.
    EXPECT_EQ(s_selections, 6);
    EXPECT_EQ(state.raised, 2u);
    EXPECT_EQ(state.keptStock, 4u);

    // "best": every used switch distance at its cull distance while raised.
    state.factor = 1e30f;
    displayList(rdram, 0x300000, kDisplayListEnd, 0x200000);
    EXPECT_TRUE(select());
    for (std::uint32_t g = 0; g < 7; ++g) {
        EXPECT_EQ(tableAt(rdram, 5 * g), stock[5 * g + 4]);
        EXPECT_EQ(tableAt(rdram, 5 * g + 1), 0.0f);
        EXPECT_EQ(tableAt(rdram, 5 * g + 3), -1.0f);
        EXPECT_EQ(tableAt(rdram, 5 * g + 4), stock[5 * g + 4]);
    }
    // The state is shared with the stubs and other tests, so the factor goes back to what this
    // test registered.
    state.factor = 4.0f;
}

TEST(CarLod, RaceBuffersAreEnlargedAndTheAreaBelowThemRestored)
{
    Env lod("JXO_KV4_CAR_LOD", "2");
    auto runtime = registered(true);
    std::uint8_t* rdram = runtime->memory.getRDRAM();
    CarLodState& state = carLodState();
    R5900Context ctx;
    ctx.gpr[31].low = kCaller;
    // Returns the size the game's routine received. The upper half of register 4 is filled with a
    // marker that must survive the patch's change to the lower half.
    const auto allocate = [&](std::uint32_t a0) {
        ctx.gpr[4].low = a0;
        ctx.gpr[4].high = 0x99;
        ctx.pc = 0x21E658;
        runtime->lookupFunction(0x21E658)(rdram, &ctx, runtime.get());
        EXPECT_EQ(ctx.gpr[4].high, 0x99u);
        return s_requests.back();
    };
    const auto fillArea = [&](std::uint8_t byte) {
        std::memset(rdram + kRaceBufferSaveArea, byte, kRaceBufferSaveBytes);
    };

    // The race set-up marks its depth around the game's routine.
    ctx.pc = 0x217628;
    runtime->lookupFunction(0x217628)(rdram, &ctx, runtime.get());
    EXPECT_EQ(s_depthSeen, 1u);
    EXPECT_EQ(state.raceDepth, 0u);

    EXPECT_EQ(allocate(0x300040), 0x300040u) << "outside the race set-up";
    fillArea(0xA5);
    // Stands in for being inside the race set-up, because the stub for that routine makes no
    // allocations of its own.
    state.raceDepth = 1;
    EXPECT_EQ(allocate(0x300040), 0x400000u);
    // After the call the register reads 0x300000, neither the enlarged size nor the 0x300040
    // passed in. 0x300040 still counts as a 0x300000 request, while 0x300080 below does not.
    EXPECT_EQ(ctx.gpr[4].low, 0x300000u);
    EXPECT_TRUE(state.savedFlag);
    fillArea(0x11); // the enlarged buffer overwrites the area
    EXPECT_EQ(allocate(0x300080), 0x300080u) << "not a 0x300000 request";
    // A second enlarged request while a copy is held must not save again: the area now holds 0x11,
    // and the restore below expects the 0xA5 from before the first one.
    EXPECT_EQ(allocate(0x300000), 0x400000u);
    state.raceDepth = 0;

    // The first allocation after the race puts the area back and forgets the copy.
    EXPECT_EQ(allocate(0x100000), 0x100000u);
    EXPECT_FALSE(state.savedFlag);
    EXPECT_EQ(rdram[kRaceBufferSaveArea], 0xA5);
    // First and last byte together show that the copy spans the whole area.
    EXPECT_EQ(rdram[kRaceBufferSaveArea + kRaceBufferSaveBytes - 1], 0xA5);

    // Unless it asks for 0x400000 itself: then the copy is dropped.
    state.raceDepth = 1;
    fillArea(0x5A);
    allocate(0x300000);
    state.raceDepth = 0;
    fillArea(0x22);
    EXPECT_EQ(allocate(0x400000), 0x400000u);
    EXPECT_FALSE(state.savedFlag);
    // 0x5A here would mean the copy had been written back over the area.
    EXPECT_EQ(rdram[kRaceBufferSaveArea], 0x22);
}

// The DISABLED_ prefix keeps this out of normal runs; TheReportPrintsAtExit starts it in a process
// of its own, which supplies the environment variables and checks the output.
TEST(CarLodChild, DISABLED_Report)
{
    auto runtime = registered(true);
    std::uint8_t* rdram = runtime->memory.getRDRAM();
    const std::vector<float> stock = stockTable();
    std::memcpy(rdram + kCarLodTable, stock.data(), 4 * stock.size());
    R5900Context ctx;
    ctx.gpr[31].low = kCaller;
    // The lists hold 0x100000 and then 0x200000 bytes. The first leaves enough room and is raised;
    // the second leaves 0x100000, under the 0x180000 limit, and keeps the stock table.
    for (const std::uint32_t room : {0x200000u, 0x100000u}) {
        displayList(rdram, 0x300000, kDisplayListEnd, room);
        runtime->lookupFunction(0x226EB0)(rdram, &ctx, runtime.get());
    }
    // Enlarged buffers with 0x10000 bytes used: the second raised selection, reported under its
    // own buffer size.
    displayList(rdram, 0x400000, kDisplayListEnd, 0x3F0000);
    runtime->lookupFunction(0x226EB0)(rdram, &ctx, runtime.get());
    // 0x280000 bytes used at a field end. This is more than at any selection, yet it must appear
    // only in the field-end line of the report.
    displayList(rdram, 0x300000, kDisplayListEnd, 0x80000);
    runtime->lookupFunction(0x220768)(rdram, &ctx, runtime.get());
    std::printf("field ends %d\n", s_fieldEnds);
}

TEST(CarLod, TheReportPrintsAtExit)
{
    quorel::testing::ProcessOptions options;
    options.env = {{"JXO_KV4_CAR_LOD", "3"}, {"JXO_KV4_CAR_LOD_LOG", "1"}};
    // The report is written when a process ends, so the test runs its own binary again and reads
    // the child's error output after it has exited.
    const auto result = quorel::testing::runProcess(
        "/proc/self/exe", {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=CarLodChild.DISABLED_Report"},
        options);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, testing::HasSubstr("field ends 1\n"));
    EXPECT_THAT(result.err, testing::HasSubstr(
                                "[kv4-enhance] car LOD: 2 selections raised, 1 kept stock by the display-list guard; "
                                "largest list at a selection 0x200000 (0x300000 buffers), 0x10000 (0x400000), 0x0 "
                                "(other)\n[kv4-enhance] car LOD: largest list at a field end 0x280000 (buffers "
                                "0x300000)\n"));
}

} // namespace
