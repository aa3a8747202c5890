// Program captures of the VU1 lean entry. The switches are read once per process, so each run is a
// fresh process of this program running the child test below.
#include "runtime/vu/ps2_vu_diag.h"
#include "tests/support/subprocess.h"
#include "vu_machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using vutest::VuMachine;

namespace {

// Checks the VU diagnostics from the outside. A parent test picks environment switches and starts
// this same binary again with a filter that selects one DISABLED_ child test; the child sets up a
// VuMachine and runs a small program on it. The parent then checks the exit code first, and after
// it the child's stdout, stderr and the files it left. Parent and child share nothing but those
// channels, so a value that the child computes, such as a hash, has to be printed for the parent
// to compare. The fixture gives each parent test an empty folder of its own.
size_t countFiles(const fs::path& dir)
{
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        n += e.path().extension() == ".vucap";
    return n;
}

// Lean calls in a fresh process: `calls` of them, the i-th at pc 8 × (i mod `pcs`).
void leanCalls(const fs::path& folder, const char* every, unsigned calls, unsigned pcs)
{
    quorel::testing::ProcessOptions options;
    options.env["JXO_VU_PROG_CAPTURE"] = folder.string();
    // A null every is passed on as nullopt and not as text; this is how the first test asks for
    // the default period.
    options.env["JXO_VU_PROG_CAPTURE_EVERY"] = every ? std::optional<std::string>(every) : std::nullopt;
    options.env["QUOREL_VUCAP_CALLS"] = std::to_string(calls);
    options.env["QUOREL_VUCAP_PCS"] = std::to_string(pcs);
    // gtest skips DISABLED_ tests unless told otherwise, so a normal run of the suite does not
    // execute the child bodies, which depend on variables set here.
    const auto result = quorel::testing::runProcess(
        "/proc/self/exe",
        {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=VuCaptureChild.DISABLED_LeanCalls"}, options);
    // ASSERT_EQ leaves just this helper, not the test that called it, and needs a function that
    // returns void.
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
}

class VuCaptureTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep parallel runs apart. The folder is cleared first because
        // an id can come round again and old files would spoil the counts.
        dir = fs::temp_directory_path()
              / ("vucap-" + std::to_string(::getpid()) + "-"
                 + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

} // namespace

TEST(VuCaptureChild, DISABLED_LeanCalls)
{
    // Both variables must be set, as strtoul gets the result of getenv directly, and pcs must not
    // be 0 because the loop takes a remainder by it.
    const unsigned calls = static_cast<unsigned>(std::strtoul(std::getenv("QUOREL_VUCAP_CALLS"), nullptr, 10));
    const unsigned pcs = static_cast<unsigned>(std::strtoul(std::getenv("QUOREL_VUCAP_PCS"), nullptr, 10));
    VuMachine m;
    // A pattern and a register value that the parent can find again in the capture: byte 100 holds
    // 500 mod 256 = 244.
    for (unsigned a = 0; a < 16384; ++a)
        m.data[a] = static_cast<std::uint8_t>(a * 5);
    m.vu->state.vf[7].y = 2.5f;
    for (unsigned i = 0; i < calls; ++i)
        m.vu->aotLean(m.code.data(), 16384, m.data.data(), 16384, m.gs, nullptr, 8 * (i % pcs), 0x12, 2, 0x345);
}

TEST_F(VuCaptureTest, TheDefaultPeriodCapturesTheCallsInputs)
{
    // One call short of the period must leave nothing. The next process starts counting from zero,
    // so it needs the full number of calls again.
    leanCalls(dir, nullptr, jxo::vu::diag::kDefaultCaptureEvery - 1, 1);
    EXPECT_EQ(countFiles(dir), 0u);
    leanCalls(dir, nullptr, jxo::vu::diag::kDefaultCaptureEvery, 1);
    EXPECT_EQ(countFiles(dir), 1u) << "the 20011th lean call";
    const fs::path file = dir / "00000-0000.vucap";
    ASSERT_TRUE(fs::exists(file));
    // 660 bytes of header and state come first, then two images of 16384 bytes; the data memory is
    // the second, which is why its byte 100 is read at 660 + 16384 + 100 below.
    ASSERT_EQ(fs::file_size(file), 660u + 16384u + 16384u);
    std::ifstream f(file, std::ios::binary);
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "CCVP");
    std::uint32_t head[3];
    std::memcpy(head, &b[4], 12);
    EXPECT_EQ(head[0], 0u);
    EXPECT_EQ(head[1], 0x12u);
    EXPECT_EQ(head[2], 0x345u);
    VU1State state;
    std::memcpy(&state, &b[16], sizeof(state));
    EXPECT_EQ(state.itop, 0x12u) << "the state image at 16, as the call set it up";
    EXPECT_EQ(state.top, 0x345u);
    EXPECT_EQ(state.vf[7].y, 2.5f);
    EXPECT_EQ(b[660 + 16384 + 100], static_cast<std::uint8_t>(500));
}

TEST_F(VuCaptureTest, ASetPeriodAndTheLimitOf600)
{
    // 1803 calls at a period of 3 make 601 captures due, one more than the limit. The file number
    // counts captures from 0 and the pc follows the call: the first is call index 2, pc 8 * 2 =
    // 0x10, and the last is call index 1799, where 1799 mod 4 = 3 gives pc 0x18.
    leanCalls(dir, "3", 3 * 601, 4);
    EXPECT_EQ(countFiles(dir), 600u);
    EXPECT_TRUE(fs::exists(dir / "00000-0010.vucap")) << "the third call, at pc 0x10";
    EXPECT_TRUE(fs::exists(dir / "00599-0018.vucap"));

    // countFiles does not look into subfolders, so a folder of its own keeps this count free of
    // the 600 files above.
    const fs::path other = dir / "zero";
    fs::create_directories(other);
    leanCalls(other, "0", 20011, 1);
    EXPECT_EQ(countFiles(other), 1u) << "a period that is not positive reads as 20011";
}

// ---------------------------------------------------------------------------------------------
// The in-trace of one program entry, also in fresh processes.

#include "vu_test_catalogue.h"

namespace {

// Two MSCALs of the two-kick program at entry 0: its tags at 0x100 (NLOOP 1) and 0x200 (NLOOP 2,
// NREG 1).
quorel::testing::ProcessResult inTrace(const fs::path& cwd, std::map<std::string, std::optional<std::string>> vars)
{
    quorel::testing::ProcessOptions options;
    options.env = std::move(vars);
    // A relative file name in a switch ends up in this folder, where the test with log file 10
    // looks for it.
    options.workingDirectory = cwd.string();
    return quorel::testing::runProcess(
        "/proc/self/exe",
        {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=VuInTraceChild.DISABLED_TwoRuns"}, options);
}

std::vector<std::uint8_t> readAll(const fs::path& p)
{
    // A file that cannot be opened gives an empty vector, so the size checks of the callers fail
    // instead of reading past the end.
    std::ifstream f(p, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), {});
}

} // namespace

TEST(VuInTraceChild, DISABLED_TwoRuns)
{
    for (int run = 0; run < 2; ++run) {
        VuMachine m;
        m.load(vutest::kKickProgram);
        // GIF tags: NLOOP in the low 15 bits, EOP at bit 15, FLG from bit 58 and NREG from bit 60.
        // The first tag is PACKED with one 16-byte register, 32 bytes with its tag. The second is
        // REGLIST with 8 bytes per register, so its two loops also make 16 + 2 * 8 = 32 bytes.
        const std::uint64_t tag1[2] = {1 | (1ull << 15) | (1ull << 60), 0xE};
        const std::uint64_t tag2[2] = {2 | (1ull << 15) | (1ull << 58) | (1ull << 60), 0xE};
        std::memcpy(m.data.data() + 0x100, tag1, 16);
        std::memcpy(m.data.data() + 0x200, tag2, 16);
        // Marks for the parent to find at known offsets of the dump; top and itop differ so that a
        // swap would show.
        m.data[0x3000] = 0x5A;
        m.vu->state.vf[9].z = 4.0f;
        m.top = 0x123;
        m.itop = 0x45;
        m.execute(0, 100);
    }
}

TEST_F(VuCaptureTest, InTraceDumpsTheMatchingKickOfTheSelectedEntry)
{
    // NLOOP 2 passes over the first kick, which is logged but not dumped, and picks the second.
    // Phase -1 lets a run without guest memory through; the next test shows that it is otherwise
    // ignored.
    const auto r = inTrace(dir, {{"JXO_VU_INTRACE", "0"},
                                 {"JXO_VU_INTRACE_PHASE", "-1"},
                                 {"JXO_VU_INTRACE_NLOOP", "2"},
                                 {"JXO_VU_INTRACE_PRIM", "0"},
                                 {"JXO_VU_INTRACE_NREG", "1"},
                                 {"JXO_VU_INTRACE_N", "1"},
                                 {"JXO_VU_INTRACE_DIR", dir.string()},
                                 {"JXO_VU_INTRACE_LOG", "1"}});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("[jxo-vu1] mscal seq=0 entry=0000 top=123 itop=045\n"), std::string::npos) << r.err;
    EXPECT_NE(
        r.err.find("[jxo-vu1] xgk seq=0 entry=0000 addr=0010 nloop=1 eop=1 pre=0 prim=000 flg=0 nreg=1 pending=1\n"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[jxo-vu1] DUMP " + (dir / "jxo_in_0000_0.bin").string()
                         + " (mscal seq=0, xgkick addr=0020 nloop=2 prim=000)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("mscal seq=1"), std::string::npos) << "N = 1: done after the first dump";

    const auto in = readAll(dir / "jxo_in_0000_0.bin");
    // The vector registers fill the first 512 bytes, 16 each, so vf9.z is at 9 * 16 + 8 = 152. The
    // data image starts at 512 + 64 + 20 = 596. The last 20 bytes are the mark JXO1 and four
    // words, with top before itop.
    ASSERT_EQ(in.size(), 512u + 64u + 20u + 16384u + 20u);
    float z;
    std::memcpy(&z, &in[9 * 16 + 8], 4);
    EXPECT_EQ(z, 4.0f);
    EXPECT_EQ(in[596 + 0x3000], 0x5A);
    EXPECT_EQ(std::string(in.end() - 20, in.end() - 16), "JXO1");
    std::uint32_t trailer[4];
    std::memcpy(trailer, &in[in.size() - 16], 16);
    EXPECT_EQ(trailer[0], 0u);
    EXPECT_EQ(trailer[1], 0x123u);
    EXPECT_EQ(trailer[2], 0x45u);
    EXPECT_EQ(trailer[3], 16384u);
    EXPECT_EQ(readAll(dir / "jxo_micro_0000_0.bin").size(), 16384u);
    EXPECT_EQ(readAll(dir / "jxo_out_0000_0.bin").size(), 32u) << "the kicked packet as sent";
}

TEST_F(VuCaptureTest, InTraceFiltersAndLogs)
{
    struct Case {
        const char* name;
        std::map<std::string, std::optional<std::string>> vars;
        size_t dumps;
        bool stderrLog;
        bool fileLog;
    };
    // The log does not depend on a dump: the NLOOP mismatch still logs its runs. The log switch 1
    // means stderr, 10 is taken as a file name and 01 counts as off.
    const std::vector<Case> cases = {
        {"phase 7 without guest memory", {{"JXO_VU_INTRACE_NLOOP", "2"}, {"JXO_VU_INTRACE_LOG", "1"}}, 0, false, false},
        {"NLOOP mismatch",
         {{"JXO_VU_INTRACE_PHASE", "-1"}, {"JXO_VU_INTRACE_NLOOP", "5"}, {"JXO_VU_INTRACE_LOG", "1"}},
         0,
         true,
         false},
        {"PRIM mismatch",
         {{"JXO_VU_INTRACE_PHASE", "-1"}, {"JXO_VU_INTRACE_NLOOP", "2"}, {"JXO_VU_INTRACE_PRIM", "76"}},
         0,
         false,
         false},
        {"NREG mismatch",
         {{"JXO_VU_INTRACE_PHASE", "-1"}, {"JXO_VU_INTRACE_NLOOP", "2"}, {"JXO_VU_INTRACE_NREG", "3"}},
         0,
         false,
         false},
        {"two dumps, log file 10",
         {{"JXO_VU_INTRACE_PHASE", "-1"}, {"JXO_VU_INTRACE_NLOOP", "2"}, {"JXO_VU_INTRACE_LOG", "10"}},
         2,
         false,
         true},
        {"log 01 is off",
         {{"JXO_VU_INTRACE_PHASE", "-1"}, {"JXO_VU_INTRACE_NLOOP", "2"}, {"JXO_VU_INTRACE_LOG", "01"}},
         2,
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // File names repeat from case to case, so leftovers would be counted again.
        fs::remove_all(dir);
        fs::create_directories(dir);
        auto vars = c.vars;
        vars["JXO_VU_INTRACE"] = "0";
        // emplace keeps the PRIM value of the mismatch case and adds 0 to the others; an
        // assignment would overwrite it.
        vars.emplace("JXO_VU_INTRACE_PRIM", "0");
        vars["JXO_VU_INTRACE_DIR"] = dir.string();
        const auto r = inTrace(dir, vars);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        size_t dumps = 0;
        // One dump writes several files; counting those that start with jxo_in_ counts each dump
        // once.
        for (const auto& e : fs::directory_iterator(dir))
            dumps += e.path().filename().string().rfind("jxo_in_", 0) == 0;
        EXPECT_EQ(dumps, c.dumps);
        EXPECT_EQ(r.err.find("[jxo-vu1] mscal") != std::string::npos, c.stderrLog) << r.err;
        EXPECT_EQ(fs::exists(dir / "10"), c.fileLog);
        if (c.fileLog) {
            const auto log = readAll(dir / "10");
            const std::string text(log.begin(), log.end());
            EXPECT_NE(text.find("[jxo-vu1] mscal seq=1 entry=0000"), std::string::npos) << text;
            EXPECT_NE(text.find("jxo_in_0000_1.bin"), std::string::npos) << text;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The step trace, the matrix watch and the MSCAL and XGKICK counters, in fresh processes.

namespace {

// vf0.w is 1, so the first slot changes vf29.x from 0 to 1.0 and sets vi2 to 7 at the same time.
// The last nop is the slot that still runs after the E bit. Nothing is kicked.
const char* const kMatrixProgram = R"(
        addw.x vf29, vf29, vf0 | iaddiu vi2, vi0, 0x7
        nop !e
        nop
)";

// Runs the child test VuSlotDiagChild.DISABLED_<child> in a fresh process, in cwd, with vars set.
quorel::testing::ProcessResult slotDiag(const fs::path& cwd, std::map<std::string, std::optional<std::string>> vars,
                                        const std::string& child = "Runs")
{
    quorel::testing::ProcessOptions options;
    options.env = std::move(vars);
    options.workingDirectory = cwd.string();
    // The filter has no wildcard, so PhaseSeven does not start PhaseSevenTwice as well.
    return quorel::testing::runProcess(
        "/proc/self/exe",
        {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=VuSlotDiagChild.DISABLED_" + child}, options);
}

std::vector<std::string> lines(const fs::path& p)
{
    std::ifstream f(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);)
        out.push_back(l);
    return out;
}

} // namespace

TEST(VuSlotDiagChild, DISABLED_Runs)
{
    const char* program = std::getenv("QUOREL_VU_PROGRAM");
    const bool matrix = program != nullptr && std::strcmp(program, "matrix") == 0;
    const char* sleep = std::getenv("QUOREL_VU_SLEEP_MS");
    for (int run = 0; run < 2; ++run) {
        // The pause sits between the two runs, so time passes within one process and the second
        // run can see it.
        if (run == 1 && sleep != nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoul(sleep, nullptr, 10)));
        VuMachine m;
        m.load(matrix ? kMatrixProgram : vutest::kKickProgram);
        // The tags are written for both programs; the matrix program does not kick them.
        const std::uint64_t tag1[2] = {1 | (1ull << 15) | (1ull << 60), 0xE};
        const std::uint64_t tag2[2] = {2 | (1ull << 15) | (1ull << 58) | (1ull << 60), 0xE};
        std::memcpy(m.data.data() + 0x100, tag1, 16);
        std::memcpy(m.data.data() + 0x200, tag2, 16);
        m.execute(0, 100);
    }
}

TEST_F(VuCaptureTest, StepTraceWritesTheChangesOfTheArmedRun)
{
    const fs::path trace = dir / "step.txt";
    const auto r = slotDiag(dir, {{"JXO_VU_STEPTRACE", trace.string()},
                                  {"JXO_VU_INTRACE", "0"},
                                  {"JXO_VU_INTRACE_PHASE", "-1"},
                                  {"JXO_VU_INTRACE_DIR", dir.string()}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto l = lines(trace);
    ASSERT_EQ(l.size(), 6u) << "one run: the first MSCAL that armed the in-trace";
    EXPECT_EQ(l[0].rfind("00000 pc=0000 U=", 0), 0u) << l[0];
    EXPECT_EQ(l[0].find(" vi01="), std::string::npos) << "the first line shows no changes";
    EXPECT_EQ(l[1].find(" vi"), std::string::npos) << l[1];
    EXPECT_EQ(l[2].rfind("00002 pc=0010 ", 0), 0u) << l[2];
    EXPECT_NE(l[2].find(" vi01=00000020"), std::string::npos) << l[2];
    EXPECT_NE(l[5].find(" vf04=3f800000,00000000,00000000,00000000"), std::string::npos) << l[5];
}

TEST_F(VuCaptureTest, MatrixWatchReportsWritesToVf29AndVf30)
{
    const auto r = slotDiag(dir, {{"JXO_VU_MATRIX_TRACE", "1"}, {"QUOREL_VU_PROGRAM", "matrix"}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // There is no guest memory to read a phase from; the number printed is -1 as an unsigned
    // 32-bit value. 3f800000 is 1.0f, and vi2 already shows the result of the lower half of the
    // same slot.
    const std::string line = "[vu-matrix-write] phase=4294967295 pc=0000 ";
    const size_t at = r.err.find(line);
    ASSERT_NE(at, std::string::npos) << r.err;
    // Cutting at the end of the line makes sure that the values belong to this report and not to a
    // later one.
    const std::string rest = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_NE(rest.find(" vi2=0007 before=00000000/00000000/00000000/00000000,00000000/00000000/00000000/00000000 "
                        "after=3f800000/00000000/00000000/00000000,00000000/00000000/00000000/00000000"),
              std::string::npos)
        << rest;
    size_t count = 0;
    for (size_t p = r.err.find("[vu-matrix-write]"); p != std::string::npos; p = r.err.find("[vu-matrix-write]", p + 1))
        ++count;
    EXPECT_EQ(count, 2u) << "one write per run, none for the slots that leave the matrix alone";
}

TEST_F(VuCaptureTest, CountersDumpAfterTwoSeconds)
{
    // 2100 ms puts the second run just past the two-second mark, so the one dump has both runs in
    // it: two MSCALs and two kicks at each of the two kick addresses.
    const auto r = slotDiag(
        dir, {{"JXO_VU1_DIAG", "1"}, {"QUOREL_VU_SLEEP_MS", "2100"}, {"JXO_VU1_DUMP", (dir / "vu1").string()}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string expected =
        "[vu1diag] ---- mscalTotal=2 xgkickSkipOverflow=0 xgkickSkipEmpty=0 approach9f0=0 approach19e8=0 ----\n"
        "[vu1diag] mscalByPc : 0x0=2\n"
        "[vu1diag] emptyByPc :\n"
        "[vu1diag] xgkickByPc: 0x8=2 0x18=2\n"
        "[vu1diag] ==== CAR-LIVE only: mscalTotalCar=0 ====\n"
        "[vu1diag] mscalByPcCar :\n"
        "[vu1diag] xgkickByPcCar:\n";
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("mscalTotal=1 "), std::string::npos) << "no dump before two seconds passed";
    EXPECT_EQ(fs::file_size(dir / "vu1.code"), 16384u);
    EXPECT_EQ(fs::file_size(dir / "vu1.data"), 16384u);
    EXPECT_FALSE(fs::exists(dir / "vu1.eeram")) << "no guest memory";
}

// ---------------------------------------------------------------------------------------------
// The VU0 FMAND comparison, the forced VF3.z and the texture census, in fresh processes.

#include "runtime/machine/ps2_memory.h"

TEST(VuSlotDiagChild, DISABLED_Fmand)
{
    VuMachine m(4096, true);
    // Subtracting vf0 from itself sets the zero flag of all four lanes, 0x0F. fmand comes in the
    // very next slot, before the flag pipeline delivers that value, so it still reads 0. Loaded at
    // 0x2C8, the fmand sits at 0x2D0.
    m.load(R"(
        sub.xyzw vf1, vf0, vf0 | iaddiu vi1, vi0, 0xF
        nop | fmand vi2, vi1
        nop !e
        nop
)",
           0x2C8);
    m.execute(0x2C8, 100);
    std::printf("vi2=%u\n", static_cast<unsigned>(m.vu->state.vi[2]));
}

TEST(VuSlotDiagChild, DISABLED_PhaseSeven)
{
    PS2Memory memory;
    // The exit code makes the parent's first check fail, so a failed setup is not mistaken for
    // missing output.
    if (!memory.initialize(32u * 1024 * 1024))
        std::exit(3);
    // The word that the diagnostics read as the phase; 7 turns on the phase-7 switches under test.
    memory.write32(0x00334E94, 7);
    VuMachine m;
    m.load(vutest::kKickProgram);
    // A kick whose only A+D write is TEX0_1 with TBP0 = 0x123, 20000 times.
    const std::uint64_t tag[2] = {1 | (1ull << 15) | (1ull << 60), 0xE};
    // The first word is the register value, with TBP0 in its low bits, the second the register
    // address 0x06. Both tags lead to such a pair, so 10000 runs with two kicks each give the
    // 20000 entries.
    const std::uint64_t ad[2] = {0x123, 0x06};
    std::memcpy(m.data.data() + 0x100, tag, 16);
    std::memcpy(m.data.data() + 0x110, ad, 16);
    std::memcpy(m.data.data() + 0x200, tag, 16);
    std::memcpy(m.data.data() + 0x210, ad, 16);
    for (int i = 0; i < 10000; ++i)
        m.execute(0, 100, &memory);
    std::uint32_t z;
    // Copied as bits, because the parent compares the exact pattern and not a rounded number.
    std::memcpy(&z, &m.vu->state.vf[3].z, 4);
    std::printf("vf3z=%08x\n", z);
}

TEST_F(VuCaptureTest, FmandFlipsAreReported)
{
    const auto r = slotDiag(dir, {{"JXO_VU0_FMAND_DIAG", "1"}}, "Fmand");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A flip is a case where the two readings of the flags differ: masked with 0x0f, the instant
    // one gives 0x0f and the delayed one 0x00.
    EXPECT_NE(
        r.err.find("[vu0fmand] FLIP t=0.00s total=1 entryPC=0x2c8 pc=0x2d0 instant_mac=0x0f delayed_mac(4slot)=0x00 "
                   "vi[1]_mask=0x000f instant_result=0x0f delayed_result=0x00\n"),
        std::string::npos)
        << r.err;
    EXPECT_NE(
        r.err.find("[vu0fmand] SUMMARY t=0.00s total=1 total_white(entryPC=0x20)=0 instant_nz=1 delayed_nz=0 flips=1 "
                   "flips_white=0 last_entryPC=0x2c8"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("vi2=0\n"), std::string::npos) << "the result itself follows the flag pipeline: " << r.out;
}

TEST_F(VuCaptureTest, PhaseSevenForcesVf3zAndTheCensusCountsEntries)
{
    const auto r = slotDiag(dir, {{"JXO_P7_FORCE_VF3Z", "1"}, {"JXO_TEX_ENTRY", "0x123"}}, "PhaseSeven");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("vf3z=befe203c\n"), std::string::npos) << r.out;
    // The switch takes the base pointer in hex and the report prints it in decimal: 0x123 is 291.
    EXPECT_NE(r.err.find("[tex-entry] tbp0=291 entries: 0000:20000\n"), std::string::npos) << r.err;
}

TEST(VuSlotDiagChild, DISABLED_PhaseSevenTwice)
{
    PS2Memory memory;
    if (!memory.initialize(32u * 1024 * 1024))
        std::exit(3);
    memory.write32(0x00334E94, 7);
    VuMachine m;
    m.load(vutest::kKickProgram);
    const std::uint64_t tag[2] = {1 | (1ull << 15) | (1ull << 60), 0xE};
    std::memcpy(m.data.data() + 0x100, tag, 16);
    std::memcpy(m.data.data() + 0x200, tag, 16);
    m.execute(0, 100, &memory);
    // The second run starts from where the first ended (its pc, ended set) with new itop and top.
    const std::uint64_t incoming =
        jxo::vu::fnv1a64(reinterpret_cast<const unsigned char*>(&m.vu->state), sizeof(VU1State));
    m.itop = 0x21;
    m.top = 0x43;
    m.execute(0, 100, &memory);
    std::uint32_t z;
    std::memcpy(&z, &m.vu->state.vf[3].z, 4);
    std::printf("code=%016llx\n", static_cast<unsigned long long>(jxo::vu::fnv1a64(m.code.data(), m.code.size())));
    std::printf("incoming=%016llx\nvf3z=%08x\n", static_cast<unsigned long long>(incoming), z);
}

TEST_F(VuCaptureTest, PhaseSevenTracesRunsStepsAndKicks)
{
    const auto r = slotDiag(dir, {{"JXO_P7_VU_TRACE", "1"}}, "PhaseSevenTwice");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const size_t c = r.out.find("code=");
    ASSERT_NE(c, std::string::npos);
    // 5 is the length of the text code= and 16 the number of hex digits of a 64-bit hash.
    const std::string code = r.out.substr(c + 5, 16);
    EXPECT_NE(r.err.find("[p7-vu-run] seq=0 start=0000 itop=000 top=000 code=" + code + " data="), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[p7-vu-run] seq=1 "), std::string::npos);
    EXPECT_NE(r.err.find(" code_chunks="), std::string::npos);
    EXPECT_NE(r.err.find("[p7-vu-values] seq=0 regs=r03:00000000/00000000/00000000/00000000,r05:"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[p7-vu-state] seq=1 vf="), std::string::npos);
    // The bytes are the 16-byte tag and one PACKED register; addr counts quadwords, so 0010 is the
    // tag at 0x100.
    EXPECT_NE(r.err.find("[p7-vu] seq=0 phase=7 entry=0000 pc=0008 addr=0010 bytes=32 nloop=1 flg=0 nreg=1 prim=000\n"),
              std::string::npos)
        << r.err;
    size_t steps = 0;
    for (size_t p = r.err.find("[p7-vu-step] pc="); p != std::string::npos; p = r.err.find("[p7-vu-step] pc=", p + 1))
        ++steps;
    EXPECT_EQ(steps, 6u) << "the six slots of the second run only";

    // The run line hashes the state the call came in with, before the call sets its pc, itop and top.
    const size_t in = r.out.find("incoming=");
    ASSERT_NE(in, std::string::npos);
    const size_t line = r.err.find("[p7-vu-run] seq=1 start=0000 itop=021 top=043 ");
    ASSERT_NE(line, std::string::npos) << r.err;
    // The search starts at the line of run 1, since run 0 printed a hash of its own earlier.
    const size_t st = r.err.find(" state=", line);
    ASSERT_NE(st, std::string::npos);
    EXPECT_EQ(r.err.substr(st + 7, 16), r.out.substr(in + 9, 16));
}

TEST(VuSlotDiagChild, DISABLED_CarSlotWords)
{
    PS2Memory memory;
    if (!memory.initialize(32u * 1024 * 1024))
        std::exit(3);
    // The car slot and the phase are neighbouring words with different values here, so reading the
    // wrong one would show. The program does not kick, which leaves the start of the run as the
    // place where they are read.
    memory.write32(0x00334E98, 5);
    memory.write32(0x00334E94, 0x21);
    VuMachine m;
    m.load(kMatrixProgram);
    m.execute(0, 100, &memory);
    std::printf("car=%d phase=%x\n", static_cast<int>(ps2_diag::g_carSlot),
                static_cast<unsigned>(ps2_diag::g_demoPhase));
}

// With the counters on, a VU1 MSCAL takes the car-slot and phase words in, also when it kicks nothing.
TEST_F(VuCaptureTest, CountersReadTheCarSlotAndPhaseWordsAtEachRun)
{
    const auto r = slotDiag(dir, {{"JXO_VU1_DIAG", "1"}}, "CarSlotWords");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("car=5 phase=21\n"), std::string::npos) << r.out;
}

// The phase-7 switches and the matrix watch are on when their first character is neither NUL nor 0.
TEST_F(VuCaptureTest, DiagnosticSwitchesLeadingZeroIsOff)
{
    // A null outWhenOn or errWhenOn means that the switch is not checked on that stream.
    struct Case {
        const char* name;
        const char* child;
        const char* outWhenOn;
        const char* errWhenOn;
    };
    const Case cases[] = {
        {"JXO_P7_VU_TRACE", "PhaseSevenTwice", nullptr, "[p7-vu"},
        {"JXO_P7_FORCE_VF3Z", "PhaseSevenTwice", "vf3z=befe203c", nullptr},
        {"JXO_VU_MATRIX_TRACE", "Runs", nullptr, "[vu-matrix-write]"},
    };
    for (const Case& c : cases) {
        // Both values are 1 as numbers; they differ in the first character, and that decides. The
        // 01 half expects the text to be absent, so it also shows that the text does not appear
        // without the switch.
        for (const char* value : {"01", "1"}) {
            SCOPED_TRACE(std::string(c.name) + "=" + value);
            const bool on = value[0] == '1';
            // The program variable is passed in all cases, but just the child Runs reads it.
            const auto r = slotDiag(dir, {{c.name, value}, {"QUOREL_VU_PROGRAM", "matrix"}}, c.child);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            if (c.outWhenOn != nullptr) {
                EXPECT_EQ(r.out.find(c.outWhenOn) != std::string::npos, on) << r.out;
            }
            if (c.errWhenOn != nullptr) {
                EXPECT_EQ(r.err.find(c.errWhenOn) != std::string::npos, on) << r.err;
            }
        }
    }
}
