// The emulated USB bus as the VM manager and the IOP see it: opening and closing the host controller
// with the devices of the two ports, its register window and clock, the ports' settings, and the
// start-up tables that device types build on. The registry of device types and the port records are
// the configuration's (wexlo/config/USBRegistry.h). Runs on the VM's thread.
#pragma once

#include "common/Types.h"
#include "wexlo/config/USBRegistry.h"

#include <array>
#include <mutex>

class SettingsInterface;
class StateWrapper;
struct WexloConfig;
struct USBPacket;

// Makes the controller and the devices the configuration asks for; false when the controller cannot
// be made.
bool USBopen();
// Takes the devices out and frees the controller.
void USBclose();
// The console's hardware reset: the clock back to 0 and the controller hard reset.
void USBreset();
// The IOP's accesses to the controller's register window. Only 32-bit accesses reach a register.
u32 USBread32(u32 address);
void USBwrite32(u32 address, u32 value);
u8 USBread8(u32 address);
u16 USBread16(u32 address);
void USBwrite8(u32 address, u8 value);
void USBwrite16(u32 address, u16 value);
// IOP cycles have passed: the USB clock runs (only while a port holds a device) and frames fall due.
void USBasync(u32 cycles);

s64 usb_get_ticks_per_second();
s64 usb_get_clock();

namespace USB
{
	// The USB block of a save state: the controller, the devices of both ports and the controller's
	// packet. Writing answers false on a stream failure or a device that cannot save; reading always
	// answers true, resetting the bus when the block cannot be read.
	bool DoState(StateWrapper& sw);
	// The controller and clock part; false when its marker does not match.
	bool DoOHCIState(StateWrapper& sw);
	// A device's core part; false at once when its marker does not match.
	bool DoDeviceState(USBDevice* dev, StateWrapper& sw);
	// The controller's packet; `ports_done` tells which ports' devices were written or read.
	bool DoPacketState(USBPacket* p, StateWrapper& sw, const std::array<bool, NUM_PORTS>& ports_done);

	// Plugs the configured device into the port, when its type is registered; false when none was
	// made.
	bool CreateDevice(u32 port);

	// The devices follow a change of the ports' settings: a changed port gets its device made again,
	// an unchanged one with a device passes the new settings to it.
	void CheckForConfigChanges(const WexloConfig& old_config);

	// Deletes the binding keys of the port's configured type and subtype.
	void ClearPortBindings(SettingsInterface& si, u32 port);
	// Copies each port's device type, subtype and device settings (`copy_devices`) and its bindings
	// (`copy_bindings`) from `src`; a key `src` lacks is deleted from `dest`. Only a registered type
	// has anything beyond its name to copy.
	void CopyConfiguration(
		SettingsInterface* dest, const SettingsInterface& src, bool copy_devices = true, bool copy_bindings = true);
	// Both ports' sections cleared and set to no device.
	void SetDefaultConfiguration(SettingsInterface* si);
} // namespace USB

// The descriptors of a USB photo printer, for a printer device type.
namespace usb_printer
{
	struct PrinterData
	{
		int model;
		const char* commercial_name;
		const u8* device_descriptor;
		int device_descriptor_size;
		const u8* config_descriptor;
		int config_descriptor_size;
		const char* usb_strings[256];
		// The IEEE 1284 device id.
		const char* device_id;
		int protocol;
	};

	extern const u8 dpp_mp1_dev_desciptor[18];
	extern const u8 dpp_mp1_config_descriptor[32];
	// Filled before the program's main code runs.
	extern PrinterData sPrinters[1];
} // namespace usb_printer

// Guards the audio back end's context for USB audio devices; destroyed at program exit.
extern std::mutex s_cubeb_context_mutex;
