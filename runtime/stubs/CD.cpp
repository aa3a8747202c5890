// The CD library's reads: LBN ranges of the unpacked disc's files (or of a configured image) delivered
// into guest memory or the IOP heap, synchronously, with each request told to guest time so that the
// game's CD callback runs at a fixed point of a deterministic run.
#include "runtime/stubs/ps2_cd.h"
#include "runtime/stubs/ps2_iop_heap.h"
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/ps2_r5900_context.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/ps2_runtime.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace ps2_stubs {

// Searched by sector range in findCdFileByLbn, not by its string key.
std::unordered_map<std::string, CdFileEntry> g_cdFiles;
// Set where a read fails and cleared by a successful readHostRange; sceCdGetError reports it
// without clearing it.
bool g_cdError = false;
// The sector after the last successful read. Failed requests leave it alone.
std::uint32_t g_cdReadPos = 0;

namespace {

constexpr std::uint32_t kRdramBytes = ps2_map::kRdramSize;
// Upper bound on a chain, so a table without an end marker cannot keep the loop in sceCdReadChain
// running on through guest memory.
constexpr std::uint32_t kChainEntries = 64;
constexpr std::uint32_t kUnresolvedRequestLines = 32;

// These three fields cache the image size for one path. A change of path, or an earlier failed
// size query, makes tryGetCdImageTotalSectors ask the file system again.
std::string g_cdImagePathCache;
std::uint64_t g_cdImageBytes = 0;
bool g_cdImageSizeValid = false;
std::atomic<std::uint32_t> g_cdReadCbFunc{0};
std::uint32_t g_cdUnresolvedLogs = 0;
// Staging buffer for a single read, and the payload handed to the runtime's record. It is kept per
// thread so that its storage is reused without being shared.
thread_local std::vector<std::uint8_t> completedPayload;

std::uint32_t arg(const R5900Context* ctx, int reg) { return static_cast<std::uint32_t>(ctx->gpr[reg].low); }

// Takes a signed value so that -1 fills all 64 low bits.
void setResult(R5900Context* ctx, std::int64_t value)
{
    ctx->gpr[2].low = static_cast<std::uint64_t>(value);
    ctx->gpr[2].high = 0;
}

std::uint32_t readLe32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
           | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// An LBN that a file of the map or the image holds.
bool lbnKnown(std::uint32_t lbn)
{
    if (findCdFileByLbn(lbn))
        return true;
    std::uint64_t imageSectors = 0;
    return tryGetCdImageTotalSectors(imageSectors) && lbn < imageSectors;
}

// Whether missing host data is worth waiting for: the source the read takes (the file whose range
// holds lbn, else the image) holds the whole range. A range that leaves that source, or one with no
// source, fails the same way however long one waits.
bool rangeMapped(std::uint32_t lbn, std::uint32_t sectors)
{
    // Summed in 64 bits so that a range near the top of the LBN space does not wrap. For a file
    // with firstLbn 100 and 10 sectors, LBN 105 with 5 sectors ends at 110 and fits; 6 sectors do
    // not.
    const std::uint64_t end = static_cast<std::uint64_t>(lbn) + sectors;
    if (const CdFileEntry* entry = findCdFileByLbn(lbn))
        return end <= static_cast<std::uint64_t>(entry->firstLbn) + entry->sectorCount;
    std::uint64_t imageSectors = 0;
    return tryGetCdImageTotalSectors(imageSectors) && lbn < imageSectors && end <= imageSectors;
}

// One look for the data; false leaves the decision to wait to the caller.
bool readOnce(std::uint32_t lbn, std::uint32_t sectors, std::uint8_t* destination, std::uint64_t length)
{
    // A mapped file takes precedence over the image, and a range that leaves the file fails
    // without falling back to the image.
    if (const CdFileEntry* entry = findCdFileByLbn(lbn)) {
        const std::uint64_t offset = static_cast<std::uint64_t>(lbn - entry->firstLbn) * kCdSectorBytes;
        if (static_cast<std::uint64_t>(lbn) + sectors > static_cast<std::uint64_t>(entry->firstLbn) + entry->sectorCount
            || offset > entry->sizeBytes) {
            g_cdError = true;
            return false;
        }
        // The last sector of a file is usually only partly filled. With 2048-byte sectors, the
        // third sector of a 5000-byte file starts at 4096 and has 904 bytes to read; readHostRange
        // fills the other 1144 with zeros.
        const std::uint64_t count = std::min<std::uint64_t>(length, entry->sizeBytes - offset);
        return readHostRange(entry->hostPath, offset, destination, length, count);
    }
    const std::string& image = PS2Runtime::getIoPaths().cdImagePath;
    if (image.empty()) {
        std::fprintf(stderr, "sceCdRead unresolved LBN 0x%x sectors=%u (no mapped file and no configured CD image)\n",
                     lbn, sectors);
        g_cdError = true;
        return false;
    }
    std::uint64_t imageSectors = 0;
    // When the image size cannot be determined this check is skipped, and opening or reading the
    // file decides the outcome.
    if (tryGetCdImageTotalSectors(imageSectors)
        && !(lbn < imageSectors && static_cast<std::uint64_t>(lbn) + sectors <= imageSectors)) {
        g_cdError = true;
        return false;
    }
    return readHostRange(image, static_cast<std::uint64_t>(lbn) * kCdSectorBytes, destination, length, length);
}

struct CdReadArgs {
    std::uint32_t lbn;
    std::uint32_t sectors;
    std::uint32_t buffer;
};

// Checks the size and destination before any host access and stages the data in completedPayload,
// so a failed host read leaves guest memory as it was.
bool attemptRead(const CdReadArgs& request, bool iop, PS2Runtime* runtime, std::uint8_t* rdram)
{
    if (request.sectors > kCdMaxSectorsPerRead) {
        g_cdError = true;
        return false;
    }
    const std::uint64_t length = static_cast<std::uint64_t>(request.sectors) * kCdSectorBytes;
    std::uint32_t destination = 0;
    if (!iop) {
        destination = request.buffer & ps2_map::kRdramMask;
        // Written as a subtraction from the RDRAM size so that no sum can overflow. A read that
        // would cross the end of RDRAM is refused, not wrapped.
        if (!rdram || length > kRdramBytes - destination) {
            g_cdError = true;
            return false;
        }
    } else {
        destination = request.buffer & ~0x40000000u;
        // Held just for this check and released before the host read, which may wait. The heap can
        // change in between, so the result of writeIopHeapBytes is checked as well.
        std::lock_guard<std::mutex> lock(g_sifHeapMutex);
        if (findContainingIopBlockLocked(destination, length) == g_sifHeapAllocations.end()) {
            g_cdError = true;
            return false;
        }
    }
    // An empty request succeeds once its destination is valid, without looking up the LBN or
    // touching the host.
    if (request.sectors == 0)
        return true;
    completedPayload.assign(static_cast<std::size_t>(length), 0);
    if (!gate3ReadCdHost(request.lbn, request.sectors, completedPayload.data(), length, runtime,
                         iop ? "sceCdReadIOPm" : "sceCdRead")) {
        completedPayload.clear();
        return false;
    }
    if (!iop) {
        std::memcpy(rdram + destination, completedPayload.data(), static_cast<std::size_t>(length));
    } else if (!writeIopHeapBytes(destination, completedPayload.data(), length)) {
        completedPayload.clear();
        g_cdError = true;
        return false;
    }
    return true;
}

// Shared body of sceCdRead and sceCdReadIOPm: try the arguments as given, then other orders, then
// tell the runtime the outcome and set the guest's result.
void readRouted(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool iop)
{
    completedPayload.clear();
    const std::uint32_t a0 = arg(ctx, 4);
    const std::uint32_t a1 = arg(ctx, 5);
    const std::uint32_t a2 = arg(ctx, 6);
    CdReadArgs request{a0, a1, a2};
    bool ok = attemptRead(request, iop, runtime, rdram);
    // Other orders are tried only if a0 names no known sector. A failure with a known LBN is a
    // real read failure and must not be turned into a read of something else.
    if (!ok && !lbnKnown(a0)) {
        // Callers that passed the arguments in another order: try the orders that name a known LBN.
        for (const CdReadArgs& candidate :
             {CdReadArgs{a2, a1, a0}, CdReadArgs{a1, a0, a2}, CdReadArgs{a1, a2, a0}, CdReadArgs{a2, a0, a1}}) {
            if (candidate.sectors > kCdMaxSectorsPerRead || !lbnKnown(candidate.lbn))
                continue;
            if (attemptRead(candidate, iop, runtime, rdram)) {
                request = candidate;
                ok = true;
                break;
            }
        }
    }
    if (!ok) {
        if (g_cdUnresolvedLogs < kUnresolvedRequestLines) {
            ++g_cdUnresolvedLogs;
            std::fprintf(stderr, "[sceCdRead] unresolved request pc=0x%x ra=0x%x a0=0x%x a1=0x%x a2=0x%x\n", ctx->pc,
                         static_cast<std::uint32_t>(ctx->gpr[31].low), a0, a1, a2);
        }
        // A failed request is reported with the guest's own argument order and an empty payload.
        request = {a0, a1, a2};
        completedPayload.clear();
    }
    if (runtime)
        runtime->gate3RecordCdReadV1(iop ? "sceCdReadIOPm" : "sceCdRead", request.lbn, request.sectors, iop, ok,
                                     completedPayload);
    if (ok)
        g_cdReadPos = request.lbn + request.sectors;
    setResult(ctx, ok ? 1 : 0);
}

} // namespace

// Walks the whole map, so the cost grows with the number of files. A range includes its first
// sector and excludes the one after its last. The pointer refers into g_cdFiles and is valid as
// long as that entry stays there.
const CdFileEntry* findCdFileByLbn(std::uint32_t lbn)
{
    for (const auto& [key, entry] : g_cdFiles) {
        (void)key;
        if (lbn >= entry.firstLbn
            && static_cast<std::uint64_t>(lbn) < static_cast<std::uint64_t>(entry.firstLbn) + entry.sectorCount)
            return &entry;
    }
    return nullptr;
}

bool tryGetCdImageTotalSectors(std::uint64_t& sectors)
{
    const std::string& image = PS2Runtime::getIoPaths().cdImagePath;
    if (image.empty())
        return false;
    // While the path stays the same, a size that was read successfully is reused, so an image that
    // grows later is not noticed.
    if (image != g_cdImagePathCache || !g_cdImageSizeValid) {
        std::error_code ec;
        const std::uintmax_t bytes = fs::file_size(image, ec);
        g_cdImagePathCache = image;
        g_cdImageBytes = ec ? 0 : bytes;
        g_cdImageSizeValid = !ec;
        if (ec)
            return false;
    }
    // A partial sector at the end of the image is not counted.
    sectors = g_cdImageBytes / kCdSectorBytes;
    return true;
}

// Reads count bytes and delivers length bytes, the rest being zeros. The destination is written
// after the full read has succeeded, so a short or failed read leaves it unchanged.
bool readHostRange(const std::string& path, std::uint64_t offset, std::uint8_t* destination, std::uint64_t length,
                   std::uint64_t count)
{
    if (!destination || length < count) {
        g_cdError = true;
        return false;
    }
    // Nothing is opened for an empty read, so it succeeds even if the path does not exist.
    if (length == 0) {
        g_cdError = false;
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        g_cdError = true;
        return false;
    }
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in) {
        g_cdError = true;
        return false;
    }
    std::vector<char> scratch(static_cast<std::size_t>(length), 0);
    in.read(scratch.data(), static_cast<std::streamsize>(count));
    if (static_cast<std::uint64_t>(in.gcount()) != count) {
        g_cdError = true;
        return false;
    }
    std::memcpy(destination, scratch.data(), static_cast<std::size_t>(length));
    g_cdError = false;
    return true;
}

// Repeats readOnce until it succeeds or the runtime declines to wait. The runtime is told whether
// one source holds the whole range, since waiting cannot help otherwise. Without a runtime there
// is a single attempt.
bool gate3ReadCdHost(std::uint32_t lbn, std::uint32_t sectors, std::uint8_t* destination, std::uint64_t length,
                     PS2Runtime* runtime, const char* routine)
{
    if (runtime)
        runtime->gate3DiagCdHostV1();
    for (;;) {
        if (readOnce(lbn, sectors, destination, length))
            return true;
        if (!runtime || !runtime->gate3ShouldWaitCdHostV1(routine, lbn, sectors, rangeMapped(lbn, sectors)))
            return false;
        runtime->gate3WaitCdHostV1();
    }
}

void sceCdRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { readRouted(rdram, ctx, runtime, false); }
void sceCdReadIOPm(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    readRouted(rdram, ctx, runtime, true);
}

// Walks a guest table of 16-byte entries holding LBN, sector count and destination, ended by an
// LBN of 0xFFFFFFFF or a count of 0. The first failing entry stops the chain, but the data of
// earlier entries stays in guest memory. Entries are recorded one by one and the chain's
// completion once.
void sceCdReadChain(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t table = arg(ctx, 4);
    const std::vector<std::uint8_t> none;
    auto record = [&](std::uint32_t lbn, std::uint32_t sectors, bool ok, const std::vector<std::uint8_t>& payload) {
        if (runtime)
            runtime->gate3RecordCdReadV1("sceCdReadChain", lbn, sectors, false, ok, payload);
    };
    bool ok = getMemRange(rdram, table, 16) != nullptr;
    for (std::uint32_t i = 0; ok && i < kChainEntries; ++i) {
        // Computed in 64 bits: a table at 0xFFFFFFF8 puts entry 1 at 0x100000008, which is refused
        // instead of wrapping to address 8.
        const std::uint64_t at = static_cast<std::uint64_t>(table) + 16ull * i;
        const std::uint8_t* entry =
            at <= 0xFFFFFFFFull ? getMemRange(rdram, static_cast<std::uint32_t>(at), 16) : nullptr;
        if (!entry) {
            ok = false;
            break;
        }
        const std::uint32_t lbn = readLe32(entry);
        const std::uint32_t sectors = readLe32(entry + 4);
        const std::uint32_t buffer = readLe32(entry + 8);
        if (lbn == 0xFFFFFFFFu || sectors == 0) {
            // A chain that ends at its first entry still leaves one record, a successful read of
            // zero sectors.
            if (i == 0)
                record(0, 0, true, none);
            break;
        }
        const std::uint32_t offset = buffer & ps2_map::kRdramMask;
        const std::uint64_t length = static_cast<std::uint64_t>(sectors) * kCdSectorBytes;
        if (length > kRdramBytes - offset) {
            record(lbn, sectors, false, none);
            g_cdError = true;
            ok = false;
            break;
        }
        // Unlike attemptRead, this reads straight into guest memory, which is why the bounds check
        // above has to come first.
        if (!gate3ReadCdHost(lbn, sectors, rdram + offset, length, runtime, "sceCdReadChain")) {
            record(lbn, sectors, false, none);
            ok = false;
            break;
        }
        // The payload is copied back out of guest memory, so the record holds what was delivered.
        record(lbn, sectors, true, std::vector<std::uint8_t>(rdram + offset, rdram + offset + length));
        g_cdReadPos = lbn + sectors;
    }
    if (runtime)
        runtime->gate3CdRouteCompletedV1("sceCdReadChain", ok);
    setResult(ctx, ok ? 1 : 0);
}

// Reads are finished by the time their routine returns, so there is never one to wait for.
void sceCdSync(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }
void sceCdSyncS(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }
void sceCdGetError(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, g_cdError ? -1 : 0); }
void sceCdInitEeCB(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 1); }

// Returns the previously registered function, as its caller expects from a callback setter. The
// exchange comes before the workload check, so the new function is already stored if the exception
// is thrown.
void sceCdCallback(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t function = arg(ctx, 4);
    const std::uint32_t previous = g_cdReadCbFunc.exchange(function);
    if (!runtime || !runtime->boundWorkload)
        throw std::logic_error("Gate3 CD callback workload unbound");
    // Register 28 is the guest's global pointer; it is stored with the function address as it was
    // at registration.
    runtime->gate3CdCallback = {function, static_cast<std::uint32_t>(ctx->gpr[28].low)};
    setResult(ctx, static_cast<std::int32_t>(previous));
}

} // namespace ps2_stubs
