// Compiled with -frounding-math -ffp-contract=off: the one float product here (kind 8's VF5.w) must be
// computed under the mode the record's guard sets, neither folded nor moved across the switch.
#include "game/car_engine.h"
#include "runtime/machine/ps2_address_map.h"

#include "game/native_hot.h"
#include "game/patch_switches.h"
#include "platform/fp_control.h"
#include "runtime/ps2_path_watch.h"
#include "runtime/ps2_runtime.h"
#include "runtime/vu/ps2_vu1.h"
#include "runtime/ps2_translated_code.h"
#include "runtime/switches/ps2_env.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace jxo_car {

bool kEnabled = jxo::env::onUnlessStartsWithZero("JXO_KV4_NATIVE_BUILDER");
bool kVerify = jxo::patches::switchOn(std::getenv("JXO_KV4_NATIVE_BUILDER_VERIFY"));
std::uint64_t g_stats[kStatCount] = {};
Expectation g_expect;

const Shape kShapes[11] = {
    {0x22316C, 16, 16, 0, 1, 1, 10, 7, 2},   {0x2231BC, 10, 10, 16, 2, 1, 25, 26, 2},
    {0x22328C, 16, 16, 0, 2, 1, 31, 33, 2},  {0x223390, 14, 14, 16, 3, 1, 32, 34, 2},
    {0x22349C, 16, 16, 0, 3, 1, 35, 38, 2},  {0x2235C4, 18, 17, 0, 3, 1, 36, 39, 2},
    {0x2236F4, 16, 16, 32, 3, 2, 44, 43, 2}, {0x223858, 18, 17, 32, 3, 2, 45, 44, 2},
    {0x2239C4, 16, 16, 48, 3, 2, 45, 43, 2}, {0x223B2C, 16, 16, 64, 3, 2, 44, 43, 2},
    {0x223C90, 10, 10, 16, 3, 1, 28, 26, 0},
};

namespace {

// The verify snapshot's saved copies.
R5900Context s_savedContext;
VU1State s_savedVu0;
std::uint8_t s_savedScratchpad[kScratchpadBytes];

constexpr std::uint32_t kSpr = kScratchpadBytes - 1;

std::uint64_t roundUp16(std::uint64_t v) { return (v + 15) & ~std::uint64_t{15}; }
std::uint64_t sext32(std::uint32_t v)
{
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
}
std::uint64_t sext16(std::uint16_t v)
{
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(v)));
}

std::uint32_t read32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

struct Record {
    std::uint32_t kind;
    std::uint32_t count;
    bool end;
};
Record recordAt(const std::uint8_t* scratchpad, std::uint32_t offset)
{
    const std::uint8_t* p = scratchpad + (offset & kSpr);
    const std::uint32_t word = p[0] | (p[1] << 8);
    return {p[15], word & 0x7FFFu, (word & 0x8000u) != 0};
}

// Guest cycles of one record's loop iteration, and its payload; kinds 1 to 16 with no vertices are not
// ones the engine runs (cost 0 for the prefix).
std::uint64_t costOf(const Record& r)
{
    if (r.kind > 16)
        return 15;
    if (r.kind == 0)
        return r.count == 0 ? 32 : 7ull * r.count + 35;
    if (r.count == 0)
        return 0;
    const Shape& s = shapeOfKind(r.kind);
    return static_cast<std::uint64_t>(s.perVertex) * r.count + s.base + 22 + s.extra;
}
std::uint64_t payloadOf(const Record& r)
{
    if (r.kind > 16)
        return 0;
    return static_cast<std::uint64_t>(r.kind == 0 ? 16 : shapeOfKind(r.kind).inputBytes) * r.count;
}

// Scratchpad access by guest address (the registers hold 0x70000000-based addresses), wrapped into the
// 16 KiB so that no value can reach outside it; shape() keeps every access of an accepted chunk inside.
struct Spr {
    std::uint8_t* base;
    std::uint8_t* at(std::uint32_t address) const { return base + (address & kSpr); }
    std::uint8_t byte(std::uint32_t address) const { return base[address & kSpr]; }
    std::uint16_t half(std::uint32_t address) const
    {
        return static_cast<std::uint16_t>(byte(address) | (byte(address + 1) << 8));
    }
    void write(std::uint32_t address, const void* data, std::uint32_t bytes) const
    {
        const auto* d = static_cast<const std::uint8_t*>(data);
        if ((address & kSpr) + bytes <= kScratchpadBytes) {
            std::memcpy(base + (address & kSpr), d, bytes);
            return;
        }
        for (std::uint32_t i = 0; i < bytes; ++i)
            base[(address + i) & kSpr] = d[i];
    }
    void read(std::uint32_t address, void* data, std::uint32_t bytes) const
    {
        auto* d = static_cast<std::uint8_t*>(data);
        if ((address & kSpr) + bytes <= kScratchpadBytes) {
            std::memcpy(d, base + (address & kSpr), bytes);
            return;
        }
        for (std::uint32_t i = 0; i < bytes; ++i)
            d[i] = base[(address + i) & kSpr];
    }
    void words(std::uint32_t address, std::uint32_t w0, std::uint32_t w1, std::uint32_t w2) const
    {
        const std::uint32_t w[3] = {w0, w1, w2};
        write(address, w, 12);
    }
    void words(std::uint32_t address, std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3) const
    {
        const std::uint32_t w[4] = {w0, w1, w2, w3};
        write(address, w, 16);
    }
};

void setLow(R5900Gpr& reg, std::uint64_t value) { reg.low = value; }

// The packet header {tag, address, 0} followed by the record.
void header(const Spr& spr, std::uint32_t at, std::uint32_t tag, std::uint32_t address, const std::uint8_t* record)
{
    spr.words(at, tag, address, 0, 0);
    spr.write(at + 16, record, 16);
}

// Loads one vertex's fields into the staging area as the game's loads do, leaving the loaded values in
// t0 to t3. S0's fourth word is t3 as it stood before this load.
void stage(const Spr& spr, std::uint32_t kind, std::uint32_t vertex, Regs& r)
{
    const auto h = [&](std::uint32_t n) {
        return static_cast<std::uint32_t>(static_cast<std::int16_t>(spr.half(vertex + n)));
    };
    const auto b = [&](std::uint32_t n) { return static_cast<std::uint32_t>(spr.byte(vertex + n)); };
    const auto s0 = [&] { spr.words(0x00, h(0), h(2), h(4), static_cast<std::uint32_t>(r.t3.low)); };
    const auto s1 = [&] { spr.words(0x10, h(6), h(8), h(10)); };
    const auto hw = [&](std::uint32_t n) { return sext16(spr.half(vertex + n)); };
    const auto bytes4 = [&](std::uint32_t n) {
        spr.words(0x20, b(n), b(n + 1), b(n + 2), b(n + 3));
        setLow(r.t0, b(n));
        r.t1 = b(n + 1);
        r.t2 = b(n + 2);
        setLow(r.t3, b(n + 3));
    };
    s0();
    switch (kind) {
    case 1: bytes4(6); break;
    case 2:
        s1();
        bytes4(12);
        break;
    case 3:
        bytes4(6);
        spr.words(0x30, h(10), h(12), 4096);
        setLow(r.t0, hw(10));
        r.t1 = hw(12);
        r.t2 = 4096;
        break;
    case 4:
    case 6:
    case 8:
    case 9:
        s1();
        spr.words(0x30, h(12), h(14), 4096);
        spr.words(0x20, 128, 128, 128, 128);
        setLow(r.t0, kind == 4 ? hw(12) : 128);
        r.t1 = hw(14);
        r.t2 = 4096;
        break;
    case 5:
    case 7:
        s1();
        spr.words(0x30, h(12), h(14), 4096);
        spr.words(0x20, 128, 128, 128, b(16));
        setLow(r.t0, 128);
        r.t1 = b(16);
        r.t2 = 4096;
        break;
    default: // 10 to 16
        spr.words(0x30, h(6), h(8), 4096);
        setLow(r.t0, hw(6));
        r.t1 = hw(8);
        r.t2 = 4096;
        break;
    }
}

void loadVf(VU1State& vu0, unsigned n, const Spr& spr, std::uint32_t offset) { spr.read(offset, &vu0.vf[n], 16); }
void storeVf(const Spr& spr, std::uint32_t at, const VU1State& vu0, unsigned n) { spr.write(at, &vu0.vf[n], 16); }

// One record of kinds 1 to 16 from its packet headers to its last vertex, under round toward zero.
void vertexRecord(std::uint8_t* rdram, const Spr& spr, R5900Context* ctx, PS2Runtime* runtime, VU1State& vu0, Regs& r,
                  std::uint32_t kind, std::uint32_t count, const std::uint8_t* record)
{
    const jxo::platform::RoundTowardZeroScope towardZero;
    const Shape& s = shapeOfKind(kind);
    const std::uint32_t q = s.quadwords;
    const std::uint32_t tag = 0x10000001u + q * count;
    const std::uint32_t firstPacketData = 48 * count; // two-packet kinds only (three quadwords)
    if (s.packets == 1) {
        if (kind >= 10) {
            r.a0 = kKindConstants + 16 * kind;
            r.a1 = 0x10000000;
        }
        header(spr, r.a2, tag, r.s3, record);
        r.a2 += 32;
        r.s3 += 16;
    } else {
        r.lo = 48ull * count;
        r.hi = 0;
        r.hiLoWritten = true;
        r.a0 = 48ull * count;
        header(spr, r.a2, tag, r.s3, record);
        r.s3 += 16;
        r.a2 += 32;
        header(spr, r.a2 + firstPacketData, tag, r.t6, record);
        r.t6 += 16;
        if (kind == 8) {
            const float product = ps2ClampFloat(ps2ClampFloat(vu0.vf[0].w) * ps2ClampFloat(vu0.vf[5].x));
            vu0.vf[5].w = product;
        }
    }
    R5900Gpr constant{};
    if (kind >= 10)
        std::memcpy(static_cast<void*>(&constant), rdram + ((kKindConstants + 16 * kind) & ps2_map::kRdramMask), 16);

    stage(spr, kind, r.t5, r);
    for (std::uint32_t v = 0; v < count; ++v) {
        loadVf(vu0, 28, spr, 0x00);
        switch (kind) {
        case 1: loadVf(vu0, 12, spr, 0x20); break;
        case 2:
            loadVf(vu0, 30, spr, 0x10);
            loadVf(vu0, 12, spr, 0x20);
            break;
        case 3:
            loadVf(vu0, 12, spr, 0x20);
            loadVf(vu0, 27, spr, 0x30);
            break;
        default:
            if (kind <= 9) {
                loadVf(vu0, 30, spr, 0x10);
                loadVf(vu0, 12, spr, 0x20);
            }
            loadVf(vu0, 27, spr, 0x30);
            break;
        }
        runtime->vu0BurstRunV1(ctx, s.vu0Start);
        r.t5 += s.inputBytes;
        stage(spr, kind, r.t5, r);
        if (kind >= 10)
            r.t3 = constant;
        const std::uint32_t out = r.a2;
        r.a2 += 16 * q;
        r.s3 += 16 * q;
        std::memcpy(static_cast<void*>(&r.t0), &vu0.vf[31], 16);
        if (q == 2) {
            storeVf(spr, out, vu0, 12);
            storeVf(spr, out + 16, vu0, 31);
        } else {
            storeVf(spr, out, vu0, 27);
            if (kind >= 10)
                spr.write(out + 16, &constant, 16);
            else
                storeVf(spr, out + 16, vu0, 12);
            storeVf(spr, out + 32, vu0, 31);
        }
        if (s.packets == 2) {
            const std::uint32_t second = out + firstPacketData + 32;
            storeVf(spr, second, vu0, 30);
            storeVf(spr, second + 16, vu0, 12);
            storeVf(spr, second + 32, vu0, 31);
            r.t6 += 48;
        }
    }
    if (s.packets == 2)
        r.a2 += firstPacketData + 32;
}

} // namespace

bool shape(const std::uint8_t* rdram, const std::uint8_t* scratchpad, std::uint32_t recordOffset,
           std::uint32_t outputOffset, Plan& plan)
{
    plan = {};
    if (recordOffset % 16 != 0 || outputOffset % 16 != 0 || recordOffset < kStagingBytes
        || outputOffset < kStagingBytes)
        return false;
    std::uint64_t record = recordOffset;
    std::uint64_t output = outputOffset;
    std::uint64_t inputEnd = recordOffset;
    for (;;) {
        if (plan.blocks > kMaxRecords - 1 || record > 0x3FF0)
            return false;
        const Record r = recordAt(scratchpad, static_cast<std::uint32_t>(record));
        const std::uint64_t payloadEnd = record + 16 + payloadOf(r);
        std::uint64_t readEnd = payloadEnd;
        if (r.kind <= 16) {
            if (read32(rdram + kHandlerTable + 4 * r.kind) != shapeOfKind(r.kind).handler)
                return false;
            if (r.kind == 0) {
                output += 16ull * r.count + 32;
            } else {
                if (r.count == 0)
                    return false;
                const Shape& s = shapeOfKind(r.kind);
                readEnd += s.lookAhead;
                plan.vertices += r.count;
                output += (16ull * s.quadwords * r.count + 32) * s.packets;
            }
            if (readEnd > kScratchpadBytes)
                return false;
        }
        if (output > 0x3FF0)
            return false;
        inputEnd = std::max({inputEnd, readEnd, roundUp16(payloadEnd)});
        plan.cycles += costOf(r);
        ++plan.blocks;
        if (r.end) {
            plan.cycles += 4;
            plan.reachesEnd = true;
            // Records are planned ahead of the writes: the chunk's output must not reach its input.
            return inputEnd <= outputOffset || output + 16 <= recordOffset;
        }
        record = roundUp16(payloadEnd);
    }
}

void prefix(const std::uint8_t* scratchpad, std::uint32_t recordOffset, std::uint64_t budget, Plan& plan)
{
    plan = {};
    std::uint64_t record = recordOffset;
    while (record <= 0x3FF0 && plan.blocks < kMaxRecords) {
        const Record r = recordAt(scratchpad, static_cast<std::uint32_t>(record));
        const std::uint64_t cost = costOf(r);
        if (r.end || plan.cycles + cost > budget)
            break;
        plan.cycles += cost;
        ++plan.blocks;
        if (r.kind >= 1 && r.kind <= 16)
            plan.vertices += r.count;
        record = roundUp16(record + 16 + payloadOf(r));
    }
}

void run(std::uint8_t* rdram, std::uint8_t* scratchpad, R5900Context* ctx, PS2Runtime* runtime, VU1State& vu0, Regs& r,
         const Plan& plan)
{
    const Spr spr{scratchpad};
    for (std::uint32_t block = 0; block < plan.blocks; ++block) {
        std::uint8_t record[16];
        spr.read(r.t5, record, 16);
        const Record rec = recordAt(scratchpad, r.t5 - kScratchpadBase);
        setLow(r.t0, rec.kind);
        r.s2 = rec.end ? 0x80 : 0;
        std::memcpy(static_cast<void*>(&r.a3), record, 16);
        r.t4 = rec.count;
        r.t5 += 16;
        if (rec.kind <= 16) {
            r.a0 = sext32(shapeOfKind(rec.kind).handler);
            if (rec.kind == 0) {
                header(spr, r.a2, 0x10000001u + rec.count, r.s3, record);
                r.s3 += 16;
                r.a2 += 32;
                setLow(r.v0, 0x10000000);
                for (std::uint32_t i = 0; i < rec.count; ++i) {
                    spr.read(r.t5, &r.v0, 16);
                    spr.write(r.a2, &r.v0, 16);
                    r.s3 += 16;
                    r.t5 += 16;
                    r.a2 += 16;
                }
            } else {
                vertexRecord(rdram, spr, ctx, runtime, vu0, r, rec.kind, rec.count, record);
            }
            r.t4 = 0;
        }
        setLow(r.v0, static_cast<std::uint64_t>(-16));
        r.v1 = sext32(r.t5 + 15);
        r.t5 = (r.t5 + 15) & ~15u;
    }
    if (plan.reachesEnd) {
        spr.words(r.a2, kScratchpadBase, 0, 0, 0);
        setLow(r.v0, kScratchpadBase);
    }
}

void execute(std::uint8_t* rdram, std::uint8_t* scratchpad, R5900Context* ctx, PS2Runtime* runtime, const Plan& plan)
{
    R5900Gpr* g = ctx->gpr;
    Regs r{g[2],
           g[7],
           g[8],
           g[11],
           g[3].low,
           g[4].low,
           g[5].low,
           g[9].low,
           g[10].low,
           g[12].low,
           g[18].low,
           static_cast<std::uint32_t>(g[13].low),
           static_cast<std::uint32_t>(g[6].low),
           static_cast<std::uint32_t>(g[19].low),
           static_cast<std::uint32_t>(g[14].low),
           ctx->hi,
           ctx->lo,
           false};
    VU1State& vu0 = runtime->vu0BurstBeginV1(ctx);
    run(rdram, scratchpad, ctx, runtime, vu0, r, plan);
    runtime->vu0BurstEndV1(ctx);
    g[2] = r.v0;
    g[7] = r.a3;
    g[8] = r.t0;
    g[11] = r.t3;
    g[3].low = r.v1;
    g[4].low = r.a0;
    g[5].low = r.a1;
    g[9].low = r.t1;
    g[10].low = r.t2;
    g[12].low = r.t4;
    g[18].low = r.s2;
    g[13].low = sext32(r.t5);
    g[6].low = sext32(r.a2);
    g[19].low = sext32(r.s3);
    g[14].low = sext32(r.t6);
    if (r.hiLoWritten) {
        ctx->hi = r.hi;
        ctx->lo = r.lo;
    }
    ctx->inDelaySlot = 0;
    ctx->branchPc = kBranchPc;
}

void compare(R5900Context* ctx, PS2Runtime* runtime, const std::uint8_t* scratchpad, std::uint64_t clock)
{
    g_expect.pending = false;
    ++g_stats[kComparisons];
    // The context as a whole but its pc and executed-instruction counter, which the caller owns.
    R5900Context current = *ctx;
    current.pc = g_expect.context.pc;
    current.insnCount = g_expect.context.insnCount;
    const auto firstDifference = [](const void* a, const void* b, std::size_t n) -> std::size_t {
        const auto* x = static_cast<const std::uint8_t*>(a);
        const auto* y = static_cast<const std::uint8_t*>(b);
        for (std::size_t i = 0; i < n; ++i)
            if (x[i] != y[i])
                return i;
        return n;
    };
    const std::size_t ctxAt = firstDifference(&current, &g_expect.context, sizeof current);
    const std::size_t vu0At =
        g_expect.compareVu0 ? firstDifference(&runtime->vu0.state, &g_expect.vu0, sizeof(VU1State)) : sizeof(VU1State);
    const std::size_t sprAt = firstDifference(scratchpad, g_expect.scratchpad, kScratchpadBytes);
    const bool ctxEqual = ctxAt == sizeof current;
    const bool vu0Equal = vu0At == sizeof(VU1State);
    const bool sprEqual = sprAt == kScratchpadBytes;
    const bool clockEqual = clock == g_expect.clock;
    if (ctxEqual && vu0Equal && sprEqual && clockEqual)
        return;
    const std::uint64_t n = ++g_stats[kMismatches];
    if (n > 20)
        return;
    std::fprintf(
        stderr, "[kv4-car] VERIFY MISMATCH #%llu ctx=%d vu0=%d scratchpad=%d clock=%d (native %llu, generated %llu)\n",
        static_cast<unsigned long long>(n), ctxEqual ? 1 : 0, vu0Equal ? 1 : 0, sprEqual ? 1 : 0, clockEqual ? 1 : 0,
        static_cast<unsigned long long>(g_expect.clock), static_cast<unsigned long long>(clock));
    if (!ctxEqual)
        std::fprintf(stderr, "[kv4-car]   context byte 0x%zx (gpr %zu if < 0x200): generated %02x native %02x\n", ctxAt,
                     ctxAt / 16, reinterpret_cast<const std::uint8_t*>(&current)[ctxAt],
                     reinterpret_cast<const std::uint8_t*>(&g_expect.context)[ctxAt]);
    if (!vu0Equal)
        std::fprintf(stderr, "[kv4-car]   VU0 state byte 0x%zx: generated %02x native %02x\n", vu0At,
                     reinterpret_cast<const std::uint8_t*>(&runtime->vu0.state)[vu0At],
                     reinterpret_cast<const std::uint8_t*>(&g_expect.vu0)[vu0At]);
    if (!sprEqual)
        std::fprintf(stderr, "[kv4-car]   scratchpad 0x%zx: generated %02x native %02x\n", sprAt, scratchpad[sprAt],
                     g_expect.scratchpad[sprAt]);
}

Result blockLoopRun(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint8_t* scratchpad,
                    std::uint64_t clock, std::uint64_t budget)
{
    if (g_expect.pending && g_expect.blocksLeft != 0 && --g_expect.blocksLeft == 0)
        compare(ctx, runtime, scratchpad, clock);

    const auto low32 = [ctx](unsigned reg) { return static_cast<std::uint32_t>(ctx->gpr[reg].low); };
    const std::uint32_t recordOffset = low32(13) - kScratchpadBase;
    const std::uint32_t outputOffset = low32(6) - kScratchpadBase;
    Plan plan;
    if (!rdram || !scratchpad || !jxo_native::kSprFast || g_ps2PathWatchArmed || !runtime->vu0BurstAvailableV1()
        || low32(16) != kScratchpadBase || recordOffset >= kScratchpadBytes || outputOffset >= kScratchpadBytes
        || (low32(19) & 0xC0000000u) != 0 || (low32(14) & 0xC0000000u) != 0
        || !shape(rdram, scratchpad, recordOffset, outputOffset, plan)) {
        ++g_stats[kShapeMisses];
        return {};
    }
    if (budget < plan.cycles) {
        prefix(scratchpad, recordOffset, budget, plan);
        if (plan.blocks == 0) {
            ++g_stats[kWindowMisses];
            return {};
        }
    }
    if (!kVerify) {
        execute(rdram, scratchpad, ctx, runtime, plan);
        ++g_stats[plan.reachesEnd ? kChunkEnds : kBlockRuns];
        g_stats[kBlocks] += plan.blocks;
        g_stats[kVertices] += plan.vertices;
        return {plan.cycles, plan.reachesEnd};
    }
    if (g_expect.pending)
        return {};
    s_savedContext = *ctx;
    s_savedVu0 = runtime->vu0.state;
    std::memcpy(s_savedScratchpad, scratchpad, kScratchpadBytes);
    execute(rdram, scratchpad, ctx, runtime, plan);
    g_expect.context = *ctx;
    g_expect.vu0 = runtime->vu0.state;
    std::memcpy(g_expect.scratchpad, scratchpad, kScratchpadBytes);
    g_expect.clock = clock + plan.cycles;
    g_expect.compareVu0 = plan.vertices != 0;
    g_expect.blocksLeft = plan.reachesEnd ? 0 : plan.blocks;
    g_expect.pending = true;
    *ctx = s_savedContext;
    runtime->vu0.state = s_savedVu0;
    std::memcpy(scratchpad, s_savedScratchpad, kScratchpadBytes);
    return {};
}

void blockLoopCheckPending(R5900Context* ctx, PS2Runtime* runtime, const std::uint8_t* scratchpad, std::uint64_t clock)
{
    if (!g_expect.pending)
        return;
    if (g_expect.blocksLeft == 0) {
        compare(ctx, runtime, scratchpad, clock);
        return;
    }
    g_expect.pending = false;
    ++g_stats[kComparisons];
    const std::uint64_t n = ++g_stats[kMismatches];
    if (n <= 20)
        std::fprintf(stderr, "[kv4-car] VERIFY MISMATCH #%llu: chunk ended %u blocks before the native run's end\n",
                     static_cast<unsigned long long>(n), g_expect.blocksLeft);
}

void reportAtExit()
{
    const auto n = [](unsigned i) { return static_cast<unsigned long long>(g_stats[i]); };
    std::fprintf(stderr,
                 "[kv4-car] builder: native chunk ends=%llu block runs=%llu blocks=%llu vertices=%llu, nothing taken: "
                 "window=%llu shape=%llu",
                 n(kChunkEnds), n(kBlockRuns), n(kBlocks), n(kVertices), n(kWindowMisses), n(kShapeMisses));
    if (kVerify)
        std::fprintf(stderr, " verify: comparisons=%llu mismatches=%llu", n(kComparisons), n(kMismatches));
    std::fprintf(stderr, "\n");
    const auto w = [](std::uint32_t i) { return static_cast<unsigned long long>(PS2Runtime::gate3LazyWorkCountV1(i)); };
    std::fprintf(
        stderr,
        "[gate4-lazy] plain bus accesses (VU0 memory, scratchpad DMA): %llu inside the window, %llu committed; "
        "HLE charges: %llu inside the window, %llu committed\n",
        w(0), w(1), w(2), w(3));
}

} // namespace jxo_car
