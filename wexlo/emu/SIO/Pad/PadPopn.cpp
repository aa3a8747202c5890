/*
 * Answers the serial line as a Pop'n controller, from a button word that Set and
 * SetRawPressureButton maintain. SendCommandByte numbers the bytes, lets FrameByte answer the
 * first three and passes the rest to Poll for 0x42 or to Command. Commands 0x44 and 0x4F can
 * change modeId, which later transfers are framed with and which decides where the acknowledge
 * line is released.
 */
#include "wexlo/emu/SIO/Pad/PadPopn.h"

#include "common/Console.h"
#include "wexlo/StateWrapper.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/SIO/Pad/PadModel.h"
#include "wexlo/emu/SIO/Sio.h"

using namespace Pad::Model;

PadPopn::PadPopn(u8 unifiedSlot, u64 ejectTicks)
	: PadBase(unifiedSlot, ejectTicks)
{
	modeId = MODE_DIGITAL;
}

const Pad::ControllerInfo& PadPopn::GetInfo() const
{
	return *Pad::GetControllerInfo(Pad::ControllerType::Popn);
}

void PadPopn::Set(u32 index, float value)
{
	if (index >= LENGTH)
		return;
	inputValues[index] = ToByte(value * 255.0f);
	// The bit follows the float and not the byte: 0.003 is stored as 0 yet counts as pressed.
	SetButtonBit(buttonBits, bitmaskMapping[index], value != 0.0f);
}

void PadPopn::SetRawPressureButton(u32 index, std::pair<bool, u8> value)
{
	if (index >= LENGTH)
		return;
	inputValues[index] = value.second;
	SetButtonBit(buttonBits, bitmaskMapping[index], value.first);
}

float PadPopn::GetEffectiveInput(u32 index) const
{
	return index < LENGTH ? inputValues[index] / 255.0f : 0.0f;
}

u8 PadPopn::GetRawInput(u32 index) const
{
	return index < inputValues.size() ? inputValues[index] : 0;
}

u8 PadPopn::Poll(u8 commandByte, u64 n)
{
	switch (n)
	{
		// The mask clears bits 13 to 15, which reads as pressed, just as GetButtons reports them:
		// with no button held this byte is 0x1F.
		case 3: return static_cast<u8>((buttonBits >> 8) & 0x1F);
		case 4:
			// A digital poll carries just the two button bytes, so the line is released at the
			// second one.
			if (modeId == MODE_DIGITAL)
				AckOff();
			return static_cast<u8>(buttonBits);
		default:
			Console.Warning("%s(%02X) Did not reach a valid return path! Returning zero as a failsafe!", "Poll", commandByte);
			return 0x00;
	}
}

u8 PadPopn::Command(u8 commandByte, u64 n)
{
	switch (currentCommand)
	{
		case 0x40: return Answer40(n);
		case 0x41: return Answer41(n, modeId);
		case 0x43:
			if (n == 3 && EnterOrLeaveConfig(commandByte, inConfigMode))
			{
				const auto [port, slot] = sioConvertPadToPortAndSlot(padIndex);
				Console.WriteLn("Pad: Pop'n Config Finished - P%u/S%u - AL: %s - AB: %s - RB: %s (0x%08X)", port + 1, slot + 1,
					OnOff(analogLight), LockedName(analogLocked), MaskName(responseBytesMask), responseBytesMask);
			}
			// Has to follow EnterOrLeaveConfig, so that it sees the configuration state this byte
			// has just set.
			ConfigAck(n, inConfigMode, modeId);
			return 0x00;
		// modeId itself is passed here, so the selected mode is the one FrameByte answers with in
		// later transfers.
		case 0x44: return Answer44(commandByte, n, analogLight, analogLocked, modeId, true);
		case 0x45: return Answer45({0x03, 0x02, static_cast<u8>(analogLight ? 0x01 : 0x00), 0x02, 0x01, 0x00}, n, true);
		case 0x46: return Answer46(commandByte, n, queryIndex, false, true);
		case 0x47: return Answer47(n, true);
		case 0x4C: return Answer4C(commandByte, n, queryIndex, true);
		// No motors: nothing to map, and the line is released where the DualShock 2 releases it.
		case 0x4D:
			if (n == 8)
				AckOff();
			return 0xFF;
		case 0x4F: return Answer4F(commandByte, n, responseBytesMask, analogLight, modeId);
		default: return 0x00;
	}
}

u8 PadPopn::SendCommandByte(u8 commandByte)
{
	const u64 n = bytesReceived++;
	u8 answer = 0;
	if (FrameByte(n, commandByte, inConfigMode, modeId, currentCommand, answer))
		return answer;
	if (currentCommand == 0x42)
		return Poll(commandByte, n);
	// The tables of answers end at n = 8; longer transfers get a constant filler.
	if (n > 8)
		return currentCommand == 0x4D ? 0xFF : 0x00;
	return Command(commandByte, n);
}

bool PadPopn::FreezeFields(StateWrapper& sw)
{
	if (!FreezeBase(sw) || !sw.DoMarker("PadPopn"))
		return false;
	// The call order is the layout of the block, for reading and writing alike.
	sw.Do(&analogLight);
	sw.Do(&analogLocked);
	sw.Do(&reserved);
	sw.Do(&queryIndex);
	sw.Do(&responseBytesMask);
	return !sw.HasError();
}

bool PadPopn::Freeze(StateWrapper& sw)
{
	if (sw.IsWriting())
		return FreezeFields(sw);
	// Kept because a failing read may already have replaced part of the fields.
	const PadPopn before = *this;
	if (FreezeFields(sw))
		return true;
	*this = before;
	return false;
}
