// The SPU2 core under random register writes (its own and the first PlayStation's window), DMA
// starts anywhere in IOP RAM and time steps. The input is a list of 8-byte commands; the core and
// its memories are reset before every input. Out-of-bounds memory is for the sanitizers to find;
// the ranges the core keeps are checked here after every command.
#include "fuzz_target.h"
#include "spu2_reset.h"

#include "spu2/Defs.h"
#include "spu2/Host.h"

#include <cstring>

namespace {

u8* const s_ram = quorel::fuzz::g_spu2IopRam;

u32 Word(const std::uint8_t* p, int n)
{
    u32 v = 0;
    for (int i = 0; i < n; i++)
        v |= static_cast<u32>(p[i]) << (8 * i);
    return v;
}

void Check()
{
    if (OutPos >= 512)
        quorel::fuzz::broken("SPU2: output position", "");
    for (const V_Core& c : Cores) {
        if (c.ReverbBufPos >= 64)
            quorel::fuzz::broken("SPU2: reverb position", "");
        for (const V_Voice v : c.Voices) {
            if (v.ADSR.Phase > 4)
                quorel::fuzz::broken("SPU2: envelope phase", "");
            if ((v.NextAddr & 7) == 0)
                quorel::fuzz::broken("SPU2: a voice reads a block header as samples", "");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quorel::fuzz::resetSpu2();
    const std::size_t commands = std::min<std::size_t>(size / 8, 256);
    for (std::size_t i = 0; i < commands; i++) {
        const std::uint8_t* c = data + 8 * i;
        const u32 a = Word(c + 1, 2);
        const u32 b = Word(c + 3, 4);
        switch (c[0] % 7) {
        case 0: SPU2_FastWrite(a, static_cast<u16>(b)); break;
        case 1: Cores[0].WriteRegPS1(0x1F801C00 + (a & 0x1FF), static_cast<u16>(b)); break;
        case 2:
            (void)SPU2_FastRead(a);
            (void)Cores[0].ReadRegPS1(0x1F801C00 + (a & 0x1FF));
            break;
        case 3:
        case 4: {
            const int core = c[0] & 0x80 ? 1 : 0;
            const u32 madr = b & (Ps2MemSize::ExposedIopRam - 1);
            Spu2Iop::HwWrite32(Spu2Iop::Madr(core), madr);
            u16* p = reinterpret_cast<u16*>(s_ram + madr);
            if (c[0] % 7 == 3)
                Cores[core].DoDMAwrite(p, a & 0x7FFF);
            else
                Cores[core].DoDMAread(p, a & 0x7FFF);
            break;
        }
        case 5:
            psxRegs.cycle += b & 0x3FFFF;
            TimeUpdate(psxRegs.cycle);
            break;
        default:
            // A clock that runs behind or jumps: the catch-up limits.
            TimeUpdate(psxRegs.cycle - (b & 0x1F));
            break;
        }
        Check();
    }
    return 0;
}
