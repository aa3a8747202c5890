// The IOP's BIOS services the VM manager calls: the BIOS load, the folder the emulated host file
// system maps to, the emulated I/O manager's files and the FireWire stub. The IOP and its BIOS are not
// part of this library yet: loading succeeds without a BIOS and the rest does nothing
// (wexlo/MachineUnits.cpp).
#pragma once

#include <string>

bool LoadBIOS();
void Hle_SetHostRoot(const char* path);
void Hle_ClearHostRoot();
// 0 on success.
int FWopen();
void FWclose();

namespace R3000A::ioman
{
	// Closes the emulated I/O manager's open files.
	void reset();
} // namespace R3000A::ioman
