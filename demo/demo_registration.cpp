#include "runtime/ps2_translated_registration.h"

// The demo game's translated functions are not written yet, so it registers none.
void registerAllFunctions(PS2Runtime*) {}
