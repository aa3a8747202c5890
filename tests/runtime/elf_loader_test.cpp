// The executable loader with small synthetic executables: every refusal and its message, segments into
// RDRAM and the scratchpad, zero fill, the heap defaults derived from the image, the module record and
// the host paths.
#include "runtime/ps2_runtime.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using quorel::testing::TempDirTest;
using quorel::testing::writeFile;
using testing::HasSubstr;

struct Segment {
    std::uint32_t type = 1;
    std::uint32_t vaddr = 0x100000;
    std::uint32_t memsz = 0;
    std::vector<std::uint8_t> payload;
    std::uint32_t fileszOverride = 0; // non-zero: the header claims this file size
};

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A MIPS executable: the 52-byte header, the program headers right after it, then the payloads.
std::vector<std::uint8_t> executable(const std::vector<Segment>& segments, std::uint32_t entry = 0x100008)
{
    std::vector<std::uint8_t> b(52 + 32 * segments.size(), 0);
    b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = 1, b[5] = 1, b[6] = 1;
    put16(b, 16, 2);
    put16(b, 18, 8);
    put32(b, 24, entry);
    put32(b, 28, segments.empty() ? 0 : 52);
    put16(b, 40, 52);
    put16(b, 42, 32);
    put16(b, 44, static_cast<std::uint16_t>(segments.size()));
    for (std::size_t m = 0; m < segments.size(); ++m) {
        const Segment& s = segments[m];
        const std::size_t at = 52 + 32 * m;
        put32(b, at, s.type);
        put32(b, at + 4, static_cast<std::uint32_t>(b.size()));
        put32(b, at + 8, s.vaddr);
        put32(b, at + 12, s.vaddr);
        put32(b, at + 16, s.fileszOverride ? s.fileszOverride : static_cast<std::uint32_t>(s.payload.size()));
        put32(b, at + 20, s.memsz);
        put32(b, at + 24, 7);
        b.insert(b.end(), s.payload.begin(), s.payload.end());
    }
    return b;
}

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t v) { return std::vector<std::uint8_t>(n, v); }

class ElfLoader : public TempDirTest {
protected:
    void SetUp() override { ASSERT_TRUE(runtime.memory.initialize(0x2000000)); }

    // Loads the image from a file and returns what the loader printed.
    std::string load(const std::vector<std::uint8_t>& image, bool* ok = nullptr, const std::string& name = "boot.elf")
    {
        const auto path = tmp / name;
        writeFile(path, image);
        return loadPath(path.string(), ok);
    }
    std::string loadPath(const std::string& path, bool* ok = nullptr)
    {
        testing::internal::CaptureStderr();
        const bool result = runtime.loadELF(path);
        if (ok)
            *ok = result;
        return testing::internal::GetCapturedStderr();
    }

    PS2Runtime runtime;
};

TEST_F(ElfLoader, MalformedExecutablesAreRefusedWithTheirMessage)
{
    using Edit = std::function<void(std::vector<std::uint8_t>&)>;
    const std::vector<Segment> one = {{1, 0x100000, 0x10, bytes(16, 1)}};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> image;
        std::string message;
    };
    auto edited = [](std::vector<std::uint8_t> image, const Edit& edit) {
        edit(image);
        return image;
    };
    const std::vector<Case> cases = {
        {"51 bytes", std::vector<std::uint8_t>(51, 0), "ELF file is too small: " + (tmp / "boot.elf").string()},
        {"52-byte header without program headers", executable({}), "ELF contains no loadable PT_LOAD segments."},
        {"magic", edited(executable(one), [](auto& b) { b[1] = 'e'; }), "Invalid ELF magic number"},
        {"class", edited(executable(one), [](auto& b) { b[4] = 2; }),
         "Unsupported ELF format (expected 32-bit little-endian)."},
        {"encoding", edited(executable(one), [](auto& b) { b[5] = 2; }),
         "Unsupported ELF format (expected 32-bit little-endian)."},
        {"machine", edited(executable(one), [](auto& b) { put16(b, 18, 3); }), "Not a MIPS executable ELF file"},
        {"type", edited(executable(one), [](auto& b) { put16(b, 16, 3); }), "Not a MIPS executable ELF file"},
        {"entry size 31", edited(executable(one), [](auto& b) { put16(b, 42, 31); }),
         "Unsupported ELF program-header entry size: 31"},
        {"table out of range", edited(executable(one), [](auto& b) { put16(b, 44, 4); }),
         "ELF program-header table is out of range."},
        {"only empty PT_LOAD segments", executable({{1, 0x100000, 0, {}}, {4, 0x100000, 0x10, bytes(16, 1)}}),
         "ELF contains no loadable PT_LOAD segments."},
        {"filesz > memsz", executable({{1, 0x100000, 0x8, bytes(16, 1)}}), "ELF segment 0 has filesz > memsz."},
        {"segment beyond the file", executable({{1, 0x100000, 0x100, bytes(16, 1), 0x40}}),
         "ELF segment 0 exceeds file bounds."},
        {"scratchpad 0x4001 bytes", executable({{1, 0x70000000, 0x4001, {}}}),
         "ELF segment 0 exceeds scratchpad bounds (vaddr=0x70000000 memsz=0x4001)."},
        {"past the end of RDRAM", executable({{1, 0x9FFF000, 0x1001, {}}}),
         "ELF segment 0 exceeds RDRAM bounds (vaddr=0x9fff000 memsz=0x1001)."},
        {"past RDRAM through kseg0", executable({{1, 0x81FFF000, 0x2000, {}}}),
         "ELF segment 0 exceeds RDRAM bounds (vaddr=0x81fff000 memsz=0x2000)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = true;
        EXPECT_EQ(load(c.image, &ok), c.message + "\n");
        EXPECT_FALSE(ok);
    }
    EXPECT_EQ(loadPath((tmp / "absent.elf").string()),
              "Failed to open ELF file: " + (tmp / "absent.elf").string() + "\n");
    EXPECT_TRUE(runtime.loadedModules.empty());
}

TEST_F(ElfLoader, AnUntranslatableSegmentNamesTheAddressAndTheFault)
{
    bool ok = true;
    EXPECT_THAT(
        load(executable({{1, 0xC0000000, 0x10, {}}}), &ok),
        testing::StartsWith("Failed to translate ELF segment 0 virtual address 0xc0000000: TLB miss for address: 0x"));
    EXPECT_FALSE(ok);
}

TEST_F(ElfLoader, TheEntryPointAndEarlierSegmentsStayAfterALaterFailure)
{
    bool ok = true;
    const std::string printed = load(
        executable({{1, 0x200000, 0x10, bytes(16, 0x11)}, {1, 0x300000, 0x2000, bytes(16, 2), 0x1000}}, 0x00200004),
        &ok);
    EXPECT_EQ(printed, "ELF segment 1 exceeds file bounds.\n");
    EXPECT_FALSE(ok);
    EXPECT_EQ(runtime.mainContext.pc, 0x00200004u);
    EXPECT_EQ(runtime.dispatchRecord.pc, 0x00200004u);
    EXPECT_EQ(runtime.memory.getRDRAM()[0x200000], 0x11);
}

TEST_F(ElfLoader, SegmentsAreCopiedAndZeroFilled)
{
    std::uint8_t* const rdram = runtime.memory.getRDRAM();
    std::memset(rdram + 0x100000, 0xEE, 0x2000);
    std::vector<std::uint8_t> payload(0x100);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    bool ok = false;
    EXPECT_EQ(
        load(executable({{1, 0x80100000, 0x1000, payload}, {1, 0x00400000, 0, {}}, {3, 0x00500000, 0x10, bytes(16, 9)}},
                        0x00100008),
             &ok),
        "");
    ASSERT_TRUE(ok);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), rdram + 0x100000));
    EXPECT_TRUE(std::all_of(rdram + 0x100100, rdram + 0x101000, [](std::uint8_t v) { return v == 0; }));
    EXPECT_EQ(rdram[0x101000], 0xEE); // nothing beyond the segment
    EXPECT_EQ(rdram[0x500000], 0);    // not a PT_LOAD segment
    EXPECT_EQ(runtime.mainContext.pc, 0x00100008u);

    ASSERT_EQ(runtime.loadedModules.size(), 1u);
    EXPECT_EQ(runtime.loadedModules[0].name, "boot.elf");
    EXPECT_EQ(runtime.loadedModules[0].base, 0x80100000u);
    EXPECT_EQ(runtime.loadedModules[0].size, 0x1000u);
    EXPECT_TRUE(runtime.loadedModules[0].loaded);

    // The heap starts a page above the image.
    EXPECT_EQ(runtime.guestHeapBase(), 0x102000u);
    EXPECT_EQ(runtime.guestMalloc(16, 16), 0x102000u);
    EXPECT_EQ(runtime.asyncCallbackStackWatermarks().floor, 0x1F00000u);
    EXPECT_EQ(runtime.asyncCallbackStackWatermarks().top, 0x2000000u);

    const auto& paths = PS2Runtime::getIoPaths();
    EXPECT_EQ(paths.elfPath, (tmp / "boot.elf").lexically_normal().string());
    EXPECT_EQ(paths.elfDirectory, tmp.path().lexically_normal().string());
    EXPECT_EQ(paths.hostRoot, paths.elfDirectory);
    EXPECT_EQ(paths.cdRoot, paths.elfDirectory);
    EXPECT_EQ(paths.memoryCardRoot, (tmp.path().lexically_normal() / "mc0").string());
}

TEST_F(ElfLoader, ScratchpadSegmentsLoadThereAndLeaveTheHeapToRdram)
{
    std::uint8_t* const rdram = runtime.memory.getRDRAM();
    std::memset(rdram, 0xEE, 0x20);
    // A full scratchpad image, and one through the second scratchpad window.
    bool ok = false;
    load(executable({{1, 0x70000000, 0x4000, bytes(0x4000, 0x33)}}), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(runtime.memory.getScratchpad()[0x3FFF], 0x33);
    EXPECT_EQ(runtime.guestHeapBase(), 0x101000u); // as for an empty image: scratchpad does not count
    EXPECT_EQ(runtime.loadedModules.back().base, 0x70000000u);
    EXPECT_EQ(runtime.loadedModules.back().size, 0x4000u);

    load(executable({{1, 0xF0000010, 0x10, bytes(0x10, 0x44)}}), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(runtime.memory.getScratchpad()[0x10], 0x44);
    EXPECT_EQ(rdram[0x10], 0xEE); // RDRAM at the same offset is untouched
}

TEST_F(ElfLoader, HeapDefaultsFollowTheEndOfTheImage)
{
    struct Case {
        std::uint32_t vaddr, memsz;
        std::uint32_t heapBase, floor;
    };
    // The upper range starts at the ceiling unless the heap would start above it.
    for (const Case& c :
         {Case{0x1E00000, 0x100000, 0x1F00000, 0x1F01000}, Case{0x1EFE000, 0x1000, 0x1F00000, 0x1F00000},
          Case{0x1EFF000, 0x10, 0x1F00000, 0x1F00010}, Case{0x1F00000, 0xFF000, 0x1F00000, 0x2000000},
          Case{0x200000, 0x1234, 0x202240, 0x1F00000}}) {
        SCOPED_TRACE(c.vaddr);
        PS2Runtime fresh;
        ASSERT_TRUE(fresh.memory.initialize(0x2000000));
        const auto path = tmp / "image.elf";
        writeFile(path, executable({{1, c.vaddr, c.memsz, {}}}));
        testing::internal::CaptureStderr();
        EXPECT_TRUE(fresh.loadELF(path.string()));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(fresh.guestHeapBase(), c.heapBase);
        EXPECT_EQ(fresh.asyncCallbackStackWatermarks().floor, c.floor);
    }

    // A heap the guest configured keeps its range; the watermarks and the main stack are reset anyway.
    runtime.configureGuestHeap(0x300000, 0x400000);
    runtime.mainStackRecorded = true;
    runtime.restoreAsyncCallbackStackWatermarks({0x1F80000, 0x1F00000});
    bool ok = false;
    load(executable({{1, 0x100000, 0x10, {}}}), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(runtime.guestHeapBase(), 0x300000u);
    EXPECT_EQ(runtime.guestHeapLimit(), 0x400000u);
    EXPECT_FALSE(runtime.mainStackRecorded);
    EXPECT_EQ(runtime.asyncCallbackStackWatermarks().top, 0x2000000u);
}

TEST_F(ElfLoader, TheModuleIsNamedAfterTheLastSeparator)
{
    bool ok = false;
    load(executable({{1, 0x100000, 0x10, {}}}), &ok, "disc\\SLUS_907.31");
    ASSERT_TRUE(ok);
    EXPECT_EQ(runtime.loadedModules.back().name, "SLUS_907.31");

    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path());
    writeFile(tmp / "plain.elf", executable({{1, 0x100000, 0x10, {}}}));
    testing::internal::CaptureStderr();
    ok = runtime.loadELF("plain.elf");
    testing::internal::GetCapturedStderr();
    std::filesystem::current_path(previous);
    ASSERT_TRUE(ok);
    EXPECT_EQ(runtime.loadedModules.back().name, "plain.elf");
    EXPECT_EQ(PS2Runtime::getIoPaths().elfDirectory, tmp.path().lexically_normal().string());
    ASSERT_EQ(runtime.loadedModules.size(), 2u);
}

TEST(ElfLoaderWithoutMemory, ASegmentNeedsItsDestination)
{
    quorel::testing::TempDir tmp;
    PS2Runtime runtime;
    writeFile(tmp / "boot.elf", executable({{1, 0x100000, 0x10, {}}}));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(runtime.loadELF((tmp / "boot.elf").string()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ELF segment 0 has no destination memory backing.\n");
}

} // namespace
