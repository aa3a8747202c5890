/*
 * Resolves the names and memory reads of a debugger expression against one processor's live state.
 * parseReference turns a register or operand name into a numeric index that getReferenceValue and
 * getReferenceType decode later, so the encoding has to stay in step across the three. Symbol
 * names go through LookUpSymbol, which tries the two maps filled at construction before a general
 * search of the database. Register values are read at the moment of the call, not when the name is
 * parsed.
 */
#include "wexlo/debugger/MipsExpressionFunctions.h"

#include "common/StringUtil.h"
#include "wexlo/config/Host.h"
#include "wexlo/debugger/DebugInterface.h"
#include "wexlo/debugger/SymbolGuardian.h"
#include "wexlo/debugger/disasm/R5900Disasm.h"
#include "wexlo/emu/EE/R5900.h"

#include <cstring>

namespace
{
	// General registers use their own numbers 0 to 31, and pc, hi and lo follow as plain numbers.
	// From 0x800 up each value is a separate bit, which leaves the low five bits free for a
	// register number: f12 is 0x4000 | 12 = 0x400C.
	enum ReferenceIndexType : u64
	{
		REF_INDEX_PC = 32,
		REF_INDEX_HI = 33,
		REF_INDEX_LO = 34,
		REF_INDEX_OPTARGET = 0x800,
		REF_INDEX_OPSTORE = 0x1000,
		REF_INDEX_OPLOAD = 0x2000,
		REF_INDEX_FPU = 0x4000,
		REF_INDEX_VFPU = 0x10000,
	};

	// These must match the order of the categories in R5900DebugInterface, where the general
	// registers are 0 and the FPU registers 2.
	constexpr int kGprCategory = 0;
	constexpr int kFprCategory = 2;

	char Lower(char c)
	{
		return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
	}

	bool EqualsIgnoringCase(const char* a, const char* b)
	{
		for (; *a && *b; a++, b++)
		{
			if (Lower(*a) != Lower(*b))
				return false;
		}
		return *a == *b;
	}

	// `prefix` (either case) and a decimal number below `limit` written without leading zeros.
	bool PrefixedNumber(const char* str, char prefix, u32 limit, u32& number)
	{
		if (Lower(str[0]) != prefix || str[1] == '\0' || (str[1] == '0' && str[2] != '\0'))
			return false;
		u32 value = 0;
		for (const char* c = str + 1; *c; c++)
		{
			if (*c < '0' || *c > '9')
				return false;
			value = value * 10 + static_cast<u32>(*c - '0');
			// Tested after each digit, so `value` cannot overflow however long the text is. With a
			// limit of 32, "r31" goes 3, 31 and passes, while "r32" stops at 32.
			if (value >= limit)
				return false;
		}
		number = value;
		return true;
	}
} // namespace

// The name maps are a snapshot of this moment. A symbol added to the database later is missing
// from them and can be found only by the general search in LookUpSymbol, which also serves alone
// when `enumerate_symbols` is false.
MipsExpressionFunctions::MipsExpressionFunctions(DebugInterface* cpu, const ccc::SymbolDatabase* database, bool enumerate_symbols)
	: m_cpu(cpu)
	, m_database(database)
{
	if (!enumerate_symbols)
		return;
	if (m_database)
		EnumerateSymbols(*m_database);
	else
		m_cpu->GetSymbolGuardian().Read([&](const ccc::SymbolDatabase& guarded) { EnumerateSymbols(guarded); });
}

void MipsExpressionFunctions::EnumerateSymbols(const ccc::SymbolDatabase& database)
{
	// emplace keeps the first of several symbols that share a name.
	for (const ccc::Function& function : database.functions)
		m_mangled_function_names_to_handles.emplace(function.mangled_name(), function.handle());
	for (const ccc::GlobalVariable& global : database.global_variables)
		m_mangled_global_names_to_handles.emplace(global.mangled_name(), global.handle());
}

bool MipsExpressionFunctions::parseReference(char* str, u64& referenceIndex)
{
	for (u32 i = 0; i < 32; i++)
	{
		if (EqualsIgnoringCase(str, R5900::GPR_REG[i]))
		{
			referenceIndex = i;
			return true;
		}
	}

	u32 number;
	if (PrefixedNumber(str, 'r', 32, number))
	{
		referenceIndex = number;
		return true;
	}
	if (PrefixedNumber(str, 'f', 32, number))
	{
		referenceIndex = REF_INDEX_FPU | number;
		return true;
	}

	static constexpr struct
	{
		const char* name;
		u64 index;
	} kNamed[] = {
		{"pc", REF_INDEX_PC},
		{"hi", REF_INDEX_HI},
		{"lo", REF_INDEX_LO},
		{"target", REF_INDEX_OPTARGET},
		{"load", REF_INDEX_OPLOAD},
		{"store", REF_INDEX_OPSTORE},
	};
	for (const auto& named : kNamed)
	{
		if (EqualsIgnoringCase(str, named.name))
		{
			referenceIndex = named.index;
			return true;
		}
	}
	return false;
}

// A name held by both a function and a global variable gives the function's address, since
// functions are tried first. A match without a valid address does not end the search, and `value`
// is written only on success.
bool MipsExpressionFunctions::LookUpSymbol(const ccc::SymbolDatabase& database, const std::string& name, u64& value) const
{
	if (const auto found = m_mangled_function_names_to_handles.find(name); found != m_mangled_function_names_to_handles.end())
	{
		// The handle was stored at construction and may outlive its symbol, hence the null test.
		const ccc::Function* function = database.functions.symbol_from_handle(found->second);
		if (function && function->address().valid())
		{
			value = function->address().value();
			return true;
		}
	}
	if (const auto found = m_mangled_global_names_to_handles.find(name); found != m_mangled_global_names_to_handles.end())
	{
		const ccc::GlobalVariable* global = database.global_variables.symbol_from_handle(found->second);
		if (global && global->address().valid())
		{
			value = global->address().value();
			return true;
		}
	}
	constexpr u32 kEveryKind = ccc::DATA_TYPE | ccc::FUNCTION | ccc::GLOBAL_VARIABLE | ccc::LABEL | ccc::LOCAL_VARIABLE |
		ccc::MODULE | ccc::PARAMETER_VARIABLE | ccc::SECTION | ccc::SOURCE_FILE | ccc::SYMBOL_SOURCE;
	const ccc::Symbol* symbol = database.symbol_with_name(name, kEveryKind);
	if (symbol && symbol->address().valid())
	{
		value = symbol->address().value();
		return true;
	}
	return false;
}

bool MipsExpressionFunctions::parseSymbol(char* str, u64& symbolValue)
{
	const std::string name(str);
	if (m_database)
		return LookUpSymbol(*m_database, name, symbolValue);
	bool found = false;
	m_cpu->GetSymbolGuardian().Read(
		[&](const ccc::SymbolDatabase& guarded) { found = LookUpSymbol(guarded, name, symbolValue); });
	return found;
}

// The address the memory instruction at pc accesses, for the reference's kind of access, or 0.
u64 MipsExpressionFunctions::MemoryOperand(u64 referenceIndex)
{
	namespace Flags = R5900::OpcodeFlags;
	bool readable = false;
	const u32 op = m_cpu->Read32(m_cpu->getPC(), &readable);
	// An unreadable word reads as all ones, which would decode as a store through ra.
	if (!readable)
		return 0;
	const u32 flags = R5900::GetInstruction(op).flags;
	if (!(flags & Flags::MemAccess))
		return 0;
	// The address is the base register's low 32 bits plus the signed 16-bit offset, wrapping at 32
	// bits: base 0x00100000 with the offset field 0xFFFC (-4) gives 0x000FFFFC.
	const u32 base = static_cast<u32>(m_cpu->getRegister(kGprCategory, static_cast<int>((op >> 21) & 0x1F)).lo);
	const u32 address = base + static_cast<u32>(static_cast<s32>(static_cast<s16>(op & 0xFFFF)));
	if (referenceIndex & REF_INDEX_OPTARGET)
		return address;
	if (referenceIndex & REF_INDEX_OPLOAD)
		return (flags & Flags::Load) ? address : 0;
	return (flags & Flags::Store) ? address : 0;
}

u64 MipsExpressionFunctions::getReferenceValue(u64 referenceIndex)
{
	if (referenceIndex < 32)
		return m_cpu->getRegister(kGprCategory, static_cast<int>(referenceIndex)).lo;
	if (referenceIndex == REF_INDEX_PC)
		return m_cpu->getPC();
	if (referenceIndex == REF_INDEX_HI)
		return m_cpu->getHI().lo;
	if (referenceIndex == REF_INDEX_LO)
		return m_cpu->getLO().lo;
	if (referenceIndex & (REF_INDEX_OPTARGET | REF_INDEX_OPSTORE | REF_INDEX_OPLOAD))
		return MemoryOperand(referenceIndex);
	// This is the register's raw bit pattern, not a converted number: 1.0 comes back as
	// 0x3F800000, and getReferenceType is what marks it as a float.
	if (referenceIndex & REF_INDEX_FPU)
		return m_cpu->getRegister(kFprCategory, static_cast<int>(referenceIndex & 0x1F)).lo;
	return ~0ull;
}

ExpressionType MipsExpressionFunctions::getReferenceType(u64 referenceIndex)
{
	return (referenceIndex & (REF_INDEX_FPU | REF_INDEX_VFPU)) ? EXPR_TYPE_FLOAT : EXPR_TYPE_UINT;
}

bool MipsExpressionFunctions::getMemoryValue(u32 address, int size, u64& dest, std::string& error)
{
	// This has to come before the alignment test, which divides by `size` and would fault on 0.
	if (size != 1 && size != 2 && size != 4 && size != 8)
	{
		error =
			StringUtil::StdStringFromFormat(Host::TranslateToCString("ExpressionParser", "Invalid memory access size %d."), size);
		return false;
	}
	if (address % static_cast<u32>(size) != 0)
	{
		error = Host::TranslateToCString("ExpressionParser", "Invalid memory access (unaligned).");
		return false;
	}
	switch (size)
	{
		case 1: dest = m_cpu->Read8(address); break;
		case 2: dest = m_cpu->Read16(address); break;
		case 4: dest = m_cpu->Read32(address); break;
		default: dest = m_cpu->Read64(address); break;
	}
	// Unreadable memory also ends here: `dest` then holds all ones of the access width, such as
	// 0xFFFF for two bytes.
	return true;
}
