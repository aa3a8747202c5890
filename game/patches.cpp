#include "patches.h"

// No patch, replacement or SDK binding exists yet: registration adds nothing, and with no path watch
// there is no histogram to print.
void registerPatches(PS2Runtime*) {}

void ps2PathWatchHistDump(const char*) {}
