// The one VU1 thread of the machine, its consumer's lifetime, and the reset and drain the VM manager
// asks for.
#include "wexlo/emu/MTVU/MTVU.h"

#include <cstring>

VU_Thread vu1Thread;

void VU_Thread::StartConsumer(std::function<void()> loop)
{
	StopConsumer();
	semaEvent.Reset();
	m_shutdown_flag.store(false, std::memory_order_release);
	m_thread = std::thread(std::move(loop));
}

void VU_Thread::WaitVU()
{
	// Without a consumer nothing will ever drain the ring: there is nothing to wait for.
	if (HasConsumer())
		semaEvent.WaitForEmpty();
}

void VU_Thread::Reset()
{
	ResetState();
}
