// Polling, vibration and sources: pointer movement through speed, inertia, scale and dead zone, the
// wheel and the USB pointer; motor updates, the pause and the refresh on a fake clock; the SDL source's
// lifecycle, the device list and the device notices.
#include "tests/wexlo/Input/InputManagerFixture.h"

#include "tests/common/log_capture.h"
#include "wexlo/Host.h"

#include <gmock/gmock.h>

#include <limits>

using namespace input_test;
using testing::ElementsAre;

// Puts the notice the manager sends to the host into the shared log, where its order against the
// USB notices can be checked.
void Host::OnInputDeviceConnected(std::string_view identifier, std::string_view device_name)
{
	g_log.push_back(fmt::format("host connected {} {}", identifier, device_name));
}

void Host::OnInputDeviceDisconnected(InputBindingKey key, std::string_view identifier)
{
	// Logs the device number taken from the key beside the text name, so both ways of naming the
	// device are checked: device 3 gives "3 SDL-3".
	g_log.push_back(fmt::format("host disconnected {} {}", key.device(), identifier));
}

namespace
{

	class InputPolling : public InputManagerTest
	{
	protected:
		// Empties the log before polling, so the returned lines belong to this one poll and not to
		// a reload or an earlier event.
		std::vector<std::string> Poll()
		{
			TakeLog();
			InputManager::PollSources();
			return TakeLog();
		}

		// Hands the list over and leaves it empty, so each check sees just the updates sent since
		// the one before.
		std::vector<std::pair<InputBindingKey, float>> TakeMotorUpdates() { return std::exchange(sdl->motor_updates, {}); }

		// The device number is left unset, which matches SDL-0; code 0 is the large motor and 1
		// the small one. A key for another device needs set_device as well.
		static InputBindingKey Motor(u32 code)
		{
			InputBindingKey key;
			key.set_source(InputSourceType::SDL).set_element(InputElementKind::Motor).set_code(code);
			return key;
		}
	};

	TEST_F(InputPolling, PointerMovementFollowsSpeedInertiaScaleAndDeadZone)
	{
		MemorySettingsInterface& si = Base();
		si.SetStringList("Pad1", "LRight", {"Pointer-0/X+"});
		si.SetStringList("Pad1", "LLeft", {"Pointer-0/Y-"});
		si.SetFloatValue("Pad", "PointerXSpeed", 100.0f); // 0.05 a unit
		// A dead zone of 0.2 leaves a scale of 0.8: a value other than 0 is multiplied by 0.8 and
		// moved 0.2 further in its own direction, while 0 stays 0.
		si.SetFloatValue("Pad", "PointerXDeadZone", 20.0f);
		si.SetFloatValue("Pad", "PointerInertia", 50.0f);
		si.SetStringValue("USB1", "Type", "testdev");
		si.SetStringList("USB1", "testdev_Aim", {"Pointer-0"});
		Reload();
		EXPECT_EQ(sdl->polls, 0);

		// 30 units: 1.5 clamped to 1 leaves (1.5 - 1) x 0.5 for later; 1 x 0.8 + 0.2 = 1. The USB pointer
		// gets the raw movement at its first bind index plus the axis.
		InputManager::Internal::AccumulatePointerMovement(0, 10.0f);
		// Movements between two polls add up: 10 + 20 = 30 units, and 30 x 0.05 = 1.5.
		InputManager::Internal::AccumulatePointerMovement(0, 20.0f);
		EXPECT_THAT(Poll(), ElementsAre("pad 0/19=1", "usb 3=30"));
		EXPECT_EQ(sdl->polls, 1) << "the SDL source is polled first";
		// No movement: the residual 0.25 gives 0.25 x 0.8 + 0.2.
		EXPECT_THAT(Poll(), ElementsAre("pad 0/19=0.4"));
		// The 0.25 lay within the limit and left no residual of its own, so the axis is reported
		// at 0 once.
		EXPECT_THAT(Poll(), ElementsAre("pad 0/19=0")) << "back to rest";
		EXPECT_THAT(Poll(), ElementsAre()) << "an unchanged value is not reported";
		// -10 units: -0.5 x 0.8 - 0.2 reaches the positive half as 0.
		InputManager::Internal::AccumulatePointerMovement(0, -10.0f);
		// The axis goes from 0 to -0.6, which is a change, so its event goes out although the
		// positive half gets 0 again.
		EXPECT_THAT(Poll(), ElementsAre("pad 0/19=0", "usb 3=-10"));

		// Y at the default speed 0.02 and dead zone 0.2: -25 units gives -0.5 x 0.8 - 0.2 = -0.6, while X
		// goes from -0.6 back to rest.
		InputManager::Internal::AccumulatePointerMovement(1, -25.0f);
		// The Y- binding passes -0.6 on as 0.6. The USB index is the pointer's first bind, 3, plus
		// 1 for Y.
		EXPECT_THAT(Poll(), ElementsAre("pad 0/19=0", "pad 0/21=0.6", "usb 4=-25"));
	}

	TEST_F(InputPolling, WheelMovementTheInterfaceTakesGoesNowhereElse)
	{
		// WheelY is axis 3 in the calls below, which makes it bind 3 + 3 = 6 of the USB pointer.
		Base().SetStringList("Pad1", "LRight", {"Pointer-0/WheelY+"});
		Base().SetStringValue("USB1", "Type", "testdev");
		Base().SetStringList("USB1", "testdev_Aim", {"Pointer-0"});
		Reload();

		g_ui.wheel = true;
		InputManager::Internal::AccumulatePointerMovement(3, 2.0f);
		// The poll uses up the movement even when the interface takes it: the next poll shows 2,
		// not 4.
		EXPECT_THAT(Poll(), ElementsAre("ui wheel 3=2"));
		g_ui.wheel = false;
		InputManager::Internal::AccumulatePointerMovement(3, 2.0f);
		EXPECT_THAT(Poll(), ElementsAre("ui wheel 3=2", "pad 0/19=1", "usb 6=2")) << "clamped to 1 for the bindings";
		// Unlike X, the wheel carries nothing over: 2 was clamped to 1, and the value after it is
		// 0.
		EXPECT_THAT(Poll(), ElementsAre("pad 0/19=0")) << "no movement asks nothing of the interface";
	}

	TEST_F(InputPolling, CombinedMotorsSendOncePauseAndRefresh)
	{
		// Both texts name one key, so the pair is combined and one update serves both motors.
		Base().SetStringValue("Pad1", "LargeMotor", "SDL-0/LargeMotor");
		Base().SetStringValue("Pad1", "SmallMotor", "SDL-0/LargeMotor");
		Reload();
		const InputBindingKey large = Motor(0);

		InputManager::SetPadVibrationIntensity(0, 0.5f, 0.5f);
		InputManager::SetPadVibrationIntensity(0, 0.5f, 0.5f);
		EXPECT_THAT(TakeMotorUpdates(), ElementsAre(std::pair{large, 0.5f})) << "the same intensities again send nothing";
		InputManager::SetPadVibrationIntensity(0, 0.25f, 0.75f);
		EXPECT_THAT(TakeMotorUpdates(), ElementsAre(std::pair{large, 0.75f})) << "one key gets the larger";
		InputManager::SetPadVibrationIntensity(1, 1.0f, 1.0f);
		EXPECT_THAT(TakeMotorUpdates(), ElementsAre()) << "another pad";

		// The clock is a variable, so time passes just when the test moves it. Two quarter steps
		// lead from the last update to the half second at which a running motor is sent again.
		g_now += SECOND / 4;
		Poll();
		EXPECT_THAT(TakeMotorUpdates(), ElementsAre()) << "a quarter second is too soon for a refresh";
		g_now += SECOND / 4;
		Poll();
		EXPECT_THAT(TakeMotorUpdates(), ElementsAre(std::pair{large, 0.75f})) << "half a second after the update";

		InputManager::PauseVibration();
		// The pause sends a 0 for each motor of the pair, so a combined key gets it twice.
		EXPECT_THAT(TakeMotorUpdates(), ElementsAre(std::pair{large, 0.0f}, std::pair{large, 0.0f}));
		// These equal the stored intensities, so the call counts as no change and does not restart
		// the motor.
		InputManager::SetPadVibrationIntensity(0, 0.25f, 0.75f);
		EXPECT_THAT(TakeMotorUpdates(), ElementsAre()) << "the intensities were kept";
		g_running = false;
		Poll();
		EXPECT_THAT(TakeMotorUpdates(), ElementsAre()) << "nothing while paused";
		g_running = true;
		// The clock has not moved since the pause; the reset update time alone makes the refresh
		// due.
		Poll();
		EXPECT_THAT(TakeMotorUpdates(), ElementsAre(std::pair{large, 0.75f})) << "the pause reset the update time";

		// A reload stops the motors and forgets them.
		Reload();
		EXPECT_THAT(TakeMotorUpdates(), ElementsAre(std::pair{large, 0.0f}, std::pair{large, 0.0f}));
		// More than the half second has passed, so the silence shows that no intensity was left to
		// resend.
		g_now += SECOND;
		Poll();
		EXPECT_THAT(TakeMotorUpdates(), ElementsAre());
	}

	TEST_F(InputPolling, TwoKeysOfOneSourceAndASingleMotor)
	{
		Base().SetStringValue("Pad1", "LargeMotor", "SDL-0/LargeMotor");
		Base().SetStringValue("Pad1", "SmallMotor", "SDL-0/SmallMotor");
		// Pad 2 has one motor; the USB device's motor does not parse and has no source.
		EmuConfig.Pad.Ports[1] = static_cast<Pad::ControllerType>(2);
		Base().SetStringValue("Pad2", "Motor", "SDL-1/LargeMotor");
		Base().SetStringValue("USB1", "Type", "testdev");
		Base().SetStringList("USB1", "testdev_Rumble", {"SDL-0/Nothing"});
		Reload();
		const InputBindingKey large = Motor(0), small = Motor(1);
		InputBindingKey single = Motor(0);
		// Pad 2's motor is on SDL-1, and the key the source receives has to carry that device
		// number.
		single.set_device(1);

		InputManager::SetPadVibrationIntensity(0, 0.5f, 0.25f);
		EXPECT_THAT(TakeMotorUpdates(), ElementsAre(std::pair{large, 0.5f}, std::pair{small, 0.25f}));
		// The large motor stays at 0.5 but goes out again along with the small one. When the
		// motors have two sources, as in the next test, just the changed one is sent.
		InputManager::SetPadVibrationIntensity(0, 0.5f, 0.75f);
		EXPECT_THAT(TakeMotorUpdates(), ElementsAre(std::pair{large, 0.5f}, std::pair{small, 0.75f}))
			<< "one source: both at once";

		InputManager::SetPadVibrationIntensity(1, 0.3f, 0.9f);
		EXPECT_THAT(TakeMotorUpdates(), ElementsAre(std::pair{single, 0.3f})) << "the single motor follows the large intensity";
		// Just the small intensity moves, from 0.9 to 0.1, and a pad with one motor does not use
		// it.
		InputManager::SetPadVibrationIntensity(1, 0.3f, 0.1f);
		EXPECT_THAT(TakeMotorUpdates(), ElementsAre());

		// Index 8 is USB1, whose record has a null source, so the source has to be checked before
		// it is used.
		InputManager::SetPadVibrationIntensity(8, 1.0f, 1.0f);
		EXPECT_THAT(TakeMotorUpdates(), ElementsAre()) << "a motor without a source";

		// The refresh resends each running motor of its own.
		g_now += SECOND;
		Poll();
		EXPECT_THAT(TakeMotorUpdates(), ElementsAre(std::pair{large, 0.5f}, std::pair{small, 0.75f}, std::pair{single, 0.3f}));
	}

	TEST_F(InputPolling, MotorsOfTwoSourcesAreUpdatedEachWhenItsIntensityChanges)
	{
		// No binding text gives two sources to one pad, so the record is made here.
		FakeSDLSource other;
		InputManager::PadVibrationBinding pad;
		pad.pad_index = 2;
		pad.motors[0].binding = Motor(0);
		pad.motors[0].source = &*sdl;
		pad.motors[1].binding = Motor(1);
		pad.motors[1].source = &other;
		// The table gets a copy of the record, but the copy still points at the local source.
		InputManager::Internal::Tables().vibration.push_back(pad);

		InputManager::SetPadVibrationIntensity(2, 0.5f, 0.25f);
		InputManager::SetPadVibrationIntensity(2, 0.75f, 0.25f);
		// The first call raises both motors from 0; the second changes the large one alone.
		EXPECT_THAT(TakeMotorUpdates(), ElementsAre(std::pair{Motor(0), 0.5f}, std::pair{Motor(0), 0.75f}));
		EXPECT_THAT(other.motor_updates, ElementsAre(std::pair{Motor(1), 0.25f}))
			<< "the small motor did not change the second time";
		// other is destroyed when this test ends. A record left behind would keep a pointer to it,
		// and a reload stops the motors it finds in the table.
		InputManager::Internal::Tables().vibration.clear();
	}

	TEST_F(InputPolling, PointerMovementOfAnyMagnitudeIsTakenWithoutOverflow)
	{
		Base().SetStringList("Pad1", "LRight", {"Pointer-0/X+"});
		Reload();
		InputManager::Internal::AccumulatePointerMovement(0, 1e30f);
		EXPECT_THAT(Poll(), ElementsAre("pad 0/19=1")) << "the largest movement the accumulator holds, clamped";
		// NaN compares false with any limit, so a clamp made of comparisons does not catch it and
		// it needs a check of its own. The poll above emptied the accumulator, so 0 here means
		// that nothing was added.
		InputManager::Internal::AccumulatePointerMovement(0, std::numeric_limits<float>::quiet_NaN());
		EXPECT_EQ(InputManager::Internal::Pointer().accumulated[0].load(), 0) << "not a number is dropped";
	}

	TEST_F(InputPolling, TheSDLSourceIsMadeStartedAndShutDownAsTheSettingsSay)
	{
		// With the slot empty the manager has to call the factory; a source already in place would
		// be kept, and the counts below would not hold.
		ScopedFakeSDLSource slot{ScopedFakeSDLSource::Empty{}};
		FakeSDLSource* made = nullptr;
		int makes = 0;
		std::unique_lock<std::mutex>* lock_seen = nullptr;
		InputManager::Internal::SetSDLSourceFactory(
			[&]() -> std::unique_ptr<InputSource>
			{
				makes++;
				auto source = std::make_unique<FakeSDLSource>();
				// Marked as not running before it is handed over, so the reload sees a source it
				// still has to start.
				source->initialized = false;
				source->watched_lock = lock_seen;
				// The manager owns the object. This raw pointer is for looking at it and holds
				// while the object sits in its slot.
				made = source.get();
				return source;
			});

		std::mutex settings_mutex;
		std::unique_lock<std::mutex> lock(settings_mutex);
		// The factory reads lock_seen when it runs, so it has to be set before the first reload.
		lock_seen = &lock;
		MemorySettingsInterface si;
		si.SetBoolValue("InputSources", "SDL", false);
		InputManager::ReloadSources(si, lock);
		ASSERT_NE(made, nullptr);
		// The settings lock is held during Initialize and released for Shutdown, and the caller
		// must find it held again afterwards.
		EXPECT_THAT(made->calls, ElementsAre("Initialize:locked", "Shutdown:unlocked"))
			<< "started once, shut down in the same call";
		EXPECT_TRUE(lock.owns_lock());
		EXPECT_EQ(InputManager::Internal::GetInputSource(InputSourceType::SDL), made) << "the object stays in its slot";

		made->calls.clear();
		InputManager::ReloadSources(si, lock);
		EXPECT_THAT(made->calls, ElementsAre()) << "disabled and not running: nothing";
		si.DeleteValue("InputSources", "SDL");
		InputManager::ReloadSources(si, lock);
		// The second call finds the source running and passes the settings on instead of starting
		// it again.
		InputManager::ReloadSources(si, lock);
		EXPECT_THAT(made->calls, ElementsAre("Initialize:locked", "UpdateSettings:locked")) << "a missing key counts as enabled";
		EXPECT_EQ(makes, 1);

		// A source that fails to start is logged and kept.
		made->calls.clear();
		made->starts = false;
		// The source was running after the last reload. Clearing the flag makes the next reload
		// try to start it, and starts makes that attempt fail.
		made->initialized = false;
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[&]
			{
				InputManager::ReloadSources(si, lock);
				// The exit code carries out of the captured run whether the failed source is still
				// in its slot.
				return InputManager::Internal::GetInputSource(InputSourceType::SDL) == made ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0);
		EXPECT_THAT(child.output, testing::HasSubstr("(InputManager) Source 'SDL' failed to initialize."));
		// The factory captures locals of this test by reference, so it must not stay installed
		// after they are gone.
		InputManager::Internal::SetSDLSourceFactory({});
	}

	TEST_F(InputPolling, DevicesAndTheirNotices)
	{
		using Devices = InputManager::DeviceList;
		sdl->devices = {{"SDL-0", "Pad Pro"}};
		EXPECT_EQ(
			InputManager::EnumerateDevices(), (Devices{{"Keyboard", "Keyboard"}, {"Mouse", "Mouse"}, {"SDL-0", "Pad Pro"}}));
		// Keyboard and mouse are listed without any source; a source that is not running adds
		// nothing, the same as the empty slot below.
		sdl->initialized = false;
		EXPECT_EQ(InputManager::EnumerateDevices(), (Devices{{"Keyboard", "Keyboard"}, {"Mouse", "Mouse"}}));
		{
			ScopedFakeSDLSource none{ScopedFakeSDLSource::Empty{}};
			EXPECT_EQ(InputManager::EnumerateDevices(), (Devices{{"Keyboard", "Keyboard"}, {"Mouse", "Mouse"}}));
		}

		InputBindingKey device;
		device.set_source(InputSourceType::SDL).set_device(3);
		TakeLog();
		InputManager::OnInputDeviceConnected("SDL-3", "Pad Pro");
		InputManager::OnInputDeviceDisconnected(device, "SDL-3");
		// Without a valid VM the USB side is not told but the host still is, so the last notice
		// logs one line instead of two.
		g_valid_vm = false;
		InputManager::OnInputDeviceConnected("SDL-3", "Pad Pro");
		EXPECT_THAT(TakeLog(),
			ElementsAre("usb connected SDL-3", "host connected SDL-3 Pad Pro", "usb disconnected SDL-3",
				"host disconnected 3 SDL-3", "host connected SDL-3 Pad Pro"));

		// Nothing in this test has set a position for pointer 0, and it reads as the origin.
		EXPECT_EQ(InputManager::GetPointerAbsolutePosition(0), (std::pair{0.0f, 0.0f}));
	}

} // namespace
