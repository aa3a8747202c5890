// One TCP connection of the guest, played towards the guest as its remote host and carried over a
// non-blocking host stream socket: the handshake with its own numbers, the guest's data written to the
// host as far as the socket takes it, the remote's data cut into segments that fit the guest's window
// and one frame, and both orders of the close.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/TCP/TCP_Packet.h"
#include "wexlo/emu/DEV9/Sessions/BaseSession.h"
#include "wexlo/emu/DEV9/Sessions/SimpleQueue.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace Sessions
{
	enum struct TcpSessionState : int
	{
		Initial = 0,
		SendingSYN_ACK = 1,
		SentSYN_ACK = 2,
		Connected = 3,
		ClosedByPS2 = 4,
		ClosedByPS2AndRemote = 5,
		ClosedByRemote = 6,
		ClosedByRemoteAndPS2 = 7,
		Flushing = 8,
		Closed = 9,
	};

	class TCP_Session : public BaseSession
	{
	public:
		// What one frame holds of a segment after its Ethernet, IPv4 and TCP headers (without options):
		// the guest's MSS may be larger, the frame is not.
		static constexpr int maxFrameSegmentData = 2048 - 14 - 20 - 20;

	private:
		// Segments for the guest made on the send thread (acknowledgements, resets).
		SimpleQueue<ReceivedPayload> recvBuff;

		// Both threads change the state; one guest segment or one poll of the host is handled whole under
		// this lock, so a close from each side at once cannot lose either.
		std::mutex stateLock;
		// Closing the socket and using it happen under this lock: a close on one thread never lands in
		// the middle of a read or write on the other.
		std::mutex socketLock;
		std::atomic<int> hostSocket{-1};
		std::atomic<TcpSessionState> state{TcpSessionState::Initial};

		u16 srcPort = 0;
		u16 destPort = 0;

		u16 maxSegmentSize = 1460;
		u32 windowScale = 0;
		std::atomic<u32> windowSize{1460};

		u32 lastReceivedTimeStamp = 0;
		std::chrono::steady_clock::time_point timeStampStart;
		bool sendTimeStamps = false;

		static constexpr int ps2SeqHistoryLength = 5;
		std::atomic<u32> expectedGuestSeq{0};
		std::vector<u32> ps2SeqHistory;
		// The end of the furthest data the guest has sent: past expectedGuestSeq only after the host
		// socket took part of a segment, when the guest's next segments start beyond what was taken.
		u32 guestSentEnd = 0;

		std::mutex myNumberLock;
		static constexpr int myNumberHistoryLength = 64;
		u32 myNumber = 1;
		std::vector<u32> myNumberHistory;
		u32 receivedAckNumber = 1;

		std::atomic<bool> allAcked{true};

	public:
		TCP_Session(ConnectionKey key, PacketReader::IP::IP_Address adapterIP, SessionClock clock = {});
		~TCP_Session() override;

		std::optional<ReceivedPayload> Recv() override;
		// True when handled (a reset towards the guest counts); false when refused.
		bool Send(PacketReader::IP::IP_Payload* payload) override;
		void Reset() override;

		TcpSessionState GetState() const { return state.load(); }

	private:
		// Sequence bookkeeping (under myNumberLock).
		void IncrementMyNumber(u32 len);
		u32 GetMyNumber();
		std::pair<u32, std::vector<u32>> GetAllMyNumbers();
		void ResetMyNumbers();
		void UpdateReceivedAckNumber(u32 ack);
		int GetOutstandingSequenceLength();
		bool ShouldWaitForAck();
		static int GetDelta(u32 expected, u32 got);

		void PushRecvBuff(PacketReader::IP::TCP::TCP_Packet* segment);
		std::optional<ReceivedPayload> PopRecvBuff();
		PacketReader::IP::TCP::TCP_Packet* CreateBasePacket(PacketReader::PayloadData* data = nullptr);
		ReceivedPayload ForGuest(PacketReader::IP::TCP::TCP_Packet* segment);
		void CloseSocket();

		// Guest segments (send thread).
		bool SendConnect(PacketReader::IP::TCP::TCP_Packet* segment);
		bool OpenHostSocket();
		bool SendConnected(PacketReader::IP::TCP::TCP_Packet* segment);
		bool SendData(PacketReader::IP::TCP::TCP_Packet* segment);
		int WriteToHost(const u8* data, int length);
		bool SendNoData(PacketReader::IP::TCP::TCP_Packet* segment);
		bool CloseByPS2Stage1_2(PacketReader::IP::TCP::TCP_Packet* segment);
		bool CloseByRemoteStage3_4(PacketReader::IP::TCP::TCP_Packet* segment);
		bool TakeGuestFin(PacketReader::IP::TCP::TCP_Packet* segment, bool remoteClosed);
		void ReadOptions(PacketReader::IP::TCP::TCP_Packet* segment, const char* unknownMessage);
		// 0 in order, 1 already seen, 2 breaks the numbering.
		int CheckNumbers(PacketReader::IP::TCP::TCP_Packet* segment, bool strict);
		// True when the segment was refused (a reset has been queued).
		bool ValidateEmptyPacket(PacketReader::IP::TCP::TCP_Packet* segment, bool lenient);

		// Either thread.
		void CloseByRemoteRST();

		// Host side (receive thread).
		std::optional<ReceivedPayload> PollConnect();
		std::optional<ReceivedPayload> ConnectTCPComplete(bool success);
		std::optional<ReceivedPayload> RecvRemoteData();
		int SegmentLimit() const;
		PacketReader::IP::TCP::TCP_Packet* CloseByRemoteStage1();
		PacketReader::IP::TCP::TCP_Packet* CloseByPS2Stage3();
	};
} // namespace Sessions
