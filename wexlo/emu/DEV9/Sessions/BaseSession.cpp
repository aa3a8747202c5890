/*
 * Keeps the closed handlers and the clock that sessions share, and exposes a payload's bytes as
 * pointer and length. PayloadBytes borrows from views and owned data, so the payload must outlive
 * it; other kinds are copied through WriteBytes.
 */
#include "wexlo/emu/DEV9/Sessions/BaseSession.h"

namespace Sessions
{
	BaseSession::BaseSession(ConnectionKey key, PacketReader::IP::IP_Address adapterIP, SessionClock clock)
		: key(key)
		, adapterIP(adapterIP)
		, clock(std::move(clock))
	{
	}

	void BaseSession::AddConnectionClosedHandler(ClosedHandler handler)
	{
		std::lock_guard guard(handlersLock);
		closedHandlers.push_back(std::move(handler));
	}

	void BaseSession::RaiseEventConnectionClosed()
	{
		// The list is emptied under the lock and run outside it: a second raise finds nothing, and
		// a handler may register another without deadlock.
		std::vector<ClosedHandler> handlers;
		{
			std::lock_guard guard(handlersLock);
			handlers.swap(closedHandlers);
		}
		for (const ClosedHandler& handler : handlers)
			handler(this);
	}

	std::chrono::steady_clock::time_point BaseSession::Now() const
	{
		return clock ? clock() : std::chrono::steady_clock::now();
	}

	PayloadBytes::PayloadBytes(PacketReader::IP::IP_Payload* payload)
	{
		if (auto* view = dynamic_cast<PacketReader::IP::IP_PayloadPtr*>(payload))
		{
			data = view->data;
			length = view->length;
			return;
		}
		if (auto* held = dynamic_cast<PacketReader::IP::IP_PayloadData*>(payload))
		{
			data = held->data.get();
			length = held->length;
			return;
		}
		const int size = payload->GetLength();
		if (size <= 0)
			return;
		owned = std::make_unique<u8[]>(static_cast<size_t>(size));
		int offset = 0;
		// A failed write leaves data null and length 0, as an empty payload does.
		if (payload->WriteBytes(owned.get(), &offset, size))
		{
			data = owned.get();
			length = offset;
		}
	}
} // namespace Sessions
