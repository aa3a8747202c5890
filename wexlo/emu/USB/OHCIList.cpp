// The host controller's list service: walks the guest's endpoint-descriptor lists, turns transfer
// descriptors into packets for the devices, writes the outcome back and moves finished descriptors
// onto the done queue. Guest memory is outside input: every descriptor and data range is checked
// before it is touched.
#include "wexlo/emu/USB/OHCI.h"

#include "common/Console.h"
#include "wexlo/emu/USB/OHCIGuestMemory.h"

#include <algorithm>
#include <cstring>

using namespace OHCI;

namespace
{
	struct ED
	{
		u32 flags;
		u32 tailp;
		u32 headp;
		u32 next;

		u32 fa() const { return flags & ED_FA_MASK; }
		u32 en() const { return (flags >> ED_EN_SHIFT) & ED_EN_MASK; }
		u32 d() const { return (flags >> ED_D_SHIFT) & ED_D_MASK; }
		u32 mps() const { return (flags >> ED_MPS_SHIFT) & ED_MPS_MASK; }
		u32 head() const { return headp & ED_PTR_MASK; }
		u32 tail() const { return tailp & ED_PTR_MASK; }
	};

	struct TD
	{
		u32 flags;
		u32 cbp;
		u32 next;
		u32 be;

		u32 di() const { return (flags >> TD_DI_SHIFT) & TD_DI_MASK; }
		void set_cc(u32 cc) { flags = (flags & ~(TD_CC_MASK << TD_CC_SHIFT)) | (cc << TD_CC_SHIFT); }
	};

	struct ISO_TD
	{
		u32 flags;
		u32 bp0;
		u32 next;
		u32 be;
		u16 offset[8];

		u32 sf() const { return flags & ITD_SF_MASK; }
		u32 fc() const { return (flags >> ITD_FC_SHIFT) & ITD_FC_MASK; }
		u32 di() const { return (flags >> TD_DI_SHIFT) & TD_DI_MASK; }
		u32 cc() const { return (flags >> TD_CC_SHIFT) & TD_CC_MASK; }
		void set_cc(u32 cc) { flags = (flags & ~(TD_CC_MASK << TD_CC_SHIFT)) | (cc << TD_CC_SHIFT); }
	};
	static_assert(sizeof(ISO_TD) == 32);

	// What serving one TD did to its ED's turn.
	enum class TdOutcome
	{
		Next, // serve the next TD (or the same one again) unless HeadP reached TailP
		EndTurn,
	};

	constexpr u32 PAGE_MASK = 0xFFFFF000;

	// Moves n bytes between the transfer buffer and guest memory for a buffer that starts at `start`
	// and ends at `end`: what fits in start's 4 KB page, then the rest from the start of end's page.
	// Both parts are checked as ranges of their own.
	bool CopyGuest(u32 start, u32 end, u8* buffer, u32 n, bool to_guest)
	{
		const u32 first = std::min(n, 0x1000 - (start & 0xFFF));
		const u32 rest = n - first;
		u8* const a = OHCIGuest::Bytes(start, first);
		u8* const b = rest ? OHCIGuest::Bytes(end & PAGE_MASK, rest) : nullptr;
		if (!a || (rest && !b))
			return false;
		if (to_guest)
		{
			std::memcpy(a, buffer, first);
			std::memcpy(b ? b : a, buffer + first, rest);
		}
		else
		{
			std::memcpy(buffer, a, first);
			std::memcpy(buffer + first, b ? b : a, rest);
		}
		return true;
	}

	// Bytes of a buffer from start to end inclusive, over at most two pages.
	u32 BufferLength(u32 start, u32 end)
	{
		const u32 len = ((start ^ end) & PAGE_MASK) ? (end & 0xFFF) + 0x1001 - (start & 0xFFF) : end - start + 1;
		return std::min(len, OHCI_TRANSFER_BUFFER_SIZE);
	}

	int TokenFor(u32 dir)
	{
		switch (dir)
		{
			case 0: return USB_TOKEN_SETUP;
			case 1: return USB_TOKEN_OUT;
			case 2: return USB_TOKEN_IN;
			default: return 0;
		}
	}

	s32 PacketResult(const USBPacket& packet)
	{
		return packet.status == UsbPacketStatus::Success ? packet.actual_length : static_cast<s32>(packet.status);
	}

	// Moves a finished TD from its ED onto the done queue.
	void Retire(OHCIState* ohci, ED* ed, u32 addr, u32* td_next, u32 di)
	{
		ed->headp = (*td_next & ED_PTR_MASK) | (ed->headp & (ED_HEAD_H | ED_HEAD_C));
		*td_next = ohci->HcDoneHead;
		ohci->HcDoneHead = addr;
		if (static_cast<s32>(di) < ohci->done_delay)
			ohci->done_delay = static_cast<s32>(di);
	}

	// Sends a packet for a TD to the device of the ED; false when there is no such device or the
	// device answered asynchronously (the ED's turn ends either way).
	bool SendPacket(
		OHCIState* ohci, const ED& ed, int token, u32 addr, bool short_not_ok, bool interrupt_requested, u32 len, bool* async)
	{
		*async = false;
		USBDevice* const dev = ohci_find_device(ohci, static_cast<u8>(ed.fa()));
		if (!dev)
			return false;
		// An isochronous packet answered asynchronously is left with its device (nothing waits for it);
		// the one packet is about to be used again, so it leaves that endpoint's list first.
		if (usb_packet_is_queued(&ohci->packet))
			usb_cancel_packet(&ohci->packet);
		USBEndpoint* const ep = usb_ep_get(dev, token, static_cast<int>(ed.en()));
		usb_packet_setup(&ohci->packet, token, ep, 0, addr, short_not_ok, interrupt_requested);
		usb_packet_addbuf(&ohci->packet, ohci->transfer_buffer, len);
		usb_handle_packet(dev, &ohci->packet);
		if (ohci->packet.status == UsbPacketStatus::Async)
		{
			usb_device_flush_ep_queue(dev, ep);
			*async = true;
			return false;
		}
		return true;
	}

	u32 FailureCode(s32 result, TD* td)
	{
		if (result >= 0)
			return CC_DATAUNDERRUN;
		switch (static_cast<UsbPacketStatus>(result))
		{
			case UsbPacketStatus::NoDevice:
			case UsbPacketStatus::IoError: return CC_DEVICENOTRESPONDING;
			case UsbPacketStatus::Babble: return CC_DATAOVERRUN;
			case UsbPacketStatus::Stall: return CC_STALL;
			default: td->flags = (td->flags & ~(TD_EC_MASK << TD_EC_SHIFT)) | (3u << TD_EC_SHIFT); return CC_UNEXPECTEDPID;
		}
	}

	TdOutcome ServiceTD(OHCIState* ohci, ED* ed)
	{
		const u32 addr = ed->head();
		bool completion = false;
		if (ohci->pending_td && addr == ohci->pending_td)
		{
			if (!ohci->pending_complete)
				return TdOutcome::EndTurn; // still in flight
			completion = true;
		}
		TD td;
		if (!OHCIGuest::ReadWords(addr, &td.flags, 4))
		{
			ohci_die(ohci);
			return TdOutcome::EndTurn;
		}
		const u32 dir = (ed->d() == 1 || ed->d() == 2) ? ed->d() : (td.flags >> TD_DP_SHIFT) & TD_DP_MASK;
		const int token = TokenFor(dir);
		if (!token)
			return TdOutcome::EndTurn;

		u32 len = 0;
		if (td.cbp && td.be)
		{
			if (!((td.cbp ^ td.be) & PAGE_MASK) && td.be < td.cbp)
			{
				ohci_die(ohci);
				return TdOutcome::EndTurn;
			}
			len = BufferLength(td.cbp, td.be);
		}
		u32 pktlen = len;
		if (token != USB_TOKEN_IN && len)
			pktlen = std::min(len, ed->mps());

		if (completion)
		{
			ohci->pending_td = 0;
			ohci->pending_complete = false;
		}
		else
		{
			// Another transfer is in flight. Its data lives in the one transfer buffer until its TD is
			// finished, so this TD waits before any of its bytes are copied in.
			if (ohci->pending_td)
				return TdOutcome::EndTurn;
			if (token != USB_TOKEN_IN && pktlen)
			{
				if (!CopyGuest(td.cbp, td.be, ohci->transfer_buffer, pktlen, false))
					ohci_die(ohci);
			}
			bool async;
			const bool sent = SendPacket(ohci, *ed, token, addr, !(td.flags & TD_R), td.di() == 0, pktlen, &async);
			if (async)
			{
				ohci->pending_td = addr;
				ohci->pending_complete = false;
			}
			if (!sent)
				return TdOutcome::EndTurn;
		}

		s32 result = PacketResult(ohci->packet);
		if (token == USB_TOKEN_IN && result >= 0)
		{
			const u32 n = std::min(static_cast<u32>(result), pktlen);
			if (!CopyGuest(td.cbp, td.be, ohci->transfer_buffer, n, true))
				ohci_die(ohci);
		}

		const bool short_in_ok = token == USB_TOKEN_IN && result >= 0 && (td.flags & TD_R);
		bool again = false;
		if (result == static_cast<s32>(pktlen) || short_in_ok || (token != USB_TOKEN_IN && result >= 0))
		{
			if (short_in_ok)
				pktlen = static_cast<u32>(result);
			if (pktlen == len)
				td.cbp = 0;
			else if ((td.cbp & 0xFFF) + pktlen > 0xFFF)
				td.cbp = (td.be & PAGE_MASK) | ((td.cbp + pktlen) & 0xFFF);
			else
				td.cbp += pktlen;
			td.flags &= 0x00FFFFFF | TD_T1;
			if (token != USB_TOKEN_IN && pktlen < len)
			{
				again = true;
			}
			else
			{
				ed->headp &= ~ED_HEAD_C;
				Retire(ohci, ed, addr, &td.next, td.di());
			}
		}
		else
		{
			if (result == static_cast<s32>(UsbPacketStatus::Nak))
				return TdOutcome::EndTurn; // retried at the next service
			td.set_cc(FailureCode(result, &td));
			if (result < 0)
				ohci->done_delay = 0;
			ed->headp |= ED_HEAD_H;
			Retire(ohci, ed, addr, &td.next, td.di());
		}

		if (!OHCIGuest::WriteWords(addr, &td.flags, 4))
		{
			ohci_die(ohci);
			return TdOutcome::EndTurn;
		}
		if (again)
			return TdOutcome::Next;
		return ((td.flags >> TD_CC_SHIFT) & TD_CC_MASK) ? TdOutcome::EndTurn : TdOutcome::Next;
	}

	bool WriteIsoTD(OHCIState* ohci, u32 addr, const ISO_TD& td)
	{
		u32 words[8];
		std::memcpy(words, &td, sizeof(words));
		if (OHCIGuest::WriteWords(addr, words, 8))
			return true;
		ohci_die(ohci);
		return false;
	}

	// The guest address an isochronous offset stands for: the low 12 bits in BE's page when bit 12
	// is set, else in BP0's.
	u32 IsoAddress(const ISO_TD& td, u32 offset)
	{
		return ((offset & 0x1000) ? (td.be & PAGE_MASK) : (td.bp0 & PAGE_MASK)) + (offset & 0xFFF);
	}

	u16 IsoStatusWord(s32 result, u32 len, u32 dir, u16 old)
	{
		if (dir == 1 && result == static_cast<s32>(len))
			return 0;
		if (result > static_cast<s32>(len))
			return static_cast<u16>(0x8000 | (len & 0xFFF));
		if (result >= 0)
			return static_cast<u16>(0x9000 | (old & 0xFFF));
		switch (static_cast<UsbPacketStatus>(result))
		{
			case UsbPacketStatus::IoError:
			case UsbPacketStatus::NoDevice: return 0x5000;
			case UsbPacketStatus::Stall:
			case UsbPacketStatus::Nak: return 0x4000;
			default: return static_cast<u16>(0x7000 | (old & 0xFFF));
		}
	}

	TdOutcome ServiceIsoTD(OHCIState* ohci, ED* ed, int completion)
	{
		const u32 addr = ed->head();
		ISO_TD td;
		u32 words[8];
		if (!OHCIGuest::ReadWords(addr, words, 8))
		{
			ohci_die(ohci);
			return TdOutcome::EndTurn;
		}
		std::memcpy(&td, words, sizeof(td));

		const s32 relative = static_cast<s16>(static_cast<u16>(ohci->frame_number - td.sf()));
		const s32 fc = static_cast<s32>(td.fc());
		if (relative < 0)
			return TdOutcome::EndTurn; // not due yet
		if (relative > fc)
		{
			// Its time has passed: report the overrun once and retire it.
			if (td.cc() == CC_DATAOVERRUN)
				return TdOutcome::EndTurn;
			td.set_cc(CC_DATAOVERRUN);
			Retire(ohci, ed, addr, &td.next, td.di());
			return WriteIsoTD(ohci, addr, td) ? TdOutcome::Next : TdOutcome::EndTurn;
		}

		const u32 dir = ed->d();
		const int token = TokenFor(dir);
		if (!token || !td.bp0 || !td.be)
			return TdOutcome::EndTurn;

		const u16 start = td.offset[relative];
		const u32 next = relative < fc ? td.offset[relative + 1] : td.be;
		if (start < 0x2000 || (relative < fc && (next < 0x2000 || next < start)))
			return TdOutcome::EndTurn;
		const u32 start_addr = IsoAddress(td, start);
		const u32 end_addr = relative < fc ? IsoAddress(td, next - 1) : td.be;
		if (end_addr < start_addr)
			return TdOutcome::EndTurn;
		const u32 len = BufferLength(start_addr, end_addr);
		// The controller's one packet and buffer may belong to a transfer still in flight.
		if (!completion && ohci->pending_td)
			return TdOutcome::EndTurn;
		if (token != USB_TOKEN_IN && len)
		{
			if (!CopyGuest(start_addr, end_addr, ohci->transfer_buffer, len, false))
			{
				ohci_die(ohci);
				return TdOutcome::EndTurn;
			}
		}

		if (!completion)
		{
			bool async;
			const bool int_req = relative == fc && td.di() == 0;
			if (!SendPacket(ohci, *ed, token, addr, false, int_req, len, &async))
				return TdOutcome::EndTurn;
		}

		const s32 result = PacketResult(ohci->packet);
		u16 psw;
		if (token == USB_TOKEN_IN && result >= 0 && result <= static_cast<s32>(len))
		{
			if (!CopyGuest(start_addr, end_addr, ohci->transfer_buffer, static_cast<u32>(result), true))
			{
				ohci_die(ohci);
				return TdOutcome::EndTurn;
			}
			psw = static_cast<u16>(result & 0xFFF);
		}
		else
		{
			psw = IsoStatusWord(result, len, dir, td.offset[relative]);
		}
		td.offset[relative] = psw;
		if (relative == fc)
		{
			td.set_cc(CC_NOERROR);
			Retire(ohci, ed, addr, &td.next, td.di());
		}
		WriteIsoTD(ohci, addr, td);
		return TdOutcome::EndTurn;
	}

	// Serves the TDs of one active ED; true when any TD was examined.
	bool ServiceED(OHCIState* ohci, ED* ed, int completion)
	{
		bool examined = false;
		for (int served = 0; ed->head() != ed->tail(); served++)
		{
			if (served == MAX_TD_SERVICES_PER_ED)
			{
				DevCon.Warning("usb-ohci: ED at HeadP %08x served %d transfers without reaching TailP; going on next time",
					ed->head(), served);
				break;
			}
			examined = true;
			const TdOutcome outcome = (ed->flags & ED_F) ? ServiceIsoTD(ohci, ed, completion) : ServiceTD(ohci, ed);
			if (outcome == TdOutcome::EndTurn)
				break;
		}
		return examined;
	}
} // namespace

USBDevice* ohci_find_device(OHCIState* ohci, u8 addr)
{
	for (int i = 0; i < ohci->port_count; i++)
	{
		OHCIPort& port = ohci->root_ports[i];
		if (!(port.ctrl & PORT_PES))
			continue;
		if (USBDevice* dev = usb_find_device(&port.port, addr))
			return dev;
	}
	return nullptr;
}

int ohci_service_ed_list(OHCIState* ohci, u32 head, int completion)
{
	if (!head)
		return 0;
	int active = 0;
	u32 cur = head;
	for (int visited = 0; cur && visited < MAX_EDS_PER_LIST; visited++)
	{
		ED ed;
		if (!OHCIGuest::ReadWords(cur, &ed.flags, 4))
		{
			ohci_die(ohci);
			return 0;
		}
		const u32 next = ed.next & ED_PTR_MASK;
		if ((ed.headp & ED_HEAD_H) || (ed.flags & ED_K))
		{
			// A halted or skipped endpoint drops its transfer in flight.
			if (ohci->pending_td && ohci->pending_td == ed.head())
			{
				usb_cancel_packet(&ohci->packet);
				ohci->pending_td = 0;
				ohci->pending_complete = false;
				if (USBEndpoint* ep = ohci->packet.endpoint)
					usb_device_ep_stopped(ep->device, ep);
			}
			cur = next;
			continue;
		}
		if (ServiceED(ohci, &ed, completion))
			active = 1;
		if (!OHCIGuest::WriteWords(cur + 8, &ed.headp, 1))
		{
			ohci_die(ohci);
			return 0;
		}
		cur = next;
	}
	return active;
}
