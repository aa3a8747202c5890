// What the remote-control (PINE) server answers when a request cannot be served.
#pragma once

#include "common/Types.h"

namespace PINEServer
{
	// The failure reply: its size 5 as a little-endian u32, then the failure code 0xFF, written at
	// the start of the reply buffer (which holds at least 5 bytes). Returns the reply's size.
	u32 WriteFailureReply(u8* reply_buffer);
} // namespace PINEServer
