// The input manager's shared state and its event route: the registered services, the source slots, the
// intercept hook, the on-screen interface's share of each event and the bindings with their chord rule;
// the device list, the generic mappings and the hotkey list.
#include "wexlo/Input/InputManager.h"

#include "wexlo/Input/InputManagerTables.h"
#include "wexlo/Input/InputSource.h"

#include "common/Timer.h"

#include <algorithm>
#include <cmath>

namespace
{
	// Guards s_hook, and is held while the hook itself runs.
	std::mutex s_hook_mutex;
	InputInterceptHook::Callback s_hook;

	// One owned source per InputSourceType, indexed by the enum's value. A slot stays null until
	// SetInputSource fills it.
	std::array<std::unique_ptr<InputSource>, static_cast<size_t>(InputSourceType::Count)> s_input_sources;

	// Set once at start-up, before anything reads them; the units above may register from their own
	// static initialisers, so the services are made on first use.
	struct Services
	{
		InputManager::Internal::PadServices pads;
		InputManager::Internal::VMServices vm;
		InputManager::Internal::UISinks ui;
		InputManager::Internal::FullscreenUIServices fullscreen_ui;
		std::array<const HotkeyInfo*, 3> hotkey_tables{};
		u64 (*clock)() = &Common::Timer::GetCurrentValue;
	};
	Services& GetServices()
	{
		// A function-local static is built on the first call, so a static initialiser in another
		// unit can register before this unit's own globals are constructed.
		static Services services;
		return services;
	}

	// The keyboard's keys for the generic pad inputs.
	const InputManager::GenericInputBindingMapping& KeyboardMapping()
	{
		using G = GenericInputBinding;
		static const InputManager::GenericInputBindingMapping mapping = {
			{G::DPadUp, "Keyboard/Up"},
			{G::DPadRight, "Keyboard/Right"},
			{G::DPadDown, "Keyboard/Down"},
			{G::DPadLeft, "Keyboard/Left"},
			{G::LeftStickUp, "Keyboard/W"},
			{G::LeftStickRight, "Keyboard/D"},
			{G::LeftStickDown, "Keyboard/S"},
			{G::LeftStickLeft, "Keyboard/A"},
			{G::RightStickUp, "Keyboard/T"},
			{G::RightStickRight, "Keyboard/H"},
			{G::RightStickDown, "Keyboard/G"},
			{G::RightStickLeft, "Keyboard/F"},
			{G::Start, "Keyboard/Return"},
			{G::Select, "Keyboard/Backspace"},
			{G::Triangle, "Keyboard/I"},
			{G::Circle, "Keyboard/L"},
			{G::Cross, "Keyboard/K"},
			{G::Square, "Keyboard/J"},
			{G::L1, "Keyboard/Q"},
			{G::L2, "Keyboard/1"},
			{G::L3, "Keyboard/2"},
			{G::R1, "Keyboard/E"},
			{G::R2, "Keyboard/3"},
			{G::R3, "Keyboard/4"},
		};
		return mapping;
	}

	template <typename Result, typename Function, typename... Args>
	Result CallOr(Result fallback, const Function& function, Args&&... args)
	{
		// An unregistered service is an empty function and yields the fallback, so the event route
		// works with no interface attached.
		return function ? function(std::forward<Args>(args)...) : fallback;
	}

	InputLayout LayoutOf(InputBindingKey key)
	{
		InputSource* source = InputManager::Internal::GetInputSource(key.source());
		return source ? source->GetControllerLayout(key.device()) : InputLayout::Unknown;
	}

	u32 UIDevice(InputBindingKey key)
	{
		// Packs source and device into one number, the source above the low eight bits: source 2
		// with device 1 gives 0x201. Equal device numbers of two sources thus stay apart.
		return (static_cast<u32>(key.source()) << 8) | key.device();
	}

	// What a binding's key passes on for an event value, and whether the key counts as held.
	std::pair<float, bool> ApplyPolarity(InputBindingKey key, float value)
	{
		float passed;
		bool held;
		switch (key.polarity())
		{
			case InputPolarity::Negative:
				// Passes the magnitude of the negative half: -0.75 becomes 0.75 and counts as
				// held, while 0.75 becomes 0 and does not.
				passed = value < 0.0f ? -value : 0.0f;
				held = value < 0.0f;
				break;
			case InputPolarity::Full:
				// Maps the whole range -1 to 1 onto 0 to 1, so a centred axis passes 0.5 yet is
				// not held.
				passed = value * 0.5f + 0.5f;
				held = value > 0.0f;
				break;
			case InputPolarity::Positive:
			default:
				passed = std::max(value, 0.0f);
				held = value > 0.0f;
				break;
		}
		// Inversion changes the passed value, 0.25 to 0.75, but not held, which was decided above
		// from the raw value.
		if (key.inverted())
			passed = 1.0f - passed;
		return {passed, held};
	}

	void CallButton(const InputManager::ButtonHandler& handler, int state)
	{
		// A hotkey without a handler of its own is bound to an empty one.
		if (handler)
			handler(state);
	}

	// A chord has just become complete: every shorter button binding that shares one of its keys is
	// released (when it was active) and disarmed.
	void CancelShorterBindings(const InputManager::InputBinding& chord)
	{
		InputManager::BindingMap& map = InputManager::Internal::Tables().binding_map;
		for (u32 i = 0; i < chord.num_keys; i++)
		{
			// The map is keyed by the key without its direction, so both halves of an axis find
			// the same bindings.
			const auto [begin, end] = map.equal_range(chord.keys[i].MaskDirection());
			for (auto it = begin; it != end; ++it)
			{
				InputManager::InputBinding& other = *it->second;
				const auto* handler = std::get_if<InputManager::ButtonHandler>(&other.handler);
				// Axis handlers and bindings with as many keys as the chord, or more, are left
				// alone: a two-key chord cancels single keys but no other pair.
				if (&other == &chord || !handler || other.num_keys >= chord.num_keys)
					continue;
				// -1 tells the handler that its press was cancelled, as opposed to 0 for an
				// ordinary release.
				if (other.current_mask == other.full_mask)
					CallButton(*handler, -1);
				// With the mask cleared, letting go of the shared key later is no change from
				// complete to incomplete, so the handler gets no second release after the -1.
				other.current_mask = 0;
			}
		}
	}
} // namespace

InputManager::BindingTables::BindingTables()
{
	binding_map.max_load_factor(1.0f);
	generic_buttons.max_load_factor(1.0f);
	generic_axes.max_load_factor(1.0f);
}

InputManager::BindingTables& InputManager::Internal::Tables()
{
	static BindingTables tables;
	return tables;
}

InputManager::PointerState& InputManager::Internal::Pointer()
{
	static PointerState pointer;
	return pointer;
}

const InputManager::Internal::PadServices& InputManager::Internal::Pads()
{
	// A reference to the live set, not a copy: a later SetPadServices replaces the functions
	// behind it.
	return GetServices().pads;
}

const InputManager::Internal::VMServices& InputManager::Internal::VM()
{
	return GetServices().vm;
}

const InputManager::Internal::UISinks& InputManager::Internal::UI()
{
	return GetServices().ui;
}

const InputManager::Internal::FullscreenUIServices& InputManager::Internal::FullscreenUI()
{
	return GetServices().fullscreen_ui;
}

u64 InputManager::Internal::Now()
{
	return GetServices().clock();
}

std::array<const HotkeyInfo*, 3> InputManager::Internal::HotkeyTables()
{
	return GetServices().hotkey_tables;
}

void InputManager::Internal::SetPadServices(PadServices services)
{
	GetServices().pads = std::move(services);
}

void InputManager::Internal::SetVMServices(VMServices services)
{
	GetServices().vm = std::move(services);
}

void InputManager::Internal::SetUISinks(UISinks sinks)
{
	GetServices().ui = std::move(sinks);
}

void InputManager::Internal::SetFullscreenUIServices(FullscreenUIServices services)
{
	GetServices().fullscreen_ui = std::move(services);
}

void InputManager::Internal::SetHotkeyTables(const HotkeyInfo* common, const HotkeyInfo* gs, const HotkeyInfo* host)
{
	GetServices().hotkey_tables = {common, gs, host};
}

void InputManager::Internal::SetClock(u64 (*clock)())
{
	// Null restores the default clock, which lets Now call the pointer without a test.
	GetServices().clock = clock ? clock : &Common::Timer::GetCurrentValue;
}

void InputManager::Internal::AccumulatePointerMovement(u32 axis, float delta)
{
	// NaN passes through std::clamp unchanged, and converting it to an integer is undefined, so it
	// is dropped here along with unknown axes.
	if (axis >= NUM_POINTER_AXES || std::isnan(delta))
		return;
	// A host's wild value must not overflow the 16.16 conversion.
	const double fixed = std::clamp(static_cast<double>(delta) * 65536.0, -2147483648.0, 2147483647.0);
	// Movement is summed in 1/65536 steps, so fractions survive: a delta of 1.5 adds 98304. The
	// atomic add keeps movement from being lost when another thread touches the sum at the same
	// time.
	Pointer().accumulated[axis].fetch_add(static_cast<s32>(fixed), std::memory_order_acq_rel);
}

std::pair<float, float> InputManager::GetPointerAbsolutePosition(u32 pointer)
{
	// Pointer 0 is the one tracked; other indices read as the origin.
	if (pointer != 0)
		return {0.0f, 0.0f};
	const PointerState& state = Internal::Pointer();
	return {state.absolute[0], state.absolute[1]};
}

std::vector<const HotkeyInfo*> InputManager::GetHotkeyList()
{
	std::vector<const HotkeyInfo*> list;
	for (const HotkeyInfo* table : GetServices().hotkey_tables)
	{
		// A table ends at the first entry with a null name, and a null table adds nothing. The
		// list holds pointers into the tables, in the order common, GS, host.
		for (const HotkeyInfo* hotkey = table; hotkey && hotkey->name; hotkey++)
			list.push_back(hotkey);
	}
	return list;
}

// Offers an event to the hook, then to the interface, then to the bindings. True means that the
// hook stopped it or that its key has an entry in the binding map, not that a handler ran.
bool InputManager::InvokeEvents(
	InputBindingKey key, float value, GenericInputBinding generic, GenericInputBinding negative, GenericInputBinding positive)
{
	using Result = InputInterceptHook::CallbackResult;
	{
		// The mutex is not recursive and stays locked during the hook's call, so a hook must not
		// call SetHook or RemoveHook. It removes itself through its return value instead.
		std::unique_lock lock(s_hook_mutex);
		if (s_hook)
		{
			const Result result = s_hook(key, value);
			// Whatever the hook holds is destroyed outside the mutex: it may take locks of its own.
			InputInterceptHook::Callback removed;
			if (result == Result::RemoveHookAndStop || result == Result::RemoveHookAndContinue)
				removed = std::exchange(s_hook, {});
			// Needed explicitly: locals die in reverse order, so removed would otherwise be
			// destroyed before lock lets go of the mutex.
			lock.unlock();
			if (result == Result::Stop || result == Result::RemoveHookAndStop)
				return true;
		}
	}

	const Internal::UISinks& ui = Internal::UI();
	BindingTables& tables = Internal::Tables();
	const InputBindingKey masked = key.MaskDirection();

	// What the interface answers becomes skip_button_handlers, so a click it takes still updates
	// the bindings' masks.
	if (key.source() == InputSourceType::Pointer && key.element() == InputElementKind::Button)
		return Internal::ProcessEvent(key, value, CallOr(false, ui.pointer_button, key, value));

	if (key.source() == InputSourceType::Keyboard)
	{
		// A key taken by the interface bypasses the keyboard callbacks but still goes through the
		// bindings, which keeps their record of held keys correct.
		if (CallOr(false, ui.host_key, key, value))
			return Internal::ProcessEvent(key, value, true);
		for (const AxisHandler& callback : tables.keyboard_callbacks)
			callback(key, value);
		return Internal::ProcessEvent(key, value, false);
	}

	if (key.element() == InputElementKind::Button)
	{
		// A generic input named by the caller wins; the table is consulted when the caller gave
		// none.
		if (generic == GenericInputBinding::Unknown)
		{
			const auto it = tables.generic_buttons.find(masked);
			if (it != tables.generic_buttons.end())
				generic = it->second;
		}
		if (generic == GenericInputBinding::Unknown)
			return Internal::ProcessEvent(key, value, false);
		const bool taken = CallOr(false, ui.generic_input, generic, LayoutOf(key), value, UIDevice(key));
		// The interface's claim counts for presses but not for releases. A binding pressed before
		// the interface took over therefore still gets its ordinary release.
		return Internal::ProcessEvent(key, value, value != 0.0f ? taken : false);
	}

	if (key.element() == InputElementKind::Axis)
	{
		// Each direction is looked up separately, so a caller may name one and leave the other to
		// the table, which stores negative first and positive second.
		if (negative == GenericInputBinding::Unknown || positive == GenericInputBinding::Unknown)
		{
			const auto it = tables.generic_axes.find(masked);
			if (it != tables.generic_axes.end())
			{
				if (negative == GenericInputBinding::Unknown)
					negative = it->second[0];
				if (positive == GenericInputBinding::Unknown)
					positive = it->second[1];
			}
		}
		// The interface is told of the movement but cannot claim it: the bindings receive the axis
		// event either way.
		if ((negative != GenericInputBinding::Unknown || positive != GenericInputBinding::Unknown) && ui.generic_axis)
			ui.generic_axis(negative, positive, LayoutOf(key), value, UIDevice(key));
		return Internal::ProcessEvent(key, value, false);
	}

	return Internal::ProcessEvent(key, value, false);
}

// Runs the bindings that contain this key. With skip_button_handlers set, masks are still updated,
// but a button change is reported as -1 and axes receive nothing except zero.
bool InputManager::Internal::ProcessEvent(InputBindingKey key, float value, bool skip_button_handlers)
{
	const InputBindingKey masked = key.MaskDirection();
	const auto [begin, end] = Tables().binding_map.equal_range(masked);
	if (begin == end)
		return false;

	// Once a chord completes on this event, shorter bindings later in the map are left alone.
	u32 min_keys = 0;
	// Handlers run while this range is being walked, so they must not add or remove bindings
	// themselves.
	for (auto it = begin; it != end; ++it)
	{
		InputBinding& binding = *it->second;
		u32 index = 0;
		while (index < binding.num_keys && binding.keys[index].MaskDirection() != masked)
			index++;
		// Without a matching key there is no polarity to apply and no mask bit to set.
		if (index == binding.num_keys)
			continue;

		const auto [passed, held] = ApplyPolarity(binding.keys[index], value);

		if (const AxisHandler* axis = std::get_if<AxisHandler>(&binding.handler))
		{
			// While the interface holds the input, 0.6 is withheld but 0 goes through, so an axis
			// can return to rest and does not stick. Negative values and NaN fail the first test.
			if (passed >= 0.0f && (!skip_button_handlers || passed == 0.0f) && *axis)
				(*axis)(key, passed);
			continue;
		}

		const ButtonHandler& button = std::get<ButtonHandler>(binding.handler);
		if (min_keys > binding.num_keys)
			continue;

		// Each key owns the bit of its position. With a full mask of 3, holding key 0 gives 1, and
		// pressing key 1 adds 2 and completes the chord.
		const u8 bit = static_cast<u8>(1u << index);
		const u8 old_mask = binding.current_mask;
		const u8 new_mask = held ? (old_mask | bit) : (old_mask & ~bit);
		binding.current_mask = new_mask;

		// Handlers are called when completeness changes, not on each event, so a repeated press or
		// a further move of a held trigger calls nothing.
		const bool was_complete = old_mask == binding.full_mask;
		const bool is_complete = new_mask == binding.full_mask;
		if (binding.num_keys > 1 && is_complete && !was_complete)
		{
			// Take bindings for A and for Ctrl+A, with Ctrl held and A pressed. If A's own binding
			// came first in the range, it has already fired and is cancelled here with -1; if it
			// comes later, min_keys = 2 makes the loop skip it.
			CancelShorterBindings(binding);
			min_keys = binding.num_keys;
		}

		if (was_complete != is_complete && min_keys <= binding.num_keys)
			CallButton(button, skip_button_handlers ? -1 : (passed > 0.0f ? 1 : 0));
	}
	return true;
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
	// An empty callback tests false in InvokeEvents, so events go straight on to the interface and
	// the bindings.
	SetHook({});
}

InputSource* InputManager::Internal::InitializedSDLSource()
{
	// A source that sits in its slot without being initialised counts as absent, so its devices
	// are neither listed nor mapped.
	InputSource* source = GetInputSource(InputSourceType::SDL);
	return source && source->IsInitialized() ? source : nullptr;
}

InputManager::DeviceList InputManager::EnumerateDevices()
{
	DeviceList devices = {{"Keyboard", "Keyboard"}, {"Mouse", "Mouse"}};
	if (InputSource* sdl = Internal::InitializedSDLSource())
	{
		for (auto& device : sdl->EnumerateDevices())
			devices.push_back(std::move(device));
	}
	return devices;
}

InputManager::GenericInputBindingMapping InputManager::GetGenericBindingMapping(std::string_view device)
{
	if (device == "Keyboard")
		return KeyboardMapping();
	// Stays empty for a device other than the keyboard when no initialised SDL source can fill it.
	GenericInputBindingMapping mapping;
	if (InputSource* sdl = Internal::InitializedSDLSource())
		sdl->GetGenericBindingMapping(device, &mapping);
	return mapping;
}

std::unique_ptr<InputSource> InputManager::Internal::SetInputSource(InputSourceType type, std::unique_ptr<InputSource> source)
{
	const size_t index = static_cast<size_t>(type);
	// For a type without a slot, nothing is stored and the caller gets its own source back.
	if (index >= s_input_sources.size())
		return source;
	// The previous source goes back to the caller, who thereby decides when it is destroyed.
	return std::exchange(s_input_sources[index], std::move(source));
}

InputSource* InputManager::Internal::GetInputSource(InputSourceType type)
{
	const size_t index = static_cast<size_t>(type);
	// Null for an empty slot or a type out of range. The pointer is borrowed and ends with the
	// source once the slot is replaced and the old one destroyed.
	return index < s_input_sources.size() ? s_input_sources[index].get() : nullptr;
}
