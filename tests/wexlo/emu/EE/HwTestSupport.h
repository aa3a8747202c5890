// A machine reset for the DMA controller's and the hardware pages' tests: the memory map, clear
// registers, the IPU at power-on and the GIF and VIF units reset.
#pragma once

#include "tests/common/log_capture.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/EventServices.h"
#include "wexlo/emu/EE/Hw.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/vtlb.h"
#include "wexlo/emu/IPU/IPU.h"
#include "wexlo/emu/VIF/Vif.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace HwTest
{
	inline void ResetMachine(bool extra_memory = false)
	{
		EmuConfig = WexloConfig();
		memSetExtraMemMode(extra_memory);
		SysMemory::Reset();
		std::memset(eeHw, 0, sizeof(eeHw));
		cpuRegs = {};
		DmacInternal::Reset();
		HwInternal::ResetSerial();
		gifUnit.Reset(false);
		gif_fifo.init();
		vif0Reset();
		vif1Reset();
		ipuReset();
	}

	inline u32 Reg(u32 addr)
	{
		return HwRead32At(addr);
	}
	inline void SetReg(u32 addr, u32 value)
	{
		HwWrite32At(addr, value);
	}

	// Guest accesses through the memory map (kernel segment 1 sees the physical space).
	inline void Write32(u32 paddr, u32 value)
	{
		vtlb_memWrite<u32>(0xA0000000u | paddr, value);
	}
	inline u32 Read32(u32 paddr)
	{
		return vtlb_memRead<u32>(0xA0000000u | paddr);
	}

	inline u32 Word(const u128& q, int lane)
	{
		u32 w[4];
		std::memcpy(w, &q, 16);
		return w[lane];
	}

	inline u128 Quad(u32 a, u32 b, u32 c, u32 d)
	{
		const u32 w[4] = {a, b, c, d};
		u128 q;
		std::memcpy(&q, w, 16);
		return q;
	}

	// The count of `needle` in `text`.
	inline size_t Occurrences(const std::string& text, const std::string& needle)
	{
		size_t n = 0;
		for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
			n++;
		return n;
	}
} // namespace HwTest
