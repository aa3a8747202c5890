// Guest memory as host routines and kernel services reach it: the guest address rule, the range rule
// that keeps a whole record inside one host buffer, and the bounded guest string read.
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"

#include <exception>

namespace {

constexpr std::uint32_t kRdramSize = 0x2000000;
constexpr std::uint32_t kScratchpadSize = 0x4000;

bool inScratchpadWindow(std::uint32_t address)
{
    return (address & 0xFFFFC000u) == 0x70000000u
           || ((address & 0x80000000u) != 0 && (address & 0x7FFFC000u) == 0x70000000u);
}

} // namespace

std::uint8_t* getMemPtr(std::uint8_t* rdram, std::uint32_t address)
{
    if (!rdram)
        return nullptr;
    if (inScratchpadWindow(address)) {
        std::uint8_t* const scratchpad = ps2ScratchpadHostPtrStorage();
        return scratchpad ? scratchpad + (address & 0x3FFFu) : nullptr;
    }
    if ((address & 0x40000000u) == 0)
        return rdram + (address & 0x01FFFFFFu);
    return rdram;
}

std::uint8_t* getMemRange(std::uint8_t* rdram, std::uint32_t address, std::uint64_t length)
{
    if (!rdram)
        return nullptr;
    std::uint8_t* base = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    if (inScratchpadWindow(address)) {
        base = ps2ScratchpadHostPtrStorage();
        offset = address & 0x3FFFu;
        size = kScratchpadSize;
    } else {
        base = rdram;
        offset = (address & 0x40000000u) == 0 ? (address & 0x01FFFFFFu) : 0;
        size = kRdramSize;
    }
    if (!base || length > size || offset + length > size)
        return nullptr;
    return base + offset;
}

std::string readPs2CStringBounded(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address,
                                  std::uint32_t limit)
{
    std::string text;
    if (address == 0 || (!rdram && !runtime))
        return text;
    text.reserve(128);
    for (std::uint64_t i = 0; i < limit; ++i) {
        const std::uint64_t at = static_cast<std::uint64_t>(address) + i;
        if (at > 0xFFFFFFFFull)
            break;
        char byte = 0;
        if (const std::uint8_t* host = getMemPtr(rdram, static_cast<std::uint32_t>(at))) {
            byte = static_cast<char>(*host);
        } else if (runtime) {
            try {
                byte = static_cast<char>(runtime->memory.read8(static_cast<std::uint32_t>(at)));
            } catch (const std::exception&) {
                break;
            }
        } else {
            break;
        }
        if (byte == '\0')
            break;
        text.push_back(byte);
    }
    return text;
}
