// What the remote-control (PINE) server answers when a request cannot be served.
#pragma once

#include "common/Types.h"

namespace PINEServer
{
	// The failure reply: its size 5 as a little-endian u32, then the failure code 0xFF, written at
	// the start of the reply buffer (which holds at least 5 bytes). Returns the reply's size.
	u32 WriteFailureReply(u8* reply_buffer);

	// The server's running state and slot. The server itself is not part of this library yet:
	// starting records the slot and stopping forgets it, and no socket is opened.
	bool IsInitialized();
	int GetSlot();
	bool Initialize(int slot);
	void Deinitialize();
} // namespace PINEServer
