// The built-in GS as the fuzz targets drive it: over a local memory and register images of its own or
// of guest memory, cleared for every input, drawing either at once or through the tile queue (on the
// calling thread only, so that a run stays on one core), the queue drawn at the end of each input.
#pragma once

#include "host/gs/ps2_gs_gpu.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace quorel::fuzz {

class BuiltinGs {
public:
    // Over memories of its own.
    BuiltinGs() : m_own(GSMem::kLocalMemoryBytes), m_ownPrivileged(19) { bind(m_own.data(), m_ownPrivileged.data()); }
    // Over guest memory's local memory (4 MiB) and 19 privileged-register images.
    BuiltinGs(std::uint8_t* localMemory, std::uint64_t* privileged) { bind(localMemory, privileged); }

    // Power-on state over cleared memory; `tiled` picks the tile queue.
    void start(bool tiled)
    {
        {
            std::lock_guard<std::recursive_mutex> lock(gs.mutex);
            gs.rasterizer.flushQueued(gs);
        }
        std::memset(gs.localMemory, 0, GSMem::kLocalMemoryBytes);
        std::memset(gs.privilegedRegisters, 0, 19 * sizeof(std::uint64_t));
        gs.rasterizer.switches = GSRasterizerSwitches{};
        gs.rasterizer.switches.tiled = tiled;
        gs.rasterizer.switches.workersSwitchOne = true;
        gs.reset();
    }
    // Draws what the tile queue still holds.
    void finish()
    {
        std::lock_guard<std::recursive_mutex> lock(gs.mutex);
        gs.rasterizer.flushQueued(gs);
    }

    GS gs;

private:
    void bind(std::uint8_t* localMemory, std::uint64_t* privileged)
    {
        gs.localMemory = localMemory;
        gs.localMemorySize = GSMem::kLocalMemoryBytes;
        gs.privilegedRegisters = privileged;
        gs.reset();
    }

    std::vector<std::uint8_t> m_own;
    std::vector<std::uint64_t> m_ownPrivileged;
};

} // namespace quorel::fuzz
