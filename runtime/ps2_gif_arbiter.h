// The GIF path arbiter: every GIF packet of the three paths is queued here and delivered, in a fixed
// path order, to the one sink the runtime installs.
#pragma once

#include <cstdint>
#include <functional>

enum class GifPathId : std::uint8_t { Path1 = 1, Path2 = 2, Path3 = 3 };

// The provenance record of a traced DMA chain that travels with a packet.
struct GifPacketDiagnostic {
    std::uint8_t active = 0;
    std::uint64_t sequence = 0;
    std::uint32_t payloadBegin = 0;
    std::uint32_t payloadEnd = 0;
    std::uint64_t tagWord = 0;
};

class GifArbiter {
public:
    using Sink = std::function<void(GifPathId path, const std::uint8_t* data, std::uint32_t size, std::uint32_t vu1Pc,
                                    const GifPacketDiagnostic* diagnostic)>;

    // Empty until the runtime installs it.
    Sink sink;
};
