/*
 * Keeps linear copies of textures that lie swizzled in local memory and decodes them block by
 * block as draws need them. Lookup finds or creates the record for a texture; Update must then be
 * called with the area to be read, and decodes the blocks whose loaded bits are clear. Records are
 * listed under each page they cover, so InvalidatePages can clear the bits of written pages while
 * the buffer stays. The cache owns the records, and a pointer from Lookup ends with RemoveAll or
 * once IncAge finds the record idle for too long.
 */
#include "GSTextureCacheSW.h"

#include "common/AlignedMalloc.h"
#include "common/Assertions.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/GSPng.h"
#include "wexlo/GS/GSUtil.h"

#include <algorithm>
#include <cstring>

// Texture

namespace
{
	// Copies the register out as one number, so that whole registers or a masked part can be
	// compared at once.
	u64 Bits(const GIFRegTEX0& r)
	{
		u64 v;
		std::memcpy(&v, &r, 8);
		return v;
	}
	u64 Bits(const GIFRegTEXA& r)
	{
		u64 v;
		std::memcpy(&v, &r, 8);
		return v;
	}
} // namespace

GSTextureCacheSW::Texture::Texture(u32 rowWidth, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, GSLocalMemory& mem)
	: memory(&mem)
{
	Init(rowWidth, TEX0, TEXA);
}

GSTextureCacheSW::Texture::~Texture()
{
	_aligned_free(texels);
}

// Describes the texture and marks nothing as loaded, but leaves texels alone: Reset decides
// whether the buffer can stay, and Update allocates a missing one. It also clears listSlots, which
// IncAge needs to unlink the record, so a record still in the page lists must not be passed
// through here.
void GSTextureCacheSW::Texture::Init(u32 rowWidth, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA)
{
	keyTEX0 = TEX0;
	keyTEXA = TEXA;
	idleFrames = 0;
	fullyLoaded = false;
	pageTileMap = nullptr;
	std::memset(loadedBlocks, 0, sizeof(loadedBlocks));
	std::memset(listSlots, 0, sizeof(listSlots));
	const u32 psm = static_cast<u32>(TEX0.PSM);
	const GSLocalMemory::GSPsmEntry& e = GSLocalMemory::m_psm[psm];
	sharedBitsRow = GSUtil::HasSharedBitsPtr(psm);
	const u32 tw = static_cast<u32>(TEX0.TW), th = static_cast<u32>(TEX0.TH);
	// A row holds at least one block: 16-bit blocks are 16 texels wide, and a narrower row would let a
	// block's right half spill into the first texels of the next block row, which may already be loaded.
	const u32 blockWidthLog = static_cast<u32>(__builtin_ctz(static_cast<u32>(e.blockSize.x)));
	// These are base-2 logarithms. A palette texture 8 texels wide (TW 3) still gets rows of at
	// least 1 << 5 = 32 texels. A width given by the caller is used as it is.
	rowWidthLog = rowWidth ? rowWidth : std::max({tw, e.paletteSize ? 5u : 3u, blockWidthLog});
	layout = GSLocalMemory::GetOffset(static_cast<u32>(TEX0.TBP0), static_cast<u32>(TEX0.TBW), psm);
	coveredPages = layout.pageLooperForRect(GSVector4i(0, 0, 1 << tw, 1 << th));
	const u32 tbw = static_cast<u32>(TEX0.TBW);
	if (tbw < 2 && psm == 0x13)
		wrapsInMemory = tw > 7 || th > 6;
	else if (tbw < 2 && psm == 0x14)
		wrapsInMemory = tw > 7 || th > 7;
	else
		wrapsInMemory = tbw * 64 < (1u << tw);
	// A texture wider than its buffer runs into the blocks of later rows: with TBW 4 the buffer is
	// 256 texels wide, so at TW 9 the right half shares blocks with other positions.
	if (!wrapsInMemory)
	{
		// Rows further down than local memory is long fall on the pages of rows above them, where
		// per-page loaded bits cannot tell the two apart.
		const u32 pagesPerRow = tbw >> (e.swizzle.pageShiftX - 6);
		// A texture lower than a page still takes one row of pages. With 16 pages a row and 32
		// rows the product is exactly 512 and nothing overlaps; with 17 a row it is 544 and the
		// last rows wrap.
		const u32 pageRows = std::max(1u, (1u << th) >> e.swizzle.pageShiftY);
		wrapsInMemory = pagesPerRow * pageRows > 512;
	}
	if (wrapsInMemory)
		pageTileMap = memory->GetPage2TileMap(TEX0);
}

namespace
{
	// Bytes of the texel buffer Update allocates for a record of this shape.
	size_t TexelBytes(const GIFRegTEX0& TEX0, u32 rowWidthLog)
	{
		const GSLocalMemory::GSPsmEntry& e = GSLocalMemory::m_psm[TEX0.PSM];
		// Update decodes whole blocks, so a texture lower than a block still needs all of the
		// block's rows.
		const size_t th = static_cast<size_t>(std::max(1 << TEX0.TH, e.blockSize.y));
		return th * ((static_cast<size_t>(1) << rowWidthLog) << (e.paletteSize ? 0 : 2)) * 4;
	}
} // namespace

void GSTextureCacheSW::Texture::Reset(u32 rowWidth, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA)
{
	// Measured before Init replaces keyTEX0 and rowWidthLog, which describe the buffer being kept.
	const size_t kept = texels ? TexelBytes(keyTEX0, rowWidthLog) : 0;
	if (texels && (TEX0.TW != keyTEX0.TW || TEX0.TH != keyTEX0.TH))
	{
		_aligned_free(texels);
		texels = nullptr;
	}
	Init(rowWidth, TEX0, TEXA);
	// A wider row than the kept buffer was made for needs a new one.
	if (texels && TexelBytes(keyTEX0, rowWidthLog) > kept)
	{
		_aligned_free(texels);
		texels = nullptr;
	}
}

// Returns false only when the texel buffer cannot be allocated. The rectangle is not clipped, so
// it must lie within the texture.
bool GSTextureCacheSW::Texture::Update(const GSVector4i& rect)
{
	if (fullyLoaded)
		return true;
	const GSLocalMemory::GSPsmEntry& e = GSLocalMemory::m_psm[keyTEX0.PSM];
	const int bw = e.blockSize.x, bh = e.blockSize.y;
	const int shift = e.paletteSize ? 0 : 2;
	const int tw = std::max(1 << keyTEX0.TW, bw), th = std::max(1 << keyTEX0.TH, bh);

	// Grows the area to whole blocks: with 8-texel blocks, 5 to 20 becomes 0 to 24.
	GSVector4i r = rect.ralign<Align_Outside>(GSVector2i(bw, bh));
	// Only a request for the whole texture sets the flag; one loaded in pieces goes on testing its
	// block bits. The flag is set ahead of the load, so the failed allocation below has to take it
	// back.
	if (r.eq(GSVector4i(0, 0, tw, th)))
		fullyLoaded = true;

	const size_t pitch = static_cast<size_t>(1u << rowWidthLog) << shift;
	if (!texels)
	{
		const size_t bytes = TexelBytes(keyTEX0, rowWidthLog);
		texels = static_cast<u8*>(_aligned_malloc(bytes, 32));
		if (!texels)
		{
			fullyLoaded = false;
			return false;
		}
		// Blocks not loaded yet then hold zeros and not leftover heap contents.
		std::memset(texels, 0, bytes);
	}

	u32 blocks = 0;
	for (int y = r.top; y < r.bottom; y += bh)
	{
		u8* row = texels + static_cast<size_t>(y) * pitch;
		for (int x = r.left; x < r.right; x += bw)
		{
			const u32 bn = layout.bn(x, y);
			u32 word, bit;
			if (wrapsInMemory)
			{
				// Two positions may share one block of memory here, so the bit is chosen by
				// position in the texture, 128 blocks to a row. With 8x8 blocks, x = 40, y = 16
				// gives 2 * 128 + 5 = 261: word 8, bit 5.
				const u32 index = static_cast<u32>((y / bh) * 128 + (x / bw));
				word = index >> 5;
				bit = index & 31;
			}
			else
			{
				// A page has 32 blocks, so the word is the page number and InvalidatePages can
				// clear a page with one store. Block 100 is word 3, bit 4.
				word = (bn >> 5) & 511;
				bit = bn & 31;
			}
			if (loadedBlocks[word] & (1u << bit))
				continue;
			loadedBlocks[word] |= 1u << bit;
			e.readTextureBlockP(*memory, bn, row + (static_cast<size_t>(x) << shift), static_cast<int>(pitch), keyTEXA);
			blocks++;
		}
	}
	if (blocks)
	{
		const int log2bw = __builtin_ctz(static_cast<u32>(bw));
		g_perfmon.Put(GSPerfMon::Unswizzle, static_cast<double>((static_cast<u64>(bw) * bh * blocks) << (shift + log2bw)));
	}
	return true;
}

bool GSTextureCacheSW::Texture::Save(const std::string& path) const
{
	if (!texels)
		return false;
	const int w = 1 << keyTEX0.TW, h = 1 << keyTEX0.TH;
	const GSPng::Format fmt = GSConfig.SaveAlpha ? GSPng::RGB_A_PNG : GSPng::RGB_PNG;
	const GSLocalMemory::GSPsmEntry& e = GSLocalMemory::m_psm[keyTEX0.PSM];
	if (!e.paletteSize)
		return GSPng::Save(fmt, path, texels, w, h, 1 << (rowWidthLog + 2), GSConfig.png_compression_level);
	std::vector<u32> image(static_cast<size_t>(w) * h);
	// The indices are coloured with the palette loaded at the time of saving, which may not be the
	// one a draw used.
	const u32* pal = memory->m_clutCache.m_palette32;
	const size_t pitch = static_cast<size_t>(1) << rowWidthLog;
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++)
			image[static_cast<size_t>(y) * w + x] = pal[texels[y * pitch + x]];
	return GSPng::Save(fmt, path, reinterpret_cast<const u8*>(image.data()), w, h, 4 * w, GSConfig.png_compression_level);
}

// Cache

GSTextureCacheSW::GSTextureCacheSW(GSLocalMemory& memory)
	: m_memory(memory)
{
	textureSet.max_load_factor(1.0f);
}

GSTextureCacheSW::~GSTextureCacheSW()
{
	RemoveAll();
}

GSTextureCacheSW::Texture* GSTextureCacheSW::Lookup(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, u32 rowWidth)
{
	// A record is listed under its first page too, and a match needs the same TBP0, so searching
	// this one list is enough.
	const u32 page = (static_cast<u32>(TEX0.TBP0) >> 5) & 511;
	const GSLocalMemory::GSPsmEntry& e = GSLocalMemory::m_psm[TEX0.PSM];
	// TEXA supplies alpha that 16- and 24-bit texels lack, so only for these does a different TEXA
	// require a separate copy.
	const bool texa = TEX0.TCC && (e.transferBitsPerPixel == 16 || e.transferBitsPerPixel == 24);
	Texture* found = nullptr;
	u16 slot = 0;
	pageLists[page].ForEach(
		[&](Texture* t, u16 i)
		{
			if (found)
				return;
			// The low 34 bits of TEX0 hold address, buffer width, format and size. The palette
			// fields lie above them, so draws with different palettes share one copy of the
			// indices.
			if (((Bits(t->keyTEX0) ^ Bits(TEX0)) & 0x3FFFFFFFFull) != 0)
				return;
			if (texa && Bits(t->keyTEXA) != Bits(TEXA))
				return;
			if (rowWidth && rowWidth != t->rowWidthLog)
				return;
			found = t;
			slot = i;
		});
	if (found)
	{
		pageLists[page].MoveFront(slot);
		found->idleFrames = 0;
		return found;
	}

	Texture* t = new Texture(rowWidth, TEX0, TEXA, m_memory);
	textureSet.insert(t);
	// Each page's slot is remembered so that IncAge can unlink the record without searching the
	// lists.
	t->coveredPages.loopPages([&](u32 p) { t->listSlots[p] = pageLists[p].InsertFront(t); });
	return t;
}

void GSTextureCacheSW::InvalidatePages(const GSOffset::PageLooper& pages, u32 psm)
{
	pages.loopPages(
		[&](u32 p)
		{
			pageLists[p].ForEach(
				[&](Texture* t, u16)
				{
					// A write in a format that shares no bits with the texture's leaves its texels
					// valid.
					if (!GSUtil::HasSharedBits(psm, t->sharedBitsRow))
						return;
					if (t->wrapsInMemory)
					{
						// Each entry gives a word of loadedBlocks and a mask of the bits to keep,
						// because the blocks of one page are scattered over the position-indexed
						// words.
						for (const GSVector2i& w : t->pageTileMap[p])
							t->loadedBlocks[w.x] &= static_cast<u32>(w.y);
					}
					else
					{
						t->loadedBlocks[p] = 0;
					}
					// Without this, Update would return at once and the cleared blocks would stay
					// stale.
					t->fullyLoaded = false;
				});
		});
}

void GSTextureCacheSW::RemoveAll()
{
	// Deletes through the set, where a record occurs once; the page lists name it once for every
	// page it covers.
	for (Texture* t : textureSet)
		delete t;
	textureSet.clear();
	for (auto& l : pageLists)
		l.Clear();
}

void GSTextureCacheSW::IncAge()
{
	for (auto it = textureSet.begin(); it != textureSet.end();)
	{
		Texture* t = *it;
		// Lookup sets the count back to zero, so a record goes at the eleventh call in a row
		// without a lookup.
		if (++t->idleFrames >= 11)
		{
			it = textureSet.erase(it);
			// Unlinking comes before the delete: it reads the record's own pages and slots, and an
			// entry left behind would give Lookup a dangling pointer.
			t->coveredPages.loopPages([&](u32 p) { pageLists[p].Erase(t->listSlots[p]); });
			delete t;
		}
		else
		{
			++it;
		}
	}
}
