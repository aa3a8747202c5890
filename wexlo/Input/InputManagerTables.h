// The input manager's binding tables and the state its units share: chords bound to handlers, motors of
// the pads and USB devices, the callbacks of USB keyboards and pointers, the generic maps, the pointer
// settings and the services the units above registered. ReloadBindings rebuilds the tables; the event
// path reads and changes them without a lock, so a rebuild never runs while events are processed.
#pragma once

#include "wexlo/Input/InputManager.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <variant>
#include <vector>

namespace InputManager
{
	inline constexpr u32 MAX_KEYS_PER_BINDING = 4;
	inline constexpr u32 MAX_MOTORS_PER_PAD = 2;
	// The vibration bindings of the device in a USB port use this plus the port as pad index.
	inline constexpr u32 USB_VIBRATION_PAD_BASE = 8;
	inline constexpr u32 NUM_POINTER_AXES = 4; // X, Y, wheel X, wheel Y

	using AxisHandler = std::function<void(InputBindingKey key, float value)>;
	// 1 pressed, 0 released, -1 released because the interface took the event or a chord was cancelled.
	using ButtonHandler = std::function<void(int state)>;
	using InputEventHandler = std::variant<AxisHandler, ButtonHandler>;

	// One chord bound to one handler; one binding-map entry per key refers to it.
	struct InputBinding
	{
		std::array<InputBindingKey, MAX_KEYS_PER_BINDING> keys{};
		InputEventHandler handler;
		u8 num_keys = 0;
		u8 full_mask = 0;    // bit i for each key i
		u8 current_mask = 0; // bit i while key i is held
	};

	struct PadVibrationBinding
	{
		struct Motor
		{
			InputBindingKey binding;
			u64 last_update_time = 0;      // 0: never
			InputSource* source = nullptr; // the source that owns the motor, not owned; null: none
			float last_intensity = 0.0f;
		};

		u32 pad_index = 0;
		Motor motors[MAX_MOTORS_PER_PAD]; // large first, then small

		// Both motors on one key: the key gets the larger intensity.
		bool AreMotorsCombined() const { return motors[0].binding == motors[1].binding; }
	};

	struct PointerSettings
	{
		std::array<float, 2> speed{};
		std::array<float, 2> dead_zone{};
		std::array<float, 2> scale{};
		std::array<float, 2> residual{};
		float inertia = 0.0f;
	};

	using BindingMap = std::unordered_multimap<InputBindingKey, std::shared_ptr<InputBinding>, InputBindingKeyHash>;

	// Everything ReloadBindings builds.
	struct BindingTables
	{
		BindingMap binding_map;
		std::vector<PadVibrationBinding> vibration;
		std::vector<AxisHandler> keyboard_callbacks;
		std::vector<std::pair<u32, AxisHandler>> pointer_callbacks;
		std::unordered_map<InputBindingKey, GenericInputBinding, InputBindingKeyHash> generic_buttons;
		std::unordered_map<InputBindingKey, std::array<GenericInputBinding, 2>, InputBindingKeyHash> generic_axes;
		PointerSettings pointer;
		// Held by ReloadBindings for the whole rebuild.
		std::mutex write_lock;

		BindingTables();
	};

	// Pointer 0: movement accumulated between polls (16.16 fixed point), the last value reported per
	// axis and the absolute position (x, y, wheel x, wheel y) a host may keep.
	struct PointerState
	{
		std::array<std::atomic<s32>, NUM_POINTER_AXES> accumulated{};
		std::array<float, NUM_POINTER_AXES> last_value{};
		std::array<float, NUM_POINTER_AXES> absolute{};
	};

	namespace Internal
	{
		BindingTables& Tables();
		PointerState& Pointer();

		// The registered services, as the units call them (an absent function answers false / nothing).
		const PadServices& Pads();
		const VMServices& VM();
		const UISinks& UI();
		const FullscreenUIServices& FullscreenUI();
		u64 Now();
		// The hotkey tables in list order; a null entry is an empty table.
		std::array<const HotkeyInfo*, 3> HotkeyTables();

		// The SDL source when it is initialised, else null.
		InputSource* InitializedSDLSource();

		// Runs the bindings of the key; false when it has none.
		bool ProcessEvent(InputBindingKey key, float value, bool skip_button_handlers);

		// The twice-a-second resend of running motors, done by PollSources while the machine runs.
		void RefreshVibration();
	} // namespace Internal
} // namespace InputManager
