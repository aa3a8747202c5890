// How the game patches reach guest memory for their own reads and writes: the scratchpad window goes
// to the scratchpad, everything else to RDRAM as translated code maps it, and an access that runs past
// the end of either wraps inside it, so no patch touches host memory outside the two.
#pragma once

#include "runtime/machine/ps2_address_map.h"
#include "runtime/machine/ps2_memory.h"

#include <cstdint>
#include <cstring>

namespace jxo::patchmem {

// The buffer a guest address falls in, the offset inside it and the buffer's size less one (both
// sizes are powers of two). A null base: the scratchpad is not mapped yet.
struct Place {
    std::uint8_t* base = nullptr;
    std::uint32_t offset = 0;
    std::uint32_t mask = 0;
};

inline Place place(std::uint8_t* rdram, std::uint32_t address)
{
    if (ps2_map::inScratchpadWindow(address)) {
        std::uint8_t* const scratchpad = ps2ScratchpadHostPtrStorage();
        return {scratchpad, address & (ps2_map::kScratchpadSize - 1), ps2_map::kScratchpadSize - 1};
    }
    const std::uint32_t mask = ps2_map::kRdramSize - 1;
    if (address >= 0x20000000u && (address & 0x40000000u) != 0)
        return {rdram, 0, mask};
    return {rdram, address & mask, mask};
}

// Copies `size` bytes out of guest memory (zeros where nothing is mapped); false when unmapped.
inline bool readBytes(std::uint8_t* rdram, std::uint32_t address, void* destination, std::uint32_t size)
{
    const Place p = place(rdram, address);
    auto* out = static_cast<std::uint8_t*>(destination);
    if (size == 0) // a caller's empty buffer may be null, which the copies must not be given
        return p.base != nullptr;
    if (!p.base) {
        std::memset(out, 0, size);
        return false;
    }
    if (p.offset + static_cast<std::uint64_t>(size) <= p.mask + 1ull) {
        std::memcpy(out, p.base + p.offset, size);
        return true;
    }
    for (std::uint32_t i = 0; i < size; ++i)
        out[i] = p.base[(p.offset + i) & p.mask];
    return true;
}

inline bool writeBytes(std::uint8_t* rdram, std::uint32_t address, const void* source, std::uint32_t size)
{
    const Place p = place(rdram, address);
    if (!p.base)
        return false;
    const auto* in = static_cast<const std::uint8_t*>(source);
    if (p.offset + static_cast<std::uint64_t>(size) <= p.mask + 1ull) {
        std::memcpy(p.base + p.offset, in, size);
        return true;
    }
    for (std::uint32_t i = 0; i < size; ++i)
        p.base[(p.offset + i) & p.mask] = in[i];
    return true;
}

template <typename T>
inline T read(std::uint8_t* rdram, std::uint32_t address)
{
    T value{};
    readBytes(rdram, address, &value, sizeof(T));
    return value;
}

template <typename T>
inline bool write(std::uint8_t* rdram, std::uint32_t address, T value)
{
    return writeBytes(rdram, address, &value, sizeof(T));
}

} // namespace jxo::patchmem
