// The game list on disc images and executables the tests make, a game database of its own and
// folders of its own: identification, regions, custom properties, excluded folders, the cache file,
// the played-time file (also shared by two processes), the time formats, and covers, found and
// downloaded from a responder on the loopback interface.
#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "common/ProgressCallback.h"
#include "common/StringUtil.h"
#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/support/executable_fixtures.h"
#include "wexlo/config/Host.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/gamelist/GameList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

using GameDatabaseSchema::Compatibility;
using GameList::Entry;
using GameList::EntryType;
using GameList::Region;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace
{
	// The database is read once per process, from the resources folder of the first test that asks.
	const std::string& DatabaseFolder()
	{
		// A local static, so the file is written on the first call and the same folder is returned
		// afterwards. The process id in its name keeps test processes that run side by side apart.
		static const std::string folder = []
		{
			const std::filesystem::path dir =
				std::filesystem::temp_directory_path() / ("game-list-db-" + std::to_string(::getpid()));
			// The entries differ on purpose: just the first has a sort name and an English name,
			// so the others must come out empty. The ratings 5, 3 and 6 are expected as Playable,
			// Menu and Perfect.
			quorel::testing::writeFile(dir / "GameIndex.yaml",
				"SLUS-99001:\n  name: \"Racing: Test\"\n  name-sort: \"Racing Test, The\"\n  name-en: \"Racing Test EN\"\n"
				"  region: \"NTSC-U\"\n  compat: 5\n"
				"SLES-99002:\n  name: \"Euro Racer\"\n  region: \"PAL-SWI\"\n  compat: 3\n"
				"SCPS-99003:\n  name: \"Pocket Racer\"\n  region: \"NTSC-J\"\n  compat: 6\n");
			return dir.string();
		}();
		return folder;
	}

	// A minimal executable altered to have the given CRC, which the tests then expect back from
	// the list. Distinct values tell the fixtures apart.
	std::vector<u8> ElfWithCrc(u32 crc)
	{
		std::vector<u8> bytes = wexlo_test::MakeElf({});
		wexlo_test::SetCrc(&bytes, crc);
		return bytes;
	}

	// The two files that make a disc bootable. With BOOT2 the list is expected to see a PS2 disc,
	// with BOOT a PS1 disc. The executable's name gives the serial: SLUS_990.01 is reported as
	// SLUS-99001.
	std::map<std::string, std::vector<u8>> GameFiles(const std::string& boot_key, const std::string& elf_name, u32 crc)
	{
		return {{"SYSTEM.CNF", wexlo_test::Bytes(boot_key + " = cdrom0:\\" + elf_name + ";1\nVER = 1.01\n")},
			{elf_name, ElfWithCrc(crc)}};
	}

	// One record of the cache file as the list writes it.
	struct CacheRecord
	{
		// The members are grouped by type and do not follow the file. On disk come the five
		// strings in this order, then type, region, total_size, last_modified, crc and compat. A
		// string is a 32-bit length and its bytes without a terminator, so a record takes 43 bytes
		// plus its text.
		std::string path, serial, title, title_sort, title_en;
		u8 type = 0, region = 0, compat = 0;
		s64 total_size = 0, last_modified = 0;
		u32 crc = 0;
	};

	struct CacheFile
	{
		// Both stay 0 when the file is too short for a header.
		u32 magic = 0, version = 0;
		std::vector<CacheRecord> records;
		// Bytes left after the last whole record.
		size_t rest = 0;
	};

	// Reads the cache with a parser of its own, so a mistake in the list's writer cannot be hidden
	// by the same mistake in its reader. Numbers are copied in the byte order of the host.
	CacheFile ReadCache(const std::filesystem::path& path)
	{
		const std::vector<u8> bytes = quorel::testing::readFile(path);
		CacheFile cache;
		size_t pos = 0;
		// Reads n bytes and moves on, or returns false and leaves pos where it was.
		auto take = [&](void* out, size_t n)
		{
			if (pos + n > bytes.size())
				return false;
			std::memcpy(out, bytes.data() + pos, n);
			pos += n;
			return true;
		};
		auto take_string = [&](std::string* out)
		{
			// After a length that reaches past the end, pos already stands behind the length
			// field. The caller therefore measures the rest from the start of the record, not from
			// pos.
			u32 length;
			if (!take(&length, 4) || pos + length > bytes.size())
				return false;
			out->assign(reinterpret_cast<const char*>(bytes.data() + pos), length);
			pos += length;
			return true;
		};
		if (!take(&cache.magic, 4) || !take(&cache.version, 4))
			return cache;
		// Ends at the first record that cannot be read whole. At a clean end the first string
		// already fails with start at the file size, which gives a rest of 0.
		for (;;)
		{
			// Where the record begins, for counting the bytes of a broken one.
			const size_t start = pos;
			CacheRecord r;
			if (!take_string(&r.path) || !take_string(&r.serial) || !take_string(&r.title) || !take_string(&r.title_sort) ||
				!take_string(&r.title_en) || !take(&r.type, 1) || !take(&r.region, 1) || !take(&r.total_size, 8) ||
				!take(&r.last_modified, 8) || !take(&r.crc, 4) || !take(&r.compat, 1))
			{
				// Counts the broken record from its first byte: a file cut 10 bytes into a record
				// gives 10, whichever field was being read.
				cache.rest = bytes.size() - start;
				return cache;
			}
			cache.records.push_back(std::move(r));
		}
	}

	// One line of the played-time file, always 75 bytes for a serial of up to 32 characters: 32 +
	// 1 + 20 + 1 + 20 and the newline. The fixed length is what lets a line be replaced where it
	// stands.
	std::string PlayedLine(const std::string& serial, u64 total, u64 last)
	{
		char buf[128];
		std::snprintf(buf, sizeof(buf), "%-32s %-20llu %-20llu\n", serial.c_str(), static_cast<unsigned long long>(total),
			static_cast<unsigned long long>(last));
		return buf;
	}

	std::string ReadText(const std::filesystem::path& path)
	{
		const std::vector<u8> bytes = quorel::testing::readFile(path);
		return std::string(bytes.begin(), bytes.end());
	}

	// The assertion leaves just this helper when it fails; the calling test goes on and records
	// the failure.
	void SetModificationTime(const std::string& path, std::time_t seconds)
	{
		// Access time and modification time, both set to the same whole second.
		const timespec times[2] = {{seconds, 0}, {seconds, 0}};
		ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
	}

	// Points the global folders and the base settings layer at things the test owns, and puts the
	// old values back afterwards. The game list itself is global to the process, so tests should
	// not assume that it starts empty.
	class GameListTest : public quorel::testing::TempDirTest
	{
	protected:
		void SetUp() override
		{
			// TearDown restores by index, so the order here and there must agree.
			m_saved = {
				EmuFolders::Cache, EmuFolders::Settings, EmuFolders::Covers, EmuFolders::GameSettings, EmuFolders::Resources};
			EmuFolders::Cache = (tmp / "cache").string();
			EmuFolders::Settings = (tmp / "settings").string();
			EmuFolders::Covers = (tmp / "covers").string();
			EmuFolders::GameSettings = (tmp / "gamesettings").string();
			EmuFolders::Resources = DatabaseFolder();
			// The covers folder is left out, so a test that places covers by hand has to create
			// it.
			for (const std::string* folder : {&EmuFolders::Cache, &EmuFolders::Settings, &EmuFolders::GameSettings})
				std::filesystem::create_directories(*folder);
			// Kept for TearDown, which has to reinstate the layer that was there before.
			m_previous_base = Host::Internal::GetBaseSettingsLayer();
			Host::Internal::SetBaseSettingsLayer(&m_base);
			// A cache left open by an earlier test in this process goes.
			GameList::DeleteCacheFile();
		}
		void TearDown() override
		{
			// Comes first, while the cache folder still points into the test's own directory.
			GameList::DeleteCacheFile();
			// The layer is a member of the fixture, so the global pointer must be moved off it
			// before the fixture is destroyed.
			Host::Internal::SetBaseSettingsLayer(m_previous_base);
			EmuFolders::Cache = m_saved[0];
			EmuFolders::Settings = m_saved[1];
			EmuFolders::Covers = m_saved[2];
			EmuFolders::GameSettings = m_saved[3];
			EmuFolders::Resources = m_saved[4];
		}

		// Makes a disc image below the games folder and returns its path. The DVD of the
		// identification test asks for 460000 sectors, which at 2048 bytes each is about 942 MB
		// and more than a CD holds.
		std::string Iso(const std::string& name, const std::map<std::string, std::vector<u8>>& files, u64 sectors = 0)
		{
			const std::filesystem::path path = tmp / "games" / name;
			// The name may contain a folder, as in "hidden/Euro.iso".
			std::filesystem::create_directories(path.parent_path());
			wexlo_test::MakeIso(path, files, sectors);
			return path.string();
		}

		std::string File(const std::string& name, const std::vector<u8>& bytes)
		{
			const std::filesystem::path path = tmp / "games" / name;
			quorel::testing::writeFile(path, bytes);
			return path.string();
		}

		std::filesystem::path PlayedTimeFile() const { return tmp / "settings" / "playtime.dat"; }

		// Empty unless a test fills it; the test of excluded folders stores its list here.
		MemorySettingsInterface m_base;
		SettingsInterface* m_previous_base = nullptr;
		std::array<std::string, 5> m_saved;
	};

	// Region texts are matched by prefix, and several regions are prefixes of others, so the
	// longest one has to win.
	TEST_F(GameListTest, NamesAndDatabaseRegionsByTheirLongestPrefix)
	{
		struct Row
		{
			const char* text;
			Region region;
		};
		// PAL-SWI also begins with PAL-SW and PAL-S and must yield neither. Text after a known
		// prefix is ignored, as in NTSC-U/C and PAL-AF-ZA. NTSC-H and PAL-U are just the
		// beginnings of names and give Other, as does the empty text.
		const Row rows[] = {
			{"NTSC-U", Region::NTSC_U},
			{"NTSC-U/C", Region::NTSC_U},
			{"NTSC-HK", Region::NTSC_HK},
			{"NTSC-H", Region::Other},
			{"NTSC-J", Region::NTSC_J},
			{"PAL-AF", Region::PAL_AF},
			{"PAL-AF-ZA", Region::PAL_AF},
			{"PAL-AU", Region::PAL_AU},
			{"PAL-A", Region::PAL_A},
			{"PAL-FI", Region::PAL_FI},
			{"PAL-F", Region::PAL_F},
			{"PAL-SWI", Region::PAL_SWI},
			{"PAL-SW", Region::PAL_SW},
			{"PAL-SC", Region::PAL_SC},
			{"PAL-S", Region::PAL_S},
			{"PAL-PL", Region::PAL_PL},
			{"PAL-U", Region::Other},
			{"", Region::Other},
		};
		for (const Row& row : rows)
			EXPECT_EQ(GameList::ParseDatabaseRegion(row.text), row.region) << row.text;

		EXPECT_STREQ(GameList::EntryTypeToString(EntryType::ELF, false), "ELF");
		EXPECT_STREQ(GameList::EntryTypeToString(EntryType::PS1Disc, true), "PS1 Disc");
		EXPECT_STREQ(GameList::RegionToString(Region::PAL_SWI, false), "PAL-SWI");
		EXPECT_STREQ(GameList::RegionToString(Region::Other, false), "Other");
		EXPECT_STREQ(GameList::RegionToFlagFilename(Region::PAL_SC), "scn");
		EXPECT_STREQ(GameList::RegionToFlagFilename(Region::PAL_UK), "gb");
		EXPECT_STREQ(GameList::EntryCompatibilityRatingToString(Compatibility::InGame, false), "In-Game");
		// A value outside the named ratings gives an empty text.
		EXPECT_STREQ(GameList::EntryCompatibilityRatingToString(static_cast<Compatibility>(7), false), "");
		// Square brackets delimit section names in an INI file, so a path used as one has them
		// replaced by doubled braces.
		EXPECT_EQ(GameList::EncodeIniKey("/g/a [b]/c[d].iso"), "/g/a {{b}}/c{{d}}.iso");
	}

	TEST_F(GameListTest, DiscsAndExecutablesAreIdentifiedThroughTheDriveAndTheDatabase)
	{
		// A DVD (too big for a CD, sparse), a CD, a PlayStation CD, a disc of an unknown game, a disc
		// that holds no game, and a bare executable.
		const std::string dvd = Iso("Racing DVD.iso", GameFiles("BOOT2", "SLUS_990.01", 0xD1D1), 460000);
		const std::string cd = Iso("Euro.iso", GameFiles("BOOT2", "SLES_990.02", 0xC2C2));
		const std::string psx = Iso("Pocket.iso", GameFiles("BOOT", "SCPS_990.03", 0xC3C3));
		const std::string unknown = Iso("Mystery Game.iso", GameFiles("BOOT2", "SLUS_990.99", 0xC4C4));
		const std::string blank = Iso("Blank.iso", {{"README.TXT", wexlo_test::Bytes("nothing to play")}});
		const std::string elf = File("Homebrew.ELF", ElfWithCrc(0xE1E1));
		// A fatal failure inside a helper returns from that helper alone, so the test has to ask
		// for it before using the files.
		ASSERT_FALSE(HasFatalFailure());

		struct Row
		{
			std::string path;
			EntryType type;
			const char* serial;
			const char* title;
			const char* title_sort;
			const char* title_en;
			Region region;
			Compatibility compat;
			u32 crc;
		};
		// The unknown game and the executable have no database entry: their titles come from the
		// file name without its extension, and region and rating stay Other and Unknown. The disc
		// without a game is handled after the loop.
		const Row rows[] = {
			{dvd, EntryType::PS2Disc, "SLUS-99001", "Racing: Test", "Racing Test, The", "Racing Test EN", Region::NTSC_U,
				Compatibility::Playable, 0xD1D1},
			{cd, EntryType::PS2Disc, "SLES-99002", "Euro Racer", "", "", Region::PAL_SWI, Compatibility::Menu, 0xC2C2},
			{psx, EntryType::PS1Disc, "SCPS-99003", "Pocket Racer", "", "", Region::NTSC_J, Compatibility::Perfect, 0xC3C3},
			{unknown, EntryType::PS2Disc, "SLUS-99099", "Mystery Game", "", "", Region::Other, Compatibility::Unknown, 0xC4C4},
			{elf, EntryType::ELF, "", "Homebrew", "", "", Region::Other, Compatibility::Unknown, 0xE1E1},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.path);
			ASSERT_TRUE(GameList::RescanPath(row.path));
			// Taken after the rescan and held while the entry pointer is in use. It is released at
			// the end of the pass, before the next rescan changes the list.
			auto lock = GameList::GetLock();
			// Looking up the path in capitals shows that the search ignores case, while the entry
			// keeps the path as it was given.
			std::string upper = row.path;
			for (char& ch : upper)
				ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
			const Entry* entry = GameList::GetEntryForPath(upper);
			ASSERT_NE(entry, nullptr);
			EXPECT_EQ(entry->path, row.path);
			EXPECT_EQ(entry->type, row.type);
			EXPECT_EQ(entry->serial, row.serial);
			EXPECT_EQ(entry->title, row.title);
			EXPECT_EQ(entry->title_sort, row.title_sort);
			EXPECT_EQ(entry->title_en, row.title_en);
			EXPECT_EQ(entry->region, row.region);
			EXPECT_EQ(entry->compatibility_rating, row.compat);
			EXPECT_EQ(entry->crc, row.crc);
			// The DVD image is sparse, but file_size reports its full length and not the blocks in
			// use, and the entry has to agree.
			EXPECT_EQ(entry->total_size, static_cast<s64>(std::filesystem::file_size(row.path)));
			struct stat st;
			ASSERT_EQ(::stat(row.path.c_str(), &st), 0);
			EXPECT_EQ(entry->last_modified_time, st.st_mtime);
			// The serial is searched without regard to case as well, and must lead to the same
			// entry. For the executable the serial is empty and the CRC has to do the work.
			EXPECT_EQ(GameList::GetEntryBySerialAndCRC(StringUtil::toLower(row.serial), row.crc), entry);
		}

		// The disc without a game is cached, not listed; the serial and CRC of a file outside the list
		// come from identifying it afresh.
		ASSERT_TRUE(GameList::RescanPath(blank));
		// The rescan succeeded, yet there is no entry for the disc.
		EXPECT_EQ(GameList::GetEntryForPath(blank), nullptr);
		const CacheFile cache = ReadCache(tmp / "cache" / "gamelist.cache");
		// Guards the calls of back() below, which need at least one record.
		ASSERT_FALSE(cache.records.empty());
		// New records go to the end of the file, so the disc scanned last is the last record.
		EXPECT_EQ(cache.records.back().path, blank);
		EXPECT_EQ(cache.records.back().type, static_cast<u8>(EntryType::Invalid));
		EXPECT_EQ(cache.records.back().total_size, 0);

		// Has the serial of the first disc but another CRC, so an answer taken from the listed
		// entry would show 0xD1D1.
		const std::string other = Iso("Other.iso", GameFiles("BOOT2", "SLUS_990.01", 0xABAB));
		std::string serial;
		u32 crc = 0;
		ASSERT_TRUE(GameList::GetSerialAndCRCForFilename(other, &serial, &crc));
		EXPECT_EQ(serial, "SLUS-99001");
		EXPECT_EQ(crc, 0xABABu);
		// Asking for the serial must not add the file to the list.
		EXPECT_EQ(GameList::GetEntryForPath(other), nullptr);
		// A file that does not exist makes both calls return false.
		EXPECT_FALSE(GameList::GetSerialAndCRCForFilename((tmp / "games" / "none.iso").string(), &serial, &crc));
		EXPECT_FALSE(GameList::RescanPath((tmp / "games" / "none.iso").string()));
	}

	// An executable carries no serial. The settings file named after its CRC can give it a disc,
	// from which serial, region and rating are taken.
	TEST_F(GameListTest, AnExecutableTakesTheIdentityOfTheDiscItsSettingsName)
	{
		const std::string dvd = Iso("Racing.iso", GameFiles("BOOT2", "SLUS_990.01", 0xD1D1));
		const std::string elf = File("patched.elf", ElfWithCrc(0x00C0FFEE));
		ASSERT_FALSE(HasFatalFailure());
		// The file name is the CRC as eight capital hex digits with leading zeros. It has to exist
		// before the scan that reads it.
		quorel::testing::writeFile(tmp / "gamesettings" / "00C0FFEE.ini", "[EmuCore]\nDiscPath = " + dvd + "\n");

		ASSERT_TRUE(GameList::RescanPath(elf));
		auto lock = GameList::GetLock();
		const Entry* entry = GameList::GetEntryForPath(elf);
		ASSERT_NE(entry, nullptr);
		EXPECT_EQ(entry->type, EntryType::ELF);
		EXPECT_EQ(entry->serial, "SLUS-99001");
		// The title still comes from the executable's file name and the CRC from its contents;
		// neither is taken from the disc.
		EXPECT_EQ(entry->title, "patched");
		EXPECT_EQ(entry->region, Region::NTSC_U);
		EXPECT_EQ(entry->compatibility_rating, Compatibility::Playable);
		EXPECT_EQ(entry->crc, 0x00C0FFEEu);
	}

	TEST_F(GameListTest, CustomPropertiesAndExcludedFolders)
	{
		// The brackets in the folder name make the custom title depend on the encoded section
		// name: unencoded they would upset the INI section.
		const std::string titled = Iso("a [USA]/Euro.iso", GameFiles("BOOT2", "SLES_990.02", 0x1));
		// This serial and the next are not in the database, so without a custom property their
		// region would be Other.
		const std::string regioned = Iso("Mystery.iso", GameFiles("BOOT2", "SLUS_990.98", 0x2));
		const std::string ignored = Iso("Mystery2.iso", GameFiles("BOOT2", "SLUS_990.97", 0x3));
		const std::string excluded = Iso("hidden/Euro.iso", GameFiles("BOOT2", "SLES_990.02", 0x4));
		ASSERT_FALSE(HasFatalFailure());
		INISettingsInterface props((tmp / "settings" / "custom_properties.ini").string());
		props.SetStringValue(GameList::EncodeIniKey(titled.c_str()).c_str(), "Title", "My Euro");
		// The last check but a few expects 29 as PAL_UK; the 30 given to the next disc leaves it
		// at Other.
		props.SetIntValue(GameList::EncodeIniKey(regioned.c_str()).c_str(), "Region", 29);
		props.SetIntValue(GameList::EncodeIniKey(ignored.c_str()).c_str(), "Region", 30);
		// Must be on disk before the scans, as the list reads its own copy of the file.
		ASSERT_TRUE(props.Save());
		// The empty string is there on purpose: taken as a folder prefix it would match every
		// path, and the three other discs could not be scanned.
		m_base.SetStringList("GameList", "ExcludedPaths", {"", (tmp / "games" / "hidden").string()});

		for (const std::string* path : {&titled, &regioned, &ignored})
			ASSERT_TRUE(GameList::RescanPath(*path));
		EXPECT_FALSE(GameList::RescanPath(excluded));

		auto lock = GameList::GetLock();
		EXPECT_EQ(GameList::GetEntryForPath(titled)->title, "My Euro");
		// A custom title replaces the title alone; the region still comes from the database.
		EXPECT_EQ(GameList::GetEntryForPath(titled)->region, Region::PAL_SWI);
		EXPECT_EQ(GameList::GetCustomTitleForPath(titled), "My Euro");
		EXPECT_EQ(GameList::GetEntryForPath(regioned)->region, Region::PAL_UK);
		EXPECT_EQ(GameList::GetEntryForPath(ignored)->region, Region::Other);
		EXPECT_EQ(GameList::GetEntryForPath(excluded), nullptr);
		// Without a custom title the answer is an empty string, not the title from the database.
		EXPECT_EQ(GameList::GetCustomTitleForPath(excluded), "");
	}

	// Runs the steps in a child process and returns a different exit code for each, so the code
	// printed on failure names the step.
	TEST_F(GameListTest, TheCacheIsReplacedWhenOfAnotherVersionAndRewrittenByARescan)
	{
		const std::filesystem::path cache_path = tmp / "cache" / "gamelist.cache";
		// The right signature with version 33, where the list writes 34, so the version check has
		// to reject the file.
		std::vector<u8> old_cache = {'G', 'L', 'C', 'E'};
		wexlo_test::Put32(&old_cache, 4, 33);
		// Filler behind the eight header bytes. Read as a record, its first string would claim a
		// length of 0x5A5A5A5A.
		old_cache.resize(64, 0x5A);
		quorel::testing::writeFile(cache_path, old_cache);

		const std::string game = Iso("Euro.iso", GameFiles("BOOT2", "SLES_990.02", 0x77));
		ASSERT_FALSE(HasFatalFailure());
		// A fixed time that can be recognised in the record and moved later.
		SetModificationTime(game, 1'700'000'000);
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[&]
			{
				if (!GameList::RescanPath(game))
					return 1;
				// The entry appended at the scan, then the whole list written anew.
				const CacheFile after_first = ReadCache(cache_path);
				// The magic number is the four bytes G, L, C, E read as a little-endian word.
				if (after_first.magic != 0x45434C47 || after_first.version != 34 || after_first.rest != 0)
					return 2;
				// Compared with the list's own count and not with 1, so entries from other tests
				// in the same process do no harm.
				if (after_first.records.size() != GameList::GetEntryCount() || after_first.records.back().path != game ||
					after_first.records.back().last_modified != 1'700'000'000)
					return 3;

				// A later time makes the file count as changed. The second scan must replace the
				// entry, so the count stays the same.
				SetModificationTime(game, 1'700'000'500);
				const u32 count = GameList::GetEntryCount();
				if (!GameList::RescanPath(game) || GameList::GetEntryCount() != count)
					return 4;
				const CacheFile after_second = ReadCache(cache_path);
				// A record appended for the second scan, without rewriting the file, would give
				// count + 1.
				if (after_second.records.size() != count || after_second.rest != 0)
					return 5;
				// The rewritten file must also keep the order of the list.
				for (u32 i = 0; i < count; i++)
				{
					if (after_second.records[i].path != GameList::GetEntryByIndex(i)->path)
						return 6;
				}
				const CacheRecord& last = after_second.records.back();
				if (last.path != game || last.last_modified != 1'700'000'500 || last.serial != "SLES-99002" ||
					last.title != "Euro Racer" || last.region != static_cast<u8>(Region::PAL_SWI) || last.crc != 0x77 ||
					last.compat != static_cast<u8>(Compatibility::Menu) || last.type != static_cast<u8>(EntryType::PS2Disc))
					return 7;
				GameList::DeleteCacheFile();
				return std::filesystem::exists(cache_path) ? 8 : 0;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_THAT(child.output, HasSubstr("Creating new game list cache file: '" + cache_path.string() + "'"));
		EXPECT_THAT(child.output, HasSubstr("Scanning '" + game + "'..."));
		EXPECT_THAT(child.output, HasSubstr("Deleted game list cache '" + cache_path.string() + "'"));
	}

	// The file holds good, malformed and duplicate lines in turn. The reader has to report the bad
	// ones and carry on, and the writer must leave all lines but the one it updates exactly as
	// they are.
	TEST_F(GameListTest, PlayedTimeLinesAreReadStrictlyAndUpdatedInPlace)
	{
		const std::string game = Iso("Euro.iso", GameFiles("BOOT2", "SLES_990.02", 0x1));
		ASSERT_FALSE(HasFatalFailure());
		const std::string good = PlayedLine("SLES-99002", 120, 1'700'000'000);
		ASSERT_EQ(good.size(), 75u);
		// 73 characters and the newline, one short of the fixed length.
		std::string short_line = good.substr(0, 73) + "\n";
		std::string long_line = PlayedLine("SLUS-99001", 1, 2);
		long_line.insert(40, " ");
		const std::string duplicate = PlayedLine("SLES-99002", 999, 5);
		// Column 33 is where the total begins, after 32 characters of serial and a space. Three
		// characters replace three, so the length stays 75 and the letter alone makes the line
		// bad.
		const std::string letters = PlayedLine("SCPS-99003", 0, 0).replace(33, 3, "12x");
		const std::string other = PlayedLine("SLUS-99001", 7, 8);
		// The short and the long line come early, so a reader that stepped by 75 bytes instead of
		// by newlines would lose its place for the lines after them.
		const std::string text = good + short_line + long_line + duplicate + letters + other;
		quorel::testing::writeFile(PlayedTimeFile(), text);

		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[&]
			{
				if (!GameList::RescanPath(game))
					return 1;
				{
					// The inner block gives the lock back before the played time is changed below.
					auto lock = GameList::GetLock();
					const Entry* entry = GameList::GetEntryForPath(game);
					// 120 shows that the first line of a serial wins: the later duplicate neither
					// replaces it with 999 nor adds to it.
					if (entry->total_played_time != 120 || entry->last_played_time != 1'700'000'000)
						return 2;
				}
				// The first line of the serial is rewritten where it stands; the duplicate stays.
				GameList::AddPlayedTimeForSerial("SLES-99002", 1'800'000'000, 30);
				// 120 from the file plus the 30 just added.
				if (GameList::GetCachedPlayedTimeForSerial("SLES-99002") != 150)
					return 3;
				return 0;
			});
		ASSERT_EQ(child.exitCode, 0) << child.output;
		// The messages quote the line without its newline, so the three lengths are 73, 75 and 74.
		EXPECT_THAT(child.output, HasSubstr("(ParsePlayedTimeLine) Malformed line: '" + short_line.substr(0, 73) + "'"));
		EXPECT_THAT(child.output, HasSubstr("(ParsePlayedTimeLine) Malformed line: '" + long_line.substr(0, 75) + "'"));
		EXPECT_THAT(child.output, HasSubstr("(ParsePlayedTimeLine) Malformed line: '" + letters.substr(0, 74) + "'"));
		EXPECT_THAT(child.output, HasSubstr("(LoadPlayedTimeMap) Duplicate entry: 'SLES-99002'"));
		EXPECT_THAT(child.output, HasSubstr("Add 30 seconds play time to SLES-99002 -> now 150"));
		const std::string updated = PlayedLine("SLES-99002", 150, 1'800'000'000);
		// Just the first 75 bytes differ from the text written at the start.
		EXPECT_EQ(ReadText(PlayedTimeFile()), updated + short_line + long_line + duplicate + letters + other);

		// A new serial is appended; clearing one without a line adds none; clearing one with a line
		// zeroes it in place.
		GameList::AddPlayedTimeForSerial("SLUS-99055", 1'900'000'000, 12);
		const std::string with_new =
			updated + short_line + long_line + duplicate + letters + other + PlayedLine("SLUS-99055", 12, 1'900'000'000);
		EXPECT_EQ(ReadText(PlayedTimeFile()), with_new);
		// This serial has no line, so the file must stay byte for byte the same.
		GameList::ClearPlayedTimeForSerial("SLUS-99077");
		EXPECT_EQ(ReadText(PlayedTimeFile()), with_new);
		GameList::ClearPlayedTimeForSerial("SLUS-99001");
		EXPECT_EQ(ReadText(PlayedTimeFile()),
			updated + short_line + long_line + duplicate + letters + PlayedLine("SLUS-99001", 0, 0) +
				PlayedLine("SLUS-99055", 12, 1'900'000'000));
		// An empty serial is ignored, as the total read back is still 0.
		GameList::AddPlayedTimeForSerial("", 1, 1);
		EXPECT_EQ(GameList::GetCachedPlayedTimeForSerial(""), 0);
	}

	// Lost updates would show up as a smaller sum, and a file created twice as a second or damaged
	// line.
	TEST_F(GameListTest, TwoProcessesAddingPlayedTimeAtOnceGiveTheExactSum)
	{
		// Both start at once on a missing file, so that both may find it missing and create it.
		constexpr int kAdds = 150;
		// A pipe serves as the starting signal: both children wait on it until the parent has
		// forked the two of them.
		int start[2];
		ASSERT_EQ(::pipe(start), 0);
		std::vector<pid_t> children;
		for (int child = 0; child < 2; child++)
		{
			// The child leaves through _exit, so it does not run the rest of the test or the
			// cleanup it inherited from the parent. The alarm ends a child that hangs on the file
			// lock.
			const pid_t pid = ::fork();
			ASSERT_GE(pid, 0);
			if (pid == 0)
			{
				::alarm(60);
				char go;
				// Blocks until the parent writes. One byte is read, which leaves the other for the
				// second child.
				if (::read(start[0], &go, 1) != 1)
					::_exit(2);
				// The first child adds 1 second at a time and the second adds 2, so the sum is 150
				// * 1 + 150 * 2 = 450, which is kAdds * 3.
				for (int i = 0; i < kAdds; i++)
					GameList::AddPlayedTimeForSerial("SLUS-99001", 1'700'000'000 + i, 1 + child);
				::_exit(0);
			}
			children.push_back(pid);
		}
		// One byte for each child.
		ASSERT_EQ(::write(start[1], "gg", 2), 2);
		::close(start[0]);
		::close(start[1]);
		for (const pid_t pid : children)
		{
			int status = 0;
			ASSERT_EQ(::waitpid(pid, &status, 0), pid);
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		}
		const std::string text = ReadText(PlayedTimeFile());
		// Exactly one line. Had both processes appended a line for the serial there would be 150
		// bytes.
		ASSERT_EQ(text.size(), 75u) << text;
		// The first 54 characters hold the serial and the total, 32 + 1 + 20 + 1; the last-played
		// column is left out.
		EXPECT_EQ(text.substr(0, 54), PlayedLine("SLUS-99001", kAdds * 3, 0).substr(0, 54));
	}

	TEST_F(GameListTest, TwoThreadsAddingPlayedTimeAtOnceGiveTheExactSum)
	{
		// A file lock keeps other processes out, not other threads of this one.
		constexpr int kAdds = 1000;
		// In a child process, so a deadlock is ended by the alarm without taking the test program
		// with it.
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[]
			{
				::alarm(60);
				// Holds both threads back until the two exist, so that their loops overlap.
				std::atomic<bool> go{false};
				std::vector<std::thread> threads;
				for (int t = 0; t < 2; t++)
				{
					// The flag is shared by reference, but t is copied, as the loop changes it
					// while the threads run.
					threads.emplace_back(
						[&go, t]
						{
							while (!go)
								std::this_thread::yield();
							for (int i = 0; i < kAdds; i++)
								GameList::AddPlayedTimeForSerial("SLUS-99001", 1'700'000'000 + i, 1 + t);
						});
				}
				go = true;
				// Both must have ended before the flag they refer to goes out of scope.
				for (std::thread& thread : threads)
					thread.join();
				return 0;
			});
		ASSERT_EQ(child.exitCode, 0) << child.output;
		const std::string text = ReadText(PlayedTimeFile());
		ASSERT_EQ(text.size(), 75u) << text;
		// 1000 * 1 + 1000 * 2 gives 3000 seconds, again without the last-played column.
		EXPECT_EQ(text.substr(0, 54), PlayedLine("SLUS-99001", kAdds * 3, 0).substr(0, 54));
	}

	TEST_F(GameListTest, TimeFormats)
	{
		struct Span
		{
			std::time_t seconds;
			bool long_form;
			const char* text;
		};
		// The short form leaves out leading units that are zero and, from 100 hours on, the
		// seconds: 359999 is 99h 59m 59s and 360000 is 100h 0m. The long form names just the
		// largest unit, so 7300 seconds, which is 2 hours and 100 seconds, reads "2 hours".
		const Span spans[] = {
			{0, false, "None"},
			{59, false, "59s"},
			{3599, false, "59m 59s"},
			{3661, false, "1h 1m 1s"},
			{359999, false, "99h 59m 59s"},
			{360000, false, "100h 0m"},
			{7300, true, "2 hours"},
			{600, true, "10 minutes"},
			{5, true, "5 seconds"},
		};
		for (const Span& span : spans)
			EXPECT_EQ(GameList::FormatTimespan(span.seconds, span.long_form), span.text) << span.seconds;

		// Builds times in the local zone, because the words under test depend on the local
		// calendar day.
		auto local = [](int year, int month, int day, int hour, int minute)
		{
			std::tm tm = {};
			tm.tm_year = year - 1900;
			tm.tm_mon = month - 1;
			tm.tm_mday = day;
			tm.tm_hour = hour;
			tm.tm_min = minute;
			// Lets the C library work out whether summer time applies on that date.
			tm.tm_isdst = -1;
			return std::mktime(&tm);
		};
		// New Year's Day, so that yesterday lies in another month and year. Subtracting day
		// numbers alone would go wrong here.
		const std::time_t now = local(2027, 1, 1, 9, 30);
		EXPECT_EQ(GameList::FormatTimestamp(0, now), "Never");
		EXPECT_EQ(GameList::FormatTimestamp(local(2027, 1, 1, 0, 5), now), "Today");
		// Later than now but on the same day: the calendar date counts, not the distance in time.
		EXPECT_EQ(GameList::FormatTimestamp(local(2027, 1, 1, 23, 55), now), "Today");
		EXPECT_EQ(GameList::FormatTimestamp(local(2026, 12, 31, 23, 59), now), "Yesterday");
		// More than 24 hours before now, yet still the day before.
		EXPECT_EQ(GameList::FormatTimestamp(local(2026, 12, 31, 0, 1), now), "Yesterday");
		char expected[64];
		std::tm then = {};
		const std::time_t older = local(2026, 12, 30, 12, 0);
		localtime_r(&older, &then);
		// The date format follows the locale, so the expected text is made with the same format
		// instead of being written out.
		std::strftime(expected, sizeof(expected), "%x", &then);
		EXPECT_EQ(GameList::FormatTimestamp(older, now), expected);
	}

	TEST_F(GameListTest, CoversAreFoundByExtensionThenNameAndNewOnesNamed)
	{
		std::filesystem::create_directories(tmp / "covers");
		Entry entry;
		// No such file is needed, as the entry is filled by hand and just its names are used.
		entry.path = "/games/Racing Disc.iso";
		entry.serial = "SLUS-99001";
		// The colon here and the slash in the English title cannot stay in a file name. Both
		// become underscores, as in "Racing_ Test" and "Racing_EN".
		entry.title = "Racing: Test";
		entry.title_en = "Racing/EN";
		// Creates a cover with dummy contents and returns its path, for comparison with the path
		// found.
		auto cover = [&](const char* name)
		{
			quorel::testing::writeFile(tmp / "covers" / name, "x");
			return (tmp / "covers" / name).string();
		};

		EXPECT_EQ(GameList::GetCoverImagePathForEntry(&entry), "");
		EXPECT_EQ(
			GameList::GetNewCoverImagePathForEntry(&entry, "cover.png", true), (tmp / "covers" / "SLUS-99001.png").string());
		EXPECT_EQ(
			GameList::GetNewCoverImagePathForEntry(&entry, "cover.png", false), (tmp / "covers" / "Racing_ Test.png").string());
		// Without an extension in the given name no cover name can be formed, and the result is
		// empty.
		EXPECT_EQ(GameList::GetNewCoverImagePathForEntry(&entry, "cover", true), "");

		// Every name with ".jpg" comes before any name with ".png"; within one extension the file
		// title, the serial, the title and the English title in turn.
		const std::string png_title = cover("Racing_ Test.png");
		EXPECT_EQ(GameList::GetCoverImagePathForEntry(&entry), png_title);
		// From here each new file ranks above those before it, so the answer has to change after
		// every step although the older covers remain.
		const std::string jpg_en = cover("Racing_EN.jpg");
		EXPECT_EQ(GameList::GetCoverImagePathForEntry(&entry), jpg_en);
		const std::string jpg_title = cover("Racing_ Test.jpg");
		EXPECT_EQ(GameList::GetCoverImagePathForEntry(&entry), jpg_title);
		const std::string jpg_serial = cover("SLUS-99001.jpg");
		EXPECT_EQ(GameList::GetCoverImagePathForEntry(&entry), jpg_serial);
		const std::string jpg_file = cover("Racing Disc.jpg");
		EXPECT_EQ(GameList::GetCoverImagePathForEntry(&entry), jpg_file);
		// The file title counts only when it differs from the title.
		entry.title = "Racing Disc";
		// With the serial's ".jpg" gone and a ".jpeg" in its place, the title's ".jpg" has to win:
		// the extension is decided before the name.
		std::filesystem::remove(jpg_serial);
		cover("SLUS-99001.jpeg");
		EXPECT_EQ(GameList::GetCoverImagePathForEntry(&entry), jpg_file);

		// A new cover of the extension of an existing one overwrites it.
		EXPECT_EQ(GameList::GetNewCoverImagePathForEntry(&entry, "cover.jpg", true), jpg_file);
	}

	// Answers GETs on the loopback interface from a table of paths: body and content type (none when
	// empty); other paths get 404. Serves one connection at a time and records every path asked.
	class CoverResponder
	{
	public:
		// What is sent for one path. An empty content_type leaves the header out of the reply.
		struct Answer
		{
			std::string body;
			std::string content_type;
		};

		explicit CoverResponder(std::map<std::string, Answer> answers)
			: m_answers(std::move(answers))
		{
			m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
			const int one = 1;
			::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
			// The port stays 0, which lets the system pick a free one.
			sockaddr_in addr = {};
			addr.sin_family = AF_INET;
			addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
			// Asks which port was given, since the test needs it for its addresses.
			socklen_t len = sizeof(addr);
			::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
			m_port = ntohs(addr.sin_port);
			::listen(m_listen, 8);
			// Started last, when the socket already listens, so a client can connect as soon as
			// the constructor returns.
			m_thread = std::thread([this] { Run(); });
		}
		~CoverResponder()
		{
			// The thread looks at the flag between polls of 50 ms. The socket is closed after the
			// join, when nothing can be waiting on it.
			m_stop = true;
			m_thread.join();
			::close(m_listen);
		}

		int Port() const { return m_port; }
		// Returns a copy made under the lock, as the thread may still be adding paths.
		std::vector<std::string> Asked()
		{
			std::lock_guard lock(m_mutex);
			return m_asked;
		}

	private:
		void Run()
		{
			// Bounded: the responder stops by itself after 20 seconds.
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
			while (!m_stop && std::chrono::steady_clock::now() < deadline)
			{
				pollfd p = {m_listen, POLLIN, 0};
				// A timeout is the normal case; it gives the loop a chance to see m_stop and the
				// deadline.
				if (::poll(&p, 1, 50) <= 0)
					continue;
				const int fd = ::accept(m_listen, nullptr, nullptr);
				if (fd < 0)
					continue;
				Serve(fd);
				::close(fd);
			}
		}

		// Reads one request up to the blank line that ends its header, and answers it. The
		// deadline stops a silent client from blocking the responder for good.
		void Serve(int fd)
		{
			std::string head;
			char buf[2048];
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
			while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline)
			{
				pollfd p = {fd, POLLIN, 0};
				if (::poll(&p, 1, 50) <= 0)
					continue;
				const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
				// The client closed or failed before a full header: nothing is recorded or sent.
				if (n <= 0)
					return;
				head.append(buf, static_cast<size_t>(n));
			}
			// The path is between the first two spaces: "GET /a/SLUS-99001 HTTP/1.1" gives
			// "/a/SLUS-99001".
			const size_t start = head.find(' ') + 1;
			const std::string path = head.substr(start, head.find(' ', start) - start);
			{
				std::lock_guard lock(m_mutex);
				// Recorded before the reply is sent, so a client that has its answer can rely on
				// the path being in the list.
				m_asked.push_back(path);
			}
			std::string reply;
			const auto it = m_answers.find(path);
			if (it == m_answers.end())
				reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
			else
			{
				reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(it->second.body.size()) + "\r\n";
				if (!it->second.content_type.empty())
					reply += "Content-Type: " + it->second.content_type + "\r\n";
				// Announces what Run does next: the connection is closed after a single reply.
				reply += "Connection: close\r\n\r\n" + it->second.body;
			}
			::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
		}

		std::map<std::string, Answer> m_answers;
		int m_listen = -1;
		int m_port = 0;
		std::atomic<bool> m_stop{false};
		// Declared before m_mutex and m_asked, which it uses. This works because it is started in
		// the constructor's body, when all members exist.
		std::thread m_thread;
		std::mutex m_mutex;
		std::vector<std::string> m_asked;
	};

	// Keeps what the download reports, for the checks afterwards, and ignores the rest.
	class RecordingProgress final : public ProgressCallback
	{
	public:
		void PushState() override {}
		void PopState() override {}
		// The download is to run to its end, so no cancellation is ever signalled.
		bool IsCancelled() const override { return false; }
		bool IsCancellable() const override { return cancellable; }
		void SetCancellable(bool value) override { cancellable = value; }
		void SetTitle(const char*) override {}
		void SetStatusText(const char* text) override { statuses.push_back(text); }
		void SetProgressRange(u32 value) override { range = value; }
		void SetProgressValue(u32 value) override { this->value = value; }
		void IncrementProgressValue() override { value++; }
		void SetProgressState(ProgressState) override {}
		void DisplayError(const char* message) override { errors.push_back(message); }
		void DisplayWarning(const char*) override {}
		void DisplayInformation(const char*) override {}
		void DisplayDebugMessage(const char*) override {}
		// Goes to the same list as DisplayError, so a test for errors covers both ways of
		// reporting.
		void ModalError(const char* message) override { errors.push_back(message); }
		bool ModalConfirmation(const char*) override { return false; }
		void ModalInformation(const char*) override {}

		bool cancellable = false;
		u32 range = 0, value = 0;
		std::vector<std::string> statuses, errors;
	};

	TEST_F(GameListTest, CoversDownloadFromTheFirstTemplateThatAnswers)
	{
		const std::string first = Iso("Racing.iso", GameFiles("BOOT2", "SLUS_990.01", 0x1));
		const std::string second = Iso("Euro.iso", GameFiles("BOOT2", "SLES_990.02", 0x2));
		ASSERT_FALSE(HasFatalFailure());
		ASSERT_TRUE(GameList::RescanPath(first));
		ASSERT_TRUE(GameList::RescanPath(second));

		// No content type the downloader knows and no "." after the first "/" (the host is named,
		// not numbered): the cover is named as a JPEG.
		CoverResponder responder({{"/a/SLUS-99001", {"first-cover", ""}}, {"/b/SLES-99002", {"second-cover", "image/png"}},
			{"/b/SLUS-99001", {"never", "image/png"}}});
		// The port differs from run to run, so the address is put together here.
		const std::string base = "http://localhost:" + std::to_string(responder.Port());
		RecordingProgress progress;
		std::vector<std::pair<std::string, std::string>> saved;
		// Passing true names the covers by serial. The callback collects what was saved, and
		// where.
		ASSERT_TRUE(GameList::DownloadCovers({base + "/a/${serial}", base + "/b/${serial}"}, true, &progress,
			[&](const Entry* entry, std::string path) { saved.emplace_back(entry->serial, std::move(path)); }));

		// The first reply has no content type and falls back to ".jpg"; the second is image/png
		// and becomes ".png".
		const std::string first_cover = (tmp / "covers" / "SLUS-99001.jpg").string();
		const std::string second_cover = (tmp / "covers" / "SLES-99002.png").string();
		EXPECT_EQ(ReadText(first_cover), "first-cover");
		EXPECT_EQ(ReadText(second_cover), "second-cover");
		EXPECT_THAT(saved,
			testing::UnorderedElementsAre(
				std::make_pair(std::string("SLUS-99001"), first_cover), std::make_pair(std::string("SLES-99002"), second_cover)));
		// The list may hold games from other tests of this process, and their requests are left
		// out of the comparison.
		std::vector<std::string> ours;
		for (const std::string& path : responder.Asked())
		{
			if (path.find("SLUS-99001") != std::string::npos || path.find("SLES-99002") != std::string::npos)
				ours.push_back(path);
		}
		// The first game got its cover from its first template and never asks the second.
		EXPECT_THAT(ours, ElementsAre("/a/SLUS-99001", "/a/SLES-99002", "/b/SLES-99002"));
		EXPECT_TRUE(progress.cancellable);
		// The progress must end at its full range, including the game whose first template
		// answered 404.
		EXPECT_EQ(progress.value, progress.range);
		EXPECT_THAT(progress.statuses, testing::Contains("Downloading cover for Racing: Test [SLUS-99001]..."));
		EXPECT_TRUE(progress.errors.empty());

		// A template without a placeholder is refused.
		RecordingProgress again;
		// The template is refused as a whole with an error message, before any game is looked up.
		EXPECT_FALSE(GameList::DownloadCovers({base + "/a/fixed"}, true, &again));
		EXPECT_THAT(again.errors, ElementsAre("URL template must contain at least one of ${title}, ${filetitle}, or ${serial}."));
	}
} // namespace
