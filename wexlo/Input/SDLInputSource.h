// The input source of the host's game controllers through SDL: it opens each controller SDL reports,
// as a gamepad when SDL's mapping database describes it and as a raw joystick otherwise, numbers it
// by a player number, turns SDL's events into binding-key events, reports controllers as they come
// and go, drives their rumble and colours their player LED. SDL's own log goes to the library's log.
#pragma once

#include "wexlo/Input/InputSource.h"

#include "common/Types.h"

#include <SDL_log.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _SDL_GameController SDL_GameController;
typedef struct _SDL_Joystick SDL_Joystick;
typedef struct _SDL_Haptic SDL_Haptic;
typedef union SDL_Event SDL_Event;
typedef struct SDL_JoyHatEvent SDL_JoyHatEvent;

class SettingsInterface;

// SDL's log lines, as "SDL: " and the message, at info level from SDL's info priority up and at the
// developer level below it.
void SDLLogCallback(void* userdata, int category, SDL_LogPriority priority, const char* message);

class SDLInputSource final : public InputSource
{
public:
	struct ControllerData
	{
		SDL_Haptic* haptic_device = nullptr;   // owned
		SDL_GameController* gamepad = nullptr; // owned; null for a raw joystick
		SDL_Joystick* joystick = nullptr;      // the gamepad's own (closed with it), or the raw joystick (owned)
		std::array<u16, 2> motor_levels = {};  // large, small
		s32 left_right_effect = -1;
		s32 instance_id = -1; // SDL events are matched on it
		s32 player_id = -1;
		bool rumble_via_gamepad = false;
		std::vector<bool> mapped_buttons; // raw joystick buttons the gamepad mapping reads
		std::vector<bool> mapped_axes;
		std::vector<u8> hat_states; // raw joysticks only
	};

	SDLInputSource();
	~SDLInputSource() override;

	bool Initialize(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock) override;
	void UpdateSettings(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock) override;
	bool ReloadDevices() override;
	void Shutdown() override;
	bool IsInitialized() override;
	void PollEvents() override;

	std::optional<InputBindingKey> ParseKeyString(std::string_view device, std::string_view binding) override;
	SmallStackString<64> ConvertKeyToString(InputBindingKey key, bool display, bool migration) override;
	SmallStackString<64> ConvertKeyToIcon(InputBindingKey key) override;

	std::vector<std::pair<std::string, std::string>> EnumerateDevices() override;
	std::vector<InputBindingKey> EnumerateMotors() override;
	bool GetGenericBindingMapping(std::string_view device, InputManager::GenericInputBindingMapping* mapping) override;
	InputLayout GetControllerLayout(u32 index) override;

	void UpdateMotorState(InputBindingKey key, float intensity) override;
	void UpdateMotorState(
		InputBindingKey large_key, InputBindingKey small_key, float large_intensity, float small_intensity) override;

	// A PS3 pad that reports its pressure-sensitive buttons as 10 more joystick axes.
	static bool IsControllerSixaxis(const ControllerData& controller);

	// The players whose pads have a light bar with a colour setting.
	static constexpr u32 MAX_LED_PLAYERS = 4;

	// LED colours as 0xRRGGBB; players above 3 have none (0).
	static u32 GetRGBForPlayerId(SettingsInterface& si, u32 player_id);
	static u32 ParseRGBForPlayerId(std::string_view text, u32 player_id);
	// Takes the players back to their default colours; its own unit, so that the pad configuration
	// can call it without the source's SDL calls.
	static void ResetRGBForAllPlayers(SettingsInterface& si);

private:
	friend struct SDLInputSourceTestAccess;

	void LoadSettings(SettingsInterface& si);
	void SetHints();
	bool InitializeSubsystem();
	void ShutdownSubsystem();

	bool OpenDevice(unsigned int index, bool is_gamepad);
	bool CloseDevice(unsigned int joystick_index);
	void CloseAllDevices();
	bool ProcessSDLEvent(const SDL_Event* event);
	bool HandleJoystickHatEvent(const SDL_JoyHatEvent* event);
	void SendRumbleUpdate(ControllerData* controller);
	static void RunMigrationTask();

	ControllerData* GetControllerForInstanceId(s32 instance_id);
	ControllerData* GetControllerForPlayerId(s32 player_id);
	s32 GetFreePlayerId() const;
	void OpenHaptic(ControllerData& controller, const char* name);
	void ApplyLEDColour(ControllerData& controller) const;

	std::vector<ControllerData> m_controllers;
	std::mutex m_controllers_mutex;
	std::vector<u32> m_pending_migration_players;
	// The face-button migration's settings change, kept for the next PollEvents (the CPU thread).
	std::atomic<bool> m_migration_task_pending{false};
	std::array<u32, 4> m_player_led_colours = {};
	std::vector<std::pair<std::string, std::string>> m_sdl_hints;
	bool m_initialized = false;
	bool m_enhanced_reports = false;
	bool m_raw_input = false;
	bool m_ps5_player_led = false;
	bool m_iokit_driver = false;
	bool m_mfi_driver = false;
};
