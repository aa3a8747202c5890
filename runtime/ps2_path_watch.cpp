// The path watch: its window, the tracer of single guest stores and the writer histogram; the window
// serves the bulk-write trace of the host routines as well.
#include "ps2_path_watch.h"
#include "runtime/machine/ps2_address_map.h"

#include "runtime/switches/ps2_env.h"
#include "runtime/ps2_r5900_context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <iostream>

// "1000000:40" gives base 0x1000000 and 0x40 bytes. Null keeps both defaults, but text with no
// leading hex digits, such as ":40", sets the base to 0.
Ps2PathWatchWindow ps2PathWatchParseWindow(const char* text)
{
    Ps2PathWatchWindow w;
    if (text == nullptr)
        return w;
    char* end = nullptr;
    w.base = static_cast<std::uint32_t>(std::strtoul(text, &end, 16));
    // The size follows the first colon, wherever the base's digits stopped.
    if (const char* colon = std::strchr(text, ':')) {
        const auto bytes = static_cast<std::uint32_t>(std::strtoul(colon + 1, nullptr, 16));
        if (bytes != 0)
            w.bytes = bytes;
    }
    return w;
}

namespace {

// Parsed at the first call and kept, so later changes to the environment have no effect.
const Ps2PathWatchWindow& window()
{
    static const Ps2PathWatchWindow parsed = ps2PathWatchParseWindow(jxo::env::text("JXO_PATH_WATCH"));
    return parsed;
}

} // namespace

bool ps2PathWatchArmedFromEnvironment()
{
    // Runs during static initialisation: the plain environment, not the cached lookups.
    const char* text = std::getenv("JXO_PATH_WATCH");
    return text != nullptr && text[0] != '\0';
}

bool ps2PathWatchHistEnabled()
{
    static const bool on = jxo::env::onWhenFirstNotZero("JXO_PATH_WATCH_HIST", jxo::env::Lookup::Cached);
    return on;
}

std::map<std::uint32_t, Ps2PathWatchHistEntry>& ps2PathWatchHist()
{
    // The map is never destroyed, so the reference stays valid even in code that runs during
    // program exit.
    static auto* hist = new std::map<std::uint32_t, Ps2PathWatchHistEntry>;
    return *hist;
}

void ps2PathWatchHistNote(std::uint32_t pc) { ++ps2PathWatchHist()[pc].count; }

void ps2TraceGuestWriteArmed(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size, std::uint64_t valueLow,
                             std::uint64_t valueHigh, const char* op, R5900Context* ctx)
{
    // An empty range that lies inside the window would still pass the overlap test, so size 0 is
    // turned away here.
    if (!rdram || size == 0)
        return;
    // Drops the segment bits so that mirrors of RDRAM match the window: 0x81EFFFA0 becomes
    // 0x1EFFFA0.
    const std::uint32_t a = address & ps2_map::kRdramMask;
    if (!ps2PathWatchIntersects(a, size))
        return;
    // Histogram mode returns before the log counter is touched, so counted writes use up none of
    // the printed lines. A store without a context is counted under pc 0.
    if (ps2PathWatchHistEnabled()) {
        ps2PathWatchHistNote(ctx ? ctx->pc : 0);
        return;
    }
    // The counter goes on rising past the limit; n starts at 0, so the printed numbers run from 1
    // to 4096.
    const std::uint32_t n = g_ps2PathWatchLogCount.fetch_add(1);
    if (n >= 4096)
        return;

    // The first watched byte before the store and, when the store covers it, after.
    const std::uint32_t w = window().base & ps2_map::kRdramMask;
    // The store has not happened yet, so RDRAM still holds the old byte; the new one has to be
    // taken from the value.
    const unsigned old = rdram[w];
    const bool covers = a <= w && std::uint64_t{w} < std::uint64_t{a} + size;
    unsigned next = 0;
    if (covers) {
        // Guest values are little-endian, so byte k sits 8 x k bits up. With a window base of
        // 0x1EFFFA9, a 16-byte store at 0x1EFFFA0 gives k = 9, the second byte of valueHigh. The
        // split at 8 also keeps each shift below 64.
        const std::uint32_t k = w - a;
        next = k < 8 ? static_cast<unsigned>((valueLow >> (8 * k)) & 0xFF)
                     : static_cast<unsigned>((valueHigh >> (8 * (k - 8))) & 0xFF);
    }
    const auto gpr = [ctx](int r) { return ctx ? static_cast<std::uint32_t>(ctx->gpr[r].low) : 0u; };
    std::uint32_t phase = 0;
    std::memcpy(&phase, rdram + 0x334E94, 4);

    std::ostream& out = std::cout;
    // std::hex stays set on the stream, so the caller's flags are saved here and put back after
    // the line is out.
    const std::ios_base::fmtflags flags = out.flags();
    out << std::dec << "[watch:path-write] #" << n + 1 << " op=" << op << std::hex << " addr=0x" << a << " size=0x"
        << size << " pc=0x" << (ctx ? ctx->pc : 0u) << " ra=0x" << gpr(31) << " sp=0x" << gpr(29) << " s1=0x" << gpr(17)
        << " s3=0x" << gpr(19) << " phase=0x" << phase << " vLo=0x" << valueLow;
    if (size > 8)
        out << " vHi=0x" << valueHigh;
    if (covers) {
        out << " firstByte:" << old << "->" << next;
        if (old != 0 && next == 0)
            out << " (ZEROED)";
    }
    // Writes to the same stream, so it must come before the newline; the bytes shown are those
    // from before the store.
    ps2PathWatchDumpPrefix(rdram);
    out << '\n';
    out.flush();
    out.flags(flags);
}

std::uint32_t ps2PathWatchWindowBase() { return window().base; }

std::uint32_t ps2PathWatchWindowBytes() { return window().bytes; }

bool ps2PathWatchIntersects(std::uint32_t address, std::uint32_t size)
{
    if (!g_ps2PathWatchArmed)
        return false;
    // Only the base is masked here, so callers pass an address already reduced to an RDRAM offset.
    // Both ranges are half-open: the default window ends at 0x1F001A0, and a store starting there
    // does not overlap.
    const std::uint64_t start = window().base & ps2_map::kRdramMask;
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
        // The cast prints a number instead of a character, and masking each index wraps a window
        // at the end of RDRAM round to its start.
        std::cout << static_cast<unsigned>(rdram[(window().base + i) & ps2_map::kRdramMask]);
    }
    std::cout.flags(flags);
}

void ps2PathWatchHistDump(const char* label)
{
    if (!ps2PathWatchHistEnabled())
        return;
    auto& hist = ps2PathWatchHist();
    // The sums need a pass of their own, because the listing below overwrites the dumped counts.
    // An entry with count 10 and dumped 4 adds 10 to total and 6 to delta.
    unsigned long long total = 0, delta = 0;
    for (const auto& [pc, entry] : hist) {
        total += entry.count;
        delta += entry.count - entry.dumped;
    }
    std::printf("[watch:hist] %s writers=%zu total=%llu delta=%llu\n", label ? label : "", hist.size(), total, delta);
    for (auto& [pc, entry] : hist) {
        if (entry.count == entry.dumped)
            continue;
        std::printf("  pc=%08x delta=%llu count=%llu\n", pc,
                    static_cast<unsigned long long>(entry.count - entry.dumped),
                    static_cast<unsigned long long>(entry.count));
        entry.dumped = entry.count;
    }
    std::fflush(stdout);
}
