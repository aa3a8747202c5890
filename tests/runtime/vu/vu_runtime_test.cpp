// A transform-and-kick microprogram started by a VIF1 MSCAL through the runtime's start hook, its
// packet reaching the GIF arbiter's sink.
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>

#include "platform/fp_control.h"
#include "runtime/ps2_runtime.h"
#include "tests/runtime/fake_gs_backend.h"
#include "vu_machine.h"

using namespace vutest;

namespace {

// Only the addresses matter: they give the surface non-null view and layer pointers, and nothing
// here reads the values.
int s_view, s_layer;
void pump(void*) {}
bool closeRequested(void*) { return false; }
bool surfaceProvider(void*, jxo::gsbackend::NativeSurface*) { return false; }

PS2Runtime::HostPresentationConfig presentation()
{
    PS2Runtime::HostPresentationConfig config;
    config.width = 640;
    config.height = 448;
    config.rendererKind = 2;
    config.presentationMode = 1;
    config.surface.kind = 1;
    config.surface.view = &s_view;
    config.surface.layer = &s_layer;
    config.surface.pixelWidth = 640;
    config.surface.pixelHeight = 448;
    config.surface.valid = true;
    config.pump = &pump;
    config.closeRequested = &closeRequested;
    config.surfaceProvider = &surfaceProvider;
    return config;
}

} // namespace

// Transforms three integer vertices by a column matrix, divides by w, converts to 12.4 fixed point
// and kicks them behind the GIF tag at 100 (matrix at 10).
const std::string kTransformAndKick = vutest::transformAndKickProgram(3, 10, 100);

// Lays out data memory in quadwords: vertices at 0 to 2, matrix columns at 10 to 13, the GIF tag
// at 100. These must match the arguments kTransformAndKick was generated with. A vertex's stored w
// is 0, yet the expected packet includes the translation column in full.
void prepareTransformData(std::uint8_t* data)
{
    const std::int32_t vertices[3][4] = {{1, 2, 3, 0}, {-4, 5, 0, 0}, {7, -1, 10, 0}};
    std::memcpy(data, vertices, sizeof vertices);
    const float columns[4][4] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {1, 2, 3, 2}};
    std::memcpy(data + 10 * 16, columns, sizeof columns);
    // NLOOP 3 in the low bits, EOP at bit 15, NREG 1 at bit 60. The register list is 5, XYZ2, so
    // one quadword follows per vertex.
    const std::uint64_t tag[2] = {3ull | (1ull << 15) | (1ull << 60), 0x5};
    std::memcpy(data + 100 * 16, tag, 16);
}

// Works in integers because each result is exact in 12.4, which lets the tests compare bytes
// without a tolerance. Vertex (1, 2, 3) has x = (2 + 1) / 2 = 1.5, stored as 8 * 3 = 24; w stays
// 2, stored as 32.
std::vector<std::uint8_t> expectedTransformPacket()
{
    std::vector<std::uint8_t> out(16 * 4);
    const std::uint64_t tag[2] = {3ull | (1ull << 15) | (1ull << 60), 0x5};
    std::memcpy(out.data(), tag, 16);
    const std::int32_t vertices[3][3] = {{1, 2, 3}, {-4, 5, 0}, {7, -1, 10}};
    for (int v = 0; v < 3; ++v) {
        // ((2x + 1) / 2, (2y + 2) / 2, (2z + 3) / 2, 2) in 12.4.
        const std::int32_t q[4] = {8 * (2 * vertices[v][0] + 1), 8 * (2 * vertices[v][1] + 2),
                                   8 * (2 * vertices[v][2] + 3), 32};
        std::memcpy(out.data() + 16 * (v + 1), q, 16);
    }
    return out;
}

TEST(VuProgram, TransformAndKickOnAStandaloneInstance)
{
    VuMachine m;
    m.load(kTransformAndKick);
    prepareTransformData(m.data.data());
    PS2Memory memory;
    std::vector<std::vector<std::uint8_t>> packets;
    memory.gifPacketCallback = [&](const std::uint8_t* d, std::uint32_t n) { packets.emplace_back(d, d + n); };
    m.execute(0, 65536, &memory);
    EXPECT_EQ(m.vu->state.ended, 1);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], expectedTransformPacket());
}

class VuThroughTheRuntime : public ::testing::Test {
protected:
    void SetUp() override
    {
        quorel::testing::resetFakeBridgeDriver();
        runtime.emplace();
        runtime->setHostPresentationConfig(presentation());
        ASSERT_TRUE(runtime->memory.initialize(0x2000000));
        // The capture must end before the ASSERT below, which returns from SetUp on failure and
        // would leave stderr redirected.
        testing::internal::CaptureStderr();
        const bool ok = runtime->syncCoreSubsystems();
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok);
        // The lambda holds this, so the runtime must not outlive the fixture; TearDown destroys it
        // first.
        runtime->gifArbiter.sink = [this](GifPathId path, const std::uint8_t* data, std::uint32_t size,
                                          std::uint32_t vu1Pc, const GifPacketDiagnostic*) {
            if (throwing)
                throw std::runtime_error("sink refused");
            packets.push_back({path, vu1Pc, std::vector<std::uint8_t>(data, data + size)});
        };
        place(runtime->memory.vu1Code(), 0, assemble(kTransformAndKick));
        prepareTransformData(runtime->memory.vu1Data());
    }
    void TearDown() override
    {
        testing::internal::CaptureStderr();
        runtime.reset();
        testing::internal::GetCapturedStderr();
    }
    // One VIF1 MSCAL of the program at 0.
    void mscal()
    {
        // A VIFcode with command 0x14, MSCAL, in its top byte and start address 0 in its immediate
        // field.
        const std::uint32_t command = 0x14000000u;
        runtime->memory.processVIF1Data(reinterpret_cast<const std::uint8_t*>(&command), 4);
    }

    struct Packet {
        GifPathId path;
        std::uint32_t vu1Pc;
        std::vector<std::uint8_t> bytes;
    };
    std::optional<PS2Runtime> runtime;
    std::vector<Packet> packets;
    bool throwing = false;
};

TEST_F(VuThroughTheRuntime, MscalRunsTheProgramAndItsPacketReachesTheSink)
{
    mscal();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].path, GifPathId::Path1);
    // The pc is a byte address: the kick sits in slot 21, and 21 slots of 8 bytes make 168.
    EXPECT_EQ(packets[0].vu1Pc, 21u * 8u);
    EXPECT_EQ(packets[0].bytes, expectedTransformPacket());
    EXPECT_EQ(runtime->vu1.state.ended, 1);
}

TEST_F(VuThroughTheRuntime, AThrowingSinkLeavesTheCallersRoundingMode)
{
    using namespace jxo::platform;
    // Upward rounding is neither the usual round-to-nearest nor truncation, so either mode left
    // behind when the exception unwinds through mscal() would show in the last check.
    const FpControlScope upward(fpWithRounding(readFpControl(), FpRounding::TowardPlusInfinity));
    throwing = true;
    EXPECT_THROW(mscal(), std::runtime_error);
    EXPECT_EQ(fpRounding(readFpControl()), FpRounding::TowardPlusInfinity);
}
