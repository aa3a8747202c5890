// Shift-JIS console text to UTF-8: the cells, the tables' shape, and where each form stops reading.
#include "wexlo/ShiftJisToUnicode.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace
{
	TEST(ShiftJIS, CellsConvertToTheirCodePoints)
	{
		const struct
		{
			const char* sjis;
			const char* utf8;
		} rows[] = {
			{"ABC", "ABC"},
			{"\x5C", "\xC2\xA5"},         // JIS X 0201 yen sign
			{"\x7E", "\xE2\x80\xBE"},     // overline
			{"\x82\xA0", "\xE3\x81\x82"}, // hiragana a
			{"\xB1", "\xEF\xBD\xB1"},     // half-width katakana a
			{"\x80", "\xC2\x80"},         // not mapped: the byte itself
			{"\xFD", "\xC3\xBD"},
			{"\x81\x7F", "\xEC\xB7\x8D"}, // no character: the filler U+CDCD
			{"\x81\x40", "\xE3\x80\x80"},
			{"\x81\x5F", "\x5C"}, // the backslash, not the full-width one
			{"\x81\x60", "\xE3\x80\x9C"},
			{"\x81\x7C", "\xE2\x88\x92"},
			{"\x82\x9F", "\xE3\x81\x81"},
			{"\x88\x9F", "\xE4\xBA\x9C"},
			{"\xEA\xA4", "\xE7\x86\x99"}, // the last character
			{"\x82\xA0"
			 "A\xB1",
				"\xE3\x81\x82"
				"A\xEF\xBD\xB1"},
			{"\x82", "\xEC\xB7\x8D"}, // a lead byte before the terminator
			{"", ""},
		};
		for (const auto& row : rows)
		{
			const std::string text = row.sjis;
			EXPECT_EQ(ShiftJIS_ConvertString(row.sjis), row.utf8) << text.size();
			EXPECT_EQ(ShiftJIS_ConvertString(row.sjis, static_cast<int>(text.size())), row.utf8) << text.size();
		}
	}

	TEST(ShiftJIS, TheTablesFollowTheEncodingsLeadBytes)
	{
		int counts[3] = {};
		int populated = 0;
		for (int b = 0; b < 256; b++)
		{
			const u8 kind = ShiftJIS::NumBytes[b];
			ASSERT_LE(kind, 2);
			counts[kind]++;
			EXPECT_EQ(ShiftJIS::TwoBytes[b] != nullptr, kind == 2) << b;
			if (!ShiftJIS::TwoBytes[b])
				continue;
			for (int second = 0; second < 256; second++)
			{
				const u16 cell = ShiftJIS::TwoBytes[b][second];
				if (second < 0x40 || second > 0xFC)
				{
					EXPECT_EQ(cell, 0xCDCD) << b << " " << second;
				}
				populated += cell != 0xCDCD;
			}
		}
		EXPECT_EQ(counts[1], 191);
		EXPECT_EQ(counts[2], 39);
		EXPECT_EQ(counts[0], 26);
		EXPECT_EQ(populated, 6879);
	}

	TEST(ShiftJIS, TheLimitedFormReadsNothingBeyondItsLength)
	{
		EXPECT_EQ(ShiftJIS_ConvertString("\x82\xA0", 0), "");
		EXPECT_EQ(ShiftJIS_ConvertString("A\0B", 3), "A");
		EXPECT_EQ(ShiftJIS_ConvertString("ABC", 2), "AB");

		// A lead byte as the last byte inside the length, at the end of a page whose next page
		// cannot be read: the filler, and no read beyond.
		const long page = sysconf(_SC_PAGESIZE);
		void* map = mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		ASSERT_NE(map, MAP_FAILED);
		char* base = static_cast<char*>(map);
		ASSERT_EQ(mprotect(base + page, static_cast<size_t>(page), PROT_NONE), 0);
		char* last = base + page - 1;
		*last = '\x82';
		EXPECT_EQ(ShiftJIS_ConvertString(last, 1), "\xEC\xB7\x8D");
		base[page - 2] = 'A';
		EXPECT_EQ(ShiftJIS_ConvertString(last - 1, 2), "A\xEC\xB7\x8D");
		munmap(map, static_cast<size_t>(2 * page));
	}
} // namespace
