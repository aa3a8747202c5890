// Program captures of the VU1 lean entry. The switches are read once per process, so each run is a
// fresh process of this program running the child test below.
#include "runtime/vu/ps2_vu_diag.h"
#include "tests/support/subprocess.h"
#include "vu_machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;
using vutest::VuMachine;

namespace {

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
    options.env["JXO_VU_PROG_CAPTURE_EVERY"] = every ? std::optional<std::string>(every) : std::nullopt;
    options.env["QUOREL_VUCAP_CALLS"] = std::to_string(calls);
    options.env["QUOREL_VUCAP_PCS"] = std::to_string(pcs);
    const auto result = quorel::testing::runProcess(
        "/proc/self/exe", {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=VuCaptureChild.DISABLED_LeanCalls"}, options);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
}

class VuCaptureTest : public testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("vucap-" + std::to_string(::getpid()) + "-"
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
    const unsigned calls = static_cast<unsigned>(std::strtoul(std::getenv("QUOREL_VUCAP_CALLS"), nullptr, 10));
    const unsigned pcs = static_cast<unsigned>(std::strtoul(std::getenv("QUOREL_VUCAP_PCS"), nullptr, 10));
    VuMachine m;
    for (unsigned a = 0; a < 16384; ++a)
        m.data[a] = static_cast<std::uint8_t>(a * 5);
    m.vu->state.vf[7].y = 2.5f;
    for (unsigned i = 0; i < calls; ++i)
        m.vu->aotLean(m.code.data(), 16384, m.data.data(), 16384, m.gs, nullptr, 8 * (i % pcs), 0x12, 2, 0x345);
}

TEST_F(VuCaptureTest, TheDefaultPeriodCapturesTheCallsInputs)
{
    leanCalls(dir, nullptr, jxo::vu::diag::kDefaultCaptureEvery - 1, 1);
    EXPECT_EQ(countFiles(dir), 0u);
    leanCalls(dir, nullptr, jxo::vu::diag::kDefaultCaptureEvery, 1);
    EXPECT_EQ(countFiles(dir), 1u) << "the 20011th lean call";
    const fs::path file = dir / "00000-0000.vucap";
    ASSERT_TRUE(fs::exists(file));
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
    leanCalls(dir, "3", 3 * 601, 4);
    EXPECT_EQ(countFiles(dir), 600u);
    EXPECT_TRUE(fs::exists(dir / "00000-0010.vucap")) << "the third call, at pc 0x10";
    EXPECT_TRUE(fs::exists(dir / "00599-0018.vucap"));

    const fs::path other = dir / "zero";
    fs::create_directories(other);
    leanCalls(other, "0", 20011, 1);
    EXPECT_EQ(countFiles(other), 1u) << "a period that is not positive reads as 20011";
}
