// The on-screen overlay context: one Dear ImGui context beside the graphics device, its fonts, its
// scale and its frames (one per present), and the input state the overlay's users feed it.
#pragma once

#include "common/Types.h"

#include <span>
#include <string>
#include <vector>

struct ImFont;

namespace ImGuiManager
{
	struct FontInfo
	{
		// A name for the log; empty for a font given only as data.
		std::string name;
		// TrueType data, owned by the caller and kept alive while the font is in use.
		std::span<const u8> data;
		// Glyph ranges as pairs of first and last code point, ending in 0; empty for the font's default.
		std::vector<u16> glyph_ranges;
	};

	// The standard font's size in pixels at scale 1.
	static constexpr float DEFAULT_FONT_SIZE = 15.0f;

	// Replaces the overlay fonts; the first is the standard font. An empty list leaves Dear ImGui's
	// built-in font in its place.
	void SetFonts(std::vector<FontInfo> fonts);

	// Creates the context for the open device's window, builds the font atlas and begins the first
	// frame; false (and nothing left behind) when the fonts cannot be built.
	bool Initialize();
	// Destroys the context; with clear state also the fonts loaded from the font list. The list
	// itself stays.
	void Shutdown(bool clear_state);

	// Takes the window size from the device again.
	void WindowResized();
	void RequestScaleUpdate();
	// Rebuilds the font atlas before the next frame.
	void ReloadFonts();

	// At a present: EndFrame closes the overlay frame (what was drawn goes to the device with the
	// present), NewFrame begins the next one with the input given meanwhile.
	void EndFrame();
	void NewFrame();
	// Closes the current frame without drawing it and begins the next one (a skipped present).
	void SkipFrame();
	// Draws the on-screen messages and statistics into the current frame.
	void RenderOSD();

	float GetGlobalScale();
	ImFont* GetStandardFont();
	ImFont* GetFixedFont();
	float GetFontSizeStandard();
	float GetWindowWidth();
	float GetWindowHeight();

	// Input, in the form newer Dear ImGui versions take it as events: keys by name (keyboard keys
	// and gamepad buttons), the Shift modifier, the mouse. Keyboard and mouse state reaches Dear
	// ImGui at once; gamepad buttons are held here and handed over as navigation inputs at every
	// frame's start.
	enum class Key : u8
	{
		Tab,
		LeftArrow,
		RightArrow,
		UpArrow,
		DownArrow,
		PageUp,
		PageDown,
		Home,
		End,
		Space,
		Enter,
		Escape,
		LeftShift,
		GamepadDpadUp,
		GamepadDpadDown,
		GamepadDpadLeft,
		GamepadDpadRight,
		GamepadFaceDown,
		GamepadFaceRight,
		GamepadFaceLeft,
		GamepadFaceUp,
		GamepadL1,
		GamepadR1,
		Count,
	};
	void AddKeyEvent(Key key, bool down);
	void AddShiftModifierEvent(bool down);
	void AddMousePosEvent(float x, float y);
	void AddMouseButtonEvent(int button, bool down);
	void AddMouseWheelEvent(float x, float y);
	// Releases every key, button and gamepad input, forgets the wheel and takes the mouse away.
	void ClearInput();

	// Whether the key or gamepad button is held as far as the overlay knows.
	bool IsKeyHeld(Key key);
	// The keyboard index a key has in Dear ImGui's key state (gamepad buttons have none: -1).
	int GetKeyIndex(Key key);
} // namespace ImGuiManager
