// What the overlay takes from newer Dear ImGui versions, given over the version linked here: named key,
// analog, mouse and modifier events mapped onto its key, mouse and navigation arrays; fonts drawn at
// any size (sizes not baked yet are baked into the atlas before the next frame); the atlas as a
// texture the device creates and updates on request; and the theme colours of the newer names.
#pragma once

#include "common/Types.h"

#include <imgui.h>

#include <span>
#include <vector>

namespace ImGuiAdapter
{
	// Keys by name. Keyboard keys are indices into Dear ImGui's key state (the version linked here
	// maps its own named keys onto them); gamepad keys become navigation inputs; the modifiers set
	// its modifier flags.
	enum class Key : u16
	{
		None = 0,
		Tab,
		LeftArrow,
		RightArrow,
		UpArrow,
		DownArrow,
		PageUp,
		PageDown,
		Home,
		End,
		Insert,
		Delete,
		Backspace,
		Space,
		Enter,
		Escape,
		LeftCtrl,
		LeftShift,
		LeftAlt,
		LeftSuper,
		RightCtrl,
		RightShift,
		RightAlt,
		RightSuper,
		Menu,
		_0,
		_1,
		_2,
		_3,
		_4,
		_5,
		_6,
		_7,
		_8,
		_9,
		A,
		B,
		C,
		D,
		E,
		F,
		G,
		H,
		I,
		J,
		K,
		L,
		M,
		N,
		O,
		P,
		Q,
		R,
		S,
		T,
		U,
		V,
		W,
		X,
		Y,
		Z,
		F1,
		F2,
		F3,
		F4,
		F5,
		F6,
		F7,
		F8,
		F9,
		F10,
		F11,
		F12,
		Apostrophe,
		Comma,
		Minus,
		Period,
		Slash,
		Semicolon,
		Equal,
		LeftBracket,
		Backslash,
		RightBracket,
		GraveAccent,
		CapsLock,
		ScrollLock,
		NumLock,
		PrintScreen,
		Pause,
		Keypad0,
		Keypad1,
		Keypad2,
		Keypad3,
		Keypad4,
		Keypad5,
		Keypad6,
		Keypad7,
		Keypad8,
		Keypad9,
		KeypadDecimal,
		KeypadDivide,
		KeypadMultiply,
		KeypadSubtract,
		KeypadAdd,
		KeypadEnter,
		KeypadEqual,
		KeyboardEnd,

		GamepadStart = 0x100,
		GamepadBack,
		GamepadFaceLeft,
		GamepadFaceRight,
		GamepadFaceUp,
		GamepadFaceDown,
		GamepadDpadLeft,
		GamepadDpadRight,
		GamepadDpadUp,
		GamepadDpadDown,
		GamepadL1,
		GamepadR1,
		GamepadL2,
		GamepadR2,
		GamepadL3,
		GamepadR3,
		GamepadLStickLeft,
		GamepadLStickRight,
		GamepadLStickUp,
		GamepadLStickDown,
		GamepadRStickLeft,
		GamepadRStickRight,
		GamepadRStickUp,
		GamepadRStickDown,
		GamepadEnd,

		ModCtrl = 0x200,
		ModShift,
		ModAlt,
		ModSuper,
	};

	constexpr bool IsKeyboardKey(Key key)
	{
		return key > Key::None && key < Key::KeyboardEnd;
	}
	constexpr bool IsGamepadKey(Key key)
	{
		return key >= Key::GamepadStart && key < Key::GamepadEnd;
	}
	constexpr bool IsModifier(Key key)
	{
		return key >= Key::ModCtrl && key <= Key::ModSuper;
	}

	// The theme colours that newer versions name apart, on this version's slots.
	inline constexpr ImGuiCol_ ImGuiCol_TabDimmed = ImGuiCol_TabUnfocused;
	inline constexpr ImGuiCol_ ImGuiCol_TabDimmedSelected = ImGuiCol_TabUnfocusedActive;
	inline constexpr ImGuiCol_ ImGuiCol_TabSelected = ImGuiCol_TabActive;
	inline constexpr ImGuiCol_ ImGuiCol_NavCursor = ImGuiCol_NavHighlight;

	// Sets up the context's IO for these events and textures; once per context.
	void InitializeContext();
	// Forgets the context's fonts, held inputs and textures (the context is going away).
	void ShutdownContext();

	// Input events. They need a context and do nothing without one. Keyboard keys, modifiers and the
	// mouse reach the context at once; gamepad keys are held here and handed over as navigation inputs
	// at every frame's start (the version linked here reads them per frame).
	void AddKeyEvent(Key key, bool down);
	void AddKeyAnalogEvent(Key key, bool down, float value);
	void AddMousePosEvent(float x, float y);
	// Buttons 0 to 4.
	void AddMouseButtonEvent(int button, bool down);
	void AddMouseWheelEvent(float x, float y);
	// Releases every key, button and gamepad input, forgets the wheel and takes the mouse away.
	void ClearInput();
	// Whether a key (keyboard, gamepad or modifier) is held as far as the events said.
	bool IsKeyDown(Key key);
	// The analog value a gamepad key was last given.
	float GetKeyAnalogValue(Key key);

	// Edges of a key as of the frame open now: keyboard keys by the context's own key timing, gamepad
	// keys by their held state at each frame's start (PrepareFrame). With `repeat`, a held key counts
	// as pressed again at the context's key-repeat delay and rate. Modifiers have no edges.
	bool IsKeyPressed(Key key, bool repeat = true);
	bool IsKeyReleased(Key key);
	// A key pressed while every modifier of `modifiers` (ModCtrl, ModShift, ModAlt, ModSuper; others
	// are ignored) is held and no other modifier is.
	bool IsKeyChordPressed(std::span<const Key> modifiers, Key key, bool repeat = true);

	// Exchanges the gamepad's accept (face-down) and cancel (face-right) buttons where they are handed
	// to navigation, and for the readers of GetNavCancelKey / GetNavAcceptKey.
	void SetNavSwapGamepadButtons(bool swap);
	bool GetNavSwapGamepadButtons();
	Key GetNavAcceptKey();
	Key GetNavCancelKey();

	// A font source of a font: the first source of a font creates it, the others merge into it.
	// The glyphs of a source are every code point of its data outside `exclude` (inclusive first/last
	// pairs) that the atlas bakes; `size` is the pixel size at the font's base size.
	struct FontSource
	{
		std::span<const u8> data;
		std::vector<u32> exclude;
		float size = 0.0f;
		int face_index = 0;
		bool pixel_snap_h = false;
		float fixed_advance = 0.0f;
		bool color = false;
	};

	// Starts a new font of the atlas whose sources follow; its lines are `line_height_factor` x the
	// text size apart (rounded up) where a layout asks (GetLineHeightFactor): this version spaces its
	// own widgets by the text size, and a font's size must stay its text size for the text drawn at an
	// explicit size to come out at that size. Returns its index for GetFont.
	size_t BeginFont(float base_size, float line_height_factor);
	void AddFontSource(const FontSource& source);
	// Adds glyphs for U+FE0E and U+FE0F that draw nothing and advance 0 to the font begun last,
	// where no earlier source of it supplies them.
	void AddEmojiPreprocessor();
	// Removes every font and its baked sizes.
	void ClearFonts();
	// Bakes the fonts at their base sizes and every size asked so far; false when a source cannot
	// be read. The atlas texture is then asked to be created or updated.
	bool BuildFonts();
	// The handle of a font at its base size once built (valid until the fonts are cleared), else null.
	ImFont* GetFont(size_t index);

	// Fonts at any size: the font handle is drawn at `size` pixels (a size <= 0 is its base size).
	// A size not baked yet is baked into the atlas before the next frame; until then the nearest baked
	// size stands in, scaled.
	void PushFont(ImFont* font, float size);
	void PopFont();
	// The font to draw text of `size` pixels with at that size (draw lists take the size apart): the
	// baked size nearest to it, the size asked for baking when it is not baked yet.
	ImFont* GetFontForSize(ImFont* font, float size);
	// The sizes baked for a font so far (in pixels, ascending); empty for a font not of the atlas.
	std::vector<float> GetBakedSizes(ImFont* font);
	// The line height of a font per pixel of text size (1 for a font not of the atlas).
	float GetLineHeightFactor(const ImFont* font);

	// Before each frame: bakes the sizes asked for, drops textures the device has destroyed, and
	// hands the held gamepad keys to the context.
	void PrepareFrame();
} // namespace ImGuiAdapter
