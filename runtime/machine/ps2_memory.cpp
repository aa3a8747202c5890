/*
 * Implements the guest's memory access: a store or load of 1 to 16 bytes is offered to an MMIO
 * hook, checked for alignment, then routed to the GS privileged registers, a host buffer or the
 * I/O registers. translateAddress turns a guest address into a physical one, and locate turns that
 * into an area and an offset for readValue and writeValue. Wide accesses that an area doesn't take
 * whole are split into halves that go through the same public methods again. initialize must have
 * succeeded before buffer accesses, because a buffer that isn't allocated counts as having size
 * zero.
 */
#include "ps2_memory.h"
#include "ps2_address_map.h"
#include "runtime/hardware/ps2_ee_registers.h"

#include "runtime/switches/ps2_env.h"
#include "ps2_io_registers.h"
#include "ps2_memory_fault.h"
#include "runtime/time/ps2_owner_timeline.h"
#include "runtime/time/ps2_quiet_generation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>

// Change counters for VU code memory, VU0 at index 0 and VU1 at index 1. initialize advances them
// instead of zeroing them, so a value remembered from before a restart no longer matches.
std::atomic<std::uint32_t> g_jxoVuCodeGen[2] = {0, 0};

// Returns a reference, so initialize can publish the scratchpad buffer here and releaseBuffers can
// take it back. It is null until a scratchpad has been allocated.
std::uint8_t*& ps2ScratchpadHostPtrStorage()
{
    // A function-local static is set up on first use, so the order in which other statics are
    // constructed doesn't matter.
    static std::uint8_t* pointer = nullptr;
    return pointer;
}

namespace {

// make_unique for an array value-initialises its elements, which is what makes the bytes zero.
std::unique_ptr<std::uint8_t[]> zeroed(std::size_t size) { return std::make_unique<std::uint8_t[]>(size); }

// This is the address range treated as RDRAM, while m_rdramSize is what was allocated. An address
// inside the window but past the buffer still counts as RDRAM and fails in checkArea.
constexpr std::uint32_t kRdramWindow = ps2_map::kRdramSize;
using ps2_map::kGsPrivilegedBase;
using ps2_map::kIoBase;
using ps2_map::kVu0CodeBase;
using ps2_map::kVu0DataBase;
using ps2_map::kVu1CodeBase;
using ps2_map::kVu1DataBase;
using ps2_regs::kGsCsr;
constexpr std::uint32_t kGsPrivilegedEnd = ps2_map::kGsPrivilegedLast;
constexpr std::uint32_t kIoEnd = ps2_map::kIoLast;
// The game keeps its phase number here; the VU-memory diagnostic prints it.
using ps2_map::kGamePhaseAddress;

std::string hexAddress(std::uint32_t address)
{
    std::ostringstream text;
    text << std::hex << address;
    return text.str();
}

// Every memory-access failure goes through here, so that all of them share one exception type.
[[noreturn]] void fault(const std::string& message) { throw jxo::GuestMemoryFault(message); }

[[noreturn]] void memoryFault(const std::string& what, std::uint32_t address)
{
    fault(what + " at address: 0x" + hexAddress(address));
}

[[noreturn]] void unaligned(unsigned bits, const char* access, std::uint32_t address)
{
    memoryFault("Unaligned " + std::to_string(bits) + "-bit " + access, address);
}

// Throws unless [offset, offset + size) lies inside a buffer of `bufferSize` bytes. Written so that no
// sum can wrap: an access that straddles the end fails like one that starts beyond it.
void checkArea(std::uint64_t offset, std::uint32_t size, std::size_t bufferSize, const char* name, const char* area,
               std::uint32_t address)
{
    // The first test must come first, since the subtraction would wrap for an offset past the end.
    // With a 0x4000-byte buffer, offset 0x3FFE and size 4, 2 bytes remain, so the access throws. A
    // buffer size of 0 rejects offset 0 too.
    if (offset > bufferSize || bufferSize - offset < size)
        memoryFault(std::string(name) + " " + area + " out-of-bounds", address);
}

bool isGsPrivileged(std::uint32_t address) { return address >= kGsPrivilegedBase && address <= kGsPrivilegedEnd; }

// SIGNAL and FINISH (bits 1 and 0) are cleared by writing 1 and kept by writing 0.
bool vuMemDiagEnabled()
{
    // The switch is evaluated once, on the first call, so changing the environment later has no
    // effect.
    static const bool enabled = jxo::env::onWhenFirstNotZero("JXO_VU_MEM_DIAG");
    return enabled;
}

// EE stores into VU1 memory apply unless JXO_EE_VU_WRITES is exactly "0".
bool eeVuWritesEnabled()
{
    static const bool enabled = jxo::env::onUnlessExactlyZero("JXO_EE_VU_WRITES");
    return enabled;
}

// Every 32- and 128-bit EE store into VU0 data or the VU1 memories: a VU1 store is an owner-timeline
// record, and the diagnostic prints the first stores and every 100,000th. The phase is read only for
// the diagnostic.
std::atomic<unsigned long long> s_vuMemWrites{0};

template <typename ReadPhase>
void jxoNoteVuMemWrite(std::uint32_t address, std::uint32_t widthBits, ReadPhase&& readPhase)
{
    // Recording comes before the diagnostic's early return, so the timeline doesn't depend on that
    // switch. Stores made while the timeline's depth is non-zero are left out.
    if (address >= kVu1CodeBase && address < kVu1DataBase + ps2_map::kVu1MemorySize) {
        const jxo::gate4::OwnerTimeline& timeline = jxo::gate4::ownerTimeline();
        if (timeline.recording && timeline.depth == 0)
            jxo::gate4::ownerVu1Store(widthBits / 8);
    }
    if (!vuMemDiagEnabled())
        return;
    const std::uint32_t phase = readPhase();
    const unsigned long long n = s_vuMemWrites.fetch_add(1) + 1;
    // Stores 1 to 24 are printed, then numbers 100000, 200000 and so on.
    if (n >= 25 && n % 100000 != 0)
        return;
    // The chain of comparisons relies on VU0 data lying below VU1 code, and VU1 code below VU1
    // data.
    const char* area = address < kVu1CodeBase ? "VU0data" : address < kVu1DataBase ? "VU1code" : "VU1data";
    std::fprintf(stderr, "[vu-mem] n=%llu %s addr=%08x w=%u phase=%u\n", n, area, address, widthBits, phase);
}

enum class Area { None, Scratchpad, Rdram, Vu0Code, Vu0Data, Vu1Code, Vu1Data, Io };

// The offset counts from the start of the area. For the scratchpad, physical is that same offset,
// and for None the offset stays 0 while physical still holds the translated address.
struct Location {
    Area area = Area::None;
    std::uint32_t offset = 0;
    std::uint32_t physical = 0;
};

// memcpy keeps the load valid for any host alignment and type. The bytes are taken in host order,
// so the result is little-endian only on a little-endian host.
template <typename T>
T loadLittle(const std::uint8_t* bytes)
{
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

} // namespace

PS2Memory::PS2Memory() = default;

PS2Memory::~PS2Memory()
{
    jxoReportGifLatencyTeardown(heldVif1Queue.size());
    releaseBuffers();
}

// Also clears the published scratchpad pointer, which would otherwise dangle, and the RDRAM size,
// so that size and buffer agree. Calling it with nothing allocated is harmless.
void PS2Memory::releaseBuffers()
{
    m_rdram.reset();
    m_rdramSize = 0;
    m_scratchpad.reset();
    m_iopRam.reset();
    m_gsLocalMemory.reset();
    m_vu1Code.reset();
    m_vu1Data.reset();
    m_vu0Code.reset();
    m_vu0Data.reset();
    ps2ScratchpadHostPtrStorage() = nullptr;
}

// Can be called again on a live object: the old buffers go first and their contents are lost. If
// an allocation throws, the buffers obtained so far are released and the result is false.
bool PS2Memory::initialize(std::size_t rdramSize)
{
    try {
        releaseBuffers();
        dmaStartCount = 0;
        gifCopyCount = 0;
        gsWriteCount = 0;
        vifWriteCount = 0;
        m_rdram = zeroed(rdramSize);
        m_rdramSize = rdramSize;
        m_scratchpad = zeroed(kScratchpadSize);
        ps2ScratchpadHostPtrStorage() = m_scratchpad.get();
        m_tlb.assign(kTlbEntries, TlbEntry{});
        m_iopRam = zeroed(kIopRamSize);
        ioRegisters.clear();
        dmaCtrlWritten = false;
        m_maskedPath3.clear();
        m_maskedPath3Count.store(0, std::memory_order_relaxed);
        m_path3Masked.store(false, std::memory_order_relaxed);
        m_gsPrivileged.fill(0);
        jxo::guest_time::quiet_generation.fetch_add(1);
        // A 640 x 448 PSMCT32 display at 0,0 on both circuits.
        m_gsPrivileged[DISPFB1] = m_gsPrivileged[DISPFB2] = ps2_regs::dispfb(0, 640 / 64, 0, 0, 0);
        // The display size is passed as last pixel and last line, 639 and 447, whereas the frame
        // buffer width above is in units of 64 pixels, 640 / 64 = 10.
        m_gsPrivileged[DISPLAY1] = m_gsPrivileged[DISPLAY2] = ps2_regs::display(0, 0, 0, 0, 640 - 1, 448 - 1);
        m_gsLocalMemory = zeroed(kGsLocalMemorySize);
        m_vu1Code = zeroed(kVu1MemorySize);
        m_vu1Data = zeroed(kVu1MemorySize);
        m_vu0Code = zeroed(kVu0MemorySize);
        m_vu0Data = zeroed(kVu0MemorySize);
        g_jxoVuCodeGen[0].fetch_add(1);
        g_jxoVuCodeGen[1].fetch_add(1);
        vif0Registers.fill(0);
        vif1Registers.fill(0);
        imageRemaining = 0;
        imageDirectHl = false;
        m_pacer = Path3Pacer{};
        dmaRegisterBlock.fill(0);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error initializing PS2 memory: %s\n", e.what());
        releaseBuffers();
        return false;
    }
}

// Either hook may be left empty; the code that calls them tests for that first.
void PS2Memory::setOwnerStreamV1(OwnerStreamHooksV1 hooks) { m_ownerStreamHooks = std::move(hooks); }

// A scratchpad address becomes an offset into the scratchpad, which looks just like a low RDRAM
// address. The caller must therefore test the original address to tell the two apart.
std::uint32_t PS2Memory::translateAddress(std::uint32_t address) const
{
    if (ps2_map::inScratchpadWindow(address))
        return address & ps2_map::kScratchpadMask;
    if (address >= 0x20000000 && address <= 0x3FFFFFFF)
        return address & ps2_map::kRdramMask;
    // Drops the top three bits, so the cached and uncached kernel segments meet: 0x80001000 and
    // 0xA0001000 both give 0x1000.
    if (address >= 0x80000000 && address <= 0xBFFFFFFF)
        return address & 0x1FFFFFFF;
    // Other addresses below 0xC0000000 map to themselves without a TLB lookup.
    if (address < 0xC0000000)
        return address;
    // Entries are tried in index order and the first valid match wins.
    for (const TlbEntry& entry : m_tlb) {
        if (!entry.valid)
            continue;
        // The mask covers the bits kept from the address. With a page mask of 0 it is 0xFFF:
        // address 0xC0001234 matches a vpn of 0xC0001000, and a pfn of 0x200 gives 0x200234. The
        // vpn is compared as a full address, while the pfn is a page number and needs the shift.
        const std::uint32_t mask = (entry.pageMask & 0x01FFE000) | 0xFFF;
        if (((address ^ entry.vpn) & ~mask) == 0)
            return (address & mask) | (entry.pfn << 12);
    }
    fault("TLB miss for address: 0x" + hexAddress(address));
}

namespace {

// Where a (translated) guest address lands.
Location locate(const PS2Memory& memory, std::uint32_t address)
{
    const std::uint32_t physical = memory.translateAddress(address);
    // Must precede the RDRAM test, which a small scratchpad offset would also pass.
    if (ps2_map::inScratchpadWindow(address))
        return {Area::Scratchpad, physical, physical};
    if (physical < kRdramWindow)
        return {Area::Rdram, physical, physical};
    if (physical >= kIoBase && physical <= kIoEnd)
        return {Area::Io, physical - kIoBase, physical};
    if (physical >= kVu0CodeBase && physical < kVu0CodeBase + PS2Memory::kVu0MemorySize)
        return {Area::Vu0Code, physical - kVu0CodeBase, physical};
    if (physical >= kVu0DataBase && physical < kVu0DataBase + PS2Memory::kVu0MemorySize)
        return {Area::Vu0Data, physical - kVu0DataBase, physical};
    if (physical >= kVu1CodeBase && physical < kVu1CodeBase + PS2Memory::kVu1MemorySize)
        return {Area::Vu1Code, physical - kVu1CodeBase, physical};
    if (physical >= kVu1DataBase && physical < kVu1DataBase + PS2Memory::kVu1MemorySize)
        return {Area::Vu1Data, physical - kVu1DataBase, physical};
    return {Area::None, 0, physical};
}

} // namespace

// The name goes into out-of-bounds messages, so a fault tells which public method was called.
template <typename T>
T PS2Memory::readValue(std::uint32_t address, const char* name)
{
    constexpr std::uint32_t size = sizeof(T);
    // The hook sees the untranslated address before the alignment check. A 16-byte read is offered
    // as two 8-byte lanes, low lane first; once the hook has taken the low lane it must take the
    // high one as well, or the read throws.
    if (mmioReadHook) {
        std::uint64_t value = 0;
        if constexpr (size == 16) {
            if (mmioReadHook(address, 8, value)) {
                std::uint64_t high = 0;
                if (!mmioReadHook(address + 8, 8, high))
                    throw std::logic_error("Gate-3 MMIO read128 second lane unhandled");
                return (static_cast<T>(high) << 64) | value;
            }
        } else if (mmioReadHook(address, size, value)) {
            return static_cast<T>(value);
        }
    }
    // Sizes are powers of two, so size - 1 masks the bits that must be zero: a 16-bit read at
    // 0x1001 leaves 1 and throws.
    if (size > 1 && (address & (size - 1)) != 0)
        unaligned(size * 8, "read", address);
    if constexpr (size == 4 || size == 8) {
        if (isGsPrivileged(address)) {
            jxo::guest_time::quiet_generation.fetch_add(1);
            if constexpr (size == 4) {
                // A 32-bit read is reduced to its register first, and bit 2 of the address then
                // picks the upper or lower half.
                const int index = ps2_io::gsRegisterIndex(address & ps2_map::kGsPrivilegedRegisterMask);
                if (index < 0)
                    return 0;
                const std::uint64_t reg = m_gsPrivileged[static_cast<std::size_t>(index)];
                return static_cast<T>((address & 4) ? reg >> 32 : reg);
            } else {
                // No masking here: a 64-bit read must hit a register's exact address, so PMODE + 8
                // yields 0.
                const int index = ps2_io::gsRegisterIndex(address);
                return index < 0 ? 0 : m_gsPrivileged[static_cast<std::size_t>(index)];
            }
        }
    }

    const Location where = locate(*this, address);
    // A missing buffer is passed on as size 0, so the access faults before the null pointer is
    // used.
    auto load = [&](const std::unique_ptr<std::uint8_t[]>& buffer, std::size_t bufferSize, const char* area) {
        checkArea(where.offset, size, buffer ? bufferSize : 0, name, area, address);
        return loadLittle<T>(buffer.get() + where.offset);
    };
    switch (where.area) {
    case Area::Scratchpad: return load(m_scratchpad, kScratchpadSize, "scratchpad");
    case Area::Rdram: return load(m_rdram, m_rdramSize, "rdram");
    case Area::Vu0Code: return load(m_vu0Code, kVu0MemorySize, "vu0 code");
    case Area::Vu0Data: return load(m_vu0Data, kVu0MemorySize, "vu0 data");
    case Area::Io:
        // Reads the whole register and shifts the wanted part down: a byte at offset 3 shifts by
        // 24, a halfword at offset 2 by 16. Side effects are those of a full read, such as
        // clearing the start bit of a DMA channel.
        if constexpr (size == 1 || size == 2) {
            const std::uint32_t word = readIORegister(where.physical & ps2_map::kIoRegisterMask);
            return static_cast<T>(word >> ((where.physical & (4 - size)) * 8));
        } else if constexpr (size == 4) {
            return readIORegister(where.physical);
        } else if constexpr (size == 16) {
            return 0;
        }
        break;
    default: break;
    }
    if constexpr (size == 8) {
        // Takes both words straight from the stored register map and bypasses readIORegister, so
        // this read changes no register. Using find also avoids creating entries for addresses
        // never written.
        if ((address >> 16) == (kIoBase >> 16)) {
            auto entry = [&](std::uint32_t at) -> std::uint64_t {
                const auto found = ioRegisters.find(at);
                return found == ioRegisters.end() ? 0 : found->second;
            };
            return entry(address) | (entry(address + 4) << 32);
        }
        // Alignment has been checked, so bit 2 is clear and address | 4 is the next word. Both
        // halves pass through the hook and the area lookup again.
        const std::uint64_t low = read32(address);
        return low | (static_cast<std::uint64_t>(read32(address | 4)) << 32);
    }
    // Areas without a case in the switch, VU1 memory among them, read as zero instead of faulting.
    return 0;
}

std::uint8_t PS2Memory::read8(std::uint32_t address) { return readValue<std::uint8_t>(address, "read8"); }
std::uint16_t PS2Memory::read16(std::uint32_t address) { return readValue<std::uint16_t>(address, "read16"); }
std::uint32_t PS2Memory::read32(std::uint32_t address) { return readValue<std::uint32_t>(address, "read32"); }
std::uint64_t PS2Memory::read64(std::uint32_t address) { return readValue<std::uint64_t>(address, "read64"); }
unsigned __int128 PS2Memory::read128(std::uint32_t address) { return readValue<unsigned __int128>(address, "read128"); }

void PS2Memory::storeVu1(std::uint32_t physical, const void* data, std::uint32_t size, const char* name, bool code)
{
    // The fence has to run before the bytes change, and it is called only when a post hook is
    // installed too.
    if (m_ownerStreamHooks.post && m_ownerStreamHooks.fence)
        m_ownerStreamHooks.fence();
    jxoNoteVuMemWrite(physical, size * 8, [this] { return read32(kGamePhaseAddress); });
    // Comes after the note, so a store that the switch discards is still recorded and counted.
    if (!eeVuWritesEnabled())
        return;
    const std::unique_ptr<std::uint8_t[]>& buffer = code ? m_vu1Code : m_vu1Data;
    // Without a buffer a 128-bit store is dropped quietly, while a 32-bit one goes on to checkArea
    // and throws.
    if (size == 16 && !buffer)
        return;
    const std::uint32_t offset = physical - (code ? kVu1CodeBase : kVu1DataBase);
    checkArea(offset, size, buffer ? kVu1MemorySize : 0, name, code ? "vu1 code" : "vu1 data", physical);
    std::memcpy(buffer.get() + offset, data, size);
    // Advanced after the copy, so the new count goes with the new code bytes.
    if (code)
        g_jxoVuCodeGen[1].fetch_add(1);
}

// Follows the same order as readValue: hook, alignment, GS registers, then the located area.
// Leaving the switch means that the area doesn't take this width whole, and the end of the method
// splits it.
template <typename T>
void PS2Memory::writeValue(std::uint32_t address, T value, const char* name)
{
    constexpr std::uint32_t size = sizeof(T);
    if (mmioWriteHook) {
        if constexpr (size == 16) {
            if (mmioWriteHook(address, 8, static_cast<std::uint64_t>(value))) {
                if (!mmioWriteHook(address + 8, 8, static_cast<std::uint64_t>(value >> 64)))
                    throw std::logic_error("Gate-3 MMIO write128 second lane unhandled");
                return;
            }
        } else if (mmioWriteHook(address, size, static_cast<std::uint64_t>(value))) {
            return;
        }
    }
    if (size > 1 && (address & (size - 1)) != 0)
        unaligned(size * 8, "write", address);
    if (isGsPrivileged(address)) {
        if constexpr (size == 4) {
            jxo::guest_time::quiet_generation.fetch_add(1);
            const int index = ps2_io::gsRegisterIndex(address & ps2_map::kGsPrivilegedRegisterMask);
            if (index < 0)
                return;
            std::uint64_t& reg = m_gsPrivileged[static_cast<std::size_t>(index)];
            // The low half of CSR needs its own rule, because writing it isn't a plain
            // replacement. The other 32-bit stores replace one half and keep the other.
            if (address == kGsCsr)
                reg = (reg & 0xFFFFFFFF00000000ull) | ps2_regs::csrAfterWrite(reg & 0xFFFFFFFFull, value);
            else if (address & 4)
                reg = (reg & 0xFFFFFFFFull) | (static_cast<std::uint64_t>(value) << 32);
            else
                reg = (reg & 0xFFFFFFFF00000000ull) | value;
            return;
        } else if constexpr (size == 8) {
            jxo::guest_time::quiet_generation.fetch_add(1);
            const int index = ps2_io::gsRegisterIndex(address);
            if (index < 0)
                return;
            std::uint64_t& reg = m_gsPrivileged[static_cast<std::size_t>(index)];
            reg = index == CSR ? ps2_regs::csrAfterWrite(reg, value) : value;
            return;
        } else if constexpr (size == 16) {
            // Each half is a separate 64-bit store with its own index lookup. Among the registers
            // from PMODE to BGCOLOR, spaced on 16-byte boundaries, the upper half matches none and
            // is ignored.
            write64(address, static_cast<std::uint64_t>(value));
            write64(address | 8, static_cast<std::uint64_t>(value >> 64));
            return;
        } else {
            return;
        }
    }

    const Location where = locate(*this, address);
    auto store = [&](std::unique_ptr<std::uint8_t[]>& buffer, std::size_t bufferSize, const char* area) {
        checkArea(where.offset, size, buffer ? bufferSize : 0, name, area, address);
        std::memcpy(buffer.get() + where.offset, &value, size);
    };
    switch (where.area) {
    case Area::Scratchpad: store(m_scratchpad, kScratchpadSize, "scratchpad"); return;
    case Area::Rdram: store(m_rdram, m_rdramSize, "rdram"); return;
    case Area::Vu0Code:
        store(m_vu0Code, kVu0MemorySize, "vu0 code");
        if constexpr (size != 8)
            g_jxoVuCodeGen[0].fetch_add(1);
        return;
    case Area::Vu0Data:
        if constexpr (size == 4 || size == 16) {
            jxoNoteVuMemWrite(where.physical, size * 8, [this] { return read32(kGamePhaseAddress); });
        }
        store(m_vu0Data, kVu0MemorySize, "vu0 data");
        return;
    case Area::Vu1Code:
    case Area::Vu1Data:
        if constexpr (size == 4 || size == 16) {
            storeVu1(where.physical, &value, size, name, where.area == Area::Vu1Code);
            return;
        } else if constexpr (size < 4) {
            // Byte and halfword stores into VU1 memory have no effect; 64-bit ones leave the
            // switch and become two 32-bit stores.
            return;
        }
        break;
    case Area::Io:
        if constexpr (size == 4) {
            writeIORegister(where.physical, value);
            return;
        } else if constexpr (size < 4) {
            // Merges the new part into the stored word, then writes the word as a whole so that
            // the register's behaviour applies. Writing byte 0xAB at offset 1 over 0x11223344
            // gives shift 8 and mask 0xFF00, hence 0x1122AB44. The old word comes from the map,
            // not readIORegister, so no read side effect occurs, and a register never written
            // starts at 0.
            const std::uint32_t registerAddress = where.physical & ps2_map::kIoRegisterMask;
            const std::uint32_t shift = (where.physical & (4 - size)) * 8;
            const std::uint32_t mask = (size == 1 ? 0xFFu : 0xFFFFu) << shift;
            std::uint32_t& current = ioRegisters[registerAddress];
            const std::uint32_t merged = (current & ~mask) | ((static_cast<std::uint32_t>(value) << shift) & mask);
            writeIORegister(registerAddress, merged);
            return;
        }
        break;
    default: break;
    }
    // Splitting goes from 16 to 8 to 4 bytes, low part first, and ends there because 32-bit stores
    // are never split. A store to an address in no area reaches this point as well, and its 32-bit
    // pieces then vanish without a fault.
    if constexpr (size == 8) {
        if (where.physical >= kRdramWindow) {
            write32(address, static_cast<std::uint32_t>(value));
            write32(address | 4, static_cast<std::uint32_t>(value >> 32));
        }
    } else if constexpr (size == 16) {
        if (where.physical >= kRdramWindow) {
            write64(address, static_cast<std::uint64_t>(value));
            write64(address | 8, static_cast<std::uint64_t>(value >> 64));
        }
    }
}

// The template type is deduced from the value, so the parameter type of each wrapper sets the
// access width.
void PS2Memory::write8(std::uint32_t address, std::uint8_t value) { writeValue(address, value, "write8"); }
void PS2Memory::write16(std::uint32_t address, std::uint16_t value) { writeValue(address, value, "write16"); }
void PS2Memory::write32(std::uint32_t address, std::uint32_t value) { writeValue(address, value, "write32"); }
void PS2Memory::write64(std::uint32_t address, std::uint64_t value) { writeValue(address, value, "write64"); }
void PS2Memory::write128(std::uint32_t address, unsigned __int128 value) { writeValue(address, value, "write128"); }
