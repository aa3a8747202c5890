// Guest memory for the debugger's tests: one flat block at a base address, every access outside it
// failing by the read contract; and a processor view over such a block with a symbol guardian of the
// test's own.
#pragma once

#include "common/MemoryInterface.h"
#include "wexlo/debugger/DebugInterface.h"
#include "wexlo/debugger/SymbolGuardian.h"

#include <cstring>
#include <span>
#include <vector>

namespace DebuggerTest
{
	// Guest address a lives at offset a - m_base in m_bytes, and values are copied in the host's
	// byte order. Apart from Poke32, each access passes through Contains first.
	class FlatMemory final : public MemoryInterface
	{
	public:
		// The block starts zero-filled. With base 0x1000 and size 0x10 it covers 0x1000 to 0x100F.
		FlatMemory(u32 base, u32 size)
			: m_base(base)
			, m_bytes(size)
		{
		}
		// Copies the code, so the caller's buffer need not outlive this object. The block ends
		// with the last byte of code, and reading beyond it fails.
		FlatMemory(u32 base, std::span<const u8> code)
			: m_base(base)
			, m_bytes(code.begin(), code.end())
		{
		}

		bool Contains(u32 address, u32 size) const
		{
			// The first test keeps the subtraction from wrapping below the base, and the 64-bit
			// sum keeps a huge size from wrapping past zero. With 0x10 bytes at 0x1000, four bytes
			// at 0x100C fit (0xC + 4 = 0x10), but at 0x100D they do not (0x11).
			return address >= m_base && static_cast<u64>(address - m_base) + size <= m_bytes.size();
		}
		// For setting up a test: there is no bounds test and no result, so all four bytes must lie
		// inside the block.
		void Poke32(u32 address, u32 word) { std::memcpy(&m_bytes[address - m_base], &word, 4); }
		// Counts typed reads, failed ones included. ReadBytes and CompareBytes leave it alone, and
		// a test may reset it.
		u32 reads = 0;

		u8 Read8(u32 a, bool* v = nullptr) override { return Read<u8>(a, v); }
		u16 Read16(u32 a, bool* v = nullptr) override { return Read<u16>(a, v); }
		u32 Read32(u32 a, bool* v = nullptr) override { return Read<u32>(a, v); }
		u64 Read64(u32 a, bool* v = nullptr) override { return Read<u64>(a, v); }
		u128 Read128(u32 a, bool* v = nullptr) override { return Read<u128>(a, v); }
		// All or nothing: on failure the buffer is left untouched, unlike the typed reads, which
		// return a value with all bits set.
		bool ReadBytes(u32 a, void* buffer, u32 size) override
		{
			if (!Contains(a, size))
				return false;
			std::memcpy(buffer, &m_bytes[a - m_base], size);
			return true;
		}
		// The width written follows from the type of value, which picks T in Write.
		bool Write8(u32 a, u8 value) override { return Write(a, value); }
		bool Write16(u32 a, u16 value) override { return Write(a, value); }
		bool Write32(u32 a, u32 value) override { return Write(a, value); }
		bool Write64(u32 a, u64 value) override { return Write(a, value); }
		bool Write128(u32 a, u128 value) override { return Write(a, value); }
		bool WriteBytes(u32 a, const void* buffer, u32 size) override
		{
			if (!Contains(a, size))
				return false;
			std::memcpy(&m_bytes[a - m_base], buffer, size);
			return true;
		}
		// False means either different bytes or a range outside the block; the result does not
		// tell which.
		bool CompareBytes(u32 a, const void* buffer, u32 size) override
		{
			return Contains(a, size) && std::memcmp(&m_bytes[a - m_base], buffer, size) == 0;
		}

	private:
		template <typename T>
		T Read(u32 address, bool* valid)
		{
			reads++;
			T value;
			// A value that is only partly inside fails as a whole, so Read16 at the block's last
			// byte gives 0xFFFF. Copying with memcpy also allows unaligned addresses.
			const bool ok = Contains(address, sizeof(T));
			if (ok)
				std::memcpy(&value, &m_bytes[address - m_base], sizeof(T));
			else
				std::memset(&value, 0xFF, sizeof(T));
			if (valid)
				*valid = ok;
			return value;
		}
		template <typename T>
		bool Write(u32 address, T value)
		{
			// Tested before anything is copied, so a write across the end changes no byte.
			if (!Contains(address, sizeof(T)))
				return false;
			std::memcpy(&m_bytes[address - m_base], &value, sizeof(T));
			return true;
		}

		u32 m_base;
		std::vector<u8> m_bytes;
	};

	// Only memory and the symbol guardian mean anything here: the stack walk needs no more.
	class FlatDebugInterface final : public DebugInterface
	{
	public:
		FlatDebugInterface(u32 base, u32 size)
			: memory(base, size)
		{
		}

		// Public so that tests can fill it with Poke32 and look at its reads counter, which also
		// counts typed reads made through this interface.
		FlatMemory memory;
		SymbolGuardian guardian;

		u8 Read8(u32 a, bool* v = nullptr) override { return memory.Read8(a, v); }
		u16 Read16(u32 a, bool* v = nullptr) override { return memory.Read16(a, v); }
		u32 Read32(u32 a, bool* v = nullptr) override { return memory.Read32(a, v); }
		u64 Read64(u32 a, bool* v = nullptr) override { return memory.Read64(a, v); }
		u128 Read128(u32 a, bool* v = nullptr) override { return memory.Read128(a, v); }
		bool ReadBytes(u32 a, void* b, u32 s) override { return memory.ReadBytes(a, b, s); }
		bool Write8(u32 a, u8 x) override { return memory.Write8(a, x); }
		bool Write16(u32 a, u16 x) override { return memory.Write16(a, x); }
		bool Write32(u32 a, u32 x) override { return memory.Write32(a, x); }
		bool Write64(u32 a, u64 x) override { return memory.Write64(a, x); }
		bool Write128(u32 a, u128 x) override { return memory.Write128(a, x); }
		bool WriteBytes(u32 a, const void* b, u32 s) override { return memory.WriteBytes(a, b, s); }
		bool CompareBytes(u32 a, const void* b, u32 s) override { return memory.CompareBytes(a, b, s); }

		// With no categories, a loop over the registers has nothing to visit; the register methods
		// below return fixed placeholders.
		int getRegisterCategoryCount() override { return 0; }
		const char* getRegisterCategoryName(int) override { return "Invalid"; }
		int getRegisterSize(int) override { return 0; }
		int getRegisterCount(int) override { return 0; }
		RegisterType getRegisterType(int) override { return REGISTER_TYPE_INTEGER; }
		const char* getRegisterName(int, int) override { return "Invalid"; }
		u128 getRegister(int, int) override { return {}; }
		std::string getRegisterString(int, int) override { return {}; }
		u128 getHI() override { return {}; }
		u128 getLO() override { return {}; }
		// Stays 0 even after setPc, which discards its argument.
		u32 getPC() override { return 0; }
		u32 getCPCOND0() override { return 0; }
		void setPc(u32) override {}
		void setRegister(int, int, u128) override {}
		std::string disasm(u32, bool) override { return {}; }
		// Asks for a whole word, so the block's last three addresses are invalid here although
		// Read8 succeeds on them.
		bool isValidAddress(u32 address) override { return memory.Contains(address, 4); }
		u32 getCycles() override { return 0; }
		BreakPointCpu getCpuType() override { return BREAKPOINT_EE; }
		// The method is const but has to hand out a mutable reference, hence the cast. Changing
		// the guardian through it is defined only if this object was not itself created const.
		SymbolGuardian& GetSymbolGuardian() const override { return const_cast<SymbolGuardian&>(guardian); }
		SymbolImporter* GetSymbolImporter() const override { return nullptr; }
		std::vector<std::unique_ptr<BiosThread>> GetThreadList() const override { return {}; }
		// Gives no frames for any thread, so a test has to call the stack walk itself and pass it
		// this object.
		std::vector<MipsStackWalk::StackFrame> StackTrace(const BiosThread&) override { return {}; }
		std::vector<GuestModule> GetModuleList() const override { return {}; }
	};
} // namespace DebuggerTest
