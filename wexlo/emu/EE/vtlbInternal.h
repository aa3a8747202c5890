// What the virtual TLB's units share: the cache test, the default-physical functions, the handler
// store and the counters that vtlb_Init resets.
#pragma once

#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Cache.h"
#include "wexlo/emu/EE/vtlb.h"

namespace vtlb_private
{
	extern u32 g_handler_count;
	extern u8 g_unmapped_phys_handler;
	extern void (*g_pause_handler)();

	// Reserves the fast-memory mirror when both of its settings are on and none is reserved yet.
	void PrepareFastmem();
	// The mirror mappings of the pages of [vaddr, vaddr + size) go, as vtlb_RemoveFastmemMapping of
	// each would take them.
	void RemoveFastmemRange(u32 vaddr, u32 size);
	// What vtlb_ResetFastmem and vtlb_Shutdown do (vtlb_lifecycle.cpp): every view dropped and, with
	// both settings on, built again from the virtual map; or every view dropped and the area released.
	void RebuildFastmem();
	void ReleaseFastmem();

	// While one lives, the mirror's view changes wait and are made together when the outermost ends.
	class FastmemBatch
	{
	public:
		FastmemBatch();
		~FastmemBatch();
		FastmemBatch(const FastmemBatch&) = delete;
		FastmemBatch& operator=(const FastmemBatch&) = delete;
	};

	// Logs the one game's TLB table, each used record, with `kind` first.
	void DumpGoemonTable(const char* kind);

	// Cache emulation: the setting on, the recompiler off, and the data cache enabled in COP0 Config.
	inline bool CacheActive()
	{
		return EmuConfig.Cpu.Recompiler.EnableEECache && !EmuConfig.Cpu.Recompiler.EnableEE && (eeCop0Config() & 0x10000u);
	}

	template <typename T>
	inline T ReadCache(u32 mem, bool valid)
	{
		if constexpr (sizeof(T) == 1)
			return readCache8(mem, valid);
		else if constexpr (sizeof(T) == 2)
			return readCache16(mem, valid);
		else if constexpr (sizeof(T) == 4)
			return readCache32(mem, valid);
		else if constexpr (sizeof(T) == 8)
			return readCache64(mem, valid);
		else
			return readCache128(mem, valid);
	}

	template <typename T>
	inline void WriteCache(u32 mem, T value, bool valid)
	{
		if constexpr (sizeof(T) == 1)
			writeCache8(mem, value, valid);
		else if constexpr (sizeof(T) == 2)
			writeCache16(mem, value, valid);
		else if constexpr (sizeof(T) == 4)
			writeCache32(mem, value, valid);
		else if constexpr (sizeof(T) == 8)
			writeCache64(mem, value, valid);
		else
			writeCache128(mem, value, valid);
	}

	// ---- handler 2: physical page the memory map did not assign ------------------------------------

	template <typename T>
	T vtlbDefaultPhyRead(u32)
	{
		return T{};
	}

	template <typename T>
	void vtlbDefaultPhyWrite(u32, T)
	{
	}

	inline void* DefaultPhy(int width, int direction)
	{
		static void* const table[WidthCount][2] = {
			{reinterpret_cast<void*>(&vtlbDefaultPhyRead<u8>), reinterpret_cast<void*>(&vtlbDefaultPhyWrite<u8>)},
			{reinterpret_cast<void*>(&vtlbDefaultPhyRead<u16>), reinterpret_cast<void*>(&vtlbDefaultPhyWrite<u16>)},
			{reinterpret_cast<void*>(&vtlbDefaultPhyRead<u32>), reinterpret_cast<void*>(&vtlbDefaultPhyWrite<u32>)},
			{reinterpret_cast<void*>(&vtlbDefaultPhyRead<u64>), reinterpret_cast<void*>(&vtlbDefaultPhyWrite<u64>)},
			{reinterpret_cast<void*>(&vtlbDefaultPhyRead<u128>), reinterpret_cast<void*>(&vtlbDefaultPhyWrite<u128>)},
		};
		return table[width][direction];
	}

	inline void StoreHandler(u32 id, void* const (&fns)[WidthCount][2])
	{
		for (int w = 0; w < WidthCount; w++)
		{
			for (int d = 0; d < 2; d++)
				vtlbdata.RWFT[w][d][id] = fns[w][d] ? fns[w][d] : DefaultPhy(w, d);
		}
	}

	template <typename R8, typename R16, typename R32, typename R64, typename R128, typename W8, typename W16, typename W32,
		typename W64, typename W128>
	inline void StoreTyped(u32 id, R8 r8, R16 r16, R32 r32, R64 r64, R128 r128, W8 w8, W16 w16, W32 w32, W64 w64, W128 w128)
	{
		void* const fns[WidthCount][2] = {
			{reinterpret_cast<void*>(r8), reinterpret_cast<void*>(w8)},
			{reinterpret_cast<void*>(r16), reinterpret_cast<void*>(w16)},
			{reinterpret_cast<void*>(r32), reinterpret_cast<void*>(w32)},
			{reinterpret_cast<void*>(r64), reinterpret_cast<void*>(w64)},
			{reinterpret_cast<void*>(r128), reinterpret_cast<void*>(w128)},
		};
		StoreHandler(id, fns);
	}

} // namespace vtlb_private
