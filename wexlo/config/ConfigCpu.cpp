/*
 * Sets the defaults of the processor, recompiler, speed hack and game fix records and carries them
 * to and from the settings store. The load/save code runs in both directions: the wrapper either
 * fills a field from the store or writes it out, and where the present value is also passed as the
 * default, a missing key keeps it. LoadSaveCpuOptions handles the control registers and then hands
 * over to the recompiler record. On/off flags sit in a packed bitset, which the constructors clear
 * before raising their defaults.
 */
#include "Config.h"
#include "ConfigWrap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
	// The register rounding default of the FPU and vector units: towards zero, denormals flushed.
	constexpr u64 DEFAULT_FPU_FPCR = 0x1C00000;
	// The divide path rounds to nearest, still flushing denormals.
	constexpr u64 DEFAULT_FPU_DIV_FPCR = 0x1000000;

	// Indexed by SpeedHack and searched by ParseSpeedHackName, so the order must follow the enum's
	// values for both directions to agree.
	const char* const s_speed_hack_names[] = {"mvuFlag", "instantVU1", "mtvu", "eeCycleRate"};

	const char* const tbl_GamefixNames[] = {"FpuMul", "GoemonTlb", "SoftwareRendererFMV", "SkipMPEG", "OPHFlag", "EETiming",
		"InstantDMA", "DMABusy", "GIFFIFO", "VIFFIFO", "VIF1Stall", "VuAddSub", "Ibit", "VUSync", "VUOverflow", "XGKick",
		"BlitInternalFPS", "FullVU0Sync"};
	// Catches a missing or surplus name only: two swapped names would still compile and make
	// GetGameFixName answer wrongly.
	static_assert(std::size(tbl_GamefixNames) == GamefixId_COUNT);

	// The register's current state serves as the default and the result is written back, on saving
	// too. The prefix keeps the registers apart within one section: "VU0" gives
	// "VU0.DenormalsAreZero" and "VU0.Roundmode".
	void FPControlRegisterEntry(SettingsWrapper& wrap, const char* prefix, FPControlRegister& reg)
	{
		constexpr const char* S = "EmuCore/CPU";
		char key[64];

		std::snprintf(key, sizeof(key), "%s.DenormalsAreZero", prefix);
		const bool ftz = reg.GetFlushToZero();
		reg.SetFlushToZero(wrap.EntryBitBool(S, key, ftz, ftz));

		std::snprintf(key, sizeof(key), "%s.Roundmode", prefix);
		u32 mode = reg.GetRoundModeSetting();
		wrap.Entry(S, key, mode, mode);
		// The number is capped before the swap, so a stored 7 counts as 3. GetRoundModeSetting and
		// this swap have to undo each other, because saving also passes through here and would
		// otherwise alter the register.
		reg.SetRoundMode(FPControlRegister::SwapDirectedRounding(std::min<u32>(mode, 3)));
	}
} // namespace

WexloConfig::RecompilerOptions::RecompilerOptions()
{
	// Must come first: it gives the flags not named below a definite off state, and later it would
	// wipe the defaults.
	bitset = 0;
	EnableEE = true;
	EnableIOP = true;
	EnableVU0 = true;
	EnableVU1 = true;
	EnableFastmem = true;
	vu0Overflow = true;
	vu1Overflow = true;
	fpuOverflow = true;
}

void WexloConfig::RecompilerOptions::LoadSave(SettingsWrapper& wrap)
{
	constexpr const char* S = "EmuCore/CPU/Recompiler";

	WRAP_BITBOOL(S, EnableEE);
	WRAP_BITBOOL(S, EnableIOP);
	WRAP_BITBOOL(S, EnableEECache);
	WRAP_BITBOOL(S, EnableVU0);
	WRAP_BITBOOL(S, EnableVU1);
	WRAP_BITBOOL(S, EnableFastmem);
	WRAP_BITBOOL(S, PauseOnTLBMiss);

	WRAP_BITBOOL(S, vu0Overflow);
	WRAP_BITBOOL(S, vu0ExtraOverflow);
	WRAP_BITBOOL(S, vu0SignOverflow);
	WRAP_BITBOOL(S, vu0Underflow);
	WRAP_BITBOOL(S, vu1Overflow);
	WRAP_BITBOOL(S, vu1ExtraOverflow);
	WRAP_BITBOOL(S, vu1SignOverflow);
	WRAP_BITBOOL(S, vu1Underflow);

	WRAP_BITBOOL(S, fpuOverflow);
	WRAP_BITBOOL(S, fpuExtraOverflow);
	WRAP_BITBOOL(S, fpuFullMode);
}

// Folds three flags into one level from 0 to 3, strongest first: fpuOverflow and fpuExtraOverflow
// together give 2, and the constructor's defaults give 1.
u32 WexloConfig::RecompilerOptions::GetEEClampMode() const
{
	return fpuFullMode ? 3 : (fpuExtraOverflow ? 2 : (fpuOverflow ? 1 : 0));
}

u32 WexloConfig::RecompilerOptions::GetVUClampMode() const
{
	return vu0SignOverflow ? 3 : (vu0ExtraOverflow ? 2 : (vu0Overflow ? 1 : 0));
}

// These values double as load defaults, since FPControlRegisterEntry offers the register's present
// state for a missing key.
WexloConfig::CpuOptions::CpuOptions()
	: FPU{DEFAULT_FPU_FPCR}
	, FPUDiv{DEFAULT_FPU_DIV_FPCR}
	, VU0{DEFAULT_FPU_FPCR}
	, VU1{DEFAULT_FPU_FPCR}
{
}

bool WexloConfig::CpuOptions::operator==(const CpuOptions& other) const
{
	return Recompiler == other.Recompiler && FPU == other.FPU && FPUDiv == other.FPUDiv && VU0 == other.VU0 && VU1 == other.VU1;
}

// Narrower than operator==: a changed rounding mode or clamp flag makes two records unequal but
// still returns false here.
bool WexloConfig::CpuOptions::CpusChanged(const CpuOptions& other) const
{
	return Recompiler.EnableEE != other.Recompiler.EnableEE || Recompiler.EnableIOP != other.Recompiler.EnableIOP ||
		Recompiler.EnableVU0 != other.Recompiler.EnableVU0 || Recompiler.EnableVU1 != other.Recompiler.EnableVU1;
}

// Walked by WexloConfig::LoadSaveCore: the registers come before ExtraMemory and the recompiler.
void LoadSaveCpuOptions(SettingsWrapper& wrap, WexloConfig::CpuOptions& cpu)
{
	FPControlRegisterEntry(wrap, "FPU", cpu.FPU);
	FPControlRegisterEntry(wrap, "FPUDiv", cpu.FPUDiv);
	FPControlRegisterEntry(wrap, "VU0", cpu.VU0);
	FPControlRegisterEntry(wrap, "VU1", cpu.VU1);
	cpu.ExtraMemory = wrap.EntryBitBool("EmuCore/CPU", "ExtraMemory", cpu.ExtraMemory, cpu.ExtraMemory);
	cpu.Recompiler.LoadSave(wrap);
}

WexloConfig::SpeedhackOptions::SpeedhackOptions()
{
	bitset = 0;
	IntcStat = true;
	WaitLoop = true;
	vuFlagHack = true;
	vu1Instant = true;
}

void WexloConfig::SpeedhackOptions::LoadSave(SettingsWrapper& wrap)
{
	constexpr const char* S = "EmuCore/Speedhacks";

	WRAP_BITFIELD(S, EECycleRate);
	WRAP_BITFIELD(S, EECycleSkip);
	WRAP_BITBOOL(S, fastCDVD);
	WRAP_BITBOOL(S, IntcStat);
	WRAP_BITBOOL(S, WaitLoop);
	WRAP_BITBOOL(S, vuFlagHack);
	WRAP_BITBOOL(S, vuThread);
	WRAP_BITBOOL(S, vu1Instant);

	// Applied in both directions, because neither the store nor a direct assignment to the fields
	// is bound to these limits.
	EECycleRate = std::clamp(EECycleRate, MIN_EE_CYCLE_RATE, MAX_EE_CYCLE_RATE);
	EECycleSkip = std::min(EECycleSkip, MAX_EE_CYCLE_SKIP);
}

void WexloConfig::SpeedhackOptions::Set(SpeedHack id, int value)
{
	switch (id)
	{
		case SpeedHack_MVUFlag: vuFlagHack = (value != 0); break;
		case SpeedHack_InstantVU1: vu1Instant = (value != 0); break;
		case SpeedHack_MTVU: vuThread = (value != 0); break;
		case SpeedHack_EECycleRate:
			// Clamped as an int before narrowing: 300 cast to s8 first would turn into 44 and lose
			// its size.
			EECycleRate = static_cast<s8>(std::clamp<int>(value, MIN_EE_CYCLE_RATE, MAX_EE_CYCLE_RATE));
			break;
		default: break;
	}
}

// An id outside the table gives an empty string, not null, so callers can use the result as text
// unchecked.
const char* WexloConfig::SpeedhackOptions::GetSpeedHackName(SpeedHack id)
{
	return (id >= 0 && id < SpeedHack_MaxCount) ? s_speed_hack_names[id] : "";
}

// The match is exact and case-sensitive: "mtvu" is found, "MTVU" gives nullopt.
std::optional<SpeedHack> WexloConfig::SpeedhackOptions::ParseSpeedHackName(std::string_view name)
{
	for (int i = 0; i < SpeedHack_MaxCount; i++)
	{
		if (name == s_speed_hack_names[i])
			return static_cast<SpeedHack>(i);
	}
	return std::nullopt;
}

bool WexloConfig::SpeedhackOptions::operator==(const SpeedhackOptions& right) const
{
	return bitset == right.bitset && EECycleRate == right.EECycleRate && EECycleSkip == right.EECycleSkip;
}

WexloConfig::GamefixOptions::GamefixOptions()
{
	bitset = 0;
}

void WexloConfig::GamefixOptions::LoadSave(SettingsWrapper& wrap)
{
	constexpr const char* S = "EmuCore/Gamefixes";

	WRAP_BITBOOL(S, VuAddSubHack);
	WRAP_BITBOOL(S, FpuMulHack);
	WRAP_BITBOOL(S, XgKickHack);
	WRAP_BITBOOL(S, EETimingHack);
	WRAP_BITBOOL(S, InstantDMAHack);
	WRAP_BITBOOL(S, SoftwareRendererFMVHack);
	WRAP_BITBOOL(S, SkipMPEGHack);
	WRAP_BITBOOL(S, OPHFlagHack);
	WRAP_BITBOOL(S, DMABusyHack);
	WRAP_BITBOOL(S, VIFFIFOHack);
	WRAP_BITBOOL(S, VIF1StallHack);
	WRAP_BITBOOL(S, GIFFIFOHack);
	WRAP_BITBOOL(S, GoemonTlbHack);
	WRAP_BITBOOL(S, IbitHack);
	WRAP_BITBOOL(S, VUSyncHack);
	WRAP_BITBOOL(S, VUOverflowHack);
	WRAP_BITBOOL(S, BlitInternalFPSHack);
	WRAP_BITBOOL(S, FullVU0SyncHack);
}

// The flags are packed in id order, so an id is a bit number.
void WexloConfig::GamefixOptions::Set(GamefixId id, bool enabled)
{
	// Also guards the shift below, which is undefined for a negative count or one of 32 and more.
	if (id < 0 || id >= GamefixId_COUNT)
		return;
	// Id 17, "FullVU0Sync", gives 0x20000; the other fixes keep their state.
	const u32 bit = 1u << id;
	bitset = enabled ? (bitset | bit) : (bitset & ~bit);
}

const char* WexloConfig::GamefixOptions::GetGameFixName(GamefixId id)
{
	return (id >= 0 && id < GamefixId_COUNT) ? tbl_GamefixNames[id] : "";
}

WexloConfig::ProfilerOptions::ProfilerOptions()
{
	bitset = 0;
	RecBlocks_EE = true;
	RecBlocks_IOP = true;
	RecBlocks_VU0 = true;
	RecBlocks_VU1 = true;
}

WexloConfig::EmulationSpeedOptions::EmulationSpeedOptions()
{
	bitset = 0;
}

bool WexloConfig::EmulationSpeedOptions::operator==(const EmulationSpeedOptions& right) const
{
	return bitset == right.bitset && NominalScalar == right.NominalScalar && TurboScalar == right.TurboScalar &&
		SlomoScalar == right.SlomoScalar;
}
