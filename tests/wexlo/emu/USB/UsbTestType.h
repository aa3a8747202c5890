// What the USB entry layer's tests build on: a device type registered only by them, whose devices
// are the scripted test device, and a fixture that leaves the registry, the configuration, the host
// settings and the bus empty after each test.
#pragma once

#include "UsbTestRig.h"

#include "common/MemorySettingsInterface.h"
#include "wexlo/config/InputBindingInfo.h"
#include "wexlo/StateWrapper.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/Host.h"
#include "wexlo/config/SettingInfo.h"
#include "wexlo/emu/USB/USB.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace usbtest
{

	inline constexpr s32 kTypeIndex = 3;

	inline constexpr const char* kSubtypes[] = {"Plain", "Fast"};
	inline constexpr InputBindingInfo kBindings[] = {
		{"Fire", "Fire", nullptr, InputBindingInfo::Type::Button, 0},
		{"Steer", "Steer", nullptr, InputBindingInfo::Type::Axis, 1},
	};
	inline constexpr SettingInfo kSettings[] = {
		{SettingInfo::Type::Integer, "Speed", "Speed", "", "2", "0", "9", "1", nullptr, nullptr, nullptr, 1.0f},
	};

	// The host settings lock's mutex, found while nothing holds it.
	inline std::mutex* SettingsMutex()
	{
		static std::mutex* const mutex = Host::GetSettingsLock().mutex();
		return mutex;
	}

	// True when another thread cannot take the host settings lock at this moment.
	inline bool SettingsLockHeld()
	{
		std::mutex* const mutex = SettingsMutex();
		bool held = false;
		std::thread probe(
			[&]
			{
				std::unique_lock<std::mutex> attempt(*mutex, std::try_to_lock);
				held = !attempt.owns_lock();
			});
		probe.join();
		return held;
	}

	class TestType;

	// A scripted device that its type can find again and that frees itself when the port lets it go.
	struct OwnedDevice : TestDevice
	{
		TestType* type = nullptr;
		u32 port = 0;
		u32 subtype = 0;
		float binds[2] = {};
	};

	inline OwnedDevice* Owned(USBDevice* dev)
	{
		return static_cast<OwnedDevice*>(TestDevice::From(dev));
	}

	class TestType final : public UsbDeviceType
	{
	public:
		const char* Name() const override { return "Test Device"; }
		const char* TypeName() const override { return "Test"; }
		const char* IconName() const override { return "T"; }
		std::span<const char* const> SubTypes() const override { return kSubtypes; }
		std::span<const InputBindingInfo> Bindings(u32 subtype) const override
		{
			return std::span<const InputBindingInfo>(kBindings).first(subtype == 1 ? 2 : 1);
		}
		std::span<const SettingInfo> Settings(u32 subtype) const override
		{
			return subtype == 1 ? std::span<const SettingInfo>(kSettings) : std::span<const SettingInfo>();
		}
		USBDevice* CreateDevice(SettingsInterface& si, u32 port, u32 subtype) const override
		{
			auto* self = const_cast<TestType*>(this);
			self->lock_held_in_create = SettingsLockHeld();
			self->created_speed = si.GetIntValue(USB::GetConfigSection(static_cast<int>(port)).c_str(), "Test_Speed", -1);
			if (refuse)
				return nullptr;
			auto* owned = new OwnedDevice();
			owned->type = self;
			owned->port = port;
			owned->subtype = subtype;
			owned->dev.ops.destroy = [](USBDevice* dev)
			{
				OwnedDevice* o = Owned(dev);
				o->type->destroyed++;
				o->type->cancels_before_destroy += o->cancels;
				delete o;
			};
			self->created++;
			self->last = owned;
			return &owned->dev;
		}
		float GetBindingValue(USBDevice* dev, u32 bind_index) const override
		{
			return bind_index < 2 ? Owned(dev)->binds[bind_index] : -1.0f;
		}
		void SetBindingValue(USBDevice* dev, u32 bind_index, float value) const override
		{
			if (bind_index < 2)
				Owned(dev)->binds[bind_index] = value;
		}
		// The type's own part of the device block: the two bind values.
		bool Freeze(USBDevice* dev, StateWrapper& sw) const override
		{
			sw.Do(&Owned(dev)->binds[0]);
			sw.Do(&Owned(dev)->binds[1]);
			return !refuse_state;
		}
		void UpdateSettings(USBDevice* dev, SettingsInterface&) const override
		{
			auto* self = const_cast<TestType*>(this);
			self->updates.push_back({Owned(dev)->port, SettingsLockHeld()});
		}
		void InputDeviceConnected(USBDevice* dev, std::string_view id) const override
		{
			const_cast<TestType*>(this)->events.push_back("+" + std::string(id) + std::to_string(Owned(dev)->port));
		}
		void InputDeviceDisconnected(USBDevice* dev, std::string_view id) const override
		{
			const_cast<TestType*>(this)->events.push_back("-" + std::string(id) + std::to_string(Owned(dev)->port));
		}

		bool refuse = false;
		bool refuse_state = false;
		int created = 0;
		int destroyed = 0;
		int cancels_before_destroy = 0;
		int created_speed = 0;
		bool lock_held_in_create = false;
		OwnedDevice* last = nullptr;
		std::vector<std::pair<u32, bool>> updates; // (port, lock held)
		std::vector<std::string> events;
	};

	inline void Configure(u32 port, s32 type, u32 subtype = 0)
	{
		EmuConfig.USB.Ports[port].DeviceType = type;
		EmuConfig.USB.Ports[port].DeviceSubtype = subtype;
	}

	// Registry, configuration and host settings as each test leaves them: empty.
	class UsbBus : public testing::Test
	{
	protected:
		void SetUp() override
		{
			Configure(0, -1);
			Configure(1, -1);
			Host::Internal::SetBaseSettingsLayer(&host);
			SettingsMutex();
			IopIrq::ResetUsbRequests();
		}
		void TearDown() override
		{
			USBclose();
			RegisterDevice::Unregister(kTypeIndex);
			Host::Internal::SetBaseSettingsLayer(nullptr);
			Configure(0, -1);
			Configure(1, -1);
		}
		void Register() { RegisterDevice::Register(kTypeIndex, &type); }

		u32 Read(u32 offset) { return USBread32(kBase + offset); }
		void Write(u32 offset, u32 value) { USBwrite32(kBase + offset, value); }
		u32 RootPortStatus(int root) { return Read(OHCI::HcRhPortStatus0 + 4 * root); }

		MemorySettingsInterface host;
		TestType type;
	};

} // namespace usbtest
