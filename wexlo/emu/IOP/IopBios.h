// What the IOP's modules call of each other through their import stubs and the emulator takes over:
// finding the stub's import table, naming the imported function, the host forms of the kernel's
// print routine and of the loader's library registration (which keeps the debugger's IOP symbols in
// step with the registered libraries), the host file calls, and two hooks that only log.
#pragma once

#include "common/Types.h"

#include <functional>
#include <string>

namespace ccc
{
	class SymbolDatabase;
}

namespace R3000A
{
	// The interpreter's two calls at an import stub (J with `addiu r0, r0, index` in its delay
	// slot): the address of the stub's import table, or 0; and 1 when a host routine handled the
	// call (it set pc and v0 itself), 0 when the jump must go on to the IOP's own function.
	u32 irxImportTableAddr(u32 pc);
	int irxImportExec(u32 importTable, u16 index);

	// The name of function `index` of `library` (exact name, case and length): "start" for index 0,
	// "shutdown" for 2 and "" for the rest when the table lists none. Never null.
	const char* irxImportFuncname(const std::string& library, u16 index);
	// The host routine that takes over function `index` of `library`, or null.
	using IrxHLE = int (*)();
	IrxHLE irxImportHLE(const std::string& library, u16 index);
	// The address of the loader core's magic ("PsIIload") among the 20 words at and below `address`,
	// or 0.
	u32 irxFindLoadcore(u32 address);

	// How the loader hooks reach the IOP symbol database: a function that runs the callback with
	// exclusive access to it. The debugger's IOP symbol guardian registers it as the program starts
	// (wexlo/debugger/SymbolGuardian.cpp); without one no symbols are kept.
	using IrxSymbolWriter = void (*)(const std::function<void(ccc::SymbolDatabase&)>& callback);
	void SetIrxSymbolWriter(IrxSymbolWriter writer);

	namespace sysmem
	{
		// The kernel's printf: a0 the format, a1..a3 and the stack the arguments. Returns to ra with
		// v0 unchanged; prints to the IOP console while its log source is on.
		int Kprintf_HLE();
		// Its formatting: `format` with argument k the u32 at sp + 4k, into `out` with a NUL after the
		// count of characters returned (at most 4,095).
		u32 FormatKprintf(const std::string& format, u32 sp, char (&out)[4096]);
	} // namespace sysmem

	namespace loadcore
	{
		// Watch the loader register or release the export table at a0 (both return 0: the loader's
		// own code still runs). Registration also notes where the IOP kernel keeps its thread and
		// module lists in CurrentBiosInformation.
		int RegisterLibraryEntries_HLE();
		int ReleaseLibraryEntries_HLE();
		// The symbol-database side: a module with the export table's functions, or its removal.
		void LoadFuncs(u32 exportTable);
		void ReleaseFuncs(u32 exportTable);
	} // namespace loadcore

	namespace ioman
	{
		// The host file system's calls (wexlo/emu/IOP/Ioman.cpp): 1 when served from the host root
		// (v0 and pc set), 0 for paths on other devices and descriptors not handed out there.
		int open_HLE();
		int close_HLE();
		int read_HLE();
		int write_HLE();
		int lseek_HLE();
		int remove_HLE();
		int mkdir_HLE();
		int rmdir_HLE();
		int dopen_HLE();
		int dclose_HLE();
		int dread_HLE();
		int dreadx_HLE();
		int getStat_HLE();
		int getStatx_HLE();
	} // namespace ioman

	namespace intrman
	{
		// The interrupt controller's names of interrupts 0..63.
		extern const char* const intrname[64];
		// Logs the interrupt (a0) and handler (a2) being registered.
		void RegisterIntrHandler_DEBUG();
	} // namespace intrman

	namespace sifcmd
	{
		// Logs the RPC id (a1) being registered.
		void sceSifRegisterRpc_DEBUG();
	} // namespace sifcmd
} // namespace R3000A
