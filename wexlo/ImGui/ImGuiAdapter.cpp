#include "ImGuiAdapter.h"
#include "ImGuiTextures.h"

#include "common/Console.h"

#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>

namespace
{
	using ImGuiAdapter::Key;

	constexpr size_t kGamepadKeys = static_cast<size_t>(Key::GamepadEnd) - static_cast<size_t>(Key::GamepadStart);
	std::array<bool, kGamepadKeys> s_gamepad_down{};
	std::array<float, kGamepadKeys> s_gamepad_value{};
	// How long each gamepad key has been held as of the open frame (-1 released), and as of the frame
	// before: the edges the kit tests.
	std::array<float, kGamepadKeys> s_gamepad_duration = []
	{
		std::array<float, kGamepadKeys> a;
		a.fill(-1.0f);
		return a;
	}();
	std::array<float, kGamepadKeys> s_gamepad_duration_prev = s_gamepad_duration;
	bool s_nav_swap_gamepad_buttons = false;

	size_t GamepadSlot(Key key)
	{
		return static_cast<size_t>(key) - static_cast<size_t>(Key::GamepadStart);
	}

	// The navigation input a gamepad key drives. The face-left key has none: this version starts
	// window switching from its menu input, which the overlay keeps switched off.
	int NavInput(Key key)
	{
		if (s_nav_swap_gamepad_buttons)
		{
			if (key == Key::GamepadFaceDown)
				return ImGuiNavInput_Cancel;
			if (key == Key::GamepadFaceRight)
				return ImGuiNavInput_Activate;
		}
		switch (key)
		{
			case Key::GamepadFaceDown: return ImGuiNavInput_Activate;
			case Key::GamepadFaceRight: return ImGuiNavInput_Cancel;
			case Key::GamepadFaceUp: return ImGuiNavInput_Input;
			case Key::GamepadDpadLeft: return ImGuiNavInput_DpadLeft;
			case Key::GamepadDpadRight: return ImGuiNavInput_DpadRight;
			case Key::GamepadDpadUp: return ImGuiNavInput_DpadUp;
			case Key::GamepadDpadDown: return ImGuiNavInput_DpadDown;
			case Key::GamepadLStickLeft: return ImGuiNavInput_LStickLeft;
			case Key::GamepadLStickRight: return ImGuiNavInput_LStickRight;
			case Key::GamepadLStickUp: return ImGuiNavInput_LStickUp;
			case Key::GamepadLStickDown: return ImGuiNavInput_LStickDown;
			case Key::GamepadL1: return ImGuiNavInput_FocusPrev;
			case Key::GamepadR1: return ImGuiNavInput_FocusNext;
			case Key::GamepadL2: return ImGuiNavInput_TweakSlow;
			case Key::GamepadR2: return ImGuiNavInput_TweakFast;
			default: return -1;
		}
	}

	// 1.86 bakes every glyph of a source's ranges up front, where newer versions bake the glyphs text
	// asks for. The atlas bakes these blocks: Latin, Greek and Cyrillic; Latin additions; punctuation,
	// symbols, arrows, shapes and dingbats; the private-use area of the icon fonts; full-width forms;
	// the replacement character. The emoji variation selectors U+FE0E and U+FE0F come from no font
	// source: they draw nothing (AddEmojiPreprocessor).
	constexpr std::array<std::pair<u32, u32>, 6> kBakedBlocks = {{
		{0x0020, 0x052F},
		{0x1E00, 0x1EFF},
		{0x2000, 0x2BFF},
		{0xE000, 0xF8FF},
		{0xFF00, 0xFFEF},
		{0xFFFD, 0xFFFD},
	}};

	// The baked blocks less the excluded pairs, as this version's 16-bit glyph ranges (0 ended).
	std::vector<ImWchar> IncludedRanges(const std::vector<u32>& exclude)
	{
		std::vector<std::pair<u32, u32>> ranges(kBakedBlocks.begin(), kBakedBlocks.end());
		for (size_t i = 0; i + 1 < exclude.size(); i += 2)
		{
			const u32 lo = exclude[i];
			const u32 hi = exclude[i + 1];
			if (lo > hi)
				continue;
			std::vector<std::pair<u32, u32>> next;
			for (const auto& [first, last] : ranges)
			{
				if (hi < first || lo > last)
				{
					next.emplace_back(first, last);
					continue;
				}
				if (lo > first)
					next.emplace_back(first, lo - 1);
				if (hi < last)
					next.emplace_back(hi + 1, last);
			}
			ranges = std::move(next);
		}
		std::vector<ImWchar> out;
		for (const auto& [first, last] : ranges)
		{
			out.push_back(static_cast<ImWchar>(first));
			out.push_back(static_cast<ImWchar>(last));
		}
		out.push_back(0);
		return out;
	}

	struct Source
	{
		ImGuiAdapter::FontSource desc;
		std::vector<ImWchar> ranges;
	};

	struct Variant
	{
		float size; // text size in pixels
		ImFont* font;
	};

	struct Family
	{
		float base_size;
		float line_height_factor;
		bool emoji_preprocessor = false;
		std::vector<Source> sources;
		std::vector<Variant> variants; // the base size first
	};

	std::vector<std::unique_ptr<Family>> s_families;
	std::vector<std::pair<Family*, float>> s_pending_sizes;

	struct PushedFont
	{
		ImFont* font;
		float saved_scale;
	};
	std::vector<PushedFont> s_font_stack;

	// The atlas as a device texture: the pixels the device uploads from, at least as tall as the atlas
	// so that an atlas grown within the texture's height is an update of it rather than a new texture.
	struct AtlasTexture
	{
		ImGuiManager::TextureData data;
		std::vector<u8> pixels;
	};
	std::vector<std::unique_ptr<AtlasTexture>> s_atlas_textures; // the current one last
	std::vector<ImGuiManager::TextureData*> s_texture_list;

	Family* FindFamily(const ImFont* font)
	{
		for (const auto& family : s_families)
		{
			for (const Variant& v : family->variants)
			{
				if (v.font == font)
					return family.get();
			}
		}
		return nullptr;
	}

	void AddVariantToAtlas(Family& family, float size)
	{
		// Room first: nothing below throws once the atlas has the variant's sources.
		family.variants.reserve(family.variants.size() + 1);
		ImFontAtlas* atlas = ImGui::GetIO().Fonts;
		const float factor = size / family.base_size;
		ImFont* created = nullptr;
		for (size_t i = 0; i < family.sources.size(); i++)
		{
			const Source& src = family.sources[i];
			ImFontConfig cfg;
			cfg.FontData = const_cast<u8*>(src.desc.data.data());
			// Only the low 32 bits of a size are meaningful to the font loader.
			cfg.FontDataSize = static_cast<int>(static_cast<u32>(src.desc.data.size()));
			cfg.FontDataOwnedByAtlas = false;
			cfg.SizePixels = src.desc.size * factor;
			cfg.FontNo = src.desc.face_index;
			cfg.GlyphRanges = src.ranges.data();
			cfg.PixelSnapH = src.desc.pixel_snap_h;
			if (src.desc.fixed_advance > 0.0f)
				cfg.GlyphMinAdvanceX = cfg.GlyphMaxAdvanceX = src.desc.fixed_advance * factor;
			if (src.desc.color)
				cfg.FontBuilderFlags |= ImGuiFreeTypeBuilderFlags_LoadColor;
			cfg.MergeMode = i != 0;
			if (cfg.MergeMode)
				cfg.DstFont = created;
			std::snprintf(cfg.Name, sizeof(cfg.Name), "%.0fpx", size);
			ImFont* font = atlas->AddFont(&cfg);
			if (i == 0)
				created = font;
		}
		family.variants.push_back({size, created});
	}

	// What the builder leaves as it was asked, done again after every build: the invisible variation
	// selectors.
	void FinishFamilies()
	{
		for (const auto& family : s_families)
		{
			for (const Variant& v : family->variants)
			{
				ImFont* font = v.font;
				if (family->emoji_preprocessor)
				{
					bool added = false;
					for (const ImWchar c : {static_cast<ImWchar>(0xFE0E), static_cast<ImWchar>(0xFE0F)})
					{
						if (font->FindGlyphNoFallback(c))
							continue;
						font->AddGlyph(nullptr, c, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
						added = true;
					}
					if (added)
						font->BuildLookupTable();
				}
			}
		}
	}

	void RescaleAtlasV(ImFontAtlas* atlas, float factor)
	{
		for (ImFont* font : atlas->Fonts)
		{
			for (ImFontGlyph& g : font->Glyphs)
			{
				g.V0 *= factor;
				g.V1 *= factor;
			}
		}
		atlas->TexUvScale.y *= factor;
		atlas->TexUvWhitePixel.y *= factor;
		for (ImVec4& uv : atlas->TexUvLines)
		{
			uv.y *= factor;
			uv.w *= factor;
		}
	}

	void RetireTexture(AtlasTexture& tex)
	{
		using ImGuiManager::TextureStatus;
		// One the device never made needs no destruction.
		if (!tex.data.backend_user_data)
			tex.data.status = TextureStatus::Destroyed;
		else if (tex.data.status != TextureStatus::Destroyed)
			tex.data.status = TextureStatus::WantDestroy;
	}

	void UploadAtlas()
	{
		using ImGuiManager::TextureStatus;
		ImFontAtlas* atlas = ImGui::GetIO().Fonts;
		unsigned char* pixels = nullptr;
		int width = 0;
		int height = 0;
		atlas->GetTexDataAsRGBA32(&pixels, &width, &height);

		AtlasTexture* tex = s_atlas_textures.empty() ? nullptr : s_atlas_textures.back().get();
		const bool reusable = tex && tex->data.width == width && tex->data.height >= height &&
			tex->data.status != TextureStatus::WantDestroy && tex->data.status != TextureStatus::Destroyed;

		// Everything that allocates comes first, so that a failure leaves the list as it was.
		const int tex_height = reusable ? tex->data.height : height;
		const size_t pitch = static_cast<size_t>(width) * 4;
		std::vector<u8> copy(pitch * static_cast<size_t>(tex_height), 0);
		std::memcpy(copy.data(), pixels, pitch * static_cast<size_t>(height));
		std::unique_ptr<AtlasTexture> created;
		if (!reusable)
		{
			created = std::make_unique<AtlasTexture>();
			s_atlas_textures.reserve(s_atlas_textures.size() + 1);
			s_texture_list.reserve(s_texture_list.size() + 1);
		}

		if (!reusable)
		{
			if (tex)
				RetireTexture(*tex);
			created->data.width = width;
			created->data.height = height;
			created->data.status = TextureStatus::WantCreate;
			tex = created.get();
			s_atlas_textures.push_back(std::move(created));
			s_texture_list.push_back(&tex->data);
		}
		else if (tex->data.status == TextureStatus::OK || tex->data.status == TextureStatus::WantUpdates)
		{
			tex->data.status = TextureStatus::WantUpdates;
			tex->data.update_rect = {0, 0, static_cast<u16>(width), static_cast<u16>(tex->data.height)};
		}
		tex->pixels = std::move(copy);
		tex->data.bytes_per_pixel = 4;
		tex->data.pixels = tex->pixels.data();
		if (tex->data.height != height)
			RescaleAtlasV(atlas, static_cast<float>(height) / static_cast<float>(tex->data.height));
		// Draw commands carry the texture record; the device resolves it to its texture at draw time.
		atlas->SetTexID(&tex->data);
	}

	void DropDestroyedTextures()
	{
		using ImGuiManager::TextureStatus;
		for (size_t i = 0; i + 1 < s_atlas_textures.size();)
		{
			ImGuiManager::TextureData* td = &s_atlas_textures[i]->data;
			if (td->status != TextureStatus::Destroyed)
			{
				i++;
				continue;
			}
			s_texture_list.erase(std::remove(s_texture_list.begin(), s_texture_list.end(), td), s_texture_list.end());
			s_atlas_textures.erase(s_atlas_textures.begin() + static_cast<std::ptrdiff_t>(i));
		}
	}
} // namespace

void ImGuiAdapter::InitializeContext()
{
	ImGuiIO& io = ImGui::GetIO();
	io.BackendFlags |= ImGuiBackendFlags_HasGamepad | ImGuiBackendFlags_RendererHasVtxOffset;
	io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
	static constexpr std::pair<ImGuiKey_, Key> kNamedKeys[] = {{ImGuiKey_Tab, Key::Tab}, {ImGuiKey_LeftArrow, Key::LeftArrow},
		{ImGuiKey_RightArrow, Key::RightArrow}, {ImGuiKey_UpArrow, Key::UpArrow}, {ImGuiKey_DownArrow, Key::DownArrow},
		{ImGuiKey_PageUp, Key::PageUp}, {ImGuiKey_PageDown, Key::PageDown}, {ImGuiKey_Home, Key::Home}, {ImGuiKey_End, Key::End},
		{ImGuiKey_Insert, Key::Insert}, {ImGuiKey_Delete, Key::Delete}, {ImGuiKey_Backspace, Key::Backspace},
		{ImGuiKey_Space, Key::Space}, {ImGuiKey_Enter, Key::Enter}, {ImGuiKey_Escape, Key::Escape},
		{ImGuiKey_KeyPadEnter, Key::KeypadEnter}, {ImGuiKey_A, Key::A}, {ImGuiKey_C, Key::C}, {ImGuiKey_V, Key::V},
		{ImGuiKey_X, Key::X}, {ImGuiKey_Y, Key::Y}, {ImGuiKey_Z, Key::Z}};
	for (const auto& [named, key] : kNamedKeys)
		io.KeyMap[named] = static_cast<int>(key);
	s_gamepad_down.fill(false);
	s_gamepad_value.fill(0.0f);
	s_gamepad_duration.fill(-1.0f);
	s_gamepad_duration_prev.fill(-1.0f);
}

void ImGuiAdapter::ShutdownContext()
{
	s_font_stack.clear();
	s_pending_sizes.clear();
	s_families.clear();
	s_texture_list.clear();
	s_atlas_textures.clear();
	s_gamepad_down.fill(false);
	s_gamepad_value.fill(0.0f);
	s_gamepad_duration.fill(-1.0f);
	s_gamepad_duration_prev.fill(-1.0f);
}

void ImGuiAdapter::AddKeyEvent(Key key, bool down)
{
	AddKeyAnalogEvent(key, down, down ? 1.0f : 0.0f);
}

void ImGuiAdapter::AddKeyAnalogEvent(Key key, bool down, float value)
{
	if (!ImGui::GetCurrentContext())
		return;
	ImGuiIO& io = ImGui::GetIO();
	if (IsKeyboardKey(key))
	{
		// Ctrl+Tab would switch windows in this version; the overlay keeps window switching off.
		if (down && key == Key::Tab && io.KeyCtrl)
			return;
		io.KeysDown[static_cast<size_t>(key)] = down;
	}
	else if (IsGamepadKey(key))
	{
		s_gamepad_down[GamepadSlot(key)] = down;
		s_gamepad_value[GamepadSlot(key)] = down ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
	}
	else if (key == Key::ModCtrl)
		io.KeyCtrl = down;
	else if (key == Key::ModShift)
		io.KeyShift = down;
	else if (key == Key::ModAlt)
		io.KeyAlt = down;
	else if (key == Key::ModSuper)
		io.KeySuper = down;
}

void ImGuiAdapter::AddMousePosEvent(float x, float y)
{
	if (ImGui::GetCurrentContext())
		ImGui::GetIO().MousePos = ImVec2(x, y);
}

void ImGuiAdapter::AddMouseButtonEvent(int button, bool down)
{
	if (ImGui::GetCurrentContext() && button >= 0 && button < IM_ARRAYSIZE(ImGuiIO::MouseDown))
		ImGui::GetIO().MouseDown[button] = down;
}

void ImGuiAdapter::AddMouseWheelEvent(float x, float y)
{
	if (!ImGui::GetCurrentContext())
		return;
	ImGuiIO& io = ImGui::GetIO();
	io.MouseWheelH += x;
	io.MouseWheel += y;
}

void ImGuiAdapter::ClearInput()
{
	s_gamepad_down.fill(false);
	s_gamepad_value.fill(0.0f);
	if (!ImGui::GetCurrentContext())
		return;
	ImGuiIO& io = ImGui::GetIO();
	for (bool& key : io.KeysDown)
		key = false;
	io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
	for (bool& button : io.MouseDown)
		button = false;
	for (float& nav : io.NavInputs)
		nav = 0.0f;
	io.MouseWheel = 0.0f;
	io.MouseWheelH = 0.0f;
	io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
	io.ClearInputCharacters();
}

bool ImGuiAdapter::IsKeyDown(Key key)
{
	if (IsGamepadKey(key))
		return s_gamepad_down[GamepadSlot(key)];
	if (!ImGui::GetCurrentContext())
		return false;
	const ImGuiIO& io = ImGui::GetIO();
	if (IsKeyboardKey(key))
		return io.KeysDown[static_cast<size_t>(key)];
	switch (key)
	{
		case Key::ModCtrl: return io.KeyCtrl;
		case Key::ModShift: return io.KeyShift;
		case Key::ModAlt: return io.KeyAlt;
		case Key::ModSuper: return io.KeySuper;
		default: return false;
	}
}

float ImGuiAdapter::GetLineHeightFactor(const ImFont* font)
{
	const Family* family = FindFamily(font);
	return family ? family->line_height_factor : 1.0f;
}

float ImGuiAdapter::GetKeyAnalogValue(Key key)
{
	return IsGamepadKey(key) ? s_gamepad_value[GamepadSlot(key)] : (IsKeyDown(key) ? 1.0f : 0.0f);
}

bool ImGuiAdapter::IsKeyPressed(Key key, bool repeat)
{
	if (!ImGui::GetCurrentContext())
		return false;
	if (IsKeyboardKey(key))
		return ImGui::IsKeyPressed(static_cast<int>(key), repeat);
	if (!IsGamepadKey(key))
		return false;
	const float t = s_gamepad_duration[GamepadSlot(key)];
	if (t == 0.0f)
		return true;
	if (!repeat || t < 0.0f)
		return false;
	const ImGuiIO& io = ImGui::GetIO();
	return ImGui::CalcTypematicRepeatAmount(s_gamepad_duration_prev[GamepadSlot(key)], t, io.KeyRepeatDelay, io.KeyRepeatRate) >
		0;
}

bool ImGuiAdapter::IsKeyReleased(Key key)
{
	if (!ImGui::GetCurrentContext())
		return false;
	if (IsKeyboardKey(key))
		return ImGui::IsKeyReleased(static_cast<int>(key));
	if (!IsGamepadKey(key))
		return false;
	return s_gamepad_duration_prev[GamepadSlot(key)] >= 0.0f && s_gamepad_duration[GamepadSlot(key)] < 0.0f;
}

bool ImGuiAdapter::IsKeyChordPressed(std::span<const Key> modifiers, Key key, bool repeat)
{
	for (const Key mod : {Key::ModCtrl, Key::ModShift, Key::ModAlt, Key::ModSuper})
	{
		const bool wanted = std::find(modifiers.begin(), modifiers.end(), mod) != modifiers.end();
		if (IsKeyDown(mod) != wanted)
			return false;
	}
	return IsKeyPressed(key, repeat);
}

void ImGuiAdapter::SetNavSwapGamepadButtons(bool swap)
{
	s_nav_swap_gamepad_buttons = swap;
}

bool ImGuiAdapter::GetNavSwapGamepadButtons()
{
	return s_nav_swap_gamepad_buttons;
}

ImGuiAdapter::Key ImGuiAdapter::GetNavAcceptKey()
{
	return s_nav_swap_gamepad_buttons ? Key::GamepadFaceRight : Key::GamepadFaceDown;
}

ImGuiAdapter::Key ImGuiAdapter::GetNavCancelKey()
{
	return s_nav_swap_gamepad_buttons ? Key::GamepadFaceDown : Key::GamepadFaceRight;
}

size_t ImGuiAdapter::BeginFont(float base_size, float line_height_factor)
{
	auto family = std::make_unique<Family>();
	family->base_size = base_size;
	family->line_height_factor = line_height_factor;
	s_families.push_back(std::move(family));
	return s_families.size() - 1;
}

void ImGuiAdapter::AddFontSource(const FontSource& source)
{
	if (s_families.empty())
		return;
	Source src;
	src.desc = source;
	src.ranges = IncludedRanges(source.exclude);
	s_families.back()->sources.push_back(std::move(src));
}

void ImGuiAdapter::AddEmojiPreprocessor()
{
	if (!s_families.empty())
		s_families.back()->emoji_preprocessor = true;
}

void ImGuiAdapter::ClearFonts()
{
	s_font_stack.clear();
	s_pending_sizes.clear();
	s_families.clear();
	if (ImGui::GetCurrentContext())
		ImGui::GetIO().Fonts->Clear();
}

bool ImGuiAdapter::BuildFonts()
{
	ImFontAtlas* atlas = ImGui::GetIO().Fonts;
	for (const auto& family : s_families)
	{
		if (family->variants.empty() && !family->sources.empty())
			AddVariantToAtlas(*family, family->base_size);
	}
	if (atlas->Fonts.empty() || !atlas->Build())
		return false;
	FinishFamilies();
	UploadAtlas();
	return true;
}

ImFont* ImGuiAdapter::GetFont(size_t index)
{
	if (index >= s_families.size() || s_families[index]->variants.empty())
		return nullptr;
	return s_families[index]->variants.front().font;
}

namespace
{
	// The baked variant nearest to `size` (the base size for a size <= 0), asking for `size` to be
	// baked when it is not.
	const Variant* NearestVariant(Family& family, float size)
	{
		const float wanted = size > 0.0f ? size : family.base_size;
		const float baked_size = std::max(1.0f, std::round(wanted));
		const Variant* nearest = nullptr;
		for (const Variant& v : family.variants)
		{
			if (!nearest || std::fabs(v.size - baked_size) < std::fabs(nearest->size - baked_size))
				nearest = &v;
		}
		if (nearest && nearest->size != baked_size)
		{
			const auto pending = std::make_pair(&family, baked_size);
			if (std::find(s_pending_sizes.begin(), s_pending_sizes.end(), pending) == s_pending_sizes.end())
				s_pending_sizes.push_back(pending);
		}
		return nearest;
	}
} // namespace

ImFont* ImGuiAdapter::GetFontForSize(ImFont* font, float size)
{
	Family* family = FindFamily(font);
	const Variant* v = family ? NearestVariant(*family, size) : nullptr;
	return v ? v->font : font;
}

void ImGuiAdapter::PushFont(ImFont* font, float size)
{
	if (!font)
		font = ImGui::GetFont();
	Family* family = FindFamily(font);
	float scale = 1.0f;
	ImFont* drawn = font;
	if (const Variant* nearest = family ? NearestVariant(*family, size) : nullptr)
	{
		drawn = nearest->font;
		scale = (size > 0.0f ? size : family->base_size) / nearest->size;
	}
	else if (size > 0.0f && font->FontSize > 0.0f)
	{
		scale = size / font->FontSize;
	}
	s_font_stack.push_back({drawn, drawn->Scale});
	drawn->Scale = scale;
	ImGui::PushFont(drawn);
}

void ImGuiAdapter::PopFont()
{
	if (s_font_stack.empty())
		return;
	// The scale goes back first: popping sets the font below again, which may be this one.
	const PushedFont top = s_font_stack.back();
	s_font_stack.pop_back();
	top.font->Scale = top.saved_scale;
	ImGui::PopFont();
}

std::vector<float> ImGuiAdapter::GetBakedSizes(ImFont* font)
{
	std::vector<float> sizes;
	if (const Family* family = FindFamily(font))
	{
		for (const Variant& v : family->variants)
			sizes.push_back(v.size);
		std::sort(sizes.begin(), sizes.end());
	}
	return sizes;
}

void ImGuiAdapter::PrepareFrame()
{
	if (!ImGui::GetCurrentContext())
		return;
	ImGuiIO& io = ImGui::GetIO();
	// A font left pushed by the last frame is gone with it; its scale comes back.
	while (!s_font_stack.empty())
	{
		s_font_stack.back().font->Scale = s_font_stack.back().saved_scale;
		s_font_stack.pop_back();
	}
	if (!s_pending_sizes.empty())
	{
		for (const auto& [family, size] : s_pending_sizes)
			AddVariantToAtlas(*family, size);
		s_pending_sizes.clear();
		// The sources built before, so they build again; a failure leaves the atlas without glyphs.
		if (!io.Fonts->Build())
			Console.Error("ImGuiManager: the font atlas could not be rebuilt with new sizes");
		else
		{
			FinishFamilies();
			UploadAtlas();
		}
	}
	DropDestroyedTextures();
	const float dt = io.DeltaTime > 0.0f ? io.DeltaTime : 0.0f;
	for (size_t i = 0; i < kGamepadKeys; i++)
	{
		s_gamepad_duration_prev[i] = s_gamepad_duration[i];
		s_gamepad_duration[i] = s_gamepad_down[i] ? (s_gamepad_duration[i] < 0.0f ? 0.0f : s_gamepad_duration[i] + dt) : -1.0f;
	}
	for (size_t i = 0; i < kGamepadKeys; i++)
	{
		const int nav = NavInput(static_cast<Key>(static_cast<size_t>(Key::GamepadStart) + i));
		if (nav >= 0)
			io.NavInputs[nav] = s_gamepad_value[i];
	}
}

std::vector<ImGuiManager::TextureData*>* ImGuiManager::GetTextureList()
{
	return ImGui::GetCurrentContext() ? &s_texture_list : nullptr;
}

void* ImGuiManager::GetTextureID(void* id)
{
	for (const TextureData* td : s_texture_list)
	{
		if (td == id)
			return td->tex_id;
	}
	return id;
}
