// The SDL source's devices, events, rumble and LEDs: starting and restarting SDL with its hints and
// controller database, opening and closing controllers, the event table, motors and colours.
#include "wexlo/Input/SDLInputSource.h"

#include "wexlo/Input/InputManager.h"
#include "wexlo/Input/InputManagerTables.h"
#include "wexlo/Input/SDLInputCompat.h"
#include "wexlo/Input/SDLInputTables.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "wexlo/config/EmuFolders.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace
{
	constexpr const char* CONTROLLER_DB_NAME = "game_controller_db.txt";
	constexpr u32 MAX_LED_PLAYERS = SDLInputSource::MAX_LED_PLAYERS;
	// Indexed by player ID and parsed as base-16 text without a prefix: "800000" is red 128, green
	// 0, blue 0.
	constexpr const char* s_sdl_default_led_colors[MAX_LED_PLAYERS] = {"000080", "800000", "008000", "808000"};

	// Raw joystick elements follow the gamepad's own codes.
	constexpr u32 RAW_AXIS_BASE = 6;
	// Added to SDL's raw index to form the key code, so raw axis 2 gets code 8 and raw button 3
	// gets code 29. Changing either base would change the codes behind existing raw bindings.
	constexpr u32 RAW_BUTTON_BASE = 26;
	// A hat value has one bit per direction: in SDL up is 1, right 2, down 4 and left 8, and
	// diagonals set two bits.
	constexpr u32 HAT_DIRECTIONS = 4;
	constexpr u32 RUMBLE_DURATION_MS = 65535;

	template <typename... T>
	void LogFmt(LOGLEVEL level, fmt::format_string<T...> format, T&&... args)
	{
		// Higher levels are more verbose. Testing here skips the formatting work for messages that
		// would be dropped.
		if (level > Log::GetMaxLevel())
			return;
		Log::WriteFmtArgs(level, Color_Default, format, fmt::make_format_args(args...));
	}

	bool ReadBool(SettingsInterface& si, const char* key, bool default_value)
	{
		// Left unset on purpose: it is read only when GetBoolValue reports that the key was found.
		bool value;
		return si.GetBoolValue("InputSources", key, &value) ? value : default_value;
	}

	// Both ends of the signed 16-bit range reach exactly -1 and 1.
	float NormalizeAxis(s16 value)
	{
		// Each sign has its own divisor because the range is lopsided: -32768 / 32767 would give
		// slightly less than -1.
		return value < 0 ? static_cast<float>(value) / 32768.0f : static_cast<float>(value) / 32767.0f;
	}

	// Intensities outside 0 to 1 (or not a number) would not fit a motor level.
	u16 MotorLevel(float intensity)
	{
		// Written as a negated comparison so that NaN, for which every comparison is false, also
		// returns 0 and never reaches the cast.
		if (!(intensity > 0.0f))
			return 0;
		// The cast truncates: 0.5 gives 32767, while 1.0 and anything above it give 65535.
		return static_cast<u16>(std::min(intensity, 1.0f) * 65535.0f);
	}

	// The device part of a key is the player ID, not SDL's instance ID, so a binding can outlive a
	// reconnect. UpdateMotorState looks the controller up the same way.
	InputBindingKey SourceKey(u32 player_id, InputElementKind element, u32 code)
	{
		InputBindingKey key;
		key.set_source(InputSourceType::SDL).set_device(player_id).set_element(element).set_code(code);
		return key;
	}

	// SDL returns null for a device without a name, and building a std::string from null is
	// undefined.
	const char* NameOr(const char* name)
	{
		return name ? name : "Unknown Device";
	}
} // namespace

// SDL's priorities rise with severity, so its warnings and errors are logged at the info level
// too, and only what lies below info goes to the developer level.
void SDLLogCallback(void* userdata, int category, SDL_LogPriority priority, const char* message)
{
	(void)userdata;
	(void)category;
	LogFmt(priority >= SDL_LOG_PRIORITY_INFO ? LOGLEVEL_INFO : LOGLEVEL_DEV, "SDL: {}", message);
}

SDLInputSource::SDLInputSource() = default;

SDLInputSource::~SDLInputSource() = default;

// Expects settings_lock to be held. It is released while SDL starts and held again on return,
// whether or not the start succeeded. Everything needed from the settings is copied into members
// first, so SetHints can work without the lock.
bool SDLInputSource::Initialize(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock)
{
	LoadSettings(si);
	settings_lock.unlock();
	SetHints();
	const bool result = InitializeSubsystem();
	settings_lock.lock();
	return result;
}

void SDLInputSource::UpdateSettings(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock)
{
	// Taken before LoadSettings overwrites the members. Both arrays must list the same fields in
	// the same order, and a new option that SDL reads at startup has to be added to both.
	const std::array<bool, 5> before = {m_enhanced_reports, m_raw_input, m_ps5_player_led, m_iokit_driver, m_mfi_driver};
	LoadSettings(si);
	const std::array<bool, 5> after = {m_enhanced_reports, m_raw_input, m_ps5_player_led, m_iokit_driver, m_mfi_driver};
	// The hints are read by SDL as it starts, so only a switch of a driver or mode needs a restart.
	if (before == after)
		return;

	// Same lock handling as Initialize. Devices are closed while SDL still runs, as their handles
	// do not survive its shutdown. They return as added events on a later poll. A failed restart
	// is not returned to the caller, but IsInitialized then gives false.
	settings_lock.unlock();
	CloseAllDevices();
	ShutdownSubsystem();
	SetHints();
	InitializeSubsystem();
	settings_lock.lock();
}

// Connections and removals arrive as ordinary SDL events, so draining the queue is all that a
// reload does. The result is false whatever those events changed.
bool SDLInputSource::ReloadDevices()
{
	PollEvents();
	return false;
}

// Devices go first because closing them needs SDL running. A second call finds an empty list and a
// cleared flag, and does nothing.
void SDLInputSource::Shutdown()
{
	CloseAllDevices();
	ShutdownSubsystem();
}

bool SDLInputSource::IsInitialized()
{
	return m_initialized;
}

void SDLInputSource::PollEvents()
{
	// Reading and clearing in one atomic step means a request made while the task runs sets the
	// flag again and is served by the next poll instead of being lost.
	if (m_migration_task_pending.exchange(false))
		RunMigrationTask();

	SDL_Event event;
	while (SDLInputCompat::PollEvent(&event))
		ProcessSDLEvent(&event);
}

// Called with the settings lock held. New LED colours take effect at once on open gamepads,
// whereas the driver options and hints are only stored here and reach SDL through SetHints.
void SDLInputSource::LoadSettings(SettingsInterface& si)
{
	for (u32 player = 0; player < MAX_LED_PLAYERS; player++)
	{
		const u32 colour = GetRGBForPlayerId(si, player);
		if (colour == m_player_led_colours[player])
			continue;
		// Stored before the call below, since ApplyLEDColour takes the colour from this array.
		// With no controller open yet, the stored value waits for OpenDevice to apply it.
		m_player_led_colours[player] = colour;
		// Raw joysticks are skipped because the LED calls need a gamepad handle.
		if (ControllerData* controller = GetControllerForPlayerId(static_cast<s32>(player)); controller && controller->gamepad)
			ApplyLEDColour(*controller);
	}

	m_sdl_hints = si.GetKeyValueList("SDLHints");

	m_enhanced_reports = ReadBool(si, "SDLControllerEnhancedMode", true);
	m_ps5_player_led = ReadBool(si, "SDLPS5PlayerLED", true);
	m_raw_input = ReadBool(si, "SDLRawInput", false);
	m_iokit_driver = ReadBool(si, "SDLIOKitDriver", true);
	m_mfi_driver = ReadBool(si, "SDLMFIDriver", true);
}

// Must run before InitializeSubsystem. A controller database in the user's data directory takes
// precedence over the one in the resources.
void SDLInputSource::SetHints()
{
	const std::string user_db = Path::Combine(EmuFolders::DataRoot, CONTROLLER_DB_NAME);
	if (FileSystem::FileExists(user_db.c_str()))
	{
		LogFmt(LOGLEVEL_INFO, "SDLInputSource: Using Controller DB from user directory: '{}'", user_db);
		SDLInputCompat::SetHint("SDL_GAMECONTROLLERCONFIG_FILE", user_db.c_str());
	}
	else if (const std::string resource_db = EmuFolders::GetOverridableResourcePath(CONTROLLER_DB_NAME);
			 FileSystem::FileExists(resource_db.c_str()))
	{
		LogFmt(LOGLEVEL_INFO, "SDLInputSource: Using Controller DB from resources.");
		SDLInputCompat::SetHint("SDL_GAMECONTROLLERCONFIG_FILE", resource_db.c_str());
	}
	else
	{
		// Not fatal: SDL still has its built-in mappings, so startup goes on and only pads known
		// solely to the database go unrecognised as gamepads.
		LogFmt(LOGLEVEL_ERROR, "SDLInputSource: Controller DB not found, it should be named '{}'", CONTROLLER_DB_NAME);
	}

	SDLInputCompat::SetHint("SDL_JOYSTICK_RAWINPUT", m_raw_input ? "1" : "0");
	SDLInputCompat::SetHint("SDL_JOYSTICK_ENHANCED_REPORTS", m_enhanced_reports ? "auto" : "0");
	SDLInputCompat::SetHint("SDL_JOYSTICK_HIDAPI_PS5_PLAYER_LED", m_ps5_player_led ? "1" : "0");
	SDLInputCompat::SetHint("SDL_JOYSTICK_HIDAPI_WII", "1");
	SDLInputCompat::SetHint("SDL_JOYSTICK_HIDAPI_PS3", "1");
	LogFmt(
		LOGLEVEL_INFO, "IOKit is {}, MFI is {}.", m_iokit_driver ? "enabled" : "disabled", m_mfi_driver ? "enabled" : "disabled");
	// IOKit and MFI are Apple frameworks. These hints are set on every platform and matter only
	// where SDL has those drivers.
	SDLInputCompat::SetHint("SDL_JOYSTICK_IOKIT", m_iokit_driver ? "1" : "0");
	SDLInputCompat::SetHint("SDL_JOYSTICK_MFI", m_mfi_driver ? "1" : "0");

	// Last, so that the user's hints win over the fixed ones.
	for (const auto& [name, value] : m_sdl_hints)
		SDLInputCompat::SetHint(name.c_str(), value.c_str());
}

// On failure m_initialized stays false, which keeps a later ShutdownSubsystem from quitting
// something that never started. Failing to count the mappings is only logged and does not change
// the result.
bool SDLInputSource::InitializeSubsystem()
{
	if (!SDLInputCompat::InitSubsystems())
	{
		Console.Error("SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMEPAD | SDL_INIT_HAPTIC) failed");
		return false;
	}

	SDLInputCompat::SetLogOutput(SDLLogCallback, nullptr);
	m_initialized = true;

	// Controllers are not opened here: SDL reports each one present as an added event.
	if (const std::optional<int> count = SDLInputCompat::CountGamepadMappings())
		LogFmt(LOGLEVEL_INFO, "SDLInputSource: {} gamepad mappings are loaded.", *count);
	else
		LogFmt(LOGLEVEL_ERROR, "SDL_GetGamepadMappings() failed {}", SDLInputCompat::GetError());
	return true;
}

void SDLInputSource::ShutdownSubsystem()
{
	// SDL counts subsystem starts, so each quit has to match one successful start.
	if (!m_initialized)
		return;
	SDLInputCompat::QuitSubsystems();
	m_initialized = false;
}

// Returns whether the event was acted on. SDL reports a gamepad's input twice, as raw joystick
// events and as gamepad events, so the joystick cases drop what the gamepad cases will deliver.
// Without that, one press could trigger two bindings.
bool SDLInputSource::ProcessSDLEvent(const SDL_Event* event)
{
	using namespace SDLInputCompat;
	switch (event->type)
	{
		case EVENT_JOYSTICK_AXIS_MOTION:
		{
			const SDL_JoyAxisEvent& ev = event->jaxis;
			ControllerData* controller = GetControllerForInstanceId(ev.which);
			// An element the gamepad mapping uses is left to the gamepad event; extras outside the
			// mapping pass through. A raw joystick has an empty list, so the size test lets all
			// its axes pass.
			if (!controller || (ev.axis < controller->mapped_axes.size() && controller->mapped_axes[ev.axis]))
				return false;
			InputManager::InvokeEvents(
				MakeGenericControllerAxisKey(InputSourceType::SDL, controller->player_id, RAW_AXIS_BASE + ev.axis),
				NormalizeAxis(ev.value));
			return true;
		}

		case EVENT_JOYSTICK_HAT_MOTION: return HandleJoystickHatEvent(&event->jhat);

		case EVENT_JOYSTICK_BUTTON_DOWN:
		case EVENT_JOYSTICK_BUTTON_UP:
		{
			const SDL_JoyButtonEvent& ev = event->jbutton;
			ControllerData* controller = GetControllerForInstanceId(ev.which);
			// Same filter as for axes: only buttons outside the gamepad mapping are reported as
			// raw ones.
			if (!controller || (ev.button < controller->mapped_buttons.size() && controller->mapped_buttons[ev.button]))
				return false;
			InputManager::InvokeEvents(
				MakeGenericControllerButtonKey(InputSourceType::SDL, controller->player_id, RAW_BUTTON_BASE + ev.button),
				event->type == EVENT_JOYSTICK_BUTTON_DOWN ? 1.0f : 0.0f);
			return true;
		}

		case EVENT_JOYSTICK_ADDED:
		{
			// In an added event this field is a device index, good for opening the device now. In
			// a removed event it is the instance ID, which stays with the device while it is
			// connected.
			const int index = event->jdevice.which;
			// A gamepad also gets its own added event, which opens it with its mapping, so it is
			// not opened here as a plain joystick.
			if (IsGamepad(index))
				return false;
			Console.WriteLn("SDLInputSource: Joystick %d inserted", DeviceInstanceID(index));
			OpenDevice(static_cast<unsigned int>(index), false);
			return true;
		}

		case EVENT_JOYSTICK_REMOVED:
		{
			const s32 id = event->jdevice.which;
			// SDL2 sends a gamepad's removal before its joystick's, so a gamepad is already closed here.
			const ControllerData* controller = GetControllerForInstanceId(id);
			if (!controller || controller->gamepad)
				return false;
			Console.WriteLn("SDLInputSource: Joystick %d removed", id);
			return CloseDevice(static_cast<unsigned int>(id));
		}

		case EVENT_GAMEPAD_AXIS_MOTION:
		{
			const SDL_ControllerAxisEvent& ev = event->caxis;
			ControllerData* controller = GetControllerForInstanceId(ev.which);
			if (!controller)
				return false;
			// Axes beyond the table still reach bindings under their own code, but carry no
			// generic meaning.
			const auto [negative, positive] = ev.axis < std::size(s_sdl_generic_binding_axis_mapping)
				? s_sdl_generic_binding_axis_mapping[ev.axis]
				: std::pair{GenericInputBinding::Unknown, GenericInputBinding::Unknown};
			// An axis means something different in each direction, so the two generic bindings are
			// passed separately and the single one stays Unknown.
			InputManager::InvokeEvents(MakeGenericControllerAxisKey(InputSourceType::SDL, controller->player_id, ev.axis),
				NormalizeAxis(ev.value), GenericInputBinding::Unknown, negative, positive);
			return true;
		}

		case EVENT_GAMEPAD_BUTTON_DOWN:
		case EVENT_GAMEPAD_BUTTON_UP:
		{
			const SDL_ControllerButtonEvent& ev = event->cbutton;
			ControllerData* controller = GetControllerForInstanceId(ev.which);
			if (!controller)
				return false;
			const GenericInputBinding generic = ev.button < std::size(s_sdl_generic_binding_button_mapping)
				? s_sdl_generic_binding_button_mapping[ev.button]
				: GenericInputBinding::Unknown;
			// Gamepad codes are SDL's own numbers without an offset, unlike those of raw buttons.
			InputManager::InvokeEvents(MakeGenericControllerButtonKey(InputSourceType::SDL, controller->player_id, ev.button),
				event->type == EVENT_GAMEPAD_BUTTON_DOWN ? 1.0f : 0.0f, generic);
			return true;
		}

		case EVENT_GAMEPAD_ADDED:
		{
			const int index = event->cdevice.which;
			Console.WriteLn("SDLInputSource: Gamepad %d inserted", DeviceInstanceID(index));
			OpenDevice(static_cast<unsigned int>(index), true);
			return true;
		}

		case EVENT_GAMEPAD_REMOVED:
		{
			const s32 id = event->cdevice.which;
			// SDL2 reports a gamepad removal for raw joysticks too; their joystick removal follows.
			if (const ControllerData* controller = GetControllerForInstanceId(id); controller && !controller->gamepad)
				return false;
			Console.WriteLn("SDLInputSource: Gamepad %d removed", id);
			return CloseDevice(static_cast<unsigned int>(id));
		}

		default: return false;
	}
}

// SDL sends the whole hat position, so the previous one is kept to find which directions changed.
// Going from up (1) to up-right (3) differs in bit 2, so only right is reported, as pressed;
// returning to centre (0) then releases both. OpenDevice sizes hat_states for raw joysticks only,
// so a gamepad's hats stop at the range check.
bool SDLInputSource::HandleJoystickHatEvent(const SDL_JoyHatEvent* event)
{
	ControllerData* controller = GetControllerForInstanceId(event->which);
	if (!controller || event->hat >= controller->hat_states.size())
		return false;

	const u8 before = controller->hat_states[event->hat];
	const u8 after = event->value;
	controller->hat_states[event->hat] = after;
	for (u32 direction = 0; direction < HAT_DIRECTIONS; direction++)
	{
		const u8 bit = static_cast<u8>(1u << direction);
		if ((before ^ after) & bit)
		{
			InputManager::InvokeEvents(MakeGenericControllerHatKey(InputSourceType::SDL, controller->player_id, event->hat,
										   static_cast<u8>(direction), HAT_DIRECTIONS),
				(before & bit) ? 0.0f : 1.0f);
		}
	}
	return true;
}

// Works with three numbers: index is only used to open the device, the instance ID matches later
// events to it, and the player ID names it in bindings. The entry is completed locally and joins
// the list only when every step is done, so no other thread can see it half filled.
bool SDLInputSource::OpenDevice(unsigned int index, bool is_gamepad)
{
	const int device_index = static_cast<int>(index);
	SDL_GameController* gamepad = nullptr;
	SDL_Joystick* joystick = nullptr;
	if (is_gamepad)
	{
		gamepad = SDLInputCompat::OpenGamepad(device_index);
		// This joystick belongs to the gamepad handle and is released with it, so it must not be
		// closed separately.
		joystick = gamepad ? SDLInputCompat::GetGamepadJoystick(gamepad) : nullptr;
	}
	else
	{
		joystick = SDLInputCompat::OpenJoystick(device_index);
	}
	if (!joystick)
	{
		if (gamepad)
			SDLInputCompat::CloseGamepad(gamepad);
		LogFmt(LOGLEVEL_ERROR, "SDLInputSource: Failed to open controller {}", index);
		return false;
	}

	const s32 instance_id = SDLInputCompat::JoystickInstanceID(joystick);
	s32 player_id = gamepad ? SDLInputCompat::GamepadPlayerIndex(gamepad) : SDLInputCompat::JoystickPlayerIndex(joystick);
	if (GetControllerForInstanceId(instance_id))
	{
		LogFmt(LOGLEVEL_ERROR, "SDLInputSource: Controller {}, instance {}, player {} already connected, ignoring.", index,
			instance_id, player_id);
		// SDL counts opens of one device, so this drops only the reference just taken.
		if (gamepad)
			SDLInputCompat::CloseGamepad(gamepad);
		else
			SDLInputCompat::CloseJoystick(joystick);
		return false;
	}

	// SDL gives -1 when no player index is set, and two devices may claim the same one. Keys
	// identify a controller by player ID alone, so it has to be unique among open devices.
	if (player_id < 0 || GetControllerForPlayerId(player_id))
	{
		const s32 free_id = GetFreePlayerId();
		LogFmt(LOGLEVEL_WARNING,
			"SDLInputSource: Controller {} (joystick {}) returned player ID {}, which is invalid or in use. Using ID {} instead.",
			index, instance_id, player_id, free_id);
		player_id = free_id;
	}

	const std::string name = NameOr(gamepad ? SDLInputCompat::GamepadName(gamepad) : SDLInputCompat::JoystickName(joystick));
	LogFmt(LOGLEVEL_INFO, "SDLInputSource: Opened {} {} (instance id {}, player id {}): {}", gamepad ? "gamepad" : "joystick",
		index, instance_id, player_id, name);

	ControllerData controller;
	controller.gamepad = gamepad;
	controller.joystick = joystick;
	controller.instance_id = instance_id;
	controller.player_id = player_id;

	if (gamepad)
	{
		if (const auto bindings = SDLInputCompat::GetGamepadBindings(gamepad))
		{
			// SDL returns a negative count on error, which would become a huge size when cast to
			// size_t below.
			const int num_axes = std::max(SDLInputCompat::JoystickNumAxes(joystick), 0);
			const int num_buttons = std::max(SDLInputCompat::JoystickNumButtons(joystick), 0);
			controller.mapped_axes.assign(static_cast<size_t>(num_axes), false);
			controller.mapped_buttons.assign(static_cast<size_t>(num_buttons), false);
			for (const SDLInputCompat::GamepadBinding& binding : *bindings)
			{
				// A mapping can name an element this device lacks, hence the range checks. With 6
				// axes, a binding to axis 4 sets mapped_axes[4], and raw events from axis 4 are
				// then ignored.
				if (binding.input == SDLInputCompat::GamepadBinding::Input::Axis && binding.index >= 0 &&
					binding.index < num_axes)
					controller.mapped_axes[static_cast<size_t>(binding.index)] = true;
				else if (binding.input == SDLInputCompat::GamepadBinding::Input::Button && binding.index >= 0 &&
					binding.index < num_buttons)
					controller.mapped_buttons[static_cast<size_t>(binding.index)] = true;
			}
			LogFmt(LOGLEVEL_INFO, "SDLInputSource: Gamepad {} has {} axes and {} buttons", player_id, num_axes, num_buttons);
		}
		else
		{
			LogFmt(LOGLEVEL_ERROR, "SDLInputSource: Failed to get gamepad bindings {}", SDLInputCompat::GetError());
		}

		if (SDLInputCompat::ProbeGamepadRumble(gamepad))
		{
			controller.rumble_via_gamepad = true;
			LogFmt(LOGLEVEL_INFO, "SDLInputSource: Rumble is supported on '{}' via gamepad", name);
		}
	}
	else
	{
		const int num_hats = std::max(SDLInputCompat::JoystickNumHats(joystick), 0);
		// Zero is the centred position, so the first movement of each hat is seen as a change.
		controller.hat_states.assign(static_cast<size_t>(num_hats), 0);
		LogFmt(LOGLEVEL_INFO, "SDLInputSource: Joystick {} has {} axes, {} buttons and {} hats", player_id,
			SDLInputCompat::JoystickNumAxes(joystick), SDLInputCompat::JoystickNumButtons(joystick), num_hats);
	}

	// Haptics are a fallback, tried for raw joysticks and for gamepads whose own rumble did not
	// answer the probe.
	if (!controller.rumble_via_gamepad)
		OpenHaptic(controller, name.c_str());
	if (!controller.rumble_via_gamepad && !controller.haptic_device)
		LogFmt(LOGLEVEL_WARNING, "SDLInputSource: Rumble is not supported on '{}'", name);

	if (gamepad)
	{
		// Has to come before the move below, after which the local controller must not be used.
		ApplyLEDColour(controller);

		std::unique_lock lock(m_controllers_mutex);
		m_controllers.push_back(std::move(controller));
		const auto pending =
			std::find(m_pending_migration_players.begin(), m_pending_migration_players.end(), static_cast<u32>(player_id));
		if (pending != m_pending_migration_players.end())
		{
			// Bindings that could not be read without this pad's face-button labels are read again.
			m_pending_migration_players.erase(pending);
			// Released before the callback, because reading bindings may come back to this source
			// and the mutex cannot be taken twice by one thread.
			lock.unlock();
			if (const auto& reload = InputManager::Internal::VM().reload_input_bindings)
				reload(true);
		}
	}
	else
	{
		std::lock_guard lock(m_controllers_mutex);
		m_controllers.push_back(std::move(controller));
	}

	// Announced last and without the lock, so a handler that queries this source already finds the
	// new device and cannot block on the mutex.
	InputManager::OnInputDeviceConnected(fmt::format("SDL-{}", player_id), name);
	return true;
}

// Tries a left/right effect with separate motor strengths first, then SDL's simple rumble with a
// single strength. With the simple one, left_right_effect is left as it was, and SendRumbleUpdate
// takes a negative value there as the sign to use it. If neither works, the device is closed and
// haptic_device stays unset.
void SDLInputSource::OpenHaptic(ControllerData& controller, const char* name)
{
	const SDLInputCompat::HapticFunctions& haptic = SDLInputCompat::Haptic();
	SDL_Haptic* device = haptic.open_from_joystick(controller.joystick);
	if (!device)
		return;

	SDL_HapticEffect effect = {};
	effect.type = SDL_HAPTIC_LEFTRIGHT;
	// A placeholder length: SendRumbleUpdate sets the real length and magnitudes before it runs
	// the effect.
	effect.leftright.length = 1000;
	const int effect_id = haptic.create_effect(device, &effect);
	if (effect_id >= 0)
	{
		controller.haptic_device = device;
		controller.left_right_effect = effect_id;
	}
	else
	{
		LogFmt(LOGLEVEL_ERROR, "SDLInputSource: Failed to create haptic left/right effect: {}", SDLInputCompat::GetError());
		// SDL requires the simple rumble to be initialised before it can be played, so this
		// happens once here.
		if (haptic.rumble_supported(device) && haptic.init_rumble(device))
		{
			controller.haptic_device = device;
		}
		else
		{
			LogFmt(LOGLEVEL_ERROR, "SDLInputSource: No haptic rumble supported: {}", SDLInputCompat::GetError());
			haptic.close(device);
		}
	}

	if (controller.haptic_device)
		LogFmt(LOGLEVEL_INFO, "SDLInputSource: Rumble is supported on '{}' via haptic", name);
}

// Needs an open gamepad handle; both callers make sure of it. Players past the last configured
// colour keep whatever the pad shows.
void SDLInputSource::ApplyLEDColour(ControllerData& controller) const
{
	if (controller.player_id < 0 || controller.player_id >= static_cast<s32>(MAX_LED_PLAYERS))
		return;
	// Empty means the pad's properties could not be read, which is logged; false just means that
	// it has no colour LED.
	const std::optional<bool> has_led = SDLInputCompat::GamepadHasRGBLED(controller.gamepad);
	if (!has_led)
	{
		Console.Error("SDLInputSource: SDL_GetGamepadProperties() failed");
		return;
	}
	if (!*has_led)
		return;
	const u32 colour = m_player_led_colours[static_cast<size_t>(controller.player_id)];
	// The colour is packed as 0xRRGGBB and each cast keeps the low byte: 0x808000 becomes red
	// 0x80, green 0x80, blue 0.
	SDLInputCompat::SetGamepadLED(
		controller.gamepad, static_cast<u8>(colour >> 16), static_cast<u8>(colour >> 8), static_cast<u8>(colour));
}

// Despite its name, joystick_index carries the instance ID, as found in removed events. Returns
// false for a device that is not in the list.
bool SDLInputSource::CloseDevice(unsigned int joystick_index)
{
	const s32 instance_id = static_cast<s32>(joystick_index);
	const auto it = std::find_if(m_controllers.begin(), m_controllers.end(),
		[instance_id](const ControllerData& controller) { return controller.instance_id == instance_id; });
	if (it == m_controllers.end())
		return false;

	// Reported before the list is locked: a handler may ask for key text, which takes the lock. Only
	// this thread changes the list, so the entry stays valid meanwhile.
	InputBindingKey key;
	key.set_source(InputSourceType::SDL).set_device(static_cast<u32>(it->player_id));
	InputManager::OnInputDeviceDisconnected(key, fmt::format("SDL-{}", it->player_id));

	std::lock_guard lock(m_controllers_mutex);
	// The haptic device was opened from the joystick, so it is closed before it. Then exactly one
	// of the other two handles is closed, as a gamepad's joystick goes with the gamepad.
	if (it->haptic_device)
		SDLInputCompat::Haptic().close(it->haptic_device);
	if (it->gamepad)
		SDLInputCompat::CloseGamepad(it->gamepad);
	else
		SDLInputCompat::CloseJoystick(it->joystick);
	m_controllers.erase(it);
	return true;
}

void SDLInputSource::CloseAllDevices()
{
	// CloseDevice erases the entry, which would invalidate an iterator held across the call, so
	// the front is looked up afresh each time.
	while (!m_controllers.empty())
		CloseDevice(static_cast<unsigned int>(m_controllers.front().instance_id));
}

// Takes no lock itself. The pointer is good only until a controller is added or removed, so it
// must not be kept.
SDLInputSource::ControllerData* SDLInputSource::GetControllerForInstanceId(s32 instance_id)
{
	for (ControllerData& controller : m_controllers)
	{
		if (controller.instance_id == instance_id)
			return &controller;
	}
	return nullptr;
}

SDLInputSource::ControllerData* SDLInputSource::GetControllerForPlayerId(s32 player_id)
{
	for (ControllerData& controller : m_controllers)
	{
		if (controller.player_id == player_id)
			return &controller;
	}
	return nullptr;
}

// Returns the lowest unused number: with players 0 and 2 open it gives 1. The loop ends because
// the list is finite.
s32 SDLInputSource::GetFreePlayerId() const
{
	for (s32 player_id = 0;; player_id++)
	{
		if (std::none_of(m_controllers.begin(), m_controllers.end(),
				[player_id](const ControllerData& controller) { return controller.player_id == player_id; }))
			return player_id;
	}
}

std::vector<std::pair<std::string, std::string>> SDLInputSource::EnumerateDevices()
{
	std::vector<std::pair<std::string, std::string>> devices;
	for (const ControllerData& controller : m_controllers)
	{
		const char* name = controller.gamepad ? SDLInputCompat::GamepadName(controller.gamepad)
											  : SDLInputCompat::JoystickName(controller.joystick);
		devices.emplace_back(fmt::format("SDL-{}", controller.player_id), NameOr(name));
	}
	return devices;
}

// Two Motor keys, 0 for large and 1 for small, are offered when the strengths can be set
// separately. Simple rumble has one strength, so it is offered as a single Haptic key. The cases
// must match the paths in SendRumbleUpdate.
std::vector<InputBindingKey> SDLInputSource::EnumerateMotors()
{
	std::vector<InputBindingKey> motors;
	for (const ControllerData& controller : m_controllers)
	{
		const u32 player_id = static_cast<u32>(controller.player_id);
		if (controller.rumble_via_gamepad || controller.left_right_effect >= 0)
		{
			motors.push_back(SourceKey(player_id, InputElementKind::Motor, 0));
			motors.push_back(SourceKey(player_id, InputElementKind::Motor, 1));
		}
		else if (controller.haptic_device)
		{
			motors.push_back(SourceKey(player_id, InputElementKind::Haptic, 0));
		}
	}
	return motors;
}

// Here index is a player ID. The label on the east face button tells the families apart: B on Xbox
// pads, Circle on PlayStation and A on Nintendo. Raw joysticks have no such labels.
InputLayout SDLInputSource::GetControllerLayout(u32 index)
{
	const ControllerData* controller = GetControllerForPlayerId(static_cast<s32>(index));
	if (!controller || !controller->gamepad)
		return InputLayout::Unknown;
	switch (SDLInputCompat::GamepadButtonLabel(controller->gamepad, SDLInputCompat::BUTTON_EAST))
	{
		case SDLInputCompat::ButtonLabel::B: return InputLayout::Xbox;
		case SDLInputCompat::ButtonLabel::Circle: return InputLayout::Playstation;
		case SDLInputCompat::ButtonLabel::A: return InputLayout::Nintendo;
		default: return InputLayout::Unknown;
	}
}

void SDLInputSource::UpdateMotorState(InputBindingKey key, float intensity)
{
	if (key.element() != InputElementKind::Motor && key.element() != InputElementKind::Haptic)
		return;
	ControllerData* controller = GetControllerForPlayerId(static_cast<s32>(key.device()));
	// Only a large (0) and a small (1) motor exist.
	if (!controller || key.code() >= controller->motor_levels.size())
		return;
	// Only this motor's level changes; the other keeps its stored level, and both are sent
	// together because SDL sets them in one call.
	controller->motor_levels[key.code()] = MotorLevel(intensity);
	SendRumbleUpdate(controller);
}

void SDLInputSource::UpdateMotorState(
	InputBindingKey large_key, InputBindingKey small_key, float large_intensity, float small_intensity)
{
	// When both keys belong to one controller, both levels are stored before a single update,
	// instead of sending a mix of one new and one old level first. Other combinations go one by
	// one, and the single-key version ignores keys that are not motors.
	if (large_key.element() == InputElementKind::Motor && small_key.element() == InputElementKind::Motor &&
		large_key.device() == small_key.device())
	{
		ControllerData* controller = GetControllerForPlayerId(static_cast<s32>(large_key.device()));
		if (!controller || large_key.code() >= controller->motor_levels.size() ||
			small_key.code() >= controller->motor_levels.size())
			return;
		controller->motor_levels[large_key.code()] = MotorLevel(large_intensity);
		controller->motor_levels[small_key.code()] = MotorLevel(small_intensity);
		SendRumbleUpdate(controller);
		return;
	}
	UpdateMotorState(large_key, large_intensity);
	UpdateMotorState(small_key, small_intensity);
}

void SDLInputSource::SendRumbleUpdate(ControllerData* controller)
{
	const u16 large = controller->motor_levels[0];
	const u16 small = controller->motor_levels[1];
	if (controller->rumble_via_gamepad)
	{
		SDLInputCompat::RumbleGamepad(controller->gamepad, large, small, RUMBLE_DURATION_MS);
		return;
	}
	if (!controller->haptic_device)
		return;

	const SDLInputCompat::HapticFunctions& haptic = SDLInputCompat::Haptic();
	if (controller->left_right_effect < 0)
	{
		// With one strength available the stronger motor decides: large 0 and small 65535 play at
		// 1.0.
		const float strength = static_cast<float>(std::max(large, small)) / 65535.0f;
		if (strength > 0.0f)
			haptic.play_rumble(controller->haptic_device, strength, RUMBLE_DURATION_MS);
		else
			haptic.stop_rumble(controller->haptic_device);
		return;
	}

	if (large == 0 && small == 0)
	{
		haptic.stop_effect(controller->haptic_device, controller->left_right_effect);
		return;
	}
	// The update must keep the type the effect was created with. The stored effect is changed
	// first and then run, repeating until it is stopped.
	SDL_HapticEffect effect = {};
	effect.type = SDL_HAPTIC_LEFTRIGHT;
	effect.leftright.length = RUMBLE_DURATION_MS;
	effect.leftright.large_magnitude = large;
	effect.leftright.small_magnitude = small;
	haptic.update_effect(controller->haptic_device, controller->left_right_effect, &effect);
	haptic.run_effect(controller->haptic_device, controller->left_right_effect, SDL_HAPTIC_INFINITY);
}

bool SDLInputSource::IsControllerSixaxis(const ControllerData& controller)
{
	// The type is tested first, so the joystick's counts are queried only for a PS3 pad; all three
	// conditions must hold.
	return SDLInputCompat::RealGamepadType(controller.gamepad) == SDLInputCompat::GamepadType::PS3 &&
		SDLInputCompat::JoystickNumAxes(controller.joystick) == 16 &&
		SDLInputCompat::JoystickNumButtons(controller.joystick) == 11;
}

u32 SDLInputSource::GetRGBForPlayerId(SettingsInterface& si, u32 player_id)
{
	if (player_id >= MAX_LED_PLAYERS)
		return 0;
	std::string text;
	// Player 0, for instance, is read from "Player0LED". The bounds check above also protects the
	// index into the default colours.
	if (!si.GetStringValue("SDLExtra", fmt::format("Player{}LED", player_id).c_str(), &text))
		text = s_sdl_default_led_colors[player_id];
	return ParseRGBForPlayerId(text, player_id);
}

// Text that does not start with a hex digit, such as "#ff0000" or an empty string, and values too
// large for 32 bits fall back to the player's default colour. "ff0000" gives 0xFF0000.
u32 SDLInputSource::ParseRGBForPlayerId(std::string_view text, u32 player_id)
{
	if (player_id >= MAX_LED_PLAYERS)
		return 0;
	const auto parse = [](std::string_view hex) -> std::optional<u32>
	{
		u32 value;
		const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
		// On an error from_chars leaves value unset, so it may be read only past this check.
		if (error != std::errc())
			return std::nullopt;
		return value;
	};
	if (const std::optional<u32> colour = parse(text))
		return *colour;
	return parse(s_sdl_default_led_colors[player_id]).value_or(0);
}
