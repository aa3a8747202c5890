// Which back end serves each of the eight card slots, and opening, closing, reopening and swapping
// all the cards together. Kept apart from the card interface, so that a program may stand in for
// these and still reach the cards.
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "wexlo/Host.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/Host.h"
#include "wexlo/emu/SIO/Memcard/FolderMemoryCardAggregator.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardProtocol.h"
#include "wexlo/emu/SIO/Sio.h"
#include "wexlo/osd/HostOSD.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace
{
	constexpr const char* ICON_MEMORY_CARD = "\xe2\x8d\xa4"; // U+2364

	bool s_cards_open = false;
	void (*s_apply_settings)() = nullptr;

	void OpenAllCards()
	{
		if (s_cards_open)
			return;
		s_cards_open = true;
		FileMcd_Files::Open();
		FolderMcd_Aggregator().SetFiltering(true);
		FolderMcd_Aggregator().Open();
	}

	void CloseAllCards()
	{
		if (!s_cards_open)
			return;
		s_cards_open = false;
		FolderMcd_Aggregator().Close();
		FileMcd_Files::Close();
	}

	void SwapMessage(const char* key, std::string_view context, std::string_view text)
	{
		Host::AddIconOSDMessage(key, ICON_MEMORY_CARD, Host::TranslateToStringView(context, text), 2.0f);
	}

	bool AnyEjectRunning()
	{
		for (const auto& port : mcds)
			for (const McdSlotState& card : port)
				if (card.ejectCountdown != 0)
					return true;
		return false;
	}
} // namespace

void FileMcd_SetType()
{
	for (u32 slot = 0; slot < 8; slot++)
	{
		WexloConfig::McdOptions& mcd = EmuConfig.Mcd[slot];
		if (mcd.Filename.empty())
			mcd.Type = MemoryCardType_Empty;
		else if (mcd.Enabled)
			mcd.Type =
				FileSystem::DirectoryExists(EmuConfig.FullpathToMcd(slot).c_str()) ? MemoryCardType_Folder : MemoryCardType_File;
	}
}

void FileMcd_EmuClose()
{
	CloseAllCards();
}

void FileMcd_Reopen(std::string serial)
{
	Console.WriteLn("Reopening memory cards...");
	CloseAllCards();
	FileMcd_SetType();
	// With the cards closed no folder card re-indexes, but each keeps the serial as its filter for the
	// opening that follows.
	sioSetGameSerial(serial);
	OpenAllCards();
}

void FileMcd_CancelEject()
{
	AutoEject::ClearAll();
}

void FileMcd_Swap()
{
	if (MemcardBusy::IsBusy())
	{
		SwapMessage("MemoryCardSwap_Busy", "MemoryCardSwap_Busy", "Memory cards are busy. Can't swap right now.");
		return;
	}
	if (AnyEjectRunning())
	{
		SwapMessage(
			"MemoryCardSwap_AutoEject", "MemoryCardSwap_AutoEject", "Memory cards are being auto-ejected. Can't swap right now.");
		return;
	}

	const std::string slot1 = Host::GetBaseStringSettingValue("MemoryCards", "Slot1_Filename", "");
	const std::string slot2 = Host::GetBaseStringSettingValue("MemoryCards", "Slot2_Filename", "");
	const WexloConfig::McdOptions first = EmuConfig.Mcd[0];
	const WexloConfig::McdOptions second = EmuConfig.Mcd[1];
	if (!first.Enabled || !second.Enabled || slot1.empty() || slot2.empty())
	{
		SwapMessage("MemoryCardSwap_EmptySlot", "MemoryCard_EmptySlot", "Both slots must have a card selected to swap.");
		return;
	}

	Host::SetBaseStringSettingValue("MemoryCards", "Slot1_Filename", slot2.c_str());
	Host::SetBaseStringSettingValue("MemoryCards", "Slot2_Filename", slot1.c_str());
	Host::CommitBaseSettingChanges();
	if (s_apply_settings)
		s_apply_settings();

	EmuConfig.Mcd[0] = second;
	EmuConfig.Mcd[1] = first;
	CloseAllCards();
	FileMcd_SetType();
	OpenAllCards();
	// The game sees both cards pulled out and put back.
	AutoEject::SetAll();

	Host::AddIconOSDMessage("MemoryCardSwap", ICON_MEMORY_CARD,
		fmt::format(fmt::runtime(
						Host::TranslateToStringView("MemoryCardSwap", "Memory Cards have been swapped.\nSlot 1: {}\nSlot 2: {}")),
			EmuConfig.Mcd[0].Filename, EmuConfig.Mcd[1].Filename),
		5.0f);
}

bool FileMcd_Internal::AreCardsOpen()
{
	return s_cards_open;
}

void FileMcd_Internal::SetApplySettings(void (*apply)())
{
	s_apply_settings = apply;
}
