// The input-source base: the default two-motor update, the controller key makers and the inversion
// switch.
#include "wexlo/Input/InputSource.h"

#include "wexlo/config/Host.h"

// Supplies what input sources share: splitting a two-motor update into single ones, packing
// controller elements into binding keys, and reading the inversion switch.
InputSource::InputSource() = default;

InputSource::~InputSource() = default;

void InputSource::UpdateMotorState(
	InputBindingKey large_key, InputBindingKey small_key, float large_intensity, float small_intensity)
{
	// The call goes to the source's own single-motor override, so a source that implements only
	// that one still serves both motors.
	if (large_key.bits != 0)
		UpdateMotorState(large_key, large_intensity);
	if (small_key.bits != 0)
		UpdateMotorState(small_key, small_intensity);
}

namespace
{
	InputBindingKey MakeControllerKey(InputSourceType clazz, u32 controller_index, InputElementKind element, u32 code)
	{
		InputBindingKey key;
		// Polarity is not set, so it keeps a fresh key's default, for axes too.
		key.set_source(clazz).set_device(controller_index).set_element(element).set_code(code);
		return key;
	}
} // namespace

InputBindingKey InputSource::MakeGenericControllerAxisKey(InputSourceType clazz, u32 controller_index, s32 axis_index)
{
	return MakeControllerKey(clazz, controller_index, InputElementKind::Axis, static_cast<u32>(axis_index));
}

InputBindingKey InputSource::MakeGenericControllerButtonKey(InputSourceType clazz, u32 controller_index, s32 button_index)
{
	return MakeControllerKey(clazz, controller_index, InputElementKind::Button, static_cast<u32>(button_index));
}

InputBindingKey InputSource::MakeGenericControllerHatKey(
	InputSourceType clazz, u32 controller_index, s32 hat_index, u8 hat_direction, u32 num_directions)
{
	// With 4 directions, direction 2 of hat 1 gives 1 * 4 + 2 = 6; a direction of 4 or more would
	// land on the next hat's codes.
	const u32 code = static_cast<u32>(hat_index) * num_directions + hat_direction;
	return MakeControllerKey(clazz, controller_index, InputElementKind::Hat, code);
}

bool InputSource::ShouldIgnoreInversion()
{
	return Host::GetBaseBoolSettingValue("InputSources", "IgnoreInversion", false);
}
