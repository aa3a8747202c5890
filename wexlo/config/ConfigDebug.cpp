/*
 * Loads and saves the settings for debugger analysis, trace logging and achievements. Scalar
 * options go through the wrapper one key at a time, while the two symbol lists are stored as a
 * count plus one numbered section per entry. Trace filters take a second step: LoadSave only
 * changes the record, and SyncToConfig then pushes the filters into the global TraceLogging
 * sources that do the logging.
 */
#include "Config.h"
#include "ConfigWrap.h"

#include "SourceLog.h"

#include <algorithm>

#include <fmt/format.h>

// The position of a name stands for the enum value, so the order must follow the enum. The closing
// null marks the end for code that walks the list without a count.
const char* const WexloConfig::DebugAnalysisOptions::RunConditionNames[] = {"Always", "If Debugger Is Open", "Never", nullptr};

const char* const WexloConfig::DebugAnalysisOptions::FunctionScanModeNames[] = {
	"Scan From ELF", "Scan From Memory", "Skip", nullptr};

void WexloConfig::DebugAnalysisOptions::LoadSave(SettingsWrapper& wrap)
{
	{
		constexpr const char* S = "Debugger/Analysis";
		WRAP_ENUM(S, RunCondition, RunConditionNames);
		WRAP_ENTRY(S, GenerateSymbolsForIRXExports);
		WRAP_ENTRY(S, AutomaticallySelectSymbolsToClear);
		WRAP_ENTRY(S, ImportSymbolsFromELF);
		WRAP_ENTRY(S, DemangleSymbols);
		WRAP_ENTRY(S, DemangleParameters);
		WRAP_ENUM(S, FunctionScanMode, FunctionScanModeNames);
		WRAP_ENTRY(S, CustomFunctionScanRange);
		WRAP_ENTRY(S, FunctionScanStartAddress);
		WRAP_ENTRY(S, FunctionScanEndAddress);
		WRAP_ENTRY(S, GenerateFunctionHashes);
	}

	// Loading appends: a record is loaded into with empty lists.
	int symbolSourceCount = static_cast<int>(SymbolSources.size());
	// Saving writes the list's size; loading replaces it with the stored count, which then bounds
	// the loop. A count of zero or below reads no entries.
	wrap.Entry("Debugger/Analysis/SymbolSources", "Count", symbolSourceCount, symbolSourceCount);
	for (int i = 0; i < symbolSourceCount; i++)
	{
		// Numbering starts at 0 and follows list order, so the second source is kept under
		// "Debugger/Analysis/SymbolSources/1" and the order survives a round trip.
		const std::string section = fmt::format("Debugger/Analysis/SymbolSources/{}", i);

		DebugSymbolSource source;
		// Only saving may index the list: during loading, entry i has not been appended yet. A
		// fresh source therefore supplies the defaults for keys missing from its section.
		if (wrap.IsSaving())
			source = SymbolSources[i];

		wrap.Entry(section.c_str(), "Name", source.Name, source.Name);
		wrap.Entry(section.c_str(), "ClearDuringAnalysis", source.ClearDuringAnalysis, source.ClearDuringAnalysis);

		// Appended only after its keys have been read. The local is not used again in this pass,
		// so its strings can be moved out.
		if (wrap.IsLoading())
			SymbolSources.emplace_back(std::move(source));
	}

	// Same scheme as the symbol sources, with its own count and sections, so the two lists can
	// differ in length.
	int extraSymbolFileCount = static_cast<int>(ExtraSymbolFiles.size());
	wrap.Entry("Debugger/Analysis/ExtraSymbolFiles", "Count", extraSymbolFileCount, extraSymbolFileCount);
	for (int i = 0; i < extraSymbolFileCount; i++)
	{
		const std::string section = fmt::format("Debugger/Analysis/ExtraSymbolFiles/{}", i);

		DebugExtraSymbolFile file;
		// As above, the list is read only when saving; a loaded entry starts from a
		// default-constructed file.
		if (wrap.IsSaving())
			file = ExtraSymbolFiles[i];

		wrap.Entry(section.c_str(), "Path", file.Path, file.Path);
		wrap.Entry(section.c_str(), "BaseAddress", file.BaseAddress, file.BaseAddress);
		wrap.Entry(section.c_str(), "Condition", file.Condition, file.Condition);

		if (wrap.IsLoading())
			ExtraSymbolFiles.emplace_back(std::move(file));
	}
}

// Changes this record only. The log sources keep their old state until SyncToConfig runs, so a
// caller that loads new filters has to call it afterwards.
void WexloConfig::TraceLogFilters::LoadSave(SettingsWrapper& wrap)
{
	constexpr const char* S = "EmuCore/TraceLog";

	WRAP_ENTRY(S, Enabled);

	// The groups share one section and several member names, such as bios, memory and dmac, so the
	// key carries the group as a prefix. Without it "EE.bios" and "IOP.bios" would collide.
	WRAP_BITBOOL_EX(S, EE.bios, "EE.bios");
	WRAP_BITBOOL_EX(S, EE.memory, "EE.memory");
	WRAP_BITBOOL_EX(S, EE.giftag, "EE.giftag");
	WRAP_BITBOOL_EX(S, EE.vifcode, "EE.vifcode");
	WRAP_BITBOOL_EX(S, EE.mskpath3, "EE.mskpath3");
	WRAP_BITBOOL_EX(S, EE.r5900, "EE.r5900");
	WRAP_BITBOOL_EX(S, EE.cop0, "EE.cop0");
	WRAP_BITBOOL_EX(S, EE.cop1, "EE.cop1");
	WRAP_BITBOOL_EX(S, EE.cop2, "EE.cop2");
	WRAP_BITBOOL_EX(S, EE.cache, "EE.cache");
	WRAP_BITBOOL_EX(S, EE.knownhw, "EE.knownhw");
	WRAP_BITBOOL_EX(S, EE.unknownhw, "EE.unknownhw");
	WRAP_BITBOOL_EX(S, EE.dmahw, "EE.dmahw");
	WRAP_BITBOOL_EX(S, EE.ipu, "EE.ipu");
	WRAP_BITBOOL_EX(S, EE.dmac, "EE.dmac");
	WRAP_BITBOOL_EX(S, EE.counters, "EE.counters");
	WRAP_BITBOOL_EX(S, EE.spr, "EE.spr");
	WRAP_BITBOOL_EX(S, EE.vif, "EE.vif");
	WRAP_BITBOOL_EX(S, EE.gif, "EE.gif");

	WRAP_BITBOOL_EX(S, IOP.bios, "IOP.bios");
	WRAP_BITBOOL_EX(S, IOP.memcards, "IOP.memcards");
	WRAP_BITBOOL_EX(S, IOP.pad, "IOP.pad");
	WRAP_BITBOOL_EX(S, IOP.r3000a, "IOP.r3000a");
	WRAP_BITBOOL_EX(S, IOP.cop2, "IOP.cop2");
	WRAP_BITBOOL_EX(S, IOP.memory, "IOP.memory");
	WRAP_BITBOOL_EX(S, IOP.knownhw, "IOP.knownhw");
	WRAP_BITBOOL_EX(S, IOP.unknownhw, "IOP.unknownhw");
	WRAP_BITBOOL_EX(S, IOP.dmahw, "IOP.dmahw");
	WRAP_BITBOOL_EX(S, IOP.dmac, "IOP.dmac");
	WRAP_BITBOOL_EX(S, IOP.counters, "IOP.counters");
	WRAP_BITBOOL_EX(S, IOP.cdvd, "IOP.cdvd");
	WRAP_BITBOOL_EX(S, IOP.mdec, "IOP.mdec");

	WRAP_BITBOOL_EX(S, MISC.sif, "MISC.sif");
}

// It is const because this record is only read: the writes go to the globals TraceLogging and
// EmuConfig. Nothing stays linked, so a filter changed later needs another call.
void WexloConfig::TraceLogFilters::SyncToConfig() const
{
	TraceLogging.SIF.Enabled = MISC.sif;

	TraceLogPack::EE_PACK& ee = TraceLogging.EE;
	ee.Bios.Enabled = EE.bios;
	ee.Memory.Enabled = EE.memory;
	ee.GIFtag.Enabled = EE.giftag;
	ee.VIFcode.Enabled = EE.vifcode;
	ee.MSKPATH3.Enabled = EE.mskpath3;
	ee.R5900.Enabled = EE.r5900;
	ee.COP0.Enabled = EE.cop0;
	ee.COP1.Enabled = EE.cop1;
	ee.COP2.Enabled = EE.cop2;
	// The cache source is switched by the emulator itself, not by these filters.
	ee.KnownHw.Enabled = EE.knownhw;
	ee.UnknownHw.Enabled = EE.unknownhw;
	ee.DMAhw.Enabled = EE.dmahw;
	ee.IPU.Enabled = EE.ipu;
	ee.DMAC.Enabled = EE.dmac;
	ee.Counters.Enabled = EE.counters;
	ee.SPR.Enabled = EE.spr;
	ee.VIF.Enabled = EE.vif;
	ee.GIF.Enabled = EE.gif;

	TraceLogPack::IOP_PACK& iop = TraceLogging.IOP;
	iop.Bios.Enabled = IOP.bios;
	iop.Memcards.Enabled = IOP.memcards;
	iop.PAD.Enabled = IOP.pad;
	iop.R3000A.Enabled = IOP.r3000a;
	iop.COP2.Enabled = IOP.cop2;
	iop.Memory.Enabled = IOP.memory;
	iop.KnownHw.Enabled = IOP.knownhw;
	iop.UnknownHw.Enabled = IOP.unknownhw;
	iop.DMAhw.Enabled = IOP.dmahw;
	iop.DMAC.Enabled = IOP.dmac;
	iop.Counters.Enabled = IOP.counters;
	iop.CDVD.Enabled = IOP.cdvd;
	iop.MDEC.Enabled = IOP.mdec;

	// The master switch goes to the global configuration, not to a log source. If this record is
	// itself EmuConfig.TraceLog, the assignment changes nothing.
	EmuConfig.TraceLog.Enabled = Enabled;
}

WexloConfig::AchievementsOptions::AchievementsOptions()
{
	// Clearing comes first so that flags not raised below, such as ChallengeMode and
	// SpectatorMode, start switched off.
	bitset = 0;
	Notifications = true;
	LeaderboardNotifications = true;
	SoundEffects = true;
	InfoSound = true;
	UnlockSound = true;
	LBSubmitSound = true;
	Overlays = true;
	LBOverlays = true;
}

void WexloConfig::AchievementsOptions::LoadSave(SettingsWrapper& wrap)
{
	constexpr const char* S = "Achievements";

	WRAP_BITBOOL(S, Enabled);
	WRAP_BITBOOL(S, ChallengeMode);
	WRAP_BITBOOL(S, EncoreMode);
	WRAP_BITBOOL(S, SpectatorMode);
	WRAP_BITBOOL(S, UnofficialTestMode);
	WRAP_BITBOOL(S, Notifications);
	WRAP_BITBOOL(S, LeaderboardNotifications);
	WRAP_BITBOOL(S, SoundEffects);
	WRAP_BITBOOL(S, InfoSound);
	WRAP_BITBOOL(S, UnlockSound);
	WRAP_BITBOOL(S, LBSubmitSound);
	WRAP_BITBOOL(S, Overlays);
	WRAP_BITBOOL(S, LBOverlays);
	WRAP_ENTRY(S, NotificationsDuration);
	WRAP_ENTRY(S, LeaderboardsDuration);
	WRAP_BITFIELD(S, OverlayPosition);
	WRAP_BITFIELD(S, NotificationPosition);
	WRAP_ENTRY(S, InfoSoundName);
	WRAP_ENTRY(S, UnlockSoundName);
	WRAP_ENTRY(S, LBSubmitSoundName);

	// The durations are limited after both have been read, and only on loading, since the store
	// can hold any number. Saving writes what the record holds, so code that sets a duration
	// directly has to keep to the same limits itself.
	if (wrap.IsLoading())
	{
		NotificationsDuration = std::clamp(NotificationsDuration, MINIMUM_NOTIFICATION_DURATION, MAXIMUM_NOTIFICATION_DURATION);
		LeaderboardsDuration = std::clamp(LeaderboardsDuration, MINIMUM_NOTIFICATION_DURATION, MAXIMUM_NOTIFICATION_DURATION);
	}
}

bool WexloConfig::AchievementsOptions::operator!=(const AchievementsOptions& right) const
{
	return bitset != right.bitset || NotificationsDuration != right.NotificationsDuration ||
		LeaderboardsDuration != right.LeaderboardsDuration || OverlayPosition != right.OverlayPosition ||
		NotificationPosition != right.NotificationPosition;
}
