/*
 * Converts DHCP options between their wire form and typed objects. Most codes share a few
 * templates, for an address, an address list, text, raw bytes or a big-endian number, and
 * ReadOption picks the class by code. FixedBodySize tells what body length a code calls for, so
 * that a length can be checked before ReadOption builds the object. Writing goes through Begin, or
 * through WriteCode for the options that are a single byte.
 */
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/DHCP/DHCP_Options.h"

#include "common/Console.h"
#include "wexlo/emu/DEV9/PacketReader/NetLib.h"

#include <algorithm>

namespace PacketReader::IP::UDP::DHCP
{
	namespace
	{
		// Writes the code and length bytes once the whole option is known to fit.
		bool Begin(const BaseOption& option, u8* buffer, int* offset, int bufferLength)
		{
			if (!NetLib::HasRoom(offset, option.GetLength(), bufferLength))
				return false;
			NetLib::WriteUInt8(buffer, offset, option.GetCode());
			// The DHCP length byte counts the body alone, while GetLength includes the code and
			// length bytes. An address option has GetLength 6 and writes 4 here, unlike a TCP
			// option, which writes its full length.
			NetLib::WriteUInt8(buffer, offset, static_cast<u8>(option.GetLength() - 2));
			return true;
		}

		// For NOP and END, which have neither a length byte nor a body.
		bool WriteCode(const BaseOption& option, u8* buffer, int* offset, int bufferLength)
		{
			if (!NetLib::HasRoom(offset, 1, bufferLength))
				return false;
			NetLib::WriteUInt8(buffer, offset, option.GetCode());
			return true;
		}

		// The body of a variable option, cut to what an option can hold.
		int BodyLength(const u8* data, int offset)
		{
			// The cut keeps the body small enough that an option read here can be written again
			// with its two leading bytes counted in.
			return std::min<int>(data[offset + 1], maxOptionBody);
		}

		IP_Address ReadAddress(const u8* data, int position)
		{
			IP_Address address;
			std::copy(data + position, data + position + 4, address.bytes);
			return address;
		}
	} // namespace

	bool DHCPopNOP::WriteBytes(u8* buffer, int* offset, int bufferLength) const
	{
		return WriteCode(*this, buffer, offset, bufferLength);
	}

	bool DHCPopEND::WriteBytes(u8* buffer, int* offset, int bufferLength) const
	{
		return WriteCode(*this, buffer, offset, bufferLength);
	}

	template <u8 Code>
	DHCPopAddress<Code>::DHCPopAddress(const u8* data, int offset)
		: address(ReadAddress(data, offset + 2))
	{
	}

	template <u8 Code>
	bool DHCPopAddress<Code>::WriteBytes(u8* buffer, int* offset, int bufferLength) const
	{
		if (!Begin(*this, buffer, offset, bufferLength))
			return false;
		NetLib::WriteByteArray(buffer, offset, 4, address.bytes);
		return true;
	}

	template <u8 Code>
	DHCPopAddressList<Code>::DHCPopAddressList(const u8* data, int offset)
	{
		// Whole addresses are taken and a remainder is dropped: a body of 10 bytes gives 2
		// addresses, and one below 4 gives an empty list.
		const int count = BodyLength(data, offset) / 4;
		addresses.reserve(static_cast<size_t>(count));
		for (int i = 0; i < count; i++)
			addresses.push_back(ReadAddress(data, offset + 2 + 4 * i));
	}

	template <u8 Code>
	bool DHCPopAddressList<Code>::WriteBytes(u8* buffer, int* offset, int bufferLength) const
	{
		if (!Begin(*this, buffer, offset, bufferLength))
			return false;
		for (const IP_Address& address : addresses)
			NetLib::WriteByteArray(buffer, offset, 4, address.bytes);
		return true;
	}

	template <u8 Code>
	DHCPopText<Code>::DHCPopText(const u8* data, int offset)
		: text(reinterpret_cast<const char*>(data + offset + 2), static_cast<size_t>(BodyLength(data, offset)))
	{
	}

	// Writes the characters without a terminating zero; the length byte alone marks where the text
	// ends.
	template <u8 Code>
	bool DHCPopText<Code>::WriteBytes(u8* buffer, int* offset, int bufferLength) const
	{
		if (!Begin(*this, buffer, offset, bufferLength))
			return false;
		NetLib::WriteByteArray(buffer, offset, static_cast<int>(text.size()), reinterpret_cast<const u8*>(text.data()));
		return true;
	}

	DHCPopDnsName::DHCPopDnsName(const std::string& name)
	{
		// An overlong name is logged and shortened, not rejected, so the option can still be
		// written.
		if (name.size() > static_cast<size_t>(maxOptionBody))
		{
			Console.Error("DEV9: DHCPopDnsName: Name too long");
			text = name.substr(0, maxOptionBody);
		}
		else
			text = name;
	}

	template <u8 Code>
	DHCPopBytes<Code>::DHCPopBytes(const u8* data, int offset)
		: bytes(data + offset + 2, data + offset + 2 + BodyLength(data, offset))
	{
	}

	template <u8 Code>
	bool DHCPopBytes<Code>::WriteBytes(u8* buffer, int* offset, int bufferLength) const
	{
		if (!Begin(*this, buffer, offset, bufferLength))
			return false;
		NetLib::WriteByteArray(buffer, offset, static_cast<int>(bytes.size()), bytes.data());
		return true;
	}

	template <u8 Code, int Size>
	DHCPopNumber<Code, Size>::DHCPopNumber(const u8* data, int offset)
	{
		// Builds the number from the most significant byte down: the bytes 0x02 0x40 become
		// 0x0240, which is 576.
		for (int i = 0; i < Size; i++)
			value = (value << 8) | data[offset + 2 + i];
	}

	template <u8 Code, int Size>
	bool DHCPopNumber<Code, Size>::WriteBytes(u8* buffer, int* offset, int bufferLength) const
	{
		if (!Begin(*this, buffer, offset, bufferLength))
			return false;
		// Mirrors the reader by sending the highest byte first; with Size 2 the shifts are 8 and
		// then 0.
		for (int i = Size - 1; i >= 0; i--)
			NetLib::WriteUInt8(buffer, offset, static_cast<u8>(value >> (8 * i)));
		return true;
	}

	// The template members are defined in this source file, so other sources can link against just
	// the instantiations listed here. A new code needs its line here as well as a case in both
	// FixedBodySize and ReadOption.
	template class DHCPopAddress<1>;
	template class DHCPopAddress<28>;
	template class DHCPopAddress<50>;
	template class DHCPopAddress<54>;
	template class DHCPopAddressList<3>;
	template class DHCPopAddressList<6>;
	template class DHCPopText<12>;
	template class DHCPopText<15>;
	template class DHCPopText<56>;
	template class DHCPopText<60>;
	template class DHCPopBytes<55>;
	template class DHCPopBytes<61>;
	template class DHCPopNumber<46, 1>;
	template class DHCPopNumber<51, 4>;
	template class DHCPopNumber<53, 1>;
	template class DHCPopNumber<57, 2>;
	template class DHCPopNumber<58, 4>;
	template class DHCPopNumber<59, 4>;

	// Returns the exact body size for a fixed option, -1 for a known option of variable length and
	// -2 for an unknown code. The 0 for codes 0 and 255 means no body, and these two have no
	// length byte either.
	int FixedBodySize(u8 code)
	{
		switch (code)
		{
			case 0:
			case 255: return 0;
			case 1:
			case 28:
			case 50:
			case 51:
			case 54:
			case 58:
			case 59: return 4;
			case 46:
			case 53: return 1;
			case 57: return 2;
			case 3:
			case 6:
			case 12:
			case 15:
			case 55:
			case 56:
			case 60:
			case 61: return -1;
			default: return -2;
		}
	}

	// Checks no lengths itself: code 1, for example, reads 4 body bytes whatever its length byte
	// says, so the caller must make sure they are there. The offset is that of the code byte. The
	// caller owns the returned object, and gets null for an unknown code.
	BaseOption* ReadOption(u8 code, const u8* data, int offset)
	{
		switch (code)
		{
			case 0: return new DHCPopNOP();
			case 1: return new DHCPopSubnet(data, offset);
			case 3: return new DHCPopRouter(data, offset);
			case 6: return new DHCPopDNS(data, offset);
			case 12: return new DHCPopHostName(data, offset);
			case 15: return new DHCPopDnsName(data, offset);
			case 28: return new DHCPopBCIP(data, offset);
			case 46: return new DHCPopNBIOSType(data, offset);
			case 50: return new DHCPopREQIP(data, offset);
			case 51: return new DHCPopIPLT(data, offset);
			case 53: return new DHCPopMSG(data, offset);
			case 54: return new DHCPopSERVIP(data, offset);
			case 55: return new DHCPopREQLIST(data, offset);
			case 56: return new DHCPopMSGStr(data, offset);
			case 57: return new DHCPopMMSGS(data, offset);
			case 58: return new DHCPopT1(data, offset);
			case 59: return new DHCPopT2(data, offset);
			case 60: return new DHCPopClassID(data, offset);
			case 61: return new DHCPopClientID(data, offset);
			case 255: return new DHCPopEND();
			default: return nullptr;
		}
	}
} // namespace PacketReader::IP::UDP::DHCP
