// The settings window's BIOS, emulation, on-screen display, audio and folder pages: rows of the
// setting widgets over the editing layer.
#include "FullscreenUI.h"
#include "FullscreenUI_Settings.h"
#include "ImGuiFullscreen.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "wexlo/emu/IOP/BiosTools.h"
#include "wexlo/config/Host.h"
#include "wexlo/config/Config.h"
#include "spu2/audio/AudioStream.h"
#include "wexlo/config/EmuFolders.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
	using namespace ImGuiFullscreen;
	using FullscreenUI::GetEditingSettingsInterface;
	using FullscreenUI::GetEffectiveBoolSetting;
	using FullscreenUI::IsEditingGameSettings;

	// Draws five settings pages, each a single pass that opens a button list, draws its rows
	// against the layer being edited and closes the list again. Most rows are widgets that are
	// given a section, key and default and do the reading and writing themselves; the pages add
	// the rules between rows, reading a setting to lock or hide others. Where a page writes a
	// value itself, it marks the layer as changed afterwards. Dialog callbacks outlive the draw
	// that opened them, so they carry only the game flag and their own data, and fetch the layer
	// again under the settings lock.
	const char* TR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	// A row's title: its icon, a blank and the translated label.
	std::string Title(const char* icon, const char* label)
	{
		// The string is a temporary at the call sites, so the pointer from its c_str() is good
		// only for the widget call it is passed to.
		return fmt::format("{} {}", icon, TR(label));
	}

	// Gives the pages one common row layout. Each call must be matched by EndMenuButtons at the
	// end of the page.
	void BeginPage()
	{
		BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
	}

	// Labels for s_speed_values, matched by position. The frame rates are the scalar times 60 and
	// times 50 with the fraction dropped: 0.75 gives 45 and 37.5, shown as 37.
	constexpr const char* s_speed_entries[] = {"2% [1 FPS (NTSC) / 1 FPS (PAL)]", "10% [6 FPS (NTSC) / 5 FPS (PAL)]",
		"25% [15 FPS (NTSC) / 12 FPS (PAL)]", "50% [30 FPS (NTSC) / 25 FPS (PAL)]", "75% [45 FPS (NTSC) / 37 FPS (PAL)]",
		"90% [54 FPS (NTSC) / 45 FPS (PAL)]", "100% [60 FPS (NTSC) / 50 FPS (PAL)]", "110% [66 FPS (NTSC) / 55 FPS (PAL)]",
		"120% [72 FPS (NTSC) / 60 FPS (PAL)]", "150% [90 FPS (NTSC) / 75 FPS (PAL)]", "175% [105 FPS (NTSC) / 87 FPS (PAL)]",
		"200% [120 FPS (NTSC) / 100 FPS (PAL)]", "300% [180 FPS (NTSC) / 150 FPS (PAL)]", "400% [240 FPS (NTSC) / 200 FPS (PAL)]",
		"500% [300 FPS (NTSC) / 250 FPS (PAL)]", "1000% [600 FPS (NTSC) / 500 FPS (PAL)]"};
	// The scalars that are stored. The defaults the speed rows use, 1.0, 2.0 and 0.5, are all
	// among them, so an untouched setting matches an entry.
	constexpr float s_speed_values[] = {
		0.02f, 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 1.0f, 1.1f, 1.2f, 1.5f, 1.75f, 2.0f, 3.0f, 4.0f, 5.0f, 10.0f};
	// Stops the build if a label is added without its scalar, since the widget is given only one
	// length for both arrays.
	static_assert(std::size(s_speed_entries) == std::size(s_speed_values));

	// Seven steps around the default in the middle: the row passes -3 as the value of the first
	// entry, so the stored numbers run from -3 to 3 and 0 is "100% Speed (Default)".
	constexpr const char* s_ee_cycle_rate_settings[] = {
		"50% Speed", "60% Speed", "75% Speed", "100% Speed (Default)", "130% Speed", "180% Speed", "300% Speed"};
	// The position is the stored value, 0 to 3.
	constexpr const char* s_ee_cycle_skip_settings[] = {
		"Normal (Default)", "Mild Underclock", "Moderate Underclock", "Maximum Underclock"};
	// The position is the number of queued frames. Entry 0 is the state that the optimal frame
	// pacing toggle below also stands for.
	constexpr const char* s_queue_entries[] = {"0 Frames (Hard Sync)", "1 Frame", "2 Frames", "3 Frames"};

	// "2000" to "2099", built on the first draw.
	std::array<std::array<char, 5>, 100> s_year_texts;
	// Points into s_year_texts, in the form the list widget takes. Both arrays have static
	// storage, so the pointers stay good between draws.
	std::array<const char*, 100> s_year_list;
	bool s_year_list_built = false;

	// Has to run before the year row is drawn, because until then s_year_list holds null pointers.
	// The emulation page calls it on each draw and the flag makes the later calls return at once.
	void BuildYearList()
	{
		if (s_year_list_built)
			return;
		for (int i = 0; i < 100; i++)
		{
			// Four digits and the terminator fill the five characters exactly. Position 0 becomes
			// "2000" and position 99 "2099".
			std::snprintf(s_year_texts[i].data(), s_year_texts[i].size(), "%d", 2000 + i);
			s_year_list[i] = s_year_texts[i].data();
		}
		s_year_list_built = true;
	}
} // namespace

// The BIOS is kept as a bare file name, with the empty string standing for automatic choice. The
// search directory is a separate setting, so moving the folder leaves the chosen name as it is.
void FullscreenUI::DrawBIOSSettingsPage()
{
	SettingsInterface* bsi = GetEditingSettingsInterface();
	const bool game = IsEditingGameSettings(bsi);
	BeginPage();

	MenuHeading(TR("BIOS Configuration"));
	DrawFolderSetting(bsi, Title("\uF07C", "Change Search Directory").c_str(), "Folders", "Bios", EmuFolders::Bios);

	// Read from the edited layer; a missing key and an empty one both show as "Automatic".
	const std::string bios = bsi->GetStringValue("Filenames", "BIOS");
	if (MenuButtonWithValue(Title("\u235E", "BIOS Selection").c_str(),
			TR("Changes the BIOS image used to start future sessions."), bios.empty() ? TR("Automatic") : bios.c_str()))
	{
		// The folder is listed and its files read only now, never while the page is merely drawn.
		ChoiceDialogOptions entries;
		// Runs in step with entries: values[i] is what gets stored when entries[i] is picked, so
		// the two must always grow together.
		std::vector<std::string> values;
		entries.emplace_back(TR("Automatic"), bios.empty());
		// The empty name that belongs to the "Automatic" entry.
		values.emplace_back();

		FileSystem::FindResultsArray files;
		FileSystem::FindFiles(EmuFolders::Bios.c_str(), "*", FINDFILES_FILES | FINDFILES_HIDDEN, &files);
		for (const FILESYSTEM_FIND_DATA& file : files)
		{
			u32 version, region;
			std::string description, zone;
			// Files that are not recognised as a BIOS are left out of both lists. For the others
			// this call also fills in the description shown in the entry.
			if (!IsBIOS(file.file_name.c_str(), version, description, region, zone))
				continue;
			// The directory is stripped so that the name can be compared with the stored one and
			// saved in the same form. If the stored name is not in the folder, no entry is marked
			// as current.
			const std::string name(Path::GetFileName(file.file_name));
			entries.emplace_back(fmt::format("{} ({})", description, name), name == bios);
			values.push_back(name);
		}

		OpenChoiceDialog(TR("BIOS Selection"), false, std::move(entries),
			[game, values = std::move(values)](s32 index, const std::string&, bool)
			{
				// A negative index means nothing was picked, so the setting stays untouched.
				if (index < 0)
					return;
				// The callback runs after this draw, so the layer is looked up again under the
				// lock rather than captured as a pointer.
				auto lock = Host::GetSettingsLock();
				SettingsInterface* si = GetEditingSettingsInterface(game);
				si->SetStringValue("Filenames", "BIOS", values[index].c_str());
				SetSettingsChanged(si);
				// The confirm button's side can follow the BIOS's region.
				ApplyLayoutSettings(si);
				CloseChoiceDialog();
			});
	}

	MenuHeading(TR("Fast Boot Options"));
	DrawToggleSetting(bsi, Title("\uF050", "Fast Boot").c_str(), TR("Skips the intro screen, and bypasses region checks."),
		"EmuCore", "EnableFastBoot", true);
	// The default here has to equal the toggle's, or a missing key would show fast boot on while
	// locking the row that depends on it. The same holds for the other settings read back on these
	// pages.
	const bool fast_boot = GetEffectiveBoolSetting(bsi, "EmuCore", "EnableFastBoot", true);
	DrawToggleSetting(bsi, Title("\uF04E", "Fast Forward Boot").c_str(),
		TR("Removes emulation speed throttle until the game starts to reduce startup time."), "EmuCore",
		"EnableFastBootFastForward", false, fast_boot);

	EndMenuButtons();
}

// A few rows appear only for a game's settings: fast CDVD and the whole clock section. The others
// are the same for the global settings and for a game.
void FullscreenUI::DrawEmulationSettingsPage()
{
	BuildYearList();
	SettingsInterface* bsi = GetEditingSettingsInterface();
	const bool game = IsEditingGameSettings(bsi);
	BeginPage();

	MenuHeading(TR("Speed Control"));
	DrawFloatListSetting(bsi, Title("\uF04B", "Normal Speed").c_str(), TR("Sets the speed when running without fast forwarding."),
		"Framerate", "NominalScalar", 1.0f, s_speed_entries, s_speed_values, std::size(s_speed_entries), true);
	DrawFloatListSetting(bsi, Title("\uF050", "Fast-Forward Speed").c_str(),
		TR("Sets the speed when using the fast forward hotkey."), "Framerate", "TurboScalar", 2.0f, s_speed_entries,
		s_speed_values, std::size(s_speed_entries), true);
	DrawFloatListSetting(bsi, Title("\u237A", "Slow-Motion Speed").c_str(),
		TR("Sets the speed when using the slow motion hotkey."), "Framerate", "SlomoScalar", 0.5f, s_speed_entries,
		s_speed_values, std::size(s_speed_entries), true);

	MenuHeading(TR("System Settings"));
	// The -3 is the value of the first entry, so a stored 0 selects position 3 and a stored -3
	// selects "50% Speed".
	DrawIntListSetting(bsi, Title("\uF625", "EE Cycle Rate").c_str(),
		TR("Underclocks or overclocks the emulated Emotion Engine CPU."), "EmuCore/Speedhacks", "EECycleRate", 0,
		s_ee_cycle_rate_settings, std::size(s_ee_cycle_rate_settings), true, -3);
	DrawIntListSetting(bsi, Title("\uE097", "EE Cycle Skipping").c_str(),
		TR("Makes the emulated Emotion Engine skip cycles. Only a small subset of games benefit from it. Most of the time it's harmful to "
		   "performance."),
		"EmuCore/Speedhacks", "EECycleSkip", 0, s_ee_cycle_skip_settings, std::size(s_ee_cycle_skip_settings), true, 0);
	DrawToggleSetting(bsi, Title("\uF0C0", "Enable Multithreaded VU1 (MTVU)").c_str(),
		TR("Generally a speedup on CPUs with 4 or more cores. Safe for most games, but a few are incompatible and may hang."),
		"EmuCore/Speedhacks", "vuThread", false);
	DrawToggleSetting(bsi, Title("\uE51F", "Enable Thread Pinning").c_str(),
		TR("Pins emulation threads to CPU cores to potentially improve performance/frame time variance."), "EmuCore",
		"EnableThreadPinning", false);
	DrawToggleSetting(bsi, Title("\uF5A5", "Enable Cheats").c_str(), TR("Enables loading cheats from pnach files."), "EmuCore",
		"EnableCheats", false);
	DrawToggleSetting(bsi, Title("\uF0A0", "Enable Host Filesystem").c_str(),
		TR("Enables access to files from the host: namespace in the virtual machine."), "EmuCore", "HostFs", false);
	if (game)
	{
		DrawToggleSetting(bsi, Title("\uF51F", "Enable Fast CDVD").c_str(),
			TR("Fast disc access, less loading times. Not recommended."), "EmuCore/Speedhacks", "fastCDVD", false);
	}
	DrawToggleSetting(bsi, Title("\uF51F", "Enable CDVD Precaching").c_str(),
		TR("Loads the disc image into RAM before starting the virtual machine."), "EmuCore", "CdvdPrecache", false);

	if (game)
	{
		MenuHeading(TR("Real-Time Clock"));
		DrawToggleSetting(bsi, Title("\uF017", "Manually Set Real-Time Clock").c_str(),
			TR("Uses a fixed date/time for the virtual PS2 instead of the host clock. Applied on boot only."), "EmuCore",
			"ManuallySetRealTimeClock", false);
		// The date and time rows stay visible but locked until the manual clock is on.
		const bool manual_clock = GetEffectiveBoolSetting(bsi, "EmuCore", "ManuallySetRealTimeClock", false);
		// What is stored is the position in the list, that is, the years since 2000: "2024" is
		// kept as 24, and the default 0 is 2000.
		DrawIntListSetting(bsi, Title("\uF133", "Year").c_str(), TR("Calendar year for the virtual PS2 RTC."), "EmuCore",
			"RtcYear", 0, s_year_list.data(), s_year_list.size(), false, 0, manual_clock);
		// Month and day count from 1, unlike the year, so their stored numbers are the ones shown.
		DrawIntRangeSetting(bsi, Title("\uF133", "Month").c_str(), TR("Month of the year (1-12)."), "EmuCore", "RtcMonth", 1, 1,
			12, "%d", manual_clock);
		DrawIntRangeSetting(bsi, Title("\uF133", "Day").c_str(), TR("Day of the month (1-31)."), "EmuCore", "RtcDay", 1, 1, 31,
			"%d", manual_clock);
		DrawIntRangeSetting(bsi, Title("\uF017", "Hour").c_str(), TR("Hour of the day (0-23)."), "EmuCore", "RtcHour", 0, 0, 23,
			"%d", manual_clock);
		DrawIntRangeSetting(bsi, Title("\uF017", "Minute").c_str(), TR("Minute of the hour (0-59)."), "EmuCore", "RtcMinute", 0,
			0, 59, "%d", manual_clock);
		DrawIntRangeSetting(bsi, Title("\uF017", "Second").c_str(), TR("Second of the minute (0-59)."), "EmuCore", "RtcSecond", 0,
			0, 59, "%d", manual_clock);
	}

	MenuHeading(TR("Frame Pacing / Latency Control"));
	// Only the edited layer says whether frames are paced optimally: a game's file without the key is
	// off, whatever the global settings hold.
	int queue_size = 0;
	// GetIntValue reports whether the key exists, so a missing key is told apart from a stored 0:
	// without the key the toggle is off, with a 0 it is on.
	bool optimal_frame_pacing = bsi->GetIntValue("EmuCore/GS", "VsyncQueueSize", &queue_size) && queue_size == 0;
	// Locked while pacing is optimal, since this row and the toggle below write the same key.
	DrawIntListSetting(bsi, Title("\uF1DA", "Maximum Frame Latency").c_str(),
		TR("Sets the number of frames which can be queued."), "EmuCore/GS", "VsyncQueueSize", 2, s_queue_entries,
		std::size(s_queue_entries), true, 0, !optimal_frame_pacing);
	if (ToggleButton(Title("\u237D", "Optimal Frame Pacing").c_str(),
			TR("Synchronize EE and GS threads after each frame. Lowest input latency, but increases system requirements."),
			&optimal_frame_pacing))
	{
		// Switching off writes 2, the latency row's default, and not the earlier number: a queue
		// of 3 that is switched to optimal and back ends up as 2.
		bsi->SetIntValue("EmuCore/GS", "VsyncQueueSize", optimal_frame_pacing ? 0 : 2);
		SetSettingsChanged(bsi);
	}
	DrawToggleSetting(bsi, Title("\uE4BB", "Vertical Sync (VSync)").c_str(),
		TR("Synchronizes frame presentation with host refresh."), "EmuCore/GS", "VsyncEnable", false);
	DrawToggleSetting(bsi, Title("\u237F", "Sync to Host Refresh Rate").c_str(),
		TR("Speeds up emulation so that the guest refresh rate matches the host."), "EmuCore/GS", "SyncToHostRefreshRate", false);
	// Host timing needs both vsync and the refresh rate sync, so either one being off locks the
	// row. Both are read with the defaults their own toggles use.
	const bool host_timing_possible = GetEffectiveBoolSetting(bsi, "EmuCore/GS", "VsyncEnable", false) &&
		GetEffectiveBoolSetting(bsi, "EmuCore/GS", "SyncToHostRefreshRate", false);
	DrawToggleSetting(bsi, Title("\u237C", "Use Host VSync Timing").c_str(),
		TR("Disables WEXLO's internal frame timing, and uses host vsync instead."), "EmuCore/GS", "UseVSyncForTiming", false,
		host_timing_possible);

	EndMenuButtons();
}

namespace
{
	// Positions as shown, in the order of the numbers that stand for them.
	constexpr const char* s_osd_position_options[] = {"None", "Top Left", "Top Center", "Top Right", "Center Left", "Center",
		"Center Right", "Bottom Left", "Bottom Center", "Bottom Right"};
	// Each number is its own position in the list, kept as text because the rows are string lists.
	// The defaults below, "1" and "3", are therefore "Top Left" and "Top Right".
	constexpr const char* s_osd_position_values[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
	static_assert(std::size(s_osd_position_options) == std::size(s_osd_position_values));
} // namespace

// Most of the page is driven by two tables of toggles. They are split so that the patches row, the
// one toggle here that can be locked, is drawn between them.
void FullscreenUI::DrawOSDSettingsPage()
{
	SettingsInterface* bsi = GetEditingSettingsInterface();
	const bool game = IsEditingGameSettings(bsi);
	BeginPage();
	MenuHeading(TR("On-Screen Display"));

	// The scale is a percentage from 25 to 500 in steps of 1. The doubled percent sign in the
	// format prints as one.
	DrawIntSpinBoxSetting(bsi, Title("\uF002", "OSD Scale").c_str(),
		TR("Determines how large the on-screen messages and monitors are."), "EmuCore/GS", "OsdScale", 100, 25, 500, 1,
		TR("%d%%"));
	DrawIntSpinBoxSetting(bsi, Title("\uF84C", "OSD Margin").c_str(),
		TR("Determines the distance in pixels from the edges of the screen for OSD elements."), "EmuCore/GS", "OsdMargin", 10, 0,
		100, 1, TR("%dpx"));
	DrawStringListSetting(bsi, Title("\uF075", "OSD Messages Position").c_str(),
		TR("Determines where on-screen display messages are positioned."), "EmuCore/GS", "OsdMessagesPos", "1",
		s_osd_position_options, s_osd_position_values, std::size(s_osd_position_options), true);
	DrawStringListSetting(bsi, Title("\uF080", "OSD Performance Position").c_str(),
		TR("Determines where performance statistics are positioned."), "EmuCore/GS", "OsdPerformancePos", "3",
		s_osd_position_options, s_osd_position_values, std::size(s_osd_position_options), true);

	// The override in the edited layer alone; an empty one means the bundled font.
	std::string font_override;
	// Both tests are needed: a key that is present but empty does not count as an override, so the
	// clear button stays hidden for it.
	const bool has_override = bsi->GetStringValue("EmuCore/GS", "OsdFontPath", &font_override) && !font_override.empty();
	// Without an override the summary shows the resolved path of the bundled font, so the row
	// names a font either way.
	const std::string font_summary =
		has_override ? font_override : EmuFolders::GetOverridableResourcePath("fonts/RobotoMono-Medium.ttf");
	if (MenuButton(Title("\uF031", "OSD Font File").c_str(), font_summary.c_str()))
	{
		// The selector starts in the directory of the current override, or with an empty start
		// path if there is none. An empty path in the callback leaves the stored font alone.
		OpenFileSelector(
			TR("Select OSD Font"), false,
			[game](const std::string& path)
			{
				auto lock = Host::GetSettingsLock();
				SettingsInterface* si = GetEditingSettingsInterface(game);
				if (!path.empty())
					si->SetStringValue("EmuCore/GS", "OsdFontPath", path.c_str());
				// Marked even when nothing was chosen: the frame then saves the settings unchanged.
				SetSettingsChanged(si);
				CloseFileSelector();
			},
			{"*.ttf", "*.ttc", "*.otf", "*.otc"}, has_override ? std::string(Path::GetDirectory(font_override)) : std::string());
	}
	// The test comes first, so the button is neither drawn nor clickable without an override. A
	// click deletes the key instead of storing an empty path, which leaves the layer with no
	// opinion of its own.
	if (has_override && MenuButton(Title("\uF00D", "Clear OSD Font Override").c_str(), TR("Use default bundled font")))
	{
		bsi->DeleteValue("EmuCore/GS", "OsdFontPath");
		SetSettingsChanged(bsi);
	}

	// One row of the toggle tables. The label and summary are kept in English and translated at
	// each draw, which is what allows the tables to be compile-time constants.
	struct OSDToggle
	{
		const char* icon;
		const char* label;
		const char* summary;
		const char* section;
		const char* key;
		// Used when the key is missing.
		bool default_value;
	};
	// Drawn in this order, ahead of the patches row. "Show Settings" comes last so that it sits
	// right above the row it unlocks.
	static constexpr OSDToggle before_patches[] = {
		{"\uF032", "Bold OSD Text", "Draws OSD text with heavier weight for improved readability.", "EmuCore/GS", "OsdBoldText",
			true},
		{"\uF387", "Show WEXLO Version", "Shows the current WEXLO version.", "EmuCore/GS", "OsdShowVersion", false},
		{"\uF62A", "Show Speed Percentages", "Shows the current emulation speed of the system as a percentage.", "EmuCore/GS",
			"OsdShowSpeed", false},
		{"\uF008", "Show FPS", "Shows the number of internal video frames displayed per second by the system.", "EmuCore/GS",
			"OsdShowFPS", false},
		{"\uE131", "Show VPS", "Shows the number of Vsyncs performed per second by the system.", "EmuCore/GS", "OsdShowVPS",
			false},
		{"\u237F", "Show Resolution", "Shows the internal resolution of the game.", "EmuCore/GS", "OsdShowResolution", false},
		{"\uE4E5", "Show Hardware Info", "Shows the current system CPU and GPU information.", "EmuCore/GS", "OsdShowHardwareInfo",
			false},
		{"\uF200", "Show GS Statistics", "Shows statistics about the emulated GS such as primitives and draw calls.",
			"EmuCore/GS", "OsdShowGSStats", false},
		{"\u235D", "Show CPU Usage", "Shows the host's CPU utilization based on threads.", "EmuCore/GS", "OsdShowCPU", false},
		{"\uF03E", "Show GPU Usage", "Shows the host's GPU utilization.", "EmuCore/GS", "OsdShowGPU", false},
		{"\uF04B", "Show Status Indicators",
			"Shows indicators when fast forwarding, pausing, and other abnormal states are active.", "EmuCore/GS",
			"OsdShowIndicators", true},
		{"\uF03E", "Show GPU Pipeline Statistics", "Shows the host's GPU pipeline statistics.", "EmuCore/GS", "OsdShowGPUStats",
			false},
		{"\u237D", "Show Frame Times", "Shows a visual history of frame times.", "EmuCore/GS", "OsdShowFrameTimes", false},
		{"\uF1DE", "Show Settings", "Shows the current configuration in the bottom-right corner of the display.", "EmuCore/GS",
			"OsdShowSettings", false},
	};
	static constexpr OSDToggle after_patches[] = {
		{"\u2360", "Show Inputs", "Shows the current controller state of the system in the bottom-left corner of the display.",
			"EmuCore/GS", "OsdShowInputs", false},
		{"\uF03D", "Show Video Capture Status", "Shows the status of the currently active video capture.", "EmuCore/GS",
			"OsdShowVideoCapture", true},
		{"\uF11C", "Show Input Recording Status", "Shows the status of the currently active input recording.", "EmuCore/GS",
			"OsdShowInputRec", true},
		{"\uF302", "Show Texture Replacement Status", "Shows the number of dumped and loaded texture replacements on the OSD.",
			"EmuCore/GS", "OsdShowTextureReplacements", true},
		{"\uF071", "Warn About Unsafe Settings", "Displays warnings when settings are enabled which may break games.", "EmuCore",
			"WarnAboutUnsafeSettings", true},
	};
	// Draws one table entry against the captured layer. It is called only during this draw, so
	// holding the raw pointer is fine here, unlike in the font callback.
	const auto toggle = [bsi](const OSDToggle& t, bool enabled)
	{ DrawToggleSetting(bsi, Title(t.icon, t.label).c_str(), TR(t.summary), t.section, t.key, t.default_value, enabled); };
	for (const OSDToggle& t : before_patches)
		toggle(t, true);
	// Only the edited layer's own "Show Settings" enables the patch count, which is drawn with them.
	bool show_settings = false;
	// The key must exist and be true. It is read after the table holding its toggle has been
	// drawn.
	const bool settings_shown = bsi->GetBoolValue("EmuCore/GS", "OsdShowSettings", &show_settings) && show_settings;
	toggle({"\uF6E3", "Show Patches",
			   "Shows the amount of currently active patches/cheats on the bottom-right corner of the display.", "EmuCore/GS",
			   "OsdshowPatches", false},
		settings_shown);
	for (const OSDToggle& t : after_patches)
		toggle(t, true);

	EndMenuButtons();
}

// Has no dialogs of its own, so it needs no game flag; each row is left to a widget.
void FullscreenUI::DrawAudioSettingsPage()
{
	SettingsInterface* bsi = GetEditingSettingsInterface();
	BeginPage();

	MenuHeading(TR("Audio Control"));
	// Both volumes run from 0 to 200 percent, so they can go up to twice the default of 100.
	DrawIntRangeSetting(bsi, Title("\uF028", "Standard Volume").c_str(),
		TR("Controls the volume of the audio played on the host at normal speed."), "SPU2/Output", "StandardVolume", 100, 0, 200,
		"%d%%");
	DrawIntRangeSetting(bsi, Title("\uF050", "Fast Forward Volume").c_str(),
		TR("Controls the volume of the audio played on the host when fast forwarding."), "SPU2/Output", "FastForwardVolume", 100,
		0, 200, "%d%%");
	DrawToggleSetting(bsi, Title("\uF6A9", "Mute All Sound").c_str(),
		TR("Prevents the emulator from producing any audible sound."), "SPU2/Output", "OutputMuted", false);

	MenuHeading(TR("Backend Settings"));
	// The enum rows take functions to turn text into the enumerator, the enumerator into its name,
	// and the enumerator into the text for display. Count closes the range, so it has to stay the
	// last enumerator.
	DrawEnumSetting(bsi, Title("\uF026", "Backend").c_str(),
		TR("Determines how audio frames produced by the emulator are submitted to the host."), "SPU2/Output", "Backend",
		AudioBackend::Cubeb, &AudioStream::ParseBackendName, &AudioStream::GetBackendName, &AudioStream::GetBackendDisplayName,
		AudioBackend::Count);
	DrawEnumSetting(bsi, Title("\u2367", "Expansion Mode").c_str(),
		TR("Determines how audio is expanded from stereo to surround for supported games."), "SPU2/Output", "ExpansionMode",
		AudioExpansionMode::Disabled, &AudioStream::ParseExpansionMode, &AudioStream::GetExpansionModeName,
		&AudioStream::GetExpansionModeDisplayName, AudioExpansionMode::Count);
	DrawEnumSetting(bsi, Title("\uE4BB", "Synchronization").c_str(),
		TR("Changes when SPU samples are generated relative to system emulation."), "SPU2/Output", "SyncMode",
		SPU2SyncMode::TimeStretch, &WexloConfig::SPU2Options::ParseSyncMode, &WexloConfig::SPU2Options::GetSyncModeName,
		&WexloConfig::SPU2Options::GetSyncModeDisplayName, SPU2SyncMode::Count);
	DrawIntRangeSetting(bsi, Title("\uE4CF", "Buffer Size").c_str(),
		TR("Determines the amount of audio buffered before being pulled by the host API."), "SPU2/Output", "BufferMS", 50, 10,
		500, TR("%d ms"));
	// Decided before the toggle below is drawn: a change shows or hides the row from the next frame.
	if (!GetEffectiveBoolSetting(bsi, "SPU2/Output", "OutputLatencyMinimal", false))
	{
		// Left out altogether rather than locked, so the rows below move up while minimal latency
		// is on.
		DrawIntRangeSetting(bsi, Title("\uE06F", "Output Latency").c_str(),
			TR("Determines how much latency there is between the audio being picked up by the host API, and played through speakers."),
			"SPU2/Output", "OutputLatencyMS", 20, 1, 500, TR("%d ms"));
	}
	DrawToggleSetting(bsi, Title("\uF2F2", "Minimal Output Latency").c_str(),
		TR("When enabled, the minimum supported output latency will be used for the host API."), "SPU2/Output",
		"OutputLatencyMinimal", false);

	EndMenuButtons();
}

// Lists the data folders in one table. The BIOS folder is not among them, as its row is on the
// BIOS page.
void FullscreenUI::DrawFoldersSettingsPage()
{
	SettingsInterface* bsi = GetEditingSettingsInterface();
	BeginPage();

	MenuHeading(TR("Data Save Locations"));
	// Built anew on each draw and gone when the page returns.
	const struct
	{
		const char* icon;
		const char* label;
		const char* key;
		// A reference, so each draw passes on the current path without copying it.
		const std::string& folder;
	} folders[] = {
		{"\uF1B3", "Cache Directory", "Cache", EmuFolders::Cache},
		{"\uF302", "Covers Directory", "Covers", EmuFolders::Covers},
		{"\uF030", "Snapshots Directory", "Snapshots", EmuFolders::Snapshots},
		{"\uF0C7", "Save States Directory", "Savestates", EmuFolders::Savestates},
		{"\uF0AD", "Game Settings Directory", "GameSettings", EmuFolders::GameSettings},
		{"\u2360", "Input Profile Directory", "InputProfiles", EmuFolders::InputProfiles},
		{"\u235B", "Cheats Directory", "Cheats", EmuFolders::Cheats},
		{"\uF462", "Patches Directory", "Patches", EmuFolders::Patches},
		{"\uF553", "Texture Replacements Directory", "Textures", EmuFolders::Textures},
		{"\uF03D", "Video Recording Directory", "Videos", EmuFolders::Videos},
	};
	// The key is the folder's name in the "Folders" section and need not match the label: "Save
	// States Directory" is stored as "Savestates".
	for (const auto& f : folders)
		DrawFolderSetting(bsi, Title(f.icon, f.label).c_str(), "Folders", f.key, f.folder);

	MenuHeading(TR("Organization"));
	// Snapshots and videos have separate keys, so either can be sorted by game without the other.
	DrawToggleSetting(bsi, Title("\uF07C", "Save Snapshots in Game-Specific Folders").c_str(),
		TR("Saves snapshots to per-game subfolders instead of a shared folder."), "EmuCore/GS", "OrganizeScreenshotsByGame",
		false);
	DrawToggleSetting(bsi, Title("\uF07C", "Save Video Recordings in Game-Specific Folders").c_str(),
		TR("Saves video recordings to per-game subfolders instead of a shared folder."), "EmuCore/GS",
		"OrganizeVideoCaptureByGame", false);

	EndMenuButtons();
}
