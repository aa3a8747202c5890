// The full-screen widget kit's images: files of the resources folder (or absolute paths) decoded,
// SVG documents rasterised at a size, uploaded as device textures and kept in a least-recently-used
// cache by path; a placeholder stands in while an image loads on the loader thread or when it fails.
#pragma once

#include "common/RGBA8Image.h"
#include "common/Types.h"

#include <imgui.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class GSTexture;

namespace ImGuiFullscreen
{
	// How an SVG document is mapped onto the requested size.
	enum class SvgScaling : u32
	{
		Stretch = 0, // width and height scaled independently
		Fit = 1,     // aspect kept, all of it visible and centred between transparent bands
		Zoom = 2,    // aspect kept, the size covered and centred, the overflow cut off
	};

	// The kit's Initialize and Shutdown (ImGuiFullscreen.h) call these: the first starts the loader
	// thread once the placeholder is loaded; the second lets the loader finish what it has begun, drops
	// its results, the placeholder and every cached texture.
	void StartTextureLoader();
	void ShutdownTextures();

	std::optional<RGBA8Image> LoadTextureImage(const char* path);
	std::optional<RGBA8Image> LoadSvgTextureImage(const char* path, ImVec2 size, SvgScaling mode);
	// Null (with a logged reason) when the device cannot make or fill the texture.
	std::shared_ptr<GSTexture> UploadTexture(const char* path, const RGBA8Image& image);
	// The placeholder when the file does not load (null before one exists).
	std::shared_ptr<GSTexture> LoadTexture(std::string_view path);
	std::shared_ptr<GSTexture> LoadSvgTexture(std::string_view path, ImVec2 size, SvgScaling mode);
	std::shared_ptr<GSTexture>& GetPlaceholderTexture();

	// Textures owned by the cache; the asynchronous forms answer the placeholder until the loader's
	// image has been uploaded by UploadAsyncTextures.
	GSTexture* GetCachedTexture(std::string_view path);
	GSTexture* GetCachedTextureAsync(std::string_view path);
	GSTexture* GetCachedSvgTexture(std::string_view path, ImVec2 size, SvgScaling mode);
	GSTexture* GetCachedSvgTextureAsync(std::string_view path, ImVec2 size, SvgScaling mode);
	bool InvalidateCachedTexture(const std::string& path);
	// The cache key of an SVG image at a size: "path_WxH_mode", sizes in shortest float form.
	std::string SvgTextureKey(std::string_view path, ImVec2 size, SvgScaling mode);

	// Once a frame, before layout: textures let go of since the last call are handed back to the
	// device (the frame that may have drawn them has been rendered by now), then the loader's finished
	// images are uploaded into the cache.
	void UploadAsyncTextures();
	// Once a frame, from the layout: trims the texture cache to its capacity.
	void TrimTextureCache();
} // namespace ImGuiFullscreen
