/*
 * Walks GIF packets tag by tag, remembers the latest ones in a ring and reports the first bad ones
 * on standard error. checkSpan is the way in: it asks mapped whether the memory may be read, lets
 * landOf walk the tags, stores the outcome as a RingEntry and then decides what to print. An entry
 * holds the packet's address and a copy of its first tag word, not its data, so dumpRing needs no
 * packet memory and can also run from the fatal-signal handler.
 */
#include "ps2_gif_guard.h"

#include "ps2_env.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace jxo::gifguard {
namespace {

std::atomic<std::uint32_t> g_seq{0};
// Counts on without being reduced to a slot; users take it modulo kRingSize. As 64 divides 2^32,
// the slot order survives a wrap of the counter.
std::atomic<std::uint32_t> g_ringPos{0};
RingEntry g_ring[kRingSize];
// These go up with each failure of their kind, printed or not, and are compared with the limits
// below.
std::atomic<std::uint32_t> s_shortReported{0};
std::atomic<std::uint32_t> s_reported{0};

constexpr std::uint32_t kShortReports = 8;
constexpr std::uint32_t kUnmappedReports = 4;
// Bounds the walk: 1,048,576 empty tags of 16 bytes cover 16 MiB.
constexpr std::uint32_t kMaxTags = 1u << 20;

// Output goes through one fixed buffer and write(2) only, so that the fatal-signal handler neither
// allocates nor takes a stdio lock (a crash inside malloc or stdio would otherwise hang it there).
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n <= 0)
        return;
    // vsnprintf returns the length the whole text would have had, so a 300-character line is cut
    // here to the 255 characters that the buffer holds before its terminator.
    std::size_t left = static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
    const char* at = line;
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, at, left);
        // An interrupted write is tried again and a partial one goes on from where it stopped;
        // other failures drop the rest of the line.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        at += written;
        left -= static_cast<std::size_t>(written);
    }
}

struct Tag {
    std::uint32_t nloop, eop, flg, nreg;
    std::uint64_t payload;
};

// Gives the tag's payload in bytes, without the 16 of the tag itself. An nreg field of 0 means 16
// registers. With nloop 3 and nreg 5 there are 15 registers: PACKED (flg 0) takes 15 * 16 = 240
// bytes, REGLIST (flg 1) pads to 16 registers of 8 bytes = 128, and the IMAGE forms count nloop
// alone, 48.
Tag decode(std::uint64_t w)
{
    Tag t;
    t.nloop = static_cast<std::uint32_t>(w & 0x7FFF);
    t.eop = static_cast<std::uint32_t>((w >> 15) & 1);
    t.flg = static_cast<std::uint32_t>((w >> 58) & 3);
    t.nreg = static_cast<std::uint32_t>((w >> 60) & 0xF);
    if (t.nreg == 0)
        t.nreg = 16;
    const std::uint64_t regs = std::uint64_t{t.nloop} * t.nreg;
    if (t.flg == 0)
        t.payload = regs * 16;
    else if (t.flg == 1)
        t.payload = (regs + (regs & 1)) * 8;
    else
        t.payload = std::uint64_t{t.nloop} * 16;
    return t;
}

// Copied with memcpy because the packet's address need not be aligned for a 64-bit load.
std::uint64_t tagAt(const void* data, std::uint64_t offset)
{
    std::uint64_t w;
    std::memcpy(&w, static_cast<const unsigned char*>(data) + offset, 8);
    return w;
}

const char* landName(std::int32_t land) { return land == kExact ? "exact" : land == kShort ? "SHORT" : "unwalkable"; }

void installCrashHandler()
{
    static std::atomic<bool> s_installed{false};
    // The exchange lets one caller through, so threads that check their first packets together
    // still install the handlers once.
    if (s_installed.exchange(true))
        return;
    struct sigaction action {};
    action.sa_handler = &onFatalSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGABRT})
        sigaction(signal, &action, nullptr);
}

// Lists up to 64 tags to show where the walk leaves the packet. Unlike landOf it also stops at a
// tag with EOP set.
void reportShort(const char* site, std::uint32_t path, const void* data, std::uint32_t bytes)
{
    say("[gif:guard] NON-SELF-CONTAINED packet at %s: path=%u ptr=%p bytes=%u\n", site, path, data, bytes);
    if (data) {
        std::uint64_t offset = 0;
        for (std::uint32_t k = 0; k < 64 && offset + 16 <= bytes; ++k) {
            const Tag t = decode(tagAt(data, offset));
            const std::uint64_t next = offset + 16 + t.payload;
            const bool overruns = next > bytes;
            say("[gif:guard]   tag[%u] off=%u nloop=%u nreg=%u flg=%u eop=%u payload=%llu next=%llu limit=%u%s\n", k,
                static_cast<std::uint32_t>(offset), t.nloop, t.nreg, t.flg, t.eop,
                static_cast<unsigned long long>(t.payload), static_cast<unsigned long long>(next), bytes,
                overruns ? "  <-- OVERRUNS PACKET" : "");
            if (t.eop || overruns)
                break;
            offset = next;
        }
    }
    dumpRing(site);
}

} // namespace

bool enabled()
{
    static const bool on = jxo::env::onWhenFirstNotZero("JXO_GIF_GUARD", jxo::env::Lookup::Cached);
    return on;
}

// For 48 bytes, a PACKED tag with nloop 2 and nreg 1 ends at 16 + 32 = 48, exact; with nloop 3 it
// would end at 64, short. EOP does not end the walk, so several chained packets in one span are
// walked through.
Land landOf(const void* data, std::uint32_t bytes)
{
    if (!data || bytes < 16 || bytes % 16 != 0)
        return kUnwalkable;
    std::uint64_t offset = 0;
    for (std::uint32_t k = 0; k < kMaxTags; ++k) {
        if (offset == bytes)
            return kExact;
        if (offset + 16 > bytes)
            return kShort;
        // Summed in 64 bits, so a payload near the 32-bit limit cannot wrap round and seem to fit.
        const std::uint64_t next = offset + 16 + decode(tagAt(data, offset)).payload;
        if (next > bytes)
            return kShort;
        offset = next;
    }
    // The last permitted tag may have ended exactly on the packet's end, which the loop had no
    // turn left to notice.
    return offset == bytes ? kExact : kUnwalkable;
}

// The result speaks of the memory only: a short packet is reported and still gives true, while
// null data or 0 bytes give false. The entry is stored before the reports so that the dump they
// print includes this packet.
bool checkSpan(const char* site, std::uint32_t path, const void* data, std::uint32_t bytes)
{
    if (!enabled())
        return true;
    installCrashHandler();
    const char* name = site ? site : "?";
    const std::uint32_t seq = g_seq.fetch_add(1);
    const std::uint32_t slot = g_ringPos.fetch_add(1);

    // A buffer that is no longer mapped is not read: its tags count as unwalkable.
    const bool live = mapped(data, bytes);
    RingEntry entry;
    entry.data = data;
    entry.bytes = bytes;
    entry.path = path;
    entry.seq = seq;
    entry.site = name[0];
    entry.firstTag = live && bytes >= 8 ? tagAt(data, 0) : 0;
    entry.land = live ? landOf(data, bytes) : kUnwalkable;
    g_ring[slot % kRingSize] = entry;

    const RingEntry& recent = g_ring[(g_ringPos.load() - 1) % kRingSize];
    if (recent.land == kShort && s_shortReported.fetch_add(1) < kShortReports)
        reportShort(name, path, data, bytes);
    if (live)
        return true;
    if (s_reported.fetch_add(1) < kUnmappedReports) {
        say("[gif:guard] UNMAPPED GIF PACKET at %s: path=%u ptr=%p bytes=%u\n[gif:guard] the buffer handed across the "
            "seam was already freed\n",
            name, path, data, bytes);
        dumpRing(name);
    }
    return false;
}

void dumpRing(const char* why)
{
    say("[gif:guard] ---- ring dump (%s) ----\n", why ? why : "");
    // The next slot to be written holds the oldest entry once the ring is full: after 70 packets
    // the dump starts at slot 6, the seventh packet. Before that, the unused slots come first and
    // are skipped as empty.
    const std::uint32_t start = g_ringPos.load();
    for (std::uint32_t k = 0; k < kRingSize; ++k) {
        const RingEntry& e = g_ring[(start + k) % kRingSize];
        if (e.data == nullptr && e.bytes == 0)
            continue;
        // Decoded from the saved word, so a freed packet can still be shown; one that was unmapped
        // when checked has the word 0 and prints nloop=0 nreg=16.
        const Tag t = decode(e.firstTag);
        say("[gif:guard]   seq=%u %c path=%u ptr=%p bytes=%u mapped=%d nloop=%u flg=%u nreg=%u land=%s\n", e.seq,
            e.site ? e.site : '?', e.path, e.data, e.bytes, mapped(e.data, e.bytes) ? 1 : 0, t.nloop, t.flg, t.nreg,
            landName(e.land));
    }
    say("[gif:guard] ---- end ----\n");
}

// Asks mincore about two pages and ignores residency, so a swapped-out page counts as mapped. With
// 4096-byte pages, 16 bytes at 0x1FF8 test the pages 0x1000 and 0x2000; pages between the two ends
// are not tested.
bool mapped(const void* data, std::uint64_t bytes)
{
    if (data == nullptr || bytes == 0)
        return false;
    static const std::uintptr_t pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t last = first + (bytes - 1);
    for (const std::uintptr_t at : {first, last}) {
        unsigned char resident = 0;
        // mincore demands a page-aligned address, and ENOMEM is its answer for an unmapped range;
        // other errors do not count against the packet.
        if (::mincore(reinterpret_cast<void*>(at & ~(pageSize - 1)), 1, &resident) != 0 && errno == ENOMEM)
            return false;
    }
    return true;
}

void onFatalSignal(int signal)
{
    say("[gif:guard] fatal signal %d\n", signal);
    dumpRing("fatal-signal");
    // The default action must be back before the raise, or this handler would run again. The
    // signal is blocked while its handler runs, so the raised one takes effect on return.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

RingEntry ringEntry(std::uint32_t index) { return g_ring[index % kRingSize]; }

std::uint32_t ringPosition() { return g_ringPos.load(); }

} // namespace jxo::gifguard
