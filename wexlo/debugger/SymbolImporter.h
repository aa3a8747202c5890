// The debugger's symbol importer as the VM manager tells it of executables. The importer is not built
// yet: it records nothing (wexlo/emu/MachineUnits.cpp).
#pragma once

#include "common/Types.h"

#include <string>
#include <vector>

class SymbolImporter
{
public:
	// A new executable: its bytes and its path.
	void OnElfChanged(std::vector<u8> elf, const std::string& elf_file_name);
	// The executable is now in emulated memory.
	void OnElfLoadedInMemory();
};

extern SymbolImporter R5900SymbolImporter;
