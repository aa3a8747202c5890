// The GIF path arbiter: every GIF packet of the three paths is queued here and delivered, in a fixed
// path order, to the one sink the runtime installs. Packet buffers are recycled so that steady traffic
// allocates nothing.
#pragma once

#include "host/gs/ps2_gif_packet_diagnostic.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

enum class GifPathId : std::uint8_t { Path1 = 1, Path2 = 2, Path3 = 3 };

// One queued packet.
struct GifArbiterPacket {
    GifPathId path = GifPathId::Path3;
    std::uint32_t vu1Pc = 0;
    bool directHl = false;
    bool path3Image = false;
    GifPacketDiagnostic diagnostic;
    std::vector<std::uint8_t> data;
};

// A boolean switch of the environment: on when set, not empty and its first character is not '0'
// ("00" and "0x" are off).
bool jxoParseGifNoSort(const char* value);

class GifArbiter {
public:
    using Sink = std::function<void(GifPathId path, const std::uint8_t* data, std::uint32_t size, std::uint32_t vu1Pc,
                                    const GifPacketDiagnostic* diagnostic)>;
    static constexpr std::size_t kPoolLimit = 256;

    GifArbiter();

    // Queues a copy of one packet; ignored for null data, fewer than 16 bytes or no sink.
    void submit(GifPathId path, const std::uint8_t* data, std::uint32_t size, bool directHl, std::uint32_t vu1Pc,
                const GifPacketDiagnostic* diagnostic);
    // Orders the queue and hands every packet to the sink, then empties the queue. Packets submitted
    // from inside the sink stay queued for the next drain, and a drain called from inside the sink
    // returns at once.
    void drain();

    std::size_t queuedPackets() const { return queue.size(); }
    std::size_t pooledPackets() const { return pool.size(); }

    // Empty until the runtime installs it.
    Sink sink;
    // Told of every packet that submit accepts, before it is queued; empty until the runtime installs
    // it (the GS recorder's and the machine snapshot's hooks).
    using Observer = void (*)(std::uint8_t path, const std::uint8_t* data, std::uint32_t size);
    Observer observer = nullptr;

private:
    void orderBatch();

    std::vector<GifArbiterPacket> queue;
    std::vector<GifArbiterPacket> pool;
    // The packets of the drain in progress, taken out of the queue.
    std::vector<GifArbiterPacket> m_batch;
    bool m_draining = false;
    // Delivery order as indices into the batch, and the merge sort's scratch; both keep their capacity.
    std::vector<std::uint32_t> m_order;
    std::vector<std::uint32_t> m_scratch;
};
