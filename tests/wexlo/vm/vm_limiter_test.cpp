// The speed limiter against a scripted host refresh rate, the throttle against a scripted tick
// counter and sleep, and the per-frame hooks with frame advance.
#include "tests/wexlo/vm/VMDoubles.h"
#include "tests/wexlo/vm/VMSettingsDoubles.h"
#include "tests/wexlo/vm/VMUnitDoubles.h"

#include "common/HostSys.h"
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/EE/VideoModeForTest.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/vm/GSDumpReplayer.h"
#include "wexlo/VMManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace
{
	using ::testing::ElementsAre;
	using ::testing::HasSubstr;
	using ::testing::IsEmpty;
	using ::testing::Not;

	// The guest's frame rate. One frame at normal speed lasts 1,000,000,000 / 59.94 = 16,683,350
	// ticks.
	constexpr float kNTSC = 59.94f;

	// Gives each test the same settings and an NTSC guest. EmuConfig is global, so it is saved
	// before the first change and put back at the end.
	class LimiterTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved_config = EmuConfig;
			vm_test::Install();
			// An empty value stands for a host whose refresh rate cannot be queried. Syncing is on
			// by default here, but without a rate the speed stays at the scalar.
			vm_test::g_host_refresh_rate.reset();
			EETest::SetVideoMode(GS_VideoMode::NTSC);
			EmuConfig.GS.VsyncEnable = true;
			EmuConfig.GS.SkipDuplicateFrames = false;
			EmuConfig.EmulationSpeed.SyncToHostRefreshRate = true;
			EmuConfig.EmulationSpeed.UseVSyncForTiming = false;
			EmuConfig.EmulationSpeed.NominalScalar = 1.0f;
			EmuConfig.EmulationSpeed.TurboScalar = 2.0f;
			EmuConfig.EmulationSpeed.SlomoScalar = 0.5f;
			EmuConfig.EnableFastBootFastForward = false;
		}
		void TearDown() override
		{
			EETest::ClearVideoMode();
			vm_test::Uninstall();
			// Put back last, when the doubles are already gone.
			EmuConfig = m_saved_config;
		}

		// Lets the throttle test tell clock reads from the other calls in the log.
		static long Count(const std::vector<std::string>& calls, const std::string& call)
		{
			return std::count(calls.begin(), calls.end(), call);
		}

	private:
		WexloConfig m_saved_config;
	};

	TEST_F(LimiterTest, TargetSpeedFollowsTheModeAndTheHostRefreshRate)
	{
		// A row holds the limiter's inputs, then the pacing expected from them.
		struct Case
		{
			const char* name;
			LimiterModeType mode;
			std::optional<float> host;
			bool sync_to_host;
			bool use_vsync_for_timing;
			// A target of 0 means unlimited, not stopped.
			float target;
			// Three separate answers: whether the rates are close enough, whether the target was
			// in fact moved to the host's, and whether vertical sync does the waiting. Turbo shows
			// the difference: it could sync, but keeps its scalar of 2 and sleeps.
			bool possible, active, vsync_pacing;
			s64 ticks;       // host ticks (nanoseconds) per frame, give or take one for the host's ratio
			const char* log; // null: no refresh-rate line
		};
		// The speed at which the guest's frames match a 60 Hz host, about 1.001.
		const float ratio = 60.0f / kNTSC;
		// Ticks per frame are the normal length divided by the target: 16,683,350 / 2 = 8,341,675
		// for turbo and 16,683,350 / 0.5 = 33,366,700 for slow motion. Following the host gives
		// 1,000,000,000 / 60 = 16,666,666. A ratio of 2.002 is too far from 1 to sync.
		const Case cases[] = {
			{"nominal follows the host", LimiterModeType::Nominal, 60.0f, true, true, ratio, true, true, true, 16666666,
				"Refresh rate: Host=60.000000hz Guest=59.939999hz Ratio=1.001001 - can sync and using vsync for pacing\n"},
			{"nominal sleeps without vsync timing", LimiterModeType::Nominal, 60.0f, true, false, ratio, true, true, false,
				16666666,
				"Refresh rate: Host=60.000000hz Guest=59.939999hz Ratio=1.001001 - can sync and using sleep for pacing\n"},
			{"turbo could sync but keeps its scalar", LimiterModeType::Turbo, 60.0f, true, true, 2.0f, true, false, false,
				8341675, "Ratio=1.001001 - can sync and using sleep for pacing\n"},
			{"a 120 Hz host is too far off", LimiterModeType::Nominal, 120.0f, true, true, 1.0f, false, false, false, 16683350,
				"Refresh rate: Host=120.000000hz Guest=59.939999hz Ratio=2.002002 - can't sync and using sleep for pacing\n"},
			{"no device to ask", LimiterModeType::Nominal, std::nullopt, true, true, 1.0f, false, false, false, 16683350,
				"Failed to query host refresh rate.\n"},
			{"not asked to sync", LimiterModeType::Nominal, 60.0f, false, true, 1.0f, false, false, false, 16683350, nullptr},
			{"slow motion", LimiterModeType::Slomo, 60.0f, false, false, 0.5f, false, false, false, 33366700, nullptr},
			{"unlimited runs a frame per tick frequency", LimiterModeType::Unlimited, 60.0f, true, true, 0.0f, true, false, false,
				static_cast<s64>(GetTickFrequency()), "can sync and using sleep for pacing\n"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			vm_test::Install();
			vm_test::g_host_refresh_rate = c.host;
			EmuConfig.EmulationSpeed.SyncToHostRefreshRate = c.sync_to_host;
			EmuConfig.EmulationSpeed.UseVSyncForTiming = c.use_vsync_for_timing;
			// Sets the mode directly, so that the target is first computed by the
			// UpdateTargetSpeed call under test.
			VMManager::Internal::SetLimiterStateForTest(c.mode, false, false);

			const auto child = quorel::testing::RunWithLog(
				[]
				{
					VMManager::UpdateTargetSpeed();
					return 0;
				});
			if (c.log)
				EXPECT_THAT(child.output, HasSubstr(c.log));
			else
				EXPECT_THAT(child.output, Not(HasSubstr("Refresh rate")));

			// The call above served the log text; this one is for the state checked below.
			VMManager::UpdateTargetSpeed();
			const VMManager::Internal::FramePacing pacing = VMManager::Internal::GetFramePacing();
			EXPECT_FLOAT_EQ(VMManager::GetTargetSpeed(), c.target);
			EXPECT_EQ(pacing.host_sync_possible, c.possible);
			EXPECT_EQ(VMManager::IsTargetSpeedAdjustedToHost(), c.active);
			EXPECT_EQ(pacing.vsync_pacing, c.vsync_pacing);
			EXPECT_NEAR(static_cast<double>(pacing.ticks_per_frame), static_cast<double>(c.ticks), 1.0);

			// Paced by the host's vertical sync, or unlimited: the throttle neither reads the clock
			// nor waits.
			if (c.vsync_pacing || c.target == 0.0f)
			{
				vm_test::g_log.Take();
				VMManager::Internal::Throttle();
				EXPECT_THAT(vm_test::g_log.Take(), IsEmpty());
			}
		}
	}

	TEST_F(LimiterTest, ANewTargetTellsTheGSThreadAndTheSoundAndRestartsTheDeadline)
	{
		// The GS thread is told of a new target only while it is open; the last part of the first
		// half closes it to show the difference.
		vm_test::g_units.gs_open = true;
		vm_test::g_cpu_ticks = 5000;
		VMManager::UpdateTargetSpeed();
		// The clock is read last, to restart the deadline from now. That reading, 5000, becomes
		// the new reference point.
		EXPECT_THAT(vm_test::g_log.Take(), ElementsAre("ZADA::UpdateVSyncMode", "SPU2::OnTargetSpeedChanged", "GetCPUTicks"));
		EXPECT_EQ(VMManager::Internal::GetLastFrameTicks(), 5000u);

		// The same target again changes nothing anyone is told of.
		VMManager::UpdateTargetSpeed();
		EXPECT_THAT(vm_test::g_log.Take(), IsEmpty());

		// Without the GS thread only the sound hears of it.
		vm_test::g_units.gs_open = false;
		VMManager::SetLimiterMode(LimiterModeType::Turbo);
		EXPECT_THAT(vm_test::g_log.Take(), ElementsAre("SPU2::OnTargetSpeedChanged", "GetCPUTicks"));
		EXPECT_EQ(VMManager::GetLimiterMode(), LimiterModeType::Turbo);
		EXPECT_FLOAT_EQ(VMManager::GetTargetSpeed(), 2.0f);

		// The current mode again is not a change, whatever the settings say meanwhile.
		EmuConfig.EmulationSpeed.TurboScalar = 3.0f;
		VMManager::SetLimiterMode(LimiterModeType::Turbo);
		// SetLimiterMode returns early for the current mode, so the new scalar of 3 waits until
		// something else recomputes the target.
		EXPECT_THAT(vm_test::g_log.Take(), IsEmpty());
		EXPECT_FLOAT_EQ(VMManager::GetTargetSpeed(), 2.0f);

		// A new video rate recomputes the frame length.
		EETest::SetVideoMode(GS_VideoMode::PAL);
		VMManager::Internal::FrameRateChanged();
		EXPECT_FLOAT_EQ(VMManager::GetTargetSpeed(), 3.0f);
		// PAL has 50 frames a second, so a frame is 20,000,000 ticks; at speed 3 that is
		// 6,666,666.67, cut to a whole number. The speed of 3 shows that the changed scalar was
		// picked up too.
		EXPECT_EQ(VMManager::Internal::GetFramePacing().ticks_per_frame, 6666666);
	}

	TEST_F(LimiterTest, FastBootFastForwardRunsUnlimitedUntilTheEntryPoint)
	{
		// Keeps the host's rate out of it, so the normal speed is exactly 1.
		EmuConfig.EmulationSpeed.SyncToHostRefreshRate = false;
		EmuConfig.EnableFastBootFastForward = true;
		// The last two values say whether the executable was entered and whether this is a fast
		// boot. Here it is loaded but not entered, which is when the fast forward applies.
		VMManager::Internal::SetLoadedELFForTest({"cdrom0:\\SLUS_123.45;1", 0x1234u, 0x100008u, "", false, true});
		// The fast forward goes before the limiter mode: turbo gives 0 and not its scalar of 2.
		EXPECT_EQ(VMManager::GetTargetSpeedForLimiterMode(LimiterModeType::Turbo), 0.0f);
		VMManager::UpdateTargetSpeed();
		EXPECT_EQ(VMManager::GetTargetSpeed(), 0.0f);

		VMManager::Internal::SetELFEntered(true);
		// Entering the executable does not change the stored target here; it has to be recomputed.
		VMManager::UpdateTargetSpeed();
		EXPECT_EQ(VMManager::GetTargetSpeed(), 1.0f);

		// No executable known yet counts as not entered.
		VMManager::Internal::SetLoadedELFForTest({"", 0u, 0xFFFFFFFFu, "", true, true});
		EXPECT_EQ(VMManager::GetTargetSpeedForLimiterMode(LimiterModeType::Nominal), 0.0f);
		// Without the setting, or without a fast boot, the limiter's value stands.
		EmuConfig.EnableFastBootFastForward = false;
		EXPECT_EQ(VMManager::GetTargetSpeedForLimiterMode(LimiterModeType::Slomo), 0.5f);
		EmuConfig.EnableFastBootFastForward = true;
		VMManager::Internal::SetFastBootActive(false);
		EXPECT_EQ(VMManager::GetTargetSpeedForLimiterMode(LimiterModeType::Nominal), 1.0f);
	}

	TEST_F(LimiterTest, ThrottleSleepsShortOfTheDeadlineThenSpins)
	{
		// One frame at 60 Hz, in nanoseconds.
		constexpr s64 kFrame = 16'666'666;
		constexpr u64 kStart = 1'000'000'000;
		struct Case
		{
			const char* name;
			s64 now_from_due;  // where the clock stands against the frame's deadline
			const char* sleep; // the one sleep expected, or null
			// The reference point moves on by whole frames only. At 3.5 frames past a deadline
			// that lies one frame after the start, it ends three frames after the start, which is
			// two past the deadline.
			s64 last_from_due; // where the reference point ends, against the deadline
		};
		// The last millisecond is left to spinning: 10 ms left sleeps 9, 2 ms sleeps 1, and 1.5 ms
		// leaves less than a whole millisecond to sleep.
		const Case cases[] = {
			{"1.5 ms left only spins", -1'500'000, nullptr, 0},
			{"10 ms left sleeps 9 ms, then spins", -10'000'000, "Sleep(9)", 0},
			{"2 ms left sleeps 1 ms", -2'000'000, "Sleep(1)", 0},
			{"half a frame late waits for nothing", kFrame / 2, nullptr, 0},
			{"3.5 frames late drops 3 frames", kFrame * 7 / 2, nullptr, 2 * kFrame},
			{"exactly one frame late drops it", kFrame, nullptr, 0},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			vm_test::Install();
			// Both ways of syncing to the host are off, so the throttle has to wait by itself.
			VMManager::Internal::StoreFramePacing({1.0f, false, false, false, kFrame});
			vm_test::g_cpu_ticks = kStart;
			// Takes the reference point from the clock, so the clock must stand at kStart by now;
			// the deadline is one frame later.
			VMManager::Internal::ResetFrameDeadline();
			const u64 due = kStart + kFrame;
			// Computed as signed, because the offset is negative for a frame that is early.
			vm_test::g_cpu_ticks = static_cast<u64>(static_cast<s64>(due) + c.now_from_due);
			// Each clock read moves the clock on by this much, so the spin comes to an end.
			vm_test::g_cpu_tick_step = 50'000;
			// Drops the clock read made by ResetFrameDeadline, which would otherwise be taken for
			// the throttle's first.
			vm_test::g_log.Take();

			VMManager::Internal::Throttle();

			const std::vector<std::string> calls = vm_test::g_log.Take();
			ASSERT_FALSE(calls.empty());
			EXPECT_EQ(calls.front(), "GetCPUTicks");
			// Whatever is not a clock read counts as a sleep, so an unexpected call fails the row
			// too.
			const long sleeps = static_cast<long>(calls.size()) - Count(calls, "GetCPUTicks");
			if (c.sleep)
			{
				EXPECT_EQ(sleeps, 1);
				EXPECT_EQ(calls[1], c.sleep);
			}
			else
			{
				EXPECT_EQ(sleeps, 0);
			}
			// The unsigned difference wraps if the reference point lies before the deadline; the
			// cast turns it back into a negative number.
			EXPECT_EQ(static_cast<s64>(VMManager::Internal::GetLastFrameTicks() - due), c.last_from_due);
			if (c.now_from_due < 0)
			{
				// Spun until the deadline, and not a read past it.
				EXPECT_GE(vm_test::g_cpu_ticks - vm_test::g_cpu_tick_step, due);
				EXPECT_LT(vm_test::g_cpu_ticks - 2 * vm_test::g_cpu_tick_step, due);
			}
			else if (c.now_from_due >= kFrame)
			{
				// A frame or more late, one look at the clock is enough.
				EXPECT_THAT(calls, ElementsAre("GetCPUTicks"));
			}
		}
	}

	TEST_F(LimiterTest, ThrottleWithoutAFrameLengthDoesNotWait)
	{
		// The boot stores a speed before the limiter has computed a frame length.
		VMManager::Internal::StoreLimiterMode(LimiterModeType::Nominal, 1.0f);
		// Not 0, so a clock read by mistake would show in the reference point as well as in the
		// log.
		vm_test::g_cpu_ticks = 123;
		VMManager::Internal::Throttle();
		EXPECT_THAT(vm_test::g_log.Take(), IsEmpty());
		EXPECT_EQ(VMManager::Internal::GetLastFrameTicks(), 0u);
	}

	TEST_F(LimiterTest, FrameAdvanceRunsToTheNextVSyncAndPauses)
	{
		// Stored directly, so the test starts paused without the calls a real pause would make.
		VMManager::Internal::StoreState(VMState::Paused);
		VMManager::FrameAdvance(1);
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
		// Drops what resuming has logged, so that index 0 below is the first call of the hook.
		vm_test::g_log.Take();

		VMManager::Internal::VSyncOnCPUThread();
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);
		const std::vector<std::string> calls = vm_test::g_log.Take();
		// Guards the indexed reads. The pause falls between the patches and the achievements, so
		// the rest of the hook still runs in the frame that pauses.
		ASSERT_GE(calls.size(), 4u);
		EXPECT_EQ(calls[0], "Pad::UpdateMacroButtons");
		EXPECT_EQ(calls[1], "Patch::ApplyVsyncPatches");
		EXPECT_EQ(calls[2], "ZADA::WaitGS(false,false,false)"); // the pause
		EXPECT_EQ(calls.back(), "Achievements::FrameUpdate");

		// Two frames: the first vertical sync keeps running; the next one pauses. Rich presence runs
		// its callbacks last while it is active.
		VMManager::Internal::SetRichPresenceActive(true);
		VMManager::FrameAdvance(2);
		VMManager::Internal::VSyncOnCPUThread();
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
		VMManager::Internal::VSyncOnCPUThread();
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);
		EXPECT_EQ(vm_test::g_log.Take().back(), "Discord_RunCallbacks");
		// Without a frame advance the hook never pauses.
		VMManager::SetPaused(false);
		// The advance of two frames is used up by now, so this sync has nothing left to count
		// down.
		VMManager::Internal::VSyncOnCPUThread();
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
	}

	TEST_F(LimiterTest, FrameAdvanceIsRefusedInHardcoreModeAndWithoutAVM)
	{
		VMManager::Internal::StoreState(VMState::Paused);
		vm_test::g_units.hardcore = true;
		Host::ClearOSDMessages();
		VMManager::FrameAdvance(1);
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);
		// A count left behind by the refused call would pause the game at a later vertical sync.
		EXPECT_EQ(VMManager::Internal::GetFrameAdvanceRemaining(), 0u);
		const std::vector<Host::OSDMessage> messages = Host::GetOSDMessages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].key, "FrameAdvanceHardcoreBlocked");
		EXPECT_EQ(messages[0].text, "Cannot frame advance while RetroAchievements Hardcore Mode is active.");
		EXPECT_EQ(messages[0].icon, "\uF071");
		EXPECT_FLOAT_EQ(messages[0].duration, 10.0f);
		Host::ClearOSDMessages();

		vm_test::g_units.hardcore = false;
		// Hardcore mode is off again, so the missing VM alone has to stop the request.
		VMManager::Internal::StoreState(VMState::Shutdown);
		VMManager::FrameAdvance(1);
		EXPECT_EQ(VMManager::GetState(), VMState::Shutdown);
		const auto child = quorel::testing::RunWithLog(
			[]
			{
				VMManager::SetPaused(true);
				return VMManager::GetState() == VMState::Shutdown ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0);
		// Pausing without a VM leaves the state alone and writes no line to the log.
		EXPECT_EQ(child.output, "");
		// The log was not taken earlier in this test, so this covers both refused requests.
		EXPECT_THAT(vm_test::g_log.Take(), IsEmpty());
	}

	TEST_F(LimiterTest, InputHookPumpsThenPolls)
	{
		// The setting for recording tools must not change the order: host messages are handled
		// before the input sources are polled.
		for (const bool recording : {false, true})
		{
			EmuConfig.EnableRecordingTools = recording;
			VMManager::Internal::PollInputOnCPUThread();
			EXPECT_THAT(vm_test::g_log.Take(), ElementsAre("Host::PumpMessagesOnCPUThread", "InputManager::PollSources"));
		}
	}
} // namespace
