// Replacement images for GS textures: the in-memory image with its mip levels and alpha range, the
// PNG and DDS loaders chosen by file extension, and the GPU texture made from a loaded image.
// Replacement files come from the user, so the loaders refuse what they cannot load faithfully.
#pragma once

#include "common/Types.h"
#include "wexlo/GS/GSTexture.h"
#include "wexlo/GS/GSTextureReplacementCounts.h"
#include "wexlo/GS/Renderers/HW/GSTextureCache.h"
#include "wexlo/config/Config.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Error;

namespace GSTextureReplacements
{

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
	std::optional<ReplacementTexture> LoadReplacementTexture(
		const std::string& path, bool only_base_image, const CompressedFormatSupport& support);

	// A texture of the image and its mip levels on the current device; null when the device cannot make
	// it. The caller owns the texture. GS thread only.
	GSTexture* CreateReplacementTexture(const ReplacementTexture& rtex, bool mipmap);

	// ---- names, folders and the registry of replacement files (GS thread) ----

	// What identifies a texture among replacement and dump files: the hash-cache key's hashes, hashed
	// region, packed TEX0/TEXA fields and, for dumped levels, the mip level. Compared byte for byte.
	struct TextureName
	{
		u64 tex0_hash;
		u64 clut_hash;
		u32 region_width;
		u32 region_height;
		// PSM bits 0-5, TW 6-9, TH 10-13, bit 14 clear, TA0 15-22, AEM 23, TA1 24-31.
		u32 tex_bits;
		u32 mip_level;

		bool operator==(const TextureName& o) const;
	};
	static_assert(sizeof(TextureName) == 32);
	struct TextureNameHash
	{
		size_t operator()(const TextureName& name) const;
	};

	TextureName CreateTextureName(const GSTextureCache::HashCacheKey& key, u32 mip_level);
	// The key a name stands for, TEXA kept only where the hash cache keeps it.
	GSTextureCache::HashCacheKey CreateHashCacheKey(const TextureName& name);
	// The name a replacement file's name (its last component) gives; none when it matches no pattern.
	std::optional<TextureName> ParseReplacementFileName(std::string_view file_name);
	// The file name a dump of the texture (or of its mip level) gets.
	std::string GetDumpFileName(const TextureName& name);

	// The running game's folder below the textures folder; empty without a serial, or with one that is
	// not a plain folder name (which turns replacement and dumping off for that game).
	std::string GetGameTextureDirectory();

	// Rebuilds the registry from the game's "replacements" folder.
	void ReloadReplacementMap();
	bool HasAnyReplacementTextures();
	// Whether a replacement exists for the key's texture under some palette (or, without a palette,
	// for the texture).
	bool HasReplacementTextureWithOtherPalette(const GSTextureCache::HashCacheKey& key);
	// The file registered for the name; empty when there is none.
	std::string GetReplacementFilePath(const TextureName& name);
	// The folder directly inside dir whose name differs from `name` in letter case only.
	bool GetWrongCasePath(std::string* out, const char* dir, std::string_view name);

	// ---- lookup, dumping and the worker ----

	// The replacement of the hash-cache key's texture as a new texture the caller owns: null when there
	// is none, when it is still to load (*pending set when it was queued) or when it cannot be made.
	// *alpha_minmax takes the image's alpha range whenever the image is in memory.
	GSTexture* LookupReplacementTexture(
		const GSTextureCache::HashCacheKey& key, bool mipmap, bool* pending, std::pair<u8, u8>* alpha_minmax);
	// Writes one level of a texture (TEX0 that level's) to the game's dump folder, once per name.
	void DumpTexture(const GSTextureCache::HashCacheKey& key, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
		GSTextureCache::SourceRegion region, GSLocalMemory& mem, u32 level);
	// Hands the images the worker loaded for draws to the hash cache. Once per vsync.
	void ProcessAsyncLoadedTextures();

	// The lifecycle the renderer and the GS layer drive. Initialize and GameChanged take the disc serial
	// from the VM and go on as InitializeForGame and ChangeGame with it. UpdateConfig runs after GSConfig
	// took the new settings; old_config holds the previous ones.
	void Initialize();
	void GameChanged();
	void InitializeForGame(std::string serial);
	void ChangeGame(std::string serial);
	void UpdateConfig(const WexloConfig::GSOptions& old_config);
	void Shutdown();

} // namespace GSTextureReplacements
