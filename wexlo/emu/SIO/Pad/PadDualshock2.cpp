/*
 * Emulates a DualShock 2 between host input and the console's serial transfers. Set turns host
 * values into stored pressures, active-low button bits and four stick bytes, and Poll later sends
 * these out. SendCommandByte is the console's side: it numbers each byte of a transfer and passes
 * it to the handler of the current command, most of which hand this pad's fields to the shared
 * Pad::Model functions. SoftReset must come before each transfer, because the handlers choose
 * their answer by that byte number. Freeze saves the console-side configuration and leaves the
 * live input out.
 */
#include "wexlo/emu/SIO/Pad/PadDualshock2.h"

#include "common/Console.h"
#include "wexlo/StateWrapper.h"
#include "wexlo/config/Host.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/SIO/Pad/PadModel.h"
#include "wexlo/emu/SIO/Sio.h"
#include "wexlo/osd/HostOSD.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace
{
	using Pad::Model::MODE_ANALOG;
	using Pad::Model::MODE_DIGITAL;
	using Pad::Model::MODE_DS2_NATIVE;

	constexpr u32 BIT_ANALOG = 1u << 16;
	// Like the other button bits, it is clear while the button is held. It lies above the sixteen
	// bits Poll sends, so Set can consult it without the console seeing it.
	constexpr u32 BIT_PRESSURE = 1u << 17;

	// The pressures a native-mode poll sends after the sticks, in order.
	constexpr u32 PRESSURE_ORDER[] = {PadDualshock2::PAD_RIGHT, PadDualshock2::PAD_LEFT, PadDualshock2::PAD_UP,
		PadDualshock2::PAD_DOWN, PadDualshock2::PAD_TRIANGLE, PadDualshock2::PAD_CIRCLE, PadDualshock2::PAD_CROSS,
		PadDualshock2::PAD_SQUARE, PadDualshock2::PAD_L1, PadDualshock2::PAD_R1, PadDualshock2::PAD_L2, PadDualshock2::PAD_R2};

	// The buttons whose stored pressure follows the modifier.
	constexpr u32 MODIFIED_BUTTONS[] = {PadDualshock2::PAD_UP, PadDualshock2::PAD_RIGHT, PadDualshock2::PAD_DOWN,
		PadDualshock2::PAD_LEFT, PadDualshock2::PAD_TRIANGLE, PadDualshock2::PAD_CIRCLE, PadDualshock2::PAD_CROSS,
		PadDualshock2::PAD_SQUARE, PadDualshock2::PAD_SELECT, PadDualshock2::PAD_START, PadDualshock2::PAD_L1,
		PadDualshock2::PAD_R1, PadDualshock2::PAD_L3, PadDualshock2::PAD_R3, PadDualshock2::PAD_ANALOG};

	using Pad::Model::AckOff;
	using Pad::Model::LargeMotorName;
	using Pad::Model::MaskName;
	using Pad::Model::SmallMotorName;
	using Pad::Model::ToByte;

	// One axis byte from its positive and negative half axes: full positive 0xFF, full negative 0x00,
	// rest 0x7F.
	u8 AxisByte(u8 positive, u8 negative)
	{
		// The positive half wins when both are pressed. Adding one before halving keeps the
		// smallest press off the rest value: 1 gives 128 and 255 gives 255. On the negative side 0
		// gives 127, 128 gives 63 and 255 gives 0.
		if (positive != 0)
			return static_cast<u8>(((positive + 1) >> 1) + 127);
		return static_cast<u8>((255 - negative) >> 1);
	}
} // namespace

PadDualshock2::PadDualshock2(u8 unifiedSlot, u64 ejectTicks)
	: PadBase(unifiedSlot, ejectTicks)
{
	// Matches analogLight, which starts off; ToggleAnalog changes the two together.
	modeId = MODE_DIGITAL;
}

PadDualshock2::~PadDualshock2() = default;

const Pad::ControllerInfo& PadDualshock2::GetInfo() const
{
	// The dereference relies on the controller table holding a DualShock 2 record.
	return *Pad::GetControllerInfo(Pad::ControllerType::DualShock2);
}

void PadDualshock2::ConfigLog() const
{
	const auto [port, slot] = sioConvertPadToPortAndSlot(padIndex);
	Console.WriteLn("Pad: DS2 Config Finished - P%u/S%u - AL: %s - AB: %s - VS: %s - VL: %s - RB: %s (0x%08X)", port + 1,
		slot + 1, analogLight ? "On" : "Off", analogLocked ? "Locked" : "Usable", SmallMotorName(smallMotorSource),
		LargeMotorName(largeMotorSource), MaskName(responseBytesMask), responseBytesMask);
}

u8 PadDualshock2::Mode40(u64 n)
{
	return Pad::Model::Answer40(n);
}

u8 PadDualshock2::Mode41(u64 n)
{
	return Pad::Model::Answer41(n, modeId);
}

void PadDualshock2::UpdateVibration(u8 commandByte)
{
	Pad::Model::UpdateVibration(padIndex, commandByte, motorBytes[0], smallMotorSource, largeMotorSource, vibrationScale);
}

u8 PadDualshock2::Poll(u8 commandByte, u64 n)
{
	switch (n)
	{
		// The first motor byte is only stored. Vibration is updated on the next byte, when both
		// are known.
		case 3: motorBytes[0] = commandByte; return static_cast<u8>(buttonBits >> 8);
		case 4:
			motorBytes[1] = commandByte;
			UpdateVibration(commandByte);
			if (modeId == MODE_DIGITAL)
				AckOff();
			return static_cast<u8>(buttonBits);
		case 5: return rightX;
		case 6: return rightY;
		case 7: return leftX;
		case 8: AckOff(); return leftY;
		default: break;
	}
	if (n >= 9 && n <= 20)
	{
		// Bytes 9 to 20 map to the twelve entries of the order table: 9 sends the right button's
		// pressure and 20 that of R2.
		const u32 index = PRESSURE_ORDER[n - 9];
		// The button bit decides, not the pressure: SetRawPressureButton can store a pressure
		// together with a released state, and such a button must send 0.
		const bool pressed = (buttonBits & (1u << bitmaskMapping[index])) == 0;
		return pressed ? inputValues[index] : 0;
	}
	Console.Warning("%s(%02X) Did not reach a valid return path! Returning zero as a failsafe!", "Poll", commandByte);
	return 0x00;
}

u8 PadDualshock2::Config(u8 commandByte, u64 n)
{
	// The test of `n` comes first, so the mode switch is attempted on byte 3 alone.
	if (n == 3 && Pad::Model::EnterOrLeaveConfig(commandByte, inConfigMode))
		ConfigLog();
	Pad::Model::ConfigAck(n, inConfigMode, modeId);
	return 0x00;
}

u8 PadDualshock2::Mode44(u8 commandByte, u64 n)
{
	return Pad::Model::Answer44(commandByte, n, analogLight, analogLocked, modeId, true);
}

u8 PadDualshock2::Mode45(u64 n)
{
	// The third value reports the analog light; the others are fixed.
	return Pad::Model::Answer45({0x03, 0x02, static_cast<u8>(analogLight ? 0x01 : 0x00), 0x02, 0x01, 0x00}, n, true);
}

u8 PadDualshock2::Mode46(u8 commandByte, u64 n)
{
	return Pad::Model::Answer46(commandByte, n, queryIndex, false, true);
}

u8 PadDualshock2::Mode47(u64 n)
{
	return Pad::Model::Answer47(n, true);
}

u8 PadDualshock2::Mode4C(u8 commandByte, u64 n)
{
	return Pad::Model::Answer4C(commandByte, n, queryIndex, true);
}

u8 PadDualshock2::Mode4D(u8 commandByte, u64 n)
{
	return Pad::Model::Answer4D(commandByte, n, smallMotorSource, largeMotorSource, true);
}

u8 PadDualshock2::Mode4F(u8 commandByte, u64 n)
{
	return Pad::Model::Answer4F(commandByte, n, responseBytesMask, analogLight, modeId);
}

u8 PadDualshock2::SendCommandByte(u8 commandByte)
{
	// SoftReset sets the counter to 1, so the command byte is number 1 and the handlers' first
	// parameter byte is number 3.
	const u64 n = bytesReceived++;
	u8 answer = 0;
	if (Pad::Model::FrameByte(n, commandByte, inConfigMode, modeId, currentCommand, answer))
		return answer;

	// The poll is taken before the length check below because its answer runs on to byte 20, while
	// the other commands end at byte 8.
	if (currentCommand == 0x42)
		return Poll(commandByte, n);
	if (n > 8)
		return currentCommand == 0x4D ? 0xFF : 0x00;
	switch (currentCommand)
	{
		case 0x40: return Mode40(n);
		case 0x41: return Mode41(n);
		case 0x43: return Config(commandByte, n);
		case 0x44: return Mode44(commandByte, n);
		case 0x45: return Mode45(n);
		case 0x46: return Mode46(commandByte, n);
		case 0x47: return Mode47(n);
		case 0x4C: return Mode4C(commandByte, n);
		case 0x4D: return Mode4D(commandByte, n);
		case 0x4F: return Mode4F(commandByte, n);
		default: return 0x00;
	}
}

void PadDualshock2::SetStickFromHalfAxes(bool right)
{
	const u32 base = right ? PAD_R_UP : PAD_L_UP;
	const bool invert_x = right ? invertRightX : invertLeftX;
	const bool invert_y = right ? invertRightY : invertLeftY;
	// Relies on each stick's half axes being enumerated as up, right, down, left.
	const u8 up = inputValues[base], rgt = inputValues[base + 1], down = inputValues[base + 2], left = inputValues[base + 3];
	const u8 px = invert_x ? left : rgt, mx = invert_x ? rgt : left;
	// Down is the positive direction of Y, so a full push up gives 0x00 unless the axis is
	// inverted.
	const u8 py = invert_y ? up : down, my = invert_y ? down : up;
	u8 x = AxisByte(px, mx);
	u8 y = AxisByte(py, my);

	if (axisDeadzone > 0.0f)
	{
		// The positive half wins here as in AxisByte, so the radius describes the same position as
		// the bytes. An axis at rest gives -0.0, which still passes the >= 0 test below.
		const float fx = px != 0 ? px / 255.0f : -(mx / 255.0f);
		const float fy = py != 0 ? py / 255.0f : -(my / 255.0f);
		if (fx != 0.0f || fy != 0.0f)
		{
			// Each component against the deadzone's at the stick's angle (x <= d cos, y <= d sin, strictly
			// on the negative side) is the radius against the deadzone; taken as the radius, a stick on
			// an axis is not pushed out by the rounding of cos and sin there.
			const float r = std::hypot(fx, fy);
			// The deadzone is round: two halves at 64 are about 0.25 each but 0.355 together,
			// which is outside a deadzone of 0.3. Outside it the bytes are kept as they are,
			// without rescaling.
			const bool inside = (fx >= 0.0f && fy >= 0.0f) ? r <= axisDeadzone : r < axisDeadzone;
			if (inside)
				x = y = 0x7F;
		}
	}

	if (right)
	{
		rightX = x;
		rightY = y;
	}
	else
	{
		leftX = x;
		leftY = y;
	}
}

void PadDualshock2::ToggleAnalog()
{
	analogLight = !analogLight;
	// Native mode is left in either direction, as only the analog or the digital mode is set here.
	modeId = analogLight ? MODE_ANALOG : MODE_DIGITAL;
	const auto [port, slot] = sioConvertPadToPortAndSlot(padIndex);
	const char* text =
		analogLight ? "Analog light is now on for port {0} / slot {1}" : "Analog light is now off for port {0} / slot {1}";
	// The key carries port and slot, which gives each pad a message of its own. The translated
	// text is known only at run time, hence fmt::runtime.
	Host::AddKeyedOSDMessage(fmt::format("PadAnalogButtonChange{}{}", port, slot),
		fmt::format(fmt::runtime(Host::TranslateToStringView("Pad", text)), port + 1, slot + 1), 5.0f);
}

void PadDualshock2::Set(u32 index, float value)
{
	if (index >= LENGTH)
		return;

	// Relies on the enumeration's order: indices from PAD_L_UP on are half axes, and those from
	// PAD_R_UP on belong to the right stick.
	if (index >= PAD_L_UP)
	{
		inputValues[index] = ToByte(value * axisScale * 255.0f);
		SetStickFromHalfAxes(index >= PAD_R_UP);
		return;
	}

	const u32 bit = 1u << bitmaskMapping[index];
	if (index == PAD_L2 || index == PAD_R2)
	{
		// The triggers ignore the pressure modifier, which is why MODIFIED_BUTTONS leaves them
		// out. With a deadzone of 0.1, a value of 0.05 counts as released.
		float v = std::clamp(value, 0.0f, 1.0f);
		if (buttonDeadzone > 0.0f && v < buttonDeadzone)
			v = 0.0f;
		inputValues[index] = ToByte(v * 255.0f);
		if (v > 0.0f)
			buttonBits &= ~bit;
		else
			buttonBits |= bit;
		return;
	}

	const float k = (buttonBits & BIT_PRESSURE) ? 1.0f : pressureModifier;
	const float v = value < buttonDeadzone ? 0.0f : value;
	inputValues[index] = ToByte(k * v * 255.0f);
	if (v > 0.0f)
		buttonBits &= ~bit;
	else
		buttonBits |= bit;

	if (index == PAD_ANALOG && value > 0.0f && !analogToggleHeld)
	{
		analogToggleHeld = true;
		// While the console has the mode locked, the press is noted but changes nothing.
		if (!analogLocked)
			ToggleAnalog();
		return;
	}

	if (index == PAD_PRESSURE)
	{
		// The pressure button's bit was updated just above, so a set bit means it was released and
		// the scaling is undone. With a modifier of 0.5, pressing it turns a stored 200 into 0.5 *
		// 200.5 = 100.25 before ToByte. Zeros are skipped, as a factor of 4 would turn the added
		// half into a pressure of 2 on a released button.
		const float f = (buttonBits & BIT_PRESSURE) ? 1.0f / pressureModifier : pressureModifier;
		for (const u32 button : MODIFIED_BUTTONS)
		{
			const u8 p = inputValues[button];
			if (p != 0)
				inputValues[button] = ToByte(f * (p + 0.5f));
		}
	}
	analogToggleHeld = false;
}

void PadDualshock2::SetRawAnalogs(std::pair<u8, u8> left, std::pair<u8, u8> right)
{
	// Goes straight to the stick bytes, past scale, deadzone and inversion. The half axes are not
	// updated, so the next Set on a stick recomputes its bytes from the older halves.
	leftX = left.first;
	leftY = left.second;
	rightX = right.first;
	rightY = right.second;
}

void PadDualshock2::SetRawPressureButton(u32 index, std::pair<bool, u8> value)
{
	if (index >= LENGTH)
		return;
	inputValues[index] = value.second;
	const u32 bit = 1u << bitmaskMapping[index];
	if (value.first)
		buttonBits &= ~bit;
	else
		buttonBits |= bit;
}

void PadDualshock2::SetAxisScale(float deadzone, float scale)
{
	// Stick bytes already computed stay as they are; the new values count from the next Set of a
	// half axis.
	axisDeadzone = deadzone;
	axisScale = scale;
}

float PadDualshock2::GetVibrationScale(u32 motor) const
{
	return motor < vibrationScale.size() ? vibrationScale[motor] : 0.0f;
}

void PadDualshock2::SetVibrationScale(u32 motor, float scale)
{
	if (motor < vibrationScale.size())
		vibrationScale[motor] = scale;
}

void PadDualshock2::SetAnalogInvertL(bool x, bool y)
{
	invertLeftX = x;
	invertLeftY = y;
}

void PadDualshock2::SetAnalogInvertR(bool x, bool y)
{
	invertRightX = x;
	invertRightY = y;
}

float PadDualshock2::GetEffectiveInput(u32 index) const
{
	// Rest is 127, with 127 steps below and 128 above, so each side has its own divisor: 0 gives
	// -1, 191 gives 0.5 and 255 gives 1. Up and left therefore come back negative. Buttons return
	// their stored byte, 0 to 255, unscaled.
	const auto negative = [](u8 a) { return a < 127 ? -(127 - a) / 127.0f : 0.0f; };
	const auto positive = [](u8 a) { return a >= 128 ? (a - 127) / 128.0f : 0.0f; };
	switch (index)
	{
		case PAD_L_UP: return negative(leftY);
		case PAD_L_RIGHT: return positive(leftX);
		case PAD_L_DOWN: return positive(leftY);
		case PAD_L_LEFT: return negative(leftX);
		case PAD_R_UP: return negative(rightY);
		case PAD_R_RIGHT: return positive(rightX);
		case PAD_R_DOWN: return positive(rightY);
		case PAD_R_LEFT: return negative(rightX);
		default: return index < LENGTH ? static_cast<float>(inputValues[index]) : 0.0f;
	}
}

u8 PadDualshock2::GetRawInput(u32 index) const
{
	return index < inputValues.size() ? inputValues[index] : 0;
}

u8 PadDualshock2::GetPressure(u32 index) const
{
	// Both halves of an axis answer with the whole axis byte, so a stick at rest gives 0x7F rather
	// than 0.
	switch (index)
	{
		case PAD_L_UP:
		case PAD_L_DOWN: return leftY;
		case PAD_L_RIGHT:
		case PAD_L_LEFT: return leftX;
		case PAD_R_UP:
		case PAD_R_DOWN: return rightY;
		case PAD_R_RIGHT:
		case PAD_R_LEFT: return rightX;
		default: return index < inputValues.size() ? inputValues[index] : 0;
	}
}

bool PadDualshock2::FreezeFields(StateWrapper& sw)
{
	if (!FreezeBase(sw) || !sw.DoMarker("PadDualshock2"))
		return false;
	// The order of these calls is the layout of the saved block, for reading as well as writing.
	// The light and the lock are base-class fields, but FreezeBase does not cover them.
	sw.Do(&analogLight);
	sw.Do(&analogLocked);
	sw.Do(&analogToggleHeld);
	sw.Do(&queryIndex);
	sw.Do(&responseBytesMask);
	sw.Do(&motorBytes);
	sw.Do(&smallMotorSource);
	sw.Do(&largeMotorSource);
	return !sw.HasError();
}

bool PadDualshock2::Freeze(StateWrapper& sw)
{
	if (sw.IsWriting())
		return FreezeFields(sw);
	// FreezeFields reads straight into the members, so a block that fails halfway would leave a
	// mix of old and new state. The copy of the whole pad puts everything back.
	const PadDualshock2 before = *this;
	if (FreezeFields(sw))
		return true;
	*this = before;
	return false;
}
