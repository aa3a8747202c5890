// The host input records the overlay shares with the input manager: binding keys, the pad's generic
// inputs and layout kinds, and the few look-ups the overlay makes. This library has no host input
// sources, so no host key name converts to a code and no pointer has moved.
#pragma once

#include "common/SmallString.h"
#include "common/Types.h"
class SettingsInterface;
#include "wexlo/Hotkeys.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

// A 64-bit binding: the source type (bits 0 to 3: 0 keyboard, 1 pointer) and sub-type bits in the low
// word; the data in the high word (host key code, pointer button, or pointer axis: 2 horizontal wheel,
// 3 vertical wheel).
union InputBindingKey
{
	struct
	{
		u32 source_type : 4;
		u32 source_index : 8;
		u32 source_subtype : 20;
		u32 data;
	};
	u64 bits = 0;
};
static_assert(sizeof(InputBindingKey) == 8);

enum class InputSourceType : u32
{
	Keyboard = 0,
	Pointer = 1,
};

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
	// The input sources and bindings (wexlo/MachineUnits.cpp): no host input source exists in this
	// library, so reloading and polling find nothing.
	void ReloadSources(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock);
	void ReloadBindings(SettingsInterface& si, SettingsInterface& binding_si, SettingsInterface& hotkey_binding_si,
		bool is_binding_profile, bool is_hotkey_profile);
	void PollSources();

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

	// Every hotkey description of the hotkey tables this library has (the graphics hotkeys), in order.
	inline std::vector<const HotkeyInfo*> GetHotkeyList()
	{
		std::vector<const HotkeyInfo*> list;
		for (const HotkeyInfo* hotkey = g_gs_hotkeys; hotkey->name; hotkey++)
			list.push_back(hotkey);
		return list;
	}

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
