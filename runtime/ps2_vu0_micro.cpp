// VU0 microprograms started from EE code: the register copies between the calling context and the VU0
// interpreter, the run itself, the burst interface of native code and the three VU0 diagnostics.
#include "ps2_runtime.h"
#include "runtime/vu/ps2_vu1.h"

#include "runtime/switches/ps2_env.h"
#include "common/Fnv1a.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>

namespace {

// Size in bytes of the code memory and of the data memory alike. At eight bytes per instruction
// slot it gives 512 possible entry slots.
constexpr std::uint32_t kVu0MemorySize = 4096;
// Passed to both aotLean and execute, so the two routes run under the same limit.
constexpr std::uint32_t kVu0Budget = 4096;

// The guest routine whose microprograms the white log follows.
constexpr std::uint32_t kWhiteSiteBegin = 0x222EB8;
// Works out to 0x223E97; the range test in executeVU0Microprogram includes this address.
constexpr std::uint32_t kWhiteSiteEnd = kWhiteSiteBegin + 4063; // inclusive
// Runs numbered 0 to 59 are logged; later ones still advance the counter but print nothing.
constexpr std::uint32_t kWhiteRuns = 60;

bool vu0DiagOn()
{
    static const bool on = jxo::env::onWhenFirstNotZero("JXO_VU0_DIAG", jxo::env::Lookup::Cached);
    return on;
}

// The white log's folder when the switch names an existing folder, else null.
const std::string* whiteFolder()
{
    // Evaluated once. The string is never freed, so the returned pointer stays valid until the
    // process ends.
    static const std::string* folder = []() -> const std::string* {
        const char* text = jxo::env::nonEmptyOrNull("JXO_VU0_WHITE_DIAG", jxo::env::Lookup::Cached);
        std::error_code ec;
        // With an error code passed in, a failed lookup reads as "not a folder" instead of raising
        // an exception.
        if (!text || !std::filesystem::is_directory(text, ec))
            return nullptr;
        return new std::string(text);
    }();
    return folder;
}

// Looks at the switch text alone, not at the folder. It can therefore be on while whiteFolder
// returns null, and vu0BurstAvailableV1 goes by this answer.
bool whiteSwitchOn()
{
    static const bool on = jxo::env::onWhenFirstNotZero("JXO_VU0_WHITE_DIAG", jxo::env::Lookup::Cached);
    return on;
}

// Executions per entry address, saturating at 4: a table for the slots of micro memory, a map for the rest.
std::uint8_t s_entryTable[kVu0MemorySize / 8];
std::unordered_map<std::uint32_t, std::uint8_t>& entryMap()
{
    static auto* map = new std::unordered_map<std::uint32_t, std::uint8_t>;
    return *map;
}

// Address 0x1F8 uses table slot 63, while 0x1F9 (unaligned) or 0x1000 (past the memory) goes to
// the map, where a first lookup creates a zero count. The returned reference survives later
// insertions, since an unordered_map does not move its elements.
std::uint8_t& entryCounter(std::uint32_t address)
{
    if (address < kVu0MemorySize && address % 8 == 0)
        return s_entryTable[address / 8];
    return entryMap()[address];
}

// JXO_VU0_DIAG: eight entry slots (0 free, else address + 1), their counts and the total.
std::atomic<std::uint32_t> s_diagSlots[8];
std::atomic<std::uint64_t> s_diagCounts[8];
std::atomic<std::uint64_t> s_diagTotal{0};

std::atomic<std::uint32_t> s_whiteRuns{0};
std::atomic<bool> s_whiteFilesWritten{false};

// Claims slots without a lock, in order of first appearance. Once eight different entries hold the
// slots, a ninth is counted in the total alone.
void noteDiagEntry(std::uint32_t address)
{
    // The offset of 1 keeps entry address 0 distinct from a free slot.
    const std::uint32_t key = address + 1;
    for (std::uint32_t k = 0; k < 8; ++k) {
        std::uint32_t held = s_diagSlots[k].load();
        // When the exchange fails, held receives the value another thread stored, so the
        // comparison below still matches if that thread claimed the slot for the same entry.
        if (held == 0 && s_diagSlots[k].compare_exchange_strong(held, key))
            held = key;
        if (held == key) {
            ++s_diagCounts[k];
            break;
        }
    }
    // The atomic increment gives each caller its own total, so a given multiple of 2000 is
    // reported by one caller.
    const std::uint64_t total = ++s_diagTotal;
    if (total % 2000 != 0)
        return;
    std::string line = "[vu0:diag] total=" + std::to_string(total);
    char item[64];
    for (std::uint32_t k = 0; k < 8; ++k) {
        const std::uint32_t held = s_diagSlots[k].load();
        if (held == 0)
            continue;
        std::snprintf(item, sizeof item, " %03x=%llu", held - 1,
                      static_cast<unsigned long long>(s_diagCounts[k].load()));
        line += item;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

struct MemoryDigest {
    std::uint32_t nonZero = 0;
    std::uint64_t fnv = Fnv1a::kOffset64;
};

// A null pointer yields zero non-zero bytes and the bare FNV offset basis, which lets
// executeVU0Microprogram print the digest before it checks the memory.
MemoryDigest digest(const std::uint8_t* bytes)
{
    MemoryDigest d;
    if (!bytes)
        return d;
    for (std::uint32_t k = 0; k < kVu0MemorySize; ++k)
        d.nonZero += bytes[k] != 0;
    d.fnv = jxo::vu::fnv1a64(bytes, kVu0MemorySize);
    return d;
}

void printRegisterLines(std::uint32_t address, const char* direction, const R5900Context& ctx)
{
    for (const unsigned r : {12u, 28u, 31u})
        std::fprintf(stderr, "[vu0:reg] entry=%03x %s vf%u=%g,%g,%g,%g\n", address, direction, r, ctx.vu0Vf[r][0],
                     ctx.vu0Vf[r][1], ctx.vu0Vf[r][2], ctx.vu0Vf[r][3]);
}

// Prints the raw bits of the registers, so negative zero, NaN payloads and the last bits of a
// value can be compared exactly. A two-digit register takes 41 characters, so all 19 add 779.
std::string whiteLine(std::uint32_t n, const char* direction, const R5900Context& ctx, std::uint32_t address)
{
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "[vu0white:%u] %s site=%06x entry=%03x ra=%08x", n, direction, ctx.pc, address,
                  static_cast<std::uint32_t>(ctx.gpr[31].low));
    std::string line = buffer;
    // If the length bound below were reached, registers at the end of this order would be the ones
    // dropped.
    static constexpr unsigned kOrder[19] = {12, 27, 28, 30, 31, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26};
    for (const unsigned r : kOrder) {
        std::uint32_t w[4];
        std::memcpy(w, ctx.vu0Vf[r], sizeof w);
        std::snprintf(buffer, sizeof buffer, " vf%u=%08x,%08x,%08x,%08x", r, w[0], w[1], w[2], w[3]);
        line += buffer;
        if (line.size() > 975)
            break;
    }
    return line;
}

// An existing file is overwritten, a null source leaves an empty file, and a file that cannot be
// opened is skipped silently.
void writeWhiteFile(const std::string& folder, const char* name, const std::uint8_t* bytes)
{
    const std::string path = folder + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return;
    if (bytes)
        std::fwrite(bytes, 1, kVu0MemorySize, file);
    std::fclose(file);
}

// Loads the interpreter from the calling context; copyOut is its counterpart, and a field added to
// one usually belongs in the other. VI registers are sign-extended from 16 bits: 0xFFFF becomes
// -1.
void copyIn(VU1State& state, const R5900Context& ctx)
{
    static_assert(sizeof ctx.vu0Vf == sizeof state.vf);
    std::memcpy(state.vf, ctx.vu0Vf, sizeof state.vf);
    for (unsigned k = 0; k < 16; ++k)
        state.vi[k] = static_cast<std::int16_t>(ctx.vu0Vi[k]);
    std::memcpy(&state.acc, ctx.vu0Acc, sizeof state.acc);
    // One eight-byte copy covers two floats, so P must directly follow Q in both structures.
    std::memcpy(&state.q, &ctx.vu0Q, 8); // Q and P
    state.i = ctx.vu0I;
    state.mac = ctx.vu0Mac;
    state.clip = ctx.vu0Clip;
    state.status = ctx.vu0Status;
}

void copyOut(R5900Context& ctx, const VU1State& state, std::uint32_t clipAtStart)
{
    std::memcpy(ctx.vu0Vf, state.vf, sizeof ctx.vu0Vf);
    for (unsigned k = 0; k < 16; ++k)
        ctx.vu0Vi[k] = static_cast<std::uint16_t>(state.vi[k]);
    std::memcpy(ctx.vu0Acc, &state.acc, sizeof ctx.vu0Acc);
    std::memcpy(&ctx.vu0Q, &state.q, 8);
    ctx.vu0I = state.i;
    ctx.vu0Mac = state.mac;
    ctx.vu0Clip = state.clip;
    ctx.vu0Status = static_cast<std::uint16_t>(state.status);
    ctx.vu0ClipAtStart = clipAtStart;
    // The context counts in eight-byte instructions: a pc of 0x1F8 is stored as 0x3F.
    ctx.vu0Tpc = state.pc / 8;
}

} // namespace

// Copies the context in, runs the microprogram to its end or budget, and copies the result back,
// with the diagnostics placed around the run. The context is the sole source of register values,
// so whatever an earlier run left in the copied fields is overwritten.
void PS2Runtime::executeVU0Microprogram(std::uint8_t*, R5900Context* ctx, std::uint32_t startAddress)
{
    std::uint8_t* code = memory.vu0Code();
    std::uint8_t* data = memory.vu0Data();

    std::uint8_t& counter = entryCounter(startAddress);
    if (counter < 3) {
        const MemoryDigest d = digest(code);
        std::fprintf(stderr, "[vu0:execute] address=%03x code-nonzero=%u code-fnv1a64=%016llx\n", startAddress,
                     d.nonZero, static_cast<unsigned long long>(d.fnv));
    }
    if (counter < 4)
        ++counter;
    // Evaluated after the increment, so it holds for the first three runs of an entry, the same
    // runs that printed a code digest above.
    const bool early = counter < 4;
    if (vu0DiagOn())
        noteDiagEntry(startAddress);
    if (early)
        printRegisterLines(startAddress, "in", *ctx);
    // Without both memories the context is left untouched and no "out" line follows the "in" line.
    if (!code || !data)
        return;

    const std::string* folder = whiteFolder();
    bool whiteLogged = false;
    std::uint32_t whiteRun = 0;
    if (folder && ctx->pc >= kWhiteSiteBegin && ctx->pc <= kWhiteSiteEnd) {
        whiteRun = s_whiteRuns.fetch_add(1);
        if (whiteRun < kWhiteRuns) {
            whiteLogged = true;
            const MemoryDigest d = digest(data);
            std::fprintf(stderr, "[vu0white:%u] datamem nonzero=%u fnv=%016llx vi1=%04x vi2=%04x vi3=%04x\n", whiteRun,
                         d.nonZero, static_cast<unsigned long long>(d.fnv), ctx->vu0Vi[1], ctx->vu0Vi[2],
                         ctx->vu0Vi[3]);
            // The exchange lets just one run write the two files, and it happens before the
            // microprogram starts, so the data file shows its input.
            if (!s_whiteFilesWritten.exchange(true)) {
                writeWhiteFile(*folder, "vu0_code.bin", code);
                writeWhiteFile(*folder, "vu0_data.bin", data);
            }
            std::fprintf(stderr, "%s\n", whiteLine(whiteRun, "in ", *ctx, startAddress).c_str());
        }
    }

    // Must be taken before copyOut overwrites the context's clip flags, because it is reported as
    // vu0ClipAtStart.
    const std::uint32_t clipBefore = ctx->vu0Clip;
    copyIn(vu0.state, *ctx);
    // The aotLean route is tried first; when it returns false, the interpreter runs with identical
    // arguments.
    if (!vu0.aotLean(code, kVu0MemorySize, data, kVu0MemorySize, gs, &memory, startAddress, ctx->vu0Itop, kVu0Budget,
                     ctx->vu0Top))
        vu0.execute(code, kVu0MemorySize, data, kVu0MemorySize, gs, &memory, startAddress, ctx->vu0Itop, kVu0Budget,
                    ctx->vu0Top);
    copyOut(*ctx, vu0.state, clipBefore);

    if (early)
        printRegisterLines(startAddress, "out", *ctx);
    if (whiteLogged)
        std::fprintf(stderr, "%s\n", whiteLine(whiteRun, "out", *ctx, startAddress).c_str());
}

void PS2Runtime::vu0StartMicroProgram(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t startAddress)
{
    executeVU0Microprogram(rdram, ctx, startAddress);
}

// Burst runs bypass the logging in executeVU0Microprogram, so switching on either of these
// diagnostics makes the burst interface unavailable.
bool PS2Runtime::vu0BurstAvailableV1() const
{
    return memory.vu0Code() && memory.vu0Data() && !vu0DiagOn() && !whiteSwitchOn();
}

// Opens a burst: the caller works directly on the returned interpreter state, and nothing reaches
// the context until vu0BurstEndV1. Resetting the run count lets the end tell whether anything ran.
VU1State& PS2Runtime::vu0BurstBeginV1(const R5900Context* ctx)
{
    copyIn(vu0.state, *ctx);
    vu0BurstRunCount = 0;
    vu0SavedClip = ctx->vu0Clip;
    return vu0.state;
}

void PS2Runtime::vu0BurstRunV1(const R5900Context* ctx, std::uint32_t address)
{
    // The caller may have written the state between runs: VI and status back into their 16 bits.
    for (auto& vi : vu0.state.vi)
        vi = static_cast<std::int16_t>(vi);
    vu0.state.status &= 0xFFFFu;
    // Retaken on each run, so the end of the burst reports the clip flags from before the last
    // run, not from before the burst.
    vu0SavedClip = vu0.state.clip;
    std::uint8_t* code = memory.vu0Code();
    std::uint8_t* data = memory.vu0Data();
    if (!code || !data)
        return;
    if (!vu0.aotLean(code, kVu0MemorySize, data, kVu0MemorySize, gs, &memory, address, ctx->vu0Itop, kVu0Budget,
                     ctx->vu0Top))
        vu0.execute(code, kVu0MemorySize, data, kVu0MemorySize, gs, &memory, address, ctx->vu0Itop, kVu0Budget,
                    ctx->vu0Top);
    ++vu0BurstRunCount;
}

// After at least one run the whole state goes back to the context. With none, just the VF
// registers do, and the flags, VI registers and program counter in the context keep their values.
void PS2Runtime::vu0BurstEndV1(R5900Context* ctx)
{
    if (vu0BurstRunCount == 0) {
        std::memcpy(ctx->vu0Vf, vu0.state.vf, sizeof ctx->vu0Vf);
        return;
    }
    copyOut(*ctx, vu0.state, vu0SavedClip);
}
