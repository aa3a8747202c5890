// The host input manager's records and its text of bindings: the 64-bit key of one bindable host
// input with the enumerations that travel with it, binding text read into keys and keys written back
// (stored and shown), the intercept hook through which one capture sees every event first, and the
// slots of the input sources.
#pragma once

#include "common/SmallString.h"
#include "common/Types.h"
class SettingsInterface;
class InputSource;
#include "wexlo/Input/InputBindingInfo.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
	Motor = 3, // code 0 the large motor, 1 the small one
	Haptic = 4,
};

// Which values of an axis a key takes: above 0 as they are, below 0 negated, or the whole travel.
enum class InputPolarity : u32
{
	Positive = 0,
	Negative = 1,
	Full = 2,
};

// One bindable host input as one 64-bit value, compared and hashed whole. Low word: the source
// (bits 0-3), the device's number within it (4-11), the element kind (12-14), the part of an axis
// (15-16), the invert flag (17), the outdated-text flag (18), bits 19-31 always 0; high word: the
// code (key code, button, axis, hat direction or motor number). All-zero is keyboard code 0, not "no
// key": absence is an empty optional.
struct InputBindingKey
{
	static constexpr u32 SOURCE_SHIFT = 0;
	static constexpr u64 SOURCE_MASK = u64{0xF} << SOURCE_SHIFT;
	static constexpr u32 DEVICE_SHIFT = 4;
	static constexpr u64 DEVICE_MASK = u64{0xFF} << DEVICE_SHIFT;
	static constexpr u32 ELEMENT_SHIFT = 12;
	static constexpr u64 ELEMENT_MASK = u64{0x7} << ELEMENT_SHIFT;
	static constexpr u32 POLARITY_SHIFT = 15;
	static constexpr u64 POLARITY_MASK = u64{0x3} << POLARITY_SHIFT;
	static constexpr u64 INVERTED_BIT = u64{1} << 17;
	static constexpr u64 LEGACY_TEXT_BIT = u64{1} << 18;
	static constexpr u32 CODE_SHIFT = 32;
	static constexpr u64 CODE_MASK = u64{0xFFFFFFFF} << CODE_SHIFT;
	// How a key looks at its input rather than which input it is.
	static constexpr u64 DIRECTION_MASK = POLARITY_MASK | INVERTED_BIT | LEGACY_TEXT_BIT;

	u64 bits = 0;

	constexpr InputSourceType source() const { return static_cast<InputSourceType>(Field(SOURCE_MASK, SOURCE_SHIFT)); }
	constexpr u32 device() const { return static_cast<u32>(Field(DEVICE_MASK, DEVICE_SHIFT)); }
	constexpr InputElementKind element() const { return static_cast<InputElementKind>(Field(ELEMENT_MASK, ELEMENT_SHIFT)); }
	constexpr InputPolarity polarity() const { return static_cast<InputPolarity>(Field(POLARITY_MASK, POLARITY_SHIFT)); }
	constexpr bool inverted() const { return (bits & INVERTED_BIT) != 0; }
	constexpr bool legacy_text() const { return (bits & LEGACY_TEXT_BIT) != 0; }
	constexpr u32 code() const { return static_cast<u32>(Field(CODE_MASK, CODE_SHIFT)); }

	// Each setter keeps only what fits its field (a device number modulo 256, a source in 4 bits).
	constexpr InputBindingKey& set_source(InputSourceType value) { return Set(SOURCE_MASK, SOURCE_SHIFT, static_cast<u64>(value)); }
	constexpr InputBindingKey& set_device(u32 value) { return Set(DEVICE_MASK, DEVICE_SHIFT, value); }
	constexpr InputBindingKey& set_element(InputElementKind value) { return Set(ELEMENT_MASK, ELEMENT_SHIFT, static_cast<u64>(value)); }
	constexpr InputBindingKey& set_polarity(InputPolarity value) { return Set(POLARITY_MASK, POLARITY_SHIFT, static_cast<u64>(value)); }
	constexpr InputBindingKey& set_inverted(bool value) { return Set(INVERTED_BIT, 17, value ? 1 : 0); }
	constexpr InputBindingKey& set_legacy_text(bool value) { return Set(LEGACY_TEXT_BIT, 18, value ? 1 : 0); }
	constexpr InputBindingKey& set_code(u32 value) { return Set(CODE_MASK, CODE_SHIFT, value); }

	// The same input with no direction: every binding map is keyed by it.
	constexpr InputBindingKey MaskDirection() const { return InputBindingKey{bits & ~DIRECTION_MASK}; }

	friend constexpr bool operator==(const InputBindingKey& a, const InputBindingKey& b) { return a.bits == b.bits; }

private:
	constexpr u64 Field(u64 mask, u32 shift) const { return (bits & mask) >> shift; }
	constexpr InputBindingKey& Set(u64 mask, u32 shift, u64 value)
	{
		bits = (bits & ~mask) | ((value << shift) & mask);
		return *this;
	}
};
static_assert(sizeof(InputBindingKey) == 8);
static_assert(InputBindingKey::DIRECTION_MASK == 0x78000);
static_assert((InputBindingKey::SOURCE_MASK | InputBindingKey::DEVICE_MASK | InputBindingKey::ELEMENT_MASK |
				  InputBindingKey::DIRECTION_MASK | InputBindingKey::CODE_MASK) == 0xFFFFFFFF0007FFFFull);
static_assert(InputBindingKey{}.set_device(0x1FF).bits == 0xFF0);
static_assert(InputBindingKey{}.set_code(0xFFFFFFFF).code() == 0xFFFFFFFF);

struct InputBindingKeyHash
{
	size_t operator()(InputBindingKey key) const { return std::hash<u64>()(key.bits); }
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

// The labelling of a gamepad's face buttons. A source reports Unknown to Nintendo for a controller;
// the glyph-style preference uses Unknown for "follow the pad" and Generic for generic glyphs.
enum class InputLayout : u8
{
	Unknown = 0,
	Xbox = 1,
	Playstation = 2,
	Nintendo = 3,
	Generic = 4,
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
