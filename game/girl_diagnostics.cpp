/*
 * Wraps a handful of the game's routines with hooks that, at one fixed point of the script, print
 * capped trace lines and then hand over to the game's routine or the host's DMA stub. Some hooks
 * also write RDRAM images once per run, and one can replace the data of a DMA chain with bytes
 * from a reference image. Two further hooks run their routine with back-edge yields suppressed.
 * Registration resets the shared counters and switches, saves the game's routines in slots and
 * installs what the environment asks for; the hooks rely on those slots being filled first.
 */
#include "game/girl_diagnostics.h"

#include "game/patch_charges.h"
#include "game/patch_memory.h"
#include "game/patch_slots.h"
#include "game/patch_switches.h"
#include "game/scene_diagnostics.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/ps2_runtime.h"
#include "runtime/ps2_execution_scope.h"
#include "runtime/stubs/ps2_stubs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace jxo::patches {

// Set by the flush hook around its run of the game's routine and read by the ref hook, which can
// be reached from inside that run. This is how a ref is known to belong to a geometry flush.
thread_local bool s_girlGeometryFlushActive = false;

namespace {

constexpr std::uint32_t kMask = 0x0FFFFFFFu;
constexpr std::uint32_t kObject = 0x368500;
constexpr std::uint32_t kRootWord = 0x334DFC;
constexpr std::uint32_t kListBegin = 0x3470A0;
constexpr std::uint32_t kListEnd = 0x3470A4;
constexpr std::uint32_t kSources = 0x347100;
constexpr std::uint32_t kSelectors = 0x3470C0;
constexpr std::uint32_t kGeometryCaller = 0x22E154;
constexpr int kTranslated = 9; // the slot layer of the game's own routine at each address

std::uint32_t word(std::uint8_t* rdram, std::uint32_t address) { return patchmem::read<std::uint32_t>(rdram, address); }
std::uint32_t reg(const R5900Context* ctx, int r) { return static_cast<std::uint32_t>(ctx->gpr[r].low); }

// Filled by registerGirlDiagnostics and read by the hooks, since some hooks are installed by more
// than one switch and must know which one is on.
struct Switches {
    bool queue = false;
    std::string oracle; // empty: no oracle
};
Switches& switches()
{
    static Switches s;
    return s;
}

// Most counters go on past the print caps, so a printed n is the event's number in the run and not
// the number of lines printed. In lastRoots, entry 0 is the enabled-record count, 1 to 8 are the
// source words and 9 to 16 the selector words.
struct GirlState {
    std::uint32_t roots = 0, refs = 0, geometryRefs = 0, flushes = 0, geometryFlushes = 0, calls = 0, walks = 0;
    std::uint32_t modelLists = 0, scenes = 0, geometries = 0, vif0Sends = 0, sprChains = 0;
    bool eeDumped = false, geometryDumped = false, postDumped = false, presendDumped = false, completeDumped = false;
    std::uint32_t watchNode = 0, watchHead = 0, watchCount = 0;
    bool rootsPrinted = false;
    std::uint32_t lastRoots[17] = {};
    bool oracleLoaded = false, oracleValid = false;
    std::vector<std::uint8_t> oracle;
};
GirlState& girlState()
{
    static GirlState s;
    return s;
}

// The whole of RDRAM into `path`; the bytes written (0 when the file cannot be opened).
std::size_t writeImage(std::uint8_t* rdram, const char* path, bool& opened)
{
    std::FILE* f = std::fopen(path, "wb");
    opened = f != nullptr;
    if (!f)
        return 0;
    const std::size_t n = std::fwrite(rdram, 1, ps2_map::kRdramSize, f);
    std::fclose(f);
    return n;
}

std::uint32_t enabledRecords(std::uint8_t* rdram) { return enabledCharacterRecords(rdram); }

// Calls the routine that takeSlot saved for this address, not the runtime's current registration,
// which is the hook itself and would recurse. An empty slot falls back to the runtime's default
// function.
template <std::uint32_t Address>
void runGame(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    if (const TranslatedFunction f = Slot<Address, kTranslated>::function)
        f(rdram, ctx, runtime);
    else
        PS2Runtime::defaultFunction(rdram, ctx, runtime);
}

// The scope object lives until the routine returns, so the suppression covers everything it calls
// on the way and ends on its own.
template <std::uint32_t Address>
void runAtomically(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    PS2Runtime::BackEdgeYieldSuppressionScope noYield;
    runGame<Address>(rdram, ctx, runtime);
}

} // namespace

// True in phase 2 with the script cursor on a record whose first two words are 1 and 2, the same
// position at which the A2 and Early pins leave flag A alone.
bool girlAtAnchor(std::uint8_t* rdram)
{
    if (word(rdram, kScenePhaseWord) != 2)
        return false;
    const std::uint32_t cursor = word(rdram, kScriptCursorWord);
    // The cursor is checked before it is followed: 0x1FFFFF8 is the highest address whose two
    // words still end inside 32 MB, and a misaligned or null cursor counts as not at the anchor.
    return cursor != 0 && cursor <= 0x1FFFFF8u && (cursor & 3) == 0 && word(rdram, cursor) == 1
           && word(rdram, cursor + 4) == 2;
}

// Follows a DMA source chain from `node` and overwrites each block in guest memory with the bytes
// at the same addresses in `oracle`, counting how many differed. The oracle must be a full RDRAM
// image, because only the RDRAM size is checked before indexing it. When a walk turns invalid, the
// blocks copied up to then stay copied and counted.
GirlOracleWalk girlOracleWalk(std::uint8_t* rdram, const std::vector<std::uint8_t>& oracle, std::uint32_t node)
{
    GirlOracleWalk w;
    std::uint32_t stack[2] = {};
    int depth = 0;
    std::uint32_t tag = node;
    // The cap of 4096 tags ends a chain that links back to itself.
    for (int n = 0; n < 4096; ++n) {
        if (tag > 0x1FFFFF0u) {
            w.valid = false;
            return w;
        }
        // The tag's first word has the quadword count in bits 0 to 15 and the ID in bits 28 to 30;
        // the second word has the address. Take 0x30000002: ID 3 and count 2, so 32 bytes lie at
        // the address and the next tag follows 16 bytes after this one.
        const std::uint32_t low = word(rdram, tag);
        const std::uint32_t address = word(rdram, tag + 4) & kMask;
        const std::uint32_t qwc = low & 0xFFFF;
        const std::uint32_t id = (low >> 28) & 7;
        const std::uint32_t data = (id == 0 || id == 3 || id == 4) ? address : tag + 16;
        if (qwc > 0) {
            // The 64-bit sum cannot wrap, so a block running past the end of RDRAM is caught
            // before it is touched.
            const std::uint64_t bytes = std::uint64_t{qwc} * 16;
            if (data >= ps2_map::kRdramSize || data + bytes > ps2_map::kRdramSize) {
                w.valid = false;
                return w;
            }
            // The comparison has to come before the copy, which would leave nothing to count.
            for (std::uint64_t i = 0; i < bytes; ++i)
                w.differing += rdram[data + i] != oracle[data + i] ? 1 : 0;
            std::memcpy(rdram + data, oracle.data() + data, bytes);
            ++w.blocks;
            w.bytes += bytes;
        }
        // A cnt tag continues here, and a call tag saves this as its return point. For a call at
        // 0x1000 with count 1, the data is at 0x1010 and the matching ret resumes at 0x1020.
        const std::uint32_t after = data + qwc * 16;
        switch (id) {
        case 1: tag = after; break;
        case 2: tag = address; break;
        case 3:
        case 4: tag = tag + 16; break;
        case 5:
            // The DMA controller has two address-stack registers, so a third nested call makes the
            // chain invalid. A ret with an empty stack is a normal end.
            if (depth == 2) {
                w.valid = false;
                return w;
            }
            stack[depth++] = after;
            tag = address;
            break;
        case 6:
            if (depth == 0)
                return w;
            tag = stack[--depth];
            break;
        default: return w; // refe, end
        }
    }
    return w;
}

// Prints the roots at the anchor only when they differ from the last printed set, then runs the
// game's routine, so the line shows the state on entry. Flag A and aux are printed but not
// compared: a change in them alone gives no new line.
void patch_0x220470_girl_queue_diag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    GirlState& s = girlState();
    if (girlAtAnchor(rdram)) {
        const std::uint32_t flagA = word(rdram, kFlagAWord);
        const std::uint32_t aux = word(rdram, kAuxWord);
        std::uint32_t now[17];
        now[0] = enabledRecords(rdram);
        for (std::uint32_t i = 0; i < 8; ++i) {
            now[1 + i] = word(rdram, kSources + 4 * i);
            now[9 + i] = word(rdram, kSelectors + 4 * i);
        }
        ++s.roots;
        // rootsPrinted forces the first line, which would otherwise be lost if all seventeen
        // values were 0 and equal to the cleared lastRoots.
        if (!s.rootsPrinted || std::memcmp(now, s.lastRoots, sizeof now) != 0) {
            s.rootsPrinted = true;
            std::memcpy(s.lastRoots, now, sizeof now);
            std::fprintf(stderr,
                         "[girl-roots] flagA=%u aux=%u enabled82=%u/44 src=%08x,%08x,%08x,%08x,%08x,%08x,%08x,%08x "
                         "sel=%08x,%08x,%08x,%08x,%08x,%08x,%08x,%08x\n",
                         flagA, aux, now[0], now[1], now[2], now[3], now[4], now[5], now[6], now[7], now[8], now[9],
                         now[10], now[11], now[12], now[13], now[14], now[15], now[16]);
        }
        const char* path = std::getenv("JXO_GIRL_EE_DUMP");
        if (flagA == 0 && now[0] > 32 && !s.eeDumped && path && *path) {
            // Marked before the file is opened, so a path that cannot be opened is reported once
            // and not tried again every frame.
            s.eeDumped = true;
            bool opened = false;
            const std::size_t n = writeImage(rdram, path, opened);
            if (opened)
                std::fprintf(stderr, "[girl-roots] EE RAM dump %s: %zu/%zu bytes\n", path, n,
                             static_cast<std::size_t>(ps2_map::kRdramSize));
            else
                std::fprintf(stderr, "[girl-roots] failed to open EE RAM dump %s\n", path);
        }
    }
    runGame<0x220470>(rdram, ctx, runtime);
}

void patch_0x21f9c0_girl_ref_diag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    GirlState& s = girlState();
    // The chain switch installs this hook too, but without the queue switch it only passes the
    // call on.
    if (switches().queue && girlAtAnchor(rdram)) {
        const std::uint32_t dst = reg(ctx, 4), splice = reg(ctx, 5), src = reg(ctx, 6), qwc = reg(ctx, 7);
        const std::uint32_t n = s.refs++;
        if (n < 512)
            std::fprintf(stderr, "[girl-ref] n=%u ra=%08x dst=%08x splice=%08x src=%08x qwc=%u\n", n, reg(ctx, 31), dst,
                         splice, src, qwc);
        // Geometry refs have their own number and cap, so they are still printed after the general
        // cap of 512 is used up. The image is taken only for a ref of exactly 11802 quadwords
        // among the first 96 of them.
        if (s_girlGeometryFlushActive) {
            const std::uint32_t g = s.geometryRefs++;
            if (g < 96) {
                std::fprintf(stderr, "[girl-geometry-ref] n=%u dst=%08x splice=%08x src=%08x qwc=%u\n", g, dst, splice,
                             src, qwc);
                const char* path = std::getenv("JXO_GIRL_GEOMETRY_DUMP");
                if (qwc == 11802 && path && *path && !s.geometryDumped) {
                    s.geometryDumped = true;
                    bool opened = false;
                    writeImage(rdram, path, opened);
                    std::fprintf(stderr, "[girl-geometry-ref] dumped EE RAM -> %s\n", path);
                }
            }
        }
    }
    runGame<0x21F9C0>(rdram, ctx, runtime);
}

// Prints a flush before and after the game's routine, and watches the link word of one node across
// later flushes. The arguments and ra are read first, because the routine may change the
// registers. Geometry and watch lines depend on the anchor and the caller, not on the queue
// switch.
void patch_0x21fce8_girl_flush_diag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    GirlState& s = girlState();
    const std::uint32_t node = reg(ctx, 4), ra = reg(ctx, 31);
    const std::uint32_t begin = word(rdram, kListBegin), end = word(rdram, kListEnd);
    // Adding 15 before the shift rounds up to whole quadwords: a difference of 0x20 gives 47 >> 4
    // = 2, and 0x21 gives 48 >> 4 = 3.
    const std::uint32_t span = (begin & kMask) - (end & kMask) + 15;
    const std::uint32_t qwc = span >> 4;
    const bool anchor = girlAtAnchor(rdram);
    const bool geometry = anchor && ra == kGeometryCaller;
    if (switches().queue && anchor) {
        const std::uint32_t n = s.flushes++;
        if (n < 512)
            std::fprintf(stderr, "[girl-flush] n=%u ra=%08x node=%08x\n", n, ra, node);
    }
    bool loggedGeometry = false;
    std::uint32_t geometryN = 0;
    if (geometry) {
        geometryN = s.geometryFlushes++;
        if (geometryN < 96) {
            loggedGeometry = true;
            std::fprintf(stderr, "[girl-geometry-flush] n=%u node=%08x begin=%08x end=%08x qwc=%u root-before=%08x\n",
                         geometryN, node, begin, end, qwc, word(rdram, node));
        }
    }
    bool startedWatch = false;
    // A geometry flush of 4096 quadwords or more starts a watch, replacing any earlier one and
    // giving it a fresh 96 lines.
    if (geometry && span >= 0x10000) {
        s.watchNode = node;
        s.watchHead = begin & kMask;
        s.watchCount = 0;
        startedWatch = true;
        std::fprintf(stderr, "[girl-root-watch-start] node=%08x head=%08x old-target=%08x qwc=%u\n", node, s.watchHead,
                     word(rdram, node + 4) & kMask, qwc);
    }
    bool loggedWatch = false;
    std::uint32_t watchN = 0;
    // The flush that starts the watch passes this test as well and prints as n=0. Later ones count
    // from any caller, as long as they use the same node; a head of 0 means that no watch has
    // begun.
    if (anchor && node == s.watchNode && s.watchHead != 0) {
        watchN = s.watchCount++;
        if (watchN < 96) {
            loggedWatch = true;
            std::fprintf(stderr, "[girl-root-watch] n=%u ra=%08x geometry=%u qwc=%u before=%08x expected-head=%08x\n",
                         watchN, ra, ra == kGeometryCaller ? 1u : 0u, qwc, word(rdram, node + 4) & kMask, s.watchHead);
        }
    }
    // Saved and put back rather than cleared, so a nested flush does not end the outer one's
    // geometry state.
    const bool previous = s_girlGeometryFlushActive;
    s_girlGeometryFlushActive = geometry;
    runGame<0x21FCE8>(rdram, ctx, runtime);
    s_girlGeometryFlushActive = previous;
    if (loggedGeometry)
        std::fprintf(stderr,
                     "[girl-geometry-flush-post] n=%u node=%08x root-after=%08x target-after=%08x scratch=%08x,%08x\n",
                     geometryN, node, word(rdram, node), word(rdram, node + 4) & kMask, word(rdram, kListBegin),
                     word(rdram, kListEnd));
    if (loggedWatch)
        std::fprintf(stderr, "[girl-root-watch-post] n=%u ra=%08x after=%08x\n", watchN, ra,
                     word(rdram, node + 4) & kMask);
    const char* path = std::getenv("JXO_GIRL_MODEL_POST_DUMP");
    // Taken only for the flush that started a watch, after the game's routine has run, and once
    // per run.
    if (startedWatch && !s.postDumped && path && *path) {
        s.postDumped = true;
        bool opened = false;
        const std::size_t n = writeImage(rdram, path, opened);
        std::fprintf(stderr, "[girl-geometry-flush-post] EE RAM dump %s: %zu/%zu bytes\n", path, n,
                     static_cast<std::size_t>(ps2_map::kRdramSize));
    }
}

// Runs the game's routine first and then reports what it did to the node's link, so only the
// values named before are from the entry. For one particular packet and caller it goes on to the
// pre-send image and the oracle.
void patch_0x21fd98_girl_call_diag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    GirlState& s = girlState();
    const std::uint32_t node = reg(ctx, 4), packet = reg(ctx, 5), ra = reg(ctx, 31);
    // Evaluated once before and once after the call; a node too high for its second word to fit in
    // RDRAM reads as 0.
    auto target = [&] { return node > 0x1FFFFF8u ? 0u : word(rdram, (node + 4) & ps2_map::kRdramMask) & kMask; };
    const std::uint32_t targetBefore = target();
    const std::uint32_t scratchBefore = word(rdram, kListBegin);
    runGame<0x21FD98>(rdram, ctx, runtime);
    if (!girlAtAnchor(rdram))
        return;
    const std::uint32_t enabled = enabledRecords(rdram);
    if (ra == 0x22D51C && enabled > 32) {
        const std::uint32_t n = s.calls++;
        if (n < 96)
            std::fprintf(stderr,
                         "[girl-call] n=%u enabled=%u node=%08x packet=%08x scratch=%08x->%08x target=%08x->%08x\n", n,
                         enabled, node, packet, scratchBefore, word(rdram, kListBegin), targetBefore, target());
    }
    if (!(enabled > 32 && packet == 0x12BD1C0u && ra == 0x23C6E0u))
        return;
    // Must come before the oracle walk, which overwrites the chain's data: the image is meant to
    // show this call's data before that.
    const char* presend = std::getenv("JXO_GIRL_PRESEND_DUMP");
    if (presend && *presend && !s.presendDumped) {
        s.presendDumped = true;
        bool opened = false;
        const std::size_t n = writeImage(rdram, presend, opened);
        std::fprintf(stderr, "[girl-presend] root=%08x target=%08x dump=%s bytes=%zu/%zu\n", node, target(), presend, n,
                     static_cast<std::size_t>(ps2_map::kRdramSize));
    }
    const char* oracle = switches().oracle.c_str();
    if (!*oracle)
        return;
    // Loaded once per run, whether or not it succeeds. A file shorter than RDRAM is rejected and
    // its buffer freed, and no walk takes place.
    if (!s.oracleLoaded) {
        s.oracleLoaded = true;
        s.oracle.assign(ps2_map::kRdramSize, 0);
        std::size_t got = 0;
        if (std::FILE* f = std::fopen(oracle, "rb")) {
            got = std::fread(s.oracle.data(), 1, s.oracle.size(), f);
            std::fclose(f);
        }
        s.oracleValid = got == ps2_map::kRdramSize;
        if (!s.oracleValid)
            s.oracle.clear();
        std::fprintf(stderr, "[girl-oracle] load=%s bytes=%zu valid=%u\n", oracle, got, s.oracleValid ? 1u : 0u);
    }
    if (!s.oracleValid || node > 0x1FFFFF0u)
        return;
    // The walk, and with it the overwriting, happens on every matching call; the cap of 16 limits
    // only the printing.
    const GirlOracleWalk w = girlOracleWalk(rdram, s.oracle, node);
    const std::uint32_t n = s.walks++;
    if (n < 16)
        std::fprintf(stderr, "[girl-oracle] frame=%u root=%08x valid=%u blocks=%u bytes=%zu differing=%zu\n", n, node,
                     w.valid ? 1u : 0u, w.blocks, w.bytes, w.differing);
}

void patch_0x22d390_girl_model_list_diag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    GirlState& s = girlState();
    if (!girlAtAnchor(rdram)) {
        runGame<0x22D390>(rdram, ctx, runtime);
        return;
    }
    const std::uint32_t object = reg(ctx, 4), ra = reg(ctx, 31);
    // The image is wanted only for the object at kObject with more than 32 enabled records; other
    // calls run the routine normally.
    const bool image = object == kObject && enabledRecords(rdram) > 32;
    const std::uint32_t count = object <= 0x1FF58F0u ? word(rdram, object + 0xA710) : 0xFFFFFFFFu;
    const std::uint32_t n = s.modelLists++;
    // A count outside 1 to 1024 prints nothing, which also covers the 0xFFFFFFFF used when the
    // object address is too high. The call still uses up a number.
    if (n < 64 && count >= 1 && count <= 1024) {
        std::uint32_t enabled = 0, skip82 = 0, nullData = 0, flag86 = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t record = object + kCharacterRecordBytes * k;
            // A non-zero halfword at 0x82 means the record is skipped, so nullData and flag86
            // count enabled records only.
            if (patchmem::read<std::uint16_t>(rdram, record + 0x82) != 0) {
                ++skip82;
                continue;
            }
            ++enabled;
            nullData += word(rdram, record + 0x0C) == 0 ? 1 : 0;
            flag86 += patchmem::read<std::uint16_t>(rdram, record + 0x86) != 0 ? 1 : 0;
        }
        std::fprintf(stderr,
                     "[girl-model-list] n=%u ra=%08x object=%08x count=%u enabled=%u skip82=%u nullData=%u flag86=%u\n",
                     n, ra, object, count, enabled, skip82, nullData, flag86);
    }
    const char* path = std::getenv("JXO_GIRL_MODEL_COMPLETE_DUMP");
    if (!(image && path && *path)) {
        runGame<0x22D390>(rdram, ctx, runtime);
        return;
    }
    // Yields are suppressed so that the list is not left half built when the image is taken.
    runAtomically<0x22D390>(rdram, ctx, runtime);
    // The pc equals the caller's return address only if the routine ran to its end; otherwise the
    // image waits for a later call.
    if (ctx->pc == ra && !s.completeDumped) {
        s.completeDumped = true;
        bool opened = false;
        const std::size_t bytes = writeImage(rdram, path, opened);
        std::fprintf(stderr, "[girl-model-complete] object=%08x root=%08x dump=%s bytes=%zu/%zu\n", object,
                     word(rdram, kRootWord), path, bytes, static_cast<std::size_t>(ps2_map::kRdramSize));
    }
}

void patch_0x233240_girl_model_diag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    GirlState& s = girlState();
    if (girlAtAnchor(rdram)) {
        const std::uint32_t n = s.scenes++;
        if (n < 16)
            std::fprintf(stderr, "[girl-scene] n=%u ra=%08x list0=%08x list1=%08x gate=%08x\n", n, reg(ctx, 31),
                         word(rdram, 0x1DF8460), word(rdram, 0x1DF8464), word(rdram, reg(ctx, 28) - 22396));
    }
    runGame<0x233240>(rdram, ctx, runtime);
}

void patch_0x22d810_girl_geometry_diag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    GirlState& s = girlState();
    if (girlAtAnchor(rdram)) {
        const std::uint32_t n = s.geometries++;
        if (n < 128) {
            const std::uint32_t object = reg(ctx, 4), index = reg(ctx, 5);
            const std::uint32_t record = object + kCharacterRecordBytes * index;
            // The two flags are read as signed halfwords, so 0xFFFF prints as -1.
            std::fprintf(stderr,
                         "[girl-geometry] n=%u ra=%08x object=%08x index=%u record=%08x data=%08x flag82=%d flag86=%d "
                         "a2=%08x a3=%08x t0=%08x t1=%08x t2=%08x t3=%08x\n",
                         n, reg(ctx, 31), object, index, record, word(rdram, record + 0x0C),
                         static_cast<int>(patchmem::read<std::int16_t>(rdram, record + 0x82)),
                         static_cast<int>(patchmem::read<std::int16_t>(rdram, record + 0x86)), reg(ctx, 6), reg(ctx, 7),
                         reg(ctx, 8), reg(ctx, 9), reg(ctx, 10), reg(ctx, 11));
        }
    }
    runGame<0x22D810>(rdram, ctx, runtime);
}

namespace {

// The format must take nine unsigned values in this order: number, ra, a0, a1, a2 and the four
// words at a1. Calls away from the anchor do not use up a number.
void sendLine(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t& counter, const char* format)
{
    if (!girlAtAnchor(rdram))
        return;
    const std::uint32_t n = counter++;
    if (n >= 128)
        return;
    const std::uint32_t at = reg(ctx, 5);
    std::fprintf(stderr, format, n, reg(ctx, 31), reg(ctx, 4), at, reg(ctx, 6), word(rdram, at), word(rdram, at + 4),
                 word(rdram, at + 8), word(rdram, at + 12));
}

} // namespace

// No saved routine is run here: the host stub does the send, so this hook charges its guest time
// first and afterwards returns to the caller by setting pc from ra.
void patch_0x2c3ff0_girl_vif0_send_diag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    sendLine(rdram, ctx, girlState().vif0Sends,
             "[girl-vif0-send] n=%u ra=%08x chan=%08x payload=%08x qwc=%u words=%08x,%08x,%08x,%08x\n");
    runtime->gate3ChargeNamedHleV1(ctx, patchcharge::kDmaSendN);
    ps2_stubs::sceDmaSendN(rdram, ctx, runtime);
    ctx->pc = reg(ctx, 31);
}

void patch_0x2c3f18_girl_spr_chain_diag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    sendLine(rdram, ctx, girlState().sprChains,
             "[girl-spr-chain] n=%u ra=%08x chan=%08x chain=%08x arg2=%08x tag=%08x,%08x,%08x,%08x\n");
    runtime->gate3ChargeNamedHleV1(ctx, patchcharge::kDmaSend);
    ps2_stubs::sceDmaSend(rdram, ctx, runtime);
    ctx->pc = reg(ctx, 31);
}

// Away from the anchor the routine keeps its usual yields, so other guest threads are held up only
// in the scene under study.
void patch_0x22d390_girl_atomic(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    if (girlAtAnchor(rdram))
        runAtomically<0x22D390>(rdram, ctx, runtime);
    else
        runGame<0x22D390>(rdram, ctx, runtime);
}

void patch_0x23e3c8_girl_atomic(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    if (girlAtAnchor(rdram))
        runAtomically<0x23E3C8>(rdram, ctx, runtime);
    else
        runGame<0x23E3C8>(rdram, ctx, runtime);
}

void registerGirlDiagnostics(PS2Runtime* runtime)
{
    // Registration starts a run: its line caps, once-only images, root watch and oracle start afresh,
    // so a second runtime in the same process does not inherit the first one's spent caps.
    girlState() = GirlState{};
    switches() = Switches{};
    const bool q = switchOn(std::getenv("JXO_GIRL_QUEUE_DIAG"));
    const bool l = switchOn(std::getenv("JXO_GIRL_QUEUE_LIGHT_DIAG"));
    const bool c = switchOn(std::getenv("JXO_GIRL_CHAIN_DIAG"));
    const char* oracle = std::getenv("JXO_GIRL_WEXLO_CHAIN_ORACLE");
    const bool o = switchOn(oracle);
    const bool atomicModel = switchOn(std::getenv("JXO_GIRL_ATOMIC_MODEL"));
    const bool atomicScene = switchOn(std::getenv("JXO_GIRL_ATOMIC_SCENE"));
    // With every switch off, no slot is taken and no hook installed, so the game's routines stay
    // registered directly.
    if (!(q || l || c || o || atomicModel || atomicScene))
        return;
    switches().queue = q;
    switches().oracle = o ? oracle : "";
    // Nothing before this step registers at these addresses: what is there is the game's own routine.
    takeSlot<0x220470, kTranslated>(runtime);
    // All slots are filled before the first hook goes in; taken later, a slot could hold a hook
    // and runGame would call that instead of the game's routine.
    takeSlot<0x21F9C0, kTranslated>(runtime);
    takeSlot<0x21FCE8, kTranslated>(runtime);
    takeSlot<0x21FD98, kTranslated>(runtime);
    takeSlot<0x22D390, kTranslated>(runtime);
    takeSlot<0x233240, kTranslated>(runtime);
    takeSlot<0x22D810, kTranslated>(runtime);
    takeSlot<0x23E3C8, kTranslated>(runtime);
    if (q || l)
        runtime->registerFunction(0x220470, &patch_0x220470_girl_queue_diag);
    if (q || c) {
        runtime->registerFunction(0x21F9C0, &patch_0x21f9c0_girl_ref_diag);
        runtime->registerFunction(0x21FCE8, &patch_0x21fce8_girl_flush_diag);
        runtime->registerFunction(0x21FD98, &patch_0x21fd98_girl_call_diag);
        runtime->registerFunction(0x22D390, &patch_0x22d390_girl_model_list_diag);
    } else if (o) {
        // The oracle alone needs only the call hook, which the branch above already installs.
        runtime->registerFunction(0x21FD98, &patch_0x21fd98_girl_call_diag);
    }
    if (q) {
        runtime->registerFunction(0x233240, &patch_0x233240_girl_model_diag);
        runtime->registerFunction(0x22D810, &patch_0x22d810_girl_geometry_diag);
        runtime->registerFunction(0x2C3FF0, &patch_0x2c3ff0_girl_vif0_send_diag);
        runtime->registerFunction(0x2C3F18, &patch_0x2c3f18_girl_spr_chain_diag);
    }
    // This hook calls the saved routine directly and does not pass through the model-list hook
    // registered above for the same address.
    if (atomicModel)
        runtime->registerFunction(0x22D390, &patch_0x22d390_girl_atomic);
    if (atomicScene)
        runtime->registerFunction(0x23E3C8, &patch_0x23e3c8_girl_atomic);
}

} // namespace jxo::patches
