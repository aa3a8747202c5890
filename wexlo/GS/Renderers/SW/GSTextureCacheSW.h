// The software renderer's texture cache: linear copies of textures in local memory, loaded block by
// block as draws sample them, unloaded block by block when local memory under them is written.
#pragma once

#include "wexlo/GS/GSFastList.h"
#include "wexlo/GS/GSLocalMemory.h"
#include "wexlo/GS/GSRegs.h"

#include <string>
#include <unordered_set>
#include <vector>

class GSTextureCacheSW
{
public:
	class Texture
	{
	public:
		// `memory` is the local memory the texture is read from.
		Texture(u32 rowWidth, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, GSLocalMemory& memory);
		virtual ~Texture();
		Texture(const Texture&) = delete;
		Texture& operator=(const Texture&) = delete;

		// Re-aims the record; a texel buffer of the same size is kept.
		void Reset(u32 rowWidth, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA);
		// Loads the blocks of `rect` not loaded yet; false when the texel buffer cannot be allocated.
		bool Update(const GSVector4i& rect);
		bool Save(const std::string& path) const;

		GSOffset layout;
		GSOffset::PageLooper coveredPages;
		GIFRegTEX0 keyTEX0;
		GIFRegTEXA keyTEXA;
		u8* texels = nullptr;
		u32 rowWidthLog = 0;
		u32 idleFrames = 0;
		bool fullyLoaded = false;
		bool wrapsInMemory = false;
		const std::vector<GSVector2i>* pageTileMap = nullptr;
		u32 loadedBlocks[512];
		u16 listSlots[512];
		const u64* sharedBitsRow = nullptr;
		GSLocalMemory* memory;

	private:
		void Init(u32 rowWidth, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA);
	};

	explicit GSTextureCacheSW(GSLocalMemory& memory);
	virtual ~GSTextureCacheSW();

	// The texture of that description, made when there is none; rowWidth 0 lets it choose.
	Texture* Lookup(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, u32 rowWidth = 0);
	// A write in format `psm` covers the pages.
	void InvalidatePages(const GSOffset::PageLooper& pages, u32 psm);
	void RemoveAll();
	// One field has ended: textures not found for 11 field ends in a row go.
	void IncAge();

	std::unordered_set<Texture*> textureSet;
	FastList<Texture*> pageLists[512];

private:
	GSLocalMemory& m_memory;
};
