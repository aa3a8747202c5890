// The library's one Dear ImGui context: its fonts, style and global scale, the display size, the
// frames opened and closed around each present, and the host input forwarded into it.
#pragma once

#include "common/Types.h"
#include "wexlo/config/InputBindingInfo.h"
#include "wexlo/config/InputBindingKey.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ImFont;
class GSTexture;

namespace ImGuiManager
{
	struct FontInfo
	{
		// The font file's bytes, not owned: they stay valid while the atlas exists.
		std::span<const u8> data;
		// Code points the font must not supply: inclusive first/last pairs, no terminator.
		std::span<const u32> exclude_ranges;
		// The family of the face to pick inside a font collection, or null.
		const char* face_name = nullptr;
		bool is_emoji_font = false;
	};

	struct SoftwareCursor
	{
		std::string image_path;
		std::unique_ptr<GSTexture> texture;
		u32 color = 0xFFFFFFFFu;
		float scale = 0.0f;
		float extent_x = 0.0f;
		float extent_y = 0.0f;
		float pos_x = 0.0f;
		float pos_y = 0.0f;
	};
	static constexpr u32 MAX_SOFTWARE_CURSORS = 5;

	// Creates the context for the open device and opens its first frame; false (context gone) when
	// the fonts cannot be added.
	bool Initialize();
	// Destroys the context; with clear_state also the font data and the full-screen UI request.
	void Shutdown(bool clear_state);

	// Replaces the standard font sources; rebuilds the atlas at once when a context exists.
	void SetFonts(std::vector<FontInfo> fonts);
	// Reads the font data again and rebuilds the atlas (after the custom OSD font changed).
	void ReloadFonts();

	// Frame control: after a present (NewFrame) or instead of one (SkipFrame) a frame is open again.
	void NewFrame();
	void SkipFrame();

	void WindowResized();
	void RequestScaleUpdate();

	float GetWindowWidth();
	float GetWindowHeight();
	float GetGlobalScale();
	ImFont* GetStandardFont();
	ImFont* GetFixedFont();
	ImFont* GetOSDFont();
	// ceil(12 x global scale).
	float GetFontSizeStandard();

	bool InitializeFullscreenUI();

	// Host input, queued to the GS thread; each returns whether the overlay wants that kind of input
	// as of the last frame (the caller then withholds it from the emulated pads).
	bool ProcessPointerButtonEvent(InputBindingKey key, float value);
	bool ProcessPointerAxisEvent(InputBindingKey key, float value);
	bool ProcessHostKeyEvent(InputBindingKey key, float value);
	bool ProcessGenericInputEvent(GenericInputBinding key, InputLayout layout, float value, u32 controller_index);
	void ProcessGenericAxisEvent(GenericInputBinding negative_key, GenericInputBinding positive_key, InputLayout layout,
		float value, u32 controller_index);

	void SwapGamepadNorthWest(bool value);
	bool IsGamepadNorthWestSwapped();

	// Whether the overlay took the keyboard, the mouse or text input in the last frame (any thread).
	bool WantsKeyboardInput();
	bool WantsMouseInput();
	bool WantsTextInput();

	bool HasSoftwareCursor(u32 index);
	const SoftwareCursor* GetSoftwareCursor(u32 index);

	// The text without the icon glyphs (private-use area and code points from U+33000), trimmed.
	std::string StripIconCharacters(std::string_view text);

	// The face index the font loader is given for a font source (0 without a face name or a match).
	int GetFontIndex(const FontInfo& info);

	// Draws the on-screen messages into the current frame.
	void RenderOSD();

	namespace Internal
	{
		// How host input reaches the GS thread, which runs the overlay's frames: the GS thread's ring,
		// above this library, installs its queue (ZADA::RunOnGSThread) when a program links it; without
		// it the input goes nowhere.
		using GSThreadPoster = void (*)(std::function<void()> func);
		void SetGSThreadPoster(GSThreadPoster poster);
	} // namespace Internal
} // namespace ImGuiManager
