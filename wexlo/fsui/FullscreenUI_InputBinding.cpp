// Binding a host input to a setting from the settings pages: the row that shows and clears one
// binding, and the capture that takes every input event for five seconds, collects what is pressed
// past half travel and stores it as a chord when the first of it is let go.
//
// Locks: the hook runs on the thread that reports input, inside the input manager's hook mutex, and
// takes the settings lock there. So the settings lock is never held around SetHook or RemoveHook:
// a capture begun from a page (which draws under the settings lock) has its hook installed by the
// capture window, which the frame draws without that lock.
#include "FullscreenUI.h"
#include "FullscreenUI_Settings.h"
#include "wexlo/ImGui/ImGuiAdapter.h"
#include "ImGuiFullscreen.h"
#include "ImGuiFullscreenInternal.h"
#include "wexlo/ImGui/ImGuiManager.h"

#include "common/SettingsInterface.h"
#include "common/SmallString.h"
#include "common/Timer.h"
#include "wexlo/config/Host.h"
#include "wexlo/Input/InputManager.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace FullscreenUI
{
	namespace
	{
		using namespace ImGuiFullscreen;
		using InputInterceptHook::CallbackResult;

		constexpr double INPUT_BINDING_TIMEOUT_SECONDS = 5.0;

		const char* TR(const char* text)
		{
			return Host::TranslateToCString("FullscreenUI", text);
		}

		// The capture, guarded by the settings lock (the hook changes it on the input thread). The kind
		// is also read without the lock, by the frame deciding whether to draw the window.
		std::atomic<InputBindingInfo::Type> s_input_binding_type{InputBindingInfo::Type::Unknown};
		std::string s_input_binding_section;
		std::string s_input_binding_key;
		std::string s_input_binding_display_name;
		std::vector<InputBindingKey> s_input_binding_new_bindings;
		// Every input seen in this capture: its first value and the smallest one since.
		std::vector<std::pair<InputBindingKey, std::pair<float, float>>> s_input_binding_value_ranges;
		// Whether the capture stores into the game's file: the editing layer is fetched again on release.
		bool s_input_binding_game = false;

		// The UI thread's alone.
		u64 s_input_binding_start = 0;
		bool s_input_binding_hook_pending = false;
		// The window's popup while open: a capture ended elsewhere leaves it to be closed here.
		ImGuiID s_input_binding_popup_id = 0;
		u64 (*s_input_binding_clock)() = nullptr;

		u64 Now()
		{
			return s_input_binding_clock ? s_input_binding_clock() : Common::Timer::GetCurrentValue();
		}

		void ClearInputBindingState()
		{
			s_input_binding_type.store(InputBindingInfo::Type::Unknown);
			s_input_binding_section.clear();
			s_input_binding_key.clear();
			s_input_binding_display_name.clear();
			s_input_binding_new_bindings.clear();
			s_input_binding_value_ranges.clear();
		}

		bool IsControllerAxis(InputBindingKey key)
		{
			return key.element() == InputElementKind::Axis;
		}

		CallbackResult InputBindingHook(InputBindingKey key, float value)
		{
			auto lock = Host::GetSettingsLock();
			if (s_input_binding_type.load() == InputBindingInfo::Type::Unknown)
				return CallbackResult::Stop;

			float initial = value;
			float min_value = value;
			auto range = std::find_if(s_input_binding_value_ranges.begin(), s_input_binding_value_ranges.end(),
				[key](const auto& entry) { return entry.first.bits == key.bits; });
			if (range != s_input_binding_value_ranges.end())
			{
				initial = range->second.first;
				min_value = std::min(range->second.second, value);
				range->second.second = min_value;
			}
			else
			{
				s_input_binding_value_ranges.emplace_back(key, std::make_pair(value, value));
			}

			// A pedal or trigger that rests at full travel is bound by pushing it towards rest.
			const bool reversed = initial > 0.5f && IsControllerAxis(key);

			const InputBindingKey input = key.MaskDirection();
			auto collected = std::find_if(s_input_binding_new_bindings.begin(), s_input_binding_new_bindings.end(),
				[input](InputBindingKey k) { return k.MaskDirection().bits == input.bits; });
			if (collected != s_input_binding_new_bindings.end())
			{
				bool released;
				if (reversed)
				{
					released = initial - value <= 0.25f;
					if (released && min_value <= -0.5f)
						collected->set_polarity(InputPolarity::Full);
				}
				else
				{
					released = std::abs(value) < 0.5f;
				}
				if (!released)
					return CallbackResult::Stop;

				// A game's file closed during the capture takes nothing, and the global settings must not
				// take what was meant for it.
				if (s_input_binding_game && !Internal::GetGameSettingsInterface())
				{
					ClearInputBindingState();
					return CallbackResult::RemoveHookAndStop;
				}
				SettingsInterface* bsi = GetEditingSettingsInterface(s_input_binding_game);
				const std::string binding = InputManager::ConvertInputBindingKeysToString(
					s_input_binding_type.load(), s_input_binding_new_bindings.data(), s_input_binding_new_bindings.size(), false);
				bsi->SetStringValue(s_input_binding_section.c_str(), s_input_binding_key.c_str(), binding.c_str());
				SetSettingsChanged(bsi);
				ClearInputBindingState();
				return CallbackResult::RemoveHookAndStop;
			}

			// Bits 15 to 17 of a reported key say nothing about the binding: the capture decides them.
			InputBindingKey press = key;
			press.set_polarity(InputPolarity::Positive).set_inverted(false);
			if (!reversed && std::abs(value) >= 0.5f)
			{
				if (value < 0.0f)
					press.set_polarity(InputPolarity::Negative);
				s_input_binding_new_bindings.push_back(press);
			}
			else if (reversed && std::abs(value) < 0.5f)
			{
				press.set_inverted(true);
				s_input_binding_new_bindings.push_back(press);
			}
			return CallbackResult::Stop;
		}

		const char* TypeIcon(InputBindingInfo::Type type)
		{
			switch (type)
			{
				case InputBindingInfo::Type::Button: return "\uF192";
				case InputBindingInfo::Type::Axis:
				case InputBindingInfo::Type::HalfAxis: return "\uF140";
				case InputBindingInfo::Type::Motor: return "\u221A";
				case InputBindingInfo::Type::Macro: return "\u235C";
				default: return nullptr;
			}
		}

		void DrawRowText(
			const FontSlot& font, const ImVec2& min, const ImVec2& max, const char* text, const ImVec2& align, const ImRect& clip)
		{
			PushFont(font);
			RenderTextClippedWithShadow(min, max, text, nullptr, nullptr, align, &clip);
			PopFont();
		}
	} // namespace
} // namespace FullscreenUI

bool FullscreenUI::IsInputBindingActive()
{
	return s_input_binding_type.load(std::memory_order_relaxed) != InputBindingInfo::Type::Unknown;
}

void FullscreenUI::Internal::SetInputBindingClockForTest(u64 (*now)())
{
	s_input_binding_clock = now;
}

void FullscreenUI::Internal::InstallInputBindingHookWithoutCaptureForTest()
{
	InputManager::SetHook(&InputBindingHook);
}

void FullscreenUI::DrawInputBindingButton(SettingsInterface* bsi, InputBindingInfo::Type type, const char* section,
	const char* name, const char* display_name, const char* icon_name, bool show_type)
{
	const std::string id = fmt::format("{}/{}", section, name);
	SmallStackString<256> value;
	if (!bsi->GetStringValue(section, name, &value))
		value.clear();
	const size_t chord_separators = std::count(value.view().begin(), value.view().end(), '&');
	const bool one_line = chord_separators < 2;

	ImRect bb;
	bool visible, hovered;
	bool pressed = MenuButtonFrame(
		id.c_str(), true, one_line ? MENU_BUTTON_HEIGHT_NO_SUMMARY : MENU_BUTTON_HEIGHT, &visible, &hovered, &bb, 0, 0.7f);

	InputManager::PrettifyInputBinding(value, one_line);
	std::string title;
	const char* type_icon = TypeIcon(type);
	if (show_type && icon_name)
		title = fmt::format("{} {}", icon_name, display_name);
	else if (show_type && type_icon)
		title = fmt::format("{} {}", type_icon, display_name);
	else
		title = display_name;
	const char* shown = value.empty() ? (one_line ? "-" : TR("No Binding")) : value.c_str();
	RecordMenuRow(id, title.c_str(), nullptr, shown, true, false, pressed);
	if (!visible)
		return;

	if (one_line)
	{
		PushFont(g_large_font);
		const float value_width = ImGui::CalcTextSize(shown).x;
		PopFont();
		const float value_left = std::max(bb.Min.x, bb.Max.x - value_width);
		DrawRowText(g_large_font, ImVec2(value_left, bb.Min.y), bb.Max, shown, ImVec2(0.0f, 0.5f), bb);
		const ImRect title_box(bb.Min, ImVec2(value_left, bb.Max.y));
		DrawRowText(g_large_font, title_box.Min, title_box.Max, title.c_str(), ImVec2(0.0f, 0.5f), title_box);
	}
	else
	{
		const ImRect title_box(bb.Min, ImVec2(bb.Max.x, bb.Min.y + MenuTitleLineHeight(g_large_font) + LayoutScale(4.0f)));
		DrawRowText(g_large_font, title_box.Min, title_box.Max, title.c_str(), ImVec2(0.0f, 0.0f), title_box);
		const ImRect value_box(ImVec2(bb.Min.x, title_box.Max.y), bb.Max);
		DrawRowText(g_medium_font, value_box.Min, value_box.Max, shown, ImVec2(0.0f, 0.0f), value_box);
	}

	if (pressed)
	{
		BeginInputBinding(bsi, type, section, name, display_name);
	}
	else if (hovered)
	{
		if (ImGui::IsMouseClicked(ImGuiMouseButton_Right) ||
			ImGuiAdapter::IsKeyPressed(ImGuiAdapter::Key::GamepadFaceLeft, false))
		{
			bsi->DeleteValue(section, name);
			SetSettingsChanged(bsi);
		}
		else
		{
			const char* glyph = "\u27F6";
			if (IsGamepadInputSource())
			{
				const GamepadGlyphs glyphs = GetGamepadGlyphs();
				glyph = ImGuiManager::IsGamepadNorthWestSwapped() ? glyphs.button_y : glyphs.button_x;
			}
			const FooterItem hint[] = {{glyph, TR("Clear Binding")}};
			QueueFooterHint(hint);
		}
	}
}

void FullscreenUI::BeginInputBinding(SettingsInterface* bsi, InputBindingInfo::Type type, std::string_view section,
	std::string_view key, std::string_view display_name)
{
	// A running capture is dropped: its hook stays until the window replaces it, and finds the new
	// capture's state meanwhile, which is the same as being replaced.
	if (IsInputBindingActive())
		ClearInputBindingState();

	s_input_binding_section = section;
	s_input_binding_key = key;
	s_input_binding_display_name = display_name;
	s_input_binding_new_bindings.clear();
	s_input_binding_value_ranges.clear();
	s_input_binding_game = IsEditingGameSettings(bsi);
	s_input_binding_start = Now();
	s_input_binding_hook_pending = true;
	s_input_binding_type.store(type);
}

void FullscreenUI::CancelInputBinding()
{
	s_input_binding_hook_pending = false;
	// With no capture, the hook installed (if any) is not this one's.
	if (!IsInputBindingActive())
		return;
	// Once the hook is gone, nothing else changes the capture.
	InputManager::RemoveHook();
	auto lock = Host::GetSettingsLock();
	ClearInputBindingState();
}

void FullscreenUI::DrawInputBindingWindow()
{
	if (!IsInputBindingActive())
	{
		CloseStalePopup(s_input_binding_popup_id);
		return;
	}

	if (s_input_binding_hook_pending)
	{
		s_input_binding_hook_pending = false;
		InputManager::SetHook(&InputBindingHook);
		// The capture may have ended on the input thread, through the hook this one replaced, while it
		// went in: a hook left with no capture would swallow every input from then on. Only this thread
		// begins a capture, so one that has ended now stays ended.
		if (!IsInputBindingActive())
		{
			InputManager::RemoveHook();
			CloseStalePopup(s_input_binding_popup_id);
			return;
		}
	}

	const u64 now = Now();
	const double elapsed = now > s_input_binding_start ? Common::Timer::ConvertValueToSeconds(now - s_input_binding_start) : 0.0;
	const double remaining = INPUT_BINDING_TIMEOUT_SECONDS - elapsed;
	if (remaining <= 0.0)
	{
		CancelInputBinding();
		CloseStalePopup(s_input_binding_popup_id);
		return;
	}

	std::string section, display_name;
	{
		auto lock = Host::GetSettingsLock();
		if (!IsInputBindingActive())
		{
			CloseStalePopup(s_input_binding_popup_id);
			return;
		}
		section = s_input_binding_section;
		display_name = s_input_binding_display_name;
	}

	const std::string title = fmt::format("{} {}", "\uF11B", TR("Set Input Binding"));
	ImGui::SetNextWindowSize(ImVec2(LayoutScale(500.0f), 0.0f));
	ImGui::SetNextWindowPos(
		ImVec2(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
	ImGui::OpenPopup(title.c_str());
	s_input_binding_popup_id = ImGui::GetID(title.c_str());

	PushFont(g_large_font);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(8.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(20.0f, 20.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(15.0f, 10.0f));

	constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
		ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNav;
	if (ImGui::BeginPopupModal(title.c_str(), nullptr, flags))
	{
		char buffer[512];
		std::snprintf(buffer, sizeof(buffer), TR("Setting %s binding %s."), section.c_str(), display_name.c_str());
		ImGui::TextWrapped("%s", buffer);
		ImGui::TextUnformatted(TR("Push a controller button or axis now."));
		ImGui::NewLine();
		std::snprintf(buffer, sizeof(buffer), TR("Timing out in %.0f seconds..."), remaining);
		ImGui::TextUnformatted(buffer);
		ImGui::EndPopup();
	}

	ImGui::PopStyleVar(4);
	PopFont();
}
