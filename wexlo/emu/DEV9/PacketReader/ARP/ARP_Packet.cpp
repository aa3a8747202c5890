#include "wexlo/emu/DEV9/PacketReader/ARP/ARP_Packet.h"

#include "wexlo/emu/DEV9/PacketReader/NetLib.h"

namespace PacketReader::ARP
{
	namespace
	{
		std::unique_ptr<u8[]> Address(int length, const u8* from = nullptr)
		{
			auto bytes = std::make_unique<u8[]>(static_cast<size_t>(length));
			if (from && length > 0)
				std::memcpy(bytes.get(), from, static_cast<size_t>(length));
			return bytes;
		}
	} // namespace

	ARP_Packet::ARP_Packet(u8 hwAddrLen, u8 procAddrLen)
		: hardwareAddressLength(hwAddrLen)
		, protocolAddressLength(procAddrLen)
		, senderHardwareAddress(Address(hwAddrLen))
		, senderProtocolAddress(Address(procAddrLen))
		, targetHardwareAddress(Address(hwAddrLen))
		, targetProtocolAddress(Address(procAddrLen))
	{
	}

	ARP_Packet::ARP_Packet(const u8* buffer, int bufferSize)
		: hardwareAddressLength(0)
		, protocolAddressLength(0)
	{
		const int needed = bufferSize >= 8 ? 8 + 2 * (buffer[4] + buffer[5]) : 8;
		if (bufferSize < needed)
		{
			NetLib::LogRefusal("ARP_Packet: %d bytes do not hold the %d-byte message", bufferSize, needed);
			valid = false;
			senderHardwareAddress = Address(0);
			senderProtocolAddress = Address(0);
			targetHardwareAddress = Address(0);
			targetProtocolAddress = Address(0);
			return;
		}
		hardwareType = NetLib::ReadUInt16(buffer, 0);
		protocol = NetLib::ReadUInt16(buffer, 2);
		hardwareAddressLength = buffer[4];
		protocolAddressLength = buffer[5];
		op = NetLib::ReadUInt16(buffer, 6);

		const int h = hardwareAddressLength;
		const int p = protocolAddressLength;
		senderHardwareAddress = Address(h, buffer + 8);
		senderProtocolAddress = Address(p, buffer + 8 + h);
		targetHardwareAddress = Address(h, buffer + 8 + h + p);
		targetProtocolAddress = Address(p, buffer + 8 + 2 * h + p);
	}

	ARP_Packet::ARP_Packet(const ARP_Packet& original)
		: Payload()
		, hardwareType(original.hardwareType)
		, protocol(original.protocol)
		, hardwareAddressLength(original.hardwareAddressLength)
		, protocolAddressLength(original.protocolAddressLength)
		, op(original.op)
		, senderHardwareAddress(Address(original.hardwareAddressLength, original.senderHardwareAddress.get()))
		, senderProtocolAddress(Address(original.protocolAddressLength, original.senderProtocolAddress.get()))
		, targetHardwareAddress(Address(original.hardwareAddressLength, original.targetHardwareAddress.get()))
		, targetProtocolAddress(Address(original.protocolAddressLength, original.targetProtocolAddress.get()))
		, valid(original.valid)
	{
	}

	int ARP_Packet::GetLength()
	{
		return 8 + 2 * (hardwareAddressLength + protocolAddressLength);
	}

	bool ARP_Packet::WriteBytes(u8* buffer, int* offset, int bufferLength)
	{
		if (!NetLib::HasRoom(offset, GetLength(), bufferLength))
			return false;
		NetLib::WriteUInt16(buffer, offset, hardwareType);
		NetLib::WriteUInt16(buffer, offset, protocol);
		NetLib::WriteUInt8(buffer, offset, hardwareAddressLength);
		NetLib::WriteUInt8(buffer, offset, protocolAddressLength);
		NetLib::WriteUInt16(buffer, offset, op);
		NetLib::WriteByteArray(buffer, offset, hardwareAddressLength, senderHardwareAddress.get());
		NetLib::WriteByteArray(buffer, offset, protocolAddressLength, senderProtocolAddress.get());
		NetLib::WriteByteArray(buffer, offset, hardwareAddressLength, targetHardwareAddress.get());
		NetLib::WriteByteArray(buffer, offset, protocolAddressLength, targetProtocolAddress.get());
		return true;
	}

	ARP_Packet* ARP_Packet::Clone() const
	{
		return new ARP_Packet(*this);
	}
} // namespace PacketReader::ARP
