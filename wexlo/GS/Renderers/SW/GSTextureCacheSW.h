// The software renderer's texture cache: linear copies of textures in local memory, loaded block by
// block as draws sample them, unloaded block by block when local memory under them is written.
#pragma once

#include "wexlo/GS/GSLocalMemory.h"
#include "wexlo/GS/GSRegs.h"

#include <string>
#include <unordered_set>
#include <vector>

// A doubly linked list in one array, addressed by 16-bit slot numbers; slot 0 is the head.
template <class T>
class FastList
{
public:
	FastList();
	~FastList();
	FastList(const FastList&) = delete;
	FastList& operator=(const FastList&) = delete;

	// Inserts at the front and returns the value's slot.
	u16 InsertFront(const T& value);
	void Erase(u16 slot);
	void MoveFront(u16 slot);
	// Back to a new empty list of capacity 4.
	void Clear();

	template <class F>
	void ForEach(F&& f) const
	{
		for (u16 i = m_slots[0].next; i != 0; i = m_slots[i].next)
			f(m_slots[i].value, i);
	}
	u16 Capacity() const { return m_capacity; }
	size_t Size() const { return m_free_index; }

private:
	struct Slot
	{
		T value;
		u16 next;
		u16 prev;
	};
	static_assert(sizeof(Slot) <= 16);

	void Allocate(u16 capacity);
	void Grow();
	void Unlink(u16 slot);
	void LinkFront(u16 slot);
	u16* FreeStack() const { return reinterpret_cast<u16*>(reinterpret_cast<u8*>(m_slots) + static_cast<size_t>(m_capacity) * 16); }

	Slot* m_slots = nullptr;
	u16 m_capacity = 0;
	u16 m_free_index = 0;
};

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
