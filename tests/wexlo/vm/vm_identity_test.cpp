// What runs in the VM: the disc identity and its title rules, the reports of a change, disc changes
// with their fall-backs, the executable hooks and the boot-file names, on the doubles of the units.
#include "tests/wexlo/vm/VMTestFolders.h"

#include "tests/common/log_capture.h"
#include "wexlo/emu/IOP/BiosTools.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/PINE.h"
#include "wexlo/VMManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace
{
	using ::testing::ElementsAre;
	using ::testing::HasSubstr;
	using ::testing::IsEmpty;
	using ::testing::Not;

	// Tests work on globals: the doubles in vm_test, EmuConfig, the CDVD source and the identity
	// held by VMManager. A test that needs another starting point sets it itself, and the table
	// tests reset the units for each row.
	class VMIdentityTest : public vm_test::VMIdentityFixture
	{
	protected:
		void SetUp() override
		{
			// The fixture's own SetUp goes first, so the values below stand over whatever it
			// stores.
			VMIdentityFixture::SetUp();
			// UpdateDiscDetails also starts and stops the PINE server from this setting, so it is
			// off unless a test turns it on.
			EmuConfig.EnablePINE = false;
			// With no disc, the serial is expected to be this one, and the zone below shows up in
			// the title "PS2 BIOS (USA)".
			BiosSerial = "SCPH-39001";
			BiosZone = "USA";
		}

		// Only prepares the drive: the path is registered with the doubles first, then chosen as
		// the source. VMManager keeps its old identity until UpdateDiscDetails or ChangeDisc runs.
		static void InsertDisc(const std::string& path, const vm_test::DiscInfo& info)
		{
			vm_test::g_units.discs[path] = info;
			CDVDsys_ChangeSource(CDVD_SourceType::Iso);
			CDVDsys_SetFile(CDVD_SourceType::Iso, path);
		}

		// Without name_en the English title stays empty, and the table below then expects the
		// plain name for both title forms.
		static GameDatabaseSchema::GameEntry Game(std::string name, std::string name_en = {})
		{
			GameDatabaseSchema::GameEntry entry;
			entry.name = std::move(name);
			entry.name_en = std::move(name_en);
			return entry;
		}

		// Returns the first message with the key, or null. The pointer goes into the caller's
		// vector, which therefore has to outlive it; a call on a temporary would leave it
		// dangling.
		static const Host::OSDMessage* FindOSD(const std::vector<Host::OSDMessage>& messages, const std::string& key)
		{
			for (const Host::OSDMessage& message : messages)
			{
				if (message.key == key)
					return &message;
			}
			return nullptr;
		}
	};

	TEST_F(VMIdentityTest, TheTitleFollowsTheSourceTheDatabaseAndTheCustomTitles)
	{
		struct Row
		{
			const char* what;
			// Runs after the units have been reset, so the discs, games and override it sets up
			// are the ones the update sees.
			std::function<void()> setup;
			const char* serial;
			// The CRC of the override executable if there is one, else that of the disc.
			u32 crc;
			const char* title;
			// What GetTitle(true) gives; the field above is for GetTitle(false).
			const char* english_title;
		};
		const Row rows[] = {
			{"BIOS boot, custom title ignored",
				[]
				{
					CDVDsys_ChangeSource(CDVD_SourceType::NoDisc);
					vm_test::g_list_titles[""] = "My Custom";
				},
				"SCPH-39001", 0, "PS2 BIOS (USA)", "PS2 BIOS (USA)"},
			{"serial missing from the database",
				[] {
					// The four values are the serial, the boot path, the version and the CRC. The
					// serial has no game entry, so it becomes the title itself, marked with "
					// [?]".
					InsertDisc("/g/a.iso", {"SLUS-00001", "", "1.00", 0x111});
				},
				"SLUS-00001", 0x111, "SLUS-00001 [?]", "SLUS-00001 [?]"},
			{"no serial, a disc executable",
				[] {
					// With no serial to show, the title comes from the boot path:
					// "cdrom0:\GAME.ELF;1" loses its device and its ";1", which leaves "GAME.ELF".
					InsertDisc("/g/b.iso", {"", "cdrom0:\\GAME.ELF;1", "", 0x222});
				},
				"", 0x222, "GAME.ELF [?]", "GAME.ELF [?]"},
			{"neither",
				[] {
					InsertDisc("/g/c.iso", {"", "", "", 0x333});
				},
				"", 0x333, "Unknown Game", "Unknown Game"},
			{"database name with an English one",
				[]
				{
					vm_test::g_units.games["SLPM-00004"] = Game("Kuruma", "Car");
					InsertDisc("/g/d.iso", {"SLPM-00004", "", "", 0x444});
				},
				"SLPM-00004", 0x444, "Kuruma", "Car"},
			{"database name without an English one",
				[]
				{
					vm_test::g_units.games["SLUS-00005"] = Game("Racing");
					InsertDisc("/g/e.iso", {"SLUS-00005", "", "", 0x555});
				},
				"SLUS-00005", 0x555, "Racing", "Racing"},
			{"custom title over the database name",
				[]
				{
					vm_test::g_units.games["SLUS-00006"] = Game("Racing");
					InsertDisc("/g/f.iso", {"SLUS-00006", "", "", 0x666});
					// Custom titles are looked up by the path of the image, not by serial, and one
					// replaces both title forms.
					vm_test::g_list_titles["/g/f.iso"] = "Mine";
				},
				"SLUS-00006", 0x666, "Mine", "Mine"},
			{"executable override on a database game",
				[]
				{
					vm_test::g_units.games["SLUS-00007"] = Game("Racing");
					InsertDisc("/g/g.iso", {"SLUS-00007", "", "", 0x777});
					// The disc keeps its serial, so the database name is still found; the name of
					// the file without folder and extension is added, "Racing [boot]". The CRC
					// becomes 0xABCD in place of the disc's 0x777.
					VMManager::Internal::SetELFOverride("/x/boot.elf");
					vm_test::g_units.elf_crcs["/x/boot.elf"] = 0xABCD;
				},
				"SLUS-00007", 0xABCD, "Racing [boot]", "Racing [boot]"},
			{"executable override without a disc",
				[]
				{
					CDVDsys_ChangeSource(CDVD_SourceType::NoDisc);
					// Without a disc there is no serial to keep, so the file name without its
					// extension, "demo", serves as both serial and title.
					VMManager::Internal::SetELFOverride("/x/demo.elf");
					vm_test::g_units.elf_crcs["/x/demo.elf"] = 0xD00D;
				},
				"demo", 0xD00D, "demo [?]", "demo [?]"},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			vm_test::ResetUnits();
			// An override left by the row before would give its name and CRC to this one.
			VMManager::Internal::SetELFOverride("");
			row.setup();
			// True makes the update run even when the disc is the same as before; with false an
			// unchanged disc is skipped.
			VMManager::UpdateDiscDetails(true);
			EXPECT_EQ(VMManager::GetDiscSerial(), row.serial);
			EXPECT_EQ(VMManager::GetDiscCRC(), row.crc);
			EXPECT_EQ(VMManager::GetTitle(false), row.title);
			EXPECT_EQ(VMManager::GetTitle(true), row.english_title);
			// Custom titles are held apart from g_units, so they are dropped here before the next
			// row.
			vm_test::g_list_titles.clear();
		}
	}

	TEST_F(VMIdentityTest, AChangeIsReportedInOrderAndTheSameDiscOnlyLogs)
	{
		vm_test::g_units.gs_open = true;
		auto game = Game("Racing");
		// The filters reach the memory cards joined by a slash, as the last entry of the expected
		// list shows.
		game.memcardFilters = {"SLUS-00005", "SLUS-00006"};
		vm_test::g_units.games["SLUS-00005"] = game;
		InsertDisc("/g/e.iso", {"SLUS-00005", "cdrom0:\\SLUS_000.05;1", "1.02", 0x555});
		VMManager::UpdateDiscDetails(true);
		// ElementsAre pins both the set and the order of the calls: settings and patches come
		// first, then the interfaces are told, and the memory cards are reopened last. CRCs are
		// written as eight hex digits; the second one is that of the running executable, still 0
		// because none has been loaded.
		EXPECT_THAT(vm_test::g_log.Take(),
			ElementsAre("VMManager::ApplySettings", "Patch::ReloadPatches(SLUS-00005,00000000,true,true,false,false)",
				"FullscreenUI::GameChanged(/g/e.iso,SLUS-00005,Racing,00000555,00000000)",
				"Host::OnGameChanged(Racing,,/g/e.iso,SLUS-00005,00000555,00000000)", "ZADA::GameChanged",
				"Achievements::GameChanged(00000555,00000000)", "FileMcd_Reopen(SLUS-00005/SLUS-00006)"));

		// With false and the same disc none of the listeners is called again, and the title stays
		// in place.
		VMManager::UpdateDiscDetails(false);
		EXPECT_THAT(vm_test::g_log.Take(), IsEmpty());
		EXPECT_EQ(VMManager::GetTitle(false), "Racing");
	}

	TEST_F(VMIdentityTest, TheDiscChangeLogsItsLinesAndTheSkip)
	{
		// The text checked here goes to the log, not to g_log, so the updates run under
		// RunWithLog, which hands back the output and the lambda's return value as exitCode.
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[]
			{
				InsertDisc("/g/a.iso", {"SLUS-00001", "", "1.00", 0x1A2B});
				VMManager::UpdateDiscDetails(true);
				VMManager::UpdateDiscDetails(false);
				return 0;
			});
		EXPECT_EQ(child.exitCode, 0);
		EXPECT_THAT(child.output, HasSubstr("Serial 'SLUS-00001' not found in GameDB.\n"));
		// One string covers all five lines, so they have to be adjacent and in this order. The CRC
		// 0x1A2B is padded to "00001A2B", and the name is the serial fallback, since the database
		// lacks this game.
		EXPECT_THAT(child.output,
			HasSubstr("Disc changed to a.iso.\n  Name: SLUS-00001 [?]\n  Serial: SLUS-00001\n"
					  "  Version: 1.00\n  CRC: 00001A2B\n"));
		EXPECT_THAT(child.output, HasSubstr("Skipping disc details update, no change.\n"));
	}

	TEST_F(VMIdentityTest, TheOldGamesPlayedTimeGoesToTheGameListRounded)
	{
		vm_test::g_played_seconds.clear();
		InsertDisc("/g/a.iso", {"SLUS-00001", "", "", 0x1});
		VMManager::UpdateDiscDetails(true);
		// The clock starts at 0, so the stretch is exactly the value set before it ends.
		vm_test::g_timer_value = 0;
		VMManager::Internal::BeginRunningStretch();
		vm_test::g_timer_value = 2'500'000'000; // 2.5 s: a half rounds away from zero
		VMManager::Internal::EndRunningStretch();

		InsertDisc("/g/b.iso", {"SLUS-00002", "", "", 0x2});
		// The change of disc is what books the time: the 2.5 seconds go to the outgoing serial as
		// 3, and the session starts again from 0 for the new disc.
		VMManager::UpdateDiscDetails(false);
		EXPECT_EQ(vm_test::g_played_seconds["SLUS-00001"], 3);
		// Asked with contains, because the square brackets would insert the missing serial with a
		// zero.
		EXPECT_FALSE(vm_test::g_played_seconds.contains("SLUS-00002"));
		EXPECT_EQ(VMManager::GetSessionPlayedTime(), 0u);
	}

	TEST_F(VMIdentityTest, AReplayedDumpReportsToTheUIAndGSOnly)
	{
		vm_test::g_units.replaying_dump = true;
		// No disc is inserted: while a dump is replayed, serial and CRC have to come from the
		// dump.
		vm_test::g_units.dump_serial = "SLUS-00009";
		vm_test::g_units.dump_crc = 0x99;
		vm_test::g_units.gs_open = true;
		VMManager::UpdateDiscDetails(true);
		EXPECT_EQ(VMManager::GetDiscSerial(), "SLUS-00009");
		EXPECT_EQ(VMManager::GetDiscCRC(), 0x99u);
		const std::vector<std::string> calls = vm_test::g_log.Take();
		// Guards back(), which is undefined on an empty vector.
		ASSERT_FALSE(calls.empty());
		// On a disc change the achievements and the memory cards come after this call, so its
		// being last shows that neither was told afterwards.
		EXPECT_EQ(calls.back(), "ZADA::GameChanged");
	}

	TEST_F(VMIdentityTest, TheIPCServerFollowsItsSettings)
	{
		EmuConfig.EnablePINE = true;
		EmuConfig.PINESlot = 28100;
		InsertDisc("/g/a.iso", {"SLUS-00001", "", "", 0x1});
		VMManager::UpdateDiscDetails(true);
		EXPECT_TRUE(PINEServer::IsInitialized());
		EXPECT_EQ(PINEServer::GetSlot(), 28100);

		EmuConfig.PINESlot = 28200;
		// The disc has not changed, so this passes true; with false the update would be skipped as
		// no change. A running server has to move to the new slot, and the update after the next
		// change of settings has to stop it.
		VMManager::UpdateDiscDetails(true);
		EXPECT_EQ(PINEServer::GetSlot(), 28200);

		EmuConfig.EnablePINE = false;
		VMManager::UpdateDiscDetails(true);
		EXPECT_FALSE(PINEServer::IsInitialized());
	}

	TEST_F(VMIdentityTest, ChangingTheDiscOpensRevertsOrRemovesIt)
	{
		// A row gives the starting drive, the change asked for and the state left behind. The
		// final source and serial matter most for the failures, where they differ from what was
		// requested.
		struct Row
		{
			const char* what;
			bool start_with_disc;
			CDVD_SourceType source;
			const char* path;
			// Paths the CDVD double refuses to open, which steer the fall-back.
			std::set<std::string> unreadable;
			bool result;
			const char* message;
			float duration;
			CDVD_SourceType final_source;
			const char* final_serial;
		};
		// A failed open leads back to the old image, so "/g/bad.iso" alone ends on SLUS-00001. If
		// "/g/a.iso" fails as well, the drive ends empty with the BIOS serial. Both return false,
		// while removing a disc returns true even if there was none.
		const Row rows[] = {
			{"a new image", true, CDVD_SourceType::Iso, "/g/b.iso", {}, true, "Disc changed to 'b.iso'.", 5.0f,
				CDVD_SourceType::Iso, "SLUS-00002"},
			{"removal of a disc", true, CDVD_SourceType::NoDisc, "", {}, true, "Disc removed.", 5.0f, CDVD_SourceType::NoDisc,
				"SCPH-39001"},
			{"removal without a disc", false, CDVD_SourceType::NoDisc, "", {}, true, "No disc to remove.", 5.0f,
				CDVD_SourceType::NoDisc, "SCPH-39001"},
			{"an image that does not open", true, CDVD_SourceType::Iso, "/g/bad.iso", {"/g/bad.iso"}, false,
				"Failed to open new disc image 'bad.iso'. Reverting to old image.\nError was: cannot read /g/bad.iso", 15.0f,
				CDVD_SourceType::Iso, "SLUS-00001"},
			{"the old image does not open either", true, CDVD_SourceType::Iso, "/g/bad.iso", {"/g/bad.iso", "/g/a.iso"}, false,
				"Failed to switch back to old disc image. Removing disc.\nError was: cannot read /g/a.iso", 20.0f,
				CDVD_SourceType::NoDisc, "SCPH-39001"},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			vm_test::ResetUnits();
			Host::ClearOSDMessages();
			// Registered but not chosen as the source, so that the first row can change to it.
			vm_test::g_units.discs["/g/b.iso"] = {"SLUS-00002", "", "", 0x2};
			if (row.start_with_disc)
				InsertDisc("/g/a.iso", {"SLUS-00001", "", "", 0x1});
			else
				CDVDsys_ChangeSource(CDVD_SourceType::NoDisc);
			VMManager::UpdateDiscDetails(true);
			// Set only after the first update, because the row in which "/g/a.iso" fails still
			// needs that image to open at the start.
			vm_test::g_units.unreadable = row.unreadable;
			// Messages from the preparation must not be taken for those of ChangeDisc.
			Host::ClearOSDMessages();
			vm_test::g_log.Take();

			EXPECT_EQ(VMManager::ChangeDisc(row.source, row.path), row.result);
			// Kept in a local, since FindOSD returns a pointer into it.
			const std::vector<Host::OSDMessage> messages = Host::GetOSDMessages();
			const Host::OSDMessage* message = FindOSD(messages, "ChangeDisc");
			// Ends the test on a missing message, as the lines below dereference the pointer.
			ASSERT_NE(message, nullptr);
			EXPECT_EQ(message->text, row.message);
			EXPECT_EQ(message->icon, "\uF51F");
			EXPECT_EQ(message->duration, row.duration);
			EXPECT_EQ(CDVDsys_GetSourceType(), row.final_source);
			// The tray is expected to cycle in each row, also when the change failed or there was
			// no disc to remove.
			EXPECT_EQ(cdvd.trayTimer, 1);
			EXPECT_EQ(cdvd.trayState, CDVD_TRAY_OPEN_REQUESTED);
			EXPECT_EQ(VMManager::GetDiscSerial(), row.final_serial);
		}
	}

	// The last extension decides, without regard to case, and the dot is required: ".gz" counts
	// and "gz" does not, and "game.elf.iso" is a disc image, not an executable. An empty name is
	// neither.
	TEST_F(VMIdentityTest, BootFileNames)
	{
		const struct
		{
			const char* name;
			bool disc;
			bool elf;
		} rows[] = {
			{"GAME.CHD", true, false},
			{"x.gz", true, false},
			{".gz", true, false},
			{"gz", false, false},
			{"game.cue", false, false},
			{"a.Iso", true, false},
			{"b.BIN", true, false},
			{"c.img", true, false},
			{"d.mdf", true, false},
			{"e.cso", true, false},
			{"f.zso", true, false},
			{"GAME.ELF", false, true},
			{".elf", false, true},
			{"elf", false, false},
			{"game.elf.iso", true, false},
			{"", false, false},
		};
		for (const auto& row : rows)
		{
			SCOPED_TRACE(row.name);
			EXPECT_EQ(VMManager::IsDiscFileName(row.name), row.disc);
			EXPECT_EQ(VMManager::IsElfFileName(row.name), row.elf);
		}
	}

	TEST_F(VMIdentityTest, AnExecutableIsEnteredOnceAndASecondOneRunsUnpatched)
	{
		InsertDisc("/g/a.iso", {"SLUS-00001", "", "", 0x1});
		VMManager::UpdateDiscDetails(true);
		// The CRC and entry point given here are the ones expected back once the file is loaded.
		const std::string first = WriteElf("first.elf", 0xC0FFEE, 0x100008);
		// Drops the calls of the disc update, so that the next check sees those of the load alone.
		vm_test::g_log.Take();

		VMManager::Internal::ELFLoadingOnCPUThread(first);
		EXPECT_EQ(VMManager::GetCurrentCRC(), 0xC0FFEEu);
		EXPECT_EQ(VMManager::Internal::GetCurrentELFEntryPoint(), 0x100008u);
		EXPECT_EQ(VMManager::GetCurrentELF(), first);
		// Loading records path, CRC and entry point, but the executable counts as booted only once
		// its entry point is compiled.
		EXPECT_FALSE(VMManager::Internal::HasBootedELF());
		EXPECT_THAT(vm_test::g_log.Take(), ElementsAre("SymbolImporter::OnElfChanged(56," + first + ")"));

		VMManager::Internal::EntryPointCompilingOnCPUThread();
		EXPECT_TRUE(VMManager::Internal::HasBootedELF());
		// The second CRC is now that of the executable, 00C0FFEE. The order matters: patches are
		// reloaded before the core settings are applied, boot patches follow, and the processors
		// are reset after that.
		EXPECT_THAT(vm_test::g_log.Take(),
			ElementsAre("FullscreenUI::GameChanged(/g/a.iso,SLUS-00001,SLUS-00001 [?],00000001,00C0FFEE)",
				"Host::OnGameChanged(SLUS-00001 [?],,/g/a.iso,SLUS-00001,00000001,00C0FFEE)",
				"Achievements::GameChanged(00000001,00C0FFEE)",
				"Patch::ReloadPatches(SLUS-00001,00C0FFEE,false,false,false,true)", "VMManager::ApplyCoreSettings",
				"Patch::ApplyBootPatches", "FileMcd_CancelEject", "mmap_ResetBlockTracking", "Cpu.Reset", "psxCpu.Reset",
				"CpuVU0.Reset", "CpuVU1.Reset", "dVifReset(0)", "dVifReset(1)", "SymbolImporter::OnElfLoadedInMemory"));
		// The entry point can be compiled again; the booted state keeps the reports and resets
		// from running twice.
		VMManager::Internal::EntryPointCompilingOnCPUThread();
		EXPECT_THAT(vm_test::g_log.Take(), IsEmpty());

		const std::string second = WriteElf("second.elf", 0xBEEF, 0x200000);
		VMManager::Internal::ELFLoadingOnCPUThread(second);
		EXPECT_FALSE(VMManager::Internal::HasBootedELF());
		// The patches are reloaded with a CRC of 00000000 and not 0000BEEF, so patches for the
		// second executable's own CRC are not picked up.
		EXPECT_THAT(vm_test::g_log.Take(),
			ElementsAre("SymbolImporter::OnElfChanged(56," + second + ")",
				"Patch::ReloadPatches(SLUS-00001,00000000,false,false,false,true)", "VMManager::ApplyCoreSettings"));
	}

	TEST_F(VMIdentityTest, AnUnreadableExecutableLeavesNoIdentity)
	{
		// Starts with a known executable, so that the clearing is visible.
		VMManager::Internal::SetLoadedELFForTest({"old.elf", 0x1234, 0x100000, "", true, false});
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[this]
			{
				VMManager::UpdateELFInfo(m_root + "/missing.elf");
				// Checked inside the lambda, where the update ran, and handed out as the exit
				// code. A cleared entry point is 0xFFFFFFFF, not 0.
				const bool cleared = VMManager::GetCurrentCRC() == 0 && VMManager::GetCurrentELF().empty() &&
					VMManager::Internal::GetCurrentELFEntryPoint() == 0xFFFFFFFFu;
				return cleared ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0);
		// The text after the last colon, the reason for the failure, is left open.
		EXPECT_THAT(child.output, HasSubstr("Failed to read ELF being loaded: " + m_root + "/missing.elf: "));
	}

	TEST_F(VMIdentityTest, TheFastBootFastForwardEndsAtTheEntryPointOrWhenTheFastBootFails)
	{
		EmuConfig.EnableFastBootFastForward = true;
		const std::string elf = WriteElf("boot.elf", 0x77, 0x100000);
		// Fast boot has to be active before the executable is entered, or there is no fast forward
		// to end.
		VMManager::Internal::SetFastBootActive(true);
		VMManager::Internal::ELFLoadingOnCPUThread(elf);
		vm_test::g_log.Take();
		VMManager::Internal::EntryPointCompilingOnCPUThread();
		const std::vector<std::string> calls = vm_test::g_log.Take();
		// Guards the two indexed reads. Leaving the fast forward comes ahead of the reports, so
		// the speed is recomputed first and the metrics restart after it.
		ASSERT_GE(calls.size(), 2u);
		EXPECT_EQ(calls[0], "VMManager::UpdateTargetSpeed");
		EXPECT_EQ(calls[1], "PerformanceMetrics::Reset");

		// A fast boot given up before an executable was entered recomputes the speed; a second time
		// there is no fast boot left to give up.
		VMManager::Internal::SetLoadedELFForTest({});
		VMManager::Internal::SetFastBootActive(true);
		VMManager::Internal::DisableFastBoot();
		EXPECT_FALSE(VMManager::Internal::WasFastBooted());
		VMManager::Internal::DisableFastBoot();
		// The log was not taken between the two DisableFastBoot calls, so this single entry stands
		// for both.
		EXPECT_THAT(vm_test::g_log.Take(), ElementsAre("VMManager::UpdateTargetSpeed"));
	}

	TEST_F(VMIdentityTest, AFailedPrecacheIsShownAndTheBootGoesOn)
	{
		vm_test::g_units.precache_fails = true;
		VMManager::PrecacheCDVDFile();
		std::vector<Host::OSDMessage> messages = Host::GetOSDMessages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].key, "PrecacheCDVDFile");
		EXPECT_EQ(messages[0].icon, "\uF071");
		EXPECT_EQ(messages[0].text, "CDVD precaching failed: out of memory");
		EXPECT_EQ(messages[0].duration, 15.0f);

		// The failure is still switched on, so this also shows that a cancel is reported as such
		// and not as an error.
		vm_test::g_progress_cancels = true;
		VMManager::PrecacheCDVDFile();
		messages = Host::GetOSDMessages();
		// The first message was not cleared, yet one is expected again: the new one has to take
		// its place.
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].icon, "\uF51F");
		EXPECT_EQ(messages[0].text, "CDVD precaching was cancelled.");
		EXPECT_EQ(messages[0].duration, 10.0f);
	}

	TEST_F(VMIdentityTest, TheRichPresenceShowsTheTitleWhenActive)
	{
		vm_test::g_units.games["SLUS-00005"] = Game("Racing");
		InsertDisc("/g/e.iso", {"SLUS-00005", "", "", 0x5});
		VMManager::UpdateDiscDetails(true);
		// The update of the disc leaves the presence alone while it is inactive.
		EXPECT_EQ(vm_test::g_units.presence_updates, 0);

		VMManager::Internal::SetRichPresenceActive(true);
		VMManager::UpdateDiscordPresence(true);
		EXPECT_EQ(vm_test::g_units.presence_updates, 1);
		EXPECT_EQ(vm_test::g_units.presence_details, "Racing");
		EXPECT_EQ(vm_test::g_units.presence_image_key, "4k-wexlo");
		EXPECT_EQ(vm_test::g_units.presence_image_text, "WEXLO PS2 Emulator");
		EXPECT_EQ(vm_test::g_units.presence_state, "");
		EXPECT_GT(vm_test::g_units.presence_start, 0);

		// An empty identity has no title, so the fixed text is shown instead.
		VMManager::Internal::SetDiscIdentityForTest({});
		VMManager::UpdateDiscordPresence(false);
		EXPECT_EQ(vm_test::g_units.presence_details, "No Game Running");
	}

	// Readers of the per-frame queries, each holding the identity's lock for one look, see one whole
	// disc while the disc changes back and forth.
	TEST_F(VMIdentityTest, ReadersSeeAWholeIdentityWhileTheDiscChanges)
	{
		vm_test::g_units.discs["/g/a.iso"] = {"SLUS-00001", "", "", 0x1};
		vm_test::g_units.discs["/g/b.iso"] = {"SLUS-00002", "", "", 0x2};
		// The second argument refers to the same map entry that InsertDisc writes, so the entry is
		// assigned to itself and keeps its values.
		InsertDisc("/g/a.iso", vm_test::g_units.discs["/g/a.iso"]);
		VMManager::UpdateDiscDetails(true);

		std::atomic<bool> done{false};
		std::atomic<int> torn{0}, reads{0};
		std::thread reader(
			[&]
			{
				while (!done.load())
				{
					// Held over all three queries. Without it the disc could change between two of
					// them, and the serial of one disc would be paired with the CRC of the other.
					// The queries must therefore work while their caller holds this lock.
					auto lock = VMManager::Internal::GetDiscInfoLock();
					const std::string serial = VMManager::GetDiscSerial();
					const u32 crc = VMManager::GetDiscCRC();
					const std::string title = VMManager::GetTitle(true);
					// Serial, CRC and title have to belong together: SLUS-00001 with CRC 2 is a
					// torn read.
					const bool whole = (serial == "SLUS-00001" && crc == 1 && title == "SLUS-00001 [?]") ||
						(serial == "SLUS-00002" && crc == 2 && title == "SLUS-00002 [?]");
					torn += whole ? 0 : 1;
					reads++;
				}
			});
		// The changes start once the reader reads, or they may all be over before it first looks.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		// The time limit keeps a reader that does not start from hanging the test here; the last
		// check then reports missing reads.
		while (reads.load() == 0 && std::chrono::steady_clock::now() < deadline)
			std::this_thread::yield();
		// The drive starts with a.iso and even steps choose b.iso, so each of the 200 calls is a
		// real change.
		for (int i = 0; i < 200; i++)
			VMManager::ChangeDisc(CDVD_SourceType::Iso, i % 2 ? "/g/a.iso" : "/g/b.iso");
		// Has to come before the join, since the reader loops until it sees this flag.
		done = true;
		reader.join();
		EXPECT_EQ(torn.load(), 0);
		EXPECT_GT(reads.load(), 0);
	}
} // namespace
