/*
 * Lets host code draw a menu inside the overlay's Dear ImGui frame through a table of plain
 * function pointers. jxo_wexlo_gs_bridge_set_overlay stores the callback and its user pointer
 * under a mutex and publishes an atomic flag; RunCallback tests the flag, takes the mutex, fills a
 * table and makes the call with the mutex still held. The begin and end shims share an open-window
 * count and a font flag, from which RunCallback closes whatever the callback left open. The
 * setting shims write GSConfig and EmuConfig directly and log to stderr.
 */
#include "bridge/BridgeOverlay.h"

#include "bridge/BridgeHandle.h"

#include "wexlo/config/Config.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/ImGui/ImGuiAdapter.h"
#include "wexlo/ImGui/ImGuiManager.h"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace
{

	// Held for the whole callback, so replacing or clearing it waits until a running call has
	// returned. The mutex is not recursive: the callback must not register or clear an overlay
	// itself.
	std::mutex s_overlay_mutex;
	JxoWexloGsBridgeOverlayCallback s_overlay_callback = nullptr;
	void* s_overlay_user = nullptr;
	std::atomic<bool> s_overlay_registered{false};

	// What the begin-menu shim opened and the end-menu shim (or vsync's clean-up) closes.
	bool s_menu_font_pushed = false;
	int s_menu_windows_open = 0;

	const char* Text(const char* text)
	{
		return text ? text : "";
	}

	float UiScale()
	{
		return std::max(ImGuiManager::GetGlobalScale(), 0.5f);
	}

	void PopMenuFont()
	{
		// The end shim and the clean-up after the callback both come here; the flag limits them to
		// one pop per push.
		if (!s_menu_font_pushed)
			return;
		ImGuiAdapter::PopFont();
		s_menu_font_pushed = false;
	}

	void OverlayAddKey(uint32_t key, int down)
	{
		using K = ImGuiAdapter::Key;
		// The order is part of the host's interface: code n picks entry n - 1, so 1 is Tab, 13 is
		// LeftShift and 23 is GamepadR1. New keys go at the end.
		static constexpr K kKeys[] = {K::Tab, K::LeftArrow, K::RightArrow, K::UpArrow, K::DownArrow, K::PageUp, K::PageDown,
			K::Home, K::End, K::Space, K::Enter, K::Escape, K::LeftShift, K::GamepadDpadUp, K::GamepadDpadDown,
			K::GamepadDpadLeft, K::GamepadDpadRight, K::GamepadFaceDown, K::GamepadFaceRight, K::GamepadFaceLeft,
			K::GamepadFaceUp, K::GamepadL1, K::GamepadR1};
		if (key < 1 || key > std::size(kKeys))
			return;
		ImGuiAdapter::AddKeyEvent(kKeys[key - 1], down != 0);
		// Dear ImGui tracks the modifier apart from the physical key, so LeftShift sends both
		// events.
		if (key == 13)
			ImGuiAdapter::AddKeyEvent(K::ModShift, down != 0);
	}

	void OverlayAddMousePosition(float x, float y)
	{
		ImGuiAdapter::AddMousePosEvent(x, y);
	}

	void OverlayAddMouseButton(uint32_t button, int down)
	{
		if (button <= 2)
			ImGuiAdapter::AddMouseButtonEvent(static_cast<int>(button), down != 0);
	}

	void OverlayAddMouseWheel(float x, float y)
	{
		ImGuiAdapter::AddMouseWheelEvent(x, y);
	}

	void OverlayClearInput()
	{
		ImGuiAdapter::ClearInput();
	}

	// True while a popup is open or an item is active, when a cancel press still has something
	// inside the interface to close or release.
	bool OverlayConsumesCancel()
	{
		return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup) || ImGui::IsAnyItemActive();
	}

	bool OverlayBeginMenu(const char* title, int focus)
	{
		const float scale = UiScale();
		const ImVec2 display = ImGui::GetIO().DisplaySize;
		ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0.0f, 0.0f), display, IM_COL32(0, 0, 0, 150));
		ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
		// At scale 1 on a 1280x720 display this gives min(1203.2, 600) = 600 wide and min(662.4,
		// 760) = 662.4 high.
		ImGui::SetNextWindowSize(
			ImVec2(std::min(display.x * 0.94f, 600.0f * scale), std::min(display.y * 0.92f, 760.0f * scale)), ImGuiCond_Always);
		if (focus != 0)
			ImGui::SetNextWindowFocus();

		if (!s_menu_font_pushed)
		{
			ImGuiAdapter::PushFont(ImGuiManager::GetStandardFont(), std::ceil(15.0f * scale));
			s_menu_font_pushed = true;
		}

		// Counted whatever Begin returns, because Dear ImGui wants a matching End even after Begin
		// gives false; the host must likewise call EndMenu in both cases.
		s_menu_windows_open++;
		return ImGui::Begin(title ? title : "Menu", nullptr,
			ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
	}

	void OverlayEndMenu()
	{
		// A surplus EndMenu is ignored, since End without a matching Begin is an error in Dear
		// ImGui.
		if (s_menu_windows_open > 0)
		{
			ImGui::End();
			s_menu_windows_open--;
		}
		if (s_menu_windows_open == 0)
			PopMenuFont();
	}

	void OverlaySection(const char* text)
	{
		// A separator carrying its text: a text line above a plain separator in this Dear ImGui.
		ImGui::Spacing();
		ImGui::TextUnformatted(Text(text));
		ImGui::Separator();
	}

	void OverlayText(const char* text)
	{
		ImGui::TextUnformatted(Text(text));
	}

	void OverlayTextDisabled(const char* text)
	{
		// Host text goes through "%s" so that a percent sign in it is not read as a format.
		ImGui::TextDisabled("%s", Text(text));
	}

	void OverlayTextWrapped(const char* text)
	{
		ImGui::TextWrapped("%s", Text(text));
	}

	void OverlayTextWarning(const char* text)
	{
		ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.78f, 0.28f, 1.0f));
		ImGui::TextWrapped("%s", Text(text));
		ImGui::PopStyleColor();
	}

	void OverlaySeparator()
	{
		ImGui::Separator();
	}

	void OverlaySameLine()
	{
		ImGui::SameLine();
	}

	void OverlaySpacing()
	{
		ImGui::Spacing();
	}

	void OverlayPushId(int id)
	{
		ImGui::PushID(id);
	}

	void OverlayPopId()
	{
		ImGui::PopID();
	}

	void OverlayBeginDisabled(int disabled)
	{
		ImGui::BeginDisabled(disabled != 0);
	}

	void OverlayEndDisabled()
	{
		ImGui::EndDisabled();
	}

	void OverlayTooltip(const char* text)
	{
		// The hover test refers to the last item submitted, so the host calls this directly after
		// the widget it describes.
		if (text && text[0] && ImGui::IsItemHovered())
			ImGui::SetTooltip("%s", text);
	}

	void OverlayDefaultFocus()
	{
		ImGui::SetItemDefaultFocus();
	}

	// Starts a row with the label on the left and the next widget filling the rest. The widgets
	// that follow share the id "##value", so the host must wrap rows in PushId and PopId to keep
	// them apart.
	void LabelledRow(const char* label)
	{
		ImGui::AlignTextToFramePadding();
		ImGui::TextUnformatted(Text(label));
		// The text has already moved the cursor to a new line, so the available width is the whole
		// row's: with 400 the widget starts at 180.
		ImGui::SameLine(ImGui::GetContentRegionAvail().x * 0.45f);
		ImGui::SetNextItemWidth(-FLT_MIN);
	}

	bool OverlayCheckbox(const char* label, int* value)
	{
		if (!value)
			return false;
		LabelledRow(label);
		// Any non-zero value shows as checked, and the host's integer is rewritten as 0 or 1 only
		// when the box is toggled.
		bool checked = *value != 0;
		const bool changed = ImGui::Checkbox("##value", &checked);
		if (changed)
			*value = checked ? 1 : 0;
		return changed;
	}

	bool OverlayCombo(const char* label, int* index, const char* const* items, int count)
	{
		if (!index || !items || count <= 0)
			return false;
		LabelledRow(label);
		return ImGui::Combo("##value", index, items, count);
	}

	bool OverlaySliderInt(const char* label, int* value, int min, int max)
	{
		if (!value)
			return false;
		LabelledRow(label);
		return ImGui::SliderInt("##value", value, min, max, "%d", ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput);
	}

	bool OverlaySliderFloat(const char* label, float* value, float min, float max, const char* format)
	{
		if (!value)
			return false;
		LabelledRow(label);
		return ImGui::SliderFloat(
			"##value", value, min, max, format ? format : "%.2f", ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput);
	}

	bool OverlayButton(const char* text)
	{
		return ImGui::Button(Text(text), ImVec2(120.0f * UiScale(), 0.0f));
	}

	// Matches the name exactly, case included. An unknown or null name returns false and leaves
	// the settings as they were.
	bool OverlaySetAspect(const char* text)
	{
		struct Aspect
		{
			const char* name;
			AspectRatioType ratio;
			float custom;
		};
		static constexpr Aspect kAspects[] = {
			{"auto", AspectRatioType::RAuto4_3_3_2, 0.0f},
			{"4:3", AspectRatioType::R4_3, 0.0f},
			{"16:9", AspectRatioType::R16_9, 0.0f},
			{"16:10", AspectRatioType::RAuto4_3_3_2, 1.6f},
			{"21:9", AspectRatioType::RAuto4_3_3_2, 2.3333333f},
			{"stretch", AspectRatioType::Stretch, 0.0f},
		};
		if (!text)
			return false;
		for (const Aspect& a : kAspects)
		{
			if (std::strcmp(text, a.name) != 0)
				continue;
			GSConfig.AspectRatio = a.ratio;
			EmuConfig.GS.AspectRatio = a.ratio;
			EmuConfig.RuntimeAspectRatio = a.ratio;
			// Written for each choice, so going from "21:9" to "4:3" also resets the custom ratio
			// from 2.3333333 to 0.
			EmuConfig.RuntimeCustomAspectRatio = a.custom;
			std::fprintf(stderr, "[wexlo-gs-bridge] menu: presentation aspect=%s\n", text);
			return true;
		}
		return false;
	}

	void OverlaySetIntegerScaling(int enabled)
	{
		GSConfig.IntegerScaling = enabled != 0;
		EmuConfig.GS.IntegerScaling = enabled != 0;
		std::fprintf(stderr, "[wexlo-gs-bridge] menu: integer-scaling=%d\n", enabled != 0 ? 1 : 0);
	}

	void OverlaySetFxaa(int enabled)
	{
		GSConfig.fxaa = enabled != 0;
		EmuConfig.GS.fxaa = enabled != 0;
		std::fprintf(stderr, "[wexlo-gs-bridge] menu: fxaa=%d\n", enabled != 0 ? 1 : 0);
	}

	// 0 switches the mode off, 1 to 100 selects mode 2 with that sharpness, and other values are
	// refused before anything is written.
	bool OverlaySetCas(int value)
	{
		if (value < 0 || value > 100)
			return false;
		const u8 mode = value != 0 ? 2 : 0;
		GSConfig.CASMode = mode;
		EmuConfig.GS.CASMode = mode;
		// Switching off leaves the last sharpness stored.
		if (value != 0)
		{
			GSConfig.CASSharpness = static_cast<u8>(value);
			EmuConfig.GS.CASSharpness = static_cast<u8>(value);
		}
		std::fprintf(stderr, "[wexlo-gs-bridge] menu: cas=%d\n", value);
		return true;
	}

} // namespace

void BridgeOverlay::FillTable(JxoWexloGsBridgeUi& ui)
{
	std::memset(&ui, 0, sizeof(ui));
	ui.size = sizeof(JxoWexloGsBridgeUi);
	// Without a context the display size stays at the zeros written above.
	if (ImGui::GetCurrentContext())
	{
		ui.display_width = ImGui::GetIO().DisplaySize.x;
		ui.display_height = ImGui::GetIO().DisplaySize.y;
	}
	ui.scale = UiScale();
	ui.AddKey = OverlayAddKey;
	ui.AddMousePosition = OverlayAddMousePosition;
	ui.AddMouseButton = OverlayAddMouseButton;
	ui.AddMouseWheel = OverlayAddMouseWheel;
	ui.ClearInput = OverlayClearInput;
	ui.ConsumesCancel = OverlayConsumesCancel;
	ui.BeginMenu = OverlayBeginMenu;
	ui.EndMenu = OverlayEndMenu;
	ui.Section = OverlaySection;
	ui.Text = OverlayText;
	ui.TextDisabled = OverlayTextDisabled;
	ui.TextWrapped = OverlayTextWrapped;
	ui.TextWarning = OverlayTextWarning;
	ui.Separator = OverlaySeparator;
	ui.SameLine = OverlaySameLine;
	ui.Spacing = OverlaySpacing;
	ui.PushId = OverlayPushId;
	ui.PopId = OverlayPopId;
	ui.BeginDisabled = OverlayBeginDisabled;
	ui.EndDisabled = OverlayEndDisabled;
	ui.Tooltip = OverlayTooltip;
	ui.DefaultFocus = OverlayDefaultFocus;
	ui.Checkbox = OverlayCheckbox;
	ui.Combo = OverlayCombo;
	ui.SliderInt = OverlaySliderInt;
	ui.SliderFloat = OverlaySliderFloat;
	ui.Button = OverlayButton;
	ui.SetAspect = OverlaySetAspect;
	ui.SetIntegerScaling = OverlaySetIntegerScaling;
	ui.SetFxaa = OverlaySetFxaa;
	ui.SetCas = OverlaySetCas;
}

void BridgeOverlay::RunCallback()
{
	// Skips the mutex when nothing is registered. The acquire load pairs with the release store
	// made at registration.
	if (!s_overlay_registered.load(std::memory_order_acquire))
		return;
	std::lock_guard lock(s_overlay_mutex);
	// Tested again under the mutex, because the callback may have been cleared since the flag was
	// read.
	if (!s_overlay_callback || !ImGui::GetCurrentContext())
		return;
	// The table lives on this stack frame, so the host must not keep its address after the
	// callback returns.
	JxoWexloGsBridgeUi ui;
	FillTable(ui);
	// A menu begun and never ended would stop the process at the overlay frame's end (its window
	// stack no longer matches): close the window as well as the font, also when the callback throws.
	struct CloseMenus
	{
		~CloseMenus()
		{
			for (; s_menu_windows_open > 0; s_menu_windows_open--)
				ImGui::End();
			PopMenuFont();
		}
	} close_menus;
	// close_menus was declared after the lock, so it is destroyed first and the menus are closed
	// with the mutex still held.
	s_overlay_callback(s_overlay_user, &ui);
}

bool BridgeOverlay::MenuWindowOpen()
{
	return s_menu_windows_open > 0;
}

bool BridgeOverlay::MenuFontPushed()
{
	return s_menu_font_pushed;
}

extern "C" JXO_WEXLO_GS_BRIDGE_API void jxo_wexlo_gs_bridge_set_overlay(JxoWexloGsBridgeOverlayCallback callback, void* user)
{
	Guarded("set_overlay",
		[&]
		{
			std::lock_guard lock(s_overlay_mutex);
			s_overlay_callback = callback;
			// A null callback unregisters, and the user pointer is dropped with it.
			s_overlay_user = callback ? user : nullptr;
			s_overlay_registered.store(callback != nullptr, std::memory_order_release);
			std::fprintf(stderr, "[wexlo-gs-bridge] host overlay %s\n", callback ? "registered" : "cleared");
		});
}
