// The input sources' lifecycle: the SDL source made by the factory its unit registers, started,
// updated or shut down as the settings say; and the notices of devices that come and go.
#include "wexlo/Input/InputManager.h"

#include "wexlo/Input/InputManagerTables.h"
#include "wexlo/Input/InputSource.h"

#include "common/Console.h"
#include "common/SettingsInterface.h"
#include "wexlo/Host.h"
#include "wexlo/config/USBRegistry.h"

namespace
{
	// Reached through a function: the unit that registers the factory may be initialised before this one.
	std::function<std::unique_ptr<InputSource>()>& SDLFactory()
	{
		static std::function<std::unique_ptr<InputSource>()> s_sdl_factory;
		return s_sdl_factory;
	}

	void LogInitializeFailure(const char* name)
	{
		Console.Error("(InputManager) Source '%s' failed to initialize.", name);
	}

	bool HasValidVM()
	{
		const auto& valid = InputManager::Internal::VM().has_valid_vm;
		return valid && valid();
	}
} // namespace

void InputManager::Internal::SetSDLSourceFactory(std::function<std::unique_ptr<InputSource>()> factory)
{
	SDLFactory() = std::move(factory);
}

void InputManager::ReloadSources(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock)
{
	InputSource* sdl = Internal::GetInputSource(InputSourceType::SDL);
	if (!sdl && SDLFactory())
	{
		std::unique_ptr<InputSource> made = SDLFactory()();
		if (made)
		{
			sdl = made.get();
			Internal::SetInputSource(InputSourceType::SDL, std::move(made));
			// A source that fails to start stays in its slot, uninitialised.
			if (!sdl->Initialize(si, settings_lock))
				LogInitializeFailure("SDL");
		}
	}
	if (!sdl)
		return;

	bool enabled;
	if (!si.GetBoolValue("InputSources", "SDL", &enabled))
		enabled = true;

	if (enabled)
	{
		if (sdl->IsInitialized())
			sdl->UpdateSettings(si, settings_lock);
		else if (!sdl->Initialize(si, settings_lock))
			LogInitializeFailure("SDL");
	}
	else if (sdl->IsInitialized())
	{
		settings_lock.unlock();
		sdl->Shutdown();
		settings_lock.lock();
	}
}

void InputManager::OnInputDeviceConnected(std::string_view identifier, std::string_view device_name)
{
	if (HasValidVM())
		USB::InputDeviceConnected(identifier);
	Host::OnInputDeviceConnected(identifier, device_name);
}

void InputManager::OnInputDeviceDisconnected(InputBindingKey key, std::string_view identifier)
{
	if (HasValidVM())
		USB::InputDeviceDisconnected(identifier);
	Host::OnInputDeviceDisconnected(key, identifier);
}
