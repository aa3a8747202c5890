// The input manager's intercept hook, its source slots and the host devices a host's input source
// reports.
#include "wexlo/Input/InputManager.h"

#include "wexlo/Input/InputSource.h"

#include <array>

namespace
{
	std::mutex s_hook_mutex;
	InputInterceptHook::Callback s_hook;

	std::array<std::unique_ptr<InputSource>, static_cast<size_t>(InputSourceType::Count)> s_input_sources;

	std::mutex s_device_source_mutex;
	InputManager::Internal::DeviceSource s_device_source;

	// The keyboard's keys for the generic pad inputs; none for the system button and the motors.
	const InputManager::GenericInputBindingMapping& KeyboardMapping()
	{
		using G = GenericInputBinding;
		static const InputManager::GenericInputBindingMapping mapping = {
			{G::DPadUp, "Keyboard/Up"}, {G::DPadRight, "Keyboard/Right"}, {G::DPadDown, "Keyboard/Down"},
			{G::DPadLeft, "Keyboard/Left"}, {G::Triangle, "Keyboard/I"}, {G::Circle, "Keyboard/L"}, {G::Cross, "Keyboard/K"},
			{G::Square, "Keyboard/J"}, {G::Select, "Keyboard/Backspace"}, {G::Start, "Keyboard/Return"}, {G::L1, "Keyboard/Q"},
			{G::L2, "Keyboard/1"}, {G::R1, "Keyboard/E"}, {G::R2, "Keyboard/3"}, {G::L3, "Keyboard/2"}, {G::R3, "Keyboard/4"},
			{G::LeftStickUp, "Keyboard/W"}, {G::LeftStickRight, "Keyboard/D"}, {G::LeftStickDown, "Keyboard/S"},
			{G::LeftStickLeft, "Keyboard/A"}, {G::RightStickUp, "Keyboard/T"}, {G::RightStickRight, "Keyboard/H"},
			{G::RightStickDown, "Keyboard/G"}, {G::RightStickLeft, "Keyboard/F"},
		};
		return mapping;
	}
} // namespace

bool InputManager::InvokeEvents(InputBindingKey key, float value, GenericInputBinding, GenericInputBinding, GenericInputBinding)
{
	using Result = InputInterceptHook::CallbackResult;
	std::unique_lock lock(s_hook_mutex);
	if (!s_hook)
		return false;
	const Result result = s_hook(key, value);
	if (result == Result::RemoveHookAndStop || result == Result::RemoveHookAndContinue)
		s_hook = {};
	return result == Result::Stop || result == Result::RemoveHookAndStop;
}

void InputManager::SetHook(InputInterceptHook::Callback hook)
{
	// The old hook is destroyed outside the mutex: whatever it holds may take locks of its own.
	InputInterceptHook::Callback old;
	std::unique_lock lock(s_hook_mutex);
	old = std::exchange(s_hook, std::move(hook));
	lock.unlock();
}

void InputManager::RemoveHook()
{
	SetHook({});
}

InputManager::DeviceList InputManager::EnumerateDevices()
{
	std::function<DeviceList()> enumerate;
	{
		std::lock_guard lock(s_device_source_mutex);
		enumerate = s_device_source.enumerate;
	}
	return enumerate ? enumerate() : DeviceList();
}

InputManager::GenericInputBindingMapping InputManager::GetGenericBindingMapping(std::string_view device)
{
	if (device == "Keyboard")
		return KeyboardMapping();
	std::function<GenericInputBindingMapping(std::string_view)> mapping;
	{
		std::lock_guard lock(s_device_source_mutex);
		mapping = s_device_source.mapping;
	}
	return mapping ? mapping(device) : GenericInputBindingMapping();
}

void InputManager::Internal::SetDeviceSource(DeviceSource source)
{
	std::lock_guard lock(s_device_source_mutex);
	s_device_source = std::move(source);
}

std::unique_ptr<InputSource> InputManager::Internal::SetInputSource(InputSourceType type, std::unique_ptr<InputSource> source)
{
	const size_t index = static_cast<size_t>(type);
	if (index >= s_input_sources.size())
		return source;
	return std::exchange(s_input_sources[index], std::move(source));
}

InputSource* InputManager::Internal::GetInputSource(InputSourceType type)
{
	const size_t index = static_cast<size_t>(type);
	return index < s_input_sources.size() ? s_input_sources[index].get() : nullptr;
}
