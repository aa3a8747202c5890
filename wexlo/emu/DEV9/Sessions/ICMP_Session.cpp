/*
 * Carries the guest's echo requests over host ICMP sockets and turns what comes back into ICMP
 * messages for the guest. Send opens a Ping, sends the request and queues it; Recv polls the queue
 * and takes out the first ping that has ended, by reply, ICMP error, receive error or time-out.
 * openPings counts requests from before their socket is opened until they end, and the one that
 * brings it to 0 raises the closed event. A port-unreachable message from the guest instead has
 * its quoted packet looked up in the connection map, to reset the session found.
 */
#include "wexlo/emu/DEV9/Sessions/ICMP_Session.h"

#include "common/Console.h"
#include "wexlo/emu/DEV9/PacketReader/IP/ICMP/ICMP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/NetLib.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::ICMP;

namespace Sessions
{
	namespace
	{
		constexpr int kDatagramSocket = 0;
		constexpr int kRawSocket = 1;
		// The IPv4 options a raw socket's reply may carry ahead of the message.
		constexpr int kMaxOptionBytes = 40;

		// These messages (destination unreachable, source quench, redirect, time exceeded) quote
		// the packet that caused them, which is how Parse matches one to its ping.
		bool IsErrorType(int type)
		{
			return type == 3 || type == 4 || type == 5 || type == 11;
		}

		sockaddr_in SocketAddress(IP_Address address, u16 port)
		{
			sockaddr_in result{};
			result.sin_family = AF_INET;
			result.sin_port = htons(port);
			std::memcpy(&result.sin_addr, address.bytes, 4);
			return result;
		}

		IP_Address AddressOf(const sockaddr_in& address)
		{
			IP_Address result;
			std::memcpy(result.bytes, &address.sin_addr, 4);
			return result;
		}
	} // namespace

	std::atomic<int> ICMP_Session::Ping::icmpConnectionKind{kDatagramSocket};

	ICMP_Session::Ping::Ping(int requestSize, const SessionClock& clock)
		: clock(clock)
	{
		// A refused datagram socket stores the raw kind, so the second block runs in this same
		// constructor and later pings go straight to it. If both fail, the socket stays -1 and
		// there is no buffer, so IsOpen must be checked before Send.
		if (icmpConnectionKind.load() == kDatagramSocket)
		{
			icmpSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
			if (icmpSocket != -1)
			{
				socketKind = kDatagramSocket;
				bufferSize = requestSize + 56;
			}
			else
			{
				DevCon.WriteLn("DEV9: ICMP: Failed To Open ICMP Socket");
				icmpConnectionKind.store(kRawSocket);
			}
		}
		if (icmpSocket == -1 && icmpConnectionKind.load() == kRawSocket)
		{
			icmpSocket = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
			if (icmpSocket != -1)
			{
				socketKind = kRawSocket;
				// Room for a 20-byte IPv4 header, its options, the 8-byte ICMP header and the
				// data. A quoted IP header plus 8 bytes takes 28, so small pings get at least
				// that: 4 bytes of echo data give 28 + 28 + 40 = 96.
				bufferSize = std::max(requestSize, 28) + 28 + kMaxOptionBytes;
			}
			else
			{
				DevCon.WriteLn("DEV9: ICMP: Failed To Open RAW Socket");
				Console.Error("DEV9: ICMP: Failed To Ping");
			}
		}
		if (bufferSize > 0)
			buffer = std::make_unique<u8[]>(static_cast<size_t>(bufferSize));
	}

	ICMP_Session::Ping::~Ping()
	{
		CloseSocket();
	}

	void ICMP_Session::Ping::CloseSocket()
	{
		if (icmpSocket != -1)
			::close(icmpSocket);
		icmpSocket = -1;
	}

	std::chrono::steady_clock::time_point ICMP_Session::Ping::Now() const
	{
		return clock ? clock() : std::chrono::steady_clock::now();
	}

	bool ICMP_Session::Ping::Send(IP_Address adapterIP, IP_Address destIP, int ttl, PayloadPtr* data)
	{
		sentTime = Now();
		if (adapterIP.integer != 0)
		{
			const sockaddr_in local = SocketAddress(adapterIP, 0);
			if (bind(icmpSocket, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
			{
				Console.Error("DEV9: ICMP: Failed to bind socket. Error: %d", errno);
				CloseSocket();
				return false;
			}
		}
		// The guest's own TTL goes on the host packet, so a request with TTL 1 expires at the
		// first router, whose type 11 message can then be passed to the guest.
		if (setsockopt(icmpSocket, IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl)) != 0)
		{
			Console.Error("DEV9: ICMP: Failed to set TTL. Error: %d", errno);
			CloseSocket();
			return false;
		}
		const int flags = fcntl(icmpSocket, F_GETFL);
		if (flags == -1 || fcntl(icmpSocket, F_SETFL, flags | O_NONBLOCK) == -1)
		{
			Console.Error("DEV9: ICMP: Failed to set non-blocking. Error: %d", errno);
			CloseSocket();
			return false;
		}
		// A datagram socket hears of the errors its request caused only through its error queue.
		const int on = 1;
		if (socketKind == kDatagramSocket && setsockopt(icmpSocket, IPPROTO_IP, IP_RECVERR, &on, sizeof(on)) != 0)
		{
			Console.Error("DEV9: ICMP: Failed to set IP_RECVERR. Error: %d", errno);
			CloseSocket();
			return false;
		}

		const auto millis =
			std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
		// The cast keeps the low 16 bits: 65541 would give 5. On a raw socket this identifier
		// tells the ping's own answers from other ICMP traffic.
		icmpID = static_cast<u16>(millis.count());

		ICMP_Packet request(new PayloadData(data->data, data->length));
		request.type = 8;
		request.code = 0;
		ICMP_HeaderDataIdentifier(icmpID, 1).WriteHeaderData(request.headerData);
		request.CalculateChecksum(adapterIP, destIP);
		std::vector<u8> bytes(static_cast<size_t>(request.GetLength()));
		int offset = 0;
		request.WriteBytes(bytes.data(), &offset, static_cast<int>(bytes.size()));

		const sockaddr_in remote = SocketAddress(destIP, 0);
		while (sendto(icmpSocket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)) < 0)
		{
			if (errno == EAGAIN || errno == EWOULDBLOCK)
			{
				std::this_thread::yield();
				continue;
			}
			Console.Error("DEV9: ICMP: Send error %d", errno);
			CloseSocket();
			return false;
		}
		return true;
	}

	ICMP_Session::Ping::PingReply* ICMP_Session::Ping::ReadErrorQueue()
	{
		sockaddr_in from{};
		iovec vector{buffer.get(), static_cast<size_t>(bufferSize)};
		alignas(cmsghdr) u8 control[256];
		msghdr message{};
		message.msg_name = &from;
		message.msg_namelen = sizeof(from);
		message.msg_iov = &vector;
		message.msg_iovlen = 1;
		message.msg_control = control;
		message.msg_controllen = sizeof(control);
		if (recvmsg(icmpSocket, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
			return nullptr;
		for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry; entry = CMSG_NXTHDR(&message, entry))
		{
			if (entry->cmsg_level != IPPROTO_IP || entry->cmsg_type != IP_RECVERR)
				continue;
			sock_extended_err error;
			std::memcpy(&error, CMSG_DATA(entry), sizeof(error));
			if (error.ee_origin != SO_EE_ORIGIN_ICMP || !IsErrorType(error.ee_type))
				continue;
			sockaddr_in offender;
			// The address of the router or host that sent the error lies right behind the error
			// record in the same control message.
			std::memcpy(&offender, SO_EE_OFFENDER(reinterpret_cast<sock_extended_err*>(CMSG_DATA(entry))), sizeof(offender));
			reply.address = AddressOf(offender);
			reply.type = error.ee_type;
			reply.code = error.ee_code;
			reply.dataLength = 0;
			reply.data = nullptr;
			return &reply;
		}
		return nullptr;
	}

	ICMP_Session::Ping::PingReply* ICMP_Session::Ping::Recv()
	{
		if (socketKind == kDatagramSocket)
		{
			// Looked at first, since a pending ICMP error would make the plain read below fail
			// with an error number and no sender.
			if (PingReply* error = ReadErrorQueue())
				return error;
		}
		sockaddr_in from{};
		iovec vector{buffer.get(), static_cast<size_t>(bufferSize)};
		msghdr message{};
		message.msg_name = &from;
		message.msg_namelen = sizeof(from);
		message.msg_iov = &vector;
		message.msg_iovlen = 1;
		const ssize_t received = recvmsg(icmpSocket, &message, MSG_DONTWAIT);
		if (received < 0)
		{
			const int error = errno;
			if (error == EAGAIN || error == EWOULDBLOCK)
			{
				// Null keeps the ping queued until pingTimeout has passed since sentTime; then
				// type -2 ends it.
				if (Now() - sentTime < pingTimeout)
					return nullptr;
				reply.type = -2;
				reply.code = 0;
				return &reply;
			}
			// An error that reached the socket between the look at its queue and the read.
			if (socketKind == kDatagramSocket)
			{
				if (PingReply* queued = ReadErrorQueue())
					return queued;
			}
			Console.Error("DEV9: ICMP: RecvMsg Error: %d", error);
			reply.type = -1;
			reply.code = error;
			return &reply;
		}
		if (message.msg_flags & MSG_TRUNC)
			Console.Error("DEV9: ICMP: RecvMsg Truncated");
		reply.address = AddressOf(from);

		const u8* bytes = buffer.get();
		int length = static_cast<int>(received);
		// A raw socket hands over the IPv4 header as it came; a datagram socket only the message.
		if (socketKind == kRawSocket)
		{
			if (length < 20)
				return nullptr;
			// The low four bits count 32-bit words: a first byte of 0x45 means 5 * 4 = 20 bytes,
			// 0x46 means 24.
			const int headerLength = (bytes[0] & 0x0F) * 4;
			if (headerLength < 20 || headerLength > length)
				return nullptr;
			bytes += headerLength;
			length -= headerLength;
		}
		return Parse(bytes, length);
	}

	// The returned reply is the ping's own member and its data points into buffer, so both last
	// only until the next Recv or the ping's destruction.
	ICMP_Session::Ping::PingReply* ICMP_Session::Ping::Parse(const u8* message, int length)
	{
		if (length < 8)
			return nullptr;
		reply.type = message[0];
		reply.code = message[1];
		if (reply.type == 0)
		{
			// A raw socket sees every echo reply the host gets; a datagram socket only its own, with
			// the identifier the host gave it.
			if (socketKind == kRawSocket && NetLib::ReadUInt16(message, 4) != icmpID)
				return nullptr;
			reply.dataLength = length - 8;
			reply.data = message + 8;
			return &reply;
		}
		if (!IsErrorType(reply.type))
			return nullptr;
		const IP_Packet quoted(message + 8, length - 8, true);
		if (!quoted.IsValid() || quoted.protocol != 1)
			return nullptr;
		// The quoted IP header starts at byte 8. If it is 20 bytes long, the quoted echo request
		// starts at 28 and its identifier fills bytes 32 and 33, so the message must hold at least
		// 34.
		const int quotedMessage = 8 + quoted.GetHeaderLength();
		if (length < quotedMessage + 6)
			return nullptr;
		if (socketKind == kRawSocket && NetLib::ReadUInt16(message, quotedMessage + 4) != icmpID)
			return nullptr;
		reply.dataLength = 0;
		reply.data = nullptr;
		return &reply;
	}

	ICMP_Session::ICMP_Session(ConnectionKey key, IP_Address adapterIP, ConnectionMap* connections, SessionClock clock)
		: BaseSession(key, adapterIP, std::move(clock))
		, connections(connections)
	{
	}

	ICMP_Session::~ICMP_Session()
	{
		std::lock_guard guard(pingLock);
		pings.clear();
	}

	bool ICMP_Session::Send(IP_Payload*)
	{
		Console.Error("DEV9: ICMP: Invalid Call");
		return false;
	}

	bool ICMP_Session::Send(IP_Payload* payload, IP_Packet* packet)
	{
		// Must outlive icmp, whose body is read through a pointer into these bytes.
		const PayloadBytes bytes(payload);
		ICMP_Packet icmp(bytes.data, bytes.length);
		if (!icmp.IsValid())
			return false;
		auto* body = static_cast<PayloadPtr*>(icmp.GetPayload());
		switch (icmp.type)
		{
			case 8:
			{
				DevCon.WriteLn("DEV9: ICMP: Send Ping");
				// Counted before the socket is opened, so another ping ending meanwhile cannot
				// bring the count to 0 and close the session under this one.
				openPings++;
				auto ping = std::make_unique<Ping>(body->length, clock);
				if (ping->IsOpen() && ping->Send(adapterIP, destIP, packet->timeToLive, body))
				{
					// The host request carries its own identifier and sequence number 1, so the
					// guest's are kept for the reply.
					std::memcpy(ping->headerData, icmp.headerData, 4);
					ping->requestPacket = std::make_unique<IP_Packet>(*packet);
					std::lock_guard guard(pingLock);
					pings.push_back(std::move(ping));
					return true;
				}
				// The ping goes first: it holds a reference to the session's clock, and a closed
				// handler may queue the session for deletion.
				ping.reset();
				PingDone();
				return false;
			}
			case 3:
				if (icmp.code != 3)
				{
					Console.Error("DEV9: ICMP: Unsupported ICMP Code For Destination Unreachable %d", icmp.code);
					return true;
				}
				Console.Error("DEV9: ICMP: Received Packet Rejected, Port Closed");
				ResetRejected(body->data, body->length);
				return true;
			default: Console.Error("DEV9: ICMP: Unsupported ICMP Type %d", icmp.type); return true;
		}
	}

	void ICMP_Session::ResetRejected(const u8* quoted, int length)
	{
		int start = 0;
		if (length < 1 || (quoted[0] >> 4) != 4)
		{
			Console.Error("DEV9: ICMP: Malformed ICMP Packet");
			start = -1;
			// Looks for a byte whose high half is 4, the IP version, while at least 24 bytes
			// remain for a 20-byte header and 4 bytes of ports: with 28 bytes it tries offsets 1
			// to 4.
			for (int candidate = 1; length - candidate >= 24; candidate++)
			{
				if ((quoted[candidate] >> 4) == 4)
				{
					start = candidate;
					break;
				}
			}
			if (start == -1)
			{
				Console.Error("DEV9: ICMP: Unable To Recover Data");
				Console.Error("DEV9: ICMP: Failed To Reset Rejected Connection");
				return;
			}
			Console.Error("DEV9: ICMP: Payload delayed %d bytes", start);
		}

		IP_Packet rejected(quoted + start, length - start, true);
		if (!rejected.IsValid())
		{
			Console.Error("DEV9: ICMP: Failed To Reset Rejected Connection");
			return;
		}
		u16 remotePort = 0;
		u16 guestPort = 0;
		if (rejected.protocol == static_cast<u8>(IP_Type::TCP) || rejected.protocol == static_cast<u8>(IP_Type::UDP))
		{
			// Only the ports are needed of the quoted segment, and only they are sure to be quoted.
			auto* segment = static_cast<IP_PayloadPtr*>(rejected.GetPayload());
			if (segment->length < 4)
			{
				Console.Error("DEV9: ICMP: Failed To Reset Rejected Connection");
				return;
			}
			// The rejected packet was on its way to the guest, so its source is the remote side
			// and its destination the guest.
			remotePort = NetLib::ReadUInt16(segment->data, 0);
			guestPort = NetLib::ReadUInt16(segment->data, 2);
		}

		BaseSession* session = nullptr;
		if (connections &&
			connections->TryGetValue(ConnectionKey{rejected.sourceIP, rejected.protocol, guestPort, remotePort}, &session) &&
			session)
		{
			session->Reset();
			Console.WriteLn("DEV9: ICMP: Reset Rejected Connection");
			return;
		}
		// With no session for this exact peer, the key of a fixed UDP port is tried, which has no
		// remote address or port.
		session = nullptr;
		if (connections && connections->TryGetValue(ConnectionKey{{}, rejected.protocol, guestPort, 0}, &session) && session)
		{
			session->Reset();
			Console.WriteLn("DEV9: ICMP: Reset Rejected Connection");
			return;
		}
		Console.Error("DEV9: ICMP: Failed To Reset Rejected Connection");
	}

	std::optional<ReceivedPayload> ICMP_Session::Recv()
	{
		std::unique_ptr<Ping> taken;
		Ping::PingReply* reply = nullptr;
		{
			std::lock_guard guard(pingLock);
			for (auto ping = pings.begin(); ping != pings.end(); ++ping)
			{
				if ((reply = (*ping)->Recv()))
				{
					// Moving the ping out keeps the reply alive, which lies inside it, and stops
					// it from being polled again.
					taken = std::move(*ping);
					pings.erase(ping);
					break;
				}
			}
		}
		if (!taken)
			return std::nullopt;

		std::optional<ReceivedPayload> result;
		Payload* body = nullptr;
		// A receive error or a time-out leaves body null: the ping ends, but the guest gets
		// nothing.
		if (reply->type == -1)
			Console.Error("DEV9: ICMP: Unexpected ICMP status %d", reply->code);
		else if (reply->type == -2)
			DevCon.WriteLn("DEV9: ICMP: ICMP timeout");
		else if (reply->type == 0)
			body = new PayloadData(reply->data, reply->dataLength);
		else
		{
			// The guest's own request as it sent it: its IP header and the first 8 bytes after it.
			IP_Packet& request = *taken->requestPacket;
			std::vector<u8> bytes(static_cast<size_t>(request.GetLength()));
			int offset = 0;
			request.WriteBytes(bytes.data(), &offset, static_cast<int>(bytes.size()));
			// With a 20-byte header this keeps 28 bytes; the minimum covers a request shorter than
			// that.
			body = new PayloadData(bytes.data(), std::min(offset, request.GetHeaderLength() + 8));
		}
		if (body)
		{
			auto* message = new ICMP_Packet(body);
			message->type = static_cast<u8>(reply->type);
			message->code = static_cast<u8>(reply->code);
			std::memcpy(message->headerData, taken->headerData, 4);
			result = ReceivedPayload{reply->address, std::unique_ptr<IP_Payload>(message)};
			DevCon.WriteLn("DEV9: ICMP: Return Ping");
		}
		// Released only after the message is built, because reply points into the ping; PingDone
		// comes last, since it may close the session.
		taken.reset();
		PingDone();
		return result;
	}

	void ICMP_Session::Reset()
	{
		RaiseEventConnectionClosed();
	}

	void ICMP_Session::PingDone()
	{
		// fetch_sub returns the count before the subtraction, so just the call that takes it from
		// 1 to 0 raises the event, even with Send and Recv on different threads.
		if (openPings.fetch_sub(1) == 1)
			RaiseEventConnectionClosed();
	}
} // namespace Sessions
