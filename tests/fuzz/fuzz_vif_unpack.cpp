// VIF1's specialised UNPACK loops against the general path: one UNPACK command that VIF1 hands to the
// specialised loops (no write mask, no filling write, MODE 0, not a 5-bit raw format) runs through
// both over the same VU1 data memory, which must come out identical, the ROW registers untouched.
// The input is CYCLE (two bytes), a flag byte (bit 0: the hardware quirk of the V2 and V3 formats),
// a byte that seeds the memory's prior contents, TOPS (two bytes), then the stream: the command word
// and its source data, at the end of the input so that a read past the stream leaves the input.
#include "fuzz_target.h"

#include "runtime/machine/ps2_vif_unpack.h"

#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kVuDataBytes = 16384;
constexpr std::size_t kHeader = 6;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < kHeader + 4)
        return 0;
    std::uint32_t cycle = data[0] | (static_cast<std::uint32_t>(data[1]) << 8);
    const bool quirkWanted = (data[2] & 1) != 0;
    const std::uint32_t seed = data[3];
    const std::uint32_t tops = (data[4] | (static_cast<std::uint32_t>(data[5]) << 8)) & 0x3FF;
    const std::uint8_t* stream = data + kHeader;
    const std::uint32_t streamSize = static_cast<std::uint32_t>(size - kHeader);

    std::uint32_t cmd;
    std::memcpy(&cmd, stream, 4);
    // Only the commands VIF1 gives to the specialised loops: an UNPACK without the write mask, in a
    // format the loops have, under a cycle that does not fill.
    if ((cmd & 0x60000000u) != 0x60000000u || (cmd & 0x10000000u) != 0)
        return 0;
    const std::uint32_t clRaw = cycle & 0xFF, wlRaw = (cycle >> 8) & 0xFF;
    if (wlRaw > (clRaw <= 1 ? 1 : clRaw))
        cycle = clRaw | ((clRaw <= 1 ? 1 : clRaw) << 8);
    const JxoVifUnpackShape shape = jxoVifUnpackShape(JxoVifUnit::Vif1, cmd, cycle);
    if (shape.filling || (shape.vl == 3 && shape.components != 4) || streamSize - 4 < shape.sourceBytes)
        return 0;
    const std::uint32_t base = ((cmd & 0x3FF) + ((cmd & 0x8000) ? tops : 0)) & 0x3FF;
    const bool quirk = quirkWanted && shape.vl != 3;

    static std::vector<std::uint8_t> specialised(kVuDataBytes), general(kVuDataBytes);
    std::uint32_t x = 0x9E3779B9u * (seed + 1);
    for (std::size_t i = 0; i < kVuDataBytes; ++i) {
        x = x * 1664525u + 1013904223u;
        specialised[i] = static_cast<std::uint8_t>(x >> 24);
    }
    general = specialised;

    jxoVif1UnpackDispatch(specialised.data(), stream + 4, stream, streamSize, shape.num, base, shape.cl, shape.wl,
                          shape.vl, static_cast<int>(shape.components), (cmd & 0x4000) != 0, quirk);
    std::array<std::uint32_t, 4> row = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
    const std::array<std::uint32_t, 4> col = {0x55555555u, 0x66666666u, 0x77777777u, 0x88888888u};
    const std::array<std::uint32_t, 4> rowBefore = row;
    JxoVifUnpackRegisters regs{0, 0xFFFFFFFFu, row.data(), col.data()};
    jxoVifUnpackGeneral(JxoVifUnit::Vif1, general.data(), stream + 4, stream, streamSize, cmd, base, shape, regs,
                        quirk);

    if (specialised != general)
        quorel::fuzz::broken("UNPACK: the specialised loop and the general path wrote different VU memory");
    if (row != rowBefore)
        quorel::fuzz::broken("UNPACK: an unmasked MODE 0 unpack changed ROW");
    return 0;
}
