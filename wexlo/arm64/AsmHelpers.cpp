// The per-thread assembler state and the address and operand helpers.
#include "wexlo/arm64/AsmHelpers.h"

#include "common/Assertions.h"
#include "common/HostSys.h"

#include <array>
#include <cstdint>
#include <utility>

thread_local a64::MacroAssembler* armAsm = nullptr;
thread_local u8* armAsmPtr = nullptr;
thread_local size_t armAsmCapacity = 0;
thread_local ArmConstantPool* armConstantPool = nullptr;

namespace
{
	template <size_t... n>
	std::array<a64::VRegister, sizeof...(n)> QRegisters(std::index_sequence<n...>)
	{
		return {a64::QRegister(static_cast<int>(n))...};
	}
	const std::array<a64::VRegister, 32> s_q = QRegisters(std::make_index_sequence<32>{});

	// Page distances an ADRP reaches: 21 signed bits of 4 KiB pages.
	constexpr s64 kAdrpPages = s64{1} << 20;
} // namespace

void armSetAsmPtr(void* ptr, size_t capacity, ArmConstantPool* pool)
{
	armAsmPtr = static_cast<u8*>(ptr);
	armAsmCapacity = capacity;
	armConstantPool = pool;
}

u8* armStartBlock()
{
	pxAssertRel(!armAsm, "armStartBlock inside a block");
	const uintptr_t at = reinterpret_cast<uintptr_t>(armAsmPtr);
	// Bytes up to the next multiple of 16: an address ending in 0x4 gives 12, and one already
	// aligned gives 0.
	const size_t skip = ((at + 15) & ~uintptr_t{15}) - at;
	armAsmPtr += skip;
	// The capacity is unsigned, so padding larger than what is left must give 0 and not wrap to a
	// huge size.
	armAsmCapacity = armAsmCapacity > skip ? armAsmCapacity - skip : 0;

	HostSys::BeginCodeWrite();
	armAsm = new a64::MacroAssembler(armAsmPtr, armAsmCapacity, a64::PositionIndependentCode);
	// Macro instructions may take scratch registers unasked. Removing v31 and x17 keeps an address
	// that armMoveAddressToReg put in x17 intact until it is used.
	armAsm->GetScratchVRegisterList()->Remove(31);
	armAsm->GetScratchRegisterList()->Remove(RSCRATCHADDR.GetCode());
	return armAsmPtr;
}

u8* armEndBlock()
{
	pxAssertRel(armAsm, "armEndBlock outside a block");
	armAsm->FinalizeCode(a64::MacroAssembler::kUnreachable);
	// Read after finalising, so that literals placed behind the code are counted and flushed too.
	const size_t size = armAsm->GetSizeOfCodeGenerated();
	delete armAsm;
	armAsm = nullptr;
	HostSys::EndCodeWrite();
	// Must run before armAsmPtr moves on, since the pointer still marks the block's start here.
	HostSys::FlushInstructionCache(armAsmPtr, static_cast<u32>(size));
	armAsmPtr += size;
	armAsmCapacity -= size;
	return armAsmPtr;
}

const a64::VRegister& armQRegister(int n)
{
	pxAssert(n >= 0 && n < 32);
	return s_q[static_cast<size_t>(n) & 31];
}

void armMoveAddressToReg(const a64::Register& reg, const void* addr)
{
	pxAssert(reg.Is64Bits());
	const uintptr_t target = reinterpret_cast<uintptr_t>(addr);
	// armAsmPtr stays at the block's start while it is open, so the cursor offset gives the ADRP's
	// own address. From pc 0x10000FFC to target 0x10001008 the distance is one page, and the ADD
	// supplies 8.
	const uintptr_t pc = reinterpret_cast<uintptr_t>(armAsmPtr) + static_cast<uintptr_t>(armAsm->GetCursorOffset());
	const s64 pages = static_cast<s64>(target >> 12) - static_cast<s64>(pc >> 12);
	if (pages >= -kAdrpPages && pages < kAdrpPages)
	{
		armAsm->adrp(reg, pages);
		// The low 12 bits always fit an ADD immediate; the macro-assembler leaves out an ADD of 0.
		armAsm->Add(reg, reg, target & 0xFFF);
		return;
	}
	armAsm->Mov(reg, static_cast<u64>(target));
}

void armLoadPtr(const a64::CPURegister& reg, const void* addr)
{
	armMoveAddressToReg(RSCRATCHADDR, addr);
	armAsm->Ldr(reg, a64::MemOperand(RSCRATCHADDR));
}

void armStorePtr(const a64::CPURegister& reg, const void* addr)
{
	// reg must not be x17: the address would replace its value before the store.
	armMoveAddressToReg(RSCRATCHADDR, addr);
	armAsm->Str(reg, a64::MemOperand(RSCRATCHADDR));
}

a64::MemOperand armOffsetMemOperand(const a64::MemOperand& mem, s64 delta)
{
	// Only base and immediate offset are carried over, so mem must not use an index register.
	return a64::MemOperand(mem.GetBaseRegister(), mem.GetOffset() + delta, mem.GetAddrMode());
}

void armGetMemOperandInRegister(const a64::Register& reg, const a64::MemOperand& mem, s64 extra)
{
	armAsm->Add(reg, mem.GetBaseRegister(), mem.GetOffset() + extra);
}
