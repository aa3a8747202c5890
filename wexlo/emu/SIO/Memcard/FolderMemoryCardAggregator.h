// The eight folder cards, one per card slot, behind the card interface of the FileMcd_ functions: a
// slot of type Folder reaches its card here. The running game's serial is the cards' filter, so that
// each game sees only its own save folders.
#pragma once

#include "common/Types.h"
#include "wexlo/emu/SIO/Memcard/FolderMemoryCard.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"

#include <string>

class FolderMemoryCardAggregator
{
public:
	static constexpr u32 TotalCardSlots = 8;

	FolderMemoryCardAggregator();
	virtual ~FolderMemoryCardAggregator() = default;
	FolderMemoryCardAggregator(const FolderMemoryCardAggregator&) = delete;
	FolderMemoryCardAggregator& operator=(const FolderMemoryCardAggregator&) = delete;

	// Every slot's card with its configured folder and the last known filter; a slot that is not an
	// enabled Folder stays closed.
	void Open();
	// Flushes and closes every card, slot 0 first.
	void Close();
	void SetFiltering(bool enableFiltering) { m_enableFiltering = enableFiltering; }

	bool IsPresent(u32 slot) const;
	void GetSizeInfo(u32 slot, McdSizeInfo& outways) const;
	bool Read(u32 slot, u8* dest, u32 adr, int size);
	// Also shows the saved-to-storage notice, at most once in five seconds for all folder cards.
	bool Save(u32 slot, const u8* src, u32 adr, int size);
	bool EraseBlock(u32 slot, u32 adr);
	u64 GetCRC(u32 slot) const;
	// Once per second: a card whose flush countdown runs out this way is written back.
	void NextFrame(u32 slot);
	// Whether the card rebuilt itself for the filter; the flag and the filter become the last known
	// ones either way, for the cards' next opening.
	bool ReIndex(u32 slot, bool enableFiltering, const std::string& filter);

	const FolderMemoryCard& Card(u32 slot) const { return m_cards[slot & 7]; }
	const std::string& GetLastKnownFilter() const { return m_lastKnownFilter; }
	bool IsFilteringEnabled() const { return m_enableFiltering; }

private:
	FolderMemoryCard m_cards[TotalCardSlots];
	bool m_enableFiltering = true;
	std::string m_lastKnownFilter;
};

// The one aggregator of the card slots (wexlo/emu/SIO/Memcard/FolderMemoryCardAggregator.cpp).
FolderMemoryCardAggregator& FolderMcd_Aggregator();
