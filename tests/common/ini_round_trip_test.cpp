// A save of the INI store loads back to the same values and saves to the same file, whatever the file
// it was loaded from: open section headers, keys repeated with others between them and keys made of
// the byte-order mark's bytes included.
#include "common/INISettingsInterface.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

	using quorel::testing::readFile;
	using quorel::testing::TempDirTest;
	using quorel::testing::writeFile;
	using ::testing::ElementsAre;
	using KeyValue = std::pair<std::string, std::string>;

	class INIRoundTrip : public TempDirTest
	{
	protected:
		// Loads `text`, saves it, loads and saves that again; returns the two saved files.
		std::pair<std::string, std::string> Cycle(const std::string& text)
		{
			const std::string first = (tmp / "first.ini").string();
			const std::string second = (tmp / "second.ini").string();
			writeFile(first, text);
			INISettingsInterface a(first);
			EXPECT_TRUE(a.Load());
			EXPECT_TRUE(a.Save());
			const std::string saved = Read(first);
			writeFile(second, saved);
			INISettingsInterface b(second);
			EXPECT_TRUE(b.Load());
			EXPECT_TRUE(b.Save());
			return {saved, Read(second)};
		}

		std::vector<KeyValue> Values(const std::string& text, const char* section)
		{
			const std::string path = (tmp / "values.ini").string();
			writeFile(path, text);
			INISettingsInterface ini(path);
			EXPECT_TRUE(ini.Load());
			return ini.GetKeyValueList(section);
		}

		std::string Read(const std::string& path)
		{
			const std::vector<std::uint8_t> bytes = readFile(path);
			return std::string(bytes.begin(), bytes.end());
		}
	};

	TEST_F(INIRoundTrip, SavesLoadBackToTheSameValuesAndTheSameFile)
	{
		struct Case
		{
			const char* name;
			std::string text;
			std::string saved;
		};
		const Case cases[] = {
			// The header ends at the end of its line; "b]" is a line without a value and is dropped.
			{"open section header", "[A\nb]\nk=v\n", "[A]\nk = v\n"},
			{"open header with CR line ends", "[A\rk=v\r[B\r\nj=w\r\n", "[A]\nk = v\n\n\n[B]\nj = w\n"},
			{"repeated key with another between", "[S]\na=1\nb=2\na=3\n", "[S]\na = 1\nb = 2\na = 3\n"},
			{"key of the mark's bytes first in the file", "\n\xEF\xBB\xBF=2\n[S]\nx=1\n", "\n\xEF\xBB\xBF = 2\n\n\n[S]\nx = 1\n"},
			{"a real mark is read and not written", "\xEF\xBB\xBF[S]\nx=1\n", "[S]\nx = 1\n"},
			{"comments stay with their entries", "; top\n\n[S]\n; about a\na=1\nb=2\n; about a again\na=3\n",
				"; top\n\n\n[S]\n\n; about a\na = 1\nb = 2\n\n; about a again\na = 3\n"},
			// Written first, the unnamed section's comment opens the file like a file comment; the entries
			// under it must be written once, not taken into the comment and then written again.
			{"unnamed section with a comment after a named one", "[A]\nk=o\n;note\n[]\na=\nb=1\n",
				";note\n\n\na = \nb = 1\n\n\n[A]\nk = o\n"},
			// Of a comment that opens the file, what follows its first empty line is not the file comment:
			// it stays the section's.
			{"opening comment with an empty line in it", "x\n; a\n\n; b\n[S]\nk=1\n", "; a\n\n\n; b\n[S]\nk = 1\n"},
			{"the unnamed section's, without entries", ":\n; a\n\n;\n[]\n", "; a\n"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			const auto [first, second] = Cycle(c.text);
			EXPECT_EQ(first, c.saved);
			EXPECT_EQ(second, first);
		}
	}

	TEST_F(INIRoundTrip, RepeatedKeysKeepTheirValuesInOrder)
	{
		EXPECT_THAT(Values("[S]\na=1\nb=2\na=3\n", "S"), ElementsAre(KeyValue{"a", "1"}, KeyValue{"b", "2"}, KeyValue{"a", "3"}));
		EXPECT_THAT(Values("[A\nb]\nk=v\n", "A"), ElementsAre(KeyValue{"k", "v"}));
		EXPECT_THAT(Values("\n\xEF\xBB\xBF = 2\n", ""), ElementsAre(KeyValue{"\xEF\xBB\xBF", "2"}));
	}

} // namespace
