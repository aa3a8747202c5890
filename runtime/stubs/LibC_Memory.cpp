// The guest C library's memory and string routines on guest memory. Every host access stays inside
// the RDRAM or scratchpad buffer it starts in: block routines go in chunks that end at a buffer's end
// (so a range continues at the translation of the next guest address), and string scans end at the
// end of their buffer as if a terminator stood there.
#include "runtime/stubs/ps2_libc.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/ps2_path_watch.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace ps2_libc {
namespace {

// No transfer is larger than main memory.
constexpr std::uint32_t kMaxTransfer = ps2_map::kRdramSize;

// Held by sanitizeMemTransferSize across the count update and the printing, so the count that
// decides whether to print and the line itself belong together when several threads clamp at once.
std::mutex s_warnMutex;
// The map is built on the first call, so the order of static initialisation does not matter. It
// returns shared state without a lock, so the caller must already hold s_warnMutex.
std::map<std::string, std::uint32_t>& clampCounts()
{
    static std::map<std::string, std::uint32_t> counts;
    return counts;
}

} // namespace

// Bounds a guest length before it drives a loop or an allocation. A length up to and including
// kMaxTransfer passes unchanged; a guest -1, which arrives as 0xFFFFFFFF, becomes kMaxTransfer and
// the transfer still runs with that many bytes.
std::uint32_t sanitizeMemTransferSize(std::uint32_t size, const char* name)
{
    if (size <= kMaxTransfer)
        return size;
    // Callers that pass no name share the one count kept under "memop".
    const std::string op = name ? name : "memop";
    std::lock_guard<std::mutex> lock(s_warnMutex);
    // Counted per routine name: the first 16 clamps of each name are printed, and from the 17th on
    // only the count rises.
    if (++clampCounts()[op] <= 16) {
        std::ostringstream line;
        // The limit is spelled out as text here, so a change of kMaxTransfer has to be repeated in
        // this message.
        line << "[" << op << "] size clamp from 0x" << std::hex << size << " to 0x2000000\n";
        std::cerr << line.str();
    }
    return kMaxTransfer;
}

// Logs a guest write that touches the watched window. Call it after the bytes are stored, as the
// callers here do, because it reads the first watched byte and dumps the prefix from memory as it
// then stands.
void ps2TraceGuestRangeWrite(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size, const char* name,
                             R5900Context* context)
{
    if (size == 0 || !rdram || !g_ps2PathWatchArmed)
        return;
    // Dropping the bits above the RDRAM mask lets one byte compare equal whichever mapping the
    // guest used for it.
    const std::uint32_t masked = address & ps2_map::kRdramMask;
    if (!ps2PathWatchIntersects(masked, size))
        return;
    // The old value returned by fetch_add gives each logged write its own number. Values 0 to 4095
    // print as #1 to #4096; later hits still raise the count but print nothing.
    const std::uint32_t previous = g_ps2PathWatchLogCount.fetch_add(1);
    if (previous >= 4096)
        return;
    // Registers are cut to their low 32 bits, and a null context reads as 0 so that the line can
    // still be printed.
    const auto reg = [context](int n) { return context ? static_cast<std::uint32_t>(context->gpr[n].low) : 0u; };
    // std::hex stays set on std::cout, so the flags are put back after the line; otherwise later
    // integers printed elsewhere would come out in hexadecimal.
    const std::ios_base::fmtflags flags = std::cout.flags();
    std::cout << "[watch:path-range] #" << std::dec << previous + 1 << " op=" << (name ? name : "") << std::hex
              << " addr=0x" << masked << " size=0x" << size << " pc=0x" << (context ? context->pc : 0u) << " ra=0x"
              << reg(31) << " sp=0x" << reg(29)
              << " firstByte=" << static_cast<unsigned>(rdram[ps2PathWatchWindowBase() & ps2_map::kRdramMask]);
    std::cout.flags(flags);
    ps2PathWatchDumpPrefix(rdram);
    std::cout << '\n';
}

// An untranslatable address and an empty guest string both give an empty result, so a caller that
// must tell them apart passes ok. It may be null when the difference does not matter.
std::string guestStringToRegionEnd(std::uint8_t* rdram, std::uint32_t address, bool* ok)
{
    const char* host = reinterpret_cast<const char*>(getMemPtr(rdram, address));
    if (ok)
        *ok = host != nullptr;
    if (!host)
        return {};
    // guestRoom limits the scan, so a string with no terminator is cut at the end of its buffer.
    return std::string(host, ::strnlen(host, guestRoom(rdram, address)));
}

} // namespace ps2_libc

using namespace ps2_libc;

namespace {

// A translated guest string: its host bytes and its length, which ends at the terminator or at the end
// of the host buffer.
struct HostString {
    // Null when the guest address has no host memory. The two sizes then stay 0, and callers test
    // this field before they use the others.
    char* data = nullptr;
    // Counts the bytes before the terminator, not the terminator itself.
    std::size_t length = 0;
    std::size_t room = 0; // bytes from data to the end of its buffer
    // The scan stops early only at a zero byte. With room 8, a length of 7 means the eighth byte
    // is the terminator; a length of 8 means none was found.
    bool terminated() const { return length < room; }
};

// The length is a snapshot taken at the call. Routines that write take it for both operands first,
// so that overlapping strings cannot change the amount to be copied halfway through.
HostString hostString(std::uint8_t* rdram, std::uint32_t address)
{
    HostString s;
    s.data = reinterpret_cast<char*>(getMemPtr(rdram, address));
    if (s.data) {
        s.room = guestRoom(rdram, address);
        s.length = ::strnlen(s.data, s.room);
    }
    return s;
}

// Gives bare lowercase digits without prefix or padding, so 255 becomes "ff". The private stream
// leaves the flags of std::cerr alone.
std::string hex(std::uint32_t value)
{
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

// The copying routines return their destination. The whole register is copied, and this also
// happens when the routine fails, so the guest gets its own pointer back either way.
void copyA0ToV0(R5900Context* ctx) { ctx->gpr[2] = ctx->gpr[4]; }

// Joins the message into one string before output, so it reaches std::cerr in a single insertion.
void reportTwoPointers(const char* routine, const char* first, std::uint32_t a, bool aValid, const char* second,
                       std::uint32_t b, bool bValid)
{
    std::cerr << std::string(routine) + " error: Invalid address provided. " + first + ": 0x" + hex(a)
                     + " (host ptr valid: " + (aValid ? "1" : "0") + "), " + second + ": 0x" + hex(b)
                     + " (host ptr valid: " + (bValid ? "1" : "0") + ")\n";
}

void reportOnePointer(const char* routine, std::uint32_t a)
{
    std::cerr << std::string(routine) + " error: Invalid address provided: 0x" + hex(a) + "\n";
}

// Compares two bounded strings as strncmp does, the end of a string's buffer standing for its
// terminator: the difference of the first differing unsigned bytes.
int compareBounded(const HostString& a, const HostString& b, std::uint64_t count)
{
    // For "ab" against "abc" the loop passes two equal bytes, then compares 0 with 'c' and returns
    // -99. A count of 0 returns 0 without reading, and a count of ~0ull leaves the terminators to
    // end the loop.
    for (std::uint64_t i = 0; i < count; ++i) {
        // The cast to unsigned char makes 0x80 rank above 0x7F, whatever the sign of the host's
        // char.
        const unsigned ca = i < a.length ? static_cast<unsigned char>(a.data[i]) : 0u;
        const unsigned cb = i < b.length ? static_cast<unsigned char>(b.data[i]) : 0u;
        if (ca != cb)
            return static_cast<int>(ca) - static_cast<int>(cb);
        // Both bytes are equal here, so a zero means that both strings have ended.
        if (ca == 0)
            return 0;
    }
    return 0;
}

// The chunked block operation of memcpy, memset and memclr: each chunk ends at the end of the
// destination's (and source's) buffer; the next address is translated afresh, so a range wraps as the
// guest's addresses do. The bytes done.
template <typename Chunk>
std::uint32_t forEachChunk(std::uint8_t* rdram, std::uint32_t destination, const std::uint32_t* source,
                           std::uint32_t size, Chunk&& chunk)
{
    std::uint32_t done = 0;
    std::uint32_t dst = destination;
    std::uint32_t src = source ? *source : 0;
    // With 16 bytes left in the destination's buffer and a size of 40, the first pass moves 16
    // bytes, then the address 16 further on is translated for the remaining 24, provided that the
    // buffers there have room.
    while (done < size) {
        std::uint8_t* d = getMemPtr(rdram, dst);
        std::uint8_t* s = source ? getMemPtr(rdram, src) : nullptr;
        // A failed translation ends the work but keeps the chunks already done, so the result can
        // be smaller than size.
        if (!d || (source && !s))
            break;
        std::uint32_t n = std::min(size - done, guestRoom(rdram, dst));
        if (source)
            n = std::min(n, guestRoom(rdram, src));
        // A chunk of zero bytes would not move the loop forward, and it would never end.
        if (n == 0)
            break;
        chunk(d, s, n);
        done += n;
        dst += n;
        src += n;
    }
    return done;
}

// Reports the bytes really stored, which may be fewer than the guest asked for, and starts from
// the guest's original destination.
void blockTrace(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t written, const char* name)
{
    if (written > 0)
        ps2TraceGuestRangeWrite(rdram, arg(ctx, 0), written, name, ctx);
}

} // namespace

namespace ps2_stubs {

void memcpy(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t size = sanitizeMemTransferSize(arg(ctx, 2), "memcpy");
    const std::uint32_t source = arg(ctx, 1);
    if (rdram && size != 0) {
        // Each chunk uses std::memmove, so an overlap within a chunk has a defined result. Chunks
        // run from low to high addresses and nothing is staged across them.
        const std::uint32_t done =
            forEachChunk(rdram, arg(ctx, 0), &source, size,
                         [](std::uint8_t* d, std::uint8_t* s, std::uint32_t n) { std::memmove(d, s, n); });
        blockTrace(rdram, ctx, done, "memcpy");
    }
    copyA0ToV0(ctx);
}

void memset(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t size = sanitizeMemTransferSize(arg(ctx, 2), "memset");
    // Only the low byte of the argument counts: 0x1FF fills with 0xFF.
    const int fill = static_cast<int>(arg(ctx, 1) & 0xFFu);
    if (rdram && size != 0) {
        const std::uint32_t done =
            forEachChunk(rdram, arg(ctx, 0), nullptr, size,
                         [fill](std::uint8_t* d, std::uint8_t*, std::uint32_t n) { std::memset(d, fill, n); });
        blockTrace(rdram, ctx, done, "memset");
    }
    copyA0ToV0(ctx);
}

void memclr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    // There is no fill argument, so the size is the second argument here, not the third as in
    // memset.
    const std::uint32_t size = sanitizeMemTransferSize(arg(ctx, 1), "memclr");
    if (rdram && size != 0) {
        const std::uint32_t done =
            forEachChunk(rdram, arg(ctx, 0), nullptr, size,
                         [](std::uint8_t* d, std::uint8_t*, std::uint32_t n) { std::memset(d, 0, n); });
        blockTrace(rdram, ctx, done, "memclr");
    }
    copyA0ToV0(ctx);
}

// Reads the whole source into a host buffer before the first write. This keeps overlapping ranges
// right even where they cross a buffer's end or reach the same memory through different guest
// addresses.
void memmove(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t size = sanitizeMemTransferSize(arg(ctx, 2), "memmove");
    copyA0ToV0(ctx);
    if (size == 0)
        return;
    // The clamp above has to come first, since it bounds this allocation to kMaxTransfer bytes.
    std::vector<std::uint8_t> staged(size);
    if (!rdram)
        return;
    const std::uint32_t source = arg(ctx, 1);
    std::uint32_t read = 0;
    for (; read < size; ++read) {
        const std::uint8_t* s = getMemPtr(rdram, source + read);
        if (!s)
            break;
        staged[read] = *s;
    }
    const std::uint32_t destination = arg(ctx, 0);
    std::uint32_t written = 0;
    // Stops at read, not size: bytes whose source could not be translated are still zero in staged
    // and must not reach the guest.
    for (; written < read; ++written) {
        std::uint8_t* d = getMemPtr(rdram, destination + written);
        if (!d)
            break;
        *d = staged[written];
    }
    blockTrace(rdram, ctx, written, "memmove");
}

// Translates each byte's address separately, so either range may run over the end of a buffer. The
// result is the byte difference, not just its sign: 0x10 against 0x30 gives -32.
void memcmp(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t size = sanitizeMemTransferSize(arg(ctx, 2), "memcmp");
    int result = 0;
    if (rdram) {
        for (std::uint32_t i = 0; i < size; ++i) {
            const std::uint8_t* a = getMemPtr(rdram, arg(ctx, 0) + i);
            const std::uint8_t* b = getMemPtr(rdram, arg(ctx, 1) + i);
            if (!a || !b) {
                // The side that cannot be translated ranks lower, and if neither can be, the
                // ranges count as equal.
                result = a ? 1 : (b ? -1 : 0);
                break;
            }
            if (*a != *b) {
                result = static_cast<int>(*a) - static_cast<int>(*b);
                break;
            }
        }
    }
    setReturnSigned(ctx, result);
}

void memchr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t start = arg(ctx, 0);
    const std::uint32_t size = arg(ctx, 2);
    const auto wanted = static_cast<std::uint8_t>(arg(ctx, 1));
    std::uint32_t found = 0;
    if (rdram) {
        for (std::uint32_t i = 0; i < size; ++i) {
            const std::uint8_t* p = getMemPtr(rdram, start + i);
            if (!p)
                break;
            if (*p == wanted) {
                // The result is built from the guest's own start address, so it stays in the
                // mapping the caller used. 0 stands for no match.
                found = start + i;
                break;
            }
        }
    }
    setReturn32(ctx, found);
}

void strcpy(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    // For the destination only the room matters; its old contents play no part in the copy.
    const HostString dst = hostString(rdram, arg(ctx, 0));
    const HostString src = hostString(rdram, arg(ctx, 1));
    copyA0ToV0(ctx);
    if (!dst.data || !src.data) {
        reportTwoPointers("strcpy", "Dest", arg(ctx, 0), dst.data, "Src", arg(ctx, 1), src.data);
        return;
    }
    // The string and its terminator, cut at the end of the destination's buffer; a source that runs to
    // the end of its buffer ends there.
    const std::size_t copy = std::min(src.length, dst.room);
    std::memmove(dst.data, src.data, copy);
    std::size_t written = copy;
    // With room 4, a source of length 3 gets its terminator and written becomes 4. A source of
    // length 6 is cut to 4 bytes and no terminator is stored, as it would fall outside the buffer.
    if (copy < dst.room)
        dst.data[written++] = '\0';
    ps2TraceGuestRangeWrite(rdram, arg(ctx, 0), static_cast<std::uint32_t>(written), "strcpy", ctx);
}

void strncpy(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const HostString dst = hostString(rdram, arg(ctx, 0));
    const HostString src = hostString(rdram, arg(ctx, 1));
    copyA0ToV0(ctx);
    if (!dst.data || !src.data) {
        reportTwoPointers("strncpy", "Dest", arg(ctx, 0), dst.data, "Src", arg(ctx, 1), src.data);
        return;
    }
    // The count is cut to the destination's room, which bounds both the copy and the zero fill
    // below.
    const std::size_t count = std::min<std::size_t>(arg(ctx, 2), dst.room);
    const std::size_t copy = std::min(src.length, count);
    std::memmove(dst.data, src.data, copy);
    // A shorter source is padded with zeros: count 8 and "abc" give 3 bytes copied and 5 cleared.
    // A source of count bytes or more leaves nothing to clear, and no terminator is added.
    std::memset(dst.data + copy, 0, count - copy);
    ps2TraceGuestRangeWrite(rdram, arg(ctx, 0), static_cast<std::uint32_t>(count), "strncpy", ctx);
}

namespace {

// Serves strcat and strncat, which differ only in limit, the most bytes to take from the source.
void appendBounded(std::uint8_t* rdram, R5900Context* ctx, const char* routine, std::uint64_t limit)
{
    const HostString dst = hostString(rdram, arg(ctx, 0));
    const HostString src = hostString(rdram, arg(ctx, 1));
    copyA0ToV0(ctx);
    if (!dst.data || !src.data) {
        reportTwoPointers(routine, "Dest", arg(ctx, 0), dst.data, "Src", arg(ctx, 1), src.data);
        return;
    }
    if (!dst.terminated())
        return; // a destination without a terminator in its buffer leaves no room to append
    char* const tail = dst.data + dst.length;
    // With 16 bytes of room and a length of 10, 6 remain. A source of 5 bytes fits with its
    // terminator; one of 6 or more fills the tail and leaves no terminator.
    const std::size_t room = dst.room - dst.length; // the terminator's byte included
    const std::size_t copy = std::min<std::uint64_t>(std::min<std::uint64_t>(src.length, limit), room);
    std::memmove(tail, src.data, copy);
    if (copy < room)
        tail[copy] = '\0';
}

} // namespace

// The limit ~0ull exceeds any string length, so only the source's length and the room decide.
void strcat(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { appendBounded(rdram, ctx, "strcat", ~0ull); }

void strncat(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { appendBounded(rdram, ctx, "strncat", arg(ctx, 2)); }

// For a string without a terminator the result is the distance to the end of its buffer. A bad
// address is reported and gives 0, the same value as an empty string.
void strlen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const HostString s = hostString(rdram, arg(ctx, 0));
    if (!s.data) {
        reportOnePointer("strlen", arg(ctx, 0));
        setReturnSigned(ctx, 0);
        return;
    }
    setReturn32(ctx, static_cast<std::uint32_t>(s.length));
}

namespace {

// strcmp passes ~0ull as count and strncmp its third argument; all else, the error report
// included, is shared.
void compareStrings(std::uint8_t* rdram, R5900Context* ctx, const char* routine, std::uint64_t count)
{
    const HostString a = hostString(rdram, arg(ctx, 0));
    const HostString b = hostString(rdram, arg(ctx, 1));
    if (!a.data || !b.data) {
        reportTwoPointers(routine, "Str1", arg(ctx, 0), a.data, "Str2", arg(ctx, 1), b.data);
        setReturnSigned(ctx, a.data ? -1 : 1);
        return;
    }
    setReturnSigned(ctx, compareBounded(a, b, count));
}

// A match found at a host pointer, as the guest address that the routines hand back.
void returnMatch(std::uint8_t* rdram, R5900Context* ctx, const void* match)
{
    setReturn32(ctx, match ? hostPtrToPs2Addr(rdram, match) : 0u);
}

} // namespace

void strcmp(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { compareStrings(rdram, ctx, "strcmp", ~0ull); }

void strncmp(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    compareStrings(rdram, ctx, "strncmp", arg(ctx, 2));
}

void strchr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const HostString s = hostString(rdram, arg(ctx, 0));
    if (!s.data) {
        reportOnePointer("strchr", arg(ctx, 0));
        setReturnSigned(ctx, 0);
        return;
    }
    // The terminator is part of the search when the string has one inside its buffer.
    const std::size_t span = s.terminated() ? s.length + 1 : s.length;
    // The sought value is cut to its low byte. Searching "hello" for 0 covers 6 bytes and finds
    // the terminator's address, as C requires.
    returnMatch(rdram, ctx, std::memchr(s.data, static_cast<int>(arg(ctx, 1) & 0xFFu), span));
}

void strrchr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const HostString s = hostString(rdram, arg(ctx, 0));
    if (!s.data) {
        reportOnePointer("strrchr", arg(ctx, 0));
        setReturnSigned(ctx, 0);
        return;
    }
    // Same span as in strchr, but memrchr walks it from the end, so a search for 0 gives the
    // terminator here too.
    const std::size_t span = s.terminated() ? s.length + 1 : s.length;
    returnMatch(rdram, ctx, ::memrchr(s.data, static_cast<int>(arg(ctx, 1) & 0xFFu), span));
}

void strstr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const HostString haystack = hostString(rdram, arg(ctx, 0));
    const HostString needle = hostString(rdram, arg(ctx, 1));
    if (!haystack.data || !needle.data) {
        reportTwoPointers("strstr", "Haystack", arg(ctx, 0), haystack.data, "Needle", arg(ctx, 1), needle.data);
        setReturnSigned(ctx, 0);
        return;
    }
    // Both lengths leave out the terminator. An empty needle matches at the start, so the guest
    // gets the haystack's address.
    returnMatch(rdram, ctx, ::memmem(haystack.data, haystack.length, needle.data, needle.length));
}

void strcasecmp(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::string a = readPs2CStringBounded(rdram, runtime, arg(ctx, 0), 1024);
    const std::string b = readPs2CStringBounded(rdram, runtime, arg(ctx, 1), 1024);
    const std::size_t common = std::min(a.size(), b.size());
    // This length difference stands only if the common part matches without regard to case: "Abc"
    // against "abcdef" gives -3. A differing character in the loop replaces it.
    int result = static_cast<int>(a.size()) - static_cast<int>(b.size());
    for (std::size_t i = 0; i < common; ++i) {
        // std::tolower is undefined for negative values other than EOF, hence the cast for bytes
        // from 0x80 up.
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) {
            result = ca - cb;
            break;
        }
    }
    setReturnSigned(ctx, result);
}

// Treats each byte as one complete character, so no conversion state is needed and the first
// argument is never read.
void mbtowc_r(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t destination = arg(ctx, 1);
    const std::uint32_t source = arg(ctx, 2);
    // Read as signed, so a negative count is caught by the test below and not taken for a huge
    // one.
    const auto count = static_cast<std::int32_t>(arg(ctx, 3));
    if (count <= 0 || source == 0) {
        setReturnSigned(ctx, 0);
        return;
    }
    const std::uint8_t* s = getMemPtr(rdram, source);
    if (!s) {
        setReturnSigned(ctx, -1);
        return;
    }
    const std::uint32_t wide = *s;
    // A destination of 0 is allowed: the result is worked out without storing a character.
    if (destination != 0 && getMemPtr(rdram, destination)) {
        // Four bytes, lowest first, form the guest's little-endian wide character, whatever the
        // host's byte order.
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(wide), 0, 0, 0};
        writeGuestBytes(rdram, runtime, destination, bytes, 4);
    }
    // 1 is the number of bytes used; the terminator gives 0, though it is still stored.
    setReturnSigned(ctx, wide != 0 ? 1 : 0);
}

} // namespace ps2_stubs
