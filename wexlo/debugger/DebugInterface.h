// How the debugger's tools see a guest processor: its memory and registers (DebugInterface), the
// threads of its BIOS (BiosThread), and a read-only memory view over an executable that is not loaded
// (ElfMemoryReader).
#pragma once

#include "wexlo/emu/DebugPauseOnEntry.h"
#include "common/MemoryInterface.h"
#include "wexlo/debugger/breakpoints/Breakpoints.h"
#include "wexlo/debugger/MipsStackWalk.h"

#include <memory>
#include <string>
#include <vector>

namespace ccc
{
	struct ElfFile;
}

class SymbolGuardian;
class SymbolImporter;
// A module loaded into a processor's memory, as its module list reports it. The EE keeps no module
// list, and no processor view here reports one.
struct GuestModule
{
};

// How a register category's values read: as integers or as floating-point numbers.
enum RegisterType
{
	REGISTER_TYPE_INTEGER = 0,
	REGISTER_TYPE_FLOAT = 1,
};

// A guest thread as the BIOS's thread table records it.
class BiosThread
{
public:
	virtual ~BiosThread() = default;

	virtual u32 TID() const = 0;
	virtual u32 PC() const = 0;
	virtual u32 Status() const = 0;
	virtual u32 Wait() const = 0;
	virtual u32 WaitId() const = 0;
	virtual u32 EntryPoint() const = 0;
	virtual u32 Priority() const = 0;
	virtual u32 RegCtx() const = 0;
};

class DebugInterface : public MemoryInterface, public DebugPauseOnEntry
{
public:
	virtual int getRegisterCategoryCount() = 0;
	virtual const char* getRegisterCategoryName(int cat) = 0;
	virtual int getRegisterSize(int cat) = 0;
	virtual int getRegisterCount(int cat) = 0;
	virtual RegisterType getRegisterType(int cat) = 0;
	virtual const char* getRegisterName(int cat, int num) = 0;
	virtual u128 getRegister(int cat, int num) = 0;
	virtual std::string getRegisterString(int cat, int num) = 0;
	virtual u128 getHI() = 0;
	virtual u128 getLO() = 0;
	virtual u32 getPC() = 0;
	virtual u32 getCPCOND0() = 0;
	virtual void setPc(u32 newPc) = 0;
	virtual void setRegister(int cat, int num, u128 newValue) = 0;
	virtual std::string disasm(u32 address, bool simplify) = 0;
	virtual bool isValidAddress(u32 address) = 0;
	virtual u32 getCycles() = 0;
	virtual BreakPointCpu getCpuType() = 0;
	virtual SymbolGuardian& GetSymbolGuardian() const = 0;
	virtual SymbolImporter* GetSymbolImporter() const = 0;
	virtual std::vector<std::unique_ptr<BiosThread>> GetThreadList() const = 0;
	virtual std::vector<MipsStackWalk::StackFrame> StackTrace(const BiosThread& thread) = 0;
	virtual std::vector<GuestModule> GetModuleList() const = 0;

	// The VM manager owns the run state: these ask it and tell it.
	bool isCpuPaused();
	void pauseCpu();
	void resumeCpu();
};

// The loaded bytes of an executable's segments, read in place: a read is whole inside one segment's
// file bytes or fails. The executable must outlive the reader; nothing is ever written.
class ElfMemoryReader final : public MemoryInterface
{
public:
	explicit ElfMemoryReader(const ccc::ElfFile& elf)
		: m_elf(elf)
	{
	}

	u8 Read8(u32 address, bool* valid = nullptr) override;
	u16 Read16(u32 address, bool* valid = nullptr) override;
	u32 Read32(u32 address, bool* valid = nullptr) override;
	u64 Read64(u32 address, bool* valid = nullptr) override;
	u128 Read128(u32 address, bool* valid = nullptr) override;
	bool ReadBytes(u32 address, void* buffer, u32 size) override;

	bool Write8(u32 address, u8 value) override;
	bool Write16(u32 address, u16 value) override;
	bool Write32(u32 address, u32 value) override;
	bool Write64(u32 address, u64 value) override;
	bool Write128(u32 address, u128 value) override;
	bool WriteBytes(u32 address, const void* buffer, u32 size) override;

	bool CompareBytes(u32 address, const void* buffer, u32 size) override;

private:
	template <typename T>
	T Read(u32 address, bool* valid);

	const ccc::ElfFile& m_elf;
};
