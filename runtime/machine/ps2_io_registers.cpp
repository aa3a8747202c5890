// Register semantics of the EE's I/O block and of the GS privileged registers as seen through
// readIORegister and writeIORegister.
#include "ps2_io_registers.h"
#include "ps2_address_map.h"
#include "runtime/hardware/ps2_ee_registers.h"

#include "ps2_memory.h"
#include "runtime/time/ps2_quiet_generation.h"

#include <stdexcept>

namespace {

constexpr std::uint32_t kGsBase = ps2_map::kGsPrivilegedBase;
constexpr std::uint32_t kGsEnd = ps2_map::kGsPrivilegedLast;
using ps2_regs::kGsCsr;

bool inRange(std::uint32_t address, std::uint32_t first, std::uint32_t last)
{
    return address >= first && address <= last;
}

// The width of a DMA channel register's fields: CHCR keeps DIR, MOD, ASP, TTE, TIE, STR and TAG, QWC
// its 16 bits and SADR its 14; the address registers use all 32.
std::uint32_t dmaChannelRegisterMask(std::uint32_t address)
{
    using namespace ps2_regs;
    if (!inRange(address, kDmaChannelsFirst, kDmaChannelsLast))
        return 0xFFFFFFFFu;
    switch (address & kDmaRegisterOffsetMask) {
    case kDmaChcr: return kChcrWritable;
    case kDmaQwc: return kDmaQwcMask;
    case kDmaSadr: return kDmaSadrMask;
    default: return 0xFFFFFFFFu;
    }
}

bool isDmaChannelControl(std::uint32_t address)
{
    return inRange(address, ps2_regs::kDmaChannelsFirst, ps2_regs::kDmaControllerLast)
           && (address & ps2_regs::kDmaRegisterOffsetMask) == ps2_regs::kDmaChcr;
}

// D_CTRL shares the channel-control address pattern but has no start bit: its bit 8 belongs to the
// release-cycle field, reads back as written and starts nothing.
bool hasStartBit(std::uint32_t address) { return isDmaChannelControl(address) && address != ps2_regs::kDmaCtrl; }

void applyVif1Write(PS2Memory& memory, std::uint32_t address, std::uint32_t value)
{
    namespace reg = ps2_regs;
    using namespace ps2_io;
    auto& vif = memory.vif1Registers;
    switch (address - kVif1Base) {
    case reg::kVifFbrst:
        if (value & reg::kVifFbrstReset) {
            vif.fill(0);
            memory.imageRemaining = 0;
        }
        if (value & reg::kVifFbrstStallCancel)
            vif[kVifStat] &= ~reg::kVifStatStallsAndErrors;
        break;
    case reg::kVifMark:
        vif[kVifMark] = value & reg::kVifMarkMask;
        vif[kVifStat] &= ~reg::kVifStatMrk;
        break;
    case reg::kVifCycle: vif[kVifCycle] = value & reg::kVifCycleMask; break;
    case reg::kVifMode: vif[kVifMode] = value & reg::kVifModeMask; break;
    case reg::kVifNum: vif[kVifNum] = value & reg::kVifNumMask; break;
    case reg::kVifMask: vif[kVifMask] = value; break;
    case reg::kVifCode: vif[kVifCode] = value; break;
    // The guest's ITOPS register is the value handed to the last microprogram and its ITOP register
    // the value for the next one, so the two swap names in the record.
    case reg::kVifItops: vif[kVifItop] = value & reg::kVifVuAddressMask; break;
    case reg::kVifBase: vif[kVifBase] = value & reg::kVifVuAddressMask; break;
    case reg::kVifOfst: vif[kVifOfst] = value & reg::kVifVuAddressMask; break;
    case reg::kVifTops: vif[kVifTops] = value & reg::kVifVuAddressMask; break;
    case reg::kVifItop: vif[kVifItops] = value & reg::kVifVuAddressMask; break;
    case reg::kVifTop: vif[kVifTop] = value & reg::kVifVuAddressMask; break;
    default: break;
    }
}

// The word of a VIF register record that the register at offset (from the unit's base) reads, or -1.
int vifRecordIndex(std::uint32_t offset)
{
    namespace reg = ps2_regs;
    using namespace ps2_io;
    switch (offset) {
    case reg::kVifStat: return kVifStat;
    case reg::kVifMark: return kVifMark;
    case reg::kVifCycle: return kVifCycle;
    case reg::kVifMode: return kVifMode;
    case reg::kVifNum: return kVifNum;
    case reg::kVifMask: return kVifMask;
    case reg::kVifCode: return kVifCode;
    // The guest's ITOPS is the record's value handed to the last microprogram, its ITOP the next one's.
    case reg::kVifItops: return kVifItop;
    case reg::kVifBase: return kVifBase;
    case reg::kVifOfst: return kVifOfst;
    case reg::kVifTops: return kVifTops;
    case reg::kVifItop: return kVifItops;
    case reg::kVifTop: return kVifTop;
    default:
        if (offset >= reg::kVifRow0 && offset <= reg::kVifCol3 && (offset & 0xF) == 0)
            return static_cast<int>(kVifRow0 + ((offset - reg::kVifRow0) >> 4));
        return -1;
    }
}

} // namespace

namespace ps2_io {

int gsRegisterIndex(std::uint32_t address)
{
    if (address >= ps2_regs::kGsPmode && address <= ps2_regs::kGsBgcolor && (address & 0xF) == 0)
        return static_cast<int>((address - ps2_regs::kGsPmode) / ps2_regs::kGsRegisterStride);
    switch (address) {
    case kGsCsr: return PS2Memory::CSR;
    case ps2_regs::kGsImr: return PS2Memory::IMR;
    case ps2_regs::kGsBusdir: return PS2Memory::BUSDIR;
    case ps2_regs::kGsSiglblid: return PS2Memory::SIGLBLID;
    default: return -1;
    }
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
        case kIpuTop: return ioRegisters[address];
        case kIpuCtrl: return ioRegisters[address] & ~ps2_regs::kIpuCtrlBusy;
        default: return 0;
        }
    }
    if (isTimerRegister(address))
        throw std::logic_error("EE timer read escaped Gate-3 MMIO hook");
    if (hasStartBit(address)) {
        // A channel always reads as finished, and the read leaves it so.
        std::uint32_t& chcr = ioRegisters[address];
        chcr &= ~ps2_regs::kChcrStr;
        return chcr;
    }
    if (inRange(address, ps2_regs::kTimer0ZeroFirst, ps2_regs::kTimer0ZeroLast))
        return 0;
    // The VIF register records are the interpreters' own state, so a read sees what VIF did.
    using ps2_regs::kVif0Base;
    if (inRange(address, kVif1Base, kVif1Base + ps2_regs::kVifCol3)
        || inRange(address, kVif0Base, kVif0Base + ps2_regs::kVifCol3)) {
        const bool vif1 = address >= kVif1Base;
        const int index = vifRecordIndex(address - (vif1 ? kVif1Base : kVif0Base));
        if (index >= 0)
            return (vif1 ? vif1Registers : vif0Registers)[static_cast<std::size_t>(index)];
    }
    if (inRange(address, ps2_regs::kSifFirst, ps2_regs::kSifLast)) {
        if (address == ps2_regs::kSifSmflg)
            return ps2_regs::kSifSmflgAfterBoot;
        if (address == ps2_regs::kSifCtrl)
            return ps2_regs::kSifCtrlAfterBoot;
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
                constexpr std::uint64_t clearedByOne = ps2_regs::kCsrSignal | ps2_regs::kCsrFinish;
                image = (image & 0xFFFFFFFF00000000ull) | (value & ~clearedByOne)
                        | (image & clearedByOne & ~std::uint64_t{value});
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
            ioRegisters[address] = value & ~ps2_regs::kIpuCtrlBusy;
            if (value & ps2_regs::kIpuCtrlReset) {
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
        using namespace ps2_regs;
        const std::uint32_t status = stat & ~value & kDmaStatCis;
        const std::uint32_t mask = (stat ^ value) & kDmaStatCim;
        const bool pending = (status & (mask >> kDmaStatCimShift)) != 0;
        stat = status | mask | (stat & kDmaStatOther) | (pending ? kDmaStatPending : 0);
        return true;
    }

    value &= dmaChannelRegisterMask(address);
    ioRegisters[address] = value;
    if (address == kDmaCtrl)
        dmaCtrlWritten = true;
    if (inRange(address, ps2_regs::kVif0Base, ps2_regs::kVif0Last)) {
        vifWriteCount.fetch_add(1);
        return true;
    }
    if (inRange(address, kVif1Base, ps2_regs::kVif1Last)) {
        // No owner job may be interpreting VIF1 data while its registers change.
        if (m_ownerStreamHooks.fence)
            m_ownerStreamHooks.fence();
        vifWriteCount.fetch_add(1);
        applyVif1Write(*this, address, value);
        return true;
    }
    if (inRange(address, ps2_regs::kDmaChannelsFirst, ps2_regs::kDmaControllerLast)) {
        if (ps2_regs::chcrStarted(value) && hasStartBit(address)) {
            const auto dmaCtrl = ioRegisters.find(kDmaCtrl);
            if (!dmaCtrlWritten || (dmaCtrl != ioRegisters.end() && (dmaCtrl->second & ps2_regs::kDmaCtrlEnable)))
                startDmaChannel(*this, address, value);
        }
        return true;
    }
    using ps2_regs::kTimerBase;
    if (inRange(address, kTimerBase, ps2_regs::kTimerPagesLast)) {
        if (isTimerRegister(address))
            throw std::logic_error("EE timer write escaped Gate-3 MMIO hook");
        return inRange(address, kTimerBase, ps2_regs::kTimer0RegistersLast)
               || inRange(address, ps2_regs::kTimer0ZeroFirst, ps2_regs::kTimer0ZeroLast);
    }
    return false;
}
