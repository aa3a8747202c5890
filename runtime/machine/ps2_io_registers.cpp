// Register semantics of the EE's I/O block and of the GS privileged registers as seen through
// readIORegister and writeIORegister.
#include "ps2_io_registers.h"
#include "ps2_address_map.h"

#include "ps2_memory.h"
#include "runtime/time/ps2_quiet_generation.h"

#include <stdexcept>

namespace {

constexpr std::uint32_t kGsBase = ps2_map::kGsPrivilegedBase;
constexpr std::uint32_t kGsEnd = ps2_map::kGsPrivilegedLast;
using ps2_map::kGsCsr;

bool inRange(std::uint32_t address, std::uint32_t first, std::uint32_t last)
{
    return address >= first && address <= last;
}

// The width of a DMA channel register's fields (channels at 0x10008000-0x1000DFFF): CHCR keeps DIR,
// MOD, ASP, TTE, TIE, STR and TAG, QWC its 16 bits and SADR its 14; the address registers use all 32.
std::uint32_t dmaChannelRegisterMask(std::uint32_t address)
{
    if (!inRange(address, ps2_map::kVif0Chcr, 0x1000DFFF))
        return 0xFFFFFFFFu;
    switch (address & 0xFF) {
    case 0x00: return 0xFFFF01FDu;
    case 0x20: return 0x0000FFFFu;
    case 0x80: return 0x00003FFFu;
    default: return 0xFFFFFFFFu;
    }
}

bool isDmaChannelControl(std::uint32_t address)
{
    return inRange(address, ps2_map::kVif0Chcr, 0x1000EFFF) && (address & 0xFF) == 0;
}

// D_CTRL shares the channel-control address pattern but has no start bit: its bit 8 belongs to the
// release-cycle field, reads back as written and starts nothing.
bool hasStartBit(std::uint32_t address)
{
    return isDmaChannelControl(address) && address != ps2_map::kDmaCtrl;
}

void applyVif1Write(PS2Memory& memory, std::uint32_t address, std::uint32_t value)
{
    using namespace ps2_io;
    auto& vif = memory.vif1Registers;
    switch (address - kVif1Base) {
    case 0x10: // FBRST
        if (value & 1) {
            vif.fill(0);
            memory.imageRemaining = 0;
        }
        if (value & 8)
            vif[kVifStat] &= ~0x3F00u;
        break;
    case 0x30:
        vif[kVifMark] = value & 0xFFFF;
        vif[kVifStat] &= ~0x40u;
        break;
    case 0x40:
        vif[kVifCycle] = value & 0xFFFF;
        break;
    case 0x50:
        vif[kVifMode] = value & 3;
        break;
    case 0x60:
        vif[kVifNum] = value & 0xFF;
        break;
    case 0x70:
        vif[kVifMask] = value;
        break;
    case 0x80:
        vif[kVifCode] = value;
        break;
    // The guest's ITOPS register is the value handed to the last microprogram and its ITOP register
    // the value for the next one, so the two swap names in the record.
    case 0x90:
        vif[kVifItop] = value & 0x3FF;
        break;
    case 0xA0:
        vif[kVifBase] = value & 0x3FF;
        break;
    case 0xB0:
        vif[kVifOfst] = value & 0x3FF;
        break;
    case 0xC0:
        vif[kVifTops] = value & 0x3FF;
        break;
    case 0xD0:
        vif[kVifItops] = value & 0x3FF;
        break;
    case 0xE0:
        vif[kVifTop] = value & 0x3FF;
        break;
    default:
        break;
    }
}

// The word of a VIF register record that the register at offset (from the unit's base) reads, or -1.
int vifRecordIndex(std::uint32_t offset)
{
    using namespace ps2_io;
    switch (offset) {
    case 0x00: return kVifStat;
    case 0x30: return kVifMark;
    case 0x40: return kVifCycle;
    case 0x50: return kVifMode;
    case 0x60: return kVifNum;
    case 0x70: return kVifMask;
    case 0x80: return kVifCode;
    // The guest's ITOPS is the record's value handed to the last microprogram, its ITOP the next one's.
    case 0x90: return kVifItop;
    case 0xA0: return kVifBase;
    case 0xB0: return kVifOfst;
    case 0xC0: return kVifTops;
    case 0xD0: return kVifItops;
    case 0xE0: return kVifTop;
    default:
        if (offset >= 0x100 && offset <= 0x170 && (offset & 0xF) == 0)
            return static_cast<int>(kVifRow0 + ((offset - 0x100) >> 4));
        return -1;
    }
}

} // namespace

namespace ps2_io {

int gsRegisterIndex(std::uint32_t address)
{
    if (address >= kGsBase && address <= kGsBase + 0xE0 && (address & 0xF) == 0)
        return static_cast<int>((address - kGsBase) >> 4);
    switch (address) {
    case kGsCsr:
        return PS2Memory::CSR;
    case 0x12001010:
        return PS2Memory::IMR;
    case 0x12001040:
        return PS2Memory::BUSDIR;
    case ps2_map::kGsSiglblid:
        return PS2Memory::SIGLBLID;
    default:
        return -1;
    }
}

bool isTimerRegister(std::uint32_t address)
{
    return inRange(address, 0x10000000, 0x10001FFF) && (address & 0xF) == 0 && (address & 0x7FF) <= 0x30;
}

void startDmaChannel(PS2Memory& memory, std::uint32_t chcrAddress, std::uint32_t value)
{
    memory.startDmaTransfer(chcrAddress, value);
}

} // namespace ps2_io

std::uint32_t PS2Memory::readIORegister(std::uint32_t address)
{
    using namespace ps2_io;
    if (inRange(address, kGsBase, kGsEnd)) {
        jxo::guest_time::quiet_generation.fetch_add(1);
        const int index = gsRegisterIndex(address & ps2_map::kGsPrivilegedRegisterMask);
        if (index < 0)
            return 0;
        return static_cast<std::uint32_t>(m_gsPrivileged[static_cast<std::size_t>(index)] >> (8 * (address & 7)));
    }
    if (inRange(address, kIpuCmd, kIpuTop)) {
        switch (address) {
        case kIpuCmd:
        case kIpuBp:
        case kIpuTop:
            return ioRegisters[address];
        case kIpuCtrl:
            return ioRegisters[address] & ~0x80000000u;
        default:
            return 0;
        }
    }
    if (isTimerRegister(address))
        throw std::logic_error("EE timer read escaped Gate-3 MMIO hook");
    if (hasStartBit(address)) {
        // A channel always reads as finished, and the read leaves it so.
        std::uint32_t& chcr = ioRegisters[address];
        chcr &= ~0x100u;
        return chcr;
    }
    if (inRange(address, 0x10000200, 0x100002FF))
        return 0;
    // The VIF register records are the interpreters' own state, so a read sees what VIF did.
    if (inRange(address, kVif1Base, kVif1Base + 0x170) || inRange(address, 0x10003800, 0x10003970)) {
        const bool vif1 = address >= kVif1Base;
        const int index = vifRecordIndex(address - (vif1 ? kVif1Base : 0x10003800));
        if (index >= 0)
            return (vif1 ? vif1Registers : vif0Registers)[static_cast<std::size_t>(index)];
    }
    if (inRange(address, 0x1000F200, 0x1000F260)) {
        if (address == 0x1000F230)
            return 0x00060000;
        if (address == 0x1000F240)
            return 0xF0000002;
        return 0;
    }
    const auto found = ioRegisters.find(address);
    return found == ioRegisters.end() ? 0 : found->second;
}

bool PS2Memory::writeIORegister(std::uint32_t address, std::uint32_t value)
{
    using namespace ps2_io;
    if (inRange(address, kGsBase, kGsEnd)) {
        jxo::guest_time::quiet_generation.fetch_add(1);
        ioRegisters[address] = value;
        const int index = gsRegisterIndex(address & ps2_map::kGsPrivilegedRegisterMask);
        if (index >= 0) {
            std::uint64_t& image = m_gsPrivileged[static_cast<std::size_t>(index)];
            if (address == kGsCsr) {
                // FINISH and SIGNAL are cleared by writing 1 and kept by writing 0.
                image = (image & 0xFFFFFFFF00000000ull) | (value & ~3u) | (image & 3 & ~std::uint64_t{value});
            } else {
                const unsigned shift = 8 * (address & 7);
                image = (image & ~(std::uint64_t{0xFFFFFFFF} << shift)) | (std::uint64_t{value} << shift);
            }
        }
        gsWriteCount.fetch_add(1);
        return true;
    }
    if (inRange(address, kIpuCmd, kIpuTop)) {
        if (address == kIpuCtrl) {
            ioRegisters[address] = value & ~0x80000000u;
            if (value & 0x40000000) {
                ioRegisters[kIpuCmd] = 0;
                ioRegisters[kIpuBp] = 0;
                ioRegisters[kIpuTop] = 0;
            }
        } else {
            ioRegisters[address] = value;
        }
        return true;
    }
    if (address == kDmaStat) {
        std::uint32_t& stat = ioRegisters[address];
        const std::uint32_t status = stat & ~value & 0x3FF;
        const std::uint32_t mask = (stat ^ value) & 0x03FF0000;
        const bool pending = (status & (mask >> 16)) != 0;
        stat = status | mask | (stat & 0x7C00FC00) | (pending ? 0x80000000u : 0);
        return true;
    }

    value &= dmaChannelRegisterMask(address);
    ioRegisters[address] = value;
    if (address == kDmaCtrl)
        dmaCtrlWritten = true;
    if (inRange(address, 0x10003800, 0x100039FF)) {
        vifWriteCount.fetch_add(1);
        return true;
    }
    if (inRange(address, kVif1Base, 0x10003DFF)) {
        // No owner job may be interpreting VIF1 data while its registers change.
        if (m_ownerStreamHooks.fence)
            m_ownerStreamHooks.fence();
        vifWriteCount.fetch_add(1);
        applyVif1Write(*this, address, value);
        return true;
    }
    if (inRange(address, 0x10008000, 0x1000EFFF)) {
        if ((value & 0x100) && hasStartBit(address)) {
            const auto dmaCtrl = ioRegisters.find(kDmaCtrl);
            if (!dmaCtrlWritten || (dmaCtrl != ioRegisters.end() && (dmaCtrl->second & 1)))
                startDmaChannel(*this, address, value);
        }
        return true;
    }
    if (inRange(address, 0x10000000, 0x10001FFF)) {
        if (isTimerRegister(address))
            throw std::logic_error("EE timer write escaped Gate-3 MMIO hook");
        return inRange(address, 0x10000000, 0x100000FF) || inRange(address, 0x10000200, 0x100002FF);
    }
    return false;
}
