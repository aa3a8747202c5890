// The host input records the overlay shares with the input manager: binding keys, the pad's generic
// inputs and layout kinds, the intercept hook through which one capture sees every event first, and
// the few look-ups the overlay makes. This library has no host input sources, so no host key name
// converts to a code and no pointer has moved.
#pragma once

#include "common/SmallString.h"
#include "common/Types.h"
class SettingsInterface;
#include "wexlo/Input/InputBindingInfo.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A 64-bit binding: the source type (bits 0 to 3: 0 keyboard, 1 pointer, 2 controller), the device's
// number within its source (bits 4 to 11), the kind of element (bits 12 to 14), which part of an axis
// the key stands for (bits 15 and 16), the invert flag (bit 17) and the outdated-text flag (bit 18);
// the data in the high word (host key code, button, axis, hat or motor number).
union InputBindingKey
{
	struct
	{
		u32 source_type : 4;
		u32 source_index : 8;
		u32 source_subtype : 3; // InputElementKind
		u32 polarity : 2; // InputPolarity
		u32 inverted : 1;
		u32 legacy_text : 1;
		u32 unused : 13;
		u32 data;
	};
	u64 bits = 0;

	// Bits 15 to 18: how a key looks at its input, not which input it is.
	static constexpr u64 DIRECTION_MASK = 0x78000;

	// The key of the same input with no direction: bindings and captures compare inputs by it.
	InputBindingKey MaskDirection() const
	{
		InputBindingKey key;
		key.bits = bits & ~DIRECTION_MASK;
		return key;
	}
};
static_assert(sizeof(InputBindingKey) == 8);

enum class InputSourceType : u32
{
	Keyboard = 0,
	Pointer = 1,
	SDL = 2,
	Count = 3,
};

enum class InputElementKind : u32
{
	Button = 0,
	Axis = 1,
	Hat = 2,
	Motor = 3,
	Haptic = 4,
};

// Which values of an axis a key takes: above 0 as they are, below 0 negated, or the whole travel.
enum class InputPolarity : u32
{
	Positive = 0,
	Negative = 1,
	Full = 2,
};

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

// The pad's inputs by meaning.
enum class GenericInputBinding : u8
{
	Unknown = 0,
	DPadUp, DPadRight, DPadLeft, DPadDown,
	LeftStickUp, LeftStickRight, LeftStickDown, LeftStickLeft, L3,
	RightStickUp, RightStickRight, RightStickDown, RightStickLeft, R3,
	Triangle, Circle, Cross, Square,
	Select, Start, System,
	L1, L2, R1, R2,
	SmallMotor, LargeMotor,
	Count,
};

// The pad's button layout kind, passed through to the full-screen kit.
enum class InputLayout : u8
{
	Unknown = 0,
	Xbox,
	Playstation,
	Nintendo,
	Generic,
};

namespace InputManager
{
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

	// The stored text of one key and of a chord ("&" between the keys, in their order). A key reads
	// "{source}-{device}/{element}{number}", the source "Keyboard", "Pointer" or "SDL", the element
	// "Button", "Axis", "Hat", "Motor" or "Haptic"; an axis is preceded by "+", "-" or "Full" for its
	// polarity, and an inverted key ends in "~". A key of an unknown source or element gives no text,
	// and a chord with such a key gives none as a whole.
	std::string ConvertInputBindingKeyToString(InputBindingInfo::Type type, InputBindingKey key, bool migration);
	std::string ConvertInputBindingKeysToString(InputBindingInfo::Type type, const InputBindingKey* keys, size_t count, bool migration);

	inline std::optional<u32> ConvertHostKeyboardStringToCode(std::string_view)
	{
		return std::nullopt;
	}

	// The pointer's last absolute position: no host pointer reports one here.
	inline std::pair<float, float> GetPointerAbsolutePosition(u32)
	{
		return {0.0f, 0.0f};
	}

	// A binding text in its readable form. Without host input sources the bindings carry no source
	// names to rewrite, so the text stands as it is.
	inline void PrettifyInputBinding(SmallStringBase&, bool) {}

	// The user's preferred style of pad button glyphs (Unknown: follow the pad that was used). There is
	// no input settings page here to choose one, so it is a stored value that starts automatic.
	namespace Internal
	{
		inline std::atomic<InputLayout> s_gamepad_icon_preference{InputLayout::Unknown};
	}
	inline InputLayout GetGamepadIconPreference()
	{
		return Internal::s_gamepad_icon_preference.load(std::memory_order_relaxed);
	}
	inline void SetGamepadIconPreference(InputLayout layout)
	{
		Internal::s_gamepad_icon_preference.store(layout, std::memory_order_relaxed);
	}
} // namespace InputManager
