/*
 * Reads a handful of guest RDRAM words at a barrier call and turns them into log lines, memory
 * dumps and triggers for the recorder, trace and snapshot. Switches come from the environment
 * once, through options(), and what earlier calls left is kept in the one SceneState. The caller
 * takes a SceneMoment with readSceneMoment and hands it to sceneDiagnostics, which compares it
 * with the last values so that change lines appear only on a change. The statistics are a separate
 * path: frameBarrierStatisticsOn starts the clock, frameBarrierEntry stores a value, and
 * frameBarrierFrame counts it and now and then prints.
 */
#include "game/scene_diagnostics.h"
#include "runtime/machine/ps2_address_map.h"

#include "game/call_counters.h"
#include "game/patch_memory.h"
#include "game/patch_switches.h"
#include "game/snapshot.h"
#include "host/jxo_gs_record.h"
#include "host/jxo_gs_trace.h"
#include "runtime/ps2_path_watch.h"
#include "runtime/ps2_runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace jxo::patches {
namespace {

// Guest addresses read by phase39. kGate16 is read as 16 bits, kCameraEye as three floats in a
// row, and the word at kScur is itself used as a guest address.
constexpr std::uint32_t kSelector = 0x334E04;
constexpr std::uint32_t kSub = 0x334EA0;
constexpr std::uint32_t kReady = 0x334F00;
constexpr std::uint32_t kGate16 = 0x3683A0;
constexpr std::uint32_t kScur = 0x334BA4;
constexpr std::uint32_t kCameraEye = 0x1E24EB0;

std::uint32_t word(std::uint8_t* rdram, std::uint32_t address) { return patchmem::read<std::uint32_t>(rdram, address); }

// Replaced through setSceneClock; it times the statistics line and nothing else here.
SceneClock s_clock = &std::chrono::steady_clock::now;

struct Options {
    ExplicitAnchor anchor;
    bool reveal = false;
    int fixScanCount = 0;
    // 4 MiB from the start of RDRAM unless JXO_FIX_SCAN_BYTES gives another size.
    std::uint32_t fixScanBytes = 0x400000;
    bool barrierStats = false;
    bool phase39 = false;
    std::string ramDumpPrefix;
    bool memdump = false;
    std::uint32_t memdumpAddress = 0;
    std::uint32_t memdumpLength = 0;
    bool attract = false;
    bool girlQueue = false;
};

// The static is filled at the first call and then stays, so a variable changed later has no
// effect. JXO_FIX_SCAN_DIR is the exception: fixScan reads it at each dump.
const Options& options()
{
    static const Options o = [] {
        Options o;
        o.anchor = explicitAnchorFrom(std::getenv("JXO_GS_RECORD_ANCHOR"));
        if (o.anchor.set)
            std::fprintf(stderr, "[anchor] recorder armed on phase=%u script=%u step=%u\n",
                         static_cast<std::uint32_t>(o.anchor.phase), static_cast<std::uint32_t>(o.anchor.script),
                         static_cast<std::uint32_t>(o.anchor.step));
        const char* reveal = std::getenv("JXO_GIRL_ANCHOR");
        o.reveal = reveal && std::strcmp(reveal, "reveal") == 0;
        // Text that is no number gives 0, which leaves the scan off, as a negative count does.
        if (const char* n = std::getenv("JXO_FIX_SCAN"))
            o.fixScanCount = static_cast<int>(std::strtol(n, nullptr, 10));
        if (const char* bytes = std::getenv("JXO_FIX_SCAN_BYTES"); bytes && *bytes)
            o.fixScanBytes = static_cast<std::uint32_t>(std::strtoul(bytes, nullptr, 0));
        // 32 MiB is the whole of the console's main memory. fixScan writes this many bytes
        // straight from the rdram pointer, so a larger value would read past its end.
        o.fixScanBytes = std::min<std::uint32_t>(o.fixScanBytes, 32u << 20);
        o.barrierStats = switchOn(std::getenv("JXO_FRAME_BARRIER_DIAG"));
        const char* p39 = std::getenv("JXO_PHASE39_DIAG");
        // Takes exactly "1"; any other text leaves the diagnostics off.
        o.phase39 = p39 && std::strcmp(p39, "1") == 0;
        if (const char* prefix = std::getenv("JXO_P39_RAMDUMP"); prefix && *prefix)
            o.ramDumpPrefix = prefix;
        // Hex address, then optionally a colon and a hex length: "334E00:40" dumps 64 bytes from
        // 0x334E00, and "334E00" alone dumps 32.
        if (const char* mem = std::getenv("JXO_GT_MEMDUMP"); mem && *mem) {
            char* end = nullptr;
            o.memdumpAddress = static_cast<std::uint32_t>(std::strtoul(mem, &end, 16));
            o.memdumpLength = 32;
            if (end && *end == ':')
                o.memdumpLength = static_cast<std::uint32_t>(std::strtoul(end + 1, nullptr, 16));
            o.memdump = true;
        }
        o.attract = switchOn(std::getenv("JXO_ATTRACT_TIMELINE"));
        o.girlQueue = switchOn(std::getenv("JXO_GIRL_QUEUE_DIAG"));
        return o;
    }();
    return o;
}

// What one barrier call leaves for the next. There is one instance and no lock around it.
struct SceneState {
    bool bootArgvPrinted = false;
    // No packed key equals -1, because its bits 32 to 38 are always zero, so the first call
    // prints.
    std::int64_t lastKey = -1;
    std::int64_t lastSelector = -1;
    std::uint64_t phase39Calls = 0;
    std::uint64_t selectorCalls = 0;
    std::uint64_t ramDumps = 0;
    // Script and step may be -1 when the cursor is unusable, but the phase is stored as a
    // non-negative number, so the first comparison still differs.
    std::int64_t lastAttract[3] = {-1, -1, -1};
    std::int64_t lastQueue[6] = {-1, -1, -1, -1, -1, -1};
    // -1 until the anchor is first met, then the number of the next dump. It stops at fixScanCount
    // and is not set back, which gives one scan per run.
    int fixScanIndex = -1;
    // Frame-barrier statistics.
    std::uint32_t entryValue = 0;
    std::uint64_t frames = 0;
    // Six exact values, 0 to 5, and a last bucket for anything above; pollBuckets likewise has 0
    // to 7 and a last one for 8 and more.
    std::uint64_t entryBuckets[7] = {};
    std::uint64_t pollBuckets[9] = {};
    bool clockStarted = false;
    std::chrono::steady_clock::time_point lastLine{};
    std::int64_t lastLinePhase = -1;
};

SceneState& sceneState()
{
    static SceneState s;
    return s;
}

// Prints the boot arguments once, a line whenever the packed scene state changes, and periodic
// lines by call count; it also writes up to three RAM dumps.
void phase39(std::uint8_t* rdram, const Options& o, SceneState& s, const SceneMoment& m)
{
    if (!s.bootArgvPrinted) {
        s.bootArgvPrinted = true;
        // One byte more than is read, so the text stays terminated even when all 32 guest bytes
        // are non-zero.
        char text[33] = {};
        patchmem::readBytes(rdram, 0x82010, text, 32);
        std::fprintf(stderr,
                     "[boot-argv] [0x82000]=0x%08X str@0x82010=\"%s\" argc[0x335100]=%u argv[0x335104]=0x%08X\n",
                     word(rdram, 0x82000), text, word(rdram, 0x335100), word(rdram, 0x335104));
    }
    const std::uint32_t selector = word(rdram, kSelector);
    const std::uint32_t sub = word(rdram, kSub);
    const std::uint32_t ready = word(rdram, kReady);
    const std::uint32_t gate16 = patchmem::read<std::uint16_t>(rdram, kGate16);
    const std::uint32_t scur = word(rdram, kScur);
    // The address is followed only when it is non-zero and inside RDRAM; otherwise op is all ones,
    // which the line shows as 0xFFFFFFFF.
    const std::uint32_t op = scur >= 1 && scur <= ps2_map::kRdramMask ? word(rdram, scur) : 0xFFFFFFFFu;
    // Packs op (low 16 bits) at bit 0, gate16 at 16, ready as a single bit at 39, the low byte of
    // sub at 40 and phase at 48. With phase 2, sub 1, ready set, gate16 0x10 and op 5 the key is
    // 0x0002018000100005. A move from one non-zero ready value to another, or in the upper half of
    // op, therefore prints no line.
    const std::uint64_t key = (std::uint64_t{gate16} << 16) | (std::uint64_t{ready != 0} << 39) | (op & 0xFFFFu)
                              | (std::uint64_t{sub & 0xFFu} << 40) | (std::uint64_t{m.phase} << 48);
    if (static_cast<std::int64_t>(key) != s.lastKey || static_cast<std::int64_t>(selector) != s.lastSelector) {
        s.lastKey = static_cast<std::int64_t>(key);
        s.lastSelector = selector;
        jxoDumpFnHits("phase-change");
        ps2PathWatchHistDump("phase-change");
        std::fprintf(stderr, "[p39] phase=%u sub=%u sel=0x%08X ready=0x%X gate16=0x%04X scur=0x%X op=0x%X\n", m.phase,
                     sub, selector, ready, gate16, scur, op);
    }
    // Counts the calls that see this selector value over the whole run; they need not follow each
    // other, and the count is not reset when the selector moves away. The 2nd, 301st and 361st
    // write the files z, a and b.
    if (!o.ramDumpPrefix.empty() && selector == kEulerSelectorValue) {
        const std::uint64_t n = ++s.selectorCalls;
        const char letter = n == 2 ? 'z' : n == 301 ? 'a' : n == 361 ? 'b' : '\0';
        if (letter) {
            const std::string path = o.ramDumpPrefix + "." + letter + ".bin";
            ++s.ramDumps;
            // A dump that cannot be written is counted as done, and says so.
            if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
                // Two ranges back to back: guest 0x330000 is at file offset 0 and guest 0x1D00000
                // at 0x10000, 0x210000 bytes in all.
                std::fwrite(rdram + 0x330000, 1, 0x10000, f);
                std::fwrite(rdram + 0x1D00000, 1, 0x200000, f);
                std::fclose(f);
                std::fprintf(stderr, "[p39-ramdump] wrote %s\n", path.c_str());
            } else {
                std::fprintf(stderr, "[p39-ramdump] cannot open %s\n", path.c_str());
            }
        }
    }
    // The count is taken before it is raised, so the very first call is number 0 and prints both
    // periodic parts.
    const std::uint64_t call = s.phase39Calls++;
    if (call % 180 == 0) {
        jxoDumpFnHits("periodic");
        ps2PathWatchHistDump("periodic");
        if (o.memdump) {
            std::fprintf(stderr, "[memdump] sel=0x%08X phase=%u\n", selector, m.phase);
            // Counted in 64 bits and ended at the top of the guest's address space: a 32-bit count
            // would wrap for a length past 0xFFFFFFE0, or one that runs past 0xFFFFFFFF, and never end.
            const std::uint64_t end =
                std::min<std::uint64_t>(std::uint64_t{o.memdumpAddress} + o.memdumpLength, std::uint64_t{1} << 32);
            for (std::uint64_t at = o.memdumpAddress; at < end; at += 32) {
                std::fprintf(stderr, "  mem %08x:", static_cast<std::uint32_t>(at));
                // Eight words a row. The last row ends at the first word starting at or past the
                // end, so a length of 0x24 gives one full row and a row of one word.
                for (std::uint64_t a = at; a < at + 32 && a < end; a += 4)
                    std::fprintf(stderr, " %08x", word(rdram, static_cast<std::uint32_t>(a)));
                std::fprintf(stderr, "\n");
            }
        }
    }
    if (call % 60 == 0)
        std::fprintf(stderr, "[p39-cam] phase=%u eye=%.3f,%.3f,%.3f\n", m.phase,
                     static_cast<double>(patchmem::read<float>(rdram, kCameraEye)),
                     static_cast<double>(patchmem::read<float>(rdram, kCameraEye + 4)),
                     static_cast<double>(patchmem::read<float>(rdram, kCameraEye + 8)));
}

// An explicit anchor replaces the built-in moment altogether, the reveal condition included. A
// script or step of -1 in it matches whatever the scene holds.
bool anchorMatches(std::uint8_t* rdram, const Options& o, const SceneMoment& m)
{
    if (o.anchor.set)
        return m.phase == static_cast<std::uint32_t>(o.anchor.phase)
               && (o.anchor.script == -1 || m.script == static_cast<std::uint32_t>(o.anchor.script))
               && (o.anchor.step == -1 || m.step == static_cast<std::uint32_t>(o.anchor.step));
    // The built-in moment is phase 2, script 1, step 2; with reveal it also needs at least 33 of
    // the 44 character records to have a zero flag word.
    const bool moment = m.phase == 2 && m.cursorUsable && m.script == 1 && m.step == 2;
    return moment && (!o.reveal || enabledCharacterRecords(rdram) > 32);
}

// Writes one pair of files per barrier call, starting with the call that met the anchor. A count
// of 3 gives ram_000 to ram_002 and spr_000 to spr_002.
void fixScan(std::uint8_t* rdram, const Options& o, SceneState& s)
{
    if (s.fixScanIndex < 0 || s.fixScanIndex >= o.fixScanCount)
        return;
    const char* folder = std::getenv("JXO_FIX_SCAN_DIR");
    const std::string dir = folder && *folder ? folder : ".";
    char name[64];
    std::snprintf(name, sizeof name, "/ram_%03d.bin", s.fixScanIndex);
    if (std::FILE* f = std::fopen((dir + name).c_str(), "wb")) {
        std::fwrite(rdram, 1, o.fixScanBytes, f);
        std::fclose(f);
    }
    std::snprintf(name, sizeof name, "/spr_%03d.bin", s.fixScanIndex);
    if (std::uint8_t* scratchpad = ps2ScratchpadHostPtrStorage())
        if (std::FILE* f = std::fopen((dir + name).c_str(), "wb")) {
            // The scratchpad is 16 KiB and is written whole, whatever fixScanBytes says.
            std::fwrite(scratchpad, 1, 16384, f);
            std::fclose(f);
        }
    // Advances even if a file could not be opened, so a number keeps standing for the same call
    // after the anchor.
    ++s.fixScanIndex;
}

} // namespace

SceneMoment readSceneMoment(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    SceneMoment m;
    m.phase = word(rdram, kScenePhaseWord);
    m.cursor = word(rdram, kScriptCursorWord);
    // The upper limit leaves room for both words: at 0x1FFFFF8 the step is read from 0x1FFFFFC,
    // the last word of RDRAM.
    m.cursorUsable = m.cursor != 0 && m.cursor <= 0x1FFFFF8u && (m.cursor & 3) == 0;
    // Plain RDRAM words, read without the guest load so that the barrier's guest time stays that of
    // the game's routine.
    (void)ctx;
    (void)runtime;
    if (m.cursorUsable) {
        m.script = word(rdram, m.cursor);
        m.step = word(rdram, m.cursor + 4);
    }
    return m;
}

std::uint32_t enabledCharacterRecords(std::uint8_t* rdram)
{
    std::uint32_t n = 0;
    for (std::uint32_t k = 0; k < kCharacterRecords; ++k)
        n += patchmem::read<std::uint16_t>(rdram, kCharacterFlags + kCharacterRecordBytes * k) == 0 ? 1 : 0;
    return n;
}

// Reads up to three numbers and stops at the first one not followed by a colon; the fields after
// it keep -1. "2:1" gives phase 2, script 1 and any step, and null or empty text leaves the anchor
// unset.
ExplicitAnchor explicitAnchorFrom(const char* text)
{
    ExplicitAnchor a;
    if (!text || !*text)
        return a;
    a.set = true;
    const char* p = text;
    std::int64_t* parts[3] = {&a.phase, &a.script, &a.step};
    for (int i = 0; i < 3 && *p; ++i) {
        char* end = nullptr;
        *parts[i] = static_cast<std::int64_t>(std::strtoul(p, &end, 0));
        if (end == p)
            break;
        p = end;
        if (*p != ':')
            break;
        ++p;
    }
    return a;
}

void sceneDiagnostics(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const SceneMoment& m, bool preserve)
{
    (void)ctx;
    (void)runtime;
    const Options& o = options();
    SceneState& s = sceneState();
    if (o.phase39)
        phase39(rdram, o, s, m);
    if (o.attract) {
        // Script and step are taken as signed so that an unusable cursor shows as -1 in the line.
        const std::int64_t now[3] = {m.phase, static_cast<std::int32_t>(m.script), static_cast<std::int32_t>(m.step)};
        if (!std::equal(now, now + 3, s.lastAttract)) {
            std::copy(now, now + 3, s.lastAttract);
            std::fprintf(stderr, "[attract] phase=%u script=%d step=%d\n", m.phase, static_cast<int>(m.script),
                         static_cast<int>(m.step));
            jxo::gstrace::sceneMark(m.phase, m.script, m.step);
        }
    }
    if (anchorMatches(rdram, o, m)) {
        // While a snapshot capture or restore is pending, the recorder is left to
        // armReferenceRecorder, which starts it at the snapshot itself.
        if (jxo::gsrecord::jxo_gs_record_armed() && !jxo::snapshot::ownsRecorderArming())
            jxo::gsrecord::jxo_gs_record_trigger();
        jxo::gstrace::trigger();
        // Repeated while the moment lasts; requestCapture ignores the calls after the first
        // accepted one.
        jxo::snapshot::requestCapture(kAnchorCaptureName);
        if (o.fixScanCount > 0 && s.fixScanIndex < 0)
            s.fixScanIndex = 0;
    }
    // Comes after the anchor test, so the first dump shows memory at the very call that matched.
    if (o.fixScanCount > 0)
        fixScan(rdram, o, s);
    if (o.girlQueue) {
        const std::uint32_t flagA = word(rdram, kFlagAWord);
        const std::uint32_t aux = word(rdram, kAuxWord);
        const std::int64_t now[6] = {m.phase, m.cursor, m.script, m.step, flagA, aux};
        // preserve is printed but not compared: a change in it alone gives no line.
        if (!std::equal(now, now + 6, s.lastQueue)) {
            std::copy(now, now + 6, s.lastQueue);
            std::fprintf(stderr, "[girl-queue] phase=%u cursor=%08x script=%u step=%u flagA=%u aux=%u preserve=%u\n",
                         m.phase, m.cursor, m.script, m.step, flagA, aux, preserve ? 1u : 0u);
        }
    }
}

bool frameBarrierStatisticsOn()
{
    const bool on = options().barrierStats;
    SceneState& s = sceneState();
    // Starts the first interval at the first call; otherwise its length would be counted from the
    // clock's epoch.
    if (on && !s.clockStarted) {
        s.clockStarted = true;
        s.lastLine = s_clock();
    }
    return on;
}

// Holds the value until frameBarrierFrame puts it in a bucket, so it has to be called before that
// in each frame.
void frameBarrierEntry(std::uint32_t barrierWord) { sceneState().entryValue = barrierWord; }

void frameBarrierFrame(std::uint32_t repeats, std::uint32_t phase)
{
    SceneState& s = sceneState();
    const auto now = s_clock();
    ++s.frames;
    ++s.entryBuckets[std::min<std::uint32_t>(s.entryValue, 6)];
    ++s.pollBuckets[std::min<std::uint32_t>(repeats, 8)];
    const auto elapsed = now - s.lastLine;
    // A line is due once a full second has passed or the phase differs from that of the last line;
    // the first frame always prints, since lastLinePhase starts at -1. A line caused by a phase
    // change names the new phase, though the frames before this one were counted ahead of the
    // change.
    if (elapsed <= std::chrono::nanoseconds(999999999) && static_cast<std::int64_t>(phase) == s.lastLinePhase)
        return;
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // 61 frames in 1016 ms give 60.04; an interval below one millisecond gives 0 instead of a
    // division by zero.
    const double hz = ms >= 1 ? static_cast<double>(s.frames) * 1000.0 / static_cast<double>(ms) : 0.0;
    auto u = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    std::fprintf(
        stderr,
        "[frame-barrier] phase=%u wall=%.3f frames=%llu build_hz=%.2f entry[0|1|2|3|4|5|>5]=%llu %llu %llu %llu "
        "%llu %llu %llu polls[0..7|>=8]=%llu %llu %llu %llu %llu %llu %llu %llu %llu\n",
        phase, static_cast<double>(ms) / 1000.0, u(s.frames), hz, u(s.entryBuckets[0]), u(s.entryBuckets[1]),
        u(s.entryBuckets[2]), u(s.entryBuckets[3]), u(s.entryBuckets[4]), u(s.entryBuckets[5]), u(s.entryBuckets[6]),
        u(s.pollBuckets[0]), u(s.pollBuckets[1]), u(s.pollBuckets[2]), u(s.pollBuckets[3]), u(s.pollBuckets[4]),
        u(s.pollBuckets[5]), u(s.pollBuckets[6]), u(s.pollBuckets[7]), u(s.pollBuckets[8]));
    // The counts belong to one line each, so they start again from zero with the new interval.
    s.frames = 0;
    std::fill(std::begin(s.entryBuckets), std::end(s.entryBuckets), 0);
    std::fill(std::begin(s.pollBuckets), std::end(s.pollBuckets), 0);
    s.lastLine = now;
    s.lastLinePhase = phase;
}

// Null brings back the steady clock.
void setSceneClock(SceneClock clock) { s_clock = clock ? clock : &std::chrono::steady_clock::now; }

} // namespace jxo::patches
