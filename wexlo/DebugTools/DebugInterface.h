// The debugger's switches the VM manager reads. The debugger is not part of this library yet.
#pragma once

class DebugInterface
{
public:
	// Pause at the loaded executable's entry point.
	static inline bool m_pause_on_entry = false;
};
