// The host unpacker against the game's routine played byte by byte on a twin of guest memory: call by
// call the same memory (output, state block, saved words), v0, pc and the modelled charge; the edge
// cases of the stream format and the state block, verify mode and the exit report.
#include "game/fast_unpack.h"
#include "game/patch_slots.h"
#include "game/patches.h"
#include "game/unpack_ahead.h"
#include "runtime/machine/ps2_memory.h"
#include "tests/game/unpack_fixture.h"
#include "tests/runtime/syscalls/kernel_kit.h"
#include "tests/support/subprocess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <sys/resource.h>
#include <cstdlib>
#include <cstring>
#include <random>

using namespace jxo::patches;
using namespace quorel::unpack_fixture;

namespace {

constexpr std::uint32_t kRdram = 0x2000000;
// gp and sp lie far above kWork, so the noise and the test streams stay clear of the state block,
// which is addressed from gp, and of the words saved below sp.
constexpr std::uint32_t kGp = 0x01F80000;
constexpr std::uint32_t kSp = 0x01F70000;
constexpr std::uint32_t kRa = 0x00123450;
constexpr std::uint32_t kWork = 0x00600000; // the area the tests fill with noise

std::uint32_t word(const std::vector<std::uint8_t>& m, UnpackWord w)
{
    return stateWord(m.data(), kGp, kUnpackWordDistance[w]);
}

// Builds the registers of one call: a0 input, a1 output, a2 input limit with 0 for none, a3 the
// unpacked size, t0 the packed size plus the 10 header bytes. Registers 16 to 31 get distinct
// values in both halves, so a word saved to the wrong place or from the wrong register shows up as
// a memory difference.
R5900Context context(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3, std::uint32_t t0)
{
    R5900Context ctx;
    for (unsigned i = 16; i < 32; ++i) {
        ctx.gpr[i].low = 0x1111000000000000ull * (i & 7) + 0x100 * i + 7;
        ctx.gpr[i].high = 0xABCDull * i;
    }
    // v0 starts with a recognisable value in both halves: the low half has to be replaced by the
    // result and the high half has to survive.
    ctx.gpr[2].low = 0x5555555555555555ull;
    ctx.gpr[2].high = 0x1234567890ull;
    ctx.gpr[4].low = a0;
    ctx.gpr[5].low = a1;
    ctx.gpr[6].low = a2;
    ctx.gpr[7].low = a3;
    ctx.gpr[8].low = t0;
    ctx.gpr[28].low = kGp;
    ctx.gpr[29].low = kSp;
    ctx.gpr[31].low = kRa;
    ctx.pc = kFastUnpackEntry;
    return ctx;
}

// One cycle for every 16 bytes read or written, plus 64. A call with 3000 bytes out and 1000 in
// costs 250 + 64 = 314, and a rejected header, with 10 bytes read, costs just the 64. The sum is
// 64 bits wide so that large sizes cannot wrap.
std::uint64_t modelledCharge(const ReferenceCall& rc) { return ((std::uint64_t{rc.size} + rc.consumed) >> 4) + 64; }

// Host and reference memories side by side, the host routine with the reference as its translated routine.
struct Twin {
    // The unpacker's mode, counters and queued jobs are static, so each Twin resets them before
    // its first call. Two live Twins would share them.
    Twin() : runtime(quorel::kernel_kit::makeRuntime()), hold(*runtime), host(kRdram), ref(kRdram)
    {
        Slot<kFastUnpackEntry>::function = &referenceUnpack;
        fastUnpackModeState() = 1;
        fastUnpackCounters() = {};
        unpackAheadReset();
        // A fixed seed keeps failures repeatable. Noise instead of zeros makes reads beyond the
        // stream, or before the output, give values that would show in the result.
        std::mt19937 rng(99);
        for (std::uint32_t i = 0; i < kWork; ++i)
            host[i] = static_cast<std::uint8_t>(rng());
        ref = host;
        // All-zero state words mean that no stream is open and no header error is pending.
        for (const std::uint32_t d : kUnpackWordDistance)
            setBoth(d, 0);
    }
    void setBoth(std::uint32_t distance, std::uint32_t value)
    {
        setStateWord(host.data(), kGp, distance, value);
        setStateWord(ref.data(), kGp, distance, value);
    }
    // Both memories must get the same bytes, or every later call reports a difference. The range
    // has to fit in the 32 MiB, since nothing is clipped or wrapped here.
    void place(std::uint32_t address, const std::vector<std::uint8_t>& bytes)
    {
        std::copy(bytes.begin(), bytes.end(), host.begin() + address);
        std::copy(bytes.begin(), bytes.end(), ref.begin() + address);
    }
    // One call on both sides; false when anything the guest sees differs.
    bool call(const R5900Context& base)
    {
        R5900Context h = base, g = base;
        const std::uint64_t before = runtime->virtualCycles;
        patch_0x221d68_fast_unpack(host.data(), &h, runtime.get());
        // Measured before the reference runs, so the difference is the host routine's charge
        // alone.
        charged = runtime->virtualCycles - before;
        referenceUnpack(ref.data(), &g, runtime.get());
        // Read right after the run on ref. The host routine may itself have gone through the
        // reference, as a fallback or for a prepared comparison, and that would have overwritten
        // the record.
        rc = lastReferenceCall();
        v0 = static_cast<std::uint32_t>(h.gpr[2].low);
        bool same = true;
        EXPECT_EQ(h.gpr[2].low, g.gpr[2].low) << "v0";
        EXPECT_EQ(h.gpr[2].high, base.gpr[2].high) << "upper half of v0";
        EXPECT_EQ(h.pc, kRa);
        same = same && h.gpr[2].low == g.gpr[2].low && h.pc == g.pc;
        // Compares the full 32 MiB after each call, so a stray write anywhere fails at the call
        // that made it and not at the end of the stream.
        const auto diff = std::mismatch(host.begin(), host.end(), ref.begin());
        if (diff.first != host.end()) {
            ADD_FAILURE() << "guest memory differs first at 0x" << std::hex << (diff.first - host.begin());
            same = false;
        }
        EXPECT_EQ(charged, modelledCharge(rc));
        return same && charged == modelledCharge(rc);
    }
    // Declared before hold, which is built from it and has to be destroyed first.
    std::unique_ptr<PS2Runtime> runtime;
    quorel::kernel_kit::GuestHold hold;
    std::vector<std::uint8_t> host;
    std::vector<std::uint8_t> ref;
    std::uint64_t charged = 0;
    std::uint32_t v0 = 0;
    ReferenceCall rc;
};

struct Stream {
    Encoded e;
    std::uint32_t a0 = 0;
    std::uint32_t a1 = 0;
    // The size arguments are taken from the encoded stream, so the header checks pass unless a
    // test builds its own context.
    R5900Context at(std::uint32_t a2) const { return context(a0, a1, a2, e.unpacked, e.packed + 10); }
    std::uint32_t end() const { return a0 + 10 + e.packed; }
};

// Runs a stream to its end: one call, or calls with a rising availability limit (0 once it passes the
// input's end). False as soon as a call differs.
bool runStream(Twin& t, const Stream& s, std::uint32_t firstLimit, std::uint32_t step, int* calls = nullptr)
{
    std::uint32_t a2 = firstLimit;
    // The bound turns a stream that never finishes into a test failure instead of a hang.
    for (int n = 1; n <= 400; ++n) {
        if (!t.call(s.at(a2)))
            return false;
        if (calls)
            *calls = n;
        // The call count returns to 0 when the stream ends, but it is 0 after a rejected header
        // too, so the error word has to be looked at as well.
        if (word(t.host, kStreamCalls) == 0 && word(t.host, kHeaderError) != 1)
            return true;
        // The limit climbs to about 300 bytes past the input's end and then becomes 0, which means
        // no limit. From there it stays 0.
        if (a2 != 0)
            a2 = a2 + step > s.end() + 300 ? 0 : a2 + step;
    }
    ADD_FAILURE() << "stream did not end";
    return false;
}

TEST(FastUnpack, MatchesTheGameRoutineOverRandomStreamsLimitsAndPlacements)
{
    Twin t;
    std::mt19937 rng(20240613);
    int streams = 0, resumed = 0;
    for (int i = 0; i < 120; ++i) {
        const std::uint32_t bits = 1 + rng() % 14;
        // Every tenth stream is only 1 to 8 bytes long, so the ends of very short streams get
        // tested beside the bulk of up to 12000.
        const std::uint32_t size = i % 10 == 0 ? 1 + rng() % 8 : rng() % 12000;
        const bool reachBefore = rng() % 6 == 0;
        Stream s;
        s.e = encode(bits, randomItems(rng, bits, size, reachBefore));
        const std::uint32_t placement = rng() % 3;
        s.a1 = 0x200000 + (rng() % 4096);
        if (placement == 0) {
            s.a0 = 0x100000 + (rng() % 4096); // apart
        } else if (placement == 1) {
            // In place: the packed data at the end of the output buffer, the output catching up with it.
            const std::uint32_t slack = rng() % 64;
            // Makes the stream end slack bytes after the output's end. With 1000 bytes unpacked,
            // slack 20 and a stream of 600, the input starts at a1 + 420 and ends at a1 + 1020.
            // The minimum keeps a stream longer than its output from starting before a1.
            s.a0 = s.a1 + s.e.unpacked + slack - std::min<std::uint32_t>(s.e.unpacked + slack, s.e.stream.size());
        } else {
            // With so small a lead the output can overwrite input that has not been read yet. Both
            // sides must then decode the same damaged bytes, so the order of reads and writes
            // matters.
            s.a0 = s.a1 + 16 + rng() % 256; // input just ahead of the output
        }
        t.place(s.a0, s.e.stream);
        const bool stepped = rng() % 2 == 0;
        const std::uint32_t first = stepped ? s.a0 + rng() % 300 : 0;
        const std::uint32_t step = 64 + rng() % 1500;
        int calls = 0;
        ASSERT_TRUE(runStream(t, s, first, step, &calls))
            << "stream " << i << " bits " << bits << " size " << size << " placement " << placement;
        ++streams;
        resumed += calls > 1;
        EXPECT_EQ(fastUnpackCounters().fallbacks, 0u);
    }
    // Guards the test itself: without enough streams that took several calls, the resume path
    // would go untested unnoticed.
    EXPECT_GT(resumed, 20) << "the run must resume streams";
}

TEST(FastUnpack, ApartOutputIsTheExpandedItems)
{
    Twin t;
    std::mt19937 rng(5);
    for (std::uint32_t bits = 1; bits <= 14; ++bits) {
        const std::vector<Item> items = randomItems(rng, bits, 3000);
        Stream s{encode(bits, items), 0x100000, 0x300000};
        t.place(s.a0, s.e.stream);
        ASSERT_TRUE(t.call(s.at(0)));
        // expand works from the items and not from the packed bytes, so this check does not depend
        // on the reference routine being right.
        const std::vector<std::uint8_t> want = expand(bits, items);
        // The routine may produce more than the items describe, so only the expected prefix is
        // compared.
        ASSERT_GE(t.rc.size, want.size());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), t.host.begin() + s.a1)) << "bits " << bits;
        EXPECT_EQ(t.v0, s.a1 + t.rc.size);
        EXPECT_EQ(word(t.host, kStreamCalls), 0u);
    }
}

TEST(FastUnpack, EarlyReturnsLeaveTheStateBlock)
{
    Twin t;
    std::mt19937 rng(3);
    // Large enough that a limit 400 bytes into the input stops well before the end.
    Stream s{encode(8, randomItems(rng, 8, 40000)), 0x100000, 0x300000};
    t.place(s.a0, s.e.stream);

    // a0 = a2: a1 back, nothing of the state block written, the saved words and 64 cycles.
    const std::vector<std::uint8_t> before = t.host;
    ASSERT_TRUE(t.call(s.at(s.a0)));
    EXPECT_EQ(t.v0, s.a1);
    EXPECT_EQ(t.charged, 64u);
    for (std::uint32_t d : kUnpackWordDistance)
        EXPECT_EQ(stateWord(t.host.data(), kGp, d), 0u);
    std::uint64_t saved;
    std::memcpy(&saved, t.host.data() + kSp - 16, 8);
    EXPECT_EQ(saved, kRa) << "ra at sp - 16";
    // Memory has changed even so, because the registers are saved on the stack before the routine
    // finds that it has nothing to do.
    EXPECT_FALSE(std::equal(before.begin(), before.end(), t.host.begin()));

    // A limit inside the stream saves the place; the same limit again returns a1, not the saved output.
    const std::uint32_t limit = s.a0 + 400;
    ASSERT_TRUE(t.call(s.at(limit)));
    ASSERT_EQ(word(t.host, kStreamCalls), 1u);
    const std::uint32_t savedOutput = word(t.host, kSavedOutput);
    EXPECT_EQ(t.v0, savedOutput);
    EXPECT_GT(savedOutput, s.a1);
    // No input has become available since the last call, so no progress is made and the count of
    // calls stays at 1.
    ASSERT_TRUE(t.call(s.at(limit)));
    EXPECT_EQ(t.v0, s.a1);
    EXPECT_EQ(word(t.host, kStreamCalls), 1u);
    // The next limit resumes; consumed counts from a0.
    ASSERT_TRUE(t.call(s.at(limit + 1000)));
    EXPECT_EQ(word(t.host, kStreamCalls), 2u);
    // Consumed includes the 400 bytes of the earlier calls. The charge of a resumed call is
    // therefore larger than its own work.
    EXPECT_GT(t.rc.consumed, 400u);
    ASSERT_TRUE(runStream(t, s, 0, 0));
}

TEST(FastUnpack, HeaderRejectionsAndTheHeaderErrorWord)
{
    Twin t;
    std::mt19937 rng(4);
    // One valid stream is the basis of all cases, so each one breaks exactly one of the conditions
    // a header has to meet.
    const Encoded good = encode(9, randomItems(rng, 9, 500));
    struct Case {
        const char* label;
        std::uint8_t bits, flagBytes;
        std::int32_t a3Delta, t0Delta;
    };
    for (const Case& c : {Case{"B 15", 15, 8, 0, 0}, Case{"B 0", 0, 8, 0, 0}, Case{"N 7", 9, 7, 0, 0},
                          Case{"a3 not U", 9, 8, 1, 0}, Case{"t0 not C + 10", 9, 8, 0, -1}}) {
        SCOPED_TRACE(c.label);
        std::vector<std::uint8_t> stream = good.stream;
        stream[0] = c.bits;
        stream[1] = c.flagBytes;
        t.place(0x100000, stream);
        ASSERT_TRUE(t.call(context(0x100000, 0x300000, 0, good.unpacked + c.a3Delta, good.packed + 10 + c.t0Delta)));
        EXPECT_EQ(t.v0, 0x300000u);
        EXPECT_EQ(word(t.host, kHeaderError), 1u);
        EXPECT_EQ(word(t.host, kStreamCalls), 0u);
        // The header's fields are stored even though it is refused: the bad offset width and the
        // input end can both be read back.
        EXPECT_EQ(word(t.host, kOffsetBits), c.bits);
        EXPECT_EQ(word(t.host, kInputEnd), 0x100000u + 10 + good.packed);
        EXPECT_EQ(t.rc.consumed, 10u);
        EXPECT_EQ(t.charged, 64u);
    }
    // A valid header while the error word is 1 makes it -1; the stream's end makes it 0.
    t.place(0x100000, good.stream);
    // The limit is 100 bytes in, so the stream is still open after this call and the -1 can be
    // seen before the end clears it.
    ASSERT_TRUE(t.call(context(0x100000, 0x300000, 0x100000 + 100, good.unpacked, good.packed + 10)));
    EXPECT_EQ(word(t.host, kHeaderError), 0xFFFFFFFFu);
    ASSERT_TRUE(t.call(context(0x100000, 0x300000, 0, good.unpacked, good.packed + 10)));
    EXPECT_EQ(word(t.host, kHeaderError), 0u);
    EXPECT_EQ(word(t.host, kStreamCalls), 0u);
}

TEST(FastUnpack, TokenFieldsAndStreamEnds)
{
    Twin t;
    const auto lit = [](char c) { return Item{true, static_cast<std::uint8_t>(c)}; };
    // Fields are given as stored in the token: a length or distance of 0 stands for the largest
    // value, as two of the cases below show.
    const auto ref = [](std::uint32_t length, std::uint32_t distance) { return Item{false, 0, length, distance}; };
    struct Case {
        const char* label;
        std::uint32_t bits;
        std::vector<Item> items;
        std::uint32_t cut; // packed bytes kept (0: all)
        std::vector<std::uint8_t> want;
    };
    // One literal and 100 copies of it. A distance of 1 makes the copy read the byte it has just
    // written, so a block copy that ignores the overlap would fail here.
    std::vector<std::uint8_t> hundredX(101, 'x');
    // With one offset bit, distance field 0 means 2 bytes back. Two literals and a copy of 14 give
    // 16 alternating bytes.
    std::vector<std::uint8_t> abab;
    for (int i = 0; i < 16; ++i)
        abab.push_back(i % 2 ? 'b' : 'a');
    const std::vector<Case> cases = {
        {"D = 1 with L = 100 repeats the byte", 8, {lit('x'), ref(100, 1)}, 0, hundredX},
        {"distance field 0 copies from 2^B back", 1, {lit('a'), lit('b'), ref(14, 0)}, 0, abab},
        {"length field 0 copies 2^(16-B) bytes", 13, {lit('q'), ref(0, 1)}, 0, std::vector<std::uint8_t>(9, 'q')},
        {"input ending in the flag bytes decodes one item", 8, {lit('k'), lit('l'), lit('m')}, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Stream s{encode(c.bits, c.items, 0, c.cut), 0x100000, 0x300000};
        t.place(s.a0, s.e.stream);
        ASSERT_TRUE(t.call(s.at(0)));
        EXPECT_EQ(word(t.host, kStreamCalls), 0u);
        // An empty expectation marks the case that is cut short, where size and consumption are
        // checked instead of contents.
        if (!c.want.empty()) {
            EXPECT_EQ(t.rc.size, c.want.size());
            EXPECT_TRUE(std::equal(c.want.begin(), c.want.end(), t.host.begin() + s.a1));
        } else {
            // Three flag bytes read, then exactly one item (a literal, with flag bit 0 set).
            EXPECT_EQ(t.rc.size, 1u);
            // The item's byte lies beyond the three packed bytes that were kept. It comes from the
            // noise behind them, which is the same in both memories.
            EXPECT_EQ(t.rc.consumed, 10u + 3 + 1);
        }
    }
}

TEST(FastUnpack, ScratchpadAndFarOutputs)
{
    Twin t;
    std::mt19937 rng(8);
    std::uint8_t*& scratchpad = ps2ScratchpadHostPtrStorage();
    std::uint8_t* const previous = scratchpad;
    // Output in the scratchpad while none is published: the translated routine runs, counted.
    scratchpad = nullptr;
    const Encoded small = encode(10, randomItems(rng, 10, 200));
    t.place(0x100000, small.stream);
    R5900Context ctx = context(0x100000, 0x70000100, 0, small.unpacked, small.packed + 10);
    // A run on the reference memory first, to learn the size the fallback must arrive at.
    referenceUnpack(t.ref.data(), &ctx, t.runtime.get());
    const std::uint64_t refSize = lastReferenceCall().size;
    ctx = context(0x100000, 0x70000100, 0, small.unpacked, small.packed + 10);
    patch_0x221d68_fast_unpack(t.host.data(), &ctx, t.runtime.get());
    EXPECT_EQ(fastUnpackCounters().fallbacks, 1u);
    EXPECT_EQ(lastReferenceCall().size, refSize) << "the translated routine ran";
    // Put back before the later calls. The pointer is process-wide, and other tests would
    // otherwise find no scratchpad.
    scratchpad = previous;

    // Output starting at or below the distance window, or with more than 64 MiB still to come, is
    // decoded byte by byte with the same result.
    const Encoded low = encode(12, randomItems(rng, 12, 3000));
    t.place(0x100000, low.stream);
    t.setBoth(kUnpackWordDistance[kHeaderError], 0);
    // Makes the twins equal again, since the scratchpad calls above were made without the
    // comparison.
    t.ref = t.host;
    // Twelve offset bits give a window of 0x1000 bytes, more than the 0x800 bytes below this
    // output, so a reference could reach below address 0.
    ASSERT_TRUE(t.call(context(0x100000, 0x800, 0, low.unpacked, low.packed + 10)));
    EXPECT_EQ(word(t.host, kStreamCalls), 0u);
    std::vector<Item> items = randomItems(rng, 6, 2000);
    // The third argument replaces the unpacked size in the header with one just over 64 MiB. The
    // items are few, so the end of the input stops the decode.
    Encoded far = encode(6, items, 0x4000100);
    t.place(0x100000, far.stream);
    ASSERT_TRUE(t.call(context(0x100000, 0x300000, 0, far.unpacked, far.packed + 10)));
    EXPECT_EQ(t.rc.consumed, 10u + far.packed);
    // Still the single fallback from the scratchpad case: decoding byte by byte is part of the
    // host routine and does not count as one.
    EXPECT_EQ(fastUnpackCounters().fallbacks, 1u);
}

TEST(FastUnpack, GarbageStateEndsEveryCall)
{
    Twin t;
    std::mt19937 rng(77);
    for (int i = 0; i < 300; ++i) {
        const bool plausible = i % 2 == 0;
        std::uint32_t w[kUnpackWordCount];
        for (std::uint32_t& v : w)
            v = rng();
        // An odd call count is never 0, so the routine treats the stream as open and works from
        // the saved words instead of reading a header.
        w[kStreamCalls] |= 1;
        if (plausible) {
            const std::uint32_t bits = 1 + rng() % 14;
            w[kOffsetBits] = bits;
            w[kFlagBytes] = 8;
            // The mask and the longest copy follow from the offset width. Eight bits give 0xFF and
            // 256, and the two must agree for the state to be a possible one.
            w[kDistanceMask] = (1u << bits) - 1;
            w[kMaxLength] = 1u << (16 - bits);
            w[kSavedInput] = 0x100000 + rng() % 0x10000;
            w[kInputEnd] = w[kSavedInput] + rng() % 4096;
            w[kSavedOutput] = 0x300000 + rng() % 0x10000;
            w[kOutputEnd] = w[kSavedOutput] + rng() % 100000;
        }
        for (unsigned k = 0; k < kUnpackWordCount; ++k)
            t.setBoth(kUnpackWordDistance[k], w[k]);
        const R5900Context base = context(0x100000, 0x300000, 0, 0, 0);
        if (plausible) {
            ASSERT_TRUE(t.call(base)) << i;
        } else {
            R5900Context ctx = base;
            // With random words only the host routine runs: it has to return at once with the
            // saved output and close the stream.
            patch_0x221d68_fast_unpack(t.host.data(), &ctx, t.runtime.get());
            EXPECT_EQ(ctx.pc, kRa);
            EXPECT_EQ(static_cast<std::uint32_t>(ctx.gpr[2].low), w[kSavedOutput]);
            // Carries the host's state over, so the next plausible round starts from equal
            // memories.
            t.ref = t.host;
        }
        EXPECT_EQ(word(t.host, kStreamCalls), 0u) << i;
    }
}

// A resumed stream whose input or output end lies just below 4 GiB: the range ends must not wrap past
// the top, which made the checked block too small for the bytes the decode then touched.
TEST(FastUnpack, StreamEndsNearTheTopOfTheAddressSpace)
{
    struct Case {
        std::uint32_t in, inEnd, out, outEnd;
    };
    const Case cases[] = {
        {0xFFFFFF00, 0xFFFFFFF8, 0x300000, 0x300100}, // input end + 16 wraps
        // Output end + maxLength + 1 wraps. Every output address there is one host byte, so the stream
        // ends with its first item, before the game's routine could read back its own aliased output.
        {0x100000, 0x100100, 0xFFFFFF00, 0xFFFFFF20},
    };
    for (const Case& c : cases) {
        // A new pair for each case, because the first one writes to guest memory that the second
        // would otherwise inherit.
        Twin t;
        // A back-reference first, reaching below the output, then literals.
        t.place(0x100000, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x20, 0x10});
        t.place(0, {0xFF});
        const std::uint32_t bits = 8;
        std::uint32_t w[kUnpackWordCount] = {};
        w[kStreamCalls] = 1;
        w[kOffsetBits] = bits;
        w[kFlagBytes] = 8;
        w[kDistanceMask] = (1u << bits) - 1;
        w[kMaxLength] = 1u << (16 - bits);
        w[kSavedInput] = c.in;
        // 0xFFFFFFF8 + 16 comes to 8 in 32 bits. In the other case the longest copy is 256, and
        // 0xFFFFFF20 + 257 comes to 0x21. Either sum would place the end of the range below its
        // start.
        w[kInputEnd] = c.inEnd;
        w[kSavedOutput] = c.out;
        w[kOutputEnd] = c.outEnd;
        for (unsigned k = 0; k < kUnpackWordCount; ++k)
            t.setBoth(kUnpackWordDistance[k], w[k]);
        EXPECT_TRUE(t.call(context(0x100000, 0x300000, 0, 0, 0))) << std::hex << c.in << " " << c.out;
        // Shows that something was decoded; two early returns would also compare equal.
        EXPECT_GT(t.rc.size, 0u);
    }
}

// The translated routine of a build whose result differs in one output byte.
void perturbedReference(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    // Runs the reference and then flips one bit of the first output byte, leaving v0 and the size
    // alone, so only the comparison of contents can notice.
    referenceUnpack(rdram, ctx, runtime);
    if (lastReferenceCall().size)
        rdram[lastReferenceCall().outBase & 0x1FFFFFF] ^= 0x40;
}

TEST(FastUnpackVerify, NoMismatchOverARandomRunAndTheLineEvery64Calls)
{
    Twin t;
    fastUnpackModeState() = 2;
    std::mt19937 rng(11);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 40; ++i) {
        const std::uint32_t bits = 1 + rng() % 14;
        const Encoded e = encode(bits, randomItems(rng, bits, rng() % 30000));
        t.place(0x100000, e.stream);
        // Small steps of 40 bytes produce many resumed calls, enough to pass several multiples of
        // 64.
        std::uint32_t a2 = 0x100000 + 50;
        for (int n = 0; n < 200; ++n) {
            R5900Context ctx = context(0x100000, 0x300000, a2, e.unpacked, e.packed + 10);
            const std::uint64_t before = t.runtime->virtualCycles;
            patch_0x221d68_fast_unpack(t.host.data(), &ctx, t.runtime.get());
            EXPECT_EQ(t.runtime->virtualCycles, before) << "verify mode charges nothing";
            if (word(t.host, kStreamCalls) == 0)
                break;
            a2 = a2 + 40 > 0x100000 + e.packed + 400 ? 0 : a2 + 40;
        }
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    const FastUnpackCounters& c = fastUnpackCounters();
    EXPECT_EQ(c.mismatches, 0u);
    EXPECT_GT(c.calls, 128u);
    std::string lines;
    // The expected text is built from the real number of calls, so it holds however the random
    // streams divide up.
    for (std::uint64_t n = 64; n <= c.calls; n += 64)
        lines += "[kv4-enhance] fast unpack verify: " + std::to_string(n) + " calls, 0 mismatches\n";
    EXPECT_EQ(err, lines);

    // One byte off in the other result: exactly the mismatch line.
    Slot<kFastUnpackEntry>::function = &perturbedReference;
    const Encoded e = encode(5, randomItems(rng, 5, 100));
    t.place(0x100000, e.stream);
    R5900Context ctx = context(0x100000, 0x300000, 0, e.unpacked, e.packed + 10);
    ::testing::internal::CaptureStderr();
    patch_0x221d68_fast_unpack(t.host.data(), &ctx, t.runtime.get());
    char want[200];
    // Both v0 values are the same here because the change touched the output only. The counter
    // reference c already includes this call.
    std::snprintf(want, sizeof want,
                  "[kv4-enhance] fast unpack MISMATCH call %llu base=0x300000 out=%u v0 native=0x%x guest=0x%x\n",
                  static_cast<unsigned long long>(c.calls), lastReferenceCall().size,
                  0x300000 + lastReferenceCall().size, 0x300000 + lastReferenceCall().size);
    const std::string mismatch = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(mismatch.substr(0, mismatch.find('\n') + 1), want);
    EXPECT_EQ(c.mismatches, 1u);
}

TEST(FastUnpackChild, DISABLED_Run)
{
    auto runtime = quorel::kernel_kit::makeRuntime();
    quorel::kernel_kit::GuestHold hold(*runtime);
    // Has to come before registerPatches, which installs the host routine only where a function is
    // already registered.
    runtime->registerFunction(kFastUnpackEntry, &referenceUnpack);
    registerPatches(runtime.get(), {});
    std::mt19937 rng(1);
    const Encoded e = encode(4, randomItems(rng, 4, 3 << 20));
    std::uint8_t* rdram = runtime->memory.getRDRAM();
    std::copy(e.stream.begin(), e.stream.end(), rdram + 0x100000);
    for (const std::uint32_t d : kUnpackWordDistance)
        setStateWord(rdram, kGp, d, 0);
    R5900Context ctx = context(0x100000, 0x800000, 0, e.unpacked, e.packed + 10);
    runtime->lookupFunction(kFastUnpackEntry)(rdram, &ctx, runtime.get());
    // a0 equals a2, so this second call returns a1 at once. It gives the 1048576 (0x100000) that
    // the parent looks for.
    ctx = context(0x100000, 0x100000, 0x100000, e.unpacked, e.packed + 10);
    runtime->lookupFunction(kFastUnpackEntry)(rdram, &ctx, runtime.get());
    std::printf("output %u\n", static_cast<std::uint32_t>(ctx.gpr[2].low));
}

TEST(FastUnpack, RegistrationLinesAndTheExitReport)
{
    struct Case {
        const char* value;
        const char* line;
    };
    for (const Case& c :
         {Case{"1", "[kv4-enhance] fast unpack: native func_221D68 (64 + bytes/16 cycles)\n"},
          Case{"verify", "[kv4-enhance] fast unpack: native func_221D68 (verify against the original)\n"}}) {
        quorel::testing::ProcessOptions options;
        options.env = {{"JXO_KV4_FAST_UNPACK", c.value}};
        const auto result = quorel::testing::runProcess(
            "/proc/self/exe",
            {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=FastUnpackChild.DISABLED_Run"}, options);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_THAT(result.err, testing::HasSubstr(c.line));
        EXPECT_THAT(result.out, testing::HasSubstr("output 1048576\n"));
        EXPECT_THAT(result.err,
                    testing::ContainsRegex("\\[kv4-enhance\\] fast unpack: calls=2 mismatches=0 fallbacks=0 "
                                           "host_ms=[0-9]+\\.[0-9] host_max_ms=[0-9]+\\.[0-9] "
                                           "commit_ms=[0-9]+\\.[0-9] out_mb=(3\\.0|0\\.0) ahead=0/0\n"));
    }
    // Off, or nothing at the address: nothing registered.
    for (const char* value : {"0", ""}) {
        ::setenv("JXO_KV4_FAST_UNPACK", value, 1);
        auto runtime = quorel::kernel_kit::makeRuntime();
        runtime->registerFunction(kFastUnpackEntry, &referenceUnpack);
        registerPatches(runtime.get(), {});
        EXPECT_EQ(runtime->lookupFunction(kFastUnpackEntry), &referenceUnpack);
    }
    ::setenv("JXO_KV4_FAST_UNPACK", "1", 1);
    // With the option on but no function at the address, there is nothing to replace: no line is
    // printed and nothing is installed.
    auto runtime = quorel::kernel_kit::makeRuntime();
    ::testing::internal::CaptureStderr();
    registerPatches(runtime.get(), {});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(runtime->hasFunction(kFastUnpackEntry));
    EXPECT_EQ(*replacedSlot(kFastUnpackEntry), nullptr);
    ::unsetenv("JXO_KV4_FAST_UNPACK");
}

// The disc read the unpack-ahead hooks: the prepared sectors into the buffer at a2, v0 as set.
std::vector<std::uint8_t> s_disc;
// What the read puts in v0. Only 1 leads to a job; the cases with 0 and 2 make none.
std::uint32_t s_readResult = 1;
void fakeCdRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t buffer = static_cast<std::uint32_t>(ctx->gpr[6].low);
    // Copies no more than the sectors asked for and no more than was prepared, so a short request
    // leaves the rest of the stream out. The product is 64 bits wide.
    const std::size_t n =
        std::min<std::size_t>(s_disc.size(), std::size_t{2048} * static_cast<std::uint32_t>(ctx->gpr[5].low));
    std::copy(s_disc.begin(), s_disc.begin() + static_cast<std::ptrdiff_t>(n), rdram + (buffer & 0x1FFFFFF));
    ctx->gpr[2].low = s_readResult;
    // A second result register with a known value, so comparing whole contexts also catches a hook
    // that disturbs more than v0.
    ctx->gpr[3].low = 0x77;
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

R5900Context readContext(std::uint32_t sectors, std::uint32_t buffer)
{
    R5900Context ctx = context(0x1234, sectors, buffer, 0, 0);
    ctx.pc = kCdReadEntry;
    return ctx;
}

// A stream of at least 0x8000 packed bytes.
Encoded bigStream(std::mt19937& rng, std::uint32_t bits, std::uint32_t output)
{
    // Doubles the output until the packed size reaches 0x8000, the smallest for which a read
    // starts a job. The offset width alone does not settle how well random items pack.
    Encoded e;
    do {
        e = encode(bits, randomItems(rng, bits, output));
        output *= 2;
    } while (e.packed < 0x8000);
    return e;
}

// The read on both sides (the host side through the hook), then the stream unpacked.
struct AheadTwin : Twin {
    // The base constructor has already emptied the job queue and reset the counters, so a test's
    // counts start from 0.
    AheadTwin()
    {
        Slot<kCdReadEntry>::function = &fakeCdRead;
        s_readResult = 1;
    }
    void read(const std::vector<std::uint8_t>& sectors, std::uint32_t buffer)
    {
        s_disc = sectors;
        // Rounds up to whole sectors: 2048 bytes take one and 2049 take two.
        const std::uint32_t count = static_cast<std::uint32_t>((sectors.size() + 2047) / 2048);
        R5900Context h = readContext(count, buffer), g = h;
        patch_0x2c7780_unpack_ahead(host.data(), &h, runtime.get());
        // The reference side gets the plain read without the hook, so both memories hold the same
        // stream before it is unpacked.
        fakeCdRead(ref.data(), &g, runtime.get());
        EXPECT_EQ(std::memcmp(&h, &g, sizeof h), 0) << "the read's results are the read's";
    }
};

TEST(UnpackAhead, ReadsThatMakeNoJob)
{
    AheadTwin t;
    std::mt19937 rng(21);
    const Encoded good = bigStream(rng, 9, 0x20000);
    struct Case {
        const char* label;
        std::uint32_t result;
        int field;             // -1 none; else header byte to set
        std::uint32_t value;   // for the field (U and C as words)
        std::uint32_t sectors; // 0: as many as the stream needs
    };
    // The smallest number of sectors that holds the whole stream; one fewer is a case of its own.
    const std::uint32_t need = static_cast<std::uint32_t>((good.stream.size() + 2047) / 2048);
    for (const Case& c : {Case{"read returned 0", 0, -1, 0, 0}, Case{"read returned 2", 2, -1, 0, 0},
                          Case{"B 0", 1, 0, 0, 0}, Case{"B 15", 1, 0, 15, 0}, Case{"N 7", 1, 1, 7, 0},
                          Case{"U 0", 1, 2, 0, 0}, Case{"U past 32 MiB", 1, 2, 0x2000001, 0}, Case{"C 0", 1, 6, 0, 0},
                          Case{"C below 0x8000", 1, 6, 0x7FFF, 0}, Case{"C past the sectors read", 1, -1, 0, need - 1},
                          Case{"0 sectors", 1, -1, 0, 0x10000000}, Case{"0x8001 sectors", 1, -1, 0, 0x8001}}) {
        SCOPED_TRACE(c.label);
        std::vector<std::uint8_t> sectors = good.stream;
        // Bytes 0 and 1 are the single-byte fields B and N. U starts at byte 2 and C at byte 6,
        // each four bytes long.
        if (c.field == 0 || c.field == 1)
            sectors[c.field] = static_cast<std::uint8_t>(c.value);
        else if (c.field > 1)
            std::memcpy(sectors.data() + c.field, &c.value, 4);
        s_readResult = c.result;
        s_disc = sectors;
        // 0 in the table already means as many as needed, so 0x10000000 serves as the marker for a
        // request of zero sectors.
        const std::uint32_t count = c.sectors == 0x10000000 ? 0 : c.sectors ? c.sectors : need;
        R5900Context h = readContext(count, 0x100000), g = h;
        patch_0x2c7780_unpack_ahead(t.host.data(), &h, t.runtime.get());
        fakeCdRead(t.ref.data(), &g, t.runtime.get());
        EXPECT_EQ(std::memcmp(&h, &g, sizeof h), 0);
        EXPECT_EQ(unpackAheadQueued(), 0u);
        EXPECT_EQ(fastUnpackCounters().aheadStarted, 0u);
    }
    // A buffer that runs off the end of RDRAM makes none either.
    s_readResult = 1;
    R5900Context h = readContext(need, kRdram - 0x100);
    // With nothing prepared the fake read copies nothing. A full stream would run off the end of
    // the host's memory vector.
    s_disc = {};
    patch_0x2c7780_unpack_ahead(t.host.data(), &h, t.runtime.get());
    // Puts a valid header into the last 0x100 bytes, so on the second read only the buffer's end
    // speaks against a job.
    std::memcpy(t.host.data() + kRdram - 0x100, good.stream.data(), 0x100);
    patch_0x2c7780_unpack_ahead(t.host.data(), &h, t.runtime.get());
    EXPECT_EQ(unpackAheadQueued(), 0u);
}

TEST(UnpackAhead, TakesAndDropsLikeTheGameRoutineWouldDecide)
{
    std::mt19937 rng(31);
    const auto unpackOnce = [](AheadTwin& t, const Encoded& e, std::uint32_t a0, std::uint32_t a1, std::uint32_t a2) {
        EXPECT_TRUE(t.call(context(a0, a1, a2, e.unpacked, e.packed + 10)));
    };
    {
        SCOPED_TRACE("taken");
        AheadTwin t;
        const Encoded e = bigStream(rng, 10, 0x20000);
        t.read(e.stream, 0x100000);
        EXPECT_EQ(unpackAheadQueued(), 1u);
        unpackOnce(t, e, 0x100000, 0x300000, 0);
        // A hit is still a full comparison: the call above also checked memory, v0 and the charge
        // against the reference, so taking a prepared result may not show in any of them.
        EXPECT_EQ(fastUnpackCounters().aheadHits, 1u);
        EXPECT_EQ(unpackAheadQueued(), 0u);
    }
    {
        SCOPED_TRACE("a fifth job drops the oldest");
        AheadTwin t;
        std::vector<Encoded> streams;
        for (std::uint32_t i = 0; i < 5; ++i) {
            streams.push_back(bigStream(rng, 4 + i, 0x10000));
            // The buffers are 0x40000 apart, so each read has its own place in memory and its own
            // job.
            t.read(streams.back().stream, 0x100000 + 0x40000 * i);
        }
        EXPECT_EQ(unpackAheadQueued(), 4u);
        EXPECT_EQ(fastUnpackCounters().aheadStarted, 5u);
        // The first stream's job was pushed out by the fifth, so it is decoded in the ordinary
        // way. The newest is still there and is taken, which leaves three.
        unpackOnce(t, streams[0], 0x100000, 0x400000, 0);
        EXPECT_EQ(fastUnpackCounters().aheadHits, 0u);
        unpackOnce(t, streams[4], 0x100000 + 0x40000 * 4, 0x500000, 0);
        EXPECT_EQ(fastUnpackCounters().aheadHits, 1u);
        EXPECT_EQ(unpackAheadQueued(), 3u);
    }
    {
        SCOPED_TRACE("one packed byte changed after the read");
        AheadTwin t;
        const Encoded e = bigStream(rng, 8, 0x20000);
        t.read(e.stream, 0x100000);
        // Changed on both sides, so the twins still agree on the input. Only the prepared result
        // is stale, and it has to be dropped, not used.
        t.host[0x100000 + 5000] ^= 1;
        t.ref[0x100000 + 5000] ^= 1;
        unpackOnce(t, e, 0x100000, 0x300000, 0);
        EXPECT_EQ(fastUnpackCounters().aheadHits, 0u);
        EXPECT_EQ(unpackAheadQueued(), 0u);
    }
    {
        SCOPED_TRACE("in place: refused where the output would pass unread input, taken with room");
        // Long references first, literals last: the output runs ahead of the input in the middle.
        const auto lit = [&] { return Item{true, static_cast<std::uint8_t>(rng())}; };
        std::vector<Item> items = {lit()};
        // Two packed bytes give 60 bytes of output here, so the first 3001 items write about
        // 180000 bytes from some 6400 of input.
        for (int i = 0; i < 3000; ++i)
            items.push_back(Item{false, 0, 60, 1});
        // Literals take more room packed than unpacked, which lets the input catch up again. They
        // also bring the packed size above the 0x8000 a job needs.
        for (int i = 0; i < 0x9000; ++i)
            items.push_back(lit());
        const Encoded e = encode(8, items);
        for (const std::uint32_t room : {0u, 200000u}) {
            AheadTwin t;
            const std::uint32_t a1 = 0x100000;
            // With room 0 the input starts about 169000 bytes after the output. When the
            // references are done, the output stands near 180000 and the input only near 175400,
            // so unread bytes are overwritten. With 200000 more the two never meet.
            const std::uint32_t a0 = a1 + e.unpacked - static_cast<std::uint32_t>(e.stream.size()) + room;
            t.read(e.stream, a0);
            unpackOnce(t, e, a0, a1, 0);
            EXPECT_EQ(fastUnpackCounters().aheadHits, room ? 1u : 0u) << room;
        }
    }
    {
        SCOPED_TRACE("a limit inside the stream refuses; the decode stops there");
        AheadTwin t;
        const Encoded e = bigStream(rng, 7, 0x20000);
        t.read(e.stream, 0x100000);
        // The game's routine would stop at this limit with the stream open, so a finished result
        // must not be handed out.
        unpackOnce(t, e, 0x100000, 0x300000, 0x100000 + e.packed / 2);
        EXPECT_EQ(fastUnpackCounters().aheadHits, 0u);
        EXPECT_EQ(word(t.host, kStreamCalls), 1u);
        unpackOnce(t, e, 0x100000, 0x300000, 0);
        EXPECT_EQ(word(t.host, kStreamCalls), 0u);
    }
    {
        SCOPED_TRACE("a reference before the output start: no result");
        AheadTwin t;
        // One byte has been written when this reference goes 20 back, to 19 bytes before the
        // output. What lies there depends on a1, which the job cannot know at the time of the
        // read.
        std::vector<Item> items = {Item{true, 1}, Item{false, 0, 4, 20}};
        for (int i = 0; i < 0x9000; ++i)
            items.push_back(Item{true, static_cast<std::uint8_t>(i)});
        const Encoded e = encode(8, items);
        t.read(e.stream, 0x100000);
        unpackOnce(t, e, 0x100000, 0x300000, 0);
        EXPECT_EQ(fastUnpackCounters().aheadHits, 0u);
    }
    {
        SCOPED_TRACE("a stream that ends in its first group is taken whatever the limit");
        AheadTwin t;
        // The third argument claims 20 bytes of output. One literal and a copy of 30 pass that
        // mark at 31, so the decode ends there and 'b' is never written.
        Encoded e = encode(8, {Item{true, 'a'}, Item{false, 0, 30, 1}, Item{true, 'b'}}, 20);
        // Padded with zeros to the smallest packed size that starts a job; the header's C is then
        // changed to match.
        e.stream.resize(10 + 0x8000, 0);
        e.packed = 0x8000;
        std::memcpy(e.stream.data() + 6, &e.packed, 4);
        t.read(e.stream, 0x100000);
        unpackOnce(t, e, 0x100000, 0x300000, 0x100000 + 200);
        EXPECT_EQ(fastUnpackCounters().aheadHits, 1u);
        EXPECT_EQ(t.rc.size, 31u);
    }
}

TEST(UnpackAhead, AJobDroppedWhileItsTaskRunsIsKeptUntilTheTaskEnds)
{
    AheadTwin t;
    std::mt19937 rng(41);
    const Encoded e = bigStream(rng, 8, 1 << 18);
    for (std::uint32_t i = 0; i < 8; ++i) {
        std::vector<std::uint8_t> stream = e.stream;
        // Byte 20 lies behind the 10 header bytes and the first 8 flag bytes, so each stream
        // differs in its items while the header stays valid.
        stream[20] = static_cast<std::uint8_t>(i);
        s_disc = stream;
        R5900Context ctx = readContext(static_cast<std::uint32_t>((stream.size() + 2047) / 2048), 0x100000);
        patch_0x2c7780_unpack_ahead(t.host.data(), &ctx, t.runtime.get());
    }
    EXPECT_EQ(unpackAheadQueued(), 4u);
    unpackAheadReset();
    // Reset empties the queue but does not wait, so tasks may still be running on dropped jobs.
    // Draining gives them up to a minute, longer under a sanitizer, and fails if one never ends.
    EXPECT_TRUE(unpackAheadDrain(60000 * quorel::testing::kSanitizerSlowdown));
}

// Run in a child whose address space is capped just above what it holds: the decode of a stream that
// claims 31 MiB of output cannot get its buffer. The worker lets the job go undone (the game's call
// unpacks it itself) instead of ending the process.
TEST(UnpackAheadChild, DISABLED_ADecodeWithoutMemory)
{
    // Every allocation from the one main arena, a large one always mapped anew: room a worker's own
    // arena reserved earlier would otherwise hold the buffer within the cap.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    AheadTwin t;
    std::mt19937 rng(51);
    const Encoded e = bigStream(rng, 8, 0x20000);
    // A complete job before the cap is set: the worker and whatever it needs to run are then part
    // of the measured size.
    t.read(e.stream, 0x100000);
    ASSERT_TRUE(unpackAheadDrain(60000));
    unpackAheadReset();

    std::vector<std::uint8_t> greedy = e.stream;
    // 31 MiB, written into the header's U. It is below the 32 MiB at which a read makes no job, so
    // the decode does start.
    const std::uint32_t claimed = 0x1F00000;
    std::memcpy(greedy.data() + 2, &claimed, 4);
    rlimit cap{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &cap), 0);
    std::FILE* status = std::fopen("/proc/self/status", "r");
    ASSERT_NE(status, nullptr);
    char line[256];
    unsigned long long vmKiB = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmSize: %llu kB", &vmKiB) == 1)
            break;
    std::fclose(status);
    ASSERT_GT(vmKiB, 0u);
    // 12 MiB above the present size is enough for the small allocations of the read but not for a
    // 31 MiB buffer.
    cap.rlim_cur = static_cast<rlim_t>(vmKiB * 1024 + (12u << 20));
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &cap), 0);
    t.read(greedy, 0x100000);
    // The failed job must count as finished too; otherwise the drain would run into its time
    // limit.
    ASSERT_TRUE(unpackAheadDrain(60000));
    std::fprintf(stderr, "process alive after the decode\n");
    std::fflush(stderr);
}

TEST(UnpackAhead, ADecodeThatCannotGetItsMemoryLeavesTheJobUndone)
{
#if defined(QUOREL_SANITIZED_BUILD)
    GTEST_SKIP() << "a capped address space leaves a sanitizer no room for its own maps";
#endif
    const auto result = quorel::testing::runProcess(
        "/proc/self/exe",
        {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=UnpackAheadChild.DISABLED_ADecodeWithoutMemory"});
    // An exception leaving the worker would end the process by a signal, which is checked apart
    // from the exit code.
    EXPECT_EQ(result.signal, 0) << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.err.find("process alive after the decode"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("[kv4-enhance] unpack ahead of 0x100000 failed: std::bad_alloc\n"), std::string::npos)
        << result.err;
}

TEST(UnpackAhead, TheHookGoesOverTheBoundDiscRead)
{
    // The binding that puts a disc read at the address. The hook has to be placed after it, so
    // that the bound function ends up beneath the hook.
    static const JxoStubBindRow rows[] = {{kCdReadEntry, "sceCdRead"}};
    struct Case {
        const char* ahead;
        bool earlier; // a function at the address before the binding
        bool hooked;
    };
    // Unset and empty both leave the hook on, and only "0" turns it off. That differs from the
    // unpacker's own switch, where an empty value means off.
    for (const Case& c :
         {Case{nullptr, false, true}, Case{"", false, true}, Case{"0", false, false}, Case{nullptr, true, true}}) {
        ::setenv("JXO_KV4_FAST_UNPACK", "1", 1);
        if (c.ahead)
            ::setenv("JXO_KV4_FAST_UNPACK_AHEAD", c.ahead, 1);
        else
            ::unsetenv("JXO_KV4_FAST_UNPACK_AHEAD");
        auto runtime = quorel::kernel_kit::makeRuntime();
        runtime->registerFunction(kFastUnpackEntry, &referenceUnpack);
        if (c.earlier)
            runtime->registerFunction(kCdReadEntry, &fakeCdRead);
        ::testing::internal::CaptureStderr();
        registerPatches(runtime.get(), rows);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(runtime->lookupFunction(kCdReadEntry) == &patch_0x2c7780_unpack_ahead, c.hooked);
        if (c.hooked) {
            EXPECT_NE(*replacedSlot(kCdReadEntry), nullptr);
            // A function registered before the binding stays the one beneath the hook. Without
            // one, the slot holds the bound read instead.
            EXPECT_EQ(*replacedSlot(kCdReadEntry) == &fakeCdRead, c.earlier);
        }
    }
    ::unsetenv("JXO_KV4_FAST_UNPACK");
    ::unsetenv("JXO_KV4_FAST_UNPACK_AHEAD");
}

} // namespace
