/*
 * Keeps the state that both directions of a connection share: our own sequence numbers, the queue
 * of finished segments, the host socket, and the building of segments for the guest. Apart from a
 * first look into the queue, Send and Recv use these helpers under stateLock, with myNumberLock or
 * socketLock taken briefly inside it. A segment is built with the current number, and only then is
 * the number advanced by what the segment occupies.
 */
#include "wexlo/emu/DEV9/Sessions/TCP_Session.h"

#include "common/Console.h"
#include "wexlo/emu/DEV9/PacketReader/IP/TCP/TCP_Options.h"

#include <algorithm>
#include <thread>

#include <unistd.h>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::TCP;

namespace Sessions
{
	namespace
	{
		// The wrapped difference a - b, logged when the two lie half the number space apart or more.
		int WrappedDifference(u32 a, u32 b)
		{
			// Unsigned subtraction wraps, so the order survives the overflow: a = 5 and b =
			// 0xFFFFFFFE give 7. That pair is also logged, as the plain values lie 0xFFFFFFF9
			// apart.
			const int difference = static_cast<int>(a - b);
			const u32 apart = a > b ? a - b : b - a;
			if (apart >= 0x80000000u)
			{
				Console.Error("DEV9: TCP: [PS2] Sequence number overflow detected");
				Console.Error("DEV9: TCP: [PS2] New data offset: %d bytes", difference);
			}
			return difference;
		}
	} // namespace

	TCP_Session::TCP_Session(ConnectionKey key, IP_Address adapterIP, SessionClock clock)
		: BaseSession(key, adapterIP, std::move(clock))
		, ps2SeqHistory(ps2SeqHistoryLength, 0)
		, myNumberHistory(myNumberHistoryLength, 1)
	{
	}

	TCP_Session::~TCP_Session()
	{
		CloseSocket();
		ReceivedPayload left;
		// Frees the queued segments here, so the queue's own destructor finds nothing to report. A
		// failed Dequeue on a non-empty queue means an entry is still being filled in.
		while (!recvBuff.IsEmpty())
		{
			if (!recvBuff.Dequeue(&left))
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}

	void TCP_Session::Reset()
	{
		RaiseEventConnectionClosed();
	}

	void TCP_Session::IncrementMyNumber(u32 len)
	{
		std::lock_guard guard(myNumberLock);
		// The oldest number goes out as the current one goes in, so the history keeps its length
		// and holds only numbers before myNumber.
		myNumberHistory.erase(myNumberHistory.begin());
		myNumberHistory.push_back(myNumber);
		myNumber += len;
	}

	u32 TCP_Session::GetMyNumber()
	{
		std::lock_guard guard(myNumberLock);
		return myNumber;
	}

	std::pair<u32, std::vector<u32>> TCP_Session::GetAllMyNumbers()
	{
		std::lock_guard guard(myNumberLock);
		return {myNumber, myNumberHistory};
	}

	void TCP_Session::ResetMyNumbers()
	{
		std::lock_guard guard(myNumberLock);
		myNumber = 1;
		myNumberHistory.assign(myNumberHistoryLength, 1);
	}

	void TCP_Session::UpdateReceivedAckNumber(u32 ack)
	{
		std::lock_guard guard(myNumberLock);
		// Moves forward only: a late segment with an older acknowledgement must not make the
		// outstanding length grow again.
		if (WrappedDifference(ack, receivedAckNumber) > 0)
			receivedAckNumber = ack;
	}

	int TCP_Session::GetOutstandingSequenceLength()
	{
		std::lock_guard guard(myNumberLock);
		return WrappedDifference(myNumber, receivedAckNumber);
	}

	bool TCP_Session::ShouldWaitForAck()
	{
		std::lock_guard guard(myNumberLock);
		// True once the last acknowledged number is the oldest one remembered. One more segment
		// would drop it from the history, and CheckNumbers would then refuse a guest that repeats
		// that acknowledgement.
		return myNumberHistory.front() == receivedAckNumber;
	}

	int TCP_Session::GetDelta(u32 expected, u32 got)
	{
		return WrappedDifference(expected, got);
	}

	ReceivedPayload TCP_Session::ForGuest(TCP_Packet* segment)
	{
		ReceivedPayload payload;
		payload.sourceIP = destIP;
		payload.data.reset(segment);
		return payload;
	}

	void TCP_Session::PushRecvBuff(TCP_Packet* segment)
	{
		recvBuff.Enqueue(ForGuest(segment));
	}

	std::optional<ReceivedPayload> TCP_Session::PopRecvBuff()
	{
		ReceivedPayload payload;
		if (!recvBuff.Dequeue(&payload))
			return std::nullopt;
		return payload;
	}

	TCP_Packet* TCP_Session::CreateBasePacket(PayloadData* data)
	{
		auto* segment = new TCP_Packet(data ? data : new PayloadData(0));
		segment->sourcePort = destPort;
		segment->destinationPort = srcPort;
		segment->sequenceNumber = GetMyNumber();
		segment->acknowledgementNumber = expectedGuestSeq.load();
		// The field is 16 bits: a guest MSS past half of it advertises the largest window the field holds.
		segment->windowSize = static_cast<u16>(std::min(2 * static_cast<int>(maxSegmentSize), 0xFFFF));
		// Two NOPs and the timestamp option take 12 bytes, which SegmentLimit subtracts from the
		// data.
		if (sendTimeStamps)
		{
			const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Now() - timeStampStart).count();
			const u32 seconds = static_cast<u32>(static_cast<u64>(elapsed) % 4294967295u);
			segment->options.push_back(new TCPopNOP());
			segment->options.push_back(new TCPopNOP());
			segment->options.push_back(new TCPopTS(seconds, lastReceivedTimeStamp));
		}
		return segment;
	}

	void TCP_Session::CloseSocket()
	{
		std::lock_guard guard(socketLock);
		// The exchange lets one caller get the descriptor, so a second close does nothing.
		// socketLock is not recursive: the caller must have released it.
		const int fd = hostSocket.exchange(-1);
		if (fd != -1)
			::close(fd);
	}

	void TCP_Session::CloseByRemoteRST()
	{
		// The reset is queued before the state changes: in Flushing, Recv closes the session as
		// soon as it finds the queue empty.
		TCP_Packet* reset = CreateBasePacket();
		reset->SetRST(true);
		PushRecvBuff(reset);
		CloseSocket();
		state = TcpSessionState::Flushing;
	}
} // namespace Sessions
