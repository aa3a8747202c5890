// The kernel header of the EE kernel services: the kernel's object tables with the mutexes that guard
// them, the identity of the current guest thread, the records of threads and kernel objects, and the
// operations of every unit that the runtime and the other units reach. Each table is one object for
// the whole program (an inline variable), built before main whichever unit is initialised first.
#pragma once

#include "runtime/ps2_scheduler.h"
#include "runtime/time/ps2_visible_state.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class PS2Runtime;
struct R5900Context;

// The kernel's record of one guest thread (or callback context). Every field but the atomic one is
// guarded by `mutex`.
struct ThreadInfo {
    // Waits of threads blocked in TerminateThread until this thread ends.
    std::vector<std::shared_ptr<jxo::guest_time::Scheduler::Wait>> exitWaiters;
    std::uint32_t entry = 0;
    std::uint32_t stack = 0; // lowest byte of the stack; 0 = none
    std::int32_t stackSize = 0;
    std::uint32_t gp = 0;
    std::int32_t initPriority = 0;
    std::uint32_t attr = 0;
    std::uint32_t option = 0;
    std::uint32_t startArg = 0;
    std::uint8_t started = 0;
    std::uint8_t ownsStack = 0;
    std::int32_t status = 0; // 1 RUN, 2 READY, 4 WAIT, 8 SUSPEND, 12 WAIT and SUSPEND, 16 DORMANT
    std::int32_t waitType = 0;
    std::int32_t waitId = 0;
    std::int32_t wakeupCount = 0;
    std::int32_t currentPriority = 0;
    std::int32_t suspendCount = 0;
    std::mutex mutex;
    std::atomic<std::uint8_t> terminateRequested{0};
};

// Thread states and the kernel's result codes.
namespace ps2_kernel {
inline constexpr std::int32_t kThreadRun = 1;
inline constexpr std::int32_t kThreadReady = 2;
inline constexpr std::int32_t kThreadWait = 4;
inline constexpr std::int32_t kThreadSuspend = 8;
inline constexpr std::int32_t kThreadWaitSuspend = 12;
inline constexpr std::int32_t kThreadDormant = 16;

inline constexpr std::int32_t kWaitNone = 0;
inline constexpr std::int32_t kWaitSleep = 1;
inline constexpr std::int32_t kWaitSema = 2;
inline constexpr std::int32_t kWaitEventFlag = 3;
inline constexpr std::int32_t kWaitTermination = 4;
inline constexpr std::int32_t kWaitRpcLease = 5;
inline constexpr std::int32_t kWaitVSync = 6;

inline constexpr std::int32_t kErrorIllegalPriority = -403;
inline constexpr std::int32_t kErrorIllegalMode = -405;
inline constexpr std::int32_t kErrorIllegalThread = -406;
inline constexpr std::int32_t kErrorUnknownThread = -407;
inline constexpr std::int32_t kErrorUnknownSema = -408;
inline constexpr std::int32_t kErrorUnknownEventFlag = -409;
inline constexpr std::int32_t kErrorDormant = -413;
inline constexpr std::int32_t kErrorNotDormant = -414;
inline constexpr std::int32_t kErrorNotSuspended = -415;
inline constexpr std::int32_t kErrorNotWaiting = -416;
inline constexpr std::int32_t kErrorReleaseWait = -418;
inline constexpr std::int32_t kErrorSemaZero = -419;
inline constexpr std::int32_t kErrorSemaOverflow = -420;
inline constexpr std::int32_t kErrorEventFlagCondition = -421;
inline constexpr std::int32_t kErrorEventFlagMultiWaiter = -422;
inline constexpr std::int32_t kErrorEventFlagZeroPattern = -423;
inline constexpr std::int32_t kErrorWaitDeleted = -425;
} // namespace ps2_kernel

// One waiter of a semaphore or an event flag: its scheduler wait and, for an event flag, the bit
// pattern and mode it waits with.
struct Gate3ObjectWait {
    std::shared_ptr<jxo::guest_time::Scheduler::Wait> wait;
    std::uint32_t bits = 0;
    std::uint32_t mode = 0;
};

// A counting semaphore: its waiters in arrival order (resolved ones until the next prune) and their
// count. Every field is guarded by `mutex`.
struct SemaInfo {
    std::mutex mutex;
    std::vector<Gate3ObjectWait> waiters;
    std::int32_t count = 0;
    std::int32_t maxCount = 1;
    std::int32_t initCount = 0;
    std::uint32_t attr = 0;
    std::uint32_t option = 0;
    std::int32_t waitThreads = 0;
};

// An event flag: a 32-bit pattern, its waiters (with their requested bits and mode) in arrival order
// and their count. Every field is guarded by `mutex`.
struct EventFlagInfo {
    std::mutex mutex;
    std::vector<Gate3ObjectWait> waiters;
    std::uint32_t attr = 0; // bit 1: several waiters at once
    std::uint32_t option = 0;
    std::uint32_t initBits = 0;
    std::uint32_t bits = 0;
    std::int32_t waitThreads = 0;
};

// The state of the sound-driver RPC service (guarded by g_rpc_mutex), zeroed at the start of every
// run; its first service call sets it up for the calling runtime.
struct SoundDriverRpcState {
    PS2Runtime* owner = nullptr;
    bool initialised = false;
    std::uint32_t workAreaAddress = 0;
    std::uint32_t workAreaSize = 0;
    std::uint32_t statusBlockAddress = 0;
    std::uint32_t infoBlockAddress = 0;
    std::uint32_t buffer0Address = 0;
    std::uint32_t buffer1Address = 0;
    std::uint32_t buffer2Address = 0;
};

// What a game's sound-driver descriptor tells the RPC layer (guarded by g_rpc_mutex; all zero = off):
// the value arrays of the status block, a busy word that certain end functions clear, and the end
// functions that signal the caller's semaphore.
struct PS2SoundDriverCompatLayout {
    std::uint32_t array5A = 0;
    std::uint32_t array4A = 0;
    std::uint32_t array5B = 0;
    std::uint32_t array4B = 0;
    std::uint32_t busyWord = 0;
    std::uint32_t signalEndFunctions[4] = {};
    std::uint32_t busyClearEndFunctions[2] = {};
};
static_assert(sizeof(PS2SoundDriverCompatLayout) == 44, "eleven words");

// The DTX middleware's layout (guarded by g_dtx_rpc_mutex): its RPC server id (0 = every DTX path
// off), the handle range of its remote objects, and the guest tables and dispatcher of its calls.
struct PS2DtxCompatLayout {
    std::uint32_t serverId = 0;
    std::uint32_t handleFirst = 0;
    std::uint32_t handleEnd = 0;
    std::uint32_t handleStep = 32;
    std::uint32_t handlerTable = 0;
    std::uint32_t secondTable = 0;
    std::uint32_t dispatcher = 0;
};
static_assert(sizeof(PS2DtxCompatLayout) == 28, "seven words");

// The host's record of one RPC client record and of one server id.
struct RpcClientState {
    bool busy = false;             // a call on this client has not completed
    std::uint32_t lastCommand = 0; // RPC number of the last call
    std::uint32_t sid = 0;         // server id the client is bound to; 0 = not bound
};
struct RpcServerState {
    std::uint32_t sid = 0;
    std::uint32_t serverAddr = 0; // the guest server record answering for the id
};

// The current guest thread of the calling host thread: the scheduler context id of that thread, so
// writing it changes the context id.
inline thread_local std::int32_t& g_currentThreadId = jxo::guest_time::context_id;

// Guest threads (and callback contexts) and their host threads.
inline std::unordered_map<std::int32_t, std::shared_ptr<ThreadInfo>> g_threads;
inline std::mutex g_thread_map_mutex;
// The next candidate thread id (2 to 255); guarded by g_thread_map_mutex.
inline std::int32_t g_nextThreadId = 2;
inline std::unordered_map<std::int32_t, std::thread> g_hostThreads;
inline std::mutex g_host_thread_mutex;
// Semaphores and event flags.
inline std::unordered_map<std::int32_t, std::shared_ptr<SemaInfo>> g_semas;
inline std::mutex g_sema_map_mutex;
// The next candidate semaphore id; guarded by g_sema_map_mutex.
inline std::int32_t g_nextSemaId = 1;
inline std::unordered_map<std::int32_t, std::shared_ptr<EventFlagInfo>> g_eventFlags;
inline std::mutex g_event_flag_map_mutex;
// The next event-flag id; guarded by g_event_flag_map_mutex.
inline std::int32_t g_nextEventFlagId = 1;
// Installed syscall handlers of the guest, and the guest words that mirror them.
inline std::unordered_map<std::uint32_t, std::uint32_t> g_syscall_overrides;
inline std::unordered_set<std::uint32_t> g_syscall_mirror_addrs;
inline std::mutex g_syscall_override_mutex;
// The kernel's file descriptors, the OSD configuration parameters, SIF RPC, the sound driver's DTX
// tables and the loaded modules each have their mutex here; their tables come with their services.
inline std::mutex g_fd_mutex;
inline std::mutex g_osd_mutex;
inline std::mutex g_rpc_mutex;
inline std::mutex g_dtx_rpc_mutex;
inline std::mutex g_sif_module_mutex;
// The guest's open file descriptors and their host files (guarded by g_fd_mutex).
inline std::unordered_map<int, std::FILE*> g_fileDescriptors;
// The host file table of the guest C library's stdio routines; the kernel's file reads and writes
// take it too.
inline std::mutex g_sys_fd_mutex;

// The IOP modules the game loaded, by id and by normalised path (guarded by g_sif_module_mutex; they
// live for the process).
struct SifModuleRecord {
    std::int32_t id = 0;
    std::string path;
    std::string key;
    std::uint32_t refCount = 0;
    bool loaded = false;
};
inline std::unordered_map<std::int32_t, SifModuleRecord> g_sif_modules_by_id;
inline std::unordered_map<std::string, std::int32_t> g_sif_module_id_by_path;
inline std::int32_t g_next_sif_module_id = 1;

// The boot arguments of the run (recorded by PS2Runtime::run, read by SetupThread).
inline std::vector<std::string> g_bootArgs;
inline std::mutex g_bootArgsMutex;
inline SoundDriverRpcState g_soundDriverRpcState;
inline PS2SoundDriverCompatLayout g_soundDriverCompatLayout;
// SIF RPC: clients by record address, servers by id, the counters and the queue list (all guarded by
// g_rpc_mutex).
inline std::unordered_map<std::uint32_t, RpcClientState> g_rpc_clients;
inline std::unordered_map<std::uint32_t, RpcServerState> g_rpc_servers;
inline std::uint32_t g_rpc_next_id = 1;
inline std::uint32_t g_rpc_placeholder_count = 0;
inline std::uint32_t g_rpc_queue_head = 0;
inline bool g_rpc_initialized = false;
// The DTX layout and the next remote-object handle candidate (guarded by g_dtx_rpc_mutex).
inline PS2DtxCompatLayout g_dtxCompatLayout;
inline std::uint32_t g_dtx_next_urpc_obj = 0;

// The DTX middleware's remote objects as the host keeps them (all guarded by g_dtx_rpc_mutex).
// A transfer: id 0 carries SJX stream data, id 1 PS2RNA control; the buffers are RDRAM offsets.
struct DtxTransferState {
    std::uint32_t id = 0;
    std::uint32_t remote = 0;
    std::uint32_t eeBuffer = 0;
    std::uint32_t secondBuffer = 0;
    std::uint32_t size = 0;
};
struct DtxSjxState {
    std::uint32_t handle = 0;
    std::uint32_t creationWord = 0;
    std::uint32_t sjrmtHandle = 0; // the ring that receives the stream
    std::uint32_t channel = 0;
    std::uint32_t secondCreationWord = 0;
    std::uint16_t tag = 0; // 0 = any tag
};
struct DtxPs2RnaState {
    std::uint32_t handle = 0;
    std::uint32_t creationWord = 0;
    std::uint32_t sjrmtHandle1 = 0;
    std::uint32_t sjrmtHandle2 = 0;
    std::uint32_t parameter1 = 0;
    std::uint32_t parameter2 = 0;
    std::uint32_t parameter3 = 0;
    bool playing = false;
};
// A byte ring in guest memory; a size of 0 counts as 0x4000.
struct DtxSjrmtState {
    std::uint32_t handle = 0;
    std::uint32_t kind = 0;
    std::uint32_t base = 0;
    std::uint32_t size = 0;
    std::uint32_t readPosition = 0;
    std::uint32_t writePosition = 0;
    std::uint32_t freeBytes = 0;
    std::uint32_t filledBytes = 0;
    std::uint32_t marker = 0;
    std::uint32_t handleCopy = 0;
    std::uint32_t baseCopy = 0;
    std::uint32_t sizeCopy = 0;
};
inline std::unordered_map<std::uint32_t, DtxTransferState> g_dtx_transfer_by_id;
inline std::unordered_map<std::uint32_t, std::uint32_t> g_dtx_remote_by_id;
inline std::unordered_map<std::uint32_t, DtxSjxState> g_dtx_sjx_by_handle;
inline std::unordered_map<std::uint32_t, DtxPs2RnaState> g_dtx_ps2rna_by_handle;
inline std::unordered_map<std::uint32_t, DtxSjrmtState> g_dtx_sjrmt_by_handle;
// Host threads that run guest code: the game thread plus one per started guest thread.
inline std::atomic<std::int32_t> g_activeThreads{0};

// The record of the calling guest thread, made (status 1, started) when it has none yet.
std::shared_ptr<ThreadInfo> ensureCurrentThreadInfo(R5900Context* context);
std::shared_ptr<ThreadInfo> lookupThreadInfo(std::int32_t threadId);
// Stores the host thread of a guest thread id, joining (or, on itself, detaching) the one it replaces.
void registerHostThread(std::int32_t id, std::thread thread);
std::shared_ptr<SemaInfo> lookupSemaInfo(std::int32_t id);
std::shared_ptr<EventFlagInfo> lookupEventFlagInfo(std::int32_t id);

// Why rpcInvokeFunction stopped.
enum RpcInvokeExitReason : std::uint32_t {
    kRpcInvokeReturned = 0,
    kRpcInvokeNullPc = 1,
    kRpcInvokeMissingFunction = 2,
    kRpcInvokeStepLimit = 3,
    kRpcInvokeSamePcLimit = 4,
    kRpcInvokeNoStack = 5,
};

// Owns the guest stack block of an invocation whose answer lies in that stack; gives it back to the
// guest heap when destroyed or replaced.
class RpcInvokeStackLease {
public:
    RpcInvokeStackLease() = default;
    RpcInvokeStackLease(PS2Runtime* runtime, std::uint32_t address) : m_runtime(runtime), m_address(address) {}
    ~RpcInvokeStackLease() { reset(); }
    RpcInvokeStackLease(RpcInvokeStackLease&& other) noexcept;
    RpcInvokeStackLease& operator=(RpcInvokeStackLease&& other) noexcept;
    RpcInvokeStackLease(const RpcInvokeStackLease&) = delete;
    RpcInvokeStackLease& operator=(const RpcInvokeStackLease&) = delete;

    void reset();
    std::uint32_t address() const { return m_address; }
    PS2Runtime* runtime() const { return m_runtime; }

private:
    PS2Runtime* m_runtime = nullptr;
    std::uint32_t m_address = 0;
};

// Runs the guest function at `function` on a copy of ctx with a fresh 16 KiB guest stack until it
// returns to the sentinel ra 0xFFF000 or a limit stops it; ctx itself is never written. True when it
// returned. `result` (optional) gets the copy's v0 whenever it ran; `lease` (optional) takes over the
// stack when the result points into it; `reason` is always written.
bool rpcInvokeFunction(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t function,
                       std::uint32_t arg0, std::uint32_t arg1, std::uint32_t arg2, std::uint32_t* result,
                       RpcInvokeStackLease* lease, RpcInvokeExitReason* reason);

// A half-open range of the RPC resource space: RDRAM offsets from 0, the scratchpad from 2^32, one
// position per server id from 2^40 and the queue-list key at 2^41.
struct Gate3RpcRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool operator==(const Gate3RpcRange&) const = default;
    bool overlaps(const Gate3RpcRange& other) const { return begin < other.end && other.begin < end; }
};
inline constexpr std::uint64_t kGate3RpcRdramEnd = 0x2000000ull;
inline constexpr std::uint64_t kGate3RpcScratchpadBegin = 0x100000000ull;
inline constexpr std::uint64_t kGate3RpcScratchpadEnd = 0x100004000ull;
inline constexpr std::uint64_t kGate3RpcServerKeyBase = 0x10000000000ull;
inline constexpr std::uint64_t kGate3RpcQueueListKey = 0x20000000000ull;

// The range of a guest object of `size` bytes at `address`; the whole region (RDRAM or the scratchpad)
// when the object would run past its end.
Gate3RpcRange gate3RpcObjectRange(std::uint32_t address, std::uint64_t size);
inline Gate3RpcRange gate3RpcServerKey(std::uint32_t sid)
{
    return {kGate3RpcServerKeyBase + sid, kGate3RpcServerKeyBase + sid + 1};
}
inline Gate3RpcRange gate3RpcQueueListKey() { return {kGate3RpcQueueListKey, kGate3RpcQueueListKey + 1}; }

// One RPC routine's claim on the resources that it changes, held on guest time: granted when no
// granted lease overlaps it, otherwise the calling guest thread waits in the scheduler until the
// holders release, and waiters are granted in the scheduler's order. A guest thread that asks again for
// a range that it holds is refused. Destroying the lease clears the recorded client's busy flag and
// releases it.
class Gate3RpcLease {
public:
    using RangeFunction = std::function<std::vector<Gate3RpcRange>()>;

    explicit Gate3RpcLease(PS2Runtime* runtime);
    ~Gate3RpcLease();
    Gate3RpcLease(const Gate3RpcLease&) = delete;
    Gate3RpcLease& operator=(const Gate3RpcLease&) = delete;

    // True when granted; false when refused (same-thread overlap) or when the wait ended with a
    // non-zero result. `ranges` is asked again after every wait.
    bool acquire(R5900Context* ctx, const RangeFunction& ranges);
    void release();

    void setClient(std::uint32_t client) { m_client = client; }
    std::uint32_t client() const { return m_client; }
    bool held() const { return m_held; }
    std::int32_t threadId() const { return m_threadId; }
    const std::vector<Gate3RpcRange>& ranges() const { return m_ranges; }

private:
    PS2Runtime* m_runtime;
    std::int32_t m_threadId;
    std::uint32_t m_client = 0;
    bool m_held = false;
    std::vector<Gate3RpcRange> m_ranges;
    std::shared_ptr<jxo::guest_time::Scheduler::Wait> m_wait;
};

// Granted and waiting leases, in the order they were entered (touched by the holder of the baton).
inline std::vector<Gate3RpcLease*> g_rpc_active_leases;
inline std::vector<Gate3RpcLease*> g_rpc_waiting_leases;

// The host sound driver's accessors: the server record of an id (0 when none), and the busy flag of
// an existing client entry.
std::uint32_t gate8RpcServerV1(std::uint32_t sid);
void gate8SetRpcBusyV1(std::uint32_t client, bool busy);

// One registered INTC or DMAC handler.
struct IrqHandlerInfo {
    std::int32_t id = 0;
    std::uint32_t cause = 0;
    std::uint32_t handler = 0;
    std::uint32_t arg = 0;
    std::uint32_t gp = 0;
    std::uint32_t sp = 0;
    bool enabled = true;
    std::int32_t order = 0; // head handlers count down from -1, tail handlers up from 1001
};

namespace ps2_syscalls {

inline constexpr std::uint32_t kInvokeReturnSentinel = 0x00FFF000;

// The interrupt unit's state that the other kernel units see.
namespace interrupt_state {
// Guards both handler lists, their id and order counters and the two enabled masks.
extern std::mutex g_irq_handler_mutex;
extern std::uint32_t g_enabled_dmac_mask;
extern std::uint32_t g_enabled_intc_mask;
// The guest's VSync flag registration (two guest words, the first in the low half) and tick counter;
// only stored, returned and restored.
using VSyncFlagRegistration = std::uint64_t;
extern std::mutex g_vsync_flag_mutex;
extern VSyncFlagRegistration g_vsync_registration;
extern std::uint64_t g_vsync_tick_counter;
} // namespace interrupt_state

// The handler lists and their counters, guarded by interrupt_state::g_irq_handler_mutex.
extern std::unordered_map<std::int32_t, IrqHandlerInfo> g_intcHandlers;
extern std::unordered_map<std::int32_t, IrqHandlerInfo> g_dmacHandlers;
extern std::int32_t g_nextIntcHandlerId;
extern std::int32_t g_nextDmacHandlerId;
extern std::int32_t g_intc_head_order;
extern std::int32_t g_intc_tail_order;
extern std::int32_t g_dmac_head_order;
extern std::int32_t g_dmac_tail_order;

// The interrupt state as plain records for machine snapshots: one record per handler (36 bytes, nine
// words) and the eight counter words.
struct IrqHandlerSnapshotRecord {
    std::uint32_t kind = 0; // 0 INTC, 1 DMAC (any non-zero value on import)
    std::int32_t id = 0;
    std::uint32_t cause = 0;
    std::uint32_t handler = 0;
    std::uint32_t arg = 0;
    std::uint32_t gp = 0;
    std::uint32_t sp = 0;
    std::uint32_t enabled = 0; // 1 or 0 (any non-zero value on import)
    std::int32_t order = 0;
};
static_assert(sizeof(IrqHandlerSnapshotRecord) == 36, "a snapshot stores each record as its 36 bytes");
static_assert(offsetof(IrqHandlerSnapshotRecord, id) == 4 && offsetof(IrqHandlerSnapshotRecord, handler) == 12
                  && offsetof(IrqHandlerSnapshotRecord, enabled) == 28
                  && offsetof(IrqHandlerSnapshotRecord, order) == 32,
              "record words in their stored order");
struct IrqHandlerSnapshotCounters {
    std::uint32_t enabledIntcMask = 0;
    std::uint32_t enabledDmacMask = 0;
    std::int32_t nextIntcHandlerId = 0;
    std::int32_t nextDmacHandlerId = 0;
    std::int32_t intcHeadOrder = 0;
    std::int32_t intcTailOrder = 0;
    std::int32_t dmacHeadOrder = 0;
    std::int32_t dmacTailOrder = 0;
};
static_assert(sizeof(IrqHandlerSnapshotCounters) == 32, "eight words");
// Every handler, INTC before DMAC and each by id, and the counters; the state is unchanged.
void exportIrqHandlerState(std::vector<IrqHandlerSnapshotRecord>& records, IrqHandlerSnapshotCounters& counters);
// Replaces the whole interrupt state with the records (taken as they are) and the counters.
void importIrqHandlerState(const std::vector<IrqHandlerSnapshotRecord>& records,
                           const IrqHandlerSnapshotCounters& counters);

// The field counter and parity as the guest sees them: (counter << 1) | parity.
std::uint64_t GetCurrentVSyncTick();
std::pair<std::uint64_t, std::uint64_t> GetCurrentField();
interrupt_state::VSyncFlagRegistration GetVSyncFlagRegistration();
void SetVSyncFlagRegistrationForReplay(interrupt_state::VSyncFlagRegistration registration);
void SetCurrentVSyncTickForReplay(std::uint64_t tick);

// The same run of guest code as rpcInvokeFunction, with a fourth argument in a3 and the failure lines
// counted by `failureLines` (each caller path has its own).
bool invokeGuestFunction(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t function,
                         std::uint32_t arg0, std::uint32_t arg1, std::uint32_t arg2, std::uint32_t arg3,
                         std::uint32_t* result, RpcInvokeStackLease* lease, RpcInvokeExitReason* reason,
                         std::atomic<std::uint32_t>& failureLines);

// ---- SIF RPC ----
void SifInitRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifBindRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifRegisterRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifSetRpcQueue(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifRemoveRpcQueue(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifRemoveRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifCheckStatRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifCallRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifCallRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSendCmd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceRpcGetPacket(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The table-changing routines' resources (kind 1 bind, 2 registration, 3 set queue, 4 queue removal,
// 5 server removal), from the routine's arguments in ctx and the guest words they follow.
enum Gate3RpcMutationKind : int {
    kGate3RpcBind = 1,
    kGate3RpcRegister = 2,
    kGate3RpcSetQueue = 3,
    kGate3RpcRemoveQueue = 4,
    kGate3RpcRemoveServer = 5,
};
std::vector<Gate3RpcRange> gate3RpcMutationResources(std::uint8_t* rdram, const R5900Context* ctx, int kind);

// Byte-wise copies and fills between guest addresses, each byte translated on its own (so a copy may
// cross from RDRAM into the scratchpad), stopping at the first byte that does not translate and
// clamped to 1 MiB.
void rpcCopyToRdram(std::uint8_t* rdram, std::uint32_t destination, std::uint32_t source, std::uint64_t size);
void rpcZeroRdram(std::uint8_t* rdram, std::uint32_t destination, std::uint64_t size);
// A placeholder server record: 128 zero bytes in the cycle of 512 slots from 0x01F10000.
std::uint32_t rpcAllocServerAddr(std::uint8_t* rdram);

// The DTX layout: set and cleared by a game's descriptor, both emptying the DTX tables; the reset of
// those tables (the caller holds g_dtx_rpc_mutex).
void setDtxCompatLayout(const PS2DtxCompatLayout& layout);
void clearDtxCompatLayout();
void resetDtxRpcStateUnlocked();
// Locks g_rpc_mutex and g_dtx_rpc_mutex together, whatever order other holders take them in.
void lockRpcAndDtxMutexes();

// ---- Modules and ELF parts over SIF ----
void SifLoadModule(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadModule(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadModuleBuffer(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifLoadElfPart(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadElfPart(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The fields of a 32-bit ELF header that the loader reads.
struct SifElfHeader {
    std::uint32_t magic = 0;
    std::uint16_t type = 0;
    std::uint16_t machine = 0;
    std::uint32_t entry = 0;
    std::uint32_t phoff = 0;
    std::uint32_t shoff = 0;
    std::uint16_t phentsize = 0;
    std::uint16_t phnum = 0;
    std::uint16_t shentsize = 0;
    std::uint16_t shnum = 0;
};
// Loads every loadable segment of the EE executable at the console path `pathAddress` into guest
// memory and writes {entry, gp, sp, 0} at `dataAddress` (when not 0); 0, or 0xFFFFFFFF on failure.
std::uint32_t runSifLoadElfPart(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t pathAddress,
                                const std::string& section, std::uint32_t dataAddress);
// The gp of the MIPS register-information block: a program header of type 0x70000000, else a section
// of type 0x70000006.
bool tryExtractElfGpValue(std::istream& in, const SifElfHeader& header, std::uint32_t& gp);
// Slashes for backslashes, a ";<digits>" version suffix dropped, leading slashes removed.
std::string normalizePs2PathSuffix(std::string path);

// ---- Sound-driver service and DTX transfers ----
// Server id 0 / RPC 0 (byte commands) and server id 1 / RPC 18 and 19 (status and info blocks);
// `resultAddr` and `signalSema` are cleared first. True when it handled the call.
bool handleSoundDriverRpcService(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t sid, std::uint32_t fno,
                                 std::uint32_t send, std::uint32_t ssize, std::uint32_t receive, std::uint32_t rsize,
                                 std::uint32_t& resultAddr, bool& signalSema);
// The length of a byte command of the sound driver's stream (0: the command ends the stream).
std::uint32_t soundDriverCommandLength(std::uint8_t command);
// Fills status values that are still 0 from the layout's arrays before the guest reads the status block.
void prepareSoundDriverStatusTransfer(std::uint8_t* rdram, std::uint32_t source, std::uint32_t size);
// Applies a SIF DMA record just copied to the DTX transfer whose EE buffer it is.
void noteDtxSifDmaTransfer(std::uint8_t* rdram, std::uint32_t source, std::uint32_t destination, std::uint32_t size);
// The next free remote-object handle of the layout's range, or 0; the caller holds g_dtx_rpc_mutex.
std::uint32_t dtxAllocUrpcHandleLocked();
// The remote commands of the DTX server (RPC numbers 2, 3, 0x400 to 0x4FF); true when the call was
// one of them, the answer then being in the receive buffer.
bool dtxRemoteCommand(std::uint8_t* rdram, std::uint32_t fno, std::uint32_t send, std::uint32_t ssize,
                      std::uint32_t receive, std::uint32_t rsize);

// ---- Kernel waits ----
// Marks the calling guest thread as waiting (type and object id) and makes its scheduler wait.
std::shared_ptr<jxo::guest_time::Scheduler::Wait> gate3Wait(R5900Context* ctx, PS2Runtime* runtime,
                                                            std::int32_t waitType, std::int32_t waitId);
// Ends whatever wait the thread is in with -418 and takes it off its object's list; with `terminate`
// its scheduler context is also marked terminated.
void gate3Cancel(std::int32_t threadId, PS2Runtime* runtime, bool terminate);
// Drops the waiters whose wait is resolved, keeping the order of the rest.
void gate3Prune(std::vector<Gate3ObjectWait>& waiters);
// Prunes, then puts the waiters in release order (priority, then the order of their waits).
void gate3Sort(std::vector<Gate3ObjectWait>& waiters, PS2Runtime* runtime);

// ---- Dispatcher ----
bool dispatchNumericSyscall(std::uint32_t number, std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime);
bool dispatchSyscallOverride(std::uint32_t number, std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime);
// The unknown-syscall reporter; `encoded` is the instruction's code field.
void TODO(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t encoded);
// The name of the operation behind a syscall number, or null for an unknown number; `nullRdram`
// (optional) tells whether that entry runs its operation without the RDRAM base.
const char* syscallOperationName(std::uint32_t number, bool* nullRdram = nullptr);

// ---- System ----
void initializeGuestKernelState(std::uint8_t* rdram);
void ResetEE(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GsSetCrt(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetupThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetupHeap(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EndOfHeap(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void Copy(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GetEntryAddress(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void InitTLB(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void FindAddress(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetSyscall(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// FindAddress's result without its diagnostics.
std::uint32_t findAddressResult(std::uint8_t* rdram, std::uint32_t start, std::uint32_t end, std::uint32_t target);

// ---- OSD configuration ----
// The console's configuration as two words (guarded by g_osd_mutex, for the process): the guest's
// own layout of the first, an internal layout of the second block's fields, and whether they are set.
inline std::uint32_t g_osd_config_raw = 0;
inline std::uint32_t g_osd_config2_raw = 0;
inline bool g_osd_config_initialized = false;
// Sets the defaults once, with the time-zone offset of the run's guest clock.
void ensureOsdConfigInitialized(PS2Runtime* runtime);
void SetOsdConfigParam(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GetOsdConfigParam(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetOsdConfigParam2(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GetOsdConfigParam2(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// ---- Thread ----
void ExitThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void CreateThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DeleteThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void StartThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ExitDeleteThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void TerminateThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ChangeThreadPriority(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void RotateThreadReadyQueue(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReleaseWaitThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReferThreadStatus(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SleepThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void WakeupThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void CancelWakeupThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iCancelWakeupThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SuspendThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ResumeThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// ---- Sync ----
void CreateSema(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DeleteSema(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SignalSema(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void WaitSema(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void PollSema(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReferSemaStatus(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void CreateEventFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DeleteEventFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetEventFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ClearEventFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void WaitEventFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void PollEventFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReferEventFlagStatus(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// ---- Interrupt ----
void SetAlarm(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void CancelAlarm(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iCancelAlarm(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void AddIntcHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void RemoveIntcHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void AddDmacHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void RemoveDmacHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EnableIntc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableIntc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EnableDmac(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableDmac(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iEnableIntc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iDisableIntc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iEnableDmac(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iDisableDmac(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EnableIntcHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableIntcHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EnableDmacHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableDmacHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetVSyncFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// The VSync wait: blocks the calling guest thread until the next VBlank start on guest time; v0 = the
// field that began (in field mode) or 1, or the wait's non-zero result.
void gate3SyncV(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// ---- Lifecycle and guest-time delivery ----
void gate3CompleteMainThread(std::uint8_t* rdram, R5900Context* mainContext, PS2Runtime* runtime,
                             const std::shared_ptr<ThreadInfo>& mainThread);
// Clears the interrupt and DMAC handler tables and wakes every guest thread blocked on a kernel object;
// safe to call repeatedly and from any thread.
void notifyRuntimeStop();
void joinAllGuestHostThreads();
void detachAllGuestHostThreads();
// Runs the guest's DMAC handlers registered for `cause` (the completed channel number).
void dispatchDmacHandlersForCause(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t cause);
void gate3DeliverTemporal(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime);
bool gate3HasTemporalWake(R5900Context* context, PS2Runtime* runtime);
void gate3RetireCallback(std::int32_t contextId, PS2Runtime* runtime);

} // namespace ps2_syscalls
