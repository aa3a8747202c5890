// Bringing the one VM into existence, resetting it and taking it down. The boot opens each component in
// a fixed order and, when a step fails, undoes in reverse what it opened; the caller's thread becomes
// the emulated CPU thread. The loop that runs the emulated CPU is the caller's: it calls Reset again
// when it finds the state Resetting, and Shutdown when it finds it Stopping.
#include "wexlo/VMManager.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "common/Threading.h"
#include "common/Timer.h"
#include "platform/fp_control.h"
#include "spu2/host/Spu2Host.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/DEV9/DEV9.h"
#include "wexlo/emu/DebugPauseOnEntry.h"
#include "wexlo/Host.h"
#include "wexlo/emu/IOP/BiosTools.h"
#include "wexlo/emu/IOP/IOP.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/ImGui/UIEntries.h"
#include "wexlo/ImGui/SaveStateSelectorUI.h"
#include "wexlo/emu/MTVU/MTVU.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/vtlb.h"
#include "wexlo/PINE.h"
#include "wexlo/patches/Patch.h"
#include "wexlo/PerformanceMetrics.h"
#include "wexlo/emu/Recording/InputRecording.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/SIO/Sio.h"
#include "wexlo/emu/USB/USB.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/emu/EE/HwReset.h"
#include "wexlo/vm/GSDumpReplayer.h"
#include "wexlo/gamelist/GameList.h"
#include "wexlo/emu/Processors.h"
#include "wexlo/mtgs/ZADA.h"

#include <fmt/format.h>

#include <atomic>
#include <ctime>

namespace
{
	constexpr const char* ICON_WARNING = "\uF071";
	// Where the BIOS message sends the user for help with dumping a BIOS, unless the settings name
	// another page.
	constexpr const char* DEFAULT_BIOS_GUIDE_URL = "https://wexlo.net/docs/setup/bios/";

	Threading::ThreadHandle s_vm_thread;
	bool s_gs_was_open = false;

	std::string Translate(std::string_view text)
	{
		return Host::TranslateToString("VMManager", text);
	}

	// How far a boot got: each level also holds everything below it, and undoing a level undoes it and
	// then the levels below, from the last component opened.
	enum class Opened
	{
		CDVDLock,
		CDVDFiles,
		CDVDSource,
		GS,
		SPU2,
		Pad,
		SIO2,
		SIO0,
		DEV9,
		USB,
	};

	void Undo(Opened level)
	{
		switch (level)
		{
			case Opened::USB: USBclose(); [[fallthrough]];
			case Opened::DEV9:
				DEV9close();
				DEV9shutdown();
				[[fallthrough]];
			case Opened::SIO0: g_Sio0.Shutdown(); [[fallthrough]];
			case Opened::SIO2: g_Sio2.Shutdown(); [[fallthrough]];
			case Opened::Pad: Pad::Shutdown(); [[fallthrough]];
			case Opened::SPU2: SPU2::Close(); [[fallthrough]];
			case Opened::GS:
				if (!s_gs_was_open)
					ZADA::WaitForClose();
				[[fallthrough]];
			case Opened::CDVDSource:
				FileMcd_EmuClose();
				DoCDVDclose();
				[[fallthrough]];
			case Opened::CDVDFiles: CDVDsys_ClearFiles(); [[fallthrough]];
			case Opened::CDVDLock: cdvdUnlock(); break;
		}
	}

	// What no VM means for the executable and the disc identity, and the reports of that.
	void ClearIdentity()
	{
		VMManager::Internal::SetELFOverride(std::string());
		VMManager::Internal::StoreLoadedELF(std::string(), 0, 0xFFFFFFFFu);
		VMManager::Internal::SetELFEntered(false);
	}

	void ReportNoGame()
	{
		VMManager::Internal::StoreDiscIdentity({});
		Achievements::GameChanged(0, 0);
		FullscreenUI::GameChanged(std::string(), std::string(), std::string(), 0, 0);
		VMManager::UpdateDiscordPresence(true);
		Host::OnGameChanged(std::string(), std::string(), std::string(), std::string(), 0, 0);
	}

	// Every failure from the indexed state on: nothing of the boot is left.
	void FailureTail()
	{
		if (GSDumpReplayer::IsReplayingDump())
			GSDumpReplayer::Shutdown();
		ClearIdentity();
		// A failed boot is no fast boot in progress either: the per-frame queries would say so.
		VMManager::Internal::SetFastBootActive(false);
		ReportNoGame();
		VMManager::UpdateGameSettingsLayer();
		VMManager::Internal::StoreState(VMState::Shutdown);
		Host::OnVMDestroyed();
		VMManager::ApplySettings();
	}

	VMBootResult Fail(Error* error, std::string message, Opened undo)
	{
		Error::SetString(error, std::move(message));
		Undo(undo);
		FailureTail();
		return VMBootResult::Failed;
	}

	bool EndsWithNoCase(std::string_view name, std::string_view suffix)
	{
		return name.size() >= suffix.size() && StringUtil::compareNoCase(name.substr(name.size() - suffix.size()), suffix);
	}

	bool IsGSDumpFileName(std::string_view name)
	{
		return EndsWithNoCase(name, ".gs") || EndsWithNoCase(name, ".gs.xz") || EndsWithNoCase(name, ".gs.zst");
	}

	void ResetMachine()
	{
		memSetExtraMemMode(EmuConfig.Cpu.ExtraMemory);
		VMManager::Internal::ClearCPUExecutionCaches();
	}

	std::atomic<VMManager::Internal::HotkeyStateResetHook> s_hotkey_state_reset{nullptr};
} // namespace

void VMManager::Internal::SetHotkeyStateResetHook(HotkeyStateResetHook hook)
{
	s_hotkey_state_reset.store(hook, std::memory_order_release);
}

void VMManager::Internal::ResetVMHotkeyState()
{
	if (const HotkeyStateResetHook reset = s_hotkey_state_reset.load(std::memory_order_acquire))
		reset();
}

u64 VMManager::Internal::GetEEFpControlWord()
{
	// The same conversion as the VU units' words: flush to zero also reads denormal inputs as zero.
	return VUFpControlWord(EmuConfig.Cpu.FPU);
}

VMBootResult VMManager::Initialize(const VMBootParameters& boot_params, Error* error)
{
	if (GetState() != VMState::Shutdown)
	{
		Error::SetString(error, Translate("The virtual machine is already running."));
		return VMBootResult::Failed;
	}

	Common::Timer init_timer;
	Host::OnVMStarting();
	Internal::StoreState(VMState::Initializing);
	s_vm_thread = Threading::ThreadHandle::GetForCallingThread();
	Internal::ResetVMHotkeyState();

	Internal::SetELFOverride(boot_params.elf_override);
	std::string state_to_load = boot_params.save_state;

	if (boot_params.state_index.has_value())
	{
		if (boot_params.filename.empty())
		{
			Error::SetString(error, Translate("Cannot load an indexed save state without a boot filename."));
			FailureTail();
			return VMBootResult::Failed;
		}
		std::string serial;
		u32 crc;
		if (GameList::GetSerialAndCRCForFilename(boot_params.filename, &serial, &crc))
			state_to_load = GetSaveStateFileName(serial, crc, boot_params.state_index.value(), false);
		if (state_to_load.empty())
		{
			Error::SetString(error, Translate("Could not resolve path for indexed save state load."));
			FailureTail();
			return VMBootResult::Failed;
		}
	}

	if (!cdvdLock(error))
	{
		FailureTail();
		return VMBootResult::Failed;
	}

	const auto missing_file = [&]()
	{ return fmt::format(fmt::runtime(Translate("Requested filename '{}' does not exist.")), boot_params.filename); };
	if (boot_params.source_type.has_value())
	{
		if (boot_params.source_type.value() == CDVD_SourceType::Iso && !FileSystem::FileExists(boot_params.filename.c_str()))
			return Fail(error, missing_file(), Opened::CDVDLock);
		CDVDsys_SetFile(boot_params.source_type.value(), boot_params.filename);
		CDVDsys_ChangeSource(boot_params.source_type.value());
	}
	else if (boot_params.filename.empty())
	{
		CDVDsys_ChangeSource(CDVD_SourceType::NoDisc);
	}
	else if (!FileSystem::FileExists(boot_params.filename.c_str()))
	{
		return Fail(error, missing_file(), Opened::CDVDLock);
	}
	else if (IsGSDumpFileName(boot_params.filename))
	{
		CDVDsys_ChangeSource(CDVD_SourceType::NoDisc);
		if (!GSDumpReplayer::Initialize(boot_params.filename.c_str(), error))
			return Fail(error, error ? error->GetDescription() : std::string(), Opened::CDVDLock);
	}
	else if (IsElfFileName(boot_params.filename))
	{
		const std::string disc_path = GetDiscOverrideFromGameSettings(boot_params.filename);
		if (!disc_path.empty())
		{
			CDVDsys_SetFile(CDVD_SourceType::Iso, disc_path);
			CDVDsys_ChangeSource(CDVD_SourceType::Iso);
		}
		else
		{
			CDVDsys_ChangeSource(CDVD_SourceType::NoDisc);
		}
		Internal::SetELFOverride(boot_params.filename);
	}
	else
	{
		CDVDsys_SetFile(CDVD_SourceType::Iso, boot_params.filename);
		CDVDsys_ChangeSource(CDVD_SourceType::Iso);
	}

	const bool replaying = GSDumpReplayer::IsReplayingDump();
	if (!replaying)
	{
		Console.WriteLn("Loading BIOS...");
		if (!LoadBIOS())
		{
			return Fail(error,
				fmt::format(
					fmt::runtime(Translate(
						"WEXLO requires a PlayStation 2 BIOS in order to run.\n\n"
						"For legal reasons, you will need to obtain this BIOS from a PlayStation 2 unit which you own.\n\n"
						"For step-by-step help with this process, please consult the setup guide at {}.\n\n"
						"WEXLO will be able to run once you've placed your BIOS image inside the folder named \"bios\" "
						"within the data directory (Tools Menu -> Open Data Directory).")),
					Host::GetBaseStringSettingValue("UI", "BIOSSetupGuideURL", DEFAULT_BIOS_GUIDE_URL)),
				Opened::CDVDFiles);
		}
		cdvdLoadNVRAM();
	}

	Console.WriteLn("Opening CDVD...");
	{
		Error cdvd_error;
		if (!DoCDVDopen(&cdvd_error))
		{
			return Fail(error,
				fmt::format(fmt::runtime(Translate("Failed to open CDVD '{}': {}.")),
					Path::GetFileName(CDVDsys_GetFile(CDVDsys_GetSourceType())), cdvd_error.GetDescription()),
				Opened::CDVDFiles);
		}
	}

	UpdateDiscDetails(true);

	const std::string& elf_override = Internal::GetELFOverride();
	const bool fast_boot_wish = boot_params.fast_boot.value_or(static_cast<bool>(EmuConfig.EnableFastBoot));
	Internal::SetFastBootActive((fast_boot_wish || !elf_override.empty()) &&
		(CDVDsys_GetSourceType() != CDVD_SourceType::NoDisc || !elf_override.empty()) && !replaying);

	if (!elf_override.empty())
	{
		if (!FileSystem::FileExists(elf_override.c_str()))
		{
			return Fail(error, fmt::format(fmt::runtime(Translate("Requested boot ELF '{}' does not exist.")), elf_override),
				Opened::CDVDSource);
		}
		Hle_SetHostRoot(elf_override.c_str());
	}
	else if (CDVDsys_GetSourceType() == CDVD_SourceType::Iso)
	{
		Hle_SetHostRoot(CDVDsys_GetFile(CDVD_SourceType::Iso).c_str());
	}
	else
	{
		Hle_ClearHostRoot();
	}

	if (boot_params.disable_hardcore_mode || replaying)
		Achievements::DisableHardcoreMode();
	else
		Achievements::ResetHardcoreMode(true);
	if (Achievements::IsHardcoreModeActive() && (!state_to_load.empty() || DebugPauseOnEntry::m_pause_on_entry))
	{
		Undo(Opened::CDVDSource);
		FailureTail();
		return VMBootResult::HardcoreConfirmationNeeded;
	}

	const LimiterModeType limiter = boot_params.start_unlimited.value_or(false) ? LimiterModeType::Unlimited
		: boot_params.start_turbo.value_or(false)                               ? LimiterModeType::Turbo
																				: LimiterModeType::Nominal;
	Internal::StoreLimiterMode(limiter, GetTargetSpeedForLimiterMode(limiter));

	// The interpreter's boot watch asks the manager, which sits above the machine, through this.
	static constexpr EEBootQueries kEEBootQueries = {Internal::HasBootedELF, Internal::GetCurrentELFEntryPoint,
		Internal::IsFastBootInProgress, Internal::EntryPointCompilingOnCPUThread, Internal::GetELFOverride,
		Internal::ELFLoadingOnCPUThread, Internal::DisableFastBoot};
	SetEEBootQueries(&kEEBootQueries);
	// The CDVD drive's tray, configuration blocks and PlayStation boot parameter ask the same way.
	static constexpr CdvdVMQueries kCdvdVMQueries = {Internal::IsFastBootInProgress, Internal::WasFastBooted, GetDiscSerial};
	SetCdvdVMQueries(&kCdvdVMQueries);
	Cpu = replaying ? &GSDumpReplayerCpu : &intCpu;
	psxCpu = &psxInt;
	CpuVU0 = &CpuIntVU0;
	CpuVU1 = &CpuIntVU1;
	mmap_ResetBlockTracking();
	ResetMachine();
	jxo::platform::writeFpControl(VMManager::Internal::GetEEFpControlWord());
	memBindConditionalHandlers();
	// The machine sits below the manager: a TLB miss that pauses the VM reaches it through this.
	vtlb_SetPauseHandler([] { VMManager::SetPaused(true); });
	SysMemory::Reset();
	cpuReset();

	Console.WriteLn("Opening GS...");
	s_gs_was_open = ZADA::IsOpen();
	if (!s_gs_was_open && !ZADA::WaitForOpen())
		return Fail(error, Translate("Failed to initialize GS."), Opened::CDVDSource);

	Console.WriteLn("Opening SPU2...");
	if (!SPU2::Open())
		return Fail(error, Translate("Failed to initialize SPU2."), Opened::GS);

	Console.WriteLn("Initializing Pad...");
	if (!Pad::Initialize())
		return Fail(error, Translate("Failed to initialize PAD."), Opened::SPU2);
	WarnAboutUnconfiguredController();

	Console.WriteLn("Initializing SIO2...");
	if (!g_Sio2.Initialize())
		return Fail(error, Translate("Failed to initialize SIO2."), Opened::Pad);

	Console.WriteLn("Initializing SIO0...");
	if (!g_Sio0.Initialize())
		return Fail(error, Translate("Failed to initialize SIO0."), Opened::SIO2);

	Console.WriteLn("Opening DEV9...");
	if (DEV9init() != 0)
		return Fail(error, Translate("Failed to initialize DEV9."), Opened::SIO0);
	if (DEV9open() != 0)
	{
		// The adapter was initialised but never opened: it is shut down, not closed.
		DEV9shutdown();
		return Fail(error, Translate("Failed to initialize DEV9."), Opened::SIO0);
	}

	Console.WriteLn("Opening USB...");
	if (!USBopen())
		return Fail(error, Translate("Failed to initialize USB."), Opened::DEV9);

	Console.WriteLn("Opening FW...");
	if (FWopen() != 0)
		return Fail(error, Translate("Failed to initialize FW."), Opened::USB);

	if (EmuConfig.CdvdPrecache)
		PrecacheCDVDFile();
	hwReset();
	Console.WriteLn("VM subsystems initialized in %.2f ms", init_timer.GetTimeMilliseconds());

	Internal::StoreState(VMState::Paused);
	Host::OnVMStarted();
	FullscreenUI::OnVMStarted();
	Internal::UpdateInhibitScreensaver(EmuConfig.InhibitScreensaver);
	SetEmuThreadAffinities();

	if (!replaying && !state_to_load.empty())
	{
		Error load_error;
		if (!Internal::DoLoadState(state_to_load, &load_error))
		{
			Shutdown(false);
			Error::SetString(error, load_error.GetDescription());
			return VMBootResult::Failed;
		}
	}

	PerformanceMetrics::Clear();
	return VMBootResult::Started;
}

void VMManager::InitializeAsync(const VMBootParameters& boot_params, BootPromptCallback prompt, BootCompletionCallback completion)
{
	Error error;
	const VMBootResult result = Initialize(boot_params, &error);
	if (result != VMBootResult::HardcoreConfirmationNeeded)
	{
		completion(result, error);
		return;
	}

	std::string reason = DebugPauseOnEntry::m_pause_on_entry ? "Boot and Debug" : "Resuming state";
	prompt(std::move(reason),
		[params = boot_params, completion = std::move(completion)]()
		{
			VMBootParameters retry = params;
			retry.disable_hardcore_mode = true;
			Error retry_error;
			const VMBootResult retry_result = Initialize(retry, &retry_error);
			completion(retry_result, retry_error);
		});
}

void VMManager::Reset()
{
	// Never booted, or taken down: the units are closed and there is no machine to reset.
	if (!HasValidVM())
		return;
	if (GetState() == VMState::Running)
	{
		Internal::StoreState(VMState::Resetting);
		return;
	}
	if (!Achievements::ConfirmSystemReset())
		return;

	const bool replaying = GSDumpReplayer::IsReplayingDump();
	if (!replaying && Achievements::ResetHardcoreMode(false))
		ApplySettings();

	vu1Thread.WaitVU();
	vu1Thread.Reset();
	ZADA::WaitGS(true);

	const u32 previous_crc = GetCurrentCRC();
	Internal::StoreLoadedELF(std::string(), 0, 0xFFFFFFFFu);
	Internal::SetELFEntered(false);
	if (previous_crc != 0)
		HandleELFChange(false);

	Achievements::ResetClient();
	mmap_ResetBlockTracking();
	ResetMachine();
	memBindConditionalHandlers();
	SysMemory::Reset();
	cpuReset();
	hwReset();

	if (g_InputRecording.isActive())
	{
		g_InputRecording.handleReset();
		ZADA::PresentCurrentFrame();
	}

	Internal::ResetFrameDeadline();
	if (GetState() == VMState::Resetting)
		Internal::StoreState(VMState::Running);
}

bool VMManager::RequestReset()
{
	if (!HasValidVM())
		return false;
	if (MemcardBusy::IsBusy())
	{
		Host::AddIconOSDMessage("RequestReset", ICON_WARNING,
			Translate("The memory card is busy, so the reset operation has been cancelled to prevent data loss."), 10.0f);
		return false;
	}
	Reset();
	return true;
}

void VMManager::Shutdown(bool save_resume_state)
{
	SetState(VMState::Stopping);
	// The remote-control server goes with the VM it serves: its thread is joined here, not left to
	// the end of the process, and no request reaches a machine being taken apart.
	PINEServer::Deinitialize();
	ZADA::WaitGS(true);

	const bool replaying = GSDumpReplayer::IsReplayingDump();
	if (save_resume_state && !replaying)
	{
		std::string resume_file;
		{
			auto lock = Internal::GetDiscInfoLock();
			resume_file = GetSaveStateFileName(GetDiscSerial(), GetDiscCRC(), -1, false);
		}
		if (!resume_file.empty())
		{
			Internal::DoSaveState(resume_file, -1, true, false,
				[](const std::string& message)
				{
					Host::AddIconOSDMessage("SaveResumeState", ICON_WARNING,
						fmt::format(fmt::runtime(Translate("Failed to save resume state: {}")), message), 2.5f);
				});
		}
	}

	if (g_InputRecording.isActive())
		g_InputRecording.stop();

	if (!replaying)
	{
		const std::string serial = GetDiscSerial();
		if (!serial.empty())
		{
			const u64 seconds = GetSessionPlayedTime();
			Internal::ResetSessionPlayedTime();
			GameList::AddPlayedTimeForSerial(serial, std::time(nullptr), static_cast<std::time_t>(seconds));
		}
	}

	ClearIdentity();
	CDVDsys_ClearFiles();
	ReportNoGame();

	Internal::SetFastBootActive(false);
	UpdateGameSettingsLayer();
	jxo::platform::resetFpControl();

	Patch::UnloadPatches();
	R3000A::ioman::reset();
	vtlb_Shutdown();
	USBclose();
	SPU2::Close();
	Pad::Shutdown();
	g_Sio2.Shutdown();
	g_Sio0.Shutdown();
	MemcardBusy::ClearBusy();
	DEV9close();
	DoCDVDclose();
	FWclose();
	FileMcd_EmuClose();

	if (s_gs_was_open)
	{
		ZADA::WaitGS(false);
		ZADA::ResetGS(true);
		ZADA::GameChanged();
	}
	else
	{
		ZADA::WaitForClose();
	}

	DEV9shutdown();
	if (replaying)
		GSDumpReplayer::Shutdown();
	else
		cdvdSaveNVRAM();
	cdvdUnlock();

	// The resume state and any other save still being written are on disk before the VM is reported
	// gone: a shutdown followed by the end of the process loses none of them.
	WaitForSaveStateFlush();

	Internal::StoreState(VMState::Shutdown);
	FullscreenUI::OnVMDestroyed();
	SaveStateSelectorUI::Clear();
	Internal::UpdateInhibitScreensaver(false);
	SetEmuThreadAffinities();
	Host::OnVMDestroyed();
	LoadSettings();
}
