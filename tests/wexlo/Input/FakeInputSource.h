// A stand-in for the SDL input source in the input manager's SDL slot. Devices are "SDL-{n}";
// elements read and print as "Button{c}", "+Axis{c}", "-Axis{c}", "FullAxis{c}" (an axis may end in
// "~" for inverted), "Hat{c}", "LargeMotor", "SmallMotor" and "Haptic"; "OldButton{c}" is an old spelling of "Button{c}". The shown form is
// "SDL-{n} {element}" with a blank before the number ("SDL-0 Button 3"); only button 0 has a glyph.
// With keep_inversion off it behaves as a source that ignores inversion: the "~" is written only for a
// migration. It records the motor updates it is asked for, its lifecycle calls and its polls, and
// answers the devices, mapping and layout a test gives it.
#pragma once

#include "wexlo/Input/InputManager.h"
#include "wexlo/Input/InputSource.h"

#include <fmt/format.h>

#include <charconv>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace input_test
{

	inline constexpr const char* FAKE_BUTTON0_ICON = "\u21E3";

	class FakeSDLSource final : public InputSource
	{
	public:
		bool initialized = true;
		bool keep_inversion = true;
		// What Initialize answers (and then becomes the initialised state).
		bool starts = true;
		std::vector<std::pair<InputBindingKey, float>> motor_updates;
		// The calls of the lifecycle, in order: "Initialize", "UpdateSettings", "Shutdown", each followed by
		// ":locked" or ":unlocked" for the settings lock's state during the call.
		std::vector<std::string> calls;
		std::vector<std::pair<std::string, std::string>> devices;
		// Answers GetGenericBindingMapping; none: the device is unknown.
		std::function<bool(std::string_view device, InputManager::GenericInputBindingMapping* mapping)> mapping;
		InputLayout layout = InputLayout::Unknown;
		int polls = 0;
		// The settings lock whose state Shutdown records (null: none).
		const std::unique_lock<std::mutex>* watched_lock = nullptr;

		bool Initialize(SettingsInterface&, std::unique_lock<std::mutex>& lock) override
		{
			calls.push_back(Call("Initialize", lock));
			initialized = starts;
			return initialized;
		}
		void UpdateSettings(SettingsInterface&, std::unique_lock<std::mutex>& lock) override
		{
			calls.push_back(Call("UpdateSettings", lock));
		}
		bool ReloadDevices() override { return false; }
		void Shutdown() override
		{
			calls.push_back(watched_lock ? Call("Shutdown", *watched_lock) : std::string("Shutdown"));
			initialized = false;
		}
		bool IsInitialized() override { return initialized; }
		void PollEvents() override { polls++; }

		std::optional<InputBindingKey> ParseKeyString(std::string_view device, std::string_view binding) override
		{
			if (!device.starts_with("SDL-"))
				return std::nullopt;
			const std::optional<u32> n = WholeNumber(device.substr(4));
			if (!n || *n > 255)
				return std::nullopt;
			InputBindingKey key;
			key.set_source(InputSourceType::SDL).set_device(*n);

			if (binding == "LargeMotor" || binding == "SmallMotor")
				return key.set_element(InputElementKind::Motor).set_code(binding[0] == 'L' ? 0 : 1);
			// An old spelling of a button, read as the button and marked for rewriting.
			if (binding.starts_with("OldButton"))
			{
				const std::optional<u32> code = WholeNumber(binding.substr(9));
				if (!code)
					return std::nullopt;
				return key.set_element(InputElementKind::Button).set_code(*code).set_legacy_text(true);
			}
			if (binding == "Haptic")
				return key.set_element(InputElementKind::Haptic);
			if (binding.starts_with("Button") || binding.starts_with("Hat"))
			{
				const bool button = binding[0] == 'B';
				const std::optional<u32> code = WholeNumber(binding.substr(button ? 6 : 3));
				if (!code)
					return std::nullopt;
				return key.set_element(button ? InputElementKind::Button : InputElementKind::Hat).set_code(*code);
			}

			InputPolarity polarity;
			if (binding.starts_with("+Axis"))
				polarity = InputPolarity::Positive;
			else if (binding.starts_with("-Axis"))
				polarity = InputPolarity::Negative;
			else if (binding.starts_with("FullAxis"))
				polarity = InputPolarity::Full;
			else
				return std::nullopt;
			std::string_view number = binding.substr(polarity == InputPolarity::Full ? 8 : 5);
			const bool inverted = number.ends_with('~');
			if (inverted)
				number.remove_suffix(1);
			const std::optional<u32> code = WholeNumber(number);
			if (!code)
				return std::nullopt;
			return key.set_element(InputElementKind::Axis).set_polarity(polarity).set_inverted(inverted).set_code(*code);
		}

		SmallStackString<64> ConvertKeyToString(InputBindingKey key, bool display, bool migration) override
		{
			SmallStackString<64> text;
			if (key.source() != InputSourceType::SDL)
				return text;
			const char separator = display ? ' ' : '/';
			const char* blank = display ? " " : "";
			std::string element;
			switch (key.element())
			{
				case InputElementKind::Button: element = fmt::format("Button{}{}", blank, key.code()); break;
				case InputElementKind::Axis:
				{
					const char* sign = key.polarity() == InputPolarity::Full ? "Full"
						: key.polarity() == InputPolarity::Negative          ? "-"
																			 : "+";
					const bool mark = key.inverted() && (keep_inversion || migration);
					element = fmt::format("{}Axis{}{}{}", sign, blank, key.code(), mark ? "~" : "");
					break;
				}
				case InputElementKind::Hat: element = fmt::format("Hat{}{}", blank, key.code()); break;
				case InputElementKind::Motor: element = key.code() == 0 ? "LargeMotor" : "SmallMotor"; break;
				case InputElementKind::Haptic: element = "Haptic"; break;
				default: return text;
			}
			text.assign(fmt::format("SDL-{}{}{}", key.device(), separator, element));
			return text;
		}

		SmallStackString<64> ConvertKeyToIcon(InputBindingKey key) override
		{
			SmallStackString<64> text;
			if (key.source() == InputSourceType::SDL && key.element() == InputElementKind::Button && key.code() == 0)
				text.assign(fmt::format("SDL-{}  {}", key.device(), FAKE_BUTTON0_ICON));
			return text;
		}

		std::vector<std::pair<std::string, std::string>> EnumerateDevices() override { return devices; }
		std::vector<InputBindingKey> EnumerateMotors() override { return {}; }
		bool GetGenericBindingMapping(std::string_view device, InputManager::GenericInputBindingMapping* out) override
		{
			return mapping ? mapping(device, out) : false;
		}
		InputLayout GetControllerLayout(u32) override { return layout; }

		void UpdateMotorState(InputBindingKey key, float intensity) override { motor_updates.emplace_back(key, intensity); }
		using InputSource::UpdateMotorState;

	private:
		static std::string Call(const char* name, const std::unique_lock<std::mutex>& lock)
		{
			return std::string(name) + (lock.owns_lock() ? ":locked" : ":unlocked");
		}

		// Digits only, all of the text.
		static std::optional<u32> WholeNumber(std::string_view text)
		{
			u32 value = 0;
			const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
			if (error != std::errc() || end != text.data() + text.size())
				return std::nullopt;
			return value;
		}
	};

	// Puts a fake SDL source into the input manager's slot for its lifetime and restores what was there.
	class ScopedFakeSDLSource
	{
	public:
		ScopedFakeSDLSource()
		{
			auto owned = std::make_unique<FakeSDLSource>();
			m_source = owned.get();
			m_previous = InputManager::Internal::SetInputSource(InputSourceType::SDL, std::move(owned));
		}
		// Starts with the slot empty: what ReloadSources makes goes in, and is dropped at the end.
		struct Empty
		{
		};
		explicit ScopedFakeSDLSource(Empty)
		{
			m_previous = InputManager::Internal::SetInputSource(InputSourceType::SDL, nullptr);
		}
		~ScopedFakeSDLSource() { InputManager::Internal::SetInputSource(InputSourceType::SDL, std::move(m_previous)); }
		ScopedFakeSDLSource(const ScopedFakeSDLSource&) = delete;
		ScopedFakeSDLSource& operator=(const ScopedFakeSDLSource&) = delete;

		FakeSDLSource* operator->() const { return m_source; }
		FakeSDLSource& operator*() const { return *m_source; }

	private:
		FakeSDLSource* m_source = nullptr;
		std::unique_ptr<InputSource> m_previous;
	};

} // namespace input_test
