// The memory cards as the settings screens and the VM manager handle them: the cards of the memory-card
// folder, making new ones, the running game's cards. The slot numbering is the configuration's
// (wexlo/config/ConfigDevices.h).
#pragma once

#include "common/Types.h"
#include "wexlo/config/ConfigDevices.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

// A card file's kind, by its exact size; folders and unknown sizes are Unknown.
enum MemoryCardFileType : u32
{
	MemoryCardFileType_Unknown = 0,
	MemoryCardFileType_PS2_8MB = 1,
	MemoryCardFileType_PS2_16MB = 2,
	MemoryCardFileType_PS2_32MB = 3,
	MemoryCardFileType_PS2_64MB = 4,
	MemoryCardFileType_PS1 = 5,
	MemoryCardFileType_MaxCount = 6,
};

// One card of the memory-card folder.
struct AvailableMcdInfo
{
	std::string name;
	std::string path;
	std::time_t modified_time = 0;
	MemoryCardType type = MemoryCardType_Empty;
	MemoryCardFileType file_type = MemoryCardFileType_Unknown;
	u32 size = 0;
	bool formatted = false;
};

// The file inside a folder card's folder that makes the folder a card.
inline constexpr const char* FOLDER_MEMORY_CARD_SUPERBLOCK_NAME = "_wexlo_superblock";

// The card of that file name in the memory-card folder: a file, or a folder holding the superblock
// file; nothing when there is none (wexlo/emu/SIO/Memcard/MemoryCardFile.cpp).
std::optional<AvailableMcdInfo> FileMcd_GetCardInfo(std::string_view name);
// Makes a card of that name in the memory-card folder: a file card of the file type's size, every
// byte erased (0xFF), or a folder card. A failure is reported to the user here, and answers false.
bool FileMcd_CreateNewCard(std::string_view name, MemoryCardType type, MemoryCardFileType file_type);

// The eight slots together (wexlo/emu/SIO/Memcard/MemoryCardSlots.cpp). SetType types each slot
// from its name: none is Empty, an existing folder Folder, anything else File (a disabled slot keeps
// its type). Reopen closes all cards, types the slots, makes the game's serial the folder cards'
// filter and opens all cards again; CancelEject ends every forced ejection.
void FileMcd_SetType();
void FileMcd_Reopen(std::string serial);
void FileMcd_CancelEject();
// Ejects cards for 60 frames so that the game notices a change: while it runs the card answers as
// absent and its terminator is 0x66. Once per frame the countdowns run down.
namespace AutoEject
{
	void Set(u32 port, u32 slot);
	void SetAll();
	void ClearAll();
	void CountDownTicks();
} // namespace AutoEject
// Closes all cards, at the start and end of a VM.
void FileMcd_EmuClose();
// Swaps the cards of the two ports: the running configuration's slots 1 and 2 (file name, enabled and
// type together) and the base settings' file names of the two, so that the swap outlasts a reload of
// the settings; the cards are reopened and all eight ejected for a moment, so that the game notices.
// Refused, with a message, while a card is being written, while an ejection runs, or when either slot
// has no card.
void FileMcd_Swap();

// The cards of the memory-card folder (files and folders whose names end in .ps2, .mcr, .mcd, .bin or
// .mc2; a folder only with its superblock file; a file of at least 128 KiB), by name (byte-wise);
// without `include_in_use_cards` those named like any slot's card in the configuration are left out.
std::vector<AvailableMcdInfo> FileMcd_GetAvailableCards(bool include_in_use_cards);
namespace FileMcd_Internal
{
	// How often the list was asked for.
	u32 GetAvailableCardsCallsForTest();
	bool AreCardsOpen();
	// What a swap runs after committing the base settings, so that the VM applies them: the VM
	// manager sits above this library and installs it.
	void SetApplySettings(void (*apply)());
} // namespace FileMcd_Internal

// Whether the guest wrote a card in the last 300 frames; asked from the VM manager's thread.
namespace MemcardBusy
{
	bool IsBusy();
	void SetBusy();
	void ClearBusy();
	// Once per frame.
	void Decrement();
	// After a state was loaded or saved: warns when the guest has not written a card for 432,000 frames.
	void CheckSaveStateDependency();
} // namespace MemcardBusy

// The card's size answer.
struct McdSizeInfo
{
	u16 SectorSize;
	u16 EraseBlockSizeInSectors;
	u32 McdSizeInSectors;
	u8 Xor;
};

// Card storage by console port and slot, dispatched on the slot's configured type: a file card is
// served by the file back end, a folder card by the folder cards' aggregator; an empty slot answers
// with defaults.
bool FileMcd_IsPresent(u32 port, u32 slot);
void FileMcd_GetSizeInfo(u32 port, u32 slot, McdSizeInfo* outways);
bool FileMcd_IsPSX(u32 port, u32 slot);
bool FileMcd_Read(u32 port, u32 slot, u8* dest, u32 adr, int size);
bool FileMcd_Save(u32 port, u32 slot, const u8* src, u32 adr, int size);
bool FileMcd_EraseBlock(u32 port, u32 slot, u32 adr);
u64 FileMcd_GetCRC(u32 port, u32 slot);
void FileMcd_NextFrame(u32 port, u32 slot);
int FileMcd_ReIndex(u32 port, u32 slot, const std::string& filter);
// The formatted test on an open card file; the file position is kept.
bool FileMcd_IsMemoryCardFormatted(std::FILE* fp);

// The file back end's slots: Open opens every slot of type File from the configuration, Close settles
// and closes them.
namespace FileMcd_Files
{
	void Open();
	void Close();
} // namespace FileMcd_Files

namespace FileMcd_Internal
{
	// The clock of the saved-to-storage notices, in microseconds (null restores the system clock).
	void SetClockForTest(u64 (*clock)());
	u64 NowMicros();
} // namespace FileMcd_Internal
