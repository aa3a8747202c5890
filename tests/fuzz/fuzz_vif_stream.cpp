// VIF command streams through the interpreters: the first byte picks the unit (bit 0: VIF0, else
// VIF1) and whether the built-in GS draws through its tile queue (bit 1); the rest is the stream,
// handed over in up to three pieces (cut at the offsets bytes 1 and 2 give, in 16-byte steps) so that
// an IMAGE cut across buffers is continued. VIF1's microprogram starts run VU1 with a bounded budget
// and its DIRECT data and VU1's XGKICKs reach the built-in GS.
#include "vu1_machine.h"

#include <algorithm>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static quorel::fuzz::Vu1Machine* machine = new quorel::fuzz::Vu1Machine();
    if (size < 3)
        return 0;
    const bool vif0 = (data[0] & 1) != 0;
    machine->start((data[0] & 2) != 0);
    const std::uint8_t* stream = data + 3;
    const std::size_t length = size - 3;
    std::size_t cuts[4] = {0, std::min<std::size_t>(length, data[1] * 16u),
                           std::min<std::size_t>(length, data[2] * 16u), length};
    std::sort(cuts + 1, cuts + 3);
    // Each piece in a buffer of its own, exactly as long, so that a read past it is seen.
    for (int i = 0; i < 3; ++i) {
        const std::size_t n = cuts[i + 1] - cuts[i];
        if (n == 0)
            continue;
        std::vector<std::uint8_t> piece(stream + cuts[i], stream + cuts[i + 1]);
        if (vif0)
            machine->memory.processVIF0Data(piece.data(), static_cast<std::uint32_t>(n));
        else
            machine->memory.processVIF1Data(piece.data(), static_cast<std::uint32_t>(n));
    }
    machine->finish();
    return 0;
}
