// The debugger's expressions over the EE view: the edge cases of numbers, references, operators,
// memory reads and messages as one table, the float operators, the memory operand of the instruction at
// pc, symbols of a given database, and random token strings.
#include "wexlo/debugger/ExpressionParser.h"

#include "DebuggerPrograms.h"
#include "EECoreFixture.h"
#include "wexlo/debugger/MipsExpressionFunctions.h"
#include "wexlo/debugger/R5900DebugInterface.h"
#include "wexlo/debugger/SymbolGuardian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>

namespace
{
	using DebuggerTest::EECoreTest;
	namespace P = EEPrograms::operands;

	// Placed in the result before parsing, so that a value the parser never wrote can be told from
	// one it computed.
	constexpr u64 kUntouched = 0xDEADBEEFDEADBEEFull;
	// Does the same for the message. It is also the expected text for "1?2", which fails without
	// writing one.
	const std::string kUnchanged = "(earlier message)";

	struct Outcome
	{
		bool ok;
		u64 value;
		std::string error;
	};

	// Each call starts from fresh sentinels, so nothing carries over from an earlier expression.
	Outcome Evaluate(IExpressionFunctions& functions, const std::string& text)
	{
		Outcome out{false, kUntouched, kUnchanged};
		out.ok = parseExpression(text.c_str(), &functions, out.value, out.error);
		return out;
	}

	class ExpressionTest : public EECoreTest
	{
	protected:
		// The base goes first: it resets memory and clears the registers, and would wipe the
		// values set below.
		void SetUp() override
		{
			EECoreTest::SetUp();
			SetGpr(4, 0x1234);
			cpuRegs.HI.UD[0] = 0x5555;
			cpuRegs.pc = 0x00100000;
			Poke32(0x00100000, 0x11111111);
			Poke32(0x00100004, 0xA1B2C3D4);
			// The value differs from the hex number 0xF0, so "f0" giving 0xF00 proves that the
			// register name wins. "f05" names no register and is read as hex 0xF05.
			cop1Regs.FPR[0] = 0x00000F00;
			cop1Regs.FPR[2] = FloatBits(3.0f);
		}

		// With a null database, symbols come from the processor's guardian; the false leaves out
		// the name maps.
		MipsExpressionFunctions functions{&r5900Debug, nullptr, false};
	};

	TEST_F(ExpressionTest, EvaluatesTheEdgeCases)
	{
		// One character over the limit: the table also holds a token of 254 digits, which is
		// accepted and keeps only its low 64 bits.
		const std::string too_long(255, '1');
		// Plain digits are hexadecimal and a trailing b is a digit, so "101b" is 0x101B. In
		// "1<<40" the count is therefore 64, which wraps to a shift by 0 and gives 1. Comparisons
		// are unsigned: "-1<1" compares 0xFFFFFFFFFFFFFFFF with 1 and gives 0.
		const struct
		{
			std::string text;
			bool ok;
			u64 value;
			// Memory rows read the two words from SetUp in little-endian order: two bytes at
			// 0x100004 give 0xC3D4, and one byte plus 1 gives 0xD5. An oversized length is clamped
			// to 2147483647, since cutting 0x100000004 to 32 bits would turn it into a valid 4. An
			// unreadable address is no error and reads as all ones.
			const char* error;
		} cases[] = {
			{"10", true, 0x10, ""},
			{"10h", true, 0x10, ""},
			{"0x10", true, 0x10, ""},
			{"17o", true, 15, ""},
			{"0o17", true, 15, ""},
			{"101b", true, 0x101B, ""},
			{"1.5", true, 0x3FC00000, ""},
			{"1.5.2", false, 0, "Invalid number \"1.5.2\"."},
			{"12z", false, 0, "Invalid number \"12z\"."},
			{"a0", true, 0x1234, ""},
			{"A0", true, 0x1234, ""},
			{"r4", true, 0x1234, ""},
			{"hi", true, 0x5555, ""},
			{"pc", true, 0x00100000, ""},
			{"f0", true, 0xF00, ""},
			{"f05", true, 0xF05, ""},
			{"r05", false, 0, "Invalid symbol \"r05\"."},
			{"abc", true, 0xABC, ""},
			{"xyz", false, 0, "Invalid symbol \"xyz\"."},
			{"1+2*3", true, 7, ""},
			{"(1+2)*3", true, 9, ""},
			{"8-2-1", true, 5, ""},
			{"2<<3", true, 16, ""},
			{"0x100>>4", true, 0x10, ""},
			{"1<<40", true, 1, ""},
			{"-1", true, ~0ull, ""},
			{"+5", true, 5, ""},
			{"0-1", true, ~0ull, ""},
			{"~0", true, ~0ull, ""},
			{"!0", true, 1, ""},
			{"1!=2", true, 1, ""},
			{"3>=3", true, 1, ""},
			{"-1<1", true, 0, ""},
			{"1&&0", true, 0, ""},
			{"0||2", true, 1, ""},
			{"6&3|8^1", true, 0xB, ""},
			{"7%4", true, 3, ""},
			{"--5", false, 0, "Not enough arguments."},
			{"1?2:3", true, 2, ""},
			{"0?2:3", true, 3, ""},
			{"2:3", false, 0, "Not enough arguments."},
			{"1?2", false, 0, "(earlier message)"},
			{"[0x100004]", true, 0xA1B2C3D4, ""},
			{"[0x100004,2]", true, 0xC3D4, ""},
			{"[0x100004,1]+1", true, 0xD5, ""},
			{"[0x100000,8]", true, 0xA1B2C3D411111111ull, ""},
			{"[0x100003,2]", false, 0, "Invalid memory access (unaligned)."},
			{"[0x100000,3]", false, 0, "Invalid memory access size 3."},
			{"[0x100000,0x100000004]", false, 0, "Invalid memory access size 2147483647."},
			{"[0]", true, 0xFFFFFFFF, ""},
			{"[5", true, 5, ""},
			{"1,2", false, 0, "Invalid memsize operator."},
			{"5/0", false, 0, "Division by zero."},
			{"5%0", false, 0, "Modulo by zero."},
			{")", false, 0, "Closing parenthesis without opening one."},
			{"]", false, 0, "Closing bracket without opening one."},
			{"(1", false, 0, "Parenthesis not closed."},
			{"1 2", false, 0, "Invalid expression (Too many constants?)"},
			{"", false, 0, "Invalid expression (Too many constants?)"},
			{"1 # 2", false, 0, "Invalid operator at \"# 2\"."},
			{"$10", false, 0, "Invalid operator at \"$10\"."},
			{std::string(254, '1'), true, 0x1111111111111111ull, ""},
			{too_long, false, 0, "Token too long."},
		};
		for (const auto& c : cases)
		{
			const Outcome out = Evaluate(functions, c.text);
			EXPECT_EQ(out.ok, c.ok) << c.text;
			if (c.ok)
			{
				EXPECT_EQ(out.value, c.value) << c.text;
				// Success must not touch the message, just as failure must not touch the value.
				EXPECT_EQ(out.error, kUnchanged) << c.text;
			}
			else
			{
				EXPECT_EQ(out.value, kUntouched) << c.text;
				EXPECT_EQ(out.error, c.error) << c.text;
			}
		}
	}

	TEST_F(ExpressionTest, FloatOperandsComputeInSinglePrecision)
	{
		// Results are the 32-bit pattern of the float, zero-extended to 64 bits; comparisons give
		// plain 0 or 1. Integer operands are converted first: "f2 - 4" is 3.0 - 4.0, so
		// 0xBF800000. In "1.0 + 7/2" integer division would give 3 and a sum of 4.0, not 4.5.
		const struct
		{
			const char* text;
			bool ok;
			u64 value;
		} cases[] = {
			{"1.5 + 1", true, FloatBits(2.5f)},
			{"2.0 * f2", true, FloatBits(6.0f)},
			{"f2 - 4", true, FloatBits(-1.0f)},
			{"-1.5", true, FloatBits(-1.5f)},
			{"3 / 2.0", true, FloatBits(1.5f)},
			{"1.5 > 1", true, 1},
			{"1 > 1.5", true, 0},
			{"f2 == 3", true, 1},
			// Once on, float mode holds for the rest: 7/2 divides as floats.
			{"1.0 + 7/2", true, FloatBits(4.5f)},
			// The other operators take the bit patterns as they are.
			{"1.5 & 0xFFFF0000", true, 0x3FC00000},
			{"1.0 / 0", false, 0},
			{"1.0 / 0.0", false, 0},
		};
		for (const auto& c : cases)
		{
			const Outcome out = Evaluate(functions, c.text);
			// Fatal, so the first mismatch ends the test and prints the parser's message.
			ASSERT_EQ(out.ok, c.ok) << c.text << ": " << out.error;
			if (c.ok)
				EXPECT_EQ(out.value, c.value) << std::hex << c.text << " gave " << out.value;
			else
				EXPECT_EQ(out.error, "Division by zero.") << c.text;
		}
	}

	TEST_F(ExpressionTest, TheMemoryOperandOfTheInstructionAtPc)
	{
		// Replaces the words that SetUp placed at this address.
		Load(0x00100000, P::kCode);
		// Only the low 32 bits of the base register count.
		SetGpr(2, 0xFFFFFFFF00001000ull);
		// The base is 0x1000, so the store reaches 0xFFC and the load 0x1008; using all 64 bits
		// would give 0xFFFFFFFF00000FFC for the store. "target" answers for both kinds, while
		// "load" and "store" are 0 for the other kind.
		const struct
		{
			u32 pc;
			u64 target;
			u64 load;
			u64 store;
		} cases[] = {
			{P::operand_store, 0xFFC, 0, 0xFFC},
			{P::operand_load, 0x1008, 0x1008, 0},
			{P::operand_alu, 0, 0, 0},
			// Unreadable: no instruction, so no operand.
			{0x00000000, 0, 0, 0},
		};
		for (const auto& c : cases)
		{
			// The same functions object serves every row, so pc has to be read anew at each
			// evaluation.
			cpuRegs.pc = c.pc;
			EXPECT_EQ(Evaluate(functions, "target").value, c.target) << std::hex << c.pc;
			EXPECT_EQ(Evaluate(functions, "load").value, c.load) << std::hex << c.pc;
			EXPECT_EQ(Evaluate(functions, "STORE").value, c.store) << std::hex << c.pc;
		}
	}

	// Names are chosen to collide: "_mangled" is one function's mangled name and a global's plain
	// name, "dup" is both a function and a global, and "abc" is also a hex number. The database
	// must outlive the expression functions that point to it.
	struct Symbols
	{
		ccc::SymbolDatabase database;

		Symbols()
		{
			Function("func", 0x00100100);
			Function("pretty", 0x00100200)->set_mangled_name("_mangled");
			Global("glob", 0x00200000);
			Global("_mangled", 0x00200010);
			Function("dup", 0x00100300);
			Global("dup", 0x00200020);
			Function("abc", 0x00100400);
			// A default-constructed address is an invalid one, so the name exists but cannot be
			// evaluated.
			Function("noaddr", ccc::Address());
		}

		ccc::Function* Function(const char* name, ccc::Address address)
		{
			return *database.functions.create_symbol(name, address, Source(), nullptr);
		}
		ccc::GlobalVariable* Global(const char* name, ccc::Address address)
		{
			return *database.global_variables.create_symbol(name, address, Source(), nullptr);
		}
		// Creates the source on first use and finds it again afterwards, so all symbols share one.
		ccc::SymbolSourceHandle Source() { return *database.get_symbol_source("Test"); }
	};

	TEST_F(ExpressionTest, SymbolsOfAGivenDatabase)
	{
		Symbols symbols;
		ccc::Label* label = *symbols.database.labels.create_symbol("lab", 0x00300000, symbols.Source(), nullptr);
		ASSERT_NE(label, nullptr);

		// Built after the last symbol is added, because the name maps are made at construction.
		MipsExpressionFunctions mapped(&r5900Debug, &symbols.database, true);
		MipsExpressionFunctions unmapped(&r5900Debug, &symbols.database, false);
		// "abc" gives the function's address, not 0xABC, so symbols come before hex numbers.
		// Symbol names are case-sensitive, unlike register names: "FUNC" fails where "A0" works.
		const struct
		{
			const char* text;
			Outcome with_maps;
			Outcome without_maps;
		} cases[] = {
			{"func + 4", {true, 0x00100104, ""}, {true, 0x00100104, ""}},
			{"glob", {true, 0x00200000, ""}, {true, 0x00200000, ""}},
			// The function map comes first; only the maps know the mangled name.
			{"_mangled", {true, 0x00100200, ""}, {true, 0x00200010, ""}},
			{"dup", {true, 0x00100300, ""}, {true, 0x00100300, ""}},
			{"lab", {true, 0x00300000, ""}, {true, 0x00300000, ""}},
			{"abc", {true, 0x00100400, ""}, {true, 0x00100400, ""}},
			{"FUNC", {false, 0, "Invalid symbol \"FUNC\"."}, {false, 0, "Invalid symbol \"FUNC\"."}},
			{"noaddr", {false, 0, "Invalid symbol \"noaddr\"."}, {false, 0, "Invalid symbol \"noaddr\"."}},
		};
		for (const auto& c : cases)
		{
			// Inside this loop the name functions hides the fixture's member and is a pointer to
			// one of the two objects above.
			for (const auto& [functions, expected] : {std::pair{&mapped, c.with_maps}, std::pair{&unmapped, c.without_maps}})
			{
				const Outcome out = Evaluate(*functions, c.text);
				EXPECT_EQ(out.ok, expected.ok) << c.text;
				if (expected.ok)
					EXPECT_EQ(out.value, expected.value) << c.text;
				else
					EXPECT_EQ(out.error, expected.error) << c.text;
			}
		}
	}

	TEST_F(ExpressionTest, SymbolsOfTheEeGuardian)
	{
		// The guardian is global and SetUp does not clear it, so these symbols remain for later
		// tests in the same program.
		R5900SymbolGuardian.ReadWrite(
			[](ccc::SymbolDatabase& database)
			{
				const ccc::SymbolSourceHandle source = *database.get_symbol_source("Test");
				(*database.functions.create_symbol("guarded", 0x00100500, source, nullptr))->set_mangled_name("_guarded");
			});
		MipsExpressionFunctions mapped(&r5900Debug, nullptr, true);
		EXPECT_EQ(Evaluate(mapped, "_guarded").value, 0x00100500u);
		EXPECT_EQ(Evaluate(mapped, "guarded").value, 0x00100500u);
		// Without maps the mangled name is unknown even though the symbol is in the guardian.
		MipsExpressionFunctions unmapped(&r5900Debug, nullptr, false);
		EXPECT_FALSE(Evaluate(unmapped, "_guarded").ok);
	}

	// Strings of the tokens the converter knows, and some it does not: each evaluates, or fails with
	// one of the messages, and a failure leaves the value alone.
	TEST_F(ExpressionTest, RandomTokenStringsEvaluateOrFailWithAKnownMessage)
	{
		// Tokens are joined without separators, so neighbours can merge: "1" and "0" become 10,
		// and two "&" become "&&".
		static constexpr std::array kTokens = {"1", "0", "10", "0x1F", "7o", "1.5", "2.0", "a0", "f2", "pc", "hi", "target",
			"abc", "zz", "(", ")", "[", "]", ",", "+", "-", "*", "/", "%", "<<", ">>", ">=", ">", "<=", "<", "==", "!=", "&", "^",
			"|", "&&", "||", "?", ":", "~", "!", " ", "#", "0x100000", "4", "3"};
		static const std::array<std::string, 12> kExact = {"Not enough arguments.", "Division by zero.", "Modulo by zero.",
			"Closing parenthesis without opening one.", "Closing bracket without opening one.", "Parenthesis not closed.",
			"Invalid expression (Too many constants?)", "Invalid memsize operator.", "Invalid tertiary operator.",
			"Invalid memory access (unaligned).", "Token too long.", kUnchanged};
		// These messages go on to quote part of the input or a size, so only their start can be
		// compared.
		static constexpr std::array kPrefixes = {
			"Invalid operator at \"", "Invalid number \"", "Invalid symbol \"", "Invalid memory access size "};

		// The fixed seed gives the same strings in every run, so a failure can be repeated.
		std::mt19937 random(20261229);
		int successes = 0;
		for (int i = 0; i < 20000; i++)
		{
			std::string text;
			// Gives 1 to 10 tokens.
			const int count = 1 + static_cast<int>(random() % 10);
			for (int t = 0; t < count; t++)
				text += kTokens[random() % kTokens.size()];
			const Outcome out = Evaluate(functions, text);
			if (out.ok)
			{
				successes++;
				EXPECT_EQ(out.error, kUnchanged) << text;
				continue;
			}
			EXPECT_EQ(out.value, kUntouched) << text;
			bool known = std::find(kExact.begin(), kExact.end(), out.error) != kExact.end();
			for (const char* prefix : kPrefixes)
				known = known || out.error.starts_with(prefix);
			EXPECT_TRUE(known) << text << " -> " << out.error;
		}
		// Both outcomes are exercised.
		EXPECT_GT(successes, 1000);
		// Together with the lower bound this asks for between 5% and 95% successes out of 20000,
		// so a parser that accepts or rejects nearly everything fails.
		EXPECT_LT(successes, 19000);
	}
} // namespace
