// The one switch of the debugger that the machine and the VM manager read at boot, kept below both so
// that neither reaches up into the debugger for it.
#pragma once

class DebugPauseOnEntry
{
public:
	// Pause at the loaded executable's entry point: the EE's system call 7 places a breakpoint there
	// and clears it; the VM manager reads it for its start-up message.
	static inline bool m_pause_on_entry = false;
};
