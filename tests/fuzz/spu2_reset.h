// The SPU2 core, its memories and the IOP state it reads, back to power-on, with IOP RAM in a
// buffer of the target's own; both SPU2 targets start every input from here.
#pragma once

#include "spu2/Defs.h"
#include "spu2/Host.h"

#include <cstring>

namespace quorel::fuzz {

inline u8 g_spu2IopRam[Ps2MemSize::IopRam];
inline IopVM_MemoryAllocMess g_spu2IopMem{g_spu2IopRam};

inline void resetSpu2()
{
    std::memset(_spu2mem, 0, sizeof(_spu2mem));
    std::memset(spu2regs, 0, sizeof(spu2regs));
    std::memset(pcm_cache_data, 0, sizeof(pcm_cache_data));
    std::memset(static_cast<void*>(Cores), 0, sizeof(Cores));
    std::memset(iopHw, 0, sizeof(iopHw));
    std::memset(psxCounters, 0, sizeof(psxCounters));
    Spdif = {};
    OutPos = InputPos = 0;
    Cycles = 0;
    PlayMode = 0;
    lClocks = 0;
    psxRegs.cycle = 0;
    has_to_call_irq_dma[0] = has_to_call_irq_dma[1] = false;
    iopMem = &g_spu2IopMem;
    Cores[0].Init(0);
    Cores[1].Init(1);
}

} // namespace quorel::fuzz
