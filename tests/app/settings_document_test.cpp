// The lossless INI document: parsing, the round trip, edits and saving.
#include "app/settings.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <map>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

using quorel::settings::IniDocument;
using quorel::testing::TempDirTest;

namespace {

// Builds the string from the byte range and its end, so carriage returns and zero bytes take part
// in the comparisons.
std::string readText(const std::filesystem::path& path)
{
    const auto bytes = quorel::testing::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// One line of text and what the parser should make of it. An empty key with malformed false stands
// for a blank line, a comment or a header; with malformed true the line could not be read at all.
struct Kind {
    const char* line;
    const char* section; // of the line, given the header "[Display]" before it
    const char* key;
    const char* value;
    bool malformed;
};

TEST(IniDocument, ClassifiesEachLine)
{
    // The closing bracket decides between header and key line: "[a=b]" is a header named "a=b"
    // although it holds an equals sign, while "[abc=1" has no closing bracket and so splits at the
    // equals sign into key "[abc" and value "1". A key line splits at its first equals sign, so
    // "Key = a = b " gives "a = b". Comment signs count only at the start of a line; after a value
    // they belong to the value.
    const Kind cases[] = {
        {"  Ratio =  4:3  # wide", "display", "ratio", "4:3  # wide", false},
        {"[ Display ]", "display", "", "", false},
        {"[]", "", "", "", false},
        {"[abc", "display", "", "", true},
        {"[abc=1", "display", "[abc", "1", false},
        {"[a=b]", "a=b", "", "", false},
        {"=5", "display", "", "", true},
        {"plain words", "display", "", "", true},
        {" \t \v\f\r", "display", "", "", false},
        {"   # note = 1", "display", "", "", false},
        {"\t; note", "display", "", "", false},
        {"key=", "display", "key", "", false},
        {"Key = a = b ", "display", "key", "a = b", false},
        {"V=\"q\" ;c", "display", "v", "\"q\" ;c", false},
        {"\xC3\x84X = \xFF", "display", "\xC3\x84x", "\xFF", false}, // only ASCII letters fold
    };
    for (const Kind& k : cases) {
        SCOPED_TRACE(k.line);
        const IniDocument doc = IniDocument::parse(std::string("[Display]\n") + k.line + "\n");
        ASSERT_EQ(doc.lines.size(), 2u);
        const IniDocument::Line& line = doc.lines[1];
        // The raw text keeps the outer blanks and a carriage return that the key and value have
        // lost; the round trip depends on it.
        EXPECT_EQ(line.raw, k.line);
        EXPECT_EQ(line.section, k.section);
        EXPECT_EQ(line.key, k.key);
        EXPECT_EQ(line.value, k.value);
        EXPECT_EQ(doc.malformed(), k.malformed ? std::vector<std::uint32_t>{2} : std::vector<std::uint32_t>{});
    }
}

TEST(IniDocument, LinesAndFinalLineFeed)
{
    // A final line feed ends the last line and does not open another: "a\nb" and "a\nb\n" both
    // have two lines and differ only in the flag. Empty text has no lines, yet its flag is true,
    // so a document started from nothing ends in a line feed once keys are set.
    struct Case {
        const char* text;
        std::size_t lines;
        bool trailing;
    } cases[] = {{"", 0, true}, {"\n", 1, true}, {"a\nb", 2, false}, {"a\nb\n", 2, true}, {"a\n\n", 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const IniDocument doc = IniDocument::parse(c.text);
        EXPECT_EQ(doc.lines.size(), c.lines);
        EXPECT_EQ(doc.trailingNewline, c.trailing);
        EXPECT_EQ(doc.text(), c.text);
    }
}

TEST(IniDocument, KeysBeforeAnyHeaderAndQueries)
{
    // The display section is split into two blocks whose headers differ in case; the queries below
    // treat them as one section.
    const IniDocument doc =
        IniDocument::parse("top = 1\n[Display]\nRatio = 4:3\n[input]\nx=1\n[DISPLAY]\nratio = 21:9\n"
                           "[env]\nJXO_Pad = 1\nJXO_Pad = 2\n");
    EXPECT_EQ(doc.lines[0].section, "");
    EXPECT_EQ(doc.get("", "TOP"), "1");
    EXPECT_EQ(doc.get("display", "RATIO"), "21:9"); // the last line of all blocks wins
    // A missing key gives no value at all, which differs from a key with an empty value.
    EXPECT_FALSE(doc.get("display", "hud"));
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Unlike get, entries keeps duplicates, in file order and with the names as written.
    EXPECT_EQ(doc.entries("display"), (Pairs{{"Ratio", "4:3"}, {"ratio", "21:9"}}));
    EXPECT_EQ(doc.entries("ENV"), (Pairs{{"JXO_Pad", "1"}, {"JXO_Pad", "2"}}));
    const auto all = doc.all();
    // The six are top, Ratio, x, ratio and JXO_Pad twice; headers are not counted.
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[1].line, 3);
    EXPECT_EQ(all[1].name, "Ratio");
    EXPECT_EQ(all[1].key, "ratio");
    EXPECT_EQ(all[1].section, "display");
}

TEST(IniDocument, CarriageReturnsStayAndEditedLinesHaveNone)
{
    IniDocument doc = IniDocument::parse("[display]\r\nratio = 4:3\r\nhud = race\r\n");
    EXPECT_EQ(doc.get("display", "ratio"), "4:3");
    doc.set("display", "hud", "fixed");
    // The edited line is built anew and ends in a bare line feed, while its neighbours keep their
    // carriage returns, so the endings are mixed after an edit.
    EXPECT_EQ(doc.text(), "[display]\r\nratio = 4:3\r\nhud = fixed\n");
}

// One call of set: the text before it, its arguments, and the whole text expected after it.
struct SetCase {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

TEST(IniDocument, SetChangesOrInsertsAtOnePlace)
{
    // An existing key is changed at its last occurrence; otherwise the line goes after the
    // section's last key, or right under the header of a block without keys. What follows the
    // equals sign is replaced whole, so "# x" goes with the old value 4. Keys above the first
    // header cannot be reached by set: for section "" it appends a "[]" block and leaves "k = 1"
    // alone.
    const SetCase cases[] = {
        {"changes the last duplicate", "[display]\nratio = 4:3\nratio = 16:9\n", "display", "ratio", "21:9",
         "[display]\nratio = 4:3\nratio = 21:9\n"},
        {"keeps indentation and written key", "[rendering]\n  Scale=4 # x\n", "Rendering", "SCALE", "2",
         "[rendering]\n  Scale = 2\n"},
        {"trailing tabs before = go", "[a]\nk \t= 1\n", "a", "k", "2", "[a]\nk = 2\n"},
        {"after the section's last key", "[display]\nratio = 4:3\n\n[input]\n", "display", "hud", "race",
         "[display]\nratio = 4:3\nhud = race\n\n[input]\n"},
        {"after a header with no key, before its comments", "[game]\n# note\n\n[input]\n", "game", "car_lod", "2",
         "[game]\ncar_lod = 2\n# note\n\n[input]\n"},
        {"the last block of a split section", "[a]\nx = 1\n[b]\ny = 1\n[A]\n# c\n", "a", "z", "3",
         "[a]\nx = 1\n[b]\ny = 1\n[A]\nz = 3\n# c\n"},
        {"a new section after a blank line", "[input]\nrumble = true\n", "game", "car_lod", "2",
         "[input]\nrumble = true\n\n[game]\ncar_lod = 2\n"},
        {"no extra blank line after a blank one", "[input]\nrumble = true\n\n", "game", "car_lod", "2",
         "[input]\nrumble = true\n\n[game]\ncar_lod = 2\n"},
        {"an empty document", "", "Game", "Car_Lod", "2", "[Game]\nCar_Lod = 2\n"},
        {"no final line feed", "[a]\nx = 1", "a", "y", "2", "[a]\nx = 1\ny = 2"},
        {"keys before any header are not the header's", "k = 1\n", "", "j", "2", "k = 1\n\n[]\nj = 2\n"},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        IniDocument doc = IniDocument::parse(c.before);
        doc.set(c.section, c.key, c.value);
        EXPECT_EQ(doc.text(), c.after);
        EXPECT_EQ(doc.get(c.section, c.key), c.value);
        // What set leaves parses back to the same lines.
        const IniDocument again = IniDocument::parse(doc.text());
        // Compares the fields that set left in memory with those a fresh parse finds, so a line
        // whose text and fields disagree is caught. The counts must match first, as the loop
        // indexes both documents.
        ASSERT_EQ(again.lines.size(), doc.lines.size());
        for (std::size_t i = 0; i < doc.lines.size(); ++i) {
            EXPECT_EQ(again.lines[i].section, doc.lines[i].section) << i;
            EXPECT_EQ(again.lines[i].key, doc.lines[i].key) << i;
            EXPECT_EQ(again.lines[i].value, doc.lines[i].value) << i;
        }
    }
}

// Any byte string survives parse and text unchanged.
TEST(IniDocument, RandomTextsRoundTripByteForByte)
{
    // The zero byte is added as a one-character string, because a literal converted to std::string
    // ends at its first zero byte.
    const std::string alphabet = std::string("\n\r[]=#; \t\v\fabcKEY09_.") + "\x80\xC3\xFF" + std::string(1, '\0');
    // A fixed seed with plain remainders gives the same texts on each run and platform, so the
    // round number printed on a failure is enough to repeat it.
    std::mt19937 rng(20261219);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int length = static_cast<int>(rng() % 120);
        for (int i = 0; i < length; ++i)
            text += alphabet[rng() % alphabet.size()];
        const IniDocument doc = IniDocument::parse(text);
        ASSERT_EQ(doc.text(), text) << "round " << round;
    }
}

// Mirrors the folding of section and key names. The cast matters because tolower is undefined for
// negative char values such as a signed 0xFF.
std::string lowered(std::string text)
{
    for (char& ch : text)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

// Random edits: get returns the last value set, lines not edited keep their raw text, and the edited
// text parses back to the same lines.
TEST(IniDocument, RandomSetSequences)
{
    // "display" and "Display" fold to one section, and "" makes set create a "[]" block.
    const char* sections[] = {"display", "Display", "game", "env", ""};
    const char* keys[] = {"ratio", "Ratio", "hud", "x", "JXO_A"};
    const char* values[] = {"1", "", "4:3", "a b", "=#;", "\xFF"};
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        // Seven lines, of which only the indented Ratio line has a key, so it is the one original
        // line an edit may change. The carriage return, the malformed line and the comments must
        // come through untouched.
        IniDocument doc = IniDocument::parse("# settings\r\n[display]\n  Ratio = 4:3\nodd line\n\n[game]\n; c\n");
        // Copied before the first edit, since set changes the document in place.
        const std::vector<std::string> original = [&] {
            std::vector<std::string> raws;
            for (const auto& l : doc.lines)
                raws.push_back(l.raw);
            return raws;
        }();
        // Keyed by folded names, so setting Ratio and then ratio leaves one entry with the later
        // value.
        std::map<std::pair<std::string, std::string>, std::string> last;
        std::vector<bool> touched(doc.lines.size(), false);
        for (int step = 0; step < 12; ++step) {
            const std::string s = sections[rng() % 5];
            const std::string k = keys[rng() % 5];
            const std::string v = values[rng() % 6];
            const std::string ls = lowered(s), lk = lowered(k);
            // Remember which original line the edit may change: the matching last key line.
            for (std::size_t i = doc.lines.size(); i-- > 0;) {
                // The scan runs backwards because set changes the last duplicate; comparing raw
                // text must happen before set rewrites it.
                if (!doc.lines[i].key.empty() && doc.lines[i].section == ls && doc.lines[i].key == lk) {
                    // Found by raw text and not by index, because lines inserted earlier shift the
                    // positions.
                    for (std::size_t j = 0; j < original.size(); ++j)
                        if (doc.lines[i].raw == original[j] && !touched[j])
                            touched[j] = true;
                    break;
                }
            }
            doc.set(s, k, v);
            last[{ls, lk}] = v;
        }
        for (const auto& [sk, v] : last)
            EXPECT_EQ(doc.get(sk.first, sk.second), v);
        // Every original line that no edit matched is still in the document, in order.
        std::size_t at = 0;
        // The position in the edited document only moves forward, so a line that survived but
        // changed places also fails.
        for (std::size_t j = 0; j < original.size(); ++j) {
            if (touched[j])
                continue;
            while (at < doc.lines.size() && doc.lines[at].raw != original[j])
                ++at;
            ASSERT_LT(at, doc.lines.size()) << "lost line: " << original[j];
            // Steps past the match, so that two equal original lines need two lines in the result.
            ++at;
        }
        const IniDocument again = IniDocument::parse(doc.text());
        ASSERT_EQ(again.lines.size(), doc.lines.size());
        for (std::size_t i = 0; i < doc.lines.size(); ++i) {
            EXPECT_EQ(again.lines[i].raw, doc.lines[i].raw);
            EXPECT_EQ(again.lines[i].section, doc.lines[i].section);
            EXPECT_EQ(again.lines[i].key, doc.lines[i].key);
            EXPECT_EQ(again.lines[i].value, doc.lines[i].value);
        }
    }
}

using IniFile = TempDirTest;

TEST_F(IniFile, MissingFileIsEmptyAndUnreadableIsNone)
{
    // A missing file counts as an empty document, so a first start needs no special case; the
    // folder below exists but cannot be read and gives no document.
    const auto missing = IniDocument::load(tmp / "none.ini");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->lines.empty());
    EXPECT_EQ(missing->text(), "");

    std::filesystem::create_directory(tmp / "folder.ini");
    EXPECT_FALSE(IniDocument::load(tmp / "folder.ini"));

    quorel::testing::writeFile(tmp / "a.ini", std::string_view("[a]\r\nx = 1"));
    const auto loaded = IniDocument::load(tmp / "a.ini");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->text(), "[a]\r\nx = 1");
}

TEST_F(IniFile, SaveCreatesFoldersAndReplacesInOneStep)
{
    const auto path = tmp / "deep" / "er" / "quorel.ini";
    // Neither parent folder exists yet, and a document without lines still produces a file.
    ASSERT_TRUE(IniDocument{}.save(path));
    EXPECT_EQ(readText(path), "");

    IniDocument doc = IniDocument::parse("[display]\nratio = 4:3\n");
    doc.set("display", "hud", "fixed");
    ASSERT_TRUE(doc.save(path));
    EXPECT_EQ(readText(path), "[display]\nratio = 4:3\nhud = fixed\n");
    // The text is first written under the target's name plus ".tmp"; after a successful save that
    // name must be gone.
    EXPECT_FALSE(std::filesystem::exists(tmp / "deep" / "er" / "quorel.ini.tmp"));
}

// A save replaces the file with one of the same permissions, read-only and private ones included.
TEST_F(IniFile, SaveKeepsTheFilesModeBits)
{
    const auto path = tmp / "quorel.ini";
    // 0444 forbids writing even to the owner, yet the save succeeds, because replacing a file by
    // rename needs write access to the folder and not to the file.
    for (const mode_t mode : {mode_t{0444}, mode_t{0600}, mode_t{0640}}) {
        quorel::testing::writeFile(path, std::string_view("old = 1\n"));
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(IniDocument::parse("new = 2\n").save(path));
        EXPECT_EQ(readText(path), "new = 2\n");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type from st_mode and leaves the permission bits.
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
        // Makes the file writable again, or the next round could not write its starting text over
        // a 0444 file.
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    }
}

TEST_F(IniFile, FailedSaveLeavesTheOldFile)
{
    const auto path = tmp / "quorel.ini";
    quorel::testing::writeFile(path, std::string_view("old = 1\n"));
    // The temporary name is taken by a folder: the temporary file cannot be opened.
    std::filesystem::create_directory(tmp / "quorel.ini.tmp");
    EXPECT_FALSE(IniDocument::parse("new = 2\n").save(path));
    EXPECT_EQ(readText(path), "old = 1\n");
    // Frees the temporary name, which the disk-full case below needs for its own save.
    std::filesystem::remove(tmp / "quorel.ini.tmp");

    // The rename fails: the target is a non-empty folder. The temporary file is removed.
    std::filesystem::create_directories(tmp / "taken.ini" / "inside");
    EXPECT_FALSE(IniDocument::parse("new = 2\n").save(tmp / "taken.ini"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "taken.ini.tmp"));
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "taken.ini" / "inside"));

    // A parent that is a file cannot be created.
    quorel::testing::writeFile(tmp / "file", std::string_view("x"));
    EXPECT_FALSE(IniDocument{}.save(tmp / "file" / "quorel.ini"));

    // The disk fills in the middle of the text: writes beyond a few bytes fail (as with a full disk,
    // while the flush itself succeeds). The cut-off text must not replace the file.
    {
        // The limit holds for the whole process, so the old one is kept and put back before
        // anything is checked.
        struct rlimit old {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error that
        // save can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // Four of the text's 22 bytes fit. Only the soft limit is lowered, as an unprivileged
        // process could not raise the hard one again.
        small.rlim_cur = 4;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The result is held until the limit is restored, since test output sent to a file would
        // fall under the same limit.
        const bool saved = IniDocument::parse("[display]\nratio = 4:3\n").save(path);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(saved);
        EXPECT_EQ(readText(path), "old = 1\n");
        EXPECT_FALSE(std::filesystem::exists(tmp / "quorel.ini.tmp"));
    }
}

} // namespace
