// The controller and hotkey pages on a headless context over a base layer in memory: the rows each
// configuration shows, in order, what the type and device dialogs offer and write, and the pads'
// macro groups with their binds dialog and frequency popup.
#include "tests/wexlo/fsui/FsuiHarness.h"

#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "tests/support/temp_dir.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/USB/USB.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/fsui/FullscreenUI_Settings.h"
#include "wexlo/hotkeys/Hotkeys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
	namespace UI = FullscreenUI;
	namespace UIInternal = FullscreenUI::Internal;
	using ImGuiFullscreen::ChoiceDialogOptions;

	// A row's identifier without the icon glyph and blank its title starts with.
	std::string Plain(const std::string& id)
	{
		// Every byte of a multibyte UTF-8 character is 0x80 or above, so a glyph in front shows in
		// the first byte. A title that starts with an ASCII letter is returned whole, blanks
		// included: "Controller Type" must not become "Type".
		if (!id.empty() && static_cast<unsigned char>(id[0]) >= 0x80)
		{
			const size_t blank = id.find(' ');
			// A glyph with no blank after it has no title to cut out, so the identifier comes back
			// unchanged.
			if (blank != std::string::npos)
				return id.substr(blank + 1);
		}
		return id;
	}

	// A device type registered for the USB rows: two subtypes, one binding and one setting.
	constexpr const char* WHEEL_SUBTYPES[] = {"Plain", "Force"};
	// The page stores this binding under the type name and the binding name joined by an
	// underscore, so "Steer" appears below as the key Wheel_Steer.
	constexpr InputBindingInfo WHEEL_BINDINGS[] = {{"Steer", "Steering", nullptr, InputBindingInfo::Type::Axis, 0}};
	constexpr SettingInfo WHEEL_SETTINGS[] = {{SettingInfo::Type::Boolean, "Rumble", "Rumble", "Shakes.", "false", nullptr,
		nullptr, nullptr, nullptr, nullptr, nullptr, 1.0f}};
	// A device type that can be listed and configured but not run: its names, subtypes, bindings
	// and settings are real, while creating a device gives null and the calls on a device do
	// nothing.
	class WheelType final : public UsbDeviceType
	{
	public:
		const char* Name() const override { return "Racing Wheel"; }
		const char* TypeName() const override { return "Wheel"; }
		const char* IconName() const override { return nullptr; }
		std::span<const char* const> SubTypes() const override { return WHEEL_SUBTYPES; }
		std::span<const InputBindingInfo> Bindings(u32) const override { return WHEEL_BINDINGS; }
		std::span<const SettingInfo> Settings(u32 subtype) const override
		{
			// Subtype 1, "Force", has the Rumble setting and every other subtype has none, so the
			// settings rows depend on the stored subtype.
			return subtype == 1 ? std::span<const SettingInfo>(WHEEL_SETTINGS) : std::span<const SettingInfo>();
		}
		USBDevice* CreateDevice(SettingsInterface&, u32, u32) const override { return nullptr; }
		float GetBindingValue(USBDevice*, u32) const override { return 0.0f; }
		void SetBindingValue(USBDevice*, u32, float) const override {}
		bool Freeze(USBDevice*, StateWrapper&) const override { return false; }
		void UpdateSettings(USBDevice*, SettingsInterface&) const override {}
		void InputDeviceConnected(USBDevice*, std::string_view) const override {}
		void InputDeviceDisconnected(USBDevice*, std::string_view) const override {}
	};
	// Registered by address, so it has to outlive each registration; at namespace scope it
	// outlasts every test.
	const WheelType WHEEL_TYPE;

	// Each test starts with an empty base layer, one registered USB type and a recorder that notes
	// the rows drawn. Tests store settings, draw the page, then look at the recorded rows, the
	// open dialog or what was written back.
	class FsuiControllerPage : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_previous_base = Host::Internal::GetBaseSettingsLayer();
			Host::Internal::SetBaseSettingsLayer(&base);
			// With the wheel at index 0 and nothing else registered here, the device dialog offers
			// it as choice 1, after "Not Connected".
			RegisterDevice::Register(0, &WHEEL_TYPE);
			ImGuiFullscreen::SetTheme("Dark");
			ImGuiFullscreen::SetMenuRowRecorder(&rows);
		}
		void TearDown() override
		{
			// The pages were drawn without the frame that commits what they marked.
			UIInternal::ForgetSettingsChangesForTest();
			// The recorder and the base layer are members of the fixture, so the pointers handed
			// out in SetUp have to be withdrawn before the fixture is destroyed.
			ImGuiFullscreen::SetMenuRowRecorder(nullptr);
			ImGuiFullscreen::CloseChoiceDialog();
			// A test that stops at a failed ASSERT skips its own reset, so the game's layer is
			// dropped here as well and cannot reach the next test.
			UIInternal::SetGameSettingsInterface(nullptr);
			RegisterDevice::Unregister(0);
			Host::Internal::SetBaseSettingsLayer(m_previous_base);
		}

		void Set(const char* section, const char* key, const char* value)
		{
			auto lock = Host::GetSettingsLock();
			base.SetStringValue(section, key, value);
		}
		// Tells a missing key (nullopt) from a stored empty string, a difference the tests on
		// deleted keys rely on.
		std::optional<std::string> Get(const SettingsInterface& si, const char* section, const char* key)
		{
			auto lock = Host::GetSettingsLock();
			std::string value;
			if (!si.GetStringValue(section, key, &value))
				return std::nullopt;
			return value;
		}

		void Controller() { fsui_test::DrawSettingsPage(h, rows, &UI::DrawControllerSettingsPage); }
		std::vector<std::string> PlainIds() const
		{
			std::vector<std::string> ids;
			for (const auto& r : rows.rows)
				ids.push_back(Plain(r.id));
			return ids;
		}
		// The full identifier of the (occurrence + 1)th row whose plain identifier is `plain`.
		std::string IdOf(const std::string& plain, u32 occurrence = 0) const
		{
			// The && counts down on matching rows alone. For occurrence 1 the first match compares
			// 1 with 0, fails and leaves 0; the second match compares 0 with 0 and is returned.
			for (const auto& r : rows.rows)
				if (Plain(r.id) == plain && occurrence-- == 0)
					return r.id;
			// The failure is not fatal: the test is marked as failed and carries on with an empty
			// identifier.
			ADD_FAILURE() << "no row " << plain;
			return {};
		}
		// Null means that no such row was drawn and is not a failure by itself, as several tests
		// expect a row to be absent. The pointer leads into the recorder's list, so look the row
		// up again after each draw.
		const ImGuiFullscreen::MenuRowRecord* Row(const std::string& plain, u32 occurrence = 0) const
		{
			for (const auto& r : rows.rows)
				if (Plain(r.id) == plain && occurrence-- == 0)
					return &r;
			return nullptr;
		}
		// Presses a row of the last frame and draws the page again, in which the press happens.
		void Press(const std::string& plain, u32 occurrence = 0)
		{
			// The occurrence serves twice: it picks the full identifier here and goes to the
			// recorder with it, because rows such as "Controller Type" carry the same title for
			// every port.
			rows.Press(IdOf(plain, occurrence), occurrence);
			Controller();
		}
		// The open choice dialog, its title as shown.
		ImGuiFullscreen::ChoiceDialogContent Dialog()
		{
			auto dialog = ImGuiFullscreen::GetChoiceDialogForTest();
			EXPECT_TRUE(dialog.has_value());
			// ImGui hides what follows "##" in a label, so it is cut off. Without a "##", find
			// gives npos and substr keeps the whole title.
			if (dialog)
				dialog->title = dialog->title.substr(0, dialog->title.find("##"));
			// With no dialog open the check above has already failed; empty content lets the
			// caller's own checks fail too instead of reading an empty optional.
			return dialog.value_or(ImGuiFullscreen::ChoiceDialogContent{});
		}

		// Tall enough for the whole page, as a row has to be drawn before it can be pressed.
		// Declared first, the context is built before the layer and the recorder and destroyed
		// after them.
		fsui_test::Harness h{1280.0f, 4000.0f};
		MemorySettingsInterface base;
		ImGuiFullscreen::MenuRowRecorder rows;

	private:
		SettingsInterface* m_previous_base = nullptr;
	};

	// What the page shows above the first port. Section headings are recorded like any other row,
	// so the expected lists name them in their places.
	const std::vector<std::string> TOP = {"Configuration", "Load Profile", "Save Profile", "Reset Settings", "Input Sources",
		"Enable SDL Input Source", "DualShock 4 / DualSense Enhanced Mode", "Enable DualSense Player LED", "Multitap",
		"Multitap on Console Port 1", "Multitap on Console Port 2"};

	std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts)
	{
		std::vector<std::string> all;
		for (auto& part : parts)
			all.insert(all.end(), part.begin(), part.end());
		return all;
	}

	// The rows of a DualShock 2 pad with its macro groups folded.
	std::vector<std::string> DualShock2Rows(const std::string& port, const std::string& section)
	{
		// Bindings are recorded as "section/name" and other rows by their title, so the port (as
		// in "1A") and the section (as in "Pad1") are passed separately.
		std::vector<std::string> ids = {"Controller Port " + port, "Controller Type", "Automatic Mapping"};
		for (const char* name : {"Up", "Right", "Down", "Left", "Triangle", "Circle", "Cross", "Square", "Select", "Start", "L1",
				 "L2", "R1", "R2", "L3", "R3", "Analog", "Pressure", "LUp", "LRight", "LDown", "LLeft", "RUp", "RRight", "RDown",
				 "RLeft", "LargeMotor", "SmallMotor"})
			ids.push_back(section + "/" + name);
		ids.push_back("Controller Port " + port + " Macros");
		// A folded group is one row. Titles and keys count macros from 1 while the functions that
		// take a macro index count from 0: index 0 is "Macro Button 1" and the key
		// Macro1Frequency.
		for (int n = 1; n <= 16; n++)
			ids.push_back("Macro Button " + std::to_string(n));
		ids.push_back("Controller Port " + port + " Settings");
		for (const char* name :
			{"Invert Left Stick", "Invert Right Stick", "Analog Deadzone", "Analog Sensitivity", "Large Motor Vibration Scale",
				"Small Motor Vibration Scale", "Button/Trigger Deadzone", "Pressure Modifier Amount"})
			ids.push_back(name);
		return ids;
	}

	// A Pop'n Music controller's rows: its inputs and macros, and no settings.
	std::vector<std::string> PopnRows(const std::string& port, const std::string& section)
	{
		// Ends after the sixteen macros without a settings heading, since a kind with no settings
		// gets no such section.
		std::vector<std::string> ids = {"Controller Port " + port, "Controller Type", "Automatic Mapping"};
		for (const char* name :
			{"YellowL", "YellowR", "BlueL", "BlueR", "WhiteL", "WhiteR", "GreenL", "GreenR", "Red", "Start", "Select"})
			ids.push_back(section + "/" + name);
		ids.push_back("Controller Port " + port + " Macros");
		for (int n = 1; n <= 16; n++)
			ids.push_back("Macro Button " + std::to_string(n));
		return ids;
	}

	// A port with nothing plugged in shows its heading and the row that picks a device, and no
	// bindings or settings.
	const std::vector<std::string> USB_NONE = {"USB Port 1", "Device Type", "USB Port 2", "Device Type"};

	TEST_F(FsuiControllerPage, RowsForMultitapsPadTypesAndUSBDevices)
	{
		struct Case
		{
			const char* what;
			std::vector<std::pair<std::string, std::string>> settings; // "Section/Key" = value
			std::vector<std::string> rows;
		};
		// Pad 1 is a DualShock 2 when nothing is stored and the other pads are unplugged, so the
		// cases set Pad1/Type to keep its long list out. A type that no kind names shows the type
		// row alone, as an unplugged pad does.
		const Case cases[] = {
			{"both multitaps off, pads unplugged", {{"Pad1/Type", "None"}},
				Concat({TOP, {"Controller Port 1", "Controller Type", "Controller Port 2", "Controller Type"}, USB_NONE})},
			{"port 1's multitap on: 1A to 1D, then 2",
				{{"Pad/MultitapPort1", "true"}, {"Pad1/Type", "None"}, {"Pad3/Type", "None"}, {"Pad4/Type", "None"},
					{"Pad5/Type", "None"}, {"Pad2/Type", "None"}},
				Concat({TOP,
					{"Controller Port 1A", "Controller Type", "Controller Port 1B", "Controller Type", "Controller Port 1C",
						"Controller Type", "Controller Port 1D", "Controller Type", "Controller Port 2", "Controller Type"},
					USB_NONE})},
			{"port 2's multitap on, a type no kind names", {{"Pad/MultitapPort2", "true"}, {"Pad1/Type", "Steering"}},
				Concat({TOP,
					{"Controller Port 1", "Controller Type", "Controller Port 2A", "Controller Type", "Controller Port 2B",
						"Controller Type", "Controller Port 2C", "Controller Type", "Controller Port 2D", "Controller Type"},
					USB_NONE})},
			{"pad 1 as its default DualShock 2", {},
				Concat({TOP, DualShock2Rows("1", "Pad1"), {"Controller Port 2", "Controller Type"}, USB_NONE})},
			{"a kind without settings", {{"Pad1/Type", "None"}, {"Pad2/Type", "Popn"}},
				Concat({TOP, {"Controller Port 1", "Controller Type"}, PopnRows("2", "Pad2"), USB_NONE})},
			{"USB ports with an empty type and the wheel's second subtype",
				{{"Pad1/Type", "None"}, {"USB1/Type", ""}, {"USB2/Type", "Wheel"}, {"USB2/Wheel_subtype", "1"}},
				Concat({TOP, {"Controller Port 1", "Controller Type", "Controller Port 2", "Controller Type"},
					{"USB Port 1", "Device Type", "USB Port 2", "Device Type", "Device Subtype", "Racing Wheel Bindings",
						"Clear Bindings", "USB2/Wheel_Steer", "Racing Wheel Settings", "Rumble"}})},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			{
				auto lock = Host::GetSettingsLock();
				// Without this a key from an earlier case would last into the next: a leftover
				// Pad1/Type of "None" would hide the default pad that the fourth case expects.
				base.Clear();
			}
			for (const auto& [where, value] : c.settings)
			{
				// "USB2/Wheel_subtype" splits into the section "USB2" and the key "Wheel_subtype".
				// The temporary strings live until the call ends, so their c_str pointers hold for
				// the write.
				const size_t slash = where.find('/');
				Set(where.substr(0, slash).c_str(), where.substr(slash + 1).c_str(), value.c_str());
			}
			Controller();
			EXPECT_EQ(PlainIds(), c.rows);
		}
	}

	TEST_F(FsuiControllerPage, RowsShowTheStoredTypesAndDevices)
	{
		Set("Pad", "MultitapPort1", "true");
		Set("Pad1", "Type", "Steering");
		Set("Pad3", "Type", "Guitar");
		Set("USB1", "Type", "Wheel");
		Controller();
		// With port 1's multitap on, the type rows run 1A, 1B, 1C, 1D, 2, which are the sections
		// Pad1, Pad3, Pad4, Pad5, Pad2. Occurrence 1 is therefore Pad3 and occurrence 4 is Pad2.
		EXPECT_EQ(Row("Controller Type", 0)->summary, "Unknown");
		EXPECT_EQ(Row("Controller Type", 1)->summary, "Guitar");
		EXPECT_EQ(Row("Controller Type", 2)->summary, "Not Connected");
		EXPECT_EQ(Row("Controller Type", 4)->summary, "Not Connected") << "port 2";
		EXPECT_EQ(Row("Device Type", 0)->summary, "Racing Wheel");
		EXPECT_EQ(Row("Device Subtype", 0)->summary, "Plain") << "subtype 0 when none is stored";
		EXPECT_EQ(Row("Device Type", 1)->summary, "Not Connected");
		// Nothing is stored for the SDL source here, so this row is enabled by default.
		EXPECT_TRUE(Row("Enable SDL Input Source")->enabled);
	}

	TEST_F(FsuiControllerPage, InputSourceTogglesEnableEachOther)
	{
		// Two separate links are checked: the SDL source enables the enhanced mode row, and the
		// enhanced mode enables the LED row. The LED row does not look at the SDL source, so it
		// stays enabled while SDL is off.
		Set("InputSources", "SDL", "false");
		Controller();
		EXPECT_FALSE(Row("DualShock 4 / DualSense Enhanced Mode")->enabled);
		EXPECT_TRUE(Row("Enable DualSense Player LED")->enabled) << "follows the enhanced mode, on when missing";
		Set("InputSources", "SDL", "true");
		Set("InputSources", "SDLControllerEnhancedMode", "false");
		Controller();
		EXPECT_TRUE(Row("DualShock 4 / DualSense Enhanced Mode")->enabled);
		EXPECT_FALSE(Row("Enable DualSense Player LED")->enabled);

		Press("Enable SDL Input Source");
		// The default given is the opposite of the expected value, so a press that wrote nothing
		// fails the check.
		EXPECT_FALSE(base.GetBoolValue("InputSources", "SDL", true));
		EXPECT_TRUE(UIInternal::HasSettingsChanged());
	}

	TEST_F(FsuiControllerPage, AMultitapTurnedOnShowsItsSlotsInTheSameFrame)
	{
		Set("Pad1", "Type", "None");
		Controller();
		// Press draws the page once, and that draw also handles the press, so the checks below
		// read the very frame in which the switch turned on.
		Press("Multitap on Console Port 2");
		EXPECT_TRUE(base.GetBoolValue("Pad", "MultitapPort2", false));
		EXPECT_NE(Row("Controller Port 2A"), nullptr);
		EXPECT_NE(Row("Controller Port 2D"), nullptr);
		EXPECT_EQ(Row("Controller Port 2"), nullptr);
	}

	TEST_F(FsuiControllerPage, TheTypeDialogIsNumberedBySectionAndChecksTheStoredType)
	{
		Set("Pad", "MultitapPort1", "true");
		Set("Pad1", "Type", "Steering");
		Set("Pad4", "Type", "Guitar");
		Controller();
		// The third type row is port 1C.
		Press("Controller Type", 2);
		ImGuiFullscreen::ChoiceDialogContent dialog = Dialog();
		EXPECT_TRUE(dialog.title.ends_with(" Port 4 Controller Type")) << dialog.title << ": 1C is section Pad4";
		EXPECT_FALSE(dialog.checkable);
		EXPECT_EQ(dialog.options,
			(ChoiceDialogOptions{{"Not Connected", false}, {"DualShock 2", false}, {"Guitar", true}, {"Jogcon", false},
				{"NeGcon", false}, {"Pop'n Music", false}}));

		// The first dialog is closed so that the next press opens one for the other port.
		ImGuiFullscreen::CloseChoiceDialog();
		Press("Controller Type", 0);
		dialog = Dialog();
		EXPECT_TRUE(dialog.title.ends_with(" Port 1 Controller Type"));
		for (const auto& [text, checked] : dialog.options)
			EXPECT_FALSE(checked) << text << ": an unknown type checks nothing";
	}

	// Each of the three dialogs writes to the layer it was opened on, or to the base layer once the
	// game's is gone, and closes; a cancel does nothing.
	TEST_F(FsuiControllerPage, ChoiceDialogsWriteToTheLayerTheyWereOpenedOn)
	{
		struct Case
		{
			const char* what;
			// Deferred, because the row can be pressed only after the page has been drawn with
			// that round's layers.
			std::function<void()> open;
			// The index into the dialog's options: 2 is Guitar in the type list, and 1 is the
			// wheel, which follows "Not Connected", or the wheel's second subtype.
			s32 index;
			const char* section;
			const char* key;
			const char* written;
		};
		const Case cases[] = {
			{"controller type", [this] { Press("Controller Type", 1); }, 2, "Pad2", "Type", "Guitar"},
			{"USB device", [this] { Press("Device Type", 0); }, 1, "USB1", "Type", "Wheel"},
			{"USB subtype", [this] { Press("Device Subtype", 0); }, 1, "USB2", "Wheel_subtype", "1"},
		};
		for (const Case& c : cases)
		{
			for (const bool game_closes : {false, true})
			{
				SCOPED_TRACE(std::string(c.what) + (game_closes ? ", the game's layer closed first" : ""));
				quorel::testing::TempDir dir;
				auto owned = std::make_unique<INISettingsInterface>((dir / "game.ini").string());
				// Ownership moves to the interface below; this pointer is kept to read the layer
				// and is good until that layer is replaced.
				INISettingsInterface* game = owned.get();
				game->SetStringValue("Pad1", "Type", "None");
				// Gives USB port 2 a device, without which it has no subtype row to press. As port
				// 1 has none, that row is occurrence 0.
				game->SetStringValue("USB2", "Type", "Wheel");
				UIInternal::SetGameSettingsInterface(std::move(owned));
				{
					auto lock = Host::GetSettingsLock();
					base.Clear();
				}
				Controller();
				c.open();
				ASSERT_TRUE(ImGuiFullscreen::GetChoiceDialogForTest().has_value());

				const std::optional<std::string> before = Get(*game, c.section, c.key);
				// Index -1 stands for a cancel. The callback leaves the dialog open in that case,
				// so the same dialog can take the real choice below.
				ImGuiFullscreen::CallChoiceDialogCallbackForTest(-1, "", false);
				EXPECT_TRUE(ImGuiFullscreen::GetChoiceDialogForTest().has_value());
				EXPECT_EQ(Get(*game, c.section, c.key), before) << "a cancel writes nothing";

				// From here on the game pointer must not be read. The dialog is still open, so its
				// choice has to find its layer when it is made rather than when the dialog was
				// opened.
				if (game_closes)
					UIInternal::SetGameSettingsInterface(nullptr);
				ImGuiFullscreen::CallChoiceDialogCallbackForTest(c.index, "", false);
				EXPECT_FALSE(ImGuiFullscreen::GetChoiceDialogForTest().has_value());
				if (game_closes)
				{
					EXPECT_EQ(Get(base, c.section, c.key), c.written);
				}
				else
				{
					EXPECT_EQ(Get(*game, c.section, c.key), c.written);
					// The base layer was cleared at the start of the round, so a value here could
					// come only from a write to the wrong layer.
					EXPECT_EQ(Get(base, c.section, c.key), std::nullopt);
				}
				// Let go before the temporary folder that holds its file is removed at the end of
				// the round.
				UIInternal::SetGameSettingsInterface(nullptr);
			}
		}
	}

	TEST_F(FsuiControllerPage, ClearBindingsDeletesTheDevicesBindings)
	{
		Set("Pad1", "Type", "None");
		Set("USB1", "Type", "Wheel");
		Set("USB1", "Wheel_Steer", "SDL-0/+Axis0");
		// A key in the same section that is not one of the wheel's bindings, to show that clearing
		// goes by binding and does not empty the section.
		Set("USB1", "Other", "kept");
		Controller();
		EXPECT_EQ(Row("USB1/Wheel_Steer")->value, "SDL-0/+Axis0");
		Press("Clear Bindings");
		EXPECT_EQ(Get(base, "USB1", "Wheel_Steer"), std::nullopt);
		EXPECT_EQ(Get(base, "USB1", "Other"), "kept");
		EXPECT_TRUE(UIInternal::HasSettingsChanged());
	}

	TEST_F(FsuiControllerPage, TheHotkeyPageHeadsEveryRunOfACategory)
	{
		// Static, because the cache is given the addresses of these entries. The last one returns
		// to "Graphics" after "System", so that heading must appear twice: the page starts a new
		// one when the category changes and does not sort.
		static const HotkeyInfo hotkeys[] = {{"Screenshot", "Graphics", "Save Screenshot", nullptr},
			{"ZoomIn", "Graphics", "Zoom In", nullptr}, {"TogglePause", "System", "Pause", nullptr},
			{"CycleAspectRatio", "Graphics", "Cycle Aspect Ratio", nullptr}};
		UIInternal::SetHotkeyListCacheForTest({&hotkeys[0], &hotkeys[1], &hotkeys[2], &hotkeys[3]});
		Set("Hotkeys", "ZoomIn", "Keyboard/Plus");
		fsui_test::DrawSettingsPage(h, rows, &UI::DrawHotkeySettingsPage);
		EXPECT_EQ(PlainIds(),
			(std::vector<std::string>{"Graphics", "Hotkeys/Screenshot", "Hotkeys/ZoomIn", "System", "Hotkeys/TogglePause",
				"Graphics", "Hotkeys/CycleAspectRatio"}));
		EXPECT_EQ(Row("Hotkeys/ZoomIn")->title, "Zoom In") << "no kind icon";
		EXPECT_EQ(Row("Hotkeys/ZoomIn")->value, "Keyboard/Plus");
		// Emptied again so that later tests do not see these four entries.
		UIInternal::SetHotkeyListCacheForTest({});
	}

	// ---- Macro groups ----

	TEST_F(FsuiControllerPage, AMacroGroupUnfoldsForItsPadAloneAndShowsItsDefaults)
	{
		Set("Pad2", "Type", "DualShock2");
		Controller();
		// The value of a group's row is its fold mark: F078 while folded, F077 while open.
		EXPECT_EQ(Row("Macro Button 3", 0)->value, "\uF078");
		EXPECT_EQ(Row("Pad1/Macro3"), nullptr);
		Press("Macro Button 3", 0);
		// One draw more than Press makes, so the mark and the rows are read from a frame that
		// begins with the group already open.
		Controller();
		EXPECT_EQ(Row("Macro Button 3", 0)->value, "\uF077");
		EXPECT_EQ(Row("Macro Button 3", 1)->value, "\uF078") << "Pad2's macro 3 stays folded";
		EXPECT_EQ(Row("Pad2/Macro3"), nullptr);
		ASSERT_NE(Row("Pad1/Macro3"), nullptr);
		EXPECT_EQ(Row("Pad1/Macro3")->title, std::string("\u235C ") + "Trigger");
		// With a single group open these titles occur once, so no occurrence is needed. The
		// frequency row's identifier keeps its "##" part, because Plain strips the icon and
		// nothing else.
		EXPECT_EQ(Row("Buttons")->value, "-");
		EXPECT_EQ(Row("Frequency##macro_3_frequency")->value, "Disabled");
		EXPECT_EQ(Row("Pressure")->value, "100%");
		EXPECT_EQ(Row("Deadzone")->value, "0%");

		Press("Press To Toggle");
		EXPECT_TRUE(base.GetBoolValue("Pad1", "Macro3Toggle", false));
		Press("Macro Button 3", 0);
		Controller();
		EXPECT_EQ(Row("Pad1/Macro3"), nullptr) << "folded again";
	}

	TEST_F(FsuiControllerPage, TheBindsDialogAddsAndRemovesInputs)
	{
		Controller();
		Press("Macro Button 1", 0);
		Controller();
		Press("Buttons");
		ImGuiFullscreen::ChoiceDialogContent dialog = Dialog();
		EXPECT_EQ(dialog.title, "Select Macro 1 Binds");
		EXPECT_TRUE(dialog.checkable);
		ASSERT_EQ(dialog.options.size(), 26u) << "the buttons and axes, not the motors";
		// The options keep the order of the pad's binding rows, 28 less the two motors. Counting
		// from 0, "Circle" is 5 and "Cross" is 6, the indices used in the steps below.
		EXPECT_EQ(dialog.options[0], (std::pair<std::string, bool>{"D-Pad Up", false}));
		EXPECT_EQ(dialog.options[25], (std::pair<std::string, bool>{"Right Stick Left", false}));

		struct Step
		{
			s32 index;
			const char* entry;
			bool checked;
			std::optional<std::string> stored;
		};
		// Inputs are joined with " & " in the order they were ticked, and ticking one twice adds
		// nothing. The entry's text decides, not its index: index 0 with an unknown text does not
		// add the d-pad's up. Unticking the last input deletes the key instead of storing an empty
		// string.
		const Step steps[] = {
			{6, "Cross", true, "Cross"},
			{5, "Circle", true, "Cross & Circle"},
			{5, "Circle", true, "Cross & Circle"},
			{-1, "", false, "Cross & Circle"},
			{0, "No Such Input", true, "Cross & Circle"},
			{6, "Cross", false, "Circle"},
			{5, "Circle", false, std::nullopt},
		};
		for (const Step& s : steps)
		{
			SCOPED_TRACE(s.entry);
			ImGuiFullscreen::CallChoiceDialogCallbackForTest(s.index, s.entry, s.checked);
			EXPECT_EQ(Get(base, "Pad1", "Macro1Binds"), s.stored);
			EXPECT_TRUE(ImGuiFullscreen::GetChoiceDialogForTest().has_value()) << "the dialog stays open";
		}
		EXPECT_TRUE(UIInternal::HasSettingsChanged());
	}

	TEST_F(FsuiControllerPage, StoredBindsShowAsGlyphsAndTickTheirEntries)
	{
		const Pad::ControllerInfo& ds2 = *Pad::GetControllerInfo(Pad::ControllerType::DualShock2);
		struct Case
		{
			const char* stored;
			const char* shown;
		};
		// The stored text is split at each "&", with blanks trimmed and empty parts skipped, so
		// "Cross && Circle" gives two inputs. An input with a glyph shows it, one without shows
		// its display name, and a name the pad does not know appears as stored.
		const Case cases[] = {
			{" Cross && Circle ", "\u21E3 \u21E2"},
			{"Cross & LargeMotor & Bogus", "\u21E3 Large (Low Frequency) Motor Bogus"},
			{"&", ""},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.stored);
			Set("Pad1", "Macro1Binds", c.stored);
			EXPECT_EQ(UI::GetMacroBoundButtonsText(base, "Pad1", 0, ds2), c.shown);
		}

		Set("Pad1", "Macro1Binds", " Cross && Circle ");
		Controller();
		Press("Macro Button 1", 0);
		Controller();
		EXPECT_EQ(Row("Buttons")->value, "\u21E3 \u21E2");
		Press("Buttons");
		// The untidy text ticks the same two entries as a tidy one would, because the dialog reads
		// the names and not the raw string.
		for (const auto& [text, checked] : Dialog().options)
			EXPECT_EQ(checked, text == "Cross" || text == "Circle") << text;
		Set("Pad1", "Macro1Binds", "&");
		Controller();
		// A value that holds no names gives an empty text, which the row shows as "-", just as it
		// does for a missing key.
		EXPECT_EQ(Row("Buttons")->value, "-");
	}

	TEST_F(FsuiControllerPage, TheFrequencyIsStoredOnlyWhenNotZero)
	{
		Controller();
		Press("Macro Button 1", 0);
		{
			// The setter works directly on the layer, so the caller holds the settings lock; the
			// braces release it before the page is drawn.
			auto lock = Host::GetSettingsLock();
			UI::SetMacroFrequency(&base, "Pad1", 0, 12);
		}
		EXPECT_EQ(base.GetIntValue("Pad1", "Macro1Frequency", 0), 12);
		Controller();
		EXPECT_EQ(Row("Frequency##macro_1_frequency")->value, "12 Frames");
		{
			auto lock = Host::GetSettingsLock();
			UI::SetMacroFrequency(&base, "Pad1", 0, 0);
		}
		// Zero removes the key, so "Disabled" is stored as the absence of a frequency and not as a
		// 0.
		EXPECT_FALSE(base.ContainsValue("Pad1", "Macro1Frequency"));
		Controller();
		EXPECT_EQ(Row("Frequency##macro_1_frequency")->value, "Disabled");
		EXPECT_TRUE(UIInternal::HasSettingsChanged());
	}

	TEST_F(FsuiControllerPage, TheFrequencyPopupIsCentredAtItsScaledSize)
	{
		// Two layout scales, the display as tall as the page so that the row is drawn and can be pressed.
		const float height = 4000.0f;
		for (const float width : {1280.0f, 1600.0f})
		{
			SCOPED_TRACE(width);
			h.SetDisplaySize(width, height);
			// The scale has to be worked out again after the size changes, and before the page and
			// the popup are laid out with it.
			ImGuiFullscreen::UpdateLayoutScale();
			Controller();
			// The fold state lasts from one round to the next: in the second round the group is
			// already open, and another press would fold it and hide the frequency row.
			if (Row("Pad1/Macro1") == nullptr)
				Press("Macro Button 1", 0);
			Press("Frequency##macro_1_frequency");
			Controller();
			const std::string label = IdOf("Frequency##macro_1_frequency");
			ImGuiWindow* popup = nullptr;
			// ImGui keeps closed windows in this list, so the search asks for an active one. The
			// modal flag and a name ending in the row's full identifier single out the popup.
			for (ImGuiWindow* window : GImGui->Windows)
				if (window->Active && (window->Flags & ImGuiWindowFlags_Modal) && std::string(window->Name).ends_with(label))
					popup = window;
			ASSERT_NE(popup, nullptr);
			// At a width of 1600 the scale is 1600 / 1280 = 1.25, so the popup measures 625 by
			// 225; at 1280 it measures 500 by 180.
			const ImVec2 size(
				std::ceil(500.0f * ImGuiFullscreen::g_layout_scale), std::ceil(180.0f * ImGuiFullscreen::g_layout_scale));
			EXPECT_EQ(ImGuiFullscreen::g_layout_scale, width / 1280.0f);
			EXPECT_EQ(popup->Size.x, size.x);
			EXPECT_EQ(popup->Size.y, size.y);
			// The window's corner lands on a whole pixel, so an odd size centres to within half of one.
			EXPECT_NEAR(popup->Pos.x + popup->Size.x * 0.5f, width * 0.5f, 0.5f);
			// At 1.25 the height of 225 would put the top edge at 2000 - 112.5 = 1887.5, which is
			// half a pixel off whichever way it is rounded.
			EXPECT_NEAR(popup->Pos.y + popup->Size.y * 0.5f, height * 0.5f, 0.5f);
			Press("OK");
			Controller();
			// The window object outlives the popup, so the pointer can still be read; the extra
			// draw above gives Active a frame in which the popup is no longer shown.
			EXPECT_FALSE(popup->Active) << "OK closes it";
		}
	}
} // namespace
