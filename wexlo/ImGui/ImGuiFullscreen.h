// The full-screen widget kit: the 1280 x 720 layout canvas and its scale onto the display, the three
// font slots, the per-frame layout bracket, focus resets and menu closing, full-screen windows and
// columns, image centring, the pad's button glyphs and the theme colours. Its textures are in
// ImGuiFullscreenTextures.h. Everything runs on the thread that runs the ImGui frame.
#pragma once

#include "common/Types.h"
#include "wexlo/ImGui/ImGuiFullscreenTextures.h"
#include "wexlo/Input/InputManager.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct ImFont;

namespace ImGuiFullscreen
{
	static constexpr float LAYOUT_SCREEN_WIDTH = 1280.0f;
	static constexpr float LAYOUT_SCREEN_HEIGHT = 720.0f;

	// A font and the pixel size it is drawn at; the three slots share one font.
	using FontSlot = std::pair<ImFont*, float>;

	extern float g_layout_scale;
	extern float g_rcp_layout_scale;
	extern float g_layout_padding_left;
	extern float g_layout_padding_top;
	extern FontSlot g_standard_font;
	extern FontSlot g_medium_font;
	extern FontSlot g_large_font;

	// The theme colours: all zero until the first SetTheme that names a theme.
	extern ImVec4 UIBackgroundColor;
	extern ImVec4 UIBackgroundTextColor;
	extern ImVec4 UIBackgroundLineColor;
	extern ImVec4 UIBackgroundHighlightColor;
	extern ImVec4 UIPopupBackgroundColor;
	extern ImVec4 UIDisabledColor;
	extern ImVec4 UIPrimaryColor;
	extern ImVec4 UIPrimaryLightColor;
	extern ImVec4 UIPrimaryDarkColor;
	extern ImVec4 UIPrimaryTextColor;
	extern ImVec4 UISecondaryColor;
	extern ImVec4 UISecondaryStrongColor;
	extern ImVec4 UISecondaryTextColor;

	enum class FocusResetType : u8
	{
		None = 0,
		PopupOpened = 1,
		PopupClosed = 2,
		WindowChanged = 3,
		ContentChanged = 4,
	};

	// One glyph of the pad's prompt font each, as UTF-8.
	struct GamepadGlyphs
	{
		const char* button_a;
		const char* button_b;
		const char* button_x;
		const char* button_y;
		const char* dpad;
		const char* dpad_left_right;
		const char* dpad_up_down;
		const char* button_select;
		const char* button_start;
	};

	// Layout units to pixels, rounded up.
	inline float LayoutScale(float v) { return std::ceil(v * g_layout_scale); }
	inline ImVec2 LayoutScale(const ImVec2& v) { return ImVec2(LayoutScale(v.x), LayoutScale(v.y)); }
	inline ImVec2 LayoutScale(float x, float y) { return ImVec2(LayoutScale(x), LayoutScale(y)); }
	// A canvas position in pixels (not rounded).
	inline ImVec2 LayoutPosition(float x, float y) { return ImVec2(x * g_layout_scale + g_layout_padding_left, y * g_layout_scale + g_layout_padding_top); }
	inline float LayoutUnscale(float pixels) { return pixels * g_rcp_layout_scale; }

	// Recomputes the scale and paddings from the display size; true when the scale changed.
	bool UpdateLayoutScale();
	// Standard size = the overlay's standard font size; medium ceil(14 s), large ceil(22 s).
	void UpdateFontScale();
	void SetFont(ImFont* font);
	// Draws with a slot's font at the slot's size until PopFont.
	void PushFont(const FontSlot& slot);
	void PopFont();

	// Loads the placeholder (false, logged, without a loader thread when it does not load) and starts
	// the texture loader.
	bool Initialize(const char* placeholder_image_path);
	void Shutdown(bool clear_state);

	// The frame bracket: BeginLayout trims the texture cache and pushes the base style; EndLayout draws
	// the kit's modal layers and overlays, pops the base style and moves the menu highlight on a frame.
	void BeginLayout();
	void EndLayout();
	void PushResetLayout();
	void PopResetLayout();

	void QueueResetFocus(FocusResetType type);
	// Right after beginning a window: applies a queued reset to it. False when none is queued or a
	// modal popup blocks the window (the reset stays queued); else whether keyboard or pad navigate.
	bool ResetFocusHere();
	bool IsFocusResetQueued();
	FocusResetType GetQueuedFocusResetType();
	void ForceKeyNavEnabled();
	// True from the release of Escape, or the press of the pad's cancel button, until reset.
	bool WantsToCloseMenu();
	void ResetCloseMenuIfNeeded();

	void PushPrimaryColor();
	void PopPrimaryColor();

	// Position and size in pixels; rounding and padding in layout units.
	bool BeginFullscreenWindow(const ImVec2& position, const ImVec2& size, const char* name, const ImVec4& background = UIBackgroundColor,
		float rounding = 0.0f, const ImVec2& padding = ImVec2(0.0f, 0.0f), ImGuiWindowFlags flags = 0);
	void EndFullscreenWindow();
	bool BeginFullscreenColumns(const char* title = nullptr, float pos_y = 0.0f, bool expand_to_screen_width = false, bool footer = false);
	void EndFullscreenColumns();
	// From x = ceil(start s) to ceil(end s) in the column parent; a negative start and an end <= 0 count
	// from the display's right edge.
	bool BeginFullscreenColumnWindow(float start, float end, const char* name, const ImVec4& background = UIBackgroundColor);
	void EndFullscreenColumnWindow();

	// The image's rectangle in the frame: fitted inside it, or with `fill` covering it.
	ImRect CenterImage(const ImVec2& frame_size, const ImVec2& image_size, bool fill = false);
	ImRect CenterImage(const ImRect& frame_rect, const ImVec2& image_size, bool fill = false);

	bool IsGamepadInputSource();
	void ReportGamepadLayout(InputLayout layout);
	InputLayout GetGamepadLayout();
	GamepadGlyphs GetGamepadGlyphs();

	// Sets all thirteen colours from a theme's name; an unknown name changes nothing.
	void SetTheme(std::string_view theme);

	// The menu highlight's frame flags: drawn this frame, target set this frame, target set last frame.
	struct MenuHighlightFlags
	{
		bool drawn_this_frame = false;
		bool target_set_this_frame = false;
		bool target_set_last_frame = false;
	};
	MenuHighlightFlags& GetMenuHighlightFlags();

	// The kit's dialogs as far as they exist: none is drawn yet, so an information dialog asked for is
	// kept as the open message dialog until it is closed, and no choice dialog or file selector opens.
	using InfoMessageDialogCallback = std::function<void()>;
	void OpenInfoMessageDialog(std::string title, std::string message, InfoMessageDialogCallback callback = {}, std::string button_text = {});
	struct MessageDialog
	{
		std::string title;
		std::string message;
		std::string button;
	};
	// The open message dialog, or null.
	const MessageDialog* GetOpenMessageDialog();
	void CloseMessageDialog();
	bool IsChoiceDialogOpen();
	bool IsFileSelectorOpen();
} // namespace ImGuiFullscreen
