/*
 * Connects the debugger's generic calls to the emulated EE. Register calls take a category and a
 * number, check them against one table and then go to the core's register arrays or to the GS
 * registers in memory. Typed memory accesses pass isValidAddress and then the vtlb's safe
 * accessors, while the block calls go to those accessors directly. getEEThreads copies thread
 * records out of the kernel's table, and StackTrace picks a thread's starting registers from the
 * live core or from its saved context before the stack walk begins.
 */
#include "wexlo/debugger/R5900DebugInterface.h"

#include "common/StringUtil.h"
#include "wexlo/VMManager.h"
#include "wexlo/debugger/R5900Disassembler.h"
#include "wexlo/debugger/SymbolGuardian.h"
#include "wexlo/debugger/SymbolImporter.h"
#include "wexlo/debugger/disasm/R5900Disasm.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/Gs.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/vtlb.h"
#include "wexlo/emu/IOP/BiosTools.h"

#include <cstddef>
#include <cstring>

R5900DebugInterface r5900Debug;

namespace R5900
{
	const char* const GS_REG_PRIV[GS_REG_PRIV_COUNT] = {"PMODE", "SMODE1", "SMODE2", "SRFSH", "SYNCH1", "SYNCH2", "SYNCV",
		"DISPFB1", "DISPLAY1", "DISPFB2", "DISPLAY2", "EXTBUF", "EXTDATA", "EXTWRITE", "BGCOLOR", "CSR", "IMR", "BUSDIR",
		"SIGLBLID"};

	// Entry i belongs to the name at GS_REG_PRIV[i]. Both arrays are indexed with the same number,
	// so a change of order in one must be made in the other.
	const u32 GS_REG_PRIV_ADDR[GS_REG_PRIV_COUNT] = {offsetof(GSPrivRegSet, PMODE), offsetof(GSPrivRegSet, SMODE1),
		offsetof(GSPrivRegSet, SMODE2), offsetof(GSPrivRegSet, SRFSH), offsetof(GSPrivRegSet, SYNCH1),
		offsetof(GSPrivRegSet, SYNCH2), offsetof(GSPrivRegSet, SYNCV), offsetof(GSPrivRegSet, DISPFB1),
		offsetof(GSPrivRegSet, DISPLAY1), offsetof(GSPrivRegSet, DISPFB2), offsetof(GSPrivRegSet, DISPLAY2),
		offsetof(GSPrivRegSet, EXTBUF), offsetof(GSPrivRegSet, EXTDATA), offsetof(GSPrivRegSet, EXTWRITE),
		offsetof(GSPrivRegSet, BGCOLOR), offsetof(GSPrivRegSet, CSR), offsetof(GSPrivRegSet, IMR), offsetof(GSPrivRegSet, BUSDIR),
		offsetof(GSPrivRegSet, SIGLBLID)};
} // namespace R5900

namespace
{
	// The values index kCategories, so both must keep the same order. getRegisterString also
	// relies on it when it turns away everything after EECAT_VU0F, and MipsExpressionFunctions
	// uses 0 and 2 as literal numbers.
	enum EECategory
	{
		EECAT_GPR,
		EECAT_CP0,
		EECAT_FPR,
		EECAT_FCR,
		EECAT_VU0F,
		EECAT_VU0I,
		EECAT_GSPRIV,
		EECAT_COUNT
	};

	struct Category
	{
		const char* name;
		int count;
		int bits;
	};

	// The counts include the extra slots: 35 is 32 general registers plus pc, hi and lo, and 33 is
	// 32 vector registers plus ACC. Code that indexes a register array has to pick those slots out
	// first.
	constexpr Category kCategories[EECAT_COUNT] = {
		{"GPR", 35, 128},
		{"CP0", 32, 32},
		{"FPR", 32, 32},
		{"FCR", 32, 32},
		{"VU0f", 33, 128},
		{"VU0i", 32, 32},
		{"GS", R5900::GS_REG_PRIV_COUNT, 64},
	};

	constexpr u32 kGsPrivBase = 0x12000000;

	// The slots of the GPR category past the 32 general registers.
	constexpr int GPR_PC = 32, GPR_HI = 33, GPR_LO = 34;
	constexpr int VU0F_ACC = 32;

	// Inside the saved register context of a thread that does not run.
	constexpr u32 kContextSp = 0x1D0;
	// Both offsets are the register's number times 16 bytes: 29 * 16 = 0x1D0 for sp and 31 * 16 =
	// 0x1F0 for ra.
	constexpr u32 kContextRa = 0x1F0;

	bool InRange(int cat, int num)
	{
		return cat >= 0 && cat < EECAT_COUNT && num >= 0 && num < kCategories[cat].count;
	}

	u128 From32(u32 value)
	{
		return {value, 0};
	}

	u128 FromVector(const VECTOR& v)
	{
		return {v.UD[0], v.UD[1]};
	}

	void ToVector(VECTOR& v, const u128& value)
	{
		v.UD[0] = value.lo;
		v.UD[1] = value.hi;
	}

	u32 HwWord(u32 address)
	{
		u32 value;
		std::memcpy(&value, &eeHw[address & 0xFFFF], sizeof(value));
		return value;
	}

	// A word of guest memory by its physical address, or false where no memory backs one of its bytes.
	// Each byte is translated: a word the guest left unaligned may run into a page that is mapped
	// elsewhere, or not at all.
	bool PhysicalWord(u32 paddr, u32& value)
	{
		u8 bytes[sizeof(value)];
		for (u32 i = 0; i < sizeof(value); i++)
		{
			const u8* p = vtlb_GetPhyPtr(paddr + i);
			if (!p)
				return false;
			bytes[i] = *p;
		}
		// Reached only once all four bytes were found, so a failed call leaves `value` untouched.
		std::memcpy(&value, bytes, sizeof(value));
		return true;
	}
} // namespace

// A failed read returns all ones in the width of T, for example 0xFFFF for a u16. Memory can hold
// that same value, so a caller that must tell the two apart has to pass `valid`.
template <typename T>
T R5900DebugInterface::Read(u32 address, bool* valid)
{
	T value;
	const bool ok = isValidAddress(address) && vtlb_memSafeReadBytes(address, &value, sizeof(T));
	if (!ok)
		std::memset(&value, 0xFF, sizeof(T));
	if (valid)
		*valid = ok;
	return value;
}

// T is deduced from the argument, so the parameter type of each public wrapper decides how many
// bytes are written.
template <typename T>
bool R5900DebugInterface::Write(u32 address, T value)
{
	return isValidAddress(address) && vtlb_memSafeWriteBytes(address, &value, sizeof(T));
}

u8 R5900DebugInterface::Read8(u32 address, bool* valid)
{
	return Read<u8>(address, valid);
}
u16 R5900DebugInterface::Read16(u32 address, bool* valid)
{
	return Read<u16>(address, valid);
}
u32 R5900DebugInterface::Read32(u32 address, bool* valid)
{
	return Read<u32>(address, valid);
}
u64 R5900DebugInterface::Read64(u32 address, bool* valid)
{
	return Read<u64>(address, valid);
}
u128 R5900DebugInterface::Read128(u32 address, bool* valid)
{
	return Read<u128>(address, valid);
}

// Without the address check this can be asked for places the typed reads refuse, such as
// 0x00001000 in the kernel's part of main RAM.
bool R5900DebugInterface::ReadBytes(u32 address, void* buffer, u32 size)
{
	return vtlb_memSafeReadBytes(address, buffer, size);
}

bool R5900DebugInterface::Write8(u32 address, u8 value)
{
	return Write(address, value);
}
bool R5900DebugInterface::Write16(u32 address, u16 value)
{
	return Write(address, value);
}
bool R5900DebugInterface::Write32(u32 address, u32 value)
{
	return Write(address, value);
}
bool R5900DebugInterface::Write64(u32 address, u64 value)
{
	return Write(address, value);
}
bool R5900DebugInterface::Write128(u32 address, u128 value)
{
	return Write(address, value);
}

bool R5900DebugInterface::WriteBytes(u32 address, const void* buffer, u32 size)
{
	return vtlb_memSafeWriteBytes(address, buffer, size);
}

bool R5900DebugInterface::CompareBytes(u32 address, const void* buffer, u32 size)
{
	return vtlb_memSafeCmpBytes(address, buffer, size) == 0;
}

int R5900DebugInterface::getRegisterCategoryCount()
{
	return EECAT_COUNT;
}

const char* R5900DebugInterface::getRegisterCategoryName(int cat)
{
	return cat >= 0 && cat < EECAT_COUNT ? kCategories[cat].name : "Invalid";
}

int R5900DebugInterface::getRegisterSize(int cat)
{
	return cat >= 0 && cat < EECAT_COUNT ? kCategories[cat].bits : 0;
}

int R5900DebugInterface::getRegisterCount(int cat)
{
	return cat >= 0 && cat < EECAT_COUNT ? kCategories[cat].count : 0;
}

RegisterType R5900DebugInterface::getRegisterType(int cat)
{
	return cat == EECAT_FPR || cat == EECAT_VU0F ? REGISTER_TYPE_FLOAT : REGISTER_TYPE_INTEGER;
}

const char* R5900DebugInterface::getRegisterName(int cat, int num)
{
	if (!InRange(cat, num))
		return "Invalid";
	switch (cat)
	{
		case EECAT_GPR: return num == GPR_PC ? "pc" : num == GPR_HI ? "hi" : num == GPR_LO ? "lo" : R5900::GPR_REG[num];
		case EECAT_CP0: return R5900::COP0_REG[num];
		case EECAT_FPR: return R5900::COP1_REG_FP[num];
		case EECAT_FCR: return R5900::COP1_REG_FCR[num];
		case EECAT_VU0F: return num == VU0F_ACC ? "ACC" : R5900::COP2_REG_FP[num];
		case EECAT_VU0I: return R5900::COP2_REG_CTL[num];
		// InRange has already turned away unknown categories, so only the GS registers get here. A
		// new category needs its own case in this switch and in those of getRegister and
		// setRegister, or it would be taken for GS.
		default: return R5900::GS_REG_PRIV[num];
	}
}

u128 R5900DebugInterface::getRegister(int cat, int num)
{
	if (!InRange(cat, num))
		return {};
	switch (cat)
	{
		case EECAT_GPR:
			return num == GPR_PC ? From32(cpuRegs.pc)
								 : GprLoad128(num == GPR_HI ? cpuRegs.HI
										   : num == GPR_LO  ? cpuRegs.LO
															: cpuRegs.GPR[num]);
		case EECAT_CP0: return From32(cpuRegs.CP0[num]);
		case EECAT_FPR: return From32(cop1Regs.FPR[num]);
		case EECAT_FCR: return From32(cop1Regs.FCR[num]);
		case EECAT_VU0F: return FromVector(num == VU0F_ACC ? vuRegs[0].ACC : vuRegs[0].VF[num]);
		case EECAT_VU0I: return From32(vuRegs[0].VI[num].UL);
		default:
		{
			// The category is 64 bits wide, so `lo` is the register itself and `hi` is the eight
			// bytes that follow it.
			const u32 address = kGsPrivBase | R5900::GS_REG_PRIV_ADDR[num];
			return {gsNonMirroredRead(address), gsNonMirroredRead(address + 8)};
		}
	}
}

void R5900DebugInterface::setRegister(int cat, int num, u128 newValue)
{
	if (!InRange(cat, num))
		return;
	// The 32-bit registers take only this word and drop the rest of the value: 0x100000002 stores
	// 2.
	const u32 low = static_cast<u32>(newValue.lo);
	switch (cat)
	{
		case EECAT_GPR:
			switch (num)
			{
				case GPR_PC: cpuRegs.pc = low; break;
				case GPR_HI: GprStore128(cpuRegs.HI, newValue); break;
				case GPR_LO: GprStore128(cpuRegs.LO, newValue); break;
				default: GprStore128(cpuRegs.GPR[num], newValue); break;
			}
			break;
		case EECAT_CP0: cpuRegs.CP0[num] = low; break;
		case EECAT_FPR: cop1Regs.FPR[num] = low; break;
		case EECAT_FCR: cop1Regs.FCR[num] = low; break;
		case EECAT_VU0F: ToVector(num == VU0F_ACC ? vuRegs[0].ACC : vuRegs[0].VF[num], newValue); break;
		case EECAT_VU0I: vuRegs[0].VI[num].UL = low; break;
		default:
			// A guest store, so that the register's side effects happen as the guest's own would.
			vtlb_memWrite<u64>(kGsPrivBase | R5900::GS_REG_PRIV_ADDR[num], newValue.lo);
			break;
	}
}

std::string R5900DebugInterface::getRegisterString(int cat, int num)
{
	// VU0i and GS registers give an empty string. A negative category passes this test but is
	// harmless, because getRegister answers it with zero.
	if (cat > EECAT_VU0F)
		return {};
	if (cat == EECAT_FPR)
	{
		// The bits are reinterpreted, not converted: 0x3F800000 prints as 1.000000.
		const u32 bits = static_cast<u32>(getRegister(cat, num).lo);
		float value;
		std::memcpy(&value, &bits, sizeof(value));
		return StringUtil::StdStringFromFormat("%f", static_cast<double>(value));
	}
	return StringUtil::U128ToString(getRegister(cat, num));
}

u128 R5900DebugInterface::getHI()
{
	return GprLoad128(cpuRegs.HI);
}

u128 R5900DebugInterface::getLO()
{
	return GprLoad128(cpuRegs.LO);
}

u32 R5900DebugInterface::getPC()
{
	return cpuRegs.pc;
}

void R5900DebugInterface::setPc(u32 newPc)
{
	cpuRegs.pc = newPc;
}

// Only the low 32 bits are returned, so the count wraps; an unsigned difference of two readings
// stays right while fewer than 2^32 cycles lie between them.
u32 R5900DebugInterface::getCycles()
{
	return static_cast<u32>(cpuRegs.cycleCount);
}

u32 R5900DebugInterface::getCPCOND0()
{
	constexpr u32 kChannels = 0x3FF;
	// A bit survives when its channel is enabled in the priority control and its status bit is
	// still clear. With PCR 0x005 and STAT 0x001, 0x004 is left and the result is 0; with STAT
	// 0x005 it is 1. No enabled channel also gives 1.
	return (HwWord(DMAC_PCR) & ~HwWord(DMAC_STAT) & kChannels) == 0 ? 1 : 0;
}

std::string R5900DebugInterface::disasm(u32 address, bool simplify)
{
	const u32 op = Read32(address);
	std::string out;
	R5900::disR5900Fasm(out, op, address, simplify);
	return out;
}

bool R5900DebugInterface::isValidAddress(u32 address)
{
	const u32 off = address & 0x0FFFFFFF;
	switch (address >> 28)
	{
		// Segment 2 is judged by the same offset as segment 0, so 0x20100000 gets the same answer
		// as 0x00100000.
		case 0x0:
		case 0x2:
			// The first 512 KiB of main RAM belong to the kernel.
			return off >= 0x80000 && off < Ps2MemSize::ExposedRam && vtlb_GetPhyPtr(off) != nullptr;
		// The last test relies on unsigned wrap-around: an offset below 0x2000000 becomes huge and
		// fails. 0x120010FF leaves 0x10FF >> 8 = 0x10 and passes, while 0x12001100 leaves 0x11 and
		// fails.
		case 0x1:
			// The hardware registers, VU memory, and the 0x1100 bytes of the GS privileged registers.
			return off < 0xD000 || ((address >> 16) & 0xFFF) == 0x100 || ((off - 0x2000000u) >> 8) <= 0x10;
		case 0x7: return off < Ps2MemSize::Scratch;
		// The first 1 MiB is accepted here from offset 0, so kernel memory refused as 0x00001000
		// can be read as 0x80001000.
		case 0x8:
		case 0xA: return off < 0x100000;
		case 0x9:
		case 0xB: return off >= 0xFC00000;
		case 0xF: return off >= 0xFFF8000;
		default: return false;
	}
}

BreakPointCpu R5900DebugInterface::getCpuType()
{
	return BREAKPOINT_EE;
}

SymbolGuardian& R5900DebugInterface::GetSymbolGuardian() const
{
	return R5900SymbolGuardian;
}

SymbolImporter* R5900DebugInterface::GetSymbolImporter() const
{
	return &R5900SymbolImporter;
}

std::vector<std::unique_ptr<BiosThread>> R5900DebugInterface::GetThreadList() const
{
	return getEEThreads();
}

std::vector<MipsStackWalk::StackFrame> R5900DebugInterface::StackTrace(const BiosThread& thread)
{
	u32 pc, ra, sp;
	// For the running thread the live registers are the current ones, so neither its record's pc
	// nor its saved context is used.
	if (thread.Status() == 1)
	{
		pc = getPC();
		ra = cpuRegs.GPR[31].UL[0];
		sp = cpuRegs.GPR[29].UL[0];
	}
	else
	{
		// The mask strips the segment bits, so 0x80012340 becomes physical 0x00012340. The words
		// are then fetched by PhysicalWord, since Read32 would refuse a context that lies in the
		// first 512 KiB.
		const u32 context = thread.RegCtx() & 0x1FFFFFFF;
		if (!PhysicalWord(context + kContextSp, sp) || !PhysicalWord(context + kContextRa, ra))
			return {};
		pc = thread.PC();
	}
	return MipsStackWalk::Walk(this, pc, ra, sp, thread.EntryPoint());
}

std::vector<GuestModule> R5900DebugInterface::GetModuleList() const
{
	return {};
}

EEThread::EEThread(u32 tid, const u8* record)
	: m_tid(tid)
{
	std::memcpy(m_record, record, RECORD_SIZE);
}

// `offset` may be at most 72, so that four bytes still fit in the 76-byte record.
u32 EEThread::Word(u32 offset) const
{
	u32 value;
	std::memcpy(&value, m_record + offset, sizeof(value));
	return value;
}

u32 EEThread::Status() const
{
	return Word(0x08);
}
u32 EEThread::PC() const
{
	return Word(0x0C);
}
u32 EEThread::RegCtx() const
{
	return Word(0x10);
}
u32 EEThread::WaitId() const
{
	return Word(0x20);
}
u32 EEThread::EntryPoint() const
{
	return Word(0x30);
}

u32 EEThread::Priority() const
{
	// The field is a signed halfword and is sign-extended before the cast, so -1 becomes
	// 0xFFFFFFFF and not 0xFFFF.
	s16 priority;
	std::memcpy(&priority, m_record + 0x1A, sizeof(priority));
	return static_cast<u32>(static_cast<s32>(priority));
}

u32 EEThread::Wait() const
{
	switch (Word(0x1C))
	{
		case 1: return 2;
		case 2: return 1;
		default: return 0;
	}
}

std::vector<std::unique_ptr<BiosThread>> getEEThreads()
{
	std::vector<std::unique_ptr<BiosThread>> threads;
	const u32 table_address = CurrentBiosInformation.eeThreadListAddr;
	// 0xFFFFFFFF: the BIOS's table was looked for and not found, so nothing there is a thread table.
	if (!VMManager::HasValidVM() || table_address == 0 || table_address == 0xFFFFFFFF)
		return threads;

	constexpr u32 kSlots = 256;
	constexpr u32 kStatusOffset = 0x08;
	const u32 table = table_address & 0x3FFFFF;
	for (u32 i = 0; i < kSlots; i++)
	{
		// The whole record lies in main RAM: the table is masked to its first 4 MiB.
		const u8* record = vtlb_GetPhyPtr(table + EEThread::RECORD_SIZE * i);
		if (!record)
			continue;
		u32 status;
		// Read from guest memory before the copy is made, so free slots cost no allocation. The
		// offset must stay equal to the one EEThread::Status uses.
		std::memcpy(&status, record + kStatusOffset, sizeof(status));
		if (status == 0)
			continue;
		// The thread's id is its slot number, not its place in the result: used slots 0, 1 and 5
		// give three entries with the ids 0, 1 and 5.
		threads.push_back(std::make_unique<EEThread>(i, record));
	}
	return threads;
}
