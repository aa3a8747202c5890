// VIF1 microprogram starts reaching the runtime's VU1: MPG uploads the code, MSCAL runs it from its
// address with the double-buffer TOP and the ITOP, MSCNT continues it where its E bit stopped it, and
// new microcode at the same address replaces what runs there.
#include "runtime/ps2_runtime.h"
#include "tests/runtime/fake_gs_backend.h"
#include "tests/support/vu_asm/vu_asm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

namespace {

// Two sections: each stores the TOP and ITOP it was handed into its own quadword and ends.
const char* const kTwoSections = R"(
    nop | xtop vi1
    nop | xitop vi2
    nop | isw.x vi1, 0(vi0)
    nop | isw.y vi2, 0(vi0) !e
    nop
    nop | xtop vi3
    nop | xitop vi4
    nop | isw.x vi3, 1(vi0)
    nop | isw.y vi4, 1(vi0) !e
    nop
)";

std::uint32_t vifcmd(std::uint32_t opcode, std::uint32_t num = 0, std::uint32_t imm = 0)
{
    return (opcode << 24) | (num << 16) | imm;
}

class VifThroughTheRuntime : public ::testing::Test {
protected:
    void SetUp() override
    {
        quorel::testing::resetFakeBridgeDriver();
        quorel::testing::fakeBridgeDriver().activeAfterInitialize = false;
        runtime.emplace();
        ASSERT_TRUE(runtime->memory.initialize(0x2000000));
        ::testing::internal::CaptureStderr();
        const bool synced = runtime->syncCoreSubsystems();
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(synced);
    }
    void TearDown() override
    {
        ::testing::internal::CaptureStderr();
        runtime.reset();
        ::testing::internal::GetCapturedStderr();
    }
    void run(const std::vector<std::uint32_t>& words)
    {
        runtime->memory.processVIF1Data(reinterpret_cast<const std::uint8_t*>(words.data()),
                                        static_cast<std::uint32_t>(words.size() * 4));
    }
    std::uint32_t dataWord(std::uint32_t qw, std::uint32_t c) const
    {
        std::uint32_t v;
        std::memcpy(&v, runtime->memory.vu1Data() + qw * 16 + c * 4, 4);
        return v;
    }

    std::optional<PS2Runtime> runtime;
};

TEST_F(VifThroughTheRuntime, MscalAndMscntRunTheUploadedProgramWithTopAndItop)
{
    const std::vector<vutest::Slot> slots = vutest::assemble(kTwoSections);
    std::vector<std::uint32_t> s{vifcmd(0x02, 0, 0x80), vifcmd(0x03, 0, 0x100), vifcmd(0x04, 0, 0x2A),
                                 vifcmd(0x4A, static_cast<std::uint32_t>(slots.size()), 0)};
    for (const vutest::Slot& slot : slots) {
        s.push_back(slot.lower);
        s.push_back(slot.upper);
    }
    s.push_back(vifcmd(0x14, 0, 0)); // MSCAL of the first section
    run(s);
    EXPECT_EQ(dataWord(0, 0), 0x100u) << "TOP of the first start: BASE";
    EXPECT_EQ(dataWord(0, 1), 0x2Au);
    EXPECT_EQ(dataWord(1, 0), 0u) << "the E bit stopped the program before the second section";

    run({vifcmd(0x04, 0, 0x2B), vifcmd(0x17)}); // ITOP, MSCNT
    EXPECT_EQ(dataWord(1, 0), 0x180u) << "the continued program sees BASE + OFFSET";
    EXPECT_EQ(dataWord(1, 1), 0x2Bu);
    EXPECT_EQ(dataWord(0, 0), 0x100u) << "MSCNT continues; it does not start over at 0";

    // New microcode at the same address is what the next start runs.
    const std::vector<vutest::Slot> other =
        vutest::assemble("nop | iaddiu vi1, vi0, 0x77\nnop | isw.z vi1, 0(vi0) !e\nnop");
    std::vector<std::uint32_t> upload{vifcmd(0x4A, static_cast<std::uint32_t>(other.size()), 0)};
    for (const vutest::Slot& slot : other) {
        upload.push_back(slot.lower);
        upload.push_back(slot.upper);
    }
    upload.push_back(vifcmd(0x14, 0, 0));
    run(upload);
    EXPECT_EQ(dataWord(0, 2), 0x77u);
    EXPECT_EQ(dataWord(0, 1), 0x2Au) << "the old first section (ITOP 0x2B now) did not run";
}

} // namespace
