// The global settings window's Interface page: the full-screen interface's theme and background, the
// front end's pause and confirmation rules, the pad's glyphs and button layout, presence, full-screen
// behaviour, and the reset of all settings but the controllers'.
#include "FullscreenUI.h"
#include "FullscreenUI_Settings.h"
#include "wexlo/ImGui/ImGuiAdapter.h"
#include "ImGuiFullscreen.h"

#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "wexlo/Host.h"
#include "wexlo/mtgs/ZADA.h"
#include "wexlo/config/Host.h"
#include "wexlo/config/EmuFolders.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace
{
	// The text itself is the lookup key, in the "FullscreenUI" context, and the lookup happens at
	// each call. That is why the tables on this page can hold plain literals and pass them through
	// here only when a row is drawn.
	const char* FSUI_CSTR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	// Returned by value, so a c_str() taken straight from the call is valid only until the end of
	// that full expression. Code that needs the text for longer keeps the string in a variable
	// first, as LayoutChoiceRow does with its title.
	std::string Label(const char* icon, const char* text)
	{
		return fmt::format("{} {}", icon, FSUI_CSTR(text));
	}

	// What the player reads. An entry is tied to its stored value by index alone, so both tables
	// must be reordered together. The wording here may change freely: index 5 shows "Pizza Time!"
	// while "PizzaBrown" is what gets stored.
	constexpr const char* s_theme_name[] = {"Dark", "Light", "Grey Matter", "Untouched Lagoon", "Baby Pastel", "Pizza Time!",
		"WEXLO Blue", "Scarlet Devil", "Violet Angel", "Cobalt Sky", "AMOLED"};
	// These strings end up in the settings, so renaming one leaves a choice saved earlier without
	// a match.
	constexpr const char* s_theme_value[] = {"Dark", "Light", "GreyMatter", "UntouchedLagoon", "BabyPastel", "PizzaBrown",
		"WEXLOBlue", "ScarletDevil", "VioletAngel", "CobaltSky", "AMOLED"};
	// One count is passed for both tables, so a missing entry has to stop the build. Equal length
	// says nothing about equal order, which remains a matter of care.
	static_assert(std::size(s_theme_name) == std::size(s_theme_value));
	constexpr const char* s_background_mode_names[] = {"Fit", "Fill", "Stretch", "Center", "Tile"};
	constexpr const char* s_background_mode_values[] = {"fit", "fill", "stretch", "center", "tile"};
	constexpr const char* glyph_names[] = {"Automatic", "Xbox", "PlayStation", "Nintendo", "Generic"};
	constexpr const char* glyph_values[] = {"auto", "xbox", "playstation", "nintendo", "generic"};
	constexpr const char* swap_names[] = {"Automatic", "Enabled", "Disabled"};
	// Kept as text and not as a boolean because there is a third state, "auto", beside on and off.
	constexpr const char* swap_values[] = {"auto", "true", "false"};

	// Callback of the file selector. An empty path means nothing was picked: the settings stay as
	// they are and only the selector is closed.
	void OnBackgroundChosen(const std::string& path)
	{
		if (!path.empty())
		{
			{
				// The lock covers both writes and the change mark, so other holders of the lock
				// see the path and the enabled flag change together. The inner block exists to
				// release it before the image is loaded.
				const auto lock = Host::GetSettingsLock();
				SettingsInterface* bsi = Host::Internal::GetBaseSettingsLayer();
				bsi->SetStringValue("UI", "FSUIBackgroundPath", FullscreenUI::MakeDataRootRelative(path).c_str());
				// Picking an image also switches the background on, so no separate step is needed
				// to see it.
				bsi->SetBoolValue("UI", "FSUIBackgroundEnabled", true);
				FullscreenUI::SetSettingsChanged(bsi);
			}
			FullscreenUI::LoadCustomBackground();
		}
		ImGuiFullscreen::CloseFileSelector();
	}

	// A row choosing one of a table's values for a key of the base layer; a choice applies the layout
	// settings at once.
	template <size_t N>
	void LayoutChoiceRow(SettingsInterface* bsi, const char* icon, const char* label, const std::string& summary, const char* key,
		const char* default_value, const char* const (&names)[N], const char* const (&values)[N])
	{
		const std::string stored = bsi->GetStringValue("UI", key, default_value);
		// N is one past the last entry and stands for "no match". With the five glyph styles, a
		// stored value found in no entry leaves index at 5, the row shows "Unknown", and no option
		// in the dialog is preselected.
		size_t index = N;
		for (size_t i = 0; i < N; i++)
		{
			if (stored == values[i])
			{
				index = i;
				break;
			}
		}
		// Used twice, as the row's text and as the dialog's title, so it has to outlive the first
		// call.
		const std::string title = Label(icon, label);
		// True only in the frame in which the row is pressed. Otherwise the function ends here,
		// and the option list is not built at all.
		if (!ImGuiFullscreen::MenuButtonWithValue(
				title.c_str(), summary.c_str(), index < N ? FSUI_CSTR(names[index]) : FSUI_CSTR("Unknown")))
			return;

		ImGuiFullscreen::ChoiceDialogOptions options;
		for (size_t i = 0; i < N; i++)
			options.emplace_back(FSUI_CSTR(names[i]), i == index);
		// The callback runs after this function has returned, so it must not hold on to locals or
		// to bsi. It captures only the key and table pointers, which means callers have to pass
		// string literals and tables of static storage duration.
		ImGuiFullscreen::OpenChoiceDialog(title, false, std::move(options),
			[key, table = &values[0]](s32 choice, const std::string&, bool)
			{
				// Only an entry of the table: a stray index must not read past it.
				if (choice >= 0 && static_cast<size_t>(choice) < N)
				{
					const auto lock = Host::GetSettingsLock();
					// Fetched anew under the lock, at the moment of the choice. Choosing entry 1
					// of the swap table, for example, writes the text "true".
					SettingsInterface* base = Host::Internal::GetBaseSettingsLayer();
					base->SetStringValue("UI", key, table[choice]);
					FullscreenUI::SetSettingsChanged(base);
					// Comes after the write because it works from the layer passed in and would
					// otherwise apply the previous choice.
					FullscreenUI::ApplyLayoutSettings(base);
				}
				// Outside the range check, so a dismissed dialog closes too, without changing a
				// setting.
				ImGuiFullscreen::CloseChoiceDialog();
			});
	}
} // namespace

// Returns as soon as the dialog is open; nothing has been reset by then. A "Yes" passes the work
// to the CPU thread, and that thread passes the outcome on to the GS thread.
void FullscreenUI::DoResetSettings()
{
	ImGuiFullscreen::OpenConfirmMessageDialog(
		fmt::format("{} {}", "\U0001F525", FSUI_CSTR("Reset Settings")),
		FSUI_CSTR("Are you sure you want to restore the default settings? Any preferences will be lost."),
		[](bool result)
		{
			if (!result)
				return;
			// The defaults go through the configuration, which belongs to the CPU thread; the toast says
			// what came of it once the reset has run, back on the thread that draws the interface.
			Host::RunOnCPUThread(
				[]()
				{
					// The result is copied into the next closure, since this one may be gone by
					// the time the toast is shown.
					const bool reset = Host::RequestResetSettings(false, true, false, false, false);
					ZADA::RunOnGSThread(
						[reset]()
						{
							if (reset)
								ImGuiFullscreen::ShowToast("\U0001F525", FSUI_CSTR("Settings reset to defaults."), 10.0f);
							else
								ImGuiFullscreen::ShowToast("\uF071", FSUI_CSTR("Failed to reset settings."), 10.0f);
						});
				},
				false);
		},
		true, "\uF00C Yes", "\uF00D No");
}

// Runs anew for each drawn frame and keeps no state between calls: the rows read their values from
// the settings layer again, so a change made by a dialog or callback shows up at the next draw.
void FullscreenUI::DrawInterfaceSettingsPage()
{
	using namespace ImGuiFullscreen;
	SettingsInterface* bsi = GetEditingSettingsInterface();
	// Opens the button layout that the rows below are placed in. EndMenuButtons at the bottom
	// closes it, so an early return in between would leave the pair unbalanced.
	BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	MenuHeading(FSUI_CSTR("Appearance"));
	DrawStringListSetting(bsi, Label("\uF1FC", "Theme").c_str(),
		FSUI_CSTR("Selects the color style to be used for Big Picture Mode."), "UI", "FullscreenUITheme", "Dark", s_theme_name,
		s_theme_value, std::size(s_theme_name), true);
	DrawToggleSetting(bsi, Label("\uF03A", "Default To Game List").c_str(),
		FSUI_CSTR("When Big Picture mode is started, the game list will be displayed instead of the main menu."), "UI",
		"FullscreenUIDefaultToGameList", false);
	DrawToggleSetting(bsi, Label("\uF0AC", "Prefer English Game Titles").c_str(),
		FSUI_CSTR(
			"For games with both a title in the game's native language and one in English, prefer the English title. Affects how "
			"game titles are displayed on the game list, window title and Discord Presence"),
		"UI", "PreferEnglishGameList", false);
	DrawToggleSetting(bsi, Label("\uF05A", "Use Save State Selector").c_str(),
		FSUI_CSTR("Show a save state selector UI when switching slots instead of showing a notification bubble."), "EmuCore",
		"UseSavestateSelector", true);

	MenuHeading(FSUI_CSTR("Background"));
	{
		const std::string path = bsi->GetStringValue("UI", "FSUIBackgroundPath");
		// Only the last component is shown, to keep the row short: "backgrounds/sea.png" appears
		// as "sea.png".
		const std::string file_name = path.empty() ? std::string(FSUI_CSTR("None")) : std::string(Path::GetFileName(path));
		const std::string title = Label("\uF03E", "Background Image");
		if (MenuButtonWithValue(title.c_str(),
				FSUI_CSTR(
					"Select a custom background image to use in Big Picture Mode menus.\n\nSupported formats: PNG, JPG, JPEG, BMP."),
				file_name.c_str()))
		{
			// Only opens the selector. The choice arrives later in OnBackgroundChosen, which does
			// the saving and loading.
			OpenFileSelector(Label("\uF03E", "Select Background Image"), false, &OnBackgroundChosen, GetImageFileFilters());
		}
		if (MenuButton(Label("\uF00D", "Clear Background Image").c_str(), FSUI_CSTR("Removes the custom background image.")))
		{
			// With the key gone, the path reads back empty and the row above shows "None" at the
			// next draw. The image already loaded is a separate matter, hence the
			// ClearCustomBackground call.
			bsi->DeleteValue("UI", "FSUIBackgroundPath");
			SetSettingsChanged(bsi);
			Internal::ClearCustomBackground();
		}
	}
	// Stored as a whole number from 0 to 100, not as a fraction; the doubled percent sign in the
	// format prints one, so 75 reads "75%".
	DrawIntRangeSetting(bsi, Label("\uF043", "Background Opacity").c_str(),
		FSUI_CSTR("Sets the transparency of the custom background image."), "UI", "FSUIBackgroundOpacity", 100, 0, 100, "%d%%");
	// The default is given as a stored value, "fit", and not as the displayed name "Fit".
	DrawStringListSetting(bsi, Label("\uF065", "Background Mode").c_str(),
		FSUI_CSTR("Select how to display the background image."), "UI", "FSUIBackgroundMode", "fit", s_background_mode_names,
		s_background_mode_values, std::size(s_background_mode_names), true);

	MenuHeading(FSUI_CSTR("Behaviour"));
	// One entry per plain on/off row. The section is part of the entry because these switches are
	// split between "UI" and "EmuCore"; a key moved to the wrong section would read as its
	// default.
	const struct
	{
		const char* icon;
		const char* label;
		const char* section;
		const char* key;
		bool default_value;
		const char* summary;
	} behaviour[] = {
		{"\u237B", "Inhibit Screensaver", "EmuCore", "InhibitScreensaver", true,
			"Prevents the screen saver from activating and the host from sleeping while emulation is running."},
		{"\uF04C", "Pause On Start", "UI", "StartPaused", false, "Pauses the emulator when a game is started."},
		{"\uF06E", "Pause On Focus Loss", "UI", "PauseOnFocusLoss", false,
			"Pauses the emulator when you minimize the window or switch to another application, and unpauses when you switch back."},
		{"\uF11B", "Pause On Controller Disconnection", "UI", "PauseOnControllerDisconnection", false,
			"Pauses the emulator when a controller with bindings is disconnected."},
		{"\uF022", "Pause On Menu", "UI", "PauseOnMenu", true,
			"Pauses the emulator when you open the quick menu, and unpauses when you close it."},
		{"\uF0C7", "Prompt On State Load/Save Failure", "UI", "PromptOnStateLoadSaveFailure", true,
			"Display a modal dialog when a save state load/save operation fails."},
		{"\uF011", "Confirm Shutdown", "UI", "ConfirmShutdown", true,
			"Determines whether a prompt will be displayed to confirm shutting down the emulator/game when the hotkey is pressed."},
		{"\uF0C7", "Save State On Shutdown", "EmuCore", "SaveStateOnShutdown", false,
			"Automatically saves the emulator state when powering down or exiting. You can then resume directly from where you left off "
			"next time."},
		{"\uF187", "Create Save State Backups", "EmuCore", "BackupSavestate", true,
			"Creates a backup copy of a save state if it already exists when the save is created. The backup copy has a .backup suffix"},
	};
	// Rows appear in table order, and this is where label and summary get translated.
	for (const auto& row : behaviour)
		DrawToggleSetting(
			bsi, Label(row.icon, row.label).c_str(), FSUI_CSTR(row.summary), row.section, row.key, row.default_value);

	// Fetched while drawing, so the summaries below name the buttons with the glyph set in use
	// now.
	const GamepadGlyphs g = GetGamepadGlyphs();
	LayoutChoiceRow(bsi, "\uF11B", "Controller Glyph Style",
		FSUI_CSTR("Changes which gamepad button glyph set is used in Big Picture UI and input binding displays."),
		"FullscreenUIGlyphStyle", "auto", glyph_names, glyph_values);
	// The summary describes the present state, not the pending choice: with the swap active it
	// names button_b as confirm, otherwise button_a. The format string is translated and so known
	// only at run time, which is why it needs fmt::runtime.
	LayoutChoiceRow(bsi, "\uF11B", "Swap OK/Cancel in Big Picture Mode",
		fmt::format(fmt::runtime(FSUI_CSTR("Uses {} as confirm when using a controller.")),
			ImGuiAdapter::GetNavSwapGamepadButtons() ? g.button_b : g.button_a),
		"SwapOKFullscreenUI", "auto", swap_names, swap_values);
	// The four placeholders are filled in order, a/b first and then x/y, so a translation using
	// plain {} must keep that order.
	LayoutChoiceRow(bsi, "\uF11B", "Use Legacy Nintendo Layout in Big Picture Mode",
		fmt::format(fmt::runtime(FSUI_CSTR("Swaps both {}/{} (When Swap OK/Cancel is set to automatic) and {}/{} buttons")),
			g.button_a, g.button_b, g.button_x, g.button_y),
		"SDL2NintendoLayout", "false", swap_names, swap_values);

	MenuHeading(FSUI_CSTR("Integration"));
	DrawToggleSetting(bsi, Label("\uF2BD", "Enable Discord Presence").c_str(),
		FSUI_CSTR("Shows the game you are currently playing as part of your profile on Discord."), "EmuCore",
		"EnableDiscordPresence", false);

	MenuHeading(FSUI_CSTR("Game Display"));
	DrawToggleSetting(bsi, Label("\uF26C", "Start Fullscreen").c_str(),
		FSUI_CSTR("Automatically switches to fullscreen mode when a game is started."), "UI", "StartFullscreen", false);
	DrawToggleSetting(bsi, Label("\uF8CC", "Double-Click Toggles Fullscreen").c_str(),
		FSUI_CSTR("Switches between full screen and windowed when the window is double-clicked."), "UI",
		"DoubleClickTogglesFullscreen", true);
	DrawToggleSetting(bsi, Label("\uF245", "Hide Cursor In Fullscreen").c_str(),
		FSUI_CSTR("Hides the mouse pointer/cursor when the emulator is in fullscreen mode."), "UI", "HideMouseCursor", false);
	DrawToggleSetting(bsi, Label("\uF3FA", "Start In Big Picture Mode").c_str(),
		FSUI_CSTR("Automatically starts Big Picture Mode instead of the regular Qt interface when WEXLO launches."), "UI",
		"StartBigPictureMode", false);

	MenuHeading(FSUI_CSTR("Operations"));
	// The reset covers the global configuration, so the button is disabled while a single game's
	// settings are being edited.
	if (MenuButton(Label("\U0001F525", "Reset Settings").c_str(),
			FSUI_CSTR("Resets configuration to defaults (excluding controller settings)."), !IsEditingGameSettings(bsi)))
	{
		DoResetSettings();
	}

	EndMenuButtons();
}
