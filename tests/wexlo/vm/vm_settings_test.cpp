// The settings application: which components each configuration change reaches and in what order,
// the hardcore-mode limits, the start-up game fixes, the binding reload's three profile cases, the
// folder changes posted to the GS thread, and the logging keys.
#include "tests/wexlo/vm/VMDoubles.h"
#include "tests/wexlo/vm/VMSettingsDoubles.h"
#include "tests/wexlo/vm/VMUnitDoubles.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/MemorySettingsInterface.h"
#include "common/Path.h"
#include "tests/common/log_capture.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/config/SourceLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace
{
	using ::testing::ElementsAre;
	using ::testing::ElementsAreArray;
	using ::testing::HasSubstr;
	using ::testing::IsEmpty;
	using ::testing::Not;

	// The first call makes the layer and registers it with the host, and later calls return the
	// same object. It is never deleted, because the host keeps using the registered pointer
	// between tests. Tests therefore empty it with Clear() and do not replace it.
	MemorySettingsInterface& BaseLayer()
	{
		static MemorySettingsInterface* base = []
		{
			auto* si = new MemorySettingsInterface();
			Host::Internal::SetBaseSettingsLayer(si);
			return si;
		}();
		return *base;
	}

	// The code under test works on process-wide globals: EmuConfig, the EmuFolders paths, the base
	// settings layer and the doubles' log. The fixture copies the first two before touching them
	// and puts them back afterwards, so the tests do not depend on the order they run in.
	class SettingsTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved_config = EmuConfig;
			// TearDown reads this list back by index, so a folder added or moved here needs the
			// same change there.
			m_saved_folders = {EmuFolders::Cheats, EmuFolders::Patches, EmuFolders::MemoryCards, EmuFolders::Textures,
				EmuFolders::Videos, EmuFolders::Logs};
			vm_test::Install();
			BaseLayer().Clear();
			// The reloads leave the process's log file alone.
			BaseLayer().SetBoolValue("Logging", "EnableFileLogging", false);
			// The doubles log a settings interface by the name found here, which is why expected
			// calls can read "layered" or "profile" where there would otherwise be an address.
			// Assigning the whole map also drops names left by an earlier test, such as that of a
			// profile which no longer exists.
			vm_test::g_settings_names = {{&BaseLayer(), "base"}, {Host::GetSettingsInterface(), "layered"}};
			// Work posted to the GS thread is held in this queue until a test runs it by hand. A
			// job left by an earlier test would upset the size checks.
			vm_test::g_gs_queue.clear();
			vm_test::g_patches_affect_options = false;
			vm_test::g_host_refresh_rate.reset();
			Host::ClearOSDMessages();
			EmuConfig = WexloConfig();
			// The limiter has computed its speed, so that a change that keeps it tells no one.
			VMManager::UpdateTargetSpeed();
			// Computing the speed can itself log calls, so the log is emptied last and each test
			// starts from an empty one.
			vm_test::g_log.Take();
		}
		void TearDown() override
		{
			// The doubles go first and the saved configuration comes back after them.
			vm_test::Uninstall();
			EmuConfig = m_saved_config;
			EmuFolders::Cheats = m_saved_folders[0];
			EmuFolders::Patches = m_saved_folders[1];
			EmuFolders::MemoryCards = m_saved_folders[2];
			EmuFolders::Textures = m_saved_folders[3];
			EmuFolders::Videos = m_saved_folders[4];
			EmuFolders::Logs = m_saved_folders[5];
			BaseLayer().Clear();
		}

		// The calls CheckForConfigChanges makes when `change` turns the current record into the new one.
		static std::vector<std::string> ChangeCalls(const std::function<void(WexloConfig&)>& change)
		{
			// The old record must be copied before the change, since CheckForConfigChanges
			// compares this copy with the global EmuConfig that the change edits in place.
			const WexloConfig old = EmuConfig;
			change(EmuConfig);
			// The change may log calls of its own, as the first table case does by inhibiting the
			// screen saver. They are dropped here, so the result holds only what
			// CheckForConfigChanges did.
			vm_test::g_log.Take();
			VMManager::CheckForConfigChanges(old);
			return vm_test::g_log.Take();
		}

	private:
		WexloConfig m_saved_config;
		std::vector<std::string> m_saved_folders;
	};

	// Each case starts from a default configuration, makes one change and compares the whole call
	// list. A missing call, an extra one or a swapped pair all fail the case.
	TEST_F(SettingsTest, ChangesReachTheirComponentsInOrder)
	{
		struct Case
		{
			const char* name;
			VMState state;
			// Whether the GS thread is open, apart from the VM's state. With it closed, a new PAL
			// rate neither reaches the GS nor causes the frame length to be computed anew.
			bool gs_open;
			std::function<void(WexloConfig&)> change;
			std::vector<std::string> calls;
			bool recomputes_speed = false; // the frame length is computed anew, whether or not the target moved
		};
		// With a VM: what comes before the sound (CPU, speed, patches), between the sound and the cards'
		// reopening (network adapter, card ejects), after USB (GS) and after the UI (screen saver).
		using Calls = std::vector<std::string>;
		// Builds the full list for a case with a VM: the fixed calls that come with each check,
		// plus the case's own calls at four points. For example, with_vm({},
		// {"AutoEject::Set(1,2)"}, {}, {}) gives the SPU2 check, the eject, the cards' reopening,
		// then the USB, FullscreenUI and Host checks. The eject has to come before the reopening.
		const auto with_vm = [](Calls cpu, Calls devices, Calls gs, Calls after_ui)
		{
			Calls calls = std::move(cpu);
			calls.push_back("SPU2::CheckForConfigChanges");
			calls.insert(calls.end(), devices.begin(), devices.end());
			// The serial is the one the loop below sets as the disc identity, so the two must
			// change together.
			calls.push_back("FileMcd_Reopen(SLUS-00001)");
			calls.push_back("USB::CheckForConfigChanges");
			calls.insert(calls.end(), gs.begin(), gs.end());
			calls.push_back("FullscreenUI::CheckForConfigChanges");
			calls.insert(calls.end(), after_ui.begin(), after_ui.end());
			calls.push_back("Host::CheckForSettingsChanges");
			return calls;
		};
		const Case cases[] = {
			{"no VM: only GS, achievements, UI, screen saver and presence", VMState::Shutdown, true,
				[](WexloConfig& c)
				{
					c.GS.FrameratePAL = 49.0f;
					// This fix, the turbo scalar, the cheats, the network adapter and the card are
					// changed as well, to show that they cause no calls without a VM. The same
					// kinds of change do cause calls in the cases with a paused VM.
					c.Gamefixes.InstantDMAHack = !c.Gamefixes.InstantDMAHack;
					c.EmulationSpeed.TurboScalar = 3.0f;
					c.EnableCheats = !c.EnableCheats;
					c.DEV9.EthEnable = !c.DEV9.EthEnable;
					// Entry 6 is port 1 slot 2, which the paused case below sees ejected as
					// AutoEject::Set(1,2).
					c.Mcd[6].Filename = "other.ps2";
					c.Achievements.Enabled = !c.Achievements.Enabled;
					// Inhibited before; with no VM running the change releases it.
					VMManager::Internal::UpdateInhibitScreensaver(true);
					c.InhibitScreensaver = true;
					c.EnableDiscordPresence = true;
				},
				{"UpdateVSyncRate(false)", "ZADA::ApplySettings", "Achievements::UpdateSettings",
					"FullscreenUI::CheckForConfigChanges", "InhibitScreensaver(false)", "Discord_Initialize",
					"VMManager::UpdateDiscordPresence(true)", "Host::CheckForSettingsChanges"},
				true},
			{"no VM and no GS thread: the GS options wait", VMState::Shutdown, false,
				[](WexloConfig& c) { c.GS.FrameratePAL = 49.0f; },
				{"FullscreenUI::CheckForConfigChanges", "Host::CheckForSettingsChanges"}},
			{"the PAL rate alone: vsync rate and speed, not the presentation mode", VMState::Paused, true,
				[](WexloConfig& c) { c.GS.FrameratePAL = 49.0f; },
				with_vm({}, {}, {"UpdateVSyncRate(false)", "ZADA::ApplySettings"}, {}), true},
			{"vsync: the speed and the presentation mode", VMState::Paused, true,
				[](WexloConfig& c) { c.GS.VsyncEnable = !c.GS.VsyncEnable; },
				with_vm({}, {}, {"ZADA::UpdateVSyncMode", "ZADA::ApplySettings"}, {}), true},
			{"CPU: caches, handlers and the fast-memory map", VMState::Paused, true,
				[](WexloConfig& c) { c.Cpu.Recompiler.EnableFastmem = !c.Cpu.Recompiler.EnableFastmem; },
				with_vm({"ClearCPUExecutionCaches", "memBindConditionalHandlers", "vtlb_ResetFastmem"}, {}, {}, {})},
			{"a game fix: caches and handlers", VMState::Paused, true,
				[](WexloConfig& c) { c.Gamefixes.InstantDMAHack = !c.Gamefixes.InstantDMAHack; },
				with_vm({"ClearCPUExecutionCaches", "memBindConditionalHandlers"}, {}, {}, {})},
			{"a new speed scalar reaches the limiter", VMState::Paused, true,
				[](WexloConfig& c) { c.EmulationSpeed.NominalScalar = 2.0f; },
				with_vm({"ZADA::UpdateVSyncMode", "SPU2::OnTargetSpeedChanged", "GetCPUTicks"}, {}, {}, {}), true},
			{"cheats: the active patches", VMState::Paused, true, [](WexloConfig& c) { c.EnableCheats = !c.EnableCheats; },
				with_vm({"Patch::UpdateActivePatches(true,false,true,true)"}, {}, {}, {})},
			{"the network adapter", VMState::Paused, true, [](WexloConfig& c) { c.DEV9.EthEnable = !c.DEV9.EthEnable; },
				with_vm({}, {"DEV9CheckChanges"}, {}, {})},
			{"port 1 slot 2's card alone", VMState::Paused, true, [](WexloConfig& c) { c.Mcd[6].Filename = "other.ps2"; },
				with_vm({}, {"AutoEject::Set(1,2)"}, {}, {})},
			{"the screen saver follows a running VM", VMState::Running, true, [](WexloConfig& c) { c.InhibitScreensaver = true; },
				with_vm({}, {}, {}, {"InhibitScreensaver(true)"})},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			EmuConfig = WexloConfig();
			// Set outright so that a case which turns it on is a change whatever the default is.
			EmuConfig.InhibitScreensaver = false;
			VMManager::Internal::StoreState(c.state);
			VMManager::Internal::SetDiscIdentityForTest({"SLUS-00001", "", "", 0x1234u, "", "", ""});
			// The first case starts the presence. Without this reset the flag would stay on for
			// the cases after it.
			VMManager::Internal::SetRichPresenceActive(false);
			vm_test::g_units.gs_open = c.gs_open;
			VMManager::Internal::UpdateInhibitScreensaver(false);
			// A frame length no computation gives, at the target the limiter has: a recompute that
			// keeps the target tells no one, and shows only here.
			VMManager::Internal::FramePacing stale = VMManager::Internal::GetFramePacing();
			// Any real computation overwrites the -1, so a -1 that is still there after the check
			// means that no recompute took place.
			stale.ticks_per_frame = -1;
			VMManager::Internal::StoreFramePacing(stale);
			EXPECT_THAT(ChangeCalls(c.change), ElementsAreArray(c.calls));
			// This tells two kinds of recompute apart. A PAL rate of 49 computes the frame length
			// again but leaves the target alone, so its call list has no
			// SPU2::OnTargetSpeedChanged. A nominal scalar of 2 moves the target, and its list has
			// that call too.
			EXPECT_EQ(VMManager::Internal::GetFramePacing().ticks_per_frame != -1, c.recomputes_speed);
		}
	}

	TEST_F(SettingsTest, CardEjectsAreLoggedWithTheirEntryIndex)
	{
		VMManager::Internal::StoreState(VMState::Paused);
		VMManager::Internal::SetDiscIdentityForTest({"SLUS-00001", "", "", 0x1234u, "", "", ""});
		const auto child = quorel::testing::RunWithLog(
			[]
			{
				const WexloConfig old = EmuConfig;
				// Only the Enabled flag is flipped here, while the table above changes the file
				// name. Either one counts as a new source and ejects the card.
				EmuConfig.Mcd[FileMcd_ConvertToSlot(1, 2)].Enabled = !EmuConfig.Mcd[FileMcd_ConvertToSlot(1, 2)].Enabled;
				VMManager::CheckForConfigChanges(old);
				return 0;
			});
		EXPECT_THAT(child.output,
			HasSubstr("Updating memory card configuration\n"
					  "Ejecting memory card 6 (port 1 slot 2) due to source change\n"));
		// The second search starts one character past the first match, so npos means that exactly
		// one card was ejected. With no match at all the inner npos + 1 wraps to 0 and this check
		// would pass too, which is why the check above has to find the line.
		EXPECT_EQ(child.output.find("Ejecting memory card", child.output.find("Ejecting memory card") + 1), std::string::npos);
	}

	TEST_F(SettingsTest, RichPresenceStopsWhenSwitchedOff)
	{
		// Stands for a presence started earlier. The option is also switched on before ChangeCalls
		// takes its copy, so that the change is a real switch from on to off.
		VMManager::Internal::SetRichPresenceActive(true);
		EmuConfig.EnableDiscordPresence = true;
		EXPECT_THAT(ChangeCalls([](WexloConfig& c) { c.EnableDiscordPresence = false; }),
			ElementsAre("FullscreenUI::CheckForConfigChanges", "Discord_ClearPresence", "Discord_RunCallbacks",
				"Discord_Shutdown", "Host::CheckForSettingsChanges"));
		EXPECT_FALSE(VMManager::Internal::IsRichPresenceActive());
	}

	TEST_F(SettingsTest, FastBootFastForwardSwitchedOnDuringTheFastBootRunsUnlimited)
	{
		// The last two flags say that the entry point has not been reached and that a fast boot is
		// under way. Later tests pass true for the first of them once the game is entered.
		VMManager::Internal::SetLoadedELFForTest({"cdrom0:\\SLUS_123.45;1", 0x1234u, 0x100008u, "", false, true});
		ChangeCalls([](WexloConfig& c) { c.EnableFastBootFastForward = true; });
		// A target of 0 means no limit, not a standstill.
		EXPECT_EQ(VMManager::GetTargetSpeed(), 0.0f);
	}

	TEST_F(SettingsTest, PatchesThatChangeOptionsApplyTheGSSettings)
	{
		VMManager::Internal::StoreState(VMState::Paused);
		vm_test::g_units.gs_open = true;
		vm_test::g_patches_affect_options = true;
		const std::vector<std::string> calls = ChangeCalls([](WexloConfig& c) { c.EnablePatches = !c.EnablePatches; });
		// Fatal, because the two indexed reads below need the entries. Only the first two calls
		// matter here: the GS settings follow directly after the patches that altered them, ahead
		// of the usual component checks.
		ASSERT_GE(calls.size(), 2u);
		EXPECT_EQ(calls[0], "Patch::UpdateActivePatches(true,false,true,true)");
		EXPECT_EQ(calls[1], "ZADA::ApplySettings");
	}

	TEST_F(SettingsTest, ACPUChangeIsLeftToTheCPULoop)
	{
		// With the VM running, the test looks for the request to interrupt execution and not at
		// the call list, which ChangeCalls returns and this test ignores.
		VMManager::Internal::StoreState(VMState::Running);
		ChangeCalls([](WexloConfig& c) { c.Cpu.Recompiler.EnableEE = !c.Cpu.Recompiler.EnableEE; });
		EXPECT_TRUE(VMManager::Internal::IsExecutionInterrupted());
	}

	TEST_F(SettingsTest, HardcoreModeClampsSlowSpeedsAndSwitchesOffCheats)
	{
		vm_test::g_units.hardcore = true;
		MemorySettingsInterface& si = BaseLayer();
		// Apart from the turbo scalar, each value below lies on the side that hardcore mode
		// forbids, so each has to move: 0.25 and 0.5 go to 1.0, 30 to 59.94, 25 to 50, and the
		// cycle rate of -2 and skip of 2 both go to 0.
		si.SetFloatValue("Framerate", "NominalScalar", 0.25f);
		si.SetFloatValue("Framerate", "TurboScalar", 0.0f);
		si.SetFloatValue("Framerate", "SlomoScalar", 0.5f);
		si.SetBoolValue("EmuCore", "EnableCheats", true);
		si.SetBoolValue("EmuCore", "EnablePINE", true);
		si.SetBoolValue("EmuCore", "EnableRecordingTools", true);
		si.SetFloatValue("EmuCore/GS", "FramerateNTSC", 30.0f);
		si.SetFloatValue("EmuCore/GS", "FrameratePAL", 25.0f);
		si.SetIntValue("EmuCore/Speedhacks", "EECycleRate", -2);
		si.SetIntValue("EmuCore/Speedhacks", "EECycleSkip", 2);

		// The second load starts from a record that is already limited. It must give the same
		// values again and must not add a second message.
		for (int load = 0; load < 2; load++)
		{
			VMManager::LoadCoreSettings(si);
			EXPECT_EQ(EmuConfig.EmulationSpeed.NominalScalar, 1.0f);
			// Zero is below 1.0 as a number but means unlimited, so the clamp on slow speeds has
			// to leave it alone.
			EXPECT_EQ(EmuConfig.EmulationSpeed.TurboScalar, 0.0f);
			EXPECT_EQ(EmuConfig.EmulationSpeed.SlomoScalar, 1.0f);
			EXPECT_FALSE(EmuConfig.EnableCheats);
			EXPECT_FALSE(EmuConfig.EnablePINE);
			EXPECT_FALSE(EmuConfig.EnableRecordingTools);
			EXPECT_EQ(EmuConfig.GS.FramerateNTSC, 59.94f);
			EXPECT_EQ(EmuConfig.GS.FrameratePAL, 50.0f);
			EXPECT_EQ(EmuConfig.Speedhacks.EECycleRate, 0);
			EXPECT_EQ(EmuConfig.Speedhacks.EECycleSkip, 0);
		}
		// Keyed: a second load replaces the message rather than adding one.
		const std::vector<Host::OSDMessage> messages = Host::GetOSDMessages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].key, "ChallengeDisableCheats");
		EXPECT_EQ(messages[0].text, "Cheats have been disabled due to RetroAchievements Hardcore Mode.");
		EXPECT_FLOAT_EQ(messages[0].duration, 10.0f);

		// Outside hardcore mode the settings stand.
		vm_test::g_units.hardcore = false;
		Host::ClearOSDMessages();
		// The same settings object now gives 0.5, cheats on and -2, so the limits were applied to
		// EmuConfig only and never written back to the user's settings.
		VMManager::LoadCoreSettings(si);
		EXPECT_EQ(EmuConfig.EmulationSpeed.SlomoScalar, 0.5f);
		EXPECT_TRUE(EmuConfig.EnableCheats);
		EXPECT_EQ(EmuConfig.Speedhacks.EECycleRate, -2);
		EXPECT_THAT(Host::GetOSDMessages(), IsEmpty());
	}

	TEST_F(SettingsTest, BeforeTheEntryPointTheStartUpFixesHold)
	{
		vm_test::g_units.games["SLUS-00001"] = {};
		VMManager::Internal::SetDiscIdentityForTest({"SLUS-00001", "", "", 0x1234u, "", "", ""});
		// Both options start at the opposite of what the start-up fixes set, so the checks cannot
		// pass by chance.
		EmuConfig.Gamefixes.InstantDMAHack = false;
		EmuConfig.GS.UserHacks = true;
		VMManager::ApplyGameFixes();
		EXPECT_TRUE(EmuConfig.Gamefixes.InstantDMAHack);
		EXPECT_FALSE(EmuConfig.GS.UserHacks);
		// The game has a database entry, yet before the entry point it is not consulted.
		EXPECT_THAT(vm_test::g_log.Take(), IsEmpty());

		// Entered: the database's entry decides, told whether game fixes are on.
		VMManager::Internal::SetLoadedELFForTest({"cdrom0:\\SLUS_000.01;1", 0x1234u, 0x100008u, "", true, false});
		// Switching game fixes off does not skip the database call. The option is handed to the
		// entry as its argument, and the hardware fixes are still applied.
		EmuConfig.EnableGameFixes = false;
		VMManager::ApplyGameFixes();
		EXPECT_THAT(vm_test::g_log.Take(), ElementsAre("applyGameFixes(false)", "applyGSHardwareFixes"));
		// A replayed dump has no entry point to wait for.
		VMManager::Internal::SetLoadedELFForTest({});
		// The loaded executable was just reset to an empty record, so its entered flag is false.
		// Only the replay can account for the database calls expected below.
		vm_test::g_units.replaying_dump = true;
		EmuConfig.EnableGameFixes = true;
		VMManager::ApplyGameFixes();
		EXPECT_THAT(vm_test::g_log.Take(), ElementsAre("applyGameFixes(true)", "applyGSHardwareFixes"));
	}

	// The logged call shows the source of the pad bindings second and of the hotkeys third, then
	// whether each of those two is the profile. The text after "layer=" names the input layer
	// installed at the moment of the call.
	TEST_F(SettingsTest, BindingsComeFromTheProfileAsItSays)
	{
		MemorySettingsInterface profile;
		vm_test::g_settings_names[&profile] = "profile";
		// Changing the input layer needs the settings lock, which is passed along as proof that it
		// is held. It is released when the lambda returns, before any reload runs.
		auto install = [&](SettingsInterface* layer)
		{
			auto lock = Host::GetSettingsLock();
			Host::Internal::SetInputSettingsLayer(layer, lock);
		};

		VMManager::ReloadInputBindings(false); // no VM, not forced
		EXPECT_THAT(vm_test::g_log.Take(), IsEmpty());

		VMManager::ReloadInputBindings(true);
		EXPECT_THAT(
			vm_test::g_log.Take(), ElementsAre("InputManager::ReloadBindings(layered,layered,layered,false,false) layer=none"));

		install(&profile);
		profile.SetBoolValue("Pad", "UseProfileHotkeyBindings", true);
		VMManager::ReloadInputBindings(true);
		EXPECT_THAT(
			vm_test::g_log.Take(), ElementsAre("InputManager::ReloadBindings(layered,profile,profile,true,true) layer=profile"));

		// Hotkeys from the other layers: the profile is out of the stack while they are read, and back after.
		profile.SetBoolValue("Pad", "UseProfileHotkeyBindings", false);
		// An unforced reload does nothing without a VM, as the first call showed. With a paused
		// one it goes ahead.
		VMManager::Internal::StoreState(VMState::Paused);
		VMManager::ReloadInputBindings(false);
		EXPECT_THAT(
			vm_test::g_log.Take(), ElementsAre("InputManager::ReloadBindings(layered,profile,layered,true,false) layer=none"));
		EXPECT_EQ(Host::Internal::GetInputSettingsLayer(), &profile);
		// The profile is a local variable, so the host must let go of it before it is destroyed,
		// or later tests would read through a dangling pointer.
		install(nullptr);
	}

	TEST_F(SettingsTest, ApplySettingsReloadsEverythingThenReportsTheChanges)
	{
		VMManager::Internal::StoreState(VMState::Running);
		VMManager::Internal::SetDiscIdentityForTest({"SLUS-00001", "", "", 0x1234u, "", "", ""});
		// Set in the live record and in no settings layer, so it can only survive the reload if
		// ApplySettings carries it over.
		EmuConfig.RuntimeIrxPath = "host:/irx";
		// Changed in the layer and not in EmuConfig, so the patch update expected below shows that
		// the load picked it up and that the comparison ran against the record from before the
		// load.
		BaseLayer().SetBoolValue("EmuCore", "EnableCheats", true);
		VMManager::ApplySettings();
		EXPECT_THAT(vm_test::g_log.Take(),
			ElementsAre("ZADA::WaitGS(false,false,false)", "Patch::ApplyPatchSettingOverrides", "Pad::LoadConfig(layered)",
				"Host::LoadSettings", "InputManager::ReloadSources(layered,locked)",
				"InputManager::ReloadBindings(layered,layered,layered,false,false) layer=none",
				"VMManager::WarnAboutUnsafeSettings",
				// The start-up fix is a game-fix change against the record before the load.
				"ClearCPUExecutionCaches", "memBindConditionalHandlers", "Patch::UpdateActivePatches(true,false,true,true)",
				"SPU2::CheckForConfigChanges", "FileMcd_Reopen(SLUS-00001)", "USB::CheckForConfigChanges",
				"FullscreenUI::CheckForConfigChanges", "Host::CheckForSettingsChanges"));
		EXPECT_TRUE(EmuConfig.EnableCheats);
		EXPECT_EQ(EmuConfig.RuntimeIrxPath, "host:/irx");
		// Before the entry point the start-up fixes were applied as part of the load.
		EXPECT_TRUE(EmuConfig.Gamefixes.InstantDMAHack);
	}

	// The card swap commits the swapped names; the reload that makes the VM take them is this one.
	TEST_F(SettingsTest, TheCardSwapReloadsTheSettingsThroughTheVM)
	{
		// Only the recorded function's address is compared. No card is swapped here.
		EXPECT_EQ(vm_test::g_card_swap_apply, &VMManager::ApplySettings);
	}

	TEST_F(SettingsTest, CoreSettingsNeedAVM)
	{
		// The death check runs its statement in a child process, so this process goes on to the
		// next step.
		EXPECT_DEATH(VMManager::ApplyCoreSettings(), "Reloading core settings requires a valid VM.");

		// A VM that is still initializing is enough for the reload to be allowed, but not for the
		// component checks: the CPU, sound, card and USB calls seen with a paused VM are absent
		// below.
		VMManager::Internal::StoreState(VMState::Initializing);
		VMManager::ApplyCoreSettings();
		EXPECT_THAT(vm_test::g_log.Take(),
			ElementsAre("Patch::ApplyPatchSettingOverrides", "VMManager::WarnAboutUnsafeSettings",
				"FullscreenUI::CheckForConfigChanges", "Host::CheckForSettingsChanges"));
	}

	TEST_F(SettingsTest, PatchesThatChangeOptionsReapplyTheCoreSettings)
	{
		VMManager::ReloadPatches(true, true, false, false); // no VM
		EXPECT_THAT(vm_test::g_log.Take(), IsEmpty());
		VMManager::Internal::StoreState(VMState::Paused);
		VMManager::Internal::SetDiscIdentityForTest({"SLUS-00001", "", "", 0x1234u, "", "", ""});
		// The executable's CRC differs from the disc's 0x1234 on purpose. The 0000ABCD in the
		// expected call shows that patches are looked up by the loaded executable.
		VMManager::Internal::SetLoadedELFForTest({"cdrom0:\\SLUS_000.01;1", 0xABCDu, 0x100008u, "", true, false});
		vm_test::g_patches_affect_options = true;
		// The alternating flags make a swapped argument visible in the logged call.
		VMManager::ReloadPatches(true, false, true, false);
		const std::vector<std::string> calls = vm_test::g_log.Take();
		ASSERT_GE(calls.size(), 2u);
		EXPECT_EQ(calls[0], "Patch::ReloadPatches(SLUS-00001,0000ABCD,true,false,true,false)");
		EXPECT_EQ(calls[1], "Patch::ApplyPatchSettingOverrides"); // the core settings' reload
	}

	TEST_F(SettingsTest, ChangedFoldersPostTheirGSWorkAndReopenTheCards)
	{
		const std::string root = (std::filesystem::temp_directory_path() / "vm-settings-folders").string();
		std::filesystem::create_directories(root);
		VMManager::Internal::StoreState(VMState::Paused);
		VMManager::Internal::SetDiscIdentityForTest({"SLUS-00001", "", "", 0x1234u, "", "", ""});
		VMManager::Internal::SetLoadedELFForTest({"cdrom0:\\SLUS_000.01;1", 0xABCDu, 0x100008u, "", false, false});
		// Loads the default folders first, so that the update below has a known state to compare
		// with and sees just the four keys set next as changed.
		EmuFolders::LoadConfig(BaseLayer());
		// The key also serves as the folder's name, so "Textures" becomes the Textures folder
		// under the root.
		for (const char* key : {"Cheats", "MemoryCards", "Textures", "Videos"})
			BaseLayer().SetStringValue("Folders", key, Path::Combine(root, key).c_str());
		VMManager::Internal::UpdateEmuFolders();

		// The loaded executable's CRC, entered or not.
		EXPECT_THAT(vm_test::g_log.Take(),
			ElementsAre("Patch::ReloadPatches(SLUS-00001,0000ABCD,true,false,true,true)", "AutoEject::SetAll",
				"FileMcd_Reopen(SLUS-00001)", "ZADA::RunOnGSThread", "ZADA::RunOnGSThread"));
		// The update creates the folders it is pointed at, since only the root was made above.
		EXPECT_TRUE(FileSystem::DirectoryExists(Path::Combine(root, "Textures").c_str()));
		ASSERT_EQ(vm_test::g_gs_queue.size(), 2u);
		// Posting the work was all the update did. Running the two jobs by hand shows which is
		// which: the texture reload was queued first and the end of the capture second.
		vm_test::g_gs_queue[0]();
		vm_test::g_gs_queue[1]();
		EXPECT_THAT(vm_test::g_log.Take(), ElementsAre("GSTextureReplacements::ReloadReplacementMap", "GSEndCapture"));

		// The texture job finds no VM when it runs after a shutdown.
		vm_test::g_gs_queue.clear();
		// Only the texture folder moves this time, so a single job is queued.
		BaseLayer().SetStringValue("Folders", "Textures", Path::Combine(root, "Textures2").c_str());
		VMManager::Internal::UpdateEmuFolders();
		// The VM goes away after the job was posted and before it runs. The job must look at the
		// state when it runs, because the state at posting time was still Paused.
		VMManager::Internal::StoreState(VMState::Shutdown);
		ASSERT_EQ(vm_test::g_gs_queue.size(), 1u);
		vm_test::g_log.Take();
		vm_test::g_gs_queue[0]();
		EXPECT_THAT(vm_test::g_log.Take(), IsEmpty());
		std::filesystem::remove_all(root);
	}

	TEST_F(SettingsTest, LoggingKeysAndTheirDefaults)
	{
		struct Case
		{
			const char* name;
			// Keys of the Logging section that the case sets. Those left out take the defaults,
			// which is what the first case is about.
			std::vector<std::pair<const char*, bool>> keys;
			bool trace;
			const char* expected;          // console file maxlevel ee iop recording controller
			bool file_open_before = false; // the log file already open at the normal level
		};
		// The recording source shows the rule for the console sources: it is on by default, but
		// with neither console, file nor log window enabled it reads 0 even though its key is
		// true. With the log window on it goes back to 1.
		const Case cases[] = {
			{"nothing set: the file on, the console off", {}, false, "console=0 file=1 max=3 ee=0 iop=0 rec=1 ctl=0"},
			{"verbose file", {{"EnableVerbose", true}}, false, "console=0 file=1 max=4 ee=0 iop=0 rec=1 ctl=0"},
			{"the trace log goes to the file", {}, true, "console=0 file=1 max=6 ee=0 iop=0 rec=1 ctl=0"},
			{"no output: every console source off",
				{{"EnableFileLogging", false}, {"EnableEEConsole", true}, {"EnableInputRecordingLogs", true}}, false,
				"console=0 file=0 max=0 ee=0 iop=0 rec=0 ctl=0"},
			{"the log window counts as an output",
				{{"EnableFileLogging", false}, {"EnableLogWindow", true}, {"EnableIOPConsole", true}}, false,
				"console=0 file=0 max=0 ee=0 iop=1 rec=1 ctl=0"},
			{"the console already on keeps its level (the log capture's 5)",
				{{"EnableSystemConsole", true}, {"EnableFileLogging", false}, {"EnableControllerLogs", true}}, false,
				"console=1 file=0 max=5 ee=0 iop=0 rec=1 ctl=1"},
			{"the file already open keeps its level", {{"EnableVerbose", true}}, false,
				"console=0 file=1 max=3 ee=0 iop=0 rec=1 ctl=0", true},
			{"the file already open takes the trace level", {}, true, "console=0 file=1 max=6 ee=0 iop=0 rec=1 ctl=0", true},
		};
		const std::string logs = (std::filesystem::temp_directory_path() / "vm-settings-logs").string();
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// The file's presence is checked for each case, so one left by the case before must
			// not remain.
			std::filesystem::remove_all(logs);
			std::filesystem::create_directories(logs);
			const auto child = quorel::testing::RunWithLog(
				[&]
				{
					EmuFolders::Logs = logs;
					EmuConfig.TraceLog.Enabled = c.trace;
					if (c.file_open_before)
						Log::SetFileOutputLevel(LOGLEVEL_INFO, Path::Combine(logs, "emulog.txt"));
					// A fresh object is used in place of the base layer, where the fixture has
					// switched file logging off. That would hide the default.
					MemorySettingsInterface si;
					for (const auto& [key, value] : c.keys)
						si.SetBoolValue("Logging", key, value);
					VMManager::UpdateLoggingSettings(si);
					// Printed as one line from inside the captured run, so that a single
					// comparison outside covers all seven values.
					std::printf("console=%d file=%d max=%d ee=%d iop=%d rec=%d ctl=%d\n", Log::IsConsoleOutputEnabled(),
						Log::IsFileOutputEnabled(), static_cast<int>(Log::GetMaxLevel()), ConsoleLogging.eeConsole.Enabled,
						ConsoleLogging.iopConsole.Enabled, ConsoleLogging.recordingConsole.Enabled,
						ConsoleLogging.controlInfo.Enabled);
					Console.WriteLn("a line for the file");
					// Turns the file output off before the file is read back below.
					Log::SetFileOutputLevel(LOGLEVEL_NONE, std::string());
					return 0;
				});
			EXPECT_EQ(child.exitCode, 0);
			// The newline ties the match to the end of the line, while the captured output may
			// hold other text around it.
			EXPECT_THAT(child.output, HasSubstr(std::string(c.expected) + "\n"));
			const std::optional<std::string> file = FileSystem::ReadFileToString(Path::Combine(logs, "emulog.txt").c_str());
			// Whether a file should exist is taken from the expected text, so the table needs no
			// second column that could disagree with it.
			const bool file_on = std::string(c.expected).find("file=1") != std::string::npos;
			EXPECT_EQ(file.has_value(), file_on);
			if (file_on)
			{
				EXPECT_THAT(*file, HasSubstr("a line for the file"));
				// Timestamps are on unless switched off: the line does not begin the file bare.
				EXPECT_NE(file->rfind("a line for the file", 0), 0u);
			}
		}
		std::filesystem::remove_all(logs);
	}
} // namespace
