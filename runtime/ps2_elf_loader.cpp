// The executable loader: copies the boot executable's loadable segments into RDRAM or the scratchpad as
// the console's loader would, sets the entry point, derives the default guest heap from the end of the
// image, records the module and applies the per-game overrides that match it.
#include "ps2_runtime.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/ps2_io_paths.h"
#include "runtime/machine/ps2_address_map.h"

#include "game/game_overrides.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

namespace {

// The comparison uses le32, which puts the file's first byte lowest, so 7F 45 4C 46 on disk reads
// as this value.
constexpr std::uint32_t kElfMagic = 0x464C457F; // 0x7F 'E' 'L' 'F'
constexpr std::size_t kFileHeaderSize = 52;
constexpr std::size_t kProgramHeaderSize = 32;
constexpr std::uint32_t kPtLoad = 1;
// An image held wholly in the scratchpad never raises highWater above this floor, so its heap
// start comes out as 0x101000.
constexpr std::uint32_t kImageFloor = 0x100000;
using ps2_map::kHeapCeiling;
constexpr std::uint32_t kRdramEnd = ps2_map::kRdramSize;

// Both readers assemble the value byte by byte, so neither the alignment of the buffer nor the
// host's byte order matters.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p)
{
    // Each byte is widened to unsigned before it is shifted, since a top byte of 0x80 or more
    // would not fit a signed int after a shift by 24.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
           | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string hex(std::uint32_t value)
{
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

bool fail(const std::string& message)
{
    std::cerr << message << std::endl;
    return false;
}

// Either separator ends the directory part, so "a/b\c.elf" gives "c.elf"; a path without one is
// returned whole.
std::string moduleName(const std::string& path)
{
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

} // namespace

// Works in stages, and a false return does not undo the stages already passed: the I/O paths, the
// entry point and segments already copied stay as they are. The heap bounds, the module record and
// the overrides are touched only after every program header has been handled.
bool PS2Runtime::loadELF(const std::string& path)
{
    IoPaths paths = getIoPaths();
    paths.elfPath = normalizeAbsolutePath(path);
    // A path that normalises to nothing leaves the directory roots as they were; otherwise the
    // host and disc roots both become the executable's directory, with the memory card in "mc0"
    // beneath it.
    if (!paths.elfPath.empty()) {
        paths.elfDirectory = std::filesystem::path(paths.elfPath).parent_path().string();
        if (!paths.elfDirectory.empty()) {
            paths.hostRoot = paths.elfDirectory;
            paths.cdRoot = paths.elfDirectory;
            paths.memoryCardRoot = (std::filesystem::path(paths.elfDirectory) / "mc0").string();
        }
    }
    setIoPaths(paths);

    std::ifstream file(path, std::ios::binary);
    if (!file)
        return fail("Failed to open ELF file: " + path);
    file.seekg(0, std::ios::end);
    // tellg reports failure as -1, so the sign is tested before the value is converted to
    // unsigned, where it would pass as an enormous file.
    const std::streamoff measured = file.tellg();
    if (measured < 0 || static_cast<std::uint64_t>(measured) < kFileHeaderSize)
        return fail("ELF file is too small: " + path);
    const std::uint64_t fileSize = static_cast<std::uint64_t>(measured);

    std::uint8_t header[kFileHeaderSize];
    file.seekg(0, std::ios::beg);
    if (!file.read(reinterpret_cast<char*>(header), sizeof header))
        return fail("Failed to read ELF header from: " + path);

    if (le32(header) != kElfMagic)
        return fail("Invalid ELF magic number");
    if (header[4] != 1 || header[5] != 1)
        return fail("Unsupported ELF format (expected 32-bit little-endian).");
    // Machine 8 is MIPS and type 2 is an executable linked to fixed addresses, so object files and
    // shared libraries are refused; nothing here applies relocations.
    if (le16(header + 18) != 8 || le16(header + 16) != 2)
        return fail("Not a MIPS executable ELF file");

    const std::uint32_t entry = le32(header + 24);
    // The offsets and sizes are held in 64 bits so that the range sums below cannot wrap past the
    // file-size checks, as 32-bit sums could.
    const std::uint64_t tableOffset = le32(header + 28);
    const std::uint64_t entrySize = le16(header + 42);
    const std::uint64_t count = le16(header + 44);
    // Entries may be longer than 32 bytes: the loop steps by entrySize but reads only the first 32
    // of each.
    if (count != 0 && entrySize < kProgramHeaderSize)
        return fail("Unsupported ELF program-header entry size: " + std::to_string(entrySize));
    if (entrySize * count + tableOffset > fileSize)
        return fail("ELF program-header table is out of range.");

    // The entry point is taken before the segments are checked, so a later failure leaves it in place.
    mainContext.pc = entry;
    dispatchRecord.pc = entry;

    if (count == 0)
        return fail("ELF contains no loadable PT_LOAD segments.");

    // highWater tracks the end of the RDRAM segments as translated addresses and places the heap.
    // lowest and highestEnd track guest virtual addresses, scratchpad segments included, and only
    // describe the module.
    std::uint32_t highWater = kImageFloor;
    std::uint32_t lowest = 0xFFFFFFFFu;
    std::uint32_t highestEnd = 0;
    bool loadedAny = false;
    for (std::uint64_t m = 0; m < count; ++m) {
        const std::string index = std::to_string(m);
        const std::uint64_t offset = m * entrySize + tableOffset;
        if (offset + kProgramHeaderSize > fileSize)
            return fail("ELF program header " + index + " is out of range.");
        std::uint8_t programHeader[kProgramHeaderSize];
        file.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
        if (!file.read(reinterpret_cast<char*>(programHeader), sizeof programHeader))
            return fail("Failed to read ELF program header " + index);

        const std::uint32_t type = le32(programHeader);
        const std::uint64_t fileOffset = le32(programHeader + 4);
        const std::uint32_t vaddr = le32(programHeader + 8);
        const std::uint64_t fileBytes = le32(programHeader + 16);
        const std::uint64_t memoryBytes = le32(programHeader + 20);
        // Skipped entries are not checked any further, so an unusual file range in one of them
        // does not fail the load.
        if (type != kPtLoad || memoryBytes == 0)
            continue;
        // Without this check the subtraction that sizes the zero fill below would wrap to a huge
        // length.
        if (fileBytes > memoryBytes)
            return fail("ELF segment " + index + " has filesz > memsz.");
        if (fileOffset + fileBytes > fileSize)
            return fail("ELF segment " + index + " exceeds file bounds.");

        std::uint32_t translated = 0;
        // translateAddress reports a bad address by throwing; the exception is turned into this
        // function's usual message and false.
        try {
            translated = memory.translateAddress(vaddr);
        } catch (const std::exception& e) {
            return fail("Failed to translate ELF segment " + index + " virtual address 0x" + hex(vaddr) + ": "
                        + e.what());
        }

        // Both scratchpad windows translate to an offset within the scratchpad, so both are loaded there.
        const bool scratchpad = ps2_map::inScratchpadWindow(vaddr);
        const std::uint64_t bound = scratchpad ? PS2Memory::kScratchpadSize : kRdramEnd;
        if (translated + memoryBytes > bound)
            return fail("ELF segment " + index + " exceeds " + (scratchpad ? "scratchpad" : "RDRAM")
                        + " bounds (vaddr=0x" + hex(vaddr) + " memsz=0x" + hex(static_cast<std::uint32_t>(memoryBytes))
                        + ").");
        std::uint8_t* const base = scratchpad ? memory.getScratchpad() : memory.getRDRAM();
        // The check above used the nominal size of the region; for RDRAM the memory actually
        // allocated must cover the segment too.
        if (!base || (!scratchpad && translated + memoryBytes > memory.rdramSize()))
            return fail("ELF segment " + index + " has no destination memory backing.");

        std::uint8_t* const target = base + translated;
        if (fileBytes != 0) {
            file.seekg(static_cast<std::streamoff>(fileOffset), std::ios::beg);
            if (!file.read(reinterpret_cast<char*>(target), static_cast<std::streamsize>(fileBytes)))
                return fail("Failed to read ELF segment " + index + " payload.");
        }
        // The part of the segment that the file does not supply must read as zero. With 0x300 file
        // bytes and 0x500 memory bytes, 0x200 bytes are cleared from target + 0x300; with no file
        // bytes the whole segment is.
        std::memset(target + fileBytes, 0, static_cast<std::size_t>(memoryBytes - fileBytes));

        // A translated scratchpad address is an offset within the scratchpad, so it says nothing
        // about where free RDRAM begins.
        if (!scratchpad)
            highWater = std::max(highWater, static_cast<std::uint32_t>(translated + memoryBytes));
        lowest = std::min(lowest, vaddr);
        // The sum is made in 64 bits and capped, so a segment that reaches the top of the address
        // space does not wrap to a small end.
        highestEnd =
            std::max(highestEnd, static_cast<std::uint32_t>(std::min<std::uint64_t>(vaddr + memoryBytes, 0xFFFFFFFFu)));
        loadedAny = true;
    }
    if (!loadedAny)
        return fail("ELF contains no loadable PT_LOAD segments.");

    // Leaves 4096 bytes after the image and rounds up to 16: a highWater of 0x123456 gives
    // 0x124460. From 0x1FFF000 on, that gap would reach 0x2000000 or beyond, so the end of RDRAM
    // is used instead.
    const std::uint32_t heapStart = highWater >= 0x1FFF000u ? kRdramEnd : ((highWater + 4096u + 15u) & ~15u);
    {
        std::lock_guard<std::mutex> lock(heapMutex);
        // A heap that has already been configured keeps its bounds. Otherwise it starts empty,
        // with top equal to base, and an image that reaches past the ceiling leaves it no room.
        if (!heapConfigured) {
            heapBase = heapTop = heapDefaultBase = std::min(heapStart, kHeapCeiling);
            heapLimit = kHeapCeiling;
        }
    }
    {
        std::lock_guard<std::mutex> lock(upperHeapMutex);
        // The upper heap starts at the ceiling unless the image extends past it, in which case it
        // starts after the image.
        upperHeapFloor = heapStart < kHeapCeiling + 16 ? kHeapCeiling : std::min(heapStart, kRdramEnd);
        upperHeapTop = kRdramEnd;
        mainStackRecorded = false;
        mainStackBase = 0;
        mainStackEnd = 0;
    }

    // The recorded size runs from the lowest segment start to the highest end, gaps included:
    // 0x100000-0x180000 with 0x200000-0x210000 gives 0x110000.
    loadedModules.push_back({moduleName(path), lowest, highestEnd >= lowest ? highestEnd - lowest : 0, true});

    // Runs last, so that an override acts on the loaded image, with the heap bounds and the module
    // record already in place.
    ps2_game_overrides::applyMatching(*this, path, entry);
    return true;
}
