// Binding text: chords split into parts, parts read into keys (keyboard names through the host,
// pointer keys here, everything else through the SDL source), and keys written back in the stored
// form and in the form shown to the user.
#include "wexlo/Input/InputManager.h"

#include "wexlo/Input/InputSource.h"
#include "wexlo/Host.h"

#include "common/Console.h"
#include "common/StringUtil.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <charconv>

namespace
{
	// Converts between stored binding text such as "Keyboard/A & Pointer-0/WheelY-",
	// InputBindingKey values and the wording shown to users. Stored text runs through SplitChord
	// and then, part by part, through ParseInputBindingKey; keys return through
	// ConvertInputBindingKeysToString, whose " & " is what SplitChord cuts at.
	// PrettifyInputBinding goes from text to text, but recognizes parts with the same host lookup,
	// pointer parser and SDL source. The one value that changes here is the icon preference, which
	// is merely stored and handed out.
	constexpr std::array<const char*, static_cast<size_t>(InputSourceType::Count)> s_input_class_names = {
		"Keyboard", "Mouse", "SDL"};
	// The index is the axis code. ParsePointerKey spells these names out itself instead of reading
	// this array, so a name or its position must change in both places or saved bindings stop
	// reading back.
	constexpr std::array<const char*, 4> s_pointer_axis_setting_names = {"X", "Y", "WheelX", "WheelY"};
	// The index is the button code. ParsePointerKey and ConvertPointerKeyToString both use this
	// array, which lets a named button survive being written and read again.
	constexpr std::array<const char*, 3> s_pointer_button_setting_names = {"LeftButton", "RightButton", "MiddleButton"};
	constexpr std::array<const char*, 3> s_pointer_button_names = {"Left Button", "Right Button", "Middle Button"};
	constexpr std::array<const char*, 4> s_pointer_axis_names = {"X", "Y", "Wheel X", "Wheel Y"};
	// Covers codes 0 to 4, two more than the button names, so the fourth and fifth buttons have an
	// icon although their text form is numbered.
	constexpr std::array<const char*, 5> s_pointer_button_icons = {"\u278A", "\u278B", "\u278C", "\u278D", "\u278E"};

	// Written by the interface's layout settings and read by the interface and the SDL source, on any
	// thread.
	std::atomic<InputLayout> s_gamepad_icon_preference{InputLayout::Unknown};

	InputSource* SDLSource()
	{
		// Looked up afresh on every call and possibly null, so the callers test the result before
		// using it.
		return InputManager::Internal::GetInputSource(InputSourceType::SDL);
	}

	void LogMalformed(std::string_view part)
	{
		// The explicit length is needed because a part is a view into a longer text and need not
		// end in a null character.
		Console.Warning("Malformed binding: '%.*s'", static_cast<int>(part.size()), part.data());
	}

	// A pointer or button number: what std::from_chars reads as a signed 32-bit value, the rest of the
	// text ignored; a negative value is refused.
	std::optional<u32> ParseNumber(std::string_view text)
	{
		s32 value = 0;
		const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
		// "12abc" gives 12, while "", "abc", "-1" and "3000000000" give nothing, the last because
		// it does not fit a signed 32-bit value.
		if (error != std::errc() || value < 0)
			return std::nullopt;
		return static_cast<u32>(value);
	}

	// source is "Pointer" and at least one more character, which is skipped unread: "Pointer-{n}".
	std::optional<InputBindingKey> ParsePointerKey(std::string_view source, std::string_view sub)
	{
		// "Pointer-" is eight characters long, so nine is the shortest source that has a digit to
		// read at index 8.
		if (source.size() < 9)
			return std::nullopt;
		const std::optional<u32> pointer = ParseNumber(source.substr(8));
		if (!pointer)
			return std::nullopt;
		InputBindingKey key;
		key.set_source(InputSourceType::Pointer).set_device(*pointer);

		// Text starting with "Button" is settled here: "Button4" is code 4, and "Buttons" is
		// refused rather than compared with the names below. "Button0" gives the same key as
		// "LeftButton" and is therefore written back under that name.
		if (sub.size() >= 6 && sub.starts_with("Button"))
		{
			const std::optional<u32> button = ParseNumber(sub.substr(6));
			if (!button)
				return std::nullopt;
			return key.set_element(InputElementKind::Button).set_code(*button);
		}

		u32 axis = 0;
		size_t name_length = 0;
		if (sub.starts_with('X') || sub.starts_with('Y'))
		{
			axis = sub[0] == 'X' ? 0 : 1;
			name_length = 1;
		}
		else if (sub.size() >= 6 && (sub.starts_with("WheelX") || sub.starts_with("WheelY")))
		{
			axis = sub[5] == 'X' ? 2 : 3;
			name_length = 6;
		}
		if (name_length != 0)
		{
			// The sign is required and must come last: "WheelY-" has 6 + 1 characters and gives
			// axis 3, negative, while "X" and "X+1" are refused. The size is tested first so that
			// the sign is never read past the end.
			if (sub.size() != name_length + 1 || (sub[name_length] != '+' && sub[name_length] != '-'))
				return std::nullopt;
			const InputPolarity polarity = sub[name_length] == '-' ? InputPolarity::Negative : InputPolarity::Positive;
			return key.set_element(InputElementKind::Axis).set_polarity(polarity).set_code(axis);
		}

		for (u32 button = 0; button < s_pointer_button_setting_names.size(); button++)
		{
			if (sub == s_pointer_button_setting_names[button])
				return key.set_element(InputElementKind::Button).set_code(button);
		}
		return std::nullopt;
	}

	std::string ConvertKeyboardKeyToString(InputBindingKey key, bool display)
	{
		if (key.source() != InputSourceType::Keyboard)
			return {};
		const std::optional<std::string> name = InputManager::ConvertHostKeyboardCodeToString(key.code());
		// A key the host cannot name gives empty text, which makes ConvertInputBindingKeysToString
		// give up the whole chord.
		if (!name || name->empty())
			return {};
		return display ? fmt::format("Keyboard {}", *name) : fmt::format("Keyboard/{}", *name);
	}

	std::string ConvertPointerKeyToString(InputBindingKey key, bool display)
	{
		if (key.source() != InputSourceType::Pointer)
			return {};
		const u32 pointer = key.device();
		const u32 code = key.code();
		switch (key.element())
		{
			case InputElementKind::Axis:
			{
				// Only parsing and the pointer's own axis events make these keys, so the code is 0 to 3.
				if (code >= s_pointer_axis_setting_names.size())
					return {};
				const char sign = key.polarity() == InputPolarity::Negative ? '-' : '+';
				return display ? fmt::format("Pointer-{} {}{}", pointer, s_pointer_axis_names[code], sign)
							   : fmt::format("Pointer-{}/{}{}", pointer, s_pointer_axis_setting_names[code], sign);
			}
			// Codes 0 to 2 are written by name, higher ones by number. Code 3 is stored as
			// "Button3", which ParsePointerKey reads back as 3, but shown as "Button4"; the 64-bit
			// sum keeps the largest code from wrapping to 0.
			case InputElementKind::Button:
				if (code < s_pointer_button_setting_names.size())
				{
					return display ? fmt::format("Pointer-{} {}", pointer, s_pointer_button_names[code])
								   : fmt::format("Pointer-{}/{}", pointer, s_pointer_button_setting_names[code]);
				}
				// Users count buttons from 1.
				return display ? fmt::format("Pointer-{} Button{}", pointer, u64{code} + 1)
							   : fmt::format("Pointer-{}/Button{}", pointer, code);
			default: return {};
		}
	}

	// The text of a whole device, for the binding types that choose one.
	std::string ConvertDeviceToString(InputBindingKey key)
	{
		switch (key.source())
		{
			case InputSourceType::Pointer: return fmt::format("Pointer-{}", key.device());
			case InputSourceType::Keyboard: return "Keyboard";
			case InputSourceType::SDL:
				if (InputSource* sdl = SDLSource())
				{
					const SmallStackString<64> text = sdl->ConvertKeyToString(key, false, false);
					const std::string_view view = text.view();
					// Keeps what precedes the slash, or the whole text when there is none. The
					// copy is needed because the view points into the local buffer.
					return std::string(view.substr(0, view.find('/')));
				}
				return {};
			default: return {};
		}
	}

	// Appends one part to out in its display form. A part that has a slash but is not recognized
	// is copied as it stands and leaves changed alone, so the caller can tell whether anything was
	// rewritten.
	void PrettifyInputBindingPart(std::string_view part, SmallStackString<256>& out, bool& changed, bool use_icons)
	{
		const size_t slash = part.find('/');
		if (slash == std::string_view::npos)
		{
			LogMalformed(part);
			return;
		}
		const std::string_view source = part.substr(0, slash);
		const std::string_view sub = part.substr(slash + 1);

		if (source.starts_with("Keyboard"))
		{
			// The length test refuses a source such as "Keyboard2"; that part stays raw and is not
			// offered to the SDL source.
			const std::optional<u32> code =
				source.size() == 8 ? InputManager::ConvertHostKeyboardStringToCode(sub) : std::nullopt;
			if (!code)
			{
				out.append(part);
				return;
			}
			const char* icon = use_icons ? InputManager::ConvertHostKeyboardCodeToIcon(*code) : nullptr;
			if (icon && *icon)
				out.append(icon);
			else
				out.append(
					ConvertKeyboardKeyToString(InputBindingKey{}.set_source(InputSourceType::Keyboard).set_code(*code), true));
			changed = true;
			return;
		}

		if (source.size() >= 7 && source.starts_with("Pointer"))
		{
			const std::optional<InputBindingKey> key = ParsePointerKey(source, sub);
			if (!key)
			{
				out.append(part);
				return;
			}
			// Code 3 has an icon but no name; code 5, or an axis, falls through to text such as
			// "Pointer-0 Wheel Y-".
			if (use_icons && key->element() == InputElementKind::Button && key->code() < s_pointer_button_icons.size())
				out.append(s_pointer_button_icons[key->code()]);
			else
				out.append(ConvertPointerKeyToString(*key, true));
			changed = true;
			return;
		}

		InputSource* sdl = SDLSource();
		// Only the presence of the SDL source is tested here, whereas ParseInputBindingKey also
		// requires it to be initialized.
		const std::optional<InputBindingKey> key = sdl ? sdl->ParseKeyString(source, sub) : std::nullopt;
		if (!key)
		{
			out.append(part);
			return;
		}
		SmallStackString<64> text;
		if (use_icons)
			text = sdl->ConvertKeyToIcon(*key);
		// The text is empty both when icons are off and when the key has none, so this one test
		// serves both cases.
		if (text.empty())
			text = sdl->ConvertKeyToString(*key, true, false);
		out.append(text);
		changed = true;
	}
} // namespace

// The returned views point into binding, whose storage must outlive them unchanged. Pieces that
// are empty or only whitespace vanish: "A/b && C/d" gives two parts.
std::vector<std::string_view> InputManager::SplitChord(std::string_view binding)
{
	std::vector<std::string_view> parts;
	if (binding.empty())
		return parts;

	const auto keep = [&parts](std::string_view text)
	{
		const std::string_view part = StringUtil::StripWhitespace(text);
		if (!part.empty())
			parts.push_back(part);
	};
	size_t last = 0;
	for (size_t found = binding.find('&'); found != std::string_view::npos; found = binding.find('&', last))
	{
		if (found > last)
			keep(binding.substr(last, found - last));
		last = found + 1;
	}
	// What follows the last "&" counts only when it is longer than one character.
	if (last < binding.size() - 1)
		keep(binding.substr(last));
	return parts;
}

std::optional<InputBindingKey> InputManager::ParseInputBindingKey(std::string_view part)
{
	// Only the first slash divides the part; later ones stay in the half handed on as sub.
	const size_t slash = part.find('/');
	if (slash == std::string_view::npos)
	{
		LogMalformed(part);
		return std::nullopt;
	}
	const std::string_view source = part.substr(0, slash);
	const std::string_view sub = part.substr(slash + 1);

	// A source beginning with "Keyboard" or "Pointer" never reaches the SDL source, even when the
	// rest of it is malformed.
	if (source.size() >= 8 && source.starts_with("Keyboard"))
	{
		if (source.size() > 8)
			return std::nullopt;
		const std::optional<u32> code = ConvertHostKeyboardStringToCode(sub);
		if (!code)
			return std::nullopt;
		return InputBindingKey{}.set_source(InputSourceType::Keyboard).set_code(*code);
	}

	if (source.size() >= 7 && source.starts_with("Pointer"))
		return ParsePointerKey(source, sub);

	InputSource* sdl = SDLSource();
	if (!sdl || !sdl->IsInitialized())
		return std::nullopt;
	return sdl->ParseKeyString(source, sub);
}

// Empty text means the key cannot be written. The Pointer and Device types name a whole device, so
// element and code are left out: any key of pointer 1 gives "Pointer-1".
std::string InputManager::ConvertInputBindingKeyToString(InputBindingInfo::Type type, InputBindingKey key, bool migration)
{
	if (type == InputBindingInfo::Type::Pointer || type == InputBindingInfo::Type::Device)
		return ConvertDeviceToString(key);

	switch (key.source())
	{
		case InputSourceType::Keyboard: return ConvertKeyboardKeyToString(key, false);
		case InputSourceType::Pointer: return ConvertPointerKeyToString(key, false);
		case InputSourceType::SDL:
			if (InputSource* sdl = SDLSource())
				return std::string(sdl->ConvertKeyToString(key, false, migration).view());
			return {};
		default: return {};
	}
}

std::string InputManager::ConvertInputBindingKeysToString(
	InputBindingInfo::Type type, const InputBindingKey* keys, size_t count, bool migration)
{
	// These types hold one device, so keys after the first are ignored. With a count of 0, keys is
	// never read and the result is empty.
	if ((type == InputBindingInfo::Type::Pointer || type == InputBindingInfo::Type::Device) && count > 0)
		return ConvertInputBindingKeyToString(type, keys[0], migration);

	std::string result;
	for (size_t i = 0; i < count; i++)
	{
		const std::string text = ConvertInputBindingKeyToString(type, keys[i], migration);
		// One key without text voids the result, since leaving it out would store a different,
		// shorter chord.
		if (text.empty())
			return {};
		if (!result.empty())
			result.append(" & ");
		result.append(text);
	}
	return result;
}

bool InputManager::PrettifyInputBinding(SmallStringBase& binding, bool use_icons)
{
	if (binding.empty())
		return false;

	// Built apart from binding because the parts are views into it; binding may be overwritten
	// only after the last part has been read.
	SmallStackString<256> result;
	bool changed = false;
	for (const std::string_view part : SplitChord(binding.view()))
	{
		if (!result.empty())
			result.append(" + ");
		PrettifyInputBindingPart(part, result, changed, use_icons);
	}
	// When no part was recognized, binding keeps its exact text, separators included. When one
	// was, raw parts are rejoined with " + " as well: "Keyboard/A & Foo/Bar" can become "Keyboard
	// A + Foo/Bar".
	if (changed)
		binding.assign(result.view());
	return changed;
}

const char* InputManager::InputSourceToString(InputSourceType clazz)
{
	// The value serves as an index, so the names must stay in the order of the enum. A value
	// outside it gives an empty string, not null.
	const size_t index = static_cast<size_t>(clazz);
	return index < s_input_class_names.size() ? s_input_class_names[index] : "";
}

bool InputManager::GetInputSourceDefaultEnabled(InputSourceType type)
{
	// Every type below Count starts out enabled; Count itself does not.
	return type < InputSourceType::Count;
}

InputLayout InputManager::GetGamepadIconPreference()
{
	// Relaxed order is enough because the value stands alone: no other data is published through
	// it, so only the load itself has to be atomic.
	return s_gamepad_icon_preference.load(std::memory_order_relaxed);
}

void InputManager::SetGamepadIconPreference(InputLayout layout)
{
	s_gamepad_icon_preference.store(layout, std::memory_order_relaxed);
}
