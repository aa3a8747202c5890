// What the symbol importer's unit reaches beyond the debugger, for a program without the machine: the
// EE's importer over its guardian, a processor view of flat memory in place of the EE's, a VM that is
// always valid and no disc.
#include "DebuggerTestMemory.h"

#include "wexlo/VMManager.h"
#include "wexlo/debugger/SymbolGuardian.h"
#include "wexlo/debugger/SymbolImporter.h"
#include "wexlo/emu/CDVD/CDVDsources.h"

SymbolImporter R5900SymbolImporter(R5900SymbolGuardian);

namespace
{
	DebuggerTest::FlatDebugInterface s_guest_cpu(0x00100000, 0x1000);
} // namespace

DebugInterface& SymbolImporter::GuestCpu()
{
	return s_guest_cpu;
}

bool VMManager::HasValidVM()
{
	return true;
}

VMState VMManager::GetState()
{
	return VMState::Running;
}

void VMManager::SetPaused(bool) {}

CDVD_SourceType CDVDsys_GetSourceType()
{
	return CDVD_SourceType::NoDisc;
}

const std::string& CDVDsys_GetFile(CDVD_SourceType)
{
	static const std::string none;
	return none;
}
