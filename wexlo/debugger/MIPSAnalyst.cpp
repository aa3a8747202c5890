#include "wexlo/debugger/MIPSAnalyst.h"

#include "ccc/symbol_database.h"
#include "common/Console.h"
#include "wexlo/debugger/SymbolGuardian.h"
#include "wexlo/emu/EE/R5900.h"

#include <cstdio>
#include <string>
#include <vector>

namespace MIPSAnalyst
{
	namespace
	{
		namespace Flags = R5900::OpcodeFlags;

		constexpr u32 RETURN_WORD = 0x03E00008; // jr ra
		constexpr u32 REG_ZERO = 0;
		constexpr u32 REG_SP = 29;
		constexpr u32 REG_RA = 31;

		u32 Rs(u32 word)
		{
			return (word >> 21) & 0x1F;
		}
		u32 Rt(u32 word)
		{
			return (word >> 16) & 0x1F;
		}
		bool IsJ(u32 word)
		{
			return (word >> 26) == 2;
		}

		u32 FlagsOf(u32 word)
		{
			return R5900::GetInstruction(word).flags;
		}

		bool IsConditionalBranch(u32 flags)
		{
			return (flags & Flags::Branch) && !(flags & Flags::Link) &&
				((flags & 0x58) == Flags::CondBranch || (flags & 0x78) == Flags::Cop0Branch);
		}

		bool IsPlainConditionalBranch(u32 flags)
		{
			return (flags & 0x478) == (Flags::Branch | Flags::CondBranch);
		}
		bool IsAbsoluteJump(u32 flags)
		{
			return (flags & 0x478) == (Flags::Branch | Flags::Jump);
		}

		u32 BranchTargetOf(u32 address, u32 word)
		{
			return address + 4 + static_cast<u32>(static_cast<s32>(static_cast<s16>(word & 0xFFFF)) * 4);
		}

		u32 JumpTargetOf(u32 address, u32 word)
		{
			return (address & 0xF0000000) | ((word & 0x03FFFFFF) << 2);
		}

		// What the jump-back search follows: a conditional branch that does not link, or J.
		u32 JumpbackTarget(u32 address, u32 word, u32 flags)
		{
			if (IsConditionalBranch(flags))
				return BranchTargetOf(address, word);
			if (IsJ(word) && IsAbsoluteJump(flags))
				return JumpTargetOf(address, word);
			return INVALIDTARGET;
		}

		struct AnalyzedFunction
		{
			u32 start;
			// The last instruction: the delay slot of its return.
			u32 end;
			bool suspected_no_return;
		};

		// The first pass's state for the function being cut.
		struct FunctionCutter
		{
			ccc::SymbolDatabase& database;
			MemoryInterface& memory;
			u32 end_of_range;

			std::vector<AnalyzedFunction> functions;
			u32 start = 0;
			u32 address = 0;
			u32 furthest_branch = 0;
			bool looking = false;
			bool suspected_no_return = false;
			bool ends = false;

			u32 Read(u32 at) { return memory.Read32(at); }

			bool FunctionStartsAt(u32 at) const { return database.functions.first_handle_from_starting_address(at).valid(); }

			// A function of the database at the address is kept as it is; false when there is none to
			// jump over.
			bool SkipKnownFunction()
			{
				const ccc::Function* known =
					database.functions.symbol_from_handle(database.functions.first_handle_from_starting_address(address));
				if (!known || !known->address().valid() || known->size() == 0)
					return false;
				const u32 next = known->address().value() + known->size();
				// A function that reaches past the top of the address space ends the scan rather than
				// starting it again from the bottom.
				address = next > address ? next : end_of_range;
				start = address;
				looking = false;
				furthest_branch = 0;
				return true;
			}

			// A return or an unconditional jump ends the function unless a branch reaches past it.
			void EndUnlessBranchedPast()
			{
				if (furthest_branch > address)
				{
					address += 4;
					looking = true;
				}
				else
				{
					ends = true;
				}
			}

			u32 KnownEnd() const { return furthest_branch == 0 ? address : furthest_branch; }

			// A forward jump inside the function (an else) has an instruction nearby that jumps back into
			// it; that instruction then belongs to the function.
			bool ExtendToJumpback(u32 target)
			{
				const u32 known_end = KnownEnd();
				const u32 jumpback = ScanAheadForJumpback(target, start, known_end, memory);
				if (jumpback != INVALIDTARGET && jumpback > known_end && jumpback > address)
				{
					furthest_branch = jumpback;
					return true;
				}
				return false;
			}

			void ClassifyWord(u32 word, u32 flags)
			{
				if (IsConditionalBranch(flags))
				{
					const u32 target = BranchTargetOf(address, word);
					const u32 reached_before = furthest_branch;
					if (target > furthest_branch)
						furthest_branch = target;
					// An unconditional branch backwards (or to itself) that no other branch reaches or passes
					// is an endless loop: the function ends here and does not return. A branch that an
					// earlier one reaches, such as the jump back found for an else block, is not.
					if ((word >> 16) == 0x1000 && target <= address && reached_before < address)
					{
						ends = true;
						suspected_no_return = true;
					}
				}
				else if (IsJ(word))
				{
					const u32 target = JumpTargetOf(address, word);
					if (target < start)
						EndUnlessBranchedPast(); // a tail call
					else if (target > address && target > furthest_branch && !ExtendToJumpback(target))
						EndUnlessBranchedPast();
				}
				else if (word == RETURN_WORD)
				{
					EndUnlessBranchedPast();
				}
			}

			void FollowSureDestination(u32 word_before)
			{
				const u32 word = Read(address);
				u32 destination = GetSureBranchTarget(address, word);
				if (destination == INVALIDTARGET && IsJ(word_before) && IsAbsoluteJump(FlagsOf(word)))
					destination = JumpTargetOf(address, word);
				if (destination == INVALIDTARGET)
					return;
				if (destination < address)
					ends = true;
				else
					ExtendToJumpback(destination);
			}

			void Record(u32 last) { functions.push_back({start, last, suspected_no_return}); }

			void FinishFunction()
			{
				const bool next_is_known = FunctionStartsAt(address + 8);
				if (ends && !next_is_known)
				{
					// Most functions are aligned to 16 bytes: zero words up to the boundary are padding.
					while (Read(address + 8) == 0 && ((address + 8) % 16) != 0)
						address += 4;
				}
				Record(address + 4);
				looking = false;
				furthest_branch = 0;
				suspected_no_return = false;
				ends = false;
				address += 8;
				start = address;
			}

			void Run(u32 from)
			{
				start = from;
				address = from;
				while (address < end_of_range)
				{
					if (SkipKnownFunction())
						continue;
					const u32 previous = address;

					const u32 word = Read(address);
					ClassifyWord(word, FlagsOf(word));

					if (looking && !ends && address >= furthest_branch)
						FollowSureDestination(word);

					if (ends || FunctionStartsAt(address + 8))
						FinishFunction();
					else
						address += 4;
					// A range that runs to the top of the address space ends there.
					if (address < previous)
						break;
				}
				Record(address + 4);
			}
		};

		std::string NameFor(const ccc::SymbolDatabase& database, u32 address)
		{
			for (const auto& [label_address, handle] : database.labels.handles_from_starting_address(address))
			{
				const ccc::Label* label = database.labels.symbol_from_handle(handle);
				if (label && !label->is_junk)
				{
					if (!label->name().empty())
						return label->name();
					break;
				}
			}
			char name[32];
			std::snprintf(name, sizeof(name), "z_un_%08x", address);
			return name;
		}

		// The second pass: every cut becomes a function of the database, unless one starts there already.
		void NameAndSizeFunctions(ccc::SymbolDatabase& database, MemoryInterface& memory,
			const std::vector<AnalyzedFunction>& functions, bool generate_hashes)
		{
			ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source("Function Scanner");
			if (!source.success())
			{
				Console.Error("MIPSAnalyst: %s", source.error().message.c_str());
				return;
			}

			for (const AnalyzedFunction& found : functions)
			{
				ccc::Function* function =
					database.functions.symbol_from_handle(database.functions.first_handle_from_starting_address(found.start));
				const bool created = function == nullptr;
				if (created)
				{
					ccc::Result<ccc::Function*> made =
						database.functions.create_symbol(NameFor(database, found.start), found.start, *source, nullptr);
					if (!made.success())
					{
						Console.Error("MIPSAnalyst: %s", made.error().message.c_str());
						return;
					}
					function = *made;
				}

				if (function->size() == 0)
					function->set_size(found.end - found.start + 4);

				if (created && generate_hashes)
				{
					if (const std::optional<u32> hash = SymbolGuardian::HashFunction(*function, memory))
						function->set_original_hash(*hash);
				}

				function->is_no_return = found.suspected_no_return;
			}
		}
	} // namespace

	u32 GetBranchTarget(u32 address, u32 word)
	{
		return IsConditionalBranch(FlagsOf(word)) ? BranchTargetOf(address, word) : INVALIDTARGET;
	}

	u32 GetJumpTarget(u32 address, u32 word)
	{
		return IsAbsoluteJump(FlagsOf(word)) ? JumpTargetOf(address, word) : INVALIDTARGET;
	}

	u32 GetSureBranchTarget(u32 address, u32 word)
	{
		const u32 flags = FlagsOf(word);
		if (!IsPlainConditionalBranch(flags))
			return INVALIDTARGET;
		const u32 rs = Rs(word);
		const u32 rt = Rt(word);
		switch (flags & 7)
		{
			case Flags::CondEq: return rs == rt ? BranchTargetOf(address, word) : INVALIDTARGET;
			case Flags::CondNe: return rs == rt ? address + 8 : INVALIDTARGET;
			case Flags::CondLez:
			case Flags::CondGez: return rs == REG_ZERO ? BranchTargetOf(address, word) : INVALIDTARGET;
			case Flags::CondGtz:
			case Flags::CondLtz: return rs == REG_ZERO ? address + 8 : INVALIDTARGET;
			default: return INVALIDTARGET;
		}
	}

	bool IsReturnLike(u32 word)
	{
		const u32 flags = FlagsOf(word);
		return Rs(word) == REG_RA && (flags & Flags::Branch) && (flags & 0x28) != 0;
	}

	bool IsRAStore(u32 word)
	{
		const u32 flags = FlagsOf(word);
		const u32 size = flags & 7;
		return (flags & Flags::MemAccess) && (flags & Flags::Store) && size >= Flags::Word && size <= Flags::Quad &&
			Rs(word) == REG_SP && Rt(word) == REG_RA;
	}

	bool IsAddImmediate(u32 word)
	{
		return (FlagsOf(word) & 0x20038) == (Flags::Alu | Flags::AddImm);
	}

	bool IsStackAdjust(u32 word)
	{
		return IsAddImmediate(word) && ((word >> 16) & 0x3FF) == ((REG_SP << 5) | REG_SP);
	}

	u32 ScanAheadForJumpback(u32 from, u32 known_start, u32 known_end, MemoryInterface& memory)
	{
		if (static_cast<u64>(from) > static_cast<u64>(known_end) + 0x20000 || from >= 0xFFFFF000)
			return INVALIDTARGET;

		u32 result = INVALIDTARGET;
		u32 closest_target = INVALIDTARGET;
		u32 closest_jumpback = INVALIDTARGET;
		for (u32 ahead = from; ahead < from + 0x1000; ahead += 4)
		{
			const u32 word = memory.Read32(ahead);
			const u32 target = JumpbackTarget(ahead, word, FlagsOf(word));
			if (target != INVALIDTARGET)
			{
				if (target >= known_start && target <= known_end)
				{
					result = ahead;
				}
				else if (target > known_end && target < from && target < closest_target)
				{
					closest_target = target;
					closest_jumpback = ahead;
				}
			}
			if (word == RETURN_WORD)
				break;
		}

		if (result != INVALIDTARGET || closest_jumpback == INVALIDTARGET)
			return result;

		// A jump back to code between the function and `from` counts when that code jumps back into the
		// function.
		for (u32 behind = closest_target; behind < from; behind += 4)
		{
			const u32 word = memory.Read32(behind);
			const u32 target = JumpbackTarget(behind, word, FlagsOf(word));
			if (target != INVALIDTARGET && target >= known_start && target <= known_end)
				return closest_jumpback;
		}
		return INVALIDTARGET;
	}

	void ScanForFunctions(ccc::SymbolDatabase& database, MemoryInterface& memory, u32 start, u32 end, bool generate_hashes)
	{
		FunctionCutter cutter{database, memory, end, {}};
		cutter.Run(start);
		NameAndSizeFunctions(database, memory, cutter.functions, generate_hashes);
	}
} // namespace MIPSAnalyst
