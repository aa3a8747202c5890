// One processor's symbol database with the lock that shares it between the debugger's readers, the
// symbol importer's worker and the IOP's module loader; and the hash that tells whether a function's
// code has changed.
#pragma once

#include "ccc/symbol_database.h"
#include "common/MemoryInterface.h"
#include "common/Types.h"

#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>

// What FunctionOverlappingAddress found; when nothing was found every field says so (invalid handle and
// address, empty name, size 0, false).
struct FunctionSummary
{
	ccc::FunctionHandle handle;
	std::string name;
	ccc::Address address;
	u32 size = 0;
	bool is_no_return = false;
};

// Callbacks run on the caller's thread with the lock held; it is not recursive, so a callback must not
// call back into the same guardian.
class SymbolGuardian
{
public:
	void Read(const std::function<void(const ccc::SymbolDatabase&)>& callback) const;
	void ReadWrite(const std::function<void(ccc::SymbolDatabase&)>& callback);

	FunctionSummary FunctionOverlappingAddress(u32 address) const;

	// Removes every module the IOP's loader registered (the IRX flag) with all its symbols.
	void ClearIrxModules();

	// A hash of the major opcodes of the function's whole words: registers, immediates and relocated
	// addresses do not change it. None for a function without an address, of size 0 or above 1 MiB, or
	// whose code cannot be read.
	static std::optional<u32> HashFunction(const ccc::Function& function, MemoryInterface& memory);
	// Stores each function's hash as its original hash; a function without one keeps its old value.
	static void GenerateFunctionHashes(ccc::SymbolDatabase& database, MemoryInterface& memory);

private:
	ccc::SymbolDatabase m_database;
	mutable std::shared_mutex m_big_symbol_lock;
};

// The EE's and the IOP's guardians, empty from load to process exit; the IOP's is destroyed first.
extern SymbolGuardian R5900SymbolGuardian;
extern SymbolGuardian R3000SymbolGuardian;
