// What an IPv4 packet carries: a transport segment (ICMP, UDP, TCP), or raw bytes of a protocol the
// model does not read. The IP layer fills a segment's pseudo-header checksum through
// CalculateChecksum just before it writes it.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/IP_Address.h"

#include <memory>

namespace PacketReader::IP
{
	class IP_Payload
	{
	public:
		virtual int GetLength() = 0;
		virtual bool WriteBytes(u8* buffer, int* offset, int bufferLength) = 0;
		virtual u8 GetProtocol() const = 0;
		virtual bool VerifyChecksum(IP_Address /*source*/, IP_Address /*destination*/) { return false; }
		virtual void CalculateChecksum(IP_Address /*source*/, IP_Address /*destination*/) {}
		virtual IP_Payload* Clone() const = 0;
		virtual ~IP_Payload() = default;
	};

	class IP_PayloadData : public IP_Payload
	{
	public:
		std::unique_ptr<u8[]> data;
		int length = 0;
		u8 protocol;

		// Zero-filled; the creator fills the bytes.
		IP_PayloadData(int len, u8 prot);
		IP_PayloadData(const u8* bytes, int len, u8 prot);

		int GetLength() override { return length; }
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) override;
		u8 GetProtocol() const override { return protocol; }
		IP_PayloadData* Clone() const override;
	};

	// A view into bytes someone else owns; they must outlive it.
	class IP_PayloadPtr : public IP_Payload
	{
	public:
		const u8* data;
		int length;
		u8 protocol;

		IP_PayloadPtr(const u8* bytes, int len, u8 prot);

		int GetLength() override { return length; }
		// Copies nothing, and leaves the offset, when the bytes already lie at the destination.
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) override;
		u8 GetProtocol() const override { return protocol; }
		IP_PayloadData* Clone() const override;
	};
} // namespace PacketReader::IP

namespace PacketReader::IP
{
	// The Internet checksum of `segment` (`length` bytes) written with its current checksum field, after
	// the 12-byte pseudo-header when both addresses are given (UDP, TCP), alone when they are null
	// (ICMP); an odd length is padded with one zero byte.
	u16 SegmentChecksum(IP_Payload& segment, int length, const IP_Address* source, const IP_Address* destination);
} // namespace PacketReader::IP
