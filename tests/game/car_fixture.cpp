/*
 * Builds random chunks of records in the scratchpad and runs them through a plain model of the
 * game's loop, which the engine's block loop can replace batch by batch. makeChunk and
 * prepareContext set the starting state, while installGameData and loadMicroprograms must have
 * filled guest memory and VU0 code before referenceIteration can give meaningful output. The model
 * shares its state through the context: register 13 reads records, register 6 writes output, and
 * registers 19 and 14 hold the addresses put into packets. The chunk builder, the plan and the
 * model take sizes and costs from the same table, so a change there reaches all three.
 */
#include "tests/game/car_fixture.h"

#include "game/car_engine.h"
#include "runtime/ps2_translated_code.h"
#include "tests/support/vu_asm/vu_asm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace car_fixture {
namespace {

// installGameData writes handler addresses here, four bytes per kind.
constexpr std::uint32_t kHandlerTable = 0x31E930;
// Sixteen bytes per kind, indexed from kind 0, though only the rows of kinds 10 to 16 are filled
// and read.
constexpr std::uint32_t kConstants = 0x1DE64A0;
constexpr std::uint32_t kBranch = 0x223D74;

// The loop's kinds as the game's handlers treat them: kinds 0 to 9 each, 10 to 16 alike.
struct KindRow {
    // input is the stride of one vertex in bytes; lookAhead is how many bytes the staging after
    // the last vertex reads beyond the payload. Kinds 5 and 7 step 18 bytes but read only 17.
    // entry is a byte address in VU0 code, quadwords is the output per vertex in each packet, and
    // the last three fields feed costOf.
    std::uint32_t handler, input, lookAhead, entry, quadwords, packets, base, perVertex, extra;
};
constexpr KindRow kKinds[17] = {
    {0x22316C, 16, 16, 0, 1, 1, 10, 7, 2},   {0x2231BC, 10, 10, 16, 2, 1, 25, 26, 2},
    {0x22328C, 16, 16, 0, 2, 1, 31, 33, 2},  {0x223390, 14, 14, 16, 3, 1, 32, 34, 2},
    {0x22349C, 16, 16, 0, 3, 1, 35, 38, 2},  {0x2235C4, 18, 17, 0, 3, 1, 36, 39, 2},
    {0x2236F4, 16, 16, 32, 3, 2, 44, 43, 2}, {0x223858, 18, 17, 32, 3, 2, 45, 44, 2},
    {0x2239C4, 16, 16, 48, 3, 2, 45, 43, 2}, {0x223B2C, 16, 16, 64, 3, 2, 44, 43, 2},
    {0x223C90, 10, 10, 16, 3, 1, 28, 26, 0}, {0x223C90, 10, 10, 16, 3, 1, 28, 26, 0},
    {0x223C90, 10, 10, 16, 3, 1, 28, 26, 0}, {0x223C90, 10, 10, 16, 3, 1, 28, 26, 0},
    {0x223C90, 10, 10, 16, 3, 1, 28, 26, 0}, {0x223C90, 10, 10, 16, 3, 1, 28, 26, 0},
    {0x223C90, 10, 10, 16, 3, 1, 28, 26, 0},
};

std::uint32_t g32(const R5900Context* c, unsigned r) { return static_cast<std::uint32_t>(c->gpr[r].low); }
// A 32-bit result as the EE writes it: sign-extended into the low 64 bits.
void s32(R5900Context* c, unsigned r, std::uint32_t v)
{
    c->gpr[r].low = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
}

// Only the start address wraps at 16 KiB. A 16-byte access must therefore begin no later than
// offset 0x3FF0 to stay inside the scratchpad.
std::uint8_t* at(const Machine& m, std::uint32_t address) { return m.scratchpad + (address & 0x3FFF); }
void put32(const Machine& m, std::uint32_t address, std::uint32_t v) { std::memcpy(at(m, address), &v, 4); }
void putQuad(const Machine& m, std::uint32_t address, const void* q) { std::memcpy(at(m, address), q, 16); }

// Cycles of one record, without the 4 that callers add for the end flag. Three vertices of kind 4
// cost 38 * 3 + 35 + 22 + 2 = 173; one quadword of kind 0 costs 7 + 35 = 42.
std::uint64_t costOf(std::uint32_t kind, std::uint32_t count)
{
    if (kind > 16)
        return 15;
    if (kind == 0)
        return count ? 7 * count + 35 : 32;
    if (count == 0)
        return 0;
    const KindRow& k = kKinds[kind];
    return k.perVertex * count + k.base + 22 + k.extra;
}
std::uint32_t payloadOf(std::uint32_t kind, std::uint32_t count)
{
    // Kinds above 16 carry no payload whatever their count says, so the next record follows 16
    // bytes later.
    return kind > 16 ? 0 : (kind == 0 ? 16 : kKinds[kind].input) * count;
}
// Rounds up to a multiple of 16: 52 becomes 64, and 64 stays 64.
std::uint32_t up16(std::uint32_t v) { return (v + 15) & ~15u; }

// Round toward zero of a product of two floats, without the host's rounding mode: the double product
// is exact, and a nearest conversion that moved away from zero is stepped back.
float productTowardZero(float a, float b)
{
    const double exact = static_cast<double>(a) * static_cast<double>(b);
    float f = static_cast<float>(exact);
    // A product that overflowed to infinity is also larger than the exact value, so it steps back
    // to the largest finite float.
    if (std::fabs(static_cast<double>(f)) > std::fabs(exact))
        f = std::nextafter(f, 0.0f);
    return f;
}

// The game's loads of one vertex (at address v) into the staging quadwords and t0 to t3.
void stageVertex(const Machine& m, std::uint32_t kind, std::uint32_t v)
{
    R5900Context* c = m.ctx;
    // Halfwords are signed and bytes unsigned, which decides how they widen to the 32-bit words
    // staged below.
    const auto h = [&](std::uint32_t n) {
        std::int16_t x;
        std::memcpy(&x, at(m, v + n), 2);
        return static_cast<std::int32_t>(x);
    };
    const auto b = [&](std::uint32_t n) { return static_cast<std::int32_t>(*at(m, v + n)); };
    // t0 and t3 keep their upper halves when loaded; t1 and t2 are plain 64-bit values here.
    const auto t = [&](unsigned reg, std::int32_t x) {
        c->gpr[reg].low = static_cast<std::uint64_t>(static_cast<std::int64_t>(x));
    };
    const auto stage = [&](std::uint32_t offset, std::initializer_list<std::int32_t> words) {
        std::uint32_t a = kSpr + offset;
        for (const std::int32_t w : words) {
            put32(m, a, static_cast<std::uint32_t>(w));
            a += 4;
        }
    };
    // S0: three halfwords through t0 to t2, then t3 as it stands.
    t(8, h(0));
    t(9, h(2));
    t(10, h(4));
    // The fourth word is whatever t3 holds, so it must be stored before fourBytes replaces t3.
    // With kinds 1 to 3 it is the last of the four bytes of the vertex staged before; with kinds
    // 10 to 16 it is the first constant word from the third staging on.
    stage(0x00, {h(0), h(2), h(4), static_cast<std::int32_t>(g32(c, 11))});
    const auto fourBytes = [&](std::uint32_t n) {
        t(8, b(n));
        t(9, b(n + 1));
        t(10, b(n + 2));
        t(11, b(n + 3));
        stage(0x20, {b(n), b(n + 1), b(n + 2), b(n + 3)});
    };
    const auto s1 = [&] {
        t(8, h(6));
        t(9, h(8));
        t(10, h(10));
        // Only three words are written, so the fourth keeps what the scratchpad already held there
        // and reaches VF30 with the rest. The three-word stores at 0x30 do the same for VF27.
        stage(0x10, {h(6), h(8), h(10)});
    };
    if (kind == 1) {
        fourBytes(6);
    } else if (kind == 2) {
        s1();
        fourBytes(12);
    } else if (kind == 3) {
        fourBytes(6);
        t(8, h(10));
        t(9, h(12));
        t(10, 4096);
        stage(0x30, {h(10), h(12), 4096});
    } else if (kind == 4 || kind == 6 || kind == 8 || kind == 9) {
        s1();
        t(8, h(12));
        t(9, h(14));
        t(10, 4096);
        stage(0x30, {h(12), h(14), 4096});
        if (kind != 4) {
            t(8, 128);
        }
        // These kinds have no byte of their own to load here; kinds 5 and 7 differ in taking the
        // fourth word from byte 16 of the vertex.
        stage(0x20, {128, 128, 128, 128});
    } else if (kind == 5 || kind == 7) {
        s1();
        t(8, h(12));
        t(9, h(14));
        t(10, 4096);
        stage(0x30, {h(12), h(14), 4096});
        t(8, 128);
        t(9, b(16));
        stage(0x20, {128, 128, 128, b(16)});
    } else {
        t(8, h(6));
        t(9, h(8));
        t(10, 4096);
        stage(0x30, {h(6), h(8), 4096});
    }
}

void quadFromVf(const Machine& m, std::uint32_t address, unsigned vf) { putQuad(m, address, m.ctx->vu0Vf[vf]); }
void vfFromQuad(const Machine& m, unsigned vf, std::uint32_t address)
{
    std::memcpy(m.ctx->vu0Vf[vf], at(m, address), 16);
}

// Writes 32 bytes: a tag quadword, then a copy of the record's own first quadword. The low part of
// the tag counts the quadwords after it, so kind 4 with three vertices gives 1 + 3 * 3 = 10, or
// 0x1000000A.
void header(const Machine& m, std::uint32_t a, std::uint32_t tag, std::uint32_t address, const std::uint8_t* record)
{
    const std::uint32_t words[4] = {tag, address, 0, 0};
    putQuad(m, a, words);
    putQuad(m, a + 16, record);
}

} // namespace

void installGameData(std::uint8_t* rdram)
{
    for (std::uint32_t k = 0; k <= 16; ++k)
        std::memcpy(rdram + kHandlerTable + 4 * k, &kKinds[k].handler, 4);
    // The words differ from kind to kind, so output made from the wrong row shows. Kind 12 gets
    // 0x3F80000C, 0x33330000, 0xBF00000C and 0x4000C000.
    for (std::uint32_t k = 10; k <= 16; ++k) {
        const std::uint32_t words[4] = {0x3F800000u + k, 0x11110000u * (k - 9), 0xBF000000u | k,
                                        0x40000000u + (k << 12)};
        std::memcpy(rdram + kConstants + 16 * k, words, 16);
    }
}

void loadMicroprograms(PS2Runtime& runtime, bool nearEmpty)
{
    std::uint8_t* code = runtime.memory.vu0Code();
    if (nearEmpty) {
        // Each program is two instruction pairs, 16 bytes, because the pair after the end bit
        // still runs. That exactly fills the space between the five entries.
        for (std::uint32_t a = 0; a <= 64; a += 16)
            vutest::place(code, a, vutest::assemble("nop | nop !e\nnop\n"));
        return;
    }
    // The first ten pairs are five entries of two pairs each, at bytes 0, 16, 32, 48 and 64 as in
    // kKinds. Each entry is a branch and its delay slot, so inserting a pair there would shift the
    // later entries. The bodies turn staged integers into floats and leave results in VF12, VF27,
    // VF30 and VF31; some also read registers that a kind does not load, and some count up a VI
    // register, so state carries over from one vertex to the next.
    const std::string text = R"(
        itof0.xyzw vf28, vf28 | b body0
        itof0.xyzw vf30, vf30
        itof0.xyzw vf28, vf28 | b body1
        itof0.xyzw vf12, vf12
        itof0.xyzw vf28, vf28 | b body2
        itof0.xyzw vf30, vf30
        itof0.xyzw vf28, vf28 | b body3
        itof0.xyzw vf30, vf30
        itof0.xyzw vf28, vf28 | b body4
        itof0.xyzw vf27, vf27
body0:  itof0.xyzw vf12, vf12 | iaddiu vi1, vi1, 1
        mul.xyzw vf31, vf28, vf1
        add.xyzw vf31, vf31, vf30
        mulx.xyzw vf27, vf31, vf2
        clip vf31, vf2 | nop !e
        nop
body1:  itof0.xyzw vf27, vf27 | iaddiu vi2, vi2, 3
        mul.xyzw vf31, vf28, vf2
        sub.xyzw vf12, vf31, vf27
        muly.xyzw vf27, vf12, vf1 | nop !e
        nop
body2:  itof0.xyzw vf12, vf12
        itof0.xyzw vf27, vf27
        mula.xyzw acc, vf28, vf1
        madd.xyzw vf31, vf30, vf2
        mulz.xyzw vf30, vf31, vf1 | nop !e
        nop
body3:  itof0.xyzw vf12, vf12 | iaddiu vi3, vi3, 5
        mulw.xyzw vf31, vf28, vf5
        add.xyzw vf30, vf30, vf31
        mul.xyzw vf12, vf12, vf2 | nop !e
        nop
body4:  itof0.xyzw vf12, vf12
        mul.xyzw vf31, vf28, vf1
        mul.xyzw vf30, vf27, vf2
        clip vf31, vf12 | nop !e
        nop
)";
    vutest::place(code, 0, vutest::assemble(text));
}

// Does the whole work of one record on registers and scratchpad and returns its cycle cost; it
// does not move the clock, which rowZero does afterwards. The registers are left as the loop
// leaves them, including scratch values such as registers 2 to 5.
std::uint64_t referenceIteration(const Machine& m, bool& end)
{
    R5900Context* c = m.ctx;
    const std::uint32_t record = g32(c, 13);
    // A local copy, because in an overlapping chunk the tag may land on the record before header
    // writes the record's copy.
    std::uint8_t bytes[16];
    std::memcpy(bytes, at(m, record), 16);
    const std::uint32_t kind = bytes[15];
    // The low 15 bits are the count and the top bit marks the last record: bytes 03 80 mean three
    // vertices and the end.
    const std::uint32_t count = (bytes[0] | (bytes[1] << 8)) & 0x7FFF;
    end = (bytes[1] & 0x80) != 0;
    c->gpr[8].low = kind;
    c->gpr[18].low = end ? 0x80 : 0;
    std::memcpy(static_cast<void*>(&c->gpr[7]), bytes, 16);
    c->gpr[12].low = count;
    s32(c, 13, record + 16);
    const std::uint64_t cost = costOf(kind, count) + (end ? 4 : 0);
    // Kinds above 16 produce no output and leave the count in register 12; the other kinds end
    // with it at zero.
    if (kind <= 16) {
        const KindRow& k = kKinds[kind];
        s32(c, 4, k.handler);
        if (kind == 0) {
            header(m, g32(c, 6), 0x10000001u + count, g32(c, 19), bytes);
            s32(c, 19, g32(c, 19) + 16);
            s32(c, 6, g32(c, 6) + 32);
            c->gpr[2].low = 0x10000000;
            for (std::uint32_t i = 0; i < count; ++i) {
                // One quadword at a time, in order, so that overlapping input and output behave as
                // in the loop: with the output 16 bytes ahead, the first quadword is repeated. The
                // upper half of the last one stays in register 2, since the code below sets only
                // the low half.
                std::memcpy(static_cast<void*>(&c->gpr[2]), at(m, g32(c, 13)), 16);
                putQuad(m, g32(c, 6), &c->gpr[2]);
                // Register 19 counts the quadwords after a tag but not the tag itself, so it gains
                // 16 bytes less per packet than register 6.
                s32(c, 19, g32(c, 19) + 16);
                s32(c, 13, g32(c, 13) + 16);
                s32(c, 6, g32(c, 6) + 16);
            }
        } else {
            // One quadword for the record copy plus the vertices' output; both packets of a
            // two-packet kind use the same tag.
            const std::uint32_t tag = 0x10000001u + k.quadwords * count;
            if (k.packets == 1) {
                if (kind >= 10) {
                    s32(c, 4, kConstants + 16 * kind);
                    s32(c, 5, 0x10000000);
                }
                header(m, g32(c, 6), tag, g32(c, 19), bytes);
                s32(c, 6, g32(c, 6) + 32);
                s32(c, 19, g32(c, 19) + 16);
            } else {
                // The count has 15 bits, so the product stays far below 32 bits and hi is zero.
                c->lo = 48ull * count;
                c->hi = 0;
                s32(c, 4, 48 * count);
                header(m, g32(c, 6), tag, g32(c, 19), bytes);
                s32(c, 19, g32(c, 19) + 16);
                s32(c, 6, g32(c, 6) + 32);
                // The second packet starts right after the vertices of the first. For kind 6 with
                // two vertices and output at 0, the headers lie at 0 and 128 and the vertices at
                // 32 and 160.
                header(m, g32(c, 6) + 48 * count, tag, g32(c, 14), bytes);
                s32(c, 14, g32(c, 14) + 16);
                // The microprogram of kind 8 multiplies by VF5.w, so this must be set before the
                // first vertex.
                if (kind == 8)
                    c->vu0Vf[5][3] =
                        ps2ClampFloat(productTowardZero(ps2ClampFloat(c->vu0Vf[0][3]), ps2ClampFloat(c->vu0Vf[5][0])));
            }
            // The first vertex is staged ahead of the loop and each pass stages the one after it,
            // so staging runs count + 1 times. The last run reads past the payload, which is what
            // lookAhead measures.
            stageVertex(m, kind, g32(c, 13));
            for (std::uint32_t v = 0; v < count; ++v) {
                vfFromQuad(m, 28, kSpr + 0x00);
                // Registers a kind does not load keep their earlier values, often results of the
                // last program run, and the programs may read them.
                if (kind == 2 || (kind >= 4 && kind <= 9))
                    vfFromQuad(m, 30, kSpr + 0x10);
                if (kind <= 9)
                    vfFromQuad(m, 12, kSpr + 0x20);
                if (kind == 3 || kind >= 4)
                    vfFromQuad(m, 27, kSpr + 0x30);
                m.runtime->vu0StartMicroProgram(m.rdram, c, k.entry);
                s32(c, 13, g32(c, 13) + k.input);
                // The next vertex is read before this one's output is stored. Swapping the two
                // would change the result when output overlaps input.
                stageVertex(m, kind, g32(c, 13));
                if (kind >= 10)
                    std::memcpy(static_cast<void*>(&c->gpr[11]), m.rdram + kConstants + 16 * kind, 16);
                const std::uint32_t out = g32(c, 6);
                s32(c, 6, out + 16 * k.quadwords);
                s32(c, 19, g32(c, 19) + 16 * k.quadwords);
                // Replaces all 128 bits of the t0 that staging just set, while t1 and t2 still
                // hold values of the look-ahead vertex.
                std::memcpy(static_cast<void*>(&c->gpr[8]), c->vu0Vf[31], 16);
                if (k.quadwords == 2) {
                    quadFromVf(m, out, 12);
                    quadFromVf(m, out + 16, 31);
                } else {
                    quadFromVf(m, out, 27);
                    if (kind >= 10)
                        putQuad(m, out + 16, &c->gpr[11]);
                    else
                        quadFromVf(m, out + 16, 12);
                    quadFromVf(m, out + 32, 31);
                }
                if (k.packets == 2) {
                    // Register 6 walks only the first packet; this is the same vertex's slot in
                    // the second, beyond the rest of the first packet and one header.
                    const std::uint32_t second = out + 48 * count + 32;
                    quadFromVf(m, second, 30);
                    quadFromVf(m, second + 16, 12);
                    quadFromVf(m, second + 32, 31);
                    s32(c, 14, g32(c, 14) + 48);
                }
            }
            // Steps over the second packet, which the loop filled without moving register 6. In
            // the example with two vertices it goes from 128 to 256.
            if (k.packets == 2)
                s32(c, 6, g32(c, 6) + 48 * count + 32);
        }
        c->gpr[12].low = 0;
    }
    // Registers 2 and 3 keep the mask and the unrounded sum of this alignment, which brings
    // register 13 to the next record.
    c->gpr[2].low = static_cast<std::uint64_t>(-16);
    s32(c, 3, g32(c, 13) + 15);
    s32(c, 13, (g32(c, 13) + 15) & ~15u);
    // The closing tag goes at the write pointer without advancing it, so chunks must leave 16
    // bytes for it after their output.
    if (end) {
        const std::uint64_t tag[2] = {kSpr, 0};
        putQuad(m, g32(c, 6), tag);
        c->gpr[2].low = kSpr;
    }
    c->branchPc = kBranch;
    c->inDelaySlot = 0;
    return cost;
}

// Tells how many whole records fit in a budget. With costs 173, 15 and 46, a budget of 200 gives
// two records and 188 cycles; a budget of 234 takes all three and reaches the end.
ReferencePlan referencePlan(const std::uint8_t* scratchpad, std::uint32_t recordOffset, std::uint64_t budget)
{
    std::vector<std::uint64_t> costs;
    std::vector<std::uint32_t> vertices;
    bool ends = false;
    // A record needs its full 16 bytes inside the scratchpad, and the cap of 600 lies above the
    // 513 records of the largest layout. The walk must step exactly as referenceIteration moves
    // register 13.
    for (std::uint32_t offset = recordOffset; offset <= 0x3FF0 && costs.size() < 600;) {
        const std::uint8_t* r = scratchpad + offset;
        const std::uint32_t kind = r[15];
        const std::uint32_t count = (r[0] | (r[1] << 8)) & 0x7FFF;
        const bool end = (r[1] & 0x80) != 0;
        costs.push_back(costOf(kind, count) + (end ? 4 : 0));
        // Kind 0 copies quadwords and kinds above 16 do nothing, so neither adds vertices.
        vertices.push_back(kind >= 1 && kind <= 16 ? count : 0);
        if (end) {
            ends = true;
            break;
        }
        offset = up16(offset + 16 + payloadOf(kind, count));
    }
    ReferencePlan plan;
    std::uint64_t total = 0;
    for (const std::uint64_t c : costs)
        total += c;
    if (ends && budget >= total) {
        plan.records = static_cast<std::uint32_t>(costs.size());
        plan.cycles = total;
        plan.reachesEnd = true;
    } else {
        const std::size_t limit = ends ? costs.size() - 1 : costs.size();
        // Stops at the first record that does not fit, even if a later one is cheaper, because
        // records run in order.
        while (plan.records < limit && plan.cycles + costs[plan.records] <= budget)
            plan.cycles += costs[plan.records++];
    }
    for (std::uint32_t i = 0; i < plan.records; ++i)
        plan.vertices += vertices[i];
    return plan;
}

Chunk makeChunk(std::mt19937& rng, std::uint8_t* scratchpad, Layout layout)
{
    const auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    // Overwrites the parameter, so a retry at the end keeps the layout drawn here. The 512 and 513
    // record layouts are never drawn and must be asked for by name.
    if (layout == Layout::Random) {
        const std::uint32_t p = pick(0, 99);
        layout = p < 40   ? Layout::OutputAfter
                 : p < 70 ? Layout::OutputBefore
                 : p < 77 ? Layout::OverlapAfter
                 : p < 84 ? Layout::OverlapBefore
                 : p < 90 ? Layout::LookAheadEdge
                 : p < 94 ? Layout::LookAheadPast
                 : p < 97 ? Layout::ZeroCount
                          : Layout::NoEnd;
    }
    // Everything starts random, the staging area included; only three bytes of each record are set
    // later, so payloads and the unused header bytes stay arbitrary.
    for (std::uint32_t i = 0; i < 0x4000; ++i)
        scratchpad[i] = static_cast<std::uint8_t>(pick(0, 255));

    struct Rec {
        std::uint32_t kind, count;
    };
    std::vector<Rec> recs;
    const bool many = layout == Layout::MaxRecords || layout == Layout::TooManyRecords;
    if (many) {
        recs.assign(layout == Layout::MaxRecords ? 512 : 513, Rec{17, 0});
        // Kinds above 16 take 16 bytes each whatever their count, so 513 records need 8208 bytes
        // and fit.
        for (Rec& r : recs)
            r = Rec{pick(17, 255), pick(0, 0x7FFF)};
    } else {
        const std::uint32_t n = pick(1, 14);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t p = pick(0, 99);
            Rec r{};
            if (p < 12)
                r = {0, pick(0, 4)};
            else if (p < 24)
                r = {pick(17, 255), pick(0, 0x7FFF)};
            else
                r = {pick(1, 16), pick(1, 4)};
            recs.push_back(r);
        }
        if (layout == Layout::ZeroCount)
            recs[pick(0, n - 1)] = {pick(1, 16), 0};
        // These kinds read 16 bytes ahead and step 16 bytes, so the last read ends on a multiple
        // of 16 and can meet 0x4000 exactly with an aligned first record.
        if (layout == Layout::LookAheadEdge)
            recs.push_back({std::array<std::uint32_t, 5>{2, 4, 6, 8, 9}[pick(0, 4)], pick(1, 4)});
        // Eight vertices of 18 bytes make 144, a multiple of 16, and the look-ahead adds 17. The
        // last read thus ends one byte past the boundary, at 0x4001, while the records stay
        // aligned.
        if (layout == Layout::LookAheadPast)
            recs.push_back({pick(0, 1) ? 5u : 7u, 8});
    }
    std::uint32_t inputSpan = 0; // from the first record to the end of the furthest read
    std::uint32_t next = 0;
    std::uint32_t outputBytes = 0;
    std::uint64_t cycles = 0;
    for (const Rec& r : recs) {
        const std::uint32_t payloadEnd = next + 16 + payloadOf(r.kind, r.count);
        // The look-ahead may run into the next record: two vertices of kind 5 end at 52, the next
        // record starts at 64, and the reads reach 69.
        const std::uint32_t readEnd = payloadEnd + (r.kind >= 1 && r.kind <= 16 ? kKinds[r.kind].lookAhead : 0);
        cycles += costOf(r.kind, r.count);
        if (r.kind == 0)
            outputBytes += 16 * r.count + 32;
        else if (r.kind <= 16)
            outputBytes += (16 * kKinds[r.kind].quadwords * r.count + 32) * kKinds[r.kind].packets;
        next = up16(payloadEnd);
        inputSpan = std::max({inputSpan, readEnd, next});
    }
    cycles += 4;

    Chunk chunk;
    chunk.records = static_cast<std::uint32_t>(recs.size());
    chunk.cycles = cycles;
    const std::uint32_t outputSpan = outputBytes + 16; // with the end tag
    switch (layout) {
    case Layout::OutputAfter:
    case Layout::MaxRecords:
    case Layout::TooManyRecords:
    case Layout::ZeroCount:
        // Offsets start at 64 because the first 64 bytes are the staging area that stageVertex
        // overwrites.
        chunk.recordOffset = 64 + 16 * pick(0, 6);
        chunk.outputOffset = up16(chunk.recordOffset + inputSpan) + 16 * pick(0, 3);
        break;
    case Layout::OutputBefore:
    case Layout::NoEnd:
        chunk.outputOffset = 64 + 16 * pick(0, 6);
        chunk.recordOffset = up16(chunk.outputOffset + outputSpan) + 16 * pick(0, 3);
        break;
    case Layout::OverlapAfter:
        chunk.recordOffset = 64 + 16 * pick(0, 6);
        // The output starts somewhere from the first record to the last 16-byte step inside the
        // span read, so the two regions meet.
        chunk.outputOffset = chunk.recordOffset + 16 * pick(0, (inputSpan - 1) / 16);
        break;
    case Layout::OverlapBefore:
        chunk.outputOffset = 64 + 16 * pick(0, 6);
        chunk.recordOffset = up16(chunk.outputOffset + outputSpan) - 16 * pick(1, std::max(1u, outputSpan / 16));
        // Moving the records back into the output may reach the staging area, so they are held at
        // 64.
        chunk.recordOffset = std::max(chunk.recordOffset, 64u);
        break;
    case Layout::LookAheadEdge:
    case Layout::LookAheadPast:
        chunk.outputOffset = 64;
        chunk.recordOffset = (layout == Layout::LookAheadEdge ? 0x4000 : 0x4001) - inputSpan;
        break;
    case Layout::Random: break;
    }
    // Overlap, a read past the end, a 513th record, a missing end flag and an empty vertex record
    // each make a chunk not valid.
    chunk.valid = layout == Layout::OutputAfter || layout == Layout::OutputBefore || layout == Layout::LookAheadEdge
                  || layout == Layout::MaxRecords;
    // Indexed by the value of Layout, so the order must follow the enumeration.
    static const char* const kNames[] = {"random",
                                         "output after",
                                         "output before",
                                         "overlap after",
                                         "overlap before",
                                         "look-ahead at the end",
                                         "look-ahead past the end",
                                         "512 records",
                                         "513 records",
                                         "no end",
                                         "zero count"};
    chunk.layout = kNames[static_cast<int>(layout)];
    // A chunk that does not fit the scratchpad, or whose regions do not meet as its layout says, is
    // made again.
    const bool overlaps = !(chunk.recordOffset + inputSpan <= chunk.outputOffset
                            || chunk.outputOffset + outputSpan <= chunk.recordOffset);
    const bool overlapLayout = layout == Layout::OverlapAfter || layout == Layout::OverlapBefore;
    // The retry draws new records and offsets from the advanced generator. The limit is one byte
    // higher for the layout whose last read must cross the end.
    if (chunk.recordOffset < 64 || chunk.recordOffset % 16 != 0
        || std::max(chunk.recordOffset + inputSpan, chunk.outputOffset + outputSpan)
               > 0x4000 + (layout == Layout::LookAheadPast)
        || chunk.outputOffset + outputBytes > 0x3FF0 || overlaps != overlapLayout)
        return makeChunk(rng, scratchpad, layout);

    std::uint32_t offset = chunk.recordOffset;
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const Rec& r = recs[i];
        const bool end = i + 1 == recs.size() && layout != Layout::NoEnd;
        // Count and end flag share the first two bytes, low byte first, as referenceIteration
        // reads them.
        const std::uint32_t word = r.count | (end ? 0x8000u : 0);
        scratchpad[offset] = static_cast<std::uint8_t>(word);
        scratchpad[offset + 1] = static_cast<std::uint8_t>(word >> 8);
        scratchpad[offset + 15] = static_cast<std::uint8_t>(r.kind);
        offset = up16(offset + 16 + payloadOf(r.kind, r.count));
    }
    if (layout == Layout::NoEnd) // zero records after it: empty kind-0 records until the output runs out
        std::memset(scratchpad + offset, 0, 0x4000 - offset);
    return chunk;
}

void prepareContext(std::mt19937& rng, R5900Context& ctx, const Chunk& chunk)
{
    std::uniform_int_distribution<std::uint64_t> any;
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    for (R5900Gpr& g : ctx.gpr) {
        g.low = any(rng);
        g.high = any(rng);
    }
    // Register 0, the first three fields of VF0 and VI0 go back to zero after the random fill,
    // since the hardware fixes them there.
    ctx.gpr[0] = {};
    ctx.hi = any(rng);
    ctx.lo = any(rng);
    for (auto& vf : ctx.vu0Vf)
        for (float& f : vf)
            f = value(rng);
    ctx.vu0Vf[0][0] = ctx.vu0Vf[0][1] = ctx.vu0Vf[0][2] = 0.0f;
    ctx.vu0Vf[0][3] = 1.0f + std::uniform_real_distribution<float>(0.001f, 0.999f)(rng); // VF0.w x VF5.x rounds
    // None of these has an exact binary form, so the microprograms' products have to be rounded
    // and a different rounding can show in the output.
    const float scale[4] = {1.0f / 3, 0.1f, 1.0f / 7, 0.3f};
    const float second[4] = {0.7f, 1.0f / 9, 2.2f, 1.0f / 11};
    std::memcpy(ctx.vu0Vf[1], scale, 16);
    std::memcpy(ctx.vu0Vf[2], second, 16);
    for (std::uint16_t& vi : ctx.vu0Vi)
        vi = static_cast<std::uint16_t>(any(rng));
    ctx.vu0Vi[0] = 0;
    ctx.vu0Mac = static_cast<std::uint32_t>(any(rng)) & 0xFFFF;
    ctx.vu0Clip = static_cast<std::uint32_t>(any(rng)) & 0xFFFFFF;
    ctx.vu0Status = static_cast<std::uint16_t>(any(rng) & 0xFFF);
    ctx.vu0Q = value(rng);
    // These differ from what an iteration leaves, so a run that fails to write them can be told
    // apart.
    ctx.inDelaySlot = 1;
    ctx.branchPc = 0x223128;
    ctx.pc = 0x223128;
    ctx.gpr[16].low = kSpr;
    s32(&ctx, 13, kSpr + chunk.recordOffset);
    s32(&ctx, 6, kSpr + chunk.outputOffset);
    // The two packet addresses are random but 16-byte aligned, and small enough that advancing
    // them over a chunk does not reach the sign bit.
    s32(&ctx, 19, static_cast<std::uint32_t>(any(rng)) & 0x3FFFFFF0u);
    s32(&ctx, 14, static_cast<std::uint32_t>(any(rng)) & 0x3FFFFFF0u);
}

// Runs one chunk from the loop head to its return. With engine false, or when the engine reports
// zero cycles, records go one by one through referenceIteration; both paths can alternate within a
// chunk.
void rowZero(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool engine)
{
    std::uint8_t* scratchpad = runtime->memory.getScratchpad();
    const Machine m{rdram, scratchpad, ctx, runtime};
    PS2HotClock clock(runtime, ctx);
    for (;;) {
        clock.block(jxo_car::kLoopHead);
        jxo_native::Clock::State& s = clock.state();
        if (engine && jxo_car::kEnabled) {
            // Past the deadline, or once the generation has changed, the engine is offered a
            // budget of zero.
            const bool inWindow = s.cycles < s.deadline
                                  && s.generation == jxo::guest_time::quiet_generation.load(std::memory_order_acquire);
            const jxo_car::Result r =
                jxo_car::blockLoopRun(rdram, ctx, runtime, scratchpad, s.cycles, inWindow ? s.deadline - s.cycles : 0);
            if (r.cycles != 0) {
                s.cycles += r.cycles;
                // Places the last checkpoint as the stepped path below would: before the one
                // instruction after the loop for the end record, otherwise before the back branch
                // and its delay slot.
                s.checkpointValue = s.cycles - (r.reachesEnd ? 1 : 2);
                s.pending = true;
                if (r.reachesEnd)
                    break;
                continue;
            }
        }
        // The translated iteration: its instructions one checkpoint each, ending at the back branch
        // (and, for the end record, the instruction after its delay slot).
        clock.beforeCall();
        bool end = false;
        const std::uint64_t cost = referenceIteration(m, end);
        // The work is already done, so these steps only pass time. An end record of cost 46 gets
        // 43 plain steps, leaving 3 for the branch, its delay slot and the instruction after it.
        const std::uint64_t plain = cost - (end ? 3 : 2);
        for (std::uint64_t i = 0; i < plain; ++i)
            ps2Step(runtime, ctx, jxo_car::kLoopHead + 4 * static_cast<std::uint32_t>(i % 64));
        ps2BranchStep(runtime, ctx, kBranch);
        ps2DelaySlotDone(ctx);
        if (end)
            ps2Step(runtime, ctx, kBranch + 8);
        clock.afterCall();
        if (end)
            break;
    }
    clock.block(jxo_car::kChunkEnd);
    // An expectation still open when the chunk ends is checked here, before the return changes the
    // context.
    if (jxo_car::g_expect.pending)
        jxo_car::blockLoopCheckPending(ctx, runtime, scratchpad, clock.state().cycles);
    clock.insns(1);
    // Returns to the caller through register 31, the link register.
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

} // namespace car_fixture
