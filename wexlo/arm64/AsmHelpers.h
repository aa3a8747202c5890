// The code generators' thin layer over the arm64 macro-assembler: one current assembler per thread
// over a caller-supplied stretch of code memory, block opening and closing (write window, 16-byte
// alignment, instruction-cache flush), absolute-address loads and memory-operand arithmetic.
#pragma once

#include "common/Types.h"

#include <aarch64/macro-assembler-aarch64.h>

#include <cstddef>

namespace a64 = vixl::aarch64;

// Kept with a block for generators that place constants beside their code; nothing here uses it.
class ArmConstantPool;

// The thread's assembler between armStartBlock and armEndBlock, null outside a block.
extern thread_local a64::MacroAssembler* armAsm;
// The next free byte of the thread's code memory and the bytes left from it.
extern thread_local u8* armAsmPtr;
extern thread_local size_t armAsmCapacity;
extern thread_local ArmConstantPool* armConstantPool;

// The register that address loads go through; no assembler of a block takes it as a scratch.
inline const a64::Register& RSCRATCHADDR = a64::x17;

void armSetAsmPtr(void* ptr, size_t capacity, ArmConstantPool* pool);
// Opens a block at the next 16-byte boundary of the code memory and returns its start. Blocks do not
// nest.
u8* armStartBlock();
// Closes the block: finalises and flushes its code and returns the new armAsmPtr, just past it.
u8* armEndBlock();

// The 128-bit view of vector register n (0 to 31).
const a64::VRegister& armQRegister(int n);

// reg = addr: a page-relative pair when the page is within +-4 GiB of the code, else a full move.
void armMoveAddressToReg(const a64::Register& reg, const void* addr);
// A load or store of reg's width at an absolute address, through the scratch address register.
void armLoadPtr(const a64::CPURegister& reg, const void* addr);
void armStorePtr(const a64::CPURegister& reg, const void* addr);

// mem with its offset moved by delta (same base and addressing mode).
a64::MemOperand armOffsetMemOperand(const a64::MemOperand& mem, s64 delta);
// reg = base of mem + its offset + extra.
void armGetMemOperandInRegister(const a64::Register& reg, const a64::MemOperand& mem, s64 extra = 0);
