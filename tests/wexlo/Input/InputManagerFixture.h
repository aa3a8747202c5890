// The input manager on recording fakes: pads, the VM's state, the on-screen interface's sinks (with
// scripted "taken" answers), a USB device type in port 0, a hotkey table, a fake clock and the fake SDL
// source. Every call the manager makes out lands in one ordered log.
#pragma once

#include "tests/wexlo/Input/FakeInputSource.h"

#include "common/MemorySettingsInterface.h"
#include "wexlo/Input/InputManager.h"
#include "wexlo/Input/InputManagerTables.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/LayeredSettingsInterface.h"
#include "wexlo/config/SettingInfo.h"
#include "wexlo/config/USBRegistry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace input_test
{

	// The calls the manager made, in order ("pad 0/6=0.3", "hotkey Test=1", "usb 0/1=0.5", "ui key K=1").
	inline std::vector<std::string> g_log;

	// Hands over the calls logged so far and leaves the log empty, so a test compares just the
	// calls made since its last look.
	inline std::vector<std::string> TakeLog()
	{
		return std::exchange(g_log, {});
	}

	// What the interface's sinks answer.
	struct UIAnswers
	{
		bool pointer = false;
		bool keyboard = false;
		bool generic = false;
		bool wheel = false;
		bool software_cursor = false;
	};
	// The sinks read these answers at the moment they are called, so a test can change one after
	// SetUp without installing anything again. SetUp puts them back to false.
	inline UIAnswers g_ui;

	// Time in nanoseconds. FakeClock returns it as it stands, so time does not move until a test
	// adds to it: g_now += SECOND / 2 is half a second.
	inline u64 g_now = 0;
	inline u64 FakeClock()
	{
		return g_now;
	}
	inline constexpr u64 SECOND = 1'000'000'000;

	inline bool g_running = true;
	inline bool g_valid_vm = true;

	// The pad kind of the tests (type 1): buttons, a half axis and a large and a small motor.
	using B = InputBindingInfo::Type;
	using G = GenericInputBinding;
	// The number in a row is the index of the binding and not its place in the table: Cross comes
	// first and has 6. The row with index 30 has null for its names, so code that walks the table
	// must cope with a binding without a name.
	inline constexpr InputBindingInfo PAD_BINDINGS[] = {
		{"Cross", "Cross", nullptr, B::Button, 6, G::Cross},
		{"Circle", "Circle", nullptr, B::Button, 5, G::Circle},
		{"Square", "Square", nullptr, B::Button, 7, G::Square},
		{"Triangle", "Triangle", nullptr, B::Button, 4, G::Triangle},
		{"L2", "L2", nullptr, B::HalfAxis, 11, G::L2},
		{"LLeft", "Left Stick Left", nullptr, B::HalfAxis, 21, G::LeftStickLeft},
		{"LRight", "Left Stick Right", nullptr, B::HalfAxis, 19, G::LeftStickRight},
		{nullptr, nullptr, nullptr, B::Button, 30, G::Unknown},
		{"LargeMotor", "Large Motor", nullptr, B::Motor, 0, G::LargeMotor},
	};
	// Type 2: one motor.
	inline constexpr InputBindingInfo SINGLE_MOTOR_BINDINGS[] = {
		{"Cross", "Cross", nullptr, B::Button, 0, G::Cross},
	};

	inline void HotkeyHandler(s32 state)
	{
		g_log.push_back(fmt::format("hotkey Test={}", state));
	}
	inline void OtherHotkeyHandler(s32 state)
	{
		g_log.push_back(fmt::format("hotkey Other={}", state));
	}
	// The row of nulls closes the table. NoHandler has a name but a null handler, so it differs
	// from the closing row by its texts alone.
	inline const HotkeyInfo COMMON_HOTKEYS[] = {
		{"TestHotkey", "Test", "Test Hotkey", &HotkeyHandler},
		{"NoHandler", "Test", "No Handler", nullptr},
		{nullptr, nullptr, nullptr, nullptr},
	};
	inline const HotkeyInfo GS_HOTKEYS[] = {
		{"OtherHotkey", "Graphics", "Other Hotkey", &OtherHotkeyHandler},
		{nullptr, nullptr, nullptr, nullptr},
	};

	// A USB device type with one binding of each kind the manager reads.
	class TestUsbType final : public UsbDeviceType
	{
	public:
		static constexpr InputBindingInfo BINDINGS[] = {
			{"Fire", "Fire", nullptr, B::Button, 0, G::Unknown},
			{"Steer", "Steer", nullptr, B::Axis, 1, G::Unknown},
			{"Rumble", "Rumble", nullptr, B::Motor, 2, G::Unknown},
			{"Aim", "Aim", nullptr, B::Pointer, 3, G::Unknown},
			{"Keys", "Keys", nullptr, B::Keyboard, 10, G::Unknown},
		};
		const char* Name() const override { return "Test Device"; }
		const char* TypeName() const override { return "testdev"; }
		const char* IconName() const override { return nullptr; }
		std::span<const char* const> SubTypes() const override { return {}; }
		std::span<const InputBindingInfo> Bindings(u32) const override { return BINDINGS; }
		std::span<const SettingInfo> Settings(u32) const override { return {}; }
		// Gives no device; the fixture hands the registry a pointer of its own through
		// SetPortDevice instead.
		USBDevice* CreateDevice(SettingsInterface&, u32, u32) const override { return nullptr; }
		float GetBindingValue(USBDevice*, u32) const override { return 0.0f; }
		// Logs the index and the value, "usb 1=0.5" for Steer at one half. The device pointer must
		// stay unused here, since the fixture passes one with no object behind it.
		void SetBindingValue(USBDevice*, u32 bind_index, float value) const override
		{
			g_log.push_back(fmt::format("usb {}={:g}", bind_index, value));
		}
		bool Freeze(USBDevice*, StateWrapper&) const override { return true; }
		void UpdateSettings(USBDevice*, SettingsInterface&) const override {}
		void InputDeviceConnected(USBDevice*, std::string_view identifier) const override
		{
			g_log.push_back(fmt::format("usb connected {}", identifier));
		}
		void InputDeviceDisconnected(USBDevice*, std::string_view identifier) const override
		{
			g_log.push_back(fmt::format("usb disconnected {}", identifier));
		}
	};

	// The lambdas capture nothing and work on the globals above, so they hold no tie to a fixture
	// object that has since gone.
	inline void InstallFakeServices()
	{
		using namespace InputManager::Internal;
		// Types 1 and 2 are known and other types answer nullopt. The macro call logs its state as
		// a word, "macro 0/1=true", while pad values are written as numbers.
		SetPadServices({
			[](Pad::ControllerType type) -> std::optional<PadControllerInfo>
			{
				if (static_cast<int>(type) == 1)
					return PadControllerInfo{PAD_BINDINGS, 1};
				if (static_cast<int>(type) == 2)
					return PadControllerInfo{SINGLE_MOTOR_BINDINGS, 2};
				return std::nullopt;
			},
			[](u32 pad, u32 index, float value) { g_log.push_back(fmt::format("pad {}/{}={:g}", pad, index, value)); },
			[](InputBindingKey&, u32 pad, u32 macro, bool state)
			{ g_log.push_back(fmt::format("macro {}/{}={}", pad, macro, state)); },
		});
		SetVMServices({[] { return g_valid_vm; }, [] { return g_running; }, {}});
		// The sinks go in by position. Those for pointer, wheel, key and generic input log before
		// they answer, so a call the interface turns down shows in the log too. The cursor query
		// at the end is not logged.
		SetUISinks({
			[](InputBindingKey key, float value)
			{
				g_log.push_back(fmt::format("ui pointer {}={:g}", key.code(), value));
				return g_ui.pointer;
			},
			[](InputBindingKey key, float value)
			{
				g_log.push_back(fmt::format("ui wheel {}={:g}", key.code(), value));
				return g_ui.wheel;
			},
			[](InputBindingKey key, float value)
			{
				g_log.push_back(fmt::format("ui key {}={:g}", key.code(), value));
				return g_ui.keyboard;
			},
			[](GenericInputBinding generic, InputLayout layout, float value, u32 device)
			{
				g_log.push_back(fmt::format(
					"ui generic {}/{}={:g} dev {:#x}", static_cast<int>(generic), static_cast<int>(layout), value, device));
				return g_ui.generic;
			},
			[](GenericInputBinding negative, GenericInputBinding positive, InputLayout, float value, u32 device)
			{
				g_log.push_back(fmt::format(
					"ui axis {}/{}={:g} dev {:#x}", static_cast<int>(negative), static_cast<int>(positive), value, device));
			},
			[](u32) { return g_ui.software_cursor; },
		});
		SetHotkeyTables(COMMON_HOTKEYS, GS_HOTKEYS, nullptr);
		SetClock(&FakeClock);
	}

	inline InputBindingKey SDLButton(u32 code, u32 device = 0)
	{
		InputBindingKey key;
		key.set_source(InputSourceType::SDL).set_device(device).set_element(InputElementKind::Button).set_code(code);
		return key;
	}

	// Polarity is left at its zero value, which is Positive.
	inline InputBindingKey SDLAxis(u32 code)
	{
		InputBindingKey key;
		key.set_source(InputSourceType::SDL).set_element(InputElementKind::Axis).set_code(code);
		return key;
	}

	// Sets no device or element. Keys compare by all their bits, so another value in one of those
	// fields would make a different key.
	inline InputBindingKey KeyboardKey(u32 code)
	{
		InputBindingKey key;
		key.set_source(InputSourceType::Keyboard).set_code(code);
		return key;
	}

	inline InputBindingKey PointerKey(InputElementKind element, u32 code)
	{
		InputBindingKey key;
		key.set_source(InputSourceType::Pointer).set_element(element).set_code(code);
		return key;
	}

	// A settings stack of five memory layers (the base layer last) and the manager on the fakes. Pad 1 is
	// of the test kind, the others are unplugged and the multitaps off; port 0 holds the test USB type.
	class InputManagerTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			g_log.clear();
			g_ui = {};
			g_now = 100 * SECOND;
			g_running = true;
			g_valid_vm = true;
			InstallFakeServices();
			for (int i = 0; i < LayeredSettingsInterface::NUM_LAYERS; i++)
				layered.SetLayer(static_cast<LayeredSettingsInterface::Layer>(i), &layers[i]);
			// EmuConfig is global and may hold what an earlier test left, so the ports are filled
			// before the first one gets type 1.
			EmuConfig.Pad.Ports.fill(Pad::ControllerType::NotConnected);
			EmuConfig.Pad.Ports[0] = static_cast<Pad::ControllerType>(1);
			EmuConfig.Pad.MultitapPort1 = false;
			EmuConfig.Pad.MultitapPort2 = false;
			RegisterDevice::Register(TEST_USB_INDEX, &usb_type);
			// The registry passes the device on to its type and never reads it.
			USB::Internal::SetPortDevice(0, &usb_type, reinterpret_cast<USBDevice*>(usb_device_storage));
		}

		// Runs while the members are still alive, which the clean-up needs: the port and the
		// registry let go of usb_type, and the stack of its layers, before those objects are
		// destroyed. The fake SDL source leaves its slot later, in the destructor of sdl.
		void TearDown() override
		{
			USB::Internal::SetPortDevice(0, nullptr, nullptr);
			RegisterDevice::Unregister(TEST_USB_INDEX);
			for (int i = 0; i < LayeredSettingsInterface::NUM_LAYERS; i++)
				layered.SetLayer(static_cast<LayeredSettingsInterface::Layer>(i), nullptr);
			// Empty tables for whatever runs next in this process.
			MemorySettingsInterface empty;
			InputManager::ReloadBindings(empty, empty, empty, false, false);
			InputManager::RemoveHook();
			InputManager::Internal::SetClock(nullptr);
		}

		MemorySettingsInterface& Base() { return layers[LayeredSettingsInterface::LAYER_BASE]; }

		// The one stack serves as all three settings arguments. A test calls this after it has
		// written its bindings to a layer.
		void Reload() { InputManager::ReloadBindings(layered, layered, layered, false, false); }

		static constexpr s32 TEST_USB_INDEX = 7;
		// Gives the port a device pointer that is not null, without building a device.
		alignas(16) unsigned char usb_device_storage[16] = {};
		ScopedFakeSDLSource sdl;
		TestUsbType usb_type;
		// Declared before layered, which points into it, so the layers outlive the stack.
		std::array<MemorySettingsInterface, LayeredSettingsInterface::NUM_LAYERS> layers;
		LayeredSettingsInterface layered;
	};

} // namespace input_test
