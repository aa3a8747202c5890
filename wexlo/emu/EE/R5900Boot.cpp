// The BIOS loader's hooks: launch arguments handed to the loader's first module or to the booted
// executable, the fast boot's executable written over the loader's "rom0:OSDSYS", and the argument
// parser both use. Every guest string is read and written through the bounded RAM accessors, so a
// string without an end stops at the end of RAM.
#include "wexlo/emu/EE/R5900.h"

#include "common/Console.h"
#include "common/Path.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/EE/EventServices.h"
#include "wexlo/emu/IOP/BiosTools.h"
#include "wexlo/emu/EE/GuestMemory.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/vtlb.h"

#include <fmt/format.h>

#include <string>

u32 g_eeloadMain = 0;
u32 g_eeloadExec = 0;
u32 g_osdsys_str = 0;
u64 g_argPtrs[16] = {};

namespace
{
	constexpr u32 kMaxArgs = 16;
	// No guest string the hooks handle comes near this; it only bounds a walk through RAM.
	constexpr size_t kMaxString = Ps2MemSize::ExtraRam;
	constexpr u32 kOsdsysSearchStart = 0x82000;
	constexpr u32 kOsdsysSearchEnd = 0xA2000;

	const std::string& LaunchArguments()
	{
		return EmuConfig.RuntimeLaunchArguments;
	}

	bool FastBootInProgress()
	{
		const EEBootQueries* q = GetEEBootQueries();
		return q && q->fast_boot_in_progress && q->fast_boot_in_progress();
	}

	std::string ElfOverride()
	{
		const EEBootQueries* q = GetEEBootQueries();
		return (q && q->elf_override) ? q->elf_override() : std::string();
	}

	u32 ReadWord(u32 addr)
	{
		u32 v = 0;
		eeGuestRead32(addr, v);
		return v;
	}

	// The length of the guest string at `addr`, counting only bytes inside RAM.
	size_t GuestStrlen(u32 addr)
	{
		size_t n = 0;
		for (;;)
		{
			const u8* p = eeGuestRamPtr(addr + static_cast<u32>(n));
			if (!p || *p == 0 || n >= kMaxString)
				return n;
			n++;
		}
	}

	bool MatchesAt(u32 addr, const char* text)
	{
		for (size_t i = 0;; i++)
		{
			u8 c;
			if (!eeGuestRead8(addr + static_cast<u32>(i), c))
				return false;
			if (c != static_cast<u8>(text[i]))
				return false;
			if (c == 0)
				return true;
		}
	}
} // namespace

u32 ParseArgumentString(u32 address)
{
	if (address == 0)
		return 0;
	const size_t length = GuestStrlen(address);
	u32 argc = 0;
	bool was_space = true;
	for (size_t i = 0; i < length; i++)
	{
		const u32 at = address + static_cast<u32>(i);
		u8 c = 0;
		if (!eeGuestRead8(at, c) || c == 0)
			break;
		if (c == ' ')
		{
			eeGuestWrite8(at, 0);
			was_space = true;
			continue;
		}
		if (was_space)
		{
			if (argc == kMaxArgs)
			{
				Console.WriteLn("ParseArgumentString: Discarded additional arguments beyond the maximum of %d.", kMaxArgs);
				break;
			}
			g_argPtrs[argc++] = at;
		}
		was_space = false;
	}
	return argc;
}

void eeloadHook()
{
	R5900Internal::EventsForHooks().eeload_hooks++;
	const s32 argc = cpuRegs.GPR[4].SL[0];
	const u32 argv = cpuRegs.GPR[5].UL[0];
	std::string elf;
	if (argc > 1)
		elf = eeGuestReadString(ReadWord(argv + 4), kMaxString);

	const std::string& args = LaunchArguments();
	if (!args.empty() && elf == "rom0:PS2LOGO")
	{
		Console.WriteLn("eeloadHook: Supplying launch argument(s) '%s' to module '%s'...", args.c_str(), elf.c_str());
		// One line of the loader's arguments and the launch arguments, split again by the parser.
		u32 arg_ptr = 0;
		size_t arg_len = 0;
		for (s32 a = 0; a < argc; a++)
		{
			arg_ptr = ReadWord(argv + static_cast<u32>(a) * 4);
			arg_len = GuestStrlen(arg_ptr);
			eeGuestWrite8(arg_ptr + static_cast<u32>(arg_len), ' ');
		}
		eeGuestWriteString(arg_ptr + static_cast<u32>(arg_len) + 1, args);
		const u32 n = ParseArgumentString(ReadWord(argv));
		for (u32 a = 0; a < n; a++)
			eeGuestWrite32(argv + a * 4, static_cast<u32>(g_argPtrs[a]));
		cpuRegs.GPR[4].SD[0] = n;
	}

	if (FastBootInProgress() && elf.empty())
	{
		const std::string override_path = ElfOverride();
		if (!override_path.empty())
		{
			elf = fmt::format("host:{}", Path::GetFileName(override_path));
		}
		else
		{
			std::string disc_elf;
			CDVDDiscType type = CDVDDiscType::Other;
			cdvdGetDiscInfo(nullptr, &disc_elf, nullptr, nullptr, &type);
			if (type != CDVDDiscType::PS2Disc)
				Console.Warning("Not allowing fast boot for non-PS2 ELF %s", disc_elf.c_str());
			else
				elf = std::move(disc_elf);
		}
		if (!elf.empty())
		{
			for (g_osdsys_str = kOsdsysSearchStart; g_osdsys_str < kOsdsysSearchEnd; g_osdsys_str += 8)
			{
				if (MatchesAt(g_osdsys_str, "rom0:OSDSYS"))
				{
					eeGuestWriteString(g_osdsys_str, elf);
					break;
				}
			}
		}
		if (elf.empty())
		{
			if (const EEBootQueries* q = GetEEBootQueries(); q && q->disable_fast_boot)
				q->disable_fast_boot();
			AllowParams1 = true;
			AllowParams2 = true;
		}
	}

	if (const EEBootQueries* q = GetEEBootQueries(); q && q->elf_loading)
		q->elf_loading(elf);

	if (memGetExtraMemMode())
	{
		// The loader set up only the first 32 MiB; the rest of the extended RAM appears at each of
		// the segments the kernel reaches main memory through.
		vtlb_VMap(0x02000000, 0x02000000, 0x06000000);
		vtlb_VMap(0x22000000, 0x02000000, 0x06000000);
		vtlb_VMap(0x32000000, 0x02000000, 0x06000000);
	}
}

void eeloadHook2()
{
	R5900Internal::EventsForHooks().eeload_hooks2++;
	const std::string& args = LaunchArguments();
	if (args.empty())
		return;
	if (!g_osdsys_str)
	{
		Console.WriteLn("eeloadHook2: Called before \"rom0:OSDSYS\" was found by eeloadHook()!");
		return;
	}
	const std::string elf = eeGuestReadString(g_osdsys_str, kMaxString);
	Console.WriteLn("eeloadHook2: Supplying launch argument(s) '%s' to ELF '%s'.", args.c_str(), elf.c_str());
	const size_t elf_len = GuestStrlen(g_osdsys_str);
	eeGuestWrite8(g_osdsys_str + static_cast<u32>(elf_len), ' ');
	eeGuestWriteString(g_osdsys_str + static_cast<u32>(elf_len) + 1, args);
	const u32 n = ParseArgumentString(g_osdsys_str);
	const u32 block = g_osdsys_str - n * 4;
	for (u32 a = 0; a < n; a++)
		eeGuestWrite32(block + a * 4, static_cast<u32>(g_argPtrs[a]));
	cpuRegs.GPR[4].SD[0] = n;
	cpuRegs.GPR[5].UD[0] = block;
}
