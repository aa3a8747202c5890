// SPU2 save-state loading: blocks made from the input (tiled over the whole block, most of them with
// the right identifier and version so that every field reaches the load's checks) or a saved block
// of a playing SPU2 with the input's patches (4-byte offset, 2-byte value each) are loaded, and the
// SPU2 then plays 3,000 samples through the host layer's output stage. Accesses
// outside the core's memory or IOP RAM are for the sanitizers to find.
#include "fuzz_target.h"
#include "spu2_reset.h"

#include "spu2/Defs.h"
#include "spu2/Host.h"
#include "spu2/Savestate.h"

#include <cstring>
#include <vector>

namespace {

u8* const s_ram = quorel::fuzz::g_spu2IopRam;

void Run(u64 samples)
{
    for (u64 n = 0; n < samples; n += 1000) {
        psxRegs.cycle += 768 * 1000;
        TimeUpdate(psxRegs.cycle);
    }
}

// A saved SPU2 with voices, reverb and a DMA write under way.
const std::vector<u8>& BaseBlock()
{
    static const std::vector<u8> block = [] {
        quorel::fuzz::resetSpu2();
        for (u32 i = 0; i < 0x800; i++)
            _spu2mem[0x3000 + i] = static_cast<u16>(i * 0x9E37 + (i % 8 == 0 ? 0x0300 : 0));
        for (int c = 0; c < 2; c++) {
            const u32 base = 0x400 * static_cast<u32>(c);
            SPU2_FastWrite(0x760 + 0x28 * c, 0x3FFF);
            SPU2_FastWrite(base + 0x19A, 0x00C0);
            SPU2_FastWrite(base + 0x2E0, static_cast<u16>(c ? 0xF : 0xE));
            SPU2_FastWrite(base + 0x2E2, 0);
            for (int v = 0; v < 6; v++) {
                SPU2_FastWrite(base + 0x1C2 + 12 * v, static_cast<u16>(0x3000 + 0x40 * v));
                SPU2_FastWrite(base + 16 * v + 4, static_cast<u16>(0x0800 + 0x200 * v));
                SPU2_FastWrite(base + 16 * v + 6, 0x00FF);
            }
            SPU2_FastWrite(base + 0x1A0, 0x003F);
        }
        Spu2Iop::HwWrite32(Spu2Iop::Madr(0), 0x1FFF00);
        Cores[0].TSA = 0x8000;
        Cores[0].DoDMAwrite(reinterpret_cast<u16*>(s_ram + 0x1FFF00), 2000);
        Run(2000);
        std::vector<u8> b(SPU2Savestate::BlockSize);
        SPU2Savestate::FreezeIt(b.data());
        return b;
    }();
    return block;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::vector<u8> block(SPU2Savestate::BlockSize);
    const std::vector<u8>& base = BaseBlock();
    if (size == 0)
        return 0;
    if (data[0] & 1) {
        for (std::size_t i = 0; i < block.size(); i++)
            block[i] = data[i % size];
        if (!(data[0] & 4)) {
            std::memcpy(block.data(), &SPU2Savestate::SAVE_ID, 4);
            std::memcpy(block.data() + SPU2Savestate::OffsetVersion, &SPU2Savestate::SAVE_VERSION, 4);
        }
    } else {
        block = base;
        for (std::size_t i = 1; i + 6 <= size; i += 6) {
            u32 offset;
            std::memcpy(&offset, data + i, 4);
            offset %= static_cast<u32>(block.size() - 1);
            std::memcpy(block.data() + offset, data + i + 4, 2);
        }
    }
    quorel::fuzz::resetSpu2();
    const std::size_t length = (data[0] & 2) ? block.size() - 1 - data[0] % 5 : block.size();
    if (SPU2Savestate::ThawIt(block.data(), length) == 0)
        Run(3000);
    if (OutPos >= 512)
        quorel::fuzz::broken("SPU2 save state: output position");
    return 0;
}
