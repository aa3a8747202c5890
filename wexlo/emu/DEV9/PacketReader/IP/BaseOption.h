// One option of an IP, TCP or DHCP header. GetLength() is its whole size on the wire, code byte (and
// length byte, where it has one) included; WriteBytes follows the convention of Payload.h.
#pragma once

#include "common/Types.h"

namespace PacketReader::IP
{
	class BaseOption
	{
	public:
		virtual u8 GetLength() const = 0;
		virtual u8 GetCode() const = 0;
		virtual bool WriteBytes(u8* buffer, int* offset, int bufferLength) const = 0;
		virtual BaseOption* Clone() const = 0;
		virtual ~BaseOption() = default;
	};
} // namespace PacketReader::IP
