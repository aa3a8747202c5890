// The controller kinds: each one's bindings (the input index of a binding is its place in the table,
// motors aside) and settings, and the lookups over them.
#include "wexlo/emu/SIO/Pad/Pad.h"

#include <iterator>

namespace
{
	using B = InputBindingInfo::Type;
	using G = GenericInputBinding;
	using S = SettingInfo::Type;
	// Fills a gap in the input numbering, so that the bindings after it keep their place in the
	// table equal to their input index.
	constexpr InputBindingInfo EMPTY = {};

	// The 0 here is no input index, as the first input of a table has 0 too; B::Motor is what
	// tells them apart. The motors stand after the inputs so that they shift no index.
	constexpr InputBindingInfo LARGE_MOTOR = {"LargeMotor", "Large (Low Frequency) Motor", nullptr, B::Motor, 0, G::LargeMotor};
	constexpr InputBindingInfo SMALL_MOTOR = {"SmallMotor", "Small (High Frequency) Motor", nullptr, B::Motor, 0, G::SmallMotor};

	// Indices 0 to 25 without a gap, then the two motors, 28 entries in all. Each stick is split
	// into four half axes, one for each direction, so one direction can be bound without the
	// others. The pressure modifier has no generic counterpart and is marked G::Unknown.
	constexpr InputBindingInfo DUALSHOCK2_BINDINGS[] = {
		{"Up", "D-Pad Up", "\u219F", B::Button, 0, G::DPadUp},
		{"Right", "D-Pad Right", "\u21A0", B::Button, 1, G::DPadRight},
		{"Down", "D-Pad Down", "\u21A1", B::Button, 2, G::DPadDown},
		{"Left", "D-Pad Left", "\u219E", B::Button, 3, G::DPadLeft},
		{"Triangle", "Triangle", "\u21E1", B::Button, 4, G::Triangle},
		{"Circle", "Circle", "\u21E2", B::Button, 5, G::Circle},
		{"Cross", "Cross", "\u21E3", B::Button, 6, G::Cross},
		{"Square", "Square", "\u21E0", B::Button, 7, G::Square},
		{"Select", "Select", "\u21F7", B::Button, 8, G::Select},
		{"Start", "Start", "\u21F8", B::Button, 9, G::Start},
		{"L1", "L1 (Left Bumper)", "\u21B0", B::Button, 10, G::L1},
		{"L2", "L2 (Left Trigger)", "\u21B2", B::HalfAxis, 11, G::L2},
		{"R1", "R1 (Right Bumper)", "\u21B1", B::Button, 12, G::R1},
		{"R2", "R2 (Right Trigger)", "\u21B3", B::HalfAxis, 13, G::R2},
		{"L3", "L3 (Left Stick Button)", "\u21BA", B::Button, 14, G::L3},
		{"R3", "R3 (Right Stick Button)", "\u21BB", B::Button, 15, G::R3},
		{"Analog", "Analog Toggle", "\u21D4", B::Button, 16, G::Analog},
		{"Pressure", "Apply Pressure", "\u21F3", B::Button, 17, G::Unknown},
		{"LUp", "Left Stick Up", "\u21BE", B::HalfAxis, 18, G::LeftStickUp},
		{"LRight", "Left Stick Right", "\u21C0", B::HalfAxis, 19, G::LeftStickRight},
		{"LDown", "Left Stick Down", "\u21C2", B::HalfAxis, 20, G::LeftStickDown},
		{"LLeft", "Left Stick Left", "\u21BC", B::HalfAxis, 21, G::LeftStickLeft},
		{"RUp", "Right Stick Up", "\u21BF", B::HalfAxis, 22, G::RightStickUp},
		{"RRight", "Right Stick Right", "\u21C1", B::HalfAxis, 23, G::RightStickRight},
		{"RDown", "Right Stick Down", "\u21C3", B::HalfAxis, 24, G::RightStickDown},
		{"RLeft", "Right Stick Left", "\u21BD", B::HalfAxis, 25, G::RightStickLeft},
		LARGE_MOTOR,
		SMALL_MOTOR,
	};

	// The frets borrow the generic bindings of ordinary pad buttons, such as R2 for green, so that
	// a mapping by generic names reaches them. The whammy bar at index 9 is the one half axis;
	// there are no motor entries, in line with V::NoVibration below.
	constexpr InputBindingInfo GUITAR_BINDINGS[] = {
		{"Up", "Strum Up", nullptr, B::Button, 0, G::DPadUp},
		{"Down", "Strum Down", nullptr, B::Button, 1, G::DPadDown},
		{"Select", "Select", nullptr, B::Button, 2, G::Select},
		{"Start", "Start", nullptr, B::Button, 3, G::Start},
		{"Green", "Green Fret", nullptr, B::Button, 4, G::R2},
		{"Red", "Red Fret", nullptr, B::Button, 5, G::Circle},
		{"Yellow", "Yellow Fret", nullptr, B::Button, 6, G::Triangle},
		{"Blue", "Blue Fret", nullptr, B::Button, 7, G::Cross},
		{"Orange", "Orange Fret", nullptr, B::Button, 8, G::Square},
		{"Whammy", "Whammy Bar", nullptr, B::HalfAxis, 9, G::LeftStickUp},
		{"Tilt", "Tilt Up", nullptr, B::Button, 10, G::L2},
	};

	// Four blank entries cover indices 14 to 17, which puts the dial at 18 and 19. L2 and R2 are
	// plain buttons here, while the DualShock 2 has them as half axes.
	constexpr InputBindingInfo JOGCON_BINDINGS[] = {
		{"Up", "D-Pad Up", "\u219F", B::Button, 0, G::DPadUp},
		{"Right", "D-Pad Right", "\u21A0", B::Button, 1, G::DPadRight},
		{"Down", "D-Pad Down", "\u21A1", B::Button, 2, G::DPadDown},
		{"Left", "D-Pad Left", "\u219E", B::Button, 3, G::DPadLeft},
		{"Triangle", "Triangle", "\u21E1", B::Button, 4, G::Triangle},
		{"Circle", "Circle", "\u21E2", B::Button, 5, G::Circle},
		{"Cross", "Cross", "\u21E3", B::Button, 6, G::Cross},
		{"Square", "Square", "\u21E0", B::Button, 7, G::Square},
		{"Select", "Select", "\u21F7", B::Button, 8, G::Select},
		{"Start", "Start", "\u21F8", B::Button, 9, G::Start},
		{"L1", "L1 (Left Bumper)", "\u21B0", B::Button, 10, G::L1},
		{"L2", "L2 (Left Trigger)", "\u21B2", B::Button, 11, G::L2},
		{"R1", "R1 (Right Bumper)", "\u21B1", B::Button, 12, G::R1},
		{"R2", "R2 (Right Trigger)", "\u21B3", B::Button, 13, G::R2},
		EMPTY,
		EMPTY,
		EMPTY,
		EMPTY,
		{"DialLeft", "Dial (Left)", nullptr, B::HalfAxis, 18, G::LeftStickLeft},
		{"DialRight", "Dial (Right)", nullptr, B::HalfAxis, 19, G::LeftStickRight},
		LARGE_MOTOR,
		SMALL_MOTOR,
	};

	constexpr InputBindingInfo NEGCON_BINDINGS[] = {
		{"Up", "D-Pad Up", "\u219F", B::Button, 0, G::DPadUp},
		{"Right", "D-Pad Right", "\u21A0", B::Button, 1, G::DPadRight},
		{"Down", "D-Pad Down", "\u21A1", B::Button, 2, G::DPadDown},
		{"Left", "D-Pad Left", "\u219E", B::Button, 3, G::DPadLeft},
		{"B", "B Button", "\u21D2", B::Button, 4, G::Triangle},
		{"A", "A Button", "\u21D3", B::Button, 5, G::Circle},
		{"I", "I Button", nullptr, B::Button, 6, G::Cross},
		{"II", "II Button", nullptr, B::Button, 7, G::Square},
		EMPTY,
		{"Start", "Start", "\u21F8", B::Button, 9, G::Start},
		{"L", "L (Left Bumper)", "\u21B0", B::Button, 10, G::L2},
		{"R", "R (Right Bumper)", "\u21B1", B::Button, 11, G::R2},
		{"TwistLeft", "Twist (Left)", nullptr, B::HalfAxis, 12, G::LeftStickLeft},
		{"TwistRight", "Twist (Right)", nullptr, B::HalfAxis, 13, G::LeftStickRight},
		LARGE_MOTOR,
		SMALL_MOTOR,
	};

	// The order is that of PadPopn::Inputs. The generic names go by the button word's bits: Yellow
	// (Left) clears bit 5 and is bound as Circle, like the NeGcon's A button, which clears the
	// same bit.
	constexpr InputBindingInfo POPN_BINDINGS[] = {
		{"YellowL", "Yellow (Left)", "\u22C4", B::Button, 0, G::Circle},
		{"YellowR", "Yellow (Right)", "\u22C5", B::Button, 1, G::DPadUp},
		{"BlueL", "Blue (Left)", "\u22C0", B::Button, 2, G::Cross},
		{"BlueR", "Blue (Right)", "\u22C1", B::Button, 3, G::Square},
		{"WhiteL", "White (Left)", "\u22C6", B::Button, 4, G::Triangle},
		{"WhiteR", "White (Right)", "\u22C7", B::Button, 5, G::L2},
		{"GreenL", "Green (Left)", "\u22C2", B::Button, 6, G::R1},
		{"GreenR", "Green (Right)", "\u22C3", B::Button, 7, G::R2},
		{"Red", "Red", "\u22C8", B::Button, 8, G::L1},
		{"Start", "Start", "\u21F8", B::Button, 9, G::Start},
		{"Select", "Select", "\u21F7", B::Button, 10, G::Select},
	};

	// The position of a text is the stored value, 0 to 3, and value 3 combines 1 and 2. The
	// settings that use this list limit themselves to the same range, so a new choice needs a new
	// maximum there as well. The null pointer closes the list.
	constexpr const char* INVERT_OPTIONS[] = {
		"Not Inverted", "Invert Left/Right", "Invert Up/Down", "Invert Left/Right + Up/Down", nullptr};

	// A setting stored as a fraction and shown as a percentage: the factor 100 and the format turn
	// 1.33 into "133%", and the step of 0.01 is one percent. The limits and the default are given
	// as fractions, in text form.
	constexpr SettingInfo Percent(const char* name, const char* display_name, const char* description, const char* default_value,
		const char* min_value, const char* max_value)
	{
		return {S::Float, name, display_name, description, default_value, min_value, max_value, "0.01", "%.0f%%", nullptr,
			nullptr, 100.0f};
	}

	// The sensitivity starts at 1.33 here and at 1.00 for the other models, so a stick pushed to
	// about three quarters already reaches its full value (0.75 * 1.33 is just under 1).
	constexpr SettingInfo DUALSHOCK2_SETTINGS[] = {
		{S::IntegerList, "InvertL", "Invert Left Stick", "Inverts the direction of the left analog stick.", "0", "0", "3",
			nullptr, nullptr, INVERT_OPTIONS, nullptr, 1.0f},
		{S::IntegerList, "InvertR", "Invert Right Stick", "Inverts the direction of the right analog stick.", "0", "0", "3",
			nullptr, nullptr, INVERT_OPTIONS, nullptr, 1.0f},
		Percent("Deadzone", "Analog Deadzone",
			"Sets the analog stick deadzone, i.e. the fraction of the stick movement which will be ignored.", "0.00", "0.00",
			"1.00"),
		Percent("AxisScale", "Analog Sensitivity",
			"Sets the analog stick axis scaling factor. A value between 130% and 140% is recommended when using recent controllers, e.g. "
			"DualShock 4, Xbox One Controller.",
			"1.33", "0.01", "2.00"),
		Percent("LargeMotorScale", "Large Motor Vibration Scale",
			"Increases or decreases the intensity of low frequency vibration sent by the game.", "1.00", "0.00", "2.00"),
		Percent("SmallMotorScale", "Small Motor Vibration Scale",
			"Increases or decreases the intensity of high frequency vibration sent by the game.", "1.00", "0.00", "2.00"),
		Percent("ButtonDeadzone", "Button/Trigger Deadzone",
			"Sets the deadzone for activating buttons/triggers, i.e. the fraction of the trigger which will be ignored.", "0.00",
			"0.00", "1.00"),
		Percent("PressureModifier", "Pressure Modifier Amount", "Sets the pressure when the modifier button is held.", "0.50",
			"0.01", "1.00"),
	};

	// The keys Deadzone and AxisScale are the same as for the other models; what they act on, here
	// the whammy bar, depends on the pad type.
	constexpr SettingInfo GUITAR_SETTINGS[] = {
		Percent("Deadzone", "Whammy Bar Deadzone",
			"Sets the whammy bar deadzone. Inputs below this value will not be sent to the PS2.", "0.00", "0.00", "1.00"),
		Percent("AxisScale", "Whammy Bar Sensitivity", "Sets the whammy bar axis scaling factor.", "1.00", "0.01", "2.00"),
	};

	constexpr SettingInfo JOGCON_SETTINGS[] = {
		Percent("Deadzone", "Dial Deadzone", "Sets the dial deadzone. Inputs below this value will not be sent to the PS2.",
			"0.00", "0.00", "1.00"),
		Percent("AxisScale", "Dial Sensitivity", "Sets the dial scaling factor.", "1.00", "0.01", "2.00"),
	};

	// These two values correspond to the parameters of PadNegcon::SetAxisScale and act on the
	// twist alone. A deadzone of 0.00 switches the cut off, and a sensitivity of 2.00 reaches the
	// full twist at half the input.
	constexpr SettingInfo NEGCON_SETTINGS[] = {
		Percent("Deadzone", "Twist Deadzone", "Sets the twist deadzone. Inputs below this value will not be sent to the PS2.",
			"0.00", "0.00", "1.00"),
		Percent("AxisScale", "Twist Sensitivity", "Sets the twist scaling factor.", "1.00", "0.01", "2.00"),
	};

	// Taking the array by reference lets the compiler deduce N, so a count cannot drift from its
	// table; a plain pointer would not compile.
	template <typename T, size_t N>
	constexpr u32 Count(const T (&)[N])
	{
		return static_cast<u32>(N);
	}

	using V = Pad::VibrationCapabilities;
	// Entries stand in the order of the ControllerType values, because GetControllerInfo uses the
	// type as an index. The entry for no controller leaves its remaining fields at their defaults,
	// and Pop'n has no settings, hence the null table with a count of 0.
	constexpr Pad::ControllerInfo CONTROLLER_INFOS[] = {
		{Pad::ControllerType::NotConnected, "None", "Not Connected"},
		{Pad::ControllerType::DualShock2, "DualShock2", "DualShock 2", "\u2441", DUALSHOCK2_BINDINGS, Count(DUALSHOCK2_BINDINGS),
			DUALSHOCK2_SETTINGS, Count(DUALSHOCK2_SETTINGS), V::LargeSmallMotors},
		{Pad::ControllerType::Guitar, "Guitar", "Guitar", "\u2443", GUITAR_BINDINGS, Count(GUITAR_BINDINGS), GUITAR_SETTINGS,
			Count(GUITAR_SETTINGS), V::NoVibration},
		{Pad::ControllerType::Jogcon, "Jogcon", "Jogcon", "\u2446", JOGCON_BINDINGS, Count(JOGCON_BINDINGS), JOGCON_SETTINGS,
			Count(JOGCON_SETTINGS), V::LargeSmallMotors},
		{Pad::ControllerType::NeGcon, "NeGcon", "NeGcon", "\u244B", NEGCON_BINDINGS, Count(NEGCON_BINDINGS), NEGCON_SETTINGS,
			Count(NEGCON_SETTINGS), V::LargeSmallMotors},
		{Pad::ControllerType::Popn, "Popn", "Pop'n Music", "\u22BF", POPN_BINDINGS, Count(POPN_BINDINGS), nullptr, 0,
			V::NoVibration},
	};

	// The stored names are the configuration's: one list of them.
	constexpr bool NamesMatchConfiguration()
	{
		for (size_t i = 0; i < std::size(CONTROLLER_INFOS); i++)
		{
			// The first test guards the lookup by index. The second compares text and not
			// pointers, which is why the name is wrapped in a string_view.
			if (static_cast<size_t>(CONTROLLER_INFOS[i].type) != i ||
				std::string_view(CONTROLLER_INFOS[i].name) != Pad::Internal::CONTROLLER_TYPE_NAMES[i])
				return false;
		}
		// The loop ends with this table, so a surplus name in the configuration's list shows up
		// just in the sizes.
		return std::size(CONTROLLER_INFOS) == std::size(Pad::Internal::CONTROLLER_TYPE_NAMES);
	}
	// A kind added to one list alone, or placed out of order, stops the build here.
	static_assert(NamesMatchConfiguration());
} // namespace

// Returns null for a number outside the table, which can come from a type byte in a saved state;
// LocalizedTypeName in the pad state code relies on that to print "UNKNOWN". The entry is static,
// so the pointer stays valid.
const Pad::ControllerInfo* Pad::GetControllerInfo(ControllerType type)
{
	const size_t index = static_cast<size_t>(type);
	return index < std::size(CONTROLLER_INFOS) ? &CONTROLLER_INFOS[index] : nullptr;
}

// The match is exact, including case, and goes by the stored name, not the displayed one. An
// unknown name gives null.
const Pad::ControllerInfo* Pad::GetControllerInfoByName(std::string_view name)
{
	for (const ControllerInfo& info : CONTROLLER_INFOS)
	{
		if (name == info.name)
			return &info;
	}
	return nullptr;
}

// Pairs the stored name with the localized one, in table order, so "None" comes first. The pairs
// hold pointers and no copies of the text.
std::vector<std::pair<const char*, const char*>> Pad::GetControllerTypeNames()
{
	std::vector<std::pair<const char*, const char*>> names;
	for (const ControllerInfo& info : CONTROLLER_INFOS)
		names.emplace_back(info.name, info.GetLocalizedName());
	return names;
}

const Pad::ControllerInfo* Pad::GetConfigControllerType(const SettingsInterface& si, const std::string& section, u32 port)
{
	std::string type;
	// The port's default replaces a missing entry only. The result is dereferenced unchecked, so
	// GetDefaultPadType has to return a type that is in the table.
	if (!si.GetStringValue(section.c_str(), "Type", &type))
		type = GetControllerInfo(GetDefaultPadType(port))->name;
	// A stored name that matches no kind gives null and does not fall back to the default, so
	// callers have to test the result.
	return GetControllerInfoByName(type);
}
