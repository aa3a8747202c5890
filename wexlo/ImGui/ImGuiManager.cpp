/*
 * Runs the Dear ImGui context behind the on-screen overlay: reads the font files, builds the
 * fonts, opens and closes frames, and draws timed messages and software cursors. Initialize loads
 * the font data, computes the scale, makes the context and opens the first frame, so drawing code
 * finds a frame already open. Size and scale changes only raise a flag, which the next NewFrame
 * acts on before it opens its frame. Context readiness and ImGui's input wishes are mirrored in
 * atomics, so they can be read without touching the context. RenderOSD moves posted messages into
 * the active queue, then ages and draws them.
 */
#include "ImGuiManager.h"
#include "SaveStateSelectorUI.h"
#include "UIEntries.h"
#include "ImGuiAdapter.h"
#include "ImGuiManagerInternal.h"
#include "ImGuiOverlays.h"
#include "ImGuiTextures.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/StringUtil.h"
#include "common/Timer.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/Host.h"
#include "wexlo/GS/GSVMQueries.h"
#include "wexlo/osd/HostOSD.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <atomic>
#include <cfloat>
#include <deque>
#include <mutex>
#include <tuple>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace
{
	using ImGuiAdapter::Key;

	// Kept after the fonts are built, because ReloadFonts and every later context build from it
	// again.
	std::vector<ImGuiManager::FontInfo> s_font_list;
	// Raw file bytes. The font sources get spans into these vectors, so a vector must keep its
	// contents while a source made from it is in use.
	std::vector<u8> s_osd_font_data;
	std::vector<u8> s_fixed_font_data;
	std::vector<u8> s_icon_fa_font_data;
	std::vector<u8> s_icon_pf_font_data;

	ImFont* s_standard_font = nullptr;
	ImFont* s_fixed_font = nullptr;
	ImFont* s_osd_font = nullptr;

	float s_global_scale = 1.0f;
	float s_window_width = 0.0f;
	float s_window_height = 0.0f;
	// Raised by WindowResized and RequestScaleUpdate, cleared by the NewFrame that recomputes the
	// scale. Several requests between two frames cost one recomputation.
	bool s_scale_changed = false;
	// Outlives the context: when set, Initialize brings the full-screen interface up again. A
	// Shutdown with clear_state or a failed start resets it.
	bool s_fullscreen_ui_was_initialized = false;

	// Copies of ImGui's capture wishes, refreshed when NewFrame opens a frame.
	std::atomic<bool> s_imgui_wants_keyboard{false};
	std::atomic<bool> s_imgui_wants_mouse{false};
	std::atomic<bool> s_imgui_wants_text{false};
	// Whether the context exists, for the input thread, which must not read the library's context
	// pointer while the GS thread makes or drops the context.
	std::atomic<bool> s_context_ready{false};

	Common::Timer s_last_render_time;
	// Filled once, by the first context's making and before the context is marked ready: the input
	// thread reads it after asking whether there is a context, and may still be reading it while a
	// later context is made.
	std::unordered_map<u32, Key> s_imgui_key_map;
	std::once_flag s_imgui_key_map_once;

	std::array<ImGuiManager::SoftwareCursor, ImGuiManager::MAX_SOFTWARE_CURSORS> s_software_cursors;

	// Owns the text behind the pointer that the clipboard getter returns; the next read on the
	// same thread replaces it.
	thread_local std::string s_clipboard_text;

	constexpr float FONT_BASE_SIZE = 15.0f;
	constexpr float FONT_LINE_HEIGHT = 1.25f;
	// Icon and emoji glyphs share this one advance whatever their own width, so text that follows
	// them lines up.
	constexpr float ICON_ADVANCE = 18.0f;

	// The code points that the prompt font draws (button and key glyphs) and the text font must not.
	constexpr u32 range_exclude_icons[] = {0x2198, 0x21A7, 0x21B0, 0x21B3, 0x21BA, 0x21C3, 0x21CE, 0x21D4, 0x21DC, 0x21E8, 0x21F3,
		0x21F3, 0x21F7, 0x2202, 0x2206, 0x2208, 0x221A, 0x221A, 0x227A, 0x227F, 0x2284, 0x2284, 0x22BF, 0x22C8, 0x2349, 0x2349,
		0x235A, 0x2367, 0x237A, 0x237F, 0x23B2, 0x23B5, 0x23CC, 0x23CC, 0x23F4, 0x23F7, 0x2427, 0x2452, 0x2460, 0x246B, 0x248F,
		0x248F, 0x24F5, 0x24FF, 0x2605, 0x2605, 0x2699, 0x2699, 0x278A, 0x278E, 0x27F6, 0x27F6, 0xFF21, 0xFF3A, 0x0, 0x0};
	constexpr u32 range_exclude_emojis[] = {0x10000, 0x1FFFF};
	// Leaves the icon font just 0xE000 to 0xF8FF, the private use area, apart from code point 0.
	constexpr u32 range_exclude_non_bmp[] = {0x0001, 0xDFFF, 0xF900, 0x10FFFF};

	// The pairs before the terminator.
	std::vector<u32> IconExclusions()
	{
		return std::vector<u32>(std::begin(range_exclude_icons), std::end(range_exclude_icons) - 2);
	}

	// `alt_name` is a second host name, tried when the host does not know `name`; null when there
	// is none.
	struct KeyMapping
	{
		Key key;
		const char* name;
		const char* alt_name;
	};

	// Host key names for the overlay's keys. Tab has none: the overlay never takes Tab from the host.
	constexpr KeyMapping mapping[] = {{Key::LeftArrow, "Left", nullptr}, {Key::RightArrow, "Right", nullptr},
		{Key::UpArrow, "Up", nullptr}, {Key::DownArrow, "Down", nullptr}, {Key::PageUp, "PageUp", nullptr},
		{Key::PageDown, "PageDown", nullptr}, {Key::Home, "Home", nullptr}, {Key::End, "End", nullptr},
		{Key::Insert, "Insert", nullptr}, {Key::Delete, "Delete", nullptr}, {Key::Backspace, "Backspace", nullptr},
		{Key::Space, "Space", nullptr}, {Key::Enter, "Return", nullptr}, {Key::Escape, "Escape", nullptr},
		{Key::LeftCtrl, "LeftCtrl", "Control"}, {Key::LeftShift, "LeftShift", "Shift"}, {Key::LeftAlt, "LeftAlt", "Alt"},
		{Key::LeftSuper, "Meta", "Super_L"}, {Key::RightCtrl, "RightCtrl", nullptr}, {Key::RightShift, "RightShift", nullptr},
		{Key::RightAlt, "RightAlt", nullptr}, {Key::RightSuper, "Super_R", nullptr}, {Key::Menu, "Menu", nullptr},
		{Key::_0, "0", nullptr}, {Key::_1, "1", nullptr}, {Key::_2, "2", nullptr}, {Key::_3, "3", nullptr},
		{Key::_4, "4", nullptr}, {Key::_5, "5", nullptr}, {Key::_6, "6", nullptr}, {Key::_7, "7", nullptr},
		{Key::_8, "8", nullptr}, {Key::_9, "9", nullptr}, {Key::A, "A", nullptr}, {Key::B, "B", nullptr}, {Key::C, "C", nullptr},
		{Key::D, "D", nullptr}, {Key::E, "E", nullptr}, {Key::F, "F", nullptr}, {Key::G, "G", nullptr}, {Key::H, "H", nullptr},
		{Key::I, "I", nullptr}, {Key::J, "J", nullptr}, {Key::K, "K", nullptr}, {Key::L, "L", nullptr}, {Key::M, "M", nullptr},
		{Key::N, "N", nullptr}, {Key::O, "O", nullptr}, {Key::P, "P", nullptr}, {Key::Q, "Q", nullptr}, {Key::R, "R", nullptr},
		{Key::S, "S", nullptr}, {Key::T, "T", nullptr}, {Key::U, "U", nullptr}, {Key::V, "V", nullptr}, {Key::W, "W", nullptr},
		{Key::X, "X", nullptr}, {Key::Y, "Y", nullptr}, {Key::Z, "Z", nullptr}, {Key::F1, "F1", nullptr},
		{Key::F2, "F2", nullptr}, {Key::F3, "F3", nullptr}, {Key::F4, "F4", nullptr}, {Key::F5, "F5", nullptr},
		{Key::F6, "F6", nullptr}, {Key::F7, "F7", nullptr}, {Key::F8, "F8", nullptr}, {Key::F9, "F9", nullptr},
		{Key::F10, "F10", nullptr}, {Key::F11, "F11", nullptr}, {Key::F12, "F12", nullptr},
		{Key::Apostrophe, "Apostrophe", nullptr}, {Key::Comma, "Comma", nullptr}, {Key::Minus, "Minus", nullptr},
		{Key::Period, "Period", nullptr}, {Key::Slash, "Slash", nullptr}, {Key::Semicolon, "Semicolon", nullptr},
		{Key::Equal, "Equal", nullptr}, {Key::LeftBracket, "BracketLeft", nullptr}, {Key::Backslash, "Backslash", nullptr},
		{Key::RightBracket, "BracketRight", nullptr}, {Key::GraveAccent, "QuoteLeft", nullptr},
		{Key::CapsLock, "CapsLock", nullptr}, {Key::ScrollLock, "ScrollLock", nullptr}, {Key::NumLock, "NumLock", nullptr},
		{Key::PrintScreen, "PrintScreen", nullptr}, {Key::Pause, "Pause", nullptr}, {Key::Keypad0, "Keypad0", nullptr},
		{Key::Keypad1, "Keypad1", nullptr}, {Key::Keypad2, "Keypad2", nullptr}, {Key::Keypad3, "Keypad3", nullptr},
		{Key::Keypad4, "Keypad4", nullptr}, {Key::Keypad5, "Keypad5", nullptr}, {Key::Keypad6, "Keypad6", nullptr},
		{Key::Keypad7, "Keypad7", nullptr}, {Key::Keypad8, "Keypad8", nullptr}, {Key::Keypad9, "Keypad9", nullptr},
		{Key::KeypadDecimal, "KeypadPeriod", nullptr}, {Key::KeypadDivide, "KeypadDivide", nullptr},
		{Key::KeypadMultiply, "KeypadMultiply", nullptr}, {Key::KeypadSubtract, "KeypadMinus", nullptr},
		{Key::KeypadAdd, "KeypadPlus", nullptr}, {Key::KeypadEnter, "KeypadReturn", nullptr},
		{Key::KeypadEqual, "KeypadEqual", nullptr}};
	// A row added or removed fails the build until this count is changed along with it.
	static_assert(std::size(mapping) == 104);

	// Without a device the surface counts as unscaled, so the global scale follows the percentage
	// setting alone.
	float SurfaceScale()
	{
		return g_gs_device ? g_gs_device->GetWindowInfo().surface_scale : 1.0f;
	}

	// `osd_scale` is a percentage on top of the surface scale: surface scale 2 with 150 gives 3,
	// while surface scale 1 with 25 gives 0.25, which is raised to 0.5.
	float ComputeGlobalScale(float osd_scale)
	{
		const float scale = SurfaceScale() * (osd_scale / 100.0f);
		// Also a NaN product: nothing is drawn below half size.
		return scale >= 0.5f ? scale : 0.5f;
	}

	void SetKeyMap()
	{
		std::call_once(s_imgui_key_map_once,
			[]
			{
				for (const KeyMapping& row : mapping)
				{
					std::optional<u32> code = InputManager::ConvertHostKeyboardStringToCode(row.name);
					if (!code && row.alt_name)
						code = InputManager::ConvertHostKeyboardStringToCode(row.alt_name);
					// A key whose names the host does not know stays out of the map, and
					// LookUpHostKey then finds nothing for it. Should two rows resolve to the same
					// code, the later row wins.
					if (code)
						s_imgui_key_map[*code] = row.key;
				}
			});
	}

	void SetClipboardHooks()
	{
		ImGuiIO& io = ImGui::GetIO();
		io.GetClipboardTextFn = [](void*) -> const char*
		{
			// ImGui takes a bare pointer, so the string has to be stored before c_str() is taken;
			// a pointer into the returned temporary would dangle.
			s_clipboard_text = Host::GetTextFromClipboard();
			return s_clipboard_text.c_str();
		};
		io.SetClipboardTextFn = [](void*, const char* text)
		{
			if (text)
				Host::CopyTextToClipboard(text);
		};
	}

	// Records the size even when there is no context, so it is ready for the next one. Without a
	// device the size becomes 0 x 0, which keeps WindowResized and RequestScaleUpdate from raising
	// the scale flag.
	void UpdateDisplaySize()
	{
		if (g_gs_device)
		{
			const WindowInfo& wi = g_gs_device->GetWindowInfo();
			s_window_width = static_cast<float>(wi.surface_width);
			s_window_height = static_cast<float>(wi.surface_height);
		}
		else
		{
			s_window_width = 0.0f;
			s_window_height = 0.0f;
		}
		if (ImGui::GetCurrentContext())
			ImGui::GetIO().DisplaySize = ImVec2(s_window_width, s_window_height);
	}

	void SetStyle()
	{
		ImGuiStyle& style = ImGui::GetStyle();
		// Back to the defaults first, because ScaleAllSizes below multiplies the sizes in place.
		// Without this, a size left at a default of 8 would become 16 at the first call with scale
		// 2 and 32 at the second.
		style = ImGuiStyle();
		style.WindowRounding = 6.0f;
		style.ChildRounding = 6.0f;
		style.PopupRounding = 6.0f;
		style.FrameRounding = 5.0f;
		style.ScrollbarRounding = 5.0f;
		style.GrabRounding = 5.0f;
		style.TabRounding = 5.0f;
		style.WindowMinSize = ImVec2(1.0f, 1.0f);

		using namespace ImGuiAdapter;
		ImVec4* colors = style.Colors;
		colors[ImGuiCol_Text] = ImVec4(0.95f, 0.96f, 0.98f, 1.00f);
		colors[ImGuiCol_TextDisabled] = ImVec4(0.36f, 0.42f, 0.47f, 1.00f);
		colors[ImGuiCol_WindowBg] = ImVec4(0.11f, 0.15f, 0.17f, 1.00f);
		colors[ImGuiCol_ChildBg] = ImVec4(0.15f, 0.18f, 0.22f, 1.00f);
		colors[ImGuiCol_PopupBg] = ImVec4(0.08f, 0.08f, 0.08f, 0.94f);
		colors[ImGuiCol_Border] = ImVec4(0.08f, 0.10f, 0.12f, 1.00f);
		colors[ImGuiCol_BorderShadow] = ImVec4(0.00f, 0.00f, 0.00f, 0.00f);
		colors[ImGuiCol_FrameBg] = ImVec4(0.20f, 0.25f, 0.29f, 1.00f);
		colors[ImGuiCol_FrameBgHovered] = ImVec4(0.12f, 0.20f, 0.28f, 1.00f);
		colors[ImGuiCol_FrameBgActive] = ImVec4(0.09f, 0.12f, 0.14f, 1.00f);
		colors[ImGuiCol_TitleBg] = ImVec4(0.09f, 0.12f, 0.14f, 0.65f);
		colors[ImGuiCol_TitleBgActive] = ImVec4(0.08f, 0.10f, 0.12f, 1.00f);
		colors[ImGuiCol_TitleBgCollapsed] = ImVec4(0.00f, 0.00f, 0.00f, 0.51f);
		colors[ImGuiCol_MenuBarBg] = ImVec4(0.15f, 0.18f, 0.22f, 1.00f);
		colors[ImGuiCol_ScrollbarBg] = ImVec4(0.02f, 0.02f, 0.02f, 0.39f);
		colors[ImGuiCol_ScrollbarGrab] = ImVec4(0.20f, 0.25f, 0.29f, 1.00f);
		colors[ImGuiCol_ScrollbarGrabHovered] = ImVec4(0.18f, 0.22f, 0.25f, 1.00f);
		colors[ImGuiCol_ScrollbarGrabActive] = ImVec4(0.09f, 0.21f, 0.31f, 1.00f);
		colors[ImGuiCol_CheckMark] = ImVec4(0.28f, 0.56f, 1.00f, 1.00f);
		colors[ImGuiCol_SliderGrab] = ImVec4(0.28f, 0.56f, 1.00f, 1.00f);
		colors[ImGuiCol_SliderGrabActive] = ImVec4(0.37f, 0.61f, 1.00f, 1.00f);
		colors[ImGuiCol_Button] = ImVec4(0.20f, 0.25f, 0.29f, 1.00f);
		colors[ImGuiCol_ButtonHovered] = ImVec4(0.33f, 0.38f, 0.46f, 1.00f);
		colors[ImGuiCol_ButtonActive] = ImVec4(0.27f, 0.32f, 0.38f, 1.00f);
		colors[ImGuiCol_Header] = ImVec4(0.20f, 0.25f, 0.29f, 0.55f);
		colors[ImGuiCol_HeaderHovered] = ImVec4(0.33f, 0.38f, 0.46f, 1.00f);
		colors[ImGuiCol_HeaderActive] = ImVec4(0.27f, 0.32f, 0.38f, 1.00f);
		colors[ImGuiCol_Separator] = ImVec4(0.20f, 0.25f, 0.29f, 1.00f);
		colors[ImGuiCol_SeparatorHovered] = ImVec4(0.33f, 0.38f, 0.46f, 1.00f);
		colors[ImGuiCol_SeparatorActive] = ImVec4(0.27f, 0.32f, 0.38f, 1.00f);
		colors[ImGuiCol_ResizeGrip] = ImVec4(0.26f, 0.59f, 0.98f, 0.25f);
		colors[ImGuiCol_ResizeGripHovered] = ImVec4(0.33f, 0.38f, 0.46f, 1.00f);
		colors[ImGuiCol_ResizeGripActive] = ImVec4(0.27f, 0.32f, 0.38f, 1.00f);
		colors[ImGuiCol_Tab] = ImVec4(0.11f, 0.15f, 0.17f, 1.00f);
		colors[ImGuiCol_TabHovered] = ImVec4(0.33f, 0.38f, 0.46f, 1.00f);
		colors[ImGuiCol_TabSelected] = ImVec4(0.27f, 0.32f, 0.38f, 1.00f);
		colors[ImGuiCol_TabDimmed] = ImVec4(0.11f, 0.15f, 0.17f, 1.00f);
		colors[ImGuiCol_TabDimmedSelected] = ImVec4(0.11f, 0.15f, 0.17f, 1.00f);
		colors[ImGuiCol_PlotLines] = ImVec4(0.61f, 0.61f, 0.61f, 1.00f);
		colors[ImGuiCol_PlotLinesHovered] = ImVec4(1.00f, 0.43f, 0.35f, 1.00f);
		colors[ImGuiCol_PlotHistogram] = ImVec4(0.90f, 0.70f, 0.00f, 1.00f);
		colors[ImGuiCol_PlotHistogramHovered] = ImVec4(1.00f, 0.60f, 0.00f, 1.00f);
		colors[ImGuiCol_TextSelectedBg] = ImVec4(0.26f, 0.59f, 0.98f, 0.35f);
		colors[ImGuiCol_DragDropTarget] = ImVec4(1.00f, 1.00f, 0.00f, 0.90f);
		colors[ImGuiCol_NavCursor] = ImVec4(0.26f, 0.59f, 0.98f, 0.70f);
		colors[ImGuiCol_NavWindowingHighlight] = ImVec4(1.00f, 1.00f, 1.00f, 0.70f);
		colors[ImGuiCol_NavWindowingDimBg] = ImVec4(0.80f, 0.80f, 0.80f, 0.20f);
		colors[ImGuiCol_ModalWindowDimBg] = ImVec4(0.80f, 0.80f, 0.80f, 0.35f);

		// Has to follow the assignments above so that the roundings are scaled too; colours are
		// not affected.
		style.ScaleAllSizes(s_global_scale);
		// Scaling rounds down: below scale 1 the 1 x 1 minimum window would become 0 x 0, which
		// ImGui refuses at the next frame.
		style.WindowMinSize = ImVec2(std::max(style.WindowMinSize.x, 1.0f), std::max(style.WindowMinSize.y, 1.0f));
	}

	// Fails when one of the three bundled files is missing or empty. A custom OSD font that cannot
	// be read is only logged: its bytes are left empty, and AddImGuiFonts then takes the fixed
	// font's file in its place.
	bool LoadFontData()
	{
		// A path of nothing but whitespace counts as no custom font.
		const std::string osd_path(StringUtil::StripWhitespace(GSConfig.OsdFontPath));
		if (!osd_path.empty())
		{
			std::optional<std::vector<u8>> data = FileSystem::ReadBinaryFile(osd_path.c_str());
			if (data.has_value())
			{
				s_osd_font_data = std::move(*data);
				Log::WriteFmtArgs(LOGLEVEL_INFO, Color_Default, "Using custom OSD font '{}'.", fmt::make_format_args(osd_path));
			}
			else
			{
				if (Log::GetMaxLevel() >= LOGLEVEL_INFO)
					Log::WriteFmtArgs(
						LOGLEVEL_INFO, Color_StrongRed, "Failed to load custom OSD font '{}'", fmt::make_format_args(osd_path));
				s_osd_font_data.clear();
			}
		}
		else
		{
			s_osd_font_data.clear();
		}

		const std::pair<const char*, std::vector<u8>*> files[] = {{"fonts/RobotoMono-Medium.ttf", &s_fixed_font_data},
			{"fonts/fa-solid-900.ttf", &s_icon_fa_font_data}, {"fonts/promptfont.otf", &s_icon_pf_font_data}};
		for (const auto& [name, vec] : files)
		{
			// Bundled files are read once and kept, whereas the custom font above is read at each
			// call, so ReloadFonts picks up a changed path. After a failure, a further call reads
			// just the files that are still empty.
			if (!vec->empty())
				continue;
			const std::string path = EmuFolders::GetOverridableResourcePath(name);
			std::optional<std::vector<u8>> data = FileSystem::ReadBinaryFile(path.c_str());
			if (!data.has_value() || data->empty())
				return false;
			*vec = std::move(*data);
		}
		return true;
	}

	// Emptying the vectors also makes the next LoadFontData read the bundled files again, as it
	// skips those that hold data.
	void ReleaseFontData()
	{
		s_osd_font_data = {};
		s_fixed_font_data = {};
		s_icon_fa_font_data = {};
		s_icon_pf_font_data = {};
	}

	// Stores a view of `data`, not a copy. Fields not set here keep the defaults of FontSource,
	// and callers adjust them before adding the source.
	ImGuiAdapter::FontSource Source(std::span<const u8> data, float size, std::vector<u32> exclude)
	{
		ImGuiAdapter::FontSource src;
		src.data = data;
		src.size = size;
		src.exclude = std::move(exclude);
		return src;
	}

	// The sources go to the font most recently started with BeginFont, so this must be called
	// before the next BeginFont. The prompt font leaves out 0x10000 to 0x1FFFF, which keeps its
	// glyphs from standing in for those of the emoji font.
	void AddIconFonts()
	{
		ImGuiAdapter::FontSource pf = Source(
			s_icon_pf_font_data, 18.0f, std::vector<u32>(std::begin(range_exclude_emojis), std::end(range_exclude_emojis)));
		pf.pixel_snap_h = true;
		pf.fixed_advance = ICON_ADVANCE;
		ImGuiAdapter::AddFontSource(pf);

		ImGuiAdapter::FontSource fa = Source(
			s_icon_fa_font_data, 13.5f, std::vector<u32>(std::begin(range_exclude_non_bmp), std::end(range_exclude_non_bmp)));
		fa.pixel_snap_h = true;
		fa.fixed_advance = ICON_ADVANCE;
		ImGuiAdapter::AddFontSource(fa);
	}

	// Emoji entries of the font list go into all three fonts, while the list's other entries feed
	// the standard font alone. A list without emoji entries adds no source here.
	void AddEmojiFont()
	{
		ImGuiAdapter::AddEmojiPreprocessor();
		for (const ImGuiManager::FontInfo& info : s_font_list)
		{
			if (!info.is_emoji_font)
				continue;
			ImGuiAdapter::FontSource src = Source(info.data, FONT_BASE_SIZE, {});
			src.color = true;
			src.fixed_advance = ICON_ADVANCE;
			src.face_index = ImGuiManager::GetFontIndex(info);
			ImGuiAdapter::AddFontSource(src);
		}
	}

	// Describes three fonts and builds them together: standard (the list's text fonts, icons,
	// emoji), fixed (the fixed file, emoji) and OSD (the custom or fixed file, icons, emoji).
	// BeginFont gives an index for each, which is exchanged for a font pointer after the build has
	// succeeded.
	bool AddImGuiFonts()
	{
		ImGuiAdapter::ClearFonts();
		// Dropped together with the old fonts, so an early return below leaves no pointer to them
		// behind.
		s_standard_font = s_fixed_font = s_osd_font = nullptr;

		const size_t standard = ImGuiAdapter::BeginFont(FONT_BASE_SIZE, FONT_LINE_HEIGHT);
		bool have_standard = false;
		for (const ImGuiManager::FontInfo& info : s_font_list)
		{
			if (info.is_emoji_font)
				continue;
			// The entry's own ranges and the icon ranges are joined into one list. IconExclusions
			// has already cut off the closing pair of zeros, which would otherwise be passed on as
			// a range.
			std::vector<u32> exclude(info.exclude_ranges.begin(), info.exclude_ranges.end());
			const std::vector<u32> icons = IconExclusions();
			exclude.insert(exclude.end(), icons.begin(), icons.end());
			ImGuiAdapter::FontSource src = Source(info.data, FONT_BASE_SIZE, std::move(exclude));
			src.face_index = ImGuiManager::GetFontIndex(info);
			// Order in the list matters: an entry without data fails the build if no text font
			// came before it, but is passed over once one has been added.
			if (src.data.empty())
			{
				if (!have_standard)
					return false;
				continue;
			}
			ImGuiAdapter::AddFontSource(src);
			have_standard = true;
		}
		// An empty list, or one with emoji entries alone, ends here.
		if (!have_standard)
			return false;
		AddIconFonts();
		AddEmojiFont();

		const size_t fixed = ImGuiAdapter::BeginFont(FONT_BASE_SIZE, FONT_LINE_HEIGHT);
		ImGuiAdapter::AddFontSource(Source(s_fixed_font_data, FONT_BASE_SIZE, {}));
		AddEmojiFont();

		// The custom OSD font is tried alone first: a file the loader cannot read falls back to the
		// fixed font's file.
		const size_t osd = ImGuiAdapter::BeginFont(FONT_BASE_SIZE, FONT_LINE_HEIGHT);
		bool osd_custom = !s_osd_font_data.empty();
		ImGuiAdapter::AddFontSource(
			Source(osd_custom ? std::span<const u8>(s_osd_font_data) : s_fixed_font_data, FONT_BASE_SIZE, {}));
		AddIconFonts();
		AddEmojiFont();

		bool built = ImGuiAdapter::BuildFonts();
		if (!built && osd_custom)
		{
			Log::Write(LOGLEVEL_INFO, Color_StrongRed, "Failed to add custom OSD font to ImGui atlas");
			// Clearing the bytes before the call makes `osd_custom` false in the second pass, so
			// the build is retried at most once.
			s_osd_font_data.clear();
			return AddImGuiFonts();
		}
		if (!built)
			return false;

		s_standard_font = ImGuiAdapter::GetFont(standard);
		s_fixed_font = ImGuiAdapter::GetFont(fixed);
		s_osd_font = ImGuiAdapter::GetFont(osd);
		if (!s_standard_font || !s_fixed_font || !s_osd_font)
			return false;
		ImGui::GetIO().FontDefault = s_standard_font;
		FullscreenUI::Kit::SetFont(s_standard_font);
		return true;
	}

	void UpdateSoftwareCursorTexture(u32 index)
	{
		ImGuiManager::SoftwareCursor& sc = s_software_cursors[index];
		// Nothing in this library gives a slot an image, so a slot only ever loses its texture.
		if (sc.image_path.empty())
			sc.texture.reset();
	}

	// The context's settings, style and fonts, and its first frame; false when the fonts cannot be built.
	bool CreateContextState()
	{
		ImGuiIO& io = ImGui::GetIO();
		// Null names keep ImGui from reading or writing its settings file and from writing its log
		// file in the working directory.
		io.IniFilename = nullptr;
		io.LogFilename = nullptr;
		io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
		io.KeyRepeatDelay = 0.5f;
		io.ConfigMacOSXBehaviors = true;
		ImGuiAdapter::InitializeContext();
		SetClipboardHooks();

		// Must come before the layout scale and the first frame, as both read DisplaySize.
		UpdateDisplaySize();
		io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);

		SetKeyMap();
		// Reads the global scale, which Initialize has computed before making the context.
		SetStyle();

		if (FullscreenUI::IsInitialized())
			pxFailRel("Fullscreen UI is not initialized on ImGui init");
		// Prepares the kit for an interface that Initialize is about to bring up again. The layout
		// scale goes first because the medium and large font sizes are derived from it.
		if (s_fullscreen_ui_was_initialized)
		{
			FullscreenUI::Kit::UpdateLayoutScale();
			FullscreenUI::Kit::UpdateFontScale();
		}

		if (!AddImGuiFonts())
		{
			Host::ReportErrorAsync("ImGuiManager", "Failed to create ImGui font text");
			// Undoes the context here, so Initialize can simply return false. The adapter lets go
			// of its part while the context still exists, the same order as in Shutdown.
			ImGuiAdapter::ShutdownContext();
			ImGui::DestroyContext();
			s_standard_font = s_fixed_font = s_osd_font = nullptr;
			ReleaseFontData();
			return false;
		}

		// Otherwise the first frame's time step would cover the whole time since the last frame of
		// an earlier context.
		s_last_render_time.Reset();
		ImGuiManager::NewFrame();
		return true;
	}
} // namespace

// Returns false when the fonts cannot be built, with the context already destroyed; an exception
// also leaves no context and is passed on. Missing bundled font files end in pxFailRel instead. On
// success the first frame is open.
bool ImGuiManager::Initialize()
{
	if (!LoadFontData())
		pxFailRel("Failed to load font data");

	s_global_scale = ComputeGlobalScale(GSConfig.OsdScale);
	s_scale_changed = false;

	ImGui::CreateContext();
	try
	{
		if (!CreateContextState())
			return false;
	}
	catch (...)
	{
		// Out of memory part way: nothing of the context stays behind.
		ImGuiAdapter::ShutdownContext();
		ImGui::DestroyContext();
		s_standard_font = s_fixed_font = s_osd_font = nullptr;
		throw;
	}

	// Set once the key map is filled and the first frame is open. The release store pairs with the
	// acquire load in IsContextReady: a thread that reads true also sees the finished key map.
	s_context_ready.store(true, std::memory_order_release);

	// The flag takes the result, so a start that fails here is not tried again by the next
	// Initialize.
	if (s_fullscreen_ui_was_initialized)
		s_fullscreen_ui_was_initialized = FullscreenUI::Initialize();

	if (!s_software_cursors[0].image_path.empty())
		UpdateSoftwareCursorTexture(0);
	return true;
}

// With `clear_state` false, the font bytes and the wish for the full-screen interface are kept,
// and a following Initialize restores both without reading the bundled files again. With it true,
// both are given up.
void ImGuiManager::Shutdown(bool clear_state)
{
	s_software_cursors[0].texture.reset();
	// The interface and the textures are taken down while the context still exists; the context
	// itself goes last.
	FullscreenUI::Shutdown(clear_state);
	FullscreenUI::Kit::SetFont(nullptr);
	if (clear_state)
		s_fullscreen_ui_was_initialized = false;

	SaveStateSelectorUI::DestroyTextures();
	if (g_gs_device)
		g_gs_device->DestroyImGuiTextures();
	// Cleared before the context is destroyed, so a thread that asks from here on is told there is
	// none.
	s_context_ready.store(false, std::memory_order_release);
	if (ImGui::GetCurrentContext())
	{
		ImGuiAdapter::ShutdownContext();
		ImGui::DestroyContext();
	}
	s_standard_font = s_fixed_font = s_osd_font = nullptr;
	if (clear_state)
		ReleaseFontData();
}

// Without a context the list is just stored for the next Initialize. With one, the fonts are
// rebuilt at once, and a list without a usable text font ends in the pxFailRel of ReloadFonts.
void ImGuiManager::SetFonts(std::vector<FontInfo> fonts)
{
	s_font_list = std::move(fonts);
	if (!ImGui::GetCurrentContext())
		return;
	ReloadFonts();
}

void ImGuiManager::ReloadFonts()
{
	if (!ImGui::GetCurrentContext())
		return;
	// What was drawn into the open frame may refer to the old fonts, so that frame is ended,
	// undrawn, before they are replaced. The NewFrame at the end restores the rule that a frame is
	// open between calls.
	ImGui::EndFrame();
	if (!LoadFontData())
		pxFailRel("Failed to load font data");
	if (!AddImGuiFonts())
		pxFailRel("Failed to create ImGui font text");
	NewFrame();
}

// Works in a fixed order: close a leftover frame, set the time step, apply a pending scale change,
// let the adapter prepare, open the frame, then publish the input wishes. Style and font sizes
// therefore change between frames and not within one.
void ImGuiManager::NewFrame()
{
	if (!ImGui::GetCurrentContext())
		return;
	// A frame no present ended (a device that draws no overlay) closes here without drawing.
	if (GImGui->WithinFrameScope)
		ImGui::EndFrame();

	ImGuiIO& io = ImGui::GetIO();
	const double seconds = s_last_render_time.GetTimeSecondsAndReset();
	// ImGui wants a time step above zero, so a clock that has not advanced counts as one sixtieth
	// of a second.
	io.DeltaTime = seconds > 0.0 ? static_cast<float>(seconds) : 1.0f / 60.0f;

	if (s_scale_changed)
	{
		s_scale_changed = false;
		const float scale = ComputeGlobalScale(EmuConfig.GS.OsdScale);
		// Called ahead of the test because a resize can change the layout scale or padding while
		// the global scale stays the same; either one is reason to redo the style and font sizes.
		const bool layout_changed = FullscreenUI::Kit::UpdateLayoutScale();
		if (layout_changed || scale != s_global_scale)
		{
			// Stored first, since SetStyle and the kit's standard font size both read it.
			s_global_scale = scale;
			SetStyle();
			FullscreenUI::Kit::UpdateFontScale();
			if (FullscreenUI::IsInitialized())
				FullscreenUI::ReloadSvgResources();
		}
	}

	// The frame opens even when baking a font size runs out of memory: every caller draws into it.
	std::exception_ptr failure;
	try
	{
		ImGuiAdapter::PrepareFrame();
	}
	catch (...)
	{
		// Held back until the frame is open and the input wishes are published, then rethrown at
		// the end, so the caller still learns of the failure.
		failure = std::current_exception();
	}
	ImGui::NewFrame();
	// The implicit fallback window takes no navigation.
	if (ImGuiWindow* fallback = ImGui::FindWindowByName("Debug##Default"))
		fallback->Flags |= ImGuiWindowFlags_NoNavInputs;

	// ImGui works these out in its own NewFrame, so they are copied after that call.
	s_imgui_wants_keyboard.store(io.WantCaptureKeyboard, std::memory_order_release);
	s_imgui_wants_mouse.store(io.WantCaptureMouse, std::memory_order_release);
	const bool wants_text = io.WantTextInput;
	// The host is told when the wish flips, not in every frame, so each BeginTextInput is followed
	// by one EndTextInput before the next begin.
	if (wants_text != s_imgui_wants_text.load(std::memory_order_acquire))
	{
		s_imgui_wants_text.store(wants_text, std::memory_order_release);
		if (wants_text)
			Host::BeginTextInput();
		else
			Host::EndTextInput();
	}
	if (failure)
		std::rethrow_exception(failure);
}

// Discards what has been drawn into the open frame: it is ended without being rendered, and a
// fresh one is opened for the callers that follow.
void ImGuiManager::SkipFrame()
{
	if (!ImGui::GetCurrentContext())
		return;
	ImGui::EndFrame();
	NewFrame();
}

void ImGuiManager::WindowResized()
{
	UpdateDisplaySize();
	// A size of 0 in either direction keeps the last scale until a real size arrives.
	if (s_window_width > 0.0f && s_window_height > 0.0f)
		s_scale_changed = true;
	// Makes ImGui choose the focused window's starting item again for keyboard and pad navigation.
	if (ImGui::GetCurrentContext() && GImGui->NavWindow)
		ImGui::NavInitWindow(GImGui->NavWindow, true);
}

// Without a window size the request is dropped, not stored; the resize that later brings a real
// size raises the flag itself.
void ImGuiManager::RequestScaleUpdate()
{
	if (s_window_width > 0.0f && s_window_height > 0.0f)
		s_scale_changed = true;
}

float ImGuiManager::GetWindowWidth()
{
	return s_window_width;
}
float ImGuiManager::GetWindowHeight()
{
	return s_window_height;
}
float ImGuiManager::GetGlobalScale()
{
	return s_global_scale;
}
ImFont* ImGuiManager::GetStandardFont()
{
	return s_standard_font;
}
ImFont* ImGuiManager::GetFixedFont()
{
	return s_fixed_font;
}
ImFont* ImGuiManager::GetOSDFont()
{
	return s_osd_font;
}
// Rounded up to whole pixels: scale 1.3 gives ceil(15.6) = 16.
float ImGuiManager::GetFontSizeStandard()
{
	return std::ceil(12.0f * s_global_scale);
}

// Before there is a context, true means that the wish was noted; Initialize then starts the
// interface and stores the real outcome in the flag.
bool ImGuiManager::InitializeFullscreenUI()
{
	if (!ImGui::GetCurrentContext())
	{
		s_fullscreen_ui_was_initialized = true;
		return true;
	}
	s_fullscreen_ui_was_initialized = FullscreenUI::Initialize();
	return s_fullscreen_ui_was_initialized;
}

bool ImGuiManager::WantsKeyboardInput()
{
	return s_imgui_wants_keyboard.load(std::memory_order_acquire);
}
bool ImGuiManager::WantsMouseInput()
{
	return s_imgui_wants_mouse.load(std::memory_order_acquire);
}
bool ImGuiManager::WantsTextInput()
{
	return s_imgui_wants_text.load(std::memory_order_acquire);
}

bool ImGuiManager::HasSoftwareCursor(u32 index)
{
	return index < MAX_SOFTWARE_CURSORS && !s_software_cursors[index].image_path.empty();
}

// Null for an index out of range. A slot in range is returned even when it holds no image, so
// callers that need one should ask HasSoftwareCursor.
const ImGuiManager::SoftwareCursor* ImGuiManager::GetSoftwareCursor(u32 index)
{
	return index < MAX_SOFTWARE_CURSORS ? &s_software_cursors[index] : nullptr;
}

// Drops the private use area, where icon glyphs live, and everything from 0x33000 up, then trims
// the ends. U+F013 followed by " Settings" becomes "Settings", while an emoji such as U+1F600 lies
// below the limit and stays.
std::string ImGuiManager::StripIconCharacters(std::string_view text)
{
	std::string out;
	out.reserve(text.size());
	size_t pos = 0;
	while (pos < text.size())
	{
		char32_t cp;
		const size_t len = StringUtil::DecodeUTF8(text.data() + pos, text.size() - pos, &cp);
		// Advances by at least one byte, so a decoded length of 0 cannot stall the loop.
		pos += std::max<size_t>(len, 1);
		if (cp >= 0x33000 || (cp >= 0xE000 && cp <= 0xF8FF))
			continue;
		StringUtil::EncodeAndAppendUTF8(out, cp);
	}
	// Trimmed last, because a removed icon leaves behind the space that set it off from the text.
	return std::string(StringUtil::StripWhitespace(out));
}

// Finds the FreeType index of the face whose family name equals `face_name`, preferring its
// instance named "Regular". The result is 0, the file's first face, when no name is given, when
// FreeType or the file cannot be opened, or when no family matches.
int ImGuiManager::GetFontIndex(const FontInfo& info)
{
	if (!info.face_name)
		return 0;
	// Made at the first call that needs it and kept for later ones. A failed start resets the
	// pointer, so the next call tries again.
	static FT_Library s_ft_lib = nullptr;
	if (!s_ft_lib && FT_Init_FreeType(&s_ft_lib) != 0)
	{
		s_ft_lib = nullptr;
		return 0;
	}
	const auto open = [&](FT_Long index, FT_Face* face)
	{
		return FT_New_Memory_Face(
				   s_ft_lib, info.data.data(), static_cast<FT_Long>(static_cast<u32>(info.data.size())), index, face) == 0;
	};
	FT_Face face;
	// Opened just to learn how many faces the file holds.
	if (!open(0, &face))
		return 0;
	const FT_Long count = face->num_faces;
	FT_Done_Face(face);
	for (FT_Long i = 0; i < count; i++)
	{
		if (!open(i, &face))
			continue;
		const bool match = face->family_name && std::strcmp(face->family_name, info.face_name) == 0;
		FT_Done_Face(face);
		if (!match)
			continue;
		// FreeType takes the face number in the low 16 bits and a named instance, counted from 1,
		// above them: instance 2 of face 3 is 3 + (2 << 16) = 131075. The search stops at the
		// first index that does not open.
		for (FT_Long n = 1;; n++)
		{
			const FT_Long instance = i + (n << 16);
			if (!open(instance, &face))
				break;
			const bool regular = face->style_name && std::strcmp(face->style_name, "Regular") == 0;
			FT_Done_Face(face);
			if (regular)
				return static_cast<int>(instance);
		}
		// The family matched but has no instance named "Regular": the plain face is used.
		return static_cast<int>(i);
	}
	return 0;
}

// Reads the map without a lock, which works because it is not changed after its single fill. A
// caller on another thread must first have seen IsContextReady return true.
std::optional<Key> ImGuiManager::Internal::LookUpHostKey(u32 code)
{
	const auto it = s_imgui_key_map.find(code);
	if (it == s_imgui_key_map.end())
		return std::nullopt;
	return it->second;
}

bool ImGuiManager::Internal::IsHostKeyMapEmpty()
{
	return s_imgui_key_map.empty();
}

bool ImGuiManager::Internal::IsContextReady()
{
	return s_context_ready.load(std::memory_order_acquire);
}

namespace
{
	// Bounds the active queue: the 513th message pushes out the oldest.
	constexpr size_t MAX_ACTIVE_OSD_MESSAGES = 512;

	// Gives 0 when `from` is not before `to`, as for a message stamped after `now` was read; the
	// unsigned difference would wrap to a huge age.
	float SecondsBetween(u64 from, u64 to)
	{
		return to > from ? static_cast<float>(Common::Timer::ConvertValueToSeconds(to - from)) : 0.0f;
	}

	// The point reached at t seconds into a slide from `from` towards `to`.
	float SlideY(float from, float to, float t)
	{
		// The distance left halves every 1/16 second: from 100 towards 0, the point at t = 0.0625
		// is 50. At 0.5 s 1/256 of the way remains, and DrawOSDMessages ends the slide there.
		// Rounding down keeps positions on whole pixels.
		return std::floor(from - (from - to) * (1.0f - std::exp2(-16.0f * t)));
	}

	void TakeOverPostedMessages(u64 now)
	{
		std::deque<Host::OSDMessage>& active = Host::Internal::GetActiveOSDMessages();
		const u64 fade_in = Common::Timer::ConvertSecondsToValue(0.1);
		Host::Internal::TakePostedOSDMessages(
			[&](Host::OSDMessage&& msg)
			{
				// With messages turned off they are discarded on arrival, not saved for a later
				// change of the setting.
				if (GSConfig.OsdMessagesPos == static_cast<u8>(OsdOverlayPos::None))
					return;
				// A message without a key replaces nothing and gets an entry of its own.
				if (!msg.key.empty())
				{
					for (Host::OSDMessage& shown : active)
					{
						if (shown.key != msg.key)
							continue;
						// Replaced, it stays as opaque as it was and runs for its new duration from now.
						shown.text = std::move(msg.text);
						shown.icon = std::move(msg.icon);
						shown.duration = msg.duration;
						const u64 age = now > shown.start_time ? now - shown.start_time : 0;
						// Keeps at most the 0.1 s of fade-in as age: a message shown for 3 s
						// restarts at 0.1 s, fully opaque, while one shown for 0.04 s goes on
						// fading in from there.
						shown.start_time = now - std::min(age, fade_in);
						return;
					}
				}
				active.push_back(std::move(msg));
				if (active.size() > MAX_ACTIVE_OSD_MESSAGES)
					active.pop_front();
			});
	}

	// Walks the queue from oldest to newest, removing expired messages and giving each of the rest
	// the next slot of a stack. A message whose slot has changed slides to it: `target_y` is the
	// slot, `last_y` the start of the slide and `move_time` the moment it began.
	void DrawOSDMessages(u64 now)
	{
		std::deque<Host::OSDMessage>& active = Host::Internal::GetActiveOSDMessages();
		if (active.empty() || !s_standard_font)
			return;
		const float scale = s_global_scale;
		const float margin = std::ceil(scale * GSConfig.OsdMargin);
		const float padding = std::ceil(scale * 8.0f);
		const float spacing = std::ceil(scale * 5.0f);
		const float text_size = std::ceil(scale * 12.0f);
		// Room for margin and padding on both sides: a width of 1280 with margin 10 and padding 8
		// leaves 1244.
		const float wrap_width = s_window_width - 2.0f * (margin + padding);
		ImFont* font = ImGuiAdapter::GetFontForSize(s_standard_font, text_size);
		const OsdOverlayPos position = static_cast<OsdOverlayPos>(GSConfig.OsdMessagesPos);
		// The range tests rely on the enumerators of a row following one another from left to
		// right.
		const bool bottom_row = position >= OsdOverlayPos::BottomLeft && position <= OsdOverlayPos::BottomRight;
		const bool middle_row = position >= OsdOverlayPos::CenterLeft && position <= OsdOverlayPos::CenterRight;
		// In the bottom row this is the lower edge of the next box and the stack grows upwards; in
		// the other rows it is the upper edge and the stack grows downwards.
		float y = bottom_row ? s_window_height - margin : (middle_row ? s_window_height * 0.5f : margin);
		ImDrawList* dl = ImGui::GetBackgroundDrawList();

		for (auto it = active.begin(); it != active.end();)
		{
			Host::OSDMessage& msg = *it;
			const float age = SecondsBetween(msg.start_time, now);
			if (msg.duration <= age)
			{
				it = active.erase(it);
				continue;
			}
			float opacity = 1.0f;
			// Fades in over the first 0.1 s and out over the last 0.4 s: at an age of 0.05 s the
			// opacity is 0.5 and alpha 127, and with 0.1 s left it is 0.25 and alpha 63.
			if (age < 0.1f)
				opacity = age / 0.1f;
			else if (age > msg.duration - 0.4f)
				opacity = std::min((msg.duration - age) / 0.4f, 1.0f);
			const u32 alpha = static_cast<u32>(opacity * 255.0f);

			float draw_y;
			// The slot has moved. A negative `last_y` puts the message straight into its slot;
			// otherwise the new slide starts from the point the old one had reached, so the box
			// does not jump.
			if (msg.target_y != y)
			{
				if (msg.last_y < 0.0f)
					msg.last_y = y;
				else
					msg.last_y = SlideY(msg.last_y, msg.target_y, SecondsBetween(msg.move_time, now));
				msg.move_time = now;
				msg.target_y = y;
				draw_y = msg.last_y;
			}
			else if (msg.last_y != msg.target_y)
			{
				// While the slide runs, `last_y` stays its starting point and just `draw_y` moves.
				// From 0.5 s on it is set to the target, and later frames take the branch below.
				const float t = SecondsBetween(msg.move_time, now);
				if (t >= 0.5f)
				{
					msg.move_time = now;
					msg.last_y = msg.target_y;
					draw_y = msg.last_y;
				}
				else
				{
					draw_y = SlideY(msg.last_y, msg.target_y, t);
				}
			}
			else
			{
				draw_y = msg.last_y;
			}
			// Below the bottom edge: neither drawn nor aged out in this frame, nor anything after it.
			if (draw_y >= s_window_height)
				break;

			const char* text = msg.text.c_str();
			const char* text_end = text + msg.text.size();
			const ImVec2 text_dim = font->CalcTextSizeA(text_size, FLT_MAX, wrap_width, text, text_end);
			const ImVec2 box(text_dim.x + 2.0f * padding, text_dim.y + 2.0f * padding);
			const float top = bottom_row ? draw_y - box.y : draw_y;
			// Only the horizontal place is taken from here; the vertical one comes from the stack.
			const float left = CalculateOSDPosition(position, margin, box, s_window_width, s_window_height).x;
			const ImVec2 tl(left, top);
			const ImVec2 br(left + box.x, top + box.y);
			dl->AddRectFilled(tl, br, IM_COL32(0x21, 0x21, 0x21, alpha), spacing);
			dl->AddRect(tl, br, IM_COL32(0x48, 0x48, 0x48, alpha), spacing, 0, 1.0f);
			const ImVec4 clip(left + padding, top + padding, br.x - padding, br.y - padding);
			dl->AddText(font, text_size, ImVec2(left + padding, top + padding), IM_COL32(0xFF, 0xFF, 0xFF, alpha), text, text_end,
				wrap_width, &clip);

			// Counted from this message's slot and not from `draw_y`, so a box still sliding does
			// not shift the targets of those after it.
			y += bottom_row ? -(spacing + box.y) : (spacing + box.y);
			++it;
		}
	}

	// Slot 0 follows the live pointer, the others their stored position. The extents reach out to
	// both sides of that point, so an `extent_x` of 16 draws an image 32 pixels wide. The
	// foreground list puts cursors above the windows.
	void DrawSoftwareCursors()
	{
		for (u32 i = 0; i < ImGuiManager::MAX_SOFTWARE_CURSORS; i++)
		{
			const ImGuiManager::SoftwareCursor& sc = s_software_cursors[i];
			if (!sc.texture)
				continue;
			float x = sc.pos_x;
			float y = sc.pos_y;
			if (i == 0)
				std::tie(x, y) = FullscreenUI::Kit::GetPointerAbsolutePosition(0);
			ImGui::GetForegroundDrawList()->AddImage(sc.texture->GetNativeHandle(), ImVec2(x - sc.extent_x, y - sc.extent_y),
				ImVec2(x + sc.extent_x, y + sc.extent_y), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), sc.color);
		}
	}
} // namespace

void ImGuiManager::RenderOSD()
{
	const u64 now = Host::Internal::GetOSDTime();
	// Done even when nothing can be drawn, so posted messages do not pile up. They age by the
	// clock meanwhile, and those that have run out are removed when drawing resumes.
	TakeOverPostedMessages(now);
	if (ImGui::GetCurrentContext() && !FullscreenUI::HasActiveWindow())
	{
		if (GSGetVMQueries().has_valid_vm())
			RenderOverlays();
		DrawOSDMessages(now);
	}
	// Tested separately from the block above, because cursors are also drawn while a full-screen
	// window is active.
	if (ImGui::GetCurrentContext())
		DrawSoftwareCursors();
}
