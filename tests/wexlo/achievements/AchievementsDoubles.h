// What the achievements module asked of the layers above it (the full-screen kit, the GS thread,
// the VM manager's rich presence, the host), recorded in order by the doubles that stand in for them.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace achievements_test
{
	struct Calls
	{
		std::mutex mutex;
		std::vector<std::string> list;

		void Add(std::string call);
		std::vector<std::string> Take();
	};
	extern Calls g_calls;

	// Runs inside the rich-presence hook, on the thread that called it.
	extern std::function<void()> g_on_presence_update;

	// While set, what is posted to the GS thread waits until the test drains it; otherwise it runs at
	// once on the poster's thread.
	extern bool g_hold_gs_thread;
	void DrainGSThread();
} // namespace achievements_test
