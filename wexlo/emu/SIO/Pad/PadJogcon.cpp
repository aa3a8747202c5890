/*
 * Models a pad whose dial is one signed number, fed either by two opposite inputs or by a raw byte
 * pair, and reported to the console with the direction of its last turn. SendCommandByte numbers
 * the bytes of a transfer, lets FrameByte answer the first three, and then goes to Poll for 0x42
 * or to Command for the rest. Configuration commands set the motor sources that Poll later uses to
 * drive vibration from the bytes it receives.
 */
#include "wexlo/emu/SIO/Pad/PadJogcon.h"

#include "common/Console.h"
#include "wexlo/StateWrapper.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/SIO/Pad/PadModel.h"
#include "wexlo/emu/SIO/Sio.h"

using namespace Pad::Model;

namespace
{
	constexpr u8 MODE_JOGCON = 0xE3;
}

PadJogcon::PadJogcon(u8 unifiedSlot, u64 ejectTicks)
	: PadBase(unifiedSlot, ejectTicks)
{
	modeId = MODE_JOGCON;
}

const Pad::ControllerInfo& PadJogcon::GetInfo() const
{
	return *Pad::GetControllerInfo(Pad::ControllerType::Jogcon);
}

void PadJogcon::Set(u32 index, float value)
{
	if (index >= LENGTH)
		return;

	if (index == DIAL_LEFT || index == DIAL_RIGHT)
	{
		// The deadzone is compared before scaling: with 0.2, an input of 0.1 counts as 0 whatever
		// the scale.
		const float v = (axisDeadzone > 0.0f && value < axisDeadzone) ? 0.0f : value;
		inputValues[index] = ToByte(axisScale * v * 255.0f);
		// Right wins while both are held. With left at 100 the dial is -100; right at 30 makes it
		// 30, and releasing right brings back -100, because both values are kept.
		dial = inputValues[DIAL_RIGHT] != 0 ? inputValues[DIAL_RIGHT] : -inputValues[DIAL_LEFT];
		return;
	}

	inputValues[index] = ToByte(value * 255.0f);
	// The stored byte decides, not the float, so a press too weak to give a nonzero byte leaves
	// the button released.
	SetButtonBit(buttonBits, bitmaskMapping[index], inputValues[index] != 0);
}

void PadJogcon::SetRawAnalogs(std::pair<u8, u8> left, std::pair<u8, u8>)
{
	// High byte first, the inverse of GetRawLeftAnalog: {0xFF, 0x9C} gives -100. inputValues is
	// not touched, so the next Set on a dial input recomputes the dial from the values stored
	// there.
	dial = static_cast<s16>(left.first * 256 + left.second);
}

void PadJogcon::SetRawPressureButton(u32 index, std::pair<bool, u8> value)
{
	if (index >= LENGTH)
		return;
	inputValues[index] = value.second;
	SetButtonBit(buttonBits, bitmaskMapping[index], value.first);
}

void PadJogcon::SetAxisScale(float deadzone, float scale)
{
	axisDeadzone = deadzone;
	axisScale = scale;
}

float PadJogcon::GetVibrationScale(u32 motor) const
{
	return motor < vibrationScale.size() ? vibrationScale[motor] : 0.0f;
}

void PadJogcon::SetVibrationScale(u32 motor, float scale)
{
	if (motor < vibrationScale.size())
		vibrationScale[motor] = scale;
}

float PadJogcon::GetEffectiveInput(u32 index) const
{
	switch (index)
	{
		// Read from the dial rather than inputValues, so raw positions show up too. At most one
		// direction is nonzero: -100 gives about 0.39 left and 0 right.
		case DIAL_LEFT: return dial < 0 ? -dial / 255.0f : 0.0f;
		case DIAL_RIGHT: return dial > 0 ? dial / 255.0f : 0.0f;
		default: return index < LENGTH ? static_cast<float>(inputValues[index]) : 0.0f;
	}
}

u8 PadJogcon::GetRawInput(u32 index) const
{
	return index < inputValues.size() ? inputValues[index] : 0;
}

std::pair<u8, u8> PadJogcon::GetRawLeftAnalog() const
{
	const u16 d = static_cast<u16>(dial);
	return {static_cast<u8>(d >> 8), static_cast<u8>(d & 0xFF)};
}

u8 PadJogcon::Poll(u8 commandByte, u64 n)
{
	switch (n)
	{
		// Kept until the next byte arrives, because either motor may be mapped to either of the
		// two bytes.
		case 3: motorBytes[0] = commandByte; return static_cast<u8>(buttonBits >> 8);
		case 4:
			motorBytes[1] = commandByte;
			UpdateVibration(padIndex, commandByte, motorBytes[0], smallMotorSource, largeMotorSource, vibrationScale);
			return static_cast<u8>(buttonBits);
		// Low byte first, unlike the raw pair: -100 is sent as 0x9C, then 0xFF.
		case 5: return static_cast<u8>(static_cast<u16>(dial) & 0xFF);
		case 6: return static_cast<u8>(static_cast<u16>(dial) >> 8);
		case 7:
		{
			// The direction the dial turned since the last poll: 1 right, 2 left, 0 still.
			const u8 direction = dial > lastDial ? 1 : dial < lastDial ? 2 : 0;
			// Updated only here, so a poll that ends before this byte leaves the turn to be
			// reported next time. From 10 to 40 the answer is 1; a further poll at 40 answers 0.
			lastDial = dial;
			return direction;
		}
		case 8: return 0x00;
		default:
			Console.Warning("%s(%02X) Did not reach a valid return path! Returning zero as a failsafe!", "Poll", commandByte);
			return 0x00;
	}
}

u8 PadJogcon::Command(u8 commandByte, u64 n)
{
	switch (currentCommand)
	{
		case 0x40: return Answer40(n);
		case 0x41: return AnswerFixed41(n);
		case 0x43:
			// Byte 3 carries the enter or leave flag; the check on n keeps later bytes from being
			// taken as another request.
			if (n == 3 && EnterOrLeaveConfig(commandByte, inConfigMode))
			{
				const auto [port, slot] = sioConvertPadToPortAndSlot(padIndex);
				Console.WriteLn("Pad: Jogcon Config Finished - P%u/S%u - AL: %s - AB: %s", port + 1, slot + 1, OnOff(analogLight),
					LockedName(analogLocked));
			}
			return 0x00;
		case 0x44: return Answer44(commandByte, n, analogLight, analogLocked, modeId, false);
		case 0x45: return Answer45({0x03, 0x02, static_cast<u8>(analogLight ? 0x01 : 0x00), 0x02, 0x01, 0x00}, n, false);
		case 0x46: return Answer46(commandByte, n, queryIndex, true, false);
		case 0x47: return Answer47(n, false);
		case 0x4C: return Answer4C(commandByte, n, queryIndex, false);
		case 0x4D: return Answer4D(commandByte, n, smallMotorSource, largeMotorSource, false);
		default: return 0x00;
	}
}

u8 PadJogcon::SendCommandByte(u8 commandByte)
{
	const u64 n = bytesReceived++;
	u8 answer = 0;
	if (FrameByte(n, commandByte, inConfigMode, modeId, currentCommand, answer))
		return answer;
	if (currentCommand == 0x42)
		return Poll(commandByte, n);
	// Past byte 8 the answers are filler, with 0x4D keeping the 0xFF that it also uses for its
	// unused bytes.
	if (n > 8)
		return currentCommand == 0x4D ? 0xFF : 0x00;
	return Command(commandByte, n);
}

bool PadJogcon::FreezeFields(StateWrapper& sw)
{
	if (!FreezeBase(sw) || !sw.DoMarker("PadJogcon"))
		return false;
	sw.Do(&analogLight);
	sw.Do(&analogLocked);
	sw.Do(&queryIndex);
	sw.Do(&motorBytes);
	sw.Do(&smallMotorSource);
	sw.Do(&largeMotorSource);
	return !sw.HasError();
}

bool PadJogcon::Freeze(StateWrapper& sw)
{
	if (sw.IsWriting())
		return FreezeFields(sw);
	// Taken before the first field is read, so that a load failing halfway can be undone in full.
	const PadJogcon before = *this;
	if (FreezeFields(sw))
		return true;
	*this = before;
	return false;
}
