// The register write table and the handlers that do more than store a value.

#include "spu2/RegWrite.h"

#include "spu2/Host.h"

#ifndef QUOREL_SPU2_MAIN_BUILD
#include "common/Console.h"
#endif

#include <array>
#include <cstddef>
#include <utility>

namespace
{
	// The choice is made at compile time. if constexpr discards the other branches, so no handler
	// is instantiated with a voice or core index out of range.
	template <u32 Slot>
	constexpr RegWriteHandler PickRegWrite()
	{
		constexpr u32 off = Slot * 2;
		if constexpr (off >= 0x760 && off < 0x7B0)
		{
			// Core 1's block is folded onto core 0's offsets: 0x788 - 0x28 = 0x760.
			constexpr int core = off >= 0x788 ? 1 : 0;
			return &RegWrite_CoreExt<core, off - core * 0x28>;
		}
		else if constexpr (off >= 0x7B0)
		{
			// These registers also refresh the S/PDIF mode after the store; the rest of the tail
			// is stored only.
			if constexpr (off == 0x7C0 || off == 0x7C2 || off == 0x7C6 || off == 0x7C8 || off == 0x7CC)
				return &RegWrite_SPDIF<off>;
			else
				return &RegWrite_Raw<off>;
		}
		else
		{
			// Offset 0x59A gives core 1 and o = 0x19A. Voice parameters take 16 bytes per voice,
			// so o = 0x34 is voice 3, parameter 2. Voice addresses take 12 bytes, so o = 0x1D0 is
			// voice 1, parameter 2.
			constexpr int core = static_cast<int>(off >> 10);
			constexpr u32 o = off & 0x3FF;
			if constexpr (o < 0x180)
				return &RegWrite_VoiceParams<core, static_cast<int>(o >> 4), static_cast<int>((o >> 1) & 7)>;
			else if constexpr (o <= 0x1B0)
				return &RegWrite_Core<core, o>;
			else if constexpr (o < 0x1C0)
				return &RegWrite_Raw<off>;
			else if constexpr (o < 0x2E0)
				return &RegWrite_VoiceAddr<core, static_cast<int>((o - 0x1C0) / 12), static_cast<int>(((o - 0x1C0) / 2) % 6)>;
			else if constexpr (o <= 0x33C)
				return &RegWrite_Core<core, o>;
			else if constexpr (o == 0x33E)
				return &RegWrite_Null;
			else if constexpr (o <= 0x344)
				return &RegWrite_Core<core, o>;
			else
				return &RegWrite_Raw<off>;
		}
	}

	template <std::size_t... I>
	constexpr std::array<RegWriteHandler, 0x400> MakeRegWriteTable(std::index_sequence<I...>)
	{
		// The pack expands in order, so entry n always holds the handler of slot n.
		return {PickRegWrite<static_cast<u32>(I)>()...};
	}

} // namespace

// The extern declaration in the header gives this constexpr table external linkage, which other
// files need to use it.
constexpr std::array<RegWriteHandler, 0x400> tbl_reg_writes = MakeRegWriteTable(std::make_index_sequence<0x400>());

void SPU2_FastWrite(u32 address, u16 value)
{
	// Bit 0 is ignored and higher bits fold away: 0x99A and 0x19A both reach slot 0xCD.
	tbl_reg_writes[(address >> 1) & 0x3FF](value);
}

void RegWrite_Null(u16) {}

void RegWriteVoiceMix(V_Core& core, u32& reg, bool high, u16 value, s32 VoiceRoute::*mask)
{
	const u32 old = reg;
	if (high)
		reg = (reg & 0xFFFFu) | (static_cast<u32>(value) << 16);
	else
		reg = (reg & 0xFFFF0000u) | value;
	// The masks follow only a change of the register, so a restored routing survives a rewrite.
	if (reg == old)
		return;
	// The high half has only eight voices, 16 to 23. Its upper eight bits are kept in the register
	// but route nothing.
	const int first = high ? 16 : 0;
	const int last = high ? 24 : 16;
	// A set bit becomes -1 and a clear one 0: value 0x0005 in the low half opens voices 0 and 2.
	for (int v = first; v < last; v++)
		core.VoiceRouting[v].*mask = -static_cast<s32>((value >> (v - first)) & 1);
}

void RegWriteMmix(V_Core& core, u16 value)
{
	core.Regs.MMIX = value;
	// Core 0 loses the low four bits, so the last two masks of both sets are 0 there. Regs.MMIX
	// still keeps the full value for reading back.
	const u32 v = value & (core.Index == 0 ? 0xFF0u : 0xFFFu);
	const auto bit = [v](int b) { return -static_cast<s32>((v >> b) & 1); };
	// The braces fill InputRouting by position, so the bit order depends on the order of its
	// fields.
	core.DirectRouting = {bit(7), bit(6), bit(11), bit(10), bit(3), bit(2)};
	core.EffectRouting = {bit(5), bit(4), bit(9), bit(8), bit(1), bit(0)};
}

void RegWriteAttr(V_Core& core, u16 value)
{
	// The old values are taken before the fields change, because the code below acts on
	// transitions. For example, 0x0050 sets DmaMode 1 and IrqEnable 1.
	const u8 oldDmaMode = core.DmaMode;
	const u8 oldIrqEnable = core.IrqEnable;
	core.Regs.ATTR = value;
	core.AttrBit0 = value & 1;
	core.DmaBits = (value >> 1) & 7;
	core.DmaMode = (value >> 4) & 3;
	core.IrqEnable = (value >> 6) & 1;
	core.EffectsEnable = (value >> 7) & 1;
	core.NoiseClock = (value >> 8) & 0x3F;
	core.Mute = 0;
	// Only leaving mode 0 raises 0x80. Mode 0 clears it again unless 0x400 is set, in which case
	// both bits stay.
	if (core.DmaMode != 0 && oldDmaMode == 0)
		core.Regs.STATX |= 0x80;
	else if (core.DmaMode == 0 && !(core.Regs.STATX & 0x400))
		core.Regs.STATX &= static_cast<u16>(~0x480);
	core.TransferAddr = core.TSA;
	if (core.IrqEnable != oldIrqEnable)
	{
		// Turning the interrupt off drops the core's pending bit, 4 for core 0 and 8 for core 1.
		// RegWriteData raises a request only while that bit is clear.
		if (!core.IrqEnable)
			Spdif.Info &= static_cast<u16>(~(4u << core.Index));
#ifndef QUOREL_SPU2_MAIN_BUILD
		else if (core.IRQA >= 0x100000)
			Console.Warning("SPU2: Core %d IRQA Outside of SPU2 memory, Addr %x", static_cast<int>(core.Index), core.IRQA);
#endif
	}
}

void RegWriteData(V_Core& core, u16 value)
{
	core.TransferAddr = core.TSA;
	// The hit is tested on the address as written, before it is brought into sound RAM.
	for (int k = 0; k < 2; k++)
	{
		// Both cores are tested because either one can watch an address the other writes.
		if (Cores[k].IrqEnable && Cores[k].IRQA == core.TSA && !(Spdif.Info & (4u << k)))
		{
			Spdif.Info |= static_cast<u16>(4u << k);
			Spu2Iop::Irq();
		}
	}
	const u32 a = core.TSA & SPU2_ADDR_MASK;
	if (a >= Spu2Area::CachedFrom)
		pcm_cache_data[a >> 3].Validated = false;
	_spu2mem[a] = value;
	core.TSA = core.TransferAddr = (a + 1) & SPU2_ADDR_MASK;
}

void RegWriteAdmas(V_Core& core, u16 value)
{
	if (value == 0x7FFF)
	{
		// Either core's register puts core 1 into a quiet state and stores nothing.
		V_Core& c1 = Cores[1];
		c1.EffectsEnable = 0;
		// Start lies below end, so DoReverb still runs, but with EffectsEnable at 0 it writes
		// nothing to sound RAM.
		c1.EffectsStart = 0x7FFF8;
		c1.EffectsEnd = 0x7FFFF;
		for (const V_Voice v : c1.Voices)
		{
			v.Volume.Left.RegValue = 0;
			v.Volume.Left.Value = 0;
			v.Volume.Right.RegValue = 0;
			v.Volume.Right.Value = 0;
			v.ADSR.Value = 0;
			v.ADSR.Phase = 0;
			v.Pitch = 0;
			// The low three bits are set; a NextAddr with them all clear would be refused by the
			// save-state check.
			v.StartAddr = v.LoopAddr = v.NextAddr = 0x6FFFF;
			v.PitchMod = 0;
		}
		return;
	}
	core.AdmaControl = value;
	// Clearing both enable bits stops a running stream. With the counts at zero,
	// ReportInputProgress returns early and raises no completion interrupt.
	if ((value & 3) == 0 && core.AdmaActive)
	{
		core.AdmaActive = 0;
		core.DmaCountdown = 0;
		core.AdmaWordsLeft = 0;
		core.AdmaWordsUnreported = 0;
		// Clears 0x200 words each for left and right, since ReadInput keeps looping over them and
		// would repeat the old sound.
		std::memset(GetMemPtr(Spu2Area::InputLeft + 0x400 * core.Index), 0, 0x400 * sizeof(u16));
	}
}
