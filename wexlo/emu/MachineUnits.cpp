// The services of the machine's units that the VM manager drives, in the least form that lets it run
// before the units themselves are part of this library: the memory cards, the
// symbol importer, the EE's translated-code tracking and reset, the VIF units, the
// serial interface 0 and the achievements client's frame and settings. Each succeeds and does nothing, but for the
// list of memory cards, which holds what was set, and the swap of the
// two ports' cards, which swaps their configuration. The pads are also what the input overlay reads,
// through the table installed here as the program starts.
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/debugger/SymbolImporter.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/emu/IOP/IOP.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/SIO/Sio.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/emu/EE/vtlb.h"
#include "wexlo/config/Config.h"
#include "wexlo/ImGui/ImGuiOverlays.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

void FileMcd_Reopen(std::string) {}
void FileMcd_CancelEject() {}

SymbolImporter R5900SymbolImporter;
void SymbolImporter::OnElfChanged(std::vector<u8>, const std::string&) {}
void SymbolImporter::OnElfLoadedInMemory() {}

void mmap_ResetBlockTracking() {}
void dVifReset(int) {}




bool Sio0::Initialize()
{
	return true;
}
bool Sio0::Shutdown()
{
	return true;
}

void FileMcd_EmuClose() {}

void FileMcd_Swap()
{
	constexpr const char* kIcon = "\xe2\x8d\xa4"; // U+2364, the memory card
	if (MemcardBusy::IsBusy())
	{
		Host::AddIconOSDMessage("MemoryCardSwap_Busy", kIcon,
			Host::TranslateToStringView("MemoryCardSwap_Busy", "Memory cards are busy. Can't swap right now."), 2.0f);
		return;
	}

	const std::string slot1 = Host::GetBaseStringSettingValue("MemoryCards", "Slot1_Filename", "");
	const std::string slot2 = Host::GetBaseStringSettingValue("MemoryCards", "Slot2_Filename", "");
	if (!EmuConfig.Mcd[0].Enabled || !EmuConfig.Mcd[1].Enabled || slot1.empty() || slot2.empty())
	{
		Host::AddIconOSDMessage("MemoryCardSwap_EmptySlot", kIcon,
			Host::TranslateToStringView("MemoryCard_EmptySlot", "Both slots must have a card selected to swap."), 2.0f);
		return;
	}

	Host::SetBaseStringSettingValue("MemoryCards", "Slot1_Filename", slot2.c_str());
	Host::SetBaseStringSettingValue("MemoryCards", "Slot2_Filename", slot1.c_str());
	std::swap(EmuConfig.Mcd[0], EmuConfig.Mcd[1]);
	Host::AddIconOSDMessage("MemoryCardSwap", kIcon,
		fmt::format(fmt::runtime(Host::TranslateToStringView("MemoryCardSwap", "Memory Cards have been swapped.\nSlot 1: {}\nSlot 2: {}")),
			EmuConfig.Mcd[0].Filename, EmuConfig.Mcd[1].Filename),
		5.0f);
}

namespace
{
	std::vector<AvailableMcdInfo> s_available_cards;
	u32 s_available_cards_calls = 0;
} // namespace

std::vector<AvailableMcdInfo> FileMcd_GetAvailableCards(bool include_in_use_cards)
{
	s_available_cards_calls++;
	std::vector<AvailableMcdInfo> cards;
	for (const AvailableMcdInfo& card : s_available_cards)
	{
		const bool in_use = std::any_of(EmuConfig.Mcd.begin(), EmuConfig.Mcd.end(),
			[&card](const WexloConfig::McdOptions& mcd) { return mcd.Filename == card.name; });
		if (include_in_use_cards || !in_use)
			cards.push_back(card);
	}
	std::sort(cards.begin(), cards.end(), [](const AvailableMcdInfo& a, const AvailableMcdInfo& b) { return a.name < b.name; });
	return cards;
}

void FileMcd_Internal::SetAvailableCardsForTest(std::vector<AvailableMcdInfo> cards)
{
	s_available_cards = std::move(cards);
}

u32 FileMcd_Internal::GetAvailableCardsCallsForTest()
{
	return s_available_cards_calls;
}



namespace
{
	bool PadConnected(u32 port)
	{
		return Pad::HasConnectedPad(port);
	}
	const char* PadIcon(u32 port)
	{
		return Pad::GetPad(port)->GetInfo().icon_name;
	}
	std::span<const InputBindingInfo> PadBindings(u32 port)
	{
		const Pad::ControllerInfo& info = Pad::GetPad(port)->GetInfo();
		return {info.bindings, info.num_bindings};
	}
	float PadValue(u32 port, u32 bind)
	{
		return Pad::GetPad(port)->GetEffectiveInput(bind);
	}

	constexpr ImGuiOverlays::InputSources kInputSources = {Pad::NUM_CONTROLLER_PORTS, PadConnected, PadIcon, PadBindings, PadValue};

	// A program that links the machine has the overlay read its pads from its start.
	[[maybe_unused]] const bool s_input_sources_installed = (ImGuiOverlays::SetInputSources(&kInputSources), true);
} // namespace
