// Where the emulator's folders end up: the data root under a sandboxed home or in portable mode,
// the configurable folders below their roots, their creation and the user's resource overrides.
#include "wexlo/config/EmuFolders.h"
#include "common/Error.h"
#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace
{

	namespace fs = std::filesystem;
	using quorel::testing::writeFile;
	using ::testing::HasSubstr;
	using ::testing::Not;

	// Keeps the real home folder out of reach: HOME and XDG_DATA_HOME point into the test's folder (or
	// are unset) and come back afterwards, and so do the folder globals.
	class EmuFoldersTest : public quorel::testing::TempDirTest
	{
	protected:
		// Runs before each test body, as GoogleTest builds a new fixture object per test. The old
		// values must be read before anything is overwritten, or the destructor would put the
		// sandbox's values back.
		EmuFoldersTest()
		{
			for (const char* name : {"HOME", "XDG_DATA_HOME"})
			{
				// getenv returns a pointer into the environment that a later setenv may
				// invalidate, so the value is copied into a string. An unset variable is kept as
				// nullopt, apart from one that is set but empty.
				const char* value = std::getenv(name);
				saved_env.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
			}
			// The temporary folder itself may be reached through links. Resolving it here lets the
			// tests compare plain strings with the resolved paths that end up in DataRoot.
			// canonical throws if the path does not exist.
			home = fs::canonical(tmp.path()) / "home";
			app = fs::canonical(tmp.path()) / "app";
			fs::create_directories(home);
			fs::create_directories(app);
			::setenv("HOME", home.c_str(), 1);
			::unsetenv("XDG_DATA_HOME");
			saved_app_root = EmuFolders::AppRoot;
			EmuFolders::AppRoot = app.string();
		}

		~EmuFoldersTest() override
		{
			for (const auto& [name, value] : saved_env)
			{
				// A variable that was unset at the start is removed again; setting it to an empty
				// string would leave it present for later tests.
				if (value)
					::setenv(name.c_str(), value->c_str(), 1);
				else
					::unsetenv(name.c_str());
			}
			EmuFolders::AppRoot = saved_app_root;
		}

		std::vector<std::pair<std::string, std::optional<std::string>>> saved_env;
		std::string saved_app_root;
		fs::path home, app;
	};

	TEST_F(EmuFoldersTest, DataRootIsTheUsersDataFolder)
	{
		Error error;
		ASSERT_TRUE(EmuFolders::SetDataDirectory(&error)) << error.GetDescription();
		EXPECT_EQ(EmuFolders::DataRoot, (home / ".local/share/WEXLO").string());
		EXPECT_EQ(EmuFolders::Settings, (home / ".local/share/WEXLO/inis").string());
		// The home folder starts empty, so this also shows that the call makes the missing parents
		// .local and share on the way to inis.
		EXPECT_TRUE(fs::is_directory(EmuFolders::Settings));

		const fs::path xdg = tmp / "xdg";
		fs::create_directories(xdg);
		::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
		ASSERT_TRUE(EmuFolders::SetDataDirectory(&error)) << error.GetDescription();
		// XDG_DATA_HOME replaces home/.local/share as a whole, so WEXLO sits directly below it.
		// The expectation is canonical because tmp was not resolved here, unlike home.
		EXPECT_EQ(EmuFolders::DataRoot, (fs::canonical(xdg) / "WEXLO").string());
		EXPECT_TRUE(fs::is_directory(fs::canonical(xdg) / "WEXLO/inis"));

		// A relative XDG_DATA_HOME is not a data folder by the desktop rules: the home folder's is used.
		::setenv("XDG_DATA_HOME", "relative/data", 1);
		ASSERT_TRUE(EmuFolders::SetDataDirectory(&error));
		EXPECT_EQ(EmuFolders::DataRoot, (home / ".local/share/WEXLO").string());

		// The home folder's links are resolved.
		const fs::path link = tmp / "home-link";
		fs::create_directory_symlink(home, link);
		::setenv("HOME", link.c_str(), 1);
		::unsetenv("XDG_DATA_HOME");
		ASSERT_TRUE(EmuFolders::SetDataDirectory(&error));
		// HOME now names home-link, yet the result must be spelled with the link's target:
		// home/.local/share/WEXLO and not home-link/.local/share/WEXLO.
		EXPECT_EQ(EmuFolders::DataRoot, (home / ".local/share/WEXLO").string());
	}

	TEST_F(EmuFoldersTest, PortableMarkersPutTheDataBesideTheApplication)
	{
		// The text in portable.txt may name a folder below the application. Blanks and line breaks
		// are trimmed at both ends but kept inside, so "  \n\tuser data \n\n" gives app/"user
		// data", while an empty file gives app itself. For portable.ini its presence is enough:
		// the contents do not change the folder.
		const struct
		{
			const char* marker;
			const char* contents;
			fs::path expected;
		} rows[] = {
			{"portable.txt", "", app},
			{"portable.txt", "  \n\tuser data \n\n", app / "user data"},
			{"portable.ini", "[Anything]\nKey = 1\n", app},
		};
		for (const auto& row : rows)
		{
			SCOPED_TRACE(::testing::Message() << row.marker << " holding \"" << row.contents << "\"");
			// Both markers go before each row, so that a row sees only its own. fs::remove just
			// returns false when the file is not there, as on the first pass.
			fs::remove(app / "portable.txt");
			fs::remove(app / "portable.ini");
			writeFile(app / row.marker, std::string_view(row.contents));
			Error error;
			ASSERT_TRUE(EmuFolders::SetDataDirectory(&error)) << error.GetDescription();
			EXPECT_EQ(EmuFolders::DataRoot, row.expected.string());
			EXPECT_EQ(EmuFolders::Settings, (row.expected / "inis").string());
			EXPECT_TRUE(fs::is_directory(row.expected / "inis"));
		}
		// HOME is valid during all the rows, so the missing .local shows that a marker wins over
		// the home folder and that nothing is created there as a side effect.
		EXPECT_FALSE(fs::exists(home / ".local"));
	}

	TEST_F(EmuFoldersTest, NoHomeAndNoMarkerMeansTheApplicationFolder)
	{
		::unsetenv("HOME");
		// The constructor has already unset XDG_DATA_HOME and no marker was written into app, so
		// no other source for the data root is left.
		Error error;
		ASSERT_TRUE(EmuFolders::SetDataDirectory(&error)) << error.GetDescription();
		EXPECT_EQ(EmuFolders::DataRoot, app.string());
	}

	TEST_F(EmuFoldersTest, DataRootThatCannotBeMadeIsReported)
	{
		// A regular file stands where a parent folder is needed, so WEXLO cannot be created below
		// it. This fails for every user, whereas a folder without write permission would not stop
		// root.
		writeFile(tmp / "not-a-folder", std::string_view("file"));
		::setenv("XDG_DATA_HOME", (tmp / "not-a-folder").c_str(), 1);
		Error error;
		EXPECT_FALSE(EmuFolders::SetDataDirectory(&error));
		EXPECT_THAT(error.GetDescription(), HasSubstr("mkdir() failed: "));
	}

	TEST_F(EmuFoldersTest, ConfigurableFoldersResolveBelowTheirRoots)
	{
		// The roots are set by hand and not through SetDataDirectory, so that the expected paths
		// are fixed strings.
		EmuFolders::DataRoot = "/data";
		EmuFolders::Settings = "/data/inis";
		MemorySettingsInterface si;
		EmuFolders::SetDefaults(si);
		// Covers and per-game settings have no written default; the loader's own names apply.
		EXPECT_FALSE(si.ContainsValue("Folders", "Covers"));
		EXPECT_FALSE(si.ContainsValue("Folders", "GameSettings"));
		EmuFolders::LoadConfig(si);

		// Most folders hang off DataRoot, but the two debugger folders hang off Settings and so
		// land below /data/inis. The table holds pointers to the globals, so each comparison reads
		// the loaded value itself.
		const std::pair<const std::string*, const char*> expected[] = {
			{&EmuFolders::Bios, "/data/bios"},
			{&EmuFolders::Snapshots, "/data/snaps"},
			{&EmuFolders::Savestates, "/data/sstates"},
			{&EmuFolders::MemoryCards, "/data/memcards"},
			{&EmuFolders::Logs, "/data/logs"},
			{&EmuFolders::Cheats, "/data/cheats"},
			{&EmuFolders::Patches, "/data/patches"},
			{&EmuFolders::Covers, "/data/covers"},
			{&EmuFolders::GameSettings, "/data/gamesettings"},
			{&EmuFolders::UserResources, "/data/resources"},
			{&EmuFolders::Cache, "/data/cache"},
			{&EmuFolders::Textures, "/data/textures"},
			{&EmuFolders::InputProfiles, "/data/inputprofiles"},
			{&EmuFolders::Videos, "/data/videos"},
			{&EmuFolders::DebuggerLayouts, "/data/inis/debuggerlayouts"},
			{&EmuFolders::DebuggerSettings, "/data/inis/debuggersettings"},
		};
		for (const auto& [folder, path] : expected)
			EXPECT_EQ(*folder, path);

		// An absolute path is taken as it is, and a relative one is joined to the root of its
		// folder: "cards/slot" becomes /data/cards/slot, and "layouts" becomes /data/inis/layouts
		// because its root is Settings.
		si.SetStringValue("Folders", "Bios", "/elsewhere/bios");
		si.SetStringValue("Folders", "MemoryCards", "cards/slot");
		si.SetStringValue("Folders", "DebuggerLayouts", "layouts");
		EmuFolders::LoadConfig(si);
		EXPECT_EQ(EmuFolders::Bios, "/elsewhere/bios");
		EXPECT_EQ(EmuFolders::MemoryCards, "/data/cards/slot");
		EXPECT_EQ(EmuFolders::DebuggerLayouts, "/data/inis/layouts");
	}

	TEST_F(EmuFoldersTest, SetDefaultsWritesTheFourteenFolderKeysInOrder)
	{
		const fs::path path = tmp / "folders.ini";
		{
			// The inner block ends the settings object's life before the file is read back.
			INISettingsInterface ini(path.string());
			EmuFolders::SetDefaults(ini);
			ASSERT_TRUE(ini.Save());
		}
		const std::vector<std::uint8_t> bytes = quorel::testing::readFile(path);
		// Comparing the whole file pins the order and spacing of the keys, and also that Covers
		// and GameSettings are not written.
		EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
			"[Folders]\n"
			"Bios = bios\n"
			"Snapshots = snaps\n"
			"Savestates = sstates\n"
			"MemoryCards = memcards\n"
			"Logs = logs\n"
			"Cheats = cheats\n"
			"Patches = patches\n"
			"UserResources = resources\n"
			"Cache = cache\n"
			"Textures = textures\n"
			"InputProfiles = inputprofiles\n"
			"Videos = videos\n"
			"DebuggerLayouts = debuggerlayouts\n"
			"DebuggerSettings = debuggersettings\n");
	}

	TEST_F(EmuFoldersTest, LoadConfigLogsEveryFolder)
	{
		const auto child = quorel::testing::RunWithLog(
			[]
			{
				EmuFolders::DataRoot = "/d";
				EmuFolders::Settings = "/d/inis";
				EmuFolders::Resources = "/res";
				// Left empty on purpose: with no Folders keys at all, the loader has to supply
				// each name itself, and these match the names SetDefaults writes.
				MemorySettingsInterface si;
				EmuFolders::LoadConfig(si);
				return 0;
			});
		// The whole output is compared, so an added, missing or reordered line fails the test.
		// Resources is logged as the /res set above, since LoadConfig leaves it alone and reads
		// only the user's folder from the settings.
		EXPECT_EQ(child.output,
			"BIOS Directory: /d/bios\n"
			"Snapshots Directory: /d/snaps\n"
			"Savestates Directory: /d/sstates\n"
			"MemoryCards Directory: /d/memcards\n"
			"Logs Directory: /d/logs\n"
			"Cheats Directory: /d/cheats\n"
			"Patches Directory: /d/patches\n"
			"Covers Directory: /d/covers\n"
			"Game Settings Directory: /d/gamesettings\n"
			"Resources Directory: /res\n"
			"User Resources Directory: /d/resources\n"
			"Cache Directory: /d/cache\n"
			"Textures Directory: /d/textures\n"
			"Input Profile Directory: /d/inputprofiles\n"
			"Video Dumping Directory: /d/videos\n"
			"Debugger Layouts Directory: /d/inis/debuggerlayouts\n"
			"Debugger Settings Directory: /d/inis/debuggersettings\n");
	}

	TEST_F(EmuFoldersTest, EnsureFoldersExistCreatesEveryFolderItCan)
	{
		const fs::path data = tmp / "data";
		fs::create_directories(data);
		EmuFolders::DataRoot = data.string();
		EmuFolders::Settings = (data / "inis").string();
		MemorySettingsInterface si;
		// Has to follow the two assignments above, because the folder paths are built from
		// DataRoot and Settings at load time. EnsureFoldersExist then works on those stored paths.
		EmuFolders::LoadConfig(si);
		ASSERT_TRUE(EmuFolders::EnsureFoldersExist());
		for (const char* name :
			{"bios", "inis", "snaps", "sstates", "memcards", "logs", "cheats", "patches", "covers", "gamesettings", "resources",
				"cache", "textures", "inputprofiles", "videos", "inis/debuggerlayouts", "inis/debuggersettings"})
			EXPECT_TRUE(fs::is_directory(data / name)) << name;
		EXPECT_TRUE(EmuFolders::EnsureFoldersExist()); // existing folders are fine

		// One folder that cannot be made fails the call but not the folders after it.
		fs::remove_all(data);
		// remove_all took the data root as well, so it is made again to hold the blocking file.
		// The folder globals still hold their paths and need no second LoadConfig.
		fs::create_directories(data);
		// A file already has the name bios, so that folder cannot be created.
		writeFile(data / "bios", std::string_view("a file"));
		EXPECT_FALSE(EmuFolders::EnsureFoldersExist());
		EXPECT_TRUE(fs::is_directory(data / "videos"));
		EXPECT_TRUE(fs::is_directory(data / "inis/debuggersettings"));
	}

	TEST_F(EmuFoldersTest, UserResourceFilesOverrideTheShippedOnes)
	{
		const fs::path shipped = tmp / "shipped";
		const fs::path user = tmp / "user";
		// Only the user's folder gets a file. Nothing is written below shipped, so the
		// GameIndex.yaml lookup shows that the shipped path is returned without the file having to
		// exist.
		writeFile(user / "fonts/font.ttf", std::string_view("user font"));

		const auto child = quorel::testing::RunWithLog(
			[&]
			{
				EmuFolders::Resources = shipped.string();
				EmuFolders::UserResources = user.string();
				const std::string found = EmuFolders::GetOverridableResourcePath("fonts/font.ttf");
				const std::string fallback = EmuFolders::GetOverridableResourcePath("GameIndex.yaml");
				std::printf("found=%s\nfallback=%s\n", found.c_str(), fallback.c_str());
				// The same folder for both: nothing to announce.
				EmuFolders::Resources = user.string();
				std::printf("same=%s\n", EmuFolders::GetOverridableResourcePath("fonts/font.ttf").c_str());
				return 0;
			});
		// Log lines and printed text arrive in one stream. The announcement comes first because
		// both lookups run before the first printf, and it appears once: neither the fallback nor
		// the lookup with equal folders logs anything.
		EXPECT_EQ(child.output,
			"Using user-provided resource file fonts/font.ttf\n"
			"found=" +
				(user / "fonts/font.ttf").string() + "\n" + "fallback=" + (shipped / "GameIndex.yaml").string() + "\n" +
				"same=" + (user / "fonts/font.ttf").string() + "\n");
	}

	TEST_F(EmuFoldersTest, AppRootIsTheProgramsFolder)
	{
		const auto child = quorel::testing::RunWithLog(
			[]
			{
				// Replaces the sandbox's AppRoot with the real program's folder; the fixture's
				// destructor puts the earlier value back.
				EmuFolders::SetAppRoot();
				std::printf("root=%s\n", EmuFolders::AppRoot.c_str());
				return 0;
			});
		// On Linux this link leads to the running executable. For a program at /x/bin/t the
		// expected root is /x/bin, the parent folder without a trailing slash.
		const fs::path program = fs::read_symlink("/proc/self/exe");
		EXPECT_THAT(child.output, HasSubstr("Program Path: " + program.string() + "\n"));
		EXPECT_THAT(child.output, HasSubstr("AppRoot Directory: " + program.parent_path().string() + "\n"));
		EXPECT_THAT(child.output, HasSubstr("root=" + program.parent_path().string() + "\n"));
	}

	TEST_F(EmuFoldersTest, DataDirectoryIsLogged)
	{
		// Passing no Error object is allowed. The bool result becomes the exit code, 0 for
		// success, so it can be checked outside the lambda.
		const auto child = quorel::testing::RunWithLog([] { return EmuFolders::SetDataDirectory(nullptr) ? 0 : 1; });
		EXPECT_EQ(child.exitCode, 0);
		EXPECT_EQ(child.output, "DataRoot Directory: " + (home / ".local/share/WEXLO").string() + "\n");
	}

} // namespace
