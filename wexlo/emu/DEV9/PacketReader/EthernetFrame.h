// An Ethernet II frame: two MAC addresses, the EtherType and the payload, parsed from a NetPacket or
// built around a payload and written into one.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/MAC_Address.h"
#include "wexlo/emu/DEV9/PacketReader/NetPacket.h"
#include "wexlo/emu/DEV9/PacketReader/Payload.h"

namespace PacketReader
{
	enum struct EtherType : u16
	{
		IPv4 = 0x0800,
		ARP = 0x0806,
	};

	class EthernetFrame
	{
	public:
		MAC_Address destinationMAC;
		MAC_Address sourceMAC;
		u16 protocol = 0;
		int headerLength = 14;

	private:
		Payload* payload;
		bool valid = true;

	public:
		// Both MACs zero and EtherType 0 until the caller sets them; takes ownership of the payload.
		explicit EthernetFrame(Payload* data);
		// The payload is a view over the packet's bytes after the header. A packet shorter than the
		// header (or claiming more than its buffer) is refused: IsValid() is false, the payload empty.
		explicit EthernetFrame(NetPacket* packet);
		EthernetFrame(const EthernetFrame&) = delete;
		EthernetFrame& operator=(const EthernetFrame&) = delete;
		~EthernetFrame();

		bool IsValid() const { return valid; }
		Payload* GetPayload() { return payload; }

		// False, with the packet untouched, when the frame does not fit the packet's buffer.
		bool WritePacket(NetPacket* packet);
	};
} // namespace PacketReader
