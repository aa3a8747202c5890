// The USB block of a save state: the controller, the devices of both ports and the controller's
// packet. The block has no version; its markers are its only check, and a block that cannot be read
// resets the bus rather than failing the load.
#include "wexlo/emu/USB/USB.h"

#include "common/Console.h"
#include "wexlo/StateWrapper.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/USB/OHCI.h"
#include "wexlo/emu/USB/USBInternal.h"

#include <climits>

namespace
{
	constexpr int ENDPOINTS_PER_DEVICE = 1 + 2 * USB_MAX_ENDPOINTS;

	// The endpoint at an index of the saved layout: 0 the control endpoint, 1-15 IN, 16-30 OUT.
	USBEndpoint* EndpointAt(USBDevice* dev, s32 index)
	{
		if (index == 0)
			return &dev->control_endpoint;
		if (index >= 1 && index <= USB_MAX_ENDPOINTS)
			return &dev->in_endpoints[index - 1];
		if (index > USB_MAX_ENDPOINTS && index < ENDPOINTS_PER_DEVICE)
			return &dev->out_endpoints[index - 1 - USB_MAX_ENDPOINTS];
		return nullptr;
	}

	s32 EndpointIndex(USBDevice* dev, const USBEndpoint* ep)
	{
		for (s32 i = 0; i < ENDPOINTS_PER_DEVICE; i++)
		{
			if (EndpointAt(dev, i) == ep)
				return i;
		}
		return -1;
	}

	bool InPacketList(const USBEndpoint* ep, const USBPacket* p)
	{
		for (const USBPacket* q = ep->packets.first; q; q = q->queue_link.next)
		{
			if (q == p)
				return true;
		}
		return false;
	}

	// Unlinks every packet of the endpoint's list, leaving their states as they are.
	void ForgetPackets(USBEndpoint* ep)
	{
		USBPacket* p = ep->packets.first;
		while (p)
		{
			USBPacket* const next = p->queue_link.next;
			p->queue_link = {};
			p = next;
		}
		ep->packets.first = nullptr;
		ep->packets.last = &ep->packets.first;
	}

	// Reads past the end of the stream, so that it fails as a failed seek must.
	void FailStream(StateWrapper& sw)
	{
		u8 scratch[4096];
		while (!sw.HasError())
			sw.DoBytes(scratch, sizeof(scratch));
	}

	void Skip(StateWrapper& sw, u32 size)
	{
		if (sw.HasError() || size == 0)
			return;
		if (size > static_cast<u32>(INT_MAX) || !sw.GetStream()->SeekRelative(static_cast<s32>(size)))
			FailStream(sw);
	}

	// The bus after a block that cannot be read: clock and controller reset, devices kept.
	void ResetBus()
	{
		usb_clock_reset();
		ohci_hard_reset(USB::Internal::GetController());
	}

	bool SavePort(StateWrapper& sw, u32 port, std::array<bool, USB::NUM_PORTS>& done)
	{
		StateWrapper::IStream* const stream = sw.GetStream();
		s32 type = EmuConfig.USB.Ports[port].DeviceType;
		u32 subtype = EmuConfig.USB.Ports[port].DeviceSubtype;
		u32 size = 0;
		sw.Do(&type);
		sw.Do(&subtype);
		const u32 size_pos = stream->GetPosition();
		sw.Do(&size);
		if (sw.HasError())
			return false;

		USBDevice* const dev = USB::Internal::GetPortDevice(port);
		if (!dev)
			return true;
		const u32 start = stream->GetPosition();
		USB::DoDeviceState(dev, sw);
		if (!USB::Internal::GetPortType(port)->Freeze(dev, sw) || sw.HasError())
		{
			Console.Error("Failed to serialize USB port %u.", port);
			return false;
		}
		const u32 end = stream->GetPosition();
		size = end - start;
		if (!stream->SeekAbsolute(size_pos))
			return false;
		sw.Do(&size);
		if (sw.HasError() || !stream->SeekAbsolute(end))
			return false;
		done[port] = true;
		return true;
	}

	void LoadPort(StateWrapper& sw, u32 port, std::array<bool, USB::NUM_PORTS>& done)
	{
		s32 type = -1;
		u32 subtype = 0;
		u32 size = 0;
		sw.Do(&type);
		sw.Do(&subtype);
		sw.Do(&size);

		const WexloConfig::USBOptions::Port& config = EmuConfig.USB.Ports[port];
		USBDevice* const dev = USB::Internal::GetPortDevice(port);
		if (sw.HasError() || type != config.DeviceType || subtype != config.DeviceSubtype || (type >= 0 && !dev))
		{
			Console.Error("Save state has device type %u, but config has %u. Reattaching device.", static_cast<u32>(type),
				static_cast<u32>(config.DeviceType));
			if (dev)
				usb_reattach(dev->port);
			Skip(sw, size);
			return;
		}
		if (!dev)
		{
			Skip(sw, size);
			return;
		}
		USB::DoDeviceState(dev, sw);
		if (!USB::Internal::GetPortType(port)->Freeze(dev, sw) || sw.HasError())
		{
			Console.Error("Failed to deserialize USB port %u, removing device.", port);
			USB::Internal::RemoveDevice(port);
			return;
		}
		done[port] = true;
	}
} // namespace

bool USB::DoOHCIState(StateWrapper& sw)
{
	OHCIState* const ohci = Internal::GetController();
	if (!sw.DoMarker("USBOHCI"))
		return false;

	s64 clock = usb_get_clock();
	s64 pending = usb_get_pending_cycles();
	sw.Do(&g_usb_last_cycle);
	sw.Do(&clock);
	sw.Do(&pending);
	if (sw.IsReading())
		usb_set_clock(clock, pending);

	sw.Do(&ohci->frame_timer);
	sw.Do(&ohci->frame_start);
	sw.Do(&ohci->HcControl);
	sw.Do(&ohci->HcCommandStatus);
	sw.Do(&ohci->HcInterruptStatus);
	sw.Do(&ohci->HcInterruptEnable);
	sw.Do(&ohci->hcca);
	sw.Do(&ohci->HcControlHeadED);
	sw.Do(&ohci->HcControlCurrentED);
	sw.Do(&ohci->HcBulkHeadED);
	sw.Do(&ohci->HcBulkCurrentED);
	sw.Do(&ohci->HcPeriodCurrentED);
	sw.Do(&ohci->HcDoneHead);
	sw.Do(&ohci->done_delay);

	u32 fsmps = ohci->fsmps(), fit = ohci->fit(), fi = ohci->fi(), frt = ohci->frt();
	sw.Do(&fsmps);
	sw.Do(&fit);
	sw.Do(&fi);
	sw.Do(&frt);
	if (sw.IsReading())
	{
		ohci->set_fsmps(fsmps);
		ohci->set_fit(fit & 1);
		ohci->set_fi(fi);
		ohci->set_frt(frt & 1);
	}

	sw.Do(&ohci->frame_number);
	sw.Do(&ohci->pad);
	sw.Do(&ohci->HcPeriodicStart);
	sw.Do(&ohci->HcLSThreshold);
	sw.Do(&ohci->HcRhDescriptorA);
	sw.Do(&ohci->HcRhDescriptorB);
	for (OHCIPort& root : ohci->root_ports)
		sw.Do(&root.ctrl);
	sw.Do(&ohci->previous_control);
	sw.DoBytes(ohci->transfer_buffer, sizeof(ohci->transfer_buffer));
	sw.Do(&ohci->pending_td);
	sw.Do(&ohci->pending_complete);
	return true;
}

bool USB::DoDeviceState(USBDevice* dev, StateWrapper& sw)
{
	if (!sw.DoMarker("USBDevice"))
		return false;

	sw.Do(&dev->speed);
	sw.Do(&dev->address);
	sw.Do(&dev->state);
	sw.DoBytes(dev->setup_bytes, sizeof(dev->setup_bytes));
	sw.DoBytes(dev->control_data, sizeof(dev->control_data));
	sw.Do(&dev->remote_wakeup);
	sw.Do(&dev->control_stage);
	sw.Do(&dev->control_length);
	sw.Do(&dev->control_offset);
	// Outside input: a length or offset beyond the control buffer would make the pipe copy outside it.
	if (sw.IsReading() &&
		(dev->control_length < 0 || dev->control_length > static_cast<s32>(USB_CONTROL_BUFFER_SIZE) || dev->control_offset < 0 ||
			dev->control_offset > dev->control_length))
	{
		dev->control_stage = UsbControlStage::Idle;
		dev->control_length = 0;
		dev->control_offset = 0;
	}

	sw.Do(&dev->configuration_value);
	if (sw.IsReading())
		usb_desc_set_config(dev, dev->configuration_value);
	for (s32& alternate : dev->alternate_settings)
		sw.Do(&alternate);
	if (sw.IsReading())
	{
		for (int i = 0; i < USB_MAX_INTERFACES; i++)
			usb_desc_set_interface(dev, i, dev->alternate_settings[i]);
	}

	for (s32 i = 0; i < ENDPOINTS_PER_DEVICE; i++)
	{
		USBEndpoint* const ep = EndpointAt(dev, i);
		sw.Do(&ep->pipelined);
		sw.Do(&ep->halted);
		if (sw.IsReading())
			ForgetPackets(ep);
	}
	return true;
}

bool USB::DoPacketState(USBPacket* p, StateWrapper& sw, const std::array<bool, NUM_PORTS>& ports_done)
{
	if (!sw.DoMarker("USBPacket"))
		return false;

	s32 dev_index = -1;
	s32 ep_index = -1;
	bool queued = false;
	if (sw.IsWriting() && p->endpoint)
	{
		for (u32 port = 0; port < NUM_PORTS && dev_index < 0; port++)
		{
			USBDevice* const dev = Internal::GetPortDevice(port);
			if (ports_done[port] && dev && p->endpoint->device == dev)
			{
				dev_index = static_cast<s32>(port);
				ep_index = EndpointIndex(dev, p->endpoint);
			}
		}
		if (dev_index < 0 || ep_index < 0)
			Console.Error("Failed to save USB packet from unknown endpoint");
		queued = InPacketList(p->endpoint, p);
	}

	sw.Do(&dev_index);
	sw.Do(&ep_index);
	sw.Do(&p->size);
	sw.Do(&queued);
	sw.Do(&p->token);
	sw.Do(&p->id);
	sw.Do(&p->stream);
	sw.Do(&p->setup_parameter);
	sw.Do(&p->short_not_ok);
	sw.Do(&p->interrupt_requested);
	sw.Do(&p->status);
	sw.Do(&p->actual_length);
	sw.Do(&p->state);
	if (sw.IsWriting())
		return true;

	p->endpoint = nullptr;
	p->queue_link = {};
	// Outside input: a packet longer than the controller's buffer, or with a length outside it, would
	// make the list service copy outside the buffer; it is dropped.
	const bool in_range =
		p->size <= OHCI_TRANSFER_BUFFER_SIZE && p->actual_length >= 0 && static_cast<u32>(p->actual_length) <= p->size;
	USBDevice* const dev =
		(in_range && dev_index >= 0 && ep_index >= 0 && dev_index < static_cast<s32>(NUM_PORTS) && ports_done[dev_index])
		? Internal::GetPortDevice(static_cast<u32>(dev_index))
		: nullptr;
	if (!dev)
	{
		p->data = nullptr;
		p->size = 0;
		return true;
	}
	p->data = p->size ? Internal::GetController()->transfer_buffer : nullptr;
	p->endpoint = EndpointAt(dev, ep_index);
	if (queued && p->endpoint)
		usb_packet_queue_append(p->endpoint, p);
	return true;
}

bool USB::DoState(StateWrapper& sw)
{
	OHCIState* const ohci = Internal::GetController();
	std::array<bool, NUM_PORTS> done{};

	// A closed bus has no state: a save leaves the entry empty, which a later load of it reads as a
	// block to reset from, and a block read while closed has nothing to go into.
	if (!ohci)
	{
		Console.Warning(sw.IsWriting() ? "USB is closed, no USB state is saved." : "USB is closed, the USB state is ignored.");
		return true;
	}

	if (sw.IsWriting())
	{
		if (!sw.DoMarker("USB") || !DoOHCIState(sw))
			return false;
		for (u32 port = 0; port < NUM_PORTS; port++)
		{
			if (!SavePort(sw, port, done))
				return false;
		}
		DoPacketState(&ohci->packet, sw, done);
		return !sw.HasError();
	}

	const bool usb_marker = sw.DoMarker("USB");
	if (!usb_marker || !DoOHCIState(sw))
	{
		Console.Error("USB state is invalid, resetting.");
		ResetBus();
		return true;
	}
	for (u32 port = 0; port < NUM_PORTS; port++)
		LoadPort(sw, port, done);
	DoPacketState(&ohci->packet, sw, done);
	if (sw.HasError())
	{
		Console.WriteLn("Failed to read USB packet, resetting all devices.");
		ResetBus();
	}
	return true;
}
