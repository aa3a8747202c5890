// The IRX import hooks (wexlo/emu/IOP/IopBios.h).
#include "wexlo/emu/IOP/IopBios.h"

#include "ccc/symbol_database.h"
#include "common/Assertions.h"
#include "common/Console.h"
#include "wexlo/ShiftJisToUnicode.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/SourceLog.h"
#include "wexlo/emu/IOP/BiosTools.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/IOP/R3000A.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
	// One named export of a library. The names of a library must be sorted by index, because
	// irxImportFuncname finds them by binary search.
	struct IrxFunctionName
	{
		u16 index;
		const char* name;
	};
	struct IrxLibraryNames
	{
		const char* library;
		const IrxFunctionName* names;
		u32 count;
	};
#include "wexlo/emu/IOP/IrxFunctionNames.inc"

	constexpr u32 kImportTableMagic = 0x41E00000;
	constexpr u32 kLoadcoreMagic0 = 0x49497350; // "PsII"
	constexpr u32 kLoadcoreMagic1 = 0x64616F6C; // "load"
	// Bounds the copy of a guest string, so that a bad pointer to memory without a terminator
	// cannot run on without end.
	constexpr u32 kGuestStringLimit = 65536;

	// Null until SetIrxSymbolWriter is called. While it is null, WriteSymbols drops its callback
	// and the loader hooks only write their log lines.
	R3000A::IrxSymbolWriter s_symbol_writer = nullptr;

	u32& Gpr(int n)
	{
		return psxRegs.GPR[n];
	}
	constexpr int kA0 = 4, kA1 = 5, kA2 = 6, kA3 = 7, kSp = 29, kRa = 31;

	// ---- the kernel's printf ----

	constexpr u32 kPrintBuffer = 4096;
	// One byte is held back for the terminating zero, so at most 4095 characters are printed.
	constexpr u32 kPrintLimit = kPrintBuffer - 1;

	// A decimal digit run as a number, saturating well above any room a print can have.
	u32 ParseCount(const std::string& format, size_t& at, size_t end)
	{
		u32 value = 0;
		while (at < end && format[at] >= '0' && format[at] <= '9')
		{
			value = std::min<u32>(value * 10 + static_cast<u32>(format[at] - '0'), 1u << 20);
			at++;
		}
		return value;
	}

	// The host format of one conversion: the width, precision and zero flag the guest wrote (capped
	// at the room left, so that the formatter can neither fail on a huge number nor be asked for
	// more than the buffer holds), `length` as the argument is passed, then the conversion.
	struct Conversion
	{
		bool zero = false;
		bool has_width = false;
		u32 width = 0;
		bool has_precision = false;
		u32 precision = 0;
		u32 longs = 0;
	};

	// Expects only dots, digits and the letter l between begin and end, which is what the scan in
	// FormatKprintf lets through. Each branch consumes at least one character, so the loop ends.
	// For "05.2l" it yields the zero flag, width 5, precision 2 and one l; a dot without digits
	// gives precision 0.
	Conversion ParseConversion(const std::string& format, size_t begin, size_t end)
	{
		Conversion conversion;
		size_t at = begin;
		bool seen_dot = false;
		while (at < end)
		{
			const char c = format[at];
			if (c == 'l')
			{
				conversion.longs++;
				at++;
			}
			else if (c == '.')
			{
				if (!seen_dot)
				{
					seen_dot = true;
					conversion.has_precision = true;
					at++;
					conversion.precision = ParseCount(format, at, end);
				}
				else
				{
					at++;
				}
			}
			else if (!seen_dot && !conversion.has_width)
			{
				// Leading zeros are the zero-padding flag, as the formatter reads them.
				while (at < end && format[at] == '0')
				{
					conversion.zero = true;
					at++;
				}
				if (at < end && format[at] >= '1' && format[at] <= '9')
				{
					conversion.has_width = true;
					conversion.width = ParseCount(format, at, end);
				}
			}
			else
			{
				// Digits the formatter would not read as width or precision.
				ParseCount(format, at, end);
			}
		}
		return conversion;
	}

	// Builds the format from parsed fields and never passes guest text through, so the host sees
	// only flags that suit the conversion. With a room of 100, "%5000d" becomes "%100d". The two
	// allowed switches drop a zero flag or precision that C leaves undefined for the conversion,
	// such as a zero flag on s.
	std::string HostFormat(const Conversion& conversion, u32 room, bool zero_allowed, bool precision_allowed, const char* length,
		char conversion_char)
	{
		std::string out = "%";
		if (conversion.zero && zero_allowed)
			out += '0';
		if (conversion.has_width)
			out += std::to_string(std::min(conversion.width, room));
		if (conversion.has_precision && precision_allowed)
			out += '.' + std::to_string(std::min(conversion.precision, room));
		out += length;
		out += conversion_char;
		return out;
	}

	// What the formatter added, as the count grows: never more than the room, nothing for a failure.
	u32 Grown(int result, u32 room)
	{
		if (result < 0)
			return 0;
		// snprintf returns the length it wanted, not the length it stored, so a result of 25 with
		// a room of 10 counts as 10.
		return std::min(static_cast<u32>(result), room);
	}

	// The host format is built at run time, so the compiler cannot check it against the argument.
	// T must match the length modifier and conversion in it, for example unsigned long long for
	// "ll".
	template <typename T>
	u32 FormatInto(char* at, u32 room, const std::string& host_format, T value)
	{
		if (room == 0)
			return 0;
		return Grown(std::snprintf(at, room, host_format.c_str(), value), room);
	}

	// ---- the loader ----

	struct ExportTable
	{
		std::string name;
		u8 major;
		u8 minor;
	};

	// Reads the table header: the minor version in byte 8, the major in byte 9 and the name in up
	// to 8 bytes from offset 12. The export addresses follow at offset 20.
	ExportTable ReadExportTable(u32 table)
	{
		return {iopMemReadString(table + 12, 8), iopMemRead8(table + 9), iopMemRead8(table + 8)};
	}

	// The callers' callbacks capture locals by reference, so the writer has to finish with the
	// callback before it returns.
	void WriteSymbols(const std::function<void(ccc::SymbolDatabase&)>& callback)
	{
		if (s_symbol_writer)
			s_symbol_writer(callback);
	}
} // namespace

void R3000A::SetIrxSymbolWriter(IrxSymbolWriter writer)
{
	s_symbol_writer = writer;
}

// Looks downwards one word at a time and returns the nearest match, or 0, which irxImportExec
// accepts as nothing to do. The upper bound limits a failed search to 2042 reads.
u32 R3000A::irxImportTableAddr(u32 pc)
{
	// The table's magic word sits somewhere below the stub.
	for (u32 offset = 24; offset <= 8188; offset += 4)
	{
		if (iopMemRead32(pc - offset) == kImportTableMagic)
			return pc - offset;
	}
	return 0;
}

// Runs the hook of an import, if it has one. The diagnostic routines only log, and since their
// libraries have no entry in irxImportHLE, those calls still return 0. Kprintf_HLE returns 1 after
// moving the pc to the return address, while the loadcore hooks return 0 and leave the pc alone.
int R3000A::irxImportExec(u32 importTable, u16 index)
{
	if (!importTable)
		return 0;
	const std::string library = iopMemReadString(importTable + 12, 8);
	const IrxHLE hle = irxImportHLE(library, index);
	if (library == "intrman" && index == 4)
		intrman::RegisterIntrHandler_DEBUG();
	else if (library == "sifcmd" && index == 17)
		sifcmd::sceSifRegisterRpc_DEBUG();
	return hle ? hle() : 0;
}

// Never returns null: an unknown function gives an empty string, which LoadFuncs tests for.
// Indexes 0 and 2 fall back to common names, both for libraries outside the table and for listed
// ones that lack those entries.
const char* R3000A::irxImportFuncname(const std::string& library, u16 index)
{
	for (const IrxLibraryNames& names : kIrxLibraries)
	{
		if (library != names.library)
			continue;
		const IrxFunctionName* end = names.names + names.count;
		const IrxFunctionName* found = std::lower_bound(
			names.names, end, index, [](const IrxFunctionName& entry, u16 wanted) { return entry.index < wanted; });
		if (found != end && found->index == index)
			return found->name;
		break;
	}
	switch (index)
	{
		case 0: return "start";
		case 2: return "shutdown";
		default: return "";
	}
}

R3000A::IrxHLE R3000A::irxImportHLE(const std::string& library, u16 index)
{
	if (library == "loadcore")
	{
		switch (index)
		{
			case 6: return loadcore::RegisterLibraryEntries_HLE;
			case 7: return loadcore::ReleaseLibraryEntries_HLE;
			default: return nullptr;
		}
	}
	if (library == "sysmem")
		return index == 14 ? sysmem::Kprintf_HLE : nullptr;
	// Both libraries share their hooks except for 15 and 16, where the extended variants are
	// chosen for iomanx.
	const bool ioman = library == "ioman";
	if (!ioman && library != "iomanx")
		return nullptr;
	switch (index)
	{
		case 4: return ioman::open_HLE;
		case 5: return ioman::close_HLE;
		case 6: return ioman::read_HLE;
		case 7: return ioman::write_HLE;
		case 8: return ioman::lseek_HLE;
		case 10: return ioman::remove_HLE;
		case 11: return ioman::mkdir_HLE;
		case 12: return ioman::rmdir_HLE;
		case 13: return ioman::dopen_HLE;
		case 14: return ioman::dclose_HLE;
		case 15: return ioman ? ioman::dread_HLE : ioman::dreadx_HLE;
		case 16: return ioman ? ioman::getStat_HLE : ioman::getStatx_HLE;
		default: return nullptr; // ioctl (9) included: its requests are the device's own
	}
}

// Searches from the given address down through 20 words, that is to 76 bytes below it, for the two
// words that spell "PsIIload". Returns the address of the first of them, or 0 when there is no
// match.
u32 R3000A::irxFindLoadcore(u32 address)
{
	for (u32 step = 0; step < 20; step++)
	{
		const u32 at = address - 4 * step;
		if (iopMemRead32(at) == kLoadcoreMagic0 && iopMemRead32(at + 4) == kLoadcoreMagic1)
			return at;
	}
	return 0;
}

// Formats a guest print into `out` and returns the length without the terminator. Argument k is
// read from sp + 4k, so the register arguments must already be stored there. The count never
// passes 4095, because each conversion adds at most the room left.
u32 R3000A::sysmem::FormatKprintf(const std::string& format, u32 sp, char (&out)[4096])
{
	u32 count = 0;
	// Slot 0 holds the format string itself, so the first value is in slot 1.
	u32 argument = 1;
	size_t i = 0;
	// Each value takes one 32-bit slot, even for a conversion with an l.
	const auto next_argument = [&] { return iopMemRead32(sp + 4 * argument++); };
	while (i < format.size() && count < kPrintLimit)
	{
		const char c = format[i++];
		if (c != '%')
		{
			out[count++] = c;
			continue;
		}
		const size_t begin = i;
		while (i < format.size() && i - begin < kPrintLimit &&
			(format[i] == '.' || format[i] == 'l' || (format[i] >= '0' && format[i] <= '9')))
			i++;
		// A format that ends inside a conversion prints nothing for it: "abc%5" gives "abc".
		if (i >= format.size())
			break;
		const Conversion conversion = ParseConversion(format, begin, i);
		const char conversion_char = format[i++];
		const u32 room = kPrintLimit - count;
		char* at = out + count;
		switch (conversion_char)
		{
			case 'd':
			case 'i':
			case 'o':
			case 'u':
			case 'x':
			case 'X':
			{
				// The value 0xFFFFFFFF therefore prints as -1 with "%d" and as 4294967295 with
				// "%ld".
				const u32 value = next_argument();
				// A plain conversion reads the low 32 bits, one with an l the zero-extended 64.
				if (conversion.longs == 0)
					count += FormatInto(at, room, HostFormat(conversion, room, true, true, "", conversion_char), value);
				else
					count += FormatInto(at, room, HostFormat(conversion, room, true, true, "ll", conversion_char),
						static_cast<unsigned long long>(value));
				break;
			}
			case 'D':
			case 'O':
			case 'U':
			{
				// The long forms of d, o and u.
				const char plain = static_cast<char>(conversion_char - 'A' + 'a');
				count += FormatInto(at, room, HostFormat(conversion, room, true, true, "ll", plain),
					static_cast<unsigned long long>(next_argument()));
				break;
			}
			case 'p':
			{
				// The guest address is widened to the size of a host pointer because %p expects
				// one. It is only printed, never followed.
				const uintptr_t value = next_argument();
				count +=
					FormatInto(at, room, HostFormat(conversion, room, false, false, "", 'p'), reinterpret_cast<void*>(value));
				break;
			}
			case 'a':
			case 'A':
			case 'e':
			case 'E':
			case 'g':
			case 'G':
				count += FormatInto(at, room, HostFormat(conversion, room, true, true, "", conversion_char),
					static_cast<double>(next_argument()));
				break;
			case 'f':
			case 'F':
				count += FormatInto(at, room, HostFormat(conversion, room, true, true, "", conversion_char),
					static_cast<double>(static_cast<float>(next_argument())));
				break;
			case 'c':
				count += FormatInto(
					at, room, HostFormat(conversion, room, false, false, "", 'c'), static_cast<int>(next_argument() & 0xFF));
				break;
			case 's':
			{
				// The argument is a guest address, so the text is copied to the host before
				// formatting. A width or precision then works on the copy, and "%.3s" prints its
				// first three characters.
				const std::string text = iopMemReadString(next_argument(), kGuestStringLimit);
				count += FormatInto(at, room, HostFormat(conversion, room, false, true, "", 's'), text.c_str());
				break;
			}
			// Takes no argument and ignores any width. The loop condition guarantees space for
			// this one character.
			case '%': out[count++] = '%'; break;
			default:
				// Not a conversion: nothing printed, no argument used.
				break;
		}
	}
	pxAssertRel(count < kPrintBuffer, "Overflowed tmp buffer");
	out[count] = 0;
	return count;
}

int R3000A::sysmem::Kprintf_HLE()
{
	// The arguments in registers go beside those on the stack, so that argument k is at sp + 4k.
	const u32 sp = Gpr(kSp);
	iopMemWrite32(sp, Gpr(kA0));
	iopMemWrite32(sp + 4, Gpr(kA1));
	iopMemWrite32(sp + 8, Gpr(kA2));
	iopMemWrite32(sp + 12, Gpr(kA3));
	// Set before the console check, so that the guest call returns in the same way when the
	// console is disabled.
	psxRegs.pc = Gpr(kRa);

	const std::string format = iopMemReadString(Gpr(kA0), kGuestStringLimit);
	if (!ConsoleLogging.iopConsole.Enabled)
		return 1;

	char text[kPrintBuffer];
	FormatKprintf(format, sp, text);
	ConsoleLogging.iopConsole.Write(ShiftJIS_ConvertString(text, 1023));
	return 1;
}

// Records a library's exports as function symbols under a module of its name and version. Modules
// with another major version stay beside it. If 1.2 is present, registering 1.3 replaces it, while
// registering 1.1 or 1.2 again changes nothing.
void R3000A::loadcore::LoadFuncs(u32 exportTable)
{
	constexpr u32 kMaxExports = 0x10000;
	const ExportTable table = ReadExportTable(exportTable);
	DevCon.WriteLn(Color_Gray, "RegisterLibraryEntries: %8.8s version %x.%02x", table.name.c_str(), table.major, table.minor);

	WriteSymbols(
		[&](ccc::SymbolDatabase& database)
		{
			const ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source("IRX Export Table");
			if (!source.success())
				return;

			// Old modules are gathered first and destroyed after the loop, so the lookup is not
			// changed while it is being walked. It also means that the early return for a newer
			// version leaves every module in place.
			std::vector<ccc::ModuleHandle> replaced;
			for (const auto& [name, handle] : database.modules.handles_from_name(table.name))
			{
				const ccc::Module* module = database.modules.symbol_from_handle(handle);
				if (!module || !module->is_irx || module->version_major != table.major)
					continue;
				// The same or a newer minor version is already there: keep it.
				if (module->version_minor >= table.minor)
					return;
				replaced.push_back(handle);
			}
			for (const ccc::ModuleHandle handle : replaced)
				database.destroy_symbols_from_module(handle, false);

			const ccc::Result<ccc::Module*> created = database.modules.create_symbol(table.name, *source, nullptr);
			if (!created.success())
				return;
			ccc::Module* module = *created;
			module->is_irx = true;
			module->version_major = table.major;
			module->version_minor = table.minor;

			// Export indexes are 16 bits wide: a table without its ending zero word within that many
			// entries is garbage, and its walk stops there instead of naming the rest of the RAM.
			for (u32 index = 0;; index++)
			{
				if (index == kMaxExports)
				{
					Console.Warning(
						"RegisterLibraryEntries: %8.8s has no end within %u exports", table.name.c_str(), kMaxExports);
					break;
				}
				const u32 address = iopMemRead32(exportTable + 20 + 4 * index);
				if (address == 0)
					break;
				// The cast loses nothing, as the check above stops the index below 0x10000.
				const char* function_name = irxImportFuncname(table.name, static_cast<u16>(index));
				// The index keeps names distinct and shows the slot: an unnamed export 4 of a
				// library "foo" becomes "foo[04]::unkn_04".
				const std::string name = *function_name ? fmt::format("{}[{:02}]::{}", table.name, index, function_name)
														: fmt::format("{}[{:02}]::unkn_{:02}", table.name, index, index);
				// A failed symbol ends the walk, but the ones created before it stay.
				if (!database.functions.create_symbol(name, address, *source, module).success())
					break;
			}
		});
}

// Removes only modules whose major and minor versions both match. Releasing 1.1 after 1.2 has
// replaced it therefore leaves the symbols of 1.2 alone.
void R3000A::loadcore::ReleaseFuncs(u32 exportTable)
{
	const ExportTable table = ReadExportTable(exportTable);
	DevCon.WriteLn(Color_Gray, "ReleaseLibraryEntries: %8.8s version %x.%02x", table.name.c_str(), table.major, table.minor);

	WriteSymbols(
		[&](ccc::SymbolDatabase& database)
		{
			std::vector<ccc::ModuleHandle> released;
			for (const auto& [name, handle] : database.modules.handles_from_name(table.name))
			{
				const ccc::Module* module = database.modules.symbol_from_handle(handle);
				if (module && module->is_irx && module->version_major == table.major && module->version_minor == table.minor)
					released.push_back(handle);
			}
			for (const ccc::ModuleHandle handle : released)
				database.destroy_symbols_from_module(handle, false);
		});
}

// Symbol generation depends on the setting, but the thread and module list addresses below are
// updated on every registration regardless.
int R3000A::loadcore::RegisterLibraryEntries_HLE()
{
	const u32 table = Gpr(kA0);
	if (EmuConfig.DebuggerAnalysis.GenerateSymbolsForIRXExports)
		LoadFuncs(table);

	if (iopMemReadString(table + 12, kGuestStringLimit) == "thbase")
	{
		// Offset 32 is export 3, since the entries start at offset 20 with 4 bytes each.
		const u32 thread_export = iopMemRead32(table + 32);
		const u32 high = iopMemRead32(thread_export);
		const u32 low = iopMemRead32(thread_export + 4);
		// The word at offset 8 holds the minor version in its low byte and the major in the next,
		// so 0x101 is version 1.1. A table of version 1.2 reads as 0x102, with the two bytes above
		// it zero, and selects 0x430.
		const u32 offset = iopMemRead32(table + 8) > 0x101 ? 0x430 : 0x42C;
		// Joins the low halves of two consecutive words into one address; the shift discards the
		// upper half of the first. With low halves 0x0001 and 0x1000 and offset 0x42C, the result
		// is 0x1142C.
		CurrentBiosInformation.iopThreadListAddr = (high << 16) + (low & 0xFFFF) + offset;
	}

	const u32 module_list = iopMemRead32(0x3F0);
	const u32 loadcore = irxFindLoadcore(module_list);
	// The address is taken relative to the "PsIIload" mark when it is found, otherwise relative to
	// the list pointer. A mark at 0x1000 gives 0x1028; without one, a pointer of 0x2000 gives
	// 0x1FF0.
	CurrentBiosInformation.iopModListAddr = (loadcore ? loadcore + 0x18 : module_list - 0x20) + 0x10;
	return 0;
}

int R3000A::loadcore::ReleaseLibraryEntries_HLE()
{
	ReleaseFuncs(Gpr(kA0));
	return 0;
}

// ---- the diagnostic hooks ----

const char* const R3000A::intrman::intrname[64] = {
	"INT_VBLANK", "INT_GM", "INT_CDROM", "INT_DMA", "INT_RTC0", "INT_RTC1", "INT_RTC2", "INT_SIO0",         //
	"INT_SIO1", "INT_SPU", "INT_PIO", "INT_EVBLANK", "INT_DVD", "INT_PCMCIA", "INT_RTC3", "INT_RTC4",       //
	"INT_RTC5", "INT_SIO2", "INT_HTR0", "INT_HTR1", "INT_HTR2", "INT_HTR3", "INT_USB", "INT_EXTR",          //
	"INT_FWRE", "INT_FDMA", "INT_1A", "INT_1B", "INT_1C", "INT_1D", "INT_1E", "INT_1F",                     //
	"INT_dmaMDECi", "INT_dmaMDECo", "INT_dmaGPU", "INT_dmaCD", "INT_dmaSPU", "INT_dmaPIO", "INT_dmaOTC",    //
	"INT_dmaBERR", "INT_dmaSPU2", "INT_dma8", "INT_dmaSIF0", "INT_dmaSIF1", "INT_dmaSIO2i", "INT_dmaSIO2o", //
	"INT_2E", "INT_2F", "INT_30", "INT_31", "INT_32", "INT_33", "INT_34", "INT_35", "INT_36", "INT_37",     //
	"INT_38", "INT_39", "INT_3A", "INT_3B", "INT_3C", "INT_3D", "INT_3E", "INT_3F",                         //
};

void R3000A::intrman::RegisterIntrHandler_DEBUG()
{
	const u32 interrupt = Gpr(kA0);
	// The name table has 64 entries, so the guest's number is checked before it is used as an
	// index. A larger one is logged as a number.
	if (interrupt < 64)
		DevCon.WriteLn(Color_Gray, "RegisterIntrHandler: intr %s, handler %x", intrname[interrupt], Gpr(kA2));
	else
		DevCon.WriteLn(Color_Gray, "RegisterIntrHandler: intr UNKNOWN (%d), handler %x", interrupt, Gpr(kA2));
}

void R3000A::sifcmd::sceSifRegisterRpc_DEBUG()
{
	DevCon.WriteLn(Color_Gray, "sifcmd sceSifRegisterRpc: rpc_id %x", Gpr(kA1));
}
