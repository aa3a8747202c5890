// Guest memory with VIF and VU1 as the fuzz targets drive them: the VIF interpreters' microprogram
// starts run VU1 with a bounded budget, as the runtime's hooks do, and every GIF packet (PATH1 from
// XGKICK, PATH2 from DIRECT) goes through the arbiter into the built-in GS over guest memory's GS
// local memory. Everything is reset before each input. A microprogram can kick thousands of
// primitives in one budget, each up to the whole 2048 x 2048 scissor, so every primitive is drawn
// inside a corner of at most kDrawnSide x kDrawnSide pixels of its scissor: the input still reaches
// every stage of the pixel pipeline, and an input's run stays short on a sanitised build.
#pragma once

#include "builtin_gs.h"
#include "fuzz_target.h"

#include "runtime/machine/ps2_memory.h"
#include "runtime/vu/ps2_vu1.h"

#include <algorithm>
#include <cstring>

namespace quorel::fuzz {

class Vu1Machine {
public:
    // Slots one microprogram start or continuation may run: small enough that every input ends soon.
    static constexpr unsigned kBudget = 4096;
    static constexpr std::uint32_t kDrawnSide = 64;

    Vu1Machine()
    {
        if (!memory.initialize(1u << 20))
            broken("VU1: no guest memory");
        gs = new BuiltinGs(memory.getGSMemory(), memory.gsPrivilegedRegisters());
        arbiter.sink = [this](GifPathId path, const std::uint8_t* data, std::uint32_t size, std::uint32_t vu1Pc,
                              const GifPacketDiagnostic* diagnostic) {
            gs->gs.processGIFPacket(static_cast<std::uint8_t>(path), data, size, vu1Pc, diagnostic);
        };
        memory.gifArbiter = &arbiter;
        // Called before the primitive is drawn or queued; the queued command takes the scissor as it
        // is then.
        gs->gs.rasterizer.observer = [this](const GS&, std::uint8_t, const GSVertex*, int) {
            for (GSContext& c : gs->gs.ctx) {
                c.SCAX1 = std::min(c.SCAX1, c.SCAX0 + (kDrawnSide - 1));
                c.SCAY1 = std::min(c.SCAY1, c.SCAY0 + (kDrawnSide - 1));
            }
        };
        memory.vu1StartHook = [this](std::uint32_t startAddress, std::uint32_t itop, std::uint32_t top) {
            if (!vu1.aotLean(memory.vu1Code(), PS2Memory::kVu1MemorySize, memory.vu1Data(), PS2Memory::kVu1MemorySize,
                             gs->gs, &memory, startAddress, itop, kBudget, top))
                vu1.execute(memory.vu1Code(), PS2Memory::kVu1MemorySize, memory.vu1Data(), PS2Memory::kVu1MemorySize,
                            gs->gs, &memory, startAddress, itop, kBudget, top);
        };
        memory.vu1ContinueHook = [this](std::uint32_t itop, std::uint32_t top) {
            vu1.resume(memory.vu1Code(), PS2Memory::kVu1MemorySize, memory.vu1Data(), PS2Memory::kVu1MemorySize, gs->gs,
                       &memory, itop, kBudget, top);
        };
    }

    // Power-on state of the VIF units, VU1 and its memories, VU0's memories and the GS.
    void start(bool tiled)
    {
        memory.vif0Registers = {};
        memory.vif1Registers = {};
        memory.imageRemaining = 0;
        memory.imageDirectHl = false;
        memory.setPath3Masked(false);
        std::memset(memory.vu1Code(), 0, PS2Memory::kVu1MemorySize);
        std::memset(memory.vu1Data(), 0, PS2Memory::kVu1MemorySize);
        std::memset(memory.vu0Code(), 0, PS2Memory::kVu0MemorySize);
        std::memset(memory.vu0Data(), 0, PS2Memory::kVu0MemorySize);
        vu1.resetState();
        gs->start(tiled);
    }
    void finish()
    {
        arbiter.drain();
        gs->finish();
    }

    PS2Memory memory;
    GifArbiter arbiter;
    BuiltinGs* gs = nullptr;
    VU1Interpreter vu1;
};

} // namespace quorel::fuzz
