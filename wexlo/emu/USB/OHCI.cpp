// The host controller's registers, frame clock, resets, root hub and port callbacks.
#include "wexlo/emu/USB/OHCI.h"

#include "common/Console.h"
#include "spu2/Host.h"
#include "wexlo/emu/IOP/IOP.h"
#include "wexlo/emu/USB/OHCIGuestMemory.h"

#include <algorithm>
#include <new>

using namespace OHCI;

// Ticks per 1 ms frame and per full-speed bit, set by the first ohci_create: 36864000 / 1000 =
// 36864 and 36864000 / 12000000 = 3 after truncation. g_usb_last_cycle is the clock value at the
// last interrupt raised to the IOP.
s64 g_usb_frame_time;
s64 g_usb_bit_time;
s64 g_usb_last_cycle;

namespace
{
	constexpr s64 TICKS_PER_SECOND = 36864000;
	// Interrupts to the IOP are raised at most once per this many ticks.
	constexpr s64 IRQ_MIN_TICKS = 64;

	// The clock time-stamps frames and interrupts; the pending count holds cycles not yet spent on
	// a frame. Both are shared by every controller in the process.
	s64 s_usb_clock;
	s64 s_usb_pending_cycles;

	// The clock only grows, and while the frame clock stands it grows by the whole carried count on
	// every step; it is kept in wrapping arithmetic so that a very long run stays defined.
	s64 WrapAdd(s64 a, s64 b)
	{
		return static_cast<s64>(static_cast<u64>(a) + static_cast<u64>(b));
	}

	// The unsigned subtraction gives the right distance even after the clock has wrapped.
	s64 Elapsed(s64 since)
	{
		return static_cast<s64>(static_cast<u64>(s_usb_clock) - static_cast<u64>(since));
	}

	// Valid only for ports set up by ohci_create, which stores the controller in `owner` and the
	// port's number in `index`.
	OHCIState* Owner(USBPort* port)
	{
		return static_cast<OHCIState*>(port->owner);
	}

	OHCIPort& RootPort(USBPort* port)
	{
		return Owner(port)->root_ports[port->index];
	}

	bool AnyPortHasDevice(const OHCIState* ohci)
	{
		for (int i = 0; i < ohci->port_count; i++)
		{
			if (ohci->root_ports[i].port.device)
				return true;
		}
		return false;
	}

	// Opens a frame: full timer, new start stamp, start-of-frame interrupt. It runs on entering
	// the operational state and at the end of each completed frame boundary.
	void BusStart(OHCIState* ohci)
	{
		ohci->frame_timer = g_usb_frame_time;
		ohci->frame_start = s_usb_clock;
		ohci_set_interrupt(ohci, INTR_SF);
	}

	// A zero timer is the mark of a stopped frame clock; ohci_run_clock then processes no
	// boundaries.
	void BusStop(OHCIState* ohci)
	{
		ohci->frame_timer = 0;
	}

	// A non-zero pending_td marks a transfer in flight. It is cleared together with the packet, so
	// a later list pass does not wait for a completion that cannot come.
	void CancelPendingPacket(OHCIState* ohci)
	{
		if (ohci->pending_td)
		{
			usb_cancel_packet(&ohci->packet);
			ohci->pending_td = 0;
			ohci->pending_complete = false;
		}
	}

	void RootHubReset(OHCIState* ohci)
	{
		ohci->HcRhDescriptorA = static_cast<u32>(ohci->port_count) | RHA_NPS;
		ohci->HcRhDescriptorB = 0;
		ohci->HcRhStatus = 0;
		for (int i = 0; i < ohci->port_count; i++)
		{
			OHCIPort& port = ohci->root_ports[i];
			// Cleared before the device is reset, so that status bits the port callbacks set
			// during usb_port_reset are kept.
			port.ctrl = 0;
			if (port.port.device && port.port.device->attached)
				usb_port_reset(&port.port);
		}
		CancelPendingPacket(ohci);
		ohci_stop_endpoints(ohci);
	}

	// The register values a soft and a hard reset share.
	void ResetRegisters(OHCIState* ohci)
	{
		// HcControl is not touched here, because the soft reset still needs one of its old bits;
		// each caller sets it afterwards.
		BusStop(ohci);
		ohci->previous_control = 0;
		ohci->HcCommandStatus = 0;
		ohci->HcInterruptStatus = 0;
		// The master enable alone raises nothing; the guest still has to enable single sources.
		ohci->HcInterruptEnable = INTR_MIE;
		ohci->hcca = 0;
		ohci->HcControlHeadED = 0;
		ohci->HcControlCurrentED = 0;
		ohci->HcBulkHeadED = 0;
		ohci->HcBulkCurrentED = 0;
		ohci->HcPeriodCurrentED = 0;
		ohci->HcDoneHead = 0;
		// 7 means that no done queue is waiting to be published; smaller values count down frames.
		ohci->done_delay = 7;
		ohci->set_fsmps(0x2778);
		ohci->set_fit(false);
		// 0x2EDF is 11999, one less than the 12000 full-speed bit times in a 1 ms frame.
		ohci->set_fi(0x2EDF);
		ohci->set_frt(false);
		ohci->frame_number = 0;
		ohci->HcPeriodicStart = 0;
		ohci->HcLSThreshold = 0x628;
	}

	// Runs the control and bulk lists when they are enabled and filled.
	void ServiceAsyncLists(OHCIState* ohci, int completion)
	{
		if ((ohci->HcControl & CTL_CLE) && (ohci->HcCommandStatus & STATUS_CLF))
		{
			// A zero result marks the list as drained. Clearing its filled flag keeps later passes
			// away from it until the guest sets the flag again through HcCommandStatus.
			if (!ohci_service_ed_list(ohci, ohci->HcControlHeadED, completion))
			{
				ohci->HcControlCurrentED = 0;
				ohci->HcCommandStatus &= ~STATUS_CLF;
			}
		}
		if ((ohci->HcControl & CTL_BLE) && (ohci->HcCommandStatus & STATUS_BLF))
		{
			if (!ohci_service_ed_list(ohci, ohci->HcBulkHeadED, completion))
			{
				ohci->HcBulkCurrentED = 0;
				ohci->HcCommandStatus &= ~STATUS_BLF;
			}
		}
	}

	// Publishes the done queue to the HCCA.
	void WriteDoneHead(OHCIState* ohci)
	{
		// A done queue that is empty here (a restored state can get there) has nothing to publish.
		if (ohci->HcDoneHead == 0)
		{
			ohci->done_delay = 7;
			return;
		}
		// Descriptor addresses leave the low bits free, so bit 0 can tell the guest that another
		// enabled interrupt is pending as well. It is worked out before WDH is raised, which would
		// otherwise count itself.
		u32 done = ohci->HcDoneHead;
		if (ohci->HcInterruptStatus & ohci->HcInterruptEnable)
			done |= 1;
		// The guest reads this word in its interrupt handler, so it has to be in memory before WDH
		// is set.
		OHCIGuest::Write32(ohci->hcca + HCCA_DONE_HEAD, done);
		ohci->HcDoneHead = 0;
		ohci->done_delay = 7;
		ohci_set_interrupt(ohci, INTR_WDH);
	}

	// Packs the interval into bits 0-13, the largest packet count into 16-30 and the toggle into
	// bit 31. The reset values read back as 0x27782EDF.
	u32 ReadFmInterval(const OHCIState* ohci)
	{
		return ohci->fi() | (ohci->fsmps() << 16) | (u32{ohci->fit()} << 31);
	}

	void WriteFmInterval(OHCIState* ohci, u32 value)
	{
		ohci->set_fi(value & 0x3FFF);
		ohci->set_fsmps((value >> 16) & 0x7FFF);
		ohci->set_fit((value >> 31) & 1);
	}
} // namespace

s64 usb_get_ticks_per_second()
{
	return TICKS_PER_SECOND;
}

s64 usb_get_clock()
{
	return s_usb_clock;
}

void usb_clock_reset()
{
	s_usb_clock = 0;
	s_usb_pending_cycles = 0;
	// Reset along with the clock; a stamp from the old, larger clock would make Elapsed negative
	// and hold interrupts back until the clock caught up.
	g_usb_last_cycle = 0;
}

s64 usb_get_pending_cycles()
{
	return s_usb_pending_cycles;
}

void usb_set_clock(s64 clock, s64 pending_cycles)
{
	s_usb_clock = clock;
	s_usb_pending_cycles = pending_cycles;
}

// Time stands still while no port has a device. Otherwise the cycles join the carry, which is
// spent on whole frames first and then on part of the current one. From a fresh frame, 40000
// cycles cross one boundary, leave 3136, and bring the restarted timer to 36864 - 3136 = 33728
// with no carry.
void ohci_run_clock(OHCIState* ohci, u32 cycles)
{
	if (!AnyPortHasDevice(ohci))
		return;
	s_usb_pending_cycles += cycles;
	s_usb_clock = WrapAdd(s_usb_clock, s_usb_pending_cycles);
	while (ohci->frame_timer && s_usb_pending_cycles >= ohci->frame_timer)
	{
		s_usb_pending_cycles -= ohci->frame_timer;
		// Zeroed before the boundary runs, because only BusStart sets it again. If the boundary
		// returns early, the timer stays at 0 and this loop ends.
		ohci->frame_timer = 0;
		ohci_frame_boundary(ohci);
	}
	if (ohci->frame_timer && s_usb_pending_cycles > 0)
	{
		const s64 spent = std::min(ohci->frame_timer, s_usb_pending_cycles);
		ohci->frame_timer -= spent;
		s_usb_pending_cycles -= spent;
	}
}

// Returns null for a port count outside 1 to OHCI_MAX_PORTS or when memory runs out. The caller
// owns the result.
OHCIState* ohci_create(u32 base_address, int ports)
{
	if (ports < 1 || ports > OHCI_MAX_PORTS)
		return nullptr;
	OHCIState* const ohci = new (std::nothrow) OHCIState{};
	if (!ohci)
		return nullptr;
	if (g_usb_frame_time == 0)
	{
		const s64 ticks = usb_get_ticks_per_second();
		g_usb_frame_time = ticks / 1000;
		// The minimum of 1 keeps the divisor in ohci_get_frame_remaining above zero.
		g_usb_bit_time = ticks < 12000000 ? 1 : ticks / 12000000;
	}
	ohci->base_address = base_address;
	ohci->port_count = ports;
	for (int i = 0; i < ports; i++)
	{
		USBPort& port = ohci->root_ports[i].port;
		port.speed_mask = USB_SPEED_MASK_LOW | USB_SPEED_MASK_FULL;
		port.callbacks = &ohci_port_ops;
		port.owner = ohci;
		port.index = i;
	}
	// Comes last, as the reset walks port_count ports and may reach their callbacks.
	ohci_hard_reset(ohci);
	return ohci;
}

// Raises the IOP interrupt when the master enable and at least one enabled status bit are set,
// subject to the rate limit. After an interrupt at clock 1000, 1064 is still too early and 1065 is
// accepted.
void ohci_intr_update(OHCIState* ohci)
{
	if (!(ohci->HcInterruptEnable & INTR_MIE) || !(ohci->HcInterruptEnable & ohci->HcInterruptStatus))
		return;
	// A condition inside the limit is not remembered: its status bit stays for the guest to see.
	if (Elapsed(g_usb_last_cycle) > IRQ_MIN_TICKS)
	{
		usbIrq(1);
		g_usb_last_cycle = s_usb_clock;
	}
}

void ohci_set_interrupt(OHCIState* ohci, u32 intr)
{
	ohci->HcInterruptStatus |= intr;
	ohci_intr_update(ohci);
}

// Stops the frame clock after a failed guest memory access. The UE status it sets also makes
// ohci_frame_boundary return before it would start another frame.
void ohci_die(OHCIState* ohci)
{
	Console.Warning("ohci_die: DMA error\n");
	ohci_set_interrupt(ohci, INTR_UE);
	BusStop(ohci);
}

void ohci_stop_endpoints(OHCIState* ohci)
{
	for (int i = 0; i < ohci->port_count; i++)
	{
		USBDevice* const dev = ohci->root_ports[i].port.device;
		if (!dev || !dev->attached)
			continue;
		usb_device_ep_stopped(dev, &dev->control_endpoint);
		for (int ep = 0; ep < USB_MAX_ENDPOINTS; ep++)
		{
			usb_device_ep_stopped(dev, &dev->in_endpoints[ep]);
			usb_device_ep_stopped(dev, &dev->out_endpoints[ep]);
		}
	}
}

// Does one frame's work in a fixed order: periodic list, cancelling for lists just disabled,
// control and bulk lists, frame number, done queue, next frame. A return before BusStart leaves
// the frame clock stopped.
void ohci_frame_boundary(OHCIState* ohci)
{
	if (!OHCIGuest::InRange(ohci->hcca, OHCI_HCCA_SIZE))
	{
		Console.Error("ohci->hcca pointer is out of range.");
		return;
	}
	if (ohci->HcControl & CTL_PLE)
	{
		// The HCCA begins with 32 list heads, one per frame in rotation: frame 33 uses entry 1, at
		// byte offset 4.
		const u32 head = OHCIGuest::Read32(ohci->hcca + 4 * (ohci->frame_number & 31));
		ohci_service_ed_list(ohci, head, 0);
	}
	// True when a list enabled at the last boundary is now disabled. Its packet may still be with
	// a device, so it is withdrawn before the lists run again.
	if ((ohci->previous_control & ~ohci->HcControl) & (CTL_CLE | CTL_BLE))
	{
		CancelPendingPacket(ohci);
		ohci_stop_endpoints(ohci);
	}
	ohci->previous_control = ohci->HcControl;
	ServiceAsyncLists(ohci, 0);
	if (ohci->HcInterruptStatus & INTR_UE)
		return;

	// The toggle follows the interval's own at each frame start, which shows the guest when a
	// newly written interval has taken effect.
	ohci->set_frt(ohci->fit());
	ohci->frame_number++;
	OHCIGuest::Write16(ohci->hcca + HCCA_FRAME_NUMBER, ohci->frame_number);
	// The queue is held until the guest has acknowledged the previous one by clearing WDH, so an
	// unread done head is not overwritten. A delay of 2 falls to 1 and 0 at two boundaries and is
	// published at the third.
	if (ohci->done_delay == 0 && !(ohci->HcInterruptStatus & INTR_WDH))
		WriteDoneHead(ohci);
	if (ohci->done_delay != 0 && ohci->done_delay != 7)
		ohci->done_delay--;
	BusStart(ohci);
}

u32 ohci_get_frame_remaining(OHCIState* ohci)
{
	const u32 frt = u32{ohci->frt()} << 31;
	const s64 elapsed = Elapsed(ohci->frame_start);
	if ((ohci->HcControl & CTL_HCFS) != HCFS_OPERATIONAL || elapsed >= g_usb_frame_time)
		return frt;
	// With 3 ticks per bit, 3000 ticks into a frame make 1000 bits, so the default interval reads
	// 11999 - 1000 = 10999.
	const u32 bits = static_cast<u32>(elapsed) / static_cast<u32>(g_usb_bit_time);
	return frt | ((ohci->fi() - bits) & 0xFFFF);
}

// The new value is stored before the state change is acted on, since the port callbacks look at
// HcControl. Rewriting the current state restarts nothing.
void ohci_set_ctl(OHCIState* ohci, u32 value)
{
	const u32 old_state = ohci->HcControl & CTL_HCFS;
	ohci->HcControl = value;
	const u32 new_state = value & CTL_HCFS;
	if (old_state == new_state)
		return;
	switch (new_state)
	{
		case HCFS_OPERATIONAL: BusStart(ohci); break;
		case HCFS_SUSPEND:
			BusStop(ohci);
			ohci->HcInterruptStatus &= ~INTR_SF;
			ohci_intr_update(ohci);
			break;
		case HCFS_RESUME: break;
		case HCFS_RESET:
			BusStop(ohci);
			RootHubReset(ohci);
			break;
	}
}

// Keeps only the interrupt routing bit and leaves the bus suspended. Ports and devices are not
// reset, unlike in ohci_hard_reset.
void ohci_soft_reset(OHCIState* ohci)
{
	ResetRegisters(ohci);
	ohci->HcControl = (ohci->HcControl & CTL_IR) | HCFS_SUSPEND;
}

void ohci_hard_reset(OHCIState* ohci)
{
	ResetRegisters(ohci);
	ohci->HcControl = 0;
	RootHubReset(ohci);
}

// The written bits are commands, not values to store: LPS cuts port power, LPSC restores it, DRWE
// and CRWE set and clear remote wake-up, and OCIC acknowledges its own change bit.
void ohci_set_hub_status(OHCIState* ohci, u32 value)
{
	const u32 old = ohci->HcRhStatus;
	if (value & RHS_OCIC)
		ohci->HcRhStatus &= ~RHS_OCIC;
	if (value & RHS_LPS)
	{
		for (int i = 0; i < ohci->port_count; i++)
			ohci->root_ports[i].ctrl &= ~(PORT_PPS | PORT_PRS | PORT_PSS | PORT_CCS);
	}
	if (value & RHS_LPSC)
	{
		for (int i = 0; i < ohci->port_count; i++)
			ohci->root_ports[i].ctrl |= PORT_PPS;
	}
	if (value & RHS_DRWE)
		ohci->HcRhStatus |= RHS_DRWE;
	if (value & RHS_CRWE)
		ohci->HcRhStatus &= ~RHS_DRWE;
	if (old != ohci->HcRhStatus)
		ohci_set_interrupt(ohci, INTR_RHSC);
}

void ohci_port_set_status(OHCIState* ohci, int n, u32 value)
{
	OHCIPort& port = ohci->root_ports[n];
	const u32 old = port.ctrl;
	// Written as 1, the bits below each command something: 0 clears the enable, 1, 2 and 4 set
	// enable, suspend and reset, 8 and 9 switch the power on and off.
	constexpr u32 CLEAR_ENABLE = 0x1, SET_POWER = 0x100, CLEAR_POWER = 0x200;
	// Change bits are acknowledged by writing 1, and this comes first so that changes caused by
	// the same write remain visible.
	port.ctrl &= ~(value & PORT_CHANGE_BITS);
	if (value & CLEAR_ENABLE)
		port.ctrl &= ~PORT_PES;
	// Enable, suspend and reset take effect only on a connected port; otherwise they flag a change.
	const auto set_if_connected = [&port](u32 bit)
	{
		if (port.ctrl & PORT_CCS)
			port.ctrl |= bit;
		else
			port.ctrl |= PORT_CSC;
	};
	if (value & PORT_PES)
		set_if_connected(PORT_PES);
	if (value & PORT_PSS)
		set_if_connected(PORT_PSS);
	if (value & PORT_PRS)
	{
		// Has to be read before set_if_connected raises PORT_PRS, or no reset would ever count as
		// new.
		const bool starts_reset = (port.ctrl & PORT_CCS) && !(port.ctrl & PORT_PRS);
		set_if_connected(PORT_PRS);
		if (starts_reset)
		{
			// The reset finishes within this write: the guest next sees the port enabled, with the
			// reset-change bit set and the reset bit already clear.
			usb_device_reset(port.port.device);
			port.ctrl &= ~PORT_PRS;
			port.ctrl |= PORT_PES | PORT_PRSC;
		}
	}
	if (value & CLEAR_POWER)
		port.ctrl &= ~(PORT_PPS | PORT_PRS | PORT_PSS | PORT_CCS);
	if (value & SET_POWER)
		port.ctrl |= PORT_PPS;
	if (old != port.ctrl)
		ohci_set_interrupt(ohci, INTR_RHSC);
}

u32 ohci_mem_read(OHCIState* ohci, u32 address)
{
	if (address < ohci->base_address)
		return 0xFFFFFFFF;
	const u32 offset = address - ohci->base_address;
	if (offset & 3)
		return 0xFFFFFFFF;
	if (offset >= HcRhPortStatus0)
	{
		const u32 n = (offset - HcRhPortStatus0) >> 2;
		// Ports always read as powered, whatever the power commands left in `ctrl`.
		if (n < static_cast<u32>(ohci->port_count))
			return ohci->root_ports[n].ctrl | PORT_PPS;
		return 0xFFFFFFFF;
	}
	switch (offset)
	{
		case HcRevision: return 0x10;
		case HcControl: return ohci->HcControl;
		case HcCommandStatus: return ohci->HcCommandStatus;
		case HcInterruptStatus: return ohci->HcInterruptStatus;
		case HcInterruptEnable:
		case HcInterruptDisable: return ohci->HcInterruptEnable;
		case HcHCCA: return ohci->hcca;
		case HcPeriodCurrentED: return ohci->HcPeriodCurrentED;
		case HcControlHeadED: return ohci->HcControlHeadED;
		case HcControlCurrentED: return ohci->HcControlCurrentED;
		case HcBulkHeadED: return ohci->HcBulkHeadED;
		case HcBulkCurrentED: return ohci->HcBulkCurrentED;
		case HcDoneHead: return ohci->HcDoneHead;
		case HcFmInterval: return ReadFmInterval(ohci);
		case HcFmRemaining: return ohci_get_frame_remaining(ohci);
		case HcFmNumber: return ohci->frame_number;
		case HcPeriodicStart: return ohci->HcPeriodicStart;
		case HcLSThreshold: return ohci->HcLSThreshold;
		case HcRhDescriptorA: return ohci->HcRhDescriptorA;
		case HcRhDescriptorB: return ohci->HcRhDescriptorB;
		case HcRhStatus: return ohci->HcRhStatus;
		default: return 0xFFFFFFFF;
	}
}

// Handles guest register writes by offset from base_address. Writes below the base, to a port that
// does not exist or to a read-only register are dropped.
void ohci_mem_write(OHCIState* ohci, u32 address, u32 value)
{
	if (address < ohci->base_address)
		return;
	const u32 offset = address - ohci->base_address;
	if (offset & 3)
	{
		Console.Warning("usb-ohci: Mis-aligned write\n");
		return;
	}
	if (offset >= HcRhPortStatus0)
	{
		const u32 n = (offset - HcRhPortStatus0) >> 2;
		if (n < static_cast<u32>(ohci->port_count))
			ohci_port_set_status(ohci, static_cast<int>(n), value);
		return;
	}
	switch (offset)
	{
		case HcControl: ohci_set_ctl(ohci, value); break;
		case HcCommandStatus:
			// Bits can only be added here; writing 0 does not withdraw a filled flag, which
			// ServiceAsyncLists clears. A set HCR goes away again because the soft reset zeroes
			// the register.
			ohci->HcCommandStatus |= value & ~0xC0u;
			if (ohci->HcCommandStatus & STATUS_HCR)
				ohci_soft_reset(ohci);
			break;
		case HcInterruptStatus:
			// Writing 1 acknowledges a status bit. The update that follows can raise the interrupt
			// again for enabled bits still set.
			ohci->HcInterruptStatus &= ~value;
			ohci_intr_update(ohci);
			break;
		case HcInterruptEnable:
			ohci->HcInterruptEnable |= value;
			ohci_intr_update(ohci);
			break;
		case HcInterruptDisable:
			ohci->HcInterruptEnable &= ~value;
			ohci_intr_update(ohci);
			break;
		// The HCCA is 256-byte aligned, so 0x12345678 is kept as 0x12345600.
		case HcHCCA: ohci->hcca = value & 0xFFFFFF00; break;
		case HcControlHeadED: ohci->HcControlHeadED = value & ED_PTR_MASK; break;
		case HcControlCurrentED: ohci->HcControlCurrentED = value & ED_PTR_MASK; break;
		case HcBulkHeadED: ohci->HcBulkHeadED = value & ED_PTR_MASK; break;
		case HcBulkCurrentED: ohci->HcBulkCurrentED = value & ED_PTR_MASK; break;
		case HcFmInterval: WriteFmInterval(ohci, value); break;
		case HcPeriodicStart: ohci->HcPeriodicStart = value & 0xFFFF; break;
		case HcLSThreshold: ohci->HcLSThreshold = value & 0xFFFF; break;
		case HcRhStatus: ohci_set_hub_status(ohci, value); break;
		default: break; // read-only registers
	}
}

// port->device must be set before the call. The device gets its back pointer, the port its
// connection and speed bits, and a suspended bus additionally reports a resume.
void ohci_attach(USBPort* port)
{
	OHCIState* const ohci = Owner(port);
	OHCIPort& root = RootPort(port);
	const u32 old = root.ctrl;
	port->device->port = port;
	root.ctrl |= PORT_CCS | PORT_CSC;
	if (port->device->speed == USB_SPEED_LOW)
		root.ctrl |= PORT_LSDA;
	else
		root.ctrl &= ~PORT_LSDA;
	if ((ohci->HcControl & CTL_HCFS) == HCFS_SUSPEND)
		ohci_set_interrupt(ohci, INTR_RD);
	if (old != root.ctrl)
		ohci_set_interrupt(ohci, INTR_RHSC);
}

void ohci_drop_device_packet(OHCIState* ohci, USBDevice* dev)
{
	USBPacket& packet = ohci->packet;
	// The transfer in flight, or an isochronous packet the device still holds, goes with the device.
	const bool held = ohci->pending_td || usb_packet_is_queued(&packet);
	// The controller has a single packet for all its ports, so the endpoint's device is compared
	// to leave another device's transfer alone.
	if (held && (packet.state == UsbPacketState::Queued || packet.state == UsbPacketState::Async) && packet.endpoint &&
		packet.endpoint->device == dev)
	{
		usb_cancel_packet(&packet);
		ohci->pending_td = 0;
		ohci->pending_complete = false;
	}
}

void ohci_detach(USBPort* port)
{
	OHCIState* const ohci = Owner(port);
	OHCIPort& root = RootPort(port);
	// Done first, while port->device still names the device whose packet is to be cancelled.
	ohci_drop_device_packet(ohci, port->device);
	const u32 old = root.ctrl;
	if (root.ctrl & PORT_CCS)
	{
		root.ctrl &= ~PORT_CCS;
		root.ctrl |= PORT_CSC;
	}
	if (root.ctrl & PORT_PES)
	{
		root.ctrl &= ~PORT_PES;
		root.ctrl |= PORT_PESC;
	}
	if (old != root.ctrl)
		ohci_set_interrupt(ohci, INTR_RHSC);
}

void ohci_wakeup(USBPort* port)
{
	OHCIState* const ohci = Owner(port);
	OHCIPort& root = RootPort(port);
	u32 intr = 0;
	if (root.ctrl & PORT_PSS)
	{
		root.ctrl &= ~PORT_PSS;
		root.ctrl |= PORT_PSSC;
		intr = INTR_RHSC;
	}
	if ((ohci->HcControl & CTL_HCFS) == HCFS_SUSPEND)
	{
		// The device moves a suspended bus to resume; frames start again only when the guest
		// writes the operational state, through ohci_set_ctl.
		ohci->HcControl = (ohci->HcControl & ~CTL_HCFS) | HCFS_RESUME;
		intr = INTR_RD;
	}
	ohci_set_interrupt(ohci, intr);
}

// The lists are serviced at once, with the completion flag set, so a finished transfer is picked
// up without waiting for the next frame boundary.
void ohci_async_complete_packet(USBPort* port, USBPacket*)
{
	OHCIState* const ohci = Owner(port);
	ohci->pending_complete = true;
	ServiceAsyncLists(ohci, 1);
}

const UsbPortCallbacks ohci_port_ops = {ohci_attach, ohci_detach, ohci_wakeup, ohci_async_complete_packet};
