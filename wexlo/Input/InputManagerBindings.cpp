// The rebuild of the binding tables from the settings: hotkeys, pads (inputs, macros, motors and the
// generic maps of the base layer), the pointer settings, the devices of the USB ports and the pointer
// mode; bindings read in an old spelling are written back in the current one.
#include "wexlo/Input/InputManager.h"

#include "wexlo/Input/InputManagerTables.h"
#include "wexlo/Input/InputSource.h"

#include "common/Console.h"
#include "wexlo/Host.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/LayeredSettingsInterface.h"
#include "wexlo/config/USBRegistry.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace
{
	using namespace InputManager;

	constexpr u32 MACROS_PER_PAD = 16;

	// These three kinds carry a value that a pad input can take, so AddPadBindings builds handlers
	// for them alone; a controller's other entries are passed over there. Pad motors and macros
	// are read under fixed key names instead.
	bool IsBoundElement(InputBindingInfo::Type type)
	{
		return type == InputBindingInfo::Type::Button || type == InputBindingInfo::Type::Axis ||
			type == InputBindingInfo::Type::HalfAxis;
	}

	float GetFloat(const SettingsInterface& si, const char* section, const std::string& key, float default_value)
	{
		float value;
		// The local is read only after the lookup reports success, so a missing key yields the
		// default and never an indeterminate float.
		return si.GetFloatValue(section, key.c_str(), &value) ? value : default_value;
	}

	// A value scaled, limited to 0..1 and cut to 0 below the dead zone.
	float ScaleAndDeadZone(float value, float scale, float dead_zone)
	{
		// Scaling comes first, so the dead zone applies to the scaled value: 0.5 with scale 1.5
		// gives 0.75, which a dead zone of 0.8 cuts to 0 and one of 0.7 lets through unchanged.
		// The remaining range is not stretched, a value equal to the dead zone passes, and
		// negative input ends at 0.
		float v = std::clamp(value * scale, 0.0f, 1.0f);
		if (dead_zone > 0.0f && v < dead_zone)
			v = 0.0f;
		return v;
	}

	// "{source}/{element}" read by the SDL source while it is initialised.
	std::optional<InputBindingKey> ParseSDLKeyText(std::string_view text)
	{
		const size_t slash = text.find('/');
		if (slash == std::string_view::npos)
		{
			Console.Warning("Malformed binding: '%.*s'", static_cast<int>(text.size()), text.data());
			return std::nullopt;
		}
		// Without an initialised source there is no key and no message, so motors and generic
		// mappings stay out of the tables. They appear only when ReloadBindings runs again after
		// the source has started.
		InputSource* sdl = Internal::InitializedSDLSource();
		if (!sdl)
			return std::nullopt;
		return sdl->ParseKeyString(text.substr(0, slash), text.substr(slash + 1));
	}

	// Writes the rewritten list where the list was read: the profile, or each layer that holds exactly
	// the list as read (a layer that holds something else keeps it).
	void SaveRewrittenBindings(const std::vector<std::string>& read, const std::vector<std::string>& rewritten,
		SettingsInterface& si, const char* section, const char* key, bool is_profile)
	{
		if (is_profile)
		{
			si.SetStringList(section, key, rewritten);
			si.Save(nullptr);
			return;
		}
		// A settings object that is neither a profile nor layered gets nothing saved. The keys
		// just parsed still work, and the old spelling is simply read again at the next reload.
		auto* layered = dynamic_cast<LayeredSettingsInterface*>(&si);
		if (!layered)
			return;
		for (int i = 0; i < LayeredSettingsInterface::NUM_LAYERS; i++)
		{
			SettingsInterface* layer = layered->GetLayer(static_cast<LayeredSettingsInterface::Layer>(i));
			// The whole list must match, order included. A layer that overrides the binding with
			// other text is therefore not overwritten by the list that another layer supplied.
			if (!layer || layer->GetStringList(section, key) != read)
				continue;
			layer->SetStringList(section, key, rewritten);
			layer->Save(nullptr);
		}
	}

	// Turns each stored text into one shared InputBinding, enters it in the binding map and, if a
	// key came from an old spelling, has the list saved again. The handler is copied into each
	// binding, and its variant alternative decides whether the binding is an axis or a button one.
	// The type matters only for printing the rewritten text.
	void AddBindings(const std::vector<std::string>& bindings, const InputEventHandler& handler, InputBindingInfo::Type type,
		SettingsInterface& si, const char* section, const char* key, bool is_profile)
	{
		BindingTables& tables = Internal::Tables();
		// Gets one entry per text, null for a text that gave no binding, so its indexes keep
		// matching those of bindings when the list is rewritten.
		std::vector<std::shared_ptr<InputBinding>> made;
		made.reserve(bindings.size());
		bool legacy = false;

		for (const std::string& text : bindings)
		{
			std::shared_ptr<InputBinding> binding;
			for (const std::string_view part : SplitChord(text))
			{
				const std::optional<InputBindingKey> parsed = ParseInputBindingKey(part);
				if (!parsed)
				{
					Console.WriteLn("%s", fmt::format("Invalid binding: '{}'", text).c_str());
					// One unreadable part discards the whole chord. Keeping the parts read so far
					// would leave a shorter chord that fires on fewer keys than the user chose.
					binding.reset();
					break;
				}
				if (!binding)
				{
					binding = std::make_shared<InputBinding>();
					binding->handler = handler;
				}
				// Tested before the key is stored, so four parts fit and a fifth drops the entire
				// binding instead of writing past the keys array.
				if (binding->num_keys == MAX_KEYS_PER_BINDING)
				{
					Console.WriteLn(
						"%s", fmt::format("Too many chord parts, max is {} ({})", MAX_KEYS_PER_BINDING, text).c_str());
					binding.reset();
					break;
				}
				// The bit is taken from num_keys before the next line raises it, so bit i belongs
				// to keys[i]. A chord of three keys ends with full_mask 1 | 2 | 4 = 7.
				binding->full_mask |= static_cast<u8>(1u << binding->num_keys);
				binding->keys[binding->num_keys++] = *parsed;
			}

			if (binding)
			{
				for (u32 i = 0; i < binding->num_keys; i++)
				{
					// A chord of three keys makes three map entries that share one object, so an
					// event on any of the keys reaches the same current_mask. This runs only once
					// the chord has parsed completely, so a rejected one leaves no entries behind.
					// Lookups have to use the masked form of the key too.
					tables.binding_map.emplace(binding->keys[i].MaskDirection(), binding);
					legacy |= binding->keys[i].legacy_text();
				}
			}
			made.push_back(std::move(binding));
		}

		if (!legacy)
			return;
		std::vector<std::string> rewritten;
		rewritten.reserve(bindings.size());
		for (size_t i = 0; i < bindings.size(); i++)
		{
			// One old spelling causes the whole list to be written again. Texts that could not be
			// parsed are copied as they stand, so the user's entry is not lost.
			rewritten.push_back(
				made[i] ? ConvertInputBindingKeysToString(type, made[i]->keys.data(), made[i]->num_keys, true) : bindings[i]);
		}
		SaveRewrittenBindings(bindings, rewritten, si, section, key, is_profile);
	}

	void AddHotkeyBindings(SettingsInterface& si, bool is_profile)
	{
		for (const HotkeyInfo* table : Internal::HotkeyTables())
		{
			// The loop ends at the record with a null name, and a null table is skipped by the
			// same condition.
			for (const HotkeyInfo* hotkey = table; hotkey && hotkey->name; hotkey++)
			{
				const std::vector<std::string> bindings = si.GetStringList("Hotkeys", hotkey->name);
				if (bindings.empty())
					continue;
				// Naming the type selects the ButtonHandler alternative of the variant. The lambda
				// copies the function pointer, so it does not depend on the hotkey record.
				ButtonHandler handler;
				if (hotkey->handler)
					handler = [function = hotkey->handler](int state) { function(state); };
				AddBindings(bindings, handler, InputBindingInfo::Type::Button, si, "Hotkeys", hotkey->name, is_profile);
			}
		}
	}

	// The generic maps learn the pad input each base-layer binding of an element stands for.
	void AddGenericMappings(SettingsInterface* base, const char* section, const InputBindingInfo& element)
	{
		if (!base || element.generic_mapping == GenericInputBinding::Unknown)
			return;
		BindingTables& tables = Internal::Tables();
		for (const std::string& text : base->GetStringList(section, element.name))
		{
			const std::optional<InputBindingKey> key = ParseSDLKeyText(text);
			if (!key)
				continue;
			// An axis has one entry with two slots, 0 for the negative half and 1 otherwise, so
			// two elements bound to opposite halves can share it. A later binding of the same half
			// overwrites the slot, whereas emplace below keeps the first mapping of a button.
			if (key->element() == InputElementKind::Axis)
				tables.generic_axes[key->MaskDirection()][key->polarity() == InputPolarity::Negative ? 0 : 1] =
					element.generic_mapping;
			else if (key->element() == InputElementKind::Button)
				tables.generic_buttons.emplace(key->MaskDirection(), element.generic_mapping);
		}
	}

	void AddPadVibration(SettingsInterface& si, const char* section, u32 pad, u8 caps)
	{
		static constexpr const char* TWO_MOTORS[] = {"LargeMotor", "SmallMotor"};
		static constexpr const char* ONE_MOTOR[] = {"Motor"};
		std::span<const char* const> keys;
		if (caps == 1)
			keys = TWO_MOTORS;
		else if (caps == 2)
			keys = ONE_MOTOR;
		else
			return;

		PadVibrationBinding vibration;
		vibration.pad_index = pad;
		bool any = false;
		for (size_t i = 0; i < keys.size(); i++)
		{
			std::string text;
			if (!si.GetStringValue(section, keys[i], &text) || text.empty())
				continue;
			if (const std::optional<InputBindingKey> key = ParseSDLKeyText(text))
			{
				vibration.motors[i].binding = *key;
				// The pointer is not owned. It is non-null here because the key could only be read
				// through an initialised SDL source.
				vibration.motors[i].source = Internal::GetInputSource(InputSourceType::SDL);
				any = true;
			}
		}
		// A pad gets a record as soon as one motor has a key. The other motor then keeps its null
		// source, as does the second motor of a controller with a single one.
		if (any)
			Internal::Tables().vibration.push_back(vibration);
	}

	bool IsPadSkipped(u32 pad)
	{
		if (!FileMcd_IsMultitapSlot(pad))
			return false;
		// An extra multitap slot counts only while the multitap of its own port is switched on;
		// otherwise its stored bindings are left out of the tables.
		return FileMcd_GetMtapPort(pad) == 0 ? !EmuConfig.Pad.MultitapPort1 : !EmuConfig.Pad.MultitapPort2;
	}

	void AddPadBindings(SettingsInterface& si, SettingsInterface& binding_si, bool is_profile)
	{
		const Internal::PadServices& pads = Internal::Pads();
		auto* layered = dynamic_cast<LayeredSettingsInterface*>(&si);
		// Null when the settings are not layered, in which case AddGenericMappings does nothing.
		SettingsInterface* base = layered ? layered->GetLayer(LayeredSettingsInterface::LAYER_BASE) : nullptr;

		for (u32 pad = 0; pad < Pad::NUM_CONTROLLER_PORTS; pad++)
		{
			const Pad::ControllerType type = EmuConfig.Pad.Ports[pad];
			if (type == Pad::ControllerType::NotConnected || IsPadSkipped(pad) || !pads.get_controller_info)
				continue;
			const std::optional<Internal::PadControllerInfo> info = pads.get_controller_info(type);
			if (!info)
				continue;
			const std::string section_string = Pad::GetConfigSection(pad);
			const char* section = section_string.c_str();

			for (const InputBindingInfo& element : info->bindings)
			{
				if (!element.name || !IsBoundElement(element.bind_type))
					continue;
				const std::vector<std::string> bindings = binding_si.GetStringList(section, element.name);
				if (!bindings.empty())
				{
					const float scale = GetFloat(binding_si, section, fmt::format("{}Scale", element.name), 1.0f);
					const float dead_zone = GetFloat(binding_si, section, fmt::format("{}Deadzone", element.name), 0.0f);
					// Scale and dead zone are captured by value, so changed settings take effect
					// only after a rebuild. The pad service is looked up at each event instead, so
					// the handler does not hold on to an old one.
					AxisHandler handler = [pad, index = element.bind_index, scale, dead_zone](InputBindingKey, float value)
					{
						if (const auto& set = Internal::Pads().set_controller_state)
							set(pad, index, ScaleAndDeadZone(value, scale, dead_zone));
					};
					AddBindings(bindings, handler, element.bind_type, binding_si, section, element.name, is_profile);
				}
				// Runs even when the element has no binding in binding_si, because the mapping is
				// read from the base layer and not from a profile.
				AddGenericMappings(base, section, element);
			}

			for (u32 macro = 1; macro <= MACROS_PER_PAD; macro++)
			{
				const std::string key = fmt::format("Macro{}", macro);
				const std::vector<std::string> bindings = binding_si.GetStringList(section, key.c_str());
				if (bindings.empty())
					continue;
				const float dead_zone = GetFloat(binding_si, section, fmt::format("Macro{}Deadzone", macro), 0.0f);
				// A macro is on or off: it counts as pressed strictly above the dead zone, so with
				// the default of 0 a value of 0 releases it. Setting names start at 1 and indexes
				// at 0, so "Macro1" drives index 0.
				AxisHandler handler = [pad, index = macro - 1, dead_zone](InputBindingKey key, float value)
				{
					if (const auto& set = Internal::Pads().set_macro_button_state)
						set(key, pad, index, value > dead_zone);
				};
				AddBindings(bindings, handler, InputBindingInfo::Type::Macro, binding_si, section, key.c_str(), is_profile);
			}

			AddPadVibration(binding_si, section, pad, info->vibration_caps);
		}
	}

	void LoadPointerSettings(const SettingsInterface& si)
	{
		PointerSettings& pointer = Internal::Tables().pointer;
		static constexpr const char* AXES[] = {"X", "Y"};
		for (size_t i = 0; i < std::size(AXES); i++)
		{
			float value;
			// The stored speed is a percentage: 40 gives 40 / 100 * 0.05 = 0.02, the same as the
			// default.
			pointer.speed[i] =
				si.GetFloatValue("Pad", fmt::format("Pointer{}Speed", AXES[i]).c_str(), &value) ? value / 100.0f * 0.05f : 0.02f;
			pointer.dead_zone[i] = std::min(
				si.GetFloatValue("Pad", fmt::format("Pointer{}DeadZone", AXES[i]).c_str(), &value) ? value / 100.0f : 0.2f, 1.0f);
			// The dead zone is added back to any non-zero movement when polling, so scaling by the
			// rest keeps the result within 1. A dead zone of 0.2 gives scale 0.8, and full
			// movement reports 0.8 + 0.2 = 1. Capping the dead zone at 1 keeps the scale from
			// going negative.
			pointer.scale[i] = 1.0f - pointer.dead_zone[i];
			pointer.residual[i] = 0.0f;
		}
		float inertia;
		pointer.inertia = si.GetFloatValue("Pad", "PointerInertia", &inertia) ? inertia / 100.0f : 0.1f;
	}

	// "Pointer-{n}" with a number that is not negative.
	std::optional<u32> ParsePointerDevice(std::string_view text)
	{
		if (!text.starts_with("Pointer-"))
			return std::nullopt;
		text.remove_prefix(8);
		s32 value = 0;
		// Parsing stops at the first character that is no digit, so "Pointer-1/x" still gives 1.
		// "Pointer-" fails for lack of digits, and "Pointer--1" reads as -1 and is refused by the
		// sign check.
		const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
		if (error != std::errc() || value < 0)
			return std::nullopt;
		return static_cast<u32>(value);
	}

	void AddUSBBindings(SettingsInterface& binding_si, bool is_profile)
	{
		BindingTables& tables = Internal::Tables();
		for (u32 port = 0; port < USB::NUM_PORTS; port++)
		{
			const std::string type = USB::GetConfigDevice(binding_si, port);
			if (type.empty() || type == "None")
				continue;
			const std::string section_string = USB::GetConfigSection(static_cast<int>(port));
			const char* section = section_string.c_str();
			const u32 subtype = USB::GetConfigSubType(binding_si, port, type);

			for (const InputBindingInfo& element : USB::GetDeviceBindings(type, subtype))
			{
				if (!element.name)
					continue;
				// The list is stored under a key that includes the device type, so the bindings of
				// different device types in one port do not mix.
				const std::string key = USB::GetConfigSubKey(type, element.name);
				const u32 index = element.bind_index;
				switch (element.bind_type)
				{
					case InputBindingInfo::Type::Button:
					case InputBindingInfo::Type::Axis:
					case InputBindingInfo::Type::HalfAxis:
					{
						const std::vector<std::string> bindings = binding_si.GetStringList(section, key.c_str());
						if (bindings.empty())
							break;
						// The scale and dead zone are keyed by the bare element name, not by the type's key.
						const float scale = GetFloat(binding_si, section, fmt::format("{}Scale", element.name), 1.0f);
						const float dead_zone = GetFloat(binding_si, section, fmt::format("{}Deadzone", element.name), 0.0f);
						AxisHandler handler = [port, index, scale, dead_zone](InputBindingKey, float value)
						{ USB::SetDeviceBindValue(port, index, ScaleAndDeadZone(value, scale, dead_zone)); };
						AddBindings(bindings, handler, element.bind_type, binding_si, section, key.c_str(), is_profile);
						break;
					}
					case InputBindingInfo::Type::Motor:
						for (const std::string& text : binding_si.GetStringList(section, key.c_str()))
						{
							PadVibrationBinding vibration;
							// The offset keeps USB records apart from those of pads 0 to 7: port 1
							// gets index 9. Each stored text makes a record of its own, using the
							// first motor alone.
							vibration.pad_index = USB_VIBRATION_PAD_BASE + port;
							if (const std::optional<InputBindingKey> motor = ParseSDLKeyText(text))
							{
								vibration.motors[0].binding = *motor;
								vibration.motors[0].source = Internal::GetInputSource(InputSourceType::SDL);
							}
							tables.vibration.push_back(vibration);
						}
						break;
					case InputBindingInfo::Type::Pointer:
						for (const std::string& text : binding_si.GetStringList(section, key.c_str()))
						{
							if (const std::optional<u32> pointer = ParsePointerDevice(text))
							{
								// The element's index is the base and the key's code the offset,
								// so movement on axis 1 goes to index + 1. PollPointer passes the
								// raw movement here, without the speed, inertia and dead zone of
								// the pointer settings.
								tables.pointer_callbacks.emplace_back(*pointer,
									[port, index](InputBindingKey key, float value)
									{ USB::SetDeviceBindValue(port, key.code() + index, value); });
							}
						}
						break;
					case InputBindingInfo::Type::Keyboard:
						// No setting is read: the element takes host keys directly, with the key
						// code added to its index.
						tables.keyboard_callbacks.push_back([port, index](InputBindingKey key, float value)
							{ USB::SetDeviceBindValue(port, index + key.code(), value); });
						break;
					default: break;
				}
			}
		}
	}

	void UpdateRelativeMouseMode()
	{
		const BindingTables& tables = Internal::Tables();
		bool relative = !tables.pointer_callbacks.empty();
		for (auto it = tables.binding_map.begin(); !relative && it != tables.binding_map.end(); ++it)
		{
			const InputBindingKey key = it->first;
			// Codes 0 and 1 are the X and Y axes. Bindings on the wheel axes, 2 and 3, or on
			// pointer buttons do not need relative movement and leave the mode alone.
			relative = key.source() == InputSourceType::Pointer && key.element() == InputElementKind::Axis && key.code() <= 1;
		}
		const auto& cursor = Internal::UI().has_software_cursor;
		Host::SetMouseMode(relative, relative || (cursor && cursor(0)));
	}
} // namespace

void InputManager::ReloadBindings(SettingsInterface& si, SettingsInterface& binding_si, SettingsInterface& hotkey_binding_si,
	bool is_binding_profile, bool is_hotkey_profile)
{
	// Has to come before the tables are cleared: the running motors are known only through the
	// vibration records, and once those are gone nothing here could stop them.
	PauseVibration();

	BindingTables& tables = Internal::Tables();
	std::lock_guard lock(tables.write_lock);
	tables.binding_map.clear();
	tables.vibration.clear();
	tables.keyboard_callbacks.clear();
	tables.pointer_callbacks.clear();
	tables.generic_buttons.clear();
	tables.generic_axes.clear();

	AddHotkeyBindings(hotkey_binding_si, is_hotkey_profile);
	AddPadBindings(si, binding_si, is_binding_profile);
	LoadPointerSettings(si);
	AddUSBBindings(binding_si, is_binding_profile);
	// Comes last because it scans the binding map and the pointer callbacks that the steps above
	// have filled.
	UpdateRelativeMouseMode();
}
