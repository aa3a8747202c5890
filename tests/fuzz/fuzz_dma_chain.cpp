// DMA channel starts and source-chain walks through guest register writes. The input is a count of
// register writes, the writes (channel, register, value) and the bytes that fill main memory and the
// scratchpad; guest memory and the channel registers are reset before every input.
#include "fuzz_target.h"

#include "runtime/machine/ps2_memory.h"

#include <cstring>
#include <stdexcept>

namespace {

constexpr std::uint32_t kRdramSize = 1u << 20; // small, so that it is cleared cheaply per input
constexpr std::uint32_t kChannels[] = {0x10008000, 0x10009000, 0x1000A000, 0x1000B000, 0x1000B400, 0x1000C000,
                                       0x1000C400, 0x1000C800, 0x1000D000, 0x1000D400, 0x1000E000};
constexpr std::uint32_t kRegisters[] = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x80, 0x10};

struct Machine {
    PS2Memory memory;
    GifArbiter arbiter;

    Machine()
    {
        if (!memory.initialize(kRdramSize))
            quorel::fuzz::broken("DMA: no guest memory");
        arbiter.sink = [](GifPathId, const std::uint8_t*, std::uint32_t, std::uint32_t, const GifPacketDiagnostic*) {};
        memory.gifArbiter = &arbiter;
    }
};

std::uint32_t le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
           | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Machine* machine = new Machine();
    PS2Memory& memory = machine->memory;
    if (size == 0)
        return 0;
    const std::size_t writes = std::min<std::size_t>(data[0] % 16, (size - 1) / 6);
    const std::uint8_t* script = data + 1;
    const std::uint8_t* fill = script + writes * 6;
    const std::size_t fillSize = size - 1 - writes * 6;

    memory.ioRegisters.clear();
    memory.gifQueue.clear();
    memory.vif0Queue.clear();
    memory.vif1Queue.clear();
    memory.heldVif1Queue.clear();
    memory.vif0Registers = {};
    memory.vif1Registers = {};
    std::memset(memory.getRDRAM(), 0, kRdramSize);
    std::memset(memory.getScratchpad(), 0, PS2Memory::kScratchpadSize);
    std::memcpy(memory.getRDRAM(), fill, std::min<std::size_t>(fillSize, kRdramSize));
    std::memcpy(memory.getScratchpad(), fill, std::min<std::size_t>(fillSize, PS2Memory::kScratchpadSize));

    memory.writeIORegister(0x1000E000, 1); // DMAC on
    for (std::size_t i = 0; i < writes; ++i) {
        const std::uint8_t* w = script + 6 * i;
        const std::uint32_t address = kChannels[w[0] % std::size(kChannels)] + kRegisters[w[1] % std::size(kRegisters)];
        try {
            memory.writeIORegister(address, le32(w + 2));
        } catch (const std::runtime_error&) {
            // An address without a mapping: the guest's TLB refill, reported to the caller.
        } catch (const std::exception& e) {
            quorel::fuzz::broken("DMA: a register write threw", e.what());
        }
    }
    return 0;
}
