// The EE kernel services the runtime relies on: guest threads and their host threads, the stop
// notification, DMAC handlers, guest-time delivery and the process-wide kernel values.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class PS2Runtime;
struct R5900Context;

// The kernel's record of one guest thread (the fields the scheduler glue reads).
struct ThreadInfo {
    std::int32_t status = 0; // 1 RUN, 2 READY, 8 SUSPEND
    std::int32_t waitType = 0;
    std::int32_t waitId = 0;
    std::int32_t suspendCount = 0;
    std::mutex mutex;
    std::atomic<bool> terminationRequested{false};
};

// The state of the sound-driver RPC service, zeroed at the start of every run.
struct SoundDriverRpcState {
    std::uint32_t words[16] = {};
};

extern std::vector<std::string> g_bootArgs;
extern std::mutex g_bootArgsMutex;
extern SoundDriverRpcState g_soundDriverRpcState;
extern std::mutex g_rpc_mutex;
// Host threads that run guest code: the game thread plus one per started guest thread.
extern std::atomic<std::int32_t> g_activeThreads;
// The mutex of the kernel's host file-descriptor table.
extern std::mutex g_sys_fd_mutex;

std::shared_ptr<ThreadInfo> ensureCurrentThreadInfo(R5900Context* context);
std::shared_ptr<ThreadInfo> lookupThreadInfo(std::int32_t threadId);

namespace ps2_syscalls {

// Bit 0 the current field parity, the other bits the effective VBlank starts so far.
extern std::atomic<std::uint64_t> gate3VisibleState;

void initializeGuestKernelState(std::uint8_t* rdram);
void gate3CompleteMainThread(std::uint8_t* rdram, R5900Context* mainContext, PS2Runtime* runtime,
                             const std::shared_ptr<ThreadInfo>& mainThread);
// Clears the interrupt and DMAC handler tables and wakes every guest thread blocked on a kernel object;
// safe to call repeatedly and from any thread.
void notifyRuntimeStop();
void joinAllGuestHostThreads();
void detachAllGuestHostThreads();
bool dispatchNumericSyscall(std::uint32_t number, std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime);
void TODO(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t code);
// Runs the guest's DMAC handlers registered for `cause` (the completed channel number).
void dispatchDmacHandlersForCause(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t cause);
void gate3DeliverTemporal(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime);
bool gate3HasTemporalWake(R5900Context* context, PS2Runtime* runtime);
void gate3RetireCallback(std::int32_t contextId, PS2Runtime* runtime);

} // namespace ps2_syscalls
