// The TCP options the model reads: NOP, maximum segment size, window scale and time stamps. Others are
// kept whole as IP::IPopUnk.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/BaseOption.h"

namespace PacketReader::IP::TCP
{
	class TCPopNOP : public BaseOption
	{
	public:
		u8 GetLength() const override { return 1; }
		u8 GetCode() const override { return 1; }
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) const override;
		TCPopNOP* Clone() const override { return new TCPopNOP(*this); }
	};

	// The (buffer, offset) constructors read the value after the length byte at `offset` + 1; the
	// caller has checked that the whole option is there.
	class TCPopMSS : public BaseOption
	{
	public:
		u16 maxSegmentSize;

		explicit TCPopMSS(u16 mss);
		TCPopMSS(const u8* data, int offset);

		u8 GetLength() const override { return 4; }
		u8 GetCode() const override { return 2; }
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) const override;
		TCPopMSS* Clone() const override { return new TCPopMSS(*this); }
	};

	class TCPopWS : public BaseOption
	{
	public:
		u8 windowScale;

		explicit TCPopWS(u8 ws);
		TCPopWS(const u8* data, int offset);

		u8 GetLength() const override { return 3; }
		u8 GetCode() const override { return 3; }
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) const override;
		TCPopWS* Clone() const override { return new TCPopWS(*this); }
	};

	class TCPopTS : public BaseOption
	{
	public:
		u32 senderTimeStamp;
		u32 echoTimeStamp;

		TCPopTS(u32 senderTS, u32 echoTS);
		TCPopTS(const u8* data, int offset);

		u8 GetLength() const override { return 10; }
		u8 GetCode() const override { return 8; }
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) const override;
		TCPopTS* Clone() const override { return new TCPopTS(*this); }
	};
} // namespace PacketReader::IP::TCP
