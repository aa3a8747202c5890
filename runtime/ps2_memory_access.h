// Guest memory access as translated code performs it: ordinary RDRAM addresses inline in the host copy
// of RDRAM (wrapping at its end), every other address through the runtime's load and store calls; and
// the guest exception entry that those calls and translated code use. Included by translated sources,
// so it stays small and pulls in nothing of the runtime.
#pragma once

#include "ps2_path_watch.h"
#include "ps2_r5900_context.h"

#include <cstdint>
#include <cstring>

class PS2Runtime;

// A 128-bit guest value as two 64-bit lanes, lane 0 the low half.
typedef std::uint64_t Ps2U64x2 __attribute__((vector_size(16)));

// Exception kinds, numbered as the Cause register's ExcCode field.
enum class PS2Exception : std::uint32_t {
    TlbLoad = 2,
    AddressErrorLoad = 4,
    AddressErrorStore = 5,
    Breakpoint = 9,
    Overflow = 12,
};

// On: aligned scratchpad accesses are served by the runtime's calls without entering PS2Memory.
extern bool g_jxoSprFastV1;

inline constexpr std::uint32_t kPs2RdramMask = 0x1FFFFFF;
inline constexpr std::uint32_t kPs2RdramSize = 0x2000000;

// True when the access must go through the runtime: the scratchpad, the EE registers, the VU memories,
// the GS privileged registers, the BIOS window and the TLB-mapped segments. Everything else is RDRAM
// (the mirrors included) and is accessed inline after masking.
inline bool ps2IsSpecialAddress(std::uint32_t address)
{
    const std::uint32_t segment = address >> 28;
    if (segment == 0x0 || segment == 0x8 || segment == 0xA)
        return false;
    if (address >= 0xC0000000u || segment == 0x7)
        return true;
    const std::uint32_t p = address >= 0x80000000u ? (address & 0x1FFFFFFFu) : address;
    return (p & 0x7FC00000u) == 0x1FC00000u || (p & 0x7FFF0000u) == 0x10000000u || (p & 0x7FFFE000u) == 0x12000000u
           || (p & 0x7FFF0000u) == 0x11000000u;
}

// Byte-wise copies that wrap at the end of RDRAM: byte i comes from or goes to (address + i) AND 0x1FFFFFF.
inline void Ps2FastReadWrapped(const std::uint8_t* rdram, std::uint32_t address, void* destination, std::uint32_t size)
{
    auto* out = static_cast<std::uint8_t*>(destination);
    for (std::uint32_t i = 0; i < size; ++i)
        out[i] = rdram[(address + i) & kPs2RdramMask];
}
inline void Ps2FastWriteWrapped(std::uint8_t* rdram, std::uint32_t address, const void* source, std::uint32_t size)
{
    const auto* in = static_cast<const std::uint8_t*>(source);
    for (std::uint32_t i = 0; i < size; ++i)
        rdram[(address + i) & kPs2RdramMask] = in[i];
}

// Records a guest exception in the context's COP0 registers and moves pc to its vector. No handler
// runs; the caller continues with whatever pc it sets next.
inline void ps2SignalException(R5900Context* context, std::uint32_t kind)
{
    const bool delaySlot = context->inDelaySlot != 0;
    const std::uint32_t epc = delaySlot ? context->branchPc : context->pc;
    const std::uint32_t cause = (context->cop0Cause & 0x7FFFFF83u) | ((kind & 0x1Fu) << 2) | (delaySlot ? 0x80000000u : 0u);
    const std::uint32_t status = context->cop0Status;
    context->cop0Epc = epc;
    context->cop0Cause = cause;
    context->cop0Status = status | 2u;
    context->pc = (status & 0x400000u) != 0 ? 0xBFC00200u : (kind == 2 ? 0x80000000u : 0x80000080u);
    context->inDelaySlot = 0;
}

// The runtime's load and store calls (PS2Runtime::Load8 ... Store128) for code that sees the runtime
// only as a pointer.
std::uint32_t ps2RuntimeLoad8(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address);
std::uint32_t ps2RuntimeLoad16(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address);
std::uint32_t ps2RuntimeLoad32(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address);
std::uint64_t ps2RuntimeLoad64(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address);
Ps2U64x2 ps2RuntimeLoad128(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address);
void ps2RuntimeStore8(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address, std::uint8_t value);
void ps2RuntimeStore16(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address, std::uint16_t value);
void ps2RuntimeStore32(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address, std::uint32_t value);
void ps2RuntimeStore64(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address, std::uint64_t value);
void ps2RuntimeStore128(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address, Ps2U64x2 value);

namespace ps2_memory_access_detail {

template <typename T>
inline T readRdram(const std::uint8_t* rdram, std::uint32_t address)
{
    T value;
    const std::uint32_t offset = address & kPs2RdramMask;
    if (offset + sizeof(T) <= kPs2RdramSize)
        std::memcpy(&value, rdram + offset, sizeof(T));
    else
        Ps2FastReadWrapped(rdram, address, &value, sizeof(T));
    return value;
}

template <typename T>
inline void writeRdram(std::uint8_t* rdram, std::uint32_t address, T value)
{
    const std::uint32_t offset = address & kPs2RdramMask;
    if (offset + sizeof(T) <= kPs2RdramSize)
        std::memcpy(rdram + offset, &value, sizeof(T));
    else
        Ps2FastWriteWrapped(rdram, address, &value, sizeof(T));
}

inline void traceWrite(std::uint8_t* rdram, R5900Context* context, std::uint32_t address, std::uint32_t size,
                       std::uint64_t low, std::uint64_t high, const char* label)
{
    if (g_ps2PathWatchArmed)
        ps2TraceGuestWriteArmed(rdram, address, size, low, high, label, context);
}

} // namespace ps2_memory_access_detail

// The inline loads and stores of translated code.
inline std::uint32_t ps2Load8(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t address)
{
    if (ps2IsSpecialAddress(address))
        return ps2RuntimeLoad8(runtime, rdram, context, address);
    return ps2_memory_access_detail::readRdram<std::uint8_t>(rdram, address);
}
inline std::uint32_t ps2Load16(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t address)
{
    if (ps2IsSpecialAddress(address))
        return ps2RuntimeLoad16(runtime, rdram, context, address);
    return ps2_memory_access_detail::readRdram<std::uint16_t>(rdram, address);
}
inline std::uint32_t ps2Load32(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t address)
{
    if (ps2IsSpecialAddress(address))
        return ps2RuntimeLoad32(runtime, rdram, context, address);
    return ps2_memory_access_detail::readRdram<std::uint32_t>(rdram, address);
}
inline std::uint64_t ps2Load64(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t address)
{
    if (ps2IsSpecialAddress(address))
        return ps2RuntimeLoad64(runtime, rdram, context, address);
    return ps2_memory_access_detail::readRdram<std::uint64_t>(rdram, address);
}
inline Ps2U64x2 ps2Load128(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t address)
{
    if (ps2IsSpecialAddress(address))
        return ps2RuntimeLoad128(runtime, rdram, context, address);
    return ps2_memory_access_detail::readRdram<Ps2U64x2>(rdram, address);
}

inline void ps2Store8(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t address, std::uint8_t value)
{
    if (ps2IsSpecialAddress(address))
        return ps2RuntimeStore8(runtime, rdram, context, address, value);
    ps2_memory_access_detail::traceWrite(rdram, context, address, 1, value, 0, "WRITE8");
    ps2_memory_access_detail::writeRdram(rdram, address, value);
}
inline void ps2Store16(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t address, std::uint16_t value)
{
    if (ps2IsSpecialAddress(address))
        return ps2RuntimeStore16(runtime, rdram, context, address, value);
    ps2_memory_access_detail::traceWrite(rdram, context, address, 2, value, 0, "WRITE16");
    ps2_memory_access_detail::writeRdram(rdram, address, value);
}
inline void ps2Store32(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t address, std::uint32_t value)
{
    if (ps2IsSpecialAddress(address))
        return ps2RuntimeStore32(runtime, rdram, context, address, value);
    ps2_memory_access_detail::traceWrite(rdram, context, address, 4, value, 0, "WRITE32");
    ps2_memory_access_detail::writeRdram(rdram, address, value);
}
inline void ps2Store64(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t address, std::uint64_t value)
{
    if (ps2IsSpecialAddress(address))
        return ps2RuntimeStore64(runtime, rdram, context, address, value);
    ps2_memory_access_detail::traceWrite(rdram, context, address, 8, value, 0, "WRITE64");
    ps2_memory_access_detail::writeRdram(rdram, address, value);
}
inline void ps2Store128(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t address, Ps2U64x2 value)
{
    if (ps2IsSpecialAddress(address))
        return ps2RuntimeStore128(runtime, rdram, context, address, value);
    ps2_memory_access_detail::traceWrite(rdram, context, address, 16, value[0], value[1], "WRITE128");
    ps2_memory_access_detail::writeRdram(rdram, address, value);
}
