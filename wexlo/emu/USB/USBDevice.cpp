// Packet submission and completion, the generic control pipe, attach and reset, the endpoint table
// and configuration selection of the emulated USB devices.
#include "wexlo/emu/USB/USBDevice.h"

#include "common/Console.h"

#include <algorithm>
#include <cstring>

namespace
{
	// Carries packets from a host controller to an emulated device. usb_handle_packet runs a
	// packet at once through usb_process_one or queues it behind earlier ones; endpoint 0 goes
	// through the control-transfer code here, other endpoints straight to the device class. A
	// control transfer can span several packets, so its progress lives in the device: setup bytes,
	// stage, length, offset and data buffer. Selecting an interface setting rebuilds the endpoint
	// table from the descriptor tree and empties the packet lists. Endpoints need usb_ep_init or
	// usb_ep_reset before use, since that sets their device pointer.
	struct SetupFields
	{
		int request;
		int value;
		int index;
		int length;
		bool device_to_host;
	};

	// The request joins the type byte (high) and request byte (low); the other fields are
	// little-endian. Bytes 80 06 00 01 00 00 12 00 give request 0x8006, value 0x0100, index 0,
	// length 18, device to host.
	SetupFields DecodeSetup(const u8* s)
	{
		return {(s[0] << 8) | s[1], s[2] | (s[3] << 8), s[4] | (s[5] << 8), s[6] | (s[7] << 8), (s[0] & 0x80) != 0};
	}

	// Later copies rely on this bound: control_length never exceeds the control buffer once a
	// request has passed. A length of exactly 4096 still fits.
	bool ControlLengthFits(USBPacket* p, int length)
	{
		if (length <= static_cast<int>(USB_CONTROL_BUFFER_SIZE))
			return true;
		Console.Warning("usb_generic_handle_packet: ctrl buffer too small (%d > %zu)\n", length,
			static_cast<size_t>(USB_CONTROL_BUFFER_SIZE));
		p->status = UsbPacketStatus::Stall;
		return false;
	}

	void CallControl(USBDevice* dev, USBPacket* p, const SetupFields& f)
	{
		usb_device_handle_control(dev, p, f.request, f.value, f.index, dev->control_length, dev->control_data);
	}

	// A one-shot control transfer: the setup bytes came with the packet and the whole data stage
	// moves at once.
	void DoParameter(USBDevice* dev, USBPacket* p)
	{
		for (int i = 0; i < 8; i++)
			dev->setup_bytes[i] = static_cast<u8>(p->setup_parameter >> (i * 8));
		const SetupFields f = DecodeSetup(dev->setup_bytes);
		dev->control_stage = UsbControlStage::Parameter;
		dev->control_length = f.length;
		dev->control_offset = 0;
		if (!ControlLengthFits(p, f.length))
			return;
		if (p->token == USB_TOKEN_OUT)
		{
			// The data stage must be in the packet; a packet that carries less cannot be read past.
			if (p->size < static_cast<u32>(f.length))
			{
				p->status = UsbPacketStatus::Stall;
				return;
			}
			std::memcpy(dev->control_data, p->data, f.length);
			p->actual_length += f.length;
		}
		CallControl(dev, p, f);
		// An asynchronous request has no reply yet, so nothing may be copied into the packet here.
		if (p->status == UsbPacketStatus::Async)
			return;
		// For an IN request the handler reports the bytes it produced in actual_length. If 255 are
		// asked for and 18 produced, control_length drops to 18, and a 64-byte packet receives 18.
		if (p->actual_length < dev->control_length)
			dev->control_length = p->actual_length;
		if (p->token == USB_TOKEN_IN)
		{
			p->actual_length = 0;
			const u32 n = std::min<u32>(static_cast<u32>(std::max(dev->control_length, 0)), p->size);
			std::memcpy(p->data, dev->control_data, n);
			p->actual_length += static_cast<s32>(n);
		}
	}

	void DoTokenSetup(USBDevice* dev, USBPacket* p)
	{
		if (p->size != 8)
		{
			p->status = UsbPacketStatus::Stall;
			return;
		}
		std::memcpy(dev->setup_bytes, p->data, 8);
		const SetupFields f = DecodeSetup(dev->setup_bytes);
		dev->control_offset = 0;
		p->actual_length = 0;
		dev->control_length = f.length;
		if (!ControlLengthFits(p, f.length))
		{
			// The refused request must not be taken up by a later token of the stage before it.
			dev->control_stage = UsbControlStage::Idle;
			return;
		}
		// A device-to-host request runs now, so that its reply is in the control buffer before the
		// first IN token. A host-to-device request waits for its data and runs at the status stage
		// in DoTokenIn.
		if (f.device_to_host)
		{
			CallControl(dev, p, f);
			if (p->status == UsbPacketStatus::Async)
			{
				dev->control_stage = UsbControlStage::Setup;
				return;
			}
			if (p->status != UsbPacketStatus::Success)
				return;
			if (p->actual_length < dev->control_length)
				dev->control_length = p->actual_length;
			dev->control_stage = UsbControlStage::Data;
		}
		else
		{
			// Without a data stage the next token is already the status stage.
			dev->control_stage = f.length == 0 ? UsbControlStage::Ack : UsbControlStage::Data;
		}
		// Reports the setup bytes as consumed, replacing the reply length the handler left here.
		p->actual_length = 8;
	}

	// Moves the next part of the data stage between the packet and the control buffer.
	void MoveDataStage(USBDevice* dev, USBPacket* p, bool to_packet)
	{
		// The offset persists between packets. An 18-byte reply read in 8-byte packets moves 8, 8
		// and 2 bytes, then the stage becomes Ack. An empty reply moves nothing and also ends in
		// Ack.
		const s32 left = std::max(dev->control_length - dev->control_offset, 0);
		const u32 n = std::min<u32>(p->size, static_cast<u32>(left));
		u8* const buffer = dev->control_data + dev->control_offset;
		if (to_packet)
			std::memcpy(p->data, buffer, n);
		else
			std::memcpy(buffer, p->data, n);
		p->actual_length += static_cast<s32>(n);
		dev->control_offset += static_cast<s32>(n);
		if (dev->control_offset >= dev->control_length)
			dev->control_stage = UsbControlStage::Ack;
	}

	void DoTokenIn(USBDevice* dev, USBPacket* p)
	{
		const SetupFields f = DecodeSetup(dev->setup_bytes);
		switch (dev->control_stage)
		{
			case UsbControlStage::Data:
				if (f.device_to_host)
				{
					MoveDataStage(dev, p, true);
				}
				else
				{
					dev->control_stage = UsbControlStage::Idle;
					p->status = UsbPacketStatus::Stall;
				}
				break;
			case UsbControlStage::Ack:
				if (!f.device_to_host)
				{
					// The status stage of a host-to-device request: the device acts on it now.
					CallControl(dev, p, f);
					// While the request is pending the stage stays Ack; otherwise the transfer is
					// over, and the status stage itself carries no data.
					if (p->status != UsbPacketStatus::Async)
					{
						dev->control_stage = UsbControlStage::Idle;
						p->actual_length = 0;
					}
				}
				break;
			default: p->status = UsbPacketStatus::Stall; break;
		}
	}

	void DoTokenOut(USBDevice* dev, USBPacket* p)
	{
		const SetupFields f = DecodeSetup(dev->setup_bytes);
		switch (dev->control_stage)
		{
			case UsbControlStage::Data:
				if (!f.device_to_host)
				{
					MoveDataStage(dev, p, false);
				}
				else
				{
					dev->control_stage = UsbControlStage::Idle;
					p->status = UsbPacketStatus::Stall;
				}
				break;
			case UsbControlStage::Ack:
				// The host's OUT token acknowledges a finished read. In the other direction the
				// stage is kept, because the request still has to run on the IN token.
				if (f.device_to_host)
					dev->control_stage = UsbControlStage::Idle;
				break;
			default: p->status = UsbPacketStatus::Stall; break;
		}
	}

	// Leaves the token, the halted flag and the packet list as they are; usb_ep_reset sets the
	// token and EmptyPacketList handles the list.
	void ResetEndpoint(USBEndpoint* ep, USBDevice* dev, u8 number, u8 type, u8 ifnum, s32 max_packet_size)
	{
		ep->number = number;
		ep->transfer_type = type;
		ep->interface_number = ifnum;
		ep->max_packet_size = max_packet_size;
		ep->max_streams = 0;
		ep->device = dev;
		ep->pipelined = false;
	}

	void EmptyPacketList(USBEndpoint* ep)
	{
		for (USBPacket* p = ep->packets.first; p;)
		{
			// The successor must be read before the link is cleared, or the walk would stop at the
			// first packet. Packets are only unlinked: their status and state do not change and no
			// callback runs.
			USBPacket* const next = p->queue_link.next;
			p->queue_link = {};
			p = next;
		}
		ep->packets.first = nullptr;
		ep->packets.last = &ep->packets.first;
	}

	// Grouped interfaces are searched before ungrouped ones, and the first match on both number
	// and alternate setting wins. Returns null when there is none.
	const InterfaceDescription* FindInterface(const ConfigurationDescription* config, int interface, int alternate)
	{
		const auto matches = [&](const InterfaceDescription& iface)
		{ return iface.bInterfaceNumber == interface && iface.bAlternateSetting == alternate; };
		for (const InterfaceGroup& group : config->groups)
		{
			for (const InterfaceDescription& iface : group.interfaces)
			{
				if (matches(iface))
					return &iface;
			}
		}
		for (const InterfaceDescription& iface : config->interfaces)
		{
			if (matches(iface))
				return &iface;
		}
		return nullptr;
	}

	void RebuildEndpoints(USBDevice* dev)
	{
		// Starting from a blank table removes endpoints that only the previous setting had.
		usb_ep_init(dev);
		const int count = std::min(dev->interface_count, USB_MAX_INTERFACES);
		for (int i = 0; i < count; i++)
		{
			const InterfaceDescription* iface = dev->interfaces[i];
			if (!iface)
				continue;
			// The declared count and the real list may differ; the smaller one bounds the walk.
			const size_t endpoints = std::min<size_t>(iface->bNumEndpoints, iface->endpoints.size());
			for (size_t e = 0; e < endpoints; e++)
			{
				const EndpointDescription& desc = iface->endpoints[e];
				// Bit 7 of the address is the direction and the low four bits are the number: 0x81
				// is IN endpoint 1, 0x02 is OUT endpoint 2.
				const int token = (desc.bEndpointAddress & 0x80) ? USB_TOKEN_IN : USB_TOKEN_OUT;
				const int number = desc.bEndpointAddress & 0x0F;
				usb_ep_set_type(dev, token, number, desc.bmAttributes & 3);
				usb_ep_set_ifnum(dev, token, number, iface->bInterfaceNumber);
				usb_ep_set_max_packet_size(dev, token, number, desc.wMaxPacketSize);
				usb_ep_set_max_streams(dev, token, number, desc.bmAttributes_super);
			}
		}
	}
} // namespace

// Clears the buffer and setup parameter, so usb_packet_addbuf and any setup_parameter must come
// afterwards. The queue link is not touched: a reused packet must already be out of its list.
void usb_packet_setup(USBPacket* p, int token, USBEndpoint* ep, u32 stream, u64 id, bool short_not_ok, bool interrupt_requested)
{
	p->token = token;
	p->endpoint = ep;
	p->stream = stream;
	p->id = id;
	p->short_not_ok = short_not_ok;
	p->interrupt_requested = interrupt_requested;
	p->status = UsbPacketStatus::Success;
	p->actual_length = 0;
	p->data = nullptr;
	p->size = 0;
	p->setup_parameter = 0;
	p->state = UsbPacketState::Setup;
}

// Keeps the pointer without copying, so the buffer must stay valid until the packet is finished
// with.
void usb_packet_addbuf(USBPacket* p, void* data, size_t size)
{
	p->data = static_cast<u8*>(data);
	p->size = static_cast<u32>(size);
}

// The packet must not be in a list already. Its prev holds the address of the pointer that leads
// to it: the list's first, or the next field of the packet before it.
void usb_packet_queue_append(USBEndpoint* ep, USBPacket* p)
{
	if (!ep->packets.last)
		ep->packets.last = &ep->packets.first;
	p->queue_link.next = nullptr;
	p->queue_link.prev = ep->packets.last;
	*ep->packets.last = p;
	ep->packets.last = &p->queue_link.next;
}

// Does nothing for an unlinked packet, so removing twice is harmless. Because prev addresses a
// pointer, the head needs no special case; removing the tail moves last back.
void usb_packet_queue_remove(USBEndpoint* ep, USBPacket* p)
{
	if (!p->queue_link.prev)
		return;
	if (p->queue_link.next)
		p->queue_link.next->queue_link.prev = p->queue_link.prev;
	else
		ep->packets.last = p->queue_link.prev;
	*p->queue_link.prev = p->queue_link.next;
	p->queue_link = {};
}

void usb_handle_packet(USBDevice* dev, USBPacket* p)
{
	if (!dev)
	{
		p->status = UsbPacketStatus::NoDevice;
		return;
	}
	USBEndpoint* const ep = p->endpoint;
	ep->halted = false;
	// A packet may go ahead of the pending ones only on a pipelined endpoint or when it names a
	// stream.
	if (!ep->packets.first || ep->pipelined || p->stream)
	{
		usb_process_one(p);
		switch (p->status)
		{
			// The caller sees Async for this packet as well; the state Queued records that the
			// device has not started it, which usb_cancel_packet relies on.
			case UsbPacketStatus::AddToQueue:
				p->state = UsbPacketState::Queued;
				usb_packet_queue_append(ep, p);
				p->status = UsbPacketStatus::Async;
				break;
			case UsbPacketStatus::Async:
				p->state = UsbPacketState::Async;
				usb_packet_queue_append(ep, p);
				break;
			// A refused packet is neither queued nor marked complete.
			case UsbPacketStatus::Nak: break;
			default: p->state = UsbPacketState::Complete; break;
		}
	}
	else
	{
		// Earlier packets are still pending on an endpoint that serves one at a time.
		p->state = UsbPacketState::Queued;
		usb_packet_queue_append(ep, p);
		p->status = UsbPacketStatus::Async;
	}
}

void usb_process_one(USBPacket* p)
{
	USBDevice* const dev = p->endpoint->device;
	// Success is the default, so a handler that leaves the status alone, or a missing one, counts
	// as success.
	p->status = UsbPacketStatus::Success;
	if (p->endpoint->number != 0)
	{
		usb_device_handle_data(dev, p);
		return;
	}
	if (p->setup_parameter)
	{
		DoParameter(dev, p);
		return;
	}
	switch (p->token)
	{
		case USB_TOKEN_SETUP: DoTokenSetup(dev, p); break;
		case USB_TOKEN_IN: DoTokenIn(dev, p); break;
		case USB_TOKEN_OUT: DoTokenOut(dev, p); break;
		default: p->status = UsbPacketStatus::Stall; break;
	}
}

void usb_cancel_packet(USBPacket* p)
{
	// The old state is saved because only a packet in state Async is reported to the device class;
	// a merely queued one is just unlinked.
	const UsbPacketState old = p->state;
	p->state = UsbPacketState::Canceled;
	// A packet the device has already finished is in no list any more.
	if (p->endpoint)
		usb_packet_queue_remove(p->endpoint, p);
	if (old == UsbPacketState::Async && p->endpoint)
		usb_device_cancel_packet(p->endpoint->device, p);
}

void usb_attach(USBPort* port)
{
	USBDevice* const dev = port->device;
	if (!dev)
		return;
	// Full speed wins when both sides support it: masks 3 and 2 share bit 2, giving full speed.
	// Without a common speed the old value stays.
	if ((dev->speed_mask & port->speed_mask) & USB_SPEED_MASK_FULL)
		dev->speed = USB_SPEED_FULL;
	else if ((dev->speed_mask & port->speed_mask) & USB_SPEED_MASK_LOW)
		dev->speed = USB_SPEED_LOW;
	port->callbacks->attach(port);
	dev->state = UsbDeviceState::Attached;
	usb_device_handle_attach(dev);
}

void usb_reattach(USBPort* port)
{
	if (!port->device)
		return;
	port->callbacks->detach(port);
	port->device->state = UsbDeviceState::NotAttached;
	usb_attach(port);
}

void usb_port_reset(USBPort* port)
{
	USBDevice* const dev = port->device;
	if (!dev)
		return;
	// The reset must follow the reattach, which leaves the state at Attached. usb_find_device only
	// finds devices in the Default state.
	usb_reattach(port);
	usb_device_reset(dev);
}

void usb_device_reset(USBDevice* dev)
{
	if (!dev || !dev->attached)
		return;
	dev->remote_wakeup = 0;
	dev->address = 0;
	dev->state = UsbDeviceState::Default;
	usb_device_handle_reset(dev);
}

USBDevice* usb_find_device(USBPort* port, u8 addr)
{
	USBDevice* const dev = port->device;
	if (!dev || !dev->attached || dev->state != UsbDeviceState::Default)
		return nullptr;
	if (dev->address == addr)
		return dev;
	return usb_device_find_device(dev, addr);
}

// Goes further than usb_ep_reset, which keeps the packet lists: here pending packets are dropped
// from them too.
void usb_ep_init(USBDevice* dev)
{
	usb_ep_reset(dev);
	EmptyPacketList(&dev->control_endpoint);
	for (int i = 0; i < USB_MAX_ENDPOINTS; i++)
	{
		EmptyPacketList(&dev->in_endpoints[i]);
		EmptyPacketList(&dev->out_endpoints[i]);
	}
}

void usb_ep_reset(USBDevice* dev)
{
	ResetEndpoint(&dev->control_endpoint, dev, 0, USB_ENDPOINT_XFER_CONTROL, 0, 64);
	for (int i = 0; i < USB_MAX_ENDPOINTS; i++)
	{
		const u8 number = static_cast<u8>(i + 1);
		dev->in_endpoints[i].token = USB_TOKEN_IN;
		dev->out_endpoints[i].token = USB_TOKEN_OUT;
		ResetEndpoint(&dev->in_endpoints[i], dev, number, USB_ENDPOINT_XFER_INVALID, 0xFF, 0);
		ResetEndpoint(&dev->out_endpoints[i], dev, number, USB_ENDPOINT_XFER_INVALID, 0xFF, 0);
	}
}

// For nonzero numbers the valid range is 1 to 15, stored at index number - 1; the number is not
// checked. The setters below use the result directly, so they need a non-null device.
USBEndpoint* usb_ep_get(USBDevice* dev, int token, int number)
{
	if (!dev)
		return nullptr;
	if (number == 0)
		return &dev->control_endpoint;
	return token == USB_TOKEN_IN ? &dev->in_endpoints[number - 1] : &dev->out_endpoints[number - 1];
}

void usb_ep_set_type(USBDevice* dev, int token, int number, u8 type)
{
	usb_ep_get(dev, token, number)->transfer_type = type;
}

void usb_ep_set_ifnum(USBDevice* dev, int token, int number, u8 ifnum)
{
	usb_ep_get(dev, token, number)->interface_number = ifnum;
}

// The low 11 bits are the size and bits 11 and 12 the extra transactions. 0x1400 means 1024 bytes
// times 3, or 3072; 0x0040 is simply 64.
void usb_ep_set_max_packet_size(USBDevice* dev, int token, int number, u16 raw)
{
	const s32 size = raw & 0x7FF;
	s32 transactions;
	switch ((raw >> 11) & 3)
	{
		case 1: transactions = 2; break;
		case 2: transactions = 3; break;
		default: transactions = 1; break;
	}
	usb_ep_get(dev, token, number)->max_packet_size = size * transactions;
}

// The low five bits are an exponent: 4 gives 16 streams, while 0 means none rather than one.
void usb_ep_set_max_streams(USBDevice* dev, int token, int number, u8 raw)
{
	const int n = raw & 0x1F;
	usb_ep_get(dev, token, number)->max_streams = n ? static_cast<s32>(1u << n) : 0;
}

int usb_desc_set_config(USBDevice* dev, int value)
{
	if (value == 0)
	{
		dev->configuration_value = 0;
		dev->interface_count = 0;
		dev->configuration = nullptr;
	}
	else if (dev->device_description)
	{
		for (const ConfigurationDescription& config : dev->device_description->configurations)
		{
			if (config.bConfigurationValue == value)
			{
				dev->configuration_value = value;
				dev->interface_count = config.bNumInterfaces;
				dev->configuration = &config;
			}
		}
	}
	const int count = std::min(dev->interface_count, USB_MAX_INTERFACES);
	for (int i = 0; i < count; i++)
		usb_desc_set_interface(dev, i, 0);
	for (int i = count; i < USB_MAX_INTERFACES; i++)
	{
		dev->alternate_settings[i] = 0;
		dev->interfaces[i] = nullptr;
	}
	return 0;
}

int usb_desc_set_interface(USBDevice* dev, int interface, int alternate)
{
	if (!dev->configuration || interface < 0 || interface >= USB_MAX_INTERFACES)
		return -1;
	// The lookup comes before any change, so a failed selection leaves the device as it was.
	const InterfaceDescription* iface = FindInterface(dev->configuration, interface, alternate);
	if (!iface)
		return -1;
	const int old = dev->alternate_settings[interface];
	dev->alternate_settings[interface] = alternate;
	dev->interfaces[interface] = iface;
	// Reads the interface entry stored just above, and runs before the class is told, so its
	// callback sees the new endpoints. Choosing the current setting again still rebuilds but makes
	// no callback.
	RebuildEndpoints(dev);
	if (old != alternate)
		usb_device_set_interface(dev, interface, old, alternate);
	return 0;
}

USBDevice* usb_device_find_device(USBDevice* dev, u8 addr)
{
	return dev->ops.find_device ? dev->ops.find_device(dev, addr) : nullptr;
}

void usb_device_cancel_packet(USBDevice* dev, USBPacket* p)
{
	if (dev->ops.cancel_packet)
		dev->ops.cancel_packet(dev, p);
}

void usb_device_handle_attach(USBDevice* dev)
{
	if (dev->ops.handle_attach)
		dev->ops.handle_attach(dev);
}

void usb_device_handle_reset(USBDevice* dev)
{
	if (dev->ops.handle_reset)
		dev->ops.handle_reset(dev);
}

void usb_device_handle_control(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, u8* data)
{
	if (dev->ops.handle_control)
		dev->ops.handle_control(dev, p, request, value, index, length, data);
}

void usb_device_handle_data(USBDevice* dev, USBPacket* p)
{
	if (dev->ops.handle_data)
		dev->ops.handle_data(dev, p);
}

void usb_device_set_interface(USBDevice* dev, int interface, int alt_old, int alt_new)
{
	if (dev->ops.set_interface)
		dev->ops.set_interface(dev, interface, alt_old, alt_new);
}

// The endpoint's packet list is not changed here; whatever flushing means is up to the class.
void usb_device_flush_ep_queue(USBDevice* dev, USBEndpoint* ep)
{
	if (dev->ops.flush_ep_queue)
		dev->ops.flush_ep_queue(dev, ep);
}

void usb_device_ep_stopped(USBDevice* dev, USBEndpoint* ep)
{
	if (dev->ops.ep_stopped)
		dev->ops.ep_stopped(dev, ep);
}
