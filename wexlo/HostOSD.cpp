// The on-screen message queue. Until the overlay renders them, messages are logged and kept keyed.
#include "wexlo/Host.h"

#include "common/Console.h"

#include <algorithm>
#include <mutex>

namespace
{
	std::mutex s_osd_messages_lock;
	std::vector<Host::OSDMessage> s_osd_messages;

	// A keyed message replaces the earlier one with the same key and moves to the end; messages
	// without a key pile up. An empty message is queued but not logged.
	void Queue(std::string key, std::string icon, std::string message, float duration)
	{
		if (!message.empty())
		{
			if (key.empty())
				Log::WriteFmtArgs(LOGLEVEL_INFO, Color_Default, "OSD: {}", fmt::make_format_args(message));
			else
				Log::WriteFmtArgs(LOGLEVEL_INFO, Color_Default, "OSD [{}]: {}", fmt::make_format_args(key, message));
		}
		// Taken after logging, so the lock covers just the queue.
		std::lock_guard lock(s_osd_messages_lock);
		if (!key.empty())
		{
			s_osd_messages.erase(std::remove_if(s_osd_messages.begin(), s_osd_messages.end(),
									 [&](const Host::OSDMessage& m) { return m.key == key; }),
				s_osd_messages.end());
		}
		s_osd_messages.push_back({std::move(key), std::move(icon), std::move(message), duration});
	}
} // namespace

void Host::AddOSDMessage(std::string message, float duration)
{
	Queue(std::string(), std::string(), std::move(message), duration);
}

void Host::AddKeyedOSDMessage(std::string key, std::string message, float duration)
{
	Queue(std::move(key), std::string(), std::move(message), duration);
}

// A null icon becomes an empty string, since std::string cannot be built from null.
void Host::AddIconOSDMessage(std::string key, const char* icon, std::string message, float duration)
{
	Queue(std::move(key), icon ? icon : "", std::move(message), duration);
}

// Removal is a replacement: the key's old entry gives way to an empty message of zero duration,
// which stays in the queue.
void Host::RemoveKeyedOSDMessage(std::string key)
{
	Queue(std::move(key), std::string(), std::string(), 0.0f);
}

void Host::ClearOSDMessages()
{
	std::lock_guard lock(s_osd_messages_lock);
	s_osd_messages.clear();
}

// Returns a copy made under the lock, so the caller can read it while others queue messages.
std::vector<Host::OSDMessage> Host::GetOSDMessages()
{
	std::lock_guard lock(s_osd_messages_lock);
	return s_osd_messages;
}
