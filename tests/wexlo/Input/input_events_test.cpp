// The route of an event: the intercept hook, the interface's sinks by source and element, and the
// bindings with their polarities and the chord rule; a hook thread against an event thread.
#include "tests/wexlo/Input/InputManagerFixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace input_test;
using testing::ElementsAre;
using CallbackResult = InputInterceptHook::CallbackResult;

namespace
{

	struct Event
	{
		InputBindingKey key;
		float value;
	};

	class InputEvents : public InputManagerTest
	{
	protected:
		std::vector<std::string> Run(const std::vector<Event>& events)
		{
			TakeLog();
			for (const Event& e : events)
				InputManager::InvokeEvents(e.key, e.value);
			return TakeLog();
		}
	};

	TEST_F(InputEvents, PolaritiesAndInversion)
	{
		// Above the base layer: no generic maps, so only the bindings speak.
		MemorySettingsInterface& si = layers[LayeredSettingsInterface::LAYER_INPUT];
		si.SetStringList("Pad1", "L2", {"SDL-0/-Axis1"});
		si.SetStringList("Pad1", "LLeft", {"SDL-0/FullAxis2"});
		si.SetStringList("Pad1", "LRight", {"SDL-0/+Axis3~"});
		Reload();
		struct Case
		{
			InputBindingKey key;
			float value;
			const char* call;
		};
		const Case cases[] = {
			{SDLAxis(1), -0.6f, "pad 0/11=0.6"}, // Negative passes the negated value
			{SDLAxis(1), 0.6f, "pad 0/11=0"},
			{SDLAxis(2), 0.0f, "pad 0/21=0.5"}, // Full maps -1..1 onto 0..1
			{SDLAxis(2), 1.0f, "pad 0/21=1"},
			{SDLAxis(2), -1.0f, "pad 0/21=0"},
			{SDLAxis(3), 0.0f, "pad 0/19=1"}, // inverted
			{SDLAxis(3), 0.25f, "pad 0/19=0.75"},
		};
		for (const Case& c : cases)
			EXPECT_THAT(Run({{c.key, c.value}}), ElementsAre(c.call)) << c.key.code() << " at " << c.value;
	}

	TEST_F(InputEvents, ChordsFireAndCancelShorterBindings)
	{
		// A is button 1, B button 2; the hotkey Test is A alone, Other the chord B & A.
		Base().SetStringList("Hotkeys", "TestHotkey", {"SDL-0/Button1"});
		Base().SetStringList("Hotkeys", "OtherHotkey", {"SDL-0/Button2 & SDL-0/Button1"});
		Reload();
		const InputBindingKey A = SDLButton(1), B = SDLButton(2);

		// Holding B, pressing A: the chord fires and A alone ends released, whatever the map's order.
		const std::vector<std::string> b_then_a = Run({{B, 1.0f}, {A, 1.0f}});
		const std::vector<std::string> either[] = {{"hotkey Other=1"}, {"hotkey Test=1", "hotkey Test=-1", "hotkey Other=1"}};
		EXPECT_TRUE(b_then_a == either[0] || b_then_a == either[1]) << testing::PrintToString(b_then_a);
		EXPECT_THAT(Run({{A, 0.0f}, {B, 0.0f}}), ElementsAre("hotkey Other=0"));

		// A first: it fires, and B cancels it and fires the chord; releasing A releases the chord alone.
		EXPECT_THAT(Run({{A, 1.0f}}), ElementsAre("hotkey Test=1"));
		EXPECT_THAT(Run({{B, 1.0f}}), ElementsAre("hotkey Test=-1", "hotkey Other=1"));
		EXPECT_THAT(Run({{A, 0.0f}}), ElementsAre("hotkey Other=0"));
		EXPECT_THAT(Run({{B, 0.0f}}), ElementsAre());
		// With the chord broken, A alone works again.
		EXPECT_THAT(Run({{A, 1.0f}, {A, 0.0f}}), ElementsAre("hotkey Test=1", "hotkey Test=0"));
	}

	TEST_F(InputEvents, AButtonTheInterfaceTakesReachesNoAxisHandler)
	{
		Base().SetStringList("Pad1", "Cross", {"SDL-0/Button0"});
		Base().SetStringList("Hotkeys", "TestHotkey", {"SDL-0/Button0"});
		Reload();
		sdl->layout = InputLayout::Playstation;
		g_ui.generic = true;

		std::vector<std::string> press = Run({{SDLButton(0), 1.0f}});
		ASSERT_FALSE(press.empty());
		EXPECT_EQ(press[0], "ui generic 17/2=1 dev 0x200") << "Cross, by the base layer's map, with the source's layout";
		std::sort(press.begin() + 1, press.end());
		EXPECT_THAT(std::vector<std::string>(press.begin() + 1, press.end()), ElementsAre("hotkey Test=-1"))
			<< "no pad call; the hotkey is told the press was taken";

		std::vector<std::string> release = Run({{SDLButton(0), 0.0f}});
		ASSERT_FALSE(release.empty());
		EXPECT_EQ(release[0], "ui generic 17/2=0 dev 0x200");
		std::sort(release.begin() + 1, release.end());
		EXPECT_THAT(std::vector<std::string>(release.begin() + 1, release.end()), ElementsAre("hotkey Test=0", "pad 0/6=0"))
			<< "the release is never withheld";

		// An explicit generic input needs no map; an unknown one with no entry skips the interface.
		EXPECT_THAT(Run({{SDLButton(9), 1.0f}}), ElementsAre());
		g_ui.generic = false;
		EXPECT_THAT(Run({{SDLButton(0), 1.0f}}), testing::Contains("pad 0/6=1"));
	}

	TEST_F(InputEvents, PointerButtonsAxesAndKeysGoToTheirSinks)
	{
		Base().SetStringList("Pad1", "Circle", {"Pointer-0/Button0"});
		Base().SetStringList("Pad1", "LLeft", {"SDL-0/-Axis0"});
		Base().SetStringList("Pad1", "LRight", {"SDL-0/+Axis0"});
		Base().SetStringList("Hotkeys", "OtherHotkey", {"Keyboard/A"});
		Base().SetStringValue("USB1", "Type", "testdev");
		Reload();

		g_ui.pointer = true;
		EXPECT_THAT(Run({{PointerKey(InputElementKind::Button, 0), 1.0f}}), ElementsAre("ui pointer 0=1"));
		EXPECT_THAT(Run({{PointerKey(InputElementKind::Button, 0), 0.0f}}), ElementsAre("ui pointer 0=0", "pad 0/5=0"));

		// An axis with generic halves is shown to the interface, and always reaches its bindings.
		std::vector<std::string> axis = Run({{SDLAxis(0), -0.5f}});
		ASSERT_EQ(axis.size(), 3u);
		EXPECT_EQ(axis[0], "ui axis 8/6=-0.5 dev 0x200");
		std::sort(axis.begin() + 1, axis.end());
		EXPECT_THAT(std::vector<std::string>(axis.begin() + 1, axis.end()), ElementsAre("pad 0/19=0", "pad 0/21=0.5"));
		EXPECT_THAT(Run({{SDLAxis(7), 0.5f}}), ElementsAre()) << "no generic halves, no bindings";

		// Keys the interface leaves reach the USB keyboard first; keys it takes reach bindings only as released.
		EXPECT_THAT(Run({{KeyboardKey(0x41), 1.0f}}), ElementsAre("ui key 65=1", "usb 75=1", "hotkey Other=1"));
		g_ui.keyboard = true;
		EXPECT_THAT(Run({{KeyboardKey(0x41), 0.0f}}), ElementsAre("ui key 65=0", "hotkey Other=-1"));
		EXPECT_THAT(Run({{KeyboardKey(0x42), 1.0f}}), ElementsAre("ui key 66=1"));
		EXPECT_FALSE(InputManager::InvokeEvents(KeyboardKey(0x42), 1.0f)) << "a key without bindings is not taken";
		EXPECT_TRUE(InputManager::InvokeEvents(KeyboardKey(0x41), 1.0f));
	}

	TEST_F(InputEvents, HooksStopOrLetThroughAndRemoveThemselves)
	{
		Base().SetStringList("Pad1", "Cross", {"SDL-0/Button0"});
		Reload();
		TakeLog();
		int seen = 0;
		InputManager::SetHook(
			[&](InputBindingKey, float)
			{
				seen++;
				return CallbackResult::Stop;
			});
		EXPECT_TRUE(InputManager::InvokeEvents(SDLButton(0), 1.0f));
		EXPECT_TRUE(InputManager::InvokeEvents(SDLButton(0), 0.0f));
		EXPECT_EQ(seen, 2) << "a Stop hook stays installed";
		EXPECT_THAT(TakeLog(), ElementsAre()) << "nothing else sees the events";

		InputManager::SetHook(
			[&](InputBindingKey, float)
			{
				seen++;
				return CallbackResult::RemoveHookAndContinue;
			});
		EXPECT_TRUE(InputManager::InvokeEvents(SDLButton(0), 1.0f)) << "the binding took it";
		EXPECT_TRUE(InputManager::InvokeEvents(SDLButton(0), 0.0f));
		EXPECT_EQ(seen, 3) << "the hook removed itself after one event";
		EXPECT_THAT(
			TakeLog(), ElementsAre("ui generic 17/0=1 dev 0x200", "pad 0/6=1", "ui generic 17/0=0 dev 0x200", "pad 0/6=0"));

		InputManager::SetHook(
			[&](InputBindingKey, float)
			{
				seen++;
				return CallbackResult::RemoveHookAndStop;
			});
		EXPECT_TRUE(InputManager::InvokeEvents(SDLButton(5), 1.0f));
		EXPECT_FALSE(InputManager::InvokeEvents(SDLButton(5), 1.0f)) << "gone, and the key has no bindings";
		EXPECT_EQ(seen, 4);
	}

	TEST_F(InputEvents, HooksComeAndGoWhileEventsRun)
	{
		// One thread reports events while another installs and removes Stop hooks: every event the
		// manager says was taken was seen by a hook.
		std::atomic<int> hooked{0};
		std::atomic<bool> done{false};
		int taken = 0;
		std::thread events(
			[&]
			{
				while (!done.load())
					taken += InputManager::InvokeEvents(SDLButton(3), 1.0f) ? 1 : 0;
			});
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
		int installs = 0;
		while (std::chrono::steady_clock::now() < deadline)
		{
			InputManager::SetHook(
				[&](InputBindingKey, float)
				{
					hooked++;
					return CallbackResult::Stop;
				});
			std::this_thread::yield();
			InputManager::RemoveHook();
			installs++;
		}
		done = true;
		events.join();
		EXPECT_GT(installs, 0);
		EXPECT_EQ(taken, hooked.load());
	}

} // namespace
