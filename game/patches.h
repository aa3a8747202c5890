// The game patches, native replacements and SDK bindings, registered over the translated functions.
#pragma once

class PS2Runtime;

// Registers the patches by guest address through PS2Runtime::registerFunction; a later registration
// for an address wins, so the program calls this after the translated code's own registration.
void registerPatches(PS2Runtime* runtime);

// Prints the writer histogram of the guest write path watch and remembers the counts; does nothing
// while JXO_PATH_WATCH_HIST is off.
void ps2PathWatchHistDump(const char* label);
