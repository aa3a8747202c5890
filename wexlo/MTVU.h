// The VU1 thread as far as the GS ring meets it: the semaphore that counts the GS packets it queued on
// GIF path 1. The VU1 thread itself is not part of this library.
#pragma once

#include "wexlo/mtgs/ZADA.h"

class VU_Thread
{
public:
	// One unit per packet queued for the GS.
	Threading::UserspaceSemaphore semaXGkick;

	// Queues a packet of path 1's buffer for the GS: counts its bytes outstanding, stores the entry and
	// posts one unit. What the VU1 thread does as it finishes a GS packet.
	void QueueGSPacket(u32 offset, u32 size, u32 readAmount);

	// Waits for the thread to go idle, and drops its queue; with no VU1 thread running there is
	// nothing to wait for or drop.
	void WaitVU();
	void Reset();
};

extern VU_Thread vu1Thread;
