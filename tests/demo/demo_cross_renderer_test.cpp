// The demo game's GS stream, as the program sends it field by field, drawn in one run by the hardware
// renderer on the Metal device (over the machine's Vulkan driver; skipped without one) and by the
// software renderer: the frame each field shows, read from GS memory after the field's end, is the
// same on both. Where both must be exact (the clear, the flat and nearest-sampled sprites, the
// trilinear quad, the 16-bit target, the move) the pixels are identical; where the GS interpolates or
// filters otherwise (the Gouraud strip and target, the shuffle of the Gouraud target's red bytes) each
// channel lies within kTolerance. Known differences, each with its cause, are reported and not counted. A field
// that differs elsewhere writes its difference picture beside the test log and names its first pixel.
#include "tests/demo/demo_compare.h"
#include "tests/demo/demo_stream.h"
#include "tests/support/build_paths.h"
#include "tests/wexlo/GS/Renderers/Metal/GSDifferentialHarness.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/GS/GSLocalMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace jxo::demo;
using namespace jxo::demo::check;

namespace {

// Fields 0 to kFields - 1: both frame buffers, every AFAIL mode several times.
constexpr u32 kFields = 24;

// The scene's pieces in the frame that field f shows (drawn by field f - 1).
std::vector<Region> regions(u32 field) { return sceneRegions(field >= 1 ? stripOffset(field - 1) : 0); }

// The frame each field shows, from GS memory after the field's end, drawn by the renderer `make` makes.
std::vector<std::vector<u32>> Frames(GSRendererType type, GSRendererFactory make)
{
    GSPrivRegSet regs;
    std::memset(&regs, 0, sizeof(regs));
    regs.PMODE = 0x8001;
    regs.SMODE1 = 0x740814504;
    regs.SMODE2 = 1;
    regs.SYNCV = 0xc7800601a01801;
    regs.DISPLAY1 = 0x1bf9ff01800000;
    GSSetFactories(gsdiff::MakeMetal, make);
    GSSetSoftwareRendererFactory(make);
    std::vector<std::vector<u32>> frames;
    if (GSopen(WexloConfig::GSOptions(), type, &regs, GSVSyncMode::Disabled, false)) {
        std::vector<u8> mem(GSLocalMemory::m_vmsize);
        for (u32 f = 0; f < kFields; f++) {
            regs.DISPFB1 = (kFrameBufferWidth << 9) | framePage(shownBuffer(f));
            for (const std::vector<jxo::demo::Quad>& packet : {path2Packet(f), path3Packet(f)})
                GSgifTransfer(reinterpret_cast<const u8*>(packet.data()), static_cast<u32>(packet.size()));
            GSvsync(f & 1 ? 0 : 1, true);
            std::vector<u32> pixels;
            if (GSSnapshotLocalMemory(mem.data(), mem.size()))
                for (u32 y = 0; y < kFrameHeight; y++)
                    for (u32 x = 0; x < kFrameWidth; x++) {
                        u32 v;
                        const u32 a =
                            GSLocalMemory::PixelAddress32(x, y, framePage(shownBuffer(f)) * 32, kFrameBufferWidth)
                            & 0xFFFFF;
                        std::memcpy(&v, &mem[static_cast<size_t>(a) * 4], 4);
                        pixels.push_back(v);
                    }
            frames.push_back(std::move(pixels));
        }
        GSclose();
    }
    GSSetFactories(nullptr, nullptr);
    GSSetSoftwareRendererFactory(nullptr);
    return frames;
}

// A frame of GS pixels as RGB bytes.
std::string Rgb(const std::vector<u32>& pixels)
{
    std::string rgb;
    rgb.reserve(pixels.size() * 3);
    for (const u32 p : pixels)
        for (int b = 0; b < 24; b += 8)
            rgb.push_back(static_cast<char>((p >> b) & 0xFF));
    return rgb;
}

TEST(DemoCrossRenderer, EveryFrameOfTheHardwareRendererIsTheSoftwareRenderersFrame)
{
    if (!gsdiff::MetalAvailable())
        GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
    const long messages_before = MTLValidationMessageCount();
    const auto hw = Frames(GSRendererType::Metal, gsdiff::MakeHW);
    const auto sw = Frames(GSRendererType::SW, gsdiff::MakeSW);
    ASSERT_EQ(hw.size(), kFields) << "the GS did not open on the Metal device";
    ASSERT_EQ(sw.size(), kFields) << "the GS did not open with the software renderer";
    EXPECT_EQ(MTLValidationMessageCount(), messages_before) << "the validation layer reported a message";

    std::map<std::string, int> largest; // by region, over all fields
    bool changes = false;
    for (u32 f = 0; f < kFields; f++) {
        SCOPED_TRACE("field " + std::to_string(f));
        changes |= f > 0 && sw[f] != sw[f - 1];
        expectFieldWithinBounds(f, Rgb(hw[f]), Rgb(sw[f]), regions(f), "demo-cross-renderer", largest);
    }
    EXPECT_TRUE(changes) << "the software frames never change: the comparison shows nothing";
    printLargest(largest);
}

} // namespace
