// Doubles of what the settings application and the speed limiter tell: the GS device's host refresh
// rate, the GS thread, the sound host layer, the pads, the patches, the input sources, the
// achievements client and the other units the configuration changes reach. Each call goes into the
// ordered log of VMDoubles.h.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class SettingsInterface;

namespace vm_test
{
	// What the GS device reports as the host's refresh rate (none: no device).
	inline std::optional<float> g_host_refresh_rate;
	// What the patch manager answers when asked whether a loaded patch changes options.
	inline bool g_patches_affect_options = false;
	// Work posted to the GS thread ("ZADA::RunOnGSThread" in the log), run only when a test runs it.
	inline std::vector<std::function<void()>> g_gs_queue;
	// The names the binding reload logs its settings interfaces by.
	inline std::map<const SettingsInterface*, std::string> g_settings_names;
	// What the settings code handed the memory-card swap to run after its commit.
	inline void (*g_card_swap_apply)() = nullptr;
} // namespace vm_test
