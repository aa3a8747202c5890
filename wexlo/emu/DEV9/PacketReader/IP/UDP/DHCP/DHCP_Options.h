// The DHCP options the model reads and writes. Every option but NOP and END is a code byte, a length
// byte (GetLength() - 2) and the body.
//
// The (buffer, offset) constructors read the body after the length byte of the option whose code byte
// lies at `offset`; the caller has checked that the option's bytes are there: the length byte's worth
// for an option of variable size, the fixed body size for the others, which read that many bytes
// whatever the length byte says.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/BaseOption.h"
#include "wexlo/emu/DEV9/PacketReader/IP/IP_Address.h"

#include <string>
#include <vector>

namespace PacketReader::IP::UDP::DHCP
{
	// The longest body a variable option keeps: with its code and length bytes it must still be
	// counted by the 8-bit GetLength().
	constexpr int maxOptionBody = 253;

	class DHCPopNOP : public BaseOption
	{
	public:
		u8 GetLength() const override { return 1; }
		u8 GetCode() const override { return 0; }
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) const override;
		DHCPopNOP* Clone() const override { return new DHCPopNOP(*this); }
	};

	class DHCPopEND : public BaseOption
	{
	public:
		u8 GetLength() const override { return 1; }
		u8 GetCode() const override { return 255; }
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) const override;
		DHCPopEND* Clone() const override { return new DHCPopEND(*this); }
	};

	// An option whose body is one IPv4 address.
	template <u8 Code>
	class DHCPopAddress : public BaseOption
	{
	public:
		IP_Address address{};

		explicit DHCPopAddress(IP_Address value)
			: address(value)
		{
		}
		DHCPopAddress(const u8* data, int offset);

		u8 GetLength() const override { return 6; }
		u8 GetCode() const override { return Code; }
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) const override;
		DHCPopAddress* Clone() const override { return new DHCPopAddress(*this); }
	};

	using DHCPopSubnet = DHCPopAddress<1>;
	using DHCPopBCIP = DHCPopAddress<28>;
	using DHCPopREQIP = DHCPopAddress<50>;
	using DHCPopSERVIP = DHCPopAddress<54>;

	// An option whose body is a list of IPv4 addresses (a length that is not a multiple of 4 keeps the
	// whole addresses).
	template <u8 Code>
	class DHCPopAddressList : public BaseOption
	{
	public:
		std::vector<IP_Address> addresses;

		explicit DHCPopAddressList(std::vector<IP_Address> values)
			: addresses(std::move(values))
		{
		}
		DHCPopAddressList(const u8* data, int offset);

		u8 GetLength() const override { return static_cast<u8>(2 + 4 * addresses.size()); }
		u8 GetCode() const override { return Code; }
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) const override;
		DHCPopAddressList* Clone() const override { return new DHCPopAddressList(*this); }
	};

	using DHCPopRouter = DHCPopAddressList<3>;
	using DHCPopDNS = DHCPopAddressList<6>;

	// An option whose body is text, kept as the bytes up to its length.
	template <u8 Code>
	class DHCPopText : public BaseOption
	{
	public:
		std::string text;

		DHCPopText(const u8* data, int offset);

		u8 GetLength() const override { return static_cast<u8>(2 + text.size()); }
		u8 GetCode() const override { return Code; }
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) const override;
		DHCPopText* Clone() const override { return new DHCPopText(*this); }

	protected:
		DHCPopText() = default;
	};

	using DHCPopHostName = DHCPopText<12>;
	using DHCPopMSGStr = DHCPopText<56>;
	using DHCPopClassID = DHCPopText<60>;

	class DHCPopDnsName : public DHCPopText<15>
	{
	public:
		// A name longer than an option body holds is logged and cut.
		explicit DHCPopDnsName(const std::string& name);
		DHCPopDnsName(const u8* data, int offset)
			: DHCPopText<15>(data, offset)
		{
		}

		DHCPopDnsName* Clone() const override { return new DHCPopDnsName(*this); }
	};

	// An option whose body is a list of bytes.
	template <u8 Code>
	class DHCPopBytes : public BaseOption
	{
	public:
		std::vector<u8> bytes;

		DHCPopBytes(const u8* data, int offset);

		u8 GetLength() const override { return static_cast<u8>(2 + bytes.size()); }
		u8 GetCode() const override { return Code; }
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) const override;
		DHCPopBytes* Clone() const override { return new DHCPopBytes(*this); }
	};

	// The codes of the requested options.
	using DHCPopREQLIST = DHCPopBytes<55>;
	using DHCPopClientID = DHCPopBytes<61>;

	// An option whose body is one big-endian number of `Size` bytes (1, 2 or 4).
	template <u8 Code, int Size>
	class DHCPopNumber : public BaseOption
	{
	public:
		u32 value = 0;

		explicit DHCPopNumber(u32 number)
			: value(number)
		{
		}
		DHCPopNumber(const u8* data, int offset);

		u8 GetLength() const override { return 2 + Size; }
		u8 GetCode() const override { return Code; }
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) const override;
		DHCPopNumber* Clone() const override { return new DHCPopNumber(*this); }
	};

	// Lease, renewal and rebinding times in seconds.
	using DHCPopIPLT = DHCPopNumber<51, 4>;
	using DHCPopT1 = DHCPopNumber<58, 4>;
	using DHCPopT2 = DHCPopNumber<59, 4>;
	// The message type (DISCOVER 1 ... INFORM 8).
	using DHCPopMSG = DHCPopNumber<53, 1>;
	using DHCPopMMSGS = DHCPopNumber<57, 2>;

	class DHCPopNBIOSType : public DHCPopNumber<46, 1>
	{
	public:
		using DHCPopNumber<46, 1>::DHCPopNumber;

		bool GetBNode() const { return value & 1; }
		bool GetPNode() const { return value & 2; }
		bool GetMNode() const { return value & 4; }
		bool GetHNode() const { return value & 8; }

		DHCPopNBIOSType* Clone() const override { return new DHCPopNBIOSType(*this); }
	};

	// The body size an option of `code` reads: its fixed size, or -1 when its length byte decides.
	// 0 for NOP and END, which have neither; -2 for a code the model does not know.
	int FixedBodySize(u8 code);

	// The option of `code` read from (data, offset); null for a code the model does not know.
	BaseOption* ReadOption(u8 code, const u8* data, int offset);
} // namespace PacketReader::IP::UDP::DHCP
