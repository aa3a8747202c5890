// A position with nothing plugged in: every byte of every transfer answers 0xFF.
#pragma once

#include "wexlo/emu/SIO/Pad/PadBase.h"

// Fills a position without a pad, so that callers such as Pad::HasConnectedPad can use the
// position's object without a null check. Freeze is not overridden: an empty position still takes
// its place in the saved state through PadBase.
class PadNotConnected final : public PadBase
{
public:
	using PadBase::PadBase;

	Pad::ControllerType GetType() const override { return Pad::ControllerType::NotConnected; }
	const Pad::ControllerInfo& GetInfo() const override;
	void Set(u32, float) override {}
	void SetRawAnalogs(std::pair<u8, u8>, std::pair<u8, u8>) override {}
	void SetRawPressureButton(u32, std::pair<bool, u8>) override {}
	void SetAxisScale(float, float) override {}
	float GetVibrationScale(u32) const override { return 0.0f; }
	void SetVibrationScale(u32, float) override {}
	float GetPressureModifier() const override { return 0.0f; }
	void SetPressureModifier(float) override {}
	void SetButtonDeadzone(float) override {}
	void SetAnalogInvertL(bool, bool) override {}
	void SetAnalogInvertR(bool, bool) override {}
	float GetEffectiveInput(u32) const override { return 0.0f; }
	u8 GetRawInput(u32) const override { return 0; }
	std::pair<u8, u8> GetRawLeftAnalog() const override { return {0, 0}; }
	std::pair<u8, u8> GetRawRightAnalog() const override { return {0, 0}; }
	// The other way round from a real pad at rest, whose released buttons are set bits: read as a
	// button word, this 0 would mean everything pressed.
	u32 GetButtons() const override { return 0; }
	u8 GetPressure(u32) const override { return 0; }
	bool IsAnalogLightEnabled() const override { return false; }
	bool IsAnalogLocked() const override { return false; }
	// Nothing answers on the line, and no byte is counted.
	u8 SendCommandByte(u8) override { return 0xFF; }
};
