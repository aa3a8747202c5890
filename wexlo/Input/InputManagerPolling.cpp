// One poll of the input sources: the SDL source's events, pointer 0's accumulated movement turned into
// axis events (speed, inertia, dead zone) and raw movement for USB pointers, and the vibration refresh
// while the machine runs.
#include "wexlo/Input/InputManager.h"

#include "wexlo/Input/InputManagerTables.h"
#include "wexlo/Input/InputSource.h"

#include <algorithm>

namespace
{
	using namespace InputManager;

	// The value pointer axis i reports for a movement of delta units; nothing when the interface took
	// the wheel movement.
	std::optional<float> PointerAxisValue(u32 axis, InputBindingKey key, float delta)
	{
		if (axis >= 2)
		{
			const auto& sink = Internal::UI().pointer_axis;
			if (delta != 0.0f && sink && sink(key, delta))
				return std::nullopt;
			return std::clamp(delta, -1.0f, 1.0f);
		}

		PointerSettings& pointer = Internal::Tables().pointer;
		const float v = delta * pointer.speed[axis] + pointer.residual[axis];
		const float c = std::clamp(v, -1.0f, 1.0f);
		pointer.residual[axis] = (v - c) * pointer.inertia;
		float out = c * pointer.scale[axis];
		if (out > 0.0f)
			out += pointer.dead_zone[axis];
		else if (out < 0.0f)
			out -= pointer.dead_zone[axis];
		return out;
	}

	void PollPointer()
	{
		PointerState& state = Internal::Pointer();
		const BindingTables& tables = Internal::Tables();
		for (u32 axis = 0; axis < NUM_POINTER_AXES; axis++)
		{
			InputBindingKey key;
			key.set_source(InputSourceType::Pointer).set_device(0).set_element(InputElementKind::Axis).set_code(axis);
			const float delta = static_cast<float>(state.accumulated[axis].exchange(0, std::memory_order_acq_rel)) / 65536.0f;

			const std::optional<float> out = PointerAxisValue(axis, key, delta);
			if (!out)
				continue;
			if (*out != state.last_value[axis])
			{
				state.last_value[axis] = *out;
				Internal::ProcessEvent(key, *out, false);
			}
			if (delta != 0.0f)
			{
				for (const auto& [pointer, callback] : tables.pointer_callbacks)
				{
					if (pointer == 0)
						callback(key, delta);
				}
			}
		}
	}
} // namespace

void InputManager::PollSources()
{
	if (InputSource* sdl = Internal::InitializedSDLSource())
		sdl->PollEvents();

	PollPointer();

	const auto& running = Internal::VM().is_running;
	if (running && running())
		Internal::RefreshVibration();
}
