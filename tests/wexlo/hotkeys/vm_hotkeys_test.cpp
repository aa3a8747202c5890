// The common hotkeys driven through their table on the VM manager's record, transitions, boot and
// save states, with doubles of the host, the full-screen UI, the selector and the sound output: what
// each row does on press and release, with and without a VM, and the held turbo, the pause
// cool-down of hardcore mode, the target speed, the volume and mute messages, the slots and the
// posts to the CPU thread.
#include "tests/wexlo/vm/VMHotkeyDoubles.h"
#include "tests/wexlo/vm/VMTestFolders.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "wexlo/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/hotkeys/Hotkeys.h"
#include "wexlo/emu/Recording/InputRecording.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/EmuFolders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace
{
	using ::testing::Contains;
	using ::testing::ElementsAre;
	using ::testing::HasSubstr;
	using ::testing::IsEmpty;
	using ::testing::Not;
	using Calls = std::vector<std::string>;

	// The serial and CRC go into the save state file names, so SetUp, Slot() and BootDisc() have
	// to use the same pair.
	constexpr const char* kSerial = "SLUS-00001";
	constexpr u32 kCRC = 0x1A2B3C4Du;
	// The timer double counts in nanoseconds.
	constexpr u64 kSecond = 1'000'000'000;

	const char* const ICON_CLOCK = "\xef\x80\x97";
	const char* const ICON_VOLUME_MUTE = "\xef\x9a\xa9";
	const char* const ICON_VOLUME_OFF = "\xef\x80\xa6";
	const char* const ICON_VOLUME_DOWN = "\xef\x80\xa7";
	const char* const ICON_VOLUME_UP = "\xef\x80\xa8";
	const char* const ICON_WARNING = "\xef\x81\xb1";

	// Finds a row by name, stopping at the end row with its null name. A misspelt name fails the
	// test but still returns row 0, so the caller goes on with the wrong handler.
	const HotkeyInfo& Hotkey(const std::string& name)
	{
		for (const HotkeyInfo* h = g_common_hotkeys; h->name; h++)
		{
			if (name == h->name)
				return *h;
		}
		ADD_FAILURE() << "no hotkey " << name;
		return g_common_hotkeys[0];
	}

	void Press(const std::string& name)
	{
		Hotkey(name).handler(1);
	}
	void Release(const std::string& name)
	{
		Hotkey(name).handler(0);
	}
	// Runs only the two handler calls. Work that they post to the CPU thread stays queued until
	// the test calls vm_test::RunCPUTasks().
	void Tap(const std::string& name)
	{
		Press(name);
		Release(name);
	}

	// The shown on-screen message of a key (a removal reads as a message without text).
	std::optional<Host::OSDMessage> Message(const std::string& key)
	{
		// Later entries overwrite earlier ones, so the last message stored under the key wins.
		std::optional<Host::OSDMessage> found;
		for (const Host::OSDMessage& m : Host::GetOSDMessages())
		{
			if (m.key == key)
				found = m;
		}
		// Taking the empty text of a removal for no message lets a test check that a handler has
		// withdrawn its message.
		if (found && found->text.empty())
			return std::nullopt;
		return found;
	}

	// Gives each test a paused VM with a known disc identity. ResetMachine() sets the starting
	// point again within a test. Effects() gathers everything a handler did, while Logged() takes
	// only the call log and leaves the messages for Message().
	class VMHotkeysTest : public vm_test::VMIdentityFixture
	{
	protected:
		void SetUp() override
		{
			VMIdentityFixture::SetUp();
			// These settings are fixed so that the expected calls do not depend on defaults. The
			// shutdown row, for example, expects false as its last argument, and the selector rows
			// expect true.
			EmuConfig.BackupSavestate = false;
			EmuConfig.EnablePINE = false;
			EmuConfig.CdvdPrecache = false;
			EmuConfig.SaveStateOnShutdown = false;
			EmuConfig.UseSavestateSelector = true;
			VMManager::Internal::DiscIdentity identity;
			identity.serial = kSerial;
			identity.crc = kCRC;
			// Without a disc identity matching kSerial and kCRC, the slot rows would not use the
			// files that Slot() names.
			VMManager::Internal::SetDiscIdentityForTest(identity);
			// The handlers keep state between calls, as HoldTurbo does from its press to its
			// release, so a test must not start with what the one before it left.
			VMManager::Internal::ResetVMHotkeyState();
			ResetMachine(VMState::Paused);
		}

		void TearDown() override
		{
			// Saves finish in the background, so they are waited for before the VM and the test's
			// folders go away.
			VMManager::WaitForSaveStateFlush();
			// Most tests only store a VM state and never initialize a machine. Just the ones that
			// went through BootDisc() have something to shut down.
			if (VMManager::GetState() != VMState::Shutdown && m_booted)
				VMManager::Shutdown(false);
			VMIdentityFixture::TearDown();
		}

		// Back to a VM in `state` at nominal speed 1.0, the sound at 100% and no messages or calls.
		void ResetMachine(VMState state)
		{
			// Stores the state directly instead of pausing, resuming or booting, so a test can
			// begin in any state.
			VMManager::Internal::StoreState(state);
			VMManager::Internal::SetLimiterStateForTest(LimiterModeType::Nominal, false, false);
			VMManager::Internal::SetFrameAdvanceRemaining(0);
			EmuConfig.EmulationSpeed.NominalScalar = 1.0f;
			vm_test::g_sound = vm_test::SoundScript();
			vm_test::g_host_fullscreen = false;
			// Sets the mode that Effects() compares with, so a switch made earlier is not reported
			// as a new one.
			m_recording = g_InputRecording.getControls().isRecording();
			// Called for its side effect: it empties the log, the messages and the frame advance
			// count, and the result is dropped.
			Effects();
		}

		// What happened since the last look: the logged calls, the messages ("OSD key: text"), a
		// switch of the input recording's mode and a frame advance begun.
		Calls Effects()
		{
			// Taking the log also empties it, so two looks never report the same call.
			Calls effects = vm_test::g_log.Take();
			for (const Host::OSDMessage& m : Host::GetOSDMessages())
				effects.push_back("OSD " + m.key + ": " + m.text);
			Host::ClearOSDMessages();
			if (g_InputRecording.getControls().isRecording() != m_recording)
			{
				// The remembered mode follows the switch, so the next look reports only a further
				// one.
				m_recording = !m_recording;
				effects.push_back("input recording mode");
			}
			// A frame advance leaves no entry in the log, so it is read from the counter of
			// remaining frames. The counter is then zeroed to report it once.
			if (const u32 frames = VMManager::Internal::GetFrameAdvanceRemaining(); frames != 0)
			{
				effects.push_back("frame advance " + std::to_string(frames));
				VMManager::Internal::SetFrameAdvanceRemaining(0);
			}
			return effects;
		}

		// Calls, leaving out the timer reads.
		Calls Logged()
		{
			// A handler may read the timer any number of times, and those entries would break the
			// exact call lists that the tests expect. Messages stay in place, unlike with
			// Effects().
			Calls calls = vm_test::g_log.Take();
			calls.erase(std::remove(calls.begin(), calls.end(), "Timer"), calls.end());
			return calls;
		}

		// The path that the numbered slot rows are expected to save to and load from.
		static std::string Slot(s32 slot) { return VMManager::GetSaveStateFileName(kSerial, kCRC, slot, false); }

		void BootDisc()
		{
			// A boot starts from the shutdown state, while SetUp leaves a paused one.
			VMManager::Internal::StoreState(VMState::Shutdown);
			const std::string iso = WriteFile("games/a.iso", "image");
			// The disc gets the same serial and CRC as the identity set in SetUp, so Slot() names
			// the same files after the boot.
			vm_test::g_units.discs[iso] = {kSerial, "cdrom0:\\SLUS_000.01;1", "1.00", kCRC};
			VMBootParameters params;
			params.filename = iso;
			// A failed assertion leaves only this helper, not the test that called it. m_booted
			// then stays false, and TearDown does not shut down a machine that never started.
			ASSERT_EQ(VMManager::Initialize(params), VMBootResult::Started);
			m_booted = true;
		}

		bool m_recording = false;
		bool m_booted = false;
	};

	TEST(VMHotkeysTable, TheCommonRowsInOrderAndNoHostRows)
	{
		struct Row
		{
			std::string name, category, display;
		};
		std::vector<Row> expected = {
			{"ToggleFullscreen", "Navigation", "Toggle Fullscreen"},
			{"OpenPauseMenu", "Navigation", "Open Pause Menu"},
			{"OpenAchievementsList", "Navigation", "Open Achievements List"},
			{"OpenLeaderboardsList", "Navigation", "Open Leaderboards List"},
			{"TogglePause", "Speed", "Toggle Pause"},
			{"FrameAdvance", "Speed", "Frame Advance"},
			{"ToggleFrameLimit", "Speed", "Toggle Frame Limit"},
			{"ToggleTurbo", "Speed", "Toggle Turbo / Fast Forward"},
			{"HoldTurbo", "Speed", "Turbo / Fast Forward (Hold)"},
			{"ToggleSlowMotion", "Speed", "Toggle Slow Motion"},
			{"IncreaseSpeed", "Speed", "Increase Target Speed"},
			{"DecreaseSpeed", "Speed", "Decrease Target Speed"},
			{"ShutdownVM", "System", "Shut Down Virtual Machine"},
			{"ResetVM", "System", "Reset Virtual Machine"},
			{"ReloadPatches", "System", "Reload Patches"},
			{"SwapMemCards", "System", "Swap Memory Cards"},
			{"InputRecToggleMode", "System", "Toggle Input Recording Mode"},
			{"PreviousSaveStateSlot", "Save States", "Select Previous Save Slot"},
			{"NextSaveStateSlot", "Save States", "Select Next Save Slot"},
			{"SaveStateToSlot", "Save States", "Save State To Selected Slot"},
			{"LoadStateFromSlot", "Save States", "Load State From Selected Slot"},
			{"LoadBackupStateFromSlot", "Save States", "Load Backup State From Selected Slot"},
			{"SaveStateAndSelectNextSlot", "Save States", "Save State and Select Next Slot"},
			{"SelectNextSlotAndSaveState", "Save States", "Select Next Slot and Save State"},
		};
		// Each slot adds its save row and then its load row. With the 24 rows above, the 20 added
		// here and the 4 below, the table has 48.
		for (int n = 1; n <= 10; n++)
		{
			const std::string s = std::to_string(n);
			expected.push_back({"SaveStateToSlot" + s, "Save States", "Save State To Slot " + s});
			expected.push_back({"LoadStateFromSlot" + s, "Save States", "Load State From Slot " + s});
		}
		expected.push_back({"Mute", "Audio", "Toggle Mute"});
		expected.push_back({"IncreaseVolume", "Audio", "Increase Volume"});
		expected.push_back({"DecreaseVolume", "Audio", "Decrease Volume"});
		expected.push_back({"ToggleMouseLock", "System", "Toggle Mouse Lock"});
		ASSERT_EQ(expected.size(), 48u);

		size_t i = 0;
		for (; g_common_hotkeys[i].name; i++)
		{
			const HotkeyInfo& h = g_common_hotkeys[i];
			// Stops the test before `expected` is read past its end if the table has more rows
			// than listed.
			ASSERT_LT(i, expected.size()) << h.name;
			EXPECT_EQ(h.name, expected[i].name) << "row " << i;
			EXPECT_EQ(h.category, expected[i].category) << h.name;
			EXPECT_EQ(h.display_name, expected[i].display) << h.name;
			EXPECT_NE(h.handler, nullptr) << h.name;
		}
		// Catches a table that is too short, which the loop itself would not notice.
		EXPECT_EQ(i, 48u);
		EXPECT_EQ(g_common_hotkeys[48].category, nullptr);
		EXPECT_EQ(g_common_hotkeys[48].handler, nullptr);

		// The host table holds nothing but its end row.
		EXPECT_EQ(g_host_hotkeys[0].name, nullptr);
		EXPECT_EQ(g_host_hotkeys[0].category, nullptr);
		EXPECT_EQ(g_host_hotkeys[0].display_name, nullptr);
		EXPECT_EQ(g_host_hotkeys[0].handler, nullptr);
	}

	// Every row but the held turbo: the press does nothing, the release does what the row is for
	// (posts to the CPU thread run); without a VM the rows that need one do nothing, the others act.
	TEST_F(VMHotkeysTest, EachRowActsOnReleaseAndOnlyWithAVMWhereItNeedsOne)
	{
		struct Row
		{
			std::string name;
			// Only one effect is named, because a release may also log timer reads or the post to
			// the CPU thread.
			std::string effect; // one of the effects of the release, with a paused VM
			// When false, the release must still have some effect after the machine is shut down.
			bool needs_vm;
		};
		// The numbers in SetLimiterMode are the mode's enum values: 0 is Nominal, 1 Turbo, 2 Slomo
		// and 3 Unlimited. The speed and volume rows start from 100%, so one step gives 110% or
		// 90% speed and a volume of 105 or 95.
		std::vector<Row> rows = {
			{"ToggleFullscreen", "Host::SetFullscreen(true)", false},
			{"OpenPauseMenu", "FullscreenUI::OpenPauseMenu", true},
			{"OpenAchievementsList", "FullscreenUI::OpenAchievementsWindow", false},
			{"OpenLeaderboardsList", "FullscreenUI::OpenLeaderboardsWindow", false},
			{"TogglePause", "SPU2::SetOutputPaused(false)", true},
			{"FrameAdvance", "frame advance 1", true},
			{"ToggleFrameLimit", "VMManager::SetLimiterMode(3)", true},
			{"ToggleTurbo", "VMManager::SetLimiterMode(1)", true},
			{"ToggleSlowMotion", "VMManager::SetLimiterMode(2)", true},
			{"IncreaseSpeed", "OSD SpeedChanged: Target speed set to 110%.", true},
			{"DecreaseSpeed", "OSD SpeedChanged: Target speed set to 90%.", true},
			{"ShutdownVM", "Host::RequestVMShutdown(true,true,false)", true},
			{"ResetVM", "cpuReset", true},
			{"ReloadPatches", "VMManager::ReloadPatches(true,false,true,true)", true},
			{"SwapMemCards", "FileMcd_Swap", true},
			{"InputRecToggleMode", "input recording mode", true},
			{"PreviousSaveStateSlot", "SaveStateSelectorUI::SelectPreviousSlot(true)", true},
			{"NextSaveStateSlot", "SaveStateSelectorUI::SelectNextSlot(true)", true},
			{"SaveStateToSlot", "SaveStateSelectorUI::SaveCurrentSlot", true},
			{"LoadStateFromSlot", "SaveStateSelectorUI::LoadCurrentSlot", true},
			{"LoadBackupStateFromSlot", "SaveStateSelectorUI::LoadCurrentBackupSlot", true},
			{"SaveStateAndSelectNextSlot", "SaveStateSelectorUI::SaveCurrentSlot", true},
			{"SelectNextSlotAndSaveState", "SaveStateSelectorUI::SaveCurrentSlot", true},
			{"Mute", "SPU2::SetOutputMuted(true)", true},
			{"IncreaseVolume", "SPU2::SetOutputVolume(105)", true},
			{"DecreaseVolume", "SPU2::SetOutputVolume(95)", true},
			{"ToggleMouseLock", "Host::SetMouseLock(true)", false},
		};
		for (int n = 1; n <= 10; n++)
		{
			const std::string s = std::to_string(n);
			// Each save row comes before its slot's load row, which then finds the state it saved.
			rows.push_back({"SaveStateToSlot" + s, "SaveState_DownloadState", false});
			rows.push_back({"LoadStateFromSlot" + s, "SaveState_UnzipFromDisk(" + Slot(n) + ")", false});
		}
		// All 48 rows of the table except HoldTurbo, which acts on the press too and has its own
		// test.
		ASSERT_EQ(rows.size(), 47u);

		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			// Every row starts from the same paused machine, so the toggles do not depend on what
			// the row before them switched.
			ResetMachine(VMState::Paused);
			Press(row.name);
			// The posted work runs first because it may itself touch a save state. The wait for
			// background saves comes after it, and only then are the effects complete.
			vm_test::RunCPUTasks();
			VMManager::WaitForSaveStateFlush();
			EXPECT_THAT(Effects(), IsEmpty()) << "the press";

			Release(row.name);
			vm_test::RunCPUTasks();
			VMManager::WaitForSaveStateFlush();
			EXPECT_THAT(Effects(), Contains(row.effect)) << "the release";

			// The press was already shown to do nothing, so only the release is tried without a
			// VM.
			ResetMachine(VMState::Shutdown);
			Release(row.name);
			vm_test::RunCPUTasks();
			VMManager::WaitForSaveStateFlush();
			if (row.needs_vm)
				EXPECT_THAT(Effects(), IsEmpty()) << "without a VM";
			else
				EXPECT_THAT(Effects(), Not(IsEmpty())) << "without a VM";
		}
	}

	TEST_F(VMHotkeysTest, ShutdownSavesByDefaultWhenTheSettingSaysSo)
	{
		// The setting arrives as the last argument of the shutdown request. With the setting off,
		// the table test above expects false there.
		EmuConfig.SaveStateOnShutdown = true;
		Tap("ShutdownVM");
		EXPECT_THAT(Logged(), ElementsAre("Host::RequestVMShutdown(true,true,true)"));
	}

	TEST_F(VMHotkeysTest, FullscreenAndMouseLockTakeTheOppositeOfTheirState)
	{
		vm_test::g_host_fullscreen = true;
		Tap("ToggleFullscreen");
		// The mouse lock has no double for its state, so its current value is written to the base
		// settings layer. The fullscreen state comes from the host double instead.
		vm_test::BaseLayer().SetBoolValue("EmuCore", "EnableMouseLock", true);
		Tap("ToggleMouseLock");
		EXPECT_THAT(Logged(), ElementsAre("Host::SetFullscreen(false)", "Host::SetMouseLock(false)"));
	}

	// Each toggle takes its own mode from any other and goes back to nominal from its own.
	TEST_F(VMHotkeysTest, LimiterTogglesLeaveTheirOwnModeForNominal)
	{
		struct Case
		{
			const char* row;
			LimiterModeType from, to;
		};
		// The Turbo to Unlimited and Slomo to Turbo cases show that a toggle does not pass through
		// nominal when another mode is active.
		const Case cases[] = {
			{"ToggleFrameLimit", LimiterModeType::Nominal, LimiterModeType::Unlimited},
			{"ToggleFrameLimit", LimiterModeType::Turbo, LimiterModeType::Unlimited},
			{"ToggleFrameLimit", LimiterModeType::Unlimited, LimiterModeType::Nominal},
			{"ToggleTurbo", LimiterModeType::Slomo, LimiterModeType::Turbo},
			{"ToggleTurbo", LimiterModeType::Turbo, LimiterModeType::Nominal},
			{"ToggleSlowMotion", LimiterModeType::Unlimited, LimiterModeType::Slomo},
			{"ToggleSlowMotion", LimiterModeType::Slomo, LimiterModeType::Nominal},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(std::string(c.row) + " from mode " + std::to_string(static_cast<int>(c.from)));
			ResetMachine(VMState::Running);
			// Sets only the starting mode, without going through SetLimiterMode, so the tap makes
			// the one real switch.
			VMManager::Internal::StoreLimiterModeOnly(c.from);
			Tap(c.row);
			EXPECT_EQ(VMManager::GetLimiterMode(), c.to);
		}
	}

	TEST_F(VMHotkeysTest, HoldTurboSwitchesForTheHoldAndReturns)
	{
		// The row is driven through its handler directly, because the test needs separate presses,
		// releases and negative states.
		const HotkeyInfo& hold = Hotkey("HoldTurbo");
		ResetMachine(VMState::Running);

		// From nominal: turbo while held, nominal again on release.
		hold.handler(1);
		EXPECT_EQ(VMManager::GetLimiterMode(), LimiterModeType::Turbo);
		hold.handler(0);
		EXPECT_EQ(VMManager::GetLimiterMode(), LimiterModeType::Nominal);
		EXPECT_THAT(Logged(), ElementsAre("VMManager::SetLimiterMode(1)", "VMManager::SetLimiterMode(0)"));

		// From turbo: nominal while held, turbo again on release.
		VMManager::Internal::StoreLimiterModeOnly(LimiterModeType::Turbo);
		// Turbo is already on, so the hold inverts it. The mode to go back to is the one that was
		// active at the press.
		hold.handler(1);
		EXPECT_EQ(VMManager::GetLimiterMode(), LimiterModeType::Nominal);
		hold.handler(0);
		EXPECT_EQ(VMManager::GetLimiterMode(), LimiterModeType::Turbo);

		// A second press while held returns as a release would; a release with nothing held and a
		// negative state do nothing.
		VMManager::Internal::StoreLimiterModeOnly(LimiterModeType::Slomo);
		Logged();
		// From Slomo, the first press switches to Turbo and -1 changes nothing. The second press
		// goes back to Slomo and ends the hold, so the release and the last -1 find nothing to do.
		// That leaves two switches in the log, 1 and then 2.
		hold.handler(1);
		hold.handler(-1);
		hold.handler(1);
		hold.handler(0);
		hold.handler(-1);
		EXPECT_EQ(VMManager::GetLimiterMode(), LimiterModeType::Slomo);
		EXPECT_THAT(Logged(), ElementsAre("VMManager::SetLimiterMode(1)", "VMManager::SetLimiterMode(2)"));

		// Without a VM nothing happens.
		ResetMachine(VMState::Shutdown);
		hold.handler(1);
		hold.handler(0);
		EXPECT_THAT(Effects(), IsEmpty());
	}

	TEST_F(VMHotkeysTest, AMachineStartForgetsAHeldTurbo)
	{
		ResetMachine(VMState::Running);
		// Pressed without a release, so the hold is still open when the machine starts.
		Hotkey("HoldTurbo").handler(1);
		ASSERT_EQ(VMManager::GetLimiterMode(), LimiterModeType::Turbo);

		BootDisc();
		// Turbo is set again after the start, so a release that still remembered the old hold
		// would visibly change the mode.
		VMManager::Internal::SetLimiterStateForTest(LimiterModeType::Turbo, false, false);
		// Drops the calls logged by the boot, leaving those of the release.
		Logged();
		Hotkey("HoldTurbo").handler(0);
		EXPECT_THAT(Logged(), Not(Contains(HasSubstr("SetLimiterMode")))) << "nothing held to return from";
		EXPECT_EQ(VMManager::GetLimiterMode(), LimiterModeType::Turbo);
	}

	TEST_F(VMHotkeysTest, TargetSpeedFloorsAndTheSwitchToNominal)
	{
		struct Case
		{
			bool hardcore;
			float start;
			const char* row;
			float speed;
			const char* text;
		};
		// A step is 0.1 and the result has a floor: 0.1 normally and 1.0 in hardcore mode. From
		// 0.15 a step down would give 0.05, which becomes 0.1, or 1.0 in hardcore mode. Going up
		// is allowed in both, and 2.0 goes on to 2.1.
		const Case cases[] = {
			{false, 0.15f, "DecreaseSpeed", 0.1f, "Target speed set to 10%."},
			{true, 0.15f, "DecreaseSpeed", 1.0f, "Target speed set to 100%."},
			{true, 1.0f, "DecreaseSpeed", 1.0f, "Target speed set to 100%."},
			{true, 1.0f, "IncreaseSpeed", 1.1f, "Target speed set to 110%."},
			{false, 0.1f, "DecreaseSpeed", 0.1f, "Target speed set to 10%."},
			{false, 2.0f, "IncreaseSpeed", 2.1f, "Target speed set to 210%."},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(std::string(c.row) + " from " + std::to_string(c.start) + (c.hardcore ? " in hardcore mode" : ""));
			ResetMachine(VMState::Running);
			// ResetMachine() does not touch this flag, so each case sets it. The last case leaves
			// it off for the check after the loop.
			vm_test::g_units.hardcore = c.hardcore;
			EmuConfig.EmulationSpeed.NominalScalar = c.start;
			Tap(c.row);
			EXPECT_FLOAT_EQ(EmuConfig.EmulationSpeed.NominalScalar, c.speed);
			// In nominal mode the limiter stays as it is and only the target speed is worked out
			// again.
			EXPECT_THAT(Logged(), ElementsAre("VMManager::UpdateTargetSpeed"));
			const std::optional<Host::OSDMessage> m = Message("SpeedChanged");
			ASSERT_TRUE(m.has_value());
			EXPECT_EQ(m->text, c.text);
			EXPECT_EQ(m->icon, ICON_CLOCK);
			EXPECT_FLOAT_EQ(m->duration, 2.5f);
			// Without this, a case that shows no message could pass on the one left by the case
			// before it.
			Host::ClearOSDMessages();
		}

		// Outside the nominal mode the change switches to it, which takes the new speed.
		ResetMachine(VMState::Running);
		VMManager::Internal::StoreLimiterModeOnly(LimiterModeType::Turbo);
		Tap("IncreaseSpeed");
		// UpdateTargetSpeed is absent from the log, because the mode switch takes its place.
		EXPECT_THAT(Logged(), ElementsAre("VMManager::SetLimiterMode(0)"));
		EXPECT_EQ(VMManager::GetLimiterMode(), LimiterModeType::Nominal);
	}

	TEST_F(VMHotkeysTest, PausingInHardcoreModeHasACooldown)
	{
		vm_test::g_units.hardcore = true;
		ResetMachine(VMState::Running);
		// Far past any earlier pause of this process.
		const u64 t0 = 100'000 * kSecond;
		// The timer returns what the test sets, so time moves only at the assignments below.
		vm_test::g_timer_value = t0;

		// The first pause goes through without a message and starts the cool-down at t0.
		Tap("TogglePause");
		ASSERT_EQ(VMManager::GetState(), VMState::Paused);
		EXPECT_FALSE(Message("PauseCooldown").has_value());

		// Resuming is always allowed; pausing again within 3 s is not.
		vm_test::g_timer_value = t0 + kSecond / 2;
		// Resumes half a second after the pause. The cool-down keeps counting from t0, not from
		// this resume.
		Tap("TogglePause");
		ASSERT_EQ(VMManager::GetState(), VMState::Running);

		struct Case
		{
			u64 since; // nanoseconds after the allowed pause
			const char* text;
		};
		// The remaining time is rounded up to whole seconds. After 1.2 s there are 1.8 s left,
		// shown as 2; after 2 s exactly 1 is left; after 2.9 s the last 0.1 s still shows as 1, so
		// the text never says 0.
		const Case cases[] = {
			{kSecond + kSecond / 5, "You cannot pause until another 2 second(s) have passed."},
			{2 * kSecond, "You cannot pause until another 1 second(s) have passed."},
			{2 * kSecond + 9 * kSecond / 10, "You cannot pause until another 1 second(s) have passed."},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.text);
			// Removes the refusal of the case before, so the message found below belongs to this
			// tap.
			Host::ClearOSDMessages();
			vm_test::g_timer_value = t0 + c.since;
			Tap("TogglePause");
			EXPECT_EQ(VMManager::GetState(), VMState::Running) << "not paused";
			const std::optional<Host::OSDMessage> m = Message("PauseCooldown");
			ASSERT_TRUE(m.has_value());
			EXPECT_EQ(m->text, c.text);
			EXPECT_EQ(m->icon, ICON_CLOCK);
			EXPECT_FLOAT_EQ(m->duration, 2.5f);
		}
		// The pause menu asks the same.
		Logged();
		// The clock still stands at 2.9 s after the pause, so the menu is refused as well.
		Tap("OpenPauseMenu");
		EXPECT_THAT(Logged(), Not(Contains("FullscreenUI::OpenPauseMenu")));

		// At 3 s the pause goes through and the message goes away.
		vm_test::g_timer_value = t0 + 3 * kSecond;
		// The limit itself counts as passed. The tries refused on the way here did not restart the
		// cool-down, or this one would fail too.
		Tap("TogglePause");
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);
		EXPECT_FALSE(Message("PauseCooldown").has_value());
	}

	TEST_F(VMHotkeysTest, VolumeStepsClampAndTellTheirSide)
	{
		struct Case
		{
			u32 start;
			const char* row;
			u32 volume;
			// When false, the volume was already at its limit: the output is not called, but the
			// message still appears.
			bool set; // the volume changed
			const char* text;
			const char* icon;
		};
		// A step is 5, clamped to the range 0 to 200, so 198 goes to 200 and 3 goes to 0 without
		// the unsigned value wrapping. The icon depends on the new volume alone: one for 0, one
		// for 1 to 99 and one from 100 up. Reaching a limit changes the wording as well.
		const Case cases[] = {
			{198, "IncreaseVolume", 200, true, "Volume: Maximum 200% Reached", ICON_VOLUME_UP},
			{200, "IncreaseVolume", 200, false, "Volume: Maximum 200% Reached", ICON_VOLUME_UP},
			{3, "DecreaseVolume", 0, true, "Volume: Minimum 0% Reached", ICON_VOLUME_OFF},
			{0, "DecreaseVolume", 0, false, "Volume: Minimum 0% Reached", ICON_VOLUME_OFF},
			{0, "IncreaseVolume", 5, true, "Volume: Increased to 5%", ICON_VOLUME_DOWN},
			{90, "IncreaseVolume", 95, true, "Volume: Increased to 95%", ICON_VOLUME_DOWN},
			{95, "IncreaseVolume", 100, true, "Volume: Increased to 100%", ICON_VOLUME_UP},
			{6, "DecreaseVolume", 1, true, "Volume: Decreased to 1%", ICON_VOLUME_DOWN},
			{104, "DecreaseVolume", 99, true, "Volume: Decreased to 99%", ICON_VOLUME_DOWN},
			{105, "DecreaseVolume", 100, true, "Volume: Decreased to 100%", ICON_VOLUME_UP},
			{200, "DecreaseVolume", 195, true, "Volume: Decreased to 195%", ICON_VOLUME_UP},
			{194, "IncreaseVolume", 199, true, "Volume: Increased to 199%", ICON_VOLUME_UP},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(std::string(c.row) + " from " + std::to_string(c.start));
			ResetMachine(VMState::Running);
			// Set after ResetMachine(), which puts the whole sound double back to its defaults.
			vm_test::g_sound.volume = c.start;
			Tap(c.row);
			EXPECT_EQ(vm_test::g_sound.volume, c.volume);
			if (c.set)
				EXPECT_THAT(Logged(), ElementsAre("SPU2::SetOutputVolume(" + std::to_string(c.volume) + ")"));
			else
				EXPECT_THAT(Logged(), IsEmpty());
			const std::optional<Host::OSDMessage> m = Message("VolumeChanged");
			ASSERT_TRUE(m.has_value());
			EXPECT_EQ(m->text, c.text);
			EXPECT_EQ(m->icon, c.icon);
			EXPECT_FLOAT_EQ(m->duration, 2.0f);
			Host::ClearOSDMessages();
		}

		// A step unmutes first; an unmute the output refuses stops it.
		ResetMachine(VMState::Running);
		// The order in the log matters: the output is unmuted first, and then 50 is raised to 55.
		vm_test::g_sound.muted = true;
		vm_test::g_sound.volume = 50;
		Tap("IncreaseVolume");
		EXPECT_THAT(Logged(), ElementsAre("SPU2::SetOutputMuted(false)", "SPU2::SetOutputVolume(55)"));

		ResetMachine(VMState::Running);
		vm_test::g_sound.muted = true;
		// With the mute coming from the settings, the output stays muted. The step then ends
		// before the volume is touched and shows the reason in place of a volume.
		vm_test::g_sound.settings_muted = true;
		Tap("IncreaseVolume");
		EXPECT_THAT(Logged(), IsEmpty());
		const std::optional<Host::OSDMessage> m = Message("VolumeChanged");
		ASSERT_TRUE(m.has_value());
		EXPECT_EQ(m->text, "Volume: Muted in Settings");
		EXPECT_EQ(m->icon, ICON_VOLUME_MUTE);
	}

	TEST_F(VMHotkeysTest, MuteTogglesWithItsMessages)
	{
		struct Case
		{
			bool muted;
			bool settings_muted;
			bool stream;
			u32 volume;
			const char* text;
			const char* icon;
		};
		// The columns are muted, muted in the settings, stream present and volume. Unmuting picks
		// its icon by the same limits as a volume step, so 99 and 100 differ. A missing stream
		// gives the same text as a mute in the settings.
		const Case cases[] = {
			{false, false, true, 100, "Volume: Muted", ICON_VOLUME_MUTE},
			{true, false, true, 0, "Volume: Unmuted to 0%", ICON_VOLUME_OFF},
			{true, false, true, 99, "Volume: Unmuted to 99%", ICON_VOLUME_DOWN},
			{true, false, true, 100, "Volume: Unmuted to 100%", ICON_VOLUME_UP},
			{true, false, true, 150, "Volume: Unmuted to 150%", ICON_VOLUME_UP},
			{true, true, true, 100, "Volume: Muted in Settings", ICON_VOLUME_MUTE},
			{false, false, false, 100, "Volume: Muted in Settings", ICON_VOLUME_MUTE},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.text);
			ResetMachine(VMState::Running);
			// The double's fields come in another order than those of Case: the stream first, then
			// the settings mute, the mute and the volume.
			vm_test::g_sound = {c.stream, c.settings_muted, c.muted, c.volume};
			Tap("Mute");
			// Only unmuting is blocked by the settings, while a missing stream blocks both
			// directions. A refused toggle has to leave the mute as it was.
			const bool refused = !c.stream || (c.muted && c.settings_muted);
			EXPECT_EQ(vm_test::g_sound.muted, refused ? c.muted : !c.muted);
			const std::optional<Host::OSDMessage> m = Message("VolumeChanged");
			ASSERT_TRUE(m.has_value());
			EXPECT_EQ(m->text, c.text);
			EXPECT_EQ(m->icon, c.icon);
			EXPECT_FLOAT_EQ(m->duration, 2.0f);
			Host::ClearOSDMessages();
		}
	}

	TEST_F(VMHotkeysTest, SlotRowsSaveAndLoadTheirOwnSlot)
	{
		for (s32 n = 1; n <= 10; n++)
		{
			SCOPED_TRACE(n);
			const std::string s = std::to_string(n);
			// Rows 24 + 2(n - 1) and the one after it.
			ASSERT_EQ(std::string(g_common_hotkeys[22 + 2 * n].name), "SaveStateToSlot" + s);
			// For n = 1 the pair sits at 24 and 25, for n = 10 at 42 and 43. Moving rows in the
			// table breaks this arithmetic.
			ASSERT_EQ(std::string(g_common_hotkeys[23 + 2 * n].name), "LoadStateFromSlot" + s);

			// The save is made from the release itself, with no task run for it. Its file is
			// complete only after the flush below.
			Release("SaveStateToSlot" + s);
			VMManager::WaitForSaveStateFlush();
			EXPECT_TRUE(FileSystem::FileExists(Slot(n).c_str()));
			Logged();

			// The load waits for the CPU thread.
			Release("LoadStateFromSlot" + s);
			// Nothing but the post is logged so far. The state is read when the queued task runs.
			EXPECT_THAT(Logged(), ElementsAre("Host::RunOnCPUThread(false)"));
			EXPECT_EQ(vm_test::RunCPUTasks(), 1u);
			EXPECT_THAT(Logged(), Contains("SaveState_UnzipFromDisk(" + Slot(n) + ")"));
			const std::optional<Host::OSDMessage> m = Message("LoadStateFromSlot");
			// The load rows share one message key, so the messages are cleared at the end of each
			// round.
			ASSERT_TRUE(m.has_value());
			EXPECT_EQ(m->text, "Loaded state from slot " + s + ".");
			Host::ClearOSDMessages();
		}
	}

	TEST_F(VMHotkeysTest, SlotErrorsReachTheirReports)
	{
		// An empty slot: the keyed message for 5 s, nothing loaded.
		Release("LoadStateFromSlot4");
		// Nothing has been saved to slot 4, so the posted task finds no file. The log then shows
		// only the post and no attempt to read a state.
		vm_test::RunCPUTasks();
		EXPECT_THAT(Logged(), ElementsAre("Host::RunOnCPUThread(false)"));
		std::optional<Host::OSDMessage> m = Message("LoadStateFromSlot");
		ASSERT_TRUE(m.has_value());
		EXPECT_EQ(m->text, "No save state found in slot 4.");
		EXPECT_EQ(m->icon, ICON_WARNING);
		EXPECT_FLOAT_EQ(m->duration, 5.0f);

		// A save that fails goes to the save-error report of its slot.
		vm_test::g_units.failing.insert("SaveState_DownloadState");
		// The state capture is made to fail, so the report has to name slot 3 and no file may be
		// left behind.
		Release("SaveStateToSlot3");
		VMManager::WaitForSaveStateFlush();
		EXPECT_THAT(Logged(), Contains("FullscreenUI::ReportStateSaveError(FreezeOut() failed for GS.bin.,3)"));
		EXPECT_FALSE(FileSystem::FileExists(Slot(3).c_str()));
		// The saves below need a capture that works again.
		vm_test::g_units.failing.clear();

		// A load that fails goes to the load-error report of its slot.
		Release("SaveStateToSlot7");
		VMManager::WaitForSaveStateFlush();
		// The file has to exist, or the load would end in the empty-slot message checked above
		// instead of the load-error report.
		ASSERT_TRUE(FileSystem::FileExists(Slot(7).c_str()));
		// Switched on only after the save, so that the save completes and just the load fails.
		vm_test::g_units.failing.insert("SaveState_UnzipFromDisk");
		Logged();
		Release("LoadStateFromSlot7");
		vm_test::RunCPUTasks();
		EXPECT_THAT(Logged(), Contains("FullscreenUI::ReportStateLoadError(Savestate file does not exist.,7,false)"));
	}

	TEST_F(VMHotkeysTest, SelectorRowsGoThroughTheSelector)
	{
		struct Case
		{
			const char* row;
			bool use_selector;
			Calls calls;
		};
		// The plain previous and next rows pass the selector setting on as their argument. The two
		// combined rows pass false even with the setting on, and differ only in order: one saves
		// and then moves on, the other moves on and then saves.
		const Case cases[] = {
			{"PreviousSaveStateSlot", true, {"SaveStateSelectorUI::SelectPreviousSlot(true)"}},
			{"PreviousSaveStateSlot", false, {"SaveStateSelectorUI::SelectPreviousSlot(false)"}},
			{"NextSaveStateSlot", true, {"SaveStateSelectorUI::SelectNextSlot(true)"}},
			{"NextSaveStateSlot", false, {"SaveStateSelectorUI::SelectNextSlot(false)"}},
			{"SaveStateToSlot", true, {"SaveStateSelectorUI::SaveCurrentSlot"}},
			{"LoadStateFromSlot", true, {"SaveStateSelectorUI::LoadCurrentSlot"}},
			{"LoadBackupStateFromSlot", true, {"SaveStateSelectorUI::LoadCurrentBackupSlot"}},
			{"SaveStateAndSelectNextSlot", true,
				{"SaveStateSelectorUI::SaveCurrentSlot", "SaveStateSelectorUI::SelectNextSlot(false)"}},
			{"SelectNextSlotAndSaveState", true,
				{"SaveStateSelectorUI::SelectNextSlot(false)", "SaveStateSelectorUI::SaveCurrentSlot"}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(std::string(c.row) + (c.use_selector ? " with the selector" : ""));
			EmuConfig.UseSavestateSelector = c.use_selector;
			Tap(c.row);
			// Compares the whole list, so an extra call or a swapped order fails.
			EXPECT_EQ(Logged(), c.calls);
		}
	}

	TEST_F(VMHotkeysTest, PatchesCardsAndRecordingGoToTheCPUThread)
	{
		// The patch reload: its message, then the reload, both on the CPU thread.
		Tap("ReloadPatches");
		EXPECT_THAT(Logged(), ElementsAre("Host::RunOnCPUThread(false)"));
		// The message comes from the posted task too, so it must not be there before the tasks
		// have run.
		EXPECT_FALSE(Message("ReloadPatchHotkey").has_value());
		EXPECT_EQ(vm_test::RunCPUTasks(), 1u);
		EXPECT_THAT(Logged(), ElementsAre("VMManager::ReloadPatches(true,false,true,true)"));
		const std::optional<Host::OSDMessage> m = Message("ReloadPatchHotkey");
		ASSERT_TRUE(m.has_value());
		EXPECT_EQ(m->text, "Reloading Patches...");
		EXPECT_EQ(m->icon, "");
		EXPECT_FLOAT_EQ(m->duration, 2.0f);

		Tap("SwapMemCards");
		EXPECT_THAT(Logged(), ElementsAre("Host::RunOnCPUThread(false)"));
		// The return value is the number of tasks run, which shows that the tap posted one and not
		// two.
		EXPECT_EQ(vm_test::RunCPUTasks(), 1u);
		EXPECT_THAT(Logged(), ElementsAre("FileMcd_Swap"));

		// The recording's mode flips on each release: at once while the VM is paused, at the next input
		// poll while it runs.
		const bool recording = g_InputRecording.getControls().isRecording();
		// SetUp left the VM paused, so the change shows without a poll. The second tap brings the
		// mode back to where it began.
		Tap("InputRecToggleMode");
		EXPECT_EQ(g_InputRecording.getControls().isRecording(), !recording);
		EXPECT_EQ(g_InputRecording.getControls().isReplaying(), recording);
		Tap("InputRecToggleMode");
		EXPECT_EQ(g_InputRecording.getControls().isRecording(), recording);
		ResetMachine(VMState::Running);
		Tap("InputRecToggleMode");
		EXPECT_EQ(g_InputRecording.getControls().isRecording(), recording) << "waits for the poll";
		// Stands for the input poll of a running VM: it takes the queued switch, and only then
		// does the mode change.
		g_InputRecording.getControls().processControlQueue();
		EXPECT_EQ(g_InputRecording.getControls().isRecording(), !recording);
	}
} // namespace
