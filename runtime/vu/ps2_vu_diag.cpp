#include "runtime/vu/ps2_vu_diag.h"

#include "platform/diagnostics_folder.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

namespace jxo::vu::diag {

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
            if (errno == 0 && end != every && *end == '\0' && n > 0 && n <= 0x7FFFFFFF)
                v.every = static_cast<unsigned int>(n);
        }
        return v;
    }();
    return s;
}

namespace {

constexpr std::uint32_t kPhaseWord = 0x00334E94;

unsigned long number(const char* name, unsigned long fallback)
{
    const char* v = jxo::env::nonEmptyOrNull(name);
    return v ? std::strtoul(v, nullptr, 0) : fallback;
}

// The VU1 instance's in-trace state. VU work runs on one thread at a time.
struct InTraceRun {
    unsigned int mscalSeq = 0;
    unsigned int dumps = 0;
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

void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char* format, ...)
{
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
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok ? path : std::string();
}

void put(std::vector<unsigned char>& out, const void* p, std::size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    out.insert(out.end(), b, b + n);
}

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
        v.on = entry != nullptr;
        v.entry = entry ? static_cast<unsigned int>(std::strtoul(entry, nullptr, 0)) : 0;
        const char* phase = jxo::env::nonEmptyOrNull("JXO_VU_INTRACE_PHASE");
        v.phase = phase ? std::strtol(phase, nullptr, 0) : 7;
        v.nloop = static_cast<unsigned int>(number("JXO_VU_INTRACE_NLOOP", 101));
        v.prim = static_cast<unsigned int>(number("JXO_VU_INTRACE_PRIM", 76));
        v.nreg = static_cast<unsigned int>(number("JXO_VU_INTRACE_NREG", 0));
        v.maxDumps = static_cast<unsigned int>(number("JXO_VU_INTRACE_N", 8));
        v.dir = jxo::env::nonEmptyOrNull("JXO_VU_INTRACE_DIR");
        const char* log = jxo::env::nonEmptyOrNull("JXO_VU_INTRACE_LOG");
        if (log != nullptr && std::strcmp(log, "1") == 0) {
            v.log = stderr;
        } else if (log != nullptr && log[0] != '0') {
            v.log = std::fopen(log, "w");
            if (v.log != nullptr)
                std::setvbuf(v.log, nullptr, _IOLBF, 0);
        }
        return v;
    }();
    return s;
}

bool hooksWanted()
{
    return jxoVuInTrace().on;
}

void onExecute(VU1Interpreter& vu, PS2Memory* memory, unsigned int startPc, unsigned int itop, unsigned int top)
{
    const InTraceSettings& s = jxoVuInTrace();
    InTraceRun& r = run();
    if (!s.on || r.dumps >= s.maxDumps || !phaseMatches(memory))
        return;
    logLine("[jxo-vu1] mscal seq=%u entry=%04x top=%03x itop=%03x\n", r.mscalSeq, startPc, top, itop);
    ++r.mscalSeq;
    if (startPc != s.entry) {
        r.armed = false;
        return;
    }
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
}

void onXgkick(VU1Interpreter& vu, unsigned int pc, unsigned int addr16, const unsigned char* packet, unsigned int bytes)
{
    const InTraceSettings& s = jxoVuInTrace();
    InTraceRun& r = run();
    if (!s.on || r.dumps >= s.maxDumps || bytes < 16 || !phaseMatches(vu.memory))
        return;
    std::uint64_t tag;
    std::memcpy(&tag, packet, 8);
    const unsigned nloop = static_cast<unsigned>(tag & 0x7FFF);
    const unsigned eop = static_cast<unsigned>((tag >> 15) & 1);
    const unsigned pre = static_cast<unsigned>((tag >> 46) & 1);
    const unsigned prim = static_cast<unsigned>((tag >> 47) & 0x7FF);
    const unsigned flg = static_cast<unsigned>((tag >> 58) & 3);
    const unsigned nreg = static_cast<unsigned>(tag >> 60);
    logLine("[jxo-vu1] xgk seq=%u entry=%04x addr=%04x nloop=%u eop=%u pre=%u prim=%03x flg=%u nreg=%u pending=%d\n",
            r.mscalSeq - 1, vu.entryPc, addr16, nloop, eop, pre, prim, flg, nreg, r.armed ? 1 : 0);
    (void)pc;
    if (!r.armed || nloop != s.nloop || prim != s.prim || (s.nreg != 0 && nreg != s.nreg))
        return;
    const unsigned int number = r.dumps;
    char name[64];
    std::vector<unsigned char> in;
    put(in, r.vf, sizeof(r.vf));
    put(in, r.vi, sizeof(r.vi));
    for (std::uint32_t w : {r.q, r.i, r.mac, r.status, r.clip})
        put(in, &w, 4);
    put(in, r.data.data(), r.data.size());
    const std::uint32_t trailer[4] = {s.entry, r.top, r.itop, static_cast<std::uint32_t>(r.data.size())};
    put(in, "JXO1", 4);
    put(in, trailer, sizeof(trailer));
    std::snprintf(name, sizeof(name), "jxo_in_%04x_%u.bin", s.entry, number);
    const std::string inPath = writeFile(name, in);
    std::snprintf(name, sizeof(name), "jxo_micro_%04x_%u.bin", s.entry, number);
    writeFile(name, r.code);
    std::snprintf(name, sizeof(name), "jxo_out_%04x_%u.bin", s.entry, number);
    writeFile(name, std::vector<unsigned char>(packet, packet + bytes));
    logLine("[jxo-vu1] DUMP %s (mscal seq=%u, xgkick addr=%04x nloop=%u prim=%03x)\n", inPath.c_str(), r.mscalSeq - 1, addr16,
            nloop, prim);
    ++r.dumps;
    r.armed = false;
}

} // namespace jxo::vu::diag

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
    if (calls % settings.every != 0 || captures >= jxo::vu::diag::kMaxCaptures)
        return;
    char name[4096];
    std::snprintf(name, sizeof(name), "%s/%05u-%04x.vucap", settings.folder, captures, startPc);
    std::FILE* f = std::fopen(name, "wb");
    if (f == nullptr)
        return;
    const std::uint32_t head[4] = {0x50564343u /* "CCVP" */, startPc, itop, top};
    std::fwrite(head, 1, sizeof(head), f);
    std::fwrite(&state, 1, sizeof(state), f);
    if (code != nullptr)
        std::fwrite(code, 1, codeSize, f);
    if (data != nullptr)
        std::fwrite(data, 1, dataSize, f);
    std::fclose(f);
    ++captures;
}
