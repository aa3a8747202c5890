// What every controller on one of the eight pad positions shares: the transfer position, the mode
// byte, the per-input values and the operations through which the serial controllers, the host
// input and input recording reach it.
#pragma once

#include "common/Types.h"
#include "wexlo/config/ConfigDevices.h"

#include <array>
#include <utility>

class StateWrapper;

namespace Pad
{
	struct ControllerInfo;
}

class PadBase
{
public:
	// Further transfers during which the pad answers as absent (the SIO2 controller counts them down).
	u64 ejectCountdown = 0;

	PadBase(u8 unifiedSlot, u64 ejectTicks);
	virtual ~PadBase();

	// The serial controllers call this before the command byte of every transfer.
	void SoftReset() { bytesReceived = 1; }
	u8 GetPadIndex() const { return padIndex; }

	virtual Pad::ControllerType GetType() const = 0;
	virtual const Pad::ControllerInfo& GetInfo() const = 0;
	virtual void Set(u32 index, float value) = 0;
	virtual void SetRawAnalogs(std::pair<u8, u8> left, std::pair<u8, u8> right) = 0;
	virtual void SetRawPressureButton(u32 index, std::pair<bool, u8> value) = 0;
	virtual void SetAxisScale(float deadzone, float scale) = 0;
	virtual float GetVibrationScale(u32 motor) const = 0;
	virtual void SetVibrationScale(u32 motor, float scale) = 0;
	virtual float GetPressureModifier() const = 0;
	virtual void SetPressureModifier(float mod) = 0;
	virtual void SetButtonDeadzone(float deadzone) = 0;
	virtual void SetAnalogInvertL(bool x, bool y) = 0;
	virtual void SetAnalogInvertR(bool x, bool y) = 0;
	virtual float GetEffectiveInput(u32 index) const = 0;
	virtual u8 GetRawInput(u32 index) const = 0;
	virtual std::pair<u8, u8> GetRawLeftAnalog() const = 0;
	virtual std::pair<u8, u8> GetRawRightAnalog() const = 0;
	virtual u32 GetButtons() const = 0;
	virtual u8 GetPressure(u32 index) const = 0;
	virtual bool IsAnalogLightEnabled() const = 0;
	virtual bool IsAnalogLocked() const = 0;
	// Saves or restores the fields below. A restored position other than this pad's own, or a block
	// that does not read, is refused: the pad keeps its state and the call answers false.
	virtual bool Freeze(StateWrapper& sw);
	virtual u8 SendCommandByte(u8 commandByte) = 0;

protected:
	std::array<u8, 32> inputValues{};
	u8 padIndex = 0;
	bool inConfigMode = false;
	u8 modeId = 0;
	u8 currentCommand = 0;
	u64 bytesReceived = 0;
	bool analogLight = false;
	bool analogLocked = false;

	// The base fields through the wrapper, without the position check (the models' restores read
	// into a copy first, so that a refused block leaves the pad as it was).
	bool FreezeBase(StateWrapper& sw);
};
