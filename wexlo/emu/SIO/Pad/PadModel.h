// What the pad models share beyond PadBase: the acknowledge line they release, byte conversion of
// host values, the names their configuration lines print and the vibration every model with motors
// computes the same way.
#pragma once

#include "common/Types.h"

#include <algorithm>
#include <array>

namespace Pad::Model
{
	inline constexpr u8 MODE_DIGITAL = 0x41;
	inline constexpr u8 MODE_ANALOG = 0x73;
	inline constexpr u8 MODE_DS2_NATIVE = 0x79;
	inline constexpr u8 MODE_CONFIG = 0xF3;

	// An input with no bit in the button word.
	inline constexpr u8 NO_BIT = 0xFF;

	// Lets the serial port end the transfer after this byte.
	void AckOff();

	// A value that is no number (a scale or deadzone of a damaged saved state can make one) reads
	// as 0: converting it to a byte would be undefined.
	inline u8 ToByte(float v)
	{
		return v >= 0.0f ? static_cast<u8>(std::min(v, 255.0f)) : 0;
	}

	// The button word with the input's bit cleared while pressed and set while released.
	inline void SetButtonBit(u32& buttonBits, u8 bit, bool pressed)
	{
		if (bit == NO_BIT)
			return;
		if (pressed)
			buttonBits &= ~(1u << bit);
		else
			buttonBits |= 1u << bit;
	}

	// Bytes 0 to 2 of a transfer, as every model frames them: 0x00 before the transfer starts, the mode
	// (0xF3 in configuration mode) for the command byte, which is remembered, then 0x5A. False from the
	// fourth byte on, which the command answers.
	bool FrameByte(u64 n, u8 commandByte, bool inConfigMode, u8 answeredMode, u8& currentCommand, u8& answer);

	// Command 0x43's third byte: enters (non-zero) or leaves configuration mode, warning about an enter
	// while in it or a leave while out of it; true when the mode was left.
	bool EnterOrLeaveConfig(u8 commandByte, bool& inConfigMode);

	// Answers of the configuration commands that several models share, from the fourth byte (n = 3)
	// to the ninth. `ack` releases the acknowledge line at the ninth byte as the DualShock 2 does.
	u8 Answer40(u64 n);
	// 0x41 as the guitar, jogcon and NeGcon answer it, in every mode.
	u8 AnswerFixed41(u64 n);
	// 0x44: the fourth byte switches the analog light and with it the mode, the fifth locks it.
	u8 Answer44(u8 commandByte, u64 n, bool& analogLight, bool& analogLocked, u8& modeId, bool ack);
	// 0x45 from the six bytes of the model's answer.
	u8 Answer45(const std::array<u8, 6>& answer, u64 n, bool ack);
	// 0x46; `swapped` gives the last byte 0x0A for index 1 and 0x14 for index 0.
	u8 Answer46(u8 commandByte, u64 n, bool& queryIndex, bool swapped, bool ack);
	u8 Answer47(u64 n, bool ack);
	u8 Answer4C(u8 commandByte, u64 n, bool& queryIndex, bool ack);
	// 0x4D: the motor sources, each answered with the one it replaces.
	u8 Answer4D(u8 commandByte, u64 n, u8& smallMotorSource, u8& largeMotorSource, bool ack);

	// The DualShock 2's own 0x41 (the mask's bytes outside digital mode; releases the acknowledge line
	// at the ninth byte) and 0x4F (the response mask with the mode it selects).
	u8 Answer41(u64 n, u8 modeId);
	u8 Answer4F(u8 commandByte, u64 n, u32& responseBytesMask, bool& analogLight, u8& modeId);
	// Where a DualShock 2 in configuration mode releases the acknowledge line during 0x43.
	void ConfigAck(u64 n, bool inConfigMode, u8 modeId);

	// Texts of the configuration line printed when configuration mode is left.
	inline const char* OnOff(bool on)
	{
		return on ? "On" : "Off";
	}
	inline const char* LockedName(bool locked)
	{
		return locked ? "Locked" : "Usable";
	}
	const char* SmallMotorName(u8 source);
	const char* LargeMotorName(u8 source);
	const char* MaskName(u32 mask);

	// The motors driven by a poll's fourth byte: the sources pick the poll byte (or the first motor
	// byte) for each motor, the scales act on the motor they name.
	void UpdateVibration(u8 padIndex, u8 commandByte, u8 firstMotorByte, u8 smallMotorSource, u8 largeMotorSource,
		const std::array<float, 2>& vibrationScale);
} // namespace Pad::Model
