// The segments for the guest, on the adapter's receive thread: those the send side queued, the SYN-ACK
// once the host connect completes, the remote's data within the guest's window, and the remote's FIN.
#include "wexlo/emu/DEV9/Sessions/TCP_Session.h"

#include "common/Console.h"
#include "wexlo/emu/DEV9/PacketReader/IP/TCP/TCP_Options.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::TCP;

namespace Sessions
{
	std::optional<ReceivedPayload> TCP_Session::Recv()
	{
		// Looked at without stateLock, so a queued segment can go out while Send is busy with
		// another.
		if (auto queued = PopRecvBuff())
			return queued;

		std::lock_guard guard(stateLock);
		// What the send thread queued since the check above was numbered before anything made here, and
		// goes out first: the guest sees the segments in the order of their numbers.
		if (auto queued = PopRecvBuff())
			return queued;
		switch (state.load())
		{
			case TcpSessionState::SendingSYN_ACK: return PollConnect();
			case TcpSessionState::Connected:
			case TcpSessionState::ClosedByPS2: return RecvRemoteData();
			case TcpSessionState::Flushing:
				// The queue was found empty under the lock, so the last acknowledgement or reset
				// has been handed out and the session can end.
				state = TcpSessionState::Closed;
				RaiseEventConnectionClosed();
				return std::nullopt;
			default: return std::nullopt;
		}
	}

	std::optional<ReceivedPayload> TCP_Session::PollConnect()
	{
		pollfd entry{hostSocket.load(), POLLOUT, 0};
		// A timeout of 0 returns at once. Not ready and a failed poll are treated alike: the next
		// Recv tries again.
		if (poll(&entry, 1, 0) <= 0)
			return std::nullopt;
		// Tested before POLLOUT because a failed connect can report the socket as writable too.
		if (entry.revents & (POLLERR | POLLHUP | POLLNVAL))
			return ConnectTCPComplete(false);
		if (!(entry.revents & POLLOUT))
			return std::nullopt;
		int error = 0;
		socklen_t size = sizeof(error);
		// Being writable only says that the connect has ended; SO_ERROR says whether it succeeded.
		if (getsockopt(entry.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0)
			return ConnectTCPComplete(false);
		return ConnectTCPComplete(true);
	}

	std::optional<ReceivedPayload> TCP_Session::ConnectTCPComplete(bool success)
	{
		if (!success)
		{
			int error = 0;
			socklen_t size = sizeof(error);
			if (getsockopt(hostSocket.load(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
				Console.Error("DEV9: TCP: Unkown TCP connection error (getsockopt error: %d)", errno);
			else
				Console.Error("DEV9: TCP: Connect error: %d", error);
			CloseSocket();
			state = TcpSessionState::Closed;
			RaiseEventConnectionClosed();
			return std::nullopt;
		}

		state = TcpSessionState::SentSYN_ACK;
		// Built before the number advances: the SYN-ACK carries 1, takes up one number, and the
		// guest acknowledges 2.
		TCP_Packet* synAck = CreateBasePacket();
		IncrementMyNumber(1);
		synAck->SetSYN(true);
		synAck->SetACK(true);
		// The timestamp option CreateBasePacket adds stays last, after its two NOPs.
		BaseOption* const lead[] = {new TCPopMSS(maxSegmentSize), new TCPopNOP(), new TCPopWS(0)};
		synAck->options.insert(synAck->options.begin(), std::begin(lead), std::end(lead));
		return ForGuest(synAck);
	}

	int TCP_Session::SegmentLimit() const
	{
		const int optionBytes = sendTimeStamps ? 12 : 0;
		// An MSS of 1460 with timestamps leaves 1448 bytes; an MSS of 4000 without them is cut to
		// the frame's 1994. An MSS too small for the options gives zero or less, and
		// RecvRemoteData then sends nothing.
		const int byMss = static_cast<int>(maxSegmentSize) - optionBytes;
		return std::min(byMss, maxFrameSegmentData - optionBytes);
	}

	std::optional<ReceivedPayload> TCP_Session::RecvRemoteData()
	{
		if (ShouldWaitForAck())
			return std::nullopt;
		// The window is capped so that it fits an int. With a window of 8192 and 7000 bytes
		// unacknowledged, room is 1192; it goes negative when the guest shrinks its window below
		// what is outstanding.
		const int room = static_cast<int>(std::min<u32>(windowSize.load(), 0x7FFFFFFF)) - GetOutstandingSequenceLength();
		const int size = std::min(room, SegmentLimit());
		if (size < 1)
			return std::nullopt;

		u8 buffer[maxFrameSegmentData];
		ssize_t received;
		int error = 0;
		{
			std::lock_guard guard(socketLock);
			const int fd = hostSocket.load();
			int waiting = 0;
			if (ioctl(fd, FIONREAD, &waiting) != 0)
				return std::nullopt;
			// The count serves the log only. Zero is no reason to stop, since a closed remote
			// reports it as well and only recv tells the two apart.
			if (waiting > size)
				Console.WriteLn("DEV9: TCP: Got a lot of data: %lu using: %d", static_cast<unsigned long>(waiting), size);
			received = ::recv(fd, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
			// errno is saved at once, before another call can overwrite it.
			if (received < 0)
				error = errno;
			else if (received == 0 && shutdown(fd, SHUT_RD) != 0)
				Console.Error("DEV9: TCP: Shutdown SD_RECEIVE error: %d", errno);
		}

		if (received > 0)
		{
			DevCon.WriteLn("DEV9: TCP: [SRV] Sending %d bytes", static_cast<int>(received));
			// Built before IncrementMyNumber, so the segment carries the number of its first byte.
			TCP_Packet* segment = CreateBasePacket(new PayloadData(buffer, static_cast<int>(received)));
			IncrementMyNumber(static_cast<u32>(received));
			segment->SetACK(true);
			segment->SetPSH(true);
			allAcked = false;
			return ForGuest(segment);
		}
		if (received == 0)
		{
			// Zero bytes mean the remote has finished sending. The state tells whether the guest's
			// FIN came earlier, and so which of the two closing orders continues.
			switch (state.load())
			{
				case TcpSessionState::ClosedByPS2: return ForGuest(CloseByPS2Stage3());
				case TcpSessionState::Connected: return ForGuest(CloseByRemoteStage1());
				default:
					CloseByRemoteRST();
					Console.Error("DEV9: TCP: Remote close occured with invalid TCP state");
					return std::nullopt;
			}
		}
		// Nothing to read for now: the connection stays as it is and the next Recv tries again.
		// Other errors queue a reset, which a later Recv delivers.
		if (error == EINVAL || error == EWOULDBLOCK || error == EAGAIN || error == ESHUTDOWN || error == EINTR)
			return std::nullopt;
		CloseByRemoteRST();
		Console.Error("DEV9: TCP: Recv error: %d", error);
		return std::nullopt;
	}

	// The remote closed first. The FIN takes up one number, so allAcked returns only when the
	// guest acknowledges the number after it. Recv reads no more from the host in this state,
	// while the guest can still send.
	TCP_Packet* TCP_Session::CloseByRemoteStage1()
	{
		TCP_Packet* fin = CreateBasePacket();
		IncrementMyNumber(1);
		fin->SetACK(true);
		fin->SetFIN(true);
		allAcked = false;
		state = TcpSessionState::ClosedByRemote;
		return fin;
	}

	// The second FIN, after the guest's own. Once the guest acknowledges it, Send closes the
	// socket and ends the session.
	TCP_Packet* TCP_Session::CloseByPS2Stage3()
	{
		TCP_Packet* fin = CreateBasePacket();
		IncrementMyNumber(1);
		fin->SetACK(true);
		fin->SetFIN(true);
		allAcked = false;
		state = TcpSessionState::ClosedByPS2AndRemote;
		return fin;
	}
} // namespace Sessions
