// Starts an analysis of the EE's importer whose worker waits for the executable to be in memory, then
// returns from main without stopping it: the process must still exit with status 0.
#include "elf_writer.h"

#include "wexlo/VMManager.h"
#include "wexlo/debugger/SymbolImporter.h"

#include <cstdio>

int main()
{
	VMManager::Internal::StoreState(VMState::Running);

	const ccc::test::Symtab symtab({{"", 0, 0, 0}, {"start", 0x00100000, 8, 0x12}});
	ccc::test::ElfWriter writer;
	writer.sections = {{".text", 1, 0x00100000, std::vector<u8>(8), 0}, {".symtab", 2, 0, symtab.symtab, 3},
		{".strtab", 3, 0, symtab.strtab, 0}};

	WexloConfig::DebugAnalysisOptions options;
	options.FunctionScanMode = WexloConfig::DebugFunctionScanMode_ScanMemory;
	R5900SymbolImporter.AnalyseElf(writer.build(), "child.elf", options, true);
	std::puts("analysing");
	return 0;
}
