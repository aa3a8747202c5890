// The DualShock 2: digital, analog and native (pressure) modes, configuration mode, two motors,
// sticks with scale, inversion and a radial deadzone, pressure buttons with a deadzone and a
// modifier, and the analog toggle.
#pragma once

#include "wexlo/emu/SIO/Pad/PadBase.h"
#include "wexlo/emu/SIO/Pad/PadDualshock2Inputs.h"

#include <array>

// Host input arrives through the Set calls and console traffic through SendCommandByte, which
// takes one byte and returns one answer byte; the fields below hold the state of both sides. The
// enumerators come from the second base, so LENGTH and the PAD_ names can be used here
// unqualified.
class PadDualshock2 : public PadBase, public PadDualshock2Inputs
{
public:
	// Motor numbers of the vibration scales: "SmallMotorScale" is motor 0, "LargeMotorScale" motor 1.
	static constexpr u32 SMALL_MOTOR = 0;
	// These numbers index the vibration scales of other pads too: LoadConfig passes them to
	// whichever pad it configures, and Model::UpdateVibration reads the array it is given by them.
	// A pad with motors must therefore keep the small motor's scale at 0 and the large one's at 1.
	static constexpr u32 LARGE_MOTOR = 1;

	// The button word's bit that each input clears while pressed (0 for the stick directions).
	static constexpr std::array<u8, LENGTH> bitmaskMapping = {
		12, 13, 14, 15, 4, 5, 6, 7, 8, 11, 2, 0, 3, 1, 9, 10, 16, 17, 0, 0, 0, 0, 0, 0, 0, 0};

	PadDualshock2(u8 unifiedSlot, u64 ejectTicks);
	~PadDualshock2() override;

	Pad::ControllerType GetType() const override { return Pad::ControllerType::DualShock2; }
	const Pad::ControllerInfo& GetInfo() const override;
	void Set(u32 index, float value) override;
	void SetRawAnalogs(std::pair<u8, u8> left, std::pair<u8, u8> right) override;
	void SetRawPressureButton(u32 index, std::pair<bool, u8> value) override;
	void SetAxisScale(float deadzone, float scale) override;
	float GetVibrationScale(u32 motor) const override;
	void SetVibrationScale(u32 motor, float scale) override;
	float GetPressureModifier() const override { return pressureModifier; }
	void SetPressureModifier(float mod) override { pressureModifier = mod; }
	void SetButtonDeadzone(float deadzone) override { buttonDeadzone = deadzone; }
	void SetAnalogInvertL(bool x, bool y) override;
	void SetAnalogInvertR(bool x, bool y) override;
	float GetEffectiveInput(u32 index) const override;
	u8 GetRawInput(u32 index) const override;
	std::pair<u8, u8> GetRawLeftAnalog() const override { return {leftX, leftY}; }
	std::pair<u8, u8> GetRawRightAnalog() const override { return {rightX, rightY}; }
	u32 GetButtons() const override { return buttonBits; }
	u8 GetPressure(u32 index) const override;
	bool IsAnalogLightEnabled() const override { return analogLight; }
	bool IsAnalogLocked() const override { return analogLocked; }
	bool Freeze(StateWrapper& sw) override;
	u8 SendCommandByte(u8 commandByte) override;

private:
	// Active low: all ones means nothing is held. Pressing PAD_CROSS, input 6 with bit 6, gives
	// 0xFFFFFFBF.
	u32 buttonBits = 0xFFFFFFFFu;
	// 0x7F is the resting position of a stick axis, so a new pad reports both sticks centred.
	u8 leftX = 0x7F;
	u8 leftY = 0x7F;
	u8 rightX = 0x7F;
	u8 rightY = 0x7F;
	bool invertLeftX = false;
	bool invertLeftY = false;
	bool invertRightX = false;
	bool invertRightY = false;
	bool analogToggleHeld = false;
	bool queryIndex = false;
	// Model::Answer4F assembles such a mask from three transfer bytes, lowest first; 0x3F selects
	// analog mode and 0x3FFFF native mode.
	u32 responseBytesMask = 0;
	std::array<u8, 2> motorBytes{};
	float axisScale = 1.0f;
	float axisDeadzone = 0.0f;
	std::array<float, 2> vibrationScale{1.0f, 1.0f};
	// Equals the default LoadConfig uses when the setting is absent.
	float pressureModifier = 0.5f;
	float buttonDeadzone = 0.0f;
	// 0xFF maps no command byte to the motor, and Model::UpdateVibration then keeps it off; 0 and
	// 1 select the first or second motor byte.
	u8 smallMotorSource = 0xFF;
	u8 largeMotorSource = 0xFF;

	void ConfigLog() const;
	u8 Mode40(u64 n);
	u8 Mode41(u64 n);
	u8 Poll(u8 commandByte, u64 n);
	u8 Config(u8 commandByte, u64 n);
	u8 Mode44(u8 commandByte, u64 n);
	u8 Mode45(u64 n);
	u8 Mode46(u8 commandByte, u64 n);
	u8 Mode47(u64 n);
	u8 Mode4C(u8 commandByte, u64 n);
	u8 Mode4D(u8 commandByte, u64 n);
	u8 Mode4F(u8 commandByte, u64 n);
	void UpdateVibration(u8 commandByte);
	void SetStickFromHalfAxes(bool right);
	void ToggleAnalog();
	bool FreezeFields(StateWrapper& sw);
};
