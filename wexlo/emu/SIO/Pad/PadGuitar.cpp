/*
 * Turns host input into the guitar's button word and whammy value, and answers the console's
 * transfers from them byte by byte. SendCommandByte counts the bytes: FrameByte handles the first
 * three and records the command, then Poll answers 0x42 and Command the rest. The configuration
 * answers come from the shared Pad::Model functions, which change this pad's mode, light and lock
 * through references. Saving and loading both run through FreezeFields.
 */
#include "wexlo/emu/SIO/Pad/PadGuitar.h"

#include "common/Console.h"
#include "wexlo/StateWrapper.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/SIO/Pad/PadModel.h"
#include "wexlo/emu/SIO/Sio.h"

#include <algorithm>

using namespace Pad::Model;

PadGuitar::PadGuitar(u8 unifiedSlot, u64 ejectTicks)
	: PadBase(unifiedSlot, ejectTicks)
{
	// The identifier FrameByte returns as the second byte of a transfer outside configuration
	// mode.
	modeId = MODE_DIGITAL;
}

const Pad::ControllerInfo& PadGuitar::GetInfo() const
{
	return *Pad::GetControllerInfo(Pad::ControllerType::Guitar);
}

void PadGuitar::Set(u32 index, float value)
{
	if (index >= LENGTH)
		return;

	if (index == WHAMMY)
	{
		// At rest the bar reads 127; pressing it lowers the value towards 0.
		// A value that is no number leaves the bar at rest.
		const float w = 127.0f - 255.0f * value * axisScale;
		// The comparisons come before the cast because converting a NaN to an integer is
		// undefined; a NaN fails both and takes the final 127. With scale 1, a value of 0.25 gives
		// 63.25, stored as 63, and 0.5 already reaches 0.
		whammy = w >= 0.0f ? static_cast<u8>(std::min(w, 127.0f)) : (w < 0.0f ? 0 : 127);
		const float deflection = (127.0f - whammy) / 127.0f;
		// The deadzone is measured after scaling, as a share of the 127 steps. At 0.1, a reading
		// of 115 (12/127, about 0.094) snaps back to 127, while 114 (about 0.102) is kept as it
		// is.
		if (axisDeadzone > 0.0f && deflection > 0.0f && deflection <= axisDeadzone)
			whammy = 127;
		return;
	}

	// A value equal to the deadzone still counts, and values above it aren't rescaled: with 0.3,
	// an input of 0.2 becomes 0 but 0.3 stays 0.3.
	const float v = value < buttonDeadzone ? 0.0f : value;
	inputValues[index] = ToByte(v * 255.0f);
	SetButtonBit(buttonBits, bitmaskMapping[index], v > 0.0f);
}

void PadGuitar::SetRawPressureButton(u32 index, std::pair<bool, u8> value)
{
	if (index >= LENGTH)
		return;
	inputValues[index] = value.second;
	SetButtonBit(buttonBits, bitmaskMapping[index], value.first);
}

void PadGuitar::SetAxisScale(float deadzone, float scale)
{
	axisDeadzone = deadzone;
	axisScale = scale;
}

float PadGuitar::GetEffectiveInput(u32 index) const
{
	return index < LENGTH ? inputValues[index] / 255.0f : 0.0f;
}

u8 PadGuitar::GetRawInput(u32 index) const
{
	return index < inputValues.size() ? inputValues[index] : 0;
}

u8 PadGuitar::Poll(u8 commandByte, u64 n)
{
	switch (n)
	{
		// The guitar reports Left (bit 7 of the first byte) as always pressed.
		case 3: return static_cast<u8>((buttonBits >> 8) & 0x7F);
		// The low half of the active-low word: with only GREEN held, bit 1 is clear and this byte
		// is 0xFD.
		case 4: return static_cast<u8>(buttonBits);
		case 5:
		case 6:
		case 7: return 0x7F;
		case 8: return whammy;
		default:
			Console.Warning("%s(%02X) Did not reach a valid return path! Returning zero as a failsafe!", "Poll", commandByte);
			return 0x00;
	}
}

u8 PadGuitar::Command(u8 commandByte, u64 n)
{
	switch (currentCommand)
	{
		case 0x40: return Answer40(n);
		case 0x41: return AnswerFixed41(n);
		case 0x43:
			// EnterOrLeaveConfig returns true only for a leave request, so the settled light and
			// lock state is logged once, at the end of configuration.
			if (n == 3 && EnterOrLeaveConfig(commandByte, inConfigMode))
			{
				const auto [port, slot] = sioConvertPadToPortAndSlot(padIndex);
				Console.WriteLn("Pad: Guitar Config Finished - P%u/S%u - AL: %s - AB: %s", port + 1, slot + 1, OnOff(analogLight),
					LockedName(analogLocked));
			}
			return 0x00;
		case 0x44: return Answer44(commandByte, n, analogLight, analogLocked, modeId, false);
		case 0x45: return Answer45({0x01, 0x02, static_cast<u8>(analogLight ? 0x01 : 0x00), 0x02, 0x01, 0x00}, n, false);
		case 0x46: return Answer46(commandByte, n, queryIndex, true, false);
		case 0x47: return Answer47(n, false);
		case 0x4C: return Answer4C(commandByte, n, queryIndex, false);
		// The guitar has no motors to map.
		case 0x4D: return 0xFF;
		default: return 0x00;
	}
}

u8 PadGuitar::SendCommandByte(u8 commandByte)
{
	const u64 n = bytesReceived++;
	u8 answer = 0;
	if (FrameByte(n, commandByte, inConfigMode, modeId, currentCommand, answer))
		return answer;
	// Polls branch off before the length check below, so an overlong poll reaches Poll's warning,
	// while other commands get their filler byte silently.
	if (currentCommand == 0x42)
		return Poll(commandByte, n);
	if (n > 8)
		return currentCommand == 0x4D ? 0xFF : 0x00;
	return Command(commandByte, n);
}

bool PadGuitar::FreezeFields(StateWrapper& sw)
{
	// The order of these calls is the layout of the saved state, since the same code reads and
	// writes it.
	if (!FreezeBase(sw) || !sw.DoMarker("PadGuitar"))
		return false;
	sw.Do(&whammy);
	sw.Do(&analogLight);
	sw.Do(&analogLocked);
	sw.Do(&queryIndex);
	sw.Do(&axisScale);
	sw.Do(&axisDeadzone);
	sw.Do(&buttonDeadzone);
	return !sw.HasError();
}

bool PadGuitar::Freeze(StateWrapper& sw)
{
	if (sw.IsWriting())
		return FreezeFields(sw);
	// A load can fail after some fields were already overwritten; this copy puts the whole pad
	// back, so a failed load changes nothing.
	const PadGuitar before = *this;
	if (FreezeFields(sw))
		return true;
	*this = before;
	return false;
}
