// The character-model diagnostics over a synthetic attract scene: the 44 records at 0x368500, the
// script cursor, the display-list words and game functions standing in at the diagnostics' addresses.
#include "game/girl_diagnostics.h"
#include "game/patches.h"
#include "game/scene_diagnostics.h"
#include "runtime/ps2_runtime.h"
#include "tests/runtime/syscalls/kernel_kit.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace jxo::patches;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

int g_gameCalls = 0;
template <std::uint32_t A>
void game(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    ++g_gameCalls;
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

// The game's flush at 0x21FCE8: calls the reference routine once with 11802 quadwords.
void gameFlush(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    // The reference call gets a copy of the context, so the changed register 7 and the pc it sets
    // do not leak into the flush's own registers.
    R5900Context inner = *ctx;
    inner.gpr[7].low = 11802;
    patch_0x21f9c0_girl_ref_diag(rdram, &inner, runtime);
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

// The search resumes one character after a match, so overlapping matches would count too.
int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class GirlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rdram = runtime->memory.getRDRAM();
        for (const auto& [address, f] :
             std::initializer_list<std::pair<std::uint32_t, TranslatedFunction>>{{0x220470, &game<0x220470>},
                                                                                 {0x21F9C0, &game<0x21F9C0>},
                                                                                 {0x21FCE8, &gameFlush},
                                                                                 {0x21FD98, &game<0x21FD98>},
                                                                                 {0x22D390, &game<0x22D390>},
                                                                                 {0x233240, &game<0x233240>},
                                                                                 {0x22D810, &game<0x22D810>},
                                                                                 {0x23E3C8, &game<0x23E3C8>}})
            runtime->registerFunction(address, f);
        ::setenv("JXO_GIRL_QUEUE_DIAG", "1", 1);
        ::setenv("JXO_GIRL_EE_DUMP", (tmp / "no" / "ee.bin").c_str(), 1);
        ::setenv("JXO_GIRL_GEOMETRY_DUMP", (tmp / "geometry.bin").c_str(), 1);
        ::setenv("JXO_GIRL_WEXLO_CHAIN_ORACLE", (tmp / "oracle.bin").c_str(), 1);
        registerGirlDiagnostics(runtime.get());
        ctx.gpr[31].low = 0x201000;
        ctx.gpr[28].low = 0x340000;
        g_gameCalls = 0;
    }
    // The environment belongs to the whole process, so variables left set would carry over into
    // later tests.
    void TearDown() override
    {
        for (const char* name :
             {"JXO_GIRL_QUEUE_DIAG", "JXO_GIRL_EE_DUMP", "JXO_GIRL_GEOMETRY_DUMP", "JXO_GIRL_WEXLO_CHAIN_ORACLE"})
            ::unsetenv(name);
    }
    void put32(std::uint32_t address, std::uint32_t value) { std::memcpy(rdram + address, &value, 4); }
    // Puts the scene in phase 2 with a script record of 1/2 at the anchor, or 1/3 just off it. It
    // also clears the halfword at offset 0x82 in the 44 records, which are 136 bytes apart, so
    // that all of them count as enabled.
    void anchor(bool at)
    {
        put32(kScenePhaseWord, 2);
        put32(kScriptCursorWord, 0x5000);
        put32(0x5000, 1);
        put32(0x5004, at ? 2 : 3);
        for (std::uint32_t k = 0; k < 44; ++k) {
            const std::uint16_t flag = 0;
            std::memcpy(rdram + 0x368582 + 136 * k, &flag, 2);
        }
    }
    std::string call(std::uint32_t address, int times = 1)
    {
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < times; ++i) {
            // Set again for each repetition, because the previous one ended with pc at the return
            // address. The other registers stay as the test left them.
            ctx.pc = address;
            runtime->lookupFunction(address)(rdram, &ctx, runtime.get());
        }
        return ::testing::internal::GetCapturedStderr();
    }
    quorel::testing::TempDir tmp;
    std::unique_ptr<PS2Runtime> runtime = quorel::kernel_kit::makeRuntime();
    // Filled in by SetUp, since a test may replace the runtime and the pointer must follow it.
    std::uint8_t* rdram = nullptr;
    R5900Context ctx{};
};

} // namespace

TEST_F(GirlTest, OutsideTheAnchorOnlyTheGameRuns)
{
    anchor(false);
    // The flush at 0x21FCE8 is left out: gameFlush does not count its own call and goes on to the
    // reference routine.
    for (const std::uint32_t address : {0x220470u, 0x21F9C0u, 0x21FD98u, 0x22D390u, 0x233240u, 0x22D810u}) {
        g_gameCalls = 0;
        EXPECT_EQ(call(address), "") << std::hex << address;
        EXPECT_EQ(g_gameCalls, 1) << std::hex << address;
        EXPECT_EQ(ctx.pc, 0x201000u);
    }
}

TEST_F(GirlTest, LinesAtTheAnchorWithTheirCaps)
{
    anchor(true);
    // The roots line: once, again when a source word changes, not when only flag A or aux do.
    // The EE image at flag A 0 with more than 32 records: an unopenable file is reported once and done.
    std::string err = call(0x220470);
    EXPECT_THAT(err, HasSubstr("[girl-roots] flagA=0 aux=0 enabled82=44/44 src=00000000,"));
    EXPECT_EQ(count(err, "[girl-roots] failed to open EE RAM dump " + (tmp / "no" / "ee.bin").string() + "\n"), 1);
    put32(kFlagAWord, 2);
    put32(kAuxWord, 5);
    EXPECT_EQ(count(call(0x220470, 3), "[girl-roots] flagA"), 0);
    // The second source word, as the expected line shows, where the new value follows a first word
    // that is still zero.
    put32(0x347104, 0x1234);
    EXPECT_EQ(count(call(0x220470), "src=00000000,00001234,"), 1);
    // Flag A is back at the value that allowed the image before, so the earlier failed attempt is
    // what keeps this one from happening.
    put32(kFlagAWord, 0);
    EXPECT_EQ(count(call(0x220470, 2), "EE RAM dump"), 0) << "the attempt counted as done";

    EXPECT_EQ(count(call(0x21F9C0, 520), "[girl-ref] n="), 512);
    EXPECT_EQ(count(call(0x22D390, 70), "[girl-model-list] n="), 0) << "no record count";
    // The record count at offset 0xA710 of the object. The earlier calls found 0 there and printed
    // nothing, yet they still used up the cap of 64.
    put32(0x368500 + 0xA710, 44);
    ctx.gpr[4].low = 0x368500;
    err = call(0x22D390, 70);
    EXPECT_EQ(count(err, "[girl-model-list] n="), 0) << "the first 64 calls are spent";
    EXPECT_EQ(count(call(0x233240, 20), "[girl-scene] n="), 16);
    // The index of the record to report: 0x368500 + 3 * 136 is the 0x368698 expected below.
    ctx.gpr[5].low = 3;
    err = call(0x22D810, 130);
    EXPECT_EQ(count(err, "[girl-geometry] n="), 128);
    EXPECT_THAT(err, HasSubstr("object=00368500 index=3 record=00368698 data=00000000 flag82=0 flag86=0"));
}

TEST_F(GirlTest, TheModelListCountsItsRecords)
{
    anchor(true);
    put32(0x368500 + 0xA710, 4);
    const std::uint16_t off = 1, flag86 = 7;
    // Record 1 is skipped, which leaves 3 of the 4 enabled. Record 3 gets a data pointer below, so
    // nullData=2 means records 0 and 2; the skipped record has no data either but is not counted
    // there. The 7 in record 2 adds one to flag86, not seven.
    std::memcpy(rdram + 0x368500 + 136 * 1 + 0x82, &off, 2);
    std::memcpy(rdram + 0x368500 + 136 * 2 + 0x86, &flag86, 2);
    put32(0x368500 + 136 * 3 + 0x0C, 0x400000);
    ctx.gpr[4].low = 0x368500;
    EXPECT_EQ(call(0x22D390), "[girl-model-list] n=0 ra=00201000 object=00368500 count=4 enabled=3 skip82=1 nullData=2 "
                              "flag86=1\n");
}

TEST_F(GirlTest, ANewRunStartsItsLineCapsAfresh)
{
    const auto modelList = [&] {
        anchor(true);
        put32(0x368500 + 0xA710, 4);
        ctx.gpr[4].low = 0x368500;
    };
    modelList();
    EXPECT_EQ(count(call(0x22D390, 70), "[girl-model-list] n="), 64);
    // Destroys the old runtime along with its guest memory, so rdram must not be used again until
    // SetUp has fetched the new pointer.
    runtime = quorel::kernel_kit::makeRuntime();
    SetUp();
    modelList();
    EXPECT_THAT(call(0x22D390), HasSubstr("[girl-model-list] n=0 ra=00201000 object=00368500 count=4"));
}

TEST_F(GirlTest, AGeometryFlushLogsItsReferenceAndWritesTheImageOnce)
{
    anchor(true);
    ctx.gpr[4].low = 0x300000;
    // The expected lines depend on this caller's address, not on the default return address from
    // SetUp.
    ctx.gpr[31].low = 0x22E154;
    // The logged size is the distance between this word and the next in quadwords: 0x10000 / 16 =
    // 4096.
    put32(0x3470A0, 0x1010000);
    put32(0x3470A4, 0x1000000);
    const std::string err = call(0x21FCE8, 2);
    EXPECT_EQ(count(err, "[girl-geometry-flush] n="), 2);
    EXPECT_THAT(err, HasSubstr("[girl-geometry-flush] n=0 node=00300000 begin=01010000 end=01000000 qwc=4096 "
                               "root-before=00000000\n"));
    EXPECT_THAT(err, HasSubstr("[girl-root-watch-start] node=00300000 head=01010000 old-target=00000000 qwc=4096\n"));
    EXPECT_THAT(err, HasSubstr("[girl-geometry-ref] n=0 dst=00300000 splice=00000000 src=00000000 qwc=11802\n"));
    EXPECT_EQ(count(err, "[girl-geometry-ref] dumped EE RAM -> " + (tmp / "geometry.bin").string()), 1);
    // The image covers all 32 MiB of guest memory, however small the flushed list is.
    EXPECT_EQ(fs::file_size(tmp / "geometry.bin"), 32u << 20);
    EXPECT_FALSE(s_girlGeometryFlushActive) << "restored after the flush";
}

TEST_F(GirlTest, AShortOracleIsNeverApplied)
{
    anchor(true);
    // A usable oracle is a full 32 MiB image, so these 1000 bytes are rejected. Two calls give a
    // single line, as the load is tried once.
    quorel::testing::writeFile(tmp / "oracle.bin", std::vector<std::uint8_t>(1000, 0xAA));
    ctx.gpr[4].low = 0x300000;
    ctx.gpr[5].low = 0x12BD1C0;
    ctx.gpr[31].low = 0x23C6E0;
    put32(0x300000, 0x10000001); // cnt of one quadword
    const std::string err = call(0x21FD98, 2);
    EXPECT_EQ(err, "[girl-oracle] load=" + (tmp / "oracle.bin").string() + " bytes=1000 valid=0\n");
    // The first data byte after the tag would be 0xAA had the short file been applied.
    EXPECT_EQ(rdram[0x300010], 0);
}

TEST(GirlOracle, AThirdNestedCallEndsTheWalkAfterTheBlocksBeforeIt)
{
    auto runtime = quorel::kernel_kit::makeRuntime();
    std::uint8_t* rdram = runtime->memory.getRDRAM();
    std::vector<std::uint8_t> oracle(32u << 20, 0x5A);
    // Writes a DMA tag: the kind in the bits from 28 up, the quadword count in the low bits, and
    // the address in the second word. Inline data starts 16 bytes after the tag.
    auto tag = [&](std::uint32_t at, std::uint32_t id, std::uint32_t qwc, std::uint32_t address) {
        const std::uint32_t words[2] = {(id << 28) | qwc, address};
        std::memcpy(rdram + at, words, 8);
    };
    // call -> call -> call: the third has no room on the stack; each call carries one quadword.
    tag(0x100000, 5, 1, 0x100100);
    tag(0x100100, 5, 1, 0x100200);
    tag(0x100200, 5, 1, 0x100300);
    const GirlOracleWalk w = girlOracleWalk(rdram, oracle, 0x100000);
    // Each tag's data is copied before its next tag is taken: the third call's own block too.
    EXPECT_FALSE(w.valid);
    EXPECT_EQ(w.blocks, 3u);
    // Three blocks of one quadword, 3 * 16 bytes.
    EXPECT_EQ(w.bytes, 48u);
    EXPECT_EQ(rdram[0x100010], 0x5A);
    EXPECT_EQ(rdram[0x100110], 0x5A);
    EXPECT_EQ(rdram[0x100300], 0) << "nothing past the third call";

    // A chain that returns through both levels and ends: valid, every block copied.
    std::memset(rdram + 0x200000, 0, 0x1000);
    // An empty call: it goes to 0x200100 and keeps 0x200010, just past its own tag, as the place
    // to return to.
    tag(0x200000, 5, 0, 0x200100);
    // A return tag with two quadwords of its own at 0x200110, after which the walk goes on to the
    // end tag at 0x200010.
    tag(0x200100, 6, 2, 0);
    tag(0x200010, 7, 0, 0);
    const GirlOracleWalk ok = girlOracleWalk(rdram, oracle, 0x200000);
    EXPECT_TRUE(ok.valid);
    // The call and the end tag carry no data, so they do not count as blocks. The 32 bytes are the
    // two quadwords, zero before and 0x5A in the oracle.
    EXPECT_EQ(ok.blocks, 1u);
    EXPECT_EQ(ok.differing, 32u);
    // A ref block past RDRAM ends the walk as invalid.
    tag(0x300000, 3, 4, 0x1FFFFF8);
    EXPECT_FALSE(girlOracleWalk(rdram, oracle, 0x300000).valid);
}
