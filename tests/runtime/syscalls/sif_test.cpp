// Loading over SIF and the SIF routines: module records and their keys, EE executables loaded from
// host files into guest memory, SIF DMA between guest memory and the IOP heap, the other-data read,
// command extra data, and the register tables.
#include "runtime/stubs/ps2_iop_heap.h"
#include "runtime/stubs/ps2_stubs.h"
#include "runtime/syscalls/ps2_file_io.h"
#include "runtime/syscalls/ps2_syscalls.h"
#include "sound/kspu2_glue.h"
#include "tests/runtime/syscalls/kernel_kit.h"
#include "common/Fnv1a.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace quorel::kernel_kit;
using testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

// Guest addresses, also used directly as offsets into rdram. Each area has to stay inside the gap
// to the next: the path area is 0x400 bytes, which holds the longest path used here (308
// characters plus NUL), and the DMA records take 16 bytes apiece from kRecords up. The ELF cases
// load at 0x00300000, clear of these areas.
constexpr std::uint32_t kPath = 0x000A0000;
constexpr std::uint32_t kSection = 0x000A0400;
constexpr std::uint32_t kExecData = 0x000A0800;
constexpr std::uint32_t kRecords = 0x000A1000;
constexpr std::uint32_t kSource = 0x000B0000;
constexpr std::uint32_t kTarget = 0x000C0000;

// A small EE executable: loadable segments, optionally a register-information block as a program
// header or as a section, and header fields that a case may spoil.
struct Segment {
    // The case tables fill these fields by position, so their order is part of the format. Type 1
    // is a loadable segment; memsz beyond filesz is the tail that a loader has to zero.
    std::uint32_t type = 1, vaddr = 0, filesz = 0, memsz = 0;
    // Value of the segment's file bytes, chosen per case so that a loaded byte tells which segment
    // or file it came from.
    std::uint8_t fill = 0;
};
// Also filled by position in the case tables: a case that spoils a late field such as truncate
// must spell out the ones before it. The two gp fields use -1 for "no such block", so a gp given
// here has to fit a non-negative int.
struct ElfSpec {
    std::vector<Segment> segments;
    std::uint32_t entry = 0x00300100;
    int reginfoHeaderGp = -1;  // gp through a program header of type 0x70000000
    int reginfoSectionGp = -1; // gp through a section of type 0x70000006
    // Read as little-endian bytes this is 7F 45 4C 46, the ELF signature; type 2 is an executable
    // and machine 8 is MIPS.
    std::uint32_t magic = 0x464C457F;
    std::uint16_t type = 2, machine = 8;
    std::size_t truncate = 0; // keep only this many bytes (0 = all)
};

// Overwrites bytes that already exist, least significant first whatever the host's byte order. It
// does not grow the vector, so the caller must have resized it to at least at + 4.
void le32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void le16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v)
{
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Lays the image out as the 52-byte ELF header, 32 bytes per program header, the payloads in
// header order, then the optional register-information block and its section table. Offsets come
// from the current size of the vector, so each part is appended before its address is written into
// a header.
std::vector<std::uint8_t> buildElf(const ElfSpec& spec)
{
    std::vector<Segment> headers = spec.segments;
    // The block travels as an ordinary program header of 24 file bytes, after the case's own
    // segments, so the loop below gives it an offset and a payload like the others.
    if (spec.reginfoHeaderGp >= 0)
        headers.push_back({0x70000000, 0, 24, 24, 0});
    const std::size_t phoff = 52, phnum = headers.size();
    // With no segments and no block this is 52, a bare header with a program header count of zero,
    // which is what the "no program headers" case needs.
    std::size_t data = phoff + 32 * phnum;
    std::vector<std::uint8_t> out(data, 0);
    le32(out, 0, spec.magic);
    le16(out, 16, spec.type);
    le16(out, 18, spec.machine);
    le32(out, 24, spec.entry);
    le32(out, 28, static_cast<std::uint32_t>(phoff));
    le16(out, 42, 32);
    le16(out, 44, static_cast<std::uint16_t>(phnum));
    le16(out, 46, 40);
    for (std::size_t j = 0; j < phnum; ++j) {
        const Segment& s = headers[j];
        const std::size_t at = phoff + 32 * j;
        // Taken before the resize below, so it is where this payload starts. One segment of 8
        // bytes gives offset 52 + 32 = 84 and leaves the image 92 bytes long.
        const std::size_t offset = out.size();
        le32(out, at, s.type);
        le32(out, at + 4, static_cast<std::uint32_t>(offset));
        le32(out, at + 8, s.vaddr);
        le32(out, at + 16, s.filesz);
        le32(out, at + 20, s.memsz);
        // Only the newly added bytes receive the fill value, so earlier payloads keep theirs. A
        // filesz of 0 adds nothing and leaves the offset pointing at the end of the image.
        out.resize(offset + s.filesz, s.fill);
        // The gp value is the last word of the 24-byte block, at offset 20. It is written after
        // the resize because the bytes do not exist before it.
        if (s.type == 0x70000000)
            le32(out, offset + 20, static_cast<std::uint32_t>(spec.reginfoHeaderGp));
    }
    if (spec.reginfoSectionGp >= 0) {
        const std::size_t block = out.size();
        out.resize(block + 24, 0);
        le32(out, block + 20, static_cast<std::uint32_t>(spec.reginfoSectionGp));
        // The section table follows the block, and its position goes into the ELF header at 32.
        // Entries are 40 bytes, so the second one starts at shoff + 40, with its type at +4, file
        // offset at +16 and size at +20.
        const std::size_t shoff = out.size();
        out.resize(shoff + 80, 0); // a null section, then the block's
        le32(out, shoff + 40 + 4, 0x70000006);
        le32(out, shoff + 40 + 16, static_cast<std::uint32_t>(block));
        le32(out, shoff + 40 + 20, 24);
        le32(out, 32, static_cast<std::uint32_t>(shoff));
        le16(out, 48, 2);
    }
    // Cutting comes last, so the headers still describe the full image. With one segment the
    // payload starts at 84: keeping 40 bytes cuts into the ELF header itself, while keeping 100
    // leaves 16 of the 64 payload bytes.
    if (spec.truncate != 0)
        out.resize(spec.truncate);
    return out;
}

// Gives each case a fresh runtime, an empty disc directory and cleared SIF state. The module
// tables, I/O paths and audio hook are process-wide, so they are reset or restored here rather
// than relying on the new runtime to do it.
class Sif : public testing::Test {
protected:
    void SetUp() override
    {
        runtime = makeRuntime();
        registerKitFunctions(*runtime);
        rdram = runtime->memory.getRDRAM();
        // The process id keeps test processes that run at the same time out of each other's
        // directories. The disc root is the cd subdirectory, which leaves room beside it for a
        // file that is outside the disc.
        root = fs::temp_directory_path() / ("quorel-sif-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "cd");
        savedPaths = PS2Runtime::getIoPaths();
        PS2Runtime::getIoPaths().cdRoot = (root / "cd").string();
        {
            // The ids restart at 1 so that the cases can expect literal ids. Both maps go
            // together, since one finds an id by its path key and the other finds the record by
            // that id.
            std::lock_guard<std::mutex> lock(g_sif_module_mutex);
            g_sif_modules_by_id.clear();
            g_sif_module_id_by_path.clear();
            g_next_sif_module_id = 1;
        }
        ps2_stubs::resetSifState();
        g_gate8AudioHooksV1.onIopWrite = nullptr;
    }
    void TearDown() override
    {
        g_gate8AudioHooksV1.onIopWrite = nullptr;
        PS2Runtime::getIoPaths() = savedPaths;
        fs::remove_all(root);
    }

    // Copies the terminating NUL as well, so a shorter string fully replaces a longer one for a
    // reader that stops at NUL. The address is a plain RDRAM offset; scratchpad addresses and
    // mirrors do not work here.
    void putString(std::uint32_t address, const std::string& text)
    {
        std::memcpy(rdram + address, text.c_str(), text.size() + 1);
    }
    // memcpy allows unaligned guest addresses, and the word is stored in the host's byte order.
    void put(std::uint32_t address, std::uint32_t value) { std::memcpy(rdram + address, &value, 4); }
    std::uint32_t word(std::uint32_t address) const
    {
        std::uint32_t value = 0;
        std::memcpy(&value, rdram + address, 4);
        return value;
    }
    void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes)
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Return values come back in register 2; the cast keeps the low 32 bits and makes 0xFFFFFFFF
    // read as -1.
    static std::int32_t v0(const R5900Context& ctx) { return static_cast<std::int32_t>(ctx.gpr[2].low); }
    // Sets the eight argument registers 4 to 11 and zeroes those not given, so that nothing left
    // by an earlier call reaches a routine with more parameters. Other registers, such as gp, sp
    // and ra, keep their values.
    static void args(R5900Context& ctx, std::initializer_list<std::uint32_t> values)
    {
        const std::uint32_t* a = values.begin();
        for (std::size_t i = 0; i < 8; ++i)
            ctx.gpr[4 + i].low = i < values.size() ? a[i] : 0;
    }
    // Calls a syscall or stub the way translated code does, through the register context. The
    // fixture's one context is reused, so a case can preset gp, sp or pc before the call and read
    // the full result register after it.
    template <typename Routine>
    std::int32_t run(Routine routine, std::initializer_list<std::uint32_t> values)
    {
        args(ctx, values);
        routine(rdram, &ctx, runtime.get());
        return v0(ctx);
    }
    // Leaves the path at kPath after the call, so a later run with {kPath} loads the same name
    // again through another entry point.
    std::int32_t loadModule(const std::string& path)
    {
        putString(kPath, path);
        return run(ps2_syscalls::SifLoadModule, {kPath});
    }
    std::uint32_t refCount(std::int32_t id)
    {
        // Takes the table's own mutex, so it must not be called while the caller already holds it.
        // at() throws for an unknown id instead of adding an empty record.
        std::lock_guard<std::mutex> lock(g_sif_module_mutex);
        return g_sif_modules_by_id.at(id).refCount;
    }
    std::string keyOf(std::int32_t id)
    {
        std::lock_guard<std::mutex> lock(g_sif_module_mutex);
        return g_sif_modules_by_id.at(id).key;
    }

    std::unique_ptr<PS2Runtime> runtime;
    // Borrowed from runtime, which owns the memory; valid only as long as that runtime lives.
    std::uint8_t* rdram = nullptr;
    R5900Context ctx;
    fs::path root;
    PS2Runtime::IoPaths savedPaths;
};

TEST_F(Sif, ModuleKeysNormaliseToOneId)
{
    // Backslashes become slashes, letters become lower case and the numeric version suffix goes,
    // so both spellings share id 1 and the second load only raises its reference count.
    EXPECT_EQ(loadModule("cdrom0:\\MODULES\\SIO2MAN.IRX;1"), 1);
    EXPECT_EQ(loadModule("cdrom0:/modules/sio2man.irx"), 1);
    EXPECT_EQ(refCount(1), 2u);
    EXPECT_EQ(keyOf(1), "cdrom0:/modules/sio2man.irx");
    // Leading slashes of either kind are dropped, however many there are, so these three loads
    // meet in one record with a count of 3.
    EXPECT_EQ(loadModule("/modules/padman.irx"), 2);
    EXPECT_EQ(loadModule("modules/padman.irx"), 2);
    EXPECT_EQ(loadModule("\\\\modules\\padman.irx;12"), 2);
    EXPECT_EQ(refCount(2), 3u);
    // A suffix that is not ";" followed by digits only stays in the key.
    EXPECT_EQ(loadModule("a.irx;"), 3);
    EXPECT_EQ(keyOf(3), "a.irx;");
    EXPECT_EQ(loadModule("a.irx;1a"), 4);
    EXPECT_EQ(keyOf(4), "a.irx;1a");
    // The key here is a.irx, which differs from the two keys that kept their suffix, so a new id
    // is handed out.
    EXPECT_EQ(loadModule("A.IRX"), 5);
    // 300 bytes are read as 260.
    EXPECT_EQ(loadModule(std::string(300, 'm')), 6);
    {
        std::lock_guard<std::mutex> lock(g_sif_module_mutex);
        EXPECT_EQ(g_sif_modules_by_id.at(6).path, std::string(260, 'm'));
    }
    // Nothing to key: -1 and nothing entered.
    EXPECT_EQ(run(ps2_syscalls::SifLoadModule, {0}), -1);
    EXPECT_EQ(loadModule("//"), -1);
    EXPECT_EQ(loadModule(""), -1);
    // kPath still holds the empty string from the loadModule call above, so this stub is refused
    // as well.
    EXPECT_EQ(run(ps2_stubs::sceSifLoadModule, {kPath}), -1);
    putString(kPath, "x.irx");
    // Id 7 directly follows 6: the refused loads used up no id. The syscall version then finds the
    // same record, because both entry points share one table.
    EXPECT_EQ(run(ps2_stubs::sceSifLoadModule, {kPath}), 7);
    EXPECT_EQ(run(ps2_syscalls::sceSifLoadModule, {kPath}), 7);

    // A module image in guest memory: its first 2048 bytes decide the key.
    for (std::uint32_t i = 0; i < 4096; ++i)
        rdram[kSource + i] = static_cast<std::uint8_t>(i * 7);
    // The expected key is worked out here step by step. The start value, the byte order and the
    // 2048-byte length must match the loader's, or the key comparison below fails.
    std::uint64_t h = 0x14650FB0739D0383ull;
    for (std::uint32_t i = 0; i < 2048; ++i)
        h = Fnv1a::Step64(h, static_cast<std::uint8_t>(i * 7));
    char key[40];
    std::snprintf(key, sizeof key, "iopbuf:fnv64:%016llx", static_cast<unsigned long long>(h));
    EXPECT_EQ(run(ps2_stubs::sceSifLoadModuleBuffer, {kSource}), 8);
    // Byte 3000 lies beyond the 2048 that count, so the changed image is still the same module: id
    // 8 again, with a reference count of 2.
    rdram[kSource + 3000] ^= 0xFF; // past the hashed bytes
    EXPECT_EQ(run(ps2_syscalls::sceSifLoadModuleBuffer, {kSource}), 8);
    // Compares the register's low half itself, since v0 narrows it to 32 bits and would hide stray
    // upper bits.
    EXPECT_EQ(ctx.gpr[2].low, 8u);
    EXPECT_EQ(keyOf(8), key);
    EXPECT_EQ(refCount(8), 2u);
    EXPECT_EQ(run(ps2_syscalls::sceSifLoadModuleBuffer, {0}), -1);
}

TEST_F(Sif, ElfPartsLoadSegmentsAndWriteTheExecData)
{
    std::uint8_t* scratchpad = ps2ScratchpadHostPtrStorage();
    ASSERT_NE(scratchpad, nullptr);
    struct Case {
        const char* name;
        ElfSpec spec;
        std::int32_t result;
        const char* reason; // null: no line
        std::uint32_t gp;   // in the exec data on success
    };
    // When an ELF carries no register information, the exec data gets the caller's gp; the stack
    // pointer in it is the caller's in the successful cases.
    const std::uint32_t callerGp = 0x00477770, callerSp = 0x01F00000;
    // The range cases sit right at the limits. The scratchpad ends at 0x70004000, so 0x70003F00
    // with 0x100 bytes fits and 0x101 does not; RDRAM ends at 0x02000000, so 0x01FFFF00 with 0x101
    // bytes is one too many. For a memsz of 0xFFFFFFF0 at 0x00300000, a 32-bit sum wraps to
    // 0x002FFFF0 and would look in range, so that case needs a check that cannot wrap.
    const Case cases[] = {
        {"bss tail and reginfo header",
         {{{1, 0x00300000, 8, 0x20, 0xA1}}, 0x00300100, 0x00481230},
         0,
         nullptr,
         0x00481230},
        {"no file bytes", {{{1, 0x00300000, 0, 0x100, 0}}}, 0, nullptr, callerGp},
        {"reginfo only as a section",
         {{{1, 0x00300000, 4, 4, 0xB2}}, 0x00300100, -1, 0x00499990},
         0,
         nullptr,
         0x00499990},
        {"scratchpad segment to its end", {{{1, 0x70003F00, 0x10, 0x100, 0xC3}}}, 0, nullptr, callerGp},
        {"scratchpad segment past its end",
         {{{1, 0x70003F00, 0x10, 0x101, 0xC3}}},
         -1,
         "ELF scratchpad segment out of range",
         0},
        {"rdram segment past its end", {{{1, 0x01FFFF00, 0, 0x101, 0}}}, -1, "ELF RDRAM segment out of range", 0},
        {"memsz near 2^32", {{{1, 0x00300000, 0, 0xFFFFFFF0, 0}}}, -1, "ELF RDRAM segment out of range", 0},
        {"filesz above memsz", {{{1, 0x00300000, 0x20, 0x10, 0}}}, -1, "ELF segment filesz > memsz", 0},
        {"no loadable segment", {{{4, 0x00300000, 4, 4, 0}}}, -1, "ELF has no loadable segments", 0},
        {"no program headers", {}, -1, "ELF has no loadable segments", 0},
        {"bad magic", {{{1, 0x00300000, 4, 4, 0}}, 0x00300100, -1, -1, 0x464C457E}, -1, "not a MIPS executable ELF", 0},
        {"bad type",
         {{{1, 0x00300000, 4, 4, 0}}, 0x00300100, -1, -1, 0x464C457F, 3},
         -1,
         "not a MIPS executable ELF",
         0},
        {"bad machine",
         {{{1, 0x00300000, 4, 4, 0}}, 0x00300100, -1, -1, 0x464C457F, 2, 40},
         -1,
         "not a MIPS executable ELF",
         0},
        {"short header",
         {{{1, 0x00300000, 4, 4, 0}}, 0x00300100, -1, -1, 0x464C457F, 2, 8, 40},
         -1,
         "failed to read ELF header",
         0},
        {"short payload",
         {{{1, 0x00300000, 0x40, 0x40, 0}}, 0x00300100, -1, -1, 0x464C457F, 2, 8, 100},
         -1,
         "failed to read ELF segment payload",
         0},
    };
    for (const Case& c : cases) {
        writeFile(root / "cd" / "GAME.ELF", buildElf(c.spec));
        // Fills the targets with 0xEE before each case so that nothing from the previous one
        // remains; the same pattern in the exec data shows whether it was written at all.
        std::memset(rdram + 0x00300000, 0xEE, 0x200);
        std::memset(scratchpad + 0x3F00, 0xEE, 0x100);
        std::memset(rdram + kExecData, 0xEE, 16);
        putString(kPath, "cdrom0:\\GAME.ELF;1");
        putString(kSection, c.result == 0 ? ".text" : "");
        // Set anew for each case because the context is shared and args does not touch registers
        // 28 and 29.
        ctx.gpr[28].low = callerGp;
        ctx.gpr[29].low = callerSp;
        testing::internal::CaptureStderr();
        const std::int32_t result = run(ps2_syscalls::SifLoadElfPart, {kPath, kSection, kExecData});
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result) << c.name;
        // The line must quote the guest path as given, with backslash and version suffix, next to
        // the host path it resolved to.
        if (c.reason)
            EXPECT_EQ(err, "[SifLoadElfPart] failed path=\"cdrom0:\\GAME.ELF;1\" host=\""
                               + (root / "cd" / "GAME.ELF").string() + "\" reason=" + c.reason + "\n")
                << c.name;
        else
            EXPECT_EQ(err, "") << c.name;
        if (c.result == 0) {
            // The record is four words: entry, gp, stack pointer and a zero. The exact comparison
            // also catches two words in swapped places.
            const std::vector<std::uint32_t> data = {word(kExecData), word(kExecData + 4), word(kExecData + 8),
                                                     word(kExecData + 12)};
            EXPECT_EQ(data, (std::vector<std::uint32_t>{c.spec.entry, c.gp, callerSp, 0})) << c.name;
        } else {
            // A failed load leaves the record alone, so its first word still shows the fill
            // pattern.
            EXPECT_EQ(word(kExecData), 0xEEEEEEEEu) << c.name;
        }
    }
    // What the successful cases left (the last one is checked by the loop's final state below).
    writeFile(root / "cd" / "GAME.ELF",
              buildElf({{{1, 0x00300000, 8, 0x20, 0xA1}, {1, 0x70003F00, 0x10, 0x100, 0xC3}}}));
    std::memset(rdram + 0x00300000, 0xEE, 0x200);
    std::memset(scratchpad + 0x3F00, 0xEE, 0x100);
    EXPECT_EQ(run(ps2_stubs::sceSifLoadElf, {kPath, 0}), 0); // no exec data: nothing written there
    // The first 8 bytes come from the file, 0x08 to 0x1F is the zeroed tail up to memsz, and 0x20
    // keeps its fill, which shows that the tail stops exactly there.
    EXPECT_EQ(rdram[0x00300007], 0xA1);
    EXPECT_EQ(rdram[0x00300008], 0);
    EXPECT_EQ(rdram[0x0030001F], 0);
    EXPECT_EQ(rdram[0x00300020], 0xEE);
    EXPECT_EQ(scratchpad[0x3F0F], 0xC3);
    EXPECT_EQ(scratchpad[0x3FFF], 0);
    // The scratchpad's mirror with bit 31 set is the scratchpad too, never RDRAM at the same offset.
    writeFile(root / "cd" / "GAME.ELF", buildElf({{{1, 0xF0003F00, 0x10, 0x100, 0xD4}}}));
    std::memset(rdram + 0x3F00, 0xEE, 0x100);
    std::memset(scratchpad + 0x3F00, 0xEE, 0x100);
    EXPECT_EQ(run(ps2_stubs::sceSifLoadElf, {kPath, 0}), 0);
    EXPECT_EQ(scratchpad[0x3F0F], 0xD4);
    EXPECT_EQ(scratchpad[0x3FFF], 0);
    EXPECT_EQ(rdram[0x3F00], 0xEE);
    EXPECT_EQ(rdram[0x3FFF], 0xEE);
    // The memsz near 2^32 touched nothing.
    writeFile(root / "cd" / "GAME.ELF", buildElf({{{1, 0x00300000, 0, 0xFFFFFFF0, 0}}}));
    // The capture only keeps the expected failure line out of the test output; its text was
    // compared in the loop above.
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(ps2_syscalls::sceSifLoadElfPart, {kPath, 0, kExecData}), -1);
    testing::internal::GetCapturedStderr();
    // Still the 0xA1 from the two-segment load: the mirror case wrote to the scratchpad only, and
    // this memory was not refilled in between.
    EXPECT_EQ(rdram[0x00300000], 0xA1);
}

TEST_F(Sif, ElfPathsAndExecDataAddressesAreChecked)
{
    writeFile(root / "cd" / "GAME.ELF", buildElf({{{1, 0x00300000, 4, 4, 0x11}}}));
    // The file exists and would load, with its own fill of 0x22, so only the check on the path can
    // make the load below fail.
    writeFile(root / "outside.elf", buildElf({{{1, 0x00300000, 4, 4, 0x22}}}));
    std::memset(rdram + 0x00300000, 0xEE, 4);
    putString(kPath, "cdrom0:\\..\\outside.elf");
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(ps2_syscalls::SifLoadElfPart, {kPath, 0, 0}), -1);
    EXPECT_EQ(rdram[0x00300000], 0xEE);
    // A long path is read to its NUL: 256 characters whose first 252 name GAME.ELF load GAME.ELF.OLD,
    // and a missing file of 308 characters is reported under its whole name.
    writeFile(root / "cd" / "GAME.ELF.OLD", buildElf({{{1, 0x00300000, 4, 4, 0x33}}}));
    std::string oldPath = "cdrom0:\\";
    // The prefix is 8 characters, 118 times "./" adds 236 and GAME.ELF 8 more, which makes 252. A
    // reader that stopped there would open GAME.ELF and leave 0x11 in memory instead of 0x33.
    for (int i = 0; i < 118; ++i)
        oldPath += "./";
    oldPath += "GAME.ELF";
    ASSERT_EQ(oldPath.size(), 252u);
    putString(kPath, oldPath + ".OLD");
    EXPECT_EQ(run(ps2_syscalls::SifLoadElfPart, {kPath, 0, 0}), 0);
    EXPECT_EQ(rdram[0x00300000], 0x33);
    std::memset(rdram + 0x00300000, 0xEE, 4);
    std::string longPath = "cdrom0:\\";
    for (int i = 0; i < 146; ++i)
        longPath += "./";
    longPath += "NONE.ELF";
    putString(kPath, longPath);
    EXPECT_EQ(run(ps2_syscalls::SifLoadElfPart, {kPath, 0, 0}), -1);
    // This capture spans several calls and holds the output of each, hence the substring checks
    // instead of an exact comparison.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("failed path=\"" + longPath + "\" host="));
    EXPECT_THAT(err, HasSubstr("reason=failed to open ELF\n"));
    EXPECT_EQ(run(ps2_syscalls::SifLoadElfPart, {0, 0, 0}), -1);

    // An exec-data record that would leave RDRAM or the scratchpad is not written (the segments are).
    putString(kPath, "cdrom0:\\GAME.ELF");
    std::memset(rdram + 0x1FFFFF0, 0xEE, 16);
    std::uint8_t* scratchpad = ps2ScratchpadHostPtrStorage();
    std::memset(scratchpad + 0x3FF0, 0xEE, 16);
    // Both addresses leave room for 2 bytes of the 16-byte record before their memory ends. The
    // call reports -1 although the segment is already loaded, so a caller cannot take -1 to mean
    // that guest memory is unchanged.
    for (std::uint32_t address : {0x01FFFFFEu, 0x70003FFEu}) {
        EXPECT_EQ(run(ps2_syscalls::SifLoadElfPart, {kPath, 0, address}), -1) << std::hex << address;
        EXPECT_EQ(rdram[0x00300000], 0x11);
    }
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(rdram[0x1FFFFF0 + i], 0xEE) << i;
        EXPECT_EQ(scratchpad[0x3FF0 + i], 0xEE) << i;
    }
    // The last address that fits: 0x70003FF0 plus 16 is exactly the scratchpad's end.
    EXPECT_EQ(run(ps2_syscalls::SifLoadElfPart, {kPath, 0, 0x70003FF0}), 0);
    std::uint32_t entry = 0;
    std::memcpy(&entry, scratchpad + 0x3FF0, 4);
    EXPECT_EQ(entry, 0x00300100u);
}

// Counts the runs of a DMAC handler; the nested one calls sceSifSetDma again from inside.
int s_handlerRuns = 0;
// Greater than zero while the nested DMA runs. That DMA dispatches the same handler, which would
// otherwise start another one without end.
int s_nestedDepth = 0;
bool s_stackIntact = false;
// Guest address of the record for the nested DMA; 0 turns nesting off.
std::uint32_t s_nestedRecords = 0;
// Runs as a guest function called by the DMAC dispatch. Its state lives in file-level variables
// because it is registered as a plain function pointer, so a case has to reset them before use.
void dmacHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    ++s_handlerRuns;
    if (s_nestedRecords != 0 && s_nestedDepth == 0) {
        ++s_nestedDepth;
        const std::uint32_t sp = static_cast<std::uint32_t>(ctx->gpr[29].low);
        // The marker goes 64 bytes below the outer handler's stack pointer, into space it could be
        // using. If the nested dispatch started its handler on the same stack top, that area could
        // be overwritten. The mask turns the guest address into an RDRAM offset.
        const std::uint32_t marker = 0x5AFE5AFE;
        std::memcpy(rdram + ((sp - 64) & 0x01FFFFFF), &marker, 4);
        // A separate context keeps the nested call from changing the outer handler's registers, as
        // its arguments and result use the same register numbers.
        R5900Context inner;
        inner.gpr[4].low = s_nestedRecords;
        inner.gpr[5].low = 1;
        ps2_stubs::sceSifSetDma(rdram, &inner, runtime);
        std::uint32_t after = 0;
        std::memcpy(&after, rdram + ((sp - 64) & 0x01FFFFFF), 4);
        s_stackIntact = after == marker && static_cast<std::uint32_t>(ctx->gpr[29].low) == sp;
        --s_nestedDepth;
    }
    ctx->gpr[2].low = 0;
    // Returns to the caller the way translated code does, by putting the return address into pc.
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

// File-level because the audio hook is a plain function pointer, so the lambda assigned to it
// cannot capture anything.
std::vector<std::pair<std::uint32_t, std::uint64_t>> s_hookWrites;

TEST_F(Sif, DmaCopiesValidatedRecordsIntoGuestMemoryAndTheIopHeap)
{
    GuestHold hold(*runtime);
    constexpr std::uint32_t kHandler = 0x00240000;
    // Registers the handler for cause 5 and enables that cause; both are needed before a DMA can
    // reach it.
    runtime->registerFunction(kHandler, &dmacHandler);
    args(ctx, {5, kHandler, 0, 0});
    ps2_syscalls::AddDmacHandler(rdram, &ctx, runtime.get());
    args(ctx, {5});
    ps2_syscalls::EnableDmac(rdram, &ctx, runtime.get());
    s_handlerRuns = 0;
    s_nestedRecords = 0;

    const std::uint32_t block = ps2_stubs::allocateSifHeapBlock(0x1000);
    ASSERT_NE(block, 0u);
    g_gate8AudioHooksV1.onIopWrite = [](std::uint32_t address, const std::uint8_t*, std::uint64_t length) {
        s_hookWrites.emplace_back(address, length);
    };
    s_hookWrites.clear();
    for (std::uint32_t i = 0; i < 0x100; ++i)
        rdram[kSource + i] = static_cast<std::uint8_t>(i);
    // Writes record n as four words: source, destination, size and a zero. The size is signed, so
    // a negative one can be passed on purpose.
    const auto record = [&](int n, std::uint32_t source, std::uint32_t destination, std::int32_t size) {
        put(kRecords + 16 * n, source);
        put(kRecords + 16 * n + 4, destination);
        put(kRecords + 16 * n + 8, static_cast<std::uint32_t>(size));
        put(kRecords + 16 * n + 12, 0);
    };
    const auto dma = [&](std::uint32_t first, std::uint32_t count) {
        return run(ps2_stubs::sceSifSetDma, {first, count});
    };

    // Refused before anything is looked at, silently.
    testing::internal::CaptureStderr();
    // The count must be 1 to 32 and the record address non-zero. These refusals return 0 like a
    // failed copy but write no line.
    EXPECT_EQ(dma(kRecords, 0), 0);
    EXPECT_EQ(dma(kRecords, 33), 0);
    EXPECT_EQ(dma(0, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s_handlerRuns, 0);

    // A good record into RDRAM and one into the heap: ids follow one another, cause 5 runs once each.
    std::memset(rdram + kTarget, 0xEE, 0x40);
    std::memset(rdram + block, 0xEE, 0x40);
    record(0, kSource, kTarget, 0x10);
    record(1, kSource + 0x10, block + 0x20, 0x20);
    record(2, kSource, kTarget + 0x30, 0);  // skipped
    record(3, kSource, kTarget + 0x30, -4); // skipped
    const std::int32_t first = dma(kRecords, 4);
    EXPECT_GE(first, 1);
    // One call is one dispatch, however many of its records copy something: here two copy and two
    // are skipped.
    EXPECT_EQ(s_handlerRuns, 1);
    EXPECT_EQ(rdram[kTarget + 0xF], 0x0F);
    EXPECT_EQ(rdram[kTarget + 0x10], 0xEE);
    EXPECT_EQ(rdram[kTarget + 0x30], 0xEE);
    std::uint8_t heap[0x20] = {};
    ASSERT_TRUE(ps2_stubs::readIopHeapBytes(block + 0x20, heap, sizeof heap));
    EXPECT_EQ(heap[0], 0x10);
    EXPECT_EQ(heap[0x1F], 0x2F);
    EXPECT_EQ(rdram[block + 0x20], 0xEE); // guest RDRAM at the heap's addresses is another memory
    // The hook hears of the heap copy only, with its destination and length; the copy into RDRAM
    // is not reported.
    EXPECT_EQ(s_hookWrites, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{block + 0x20, 0x20}}));
    // All records skipped: still a DMA, a new id, one dispatch.
    record(0, kSource, kTarget, 0);
    EXPECT_EQ(dma(kRecords, 1), first + 1);
    EXPECT_EQ(s_handlerRuns, 2);
    // Through the syscall (bit 30 on the heap destination is ignored).
    record(0, kSource, (block + 0x40) | 0x40000000u, 4);
    // The same routine reached through the kernel's dispatch as syscall 119; the ids continue in
    // the same sequence, and this is the handler's third run.
    EXPECT_EQ(kernel(rdram, &ctx, runtime.get(), 119, kRecords, 1), first + 2);
    ASSERT_TRUE(ps2_stubs::readIopHeapBytes(block + 0x40, heap, 4));
    EXPECT_EQ(heap[3], 3);

    // Failures: nothing of the DMA is copied, one line each, no dispatch.
    struct Failure {
        const char* name;
        std::uint32_t source, destination;
        std::int32_t size;
    };
    // Each entry breaks one rule. The block is 0x1000 bytes, so 0x20 bytes at offset 0xFF0 end at
    // 0x1010, past it; 0x2000001 is one byte over 32 MiB; 0xFFFFFFF0 plus 0x20 wraps to 0x10 in 32
    // bits and must not pass as a low address.
    const Failure failures[] = {
        {"heap window outside every block", kSource, 0x01A80000, 0x10},
        {"bit-30 source", 0x50000000, kTarget, 0x10},
        {"scratchpad mirror source", 0xF0000000, kTarget, 0x10},
        {"past the heap block", kSource, block + 0xFF0, 0x20},
        {"over 32 MiB", kSource, kTarget, 0x2000001},
        {"past 2^32", 0xFFFFFFF0, kTarget, 0x20},
    };
    for (const Failure& f : failures) {
        std::memset(rdram + kTarget, 0xEE, 0x40);
        // The valid record comes first, so its untouched target proves that the whole list is
        // checked before the first byte is copied.
        record(0, kSource, kTarget + 0x20, 0x10); // a good record first
        record(1, f.source, f.destination, f.size);
        testing::internal::CaptureStderr();
        EXPECT_EQ(dma(kRecords, 2), 0) << f.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "sceSifSetDma failed dmat=0xa1000 count=0x2\n") << f.name;
        EXPECT_EQ(rdram[kTarget + 0x20], 0xEE) << f.name;
    }
    EXPECT_EQ(s_handlerRuns, 3);
    // A record that does not fit guest memory is a failure too.
    put(0x01FFFFF8, kSource);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dma(0x01FFFFF8, 1), 0);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("sceSifSetDma failed dmat=0x1fffff8 count=0x1"));

    // A handler that starts another DMA: the nested dispatch leaves the outer handler's stack alone.
    put(kRecords + 0x100, kSource);
    put(kRecords + 0x104, kTarget);
    put(kRecords + 0x108, 4);
    s_nestedRecords = kRecords + 0x100;
    s_stackIntact = false;
    record(0, kSource, kTarget, 4);
    // The syscall got first + 2 and the failures took no id. The nested DMA completes inside the
    // outer one's dispatch and takes first + 3, so the outer call returns first + 4.
    EXPECT_EQ(dma(kRecords, 1), first + 4);
    // Three runs before, plus the outer handler and the nested one.
    EXPECT_EQ(s_handlerRuns, 5);
    EXPECT_TRUE(s_stackIntact);
    s_nestedRecords = 0;
    EXPECT_EQ(run(ps2_stubs::sceSifDmaStat, {static_cast<std::uint32_t>(first)}), -1);
    EXPECT_EQ(run(ps2_stubs::isceSifSetDma, {kRecords, 0}), 0);
}

TEST_F(Sif, OtherDataAndCommandExtraData)
{
    const std::uint32_t block = ps2_stubs::allocateSifHeapBlock(0x100);
    ASSERT_NE(block, 0u);
    std::uint8_t bytes[0x40];
    for (int i = 0; i < 0x40; ++i)
        bytes[i] = static_cast<std::uint8_t>(0x80 + i);
    ASSERT_TRUE(ps2_stubs::writeIopHeapBytes(block, bytes, sizeof bytes));
    constexpr std::uint32_t kRecord = 0x000D0000;
    std::memset(rdram + kRecord, 0xEE, 32);
    std::memset(rdram + kTarget, 0xEE, 0x40);
    EXPECT_EQ(run(ps2_stubs::sceSifGetOtherData, {kRecord, block + 4, kTarget, 8}), 0);
    // The source starts 4 bytes into the block, so the first byte is 0x84 and the eighth 0x8B; the
    // byte after them keeps its fill.
    EXPECT_EQ(rdram[kTarget], 0x84);
    EXPECT_EQ(rdram[kTarget + 7], 0x8B);
    EXPECT_EQ(rdram[kTarget + 8], 0xEE);
    // Source, destination and size are stored at offsets 16, 20 and 24 of the receive record; the
    // word before them is not touched.
    EXPECT_EQ(word(kRecord + 12), 0xEEEEEEEEu);
    EXPECT_EQ(word(kRecord + 16), block + 4);
    EXPECT_EQ(word(kRecord + 20), kTarget);
    EXPECT_EQ(word(kRecord + 24), 8u);
    // From guest memory too, with a receive record at RDRAM's end: each word goes to its own guest
    // address, and the one that would straddle the end is not written.
    rdram[kSource] = 0x42;
    std::memset(rdram + 0x1FFFFE0, 0xEE, 32);
    std::memset(rdram, 0xEE, 16);
    // Here the source word falls at 0x01FFFFFE and would cross the end, so it is dropped. The
    // destination word at 0x02000002 and the size word at 0x02000006 wrap to offsets 2 and 6,
    // which is why both are read from rdram + 2 and byte 1 must keep its fill.
    EXPECT_EQ(run(ps2_stubs::sceSifGetOtherData, {0x01FFFFEE, kSource, kTarget, 1}), 0);
    EXPECT_EQ(rdram[kTarget], 0x42);
    EXPECT_EQ(rdram[0x1FFFFFE], 0xEE);
    EXPECT_EQ(rdram[0x1FFFFFF], 0xEE);
    EXPECT_EQ(rdram[1], 0xEE);
    std::uint32_t wrapped[2] = {};
    std::memcpy(wrapped, rdram + 2, 8);
    EXPECT_EQ(wrapped[0], kTarget);
    EXPECT_EQ(wrapped[1], 1u);

    testing::internal::CaptureStderr();
    // A size of 0 succeeds without a message, so the captured text below starts with the oversized
    // request.
    EXPECT_EQ(run(ps2_stubs::sceSifGetOtherData, {kRecord, block, kTarget, 0}), 0);
    EXPECT_EQ(run(ps2_stubs::sceSifGetOtherData, {kRecord, block, kTarget, 0x2000001}), -1);
    std::memset(rdram + kRecord, 0xEE, 32);
    EXPECT_EQ(run(ps2_stubs::sceSifGetOtherData, {kRecord, 0x01A80000, kTarget, 8}), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "sceSifGetOtherData rejected oversized transfer size=0x2000001\n"
                   "sceSifGetOtherData copy failed src=0x1a80000 dst=0xc0000 size=0x8\n");
    // The receive record is filled in only after the copy succeeded.
    EXPECT_EQ(word(kRecord + 16), 0xEEEEEEEEu);

    // Extra data of a command: 1 unless a copy into the heap window failed.
    struct Send {
        std::uint32_t source, destination, size;
        std::int32_t result;
    };
    // A zero source, destination or size means there is nothing to copy, and the answer is 1. The
    // block is 0x100 bytes, so 4 bytes at offset 0xFE overrun it and give 0. The unusable source
    // 0x50000000 still gives 1, because its destination is guest memory and not the heap window.
    for (const Send& s :
         {Send{0, kTarget, 4, 1}, Send{kSource, 0, 4, 1}, Send{kSource, kTarget, 0, 1},
          Send{kSource, block + 0x80, 4, 1}, Send{kSource, 0x01A80000, 4, 0}, Send{kSource, block + 0xFE, 4, 0},
          Send{0x50000000, kTarget, 4, 1}, Send{kSource, 0x01A80000, 0x2000001, 0}})
        EXPECT_EQ(run(ps2_stubs::sceSifSendCmd, {1, 2, 3, s.source, s.destination, s.size}), s.result)
            << std::hex << s.source << " " << s.destination << " " << s.size;
    ASSERT_TRUE(ps2_stubs::readIopHeapBytes(block + 0x80, bytes, 1));
    EXPECT_EQ(bytes[0], 0x42);
}

TEST_F(Sif, RegistersHandlersAndFixedAnswers)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(ps2_stubs::sceSifGetReg, {4}), 0x20000);
    // A set returns the previous value, here the seeded one. Register 7 starts at 0, so the next
    // two calls return 0 and then 5.
    EXPECT_EQ(run(ps2_stubs::sceSifSetReg, {4, 5}), 0x20000);
    EXPECT_EQ(run(ps2_stubs::sceSifSetReg, {7, 5}), 0);
    EXPECT_EQ(run(ps2_stubs::sceSifSetReg, {7, 6}), 5);
    EXPECT_EQ(run(ps2_stubs::sceSifGetReg, {7}), 6);
    EXPECT_EQ(run(ps2_stubs::sceSifGetReg, {0x99}), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // Registers 7 and 0x99 leave no line: only some registers are logged.
    EXPECT_EQ(err, "[sceSifGetReg] reg=0x4 value=0x20000 pc=0x0 ra=0x0\n"
                   "[sceSifSetReg] reg=0x4 prev=0x20000 value=0x5 pc=0x0 ra=0x0\n");
    // The logs stop after 128 lines each; the seeding starts them again.
    testing::internal::CaptureStderr();
    // The read of register 4 above already used one of the 128 lines, so these 200 reads print
    // 127. sceSifExitCmd then restarts the count, and the read after it adds the last line.
    for (int i = 0; i < 200; ++i)
        run(ps2_stubs::sceSifGetReg, {2});
    EXPECT_EQ(run(ps2_stubs::sceSifExitCmd, {}), 0);
    ctx.pc = 0x123;
    run(ps2_stubs::sceSifGetReg, {0x80000002});
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(static_cast<int>(std::count(lines.begin(), lines.end(), '\n')), 127 + 1);
    EXPECT_THAT(lines, HasSubstr("[sceSifGetReg] reg=0x80000002 value=0x0 pc=0x123 ra=0x0\n"));

    EXPECT_EQ(run(ps2_stubs::sceSifSetSreg, {3, 9}), 0);
    EXPECT_EQ(run(ps2_stubs::sceSifSetSreg, {3, 10}), 9);
    EXPECT_EQ(run(ps2_stubs::sceSifGetSreg, {3}), 10);
    EXPECT_EQ(run(ps2_stubs::sceSifAddCmdHandler, {0x80000010, 0x00250000, 7}), 0);
    EXPECT_EQ(run(ps2_stubs::sceSifAddCmdHandler, {0x80000011, 0x00250100, 7}), 0);
    EXPECT_EQ(run(ps2_stubs::sceSifRemoveCmdHandler, {0x80000011}), 0);
    // Removing a command that has no handler is answered with 0 too, and the remaining entry
    // stays.
    EXPECT_EQ(run(ps2_stubs::sceSifRemoveCmdHandler, {0x12}), 0);
    {
        std::lock_guard<std::mutex> lock(ps2_stubs::g_sifCmdStateMutex);
        EXPECT_EQ(ps2_stubs::g_sifCmdHandlers.size(), 1u);
        EXPECT_EQ(ps2_stubs::g_sifCmdHandlers.at(0x80000010), 0x00250000u);
    }
    EXPECT_EQ(run(ps2_stubs::sceSifSetCmdBuffer, {0x00260000, 16}), 0);
    EXPECT_EQ(run(ps2_stubs::sceSifSetCmdBuffer, {0x00270000, 16}), 0x00260000);
    // Returns the buffer set last by sceSifSetCmdBuffer. The system command buffer is kept apart,
    // so its first set below returns 0 and not this address.
    EXPECT_EQ(run(ps2_stubs::sceSifGetDataTable, {}), 0x00270000);
    EXPECT_EQ(run(ps2_stubs::sceSifSetSysCmdBuffer, {0x00280000}), 0);
    EXPECT_EQ(run(ps2_stubs::sceSifSetSysCmdBuffer, {0x00290000}), 0x00280000);
    // The sceSifExitCmd call above put register 7 back to 0, so it is set again to give
    // sceSifInitCmd something to leave alone.
    run(ps2_stubs::sceSifSetReg, {7, 6});
    EXPECT_EQ(run(ps2_stubs::sceSifInitCmd, {}), 0); // changes nothing
    EXPECT_EQ(run(ps2_stubs::sceSifGetReg, {7}), 6);

    // sceSifExitCmd reseeds everything; so does the start of a run.
    EXPECT_EQ(run(ps2_stubs::sceSifExitCmd, {}), 0);
    EXPECT_EQ(run(ps2_stubs::sceSifGetReg, {4}), 0x20000);
    EXPECT_EQ(run(ps2_stubs::sceSifGetReg, {7}), 0);
    EXPECT_EQ(run(ps2_stubs::sceSifGetSreg, {3}), 0);
    EXPECT_EQ(run(ps2_stubs::sceSifGetDataTable, {}), 0);
    run(ps2_stubs::sceSifSetReg, {7, 1});
    ps2_stubs::resetSifState();
    EXPECT_EQ(run(ps2_stubs::sceSifGetReg, {7}), 0);

    struct Fixed {
        TranslatedFunction routine;
        std::int32_t result;
    };
    const Fixed fixed[] = {
        {ps2_stubs::sceSifExitRpc, 0},       {ps2_stubs::sceSifGetNextRequest, 0},  {ps2_stubs::sceSifRpcLoop, 0},
        {ps2_stubs::sceSifLoadFileReset, 0}, {ps2_stubs::sceSifSetDChain, 0},       {ps2_stubs::isceSifSetDChain, 0},
        {ps2_stubs::sceSifStopDma, 0},       {ps2_stubs::sceSifWriteBackDCache, 0}, {ps2_stubs::sceSifExecRequest, 0},
        {ps2_stubs::sceSifIsAliveIop, 1},    {ps2_stubs::sceSifSyncIop, 1},         {ps2_stubs::sceSifResetIop, 1},
        {ps2_stubs::sceSifRebootIop, 1},
    };
    for (const Fixed& f : fixed) {
        // A non-zero upper half shows that each routine writes the whole result register and not
        // just its low part.
        ctx.gpr[2].high = 0x1234;
        EXPECT_EQ(run(f.routine, {0x55, 0x66}), f.result);
        EXPECT_EQ(ctx.gpr[2].high, 0u);
    }
    // These two hand back an argument: the first one for sceSifGetIopAddr, the second for
    // sceSifSetIopAddr.
    EXPECT_EQ(run(ps2_stubs::sceSifGetIopAddr, {0x1A00010, 0x22}), 0x1A00010);
    EXPECT_EQ(run(ps2_stubs::sceSifSetIopAddr, {0x11, 0x1A00020}), 0x1A00020);

    // The RPC entry points are the kernel's: a bind reaches the client table.
    GuestHold hold(*runtime);
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        // Makes sceSifInitRpc start from the uninitialised state whatever an earlier test in this
        // process left; the flag is shared, so it is changed under its mutex.
        g_rpc_initialized = false;
    }
    EXPECT_EQ(run(ps2_stubs::sceSifInitRpc, {}), 0);
    EXPECT_EQ(run(ps2_stubs::sceSifBindRpc, {0x000D0000, 0x80000593, 0}), 0);
    // No server with this number is registered yet, so the bind stores a substitute server address
    // at offset 36 of the client record. Registering the server below replaces it with 0x000D2000
    // without a second bind.
    EXPECT_EQ(word(0x000D0000 + 36), 0x01F10000u);
    EXPECT_EQ(run(ps2_stubs::sceSifCheckStatRpc, {0x000D0000}), 0);
    EXPECT_EQ(run(ps2_stubs::sceSifSetRpcQueue, {0x000D1000, 1}), 0);
    EXPECT_EQ(run(ps2_stubs::sceSifRegisterRpc, {0x000D2000, 0x80000593, 0, 0, 0, 0, 0x000D1000}), 0);
    EXPECT_EQ(word(0x000D0000 + 36), 0x000D2000u);
    // The removals return the address of the record they took out. The server goes before its
    // queue, since it is looked up through that queue's address.
    EXPECT_EQ(run(ps2_stubs::sceSifRemoveRpc, {0x000D2000, 0x000D1000}), 0x000D2000);
    EXPECT_EQ(run(ps2_stubs::sceSifRemoveRpcQueue, {0x000D1000}), 0x000D1000);
}

} // namespace
