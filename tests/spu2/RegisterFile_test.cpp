// The register file: the write table's handlers slot by slot, write-then-read through every slot,
// the fold above 0x7FF, and the registers whose writes do more than store.

#include "spu2/Defs.h"
#include "spu2/Host.h"
#include "spu2/RegWrite.h"
#include "tests/spu2/RecordingHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace spu2test;

namespace
{

	// The tag says which handler template a slot uses, and with it how the numbers in Handler are
	// to be read.
	enum class Kind
	{
		VoiceParams,
		VoiceAddr,
		Core,
		CoreExt,
		Raw,
		Spdif,
		Null
	};

	// A handler described by its template arguments, so a table entry, which is only a function
	// address, can be compared field by field with the register map. Fields that a kind doesn't
	// use stay 0 on both sides of the comparison.
	struct Handler
	{
		Kind kind;
		int core;
		int a; // voice, register offset or core 0 offset
		int b; // parameter
	};

	// Each index is passed as an integral_constant object rather than a number. The generic lambda
	// can then turn `i` into constexpr values, which the handler templates need as arguments.
	template <typename F, std::size_t... I>
	void ForEachIndex(std::index_sequence<I...>, F&& f)
	{
		(f(std::integral_constant<std::size_t, I>{}), ...);
	}

	// Every instantiation of every handler family, keyed by its address.
	std::map<RegWriteHandler, Handler> AllHandlers()
	{
		// Looking up by address works only while every instantiation has an address of its own. If
		// two were merged, the later insertion would overwrite the earlier description and the
		// slot checks would report the wrong register.
		std::map<RegWriteHandler, Handler> m;
		ForEachIndex(std::make_index_sequence<2 * 24 * 8>(),
			[&](auto i)
			{
				// The flat index unpacks as core, voice, parameter, with 24 * 8 = 192 handlers per
				// core. Index 200 gives core 1, voice (200 / 8) % 24 = 1, parameter 0.
				constexpr int c = i / 192, v = (i / 8) % 24, p = i % 8;
				m[&RegWrite_VoiceParams<c, v, p>] = {Kind::VoiceParams, c, v, p};
			});
		ForEachIndex(std::make_index_sequence<2 * 24 * 6>(),
			[&](auto i)
			{
				// Same unpacking with six address halves per voice, so 144 handlers per core.
				constexpr int c = i / 144, v = (i / 6) % 24, p = i % 6;
				m[&RegWrite_VoiceAddr<c, v, p>] = {Kind::VoiceAddr, c, v, p};
			});
		ForEachIndex(std::make_index_sequence<2 * ((0x346 - 0x180) / 2)>(),
			[&](auto i)
			{
				// 227 even offsets per core, 0x180 to 0x344. This covers more than the table uses,
				// since the voice addresses lie in the middle of the range; a Core handler placed
				// there by mistake is still recognised and then reported as a mismatch.
				constexpr int c = i / ((0x346 - 0x180) / 2);
				constexpr u32 o = 0x180 + 2 * (i % ((0x346 - 0x180) / 2));
				m[&RegWrite_Core<c, o>] = {Kind::Core, c, static_cast<int>(o), 0};
			});
		ForEachIndex(std::make_index_sequence<2 * 20>(),
			[&](auto i)
			{
				constexpr int c = i / 20;
				// Both cores are instantiated with offsets 0x760 to 0x786; the core number alone
				// tells them apart. Expected() folds core 1's block back onto this range to match.
				constexpr u32 o = 0x760 + 2 * (i % 20);
				m[&RegWrite_CoreExt<c, o>] = {Kind::CoreExt, c, static_cast<int>(o), 0};
			});
		ForEachIndex(std::make_index_sequence<0x400>(),
			[&](auto i) {
				m[&RegWrite_Raw<static_cast<u32>(i * 2)>] = {Kind::Raw, 0, static_cast<int>(i * 2), 0};
			});
		ForEachIndex(std::make_index_sequence<(0x800 - 0x7B0) / 2>(),
			[&](auto i)
			{
				// All 40 words from 0x7B0 up are instantiated, although only five are expected in
				// the table, so a handler in the wrong slot is named instead of being unknown.
				constexpr u32 o = 0x7B0 + 2 * i;
				m[&RegWrite_SPDIF<o>] = {Kind::Spdif, 0, static_cast<int>(o), 0};
			});
		m[&RegWrite_Null] = {Kind::Null, 0, 0, 0};
		return m;
	}

	// The register map, written out range by range.
	Handler Expected(u32 offset)
	{
		// The extended block has to be tested before the split into cores. Otherwise 0x760 would
		// be taken for offset 0x360 of core 1 and described as a raw slot.
		if (offset >= 0x760 && offset < 0x7B0)
		{
			const int core = offset >= 0x788 ? 1 : 0;
			// Core 1's block starts 0x28 bytes (20 registers) after core 0's, so 0x788 becomes
			// 0x760 with core 1.
			return {Kind::CoreExt, core, static_cast<int>(offset - core * 0x28), 0};
		}
		if (offset >= 0x7B0)
		{
			// Only these five words have a handler with side effects; the other words from 0x7B0
			// up are plain stores.
			const std::set<u32> spdif = {0x7C0, 0x7C2, 0x7C6, 0x7C8, 0x7CC};
			return {spdif.count(offset) ? Kind::Spdif : Kind::Raw, 0, static_cast<int>(offset), 0};
		}
		const int core = offset >= 0x400 ? 1 : 0;
		const u32 o = offset & 0x3FF;
		// Sixteen bytes per voice: the bits from 4 up give the voice and bits 1 to 3 the
		// parameter. Offset 0x24 is voice 2, parameter 2, and 0x17E is the last one, voice 23,
		// parameter 7.
		if (o <= 0x17E)
			return {Kind::VoiceParams, core, static_cast<int>(o >> 4), static_cast<int>((o >> 1) & 7)};
		// 25 + 47 + 3 registers, 75 per core, which gives the 150 counted in the slot test.
		if ((o >= 0x180 && o <= 0x1B0) || (o >= 0x2E0 && o <= 0x33C) || (o >= 0x340 && o <= 0x344))
			return {Kind::Core, core, static_cast<int>(o), 0};
		// Twelve bytes per voice, as six halves. Offset 0x1D8 is 0x18 bytes in, so voice 2,
		// parameter 0; 0x2DE is voice 23, parameter 5.
		if (o >= 0x1C0 && o <= 0x2DE)
			return {Kind::VoiceAddr, core, static_cast<int>((o - 0x1C0) / 12), static_cast<int>(((o - 0x1C0) / 2) % 6)};
		if (o == 0x33E)
			return {Kind::Null, 0, 0, 0};
		// Raw handlers have no core argument, so the whole offset is kept and the core stays 0,
		// even for slots in core 1's half.
		return {Kind::Raw, 0, static_cast<int>(offset), 0};
	}

	class Spu2Registers : public ::testing::Test
	{
	protected:
		void SetUp() override { ResetSpu2(); }
	};

	// Compares every table entry with the map, then checks the totals, which also catches a
	// mistake made in both the table and the map's ranges.
	TEST_F(Spu2Registers, EverySlotHasTheHandlerOfItsRegister)
	{
		const auto handlers = AllHandlers();
		std::map<Kind, int> counts;
		std::set<RegWriteHandler> distinct;
		std::vector<u32> nullSlots;
		for (u32 slot = 0; slot < 0x400; slot++)
		{
			const auto it = handlers.find(tbl_reg_writes[slot]);
			// This must stop the test, because the next line dereferences the iterator.
			ASSERT_NE(it, handlers.end()) << "slot " << slot << " holds no register handler";
			const Handler& got = it->second;
			const Handler want = Expected(slot * 2);
			EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(want.kind)) << "offset 0x" << std::hex << slot * 2;
			EXPECT_EQ(got.core, want.core) << "offset 0x" << std::hex << slot * 2;
			EXPECT_EQ(got.a, want.a) << "offset 0x" << std::hex << slot * 2;
			EXPECT_EQ(got.b, want.b) << "offset 0x" << std::hex << slot * 2;
			counts[got.kind]++;
			distinct.insert(tbl_reg_writes[slot]);
			if (got.kind == Kind::Null)
				nullSlots.push_back(slot * 2);
		}
		EXPECT_EQ(counts[Kind::VoiceParams], 384);
		EXPECT_EQ(counts[Kind::VoiceAddr], 288);
		EXPECT_EQ(counts[Kind::Core], 150);
		EXPECT_EQ(counts[Kind::CoreExt], 40);
		// What remains of the 1024 slots: 1024 - 384 - 288 - 150 - 40 - 5 - 2 = 155.
		EXPECT_EQ(counts[Kind::Raw], 155);
		EXPECT_EQ(counts[Kind::Spdif], 5);
		EXPECT_EQ(nullSlots, (std::vector<u32>{0x33E, 0x73E}));
		// The two null slots share one handler and no other slots do, hence 1024 - 1.
		EXPECT_EQ(distinct.size(), 1023u);
	}

	// What a read gives straight after a write of `value`, from a freshly initialised core.
	u16 ReadBackAfterWrite(u32 offset, u16 value)
	{
		const Handler h = Expected(offset);
		switch (h.kind)
		{
			case Kind::VoiceParams: return h.b >= 6 ? 0 : value; // VOLXL/VOLXR show the current volume, still 0
			case Kind::VoiceAddr:
				// Even parameters are the high halves of 20-bit addresses and keep four bits; odd
				// ones are low halves and lose their lowest three. Parameter 5, the low half of
				// NextAddr, also has bit 0 forced on. Writing 0x8A53 reads back as 0x3, 0x8A50 or
				// 0x8A51.
				if (h.b % 2 == 0)
					return value & 0xF;
				return (value & 0xFFF8) | (h.b == 5 ? 1 : 0);
			case Kind::Core:
				switch (h.a)
				{
					case 0x1AC: return 0; // DATA reads its raw store
					// 0x7FFF acts as a command and is not stored, so the register still shows the
					// 0 it had after the reset.
					case 0x1B0: return value == 0x7FFF ? 0 : value;
					case 0x340:
					case 0x342: return 0; // ENDX halves clear
					default: return value;
				}
			// These two offsets read 0 here whatever was written; the rest of the block returns
			// the value.
			case Kind::CoreExt: return (h.a == 0x770 || h.a == 0x772) ? 0 : value;
			case Kind::Null: return 0xFFFF; // the low half of EffectsEnd after Init
			default: return value;
		}
	}

	TEST_F(Spu2Registers, WriteThenReadThroughEverySlot)
	{
		// 0x7FFF is included because 0x1B0 treats it as a command, 0x8A53 because its mixed bits
		// show which ones an address half drops.
		for (const u16 value : {u16{0x0001}, u16{0x7FFF}, u16{0x8A53}, u16{0xFFFF}})
		{
			for (u32 offset = 0; offset < 0x800; offset += 2)
			{
				// A fresh core for each slot keeps the side effects of one write out of the next
				// read. Memory is left alone because this runs 4096 times and no expected value
				// depends on it.
				ResetSpu2(false);
				SPU2_FastWrite(0x1F900000u | offset, value);
				EXPECT_EQ(SPU2_FastRead(0x1F900000u | offset), ReadBackAfterWrite(offset, value))
					<< "offset 0x" << std::hex << offset << " value 0x" << value;
			}
		}
	}

	TEST_F(Spu2Registers, OffsetsFromTheFoldReachSlotZeroForWritesAndTheRawStoreForReads)
	{
		// The raw word is planted by hand, since a write to 0x800 goes to slot 0 and would never
		// reach it. The two reads below then tell the paths apart.
		spu2regs[0x800 >> 1] = 0x4242;
		SPU2_FastWrite(0x1F900800, 0x1234);
		EXPECT_EQ(Cores[0].Voices[0].Volume.Left.RegValue, 0x1234);
		EXPECT_EQ(SPU2_FastRead(0x1F900000), 0x1234);
		EXPECT_EQ(SPU2_FastRead(0x1F900800), 0x4242);
		// Reads above 0x7FF take the raw store by the address's low 13 bits.
		spu2regs[0x1FFE >> 1] = 0x5151;
		// 0xFFFE & 0x1FFF is 0x1FFE, the word set above.
		EXPECT_EQ(SPU2_FastRead(0x1F90FFFE), 0x5151);
	}

	TEST_F(Spu2Registers, PitchModulationNeverReachesVoiceZero)
	{
		Reg(0x180, 0xFFFF);
		Reg(0x182, 0x00A5);
		EXPECT_EQ(Cores[0].Voices[0].PitchMod, 0);
		for (int v = 1; v < 16; v++)
			EXPECT_EQ(Cores[0].Voices[v].PitchMod, 1) << v;
		// 0xA5 has bits 0, 2, 5 and 7 set, so voices 16, 18, 21 and 23 are modulated.
		for (int v = 16; v < 24; v++)
			EXPECT_EQ(Cores[0].Voices[v].PitchMod, (0xA5 >> (v - 16)) & 1) << v;
		// The register keeps bit 0 as written; only the flag of voice 0 is held at 0.
		EXPECT_EQ(Cores[0].Regs.PMON, 0x00A5FFFFu);
	}

	TEST_F(Spu2Registers, NoiseSelectsFollowBothHalves)
	{
		Reg(0x400 + 0x184, 0x8001);
		Reg(0x400 + 0x186, 0x0080);
		for (int v = 0; v < 24; v++)
		{
			// Bits 0 and 15 of the low half and bit 7 of the high half (16 + 7 = 23). Unlike pitch
			// modulation, noise is allowed on voice 0.
			const bool on = v == 0 || v == 15 || v == 23;
			EXPECT_EQ(Cores[1].Voices[v].NoiseOn, on ? 1 : 0) << v;
		}
	}

	// Masks are 0 or -1, all bits clear or all set. They are recomputed only when the register's
	// value changes, so rewriting the same value must leave them as they are.
	TEST_F(Spu2Registers, VoiceMixMasksFollowOnlyAChangeOfTheRegister)
	{
		V_Core& c = Cores[0];
		c.VoiceRouting[3].DirectL = 0; // as a restored state might leave it
		Reg(0x188, 0xFFFF);            // the value it already holds
		EXPECT_EQ(c.VoiceRouting[3].DirectL, 0);
		Reg(0x188, 0xFFF7 & 0x7FFF); // voices 3 and 15 out
		EXPECT_EQ(c.VoiceRouting[3].DirectL, 0);
		EXPECT_EQ(c.VoiceRouting[15].DirectL, 0);
		EXPECT_EQ(c.VoiceRouting[4].DirectL, -1);
		Reg(0x18A, 0x00FE); // voice 16 out of the direct left sum
		EXPECT_EQ(c.VoiceRouting[16].DirectL, 0);
		EXPECT_EQ(c.VoiceRouting[17].DirectL, -1);
		// Each of the four registers drives its own mask.
		Reg(0x18C, 0x0000);
		Reg(0x190, 0x0001);
		Reg(0x194, 0x0002);
		EXPECT_EQ(c.VoiceRouting[0].EffectL, 0);
		EXPECT_EQ(c.VoiceRouting[0].DirectR, -1);
		EXPECT_EQ(c.VoiceRouting[1].DirectR, 0);
		EXPECT_EQ(c.VoiceRouting[0].EffectR, 0);
		EXPECT_EQ(c.VoiceRouting[1].EffectR, -1);
		EXPECT_EQ(c.VoiceRouting[0].DirectL, -1);
	}

	// The 0xFFF rows differ only in the last two fields, which stay 0 on core 0. The register
	// itself still reads back in full, so the restriction applies to the routing and not to the
	// stored value.
	TEST_F(Spu2Registers, MmixRoutesByBitAndCoreZeroIgnoresItsExternalInput)
	{
		struct Case
		{
			int core;
			u16 value;
			InputRouting direct;
			InputRouting effect;
		};
		const Case cases[] = {
			{0, 0xFFF, {-1, -1, -1, -1, 0, 0}, {-1, -1, -1, -1, 0, 0}},
			{1, 0xFFF, {-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}},
			{1, 0x00C, {0, 0, 0, 0, -1, -1}, {0, 0, 0, 0, 0, 0}},
			{1, 0x883, {-1, 0, -1, 0, 0, 0}, {0, 0, 0, 0, -1, -1}},
		};
		for (const Case& k : cases)
		{
			ResetSpu2();
			Reg(0x400 * k.core + 0x198, k.value);
			const V_Core& c = Cores[k.core];
			// A byte comparison of whole structs, valid only while InputRouting has no padding
			// between its fields.
			EXPECT_EQ(std::memcmp(&c.DirectRouting, &k.direct, sizeof(InputRouting)), 0) << std::hex << k.value;
			EXPECT_EQ(std::memcmp(&c.EffectRouting, &k.effect, sizeof(InputRouting)), 0) << std::hex << k.value;
			EXPECT_EQ(SPU2_FastRead(0x400 * k.core + 0x198), k.value);
		}
	}

	TEST_F(Spu2Registers, VoiceAddressesDropTheirLowBitsAndNextAddressIsNeverAHeader)
	{
		const V_Voice v = Cores[0].Voices[2];
		const u32 ssa = 0x1C0 + 2 * 12;
		Reg(ssa + 0, 0xFFF3);
		Reg(ssa + 2, 0x1234);
		EXPECT_EQ(v.StartAddr, 0x31230u);
		Reg(ssa + 8, 0x0005);
		Reg(ssa + 10, 0x1230);
		EXPECT_EQ(v.NextAddr, 0x51231u);
		Reg(ssa + 10, 0x0008);
		EXPECT_EQ(v.NextAddr & 1, 1u);
		EXPECT_EQ(v.LoopLocked, 0);
		Reg(ssa + 6, 0x4444);
		EXPECT_EQ(v.LoopLocked, 1);
		EXPECT_EQ(v.LoopAddr & 0xFFFF, 0x4440u);
	}

	TEST_F(Spu2Registers, VolumeRegistersHoldFixedLevelsUntilASweepIsSelected)
	{
		const V_Voice v = Cores[1].Voices[5];
		Reg(0x400 + 5 * 16, 0x3FFF);
		EXPECT_EQ(v.Volume.Left.Value, 0x7FFE);
		Reg(0x400 + 5 * 16 + 2, 0x4000); // bit 14 is the sign of a fixed level
		EXPECT_EQ(v.Volume.Right.Value, -0x8000);
		Reg(0x400 + 5 * 16, 0x8000 | 0x7F); // a sweep keeps the level it had
		EXPECT_EQ(v.Volume.Left.Value, 0x7FFE);
		EXPECT_EQ(v.Volume.Left.RegValue, 0x807F);
		// Master volumes follow the same rule, through the extended block of each core.
		Reg(0x788, 0x1000);
		// A fixed level is doubled: 0x1000 becomes 0x2000.
		EXPECT_EQ(Cores[1].OutputVolume.Left.Value, 0x2000);
		Reg(0x764, 0x8000);
		// The effects volume has no sweep mode, so bit 15 is simply the sign of a 16-bit level.
		EXPECT_EQ(Cores[0].EffectsVolume.Left, -0x8000);
		EXPECT_EQ(SPU2_FastRead(0x764), 0x8000);
	}

	TEST_F(Spu2Registers, AdmasSevenFffQuietsCoreOneFromEitherCore)
	{
		for (int writer = 0; writer < 2; writer++)
		{
			ResetSpu2();
			// Gives the writing core a stored value first, so the AdmaControl check can show that
			// 0x7FFF does not replace it: core 1 keeps 1 when it is the writer, and 0 when core 0
			// is.
			Reg(0x400 * writer + 0x1B0, 0x0001);
			Cores[1].EffectsEnable = 1;
			Cores[1].Voices[7].ADSR.Phase = V_ADSR::PHASE_SUSTAIN;
			Cores[1].Voices[7].PitchMod = 1;
			static V_Core before;
			// Copied byte by byte so that padding matches too; otherwise the memcmp below could
			// report a difference that no field has.
			std::memcpy(static_cast<void*>(&before), &Cores[0], sizeof(V_Core));
			Reg(0x400 * writer + 0x1B0, 0x7FFF);
			EXPECT_EQ(std::memcmp(&before, &Cores[0], sizeof(V_Core)), 0) << "core 0 changed, writer " << writer;
			const V_Core& c1 = Cores[1];
			EXPECT_EQ(c1.EffectsEnable, 0);
			EXPECT_EQ(c1.EffectsStart, 0x7FFF8u);
			EXPECT_EQ(c1.EffectsEnd, 0x7FFFFu);
			EXPECT_EQ(c1.AdmaControl, writer == 1 ? 1 : 0);
			for (const V_Voice v : c1.Voices)
			{
				EXPECT_EQ(v.ADSR.Phase, 0);
				EXPECT_EQ(v.Pitch, 0);
				EXPECT_EQ(v.StartAddr, 0x6FFFFu);
				EXPECT_EQ(v.LoopAddr, 0x6FFFFu);
				EXPECT_EQ(v.NextAddr, 0x6FFFFu);
				EXPECT_EQ(v.PitchMod, 0);
			}
		}
	}

	TEST_F(Spu2Registers, AdmasZeroEndsAnActiveAutoDmaAndClearsTheInputArea)
	{
		for (int core = 0; core < 2; core++)
		{
			ResetSpu2();
			V_Core& c = Cores[core];
			// Each core's input area is 0x400 words, at 0x2000 for core 0 and 0x2400 for core 1.
			// The word just past it is set to a marker to catch a clear that runs too far.
			const u32 area = 0x2000 + 0x400 * core;
			for (u32 i = 0; i < 0x400; i++)
				_spu2mem[area + i] = 0x1111;
			_spu2mem[area + 0x400] = 0x2222;
			c.AdmaActive = 1;
			c.DmaCountdown = 100;
			c.AdmaWordsLeft = 512;
			c.AdmaWordsUnreported = 0x200;
			// The value is still stored; only bits 0 and 1 decide whether the transfer ends.
			Reg(0x400 * core + 0x1B0, 0x0004); // neither input bit
			EXPECT_EQ(c.AdmaControl, 4);
			EXPECT_EQ(c.AdmaActive, 0);
			EXPECT_EQ(c.DmaCountdown, 0);
			EXPECT_EQ(c.AdmaWordsLeft, 0u);
			EXPECT_EQ(c.AdmaWordsUnreported, 0u);
			for (u32 i = 0; i < 0x400; i++)
				ASSERT_EQ(_spu2mem[area + i], 0) << i;
			EXPECT_EQ(_spu2mem[area + 0x400], 0x2222);
		}
	}

	TEST_F(Spu2Registers, EndFlagWritesClearTheirHalfWhateverTheValue)
	{
		Cores[0].Regs.ENDX = 0xFFFFFF;
		Reg(0x340, 0x0000);
		EXPECT_EQ(Cores[0].Regs.ENDX, 0xFF0000u);
		// Refilled so the second write is seen to clear voices 16 to 23 alone, independently of
		// the first.
		Cores[0].Regs.ENDX = 0xFFFFFF;
		Reg(0x342, 0xFFFF);
		EXPECT_EQ(Cores[0].Regs.ENDX, 0x00FFFFu);
	}

	// In STATX, 0x0080 is raised when the DMA mode (ATTR bits 4 and 5) leaves 0, and dropped when
	// the mode is 0 and the busy bit 0x0400 is clear. A change between two nonzero modes leaves
	// STATX alone.
	TEST_F(Spu2Registers, AttrSplitsIntoItsFieldsAndMovesStatx)
	{
		struct Case
		{
			const char* what;
			u16 before;      // ATTR already written
			u16 statxBefore; // STATX just before the write
			u16 value;
			u16 statxAfter;
		};
		const Case cases[] = {
			{"DMA mode switched on", 0x0000, 0x0000, 0x0010, 0x0080},
			{"DMA mode changed", 0x0010, 0x0000, 0x0020, 0x0000},
			{"DMA mode off, transfer busy", 0x0020, 0x0480, 0x0000, 0x0480},
			{"DMA mode off, no transfer", 0x0020, 0x0080, 0x0000, 0x0000},
			{"still off, busy", 0x0000, 0x0480, 0x0040, 0x0480},
			{"still off, other bits stay", 0x0000, 0x0881, 0x0000, 0x0801},
		};
		for (const Case& k : cases)
		{
			ResetSpu2();
			Reg(0x19A, k.before);
			// Set after the first ATTR write, because that write moves STATX as well.
			Cores[0].Regs.STATX = k.statxBefore;
			Reg(0x19A, k.value);
			EXPECT_EQ(Cores[0].Regs.STATX, k.statxAfter) << k.what;
		}

		ResetSpu2();
		V_Core& c = Cores[1];
		c.Mute = 1;
		c.TSA = 0x12345;
		// 0x3F3F is bit 0, bits 1 to 3 (7), bits 4 and 5 (3) and bits 8 to 13 (0x3F), with bits 6
		// and 7 clear. The write also clears Mute and reloads TransferAddr from TSA.
		Reg(0x400 + 0x19A, 0x3F3F);
		EXPECT_EQ(c.AttrBit0, 1);
		EXPECT_EQ(c.DmaBits, 7);
		EXPECT_EQ(c.DmaMode, 3);
		EXPECT_EQ(c.IrqEnable, 0);
		EXPECT_EQ(c.EffectsEnable, 0);
		EXPECT_EQ(c.NoiseClock, 0x3F);
		EXPECT_EQ(c.Mute, 0);
		EXPECT_EQ(c.TransferAddr, 0x12345u);
		Reg(0x400 + 0x19A, 0x00C0);
		EXPECT_EQ(c.IrqEnable, 1);
		EXPECT_EQ(c.EffectsEnable, 1);
		// Clearing IRQ enable drops the core's raised interrupt, and only that one.
		Spdif.Info = 0x000C;
		Reg(0x400 + 0x19A, 0x0080);
		// Bit 2 belongs to core 0 and bit 3 to core 1, so 0x000C loses only 0x0008.
		EXPECT_EQ(Spdif.Info, 0x0004);
	}

	// The interrupt compares IRQA with the address before it is cut to 20 bits, while the store
	// uses the cut one. A high half of 0x0012 gives 0x123456 for the comparison, a store at
	// 0x23456 and a next address of 0x23457.
	TEST_F(Spu2Registers, DataPortTestsTheUnmaskedTransferAddress)
	{
		struct Case
		{
			const char* what;
			u16 tsaHigh;
			u32 irqa;
			u16 attr1; // core 1's ATTR
			u16 info;  // SPDIF_IRQINFO before
			int irqs;
			u16 infoAfter;
		};
		const Case cases[] = {
			{"IRQA equals the address as written", 0x0012, 0x123456, 0, 0, 1, 0x0004},
			{"IRQA equals only the masked address", 0x0012, 0x023456, 0, 0, 0, 0x0000},
			{"both cores watch it", 0x0002, 0x023456, 0x0040, 0, 2, 0x000C},
			{"already raised", 0x0002, 0x023456, 0, 0x0004, 0, 0x0004},
		};
		for (const Case& k : cases)
		{
			ResetSpu2();
			Reg(0x19A, 0x0040);
			Reg(0x400 + 0x19A, k.attr1);
			Cores[0].IRQA = Cores[1].IRQA = k.irqa;
			// Set after both ATTR writes, since an ATTR write with IRQ enable off can clear a bit
			// here. A core whose bit is already set raises no second interrupt.
			Spdif.Info = k.info;
			Reg(0x1A8, k.tsaHigh);
			Reg(0x1AA, 0x3456);
			Reg(0x1AC, 0xBEEF);
			EXPECT_EQ(g_host.irqs, k.irqs) << k.what;
			EXPECT_EQ(Spdif.Info, k.infoAfter) << k.what;
			EXPECT_EQ(_spu2mem[(static_cast<u32>(k.tsaHigh) << 16 | 0x3456) & 0xFFFFF], 0xBEEF) << k.what;
			EXPECT_EQ(Cores[0].TSA, ((static_cast<u32>(k.tsaHigh) << 16 | 0x3456) + 1) & 0xFFFFF) << k.what;
			EXPECT_EQ(Cores[0].TransferAddr, Cores[0].TSA) << k.what;
		}
		// The port wraps at the end of sound RAM.
		ResetSpu2();
		Cores[1].TSA = 0xFFFFF;
		Reg(0x400 + 0x1AC, 0x0102);
		EXPECT_EQ(_spu2mem[0xFFFFF], 0x0102);
		EXPECT_EQ(Cores[1].TSA, 0u);
	}

	// Bit 2 of 0x7C0 wins over everything and gives 8. Bit 5 gives 1, and bit 8 gives 4, or 2 when
	// bit 1 of 0x7C6 is set.
	TEST_F(Spu2Registers, SpdifWritesDerivePlayMode)
	{
		struct Case
		{
			u16 out;
			u16 mode;
			s32 playMode;
		};
		const Case cases[] = {
			{0x0000, 0x0000, 0},
			{0x0020, 0x0000, 1},
			{0x0100, 0x0000, 4},
			{0x0100, 0x0002, 2},
			{0x0124, 0x0002, 8},
			{0x0004, 0x0000, 8},
		};
		for (const Case& k : cases)
		{
			ResetSpu2();
			Reg(0x7C6, k.mode);
			Reg(0x7C0, k.out);
			EXPECT_EQ(PlayMode, k.playMode) << std::hex << k.out << " " << k.mode;
		}
		// The unnamed words store into the record without touching the mode.
		ResetSpu2();
		Reg(0x7C0, 0x0020);
		// A value the derivation never gives in this table, so any recomputation by the next two
		// writes would show. The write to 0x7C2 then does recompute it, from the 0x0020 still in
		// 0x7C0.
		PlayMode = 77;
		Reg(0x7C4, 0xAAAA);
		Reg(0x7CA, 0x5555);
		EXPECT_EQ(PlayMode, 77);
		EXPECT_EQ(Spdif.Unknown1, 0xAAAA);
		EXPECT_EQ(Spdif.Unknown2, 0x5555);
		Reg(0x7C2, 0x0000);
		EXPECT_EQ(PlayMode, 1);
	}

	// Init is not a full reset: whatever it leaves out survives it, so a power-on state needs the
	// globals cleared beforehand, as ResetSpu2 does.
	TEST_F(Spu2Registers, InitSetsItsListAndKeepsTheRest)
	{
		V_Core& c = Cores[1];
		c.TSA = 0x4321;
		c.Regs.PMON = 0x10;
		c.KeyOffPending = 3;
		c.KeyOnPending = 5;
		c.Reverb.FB_SRC_A = 0x99;
		c.Voices[4].ADSR.Reg = 0x12345678;
		c.Voices[4].Hist1 = 77;
		c.Voices[4].ADSR.Phase = 2;
		// Just a non-null pointer for Init to clear.
		c.DmaWritePtr = reinterpret_cast<u16*>(&c);
		c.Init(1);
		EXPECT_EQ(c.TSA, 0x4321u);
		EXPECT_EQ(c.Regs.PMON, 0x10u);
		EXPECT_EQ(c.KeyOffPending, 3u);
		EXPECT_EQ(c.KeyOnPending, 0u);
		EXPECT_EQ(c.Reverb.FB_SRC_A, 0x99u);
		EXPECT_EQ(c.Voices[4].ADSR.Reg, 0x12345678u);
		EXPECT_EQ(c.Voices[4].Hist1, 77);
		EXPECT_EQ(c.Voices[4].ADSR.Phase, 0);
		EXPECT_EQ(c.DmaWritePtr, nullptr);
		EXPECT_EQ(c.Regs.MMIX, 0xFFC);
		EXPECT_EQ(c.Regs.STATX, 0x80);
		EXPECT_EQ(c.IRQA, 0x800u);
		EXPECT_EQ(c.EffectsStart, 0xFFFF8u);
		EXPECT_EQ(c.AdmaFillPos, 0x100);
		EXPECT_EQ(c.EffectRouting.ExternalL, -1);
		EXPECT_EQ(Cores[0].EffectRouting.ExternalL, 0);
		EXPECT_EQ(c.DirectRouting.ExternalL, 0);
		EXPECT_EQ(c.ExternalVolume.Left, 32767);
		for (const V_Voice v : c.Voices)
		{
			EXPECT_EQ(v.Pitch, 0x3FFF);
			EXPECT_EQ(v.StartAddr, 0x2800u);
			// One word past StartAddr, since the first word of a block is its header.
			EXPECT_EQ(v.NextAddr, 0x2801u);
		}
	}

	TEST_F(Spu2Registers, DmaCompletionRaisesStatusAndMovesTheTransferStart)
	{
		V_Core& c = Cores[0];
		Reg(0x19A, 0x0010);
		// Set after the ATTR write, which changes STATX itself. Completion then clears busy
		// (0x0400), sets 0x0080 because the mode is not 0, and copies TransferAddr into TSA.
		c.Regs.STATX = 0x0400;
		c.TransferAddr = 0x5678;
		SPU2interruptDMA4();
		EXPECT_EQ(c.Regs.STATX, 0x0080);
		EXPECT_EQ(c.TSA, 0x5678u);
		Cores[1].Regs.STATX = 0x0480;
		SPU2interruptDMA7(); // DMA mode 0: only the busy bit goes
		EXPECT_EQ(Cores[1].Regs.STATX, 0x0080);
	}

} // namespace
