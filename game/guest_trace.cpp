/*
 * Writes one text line for each guest event its callers report, as long as the scene phase lies in
 * the window. Every record function starts with open(), which checks the pointers, then the
 * output, then the phase, and fills in the phase, script and step that the line carries. The
 * output and the window bounds come from the environment once, at first use, and stay fixed for
 * the run. Guest memory and the guest context are only read here.
 */
#include "game/guest_trace.h"

#include "runtime/machine/ps2_address_map.h"
#include "runtime/switches/ps2_env.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace jxo::guesttrace {
namespace {

struct Window {
    std::uint32_t lower = 4;
    std::uint32_t upper = 7;
};

const Window& window()
{
    static const Window w = [] {
        Window r;
        // Base 0 lets strtoul take decimal, 0x hexadecimal and leading-zero octal, so "0x10" is 16
        // and "010" is 8; text without digits gives 0.
        if (const char* v = std::getenv("JXO_GUEST_TRACE_PHASE_MIN"))
            r.lower = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 0));
        if (const char* v = std::getenv("JXO_GUEST_TRACE_PHASE_MAX"))
            r.upper = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 0));
        return r;
    }();
    return w;
}

// Chosen at the first record of any kind; null: off.
std::FILE* stream()
{
    static std::FILE* const out = []() -> std::FILE* {
        const char* value = std::getenv("JXO_GUEST_TRACE");
        if (!jxo::env::isFirstNotZero(value))
            return nullptr;
        // "-" and "1" select stderr; another accepted value is a path, and opening it with "w"
        // empties a trace left there before.
        if (std::strcmp(value, "-") == 0 || std::strcmp(value, "1") == 0)
            return stderr;
        std::FILE* file = std::fopen(value, "w");
        if (!file) {
            std::fprintf(stderr, "[guest-trace] cannot open %s\n", value);
            return nullptr;
        }
        // Line buffering has to be requested before the first write, because setvbuf may only be
        // called on a freshly opened stream.
        std::setvbuf(file, nullptr, _IOLBF, 0);
        return file;
    }();
    return out;
}

// The mask folds a guest address into RDRAM, so 0x2000004 reads offset 4. memcpy keeps the load
// free of host alignment rules.
std::uint32_t word(const std::uint8_t* rdram, std::uint32_t address)
{
    std::uint32_t value = 0;
    std::memcpy(&value, rdram + (address & (ps2_map::kRdramSize - 1)), 4);
    return value;
}

struct Common {
    std::uint32_t phase;
    std::uint32_t script;
    std::uint32_t step;
};

Common common(const std::uint8_t* rdram)
{
    // Script and step keep 0xFFFFFFFF when the cursor is unusable; the records print that with %u
    // as 4294967295.
    Common c{word(rdram, kScenePhase), 0xFFFFFFFFu, 0xFFFFFFFFu};
    const std::uint32_t cursor = word(rdram, kScriptCursor);
    // The upper limit leaves room for both words: a cursor of 0x1FFFFF8 puts the step at
    // 0x1FFFFFC, the last word of RDRAM. A cursor outside this range is rejected here, although
    // word() would have masked it.
    if (cursor != 0 && cursor <= 0x1FFFFF8u && (cursor & 3) == 0) {
        c.script = word(rdram, cursor);
        c.step = word(rdram, cursor + 4);
    }
    return c;
}

// The output for a record, or null when nothing is written.
std::FILE* open(const std::uint8_t* rdram, const R5900Context* ctx, Common& c)
{
    if (!ctx || !rdram)
        return nullptr;
    std::FILE* out = stream();
    if (!out)
        return nullptr;
    // The phase has to be fetched before the window can be tested, so c is also filled for records
    // that are then dropped. With tracing off, guest memory is not touched at all.
    c = common(rdram);
    return inWindow(c.phase) ? out : nullptr;
}

// Keeps the low 32 bits of the register, the part that the %08x fields print.
std::uint32_t reg(const R5900Context* ctx, unsigned index) { return static_cast<std::uint32_t>(ctx->gpr[index].low); }

// One sequence per kind, raised only while a line is being written, so events dropped by open()
// leave no gaps. The in and out edges of a routine draw from the same counter.
unsigned long long s_normalize = 0;
unsigned long long s_mulMatrix = 0;
unsigned long long s_inversMatrix = 0;
unsigned long long s_rotMatrix = 0;
unsigned long long s_flagWrite = 0;

} // namespace

// Both bounds count as inside: with the defaults, phases 4 and 7 are traced, 3 and 8 are not. A
// lower bound above the upper one matches no phase.
bool inWindow(std::uint32_t phase) { return window().lower <= phase && phase <= window().upper; }

std::string wordList(const std::uint8_t* rdram, std::uint32_t address, unsigned n)
{
    std::string text;
    // Only the start address is masked. The offsets then grow in 64 bits without wrapping, so four
    // words from 0x1FFFFF8 give two real values followed by two of ffffffff.
    const std::uint64_t base = address & (ps2_map::kRdramSize - 1);
    for (unsigned i = 0; i < n; ++i) {
        char item[10];
        const std::uint64_t at = base + 4ull * i;
        std::uint32_t value = 0xFFFFFFFFu;
        if (at + 4 <= ps2_map::kRdramSize)
            std::memcpy(&value, rdram + at, 4);
        std::snprintf(item, sizeof item, "%08x", value);
        if (i != 0)
            text += '/';
        text += item;
    }
    return text;
}

void normalize(std::uint8_t* rdram, const R5900Context* ctx, const char* edge)
{
    Common c{};
    std::FILE* out = open(rdram, ctx, c);
    if (!out)
        return;
    // On entry the source vector in a1 is dumped, on any other edge the destination in a0, and the
    // label changes with it.
    const bool in = std::strcmp(edge, "in") == 0;
    const std::string words = wordList(rdram, reg(ctx, in ? 5 : 4), 4);
    std::fprintf(out, "kind=normalize seq=%llu edge=%s phase=%u script=%u step=%u ra=%08x a0=%08x a1=%08x %s=%s\n",
                 ++s_normalize, edge, c.phase, c.script, c.step, reg(ctx, 31), reg(ctx, 4), reg(ctx, 5),
                 in ? "src" : "out", words.c_str());
}

void mulMatrix(std::uint8_t* rdram, const R5900Context* ctx, const char* edge)
{
    Common c{};
    std::FILE* out = open(rdram, ctx, c);
    if (!out)
        return;
    // Dumps the three matrices at fixed addresses on both edges, whatever a0 to a2 point to, so an
    // in line and an out line can be compared base by base.
    std::string line;
    for (const std::uint32_t base : kMulBases) {
        char label[16];
        std::snprintf(label, sizeof label, "base%08x=", base);
        line += label + wordList(rdram, base, 16) + " ";
    }
    std::fprintf(out, "kind=mulmatrix seq=%llu edge=%s phase=%u script=%u step=%u ra=%08x a0=%08x a1=%08x a2=%08x %s\n",
                 ++s_mulMatrix, edge, c.phase, c.script, c.step, reg(ctx, 31), reg(ctx, 4), reg(ctx, 5), reg(ctx, 6),
                 line.c_str());
}

void inversMatrix(std::uint8_t* rdram, const R5900Context* ctx, const char* edge)
{
    Common c{};
    std::FILE* out = open(rdram, ctx, c);
    if (!out)
        return;
    // The in record also keeps what the destination held before the call. The other edge reads the
    // fixed address named in its label, not a0.
    std::string tail;
    if (std::strcmp(edge, "in") == 0)
        tail = "src=" + wordList(rdram, reg(ctx, 5), 16) + " predst=" + wordList(rdram, reg(ctx, 4), 16);
    else
        tail = "dst01e24e80=" + wordList(rdram, kInversDestination, 16);
    std::fprintf(out, "kind=inversmatrix seq=%llu edge=%s phase=%u script=%u step=%u ra=%08x a0=%08x a1=%08x %s\n",
                 ++s_inversMatrix, edge, c.phase, c.script, c.step, reg(ctx, 31), reg(ctx, 4), reg(ctx, 5),
                 tail.c_str());
}

void rotMatrix(std::uint8_t* rdram, const R5900Context* ctx)
{
    Common c{};
    std::FILE* out = open(rdram, ctx, c);
    if (!out)
        return;
    std::fprintf(out, "kind=rotmatrix seq=%llu phase=%u script=%u step=%u ra=%08x a0=%08x a1=%08x a2=%08x\n",
                 ++s_rotMatrix, c.phase, c.script, c.step, reg(ctx, 31), reg(ctx, 4), reg(ctx, 5), reg(ctx, 6));
}

void flagWrite(std::uint8_t* rdram, const R5900Context* ctx, std::uint32_t pc, std::uint32_t value)
{
    Common c{};
    std::FILE* out = open(rdram, ctx, c);
    if (!out)
        return;
    // The old value is read from guest memory at this moment, so the caller has to report the
    // write before storing it; afterwards old would equal new.
    std::fprintf(out,
                 "kind=flag_write seq=%llu pc=%08x phase=%u script=%u step=%u old=%u new=%u selector=%08x a0=%08x "
                 "a1=%08x a2=%08x a3=%08x t8=%08x ra=%08x vsyncs=%llu\n",
                 ++s_flagWrite, pc, c.phase, c.script, c.step, word(rdram, kFlagA), value, word(rdram, kSelector),
                 reg(ctx, 4), reg(ctx, 5), reg(ctx, 6), reg(ctx, 7), reg(ctx, 24), reg(ctx, 31),
                 static_cast<unsigned long long>(g_vsyncs.load(std::memory_order_relaxed)));
}

} // namespace jxo::guesttrace
