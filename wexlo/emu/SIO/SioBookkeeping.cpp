// The card and pad bookkeeping the serial ports, the card files and the VM manager share: slot
// numbering, forced ejection, the busy window after a write and the per-second card step.
#include "wexlo/emu/SIO/Sio.h"
#include "wexlo/emu/SIO/SioInternal.h"

#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/Host.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardProtocol.h"
#include "wexlo/osd/HostOSD.h"

// Keeps the timers that the card code depends on and maps flat slot numbers to ports and slots. A
// forced ejection puts a countdown in the card's record; while it is nonzero, Sio2::Memcard
// answers as if the card were missing, and CountDownTicks brings it back to zero. A card write
// separately opens a busy window in an atomic counter and records the frame here, which the save
// state carries along.
u32 sioLastFrameMcdBusy = 0;

namespace
{
	constexpr const char* ICON_MEMORY_CARD = "\xe2\x8d\xa4"; // U+2364
	constexpr u64 AUTO_EJECT_FRAMES = 60;
	constexpr s32 BUSY_FRAMES = 300;
	using SioInternal::s_current_busy_ticks;
} // namespace

std::atomic<s32> SioInternal::s_current_busy_ticks{0};

std::pair<u32, u32> sioConvertPadToPortAndSlot(u32 index)
{
	// The higher range has to be tested first. Index 5 gives (1, 1), 4 gives (0, 3) and 1 gives
	// (1, 0); an index above 7 would give a slot above 3.
	if (index > 4)
		return {1, index - 4};
	if (index > 1)
		return {0, index - 1};
	return {index, 0};
}

bool sioPadIsMultitapSlot(u32 index)
{
	return FileMcd_IsMultitapSlot(index);
}

void AutoEject::Set(u32 port, u32 slot)
{
	McdSlotState& card = mcds[port & 1][slot & 3];
	// A countdown already running is not restarted, so repeated requests cannot keep a card out
	// for longer.
	if (card.ejectCountdown == 0)
	{
		card.ejectCountdown = AUTO_EJECT_FRAMES;
		card.terminator = 0x66;
	}
}

void AutoEject::SetAll()
{
	Host::AddIconOSDMessage("AutoEjectAllSet", ICON_MEMORY_CARD,
		Host::TranslateToStringView("MemoryCard", "Force ejecting all Memory Cards. Reinserting in 1 second."), 5.0f);
	for (u32 port = 0; port < 2; port++)
		for (u32 slot = 0; slot < 4; slot++)
			Set(port, slot);
}

void AutoEject::ClearAll()
{
	for (auto& port : mcds)
		for (McdSlotState& card : port)
			card.ejectCountdown = 0;
}

void AutoEject::CountDownTicks()
{
	bool reinserted = false;
	for (auto& port : mcds)
	{
		for (McdSlotState& card : port)
		{
			if (card.ejectCountdown == 0)
				continue;
			// Disabled slots count down as well but do not trigger the message, and several cards
			// returning in one step share a single message.
			if (--card.ejectCountdown == 0 && EmuConfig.Mcd[FileMcd_ConvertToSlot(card.port, card.slot)].Enabled)
				reinserted = true;
		}
	}
	if (reinserted)
	{
		Host::AddIconOSDMessage(
			"AutoEjectAllSet", ICON_MEMORY_CARD, Host::TranslateToStringView("MemoryCard", "Memory Cards reinserted."), 5.0f);
	}
}

void MemcardBusy::SetBusy()
{
	s_current_busy_ticks.store(BUSY_FRAMES, std::memory_order_release);
	sioLastFrameMcdBusy = static_cast<u32>(g_FrameCount);
}

void MemcardBusy::Decrement()
{
	// Only this thread lowers the count; a SetBusy meanwhile is not undone by a stale value.
	s32 ticks = s_current_busy_ticks.load(std::memory_order_acquire);
	// A failed exchange reloads ticks: if SetBusy stores 300 while this holds 5, the retry writes
	// 299. The loop stops at zero, so the count never goes negative.
	while (ticks != 0 && !s_current_busy_ticks.compare_exchange_weak(ticks, ticks - 1, std::memory_order_acq_rel))
	{
	}
}

void sioNextFrame()
{
	for (u32 port = 0; port < 2; port++)
		for (u32 slot = 0; slot < 4; slot++)
			FileMcd_NextFrame(port, slot);
}

void sioSetGameSerial(const std::string& serial)
{
	for (u32 port = 0; port < 2; port++)
	{
		for (u32 slot = 0; slot < 4; slot++)
		{
			// A result of -1 leaves the card in place; any other result ejects that slot alone,
			// without SetAll's message.
			if (FileMcd_ReIndex(port, slot, serial) != -1)
				AutoEject::Set(port, slot);
		}
	}
}
