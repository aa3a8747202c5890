// Byte helpers for the packet-model tests: frames put together field by field, and an Internet
// checksum written from RFC 1071's description, independent of the model's own.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/NetPacket.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

namespace quorel::testing::packets
{

	using Bytes = std::vector<std::uint8_t>;

	// RFC 1071: add the 16-bit big-endian words in a 32-bit accumulator (an odd byte is padded with a zero
	// byte on the right), fold the carries back in, and take the ones' complement.
	inline std::uint16_t Rfc1071(const std::uint8_t* data, std::size_t count)
	{
		std::uint32_t sum = 0;
		while (count > 1)
		{
			sum += static_cast<std::uint32_t>((data[0] << 8) | data[1]);
			data += 2;
			count -= 2;
		}
		if (count > 0)
			sum += static_cast<std::uint32_t>(data[0] << 8);
		while (sum >> 16)
			sum = (sum & 0xFFFF) + (sum >> 16);
		return static_cast<std::uint16_t>(~sum);
	}

	inline std::uint16_t Rfc1071(const Bytes& bytes)
	{
		return Rfc1071(bytes.data(), bytes.size());
	}

	inline void Append(Bytes& to, std::initializer_list<int> bytes)
	{
		for (int b : bytes)
			to.push_back(static_cast<std::uint8_t>(b));
	}

	inline void Append(Bytes& to, const Bytes& bytes)
	{
		for (std::uint8_t b : bytes)
			to.push_back(b);
	}

	inline void Put16(Bytes& to, std::size_t at, std::uint16_t value)
	{
		to[at] = static_cast<std::uint8_t>(value >> 8);
		to[at + 1] = static_cast<std::uint8_t>(value);
	}

	inline std::uint16_t Get16(const std::uint8_t* at)
	{
		return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
	}

	// An Ethernet header from 02:00:00:00:00:02 to 02:00:00:00:00:01 with the given EtherType.
	inline Bytes EthernetHeader(std::uint16_t etherType)
	{
		Bytes header{0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0x02};
		Append(header, {etherType >> 8, etherType & 0xFF});
		return header;
	}

	// A 20-byte IPv4 header (plus `options`, whose length must be a multiple of 4) from 10.0.0.2 to
	// 10.0.0.1 with the given protocol and total length; the header checksum is left 0.
	inline Bytes Ipv4Header(std::uint8_t protocol, std::uint16_t totalLength, const Bytes& options = {})
	{
		Bytes header{static_cast<std::uint8_t>(0x45 + options.size() / 4), 0x10, 0, 0, 0x12, 0x34, 0x40, 0x00, 64, protocol, 0, 0,
			10, 0, 0, 2, 10, 0, 0, 1};
		Put16(header, 2, totalLength);
		Append(header, options);
		return header;
	}

	inline std::unique_ptr<NetPacket> PacketOf(const Bytes& frame)
	{
		auto packet = std::make_unique<NetPacket>();
		std::memset(packet->buffer, 0xEE, sizeof(packet->buffer));
		std::memcpy(packet->buffer, frame.data(), frame.size());
		packet->size = static_cast<int>(frame.size());
		return packet;
	}

	inline Bytes BytesOf(const NetPacket& packet)
	{
		return Bytes(packet.buffer, packet.buffer + packet.size);
	}

} // namespace quorel::testing::packets
