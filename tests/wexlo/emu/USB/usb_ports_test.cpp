// The USB entry layer: the registry's answers with and without a device type, the ports' settings
// helpers, the devices the configuration plugs into the ports, and the controller reached only
// through the entry points.
#include "UsbTestType.h"

#include "../../../common/log_capture.h"

#include "common/MemorySettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "wexlo/config/InputBindingInfo.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/Host.h"
#include "wexlo/config/SettingInfo.h"
#include "wexlo/emu/USB/USB.h"
#include "wexlo/emu/USB/USBInternal.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace usbtest;
using namespace OHCI;

namespace
{

	// Runs the entry points against a test device type whose fields record creations,
	// destructions, updates and events. A bus test registers that type, points a port at it with
	// Configure and then calls USBopen, which makes the devices from EmuConfig and the host
	// settings. From there register writes set the controller up and USBasync moves its clock on,
	// with guest memory holding the descriptors and buffers. Later changes to EmuConfig reach the
	// devices through CheckForConfigChanges, which needs a copy taken before the change. Ports are
	// crossed throughout: port 0 sits on root port 1 and port 1 on root port 0. The settings tests
	// work on in-memory settings without opening the bus, and the last test reads a constant
	// printer table.
	class UsbPorts : public UsbBus
	{
	};

	// Keeps an absent key apart from one that holds a value, so a test can tell that a key was
	// deleted and not just blanked.
	std::optional<std::string> Value(const SettingsInterface& si, const char* section, const char* key)
	{
		std::string v;
		if (!si.GetStringValue(section, key, &v))
			return std::nullopt;
		return v;
	}

	TEST_F(UsbPorts, AnEmptyRegistryAnswersAsForAnUnknownType)
	{
		using Pair = std::pair<std::string, std::string>;
		std::vector<Pair> types;
		for (const auto& [name, display] : USB::GetDeviceTypes())
			types.emplace_back(name, display);
		EXPECT_EQ(types, (std::vector<Pair>{{"None", "Not Connected"}}));

		EXPECT_EQ(USB::DeviceTypeNameToIndex("None"), -1);
		// -1 is what the name "None" maps to, while 0 and 5 are indices with nothing registered;
		// the answer is the same for all three.
		for (s32 index : {-1, 0, 5})
			EXPECT_STREQ(USB::DeviceTypeIndexToName(index), "None") << index;
		EXPECT_STREQ(USB::GetDeviceSubtypeName("anything", 0), "Unknown");
		EXPECT_STREQ(USB::GetDeviceName("anything"), "Not Connected");
		EXPECT_TRUE(USB::GetDeviceSubtypes("anything").empty());
		EXPECT_TRUE(USB::GetDeviceBindings("anything", 0).empty());
		EXPECT_TRUE(USB::GetDeviceSettings("anything", 0).empty());

		// Port 2 lies past the two ports, and must get the same empty answer as an unoccupied one.
		for (u32 port : {0u, 1u, 2u})
		{
			EXPECT_EQ(USB::GetDeviceIconName(port), nullptr) << port;
			EXPECT_TRUE(USB::GetDeviceBindings(port).empty()) << port;
		}
		// With no device in the port the value has nowhere to go, so the read below gives 0 and
		// not the 1.0 just set.
		USB::SetDeviceBindValue(1, 3, 1.0f);
		EXPECT_EQ(USB::GetDeviceBindValue(1, 3), 0.0f);
		USB::InputDeviceConnected("SDL-0"); // no device to tell

		EXPECT_EQ(USB::GetConfigSubKey("type", "name"), "type_name");
		EXPECT_EQ(USB::GetConfigSection(0), "USB1");
		EXPECT_EQ(USB::GetConfigSection(1), "USB2");
	}

	TEST_F(UsbPorts, ARegisteredTypeIsFoundByIndexAndName)
	{
		Register();
		EXPECT_EQ(USB::DeviceTypeNameToIndex("Test"), kTypeIndex);
		EXPECT_EQ(USB::DeviceTypeNameToIndex("test"), -1) << "names match exactly";
		EXPECT_EQ(USB::DeviceTypeNameToIndex("Tes"), -1);
		EXPECT_STREQ(USB::DeviceTypeIndexToName(kTypeIndex), "Test");
		EXPECT_STREQ(USB::DeviceTypeIndexToName(0), "None");
		// "None" is always the first entry, so one registered type makes two and "Test" sits at
		// position 1 of the list, whatever its registry index is.
		ASSERT_EQ(USB::GetDeviceTypes().size(), 2u);
		EXPECT_STREQ(USB::GetDeviceTypes()[1].first, "Test");
		EXPECT_STREQ(USB::GetDeviceTypes()[1].second, "Test Device");
		EXPECT_STREQ(USB::GetDeviceName("Test"), "Test Device");
		EXPECT_STREQ(USB::GetDeviceSubtypeName("Test", 1), "Fast");
		// A subtype past the type's own names gives an empty string; "Unknown" is the answer for a
		// type that is not registered.
		EXPECT_STREQ(USB::GetDeviceSubtypeName("Test", 2), "");
		EXPECT_EQ(USB::GetDeviceBindings("Test", 1).size(), 2u);
		EXPECT_EQ(USB::GetDeviceSettings("Test", 1).size(), 1u);

		// A null entry is no type.
		RegisterDevice::Register(7, nullptr);
		EXPECT_STREQ(USB::DeviceTypeIndexToName(7), "None");
		EXPECT_EQ(USB::GetDeviceTypes().size(), 2u);
		RegisterDevice::Unregister(7);

		// The configuration stores the type by name and reads it back as its index.
		MemorySettingsInterface si;
		// Sections count from 1 and ports from 0, so "USB2" fills Ports[1].
		si.SetStringValue("USB2", "Type", "Test");
		si.SetUIntValue("USB2", "Test_subtype", 1);
		WexloConfig config;
		SettingsLoadWrapper wrap(si);
		config.USB.LoadSave(wrap);
		EXPECT_EQ(config.USB.Ports[1].DeviceType, kTypeIndex);
		EXPECT_EQ(config.USB.Ports[1].DeviceSubtype, 1u);
		// USB1 has no "Type" key at all, which loads as -1, the index that stands for no device.
		EXPECT_EQ(config.USB.Ports[0].DeviceType, -1);
	}

	TEST_F(UsbPorts, PortSettingsKeys)
	{
		MemorySettingsInterface si;
		EXPECT_EQ(USB::GetConfigDevice(si, 1), "None");
		EXPECT_EQ(USB::GetConfigSubType(si, 1, "Test"), 0u);
		USB::SetConfigDevice(si, 1, "Test");
		// The subtype's key carries the type name, here "Test_subtype", so a port can remember a
		// subtype per type. That is why asking for "Other" below gives 0 although the port has 4
		// stored for "Test".
		USB::SetConfigSubType(si, 1, "Test", 4);
		EXPECT_EQ(Value(si, "USB2", "Type"), "Test");
		EXPECT_EQ(Value(si, "USB2", "Test_subtype"), "4");
		EXPECT_EQ(USB::GetConfigDevice(si, 1), "Test");
		EXPECT_EQ(USB::GetConfigSubType(si, 1, "Test"), 4u);
		EXPECT_EQ(USB::GetConfigSubType(si, 1, "Other"), 0u);
		EXPECT_EQ(USB::GetConfigDevice(si, 0), "None");
	}

	TEST_F(UsbPorts, DefaultConfigurationLeavesOnlyNoDevice)
	{
		MemorySettingsInterface si;
		si.SetStringValue("USB1", "Type", "Test");
		si.SetStringValue("USB1", "Test_Fire", "Keyboard/A");
		si.SetUIntValue("USB2", "Test_subtype", 1);
		si.SetStringValue("Pad1", "Type", "DualShock2");
		// The two USB sections are emptied before "Type" is written: leftover bindings and
		// subtypes go even where the section had no "Type", as in USB2. Other sections stay as
		// they were.
		USB::SetDefaultConfiguration(&si);
		using KV = std::vector<std::pair<std::string, std::string>>;
		EXPECT_EQ(si.GetKeyValueList("USB1"), (KV{{"Type", "None"}}));
		EXPECT_EQ(si.GetKeyValueList("USB2"), (KV{{"Type", "None"}}));
		EXPECT_EQ(Value(si, "Pad1", "Type"), "DualShock2");
	}

	TEST_F(UsbPorts, ClearPortBindingsDeletesTheBindingsOfTheConfiguredType)
	{
		Register();
		MemorySettingsInterface si;
		si.SetStringValue("USB1", "Type", "Test");
		// Subtype 1 has both the Fire and the Steer binding, whereas subtype 0 has no Steer, so
		// the stored subtype matters for which keys count as bindings.
		si.SetUIntValue("USB1", "Test_subtype", 1);
		si.SetStringValue("USB1", "Test_Fire", "Keyboard/A");
		si.SetStringValue("USB1", "Test_Steer", "SDL-0/LeftX");
		si.SetStringValue("USB1", "Test_Speed", "5");
		si.SetStringValue("USB2", "Type", "Gone");
		si.SetStringValue("USB2", "Gone_Fire", "Keyboard/B");
		si.SetStringValue("USB2", "Test_Fire", "Keyboard/C");

		USB::ClearPortBindings(si, 0);
		USB::ClearPortBindings(si, 1);
		EXPECT_EQ(Value(si, "USB1", "Test_Fire"), std::nullopt);
		EXPECT_EQ(Value(si, "USB1", "Test_Steer"), std::nullopt);
		EXPECT_EQ(Value(si, "USB1", "Test_Speed"), "5") << "a setting is no binding";
		EXPECT_EQ(Value(si, "USB1", "Type"), "Test");
		EXPECT_EQ(Value(si, "USB2", "Gone_Fire"), "Keyboard/B") << "an unknown type deletes nothing";
		// "Test" is registered and Fire is one of its bindings, but the port is set to "Gone", and
		// the configured type alone decides what is deleted.
		EXPECT_EQ(Value(si, "USB2", "Test_Fire"), "Keyboard/C");
	}

	TEST_F(UsbPorts, CopyConfiguration)
	{
		Register();
		// The source: a registered type in USB1 (subtype 1, a setting, both bindings, Fire twice), an
		// unregistered one in USB2.
		MemorySettingsInterface src;
		src.SetStringValue("USB1", "Type", "Test");
		src.SetUIntValue("USB1", "Test_subtype", 1);
		src.SetIntValue("USB1", "Test_Speed", 7);
		src.SetStringList("USB1", "Test_Fire", {"Keyboard/A", "SDL-0/A"});
		src.SetStringValue("USB1", "Test_Steer", "SDL-0/LeftX");
		src.SetStringValue("USB1", "Unrelated", "x");
		src.SetStringValue("USB2", "Type", "Gone");
		src.SetUIntValue("USB2", "Gone_subtype", 2);
		src.SetStringValue("USB2", "Gone_Fire", "Keyboard/B");

		// The destination's leftovers that the copy must replace or delete.
		auto stale = []
		{
			// Built afresh for each case, so that what one copy wrote cannot pass for the result
			// of the next.
			MemorySettingsInterface dest;
			dest.SetStringValue("USB1", "Type", "Old");
			dest.SetIntValue("USB1", "Test_Speed", 1);
			dest.SetStringValue("USB1", "Test_Fire", "Keyboard/Z");
			dest.SetStringValue("USB1", "Test_Steer", "Keyboard/Y");
			// Differs from the source's 2 on purpose: a 9 after the copy proves that the key was
			// neither copied nor deleted.
			dest.SetStringValue("USB2", "Gone_subtype", "9");
			return dest;
		};
		using List = std::vector<std::string>;
		const struct
		{
			bool devices, bindings;
			// Expected destination values after the copy; nullopt means that the key must be
			// absent. The devices flag governs type, subtype and settings, the bindings flag Steer
			// and Fire. With bindings alone the destination keeps "Old" as its type yet receives
			// Test_Steer, so the binding names come from the source's type.
			std::optional<std::string> type1, subtype1, speed1, steer1, type2, subtype2;
			List fire1;
		} cases[] = {
			{true, true, "Test", "1", "7", "SDL-0/LeftX", "Gone", "9", {"Keyboard/A", "SDL-0/A"}},
			{true, false, "Test", "1", "7", "Keyboard/Y", "Gone", "9", {"Keyboard/Z"}},
			{false, true, "Old", std::nullopt, "1", "SDL-0/LeftX", std::nullopt, "9", {"Keyboard/A", "SDL-0/A"}},
			{false, false, "Old", std::nullopt, "1", "Keyboard/Y", std::nullopt, "9", {"Keyboard/Z"}},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "devices " << c.devices << " bindings " << c.bindings);
			MemorySettingsInterface dest = stale();
			USB::CopyConfiguration(&dest, src, c.devices, c.bindings);
			EXPECT_EQ(Value(dest, "USB1", "Type"), c.type1);
			EXPECT_EQ(Value(dest, "USB1", "Test_subtype"), c.subtype1);
			EXPECT_EQ(Value(dest, "USB1", "Test_Speed"), c.speed1);
			EXPECT_EQ(Value(dest, "USB1", "Test_Steer"), c.steer1);
			// Fire is bound twice in the source, so it is compared as a list; a copy through a
			// single string value would lose one of the two.
			EXPECT_EQ(dest.GetStringList("USB1", "Test_Fire"), c.fire1);
			// The copy goes by the keys the type declares, not by the whole section, so a key that
			// no type knows stays behind.
			EXPECT_EQ(Value(dest, "USB1", "Unrelated"), std::nullopt);
			EXPECT_EQ(Value(dest, "USB2", "Type"), c.type2);
			EXPECT_EQ(Value(dest, "USB2", "Gone_subtype"), c.subtype2) << "an unregistered type copies its name only";
			EXPECT_EQ(Value(dest, "USB2", "Gone_Fire"), std::nullopt);
		}

		// A source without "Type" deletes it, and the registered type's keys it lacks go too.
		MemorySettingsInterface bare;
		bare.SetStringValue("USB1", "Type", "Test");
		MemorySettingsInterface dest = stale();
		dest.SetStringValue("USB2", "Type", "Test");
		// The source names "Test" without a subtype, which reads as 0. This key is therefore
		// deleted as missing from the source, and the bindings and settings considered are those
		// of subtype 0: Fire goes, Steer and Speed stay.
		dest.SetStringValue("USB1", "Test_subtype", "1");
		USB::CopyConfiguration(&dest, bare, true, true);
		EXPECT_EQ(Value(dest, "USB2", "Type"), std::nullopt);
		EXPECT_EQ(Value(dest, "USB1", "Test_subtype"), std::nullopt);
		EXPECT_EQ(Value(dest, "USB1", "Test_Fire"), std::nullopt);
		EXPECT_EQ(Value(dest, "USB1", "Test_Steer"), "Keyboard/Y") << "subtype 0 has no Steer binding";
		EXPECT_EQ(Value(dest, "USB1", "Test_Speed"), "1") << "subtype 0 has no settings";
	}

	TEST_F(UsbPorts, AClosedBusTakesResetsRegisterAccessesAndClockStepsWithoutAController)
	{
		ASSERT_EQ(USB::Internal::GetController(), nullptr);
		USBreset();
		// Written to a closed bus, this must be dropped and not kept for later: after USBopen
		// below HcControl reads 0.
		USBwrite32(kBase + HcControl, HCFS_OPERATIONAL);
		USBasync(static_cast<u32>(kFrame));
		EXPECT_EQ(USBread32(kBase + HcRevision), 0u);
		EXPECT_EQ(usb_get_clock(), 0);

		// Opened afterwards, the controller starts from its own reset state.
		ASSERT_TRUE(USBopen());
		EXPECT_EQ(Read(HcRevision), 0x10u);
		EXPECT_EQ(Read(HcControl), 0u);
	}

	TEST_F(UsbPorts, OpenReadsTheRegistersOfAControllerWithEmptyPorts)
	{
		ASSERT_TRUE(USBopen());
		EXPECT_EQ(Read(HcRevision), 0x10u);
		// 0x100 is the port power bit on its own; the connect bit would show a device.
		EXPECT_EQ(Read(HcRhPortStatus0), 0x100u);
		EXPECT_EQ(RootPortStatus(1), 0x100u);
		// The register reads 0x10 at full width, so the zeros here show that 8 and 16 bit reads
		// are not served at all.
		EXPECT_EQ(USBread8(kBase + HcRevision), 0u);
		EXPECT_EQ(USBread16(kBase + HcRevision), 0u);
		// 0x80 is the operational state in HcControl, so a narrow write that got through would
		// start the bus and show in the read below.
		USBwrite8(kBase + HcControl, 0x80);
		USBwrite16(kBase + HcControl, 0x80);
		EXPECT_EQ(Read(HcControl), 0u) << "narrow writes are ignored";
		EXPECT_EQ(usb_get_ticks_per_second(), 36864000);

		// The guest starts the bus: SF once, and with no device the clock and the frames stand still.
		Write(HcControl, HCFS_OPERATIONAL);
		EXPECT_EQ(Read(HcInterruptStatus) & INTR_SF, INTR_SF);
		// Writing a one clears the status bit. Without this the SF from the start would still be
		// set after the loop and hide whether a frame had raised another.
		Write(HcInterruptStatus, INTR_SF);
		for (int i = 0; i < 10; i++)
			USBasync(static_cast<u32>(kFrame));
		EXPECT_EQ(Read(HcInterruptStatus) & INTR_SF, 0u);
		EXPECT_EQ(Read(HcFmNumber), 0u);
		EXPECT_EQ(usb_get_clock(), 0);
	}

	TEST_F(UsbPorts, OpenPlugsTheConfiguredDeviceIntoTheCrossedRootPort)
	{
		Register();
		// Has to be set before USBopen, because the device takes its speed from the settings while
		// it is created.
		host.SetIntValue("USB1", "Test_Speed", 6);
		Configure(0, kTypeIndex, 1);
		ASSERT_TRUE(USBopen());
		ASSERT_EQ(type.created, 1);
		EXPECT_EQ(type.last->port, 0u);
		EXPECT_EQ(type.last->subtype, 1u);
		EXPECT_EQ(type.created_speed, 6) << "made from the host settings";
		EXPECT_TRUE(type.lock_held_in_create);
		EXPECT_TRUE(type.last->dev.attached);
		EXPECT_EQ(RootPortStatus(1) & PORT_CCS, PORT_CCS) << "port 0 is root port 1";
		EXPECT_EQ(RootPortStatus(0) & PORT_CCS, 0u);
		EXPECT_STREQ(USB::GetDeviceIconName(0), "T");
		EXPECT_EQ(USB::GetDeviceIconName(1), nullptr);
		EXPECT_EQ(USB::GetDeviceBindings(0).size(), 2u) << "the configured subtype's";

		USB::SetDeviceBindValue(0, 1, 0.25f);
		// Port 1 is empty, so this value is dropped; it must neither be read back nor end up in
		// port 0's device, which keeps 0.25.
		USB::SetDeviceBindValue(1, 1, 0.5f);
		EXPECT_EQ(USB::GetDeviceBindValue(0, 1), 0.25f);
		EXPECT_EQ(type.last->binds[1], 0.25f);
		EXPECT_EQ(USB::GetDeviceBindValue(1, 1), 0.0f);

		USBclose();
		EXPECT_EQ(type.destroyed, 1);
		EXPECT_EQ(USB::GetDeviceIconName(0), nullptr);
	}

	TEST_F(UsbPorts, ConfigChangesRemakeOrUpdateTheDevices)
	{
		Register();
		Configure(0, kTypeIndex, 0);
		Configure(1, kTypeIndex, 0);
		ASSERT_TRUE(USBopen());
		ASSERT_EQ(type.created, 2);
		USB::InputDeviceConnected("SDL-0");
		USB::InputDeviceDisconnected("SDL-1");
		// An event is a sign, the input device's name and the port: "+SDL-01" is SDL-0 connecting,
		// told to port 1, and "-SDL-10" is SDL-1 leaving, told to port 0.
		EXPECT_EQ(type.events, (std::vector<std::string>{"+SDL-00", "+SDL-01", "-SDL-10", "-SDL-11"}));

		// Unchanged: both devices get the settings, under the lock.
		WexloConfig old = EmuConfig;
		USB::CheckForConfigChanges(old);
		// Each pair is the port and whether the lock was held during the update.
		EXPECT_EQ(type.updates, (std::vector<std::pair<u32, bool>>{{0, true}, {1, true}}));
		EXPECT_EQ(type.created, 2);

		// Port 1's subtype changes: its device is made again, port 0's is updated.
		type.updates.clear();
		// The copy must be taken before Configure changes EmuConfig; taken afterwards it would
		// equal the new configuration and no device would be remade.
		old = EmuConfig;
		Configure(1, kTypeIndex, 1);
		USB::CheckForConfigChanges(old);
		EXPECT_EQ(type.destroyed, 1);
		// Two devices from opening plus the one remade for port 1; port 0's device is still its
		// first.
		EXPECT_EQ(type.created, 3);
		EXPECT_EQ(type.last->port, 1u);
		EXPECT_EQ(type.last->subtype, 1u);
		EXPECT_EQ(type.updates, (std::vector<std::pair<u32, bool>>{{0, true}}));
		EXPECT_EQ(RootPortStatus(0) & PORT_CCS, PORT_CCS);

		// Port 0 emptied.
		old = EmuConfig;
		Configure(0, -1);
		USB::CheckForConfigChanges(old);
		EXPECT_EQ(type.destroyed, 2);
		EXPECT_EQ(USB::GetDeviceIconName(0), nullptr);
		EXPECT_STREQ(USB::GetDeviceIconName(1), "T");
	}

	TEST_F(UsbPorts, ARefusedDeviceLeavesThePortEmptyWithAnError)
	{
		// The body runs in a child whose log is captured, and its exit code tells the outcomes
		// apart: 1 if the bus did not open, 2 if the port was not left empty. A refused device
		// must not make USBopen fail.
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[this]
			{
				Register();
				type.refuse = true;
				Configure(0, kTypeIndex);
				Configure(1, 9); // not registered: no message
				if (!USBopen())
					return 1;
				const bool empty = USB::GetDeviceIconName(0) == nullptr && (RootPortStatus(1) & PORT_CCS) == 0;
				USBclose();
				return empty ? 0 : 2;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		// Messages count ports from 1, so port 0 appears as "port 1". The search for "port 2"
		// below is thus about port 1, whose type 9 is not registered.
		EXPECT_NE(child.output.find("(USB) Creating a Test Device in port 1"), std::string::npos) << child.output;
		EXPECT_NE(child.output.find("Failed to create USB device in port 1 (Test Device)"), std::string::npos) << child.output;
		EXPECT_EQ(child.output.find("port 2"), std::string::npos) << child.output;
	}

	TEST_F(UsbPorts, CreatingIntoAFullRootPortOrWithoutAControllerIsFatal)
	{
		Register();
		Configure(0, kTypeIndex);
		// The pattern is a regular expression, hence the escaped parentheses. The death happens in
		// a child process, so this test goes on and can open the bus for the second case.
		EXPECT_DEATH(USB::CreateDevice(0), "bool USB::CreateDevice\\(u32\\): Has OHCI");
		// Opening already plugs the configured device into port 0, which is what makes the next
		// CreateDevice find its root port taken.
		ASSERT_TRUE(USBopen());
		EXPECT_DEATH(USB::CreateDevice(0), "No device in OHCI when creating");
	}

	TEST_F(UsbPorts, ReopeningLeavesNothingBehind)
	{
		Register();
		Configure(0, kTypeIndex);
		Configure(1, kTypeIndex, 1);
		for (int i = 0; i < 50; i++)
		{
			ASSERT_TRUE(USBopen());
			USBclose();
		}
		// Two configured ports over 50 rounds make 100 devices, and as many must be destroyed.
		EXPECT_EQ(type.created, 100);
		EXPECT_EQ(type.destroyed, 100);
		EXPECT_EQ(USB::Internal::GetPortDevice(0), nullptr);
		EXPECT_EQ(USB::Internal::GetPortDevice(1), nullptr);
	}

	// A control transfer's TDs at `td`: SETUP, IN data TDs of the given sizes (or none), and the status
	// stage; returns the address after the last TD.
	u32 ControlTransfer(
		GuestRam& ram, u32 td, const std::vector<u8>& setup, u32 setup_buf, const std::vector<u32>& in_sizes, u32 data_buf)
	{
		ram.Put(setup_buf, setup);
		// The setup packet is 8 bytes and the buffer end is inclusive, hence the + 7. TDs lie 16
		// bytes apart and each names the following slot as its next.
		ram.Td(td, 0, setup_buf, setup_buf + 7, td + 16);
		td += 16;
		for (u32 size : in_sizes)
		{
			// Sizes must be at least 1, since the inclusive end would otherwise lie before the
			// start. Sizes 8, 8 and 2 from 0x10100 fill up to 0x10111, without gaps.
			ram.Td(td, 2, data_buf, data_buf + size - 1, td + 16);
			data_buf += size;
			td += 16;
		}
		// The status stage runs against the data: OUT (1) after IN data, IN (2) when there was no
		// data stage. It carries no bytes, so both buffer pointers are 0.
		ram.Td(td, in_sizes.empty() ? 2 : 1, 0, 0, td + 16, 0);
		// This slot serves as the queue's tail or as the start of a further transfer.
		// GET_DESCRIPTOR takes 5 TDs, so from 0x41000 it returns 0x41050.
		return td + 16;
	}

	TEST_F(UsbPorts, EnumerationThroughTheEntryPointsAlone)
	{
		GuestRam ram;
		Register();
		Configure(0, kTypeIndex);
		ASSERT_TRUE(USBopen());
		OwnedDevice* const device = type.last;
		ASSERT_NE(device, nullptr);

		Write(HcHCCA, kHcca);
		// The second port register belongs to root port 1, where port 0's device sits. The reset
		// is what enables the port; the device is merely connected before it.
		Write(HcRhPortStatus0 + 4, PORT_PRS);
		EXPECT_EQ(RootPortStatus(1) & (PORT_CCS | PORT_PES), PORT_CCS | PORT_PES);

		// Address 0: GET_DESCRIPTOR(device) in 8, 8 and 2 bytes, SET_ADDRESS(5); then at address 5
		// SET_CONFIGURATION(1).
		constexpr u32 kEd = 0x40000, kTd = 0x41000;
		u32 td = ControlTransfer(ram, kTd, {0x80, 0x06, 0x00, 0x01, 0, 0, 18, 0}, 0x10000, {8, 8, 2}, 0x10100);
		td = ControlTransfer(ram, td, {0x00, 0x05, 5, 0, 0, 0, 0, 0}, 0x10010, {}, 0);
		// Both transfers hang on one ED at address 0: 5 and 2 TDs, with the tail at 0x41070.
		ram.Ed(kEd, 0, 0, 0, 8, kTd, td, kEd + 16);
		// Skips the first ED's tail slot, so the second queue begins at 0x41080 and the two do not
		// share a TD.
		const u32 head_b = td + 16;
		td = ControlTransfer(ram, head_b, {0x00, 0x09, 1, 0, 0, 0, 0, 0}, 0x10020, {}, 0);
		// This ED speaks to address 5, which the device answers to only once SET_ADDRESS has
		// completed. It must therefore come after the first ED in the list, as both are worked off
		// in the same frame.
		ram.Ed(kEd + 16, 5, 0, 0, 8, head_b, td);
		Write(HcControlHeadED, kEd);
		Write(HcInterruptEnable, INTR_WDH);
		Write(HcControl, HCFS_OPERATIONAL | CTL_CLE);
		// Tells the controller that the control list has work; enabling the list in HcControl is a
		// separate condition.
		Write(HcCommandStatus, STATUS_CLF);

		// Half a frame does nothing yet; the rest of it runs the boundary.
		USBasync(static_cast<u32>(kFrame / 2));
		EXPECT_EQ(Read(HcFmNumber), 0u);
		EXPECT_EQ(device->dev.address, 0);
		USBasync(static_cast<u32>(kFrame / 2));
		EXPECT_EQ(Read(HcFmNumber), 1u);
		EXPECT_EQ(usb_get_clock(), kFrame);
		EXPECT_EQ(device->dev.address, 5);
		EXPECT_EQ(device->dev.configuration_value, 1);
		EXPECT_EQ(ram.Get(0x10100, 18), std::vector<u8>(kDeviceDescriptor, kDeviceDescriptor + 18));
		// The word at ed + 4 is the tail pointer. Head equal to tail means that the queue has run
		// empty; the mask strips the flag bits kept in the head pointer's low bits.
		for (u32 ed : {kEd, kEd + 16})
			EXPECT_EQ(ram.EdHead(ed) & ED_PTR_MASK, ram.R32(ed + 4)) << std::hex << ed;
		EXPECT_EQ(Read(HcInterruptStatus) & INTR_WDH, INTR_WDH);
		EXPECT_NE(ram.R32(kHcca + HCCA_DONE_HEAD), 0u);
		// Nine TDs completed (5, 2 and 2), yet the whole frame raises a single request.
		EXPECT_EQ(IopIrq::GetUsbRequests().count, 1u);

		// The console's reset stops the bus and clears the clock; the device stays in its port.
		USBreset();
		EXPECT_EQ(usb_get_clock(), 0);
		EXPECT_EQ(Read(HcControl), 0u);
		EXPECT_EQ(RootPortStatus(1) & PORT_CCS, PORT_CCS);
		// The pointer taken at the start is still valid here, because the reset keeps the device
		// object and just returns it to address 0.
		EXPECT_EQ(device->dev.address, 0) << "hard reset resets the device";
	}

	TEST_F(UsbPorts, ADeviceTakenOutTakesItsTransferInFlightAlong)
	{
		GuestRam ram;
		Register();
		Configure(0, kTypeIndex);
		ASSERT_TRUE(USBopen());
		// The device answers its first packet with Async, which leaves the packet in its hands and
		// the TD unfinished at the ED's head.
		type.last->script = {{UsbPacketStatus::Async}};

		// A bulk OUT that the device holds.
		constexpr u32 kEd = 0x40000, kTd = 0x41000, kTail = 0x4F000;
		ram.Td(kTd, 1, 0x11000, 0x1100F, kTail);
		// Address 0, endpoint 1, OUT, packets of up to 64 bytes: the TD's 16 bytes fit into one
		// packet.
		ram.Ed(kEd, 0, 1, 1, 64, kTd, kTail);
		Write(HcHCCA, kHcca);
		Write(HcRhPortStatus0 + 4, PORT_PRS);
		Write(HcBulkHeadED, kEd);
		Write(HcControl, HCFS_OPERATIONAL | CTL_BLE);
		Write(HcCommandStatus, STATUS_BLF);
		USBasync(static_cast<u32>(kFrame));
		ASSERT_NE(type.last->async_packet, nullptr);

		const WexloConfig old = EmuConfig;
		// A changed subtype forces the device to be remade, here while it still holds the packet.
		Configure(0, kTypeIndex, 1);
		USB::CheckForConfigChanges(old);
		EXPECT_EQ(type.destroyed, 1);
		EXPECT_EQ(type.cancels_before_destroy, 1) << "the packet went before its device";

		// The new device, reset by the guest, takes the transfer up again.
		Write(HcRhPortStatus0 + 4, PORT_PRS);
		Write(HcCommandStatus, STATUS_BLF);
		for (int i = 0; i < 3; i++)
			USBasync(static_cast<u32>(kFrame));
		EXPECT_EQ(ram.EdHead(kEd) & ED_PTR_MASK, kTail);
		EXPECT_EQ(ram.TdCc(kTd), CC_NOERROR);
		// Counted on the new device: the transfer reached it exactly once.
		EXPECT_EQ(type.last->data_packets, 1);
	}

	TEST(UsbPrinterTable, DescriptorsAndStrings)
	{
		const usb_printer::PrinterData& p = usb_printer::sPrinters[0];
		EXPECT_EQ(p.model, 0);
		EXPECT_EQ(p.protocol, 0);
		EXPECT_STREQ(p.commercial_name, "Sony DPP-MP1");
		ASSERT_EQ(p.device_descriptor_size, 18);
		ASSERT_EQ(p.config_descriptor_size, 32);
		const u8* dev = p.device_descriptor;
		EXPECT_EQ(dev[0], 18);
		EXPECT_EQ(dev[1], 1);
		// Descriptor words are stored low byte first, so bytes 4C 05 read as 0x054C. The three
		// words from offset 8 are vendor, product and device release.
		EXPECT_EQ(dev[8] | dev[9] << 8, 0x054C);
		EXPECT_EQ(dev[10] | dev[11] << 8, 0x0065);
		EXPECT_EQ(dev[12] | dev[13] << 8, 0x0204);

		// The configuration's descriptors chain to its total length: configuration, interface, two
		// bulk endpoints.
		const u8* cfg = p.config_descriptor;
		EXPECT_EQ(cfg[2] | cfg[3] << 8, 32);
		std::vector<std::pair<int, int>> chain; // (type, length)
		// Each descriptor begins with its own length, so adding it leads to the next: offsets 0,
		// 9, 18, 25 and then 32. The test for a zero length keeps a broken table from looping
		// forever.
		for (int at = 0; at < 32 && cfg[at]; at += cfg[at])
			chain.emplace_back(cfg[at + 1], cfg[at]);
		EXPECT_EQ(chain, (std::vector<std::pair<int, int>>{{2, 9}, {4, 9}, {5, 7}, {5, 7}}));
		EXPECT_EQ(cfg[9 + 5], 7) << "printer class";
		// The endpoints begin at 18 and 25, with the address at offset 2. Bit 7 is the direction:
		// 0x01 is OUT endpoint 1 and 0x82 is IN endpoint 2.
		EXPECT_EQ(cfg[18 + 2], 0x01);
		EXPECT_EQ(cfg[25 + 2], 0x82);

		EXPECT_STREQ(p.usb_strings[0], "");
		EXPECT_STREQ(p.usb_strings[1], "SONY");
		EXPECT_STREQ(p.usb_strings[2], "USB printer");
		// The remaining entries up to 255 must be null, so that a string index without text can be
		// told from a real string.
		for (int i = 3; i < 256; i++)
			ASSERT_EQ(p.usb_strings[i], nullptr) << i;
		EXPECT_STREQ(p.device_id, "MFG:SONY;MDL:DPP-MP1;DES:SONYDPP-MP1;CMD:SONY-Original;CLS:PRINTER");
	}

} // namespace
