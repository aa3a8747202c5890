// What registerPatches leaves in the function table for each set of switches, and how the later steps
// read their switches.
#include "game/call_counters.h"
#include "game/car_ztie.h"
#include "game/frame_barrier.h"
#include "game/girl_diagnostics.h"
#include "game/patch_fixes.h"
#include "game/patch_slots.h"
#include "game/patch_switches.h"
#include "game/patches.h"
#include "game/visibility.h"
#include "sound/kspu2_glue.h"
#include "tests/runtime/syscalls/kernel_kit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace jxo::patches;

namespace {

// Stands for the translated function the recompiler produced at address A.
template <std::uint32_t A>
void translatedAt(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    // A does not appear in the body. It makes each instance a function of its own, whose address
    // the tests compare with the table entries and slots.
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

constexpr std::uint32_t kTranslatedRow = 0x2D0000; // an SDK row where a translated body exists
constexpr std::uint32_t kFreeRow = 0x2D0100;       // an SDK row with no function
constexpr std::uint32_t kUnknownRow = 0x2D0200;    // a row whose name no host routine has

// The rows meet different situations: addresses with a replacement of their own, one with a
// translated body, a free one, and one with an unknown name. "printf" stands twice, so that the
// same name is seen both yielding to a translated body and being bound.
const JxoStubBindRow kRows[] = {
    {0x2C3000, "sceGsResetGraph"}, {0x2C33B8, "sceGsPutDispEnv"},    {kTranslatedRow, "printf"},
    {kFreeRow, "printf"},          {kUnknownRow, "notAnSdkRoutine"}, {0x2C5AC0, "sceSpu2Remote"},
};

// The armed addresses live for the process, and an address armed again keeps what it recorded the
// first time: another test (or an earlier repetition) may have armed these against its own runtime.
void forgetArmedAddresses()
{
    // Both maps go together: the hit counts and the functions the trampoline took the place of.
    // Call this before registerPatches in a test that sets JXO_FN_HITS, or stale entries would be
    // compared.
    fnHits().counters.clear();
    fnHits().replaced.clear();
}

// The translated functions of the fixture game, as the recompiler would leave them.
void registerTranslated(PS2Runtime& runtime, bool withIdleAndFlag, bool withDropShadow)
{
    // Must run before registerPatches, which decides by what the table already holds whether to
    // replace, wrap or leave an address. The functions are told apart by address alone, so
    // golden() names the same instances.
    runtime.registerFunction(0x2C5AC0, &translatedAt<0x2C5AC0>);
    runtime.registerFunction(0x298F28, &translatedAt<0x298F28>);
    runtime.registerFunction(0x2CA220, &translatedAt<0x2CA220>);
    runtime.registerFunction(0x2CA298, &translatedAt<0x2CA298>);
    runtime.registerFunction(0x2CA2E0, &translatedAt<0x2CA2E0>);
    runtime.registerFunction(0x2CA250, &translatedAt<0x2CA250>);
    runtime.registerFunction(0x2CA360, &translatedAt<0x2CA360>);
    runtime.registerFunction(0x2CA498, &translatedAt<0x2CA498>);
    runtime.registerFunction(0x2CA7C0, &translatedAt<0x2CA7C0>);
    runtime.registerFunction(0x2CA8E8, &translatedAt<0x2CA8E8>);
    runtime.registerFunction(0x2CA9A0, &translatedAt<0x2CA9A0>);
    runtime.registerFunction(0x2CA838, &translatedAt<0x2CA838>);
    runtime.registerFunction(0x2CAA08, &translatedAt<0x2CAA08>);
    // Without it the round-toward-zero step meets an address with no function.
    if (withDropShadow)
        runtime.registerFunction(0x2CAB10, &translatedAt<0x2CAB10>);
    runtime.registerFunction(kTranslatedRow, &translatedAt<kTranslatedRow>);
    // With these two present, registration keeps them and does not install its own versions.
    if (withIdleAndFlag) {
        runtime.registerFunction(0x2000C0, &translatedAt<0x2000C0>);
        runtime.registerFunction(0x294460, &translatedAt<0x294460>);
    }
}

// What one address should hold after registration. A slot without a value means that the slot is
// not checked; a slot holding a null pointer is a real expectation, namely that nothing was there
// to replace, as for kEulerRoutine.
struct Entry {
    TranslatedFunction function;
    // The replacement's slot contents, when the address has a slot.
    std::optional<TranslatedFunction> slot;
};
using Map = std::map<std::uint32_t, Entry>;

// The expected table for one set of conditions, written out by hand rather than taken from the
// registration code. The parameters say what the fixture had registered and which switches were
// on.
Map golden(bool rtz, bool idleAndFlag, bool soundHooks, bool dropShadow)
{
    Map m;
    // This address and the next are filled only when empty: a translated routine found there stays
    // in the table.
    m[0x2000C0] = {idleAndFlag ? &translatedAt<0x2000C0> : &patch_0x2000c0, {}};
    m[0x294460] = {idleAndFlag ? &translatedAt<0x294460> : &patch_0x294460, {}};
    // The replacement needs the sound hook. When onSifCallRpc is null at registration, the
    // translated routine stays.
    m[0x2C5AC0] = {soundHooks ? &translatedAt<0x2C5AC0> : &patch_0x2c5ac0, {}};
    // A replacement that may hand over to the original: the table leads to the patch and the slot
    // keeps the translated routine.
    m[0x298F28] = {&patch_0x298f28, &translatedAt<0x298F28>};
    // registerTranslated puts nothing at the four library addresses, so the shims are added to the
    // table without a slot to compare.
    m[0x2CB4C8] = {&libmAtan2Shim, {}};
    m[0x2CB730] = {&libmPowShim, {}};
    m[0x2CE618] = {&libmAtanShim, {}};
    m[0x2CEA28] = {&libmFabsShim, {}};
    m[0x2CA220] = {&patch_0x2ca220, &translatedAt<0x2CA220>};
    m[0x2CA298] = {&patch_0x2ca298, &translatedAt<0x2CA298>};
    m[0x2CA2E0] = {&patch_0x2ca2e0, &translatedAt<0x2CA2E0>};
    m[0x2CA250] = {&patch_0x2ca250, &translatedAt<0x2CA250>};
    m[0x2CA360] = {&patch_0x2ca360, &translatedAt<0x2CA360>};
    m[0x2CA498] = {&patch_0x2ca498, &translatedAt<0x2CA498>};
    m[0x2CA7C0] = {&patch_0x2ca7c0, &translatedAt<0x2CA7C0>};
    m[0x2CA8E8] = {&patch_0x2ca8e8, &translatedAt<0x2CA8E8>};
    m[0x2CA9A0] = {&patch_0x2ca9a0, &translatedAt<0x2CA9A0>};
    // The switch puts a wrapper in front of these camera-side routines and keeps the originals in
    // the slots. When it is off the originals are in the table themselves.
    if (rtz) {
        m[0x2CA838] = {&vu0RtzCamera, &translatedAt<0x2CA838>};
        m[0x2CAA08] = {&vu0RtzViewScreen, &translatedAt<0x2CAA08>};
        // The wrapper is expected only over an existing routine; with none, the address stays
        // empty and the test checks that separately.
        if (dropShadow)
            m[0x2CAB10] = {&vu0RtzDropShadow, &translatedAt<0x2CAB10>};
    } else {
        m[0x2CA838] = {&translatedAt<0x2CA838>, {}};
        m[0x2CAA08] = {&translatedAt<0x2CAA08>, {}};
        if (dropShadow)
            m[0x2CAB10] = {&translatedAt<0x2CAB10>, {}};
    }
    m[0x21FDD8] = {&patch_0x21fdd8, {}};
    m[0x2C3000] = {&patch_0x2c3000, {}};
    m[0x2C33B8] = {&patch_0x2c33b8, {}};
    m[0x29A508] = {&patch_0x29a508, {}};
    m[0x220100] = {&patch_0x220100, {}};
    // The row named "printf" at this address does not displace the translated body.
    m[kTranslatedRow] = {&translatedAt<kTranslatedRow>, {}};
    return m;
}

// Changes environment variables for the length of a scope and puts the earlier state back on
// destruction. It must be alive while registerPatches runs, because that is when the switches
// tested here are read. A name mapped to no value is removed from the environment, which is not
// the same as setting it to an empty string.
class ScopedEnv {
public:
    explicit ScopedEnv(std::map<std::string, std::optional<std::string>> values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            // Copied into a string before the variable changes, since setenv and unsetenv may
            // invalidate the pointer getenv returned.
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ~ScopedEnv()
    {
        // A variable that did not exist before is removed again and not left empty. The names come
        // from map keys, so each was saved once and the order of restoring does not matter.
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST(PatchRegistration, TheMapFollowsTheSwitchesInStepOrder)
{
    struct Case {
        const char* label;
        std::map<std::string, std::optional<std::string>> env;
        bool idleAndFlag;
        bool soundHooks;
        bool dropShadow;
        bool rtz;
        bool semanticTrace;
    };
    const std::optional<std::string> unset;
    // The flags at the end of a row are idleAndFlag, soundHooks, dropShadow, rtz and
    // semanticTrace. The two switches read "0" differently: JXO_GATE3_SEMANTIC_TRACE counts as on
    // for "0" and off for an empty value, while JXO_VU0_RTZ is off for "0" and on for "1" or
    // "yes".
    const std::vector<Case> cases = {
        {"nothing set", {{"JXO_GATE3_SEMANTIC_TRACE", unset}, {"JXO_VU0_RTZ", unset}}, false, true, true, false, false},
        {"semantic trace empty",
         {{"JXO_GATE3_SEMANTIC_TRACE", ""}, {"JXO_VU0_RTZ", unset}},
         false,
         true,
         true,
         false,
         false},
        {"semantic trace 0",
         {{"JXO_GATE3_SEMANTIC_TRACE", "0"}, {"JXO_VU0_RTZ", unset}},
         false,
         true,
         true,
         false,
         true},
        {"rtz on", {{"JXO_VU0_RTZ", "1"}}, false, true, true, true, false},
        {"rtz 0 is off", {{"JXO_VU0_RTZ", "0"}}, false, true, true, false, false},
        {"rtz over a missing routine", {{"JXO_VU0_RTZ", "yes"}}, false, true, false, true, false},
        {"idle and flag routines translated", {{"JXO_VU0_RTZ", unset}}, true, true, true, false, false},
        {"no sound hooks", {{"JXO_VU0_RTZ", unset}}, false, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedEnv env(c.env);
        // Rows that do not name this switch expect it off, so a value inherited from the shell
        // must not reach them.
        if (!c.env.count("JXO_GATE3_SEMANTIC_TRACE"))
            ::unsetenv("JXO_GATE3_SEMANTIC_TRACE");
        auto runtime = quorel::kernel_kit::makeRuntime();
        registerTranslated(*runtime, c.idleAndFlag, c.dropShadow);
        // The hook is a process-wide global. It is put back right after registration and before
        // the checks, so a failing ASSERT cannot leave it null for later tests.
        const auto savedHooks = g_gate8AudioHooksV1.onSifCallRpc;
        if (!c.soundHooks)
            g_gate8AudioHooksV1.onSifCallRpc = nullptr;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        registerPatches(runtime.get(), kRows);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        g_gate8AudioHooksV1.onSifCallRpc = savedHooks;
        EXPECT_EQ(out + err, "") << "these steps print nothing";
        // The trace switch changes no table entry; its effect is seen in this runtime flag.
        EXPECT_EQ(runtime->gate3CdDigest, c.semanticTrace);

        const Map expected = golden(c.rtz, c.idleAndFlag, c.soundHooks, c.dropShadow);
        for (const auto& [address, entry] : expected) {
            // Stops before the lookup when the address is empty, so the comparison below is about
            // which function is there.
            ASSERT_TRUE(runtime->hasFunction(address)) << std::hex << address;
            EXPECT_EQ(runtime->lookupFunction(address), entry.function) << std::hex << address;
            if (entry.slot) {
                // The slot shows what the replacement would call. A right table entry over a wrong
                // slot would run the wrong original, so both are compared.
                const TranslatedFunction* slot = replacedSlot(address);
                ASSERT_NE(slot, nullptr) << std::hex << address;
                EXPECT_EQ(*slot, *entry.slot) << std::hex << address;
            }
        }
        if (!c.dropShadow) {
            // The round-toward-zero step must not create an entry where the game has no routine.
            EXPECT_FALSE(runtime->hasFunction(0x2CAB10));
        }
        // The SDK rows: only the free address with a known name is bound.
        EXPECT_EQ(findBoundStub(0x2C3000), nullptr);
        // These addresses are in kRows too, but they already hold a replacement, a translated body
        // or, for 0x2C5AC0, one of the two depending on the sound hook.
        EXPECT_EQ(findBoundStub(0x2C33B8), nullptr);
        EXPECT_EQ(findBoundStub(kTranslatedRow), nullptr);
        EXPECT_EQ(findBoundStub(0x2C5AC0), nullptr);
        ASSERT_NE(findBoundStub(kFreeRow), nullptr);
        EXPECT_STREQ(findBoundStub(kFreeRow)->chargeName, "ps2_stubs::printf");
        // The free row shares its name with the translated row, so this makes sure that it got a
        // function of its own and not that body.
        EXPECT_NE(runtime->lookupFunction(kFreeRow), &translatedAt<kTranslatedRow>);
        EXPECT_FALSE(runtime->hasFunction(kUnknownRow));
        EXPECT_EQ(findBoundStub(kUnknownRow), nullptr);
    }
}

TEST(PatchRegistration, AnUnknownWidescreenRatioIsReportedAndIgnored)
{
    // An empty second field means that nothing may be printed. "2" is reported with the value it
    // had, while a known ratio and an empty value are silent.
    for (const auto& [value, line] : std::vector<std::pair<const char*, std::string>>{
             {"2", "[kv4-enhance] ignoring JXO_KV4_WIDESCREEN=2 (want 16:9, 16:10 or 21:9)\n"},
             {"16:9", ""},
             {"", ""}}) {
        // The value is wrapped in a string, so the last row sets the variable to an empty string
        // and does not remove it.
        ScopedEnv env({{"JXO_KV4_WIDESCREEN", std::string(value)}});
        auto runtime = quorel::kernel_kit::makeRuntime();
        ::testing::internal::CaptureStderr();
        registerPatches(runtime.get(), {});
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), line) << value;
    }
}

TEST(PatchSwitches, TheLaterStepsReadTheirSwitchesAsRegistrationDoes)
{
    // Car level of detail: the factor, and whether it is large enough to install anything.
    struct Lod {
        const char* value;
        std::optional<float> factor;
        bool applies;
    };
    // A factor is read from each non-empty value, with "x" giving 0 and "best" 1e30, but 1 and
    // below install nothing: "0.5" is read as 0.5 and does not apply, "4" does.
    for (const Lod& c : {Lod{"1", 1.0f, false}, Lod{"0.5", 0.5f, false}, Lod{"4", 4.0f, true}, Lod{"best", 1e30f, true},
                         Lod{"", std::nullopt, false}, Lod{"x", 0.0f, false}}) {
        EXPECT_EQ(carLodFactor(c.value), c.factor) << c.value;
        // The left operand guards the dereference, because an empty value gives no factor at all.
        EXPECT_EQ(carLodFactor(c.value) && carLodApplies(*carLodFactor(c.value)), c.applies) << c.value;
    }
    EXPECT_EQ(carLodFactor(nullptr), std::nullopt);

    // Depth tie amount, draw-distance sections.
    using U = std::optional<std::uint32_t>;
    // Amounts from 1 to 4096 are accepted. One past the end, 4097, is refused and not cut down to
    // 4096; zero, a negative number and letters give no amount either.
    for (const auto& [value, amount] :
         {std::pair<const char*, U>{"0", U{}}, {"4096", 4096u}, {"4097", U{}}, {"1", 1u}, {"-5", U{}}, {"zz", U{}}})
        EXPECT_EQ(carDepthTieAmount(value), amount) << value;
    // Unlike the depth tie, too large a number is cut down here: "100" becomes 32. Zero, negative
    // and empty values give none.
    for (const auto& [value, sections] :
         {std::pair<const char*, U>{"100", 32u}, {"0", U{}}, {"-3", U{}}, {"7", 7u}, {"32", 32u}, {"", U{}}})
        EXPECT_EQ(drawDistanceSections(value), sections) << value;

    // Widescreen: the aspect and the readers' factor.
    using F = std::optional<float>;
    // "1" is a short form for 16:9. A value outside the known ones, such as "4:3", gives no
    // aspect.
    for (const auto& [value, aspect] : {std::pair<const char*, F>{"1", 16.0f / 9.0f},
                                        {"16:9", 16.0f / 9.0f},
                                        {"16:10", 1.6f},
                                        {"21:9", 2.3333333f},
                                        {"2", F{}},
                                        {"4:3", F{}}})
        EXPECT_EQ(widescreenAspect(value), aspect) << value;
    // The factor is 4:3 divided by the chosen aspect, 1.3333 / 1.7778 = 0.75 for 16:9. The exact
    // comparison fixes the float constants used, and the next line ties them to the round number.
    EXPECT_EQ(widescreenFactor(*widescreenAspect("16:9")), 1.3333334f / 1.7777778f);
    EXPECT_FLOAT_EQ(widescreenFactor(*widescreenAspect("16:9")), 0.75f);

    // Function hits.
    EXPECT_EQ(fnHitsList(""), std::nullopt);
    // "0" does not switch the list off, as an empty value does. It gives a list with no address in
    // it and without the "all" flag.
    ASSERT_TRUE(fnHitsList("0"));
    EXPECT_FALSE(fnHitsList("0")->all);
    EXPECT_TRUE(fnHitsList("0")->addresses.empty());
    EXPECT_TRUE(fnHitsList("all")->all);
    // Reading ends at the first entry that is not a hex number, and the addresses before it are
    // kept.
    EXPECT_EQ(fnHitsList("2c3000,zz")->addresses, std::vector<std::uint32_t>{0x2C3000});
    // Commas and blanks both separate entries, leading blanks are skipped and the 0x prefix is
    // optional.
    EXPECT_EQ(fnHitsList(" 0x2c3000,2ca250 21fdd8")->addresses,
              (std::vector<std::uint32_t>{0x2C3000, 0x2CA250, 0x21FDD8}));

    // Fast unpack.
    for (const auto& [value, mode] :
         {std::pair<const char*, int>{"1", 1}, {"verify", 2}, {"0", 0}, {"", 0}, {"yes", 1}})
        EXPECT_EQ(fastUnpackMode(value), mode) << value;
    // An unset switch reads as off, like "0" and the empty string. "verify" has a mode of its own,
    // and "yes" counts the same as "1".
    EXPECT_EQ(fastUnpackMode(nullptr), 0);
}

} // namespace

// Steps 13, 14, 18 and 19: the depth tie, the three replacements stacked at 0x21D0B0, the Euler log
// over an empty address and the hit trampoline over what the earlier steps left.
TEST(PatchRegistration, TheDepthTieVisibilityEulerAndHitRowsJoinTheMap)
{
    // Has to come before registration: an entry left from another test would keep its old
    // function, and the lookups in fnHits().replaced further down would see that one.
    forgetArmedAddresses();
    // Values chosen for their edge: "40" is above the limit of 32 sections, "0" keeps the distance
    // log off, and "zz" ends the hit list before 21fdd8.
    ScopedEnv env({{"JXO_KV4_CAR_ZTIE", "16"},
                   {"JXO_KV4_VISIBILITY_LOG", "1"},
                   {"JXO_KV4_VISIBILITY_SIDES", "yes"},
                   {"JXO_KV4_DRAW_DISTANCE", "40"},
                   {"JXO_KV4_DRAW_DISTANCE_LOG", "0"},
                   {"JXO_P39_EULER", "1"},
                   {"JXO_FN_HITS", "2c3000,222d98,zz,21fdd8"}});
    auto runtime = quorel::kernel_kit::makeRuntime();
    registerTranslated(*runtime, false, true);
    // The depth tie needs its three routines and the visibility steps need theirs. Nothing is
    // registered at kEulerRoutine, so its slot is expected to hold null.
    runtime->registerFunction(0x222D98, &translatedAt<0x222D98>);
    runtime->registerFunction(0x222AD0, &translatedAt<0x222AD0>);
    runtime->registerFunction(0x222D60, &translatedAt<0x222D60>);
    runtime->registerFunction(kVisibilityRoutine, &translatedAt<kVisibilityRoutine>);
    ::testing::internal::CaptureStderr();
    registerPatches(runtime.get(), kRows);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The messages come in the order of the steps, so this text also checks that order. The Euler
    // step prints nothing, and "+32" shows the cut-down amount and not the 40 that was asked for.
    EXPECT_EQ(err,
              "[kv4-enhance] car depth tie: the car's second layer is drawn 16 Z units per 2^20 in front, its "
              "environment map twice that (func_227298)\n"
              "[kv4-vis] logging the scenery visibility choice (func_21D0B0)\n"
              "[kv4-vis] experiment: the neighbouring octants' scenery blocks are drawn too (func_21D0B0; clipped "
              "group)\n"
              "[kv4-enhance] draw distance: +32 course sections ahead (visibility lists, func_21D0B0; clipped group)\n"
              "[fn-hits] armed 002c3000 (orig=yes)\n"
              "[fn-hits] armed 00222d98 (orig=yes)\n");

    // The hit step runs last and covers what the others installed. At 0x222D98 the table holds the
    // trampoline while the slot still holds the translated routine; the depth-tie patch between
    // the two is kept in fnHits().replaced.
    const Map expected = {
        {0x222D98, {&jxoFnHitTrampoline, &translatedAt<0x222D98>}},
        {0x222AD0, {&patch_0x222ad0_car_ztie, &translatedAt<0x222AD0>}},
        {0x222D60, {&patch_0x222d60_car_ztie, &translatedAt<0x222D60>}},
        {kVisibilityRoutine, {&patch_0x21d0b0_draw_distance, &translatedAt<kVisibilityRoutine>}},
        {kEulerRoutine, {&patch_0x207438_euler, nullptr}},
        {0x2C3000, {&jxoFnHitTrampoline, {}}},
    };
    for (const auto& [address, entry] : expected) {
        ASSERT_TRUE(runtime->hasFunction(address)) << std::hex << address;
        EXPECT_EQ(runtime->lookupFunction(address), entry.function) << std::hex << address;
        if (entry.slot) {
            const TranslatedFunction* slot = replacedSlot(address);
            ASSERT_NE(slot, nullptr) << std::hex << address;
            EXPECT_EQ(*slot, *entry.slot) << std::hex << address;
        }
    }
    // Each layer at this address keeps what it found. The table leads to draw_distance, slot 2 to
    // octant_sides, slot 1 to visibility_log and the slot checked above to the translated routine.
    // If the steps changed places, a layer would be skipped or the wrong one called. The extra
    // parentheses keep the comma of the template arguments from splitting the macro's arguments.
    EXPECT_EQ((Slot<kVisibilityRoutine, 1>::function), &patch_0x21d0b0_visibility_log);
    EXPECT_EQ((Slot<kVisibilityRoutine, 2>::function), &patch_0x21d0b0_octant_sides);
    EXPECT_EQ(fnHits().replaced.at(0x222D98), &patch_0x222d98_car_ztie);
    EXPECT_EQ(fnHits().replaced.at(0x2C3000), &patch_0x2c3000);
    // 0x21FDD8 does hold a replacement here, so its absence from the map comes from the list
    // reading and not from an empty address.
    EXPECT_EQ(fnHits().replaced.count(0x21FDD8), 0u) << "reading stops at the letters";
    EXPECT_EQ(visibilityState().extraSections, 32u);
    EXPECT_FALSE(visibilityState().drawDistanceLog);
    EXPECT_EQ(carZtieState().amount, 16u);
}

TEST(PatchRegistration, OutOfRangeAmountsAndMissingFunctionsInstallNothing)
{
    struct Case {
        const char* label;
        std::map<std::string, std::optional<std::string>> env;
        bool withTie;
    };
    // The last flag says whether the two routines at 0x222D98 and 0x222D60 exist. With the amount
    // 16 valid but those two missing, the depth tie must leave 0x222AD0 alone as well, so it is
    // installed as a whole or not at all.
    const std::vector<Case> cases = {
        {"depth tie 0", {{"JXO_KV4_CAR_ZTIE", "0"}}, true},
        {"depth tie 5000", {{"JXO_KV4_CAR_ZTIE", "5000"}}, true},
        {"depth tie without its functions", {{"JXO_KV4_CAR_ZTIE", "16"}}, false},
        {"draw distance 0", {{"JXO_KV4_DRAW_DISTANCE", "0"}}, true},
        {"draw distance -1", {{"JXO_KV4_DRAW_DISTANCE", "-1"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedEnv env(c.env);
        auto runtime = quorel::kernel_kit::makeRuntime();
        if (c.withTie) {
            runtime->registerFunction(0x222D98, &translatedAt<0x222D98>);
            runtime->registerFunction(0x222D60, &translatedAt<0x222D60>);
        }
        // Registered in all cases, so the checks below have an original that a wrongly installed
        // patch would displace.
        runtime->registerFunction(0x222AD0, &translatedAt<0x222AD0>);
        runtime->registerFunction(kVisibilityRoutine, &translatedAt<kVisibilityRoutine>);
        ::testing::internal::CaptureStderr();
        registerPatches(runtime.get(), {});
        // Refused amounts are ignored without a message, unlike an unknown widescreen ratio.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(runtime->lookupFunction(0x222AD0), &translatedAt<0x222AD0>);
        EXPECT_EQ(runtime->lookupFunction(kVisibilityRoutine), &translatedAt<kVisibilityRoutine>);
    }
    // "all" arms every address the table holds at that moment.
    forgetArmedAddresses();
    ScopedEnv env({{"JXO_FN_HITS", std::string("all")}});
    auto runtime = quorel::kernel_kit::makeRuntime();
    // No step has a patch for this address, so a trampoline found here can come only from "all".
    runtime->registerFunction(0x300000, &translatedAt<0x300000>);
    ::testing::internal::CaptureStderr();
    registerPatches(runtime.get(), {});
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The table is counted after registration. Arming swaps functions at existing addresses and
    // adds none, so the size still equals the number armed.
    const std::string line = "[fn-hits] armed ALL " + std::to_string(runtime->functionTable.size()) + " functions\n";
    EXPECT_EQ(err, line);
    EXPECT_EQ(runtime->lookupFunction(0x300000), &jxoFnHitTrampoline);
    // The trampoline is in the table now, so this record is where the original can still be found.
    EXPECT_EQ(fnHits().replaced.at(0x300000), &translatedAt<0x300000>);
}

// Step 10: the character-model diagnostics by their switches, over the game's routines.
TEST(PatchRegistration, TheCharacterModelRowsFollowTheirSwitches)
{
    using Row = std::pair<std::uint32_t, TranslatedFunction>;
    struct Case {
        const char* label;
        std::map<std::string, std::optional<std::string>> env;
        std::vector<Row> rows;
    };
    const std::optional<std::string> unset;
    // A row lists the addresses checked for its switches, including some that must still hold the
    // translated routine. The light switch takes 0x220470 alone, while the queue switch takes nine
    // addresses; 0x2C3FF0 and 0x2C3F18 are filled although no routine is registered there. The two
    // oracle rows show that the path "/x.bin" turns it on, while "0x.bin", which starts with 0,
    // leaves it off.
    const std::vector<Case> cases = {
        {"queue",
         {{"JXO_GIRL_QUEUE_DIAG", "1"}},
         {{0x220470, &patch_0x220470_girl_queue_diag},
          {0x21F9C0, &patch_0x21f9c0_girl_ref_diag},
          {0x21FCE8, &patch_0x21fce8_girl_flush_diag},
          {0x21FD98, &patch_0x21fd98_girl_call_diag},
          {0x22D390, &patch_0x22d390_girl_model_list_diag},
          {0x233240, &patch_0x233240_girl_model_diag},
          {0x22D810, &patch_0x22d810_girl_geometry_diag},
          {0x2C3FF0, &patch_0x2c3ff0_girl_vif0_send_diag},
          {0x2C3F18, &patch_0x2c3f18_girl_spr_chain_diag},
          {0x23E3C8, &translatedAt<0x23E3C8>}}},
        {"light",
         {{"JXO_GIRL_QUEUE_LIGHT_DIAG", "1"}},
         {{0x220470, &patch_0x220470_girl_queue_diag}, {0x21FD98, &translatedAt<0x21FD98>}}},
        {"chain and atomic model",
         {{"JXO_GIRL_CHAIN_DIAG", "1"}, {"JXO_GIRL_ATOMIC_MODEL", "1"}},
         {{0x21F9C0, &patch_0x21f9c0_girl_ref_diag},
          {0x22D390, &patch_0x22d390_girl_atomic},
          {0x220470, &translatedAt<0x220470>},
          {0x233240, &translatedAt<0x233240>}}},
        {"oracle alone",
         {{"JXO_GIRL_WEXLO_CHAIN_ORACLE", "/x.bin"}},
         {{0x21FD98, &patch_0x21fd98_girl_call_diag}, {0x21F9C0, &translatedAt<0x21F9C0>}}},
        {"oracle 0 is off", {{"JXO_GIRL_WEXLO_CHAIN_ORACLE", "0x.bin"}}, {{0x21FD98, &translatedAt<0x21FD98>}}},
        {"atomic scene", {{"JXO_GIRL_ATOMIC_SCENE", "yes"}}, {{0x23E3C8, &patch_0x23e3c8_girl_atomic}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // All six switches start as removed and the row then overrides its own, so a switch set in
        // the shell cannot add replacements to a row that expects the translated routine.
        std::map<std::string, std::optional<std::string>> env = {
            {"JXO_GIRL_QUEUE_DIAG", unset},   {"JXO_GIRL_QUEUE_LIGHT_DIAG", unset},
            {"JXO_GIRL_CHAIN_DIAG", unset},   {"JXO_GIRL_WEXLO_CHAIN_ORACLE", unset},
            {"JXO_GIRL_ATOMIC_MODEL", unset}, {"JXO_GIRL_ATOMIC_SCENE", unset}};
        for (const auto& [name, value] : c.env)
            env[name] = value;
        // Built after the merge, because the environment is changed in the constructor and later
        // changes to the map would have no effect.
        ScopedEnv scoped(env);
        auto runtime = quorel::kernel_kit::makeRuntime();
        // The routines the switches may replace. They must be in the table before registration,
        // and a row whose switch is off expects to find them unchanged.
        runtime->registerFunction(0x220470, &translatedAt<0x220470>);
        runtime->registerFunction(0x21F9C0, &translatedAt<0x21F9C0>);
        runtime->registerFunction(0x21FCE8, &translatedAt<0x21FCE8>);
        runtime->registerFunction(0x21FD98, &translatedAt<0x21FD98>);
        runtime->registerFunction(0x22D390, &translatedAt<0x22D390>);
        runtime->registerFunction(0x233240, &translatedAt<0x233240>);
        runtime->registerFunction(0x22D810, &translatedAt<0x22D810>);
        runtime->registerFunction(0x23E3C8, &translatedAt<0x23E3C8>);
        ::testing::internal::CaptureStderr();
        registerPatches(runtime.get(), {});
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        for (const auto& [address, function] : c.rows) {
            // For the two addresses this test does not fill itself, this also shows that the
            // diagnostics created an entry.
            ASSERT_TRUE(runtime->hasFunction(address)) << std::hex << address;
            EXPECT_EQ(runtime->lookupFunction(address), function) << std::hex << address;
        }
    }
}
