// The library's in-memory picture (32-bit RGBA pixels, red in the low byte) with loaders and savers for
// PNG, JPEG, WebP and BMP files and buffers, chosen by the name's extension.
#pragma once

#include "common/Types.h"

#include <cstdio>
#include <optional>
#include <vector>

class RGBA8Image
{
public:
	// Loaders refuse images of more pixels than this (512 MiB of pixels) before they allocate.
	static constexpr u64 MAX_PIXELS = u64(1) << 27;

	RGBA8Image() = default;
	RGBA8Image(u32 width, u32 height, std::vector<u32> pixels);
	RGBA8Image(const RGBA8Image& image) = default;
	RGBA8Image(RGBA8Image&& image) = default;
	RGBA8Image& operator=(const RGBA8Image& image) = default;
	RGBA8Image& operator=(RGBA8Image&& image) = default;

	u32 GetWidth() const { return m_width; }
	u32 GetHeight() const { return m_height; }
	bool IsValid() const { return m_width > 0 && m_height > 0; }
	const std::vector<u32>& GetPixels() const { return m_pixels; }
	std::vector<u32>& GetPixels() { return m_pixels; }
	u32 GetPixel(u32 x, u32 y) const { return m_pixels[static_cast<size_t>(y) * m_width + x]; }
	void SetPixels(u32 width, u32 height, std::vector<u32> pixels);

	bool LoadFromFile(const char* path);
	bool LoadFromFile(const char* path, std::FILE* fp);
	bool LoadFromBuffer(const char* name, const void* data, size_t size);

	// quality 0 to 100: PNG turns it into a compression level, JPEG and WebP use it, BMP ignores it.
	bool SaveToFile(const char* path, u8 quality = 85) const;
	bool SaveToFile(const char* path, std::FILE* fp, u8 quality = 85) const;
	// The encoded bytes in the format of `name`'s extension; empty on failure.
	std::optional<std::vector<u8>> SaveToBuffer(const char* name, u8 quality = 85) const;

private:
	u32 m_width = 0;
	u32 m_height = 0;
	std::vector<u32> m_pixels;
};
