/*
 * Moves the configuration record between memory and a settings store, and builds the paths that
 * depend on it. One walk, LoadSaveCore, names the sections and keys; the wrapper passed in decides
 * whether that walk loads, saves or clears, so the directions share one list of keys. LoadSave
 * adds the USB and pad groups to it, while CopyConfiguration and ClearConfiguration run the core
 * walk alone on a temporary record and leave EmuConfig untouched. CopyRuntimeConfig hands over
 * state from one record to another outside that walk.
 */
#include "Config.h"
#include "ConfigWrap.h"

#include "EmuFolders.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"

#include "platform/fp_control.h"

#include <cstdio>

WexloConfig EmuConfig;

WexloConfig::WexloConfig()
{
	// Clears the whole flag word first; the assignments below then set the flags that start on. In
	// the opposite order this would wipe them.
	bitset = 0;
	EnablePatches = true;
	EnableFastBoot = true;
	EnableRecordingTools = true;
	EnableGameFixes = true;
	UseSavestateSelector = true;
	InhibitScreensaver = true;
	BackupSavestate = true;
	WarnAboutUnsafeSettings = true;

	for (u32 slot = 0; slot < Mcd.size(); slot++)
	{
		Mcd[slot].Enabled = !FileMcd_IsMultitapSlot(slot);
		Mcd[slot].Filename = FileMcd_GetDefaultName(slot);
	}
}

WexloConfig::~WexloConfig() = default;

void WexloConfig::LoadSaveCore(SettingsWrapper& wrap)
{
	{
		constexpr const char* S = "EmuCore";
		WRAP_BITBOOL(S, CdvdVerboseReads);
		WRAP_BITBOOL(S, CdvdDumpBlocks);
		WRAP_BITBOOL(S, CdvdPrecache);
		WRAP_BITBOOL(S, EnablePatches);
		WRAP_BITBOOL(S, EnableCheats);
		WRAP_BITBOOL(S, EnablePINE);
		WRAP_BITBOOL(S, EnableWideScreenPatches);
		WRAP_BITBOOL(S, EnableNoInterlacingPatches);
		WRAP_BITBOOL(S, EnableFastBoot);
		WRAP_BITBOOL(S, EnableFastBootFastForward);
		WRAP_BITBOOL(S, EnableThreadPinning);
		WRAP_BITBOOL(S, EnableRecordingTools);
		WRAP_BITBOOL(S, EnableGameFixes);
		WRAP_BITBOOL(S, SaveStateOnShutdown);
		WRAP_BITBOOL(S, UseSavestateSelector);
		WRAP_BITBOOL(S, EnableDiscordPresence);
		WRAP_BITBOOL(S, InhibitScreensaver);
		WRAP_BITBOOL(S, HostFs);
		WRAP_BITBOOL(S, BackupSavestate);
		WRAP_BITBOOL(S, WarnAboutUnsafeSettings);
		WRAP_BITBOOL(S, ManuallySetRealTimeClock);
		WRAP_BITBOOL(S, UseSystemLocaleFormat);
	}

	Speedhacks.LoadSave(wrap);
	LoadSaveCpuOptions(wrap, Cpu);
	GS.LoadSave(wrap);
	SPU2.LoadSave(wrap);
	DEV9.LoadSave(wrap);
	Gamefixes.LoadSave(wrap);

	{
		constexpr const char* S = "EmuCore/Profiler";
		// A bit-field cannot be bound to a reference, so the wrapper takes the flag by value and
		// its result is assigned back.
		Profiler.Enabled = wrap.EntryBitBool(S, "Enabled", Profiler.Enabled, Profiler.Enabled);
		// The keys are the bare member names, without the group prefix.
		Profiler.RecBlocks_EE = wrap.EntryBitBool(S, "RecBlocks_EE", Profiler.RecBlocks_EE, Profiler.RecBlocks_EE);
		Profiler.RecBlocks_IOP = wrap.EntryBitBool(S, "RecBlocks_IOP", Profiler.RecBlocks_IOP, Profiler.RecBlocks_IOP);
		Profiler.RecBlocks_VU0 = wrap.EntryBitBool(S, "RecBlocks_VU0", Profiler.RecBlocks_VU0, Profiler.RecBlocks_VU0);
		Profiler.RecBlocks_VU1 = wrap.EntryBitBool(S, "RecBlocks_VU1", Profiler.RecBlocks_VU1, Profiler.RecBlocks_VU1);
	}

	{
		constexpr const char* S = "EmuCore";
		WRAP_BITFIELD(S, SavestateCompressionType);
		WRAP_BITFIELD(S, SavestateCompressionRatio);
	}

	DebuggerAnalysis.LoadSave(wrap);
	TraceLog.LoadSave(wrap);
	Achievements.LoadSave(wrap);

	{
		constexpr const char* S = "EmuCore";
		WRAP_ENTRY(S, GzipIsoIndexTemplate);
		WRAP_ENTRY(S, PINESlot);
		WRAP_ENTRY(S, RtcYear);
		WRAP_ENTRY(S, RtcMonth);
		WRAP_ENTRY(S, RtcDay);
		WRAP_ENTRY(S, RtcHour);
		WRAP_ENTRY(S, RtcMinute);
		WRAP_ENTRY(S, RtcSecond);
		WRAP_ENTRY(S, BlockDumpSaveDirectory);
	}
	WRAP_ENTRY("Filenames", BIOS);

	{
		EmulationSpeedOptions& speed = EmulationSpeed;
		wrap.Entry("Framerate", "NominalScalar", speed.NominalScalar, speed.NominalScalar);
		wrap.Entry("Framerate", "TurboScalar", speed.TurboScalar, speed.TurboScalar);
		wrap.Entry("Framerate", "SlomoScalar", speed.SlomoScalar, speed.SlomoScalar);
		speed.SyncToHostRefreshRate =
			wrap.EntryBitBool("EmuCore/GS", "SyncToHostRefreshRate", speed.SyncToHostRefreshRate, speed.SyncToHostRefreshRate);
		speed.UseVSyncForTiming =
			wrap.EntryBitBool("EmuCore/GS", "UseVSyncForTiming", speed.UseVSyncForTiming, speed.UseVSyncForTiming);
	}

	LoadSaveMemcards(wrap);

	// Depends on GS.LoadSave having run above. Saving and clearing leave the run-time ratio alone.
	if (wrap.IsLoading())
	{
		RuntimeAspectRatio = GS.AspectRatio;
		if (GS.AspectRatio == AspectRatioType::RAuto4_3_3_2)
			RuntimeCustomAspectRatio = 0.0f;
	}
}

// Groups added here and not to LoadSaveCore stay out of CopyConfiguration and ClearConfiguration.
void WexloConfig::LoadSave(SettingsWrapper& wrap)
{
	LoadSaveCore(wrap);
	USB.LoadSave(wrap);
	Pad.LoadSave(wrap);
}

void WexloConfig::LoadSaveMemcards(SettingsWrapper& wrap)
{
	constexpr const char* S = "MemoryCards";
	// Ample for the longest key: even with two ten-digit numbers "Multitap%u_Slot%u_Filename"
	// takes 43 bytes with its terminator.
	char key[64];

	for (u32 slot = 0; slot < Mcd.size(); slot++)
	{
		McdOptions& mcd = Mcd[slot];
		const bool multitap = FileMcd_IsMultitapSlot(slot);
		// Keys count from 1: multitap port 0, slot 1 gives "Multitap1_Slot2_Enable", and plain
		// slot 0 gives "Slot1_Enable".
		const u32 port = FileMcd_GetMtapPort(slot) + 1;
		const u32 mtapSlot = FileMcd_GetMtapSlot(slot) + 1;

		if (multitap)
			std::snprintf(key, sizeof(key), "Multitap%u_Slot%u_Enable", port, mtapSlot);
		else
			std::snprintf(key, sizeof(key), "Slot%u_Enable", slot + 1);
		wrap.Entry(S, key, mcd.Enabled, mcd.Enabled);

		if (multitap)
			std::snprintf(key, sizeof(key), "Multitap%u_Slot%u_Filename", port, mtapSlot);
		else
			std::snprintf(key, sizeof(key), "Slot%u_Filename", slot + 1);
		wrap.Entry(S, key, mcd.Filename, mcd.Filename);
	}
}

std::string WexloConfig::FullpathToBios() const
{
	// An unset BIOS name gives an empty path, which callers can tell from a file in the BIOS
	// folder.
	if (BIOS.empty())
		return {};
	return Path::Combine(EmuFolders::Bios, BIOS);
}

std::string WexloConfig::FullpathToMcd(u32 slot) const
{
	// The slot is not checked here and must be below Mcd.size().
	return Path::Combine(EmuFolders::MemoryCards, Mcd[slot].Filename);
}

void WexloConfig::CopyRuntimeConfig(WexloConfig& other)
{
	BlockDumpSaveDirectory = std::move(other.BlockDumpSaveDirectory);
	// A moved-from string has an unspecified value, so it is emptied explicitly. The source record
	// is changed by this call.
	other.BlockDumpSaveDirectory.clear();
	RuntimeIrxPath = std::move(other.RuntimeIrxPath);
	other.RuntimeIrxPath.clear();
	RuntimeLaunchArguments = std::move(other.RuntimeLaunchArguments);
	other.RuntimeLaunchArguments.clear();
	RuntimeAspectRatio = other.RuntimeAspectRatio;
	RuntimeCustomAspectRatio = other.RuntimeCustomAspectRatio;

	// LoadSaveMemcards stores only the enable flag and the file name, so the card type has to be
	// carried across here.
	for (u32 slot = 0; slot < Mcd.size(); slot++)
		Mcd[slot].Type = other.Mcd[slot].Type;
}

void WexloConfig::CopyConfiguration(SettingsInterface* dest, SettingsInterface& src)
{
	// The temporary record's float defaults and conversions must not depend on the caller's
	// rounding mode.
	jxo::platform::FpControlScope fpScope(jxo::platform::kFpControlDefault);

	WexloConfig temp;
	{
		// The load wrapper's scope ends before the save wrapper is made. Both walks use the same
		// record, so what was loaded from src is what goes to dest.
		SettingsLoadWrapper wrapper(src);
		temp.LoadSaveCore(wrapper);
	}
	{
		SettingsSaveWrapper wrapper(*dest);
		temp.LoadSaveCore(wrapper);
	}
}

void WexloConfig::ClearConfiguration(SettingsInterface* si)
{
	jxo::platform::FpControlScope fpScope(jxo::platform::kFpControlDefault);

	// The record only gives the walk something to visit; nothing from it is kept.
	WexloConfig temp;
	SettingsClearWrapper wrapper(*si);
	temp.LoadSaveCore(wrapper);
}

void WexloConfig::ClearInvalidPerGameConfiguration(SettingsInterface* si)
{
	// Per-game settings must not carry the global patch switches.
	si->DeleteValue("EmuCore", "EnableWideScreenPatches");
	si->DeleteValue("EmuCore", "EnableNoInterlacingPatches");
}
