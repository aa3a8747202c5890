// The USB entry points: the controller's lifetime, its register window and clock, and the devices
// plugged into the two ports.
#include "wexlo/emu/USB/USB.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/Host.h"
#include "wexlo/emu/USB/OHCI.h"
#include "wexlo/emu/USB/USBInternal.h"

#include <cstring>

namespace
{
	OHCIState* s_ohci = nullptr;

	// USB port 0 ("USB1") is wired to the controller's root port 1, USB port 1 to root port 0.
	USBPort& RootPort(u32 port)
	{
		return s_ohci->root_ports[port ^ 1].port;
	}
} // namespace

OHCIState* USB::Internal::GetController()
{
	return s_ohci;
}

// The controller's root port is not told: either the controller goes next, or a new device is
// plugged straight in.
void USB::Internal::RemoveDevice(u32 port)
{
	USBDevice* const dev = GetPortDevice(port);
	if (!dev)
		return;
	SetPortDevice(port, nullptr, nullptr);
	if (s_ohci)
	{
		// A transfer the controller holds for the device must not outlive it.
		ohci_drop_device_packet(s_ohci, dev);
		RootPort(port).device = nullptr;
	}
	if (dev->ops.destroy)
		dev->ops.destroy(dev);
}

bool USBopen()
{
	s_ohci = ohci_create(OHCI_IOP_BASE_ADDRESS, 2);
	if (!s_ohci)
		return false;
	usb_clock_reset();
	for (u32 port = 0; port < USB::NUM_PORTS; port++)
		USB::CreateDevice(port);
	return true;
}

void USBclose()
{
	for (u32 port = 0; port < USB::NUM_PORTS; port++)
		USB::Internal::RemoveDevice(port);
	delete s_ohci;
	s_ohci = nullptr;
}

// A console reset, a register access or a clock step may arrive while the bus is closed (a hardware
// reset outside a running machine, say): with no controller there is nothing to reset or run, and its
// registers read 0.
void USBreset()
{
	usb_clock_reset();
	if (s_ohci)
		ohci_hard_reset(s_ohci);
}

u32 USBread32(u32 address)
{
	return s_ohci ? ohci_mem_read(s_ohci, address) : 0;
}

void USBwrite32(u32 address, u32 value)
{
	if (s_ohci)
		ohci_mem_write(s_ohci, address, value);
}

u8 USBread8(u32)
{
	return 0;
}

u16 USBread16(u32)
{
	return 0;
}

void USBwrite8(u32, u8) {}

void USBwrite16(u32, u16) {}

void USBasync(u32 cycles)
{
	if (s_ohci)
		ohci_run_clock(s_ohci, cycles);
}

bool USB::CreateDevice(u32 port)
{
	const WexloConfig::USBOptions::Port& config = EmuConfig.USB.Ports[port];
	const UsbDeviceType* const type = RegisterDevice::Device(config.DeviceType);
	if (!type)
		return false;

	DevCon.WriteLn("(USB) Creating a %s in port %u", type->Name(), port + 1);
	USBDevice* dev;
	{
		auto lock = Host::GetSettingsLock();
		dev = type->CreateDevice(*Host::GetSettingsInterface(), port, config.DeviceSubtype);
	}
	if (!dev)
	{
		Console.Error("Failed to create USB device in port %u (%s)", port + 1, type->Name());
		return false;
	}

	pxAssertRel(s_ohci, "Has OHCI");
	USBPort& root = RootPort(port);
	pxAssertRel(!root.device, "No device in OHCI when creating");
	root.device = dev;
	dev->attached = true;
	usb_attach(&root);
	Internal::SetPortDevice(port, type, dev);
	return true;
}

void USB::CheckForConfigChanges(const WexloConfig& old_config)
{
	for (u32 port = 0; port < NUM_PORTS; port++)
	{
		if (EmuConfig.USB.Ports[port] != old_config.USB.Ports[port])
		{
			Internal::RemoveDevice(port);
			CreateDevice(port);
			continue;
		}
		USBDevice* const dev = Internal::GetPortDevice(port);
		if (!dev)
			continue;
		auto lock = Host::GetSettingsLock();
		Internal::GetPortType(port)->UpdateSettings(dev, *Host::GetSettingsInterface());
	}
}

// Start-up tables for device types.

namespace usb_printer
{
	const u8 dpp_mp1_dev_desciptor[18] = {
		18, 1,      // bLength, bDescriptorType
		0x10, 0x01, // bcdUSB 1.10
		0, 0, 0,    // class, subclass, protocol
		8,          // bMaxPacketSize0
		0x4C, 0x05, // idVendor
		0x65, 0x00, // idProduct
		0x04, 0x02, // bcdDevice
		1, 2, 0,    // iManufacturer, iProduct, iSerialNumber
		1,          // bNumConfigurations
	};

	const u8 dpp_mp1_config_descriptor[32] = {
		9, 2, 32, 0,             // configuration, wTotalLength 32
		1, 1, 0,                 // bNumInterfaces, bConfigurationValue, iConfiguration
		0xC0, 0,                 // bmAttributes (self-powered), bMaxPower
		9, 4, 0, 0, 2,           // interface 0, alternate 0, two endpoints
		7, 1, 2, 0,              // printer class, subclass 1, bidirectional, iInterface
		7, 5, 0x01, 2, 64, 0, 0, // bulk OUT 1, 64 bytes
		7, 5, 0x82, 2, 64, 0, 0, // bulk IN 2, 64 bytes
	};

	namespace
	{
		PrinterData MakeDppMp1()
		{
			PrinterData data;
			std::memset(&data, 0, sizeof(data));
			data.model = 0;
			data.commercial_name = "Sony DPP-MP1";
			data.device_descriptor = dpp_mp1_dev_desciptor;
			data.device_descriptor_size = sizeof(dpp_mp1_dev_desciptor);
			data.config_descriptor = dpp_mp1_config_descriptor;
			data.config_descriptor_size = sizeof(dpp_mp1_config_descriptor);
			data.usb_strings[0] = "";
			data.usb_strings[1] = "SONY";
			data.usb_strings[2] = "USB printer";
			data.device_id = "MFG:SONY;MDL:DPP-MP1;DES:SONYDPP-MP1;CMD:SONY-Original;CLS:PRINTER";
			data.protocol = 0;
			return data;
		}
	} // namespace

	PrinterData sPrinters[1] = {MakeDppMp1()};
} // namespace usb_printer

std::mutex s_cubeb_context_mutex;
