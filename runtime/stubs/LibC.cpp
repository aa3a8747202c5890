// The guest C library's allocator on the runtime's guest heap, and the routines whose result is fixed.
#include "runtime/stubs/ps2_libc.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/ps2_runtime.h"
#include "runtime/machine/ps2_memory.h"

#include <cstdint>
#include <cstring>

using ps2_libc::arg;
using ps2_libc::setReturn32;

namespace {

// Sets the result and also resumes the guest at its return address. The allocator routines set
// only the result and leave pc as it was.
void returnWith(R5900Context* ctx, std::uint32_t value)
{
    setReturn32(ctx, value);
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

// Without a runtime there is no guest heap, so the caller gets 0, the guest's null pointer.
void allocate(R5900Context* ctx, PS2Runtime* runtime, std::uint32_t size, std::uint32_t alignment)
{
    setReturn32(ctx, runtime ? runtime->guestMalloc(size, alignment) : 0u);
}

void reallocate(R5900Context* ctx, PS2Runtime* runtime, std::uint32_t address, std::uint32_t size)
{
    setReturn32(ctx, runtime ? runtime->guestRealloc(address, size, 16) : 0u);
}

void allocateZeroed(R5900Context* ctx, PS2Runtime* runtime, std::uint32_t count, std::uint32_t size)
{
    // Multiplied in 64 bits so that an oversized request is seen: 0x10000 * 0x10000 gives
    // 0x100000000 and is refused, where 32 bits would wrap to 0.
    const std::uint64_t product = static_cast<std::uint64_t>(count) * size;
    if (!runtime || count == 0 || size == 0 || product > 0xFFFFFFFFull) {
        setReturn32(ctx, 0);
        return;
    }
    const std::uint32_t address = runtime->guestMalloc(static_cast<std::uint32_t>(product), 16);
    std::uint8_t* const rdram = runtime->memory.getRDRAM();
    // The block is cleared only when it lies wholly inside RDRAM, so memset cannot run past the
    // host buffer. The sum is 64-bit because product is, so it cannot wrap and pass the test.
    if (address != 0 && rdram && (address & ps2_map::kRdramMask) + product <= ps2_map::kRdramSize)
        std::memset(rdram + (address & ps2_map::kRdramMask), 0, static_cast<std::size_t>(product));
    setReturn32(ctx, address);
}

// Freeing address 0 does nothing, as in C.
void release(PS2Runtime* runtime, std::uint32_t address)
{
    if (runtime && address != 0)
        runtime->guestFree(address);
}

} // namespace

namespace ps2_stubs {

void malloc(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) { allocate(ctx, runtime, arg(ctx, 0), 16); }
// In the _r variants argument 0 is the C library's reentrancy pointer. It is ignored, and the real
// arguments start one place later.
void malloc_r(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) { allocate(ctx, runtime, arg(ctx, 1), 16); }
void memalign(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    // The guest passes alignment first and size second, the reverse of allocate's parameters.
    allocate(ctx, runtime, arg(ctx, 1), arg(ctx, 0));
}
void memalign_r(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    allocate(ctx, runtime, arg(ctx, 2), arg(ctx, 1));
}
void calloc(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    allocateZeroed(ctx, runtime, arg(ctx, 0), arg(ctx, 1));
}
void calloc_r(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    allocateZeroed(ctx, runtime, arg(ctx, 1), arg(ctx, 2));
}
void realloc(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    reallocate(ctx, runtime, arg(ctx, 0), arg(ctx, 1));
}
void realloc_r(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    reallocate(ctx, runtime, arg(ctx, 1), arg(ctx, 2));
}
void free(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) { release(runtime, arg(ctx, 0)); }
void free_r(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) { release(runtime, arg(ctx, 1)); }

void malloc_extend_top(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturn32(ctx, 0); }
void malloc_trim_r(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturn32(ctx, 0); }
// The lock pair does nothing and leaves the result register alone.
void __malloc_lock(std::uint8_t*, R5900Context*, PS2Runtime*) {}
void __malloc_unlock(std::uint8_t*, R5900Context*, PS2Runtime*) {}

void ret0(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { returnWith(ctx, 0); }
void ret1(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { returnWith(ctx, 1); }
// Hands the caller's first argument back as the result.
void reta0(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { returnWith(ctx, arg(ctx, 0)); }

} // namespace ps2_stubs
