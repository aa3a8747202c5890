// The host input manager and its text of bindings: binding text read into keys (the key record is the
// configuration's, wexlo/config/InputBindingKey.h) and keys written back (stored and shown), the
// intercept hook through which one capture sees every event first, and the slots of the input sources.
#pragma once

#include "common/SmallString.h"
#include "common/Types.h"
class SettingsInterface;
class InputSource;
#include "wexlo/config/InputBindingInfo.h"
#include "wexlo/config/InputBindingKey.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the intercept hook makes of one event: whether it goes on to the interface and the bindings,
// and whether the hook stays installed.
namespace InputInterceptHook
{
	enum class CallbackResult : u8
	{
		Stop = 0,
		Continue = 1,
		RemoveHookAndStop = 2,
		RemoveHookAndContinue = 3,
	};
	using Callback = std::function<CallbackResult(InputBindingKey key, float value)>;
} // namespace InputInterceptHook

namespace InputManager
{
	// Binding text: a chord of parts joined by "&", each "{source}/{element}". The source decides who
	// reads the element: "Keyboard" the host's key names, "Pointer-{n}" this manager, anything else
	// the SDL source.

	// The non-empty parts of a chord, without surrounding white space. A final part of one character
	// is dropped, and so is a binding of one character.
	std::vector<std::string_view> SplitChord(std::string_view binding);

	// One part into a key; no key for text that names no input (a part without "/" is logged).
	std::optional<InputBindingKey> ParseInputBindingKey(std::string_view part);

	// The stored text of one key, or of a chord (" & " between the keys, in their order). For the
	// whole-device types (Pointer, Device) the first key names its device alone. A key whose source
	// cannot print it gives no text, and a chord with such a key gives none as a whole.
	std::string ConvertInputBindingKeyToString(InputBindingInfo::Type type, InputBindingKey key, bool migration);
	std::string ConvertInputBindingKeysToString(InputBindingInfo::Type type, const InputBindingKey* keys, size_t count, bool migration);

	// Replaces a stored binding by the text shown to the user (parts joined by " + ", glyphs where a
	// source has them and use_icons is set). True when it changed anything; unknown parts stay as they
	// are, and a binding of unknown parts alone is left untouched.
	bool PrettifyInputBinding(SmallStringBase& binding, bool use_icons);

	const char* InputSourceToString(InputSourceType clazz);
	bool GetInputSourceDefaultEnabled(InputSourceType type);

	// The user's preferred style of pad button glyphs (Unknown: follow the pad that was used).
	InputLayout GetGamepadIconPreference();
	void SetGamepadIconPreference(InputLayout layout);

	// The input sources and bindings (wexlo/emu/MachineUnits.cpp): no host input source exists in this
	// library, so reloading and polling find nothing.
	void ReloadSources(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock);
	void ReloadBindings(SettingsInterface& si, SettingsInterface& binding_si, SettingsInterface& hotkey_binding_si,
		bool is_binding_profile, bool is_hotkey_profile);
	void PollSources();

	// Reports one event of a host input: a button 1 pressed, 0 released, an axis -1 to 1. The hook
	// sees it first, under the hook mutex, on the reporting thread. True when something took the
	// event; with no bindings in this library only the hook can.
	bool InvokeEvents(InputBindingKey key, float value, GenericInputBinding generic = GenericInputBinding::Unknown,
		GenericInputBinding negative = GenericInputBinding::Unknown, GenericInputBinding positive = GenericInputBinding::Unknown);

	// Installs the one hook, dropping any other (an empty function leaves none), or only drops it.
	// Both wait for a hook that is running: the hook mutex is held while it runs, so a hook must not
	// call them, and what it locks must never be held around them.
	void SetHook(InputInterceptHook::Callback hook);
	void RemoveHook();

	// The connected host input devices as (identifier, display name), and the binding of each generic
	// pad input a device offers, as (generic input, binding text). This library has no host input
	// sources of its own: the devices are those of the source a host installs, and only the
	// keyboard, which every host has, maps without one.
	using DeviceList = std::vector<std::pair<std::string, std::string>>;
	using GenericInputBindingMapping = std::vector<std::pair<GenericInputBinding, std::string>>;
	DeviceList EnumerateDevices();
	GenericInputBindingMapping GetGenericBindingMapping(std::string_view device);

	// The pointer's last absolute position: no host pointer reports one here.
	inline std::pair<float, float> GetPointerAbsolutePosition(u32)
	{
		return {0.0f, 0.0f};
	}

	namespace Internal
	{
		// Where the devices come from (empty functions: no source). Either may be called on any thread.
		struct DeviceSource
		{
			std::function<DeviceList()> enumerate;
			std::function<GenericInputBindingMapping(std::string_view device)> mapping;
		};
		void SetDeviceSource(DeviceSource source);

		// The source object of each type (only SDL is ever filled). Read without a lock: replace one only
		// while nothing parses, prints or reports keys. Returns the source it replaced.
		std::unique_ptr<InputSource> SetInputSource(InputSourceType type, std::unique_ptr<InputSource> source);
		InputSource* GetInputSource(InputSourceType type);
	} // namespace Internal
} // namespace InputManager
