// A pad's macro buttons on the controller page: per macro a foldable group with its trigger, the pad
// inputs it presses (chosen in a dialog of check boxes), toggle mode, the auto-fire frequency in a
// popup of its own, and the simulated pressure and the trigger's deadzone.
#include "FullscreenUI.h"
#include "FullscreenUI_Settings.h"
#include "ImGuiFullscreen.h"

#include "common/SettingsInterface.h"
#include "common/StringUtil.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/emu/SIO/Pad/Pad.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace
{
	using namespace ImGuiFullscreen;
	using FullscreenUI::GetEditingSettingsInterface;
	using FullscreenUI::SetSettingsChanged;

	constexpr const char* ICON_MACRO = "\uF0E7";
	constexpr const char* ICON_BUTTONS = "\uF11C";
	constexpr const char* ICON_TOGGLE = "\uF205";
	constexpr const char* ICON_CLOCK = "\uF017";
	constexpr const char* ICON_PRESSURE = "\uF0E4";
	constexpr const char* ICON_DEADZONE = "\uF192";
	constexpr const char* ICON_UNFOLDED = "\uF077";
	constexpr const char* ICON_FOLDED = "\uF078";

	// Popup sizes are in layout units and go through LayoutScale before ImGui sees them.
	constexpr float FREQUENCY_POPUP_WIDTH = 500.0f;
	constexpr float FREQUENCY_POPUP_HEIGHT = 180.0f;
	constexpr float FREQUENCY_SLIDER_WIDTH = 450.0f;
	// Upper end of the slider. The lower end, 0, means that auto-fire is off.
	constexpr int MAX_MACRO_FREQUENCY = 60;

	const char* TR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	// Placeholders in the label survive this call, because fmt does not expand braces inside an
	// argument. The macro heading relies on that and formats the result a second time.
	std::string Title(const char* icon, const char* label)
	{
		return fmt::format("{} {}", icon, TR(label));
	}

	// Pad input names are translated in the "Pad" context, unlike the rest of the page. The
	// dialog's entries and the lookup of its answer must both use this function, or the texts
	// would not match.
	const char* PadName(const InputBindingInfo& bi)
	{
		return Host::TranslateToCString("Pad", bi.display_name);
	}

	// Decides what a macro may press: named buttons, axes and half axes. Other kinds, the macro
	// triggers among them, are left out, so a macro cannot be set to press another macro here.
	bool IsMacroInput(const InputBindingInfo& bi)
	{
		return bi.name &&
			(bi.bind_type == InputBindingInfo::Type::Button || bi.bind_type == InputBindingInfo::Type::Axis ||
				bi.bind_type == InputBindingInfo::Type::HalfAxis);
	}

	// A missing key gives an empty string, so callers treat "never set" and "nothing bound" alike.
	std::string ReadBinds(const SettingsInterface& si, const char* section, const std::string& key)
	{
		std::string binds;
		if (!si.GetStringValue(section, key.c_str(), &binds))
			binds.clear();
		return binds;
	}

	// Compares whole tokens exactly, including case; a name that merely begins with the token is
	// no match.
	bool HasToken(const std::vector<std::string_view>& tokens, std::string_view name)
	{
		return std::find(tokens.begin(), tokens.end(), name) != tokens.end();
	}

	// The macro-binds dialog's answer: the input ticked or unticked is added to or removed from the
	// list in the editing layer, and an empty list deletes the key. The dialog stays open.
	void ApplyMacroBindsChoice(
		const std::string& section, u32 macro, const Pad::ControllerInfo* info, const std::string& entry, bool checked)
	{
		// The dialog reports an entry by its translated text, so the input is found again by that
		// text, using the same filter that built the list. The first match ends the search, and
		// without one nothing is written.
		const InputBindingInfo* chosen = nullptr;
		for (u32 i = 0; i < info->num_bindings && !chosen; i++)
		{
			if (IsMacroInput(info->bindings[i]) && entry == PadName(info->bindings[i]))
				chosen = &info->bindings[i];
		}
		if (!chosen || !chosen->name || chosen->name[0] == '\0')
			return;

		auto lock = Host::GetSettingsLock();
		// Fetched when the answer arrives instead of being carried over from the frame that opened
		// the dialog.
		SettingsInterface* bsi = GetEditingSettingsInterface();
		const std::string key = fmt::format("Macro{}Binds", macro + 1);
		// The tokens are views into this string, so it must stay alive and unmodified until the
		// joined list has been built.
		const std::string binds = ReadBinds(*bsi, section.c_str(), key);
		std::vector<std::string_view> tokens = StringUtil::SplitString(binds, '&', true);
		const std::string_view name = chosen->name;
		const auto it = std::find(tokens.begin(), tokens.end(), name);
		// Ticking an input already listed adds no second copy, and a new one goes to the end. With
		// "L1 & R1" stored, ticking an input named "L2" gives "L1 & R1 & L2"; unticking "L1" then
		// leaves "R1 & L2".
		if (checked && it == tokens.end())
			tokens.push_back(name);
		else if (!checked && it != tokens.end())
			tokens.erase(it);

		std::string joined;
		for (std::string_view token : tokens)
		{
			// The separator goes in front of all tokens but the first. It has spaces around the
			// ampersand, so the exact comparisons elsewhere count on SplitString returning the
			// pieces without them.
			if (!joined.empty())
				joined.append(" & ");
			joined.append(token);
		}
		if (joined.empty())
			bsi->DeleteValue(section.c_str(), key.c_str());
		else
			bsi->SetStringValue(section.c_str(), key.c_str(), joined.c_str());
		SetSettingsChanged(bsi);
	}

	void OpenMacroBindsChoice(const SettingsInterface& si, u32 macro, const char* section, const Pad::ControllerInfo& info)
	{
		// Held in a local for the sake of the token views, which point into it while the options
		// are being ticked.
		const std::string binds = ReadBinds(si, section, fmt::format("Macro{}Binds", macro + 1));
		const std::vector<std::string_view> tokens = StringUtil::SplitString(binds, '&', true);
		ChoiceDialogOptions options;
		for (u32 i = 0; i < info.num_bindings; i++)
		{
			const InputBindingInfo& bi = info.bindings[i];
			if (IsMacroInput(bi))
				options.emplace_back(PadName(bi), HasToken(tokens, bi.name));
		}
		// The section is copied into a string because the dialog outlives this call. The pad's
		// info is captured by address only, so it must be an object that stays in place for as
		// long as the dialog is open. A negative index carries no choice and is ignored.
		OpenChoiceDialog(fmt::format(fmt::runtime(TR("Select Macro {} Binds")), macro + 1), true, std::move(options),
			[section = std::string(section), macro, info = &info](s32 index, const std::string& title, bool checked)
			{
				if (index >= 0)
					ApplyMacroBindsChoice(section, macro, info, title, checked);
			});
	}

	// Called in each frame in which the group is unfolded, whether or not the popup is open. The
	// frequency is a copy for the slider to edit; the lasting value is the one in the settings,
	// read again by the caller at the next draw.
	void DrawFrequencyPopup(SettingsInterface* bsi, const std::string& label, const char* section, u32 macro, int frequency)
	{
		const ImVec2 display = ImGui::GetIO().DisplaySize;
		ImGui::SetNextWindowSize(LayoutScale(FREQUENCY_POPUP_WIDTH, FREQUENCY_POPUP_HEIGHT));
		// The pivot of 0.5 places the window's middle, not its corner, at the centre of the
		// display.
		ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
		PushFont(g_large_font);
		// Window padding and rounding are read when the window begins, so they have to be pushed
		// before BeginPopupModal.
		ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(20.0f, 20.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(8.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(15.0f, 10.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);

		constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse;
		// False while the popup is closed. EndPopup may be called only after a true result, which
		// is why it sits inside the block.
		if (ImGui::BeginPopupModal(label.c_str(), nullptr, flags))
		{
			ImGui::SetNextItemWidth(LayoutScale(FREQUENCY_SLIDER_WIDTH));
			ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.2f, 0.2f, 0.2f, 1.0f));
			ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0.25f, 0.25f, 0.25f, 1.0f));
			ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0.3f, 0.3f, 0.3f, 1.0f));
			ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.4f, 0.4f, 0.4f, 1.0f));
			ImGui::PushStyleColor(ImGuiCol_SliderGrab, ImVec4(0.45f, 0.65f, 0.95f, 1.0f));
			ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, ImVec4(0.55f, 0.75f, 1.0f, 1.0f));
			ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
			// Each change is saved at once while dragging, so OK merely closes the popup and there
			// is nothing to cancel. NoInput turns off typing a number, which could otherwise go
			// beyond the slider's 0 to 60.
			if (ImGui::SliderInt(
					"##value", &frequency, 0, MAX_MACRO_FREQUENCY, TR("Toggle every %d frames"), ImGuiSliderFlags_NoInput))
				FullscreenUI::SetMacroFrequency(bsi, section, macro, frequency);
			// Must equal the number of colours pushed above. The four style variables were pushed
			// outside the block and are therefore popped outside it, even when the popup is
			// closed.
			ImGui::PopStyleColor(7);

			BeginMenuButtons();
			if (MenuButton(TR("OK"), nullptr, true, MENU_BUTTON_HEIGHT_NO_SUMMARY))
				ImGui::CloseCurrentPopup();
			EndMenuButtons();
			ImGui::EndPopup();
		}

		ImGui::PopStyleVar(4);
		PopFont();
	}
} // namespace

// Builds the summary for the "Buttons" row: each stored token becomes the input's icon, or its
// translated name if it has none, separated by spaces. With no binds the result is empty, and the
// caller shows "-" instead.
std::string FullscreenUI::GetMacroBoundButtonsText(
	const SettingsInterface& si, const char* section, u32 macro, const Pad::ControllerInfo& info)
{
	const std::string binds = ReadBinds(si, section, fmt::format("Macro{}Binds", macro + 1));
	std::string text;
	for (std::string_view token : StringUtil::SplitString(binds, '&', true))
	{
		// A token that names no input of the kind (the pad's type changed since) is shown as it stands.
		std::string_view piece = token;
		for (u32 i = 0; i < info.num_bindings; i++)
		{
			const InputBindingInfo& bi = info.bindings[i];
			// Stored tokens are the untranslated names, so a change of interface language does not
			// affect the match.
			if (bi.name && token == bi.name)
			{
				piece = bi.icon_name ? bi.icon_name : PadName(bi);
				break;
			}
		}
		if (!text.empty())
			text.push_back(' ');
		text.append(piece);
	}
	return text;
}

// Macros count from 0 in code but from 1 in the keys: macro 0 writes "Macro1Frequency". Zero
// removes the key, which reads back as 0 through the caller's default. Other values are stored
// unclamped; keeping them in range is up to the caller.
void FullscreenUI::SetMacroFrequency(SettingsInterface* bsi, const char* section, u32 macro, int frequency)
{
	const std::string key = fmt::format("Macro{}Frequency", macro + 1);
	if (frequency != 0)
		bsi->SetIntValue(section, key.c_str(), frequency);
	else
		bsi->DeleteValue(section, key.c_str());
	SetSettingsChanged(bsi);
}

// The fold state belongs to the caller and has to persist between frames, in a variable of its own
// for each macro.
void FullscreenUI::DrawPadMacroGroup(
	SettingsInterface* bsi, u32 pad, u32 macro, const char* section, const Pad::ControllerInfo& info, bool& expanded)
{
	(void)pad;
	const u32 number = macro + 1;
	// Formatted in two steps: Title adds the icon and translates "Macro Button {}", then the
	// number fills the placeholder, giving "Macro Button 3" for macro 2.
	const std::string heading = fmt::format(fmt::runtime(Title(ICON_MACRO, "Macro Button {}")), number);
	if (MenuHeadingButton(heading.c_str(), expanded ? ICON_UNFOLDED : ICON_FOLDED))
		expanded = !expanded;
	if (!expanded)
		return;

	// The flag's address keeps the widget ids of one group apart from those of the next, although
	// their labels are the same. It is pushed after the early return, so the PopID at the end
	// always has its partner.
	ImGui::PushID(&expanded);

	DrawInputBindingButton(
		bsi, InputBindingInfo::Type::Macro, section, fmt::format("Macro{}", number).c_str(), TR("Trigger"), nullptr, true);

	const std::string buttons = GetMacroBoundButtonsText(*bsi, section, macro, info);
	if (MenuButtonWithValue(Title(ICON_BUTTONS, "Buttons").c_str(), nullptr, buttons.empty() ? "-" : buttons.c_str(), true,
			MENU_BUTTON_HEIGHT_NO_SUMMARY))
		OpenMacroBindsChoice(*bsi, macro, section, info);

	const std::string toggle_key = fmt::format("Macro{}Toggle", number);
	// A working copy that the switch flips; it reaches the settings only when ToggleButton reports
	// a change.
	bool toggle = bsi->GetBoolValue(section, toggle_key.c_str(), false);
	if (ToggleButton(Title(ICON_TOGGLE, "Press To Toggle").c_str(),
			TR("Toggles the macro when the button is pressed, instead of held."), &toggle))
	{
		bsi->SetBoolValue(section, toggle_key.c_str(), toggle);
		SetSettingsChanged(bsi);
	}

	const int frequency = bsi->GetIntValue(section, fmt::format("Macro{}Frequency", number).c_str(), 0);
	const std::string frequency_text =
		frequency != 0 ? fmt::format(fmt::runtime(TR("{} Frames")), frequency) : std::string(TR("Disabled"));
	// Serves as both the row's text and the popup's id. ImGui hides what follows "##" but includes
	// it in the id. OpenPopup and BeginPopupModal must get the same string at the same id level,
	// or the popup would never appear.
	const std::string popup = fmt::format("{} {}##macro_{}_frequency", ICON_CLOCK, TR("Frequency"), number);
	if (MenuButtonWithValue(popup.c_str(),
			TR("Determines the frequency at which the macro will toggle the buttons on and off (aka auto fire)."),
			frequency_text.c_str()))
		ImGui::OpenPopup(popup.c_str());

	// Stored as a fraction and shown as a percentage through the factor of 100, so 0.35 reads
	// "35%". The minimum is 0.01, as a macro pressing with no force would do nothing; the deadzone
	// below may go down to 0.
	DrawFloatSpinBoxSetting(bsi, Title(ICON_PRESSURE, "Pressure").c_str(),
		TR("Determines how much pressure is simulated when macro is active."), section,
		fmt::format("Macro{}Pressure", number).c_str(), 1.0f, 0.01f, 1.0f, 0.01f, 100.0f, "%.0f%%");
	DrawFloatSpinBoxSetting(bsi, Title(ICON_DEADZONE, "Deadzone").c_str(),
		TR("Determines the pressure required to activate the macro."), section, fmt::format("Macro{}Deadzone", number).c_str(),
		0.0f, 0.0f, 1.0f, 0.01f, 100.0f, "%.0f%%");

	// Outside the button's branch because a modal popup has to be submitted in each frame it is
	// open, not just in the one where it was requested.
	DrawFrequencyPopup(bsi, popup, section, macro, frequency);

	ImGui::PopID();
}
