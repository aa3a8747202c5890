/*
 * Checks a string class that keeps its text inside the object until it outgrows that space and
 * then moves to the heap. IsInline tells the two places apart by address, and Format turns
 * variable arguments into the va_list that the formatting method takes. The tests cover growth,
 * formatting, comparison and assignment, each on strings of its own.
 */
#include "common/SmallString.h"

#include <gtest/gtest.h>

#include <cstdarg>

namespace
{

	// The text is inline when its pointer falls within the object's own bytes. S must be the
	// concrete stack type, because the size of the base would not cover the derived buffer.
	template <typename S>
	bool IsInline(const S& s)
	{
		const char* begin = reinterpret_cast<const char*>(&s);
		return s.data() >= begin && s.data() < begin + sizeof(S);
	}

	void Format(SmallStringBase& s, const char* format, ...)
	{
		va_list ap;
		va_start(ap, format);
		s.vsprintf(format, ap);
		va_end(ap);
	}

} // namespace

TEST(SmallString, StaysInlineUntilFullThenDoublesOntoTheHeap)
{
	SmallStackString<64> s;
	// The size includes the terminator: 64 characters and one NUL make 65.
	EXPECT_EQ(s.buffer_size(), 65u);
	s.append(std::string(64, 'a'));
	EXPECT_TRUE(IsInline(s));
	EXPECT_EQ(s.buffer_size(), 65u);

	// A 65th character needs 66 bytes with its terminator, so the buffer doubles from 65 to 130.
	s.append('b');
	EXPECT_FALSE(IsInline(s));
	EXPECT_EQ(s.buffer_size(), 130u);
	EXPECT_EQ(s.view(), std::string(64, 'a') + "b");
	EXPECT_EQ(s.c_str()[65], '\0');

	// Once on the heap it stays there: clearing and assigning keep the buffer.
	const char* heap = s.data();
	s.clear();
	EXPECT_EQ(s.length(), 0u);
	EXPECT_STREQ(s.c_str(), "");
	s.assign("short");
	EXPECT_EQ(s.data(), heap);
	EXPECT_EQ(s.view(), "short");
}

TEST(SmallString, GrowthTakesWhatIsNeededWhenMoreThanDouble)
{
	SmallStackString<8> s("abc");
	s.append(std::string(100, 'x'));
	EXPECT_EQ(s.buffer_size(), 104u); // length + space + 1 beats twice 9
	EXPECT_EQ(s.length(), 103u);
	EXPECT_EQ(s.view().substr(0, 4), "abcx");
}

TEST(SmallString, BareBaseGetsAHeapBufferOnFirstAppend)
{
	SmallStringBase s;
	EXPECT_TRUE(s.view().empty());
	// Clearing comes before any buffer exists, so it must cope with having nothing to terminate.
	s.clear();
	s.append("hello");
	EXPECT_EQ(s.view(), "hello");
	EXPECT_STREQ(s.c_str(), "hello");
}

TEST(SmallString, FormattingAcrossTheStackBufferLimit)
{
	// The stack pass holds 1023 characters but a result that long is redone on the heap.
	for (size_t length : {0u, 1u, 1022u, 1023u, 1024u, 2047u, 5000u})
	{
		SCOPED_TRACE(length);
		const std::string text(length, 'k');
		// The old text must be gone afterwards, even when the formatted result is empty.
		SmallStackString<32> s("stale");
		Format(s, "%s", text.c_str());
		EXPECT_EQ(s.view(), text);
		EXPECT_EQ(s.length(), length);
	}

	SmallStackString<16> s("x=");
	Format(s, "%d/%s", 42, "y");
	EXPECT_EQ(s.view(), "42/y");
}

TEST(SmallString, ComparisonAndViews)
{
	SmallStackString<16> empty;
	// An empty string may give a view with a null pointer, and it must still equal both "" and a
	// default view.
	EXPECT_EQ(empty.view().data(), nullptr);
	EXPECT_TRUE(empty.equals(""));
	EXPECT_FALSE(empty.equals("a"));
	EXPECT_TRUE(empty.equals(std::string_view()));

	SmallStackString<16> abc("abc");
	EXPECT_TRUE(abc.equals("abc"));
	EXPECT_FALSE(abc.equals("abcd"));
	EXPECT_TRUE(abc.equals(std::string("abc")));
	EXPECT_FALSE(abc.equals(std::string_view("ab")));
	SmallStackString<4> other("abc");
	EXPECT_TRUE(abc.equals(other));
	EXPECT_FALSE(abc.equals(empty));

	// Views compare bytes, so an embedded NUL counts.
	SmallStackString<16> nul;
	// The length is passed explicitly, since a view built from the literal alone would stop at the
	// NUL.
	nul.append(std::string_view("a\0b", 3));
	EXPECT_TRUE(nul.equals(std::string_view("a\0b", 3)));
	EXPECT_FALSE(nul.equals(std::string_view("a\0c", 3)));
	EXPECT_EQ(nul.count('\0'), 1u);
}

TEST(SmallString, AssignmentCountAndUpdateSize)
{
	SmallStackString<16> s("banana");
	EXPECT_EQ(s.count('a'), 3u);
	EXPECT_EQ(s.count('z'), 0u);

	s = s; // self-assignment keeps the text
	EXPECT_EQ(s.view(), "banana");
	s.assign(static_cast<const SmallStringBase&>(s));
	EXPECT_EQ(s.view(), "banana");

	// Writing through data() leaves the stored length at 6. The four bytes include a terminator,
	// from which update_size finds the new length, 3.
	std::memcpy(s.data(), "abc", 4);
	EXPECT_EQ(s.length(), 6u);
	s.update_size();
	EXPECT_EQ(s.length(), 3u);
	EXPECT_EQ(s.view(), "abc");

	SmallStackString<16> copy(s);
	// Changing the source after the copy shows that the copy has its own text.
	s.append("def");
	EXPECT_EQ(copy.view(), "abc");
	copy = std::string_view("xyz");
	EXPECT_EQ(copy.view(), "xyz");
	copy.assign(std::string("long enough to leave the inline buffer"));
	EXPECT_EQ(copy.view(), "long enough to leave the inline buffer");
	copy.append("");
	EXPECT_EQ(copy.length(), 38u);
}
