// The settings window's advanced page and game-fix page, and the clamping-mode row the advanced page
// draws for the EE's floating-point unit and each vector unit.
#include "FullscreenUI.h"
#include "FullscreenUI_Settings.h"
#include "ImGuiFullscreen.h"

#include "common/SettingsInterface.h"
#include "wexlo/config/Host.h"

#include <fmt/format.h>

#include <array>
#include <string>

namespace
{
	using namespace ImGuiFullscreen;
	using FullscreenUI::GetEditingSettingsInterface;
	using FullscreenUI::IsEditingGameSettings;

	// The English literal is itself the lookup key in the "FullscreenUI" context, so rewording a
	// label at its call site also changes what is looked up.
	const char* TR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	// Only the label is translated; the icon goes in front unchanged. The result is a temporary
	// string, so a caller passing its c_str() straight on has a valid pointer only until that full
	// expression ends.
	std::string Title(const char* icon, const char* label)
	{
		return fmt::format("{} {}", icon, TR(label));
	}

	// Order matters in these lists. Each row names its default by position: 3 lands on "Chop/Zero
	// (Default)" here, while the division list is given 0 for "Nearest (Default)". Inserting or
	// moving an entry shifts what the default points at.
	constexpr const char* ee_rounding_mode_settings[] = {"Nearest", "Negative", "Positive", "Chop/Zero (Default)"};
	constexpr const char* ee_div_rounding_mode_settings[] = {"Nearest (Default)", "Negative", "Positive", "Chop/Zero"};
	// The rows on the advanced page default to position 2 here, "Zstandard", and to position 1 of
	// the ratios, "Medium (Recommended)".
	constexpr const char* s_savestate_compression_type[] = {"Uncompressed", "Deflate", "Zstandard"};
	constexpr const char* s_savestate_compression_ratio[] = {
		"Low (Fast)", "Medium (Recommended)", "High", "Very High (Slow, Not Recommended)"};

	// Position 0 applies to a game's settings only; the global settings start at position 1. The
	// two tables differ in their last two entries, so the same pair of stored flags reads "Extra +
	// Preserve Sign" for the EE and "Extra" for a vector unit.
	constexpr std::array<const char*, 5> ee_clamping_mode_settings = {
		"Use Global Setting", "None", "Normal (Default)", "Extra + Preserve Sign", "Full"};
	constexpr std::array<const char*, 5> vu_clamping_mode_settings = {
		"Use Global Setting", "None", "Normal (Default)", "Extra", "Extra + Preserve Sign"};

	// The flags of all three units live in this one section and are told apart by key name alone.
	constexpr const char* CLAMPING_SECTION = "EmuCore/CPU/Recompiler";

	// One unit's clamping level is stored as three booleans that build on each other: None sets
	// none of them, the next level sets normal, the one after adds extra, and the highest adds
	// top. Reading and writing both go through this set, so a new level has to be added on both
	// sides.
	struct ClampingKeys
	{
		const char* normal;
		const char* extra;
		// The flag of the highest level, whose key name differs by unit: a sign flag for the
		// vector units, a full-mode flag for the EE.
		const char* top;
	};

	// Unit -1 is the EE's floating-point unit, 0 and 1 the vector units.
	ClampingKeys GetClampingKeys(int vunum)
	{
		// The default branch takes every number other than 0 and 1, so -1 needs no case of its
		// own.
		switch (vunum)
		{
			case 0: return {"vu0Overflow", "vu0ExtraOverflow", "vu0SignOverflow"};
			case 1: return {"vu1Overflow", "vu1ExtraOverflow", "vu1SignOverflow"};
			default: return {"fpuOverflow", "fpuExtraOverflow", "fpuFullMode"};
		}
	}

	// The level shown, 0 to 3 on the global settings and 0 to 4 on a game's, where 0 is "Use Global
	// Setting". A key the game's file lacks has no value; one the global settings lack is false.
	int GetClampingLevel(const SettingsInterface* bsi, bool game, const ClampingKeys& keys)
	{
		// Each lookup yields two facts: whether the key is present and what it holds. Both are
		// needed, because on a game's settings an absent key and a stored false lead to different
		// levels.
		bool top = false, extra = false, normal = false;
		const bool has_top = bsi->GetBoolValue(CLAMPING_SECTION, keys.top, &top);
		const bool has_extra = bsi->GetBoolValue(CLAMPING_SECTION, keys.extra, &extra);
		const bool has_normal = bsi->GetBoolValue(CLAMPING_SECTION, keys.normal, &normal);
		const int g = game ? 1 : 0;
		// Tested from the highest flag down, since a higher level also has the lower flags set. A
		// game with all three flags on must give 4, not the 2 that the normal flag alone would
		// give.
		if (has_top && top)
			return 3 + g;
		if (has_extra && extra)
			return 2 + g;
		// On the global settings an absent normal key counts as on, so with nothing stored the
		// level is 1, shown as "Normal (Default)". Global "None" therefore needs a stored false.
		if ((has_normal && normal) || (!game && !has_normal))
			return 1 + g;
		if (!game)
			return 0;
		// With no flag on, a game's stored false for normal means an explicit "None", level 1,
		// while a missing key means level 0, "Use Global Setting".
		return has_normal ? 1 : 0;
	}

	// Writes the chosen list position back as the three flags, the inverse of GetClampingLevel. It
	// runs from the dialog's callback, outside the draw call that opened it, and so takes the
	// settings lock itself.
	void OnClampingModeChosen(int vunum, bool game, s32 index)
	{
		// A negative index means that no entry was picked; the dialog closes and nothing is
		// written.
		if (index < 0)
		{
			CloseChoiceDialog();
			return;
		}
		{
			// The inner block ends the lock before the dialog is closed. The settings interface is
			// looked up again under the lock from the game flag, so no pointer has to survive from
			// the frame that opened the dialog.
			const auto lock = Host::GetSettingsLock();
			SettingsInterface* bsi = GetEditingSettingsInterface(game);
			const ClampingKeys keys = GetClampingKeys(vunum);
			// Returning to the global setting removes the keys instead of storing false. A normal
			// key left at false would be read back as "None" and would go on overriding the global
			// value.
			if (game && index == 0)
			{
				bsi->DeleteValue(CLAMPING_SECTION, keys.top);
				bsi->DeleteValue(CLAMPING_SECTION, keys.extra);
				bsi->DeleteValue(CLAMPING_SECTION, keys.normal);
			}
			else
			{
				// The positions of the game's list are one further down, past "Use Global Setting".
				const s32 g = game ? 1 : 0;
				// Every flag is written on each choice, so stale higher flags are cleared when the
				// level drops. For a game, index 3 gives top 3 >= 4 false, extra 3 >= 3 true and
				// normal 3 >= 2 true, which GetClampingLevel reads back as 2 + 1 = 3. On the
				// global settings index 0 stores three times false, which reads back as "None".
				bsi->SetBoolValue(CLAMPING_SECTION, keys.top, index >= g + 3);
				bsi->SetBoolValue(CLAMPING_SECTION, keys.extra, index >= g + 2);
				bsi->SetBoolValue(CLAMPING_SECTION, keys.normal, index >= g + 1);
			}
			// Called on the interface just written and while the lock is still held, for a removal
			// as well as for a new level.
			FullscreenUI::SetSettingsChanged(bsi);
		}
		CloseChoiceDialog();
	}

	// One toggle on the game-fix page. The texts are kept untranslated, because the table is a
	// compile-time constant, and go through the translation when the row is drawn.
	struct GameFixRow
	{
		const char* icon;
		const char* title;
		// The key in the "EmuCore/Gamefixes" section; changing it would orphan the values users
		// have already stored.
		const char* key;
		const char* summary;
		// Handed to the toggle as its enabled state. The VU overflow row is the one entry with
		// false, so it is listed but drawn as disabled.
		bool enabled;
	};

	// The titles the fixes are known to help are not listed in the summaries.
	constexpr GameFixRow s_game_fixes[] = {
		{"\uF0AE", "FPU Multiply Hack", "FpuMulHack", "For", true},
		{"\uF008", "Use Software Renderer For FMVs", "SoftwareRendererFMVHack",
			"Needed for some games with complex FMV rendering.", true},
		{"\uF04E", "Skip MPEG Hack", "SkipMPEGHack", "Skips videos/FMVs in games to avoid game hanging/freezes.", true},
		{"\uF2DB", "Preload TLB Hack", "GoemonTlbHack", "To avoid TLB miss on", true},
		{"\uF017", "EE Timing Hack", "EETimingHack", "General-purpose timing hack. Known to affect following games:", true},
		{"\uF0E7", "Instant DMA Hack", "InstantDMAHack",
			"Good for cache emulation problems. Known to affect following games:", true},
		{"\uF024", "OPH Flag Hack", "OPHFlagHack", "Known to affect following games:", true},
		{"\uF0C9", "Emulate GIF FIFO", "GIFFIFOHack", "Correct but slower. Known to affect the following games:", true},
		{"\uF251", "DMA Busy Hack", "DMABusyHack", "Known to affect following games:", true},
		{"\uF28B", "Delay VIF1 Stalls", "VIF1StallHack", "For", true},
		{"\uF0CB", "Emulate VIF FIFO", "VIFFIFOHack", "Simulate VIF1 FIFO read ahead. Known to affect following games:", true},
		{"\uF021", "Full VU0 Synchronization", "FullVU0SyncHack", "Forces tight VU0 sync on every COP2 instruction.", true},
		{"\uF12A", "VU I Bit Hack", "IbitHack",
			"Avoids constant recompilation in some games. Known to affect the following games:", true},
		{"\uF067", "VU Add Hack", "VuAddSubHack", "For", true},
		{"\uF55A", "VU Overflow Hack", "VUOverflowHack", "To check for possible float overflows.", false},
		{"\uF2F1", "VU Sync", "VUSyncHack", "Run behind. To avoid sync problems when reading or writing VU registers.", true},
		{"\uF1D8", "VU XGKick Sync", "XgKickHack", "Use accurate timing for VU XGKicks (slower).", true},
		{"\uF3FD", "Force Blit Internal FPS Detection", "BlitInternalFPSHack",
			"Use alternative method to calculate internal FPS to avoid false readings in some games.", true},
	};
} // namespace

// Draws the row on every frame and does more only on the frame it is pressed, when it builds the
// choice list. Storing the choice is left to OnClampingModeChosen. The caller must hold the
// settings lock, as the flags are read here without taking it.
void FullscreenUI::DrawClampingModeSetting(SettingsInterface* bsi, const char* title, const char* summary, int vunum)
{
	const bool game = IsEditingGameSettings(bsi);
	const ClampingKeys keys = GetClampingKeys(vunum);
	// Any negative unit gets the EE's table, matching the keys that GetClampingKeys returns for
	// -1.
	const std::array<const char*, 5>& table = (vunum < 0) ? ee_clamping_mode_settings : vu_clamping_mode_settings;
	const int level = GetClampingLevel(bsi, game, keys);
	// A game's level indexes the table directly; a global level skips the first entry. Global
	// level 1 shows table[2], "Normal (Default)", and so does a game's level 2.
	const char* shown = TR(table[game ? level : level + 1]);
	if (!MenuButtonWithValue(title, summary, shown, true, 50.0f, g_large_font, g_medium_font))
		return;

	// The game's list starts with "Use Global Setting" and so reaches the top level one further down.
	ChoiceDialogOptions options;
	// The size is taken before the entry is added, so it equals the new entry's position in the
	// list. Comparing that position, rather than i, with the level marks the right entry in both
	// cases: globally "None" has i = 1 but position 0, which is global level 0.
	for (size_t i = game ? 0 : 1; i < table.size(); i++)
		options.emplace_back(TR(table[i]), static_cast<int>(options.size()) == level);
	// Only the unit number and the game flag are captured, both by value, since the callback
	// outlives this call and its local variables.
	OpenChoiceDialog(title, false, std::move(options),
		[vunum, game](s32 index, const std::string&, bool) { OnClampingModeChosen(vunum, game, index); });
}

// Draws the whole page anew each frame, with every row working on the same editing layer. The few
// basic rows come first; everything after the early return depends on the global
// "ShowAdvancedSettings" flag, also when a game's settings are being edited.
void FullscreenUI::DrawAdvancedSettingsPage()
{
	SettingsInterface* bsi = GetEditingSettingsInterface();
	const bool game = IsEditingGameSettings(bsi);
	// The page draws under the settings lock the window holds, so the global value is read from the
	// base layer directly rather than through the host's locking accessor.
	const bool show_advanced =
		(game ? Host::Internal::GetBaseSettingsLayer() : bsi)->GetBoolValue("UI", "ShowAdvancedSettings", false);

	// Opens the row layout that EndMenuButtons closes; both ways out of this function have to make
	// that call.
	BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	// The switch belongs to the global settings, so a game's page follows it without offering it.
	// As show_advanced was read before this row, a click here takes effect on the next frame.
	if (!game)
	{
		DrawToggleSetting(bsi, Title("\uF071", "Show Advanced Settings").c_str(),
			TR("Changing these options may cause games to become non-functional. Modify at your own risk, the WEXLO team will not provide "
			   "support for configurations with these settings changed."),
			"UI", "ShowAdvancedSettings", false);
	}

	MenuHeading(TR("Logging"));
	DrawToggleSetting(bsi, Title("\uF120", "System Console").c_str(),
		TR("Writes log messages to the system console (console window/standard output)."), "Logging", "EnableSystemConsole",
		false);
	DrawToggleSetting(bsi, Title("\uF15C", "File Logging").c_str(), TR("Writes log messages to emulog.txt."), "Logging",
		"EnableFileLogging", true);
	DrawToggleSetting(bsi, Title("\uF4AD", "Verbose Logging").c_str(), TR("Writes dev log messages to log sinks."), "Logging",
		"EnableVerbose", false);

	// Leaves only the basic logging rows visible. The hidden settings keep their stored values and
	// are merely not drawn.
	if (!show_advanced)
	{
		EndMenuButtons();
		return;
	}

	DrawToggleSetting(bsi, Title("\uF017", "Log Timestamps").c_str(), TR("Writes timestamps alongside log messages."), "Logging",
		"EnableTimestamps", true);
	DrawToggleSetting(bsi, Title("\uF2DB", "EE Console").c_str(),
		TR("Writes debug messages from the game's EE code to the console."), "Logging", "EnableEEConsole", true);
	DrawToggleSetting(bsi, Title("\uF2DB", "IOP Console").c_str(),
		TR("Writes debug messages from the game's IOP code to the console."), "Logging", "EnableIOPConsole", true);
	DrawToggleSetting(bsi, Title("\uF51F", "CDVD Verbose Reads").c_str(), TR("Logs disc reads from games."), "EmuCore",
		"CdvdVerboseReads", false);

	// Shared by the EE row and both vector unit rows, as is the clamping text after it, so an edit
	// to either changes three rows.
	const char* rounding_help =
		TR("Determines how the results of floating-point operations are rounded. Some games need specific settings.");
	const char* clamping_help =
		TR("Determines how out-of-range floating point numbers are handled. Some games need specific settings.");

	MenuHeading(TR("Emotion Engine"));
	DrawIntListSetting(bsi, Title("\uF1EC", "Rounding Mode").c_str(), rounding_help, "EmuCore/CPU", "FPU.Roundmode", 3,
		ee_rounding_mode_settings, std::size(ee_rounding_mode_settings), true);
	// Division has its own key and its own default, position 0, where the other rounding rows
	// default to position 3.
	DrawIntListSetting(bsi, Title("\uF1EC", "Division Rounding Mode").c_str(),
		TR("Determines how the results of floating-point division is rounded. Some games need specific settings."), "EmuCore/CPU",
		"FPUDiv.Roundmode", 0, ee_div_rounding_mode_settings, std::size(ee_div_rounding_mode_settings), true);
	// The -1 selects the floating-point unit's keys and table; the vector unit rows further down
	// pass 0 and 1.
	DrawClampingModeSetting(bsi, Title("\uF6AD", "Clamping Mode").c_str(), clamping_help, -1);
	DrawToggleSetting(bsi, Title("\uF135", "Enable Recompiler").c_str(),
		TR("Performs just-in-time binary translation of 64-bit MIPS-IV machine code to native code."), "EmuCore/CPU/Recompiler",
		"EnableEE", true);
	DrawToggleSetting(bsi, Title("\uF1C0", "Enable Cache (Slow)").c_str(), TR("Enables simulation of the EE's cache. Slow."),
		"EmuCore/CPU/Recompiler", "EnableEECache", false);
	DrawToggleSetting(bsi, Title("\uF2F1", "INTC Spin Detection").c_str(),
		TR("Huge speedup for some games, with almost no compatibility side effects."), "EmuCore/Speedhacks", "IntcStat", true);
	DrawToggleSetting(bsi, Title("\uF2F1", "Wait Loop Detection").c_str(),
		TR("Moderate speedup for some games, with no known side effects."), "EmuCore/Speedhacks", "WaitLoop", true);
	DrawToggleSetting(bsi, Title("\uF538", "Enable Fast Memory Access").c_str(),
		TR("Uses backpatching to avoid register flushing on every memory access."), "EmuCore/CPU/Recompiler", "EnableFastmem",
		true);
	DrawToggleSetting(bsi, Title("\uF04C", "Pause On TLB Miss").c_str(),
		TR("Pauses the virtual machine when a TLB miss occurs, instead of ignoring it and continuing."), "EmuCore/CPU/Recompiler",
		"PauseOnTLBMiss", false);
	DrawToggleSetting(bsi, Title("\uF538", "Enable Extended RAM (Dev Console)").c_str(),
		TR("Exposes additional memory to the virtual machine, expanding the EE and IOP memory to 128MB and 8MB respectively."),
		"EmuCore/CPU", "ExtraMemory", false);

	const char* vu_recompiler_help = TR("New Vector Unit recompiler with much improved compatibility. Recommended.");
	MenuHeading(TR("Vector Units"));
	DrawIntListSetting(bsi, Title("\uF1EC", "VU0 Rounding Mode").c_str(), rounding_help, "EmuCore/CPU", "VU0.Roundmode", 3,
		ee_rounding_mode_settings, std::size(ee_rounding_mode_settings), true);
	DrawClampingModeSetting(bsi, Title("\uF6AD", "VU0 Clamping Mode").c_str(), clamping_help, 0);
	DrawIntListSetting(bsi, Title("\uF1EC", "VU1 Rounding Mode").c_str(), rounding_help, "EmuCore/CPU", "VU1.Roundmode", 3,
		ee_rounding_mode_settings, std::size(ee_rounding_mode_settings), true);
	DrawClampingModeSetting(bsi, Title("\uF6AD", "VU1 Clamping Mode").c_str(), clamping_help, 1);
	DrawToggleSetting(bsi, Title("\uF135", "Enable VU0 Recompiler (Micro Mode)").c_str(), vu_recompiler_help,
		"EmuCore/CPU/Recompiler", "EnableVU0", true);
	DrawToggleSetting(
		bsi, Title("\uF135", "Enable VU1 Recompiler").c_str(), vu_recompiler_help, "EmuCore/CPU/Recompiler", "EnableVU1", true);
	DrawToggleSetting(bsi, Title("\uF024", "mVU Flag Hack").c_str(),
		TR("Good speedup and high compatibility, may cause graphical errors."), "EmuCore/Speedhacks", "vuFlagHack", true);
	DrawToggleSetting(bsi, Title("\uF0E7", "Enable Instant VU1").c_str(),
		TR("Runs VU1 instantly. Provides a modest speed improvement in most games. Safe for most games, but a few games may exhibit graphical "
		   "errors."),
		"EmuCore/Speedhacks", "vu1Instant", true);

	// The I/O processor's row shares the EE's title; the hidden suffix keeps the two rows apart.
	MenuHeading(TR("I/O Processor"));
	DrawToggleSetting(bsi, (Title("\uF135", "Enable Recompiler") + "##iop_recompiler").c_str(),
		TR("Performs just-in-time binary translation of 32-bit MIPS-I machine code to native code."), "EmuCore/CPU/Recompiler",
		"EnableIOP", true);

	MenuHeading(TR("Compatibility"));
	DrawToggleSetting(bsi, Title("\uF0AD", "Enable Game Fixes").c_str(),
		TR("Automatically loads and applies fixes to known problematic games on game start."), "EmuCore", "EnableGameFixes",
		true);
	DrawToggleSetting(bsi, Title("\uF1E6", "Enable Compatibility Patches").c_str(),
		TR("Automatically loads and applies compatibility patches to known problematic games."), "EmuCore", "EnablePatches",
		true);

	MenuHeading(TR("Save State Management"));
	DrawIntListSetting(bsi, Title("\uF1C6", "Compression Method").c_str(), TR("Sets the compression algorithm for savestate."),
		"EmuCore", "SavestateCompressionType", 2, s_savestate_compression_type, std::size(s_savestate_compression_type), true);
	DrawIntListSetting(bsi, Title("\uF1C6", "Compression Level").c_str(), TR("Sets the compression level for savestate."),
		"EmuCore", "SavestateCompressionRatio", 1, s_savestate_compression_ratio, std::size(s_savestate_compression_ratio), true);

	MenuHeading(TR("Graphics"));
	DrawToggleSetting(bsi, Title("\uF188", "Use Debug Device").c_str(), TR("Enables API-level validation of graphics commands."),
		"EmuCore/GS", "UseDebugDevice", false);
	DrawToggleSetting(bsi, Title("\uF188", "Use Debug Blend").c_str(),
		TR("Forces SW blending and disables several optimizations."), "EmuCore/GS", "UseDebugBlend", false);

	MenuHeading(TR("PINE Settings"));
	DrawToggleSetting(bsi, Title("\uF0C1", "Enable PINE").c_str(),
		TR("Enables the PINE Inter-Process Communication system, allowing external programs to interact with the emulator."),
		"EmuCore", "EnablePINE", false);
	// Read after the toggle's row has run, and from the effective setting rather than from the
	// layer alone, so that a game's page can follow a value it does not store itself. The result
	// decides whether the slot row is enabled.
	const bool pine_enabled = GetEffectiveBoolSetting(bsi, "EmuCore", "EnablePINE", false);
	// The slot starts at 28011 and is limited to 1024 through 65535, the highest port number there
	// is, in steps of 1.
	DrawIntSpinBoxSetting(bsi, Title("\uF1E6", "PINE Slot").c_str(), TR("The network port slot used for PINE IPC connections."),
		"EmuCore", "PINESlot", 28011, 1024, 65535, 1, "%d", pine_enabled);

	EndMenuButtons();
}

// Draws one toggle per entry of s_game_fixes in table order, so adding a fix to the page takes
// only a new table entry.
void FullscreenUI::DrawGameFixesSettingsPage()
{
	SettingsInterface* bsi = GetEditingSettingsInterface();

	BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
	MenuHeading(TR("Game Fixes"));
	// The press result is ignored: this row is there only to show the warning text.
	ActiveButton(
		TR("Game fixes should not be modified unless you are aware of what each option does and the implications of doing so."),
		false, false, 26.0f, g_large_font);
	for (const GameFixRow& row : s_game_fixes)
	{
		// Every fix defaults to off, so a key that is not stored leaves the fix disabled.
		DrawToggleSetting(bsi, Title(row.icon, row.title).c_str(), TR(row.summary), "EmuCore/Gamefixes", row.key, false,
			row.enabled, true, 50.0f, g_large_font, g_medium_font);
	}
	EndMenuButtons();
}
