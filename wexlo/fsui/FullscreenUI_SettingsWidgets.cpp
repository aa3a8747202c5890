// The rows of the settings pages: one widget per kind of setting, each reading one key of the layer it
// is given, with the per-game "Use Global Setting" state, and writing a change back through a choice
// list, a numeric pop-up, a file selector or a text input.
#include "FullscreenUI.h"
#include "FullscreenUI_Settings.h"
#include "ImGuiFullscreen.h"

#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/config/SettingInfo.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/EmuFolders.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
	using namespace ImGuiFullscreen;
	using FullscreenUI::GetEditingSettingsInterface;
	using FullscreenUI::IsEditingGameSettings;
	using FullscreenUI::SetSettingsChanged;

	const char* TR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	// Whether a spin pop-up shows text fields instead of buttons. One flag per kind is enough, as
	// the pop-ups are modal. Pressing the row that opens a pop-up resets its flag, so typed entry
	// lasts until the pop-up is opened anew. The rectangle's four rows share one flag and so
	// switch over together.
	bool s_int_spin_manual_input = false;
	bool s_float_spin_manual_input = false;
	bool s_rect_manual_input = false;
	std::array<int, 4> s_ip_octets = {};
	constexpr std::array<const char*, 4> s_rect_labels = {"Left: ", "Top: ", "Right: ", "Bottom: "};

	// A present key's value; a missing one is unset on the game's layer, the default elsewhere.
	std::optional<int> ReadInt(const SettingsInterface* bsi, bool game, const char* section, const char* key, int default_value)
	{
		int value;
		if (bsi->GetIntValue(section, key, &value))
			return value;
		return game ? std::nullopt : std::optional<int>(default_value);
	}

	std::optional<float> ReadFloat(
		const SettingsInterface* bsi, bool game, const char* section, const char* key, float default_value)
	{
		float value;
		if (bsi->GetFloatValue(section, key, &value))
			return value;
		return game ? std::nullopt : std::optional<float>(default_value);
	}

	std::optional<std::string> ReadString(
		const SettingsInterface* bsi, bool game, const char* section, const char* key, const char* default_value)
	{
		std::string value;
		if (bsi->GetStringValue(section, key, &value))
			return value;
		return game ? std::nullopt : std::optional<std::string>(default_value ? default_value : "");
	}

	// On the game's layer a value equal to the widget's default goes back to the global one.
	void StoreInt(SettingsInterface* bsi, bool game, const char* section, const char* key, int value, int default_value)
	{
		// For a game with default 100, storing 100 deletes the key and 101 writes it; on the
		// global page both are written. SetSettingsChanged follows in either case. The reset
		// button of a spin row relies on this: it yields the default, which clears the game's own
		// value.
		if (game && value == default_value)
			bsi->DeleteValue(section, key);
		else
			bsi->SetIntValue(section, key, value);
		SetSettingsChanged(bsi);
	}

	void StoreFloat(SettingsInterface* bsi, bool game, const char* section, const char* key, float value, float default_value)
	{
		if (game && value == default_value)
			bsi->DeleteValue(section, key);
		else
			bsi->SetFloatValue(section, key, value);
		SetSettingsChanged(bsi);
	}

	// Shown values: the caller's printf format applied to one number.
	template <typename T>
	std::string FormatValue(const char* format, T value)
	{
		// The format must hold one conversion that fits T: %d for an int, %f or the like for a
		// float, which is passed as a double. Longer text is cut at 256 characters and still ended
		// by a null.
		char buffer[257];
		std::snprintf(buffer, sizeof(buffer), format, value);
		return buffer;
	}

	// Choice lists store entry i - 1 on the game's layer (entry 0 deletes the key), entry i elsewhere.
	// A cancelled dialog writes nothing; either way the dialog closes.
	template <typename Store>
	ChoiceDialogCallback MakeChoiceCallback(bool game, const char* section, const char* key, Store store)
	{
		// The flag is kept in place of the layer's pointer, since the dialog may be answered after
		// the page has gone; the layer is then looked up under the settings lock. section and key
		// are kept as bare pointers and so must stay valid until the answer comes.
		return [game, section, key, store = std::move(store)](s32 index, const std::string&, bool)
		{
			if (index >= 0)
			{
				auto lock = Host::GetSettingsLock();
				SettingsInterface* bsi = GetEditingSettingsInterface(game);
				// Index 0 of a game's list is Use Global Setting, so its index 3 stores option 2,
				// while index 3 on the global page stores option 3. The widgets have to add that
				// extra first entry for a game and for nothing else, or the stored option is off
				// by one.
				if (game && index == 0)
					bsi->DeleteValue(section, key);
				else
					store(bsi, section, key, static_cast<size_t>(game ? index - 1 : index));
				SetSettingsChanged(bsi);
			}
			CloseChoiceDialog();
		};
	}

	// A count of 0 means the array ends with a null pointer and is counted here; a count given by
	// the caller is taken as it is, and then no null is needed. A null array gives 0.
	size_t CountOptions(const char* const* options, size_t option_count)
	{
		if (option_count == 0 && options)
		{
			while (options[option_count])
				option_count++;
		}
		return option_count;
	}

	// The pop-up of a numeric editor: modal, centred, in the large font.
	bool BeginSettingPopup(const char* title, float width, float height, bool scrollable)
	{
		// Has to run in each frame, after the row has had its chance to open the pop-up under the
		// same title, as ImGui draws a modal pop-up only while it is begun again. On true, the
		// font and the four style values stay pushed for the contents and EndSettingPopup must
		// follow; on false they are taken off here and it must not.
		ImGui::SetNextWindowSize(LayoutScale(width, height));
		ImGui::SetNextWindowPos(ImVec2(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.5f),
			ImGuiCond_Always, ImVec2(0.5f, 0.5f));
		PushFont(g_large_font);
		ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(8.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(20.0f, 20.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
		ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(15.0f, 10.0f));
		ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse;
		if (!scrollable)
			flags |= ImGuiWindowFlags_NoScrollbar;
		bool is_open = true;
		if (ImGui::BeginPopupModal(title, &is_open, flags))
		{
			BeginMenuButtons();
			return true;
		}
		ImGui::PopStyleVar(4);
		ImGui::PopFont();
		return false;
	}

	// Undoes BeginSettingPopup in reverse: the menu, then the OK row, the pop-up, the four style
	// values and the font. OK just closes, because the widgets store a change at the moment it is
	// made; there is nothing left to confirm or cancel.
	void EndSettingPopup()
	{
		EndMenuButtons();
		ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(10.0f));
		if (MenuButtonWithoutSummary(TR("OK"), true, MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font, ImVec2(0.5f, 0.0f)))
			ImGui::CloseCurrentPopup();
		ImGui::EndPopup();
		ImGui::PopStyleVar(4);
		ImGui::PopFont();
	}

	void PushEditorFrameColours()
	{
		ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.2f, 0.2f, 0.2f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0.25f, 0.25f, 0.25f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0.3f, 0.3f, 0.3f, 1.0f));
	}

	// A full-width slider over [min, max] in the popup's styles; true when it moved.
	template <typename T>
	bool SettingSlider(T* value, T min_value, T max_value, const char* format)
	{
		ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, LayoutScale(6.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, LayoutScale(1.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_GrabRounding, LayoutScale(8.0f));
		PushEditorFrameColours();
		ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.4f, 0.4f, 0.4f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_SliderGrab, ImVec4(0.45f, 0.65f, 0.95f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, ImVec4(0.55f, 0.75f, 1.0f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
		ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
		bool changed;
		// NoInput turns off ImGui's own typing into a slider, which could give a number outside
		// the range, so a changed value was dragged and lies between min_value and max_value.
		if constexpr (std::is_same_v<T, int>)
			changed = ImGui::SliderInt("##value", value, min_value, max_value, format, ImGuiSliderFlags_NoInput);
		else
			changed = ImGui::SliderFloat("##value", value, min_value, max_value, format, ImGuiSliderFlags_NoInput);
		// Seven colours: three from PushEditorFrameColours and four pushed here. ImGui's stacks
		// must balance, so a colour added above has to be counted here.
		ImGui::PopStyleColor(7);
		ImGui::PopStyleVar(3);
		return changed;
	}

	// Typed entry of a spin row: a full-width text field of decimal characters; true when edited.
	bool SpinTextField(char* buffer, size_t size)
	{
		ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, LayoutScale(6.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(12.0f, 10.0f));
		PushEditorFrameColours();
		ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
		const bool edited = ImGui::InputText("##value", buffer, size, ImGuiInputTextFlags_CharsDecimal);
		ImGui::PopStyleColor(3);
		ImGui::PopStyleVar(2);
		return edited;
	}

	struct SpinButtons
	{
		bool increase = false;
		bool decrease = false;
		bool reset = false;
	};

	// The value's text vertically centred, and from the right edge leftwards: increase, decrease
	// (both repeat while held), typed entry and reset.
	SpinButtons DrawSpinButtons(const char* text, bool* manual_input)
	{
		const ImVec2 text_size = ImGui::CalcTextSize(text);
		const float button_height = text_size.y + 2.0f * ImGui::GetStyle().FramePadding.y;
		const float row_y = ImGui::GetCursorPosY() - ImGui::GetScrollY();
		const ImVec2 row_start = ImGui::GetCursorPos();

		ImGui::SetCursorPosY(row_start.y + (button_height - text_size.y) * 0.5f);
		ImGui::TextUnformatted(text);

		SpinButtons result;
		float x = ImGui::GetStyle().WindowPadding.x;
		ImVec2 pos;
		const auto button = [&](const char* icon, bool repeat)
		{
			const bool pressed =
				FloatingButton(icon, x, row_y, -1.0f, button_height, 1.0f, 0.0f, true, g_large_font, &pos, repeat);
			// pos is where the button was put. The next distance runs from the right edge to that
			// position, plus a gap: in a window 500 wide with a button at 440, x becomes 60 plus 5
			// at a layout scale of 1. The buttons thus line up leftwards in the order of the calls
			// below.
			x = ImGui::GetWindowWidth() - (pos.x - ImGui::GetWindowPos().x) + LayoutScale(5.0f);
			return pressed;
		};
		result.increase = button("\uF077", true);
		result.decrease = button("\uF078", true);
		if (button("\uF11C", false))
			*manual_input = true;
		result.reset = button("\uF1F8", false);

		// The buttons float and do not move the layout on, so the cursor goes back to the start
		// and a blank item as tall as the buttons takes up the row.
		ImGui::SetCursorPos(row_start);
		ImGui::Dummy(ImVec2(1.0f, button_height));
		return result;
	}

	// One integer spin row; the new value, clamped, when a button fired or a different number was typed.
	std::optional<int> IntSpinRow(
		int value, int default_value, int min_value, int max_value, int step_value, const char* format, bool* manual_input)
	{
		char buffer[32];
		std::snprintf(buffer, sizeof(buffer), format, value);
		if (*manual_input)
		{
			// An accepted edit is returned at once, in the frame it was typed. With a format such
			// as %d%% the field holds 75%, of which ParseTypedInt reads 75. Text without a number,
			// such as an emptied field, changes nothing, and neither does the number already set.
			if (SpinTextField(buffer, sizeof(buffer)))
			{
				const std::optional<int> typed = FullscreenUI::ParseTypedInt(buffer);
				if (typed && *typed != value)
					return std::clamp(*typed, min_value, max_value);
			}
			return std::nullopt;
		}

		const SpinButtons b = DrawSpinButtons(buffer, manual_input);
		// Reckoned in 64 bits, so a step near the ends of int cannot overflow before the clamp.
		// With value 98, step 5 and maximum 100, increase gives 103 and then 100; decrease gives
		// 93. Decrease wins if both report, and reset starts from the default.
		const s64 step = b.decrease ? -static_cast<s64>(step_value) : (b.increase ? static_cast<s64>(step_value) : 0);
		if (!b.reset && step == 0)
			return std::nullopt;
		const s64 next = static_cast<s64>(b.reset ? default_value : value) + step;
		return static_cast<int>(std::clamp<s64>(next, min_value, max_value));
	}

	std::optional<float> ParseTypedFloat(const char* text)
	{
		char* end = nullptr;
		// strtof leaves end at the start when it could read no number, which tells an empty field
		// from a typed 0. Text after the number is ignored.
		const float value = std::strtof(text, &end);
		if (end == text)
			return std::nullopt;
		return value;
	}

	// Folder and file choices are kept relative to the data root; the folders are then reloaded.
	FileSelectorCallback MakeFileCallback(bool game, const char* section, const char* key)
	{
		// section and key are copied, so the callback does not depend on the caller's strings. The
		// inner block lets go of the settings lock before the folder update is handed to the CPU
		// thread; the new path has to be stored by then, because the folders are reloaded from the
		// settings.
		return [game, section = std::string(section), key = std::string(key)](const std::string& path)
		{
			if (path.empty())
				return;
			{
				auto lock = Host::GetSettingsLock();
				SettingsInterface* bsi = GetEditingSettingsInterface(game);
				const std::string relative = FullscreenUI::MakeDataRootRelative(path);
				bsi->SetStringValue(section.c_str(), key.c_str(), relative.c_str());
				SetSettingsChanged(bsi);
			}
			Host::RunOnCPUThread(&VMManager::Internal::UpdateEmuFolders);
			// The covers folder may be the one that changed.
			FullscreenUI::ClearGameListCoverCache();
			CloseFileSelector();
		};
	}
} // namespace

std::string FullscreenUI::MakeDataRootRelative(std::string_view path)
{
	// The first part of a path between slashes: /home/a/cards gives home. A path of slashes alone
	// gives nothing. Without a second slash find returns npos, and the count is still large enough
	// to take what is left.
	const auto first_folder = [](std::string_view p)
	{
		const size_t start = p.find_first_not_of('/');
		return start == std::string_view::npos ? std::string_view() : p.substr(start, p.find('/', start) - start);
	};
	const std::string_view root = EmuFolders::DataRoot;
	// Two absolute paths with different first folders have no folder in common, so the path is
	// kept whole. With the root /home/a/data, /mnt/cards stays absolute, while /home/a/cards is
	// made relative. A root of / has no first folder and skips this test.
	if (Path::IsAbsolute(path) && Path::IsAbsolute(root) && !first_folder(root).empty() &&
		first_folder(path) != first_folder(root))
		return std::string(path);
	return Path::MakeRelative(path, root);
}

std::optional<int> FullscreenUI::ParseTypedInt(std::string_view text)
{
	int value = 0;
	// from_chars takes no leading blanks or plus sign and stops where the number ends: 75% gives
	// 75, -3 gives -3, abc and empty text give nothing. A number too large for int also gives
	// nothing and is not cut to the limit.
	const std::from_chars_result result = std::from_chars(text.data(), text.data() + text.size(), value);
	if (result.ec != std::errc())
		return std::nullopt;
	return value;
}

std::string FullscreenUI::NormalizeIPAddress(std::string_view text)
{
	std::array<int, 4> parts = {};
	size_t start = 0;
	for (size_t i = 0; i < parts.size() && start <= text.size(); i++)
	{
		const size_t dot = text.find('.', start);
		// The last part takes the rest; the conversion stops at its first dot anyway.
		const std::string part(
			text.substr(start, (i + 1 == parts.size() || dot == std::string_view::npos) ? std::string_view::npos : dot - start));
		parts[i] = static_cast<int>(std::clamp<long>(std::strtol(part.c_str(), nullptr, 10), 0, 255));
		if (dot == std::string_view::npos)
			break;
		start = dot + 1;
	}
	return fmt::format("{}.{}.{}.{}", parts[0], parts[1], parts[2], parts[3]);
}

// Returns true in the frame in which the switch was changed and stored, which callers can use to
// act on it. For a game the switch has a third state, no value, that deletes the key; with
// allow_tristate off, or on the global page, it has two, and a missing key shows default_value
// without being written.
bool FullscreenUI::DrawToggleSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
	const char* key, bool default_value, bool enabled, bool allow_tristate, float height, const FontSlot& font,
	const FontSlot& summary_font)
{
	if (allow_tristate && IsEditingGameSettings(bsi))
	{
		std::optional<bool> value;
		if (bool stored; bsi->GetBoolValue(section, key, &stored))
			value = stored;
		if (!ThreeWayToggleButton(title, summary, &value, enabled, height, font, summary_font))
			return false;
		if (value.has_value())
			bsi->SetBoolValue(section, key, *value);
		else
			bsi->DeleteValue(section, key);
		SetSettingsChanged(bsi);
		return true;
	}

	bool value = bsi->GetBoolValue(section, key, default_value);
	if (!ToggleButton(title, summary, &value, enabled, height, font, summary_font))
		return false;
	bsi->SetBoolValue(section, key, value);
	SetSettingsChanged(bsi);
	return true;
}

// Shows an integer as one of a list of names, where option i stands for i + option_offset. With an
// offset of 1 a stored 3 shows options[2], and choosing options[0] stores 1. A stored number
// without an option shows Unknown and marks no row, and it stays stored until something is chosen.
void FullscreenUI::DrawIntListSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
	const char* key, int default_value, const char* const* options, size_t option_count, bool translate_options,
	int option_offset, bool enabled, float height, const FontSlot& font, const FontSlot& summary_font)
{
	const bool game = IsEditingGameSettings(bsi);
	option_count = CountOptions(options, option_count);
	const std::optional<int> value = ReadInt(bsi, game, section, key, default_value);
	const s64 index = value ? static_cast<s64>(*value) - option_offset : -1;
	const auto name = [&](size_t i) { return translate_options ? TR(options[i]) : options[i]; };
	const char* shown =
		!value ? TR("Use Global Setting") : (index >= 0 && static_cast<u64>(index) < option_count ? name(index) : TR("Unknown"));

	if (!MenuButtonWithValue(title, summary, shown, enabled, height, font, summary_font))
		return;
	ChoiceDialogOptions entries;
	if (game)
		entries.emplace_back(TR("Use Global Setting"), !value.has_value());
	for (size_t i = 0; i < option_count; i++)
		entries.emplace_back(name(i), value.has_value() && static_cast<s64>(i) == index);
	OpenChoiceDialog(title, false, std::move(entries),
		MakeChoiceCallback(game, section, key,
			[option_offset](SettingsInterface* si, const char* sec, const char* k, size_t i)
			{ si->SetIntValue(sec, k, static_cast<int>(i) + option_offset); }));
}

// The pop-up is begun in each frame, whether the row was pressed or not, so nothing may return
// before it. For a game without a value of its own the slider starts at default_value, and the key
// is written once the slider moves to another number.
void FullscreenUI::DrawIntRangeSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
	const char* key, int default_value, int min_value, int max_value, const char* format, bool enabled, float height,
	const FontSlot& font, const FontSlot& summary_font)
{
	const bool game = IsEditingGameSettings(bsi);
	const std::optional<int> value = ReadInt(bsi, game, section, key, default_value);
	const std::string shown = value ? FormatValue(format, *value) : std::string(TR("Use Global Setting"));
	if (MenuButtonWithValue(title, summary, shown.c_str(), enabled, height, font, summary_font))
		ImGui::OpenPopup(title);

	if (!BeginSettingPopup(title, 500.0f, 192.0f, false))
		return;
	int dlg_value = value.value_or(default_value);
	if (SettingSlider(&dlg_value, min_value, max_value, format))
		StoreInt(bsi, game, section, key, dlg_value, default_value);
	EndSettingPopup();
}

void FullscreenUI::DrawIntSpinBoxSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
	const char* key, int default_value, int min_value, int max_value, int step_value, const char* format, bool enabled,
	float height, const FontSlot& font, const FontSlot& summary_font)
{
	const bool game = IsEditingGameSettings(bsi);
	const std::optional<int> value = ReadInt(bsi, game, section, key, default_value);
	const std::string shown = value ? FormatValue(format, *value) : std::string(TR("Use Global Setting"));
	if (MenuButtonWithValue(title, summary, shown.c_str(), enabled, height, font, summary_font))
	{
		ImGui::OpenPopup(title);
		s_int_spin_manual_input = false;
	}

	if (!BeginSettingPopup(title, 500.0f, 192.0f, false))
		return;
	if (const std::optional<int> next = IntSpinRow(
			value.value_or(default_value), default_value, min_value, max_value, step_value, format, &s_int_spin_manual_input))
		StoreInt(bsi, game, section, key, *next, default_value);
	EndSettingPopup();
}

// The stored number is multiplied for the row and the slider and divided again before it is
// stored. With a multiplier of 100, a stored 0.5 is shown as 50, the limits 0 and 1 become 0 and
// 100, and dragging to 75 stores 0.75. The multiplier must not be 0.
void FullscreenUI::DrawFloatRangeSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
	const char* key, float default_value, float min_value, float max_value, const char* format, float multiplier, bool enabled,
	float height, const FontSlot& font, const FontSlot& summary_font)
{
	const bool game = IsEditingGameSettings(bsi);
	const std::optional<float> value = ReadFloat(bsi, game, section, key, default_value);
	const std::string shown = value ? FormatValue(format, *value * multiplier) : std::string(TR("Use Global Setting"));
	if (MenuButtonWithValue(title, summary, shown.c_str(), enabled, height, font, summary_font))
		ImGui::OpenPopup(title);

	if (!BeginSettingPopup(title, 500.0f, 190.0f, false))
		return;
	float dlg_value = value.value_or(default_value) * multiplier;
	if (SettingSlider(&dlg_value, min_value * multiplier, max_value * multiplier, format))
		StoreFloat(bsi, game, section, key, dlg_value / multiplier, default_value);
	EndSettingPopup();
}

// The default, limits and step are in stored units, while the text shown and typed is in
// multiplied units. With a multiplier of 100 and a step of 0.25, a stored 1 is shown as 100 and
// increase goes to 125, stored as 1.25. The clamp comes last, in stored units, for typed numbers
// and buttons alike.
void FullscreenUI::DrawFloatSpinBoxSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
	const char* key, float default_value, float min_value, float max_value, float step_value, float multiplier,
	const char* format, bool enabled, float height, const FontSlot& font, const FontSlot& summary_font)
{
	const bool game = IsEditingGameSettings(bsi);
	const std::optional<float> value = ReadFloat(bsi, game, section, key, default_value);
	const std::string shown = value ? FormatValue(format, *value * multiplier) : std::string(TR("Use Global Setting"));
	if (MenuButtonWithValue(title, summary, shown.c_str(), enabled, height, font, summary_font))
	{
		ImGui::OpenPopup(title);
		s_float_spin_manual_input = false;
	}

	if (!BeginSettingPopup(title, 500.0f, 192.0f, true))
		return;
	const float current = value.value_or(default_value);
	const float shown_value = current * multiplier;
	char buffer[32];
	std::optional<float> next;
	if (s_float_spin_manual_input)
	{
		// Whole numbers are edited without a fraction.
		const float fraction = std::fabs(shown_value - std::trunc(shown_value));
		// A shown 100.004 is edited as 100, and 99.5 as 99.500000. The rounding is for the field
		// alone: nothing is stored until the text is edited.
		std::snprintf(buffer, sizeof(buffer), fraction < 0.01f ? "%.0f" : "%f", shown_value);
		if (SpinTextField(buffer, sizeof(buffer)))
		{
			if (const std::optional<float> typed = ParseTypedFloat(buffer); typed && *typed / multiplier != current)
				next = *typed / multiplier;
		}
	}
	else
	{
		std::snprintf(buffer, sizeof(buffer), format, shown_value);
		const SpinButtons b = DrawSpinButtons(buffer, &s_float_spin_manual_input);
		const float step = b.decrease ? -step_value : (b.increase ? step_value : 0.0f);
		if (b.reset || step != 0.0f)
		{
			const float base = (b.reset ? default_value : current) * multiplier;
			next = (base + step * multiplier) / multiplier;
		}
	}
	if (next)
		StoreFloat(bsi, game, section, key, std::clamp(*next, min_value, max_value), default_value);
	EndSettingPopup();
}

// Four integers under four keys, edited in one pop-up. For a game each side is set or unset by
// itself, so three may follow the global setting while the fourth is the game's own. Unset sides
// read Default in the joined text, as in 10/Default/0/5 for left, top, right and bottom.
void FullscreenUI::DrawIntRectSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
	const char* left_key, int default_left, const char* top_key, int default_top, const char* right_key, int default_right,
	const char* bottom_key, int default_bottom, int min_value, int max_value, int step_value, const char* format, bool enabled,
	float height, const FontSlot& font, const FontSlot& summary_font)
{
	const bool game = IsEditingGameSettings(bsi);
	const std::array<const char*, 4> keys = {left_key, top_key, right_key, bottom_key};
	const std::array<int, 4> defaults = {default_left, default_top, default_right, default_bottom};
	std::array<std::optional<int>, 4> values;
	std::array<std::string, 4> texts;
	for (size_t i = 0; i < keys.size(); i++)
	{
		values[i] = ReadInt(bsi, game, section, keys[i], defaults[i]);
		char field[65];
		if (values[i])
			std::snprintf(field, sizeof(field), format, *values[i]);
		else
			std::snprintf(field, sizeof(field), "%s", TR("Default"));
		texts[i] = field;
	}
	const std::string shown = fmt::format("{0}/{1}/{2}/{3}", texts[0], texts[1], texts[2], texts[3]);
	if (MenuButtonWithValue(title, summary, shown.c_str(), enabled, height, font, summary_font))
	{
		ImGui::OpenPopup(title);
		s_rect_manual_input = false;
	}

	if (!BeginSettingPopup(title, 550.0f, 370.0f, false))
		return;
	for (size_t i = 0; i < keys.size(); i++)
	{
		// The four rows use the same widget identifiers inside IntSpinRow, so the index is pushed
		// to keep them apart; without it ImGui could not tell one row's field from another's.
		ImGui::PushID(static_cast<int>(i));
		const float row_x = ImGui::GetCursorPosX();
		ImGui::TextUnformatted(TR(s_rect_labels[i]));
		ImGui::SameLine(row_x + LayoutScale(125.0f));
		if (const std::optional<int> next = IntSpinRow(
				values[i].value_or(defaults[i]), defaults[i], min_value, max_value, step_value, format, &s_rect_manual_input))
			StoreInt(bsi, game, section, keys[i], *next, defaults[i]);
		ImGui::PopID();
	}
	EndSettingPopup();
}

// options are the names and option_values the strings stored. They run in parallel, and the count
// is taken from options, so option_values needs as many entries. A stored string that is not among
// them shows Unknown.
void FullscreenUI::DrawStringListSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
	const char* key, const char* default_value, const char* const* options, const char* const* option_values, size_t option_count,
	bool translate_options, bool enabled, float height, const FontSlot& font, const FontSlot& summary_font,
	const char* translation_ctx)
{
	const bool game = IsEditingGameSettings(bsi);
	option_count = CountOptions(options, option_count);
	const std::optional<std::string> value = ReadString(bsi, game, section, key, default_value);
	const auto name = [&](size_t i)
	{ return translate_options ? Host::TranslateToCString(translation_ctx, options[i]) : options[i]; };
	size_t index = option_count;
	if (value)
		index = std::find_if(option_values, option_values + option_count, [&value](const char* v) { return *value == v; }) -
			option_values;
	const char* shown = !value ? TR("Use Global Setting") : (index < option_count ? name(index) : TR("Unknown"));

	if (!MenuButtonWithValue(title, summary, shown, enabled, height, font, summary_font))
		return;
	ChoiceDialogOptions entries;
	if (game)
		entries.emplace_back(TR("Use Global Setting"), !value.has_value());
	for (size_t i = 0; i < option_count; i++)
		entries.emplace_back(name(i), value.has_value() && *value == option_values[i]);
	std::vector<std::string> values(option_values, option_values + option_count);
	OpenChoiceDialog(title, false, std::move(entries),
		MakeChoiceCallback(game, section, key,
			[values = std::move(values)](SettingsInterface* si, const char* sec, const char* k, size_t i)
			{ si->SetStringValue(sec, k, values[i].c_str()); }));
}

// For lists that are built on demand: get_options is called only when the row is pressed, not on
// each frame. The row therefore shows the stored string itself and not the option's name. The
// pairs hold the stored value first and the name second.
void FullscreenUI::DrawStringListSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
	const char* key, const char* default_value, StringListOptions get_options, bool enabled, float height, const FontSlot& font,
	const FontSlot& summary_font)
{
	const bool game = IsEditingGameSettings(bsi);
	const std::optional<std::string> value = ReadString(bsi, game, section, key, default_value);
	if (!MenuButtonWithValue(
			title, summary, value ? value->c_str() : TR("Use Global Setting"), enabled, height, font, summary_font))
		return;
	std::vector<std::pair<std::string, std::string>> pairs = get_options();
	ChoiceDialogOptions entries;
	if (game)
		entries.emplace_back(TR("Use Global Setting"), !value.has_value());
	for (const auto& [option_value, option_name] : pairs)
		entries.emplace_back(option_name, value.has_value() && *value == option_value);
	OpenChoiceDialog(title, false, std::move(entries),
		MakeChoiceCallback(game, section, key,
			[pairs = std::move(pairs)](SettingsInterface* si, const char* sec, const char* k, size_t i)
			{ si->SetStringValue(sec, k, pairs[i].first.c_str()); }));
}

// option_values is kept as a pointer by the callback and so must outlast the dialog, as a static
// table does. index stays at option_count when there is no value or no match, which marks no row.
void FullscreenUI::DrawFloatListSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
	const char* key, float default_value, const char* const* options, const float* option_values, size_t option_count,
	bool translate_options, bool enabled, float height, const FontSlot& font, const FontSlot& summary_font)
{
	const bool game = IsEditingGameSettings(bsi);
	option_count = CountOptions(options, option_count);
	const std::optional<float> value = ReadFloat(bsi, game, section, key, default_value);
	const auto name = [&](size_t i) { return translate_options ? TR(options[i]) : options[i]; };
	// Exact: a stored 0.10000001 is not the option 0.1.
	size_t index = option_count;
	if (value)
		index = std::find(option_values, option_values + option_count, *value) - option_values;
	const char* shown = !value ? TR("Use Global Setting") : (index < option_count ? name(index) : TR("Unknown"));

	if (!MenuButtonWithValue(title, summary, shown, enabled, height, font, summary_font))
		return;
	ChoiceDialogOptions entries;
	if (game)
		entries.emplace_back(TR("Use Global Setting"), !value.has_value());
	for (size_t i = 0; i < option_count; i++)
		entries.emplace_back(name(i), i == index);
	OpenChoiceDialog(title, false, std::move(entries),
		MakeChoiceCallback(game, section, key,
			[option_values](SettingsInterface* si, const char* sec, const char* k, size_t i)
			{ si->SetFloatValue(sec, k, option_values[i]); }));
}

// Shows the folder passed in as runtime_var and not the stored string, which may be relative to
// the data root. The choice goes through MakeFileCallback.
void FullscreenUI::DrawFolderSetting(
	SettingsInterface* bsi, const char* title, const char* section, const char* key, const std::string& runtime_var)
{
	if (MenuButton(title, runtime_var.c_str()))
		OpenFileSelector(title, true, MakeFileCallback(IsEditingGameSettings(bsi), section, key));
}

void FullscreenUI::DrawPathSetting(
	SettingsInterface* bsi, const char* title, const char* section, const char* key, const char* default_value)
{
	const bool game = IsEditingGameSettings(bsi);
	const std::optional<std::string> value = ReadString(bsi, game, section, key, default_value);
	if (!MenuButton(title, value ? value->c_str() : TR("Use Global Setting")))
		return;
	std::string initial_directory;
	if (value && !value->empty())
		initial_directory = std::string(Path::GetDirectory(*value));
	OpenFileSelector(title, false, MakeFileCallback(game, section, key), {"*"}, std::move(initial_directory));
}

void FullscreenUI::DrawIPAddressSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
	const char* key, const char* default_value, bool enabled, float height, const FontSlot& font, const FontSlot& summary_font,
	IPAddressType ip_type)
{
	const bool game = IsEditingGameSettings(bsi);
	const std::optional<std::string> value = ReadString(bsi, game, section, key, default_value);
	if (!MenuButtonWithValue(
			title, summary, value ? value->c_str() : TR("Use Global Setting"), enabled, height, font, summary_font))
		return;

	const std::string address = NormalizeIPAddress(value.value_or(default_value));
	std::sscanf(address.c_str(), "%d.%d.%d.%d", &s_ip_octets[0], &s_ip_octets[1], &s_ip_octets[2], &s_ip_octets[3]);

	const char* prompt;
	switch (ip_type)
	{
		case IPAddressType::PS2IP: prompt = "Enter the PS2 IP address"; break;
		case IPAddressType::SubnetMask: prompt = "Enter the Subnet Mask"; break;
		case IPAddressType::Gateway: prompt = "Enter the Gateway address"; break;
		case IPAddressType::DNS1:
		case IPAddressType::DNS2: prompt = "Enter the DNS server address"; break;
		default: prompt = "Enter the IP address"; break;
	}

	CloseInputDialog();
	OpenInputStringDialog(
		title, TR(prompt), std::string(), fmt::format("{} {}", "\uF00C", TR("OK")),
		// The game's settings may close while the dialog is open: the layer is looked up again, and
		// only a game's layer gives the default back to the global setting.
		[game, section, key, default_value](std::string text)
		{
			const std::string address = NormalizeIPAddress(text);
			auto lock = Host::GetSettingsLock();
			SettingsInterface* si = GetEditingSettingsInterface(game);
			if (IsEditingGameSettings(si) && address == default_value)
				si->DeleteValue(section, key);
			else
				si->SetStringValue(section, key, address.c_str());
			SetSettingsChanged(si);
		},
		address, InputFilterType::IPAddress);
}

// Turns a described setting into the widget for its type, with limits, step, format and default
// taken from si. A missing description becomes empty text and a missing format %d or %f. A type
// without a case draws nothing.
void FullscreenUI::DrawSettingInfoSetting(
	SettingsInterface* bsi, const char* section, const char* key, const SettingInfo& si, const char* translation_ctx)
{
	const std::string title = fmt::format("{} {}", "\uF013", Host::TranslateToCString(translation_ctx, si.display_name));
	const char* summary = si.description ? si.description : "";
	switch (si.type)
	{
		case SettingInfo::Type::Boolean:
			DrawToggleSetting(bsi, title.c_str(), summary, section, key, si.BooleanDefaultValue(), true, false);
			break;
		case SettingInfo::Type::Integer:
			DrawIntRangeSetting(bsi, title.c_str(), summary, section, key, si.IntegerDefaultValue(), si.IntegerMinValue(),
				si.IntegerMaxValue(), si.format ? si.format : "%d");
			break;
		case SettingInfo::Type::IntegerList:
			// The count 0 makes the widget count up to the null that ends options, and the minimum
			// serves as the offset: with a minimum of 1 the first option stores 1.
			DrawIntListSetting(
				bsi, title.c_str(), summary, section, key, si.IntegerDefaultValue(), si.options, 0, true, si.IntegerMinValue());
			break;
		case SettingInfo::Type::Float:
			DrawFloatSpinBoxSetting(bsi, title.c_str(), summary, section, key, si.FloatDefaultValue(), si.FloatMinValue(),
				si.FloatMaxValue(), si.FloatStepValue(), si.multiplier, si.format ? si.format : "%f");
			break;
		case SettingInfo::Type::StringList:
			// Options from a callback are made at run time and serve as both stored value and
			// name. A fixed list does the same by passing options twice; with translation off its
			// names are shown as they are stored.
			if (si.get_options)
			{
				const SettingInfo::GetOptionsCallback get_options = si.get_options;
				DrawStringListSetting(bsi, title.c_str(), summary, section, key, si.StringDefaultValue(),
					[get_options]()
					{
						std::vector<std::pair<std::string, std::string>> pairs;
						for (std::string& option : get_options())
							pairs.emplace_back(option, option);
						return pairs;
					});
			}
			else
			{
				DrawStringListSetting(bsi, title.c_str(), summary, section, key, si.StringDefaultValue(), si.options, si.options,
					0, false, true, SETTING_ROW_HEIGHT, g_large_font, g_medium_font, translation_ctx);
			}
			break;
		case SettingInfo::Type::Path: DrawPathSetting(bsi, title.c_str(), section, key, si.StringDefaultValue()); break;
		default: break;
	}
}

// Stores an enumeration by name. from_string and to_string have to be inverses over 0 to
// option_count - 1, since the row finds its number through one and the choice is written through
// the other, with the option's index itself as the number.
void FullscreenUI::DrawEnumSettingByIndex(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
	const char* key, const char* default_name, std::function<std::optional<u32>(const char*)> from_string,
	std::function<const char*(u32)> to_string, std::function<const char*(u32)> to_display_string, u32 option_count, bool enabled,
	float height, const FontSlot& font, const FontSlot& summary_font)
{
	const bool game = IsEditingGameSettings(bsi);
	const std::optional<std::string> value = ReadString(bsi, game, section, key, default_name);
	std::optional<u32> typed;
	if (value)
		typed = from_string(value->c_str());
	if (!MenuButtonWithValue(
			title, summary, typed ? to_display_string(*typed) : TR("Use Global Setting"), enabled, height, font, summary_font))
		return;
	ChoiceDialogOptions entries;
	if (game)
		entries.emplace_back(TR("Use Global Setting"), !value.has_value());
	for (u32 i = 0; i < option_count; i++)
		entries.emplace_back(to_display_string(i), typed.has_value() && *typed == i);
	OpenChoiceDialog(title, false, std::move(entries),
		MakeChoiceCallback(game, section, key,
			[to_string = std::move(to_string)](SettingsInterface* si, const char* sec, const char* k, size_t i)
			{ si->SetStringValue(sec, k, to_string(static_cast<u32>(i))); }));
}
