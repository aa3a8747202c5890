// The patch manager over files, a game database and an archive the tests write, and EE and IOP
// memories they own: parsing into groups, which groups the settings enable, the messages, the boot and
// vertical-sync passes, groups enabled while the game runs, and the display overrides. The manager's
// state is process-wide, so each scenario runs in a child of its own.
#include "wexlo/patches/Patch.h"

#include "common/FileSystem.h"
#include "common/MemorySettingsInterface.h"
#include "common/Path.h"
#include "spu2/Host.h"
#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"
#include "wexlo/achievements/AchievementsState.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/emu/Processors.h"
#include "wexlo/emu/EE/vtlb.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

	using testing::ElementsAre;
	using testing::HasSubstr;
	using testing::Not;

	// Both values are multiples of 4 KiB, so the memory fills whole pages: 0x10000 >> 12 gives 16
	// pages, the first at 0x00100000 >> 12 = 0x100.
	constexpr u32 kRam = 0x00100000; // 64 KiB of EE memory mapped here, the rest of the map unmapped
	constexpr u32 kRamSize = 0x10000;
	constexpr const char* kSerial = "SLUS-12345";
	constexpr u32 kCrc = 0xABCD1234;

	// The lines of the output that begin with `prefix` (without it).
	std::vector<std::string> LinesWith(const std::string& output, const std::string& prefix)
	{
		std::vector<std::string> lines;
		std::istringstream in(output);
		for (std::string line; std::getline(in, line);)
		{
			// With a start position of 0, rfind can match only at the front of the line, so a
			// prefix further along, as in a log line that quotes it, does not count.
			if (line.rfind(prefix, 0) == 0)
				lines.push_back(line.substr(prefix.size()));
		}
		return lines;
	}

	// The folders a scenario's files go in; made by the parent, so that they outlive the child.
	struct Folders
	{
		// The root has to be declared first: the three paths below are built from it in member
		// order.
		quorel::testing::TempDir root;
		std::string patches = (root / "patches").string();
		std::string cheats = (root / "cheats").string();
		std::string resources = (root / "resources").string();

		Folders()
		{
			for (const std::string& dir : {patches, cheats, resources})
				EXPECT_TRUE(FileSystem::CreateDirectoryPath(dir.c_str(), false));
		}
		void Write(const std::string& dir, const std::string& name, const std::string& text) const
		{
			// The paths made here and in Archive must match what the manager looks up, so a
			// scenario picks its source by folder and file name.
			const std::string path = Path::Combine(dir, name);
			EXPECT_TRUE(FileSystem::WriteBinaryFile(path.c_str(), text.data(), text.size())) << path;
		}
		// The game database: one entry for the serial with the given patch text for the CRC and, when
		// asked for, one dynamic patch.
		void GameDatabase(const std::string& text, bool dynamic = false) const
		{
			std::string escaped;
			// The text goes into a double-quoted YAML string on one line, so each newline becomes
			// a backslash and an n. Quotes and backslashes are not escaped, so the given text must
			// not contain them.
			for (const char c : text)
				escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
			std::string yaml =
				fmt::format("{}:\n  name: \"Test\"\n  patches:\n    {:08X}:\n      content: \"{}\"\n", kSerial, kCrc, escaped);
			// The two-space indent puts the dynamic patches beside "patches" under the serial, not
			// under the CRC, so they do not depend on the patch text and work with an empty one.
			if (dynamic)
				yaml +=
					"  dynaPatches:\n    - pattern:\n        - offset: 0\n          value: 1\n      replacement:\n        - offset: 0\n          value: 2\n";
			Write(resources, "GameIndex.yaml", yaml);
		}
		void Archive(const std::vector<std::pair<std::string, std::string>>& entries) const
		{
			int error = 0;
			// Truncating makes a second call on the same folder start from an empty archive
			// instead of adding to the first one.
			zip_t* zip = zip_open(Path::Combine(resources, "patches.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
			ASSERT_NE(zip, nullptr);
			for (const auto& [name, text] : entries)
			{
				// The last argument, 0, leaves the buffer with the caller. libzip reads it only at
				// zip_close, so the entries must live until then; the loop binds references
				// because a copy would be gone too early.
				zip_source_t* source = zip_source_buffer(zip, text.data(), text.size(), 0);
				ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
			}
			// The file is written here, so a failed write shows up in this result and not in the
			// calls above.
			ASSERT_EQ(zip_close(zip), 0);
		}
	};

	// What a child scenario runs on: the folders, 64 KiB of EE memory in a page map that is otherwise
	// unmapped, 2 MiB of IOP memory, a settings layer and a queue for the CPU thread's tasks.
	struct Machine
	{
		// The page map, the IOP structure and global tables hold addresses into these vectors, so
		// they may be refilled but not resized while the machine is in use.
		std::vector<u8> ram = std::vector<u8>(kRamSize);
		std::vector<std::intptr_t> map = std::vector<std::intptr_t>(vtlb_private::VTLB_VMAP_ITEMS);
		std::vector<u8> iop_ram = std::vector<u8>(Ps2MemSize::ExposedIopRam);
		// Takes the address of iop_ram, which therefore has to be declared before it.
		IopVM_MemoryAllocMess iop{iop_ram.data()};
		MemorySettingsInterface settings;
		// Tasks posted for the CPU thread wait here until the scenario runs them, so it can look
		// at memory both before and after.
		std::vector<std::function<void()>> cpu_tasks;

		explicit Machine(const Folders& folders)
		{
			// An entry plus an address gives a host pointer. Here the sum always has its top bit
			// set, which marks no direct memory: page 0x200 holds 0x7FFFFFFFFFE00000, and adding
			// address 0x00200000 gives 0x8000000000000000.
			for (u32 page = 0; page < vtlb_private::VTLB_VMAP_ITEMS; page++)
				map[page] = static_cast<std::intptr_t>(0x8000000000000000ull - (static_cast<u64>(page) << 12));
			// Has to follow the loop above, since it replaces 16 of its entries, pages 0x100 to
			// 0x10F. Each is the buffer's address less kRam, so address 0x00100004 lands on
			// ram.data() + 4.
			for (u32 page = 0; page < kRamSize >> 12; page++)
				map[(kRam >> 12) + page] = reinterpret_cast<std::intptr_t>(ram.data()) - static_cast<std::intptr_t>(kRam);
			vtlb_private::vtlbdata.vmap = map.data();
			iopMem = &iop;
			// The IOP reaches its RAM through its page tables, as a machine reset would map them.
			for (u32 page = 0; page < Ps2MemSize::ExposedIopRam >> 16; page++)
				psxMemWLUT[page] = psxMemRLUT[page] = iop_ram.data() + (page << 16);
			Host::Internal::SetBaseSettingsLayer(&settings);
			// The flag passed with the task is ignored: nothing runs until the scenario does it.
			// The lambda keeps this object's address, so the machine must outlive any posting.
			Host::Internal::SetCPUThreadExecutor([this](std::function<void()> f, bool) { cpu_tasks.push_back(std::move(f)); });
			EmuFolders::Patches = folders.patches;
			EmuFolders::Cheats = folders.cheats;
			EmuFolders::Resources = folders.resources;
			// The starting point is patches on and everything else off. A scenario that needs
			// another switch sets it after building the machine and before Reload, because loading
			// and activation depend on it.
			EmuConfig.EnablePatches = true;
			EmuConfig.EnableCheats = false;
			EmuConfig.EnableWideScreenPatches = false;
			EmuConfig.EnableNoInterlacingPatches = false;
		}
		// The page tables are global and point into iop_ram, which is freed right after this body,
		// so the entries are cleared first.
		~Machine()
		{
			for (u32 page = 0; page < Ps2MemSize::ExposedIopRam >> 16; page++)
				psxMemWLUT[page] = psxMemRLUT[page] = nullptr;
		}
		// The address is an EE address from kRam up to kRam + 0xFFFC. One below kRam wraps to a
		// huge unsigned index, and at() throws instead of reading elsewhere.
		u32 Word(u32 addr) const
		{
			u32 value;
			std::memcpy(&value, &ram.at(addr - kRam), 4);
			return value;
		}
		// Sets the whole list, so names that should stay enabled must be given again. It changes
		// only the settings; activation follows with Reload or UpdateActivePatches.
		void Enable(const char* section, std::vector<std::string> names)
		{
			settings.SetStringList(section, Patch::PATCH_ENABLE_CONFIG_KEY, names);
		}
		void Reload(bool verbose = false, bool verbose_if_changed = false)
		{
			Patch::ReloadPatches(kSerial, kCrc, true, true, verbose, verbose_if_changed);
		}
		// The order is game database, game patches, cheats, total: "0 2 1 3" means two game
		// patches and one cheat, three in all.
		void PrintCounts() const
		{
			std::printf("COUNTS %d %d %d %d\n", Patch::GetActiveGameDBPatchesCount(), Patch::GetActivePatchesCount(),
				Patch::GetActiveCheatsCount(), Patch::GetAllActivePatchesCount());
		}
		// Values are printed in hexadecimal without leading zeros, in the order of the addresses,
		// so a patch value of 000000AA is expected as "aa".
		void PrintWords(const std::vector<u32>& addrs) const
		{
			std::string line = "WORDS";
			for (const u32 addr : addrs)
				line += fmt::format(" {:x}", Word(addr));
			std::printf("%s\n", line.c_str());
		}
	};

	// A group list as one line: "name{command;command}+N" with N dynamic patches.
	std::string DescribeList(const Patch::PatchList& list)
	{
		std::string out;
		for (const Patch::PatchGroup& group : list)
		{
			out += "[" + group.name + "]{";
			for (const Patch::PatchCommand& command : group.patches)
				out += command.ToString() + ";";
			// The doubled brace prints as a single one, so a group D with no commands and one
			// dynamic patch gives "[D]{}+1".
			out += fmt::format("}}+{}", group.dpatches.size());
			// The suffix appears only for a group that sets a ratio: 4:3 adds "a1.33".
			if (group.override_aspect_ratio)
				out += fmt::format("a{:.2f}", *group.override_aspect_ratio);
		}
		return out;
	}

	// The texts of a case go into one list, which is how duplicates and merging across files are
	// reached. Three things are compared: what each call returns, the final list, and the complete
	// log.
	TEST(PatchParser, GroupsFromOneOrMoreTexts)
	{
		struct Case
		{
			const char* name;
			std::vector<std::string> texts; // parsed in turn into one list
			std::string groups;
			// One number per text, counting new groups and not commands. Unlabelled lines merged
			// into a group from an earlier text count 0; a second text with a known A and a new B
			// counts 1.
			std::vector<u32> added;
			// Compared as a whole and in order, so an empty list means that parsing must log
			// nothing.
			std::vector<std::string> log;
		};
		// In the first case the cut at // leaves "[Group]   ", which ends in blanks and not in a
		// bracket, so it is rejected and its patch line lands in the unlabelled group. When two
		// texts both have unlabelled lines, the commands are joined but the second text's dynamic
		// patch is not, hence "+1" and not "+2". Unknown keys and lines without a key are skipped
		// with no log line, unlike broken headers.
		const std::vector<Case> cases = {
			{"a header followed by blanks and a comment is malformed", {"[Group]   // note\npatch=0,EE,00100000,word,1\n"},
				"[]{0,EE,word,00100000,1;}+0", {1}, {"Malformed patch line: [Group]   "}},
			{"a value is cut at //", {"[G]\npatch=0,EE,00100000,word,12//34,extra\n"}, "[G]{0,EE,word,00100000,12;}+0", {1}, {}},
			{"an empty name joins the unlabelled group", {"patch=0,EE,00100000,word,1\n[]\npatch=0,EE,00100004,word,2\n"},
				"[]{0,EE,word,00100000,1;0,EE,word,00100004,2;}+0", {1},
				{"Malformed patch name: []", "Patch: Merging 1 new patch commands into ungrouped list."}},
			{"a name twice in one text keeps the first", {"[A]\npatch=0,EE,0,word,1\n[A]\npatch=0,EE,0,word,2\n"},
				"[A]{0,EE,word,00000000,1;}+0", {1},
				{"Patch: Skipped loading patch 'A' since a patch with a duplicate name was already loaded."}},
			{"a name twice in two texts keeps the first",
				{"[A]\npatch=0,EE,0,word,1\n", "[A]\npatch=0,EE,0,word,2\n[B]\npatch=1,IOP,4,short,3\n"},
				"[A]{0,EE,word,00000000,1;}+0[B]{1,IOP,short,00000004,3;}+0", {1, 1},
				{"Patch: Skipped loading patch 'A' since a patch with a duplicate name was already loaded."}},
			{"unlabelled lines of two texts make one group with the first text's dynamic patches",
				{"patch=0,EE,0,word,1\ndpatch=0,1,0,0,1\n", "patch=0,EE,4,word,2\ndpatch=0,1,0,4,2\n"},
				"[]{0,EE,word,00000000,1;0,EE,word,00000004,2;}+1", {1, 0},
				{"Patch: Merging 1 new patch commands into ungrouped list."}},
			{"a group with only an aspect ratio is dropped", {"[W]\ngsaspectratio=16:9\n"}, "", {0}, {}},
			{"a group with only a dynamic patch is kept", {"[D]\ndpatch=0,1,0,0,1\ngsaspectratio=4:3\n"}, "[D]{}+1a1.33", {1},
				{}},
			{"malformed headers and other lines are passed over", {"[\n[abc\nauthor=x\nnonsense\n=patch\npatch=0,EE,8,word,3\n"},
				"[]{0,EE,word,00000008,3;}+0", {1}, {"Malformed patch line: [", "Malformed patch line: [abc"}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
				[&c]
				{
					Patch::PatchList list;
					for (const std::string& text : c.texts)
						std::printf("ADDED %u\n", Patch::LoadPatchesFromString(&list, text));
					std::printf("GROUPS %s\n", DescribeList(list).c_str());
					return 0;
				});
			std::vector<std::string> added;
			for (const u32 n : c.added)
				added.push_back(std::to_string(n));
			EXPECT_EQ(LinesWith(child.output, "ADDED "), added);
			// An empty list still prints "GROUPS " and so yields one empty string, which tells it
			// apart from a child that ended before printing.
			EXPECT_THAT(LinesWith(child.output, "GROUPS "), ElementsAre(c.groups));
			std::vector<std::string> log;
			std::istringstream in(child.output);
			for (std::string line; std::getline(in, line);)
			{
				// Whatever the scenario did not print itself is taken as log output.
				if (line.rfind("ADDED ", 0) != 0 && line.rfind("GROUPS ", 0) != 0)
					log.push_back(line);
			}
			EXPECT_EQ(log, c.log) << child.output;
		}
	}

	// Both groups are loaded, hence "Found 2", but naming one in the settings does not enable it.
	// Only the unlabelled line writes, so the second word stays 0.
	TEST(PatchActivation, OnlyUnlabelledGameDatabaseLinesApply)
	{
		Folders folders;
		folders.GameDatabase("patch=0,EE,00100000,word,11\n[Named]\npatch=0,EE,00100004,word,22\n");
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[&]
			{
				Machine machine(folders);
				machine.Enable(Patch::PATCHES_CONFIG_SECTION, {"Named"});
				machine.Reload();
				machine.PrintCounts();
				Patch::ApplyBootPatches();
				machine.PrintWords({kRam, kRam + 4});
				// Without "EnablePatches" the game database's lines are not active either.
				EmuConfig.EnablePatches = false;
				// Activation alone is enough to drop the groups; the files are not loaded again.
				Patch::UpdateActivePatches(false, false, false, false);
				machine.PrintCounts();
				return 0;
			});
		EXPECT_THAT(child.output, HasSubstr("Found 2 game patches in GameDB."));
		EXPECT_THAT(LinesWith(child.output, "Enabled patch: "), ElementsAre("<unknown>"));
		EXPECT_THAT(LinesWith(child.output, "COUNTS "), ElementsAre("1 0 0 1", "0 0 0 0"));
		EXPECT_THAT(LinesWith(child.output, "WORDS "), ElementsAre("11 0"));
	}

	// A and B come from the enable list, the other two from their switches. The disable list then
	// takes out one of each kind, leaving A and No-Interlacing, so only the first and fourth words
	// are written.
	TEST(PatchActivation, ADisabledNameIsOffAlsoWhenItsSwitchAddsIt)
	{
		Folders folders;
		folders.Write(folders.patches, fmt::format("{}_{:08X}.pnach", kSerial, kCrc),
			"[A]\npatch=0,EE,00100000,word,1\n[B]\npatch=0,EE,00100004,word,2\n[Widescreen 16:9]\npatch=0,EE,00100008,word,3\n"
			"[No-Interlacing]\npatch=0,EE,0010000C,word,4\n");
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[&]
			{
				Machine machine(folders);
				EmuConfig.EnableWideScreenPatches = true;
				EmuConfig.EnableNoInterlacingPatches = true;
				machine.Enable(Patch::PATCHES_CONFIG_SECTION, {"A", "B"});
				// Must be set before Reload, which works out the active groups from both lists.
				machine.settings.SetStringList(
					Patch::PATCHES_CONFIG_SECTION, Patch::PATCH_DISABLE_CONFIG_KEY, {"B", "Widescreen 16:9"});
				machine.Reload();
				machine.PrintCounts();
				Patch::ApplyBootPatches();
				machine.PrintWords({kRam, kRam + 4, kRam + 8, kRam + 12});
				return 0;
			});
		EXPECT_THAT(LinesWith(child.output, "Enabled patch: "), ElementsAre("A", "No-Interlacing"));
		EXPECT_THAT(LinesWith(child.output, "COUNTS "), ElementsAre("0 2 0 2"));
		EXPECT_THAT(LinesWith(child.output, "WORDS "), ElementsAre("1 0 0 4"));
	}

	// The same three sources are loaded in both modes, with every group enabled by name, so the
	// mode alone accounts for the difference in what is active.
	TEST(PatchActivation, HardcoreModeKeepsOnlyTheArchive)
	{
		Folders folders;
		folders.Write(folders.patches, fmt::format("{:08X}.pnach", kCrc), "[Loose]\npatch=0,EE,00100000,word,1\n");
		folders.Write(folders.cheats, fmt::format("{:08X}.pnach", kCrc), "[Cheat]\npatch=0,EE,00100004,word,2\n");
		folders.Archive({{fmt::format("{}_{:08X}.pnach", kSerial, kCrc), "[Built-in]\npatch=0,EE,00100008,word,3\n"}});
		for (const bool hardcore : {false, true})
		{
			SCOPED_TRACE(hardcore);
			const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
				[&]
				{
					Machine machine(folders);
					// Set before Reload because it decides which sources take part. The change
					// stays in the child, so the next round starts from the parent's state.
					Achievements::Internal::s_hardcore_active = hardcore;
					EmuConfig.EnableCheats = true;
					machine.Enable(Patch::PATCHES_CONFIG_SECTION, {"Loose", "Built-in"});
					machine.Enable(Patch::CHEATS_CONFIG_SECTION, {"Cheat"});
					machine.Reload();
					machine.PrintCounts();
					Patch::ApplyBootPatches();
					machine.PrintWords({kRam, kRam + 4, kRam + 8});
					return 0;
				});
			if (hardcore)
			{
				EXPECT_THAT(LinesWith(child.output, "Enabled patch: "), ElementsAre("Built-in"));
				EXPECT_THAT(LinesWith(child.output, "COUNTS "), ElementsAre("0 1 0 1"));
				EXPECT_THAT(LinesWith(child.output, "WORDS "), ElementsAre("0 0 3"));
			}
			else
			{
				// The order is loose files, then the archive, then cheats. The loose file has a
				// labelled group, so it does not keep the archive out.
				EXPECT_THAT(LinesWith(child.output, "Enabled patch: "), ElementsAre("Loose", "Built-in", "Cheat"));
				EXPECT_THAT(LinesWith(child.output, "COUNTS "), ElementsAre("0 2 1 3"));
				EXPECT_THAT(LinesWith(child.output, "WORDS "), ElementsAre("1 2 3"));
				EXPECT_THAT(child.output,
					HasSubstr(
						fmt::format("Found 1 cheats in {}", Path::Combine(folders.cheats, fmt::format("{:08X}.pnach", kCrc)))));
			}
			EXPECT_THAT(child.output, HasSubstr(fmt::format("Found 1 game patches in {}_{:08X}.pnach.", kSerial, kCrc)));
		}
	}

	TEST(PatchActivation, AnUnlabelledLooseFileKeepsTheArchiveOut)
	{
		Folders folders;
		// The archive has no entry for the serial: its CRC entry is the one read.
		folders.Archive({{fmt::format("{:08X}.pnach", kCrc), "[Built-in]\npatch=0,EE,00100008,word,3\n"}});
		// The order matters: the folders are shared by both rounds, and the loose file written in
		// the second one would also be found by a later round.
		for (const bool unlabelled : {false, true})
		{
			SCOPED_TRACE(unlabelled);
			if (unlabelled)
				folders.Write(folders.patches, fmt::format("{:08X}.pnach", kCrc), "patch=0,EE,00100000,word,1\n");
			const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
				[&]
				{
					Machine machine(folders);
					machine.Enable(Patch::PATCHES_CONFIG_SECTION, {"Built-in"});
					machine.Reload();
					Patch::ApplyBootPatches();
					machine.PrintWords({kRam, kRam + 8});
					return 0;
				});
			const std::string notice =
				"Patch: Disabling any bundled 'patches.zip' patches due to unlabeled patch being loaded. (To avoid conflicts)";
			if (unlabelled)
			{
				EXPECT_THAT(child.output, HasSubstr(notice));
				EXPECT_THAT(LinesWith(child.output, "Enabled patch: "), ElementsAre("<unknown>"));
				// The archive's group is still named in the settings, yet its word stays 0, so the
				// unlabelled file overrides the setting.
				EXPECT_THAT(LinesWith(child.output, "WORDS "), ElementsAre("1 0"));
			}
			else
			{
				EXPECT_THAT(child.output, Not(HasSubstr(notice)));
				EXPECT_THAT(child.output, HasSubstr(fmt::format("Found 1 game patches in {:08X}.pnach.", kCrc)));
				EXPECT_THAT(LinesWith(child.output, "WORDS "), ElementsAre("0 3"));
			}
		}
	}

	// Patches, cheats and both names are enabled in every case; only the files present and the two
	// verbose flags differ.
	TEST(PatchActivation, TheMessageComesOnlyWhenDue)
	{
		struct Case
		{
			const char* name;
			bool gamedb, game, cheat;
			bool verbose, verbose_if_changed;
			bool activate_again; // a second activation that changes nothing, verbose if changed
			std::vector<std::string> messages;
		};
		const std::string none = "No cheats or patches (widescreen, compatibility or others) are found / enabled.";
		// With "verbose if changed", neither an empty result nor the game database alone is worth
		// a message, but with plain "verbose" both are. Once a game patch or cheat is involved,
		// the message also lists the game database's count.
		const std::vector<Case> cases = {
			{"nothing, verbose", false, false, false, true, false, false, {none}},
			{"nothing, verbose if changed", false, false, false, false, true, false, {}},
			{"the game database alone", true, false, false, false, true, false, {}},
			{"the game database alone, verbose", true, false, false, true, false, false, {"1 GameDB patches are active."}},
			{"all three", true, true, true, false, true, false,
				{"1 GameDB patches are active.\n1 game patches are active.\n1 cheat patches are active."}},
			{"a game patch, then no change", false, true, false, false, true, true, {"1 game patches are active."}},
			{"not verbose", false, true, false, false, false, false, {}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Folders folders;
			// The entry is written even when it has no patch text, so the game is known in every
			// case.
			folders.GameDatabase(c.gamedb ? "patch=1,EE,00100000,word,1\n" : "");
			if (c.game)
				folders.Write(folders.patches, fmt::format("{:08X}.pnach", kCrc), "[P]\npatch=1,EE,00100004,word,1\n");
			if (c.cheat)
				folders.Write(folders.cheats, fmt::format("{:08X}.pnach", kCrc), "[C]\npatch=1,EE,00100008,word,1\n");
			const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
				[&]
				{
					Machine machine(folders);
					EmuConfig.EnableCheats = true;
					machine.Enable(Patch::PATCHES_CONFIG_SECTION, {"P"});
					machine.Enable(Patch::CHEATS_CONFIG_SECTION, {"C"});
					machine.Reload(c.verbose, c.verbose_if_changed);
					// Must add no second message: the active set is the same as after Reload, and
					// the expected list has just one entry.
					if (c.activate_again)
						Patch::UpdateActivePatches(true, false, true, false);
					for (const Host::OSDMessage& message : Host::GetOSDMessages())
					{
						if (message.key != "LoadPatches")
							continue; // the archive's absence has a message of its own
						std::string text = message.text;
						// A message can span lines, while LinesWith works line by line, so its
						// newlines become bars to keep it on one: "1 GameDB patches are active.|1
						// game patches are active." The expected text below gets the same change.
						for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n'))
							text.replace(at, 1, "|");
						std::printf("MESSAGE %s %s\n", message.key.c_str(), text.c_str());
					}
					return 0;
				});
			std::vector<std::string> expected;
			for (std::string text : c.messages)
			{
				for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n'))
					text.replace(at, 1, "|");
				expected.push_back("LoadPatches " + text);
			}
			EXPECT_EQ(LinesWith(child.output, "MESSAGE "), expected) << child.output;
		}
	}

	// The EE core's processor slot, counting its resets.
	int g_resets = 0;
	void CountReset()
	{
		g_resets++;
	}
	void Nothing() {}
	void ClearNothing(u32, u32) {}
	// The third slot is the reset, the only one with an effect to observe. The others do nothing,
	// so code that calls them needs no real EE core.
	R5900cpu g_counting_cpu = {Nothing, Nothing, CountReset, Nothing, Nothing, Nothing, Nothing, ClearNothing};

	// A reset is due only if an active group, or the game database, brings a dynamic patch.
	// Ordinary commands cause none, and neither does a dynamic patch in a group that is loaded but
	// not enabled, as Q is here.
	TEST(PatchActivation, DynamicPatchesResetTheEECore)
	{
		struct Case
		{
			const char* name;
			bool gamedb_dynamic;
			std::string loose;
			int resets;
		};
		const std::vector<Case> cases = {
			{"none", false, "[P]\npatch=1,EE,00100004,word,1\n", 0},
			{"the game database's", true, "", 1},
			{"an enabled group's", false, "[P]\ndpatch=0,1,0,0,1\n", 1},
			{"a group not enabled", false, "[Q]\ndpatch=0,1,0,0,1\n", 0},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Folders folders;
			folders.GameDatabase("", c.gamedb_dynamic);
			if (!c.loose.empty())
				folders.Write(folders.patches, fmt::format("{:08X}.pnach", kCrc), c.loose);
			const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
				[&]
				{
					Machine machine(folders);
					// Has to be in place before Reload, since the reset happens during activation.
					Cpu = &g_counting_cpu;
					machine.Enable(Patch::PATCHES_CONFIG_SECTION, {"P"});
					machine.Reload();
					std::printf("RESETS %d\n", g_resets);
					return 0;
				});
			EXPECT_THAT(LinesWith(child.output, "RESETS "), ElementsAre(std::to_string(c.resets))) << child.output;
		}
	}

	// The place number says when a line applies: 0 at boot, 1 at vertical sync, 2 at both, 3 at
	// boot here. At 00100010 the file lists places 3, 2, 0, yet boot leaves 3, so places run in
	// their own order and not the file's. At 00100014 vertical sync runs place 1 and then 2,
	// leaving 2.
	TEST(PatchPasses, BootAndVsyncApplyTheirPlacesInOrderEachGroupFromAnIdleState)
	{
		Folders folders;
		folders.Write(folders.patches, fmt::format("{:08X}.pnach", kCrc),
			"[Places]\n"
			"patch=0,EE,00100000,word,10\npatch=1,EE,00100004,word,11\npatch=2,EE,00100008,word,12\npatch=3,EE,0010000C,word,13\n"
			// One address per pass order: the last pass to write wins.
			"patch=3,EE,00100010,word,3\npatch=2,EE,00100010,word,2\npatch=0,EE,00100010,word,1\n"
			"patch=2,EE,00100014,word,2\npatch=1,EE,00100014,word,1\n"
			// A serial write left open at the end of a group...
			"patch=1,EE,40100100,extended,00010001\n"
			"[Next]\n"
			// ...does not take the next group's first extended line as its second.
			"patch=1,EE,20100200,extended,000000AA\n");
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[&]
			{
				Machine machine(folders);
				machine.Enable(Patch::PATCHES_CONFIG_SECTION, {"Places", "Next"});
				machine.Reload();
				const std::vector<u32> words = {
					kRam, kRam + 4, kRam + 8, kRam + 12, kRam + 0x10, kRam + 0x14, kRam + 0x100, kRam + 0x200};
				Patch::ApplyBootPatches();
				machine.PrintWords(words);
				// Clears what boot wrote, so that the second line shows the vertical-sync pass
				// alone. Refilling keeps the buffer's address, which the page map relies on.
				std::fill(machine.ram.begin(), machine.ram.end(), 0);
				Patch::ApplyVsyncPatches();
				machine.PrintWords(words);
				return 0;
			});
		// The last two words show the extended lines, which are place 1 and so absent at boot. The
		// open serial write leaves 00100100 at 0, and aa at 00100200 shows that the next group's
		// line ran as a command of its own.
		EXPECT_THAT(LinesWith(child.output, "WORDS "), ElementsAre("10 0 12 13 3 2 0 0", "0 11 12 0 2 2 0 aa"));
	}

	// Other is active from the start, so its place 3 line must not run when Late joins. The boot
	// pass is never called here, so any write comes from the posted task.
	TEST(PatchPasses, AGroupEnabledWhileRunningHasItsPlaceThreeCommandsAppliedOnceOnTheCPUThread)
	{
		Folders folders;
		folders.Write(folders.patches, fmt::format("{:08X}.pnach", kCrc),
			"[Late]\npatch=3,EE,00100000,word,1\npatch=0,EE,00100004,word,2\npatch=3,IOP,00000010,word,3\n"
			"[Other]\npatch=3,EE,00100008,word,4\n");
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[&]
			{
				Machine machine(folders);
				machine.Enable(Patch::PATCHES_CONFIG_SECTION, {"Other"});
				machine.Reload();
				std::printf("TASKS %zu\n", machine.cpu_tasks.size());

				machine.Enable(Patch::PATCHES_CONFIG_SECTION, {"Other", "Late"});
				// The last flag asks for newly enabled groups to be applied. That posts one task
				// and writes nothing yet, as the first line of zeros shows.
				Patch::UpdateActivePatches(true, false, false, true);
				std::printf("TASKS %zu\n", machine.cpu_tasks.size());
				machine.PrintWords({kRam, kRam + 4, kRam + 8});
				// Stands in for the CPU thread. Late's EE and IOP lines of place 3 write 1 and 3,
				// while its place 0 line leaves the second word at 0.
				for (const std::function<void()>& task : machine.cpu_tasks)
					task();
				// Emptied so that the last count covers only what the second activation posts.
				machine.cpu_tasks.clear();
				u32 iop_word;
				std::memcpy(&iop_word, &machine.iop_ram[0x10], 4);
				machine.PrintWords({kRam, kRam + 4, kRam + 8});
				std::printf("IOP %x\n", iop_word);

				// Nothing newly enabled: nothing posted.
				Patch::UpdateActivePatches(true, false, false, true);
				std::printf("TASKS %zu\n", machine.cpu_tasks.size());
				return 0;
			});
		EXPECT_THAT(LinesWith(child.output, "TASKS "), ElementsAre("0", "1", "0"));
		EXPECT_THAT(LinesWith(child.output, "WORDS "), ElementsAre("0 0 0", "1 0 0"));
		EXPECT_THAT(LinesWith(child.output, "IOP "), ElementsAre("3"));
	}

	// The patch asks for 16:9 and deinterlace mode 2, and the user's settings decide which of the
	// two takes effect. They are independent: an Auto ratio with a fixed mode 3 gives "1.78 3 1".
	TEST(PatchOverrides, TheAspectRatioOnlyUnderAutoAndTheDeinterlaceModeOnlyWhenAutomatic)
	{
		struct Case
		{
			const char* aspect_setting;
			int deinterlace_setting;
			std::string result; // custom aspect ratio, deinterlace mode, whether anything changed
		};
		// A ratio setting that is not a known name behaves like Auto, so the patch's ratio still
		// applies. With a fixed ratio the custom value stays at 0.00.
		const std::vector<Case> cases = {
			{"Auto 4:3/3:2", 0, "1.78 2 1"},
			{"not a name", 0, "1.78 2 1"},
			{"16:9", 0, "0.00 2 1"},
			{"Stretch", 3, "0.00 3 1"},
			{"Auto 4:3/3:2", 3, "1.78 3 1"},
		};
		Folders folders;
		folders.Write(folders.patches, fmt::format("{:08X}.pnach", kCrc),
			"[Wide]\ngsaspectratio=16:9\ngsinterlacemode=2\npatch=1,EE,00100000,word,1\n");
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.aspect_setting);
			const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
				[&]
				{
					Machine machine(folders);
					// These are the live values, set apart from the settings below so that the
					// call has something to change; each case expects a result of 1.
					EmuConfig.GS.AspectRatio = AspectRatioType::R4_3;
					EmuConfig.RuntimeCustomAspectRatio = 0.0f;
					EmuConfig.GS.deinterlace_mode = 0;
					machine.settings.SetStringValue("EmuCore/GS", "AspectRatio", c.aspect_setting);
					machine.settings.SetIntValue("EmuCore/GS", "deinterlace_mode", c.deinterlace_setting);
					machine.Enable(Patch::PATCHES_CONFIG_SECTION, {"Wide"});
					machine.Reload();
					const bool changed = Patch::ReloadPatchAffectingOptions();
					std::printf("RESULT %.2f %u %d\n", EmuConfig.RuntimeCustomAspectRatio,
						static_cast<unsigned>(EmuConfig.GS.deinterlace_mode), changed ? 1 : 0);
					// Once applied, applying again changes nothing.
					std::printf("AGAIN %d\n", Patch::ReloadPatchAffectingOptions() ? 1 : 0);
					return 0;
				});
			EXPECT_THAT(LinesWith(child.output, "RESULT "), ElementsAre(c.result)) << child.output;
			EXPECT_THAT(LinesWith(child.output, "AGAIN "), ElementsAre("0"));
			// Whether the ratio was applied is read from the expected result, so the log check
			// needs no column of its own. The log prints the ratio in full, the result line only
			// two decimals.
			const bool aspect_applied = c.result.rfind("1.78", 0) == 0;
			EXPECT_EQ(child.output.find("Patch: Setting aspect ratio to 1.7777778 by patch request.") != std::string::npos,
				aspect_applied);
			// Setting 0 is the automatic mode, the only one the patch may replace; with 3 the
			// message must be absent.
			EXPECT_EQ(child.output.find("Patch: Setting deinterlace mode to 2 by patch request.") != std::string::npos,
				c.deinterlace_setting == 0);
		}
	}

	// After the unload the counts still read "0 1 0 1", but nothing is written and no override
	// applies. The counts therefore do not tell whether patches are in effect.
	TEST(PatchUnload, UnloadingForgetsTheActiveSetButKeepsTheCounts)
	{
		Folders folders;
		folders.Write(
			folders.patches, fmt::format("{:08X}.pnach", kCrc), "[Wide]\ngsinterlacemode=2\npatch=1,EE,00100000,word,1\n");
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[&]
			{
				Machine machine(folders);
				machine.Enable(Patch::PATCHES_CONFIG_SECTION, {"Wide"});
				machine.Reload();
				Patch::UnloadPatches();
				machine.PrintCounts();
				Patch::ApplyVsyncPatches();
				machine.PrintWords({kRam});
				// Back to automatic, the one state in which the group's mode 2 could take hold, so
				// a printed 0 shows that the override is gone.
				EmuConfig.GS.deinterlace_mode = 0;
				Patch::ApplyPatchSettingOverrides();
				std::printf("DEINTERLACE %u\n", static_cast<unsigned>(EmuConfig.GS.deinterlace_mode));
				// The same CRC loads again after an unload, and activation alone keeps the groups.
				Patch::ReloadPatches(kSerial, kCrc, false, true, false, false);
				Patch::UpdateActivePatches(false, false, false, false);
				Patch::ApplyVsyncPatches();
				machine.PrintWords({kRam});
				return 0;
			});
		EXPECT_THAT(LinesWith(child.output, "COUNTS "), ElementsAre("0 1 0 1"));
		EXPECT_THAT(LinesWith(child.output, "WORDS "), ElementsAre("0", "1"));
		EXPECT_THAT(LinesWith(child.output, "DEINTERLACE "), ElementsAre("0"));
	}

} // namespace
