/*
 * Answers the parts of the pad protocol that several models share, and turns motor bytes into
 * vibration. Each answer function is called once per byte with its position n, where 3 is the
 * first byte after the frame that FrameByte handles. They keep no state of their own: mode, light,
 * mask and motor sources belong to the calling pad and are changed through references. The ack
 * flag decides whether an answer function clears the serial port's acknowledge at byte 8.
 */
#include "wexlo/emu/SIO/Pad/PadModel.h"

#include "common/Console.h"
#include "wexlo/Input/InputManager.h"
#include "wexlo/emu/SIO/Pad/PadDualshock2.h"
#include "wexlo/emu/SIO/Sio.h"

#include <utility>

void Pad::Model::AckOff()
{
	g_Sio0.SetAcknowledge(false);
}

// Names differ from LargeMotorName because the usual mapping does: the small motor follows the
// first motor byte (0) and the large motor the second (1).
const char* Pad::Model::SmallMotorName(u8 source)
{
	switch (source)
	{
		case 0xFF: return "Disabled";
		case 0x00: return "Normal";
		case 0x01: return "Inverted";
		default: return "Undefined";
	}
}

const char* Pad::Model::LargeMotorName(u8 source)
{
	switch (source)
	{
		case 0xFF: return "Disabled";
		case 0x00: return "Inverted";
		case 0x01: return "Normal";
		default: return "Undefined";
	}
}

const char* Pad::Model::MaskName(u32 mask)
{
	switch (mask)
	{
		case 0x00000: return "D";
		case 0x0003F: return "D+A";
		case 0x3FFFF: return "D+A+P";
		default: return "U";
	}
}

// Runs when the second motor byte arrives, so both are known. Source 0 picks the first byte and 1
// the second; any other value leaves the motor off.
void Pad::Model::UpdateVibration(u8 padIndex, u8 commandByte, u8 firstMotorByte, u8 smallMotorSource, u8 largeMotorSource,
	const std::array<float, 2>& vibrationScale)
{
	u8 large = 0;
	if (largeMotorSource == 1)
		large = commandByte;
	else if (largeMotorSource == 0)
		large = firstMotorByte;
	bool small = false;
	// The small motor is only on or off and looks at bit 0 alone: 0x01 runs it, 0x02 doesn't.
	if (smallMotorSource == 1)
		small = commandByte & 1;
	else if (smallMotorSource == 0)
		small = firstMotorByte & 1;

	// Scales above 1 saturate: a byte of 200 at scale 1.5 gives about 1.18, limited to 1.
	const float large_intensity = std::min(1.0f, large * vibrationScale[PadDualshock2::LARGE_MOTOR] / 255.0f);
	const float small_intensity = std::min(1.0f, (small ? 255.0f : 0.0f) * vibrationScale[PadDualshock2::SMALL_MOTOR] / 255.0f);
	InputManager::SetPadVibrationIntensity(padIndex, large_intensity, small_intensity);
}

// Returns true when the byte is answered here; from byte 3 on the caller must answer, using the
// command recorded at byte 1.
bool Pad::Model::FrameByte(u64 n, u8 commandByte, bool inConfigMode, u8 answeredMode, u8& currentCommand, u8& answer)
{
	switch (n)
	{
		case 0: answer = 0x00; return true;
		case 1:
			currentCommand = commandByte;
			// This only warns; the command is still recorded and answered.
			if (commandByte != 0x42 && commandByte != 0x43 && !inConfigMode)
				Console.Warning(
					"%s(%02X) Config-only command was sent to a pad outside of config mode!", "SendCommandByte", commandByte);
			answer = inConfigMode ? MODE_CONFIG : answeredMode;
			return true;
		case 2: answer = 0x5A; return true;
		default: return false;
	}
}

// Returns true for a leave request, even an unexpected one, and false for an enter request.
bool Pad::Model::EnterOrLeaveConfig(u8 commandByte, bool& inConfigMode)
{
	if (commandByte != 0)
	{
		if (inConfigMode)
			Console.Warning("%s(%02X) Unexpected enter while already in config mode", "Config", commandByte);
		inConfigMode = true;
		return false;
	}
	if (!inConfigMode)
		Console.Warning("%s(%02X) Unexpected exit while not in config mode", "Config", 0);
	inConfigMode = false;
	return true;
}

u8 Pad::Model::Answer40(u64 n)
{
	return n == 5 ? 0x02 : n == 8 ? 0x5A : 0x00;
}

u8 Pad::Model::AnswerFixed41(u64 n)
{
	constexpr u8 answer[] = {0xFF, 0xFF, 0x03, 0x00, 0x00, 0x5A};
	// The range test also guards the subtraction, which would wrap for n below 3 because n is
	// unsigned.
	return n >= 3 && n <= 8 ? answer[n - 3] : 0x00;
}

u8 Pad::Model::Answer44(u8 commandByte, u64 n, bool& analogLight, bool& analogLocked, u8& modeId, bool ack)
{
	if (n == 3)
	{
		analogLight = commandByte != 0;
		modeId = analogLight ? MODE_ANALOG : MODE_DIGITAL;
	}
	else if (n == 4)
	{
		// Only the value 3 locks; any other byte unlocks.
		analogLocked = commandByte == 3;
	}
	else if (n == 8 && ack)
	{
		AckOff();
	}
	return 0x00;
}

u8 Pad::Model::Answer45(const std::array<u8, 6>& answer, u64 n, bool ack)
{
	if (n == 8 && ack)
		AckOff();
	return n >= 3 && n <= 8 ? answer[n - 3] : 0x00;
}

u8 Pad::Model::Answer46(u8 commandByte, u64 n, bool& queryIndex, bool swapped, bool ack)
{
	switch (n)
	{
		case 3: queryIndex = commandByte != 0; return 0x00;
		case 5: return 0x01;
		case 6: return queryIndex ? 0x01 : 0x02;
		case 7: return queryIndex ? 0x01 : 0x00;
		case 8:
			if (ack)
				AckOff();
			// swapped exchanges the two answers: with it false, a set queryIndex gives 0x14; with
			// it true, 0x0A.
			return (queryIndex != swapped) ? 0x14 : 0x0A;
		default: return 0x00;
	}
}

u8 Pad::Model::Answer47(u64 n, bool ack)
{
	if (n == 8 && ack)
		AckOff();
	return n == 5 ? 0x02 : n == 7 ? 0x01 : 0x00;
}

u8 Pad::Model::Answer4C(u8 commandByte, u64 n, bool& queryIndex, bool ack)
{
	if (n == 3)
		queryIndex = commandByte != 0;
	else if (n == 8 && ack)
		AckOff();
	return n == 6 ? (queryIndex ? 0x07 : 0x04) : 0x00;
}

u8 Pad::Model::Answer4D(u8 commandByte, u64 n, u8& smallMotorSource, u8& largeMotorSource, bool ack)
{
	switch (n)
	{
		// Answers the old source while storing the new one: a first mapping to 0 answers 0xFF, and
		// the next one answers 0.
		case 3: return std::exchange(smallMotorSource, commandByte);
		case 4: return std::exchange(largeMotorSource, commandByte);
		case 8:
			if (ack)
				AckOff();
			return 0xFF;
		default: return 0xFF;
	}
}

u8 Pad::Model::Answer41(u64 n, u8 modeId)
{
	// Done before the digital return, so the acknowledge is cleared in every mode.
	if (n == 8)
		AckOff();
	if (modeId == MODE_DIGITAL || n > 8)
		return 0x00;
	switch (n)
	{
		case 3:
		case 4: return 0xFF;
		case 5: return 0x03;
		case 8: return 0x5A;
		default: return 0x00;
	}
}

u8 Pad::Model::Answer4F(u8 commandByte, u64 n, u32& responseBytesMask, bool& analogLight, u8& modeId)
{
	switch (n)
	{
		// Assigns rather than merges, which drops the mask of an earlier command.
		case 3: responseBytesMask = commandByte; break;
		case 4: responseBytesMask |= static_cast<u32>(commandByte) << 8; break;
		case 5:
			responseBytesMask |= static_cast<u32>(commandByte) << 16;
			// The mode changes only once all three bytes are in. FF, FF, 03 selects native mode,
			// 3F, 00, 00 analog, and any other mask falls back to digital with the light off.
			if (responseBytesMask == 0x3FFFF)
			{
				analogLight = true;
				modeId = MODE_DS2_NATIVE;
			}
			else if (responseBytesMask == 0x3F)
			{
				analogLight = true;
				modeId = MODE_ANALOG;
			}
			else
			{
				analogLight = false;
				modeId = MODE_DIGITAL;
			}
			break;
		case 8: return 0x5A;
		default: break;
	}
	return 0x00;
}

void Pad::Model::ConfigAck(u64 n, bool inConfigMode, u8 modeId)
{
	// The position depends on the mode: byte 4 for digital and byte 8 for analog.
	if (inConfigMode && ((n == 8 && modeId == MODE_ANALOG) || (n == 4 && modeId == MODE_DIGITAL)))
		AckOff();
}
