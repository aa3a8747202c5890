// What the debugger's expressions know of the EE: its registers and the memory operand of the
// instruction at pc as references, the symbols of its symbol database, and its memory by size.
#pragma once

#include "ccc/symbol_database.h"
#include "wexlo/debugger/ExpressionParser.h"

#include <map>
#include <string>

class DebugInterface;

class MipsExpressionFunctions final : public IExpressionFunctions
{
public:
	// Without a database, symbols come from the processor's guardian, each look-up under its shared
	// lock; with one, the caller holds that database for the object's life. `enumerate_symbols` fills
	// the function and global-variable name maps once, here.
	MipsExpressionFunctions(DebugInterface* cpu, const ccc::SymbolDatabase* database, bool enumerate_symbols);

	// "r0" to "r31" and the register names, "pc", "hi", "lo", "f0" to "f31", "target", "load" and
	// "store", in any case; numbers are written without leading zeros.
	bool parseReference(char* str, u64& referenceIndex) override;
	bool parseSymbol(char* str, u64& symbolValue) override;
	u64 getReferenceValue(u64 referenceIndex) override;
	ExpressionType getReferenceType(u64 referenceIndex) override;
	// Sizes 1, 2, 4 and 8 at addresses aligned to them; an unreadable address gives all ones.
	bool getMemoryValue(u32 address, int size, u64& dest, std::string& error) override;

private:
	void EnumerateSymbols(const ccc::SymbolDatabase& database);
	bool LookUpSymbol(const ccc::SymbolDatabase& database, const std::string& name, u64& value) const;
	u64 MemoryOperand(u64 referenceIndex);

	DebugInterface* m_cpu;
	const ccc::SymbolDatabase* m_database;
	std::map<std::string, ccc::FunctionHandle> m_mangled_function_names_to_handles;
	std::map<std::string, ccc::GlobalVariableHandle> m_mangled_global_names_to_handles;
};
