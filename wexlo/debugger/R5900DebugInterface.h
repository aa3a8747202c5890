// The EE as the debugger sees it: its registers by category, its memory through the safe accessors
// (directly mapped pages only, never a register handler), the threads of its BIOS's thread table and
// the call stack of each. Everything is read from and written to the EE core in place, without a lock.
#pragma once

#include "wexlo/debugger/DebugInterface.h"

#include <memory>
#include <string>
#include <vector>

namespace R5900
{
	// The GS privileged registers, register category 6: names and offsets from 0x12000000.
	inline constexpr int GS_REG_PRIV_COUNT = 19;
	extern const char* const GS_REG_PRIV[GS_REG_PRIV_COUNT];
	extern const u32 GS_REG_PRIV_ADDR[GS_REG_PRIV_COUNT];
} // namespace R5900

class R5900DebugInterface final : public DebugInterface
{
public:
	// Reads and writes fail where isValidAddress refuses the address, and on pages the safe accessors
	// do not reach.
	u8 Read8(u32 address, bool* valid = nullptr) override;
	u16 Read16(u32 address, bool* valid = nullptr) override;
	u32 Read32(u32 address, bool* valid = nullptr) override;
	u64 Read64(u32 address, bool* valid = nullptr) override;
	u128 Read128(u32 address, bool* valid = nullptr) override;
	// These two skip the address check.
	bool ReadBytes(u32 address, void* buffer, u32 size) override;

	bool Write8(u32 address, u8 value) override;
	bool Write16(u32 address, u16 value) override;
	bool Write32(u32 address, u32 value) override;
	bool Write64(u32 address, u64 value) override;
	bool Write128(u32 address, u128 value) override;
	bool WriteBytes(u32 address, const void* buffer, u32 size) override;

	bool CompareBytes(u32 address, const void* buffer, u32 size) override;

	int getRegisterCategoryCount() override;
	const char* getRegisterCategoryName(int cat) override;
	int getRegisterSize(int cat) override;
	int getRegisterCount(int cat) override;
	RegisterType getRegisterType(int cat) override;
	// A register outside its category's count is named "Invalid", reads as 0 and takes no write.
	const char* getRegisterName(int cat, int num) override;
	u128 getRegister(int cat, int num) override;
	std::string getRegisterString(int cat, int num) override;
	u128 getHI() override;
	u128 getLO() override;
	u32 getPC() override;
	// 1 when every DMA channel that the priority control enables has its status bit set.
	u32 getCPCOND0() override;
	void setPc(u32 newPc) override;
	void setRegister(int cat, int num, u128 newValue) override;
	std::string disasm(u32 address, bool simplify) override;
	bool isValidAddress(u32 address) override;
	u32 getCycles() override;
	BreakPointCpu getCpuType() override;
	SymbolGuardian& GetSymbolGuardian() const override;
	SymbolImporter* GetSymbolImporter() const override;
	std::vector<std::unique_ptr<BiosThread>> GetThreadList() const override;
	// No frames for a saved thread whose register context is not in memory.
	std::vector<MipsStackWalk::StackFrame> StackTrace(const BiosThread& thread) override;
	std::vector<GuestModule> GetModuleList() const override;

private:
	template <typename T>
	T Read(u32 address, bool* valid);
	template <typename T>
	bool Write(u32 address, T value);
};

extern R5900DebugInterface r5900Debug;

// A snapshot of one slot of the EE kernel's thread table: its index and a copy of its record.
class EEThread final : public BiosThread
{
public:
	static constexpr u32 RECORD_SIZE = 76;

	EEThread(u32 tid, const u8* record);

	u32 TID() const override { return m_tid; }
	u32 PC() const override;
	// 0 is a free slot, 1 the running thread.
	u32 Status() const override;
	// The BIOS's wait kinds in the debugger's numbering: 2 gives 1, 1 gives 2, any other 0.
	u32 Wait() const override;
	u32 WaitId() const override;
	u32 EntryPoint() const override;
	u32 Priority() const override;
	// The guest address of the thread's saved registers.
	u32 RegCtx() const override;

private:
	u32 Word(u32 offset) const;

	u32 m_tid;
	u8 m_record[RECORD_SIZE];
};

// The used slots of the table, in table order; none while no VM runs or the BIOS's table was not found.
std::vector<std::unique_ptr<BiosThread>> getEEThreads();
