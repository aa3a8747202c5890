// Guest memory access as translated code performs it: ordinary RDRAM addresses inline (the RDRAM
// access of the translated-code interface), every other address through the runtime's load and store
// calls, with the write trace of the path watch in between; and the guest exception entry that those
// calls and translated code use. Included by translated sources, so it stays small and pulls in nothing
// of the runtime.
#pragma once

#include "ps2_path_watch.h"
#include "ps2_r5900_context.h"
#include "ps2_translated_code.h"

#include <cstdint>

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

// Records a guest exception in the context's COP0 registers and moves pc to its vector. No handler
// runs; the caller continues with whatever pc it sets next.
inline void ps2SignalException(R5900Context* context, std::uint32_t kind)
{
    const bool delaySlot = context->inDelaySlot != 0;
    const std::uint32_t epc = delaySlot ? context->branchPc : context->pc;
    const std::uint32_t cause =
        (context->cop0Cause & 0x7FFFFF83u) | ((kind & 0x1Fu) << 2) | (delaySlot ? 0x80000000u : 0u);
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
void ps2RuntimeStore8(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address,
                      std::uint8_t value);
void ps2RuntimeStore16(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address,
                       std::uint16_t value);
void ps2RuntimeStore32(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address,
                       std::uint32_t value);
void ps2RuntimeStore64(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address,
                       std::uint64_t value);
void ps2RuntimeStore128(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address,
                        Ps2U64x2 value);

namespace ps2_memory_access_detail {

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
    if (PS2RuntimeBase::isSpecialAddress(address))
        return ps2RuntimeLoad8(runtime, rdram, context, address);
    return ps2ReadRdram<std::uint8_t>(rdram, address);
}
inline std::uint32_t ps2Load16(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t address)
{
    if (PS2RuntimeBase::isSpecialAddress(address))
        return ps2RuntimeLoad16(runtime, rdram, context, address);
    return ps2ReadRdram<std::uint16_t>(rdram, address);
}
inline std::uint32_t ps2Load32(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t address)
{
    if (PS2RuntimeBase::isSpecialAddress(address))
        return ps2RuntimeLoad32(runtime, rdram, context, address);
    return ps2ReadRdram<std::uint32_t>(rdram, address);
}
inline std::uint64_t ps2Load64(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t address)
{
    if (PS2RuntimeBase::isSpecialAddress(address))
        return ps2RuntimeLoad64(runtime, rdram, context, address);
    return ps2ReadRdram<std::uint64_t>(rdram, address);
}
inline Ps2U64x2 ps2Load128(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t address)
{
    if (PS2RuntimeBase::isSpecialAddress(address))
        return ps2RuntimeLoad128(runtime, rdram, context, address);
    return ps2ReadRdram<Ps2U64x2>(rdram, address);
}

inline void ps2Store8(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t address,
                      std::uint8_t value)
{
    if (PS2RuntimeBase::isSpecialAddress(address))
        return ps2RuntimeStore8(runtime, rdram, context, address, value);
    ps2_memory_access_detail::traceWrite(rdram, context, address, 1, value, 0, "WRITE8");
    ps2WriteRdram(rdram, address, value);
}
inline void ps2Store16(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t address,
                       std::uint16_t value)
{
    if (PS2RuntimeBase::isSpecialAddress(address))
        return ps2RuntimeStore16(runtime, rdram, context, address, value);
    ps2_memory_access_detail::traceWrite(rdram, context, address, 2, value, 0, "WRITE16");
    ps2WriteRdram(rdram, address, value);
}
inline void ps2Store32(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t address,
                       std::uint32_t value)
{
    if (PS2RuntimeBase::isSpecialAddress(address))
        return ps2RuntimeStore32(runtime, rdram, context, address, value);
    ps2_memory_access_detail::traceWrite(rdram, context, address, 4, value, 0, "WRITE32");
    ps2WriteRdram(rdram, address, value);
}
inline void ps2Store64(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t address,
                       std::uint64_t value)
{
    if (PS2RuntimeBase::isSpecialAddress(address))
        return ps2RuntimeStore64(runtime, rdram, context, address, value);
    ps2_memory_access_detail::traceWrite(rdram, context, address, 8, value, 0, "WRITE64");
    ps2WriteRdram(rdram, address, value);
}
inline void ps2Store128(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t address,
                        Ps2U64x2 value)
{
    if (PS2RuntimeBase::isSpecialAddress(address))
        return ps2RuntimeStore128(runtime, rdram, context, address, value);
    ps2_memory_access_detail::traceWrite(rdram, context, address, 16, value[0], value[1], "WRITE128");
    ps2WriteRdram(rdram, address, value);
}
