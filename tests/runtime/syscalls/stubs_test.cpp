// SDK routines on the host: binding by name over a binding table, the stub trampoline, the
// unimplemented-routine reporter and the TTY and small system routines.
#include "game/patch_fixes.h"
#include "game/patches.h"
#include "runtime/stubs/jxo_hle.h"
#include "runtime/stubs/ps2_stubs.h"
#include "sound/kspu2_glue.h"
#include "tests/runtime/syscalls/kernel_kit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace quorel::kernel_kit;
using testing::HasSubstr;

namespace {

std::vector<std::string> readNames(const std::string& path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            names.push_back(line);
    return names;
}

// What a call raised; "" when it returned.
template <typename Call>
std::string raised(Call&& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

void marker(std::uint8_t*, R5900Context*, PS2Runtime*) {}

TEST(StubBinding, BindsOnlyUnclaimedAddressesWhoseNameIsAHostRoutine)
{
    auto runtime = makeRuntime();
    runtime->registerFunction(0x2C4000, &marker); // a translated wrapper already there
    static const JxoStubBindRow rows[] = {
        {0x2C1000, "_printf"},       {0x2C1010, "printf"}, {0x2C1020, "_fpadd_parts"}, {0x2C1030, "_fpadd_parts"},
        {0x2C4000, "sceCdRead"},     {0x2C1040, ""},       {0x2C1050, "Printf"},       {0x2C1060, "printf "},
        {0x2C1070, "sceSifCallRpc"}, {0x2C1080, "getpid"},
    };
    registerStubBindings(runtime.get(), rows);
    struct Expect {
        std::uint32_t address;
        bool bound;
    };
    for (const Expect& e : {Expect{0x2C1000, false},
                            {0x2C1010, true},
                            {0x2C1020, false},
                            {0x2C1030, false},
                            {0x2C4000, false},
                            {0x2C1040, false},
                            {0x2C1050, false},
                            {0x2C1060, false},
                            {0x2C1070, false},
                            {0x2C1080, true}}) {
        const JxoBoundStub* stub = findBoundStub(e.address);
        EXPECT_EQ(stub != nullptr, e.bound) << std::hex << e.address;
        EXPECT_EQ(runtime->hasFunction(e.address), e.bound || e.address == 0x2C4000) << std::hex << e.address;
        if (stub) {
            EXPECT_NE(stub->routine, nullptr);
            EXPECT_EQ(runtime->lookupFunction(e.address), runtime->lookupFunction(0x2C1010)); // the trampoline
        }
    }
    EXPECT_EQ(findBoundStub(0x2C1010)->routine, &ps2_stubs::printf);
    EXPECT_STREQ(findBoundStub(0x2C1010)->chargeName, "ps2_stubs::printf");
    EXPECT_EQ(findBoundStub(0x2C1010)->name, rows[1].name); // the row's own text
    EXPECT_EQ(runtime->lookupFunction(0x2C4000), &marker);
}

TEST(StubBinding, TheRemoteSpu2RoutineIsReplacedOnlyWithoutTheSoundGlue)
{
    // The sound glue fills its hooks before main: the game's routine stays.
    ASSERT_NE(g_gate8AudioHooksV1.onSifCallRpc, nullptr);
    auto runtime = makeRuntime();
    registerPatches(runtime.get());
    EXPECT_FALSE(runtime->hasFunction(kRemoteSpu2Routine));

    const auto saved = g_gate8AudioHooksV1.onSifCallRpc;
    g_gate8AudioHooksV1.onSifCallRpc = nullptr;
    auto bare = makeRuntime();
    registerPatches(bare.get());
    g_gate8AudioHooksV1.onSifCallRpc = saved;
    ASSERT_TRUE(bare->hasFunction(kRemoteSpu2Routine));
    EXPECT_EQ(bare->lookupFunction(kRemoteSpu2Routine), &jxo::patches::patch_0x2c5ac0);
}

TEST(StubBinding, TheResolverKnowsExactlyTheSdkNameSet)
{
    const std::vector<std::string> names = readNames(QUOREL_FIXTURES "/sdk_stub_names.txt");
    ASSERT_EQ(names.size(), 542u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 542u);

    // The routines the resolver is built from are exactly these names.
    std::set<std::string> declared;
    std::ifstream list(QUOREL_SOURCE_ROOT "/runtime/stubs/ps2_stubs_routines.inc");
    const std::regex entry("^PS2_STUB\\(([A-Za-z0-9_]+)\\)$");
    for (std::string line; std::getline(list, line);) {
        std::smatch m;
        if (std::regex_match(line, m, entry))
            declared.insert(m[1]);
    }
    EXPECT_EQ(declared, std::set<std::string>(names.begin(), names.end()));

    // Each name resolves on its own, to a routine; the rows whose names are not host routines never do.
    auto runtime = makeRuntime();
    static std::vector<std::string> texts;
    texts = names;
    const std::vector<std::string> unresolved = readNames(QUOREL_FIXTURES "/sdk_unresolved_row_names.txt");
    ASSERT_EQ(unresolved.size(), 238u);
    texts.insert(texts.end(), unresolved.begin(), unresolved.end());
    std::vector<JxoStubBindRow> rows;
    for (std::size_t i = 0; i < texts.size(); ++i)
        rows.push_back({0x00400000u + 8u * static_cast<std::uint32_t>(i), texts[i].c_str()});
    registerStubBindings(runtime.get(), rows);
    std::set<TranslatedFunction> routines;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const JxoBoundStub* stub = findBoundStub(rows[i].address);
        if (i < names.size()) {
            ASSERT_NE(stub, nullptr) << texts[i];
            ASSERT_NE(stub->routine, nullptr) << texts[i];
            routines.insert(stub->routine);
        } else {
            EXPECT_EQ(stub, nullptr) << texts[i];
        }
    }
    EXPECT_EQ(routines.size(), 542u); // every name has a routine of its own
}

class Trampoline : public testing::Test {
protected:
    static constexpr std::uint32_t kGetpid = 0x2D0000;
    static constexpr std::uint32_t kSyncV = 0x2D0010;
    static constexpr std::uint32_t kEmpty = 0x2D0020;
    static constexpr std::uint32_t kCaller = 0x00123450;

    void SetUp() override
    {
        runtime = makeRuntime();
        static const JxoStubBindRow rows[] = {{kGetpid, "getpid"}, {kSyncV, "sceGsSyncV"}};
        registerStubBindings(runtime.get(), rows);
        trampoline = runtime->lookupFunction(kGetpid);
        runtime->registerFunction(kEmpty, trampoline); // a trampoline without a record
        ctx.gpr[31].low = kCaller;
        ctx.gpr[2].low = 77;
    }

    std::string enter(std::uint32_t address)
    {
        ctx.pc = address;
        return raised([&] { runtime->lookupFunction(address)(runtime->memory.getRDRAM(), &ctx, runtime.get()); });
    }

    std::unique_ptr<PS2Runtime> runtime;
    TranslatedFunction trampoline = nullptr;
    R5900Context ctx;
};

TEST_F(Trampoline, TheChargeComesBeforeTheRoutineExceptForTheVSyncWait)
{
    // Without a workload the charge refuses, and the routine never runs.
    runtime->boundWorkload.reset();
    EXPECT_EQ(enter(kGetpid), "Gate3 HLE workload unbound");
    EXPECT_EQ(ctx.gpr[2].low, 77u);
    EXPECT_EQ(ctx.pc, kGetpid);
    // The VSync wait runs first, so its own refusal (an alternate field path bound by the game) is
    // what ends the call.
    ctx.gpr[28].low = 0x10000;
    const std::uint32_t binding = 1;
    std::memcpy(runtime->memory.getRDRAM() + 0x10000 - 0x5C80, &binding, 4);
    EXPECT_EQ(enter(kSyncV), "Gate3 SyncV alternate syscall-73 FIELD binding unresolved");
    EXPECT_EQ(ctx.pc, kSyncV);

    // The charge is made under the routine's qualified name.
    runtime->boundWorkload.emplace();
    EXPECT_EQ(enter(kGetpid), "Gate3 HLE cost unbound: ps2_stubs::getpid");
    EXPECT_EQ(ctx.gpr[2].low, 77u);
}

// A bound routine is charged its cost first (the clock passes a VBlank start before getpid has
// written its result), then runs, then returns to ra.
TEST_F(Trampoline, ChargeThenCallThenReturnToRa)
{
    GuestHold hold(*runtime);
    runtime->lazySwitches.hle = false;
    runtime->gate3SetWaitContextV1(&ctx);
    runtime->boundWorkload->hleCosts["ps2_stubs::getpid"] = 6'000'000; // more than a field
    std::vector<std::uint64_t> v0AtStarts;
    runtime->temporalOwner->videoSink = [&](const jxo::guest_time::Event& event) {
        if (event.kind == jxo::guest_time::EventKind::VBlankStart)
            v0AtStarts.push_back(ctx.gpr[2].low);
    };
    runtime->gate3HardwareV1();
    v0AtStarts.clear();
    const std::uint64_t before = runtime->virtualCycles;
    EXPECT_EQ(enter(kGetpid), "");
    EXPECT_EQ(runtime->virtualCycles, before + 6'000'000);
    ASSERT_FALSE(v0AtStarts.empty());
    EXPECT_EQ(v0AtStarts.front(), 77u) << "charged before the routine ran";
    EXPECT_EQ(ctx.gpr[2].low, 1u);
    EXPECT_EQ(ctx.pc, kCaller);
}

// The VSync wait runs first: the only guest context waits, the idle step takes guest time to the next
// VBlank start, the wait returns, and then its cost is charged.
TEST_F(Trampoline, TheVSyncWaitRunsThenIsCharged)
{
    GuestHold hold(*runtime);
    runtime->lazySwitches.hle = false;
    runtime->gate3SetWaitContextV1(&ctx);
    runtime->boundWorkload->hleCosts["ps2_stubs::sceGsSyncV"] = 500;
    ctx.gpr[28].low = 0x20000; // game words below gp are zero: no alternate field binding
    std::uint64_t start = 0;
    runtime->temporalOwner->videoSink = [&](const jxo::guest_time::Event& event) {
        if (event.kind == jxo::guest_time::EventKind::VBlankStart)
            start = event.due;
    };
    runtime->gate3HardwareV1();
    start = 0;
    EXPECT_EQ(enter(kSyncV), "");
    ASSERT_NE(start, 0u);
    EXPECT_EQ(runtime->virtualCycles, start + 500);
    EXPECT_EQ(ctx.pc, kCaller);
}

// A routine that moves pc itself keeps it; the trampoline returns to ra only when pc is unchanged.
TEST_F(Trampoline, ARoutineThatMovesPcKeepsIt)
{
    static constexpr std::uint32_t kElsewhere = 0x00456780;
    runtime->boundWorkload->hleCosts["ps2_stubs::getpid"] = 0;
    GuestHold hold(*runtime);
    runtime->gate3SetWaitContextV1(&ctx);
    auto* record = const_cast<JxoBoundStub*>(findBoundStub(kGetpid));
    ASSERT_NE(record, nullptr);
    const TranslatedFunction real = record->routine;
    record->routine = [](std::uint8_t*, R5900Context* c, PS2Runtime*) { c->pc = kElsewhere; };
    const std::string result = enter(kGetpid);
    record->routine = real;
    EXPECT_EQ(result, "");
    EXPECT_EQ(ctx.pc, kElsewhere);
}

TEST_F(Trampoline, AnAddressWithoutARecordOnlyReturns)
{
    runtime->boundWorkload.reset(); // nothing is charged, so nothing can refuse
    const R5900Context before = ctx;
    EXPECT_EQ(enter(kEmpty), "");
    EXPECT_EQ(ctx.pc, kCaller);
    R5900Context expected = before;
    expected.pc = kCaller;
    EXPECT_EQ(std::memcmp(&expected, &ctx, sizeof ctx), 0);
}

TEST(UnimplementedRoutines, EightReportsThenSilenceAndMinusOnePerName)
{
    R5900Context ctx;
    ctx.pc = 0x2DD110;
    ctx.gpr[31].low = 0x100;
    ctx.gpr[2].low = 0;
    for (int i = 0; i < 4; ++i)
        ctx.gpr[4 + i].low = static_cast<std::uint64_t>(i + 1);
    const std::string lines = "Warning: Unimplemented PS2 stub called. name=sceTtyWrite PC=0x2dd110, RA=0x100, Stub# "
                              "guess (from $v0)=0x0\n  Args: $a0=0x1, $a1=0x2, $a2=0x3, $a3=0x4\n";
    for (int call = 1; call <= 8; ++call) {
        testing::internal::CaptureStderr();
        const std::string error = raised([&] { ps2_stubs::sceTtyWrite(nullptr, &ctx, nullptr); });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), lines) << call;
        EXPECT_EQ(error, "Unimplemented PS2 stub called: sceTtyWrite") << call;
        EXPECT_EQ(ctx.gpr[2].low, 0u);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(raised([&] { ps2_stubs::sceTtyWrite(nullptr, &ctx, nullptr); }), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: Further calls to PS2 stub 'sceTtyWrite' are suppressed after 8 warnings\n");
    EXPECT_EQ(ctx.gpr[2].low, ~0ull);
    EXPECT_EQ(ctx.gpr[2].high, 0u);
    ctx.gpr[2].low = 5;
    testing::internal::CaptureStderr();
    EXPECT_EQ(raised([&] { ps2_stubs::sceTtyWrite(nullptr, &ctx, nullptr); }), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ctx.gpr[2].low, ~0ull);

    // Another name has a count of its own; a null name is "unknown".
    testing::internal::CaptureStderr();
    EXPECT_EQ(raised([&] { ps2_stubs::sceTtyRead(nullptr, &ctx, nullptr); }),
              "Unimplemented PS2 stub called: sceTtyRead");
    EXPECT_EQ(raised([&] { ps2_stubs::TODO_NAMED(nullptr, nullptr, &ctx, nullptr); }),
              "Unimplemented PS2 stub called: unknown");
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("name=unknown PC=0x2dd110"));
    // A routine that is not built yet reports itself the same way.
    testing::internal::CaptureStderr();
    EXPECT_EQ(raised([&] { ps2_stubs::sceCdRI(nullptr, &ctx, nullptr); }), "Unimplemented PS2 stub called: sceCdRI");
    testing::internal::GetCapturedStderr();
}

TEST(SystemRoutines, FixedResultsTheStopAndTheSilentPrint)
{
    auto runtime = makeRuntime();
    R5900Context ctx;
    using Routine = void (*)(std::uint8_t*, R5900Context*, PS2Runtime*);
    struct Case {
        const char* name;
        Routine routine;
        std::uint64_t result;
    };
    for (const Case& c : {Case{"builtin_set_imask", &ps2_stubs::builtin_set_imask, 0},
                          {"sceIDC", &ps2_stubs::sceIDC, 0},
                          {"sceSDC", &ps2_stubs::sceSDC, 0},
                          {"sceDevVif0Reset", &ps2_stubs::sceDevVif0Reset, 0},
                          {"sceDevVu0Reset", &ps2_stubs::sceDevVu0Reset, 0},
                          {"getpid", &ps2_stubs::getpid, 1},
                          {"ret0", &ps2_stubs::ret0, 0},
                          {"ret1", &ps2_stubs::ret1, 1}}) {
        for (int repeat = 0; repeat < 2; ++repeat) {
            ctx.gpr[2].low = 0x1234;
            ctx.gpr[2].high = 0x5678;
            c.routine(runtime->memory.getRDRAM(), &ctx, runtime.get());
            EXPECT_EQ(ctx.gpr[2].low, c.result) << c.name;
            EXPECT_EQ(ctx.gpr[2].high, 0u) << c.name;
        }
    }
    ctx.gpr[4].low = 0x80000000;
    ctx.gpr[31].low = 0x4444;
    ps2_stubs::reta0(nullptr, &ctx, nullptr);
    EXPECT_EQ(ctx.gpr[2].low, 0xFFFFFFFF80000000ull);
    EXPECT_EQ(ctx.pc, 0x4444u);

    // exit asks for the stop, twice with the same effect, and returns.
    for (int repeat = 0; repeat < 2; ++repeat) {
        ctx.gpr[2].low = 9;
        ps2_stubs::exit(runtime->memory.getRDRAM(), &ctx, runtime.get());
        EXPECT_EQ(ctx.gpr[2].low, 0u);
        EXPECT_TRUE(runtime->stopFlag.load());
        EXPECT_TRUE(runtime->scheduler.stopped);
    }
    ps2_stubs::exit(nullptr, &ctx, nullptr);

    // scePrintf shows nothing and writes no register.
    std::memcpy(runtime->memory.getRDRAM() + 0x1000, "hello %d\n", 10);
    ctx.gpr[4].low = 0x1000;
    ctx.gpr[2].low = 0xABC;
    const R5900Context before = ctx;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ps2_stubs::scePrintf(runtime->memory.getRDRAM(), &ctx, runtime.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
}

} // namespace
