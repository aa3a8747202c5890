/*
 * Replaces one routine of the game, a decoder for packed streams of literal bytes and back
 * references, with a host version that leaves the same return value, output bytes and state words
 * in guest memory. The patch function calls jxoUnpack, which reads the guest registers and state
 * but holds its results in a JxoUnpackResult, and only afterwards writes them to guest memory.
 * That order lets it run the translated routine instead when an address does not resolve, or as
 * well when mode 2 compares the two. A stream may span several calls: its place is kept in words
 * below gp, and a call count of zero there means that the next call starts with a header. Scratch
 * buffer, result and counters are shared statics without locking, so calls must not overlap.
 */
#include "game/fast_unpack.h"

#include "game/patch_slots.h"
#include "game/patch_switches.h"
#include "game/unpack_ahead.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/ps2_runtime.h"
#include "runtime/stubs/ps2_stubs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace jxo::patches {
namespace {

// No packed stream that lies in guest memory is longer than RDRAM, and no real output is longer than a
// few times it; a state block that claims more holds garbage, and decoding it would not end in time.
constexpr std::uint32_t kMaxInputSpan = ps2_map::kRdramSize;
constexpr std::uint32_t kMaxOutputSpan = 4 * ps2_map::kRdramSize;
// The direct decode takes ranges below this size only.
constexpr std::uint32_t kDirectSpanLimit = 0x4000001;

std::uint32_t reg32(const R5900Context* ctx, unsigned index) { return static_cast<std::uint32_t>(ctx->gpr[index].low); }

std::uint64_t nowNs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Guest reads through the direct translation: a byte that does not resolve reads 0 and clears `ok`.
struct GuestBytes {
    std::uint8_t* rdram;
    bool* ok;
    std::uint8_t operator()(std::uint32_t address) const
    {
        const std::uint8_t* p = getMemPtr(rdram, address);
        if (!p) {
            *ok = false;
            return 0;
        }
        return *p;
    }
};

// Guest reads inside a range checked to be one host block from `lo`.
struct HostBytes {
    const std::uint8_t* base;
    std::uint32_t lo;
    std::uint8_t operator()(std::uint32_t address) const { return base[address - lo]; }
};

std::uint32_t readWord(std::uint8_t* rdram, std::uint32_t address, bool* ok)
{
    const GuestBytes bytes{rdram, ok};
    return static_cast<std::uint32_t>(bytes(address)) | static_cast<std::uint32_t>(bytes(address + 1)) << 8
           | static_cast<std::uint32_t>(bytes(address + 2)) << 16
           | static_cast<std::uint32_t>(bytes(address + 3)) << 24;
}

// Copies in one block when the whole range is contiguous on the host, otherwise byte by byte,
// where bytes with no mapping are dropped silently. The patch function therefore probes the output
// range before it commits.
void writeBytes(std::uint8_t* rdram, std::uint32_t address, const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;
    if (std::uint8_t* host = linearGuestRange(rdram, address, size)) {
        std::memcpy(host, data, size);
        return;
    }
    for (std::size_t i = 0; i < size; ++i)
        if (std::uint8_t* p = getMemPtr(rdram, address + static_cast<std::uint32_t>(i)))
            *p = data[i];
}

// Where one call's decode stands.
struct Stream {
    // The in, out, inEnd, outEnd and limit fields are guest addresses, with both ends exclusive. A
    // token's upper part, above `bits`, is the length and its lower part, under `mask`, the
    // distance.
    std::uint32_t in = 0;
    std::uint32_t out = 0;
    std::uint32_t inEnd = 0;
    std::uint32_t outEnd = 0;
    std::uint32_t bits = 0;
    std::uint32_t mask = 0;
    std::uint32_t maxLength = 0;
    std::uint32_t flagBytes = 0;
    std::uint32_t limit = 0;
    bool limited = false;
};

// Ended means that the input or output end was reached and the stream is finished. Saved means
// that a group ended beyond the limit, so the caller must store the place for the next call.
enum class Stop { Ended, Saved };

struct VectorOut {
    std::vector<std::uint8_t>* bytes;
    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes->size()); }
    std::uint8_t at(std::uint32_t i) const { return (*bytes)[i]; }
    void put(std::uint8_t b) { bytes->push_back(b); }
};

// Has no bounds check: jxoUnpack must size the buffer for the whole output plus the overrun of the
// last reference before it decodes.
struct ScratchOut {
    std::uint8_t* data;
    std::uint32_t count = 0;
    std::uint32_t size() const { return count; }
    std::uint8_t at(std::uint32_t i) const { return data[i]; }
    void put(std::uint8_t b) { data[count++] = b; }
};

// The groups one byte at a time, as the game's routine reads and writes them: a byte inside this
// call's output so far is the byte produced there, any other comes from guest memory.
template <class Memory, class Out>
Stop decodeBytewise(Stream& s, const Memory& memory, Out& out)
{
    const std::uint32_t out0 = s.out;
    const auto byteAt = [&](std::uint32_t address) -> std::uint8_t {
        // The subtraction is unsigned, so an address below out0 wraps to a huge offset and fails
        // the same single comparison that rejects addresses not yet produced.
        const std::uint32_t offset = address - out0;
        return offset < out.size() ? out.at(offset) : memory(address);
    };
    const unsigned items = 8 * s.flagBytes;
    for (;;) {
        std::uint64_t flags = 0;
        for (unsigned k = 0; k < s.flagBytes; ++k) {
            flags |= static_cast<std::uint64_t>(byteAt(s.in)) << (8 * k);
            ++s.in;
            // When the input runs out here, the flag bits not gathered stay 0. One item is still
            // decoded, because the end test comes after an item and not before it.
            if (s.in >= s.inEnd)
                break;
        }
        for (unsigned item = 0; item < items; ++item) {
            if ((flags >> item) & 1u) {
                // Input also goes through byteAt because the output may run over packed bytes that
                // have not been read yet. The routine would then read its own output there, and
                // guest memory does not hold that output until the commit.
                out.put(byteAt(s.in));
                ++s.in;
                ++s.out;
            } else {
                // The token is big-endian. With bits = 12, the bytes 0x30 0x05 give 0x3005: length
                // 3, distance 5. A zero field stands for the largest value, so 0x0000 means length
                // 16 and distance 4096.
                const std::uint32_t token = static_cast<std::uint32_t>(byteAt(s.in)) << 8 | byteAt(s.in + 1);
                s.in += 2;
                std::uint32_t length = token >> (s.bits & 31);
                if (length == 0)
                    length = s.maxLength;
                std::uint32_t distance = token & s.mask;
                if (distance == 0)
                    distance = s.mask + 1;
                // The copy must go forward one byte at a time, since a distance shorter than the
                // length repeats bytes made by this same copy. Distance 1 with length 5 writes the
                // previous byte five times.
                for (std::uint32_t i = 0; i < length; ++i) {
                    out.put(byteAt(s.out - distance));
                    ++s.out;
                }
            }
            // Tested after a complete item, so the last reference can carry the output past outEnd
            // by up to maxLength - 1 bytes. Buffers and range checks must allow for that.
            if (s.in >= s.inEnd || s.out >= s.outEnd)
                return Stop::Ended;
        }
        // Tested only between groups: a saved place always points at flag bytes, so no partly used
        // flags have to be kept.
        if (s.limited && s.in > s.limit)
            return Stop::Saved;
    }
}

// L bytes from `distance` behind `op`; bytes before the call's first output byte come from guest
// memory just below it. Blocks may write up to 15 bytes past the end.
inline void copyBack(std::uint8_t* op, const std::uint8_t* scratch, const std::uint8_t* guestOut0,
                     std::uint32_t distance, std::uint32_t length)
{
    const std::size_t produced = static_cast<std::size_t>(op - scratch);
    // Example: with 3 bytes produced, distance 5 and length 6, `below` is 2, so two bytes come
    // from just under the guest output. The other four then start at scratch[0], because op has
    // moved on to scratch + 5.
    if (distance > produced) {
        const std::size_t below = distance - produced;
        const std::size_t n = std::min<std::size_t>(length, below);
        std::memcpy(op, guestOut0 - below, n);
        op += n;
        length -= static_cast<std::uint32_t>(n);
        if (length == 0)
            return;
    }
    const std::uint8_t* src = op - distance;
    // The block size never exceeds the distance, so source and destination of each memcpy do not
    // overlap and every block reads finished bytes. Distances 2 to 7 are left to the byte loop.
    if (distance >= 16) {
        for (std::uint32_t i = 0; i < length; i += 16)
            std::memcpy(op + i, src + i, 16);
    } else if (distance == 1) {
        std::memset(op, *src, length);
    } else if (distance >= 8) {
        for (std::uint32_t i = 0; i < length; i += 8)
            std::memcpy(op + i, src + i, 8);
    } else {
        for (std::uint32_t i = 0; i < length; ++i)
            op[i] = src[i];
    }
}

// The groups through host pointers while input and output cannot meet: flag bytes gathered at once,
// literal runs and far references copied in blocks into the scratch buffer.
Stop decodeApart(Stream& s, const std::uint8_t* hostIn, const std::uint8_t* guestOut0, std::uint8_t* scratch)
{
    // Works on host pointers and returns to guest addresses only in `finish`, so each exit must go
    // through it or s.in and s.out would keep their starting values. It must end at the same item
    // as decodeBytewise.
    const std::uint8_t* ip = hostIn;
    const std::uint8_t* const ipEnd = hostIn + (s.inEnd - s.in);
    std::uint8_t* op = scratch;
    std::uint8_t* const opEnd = scratch + (s.outEnd - s.out);
    const std::uint32_t in0 = s.in;
    const std::uint32_t out0 = s.out;
    const std::uint32_t bits = s.bits & 31;
    const auto finish = [&](Stop stop) {
        s.in = in0 + static_cast<std::uint32_t>(ip - hostIn);
        s.out = out0 + static_cast<std::uint32_t>(op - scratch);
        return stop;
    };
    for (;;) {
        std::uint64_t flags = 0;
        // Loading eight bytes at once gives the same flag order as the byte loop below only on a
        // little-endian host. The loop handles a short tail and leaves the missing bits 0.
        if (ipEnd - ip >= 8) {
            std::memcpy(&flags, ip, 8);
            ip += 8;
        } else {
            for (unsigned k = 0; k < 8; ++k) {
                flags |= static_cast<std::uint64_t>(*ip) << (8 * k);
                ++ip;
                if (ip >= ipEnd)
                    break;
            }
        }
        unsigned bit = 0;
        while (bit < 64) {
            const std::uint64_t rest = flags >> bit;
            if (rest & 1u) {
                // Counts the literals in a row as the trailing ones of `rest`: for binary 0111 the
                // lowest zero is bit 3, so the run is 3. All ones is handled apart because
                // __builtin_ctzll is undefined for 0.
                std::ptrdiff_t run = ~rest == 0 ? 64 - bit : std::min<int>(__builtin_ctzll(~rest), 64 - bit);
                // The run is cut at the input and output ends, where item-by-item decoding would
                // stop, but never below 1, because one item is decoded even when the flag bytes
                // used up the input.
                run = std::min(run, std::max<std::ptrdiff_t>(1, ipEnd - ip));
                run = std::min(run, std::max<std::ptrdiff_t>(1, opEnd - op));
                // Copies whole blocks of 8 and so may read and write up to 7 bytes beyond the run.
                // The 16 bytes added to the checked input range and the 64 spare bytes in the
                // scratch buffer cover this.
                for (std::ptrdiff_t i = 0; i < run; i += 8)
                    std::memcpy(op + i, ip + i, 8);
                ip += run;
                op += run;
                bit += static_cast<unsigned>(run);
            } else {
                const std::uint32_t token = static_cast<std::uint32_t>(ip[0]) << 8 | ip[1];
                ip += 2;
                std::uint32_t length = token >> bits;
                if (length == 0)
                    length = s.maxLength;
                std::uint32_t distance = token & s.mask;
                if (distance == 0)
                    distance = s.mask + 1;
                copyBack(op, scratch, guestOut0, distance, length);
                op += length;
                ++bit;
            }
            if (ip >= ipEnd || op >= opEnd)
                return finish(Stop::Ended);
        }
        if (s.limited && in0 + static_cast<std::uint32_t>(ip - hostIn) > s.limit)
            return finish(Stop::Saved);
    }
}

// The buffer is reused and only grows. A result whose data points into it holds good until the
// next decode overwrites or reallocates it.
std::vector<std::uint8_t>& scratchBuffer()
{
    static std::vector<std::uint8_t> s_scratch;
    return s_scratch;
}

// The unsigned arithmetic does part of the work: bits = 0 wraps and fails the first test, and an
// end lying before its position wraps to a huge span. The range test on `bits` must stay first,
// since it keeps the later shifts defined.
bool plausibleStream(const Stream& s)
{
    return s.bits - 1 <= 13 && s.flagBytes == 8 && s.mask == (1u << s.bits) - 1 && s.maxLength == 1u << (16 - s.bits)
           && s.inEnd - s.in <= kMaxInputSpan && s.outEnd - s.out <= kMaxOutputSpan;
}

} // namespace

// Returns a host pointer only if the whole range is one contiguous host block, and null for an
// empty range or one running past the 32-bit address space. Matching ends do not prove the middle,
// hence the window tests. For example, 0x01FFFFF0 with length 0x20 ends at 0x0200000F, in another
// 32 MiB block, and is refused.
std::uint8_t* linearGuestRange(std::uint8_t* rdram, std::uint32_t address, std::uint64_t length)
{
    if (length == 0 || address + (length - 1) > 0xFFFFFFFFull)
        return nullptr;
    const std::uint32_t last = static_cast<std::uint32_t>(address + (length - 1));
    std::uint8_t* first = getMemPtr(rdram, address);
    const std::uint8_t* end = getMemPtr(rdram, last);
    if (!first || !end || end - first != static_cast<std::ptrdiff_t>(length - 1))
        return nullptr;
    const bool scratchpad = ps2_map::inScratchpadWindow(address);
    if (scratchpad != ps2_map::inScratchpadWindow(last))
        return nullptr;
    // Inside one 32 MiB block RDRAM addresses map one to one; an address with bit 30 maps to offset 0.
    if (!scratchpad && (address >> 25) != (last >> 25))
        return nullptr;
    return first;
}

void jxoUnpack(std::uint8_t* rdram, const R5900Context* ctx, JxoUnpackResult& r)
{
    r.ok = true;
    r.returnValue = 0;
    r.outBase = 0;
    r.consumed = 0;
    r.bytes.clear();
    r.data = nullptr;
    r.size = 0;
    r.globals = JxoUnpackGlobals{};
    r.abandoned = false;
    r.job.reset();

    const std::uint32_t a0 = reg32(ctx, 4);
    const std::uint32_t a1 = reg32(ctx, 5);
    const std::uint32_t a2 = reg32(ctx, 6);
    const std::uint32_t a3 = reg32(ctx, 7);
    const std::uint32_t t0 = reg32(ctx, 8);
    const std::uint32_t gp = reg32(ctx, 28);
    bool* const ok = &r.ok;
    const GuestBytes guest{rdram, ok};

    // Looks at the words set during this call before guest memory, so later steps see the new
    // values although nothing has been committed.
    const auto word = [&](unsigned w) {
        return r.globals.has(w) ? r.globals.value[w] : readWord(rdram, gp - kUnpackWordDistance[w], ok);
    };
    const auto finish = [&](std::uint32_t returnValue, std::uint32_t outBase, std::uint32_t in) {
        r.returnValue = returnValue;
        r.outBase = outBase;
        r.consumed = in - a0;
        if (!r.data) {
            r.data = r.bytes.data();
            r.size = r.bytes.size();
        }
    };
    // A zero call count makes the next call read a header again instead of resuming.
    const auto endStream = [&] {
        r.globals.set(kStreamCalls, 0);
        r.globals.set(kHeaderError, 0);
    };

    // With a nonzero a2, this call has nothing to do if a2 equals the input start or the limit
    // stored when the stream last paused. It returns a1 and changes no state.
    if (a2 != 0 && (a0 == a2 || word(kSavedLimit) == a2)) {
        finish(a1, a1, a0);
        return;
    }

    const std::uint32_t calls = word(kStreamCalls);
    Stream s;
    // A resumed stream takes its positions from the saved words, not from a0 and a1. Its header is
    // not read again.
    if (calls != 0) {
        s.bits = word(kOffsetBits);
        s.mask = word(kDistanceMask);
        s.maxLength = word(kMaxLength);
        s.flagBytes = word(kFlagBytes);
        s.inEnd = word(kInputEnd);
        s.outEnd = word(kOutputEnd);
        s.in = word(kSavedInput);
        s.out = word(kSavedOutput);
    } else {
        const std::uint32_t bits = guest(a0);
        const std::uint32_t flagBytes = guest(a0 + 1);
        const std::uint32_t unpacked = readWord(rdram, a0 + 2, ok);
        const std::uint32_t packed = readWord(rdram, a0 + 6, ok);
        s.bits = bits;
        // Masking the shift counts to five bits keeps them defined for a garbage header byte. For
        // bits = 12 the mask is 0xFFF and the longest reference is 1 << 4 = 16.
        s.mask = (1u << (bits & 31)) - 1;
        s.maxLength = 1u << ((16u - bits) & 31);
        s.flagBytes = flagBytes;
        s.inEnd = a0 + kHeaderBytes + packed;
        s.outEnd = a1 + unpacked;
        s.in = a0 + kHeaderBytes;
        s.out = a1;
        r.globals.set(kOffsetBits, s.bits);
        r.globals.set(kDistanceMask, s.mask);
        r.globals.set(kMaxLength, s.maxLength);
        r.globals.set(kFlagBytes, s.flagBytes);
        r.globals.set(kUnpackedSize, unpacked);
        r.globals.set(kPackedSize, packed);
        r.globals.set(kInputEnd, s.inEnd);
        r.globals.set(kOutputEnd, s.outEnd);
        // Both sizes must agree with the caller's: a3 is the unpacked size and t0 the packed size
        // including the header. On a mismatch the words parsed above are still committed, but the
        // call count stays 0 and no output is produced.
        if (bits - 1 > 13 || flagBytes != 8 || unpacked != a3 || packed != t0 - kHeaderBytes) {
            r.globals.set(kHeaderError, 1);
            finish(a1, a1, s.in);
            return;
        }
        if (word(kHeaderError) != 0)
            r.globals.set(kHeaderError, 0xFFFFFFFFu);
    }
    // Covers resumed streams too, whose state words may hold anything. The stream is closed with
    // no output, and `abandoned` makes the caller skip the comparison run.
    if (!plausibleStream(s)) {
        endStream();
        r.abandoned = true;
        finish(s.out, s.out, s.in);
        return;
    }
    r.globals.set(kStreamCalls, calls + 1);
    s.limited = a2 != 0;
    // Leaves 16 × flagBytes + 1 bytes before a2. With a2 = 0x1000 and 8 flag bytes the limit is
    // 0xF7F: a group may start at 0xF7F, but at 0xF80 the place is saved. When a2 is 0 this wraps,
    // and `limited` keeps it from being used.
    s.limit = a2 - 16 * s.flagBytes - 1;
    const auto savePlace = [&] {
        r.globals.set(kSavedInput, s.in);
        r.globals.set(kSavedLimit, a2);
        r.globals.set(kSavedOutput, s.out);
    };
    const std::uint32_t out0 = s.out;
    if (s.limited && s.in > s.limit) {
        savePlace();
        finish(s.out, out0, s.in);
        return;
    }

    Stop stop = Stop::Ended;
    const std::uint32_t window = s.mask + 1;
    const std::uint8_t* host = nullptr;
    std::uint32_t lo = 0;
    bool apart = false;
    // Requiring s.out > window keeps s.out - window from wrapping below zero. Anything that fails
    // here, including empty ranges, takes the guest-memory path at the end.
    if (r.ok && s.in < s.inEnd && s.out < s.outEnd && s.out > window && s.outEnd - s.out < kDirectSpanLimit
        && s.inEnd - s.in < kDirectSpanLimit) {
        // Range ends are taken without wrapping: an input or output end near the top of the address
        // space must not shrink the checked block below the bytes the decode touches.
        const std::uint64_t inHi = std::uint64_t{s.inEnd} + 16;
        const std::uint64_t outHi = std::uint64_t{s.outEnd} + s.maxLength + 1;
        // One block has to cover the look-behind window, the input with its over-read and the
        // output with its overrun, since the decoders index from `lo` without further checks.
        lo = std::min(s.out - window, s.in);
        host = linearGuestRange(rdram, lo, std::max(inHi, outHi) - lo);
        // True only if the output, overrun included, cannot touch the input. The block decoder
        // reads input straight from guest memory and would miss bytes that this call has replaced.
        apart = s.out >= inHi || s.in >= outHi;
    }
    if (host) {
        if (calls == 0 && s.in == a0 + kHeaderBytes) {
            const std::uint32_t expected = s.inEnd - s.in + 26;
            if (const std::uint8_t* hostA0 = linearGuestRange(rdram, a0, expected)) {
                // A finished decode is used only at the start of a stream and counts as the whole
                // stream, so the state is closed and not saved.
                if (auto job = jxoUnpackAheadTake(a0, expected, s.out, a2, s.flagBytes, hostA0)) {
                    endStream();
                    r.data = job->output.data();
                    r.size = job->produced;
                    // The result takes ownership because r.data points into the job's output.
                    // After the move the job may be reached only through r.job.
                    r.job = std::move(job);
                    finish(s.out + static_cast<std::uint32_t>(r.size), out0, a0 + r.job->consumed);
                    return;
                }
            }
        }
        std::vector<std::uint8_t>& scratch = scratchBuffer();
        // Room for the full output, a last reference that runs over the end, and the spare bytes
        // written by block copies.
        const std::size_t need = static_cast<std::size_t>(s.outEnd - s.out) + s.maxLength + 64;
        if (scratch.size() < need)
            scratch.resize(need);
        if (apart) {
            stop = decodeApart(s, host + (s.in - lo), host + (s.out - lo), scratch.data());
        } else {
            ScratchOut out{scratch.data()};
            stop = decodeBytewise(s, HostBytes{host, lo}, out);
        }
        r.data = scratch.data();
        r.size = s.out - out0;
    } else {
        // Slow path for ranges that are not one host block. Each read is translated by itself, and
        // an unmapped one clears r.ok, which sends the caller to the translated routine.
        VectorOut out{&r.bytes};
        stop = decodeBytewise(s, guest, out);
    }
    if (stop == Stop::Ended)
        endStream();
    else
        savePlace();
    finish(s.out, out0, s.in);
}

// 0 is off and 2 compares with the translated routine; any other value commits the host result.
int& fastUnpackModeState()
{
    static int s_mode = 0;
    return s_mode;
}

FastUnpackCounters& fastUnpackCounters()
{
    static FastUnpackCounters s_counters;
    return s_counters;
}

namespace {

// Must run after the translated routine, when guest memory holds its results. It compares the
// return value, each output byte and just those state words that the host decode set.
bool matchesGuest(std::uint8_t* rdram, const JxoUnpackResult& r, std::uint32_t v0, std::uint32_t gp)
{
    if (v0 != r.returnValue)
        return false;
    for (std::size_t i = 0; i < r.size; ++i) {
        const std::uint8_t* p = getMemPtr(rdram, r.outBase + static_cast<std::uint32_t>(i));
        if (!p || *p != r.data[i])
            return false;
    }
    bool ok = true;
    for (unsigned w = 0; w < kUnpackWordCount; ++w)
        if (r.globals.has(w) && readWord(rdram, gp - kUnpackWordDistance[w], &ok) != r.globals.value[w])
            return false;
    return ok;
}

// With no function in the slot it only returns to the guest caller by setting pc to ra.
void runTranslated(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    if (const TranslatedFunction translated = Slot<kFastUnpackEntry>::function)
        translated(rdram, ctx, runtime);
    else
        ctx->pc = reg32(ctx, 31);
}

// The words the game's routine saves in its frame: s0 to s7, fp and ra.
constexpr unsigned kSavedRegisters[10] = {16, 17, 18, 19, 20, 21, 22, 23, 30, 31};

} // namespace

void patch_0x221d68_fast_unpack(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    FastUnpackCounters& counters = fastUnpackCounters();
    ++counters.calls;
    const std::uint64_t start = nowNs();
    // Kept between calls so that the byte vector keeps its capacity. A job taken over by the
    // result stays alive until the next call resets it.
    static JxoUnpackResult s_result;
    JxoUnpackResult& r = s_result;
    jxoUnpack(rdram, ctx, r);
    if (r.ok && r.size > 0) {
        // Probes one address per 4096 bytes and the last byte before anything is written, because
        // the translated routine needs untouched guest memory if it has to take over.
        for (std::size_t k = 0; k < r.size && r.ok; k += 4096)
            r.ok = getMemPtr(rdram, r.outBase + static_cast<std::uint32_t>(k)) != nullptr;
        r.ok = r.ok && getMemPtr(rdram, r.outBase + static_cast<std::uint32_t>(r.size - 1)) != nullptr;
    }
    if (!r.ok) {
        ++counters.fallbacks;
        runTranslated(rdram, ctx, runtime);
        return;
    }
    // In this mode guest memory gets the translated routine's results and the host result is only
    // compared. The decode has to come first, since the routine overwrites the state and possibly
    // the input.
    if (fastUnpackModeState() == 2 && !r.abandoned) {
        const std::uint32_t gp = reg32(ctx, 28);
        runTranslated(rdram, ctx, runtime);
        const std::uint32_t guestV0 = reg32(ctx, 2);
        if (!matchesGuest(rdram, r, guestV0, gp)) {
            ++counters.mismatches;
            if (counters.mismatches <= 20)
                std::fprintf(
                    stderr,
                    "[kv4-enhance] fast unpack MISMATCH call %llu base=0x%x out=%zu v0 native=0x%x guest=0x%x\n",
                    static_cast<unsigned long long>(counters.calls), r.outBase, r.size, r.returnValue, guestV0);
        }
        if (counters.calls % 64 == 0)
            std::fprintf(stderr, "[kv4-enhance] fast unpack verify: %llu calls, %llu mismatches\n",
                         static_cast<unsigned long long>(counters.calls),
                         static_cast<unsigned long long>(counters.mismatches));
        return;
    }

    const std::uint64_t commitStart = nowNs();
    const std::uint32_t sp = reg32(ctx, 29);
    // Leaves the stack as the routine would, one register every 16 bytes: s0 at sp - 160, ra at sp
    // - 16. These words go in before the output and the state words, so where they overlap the
    // later writes win.
    for (unsigned i = 0; i < 10; ++i) {
        const std::uint32_t address = sp - 160 + 16 * i;
        if (!getMemPtr(rdram, address))
            continue;
        std::uint8_t word[8];
        std::memcpy(word, &ctx->gpr[kSavedRegisters[i]].low, 8);
        writeBytes(rdram, address, word, 8);
    }
    writeBytes(rdram, r.outBase, r.data, r.size);
    const std::uint32_t gp = reg32(ctx, 28);
    for (unsigned w = 0; w < kUnpackWordCount; ++w) {
        if (!r.globals.has(w))
            continue;
        std::uint8_t bytes[4];
        std::memcpy(bytes, &r.globals.value[w], 4);
        writeBytes(rdram, gp - kUnpackWordDistance[w], bytes, 4);
    }
    ps2SetGpr32(ctx, 2, r.returnValue);
    ctx->pc = reg32(ctx, 31);
    const std::uint64_t end = nowNs();
    counters.commitNs += end - commitStart;
    counters.hostNs += end - start;
    counters.hostMaxNs = std::max(counters.hostMaxNs, end - start);
    counters.outBytes += r.size;
    // Charges guest time for the skipped work, one cycle per 16 bytes of output and input plus 64.
    // For 65536 bytes out and 32768 in, that is 6144 + 64 = 6208. The paths that run the
    // translated routine return before this.
    runtime->gate3ChargeHleV1(((static_cast<std::uint64_t>(r.size) + r.consumed) >> 4) + 64);
}

// The commit time is part of the host time, not an addition to it, and both cover only calls
// committed from the host result.
void jxoFastUnpackReport()
{
    const FastUnpackCounters& c = fastUnpackCounters();
    std::fprintf(stderr,
                 "[kv4-enhance] fast unpack: calls=%llu mismatches=%llu fallbacks=%llu host_ms=%.1f host_max_ms=%.1f "
                 "commit_ms=%.1f out_mb=%.1f ahead=%llu/%llu\n",
                 static_cast<unsigned long long>(c.calls), static_cast<unsigned long long>(c.mismatches),
                 static_cast<unsigned long long>(c.fallbacks), static_cast<double>(c.hostNs) / 1e6,
                 static_cast<double>(c.hostMaxNs) / 1e6, static_cast<double>(c.commitNs) / 1e6,
                 static_cast<double>(c.outBytes) / 1048576.0, static_cast<unsigned long long>(c.aheadHits),
                 static_cast<unsigned long long>(c.aheadStarted));
}

void registerFastUnpack(PS2Runtime* runtime)
{
    // Both switches are cleared first, so that a repeated registration that ends early leaves no
    // earlier mode active.
    fastUnpackModeState() = 0;
    setUnpackAheadWanted(false);
    const int mode = fastUnpackMode(std::getenv("JXO_KV4_FAST_UNPACK"));
    if (mode == 0 || !takeSlot<kFastUnpackEntry>(runtime))
        return;
    fastUnpackModeState() = mode;
    runtime->registerFunction(kFastUnpackEntry, &patch_0x221d68_fast_unpack);
    const char* ahead = std::getenv("JXO_KV4_FAST_UNPACK_AHEAD");
    // Decoding ahead is on unless the variable begins with 0; unset or empty leaves it on.
    setUnpackAheadWanted(!(ahead && ahead[0] == '0'));
    registerUnpackAhead(runtime);
    std::fprintf(stderr, "[kv4-enhance] fast unpack: native func_221D68 (%s)\n",
                 mode == 2 ? "verify against the original" : "64 + bytes/16 cycles");
    // Registration can happen more than once in a process, and without this flag the exit report
    // would be printed once for each.
    static bool s_reportRegistered = false;
    if (!s_reportRegistered) {
        s_reportRegistered = true;
        std::atexit(&jxoFastUnpackReport);
    }
}

} // namespace jxo::patches
