// The binding tables built from the settings: chords and their masks, the messages of texts that are
// dropped, pads by kind and multitap, macros, motors, the generic maps of the base layer, the pointer
// settings, the USB port's bindings and the pointer mode; the rewrite of old spellings; the hotkey
// list and the default mappings.
#include "tests/wexlo/Input/InputManagerFixture.h"

#include "tests/common/log_capture.h"
#include "wexlo/Host.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <set>

using namespace input_test;
using testing::ElementsAre;
using testing::HasSubstr;

// Receives the manager's pointer mode call and puts both flags into the shared log, so the tests
// can read it in sequence with the other calls.
void Host::SetMouseMode(bool relative_mode, bool hide_cursor)
{
	g_log.push_back(fmt::format("mouse relative={} hide={}", relative_mode, hide_cursor));
}

namespace
{

	using StringList = std::vector<std::string>;

	// binding_map files a chord once under each of its keys, and those entries share one object.
	// Comparing the shared pointers folds them back: Circle's two-key chord fills two entries but
	// is listed once. The order is the map's iteration order, so callers use the size or search
	// the list.
	std::vector<std::shared_ptr<InputManager::InputBinding>> DistinctBindings()
	{
		std::vector<std::shared_ptr<InputManager::InputBinding>> list;
		for (const auto& [key, binding] : InputManager::Internal::Tables().binding_map)
		{
			if (std::find(list.begin(), list.end(), binding) == list.end())
				list.push_back(binding);
		}
		return list;
	}

	// The binding of a chord whose first key is this one.
	std::shared_ptr<InputManager::InputBinding> BindingStartingWith(InputBindingKey first)
	{
		for (const auto& binding : DistinctBindings())
		{
			// Two bindings can begin with the same key, as Cross and TestHotkey do with button 0,
			// and then the map's order decides which one is returned. The callers ask for buttons
			// 1 and 3, which each begin a single chord of the fixture.
			if (binding->keys[0] == first)
				return binding;
		}
		return nullptr;
	}

	class InputBindings : public InputManagerTest
	{
	protected:
		// The layered fixture of the whole test: everything in the base layer.
		void WriteFixture()
		{
			// Writing settings changes no table; a test has to call Reload afterwards. The base
			// layer matters, since the generic maps are built from it.
			MemorySettingsInterface& si = Base();
			si.SetStringList("Pad1", "Cross", {"SDL-0/Button0"});
			si.SetFloatValue("Pad1", "CrossDeadzone", 0.25f);
			// One text is one binding: the chord takes two map entries for its two keys, and the
			// pointer button a third.
			si.SetStringList("Pad1", "Circle", {"SDL-0/Button1 & SDL-0/Button2", "Pointer-0/Button0"});
			// Four keys is the longest chord accepted; Triangle's first text goes one over it.
			si.SetStringList("Pad1", "Square", {"SDL-0/Button3 & SDL-0/Button4 & SDL-0/Button5 & SDL-0/Button6"});
			si.SetStringList("Pad1", "Triangle",
				{"SDL-0/Button7 & SDL-0/Button8 & SDL-0/Button9 & SDL-0/Button10 & SDL-0/Button11", "SDL-0/Bogus"});
			si.SetStringList("Pad1", "L2", {"SDL-0/+Axis4"});
			// The two halves of one axis go to two binds, so an event on axis 0 reaches both
			// bindings.
			si.SetStringList("Pad1", "LLeft", {"SDL-0/-Axis0"});
			si.SetStringList("Pad1", "LRight", {"SDL-0/+Axis0", "junk"});
			si.SetStringList("Pad1", "Macro1", {"SDL-0/Button12"});
			si.SetFloatValue("Pad1", "Macro1Deadzone", 0.5f);
			// Naming one motor key for both motors gives a single record whose motors count as
			// combined.
			si.SetStringValue("Pad1", "LargeMotor", "SDL-0/LargeMotor");
			si.SetStringValue("Pad1", "SmallMotor", "SDL-0/LargeMotor");
			si.SetStringList("Hotkeys", "TestHotkey", {"SDL-0/Button0"});
			si.SetStringList("Hotkeys", "OtherHotkey", {"Keyboard/A"});
			si.SetStringList("Hotkeys", "NoHandler", {"SDL-0/Button13"});
			// The type is also the prefix of the binding keys below, so with another type they are
			// not read.
			si.SetStringValue("USB1", "Type", "testdev");
			si.SetStringList("USB1", "testdev_Fire", {"SDL-0/Button14"});
			si.SetFloatValue("USB1", "FireDeadzone", 0.5f);
			si.SetFloatValue("USB1", "testdev_FireDeadzone", 0.0f); // not read: the bare name holds
			si.SetStringList("USB1", "testdev_Steer", {"SDL-0/FullAxis5"});
			si.SetFloatValue("USB1", "SteerScale", 2.0f);
			// Each text of a motor list becomes a record of its own, even one that does not parse.
			si.SetStringList("USB1", "testdev_Rumble", {"SDL-0/SmallMotor", "junk"});
			si.SetStringList("USB1", "testdev_Aim", {"Pointer-0", "Pointer--1", "Mouse"});
			// The settings hold percent and the tables fractions: 150 becomes 1.5 and is cut to 1.
			si.SetFloatValue("Pad", "PointerXDeadZone", 150.0f);
			si.SetFloatValue("Pad", "PointerYSpeed", 80.0f);
		}
	};

	TEST_F(InputBindings, TheFixtureGivesItsTablesAndMessages)
	{
		WriteFixture();
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[this]
			{
				Reload();
				return 0;
			});
		ASSERT_EQ(child.exitCode, 0) << child.output;
		EXPECT_THAT(child.output,
			HasSubstr("Too many chord parts, max is 4 (SDL-0/Button7 & SDL-0/Button8 & SDL-0/Button9 & "
					  "SDL-0/Button10 & SDL-0/Button11)"));
		EXPECT_THAT(child.output, HasSubstr("Invalid binding: 'SDL-0/Bogus'"));
		EXPECT_THAT(child.output, HasSubstr("Malformed binding: 'junk'")) << "the generic map's and the USB motor's";

		// The captured run is used for its output; the tables checked from here on come from this
		// second reload.
		Reload();
		const InputManager::BindingTables& tables = InputManager::Internal::Tables();
		// Cross 1, Circle 2 + 1, Square 4, L2, LLeft, LRight, the macro, three hotkeys, the USB button and axis.
		EXPECT_EQ(tables.binding_map.size(), 17u);
		// 17 entries, less the one extra of Circle's chord and the three extra of Square's, leave
		// 13.
		EXPECT_EQ(DistinctBindings().size(), 13u);

		const auto circle_chord = BindingStartingWith(SDLButton(1));
		ASSERT_TRUE(circle_chord);
		EXPECT_EQ(circle_chord->num_keys, 2);
		// One bit for each key: two keys give binary 11, and Square's four give 1111, or 0x0F.
		EXPECT_EQ(circle_chord->full_mask, 0x03);
		EXPECT_EQ(tables.binding_map.count(SDLButton(2)), 1u);
		EXPECT_EQ(tables.binding_map.count(PointerKey(InputElementKind::Button, 0)), 1u);
		const auto square = BindingStartingWith(SDLButton(3));
		ASSERT_TRUE(square);
		EXPECT_EQ(square->num_keys, 4);
		EXPECT_EQ(square->full_mask, 0x0F);
		EXPECT_EQ(tables.binding_map.count(SDLButton(7)), 0u) << "the five-key chord is dropped whole";
		EXPECT_EQ(tables.binding_map.count(SDLButton(0)), 2u) << "the pad's Cross and the hotkey";

		// One combined record for pad 1, then one for each of the two Rumble texts.
		ASSERT_EQ(tables.vibration.size(), 3u);
		const InputManager::PadVibrationBinding& pad = tables.vibration[0];
		EXPECT_EQ(pad.pad_index, 0u);
		EXPECT_TRUE(pad.AreMotorsCombined());
		EXPECT_EQ(pad.motors[0].source, &*sdl);
		EXPECT_EQ(pad.motors[0].binding.element(), InputElementKind::Motor);
		EXPECT_EQ(tables.vibration[1].pad_index, 8u);
		EXPECT_EQ(tables.vibration[1].motors[0].source, &*sdl);
		EXPECT_EQ(tables.vibration[1].motors[0].binding.code(), 1u) << "the small motor's key";
		EXPECT_EQ(tables.vibration[2].pad_index, 8u) << "a motor text that does not parse still adds a record";
		// Code that walks these records has to allow for a null source; an intensity set for such
		// a motor is sent nowhere.
		EXPECT_EQ(tables.vibration[2].motors[0].source, nullptr);
		EXPECT_EQ(tables.vibration[2].motors[0].binding.bits, 0u);

		ASSERT_EQ(tables.pointer_callbacks.size(), 1u) << "only Pointer-0; negative numbers and other text refused";
		EXPECT_EQ(tables.pointer_callbacks[0].first, 0u);
		// No setting names the keyboard: the device type alone brings in this callback.
		EXPECT_EQ(tables.keyboard_callbacks.size(), 1u);

		EXPECT_FLOAT_EQ(tables.pointer.speed[0], 0.02f) << "no X speed key";
		EXPECT_FLOAT_EQ(tables.pointer.dead_zone[0], 1.0f) << "150 is at most 1";
		// The scale is what the dead zone leaves: 1 - 1 = 0 here, and 1 - 0.2 = 0.8 for Y.
		EXPECT_FLOAT_EQ(tables.pointer.scale[0], 0.0f);
		// 100 percent is 0.05 a unit, so 80 gives 0.04. Y has no dead zone key, and 0.2 is the
		// default.
		EXPECT_FLOAT_EQ(tables.pointer.speed[1], 0.04f);
		EXPECT_FLOAT_EQ(tables.pointer.dead_zone[1], 0.2f);
		EXPECT_FLOAT_EQ(tables.pointer.inertia, 0.1f);

		ASSERT_EQ(tables.generic_buttons.count(SDLButton(0)), 1u);
		// The hotkey on the same button does not disturb this map, which follows the pad's binds.
		EXPECT_EQ(tables.generic_buttons.at(SDLButton(0)), G::Cross);
		ASSERT_EQ(tables.generic_axes.count(SDLAxis(0)), 1u);
		// Index 0 is the negative half and index 1 the positive one: LLeft reads -Axis0 and LRight
		// +Axis0.
		EXPECT_EQ(tables.generic_axes.at(SDLAxis(0))[0], G::LeftStickLeft);
		EXPECT_EQ(tables.generic_axes.at(SDLAxis(0))[1], G::LeftStickRight);
	}

	TEST_F(InputBindings, HandlersScaleCutAndRouteTheirValues)
	{
		WriteFixture();
		Reload();
		// Taking the log also empties it, so the first case below starts without the reload's
		// line.
		EXPECT_THAT(TakeLog(), ElementsAre("mouse relative=true hide=true")) << "a USB pointer wants relative mode";

		struct Case
		{
			InputBindingKey key;
			float value;
			std::vector<std::string> calls;
		};
		// The pad's dead zone cuts without rescaling: 0.2 is under 0.25 and gives 0, 0.3 passes as
		// 0.3, and 1.5 is held to 1. The full axis is first mapped onto 0..1 and then scaled: (0 +
		// 1) / 2 x 2 = 1, and (-1 + 1) / 2 x 2 = 0.
		const Case cases[] = {
			{SDLButton(0), 0.2f, {"pad 0/6=0"}}, // below Cross's dead zone of 0.25
			{SDLButton(0), 0.3f, {"pad 0/6=0.3"}},
			{SDLButton(0), 1.5f, {"pad 0/6=1"}},
			{SDLButton(12), 0.4f, {"macro 0/0=false"}}, // the macro's dead zone is 0.5
			{SDLButton(12), 0.6f, {"macro 0/0=true"}},
			{SDLButton(14), 0.4f, {"usb 0=0"}}, // the bare name's dead zone
			{SDLAxis(5), 0.0f, {"usb 1=1"}},    // the full axis at rest is 0.5, scaled by 2
			{SDLAxis(5), -1.0f, {"usb 1=0"}},
		};
		for (const Case& c : cases)
		{
			std::vector<std::string> calls;
			InputManager::InvokeEvents(c.key, c.value);
			for (const std::string& s : TakeLog())
			{
				// Button 0 also drives TestHotkey and is shown to the interface. Those lines are
				// left out, so a case lists just the handler it is about.
				if (s.starts_with("pad ") || s.starts_with("macro ") || s.starts_with("usb "))
					calls.push_back(s);
			}
			EXPECT_EQ(calls, c.calls) << c.key.code() << " at " << c.value;
		}

		// Hotkeys: the handler gets 1 and 0; one without a handler is bound but never called.
		InputManager::InvokeEvents(SDLButton(13), 1.0f);
		InputManager::InvokeEvents(KeyboardKey(0x41), 1.0f);
		InputManager::InvokeEvents(KeyboardKey(0x41), 0.0f);
		const std::vector<std::string> log = TakeLog();
		// Counted instead of matched as a whole, because the same key events also log their way
		// through the interface and the USB keyboard.
		EXPECT_EQ(std::count(log.begin(), log.end(), "hotkey Other=1"), 1) << testing::PrintToString(log);
		EXPECT_EQ(std::count(log.begin(), log.end(), "hotkey Other=0"), 1);
	}

	TEST_F(InputBindings, PadsCountByKindAndMultitap)
	{
		// Pad 2 is unplugged, pad 3 sits on the first port's multitap, pad 4 is of a kind with no information.
		for (const char* section : {"Pad1", "Pad2", "Pad4", "Pad5"})
			Base().SetStringList(section, "Cross", {"SDL-0/Button0"});
		// Sections count from 1 and Ports from 0, so Ports[3] belongs to Pad4 and Ports[4] to
		// Pad5. The sections all bind the same single button, which makes the size of binding_map
		// the number of pads taken in.
		EmuConfig.Pad.Ports[3] = static_cast<Pad::ControllerType>(1);
		EmuConfig.Pad.Ports[4] = static_cast<Pad::ControllerType>(5);

		Reload();
		EXPECT_EQ(InputManager::Internal::Tables().binding_map.size(), 1u) << "only pad 1";

		EmuConfig.Pad.MultitapPort1 = true;
		// The tables follow EmuConfig as it stands during a reload, so a changed multitap flag
		// shows up after the next one.
		Reload();
		EXPECT_EQ(InputManager::Internal::Tables().binding_map.size(), 2u) << "pad 3 (slot 2 of port 1) joins";
		EmuConfig.Pad.MultitapPort1 = false;
		EmuConfig.Pad.MultitapPort2 = true;
		Reload();
		EXPECT_EQ(InputManager::Internal::Tables().binding_map.size(), 1u) << "the second port's multitap does not carry pad 3";

		// A single-motor kind reads "Motor" alone, and a USB port of "None" adds nothing.
		EmuConfig.Pad.Ports[0] = static_cast<Pad::ControllerType>(2);
		Base().SetStringValue("Pad1", "Motor", "SDL-0/LargeMotor");
		// The two keys name different motors, so the code read back tells which was used: 0 comes
		// from Motor, while 1 would come from LargeMotor.
		Base().SetStringValue("Pad1", "LargeMotor", "SDL-0/SmallMotor");
		Base().SetStringValue("USB1", "Type", "None");
		Base().SetStringList("USB1", "testdev_Rumble", {"SDL-0/SmallMotor"});
		Reload();
		const auto& vibration = InputManager::Internal::Tables().vibration;
		// A second record would mean that the Rumble text was read despite the type.
		ASSERT_EQ(vibration.size(), 1u);
		EXPECT_EQ(vibration[0].motors[0].binding.code(), 0u);
		EXPECT_EQ(vibration[0].motors[1].source, nullptr);
		// Contains allows for lines of the earlier reloads in the same log. No USB pointer is
		// bound, so the mode is not relative.
		EXPECT_THAT(TakeLog(), testing::Contains("mouse relative=false hide=false"));
	}

	TEST_F(InputBindings, OldSpellingsAreRewrittenWhereTheListWasRead)
	{
		using L = LayeredSettingsInterface;
		const StringList read = {"SDL-0/OldButton3 & SDL-0/Button4", "SDL-0/Bogus"};
		// Just the old part of a text changes; the rest of the chord, the order of the list and
		// the text that does not parse stay as they are.
		const StringList rewritten = {"SDL-0/Button3 & SDL-0/Button4", "SDL-0/Bogus"};
		layers[L::LAYER_GAME].SetStringList("Pad1", "Cross", read);
		layers[L::LAYER_INPUT].SetStringList("Pad1", "Cross", read);
		layers[L::LAYER_BASE].SetStringList("Pad1", "Cross", {"SDL-0/Button9"});
		// This list holds an old spelling too, but it is one text shorter than the list that was
		// read, so it does not match and has to stay.
		layers[L::LAYER_SECRETS].SetStringList("Pad1", "Cross", {read[0]});
		layers[L::LAYER_GAME].SetStringList("Hotkeys", "TestHotkey", {"SDL-0/OldButton5"});
		Reload();
		EXPECT_EQ(layers[L::LAYER_TOP].GetStringList("Pad1", "Cross"), StringList{}) << "a layer without the key gets none";
		// The rewrite goes to the layers whose list equals the one read, not just to the layer
		// that supplied it. GAME and INPUT hold equal lists, so both change.
		EXPECT_EQ(layers[L::LAYER_GAME].GetStringList("Pad1", "Cross"), rewritten);
		EXPECT_EQ(layers[L::LAYER_INPUT].GetStringList("Pad1", "Cross"), rewritten);
		EXPECT_EQ(layers[L::LAYER_SECRETS].GetStringList("Pad1", "Cross"), StringList{read[0]}) << "another list stays";
		EXPECT_EQ(layers[L::LAYER_BASE].GetStringList("Pad1", "Cross"), StringList{"SDL-0/Button9"});
		EXPECT_EQ(layers[L::LAYER_GAME].GetStringList("Hotkeys", "TestHotkey"), StringList{"SDL-0/Button5"});

		// A profile stores its own list, and the layers are left alone.
		MemorySettingsInterface profile;
		profile.SetStringList("Pad1", "Cross", read);
		profile.SetStringList("Hotkeys", "TestHotkey", {"SDL-0/OldButton6"});
		// The first reload rewrote this layer, so the old list is put back; a stray write during
		// the next reload would then show.
		layers[L::LAYER_INPUT].SetStringList("Pad1", "Cross", read);
		// One profile supplies both the pads and the hotkeys, so both rewrites land in it.
		InputManager::ReloadBindings(layered, profile, profile, true, true);
		EXPECT_EQ(profile.GetStringList("Pad1", "Cross"), rewritten);
		EXPECT_EQ(profile.GetStringList("Hotkeys", "TestHotkey"), StringList{"SDL-0/Button6"});
		EXPECT_EQ(layers[L::LAYER_INPUT].GetStringList("Pad1", "Cross"), read);

		// Lists without an old spelling are not written.
		MemorySettingsInterface current;
		current.SetStringList("Pad1", "Cross", {"SDL-0/Button3", "SDL-0/Bogus"});
		InputManager::ReloadBindings(layered, current, current, true, true);
		EXPECT_EQ(current.GetStringList("Pad1", "Cross"), (StringList{"SDL-0/Button3", "SDL-0/Bogus"}));
		EXPECT_EQ(InputManager::Internal::Tables().binding_map.count(SDLButton(3)), 1u) << "the key bound with its new text";
	}

	TEST_F(InputBindings, HotkeyListAndDefaultMappings)
	{
		std::vector<std::string> names;
		for (const HotkeyInfo* hotkey : InputManager::GetHotkeyList())
			names.push_back(hotkey->name);
		// A hotkey without a handler is listed as well, just as it can be bound.
		EXPECT_EQ(names, (StringList{"TestHotkey", "NoHandler", "OtherHotkey"}));

		const InputManager::GenericInputBindingMapping keyboard = InputManager::GetGenericBindingMapping("Keyboard");
		ASSERT_EQ(keyboard.size(), 24u);
		// The first, the thirteenth and the last of the 24 pairs pin down the order as well as the
		// names.
		EXPECT_EQ(keyboard[0], (std::pair<GenericInputBinding, std::string>{G::DPadUp, "Keyboard/Up"}));
		EXPECT_EQ(keyboard[12], (std::pair<GenericInputBinding, std::string>{G::Start, "Keyboard/Return"}));
		EXPECT_EQ(keyboard[23], (std::pair<GenericInputBinding, std::string>{G::R3, "Keyboard/4"}));

		std::vector<std::string> asked;
		// Notes which device names the source is asked for and hands back a single pair, which
		// cannot be mistaken for the keyboard's 24.
		sdl->mapping = [&](std::string_view device, InputManager::GenericInputBindingMapping* out)
		{
			asked.emplace_back(device);
			out->emplace_back(G::Cross, "SDL-0/Button0");
			return true;
		};
		EXPECT_EQ(InputManager::GetGenericBindingMapping("Keyboard2").size(), 1u);
		EXPECT_EQ(asked, StringList{"Keyboard2"}) << "a name that only begins with Keyboard goes to the source";
		sdl->initialized = false;
		EXPECT_TRUE(InputManager::GetGenericBindingMapping("SDL-0").empty()) << "an uninitialised source is not asked";
		// Still the one call from above: the empty result alone would not show that the source was
		// skipped.
		EXPECT_EQ(asked.size(), 1u);
	}

} // namespace
