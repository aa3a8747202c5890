/*
 * Turns item lists into packed streams, works out in plain host code what those items unpack to,
 * and replays an unpacking routine on guest memory. encode and expand share the items, and encode
 * asks expand for the output size when the caller gives none. referenceUnpack reads and writes
 * guest memory a byte at a time and keeps its progress in words below gp, so a call that pauses
 * for more input is continued by the next one. Each call also overwrites the single record behind
 * lastReferenceCall, so read it before the next call.
 */
#include "tests/game/unpack_fixture.h"

#include "runtime/stubs/ps2_stubs.h"

#include <algorithm>
#include <cstring>

namespace quorel::unpack_fixture {
namespace {

// A token has 16 bits, of which `bits` hold the distance and the rest the length. With bits = 12
// the length field reaches 15, and field 0 stands for 16.
std::uint32_t maxLength(std::uint32_t bits) { return 1u << (16 - bits); }
std::uint32_t lengthOf(std::uint32_t bits, const Item& item)
{
    return item.lengthField ? item.lengthField : maxLength(bits);
}
std::uint32_t distanceOf(std::uint32_t bits, const Item& item)
{
    return item.distanceField ? item.distanceField : 1u << bits;
}

void put32(std::vector<std::uint8_t>& v, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint8_t rb(std::uint8_t* rdram, std::uint32_t address)
{
    const std::uint8_t* p = getMemPtr(rdram, address);
    return p ? *p : 0;
}
void wb(std::uint8_t* rdram, std::uint32_t address, std::uint8_t value)
{
    if (std::uint8_t* p = getMemPtr(rdram, address))
        *p = value;
}
std::uint32_t rw(std::uint8_t* rdram, std::uint32_t address)
{
    // Assembled from bytes, so the address needs no alignment; the header words at a0 + 2 and a0 +
    // 6 rely on that. The top byte is widened first because shifting it by 24 as an int could
    // overflow.
    return rb(rdram, address) | rb(rdram, address + 1) << 8 | rb(rdram, address + 2) << 16
           | static_cast<std::uint32_t>(rb(rdram, address + 3)) << 24;
}
void ww(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        wb(rdram, address + i, static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

Encoded encode(std::uint32_t bits, const std::vector<Item>& items, std::uint32_t unpacked, std::uint32_t cutPacked)
{
    std::vector<std::uint8_t> packed;
    // One flag bit per item, 64 to a group. A short last group leaves its upper bits 0, which
    // would read as back-references, but the end check after the last real item stops the decoder
    // before it gets to them.
    for (std::size_t g = 0; g < items.size(); g += 64) {
        std::uint64_t flags = 0;
        const std::size_t n = std::min<std::size_t>(64, items.size() - g);
        for (std::size_t i = 0; i < n; ++i)
            if (items[g + i].literal)
                flags |= std::uint64_t{1} << i;
        for (int k = 0; k < 8; ++k)
            packed.push_back(static_cast<std::uint8_t>(flags >> (8 * k)));
        for (std::size_t i = 0; i < n; ++i) {
            const Item& item = items[g + i];
            if (item.literal) {
                packed.push_back(item.byte);
            } else {
                // The fields are not masked, so each must already fit its part of the token. With
                // bits = 12, length 3 and distance 5 give 0x3005, stored high byte first, unlike
                // the header words.
                const std::uint32_t token = item.lengthField << bits | item.distanceField;
                packed.push_back(static_cast<std::uint8_t>(token >> 8));
                packed.push_back(static_cast<std::uint8_t>(token));
            }
        }
    }
    // A cut shorter than the data can split an item or a flag group; a longer one pads with zeros.
    // The header's packed size follows the cut, while the computed unpacked size still counts the
    // full items.
    if (cutPacked)
        packed.resize(cutPacked);
    Encoded e;
    e.unpacked = unpacked ? unpacked : static_cast<std::uint32_t>(expand(bits, items).size());
    e.packed = static_cast<std::uint32_t>(packed.size());
    e.stream.push_back(static_cast<std::uint8_t>(bits));
    e.stream.push_back(8);
    put32(e.stream, e.unpacked);
    put32(e.stream, e.packed);
    e.stream.insert(e.stream.end(), packed.begin(), packed.end());
    return e;
}

std::vector<std::uint8_t> expand(std::uint32_t bits, const std::vector<Item>& items,
                                 const std::vector<std::uint8_t>& before)
{
    std::vector<std::uint8_t> all = before;
    for (const Item& item : items) {
        if (item.literal) {
            all.push_back(item.byte);
            continue;
        }
        const std::uint32_t d = distanceOf(bits, item);
        // size() is read again for each byte, so a copy may overlap its own output: after 'a',
        // distance 1 and length 3 give "aaaa". Positions before the known data read as 0.
        for (std::uint32_t i = 0, n = lengthOf(bits, item); i < n; ++i)
            all.push_back(all.size() >= d ? all[all.size() - d] : 0);
    }
    return std::vector<std::uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(before.size()), all.end());
}

std::vector<Item> randomItems(std::mt19937& rng, std::uint32_t bits, std::uint32_t outputBytes, bool reachBefore)
{
    std::vector<Item> items;
    const std::uint32_t maxDistance = 1u << bits;
    const std::uint32_t maxLen = maxLength(bits);
    std::uint32_t produced = 0;
    const auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    while (produced < outputBytes) {
        Item item;
        const std::uint32_t reach = reachBefore ? maxDistance : std::min(maxDistance, produced);
        if (reach == 0 || pick(0, 99) < 45) {
            item.byte =
                pick(0, 3) == 0 ? static_cast<std::uint8_t>(pick(0, 255)) : static_cast<std::uint8_t>('a' + pick(0, 3));
            items.push_back(item);
            ++produced;
            continue;
        }
        item.literal = false;
        const std::uint32_t kind = pick(0, 9);
        // The longest distance needs the full reach; without it, kind 0 joins kinds 1 to 3 and
        // picks a distance of 1 to 4, which makes overlapping copies common.
        std::uint32_t d = kind == 0 && reach == maxDistance ? maxDistance
                          : kind < 4                        ? pick(1, std::min<std::uint32_t>(4, reach))
                                                            : pick(1, reach);
        item.distanceField = d == maxDistance ? 0 : d;
        const std::uint32_t left = outputBytes - produced;
        const std::uint32_t form = pick(0, 19);
        // One reference in twenty takes the longest length and eleven in twenty a short one.
        // Neither looks at `left`, so the output can run past outputBytes; callers should size
        // buffers from expand.
        if (form == 0)
            item.lengthField = 0;
        else if (form < 12)
            item.lengthField = pick(1, std::min<std::uint32_t>(maxLen - 1, 16));
        else
            item.lengthField = pick(1, std::max<std::uint32_t>(1, std::min(maxLen - 1, left)));
        produced += lengthOf(bits, item);
        items.push_back(item);
    }
    return items;
}

std::vector<Item> dataLikeItems(std::mt19937& rng, std::uint32_t bits, std::uint32_t outputBytes)
{
    std::vector<Item> items;
    const std::uint32_t maxLen = maxLength(bits) - 1;
    std::uint32_t produced = 0;
    while (produced < outputBytes) {
        if (produced < 64 || rng() % 100 < 30) {
            for (std::uint32_t i = 0, n = 1 + rng() % 4; i < n; ++i) {
                Item item;
                item.byte = static_cast<std::uint8_t>(rng());
                items.push_back(item);
                ++produced;
            }
            continue;
        }
        Item item;
        item.literal = false;
        // Distances are multiples of 32 and stay below 1 << bits, so the field is never 0: with
        // bits = 12 the largest is 127 * 32 = 4064. The 64 opening literals keep produced / 32 at
        // 2 or more. bits must be at least 6, or the modulus can be zero.
        item.distanceField = 32 * (1 + rng() % std::min<std::uint32_t>(produced / 32, (1u << bits) / 32 - 1));
        item.lengthField = std::min(maxLen, 6 + static_cast<std::uint32_t>(rng() % 10));
        produced += item.lengthField;
        items.push_back(item);
    }
    return items;
}

ReferenceCall& lastReferenceCall()
{
    static ReferenceCall s_call;
    return s_call;
}

std::uint32_t stateWord(const std::uint8_t* rdram, std::uint32_t gp, std::uint32_t distance)
{
    return rw(const_cast<std::uint8_t*>(rdram), gp - distance);
}
void setStateWord(std::uint8_t* rdram, std::uint32_t gp, std::uint32_t distance, std::uint32_t value)
{
    ww(rdram, gp - distance, value);
}

void referenceUnpack(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const auto reg = [&](unsigned i) { return static_cast<std::uint32_t>(ctx->gpr[i].low); };
    const std::uint32_t a0 = reg(4), a1 = reg(5), a2 = reg(6), a3 = reg(7), t0 = reg(8), gp = reg(28), sp = reg(29);
    // s0 to s7, fp and ra go into ten 16-byte slots below sp, the low 8 bytes of each. This
    // happens before any early return, so even a call that unpacks nothing changes the stack area.
    const unsigned saved[10] = {16, 17, 18, 19, 20, 21, 22, 23, 30, 31};
    for (unsigned i = 0; i < 10; ++i)
        for (unsigned b = 0; b < 8; ++b)
            wb(rdram, sp - 160 + 16 * i + b, static_cast<std::uint8_t>(ctx->gpr[saved[i]].low >> (8 * b)));
    const auto W = [&](std::uint32_t distance) { return rw(rdram, gp - distance); };
    const auto set = [&](std::uint32_t distance, std::uint32_t value) { ww(rdram, gp - distance, value); };
    ReferenceCall& rc = lastReferenceCall();
    rc = ReferenceCall{a1, 0, 0};
    const auto ret = [&](std::uint32_t v) {
        ps2SetGpr32(ctx, 2, v);
        ctx->pc = reg(31);
    };
    // No input has arrived: the limit equals the start, or equals the one stored at the last
    // pause. The record then keeps size 0 and consumed 0.
    if (a2 != 0 && (a0 == a2 || W(0x5B70) == a2))
        return ret(a1);
    // A nonzero count means a stream is under way, so its parameters and positions come from the
    // state block and the header is not read again.
    const std::uint32_t calls = W(0x6B04);
    std::uint32_t bits, mask, maxLen, n, inEnd, outEnd, in, out;
    if (calls != 0) {
        bits = W(0x5B6C);
        mask = W(0x5B68);
        maxLen = W(0x5B64);
        n = W(0x5B60);
        inEnd = W(0x5B54);
        outEnd = W(0x5B50);
        in = W(0x5B78);
        out = W(0x5B74);
    } else {
        bits = rb(rdram, a0);
        n = rb(rdram, a0 + 1);
        const std::uint32_t u = rw(rdram, a0 + 2), c = rw(rdram, a0 + 6);
        // The shift counts are masked because `bits` is still an unchecked header byte here; the
        // derived words are stored before the check below.
        mask = (1u << (bits & 31)) - 1;
        maxLen = 1u << ((16 - bits) & 31);
        inEnd = a0 + 10 + c;
        outEnd = a1 + u;
        set(0x5B6C, bits);
        set(0x5B68, mask);
        set(0x5B64, maxLen);
        set(0x5B60, n);
        set(0x5B5C, u);
        set(0x5B58, c);
        set(0x5B54, inEnd);
        set(0x5B50, outEnd);
        in = a0 + 10;
        out = a1;
        // A rejected header leaves the call count at 0, so the next call parses a header again.
        // The word at 0x6B00 becomes 1, and a later good header turns it into 0xFFFFFFFF until the
        // stream ends.
        if (bits < 1 || bits > 14 || n != 8 || u != a3 || c != t0 - 10) {
            set(0x6B00, 1);
            rc.consumed = 10;
            return ret(a1);
        }
        if (W(0x6B00) != 0)
            set(0x6B00, 0xFFFFFFFFu);
    }
    set(0x6B04, calls + 1);
    const std::uint32_t outBase = out;
    rc.outBase = outBase;
    // With n = 8 this is a2 - 129. It is compared only between groups, and an a2 of 0 turns the
    // comparison off, so the stream is then unpacked in one call.
    const std::uint32_t limit = a2 - 16 * n - 1;
    const auto done = [&](std::uint32_t v) {
        rc.size = out - outBase;
        rc.consumed = in - a0;
        ret(v);
    };
    const auto save = [&] {
        set(0x5B78, in);
        set(0x5B70, a2);
        set(0x5B74, out);
    };
    const auto end = [&] {
        set(0x6B04, 0);
        set(0x6B00, 0);
    };
    if (a2 != 0 && in > limit) {
        save();
        return done(out);
    }
    for (;;) {
        std::uint64_t flags = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
            flags |= static_cast<std::uint64_t>(rb(rdram, in)) << (8 * k);
            ++in;
            // Input that ends among the flag bytes clears the state but does not return yet: one
            // item is still decoded with the flags gathered so far, and the check after it
            // returns.
            if (in >= inEnd) {
                end();
                break;
            }
        }
        for (std::uint32_t item = 0; item < 8 * n; ++item) {
            if ((flags >> item) & 1) {
                wb(rdram, out, rb(rdram, in));
                ++in;
                ++out;
            } else {
                const std::uint32_t token = rb(rdram, in) << 8 | rb(rdram, in + 1);
                in += 2;
                std::uint32_t length = token >> (bits & 31);
                if (!length)
                    length = maxLen;
                std::uint32_t distance = token & mask;
                if (!distance)
                    distance = mask + 1;
                // Copied forward one byte at a time so overlapping references repeat fresh output.
                // The length is not clipped to outEnd, so the last copy may write past it.
                for (std::uint32_t i = 0; i < length; ++i, ++out)
                    wb(rdram, out, rb(rdram, out - distance));
            }
            if (in >= inEnd || out >= outEnd) {
                end();
                return done(out);
            }
        }
        // Pausing between groups means no flags or item index need saving; in, out and a2 are
        // enough to resume.
        if (a2 != 0 && in > limit) {
            save();
            return done(out);
        }
    }
}

} // namespace quorel::unpack_fixture
