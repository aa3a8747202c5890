// The SDL source is written against the newer SDL's joystick, gamepad, haptic, hint and log calls;
// this layer gives each of them on SDL2, with the newer call's meaning (true on success, device
// indices where SDL2 takes them, the newer numbering of gamepad types and labels). It covers only the
// calls the source makes. The mapping, call by call:
//
//   SDL_InitSubSystem(JOYSTICK | GAMEPAD | HAPTIC)  InitSubsystems(): SDL_INIT_GAMECONTROLLER for
//                                                   the gamepad part; SDL2's 0 on success is true
//   SDL_QuitSubSystem(the same)                     QuitSubsystems()
//   SDL_SetLogOutputFunction, SDL_SetLogPriorities  SetLogOutput(): SDL_LogSetOutputFunction and
//                                                   SDL_LogSetAllPriority(SDL_LOG_PRIORITY_INFO)
//   SDL_SetHint                                     SetHint(): the names are SDL2's; those SDL2 lacks
//                                                   ("SDL_JOYSTICK_ENHANCED_REPORTS", the IOKit and
//                                                   MFI drivers) are stored and read by nobody
//   SDL_GetGamepadMappings (to count them)          CountGamepadMappings(): SDL_GameControllerNumMappings
//   SDL_EVENT_JOYSTICK_* / SDL_EVENT_GAMEPAD_*      EVENT_* below: SDL_JOY* / SDL_CONTROLLER*. The
//                                                   ADDED events carry a device index (SDL2 opens by
//                                                   index), every other event an instance id
//   SDL_OpenGamepad / SDL_OpenJoystick              OpenGamepad / OpenJoystick (by device index)
//   SDL_IsGamepad                                   IsGamepad (by device index)
//   SDL_GetGamepadBindings                          GetGamepadBindings(): SDL_GameControllerGetBindForButton
//                                                   and ...ForAxis over every SDL2 button and axis
//   SDL_RumbleGamepad                               RumbleGamepad(). SDL2 answers success to a
//                                                   rumble of the levels already set without asking
//                                                   the device, so ProbeGamepadRumble asks
//                                                   SDL_GameControllerHasRumble first
//   property "SDL.joystick.cap.rgb_led"             GamepadHasRGBLED(): SDL_GameControllerHasLED
//   SDL_SetGamepadLED                               SetGamepadLED(): SDL_GameControllerSetLED
//   SDL_GetRealGamepadType                          RealGamepadType(): SDL2's type through
//                                                   GamepadTypeFromSDL2; 0 for a raw joystick
//   SDL_GetGamepadButtonLabel                       GamepadButtonLabel(): SDL2 has no labels; they
//                                                   follow from the type (LabelForType)
//   SDL_OpenHapticFromJoystick, SDL_CreateHapticEffect, SDL_UpdateHapticEffect, SDL_RunHapticEffect,
//   SDL_StopHapticEffect, SDL_HapticRumbleSupported, SDL_InitHapticRumble, SDL_PlayHapticRumble,
//   SDL_StopHapticRumble, SDL_CloseHaptic           the Haptic() table: SDL_HapticOpenFromJoystick,
//                                                   SDL_HapticNewEffect, ..., SDL_HapticClose, each
//                                                   result turned into true on success
//
// The newer SDL's gamepad buttons 21 to 25 (misc 2 to misc 6) have no SDL2 counterpart and never
// arrive. Gamepad buttons are positional, as in the newer SDL: InitSubsystems makes SDL2's
// "SDL_GAMECONTROLLER_USE_BUTTON_LABELS" default to off, so a Nintendo pad's east button is east.
#pragma once

#include "common/Types.h"

#include <SDL_events.h>
#include <SDL_gamecontroller.h>
#include <SDL_haptic.h>
#include <SDL_joystick.h>
#include <SDL_log.h>

#include <optional>
#include <vector>

namespace SDLInputCompat
{
	bool InitSubsystems();
	void QuitSubsystems();
	void SetLogOutput(SDL_LogOutputFunction callback, void* userdata);
	bool SetHint(const char* name, const char* value);
	// SDL's text of its last error.
	const char* GetError();
	// No count when SDL cannot tell.
	std::optional<int> CountGamepadMappings();

	inline constexpr u32 EVENT_JOYSTICK_AXIS_MOTION = SDL_JOYAXISMOTION;
	inline constexpr u32 EVENT_JOYSTICK_HAT_MOTION = SDL_JOYHATMOTION;
	inline constexpr u32 EVENT_JOYSTICK_BUTTON_DOWN = SDL_JOYBUTTONDOWN;
	inline constexpr u32 EVENT_JOYSTICK_BUTTON_UP = SDL_JOYBUTTONUP;
	inline constexpr u32 EVENT_JOYSTICK_ADDED = SDL_JOYDEVICEADDED;
	inline constexpr u32 EVENT_JOYSTICK_REMOVED = SDL_JOYDEVICEREMOVED;
	inline constexpr u32 EVENT_GAMEPAD_AXIS_MOTION = SDL_CONTROLLERAXISMOTION;
	inline constexpr u32 EVENT_GAMEPAD_BUTTON_DOWN = SDL_CONTROLLERBUTTONDOWN;
	inline constexpr u32 EVENT_GAMEPAD_BUTTON_UP = SDL_CONTROLLERBUTTONUP;
	inline constexpr u32 EVENT_GAMEPAD_ADDED = SDL_CONTROLLERDEVICEADDED;
	inline constexpr u32 EVENT_GAMEPAD_REMOVED = SDL_CONTROLLERDEVICEREMOVED;

	bool PollEvent(SDL_Event* event);

	SDL_GameController* OpenGamepad(int device_index);
	SDL_Joystick* OpenJoystick(int device_index);
	SDL_Joystick* GetGamepadJoystick(SDL_GameController* gamepad);
	void CloseGamepad(SDL_GameController* gamepad);
	void CloseJoystick(SDL_Joystick* joystick);
	bool IsGamepad(int device_index);
	// -1 when no device has that index.
	s32 DeviceInstanceID(int device_index);
	s32 JoystickInstanceID(SDL_Joystick* joystick);
	s32 GamepadPlayerIndex(SDL_GameController* gamepad);
	s32 JoystickPlayerIndex(SDL_Joystick* joystick);
	// Null when SDL has no name.
	const char* GamepadName(SDL_GameController* gamepad);
	const char* JoystickName(SDL_Joystick* joystick);
	int JoystickNumAxes(SDL_Joystick* joystick);
	int JoystickNumButtons(SDL_Joystick* joystick);
	int JoystickNumHats(SDL_Joystick* joystick);

	// Which joystick element a gamepad button or axis reads.
	struct GamepadBinding
	{
		enum class Input : u8
		{
			None,
			Button,
			Axis,
			Hat,
		};
		Input input = Input::None;
		int index = 0; // the button or axis number; the hat number for a hat
	};
	// No list for a null gamepad.
	std::optional<std::vector<GamepadBinding>> GetGamepadBindings(SDL_GameController* gamepad);

	bool RumbleGamepad(SDL_GameController* gamepad, u16 low_frequency, u16 high_frequency, u32 duration_ms);
	// Whether the gamepad rumbles: its rumble capability, then a rumble of nothing.
	bool ProbeGamepadRumble(SDL_GameController* gamepad);
	// No answer for a null gamepad (the property set cannot be read).
	std::optional<bool> GamepadHasRGBLED(SDL_GameController* gamepad);
	bool SetGamepadLED(SDL_GameController* gamepad, u8 red, u8 green, u8 blue);

	// The newer SDL's gamepad types.
	enum class GamepadType : u8
	{
		Unknown = 0,
		Standard = 1,
		Xbox360 = 2,
		XboxOne = 3,
		PS3 = 4,
		PS4 = 5,
		PS5 = 6,
		SwitchPro = 7,
		JoyConLeft = 8,
		JoyConRight = 9,
		JoyConPair = 10,
	};
	GamepadType GamepadTypeFromSDL2(SDL_GameControllerType type);
	// Unknown for a null gamepad (a raw joystick).
	GamepadType RealGamepadType(SDL_GameController* gamepad);

	// The newer SDL's face-button labels.
	enum class ButtonLabel : u8
	{
		Unknown = 0,
		A = 1,
		B = 2,
		X = 3,
		Y = 4,
		Cross = 5,
		Circle = 6,
		Square = 7,
		Triangle = 8,
	};
	// Gamepad buttons in SDL's numbering.
	inline constexpr int BUTTON_SOUTH = SDL_CONTROLLER_BUTTON_A;
	inline constexpr int BUTTON_EAST = SDL_CONTROLLER_BUTTON_B;
	inline constexpr int BUTTON_WEST = SDL_CONTROLLER_BUTTON_X;
	inline constexpr int BUTTON_NORTH = SDL_CONTROLLER_BUTTON_Y;
	ButtonLabel LabelForType(GamepadType type, int button);
	ButtonLabel GamepadButtonLabel(SDL_GameController* gamepad, int button);

	// The haptic calls, replaceable as a whole (no haptic device is needed to drive the source's
	// haptic paths); results as the newer SDL gives them.
	struct HapticFunctions
	{
		SDL_Haptic* (*open_from_joystick)(SDL_Joystick* joystick);
		void (*close)(SDL_Haptic* haptic);
		int (*create_effect)(SDL_Haptic* haptic, SDL_HapticEffect* effect); // the id, or -1
		bool (*update_effect)(SDL_Haptic* haptic, int effect, SDL_HapticEffect* data);
		bool (*run_effect)(SDL_Haptic* haptic, int effect, u32 iterations);
		bool (*stop_effect)(SDL_Haptic* haptic, int effect);
		bool (*rumble_supported)(SDL_Haptic* haptic);
		bool (*init_rumble)(SDL_Haptic* haptic);
		bool (*play_rumble)(SDL_Haptic* haptic, float strength, u32 length_ms);
		bool (*stop_rumble)(SDL_Haptic* haptic);
	};
	const HapticFunctions& Haptic();
	// SDL2's own calls.
	const HapticFunctions& SDLHapticFunctions();
	// Null restores SDL2's own calls. The table must outlive its use.
	void SetHapticFunctions(const HapticFunctions* functions);
} // namespace SDLInputCompat
