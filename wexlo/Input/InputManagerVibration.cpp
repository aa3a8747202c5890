// Vibration of the pads' and USB devices' motors: intensities sent when they change, motors stopped
// while the machine pauses, and running motors resent every half second (some controllers stop a
// motor that hears nothing for a while).
#include "wexlo/Input/InputManager.h"

#include "wexlo/Input/InputManagerTables.h"
#include "wexlo/Input/InputSource.h"

#include "common/Timer.h"

#include <algorithm>

namespace
{
	constexpr double REFRESH_SECONDS = 0.5;

	using Motor = InputManager::PadVibrationBinding::Motor;

	bool IsRefreshDue(const Motor& motor, u64 now)
	{
		return Common::Timer::ConvertValueToSeconds(now - motor.last_update_time) >= REFRESH_SECONDS;
	}

	void Send(Motor& motor, float intensity, u64 now)
	{
		motor.last_update_time = now;
		motor.source->UpdateMotorState(motor.binding, intensity);
	}
} // namespace

void InputManager::SetPadVibrationIntensity(u32 pad_index, float large_or_single_motor_intensity, float small_motor_intensity)
{
	const float large = large_or_single_motor_intensity;
	const float small = small_motor_intensity;
	for (PadVibrationBinding& pad : Internal::Tables().vibration)
	{
		if (pad.pad_index != pad_index)
			continue;
		Motor& first = pad.motors[0];
		Motor& second = pad.motors[1];
		if (first.last_intensity == large && second.last_intensity == small)
			continue;

		const u64 now = Internal::Now();
		if (pad.AreMotorsCombined())
		{
			if (first.source)
				Send(first, std::max(large, small), now);
		}
		else if (first.source && first.source == second.source)
		{
			first.last_update_time = now;
			first.source->UpdateMotorState(first.binding, second.binding, large, small);
		}
		else
		{
			if (first.source && first.last_intensity != large)
				Send(first, large, now);
			if (second.source && second.last_intensity != small)
				Send(second, small, now);
		}
		first.last_intensity = large;
		second.last_intensity = small;
	}
}

void InputManager::PauseVibration()
{
	for (PadVibrationBinding& pad : Internal::Tables().vibration)
	{
		for (Motor& motor : pad.motors)
		{
			if (!motor.source || motor.last_intensity == 0.0f)
				continue;
			// The intensity is kept: the refresh finds the update long past and restarts the motor.
			motor.last_update_time = 0;
			motor.source->UpdateMotorState(motor.binding, 0.0f);
		}
	}
}

void InputManager::Internal::RefreshVibration()
{
	std::vector<PadVibrationBinding>& vibration = Tables().vibration;
	if (vibration.empty())
		return;
	const u64 now = Now();
	for (PadVibrationBinding& pad : vibration)
	{
		if (pad.AreMotorsCombined())
		{
			Motor& first = pad.motors[0];
			const float intensity = std::max(first.last_intensity, pad.motors[1].last_intensity);
			if (first.source && IsRefreshDue(first, now) && intensity != 0.0f)
				Send(first, intensity, now);
			continue;
		}
		for (Motor& motor : pad.motors)
		{
			if (motor.source && motor.last_intensity != 0.0f && IsRefreshDue(motor, now))
				Send(motor, motor.last_intensity, now);
		}
	}
}
