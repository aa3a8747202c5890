// Host input forwarded into the overlay: refused, filtered or translated on the input thread, then
// queued to the GS thread, which alone touches the overlay context. It lives apart from the rest of
// the manager because only the emulator's GS thread runs the queue it posts to.
#include "ImGuiManager.h"
#include "ImGuiAdapter.h"
#include "UIEntries.h"
#include "ImGuiManagerInternal.h"

#include <imgui.h>

#include <atomic>
#include <functional>
#include <cmath>
#include <unordered_map>

namespace
{
	using ImGuiAdapter::Key;

	struct ControllerNavState
	{
		bool dpad_x_held = false;
		bool dpad_y_held = false;
		struct Stick
		{
			float x = 0.0f;
			float y = 0.0f;
			bool neg_x = false;
			bool pos_x = false;
			bool neg_y = false;
			bool pos_y = false;
		} sticks[2];
	};

	std::unordered_map<u32, ControllerNavState> s_controller_nav_state;
	std::atomic<bool> s_gamepad_swap_noth_west{false};

	constexpr Key key_map[] = {
		Key::None, // none
		Key::GamepadDpadUp,
		Key::GamepadDpadRight,
		Key::GamepadDpadLeft,
		Key::GamepadDpadDown,
		Key::GamepadDpadUp,
		Key::GamepadDpadRight,
		Key::GamepadDpadDown,
		Key::GamepadDpadLeft,
		Key::GamepadL3,
		Key::GamepadDpadUp,
		Key::GamepadDpadRight,
		Key::GamepadDpadDown,
		Key::GamepadDpadLeft,
		Key::GamepadR3,
		Key::GamepadFaceUp,
		Key::GamepadFaceRight,
		Key::GamepadFaceDown,
		Key::GamepadFaceLeft,
		Key::GamepadBack,
		Key::GamepadStart,
		Key::None, // analog (system)
		Key::GamepadL1,
		Key::GamepadL2,
		Key::GamepadR1,
		Key::GamepadR2,
	};
	static_assert(std::size(key_map) == static_cast<size_t>(GenericInputBinding::R2) + 1);

	// Read on the input thread while the GS thread makes and drops the context: never the context
	// pointer itself, which the overlay library keeps in a plain global.
	bool HasContext()
	{
		return ImGuiManager::Internal::IsContextReady();
	}

	std::optional<Key> ModifierOf(Key key)
	{
		switch (key)
		{
			case Key::LeftCtrl:
			case Key::RightCtrl: return Key::ModCtrl;
			case Key::LeftShift:
			case Key::RightShift: return Key::ModShift;
			case Key::LeftAlt:
			case Key::RightAlt: return Key::ModAlt;
			case Key::LeftSuper:
			case Key::RightSuper: return Key::ModSuper;
			default: return std::nullopt;
		}
	}

	std::atomic<ImGuiManager::Internal::GSThreadPoster> s_gs_thread_poster{nullptr};

	// Queues the input's work to the GS thread, which runs the overlay's frames; without the GS
	// thread's ring in the program there is no frame to take it.
	void PostToGSThread(std::function<void()> func)
	{
		if (const ImGuiManager::Internal::GSThreadPoster poster = s_gs_thread_poster.load(std::memory_order_acquire))
			poster(std::move(func));
	}
} // namespace

void ImGuiManager::Internal::SetGSThreadPoster(GSThreadPoster poster)
{
	s_gs_thread_poster.store(poster, std::memory_order_release);
}

bool ImGuiManager::ProcessPointerButtonEvent(InputBindingKey key, float value)
{
	if (!HasContext() || key.code() > 4)
		return false;
	PostToGSThread(
		[button = static_cast<int>(key.code()), down = value != 0.0f]() { ImGuiAdapter::AddMouseButtonEvent(button, down); });
	return WantsMouseInput();
}

bool ImGuiManager::ProcessPointerAxisEvent(InputBindingKey key, float value)
{
	if (value == 0.0f || !HasContext() || key.code() < 2)
		return false;
	const bool horizontal = key.code() == 2;
	PostToGSThread(
		[horizontal, value]() { ImGuiAdapter::AddMouseWheelEvent(horizontal ? value : 0.0f, horizontal ? 0.0f : value); });
	return WantsMouseInput();
}

bool ImGuiManager::ProcessHostKeyEvent(InputBindingKey key, float value)
{
	if (!HasContext() || Internal::IsHostKeyMapEmpty())
		return false;
	const std::optional<Key> imkey = Internal::LookUpHostKey(key.code());
	if (!imkey)
		return false;
	PostToGSThread(
		[k = *imkey, down = value != 0.0f]()
		{
			ImGuiAdapter::AddKeyEvent(k, down);
			if (const std::optional<Key> mod = ModifierOf(k))
				ImGuiAdapter::AddKeyEvent(*mod, down);
		});
	return WantsKeyboardInput();
}

bool ImGuiManager::ProcessGenericInputEvent(GenericInputBinding key, InputLayout layout, float value, u32 controller_index)
{
	const u32 index = static_cast<u32>(key);
	if (!HasContext() || index > static_cast<u32>(GenericInputBinding::R2) || key == GenericInputBinding::Unknown ||
		key == GenericInputBinding::Analog)
		return false;

	if (key >= GenericInputBinding::DPadUp && key <= GenericInputBinding::DPadDown)
	{
		// A press on one d-pad axis while the other is held would move diagonally through a menu.
		ControllerNavState& state = s_controller_nav_state[controller_index];
		if (key == GenericInputBinding::DPadRight || key == GenericInputBinding::DPadLeft)
			state.dpad_x_held = value > 0.0f;
		else
			state.dpad_y_held = value > 0.0f;
		if (state.dpad_x_held && state.dpad_y_held)
			return false;
	}

	PostToGSThread(
		[k = key_map[index], layout, value]()
		{
			FullscreenUI::Kit::ReportGamepadLayout(layout);
			Key applied = k;
			if (IsGamepadNorthWestSwapped())
			{
				if (applied == Key::GamepadFaceLeft)
					applied = Key::GamepadFaceUp;
				else if (applied == Key::GamepadFaceUp)
					applied = Key::GamepadFaceLeft;
			}
			ImGuiAdapter::AddKeyAnalogEvent(applied, value > 0.0f, value);
		});
	return WantsKeyboardInput();
}

void ImGuiManager::ProcessGenericAxisEvent(
	GenericInputBinding negative_key, GenericInputBinding positive_key, InputLayout layout, float value, u32 controller_index)
{
	using G = GenericInputBinding;
	const bool left_stick = negative_key == G::LeftStickUp || negative_key == G::LeftStickLeft;
	const bool right_stick = negative_key == G::RightStickUp || negative_key == G::RightStickLeft;
	if (!left_stick && !right_stick)
	{
		if (negative_key != G::Unknown)
			ProcessGenericInputEvent(negative_key, layout, value < -0.5f ? 1.0f : 0.0f, controller_index);
		ProcessGenericInputEvent(positive_key, layout, value > 0.5f ? 1.0f : 0.0f, controller_index);
		return;
	}

	ControllerNavState::Stick& stick = s_controller_nav_state[controller_index].sticks[left_stick ? 0 : 1];
	const bool vertical = negative_key == G::LeftStickUp || negative_key == G::RightStickUp;
	(vertical ? stick.y : stick.x) = value;
	const float other = vertical ? stick.x : stick.y;
	// The stick moves along its larger axis only.
	const float v = std::fabs(other) > std::fabs(value) ? 0.0f : value;

	bool& neg = vertical ? stick.neg_y : stick.neg_x;
	bool& pos = vertical ? stick.pos_y : stick.pos_x;
	// Pressed past half way, released only back within a fifth: no flicker around the threshold.
	const bool neg_now = neg ? v < -0.2f : v < -0.5f;
	const bool pos_now = pos ? v > 0.2f : v > 0.5f;
	if (neg_now != neg)
	{
		neg = neg_now;
		ProcessGenericInputEvent(negative_key, layout, neg_now ? 1.0f : 0.0f, controller_index);
	}
	if (pos_now != pos)
	{
		pos = pos_now;
		ProcessGenericInputEvent(positive_key, layout, pos_now ? 1.0f : 0.0f, controller_index);
	}
}

void ImGuiManager::SwapGamepadNorthWest(bool value)
{
	s_gamepad_swap_noth_west.store(value, std::memory_order_release);
}

bool ImGuiManager::IsGamepadNorthWestSwapped()
{
	return s_gamepad_swap_noth_west.load(std::memory_order_acquire);
}
