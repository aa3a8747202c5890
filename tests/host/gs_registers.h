// Register values, GIF packets and a GS over its own local memory for the built-in GS's tests.
#pragma once

#include "host/gs/ps2_gs_gpu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <cstring>
#include <vector>

namespace gs_test {

// X and Y are 12.4 fixed point, so whole pixels are multiplied by 16: xyz(3, 2) puts 0x30 in bits
// 0-15 and 0x20 in bits 16-31, with Z in the high word. Nothing is masked, so a negative X, or a
// coordinate of 4096 or more, spills into the fields above.
inline std::uint64_t xyz(int x, int y, std::uint32_t z = 0)
{
    return std::uint64_t(x * 16) | (std::uint64_t(y * 16) << 16) | (std::uint64_t(z) << 32);
}
// Each component must stay within 0 to 255, because none is masked before the shift. The high word
// is Q, set to 0x3F800000, the bits of 1.0f.
inline std::uint64_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
{
    return r | (g << 8) | (b << 16) | (std::uint64_t(a) << 24) | (std::uint64_t(0x3F800000) << 32);
}
// The frame base counts pages and the width counts units of 64 pixels. Bits set in fbmsk are the
// ones that drawing leaves unchanged.
inline std::uint64_t frame(std::uint32_t fbp, std::uint32_t fbw, std::uint32_t psm, std::uint32_t fbmsk = 0)
{
    return fbp | (std::uint64_t(fbw) << 16) | (std::uint64_t(psm) << 24) | (std::uint64_t(fbmsk) << 32);
}
// The bounds are inclusive and come as both X values, then both Y values: scissor(0, 63, 0, 63)
// covers 64 x 64 pixels.
inline std::uint64_t scissor(int x0, int x1, int y0, int y1)
{
    return std::uint64_t(x0) | (std::uint64_t(x1) << 16) | (std::uint64_t(y0) << 32) | (std::uint64_t(y1) << 48);
}
// tw and th are base-2 logarithms of the texture size. TH starts at bit 30 and crosses into the
// high word, so each field is widened to 64 bits before its shift.
inline std::uint64_t tex0(std::uint32_t tbp, std::uint32_t tbw, std::uint32_t psm, std::uint32_t tw, std::uint32_t th,
                          std::uint32_t tcc = 1, std::uint32_t tfx = 1, std::uint32_t cbp = 0, std::uint32_t cpsm = 0,
                          std::uint32_t csm = 0, std::uint32_t csa = 0, std::uint32_t cld = 1)
{
    return tbp | (std::uint64_t(tbw) << 14) | (std::uint64_t(psm) << 20) | (std::uint64_t(tw) << 26)
           | (std::uint64_t(th) << 30) | (std::uint64_t(tcc) << 34) | (std::uint64_t(tfx) << 35)
           | (std::uint64_t(cbp) << 37) | (std::uint64_t(cpsm) << 51) | (std::uint64_t(csm) << 55)
           | (std::uint64_t(csa) << 56) | (std::uint64_t(cld) << 61);
}
// TEST with ZTST ALWAYS and the alpha test fields.
inline std::uint64_t test(std::uint32_t ate = 0, std::uint32_t atst = 0, std::uint32_t aref = 0,
                          std::uint32_t afail = 0, std::uint32_t ztst = 1)
{
    return ate | (atst << 1) | (aref << 4) | (afail << 12) | (std::uint64_t(ztst) << 17);
}
// These are OR-ed with a primitive type of 0 to 7: a textured sprite is 6 | kPrimTme = 0x16.
inline constexpr std::uint64_t kPrimTme = 1 << 4, kPrimAbe = 1 << 6, kPrimFst = 1 << 8, kPrimIip = 1 << 3;

struct Packet {
    std::vector<std::uint8_t> bytes;
    void qword(std::uint64_t lo, std::uint64_t hi)
    {
        const std::size_t at = bytes.size();
        bytes.resize(at + 16);
        std::memcpy(bytes.data() + at, &lo, 8);
        std::memcpy(bytes.data() + at + 8, &hi, 8);
    }
    // Each write brings its own tag (NLOOP 1, one PACKED descriptor 0xE for A+D), so calls can be
    // chained without counting loops.
    void ad(std::uint8_t address, std::uint64_t value)
    {
        qword(1 | (std::uint64_t(1) << 60), 0xE);
        qword(value, address);
    }
};

// A GS over its own local memory, drawing at once: context 1 is a 64-pixel-wide 32-bit frame at
// page 0 with depth at page 100 and a test that always passes.
class GSFixture : public ::testing::Test {
protected:
    GSFixture() : memory(GSMem::kLocalMemoryBytes, 0)
    {
        gs.localMemory = memory.data();
        gs.localMemorySize = GSMem::kLocalMemoryBytes;
        gs.privilegedRegisters = privileged;
        // The reset comes before the register writes below, since it puts its own defaults, such
        // as a frame width of 10, into both contexts.
        gs.reset();
        gs.rasterizer.switches = GSRasterizerSwitches{};
        gs.rasterizer.switches.tiled = false;
        // Context 1: a 64-pixel-wide 32-bit frame at page 0, depth at page 100 (always passes).
        w(0x4C, frame(0, 1, 0x00));
        w(0x4E, 100 | (std::uint64_t(0) << 24));
        w(0x40, scissor(0, 63, 0, 63));
        w(0x47, test());
    }
    void w(std::uint8_t address, std::uint64_t value)
    {
        // The lock covers one write only, so a sequence of w() calls is not atomic as a whole.
        std::lock_guard<std::recursive_mutex> lock(gs.mutex);
        gs.writeRegisterUnlocked(address, value);
    }
    void vertex(int x, int y, std::uint32_t z = 0) { w(0x05, xyz(x, y, z)); }
    // PRIM goes first because writing it restarts the vertex queue, and the colour precedes the
    // vertices that use it. The second vertex completes the sprite.
    void sprite(int x0, int y0, int x1, int y1, std::uint64_t colour, std::uint64_t primFlags = 0)
    {
        w(0x00, 6 | primFlags);
        w(0x01, colour);
        vertex(x0, y0);
        vertex(x1, y1);
    }
    // bp counts 256-byte blocks, whereas frame() counts pages of 32 blocks: a frame at page 2 is
    // read with bp 64.
    std::uint32_t px(int x, int y, std::uint32_t bp = 0, std::uint32_t bw = 1) const
    {
        return GSMem::ReadCT32(memory.data(), bp, bw, std::uint32_t(x), std::uint32_t(y));
    }
    void putTexel(std::uint32_t bp, std::uint32_t bw, std::uint32_t psm, int x, int y, std::uint32_t v)
    {
        GSMem::writerFor(psm)(memory.data(), bp, bw, std::uint32_t(x), std::uint32_t(y), v);
    }
    void send(const Packet& p, std::uint8_t path = 3)
    {
        gs.processGIFPacket(path, p.bytes.data(), std::uint32_t(p.bytes.size()), 0, nullptr);
    }

    // Declared before gs, so it is destroyed after the GS that holds a raw pointer into it.
    // Resizing it would leave that pointer dangling.
    std::vector<std::uint8_t> memory;
    std::uint64_t privileged[19] = {};
    GS gs;
};

} // namespace gs_test
