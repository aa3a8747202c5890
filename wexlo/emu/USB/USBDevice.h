// The device side of the emulated USB bus: devices, their endpoints, the packets a host controller
// hands them, the control pipe every device shares, attach and reset, and the selection of a
// configuration and alternate setting from a device's descriptor tree. A device class supplies the
// operations and the tree; the core runs on the IOP's thread and takes no locks.
#pragma once

#include "common/Types.h"

#include <map>
#include <span>

struct USBDevice;
struct USBPort;
struct USBEndpoint;
struct USBPacket;

// Packet id tokens (the bus's PID bytes).
inline constexpr int USB_TOKEN_SETUP = 0x2D;
inline constexpr int USB_TOKEN_IN = 0x69;
inline constexpr int USB_TOKEN_OUT = 0xE1;

// The control pipe's data buffer, and so the longest control transfer.
inline constexpr u32 USB_CONTROL_BUFFER_SIZE = 4096;

enum class UsbPacketStatus : s32
{
	Success = 0,
	NoDevice = -1,
	Nak = -2,
	Stall = -3,
	Babble = -4,
	IoError = -5,
	Async = -6,
	AddToQueue = -7,
};

enum class UsbPacketState : s32
{
	Undefined = 0,
	Setup = 1,
	Queued = 2,
	Async = 3,
	Complete = 4,
	Canceled = 5,
};

enum class UsbDeviceState : s32
{
	NotAttached = 0,
	Attached = 1,
	Default = 3,
};

enum class UsbControlStage : s32
{
	Idle = 0,
	Setup = 1,
	Data = 2,
	Ack = 3,
	Parameter = 4,
};

inline constexpr s32 USB_SPEED_LOW = 0;
inline constexpr s32 USB_SPEED_FULL = 1;
inline constexpr s32 USB_SPEED_MASK_LOW = 1 << USB_SPEED_LOW;
inline constexpr s32 USB_SPEED_MASK_FULL = 1 << USB_SPEED_FULL;

inline constexpr u8 USB_ENDPOINT_XFER_CONTROL = 0;
inline constexpr u8 USB_ENDPOINT_XFER_ISOC = 1;
inline constexpr u8 USB_ENDPOINT_XFER_BULK = 2;
inline constexpr u8 USB_ENDPOINT_XFER_INT = 3;
inline constexpr u8 USB_ENDPOINT_XFER_INVALID = 255;

inline constexpr int USB_MAX_ENDPOINTS = 15;
inline constexpr int USB_MAX_INTERFACES = 16;

// The descriptor tree of a device class, read-only to the core.
struct EndpointDescription
{
	u8 bEndpointAddress;
	u8 bmAttributes;
	u16 wMaxPacketSize;
	// The SuperSpeed companion's bmAttributes: the stream exponent in the low 5 bits.
	u8 bmAttributes_super;
};

struct InterfaceDescription
{
	u8 bInterfaceNumber;
	u8 bAlternateSetting;
	u8 bNumEndpoints;
	std::span<const EndpointDescription> endpoints;
};

struct InterfaceGroup
{
	std::span<const InterfaceDescription> interfaces;
};

struct ConfigurationDescription
{
	u8 bNumInterfaces;
	u8 bConfigurationValue;
	std::span<const InterfaceGroup> groups;
	std::span<const InterfaceDescription> interfaces;
};

struct DeviceDescription
{
	std::span<const ConfigurationDescription> configurations;
};

// A device class's operations; every entry may be null.
struct UsbDeviceOps
{
	// The class's own; the core never reads it.
	void* class_data;
	// Called by the port owner when it removes the device.
	void (*destroy)(USBDevice* dev);
	// For devices that stand for others (hubs): the device behind this one with that address.
	USBDevice* (*find_device)(USBDevice* dev, u8 addr);
	void (*cancel_packet)(USBDevice* dev, USBPacket* p);
	void (*handle_attach)(USBDevice* dev);
	void (*handle_reset)(USBDevice* dev);
	void (*handle_control)(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, u8* data);
	void (*handle_data)(USBDevice* dev, USBPacket* p);
	void (*set_interface)(USBDevice* dev, int interface, int alt_old, int alt_new);
	void (*flush_ep_queue)(USBDevice* dev, USBEndpoint* ep);
	void (*ep_stopped)(USBDevice* dev, USBEndpoint* ep);
};

// Membership of a packet in its endpoint's first-in first-out list; `prev` is null while unlinked.
struct UsbPacketLink
{
	USBPacket* next;
	USBPacket** prev;
};

struct UsbPacketList
{
	USBPacket* first;
	// The link of the last element (or `first` when empty); null before the list is first emptied.
	USBPacket** last;
};

struct USBEndpoint
{
	u8 number;
	u8 token;
	u8 transfer_type;
	u8 interface_number;
	s32 max_packet_size;
	s32 max_streams;
	bool pipelined;
	bool halted;
	USBDevice* device;
	UsbPacketList packets;
};

struct UsbPortCallbacks
{
	void (*attach)(USBPort* port);
	void (*detach)(USBPort* port);
	void (*wakeup)(USBPort* port);
	void (*complete)(USBPort* port, USBPacket* p);
};

struct USBPort
{
	USBDevice* device;
	s32 speed_mask;
	const UsbPortCallbacks* callbacks;
	void* owner;
	s32 index;
};

struct USBPacket
{
	s32 token;
	u64 id;
	USBEndpoint* endpoint;
	u32 stream;
	u32 size;
	u8* data;
	// The 8 setup bytes of a one-shot control transfer, byte 0 in the low byte; 0 = none.
	u64 setup_parameter;
	bool short_not_ok;
	bool interrupt_requested;
	UsbPacketStatus status;
	s32 actual_length;
	UsbPacketState state;
	UsbPacketLink queue_link;
};

struct USBDevice
{
	UsbDeviceOps ops;
	USBPort* port;
	s32 speed;
	s32 speed_mask;
	u8 address;
	bool attached;
	UsbDeviceState state;
	u8 setup_bytes[8];
	u8 control_data[USB_CONTROL_BUFFER_SIZE];
	s32 remote_wakeup;
	UsbControlStage control_stage;
	s32 control_length;
	s32 control_offset;
	USBEndpoint control_endpoint;
	USBEndpoint in_endpoints[USB_MAX_ENDPOINTS];
	USBEndpoint out_endpoints[USB_MAX_ENDPOINTS];
	const DeviceDescription* device_description;
	s32 configuration_value;
	s32 interface_count;
	s32 alternate_settings[USB_MAX_INTERFACES];
	const ConfigurationDescription* configuration;
	const InterfaceDescription* interfaces[USB_MAX_INTERFACES];
};

// Packets.
void usb_packet_setup(USBPacket* p, int token, USBEndpoint* ep, u32 stream, u64 id, bool short_not_ok, bool interrupt_requested);
void usb_packet_addbuf(USBPacket* p, void* data, size_t size);
void usb_handle_packet(USBDevice* dev, USBPacket* p);
void usb_process_one(USBPacket* p);
void usb_cancel_packet(USBPacket* p);

// An endpoint's packet list, for device classes that hand on or finish their queued packets.
void usb_packet_queue_append(USBEndpoint* ep, USBPacket* p);
void usb_packet_queue_remove(USBEndpoint* ep, USBPacket* p);
inline bool usb_packet_is_queued(const USBPacket* p)
{
	return p->queue_link.prev != nullptr;
}

// Ports and devices.
void usb_attach(USBPort* port);
void usb_reattach(USBPort* port);
void usb_port_reset(USBPort* port);
void usb_device_reset(USBDevice* dev);
USBDevice* usb_find_device(USBPort* port, u8 addr);

// Endpoints: number 0 is the control endpoint whatever the token, otherwise the IN table for the IN
// token and the OUT table for any other.
void usb_ep_init(USBDevice* dev);
void usb_ep_reset(USBDevice* dev);
USBEndpoint* usb_ep_get(USBDevice* dev, int token, int number);
void usb_ep_set_type(USBDevice* dev, int token, int number, u8 type);
void usb_ep_set_ifnum(USBDevice* dev, int token, int number, u8 ifnum);
void usb_ep_set_max_packet_size(USBDevice* dev, int token, int number, u16 raw);
void usb_ep_set_max_streams(USBDevice* dev, int token, int number, u8 raw);

// Descriptors.
int usb_desc_set_config(USBDevice* dev, int value);
int usb_desc_set_interface(USBDevice* dev, int interface, int alternate);

// Dispatchers of the device-class operations: each does nothing (or answers null) when its entry is
// missing.
USBDevice* usb_device_find_device(USBDevice* dev, u8 addr);
void usb_device_cancel_packet(USBDevice* dev, USBPacket* p);
void usb_device_handle_attach(USBDevice* dev);
void usb_device_handle_reset(USBDevice* dev);
void usb_device_handle_control(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, u8* data);
void usb_device_handle_data(USBDevice* dev, USBPacket* p);
void usb_device_set_interface(USBDevice* dev, int interface, int alt_old, int alt_new);
void usb_device_flush_ep_queue(USBDevice* dev, USBEndpoint* ep);
void usb_device_ep_stopped(USBDevice* dev, USBEndpoint* ep);

// The scan codes (set 1; keys with an 0xE0 prefix as 0x80 plus their second byte) of the input layer's
// key codes 1 to 147, for keyboard-type devices; built before the program's main code runs.
extern const std::map<s32, u16> input_map_keycode_to_scancode;
