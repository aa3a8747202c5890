/*
 * Looks up the table entry that describes an empty position.
 */
#include "wexlo/emu/SIO/Pad/PadNotConnected.h"

#include "wexlo/emu/SIO/Pad/Pad.h"

const Pad::ControllerInfo& PadNotConnected::GetInfo() const
{
	return *Pad::GetControllerInfo(Pad::ControllerType::NotConnected);
}
