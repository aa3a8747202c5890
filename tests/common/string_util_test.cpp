/*
 * Checks the string helpers: number parsing and printing, matching, trimming, splitting,
 * replacing, bounded copying, hex and UTF-8. Most tests walk a table of inputs and expected
 * results, so a new edge case is usually one more row. CheckParses runs the parsing tables for
 * every number type, with an empty optional standing for refused text. Bytes builds the expected
 * UTF-8 sequences.
 */
#include "common/StringUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace
{

	// One parse: the text, the number base and the result, where an empty optional means the text
	// is refused.
	template <typename T>
	struct ParseCase
	{
		const char* text;
		int base;
		std::optional<T> expected;
	};

	// T has to be named by the caller, because it cannot be deduced from a braced list. The trace
	// adds the text and base to a failure, which would otherwise show only the two results.
	template <typename T>
	void CheckParses(const std::vector<ParseCase<T>>& cases)
	{
		for (const ParseCase<T>& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "'" << c.text << "' base " << c.base);
			EXPECT_EQ(StringUtil::FromChars<T>(c.text, c.base), c.expected);
		}
	}

	// Taking int lets byte values above 0x7F stand in a braced list, where a signed char would
	// reject them as narrowing.
	std::string Bytes(std::initializer_list<int> bytes)
	{
		std::string s;
		for (int b : bytes)
			s.push_back(static_cast<char>(b));
		return s;
	}

} // namespace

TEST(StringUtilFromChars, SignedIntegers)
{
	// Both limits parse, and one step past either is refused instead of wrapping. Parsing stops at
	// the first character that is no digit and keeps what it has, so "007a" gives 7 and "0x10" in
	// base 10 gives 0. A leading plus or space is refused.
	CheckParses<s32>({
		{"-2147483648", 10, std::numeric_limits<s32>::min()},
		{"2147483647", 10, 2147483647},
		{"2147483648", 10, std::nullopt},
		{"-2147483649", 10, std::nullopt},
		{"007a", 10, 7},
		{"0x10", 10, 0},
		{"-", 10, std::nullopt},
		{"+5", 10, std::nullopt},
		{" 5", 10, std::nullopt},
		{"", 10, std::nullopt},
		{"-7fffffff", 16, -0x7fffffff},
		{"Zz", 36, 35 * 36 + 35},
	});
}

TEST(StringUtilFromChars, UnsignedIntegers)
{
	// A minus sign is refused for unsigned types rather than wrapped. "8" has no valid digit in
	// base 8, so nothing is read and the result is empty.
	CheckParses<u32>({
		{"4294967295", 10, 4294967295u},
		{"4294967296", 10, std::nullopt},
		{"-1", 10, std::nullopt},
		{"00012", 10, 12u},
		{"DEADbeef", 16, 0xDEADBEEFu},
		{"777", 8, 0777u},
		{"8", 8, std::nullopt},
	});
	// The range is that of the narrow type: 256 is refused and does not become 0.
	CheckParses<u8>({
		{"255", 10, u8{255}},
		{"256", 10, std::nullopt},
		{"fF", 16, u8{0xFF}},
		{"1g", 16, u8{1}},
		{"g1", 16, std::nullopt},
	});
}

TEST(StringUtilFromChars, FloatingPoint)
{
	// Trailing text is ignored once a number has been read, but a text that does not begin with
	// one is refused.
	CheckParses<float>({
		{"1.5", 10, 1.5f},
		{"-0.25trailing", 10, -0.25f},
		{"1e3", 10, 1000.0f},
		{"abc", 10, std::nullopt},
		{"", 10, std::nullopt},
	});
	CheckParses<double>({
		{"0.1", 10, 0.1},
		{"2.5E-3x", 10, 0.0025},
		{".5", 10, 0.5},
		{"-", 10, std::nullopt},
	});
}

TEST(StringUtilFromChars, BooleansMatchWordPrefixes)
{
	// A text matches when it is the beginning of a known word, whatever its case. The empty text
	// begins every word and so takes the first one tried, which is true. "truex" and "offf" run
	// past their words and match nothing.
	CheckParses<bool>({
		{"", 10, true},
		{"T", 10, true},
		{"TRUE", 10, true},
		{"yes", 10, true},
		{"o", 10, true}, // begins "on", which is tried before "off"
		{"1", 10, true},
		{"En", 10, true},
		{"of", 10, false},
		{"f", 10, false},
		{"No", 10, false},
		{"0", 10, false},
		{"disabled", 10, false},
		{"truex", 10, std::nullopt},
		{"offf", 10, std::nullopt},
		{"x", 10, std::nullopt},
		{"2", 10, std::nullopt},
	});
}

TEST(StringUtilToChars, IntegersInEachBase)
{
	EXPECT_EQ(StringUtil::ToChars(255, 16), "ff");
	// Bases 16 and 8 print the 32 bits without a sign, so -8, which is 0xFFFFFFF8, comes out as
	// 37777777770. Only decimal shows a minus.
	EXPECT_EQ(StringUtil::ToChars(-1, 16), "ffffffff");
	EXPECT_EQ(StringUtil::ToChars(8, 8), "10");
	EXPECT_EQ(StringUtil::ToChars(-8, 8), "37777777770");
	EXPECT_EQ(StringUtil::ToChars(1234567, 10), "1234567");
	EXPECT_EQ(StringUtil::ToChars(-5, 10), "-5");
	// Base 2 is not supported and falls back to decimal.
	EXPECT_EQ(StringUtil::ToChars(5, 2), "5");
	EXPECT_EQ(StringUtil::ToChars(4294967295u, 10), "4294967295");
	EXPECT_EQ(StringUtil::ToChars(0xABCu, 16), "abc");
}

TEST(StringUtilToChars, FloatingPointGeneralNotation)
{
	// Six significant digits are kept, so 1234567 is rounded to 1.23457e+06. Exponents below -4
	// switch to scientific form: 0.0001 stays plain and 0.00001 does not.
	const std::pair<double, const char*> cases[] = {
		{1.5, "1.5"},
		{0.0001, "0.0001"},
		{1234567.0, "1.23457e+06"},
		{0.00001, "1e-05"},
		{100000.0, "100000"},
		{-2.0, "-2"},
		{0.1, "0.1"},
	};
	for (const auto& [value, text] : cases)
	{
		EXPECT_EQ(StringUtil::ToChars(value), text);
		// Six digits also hide the rounding of a float, so 0.1f prints the same text as 0.1.
		EXPECT_EQ(StringUtil::ToChars(static_cast<float>(value)), text);
	}
}

TEST(StringUtil, U128ToStringPrintsWordsInMemoryOrder)
{
	// The first half is the low one, and within each half the low 32 bits print first:
	// 0x1122334455667788 appears as 55667788.11223344.
	const u128 value{0x1122334455667788ull, 0x99AABBCCDDEEFF00ull};
	EXPECT_EQ(StringUtil::U128ToString(value), "0x55667788.11223344.DDEEFF00.99AABBCC");
}

TEST(StringUtil, StdStringFromFormat)
{
	EXPECT_EQ(StringUtil::StdStringFromFormat("%d-%s", 5, "x"), "5-x");
	EXPECT_EQ(StringUtil::StdStringFromFormat("%s", ""), "");
	// A long result must come back whole and not be cut at some fixed buffer size.
	const std::string big(5000, 'q');
	EXPECT_EQ(StringUtil::StdStringFromFormat("<%s>", big.c_str()), "<" + big + ">");
}

TEST(StringUtil, CaseHelpers)
{
	EXPECT_TRUE(StringUtil::compareNoCase("Hello", "hELLO"));
	EXPECT_FALSE(StringUtil::compareNoCase("abc", "abcd"));
	EXPECT_FALSE(StringUtil::compareNoCase("abc", "abd"));
	// Only ASCII letters change. The bytes C3 89 encode an upper-case letter in UTF-8 and stay as
	// they are.
	EXPECT_EQ(StringUtil::toLower("MiXeD 123 \xC3\x89"), "mixed 123 \xC3\x89");
}

TEST(StringUtil, WildcardMatch)
{
	struct Case
	{
		const char* subject;
		const char* mask;
		bool fold;
		bool expected;
	};
	// For "abcbcd" against "a*bcd", the try at the first "bc" fails on the next character, so the
	// matcher must go back and let the star take "bc" before it matches "bcd". A star may take
	// nothing, as in "ab**", but a question mark needs one character.
	const Case cases[] = {
		{"Hello.TXT", "*.txt", true, true},
		{"Hello.TXT", "*.txt", false, false},
		{"abc", "a*?", false, true},
		{"abc", "a?c", false, true},
		{"abc", "ab", false, false},
		{"ab", "abc", false, false},
		{"ab", "ab**", false, true},
		{"", "*", false, true},
		{"", "", false, true},
		{"", "?", false, false},
		{"abcbcd", "a*bcd", false, true},
		{"abcbce", "a*bcd", false, false},
		{"aXbXc", "*X*X*", false, true},
		{"aXbc", "*X*X*", false, false},
		{"SLUS_123.45", "slus_???.??", true, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.subject << " ~ " << c.mask << " fold=" << c.fold);
		EXPECT_EQ(StringUtil::WildcardMatch(c.subject, c.mask, c.fold), c.expected);
	}
}

TEST(StringUtil, StripWhitespace)
{
	const std::pair<std::string, std::string> cases[] = {
		{"  a b \t\r\n", "a b"}, {"", ""}, {" \v\f ", ""}, {"x", "x"},
		{"\xA0x\xA0", "\xA0x\xA0"}, // bytes of 128 and above are never white space
	};
	for (const auto& [input, expected] : cases)
	{
		SCOPED_TRACE(input);
		// The first overload returns the trimmed text and the second edits the string it is given;
		// both must agree on each row.
		EXPECT_EQ(StringUtil::StripWhitespace(std::string_view(input)), expected);
		std::string in_place = input;
		StringUtil::StripWhitespace(&in_place);
		EXPECT_EQ(in_place, expected);
	}
}

TEST(StringUtil, SplitString)
{
	using Parts = std::vector<std::string_view>;
	// Pieces are trimmed before the test for emptiness, so the blank between two commas counts as
	// empty. Without skipping, that piece and a leading one are kept, but nothing is added after a
	// final comma.
	EXPECT_EQ(StringUtil::SplitString(" a , , b ,", ',', true), (Parts{"a", "b"}));
	EXPECT_EQ(StringUtil::SplitString(" a , , b ,", ',', false), (Parts{"a", "", "b"}));
	EXPECT_EQ(StringUtil::SplitString(",a", ',', false), (Parts{"", "a"}));
	EXPECT_EQ(StringUtil::SplitString("", ',', false), Parts{});
	EXPECT_EQ(StringUtil::SplitString("one", ',', true), Parts{"one"});
}

TEST(StringUtil, ReplaceAllNeverSearchesTheReplacement)
{
	// Replacing "a" with "aa" in "aaa" gives six letters; searching the inserted text again would
	// never end. An empty search text leaves the subject unchanged.
	const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
		{"aaa", "a", "aa", "aaaaaa"},
		{"abcabc", "bc", "X", "aXaX"},
		{"abc", "z", "y", "abc"},
		{"", "a", "b", ""},
		{"abc", "", "x", "abc"},
	};
	for (const auto& [subject, search, replacement, expected] : cases)
	{
		std::string s = subject;
		StringUtil::ReplaceAll(&s, search, replacement);
		EXPECT_EQ(s, expected) << subject << " / " << search;
	}
}

TEST(StringUtil, ParseAssignmentString)
{
	// Both views start with old text, so the failing call at the end of the test can show that the
	// outputs are emptied and not left over.
	std::string_view key = "stale", value = "stale";
	EXPECT_TRUE(StringUtil::ParseAssignmentString("  key  =  value  ", &key, &value));
	EXPECT_EQ(key, "key");
	EXPECT_EQ(value, "value");

	EXPECT_TRUE(StringUtil::ParseAssignmentString("key=", &key, &value));
	EXPECT_EQ(key, "key");
	EXPECT_EQ(value, "");

	// Only the first equals sign splits; later ones belong to the value.
	EXPECT_TRUE(StringUtil::ParseAssignmentString("a = b = c", &key, &value));
	EXPECT_EQ(key, "a");
	EXPECT_EQ(value, "b = c");

	EXPECT_FALSE(StringUtil::ParseAssignmentString("novalue", &key, &value));
	EXPECT_EQ(key, "");
	EXPECT_EQ(value, "");
}

TEST(StringUtil, StrlcpyCutsAndTerminates)
{
	char dst[8];
	std::memset(dst, 'z', sizeof(dst));
	// The size counts the terminator, so 3 leaves room for "he". The result is the full source
	// length, 5, and a result not below the size tells the caller that text was cut.
	EXPECT_EQ(StringUtil::Strlcpy(dst, "hello", 3), 5u);
	EXPECT_STREQ(dst, "he");
	EXPECT_EQ(StringUtil::Strlcpy(dst, "hello", sizeof(dst)), 5u);
	EXPECT_STREQ(dst, "hello");
	EXPECT_EQ(StringUtil::Strlcpy(dst, "abc", 1), 3u);
	EXPECT_STREQ(dst, "");

	std::memset(dst, 'z', sizeof(dst));
	// The view covers 5 characters of a longer literal, so the result is 5 and nothing past the
	// view is read as text.
	EXPECT_EQ(StringUtil::Strlcpy(dst, std::string_view("hello world", 5), 4), 5u);
	EXPECT_STREQ(dst, "hel");
	EXPECT_EQ(StringUtil::Strlcpy(dst, std::string_view("hi"), sizeof(dst)), 2u);
	EXPECT_STREQ(dst, "hi");
}

TEST(StringUtil, Ellipsise)
{
	// The limit of 8 includes the dots: five characters and three dots. Text of exactly 8 is left
	// whole, and a limit of 3 leaves room for the dots alone.
	EXPECT_EQ(StringUtil::Ellipsise("0123456789", 8, "..."), "01234...");
	EXPECT_EQ(StringUtil::Ellipsise("01234567", 8, "..."), "01234567");
	EXPECT_EQ(StringUtil::Ellipsise("short", 8, "..."), "short");
	EXPECT_EQ(StringUtil::Ellipsise("0123", 3, "..."), "...");
}

TEST(StringUtil, DecodeHex)
{
	using Bytes = std::vector<u8>;
	// Digits are taken in pairs and an odd last one is dropped, so "0aFF1" gives two bytes. A pair
	// whose second character is no digit counts as its first digit, so "1g" gives 0x01. A pair
	// that starts badly makes the whole text fail, even after good pairs.
	const std::pair<const char*, std::optional<Bytes>> cases[] = {
		{"0aFF1", Bytes{0x0A, 0xFF}},
		{"", Bytes{}},
		{"a", Bytes{}},
		{"1g", Bytes{0x01}},
		{"0x", Bytes{0x00}},
		{"g1", std::nullopt},
		{"-1", std::nullopt},
		{"00zz", std::nullopt},
	};
	for (const auto& [text, expected] : cases)
		EXPECT_EQ(StringUtil::DecodeHex(text), expected) << text;
}

TEST(StringUtil, EncodeUtf8)
{
	// The values sit on the edges where the length changes: 0x7FF is the last with two bytes and
	// 0x800 the first with three. Beyond 0x10FFFF the replacement character U+FFFD is written.
	const std::pair<char32_t, std::string> cases[] = {
		{U'A', "A"},
		{0xE9, Bytes({0xC3, 0xA9})},
		{0x7FF, Bytes({0xDF, 0xBF})},
		{0x800, Bytes({0xE0, 0xA0, 0x80})},
		{0x20AC, Bytes({0xE2, 0x82, 0xAC})},
		{0x1F600, Bytes({0xF0, 0x9F, 0x98, 0x80})},
		{0x10FFFF, Bytes({0xF4, 0x8F, 0xBF, 0xBF})},
		{0x110000, Bytes({0xEF, 0xBF, 0xBD})},
	};
	for (const auto& [ch, expected] : cases)
	{
		// The leading character shows that the encoder appends and does not overwrite.
		std::string s = "<";
		StringUtil::EncodeAndAppendUTF8(s, ch);
		EXPECT_EQ(s, "<" + expected) << std::hex << static_cast<u32>(ch);
	}

	const std::pair<u16, std::string> utf16_cases[] = {
		{0x41, "A"},
		{0x7FF, Bytes({0xDF, 0xBF})},
		{0xD800, Bytes({0xED, 0xA0, 0x80})}, // a lone surrogate is encoded like any value
		{0xFFFF, Bytes({0xEF, 0xBF, 0xBF})},
	};
	for (const auto& [unit, expected] : utf16_cases)
	{
		std::string s;
		StringUtil::AppendUTF16CharacterToUTF8(s, unit);
		EXPECT_EQ(s, expected) << std::hex << unit;
	}
}

TEST(StringUtil, DecodeUtf8)
{
	struct Case
	{
		std::string bytes;
		char32_t ch;
		size_t consumed;
	};
	// Failure is reported as this value, which is no code point, together with one consumed byte,
	// so a decoding loop still moves forward.
	const char32_t bad = 0xFFFFFFFFu;
	// For C3 A9 the low bits combine as (3 << 6) | 0x29 = 0xE9, and the 0x41 behind them is left
	// for the next call.
	const Case cases[] = {
		{Bytes({0xF0, 0x9F, 0x98, 0x80}), 0x1F600, 4}, {Bytes({0xC3, 0xA9, 0x41}), 0xE9, 2}, {"A", U'A', 1},
		{Bytes({0xE2, 0x82, 0xAC}), 0x20AC, 3}, {Bytes({0x80, 0x80}), bad, 1}, // continuation byte as lead
		{Bytes({0xF5, 0x80, 0x80, 0x80}), bad, 1},                             // lead above 0xF4
		{Bytes({0xC3}), bad, 1},                                               // too few bytes
		{Bytes({0xE2, 0x82}), bad, 1}, {Bytes({0xC0, 0x80}), 0, 2},            // overlong forms are accepted
	};
	for (const Case& c : cases)
	{
		char32_t ch = 0;
		EXPECT_EQ(StringUtil::DecodeUTF8(c.bytes.data(), c.bytes.size(), &ch), c.consumed);
		EXPECT_EQ(ch, c.ch);
	}

	char32_t ch = 0;
	const std::string text = "a\xC3\xA9";
	// The middle argument is the offset to start from. The result counts the bytes consumed, 2,
	// and is not the next offset, which would be 3.
	EXPECT_EQ(StringUtil::DecodeUTF8(text, 1, &ch), 2u);
	EXPECT_EQ(ch, 0xE9u);
}
