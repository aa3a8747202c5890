// The memory cards as the settings screens and the VM manager handle them: the cards of the memory-card
// folder, making new ones, the running game's cards. The slot numbering is the configuration's
// (wexlo/config/ConfigDevices.h).
#pragma once

#include "common/Types.h"
#include "wexlo/config/ConfigDevices.h"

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

// The cards of the running game (wexlo/emu/MachineUnits.cpp; the cards are not part of this library
// yet, so both do nothing): reopens them for a game's memory-card filter or serial, and cancels a
// pending automatic eject.
void FileMcd_Reopen(std::string filter_or_serial);
void FileMcd_CancelEject();
// Ejects a card for a while so that the game notices a change (wexlo/emu/MachineUnits.cpp; does nothing
// until the cards are part of this library): one port's slot, or every card. Once per frame the
// eject timers count down (nothing to count yet).
namespace AutoEject
{
	void Set(u32 port, u32 slot);
	void SetAll();
	void CountDownTicks();
} // namespace AutoEject
// Closes the cards at the end of a VM.
void FileMcd_EmuClose();
// Swaps the cards of the two ports: the running configuration's slots 1 and 2 (file name, enabled and
// type together) and the base settings' file names of the two, so that the swap outlasts a reload of
// the settings. Refused, with a message, while a card is being written or when either slot has no
// card. The cards are not part of this library yet (wexlo/emu/MachineUnits.cpp): nothing is reopened.
void FileMcd_Swap();

// The cards of the memory-card folder, by name (byte-wise); without `include_in_use_cards` those named
// like a slot's card in the running configuration are left out. The cards are not part of this library
// yet (wexlo/emu/MachineUnits.cpp): the folder is not read, and the list is the one a test set, else empty.
std::vector<AvailableMcdInfo> FileMcd_GetAvailableCards(bool include_in_use_cards);
namespace FileMcd_Internal
{
	void SetAvailableCardsForTest(std::vector<AvailableMcdInfo> cards);
	// How often the list was asked for.
	u32 GetAvailableCardsCallsForTest();
} // namespace FileMcd_Internal

namespace MemcardBusy
{
	// Whether the guest is writing a card: set by the card's writer (no card is emulated yet, so only
	// a test sets it) until cleared.
	bool IsBusy();
	void SetBusy();
	void ClearBusy();
	// Once per frame: counts the busy indicator down (it holds what was set while no card is
	// emulated).
	void Decrement();
	// After a state was loaded or saved: warns when the guest has long not written its card (never,
	// while no card is emulated).
	void CheckSaveStateDependency();
} // namespace MemcardBusy
