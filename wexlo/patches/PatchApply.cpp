// Applying one patch command to EE or IOP memory, with the interpreter of extended (multi-line)
// codes. Memory is reached only through the interfaces handed in, and a write outside it does nothing.
#include "wexlo/patches/Patch.h"

#include "common/MemoryInterface.h"

#include <algorithm>
#include <optional>

namespace Patch
{

	namespace
	{

		// The pending codes of the extended interpreter: the code's top digits as the line that opened it
		// has them, and the chain a pointer write continues in.
		constexpr u32 PENDING_ADD32 = 0x3040;
		constexpr u32 PENDING_SUB32 = 0x3050;
		constexpr u32 PENDING_SERIAL = 0x4000;
		constexpr u32 PENDING_COPY = 0x5000;
		constexpr u32 PENDING_POINTER_BASE = 0x6000;
		constexpr u32 PENDING_POINTER_CHAIN = 0x6001;

		// The test of a D or E code: halfword (size 0) or byte (size 1) at the address against the value.
		// Nothing is known for other sizes or tests, which neither pass nor fail.
		std::optional<bool> ConditionHolds(MemoryInterface& ee, u32 address, u32 size, u32 test, u32 value)
		{
			u32 memory;
			if (size == 0)
			{
				memory = ee.Read16(address);
				value &= 0xFFFF;
			}
			else if (size == 1)
			{
				memory = ee.Read8(address);
				value &= 0xFF;
			}
			else
			{
				return std::nullopt;
			}
			switch (test)
			{
				case 0: return memory == value;
				case 1: return memory != value;
				case 2: return memory < value;
				case 3: return memory > value;
				case 4: return (memory & value) == 0;
				case 5: return (memory & value) != 0;
				case 6: return (memory | value) == 0;
				case 7: return (memory | value) != 0;
				default: return std::nullopt;
			}
		}

		// Ends a pointer chain: the value goes where the chain led, unless a link of it was null.
		void EndPointerChain(MemoryInterface& ee, ExtendedState& state)
		{
			if (!state.IsNullPointer)
				writeCheat(ee, state);
			state = ExtendedState();
		}

		// One level of a pointer chain: follows the pointer at the current address (or none once the chain
		// is null) and adds the offset. Tells whether the chain has ended.
		bool FollowPointer(MemoryInterface& ee, ExtendedState& state, u32 read_address, u32 offset)
		{
			u32 pointer = 0;
			if (!state.IsNullPointer)
				pointer = ee.Read32(read_address);
			if ((pointer & 0x0FFFFFFC) == 0)
				state.IsNullPointer = true;
			state.PrevCheatAddr = pointer + offset;
			state.IterationCount--;
			return state.IterationCount == 0;
		}

		void ApplyPendingLine(MemoryInterface& ee, ExtendedState& state, u32 a, u32 d)
		{
			switch (state.PrevCheatType)
			{
				case PENDING_ADD32:
				case PENDING_SUB32:
				{
					bool valid = false;
					const u32 current = ee.Read32(state.PrevCheatAddr, &valid);
					if (valid)
						ee.Write32(state.PrevCheatAddr, state.PrevCheatType == PENDING_ADD32 ? current + a : current - a);
					break;
				}
				case PENDING_SERIAL:
					for (u32 i = 0; i < state.IterationCount; i++)
						ee.IdempotentWrite32(state.PrevCheatAddr + i * state.IterationIncrement, a + i * d);
					break;
				case PENDING_COPY:
					// A count comes from the code, up to 4 GiB: the copy ends at the first byte that cannot be
					// read or written, rather than walking through memory that is not there.
					for (u32 i = 0; i < state.IterationCount; i++)
					{
						bool valid = false;
						const u8 byte = ee.Read8(state.PrevCheatAddr + i, &valid);
						if (!valid || !ee.IdempotentWrite8((a + i) & 0x0FFFFFFF, byte))
							break;
					}
					break;
				case PENDING_POINTER_BASE:
				{
					state.IterationCount = std::max<u32>(a & 0xFFFF, 1);
					state.PointerWriteWidth = (a >> 16) & 0xF;
					state.IsNullPointer = false;
					if (!FollowPointer(ee, state, state.PrevCheatAddr, d))
					{
						state.PrevCheatType = PENDING_POINTER_CHAIN;
						return;
					}
					EndPointerChain(ee, state);
					return;
				}
				case PENDING_POINTER_CHAIN:
					if (FollowPointer(ee, state, state.PrevCheatAddr & 0x0FFFFFFF, a) ||
						FollowPointer(ee, state, state.PrevCheatAddr, d))
						EndPointerChain(ee, state);
					return;
				default: break;
			}
			state = ExtendedState();
		}

		void ApplyExtendedLine(MemoryInterface& ee, ExtendedState& state, u32 a, u32 d)
		{
			if (state.SkipCount > 0)
			{
				state.SkipCount--;
				return;
			}
			if (state.PrevCheatType != 0)
			{
				ApplyPendingLine(ee, state, a, d);
				return;
			}

			const u32 addr = a & 0x0FFFFFFF;
			switch (a >> 28)
			{
				case 0x0: ee.IdempotentWrite8(addr, static_cast<u8>(d)); break;
				case 0x1: ee.IdempotentWrite16(addr, static_cast<u16>(d)); break;
				case 0x2: ee.IdempotentWrite32(addr, d); break;
				case 0x3:
				{
					const u32 op = (a >> 16) & 0xFFF;
					bool valid = false;
					if (op == 0x000 || op == 0x010)
					{
						const u8 current = ee.Read8(d, &valid);
						const u8 amount = static_cast<u8>(a);
						if (valid)
							ee.Write8(d, static_cast<u8>(op == 0x000 ? current + amount : current - amount));
					}
					else if (op == 0x020 || op == 0x030)
					{
						const u16 current = ee.Read16(d, &valid);
						const u16 amount = static_cast<u16>(a);
						if (valid)
							ee.Write16(d, static_cast<u16>(op == 0x020 ? current + amount : current - amount));
					}
					else if (op == 0x040 || op == 0x050)
					{
						state.PrevCheatType = op == 0x040 ? PENDING_ADD32 : PENDING_SUB32;
						state.PrevCheatAddr = d;
					}
					break;
				}
				case 0x4:
					state.PrevCheatType = PENDING_SERIAL;
					state.PrevCheatAddr = addr;
					state.IterationCount = d >> 16;
					state.IterationIncrement = (d & 0xFFFF) * 4;
					break;
				case 0x5:
					state.PrevCheatType = PENDING_COPY;
					state.PrevCheatAddr = addr;
					state.IterationCount = d;
					break;
				case 0x6:
					state.PrevCheatType = PENDING_POINTER_BASE;
					state.PrevCheatAddr = addr;
					state.IterationIncrement = d;
					break;
				case 0x7:
				{
					bool valid = false;
					switch ((d >> 20) & 0xF)
					{
						case 0:
						{
							const u8 v = ee.Read8(addr, &valid);
							if (valid)
								ee.Write8(addr, static_cast<u8>(v | d));
							break;
						}
						case 1:
						{
							const u16 v = ee.Read16(addr, &valid);
							if (valid)
								ee.Write16(addr, static_cast<u16>(v | d));
							break;
						}
						case 2:
						{
							const u8 v = ee.Read8(addr, &valid);
							if (valid)
								ee.Write8(addr, static_cast<u8>(v & d));
							break;
						}
						case 3:
						{
							const u16 v = ee.Read16(addr, &valid);
							if (valid)
								ee.Write16(addr, static_cast<u16>(v & d));
							break;
						}
						case 4:
						{
							const u8 v = ee.Read8(addr, &valid);
							if (valid)
								ee.Write8(addr, static_cast<u8>(v ^ d));
							break;
						}
						case 5:
						{
							const u16 v = ee.Read16(addr, &valid);
							if (valid)
								ee.Write16(addr, static_cast<u16>(v ^ d));
							break;
						}
						default: break;
					}
					break;
				}
				case 0xD:
				{
					const std::optional<bool> holds = ConditionHolds(ee, addr, (d >> 16) & 0xF, (d >> 20) & 0xF, d & 0xFFFF);
					if (holds && !*holds)
						state.SkipCount = std::max<u32>(d >> 24, 1);
					break;
				}
				case 0xE:
				{
					const std::optional<bool> holds = ConditionHolds(ee, d & 0x0FFFFFFF, (a >> 24) & 0xF, d >> 28, a & 0xFFFF);
					if (holds && !*holds)
						state.SkipCount = std::max<u32>((a >> 16) & 0xFF, 1);
					break;
				}
				default: break;
			}
		}

	} // namespace

	void ApplyPatch(const PatchCommand& patch, MemoryInterface& ee, MemoryInterface& iop, ExtendedState& state)
	{
		const u32 addr = patch.addr;
		const u64 data = patch.data;

		if (patch.cpu == CPU_IOP)
		{
			switch (patch.type)
			{
				case BYTE_T: iop.IdempotentWrite8(addr, static_cast<u8>(data)); break;
				case SHORT_T: iop.IdempotentWrite16(addr, static_cast<u16>(data)); break;
				case WORD_T: iop.IdempotentWrite32(addr, static_cast<u32>(data)); break;
				case BYTES_T:
					if (patch.data_ptr)
						iop.IdempotentWriteBytes(addr, patch.data_ptr.get(), static_cast<u32>(data));
					break;
				default: break; // the IOP has no wider, byte-swapped or extended writes
			}
			return;
		}

		switch (patch.type)
		{
			case BYTE_T: ee.IdempotentWrite8(addr, static_cast<u8>(data)); break;
			case SHORT_T: ee.IdempotentWrite16(addr, static_cast<u16>(data)); break;
			case WORD_T: ee.IdempotentWrite32(addr, static_cast<u32>(data)); break;
			case DOUBLE_T: ee.IdempotentWrite64(addr, data); break;
			case SHORT_BE_T: ee.IdempotentWrite16(addr, __builtin_bswap16(static_cast<u16>(data))); break;
			case WORD_BE_T: ee.IdempotentWrite32(addr, __builtin_bswap32(static_cast<u32>(data))); break;
			case DOUBLE_BE_T: ee.IdempotentWrite64(addr, __builtin_bswap64(data)); break;
			case BYTES_T:
				if (patch.data_ptr)
					ee.IdempotentWriteBytes(addr, patch.data_ptr.get(), static_cast<u32>(data));
				break;
			case EXTENDED_T: ApplyExtendedLine(ee, state, addr, static_cast<u32>(data)); break;
			default: break;
		}
	}

} // namespace Patch
