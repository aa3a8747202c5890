// A UDP flow of the guest's: what a fixed port asks of its client sessions.
#pragma once

#include "wexlo/emu/DEV9/Sessions/BaseSession.h"

namespace Sessions
{
	class UDP_BaseSession : public BaseSession
	{
	public:
		using BaseSession::BaseSession;

		// Whether a datagram from `address` that the fixed port received is this flow's; accepting
		// one counts as activity. Called on the receive thread; takes no lock.
		virtual bool WillRecive(PacketReader::IP::IP_Address address) = 0;
		// The fixed port's socket failed.
		virtual void ForceClose() { RaiseEventConnectionClosed(); }
	};
} // namespace Sessions
