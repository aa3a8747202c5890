// The provenance record of a traced DMA chain that travels with a GIF packet from the machine's path
// arbiter to the GS diagnostics, which lie below the machine and read it.
#pragma once

#include <cstdint>

struct GifPacketDiagnostic {
    std::uint8_t active = 0;
    std::uint64_t sequence = 0;
    std::uint32_t payloadBegin = 0;
    std::uint32_t payloadEnd = 0;
    std::uint64_t tagWord = 0;
};
