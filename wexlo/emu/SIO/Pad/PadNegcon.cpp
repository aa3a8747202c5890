/*
 * Turns host input into the answers of a twist pad on the serial line. The setters keep a button
 * word, three analog bytes and one twist byte. SendCommandByte numbers the incoming bytes, leaves
 * the first three to FrameByte and hands later ones to Poll for 0x42 or to Command for other
 * commands. Poll sends what the setters stored and drives the motors from the sources that 0x4D
 * selected.
 */
#include "wexlo/emu/SIO/Pad/PadNegcon.h"

#include "common/Console.h"
#include "wexlo/StateWrapper.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/SIO/Pad/PadModel.h"
#include "wexlo/emu/SIO/Sio.h"

using namespace Pad::Model;

namespace
{
	// The twist pad answers this mode outside configuration mode whatever 0x44 selects.
	constexpr u8 MODE_NEGCON = 0x23;
} // namespace

PadNegcon::PadNegcon(u8 unifiedSlot, u64 ejectTicks)
	: PadBase(unifiedSlot, ejectTicks)
{
	modeId = MODE_NEGCON;
}

const Pad::ControllerInfo& PadNegcon::GetInfo() const
{
	return *Pad::GetControllerInfo(Pad::ControllerType::NeGcon);
}

void PadNegcon::Set(u32 index, float value)
{
	if (index >= LENGTH)
		return;

	if (index == TWIST_LEFT || index == TWIST_RIGHT)
	{
		// The deadzone cuts before scaling and does not stretch what passes: with 0.2, an input of
		// 0.1 becomes 0 while 0.3 stays 0.3.
		const float v = (axisDeadzone > 0.0f && value < axisDeadzone) ? 0.0f : value;
		inputValues[index] = ToByte(axisScale * v * 255.0f);
		// Both directions share one byte, and right wins while both are held. Full right (r = 255)
		// gives 128 + 127 = 255, full left (l = 255) gives 127 - 127 = 0.
		const u32 l = inputValues[TWIST_LEFT];
		const u32 r = inputValues[TWIST_RIGHT];
		// At rest (l = 0) the unsigned wrap of l - 1 leaves 0x80 in the low byte.
		twist = static_cast<u8>(r != 0 ? ((r + 1) >> 1) + 127 : 127u - ((l - 1u) >> 1));
		return;
	}

	inputValues[index] = ToByte(value * 255.0f);
	// The bit follows the converted byte: 0.003 * 255 truncates to 0 and leaves the button
	// released.
	SetButtonBit(buttonBits, bitmaskMapping[index], inputValues[index] != 0);
	if (index == PAD_I)
		buttonI = inputValues[index];
	else if (index == PAD_II)
		buttonII = inputValues[index];
	else if (index == PAD_L)
		buttonL = inputValues[index];
}

void PadNegcon::SetRawAnalogs(std::pair<u8, u8> left, std::pair<u8, u8> right)
{
	// Writes the bytes Poll sends directly, past deadzone and scale; the button word and
	// inputValues keep their state.
	buttonI = left.first;
	buttonII = left.second;
	buttonL = right.first;
	twist = right.second;
}

void PadNegcon::SetRawPressureButton(u32 index, std::pair<bool, u8> value)
{
	if (index >= LENGTH)
		return;
	inputValues[index] = value.second;
	SetButtonBit(buttonBits, bitmaskMapping[index], value.first);
}

void PadNegcon::SetAxisScale(float deadzone, float scale)
{
	axisDeadzone = deadzone;
	axisScale = scale;
}

float PadNegcon::GetVibrationScale(u32 motor) const
{
	return motor < vibrationScale.size() ? vibrationScale[motor] : 0.0f;
}

void PadNegcon::SetVibrationScale(u32 motor, float scale)
{
	if (motor < vibrationScale.size())
		vibrationScale[motor] = scale;
}

float PadNegcon::GetEffectiveInput(u32 index) const
{
	switch (index)
	{
		case PAD_I: return buttonI;
		case PAD_II: return buttonII;
		case PAD_L: return buttonL;
		case TWIST_LEFT: return twist <= 126 ? (127 - twist) / 127.0f : 0.0f;
		case TWIST_RIGHT: return twist > 128 ? (twist - 128) / 127.0f : 0.0f;
		default: return index < LENGTH ? static_cast<float>(inputValues[index]) : 0.0f;
	}
}

u8 PadNegcon::GetRawInput(u32 index) const
{
	return index < inputValues.size() ? inputValues[index] : 0;
}

u8 PadNegcon::Poll(u8 commandByte, u64 n)
{
	switch (n)
	{
		case 3: motorBytes[0] = commandByte; return static_cast<u8>(buttonBits >> 8);
		case 4:
			motorBytes[1] = commandByte;
			// Both motor bytes are known at n = 4, so the motors are driven here and not at n = 3.
			UpdateVibration(padIndex, commandByte, motorBytes[0], smallMotorSource, largeMotorSource, vibrationScale);
			return static_cast<u8>(buttonBits);
		case 5: return twist;
		case 6: return buttonI;
		case 7: return buttonII;
		case 8: return buttonL;
		// Reached from n = 9 on, because SendCommandByte forwards poll bytes before its own length
		// check.
		default:
			Console.Warning("%s(%02X) Did not reach a valid return path! Returning zero as a failsafe!", "Poll", commandByte);
			return 0x00;
	}
}

u8 PadNegcon::Command(u8 commandByte, u64 n)
{
	switch (currentCommand)
	{
		case 0x40: return Answer40(n);
		case 0x41: return AnswerFixed41(n);
		case 0x43:
			if (n == 3 && EnterOrLeaveConfig(commandByte, inConfigMode))
			{
				const auto [port, slot] = sioConvertPadToPortAndSlot(padIndex);
				Console.WriteLn("Pad: NeGcon Config Finished - P%u/S%u - AL: %s - AB: %s", port + 1, slot + 1, OnOff(analogLight),
					LockedName(analogLocked));
			}
			return 0x00;
		case 0x44:
		{
			// A copy takes the mode that 0x44 selects: the light and the lock change, modeId does
			// not.
			u8 selected = modeId;
			return Answer44(commandByte, n, analogLight, analogLocked, selected, false);
		}
		case 0x45: return Answer45({0x03, 0x02, 0x01, 0x02, 0x01, 0x00}, n, false);
		case 0x46: return Answer46(commandByte, n, queryIndex, true, false);
		case 0x47: return Answer47(n, false);
		case 0x4C: return Answer4C(commandByte, n, queryIndex, false);
		case 0x4D: return Answer4D(commandByte, n, smallMotorSource, largeMotorSource, false);
		default: return 0x00;
	}
}

u8 PadNegcon::SendCommandByte(u8 commandByte)
{
	const u64 n = bytesReceived++;
	u8 answer = 0;
	if (FrameByte(n, commandByte, inConfigMode, MODE_NEGCON, currentCommand, answer))
		return answer;
	if (currentCommand == 0x42)
		return Poll(commandByte, n);
	// Command therefore sees n from 3 to 8.
	if (n > 8)
		return currentCommand == 0x4D ? 0xFF : 0x00;
	return Command(commandByte, n);
}

bool PadNegcon::FreezeFields(StateWrapper& sw)
{
	if (!FreezeBase(sw) || !sw.DoMarker("PadNegcon"))
		return false;
	// The same calls read and write, so their order is the layout of the block. The twist, the
	// analog bytes and the scales are not among these fields.
	sw.Do(&analogLight);
	sw.Do(&analogLocked);
	sw.Do(&queryIndex);
	sw.Do(&motorBytes);
	sw.Do(&smallMotorSource);
	sw.Do(&largeMotorSource);
	return !sw.HasError();
}

bool PadNegcon::Freeze(StateWrapper& sw)
{
	if (sw.IsWriting())
		return FreezeFields(sw);
	// A read that fails part way has already overwritten some fields, so the whole object is put
	// back.
	const PadNegcon before = *this;
	if (FreezeFields(sw))
		return true;
	*this = before;
	return false;
}
