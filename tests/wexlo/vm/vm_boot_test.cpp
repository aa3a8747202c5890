// Booting, resetting and shutting down the VM on the doubles of the machine's units: the undo of every
// failing boot step, the boot-file choices, hardcore mode's confirmation, the two-phase reset and
// what shutdown leaves behind.
#include "tests/wexlo/vm/VMTestFolders.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/Recording/InputRecording.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/PINE.h"
#include "wexlo/VMManager.h"
#include "wexlo/vm/GSDumpReplayer.h"
#include "wexlo/emu/Processors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
	using ::testing::Contains;
	using ::testing::ElementsAreArray;
	using ::testing::HasSubstr;
	using ::testing::IsEmpty;
	using ::testing::Not;
	using Calls = std::vector<std::string>;

	// Every test starts with one disc image whose serial and CRC name a game settings file. That
	// file sets `Marker`, so reading `Marker` tells whether the game's settings are in force:
	// "game" while its VM exists, empty otherwise.
	class VMBootTest : public vm_test::VMIdentityFixture
	{
	protected:
		void SetUp() override
		{
			VMIdentityFixture::SetUp();
			// The remote-control server stays off unless a test asks for it, so ordinary boots
			// open no socket.
			EmuConfig.EnablePINE = false;
			EmuConfig.CdvdPrecache = false;
			m_iso = WriteFile("games/a.iso", "image");
			vm_test::g_units.discs[m_iso] = {"SLUS-00001", "cdrom0:\\SLUS_000.01;1", "1.00", 0x1A2B3C4D};
			WriteFile("gamesettings/SLUS-00001_1A2B3C4D.ini", "[EmuCore]\nMarker = game\n");
		}

		void TearDown() override
		{
			// A failed ASSERT leaves a test early with its VM still up. It is taken down here,
			// without a resume state, before the base fixture cleans up.
			if (VMManager::GetState() != VMState::Shutdown)
				VMManager::Shutdown(false);
			VMIdentityFixture::TearDown();
		}

		VMBootResult Boot(VMBootParameters params, Error* error = nullptr) { return VMManager::Initialize(params, error); }

		VMBootParameters Disc() const
		{
			VMBootParameters params;
			params.filename = m_iso;
			return params;
		}

		static int Count(const Calls& calls, const std::string& call)
		{
			return static_cast<int>(std::count(calls.begin(), calls.end(), call));
		}

		// What follows the call named `after` in the log.
		static Calls After(const Calls& calls, const std::string& after)
		{
			// Finds the first match, so tests empty the log before the boot they look at. If the
			// call is missing, the result is a list holding a note instead of an empty one, which
			// an exact comparison would report by name instead of accepting as "nothing followed".
			const auto it = std::find(calls.begin(), calls.end(), after);
			return it == calls.end() ? Calls{"<" + after + " not called>"} : Calls(it + 1, calls.end());
		}

		// Checks that nothing of the game is left: its identity, the running executable, the ELF
		// override, the disc path and the game's settings layer. An entry point of 0xFFFFFFFF
		// stands for no executable.
		static void ExpectNoVM()
		{
			EXPECT_EQ(VMManager::GetState(), VMState::Shutdown);
			EXPECT_EQ(VMManager::GetDiscSerial(), "");
			EXPECT_EQ(VMManager::GetDiscCRC(), 0u);
			EXPECT_EQ(VMManager::GetTitle(true), "");
			EXPECT_EQ(VMManager::GetDiscELF(), "");
			EXPECT_EQ(VMManager::GetDiscVersion(), "");
			EXPECT_EQ(VMManager::GetCurrentCRC(), 0u);
			EXPECT_EQ(VMManager::GetCurrentELF(), "");
			EXPECT_EQ(VMManager::Internal::GetELFOverride(), "");
			EXPECT_EQ(VMManager::Internal::GetCurrentELFEntryPoint(), 0xFFFFFFFFu);
			EXPECT_FALSE(VMManager::Internal::WasFastBooted());
			EXPECT_EQ(VMManager::GetDiscPath(), "");
			EXPECT_EQ(Host::GetStringSettingValue("EmuCore", "Marker"), "");
		}

		std::string m_iso;
	};

	// The calls that end each failed boot, after the units are undone. Their empty names and zero
	// CRCs show that the game's identity is cleared before the listeners are told, and the
	// settings are applied again last.
	const Calls kTail = {"Achievements::GameChanged(00000000,00000000)", "FullscreenUI::GameChanged(,,,00000000,00000000)",
		"Host::OnGameChanged(,,,,00000000,00000000)", "Host::OnVMDestroyed", "VMManager::ApplySettings"};

	// Takes `a` by value, so the lists it is built from stay usable for the next row.
	Calls Join(Calls a, const Calls& b)
	{
		a.insert(a.end(), b.begin(), b.end());
		return a;
	}

	TEST_F(VMBootTest, EachFailingStepUndoesWhatTheBootOpenedInReverse)
	{
		// The undo lists grow from the inside out. This one applies when the GS fails to open, and
		// each later list puts the undo of the step that had just succeeded in front. A failing
		// SIO2 thus expects Pad::Shutdown, SPU2::Close, ZADA::WaitForClose and then these three.
		const Calls cdvd = {"FileMcd_EmuClose", "DoCDVDclose", "cdvdUnlock"};
		const Calls spu2 = Join({"ZADA::WaitForClose"}, cdvd);
		const Calls pad = Join({"SPU2::Close"}, spu2);
		const Calls sio2 = Join({"Pad::Shutdown"}, pad);
		const Calls sio0 = Join({"g_Sio2.Shutdown"}, sio2);
		const Calls dev9 = Join({"g_Sio0.Shutdown"}, sio0);
		// DEV9 is brought up in two steps, init and open, so a failure after both has two calls to
		// undo, in reverse order.
		const Calls usb = Join({"DEV9close", "DEV9shutdown"}, dev9);
		const Calls fw = Join({"USBclose"}, usb);
		// `failing` is the log name that makes the double fail and also marks the place in the log
		// where the undo begins. `undo` leaves out kTail, which is added to every row. A failed
		// cdvdLock has nothing to undo, so the lock is not released either.
		const struct
		{
			const char* failing;
			const char* message;
			Calls undo;
		} rows[] = {
			{"cdvdLock", "the drive is in use", {}},
			{"LoadBIOS", "WEXLO requires a PlayStation 2 BIOS in order to run.\n\n", {"cdvdUnlock"}},
			{"DoCDVDopen", "Failed to open CDVD 'a.iso': ", {"cdvdUnlock"}},
			{"ZADA::WaitForOpen", "Failed to initialize GS.", cdvd},
			{"SPU2::Open", "Failed to initialize SPU2.", spu2},
			{"Pad::Initialize", "Failed to initialize PAD.", pad},
			{"g_Sio2.Initialize", "Failed to initialize SIO2.", sio2},
			{"g_Sio0.Initialize", "Failed to initialize SIO0.", sio0},
			{"DEV9init", "Failed to initialize DEV9.", dev9},
			// Initialised but not opened: shut down, never closed.
			{"DEV9open", "Failed to initialize DEV9.", Join({"DEV9shutdown"}, dev9)},
			{"USBopen", "Failed to initialize USB.", usb},
			{"FWopen", "Failed to initialize FW.", fw},
		};
		for (const auto& row : rows)
		{
			SCOPED_TRACE(row.failing);
			// Drops the previous row's failure along with the discs, which is why the disc is
			// registered again.
			vm_test::ResetUnits();
			vm_test::g_units.discs[m_iso] = {"SLUS-00001", "", "1.00", 0x1A2B3C4D};
			vm_test::g_units.failing = {row.failing};
			vm_test::g_log.Take();
			Error error;
			EXPECT_EQ(Boot(Disc(), &error), VMBootResult::Failed);
			EXPECT_THAT(error.GetDescription(), HasSubstr(row.message));
			const Calls calls = vm_test::g_log.Take();
			// The open is logged with the image path as its argument, so its log entry differs
			// from the name that makes it fail.
			const std::string failed = std::string(row.failing) == "DoCDVDopen" ? "DoCDVDopen(" + m_iso + ")" : row.failing;
			// The comparison covers the whole rest of the log, so an extra, missing or misplaced
			// undo call fails the row.
			EXPECT_THAT(After(calls, failed), ElementsAreArray(Join(row.undo, kTail)));
			// The settings are applied once more after the failure, whatever the boot applied before.
			EXPECT_EQ(Count(After(calls, failed), "VMManager::ApplySettings"), 1);
			ExpectNoVM();
		}
	}

	TEST_F(VMBootTest, TheBIOSMessageSendsTheUserToTheConfiguredGuide)
	{
		vm_test::g_units.failing = {"LoadBIOS"};
		Error error;
		EXPECT_EQ(Boot(Disc(), &error), VMBootResult::Failed);
		EXPECT_THAT(
			error.GetDescription(), HasSubstr("please consult the setup guide at https://wexlo.net/docs/setup/bios/.\n\n"));

		// The same failure is provoked twice, first with no URL configured and then with one. The
		// second message must carry the configured address and no trace of the default.
		vm_test::BaseLayer().SetStringValue("UI", "BIOSSetupGuideURL", "https://example.invalid/bios-help");
		EXPECT_EQ(Boot(Disc(), &error), VMBootResult::Failed);
		EXPECT_THAT(
			error.GetDescription(), HasSubstr("please consult the setup guide at https://example.invalid/bios-help.\n\n"));
		EXPECT_THAT(error.GetDescription(), Not(HasSubstr("wexlo.net")));
	}

	TEST_F(VMBootTest, AGSThreadOpenBeforeTheBootStaysOpenOnFailure)
	{
		vm_test::g_units.gs_open = true;
		// Same failure as the SIO0 row of the table above, but without ZADA::WaitForClose in the
		// undo: a failed boot closes the GS thread only if it opened it.
		vm_test::g_units.failing = {"g_Sio0.Initialize"};
		EXPECT_EQ(Boot(Disc()), VMBootResult::Failed);
		EXPECT_THAT(After(vm_test::g_log.Take(), "g_Sio0.Initialize"),
			ElementsAreArray(Join(
				{"g_Sio2.Shutdown", "Pad::Shutdown", "SPU2::Close", "FileMcd_EmuClose", "DoCDVDclose", "cdvdUnlock"}, kTail)));
		EXPECT_TRUE(vm_test::g_units.gs_open);
	}

	TEST_F(VMBootTest, RefusalsBeforeAnythingIsOpened)
	{
		Error error;
		// Only the state value is set here and no machine exists, so it has to go back to Shutdown
		// below, or TearDown would shut down a VM that was never booted.
		VMManager::Internal::StoreState(VMState::Running);
		EXPECT_EQ(Boot(Disc(), &error), VMBootResult::Failed);
		EXPECT_EQ(error.GetDescription(), "The virtual machine is already running.");
		// An empty log means the refusal comes before any unit is touched, and even the kTail
		// notifications are left out, as they would tell listeners that the running game is gone.
		EXPECT_THAT(vm_test::g_log.Take(), IsEmpty());
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
		VMManager::Internal::StoreState(VMState::Shutdown);

		VMBootParameters indexed;
		// An index alone does not say whose save state is meant; the file name is needed to find
		// the game first.
		indexed.state_index = 1;
		EXPECT_EQ(Boot(indexed, &error), VMBootResult::Failed);
		EXPECT_EQ(error.GetDescription(), "Cannot load an indexed save state without a boot filename.");
		EXPECT_THAT(vm_test::g_log.Take(), Not(Contains("cdvdLock")));

		indexed.filename = m_iso; // not in the game list
		EXPECT_EQ(Boot(indexed, &error), VMBootResult::Failed);
		EXPECT_EQ(error.GetDescription(), "Could not resolve path for indexed save state load.");
		EXPECT_THAT(vm_test::g_log.Take(), Not(Contains("cdvdLock")));

		VMBootParameters missing;
		missing.filename = m_root + "/nothing.iso";
		EXPECT_EQ(Boot(missing, &error), VMBootResult::Failed);
		EXPECT_EQ(error.GetDescription(), "Requested filename '" + missing.filename + "' does not exist.");
		// The file is looked for only after the drive is locked, so releasing the lock is the one
		// unit call to undo.
		EXPECT_THAT(After(vm_test::g_log.Take(), "cdvdLock"), ElementsAreArray(Join({"cdvdUnlock"}, kTail)));

		// Naming the source type explicitly must not skip the check that the file exists.
		missing.source_type = CDVD_SourceType::Iso;
		EXPECT_EQ(Boot(missing, &error), VMBootResult::Failed);
		EXPECT_EQ(error.GetDescription(), "Requested filename '" + missing.filename + "' does not exist.");

		VMBootParameters no_elf = Disc();
		no_elf.elf_override = m_root + "/none.elf";
		// Empties the log so that the search for DoCDVDopen below finds this boot's call.
		vm_test::g_log.Take();
		EXPECT_EQ(Boot(no_elf, &error), VMBootResult::Failed);
		EXPECT_EQ(error.GetDescription(), "Requested boot ELF '" + no_elf.elf_override + "' does not exist.");
		const Calls calls = vm_test::g_log.Take();
		// The ELF override is checked later than the image: the disc and the memory cards are
		// already open and have to be closed again, but SPU2 has not been reached.
		EXPECT_THAT(After(calls, "DoCDVDopen(" + m_iso + ")"), Not(Contains("SPU2::Open")));
		EXPECT_THAT(calls, Contains("FileMcd_EmuClose"));
		ExpectNoVM();
	}

	TEST_F(VMBootTest, DumpsAreKnownByTheirEndingInAnyCase)
	{
		// The names cover upper case, both compressed endings and a file name that is nothing but
		// the ending.
		for (const char* name : {"dump.GS.ZST", ".gs", "frames.gs.xz"})
		{
			SCOPED_TRACE(name);
			VMBootParameters params;
			params.filename = WriteFile(name, "dump");
			ASSERT_EQ(Boot(params), VMBootResult::Started);
			const Calls calls = vm_test::g_log.Take();
			EXPECT_THAT(calls, Contains("dump " + params.filename));
			// A dump brings its own GS state and packets, so the boot needs neither a BIOS nor a
			// disc and installs the replayer as the processor.
			EXPECT_THAT(calls, Not(Contains("LoadBIOS")));
			EXPECT_EQ(Cpu, &GSDumpReplayerCpu);
			EXPECT_EQ(CDVDsys_GetSourceType(), CDVD_SourceType::NoDisc);
			// Boot() refuses while a VM exists, so each name needs its own shutdown before the
			// next.
			VMManager::Shutdown(false);
			EXPECT_THAT(vm_test::g_log.Take(), Contains("GSDumpReplayer::Shutdown"));
		}
	}

	TEST_F(VMBootTest, AnExecutableBootsWithTheDiscItsSettingsName)
	{
		const std::string elf = WriteElf("boot.elf", 0x00C0FFEE, 0x100000);
		vm_test::g_units.elf_crcs[elf] = 0x00C0FFEE;
		// An executable has no disc serial, so its settings file is named by the CRC alone.
		// DiscPath in it decides which image is in the drive.
		WriteFile("gamesettings/00C0FFEE.ini", "[EmuCore]\nDiscPath = " + m_iso + "\n");
		VMBootParameters params;
		params.filename = elf;
		ASSERT_EQ(Boot(params), VMBootResult::Started);
		EXPECT_EQ(CDVDsys_GetSourceType(), CDVD_SourceType::Iso);
		EXPECT_EQ(CDVDsys_GetFile(CDVD_SourceType::Iso), m_iso);
		EXPECT_EQ(VMManager::Internal::GetELFOverride(), elf);
		// The executable's CRC takes the place of the disc's 1A2B3C4D even though the disc is
		// inserted, and the boot is a fast one without the parameters asking for it.
		EXPECT_EQ(VMManager::GetDiscCRC(), 0x00C0FFEEu);
		EXPECT_TRUE(VMManager::Internal::WasFastBooted());
		EXPECT_THAT(vm_test::g_log.Take(), Contains("Hle_SetHostRoot(" + elf + ")"));

		// Without a disc named, the executable boots alone.
		VMManager::Shutdown(false);
		// Removing the settings file takes the DiscPath away, so the same parameters now give an
		// empty drive.
		std::filesystem::remove(Path::Combine(EmuFolders::GameSettings, "00C0FFEE.ini"));
		ASSERT_EQ(Boot(params), VMBootResult::Started);
		EXPECT_EQ(CDVDsys_GetSourceType(), CDVD_SourceType::NoDisc);
		// With no disc to supply a serial, the file name without its extension serves as one.
		EXPECT_EQ(VMManager::GetDiscSerial(), "boot");
	}

	TEST_F(VMBootTest, HardcoreModeAsksBeforeAStateIsLoaded)
	{
		vm_test::g_units.hardcore = true;
		VMBootParameters params = Disc();
		params.save_state = m_root + "/state.p2s";
		// The plain call cannot ask the user, so it reports the need for confirmation as its
		// result and undoes the boot just as a failure would.
		EXPECT_EQ(Boot(params), VMBootResult::HardcoreConfirmationNeeded);
		Calls calls = vm_test::g_log.Take();
		EXPECT_THAT(calls, Not(Contains("SPU2::Open")));
		// The question arises after the disc and memory cards are open but before SPU2, so only
		// those are closed again.
		EXPECT_THAT(After(calls, "Achievements::ResetHardcoreMode(true)"),
			ElementsAreArray(Join({"FileMcd_EmuClose", "DoCDVDclose", "cdvdUnlock"}, kTail)));
		ExpectNoVM();

		std::string reason;
		std::function<void()> continuation;
		int completions = 0;
		VMBootResult completed = VMBootResult::Started;
		std::string completed_error;
		// The asynchronous form hands the reason and a continuation to the first callback, and
		// reports the outcome through the second. Both lambdas capture locals by reference, which
		// works because the continuation is called within this test.
		VMManager::InitializeAsync(
			params,
			[&](std::string why, std::function<void()> next)
			{
				reason = why;
				continuation = std::move(next);
			},
			[&](VMBootResult result, const Error& error)
			{
				completions++;
				completed = result;
				completed_error = error.GetDescription();
			});
		EXPECT_EQ(reason, "Resuming state");
		// While the question is open the boot has no outcome yet, so the completion callback must
		// not have run.
		EXPECT_EQ(completions, 0);
		ASSERT_TRUE(continuation);

		vm_test::g_log.Take();
		// Accepting switches hardcore mode off and starts the boot again from the beginning, and
		// the completion is reported exactly once.
		continuation();
		EXPECT_EQ(completions, 1);
		calls = vm_test::g_log.Take();
		EXPECT_THAT(calls, Contains("Achievements::DisableHardcoreMode"));
		EXPECT_THAT(calls, Contains("SPU2::Open"));
		// The booted VM loads the state.
		EXPECT_EQ(completed, VMBootResult::Started) << completed_error;
		EXPECT_THAT(calls, Contains("SaveState_UnzipFromDisk(" + params.save_state + ")"));
		EXPECT_THAT(calls, Contains("MemcardBusy::CheckSaveStateDependency"));
		VMManager::Shutdown(false);
		ExpectNoVM();

		// A state that does not load takes the booted VM down again.
		vm_test::g_units.failing.insert("SaveState_UnzipFromDisk");
		Error error;
		EXPECT_EQ(Boot(params, &error), VMBootResult::Failed);
		EXPECT_EQ(error.GetDescription(), "Savestate file does not exist.");
		EXPECT_THAT(vm_test::g_log.Take(), Contains("FullscreenUI::OnVMDestroyed"));
		ExpectNoVM();
	}

	TEST_F(VMBootTest, TheLimiterStartsUnlimitedTurboOrNominal)
	{
		// Unlimited wins over turbo when both are set, and an explicit false counts like an unset
		// value: {true, false} still gives Turbo at 2.0. A target speed of 0 means no limit.
		const struct
		{
			std::optional<bool> turbo, unlimited;
			LimiterModeType mode;
			float speed;
		} rows[] = {
			{std::nullopt, std::nullopt, LimiterModeType::Nominal, 1.0f},
			{true, std::nullopt, LimiterModeType::Turbo, 2.0f},
			{true, true, LimiterModeType::Unlimited, 0.0f},
			{true, false, LimiterModeType::Turbo, 2.0f},
		};
		for (const auto& row : rows)
		{
			VMBootParameters params = Disc();
			params.start_turbo = row.turbo;
			params.start_unlimited = row.unlimited;
			params.fast_boot = false;
			ASSERT_EQ(Boot(params), VMBootResult::Started);
			EXPECT_EQ(VMManager::GetLimiterMode(), row.mode);
			EXPECT_EQ(VMManager::GetTargetSpeed(), row.speed);
			VMManager::Shutdown(false);
		}
	}

	TEST_F(VMBootTest, AResetWhileRunningIsDoneByTheSecondCall)
	{
		ASSERT_EQ(Boot(Disc()), VMBootResult::Started);
		VMManager::SetState(VMState::Running);
		vm_test::g_log.Take();
		// While the machine runs, the first call only records the request and interrupts
		// execution; the empty log shows that no unit is reset under the running processor. The
		// second call, made once execution has returned, does the work and restores Running.
		VMManager::Reset();
		EXPECT_EQ(VMManager::GetState(), VMState::Resetting);
		EXPECT_THAT(vm_test::g_log.Take(), IsEmpty());
		EXPECT_TRUE(VMManager::Internal::IsExecutionInterrupted());

		VMManager::Reset();
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
		const Calls calls = vm_test::g_log.Take();
		EXPECT_THAT(calls, Contains("cpuReset"));
		EXPECT_THAT(calls, Contains("hwReset"));
		EXPECT_THAT(calls, Contains("vu1Thread.Reset"));

		// A paused machine has no execution to wait for, so one request resets it at once and it
		// stays paused.
		VMManager::SetState(VMState::Paused);
		vm_test::g_log.Take();
		EXPECT_TRUE(VMManager::RequestReset());
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);
		EXPECT_THAT(vm_test::g_log.Take(), Contains("cpuReset"));

		// A busy memory card refuses the request altogether: no unit is touched, the state is
		// kept, and the user gets exactly one message, shown for ten seconds.
		vm_test::g_units.memcard_busy = true;
		Host::ClearOSDMessages();
		EXPECT_FALSE(VMManager::RequestReset());
		EXPECT_THAT(vm_test::g_log.Take(), IsEmpty());
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);
		const std::vector<Host::OSDMessage> messages = Host::GetOSDMessages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].key, "RequestReset");
		EXPECT_EQ(messages[0].text, "The memory card is busy, so the reset operation has been cancelled to prevent data loss.");
		EXPECT_EQ(messages[0].duration, 10.0f);
	}

	// With no machine, never booted or taken down again, a reset has nothing to act on: it touches no
	// unit and notifies no one, and a requested one reports that it did not start.
	TEST_F(VMBootTest, AResetWithoutAMachineDoesNothing)
	{
		// The first round has never had a machine, and the second has had one that was shut down;
		// both must look the same to Reset().
		for (const bool booted_before : {false, true})
		{
			SCOPED_TRACE(booted_before);
			if (booted_before)
			{
				ASSERT_EQ(Boot(Disc()), VMBootResult::Started);
				VMManager::Shutdown(false);
			}
			// Discards the calls of the boot and shutdown above, so that whatever remains comes
			// from the resets.
			vm_test::g_log.Take();
			VMManager::Reset();
			EXPECT_FALSE(VMManager::RequestReset());
			EXPECT_THAT(vm_test::g_log.Take(), IsEmpty());
			ExpectNoVM();
		}
	}

	TEST_F(VMBootTest, AResetForgetsTheLoadedExecutable)
	{
		ASSERT_EQ(Boot(Disc()), VMBootResult::Started);
		// Loading the ELF and reaching its entry point are two separate steps, and both are taken
		// here so that the reset has a booted executable to forget.
		VMManager::Internal::ELFLoadingOnCPUThread(WriteElf("game.elf", 0x77, 0x100000));
		VMManager::Internal::EntryPointCompilingOnCPUThread();
		vm_test::g_log.Take();
		// The boot leaves the VM paused, so this single call performs the reset at once.
		VMManager::Reset();
		EXPECT_EQ(VMManager::GetCurrentCRC(), 0u);
		EXPECT_FALSE(VMManager::Internal::HasBootedELF());
		// The patches are looked up again with the disc's serial but a CRC of zero, as no
		// executable is loaded until the BIOS runs one again.
		EXPECT_THAT(vm_test::g_log.Take(), Contains("Patch::ReloadPatches(SLUS-00001,00000000,false,false,false,false)"));
	}

	// The shutdown returns only once the resume state it started is written. The archive's partial
	// file is a pipe here, which holds the writing thread until the test opens it for reading.
	TEST_F(VMBootTest, ShutdownWaitsForTheResumeStateItSaves)
	{
		ASSERT_EQ(Boot(Disc()), VMBootResult::Started);
		// Slot -1 is the resume state. The name has to match the partial file that the writer
		// opens, or the pipe would hold nothing up.
		const std::string partial = VMManager::GetSaveStateFileName("SLUS-00001", 0x1A2B3C4Du, -1, false) + ".partial";
		std::filesystem::create_directories(std::filesystem::path(partial).parent_path());
		std::filesystem::remove(partial);
		// Opening a pipe for writing blocks until someone opens it for reading, so the writer
		// cannot finish before the thread below lets it.
		ASSERT_EQ(mkfifo(partial.c_str(), 0600), 0) << std::strerror(errno);
		std::atomic<bool> released{false};
		size_t bytes = 0;
		std::thread reader(
			[&]
			{
				std::this_thread::sleep_for(std::chrono::milliseconds(200));
				// Set before the open, because the writer may go on the moment a reader exists. A
				// shutdown that waits for the file can therefore only return with the flag already
				// true.
				released = true;
				// O_NONBLOCK lets the reader open the pipe even when no writer has arrived, so the
				// thread cannot hang if no state is ever written.
				const int fd = open(partial.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
				if (fd < 0)
					return;
				// Until the writer has written and closed its end, within a bound.
				const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
				char buffer[4096];
				while (std::chrono::steady_clock::now() < deadline)
				{
					// Zero means that no writer has the pipe open. Before the first byte the
					// writer may still be coming, so zero ends the loop only once something was
					// read; an empty pipe with a writer gives -1 and is tried again.
					const ssize_t n = read(fd, buffer, sizeof(buffer));
					if (n > 0)
						bytes += static_cast<size_t>(n);
					else if (n == 0 && bytes > 0)
						break;
					else
						std::this_thread::sleep_for(std::chrono::milliseconds(1));
				}
				close(fd);
			});
		VMManager::Shutdown(true);
		// Read straight after the shutdown returns and before the join, as afterwards the flag
		// would be true in any case.
		const bool waited = released.load();
		// `bytes` is a plain variable written by the reader thread, so it may only be looked at
		// after the join.
		reader.join();
		VMManager::WaitForSaveStateFlush();
		EXPECT_TRUE(waited) << "the shutdown returned while its resume state was still being written";
		EXPECT_GT(bytes, 0u) << "the resume state was written through the partial file";
		std::filesystem::remove(partial);
	}

	TEST_F(VMBootTest, ShutdownLeavesNoVMButTheSpeedAndHandsOverThePlayedTime)
	{
		vm_test::g_played_seconds.clear();
		// The second round shows that a VM can be booted again after a shutdown and that its
		// playing time is added to the first: 1 s, then 2 s.
		for (int i = 0; i < 2; i++)
		{
			SCOPED_TRACE(i);
			VMBootParameters params = Disc();
			params.start_turbo = true;
			params.fast_boot = false;
			ASSERT_EQ(Boot(params), VMBootResult::Started);
			// A successful boot leaves the VM paused, and the caller sets it running.
			EXPECT_EQ(VMManager::GetState(), VMState::Paused);
			EXPECT_EQ(VMManager::GetDiscSerial(), "SLUS-00001");
			EXPECT_EQ(Host::GetStringSettingValue("EmuCore", "Marker"), "game");
			EXPECT_TRUE(vm_test::g_units.gs_open);
			VMManager::SetState(VMState::Running);
			// The timer moves while the state is Running, so pausing afterwards closes a session
			// of 1.499 s.
			vm_test::g_timer_value += 1'499'000'000; // rounds down to 1 s
			VMManager::SetState(VMState::Paused);
			Host::ClearOSDMessages();
			VMManager::Shutdown(true);
			ExpectNoVM();
			EXPECT_FALSE(vm_test::g_units.gs_open);
			// The limiter belongs to the session and not to the game, so the turbo chosen at the
			// boot outlives the VM.
			EXPECT_EQ(VMManager::GetLimiterMode(), LimiterModeType::Turbo);
			EXPECT_EQ(VMManager::GetTargetSpeed(), 2.0f);
			EXPECT_EQ(vm_test::g_played_seconds["SLUS-00001"], i + 1);
			const Calls calls = vm_test::g_log.Take();
			EXPECT_THAT(calls, Contains("cdvdSaveNVRAM"));
			// The settings are loaded again at the very end, after the game's layer is gone, so
			// that its values do not stay in force.
			EXPECT_EQ(calls.back(), "VMManager::LoadSettings");
			// The resume state is gathered before the VM goes.
			EXPECT_THAT(calls, Contains("SaveState_DownloadState"));
		}
		VMManager::WaitForSaveStateFlush();
		const std::string resume = VMManager::GetSaveStateFileName("SLUS-00001", 0x1A2B3C4Du, -1, false);
		EXPECT_TRUE(FileSystem::FileExists(resume.c_str())) << resume;

		// A state that cannot be gathered is reported.
		vm_test::g_units.failing.insert("SaveState_DownloadState");
		// The disc still has its serial here, so the shutdown does try to save, and the failure
		// reaches the user as a message.
		ASSERT_EQ(Boot(Disc()), VMBootResult::Started);
		Host::ClearOSDMessages();
		VMManager::Shutdown(true);
		{
			const std::vector<Host::OSDMessage> messages = Host::GetOSDMessages();
			ASSERT_FALSE(messages.empty());
			EXPECT_EQ(messages[0].key, "SaveResumeState");
			EXPECT_EQ(messages[0].text, "Failed to save resume state: FreezeOut() failed for GS.bin.");
		}
		vm_test::g_units.failing.erase("SaveState_DownloadState");

		// Without a serial there is no resume state to save.
		vm_test::g_units.discs[m_iso] = {"", "", "", 0x55};
		ASSERT_EQ(Boot(Disc()), VMBootResult::Started);
		Host::ClearOSDMessages();
		VMManager::Shutdown(true);
		for (const Host::OSDMessage& message : Host::GetOSDMessages())
			EXPECT_NE(message.key, "SaveResumeState");
	}

	// The remote-control server started for the game goes with the VM: its thread is joined at the
	// shutdown, not left running to the end of the process.
	TEST_F(VMBootTest, ShutdownStopsTheRemoteControlServer)
	{
		// The option is set both in the base layer, from which the settings are read, and in the
		// live configuration that SetUp switched off.
		vm_test::BaseLayer().SetBoolValue("EmuCore", "EnablePINE", true);
		EmuConfig.EnablePINE = true;
		ASSERT_EQ(Boot(Disc()), VMBootResult::Started);
		ASSERT_TRUE(PINEServer::IsInitialized());
		// The path is taken while the server runs, so that the same socket can be looked for after
		// the shutdown.
		const std::string socket = PINEServer::GetSocketPath(PINEServer::GetSlot());
		EXPECT_TRUE(std::filesystem::exists(socket));
		VMManager::Shutdown(false);
		EXPECT_FALSE(PINEServer::IsInitialized());
		EXPECT_FALSE(std::filesystem::exists(socket));
	}

	// No input poll follows a shutdown, so a recording open then is closed with the VM, whether it
	// ran or was paused: left open, the next VM's first state load would cut it.
	TEST_F(VMBootTest, ShutdownClosesTheInputRecording)
	{
		for (const VMState before : {VMState::Running, VMState::Paused})
		{
			SCOPED_TRACE(static_cast<int>(before));
			ASSERT_EQ(Boot(Disc()), VMBootResult::Started);
			const std::string path = WriteFile("recordings/run.p2m2", "");
			Error error;
			ASSERT_TRUE(g_InputRecording.create(path, false, "", "", &error)) << error.GetDescription();
			// The recording is already open when the state is set, so both ways into the shutdown
			// start with an active file.
			VMManager::SetState(before);
			Host::ClearOSDMessages();
			VMManager::Shutdown(false);
			EXPECT_FALSE(g_InputRecording.isActive());
			// An empty file name shows that the file itself was closed, beyond the recording being
			// marked inactive.
			EXPECT_TRUE(g_InputRecording.getFile().getFilename().empty());
			const std::vector<Host::OSDMessage> messages = Host::GetOSDMessages();
			EXPECT_TRUE(std::any_of(
				messages.begin(), messages.end(), [](const Host::OSDMessage& m) { return m.text == "Input recording stopped"; }));
			// Whatever the outcome, the next case and test start without a recording.
			g_InputRecording.processRecordQueue();
			g_InputRecording.closeActiveFile();
		}
	}

	TEST_F(VMBootTest, AGSThreadOpenBeforeTheBootIsResetAndLeftOpen)
	{
		vm_test::g_units.gs_open = true;
		ASSERT_EQ(Boot(Disc()), VMBootResult::Started);
		// An open GS thread is reused, so the boot must not open it a second time.
		EXPECT_THAT(vm_test::g_log.Take(), Not(Contains("ZADA::WaitForOpen")));
		VMManager::Shutdown(false);
		const Calls calls = vm_test::g_log.Take();
		EXPECT_THAT(calls, Not(Contains("ZADA::WaitForClose")));
		// In place of closing the GS, the shutdown waits for it, resets it and tells it that the
		// game changed. The matcher ignores order and asks only that all three come after the
		// memory cards are closed.
		EXPECT_THAT(After(calls, "FileMcd_EmuClose"),
			testing::IsSupersetOf({"ZADA::WaitGS(false,false,false)", "ZADA::ResetGS(true)", "ZADA::GameChanged"}));
		EXPECT_TRUE(vm_test::g_units.gs_open);
	}

	// The EE thread's word: the setting's rounding (its directed modes numbered the other way round
	// from the host's) and, under flush to zero, denormal inputs read as zero too.
	TEST(VMBootFpControl, TheEEThreadsWordFollowsTheFpuSetting)
	{
		struct Row
		{
			u32 rounding;
			bool flush;
			u64 word;
		};
		// The words follow the x86 MXCSR layout: 0x1F80 masks all exceptions, 0x2000 rounds down,
		// 0x4000 rounds up and both together round toward zero. Flushing adds 0x8000 for results
		// and 0x40 for denormal inputs, so the default is 0x1F80 + 0x6000 + 0x8000 + 0x40 =
		// 0xFFC0.
		const Row rows[] = {
			{0, false, 0x1F80}, // nearest
			{1, false, 0x5F80}, // toward +infinity
			{2, false, 0x3F80}, // toward -infinity
			{3, true, 0xFFC0},  // toward zero, flush to zero and denormals as zero: the default
			{0, true, 0x9FC0},
		};
		// EmuConfig is global and this test has no fixture to restore it, so the FPU setting is
		// put back by hand at the end.
		const FPControlRegister saved = EmuConfig.Cpu.FPU;
		for (const Row& row : rows)
		{
			SCOPED_TRACE(testing::Message() << "rounding " << row.rounding << " flush " << row.flush);
			// Both parts are written in every row, so nothing carries over from the row before.
			EmuConfig.Cpu.FPU.SetRoundMode(row.rounding);
			EmuConfig.Cpu.FPU.SetFlushToZero(row.flush);
			EXPECT_EQ(VMManager::Internal::GetEEFpControlWord(), row.word);
		}
		EmuConfig.Cpu.FPU = saved;
	}
} // namespace
