#include "ImGuiManager.h"
#include "ImGuiTextures.h"

#include "common/Console.h"
#include "common/Timer.h"
#include "wexlo/GS/GSDevice.h"

#include <imgui.h>
#include <stb/stb_truetype.h>

#include <array>
#include <cfloat>
#include <cmath>

namespace
{
	std::vector<ImGuiManager::FontInfo> s_fonts;
	bool s_fonts_dirty = false;

	float s_global_scale = 1.0f;
	float s_window_width = 0.0f;
	float s_window_height = 0.0f;

	ImFont* s_standard_font = nullptr;
	ImFont* s_fixed_font = nullptr;

	Common::Timer s_frame_timer;
	std::vector<ImGuiManager::TextureData*> s_textures;
	bool s_in_frame = false;

	// Gamepad buttons held, handed to Dear ImGui as navigation inputs at every frame's start (it
	// clears those at the end of each frame).
	std::array<bool, static_cast<size_t>(ImGuiManager::Key::Count)> s_gamepad_held{};

	// Keyboard indices in Dear ImGui's key state: its named keys where it has them, LeftShift past them.
	constexpr int kLeftShiftIndex = 256;

	int KeyboardIndex(ImGuiManager::Key key)
	{
		using K = ImGuiManager::Key;
		switch (key)
		{
			case K::Tab: return ImGuiKey_Tab;
			case K::LeftArrow: return ImGuiKey_LeftArrow;
			case K::RightArrow: return ImGuiKey_RightArrow;
			case K::UpArrow: return ImGuiKey_UpArrow;
			case K::DownArrow: return ImGuiKey_DownArrow;
			case K::PageUp: return ImGuiKey_PageUp;
			case K::PageDown: return ImGuiKey_PageDown;
			case K::Home: return ImGuiKey_Home;
			case K::End: return ImGuiKey_End;
			case K::Space: return ImGuiKey_Space;
			case K::Enter: return ImGuiKey_Enter;
			case K::Escape: return ImGuiKey_Escape;
			case K::LeftShift: return kLeftShiftIndex;
			default: return -1;
		}
	}

	int NavInput(ImGuiManager::Key key)
	{
		using K = ImGuiManager::Key;
		switch (key)
		{
			case K::GamepadDpadUp: return ImGuiNavInput_DpadUp;
			case K::GamepadDpadDown: return ImGuiNavInput_DpadDown;
			case K::GamepadDpadLeft: return ImGuiNavInput_DpadLeft;
			case K::GamepadDpadRight: return ImGuiNavInput_DpadRight;
			case K::GamepadFaceDown: return ImGuiNavInput_Activate;
			case K::GamepadFaceRight: return ImGuiNavInput_Cancel;
			case K::GamepadFaceLeft: return ImGuiNavInput_Menu;
			case K::GamepadFaceUp: return ImGuiNavInput_Input;
			case K::GamepadL1: return ImGuiNavInput_FocusPrev;
			case K::GamepadR1: return ImGuiNavInput_FocusNext;
			default: return -1;
		}
	}

	void UpdateWindowSize()
	{
		if (g_gs_device)
		{
			const WindowInfo& wi = g_gs_device->GetWindowInfo();
			s_window_width = static_cast<float>(wi.surface_width);
			s_window_height = static_cast<float>(wi.surface_height);
		}
		if (ImGui::GetCurrentContext())
			ImGui::GetIO().DisplaySize = ImVec2(s_window_width, s_window_height);
	}

	// Dear ImGui stops the process on font data it cannot read, so the data is checked first with the
	// same reader it builds the atlas with.
	bool IsReadableFont(std::span<const u8> data)
	{
		if (data.size() < 12)
			return false;
		const int offset = stbtt_GetFontOffsetForIndex(data.data(), 0);
		if (offset < 0 || static_cast<size_t>(offset) >= data.size())
			return false;
		stbtt_fontinfo info;
		return stbtt_InitFont(&info, data.data(), offset) != 0;
	}

	// Leaves the atlas it had when a font of the list cannot be read.
	bool BuildFonts()
	{
		for (const ImGuiManager::FontInfo& font : s_fonts)
		{
			if (!font.data.empty() && !IsReadableFont(font.data))
			{
				Console.Error("ImGuiManager: font %s is not a TrueType font", font.name.empty() ? "(data)" : font.name.c_str());
				return false;
			}
		}

		ImGuiIO& io = ImGui::GetIO();
		io.Fonts->Clear();
		s_standard_font = nullptr;
		s_fixed_font = nullptr;

		const float size = ImGuiManager::GetFontSizeStandard();
		for (const ImGuiManager::FontInfo& font : s_fonts)
		{
			if (font.data.empty())
				continue;
			ImFontConfig config;
			// The data belongs to whoever set the fonts (often a read-only mapping): never freed here.
			config.FontDataOwnedByAtlas = false;
			const ImWchar* ranges = font.glyph_ranges.empty() ? nullptr : reinterpret_cast<const ImWchar*>(font.glyph_ranges.data());
			ImFont* added = io.Fonts->AddFontFromMemoryTTF(const_cast<u8*>(font.data.data()), static_cast<int>(font.data.size()), size,
				&config, ranges);
			if (!s_standard_font)
				s_standard_font = added;
		}

		ImFontConfig fixed_config;
		fixed_config.SizePixels = std::round(13.0f * s_global_scale);
		s_fixed_font = io.Fonts->AddFontDefault(&fixed_config);
		if (!s_standard_font)
			s_standard_font = s_fixed_font;

		unsigned char* pixels = nullptr;
		int width = 0;
		int height = 0;
		io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
		if (!pixels || !io.Fonts->IsBuilt())
		{
			Console.Error("ImGuiManager: the font atlas could not be built");
			return false;
		}
		io.FontDefault = s_standard_font;
		s_fonts_dirty = false;
		return true;
	}

	void ApplyHeldGamepadInputs()
	{
		ImGuiIO& io = ImGui::GetIO();
		for (size_t i = 0; i < s_gamepad_held.size(); i++)
		{
			const int nav = NavInput(static_cast<ImGuiManager::Key>(i));
			if (nav >= 0)
				io.NavInputs[nav] = s_gamepad_held[i] ? 1.0f : 0.0f;
		}
	}
} // namespace

void ImGuiManager::SetFonts(std::vector<FontInfo> fonts)
{
	s_fonts = std::move(fonts);
	s_fonts_dirty = true;
}

bool ImGuiManager::Initialize()
{
	if (ImGui::GetCurrentContext())
		Shutdown(false);

	s_global_scale = 1.0f;
	ImGui::CreateContext();
	ImGuiIO& io = ImGui::GetIO();
	io.IniFilename = nullptr;
	io.LogFilename = nullptr;
	io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
	io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
	for (int key = 0; key < ImGuiKey_COUNT; key++)
		io.KeyMap[key] = key;
	UpdateWindowSize();

	if (!BuildFonts())
	{
		ImGui::DestroyContext();
		s_standard_font = nullptr;
		s_fixed_font = nullptr;
		return false;
	}

	s_gamepad_held.fill(false);
	s_frame_timer.Reset();
	NewFrame();
	return true;
}

void ImGuiManager::Shutdown(bool clear_state)
{
	if (ImGui::GetCurrentContext())
		ImGui::DestroyContext();
	s_in_frame = false;
	s_standard_font = nullptr;
	s_fixed_font = nullptr;
	s_gamepad_held.fill(false);
	// The list given by SetFonts outlives the context; the atlas built from it went with the context.
	if (clear_state)
		s_fonts_dirty = true;
}

void ImGuiManager::WindowResized()
{
	UpdateWindowSize();
}

void ImGuiManager::RequestScaleUpdate()
{
	// The overlay draws at scale 1 on every display here; nothing to recompute.
}

void ImGuiManager::ReloadFonts()
{
	s_fonts_dirty = true;
}

void ImGuiManager::EndFrame()
{
	if (!ImGui::GetCurrentContext() || !s_in_frame)
		return;
	ImGui::Render();
	s_in_frame = false;
}

void ImGuiManager::NewFrame()
{
	if (!ImGui::GetCurrentContext())
		return;
	EndFrame();

	ImGuiIO& io = ImGui::GetIO();
	// The atlas can change only between frames.
	if (s_fonts_dirty && !BuildFonts())
	{
		Console.Error("ImGuiManager: keeping the fonts it had");
		s_fonts_dirty = false;
	}
	const double seconds = s_frame_timer.GetTimeSecondsAndReset();
	io.DeltaTime = seconds > 0.0 ? static_cast<float>(seconds) : 1.0f / 60.0f;
	io.DisplaySize = ImVec2(s_window_width, s_window_height);
	ApplyHeldGamepadInputs();
	ImGui::NewFrame();
	s_in_frame = true;
}

void ImGuiManager::SkipFrame()
{
	if (!ImGui::GetCurrentContext())
		return;
	if (s_in_frame)
	{
		ImGui::EndFrame();
		s_in_frame = false;
	}
	NewFrame();
}

void ImGuiManager::RenderOSD()
{
	// No on-screen messages or statistics are kept yet, so there is nothing to draw.
}

std::vector<ImGuiManager::TextureData*>* ImGuiManager::GetTextureList()
{
	return ImGui::GetCurrentContext() ? &s_textures : nullptr;
}

float ImGuiManager::GetGlobalScale() { return s_global_scale; }
ImFont* ImGuiManager::GetStandardFont() { return s_standard_font; }
ImFont* ImGuiManager::GetFixedFont() { return s_fixed_font; }
float ImGuiManager::GetFontSizeStandard() { return std::ceil(DEFAULT_FONT_SIZE * s_global_scale); }
float ImGuiManager::GetWindowWidth() { return s_window_width; }
float ImGuiManager::GetWindowHeight() { return s_window_height; }

void ImGuiManager::AddKeyEvent(Key key, bool down)
{
	if (!ImGui::GetCurrentContext() || key >= Key::Count)
		return;
	const int keyboard = KeyboardIndex(key);
	if (keyboard >= 0)
		ImGui::GetIO().KeysDown[keyboard] = down;
	else
		s_gamepad_held[static_cast<size_t>(key)] = down;
}

void ImGuiManager::AddShiftModifierEvent(bool down)
{
	if (ImGui::GetCurrentContext())
		ImGui::GetIO().KeyShift = down;
}

void ImGuiManager::AddMousePosEvent(float x, float y)
{
	if (ImGui::GetCurrentContext())
		ImGui::GetIO().MousePos = ImVec2(x, y);
}

void ImGuiManager::AddMouseButtonEvent(int button, bool down)
{
	if (ImGui::GetCurrentContext() && button >= 0 && button < IM_ARRAYSIZE(ImGuiIO::MouseDown))
		ImGui::GetIO().MouseDown[button] = down;
}

void ImGuiManager::AddMouseWheelEvent(float x, float y)
{
	if (!ImGui::GetCurrentContext())
		return;
	ImGuiIO& io = ImGui::GetIO();
	io.MouseWheelH += x;
	io.MouseWheel += y;
}

void ImGuiManager::ClearInput()
{
	s_gamepad_held.fill(false);
	if (!ImGui::GetCurrentContext())
		return;
	ImGuiIO& io = ImGui::GetIO();
	for (bool& key : io.KeysDown)
		key = false;
	io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
	for (bool& button : io.MouseDown)
		button = false;
	io.MouseWheel = 0.0f;
	io.MouseWheelH = 0.0f;
	io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
	io.ClearInputCharacters();
}

bool ImGuiManager::IsKeyHeld(Key key)
{
	if (key >= Key::Count)
		return false;
	const int keyboard = KeyboardIndex(key);
	if (keyboard < 0)
		return s_gamepad_held[static_cast<size_t>(key)];
	return ImGui::GetCurrentContext() && ImGui::GetIO().KeysDown[keyboard];
}

int ImGuiManager::GetKeyIndex(Key key)
{
	return KeyboardIndex(key);
}
