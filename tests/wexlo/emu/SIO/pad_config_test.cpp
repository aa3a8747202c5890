// The controller kinds as data, the eight pad positions built from the settings (multitaps, the
// pads' settings, macros with their triggers, toggle and repeat), the pads' save-state block, and the
// controller configuration the settings screens write (defaults, mapping, copies, profiles).
#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"

#include "common/MemorySettingsInterface.h"
#include "wexlo/Input/InputManager.h"
#include "wexlo/StateWrapper.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/config/Host.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/SIO/Pad/PadDualshock2.h"
#include "wexlo/emu/SIO/Sio.h"
#include "wexlo/osd/HostOSD.h"

#include <gmock/gmock.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{
	using Bytes = std::vector<u8>;

	// Compares the controller tables with expected rows, then works the pads through settings,
	// macro keys, command bytes and save states. PadConfig gives each test an empty settings
	// store, si, and installs it as the base layer; a test changes si or EmuConfig, calls Load to
	// make the pads take the change, and then reads the pads or macros. SaveAll and LoadAll both
	// go through Pad::Freeze, where the wrapper's mode decides the direction. The last tests call
	// the functions that write or list configuration and look at the stored keys instead of the
	// pads.
	std::pair<u8, u8> Stick(u8 x, u8 y)
	{
		return {x, y};
	}
	using ::testing::ElementsAre;
	using ::testing::HasSubstr;

	// The tables as the controllers' documentation gives them: name, display name, kind (0 none,
	// 1 button, 3 half axis, 4 motor), generic input number and icon code point (0: none).
	struct BindingRow
	{
		const char* name;
		const char* display;
		int kind;
		int generic;
		char32_t icon;
	};
	struct SettingRow
	{
		const char* key;
		const char* display;
		SettingInfo::Type type;
		// Held as floats for integer settings too, and cast back to int when compared.
		float def, min, max;
	};
	// The expected table of one controller. Its place in the list that Expected returns is its
	// ControllerType number, so the order of the records is part of what is checked.
	struct Record
	{
		const char* name;
		const char* display;
		char32_t icon;
		std::vector<BindingRow> bindings;
		std::vector<SettingRow> settings;
		int vibration;
	};

	// A motor is an output, so its bind index is 0 wherever it stands in a table.
	const BindingRow kLarge = {"LargeMotor", "Large (Low Frequency) Motor", 4, 27, 0};
	const BindingRow kSmall = {"SmallMotor", "Small (High Frequency) Motor", 4, 26, 0};
	// Holds a place in a table so that the rows after it keep their index, which has to equal
	// their position.
	const BindingRow kGap = {nullptr, nullptr, 0, 0, 0};
	// The fourteen rows that the DualShock 2 and the Jogcon both begin with; the NeGcon takes the
	// first four. Their positions are the input indices, so Circle is 5 and Cross is 6, as the
	// macro test expects.
	const std::vector<BindingRow> kDs2Front = {
		{"Up", "D-Pad Up", 1, 1, 0x219F},
		{"Right", "D-Pad Right", 1, 2, 0x21A0},
		{"Down", "D-Pad Down", 1, 4, 0x21A1},
		{"Left", "D-Pad Left", 1, 3, 0x219E},
		{"Triangle", "Triangle", 1, 15, 0x21E1},
		{"Circle", "Circle", 1, 16, 0x21E2},
		{"Cross", "Cross", 1, 17, 0x21E3},
		{"Square", "Square", 1, 18, 0x21E0},
		{"Select", "Select", 1, 19, 0x21F7},
		{"Start", "Start", 1, 20, 0x21F8},
		{"L1", "L1 (Left Bumper)", 1, 22, 0x21B0},
		{"L2", "L2 (Left Trigger)", 3, 23, 0x21B2},
		{"R1", "R1 (Right Bumper)", 1, 24, 0x21B1},
		{"R2", "R2 (Right Trigger)", 3, 25, 0x21B3},
	};

	std::vector<Record> Expected()
	{
		using T = SettingInfo::Type;
		std::vector<BindingRow> ds2 = kDs2Front;
		for (const BindingRow& r : std::vector<BindingRow>{
				 {"L3", "L3 (Left Stick Button)", 1, 9, 0x21BA},
				 {"R3", "R3 (Right Stick Button)", 1, 14, 0x21BB},
				 {"Analog", "Analog Toggle", 1, 21, 0x21D4},
				 {"Pressure", "Apply Pressure", 1, 0, 0x21F3},
				 {"LUp", "Left Stick Up", 3, 5, 0x21BE},
				 {"LRight", "Left Stick Right", 3, 6, 0x21C0},
				 {"LDown", "Left Stick Down", 3, 7, 0x21C2},
				 {"LLeft", "Left Stick Left", 3, 8, 0x21BC},
				 {"RUp", "Right Stick Up", 3, 10, 0x21BF},
				 {"RRight", "Right Stick Right", 3, 11, 0x21C1},
				 {"RDown", "Right Stick Down", 3, 12, 0x21C3},
				 {"RLeft", "Right Stick Left", 3, 13, 0x21BD},
				 kLarge,
				 kSmall,
			 })
			ds2.push_back(r);

		std::vector<BindingRow> jog = kDs2Front;
		// Rows 11 and 13 are L2 and R2: half axes on the DualShock 2, plain buttons here. The four
		// gaps that follow fill places 14 to 17, so the dial starts at 18, where the DualShock 2
		// has its left stick.
		jog[11].kind = jog[13].kind = 1;
		for (const BindingRow& r : std::vector<BindingRow>{kGap, kGap, kGap, kGap, {"DialLeft", "Dial (Left)", 3, 8, 0},
				 {"DialRight", "Dial (Right)", 3, 6, 0}, kLarge, kSmall})
			jog.push_back(r);

		// Only the D-pad rows are shared. The gap further down takes place 8, which keeps Start at
		// 9 as in the shared rows.
		std::vector<BindingRow> neg(kDs2Front.begin(), kDs2Front.begin() + 4);
		for (const BindingRow& r : std::vector<BindingRow>{
				 {"B", "B Button", 1, 15, 0x21D2},
				 {"A", "A Button", 1, 16, 0x21D3},
				 {"I", "I Button", 1, 17, 0},
				 {"II", "II Button", 1, 18, 0},
				 kGap,
				 {"Start", "Start", 1, 20, 0x21F8},
				 {"L", "L (Left Bumper)", 1, 23, 0x21B0},
				 {"R", "R (Right Bumper)", 1, 25, 0x21B1},
				 {"TwistLeft", "Twist (Left)", 3, 8, 0},
				 {"TwistRight", "Twist (Right)", 3, 6, 0},
				 kLarge,
				 kSmall,
			 })
			neg.push_back(r);

		return {
			{"None", "Not Connected", 0, {}, {}, 0},
			{"DualShock2", "DualShock 2", 0x2441, ds2,
				{
					{"InvertL", "Invert Left Stick", T::IntegerList, 0, 0, 3},
					{"InvertR", "Invert Right Stick", T::IntegerList, 0, 0, 3},
					{"Deadzone", "Analog Deadzone", T::Float, 0.0f, 0.0f, 1.0f},
					{"AxisScale", "Analog Sensitivity", T::Float, 1.33f, 0.01f, 2.0f},
					{"LargeMotorScale", "Large Motor Vibration Scale", T::Float, 1.0f, 0.0f, 2.0f},
					{"SmallMotorScale", "Small Motor Vibration Scale", T::Float, 1.0f, 0.0f, 2.0f},
					{"ButtonDeadzone", "Button/Trigger Deadzone", T::Float, 0.0f, 0.0f, 1.0f},
					{"PressureModifier", "Pressure Modifier Amount", T::Float, 0.5f, 0.01f, 1.0f},
				},
				1},
			{"Guitar", "Guitar", 0x2443,
				{
					{"Up", "Strum Up", 1, 1, 0},
					{"Down", "Strum Down", 1, 4, 0},
					{"Select", "Select", 1, 19, 0},
					{"Start", "Start", 1, 20, 0},
					{"Green", "Green Fret", 1, 25, 0},
					{"Red", "Red Fret", 1, 16, 0},
					{"Yellow", "Yellow Fret", 1, 15, 0},
					{"Blue", "Blue Fret", 1, 17, 0},
					{"Orange", "Orange Fret", 1, 18, 0},
					{"Whammy", "Whammy Bar", 3, 5, 0},
					{"Tilt", "Tilt Up", 1, 23, 0},
				},
				{{"Deadzone", "Whammy Bar Deadzone", T::Float, 0.0f, 0.0f, 1.0f},
					{"AxisScale", "Whammy Bar Sensitivity", T::Float, 1.0f, 0.01f, 2.0f}},
				0},
			{"Jogcon", "Jogcon", 0x2446, jog,
				{{"Deadzone", "Dial Deadzone", T::Float, 0.0f, 0.0f, 1.0f},
					{"AxisScale", "Dial Sensitivity", T::Float, 1.0f, 0.01f, 2.0f}},
				1},
			{"NeGcon", "NeGcon", 0x244B, neg,
				{{"Deadzone", "Twist Deadzone", T::Float, 0.0f, 0.0f, 1.0f},
					{"AxisScale", "Twist Sensitivity", T::Float, 1.0f, 0.01f, 2.0f}},
				1},
			{"Popn", "Pop'n Music", 0x22BF,
				{
					{"YellowL", "Yellow (Left)", 1, 16, 0x22C4},
					{"YellowR", "Yellow (Right)", 1, 1, 0x22C5},
					{"BlueL", "Blue (Left)", 1, 17, 0x22C0},
					{"BlueR", "Blue (Right)", 1, 18, 0x22C1},
					{"WhiteL", "White (Left)", 1, 15, 0x22C6},
					{"WhiteR", "White (Right)", 1, 23, 0x22C7},
					{"GreenL", "Green (Left)", 1, 24, 0x22C2},
					{"GreenR", "Green (Right)", 1, 25, 0x22C3},
					{"Red", "Red", 1, 22, 0x22C8},
					{"Start", "Start", 1, 20, 0x21F8},
					{"Select", "Select", 1, 19, 0x21F7},
				},
				{}, 0},
		};
	}

	// Encodes code points from 0x80 to 0xFFFF, in two bytes below 0x800 and three from there on.
	// For 0x219F the top four bits give 0xE2, the middle six 0x86 and the low six 0x9F.
	std::string Utf8(char32_t c)
	{
		std::string s;
		if (c < 0x800)
		{
			s += static_cast<char>(0xC0 | (c >> 6));
			s += static_cast<char>(0x80 | (c & 0x3F));
		}
		else
		{
			s += static_cast<char>(0xE0 | (c >> 12));
			s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
			s += static_cast<char>(0x80 | (c & 0x3F));
		}
		return s;
	}

	// Building a std::string from a null pointer is undefined, and the tables have null names and
	// icons.
	std::string Text(const char* s)
	{
		return s ? s : "<none>";
	}

	TEST(PadControllerTables, EveryRecordMatchesTheDocumentedTables)
	{
		const std::vector<Record> expected = Expected();
		for (u32 t = 0; t < expected.size(); t++)
		{
			const Record& e = expected[t];
			SCOPED_TRACE(e.name);
			const Pad::ControllerInfo* info = Pad::GetControllerInfo(static_cast<Pad::ControllerType>(t));
			ASSERT_NE(info, nullptr);
			// The pointers are compared, so the lookup by name has to return the very same record
			// as the lookup by type.
			EXPECT_EQ(Pad::GetControllerInfoByName(e.name), info);
			EXPECT_EQ(static_cast<u32>(info->type), t);
			EXPECT_EQ(Text(info->name), e.name);
			EXPECT_EQ(Text(info->display_name), e.display);
			EXPECT_EQ(Text(info->icon_name), e.icon ? Utf8(e.icon) : "<none>");
			EXPECT_EQ(static_cast<int>(info->vibration_caps), e.vibration);
			// Asserted, not just expected, because the loop uses the same index on both lists.
			ASSERT_EQ(info->num_bindings, e.bindings.size());
			for (u32 i = 0; i < info->num_bindings; i++)
			{
				const InputBindingInfo& b = info->bindings[i];
				const BindingRow& r = e.bindings[i];
				SCOPED_TRACE(i);
				EXPECT_EQ(Text(b.name), Text(r.name));
				EXPECT_EQ(Text(b.display_name), Text(r.display));
				EXPECT_EQ(Text(b.icon_name), r.icon ? Utf8(r.icon) : "<none>");
				EXPECT_EQ(static_cast<int>(b.bind_type), r.kind);
				EXPECT_EQ(static_cast<int>(b.generic_mapping), r.generic);
				// Gaps count as places: the NeGcon's Start has index 9 although only eight real
				// inputs come before it.
				EXPECT_EQ(b.bind_index, r.kind == 4 || r.kind == 0 ? 0u : i) << "an input's index is its place";
			}
			ASSERT_EQ(info->num_settings, e.settings.size());
			for (u32 i = 0; i < info->num_settings; i++)
			{
				const SettingInfo& s = info->settings[i];
				const SettingRow& r = e.settings[i];
				SCOPED_TRACE(r.key);
				EXPECT_EQ(Text(s.name), r.key);
				EXPECT_EQ(Text(s.display_name), r.display);
				EXPECT_EQ(s.type, r.type);
				if (s.type == SettingInfo::Type::Float)
				{
					EXPECT_FLOAT_EQ(s.FloatDefaultValue(), r.def);
					EXPECT_FLOAT_EQ(s.FloatMinValue(), r.min);
					EXPECT_FLOAT_EQ(s.FloatMaxValue(), r.max);
					// Step, format and multiplier go together: a stored 1.33 is multiplied by 100
					// and shown as "133%", and one step is one percent.
					EXPECT_FLOAT_EQ(s.FloatStepValue(), 0.01f);
					EXPECT_EQ(Text(s.format), "%.0f%%");
					EXPECT_FLOAT_EQ(s.multiplier, 100.0f);
				}
				else
				{
					EXPECT_EQ(s.IntegerDefaultValue(), static_cast<int>(r.def));
					EXPECT_EQ(s.IntegerMaxValue(), static_cast<int>(r.max));
					// The options are read below, so a null list has to stop the test here. Four
					// names and a closing null match the range 0 to 3.
					ASSERT_NE(s.options, nullptr);
					EXPECT_EQ(Text(s.options[3]), "Invert Left/Right + Up/Down");
					EXPECT_EQ(s.options[4], nullptr);
				}
				EXPECT_NE(s.description, nullptr);
			}
		}
		// The six types are numbered 0 to 5, so 6 is the first number without a record. The next
		// check shows that names are matched with their case.
		EXPECT_EQ(Pad::GetControllerInfo(static_cast<Pad::ControllerType>(6)), nullptr);
		EXPECT_EQ(Pad::GetControllerInfoByName("dualshock2"), nullptr);
		EXPECT_EQ(Pad::GetControllerTypeNames().size(), 6u);
		EXPECT_STREQ(Pad::GetControllerTypeNames()[5].second, "Pop'n Music");
	}

	// A row of nulls ends the list. CopyConfiguration goes by these names, so its test depends on
	// which two are present.
	constexpr HotkeyInfo kHotkeys[] = {
		{"TogglePause", "System", "Pause", nullptr},
		{"Screenshot", "Graphics", "Screenshot", nullptr},
		{nullptr, nullptr, nullptr, nullptr},
	};

	// At namespace scope so that the callback installed in SetUp can read it without a capture.
	bool g_vm = false;

	// The pads over settings of the test's own, with a VM that exists while g_vm says so.
	class PadConfig : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved = EmuConfig;
			EmuConfig.Pad = WexloConfig::PadOptions();
			g_vm = false;
			InputManager::Internal::SetVMServices({[] { return g_vm; }, {}, {}});
			InputManager::Internal::SetHotkeyTables(kHotkeys, nullptr, nullptr);
			Host::Internal::SetBaseSettingsLayer(&si);
			// Pads left from earlier are dropped first, so the load builds all positions from this
			// test's settings.
			Pad::Shutdown();
			Pad::LoadConfig(si);
		}
		void TearDown() override
		{
			Pad::Shutdown();
			Pad::LoadConfig(si); // the multitap flags of the last load back to off
			// The layer is a pointer to si, which dies with the fixture, so it has to be taken out
			// before that.
			Host::Internal::SetBaseSettingsLayer(nullptr);
			InputManager::Internal::SetVMServices({});
			InputManager::Internal::SetHotkeyTables(nullptr, nullptr, nullptr);
			EmuConfig = m_saved;
		}

		void Load() { Pad::LoadConfig(si); }

		// Gives the pads' addresses for telling a rebuilt pad from a kept one. A list taken before
		// a Load is for comparing only, since a replaced pad's old object may be gone.
		std::vector<PadBase*> Pads()
		{
			std::vector<PadBase*> pads;
			for (u32 i = 0; i < 8; i++)
				pads.push_back(Pad::GetPad(i));
			return pads;
		}

		MemorySettingsInterface si;
		WexloConfig m_saved;
	};

	TEST_F(PadConfig, MultitapPositionsAreBuiltOnlyWhileTheirMultitapIsOn)
	{
		// Position 2 is port 1's second slot. The type is set while the multitap is off, so the
		// position has to stay unconnected until the flag is on.
		EmuConfig.Pad.Ports[2] = Pad::ControllerType::DualShock2;
		Load();
		EXPECT_EQ(Pad::GetPad(0)->GetType(), Pad::ControllerType::DualShock2);
		EXPECT_EQ(Pad::GetPad(2)->GetType(), Pad::ControllerType::NotConnected);
		EXPECT_EQ(Pad::GetPad(0)->ejectCountdown, 0u) << "no VM";

		Load();
		const std::vector<PadBase*> before = Pads();
		EmuConfig.Pad.MultitapPort1 = true;
		// With a VM present, a newly built pad starts with an eject countdown of 50; the loads
		// above, without one, left it at 0.
		g_vm = true;
		Load();
		const std::vector<PadBase*> after = Pads();
		for (u32 i = 0; i < 8; i++)
		{
			// Port 1 owns positions 0, 2, 3 and 4, and port 2 owns 1, 5, 6 and 7. Turning on port
			// 1's multitap rebuilds all four of its positions, the directly plugged pad included,
			// and leaves port 2's objects alone.
			const bool rebuilt = i == 0 || i == 2 || i == 3 || i == 4;
			EXPECT_EQ(after[i] != before[i], rebuilt) << i;
			if (rebuilt)
			{
				EXPECT_EQ(after[i]->ejectCountdown, 50u) << i;
			}
		}
		EXPECT_EQ(Pad::GetPad(2)->GetType(), Pad::ControllerType::DualShock2);
		EXPECT_TRUE(Pad::HasConnectedPad(2));
		EXPECT_FALSE(Pad::HasConnectedPad(3));
		// Port and slot map to a position: slot 0 is the port number itself, port 1's slots 1 to 3
		// are 2 to 4, and port 2's are 5 to 7.
		EXPECT_EQ(Pad::GetPad(0, 1), Pad::GetPad(2));
		EXPECT_EQ(Pad::GetPad(1, 3), Pad::GetPad(7));

		// A pad that is not rebuilt keeps its protocol state.
		PadBase* pad = Pad::GetPad(0);
		pad->SoftReset();
		// Command 0x43 with a 1 in its third byte puts the pad into config mode. The 0xF3 read
		// after the second load shows that the mode survived; a rebuilt pad would have lost it.
		for (const u8 b : {0x43, 0x00, 0x01})
			pad->SendCommandByte(b);
		Load();
		EXPECT_EQ(Pad::GetPad(0), pad);
		pad->SoftReset();
		EXPECT_EQ(pad->SendCommandByte(0x42), 0xF3);
	}

	TEST_F(PadConfig, SettingsReachThePad)
	{
		si.SetFloatValue("Pad1", "LargeMotorScale", 0.25f);
		si.SetFloatValue("Pad1", "SmallMotorScale", 1.75f);
		si.SetFloatValue("Pad1", "Deadzone", 0.2f);
		si.SetFloatValue("Pad1", "AxisScale", 1.0f);
		si.SetFloatValue("Pad1", "ButtonDeadzone", 0.5f);
		// Value 3 inverts both axes of the left stick.
		si.SetIntValue("Pad1", "InvertL", 3);
		Load();
		PadBase* pad = Pad::GetPad(0);
		EXPECT_FLOAT_EQ(pad->GetVibrationScale(PadDualshock2::LARGE_MOTOR), 0.25f);
		EXPECT_FLOAT_EQ(pad->GetVibrationScale(PadDualshock2::SMALL_MOTOR), 1.75f);
		EXPECT_FLOAT_EQ(pad->GetPressureModifier(), 0.5f) << "an absent modifier takes the table's default";
		pad->Set(PadDualshock2::PAD_L_RIGHT, 0.3f);
		// 0.3 of 255 is 76 once cut to a whole number. Half of it, 38, is taken from the centre
		// 0x7F and gives 0x59; without the inversion the stick would move above the centre.
		EXPECT_EQ(pad->GetRawLeftAnalog(), Stick(0x59, 0x7F)) << "scale 1, inverted X: 76 to the left";
		pad->Set(PadDualshock2::PAD_L_RIGHT, 0.0f);
		// 0.1 is below the stick's deadzone of 0.2, so the stick stays centred. The cross press of
		// 0.4 below is likewise under the button deadzone of 0.5 and reads 0.
		pad->Set(PadDualshock2::PAD_L_UP, 0.1f);
		EXPECT_EQ(pad->GetRawLeftAnalog(), Stick(0x7F, 0x7F)) << "inside the deadzone";
		pad->Set(PadDualshock2::PAD_CROSS, 0.4f);
		EXPECT_EQ(pad->GetRawInput(PadDualshock2::PAD_CROSS), 0);

		si.SetFloatValue("Pad1", "PressureModifier", 0.25f);
		// The type is unchanged, so the load updates the existing object, and the pointer taken
		// earlier is used again for the check.
		Load();
		EXPECT_FLOAT_EQ(pad->GetPressureModifier(), 0.25f);
	}

	TEST_F(PadConfig, MacroBindsAndTheirInvalidNames)
	{
		// Setting names count from 1 and the code from 0: Pad1 and Macro2 here are pad 0 and macro
		// 1 in the log text and in the macro list.
		si.SetStringValue("Pad1", "Macro2Binds", "Cross & Circle & Bogus");
		si.SetUIntValue("Pad1", "Macro2Frequency", 70000);
		si.SetFloatValue("Pad1", "Macro2Pressure", 0.5f);
		si.SetBoolValue("Pad1", "Macro2Toggle", true);
		si.SetStringValue("Pad1", "Macro3Binds", "Nothing");
		// This load is for its log; the Load further down provides the macros that are checked.
		const quorel::testing::ChildOutput out = quorel::testing::RunWithLog(
			[&]
			{
				Pad::LoadConfig(si);
				return 0;
			});
		EXPECT_THAT(out.output, HasSubstr("Invalid bind 'Bogus' in macro button 1 for pad 0"));
		EXPECT_THAT(out.output, HasSubstr("Invalid bind 'Nothing' in macro button 2 for pad 0"));
		EXPECT_EQ(out.output.find("Invalid bind 'Cross'"), std::string::npos);

		Load();
		const auto& macros = Pad::Internal::GetMacroButtons(0);
		// The indices follow the order of the names in the setting, Cross 6 before Circle 5, and
		// the unknown name is dropped without losing the valid ones.
		EXPECT_THAT(macros[1].inputIndices, ElementsAre(6u, 5u));
		// 70000 is held at the upper limit; cut to 16 bits it would have become 4464.
		EXPECT_EQ(macros[1].repeatFrequency, 65535);
		EXPECT_FLOAT_EQ(macros[1].pressure, 0.5f);
		EXPECT_TRUE(macros[1].toggleMode);
		EXPECT_TRUE(macros[2].inputIndices.empty()) << "no valid bind: inert";
		EXPECT_TRUE(macros[0].inputIndices.empty());
	}

	// The distinct codes let the macro tell the keys of a chord apart.
	InputBindingKey Key(u32 code)
	{
		InputBindingKey key;
		key.set_source(InputSourceType::Keyboard).set_code(code);
		return key;
	}

	TEST_F(PadConfig, MacroTriggersToggleAndRepeat)
	{
		si.SetStringValue("Pad1", "Macro1Binds", "Cross");
		// The "&" makes a chord: the macro is pressed only while both keys are down.
		si.SetStringList("Pad1", "Macro1", {"Keyboard/A & Keyboard/B"});
		si.SetStringValue("Pad1", "Macro2Binds", "Circle");
		si.SetStringList("Pad1", "Macro2", {"Keyboard/C"});
		si.SetBoolValue("Pad1", "Macro2Toggle", true);
		si.SetStringValue("Pad1", "Macro3Binds", "Square");
		si.SetStringList("Pad1", "Macro3", {"Keyboard/D"});
		si.SetUIntValue("Pad1", "Macro3Frequency", 3);
		Load();
		PadBase* pad = Pad::GetPad(0);
		const auto cross = [pad] { return pad->GetRawInput(PadDualshock2::PAD_CROSS); };
		const auto circle = [pad] { return pad->GetRawInput(PadDualshock2::PAD_CIRCLE); };
		const auto square = [pad] { return pad->GetRawInput(PadDualshock2::PAD_SQUARE); };

		InputBindingKey a = Key(1), b = Key(2), c = Key(3), d = Key(4), none;
		Pad::SetMacroButtonState(a, 0, 0, true);
		EXPECT_EQ(cross(), 0) << "one of two keys reported";
		// A key counts as reported even when the report is a release, so this tells "not all keys
		// heard from" apart from "all heard from, one of them up".
		Pad::SetMacroButtonState(b, 0, 0, false);
		EXPECT_EQ(cross(), 0) << "both reported, one released";
		Pad::SetMacroButtonState(b, 0, 0, true);
		EXPECT_EQ(cross(), 255) << "both pressed";
		Pad::SetMacroButtonState(a, 0, 0, false);
		EXPECT_EQ(cross(), 0);
		// Three calls that must do nothing: an empty key, pad 8 when the last is 7, and macro 16
		// when the last is 15. Key b is still down, so if one of them were taken as a press of a
		// on macro 0, Cross would go on.
		Pad::SetMacroButtonState(none, 0, 0, true);
		Pad::SetMacroButtonState(a, 8, 0, true);
		Pad::SetMacroButtonState(a, 0, 16, true);
		EXPECT_EQ(cross(), 0);

		Pad::SetMacroButtonState(c, 0, 1, true);
		EXPECT_EQ(circle(), 255);
		Pad::SetMacroButtonState(c, 0, 1, false);
		EXPECT_EQ(circle(), 255) << "the release keeps a toggle on";
		Pad::SetMacroButtonState(c, 0, 1, true);
		EXPECT_EQ(circle(), 0) << "the next press turns it off";
		Pad::SetMacroButtonState(c, 0, 1, false);
		EXPECT_EQ(circle(), 0);

		Pad::SetMacroButtonState(d, 0, 2, true);
		std::string pattern;
		for (int vsync = 0; vsync < 12; vsync++)
		{
			// The button is read before the update. With a frequency of 3 the press shows for
			// vsyncs 0 to 2, the third update turns it off, the sixth turns it on again, and so
			// on.
			pattern += square() ? '#' : '.';
			Pad::UpdateMacroButtons();
		}
		EXPECT_EQ(pattern, "###...###...");
		Pad::SetMacroButtonState(d, 0, 2, false);
		EXPECT_EQ(square(), 0);
		// Three updates are one full interval, enough for the button to come on again if the
		// repeat were still running.
		Pad::UpdateMacroButtons();
		Pad::UpdateMacroButtons();
		Pad::UpdateMacroButtons();
		EXPECT_EQ(square(), 0) << "a released macro stops repeating";
	}

	Bytes SaveAll()
	{
		StateWrapper::VectorMemoryStream stream;
		StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
		EXPECT_TRUE(Pad::Freeze(sw));
		return stream.GetBuffer();
	}

	// Returns what Freeze reports, false for a block it refuses.
	bool LoadAll(const Bytes& block)
	{
		StateWrapper::ReadOnlyMemoryStream stream(block.data(), static_cast<u32>(block.size()));
		StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
		return Pad::Freeze(sw);
	}

	// SoftReset begins a new command; without it the bytes would count as more of the one before.
	void Send(PadBase* pad, std::initializer_list<u8> bytes)
	{
		pad->SoftReset();
		for (const u8 b : bytes)
			pad->SendCommandByte(b);
	}

	TEST_F(PadConfig, StateRoundTrip)
	{
		EmuConfig.Pad.Ports[1] = Pad::ControllerType::DualShock2;
		Load();
		Send(Pad::GetPad(1), {0x43, 0x00, 0x01});
		// Command 0x44 works only in config mode, which the line before entered. It chooses analog
		// mode with 1 and locks it with 3, giving the block a state that a fresh pad does not
		// have.
		Send(Pad::GetPad(1), {0x44, 0x00, 0x01, 0x03});
		const Bytes block = SaveAll();

		// Fresh pads lack the lock, so finding it after the load proves that it came from the
		// block.
		Pad::Shutdown();
		Load();
		PadBase* pad = Pad::GetPad(1);
		ASSERT_TRUE(LoadAll(block));
		EXPECT_EQ(Pad::GetPad(1), pad) << "same type: the pad reads its state";
		EXPECT_TRUE(pad->IsAnalogLocked());
		// Saving again has to give the same bytes, which also covers fields that this test does
		// not read one by one.
		EXPECT_EQ(SaveAll(), block);

		// Leaves config mode, so the pads now differ from the block and even a partly applied load
		// would show against the bytes saved next.
		Send(pad, {0x43, 0x00, 0x00});
		const Bytes changed = SaveAll();
		const struct
		{
			const char* what;
			Bytes block;
		} hostile[] = {
			{"no marker", Bytes(block.begin() + 4, block.end())},
			{"cut short", Bytes(block.begin(), block.begin() + block.size() / 2)},
			{"empty", {}},
		};
		for (const auto& h : hostile)
		{
			SCOPED_TRACE(h.what);
			EXPECT_FALSE(LoadAll(h.block));
			EXPECT_EQ(Pad::GetPad(1), pad);
			// A refused block must change no pad at all, even when its first half is well formed
			// as in the cut one.
			const Bytes now = SaveAll();
			// Used only in the failure message, to point at the byte where the states part.
			const size_t diff = std::mismatch(now.begin(), now.end(), changed.begin(), changed.end()).first - now.begin();
			EXPECT_EQ(now, changed) << "the pads keep their state; first difference at " << diff;
		}
	}

	TEST_F(PadConfig, AStateWithAnotherTypeEjectsAndReplugsThePad)
	{
		// Position 0 saved as not connected, loaded into a machine with a DualShock 2 there.
		EmuConfig.Pad.Ports[0] = Pad::ControllerType::NotConnected;
		// The block is saved from this load, with the position empty; the machine then gets its
		// DualShock 2 back before the block is read.
		Load();
		const Bytes block = SaveAll();
		EmuConfig.Pad.Ports[0] = Pad::ControllerType::DualShock2;
		Load();
		PadBase* before = Pad::GetPad(0);
		Host::ClearOSDMessages();

		// A different type is no failure: the load succeeds and reports the change in one message.
		ASSERT_TRUE(LoadAll(block));
		const std::vector<Host::OSDMessage> messages = Host::GetOSDMessages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].key, "UnfreezePad0Changed");
		EXPECT_EQ(messages[0].icon, "\uF11B");
		EXPECT_EQ(messages[0].text,
			"Controller port 0, slot 0 has a DualShock 2 connected, but the save state has a Not Connected.\n"
			"Ejecting DualShock 2 and replacing it with Not Connected.");
		PadBase* after = Pad::GetPad(0);
		EXPECT_NE(after, before);
		// The configured type wins over the saved one. The pad is a new object with an eject
		// countdown of 50, although g_vm is false here and a plain Load would leave 0.
		EXPECT_EQ(after->GetType(), Pad::ControllerType::DualShock2);
		EXPECT_EQ(after->ejectCountdown, 50u);

		// A type byte outside the table names the saved type "UNKNOWN".
		Bytes unknown = block;
		const size_t type_at = 4 + 3; // after "PAD" as a u32 length and its bytes
		ASSERT_LT(type_at, unknown.size());
		Host::ClearOSDMessages();
		// The types end at 5. Only the message is checked for this block, not whether the load
		// succeeds.
		unknown[type_at] = 9;
		LoadAll(unknown);
		const std::vector<Host::OSDMessage> later = Host::GetOSDMessages();
		ASSERT_FALSE(later.empty());
		EXPECT_THAT(later[0].text, HasSubstr("the save state has a UNKNOWN."));
	}

	TEST_F(PadConfig, DefaultConfiguration)
	{
		// Leftovers in several sections, to see which of them the defaults clear.
		si.SetBoolValue("Pad", "Stale", true);
		si.SetStringValue("Pad3", "Cross", "Keyboard/X");
		si.SetStringValue("Pad1", "Analog", "Keyboard/Z");
		si.SetStringValue("Pad1", "Pressure", "Keyboard/P");
		si.SetStringValue("SDLExtra", "Player0LED", "FF00FF");
		si.SetStringValue("SDLExtra", "Player3LED", "00FFFF");
		Pad::SetDefaultControllerConfig(si);

		for (const char* source : {"Keyboard", "Mouse", "SDL", "SDLControllerEnhancedMode", "SDLPS5PlayerLED"})
			EXPECT_TRUE(si.GetBoolValue("InputSources", source, false)) << source;
		EXPECT_FALSE(si.ContainsValue("Pad", "Stale"));
		// The fallback is the opposite of the expected value, so a missing key fails too. The
		// numeric checks below pass fallbacks of 0 and -1 for the same reason.
		EXPECT_FALSE(si.GetBoolValue("Pad", "MultitapPort1", true));
		EXPECT_FLOAT_EQ(si.GetFloatValue("Pad", "PointerXScale", 0.0f), 8.0f);
		for (const char* led : {"Player0LED", "Player3LED"})
			EXPECT_FALSE(si.ContainsValue("SDLExtra", led)) << led << " (the light bars take their default colours)";
		EXPECT_EQ(si.GetStringValue("Pad1", "Type"), "DualShock2");
		EXPECT_EQ(si.GetStringValue("Pad2", "Type"), "None");
		EXPECT_FALSE(si.ContainsValue("Pad3", "Cross"));
		EXPECT_FLOAT_EQ(si.GetFloatValue("Pad1", "AxisScale", 0.0f), 1.33f);
		EXPECT_EQ(si.GetIntValue("Pad1", "InvertR", -1), 0);

		const std::pair<const char*, const char*> keys[] = {{"Up", "Keyboard/Up"}, {"Right", "Keyboard/Right"},
			{"Down", "Keyboard/Down"}, {"Left", "Keyboard/Left"}, {"Triangle", "Keyboard/I"}, {"Circle", "Keyboard/L"},
			{"Cross", "Keyboard/K"}, {"Square", "Keyboard/J"}, {"Select", "Keyboard/Backspace"}, {"Start", "Keyboard/Return"},
			{"L1", "Keyboard/Q"}, {"L2", "Keyboard/1"}, {"R1", "Keyboard/E"}, {"R2", "Keyboard/3"}, {"L3", "Keyboard/2"},
			{"R3", "Keyboard/4"}, {"LUp", "Keyboard/W"}, {"LRight", "Keyboard/D"}, {"LDown", "Keyboard/S"},
			{"LLeft", "Keyboard/A"}, {"RUp", "Keyboard/T"}, {"RRight", "Keyboard/H"}, {"RDown", "Keyboard/G"},
			{"RLeft", "Keyboard/F"}};
		// Read without a fallback of interest: each of the 24 inputs has to be written with
		// exactly this key.
		for (const auto& [key, binding] : keys)
			EXPECT_EQ(si.GetStringValue("Pad1", key), binding) << key;
		for (const char* absent : {"Analog", "LargeMotor", "SmallMotor", "Pressure"})
			EXPECT_FALSE(si.ContainsValue("Pad1", absent)) << absent << " (the section was cleared)";

		// A binding of the user's own, which the defaults have to replace with Tab.
		si.SetStringValue("Hotkeys", "ToggleTurbo", "Keyboard/X");
		Pad::SetDefaultHotkeyConfig(si);
		EXPECT_EQ(si.GetStringValue("Hotkeys", "ToggleFullscreen"), "Keyboard/Alt & Keyboard/Return");
		EXPECT_EQ(si.GetStringValue("Hotkeys", "GSDumpMultiFrame"), "Keyboard/Control & Keyboard/Shift & Keyboard/F8");
		EXPECT_EQ(si.GetStringValue("Hotkeys", "ToggleTurbo"), "Keyboard/Tab");
		// The total catches an extra or missing default that the three checks by name would not
		// notice.
		EXPECT_EQ(si.GetKeyValueList("Hotkeys").size(), 21u);
	}

	TEST_F(PadConfig, MapControllerSetsAndDeletes)
	{
		si.SetStringValue("Pad2", "Type", "Guitar");
		si.SetStringValue("Pad2", "Whammy", "Keyboard/W");
		// The up direction appears twice to show which pair wins. The guitar's Green fret carries
		// the same generic number as R2, 25, so it takes that pair.
		const InputManager::GenericInputBindingMapping mapping = {{GenericInputBinding::DPadUp, "SDL-0/DPadUp"},
			{GenericInputBinding::DPadUp, "SDL-0/Second"}, {GenericInputBinding::R2, "SDL-0/R2"}};
		// The pad index counts from 0, so 1 writes to the section Pad2. A binding without a
		// matching pair is deleted, not kept, as the old Whammy key shows.
		EXPECT_TRUE(Pad::MapController(si, 1, mapping));
		EXPECT_EQ(si.GetStringValue("Pad2", "Up"), "SDL-0/DPadUp") << "the first pair of a number";
		EXPECT_EQ(si.GetStringValue("Pad2", "Green"), "SDL-0/R2");
		EXPECT_FALSE(si.ContainsValue("Pad2", "Whammy")) << "no pair for number 5";

		si.SetStringValue("Pad3", "Type", "Jogcon");
		// Motors are mapped by their generic number like the inputs; the small motor has no pair
		// and gets no key.
		EXPECT_TRUE(Pad::MapController(
			si, 2, {{GenericInputBinding::LargeMotor, "SDL-0/LargeMotor"}, {GenericInputBinding::Cross, "SDL-0/A"}}));
		EXPECT_EQ(si.GetStringValue("Pad3", "LargeMotor"), "SDL-0/LargeMotor");
		EXPECT_FALSE(si.ContainsValue("Pad3", "SmallMotor"));

		si.SetStringValue("Pad4", "Type", "Bogus");
		// An unknown type is refused even with a usable mapping. The call after it uses the fifth
		// pad, whose section has no type at all.
		EXPECT_FALSE(Pad::MapController(si, 3, mapping));
		EXPECT_FALSE(Pad::MapController(si, 4, {})) << "nothing to map for an unplugged pad";
	}

	TEST_F(PadConfig, CopyConfigurationSetsAndDeletes)
	{
		// The source holds something of each kind: a multitap flag, a two-key binding, a macro, a
		// float, an integer and a hotkey. The destination gets other keys of the same kinds, which
		// must be gone after a full copy because the source lacks them.
		MemorySettingsInterface src, dest;
		src.SetBoolValue("Pad", "MultitapPort1", true);
		src.SetStringValue("Pad1", "Type", "DualShock2");
		src.SetStringList("Pad1", "Cross", {"Keyboard/K", "SDL-0/A"});
		src.SetStringValue("Pad1", "Macro4Binds", "Cross");
		src.SetFloatValue("Pad1", "PressureModifier", 0.3f);
		src.SetIntValue("Pad1", "InvertL", 2);
		src.SetStringList("Hotkeys", "TogglePause", {"Keyboard/Space"});
		dest.SetBoolValue("Pad", "MultitapPort2", true);
		dest.SetStringValue("Pad1", "Circle", "Keyboard/L");
		dest.SetStringValue("Pad1", "Macro5Binds", "Circle");
		dest.SetStringValue("Hotkeys", "Screenshot", "Keyboard/F8");
		dest.SetStringValue("Hotkeys", "NotAHotkey", "Keyboard/F9");

		Pad::CopyConfiguration(&dest, src, true, true, true);
		EXPECT_TRUE(dest.GetBoolValue("Pad", "MultitapPort1", false));
		EXPECT_FALSE(dest.ContainsValue("Pad", "MultitapPort2"));
		EXPECT_THAT(dest.GetStringList("Pad1", "Cross"), ElementsAre("Keyboard/K", "SDL-0/A"));
		EXPECT_FALSE(dest.ContainsValue("Pad1", "Circle"));
		EXPECT_EQ(dest.GetStringValue("Pad1", "Macro4Binds"), "Cross");
		EXPECT_FALSE(dest.ContainsValue("Pad1", "Macro5Binds"));
		EXPECT_FLOAT_EQ(dest.GetFloatValue("Pad1", "PressureModifier", 0.0f), 0.3f);
		EXPECT_EQ(dest.GetIntValue("Pad1", "InvertL", 0), 2);
		EXPECT_THAT(dest.GetStringList("Hotkeys", "TogglePause"), ElementsAre("Keyboard/Space"));
		EXPECT_FALSE(dest.ContainsValue("Hotkeys", "Screenshot")) << "a listed hotkey the source lacks";
		EXPECT_TRUE(dest.ContainsValue("Hotkeys", "NotAHotkey")) << "only the hotkeys of the list are copied";

		MemorySettingsInterface only_bindings;
		only_bindings.SetBoolValue("Pad", "MultitapPort1", false);
		// Only the second flag is on: Cross is copied, while the multitap flag keeps the
		// destination's own false and the pressure modifier is not written.
		Pad::CopyConfiguration(&only_bindings, src, false, true, false);
		EXPECT_FALSE(only_bindings.GetBoolValue("Pad", "MultitapPort1", true));
		EXPECT_FALSE(only_bindings.ContainsValue("Pad1", "PressureModifier"));
		EXPECT_TRUE(only_bindings.ContainsValue("Pad1", "Cross"));
	}

	TEST_F(PadConfig, InputProfileNames)
	{
		quorel::testing::TempDir dir;
		const std::string saved = EmuFolders::InputProfiles;
		// The folder is a global, so the old path is put back at the end for the tests that
		// follow.
		EmuFolders::InputProfiles = dir.path().string();
		for (const char* name : {"b.ini", "a.ini", ".hidden.ini", "notes.txt"})
			std::ofstream(dir.path() / name) << "[Pad1]\n";
		// A folder with the right extension must not be listed as a profile, nor the text file.
		// The names come back sorted although b was created first, and ".hidden.ini" loses only
		// its last extension.
		std::filesystem::create_directory(dir.path() / "folder.ini");
		EXPECT_THAT(Pad::GetInputProfileNames(), ElementsAre(".hidden", "a", "b"));
		EmuFolders::InputProfiles = saved;
	}
} // namespace
