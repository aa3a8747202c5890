// The twist pad: a body twisted left or right, analog I, II and L buttons, digital buttons and two
// motors.
#pragma once

#include "wexlo/emu/SIO/Pad/PadBase.h"

#include <array>

// Adds the twist pad's input bytes and motor state to what PadBase holds. Pressure modifier,
// button deadzone and stick inversion have no counterpart here, so their setters do nothing.
class PadNegcon final : public PadBase
{
public:
	// These numbers are the input indices of NEGCON_BINDINGS and the positions in bitmaskMapping;
	// the three have to change together.
	enum Inputs : u32
	{
		PAD_UP = 0,
		PAD_RIGHT,
		PAD_DOWN,
		PAD_LEFT,
		PAD_B,
		PAD_A,
		PAD_I,
		PAD_II,
		// Index 8 stays unused, matching the blank entry in the binding table and the first 0xFF
		// in bitmaskMapping, which makes LENGTH 14.
		PAD_START = 9,
		PAD_L,
		PAD_R,
		TWIST_LEFT,
		TWIST_RIGHT,
		LENGTH,
	};

	// The button word's bit each input clears while pressed; the twist has none.
	static constexpr std::array<u8, LENGTH> bitmaskMapping = {12, 13, 14, 15, 4, 5, 6, 7, 0xFF, 11, 2, 3, 0xFF, 0xFF};

	PadNegcon(u8 unifiedSlot, u64 ejectTicks);

	Pad::ControllerType GetType() const override { return Pad::ControllerType::NeGcon; }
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
	// The two pairs have the layout SetRawAnalogs takes, so values read here can be written back
	// unchanged.
	std::pair<u8, u8> GetRawLeftAnalog() const override { return {buttonI, buttonII}; }
	std::pair<u8, u8> GetRawRightAnalog() const override { return {buttonL, twist}; }
	u32 GetButtons() const override { return buttonBits; }
	u8 GetPressure(u32) const override { return 0; }
	bool IsAnalogLightEnabled() const override { return analogLight; }
	bool IsAnalogLocked() const override { return analogLocked; }
	bool Freeze(StateWrapper& sw) override;
	u8 SendCommandByte(u8 commandByte) override;

private:
	// A set bit means released, so the word starts with nothing pressed.
	u32 buttonBits = 0xFFFFFFFFu;
	u8 buttonI = 0;
	u8 buttonII = 0;
	u8 buttonL = 0;
	// 0x80 is the rest position; smaller values are a twist to the left, larger ones to the right.
	u8 twist = 0x80;
	// Shared by the answers to 0x46 and 0x4C.
	bool queryIndex = false;
	std::array<u8, 2> motorBytes{};
	std::array<float, 2> vibrationScale{1.0f, 1.0f};
	float axisDeadzone = 0.0f;
	float axisScale = 1.0f;
	u8 smallMotorSource = 0xFF;
	u8 largeMotorSource = 0xFF;

	u8 Poll(u8 commandByte, u64 n);
	u8 Command(u8 commandByte, u64 n);
	bool FreezeFields(StateWrapper& sw);
};
