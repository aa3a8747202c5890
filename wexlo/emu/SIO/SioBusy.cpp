// What the VM manager asks of the busy window. Kept apart from the window's setting and counting, so
// that a program may stand in for these without taking the rest of the card bookkeeping.
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/emu/SIO/Sio.h"
#include "wexlo/emu/SIO/SioInternal.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"

namespace
{
	constexpr const char* ICON_MEMORY_CARD = "\xe2\x8d\xa4"; // U+2364
	constexpr u32 LONG_TIME_FRAMES = 432000;
	using SioInternal::s_current_busy_ticks;
} // namespace

bool MemcardBusy::IsBusy()
{
	return s_current_busy_ticks.load(std::memory_order_acquire) != 0;
}

void MemcardBusy::ClearBusy()
{
	s_current_busy_ticks.store(0, std::memory_order_release);
	sioLastFrameMcdBusy = 0;
}

void MemcardBusy::CheckSaveStateDependency()
{
	if (static_cast<u32>(g_FrameCount) - sioLastFrameMcdBusy > LONG_TIME_FRAMES)
	{
		Host::AddIconOSDMessage("MemcardBusy", ICON_MEMORY_CARD,
			Host::TranslateToStringView("MemoryCard",
				"The virtual console hasn't saved to your memory card in a long time.\nSavestates should not be used in place of in-game saves."),
			5.0f);
	}
}
