// What the host input forwarding reads of the overlay's state, inside this folder only.
#pragma once

#include "ImGuiAdapter.h"

#include <optional>

namespace ImGuiManager::Internal
{
	// The overlay key a host key code maps to.
	std::optional<ImGuiAdapter::Key> LookUpHostKey(u32 code);
	bool IsHostKeyMapEmpty();
	// Whether the overlay has a context, set once it is ready and cleared before it goes; from any
	// thread.
	bool IsContextReady();
} // namespace ImGuiManager::Internal
