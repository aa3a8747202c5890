/*
 * Checks what the assertion helpers print to standard error and that they end the process with
 * SIGABRT. The failing checks run under EXPECT_EXIT, in a child process, so the abort does not
 * take the test program with it.
 */
#include "common/Assertions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>

using testing::Eq;

namespace
{
	const std::string kAborting = "\nAborting application.\n";
} // namespace

TEST(AssertionsDeathTest, PrintsTheCheckThenAborts)
{
	EXPECT_EXIT(pxOnAssertFail(
					"common/Darwin/DarwinThreads.cpp", 42, "bool Threading::Thread::Start(EntryPoint)", "Thread already started"),
		testing::KilledBySignal(SIGABRT),
		Eq("common/Darwin/DarwinThreads.cpp:42: assertion failed in function "
		   "bool Threading::Thread::Start(EntryPoint): Thread already started\n" +
			kAborting));
}

TEST(AssertionsDeathTest, LineIsCutTo511Characters)
{
	const std::string head = "f.cpp:1: assertion failed in function void g(): ";
	// Message lengths for a line (with its newline) of 510, 511, 512 and 800 characters.
	for (size_t line_length : {510u, 511u, 512u, 800u})
	{
		SCOPED_TRACE(line_length);
		// The 1 taken off leaves room for the newline, so head, message and newline add up to
		// line_length.
		const std::string message(line_length - head.size() - 1, 'm');
		const std::string full = head + message + "\n";
		// At 512 the cut drops just the newline, at 800 part of the message too; the newline that
		// opens kAborting then ends the line.
		const std::string printed = full.size() <= 511 ? full : full.substr(0, 511);
		EXPECT_EXIT(
			pxOnAssertFail("f.cpp", 1, "void g()", message.c_str()), testing::KilledBySignal(SIGABRT), Eq(printed + kAborting));
	}
}

TEST(AssertionsDeathTest, CheckMacrosReportTheirSourceAndFunction)
{
	EXPECT_EXIT(pxAssertRel(1 + 1 == 3, "arithmetic broke"), testing::KilledBySignal(SIGABRT),
		testing::MatchesRegex("tests/common/assertions_test\\.cpp:[0-9]+: assertion failed in function "
							  "virtual void AssertionsDeathTest_CheckMacrosReportTheirSourceAndFunction_Test::"
							  "TestBody\\(\\): arithmetic broke\n\nAborting application\\.\n"));
	EXPECT_EXIT(pxFailRel("unreachable"), testing::KilledBySignal(SIGABRT),
		testing::HasSubstr(": unreachable\n\nAborting application.\n"));
}

TEST(AssertionsDeathTest, AbortWithMessageAborts)
{
	// Nothing reaches standard error here, not even the message passed in.
	EXPECT_EXIT(AbortWithMessage("fatal"), testing::KilledBySignal(SIGABRT), Eq(""));
}

TEST(Assertions, PassingChecksDoNothing)
{
	// The counter shows that the macro evaluates its condition exactly once.
	int evaluated = 0;
	pxAssertRel(++evaluated == 1, "must hold");
	EXPECT_EQ(evaluated, 1);
}
