// The path watch's tracer and its window. Until the watch itself is built, single stores have
// nothing to record; the window serves the bulk-write trace of the host routines.
#include "ps2_path_watch.h"

#include "runtime/ps2_env.h"

#include <cstdlib>
#include <ios>
#include <iostream>

namespace {

struct Window {
    std::uint32_t base = 0x1EFFFA0;
    std::uint32_t bytes = 512;
};

const Window& window()
{
    static const Window parsed = [] {
        Window w;
        const char* text = jxo::env::text("JXO_PATH_WATCH");
        if (text == nullptr)
            return w;
        char* end = nullptr;
        w.base = static_cast<std::uint32_t>(std::strtoul(text, &end, 16));
        if (end && *end == ':') {
            const auto bytes = static_cast<std::uint32_t>(std::strtoul(end + 1, nullptr, 16));
            if (bytes != 0)
                w.bytes = bytes;
        }
        return w;
    }();
    return parsed;
}

} // namespace

void ps2TraceGuestWriteArmed(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint64_t, std::uint64_t, const char*, R5900Context*) {}

std::uint32_t ps2PathWatchWindowBase() { return window().base; }

std::uint32_t ps2PathWatchWindowBytes() { return window().bytes; }

bool ps2PathWatchIntersects(std::uint32_t address, std::uint32_t size)
{
    if (!g_ps2PathWatchArmed)
        return false;
    const std::uint64_t start = window().base & 0x1FFFFFFu;
    const std::uint64_t end = start + window().bytes;
    const std::uint64_t first = address;
    const std::uint64_t last = first + size;
    return first < end && start < last;
}

void ps2PathWatchDumpPrefix(const std::uint8_t* rdram)
{
    if (!rdram)
        return;
    const std::ios_base::fmtflags flags = std::cout.flags();
    std::cout << " buf=" << std::hex;
    for (std::uint32_t i = 0; i < 16; ++i) {
        if (i != 0)
            std::cout << '.';
        std::cout << static_cast<unsigned>(rdram[(window().base + i) & 0x1FFFFFFu]);
    }
    std::cout.flags(flags);
}
