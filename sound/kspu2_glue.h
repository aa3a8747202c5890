// The glue between the runtime and the host sound driver: the hook table the sound glue fills.
#pragma once

#include <cstdint>

class PS2Runtime;
struct R5900Context;

// The four hooks, in this order; each may be null (no sound driver linked in).
struct Gate8AudioHooksV1 {
    // A guest sceSifCallRpc: (rdram, context, runtime, server id, client, rpc number, mode, send
    // address, send size, receive address, receive size, end function, end parameter) -> 0 when the
    // sound glue does not take the call, 1 for a blocking call it took, 2 for an asynchronous one.
    int (*onSifCallRpc)(std::uint8_t*, R5900Context*, PS2Runtime*, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t) = nullptr;
    // A write into the guest-visible IOP heap: (address, bytes, length).
    void (*onIopWrite)(std::uint32_t, const std::uint8_t*, std::uint64_t) = nullptr;
    // Runs due sound-driver work (and its guest callbacks) at an admission step.
    void (*onService)(PS2Runtime*, R5900Context*) = nullptr;
    // May the lazy window advance to `cycle`?
    bool (*onIdle)(PS2Runtime*, std::uint64_t) = nullptr;
};

extern Gate8AudioHooksV1 g_gate8AudioHooksV1;
