// The folder cards of the eight card slots and what the card interface asks of them.
#include "wexlo/emu/SIO/Memcard/FolderMemoryCardAggregator.h"

#include "common/Path.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"

#include <fmt/format.h>

namespace
{
	// The bytes are the UTF-8 form of the icon character, which goes to the message call as
	// ordinary text.
	constexpr const char* ICON_MEMORY_CARD = "\xe2\x8d\xa4"; // U+2364
	constexpr u64 NOTICE_INTERVAL_US = 5'000'000;

	// The folder cards' own notice time, apart from the file cards'.
	u64 s_last_folder_notice_us = 0;
} // namespace

FolderMemoryCardAggregator& FolderMcd_Aggregator()
{
	// Built on the first call, so the constructor has numbered the cards before a caller can reach
	// them.
	static FolderMemoryCardAggregator aggregator;
	return aggregator;
}

FolderMemoryCardAggregator::FolderMemoryCardAggregator()
{
	for (u32 slot = 0; slot < TotalCardSlots; slot++)
		m_cards[slot].SetSlot(slot);
}

void FolderMemoryCardAggregator::Open()
{
	for (u32 slot = 0; slot < TotalCardSlots; slot++)
		m_cards[slot].Open(EmuConfig.FullpathToMcd(slot), EmuConfig.Mcd[slot], 0, m_enableFiltering, m_lastKnownFilter, false);
}

void FolderMemoryCardAggregator::Close()
{
	for (FolderMemoryCard& card : m_cards)
		card.Close(true);
}

bool FolderMemoryCardAggregator::IsPresent(u32 slot) const
{
	// The mask keeps the index inside the eight cards: slot 8 would land on card 0.
	return m_cards[slot & 7].IsEnabled();
}

void FolderMemoryCardAggregator::GetSizeInfo(u32 slot, McdSizeInfo& outways) const
{
	outways.SectorSize = 512;
	outways.EraseBlockSizeInSectors = 16;
	// The card's size in clusters answers 8192 for a superblock that holds none (0 or erased).
	outways.McdSizeInSectors = m_cards[slot & 7].GetSizeInClusters() * 2;
	const u32 s = outways.McdSizeInSectors;
	// The check byte folds the four bytes of the sector count into 0x12. For 8192 clusters the
	// count is 16384 (0x4000), so it is 0x12 ^ 0x00 ^ 0x40 = 0x52.
	outways.Xor = static_cast<u8>(0x12 ^ (s & 0xFF) ^ ((s >> 8) & 0xFF) ^ ((s >> 16) & 0xFF) ^ (s >> 24));
}

bool FolderMemoryCardAggregator::Read(u32 slot, u8* dest, u32 adr, int size)
{
	// The card's own result is not passed on; the caller gets true in either case.
	m_cards[slot & 7].Read(dest, adr, size);
	return true;
}

bool FolderMemoryCardAggregator::Save(u32 slot, const u8* src, u32 adr, int size)
{
	FolderMemoryCard& card = m_cards[slot & 7];
	card.Save(src, adr, size);

	const u64 now = FileMcd_Internal::NowMicros();
	// With the last notice at 12,000,000 a save at 17,000,000 shows nothing, since the gap must
	// exceed the interval; 17,000,001 does.
	if (now - s_last_folder_notice_us > NOTICE_INTERVAL_US)
	{
		// The translated text is known only at run time, hence fmt::runtime in place of a format
		// string checked at compile time.
		Host::AddIconOSDMessage(fmt::format("MemoryCardSave{}", slot & 7), ICON_MEMORY_CARD,
			fmt::format(fmt::runtime(Host::TranslateToStringView("MemoryCard", "Memory Card '{}' was saved to storage.")),
				Path::GetFileName(card.GetFolderName())),
			5.0f);
		s_last_folder_notice_us = now;
	}
	return true;
}

bool FolderMemoryCardAggregator::EraseBlock(u32 slot, u32 adr)
{
	m_cards[slot & 7].EraseBlock(adr);
	return true;
}

u64 FolderMemoryCardAggregator::GetCRC(u32 slot) const
{
	// This is no checksum over the pages: the last write time stands in, so the value changes when
	// that time does.
	return static_cast<u64>(m_cards[slot & 7].GetLastWriteTime());
}

void FolderMemoryCardAggregator::NextFrame(u32 slot)
{
	FolderMemoryCard& card = m_cards[slot & 7];
	const int frames = card.GetFramesUntilFlush();
	if (frames <= 0)
		return;
	// The counter is stored before the flush, so it already reads 0 while Flush runs. Zero means
	// idle, and such a card returns above.
	card.SetFramesUntilFlush(frames - 1);
	if (frames == 1)
		card.Flush();
}

bool FolderMemoryCardAggregator::ReIndex(u32 slot, bool enableFiltering, const std::string& filter)
{
	const bool reindexed = m_cards[slot & 7].ReIndex(enableFiltering, filter);
	m_enableFiltering = enableFiltering;
	m_lastKnownFilter = filter;
	return reindexed;
}
