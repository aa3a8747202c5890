// The kit's choice, text-input, message and progress dialogs: modal popups centred above the footer,
// whose content is a column of menu rows.
#include "ImGuiFullscreen.h"
#include "ImGuiFullscreenInternal.h"

#include "common/Assertions.h"
#include "common/SmallString.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <mutex>
#include <variant>

namespace
{
	using namespace ImGuiFullscreen;

	// Both heights are in unscaled layout units. DrawChoiceDialog scales the button height itself
	// to work out the popup's size, while the row widgets are given it as it stands.
	constexpr float BUTTON_HEIGHT = 26.0f;
	constexpr float FOOTER_HEIGHT = 34.0f;

	// Each kind of dialog is one set of static fields, so one of a kind can be open at a time. The
	// open flag alone decides whether the other fields mean anything.
	bool s_choice_dialog_open = false;
	bool s_choice_dialog_checkable = false;
	std::string s_choice_dialog_title;
	ChoiceDialogOptions s_choice_dialog_options;
	ChoiceDialogCallback s_choice_dialog_callback;

	bool s_input_dialog_open = false;
	std::string s_input_dialog_title;
	std::string s_input_dialog_message;
	std::string s_input_dialog_caption;
	std::string s_input_dialog_ok_text;
	std::string s_input_dialog_text;
	InputFilterType s_input_dialog_filter = InputFilterType::None;
	InputStringDialogCallback s_input_dialog_callback;

	using MessageDialogCallbackVariant = std::variant<InfoMessageDialogCallback, ConfirmMessageDialogCallback>;
	bool s_message_dialog_open = false;
	std::string s_message_dialog_title;
	std::string s_message_dialog_message;
	std::string s_message_dialog_buttons[2];
	u32 s_message_dialog_default_button = 0;
	MessageDialogCallbackVariant s_message_dialog_callback;

	// Guards both the entries and the log pointer, so that progress calls can come from another
	// thread while a frame is drawn. The state of the other dialogs has no lock.
	std::mutex s_progress_mutex;
	std::vector<ProgressDialogData> s_progress_dialogs;
	std::vector<ProgressDialogData>* s_progress_log = nullptr;

	// The popup last opened for each dialog, 0 for none. The value outlives the dialog's own
	// state, so that CloseStalePopup still knows what to close on the next frame.
	ImGuiID s_choice_popup = 0;
	ImGuiID s_input_popup = 0;
	ImGuiID s_message_popup = 0;
	ImGuiID s_progress_popup = 0;

	// Opens the dialog's popup and remembers it.
	void OpenDialogPopup(const char* identity, ImGuiID* remembered)
	{
		*remembered = ImGui::GetID(identity);
		// Runs on every frame the dialog is open: Dear ImGui keeps a popup that was already open
		// in the frame before, so this does not restart it. The ID depends on the current ID
		// stack, so GetID and OpenPopup must run in the same scope.
		ImGui::OpenPopup(identity);
	}

	// The frame every dialog shares: centred above the footer, the large font, the dialog paddings and
	// the primary colours. Returns the number of colours pushed.
	int PushDialogFrame(float width, float height, const ImVec4& background, bool window_padding)
	{
		const ImVec2 display = ImGui::GetIO().DisplaySize;
		// The width is in layout units and scaled here, but the height must already be in pixels.
		// A height of 0 makes Dear ImGui fit the window to its content.
		ImGui::SetNextWindowSize(ImVec2(LayoutScale(width), height));
		// The pivot of 0.5 puts the popup's middle at this point. On a 1920x1080 display at a
		// layout scale of 1 that is (960, 523), since (1080 - 34) / 2 = 523.
		ImGui::SetNextWindowPos(
			ImVec2(display.x * 0.5f, (display.y - LayoutScale(FOOTER_HEIGHT)) * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
		PushFont(g_large_font);
		if (window_padding)
			ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(20.0f, 20.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(8.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(15.0f, 10.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
		ImGui::PushStyleColor(ImGuiCol_Text, UIPrimaryTextColor);
		ImGui::PushStyleColor(ImGuiCol_TitleBg, UIPrimaryDarkColor);
		ImGui::PushStyleColor(ImGuiCol_TitleBgActive, UIPrimaryColor);
		// A negative alpha means "keep the popup background already in force". One colour fewer is
		// then pushed, which is why the caller must hand the returned count to PopDialogFrame.
		if (background.w < 0.0f)
			return 3;
		ImGui::PushStyleColor(ImGuiCol_PopupBg, background);
		return 4;
	}

	// Undoes PushDialogFrame and must get its return value and the same `window_padding`: the
	// padding is the fourth style variable, and a wrong count would unbalance the style stack for
	// everything drawn later. It runs whether or not the popup was drawn.
	void PopDialogFrame(int colours, bool window_padding)
	{
		ImGui::PopStyleColor(colours);
		ImGui::PopStyleVar(window_padding ? 4 : 3);
		PopFont();
	}

	// Inside the popup: the column of menu rows, the highlight drawn ahead, and a queued focus reset.
	void BeginDialogContent()
	{
		// Valid only after BeginPopupModal has returned true; the caller ends the column with
		// EndMenuButtons before EndPopup.
		BeginMenuButtons(0, 0.0f, 15.0f, 10.0f);
		ResetFocusHere();
	}

	// Called only on frames in which the dialog stays open. EndLayout draws the footer after the
	// dialogs that use this, so the text is in place by then.
	void SetHelpFooter(void (*help)(SmallStringBase&))
	{
		SmallStackString<256> text;
		help(text);
		SetFullscreenFooterText(text.view());
	}

	// Dear ImGui calls this for each typed character: 0 keeps it and 1 drops it. Under both
	// filters a letter, a space or a minus sign is dropped, and "." passes only when the filter is
	// not Numeric.
	int InputFilter(ImGuiInputTextCallbackData* data)
	{
		const ImWchar c = data->EventChar;
		if (c >= 0x80)
			return 1;
		const bool digit = c >= '0' && c <= '9';
		const InputFilterType filter = *static_cast<const InputFilterType*>(data->UserData);
		if (filter == InputFilterType::Numeric)
			return digit ? 0 : 1;
		return (digit || c == '.') ? 0 : 1;
	}

	// The caller must hold s_progress_mutex, and the iterator is good only until the list changes.
	// An unknown name gives end(); if a name was opened twice, the older entry is found.
	ImGuiID FindProgress(const char* str_id, std::vector<ProgressDialogData>::iterator* out)
	{
		// Hashed without the window's ID stack, so the same string gives the same id from any
		// thread and outside a frame.
		const ImGuiID id = ImHashStr(str_id);
		*out = std::find_if(
			s_progress_dialogs.begin(), s_progress_dialogs.end(), [id](const ProgressDialogData& d) { return d.id == id; });
		return id;
	}
} // namespace

void ImGuiFullscreen::CloseStalePopup(ImGuiID& id)
{
	// The draw functions call this on every frame their dialog is closed, so the usual case must
	// cost nothing.
	if (id == 0)
		return;
	// The popup has to be looked up by its level in the stack, because ImGui::CloseCurrentPopup
	// works only from inside the popup.
	ImGuiContext& g = *GImGui;
	for (int level = 0; level < g.OpenPopupStack.Size; level++)
	{
		if (g.OpenPopupStack[level].PopupId == id)
		{
			// Closes this popup and whatever was opened on top of it, and gives the focus back to
			// the window below. If the popup has already closed itself, the loop finds nothing and
			// only the id is cleared.
			ImGui::ClosePopupToLevel(level, true);
			break;
		}
	}
	id = 0;
}

void ImGuiFullscreen::OpenChoiceDialog(
	std::string_view title, bool checkable, ChoiceDialogOptions options, ChoiceDialogCallback callback)
{
	// The replaced dialog goes without its callback being called; only a close made by the user in
	// DrawChoiceDialog reports -1.
	if (s_choice_dialog_open)
		CloseChoiceDialog();
	s_choice_dialog_open = true;
	s_choice_dialog_checkable = checkable;
	// Dear ImGui shows only the part before "##" but hashes the whole, so the popup does not share
	// an ID with another one of the same title. GetChoiceDialogForTest returns the title with this
	// suffix.
	s_choice_dialog_title = fmt::format("{}##choice_dialog", title);
	s_choice_dialog_options = std::move(options);
	s_choice_dialog_callback = std::move(callback);
	QueueResetFocus(FocusResetType::PopupOpened);
}

bool ImGuiFullscreen::IsChoiceDialogOpen()
{
	return s_choice_dialog_open;
}

// Changes state only: neither the callback nor Dear ImGui is called, and the next DrawChoiceDialog
// takes the popup down. Closing twice is harmless and queues no second focus reset.
void ImGuiFullscreen::CloseChoiceDialog()
{
	if (!s_choice_dialog_open)
		return;
	ResetChoiceDialog();
	QueueResetFocus(FocusResetType::PopupClosed);
}

void ImGuiFullscreen::ResetChoiceDialog()
{
	s_choice_dialog_open = false;
	s_choice_dialog_checkable = false;
	s_choice_dialog_title = {};
	s_choice_dialog_options = {};
	s_choice_dialog_callback = {};
}

void ImGuiFullscreen::DrawChoiceDialog()
{
	if (!s_choice_dialog_open)
	{
		CloseStalePopup(s_choice_popup);
		return;
	}

	// At a layout scale of 1 a row is 26 + 2 * 10 = 46 high. Three options need 138, plus 20 and
	// 40 for the paddings, plus the title's text. Ten options need 460 + 60 before the title, so
	// the height stops at 480 and the list scrolls.
	const float row = LayoutScale(BUTTON_HEIGHT) + 2.0f * LayoutScale(10.0f);
	const float height = std::min(LayoutScale(480.0f),
		static_cast<float>(s_choice_dialog_options.size()) * row + g_large_font.second + 2.0f * LayoutScale(10.0f) +
			2.0f * LayoutScale(20.0f));
	const int colours = PushDialogFrame(600.0f, height, UIPopupBackgroundColor, true);
	OpenDialogPopup(s_choice_dialog_title.c_str(), &s_choice_popup);

	// If the user asked to leave, this starts as false; BeginPopupModal then closes the popup and
	// returns false, and the cancel branch below runs in the same frame.
	bool is_open = !WantsToCloseMenu();
	s32 chosen = -1;
	if (ImGui::BeginPopupModal(s_choice_dialog_title.c_str(), &is_open,
			ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse))
	{
		BeginDialogContent();
		// Pushed only now, since BeginPopupModal has already drawn the title bar in the primary
		// text colour.
		ImGui::PushStyleColor(ImGuiCol_Text, UIBackgroundTextColor);
		for (size_t i = 0; i < s_choice_dialog_options.size(); i++)
		{
			auto& [label, checked] = s_choice_dialog_options[i];
			// The index keeps two options with the same label apart.
			ImGui::PushID(static_cast<int>(i));
			if (s_choice_dialog_checkable)
			{
				const std::string title = fmt::format("{0} {1}", checked ? "\uF14A" : "\uF0C8", label);
				if (MenuButton(title.c_str(), nullptr, true, BUTTON_HEIGHT, g_large_font, g_medium_font))
				{
					// In a checkable dialog each row toggles by itself and the others keep their
					// state.
					checked = !checked;
					chosen = static_cast<s32>(i);
				}
			}
			else if (ActiveButtonWithRightText(
						 label.c_str(), checked ? "\uF00C" : nullptr, checked, true, BUTTON_HEIGHT, g_large_font))
			{
				// Without check boxes exactly one option ends up checked. With A checked, choosing
				// C clears all three of A, B and C, then sets C. Choosing A again leaves A checked
				// and still reports it.
				for (auto& option : s_choice_dialog_options)
					option.second = false;
				checked = true;
				chosen = static_cast<s32>(i);
			}
			ImGui::PopID();
		}
		ImGui::PopStyleColor();
		EndMenuButtons();
		ImGui::EndPopup();
	}
	else
	{
		is_open = false;
	}
	PopDialogFrame(colours, true);

	// The callback runs after the popup has ended and its styles are popped, so it may open or
	// close dialogs. A choice does not close the dialog by itself; that is left to the callback.
	if (chosen >= 0)
	{
		// The callback may close the dialog, which drops the options and the callback itself.
		const ChoiceDialogCallback callback = s_choice_dialog_callback;
		const std::string label = s_choice_dialog_options[chosen].first;
		const bool checked = s_choice_dialog_options[chosen].second;
		if (callback)
			callback(chosen, label, checked);
	}
	else if (!is_open)
	{
		// Taken out first, because CloseChoiceDialog drops it. Index -1 with an empty label means
		// cancelled, and as the close is already done, a choice dialog opened by the callback
		// stays open.
		const ChoiceDialogCallback callback = std::move(s_choice_dialog_callback);
		CloseChoiceDialog();
		if (callback)
			callback(-1, std::string(), false);
	}
	else
	{
		SetHelpFooter(&GetChoiceDialogHelpText);
	}
}

void ImGuiFullscreen::OpenInputStringDialog(std::string title, std::string message, std::string caption,
	std::string ok_button_text, InputStringDialogCallback callback, std::string default_value, InputFilterType filter)
{
	// Every field is overwritten, so opening over an open input dialog replaces it and its
	// callback is never called.
	s_input_dialog_open = true;
	s_input_dialog_title = std::move(title);
	s_input_dialog_message = std::move(message);
	s_input_dialog_caption = std::move(caption);
	s_input_dialog_ok_text = std::move(ok_button_text);
	s_input_dialog_callback = std::move(callback);
	s_input_dialog_text = std::move(default_value);
	s_input_dialog_filter = filter;
	QueueResetFocus(FocusResetType::PopupOpened);
}

bool ImGuiFullscreen::IsInputDialogOpen()
{
	return s_input_dialog_open;
}

// Drops the entered text and the callback without calling it. The popup, if still up, goes at the
// next DrawInputDialog.
void ImGuiFullscreen::CloseInputDialog()
{
	if (!s_input_dialog_open)
		return;
	s_input_dialog_open = false;
	s_input_dialog_title = {};
	s_input_dialog_message = {};
	s_input_dialog_caption = {};
	s_input_dialog_ok_text = {};
	s_input_dialog_text = {};
	s_input_dialog_filter = InputFilterType::None;
	s_input_dialog_callback = {};
}

void ImGuiFullscreen::DrawInputDialog()
{
	if (!s_input_dialog_open)
	{
		CloseStalePopup(s_input_popup);
		return;
	}

	const int colours = PushDialogFrame(700.0f, 0.0f, UIPopupBackgroundColor, true);
	OpenDialogPopup(s_input_dialog_title.c_str(), &s_input_popup);

	// Unlike the choice dialog this does not ask WantsToCloseMenu, so only the title bar's close
	// button clears it.
	bool is_open = true;
	bool ok = false, cancel = false;
	// Taken before the popup applies the queued reset: a dialog just opened gives its field the keys.
	const bool focus_field = IsFocusResetQueued();
	if (ImGui::BeginPopupModal(s_input_dialog_title.c_str(), &is_open,
			ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar))
	{
		BeginDialogContent();
		// Passed through "%s", so that a percent sign in the message is shown and not read as a
		// format.
		ImGui::TextWrapped("%s", s_input_dialog_message.c_str());
		ImGui::Dummy(ImVec2(0.0f, LayoutScale(10.0f)));
		// The caption stands on its own line above the field, which keeps the full width.
		if (!s_input_dialog_caption.empty())
			ImGui::TextUnformatted(s_input_dialog_caption.c_str());
		ImGui::Dummy(ImVec2(0.0f, LayoutScale(10.0f)));

		// Three variables and five colours for the field alone, popped right after it so that the
		// buttons below keep the dialog's look.
		ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, LayoutScale(6.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(12.0f, 10.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, LayoutScale(1.0f));
		ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.2f, 0.2f, 0.2f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0.25f, 0.25f, 0.25f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0.3f, 0.3f, 0.3f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.4f, 0.4f, 0.4f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
		ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
		// Applies to the next widget, so it must stand directly before the field. Doing it on
		// every frame would keep pulling the focus back from the buttons.
		if (focus_field)
			ImGui::SetKeyboardFocusHere();
		// The filter is handed over by address, and InputFilter reads it through UserData during
		// this call.
		if (s_input_dialog_filter != InputFilterType::None)
			ImGui::InputText(
				"##input", &s_input_dialog_text, ImGuiInputTextFlags_CallbackCharFilter, &InputFilter, &s_input_dialog_filter);
		else
			ImGui::InputText("##input", &s_input_dialog_text);
		ImGui::PopStyleColor(5);
		ImGui::PopStyleVar(3);

		ImGui::Dummy(ImVec2(0.0f, LayoutScale(10.0f)));
		// The button is enabled only while the field holds text, so OK does not deliver an empty
		// string.
		ok = ActiveButtonWithRightText(
			s_input_dialog_ok_text.c_str(), nullptr, false, !s_input_dialog_text.empty(), BUTTON_HEIGHT, g_large_font);
		cancel = ActiveButtonWithRightText("\uF00D Cancel", nullptr, false, true, BUTTON_HEIGHT, g_large_font);
		if (ok || cancel)
			ImGui::CloseCurrentPopup();
		EndMenuButtons();
		ImGui::EndPopup();
	}
	PopDialogFrame(colours, true);

	if (ok)
	{
		// Closed first, so that the callback may open another dialog.
		const InputStringDialogCallback callback = std::move(s_input_dialog_callback);
		std::string text = std::move(s_input_dialog_text);
		CloseInputDialog();
		if (callback)
			callback(std::move(text));
	}
	else if (cancel || !is_open)
	{
		// Cancel and the close button end here without a call: the caller hears only of an
		// accepted text.
		CloseInputDialog();
	}
	else
	{
		SetHelpFooter(&GetInputDialogHelpText);
	}
}

void ImGuiFullscreen::OpenConfirmMessageDialog(std::string title, std::string message, ConfirmMessageDialogCallback callback,
	bool default_yes, std::string yes_button_text, std::string no_button_text)
{
	// Confirm and info dialogs share one set of fields, so either kind replaces the other, and the
	// replaced callback is not called.
	CloseMessageDialog();
	s_message_dialog_open = true;
	s_message_dialog_title = std::move(title);
	s_message_dialog_message = std::move(message);
	// The alternative stored in the variant is the only record of the dialog's kind: index 0 for
	// info, 1 for confirm.
	s_message_dialog_callback = std::move(callback);
	s_message_dialog_buttons[0] = std::move(yes_button_text);
	s_message_dialog_buttons[1] = std::move(no_button_text);
	s_message_dialog_default_button = default_yes ? 0 : 1;
	QueueResetFocus(FocusResetType::PopupOpened);
}

void ImGuiFullscreen::OpenInfoMessageDialog(
	std::string title, std::string message, InfoMessageDialogCallback callback, std::string button_text)
{
	CloseMessageDialog();
	s_message_dialog_open = true;
	s_message_dialog_title = std::move(title);
	s_message_dialog_message = std::move(message);
	s_message_dialog_callback = std::move(callback);
	s_message_dialog_buttons[0] = std::move(button_text);
	// An empty text means "no such button"; DrawMessageDialog skips it.
	s_message_dialog_buttons[1] = {};
	s_message_dialog_default_button = 0;
	QueueResetFocus(FocusResetType::PopupOpened);
}

bool ImGuiFullscreen::IsMessageDialogOpen()
{
	return s_message_dialog_open;
}

void ImGuiFullscreen::CloseMessageDialog()
{
	if (!s_message_dialog_open)
		return;
	s_message_dialog_open = false;
	s_message_dialog_title = {};
	s_message_dialog_message = {};
	s_message_dialog_buttons[0] = {};
	s_message_dialog_buttons[1] = {};
	s_message_dialog_default_button = 0;
	s_message_dialog_callback = InfoMessageDialogCallback();
	QueueResetFocus(FocusResetType::PopupClosed);
}

void ImGuiFullscreen::DrawMessageDialog()
{
	if (!s_message_dialog_open)
	{
		CloseStalePopup(s_message_popup);
		return;
	}

	const bool titled = !s_message_dialog_title.empty();
	// A popup needs an ID even without a title. The pointer may refer to the stored title, so it
	// must not be used after CloseMessageDialog.
	const char* identity = titled ? s_message_dialog_title.c_str() : "##messagedialog";
	const int colours = PushDialogFrame(700.0f, 0.0f, UIPopupBackgroundColor, true);
	OpenDialogPopup(identity, &s_message_popup);

	bool is_open = true;
	s32 pressed = -1;
	ImGuiWindowFlags flags =
		ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar;
	if (!titled)
		flags |= ImGuiWindowFlags_NoTitleBar;
	// Only a titled dialog has a close button; Escape leaves it open.
	if (ImGui::BeginPopupModal(identity, titled ? &is_open : nullptr, flags))
	{
		BeginDialogContent();
		ImGui::TextWrapped("%s", s_message_dialog_message.c_str());
		ImGui::Dummy(ImVec2(0.0f, LayoutScale(20.0f)));
		for (u32 i = 0; i < 2; i++)
		{
			if (s_message_dialog_buttons[i].empty())
				continue;
			if (ActiveButtonWithRightText(s_message_dialog_buttons[i].c_str(), nullptr, false, true, BUTTON_HEIGHT, g_large_font))
				pressed = static_cast<s32>(i);
			// Acts on the item drawn last, so it must directly follow its button, and takes effect
			// only on the frame the popup appears.
			if (i == s_message_dialog_default_button)
				ImGui::SetItemDefaultFocus();
		}
		if (pressed >= 0)
			ImGui::CloseCurrentPopup();
		EndMenuButtons();
		ImGui::EndPopup();
	}
	PopDialogFrame(colours, true);

	if (pressed >= 0 || !is_open)
	{
		// Moved out before the close clears it, so that a message dialog opened by the callback is
		// not closed again here.
		MessageDialogCallbackVariant callback = std::move(s_message_dialog_callback);
		CloseMessageDialog();
		if (callback.index() == 0)
		{
			if (const auto& info = std::get<0>(callback))
				info();
		}
		else if (const auto& confirm = std::get<1>(callback))
		{
			// The yes button is 0 and gives true. No (1) and the title bar's close button (still
			// -1) both give false.
			confirm(pressed == 0);
		}
	}
	else
	{
		SetHelpFooter(&GetChoiceDialogHelpText);
	}
}

void ImGuiFullscreen::OpenProgressDialog(const char* str_id, std::string message, s32 min, s32 max, s32 value)
{
	std::lock_guard lock(s_progress_mutex);
	// New entries go to the end and wait until those before them are closed, as only the front one
	// is drawn.
	s_progress_dialogs.push_back(ProgressDialogData{std::move(message), ImHashStr(str_id), min, max, value});
	if (s_progress_log)
		s_progress_log->push_back(s_progress_dialogs.back());
}

void ImGuiFullscreen::UpdateProgressDialog(const char* str_id, std::string message, s32 min, s32 max, s32 value)
{
	std::lock_guard lock(s_progress_mutex);
	std::vector<ProgressDialogData>::iterator it;
	FindProgress(str_id, &it);
	// The entry must have been opened and not yet closed; an unknown name ends in pxFailRel.
	if (it == s_progress_dialogs.end())
		pxFailRel("Updating unknown progress entry.");
	it->message = std::move(message);
	it->min = min;
	it->max = max;
	it->value = value;
	if (s_progress_log)
		s_progress_log->push_back(*it);
}

void ImGuiFullscreen::CloseProgressDialog(const char* str_id)
{
	std::lock_guard lock(s_progress_mutex);
	std::vector<ProgressDialogData>::iterator it;
	FindProgress(str_id, &it);
	if (it == s_progress_dialogs.end())
		pxFailRel("Closing unknown progress entry.");
	// If this was the front entry, the next one is drawn from the following frame on.
	s_progress_dialogs.erase(it);
}

void ImGuiFullscreen::ClearProgressDialogs()
{
	std::lock_guard lock(s_progress_mutex);
	s_progress_dialogs.clear();
}

float ImGuiFullscreen::GetProgressFraction(s32 min, s32 max, s32 value)
{
	// In 64 bits: a range or a distance from its start wider than 2^31 wraps in 32.
	const double done = static_cast<double>(static_cast<s64>(value) - min);
	// With min 0, max 200 and value 50 this gives 0.25, and value 250 is held at 1. From
	// -2000000000 to 2000000000 the span is 4000000000, which needs the 64 bits. Equal ends would
	// divide by zero, so the caller must rule them out.
	const double span = static_cast<double>(static_cast<s64>(max) - min);
	return static_cast<float>(std::clamp(done / span, 0.0, 1.0));
}

void ImGuiFullscreen::DrawProgressDialogs()
{
	// Held until the popup is finished, as `data` refers into the list. The mutex is not
	// recursive, so nothing drawn here may call a progress function that locks it.
	std::lock_guard lock(s_progress_mutex);
	if (s_progress_dialogs.empty())
	{
		CloseStalePopup(s_progress_popup);
		return;
	}

	const ProgressDialogData& data = s_progress_dialogs.front();
	const std::string identity = fmt::format("##progress_dialog_{}", data.id);
	const int colours = PushDialogFrame(600.0f, 0.0f, UIBackgroundColor, true);
	ImGui::PushStyleColor(ImGuiCol_PlotHistogram, UISecondaryColor);
	OpenDialogPopup(identity.c_str(), &s_progress_popup);
	// There is no close button and no callback: the dialog stays until its owner closes it or the
	// list is cleared.
	if (ImGui::BeginPopupModal(identity.c_str(), nullptr,
			ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
				ImGuiWindowFlags_NoScrollbar))
	{
		BeginDialogContent();
		ImGui::TextWrapped("%s", data.message.c_str());
		ImGui::Dummy(ImVec2(0.0f, LayoutScale(20.0f)));
		// Without a range the bar fills over two seconds and starts again.
		const float fraction = (data.min != data.max) ? GetProgressFraction(data.min, data.max, data.value)
													  : static_cast<float>(std::fmod(ImGui::GetTime(), 2.0) / 2.0);
		// The empty overlay text suppresses the percentage Dear ImGui would print. Without a
		// range, 3.5 seconds on the clock give 1.5 / 2 = 0.75 of the bar.
		ImGui::ProgressBar(fraction, ImVec2(ImGui::GetContentRegionAvail().x, LayoutScale(30.0f)), "");
		EndMenuButtons();
		ImGui::EndPopup();
	}
	// Pushed outside PushDialogFrame, so it is not in `colours` and needs its own pop.
	ImGui::PopStyleColor();
	PopDialogFrame(colours, true);
}

std::optional<ChoiceDialogContent> ImGuiFullscreen::GetChoiceDialogForTest()
{
	if (!s_choice_dialog_open)
		return std::nullopt;
	return ChoiceDialogContent{s_choice_dialog_title, s_choice_dialog_checkable, s_choice_dialog_options};
}

std::optional<InputDialogContent> ImGuiFullscreen::GetInputDialogForTest()
{
	if (!s_input_dialog_open)
		return std::nullopt;
	return InputDialogContent{s_input_dialog_title, s_input_dialog_message, s_input_dialog_caption, s_input_dialog_ok_text,
		s_input_dialog_text, s_input_dialog_filter};
}

std::optional<MessageDialogContent> ImGuiFullscreen::GetMessageDialogForTest()
{
	if (!s_message_dialog_open)
		return std::nullopt;
	return MessageDialogContent{s_message_dialog_title, s_message_dialog_message,
		{s_message_dialog_buttons[0], s_message_dialog_buttons[1]}, s_message_dialog_default_button,
		s_message_dialog_callback.index() == 1};
}

void ImGuiFullscreen::CallChoiceDialogCallbackForTest(s32 index, const std::string& title, bool checked)
{
	// A copy is called, since the callback may close the dialog and so clear the original. The
	// dialog's options are not touched here.
	if (const ChoiceDialogCallback callback = s_choice_dialog_callback)
		callback(index, title, checked);
}

void ImGuiFullscreen::CallInputDialogCallbackForTest(std::string text)
{
	if (const InputStringDialogCallback callback = s_input_dialog_callback)
		callback(std::move(text));
}

void ImGuiFullscreen::CallMessageDialogCallbackForTest(bool result)
{
	// Copied and not moved, so the dialog stays open with its callback unless the callback itself
	// closes it.
	const MessageDialogCallbackVariant callback = s_message_dialog_callback;
	if (callback.index() == 0)
	{
		if (const auto& info = std::get<0>(callback))
			info();
	}
	else if (const auto& confirm = std::get<1>(callback))
	{
		confirm(result);
	}
}

std::vector<ProgressDialogData> ImGuiFullscreen::GetProgressDialogsForTest()
{
	std::lock_guard lock(s_progress_mutex);
	return s_progress_dialogs;
}

void ImGuiFullscreen::SetProgressDialogLogForTest(std::vector<ProgressDialogData>* log)
{
	std::lock_guard lock(s_progress_mutex);
	// The log is not owned: it must outlive its use here, until another log or null is set. Each
	// open and each update appends a copy of the entry.
	s_progress_log = log;
}
