// The runtime's load and store calls: the slow path of translated code's memory access for hardware
// registers, VU memories, GS privileged registers, the scratchpad, the BIOS window and mapped segments.
#include "ps2_runtime.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/hardware/ps2_ee_registers.h"

#include "runtime/switches/ps2_env.h"
#include "runtime/machine/ps2_memory_fault.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ps2_map::kScratchpadBase;
constexpr std::uint32_t kScratchpadEnd = ps2_map::kScratchpadLast;
constexpr std::uint32_t kDmaStateOffset = 0x346E84;
constexpr std::uint32_t kDmaMaskOffset = 0x346E80;

bool dmaKickDiagnosticEnabled()
{
    static const bool enabled = jxo::env::onWhenNotExactlyZero("JXO_DMA_KICK_PC");
    return enabled;
}

Ps2U64x2 toLanes(unsigned __int128 value)
{
    return Ps2U64x2{static_cast<std::uint64_t>(value), static_cast<std::uint64_t>(value >> 64)};
}

unsigned __int128 fromLanes(Ps2U64x2 value) { return (static_cast<unsigned __int128>(value[1]) << 64) | value[0]; }

// A memory fault with a register file to record it becomes a guest address error; without one there
// is nowhere to record it, so the fault goes to the caller.
void signalOrRethrow(R5900Context* ctx, PS2Exception kind)
{
    if (!ctx)
        throw;
    PS2Runtime::SignalException(ctx, kind);
}

template <typename T>
bool scratchpadHit(std::uint32_t address, std::uint8_t* scratchpad)
{
    return address >= kScratchpadBase && address <= kScratchpadEnd && (address % sizeof(T)) == 0 && g_jxoSprFastV1
           && !g_ps2PathWatchArmed && scratchpad != nullptr;
}

// A load: the scratchpad fast path, else the PS2Memory read; a memory fault is an address error on load.
template <typename T, typename Read>
T load(PS2Memory& memory, R5900Context* ctx, std::uint32_t address, Read read)
{
    std::uint8_t* const scratchpad = memory.getScratchpad();
    if (scratchpadHit<T>(address, scratchpad)) {
        T value;
        std::memcpy(&value, scratchpad + (address - kScratchpadBase), sizeof value);
        return value;
    }
    try {
        return read();
    } catch (const jxo::GuestMemoryFault&) {
        signalOrRethrow(ctx, PS2Exception::AddressErrorLoad);
        return T{};
    }
}

void printDmaKick(PS2Memory& memory, std::uint8_t* rdram, const R5900Context* ctx, std::uint32_t address,
                  std::uint32_t value)
{
    const std::uint32_t madr = memory.readIORegister(address | 0x10);
    const std::uint32_t tadr = memory.readIORegister(address | 0x30);
    std::uint32_t state = 0, mask = 0;
    if (rdram) {
        std::memcpy(&state, rdram + kDmaStateOffset, sizeof state);
        std::memcpy(&mask, rdram + kDmaMaskOffset, sizeof mask);
    }
    std::fprintf(stderr, "[dma-kick] chcr=%08x val=%08x guest-pc=%08x ra=%08x state=%u mask=%u madr=%08x tadr=%08x\n",
                 address, value, ctx->pc, static_cast<std::uint32_t>(ctx->gpr[31].low), state, mask, madr, tadr);
}

// A store: the scratchpad fast path, else the write trace and the PS2Memory write; a memory fault is an
// address error on store.
template <typename T, typename Write>
void store(PS2Memory& memory, std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address, T value, std::uint64_t low,
           std::uint64_t high, const char* label, Write write)
{
    std::uint8_t* const scratchpad = memory.getScratchpad();
    if (scratchpadHit<T>(address, scratchpad)) {
        std::memcpy(scratchpad + (address - kScratchpadBase), &value, sizeof value);
        return;
    }
    if (g_ps2PathWatchArmed)
        ps2TraceGuestWriteArmed(rdram, address, sizeof(T), low, high, label, ctx);
    // A 32-bit write that starts a DMA channel (STR in the first word of a register page, from the page
    // after the timers' up to the GIF channel's) names the guest code that started it. The two timer
    // pages are left out: their words at +0x10 and +0x30 are timer registers, which only the guest-time
    // hooks may read, and a diagnostic must not end the run.
    if constexpr (sizeof(T) == 4) {
        if (ps2_regs::chcrStarted(value) && address > ps2_regs::kTimerPagesLast && address <= ps2_regs::kGifChcr
            && (address & 0xFFFu) == 0 && ctx && dmaKickDiagnosticEnabled())
            printDmaKick(memory, rdram, ctx, address, value);
    }
    try {
        write();
    } catch (const jxo::GuestMemoryFault&) {
        signalOrRethrow(ctx, PS2Exception::AddressErrorStore);
    }
}

} // namespace

std::uint32_t PS2Runtime::Load8(std::uint8_t*, R5900Context* ctx, std::uint32_t address)
{
    return load<std::uint8_t>(memory, ctx, address, [&] { return memory.read8(address); });
}
std::uint32_t PS2Runtime::Load16(std::uint8_t*, R5900Context* ctx, std::uint32_t address)
{
    return load<std::uint16_t>(memory, ctx, address, [&] { return memory.read16(address); });
}
std::uint32_t PS2Runtime::Load32(std::uint8_t*, R5900Context* ctx, std::uint32_t address)
{
    return load<std::uint32_t>(memory, ctx, address, [&] { return memory.read32(address); });
}
std::uint64_t PS2Runtime::Load64(std::uint8_t*, R5900Context* ctx, std::uint32_t address)
{
    return load<std::uint64_t>(memory, ctx, address, [&] { return memory.read64(address); });
}
Ps2U64x2 PS2Runtime::Load128(std::uint8_t*, R5900Context* ctx, std::uint32_t address)
{
    return toLanes(load<unsigned __int128>(memory, ctx, address, [&] { return memory.read128(address); }));
}

void PS2Runtime::Store8(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address, std::uint8_t value)
{
    store(memory, rdram, ctx, address, value, value, 0, "WRITE8", [&] { memory.write8(address, value); });
}
void PS2Runtime::Store16(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address, std::uint16_t value)
{
    store(memory, rdram, ctx, address, value, value, 0, "WRITE16", [&] { memory.write16(address, value); });
}
void PS2Runtime::Store32(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address, std::uint32_t value)
{
    store(memory, rdram, ctx, address, value, value, 0, "WRITE32", [&] { memory.write32(address, value); });
}
void PS2Runtime::Store64(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address, std::uint64_t value)
{
    store(memory, rdram, ctx, address, value, value, 0, "WRITE64", [&] { memory.write64(address, value); });
}
void PS2Runtime::Store128(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address, Ps2U64x2 value)
{
    const unsigned __int128 wide = fromLanes(value);
    store(memory, rdram, ctx, address, wide, value[0], value[1], "WRITE128", [&] { memory.write128(address, wide); });
}

std::uint32_t ps2RuntimeLoad8(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address)
{
    return runtime->Load8(rdram, context, address);
}
std::uint32_t ps2RuntimeLoad16(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address)
{
    return runtime->Load16(rdram, context, address);
}
std::uint32_t ps2RuntimeLoad32(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address)
{
    return runtime->Load32(rdram, context, address);
}
std::uint64_t ps2RuntimeLoad64(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address)
{
    return runtime->Load64(rdram, context, address);
}
Ps2U64x2 ps2RuntimeLoad128(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address)
{
    return runtime->Load128(rdram, context, address);
}
void ps2RuntimeStore8(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address,
                      std::uint8_t value)
{
    runtime->Store8(rdram, context, address, value);
}
void ps2RuntimeStore16(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address,
                       std::uint16_t value)
{
    runtime->Store16(rdram, context, address, value);
}
void ps2RuntimeStore32(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address,
                       std::uint32_t value)
{
    runtime->Store32(rdram, context, address, value);
}
void ps2RuntimeStore64(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address,
                       std::uint64_t value)
{
    runtime->Store64(rdram, context, address, value);
}
void ps2RuntimeStore128(PS2Runtime* runtime, std::uint8_t* rdram, R5900Context* context, std::uint32_t address,
                        Ps2U64x2 value)
{
    runtime->Store128(rdram, context, address, value);
}
