// Guest memory as host routines and kernel services reach it: the guest address rule, the range rule
// that keeps a whole record inside one host buffer, the bounded guest string read, word reads, range
// writes and the way back from a host pointer.
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/machine/ps2_memory.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/ps2_runtime.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <sstream>

namespace {

using ps2_map::kRdramSize;
using ps2_map::kScratchpadSize;

using ps2_map::inScratchpadWindow;

} // namespace

std::uint8_t* getMemPtr(std::uint8_t* rdram, std::uint32_t address)
{
    if (!rdram)
        return nullptr;
    if (inScratchpadWindow(address)) {
        std::uint8_t* const scratchpad = ps2ScratchpadHostPtrStorage();
        return scratchpad ? scratchpad + (address & ps2_map::kScratchpadMask) : nullptr;
    }
    if ((address & 0x40000000u) == 0)
        return rdram + (address & ps2_map::kRdramMask);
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
        offset = address & ps2_map::kScratchpadMask;
        size = kScratchpadSize;
    } else {
        base = rdram;
        offset = (address & 0x40000000u) == 0 ? (address & ps2_map::kRdramMask) : 0;
        size = kRdramSize;
    }
    if (!base || length > size || offset + length > size)
        return nullptr;
    return base + offset;
}

std::string readPs2CStringBounded(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address, std::uint32_t limit)
{
    std::string text;
    if (address == 0 || (!rdram && !runtime))
        return text;
    text.reserve(128);
    // A string held in host memory ends with the region its first byte lies in: the address after the
    // last byte of RDRAM (or of the scratchpad) maps back to the region's start, which holds other data.
    if (getMemPtr(rdram, address))
        limit = std::min(limit, guestRoom(rdram, address));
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

std::string boundedForLog(const std::string& path)
{
    return path.size() <= kLogPathLimit ? path : path.substr(0, kLogPathLimit) + "...";
}

std::uint32_t guestRoom(std::uint8_t* rdram, std::uint32_t address)
{
    if (!rdram)
        return 0;
    if (inScratchpadWindow(address))
        return ps2ScratchpadHostPtrStorage() ? kScratchpadSize - (address & ps2_map::kScratchpadMask) : 0;
    if ((address & 0x40000000u) == 0)
        return kRdramSize - (address & ps2_map::kRdramMask);
    return kRdramSize;
}

bool tryReadWordFromGuest(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address, std::uint32_t& word)
{
    if (const std::uint8_t* host = getMemPtr(rdram, address); host && guestRoom(rdram, address) >= 4) {
        word = static_cast<std::uint32_t>(host[0]) | static_cast<std::uint32_t>(host[1]) << 8
               | static_cast<std::uint32_t>(host[2]) << 16 | static_cast<std::uint32_t>(host[3]) << 24;
        return true;
    }
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint32_t at = address + i; // the word's bytes wrap as the guest's addresses do
        std::uint32_t byte = 0;
        if (const std::uint8_t* host = getMemPtr(rdram, at)) {
            byte = *host;
        } else if (runtime) {
            try {
                byte = runtime->memory.read8(at);
            } catch (const std::exception&) {
                return false;
            }
        } else {
            return false;
        }
        value |= byte << (8 * i);
    }
    word = value;
    return true;
}

bool writeGuestBytes(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address, const void* bytes,
                     std::uint32_t length)
{
    if (!bytes || length == 0)
        return true;
    const auto* source = static_cast<const std::uint8_t*>(bytes);
    // Directly while every byte translates: in chunks, each up to the end of its host buffer.
    std::uint64_t done = 0;
    while (done < length) {
        const std::uint64_t at = static_cast<std::uint64_t>(address) + done;
        if (at > 0xFFFFFFFFull)
            return false;
        std::uint8_t* host = getMemPtr(rdram, static_cast<std::uint32_t>(at));
        if (!host)
            break;
        const std::uint64_t room = guestRoom(rdram, static_cast<std::uint32_t>(at));
        std::uint64_t chunk = std::min<std::uint64_t>(length - done, room);
        chunk = std::min<std::uint64_t>(chunk, 0x100000000ull - at);
        std::memcpy(host, source + done, static_cast<std::size_t>(chunk));
        done += chunk;
    }
    if (done == length)
        return true;
    // A byte that does not translate: the whole range again through guest memory.
    if (!runtime)
        return false;
    for (std::uint64_t i = 0; i < length; ++i) {
        const std::uint64_t at = static_cast<std::uint64_t>(address) + i;
        if (at > 0xFFFFFFFFull)
            return false;
        try {
            runtime->memory.write8(static_cast<std::uint32_t>(at), source[i]);
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

std::uint32_t hostPtrToPs2Addr(const std::uint8_t* rdram, const void* hostPointer)
{
    const auto pointer = reinterpret_cast<std::uintptr_t>(hostPointer);
    const auto base = reinterpret_cast<std::uintptr_t>(rdram);
    if (rdram && pointer >= base && pointer - base < kRdramSize)
        return static_cast<std::uint32_t>(pointer - base);
    std::ostringstream line;
    line << "Warning: hostPtrToPs2Addr failed - host pointer " << hostPointer << " is outside rdram range ["
         << static_cast<const void*>(rdram) << ", " << reinterpret_cast<const void*>(base + kRdramSize) << ")\n";
    std::cerr << line.str();
    return 0;
}
