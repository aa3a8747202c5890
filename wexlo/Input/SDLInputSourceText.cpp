// The SDL source's text: binding text read into keys (with the spellings of the older binding text,
// which the input manager rewrites), keys written back in the stored and the displayed form, the
// icon-font glyph of a key, and the default mapping of a gamepad onto the generic pad.
#include "wexlo/Input/SDLInputSource.h"

#include "wexlo/Input/InputManager.h"
#include "wexlo/Input/InputManagerTables.h"
#include "wexlo/Input/SDLInputCompat.h"
#include "wexlo/Input/SDLInputTables.h"

#include "wexlo/Host.h"
#include "wexlo/config/Host.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace
{
	using SDLInputCompat::ButtonLabel;
	using SDLInputCompat::GamepadType;

	// Key codes put gamepad inputs first and raw joystick inputs after them: axis code 5 is the
	// right trigger and code 6 is JoyAxis0, button code 25 is Misc6 and code 26 is JoyButton0.
	// Changing either count moves the codes of all raw inputs.
	constexpr u32 NUM_GAMEPAD_AXES = 6;
	constexpr u32 NUM_GAMEPAD_BUTTONS = 26;
	constexpr u32 RAW_AXIS_BASE = NUM_GAMEPAD_AXES;
	// GetGenericBindingMapping walks the generic axis table up to NUM_GAMEPAD_AXES, so the two
	// lengths must agree.
	static_assert(std::size(s_sdl_generic_binding_axis_mapping) == NUM_GAMEPAD_AXES);
	constexpr u32 RAW_BUTTON_BASE = NUM_GAMEPAD_BUTTONS;
	// The older text counted raw buttons after the 21 gamepad buttons it knew.
	constexpr u32 LEGACY_BUTTON_BASE = 5;
	// A hat takes four consecutive codes, hat * 4 + direction, with the directions in the order of
	// s_sdl_hat_direction_names.
	constexpr u32 HAT_DIRECTIONS = 4;
	// The pressure axes of a pressure-sensitive PS3 pad: its joystick axes 6 to 15.
	constexpr u32 FIRST_PRESSURE_CODE = RAW_AXIS_BASE + 6;
	constexpr u32 LAST_PRESSURE_CODE = RAW_AXIS_BASE + 15;
	constexpr u32 NUM_TYPES_WITH_TABLES = 8; // unknown to Switch Pro

	// These names are the text kept in the settings, and a name's position is its key code.
	// Renaming an entry makes saved bindings unreadable; reordering makes them mean another axis.
	constexpr const char* s_sdl_axis_setting_names[NUM_GAMEPAD_AXES] = {
		"LeftX", "LeftY", "RightX", "RightY", "LeftTrigger", "RightTrigger"};

	// Stored text as well, with the position as the gamepad button code, so the order has to stay
	// that of SDL's gamepad buttons.
	constexpr const char* s_sdl_button_setting_names[NUM_GAMEPAD_BUTTONS] = {"FaceSouth", "FaceEast", "FaceWest", "FaceNorth",
		"Back", "Guide", "Start", "LeftStick", "RightStick", "LeftShoulder", "RightShoulder", "DPadUp", "DPadDown", "DPadLeft",
		"DPadRight", "Misc1", "Paddle1", "Paddle2", "Paddle3", "Paddle4", "Touchpad", "Misc2", "Misc3", "Misc4", "Misc5",
		"Misc6"};

	constexpr const char* s_sdl_hat_direction_names[HAT_DIRECTIONS] = {"North", "East", "South", "West"};

	constexpr const char* s_sdl_axis_names[4] = {"Left X", "Left Y", "Right X", "Right Y"};
	constexpr const char* s_sdl_trigger_names[2] = {"Left Trigger", "Right Trigger"};
	constexpr const char* s_sdl_trigger_ps_names[2] = {"L2", "R2"};
	// Has seven entries, one fewer than the other per-type lists: the Switch Pro index lies past
	// the end and gets the plain trigger names through the size check in ConvertKeyToString.
	constexpr const char* const* s_sdl_trigger_names_list[] = {s_sdl_trigger_names, s_sdl_trigger_names, s_sdl_trigger_names,
		s_sdl_trigger_names, s_sdl_trigger_ps_names, s_sdl_trigger_ps_names, s_sdl_trigger_ps_names};

	// Indexed by code - FIRST_PRESSURE_CODE.
	constexpr const char* s_sdl_ps3_sxs_pressure_names[10] = {"Cross (Pressure)", "Circle (Pressure)", "Square (Pressure)",
		"Triangle (Pressure)", "L1 (Pressure)", "R1 (Pressure)", "D-Pad Up (Pressure)", "D-Pad Down (Pressure)",
		"D-Pad Left (Pressure)", "D-Pad Right (Pressure)"};

	// Indexed by SDL's button label - 1.
	constexpr const char* s_sdl_face_button_names[8] = {"A", "B", "X", "Y", "Cross", "Circle", "Square", "Triangle"};

	// The fallback names by position, used where neither a type's table nor the pad's own label
	// gives a name. It has no null entries, so any code below 26 may be looked up.
	constexpr const char* s_sdl_button_names[NUM_GAMEPAD_BUTTONS] = {"Face South", "Face East", "Face West", "Face North", "Back",
		"Guide", "Start", "Left Stick", "Right Stick", "Left Shoulder", "Right Shoulder", "D-Pad Up", "D-Pad Down", "D-Pad Left",
		"D-Pad Right", "Misc 1", "Paddle 1", "Paddle 2", "Paddle 3", "Paddle 4", "Touchpad", "Misc 2", "Misc 3", "Misc 4",
		"Misc 5", "Misc 6"};

	constexpr const char* s_sdl_button_names_standard[] = {"A", "B", "X", "Y"};
	// A null entry means that this type has no name of its own for the button; the lookup then
	// goes on to the pad's label for codes 0 to 3 and to s_sdl_button_names for the others.
	constexpr const char* s_sdl_button_names_xbox360[] = {
		nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "LB", "RB"};
	constexpr const char* s_sdl_button_names_xboxone[] = {
		nullptr, nullptr, nullptr, nullptr, "View", "Xbox", "Menu", nullptr, nullptr, "LB", "RB"};
	constexpr const char* s_sdl_button_names_ps3[] = {
		"Cross", "Circle", "Square", "Triangle", "Select", "PS", "Start", "Left Stick", "Right Stick", "L1", "R1"};
	constexpr const char* s_sdl_button_names_ps4[] = {
		"Cross", "Circle", "Square", "Triangle", "Share", "PS", "Options", "Left Stick", "Right Stick", "L1", "R1"};
	constexpr const char* s_sdl_button_names_ps5[] = {"Cross", "Circle", "Square", "Triangle", "Create", "PS", "Options",
		"Left Stick", "Right Stick", "L1", "R1", nullptr, nullptr, nullptr, nullptr, "Mute"};
	// Ordered by position, not by letter: the south button of this layout carries B and the east
	// one A.
	constexpr const char* s_sdl_button_names_switch[] = {
		"B", "A", "Y", "X", "Minus", "Home", "Plus", "Left Stick", "Right Stick", "L", "R"};

	// Indexed by the numeric value of GamepadType, so the order must follow that enum. Entry 0
	// only fills the slot of the unknown type; the lookups start at 1.
	constexpr const char* const* s_sdl_button_names_list[NUM_TYPES_WITH_TABLES] = {s_sdl_button_names,
		s_sdl_button_names_standard, s_sdl_button_names_xbox360, s_sdl_button_names_xboxone, s_sdl_button_names_ps3,
		s_sdl_button_names_ps4, s_sdl_button_names_ps5, s_sdl_button_names_switch};
	// The list above holds bare pointers, so a code has to be checked against the length here
	// before it is used as an index. D-Pad Up (11) on a PS4 pad is past its 11 entries and falls
	// back to the general name.
	constexpr u32 s_sdl_button_namesize_list[NUM_TYPES_WITH_TABLES] = {std::size(s_sdl_button_names),
		std::size(s_sdl_button_names_standard), std::size(s_sdl_button_names_xbox360), std::size(s_sdl_button_names_xboxone),
		std::size(s_sdl_button_names_ps3), std::size(s_sdl_button_names_ps4), std::size(s_sdl_button_names_ps5),
		std::size(s_sdl_button_names_switch)};
	// The lengths follow the tables by themselves; the assertion catches an entry dropped or added
	// by accident, which would shift the names behind it.
	static_assert(s_sdl_button_namesize_list[0] == 26 && s_sdl_button_namesize_list[1] == 4 &&
		s_sdl_button_namesize_list[2] == 11 && s_sdl_button_namesize_list[6] == 16 && s_sdl_button_namesize_list[7] == 11);

	// Icon glyphs: code points of the interface's icon font, as UTF-8.
	constexpr const char* s_sdl_axis_icons[8] = {"\u21BC", "\u21C0", "\u21BE", "\u21C2", "\u21BD", "\u21C1", "\u21BF", "\u21C3"};
	// Trigger icons are indexed by axis code - 4, left before right.
	constexpr const char* s_sdl_trigger_icons[2] = {"\u21DC", "\u21DD"};
	constexpr const char* s_sdl_trigger_ps_icons[2] = {"\u21B2", "\u21B3"};
	constexpr const char* s_sdl_trigger_nintendo_icons[2] = {"\u219A", "\u219B"};
	// Covers all eight types, unlike the list of trigger names, since the Switch Pro has trigger
	// glyphs of its own.
	constexpr const char* const* s_sdl_trigger_icons_list[NUM_TYPES_WITH_TABLES] = {s_sdl_trigger_icons, s_sdl_trigger_icons,
		s_sdl_trigger_icons, s_sdl_trigger_icons, s_sdl_trigger_ps_icons, s_sdl_trigger_ps_icons, s_sdl_trigger_ps_icons,
		s_sdl_trigger_nintendo_icons};

	// Indexed by code - FIRST_PRESSURE_CODE.
	constexpr const char* s_sdl_ps3_pressure_icons[10] = {
		"P\u21E3", "P\u21E2", "P\u21E0", "P\u21E1", "P\u21B0", "P\u21B1", "P\u219F", "P\u21A1", "P\u219E", "P\u21A0"};

	// Indexed by SDL's button label - 1.
	constexpr const char* s_sdl_face_button_icons[8] = {
		"\u21D3", "\u21D2", "\u21D0", "\u21D1", "\u21E3", "\u21E2", "\u21E0", "\u21E1"};

	// Ends at D-Pad Right (code 14). Later buttons have a glyph only if the table of the pad's
	// type supplies one, as the PS4 and PS5 tables do for the touchpad at 20.
	constexpr const char* s_sdl_button_icons[] = {"\u21A7", "\u21A6", "\u21A4", "\u21A5", "\u21FA", "\u21F9", "\u21FB", "\u21BA",
		"\u21BB", "\u2198", "\u2199", "\u219F", "\u21A1", "\u219E", "\u21A0"};

	constexpr const char* s_sdl_button_icons_standard[] = {"\u21D3", "\u21D2", "\u21D0", "\u21D1"};
	// Null entries fall back to s_sdl_button_icons, as null names do to the general names.
	constexpr const char* s_sdl_button_icons_xbox360[] = {"\u21D3", "\u21D2", "\u21D0", "\u21D1", "\u21FF", "\uE001", "\u2201",
		nullptr, nullptr, nullptr, nullptr, "\u227B", "\u227D", "\u227A", "\u227C"};
	constexpr const char* s_sdl_button_icons_xboxone[] = {"\u21D3", "\u21D2", "\u21D0", "\u21D1", nullptr, "\uE001", nullptr,
		nullptr, nullptr, nullptr, nullptr, "\u227B", "\u227D", "\u227A", "\u227C"};
	constexpr const char* s_sdl_button_icons_ps3[] = {"\u21E3", "\u21E2", "\u21E0", "\u21E1", "\u21F7", "\uE000", "\u21F8",
		"\u21BA", "\u21BB", "\u21B0", "\u21B1", "\u219F", "\u21A1", "\u219E", "\u21A0"};
	constexpr const char* s_sdl_button_icons_ps4[] = {"\u21E3", "\u21E2", "\u21E0", "\u21E1", "\u21E6", "\uE000", "\u21E8",
		"\u21BA", "\u21BB", "\u21B0", "\u21B1", "\u219F", "\u21A1", "\u219E", "\u21A0", nullptr, nullptr, nullptr, nullptr,
		nullptr, "\u21E7"};
	constexpr const char* s_sdl_button_icons_ps5[] = {"\u21E3", "\u21E2", "\u21E0", "\u21E1", "\u2206", "\uE000", "\u2208",
		"\u21BA", "\u21BB", "\u21B0", "\u21B1", "\u219F", "\u21A1", "\u219E", "\u21A0", nullptr, nullptr, nullptr, nullptr,
		nullptr, "\u2207"};
	constexpr const char* s_sdl_button_icons_switch[] = {"\u21D2", "\u21D3", "\u21D1", "\u21D0", "\u21FD", "\u21F9", "\u21FE",
		"\u21BA", "\u21BB", "\u219C", "\u219D", "\u2200", "\u2202", "\u21FF", "\u2201"};

	// Same index and order as s_sdl_button_names_list.
	constexpr const char* const* s_sdl_button_icons_list[NUM_TYPES_WITH_TABLES] = {s_sdl_button_icons,
		s_sdl_button_icons_standard, s_sdl_button_icons_xbox360, s_sdl_button_icons_xboxone, s_sdl_button_icons_ps3,
		s_sdl_button_icons_ps4, s_sdl_button_icons_ps5, s_sdl_button_icons_switch};
	constexpr u32 s_sdl_button_iconsize_list[NUM_TYPES_WITH_TABLES] = {std::size(s_sdl_button_icons),
		std::size(s_sdl_button_icons_standard), std::size(s_sdl_button_icons_xbox360), std::size(s_sdl_button_icons_xboxone),
		std::size(s_sdl_button_icons_ps3), std::size(s_sdl_button_icons_ps4), std::size(s_sdl_button_icons_ps5),
		std::size(s_sdl_button_icons_switch)};
	static_assert(s_sdl_button_iconsize_list[0] == 15 && s_sdl_button_iconsize_list[1] == 4 &&
		s_sdl_button_iconsize_list[5] == 21 && s_sdl_button_iconsize_list[6] == 21 && s_sdl_button_iconsize_list[7] == 15);

	// The default mapping of a pressure-sensitive PS3 pad: its pressure axes by joystick axis (0-15)
	// and its buttons by gamepad button (0-8).
	constexpr GenericInputBinding s_sdl_ps3_binding_pressure_mapping[16] = {GenericInputBinding::Unknown,
		GenericInputBinding::Unknown, GenericInputBinding::Unknown, GenericInputBinding::Unknown, GenericInputBinding::Unknown,
		GenericInputBinding::Unknown, GenericInputBinding::Cross, GenericInputBinding::Circle, GenericInputBinding::Square,
		GenericInputBinding::Triangle, GenericInputBinding::L1, GenericInputBinding::R1, GenericInputBinding::DPadUp,
		GenericInputBinding::DPadDown, GenericInputBinding::DPadLeft, GenericInputBinding::DPadRight};
	// The face buttons are Unknown and the shoulders and D-pad are left out because the pressure
	// axes above already supply them. The mapping loop starts at 4 and so skips the Unknown
	// entries.
	constexpr GenericInputBinding s_sdl_ps3_binding_button_mapping[9] = {GenericInputBinding::Unknown,
		GenericInputBinding::Unknown, GenericInputBinding::Unknown, GenericInputBinding::Unknown, GenericInputBinding::Select,
		GenericInputBinding::Analog, GenericInputBinding::Start, GenericInputBinding::L3, GenericInputBinding::R3};

	// Once per process, whichever source instance read the binding.
	std::atomic<bool> s_migration_notice_shown{false};

	// Leading digits as a number of type T, with what follows them.
	template <typename T>
	struct Number
	{
		T value;
		// Points into the text that was read, so it is valid only as long as that text.
		std::string_view remainder;
	};
	// Gives nothing when the text doesn't start with a number or the number doesn't fit T. No
	// space or plus sign is skipped, and a minus is accepted only for a signed T. "12~" gives 12
	// and the remainder "~".
	template <typename T>
	std::optional<Number<T>> ReadNumber(std::string_view text)
	{
		// Left unset on purpose: from_chars doesn't write it on failure, and it is read only after
		// the error check.
		T value;
		const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
		if (error != std::errc())
			return std::nullopt;
		return Number<T>{value, text.substr(static_cast<size_t>(end - text.data()))};
	}

	// A code offset from a number of the text, refused where it would wrap.
	std::optional<u32> Offset(u32 value, u32 base)
	{
		// Compares against the limit less the base, because testing value + base would itself
		// wrap.
		if (value > std::numeric_limits<u32>::max() - base)
			return std::nullopt;
		return value + base;
	}

	// Reads the player number of "SDL-<n>"; text behind the digits is ignored. Reading it as s32
	// lets "SDL--1" be recognised and refused, and keeps the number in the range that the later
	// casts back to s32 for GetControllerForPlayerId preserve.
	std::optional<u32> ReadPlayer(std::string_view device)
	{
		if (!device.starts_with("SDL-"))
			return std::nullopt;
		const std::optional<Number<s32>> player = ReadNumber<s32>(device.substr(4));
		if (!player || player->value < 0)
			return std::nullopt;
		return static_cast<u32>(player->value);
	}

	// The match is exact and case-sensitive, and the position found is used as the code. The
	// tables passed in must have no null entries, since each name is compared as a string.
	std::optional<u32> IndexOf(std::span<const char* const> names, std::string_view text)
	{
		const auto it = std::find(names.begin(), names.end(), text);
		if (it == names.end())
			return std::nullopt;
		return static_cast<u32>(it - names.begin());
	}

	// Fills in only what every SDL key has; callers chain polarity, inversion and the legacy mark
	// onto the result where they apply.
	InputBindingKey SDLKey(u32 player, InputElementKind element, u32 code)
	{
		InputBindingKey key;
		key.set_source(InputSourceType::SDL).set_device(player).set_element(element).set_code(code);
		return key;
	}

	// The enum value serves directly as a table index, so a caller must check it against the
	// table's length before using it.
	u32 TypeIndex(GamepadType type)
	{
		return static_cast<u32>(type);
	}

	// A face-button label as the index of the label tables, or none for an unknown label.
	std::optional<u32> LabelIndex(ButtonLabel label)
	{
		const u32 value = static_cast<u32>(label);
		// Labels 1 to 4 are the letters and 5 to 8 the PlayStation shapes, so the label 5 gives
		// index 4, "Cross".
		if (value < 1 || value > 8)
			return std::nullopt;
		return value - 1;
	}

	// These prefixes are what ParseKeyString looks for, so they must change together with it.
	const char* StoredSign(InputPolarity polarity)
	{
		return polarity == InputPolarity::Full ? "Full" : polarity == InputPolarity::Negative ? "-" : "+";
	}

	// "Full" carries a space here so that the axis name can follow it directly: "Full Left X", but
	// "+Left X".
	const char* DisplaySign(InputPolarity polarity)
	{
		return polarity == InputPolarity::Full ? "Full " : polarity == InputPolarity::Negative ? "-" : "+";
	}

	// Pressure axes are bound over their full range and not inverted; half-axis or inverted keys
	// on the same axes are named as ordinary ones. The range, codes 12 to 21, is also what keeps
	// the callers' index code - FIRST_PRESSURE_CODE within the ten-entry tables.
	bool IsPressureKey(InputBindingKey key)
	{
		return key.polarity() == InputPolarity::Full && !key.inverted() && key.code() >= FIRST_PRESSURE_CODE &&
			key.code() <= LAST_PRESSURE_CODE;
	}

	template <typename... T>
	SmallStackString<64> Format(fmt::format_string<T...> format, T&&... args)
	{
		SmallStackString<64> text;
		text.append(std::string_view(fmt::format(format, std::forward<T>(args)...)));
		return text;
	}
} // namespace

// Does its work once per settings file: if the value exists, whatever it holds, nothing is
// written, so a choice already made there is kept.
void SDLInputSource::RunMigrationTask()
{
	if (Host::ContainsBaseSettingValue("UI", "SDL2NintendoLayout"))
		return;
	Host::SetBaseStringSettingValue("UI", "SDL2NintendoLayout", "auto");
	Host::CommitBaseSettingChanges();
	const InputManager::Internal::FullscreenUIServices& ui = InputManager::Internal::FullscreenUI();
	// Either callback may be unset. The interface is told after the commit, so that it finds the
	// new value when it reads the settings.
	if (ui.is_initialized && ui.is_initialized() && ui.gamepad_layout_changed)
		ui.gamepad_layout_changed();
}

// Tries the older spellings first and marks their keys with set_legacy_text, then motors and
// haptic, then unsigned names (hats and buttons), and last the signed or "Full" axis names. Text
// that fits none of these gives no key.
std::optional<InputBindingKey> SDLInputSource::ParseKeyString(std::string_view device, std::string_view binding)
{
	const std::optional<u32> player = ReadPlayer(device);
	if (!player || binding.empty())
		return std::nullopt;
	const u32 n = *player;

	// The older text named face buttons by the letters of the Xbox layout; they mean the button that
	// carries the letter, which only the open pad can tell.
	static constexpr std::string_view letters[] = {"A", "B", "X", "Y"};
	// Only a binding that is exactly one letter matches, so names such as "Back" pass on to the
	// later forms.
	if (const auto letter = std::find(std::begin(letters), std::end(letters), binding); letter != std::end(letters))
	{
		const u32 face = static_cast<u32>(letter - std::begin(letters));
		std::optional<u32> button;
		{
			// Guards the controller list and the list of waiting players. The block ends before
			// the notice below, so the host is not called with the lock held.
			std::lock_guard lock(m_controllers_mutex);
			const ControllerData* controller = GetControllerForPlayerId(static_cast<s32>(n));
			if (controller && controller->gamepad)
			{
				// The position of the letter on an Xbox pad stands if none of the four buttons
				// reports the wanted label.
				button = face;
				// Relies on A, B, X and Y being consecutive in ButtonLabel, in the order of the
				// letters array.
				const ButtonLabel wanted = static_cast<ButtonLabel>(static_cast<u32>(ButtonLabel::A) + face);
				for (int b = 0; b < 4; b++)
				{
					// On a pad whose east button is labelled A, the text "A" becomes button 1 and
					// is stored as FaceEast instead of FaceSouth.
					if (SDLInputCompat::GamepadButtonLabel(controller->gamepad, b) == wanted)
					{
						button = static_cast<u32>(b);
						break;
					}
				}
			}
			else if (std::find(m_pending_migration_players.begin(), m_pending_migration_players.end(), n) ==
				m_pending_migration_players.end())
			{
				// Without an open gamepad the letter can't be resolved, so the player is noted,
				// once however many letters are read, and the binding gives no key this time.
				m_pending_migration_players.push_back(n);
			}
		}
		if (!button)
			return std::nullopt;

		// The flag is exchanged only after the button proved to differ, so a pad with the Xbox
		// layout doesn't use up the single notice.
		if (*button != face && !s_migration_notice_shown.exchange(true))
		{
			Host::ReportInfoAsync(Host::TranslateToCString("SDLInputSource", "SDL3 Migration"),
				Host::TranslateToCString("SDLInputSource",
					"As part of our upgrade to SDL3, we've had to migrate your binds.\nYour controller did not match the Xbox "
					"layout and may need rebinding.\nPlease verify your controller settings and amend if required."));
			// The CPU thread may change and commit the base settings; the input manager polls this source there.
			m_migration_task_pending.store(true);
		}
		return SDLKey(n, InputElementKind::Button, *button).set_legacy_text(true);
	}

	bool read_axis_as_legacy = true;
	// The older axis numbers are already key codes, six gamepad axes and then the raw ones, so no
	// base is added: "+Axis7" becomes code 7, which is written back as "+JoyAxis1". Only a
	// remainder of exactly "~" inverts the axis.
	if (binding.size() >= 5 && (binding.starts_with("+Axis") || binding.starts_with("-Axis")))
	{
		if (const auto axis = ReadNumber<u32>(binding.substr(5)))
		{
			return SDLKey(n, InputElementKind::Axis, axis->value)
				.set_polarity(binding[0] == '-' ? InputPolarity::Negative : InputPolarity::Positive)
				.set_inverted(axis->remainder == "~")
				.set_legacy_text(true);
		}
		read_axis_as_legacy = false;
	}

	if (read_axis_as_legacy)
	{
		if (binding.starts_with("FullAxis"))
		{
			if (const auto axis = ReadNumber<u32>(binding.substr(8)))
			{
				return SDLKey(n, InputElementKind::Axis, axis->value)
					.set_polarity(InputPolarity::Full)
					.set_inverted(axis->remainder == "~")
					.set_legacy_text(true);
			}
		}
		else if (binding.starts_with("Button"))
		{
			if (const auto button = ReadNumber<u32>(binding.substr(6)))
			{
				// "Button21", the first raw button of the older text, becomes 21 + 5 = 26, today's
				// JoyButton0.
				const std::optional<u32> code = Offset(button->value, LEGACY_BUTTON_BASE);
				if (!code)
					return std::nullopt;
				return SDLKey(n, InputElementKind::Button, *code).set_legacy_text(true);
			}
		}
	}

	// Motor code 0 is the large one and 1 the small one, the order of motor_levels and of
	// ConvertKeyToString. Any other name ending in "Motor" is refused here.
	if (binding.size() > 4 && binding.ends_with("Motor"))
	{
		if (binding == "LargeMotor")
			return SDLKey(n, InputElementKind::Motor, 0);
		if (binding == "SmallMotor")
			return SDLKey(n, InputElementKind::Motor, 1);
		return std::nullopt;
	}

	if (binding.ends_with("Haptic"))
		return SDLKey(n, InputElementKind::Haptic, 0);

	// The test is for "Full" and not just for F, because FaceSouth and the other face buttons have
	// to take this branch.
	if (!binding.starts_with('+') && !binding.starts_with('-') && !binding.starts_with("Full"))
	{
		if (binding.starts_with("Hat"))
		{
			const auto hat = ReadNumber<u32>(binding.substr(3));
			// Keeps hat * 4 + 3 within 32 bits: the largest hat accepted is 1073741823, whose West
			// is exactly 4294967295.
			if (!hat || hat->value > (std::numeric_limits<u32>::max() - (HAT_DIRECTIONS - 1)) / HAT_DIRECTIONS)
				return std::nullopt;
			const std::optional<u32> direction = IndexOf(s_sdl_hat_direction_names, hat->remainder);
			if (!direction)
				return std::nullopt;
			// "Hat1South" gives 1 * 4 + 2 = 6.
			return SDLKey(n, InputElementKind::Hat, hat->value * HAT_DIRECTIONS + *direction);
		}
		if (binding.starts_with("JoyButton"))
		{
			if (const auto button = ReadNumber<u32>(binding.substr(9)))
			{
				// "JoyButton2" gives 2 + 26 = 28.
				const std::optional<u32> code = Offset(button->value, RAW_BUTTON_BASE);
				if (!code)
					return std::nullopt;
				return SDLKey(n, InputElementKind::Button, *code);
			}
		}
		if (const std::optional<u32> button = IndexOf(s_sdl_button_setting_names, binding))
			return SDLKey(n, InputElementKind::Button, *button);
		return std::nullopt;
	}

	// Text starting with F gets this far only if it starts with "Full", so the first letter is
	// enough.
	const bool full = binding.starts_with('F');
	const InputPolarity polarity = full ? InputPolarity::Full
		: binding[0] == '-'             ? InputPolarity::Negative
										: InputPolarity::Positive;
	const std::string_view rest = binding.substr(full ? 4 : 1);
	if (rest.starts_with("JoyAxis"))
	{
		if (const auto axis = ReadNumber<u32>(rest.substr(7)))
		{
			// "FullJoyAxis6" gives code 12, the first pressure axis of a PS3 pad.
			const std::optional<u32> code = Offset(axis->value, RAW_AXIS_BASE);
			if (!code)
				return std::nullopt;
			return SDLKey(n, InputElementKind::Axis, *code).set_polarity(polarity).set_inverted(axis->remainder == "~");
		}
	}
	// The whole rest has to be an axis name, so a gamepad axis followed by "~" is refused;
	// ConvertKeyToString writes no such mark for these axes either.
	if (const std::optional<u32> axis = IndexOf(s_sdl_axis_setting_names, rest))
		return SDLKey(n, InputElementKind::Axis, *axis).set_polarity(polarity);
	return std::nullopt;
}

// With display off it gives the stored text, counted from 0, which ParseKeyString reads back; with
// display on it gives text for the user, counted from 1 and named after the connected pad. Keys of
// other sources and other elements give an empty string.
SmallStackString<64> SDLInputSource::ConvertKeyToString(InputBindingKey key, bool display, bool migration)
{
	if (key.source() != InputSourceType::SDL)
		return {};
	const u32 n = key.device();
	const u32 c = key.code();
	const InputPolarity polarity = key.polarity();
	const char* const mark = key.inverted() ? "~" : "";

	switch (key.element())
	{
		case InputElementKind::Hat:
		{
			// Undoes the parser's hat * 4 + direction: code 6 is stored as "Hat1South" and shown
			// as "Hat 2 South".
			const char* direction = s_sdl_hat_direction_names[c % HAT_DIRECTIONS];
			return display ? Format("SDL-{} Hat {} {}", n, c / HAT_DIRECTIONS + 1, direction)
						   : Format("SDL-{}/Hat{}{}", n, c / HAT_DIRECTIONS, direction);
		}
		case InputElementKind::Motor:
		{
			const char* size = c == 0 ? "Large" : "Small";
			return display ? Format("SDL-{} {} Motor", n, size) : Format("SDL-{}/{}Motor", n, size);
		}
		case InputElementKind::Haptic: return display ? Format("SDL-{} Haptic", n) : Format("SDL-{}/Haptic", n);
		case InputElementKind::Button:
		case InputElementKind::Axis: break;
		default: return {};
	}

	// The stored form uses nothing but the key, so it needs no lock and doesn't change with the
	// pad that is connected.
	if (!display)
	{
		if (key.element() == InputElementKind::Button)
		{
			return c < NUM_GAMEPAD_BUTTONS ? Format("SDL-{}/{}", n, s_sdl_button_setting_names[c])
										   : Format("SDL-{}/JoyButton{}", n, c - RAW_BUTTON_BASE);
		}
		if (c < NUM_GAMEPAD_AXES)
			return Format("SDL-{}/{}{}", n, StoredSign(polarity), s_sdl_axis_setting_names[c]);
		// The "~" is dropped while inversion is ignored, except during migration, where rewriting
		// an old binding must not lose its inversion.
		const char* const stored_mark = (!migration && InputSource::ShouldIgnoreInversion()) ? "" : mark;
		return Format("SDL-{}/{}JoyAxis{}{}", n, StoredSign(polarity), c - RAW_AXIS_BASE, stored_mark);
	}

	// Held to the end of the function, because the controller pointer leads into m_controllers.
	std::lock_guard lock(m_controllers_mutex);
	const ControllerData* controller = GetControllerForPlayerId(static_cast<s32>(n));
	const u32 type = controller ? TypeIndex(SDLInputCompat::RealGamepadType(controller->gamepad)) : 0;

	if (key.element() == InputElementKind::Button)
	{
		// A name from the type's table comes first. A missing table, a short one or a null entry
		// falls through to the raw number, the general name or, for the four face buttons, the
		// label the pad reports.
		if (controller && type >= 1 && type < NUM_TYPES_WITH_TABLES && c < s_sdl_button_namesize_list[type] &&
			s_sdl_button_names_list[type][c])
			return Format("SDL-{} {}", n, s_sdl_button_names_list[type][c]);
		if (c >= RAW_BUTTON_BASE)
			return Format("SDL-{} Button {}", n, c - RAW_BUTTON_BASE + 1);
		// Raw codes have returned above, so c is below 26 here and within the table.
		if (c >= 4)
			return Format("SDL-{} {}", n, s_sdl_button_names[c]);
		if (controller && controller->gamepad)
		{
			if (const std::optional<u32> label =
					LabelIndex(SDLInputCompat::GamepadButtonLabel(controller->gamepad, static_cast<int>(c))))
				return Format("SDL-{} {}", n, s_sdl_face_button_names[*label]);
		}
		return Format("SDL-{} {}", n, s_sdl_button_names[c]);
	}

	if (c < 4)
		return Format("SDL-{} {}{}", n, DisplaySign(polarity), s_sdl_axis_names[c]);
	// Triggers are shown without a sign, so the two polarities of one trigger read the same.
	if (c < NUM_GAMEPAD_AXES)
	{
		const char* const* names =
			type < std::size(s_sdl_trigger_names_list) ? s_sdl_trigger_names_list[type] : s_sdl_trigger_names;
		return Format("SDL-{} {}", n, names[c - 4]);
	}
	// For code 12 this gives "Cross (Pressure)" in place of "Full Axis 7".
	if (controller && IsControllerSixaxis(*controller) && IsPressureKey(key))
		return Format("SDL-{} {}", n, s_sdl_ps3_sxs_pressure_names[c - FIRST_PRESSURE_CODE]);
	return Format("SDL-{} {}Axis {}{}", n, DisplaySign(polarity), c - RAW_AXIS_BASE + 1, mark);
}

// An empty result means that the key has no glyph. Otherwise the device prefix stays in front of
// the glyph.
SmallStackString<64> SDLInputSource::ConvertKeyToIcon(InputBindingKey key)
{
	if (key.source() != InputSourceType::SDL)
		return {};
	const u32 n = key.device();
	const u32 c = key.code();

	std::lock_guard lock(m_controllers_mutex);
	const ControllerData* controller = GetControllerForPlayerId(static_cast<s32>(n));
	u32 type = controller ? TypeIndex(SDLInputCompat::RealGamepadType(controller->gamepad)) : 0;
	const InputLayout preference = InputManager::GetGamepadIconPreference();
	// The user's preference replaces the detected type for glyphs only; the names in
	// ConvertKeyToString still follow the real pad. Any other preference leaves the detected type
	// in place.
	switch (preference)
	{
		case InputLayout::Xbox: type = TypeIndex(GamepadType::XboxOne); break;
		case InputLayout::Playstation: type = TypeIndex(GamepadType::PS5); break;
		case InputLayout::Nintendo: type = TypeIndex(GamepadType::SwitchPro); break;
		case InputLayout::Generic: type = TypeIndex(GamepadType::Unknown); break;
		default: break;
	}

	const auto glyph = [n](const char* icon) { return Format("SDL-{}  {}", n, icon); };
	switch (key.element())
	{
		case InputElementKind::Axis:
		{
			// A full-range key has a glyph only as a pressure axis; sticks and triggers bound over
			// their whole range return empty.
			if (key.polarity() == InputPolarity::Full)
			{
				if (controller && IsControllerSixaxis(*controller) && IsPressureKey(key))
					return Format("SDL-{} {}", n, s_sdl_ps3_pressure_icons[c - FIRST_PRESSURE_CODE]);
				return {};
			}
			// Each stick axis has two icons, negative and then positive: Right Y (3) positive is 3
			// * 2 + 1 = 7.
			if (c < 4)
				return glyph(s_sdl_axis_icons[c * 2 + (key.polarity() == InputPolarity::Positive ? 1 : 0)]);
			if (c < NUM_GAMEPAD_AXES)
			{
				const char* const* icons =
					type < std::size(s_sdl_trigger_icons_list) ? s_sdl_trigger_icons_list[type] : s_sdl_trigger_icons;
				return glyph(icons[c - 4]);
			}
			return {};
		}
		case InputElementKind::Button:
		{
			// As with the names, but the type may come from the preference, so this also works
			// with no controller connected.
			if (type >= 1 && type < NUM_TYPES_WITH_TABLES && c < s_sdl_button_iconsize_list[type] &&
				s_sdl_button_icons_list[type][c])
				return glyph(s_sdl_button_icons_list[type][c]);
			if (c < 4)
			{
				// With the Generic preference the pad's own labels are left out, so the face
				// buttons get the positional glyphs.
				if (preference != InputLayout::Generic && controller && controller->gamepad)
				{
					if (const std::optional<u32> label =
							LabelIndex(SDLInputCompat::GamepadButtonLabel(controller->gamepad, static_cast<int>(c))))
						return glyph(s_sdl_face_button_icons[*label]);
				}
				return glyph(s_sdl_button_icons[c]);
			}
			if (c < std::size(s_sdl_button_icons))
				return glyph(s_sdl_button_icons[c]);
			return {};
		}
		default: return {};
	}
}

// Appends to the mapping in the stored form, so that ParseKeyString can read each entry. It
// returns false and adds nothing for a device text it can't read, an absent player or a raw
// joystick, which has no gamepad mapping to say which input is which.
bool SDLInputSource::GetGenericBindingMapping(std::string_view device, InputManager::GenericInputBindingMapping* mapping)
{
	const std::optional<u32> player = ReadPlayer(device);
	if (!player)
		return false;
	const u32 n = *player;
	const ControllerData* controller = GetControllerForPlayerId(static_cast<s32>(n));
	if (!controller || !controller->gamepad)
		return false;

	for (u32 axis = 0; axis < NUM_GAMEPAD_AXES; axis++)
	{
		const auto [negative, positive] = s_sdl_generic_binding_axis_mapping[axis];
		// The triggers have Unknown as their negative half, so each adds one entry where a stick
		// axis adds two.
		if (negative != GenericInputBinding::Unknown)
			mapping->emplace_back(negative, fmt::format("SDL-{}/-{}", n, s_sdl_axis_setting_names[axis]));
		if (positive != GenericInputBinding::Unknown)
			mapping->emplace_back(positive, fmt::format("SDL-{}/+{}", n, s_sdl_axis_setting_names[axis]));
	}

	if (IsControllerSixaxis(*controller))
	{
		// Starts at joystick axis 6 because the entries before it are Unknown; the sticks and
		// triggers were added by the loop above.
		for (u32 axis = 6; axis < std::size(s_sdl_ps3_binding_pressure_mapping); axis++)
			mapping->emplace_back(s_sdl_ps3_binding_pressure_mapping[axis], fmt::format("SDL-{}/FullJoyAxis{}", n, axis));
		for (u32 button = 4; button < std::size(s_sdl_ps3_binding_button_mapping); button++)
			mapping->emplace_back(
				s_sdl_ps3_binding_button_mapping[button], fmt::format("SDL-{}/{}", n, s_sdl_button_setting_names[button]));
	}
	else
	{
		// Bounded by the generic table, which ends at the D-pad, so paddles, touchpad and misc
		// buttons get no default binding.
		for (u32 button = 0; button < std::size(s_sdl_generic_binding_button_mapping); button++)
			mapping->emplace_back(
				s_sdl_generic_binding_button_mapping[button], fmt::format("SDL-{}/{}", n, s_sdl_button_setting_names[button]));
	}

	// A left_right_effect of -1 means that there is no such effect. Either way of driving two
	// motors allows separate bindings for them.
	if (controller->rumble_via_gamepad || controller->left_right_effect >= 0)
	{
		mapping->emplace_back(GenericInputBinding::SmallMotor, fmt::format("SDL-{}/SmallMotor", n));
		mapping->emplace_back(GenericInputBinding::LargeMotor, fmt::format("SDL-{}/LargeMotor", n));
	}
	else
	{
		// With only one haptic key, both generic motors are bound to it.
		mapping->emplace_back(GenericInputBinding::SmallMotor, fmt::format("SDL-{}/Haptic", n));
		mapping->emplace_back(GenericInputBinding::LargeMotor, fmt::format("SDL-{}/Haptic", n));
	}
	return true;
}
