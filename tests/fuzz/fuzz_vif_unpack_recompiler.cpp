// One UNPACK through the unit's recompiled routine and through the interpreter, over the same VU
// memory and registers: both must leave VU memory and ROW alike but for lane w of the V3 formats and
// of V2-32 under an odd alignment byte (there an unmasked MODE 0 routine leaves the interpreter's
// value or 0). The caches live across inputs, so hits, chains and full code areas come up too.
//
// Input: byte 0 bit 0 the unit, bits 1-4 the format, bit 5 the mask flag, bit 6 unsigned, bit 7 the
// data in EE RAM (else in an allocation of its own); NUM, CL, WL, MODE (low 2 bits), the alignment
// byte (low 2 bits, plus 1); the write address in quadwords (16 bits); MASK (32 bits); ROW and COL
// (32 bytes); then the data, zeros after the input's end.
#include "ee_machine.h"
#include "fuzz_target.h"

#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/emu/VIF/Vif_Unpack.h"

#include <cstring>
#include <vector>

namespace {
constexpr std::size_t kHeader = 44;
constexpr std::size_t kData = 256 * 16 + 64;

u32 Le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    if (size < kHeader)
        return 0;
    static bool machine = false;
    if (!machine) {
        quorel::fuzz::reserveEeMemoryOnce();
        vif0Reset();
        vif1Reset();
        machine = true;
    }
    const int unit = input[0] & 1;
    const u32 fmt = (input[0] >> 1) & 0xF;
    const bool masked = input[0] & 0x20;
    const u32 mode = input[4] & 3;
    const u32 cl = input[2], wl = input[3];
    const bool fill = wl == 0 || cl < wl;
    const u32 memBytes = unit ? 0x4000 : 0x1000;

    static std::vector<u8> own(kData);
    u8* const data = (input[0] & 0x80) ? eeMem->Main + 0x20000 : own.data();
    std::memset(data, 0, kData);
    std::memcpy(data, input + kHeader, std::min(size - kHeader, kData));

    vifStruct& vif = GetVif(unit);
    auto apply = [&] {
        vifRegWrite(unit, VifReg::CYCLE, cl | (wl << 8));
        vifRegWrite(unit, VifReg::MODE, mode);
        vifRegWrite(unit, VifReg::MASK, Le32(input + 8));
        vifRegWrite(unit, VifReg::NUM, input[1] ? input[1] : 256);
        std::memcpy(vif.row, input + 12, 16);
        std::memcpy(vif.col, input + 28, 16);
        vif.command = 0x60 | fmt | (masked ? 0x10 : 0);
        vif.unpackUnsigned = (input[0] >> 6) & 1;
        vif.dataStartWord = static_cast<u8>((input[5] & 3) + 1);
        vif.payloadAddr = ((input[6] | (input[7] << 8)) * 16u) & (memBytes - 16);
        vif.cyclePos = 0;
    };

    u8* const mem = vuRegs[unit].dataMem;
    for (u32 i = 0; i < memBytes; i++)
        mem[i] = static_cast<u8>(i * 7 + input[1]);
    const std::vector<u8> before(mem, mem + memBytes);
    apply();
    _nVifUnpack(unit, data, mode, fill);
    const std::vector<u8> interpreted(mem, mem + memBytes);
    u32 rowInterpreted[4];
    std::memcpy(rowInterpreted, vif.row, 16);

    std::memcpy(mem, before.data(), memBytes);
    apply();
    unit ? dVifUnpack<1>(data, fill) : dVifUnpack<0>(data, fill);

    const bool laneW = (fmt >= 8 && fmt <= 10) || (fmt == 4 && (vif.dataStartWord & 1));
    for (u32 q = 0; q < memBytes; q += 16) {
        u32 got[4], want[4];
        std::memcpy(got, mem + q, 16);
        std::memcpy(want, interpreted.data() + q, 16);
        if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2])
            quorel::fuzz::broken("a routine wrote other x, y or z lanes than the interpreter");
        if (!laneW && got[3] != want[3])
            quorel::fuzz::broken("a routine wrote another w lane than the interpreter");
        if (laneW && mode == 0 && !masked && got[3] != want[3] && got[3] != 0)
            quorel::fuzz::broken("an unmasked MODE 0 routine wrote lane w from nowhere");
    }
    if (std::memcmp(vif.row, rowInterpreted, laneW ? 12 : 16) != 0)
        quorel::fuzz::broken("a routine left another ROW than the interpreter");
    return 0;
}
