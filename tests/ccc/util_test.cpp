/*
 * Tests error formatting and reporting, the Result type, and the string and path helpers. The
 * error callback is state shared by the whole process, so the reporting cases set it to null
 * before or after use to leave the default writer in place. A failure is built by format_error,
 * wrapped in a Result and handed on through pass_up to results of other types. The string and path
 * cases run from tables, with the failing input printed beside a mismatch.
 */
#include "ccc/util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
	using namespace ccc;

	TEST(CccErrors, AMessageLongerThanTheBufferKeepsItsFirst4095Characters)
	{
		const std::string long_text(5000, 'q');
		const Error error = format_error("a.cpp", 3, "%s", long_text.c_str());
		// 4095 characters and a terminator fill 4096 bytes; the other 905 of the 5000 are dropped
		// without any mark of the cut.
		EXPECT_EQ(error.message, std::string(4095, 'q'));
		EXPECT_STREQ(error.source_file, "a.cpp");
		EXPECT_EQ(error.source_line, 3);
	}

	TEST(CccErrors, AMessageThatCannotBeFormattedFallsBackToAFixedText)
	{
		// The C locale has no multibyte form for this character, so formatting it fails.
		ASSERT_LT(snprintf(nullptr, 0, "%ls", L"\u0100"), 0);
		const Error error = format_error("e.cpp", 4, "name %ls", L"\u0100");
		EXPECT_EQ(error.message, "Failed to generate error message.");
		EXPECT_STREQ(error.source_file, "e.cpp");
		EXPECT_EQ(error.source_line, 4);
	}

	TEST(CccErrors, WithoutACallbackEachLevelWritesItsOneColouredLine)
	{
		// Null brings back the default writer. A callback left in place would take the message,
		// and the captured text would be empty.
		set_custom_error_callback(nullptr);
		const Error error = format_error("a.cpp", 7, "x");

		testing::internal::CaptureStderr();
		report_error(error);
		// The colour covers only the level word: 31 is red, 35 below is magenta, and 0 resets
		// before the message.
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "[a.cpp:7] \33[31merror:\33[0m x\n");

		testing::internal::CaptureStderr();
		report_warning(error);
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "[a.cpp:7] \33[35mwarning:\33[0m x\n");
	}

	// Lives at namespace scope so that the callback, a lambda that captures nothing, can reach it.
	std::vector<std::pair<std::string, ErrorLevel>> s_reported;

	TEST(CccErrors, TheCallbackReceivesEachLevelInsteadOfStandardError)
	{
		s_reported.clear();
		set_custom_error_callback([](const Error& error, ErrorLevel level) { s_reported.emplace_back(error.message, level); });

		testing::internal::CaptureStderr();
		report_error(format_error("b.cpp", 1, "first %d", 1));
		report_warning(format_error("b.cpp", 2, "second %s", "two"));
		const std::string written = testing::internal::GetCapturedStderr();
		// Reset before the checks, because a failing ASSERT_EQ leaves the test at once and would
		// keep the callback installed for later tests.
		set_custom_error_callback(nullptr);

		EXPECT_EQ(written, "");
		ASSERT_EQ(s_reported.size(), 2u);
		EXPECT_EQ(s_reported[0], std::make_pair(std::string("first 1"), ERROR_LEVEL_ERROR));
		EXPECT_EQ(s_reported[1], std::make_pair(std::string("second two"), ERROR_LEVEL_WARNING));
	}

	Result<int> failing_int()
	{
		return format_error("c.cpp", 9, "no int");
	}

	Result<std::string> pass_up()
	{
		Result<int> inner = failing_int();
		// Returning a Result<int> where a Result<std::string> is due converts it, which is allowed
		// only because it holds an error.
		if (!inner.success())
			return inner;
		return std::string("unreachable");
	}

	TEST(CccResult, AFailurePassesUpThroughAResultOfAnotherType)
	{
		Result<std::string> outer = pass_up();
		ASSERT_FALSE(outer.success());
		EXPECT_EQ(outer.error().message, "no int");
		EXPECT_EQ(outer.error().source_line, 9);

		Result<void> as_void = pass_up();
		ASSERT_FALSE(as_void.success());
		EXPECT_EQ(as_void.error().message, "no int");

		Result<int> value = 5;
		ASSERT_TRUE(value.success());
		EXPECT_EQ(*value, 5);
	}

	TEST(CccResultDeathTest, MisusedResultsReportTheirConditionAndAbort)
	{
		// EXPECT_DEATH matches its pattern against the child's standard error, so the report has
		// to go there and not to a callback.
		set_custom_error_callback(nullptr);
		EXPECT_DEATH(
			{
				Result<int> failed = failing_int();
				(void)*failed;
			},
			"m_error == nullptr");
		EXPECT_DEATH(
			{
				Result<std::string> failed = format_error("d.cpp", 1, "e");
				(void)failed->size();
			},
			"m_error == nullptr");
		EXPECT_DEATH(
			{
				Result<int> good = 1;
				(void)good.error();
			},
			"m_error != nullptr");
		// A successful int has no string to become, so the conversion demands an error in its
		// source and aborts without one.
		EXPECT_DEATH(
			{
				Result<int> good = 1;
				Result<std::string> converted = std::move(good);
			},
			"rhs.m_error != nullptr");
	}

	TEST(CccStrings, GetStringStopsAtItsTerminatorAndNeverReadsPastTheBytes)
	{
		const u8 terminated[] = {'a', 'b', 0};
		const u8 unterminated[] = {'a', 'b'};
		struct Case
		{
			std::span<const u8> bytes;
			u64 offset;
			std::optional<std::string_view> expected;
		};
		// Offset 2 lands on the terminator and gives an empty string, while 3 equals the size and
		// gives nothing. The offset ~0ull would wrap to a small number if anything were added to
		// it before the range check.
		const Case cases[] = {
			{terminated, 0, "ab"},
			{terminated, 2, ""},
			{terminated, 3, std::nullopt},
			{terminated, ~0ull, std::nullopt},
			{unterminated, 0, std::nullopt},
			{std::span<const u8>(), 0, std::nullopt},
		};
		for (const Case& c : cases)
			EXPECT_EQ(get_string(c.bytes, c.offset), c.expected) << "offset " << c.offset << " of " << c.bytes.size();
	}

	TEST(CccPaths, MergePathsJoinsWithTheBasesSeparatorsUnlessThePathStandsAlone)
	{
		struct Case
		{
			const char* base;
			const char* path;
			const char* expected;
		};
		// "C:\\src" joins with backslashes, and "/mixed\\base" turns both parts to forward
		// slashes. A path with a leading slash or a drive replaces the base, and an empty path
		// still leaves a trailing separator.
		const Case cases[] = {
			{"C:\\src", "main.c", "C:\\src\\main.c"},
			{"/home/u", "../x/./y.c", "/home/x/y.c"},
			{"/home/u", "/abs/z.c", "/abs/z.c"},
			{"", "a\\b", "a\\b"},
			{"dir", "c:/q", "C:/q"},
			{"dir", "file.c", "dir/file.c"},
			{"C:\\src", "D:\\other\\f.c", "D:\\other\\f.c"},
			{"/mixed\\base", "x\\y", "/mixed/base/x/y"},
			{"", "", ""},
			{"dir", "", "dir/"},
			{"C:\\src", "", "C:\\src\\"},
		};
		for (const Case& c : cases)
			EXPECT_EQ(merge_paths(c.base, c.path), c.expected) << c.base << " + " << c.path;
	}

	TEST(CccPaths, NormalisePathCollapsesSeparatorsAndResolvesDots)
	{
		struct Case
		{
			const char* path;
			bool backslashes;
			const char* expected;
		};
		// A ".." removes the name before it and stays when none is left: in "A/B/../../.." the
		// first two cancel B and A, and the third remains. "/.." keeps its dots too. The drive
		// letter is raised in "c:\\A" but not in "c:x", where no separator follows the colon.
		const Case cases[] = {
			{"a//b/", false, "a/b/"},
			{"./a", false, "a"},
			{"../../a/../b", false, "../../b"},
			{"a/../../b", false, "../b"},
			{"/", false, "/"},
			{"/..", false, "/.."},
			{"", false, ""},
			{"c:x", false, "c:x"},
			{"c:\\A\\..\\B", false, "C:/B"},
			{"/a\\/b", true, "\\a\\b"},
			{"a/./././b", false, "a/b"},
			{"A/B/../../..", false, ".."},
		};
		for (const Case& c : cases)
			EXPECT_EQ(normalise_path(c.path, c.backslashes), c.expected) << '"' << c.path << '"';
	}
} // namespace
