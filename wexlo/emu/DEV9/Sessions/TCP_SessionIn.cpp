// The guest's segments, on the adapter's send thread: the SYN and the host connect, the checks of the
// guest's numbers, its data written to the host socket, and its FIN.
#include "wexlo/emu/DEV9/Sessions/TCP_Session.h"

#include "common/Console.h"
#include "wexlo/emu/DEV9/PacketReader/IP/TCP/TCP_Options.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::TCP;

namespace Sessions
{
	namespace
	{
		sockaddr_in SocketAddress(IP_Address address, u16 port)
		{
			sockaddr_in result{};
			result.sin_family = AF_INET;
			// The port is converted to network order, while the address bytes are copied as they
			// stand. Port 0 in a bind lets the system pick a free one.
			result.sin_port = htons(port);
			std::memcpy(&result.sin_addr, address.bytes, 4);
			return result;
		}

		int DataLength(TCP_Packet* segment)
		{
			return segment->GetPayload()->GetLength();
		}

		bool Contains(const std::vector<u32>& values, u32 value)
		{
			return std::find(values.begin(), values.end(), value) != values.end();
		}

		// The segment's data as bytes (a parsed segment holds a view, a built one its own copy).
		const u8* DataBytes(TCP_Packet* segment)
		{
			Payload* payload = segment->GetPayload();
			if (auto* view = dynamic_cast<PayloadPtr*>(payload))
				return view->data;
			if (auto* held = dynamic_cast<PayloadData*>(payload))
				return held->data.get();
			return nullptr;
		}
	} // namespace

	// Parses the segment, then handles it whole under stateLock according to the state. The parsed
	// segment lives on this stack frame, so the handlers must finish with its data before they
	// return.
	bool TCP_Session::Send(IP_Payload* payload)
	{
		const PayloadBytes bytes(payload);
		TCP_Packet segment(bytes.data, bytes.length);
		if (!segment.IsValid())
			return false;

		std::lock_guard guard(stateLock);
		// A destPort of 0 means that no segment has set the ports yet; SendConnect takes them from
		// the first one.
		if (destPort != 0 && (segment.destinationPort != destPort || segment.sourcePort != srcPort))
		{
			Console.Error("DEV9: TCP: Packet invalid for current session (Duplicate key?)");
			return false;
		}

		// Tested before the state, so a guest reset ends the connection wherever it stands, and no
		// answer is queued.
		if (segment.GetRST())
		{
			if (hostSocket.load() == -1)
				Console.Error("DEV9: TCP: Reset closed connection");
			else
				CloseSocket();
			state = TcpSessionState::Closed;
			// Raised with stateLock held, here and in the other handlers: a listener must not call
			// Send or Recv on this session or destroy it from inside the event, since the mutex is
			// not recursive.
			RaiseEventConnectionClosed();
			return true;
		}

		switch (state.load())
		{
			case TcpSessionState::Initial: return SendConnect(&segment);

			case TcpSessionState::SendingSYN_ACK:
				// expectedGuestSeq is one past the SYN: after a SYN numbered 1000 it is 1001, and
				// a repeat numbered 1000 is accepted silently. The answer comes from PollConnect
				// when the host connect is done.
				if (segment.sequenceNumber == expectedGuestSeq - 1)
					return true;
				Console.Error("DEV9: TCP: [PS2] Sent unexpected sequence number from repeated SYN packet, got %u expected %u",
					segment.sequenceNumber, expectedGuestSeq.load() - 1);
				Console.Error("DEV9: TCP: Invalid repeated SYN (SendingSYN_ACK)");
				return false;

			case TcpSessionState::SentSYN_ACK:
				if (segment.GetSYN())
				{
					// The SYN-ACK is already out, so a SYN with another number resets the
					// connection, whereas in the state before it is merely refused.
					if (segment.sequenceNumber + 1 == expectedGuestSeq)
						return true;
					Console.Error("DEV9: TCP: [PS2] Sent unexpected sequence number from repeated SYN packet, got %u expected %u",
						segment.sequenceNumber, expectedGuestSeq.load() - 1);
					CloseByRemoteRST();
					Console.Error("DEV9: TCP: Invalid repeated SYN (SentSYN_ACK)");
					return true;
				}
				return SendConnected(&segment);

			case TcpSessionState::Connected:
				if (segment.GetFIN())
					return CloseByPS2Stage1_2(&segment);
				return SendData(&segment);

			case TcpSessionState::ClosedByPS2: return SendNoData(&segment);

			case TcpSessionState::ClosedByPS2AndRemote:
				// The order matters: ValidateEmptyPacket reads the acknowledgement and may set
				// allAcked, which is tested after it. Our FIN was the last thing sent, so its
				// acknowledgement ends the session at once.
				if (!ValidateEmptyPacket(&segment, true) && allAcked)
				{
					CloseSocket();
					state = TcpSessionState::Closed;
					RaiseEventConnectionClosed();
				}
				return true;

			case TcpSessionState::ClosedByRemote:
				if (segment.GetFIN())
					return CloseByRemoteStage3_4(&segment);
				return SendData(&segment);

			case TcpSessionState::ClosedByRemoteAndPS2:
				if (!ValidateEmptyPacket(&segment, true) && allAcked)
				{
					CloseSocket();
					// Flushing rather than Closed: the acknowledgement of the guest's FIN may
					// still be queued, and Recv has to deliver it before the session ends.
					state = TcpSessionState::Flushing;
				}
				return true;

			case TcpSessionState::Closed: Console.Error("DEV9: TCP: Attempt to send to a closed TCP connection"); return false;

			case TcpSessionState::Flushing:
				CloseByRemoteRST();
				Console.Error("DEV9: TCP: Invalid TCP state");
				return true;
		}
		return false;
	}

	bool TCP_Session::SendConnect(TCP_Packet* segment)
	{
		// The ports are taken before the SYN check because the reset built there is addressed with
		// them.
		destPort = segment->destinationPort;
		srcPort = segment->sourcePort;
		if (!segment->GetSYN())
		{
			CloseByRemoteRST();
			Console.Error("DEV9: TCP: Attempt to send data to a non connected connection");
			return true;
		}

		// The SYN takes up one number, so the guest's first data byte is expected at its number
		// plus one. No data has been sent yet, so guestSentEnd starts at the same place.
		expectedGuestSeq = segment->sequenceNumber + 1;
		guestSentEnd = expectedGuestSeq;
		ps2SeqHistory.assign(ps2SeqHistoryLength, segment->sequenceNumber);
		ResetMyNumbers();

		for (BaseOption* option : segment->options)
		{
			switch (option->GetCode())
			{
				case 0:
				case 1: break;
				case 2:
					if (auto* mss = dynamic_cast<TCPopMSS*>(option))
						maxSegmentSize = mss->maxSegmentSize;
					break;
				case 3:
					if (auto* ws = dynamic_cast<TCPopWS*>(option))
					{
						windowScale = ws->windowScale;
						if (windowScale != 0)
							Console.Error("DEV9: TCP: Non-zero window scale option");
					}
					break;
				case 8:
					if (auto* ts = dynamic_cast<TCPopTS*>(option))
					{
						lastReceivedTimeStamp = ts->senderTimeStamp;
						// A timestamp in the SYN switches the option on for the segments
						// CreateBasePacket builds from here on, counted in seconds from this
						// moment.
						sendTimeStamps = true;
						timeStampStart = Now();
					}
					break;
				default: Console.Error("DEV9: TCP: Got unknown option %d", option->GetCode()); break;
			}
		}
		// A shift past 31 would be undefined; the window then is as large as it can be.
		windowSize = windowScale < 32 ? static_cast<u32>(segment->windowSize) << windowScale : 0xFFFFFFFFu;

		// The connect is only started here. stateLock is held throughout, so Recv cannot poll the
		// socket before the state says SendingSYN_ACK.
		if (!OpenHostSocket())
			return false;
		state = TcpSessionState::SendingSYN_ACK;
		return true;
	}

	// Opens the socket and starts the connect without waiting for its end. A failed bind or socket
	// option is logged and the connect still goes ahead; a failed socket or connect raises the
	// closed event and returns false.
	bool TCP_Session::OpenHostSocket()
	{
		CloseSocket();
		const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
		if (fd == -1)
		{
			Console.Error("DEV9: TCP: Failed to open socket. Error: %d", errno);
			RaiseEventConnectionClosed();
			return false;
		}
		hostSocket = fd;

		if (adapterIP.integer != 0)
		{
			const sockaddr_in local = SocketAddress(adapterIP, 0);
			if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
				Console.Error("DEV9: TCP: Failed to bind socket. Error: %d", errno);
		}
		// Must come before connect, which would otherwise block the send thread, with stateLock
		// held, until the remote answers.
		const int flags = fcntl(fd, F_GETFL);
		if (flags == -1 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1)
			Console.Error("DEV9: TCP: Failed to set non-blocking. Error: %d", errno);
		// Turns off the host's coalescing of small writes, so short guest segments are not held
		// back until earlier data is acknowledged.
		const int on = 1;
		if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0)
			Console.Error("DEV9: TCP: Failed to set TCP_NODELAY. Error: %d", errno);

		const sockaddr_in remote = SocketAddress(destIP, destPort);
		if (connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)) != 0)
		{
			const int error = errno;
			// These codes mean the connect is under way. An immediate success takes the same path,
			// since PollConnect then finds the socket writable.
			if (error != EINPROGRESS && error != EWOULDBLOCK && error != EAGAIN)
			{
				Console.Error("DEV9: TCP: Failed to connect socket. Error: %d", error);
				CloseSocket();
				state = TcpSessionState::Closed;
				RaiseEventConnectionClosed();
				return false;
			}
		}
		return true;
	}

	// Keeps the guest's latest timestamp, which CreateBasePacket echoes. Segment size and window
	// scale are read only from the SYN, so here they are logged as unknown. unknownMessage is a
	// format string and must hold one %d for the code.
	void TCP_Session::ReadOptions(TCP_Packet* segment, const char* unknownMessage)
	{
		for (BaseOption* option : segment->options)
		{
			const u8 code = option->GetCode();
			if (code == 0 || code == 1)
				continue;
			if (code == 8)
			{
				if (auto* ts = dynamic_cast<TCPopTS*>(option))
				{
					lastReceivedTimeStamp = ts->senderTimeStamp;
					continue;
				}
			}
			Console.Error(unknownMessage, code);
		}
	}

	bool TCP_Session::SendConnected(TCP_Packet* segment)
	{
		// Any segment without SYN can complete the handshake if its numbers hold. expectedGuestSeq
		// does not move here, so data it may carry stays unacknowledged.
		if (CheckNumbers(segment, false) == 2)
		{
			CloseByRemoteRST();
			Console.Error("DEV9: TCP: Bad TCP numbers received");
			return true;
		}
		ReadOptions(segment, "DEV9: TCP: Got unknown option %d");
		state = TcpSessionState::Connected;
		return true;
	}

	// Checks the acknowledgement first and the sequence number second, so even a segment that
	// repeats old data can advance what counts as acknowledged. With strict set, only the exact
	// expected sequence number passes.
	int TCP_Session::CheckNumbers(TCP_Packet* segment, bool strict)
	{
		const auto [mine, history] = GetAllMyNumbers();
		const u32 ack = segment->acknowledgementNumber;
		// Only the current number or a remembered one is valid. After the SYN-ACK (number 1) and
		// 1000 bytes, myNumber is 1002: 1002 sets allAcked, 2 is accepted as old, and 500, inside
		// the segment, is refused.
		if (ack == mine)
			allAcked = true;
		else if (!Contains(history, ack))
		{
			Console.Error(
				"DEV9: TCP: [PS2] Sent unexpected acknowledgement number, did not match old numbers, got %u expected %u", ack,
				mine);
			return 2;
		}
		UpdateReceivedAckNumber(ack);

		const u32 sequence = segment->sequenceNumber;
		const u32 expected = expectedGuestSeq.load();
		if (sequence == expected)
			return 0;
		if (strict)
		{
			Console.Error("DEV9: TCP: [PS2] Sent unexpected sequence number, got %u expected %u", sequence, expected);
			return 2;
		}
		// An empty segment has nothing to write, so a wrong number does no harm; a keep-alive
		// probe one below the expected number ends here.
		if (DataLength(segment) == 0)
		{
			Console.Error(
				"DEV9: TCP: [PS2] Sent unexpected sequence number in a empty packet, got %u expected %u", sequence, expected);
			return 1;
		}
		// The history holds the numbers at which the last accepted writes began, so a
		// retransmission starting at one of them is taken as a repeat.
		if (Contains(ps2SeqHistory, sequence))
		{
			Console.Error(
				"DEV9: TCP: [PS2] Sent outdated sequence number in an data packet, got %u expected %u", sequence, expected);
			return 1;
		}
		// Sent after a segment the host socket took only part of: it comes again once the guest
		// retransmits from the acknowledged number.
		if (GetDelta(expected, sequence) < 0 && GetDelta(guestSentEnd, sequence) >= 0)
			return 1;
		Console.Error(
			"DEV9: TCP: [PS2] Sent unexpected sequence number in a data packet, got %u expected %u", sequence, expected);
		return 2;
	}

	bool TCP_Session::ValidateEmptyPacket(TCP_Packet* segment, bool lenient)
	{
		// The check runs for its side effects too: the callers look at allAcked afterwards.
		if (CheckNumbers(segment, !lenient) == 2)
		{
			CloseByRemoteRST();
			Console.Error("DEV9: TCP: Bad TCP numbers received");
			return true;
		}
		const int length = DataLength(segment);
		// Old data may come again, new data may not. With 1100 expected, 100 bytes from 1000 end
		// exactly there and pass (100 < 100 is false); 150 bytes would bring 50 new ones and cause
		// a reset.
		if (length > 0 && GetDelta(expectedGuestSeq, segment->sequenceNumber) < length)
		{
			CloseByRemoteRST();
			Console.Error("DEV9: TCP: Invalid packet, packet has data");
			return true;
		}
		return false;
	}

	// Also serves ClosedByRemote, where the guest may go on sending after the remote's FIN.
	bool TCP_Session::SendData(TCP_Packet* segment)
	{
		if (segment->GetSYN())
		{
			CloseByRemoteRST();
			Console.Error("DEV9: TCP: Attempt to connect to an existing connection");
			return true;
		}
		if (segment->GetURG())
		{
			CloseByRemoteRST();
			Console.Error("DEV9: TCP: Urgent data not supported");
			return true;
		}
		ReadOptions(segment, "DEV9: TCP: Got unknown option %d");
		// Taken from each segment, bare acknowledgements included, because RecvRemoteData sizes
		// its reads by it: a window field of 8192 with a scale of 2 gives 32768 bytes.
		windowSize = windowScale < 32 ? static_cast<u32>(segment->windowSize) << windowScale : 0xFFFFFFFFu;

		if (CheckNumbers(segment, false) == 2)
		{
			CloseByRemoteRST();
			Console.Error("DEV9: TCP: Bad TCP numbers received");
			return true;
		}
		const int length = DataLength(segment);
		// A bare acknowledgement is not acknowledged in turn, or the two sides would answer each
		// other without end.
		if (length == 0)
			return true;

		const u32 expected = expectedGuestSeq.load();
		// The bytes at the front that the host already has. With 1000 expected, 300 bytes from 900
		// give a delta of 100: 200 bytes are written from offset 100, and guestSentEnd becomes
		// 1200.
		const int delta = GetDelta(expected, segment->sequenceNumber);
		if (GetDelta(segment->sequenceNumber + static_cast<u32>(length), guestSentEnd) > 0)
			guestSentEnd = segment->sequenceNumber + static_cast<u32>(length);
		// A segment starting past the expected number (delta below 0) was sent after one the host
		// socket took only part of: nothing of it is written.
		if (delta >= 0 && delta < length)
		{
			DevCon.WriteLn("DEV9: TCP: [PS2] Sending: %d bytes", length);
			const int written = WriteToHost(DataBytes(segment) + delta, length - delta);
			// WriteToHost has already queued a reset, so no acknowledgement may follow it.
			if (written < 0)
				return true;
			if (written > 0)
			{
				ps2SeqHistory.erase(ps2SeqHistory.begin());
				ps2SeqHistory.push_back(expected);
				// Advances by what the socket took, not by the segment's length: 150 of those 200
				// bytes make it 1150. When nothing was taken, the number and the history stay as
				// they are.
				expectedGuestSeq = expected + static_cast<u32>(written);
			}
		}

		// Built after the update so that it carries the new number. Repeats and segments that
		// start too far ahead are answered as well, which tells the guest where to resume.
		TCP_Packet* ack = CreateBasePacket();
		ack->SetACK(true);
		PushRecvBuff(ack);
		return true;
	}

	// What the socket takes now, never waiting for more: the acknowledgement covers only these bytes,
	// and the guest sends the rest again. -1 after an error, which has reset the connection.
	int TCP_Session::WriteToHost(const u8* data, int length)
	{
		int written = 0;
		int error = 0;
		{
			std::lock_guard guard(socketLock);
			const int fd = hostSocket.load();
			while (written < length)
			{
				// MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of
				// a signal that would end the process.
				const ssize_t sent =
					::send(fd, data + written, static_cast<size_t>(length - written), MSG_NOSIGNAL | MSG_DONTWAIT);
				if (sent > 0)
				{
					written += static_cast<int>(sent);
					continue;
				}
				error = sent < 0 ? errno : EPIPE;
				if (error == EINTR)
				{
					error = 0;
					continue;
				}
				// A full socket buffer is no error: the loop ends and the count so far is
				// returned, for instance 600 of 1000 bytes.
				if (error == EWOULDBLOCK || error == EAGAIN)
					error = 0;
				break;
			}
		}
		if (error == 0)
			return written;
		// Called outside the block above because CloseSocket takes socketLock again.
		CloseByRemoteRST();
		Console.Error("DEV9: TCP: Send error: %d", error);
		return -1;
	}

	bool TCP_Session::SendNoData(TCP_Packet* segment)
	{
		if (segment->GetSYN())
		{
			CloseByRemoteRST();
			Console.Error("DEV9: TCP: Attempt to connect to an existing connection");
			return true;
		}
		ReadOptions(segment, "DEV9: TCP: Got Unknown Option %d");
		// The result is not needed, since a refused segment counts as handled too. The call keeps
		// the acknowledgement numbers current while the remote is still sending.
		ValidateEmptyPacket(segment, true);
		return true;
	}

	bool TCP_Session::CloseByPS2Stage1_2(TCP_Packet* segment)
	{
		return TakeGuestFin(segment, false);
	}

	bool TCP_Session::CloseByRemoteStage3_4(TCP_Packet* segment)
	{
		return TakeGuestFin(segment, true);
	}

	// Takes the guest's FIN in either order of closing: remoteClosed tells whether the remote's
	// FIN has already gone to the guest, which decides the next state.
	bool TCP_Session::TakeGuestFin(TCP_Packet* segment, bool remoteClosed)
	{
		// A FIN behind data the host socket has not taken yet: acknowledged as far as the socket took,
		// it comes again after the guest's retransmission of the rest.
		const u32 finAt = segment->sequenceNumber;
		// With 1500 expected and data sent up to 2000, a FIN at 2000 gives -500 and 0, so it is
		// put off and the acknowledgement repeats 1500.
		if (GetDelta(expectedGuestSeq, finAt) < 0 && GetDelta(guestSentEnd, finAt) >= 0)
		{
			if (CheckNumbers(segment, false) == 2)
			{
				CloseByRemoteRST();
				Console.Error("DEV9: TCP: Bad TCP numbers received");
				return true;
			}
			TCP_Packet* ack = CreateBasePacket();
			ack->SetACK(true);
			PushRecvBuff(ack);
			return true;
		}
		// Strict from here on: the FIN must carry exactly the expected number and no data, or the
		// connection is reset.
		if (ValidateEmptyPacket(segment, false))
			return true;
		const u32 expected = expectedGuestSeq.load();
		ps2SeqHistory.erase(ps2SeqHistory.begin());
		ps2SeqHistory.push_back(expected);
		// The FIN takes up one number of its own, so the acknowledgement built below has to be one
		// higher.
		expectedGuestSeq = expected + 1;
		guestSentEnd = expected + 1;
		if (!remoteClosed)
			state = TcpSessionState::ClosedByPS2;

		{
			std::lock_guard guard(socketLock);
			// Closes the sending half only. The remote sees the end of the guest's data, while
			// RecvRemoteData can still read what the remote has left to send.
			if (shutdown(hostSocket.load(), SHUT_WR) != 0)
				Console.Error("DEV9: TCP: Shutdown SD_SEND error: %d", errno);
		}
		TCP_Packet* ack = CreateBasePacket();
		ack->SetACK(true);
		PushRecvBuff(ack);

		if (remoteClosed)
		{
			// Set by ValidateEmptyPacket above if this segment also acknowledged our FIN. Then
			// both sides are done; otherwise the session waits for that acknowledgement in
			// ClosedByRemoteAndPS2.
			if (allAcked)
			{
				CloseSocket();
				state = TcpSessionState::Flushing;
			}
			else
				state = TcpSessionState::ClosedByRemoteAndPS2;
		}
		return true;
	}
} // namespace Sessions
