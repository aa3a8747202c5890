// The INI store's file behaviour: what it reads and writes, the order of repeated keys and
// comments, saving on destruction, and saves that fail without harming the file already there.
#include "common/Error.h"
#include "common/INISettingsInterface.h"
#include "log_capture.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace
{

	using quorel::testing::readFile;
	using quorel::testing::RunWithLog;
	using quorel::testing::TempDirTest;
	using quorel::testing::writeFile;
	using ::testing::ElementsAre;
	using ::testing::HasSubstr;
	using ::testing::IsEmpty;
	using ::testing::Not;
	using KeyValue = std::pair<std::string, std::string>;

	std::string ReadText(const std::filesystem::path& path)
	{
		const std::vector<std::uint8_t> bytes = readFile(path);
		return std::string(bytes.begin(), bytes.end());
	}

	std::vector<std::string> FolderEntries(const std::filesystem::path& dir)
	{
		std::vector<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(dir))
			names.push_back(entry.path().filename().string());
		std::sort(names.begin(), names.end());
		return names;
	}

	// Written in the store's own layout, so a load and save must give back the same bytes.
	constexpr const char* kCanonicalFile = "; written by hand\n"
										   "\n"
										   "\n"
										   "[First]\n"
										   "Alpha = 1\n"
										   "\n"
										   "; the search folders, in order\n"
										   "Path = /c\n"
										   "Path = /a\n"
										   "Path = /b\n"
										   "Beta = two words\n"
										   "\n"
										   "\n"
										   "; the second section\n"
										   "[Second]\n"
										   "Gamma = 3\n";

	class INISettingsTest : public TempDirTest
	{
	protected:
		std::string PathOf(const char* name) const { return (tmp / name).string(); }
	};

	TEST_F(INISettingsTest, RepeatedKeysAndCommentsRoundTripInOrder)
	{
		const std::filesystem::path file = tmp / "game.ini";
		writeFile(file, std::string("\xEF\xBB\xBF") + kCanonicalFile); // the mark is skipped and not written back

		{
			INISettingsInterface si(file.string());
			ASSERT_TRUE(si.Load());
			EXPECT_FALSE(si.IsDirty());
			EXPECT_THAT(si.GetStringList("First", "Path"), ElementsAre("/c", "/a", "/b"));
			EXPECT_EQ(si.GetStringValue("First", "Path"), "/c");
			EXPECT_EQ(si.GetStringValue("First", "Beta"), "two words");
			EXPECT_THAT(si.GetKeyValueList("First"),
				ElementsAre(KeyValue("Alpha", "1"), KeyValue("Path", "/c"), KeyValue("Path", "/a"), KeyValue("Path", "/b"),
					KeyValue("Beta", "two words")));
			ASSERT_TRUE(si.Save());
		}
		EXPECT_EQ(ReadText(file), kCanonicalFile);

		// A replaced key keeps the place of its first value, and its comment.
		{
			INISettingsInterface si(file.string());
			ASSERT_TRUE(si.Load());
			si.SetStringValue("first", "Path", "/only");
			si.SetIntValue("Second", "Delta", 4);
			si.SetStringValue("Third", "New", "x");
			ASSERT_TRUE(si.Save());
		}
		EXPECT_EQ(ReadText(file),
			"; written by hand\n"
			"\n"
			"\n"
			"[First]\n"
			"Alpha = 1\n"
			"\n"
			"; the search folders, in order\n"
			"Path = /only\n"
			"Beta = two words\n"
			"\n"
			"\n"
			"; the second section\n"
			"[Second]\n"
			"Gamma = 3\n"
			"Delta = 4\n"
			"\n"
			"\n"
			"[Third]\n"
			"New = x\n");

		INISettingsInterface si(file.string());
		ASSERT_TRUE(si.Load());
		si.DeleteValue("First", "Path");
		EXPECT_THAT(si.GetStringList("First", "Path"), IsEmpty());
		EXPECT_TRUE(si.ContainsValue("First", "Alpha"));
	}

	TEST_F(INISettingsTest, KeyValueListsFollowTheOrderOfAdding)
	{
		INISettingsInterface si(PathOf("kv.ini"));
		si.SetKeyValueList("Binds", {{"B", "1"}, {"A", "2"}, {"B", "3"}, {"C", "4"}});
		EXPECT_THAT(si.GetKeyValueList("Binds"),
			ElementsAre(KeyValue("B", "1"), KeyValue("A", "2"), KeyValue("B", "3"), KeyValue("C", "4")));
		si.AddToStringList("Binds", "A", "5");
		EXPECT_THAT(si.GetKeyValueList("Binds"),
			ElementsAre(KeyValue("B", "1"), KeyValue("A", "2"), KeyValue("B", "3"), KeyValue("C", "4"), KeyValue("A", "5")));
	}

	TEST_F(INISettingsTest, ClearedSectionsStayInTheFile)
	{
		const std::string file = PathOf("clear.ini");
		INISettingsInterface si(file);
		si.SetStringValue("A", "K", "1");
		si.SetStringValue("B", "K", "2");
		si.ClearSection("A");   // emptied and moved behind the others
		si.ClearSection("New"); // created empty
		ASSERT_TRUE(si.Save());
		EXPECT_EQ(ReadText(file), "[B]\nK = 2\n\n\n[A]\n\n\n[New]\n");

		si.RemoveEmptySections();
		EXPECT_TRUE(si.IsDirty());
		ASSERT_TRUE(si.Save());
		EXPECT_EQ(ReadText(file), "[B]\nK = 2\n");
	}

	TEST_F(INISettingsTest, ListRemovalPrunesEmptiedSectionsAndMarksDirty)
	{
		const std::string file = PathOf("list.ini");
		INISettingsInterface si(file);
		si.AddToStringList("Keep", "Path", "/a");
		si.AddToStringList("Other", "Path", "/b");
		ASSERT_TRUE(si.Save());
		EXPECT_FALSE(si.IsDirty());

		// Nothing matches, and the store still counts as changed.
		EXPECT_FALSE(si.RemoveFromStringList("Keep", "Path", "/zzz"));
		EXPECT_TRUE(si.IsDirty());

		// Removing the last key of a section removes the section with it.
		EXPECT_TRUE(si.RemoveFromStringList("Other", "Path", "/b"));
		ASSERT_TRUE(si.Save());
		EXPECT_EQ(ReadText(file), "[Keep]\nPath = /a\n");

		// Clearing the document leaves the dirty flag as it was.
		si.Clear();
		EXPECT_FALSE(si.IsDirty());
	}

	TEST_F(INISettingsTest, LoadFailsWithoutAFileOrPathAndAddsToWhatIsHeld)
	{
		INISettingsInterface no_path("");
		EXPECT_FALSE(no_path.Load());
		INISettingsInterface missing(PathOf("missing.ini"));
		EXPECT_FALSE(missing.Load());

		writeFile(tmp / "empty.ini", std::string());
		INISettingsInterface empty(PathOf("empty.ini"));
		EXPECT_TRUE(empty.Load());
		EXPECT_TRUE(empty.IsEmpty());

		writeFile(tmp / "more.ini", std::string("[S]\nK = from file\n"));
		INISettingsInterface si(PathOf("more.ini"));
		si.SetStringValue("S", "K", "held");
		ASSERT_TRUE(si.Load());
		EXPECT_THAT(si.GetStringList("S", "K"), ElementsAre("held", "from file"));
	}

	TEST_F(INISettingsTest, DestructionSavesOnlyAChangedStore)
	{
		const std::filesystem::path file = tmp / "dtor.ini";
		const std::string untidy = "[S]\nK=1\n";
		writeFile(file, untidy);
		{
			INISettingsInterface si(file.string());
			ASSERT_TRUE(si.Load());
			EXPECT_EQ(si.GetIntValue("S", "K", 0), 1);
		}
		EXPECT_EQ(ReadText(file), untidy);

		{
			INISettingsInterface si(file.string());
			ASSERT_TRUE(si.Load());
			si.SetIntValue("S", "K", 2);
			EXPECT_TRUE(si.IsDirty());
		}
		EXPECT_EQ(ReadText(file), "[S]\nK = 2\n");
		// The file is made by mkstemp, so only its owner can read it.
		EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
			std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

		// Failed lookups and refused additions are not changes.
		{
			INISettingsInterface si(file.string());
			ASSERT_TRUE(si.Load());
			EXPECT_FALSE(si.AddToStringList("S", "K", "2"));
			si.RemoveSection("Missing");
			EXPECT_FALSE(si.IsDirty());
		}
	}

	TEST_F(INISettingsTest, SavingWithoutAPathFailsAndStaysDirty)
	{
		INISettingsInterface si("");
		si.SetIntValue("S", "K", 1);
		Error error;
		EXPECT_FALSE(si.Save(&error));
		EXPECT_EQ(error.GetDescription(), "Filename is not set.");
		EXPECT_TRUE(si.IsDirty());
	}

	// Runs a save of a changed store in a child and reports the error text and the dirty flag.
	std::string SaveInChild(const std::string& path, const std::function<void()>& prepare)
	{
		const auto child = RunWithLog(
			[&]
			{
				prepare();
				INISettingsInterface si(path);
				si.SetStringValue("S", "K", std::string(64 * 1024, 'x').c_str());
				Error error;
				const bool saved = si.Save(&error);
				std::printf("saved=%d dirty=%d error=[%s]\n", saved, si.IsDirty(), error.GetDescription().c_str());
				std::fflush(stdout);
				// Skip the destructor's second attempt so the output holds one save only.
				std::_Exit(saved ? 1 : 0);
				return 0;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		return child.output;
	}

	TEST_F(INISettingsTest, SaveIntoAnUnwritableFolderLeavesTheOldFile)
	{
		const std::filesystem::path folder = tmp / "locked";
		std::filesystem::create_directory(folder);
		const std::filesystem::path file = folder / "old.ini";
		writeFile(file, std::string("[S]\nK = old\n"));
		std::filesystem::permissions(folder,
			std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec | std::filesystem::perms::group_read |
				std::filesystem::perms::group_exec | std::filesystem::perms::others_read | std::filesystem::perms::others_exec);

		const std::string output = SaveInChild(file.string(),
			[]
			{
				// The super-user writes anywhere; an unprivileged account does not.
				if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
					std::_Exit(2);
			});
		std::filesystem::permissions(folder, std::filesystem::perms::owner_all);

		EXPECT_THAT(output, HasSubstr("saved=0 dirty=1 error=[mkstemp() failed: errno 13: Permission denied]"));
		EXPECT_THAT(output, HasSubstr("Failed to save settings to '" + file.string() + "'."));
		EXPECT_EQ(ReadText(file), "[S]\nK = old\n");
		EXPECT_THAT(FolderEntries(folder), ElementsAre("old.ini"));
	}

	TEST_F(INISettingsTest, FailedRenameRemovesTheTemporaryFile)
	{
		// A folder where the file should be cannot be replaced by a file.
		const std::filesystem::path target = tmp / "target.ini";
		std::filesystem::create_directory(target);
		writeFile(target / "inside", std::string("kept"));

		const std::string output = SaveInChild(target.string(), [] {});

		EXPECT_THAT(output, HasSubstr("saved=0 dirty=1 error=["));
		EXPECT_THAT(output, HasSubstr("Failed to rename '" + target.string() + "."));
		EXPECT_THAT(output, HasSubstr("' to '" + target.string() + "'"));
		EXPECT_THAT(output, Not(HasSubstr("Failed to save settings")));
		EXPECT_THAT(FolderEntries(tmp.path()), ElementsAre("target.ini"));
		EXPECT_EQ(ReadText(target / "inside"), "kept");
	}

	TEST_F(INISettingsTest, WriteErrorIsAFailedSaveNotACutOffFile)
	{
		const std::filesystem::path file = tmp / "full.ini";
		writeFile(file, std::string("[S]\nK = old\n"));

		// A file size limit below the new contents makes the writes fail, as a full disk would.
		const std::string output = SaveInChild(file.string(),
			[]
			{
				::signal(SIGXFSZ, SIG_IGN);
				const rlimit limit{4096, 4096};
				if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
					std::_Exit(2);
			});

		EXPECT_THAT(output, HasSubstr("saved=0 dirty=1 error=[INI SaveFile() failed: -3]"));
		EXPECT_THAT(output, HasSubstr("Failed to save settings to '" + file.string() + "'."));
		EXPECT_EQ(ReadText(file), "[S]\nK = old\n");
		EXPECT_THAT(FolderEntries(tmp.path()), ElementsAre("full.ini"));
	}

} // namespace
