// The options of an IPv4 header that the model keeps: NOP, Router Alert, and any other as raw bytes.
// An END is not kept: parsing stops there and the padding written later takes its place.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/BaseOption.h"

#include <memory>

namespace PacketReader::IP
{
	class IPOption : public BaseOption
	{
	};

	class IPopNOP : public IPOption
	{
	public:
		u8 GetLength() const override { return 1; }
		u8 GetCode() const override { return 1; }
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) const override;
		IPopNOP* Clone() const override { return new IPopNOP(*this); }
	};

	class IPopRouterAlert : public IPOption
	{
	public:
		u16 value;

		explicit IPopRouterAlert(u16 parValue);
		// `offset` is the position of the code byte; the caller has checked the 4 bytes are there.
		IPopRouterAlert(const u8* data, int offset);

		u8 GetLength() const override { return 4; }
		u8 GetCode() const override { return 148; }
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) const override;
		IPopRouterAlert* Clone() const override { return new IPopRouterAlert(*this); }
	};

	// An option the model does not read, kept whole so that it is written back as it came. Also used
	// by the TCP header for its unknown options.
	class IPopUnk : public IPOption
	{
		u8 code;
		u8 length;
		std::unique_ptr<u8[]> value;

	public:
		// `offset` is the position of the code byte; the caller has checked that the length byte is at
		// least 2 and that the whole option is there.
		IPopUnk(const u8* data, int offset);
		IPopUnk(const IPopUnk& original);

		u8 GetLength() const override { return length; }
		u8 GetCode() const override { return code; }
		const u8* GetValue() const { return value.get(); }
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) const override;
		IPopUnk* Clone() const override { return new IPopUnk(*this); }
	};
} // namespace PacketReader::IP
