// The EE's symbol importer: it fills the EE's guardian, receives the symbol-table reader's errors, and
// hears of each new boot executable from the VM manager, which it registers with as the program starts.
#include "wexlo/debugger/R5900DebugInterface.h"
#include "wexlo/debugger/SymbolGuardian.h"
#include "wexlo/debugger/SymbolImporter.h"
#include "wexlo/VMManager.h"

#include <cstdlib>

SymbolImporter R5900SymbolImporter(R5900SymbolGuardian);

namespace
{
	void ElfChanged(std::vector<u8> elf, const std::string& elf_file_name)
	{
		R5900SymbolImporter.OnElfChanged(std::move(elf), elf_file_name);
	}

	void ElfLoadedInMemory()
	{
		R5900SymbolImporter.OnElfLoadedInMemory();
	}

	constexpr VMManager::Internal::SymbolImporterHooks kHooks = {ElfChanged, ElfLoadedInMemory};

	const bool s_registered = []
	{
		ccc::set_custom_error_callback(SymbolImporter::error_callback);
		VMManager::Internal::SetSymbolImporterHooks(&kHooks);
		return true;
	}();
} // namespace

DebugInterface& SymbolImporter::GuestCpu()
{
	return r5900Debug;
}
