// The socket routines the UDP sessions share: opening a datagram socket, and reading one datagram
// without waiting.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/IP_Address.h"
#include "wexlo/emu/DEV9/Sessions/BaseSession.h"

#include <optional>

namespace Sessions
{
	class UDP_Common
	{
	public:
		// What one frame can carry of a datagram (a 2,048-byte frame less the Ethernet, IPv4 and UDP
		// headers): the adapter makes no fragments, so a longer datagram cannot reach the guest.
		static constexpr int maxDatagramData = 2048 - 14 - 20 - 8;

		struct RecvResult
		{
			std::optional<ReceivedPayload> payload;
			// False when the socket failed and its session should close.
			bool ok = true;
		};

		// With a port, bound to `adapterIP` and that port; without, bound to `adapterIP` when it is one,
		// else left unbound. A socket whose bind failed is returned unbound; -1 when none was opened.
		static int CreateSocket(PacketReader::IP::IP_Address adapterIP, std::optional<u16> port);
		// One datagram as a UDP packet from the sender's port to `destPort`, with the sender's address.
		static RecvResult RecvFrom(int socket, u16 destPort);
	};
} // namespace Sessions
