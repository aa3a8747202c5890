// What the guest C-library routines share: register access, the size clamp of the block routines, the
// bulk-write trace, and the formatted-output engine over guest arguments.
#pragma once

#include "runtime/ps2_r5900_context.h"

#include <cstdint>
#include <string>

class PS2Runtime;

namespace ps2_libc {

// Argument k (0..7 = a0..a3, t0..t3) as the low 32 bits of its register.
inline std::uint32_t arg(const R5900Context* ctx, int k) { return static_cast<std::uint32_t>(ctx->gpr[4 + k].low); }

// v0 as a 128-bit value: a signed result sign-extended, the high 64 bits zero.
inline void setReturnSigned(R5900Context* ctx, std::int64_t value)
{
    ctx->gpr[2].low = static_cast<std::uint64_t>(value);
    ctx->gpr[2].high = 0;
}
inline void setReturn32(R5900Context* ctx, std::uint32_t value)
{
    setReturnSigned(ctx, static_cast<std::int32_t>(value));
}

// The size of a block operation, at most 32 MiB: a larger one is clamped, with a warning line on
// standard error for the first sixteen clamps of each operation name (a null name is "memop").
std::uint32_t sanitizeMemTransferSize(std::uint32_t size, const char* name);

// Reports a guest range written by a host routine to the path watch: one line on standard output
// when the watch is armed and the range meets its window, at most 4096 lines in all.
void ps2TraceGuestRangeWrite(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size, const char* name,
                             R5900Context* context);

// One walk over a routine's variadic arguments: slots 0..7 are a0..a3 and t0..t3, slot k >= 8 the word
// at sp + 16 + 4 (k - 8); a 64-bit value starts at an even slot and takes two.
struct Ps2VarArgCursor {
    std::uint8_t* rdram = nullptr;
    R5900Context* context = nullptr;
    PS2Runtime* runtime = nullptr;
    std::uint32_t firstSlot = 0;
    std::uint32_t stackBase = 0;
    std::uint32_t nextSlot = 0;

    Ps2VarArgCursor(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t firstSlot);
    std::uint32_t readWordAtSlot(std::uint32_t slot) const;
    std::uint32_t next32();
    std::uint64_t next64();
};

// The text of a guest format string with its arguments from the registers and stack (from slot
// `firstSlot`) or from a guest argument list at `argumentList`.
std::string formatPs2StringWithArgs(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime,
                                    const std::string& format, std::uint32_t firstSlot);
std::string formatPs2StringWithVaList(std::uint8_t* rdram, PS2Runtime* runtime, const std::string& format,
                                      std::uint32_t argumentList);

// A guest string as far as its terminator or the end of its host buffer, whichever comes first; "" for
// an address that does not translate. `ok` tells whether it translated.
std::string guestStringToRegionEnd(std::uint8_t* rdram, std::uint32_t address, bool* ok = nullptr);

} // namespace ps2_libc
