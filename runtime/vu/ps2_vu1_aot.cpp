// Precompiled microprogram code: the catalogue lookups keyed by code bytes, the lean entry, the
// differential checks and the recorder of blocks missing from the catalogue.
#include "ps2_vu1.h"
#include "runtime/vu/ps2_vu_diag.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>

#include "platform/fp_control.h"
#include "runtime/switches/ps2_env.h"
#include "runtime/machine/ps2_memory.h"

namespace jxo::vu {

// No catalogue: every lookup misses and the interpreter runs.
__attribute__((weak)) const Catalogues& catalogues()
{
    // Both counts are zero, so the null arrays are not read: the binary search in aotLookup starts
    // with lo equal to hi, and the loop in progLookup makes no pass. Being weak, this definition
    // gives way at link time to an ordinary one.
    static const Catalogues empty{nullptr, 0, "0000000000000000", nullptr, 0, "0000000000000000"};
    return empty;
}

} // namespace jxo::vu

namespace {

using jxo::env::onUnlessExactlyZero;
using jxo::env::onWhenNotExactlyZero;

// Process-wide settings of precompiled code, read once.
struct AotSettings {
    bool blocks;
    bool verify;
    bool stats;
    bool genCheck;
    const char* recordDir;
    // Kept apart from blocks so that the start-up line can name the reason. When blocks itself is
    // off, this may still be null and no reason is printed.
    const char* disabledBy; // the switch that turns blocks off, or null
    bool leanUsable;
    bool progVerify;
    // A copy of the vu setting. aotLean turns whole programs on, and their check, only when it is
    // set; chaining single blocks does not depend on it.
    bool clipExact;
};

// The lambda runs on the first call and its result stays for the life of the process, so a later
// change to the environment has no effect on any interpreter. C++ makes the initialisation of a
// local static happen once even when threads race to it.
const AotSettings& aotSettings()
{
    static const AotSettings s = [] {
        AotSettings v{};
        v.blocks = onUnlessExactlyZero("JXO_VU_AOT");
        v.verify = onWhenNotExactlyZero("JXO_VU_AOT_VERIFY");
        v.stats = onWhenNotExactlyZero("JXO_VU_AOT_STATS");
        v.genCheck = onWhenNotExactlyZero("JXO_VU_AOT_GENCHECK");
        v.recordDir = jxo::env::nonEmptyOrNull("JXO_VU_AOT_RECORD");
        if (onWhenNotExactlyZero("JXO_TEX_ENTRY"))
            v.disabledBy = "JXO_TEX_ENTRY";
        else if (onWhenNotExactlyZero("JXO_P7_VU_TRACE"))
            v.disabledBy = "JXO_P7_VU_TRACE";
        // The lean entry overwrites the interpreter's mode members with fixed values and does not
        // consult these switches. Any switch that asks for tracing or another accuracy must
        // therefore rule the entry out here, or the request would be ignored. A new diagnostic of
        // that kind belongs in this list.
        bool lean = true;
        for (const char* name : {"JXO_VU_STEPTRACE", "JXO_VU_INTRACE", "JXO_P7_VU_TRACE", "JXO_VU_MATRIX_TRACE",
                                 "JXO_TEX_ENTRY", "JXO_CADENCE_DIAG", "JXO_P7_FORCE_VF3Z"})
            lean = lean && !onWhenNotExactlyZero(name);
        lean = lean && !jxo::env::onWhenFirstNotZero("JXO_VU1_DIAG");
        const jxo::vu::Settings& vu = jxo::vu::settings();
        // These are the values aotLean writes into the members of the same purpose: the settings
        // on this line must be on, those on the next must be off.
        lean = lean && vu.fastPath && vu.macExact && vu.flagPipeline && vu.opClamp && vu.eatanMvu;
        lean = lean && !vu.verify && !vu.denormals && !vu.qLatency && !vu.fmandDiag && !vu.divExact && vu.clipDiag == 0;
        v.leanUsable = lean;
        v.progVerify = onWhenNotExactlyZero("JXO_VU_PROG_VERIFY");
        v.clipExact = vu.clipExact;
        return v;
    }();
    return s;
}

// Programs for one instance kind: JXO_VU0_PROG (VU0 only), else JXO_VU_PROG, else JXO_KV4_NATIVE_HOT.
bool programsWanted(bool vu0)
{
    if (vu0) {
        // The first variable with a non-empty value decides alone, even when its answer is no. For
        // VU0, a JXO_VU0_PROG that says no wins over a JXO_VU_PROG that says yes.
        if (const char* v = jxo::env::nonEmptyOrNull("JXO_VU0_PROG"))
            return jxo::env::isSetAndNotExactlyZero(v);
    }
    if (const char* v = jxo::env::nonEmptyOrNull("JXO_VU_PROG"))
        return jxo::env::isSetAndNotExactlyZero(v);
    return onWhenNotExactlyZero("JXO_KV4_NATIVE_HOT");
}

// Whether the lean entry may run for an instance kind (the settings and JXO_VU0_LEAN_OFF /
// JXO_VU1_LEAN_OFF), read once per process.
bool leanUsable(bool vu0)
{
    // Index 0 is VU1 and index 1 is VU0, the reverse of s_progVerify and g_jxoVuCodeGen, where VU0
    // comes first. Keep the order of the two initialisers in step with the index in the return
    // below.
    static const bool usable[2] = {aotSettings().leanUsable && !onWhenNotExactlyZero("JXO_VU1_LEAN_OFF"),
                                   aotSettings().leanUsable && !onWhenNotExactlyZero("JXO_VU0_LEAN_OFF")};
    return usable[vu0 ? 1 : 0];
}

// The lean entry's floating-point scope: round toward zero, no flushing, for the call; the caller's
// control word back on every exit. The word is read once: when the entry switched it, the caller's
// is written back without a second read (reading the word costs as much as writing it).
class LeanFpScope {
public:
    LeanFpScope() noexcept : saved_(jxo::platform::readFpControl())
    {
        const jxo::platform::FpControlWord vu =
            jxo::platform::fpWithRounding(saved_, jxo::platform::FpRounding::TowardZero)
            & ~(jxo::platform::kFpFlushToZero | jxo::platform::kFpDenormalsAreZero);
        // Remembering whether the word was changed lets the destructor choose the cheaper way
        // back. If the caller already runs with this rounding and no flushing, nothing is written
        // on entry.
        switched_ = vu != saved_;
        if (switched_)
            jxo::platform::writeFpControl(vu);
    }
    ~LeanFpScope()
    {
        // When the constructor wrote nothing, the word is read once more, because code run inside
        // the scope may have changed it. When it did write, the test stops at switched_ and the
        // read is skipped.
        if (switched_ || jxo::platform::readFpControl() != saved_)
            jxo::platform::writeFpControl(saved_);
    }
    LeanFpScope(const LeanFpScope&) = delete;
    LeanFpScope& operator=(const LeanFpScope&) = delete;

private:
    jxo::platform::FpControlWord saved_;
    bool switched_ = false;
};

// Copies the bytes rather than casting the pointer, so neither alignment nor aliasing matters. The
// value is in the host's byte order and must match the way the catalogue's firstSlot and slot
// words were formed. Eight bytes must be readable at the address.
std::uint64_t slotWord(const unsigned char* at)
{
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
}

// The call-scoped modes a check or the lean entry sets around a nested run, put back on every exit: a
// GIF sink may throw out of a kick, and a mode left behind (a kick log pointing at a finished frame,
// kicks suppressed, a pending branch kept) would change every later call.
class CallModes {
public:
    // Records the modes as they stand now, so the object has to be built before the first mode is
    // changed. Code that sets a mode back to zero by hand does so for its own next step; the
    // destructor then puts back what the caller had, which need not be zero.
    explicit CallModes(VU1Interpreter& vu)
        : vu_(vu), referenceRun_(vu.referenceRun), suppressKicks_(vu.suppressKicks), keepBranch_(vu.keepBranch),
          kickLog_(vu.kickLog)
    {
    }
    ~CallModes()
    {
        vu_.referenceRun = referenceRun_;
        vu_.suppressKicks = suppressKicks_;
        vu_.keepBranch = keepBranch_;
        vu_.kickLog = kickLog_;
    }
    CallModes(const CallModes&) = delete;
    CallModes& operator=(const CallModes&) = delete;

private:
    VU1Interpreter& vu_;
    std::uint8_t referenceRun_, suppressKicks_, keepBranch_;
    std::vector<std::uint64_t>* kickLog_;
};

// The whole state and what the checks restore with it, the E slot's pending delay slot included:
// what the next call runs follows the run that is kept.
struct Snapshot {
    VU1State state;
    jxo::vu::FlagRecord ring[4];
    std::uint32_t ringIndex;
    jxo::vu::FlagRecord delayed;
    std::uint8_t endDelayPending;
    // Empty when the call has no data memory; restore then leaves memory alone.
    std::vector<unsigned char> data;
};

// Copies the complete data memory on each call, which is why only the checks use it. Caches,
// counters and call modes are not part of the snapshot and keep moving through a restore.
Snapshot take(const VU1Interpreter& vu, const unsigned char* data, unsigned int dataSize)
{
    Snapshot s{vu.state, {}, vu.flagRingIndex, vu.delayedFlags, vu.endDelayPending, {}};
    std::memcpy(s.ring, vu.flagRing, sizeof s.ring);
    if (data != nullptr)
        s.data.assign(data, data + dataSize);
    return s;
}

// The number of bytes written back is the size saved by take, so data must be the same buffer or
// one at least as large. A snapshot can be restored more than once, since nothing is moved out of
// it.
void restore(VU1Interpreter& vu, const Snapshot& s, unsigned char* data)
{
    vu.state = s.state;
    std::memcpy(vu.flagRing, s.ring, sizeof s.ring);
    vu.flagRingIndex = s.ringIndex;
    vu.delayedFlags = s.delayed;
    vu.endDelayPending = s.endDelayPending;
    if (data != nullptr && !s.data.empty())
        std::memcpy(data, s.data.data(), s.data.size());
}

// Returns the raw bits of one lane, lane 0 being the first four bytes, so a report shows NaN
// payloads and the sign of zero exactly.
std::uint32_t word(const VU1Vector& v, int lane)
{
    std::uint32_t w;
    std::memcpy(&w, reinterpret_cast<const unsigned char*>(&v) + 4 * lane, 4);
    return w;
}

std::uint32_t dataWord(const unsigned char* p)
{
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// runVerified's process-wide counters; progVerified's per unit.
std::uint64_t s_runVerifyInvocations = 0, s_runVerifyMismatches = 0, s_runVerifyReports = 0;
// Atomic, because several interpreters may count at once; fetch_add gives each check its own
// number.
struct ProgVerifyCounters {
    std::atomic<std::uint64_t> invocations{0}, mismatches{0}, reports{0};
};
ProgVerifyCounters s_progVerify[2];

// Held through the whole of aotRecordMiss, so it guards the two sets below and also keeps the file
// writes of different interpreters apart.
std::mutex s_missMutex;
// Pairs of a hash of the complete code memory and the missing pc. The same address is recorded
// again when the code around it differs.
std::set<std::pair<std::uint64_t, std::uint32_t>> s_missRecorded;
// Hashes for which writing the image was attempted in this process, whether or not it succeeded.
std::set<std::uint64_t> s_missBinHandled;

} // namespace

// Precompiled code holds the base; every base is an interpreter's.
void VU1InterpreterBase::xgkick(unsigned int pc, unsigned int is)
{
    // A static cast does no run-time check: calling this on a base that is not part of a
    // VU1Interpreter is undefined behaviour. The same holds for execLower below.
    static_cast<VU1Interpreter*>(this)->xgkick(pc, is);
}

void VU1InterpreterBase::execLower(const jxo::vu::SlotIR& slot, std::uint32_t pc)
{
    static_cast<VU1Interpreter*>(this)->execLower(slot, pc);
}

std::uint32_t VU1Interpreter::codeGeneration() const
{
    // Index 0 is VU0, index 1 is VU1. aotLookup and progLookup keep this number beside each cached
    // answer and test it for equality, so whatever writes code memory has to change it for a stale
    // answer to be noticed.
    return g_jxoVuCodeGen[isVu0 ? 0 : 1].load(std::memory_order_relaxed);
}

namespace {

// The first call's settings and start-up line, out of the way of every later call.
[[gnu::cold, gnu::noinline]] void aotFirstCall(VU1Interpreter& vu)
{
    // The flag belongs to the instance while the settings belong to the process, so each
    // interpreter prints one start-up line even though the environment is read once.
    vu.aotInit = 1;
    const AotSettings& s = aotSettings();
    vu.aotEnabled = s.blocks && s.disabledBy == nullptr;
    vu.aotVerify = s.verify;
    vu.aotStats = s.stats;
    vu.genCheck = s.genCheck;
    vu.aotRecordDir = s.recordDir;
    const jxo::vu::Catalogues& cat = jxo::vu::catalogues();
    std::fprintf(stderr, "[vu-aot] %s for %s: catalogue %s, %zu blocks%s%s%s%s\n",
                 vu.aotEnabled ? "enabled" : "disabled", vu.unitName(), cat.blockCatalogId, cat.blockCount,
                 vu.aotVerify ? ", JXO_VU_AOT_VERIFY=1 (differential gate)" : "",
                 vu.aotRecordDir ? ", recording misses" : "", s.disabledBy ? ", interpreting because " : "",
                 s.disabledBy ? s.disabledBy : "");
}

// aotEnsure's work, written out where the lean entry calls it.
[[gnu::always_inline]] inline void ensureAot(VU1Interpreter& vu)
{
    ++vu.aotEnsureCalls;
    // Moving the epoch on makes aotLookup forget its remembered misses. A miss is remembered by
    // its first slot alone, so if only later slots of a block change, the block would otherwise
    // stay unfound. With this step it is searched for again after at most 256 calls.
    if (vu.aotEnsureCalls % 256 == 0)
        ++vu.missEpoch;
    if (vu.aotStats && vu.aotEnsureCalls % 16384 == 0) [[unlikely]]
        vu.aotReportStats(vu.unitName(), nullptr);
    if (!vu.aotInit) [[unlikely]]
        aotFirstCall(vu);
}

} // namespace

void VU1Interpreter::aotEnsure() { ensureAot(*this); }

bool VU1Interpreter::aotConfigIsDefault() const
{
    // Mixes members of this instance with process settings: denormals, macExact, flagPipeline,
    // traceActive and clipDiag are the instance's, the rest come from settings(). A single
    // deviation makes the answer false.
    const jxo::vu::Settings& s = jxo::vu::settings();
    // The MSCAL and XGKICK counters are VU1's, but while they count, VU0 is interpreted too.
    return !denormals && s.opClamp && macExact && flagPipeline && !traceActive && !clipDiag && !s.fmandDiag
           && !s.divExact && s.eatanMvu && !jxo::vu::diag::jxoVuStep().counters;
}

void VU1Interpreter::aotReportStats(const char* label, const char*) const
{
    // The share is taken over both kinds of slot, and the test on total avoids dividing by zero
    // before anything has run. Compiled slots print in units of 1048576, interpreted ones as a
    // plain count: 3145728 compiled and 1048576 interpreted give 3 M, 1048576 and 25.0000%.
    const double total = static_cast<double>(compiledSlots) + static_cast<double>(interpretedSlots);
    const double pct = total > 0 ? 100.0 * static_cast<double>(interpretedSlots) / total : 0.0;
    std::fprintf(stderr, "[vu-aot] %s %s: %llu M slots compiled, %llu interpreted (%.4f%%), %llu misses", label,
                 "periodic", static_cast<unsigned long long>(compiledSlots >> 20),
                 static_cast<unsigned long long>(interpretedSlots), pct, static_cast<unsigned long long>(aotMisses));
    if (genCheck)
        std::fprintf(stderr, ", genstale %llu", static_cast<unsigned long long>(genStale));
    std::fprintf(stderr, "\n");
}

// Answers from three places in turn: the block cached for this address, the remembered miss, then
// a search of the catalogue. The caller must pass a pc that is a multiple of 8, below 16384, with
// at least 8 bytes of code after it; chainBlocks tests this first. A null result means the
// interpreter has to take over.
const VuAotBlock* VU1Interpreter::aotLookup(unsigned int pc, const unsigned char* code, unsigned int codeSize)
{
    const std::uint32_t gen = codeGeneration();
    const std::uint32_t k = pc / 8;
    if (const VuAotBlock* cached = blockCache[k]; cached != nullptr) {
        // Tested on each hit because codeSize is an argument and may be smaller than when the
        // block was cached. The sum is formed in 64 bits so that it cannot wrap.
        const bool fits = static_cast<std::uint64_t>(pc) + static_cast<std::uint64_t>(cached->slots) * 8 <= codeSize;
        if (fits) {
            auto same = [&] { return std::memcmp(code + pc, cached->code, cached->slots * 8u) == 0; };
            if (blockCacheGen[k] == gen) {
                // A current tag means code memory was not written since the block was found.
                if (!genCheck || same())
                    return cached;
                // Reached only with genCheck on: the tag was current and yet the bytes differ,
                // meaning code memory changed without a new generation. The entry is then dropped
                // below like any other stale one.
                ++genStale;
            } else if (same()) {
                // The generation covers all of code memory, so a write elsewhere also ages this
                // tag. If the block's own bytes are unchanged, renewing the tag saves the search,
                // and the next lookup in this generation skips the comparison too.
                blockCacheGen[k] = gen;
                return cached;
            }
        }
        blockCache[k] = nullptr;
        blockCacheGen[k] = 0;
    }
    const std::uint64_t w = slotWord(code + pc);
    // Until the epoch moves on, the same first slot at the same address is taken to miss again,
    // which spares the interpreter's hot addresses a search per visit. These returns do not add to
    // aotMisses.
    if (missEpochTag[k] == missEpoch && missFirstWord[k] == w)
        return nullptr;
    const jxo::vu::Catalogues& cat = jxo::vu::catalogues();
    // Finds the first block whose firstSlot is not below w, so the catalogue must be sorted by
    // firstSlot in ascending order. With keys 10, 20, 20, 30 and w = 20, hi goes 4, 2, 1, then lo
    // becomes 1: the first of the two equal keys.
    std::size_t lo = 0, hi = cat.blockCount;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (cat.blocks[mid].firstSlot < w)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Several blocks may begin with the same slot. The first that fits and matches in full wins,
    // so among equal keys the catalogue's order decides between a long block and a short one.
    for (std::size_t i = lo; i < cat.blockCount && cat.blocks[i].firstSlot == w; ++i) {
        const VuAotBlock& b = cat.blocks[i];
        // Goes on rather than stopping, because a later block with the same first slot may be
        // shorter and still fit before the end of code memory.
        if (static_cast<std::uint64_t>(pc) + static_cast<std::uint64_t>(b.slots) * 8 > codeSize)
            continue;
        if (std::memcmp(code + pc, b.code, b.slots * 8u) == 0) {
            blockCache[k] = &b;
            blockCacheGen[k] = gen;
            return &b;
        }
    }
    missEpochTag[k] = missEpoch;
    missFirstWord[k] = w;
    ++aotMisses;
    if (aotRecordDir != nullptr)
        aotRecordMiss(pc, code, codeSize);
    return nullptr;
}

void VU1Interpreter::readyProgramCache()
{
    // One less than the current generation equals no current tag, whatever the counter holds; at 0
    // it wraps to 0xFFFFFFFF. The progCache pointers need no clearing, since they are read only
    // behind a matching tag.
    const std::uint32_t notLookedUp = codeGeneration() - 1;
    for (std::uint32_t k = 0; k < 2048; ++k)
        progCacheGen[k] = notLookedUp;
    progCacheReady = 1;
}

// Finds a whole program by its start address. Unlike aotLookup, it caches the answer "none" in the
// same way as a hit, and a new generation leads to a full search rather than a comparison of the
// old entry.
const VU1Interpreter::ProgEntry* VU1Interpreter::progLookup(unsigned int startPc, const unsigned char* code,
                                                            unsigned int codeSize)
{
    // The mask keeps bits 3 to 13, so only multiples of 8 up to 0x3FF8 pass; 0x0004 and 0x4000 are
    // both refused. This bounds k to 2047, the last entry of the cache.
    if ((startPc & ~0x3FF8u) != 0)
        return nullptr;
    if (!progCacheReady)
        readyProgramCache();
    const std::uint32_t gen = codeGeneration();
    const std::uint32_t k = startPc / 8;
    if (progCacheGen[k] == gen)
        return progCache[k];
    const ProgEntry* found = nullptr;
    if (static_cast<std::uint64_t>(startPc) + 8 <= codeSize) {
        const std::uint64_t w = slotWord(code + startPc);
        const jxo::vu::Catalogues& cat = jxo::vu::catalogues();
        for (std::size_t i = 0; i < cat.progCount && found == nullptr; ++i) {
            const ProgEntry& e = cat.progs[i];
            // The first slot is the cheap test that rejects most candidates. The second keeps the
            // subtraction below from wrapping when the program would have to begin before address
            // 0.
            if (e.slot != w || startPc < e.base)
                continue;
            // A program may start at an offset inside its image, and the image may be loaded
            // anywhere. With base 0x40 and startPc 0x140 the image begins at 0x100, and a chunk of
            // offset 0x20 and 3 slots compares 24 bytes at 0x120.
            const std::uint32_t imageStart = startPc - e.base;
            bool ok = true;
            for (std::uint32_t c = 0; c < e.chunkCount && ok; ++c) {
                const std::uint64_t offset = e.chunks[c][0], bytes = static_cast<std::uint64_t>(e.chunks[c][1]) * 8;
                // The bounds test must come first, as it keeps memcmp inside code memory. Only the
                // listed chunks are compared; bytes of the image outside them may differ without
                // spoiling the match.
                ok = imageStart + offset + bytes <= codeSize
                     && std::memcmp(code + imageStart + offset, e.image + offset, bytes) == 0;
            }
            if (ok)
                found = &e;
        }
    }
    progCache[k] = found;
    progCacheGen[k] = gen;
    return found;
}

// Runs compiled blocks one after another from state.pc and returns the slots they used. It stops
// at a pending branch, at the end of the program, at an address without a block, or when the next
// block would exceed the budget; state then stands where the interpreter can go on.
std::uint32_t VU1Interpreter::chainBlocks(const unsigned char* code, unsigned int codeSize, std::uint32_t budget,
                                          bool& endedProgram)
{
    endedProgram = false;
    std::uint32_t ran = 0;
    codeSizeForBlocks = codeSize;
    while (!state.branchPending && !state.ended) {
        const std::uint32_t pc = state.pc;
        // For a multiple of 8 the largest accepted value is 16376, which is entry 2047 of the
        // block cache. This test is what meets aotLookup's preconditions.
        if (pc >= 16377 || (pc & 7) != 0 || static_cast<std::uint64_t>(pc) + 8 > codeSize)
            break;
        const VuAotBlock* block = aotLookup(pc, code, codeSize);
        // A block runs whole or not at all. With a budget of 100 and 96 slots used, a block of 6
        // is refused and 4 slots are left for the interpreter. It also keeps ran from passing
        // budget, so the subtraction cannot wrap.
        if (block == nullptr || block->slots > budget - ran)
            break;
        block->fn(*this, pc);
        ran += block->slots;
        if (block->endsProgram) {
            endedProgram = true;
            break;
        }
    }
    return ran;
}

bool VU1Interpreter::aotLean(unsigned char* code, unsigned int codeSize, unsigned char* data, unsigned int dataSize,
                             GS& gs, PS2Memory* memory, unsigned int startPc, unsigned int itop, unsigned int maxSlots,
                             unsigned int top)
{
    // A false return, here or after ensureAot, comes before any machine state is changed, so the
    // caller can still run the program another way. Once past these tests the call is carried out
    // here in full and the result is true.
    if (!leanUsable(isVu0))
        return false;
    ensureAot(*this);
    if (!aotEnabled || aotVerify || referenceRun)
        return false;

    // Placed after the early returns so that they do not pay for it. It covers everything below,
    // including the nested interpreter run.
    const LeanFpScope fp;
    state.pc = entryPc = startPc;
    state.ended = 0;
    endDelayPending = 0;
    state.itop = itop;
    state.top = top;
    state.vf[0] = VU1Vector{0.0f, 0.0f, 0.0f, 1.0f};
    // The ring and the delayed record all start from the flags left by the previous program, so a
    // flag read in the first slots sees those values and not leftovers of an older pipeline.
    const jxo::vu::FlagRecord now{state.mac, state.clip, state.status, 0};
    flagRing[0] = now;
    flagRing[1] = now;
    flagRing[2] = now;
    flagRing[3] = now;
    delayedFlags = now;
    flagRingIndex = 0;
    state.branchPending = 0;
    this->code = code;
    this->codeSize = codeSize;
    dataMem = data;
    this->dataSize = dataSize;
    this->gs = &gs;
    this->memory = memory;
    fastPath = 1;
    verifyFastPath = 0;
    macExact = 1;
    denormals = 0;
    flagRingActive = 1;
    flagPipeline = 1;
    clipDiag = 0;
    traceActive = 0;
    qLatency = 0;
    qPending = 0;
    opClamp = 1;
    divExact = 0;
    eatanMvu = 1;
    clipExact = 1;
    codeSizeForBlocks = codeSize;

    if (!progInit) {
        const AotSettings& settings = aotSettings();
        progInit = 1;
        // The cached test further down reads progCacheGen directly, without the readiness check
        // progLookup makes, so the tags must be set before the first program lookup.
        if (!progCacheReady)
            readyProgramCache();
        progVerify = settings.progVerify && settings.clipExact;
        // Asking for the check also enables programs, so progVerify cannot be on while progEnabled
        // is off.
        progEnabled = (programsWanted(isVu0) || settings.progVerify) && settings.clipExact;
        const jxo::vu::Catalogues& cat = jxo::vu::catalogues();
        std::fprintf(stderr, "[vu-prog] %s for %s: catalogue %s, %zu programs%s\n",
                     progEnabled ? "enabled" : "disabled", unitName(), cat.progCatalogId, cat.progCount,
                     progVerify ? ", JXO_VU_PROG_VERIFY=1 (differential gate)" : "");
    }

    static const bool capture = jxo::vu::diag::captureWanted();
    // Has to come before any slot runs, since it hands over the state and data memory as the
    // program will find them.
    if (!isVu0 && capture)
        vuProgCapture(state, code, codeSize, data, dataSize, startPc, itop, top);

    std::uint32_t n = 0;
    if (progEnabled) {
        // The cached answer for this start, as progLookup gives it, without the call.
        const std::uint32_t k = startPc / 8;
        // The address test guards the array read: k is beyond the cache for a start at or above
        // 0x4000, and such a start goes to progLookup, which returns null.
        const ProgEntry* entry = (startPc & ~0x3FF8u) == 0 && progCacheGen[k] == codeGeneration()
                                     ? progCache[k]
                                     : progLookup(startPc, code, codeSize);
        // progVerified carries the call through to its end by both ways and leaves the reference
        // result in place, so nothing may run after it.
        if (entry != nullptr && progVerify) {
            unsigned int slots = 0;
            progVerified(entry, code, codeSize, data, dataSize, startPc, maxSlots, slots);
            ++progInvocations;
            compiledSlots += slots;
            return true;
        }
        if (entry != nullptr) {
            unsigned int finished = 0;
            // The program receives the last valid data offset, the distance its image was moved,
            // and the slot budget. It returns the slots it ran and sets finished if it reached its
            // end; otherwise it stopped part-way and state.pc says where to continue.
            n = entry->fn(*this, data, dataSize - 1, startPc - entry->base, maxSlots, finished);
            ++progInvocations;
            progNativeSlots += n;
            if (finished) {
                compiledSlots += n;
                commitQ();
                return true;
            }
            ++progHandedOver;
        } else {
            ++progMissing;
        }
    }
    bool endedProgram = false;
    // Each stage gets what the previous ones left. With maxSlots 1000, a program that hands over
    // after 300 and blocks that run 200, the interpreter below gets 500.
    const std::uint32_t ran = chainBlocks(code, codeSize, maxSlots - n, endedProgram);
    compiledSlots += n + ran;
    const std::uint32_t used = n + ran;
    if (!endedProgram && !state.ended && used < maxSlots && static_cast<std::uint64_t>(state.pc) + 8 <= codeSize) {
        const CallModes modes(*this);
        // The blocks may have stopped exactly because a branch is pending; the interpreter has to
        // finish it rather than start afresh. The CallModes object above puts the flag back if run
        // throws.
        keepBranch = 1;
        run(code, codeSize, data, dataSize, gs, memory, maxSlots - used);
        keepBranch = 0;
        return true;
    }
    commitQ();
    return true;
}

void VU1Interpreter::runVerified(unsigned char* code, unsigned int codeSize, unsigned char* data, unsigned int dataSize,
                                 GS& gs, PS2Memory* memory, unsigned int maxSlots)
{
    // Runs the same call twice from one starting state, reference first, and compares the results.
    // The reference's kicks go out and its state is kept, so the compiled run can only cause a
    // report, not a change in what follows.
    const Snapshot start = take(*this, data, dataSize);
    const CallModes modes(*this);
    referenceRun = 1;
    run(code, codeSize, data, dataSize, gs, memory, maxSlots);
    referenceRun = 0;
    const Snapshot reference = take(*this, data, dataSize);

    restore(*this, start, data);
    // The first run has already sent its kicks; without this the second would send each of them
    // again.
    suppressKicks = 1;
    run(code, codeSize, data, dataSize, gs, memory, maxSlots);
    suppressKicks = 0;

    ++s_runVerifyInvocations;
    // A bitwise comparison, so equal NaNs agree and zeros of different sign do not. It covers all
    // of VU1State, while the report below prints only some members: a difference in acc or q shows
    // as state=DIFF with no detail line.
    const bool stateDiff = std::memcmp(&state, &reference.state, sizeof(VU1State)) != 0;
    const bool dataDiff = data != nullptr && std::memcmp(data, reference.data.data(), dataSize) != 0;
    if (stateDiff || dataDiff) {
        ++s_runVerifyMismatches;
        if (s_runVerifyReports < 16) {
            ++s_runVerifyReports;
            const VU1State& ref = reference.state;
            std::fprintf(stderr, "[vu-aot-verify] MISMATCH #%llu entry=%04x (state=%s data=%s)\n",
                         static_cast<unsigned long long>(s_runVerifyMismatches), entryPc, stateDiff ? "DIFF" : "ok",
                         dataDiff ? "DIFF" : "ok");
            for (unsigned r = 0; r < 32; ++r)
                if (std::memcmp(&state.vf[r], &ref.vf[r], 16) != 0)
                    std::fprintf(stderr, "[vu-aot-verify]   vf%02u jit=%08x,%08x,%08x,%08x ref=%08x,%08x,%08x,%08x\n",
                                 r, word(state.vf[r], 0), word(state.vf[r], 1), word(state.vf[r], 2),
                                 word(state.vf[r], 3), word(ref.vf[r], 0), word(ref.vf[r], 1), word(ref.vf[r], 2),
                                 word(ref.vf[r], 3));
            for (unsigned r = 0; r < 16; ++r)
                if (state.vi[r] != ref.vi[r])
                    std::fprintf(stderr, "[vu-aot-verify]   vi%02u jit=%08x ref=%08x\n", r,
                                 static_cast<std::uint32_t>(state.vi[r]), static_cast<std::uint32_t>(ref.vi[r]));
            if (state.pc != ref.pc)
                std::fprintf(stderr, "[vu-aot-verify]   pc jit=%04x ref=%04x\n", state.pc, ref.pc);
            if (state.mac != ref.mac || state.status != ref.status || state.clip != ref.clip)
                std::fprintf(stderr,
                             "[vu-aot-verify]   flags jit mac=%08x status=%08x clip=%06x | ref mac=%08x status=%08x "
                             "clip=%06x\n",
                             state.mac, state.status, state.clip, ref.mac, ref.status, ref.clip);
            if (dataDiff) {
                for (unsigned int q = 0; q + 16 <= dataSize; q += 16) {
                    if (std::memcmp(data + q, reference.data.data() + q, 16) == 0)
                        continue;
                    const unsigned char* j = data + q;
                    const unsigned char* r = reference.data.data() + q;
                    std::fprintf(stderr,
                                 "[vu-aot-verify]   mem[%04x] jit=%08x,%08x,%08x,%08x ref=%08x,%08x,%08x,%08x\n", q,
                                 dataWord(j), dataWord(j + 4), dataWord(j + 8), dataWord(j + 12), dataWord(r),
                                 dataWord(r + 4), dataWord(r + 8), dataWord(r + 12));
                    // One differing quadword is enough here; the first is usually where to begin,
                    // and later ones often follow from it.
                    break;
                }
            }
        }
    }
    // The invocation and mismatch counts are shared by both units, but the name and the slot
    // totals are those of the interpreter that happens to reach the round number.
    if (s_runVerifyInvocations % 100000 == 0)
        std::fprintf(stderr,
                     "[vu-aot-verify] %s: %llu invocations, %llu mismatches; %llu M slots by compiled blocks, %llu M "
                     "interpreted\n",
                     unitName(), static_cast<unsigned long long>(s_runVerifyInvocations),
                     static_cast<unsigned long long>(s_runVerifyMismatches),
                     static_cast<unsigned long long>(compiledSlots >> 20),
                     static_cast<unsigned long long>(interpretedSlots >> 20));
    restore(*this, reference, data);
}

void VU1Interpreter::progVerified(const ProgEntry* entry, unsigned char* code, unsigned int codeSize,
                                  unsigned char* data, unsigned int dataSize, unsigned int startPc,
                                  unsigned int maxSlots, unsigned int& slots)
{
    std::vector<std::uint64_t> listA, listB;
    const Snapshot start = take(*this, data, dataSize);
    GS& gsRef = *gs;
    PS2Memory* mem = memory;

    // Built before kickLog is pointed at the local lists. If a kick throws, the destructor
    // replaces that pointer before the lists, declared earlier, are destroyed.
    const CallModes modes(*this);

    // Reference: blocks from the current pc, then the interpreter.
    kickLog = &listA;
    bool endedProgram = false;
    const std::uint32_t refSlots = chainBlocks(code, codeSize, maxSlots, endedProgram);
    if (!endedProgram && !state.ended && refSlots < maxSlots && static_cast<std::uint64_t>(state.pc) + 8 <= codeSize) {
        keepBranch = 1;
        run(code, codeSize, data, dataSize, gsRef, mem, maxSlots - refSlots);
        keepBranch = 0;
    } else {
        commitQ();
    }
    const Snapshot reference = take(*this, data, dataSize);

    // The program, its kicks logged but not sent.
    restore(*this, start, data);
    kickLog = &listB;
    suppressKicks = 1;
    unsigned int finished = 0;
    const std::uint32_t n = entry->fn(*this, data, dataSize - 1, startPc - entry->base, maxSlots, finished);
    // An unfinished program is completed as aotLean would do it, by blocks and then the
    // interpreter, so that a hand-over in the middle is checked as well.
    if (!finished) {
        const std::uint32_t ran = chainBlocks(code, codeSize, maxSlots - n, endedProgram);
        if (!endedProgram && !state.ended && n + ran < maxSlots
            && static_cast<std::uint64_t>(state.pc) + 8 <= codeSize) {
            keepBranch = 1;
            run(code, codeSize, data, dataSize, gsRef, mem, maxSlots - n - ran);
            keepBranch = 0;
        }
    }
    suppressKicks = 0;
    kickLog = nullptr;

    ProgVerifyCounters& counters = s_progVerify[isVu0 ? 0 : 1];
    // fetch_add returns the old value, so adding one gives this call's own number, which the
    // periodic line below relies on.
    const std::uint64_t invocation = counters.invocations.fetch_add(1) + 1;
    const VU1State& ref = reference.state;
    const bool stateDiff = std::memcmp(&state, &ref, sizeof(VU1State)) != 0;
    const bool dataDiff = data != nullptr && std::memcmp(data, reference.data.data(), dataSize) != 0;
    // Kicks are compared by logged content, order and number, which catches a packet that differs
    // even if data memory ends up the same.
    const bool kickDiff = listA != listB;
    if (stateDiff || dataDiff || kickDiff) {
        const std::uint64_t number = counters.mismatches.fetch_add(1) + 1;
        if (counters.reports.fetch_add(1) < 16) {
            std::fprintf(
                stderr,
                "[vu-prog-verify] %s MISMATCH #%llu program %u entry=%04x (state=%s data=%s kicks=%s %zu/%zu)\n",
                unitName(), static_cast<unsigned long long>(number), entry->number, startPc, stateDiff ? "DIFF" : "ok",
                dataDiff ? "DIFF" : "ok", kickDiff ? "DIFF" : "ok", listB.size(), listA.size());
            for (unsigned r = 0; r < 32; ++r)
                if (std::memcmp(&state.vf[r], &ref.vf[r], 16) != 0)
                    std::fprintf(stderr, "[vu-prog-verify]   vf%02u prog=%08x,%08x,%08x,%08x ref=%08x,%08x,%08x,%08x\n",
                                 r, word(state.vf[r], 0), word(state.vf[r], 1), word(state.vf[r], 2),
                                 word(state.vf[r], 3), word(ref.vf[r], 0), word(ref.vf[r], 1), word(ref.vf[r], 2),
                                 word(ref.vf[r], 3));
            for (unsigned r = 0; r < 16; ++r)
                if (state.vi[r] != ref.vi[r])
                    std::fprintf(stderr, "[vu-prog-verify]   vi%02u prog=%08x ref=%08x\n", r,
                                 static_cast<std::uint32_t>(state.vi[r]), static_cast<std::uint32_t>(ref.vi[r]));
            if (std::memcmp(&state.acc, &ref.acc, 16) != 0)
                std::fprintf(stderr, "[vu-prog-verify]   acc prog=%08x,%08x,%08x,%08x ref=%08x,%08x,%08x,%08x\n",
                             word(state.acc, 0), word(state.acc, 1), word(state.acc, 2), word(state.acc, 3),
                             word(ref.acc, 0), word(ref.acc, 1), word(ref.acc, 2), word(ref.acc, 3));
            std::uint32_t q, rq;
            std::memcpy(&q, &state.q, 4);
            std::memcpy(&rq, &ref.q, 4);
            std::fprintf(stderr,
                         "[vu-prog-verify]   prog pc=%04x q=%08x i=%08x mac=%08x status=%08x clip=%06x ebit=%d bp=%d "
                         "bt=%04x | ref pc=%04x q=%08x i=%08x mac=%08x status=%08x clip=%06x ebit=%d bp=%d bt=%04x\n",
                         state.pc, q, state.i, state.mac, state.status, state.clip, state.ended, state.branchPending,
                         state.branchTarget, ref.pc, rq, ref.i, ref.mac, ref.status, ref.clip, ref.ended,
                         ref.branchPending, ref.branchTarget);
            if (dataDiff) {
                int shown = 0;
                for (unsigned int a = 0; a + 16 <= dataSize && shown < 8; a += 16) {
                    if (std::memcmp(data + a, reference.data.data() + a, 16) == 0)
                        continue;
                    ++shown;
                    const unsigned char* j = data + a;
                    const unsigned char* r = reference.data.data() + a;
                    std::fprintf(stderr,
                                 "[vu-prog-verify]   mem[%04x] prog=%08x,%08x,%08x,%08x ref=%08x,%08x,%08x,%08x\n", a,
                                 dataWord(j), dataWord(j + 4), dataWord(j + 8), dataWord(j + 12), dataWord(r),
                                 dataWord(r + 4), dataWord(r + 8), dataWord(r + 12));
                }
            }
        }
    }
    const std::uint64_t mismatches = counters.mismatches.load();
    // A unit without mismatches reports every 1048576 checks; after the first mismatch it reports
    // every 16384.
    if (invocation % (1ull << 20) == 0 || (mismatches != 0 && invocation % 16384 == 0))
        std::fprintf(stderr, "[vu-prog-verify] %s %llu invocations, %llu mismatches\n", unitName(),
                     static_cast<unsigned long long>(invocation), static_cast<unsigned long long>(mismatches));
    restore(*this, reference, data);
    // Counts the slots run by the reference's blocks, not by its interpreter run; aotLean adds the
    // figure to compiledSlots.
    slots = refSlots;
}

// Leaves two files per code image: a .bin with the bytes and a .pcs listing the addresses that
// missed. All failures are passed over in silence, so recording cannot stop the program being run.
void VU1Interpreter::aotRecordMiss(unsigned int pc, const unsigned char* code, unsigned int codeSize)
{
    const std::lock_guard<std::mutex> lock(s_missMutex);
    const std::uint64_t h = jxo::vu::fnv1a64(code, codeSize);
    if (!s_missRecorded.insert({h, pc}).second)
        return;
    char base[4096];
    // The name is built from the unit, the size and the hash: for VU1 with 16384 bytes it begins
    // with vu1-16384-, followed by 16 hexadecimal digits.
    std::snprintf(base, sizeof base, "%s/vu%d-%05u-%016llx", aotRecordDir, isVu0 ? 0 : 1, codeSize,
                  static_cast<unsigned long long>(h));
    if (s_missBinHandled.insert(h).second) {
        // Created exclusively and without following a link: an existing file is never rewritten.
        const int fd =
            ::open((std::string(base) + ".bin").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            std::size_t done = 0;
            while (done < codeSize) {
                // write may take fewer bytes than asked, so the loop continues from done until the
                // image is complete or a call fails.
                const ssize_t n = ::write(fd, code + done, codeSize - done);
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        }
    }
    // Opened for appending, so the lists of several runs of the program add up. The set of
    // recorded pairs lives in memory only, and an address can therefore appear again after a
    // restart.
    const int fd =
        ::open((std::string(base) + ".pcs").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        char line[16];
        const int len = std::snprintf(line, sizeof line, "%04x\n", pc);
        if (::write(fd, line, static_cast<std::size_t>(len)) != len) {
            // The line is lost; the recorder never fails the run.
        }
        ::close(fd);
    }
}
