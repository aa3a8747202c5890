/*
 * Checks path handling in two parts: functions that work on text alone, mostly through a table of
 * calls and expected strings, and functions that ask the file system, on directories and links
 * built in a temporary folder. The temporary folder's own path is resolved before anything is
 * compared with it, since results come back free of links. The working directory belongs to the
 * whole process, so a test that changes it either restores it before checking the result or makes
 * the change in a child.
 */
#include "common/FileSystem.h"
#include "common/Path.h"

#include "log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

	using quorel::testing::TempDirTest;

	// One table row. The call is wrapped in a function so that rows can use functions with
	// different parameters, and it runs only in the loop, where what names the row that failed.
	struct PathCase
	{
		const char* what;
		std::function<std::string()> run;
		std::string expected;
	};

	std::string Join(const std::vector<std::string_view>& parts)
	{
		// Brackets make the empty root component visible.
		std::string out;
		// With brackets, "/" gives "[]" and an empty path gives "", which plain joining could not
		// tell apart.
		for (const auto& p : parts)
			out += "[" + std::string(p) + "]";
		return out;
	}

	TEST(Path, TextFunctions)
	{
		// Several rows fix results that are easy to change by accident: the root canonicalizes to
		// an empty string, a second ".." removes a leading one so that "../../a" becomes "a", and
		// GetExtension looks past a slash for its dot while GetFileTitle does not.
		const std::vector<PathCase> cases = {
			{"combine empty base", [] { return Path::Combine("", "x"); }, "/x"},
			{"combine separators", [] { return Path::Combine("a/", "/b/"); }, "a/b"},
			{"combine empty next", [] { return Path::Combine("a", ""); }, "a"},
			{"combine both empty", [] { return Path::Combine("", ""); }, ""},
			{"combine runs", [] { return Path::Combine("/a//b///", "c//d"); }, "/a/b/c/d"},
			{"split repeated", [] { return Join(Path::SplitNativePath("//a//b/")); }, "[][a][b]"},
			{"split single", [] { return Join(Path::SplitNativePath("a")); }, "[a]"},
			{"split root", [] { return Join(Path::SplitNativePath("/")); }, "[]"},
			{"split empty", [] { return Join(Path::SplitNativePath("")); }, ""},
			{"join root only", [] { return Path::JoinNativePath({""}); }, ""},
			{"join",
				[] {
					// The empty first component stands for the root and yields the leading slash;
					// without it the result would be relative.
					return Path::JoinNativePath({"", "a", "b"});
				},
				"/a/b"},
			{"canonical dots", [] { return Path::Canonicalize("/a/./b/../c"); }, "/a/c"},
			{"canonical leading up", [] { return Path::Canonicalize("../a"); }, "../a"},
			{"canonical lone dot", [] { return Path::Canonicalize("."); }, "."},
			{"canonical root", [] { return Path::Canonicalize("/"); }, ""},
			{"canonical root up", [] { return Path::Canonicalize("/.."); }, ""},
			{"canonical up removes up", [] { return Path::Canonicalize("../../a"); }, "a"},
			{"relative sibling", [] { return Path::MakeRelative("/a/b/c", "/a/x"); }, "../b/c"},
			{"relative parent", [] { return Path::MakeRelative("/a", "/a/b"); }, ".."},
			{"relative equal", [] { return Path::MakeRelative("/a/b", "/a/b"); }, ""},
			{"relative not absolute", [] { return Path::MakeRelative("a//b/", "/a"); }, "a/b"},
			{"relative prefix name", [] { return Path::MakeRelative("/ab/c", "/a"); }, "../ab/c"},
			{"extension spans directories", [] { return std::string(Path::GetExtension("dir.d/file")); }, "d/file"},
			{"extension none", [] { return std::string(Path::GetExtension("dir/file")); }, ""},
			{"title of hidden", [] { return std::string(Path::GetFileTitle(".hidden")); }, ""},
			{"title ignores directories", [] { return std::string(Path::GetFileTitle("a.b/c")); }, "c"},
			{"title", [] { return std::string(Path::GetFileTitle("/x/name.tar.gz")); }, "name.tar"},
			{"directory of root file", [] { return std::string(Path::GetDirectory("/file")); }, ""},
			{"directory none", [] { return std::string(Path::GetDirectory("file")); }, ""},
			{"directory", [] { return std::string(Path::GetDirectory("/a/b/c")); }, "/a/b"},
			{"file name bare", [] { return std::string(Path::GetFileName("name")); }, "name"},
			{"file name", [] { return std::string(Path::GetFileName("/a/b")); }, "b"},
			{"replace extension", [] { return Path::ReplaceExtension("a.txt", "png"); }, "a.png"},
			{"replace with empty", [] { return Path::ReplaceExtension("a.txt", ""); }, "a."},
			{"replace without dot", [] { return Path::ReplaceExtension("a", "png"); }, "a"},
			{"append directory", [] { return Path::AppendDirectory("/dir/file", "sub"); }, "/dir/sub/file"},
			{"append directory at root", [] { return Path::AppendDirectory("/file", "sub"); }, "sub/file"},
			{"append directory bare", [] { return Path::AppendDirectory("file", "sub"); }, "sub/file"},
			{"append empty directory", [] { return Path::AppendDirectory("a//b", ""); }, "a/b"},
			{"relative path", [] { return Path::BuildRelativePath("/a/b.cue", "b.bin"); }, "/a/b.bin"},
			{"relative path bare", [] { return Path::BuildRelativePath("b.cue", "b.bin"); }, "b.bin"},
			{"encode space", [] { return Path::URLEncode(" "); }, "%20"},
			{"encode high byte", [] { return Path::URLEncode("\xE9"); }, "%e9"},
			{"encode safe", [] { return Path::URLEncode("aZ9!'()*-._~/"); }, "aZ9!'()*-._~%2f"},
			{"decode", [] { return Path::URLDecode("%41%2f"); }, "A/"},
			{"decode cut", [] { return Path::URLDecode("ab%4"); }, "ab"},
			{"decode plus", [] { return Path::URLDecode("a+b"); }, "a+b"},
			{"decode bad digit", [] { return Path::URLDecode("%g1"); }, "\x01"},
			{"file url", [] { return Path::CreateFileURL("/a b/c"); }, "file:///a%20b/c"},
			{"file url relative", [] { return Path::CreateFileURL("a b/c d"); }, "file://a b/c%20d"},
			{"native form", [] { return Path::ToNativePath("a//b/"); }, "a/b"},
			{"native root", [] { return Path::ToNativePath("//"); }, "/"},
			{"sanitize", [] { return Path::SanitizeFileName("a*b:c/d", true); }, "a_b_c_d"},
			{"sanitize keeps slashes", [] { return Path::SanitizeFileName("a*b/c", false); }, "a_b/c"},
			{"sanitize keeps UTF-8", [] { return Path::SanitizeFileName("\xC3\xA9:", true); }, "\xC3\xA9_"},
		};
		// EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
		for (const PathCase& c : cases)
			EXPECT_EQ(c.run(), c.expected) << c.what;
	}

	TEST(Path, SanitizeInPlaceMatchesCopyOnBothSidesOfTheStackBuffer)
	{
		// 127 and 128 are neighbours, so an off-by-one at a 128-byte limit would show; 5 and 300
		// lie well to either side.
		for (const size_t length : {std::size_t{5}, std::size_t{127}, std::size_t{128}, std::size_t{300}})
		{
			std::string text(length, 'x');
			// Forbidden characters at both ends, with plain ones between, show whether the whole
			// string was processed and its last character kept.
			text[0] = '*';
			text[length - 1] = ':';
			const std::string expected = Path::SanitizeFileName(std::string_view(text), true);
			// The pointer overload changes text itself, so the copying overload, chosen above by
			// the string_view, has to run first.
			Path::SanitizeFileName(&text, true);
			EXPECT_EQ(text, expected) << length;
			EXPECT_EQ(text.front(), '_');
			EXPECT_EQ(text.back(), '_');
		}
	}

	TEST(Path, ValidityAndAbsoluteness)
	{
		// Here true permits slashes, the opposite sense of the flag of SanitizeFileName, where
		// true replaces them. The empty name and a backslash both count as valid.
		EXPECT_TRUE(Path::IsValidFileName("", false));
		EXPECT_TRUE(Path::IsValidFileName("a\\b", false));
		EXPECT_FALSE(Path::IsValidFileName("a*b", true));
		EXPECT_FALSE(Path::IsValidFileName("a:b", true));
		EXPECT_FALSE(Path::IsValidFileName("a/b", false));
		EXPECT_TRUE(Path::IsValidFileName("a/b", true));
		EXPECT_TRUE(Path::IsAbsolute("/a"));
		EXPECT_FALSE(Path::IsAbsolute("a/"));
		EXPECT_FALSE(Path::IsAbsolute(""));
	}

	TEST(PathDeathTest, FileURLOfAnEmptyPathStopsTheProcess)
	{
		// EXPECT_DEATH runs the call in a child process and matches its stderr against a regular
		// expression, hence the escaped full stop.
		EXPECT_DEATH(Path::CreateFileURL(""), "Trying to create a URL from an empty path\\.");
	}

	class RealPathTest : public TempDirTest
	{
	};

	TEST_F(RealPathTest, ResolvesLinksAsFarAsTheyExist)
	{
		// tmp is resolved first so that a link in the system's temporary folder does not matter.
		const std::string root = Path::RealPath(tmp.path().string());
		std::filesystem::create_directories(root + "/real/inner");
		// One link has an absolute target and the other a relative one, which counts from the
		// folder holding the link, not from the working directory.
		std::filesystem::create_directory_symlink(root + "/real", root + "/abs");
		std::filesystem::create_directory_symlink("real/inner", root + "/rel");

		EXPECT_EQ(Path::RealPath(root + "/abs/inner"), root + "/real/inner");
		// The link is followed before ".." applies: rel becomes real/inner, its parent is real,
		// and x is added. Folding the text first would give root + "/x". x itself need not exist.
		EXPECT_EQ(Path::RealPath(root + "/rel/../x"), root + "/real/x");
		// A missing component ends link resolution, and the rest is kept as written.
		EXPECT_EQ(Path::RealPath(root + "/missing/abs/y"), root + "/missing/abs/y");
		// The root comes back as an empty string, as it does from Canonicalize.
		EXPECT_EQ(Path::RealPath("/"), "");
	}

	TEST_F(RealPathTest, RelativeNamesResolveAgainstTheWorkingDirectory)
	{
		const std::string root = Path::RealPath(tmp.path().string());
		const std::string old = FileSystem::GetWorkingDirectory();
		ASSERT_EQ(::chdir(root.c_str()), 0);
		EXPECT_EQ(FileSystem::GetWorkingDirectory(), root);
		// Only stored here and compared after the old directory is back, so a mismatch cannot
		// leave later tests in a temporary folder.
		const std::string resolved = Path::RealPath("some/./name");
		ASSERT_EQ(::chdir(old.c_str()), 0);
		EXPECT_EQ(resolved, root + "/some/name");
	}

	TEST_F(RealPathTest, WorkingDirectoriesLongerThanTheFirstBufferAreReadWhole)
	{
		// Twelve levels of 100-character names: well past the 1024 bytes offered first.
		std::string deep = Path::RealPath(tmp.path().string());
		// Adds 12 * 101 = 1212 characters. Each level has its own letter, a to l, so a lost or
		// repeated piece would show in the comparison.
		for (int i = 0; i < 12; i++)
			deep += "/" + std::string(100, static_cast<char>('a' + i));
		std::filesystem::create_directories(deep);
		// Guards the premise: with a shorter path the test could pass without ever outgrowing the
		// first buffer.
		ASSERT_GT(deep.size(), 1200u);

		// In a child, so this process keeps its working directory.
		const auto child = quorel::testing::RunWithLog(
			[&]
			{
				// A failed chdir ends the child with 1, so the exit code check reports it apart
				// from a wrong path.
				if (::chdir(deep.c_str()) != 0)
					return 1;
				// x does not exist, so RealPath has to build its answer on the long working
				// directory, which tests that route as well as the direct call.
				std::printf("%s\n%s\n", FileSystem::GetWorkingDirectory().c_str(), Path::RealPath("x").c_str());
				return 0;
			});
		EXPECT_EQ(child.exitCode, 0);
		EXPECT_EQ(child.output, deep + "\n" + deep + "/x\n");
	}

} // namespace
