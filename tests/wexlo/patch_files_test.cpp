// Where patch text comes from: a game's files in the patches and cheats folders, and the built-in
// archive "patches.zip" with its entries read whole, by any letter case, never past a cap or a lie
// of the archive's directory.
#include "wexlo/patches/Patch.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/config/EmuFolders.h"
#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{

	using testing::HasSubstr;

	// A failed write ends only this helper, as ASSERT macros return from the function they stand
	// in; the test is marked failed, but the caller runs on.
	void WriteFile(const std::string& path, const std::string& text)
	{
		ASSERT_TRUE(FileSystem::WriteBinaryFile(path.c_str(), text.data(), text.size())) << path;
	}

	// Takes a slice, so one group of a result can be compared without regard to order inside it.
	// Duplicates collapse in a set, which is why the callers check the number of paths separately.
	std::set<std::string> AsSet(std::vector<std::string>::const_iterator begin, std::vector<std::string>::const_iterator end)
	{
		return std::set<std::string>(begin, end);
	}

	// Fills a patches and a cheats folder with names that match, nearly match or must not match
	// serial SLUS-12345 and CRC ABCD1234. Each test then compares full paths, so a file taken from
	// the wrong folder shows up.
	class PatchDiscovery : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// The folders are globals that the searches read, so they have to be set before the
			// first call to FindPatchFilesOnDisk.
			EmuFolders::Patches = m_patches;
			EmuFolders::Cheats = m_cheats;
			// The expected lists below leave out the lower-case CRC name, the .txt file and the
			// file of the other serial. A new name here can change the exact counts in several
			// tests.
			for (const char* name : {"SLUS-12345_ABCD1234.pnach", "SLUS-12345_ABCD1234.extra.pnach", "SLUS-12345_11112222.pnach",
					 "ABCD1234.pnach", "ABCD1234_more.pnach", "11112222.pnach", "abcd1234.pnach", "SLUS-12345_ABCD1234.txt",
					 ".HIDDEN_ABCD1234.pnach", "SCES-00001_ABCD1234.pnach"})
				WriteFile(In(name), "patch=1,EE,0,word,0\n");
			// A folder with a matching name, and a matching file below a folder, are not listed.
			ASSERT_TRUE(FileSystem::CreateDirectoryPath(In("ABCD1234.dir.pnach").c_str(), false));
			// The folder has to exist before the next line writes into it.
			ASSERT_TRUE(FileSystem::CreateDirectoryPath(In("sub").c_str(), false));
			WriteFile(In("sub/ABCD1234.pnach"), "");
			// The same names as in the patches folder, so only the path tells which folder was
			// searched.
			WriteFile(Path::Combine(m_cheats, "SLUS-12345_ABCD1234.pnach"), "");
			WriteFile(Path::Combine(m_cheats, "ABCD1234.pnach"), "");
		}
		std::string In(const char* name) const { return Path::Combine(m_patches, name); }

		// Members are built in the order of declaration: the two directories must stay above the
		// strings, which are read from them.
		quorel::testing::TempDir m_patches_dir, m_cheats_dir;
		const std::string m_patches = m_patches_dir.path().string();
		const std::string m_cheats = m_cheats_dir.path().string();
	};

	TEST_F(PatchDiscovery, TheSerialsFilesComeFirstThenTheCRCsOnes)
	{
		const std::vector<std::string> paths = Patch::FindPatchFilesOnDisk("SLUS-12345", 0xABCD1234, false, false);
		// Stops the test on a wrong count, since the slices below step two entries into the
		// vector.
		ASSERT_EQ(paths.size(), 4u);
		// The order within one search is left open, but the split is not: the first two entries
		// must be the serial's files and the last two the CRC's.
		EXPECT_EQ(AsSet(paths.begin(), paths.begin() + 2),
			(std::set<std::string>{In("SLUS-12345_ABCD1234.pnach"), In("SLUS-12345_ABCD1234.extra.pnach")}));
		EXPECT_EQ(
			AsSet(paths.begin() + 2, paths.end()), (std::set<std::string>{In("ABCD1234.pnach"), In("ABCD1234_more.pnach")}));
	}

	TEST_F(PatchDiscovery, AllCRCsOfASerialStillEndWithTheCRCsOwnFiles)
	{
		const std::vector<std::string> paths = Patch::FindPatchFilesOnDisk("SLUS-12345", 0xABCD1234, false, true);
		// Three files for the serial, whatever their CRC, plus the two named by the requested CRC
		// alone.
		ASSERT_EQ(paths.size(), 5u);
		EXPECT_EQ(AsSet(paths.begin(), paths.begin() + 3),
			(std::set<std::string>{
				In("SLUS-12345_ABCD1234.pnach"), In("SLUS-12345_ABCD1234.extra.pnach"), In("SLUS-12345_11112222.pnach")}));
		EXPECT_EQ(
			AsSet(paths.begin() + 3, paths.end()), (std::set<std::string>{In("ABCD1234.pnach"), In("ABCD1234_more.pnach")}));

		// Only the CRC's own files come second, whichever CRC is asked for.
		const std::vector<std::string> other = Patch::FindPatchFilesOnDisk("SLUS-12345", 0x11112222, false, true);
		// The same three files of the serial, then the single file named by this CRC, so the last
		// entry is known exactly.
		ASSERT_EQ(other.size(), 4u);
		EXPECT_EQ(other.back(), In("11112222.pnach"));
	}

	TEST_F(PatchDiscovery, WithoutASerialEachCRCFileIsListedOnce)
	{
		const std::vector<std::string> paths = Patch::FindPatchFilesOnDisk("", 0xABCD1234, false, false);
		// The set on the next line would hide a file listed twice; the size would not.
		EXPECT_EQ(paths.size(), 2u);
		EXPECT_EQ(AsSet(paths.begin(), paths.end()), (std::set<std::string>{In("ABCD1234.pnach"), In("ABCD1234_more.pnach")}));
		// With no serial to widen the search, asking for all CRCs gives the same number of files.
		EXPECT_EQ(Patch::FindPatchFilesOnDisk("", 0xABCD1234, false, true).size(), 2u);
	}

	TEST_F(PatchDiscovery, HiddenFilesAreListedAndCheatsComeFromTheirOwnFolder)
	{
		const std::vector<std::string> hidden = Patch::FindPatchFilesOnDisk(".HIDDEN", 0xABCD1234, false, false);
		// The one hidden file and the two CRC files; the hidden one matched by serial, so it
		// stands first.
		ASSERT_EQ(hidden.size(), 3u);
		EXPECT_EQ(hidden[0], In(".HIDDEN_ABCD1234.pnach"));

		const std::vector<std::string> cheats = Patch::FindPatchFilesOnDisk("SLUS-12345", 0xABCD1234, true, false);
		// Compared as an ordered list: each of the two searches finds exactly one file here, so
		// the folder's own order plays no part.
		EXPECT_EQ(cheats,
			(std::vector<std::string>{
				Path::Combine(m_cheats, "SLUS-12345_ABCD1234.pnach"), Path::Combine(m_cheats, "ABCD1234.pnach")}));

		// A folder that does not exist gives an empty list.
		EmuFolders::Cheats = Path::Combine(m_cheats, "missing");
		EXPECT_TRUE(Patch::FindPatchFilesOnDisk("SLUS-12345", 0xABCD1234, true, false).empty());
	}

	// An archive of the given entries (name, text, deflated or stored), written with libzip.
	void WriteZip(const std::string& path, const std::vector<std::tuple<std::string, std::string, bool>>& entries)
	{
		int error = 0;
		// Truncating lets a test write over an earlier file at the same path, as the forged
		// archives do in a loop and as the archive that replaces a garbage file does.
		zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
		ASSERT_NE(zip, nullptr) << error;
		for (const auto& [name, text, deflate] : entries)
		{
			// The last argument 0 leaves the buffer owned by the caller. libzip reads it only when
			// the archive is closed, so the entries must stay alive and unchanged until zip_close
			// returns.
			zip_source_t* source = zip_source_buffer(zip, text.data(), text.size(), 0);
			ASSERT_NE(source, nullptr);
			// Once the entry is added, the archive owns the source, so it is not freed here.
			const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
			ASSERT_GE(index, 0);
			ASSERT_EQ(
				zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0), 0);
		}
		// The file is written at this point. When closing fails the handle stays valid, so its
		// error text can still be read.
		ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
	}

	// Sets the uncompressed size the archive's local header and directory record claim for its first
	// entry.
	void ForgeFirstEntrySize(const std::string& path, u32 size)
	{
		// Works on the raw bytes of the finished file, so the compressed data and the stored
		// compressed size remain as libzip wrote them.
		std::optional<std::vector<u8>> bytes = FileSystem::ReadBinaryFile(path.c_str());
		ASSERT_TRUE(bytes.has_value());
		// Gives the offset of the first match at any alignment, or npos if there is none. The
		// value is compared in the host's byte order, which has to be little-endian like the
		// archive's fields.
		const auto find = [&](u32 signature)
		{
			// Adding to i rather than subtracting from the size keeps a file shorter than four
			// bytes from wrapping around; the loop then does not run at all.
			for (size_t i = 0; i + 4 <= bytes->size(); i++)
			{
				u32 value;
				std::memcpy(&value, bytes->data() + i, 4);
				if (value == signature)
					return i;
			}
			return std::string::npos;
		};
		const size_t local = find(0x04034b50);
		const size_t central = find(0x02014b50);
		ASSERT_NE(local, std::string::npos);
		ASSERT_NE(central, std::string::npos);
		// The uncompressed size lies 22 bytes into the local header and 24 bytes into the
		// directory record. Both are changed, so the two copies agree with each other and disagree
		// only with the data.
		std::memcpy(bytes->data() + local + 22, &size, 4);
		std::memcpy(bytes->data() + central + 24, &size, 4);
		ASSERT_TRUE(FileSystem::WriteBinaryFile(path.c_str(), bytes->data(), bytes->size()));
	}

	// Uses EXPECT because ASSERT cannot stand in a function that returns a value; callers must
	// check for null themselves. The caller owns the handle and ends it with zip_discard.
	zip_t* OpenZip(const std::string& path)
	{
		int error = 0;
		zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
		EXPECT_NE(zip, nullptr) << error;
		return zip;
	}

	// Gives each test an empty folder of its own for archives. The directory is declared before
	// the string taken from it, as members are built in that order.
	class PatchArchive : public testing::Test
	{
	protected:
		quorel::testing::TempDir m_dir;
		const std::string m_folder = m_dir.path().string();
	};

	TEST_F(PatchArchive, AnEntryIsFoundByAnyCaseAndReadWhole)
	{
		const std::string text = "[Widescreen]\npatch=1,EE,100,word,A\n";
		const std::string path = Path::Combine(m_folder, "patches.zip");
		WriteZip(path,
			{{"SLUS-12345_ABCD1234.pnach", text, true}, {"Stored.pnach", "stored text", false}, {"empty.pnach", "", false}});
		zip_t* zip = OpenZip(path);
		ASSERT_NE(zip, nullptr);
		EXPECT_EQ(ReadFileInZipToString(zip, "slus-12345_abcd1234.PNACH"), text);
		EXPECT_EQ(ReadFileInZipToString(zip, "SLUS-12345_ABCD1234.pnach"), text);
		EXPECT_EQ(ReadFileInZipToString(zip, "STORED.pnach"), "stored text");
		// An empty entry gives an empty string, which is distinct from the nullopt of a missing
		// one.
		EXPECT_EQ(ReadFileInZipToString(zip, "empty.pnach"), "");
		// The whole name has to match: this one is only the tail of an entry's name.
		EXPECT_EQ(ReadFileInZipToString(zip, "ABCD1234.pnach"), std::nullopt);
		// A null archive is accepted and gives nothing, like a missing entry.
		EXPECT_EQ(ReadFileInZipToString(nullptr, "empty.pnach"), std::nullopt);
		zip_discard(zip);
	}

	TEST_F(PatchArchive, AnEntryThatIsNotAsLongAsItsDirectorySaysGivesNothing)
	{
		// The true length is 3000, so the claims of 3001 and 2999 miss it by one byte on either
		// side.
		const std::string text(3000, 'p');
		struct Case
		{
			const char* what;
			bool deflate;
			u32 claimed;
		};
		// The two small claims are far below the 16 MiB cap, so only comparing the claim with the
		// data can refuse them. The two huge ones are over the cap as well.
		for (const Case& c : {Case{"deflated, claims more", true, 3001}, Case{"deflated, claims less", true, 2999},
				 Case{"stored, claims more", false, 0x7FFFFFFF}, Case{"deflated, claims 4 GiB", true, 0xFFFFFFFF}})
		{
			SCOPED_TRACE(c.what);
			const std::string path = Path::Combine(m_folder, "forged.zip");
			WriteZip(path, {{"a.pnach", text, c.deflate}});
			ForgeFirstEntrySize(path, c.claimed);
			// Opened directly rather than through OpenZip, which would fail the test on null; here
			// a refusal by libzip is an accepted outcome.
			int error = 0;
			zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
			if (!zip)
				continue; // refused as a whole: nothing read either
			EXPECT_FALSE(ReadFileInZipToString(zip, "a.pnach").has_value());
			zip_discard(zip);
		}
	}

	TEST_F(PatchArchive, AnEntryOverSixteenMebibytesGivesNothing)
	{
		// The limit is inclusive: 16777216 bytes are read whole, and one byte more gives nothing.
		// The repeated newline deflates to very little, so the file on disk stays small.
		constexpr size_t cap = 16 * 1024 * 1024;
		const std::string path = Path::Combine(m_folder, "big.zip");
		WriteZip(path, {{"at-cap.pnach", std::string(cap, '\n'), true}, {"over-cap.pnach", std::string(cap + 1, '\n'), true}});
		zip_t* zip = OpenZip(path);
		ASSERT_NE(zip, nullptr);
		const std::optional<std::string> at_cap = ReadFileInZipToString(zip, "at-cap.pnach");
		ASSERT_TRUE(at_cap.has_value());
		EXPECT_EQ(at_cap->size(), cap);
		EXPECT_FALSE(ReadFileInZipToString(zip, "over-cap.pnach").has_value());
		zip_discard(zip);
	}

	constexpr const char* kOpenWarning =
		"OSD [PatchesZipOpenWarning]: Failed to open patches.zip. Built-in game patches are not available.";

	// The search resumes one character after each hit, so overlapping matches count too: "aa"
	// occurs twice in "aaa".
	size_t Count(const std::string& text, const std::string& what)
	{
		size_t count = 0;
		for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
			count++;
		return count;
	}

	TEST_F(PatchArchive, AMissingArchiveWarnsOnScreenOnceAndLogsEveryTime)
	{
		const std::string folder = m_folder;
		// The body runs in a child and reports through the printed RESULT line, which the parent
		// matches in the captured output together with the log.
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[folder]
			{
				// OpenPatchesZip looks for "patches.zip" in this folder, which is still empty.
				EmuFolders::Resources = folder;
				const bool first = Patch::OpenPatchesZip();
				const bool second = Patch::OpenPatchesZip();
				int warnings = 0;
				for (const Host::OSDMessage& message : Host::GetOSDMessages())
				{
					// Key, icon and duration must all match, so a change to any of them brings the
					// count to 0.
					if (message.key == "PatchesZipOpenWarning" && message.icon == "\xef\x91\xa2" && message.duration == 15.0f)
						warnings++;
				}
				std::printf(
					"RESULT first=%d second=%d zip=%d warnings=%d\n", first, second, Patch::GetPatchesZip() != nullptr, warnings);
				return 0;
			});
		EXPECT_THAT(child.output, HasSubstr("RESULT first=0 second=0 zip=0 warnings=1\n"));
		EXPECT_EQ(Count(child.output, kOpenWarning), 1u);
		// The full path tells these log lines from the on-screen warning, which gives the bare
		// file name. Both failed attempts have to appear.
		EXPECT_EQ(Count(child.output, "Failed to open " + Path::Combine(m_folder, "patches.zip") + ": "), 2u);
	}

	TEST_F(PatchArchive, AnArchiveFoundLaterOpensAndStaysOpen)
	{
		const std::string folder = m_folder;
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[folder]
			{
				EmuFolders::Resources = folder;
				// Not an archive: a failure like a missing file.
				const std::string path = Path::Combine(folder, "patches.zip");
				// Nine is the length of the text without its terminating null.
				if (!FileSystem::WriteBinaryFile(path.c_str(), "not a zip", 9))
					return 1;
				// This failure must not be remembered: the next call has to try the file again.
				const bool garbage = Patch::OpenPatchesZip();
				WriteZip(path, {{"ABCD1234.pnach", "patch=1,EE,0,word,0\n", true}});
				const bool opened = Patch::OpenPatchesZip();
				// Kept to show that the further call succeeds on the archive already open and
				// leaves the same handle in place.
				zip_t* const zip = Patch::GetPatchesZip();
				const bool again = Patch::OpenPatchesZip();
				const std::optional<std::string> entry = ReadFileInZipToString(Patch::GetPatchesZip(), "abcd1234.pnach");
				std::printf("RESULT garbage=%d opened=%d again=%d same=%d entry=%s\n", garbage, opened, again,
					zip != nullptr && zip == Patch::GetPatchesZip(), entry ? entry->c_str() : "none");
				return 0;
			});
		EXPECT_THAT(child.output, HasSubstr("RESULT garbage=0 opened=1 again=1 same=1 entry=patch=1,EE,0,word,0\n"));
		EXPECT_EQ(Count(child.output, kOpenWarning), 1u);
		EXPECT_EQ(Count(child.output, "Failed to open "), 2u); // the warning's own text and one log line
		// Tells a child that left early with 1, because its file could not be written, from one
		// that ran to the end.
		EXPECT_EQ(child.exitCode, 0);
	}

} // namespace

namespace
{

	// A game's patch descriptions: its files, then the archive's entry for it unless a file has lines
	// outside every group; cheats from their own folder, with those lines counted.
	TEST_F(PatchArchive, TheListedDescriptionsOfAGamesFilesAndTheArchive)
	{
		const std::string folder = m_folder;
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[folder]
			{
				const std::string patches = Path::Combine(folder, "patches"), cheats = Path::Combine(folder, "cheats");
				if (!FileSystem::CreateDirectoryPath(patches.c_str(), false) ||
					!FileSystem::CreateDirectoryPath(cheats.c_str(), false))
					return 1;
				EmuFolders::Resources = folder;
				EmuFolders::Patches = patches;
				EmuFolders::Cheats = cheats;
				// Both names fit the game. With a serial only the first entry is listed, so "Zip
				// CRC" must not appear next to "Zip Fix".
				WriteZip(Path::Combine(folder, "patches.zip"),
					{{"SLUS-12345_ABCD1234.pnach", "[Zip Fix]\npatch=0,EE,0,word,0\n", true},
						{"ABCD1234.pnach", "[Zip CRC]\n", true}});
				WriteFile(Path::Combine(patches, "SLUS-12345_ABCD1234.pnach"), "[Mine]\ndescription=d\npatch=1,EE,0,word,0\n");
				// Same serial, other CRC: listed only when all CRCs are asked for.
				WriteFile(Path::Combine(patches, "SLUS-12345_99999999.pnach"), "[Other CRC]\npatch=1,EE,0,word,0\n");
				// Two lines stand before the first group, which gives the count of 2; the line
				// under [Money] is not counted.
				WriteFile(Path::Combine(cheats, "ABCD1234.pnach"),
					"patch=1,EE,0,word,0\npatch=1,EE,4,word,0\n[Money]\npatch=1,EE,8,word,0\n");

				const auto names = [](const std::vector<Patch::PatchInfo>& list)
				{
					std::string out;
					for (const Patch::PatchInfo& info : list)
						out += info.name + ";";
					return out;
				};
				// A start value that no listing here yields, so the 0 expected for the patches
				// proves that the count is written even when there is nothing to count.
				u32 count = 77;
				const std::string plain = names(Patch::GetPatchInfo("SLUS-12345", 0xABCD1234, false, false, &count));
				const u32 plain_count = count;
				// The files of one search come in the folder's order.
				std::vector<Patch::PatchInfo> every_crc = Patch::GetPatchInfo("SLUS-12345", 0xABCD1234, false, true, nullptr);
				// Sorting makes the text independent of the folder's order. It also loses the rule
				// that files come before the archive, which the unsorted list above covers.
				std::sort(every_crc.begin(), every_crc.end(),
					[](const Patch::PatchInfo& a, const Patch::PatchInfo& b) { return a.name < b.name; });
				const std::string all = names(every_crc);
				// No archive entry is listed among the cheats, although the archive has one for
				// this very game.
				const std::string cheat_list = names(Patch::GetPatchInfo("SLUS-12345", 0xABCD1234, true, false, &count));
				const u32 cheat_count = count;
				// Without a serial the archive's CRC entry is the one listed.
				const std::string no_serial = names(Patch::GetPatchInfo("", 0xABCD1234, false, false, nullptr));
				// A file with a line outside every group keeps the archive out.
				WriteFile(Path::Combine(patches, "ABCD1234.pnach"), "patch=1,EE,0,word,0\n");
				// The new file has no group and so adds no name, yet it removes "Zip Fix". It is
				// written last because it would have the same effect on the earlier patch
				// listings.
				const std::string unlabelled = names(Patch::GetPatchInfo("SLUS-12345", 0xABCD1234, false, false, nullptr));
				std::printf("RESULT plain=%s/%u all=%s cheats=%s/%u no_serial=%s unlabelled=%s\n", plain.c_str(), plain_count,
					all.c_str(), cheat_list.c_str(), cheat_count, no_serial.c_str(), unlabelled.c_str());
				return 0;
			});
		EXPECT_THAT(child.output,
			HasSubstr(
				"RESULT plain=Mine;Zip Fix;/0 all=Mine;Other CRC;Zip Fix; cheats=Money;/2 no_serial=Zip CRC; unlabelled=Mine;\n"));
		// Only the last listing logs this; the cheats' lines outside a group do not.
		EXPECT_EQ(Count(child.output, "Disabling any bundled 'patches.zip' patches due to unlabeled patch being loaded."), 1u);
		EXPECT_EQ(child.exitCode, 0);
	}

	// The settings window lists a game's patches while the CPU thread reloads them and the overlays read
	// the active counts: the archive is opened once and read by one thread at a time, and the counts are
	// read whole (a data race here is what the thread sanitizer reports, and its report fails the child).
	TEST_F(PatchArchive, ListingsReloadsAndCountsFromSeveralThreadsAtOnce)
	{
		const std::string folder = m_folder;
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[folder]
			{
				EmuFolders::Resources = folder;
				// This folder does not exist, so each listing holds just the archive's one entry
				// for the serial.
				EmuFolders::Patches = Path::Combine(folder, "none");
				EmuFolders::Cheats = Path::Combine(folder, "none");
				WriteZip(Path::Combine(folder, "patches.zip"),
					{{"SLUS-12345_ABCD1234.pnach", "[Zip Fix]\npatch=0,EE,0,word,0\n", true},
						{"ABCD1234.pnach", "[Zip CRC]\n", true}});
				// Three threads add to this total at once, so it has to be atomic.
				std::atomic<int> listed{0};
				std::atomic<int> counted{0};
				std::vector<std::thread> threads;
				// Three threads with 40 listings of one patch each make the 120 expected below.
				for (int t = 0; t < 3; t++)
					threads.emplace_back(
						[&]
						{
							for (int i = 0; i < 40; i++)
								listed +=
									static_cast<int>(Patch::GetPatchInfo("SLUS-12345", 0xABCD1234, false, false, nullptr).size());
						});
				threads.emplace_back(
					[&]
					{
						// The three counts add up to 6 * i, so the last round, i = 1999, leaves
						// the expected 11994.
						for (int i = 0; i < 2000; i++)
							Patch::Internal::SetActiveCounts(i, 2 * i, 3 * i);
					});
				threads.emplace_back(
					[&]
					{
						for (int i = 0; i < 2000; i++)
							counted += Patch::GetAllActivePatchesCount() % 6 == 0 ? 1 : 0;
					});
				// The threads hold references to the locals above, so all must end before the body
				// returns. Only after the joins are both printed totals final.
				for (std::thread& t : threads)
					t.join();
				std::printf("RESULT listed=%d counts=%d\n", listed.load(), Patch::GetAllActivePatchesCount());
				return 0;
			});
		EXPECT_THAT(child.output, HasSubstr("RESULT listed=120 counts=11994\n"));
		// Prints the child's whole output on failure, so a sanitizer report can be read in the
		// test log.
		EXPECT_EQ(child.exitCode, 0) << child.output;
	}

} // namespace
