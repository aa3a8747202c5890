// GIF packets into the built-in GS: the first byte picks the path (bits 0-1, 0 meaning PATH3) and
// whether primitives go through the tile queue (bit 2); the rest is the packet. The GS starts from
// power-on over cleared local memory for every input.
#include "builtin_gs.h"
#include "fuzz_target.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static quorel::fuzz::BuiltinGs* gs = new quorel::fuzz::BuiltinGs();
    if (size == 0)
        return 0;
    const std::uint8_t path = (data[0] & 3) == 0 ? 3 : data[0] & 3;
    gs->start((data[0] & 4) != 0);
    static std::vector<std::uint8_t> packet;
    packet.assign(data + 1, data + size);
    gs->gs.processGIFPacket(path, packet.data(), static_cast<std::uint32_t>(packet.size()), 0, nullptr);
    gs->finish();
    return 0;
}
