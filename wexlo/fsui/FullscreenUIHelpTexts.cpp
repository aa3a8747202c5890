// The footer help texts of the interface's list screens and of the kit's dialogs. The kit draws the
// dialogs' help on every screen, so these live apart from the interface's frame and pull in nothing
// of the VM manager.
#include "FullscreenUI.h"
#include "wexlo/ImGui/ImGuiAdapter.h"
#include "ImGuiFullscreen.h"
#include "wexlo/ImGui/ImGuiManager.h"

#include "common/SmallString.h"
#include "wexlo/config/Host.h"

#include <array>
#include <string_view>

namespace
{
	using ImGuiFullscreen::FooterItem;

	// The view borrows the host's translated string and owns nothing, so the callers below use it
	// up within the call that builds the footer.
	std::string_view FSUI_VSTR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	// The glyphs of the buttons that confirm and cancel, and of the north and west faces, as the
	// swaps of the layout settings place them.
	const char* ConfirmGlyph(const ImGuiFullscreen::GamepadGlyphs& g)
	{
		// With the swap on, button_b confirms and button_a cancels. The footer has to read the
		// same flag as the navigation, or it would name the wrong button.
		return ImGuiAdapter::GetNavSwapGamepadButtons() ? g.button_b : g.button_a;
	}
	const char* CancelGlyph(const ImGuiFullscreen::GamepadGlyphs& g)
	{
		// The mirror of ConfirmGlyph on the same flag, so the two never show the same button.
		return ImGuiAdapter::GetNavSwapGamepadButtons() ? g.button_a : g.button_b;
	}
	const char* NorthGlyph(const ImGuiFullscreen::GamepadGlyphs& g)
	{
		// Follows its own swap, independent of the confirm and cancel one.
		return ImGuiManager::IsGamepadNorthWestSwapped() ? g.button_x : g.button_y;
	}

	// Keyboard counterparts of the pad glyphs, used as the icon half of a FooterItem.
	constexpr const char* KEY_UP_DOWN = "\u23F5\u23F7";
	constexpr const char* KEY_BACKSPACE = "\u242D";
	constexpr const char* KEY_ENTER = "\u242E";
	constexpr const char* KEY_ESCAPE = "\u242F";
	constexpr const char* KEY_TEXT = "\u243D";
} // namespace

// The input source is asked on each call, so a footer rebuilt after a change from pad to keyboard
// shows the other set of glyphs.
void FullscreenUI::GetStandardSelectionFooterText(SmallStringBase& dest, bool back_instead_of_cancel)
{
	// Only the word differs; the button or key shown beside it is the same for both.
	const std::string_view cancel = back_instead_of_cancel ? FSUI_VSTR("Back") : FSUI_VSTR("Cancel");
	if (ImGuiFullscreen::IsGamepadInputSource())
	{
		const ImGuiFullscreen::GamepadGlyphs g = ImGuiFullscreen::GetGamepadGlyphs();
		const std::array items = {FooterItem(g.dpad_up_down, FSUI_VSTR("Change Selection")),
			FooterItem(ConfirmGlyph(g), FSUI_VSTR("Select")), FooterItem(CancelGlyph(g), cancel)};
		ImGuiFullscreen::CreateFooterTextString(dest, items);
	}
	else
	{
		const std::array items = {FooterItem(KEY_UP_DOWN, FSUI_VSTR("Change Selection")),
			FooterItem(KEY_ENTER, FSUI_VSTR("Select")), FooterItem(KEY_ESCAPE, cancel)};
		ImGuiFullscreen::CreateFooterTextString(dest, items);
	}
}

void FullscreenUI::SetStandardSelectionFooterText(bool back_instead_of_cancel)
{
	// The text lives on this stack frame and is passed on as a view, which is valid only until the
	// function returns.
	SmallStackString<256> text;
	GetStandardSelectionFooterText(text, back_instead_of_cancel);
	ImGuiFullscreen::SetFullscreenFooterText(text.view());
}

// A choice dialog is left by cancelling, hence false: the last item reads "Cancel".
void ImGuiFullscreen::GetChoiceDialogHelpText(SmallStringBase& dest)
{
	FullscreenUI::GetStandardSelectionFooterText(dest, false);
}

// The standard list help with one more item, going up a directory, which is the north button on a
// pad and backspace on a keyboard.
void ImGuiFullscreen::GetFileSelectorHelpText(SmallStringBase& dest)
{
	if (IsGamepadInputSource())
	{
		const GamepadGlyphs g = GetGamepadGlyphs();
		const std::array items = {FooterItem(g.dpad_up_down, FSUI_VSTR("Change Selection")),
			FooterItem(NorthGlyph(g), FSUI_VSTR("Parent Directory")), FooterItem(ConfirmGlyph(g), FSUI_VSTR("Select")),
			FooterItem(CancelGlyph(g), FSUI_VSTR("Cancel"))};
		CreateFooterTextString(dest, items);
	}
	else
	{
		const std::array items = {FooterItem(KEY_UP_DOWN, FSUI_VSTR("Change Selection")),
			FooterItem(KEY_BACKSPACE, FSUI_VSTR("Parent Directory")), FooterItem(KEY_ENTER, FSUI_VSTR("Select")),
			FooterItem(KEY_ESCAPE, FSUI_VSTR("Cancel"))};
		CreateFooterTextString(dest, items);
	}
}

// The first item keeps the keyboard glyph in the pad branch too; only confirm and cancel follow
// the input source.
void ImGuiFullscreen::GetInputDialogHelpText(SmallStringBase& dest)
{
	if (IsGamepadInputSource())
	{
		const GamepadGlyphs g = GetGamepadGlyphs();
		const std::array items = {FooterItem(KEY_TEXT, FSUI_VSTR("Enter Value")),
			FooterItem(ConfirmGlyph(g), FSUI_VSTR("Select")), FooterItem(CancelGlyph(g), FSUI_VSTR("Cancel"))};
		CreateFooterTextString(dest, items);
	}
	else
	{
		const std::array items = {FooterItem(KEY_TEXT, FSUI_VSTR("Enter Value")), FooterItem(KEY_ENTER, FSUI_VSTR("Select")),
			FooterItem(KEY_ESCAPE, FSUI_VSTR("Cancel"))};
		CreateFooterTextString(dest, items);
	}
}
