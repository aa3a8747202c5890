// The Pop'n controller: nine coloured buttons with Start and Select, digital framing; the only model
// besides the DualShock 2 that releases the acknowledge line.
#pragma once

#include "wexlo/emu/SIO/Pad/PadBase.h"

#include <array>

class PadPopn final : public PadBase
{
public:
	enum Inputs : u32
	{
		YELLOW_L = 0,
		YELLOW_R,
		BLUE_L,
		BLUE_R,
		WHITE_L,
		WHITE_R,
		GREEN_L,
		GREEN_R,
		RED,
		START,
		SELECT,
		LENGTH,
	};

	static constexpr std::array<u8, LENGTH> bitmaskMapping = {5, 12, 6, 7, 4, 0, 3, 1, 2, 11, 8};

	PadPopn(u8 unifiedSlot, u64 ejectTicks);

	Pad::ControllerType GetType() const override { return Pad::ControllerType::Popn; }
	const Pad::ControllerInfo& GetInfo() const override;
	void Set(u32 index, float value) override;
	void SetRawAnalogs(std::pair<u8, u8>, std::pair<u8, u8>) override {}
	void SetRawPressureButton(u32 index, std::pair<bool, u8> value) override;
	void SetAxisScale(float, float) override {}
	float GetVibrationScale(u32) const override { return 0.0f; }
	void SetVibrationScale(u32, float) override {}
	float GetPressureModifier() const override { return 0.0f; }
	void SetPressureModifier(float) override {}
	void SetButtonDeadzone(float) override {}
	void SetAnalogInvertL(bool, bool) override {}
	void SetAnalogInvertR(bool, bool) override {}
	float GetEffectiveInput(u32 index) const override;
	u8 GetRawInput(u32 index) const override;
	std::pair<u8, u8> GetRawLeftAnalog() const override { return {0x7F, 0x7F}; }
	std::pair<u8, u8> GetRawRightAnalog() const override { return {0x7F, 0x7F}; }
	// Right, Down and Left (bits 13 to 15) are wired as always pressed.
	u32 GetButtons() const override { return buttonBits & ~0xE000u; }
	u8 GetPressure(u32) const override { return 0; }
	bool IsAnalogLightEnabled() const override { return analogLight; }
	bool IsAnalogLocked() const override { return analogLocked; }
	bool Freeze(StateWrapper& sw) override;
	u8 SendCommandByte(u8 commandByte) override;

private:
	u32 buttonBits = 0xFFFFFFFFu;
	// Kept in the state block; nothing sets it.
	bool reserved = false;
	bool queryIndex = false;
	u32 responseBytesMask = 0;

	u8 Poll(u8 commandByte, u64 n);
	u8 Command(u8 commandByte, u64 n);
	bool FreezeFields(StateWrapper& sw);
};
