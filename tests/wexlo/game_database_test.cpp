// The game database read from hand-written files: the entries and exactly the messages of their bad
// items, syntax errors, a missing file, lookups and loading once.
#include "wexlo/gamedb/GameDatabase.h"

#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace
{

	using GameDatabaseSchema::GSHWFixId;
	using quorel::testing::RunWithLog;

	// The "GameDB:" lines of a child's output, without the summary's timing.
	std::vector<std::string> GameDbLines(const std::string& output)
	{
		std::vector<std::string> lines;
		std::istringstream in(output);
		for (std::string line; std::getline(in, line);)
		{
			// The tag is searched for anywhere in the line, so whatever the log puts before it
			// does not matter. Lines without the tag are left out, which is why a check on other
			// text has to search the raw output.
			const size_t at = line.find("GameDB: ");
			if (at == std::string::npos)
				continue;
			line = line.substr(at);
			// The load time differs from run to run, so it is cut off to allow an exact
			// comparison: "GameDB: 4 games on record (loaded in ..." becomes "GameDB: 4 games on
			// record".
			if (const size_t timing = line.find(" (loaded in "); timing != std::string::npos)
				line.erase(timing);
			lines.push_back(line);
		}
		return lines;
	}

	const std::string kFixtures = QUOREL_FIXTURES_DIR;

	TEST(GameDatabase, BadItemsAreDroppedWithTheirMessages)
	{
		// The lambda runs in the child and its return value arrives as the exit code, so each
		// failed check has a number of its own and 0 means that all passed.
		const auto child = RunWithLog(
			[]
			{
				// This has to be set before the first lookup, because that lookup loads the
				// database from this folder.
				EmuFolders::Resources = kFixtures + "/gamedb";
				const GameDatabaseSchema::GameEntry* e = GameDatabase::findGame("SLUS-00001");
				if (!e)
					return 1;
				int bad = 0;
				// Keeps the first failing code: if checks 5 and 9 both fail, the child returns 5.
				// A failure does not stop the checks after it, so they still run.
				const auto check = [&](bool ok, int code) { bad = bad ? bad : (ok ? 0 : code); };
				check(e->name == "First Game" && e->name_sort == "First Game, The" && e->name_en == "First Game (English)" &&
						e->region == "NTSC-U",
					2);
				check(e->compat == GameDatabaseSchema::Compatibility::Playable, 3);
				check(e->eeRoundMode == 4 && e->eeDivRoundMode == 2 && e->vu0RoundMode == 1 && e->vu1RoundMode == 3, 4);
				check(e->eeClampMode == 2 && e->vu0ClampMode == 1 && e->vu1ClampMode == 3, 5);
				// The vector is compared whole, so order and count matter: the names reported
				// below as invalid must leave no element behind.
				check(e->gameFixes == std::vector<GamefixId>{Fix_FpuMultiply, Fix_EETiming}, 6);
				// A hack set to 0 is still an element of its own, distinct from a hack that is not
				// listed.
				check(e->speedHacks == std::vector<std::pair<SpeedHack, s32>>{{SpeedHack_EECycleRate, 2}, {SpeedHack_MVUFlag, 0}},
					7);
				// A fix given twice is kept twice, in order: AutoFlush appears with 1 and then
				// with 2, and neither replaces the other.
				check(e->gsHWFixes ==
						std::vector<std::pair<GSHWFixId, s32>>{
							{GSHWFixId::AutoFlush, 1}, {GSHWFixId::AutoFlush, 2}, {GSHWFixId::Mipmap, 1}},
					8);
				check(e->memcardFiltersAsString() == "SLUS-00001/SLUS-00002", 9);
				// The map is keyed by the CRC as a number. With only two keys present, the
				// '0x1234' that the log calls a duplicate has added no key of its own.
				check(e->patches.size() == 2 && e->patches.at(0) == "A" && e->patches.at(0xABCDEF01) == "D", 10);
				// Key 0 holds the fallback patch: CRC 7 has no entry and gets "A", while
				// 0xABCDEF01 gets its own "D". Asking for CRC 0 itself gives null, although the
				// map has that key.
				check(e->findPatch(0) == nullptr && *e->findPatch(0xABCDEF01) == "D" && *e->findPatch(7) == "A", 11);
				check(e->dynaPatches.size() == 2, 12);
				// A failed size check only records its code, so the size is tested again before
				// the elements are indexed.
				if (e->dynaPatches.size() == 2)
				{
					const Patch::DynamicPatch& d = e->dynaPatches[0];
					check(d.pattern.size() == 1 && d.pattern[0].offset == 0x10 && d.pattern[0].value == 5, 13);
					check(d.replacement.size() == 1 && d.replacement[0].offset == 8 && d.replacement[0].value == 15, 14);
					// A dynamic patch stays in the list even when it has neither pattern nor
					// replacement items.
					check(e->dynaPatches[1].pattern.empty() && e->dynaPatches[1].replacement.empty(), 15);
				}
				// The second serial of another letter case is skipped; any case finds the first.
				check(GameDatabase::findGame("slus-00001") == e && GameDatabase::findGame("Slus-00001") == e, 16);
				// An unreadable name and compat leave their defaults; the rest of the entry loads.
				const GameDatabaseSchema::GameEntry* pal = GameDatabase::findGame("sles-00002");
				check(pal && pal->name.empty() && pal->compat == GameDatabaseSchema::Compatibility::Unknown &&
						pal->region == "PAL-E",
					17);
				// An alias gives its anchor's entry.
				const GameDatabaseSchema::GameEntry* alias = GameDatabase::findGame("SCES-00004");
				check(alias && alias->name == "Shared Name" && alias->compat == GameDatabaseSchema::Compatibility::InGame, 18);
				check(GameDatabase::findGame("SCES-00005") == nullptr && GameDatabase::findGame("SLUS-99999") == nullptr, 19);
				return bad;
			});
		ASSERT_EQ(child.exitCode, 0) << child.output;
		// The list is compared in order, so a missing, extra or repeated message fails. Serials
		// appear in lower case whatever the case of the lookup. The final 4 counts SLUS-00001,
		// SLES-00002, SCES-00003 and the alias SCES-00004, but not the skipped duplicate.
		EXPECT_EQ(GameDbLines(child.output),
			(std::vector<std::string>{
				"GameDB: Has not been initialized yet, initializing...",
				"GameDB: Invalid EE round mode '-1', specified for serial: 'slus-00001'.",
				"GameDB: Invalid gamefix: 'FpuMul', specified for serial: 'slus-00001'. Dropping!",
				"GameDB: Invalid gamefix: 'FpuMul', specified for serial: 'slus-00001'. Dropping!",
				"GameDB: Invalid gamefix: 'NoSuchFix', specified for serial: 'slus-00001'. Dropping!",
				"GameDB: Invalid speedhack: 'mtvu=+1', specified for serial: 'slus-00001'. Dropping!",
				"GameDB: Invalid speedhack: 'mvuFlag=1', specified for serial: 'slus-00001'. Dropping!",
				"GameDB: Invalid speedhack: 'fastCDVD=1', specified for serial: 'slus-00001'. Dropping!",
				"GameDB: Invalid GS HW Fix: 'halfPixelOffset' specified for serial 'slus-00001'. Dropping!",
				"GameDB: Invalid GS HW Fix: 'noSuchFix' specified for serial 'slus-00001'. Dropping!",
				"GameDB: Invalid GS HW Fix Value for 'getSkipCount' in 'slus-00001': 'GSC_NoSuchFunction'",
				"GameDB: Duplicate CRC '0' found for serial: 'slus-00001'. Skipping, CRCs are case-insensitive!",
				"GameDB: Duplicate CRC '0x1234' found for serial: 'slus-00001'. Skipping, CRCs are case-insensitive!",
				"GameDB: Invalid CRC 'xyz' found for serial: 'slus-00001'. Skipping!",
				"GameDB: Invalid CRC '123456789' found for serial: 'slus-00001'. Skipping!",
				"GameDB: Invalid value '-1' for 'offset', specified for serial: 'slus-00001'. Dropping!",
				"GameDB: Duplicate serial 'slus-00001' found in GameDB. Skipping, Serials are case-insensitive!",
				"GameDB: Invalid value '' for 'name', specified for serial: 'sles-00002'. Dropping!",
				"GameDB: Invalid value 'playable' for 'compat', specified for serial: 'sles-00002'. Dropping!",
				"GameDB: 4 games on record",
			}));
	}

	TEST(GameDatabase, SyntaxErrorAndMissingFileLeaveItEmpty)
	{
		const auto syntax = RunWithLog(
			[]
			{
				EmuFolders::Resources = kFixtures + "/gamedb-syntax";
				return GameDatabase::findGame("SLUS-00001") == nullptr ? 0 : 1;
			});
		ASSERT_EQ(syntax.exitCode, 0) << syntax.output;
		const std::vector<std::string> lines = GameDbLines(syntax.output);
		// Stops here on a wrong count, since the lines are indexed next.
		ASSERT_EQ(lines.size(), 3u) << syntax.output;
		EXPECT_EQ(lines[1], "GameDB: Failed to parse game database file " + kFixtures + "/gamedb-syntax/GameIndex.yaml:");
		EXPECT_EQ(lines[2], "GameDB: 0 games on record");
		// The first and last positions differ only if the name occurs at least twice: once in the
		// "GameDB:" line above and once more in the parser's own text. With no occurrence both are
		// npos, and the check fails too.
		EXPECT_NE(syntax.output.find("GameIndex.yaml:"), syntax.output.rfind("GameIndex.yaml:"))
			<< "the parser's message names the file";

		quorel::testing::TempDir empty;
		const auto missing = RunWithLog(
			[&]
			{
				EmuFolders::Resources = empty.path().string();
				return GameDatabase::findGame("anything") == nullptr ? 0 : 1;
			});
		ASSERT_EQ(missing.exitCode, 0) << missing.output;
		EXPECT_EQ(GameDbLines(missing.output),
			(std::vector<std::string>{"GameDB: Has not been initialized yet, initializing...",
				"GameDB: Unable to open GameDB file, file does not exist.", "GameDB: 0 games on record"}));
	}

	TEST(GameDatabase, WrongShapesInDynamicPatchesDropOnlyTheirItems)
	{
		const auto child = RunWithLog(
			[]
			{
				EmuFolders::Resources = kFixtures + "/gamedb-shapes";
				const GameDatabaseSchema::GameEntry* mapping = GameDatabase::findGame("SLUS-00010");
				const GameDatabaseSchema::GameEntry* pattern = GameDatabase::findGame("SLUS-00011");
				const GameDatabaseSchema::GameEntry* items = GameDatabase::findGame("SLUS-00012");
				const GameDatabaseSchema::GameEntry* after = GameDatabase::findGame("SLUS-00013");
				if (!mapping || !pattern || !items || !after)
					return 1;
				// The wrongly shaped pattern is emptied, but its patch still counts.
				if (mapping->dynaPatches.size() != 1 || !mapping->dynaPatches[0].pattern.empty())
					return 2;
				if (pattern->dynaPatches.size() != 1 || !pattern->dynaPatches[0].pattern.empty())
					return 3;
				if (items->dynaPatches.size() != 1)
					return 4;
				const Patch::DynamicPatch& d = items->dynaPatches[0];
				// The item with offset 4 and value 6 survives beside the bad ones, which are
				// dropped singly.
				if (d.pattern.size() != 1 || d.pattern[0].offset != 4 || d.pattern[0].value != 6 || !d.replacement.empty())
					return 5;
				// A compatibility beyond 32 bits is unreadable and keeps its default.
				if (after->name != "After" || after->compat != GameDatabaseSchema::Compatibility::Unknown)
					return 6;
				return 0;
			});
		ASSERT_EQ(child.exitCode, 0) << child.output;
		// SLUS-00010 has no line here: its wrong shape is passed over without a message.
		EXPECT_EQ(GameDbLines(child.output),
			(std::vector<std::string>{
				"GameDB: Has not been initialized yet, initializing...",
				"GameDB: Invalid value '' for 'offset', specified for serial: 'slus-00011'. Dropping!",
				"GameDB: Invalid value '' for 'offset', specified for serial: 'slus-00011'. Dropping!",
				"GameDB: Invalid value '' for 'offset', specified for serial: 'slus-00012'. Dropping!",
				"GameDB: Invalid value '' for 'offset', specified for serial: 'slus-00012'. Dropping!",
				"GameDB: Invalid value '99999999999' for 'compat', specified for serial: 'slus-00013'. Dropping!",
				"GameDB: 4 games on record",
			}));
	}

	TEST(GameDatabase, ConcurrentFirstLookupsLoadOnce)
	{
		const auto child = RunWithLog(
			[]
			{
				EmuFolders::Resources = kFixtures + "/gamedb";
				const GameDatabaseSchema::GameEntry* found[4] = {};
				std::thread threads[4];
				// Each thread writes only its own slot, so the array needs no lock. The index is
				// captured by value because the loop goes on changing it.
				for (int i = 0; i < 4; i++)
					threads[i] = std::thread([&found, i] { found[i] = GameDatabase::findGame("sces-00003"); });
				for (std::thread& t : threads)
					t.join();
				// The slots are read only after the joins. Equal pointers show that every thread
				// got the same entry.
				for (const auto* e : found)
					if (!e || e != found[0] || e->name != "Shared Name")
						return 1;
				return 0;
			});
		ASSERT_EQ(child.exitCode, 0) << child.output;
		const std::vector<std::string> lines = GameDbLines(child.output);
		// A second load would repeat both the opening notice and the summary, so each must occur
		// exactly once.
		EXPECT_EQ(std::count(lines.begin(), lines.end(), "GameDB: Has not been initialized yet, initializing..."), 1);
		EXPECT_EQ(std::count(lines.begin(), lines.end(), "GameDB: 4 games on record"), 1);
	}

} // namespace
