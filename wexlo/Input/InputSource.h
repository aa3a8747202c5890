// The base of a host input back end: it owns a family of host devices, reports their buttons, axes
// and hats as binding keys, reads and writes its half of binding text, lists its devices and motors,
// maps a device onto the generic pad and drives force feedback. The input manager keeps at most one
// per source type; keyboard and pointer keys have none and are handled by the manager itself.
#pragma once

#include "common/SmallString.h"
#include "common/Types.h"
#include "wexlo/Input/InputManager.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SettingsInterface;

class InputSource
{
public:
	InputSource();
	virtual ~InputSource();

	// The settings lock is held on entry and on return; a source may release it while it works.
	virtual bool Initialize(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock) = 0;
	virtual void UpdateSettings(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock) = 0;
	virtual bool ReloadDevices() = 0;
	virtual void Shutdown() = 0;
	virtual bool IsInitialized() = 0;
	virtual void PollEvents() = 0;

	// The two halves of a binding part; no key when the text is not this source's.
	virtual std::optional<InputBindingKey> ParseKeyString(std::string_view device, std::string_view binding) = 0;
	// display: the form shown to users rather than the stored one; migration: keep the inversion mark
	// even while inversion is ignored.
	virtual SmallStackString<64> ConvertKeyToString(InputBindingKey key, bool display, bool migration) = 0;
	// Icon-font text for a key; empty when it has none.
	virtual SmallStackString<64> ConvertKeyToIcon(InputBindingKey key) = 0;

	// (identifier, display name) of every open device.
	virtual std::vector<std::pair<std::string, std::string>> EnumerateDevices() = 0;
	// Every motor or haptic key that can be driven.
	virtual std::vector<InputBindingKey> EnumerateMotors() = 0;
	// Appends the default binding of each generic pad input the device serves; false when the device
	// is unknown or has no mapping.
	virtual bool GetGenericBindingMapping(std::string_view device, InputManager::GenericInputBindingMapping* mapping) = 0;
	virtual InputLayout GetControllerLayout(u32 index) = 0;

	// Intensities run from 0 to 1.
	virtual void UpdateMotorState(InputBindingKey key, float intensity) = 0;
	// Both motors at once; by default each key that is not all zero gets its own update, the large
	// motor first.
	virtual void UpdateMotorState(
		InputBindingKey large_key, InputBindingKey small_key, float large_intensity, float small_intensity);

	// Keys of a controller's elements. Only the low 4 bits of the source type and the low 8 bits of the
	// controller index are kept: wider values are cut, not refused.
	static InputBindingKey MakeGenericControllerAxisKey(InputSourceType clazz, u32 controller_index, s32 axis_index);
	static InputBindingKey MakeGenericControllerButtonKey(InputSourceType clazz, u32 controller_index, s32 button_index);
	// The code is hat_index * num_directions + hat_direction, in 32-bit arithmetic.
	static InputBindingKey MakeGenericControllerHatKey(
		InputSourceType clazz, u32 controller_index, s32 hat_index, u8 hat_direction, u32 num_directions);

	// Whether inversion marks of raw axes are dropped from stored bindings ("InputSources" /
	// "IgnoreInversion" of the base settings, false when absent); read afresh on every call.
	static bool ShouldIgnoreInversion();
};
