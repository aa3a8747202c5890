// Replacement images for GS textures: the in-memory image with its mip levels and alpha range, the
// PNG and DDS loaders chosen by file extension, and the GPU texture made from a loaded image.
// Replacement files come from the user, so the loaders refuse what they cannot load faithfully.
#pragma once

#include "common/Types.h"
#include "wexlo/GS/GSTexture.h"
#include "wexlo/GS/Renderers/HW/GSTextureCache.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Error;

namespace GSTextureReplacements {

struct ReplacementTexture
{
	struct MipData
	{
		u32 width;
		u32 height;
		u32 pitch;
		std::vector<u8> data;
	};

	u32 width;
	u32 height;
	GSTexture::Format format;
	u8 alpha_min;
	u8 alpha_max;
	// Bytes from one row of texels, or of 4 x 4 blocks, to the next.
	u32 pitch;
	std::vector<u8> data;
	// Levels 1, 2, ... in order.
	std::vector<MipData> mips;
};

// The block-compressed formats the device samples directly. They are taken from the device on the GS
// thread and handed to the loaders, which may run on the replacement worker while the device is
// re-created.
struct CompressedFormatSupport
{
	bool bc1_to_bc3_textures = false;
	bool bc7_textures = false;
};

// Fills `out` from the file; on failure says why in `error`.
using ReplacementTextureLoader = bool (*)(const std::string& path, ReplacementTexture* out, bool only_base_image,
	const CompressedFormatSupport& support, Error* error);

// The loader for the file's extension, compared case-insensitively over the extension's own length
// (so "p" and "pn" choose the PNG loader); null for an empty or unknown extension.
ReplacementTextureLoader GetLoader(std::string_view file_name);

bool PNGLoader(const std::string& path, ReplacementTexture* out, bool only_base_image, const CompressedFormatSupport& support,
	Error* error);
bool DDSLoader(const std::string& path, ReplacementTexture* out, bool only_base_image, const CompressedFormatSupport& support,
	Error* error);

// Levels of a full chain down to 1 x 1.
u32 CalcMipmapLevelsForReplacement(u32 width, u32 height);

// Loads the file and finds the alpha range of its top level; nothing for an unknown extension, and
// nothing with a logged warning for a file that does not load.
std::optional<ReplacementTexture> LoadReplacementTexture(const std::string& path, bool only_base_image,
	const CompressedFormatSupport& support);

// A texture of the image and its mip levels on the current device; null when the device cannot make
// it. The caller owns the texture. GS thread only.
GSTexture* CreateReplacementTexture(const ReplacementTexture& rtex, bool mipmap);

// The lock of what the replacement code has gathered and dumped; the overlay's counts are read under
// it, as the worker that gathers and dumps may change them meanwhile.
inline std::mutex& GetReplacementMutex()
{
	static std::mutex s_mutex;
	return s_mutex;
}

// The numbers of replacement textures loaded and of textures dumped for the running game, which the
// overlay shows. No game's replacements are gathered or dumped in this library yet, so both are 0;
// inline, so that the overlay below this library reads them without linking it.
inline u32 GetLoadedTextureCount()
{
	std::lock_guard<std::mutex> lock(GetReplacementMutex());
	return 0;
}
inline u32 GetDumpedTextureCount()
{
	std::lock_guard<std::mutex> lock(GetReplacementMutex());
	return 0;
}

// What the hash cache asks of the replacement store. No game's replacement images are gathered and
// no textures are dumped in this library yet, so the store holds nothing and dumping writes nothing.
inline bool HasAnyReplacementTextures()
{
	return false;
}
inline GSTexture* LookupReplacementTexture(const GSTextureCache::HashCacheKey&, bool /*mipmap*/, bool* pending, std::pair<u8, u8>*)
{
	*pending = false;
	return nullptr;
}
inline bool HasReplacementTextureWithOtherPalette(const GSTextureCache::HashCacheKey&)
{
	return false;
}
inline void DumpTexture(const GSTextureCache::HashCacheKey&, const GIFRegTEX0&, const GIFRegTEXA&, GSTextureCache::SourceRegion,
	GSLocalMemory&, u32 /*level*/)
{
}

} // namespace GSTextureReplacements
