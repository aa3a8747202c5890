// The SDL source on real SDL2 with virtual controllers: opening and numbering pads, the event table
// (axes, buttons, hats, the gamepad's own joystick events), rumble through the pad or through the
// haptic calls (a scripted table stands in for a haptic device), LED colours, restarts on settings
// changes, the controller database and SDL's log. Checks of logged lines run in a child process.
#include "wexlo/Input/InputManager.h"
#include "wexlo/Input/SDLInputCompat.h"
#include "wexlo/Input/SDLInputSource.h"

#include "common/Console.h"
#include "common/MemorySettingsInterface.h"
#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_pad.h"
#include "wexlo/Host.h"
#include "wexlo/config/EmuFolders.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using quorel::testing::VirtualPad;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace
{

	// Everything the source reported, in order: device notices, key events with their generic inputs,
	// binding reloads and haptic calls.
	std::vector<std::string> g_events;

	// Hands over the recorded lines and leaves the list empty, so each check sees just what
	// happened since the one before it.
	std::vector<std::string> TakeEvents()
	{
		return std::exchange(g_events, {});
	}

	std::string KeyText(InputBindingKey key)
	{
		// Indexed by the numeric value of InputElementKind, so the names must stay in the order of
		// its enumerators.
		static constexpr const char* kinds[] = {"Button", "Axis", "Hat", "Motor", "Haptic"};
		return fmt::format("SDL-{} {} {}", key.device(), kinds[static_cast<u32>(key.element())], key.code());
	}

} // namespace

void Host::OnInputDeviceConnected(std::string_view identifier, std::string_view device_name)
{
	// Settle picks out device notices by the word "connected", which "disconnected" contains as
	// well. Both notice texts have to keep it.
	g_events.push_back(fmt::format("connected {} {}", identifier, device_name));
}

void Host::OnInputDeviceDisconnected(InputBindingKey key, std::string_view identifier)
{
	g_events.push_back(fmt::format("disconnected {:#x} {}", key.bits, identifier));
}

struct SDLInputSourceTestAccess
{
	// Returned as a mutable reference so that a test can put waiting players in before a pad
	// opens.
	static std::vector<u32>& Pending(SDLInputSource& source) { return source.m_pending_migration_players; }
	static size_t Controllers(SDLInputSource& source) { return source.m_controllers.size(); }
	// The reference points into the source's own list. Use it before the next poll or restart,
	// either of which may add or remove controllers.
	static const SDLInputSource::ControllerData& Controller(SDLInputSource& source, size_t i) { return source.m_controllers[i]; }
};

namespace
{

	// The key {SDL, player} that a disconnection reports.
	u64 DeviceKeyBits(u32 player)
	{
		// Element and code are left at their defaults: a disconnection names the whole device, not
		// one of its inputs.
		InputBindingKey key;
		key.set_source(InputSourceType::SDL).set_device(player);
		return key.bits;
	}

	InputBindingKey Key(u32 player, InputElementKind element, u32 code)
	{
		InputBindingKey key;
		key.set_source(InputSourceType::SDL).set_device(player).set_element(element).set_code(code);
		return key;
	}

	const std::string kShippedDB = QUOREL_CONTROLLER_DB;

	// Everything but the name stays at the VirtualPad defaults. Tests count on those being a
	// gamepad with 6 axes, 15 buttons and working rumble.
	VirtualPad::Desc Gamepad(const char* name)
	{
		VirtualPad::Desc desc;
		desc.name = name;
		return desc;
	}

	// The shipped database's test controller: a gamepad only when the database is loaded.
	VirtualPad::Desc MappedPad()
	{
		VirtualPad::Desc desc;
		desc.name = "Quorel Mapped Pad";
		// With an unknown type SDL gives the virtual joystick no mapping of its own, so a database
		// line has to make it a gamepad. SDL finds that line by the GUID, which vendor and product
		// are part of.
		desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
		desc.vendor = 0x0f0f;
		desc.product = 0x0001;
		// One axis and one button more than the mapping uses: axis 6 and button 15 stay raw, and
		// the test of unmapped elements presses exactly those.
		desc.axes = 7;
		desc.buttons = 16;
		desc.hats = 1;
		return desc;
	}

	VirtualPad::Desc RawStick(const char* name = "Raw Stick")
	{
		VirtualPad::Desc desc;
		desc.name = name;
		// Unknown type and an unmapped vendor and product keep this a plain joystick even with the
		// database loaded.
		desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
		desc.vendor = 0x1234;
		desc.product = 0x5678;
		desc.axes = 2;
		desc.buttons = 4;
		desc.hats = 1;
		desc.rumble = false;
		return desc;
	}

	class SDLSourceTest : public quorel::testing::TempDirTest
	{
	protected:
		// The environment, hints, folders and database must all be in place before Start, because
		// SDL and the source read them while starting. The source itself is not started here, so a
		// test can still change settings or files first.
		void SetUp() override
		{
			::setenv("SDL_VIDEODRIVER", "dummy", 1);
			// Only the test's virtual controllers, never a device of the machine.
			::setenv("SDL_JOYSTICK_HIDAPI", "0", 1);
			// SDL keeps hints for the whole process; each test starts from none set, as a fresh start does.
			SDL_ClearHints();
			EmuFolders::DataRoot = (tmp / "data").string();
			EmuFolders::Resources = (tmp / "resources").string();
			EmuFolders::UserResources = EmuFolders::Resources;
			std::filesystem::create_directories(tmp / "data");
			std::filesystem::create_directories(tmp / "resources");
			std::filesystem::copy_file(kShippedDB, tmp / "resources" / "game_controller_db.txt");

			using namespace InputManager::Internal;
			// The first two services answer false. The third records a binding reload in the same
			// list as everything else, so its order relative to the device notices can be checked.
			SetVMServices({[] { return false; }, [] { return false; },
				[](bool force) { g_events.push_back(fmt::format("reload force={}", force)); }});
			UISinks sinks;
			sinks.generic_input = [](GenericInputBinding generic, InputLayout, float, u32)
			{
				// The two leading spaces mark a generic line. Tests that drop input noise match on
				// this prefix, so it must not change without them.
				g_events.push_back(fmt::format("  generic {}", static_cast<int>(generic)));
				return false;
			};
			// The value is not recorded, just the pair of directions, so both ends of an axis
			// leave the same generic line.
			sinks.generic_axis = [](GenericInputBinding negative, GenericInputBinding positive, InputLayout, float, u32)
			{ g_events.push_back(fmt::format("  generic {}/{}", static_cast<int>(negative), static_cast<int>(positive))); };
			SetUISinks(std::move(sinks));
			InputManager::SetHook(
				[](InputBindingKey key, float value)
				{
					// The hook sees an event ahead of the generic sinks, and Continue lets it go
					// on to them. That is why each key line comes right before its generic line in
					// the expected lists.
					g_events.push_back(fmt::format("{} = {}", KeyText(key), value));
					return InputInterceptHook::CallbackResult::Continue;
				});
			// The list is global and outlives a test. Closing pads in an earlier TearDown can
			// leave notices in it, which would show up in this test's first check.
			g_events.clear();
		}

		// Pads go first because Shutdown ends SDL's joystick subsystem, which the virtual devices
		// live in. Some tests never start the source in this process, so Shutdown must also accept
		// an idle one.
		void TearDown() override
		{
			pads.clear();
			source.Shutdown();
			InputManager::RemoveHook();
		}

		bool Start()
		{
			std::unique_lock lock(settings_mutex);
			const bool started = source.Initialize(settings, lock);
			// The source receives the caller's lock by reference and could release it while it
			// starts, so it has to come back held.
			EXPECT_TRUE(lock.owns_lock());
			return started;
		}

		void Update()
		{
			std::unique_lock lock(settings_mutex);
			source.UpdateSettings(settings, lock);
			EXPECT_TRUE(lock.owns_lock());
		}

		VirtualPad& Plug(const VirtualPad::Desc& desc)
		{
			// Held by unique_ptr so that a pad's address stays the same while the vector grows.
			// Tests keep the returned reference across later calls to Plug.
			pads.push_back(std::make_unique<VirtualPad>(desc));
			return *pads.back();
		}

		// Polls until the new pad has settled, keeping only device notices (SDL reports a new
		// joystick's axes once, on the update after it opens).
		std::vector<std::string> PlugAndPoll(const VirtualPad::Desc& desc)
		{
			Plug(desc);
			return Settle();
		}

		std::vector<std::string> Settle()
		{
			// The first poll opens the pad and the second takes in the axis reports that follow.
			// Both rounds are then filtered together, which also drops reloads and haptic lines. A
			// test that wants those uses Poll.
			source.PollEvents();
			source.PollEvents();
			std::vector<std::string> events = TakeEvents();
			std::erase_if(events, [](const std::string& e) { return e.find("connected") == std::string::npos; });
			return events;
		}

		std::vector<std::string> Poll()
		{
			source.PollEvents();
			return TakeEvents();
		}

		// Runs the body in a child with the log on; its assertions count there. Returns the child's output.
		std::string InChild(const std::function<void()>& body)
		{
			// What the body does to the source, the pads and SDL stays in the child. The parent's
			// source is still unstarted afterwards, so one test can call this several times, each
			// from the same state.
			const quorel::testing::ChildOutput out = quorel::testing::RunWithLog(
				[&]
				{
					// A failed ASSERT returns from the body alone, so the cleanup and the exit
					// code below still happen.
					body();
					pads.clear();
					source.Shutdown();
					// Failures recorded in the child do not reach the parent's test result, so the
					// exit code carries them and the parent checks it.
					return ::testing::Test::HasFailure() ? 1 : 0;
				});
			EXPECT_EQ(out.exitCode, 0) << out.output;
			return out.output;
		}

		// Members are destroyed in reverse order: the pads before the source, and the source
		// before the settings and the mutex it was given.
		std::mutex settings_mutex;
		MemorySettingsInterface settings;
		SDLInputSource source;
		std::vector<std::unique_ptr<VirtualPad>> pads;
	};

	TEST_F(SDLSourceTest, PadsAreNumberedByFreePlayerAndReportedAsTheyComeAndGo)
	{
		const std::string log = InChild(
			[&]
			{
				ASSERT_TRUE(Start());
				ASSERT_TRUE(source.IsInitialized());
				EXPECT_THAT(PlugAndPoll(Gamepad("Pad A")), ElementsAre("connected SDL-0 Pad A"));
				// Instance ids are handed out by SDL inside the child, so they are printed for the
				// parent to find in the output and build the expected log lines from.
				std::printf("pad A is %d\n", pads[0]->id);
				EXPECT_THAT(PlugAndPoll(Gamepad("Pad B")), ElementsAre("connected SDL-1 Pad B"));

				// Pad B keeps player 1 when pad A goes. Numbers are not closed up, which leaves
				// the gap at 0 for the next pad.
				pads[0]->unplug();
				EXPECT_THAT(Poll(), ElementsAre(fmt::format("disconnected {:#x} SDL-0", DeviceKeyBits(0))));

				// SDL numbers the third pad 1, which pad B holds; 0 is free.
				VirtualPad& c = Plug(Gamepad("Pad C"));
				// Set before the first poll, so the source already sees the wanted number 1 when
				// it opens the pad.
				c.setPlayerIndex(1);
				std::printf("pad C is %d\n", c.id);
				EXPECT_THAT(Settle(), ElementsAre("connected SDL-0 Pad C"));

				// The same instance again is refused, and the pad open before keeps working.
				SDL_Event again{};
				again.type = SDL_CONTROLLERDEVICEADDED;
				// In an added event SDL2 puts the device index in this field, whereas removal
				// events carry the instance id.
				again.cdevice.which = c.deviceIndex();
				SDL_PushEvent(&again);
				EXPECT_THAT(Poll(), IsEmpty());
				EXPECT_EQ(SDLInputSourceTestAccess::Controllers(source), 2u);
				c.button(SDL_CONTROLLER_BUTTON_START, true);
				EXPECT_THAT(Poll(), ElementsAre("SDL-0 Button 6 = 1", "  generic 20"));

				// The list follows the order of opening, not the player number: pad B was opened
				// before pad C took the free 0. Shutdown below reports the disconnections in the
				// same order.
				EXPECT_EQ(source.EnumerateDevices(),
					(std::vector<std::pair<std::string, std::string>>{{"SDL-1", "Pad B"}, {"SDL-0", "Pad C"}}));
				source.Shutdown();
				EXPECT_FALSE(source.IsInitialized());
				EXPECT_THAT(TakeEvents(),
					ElementsAre(fmt::format("disconnected {:#x} SDL-1", DeviceKeyBits(1)),
						fmt::format("disconnected {:#x} SDL-0", DeviceKeyBits(0))));
				// Shutdown ended the joystick subsystem together with the virtual devices, so the
				// pad objects give theirs up before SDL starts again.
				for (auto& pad : pads)
					pad->abandon();
				// Stopped, it can start again.
				EXPECT_TRUE(Start());
			});
		const auto id = [&log](const char* pad)
		{
			// The text "pad A is " has 9 characters, so the id runs from at + 9 to the end of the
			// line. For "pad A is 12" that yields "12". A missing line yields "?", which makes the
			// log checks below fail readably.
			const size_t at = log.find(fmt::format("pad {} is ", pad));
			return at == std::string::npos ? std::string("?") : log.substr(at + 9, log.find('\n', at) - at - 9);
		};
		const std::string id_a = id("A"), id_c = id("C");
		EXPECT_THAT(log, HasSubstr("SDLInputSource: Gamepad " + id_a + " inserted\n"));
		EXPECT_THAT(log, HasSubstr("SDLInputSource: Opened gamepad 0 (instance id " + id_a + ", player id 0): Pad A\n"));
		EXPECT_THAT(log, HasSubstr("SDLInputSource: Gamepad 0 has 6 axes and 15 buttons\n"));
		EXPECT_THAT(log, HasSubstr("SDLInputSource: Rumble is supported on 'Pad A' via gamepad\n"));
		EXPECT_THAT(log, HasSubstr("SDLInputSource: Gamepad " + id_a + " removed\n"));
		// The number after "Controller" is SDL's device index, not the player: with pad A gone,
		// pad B is index 0 and pad C index 1.
		EXPECT_THAT(log,
			HasSubstr("SDLInputSource: Controller 1 (joystick " + id_c +
				") returned player ID 1, which is invalid or in use. Using ID 0 instead.\n"));
		// The refusal names player 1, the number SDL holds for pad C, although the source runs
		// that pad as player 0.
		EXPECT_THAT(
			log, HasSubstr("SDLInputSource: Controller 1, instance " + id_c + ", player 1 already connected, ignoring.\n"));
	}

	TEST_F(SDLSourceTest, GamepadEventsCarryTheirGenericInputs)
	{
		ASSERT_TRUE(Start());
		VirtualPad& pad = Plug(Gamepad("Pad"));
		Settle();

		// The range of an SDL axis is uneven, yet both ends must arrive as exactly -1 and 1.
		// Positive values are divided by 32767, so 16384 below becomes about 0.50002 and not 0.5.
		pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
		EXPECT_THAT(Poll(), ElementsAre("SDL-0 Axis 0 = -1", "  generic 8/6")) << "joystick axis 0 is mapped";
		pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
		EXPECT_THAT(Poll(), ElementsAre("SDL-0 Axis 0 = 1", "  generic 8/6"));
		pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, 16384);
		EXPECT_THAT(Poll(), ElementsAre(fmt::format("SDL-0 Axis 3 = {}", 16384 / 32767.0f), "  generic 10/12"));
		// A trigger moves one way, so its generic pair has 0 in the negative place.
		pad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
		EXPECT_THAT(Poll(), ElementsAre("SDL-0 Axis 5 = 1", "  generic 0/25"));

		struct Case
		{
			int button;
			int generic;
		};
		// The key's code is SDL's own button number. SDL also sends a joystick event for the same
		// press. The exact lists show that it adds no second line, and that releases are reported
		// just like presses.
		for (const Case c : {Case{SDL_CONTROLLER_BUTTON_A, 17}, {SDL_CONTROLLER_BUTTON_B, 16}, {SDL_CONTROLLER_BUTTON_BACK, 19},
				 {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 22}, {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 2}})
		{
			pad.button(c.button, true);
			EXPECT_THAT(
				Poll(), ElementsAre(fmt::format("SDL-0 Button {} = 1", c.button), fmt::format("  generic {}", c.generic)));
			pad.button(c.button, false);
			EXPECT_THAT(
				Poll(), ElementsAre(fmt::format("SDL-0 Button {} = 0", c.button), fmt::format("  generic {}", c.generic)));
		}
	}

	TEST_F(SDLSourceTest, AGamepadsUnmappedJoystickElementsArriveAsRawOnes)
	{
		ASSERT_TRUE(Start());
		VirtualPad& pad = Plug(MappedPad());
		Settle();
		ASSERT_EQ(SDLInputSourceTestAccess::Controllers(source), 1u);
		// Without a gamepad handle everything below would arrive as raw input, so the test stops
		// here if the mapping was not applied.
		ASSERT_NE(SDLInputSourceTestAccess::Controller(source, 0).gamepad, nullptr) << "mapped by the shipped database";

		// Raw axes are numbered after the gamepad's six, so axis 6 becomes 6 + 6 = 12. Raw buttons
		// start at 26, so button 15 becomes 26 + 15 = 41. The offsets keep a raw element from
		// sharing a key with a mapped one, and raw elements have no generic line.
		pad.axis(6, -32768);
		EXPECT_THAT(Poll(), ElementsAre("SDL-0 Axis 12 = -1"));
		pad.button(15, true);
		EXPECT_THAT(Poll(), ElementsAre("SDL-0 Button 41 = 1"));
		// Button 1 is mapped, so it arrives once as gamepad button 1 and not again as raw button
		// 27.
		pad.button(1, true);
		EXPECT_THAT(Poll(), ElementsAre("SDL-0 Button 1 = 1", "  generic 16"));
		// The d-pad is the hat: the pad's buttons, never its hat.
		pad.hat(0, SDL_HAT_UP);
		EXPECT_THAT(Poll(), ElementsAre("SDL-0 Button 11 = 1", "  generic 1"));
		pad.axis(1, 32767);
		EXPECT_THAT(Poll(), ElementsAre("SDL-0 Axis 1 = 1", "  generic 5/7"));
	}

	TEST_F(SDLSourceTest, RawJoysticksReportButtonsAxesAndHatDirections)
	{
		std::string log = InChild(
			[&]
			{
				ASSERT_TRUE(Start());
				EXPECT_THAT(PlugAndPoll(RawStick()), ElementsAre("connected SDL-0 Raw Stick"));
				VirtualPad& stick = *pads[0];

				// The raw offsets hold for plain joysticks too: button 2 is 26 + 2 = 28, and axis
				// 1 further down is 6 + 1 = 7.
				stick.button(2, true);
				EXPECT_THAT(Poll(), ElementsAre("SDL-0 Button 28 = 1"));
				// SDL2 sends an axis's resting value ahead of its first movement.
				stick.axis(1, 1000);
				Poll();
				stick.axis(1, -32768);
				EXPECT_THAT(Poll(), ElementsAre("SDL-0 Axis 7 = -1"));
				stick.axis(1, 32767);
				EXPECT_THAT(Poll(), ElementsAre("SDL-0 Axis 7 = 1"));

				// Each hat direction is a key of its own: up is 0, right 1, down 2 and left 3. A
				// new hat position is compared with the last one, and a line appears just for the
				// directions that changed, in code order.
				stick.hat(0, SDL_HAT_UP);
				EXPECT_THAT(Poll(), ElementsAre("SDL-0 Hat 0 = 1"));
				stick.hat(0, SDL_HAT_RIGHT);
				EXPECT_THAT(Poll(), ElementsAre("SDL-0 Hat 0 = 0", "SDL-0 Hat 1 = 1"));
				stick.hat(0, SDL_HAT_CENTERED);
				EXPECT_THAT(Poll(), ElementsAre("SDL-0 Hat 1 = 0"));
				stick.hat(0, SDL_HAT_RIGHTUP);
				EXPECT_THAT(Poll(), ElementsAre("SDL-0 Hat 0 = 1", "SDL-0 Hat 1 = 1"));
				// Going from right-up to left-down changes all four directions: the two held ones
				// are released and the two others pressed.
				stick.hat(0, SDL_HAT_LEFTDOWN);
				EXPECT_THAT(Poll(), ElementsAre("SDL-0 Hat 0 = 0", "SDL-0 Hat 1 = 0", "SDL-0 Hat 2 = 1", "SDL-0 Hat 3 = 1"));

				EXPECT_TRUE(source.EnumerateMotors().empty());
				EXPECT_EQ(source.GetControllerLayout(0), InputLayout::Unknown);
				// What is held is let go as the stick goes.
				stick.unplug();
				// Releases come before the disconnection, so a binding is not left held by a
				// device that has gone. Hat directions 0 and 1 were let go earlier and are not
				// released twice.
				EXPECT_THAT(Poll(),
					ElementsAre("SDL-0 Axis 7 = 0", "SDL-0 Button 28 = 0", "SDL-0 Hat 2 = 0", "SDL-0 Hat 3 = 0",
						fmt::format("disconnected {:#x} SDL-0", DeviceKeyBits(0))));
			});
		// SDL answers -1 for a joystick that was given no player number, and the source then takes
		// the lowest free one.
		EXPECT_THAT(log, HasSubstr("returned player ID -1, which is invalid or in use. Using ID 0 instead.\n"));
		EXPECT_THAT(log, HasSubstr("SDLInputSource: Opened joystick 0 (instance id "));
		EXPECT_THAT(log, HasSubstr("SDLInputSource: Joystick 0 has 2 axes, 4 buttons and 1 hats\n"));
		EXPECT_THAT(log, HasSubstr("SDLInputSource: Rumble is not supported on 'Raw Stick'\n"));
		EXPECT_THAT(log, HasSubstr(" removed\n"));
		EXPECT_THAT(log, Not(HasSubstr("SDLInputSource: Gamepad"))) << "a raw joystick is never called a gamepad";
	}

	TEST_F(SDLSourceTest, GamepadRumbleSendsBothLevelsOnce)
	{
		ASSERT_TRUE(Start());
		VirtualPad& pad = Plug(Gamepad("Pad"));
		Poll();
		EXPECT_EQ(source.EnumerateMotors(),
			(std::vector<InputBindingKey>{Key(0, InputElementKind::Motor, 0), Key(0, InputElementKind::Motor, 1)}));

		// Opening the pad may have sent a rumble of its own, so counting starts from here.
		pad.rumbles.clear();
		// Levels are scaled by 65535 and cut to whole numbers: 0.5 gives 32767 and, in the next
		// call, 0.25 gives 16383. Code 0 is the large motor and code 1 the small one. An update of
		// one motor resends the other's stored level, here 0.
		source.UpdateMotorState(Key(0, InputElementKind::Motor, 1), 0.5f);
		EXPECT_THAT(pad.rumbles, ElementsAre(VirtualPad::Rumble{0, 32767}));
		source.UpdateMotorState(Key(0, InputElementKind::Motor, 0), Key(0, InputElementKind::Motor, 1), 1.0f, 0.25f);
		EXPECT_THAT(pad.rumbles, ElementsAre(VirtualPad::Rumble{0, 32767}, VirtualPad::Rumble{65535, 16383})) << "one update";
		// Out-of-range intensities are held to the motor's range; other keys, devices and codes do nothing.
		source.UpdateMotorState(Key(0, InputElementKind::Motor, 0), Key(0, InputElementKind::Motor, 1), 7.0f, -1.0f);
		EXPECT_EQ(pad.rumbles.back(), (VirtualPad::Rumble{65535, 0}));
		const size_t sent = pad.rumbles.size();
		// Three updates that must reach no motor: a key that is not a motor, a player without a
		// pad, and a motor code past the two that exist.
		source.UpdateMotorState(Key(0, InputElementKind::Button, 0), 1.0f);
		source.UpdateMotorState(Key(3, InputElementKind::Motor, 0), 1.0f);
		source.UpdateMotorState(Key(0, InputElementKind::Motor, 2), 1.0f);
		EXPECT_EQ(pad.rumbles.size(), sent);
	}

	// A scripted haptic device: what each call answers, and every call recorded in the events.
	struct FakeHaptic
	{
		// The table holds plain function pointers, whose lambdas cannot capture, so the scripted
		// answers are statics. Each case sets all three, and -1 as the effect id plays a failed
		// creation.
		static inline int effect_id = -1;
		static inline bool rumble_supported = false;
		static inline bool open = true;

		// Any non-null address serves as the handle. It is no real SDL_Haptic and must be passed
		// to nothing but the functions of this table.
		static SDL_Haptic* Device() { return reinterpret_cast<SDL_Haptic*>(&effect_id); }
		// The entries are matched to the members of HapticFunctions by position. A member added
		// there needs its lambda at the same place here.
		static constexpr SDLInputCompat::HapticFunctions kFunctions = {
			[](SDL_Joystick*) { return open ? Device() : nullptr; },
			[](SDL_Haptic*) { g_events.push_back("haptic close"); },
			[](SDL_Haptic*, SDL_HapticEffect* effect)
			{
				g_events.push_back(fmt::format("haptic create type={} length={}", effect->type, effect->leftright.length));
				return effect_id;
			},
			[](SDL_Haptic*, int id, SDL_HapticEffect* effect)
			{
				g_events.push_back(fmt::format("haptic update {} type={} length={} large={} small={}", id, effect->type,
					effect->leftright.length, effect->leftright.large_magnitude, effect->leftright.small_magnitude));
				return true;
			},
			[](SDL_Haptic*, int id, u32 iterations)
			{
				g_events.push_back(
					fmt::format("haptic run {} {}", id, iterations == SDL_HAPTIC_INFINITY ? "infinity" : "finite"));
				return true;
			},
			[](SDL_Haptic*, int id)
			{
				g_events.push_back(fmt::format("haptic stop effect {}", id));
				return true;
			},
			[](SDL_Haptic*) { return rumble_supported; },
			[](SDL_Haptic*)
			{
				g_events.push_back("haptic init rumble");
				return true;
			},
			[](SDL_Haptic*, float strength, u32 length)
			{
				// Four decimals, the same as in the expected lines, so that float rounding cannot
				// make equal strengths look different.
				g_events.push_back(fmt::format("haptic play {:.4f} {}", strength, length));
				return true;
			},
			[](SDL_Haptic*)
			{
				g_events.push_back("haptic stop rumble");
				return true;
			},
		};
	};

	TEST_F(SDLSourceTest, HapticRumbleByEffectBySimpleRumbleOrNone)
	{
		struct Case
		{
			const char* name;
			bool open;
			int effect_id;
			bool rumble_supported;
			std::vector<std::string> opening;
			std::vector<InputBindingKey> motors;
			std::vector<std::string> log;
		};
		// The cases walk down the source's choices. It first tries to create a left/right effect
		// (type 4), then asks for simple rumble, and closes the device if neither works. The last
		// case cannot open the device, so its id 3 and its rumble support are never asked for. In
		// each case the haptic calls come before the connected notice.
		const std::vector<Case> cases = {
			{"left/right effect", true, 3, false, {"haptic create type=4 length=1000", "connected SDL-0 Haptic Pad"},
				{Key(0, InputElementKind::Motor, 0), Key(0, InputElementKind::Motor, 1)},
				{"SDLInputSource: Rumble is supported on 'Haptic Pad' via haptic\n"}},
			{"simple rumble", true, -1, true,
				{"haptic create type=4 length=1000", "haptic init rumble", "connected SDL-0 Haptic Pad"},
				{Key(0, InputElementKind::Haptic, 0)},
				{"SDLInputSource: Failed to create haptic left/right effect: ",
					"SDLInputSource: Rumble is supported on 'Haptic Pad' via haptic\n"}},
			{"no rumble", true, -1, false, {"haptic create type=4 length=1000", "haptic close", "connected SDL-0 Haptic Pad"}, {},
				{"SDLInputSource: No haptic rumble supported: ", "SDLInputSource: Rumble is not supported on 'Haptic Pad'\n"}},
			{"no haptic device", false, 3, true, {"connected SDL-0 Haptic Pad"}, {},
				{"SDLInputSource: Rumble is not supported on 'Haptic Pad'\n"}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			const std::string log = InChild(
				[&]
				{
					FakeHaptic::open = c.open;
					FakeHaptic::effect_id = c.effect_id;
					FakeHaptic::rumble_supported = c.rumble_supported;
					// Installed before Start and inside the child, so the pad is opened with the
					// scripted table and the parent never sees it.
					SDLInputCompat::SetHapticFunctions(&FakeHaptic::kFunctions);
					ASSERT_TRUE(Start());
					VirtualPad::Desc desc = Gamepad("Haptic Pad");
					desc.rumble = false; // no gamepad rumble: the haptic device is asked
					Plug(desc);
					// Settle would drop the haptic lines, so this polls once and removes just the
					// axis and generic lines.
					std::vector<std::string> events = Poll();
					std::erase_if(events,
						[](const std::string& e) { return e.rfind("SDL-0 Axis", 0) == 0 || e.rfind("  generic", 0) == 0; });
					EXPECT_EQ(events, c.opening);
					EXPECT_EQ(source.EnumerateMotors(), c.motors);

					const InputBindingKey large = Key(0, InputElementKind::Motor, 0);
					const InputBindingKey small = Key(0, InputElementKind::Motor, 1);
					// The branches follow the same order as the source's choice at opening:
					// effect, simple rumble, nothing.
					if (c.effect_id >= 0 && c.open)
					{
						// The effect is created with length 1000 but updated to 65535 and run
						// without end, so rumble lasts until an update says otherwise. Both levels
						// at 0 stop the effect instead of playing an empty one.
						source.UpdateMotorState(large, small, 1.0f, 0.5f);
						EXPECT_THAT(TakeEvents(),
							ElementsAre("haptic update 3 type=4 length=65535 large=65535 small=32767", "haptic run 3 infinity"));
						source.UpdateMotorState(large, small, 0.0f, 0.0f);
						EXPECT_THAT(TakeEvents(), ElementsAre("haptic stop effect 3"));
					}
					else if (c.rumble_supported && c.open)
					{
						// Simple rumble has a single strength, while the two levels are still
						// stored apart. 0.25 plays 16383, then 0.75 on the small motor plays
						// 49151. Setting the first level to 0 plays 49151 again because the small
						// one still stands, and the stop comes once both are 0.
						source.UpdateMotorState(Key(0, InputElementKind::Haptic, 0), 0.25f);
						source.UpdateMotorState(small, 0.75f);
						source.UpdateMotorState(Key(0, InputElementKind::Haptic, 0), 0.0f);
						source.UpdateMotorState(small, 0.0f);
						EXPECT_THAT(TakeEvents(),
							ElementsAre(fmt::format("haptic play {:.4f} 65535", 16383 / 65535.0f),
								fmt::format("haptic play {:.4f} 65535", 49151 / 65535.0f),
								fmt::format("haptic play {:.4f} 65535", 49151 / 65535.0f), "haptic stop rumble"))
							<< "the larger of the two levels";
					}
					else
					{
						source.UpdateMotorState(large, small, 1.0f, 1.0f);
						EXPECT_THAT(TakeEvents(), IsEmpty());
					}
					pads[0]->unplug();
					std::vector<std::string> closing = Poll();
					// In the "no rumble" case the device was closed during opening, so unplugging
					// must not close it a second time.
					const bool kept = c.open && (c.effect_id >= 0 || c.rumble_supported);
					EXPECT_EQ(std::count(closing.begin(), closing.end(), "haptic close"), kept ? 1 : 0)
						<< "the device goes with its pad";
					// The table is taken out after the pad has gone, so the fake handle never
					// meets another table.
					SDLInputCompat::SetHapticFunctions(nullptr);
				});
			for (const std::string& line : c.log)
				EXPECT_THAT(log, HasSubstr(line));
		}
	}

	TEST_F(SDLSourceTest, PlayerColoursFromTheSettings)
	{
		struct Case
		{
			const char* text;
			u32 player;
			u32 colour;
		};
		// The text is read as hexadecimal digits without a prefix, up to the first other
		// character. "00FF00zz" therefore still gives 00FF00, and "0x00ff00" stops at the x and
		// gives 0. Text with no leading digit, or a number too large like "ffffffffff", gives the
		// player's default. Player 4 gets 0 whatever the text says.
		for (const Case c : {Case{"00ff00", 2, 0x00FF00}, {"#00ff00", 2, 0x008000}, {"", 2, 0x008000}, {"00FF00zz", 2, 0x00FF00},
				 {"0x00ff00", 2, 0x0}, {"ffffffffff", 0, 0x000080}, {"00ff00", 3, 0x00FF00}, {"00ff00", 4, 0}})
		{
			EXPECT_EQ(SDLInputSource::ParseRGBForPlayerId(c.text, c.player), c.colour) << c.text << " player " << c.player;
		}

		settings.SetStringValue("SDLExtra", "Player1LED", "123456");
		settings.SetStringValue("SDLExtra", "Player4LED", "ffffff");
		EXPECT_EQ(SDLInputSource::GetRGBForPlayerId(settings, 0), 0x000080u) << "the default";
		EXPECT_EQ(SDLInputSource::GetRGBForPlayerId(settings, 1), 0x123456u);
		EXPECT_EQ(SDLInputSource::GetRGBForPlayerId(settings, 3), 0x808000u);
		// Player4LED is set to ffffff above, but the key is not used for a player past 3.
		EXPECT_EQ(SDLInputSource::GetRGBForPlayerId(settings, 4), 0u);
		SDLInputSource::ResetRGBForAllPlayers(settings);
		EXPECT_FALSE(settings.ContainsValue("SDLExtra", "Player1LED"));
		EXPECT_TRUE(settings.ContainsValue("SDLExtra", "Player4LED")) << "players above 3 have no key";
	}

	TEST_F(SDLSourceTest, LEDsTakeThePlayersColourAndFollowSettingsReloads)
	{
		// Written before Start, so the colour is already known when the pad of player 2 opens.
		settings.SetStringValue("SDLExtra", "Player2LED", "00ff00");
		ASSERT_TRUE(Start());
		VirtualPad::Desc lit = Gamepad("Lit Pad");
		lit.led = true;
		VirtualPad& zero = Plug(lit);
		Poll();
		EXPECT_THAT(zero.leds, ElementsAre(VirtualPad::Colour{0x00, 0x00, 0x80}));
		VirtualPad& two = Plug(lit);
		// The number has to be set before the poll, because the colour is chosen from the player
		// number as the pad opens.
		two.setPlayerIndex(2);
		Poll();
		EXPECT_THAT(two.leds, ElementsAre(VirtualPad::Colour{0x00, 0xFF, 0x00}));
		VirtualPad& five = Plug(lit);
		five.setPlayerIndex(5);
		Poll();
		EXPECT_THAT(five.leds, IsEmpty()) << "no colour above player 3";
		VirtualPad& dark = Plug(Gamepad("Dark Pad"));
		Poll();
		// The dark pad has no LED but must still open, so a missing light does not turn a
		// controller away.
		EXPECT_EQ(SDLInputSourceTestAccess::Controllers(source), 4u);

		// A changed colour reaches the open pad of that player without a restart; unchanged ones are not sent.
		settings.SetStringValue("SDLExtra", "Player0LED", "#bad");
		settings.SetStringValue("SDLExtra", "Player2LED", "ff0000");
		Update();
		// No notices means that no pad was closed and opened again for the new colours.
		EXPECT_THAT(TakeEvents(), IsEmpty());
		// "#bad" cannot be read and falls back to the default 000080, which is what this pad
		// already shows, so nothing is sent.
		EXPECT_THAT(zero.leds, ElementsAre(VirtualPad::Colour{0x00, 0x00, 0x80}));
		EXPECT_THAT(two.leds, ElementsAre(VirtualPad::Colour{0x00, 0xFF, 0x00}, VirtualPad::Colour{0xFF, 0x00, 0x00}));
		EXPECT_THAT(five.leds, IsEmpty());
		EXPECT_THAT(dark.leds, IsEmpty());
	}

	TEST_F(SDLSourceTest, OnlyADriverSwitchRestartsSDL)
	{
		// One of the user's hints, set to "0" before the start to show that the source does not
		// overwrite it with a value of its own.
		settings.SetStringValue("SDLHints", "SDL_JOYSTICK_HIDAPI_PS3", "0");
		ASSERT_TRUE(Start());
		EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_RAWINPUT"), "0");
		EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_ENHANCED_REPORTS"), "auto");
		EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_HIDAPI_PS5_PLAYER_LED"), "1");
		EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_HIDAPI_WII"), "1");
		EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_HIDAPI_PS3"), "0") << "the user's hints come last";
		EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_IOKIT"), "1");
		EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_MFI"), "1");
		EXPECT_THAT(PlugAndPoll(Gamepad("Pad A")), ElementsAre("connected SDL-0 Pad A"));
		EXPECT_THAT(PlugAndPoll(RawStick()), ElementsAre("connected SDL-1 Raw Stick"));

		settings.SetStringValue("SDLHints", "SDL_JOYSTICK_HIDAPI_PS3", "1");
		settings.SetStringValue("SDLHints", "SDL_TEST_EXTRA_HINT", "on");
		Update();
		// Changed hints alone leave the pads open. A restart would drop every controller, which a
		// plain settings reload must not do.
		EXPECT_THAT(TakeEvents(), IsEmpty());
		EXPECT_EQ(SDLInputSourceTestAccess::Controllers(source), 2u);
		EXPECT_EQ(SDL_GetHint("SDL_TEST_EXTRA_HINT"), nullptr) << "hints wait for the next start";

		// This setting picks the joystick driver, which takes effect when SDL starts. The update
		// therefore shuts down and starts again, and the waiting hints are applied on the way.
		settings.SetBoolValue("InputSources", "SDLRawInput", true);
		Update();
		EXPECT_THAT(TakeEvents(),
			ElementsAre(fmt::format("disconnected {:#x} SDL-0", DeviceKeyBits(0)),
				fmt::format("disconnected {:#x} SDL-1", DeviceKeyBits(1))));
		EXPECT_TRUE(source.IsInitialized());
		EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_RAWINPUT"), "1");
		EXPECT_STREQ(SDL_GetHint("SDL_TEST_EXTRA_HINT"), "on");
		EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_HIDAPI_PS3"), "1");

		// The virtual pads went with SDL's joystick subsystem; found again, they are reported again.
		for (auto& pad : pads)
			pad->abandon();
		// The old pad objects no longer have a device behind them. The new ones get players 0 and
		// 1, since the restart freed both numbers.
		pads.clear();
		EXPECT_THAT(PlugAndPoll(Gamepad("Pad A")), ElementsAre("connected SDL-0 Pad A"));
		EXPECT_THAT(PlugAndPoll(RawStick()), ElementsAre("connected SDL-1 Raw Stick"));
	}

	TEST_F(SDLSourceTest, ControllerDatabaseFromTheUserFolderFromResourcesOrMissing)
	{
		std::ifstream shipped(kShippedDB);
		int shipped_lines = 0;
		// SDL loads just the lines for its own platform, so just the Linux lines count. The sum at
		// the end also needs each of them to carry a GUID that SDL does not know yet, because a
		// known one is replaced and adds nothing.
		for (std::string line; std::getline(shipped, line);)
			shipped_lines += line.find("platform:Linux,") != std::string::npos;
		ASSERT_GT(shipped_lines, 0);

		const auto mappings = [](const std::string& log)
		{
			const std::string tail = " gamepad mappings are loaded.\n";
			const size_t end = log.find(tail);
			EXPECT_NE(end, std::string::npos) << log;
			// Steps back from the fixed text to the space before the number: in "... 512 gamepad
			// mappings are loaded." it cuts out "512".
			const size_t begin = log.rfind(' ', end - 1) + 1;
			return std::stoi(log.substr(begin, end - begin));
		};
		const auto opens_mapped_pad_as_gamepad = [this]
		{
			ASSERT_TRUE(Start());
			Plug(MappedPad());
			Poll();
			ASSERT_EQ(SDLInputSourceTestAccess::Controllers(source), 1u);
			const bool gamepad = SDLInputSourceTestAccess::Controller(source, 0).gamepad != nullptr;
			// The answer is found in the child, so it is printed for the parent to check against
			// the log.
			std::printf("mapped pad is a %s\n", gamepad ? "gamepad" : "joystick");
		};

		const std::string from_resources = InChild(opens_mapped_pad_as_gamepad);
		EXPECT_THAT(from_resources, HasSubstr("SDLInputSource: Using Controller DB from resources.\n"));
		EXPECT_THAT(from_resources, HasSubstr("mapped pad is a gamepad\n"));

		// Moved and not copied, so the resources folder has no database left and the mapping can
		// come from the user folder alone.
		std::filesystem::rename(tmp / "resources" / "game_controller_db.txt", tmp / "data" / "game_controller_db.txt");
		const std::string from_user = InChild(opens_mapped_pad_as_gamepad);
		EXPECT_THAT(from_user,
			HasSubstr("SDLInputSource: Using Controller DB from user directory: '" +
				(tmp / "data" / "game_controller_db.txt").string() + "'\n"));
		EXPECT_THAT(from_user, HasSubstr("mapped pad is a gamepad\n"));

		std::filesystem::remove(tmp / "data" / "game_controller_db.txt");
		const std::string missing = InChild(opens_mapped_pad_as_gamepad);
		EXPECT_THAT(missing, HasSubstr("SDLInputSource: Controller DB not found, it should be named 'game_controller_db.txt'\n"));
		// The pad still opens without a database. It falls back to a plain joystick and is not
		// refused.
		EXPECT_THAT(missing, HasSubstr("mapped pad is a joystick\n"));

		// The run without a database counts SDL's built-in mappings, and the difference is what
		// the shipped file adds.
		EXPECT_EQ(mappings(from_resources), mappings(missing) + shipped_lines);
		EXPECT_EQ(mappings(from_user), mappings(from_resources));
	}

	TEST_F(SDLSourceTest, SDLsLogArrivesAtInfoAndDeveloperLevels)
	{
		const std::string log = InChild(
			[&]
			{
				ASSERT_TRUE(Start());
				Log::SetConsoleOutputLevel(LOGLEVEL_INFO);
				SDL_LogWarn(SDL_LOG_CATEGORY_INPUT, "warned %d", 1);
				SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "informed");
				SDL_LogDebug(SDL_LOG_CATEGORY_APPLICATION, "debugged");
				// Called directly, past SDL's own priority filter, so this checks that the
				// callback itself compares detail messages with the console level.
				SDLLogCallback(nullptr, SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_DEBUG, "detail at info level");
				Log::SetConsoleOutputLevel(LOGLEVEL_DEV);
				SDLLogCallback(nullptr, SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_VERBOSE, "detail at developer level");
			});
		EXPECT_THAT(log, HasSubstr("SDL: warned 1\n"));
		EXPECT_THAT(log, HasSubstr("SDL: informed\n"));
		EXPECT_THAT(log, Not(HasSubstr("debugged"))) << "SDL passes info and above";
		EXPECT_THAT(log, Not(HasSubstr("detail at info level")));
		EXPECT_THAT(log, HasSubstr("SDL: detail at developer level\n"));
	}

	TEST_F(SDLSourceTest, AWaitingPlayerReloadsTheBindingsOnceItsPadOpens)
	{
		ASSERT_TRUE(Start());
		// Player 1 waits for its pad. Pad A takes player 0, which is not on the list, so it must
		// leave the list alone.
		SDLInputSourceTestAccess::Pending(source) = {1};
		EXPECT_THAT(PlugAndPoll(Gamepad("Pad A")), ElementsAre("connected SDL-0 Pad A"));
		Plug(Gamepad("Pad B"));
		std::vector<std::string> events = Poll();
		// Key lines begin with "SDL-" and generic ones with two spaces. The connected notice
		// merely contains "SDL-1", so it stays, and so does the reload line that Settle would have
		// dropped.
		std::erase_if(events, [](const std::string& e) { return e.rfind("SDL-", 0) == 0 || e.rfind("  ", 0) == 0; });
		// The reload comes before the notice, so the bindings are already up to date when the host
		// hears of the pad.
		EXPECT_THAT(events, ElementsAre("reload force=true", "connected SDL-1 Pad B"));
		EXPECT_THAT(SDLInputSourceTestAccess::Pending(source), IsEmpty());
		EXPECT_THAT(PlugAndPoll(Gamepad("Pad C")), ElementsAre("connected SDL-2 Pad C"));
	}

	TEST_F(SDLSourceTest, LayoutAndSixaxisFollowThePadsType)
	{
		ASSERT_TRUE(Start());
		struct Case
		{
			const char* name;
			std::uint16_t vendor, product;
			int axes, buttons;
			InputLayout layout;
			bool sixaxis;
		};
		// Vendor and product decide the type that SDL reports, and the layout follows from it.
		// Sixaxis needs both the PS3 type and the wide set of 16 axes: the PS3 pad with 6 axes
		// fails on the count, and the PS4 pad with 16 on the type.
		const Case cases[] = {
			{"PS4 Pad", 0x054c, 0x09cc, 6, 15, InputLayout::Playstation, false},
			{"PS3 Pad", 0x054c, 0x0268, 16, 11, InputLayout::Playstation, true},
			{"PS3 Pad Short", 0x054c, 0x0268, 6, 11, InputLayout::Playstation, false},
			{"PS4 Wide Pad", 0x054c, 0x09cc, 16, 11, InputLayout::Playstation, false},
			{"Switch Pad", 0x057e, 0x2009, 6, 15, InputLayout::Nintendo, false},
			{"Xbox Pad", 0x045e, 0x02ea, 6, 15, InputLayout::Xbox, false},
			{"Plain Pad", 0, 0, 6, 15, InputLayout::Xbox, false},
		};
		for (const Case& c : cases)
		{
			VirtualPad::Desc desc = Gamepad(c.name);
			desc.vendor = c.vendor;
			desc.product = c.product;
			desc.axes = c.axes;
			desc.buttons = c.buttons;
			Plug(desc);
			Poll();
			// Pads of earlier cases stay plugged in, so the one just opened is the last in the
			// list and has the next free player number.
			const size_t last = SDLInputSourceTestAccess::Controllers(source) - 1;
			const SDLInputSource::ControllerData& controller = SDLInputSourceTestAccess::Controller(source, last);
			EXPECT_EQ(source.GetControllerLayout(static_cast<u32>(controller.player_id)), c.layout) << c.name;
			EXPECT_EQ(SDLInputSource::IsControllerSixaxis(controller), c.sixaxis) << c.name;
		}
		EXPECT_EQ(source.GetControllerLayout(40), InputLayout::Unknown);
	}

	// SDL2 answers 0 for success where the source expects true: each call read the right way round.
	TEST_F(SDLSourceTest, SDL2ResultsReadTheRightWayRound)
	{
		// This test calls the compat layer without a source, so it starts the subsystems itself
		// and has to end them on its last line.
		ASSERT_TRUE(SDLInputCompat::InitSubsystems());
		for (const int result : {0, -1})
		{
			VirtualPad::Desc desc = Gamepad("Answering Pad");
			desc.led = true;
			// The pad's callbacks answer this value, so both rounds run the same calls, once as
			// SDL2's success and once as its failure.
			desc.callbackResult = result;
			VirtualPad pad(desc);
			SDL_GameController* gamepad = SDLInputCompat::OpenGamepad(pad.deviceIndex());
			ASSERT_NE(gamepad, nullptr);
			EXPECT_EQ(SDLInputCompat::RumbleGamepad(gamepad, 1, 2, 100), result == 0);
			EXPECT_EQ(SDLInputCompat::SetGamepadLED(gamepad, 1, 2, 3), result == 0);
			EXPECT_EQ(SDLInputCompat::GamepadHasRGBLED(gamepad), std::optional<bool>(true));
			// True in the round where rumble calls fail as well: the probe reports what the pad is
			// able to do, not the result of a call.
			EXPECT_TRUE(SDLInputCompat::ProbeGamepadRumble(gamepad));
			SDLInputCompat::CloseGamepad(gamepad);
		}
		VirtualPad::Desc still = Gamepad("Still Pad");
		still.rumble = false;
		VirtualPad pad(still);
		SDL_GameController* gamepad = SDLInputCompat::OpenGamepad(pad.deviceIndex());
		EXPECT_FALSE(SDLInputCompat::ProbeGamepadRumble(gamepad)) << "SDL2 takes a rumble of nothing without asking the pad";
		EXPECT_EQ(SDLInputCompat::GamepadHasRGBLED(gamepad), std::optional<bool>(false));
		SDLInputCompat::CloseGamepad(gamepad);

		// An empty optional means that the question could not be answered, which differs from a
		// pad that answers false.
		EXPECT_EQ(SDLInputCompat::GamepadHasRGBLED(nullptr), std::nullopt);
		EXPECT_EQ(SDLInputCompat::GetGamepadBindings(nullptr), std::nullopt);
		EXPECT_GT(SDLInputCompat::CountGamepadMappings().value_or(0), 0);

		const SDLInputCompat::HapticFunctions& sdl = SDLInputCompat::SDLHapticFunctions();
		SDL_HapticEffect effect{};
		EXPECT_EQ(sdl.open_from_joystick(pad.joystick), nullptr) << "a virtual pad has no haptic device";
		// Creation keeps SDL2's number, since it returns an effect id on success and -1 on
		// failure. The other calls below are turned into true or false.
		EXPECT_EQ(sdl.create_effect(nullptr, &effect), -1);
		EXPECT_FALSE(sdl.update_effect(nullptr, 0, &effect));
		EXPECT_FALSE(sdl.run_effect(nullptr, 0, 1));
		EXPECT_FALSE(sdl.stop_effect(nullptr, 0));
		// Taken straight as a bool, -1 would read as true and a failed query as support for
		// rumble.
		EXPECT_FALSE(sdl.rumble_supported(nullptr)) << "SDL2 answers -1";
		EXPECT_FALSE(sdl.init_rumble(nullptr));
		EXPECT_FALSE(sdl.play_rumble(nullptr, 1.0f, 1));
		EXPECT_FALSE(sdl.stop_rumble(nullptr));
		// The pad object outlives the next line, so its device has to be detached while the
		// joystick subsystem is still running.
		pad.unplug();
		SDLInputCompat::QuitSubsystems();
	}

	TEST(SDLInputCompatTest, GamepadTypesAndLabels)
	{
		using T = SDLInputCompat::GamepadType;
		struct TypeCase
		{
			SDL_GameControllerType sdl2;
			T type;
		};
		// Controllers without a type of their own here, including those SDL cannot name, count as
		// Standard. Unknown is kept for a missing gamepad, as the null check after the loop shows.
		for (const TypeCase c : {TypeCase{SDL_CONTROLLER_TYPE_UNKNOWN, T::Standard}, {SDL_CONTROLLER_TYPE_VIRTUAL, T::Standard},
				 {SDL_CONTROLLER_TYPE_AMAZON_LUNA, T::Standard}, {SDL_CONTROLLER_TYPE_GOOGLE_STADIA, T::Standard},
				 {SDL_CONTROLLER_TYPE_NVIDIA_SHIELD, T::Standard}, {SDL_CONTROLLER_TYPE_XBOX360, T::Xbox360},
				 {SDL_CONTROLLER_TYPE_XBOXONE, T::XboxOne}, {SDL_CONTROLLER_TYPE_PS3, T::PS3}, {SDL_CONTROLLER_TYPE_PS4, T::PS4},
				 {SDL_CONTROLLER_TYPE_PS5, T::PS5}, {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO, T::SwitchPro},
				 {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT, T::JoyConLeft},
				 {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT, T::JoyConRight},
				 {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR, T::JoyConPair}})
		{
			EXPECT_EQ(SDLInputCompat::GamepadTypeFromSDL2(c.sdl2), c.type) << c.sdl2;
		}
		EXPECT_EQ(SDLInputCompat::RealGamepadType(nullptr), T::Unknown);

		using L = SDLInputCompat::ButtonLabel;
		struct LabelCase
		{
			T type;
			// The positions match SDL's button numbers 0 to 3, so the face index below serves both
			// as the button and as the place in this array.
			std::array<L, 4> south_east_west_north;
		};
		for (const LabelCase c : {LabelCase{T::PS3, {L::Cross, L::Circle, L::Square, L::Triangle}},
				 {T::PS5, {L::Cross, L::Circle, L::Square, L::Triangle}}, {T::SwitchPro, {L::B, L::A, L::Y, L::X}},
				 {T::JoyConPair, {L::B, L::A, L::Y, L::X}}, {T::XboxOne, {L::A, L::B, L::X, L::Y}},
				 {T::Standard, {L::A, L::B, L::X, L::Y}}, {T::Unknown, {L::Unknown, L::Unknown, L::Unknown, L::Unknown}}})
		{
			for (int face = 0; face < 4; face++)
				EXPECT_EQ(SDLInputCompat::LabelForType(c.type, face), c.south_east_west_north[face])
					<< static_cast<int>(c.type) << "/" << face;
			// Start is not a face button and has no label for any type, even for those whose four
			// faces are known.
			EXPECT_EQ(SDLInputCompat::LabelForType(c.type, SDL_CONTROLLER_BUTTON_START), L::Unknown);
		}
	}

} // namespace
