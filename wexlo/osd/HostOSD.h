// On-screen messages, posted from any thread: each is logged at level 3 as "OSD [key]: message"
// ("OSD: message" without a key), then queued until the overlay's next frame takes it over. A message
// with a key replaces the shown message of that key; a removal is an empty message of that key with
// duration 0. An icon message's text is the icon, two spaces and the message.
#pragma once

#include "common/Types.h"

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Host
{

	void AddOSDMessage(std::string message, float duration = 2.0f);
	void AddKeyedOSDMessage(std::string key, std::string message, float duration = 2.0f);
	void AddIconOSDMessage(std::string key, const char* icon, std::string_view message, float duration = 2.0f);
	void RemoveKeyedOSDMessage(std::string key);

	struct OSDMessage
	{
		std::string key;    // empty without a key
		std::string text;   // an icon message's begins with the icon and two spaces
		std::string icon;   // the icon of an icon message, for the queue's readers
		u64 start_time = 0; // timer values (Common::Timer) of when it began to show and began its slide
		u64 move_time = 0;
		float duration = 0.0f;  // seconds
		float target_y = -1.0f; // where it slides to and where its slide began; -1 before its first layout
		float last_y = -1.0f;
	};

	// For tests: the shown messages, then the posted ones as the next frame takes them over (a posted
	// message with the key of an earlier one takes its place), each text without its icon; and dropping
	// both. Called while the overlay draws no frame.
	std::vector<OSDMessage> GetOSDMessages();
	void ClearOSDMessages();

	namespace Internal
	{
		// The overlay's side of the queue (its frames on the GS thread): the clock of the messages' times
		// (a test may set its own; null restores the system timer), the posted messages taken over in the
		// order they came, and the shown messages, which only the overlay touches.
		void SetOSDTimer(u64 (*now)());
		u64 GetOSDTime();
		// Calls `take` for each posted message, oldest first, under the queue's lock; empties the queue.
		void TakePostedOSDMessages(const std::function<void(OSDMessage&&)>& take);
		std::deque<OSDMessage>& GetActiveOSDMessages();
	} // namespace Internal

} // namespace Host
