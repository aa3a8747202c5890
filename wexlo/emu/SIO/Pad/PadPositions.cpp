// The eight pad positions and the lookup of a position's pad. A unit of its own: what reads the pads
// (input recording, the overlays) needs only the positions, not the models the settings build.
#include "wexlo/emu/SIO/Pad/PadInternal.h"

#include "wexlo/emu/SIO/Pad/PadNotConnected.h"

namespace
{
	std::array<std::unique_ptr<PadBase>, Pad::NUM_CONTROLLER_PORTS> MakeEmptyPads()
	{
		std::array<std::unique_ptr<PadBase>, Pad::NUM_CONTROLLER_PORTS> pads;
		for (u32 i = 0; i < Pad::NUM_CONTROLLER_PORTS; i++)
			pads[i] = std::make_unique<PadNotConnected>(static_cast<u8>(i), 0);
		return pads;
	}

	std::array<std::unique_ptr<PadBase>, Pad::NUM_CONTROLLER_PORTS> s_controllers = MakeEmptyPads();
} // namespace

std::array<std::unique_ptr<PadBase>, Pad::NUM_CONTROLLER_PORTS>& Pad::Internal::Controllers()
{
	return s_controllers;
}

PadBase* Pad::GetPad(u32 pad)
{
	return pad < NUM_CONTROLLER_PORTS ? s_controllers[pad].get() : nullptr;
}

PadBase* Pad::GetPad(u32 port, u32 slot)
{
	return GetPad(FileMcd_ConvertToSlot(port & 1, slot & 3));
}
