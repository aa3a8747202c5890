// Loading over SIF: IOP modules are only recorded (no IOP code runs; the services they would offer are
// host code), and an EE executable's loadable segments are read from the host file that its console
// path translates to, straight into guest memory.
#include "runtime/syscalls/ps2_file_io.h"
#include "runtime/syscalls/ps2_syscalls.h"
#include "runtime/syscalls/ps2_syscalls_detail.h"

#include "runtime/machine/ps2_address_map.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "runtime/stubs/ps2_stubs.h"
#include "common/Fnv1a.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

using ps2_syscalls::detail::readLe32;
using ps2_syscalls::detail::setReturn;

// A string with no NUL in this many bytes is cut here, so module paths that agree up to the limit
// share one key.
constexpr std::uint32_t kModulePathLimit = 260;
constexpr std::uint32_t kElfStringLimit = 252;
// A module loaded from memory is identified by this many leading bytes alone; buffers that agree
// in them get the same id.
constexpr std::uint32_t kBufferHashBytes = 2048;
constexpr std::uint64_t kBufferHashBasis = 0x14650FB0739D0383ull;

// Shared by all calls, so the limit on failure lines counts across the whole run and not per path.
std::atomic<std::uint32_t> s_elfFailureLines{0};

// Built byte by byte, so neither host alignment nor host byte order matters: 34 12 gives 0x1234.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// A guest string read as RDRAM bytes, whatever the address (no scratchpad window).
std::string readRdramString(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t limit)
{
    std::string text;
    for (std::uint32_t i = 0; i < limit; ++i) {
        // The mask is applied to each byte, so a string that reaches the end of RDRAM goes on at
        // offset 0 and never indexes past the array.
        const char byte = static_cast<char>(rdram[(address + i) & ps2_map::kRdramMask]);
        if (byte == '\0')
            break;
        text.push_back(byte);
    }
    return text;
}

// Folds A to Z only, whatever the host locale, so a key is the same on every machine.
std::string lowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The module table's id for `key`: the existing record's, counted again, or a new one.
std::int32_t recordModule(const std::string& path, const std::string& key)
{
    // Held from the lookup to the insertion; otherwise two threads could both miss the key and
    // take the same new id.
    std::lock_guard<std::mutex> lock(g_sif_module_mutex);
    const auto byPath = g_sif_module_id_by_path.find(key);
    if (byPath != g_sif_module_id_by_path.end()) {
        const auto record = g_sif_modules_by_id.find(byPath->second);
        // A path entry whose id has no record falls through, gets a new id, and its mapping is
        // overwritten below.
        if (record != g_sif_modules_by_id.end()) {
            record->second.loaded = true;
            ++record->second.refCount;
            return record->second.id;
        }
    }
    std::int32_t id = g_next_sif_module_id;
    // Ids start at 1, which keeps them apart from the -1 that the loaders return on failure. A
    // counter of 0 gives id 1 and leaves 2 as the next.
    if (id < 1)
        id = 1;
    g_next_sif_module_id = id + 1;
    // The record keeps the path as the guest wrote it; only the key is folded. The count starts at
    // 1 for this load.
    g_sif_modules_by_id[id] = SifModuleRecord{id, path, key, 1, true};
    g_sif_module_id_by_path[key] = id;
    return id;
}

bool readExact(std::istream& in, std::uint64_t offset, std::uint8_t* out, std::size_t size)
{
    // An earlier short read leaves the fail bit set, and seekg would then fail too, so the state
    // is cleared before each seek.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in)
        return false;
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
    // A short read is a failure, but the bytes that did arrive are already in `out`.
    return in && static_cast<std::size_t>(in.gcount()) == size;
}

} // namespace

namespace ps2_syscalls {

// Makes spellings of one path compare equal: "\DIR\MOD.IRX;1" becomes "DIR/MOD.IRX". A device
// prefix stays, so "cdrom0:\MOD.IRX;1" becomes "cdrom0:/MOD.IRX". Case is left to the caller.
std::string normalizePs2PathSuffix(std::string path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
    const std::size_t semicolon = path.find(';');
    // The suffix is cut only when everything after the first semicolon is digits; "A;1B" and "A;"
    // stay whole.
    if (semicolon != std::string::npos && semicolon + 1 < path.size()) {
        bool digits = true;
        for (std::size_t i = semicolon + 1; i < path.size(); ++i)
            digits = digits && std::isdigit(static_cast<unsigned char>(path[i])) != 0;
        if (digits)
            path.resize(semicolon);
    }
    std::size_t lead = 0;
    while (lead < path.size() && (path[lead] == '/' || path[lead] == '\\'))
        ++lead;
    return path.substr(lead);
}

void SifLoadModule(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t address = detail::a0(ctx);
    if (!rdram || address == 0) {
        setReturn(ctx, -1);
        return;
    }
    const std::string path = readRdramString(rdram, address, kModulePathLimit);
    const std::string key = lowerAscii(normalizePs2PathSuffix(path));
    // Empty for an empty string and also for a path made only of slashes, since the leading ones
    // are stripped.
    if (key.empty()) {
        setReturn(ctx, -1);
        return;
    }
    setReturn(ctx, recordModule(path, key));
}

void sceSifLoadModule(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    SifLoadModule(rdram, ctx, runtime);
}

void sceSifLoadModuleBuffer(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t address = detail::a0(ctx);
    if (!rdram || address == 0) {
        setReturn(ctx, -1);
        return;
    }
    std::uint64_t hash = kBufferHashBasis;
    for (std::uint32_t k = 0; k < kBufferHashBytes; ++k)
        hash = Fnv1a::Step64(hash, rdram[(address + k) & ps2_map::kRdramMask]);
    // The prefix takes 13 characters, the hash 16 and the NUL one, so 30 of the 40 bytes are used.
    char path[40];
    std::snprintf(path, sizeof path, "iopbuf:fnv64:%016llx", static_cast<unsigned long long>(hash));
    // The text has no slash, semicolon or capital letter, so the key equals the path and the same
    // content finds its old record.
    const std::int32_t id = recordModule(path, lowerAscii(normalizePs2PathSuffix(path)));
    ctx->gpr[2].low = static_cast<std::uint32_t>(id);
    ctx->gpr[2].high = 0;
}

// Looks for the MIPS register information block, first among the program headers, then among the
// section headers. A failed read ends the search at once. On false, `gp` is left unchanged.
bool tryExtractElfGpValue(std::istream& in, const SifElfHeader& header, std::uint32_t& gp)
{
    std::uint8_t entry[40];
    std::uint64_t blockOffset = 0;
    bool found = false;
    for (std::uint32_t i = 0; i < header.phnum && !found; ++i) {
        if (!readExact(in, header.phoff + static_cast<std::uint64_t>(i) * header.phentsize, entry, 32))
            return false;
        // The file size sits at offset 16 of a program header but at offset 20 of a section
        // header, hence the different offsets in the two loops. A block under 24 bytes could not
        // hold the gp word.
        if (readLe32(entry) == 0x70000000u && readLe32(entry + 16) >= 24) {
            blockOffset = readLe32(entry + 4);
            found = true;
        }
    }
    for (std::uint32_t j = 0; j < header.shnum && !found; ++j) {
        if (!readExact(in, header.shoff + static_cast<std::uint64_t>(j) * header.shentsize, entry, 40))
            return false;
        if (readLe32(entry + 4) == 0x70000006u && readLe32(entry + 20) >= 24) {
            blockOffset = readLe32(entry + 16);
            found = true;
        }
    }
    std::uint8_t block[24];
    if (!found || !readExact(in, blockOffset, block, sizeof block))
        return false;
    // The gp value is the last word of the block, after the general register mask and four
    // coprocessor masks: 4 + 16 = 20.
    gp = readLe32(block + 20);
    return true;
}

// Returns 0 or 0xFFFFFFFF. Segments are written as their headers are read, so a failure at a later
// one leaves the earlier ones in guest memory.
std::uint32_t runSifLoadElfPart(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t pathAddress,
                                const std::string&, std::uint32_t dataAddress)
{
    constexpr std::uint32_t kFailed = 0xFFFFFFFFu;
    if (!rdram || !ctx || pathAddress == 0)
        return kFailed;
    // The path runs to its NUL or to the end of RDRAM, never shorter: a path cut early names another file.
    const std::string path =
        readRdramString(rdram, pathAddress, ps2_map::kRdramSize - (pathAddress & ps2_map::kRdramMask));
    if (path.empty())
        return kFailed;
    const std::string host = translatePs2Path(path.c_str());
    if (host.empty())
        return kFailed;

    // The section name does not choose segments: every loadable segment is loaded.
    const char* reason = nullptr;
    SifElfHeader header;
    std::uint32_t loaded = 0;
    std::uint32_t gp = 0;
    std::ifstream in(host, std::ios::binary);
    std::uint8_t raw[52];
    if (!in) {
        reason = "failed to open ELF";
    } else if (!readExact(in, 0, raw, sizeof raw)) {
        reason = "failed to read ELF header";
    } else {
        header.magic = readLe32(raw);
        header.type = le16(raw + 16);
        header.machine = le16(raw + 18);
        header.entry = readLe32(raw + 24);
        header.phoff = readLe32(raw + 28);
        header.shoff = readLe32(raw + 32);
        header.phentsize = le16(raw + 42);
        header.phnum = le16(raw + 44);
        header.shentsize = le16(raw + 46);
        header.shnum = le16(raw + 48);
        // The magic is the bytes 7F 45 4C 46 read as a little-endian word; machine 8 is MIPS and
        // type 2 a fixed-address executable. This is checked before guest memory is touched.
        if (header.magic != 0x464C457Fu || header.machine != 8 || header.type != 2)
            reason = "not a MIPS executable ELF";
        else if (header.phnum == 0)
            reason = "ELF has no loadable segments";
    }
    for (std::uint32_t j = 0; !reason && j < header.phnum; ++j) {
        std::uint8_t ph[32];
        // The stride comes from the file, while the fields used lie in the first 32 bytes of each
        // entry.
        if (!readExact(in, header.phoff + static_cast<std::uint64_t>(j) * header.phentsize, ph, sizeof ph)) {
            reason = "failed to read ELF program headers";
            break;
        }
        const std::uint32_t type = readLe32(ph), offset = readLe32(ph + 4), vaddr = readLe32(ph + 8);
        const std::uint32_t filesz = readLe32(ph + 16), memsz = readLe32(ph + 20);
        // Type 1 is a loadable segment. One with no memory size is skipped and does not count as
        // loaded.
        if (type != 1 || memsz == 0)
            continue;
        // Without this check the size of the zero fill would wrap: memsz 0x100 less filesz 0x200
        // is 0xFFFFFF00.
        if (memsz < filesz) {
            reason = "ELF segment filesz > memsz";
            break;
        }
        // Bounds in 64 bits: a file-controlled size near 2^32 must not wrap past the check.
        std::uint8_t* destination = nullptr;
        // The scratchpad, its mirror with bit 31 set included: the address map gives both its offsets.
        if (runtime && ps2_map::inScratchpadWindow(vaddr)) {
            const std::uint64_t at = runtime->memory.translateAddress(vaddr);
            if (at + memsz > ps2_map::kScratchpadSize) {
                reason = "ELF scratchpad segment out of range";
                break;
            }
            std::uint8_t* scratchpad = ps2ScratchpadHostPtrStorage();
            if (!scratchpad) {
                reason = "failed to read ELF segment payload";
                break;
            }
            destination = scratchpad + at;
        } else {
            // With no runtime there is no translation, and every address, scratchpad ones
            // included, is taken as an RDRAM offset.
            const std::uint64_t at = runtime ? runtime->memory.translateAddress(vaddr) : (vaddr & ps2_map::kRdramMask);
            if (at + memsz > ps2_map::kRdramSize) {
                reason = "ELF RDRAM segment out of range";
                break;
            }
            destination = rdram + at;
        }
        if (filesz != 0 && !readExact(in, offset, destination, filesz)) {
            reason = "failed to read ELF segment payload";
            break;
        }
        // The rest of the segment must read as zero, whatever guest memory held before. With
        // filesz 0x1200 and memsz 0x1800, 0x600 bytes are cleared; with filesz 0, the whole
        // segment is.
        std::memset(destination + filesz, 0, memsz - filesz);
        ++loaded;
    }
    // Reached when the file has program headers but none that put anything in memory.
    if (!reason && loaded == 0)
        reason = "ELF has no loadable segments";
    // A missing gp does not fail the load. This must come before the close, as it reads headers
    // from the same stream.
    if (!reason && !tryExtractElfGpValue(in, header, gp))
        gp = 0;
    in.close();

    if (reason) {
        // Only the log line is limited; the caller gets the failure value each time.
        if (detail::underLimit(s_elfFailureLines, 16)) {
            std::ostringstream line;
            line << "[SifLoadElfPart] failed path=\"" << boundedForLog(path) << "\" host=\"" << boundedForLog(host)
                 << "\" reason=" << reason << "\n";
            std::cerr << line.str();
        }
        return kFailed;
    }
    // Zero stands for "not found", so a block that states gp as 0 also falls back to the caller's
    // own gp, register 28.
    if (gp == 0)
        gp = static_cast<std::uint32_t>(ctx->gpr[28].low);
    if (dataAddress != 0) {
        // Each word of the record by the guest address rule at its own address, inside its region.
        std::uint8_t* words[4];
        // All four words are resolved before any is written, so a bad address leaves the record
        // untouched, though the segments are already loaded.
        for (std::uint32_t k = 0; k < 4; ++k) {
            words[k] = getMemRange(rdram, dataAddress + 4 * k, 4);
            if (!words[k])
                return kFailed;
        }
        // Entry point, gp, the caller's stack pointer (register 29) and a zero word, in the order
        // the guest reads them from `dataAddress`.
        const std::uint32_t record[4] = {header.entry, gp, static_cast<std::uint32_t>(ctx->gpr[29].low), 0};
        for (std::uint32_t k = 0; k < 4; ++k)
            detail::writeLe32(words[k], record[k]);
    }
    return 0;
}

void SifLoadElfPart(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    std::string section;
    if (rdram && detail::a1(ctx) != 0)
        section = readRdramString(rdram, detail::a1(ctx), kElfStringLimit);
    // A null or empty section name means "all".
    if (section.empty())
        section = "all";
    // The cast turns the failure value 0xFFFFFFFF into -1.
    setReturn(ctx, static_cast<std::int32_t>(
                       runSifLoadElfPart(rdram, ctx, runtime, detail::a0(ctx), section, detail::a2(ctx))));
}

void sceSifLoadElfPart(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    SifLoadElfPart(rdram, ctx, runtime);
}

} // namespace ps2_syscalls
