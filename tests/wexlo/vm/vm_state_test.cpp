// The VM manager's record, its per-frame queries and its state transitions, on doubles of the
// services it drives.
#include "tests/wexlo/vm/VMDoubles.h"

#include "tests/common/log_capture.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/emu/Processors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
	using ::testing::ElementsAre;
	using ::testing::IsEmpty;

	constexpr VMState kAllStates[] = {
		VMState::Shutdown, VMState::Initializing, VMState::Running, VMState::Paused, VMState::Resetting, VMState::Stopping};

	// EmuConfig is one global that the tests write to freely. It is copied before the doubles go
	// in and put back after they are out, so an option changed by one test does not reach the
	// next.
	class VMStateTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved_config = EmuConfig;
			vm_test::Install();
		}
		void TearDown() override
		{
			vm_test::Uninstall();
			EmuConfig = m_saved_config;
		}

	private:
		WexloConfig m_saved_config;
	};

	TEST_F(VMStateTest, NothingBootedAnswersTheStartValues)
	{
		// The fixture saves the configuration but does not reset it, so the option behind the
		// Disabled answer below is set here.
		EmuConfig.GS.VsyncEnable = false;
		EXPECT_EQ(VMManager::GetState(), VMState::Shutdown);
		EXPECT_FALSE(VMManager::HasValidVM());
		EXPECT_EQ(VMManager::GetDiscPath(), "");
		EXPECT_EQ(VMManager::GetDiscSerial(), "");
		EXPECT_EQ(VMManager::GetDiscELF(), "");
		EXPECT_EQ(VMManager::GetDiscVersion(), "");
		EXPECT_EQ(VMManager::GetTitle(true), "");
		EXPECT_EQ(VMManager::GetTitle(false), "");
		EXPECT_EQ(VMManager::GetCurrentELF(), "");
		EXPECT_EQ(VMManager::Internal::GetELFOverride(), "");
		EXPECT_EQ(VMManager::GetDiscCRC(), 0u);
		EXPECT_EQ(VMManager::GetCurrentCRC(), 0u);
		EXPECT_EQ(VMManager::Internal::GetCurrentELFEntryPoint(), 0xFFFFFFFFu);
		EXPECT_EQ(VMManager::GetTargetSpeed(), 0.0f);
		EXPECT_EQ(VMManager::GetFrameRate(), 60.0f);
		EXPECT_FALSE(VMManager::IsTargetSpeedAdjustedToHost());
		EXPECT_EQ(VMManager::GetLimiterMode(), LimiterModeType::Nominal);
		EXPECT_EQ(VMManager::GetEffectiveVSyncMode(), GSVSyncMode::Disabled);
		EXPECT_TRUE(VMManager::ShouldAllowPresentThrottle());
		EXPECT_TRUE(VMManager::Internal::IsExecutionInterrupted());
		EXPECT_FALSE(VMManager::Internal::WasFastBooted());
		EXPECT_FALSE(VMManager::Internal::IsFastBootInProgress());
		EXPECT_FALSE(VMManager::Internal::HasBootedELF());
		EXPECT_EQ(VMManager::GetSessionPlayedTime(), 0u);
	}

	// Every query in every state: only the state's own answers move; the identity, the executable
	// and the speed read the same in each.
	TEST_F(VMStateTest, EveryQueryInEveryState)
	{
		// The title comes with neither a database name nor an English name, so GetTitle(true)
		// gives it back unchanged. The disc's CRC differs from the executable's 0x1234 below, so a
		// query that read the wrong record would show.
		VMManager::Internal::SetDiscIdentityForTest(
			{"SLUS-12345", "cdrom0:\\SLUS_123.45;1", "1.01", 0xCAFEF00Du, "The Game", "", ""});
		// A CRC other than zero together with an entered executable counts as booted. That is why
		// the fast boot is reported as used but no longer in progress in every row.
		VMManager::Internal::SetLoadedELFForTest({"cdrom0:\\SLUS_123.45;1", 0x1234u, 0x100008u, "", true, true});
		// The second argument says whether host sync is possible, the third whether a CPU change
		// is pending. Both stay false here, so the interrupted column depends on the state alone.
		VMManager::Internal::SetLimiterStateForTest(LimiterModeType::Turbo, false, false);
		// At 2.0, not adjusted to the host, the present throttle is allowed with a VM as well as
		// without one, so that answer stays true in all six rows. At 1.0 it would differ between
		// Running and Shutdown.
		VMManager::Internal::SetTargetSpeed(2.0f);
		EmuConfig.GS.VsyncEnable = true;
		EmuConfig.GS.DisableMailboxPresentation = false;
		EmuConfig.EmulationSpeed.SyncToHostRefreshRate = true;

		// Valid holds for Running, Paused and Resetting, while only Running is not interrupted.
		// With sync to host wanted but not possible, the vsync mode follows the valid column:
		// Mailbox with a VM, FIFO without. Initializing is the exception, for it has no valid VM
		// yet and still expects Mailbox.
		const struct
		{
			VMState state;
			bool valid;
			bool interrupted;
			GSVSyncMode vsync; // host sync is asked for but not possible
		} rows[] = {
			{VMState::Shutdown, false, true, GSVSyncMode::FIFO},
			{VMState::Initializing, false, true, GSVSyncMode::Mailbox},
			{VMState::Running, true, false, GSVSyncMode::Mailbox},
			{VMState::Paused, true, true, GSVSyncMode::Mailbox},
			{VMState::Resetting, true, true, GSVSyncMode::Mailbox},
			{VMState::Stopping, false, true, GSVSyncMode::FIFO},
		};
		for (const auto& row : rows)
		{
			SCOPED_TRACE(static_cast<int>(row.state));
			VMManager::Internal::StoreState(row.state);
			EXPECT_EQ(VMManager::GetState(), row.state);
			EXPECT_EQ(VMManager::HasValidVM(), row.valid);
			EXPECT_EQ(VMManager::Internal::IsExecutionInterrupted(), row.interrupted);
			EXPECT_EQ(VMManager::GetEffectiveVSyncMode(), row.vsync);
			EXPECT_TRUE(VMManager::ShouldAllowPresentThrottle());
			EXPECT_EQ(VMManager::GetDiscPath(), "");
			EXPECT_EQ(VMManager::GetDiscSerial(), "SLUS-12345");
			EXPECT_EQ(VMManager::GetDiscELF(), "cdrom0:\\SLUS_123.45;1");
			EXPECT_EQ(VMManager::GetDiscVersion(), "1.01");
			EXPECT_EQ(VMManager::GetDiscCRC(), 0xCAFEF00Du);
			EXPECT_EQ(VMManager::GetTitle(true), "The Game");
			EXPECT_EQ(VMManager::GetCurrentCRC(), 0x1234u);
			EXPECT_EQ(VMManager::GetCurrentELF(), "cdrom0:\\SLUS_123.45;1");
			EXPECT_EQ(VMManager::Internal::GetCurrentELFEntryPoint(), 0x100008u);
			EXPECT_EQ(VMManager::GetTargetSpeed(), 2.0f);
			EXPECT_EQ(VMManager::GetFrameRate(), 60.0f);
			EXPECT_EQ(VMManager::GetLimiterMode(), LimiterModeType::Turbo);
			EXPECT_FALSE(VMManager::IsTargetSpeedAdjustedToHost());
			EXPECT_TRUE(VMManager::Internal::WasFastBooted());
			EXPECT_FALSE(VMManager::Internal::IsFastBootInProgress());
			EXPECT_TRUE(VMManager::Internal::HasBootedELF());
		}
	}

	TEST_F(VMStateTest, APendingCPUChangeInterruptsARunningVM)
	{
		// Running is the one state that does not interrupt by itself, so the pending change set
		// below is the only thing that can turn the answer.
		VMManager::Internal::StoreState(VMState::Running);
		EXPECT_FALSE(VMManager::Internal::IsExecutionInterrupted());
		VMManager::Internal::SetLimiterStateForTest(LimiterModeType::Nominal, false, true);
		EXPECT_TRUE(VMManager::Internal::IsExecutionInterrupted());
	}

	TEST_F(VMStateTest, FastBootIsInProgressUntilTheLoadedExecutableIsEntered)
	{
		// Booted means a CRC other than zero and entered, both at once. In progress means a fast
		// boot that is not booted yet. So {0, entered, fast} is still in progress, because
		// entering counts only for a loaded executable, while {0x1234, entered, fast} has ended.
		// Without a fast boot nothing is ever in progress, even before the entry, as the last row
		// shows.
		const struct
		{
			u32 crc;
			bool entered;
			bool fast_boot;
			bool in_progress;
			bool booted;
		} rows[] = {
			{0, false, true, true, false},
			{0, true, true, true, false},
			{0x1234, false, true, true, false},
			{0x1234, true, true, false, true},
			{0x1234, true, false, false, true},
			{0x1234, false, false, false, false},
		};
		for (const auto& row : rows)
		{
			SCOPED_TRACE(testing::Message() << row.crc << " " << row.entered << " " << row.fast_boot);
			// A new record for each row leaves the path and the entry point at their defaults, so
			// nothing carries over from the row before.
			VMManager::Internal::LoadedELF elf;
			elf.crc = row.crc;
			elf.entered = row.entered;
			elf.fast_boot = row.fast_boot;
			VMManager::Internal::SetLoadedELFForTest(elf);
			EXPECT_EQ(VMManager::Internal::WasFastBooted(), row.fast_boot);
			EXPECT_EQ(VMManager::Internal::IsFastBootInProgress(), row.in_progress);
			EXPECT_EQ(VMManager::Internal::HasBootedELF(), row.booted);
		}
	}

	// "VsyncEnable" x "SyncToHostRefreshRate" x "DisableMailboxPresentation" x host sync possible,
	// without a VM (Shutdown, and Stopping, which counts as none) and with one (Running).
	TEST_F(VMStateTest, PresentationModeTable)
	{
		using M = GSVSyncMode;
		// The rows follow a fixed order of tests. Vsync off gives Disabled whatever else is set.
		// With vsync on, a refused mailbox or a possible host sync gives FIFO. What remains is
		// Mailbox, except that without a VM the mere wish to sync to the host already gives FIFO.
		// So {true, true, false, false} is the only row whose two columns differ.
		const struct
		{
			bool vsync, sync_to_host, no_mailbox, host_sync;
			M without_vm, with_vm;
		} rows[] = {
			{false, false, false, false, M::Disabled, M::Disabled},
			{false, true, false, false, M::Disabled, M::Disabled},
			{false, false, true, false, M::Disabled, M::Disabled},
			{false, true, true, true, M::Disabled, M::Disabled},
			{false, false, false, true, M::Disabled, M::Disabled},
			{true, false, false, false, M::Mailbox, M::Mailbox},
			{true, true, false, false, M::FIFO, M::Mailbox},
			{true, false, true, false, M::FIFO, M::FIFO},
			{true, true, true, false, M::FIFO, M::FIFO},
			{true, false, false, true, M::FIFO, M::FIFO},
			{true, true, false, true, M::FIFO, M::FIFO},
			{true, false, true, true, M::FIFO, M::FIFO},
			{true, true, true, true, M::FIFO, M::FIFO},
		};
		for (const auto& row : rows)
		{
			SCOPED_TRACE(testing::Message() << row.vsync << row.sync_to_host << row.no_mailbox << row.host_sync);
			EmuConfig.GS.VsyncEnable = row.vsync;
			EmuConfig.EmulationSpeed.SyncToHostRefreshRate = row.sync_to_host;
			EmuConfig.GS.DisableMailboxPresentation = row.no_mailbox;
			// Host sync being possible is part of the limiter's state and not of EmuConfig, so it
			// is set through its own call. It stays the same for the three states checked below,
			// which leaves the state as the only difference between them.
			VMManager::Internal::SetLimiterStateForTest(LimiterModeType::Nominal, row.host_sync, false);
			VMManager::Internal::StoreState(VMState::Shutdown);
			EXPECT_EQ(VMManager::GetEffectiveVSyncMode(), row.without_vm);
			VMManager::Internal::StoreState(VMState::Stopping);
			EXPECT_EQ(VMManager::GetEffectiveVSyncMode(), row.without_vm);
			VMManager::Internal::StoreState(VMState::Running);
			EXPECT_EQ(VMManager::GetEffectiveVSyncMode(), row.with_vm);
		}
	}

	TEST_F(VMStateTest, ThePresentThrottleIsHeldOnlyAtExactlyFullSpeedUnadjusted)
	{
		// With a VM, the throttle is allowed only when the speed is not 1.0 and is not adjusted to
		// the host. The adjustment alone is enough to refuse it, so {Running, 2.0, adjusted} gives
		// false where the same speed unadjusted gives true. Without a VM neither value matters:
		// Stopping at 1.0 and adjusted still allows it.
		const struct
		{
			VMState state;
			float speed;
			bool adjusted;
			bool allow;
		} rows[] = {
			{VMState::Running, 1.0f, false, false},
			{VMState::Running, 2.0f, false, true},
			{VMState::Running, 0.0f, false, true},
			{VMState::Running, 1.0f, true, false},
			{VMState::Running, 2.0f, true, false},
			{VMState::Paused, 1.0f, false, false},
			{VMState::Shutdown, 1.0f, false, true},
			{VMState::Stopping, 1.0f, true, true},
		};
		for (const auto& row : rows)
		{
			SCOPED_TRACE(testing::Message() << static_cast<int>(row.state) << " " << row.speed << " " << row.adjusted);
			VMManager::Internal::StoreState(row.state);
			VMManager::Internal::SetTargetSpeed(row.speed);
			VMManager::Internal::SetTargetSpeedAdjustedToHost(row.adjusted);
			EXPECT_EQ(VMManager::ShouldAllowPresentThrottle(), row.allow);
		}
	}

	TEST_F(VMStateTest, TheEnglishTitleReplacesOnlyTheFirstDatabaseName)
	{
		// The database name is searched for in the title with its case respected, and one match is
		// replaced. "Kuruma Kuruma Rally" becomes "Car Kuruma Rally" with the second word kept,
		// while "Rally kuruma" has no match and stays as it is.
		const struct
		{
			const char* title;
			const char* db_name;
			const char* english;
			const char* preferred;
		} rows[] = {
			{"Kuruma Kuruma Rally", "Kuruma", "Car", "Car Kuruma Rally"},
			{"Kuruma Rally", "", "Car", "Kuruma Rally"}, // no English name was recorded
			{"Other Rally", "Kuruma", "Car", "Other Rally"},
			{"Rally kuruma", "Kuruma", "Car", "Rally kuruma"},
		};
		for (const auto& row : rows)
		{
			SCOPED_TRACE(row.title);
			VMManager::Internal::DiscIdentity identity;
			identity.title = row.title;
			identity.title_db_name = row.db_name;
			identity.title_english_name = row.english;
			VMManager::Internal::SetDiscIdentityForTest(identity);
			EXPECT_EQ(VMManager::GetTitle(true), row.preferred);
			EXPECT_EQ(VMManager::GetTitle(false), row.title);
		}
	}

	TEST_F(VMStateTest, SaveStateFileNamesPerSlot)
	{
		// The savestate folder lies outside EmuConfig, so the fixture does not bring it back and
		// the test does so itself at its end. The checks in between are EXPECTs, which go on after
		// a failure; an ASSERT would return before the folder is restored.
		const std::string saved_folder = EmuFolders::Savestates;
		EmuFolders::Savestates = "/data/sstates";
		// The CRC is written as eight upper-case hex digits, so 0xBEEF becomes 0000BEEF, and the
		// slot as at least two decimal digits, so 3 becomes 03. Any negative slot names the resume
		// state, -7 just like -1, and the backup flag has no effect there. Without a serial there
		// is no name at all, not even the folder.
		const struct
		{
			const char* serial;
			u32 crc;
			s32 slot;
			bool backup;
			const char* name;
		} rows[] = {
			{"ABCD-00001", 0xA1B2C3D4u, 3, false, "/data/sstates/ABCD-00001 (A1B2C3D4).03.p2s"},
			{"ABCD-00001", 0xA1B2C3D4u, 3, true, "/data/sstates/ABCD-00001 (A1B2C3D4).03.p2s.backup"},
			{"ABCD-00001", 0xA1B2C3D4u, -1, false, "/data/sstates/ABCD-00001 (A1B2C3D4).resume.p2s"},
			{"ABCD-00001", 0xA1B2C3D4u, -1, true, "/data/sstates/ABCD-00001 (A1B2C3D4).resume.p2s"},
			{"ABCD-00001", 0xA1B2C3D4u, -7, false, "/data/sstates/ABCD-00001 (A1B2C3D4).resume.p2s"},
			{"ABCD-00001", 0xA1B2C3D4u, 10, false, "/data/sstates/ABCD-00001 (A1B2C3D4).10.p2s"},
			{"ABCD-00001", 0xA1B2C3D4u, 0, false, "/data/sstates/ABCD-00001 (A1B2C3D4).00.p2s"},
			{"ABCD-00001", 0xBEEFu, 1, false, "/data/sstates/ABCD-00001 (0000BEEF).01.p2s"},
			{"", 0xA1B2C3D4u, 3, false, ""},
			{"", 0xA1B2C3D4u, -1, false, ""},
		};
		for (const auto& row : rows)
		{
			SCOPED_TRACE(testing::Message() << row.serial << " " << row.slot << " " << row.backup);
			EXPECT_EQ(VMManager::GetSaveStateFileName(row.serial, row.crc, row.slot, row.backup), row.name);
		}
		EmuFolders::Savestates = saved_folder;
	}

	TEST_F(VMStateTest, PauseWaitsForTheGSBeforeTheSoundAndResumeRestartsTheClockFirst)
	{
		EmuConfig.InhibitScreensaver = true;
		// StoreState only puts the VM into the state to start from. The transition under test is
		// the SetState call that follows.
		VMManager::Internal::StoreState(VMState::Paused);
		vm_test::g_cpu_ticks = 777;
		vm_test::g_timer_value = 1'000'000'000;
		VMManager::SetState(VMState::Running);
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
		// ElementsAre wants exactly these calls in this order, so an added, lost or moved call
		// fails. The metrics and the frame clock are renewed before the sound starts again, and
		// the timer is read last. Take also empties the log, so the check after the pause sees the
		// pause's calls alone.
		EXPECT_THAT(vm_test::g_log.Take(),
			ElementsAre("PerformanceMetrics::Reset", "GetCPUTicks", "SPU2::SetOutputPaused(false)",
				"Achievements::OnVMPaused(false)", "InhibitScreensaver(true)", "FullscreenUI::OnVMResumed", "Host::OnVMResumed",
				"Timer"));
		// The tick count read during the resume becomes the last frame's, so the time spent paused
		// does not count as part of a frame.
		EXPECT_EQ(VMManager::Internal::GetLastFrameTicks(), 777u);

		vm_test::g_timer_value = 4'000'000'000;
		VMManager::SetState(VMState::Paused);
		EXPECT_THAT(vm_test::g_log.Take(),
			ElementsAre("ZADA::WaitGS(false,false,false)", "InputManager::PauseVibration", "SPU2::SetOutputPaused(true)",
				"Achievements::OnVMPaused(true)", "InhibitScreensaver(false)", "Host::OnVMPaused", "Timer"));
		// The resume read the timer at 1,000,000,000 and the pause at 4,000,000,000. The
		// difference is 3,000,000,000 nanoseconds, which makes 3 seconds of play.
		EXPECT_EQ(VMManager::GetSessionPlayedTime(), 3u);
	}

	TEST_F(VMStateTest, ResumingWithoutTheScreensaverWishOrTheUIHookSkipsThem)
	{
		EmuConfig.InhibitScreensaver = false;
		// The full-screen UI is told of a resume through this hook. With it null that call drops
		// out and the host is still told. With the option off, the screensaver is not asked about
		// either way.
		VMManager::Internal::SetVMResumedHook(nullptr);
		VMManager::Internal::StoreState(VMState::Paused);
		VMManager::SetState(VMState::Running);
		EXPECT_THAT(vm_test::g_log.Take(),
			ElementsAre("PerformanceMetrics::Reset", "GetCPUTicks", "SPU2::SetOutputPaused(false)",
				"Achievements::OnVMPaused(false)", "Host::OnVMResumed", "Timer"));
	}

	TEST_F(VMStateTest, TransitionsAwayFromPausedOnlyDoTheirWork)
	{
		// The screensaver wish is on so that a row which wrongly took the resume path would also
		// leave that call in the log.
		EmuConfig.InhibitScreensaver = true;
		// Of these transitions only Running to Stopping has work to do, since only a running CPU
		// has an execution to leave. Running is reached here from every state but Paused and
		// Stopping, and without a pause before it there is nothing to resume: no metrics reset, no
		// sound call and no timer read.
		const struct
		{
			VMState from, to;
			std::vector<std::string> calls;
		} rows[] = {
			{VMState::Initializing, VMState::Paused, {}}, // the end of a boot: nothing ran yet
			{VMState::Paused, VMState::Paused, {}},
			{VMState::Running, VMState::Running, {}},
			{VMState::Initializing, VMState::Running, {}},
			{VMState::Resetting, VMState::Running, {}},
			{VMState::Shutdown, VMState::Running, {}},
			{VMState::Running, VMState::Resetting, {}},
			{VMState::Running, VMState::Stopping, {"Cpu.ExitExecution"}},
			{VMState::Paused, VMState::Stopping, {}},
			{VMState::Stopping, VMState::Stopping, {}},
			{VMState::Initializing, VMState::Stopping, {}},
		};
		for (const auto& row : rows)
		{
			SCOPED_TRACE(testing::Message() << static_cast<int>(row.from) << " -> " << static_cast<int>(row.to));
			VMManager::Internal::StoreState(row.from);
			// Drops whatever was logged before, so the comparison below holds the calls of this
			// one transition.
			vm_test::g_log.Take();
			VMManager::SetState(row.to);
			EXPECT_EQ(VMManager::GetState(), row.to);
			EXPECT_EQ(vm_test::g_log.Take(), row.calls);
		}
		// Initializing to Paused (the end of a boot) added no session time.
		EXPECT_EQ(VMManager::GetSessionPlayedTime(), 0u);
	}

	TEST_F(VMStateTest, StoppingWithoutAProviderStopsNothing)
	{
		// With no CPU provider the ExitExecution call expected of Running to Stopping is left out,
		// and the state must still change.
		Cpu = nullptr;
		VMManager::Internal::StoreState(VMState::Running);
		VMManager::SetState(VMState::Stopping);
		EXPECT_EQ(VMManager::GetState(), VMState::Stopping);
		EXPECT_THAT(vm_test::g_log.Take(), IsEmpty());
	}

	// Runs in a child, where the console log is captured.
	TEST_F(VMStateTest, AFailedInhibitionWarnsAndKeepsTheFlag)
	{
		// The doubles' log is filled inside the child, so the calls are compared there and the
		// verdict comes back as the exit code: 0 for a match, 1 otherwise. The warnings are
		// counted here from the child's captured output.
		const auto child = quorel::testing::RunWithLog(
			[]
			{
				vm_test::g_fail_screensaver = true;
				VMManager::Internal::UpdateInhibitScreensaver(true);
				VMManager::Internal::UpdateInhibitScreensaver(true); // still not inhibited: asked again
				vm_test::g_fail_screensaver = false;
				VMManager::Internal::UpdateInhibitScreensaver(true);
				VMManager::Internal::UpdateInhibitScreensaver(true); // inhibited now: not asked
				vm_test::g_fail_screensaver = true;
				VMManager::Internal::UpdateInhibitScreensaver(false); // a failed release does not warn
				VMManager::Internal::UpdateInhibitScreensaver(false);
				// Six requests make five calls. The first two fail and leave the flag off, the
				// third succeeds, and the fourth is skipped because the flag is on. The failed
				// release leaves the flag on, so the sixth request asks again. Only the two failed
				// inhibitions warn, which gives the count of 2 below.
				const std::vector<std::string> expected = {"InhibitScreensaver(true)", "InhibitScreensaver(true)",
					"InhibitScreensaver(true)", "InhibitScreensaver(false)", "InhibitScreensaver(false)"};
				return vm_test::g_log.Take() == expected ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		size_t warnings = 0;
		// The search resumes one character after the start of the last match, so each warning is
		// counted once and the loop ends when none is left.
		for (size_t pos = 0; (pos = child.output.find("Failed to inhibit screen saver.", pos)) != std::string::npos; pos++)
			warnings++;
		EXPECT_EQ(warnings, 2u) << child.output;
	}

	TEST_F(VMStateTest, SessionTimeCountsTheRunningStretchesUpToTheLastPause)
	{
		constexpr u64 kSecond = 1'000'000'000;
		// The total is kept in nanoseconds and rounded only when it is asked for. The stretches
		// last 1 s, 0.5 s, 1 s less a nanosecond, and 1 ns, so the sums are 1, 1.5, 2.499999999
		// and 2.5, read as 1, 2, 2 and 3. Rounding each stretch by itself would already give 3
		// after the third.
		const struct
		{
			u64 resume_at, pause_at;
			u64 total_after;
		} runs[] = {
			{0, 1 * kSecond, 1}, {10 * kSecond, 10 * kSecond + kSecond / 2, 2}, // 1.5 rounds away from zero
			{20 * kSecond, 21 * kSecond - 1, 2},                                // just under 2.5
			{30 * kSecond, 30 * kSecond + 1, 3},                                // 2.5 exactly
		};
		// The first stretch has to begin with a resume from Paused, because a change to Running
		// from another state does not read the timer.
		VMManager::Internal::StoreState(VMState::Paused);
		u64 total_before = 0;
		for (const auto& run : runs)
		{
			vm_test::g_timer_value = run.resume_at;
			VMManager::SetState(VMState::Running);
			// The stretch that runs now is not counted yet.
			EXPECT_EQ(VMManager::GetSessionPlayedTime(), total_before);
			vm_test::g_timer_value = run.pause_at;
			VMManager::SetState(VMState::Paused);
			EXPECT_EQ(VMManager::GetSessionPlayedTime(), run.total_after);
			total_before = run.total_after;
		}
	}

	// Readers poll every query while a writer changes the identity under the mutex and flips the
	// state through the transitions; each string read is one of the written values, never a mix.
	TEST_F(VMStateTest, QueriesReadWholeValuesWhileTheIdentityAndStateChange)
	{
		// The two identities differ in every field that is compared and in the length of their
		// strings, so a half-written value would match neither. Only the second has a database
		// name, so its preferred title begins with "Other" in place of "Another", while "A" stays
		// the same.
		const VMManager::Internal::DiscIdentity identities[2] = {
			{"SLUS-00001", "cdrom0:\\SLUS_000.01;1", "1.00", 1u, "A", "", ""},
			{"SLES-99999-LONGER-SERIAL", "cdrom0:\\SOME\\LONGER\\PATH\\SLES_999.99;1", "2.10", 2u,
				"Another Title Long Enough For The Heap", "Another", "Other"},
		};
		auto is_one_of = [](const std::string& value, const std::string& a, const std::string& b)
		{ return value == a || value == b; };

		std::atomic<bool> stop{false};
		std::atomic<int> mixed{0};
		std::atomic<u64> reads{0};
		auto reader = [&]
		{
			while (!stop.load(std::memory_order_relaxed))
			{
				// Each value is checked by itself. The queries are separate calls, so a serial
				// from one identity followed by a title from the other is a normal result and not
				// a mix.
				if (!is_one_of(VMManager::GetDiscSerial(), identities[0].serial, identities[1].serial) ||
					!is_one_of(VMManager::GetDiscELF(), identities[0].elf, identities[1].elf) ||
					!is_one_of(VMManager::GetDiscVersion(), identities[0].version, identities[1].version) ||
					!is_one_of(VMManager::GetTitle(false), identities[0].title, identities[1].title) ||
					!is_one_of(VMManager::GetTitle(true), identities[0].title, "Other Title Long Enough For The Heap"))
					mixed.fetch_add(1);
				// Read once into a local. Two calls inside the condition could return 2 for the
				// first comparison and 1 for the second, and so report a mix that never happened.
				const u32 crc = VMManager::GetDiscCRC();
				if (crc != 1u && crc != 2u)
					mixed.fetch_add(1);
				(void)VMManager::GetDiscPath();
				(void)VMManager::GetState();
				(void)VMManager::HasValidVM();
				(void)VMManager::GetCurrentCRC();
				(void)VMManager::GetTargetSpeed();
				(void)VMManager::GetFrameRate();
				(void)VMManager::IsTargetSpeedAdjustedToHost();
				(void)VMManager::GetLimiterMode();
				(void)VMManager::GetEffectiveVSyncMode();
				(void)VMManager::ShouldAllowPresentThrottle();
				(void)VMManager::GetSessionPlayedTime();
				(void)VMManager::Internal::IsExecutionInterrupted();
				(void)VMManager::Internal::WasFastBooted();
				(void)VMManager::Internal::IsFastBootInProgress();
				(void)VMManager::Internal::HasBootedELF();
				(void)VMManager::Internal::GetCurrentELFEntryPoint();
				// Counted at the end of the loop, so one read stands for a full pass over all the
				// queries.
				reads.fetch_add(1, std::memory_order_relaxed);
			}
		};

		// An identity must be in place before the readers start, or they would read the empty
		// start values and count them as mixed.
		VMManager::Internal::SetDiscIdentityForTest(identities[0]);
		VMManager::Internal::StoreState(VMState::Paused);
		std::thread readers[3] = {std::thread(reader), std::thread(reader), std::thread(reader)};
		// One deadline bounds both loops below, so a slow machine ends the test instead of hanging
		// it.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		// Starting from Paused, even steps resume and odd steps pause, so every SetState is a real
		// transition. The identity alternates in the same rhythm.
		for (int i = 0; i < 2000 && std::chrono::steady_clock::now() < deadline; i++)
		{
			VMManager::Internal::SetDiscIdentityForTest(identities[i & 1]);
			VMManager::SetState((i & 1) ? VMState::Paused : VMState::Running);
			// Every transition adds calls to the log, so it is emptied every 64 steps to keep it
			// from growing through the whole run.
			if ((i & 63) == 0)
				vm_test::g_log.Take();
		}
		// The writer can be done before the readers have made 1000 passes, so it waits for them
		// here with the readers still running.
		while (reads.load() < 1000 && std::chrono::steady_clock::now() < deadline)
			std::this_thread::yield();
		// The readers use this function's locals by reference, so they must be stopped and joined
		// before those go away and before the final counts are checked.
		stop = true;
		for (std::thread& t : readers)
			t.join();
		EXPECT_EQ(mixed.load(), 0);
		// Without this lower bound the test could pass with readers that had hardly run.
		EXPECT_GE(reads.load(), 1000u);
	}
} // namespace
