// The host input manager: binding text read into keys (the key record is the configuration's,
// wexlo/config/InputBindingKey.h) and keys written back, the binding tables built from the settings,
// the route of every host input event (intercept hook, on-screen interface, bindings with chords),
// pointer movement, controller vibration and the input sources.
#pragma once

#include "common/SmallString.h"
#include "common/Types.h"
class SettingsInterface;
class InputSource;
#include "wexlo/config/ConfigDevices.h"
#include "wexlo/config/InputBindingInfo.h"
#include "wexlo/config/InputBindingKey.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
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

// One hotkey of a hotkey table: its name (also its settings key in "Hotkeys"), category, display name
// and the handler that receives the binding's state (1 pressed, 0 released, -1 released because the
// interface took the event or a longer chord replaced it). A table ends with a record whose name is null.
struct HotkeyInfo
{
	const char* name;
	const char* category;
	const char* display_name;
	void (*handler)(s32 pressed);
};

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
	std::string ConvertInputBindingKeysToString(
		InputBindingInfo::Type type, const InputBindingKey* keys, size_t count, bool migration);

	// Replaces a stored binding by the text shown to the user (parts joined by " + ", glyphs where a
	// source has them and use_icons is set). True when it changed anything; unknown parts stay as they
	// are, and a binding of unknown parts alone is left untouched.
	bool PrettifyInputBinding(SmallStringBase& binding, bool use_icons);

	const char* InputSourceToString(InputSourceType clazz);
	bool GetInputSourceDefaultEnabled(InputSourceType type);

	// The user's preferred style of pad button glyphs (Unknown: follow the pad that was used).
	InputLayout GetGamepadIconPreference();
	void SetGamepadIconPreference(InputLayout layout);

	// The hotkeys of every hotkey table, in table order (the common ones, the graphics ones, the host's).
	std::vector<const HotkeyInfo*> GetHotkeyList();

	// Rebuilds every binding table from the settings. si is the whole layered settings; binding_si holds
	// the pad and USB bindings, hotkey_binding_si the hotkey bindings; the flags say whether those come
	// from an input profile, which decides where bindings rewritten from an old spelling are saved. Runs
	// under the host settings lock, never while events are being processed.
	void ReloadBindings(SettingsInterface& si, SettingsInterface& binding_si, SettingsInterface& hotkey_binding_si,
		bool is_binding_profile, bool is_hotkey_profile);

	// Creates, starts, updates or shuts down the SDL source as "InputSources"/"SDL" says. Called with the
	// host settings lock held in settings_lock; the lock is released only while the source shuts down.
	void ReloadSources(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock);

	// One poll of the CPU thread: the SDL source's events, the pointer's accumulated movement and, while
	// the machine runs, the twice-a-second refresh of running motors.
	void PollSources();

	// Reports one event of a host input: a button 1 pressed, 0 released, an axis -1 to 1. The hook sees
	// it first, under the hook mutex, on the reporting thread; then the on-screen interface; then the
	// bindings. generic names the pad input of a button, negative and positive those of an axis's halves;
	// Unknown looks them up in the generic maps. True when something took the event.
	bool InvokeEvents(InputBindingKey key, float value, GenericInputBinding generic = GenericInputBinding::Unknown,
		GenericInputBinding negative = GenericInputBinding::Unknown, GenericInputBinding positive = GenericInputBinding::Unknown);

	// Installs the one hook, dropping any other (an empty function leaves none), or only drops it.
	// Both wait for a hook that is running: the hook mutex is held while it runs, so a hook must not
	// call them, and what it locks must never be held around them.
	void SetHook(InputInterceptHook::Callback hook);
	void RemoveHook();

	// Vibration of a pad (0 to 7) or of the device in a USB port (8 + port); intensities 0 to 1.
	void SetPadVibrationIntensity(u32 pad_index, float large_or_single_motor_intensity, float small_motor_intensity);
	// Stops every running motor but remembers its intensity, so that the refresh restarts it once the
	// machine runs again.
	void PauseVibration();

	// The connected host input devices as (identifier, display name): the keyboard and the mouse, then
	// the SDL source's devices; and the binding of each generic pad input a device offers, as (generic
	// input, binding text).
	using DeviceList = std::vector<std::pair<std::string, std::string>>;
	using GenericInputBindingMapping = std::vector<std::pair<GenericInputBinding, std::string>>;
	DeviceList EnumerateDevices();
	GenericInputBindingMapping GetGenericBindingMapping(std::string_view device);

	// A source's device came or went: told to the USB devices while a machine exists, then to the host.
	void OnInputDeviceConnected(std::string_view identifier, std::string_view device_name);
	void OnInputDeviceDisconnected(InputBindingKey key, std::string_view identifier);

	// The pointer's last absolute position (pointer 0; any other number answers 0, 0).
	std::pair<float, float> GetPointerAbsolutePosition(u32 pointer);

	namespace Internal
	{
		// What the manager asks of the units above it. Each owner registers its part once at start-up,
		// before the first reload; an absent function answers false, nothing or no controller.

		// The emulated pads: a controller kind's inputs and motors, and the inputs the bindings drive.
		struct PadControllerInfo
		{
			std::span<const InputBindingInfo> bindings;
			u8 vibration_caps = 0; // 0 none, 1 a large and a small motor, 2 one motor
		};
		struct PadServices
		{
			std::function<std::optional<PadControllerInfo>(Pad::ControllerType type)> get_controller_info;
			std::function<void(u32 pad, u32 bind_index, float value)> set_controller_state;
			std::function<void(InputBindingKey& key, u32 pad, u32 macro_index, bool state)> set_macro_button_state;
		};
		void SetPadServices(PadServices services);

		// The virtual machine's state: whether one exists, and whether it is running; and the VM
		// manager's rebuild of the bindings from the settings (force: even without a machine).
		struct VMServices
		{
			std::function<bool()> has_valid_vm;
			std::function<bool()> is_running;
			std::function<void(bool force)> reload_input_bindings;
		};
		void SetVMServices(VMServices services);

		// The on-screen interface's input sinks: each hands the event on and answers whether the
		// interface takes that kind of input (the axis sink's answer is not used).
		struct UISinks
		{
			std::function<bool(InputBindingKey key, float value)> pointer_button;
			std::function<bool(InputBindingKey key, float value)> pointer_axis;
			std::function<bool(InputBindingKey key, float value)> host_key;
			std::function<bool(GenericInputBinding generic, InputLayout layout, float value, u32 device)> generic_input;
			std::function<void(
				GenericInputBinding negative, GenericInputBinding positive, InputLayout layout, float value, u32 device)>
				generic_axis;
			std::function<bool(u32 index)> has_software_cursor;
		};
		void SetUISinks(UISinks sinks);

		// The full-screen interface: whether it runs, and its re-read of the gamepad layout settings.
		struct FullscreenUIServices
		{
			std::function<bool()> is_initialized;
			std::function<void()> gamepad_layout_changed;
		};
		void SetFullscreenUIServices(FullscreenUIServices services);

		// The hotkey tables, each ended by a record whose name is null (null: an empty table).
		void SetHotkeyTables(const HotkeyInfo* common, const HotkeyInfo* gs, const HotkeyInfo* host);

		// Makes the SDL source when the first ReloadSources finds its slot empty (none: the slot stays empty).
		void SetSDLSourceFactory(std::function<std::unique_ptr<InputSource>()> factory);

		// The monotonic clock of the vibration refresh, in Common::Timer values (the common timer by
		// default; null restores it).
		void SetClock(u64 (*clock)());

		// Relative movement of pointer 0 on one axis (0 X, 1 Y, 2 wheel X, 3 wheel Y), in units; a host
		// that reports motion calls it from any thread, and the next PollSources drains it.
		void AccumulatePointerMovement(u32 axis, float delta);

		// The source object of each type (only SDL is ever filled). Read without a lock: replace one only
		// while nothing parses, prints or reports keys. Returns the source it replaced.
		std::unique_ptr<InputSource> SetInputSource(InputSourceType type, std::unique_ptr<InputSource> source);
		InputSource* GetInputSource(InputSourceType type);
	} // namespace Internal
} // namespace InputManager
