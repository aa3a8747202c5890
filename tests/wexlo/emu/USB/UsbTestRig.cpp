/*
 * Drives a USB host controller against a scripted device, with descriptors laid out in a fake IOP
 * memory. A test builds descriptors through GuestRam, hands their addresses to the controller
 * through Rig, and runs the clock. The controller's packets then reach the device's handlers,
 * which take the next scripted answer or a default one. An Async answer leaves its packet pending
 * until the test calls Complete.
 */
#include "UsbTestRig.h"

#include "wexlo/emu/IOP/IOP.h"

#include <algorithm>

namespace usbtest
{

	const u8 kDeviceDescriptor[18] = {18, 1, 0x10, 0x01, 0, 0, 0, 8, 0x4C, 0x05, 0x65, 0x00, 0x04, 0x02, 1, 2, 0, 1};

	namespace
	{

		constexpr EndpointDescription kInterruptIn[] = {{0x81, 3, 8, 0}};
		constexpr EndpointDescription kAlt1Endpoints[] = {{0x02, 2, 64, 0}, {0x83, 1, 0x0840, 4}};
		constexpr EndpointDescription kConfig2Endpoints[] = {{0x84, 2, 32, 0}};

		constexpr InterfaceDescription kInterface1Alternates[] = {
			{1, 0, 0, {}},
			{1, 1, 2, kAlt1Endpoints},
		};
		constexpr InterfaceGroup kGroups[] = {{kInterface1Alternates}};
		constexpr InterfaceDescription kPlainInterfaces[] = {{0, 0, 1, kInterruptIn}};
		constexpr InterfaceDescription kConfig2Interfaces[] = {{0, 0, 1, kConfig2Endpoints}};

		constexpr ConfigurationDescription kConfigurations[] = {
			{2, 1, kGroups, kPlainInterfaces},
			{1, 2, {}, kConfig2Interfaces},
		};

		void HandleControl(USBDevice* dev, USBPacket* p, int request, int value, int index, int length, u8* data)
		{
			TestDevice* const t = TestDevice::From(dev);
			t->control_calls++;
			// Bit 15 of the request is the direction bit of the setup packet; when clear, the
			// buffer holds data from the host, which is kept for the test.
			if (!(request & 0x8000))
				t->last_control_out.assign(data, data + std::max(length, 0));
			// A scripted answer replaces the built-in handling entirely, so a scripted SET_ADDRESS
			// does not change the address.
			if (!t->control_script.empty())
			{
				const Answer a = t->control_script.front();
				t->control_script.pop_front();
				p->status = a.status;
				if (a.status == UsbPacketStatus::Async)
					t->async_packet = p;
				const size_t n = std::min<size_t>(a.data.size(), static_cast<size_t>(std::max(length, 0)));
				std::copy_n(a.data.begin(), n, data);
				p->actual_length = static_cast<s32>(n);
				return;
			}
			switch (request)
			{
				case 0x8006: // GET_DESCRIPTOR
					// The high byte of value is the descriptor type. Only the device descriptor is
					// answered here; other types fall through to the stall.
					if ((value >> 8) == 1)
					{
						const int n = std::min(length, 18);
						std::memcpy(data, kDeviceDescriptor, n);
						p->actual_length = n;
						return;
					}
					break;
				case 0x0005: // SET_ADDRESS
					dev->address = static_cast<u8>(value);
					return;
				case 0x0009: // SET_CONFIGURATION
					usb_desc_set_config(dev, value);
					return;
				case 0x010B: // SET_INTERFACE
					if (usb_desc_set_interface(dev, index, value) == 0)
						return;
					break;
				default: break;
			}
			p->status = UsbPacketStatus::Stall;
		}

		void HandleData(USBDevice* dev, USBPacket* p)
		{
			TestDevice* const t = TestDevice::From(dev);
			t->data_packets++;
			if (t->record)
			{
				Seen s{p->token, p->endpoint->number, {}, p->size, p->interrupt_requested, p->short_not_ok};
				if (p->token != USB_TOKEN_IN)
					s.out.assign(p->data, p->data + p->size);
				t->seen.push_back(std::move(s));
			}
			// With the script empty, this default stands: Success, no IN bytes, all OUT bytes
			// accepted.
			Answer a;
			if (!t->script.empty())
			{
				a = t->script.front();
				t->script.pop_front();
			}
			p->status = a.status;
			if (a.status == UsbPacketStatus::Async)
				t->async_packet = p;
			if (p->token == USB_TOKEN_IN)
			{
				const size_t n = std::min<size_t>(a.data.size(), p->size);
				std::copy_n(a.data.begin(), n, p->data);
				// The copy is cut to the packet in either case; only the reported length differs.
				// Ten scripted bytes for an 8-byte packet copy 8, and report 10 with overrun or 8
				// without.
				p->actual_length = static_cast<s32>(a.overrun ? a.data.size() : n);
			}
			else
			{
				p->actual_length = a.accept < 0 ? static_cast<s32>(p->size) : a.accept;
			}
		}

	} // namespace

	const DeviceDescription kTestTree = {kConfigurations};

	TestDevice::TestDevice()
	{
		// TestDevice::From finds the object through this pointer, so each handler below depends on
		// it.
		dev.ops.class_data = this;
		dev.ops.handle_control = HandleControl;
		dev.ops.handle_data = HandleData;
		dev.ops.cancel_packet = [](USBDevice* d, USBPacket*)
		{
			From(d)->cancels++;
			From(d)->async_packet = nullptr;
		};
		dev.ops.handle_reset = [](USBDevice* d) { From(d)->resets++; };
		dev.ops.handle_attach = [](USBDevice* d) { From(d)->attaches++; };
		dev.ops.flush_ep_queue = [](USBDevice* d, USBEndpoint*) { From(d)->flushes++; };
		dev.ops.ep_stopped = [](USBDevice* d, USBEndpoint*) { From(d)->stops++; };
		dev.ops.set_interface = [](USBDevice* d, int i, int o, int n) { From(d)->interface_changes.push_back({i, o, n}); };
		dev.speed_mask = USB_SPEED_MASK_LOW | USB_SPEED_MASK_FULL;
		dev.device_description = &kTestTree;
		usb_ep_init(&dev);
	}

	// Requires a pending packet and a device on a port, since both pointers are used unchecked. An
	// OUT packet is reported as taken in full.
	void TestDevice::Complete(UsbPacketStatus status, const std::vector<u8>& in_data)
	{
		USBPacket* const p = async_packet;
		// Cleared before the callback, so that a new packet answered Async during it keeps its
		// place here.
		async_packet = nullptr;
		p->status = status;
		if (p->token == USB_TOKEN_IN)
		{
			const size_t n = std::min<size_t>(in_data.size(), p->size);
			std::copy_n(in_data.begin(), n, p->data);
			p->actual_length = static_cast<s32>(n);
		}
		else
		{
			p->actual_length = static_cast<s32>(p->size);
		}
		// The packet leaves its endpoint's queue before the port hears of it, so the callback does
		// not find it still queued.
		usb_packet_queue_remove(p->endpoint, p);
		p->state = UsbPacketState::Complete;
		dev.port->callbacks->complete(dev.port, p);
	}

	GuestRam::GuestRam()
		: ram_(new u8[Ps2MemSize::ExposedIopRam]())
	{
		block_.Main = ram_.get();
		// The previous memory pointer is put back by the destructor, so nested objects must end in
		// reverse order of creation.
		saved_ = iopMem;
		iopMem = &block_;
	}

	GuestRam::~GuestRam()
	{
		iopMem = saved_;
	}

	u32 GuestRam::R32(u32 addr) const
	{
		u32 v;
		std::memcpy(&v, ram_.get() + addr, 4);
		return v;
	}

	u16 GuestRam::R16(u32 addr) const
	{
		u16 v;
		std::memcpy(&v, ram_.get() + addr, 2);
		return v;
	}

	void GuestRam::W32(u32 addr, u32 value)
	{
		std::memcpy(ram_.get() + addr, &value, 4);
	}
	void GuestRam::W16(u32 addr, u16 value)
	{
		std::memcpy(ram_.get() + addr, &value, 2);
	}

	void GuestRam::Put(u32 addr, const std::vector<u8>& bytes)
	{
		std::copy(bytes.begin(), bytes.end(), ram_.get() + addr);
	}

	std::vector<u8> GuestRam::Get(u32 addr, u32 len) const
	{
		return std::vector<u8>(ram_.get() + addr, ram_.get() + addr + len);
	}

	void GuestRam::Ed(u32 addr, u32 fa, u32 en, u32 dir, u32 mps, u32 head, u32 tail, u32 next, u32 extra_flags)
	{
		// For address 1, endpoint 2, direction 0 and packet size 64 this word is 0x00400101. In
		// memory the tail comes before the head, the reverse of the parameter order.
		W32(addr, fa | (en << 7) | (dir << 11) | (mps << 16) | extra_flags);
		W32(addr + 4, tail);
		W32(addr + 8, head);
		W32(addr + 12, next);
	}

	void GuestRam::Td(u32 addr, u32 dp, u32 cbp, u32 be, u32 next, u32 di, bool r)
	{
		// The condition code starts as 0xF, not accessed, so a test can tell an untouched
		// descriptor from a retired one. An IN descriptor with delay 7 and no rounding gives
		// 0xF0F00000.
		W32(addr, (r ? (1u << 18) : 0) | (dp << 19) | (di << 21) | (0xFu << 28));
		W32(addr + 4, cbp);
		W32(addr + 8, next);
		W32(addr + 12, be);
	}

	void GuestRam::IsoTd(u32 addr, u32 sf, u32 fc, u32 bp0, u32 be, u32 next, std::initializer_list<u16> offsets, u32 di, u32 cc)
	{
		// In the OHCI layout fc is the number of frames less one, so 0 describes a single frame.
		W32(addr, sf | (di << 21) | (fc << 24) | (cc << 28));
		W32(addr + 4, bp0);
		W32(addr + 8, next);
		W32(addr + 12, be);
		// All eight offset halfwords are written, with zero for those not given, so nothing from
		// an earlier descriptor at this address remains.
		for (u32 i = 0; i < 8; i++)
			W16(addr + 16 + 2 * i, i < offsets.size() ? offsets.begin()[i] : 0);
	}

	Rig::Rig(bool with_device)
	{
		usb_clock_reset();
		IopIrq::ResetUsbRequests();
		ohci = ohci_create(kBase, 2);
		if (with_device)
		{
			USBPort* const port = &ohci->root_ports[0].port;
			// usb_attach receives only the port, so the device must be linked to it beforehand.
			port->device = &device.dev;
			device.dev.attached = true;
			usb_attach(port);
		}
	}

	Rig::~Rig()
	{
		// Deleted in the body, while the device and the RAM, being members, still exist.
		delete ohci;
	}

	u64 Rig::Irqs() const
	{
		return IopIrq::GetUsbRequests().count;
	}

	void Rig::StartBus(u32 lists)
	{
		// The HCCA address is set before the bus becomes operational, because running frames use
		// that area.
		Write(OHCI::HcHCCA, kHcca);
		Write(OHCI::HcRhPortStatus0, OHCI::PORT_PRS);
		Write(OHCI::HcControl, OHCI::HCFS_OPERATIONAL | lists);
	}

	void Rig::ControlList(u32 ed)
	{
		// The head is in place before the list is flagged as filled, so the controller finds the
		// descriptor when it looks.
		Write(OHCI::HcControlHeadED, ed);
		Write(OHCI::HcCommandStatus, OHCI::STATUS_CLF);
	}

	void Rig::BulkList(u32 ed)
	{
		Write(OHCI::HcBulkHeadED, ed);
		Write(OHCI::HcCommandStatus, OHCI::STATUS_BLF);
	}

	void Rig::InterruptTable(u32 ed)
	{
		// The controller picks one of the 32 slots by frame number; filling them all makes the
		// endpoint due in every frame.
		for (u32 i = 0; i < 32; i++)
			ram.W32(kHcca + 4 * i, ed);
	}

} // namespace usbtest
