// Machine snapshots: capture and restore of the whole machine state at run start, at dispatch
// boundaries and on a GIF-signature trigger.
#pragma once

#include <cstdint>

class PS2Runtime;
struct R5900Context;

namespace jxo::snapshot {

// True when snapshot capture or restore is configured; the state is built on the first call.
bool enabled();
// Called once by PS2Runtime::run before the game thread starts; may restore a snapshot.
void hookRunStart(PS2Runtime* runtime);
// Called before every main dispatch; may capture or restore at that boundary.
void hookDispatchBoundary(PS2Runtime* runtime, R5900Context* mainContext);
// A guest thread's context from its first dispatch until its dispatch loop has ended, for captures.
void hookGuestThreadStart(int threadId, R5900Context* context);
void hookGuestThreadExit(int threadId);
// Told of every GIF packet that enters the arbiter and of every register-pair packet.
void hookGifPacket(std::uint8_t path, std::uint32_t size);

} // namespace jxo::snapshot
