// The on-screen message queue: messages posted from any thread, taken over by the overlay's next
// frame on the GS thread, which alone keeps the shown ones.
#include "wexlo/osd/HostOSD.h"

#include "common/Console.h"
#include "common/Timer.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

namespace
{
	// Guards the posted queue only. The shown messages are read and changed without it, so they
	// must stay with the overlay's thread.
	std::mutex s_osd_messages_lock;
	std::deque<Host::OSDMessage> s_osd_posted_messages;
	std::deque<Host::OSDMessage> s_osd_active_messages;
	std::atomic<u64 (*)()> s_osd_timer{nullptr};

	void Post(std::string key, std::string text, float duration, std::string icon = {})
	{
		Host::OSDMessage msg;
		msg.key = std::move(key);
		msg.text = std::move(text);
		msg.icon = std::move(icon);
		// One clock reading sets both times, so the slide starts at the moment the message does.
		// It is taken before the lock, which keeps the timer call out of the locked part.
		msg.start_time = msg.move_time = Host::Internal::GetOSDTime();
		msg.duration = duration;
		std::lock_guard lock(s_osd_messages_lock);
		s_osd_posted_messages.push_back(std::move(msg));
	}

	void LogMessage(const std::string& key, std::string_view message)
	{
		if (key.empty())
			Log::WriteFmtArgs(LOGLEVEL_INFO, Color_StrongGreen, "OSD: {}", fmt::make_format_args(message));
		else
			Log::WriteFmtArgs(LOGLEVEL_INFO, Color_StrongGreen, "OSD [{}]: {}", fmt::make_format_args(key, message));
	}
} // namespace

void Host::AddOSDMessage(std::string message, float duration)
{
	AddKeyedOSDMessage(std::string(), std::move(message), duration);
}

void Host::AddKeyedOSDMessage(std::string key, std::string message, float duration)
{
	// Logging has to come first, because the next line moves both strings away.
	LogMessage(key, message);
	Post(std::move(key), std::move(message), duration);
}

void Host::AddIconOSDMessage(std::string key, const char* icon, std::string_view message, float duration)
{
	LogMessage(key, message);
	Post(std::move(key), fmt::format("{}  {}", icon ? icon : "", message), duration, icon ? icon : "");
}

// The removal is queued like a message instead of touching the shown ones, so it also stays in
// order with posts: a post followed by a removal from one thread arrives that way round.
void Host::RemoveKeyedOSDMessage(std::string key)
{
	OSDMessage msg;
	msg.key = std::move(key);
	msg.target_y = msg.last_y = 0.0f;
	std::lock_guard lock(s_osd_messages_lock);
	s_osd_posted_messages.push_back(std::move(msg));
}

std::vector<Host::OSDMessage> Host::GetOSDMessages()
{
	std::vector<OSDMessage> out(s_osd_active_messages.begin(), s_osd_active_messages.end());
	std::lock_guard lock(s_osd_messages_lock);
	for (const OSDMessage& m : s_osd_posted_messages)
	{
		bool replaced = false;
		// Messages without a key never replace one another; each gets its own entry.
		if (!m.key.empty())
		{
			for (OSDMessage& shown : out)
			{
				if (shown.key == m.key)
				{
					// The entry keeps its place and its times. Since `out` grows as the loop runs,
					// a posted message can also replace an earlier posted one.
					shown.text = m.text;
					shown.icon = m.icon;
					shown.duration = m.duration;
					replaced = true;
					break;
				}
			}
		}
		if (!replaced)
			out.push_back(m);
	}
	for (OSDMessage& m : out)
	{
		// With icon "X", the text "X  Saved" becomes "Saved": one byte of icon plus two spaces are
		// erased.
		if (!m.icon.empty() && m.text.starts_with(m.icon + "  "))
			m.text.erase(0, m.icon.size() + 2);
	}
	return out;
}

void Host::ClearOSDMessages()
{
	s_osd_active_messages.clear();
	std::lock_guard lock(s_osd_messages_lock);
	s_osd_posted_messages.clear();
}

void Host::Internal::SetOSDTimer(u64 (*now)())
{
	s_osd_timer.store(now, std::memory_order_release);
}

u64 Host::Internal::GetOSDTime()
{
	// Loaded once, so the null test and the call use the same pointer even if another thread sets
	// the timer in between.
	u64 (*now)() = s_osd_timer.load(std::memory_order_acquire);
	return now ? now() : Common::Timer::GetCurrentValue();
}

void Host::Internal::TakePostedOSDMessages(const std::function<void(OSDMessage&&)>& take)
{
	std::lock_guard lock(s_osd_messages_lock);
	if (s_osd_posted_messages.empty())
		return;
	while (!s_osd_posted_messages.empty())
	{
		// `take` runs with the lock held and the mutex is not recursive, so a callback that posts
		// or removes a message would deadlock.
		take(std::move(s_osd_posted_messages.front()));
		s_osd_posted_messages.pop_front();
	}
}

std::deque<Host::OSDMessage>& Host::Internal::GetActiveOSDMessages()
{
	return s_osd_active_messages;
}
