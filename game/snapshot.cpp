#include "snapshot.h"

namespace jxo::snapshot {

// Snapshots are not built yet: nothing can be configured, so the hooks have nothing to do.
bool enabled() { return false; }
void hookRunStart(PS2Runtime*) {}
void hookDispatchBoundary(PS2Runtime*, R5900Context*) {}
void hookGifPacket(std::uint8_t, std::uint32_t) {}
void hookGuestThreadStart(int, R5900Context*) {}
void hookGuestThreadExit(int) {}

} // namespace jxo::snapshot
