// Applying one patch command: the plain types on EE and IOP memory, and the extended codes with their
// multi-line forms, pointer chains, tests and skips, on a memory that records every access.
#include "wexlo/patches/Patch.h"

#include "common/MemoryInterface.h"
#include "spu2/Host.h"
#include "wexlo/emu/IOP/IOP.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

	using testing::ElementsAre;
	using testing::IsEmpty;

	// A window of bytes at [base, base + size) that records each read ("r8@addr") and write ("w8@addr=v");
	// an access outside the window is refused and recorded with a "!" in front.
	class FakeMemory final : public MemoryInterface
	{
	public:
		FakeMemory(u32 base, u32 size)
			: m_base(base)
			, m_bytes(size, 0)
		{
		}

		std::vector<std::string> reads, writes;

		void Set8(u32 a, u8 v) { m_bytes.at(a - m_base) = v; }
		void Set16(u32 a, u16 v) { std::memcpy(&m_bytes.at(a - m_base), &v, 2); }
		void Set32(u32 a, u32 v) { std::memcpy(&m_bytes.at(a - m_base), &v, 4); }
		u32 Get32(u32 a) const
		{
			u32 v;
			std::memcpy(&v, &m_bytes.at(a - m_base), 4);
			return v;
		}
		void Forget()
		{
			reads.clear();
			writes.clear();
		}

		u8 Read8(u32 a, bool* valid) override { return static_cast<u8>(Read(a, 1, valid)); }
		u16 Read16(u32 a, bool* valid) override { return static_cast<u16>(Read(a, 2, valid)); }
		u32 Read32(u32 a, bool* valid) override { return static_cast<u32>(Read(a, 4, valid)); }
		u64 Read64(u32 a, bool* valid) override { return Read(a, 8, valid); }
		u128 Read128(u32, bool* valid) override
		{
			if (valid)
				*valid = false;
			return u128{};
		}
		bool ReadBytes(u32 a, void* buffer, u32 size) override
		{
			reads.push_back(fmt::format("rb{}@{:x}", size, a));
			if (!Inside(a, size))
				return false;
			std::memcpy(buffer, &m_bytes[a - m_base], size);
			return true;
		}
		bool Write8(u32 a, u8 v) override { return Write(a, 1, v); }
		bool Write16(u32 a, u16 v) override { return Write(a, 2, v); }
		bool Write32(u32 a, u32 v) override { return Write(a, 4, v); }
		bool Write64(u32 a, u64 v) override { return Write(a, 8, v); }
		bool Write128(u32, u128) override { return false; }
		bool WriteBytes(u32 a, const void* buffer, u32 size) override
		{
			std::string text = fmt::format("wb@{:x}=", a);
			for (u32 i = 0; i < size; i++)
				text += fmt::format("{:02x}", static_cast<const u8*>(buffer)[i]);
			if (!Inside(a, size))
			{
				writes.push_back("!" + text);
				return false;
			}
			writes.push_back(text);
			std::memcpy(&m_bytes[a - m_base], buffer, size);
			return true;
		}
		bool CompareBytes(u32 a, const void* buffer, u32 size) override
		{
			return Inside(a, size) && std::memcmp(&m_bytes[a - m_base], buffer, size) == 0;
		}

	private:
		bool Inside(u32 a, u32 size) const
		{
			return a >= m_base && size <= m_bytes.size() && a - m_base <= m_bytes.size() - size;
		}
		u64 Read(u32 a, u32 size, bool* valid)
		{
			const bool ok = Inside(a, size);
			reads.push_back(fmt::format("{}r{}@{:x}", ok ? "" : "!", size * 8, a));
			if (valid)
				*valid = ok;
			u64 value = 0;
			if (ok)
				std::memcpy(&value, &m_bytes[a - m_base], size);
			return value;
		}
		bool Write(u32 a, u32 size, u64 v)
		{
			const bool ok = Inside(a, size);
			writes.push_back(fmt::format("{}w{}@{:x}={:x}", ok ? "" : "!", size * 8, a, v));
			if (ok)
				std::memcpy(&m_bytes[a - m_base], &v, size);
			return ok;
		}

		u32 m_base;
		std::vector<u8> m_bytes;
	};

	constexpr u32 kBase = 0x00100000;
	constexpr u32 kSize = 0x10000;

	Patch::PatchCommand Line(Patch::PatchDataType type, u32 addr, u64 data, Patch::PatchCPU cpu = Patch::CPU_EE)
	{
		Patch::PatchCommand command;
		command.placetopatch = Patch::PPT_CONTINUOUSLY;
		command.cpu = cpu;
		command.type = type;
		command.addr = addr;
		command.data = data;
		return command;
	}

	Patch::PatchCommand Ext(u32 addr, u32 data)
	{
		return Line(Patch::EXTENDED_T, addr, data);
	}

	Patch::PatchCommand Bytes(u32 addr, std::vector<u8> bytes, Patch::PatchCPU cpu = Patch::CPU_EE)
	{
		Patch::PatchCommand command = Line(Patch::BYTES_T, addr, bytes.size(), cpu);
		command.data_ptr = std::make_unique<u8[]>(bytes.size());
		std::memcpy(command.data_ptr.get(), bytes.data(), bytes.size());
		return command;
	}

	// Applies the lines in order from an idle state; gives the EE writes.
	std::vector<std::string> Apply(
		FakeMemory& ee, const std::vector<const Patch::PatchCommand*>& lines, Patch::ExtendedState* out = nullptr)
	{
		FakeMemory iop(0, 0x100);
		Patch::ExtendedState state;
		for (const Patch::PatchCommand* line : lines)
			Patch::ApplyPatch(*line, ee, iop, state);
		EXPECT_THAT(iop.writes, IsEmpty());
		if (out)
			*out = state;
		return ee.writes;
	}

	TEST(PatchApply, PlainTypesWriteIdempotentlyAndByteSwapTheBigEndianOnes)
	{
		struct Case
		{
			Patch::PatchDataType type;
			u64 data;
			std::string write;
		};
		const std::vector<Case> cases = {
			{Patch::BYTE_T, 0x1234567890ABCDEFull, "w8@100010=ef"},
			{Patch::SHORT_T, 0x1234567890ABCDEFull, "w16@100010=cdef"},
			{Patch::WORD_T, 0x1234567890ABCDEFull, "w32@100010=90abcdef"},
			{Patch::DOUBLE_T, 0x1234567890ABCDEFull, "w64@100010=1234567890abcdef"},
			{Patch::SHORT_BE_T, 0x1234567890ABCDEFull, "w16@100010=efcd"},
			{Patch::WORD_BE_T, 0x1234567890ABCDEFull, "w32@100010=efcdab90"},
			{Patch::DOUBLE_BE_T, 0x1234567890ABCDEFull, "w64@100010=efcdab9078563412"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(Patch::s_type_to_string[c.type]);
			FakeMemory ee(kBase, kSize);
			const Patch::PatchCommand line = Line(c.type, kBase + 0x10, c.data);
			EXPECT_THAT(Apply(ee, {&line}), ElementsAre(c.write));
			// The value is there now: applying it again writes nothing.
			ee.Forget();
			EXPECT_THAT(Apply(ee, {&line}), IsEmpty());
		}

		// A write outside memory is attempted by no one: the read before it already fails.
		FakeMemory ee(kBase, kSize);
		const Patch::PatchCommand outside = Line(Patch::WORD_T, kBase + kSize, 1);
		EXPECT_THAT(Apply(ee, {&outside}), IsEmpty());
	}

	TEST(PatchApply, BytesAlreadyPresentWriteNothing)
	{
		FakeMemory ee(kBase, kSize);
		const Patch::PatchCommand line = Bytes(kBase + 0x20, {0xDE, 0xAD, 0xBE, 0xEF});
		EXPECT_THAT(Apply(ee, {&line}), ElementsAre("wb@100020=deadbeef"));
		ee.Forget();
		EXPECT_THAT(Apply(ee, {&line}), IsEmpty());
		// One byte different: the whole block is written again.
		ee.Set8(kBase + 0x22, 0);
		EXPECT_THAT(Apply(ee, {&line}), ElementsAre("wb@100020=deadbeef"));
	}

	TEST(PatchApply, TheIOPTakesBytesHalfwordsWordsAndBlocksAndIgnoresTheRest)
	{
		FakeMemory ee(kBase, kSize);
		FakeMemory iop(0x1000, 0x100);
		Patch::ExtendedState state;
		const std::vector<Patch::PatchCommand> taken = []
		{
			std::vector<Patch::PatchCommand> lines;
			lines.push_back(Line(Patch::BYTE_T, 0x1000, 0xAB, Patch::CPU_IOP));
			lines.push_back(Line(Patch::SHORT_T, 0x1002, 0xABCD, Patch::CPU_IOP));
			lines.push_back(Line(Patch::WORD_T, 0x1004, 0x12345678, Patch::CPU_IOP));
			lines.push_back(Bytes(0x1008, {1, 2, 3}, Patch::CPU_IOP));
			return lines;
		}();
		for (const Patch::PatchCommand& line : taken)
			Patch::ApplyPatch(line, ee, iop, state);
		EXPECT_THAT(iop.writes, ElementsAre("w8@1000=ab", "w16@1002=abcd", "w32@1004=12345678", "wb@1008=010203"));

		iop.Forget();
		for (const Patch::PatchDataType type :
			{Patch::DOUBLE_T, Patch::EXTENDED_T, Patch::SHORT_BE_T, Patch::WORD_BE_T, Patch::DOUBLE_BE_T})
		{
			const Patch::PatchCommand line = Line(type, 0x1010, 0x20001010, Patch::CPU_IOP);
			Patch::ApplyPatch(line, ee, iop, state);
		}
		EXPECT_THAT(iop.writes, IsEmpty());
		EXPECT_THAT(iop.reads, IsEmpty());
		EXPECT_THAT(ee.writes, IsEmpty());
		EXPECT_EQ(state.PrevCheatType, 0u);
	}

	TEST(PatchExtended, SingleLineCodes)
	{
		struct Case
		{
			const char* name;
			u32 a, d;
			std::vector<std::pair<u32, u32>> preset_words;
			std::vector<std::string> writes;
		};
		const std::vector<Case> cases = {
			// Idempotent writes, the top digit of the address cleared.
			{"byte", 0x00100010, 0xFFFFFFAB, {}, {"w8@100010=ab"}},
			{"byte present", 0x00100010, 0xFFFFFFAB, {{0x100010, 0xAB}}, {}},
			{"halfword", 0x10100010, 0xFFFFABCD, {}, {"w16@100010=abcd"}},
			{"word", 0x20100010, 0x12345678, {}, {"w32@100010=12345678"}},
			{"word present", 0x20100010, 0x12345678, {{0x100010, 0x12345678}}, {}},
			// Plain increments and decrements at the unmasked target in the data field: even one that
			// changes nothing writes.
			{"byte add", 0x30000005, 0x00100010, {{0x100010, 0xFE}}, {"w8@100010=3"}},
			{"byte add nothing", 0x30000000, 0x00100010, {{0x100010, 0x42}}, {"w8@100010=42"}},
			{"byte subtract", 0x30100005, 0x00100010, {{0x100010, 0x02}}, {"w8@100010=fd"}},
			{"halfword add", 0x30200005, 0x00100010, {{0x100010, 0xFFFE}}, {"w16@100010=3"}},
			{"halfword subtract", 0x30301000, 0x00100010, {{0x100010, 0x1234}}, {"w16@100010=234"}},
			{"unknown 3 code", 0x30600005, 0x00100010, {}, {}},
			// Read-modify-write by the X digit.
			{"byte or", 0x70100010, 0x000000F0, {{0x100010, 0x0F0F}}, {"w8@100010=ff"}},
			{"halfword or", 0x70100010, 0x0010F000, {{0x100010, 0x0F0F}}, {"w16@100010=ff0f"}},
			{"byte and", 0x70100010, 0x002000F0, {{0x100010, 0x0F3F}}, {"w8@100010=30"}},
			{"halfword and", 0x70100010, 0x0030F0F0, {{0x100010, 0x3F3F}}, {"w16@100010=3030"}},
			{"byte xor", 0x70100010, 0x004000FF, {{0x100010, 0x0F0F}}, {"w8@100010=f0"}},
			{"halfword xor", 0x70100010, 0x0050FFFF, {{0x100010, 0x0F0F}}, {"w16@100010=f0f0"}},
			{"other X", 0x70100010, 0x006000FF, {{0x100010, 0x0F0F}}, {}},
			// Codes that fit no row.
			{"8 code", 0x80100010, 0x1, {}, {}},
			{"F code", 0xF0100010, 0x1, {}, {}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			FakeMemory ee(kBase, kSize);
			for (const auto& [addr, value] : c.preset_words)
				ee.Set32(addr, value);
			Patch::ExtendedState state;
			const Patch::PatchCommand line = Ext(c.a, c.d);
			EXPECT_EQ(Apply(ee, {&line}, &state), c.writes);
			EXPECT_EQ(state.PrevCheatType, 0u);
		}
	}

	TEST(PatchExtended, TwoLineCodes)
	{
		struct Case
		{
			const char* name;
			u32 a1, d1, a2, d2;
			std::vector<std::pair<u32, u32>> preset_words;
			std::vector<std::string> writes;
		};
		const std::vector<Case> cases = {
			{"word add", 0x30400000, 0x00100010, 0x00000005, 0, {{0x100010, 0xFFFFFFFE}}, {"w32@100010=3"}},
			{"word subtract", 0x30500000, 0x00100010, 0x00000005, 0, {{0x100010, 0x3}}, {"w32@100010=fffffffe"}},
			// Count 3, step 2 words; first value 0x10, value step 1. The second already holds its value.
			{"serial", 0x40100020, 0x00030002, 0x00000010, 0x00000001, {{0x100028, 0x11}}, {"w32@100020=10", "w32@100030=12"}},
			{"serial of none", 0x40100020, 0x00000002, 0x00000010, 0x00000001, {}, {}},
			// Three bytes from 0x100040 to 0x100080 (the destination's top digit cleared); the middle one
			// is already there.
			{"copy", 0x50100040, 0x00000003, 0xF0100080, 0, {{0x100040, 0x00CCBBAA}, {0x100080, 0x0000BB00}},
				{"w8@100080=aa", "w8@100082=cc"}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			FakeMemory ee(kBase, kSize);
			for (const auto& [addr, value] : c.preset_words)
				ee.Set32(addr, value);
			Patch::ExtendedState state;
			const Patch::PatchCommand first = Ext(c.a1, c.d1), second = Ext(c.a2, c.d2);
			EXPECT_THAT(Apply(ee, {&first}, &state), IsEmpty());
			EXPECT_NE(state.PrevCheatType, 0u);
			ee.Forget();
			FakeMemory& same = ee;
			Patch::ExtendedState after = state;
			FakeMemory iop(0, 0x100);
			Patch::ApplyPatch(second, same, iop, after);
			EXPECT_EQ(same.writes, c.writes);
			EXPECT_EQ(after.PrevCheatType, 0u);
		}
	}

	TEST(PatchExtended, ACopyStopsAtTheFirstByteThatIsNotThere)
	{
		// Up to 4 GiB asked for from two bytes before the end of memory: two bytes are copied, and the
		// third read, the first outside, is the last access.
		FakeMemory ee(kBase, kSize);
		ee.Set16(kBase + kSize - 2, 0x2211);
		const Patch::PatchCommand open = Ext(0x50000000 | (kBase + kSize - 2), 0xFFFFFFFF), dest = Ext(kBase + 0x100, 0);
		Apply(ee, {&open, &dest});
		EXPECT_THAT(ee.writes, ElementsAre("w8@100100=11", "w8@100101=22"));
		EXPECT_EQ(ee.reads.back(), "!r8@110000");
		EXPECT_LE(ee.reads.size(), 8u);

		// Likewise when the destination runs out first.
		FakeMemory ee2(kBase, kSize);
		const Patch::PatchCommand open2 = Ext(0x50100000, 0xFFFFFFFF), dest2 = Ext(kBase + kSize - 1, 0);
		ee2.Set8(kBase, 0x5A);
		Apply(ee2, {&open2, &dest2});
		EXPECT_THAT(ee2.writes, ElementsAre("w8@10ffff=5a"));
		EXPECT_LE(ee2.reads.size(), 6u);
	}

	TEST(PatchExtended, PointerWrites)
	{
		struct Case
		{
			const char* name;
			std::vector<std::pair<u32, u32>> preset_words;
			std::vector<std::pair<u32, u32>> lines; // after the opening line 60100000 0000BEEF
			std::vector<std::string> writes;
		};
		const std::vector<Case> cases = {
			// One level, word width: the pointer at 0x100000 plus the offset.
			{"one level", {{0x100000, 0x00100040}}, {{0x00020001, 0x4}}, {"w32@100044=beef"}},
			{"byte width", {{0x100000, 0x00100040}}, {{0x00000001, 0x4}}, {"w8@100044=ef"}},
			{"halfword width", {{0x100000, 0x00100040}}, {{0x00010000, 0x4}}, {"w16@100044=beef"}},
			{"other width", {{0x100000, 0x00100040}}, {{0x00030001, 0x4}}, {}},
			// Three levels: base line, then a chain line with two offsets; the first offset's read is
			// masked (the pointer 0x30100080 plus 8 is read at 0x100088).
			{"three levels", {{0x100000, 0x30100080}, {0x100088, 0x001000C0}, {0x1000C4, 0x00100100}},
				{{0x00020003, 0x8}, {0x4, 0x10}}, {"w32@100110=beef"}},
			// Two levels: the chain ends after the chain line's first offset.
			{"two levels", {{0x100000, 0x00100080}, {0x100088, 0x001000C0}}, {{0x00020002, 0x8}, {0x4, 0x1000}},
				{"w32@1000c4=beef"}},
			// A null pointer anywhere writes nothing, however the chain goes on.
			{"null base", {{0x100000, 0x00000003}}, {{0x00020001, 0x00100044}}, {}},
			{"null link", {{0x100000, 0x00100080}, {0x100088, 0x10000000}}, {{0x00020003, 0x8}, {0x00100000, 0x00100000}}, {}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			FakeMemory ee(kBase, kSize);
			for (const auto& [addr, value] : c.preset_words)
				ee.Set32(addr, value);
			std::vector<Patch::PatchCommand> lines;
			lines.push_back(Ext(0x60100000, 0x0000BEEF));
			for (const auto& [a, d] : c.lines)
				lines.push_back(Ext(a, d));
			std::vector<const Patch::PatchCommand*> order;
			for (const Patch::PatchCommand& line : lines)
				order.push_back(&line);
			Patch::ExtendedState state;
			EXPECT_EQ(Apply(ee, order, &state), c.writes);
			EXPECT_EQ(state.PrevCheatType, 0u) << "the chain is over";
		}
	}

	// Whether the test at 0x100000 (the halfword 0x1234, the byte 0x34) lets the next extended line run.
	bool TestPasses(bool e_form, u32 size, u32 test, u32 value, std::vector<std::string>* reads = nullptr)
	{
		FakeMemory ee(kBase, kSize);
		ee.Set16(kBase, 0x1234);
		const Patch::PatchCommand check = e_form ? Ext(0xE0010000 | (size << 24) | value, (test << 28) | 0x00100000)
												 : Ext(0xD0100000, 0x01000000 | (test << 20) | (size << 16) | value);
		const Patch::PatchCommand write = Ext(0x20100100, 1);
		const std::vector<std::string> writes = Apply(ee, {&check, &write});
		if (reads)
			*reads = ee.reads;
		return writes == std::vector<std::string>{"w32@100100=1"};
	}

	TEST(PatchExtended, TestsOfEveryKindAndSizeInBothForms)
	{
		struct Case
		{
			u32 size, test, value;
			bool passes;
		};
		const std::vector<Case> cases = {
			{0, 0, 0x1234, true},
			{0, 0, 0x1235, false},
			{0, 1, 0x1235, true},
			{0, 1, 0x1234, false},
			{0, 2, 0x1235, true},
			{0, 2, 0x1234, false},
			{0, 3, 0x1233, true},
			{0, 3, 0x1234, false},
			{0, 4, 0x0001, true},
			{0, 4, 0x0004, false},
			{0, 5, 0x0004, true},
			{0, 5, 0x0001, false},
			{0, 6, 0x0000, false}, // memory is not zero, so OR never is
			{0, 7, 0x0000, true},
			// The byte test compares the low byte of memory with the low byte of the value.
			{1, 0, 0xFF34, true},
			{1, 0, 0x0012, false},
			{1, 2, 0x0035, true},
			{1, 3, 0x0033, true},
			{1, 3, 0x0035, false},
			// Other tests and sizes never fail, so nothing is skipped.
			{0, 8, 0x0000, true},
			{0, 15, 0x1234, true},
			{2, 0, 0x0000, true},
			{15, 1, 0x1234, true},
		};
		for (const bool e_form : {false, true})
		{
			for (const Case& c : cases)
			{
				SCOPED_TRACE(fmt::format("{} S={} T={} v={:x}", e_form ? "E" : "D", c.size, c.test, c.value));
				EXPECT_EQ(TestPasses(e_form, c.size, c.test, c.value), c.passes);
			}
		}
		std::vector<std::string> reads;
		TestPasses(false, 1, 0, 0x34, &reads);
		EXPECT_EQ(reads.front(), "r8@100000");
		TestPasses(true, 0, 0, 0x1234, &reads);
		EXPECT_EQ(reads.front(), "r16@100000");
	}

	TEST(PatchExtended, SkipsCountOnlyExtendedLines)
	{
		FakeMemory ee(kBase, kSize);
		const Patch::PatchCommand fail_nn0 = Ext(0xD0100000, 0x00000001); // halfword 0 == 1 fails, nn = 0
		const Patch::PatchCommand fail_nn2 = Ext(0xD0100000, 0x02000001);
		const Patch::PatchCommand e_fail_nn2 = Ext(0xE0020001, 0x00100000);
		const Patch::PatchCommand w1 = Ext(0x20100100, 1), w2 = Ext(0x20100104, 2), w3 = Ext(0x20100108, 3);
		const Patch::PatchCommand plain = Line(Patch::WORD_T, 0x0010010C, 4);

		// nn = 0 skips exactly one line.
		EXPECT_THAT(Apply(ee, {&fail_nn0, &w1, &w2}), ElementsAre("w32@100104=2"));
		// A plain command in between is applied and does not use up the skip.
		FakeMemory ee2(kBase, kSize);
		EXPECT_THAT(Apply(ee2, {&fail_nn2, &w1, &plain, &w2, &w3}), ElementsAre("w32@10010c=4", "w32@100108=3"));
		FakeMemory ee3(kBase, kSize);
		EXPECT_THAT(Apply(ee3, {&e_fail_nn2, &w1, &plain, &w2, &w3}), ElementsAre("w32@10010c=4", "w32@100108=3"));
		// A test that passes skips nothing.
		FakeMemory ee4(kBase, kSize);
		const Patch::PatchCommand pass = Ext(0xD0100000, 0x02000000);
		EXPECT_THAT(Apply(ee4, {&pass, &w1, &w2}), ElementsAre("w32@100100=1", "w32@100104=2"));
	}

	TEST(PatchExtended, ASkipEndingInsideATwoLineCodeReadsItsSecondLineAsANewCode)
	{
		FakeMemory ee(kBase, kSize);
		const Patch::PatchCommand fail = Ext(0xD0100000, 0x01000001);
		const Patch::PatchCommand serial = Ext(0x40100100, 0x00040001);
		// As a new code this is a byte write of 0xAA at 0x100200.
		const Patch::PatchCommand second = Ext(0x00100200, 0x000000AA);
		Patch::ExtendedState state;
		EXPECT_THAT(Apply(ee, {&fail, &serial, &second}, &state), ElementsAre("w8@100200=aa"));
		EXPECT_EQ(state.PrevCheatType, 0u);
	}

} // namespace
