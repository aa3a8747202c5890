// The debugger's switches the VM manager reads. The debug interface itself is not built yet.
#pragma once

class DebugInterface
{
public:
	// Pause at the loaded executable's entry point.
	static inline bool m_pause_on_entry = false;
};
