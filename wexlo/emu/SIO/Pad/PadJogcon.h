// The jog-dial pad: the DualShock 2's buttons, a dial turned left or right and two motors.
#pragma once

#include "wexlo/emu/SIO/Pad/PadBase.h"

#include <array>

// Buttons live in an active-low word, while the two dial inputs are folded into one signed
// position. LoadConfig passes every pad the same settings; this one uses the axis scale, the
// deadzone and the motor scales, and ignores the button deadzone, pressure modifier and stick
// inversion.
class PadJogcon final : public PadBase
{
public:
	// The first fourteen numbers match PadDualshock2Inputs, and the table below gives them the
	// same bits. The dial is set explicitly to 18 and 19, so LENGTH is 20 and the table must have
	// an entry for each number in between.
	enum Inputs : u32
	{
		PAD_UP = 0,
		PAD_RIGHT,
		PAD_DOWN,
		PAD_LEFT,
		PAD_TRIANGLE,
		PAD_CIRCLE,
		PAD_CROSS,
		PAD_SQUARE,
		PAD_SELECT,
		PAD_START,
		PAD_L1,
		PAD_L2,
		PAD_R1,
		PAD_R2,
		DIAL_LEFT = 18,
		DIAL_RIGHT = 19,
		LENGTH = 20,
	};

	// The button word's bit each input clears while pressed; the dial has none.
	static constexpr std::array<u8, LENGTH> bitmaskMapping = {
		12, 13, 14, 15, 4, 5, 6, 7, 8, 11, 2, 0, 3, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

	PadJogcon(u8 unifiedSlot, u64 ejectTicks);

	Pad::ControllerType GetType() const override { return Pad::ControllerType::Jogcon; }
	const Pad::ControllerInfo& GetInfo() const override;
	void Set(u32 index, float value) override;
	void SetRawAnalogs(std::pair<u8, u8> left, std::pair<u8, u8> right) override;
	void SetRawPressureButton(u32 index, std::pair<bool, u8> value) override;
	void SetAxisScale(float deadzone, float scale) override;
	float GetVibrationScale(u32 motor) const override;
	void SetVibrationScale(u32 motor, float scale) override;
	float GetPressureModifier() const override { return 0.0f; }
	void SetPressureModifier(float) override {}
	void SetButtonDeadzone(float) override {}
	void SetAnalogInvertL(bool, bool) override {}
	void SetAnalogInvertR(bool, bool) override {}
	float GetEffectiveInput(u32 index) const override;
	u8 GetRawInput(u32 index) const override;
	std::pair<u8, u8> GetRawLeftAnalog() const override;
	std::pair<u8, u8> GetRawRightAnalog() const override { return {0x7F, 0x7F}; }
	u32 GetButtons() const override { return buttonBits; }
	u8 GetPressure(u32) const override { return 0; }
	bool IsAnalogLightEnabled() const override { return analogLight; }
	bool IsAnalogLocked() const override { return analogLocked; }
	bool Freeze(StateWrapper& sw) override;
	u8 SendCommandByte(u8 commandByte) override;

private:
	u32 buttonBits = 0xFFFFFFFFu;
	// Negative is left, positive is right. Set keeps it within -255 to 255, while SetRawAnalogs
	// can use the full 16-bit range.
	s16 dial = 0;
	// The position at the last completed direction answer, compared with dial in Poll.
	s16 lastDial = 0;
	bool queryIndex = false;
	std::array<u8, 2> motorBytes{};
	std::array<float, 2> vibrationScale{1.0f, 1.0f};
	float axisDeadzone = 0.0f;
	float axisScale = 1.0f;
	// 0xFF leaves the motor unmapped, so it stays off until command 0x4D assigns it byte 0 or 1.
	u8 smallMotorSource = 0xFF;
	u8 largeMotorSource = 0xFF;

	u8 Poll(u8 commandByte, u64 n);
	u8 Command(u8 commandByte, u64 n);
	bool FreezeFields(StateWrapper& sw);
};
