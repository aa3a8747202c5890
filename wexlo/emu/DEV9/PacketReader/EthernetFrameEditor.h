// Reads and changes the Ethernet header of a frame where it lies, without copying the frame.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/MAC_Address.h"
#include "wexlo/emu/DEV9/PacketReader/NetPacket.h"
#include "wexlo/emu/DEV9/PacketReader/Payload.h"

namespace PacketReader
{
	class EthernetFrameEditor
	{
	public:
		int headerLength = 14;

	private:
		NetPacket* packet;
		PayloadPtrEditor* payload;
		bool valid = true;

	public:
		// A packet shorter than the header is refused: IsValid() is false, the payload empty, and the
		// header accessors do nothing.
		explicit EthernetFrameEditor(NetPacket* pkt);
		EthernetFrameEditor(const EthernetFrameEditor&) = delete;
		EthernetFrameEditor& operator=(const EthernetFrameEditor&) = delete;
		~EthernetFrameEditor();

		bool IsValid() const { return valid; }
		PayloadPtrEditor* GetPayload() { return payload; }

		void SetDestinationMAC(MAC_Address value);
		MAC_Address GetSourceMAC() const;
		void SetSourceMAC(MAC_Address value);
		u16 GetProtocol() const;
	};
} // namespace PacketReader
