/*
 * Holds the drawing kit's shared state and the calls that screens build on: layout scale, fonts,
 * theme colours, focus resets, menu closing, full-screen windows and gamepad glyphs.
 * UpdateLayoutScale fits a fixed-size layout into the display, and the window helpers turn layout
 * units into pixels from that result. Each Begin or Push call leaves entries on ImGui's style or
 * font stacks, so its matching End or Pop must follow, whatever Begin returned. Focus resets and
 * menu closing work as small state machines: one call queues or advances the state, and a later
 * call consumes it. SetTheme fills the colours that the widgets read.
 */
#include "ImGuiFullscreen.h"
#include "FullscreenUI.h"
#include "wexlo/ImGui/ImGuiAdapter.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/ImGui/UIEntries.h"
#include "wexlo/Input/InputManager.h"

#include "common/Console.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace ImGuiFullscreen
{
	// Pixels per layout unit, with its reciprocal below for the way back. UpdateLayoutScale writes
	// both together, and they must stay in step.
	float g_layout_scale = 1.0f;
	float g_rcp_layout_scale = 1.0f;
	float g_layout_padding_left = 0.0f;
	float g_layout_padding_top = 0.0f;
	// A slot pairs a font with a pixel size. SetFont writes the font half and UpdateFontScale the
	// size half, so either can change without the other.
	FontSlot g_standard_font{nullptr, 0.0f};
	FontSlot g_medium_font{nullptr, 0.0f};
	FontSlot g_large_font{nullptr, 0.0f};

	// These stay zero, and so fully transparent, until SetTheme first finds a matching theme.
	ImVec4 UIBackgroundColor;
	ImVec4 UIBackgroundTextColor;
	ImVec4 UIBackgroundLineColor;
	ImVec4 UIBackgroundHighlightColor;
	ImVec4 UIPopupBackgroundColor;
	ImVec4 UIDisabledColor;
	ImVec4 UIPrimaryColor;
	ImVec4 UIPrimaryLightColor;
	ImVec4 UIPrimaryDarkColor;
	ImVec4 UIPrimaryTextColor;
	ImVec4 UISecondaryColor;
	ImVec4 UISecondaryStrongColor;
	ImVec4 UISecondaryTextColor;
} // namespace ImGuiFullscreen

namespace
{
	using namespace ImGuiFullscreen;
	using ImGuiAdapter::Key;

	// The layout last reported, kept apart from the user's icon preference, which GetGamepadGlyphs
	// consults first.
	InputLayout s_gamepad_layout = InputLayout::Unknown;
	FocusResetType s_focus_reset_queued = FocusResetType::None;
	// 0 waits for a press, 1 means Escape is held, 2 means cancel was pressed, 3 means the key was
	// released. Values above 1 count as a request to close.
	s32 s_close_menu_state = 0;
	MenuHighlightFlags s_menu_highlight;

	// Must equal the number of pushes in PushPrimaryColor, or PopPrimaryColor unbalances ImGui's
	// colour stack.
	constexpr int PRIMARY_COLORS = 5;

	// What the ImGui manager, the save-state selector and the achievements module below the kit ask of
	// it (wexlo/ImGui/UIEntries.h), installed whenever a program links the kit's core.
	const FullscreenUI::Internal::KitEntries s_kit_entries = {&SetFont, &UpdateLayoutScale, &UpdateFontScale,
		&ReportGamepadLayout, &LoadTexture, &InvalidateCachedTexture, &AddNotification, &SetNotificationPosition,
		&OpenProgressDialog, &CloseProgressDialog, &InputManager::PrettifyInputBinding,
		&InputManager::GetPointerAbsolutePosition};
	// The comma expression exists to run the install call during static initialisation; the bool
	// itself is not read. What is handed over is a pointer, which stays good because the table has
	// static storage.
	[[maybe_unused]] const bool s_kit_entries_installed = (FullscreenUI::Internal::InstallKitEntries(&s_kit_entries), true);
} // namespace

// Returns whether the scale changed, not the padding. If width sets the scale and only the height
// grows, the top padding moves but the result is false.
bool ImGuiFullscreen::UpdateLayoutScale()
{
	const float old_scale = g_layout_scale;
	// Works before ImGui has a context: the size then falls back to zero and the clamps below
	// raise it to 1, which keeps the divisions and the reciprocal finite.
	const ImVec2 display = ImGui::GetCurrentContext() ? ImGui::GetIO().DisplaySize : ImVec2(0.0f, 0.0f);
	const float width = std::max(display.x, 1.0f);
	const float height = std::max(display.y, 1.0f);
	// The tighter axis sets the scale and the other one is padded equally on both sides. On a
	// display with twice the layout's aspect ratio, height sets the scale, the layout covers half
	// the width, and the left padding is a quarter of it.
	if (width / height <= LAYOUT_SCREEN_WIDTH / LAYOUT_SCREEN_HEIGHT)
	{
		g_layout_scale = width / LAYOUT_SCREEN_WIDTH;
		g_layout_padding_top = (height - LAYOUT_SCREEN_HEIGHT * g_layout_scale) / 2.0f;
		g_layout_padding_left = 0.0f;
	}
	else
	{
		g_layout_scale = height / LAYOUT_SCREEN_HEIGHT;
		g_layout_padding_left = (width - LAYOUT_SCREEN_WIDTH * g_layout_scale) / 2.0f;
		g_layout_padding_top = 0.0f;
	}
	g_rcp_layout_scale = 1.0f / g_layout_scale;
	return g_layout_scale != old_scale;
}

// The medium and large sizes are in layout units, so this has to run again after the layout scale
// changes. The standard size comes from the ImGui manager instead.
void ImGuiFullscreen::UpdateFontScale()
{
	g_standard_font.second = ImGuiManager::GetFontSizeStandard();
	g_medium_font.second = LayoutScale(14.0f);
	g_large_font.second = LayoutScale(22.0f);
}

void ImGuiFullscreen::SetFont(ImFont* font)
{
	g_standard_font.first = g_medium_font.first = g_large_font.first = font;
}

void ImGuiFullscreen::PushFont(const FontSlot& slot)
{
	ImGuiAdapter::PushFont(slot.first, slot.second);
}

void ImGuiFullscreen::PopFont()
{
	ImGuiAdapter::PopFont();
}

// Also forgets any half-finished close press. If Escape is held while the screen changes, its
// release finds state 0, which looks for presses alone, and so does not close the new screen.
void ImGuiFullscreen::QueueResetFocus(FocusResetType type)
{
	s_focus_reset_queued = type;
	s_close_menu_state = 0;
}

// A false result does not prove that nothing happened: with the mouse as the input source the
// window is focused and the queue cleared, yet the result is still false. True tells the caller
// that keyboard or gamepad navigation is in use.
bool ImGuiFullscreen::ResetFocusHere()
{
	if (s_focus_reset_queued == FocusResetType::None)
		return false;

	ImGuiWindow* window = ImGui::GetCurrentWindow();
	// A modal above this window takes the focus; the reset waits for the window to be reachable.
	if (ImGuiWindow* modal = ImGui::GetTopMostPopupModal();
		modal && modal != window && !ImGui::IsWindowChildOf(window, modal, true))
		return false;

	// Cleared only after the modal check, so a blocked reset stays queued for a later call.
	s_focus_reset_queued = FocusResetType::None;
	ImGui::FocusWindow(window);
	const ImGuiInputSource source = GImGui->NavInputSource;
	return source == ImGuiInputSource_Keyboard || source == ImGuiInputSource_Gamepad;
}

bool ImGuiFullscreen::IsFocusResetQueued()
{
	return s_focus_reset_queued != FocusResetType::None;
}

FocusResetType ImGuiFullscreen::GetQueuedFocusResetType()
{
	return s_focus_reset_queued;
}

// Rewrites a mouse source to keyboard but leaves a gamepad source alone, so IsGamepadInputSource
// keeps its answer.
void ImGuiFullscreen::ForceKeyNavEnabled()
{
	ImGuiContext& g = *GImGui;
	if (g.ActiveIdSource == ImGuiInputSource_Mouse)
		g.ActiveIdSource = ImGuiInputSource_Keyboard;
	if (g.NavInputSource == ImGuiInputSource_Mouse)
		g.NavInputSource = ImGuiInputSource_Keyboard;
	// This version shows the navigation cursor through its highlight flag.
	g.NavDisableHighlight = false;
	g.NavDisableMouseHover = true;
}

// Escape closes on release, cancel already on press. Pressing Escape gives state 1 and false, and
// its release gives 3 and true; pressing cancel gives 2 and true in the same call. The answer then
// stays true for further callers until ResetCloseMenuIfNeeded or QueueResetFocus clears it.
bool ImGuiFullscreen::WantsToCloseMenu()
{
	const Key cancel = ImGuiAdapter::GetNavCancelKey();
	switch (s_close_menu_state)
	{
		case 0:
			// The false argument turns key repeat off, so a key still held from an earlier screen
			// does not count as a new press.
			if (ImGuiAdapter::IsKeyPressed(Key::Escape, false))
				s_close_menu_state = 1;
			else if (ImGuiAdapter::IsKeyPressed(cancel, false))
				s_close_menu_state = 2;
			break;
		case 1:
			if (ImGuiAdapter::IsKeyReleased(Key::Escape))
				s_close_menu_state = 3;
			break;
		case 2:
			if (ImGuiAdapter::IsKeyReleased(cancel))
				s_close_menu_state = 3;
			break;
		default: break;
	}
	return s_close_menu_state > 1;
}

// State 1 is left alone on purpose: clearing it would lose the held Escape, and its release would
// no longer close anything.
void ImGuiFullscreen::ResetCloseMenuIfNeeded()
{
	if (s_close_menu_state > 1)
		s_close_menu_state = 0;
}

void ImGuiFullscreen::PushPrimaryColor()
{
	ImGui::PushStyleColor(ImGuiCol_Text, UIPrimaryTextColor);
	ImGui::PushStyleColor(ImGuiCol_Button, UIPrimaryDarkColor);
	ImGui::PushStyleColor(ImGuiCol_ButtonActive, UIPrimaryColor);
	ImGui::PushStyleColor(ImGuiCol_ButtonHovered, UIPrimaryLightColor);
	ImGui::PushStyleColor(ImGuiCol_Border, UIPrimaryLightColor);
}

void ImGuiFullscreen::PopPrimaryColor()
{
	ImGui::PopStyleColor(PRIMARY_COLORS);
}

// Position and size are taken in pixels as given, while padding and rounding are in layout units.
// Leaves one colour and three style variables pushed for EndFullscreenWindow.
bool ImGuiFullscreen::BeginFullscreenWindow(const ImVec2& position, const ImVec2& size, const char* name,
	const ImVec4& background, float rounding, const ImVec2& padding, ImGuiWindowFlags flags)
{
	ImGui::SetNextWindowPos(position);
	ImGui::SetNextWindowSize(size);
	ImGui::PushStyleColor(ImGuiCol_WindowBg, background);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(padding));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(rounding));
	return ImGui::Begin(name, nullptr,
		flags | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
			ImGuiWindowFlags_NoBringToFrontOnFocus);
}

// ImGui requires End even when Begin returned false, so call this in both cases. The pop counts
// mirror the pushes in BeginFullscreenWindow.
void ImGuiFullscreen::EndFullscreenWindow()
{
	ImGui::End();
	ImGui::PopStyleVar(3);
	ImGui::PopStyleColor(1);
}

bool ImGuiFullscreen::BeginFullscreenColumns(const char* title, float pos_y, bool expand_to_screen_width, bool footer)
{
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	ImGui::SetNextWindowPos(ImVec2(expand_to_screen_width ? 0.0f : g_layout_padding_left, pos_y));
	// The height runs from pos_y to the bottom of the display, less a strip of 34 layout units if
	// there is a footer.
	ImGui::SetNextWindowSize(ImVec2(expand_to_screen_width ? display.x : LayoutScale(LAYOUT_SCREEN_WIDTH),
		display.y - pos_y - (footer ? LayoutScale(34.0f) : 0.0f)));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
	if (!title)
	{
		return ImGui::Begin("fullscreen_ui_columns_parent", nullptr,
			ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
	}
	// The title bar is drawn inside Begin, so the large font is needed for that call alone and is
	// popped before any content.
	PushFont(g_large_font);
	const bool open = ImGui::Begin(title, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
	PopFont();
	return open;
}

void ImGuiFullscreen::EndFullscreenColumns()
{
	ImGui::End();
	ImGui::PopStyleVar(3);
}

// Takes layout units, where a negative start or an end of zero or less counts back from the
// display's right edge. A start of -300 and an end of 0 give a column 300 units wide against that
// edge; a start of 0 stays at the left.
bool ImGuiFullscreen::BeginFullscreenColumnWindow(float start, float end, const char* name, const ImVec4& background)
{
	const float display_width = ImGui::GetIO().DisplaySize.x;
	float left = LayoutScale(start);
	float right = LayoutScale(end);
	if (start < 0.0f)
		left += display_width;
	if (end <= 0.0f)
		right += display_width;
	const float height = ImGui::GetWindowHeight();
	ImGui::SetCursorPos(ImVec2(left, 0.0f));
	ImGui::PushStyleColor(ImGuiCol_ChildBg, background);
	// NavFlattened lets keyboard and gamepad navigation cross between columns as if they were one
	// window.
	return ImGui::BeginChild(name, ImVec2(right - left, height), false, ImGuiWindowFlags_NavFlattened);
}

// EndChild is due even if BeginChild returned false, and the background colour is popped with it.
void ImGuiFullscreen::EndFullscreenColumnWindow()
{
	ImGui::EndChild();
	ImGui::PopStyleColor(1);
}

// Without fill the whole image fits inside the frame; with fill it covers the frame and may
// overhang. A 400x300 image in a 1600x900 frame fits as 1200x900 from x = 200, or fills as
// 1600x1200 from y = -150. The image height and both frame sides must not be zero.
ImRect ImGuiFullscreen::CenterImage(const ImVec2& frame_size, const ImVec2& image_size, bool fill)
{
	const float w = frame_size.x;
	const float h = frame_size.y;
	const float aspect = image_size.x / image_size.y;
	if ((w / h > aspect) == fill)
	{
		const float height = w / aspect;
		const float top = (h - height) / 2.0f;
		return ImRect(0.0f, top, w, height + top);
	}
	const float width = h * aspect;
	const float left = (w - width) / 2.0f;
	return ImRect(left, 0.0f, width + left, h);
}

ImRect ImGuiFullscreen::CenterImage(const ImRect& frame_rect, const ImVec2& image_size, bool fill)
{
	ImRect rect = CenterImage(frame_rect.GetSize(), image_size, fill);
	// The other overload works from a zero origin, so the result is moved to the frame's corner.
	rect.Translate(frame_rect.Min);
	return rect;
}

bool ImGuiFullscreen::IsGamepadInputSource()
{
	return GImGui->NavInputSource == ImGuiInputSource_Gamepad;
}

void ImGuiFullscreen::ReportGamepadLayout(InputLayout layout)
{
	if (s_gamepad_layout == layout)
		return;
	// Stored before the notification, so that code reading the layout in response gets the new
	// one. Repeated reports of the same layout stop above.
	s_gamepad_layout = layout;
	FullscreenUI::GamepadLayoutChanged();
}

InputLayout ImGuiFullscreen::GetGamepadLayout()
{
	return s_gamepad_layout;
}

GamepadGlyphs ImGuiFullscreen::GetGamepadGlyphs()
{
	InputLayout layout = InputManager::GetGamepadIconPreference();
	// An explicit preference wins; the reported layout serves only when there is none.
	if (layout == InputLayout::Unknown)
		layout = s_gamepad_layout;
	switch (layout)
	{
		case InputLayout::Xbox: return {"\u21D3", "\u21D2", "\u21D0", "\u21D1", "\u2284", "\u227E", "\u227F", "\u21FA", "\u21FB"};
		case InputLayout::Nintendo:
			// The first four glyphs are the Xbox ones with each neighbouring pair swapped.
			return {"\u21D2", "\u21D3", "\u21D1", "\u21D0", "\u21CE", "\u21A2", "\u21A3", "\u21FD", "\u21FE"};
		// Reached when there is neither a preference nor a report, so the generic set is the
		// fallback.
		case InputLayout::Unknown:
		case InputLayout::Generic:
			return {"\u21A7", "\u21A6", "\u21A4", "\u21A5", "\u21CE", "\u21A2", "\u21A3", "\u21FA", "\u21FB"};
		case InputLayout::Playstation:
		default: return {"\u21E3", "\u21E2", "\u21E0", "\u21E1", "\u21CE", "\u21A2", "\u21A3", "\u21F7", "\u21F8"};
	}
}

ImGuiFullscreen::MenuHighlightFlags& ImGuiFullscreen::GetMenuHighlightFlags()
{
	return s_menu_highlight;
}

namespace
{
	struct RGB
	{
		u8 r, g, b;
	};

	struct Theme
	{
		std::string_view name;
		// The table below fills these by position. All share one type, so reordering them would
		// compile and silently mix up the colours.
		RGB background, background_text, background_line, background_highlight, popup_background, disabled, primary,
			primary_light, primary_dark, primary_text, secondary, secondary_strong, secondary_text;
	};

	// clang-format off
	constexpr std::array<Theme, 11> s_themes = {{
		{"Dark", {33, 33, 33}, {255, 255, 255}, {240, 240, 240}, {75, 75, 75}, {33, 33, 33}, {170, 170, 170}, {46, 46, 46}, {72, 72, 72}, {0, 0, 0}, {255, 255, 255}, {13, 71, 161}, {99, 164, 255}, {255, 255, 255}},
		{"Light", {200, 200, 200}, {0, 0, 0}, {225, 226, 225}, {225, 226, 225}, {216, 216, 216}, {153, 153, 153}, {42, 62, 120}, {35, 92, 217}, {29, 41, 83}, {255, 255, 255}, {42, 62, 120}, {70, 77, 177}, {0, 0, 0}},
		{"AMOLED", {10, 10, 10}, {255, 255, 255}, {240, 240, 240}, {12, 12, 12}, {33, 33, 33}, {141, 141, 141}, {10, 10, 10}, {181, 181, 181}, {10, 10, 10}, {255, 255, 255}, {150, 150, 150}, {25, 25, 25}, {255, 255, 255}},
		{"CobaltSky", {43, 55, 96}, {255, 255, 255}, {240, 240, 240}, {59, 84, 172}, {43, 55, 96}, {141, 141, 141}, {32, 46, 90}, {181, 181, 181}, {34, 44, 77}, {255, 255, 255}, {150, 150, 150}, {36, 93, 218}, {255, 255, 255}},
		{"WEXLOBlue", {129, 154, 240}, {0, 0, 0}, {137, 165, 255}, {254, 255, 254}, {180, 207, 254}, {75, 75, 75}, {146, 182, 254}, {137, 165, 255}, {124, 142, 243}, {0, 0, 0}, {146, 182, 254}, {12, 83, 197}, {0, 0, 0}},
		{"GreyMatter", {53, 57, 68}, {255, 255, 255}, {240, 240, 240}, {72, 77, 87}, {33, 33, 33}, {141, 141, 141}, {41, 45, 53}, {181, 181, 181}, {33, 33, 33}, {255, 255, 255}, {150, 150, 150}, {25, 25, 25}, {255, 255, 255}},
		{"PizzaBrown", {217, 201, 186}, {0, 0, 0}, {240, 240, 240}, {170, 90, 54}, {239, 173, 66}, {75, 75, 75}, {233, 187, 147}, {249, 231, 172}, {239, 173, 66}, {0, 0, 0}, {150, 150, 150}, {175, 28, 47}, {0, 0, 0}},
		{"BabyPastel", {241, 217, 238}, {0, 0, 0}, {224, 88, 133}, {224, 88, 133}, {235, 160, 185}, {75, 75, 75}, {255, 174, 201}, {224, 88, 133}, {195, 133, 154}, {0, 0, 0}, {224, 88, 133}, {220, 108, 104}, {0, 0, 0}},
		{"ScarletDevil", {120, 44, 68}, {255, 255, 255}, {240, 240, 240}, {167, 62, 95}, {136, 71, 93}, {150, 150, 150}, {79, 44, 68}, {181, 181, 181}, {99, 36, 56}, {255, 255, 255}, {150, 150, 150}, {200, 0, 0}, {255, 255, 255}},
		{"VioletAngel", {110, 30, 125}, {255, 255, 255}, {134, 44, 156}, {134, 44, 156}, {80, 38, 87}, {150, 150, 150}, {50, 24, 70}, {152, 51, 214}, {112, 38, 158}, {255, 255, 255}, {226, 0, 203}, {255, 0, 230}, {255, 255, 255}},
		{"UntouchedLagoon", {157, 177, 187}, {0, 0, 0}, {240, 240, 240}, {27, 127, 127}, {72, 140, 140}, {75, 75, 75}, {162, 194, 188}, {173, 207, 200}, {72, 140, 140}, {0, 0, 0}, {150, 150, 150}, {42, 81, 81}, {0, 0, 0}},
	}};
	// clang-format on

	constexpr u8 POPUP_ALPHA = 242;

	// Maps bytes to ImGui's 0 to 1 range: 51 becomes 0.2 and 255 becomes 1.
	ImVec4 Colour(const RGB& c, u8 alpha = 255)
	{
		return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, alpha / 255.0f);
	}
} // namespace

// The name must match exactly, including case. An unknown name leaves the current colours in
// place.
void ImGuiFullscreen::SetTheme(std::string_view theme)
{
	const auto it = std::find_if(s_themes.begin(), s_themes.end(), [theme](const Theme& t) { return t.name == theme; });
	if (it == s_themes.end())
		return;
	UIBackgroundColor = Colour(it->background);
	UIBackgroundTextColor = Colour(it->background_text);
	UIBackgroundLineColor = Colour(it->background_line);
	UIBackgroundHighlightColor = Colour(it->background_highlight);
	// The one colour here that is not opaque: 242 / 255 is about 0.95, so a little of the screen
	// shows through popups.
	UIPopupBackgroundColor = Colour(it->popup_background, POPUP_ALPHA);
	UIDisabledColor = Colour(it->disabled);
	UIPrimaryColor = Colour(it->primary);
	UIPrimaryLightColor = Colour(it->primary_light);
	UIPrimaryDarkColor = Colour(it->primary_dark);
	UIPrimaryTextColor = Colour(it->primary_text);
	UISecondaryColor = Colour(it->secondary);
	UISecondaryStrongColor = Colour(it->secondary_strong);
	UISecondaryTextColor = Colour(it->secondary_text);
}
