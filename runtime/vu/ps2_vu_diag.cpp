/*
 * Collects optional traces and dumps of VU microprogram runs, switched on by environment variables
 * that are read once and then cached. Hooks cover the start and end of a run, single instruction
 * slots and XGKICKs, and they pass data to one another through static run state. The input trace
 * snapshots registers and memory at run start, then writes them out together with a packet from
 * that run whose GIF tag matches. That pairing needs onExecute before onXgkick, just as the matrix
 * trace needs onSlotBegin before onSlotEnd. Counters, hashes and step lines go to stderr or a
 * trace file, while vuProgCapture works apart from the hooks and saves every Nth call it sees.
 */
#include "runtime/vu/ps2_vu_diag.h"

#include "host/gs/ps2_gs_gpu.h"
#include "platform/diagnostics_folder.h"
#include "runtime/switches/ps2_env.h"
#include "runtime/machine/ps2_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <mutex>
#include <cstring>
#include <string>
#include <vector>

namespace jxo::vu::diag {

// Settings for vuProgCapture, built on the first call; later changes to the environment have no
// effect. A null folder means capture is off.
const CaptureSettings& captureSettings()
{
    static const CaptureSettings s = [] {
        CaptureSettings v{};
        v.folder = jxo::env::nonEmptyOrNull("JXO_VU_PROG_CAPTURE");
        v.every = kDefaultCaptureEvery;
        if (const char* every = jxo::env::nonEmptyOrNull("JXO_VU_PROG_CAPTURE_EVERY")) {
            char* end = nullptr;
            errno = 0;
            const long n = std::strtol(every, &end, 10);
            // Accepts only a whole decimal number from 1 to 0x7FFFFFFF: "50" is taken, while
            // "50x", "0" and "-3" leave the default. Zero must stay out because vuProgCapture uses
            // this value as a divisor.
            if (errno == 0 && end != every && *end == '\0' && n > 0 && n <= 0x7FFFFFFF)
                v.every = static_cast<unsigned int>(n);
        }
        return v;
    }();
    return s;
}

namespace {

// Guest address of the word that the phase filters compare, both against the configured phase and
// against the fixed value 7.
constexpr std::uint32_t kPhaseWord = 0x00334E94;

// Base 0 lets the value be written as decimal, 0x hex or octal with a leading 0, so "0x20" gives
// 32 and "010" gives 8. The fallback covers only a missing value; text without leading digits
// gives 0.
unsigned long number(const char* name, unsigned long fallback)
{
    const char* v = jxo::env::nonEmptyOrNull(name);
    return v ? std::strtoul(v, nullptr, 0) : fallback;
}

// The VU1 instance's in-trace state. VU work runs on one thread at a time.
struct InTraceRun {
    // Number of the next logged run. onExecute increments it right after logging, so later
    // messages about the same run print mscalSeq - 1.
    unsigned int mscalSeq = 0;
    unsigned int dumps = 0;
    // True while the snapshot below belongs to the current run and has not been dumped. A run that
    // fails the filters clears it, so a stale snapshot is never paired with a later packet.
    bool armed = false;
    VU1Vector vf[32];
    std::uint32_t vi[16] = {};
    std::uint32_t q = 0, i = 0, mac = 0, status = 0, clip = 0;
    std::vector<unsigned char> data, code;
    unsigned int top = 0, itop = 0;
};

InTraceRun& run()
{
    static InTraceRun r;
    return r;
}

// The separate declaration carries the format attribute, which makes the compiler check each
// call's arguments against its format string.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char* format, ...)
{
    // With no log configured this is a silent no-op, so callers need no check of their own.
    std::FILE* log = jxoVuInTrace().log;
    if (log == nullptr)
        return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(log, format, ap);
    va_end(ap);
}

// Writes one in-trace file: into the folder the user named as given, else into the per-user
// diagnostics folder, created exclusively. The path written, or empty.
std::string writeFile(const std::string& name, const std::vector<unsigned char>& bytes)
{
    const char* dir = jxoVuInTrace().dir;
    if (dir == nullptr) {
        std::string error;
        if (!jxo::platform::writeDiagnosticsFile(name, bytes.data(), bytes.size(), &error))
            return {};
        return jxo::platform::diagnosticsFolder() + "/" + name;
    }
    const std::string path = std::string(dir) + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return {};
    // A short write counts as failure, and so does a failed close, since buffered bytes may only
    // reach the disk then. fclose comes first in the condition so that the file is closed in
    // either case.
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok ? path : std::string();
}

// Appends raw bytes in host order. The source must not lie inside the output vector, because the
// insert may reallocate it.
void put(std::vector<unsigned char>& out, const void* p, std::size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    out.insert(out.end(), b, b + n);
}

// A negative configured phase turns the filter off. Otherwise the guest word must equal it, and a
// null memory pointer counts as no match.
bool phaseMatches(PS2Memory* memory)
{
    const long wanted = jxoVuInTrace().phase;
    if (wanted < 0)
        return true;
    return memory != nullptr && memory->read32(kPhaseWord) == static_cast<std::uint32_t>(wanted);
}

} // namespace

const InTraceSettings& jxoVuInTrace()
{
    static const InTraceSettings s = [] {
        InTraceSettings v{};
        const char* entry = jxo::env::nonEmptyOrNull("JXO_VU_INTRACE");
        // Being set is what enables the trace, not the value: "0" turns it on for entry address 0.
        v.on = entry != nullptr;
        v.entry = entry ? static_cast<unsigned int>(std::strtoul(entry, nullptr, 0)) : 0;
        const char* phase = jxo::env::nonEmptyOrNull("JXO_VU_INTRACE_PHASE");
        v.phase = phase ? std::strtol(phase, nullptr, 0) : 7;
        v.nloop = static_cast<unsigned int>(number("JXO_VU_INTRACE_NLOOP", 101));
        v.prim = static_cast<unsigned int>(number("JXO_VU_INTRACE_PRIM", 76));
        // Zero means that the register count of the tag is not tested.
        v.nreg = static_cast<unsigned int>(number("JXO_VU_INTRACE_NREG", 0));
        v.maxDumps = static_cast<unsigned int>(number("JXO_VU_INTRACE_N", 8));
        v.dir = jxo::env::nonEmptyOrNull("JXO_VU_INTRACE_DIR");
        const char* log = jxo::env::nonEmptyOrNull("JXO_VU_INTRACE_LOG");
        // "1" logs to stderr, a value starting with '0' means no log, and anything else is taken
        // as a file path, which is truncated on open.
        if (log != nullptr && std::strcmp(log, "1") == 0) {
            v.log = stderr;
        } else if (log != nullptr && log[0] != '0') {
            v.log = std::fopen(log, "w");
            // Line buffering hands each finished line to the system at once, so the log stays
            // useful if the process dies. setvbuf has to come before any output on the stream.
            if (v.log != nullptr)
                std::setvbuf(v.log, nullptr, _IOLBF, 0);
        }
        return v;
    }();
    return s;
}

// Settings for the slot, counter and hash traces, read once. A null stepTrace, either unset or
// failed to open, means there is no step trace.
const SlotDiagSettings& jxoVuStep()
{
    static const SlotDiagSettings s = [] {
        SlotDiagSettings v{};
        const char* step = std::getenv("JXO_VU_STEPTRACE");
        if (step != nullptr && step[0] != '\0' && step[0] != '0') {
            v.stepTrace = std::fopen(step, "w");
            // The step trace writes a line per instruction slot, so it gets a full 1 MiB buffer;
            // onExecuteEnd flushes it when the traced run ends.
            if (v.stepTrace != nullptr)
                std::setvbuf(v.stepTrace, nullptr, _IOFBF, 1 << 20);
        }
        v.matrixTrace = jxo::env::onWhenFirstNotZero("JXO_VU_MATRIX_TRACE");
        v.counters = jxo::env::onWhenFirstNotZero("JXO_VU1_DIAG");
        v.dumpPrefix = jxo::env::nonEmptyOrNull("JXO_VU1_DUMP");
        v.forceVf3z = jxo::env::onWhenFirstNotZero("JXO_P7_FORCE_VF3Z");
        v.p7Trace = jxo::env::onWhenFirstNotZero("JXO_P7_VU_TRACE");
        v.texEntry = static_cast<unsigned int>(number("JXO_TEX_ENTRY", 0));
        return v;
    }();
    return s;
}

// Tells whether one of the run, kick or slot hooks has work to do. dumpPrefix is left out because
// it takes effect only along with counters. The answer is cached, so a new setting that drives a
// hook must be added to this expression.
bool hooksWanted()
{
    static const bool wanted = [] {
        const SlotDiagSettings& s = jxoVuStep();
        return jxoVuInTrace().on || s.stepTrace != nullptr || s.matrixTrace || s.counters || s.forceVf3z
               || s.texEntry != 0 || s.p7Trace;
    }();
    return wanted;
}

void onExecuteCounters(PS2Memory* memory);
void onExecuteStep();
void onP7Execute(VU1Interpreter& vu, PS2Memory* memory, unsigned int startPc, unsigned int itop, unsigned int top);

void onExecuteStart(VU1Interpreter& vu, PS2Memory* memory, unsigned int startPc, unsigned int itop, unsigned int top)
{
    // Overwrites vf3.z with an exact bit pattern, using memcpy so that no float conversion can
    // alter it. It happens before onP7Execute, so the logged hashes and values already include the
    // forced one.
    if (jxoVuStep().forceVf3z && memory != nullptr && memory->read32(kPhaseWord) == 7) {
        const std::uint32_t bitsOfZ = 0xBEFE203Cu;
        std::memcpy(&vu.state.vf[3].z, &bitsOfZ, 4);
    }
    onP7Execute(vu, memory, startPc, itop, top);
}

// Arms the input trace for a run. The counters are prepared first because they have their own
// switch and must work with the input trace off.
void onExecute(VU1Interpreter& vu, PS2Memory* memory, unsigned int startPc, unsigned int itop, unsigned int top)
{
    onExecuteCounters(memory);
    const InTraceSettings& s = jxoVuInTrace();
    InTraceRun& r = run();
    if (!s.on || r.dumps >= s.maxDumps || !phaseMatches(memory)) {
        r.armed = false;
        return;
    }
    // Logged before the entry test, so the log lists each run that passes the phase filter, not
    // just those of the wanted entry. This helps to find the entry address to trace.
    logLine("[jxo-vu1] mscal seq=%u entry=%04x top=%03x itop=%03x\n", r.mscalSeq, startPc, top, itop);
    ++r.mscalSeq;
    if (startPc != s.entry) {
        r.armed = false;
        return;
    }
    // The program changes registers and data memory as it runs, so its input has to be copied now;
    // by the time of a kick it would be gone. The copies are raw and sized by the destination, so
    // the element layout of the state must match InTraceRun.
    std::memcpy(r.vf, vu.state.vf, sizeof(r.vf));
    std::memcpy(r.vi, vu.state.vi, sizeof(r.vi));
    std::memcpy(&r.q, &vu.state.q, 4);
    r.i = vu.state.i;
    r.mac = vu.state.mac;
    r.status = vu.state.status;
    r.clip = vu.state.clip;
    r.data.assign(vu.dataMem, vu.dataMem + vu.dataSize);
    r.code.assign(vu.code, vu.code + vu.codeSize);
    r.top = top;
    r.itop = itop;
    r.armed = true;
    // Until the first dump is made, each armed run offers itself to the step trace, which accepts
    // only one. The step trace therefore also needs the input trace to be on.
    if (r.dumps == 0)
        onExecuteStep();
}

void onXgkickCounters(unsigned int pc, bool payload);

void onTexCensus(unsigned int entryPc, const unsigned char* packet, unsigned int bytes, bool wrapped);
void onP7Kick(VU1Interpreter& vu, unsigned int pc, unsigned int addr16, const unsigned char* packet,
              unsigned int bytes);

// Feeds a kicked packet to the counters, the hash trace and the texture census, then checks
// whether it completes an armed input dump. The first three run before the filters because they do
// not depend on the input trace.
void onXgkick(VU1Interpreter& vu, unsigned int pc, unsigned int addr16, const unsigned char* packet, unsigned int bytes,
              bool payload)
{
    onXgkickCounters(pc, payload);
    onP7Kick(vu, pc, addr16, packet, bytes);
    // The last argument is true when the packet runs past the end of data memory. With dataSize
    // 0x4000, addr16 0x3FF starts at 0x3FF0, and 32 bytes would end at 0x4010, so it wraps. The
    // substitute divisor 1 avoids a division by zero when there is no data memory.
    onTexCensus(vu.entryPc, packet, bytes,
                static_cast<std::uint64_t>(addr16) * 16 % (vu.dataSize ? vu.dataSize : 1) + bytes > vu.dataSize);
    const InTraceSettings& s = jxoVuInTrace();
    InTraceRun& r = run();
    if (!s.on || r.dumps >= s.maxDumps || bytes < 16 || !phaseMatches(vu.memory))
        return;
    std::uint64_t tag;
    // The lower 64 bits of a GIF tag hold NLOOP in bits 0-14, EOP in 15, PRE in 46, PRIM in 47-57,
    // FLG in 58-59 and NREG in 60-63. NREG is kept as stored; the hardware reads 0 as 16
    // registers.
    std::memcpy(&tag, packet, 8);
    const unsigned nloop = static_cast<unsigned>(tag & 0x7FFF);
    const unsigned eop = static_cast<unsigned>((tag >> 15) & 1);
    const unsigned pre = static_cast<unsigned>((tag >> 46) & 1);
    const unsigned prim = static_cast<unsigned>((tag >> 47) & 0x7FF);
    const unsigned flg = static_cast<unsigned>((tag >> 58) & 3);
    const unsigned nreg = static_cast<unsigned>(tag >> 60);
    logLine("[jxo-vu1] xgk seq=%u entry=%04x addr=%04x nloop=%u eop=%u pre=%u prim=%03x flg=%u nreg=%u pending=%d\n",
            r.mscalSeq - 1, vu.entryPc, addr16, nloop, eop, pre, prim, flg, nreg, r.armed ? 1 : 0);
    // With the default settings a packet needs nloop 101 and prim 76, with any nreg. A mismatch
    // leaves the run armed, so a later kick of the same run can still match.
    if (!r.armed || nloop != s.nloop || prim != s.prim || (s.nreg != 0 && nreg != s.nreg))
        return;
    const unsigned int number = r.dumps;
    char name[64];
    std::vector<unsigned char> in;
    // Input file layout: 32 vector registers, 16 integer registers, then q, i, mac, status and
    // clip as words, then all of data memory. acc and p are not stored. Changing this order breaks
    // readers of the files.
    put(in, r.vf, sizeof(r.vf));
    put(in, r.vi, sizeof(r.vi));
    for (std::uint32_t w : {r.q, r.i, r.mac, r.status, r.clip})
        put(in, &w, 4);
    put(in, r.data.data(), r.data.size());
    // The data size is the last word of the file, so a reader can start at the end and step back
    // over the 20 bytes of marker and trailer to locate data memory.
    const std::uint32_t trailer[4] = {s.entry, r.top, r.itop, static_cast<std::uint32_t>(r.data.size())};
    put(in, "JXO1", 4);
    put(in, trailer, sizeof(trailer));
    // The input, code and output files of one dump share the entry and number: entry 0x20 gives
    // jxo_in_0020_0.bin, jxo_micro_0020_0.bin and jxo_out_0020_0.bin.
    std::snprintf(name, sizeof(name), "jxo_in_%04x_%u.bin", s.entry, number);
    const std::string inPath = writeFile(name, in);
    std::snprintf(name, sizeof(name), "jxo_micro_%04x_%u.bin", s.entry, number);
    writeFile(name, r.code);
    std::snprintf(name, sizeof(name), "jxo_out_%04x_%u.bin", s.entry, number);
    writeFile(name, std::vector<unsigned char>(packet, packet + bytes));
    logLine("[jxo-vu1] DUMP %s (mscal seq=%u, xgkick addr=%04x nloop=%u prim=%03x)\n", inPath.c_str(), r.mscalSeq - 1,
            addr16, nloop, prim);
    // The number advances even if a write failed, in which case the log line shows an empty path.
    // Disarming limits a run to one dump.
    ++r.dumps;
    r.armed = false;
}

namespace {

// Guest address of a word that holds all ones when no car is live, as onExecuteCounters tests it.
constexpr std::uint32_t kCarSlotWord = 0x00334E98;

// Progress of the single step trace. It goes from idle to active to done and never back, so one
// run is traced per process.
struct StepRun {
    bool active = false;
    bool done = false;
    unsigned int line = 0;
    // Register and memory state after the last traced slot. Both are meaningful only once line is
    // above 0.
    VU1State previous;
    std::vector<unsigned char> data;
};

StepRun& step()
{
    static StepRun r;
    return r;
}

// Totals behind the counters switch. The mutex guards the plain members and the maps; the two
// atomics stay outside it because onSlotEnd raises them per slot, where a lock would be costly.
struct Vu1Diag {
    std::mutex mutex;
    bool started = false;
    std::chrono::steady_clock::time_point lastDump;
    unsigned long long mscalTotal = 0, mscalTotalCar = 0, skipOverflow = 0, skipEmpty = 0;
    std::atomic<unsigned long long> approach9f0{0}, approach19e8{0};
    // The mscal and empty maps are keyed by the entry address of the run, the xgkick maps by the
    // address of the kick instruction, so their keys cannot be compared directly.
    std::map<unsigned int, unsigned long long> mscalByPc, emptyByPc, xgkickByPc, mscalByPcCar, xgkickByPcCar;
};

Vu1Diag& counters()
{
    static Vu1Diag c;
    return c;
}

// Set at run start and read by the kick and end hooks, which must therefore run on the same thread
// as the start hook.
thread_local bool s_curRunCarLive = false;
thread_local unsigned int s_runKicks = 0;
VU1Vector s_matrixBefore[2];

void writeRaw(const std::string& path, const void* data, std::size_t size)
{
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

// Returns the bits of the float, so that -0 and NaN payloads print and compare exactly.
std::uint32_t word(const float& f)
{
    std::uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

} // namespace

void onExecuteCounters(PS2Memory* memory)
{
    // Reset for each run; a count still at zero in onExecuteEnd marks a run that kicked nothing.
    s_runKicks = 0;
    if (!jxoVuStep().counters)
        return;
    // Without memory the word reads as all ones, so the run counts as having no live car.
    const std::uint32_t car = memory != nullptr ? memory->read32(kCarSlotWord) : 0xFFFFFFFFu;
    if (memory != nullptr) {
        ps2_diag::g_carSlot = static_cast<std::int32_t>(car);
        ps2_diag::g_demoPhase = memory->read32(kPhaseWord);
    }
    s_curRunCarLive = car != 0xFFFFFFFFu;
    Vu1Diag& c = counters();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Starts the two-second report period at the first counted run. A default time point is the
    // clock's epoch, which would make the first report due almost at once.
    if (!c.started) {
        c.started = true;
        c.lastDump = std::chrono::steady_clock::now();
    }
}

void onExecuteStep()
{
    StepRun& st = step();
    if (jxoVuStep().stepTrace != nullptr && !st.done && !st.active) {
        st.active = true;
        st.line = 0;
    }
}

void onXgkickCounters(unsigned int pc, bool payload)
{
    ++s_runKicks;
    if (!jxoVuStep().counters)
        return;
    Vu1Diag& c = counters();
    std::lock_guard<std::mutex> lock(c.mutex);
    // A kick without payload raises skipEmpty and is still counted by address and in s_runKicks,
    // so emptyByPc holds only runs with no kick at all.
    if (!payload)
        c.skipEmpty++;
    c.xgkickByPc[pc]++;
    if (s_curRunCarLive)
        c.xgkickByPcCar[pc]++;
}

namespace {

// Sequence number of the run being hashed, or -1 when there is none. onP7Slot uses it to pick the
// run it traces.
thread_local long s_p7RunMarker = -1;
unsigned int s_p7Runs = 0;
unsigned long long s_p7KickLines = 0;
// Phase test taken at run start and reused for the kicks of that run, so they are judged by the
// phase in which it began.
bool s_p7Phase = false;

std::uint64_t fnv(const void* p, std::size_t n) { return jxo::vu::fnv1a64(static_cast<const unsigned char*>(p), n); }

// Prints one hash per 1024 bytes, so comparing two logs shows which block differs. The last block
// may be shorter: 2500 bytes give blocks of 1024, 1024 and 452.
void chunks(const char* label, const unsigned char* mem, unsigned int size)
{
    std::fprintf(stderr, " %s=", label);
    for (unsigned int at = 0; at < size; at += 1024)
        std::fprintf(stderr, "%s%016llx", at ? "," : "",
                     static_cast<unsigned long long>(fnv(mem + at, std::min(1024u, size - at))));
}

} // namespace

void onP7Execute(VU1Interpreter& vu, PS2Memory* memory, unsigned int startPc, unsigned int itop, unsigned int top)
{
    s_p7Phase = memory != nullptr && memory->read32(kPhaseWord) == 7;
    if (!jxoVuStep().p7Trace || !s_p7Phase || s_p7Runs >= 4096) {
        s_p7RunMarker = -1;
        return;
    }
    const unsigned int seq = s_p7Runs++;
    s_p7RunMarker = seq;
    const unsigned int head = std::min(1280u, vu.codeSize);
    // All three copies start as the plain code, so leftover bytes that do not fill a word or slot
    // keep their original order.
    std::vector<unsigned char> swapped(vu.code, vu.code + head), reversedWords(swapped), reversedSlots(swapped);
    // Builds the code head in other byte orders, so its hash can be matched against code stored
    // differently. Bytes 0 1 2 3 4 5 6 7 become 4 5 6 7 0 1 2 3 in swapped, 7 6 5 4 3 2 1 0 in
    // reversedSlots and 3 2 1 0 7 6 5 4 in reversedWords.
    for (unsigned int a = 0; a + 8 <= head; a += 8) {
        std::memcpy(&swapped[a], vu.code + a + 4, 4);
        std::memcpy(&swapped[a + 4], vu.code + a, 4);
        for (unsigned int k = 0; k < 8; ++k)
            reversedSlots[a + k] = vu.code[a + 7 - k];
    }
    for (unsigned int a = 0; a + 4 <= head; a += 4) {
        for (unsigned int k = 0; k < 4; ++k)
            reversedWords[a + k] = vu.code[a + 3 - k];
    }
    std::fprintf(
        stderr,
        "[p7-vu-run] seq=%u start=%04x itop=%03x top=%03x code=%016llx data=%016llx state=%016llx live=%016llx/%016llx/%016llx/%016llx",
        seq, startPc, itop, top, static_cast<unsigned long long>(fnv(vu.code, vu.codeSize)),
        static_cast<unsigned long long>(fnv(vu.dataMem, vu.dataSize)),
        static_cast<unsigned long long>(fnv(&vu.state, sizeof(vu.state))),
        static_cast<unsigned long long>(fnv(vu.code, head)), static_cast<unsigned long long>(fnv(swapped.data(), head)),
        static_cast<unsigned long long>(fnv(reversedWords.data(), head)),
        static_cast<unsigned long long>(fnv(reversedSlots.data(), head)));
    chunks("code_chunks", vu.code, vu.codeSize);
    chunks("data_chunks", vu.dataMem, vu.dataSize);
    std::fprintf(stderr, "\n[p7-vu-state] seq=%u vf=", seq);
    for (unsigned int r = 0; r < 32; ++r)
        std::fprintf(stderr, "%s%016llx", r ? "," : "", static_cast<unsigned long long>(fnv(&vu.state.vf[r], 16)));
    std::fprintf(stderr, " vi=");
    for (unsigned int r = 0; r < 16; ++r)
        std::fprintf(stderr, "%s%08x", r ? "," : "", static_cast<unsigned>(vu.state.vi[r]));
    std::fprintf(stderr, " acc=%016llx q=%08x p=%08x i=%08x mac=%08x clip=%08x status=%08x\n",
                 static_cast<unsigned long long>(fnv(&vu.state.acc, 16)), word(vu.state.q), word(vu.state.p),
                 vu.state.i, vu.state.mac, vu.state.clip, vu.state.status);
    std::fprintf(stderr, "[p7-vu-values] seq=%u regs=", seq);
    bool first = true;
    // Selected registers are printed as raw words too, since a hash shows that a register differs
    // but not by how much.
    for (unsigned int r : {3u, 5u, 6u, 8u, 9u, 10u, 11u, 12u, 13u, 21u, 24u, 26u, 27u, 29u, 30u}) {
        const VU1Vector& v = vu.state.vf[r];
        std::fprintf(stderr, "%sr%02u:%08x/%08x/%08x/%08x", first ? "" : ",", r, word(v.x), word(v.y), word(v.z),
                     word(v.w));
        first = false;
    }
    std::fprintf(stderr, "\n");
}

void onP7ExecuteEnd() { s_p7RunMarker = -1; }

void onP7Slot(VU1Interpreter& vu, unsigned int pc, unsigned int lower, unsigned int upper, unsigned int lowerOp)
{
    // Only sequence number 1, the second hashed run, is traced slot by slot.
    if (s_p7RunMarker != 1)
        return;
    const VU1State& st = vu.state;
    std::fprintf(stderr, "[p7-vu-step] pc=%04x vf=", pc);
    for (unsigned int r = 0; r < 32; ++r)
        std::fprintf(stderr, "%s%016llx", r ? "," : "", static_cast<unsigned long long>(fnv(&st.vf[r], 16)));
    std::fprintf(stderr, " vi=%016llx acc=%016llx accv=%08x/%08x/%08x/%08x q=%016llx i=%016llx\n",
                 static_cast<unsigned long long>(fnv(st.vi, sizeof(st.vi))),
                 static_cast<unsigned long long>(fnv(&st.acc, 16)), word(st.acc.x), word(st.acc.y), word(st.acc.z),
                 word(st.acc.w), static_cast<unsigned long long>(fnv(&st.q, 4)),
                 static_cast<unsigned long long>(fnv(&st.i, 4)));
    // Splits the instruction words into fields within a small address window. For upper 0x01E21868
    // this prints up=28 dest=f fd=1 fs=3 ft=2. up2 and fd are the same bits, read as an opcode
    // extension or as a register.
    if (pc >= 0x150 && pc <= 0x178)
        std::fprintf(
            stderr, "[p7-vu-decode] pc=%04x up=%02x up2=%02x dest=%x fd=%u fs=%u ft=%u lo=%02x lit=%u lis=%u lid=%u\n",
            pc, upper & 0x3F, (upper >> 6) & 0x1F, (upper >> 21) & 0xF, (upper >> 6) & 0x1F, (upper >> 11) & 0x1F,
            (upper >> 16) & 0x1F, lower >> 25, (lower >> 16) & 0x1F, (lower >> 11) & 0x1F, (lower >> 6) & 0x1F);
    if (lowerOp >= 16 && lowerOp <= 28 && pc <= 0x278)
        std::fprintf(stderr, "[p7-vu-flag-op] pc=%04x op=%02x vi1=%04x mac=%04x clip=%06x status=%03x\n", pc, lowerOp,
                     static_cast<unsigned>(st.vi[1]) & 0xFFFF, st.mac & 0xFFFF, st.clip & 0xFFFFFF, st.status & 0xFFF);
    // This slot is still printed, then the trace stops for the rest of the run.
    if (pc == 0x278)
        s_p7RunMarker = -1;
}

void onP7Kick(VU1Interpreter& vu, unsigned int pc, unsigned int addr16, const unsigned char* packet, unsigned int bytes)
{
    // Needs 16 bytes for a whole tag and stops after 200000 lines, which bounds the log.
    if (!jxoVuStep().p7Trace || !s_p7Phase || s_p7KickLines >= 200000 || bytes < 16)
        return;
    ++s_p7KickLines;
    std::uint64_t tag;
    std::memcpy(&tag, packet, 8);
    std::fprintf(stderr,
                 "[p7-vu] seq=%u phase=%u entry=%04x pc=%04x addr=%04x bytes=%u nloop=%u flg=%u nreg=%u prim=%03x\n",
                 s_p7Runs - 1, 7u, vu.entryPc, pc, addr16, bytes, static_cast<unsigned>(tag & 0x7FFF),
                 static_cast<unsigned>((tag >> 58) & 3), static_cast<unsigned>(tag >> 60),
                 static_cast<unsigned>((tag >> 47) & 0x7FF));
}

// Counts, per entry address, the packets that set a chosen texture base. Wrapped packets are
// skipped because the scan reads the packet straight through.
void onTexCensus(unsigned int entryPc, const unsigned char* packet, unsigned int bytes, bool wrapped)
{
    const unsigned int t = jxoVuStep().texEntry;
    if (t == 0 || wrapped)
        return;
    static std::map<unsigned int, unsigned long long> entries;
    static unsigned long long matches = 0;
    // The first A+D write to TEX0_1 or TEX0_2 whose TBP0 is t.
    for (unsigned int at = 0; at + 16 <= bytes; at += 16) {
        std::uint64_t lo, hi;
        std::memcpy(&lo, packet + at, 8);
        std::memcpy(&hi, packet + at + 8, 8);
        const unsigned addr = static_cast<unsigned>(hi & 0xFF);
        // Tags are not parsed; each quadword is tested as an A+D pair, with the register address
        // in the low byte of the upper half and TBP0 in the low 14 bits of the lower half. The
        // return below makes a packet count at most once.
        if ((addr == 6 || addr == 7) && (lo & 0x3FFF) == t) {
            entries[entryPc]++;
            if (++matches % 20000 == 0) {
                std::fprintf(stderr, "[tex-entry] tbp0=%u entries:", t);
                for (const auto& [pc, n] : entries)
                    std::fprintf(stderr, " %04x:%llu", pc, n);
                std::fprintf(stderr, "\n");
            }
            return;
        }
    }
}

// Compares what a flag test yields with the current MAC flags and with the delayed ones. With mask
// 0x00F0, live 0x0010 and delayed 0x0100 the results are 0x10 and 0, which counts as a flip. Two
// different nonzero results do not, since only zero against nonzero matters here.
void onFmand(unsigned int entryPc, unsigned int pc, unsigned int is, std::uint32_t viIs, std::uint32_t liveMac,
             std::uint32_t delayedMac)
{
    static std::atomic<unsigned> total{0}, white{0}, instantNz{0}, delayedNz{0}, flips{0}, flipsWhite{0};
    static std::chrono::steady_clock::time_point first;
    static long lastSecond = -1;
    const auto now = std::chrono::steady_clock::now();
    if (total.load() == 0)
        first = now;
    const double t = std::chrono::duration<double>(now - first).count();
    const std::uint32_t mask = viIs & 0xFFFF;
    const std::uint32_t instant = mask & (liveMac & 0xFFFF);
    const std::uint32_t delayed = mask & (delayedMac & 0xFFFF);
    const unsigned n = ++total;
    if (entryPc == 0x20)
        ++white;
    if (instant != 0)
        ++instantNz;
    if (delayed != 0)
        ++delayedNz;
    if ((instant == 0) != (delayed == 0)) {
        const unsigned f = ++flips;
        if (entryPc == 0x20)
            ++flipsWhite;
        // Details are limited to the first 40 flips; the summary keeps counting them.
        if (f <= 40)
            std::fprintf(
                stderr,
                "[vu0fmand] FLIP t=%.2fs total=%u entryPC=0x%02x pc=0x%03x instant_mac=0x%02x delayed_mac(4slot)=0x%02x "
                "vi[%u]_mask=0x%04x instant_result=0x%02x delayed_result=0x%02x\n",
                t, n, entryPc, pc, liveMac & 0xFFFF, delayedMac & 0xFFFF, is, mask, instant, delayed);
    }
    const long second = static_cast<long>(t);
    // Prints at most one summary per elapsed whole second, and only when a call arrives. Starting
    // from -1 makes the first call print one.
    if (second != lastSecond) {
        lastSecond = second;
        std::fprintf(
            stderr,
            "[vu0fmand] SUMMARY t=%.2fs total=%u total_white(entryPC=0x20)=%u instant_nz=%u delayed_nz=%u flips=%u "
            "flips_white=%u last_entryPC=0x%02x last_instant_mac=0x%02x last_delayed_mac=0x%02x\n",
            t, n, white.load(), instantNz.load(), delayedNz.load(), flips.load(), flipsWhite.load(), entryPc,
            liveMac & 0xFFFF, delayedMac & 0xFFFF);
    }
}

// The caller must hold the counters mutex, because the map is walked here while other threads
// could insert into it.
void vu1DiagDumpLocked(const char* name, const std::map<unsigned int, unsigned long long>& counts)
{
    std::fprintf(stderr, "[vu1diag] %s:", name);
    for (const auto& [pc, n] : counts)
        std::fprintf(stderr, " 0x%x=%llu", pc, n);
    std::fprintf(stderr, "\n");
}

void onP7ExecuteEnd();

void onExecuteEnd(VU1Interpreter& vu)
{
    onP7ExecuteEnd();
    StepRun& st = step();
    // Closes the one step trace and flushes its large buffer, so the whole run is on disk even if
    // the process later dies.
    if (st.active) {
        st.active = false;
        st.done = true;
        std::fflush(jxoVuStep().stepTrace);
    }
    if (!jxoVuStep().counters)
        return;
    Vu1Diag& c = counters();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.mscalTotal++;
    c.mscalByPc[vu.entryPc]++;
    if (s_curRunCarLive) {
        c.mscalTotalCar++;
        c.mscalByPcCar[vu.entryPc]++;
    }
    if (s_runKicks == 0)
        c.emptyByPc[vu.entryPc]++;
    const auto now = std::chrono::steady_clock::now();
    // The period is checked only when a run ends, so no report appears while no runs finish. The
    // lock is held through the report and the file writes below, which keeps the totals
    // consistent.
    if (now - c.lastDump < std::chrono::seconds(2))
        return;
    c.lastDump = now;
    std::fprintf(
        stderr,
        "[vu1diag] ---- mscalTotal=%llu xgkickSkipOverflow=%llu xgkickSkipEmpty=%llu approach9f0=%llu approach19e8=%llu ----\n",
        c.mscalTotal, c.skipOverflow, c.skipEmpty, c.approach9f0.load(), c.approach19e8.load());
    vu1DiagDumpLocked("mscalByPc ", c.mscalByPc);
    vu1DiagDumpLocked("emptyByPc ", c.emptyByPc);
    vu1DiagDumpLocked("xgkickByPc", c.xgkickByPc);
    std::fprintf(stderr, "[vu1diag] ==== CAR-LIVE only: mscalTotalCar=%llu ====\n", c.mscalTotalCar);
    vu1DiagDumpLocked("mscalByPcCar ", c.mscalByPcCar);
    vu1DiagDumpLocked("xgkickByPcCar", c.xgkickByPcCar);
    // Each report overwrites these files, so they hold the memory as it was at the latest report.
    if (const char* prefix = jxoVuStep().dumpPrefix) {
        writeRaw(std::string(prefix) + ".code", vu.code, vu.codeSize);
        writeRaw(std::string(prefix) + ".data", vu.dataMem, vu.dataSize);
        if (vu.memory != nullptr && vu.memory->getRDRAM() != nullptr)
            writeRaw(std::string(prefix) + ".eeram", vu.memory->getRDRAM(), 32u * 1024 * 1024);
    }
}

// Saves vf29 and vf30 so that onSlotEnd can tell whether the slot changed them.
void onSlotBegin(VU1Interpreter& vu)
{
    if (jxoVuStep().matrixTrace) {
        s_matrixBefore[0] = vu.state.vf[29];
        s_matrixBefore[1] = vu.state.vf[30];
    }
}

void onP7Slot(VU1Interpreter& vu, unsigned int pc, unsigned int lower, unsigned int upper, unsigned int lowerOp);

void onSlotEnd(VU1Interpreter& vu, unsigned int pc, unsigned int lower, unsigned int upper, unsigned int lowerOp)
{
    const SlotDiagSettings& s = jxoVuStep();
    if (s.p7Trace)
        onP7Slot(vu, pc, lower, upper, lowerOp);
    // Counts slots executed in two address ranges, both ends included. Relaxed order is enough
    // because the counts guard no other data.
    if (s.counters) {
        if (pc >= 0x950 && pc <= 0x9F0)
            counters().approach9f0.fetch_add(1, std::memory_order_relaxed);
        if (pc >= 0x1948 && pc <= 0x19E8)
            counters().approach19e8.fetch_add(1, std::memory_order_relaxed);
    }
    // The comparison is by bits, so a change from 0 to -0 is reported, while a write of the same
    // value is not.
    if (s.matrixTrace
        && (std::memcmp(&s_matrixBefore[0], &vu.state.vf[29], 16) != 0
            || std::memcmp(&s_matrixBefore[1], &vu.state.vf[30], 16) != 0)) {
        const std::uint32_t phase = vu.memory != nullptr ? vu.memory->read32(kPhaseWord) : 0xFFFFFFFFu;
        const VU1Vector& b0 = s_matrixBefore[0];
        const VU1Vector& b1 = s_matrixBefore[1];
        const VU1Vector& a0 = vu.state.vf[29];
        const VU1Vector& a1 = vu.state.vf[30];
        std::fprintf(
            stderr,
            "[vu-matrix-write] phase=%u pc=%04x upper=%08x lower=%08x vi2=%04x before=%08x/%08x/%08x/%08x,%08x/%08x/%08x/%08x "
            "after=%08x/%08x/%08x/%08x,%08x/%08x/%08x/%08x\n",
            phase, pc, upper, lower, static_cast<unsigned>(vu.state.vi[2]) & 0xFFFF, word(b0.x), word(b0.y), word(b0.z),
            word(b0.w), word(b1.x), word(b1.y), word(b1.z), word(b1.w), word(a0.x), word(a0.y), word(a0.z), word(a0.w),
            word(a1.x), word(a1.y), word(a1.z), word(a1.w));
    }
    StepRun& st = step();
    if (!st.active)
        return;
    std::FILE* f = s.stepTrace;
    std::fprintf(f, "%05u pc=%04x U=%08x L=%08x", st.line, pc, upper, lower);
    const VU1State& now = vu.state;
    // The first line has no earlier state to compare with, so it shows just the address and the
    // instruction words. Later lines list only what changed since the previous slot.
    if (st.line != 0) {
        const VU1State& was = st.previous;
        for (unsigned r = 0; r < 32; ++r) {
            if (std::memcmp(&was.vf[r], &now.vf[r], 16) != 0)
                std::fprintf(f, " vf%02u=%08x,%08x,%08x,%08x", r, word(now.vf[r].x), word(now.vf[r].y),
                             word(now.vf[r].z), word(now.vf[r].w));
        }
        for (unsigned r = 0; r < 16; ++r) {
            if (was.vi[r] != now.vi[r])
                std::fprintf(f, " vi%02u=%08x", r, static_cast<unsigned>(now.vi[r]) & 0xFFFF);
        }
        if (std::memcmp(&was.acc, &now.acc, 16) != 0)
            std::fprintf(f, " acc=%08x,%08x,%08x,%08x", word(now.acc.x), word(now.acc.y), word(now.acc.z),
                         word(now.acc.w));
        if (word(was.q) != word(now.q))
            std::fprintf(f, " q=%08x", word(now.q));
        if (was.i != now.i)
            std::fprintf(f, " i=%08x", now.i);
        if (word(was.p) != word(now.p))
            std::fprintf(f, " p=%08x", word(now.p));
        if (was.mac != now.mac)
            std::fprintf(f, " mac=%08x", now.mac);
        if (was.status != now.status)
            std::fprintf(f, " status=%08x", now.status);
        if (was.clip != now.clip)
            std::fprintf(f, " clip=%08x", now.clip);
        // Compares memory in 16-byte steps and prints the byte address of each changed quadword.
        // The second bound keeps the comparison inside the saved copy.
        for (std::uint32_t a = 0; a + 16 <= vu.dataSize && a + 16 <= st.data.size(); a += 16) {
            if (std::memcmp(st.data.data() + a, vu.dataMem + a, 16) != 0) {
                std::uint32_t q[4];
                std::memcpy(q, vu.dataMem + a, 16);
                std::fprintf(f, " mem[%04x]=%08x,%08x,%08x,%08x", a, q[0], q[1], q[2], q[3]);
            }
        }
    }
    std::fprintf(f, "\n");
    // The new baseline is stored only after all differences are printed. Copying all of data
    // memory for each slot is slow, but it happens in the traced run alone.
    st.previous = now;
    st.data.assign(vu.dataMem, vu.dataMem + vu.dataSize);
    ++st.line;
}

// Counts a kick reported as overflowing. It leaves s_runKicks alone, so by itself it does not keep
// a run out of emptyByPc.
void onXgkickOverflow(VU1Interpreter&)
{
    if (!jxoVuStep().counters)
        return;
    Vu1Diag& c = counters();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.skipOverflow++;
}

} // namespace jxo::vu::diag

// Saves the machine state, code and data passed in as one file. The folder must already exist,
// since fopen does not create it.
void vuProgCapture(const VU1State& state, const unsigned char* code, unsigned int codeSize, const unsigned char* data,
                   unsigned int dataSize, unsigned int startPc, unsigned int itop, unsigned int top)
{
    const jxo::vu::diag::CaptureSettings& settings = jxo::vu::diag::captureSettings();
    if (settings.folder == nullptr)
        return;
    // VU work runs on one thread at a time.
    static unsigned long long calls = 0;
    static unsigned int captures = 0;
    ++calls;
    // With every set to 3, calls 3, 6 and 9 are captured, until kMaxCaptures files have been
    // started.
    if (calls % settings.every != 0 || captures >= jxo::vu::diag::kMaxCaptures)
        return;
    char name[4096];
    std::snprintf(name, sizeof(name), "%s/%05u-%04x.vucap", settings.folder, captures, startPc);
    std::FILE* f = std::fopen(name, "wb");
    if (f == nullptr)
        return;
    // File layout: this 16-byte header, the raw state struct, then code and data if given. No
    // sizes are stored, so a reader must know them and use the same VU1State layout.
    const std::uint32_t head[4] = {0x50564343u /* "CCVP" */, startPc, itop, top};
    std::fwrite(head, 1, sizeof(head), f);
    std::fwrite(&state, 1, sizeof(state), f);
    if (code != nullptr)
        std::fwrite(code, 1, codeSize, f);
    if (data != nullptr)
        std::fwrite(data, 1, dataSize, f);
    std::fclose(f);
    // Reached only if the file could be opened, so a failed open does not use up a number or count
    // towards the limit.
    ++captures;
}
