// The EE hardware register file behind PS2Memory::readIORegister and writeIORegister: the layout of
// the VIF register records, the register addresses with behaviour, and the DMA channel start that a
// CHCR write reaches.
#pragma once

#include "ps2_address_map.h"
#include "runtime/hardware/ps2_ee_registers.h"

#include <cstddef>
#include <cstdint>

class PS2Memory;

namespace ps2_io {

// Word indices of PS2Memory::vif0Registers and vif1Registers (the words after COL are unused).
enum VifRegister : std::size_t {
    kVifStat = 0,
    kVifMark,
    kVifCycle,
    kVifMode,
    kVifNum,
    kVifMask,
    kVifCode,
    kVifItops,
    kVifBase,
    kVifOfst,
    kVifTops,
    kVifItop,
    kVifTop,
    kVifRow0,
    kVifCol0 = kVifRow0 + 4,
};

using ps2_regs::isTimerRegister;
using ps2_regs::kDmaCtrl;
using ps2_regs::kDmaStat;
using ps2_regs::kIpuBp;
using ps2_regs::kIpuCmd;
using ps2_regs::kIpuCtrl;
using ps2_regs::kIpuTop;
using ps2_regs::kVif1Base;

// The index in PS2Memory's GS privileged register image of the register at exactly `address`, or -1.
int gsRegisterIndex(std::uint32_t address);

// Starts the DMA channel whose CHCR is at chcrAddress after a write with STR set
// (PS2Memory::startDmaTransfer).
void startDmaChannel(PS2Memory& memory, std::uint32_t chcrAddress, std::uint32_t value);

} // namespace ps2_io
