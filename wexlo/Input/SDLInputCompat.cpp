// The SDL source's calls on SDL2.
#include "wexlo/Input/SDLInputCompat.h"

#include <SDL.h>
#include <SDL_hints.h>

namespace SDLInputCompat
{
	namespace
	{
		// Wraps SDL2 so that its differing result styles (0 on success, SDL_bool, negative on
		// error) reach the caller as a bool or an optional. InitSubsystems comes before the device
		// calls and QuitSubsystems undoes it; in between, PollEvent delivers events, the open
		// calls turn a device index into a handle, and the name, rumble and LED calls take that
		// handle. Button labels are derived from the gamepad type. Haptic calls go through a
		// replaceable table, and the pointer to it is the only state kept here.
		constexpr Uint32 SUBSYSTEMS = SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER | SDL_INIT_HAPTIC;

		// Borrowed and never freed here; null selects the built-in table.
		const HapticFunctions* s_haptic = nullptr;
	} // namespace

	bool InitSubsystems()
	{
		// A default only: the user's hints, set before this, still decide.
		SDL_SetHintWithPriority(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0", SDL_HINT_DEFAULT);
		return SDL_InitSubSystem(SUBSYSTEMS) == 0;
	}

	void QuitSubsystems()
	{
		// SDL counts initializations per subsystem, so the mask must match the one in
		// InitSubsystems, with one quit for each successful init.
		SDL_QuitSubSystem(SUBSYSTEMS);
	}

	void SetLogOutput(SDL_LogOutputFunction callback, void* userdata)
	{
		SDL_LogSetOutputFunction(callback, userdata);
		// Applies to every log category; messages below info are dropped before they reach the
		// callback.
		SDL_LogSetAllPriority(SDL_LOG_PRIORITY_INFO);
	}

	bool SetHint(const char* name, const char* value)
	{
		// Also false when an environment variable of the same name overrides the value.
		return SDL_SetHint(name, value) == SDL_TRUE;
	}

	const char* GetError()
	{
		return SDL_GetError();
	}

	std::optional<int> CountGamepadMappings()
	{
		const int count = SDL_GameControllerNumMappings();
		if (count < 0)
			return std::nullopt;
		return count;
	}

	bool PollEvent(SDL_Event* event)
	{
		// Takes one event off the queue; false means the queue is empty, which is where a polling
		// loop ends.
		return SDL_PollEvent(event) != 0;
	}

	SDL_GameController* OpenGamepad(int device_index)
	{
		// The index is a position in the current device list and can shift as devices come and go;
		// the instance id is what stays with a device while it is connected.
		return SDL_GameControllerOpen(device_index);
	}

	SDL_Joystick* OpenJoystick(int device_index)
	{
		return SDL_JoystickOpen(device_index);
	}

	SDL_Joystick* GetGamepadJoystick(SDL_GameController* gamepad)
	{
		// The joystick remains owned by the gamepad: CloseGamepad releases it, and it must not be
		// passed to CloseJoystick.
		return SDL_GameControllerGetJoystick(gamepad);
	}

	void CloseGamepad(SDL_GameController* gamepad)
	{
		SDL_GameControllerClose(gamepad);
	}

	void CloseJoystick(SDL_Joystick* joystick)
	{
		SDL_JoystickClose(joystick);
	}

	bool IsGamepad(int device_index)
	{
		return SDL_IsGameController(device_index) == SDL_TRUE;
	}

	s32 DeviceInstanceID(int device_index)
	{
		// Links the index carried by an ADDED event to the id that later events use.
		return SDL_JoystickGetDeviceInstanceID(device_index);
	}

	s32 JoystickInstanceID(SDL_Joystick* joystick)
	{
		return SDL_JoystickInstanceID(joystick);
	}

	s32 GamepadPlayerIndex(SDL_GameController* gamepad)
	{
		return SDL_GameControllerGetPlayerIndex(gamepad);
	}

	s32 JoystickPlayerIndex(SDL_Joystick* joystick)
	{
		return SDL_JoystickGetPlayerIndex(joystick);
	}

	const char* GamepadName(SDL_GameController* gamepad)
	{
		return SDL_GameControllerName(gamepad);
	}

	const char* JoystickName(SDL_Joystick* joystick)
	{
		return SDL_JoystickName(joystick);
	}

	int JoystickNumAxes(SDL_Joystick* joystick)
	{
		return SDL_JoystickNumAxes(joystick);
	}

	int JoystickNumButtons(SDL_Joystick* joystick)
	{
		return SDL_JoystickNumButtons(joystick);
	}

	int JoystickNumHats(SDL_Joystick* joystick)
	{
		return SDL_JoystickNumHats(joystick);
	}

	namespace
	{
		GamepadBinding FromSDL2(const SDL_GameControllerButtonBind& bind)
		{
			// The value is a union, so only the member that matches bindType may be read.
			switch (bind.bindType)
			{
				case SDL_CONTROLLER_BINDTYPE_BUTTON: return {GamepadBinding::Input::Button, bind.value.button};
				case SDL_CONTROLLER_BINDTYPE_AXIS: return {GamepadBinding::Input::Axis, bind.value.axis};
				// The direction mask is dropped: a D-pad whose four buttons read hat 0 gives four
				// equal entries.
				case SDL_CONTROLLER_BINDTYPE_HAT: return {GamepadBinding::Input::Hat, bind.value.hat.hat};
				default: return {};
			}
		}
	} // namespace

	std::optional<std::vector<GamepadBinding>> GetGamepadBindings(SDL_GameController* gamepad)
	{
		if (!gamepad)
		{
			// Leaves a message for GetError, since no SDL call is made that would set one.
			SDL_SetError("Parameter 'gamepad' is invalid");
			return std::nullopt;
		}
		std::vector<GamepadBinding> bindings;
		for (int button = 0; button < SDL_CONTROLLER_BUTTON_MAX; button++)
		{
			const GamepadBinding binding =
				FromSDL2(SDL_GameControllerGetBindForButton(gamepad, static_cast<SDL_GameControllerButton>(button)));
			// Unbound buttons are left out, so a position in the list is not a button number.
			if (binding.input != GamepadBinding::Input::None)
				bindings.push_back(binding);
		}
		for (int axis = 0; axis < SDL_CONTROLLER_AXIS_MAX; axis++)
		{
			const GamepadBinding binding =
				FromSDL2(SDL_GameControllerGetBindForAxis(gamepad, static_cast<SDL_GameControllerAxis>(axis)));
			if (binding.input != GamepadBinding::Input::None)
				bindings.push_back(binding);
		}
		return bindings;
	}

	bool RumbleGamepad(SDL_GameController* gamepad, u16 low_frequency, u16 high_frequency, u32 duration_ms)
	{
		return SDL_GameControllerRumble(gamepad, low_frequency, high_frequency, duration_ms) == 0;
	}

	bool ProbeGamepadRumble(SDL_GameController* gamepad)
	{
		// The rumble is sent only when the capability is reported. Being a rumble of zero
		// strength, it also ends one that is running.
		return SDL_GameControllerHasRumble(gamepad) == SDL_TRUE && RumbleGamepad(gamepad, 0, 0, 0);
	}

	std::optional<bool> GamepadHasRGBLED(SDL_GameController* gamepad)
	{
		// SDL2 can only answer yes or no, so this test is what keeps "no answer" apart from "no
		// LED".
		if (!gamepad)
			return std::nullopt;
		return SDL_GameControllerHasLED(gamepad) == SDL_TRUE;
	}

	bool SetGamepadLED(SDL_GameController* gamepad, u8 red, u8 green, u8 blue)
	{
		return SDL_GameControllerSetLED(gamepad, red, green, blue) == 0;
	}

	GamepadType GamepadTypeFromSDL2(SDL_GameControllerType type)
	{
		// The types are matched by name because the two numberings differ: SDL2's PS5 is 7, which
		// a plain cast would turn into SwitchPro. Unknown is never returned; RealGamepadType keeps
		// it for null.
		switch (type)
		{
			case SDL_CONTROLLER_TYPE_XBOX360: return GamepadType::Xbox360;
			case SDL_CONTROLLER_TYPE_XBOXONE: return GamepadType::XboxOne;
			case SDL_CONTROLLER_TYPE_PS3: return GamepadType::PS3;
			case SDL_CONTROLLER_TYPE_PS4: return GamepadType::PS4;
			case SDL_CONTROLLER_TYPE_PS5: return GamepadType::PS5;
			case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO: return GamepadType::SwitchPro;
			case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT: return GamepadType::JoyConLeft;
			case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT: return GamepadType::JoyConRight;
			case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return GamepadType::JoyConPair;
			default:
				// Unknown, virtual and the pads that follow the Xbox layout without being one.
				return GamepadType::Standard;
		}
	}

	GamepadType RealGamepadType(SDL_GameController* gamepad)
	{
		if (!gamepad)
			return GamepadType::Unknown;
		return GamepadTypeFromSDL2(SDL_GameControllerGetType(gamepad));
	}

	// Turns the button's position into a face index, then looks that up in the table for the pad's
	// family. East is face 1: Circle on a PS5 pad, A on a SwitchPro and B on an XboxOne. Buttons
	// other than the four face buttons have no label.
	ButtonLabel LabelForType(GamepadType type, int button)
	{
		int face;
		switch (button)
		{
			case BUTTON_SOUTH: face = 0; break;
			case BUTTON_EAST: face = 1; break;
			case BUTTON_WEST: face = 2; break;
			case BUTTON_NORTH: face = 3; break;
			default: return ButtonLabel::Unknown;
		}
		// All three tables run south, east, west, north, matching the face indices above.
		static constexpr ButtonLabel playstation[] = {
			ButtonLabel::Cross, ButtonLabel::Circle, ButtonLabel::Square, ButtonLabel::Triangle};
		static constexpr ButtonLabel nintendo[] = {ButtonLabel::B, ButtonLabel::A, ButtonLabel::Y, ButtonLabel::X};
		static constexpr ButtonLabel others[] = {ButtonLabel::A, ButtonLabel::B, ButtonLabel::X, ButtonLabel::Y};
		switch (type)
		{
			case GamepadType::Unknown: return ButtonLabel::Unknown;
			case GamepadType::PS3:
			case GamepadType::PS4:
			case GamepadType::PS5: return playstation[face];
			case GamepadType::SwitchPro:
			case GamepadType::JoyConLeft:
			case GamepadType::JoyConRight:
			case GamepadType::JoyConPair: return nintendo[face];
			default: return others[face];
		}
	}

	ButtonLabel GamepadButtonLabel(SDL_GameController* gamepad, int button)
	{
		// A null gamepad has type Unknown and therefore gives the Unknown label for every button.
		return LabelForType(RealGamepadType(gamepad), button);
	}

	namespace
	{
		// Filled by position, so the order must follow the fields of HapticFunctions. Several
		// entries share one signature, and swapping those would still compile.
		const HapticFunctions s_sdl_haptic = {
			[](SDL_Joystick* joystick) { return SDL_HapticOpenFromJoystick(joystick); },
			[](SDL_Haptic* haptic) { SDL_HapticClose(haptic); },
			[](SDL_Haptic* haptic, SDL_HapticEffect* effect)
			{
				// Folds any negative result into -1, the one failure value callers have to test.
				const int id = SDL_HapticNewEffect(haptic, effect);
				return id < 0 ? -1 : id;
			},
			[](SDL_Haptic* haptic, int effect, SDL_HapticEffect* data)
			{ return SDL_HapticUpdateEffect(haptic, effect, data) >= 0; },
			[](SDL_Haptic* haptic, int effect, u32 iterations) { return SDL_HapticRunEffect(haptic, effect, iterations) == 0; },
			[](SDL_Haptic* haptic, int effect) { return SDL_HapticStopEffect(haptic, effect) == 0; },
			// SDL2 answers 1 (yes), 0 (no) or -1 (error).
			[](SDL_Haptic* haptic) { return SDL_HapticRumbleSupported(haptic) == SDL_TRUE; },
			[](SDL_Haptic* haptic) { return SDL_HapticRumbleInit(haptic) == 0; },
			[](SDL_Haptic* haptic, float strength, u32 length_ms)
			{ return SDL_HapticRumblePlay(haptic, strength, length_ms) == 0; },
			[](SDL_Haptic* haptic) { return SDL_HapticRumbleStop(haptic) == 0; },
		};
	} // namespace

	const HapticFunctions& SDLHapticFunctions()
	{
		return s_sdl_haptic;
	}

	const HapticFunctions& Haptic()
	{
		// Chosen on each call, so a replaced table takes effect at the next use.
		return s_haptic ? *s_haptic : s_sdl_haptic;
	}

	void SetHapticFunctions(const HapticFunctions* functions)
	{
		// A device opened through the former table would be closed through the new one by later
		// Haptic() calls, so switch while none is open.
		s_haptic = functions;
	}
} // namespace SDLInputCompat
