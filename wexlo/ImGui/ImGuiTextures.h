// The overlay's texture list, as the device uploads it: each texture asks to be created, updated or
// destroyed, and the device answers through the backend pointer and the identifier the overlay draws
// with.
#pragma once

#include "common/Types.h"

#include <vector>

namespace ImGuiManager
{
	enum class TextureStatus : u8
	{
		OK = 0,
		Destroyed = 1,
		WantCreate = 2,
		WantUpdates = 3,
		WantDestroy = 4,
	};

	struct TextureRect
	{
		u16 x = 0, y = 0, w = 0, h = 0;
	};

	struct TextureData
	{
		TextureStatus status = TextureStatus::Destroyed;
		int width = 0;
		int height = 0;
		int bytes_per_pixel = 4;
		// Rows of width x bytes_per_pixel bytes, owned by the overlay.
		const u8* pixels = nullptr;
		// The region changed since the last upload, for WantUpdates.
		TextureRect update_rect;
		// The device's texture, and the handle the overlay draws with.
		void* backend_user_data = nullptr;
		void* tex_id = nullptr;
	};

	// The textures of the overlay context, null while no context exists.
	std::vector<TextureData*>* GetTextureList();
	// The texture to draw a command's texture identifier with: a texture record of the list stands
	// for the device texture made for it (its texture identifier); any other identifier is itself.
	void* GetTextureID(void* id);
} // namespace ImGuiManager
