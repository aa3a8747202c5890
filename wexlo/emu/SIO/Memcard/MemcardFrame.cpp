// The cards' once-per-frame steps, which the EE counters run at each vertical-blank start. No card is
// emulated yet: no eject timer runs and the busy indicator holds what was set.
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"

void AutoEject::CountDownTicks() {}
void MemcardBusy::Decrement() {}
