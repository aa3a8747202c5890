// Machine snapshots: the hooks the runtime calls (run start, dispatch boundaries, GIF packets, guest
// threads), the latch capture that game patches ask for, and the capture itself. The file format is in
// snapshot_file.h and the process-wide state in snapshot_state.h.
#pragma once

#include <cstdint>

class PS2Runtime;
struct R5900Context;

namespace jxo::snapshot {

// True while a capture, a restore or the sample trace is armed; the hooks are called only then.
bool enabled();
// Called once by PS2Runtime::run before the game thread starts: starts the run clock of the seconds
// trigger and restores an armed snapshot.
void hookRunStart(PS2Runtime* runtime);
// Called before every main dispatch: the sample trace and the capture triggers.
void hookDispatchBoundary(PS2Runtime* runtime, R5900Context* mainContext);
// A guest thread's context from its first dispatch until its exit handlers have run, for captures.
void hookGuestThreadStart(int threadId, R5900Context* context);
void hookGuestThreadExit(int threadId);
// Told of every GIF packet that enters the arbiter and of every register-pair packet (path 3).
void hookGifPacket(std::uint8_t path, std::uint32_t size);
// Asks for a latch capture at the next dispatch boundary; the first label given names it (may be null).
void requestCapture(const char* label);
// True while a capture or a restore is armed: the snapshot then triggers an armed GS stream recorder
// itself, at the capture or the restore.
bool ownsRecorderArming();
// Writes the whole machine to the capture path; the caller holds guest execution. False after
// printing why.
bool performCapture(PS2Runtime* runtime, R5900Context* context);
// Triggers an armed GS stream recorder and says where ("capture", "restore").
void armReferenceRecorder(const char* where);

} // namespace jxo::snapshot
