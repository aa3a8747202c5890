// The guitar: five frets, strum up and down, tilt and the whammy bar; digital framing, no motors.
#pragma once

#include "wexlo/emu/SIO/Pad/PadBase.h"

#include <array>

// A pad with digital framing whose only analog input is the whammy bar, kept in its own field
// apart from the button word. Calls for features it lacks, such as motors, sticks and the pressure
// modifier, do nothing or return fixed values, so LoadConfig can treat it like the other pads.
class PadGuitar final : public PadBase
{
public:
	// The values index both inputValues and bitmaskMapping, so a reordered or added input needs
	// its table entry moved along with it.
	enum Inputs : u32
	{
		STRUM_UP = 0,
		STRUM_DOWN,
		SELECT,
		START,
		GREEN,
		RED,
		YELLOW,
		BLUE,
		ORANGE,
		WHAMMY,
		TILT,
		LENGTH,
	};

	// The button word's bit each input clears while pressed; the whammy bar has none.
	static constexpr std::array<u8, LENGTH> bitmaskMapping = {12, 14, 8, 11, 1, 5, 4, 6, 7, 0xFF, 0};

	PadGuitar(u8 unifiedSlot, u64 ejectTicks);

	Pad::ControllerType GetType() const override { return Pad::ControllerType::Guitar; }
	const Pad::ControllerInfo& GetInfo() const override;
	void Set(u32 index, float value) override;
	void SetRawAnalogs(std::pair<u8, u8>, std::pair<u8, u8>) override {}
	void SetRawPressureButton(u32 index, std::pair<bool, u8> value) override;
	void SetAxisScale(float deadzone, float scale) override;
	float GetVibrationScale(u32) const override { return 0.0f; }
	void SetVibrationScale(u32, float) override {}
	float GetPressureModifier() const override { return 0.0f; }
	void SetPressureModifier(float) override {}
	void SetButtonDeadzone(float deadzone) override { buttonDeadzone = deadzone; }
	void SetAnalogInvertL(bool, bool) override {}
	void SetAnalogInvertR(bool, bool) override {}
	float GetEffectiveInput(u32 index) const override;
	u8 GetRawInput(u32 index) const override;
	// Both sticks always read as centred, matching the constant 0x7F bytes that Poll sends.
	std::pair<u8, u8> GetRawLeftAnalog() const override { return {0x7F, 0x7F}; }
	std::pair<u8, u8> GetRawRightAnalog() const override { return {0x7F, 0x7F}; }
	u32 GetButtons() const override { return buttonBits; }
	// This is the bar's raw reading, which falls as it is pressed: 127 is untouched and 0 fully
	// down.
	u8 GetPressure(u32 index) const override { return index == WHAMMY ? whammy : 0; }
	bool IsAnalogLightEnabled() const override { return analogLight; }
	bool IsAnalogLocked() const override { return analogLocked; }
	bool Freeze(StateWrapper& sw) override;
	u8 SendCommandByte(u8 commandByte) override;

private:
	// Active low: a set bit means released, so all ones is a guitar with nothing held.
	u32 buttonBits = 0xFFFFFFFFu;
	// Stays within 0 to 127, because Set clamps at both ends.
	u8 whammy = 127;
	bool queryIndex = false;
	float axisScale = 1.0f;
	float axisDeadzone = 0.0f;
	float buttonDeadzone = 0.0f;

	u8 Poll(u8 commandByte, u64 n);
	u8 Command(u8 commandByte, u64 n);
	bool FreezeFields(StateWrapper& sw);
};
