// IPU commands over a bitstream from the input: byte 0 sets IPU_CTRL's picture fields (bit 0 MPEG-1,
// bit 1 non-linear quantiser, bit 2 intra VLC format, bit 3 alternate scan, bits 4-5 DC precision),
// byte 1 the picture type (bits 0-2) and how much the from-IPU channel takes per start (bits 4-7,
// in quadwords, 0 for 64). Then records: a command word (4 bytes, little-endian), a count byte, and
// that many quadwords (the count's low 4 bits) for the input FIFO port; each record's command is
// written (unless the count's bit 4 is set: more data for the command running) and the IPU's events run, the channels restarted as they stop. The output channel drains
// into a 1 KiB window of EE RAM, each start from the window's start. No sanitizer report; the FIFO counts, the bit position and the decoder's
// output cursor stay in their ranges.
#include "ee_machine.h"
#include "fuzz_target.h"

#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/EventServices.h"
#include "wexlo/emu/EE/Hw.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/IOP/IopCounters.h"
#include "wexlo/emu/IOP/R3000A.h"
#include "wexlo/emu/IPU/IPU.h"
#include "wexlo/emu/IPU/IPUdma.h"
#include "wexlo/emu/IPU/Mpeg.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr u32 kOut = 0x00100000;
constexpr u32 kOutWindow = 16 * 64;

DMACh& FromIpu() { return dmacCh(DMAC_CH_FROM_IPU); }

void ResetMachine()
{
    quorel::fuzz::reserveEeMemoryOnce();
    std::memset(eeHw, 0, sizeof(eeHw));
    cpuRegs = {};
    DmacInternal::Reset();
    HwInternal::ResetSerial();
    ipuReset();
    HwWrite32At(DMAC_CTRL, 1);
    psxRegs = {};
    psxCpu = nullptr;
    psxNextStartCounter = 0;
    psxNextDeltaCounter = 0x7FFFFFFF;
    PSXCLK = 36864000;
    iopEventAction = false;
    cpuRegs.cycleCount = 1000;
    EEsCycle = 0;
    EEoCycle = 1000;
    nextStartCounter = 1000;
    nextDeltaCounter = 0x7FFFFFFF;
}

void Write32(u32 paddr, u32 value) { vtlb_memWrite<u32>(0xA0000000u | paddr, value); }

// The from-IPU channel taking `qwc` quadwords (at most 64) into the window, from its start again.
void StartOutput(u32 qwc)
{
    Write32(0x1000B010, kOut);
    Write32(0x1000B020, qwc);
    Write32(0x1000B000, CHCR_STR);
}

void Check()
{
    if (g_BP.IFC > 8 || g_BP.FP > 2 || g_BP.BP >= 128)
        quorel::fuzz::broken("the bitstream buffer left its ranges");
    if (ipuRegs().ctrl.OFC() > 8)
        quorel::fuzz::broken("the output FIFO holds more than it can");
    if (decoder.ipu0_idx > decoder_t::kOutputEnd || decoder.ipu0_data > decoder_t::kOutputEnd - decoder.ipu0_idx)
        quorel::fuzz::broken("the output cursor left the decoder");
}

// The EE's event test at each due time of the IPU's events, the output channel restarted when it
// stops, for a bounded number of rounds.
void RunEvents(u32 out_qwc)
{
    for (int round = 0; round < 4096; round++) {
        if (!FromIpu().str())
            StartOutput(out_qwc);
        u64 due = ~0ull;
        for (const EE_EventType n : {DMAC_FROM_IPU, DMAC_TO_IPU, IPU_PROCESS}) {
            if (cpuRegs.pendingEvents & (1u << n))
                due = std::min(due, cpuRegs.eventStart[n] + static_cast<u64>(cpuRegs.eventDelay[n]));
        }
        if (due == ~0ull)
            return;
        cpuRegs.cycleCount = std::max(cpuRegs.cycleCount, due);
        _cpuEventTest_Shared();
        Check();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    ResetMachine();
    const u8 flags = data[0];
    const u32 ctrl = ((flags & 1) ? tIPU_CTRL::kMP1 : 0) | ((flags & 2) ? tIPU_CTRL::kQST : 0)
                     | ((flags & 4) ? tIPU_CTRL::kIVF : 0) | ((flags & 8) ? tIPU_CTRL::kAS : 0)
                     | (static_cast<u32>((flags >> 4) & 3) << 16) | (static_cast<u32>(data[1] & 7) << 24);
    Write32(IPU_CTRL, ctrl);
    const u32 out_qwc = (data[1] >> 4) ? (data[1] >> 4) : 64;
    std::memset(eeMem->Main + kOut, 0, kOutWindow);

    size_t at = 2;
    while (at + 5 <= size) {
        u32 word;
        std::memcpy(&word, data + at, 4);
        const u32 quadwords = data[at + 4] & 15;
        at += 5;
        if (!(data[at - 1] & 0x10))
            Write32(IPU_CMD, word);
        for (u32 q = 0; q < quadwords && at + 16 <= size; q++, at += 16) {
            u128 v;
            std::memcpy(&v, data + at, 16);
            WriteFIFO_IPUin(&v);
            RunEvents(out_qwc);
        }
        RunEvents(out_qwc);
        Check();
        // A read of the registers peeks the stream as the EE would.
        ipuRead32(IPU_CMD);
        ipuRead32(IPU_CTRL);
        ipuRead32(IPU_BP);
    }
    // Whatever is left in the output FIFO through the port.
    for (int q = 0; q < 8; q++) {
        u128 out;
        ReadFIFO_IPUout(&out);
    }
    Check();
    return 0;
}
