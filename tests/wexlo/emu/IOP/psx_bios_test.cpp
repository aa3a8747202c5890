// The PlayStation BIOS's output watch, driven by calls as they enter the A, B and C tables: lines,
// the folding of repeats, what is ignored, what waits for the reset, and the bound on waiting text.
#include "tests/wexlo/emu/IOP/IopHarness.h"

#include "tests/common/log_capture.h"
#include "wexlo/config/SourceLog.h"
#include "wexlo/emu/IOP/PsxBios.h"

#include <sstream>
#include <string>
#include <vector>

using namespace IopTest;

namespace
{
	constexpr u32 kText = 0x00090000;

	void PokeBytes(u32 at, const std::string& bytes)
	{
		std::memcpy(iopMem->Main + at, bytes.data(), bytes.size());
	}

	// A call entering `entry` (0xA0, 0xB0, 0xC0) with function `function`.
	void Call(u32 entry, u32 function, u32 a0, u32 a1 = 0, u32 a2 = 0)
	{
		psxRegs.pc = entry;
		psxRegs.GPR[9] = function;
		psxRegs.GPR[4] = a0;
		psxRegs.GPR[5] = a1;
		psxRegs.GPR[6] = a2;
		EXPECT_EQ(psxBiosCall(), 0) << "the BIOS's own function always runs";
	}
	void Puts(u32 entry, const std::string& text)
	{
		PokeBytes(kText, text + std::string(1, '\0'));
		Call(entry, entry == 0xA0 ? 0x3E : 0x3F, kText);
	}
	void Write(u32 fd, const std::string& bytes)
	{
		PokeBytes(kText, bytes);
		Call(0xA0, 0x03, fd, kText, static_cast<u32>(bytes.size()));
	}

	// The lines printed between the body's first and last marker.
	// (") kept.
	std::vector<std::string> LoggedLines(const std::function<void()>& body)
	{
		const auto out = quorel::testing::RunWithLog(
			[&]
			{
				ConsoleLogging.iopConsole.Enabled = true;
				Console.WriteLn("@@ begin");
				body();
				Console.WriteLn("@@ end");
				return 0;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		const size_t begin = out.output.find("@@ begin\n");
		const size_t end = out.output.find("@@ end\n");
		EXPECT_NE(begin, std::string::npos);
		EXPECT_NE(end, std::string::npos);
		std::vector<std::string> lines;
		std::istringstream in(out.output.substr(begin + 9, end - begin - 9));
		for (std::string line; std::getline(in, line);)
			lines.push_back(line);
		return lines;
	}

	class PsxBios : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetMachine();
			PsxBiosInternal::Clear();
			ConsoleLogging.iopConsole.m_buffer.clear();
			ConsoleLogging.iopConsole.Enabled = false;
		}
		void TearDown() override
		{
			PsxBiosInternal::Clear();
			ConsoleLogging.iopConsole.m_buffer.clear();
			ConsoleLogging.iopConsole.Enabled = false;
		}
	};

	TEST_F(PsxBios, RepeatedLinesAreFoldedIntoACount)
	{
		const auto lines = LoggedLines(
			[]
			{
				for (int i = 0; i < 3; i++)
					Puts(0xA0, "same");
				Puts(0xB0, "other");
				// Both tables' putchar and putc(…, 1) build one line.
				Call(0xA0, 0x3C, 'p');
				Call(0xB0, 0x3D, 'q');
				Call(0xA0, 0x09, 'r', 1);
				Call(0xB0, 0x3B, '\n', 1);
				// A repeat count still pending is written by the reset, which keeps the last line.
				Puts(0xA0, "pqr");
				psxBiosReset();
				Puts(0xA0, "pqr");
				psxBiosReset();
			});
		EXPECT_EQ(lines, (std::vector<std::string>{"same", "[2 more]", "other", "pqr", "[1 more]", "[1 more]"}));
	}

	TEST_F(PsxBios, EmptyLinesNulEndsAndIgnoredCalls)
	{
		const auto lines = LoggedLines(
			[]
			{
				Write(1, "\n\n");
				Puts(0xA0, "");
				Write(1, std::string("one\0two\n", 8));
				Write(2, "to fd 2\n");
				Call(0xA0, 0x09, 'z', 3);
				Call(0xB0, 0x3B, '\n', 0);
				// Through table C nothing is looked at, whatever t1 says.
				PokeBytes(kText, std::string("table c\n\0", 9));
				Call(0xC0, 0x3E, kText);
				Call(0xC0, 0x03, 1, kText, 8);
				Call(0xA0, 0x3D, 'w'); // B's putchar number through A is another function
				Write(1, "end\n");
				EXPECT_EQ(PsxBiosInternal::Pending(), "");
			});
		EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "end"}));
	}

	TEST_F(PsxBios, UnfinishedTextWaitsForTheResetAndThenForTheConsoleLine)
	{
		const auto lines = LoggedLines(
			[]
			{
				Write(1, "abc");
				EXPECT_EQ(PsxBiosInternal::Pending(), "abc");
				Console.WriteLn("@@ reset");
				psxBiosReset();
				EXPECT_EQ(PsxBiosInternal::Pending(), "");
				EXPECT_EQ(ConsoleLogging.iopConsole.m_buffer, "abc");
				Console.WriteLn("@@ next");
				Puts(0xA0, "def");
			});
		EXPECT_EQ(lines, (std::vector<std::string>{"@@ reset", "@@ next", "abcdef"}));
	}

	TEST_F(PsxBios, TextWithoutLineEndsIsHeldToOneConsoleLine)
	{
		// No two 4,096-byte pieces are alike, so that none is folded.
		std::string text(100000, ' ');
		for (size_t i = 0; i < text.size(); i++)
			text[i] = static_cast<char>('a' + i % 26);
		const auto lines = LoggedLines(
			[&]
			{
				Write(1, text);
				EXPECT_TRUE(PsxBiosInternal::Pending() == text.substr(24 * 4096)) << PsxBiosInternal::Pending().size();
			});
		ASSERT_EQ(lines.size(), 24u);
		for (size_t i = 0; i < lines.size(); i++)
			EXPECT_TRUE(lines[i] == text.substr(i * 4096, 4096)) << "line " << i << " has " << lines[i].size();
	}

	// A count past the RAM reads it once: "tail" stands once in memory that is otherwise empty, so one
	// pass prints it once, and more passes would print it again (folded into a count).
	TEST_F(PsxBios, AWriteCountPastTheRamReadsItOnce)
	{
		const auto lines = LoggedLines(
			[]
			{
				PokeBytes(kText, "tail\n");
				Call(0xA0, 0x03, 1, kText, 0xFFFFFFFFu);
				psxBiosReset();
			});
		EXPECT_EQ(lines, (std::vector<std::string>{"tail"}));
	}

	TEST_F(PsxBios, NothingIsWrittenWhileTheSourceIsOffButTheFoldingGoesOn)
	{
		Puts(0xA0, "quiet");
		Puts(0xA0, "quiet");
		const auto lines = LoggedLines([] { Puts(0xA0, "loud"); });
		EXPECT_EQ(lines, (std::vector<std::string>{"[1 more]", "loud"}));
	}
} // namespace
