#include "wexlo/debugger/SymbolGuardian.h"

#include "wexlo/emu/IOP/IopBios.h"
#include "wexlo/emu/IOP/R3000A.h"

#include <mutex>
#include <vector>

// Defined in this order so that the IOP's guardian, defined last, is destroyed first.
SymbolGuardian R5900SymbolGuardian;
SymbolGuardian R3000SymbolGuardian;

namespace
{
	// The IOP's branch to its kernel's module loader drops the IOP guardian's IRX modules: the loader
	// starts the module list again. The loader's registrations write the modules under the same lock.
	// Both are registered as the program starts, before any IOP code runs.
	const bool s_irx_clearer_registered = []
	{
		R3000A::SetIrxModuleClearer([] { R3000SymbolGuardian.ClearIrxModules(); });
		R3000A::SetIrxSymbolWriter(
			[](const std::function<void(ccc::SymbolDatabase&)>& callback) { R3000SymbolGuardian.ReadWrite(callback); });
		return true;
	}();
} // namespace

void SymbolGuardian::Read(const std::function<void(const ccc::SymbolDatabase&)>& callback) const
{
	std::shared_lock lock(m_big_symbol_lock);
	callback(m_database);
}

void SymbolGuardian::ReadWrite(const std::function<void(ccc::SymbolDatabase&)>& callback)
{
	std::unique_lock lock(m_big_symbol_lock);
	callback(m_database);
}

FunctionSummary SymbolGuardian::FunctionOverlappingAddress(u32 address) const
{
	FunctionSummary summary;
	std::shared_lock lock(m_big_symbol_lock);
	// The lookup only reads the list; it is not declared const because it hands out a mutable symbol.
	const ccc::Function* function = const_cast<ccc::SymbolDatabase&>(m_database).functions.symbol_overlapping_address(address);
	if (function)
	{
		summary.handle = function->handle();
		summary.name = function->name();
		summary.address = function->address();
		summary.size = function->size();
		summary.is_no_return = function->is_no_return;
	}
	return summary;
}

void SymbolGuardian::ClearIrxModules()
{
	std::unique_lock lock(m_big_symbol_lock);
	std::vector<ccc::ModuleHandle> irx_modules;
	for (const ccc::Module& module : m_database.modules)
	{
		if (module.is_irx)
			irx_modules.push_back(module.handle());
	}
	for (ccc::ModuleHandle module : irx_modules)
		m_database.destroy_symbols_from_module(module, false);
}

std::optional<u32> SymbolGuardian::HashFunction(const ccc::Function& function, MemoryInterface& memory)
{
	if (!function.address().valid())
		return std::nullopt;

	const u32 size = function.size();
	if (size == 0 || size > 0x100000)
		return std::nullopt;

	u32 hash = 0;
	const u32 address = function.address().value();
	// Bytes past the last whole word are not read.
	for (u32 i = 0; i < size / 4; i++)
	{
		bool valid = false;
		const u32 word = memory.Read32(address + 4 * i, &valid);
		if (!valid)
			return std::nullopt;
		hash = hash * 31 + (word >> 26);
	}
	return hash;
}

void SymbolGuardian::GenerateFunctionHashes(ccc::SymbolDatabase& database, MemoryInterface& memory)
{
	for (ccc::Function& function : database.functions)
	{
		if (const std::optional<u32> hash = HashFunction(function, memory))
			function.set_original_hash(*hash);
	}
}
