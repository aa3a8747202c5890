// The virtual TLB's reset and its fixed handlers: the unmapped virtual page (the TLB miss) and the
// physical address beyond 512 MiB (the bus error).
#include "wexlo/emu/EE/vtlbInternal.h"

#include "common/Console.h"
#include "wexlo/Host.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"

#include <fmt/format.h>

#include <sys/mman.h>

#include <cstring>
#include <string>

using namespace vtlb_private;

namespace
{
	u32 s_spam_stop = 0;

	// ---- handler 0: unmapped virtual page ------------------------------------------------------

	void vtlb_Miss(u32 addr, bool store)
	{
		if (EmuConfig.Gamefixes.GoemonTlbHack)
			DumpGoemonTable("GoemonTlbMissDebug");

		if (Cpu == &intCpu)
		{
			if (store)
				cpuTlbMissW(addr, eeDelaySlotActive());
			else
				cpuTlbMissR(addr, eeDelaySlotActive());
			intCpu.CancelInstruction();
			return;
		}

		// Only what is shown is formatted: a guest can hammer an unmapped page.
		const auto message = [&]
		{ return fmt::format("TLB Miss, pc=0x{:x} addr=0x{:x} [{}]", eeCurrentPc(), addr, store ? "store" : "load"); };
		if (EmuConfig.Cpu.Recompiler.PauseOnTLBMiss)
		{
			Host::ReportErrorAsync("R5900 Exception", message());
			if (g_pause_handler)
				g_pause_handler();
			if (Cpu)
				Cpu->ExitExecution();
			return;
		}
		if (s_spam_stop < 50)
			Console.Error("%s", message().c_str());
		if (s_spam_stop != 0xFFFFFFFFu)
			s_spam_stop++;
	}

	template <typename T>
	T vtlbUnmappedVRead(u32 addr)
	{
		vtlb_Miss(addr, false);
		return T{};
	}

	template <typename T>
	void vtlbUnmappedVWrite(u32 addr, T)
	{
		vtlb_Miss(addr, true);
	}

	// ---- handler 1: physical address at or above 512 MiB -----------------------------------------

	void vtlb_BusError(u32 addr, bool store)
	{
		// Leaving execution jumps over this frame: the message is gone before the exit is asked for.
		const auto message = [&] { return fmt::format("Bus Error, addr=0x{:x} [{}]", addr, store ? "store" : "load"); };
		if (EmuConfig.Cpu.Recompiler.PauseOnTLBMiss)
		{
			Host::ReportErrorAsync("R5900 Exception", message());
			if (g_pause_handler)
				g_pause_handler();
			if (Cpu)
				Cpu->ExitExecution();
		}
		else
		{
			Console.Error("%s", message().c_str());
		}
	}

	template <typename T>
	T vtlbUnmappedPRead(u32 addr)
	{
		vtlb_BusError(addr, false);
		if (CacheActive() && CheckCache(addr))
			return ReadCache<T>(addr, false);
		return T{};
	}

	template <typename T>
	void vtlbUnmappedPWrite(u32 addr, T value)
	{
		vtlb_BusError(addr, true);
		if (CacheActive() && CheckCache(addr))
			WriteCache<T>(addr, value, false);
	}

} // namespace

void vtlb_Init()
{
	if (!vtlbdata.vmap)
	{
		// 8 MiB, reserved the first time a machine is reset and kept for the process: only the pages
		// the machine writes become resident.
		void* const map = mmap(nullptr, sizeof(std::intptr_t) * VTLB_VMAP_ITEMS, PROT_READ | PROT_WRITE,
			MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		if (map == MAP_FAILED)
		{
			Console.Error("vtlb: the virtual map (8 MiB) could not be reserved");
			return;
		}
		vtlbdata.vmap = static_cast<std::intptr_t*>(map);
	}

	std::memset(vtlbdata.RWFT, 0, sizeof(vtlbdata.RWFT));
	StoreTyped(0, &vtlbUnmappedVRead<u8>, &vtlbUnmappedVRead<u16>, &vtlbUnmappedVRead<u32>, &vtlbUnmappedVRead<u64>,
		&vtlbUnmappedVRead<u128>, &vtlbUnmappedVWrite<u8>, &vtlbUnmappedVWrite<u16>, &vtlbUnmappedVWrite<u32>,
		&vtlbUnmappedVWrite<u64>, &vtlbUnmappedVWrite<u128>);
	StoreTyped(1, &vtlbUnmappedPRead<u8>, &vtlbUnmappedPRead<u16>, &vtlbUnmappedPRead<u32>, &vtlbUnmappedPRead<u64>,
		&vtlbUnmappedPRead<u128>, &vtlbUnmappedPWrite<u8>, &vtlbUnmappedPWrite<u16>, &vtlbUnmappedPWrite<u32>,
		&vtlbUnmappedPWrite<u64>, &vtlbUnmappedPWrite<u128>);
	StoreTyped(2, &vtlbDefaultPhyRead<u8>, &vtlbDefaultPhyRead<u16>, &vtlbDefaultPhyRead<u32>, &vtlbDefaultPhyRead<u64>,
		&vtlbDefaultPhyRead<u128>, &vtlbDefaultPhyWrite<u8>, &vtlbDefaultPhyWrite<u16>, &vtlbDefaultPhyWrite<u32>,
		&vtlbDefaultPhyWrite<u64>, &vtlbDefaultPhyWrite<u128>);
	g_unmapped_phys_handler = 1;
	g_handler_count = 3;

	for (std::intptr_t& e : vtlbdata.pmap)
		e = POINTER_SIGN_BIT + 2;

	// Every page loses its mirror view and its mapping.
	PrepareFastmem();
	vtlb_RemoveFastmemMappings();
	for (u32 page = 0; page < VTLB_VMAP_ITEMS; page++)
		vtlbdata.vmap[page] = POINTER_SIGN_BIT;

	if (EmuConfig.Gamefixes.GoemonTlbHack)
		vtlb_Alloc_Ppmap();
}

u32 vtlb_Internal::GetSpamStopForTest()
{
	return s_spam_stop;
}
