// The runtime object: the one PS2Runtime of the game process, which every translated function
// receives. It owns the guest machine, the host sides, the deterministic-time machinery, the guest
// heap, the function table and the terminal-outcome record, and wires guest memory to the GS, the
// bridge driver, VU1 and the kernel's DMAC handlers.
#pragma once

#include "host/driver/jxo_gs_backend.h"
#include "host/gs/ps2_gs_gpu.h"
#include "host/ps2_pad.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/machine/ps2_gif_arbiter.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/ps2_bound_workload.h"
#include "runtime/ps2_execution_scope.h"
#include "runtime/ps2_guest_heap.h"
#include "runtime/ps2_host_presentation.h"
#include "runtime/ps2_io_paths.h"
#include "runtime/ps2_memory_access.h"
#include "runtime/ps2_r5900_context.h"
#include "runtime/ps2_scheduler.h"
#include "runtime/ps2_terminal_outcome.h"
#include "runtime/ps2_translated_code.h"
#include "runtime/syscalls/ps2_iop.h"
#include "runtime/time/ps2_guest_time.h"
#include "runtime/vu/ps2_vu1.h"
#include "sound/ps2_audio_backend.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class PS2Runtime : public PS2RuntimeBase {
public:
    // Where the guest's devices live in the host file system (one process-wide record).
    using IoPaths = ::PS2IoPaths;

    // How the GS output reaches the screen (ps2_host_presentation.h).
    using HostPresentationConfig = ::PS2HostPresentationConfig;

    struct LoadedModule {
        std::string name;
        std::uint32_t base = 0x100000;
        std::uint32_t size = 0;
        bool loaded = true;
    };

    // The bound workload of a deterministic run and its timed pad samples (ps2_bound_workload.h).
    using Gate3GuestWorkloadV1 = ::Gate3GuestWorkloadV1;
    using Gate3PadAdmissionV1 = ::Gate3PadAdmissionV1;

    // Filled once when the run reaches its terminal cut.
    struct Gate3CutRecordV1 {
        std::uint64_t cycle = 0;
        std::uint64_t effectiveStarts = 0;
        std::uint64_t gsServices = 0;
        std::uint64_t csr = 0;
        std::uint32_t intcStat = 0;
        std::uint32_t intcMask = 0;
        std::uint32_t pc = 0;
        std::int32_t contextId = 0;
    };

    using GuestHeapBlock = ::PS2GuestHeapBlock;

    // The async callback stacks' bounds as snapshots carry them.
    using AsyncCallbackStackWatermarks = ::PS2AsyncCallbackStackWatermarks;

    struct DispatchRecord {
        std::uint32_t pc = 0;
        std::uint32_t ra = 0;
        std::uint32_t sp = 0;
        std::uint32_t gp = 0;
    };

    PS2Runtime();
    ~PS2Runtime();
    PS2Runtime(const PS2Runtime&) = delete;
    PS2Runtime& operator=(const PS2Runtime&) = delete;

    // Allocates guest memory and wires the subsystems; the title is not used. False after printing why.
    bool initialize(const char* title);
    // (Re)binds the GS, the bridge driver and the hooks to the current guest memory; does nothing while
    // guest memory keeps its pointers. False after printing why; throws std::runtime_error for invalid
    // VU1-to-GS settings.
    bool syncCoreSubsystems();
    // Sets the stop flag, stops the scheduler and wakes the kernel's waiters. Any thread, any number
    // of times.
    void requestStop();

    static IoPaths& getIoPaths();
    static void setIoPaths(const IoPaths& paths);
    void setHostPresentationConfig(const HostPresentationConfig& config);

    bool loadELF(const std::string& path);
    void run();
    // Binds the bound-workload file at cold boot; returns its manifest digest.
    std::string gate3LoadBoundWorkloadV1(const std::string& path);
    void gate3ConfigureTemporalV1(const jxo::guest_time::TemporalProfile& profile);
    void gate3ConfigureGuestWorkloadV1(Gate3GuestWorkloadV1 workload);
    // The time-zone minutes bound with the RTC, for the kernel's OSD configuration.
    std::int32_t gate3OsdTimezoneMinutesV1() const;
    // The admitted state of pad port 0 or 1 at the current virtual cycle (the bound workload, its timed
    // samples, or the host pads sampled at each effective VBlank start).
    Gate3PadSampleV1 gate3PadSampleV1(int port);
    // The pad step of the video-event sink at an effective VBlank start: with live pads or pad
    // recording on, samples both host ports and records every changed sample as one JSON line.
    void gate3SamplePadsV1(const jxo::guest_time::Event& event);
    // The video-event sink that binding installs in the temporal owner.
    void gate3VideoSinkV1(const jxo::guest_time::Event& event);
    jxo::guest_time::TemporalOwner& gate3TemporalV1();
    // The video schedule's effective VBlank starts so far and its terminal start count.
    std::uint64_t gate3EffectiveStartsV1();
    std::uint64_t gate3TerminalStartsV1();

    bool activeGsBackend() const;
    bool directGpuPresentationActive() const;
    bool presentationStats(jxo::gsbackend::PresentationStats& stats, std::string* error);
    bool snapshotActiveGsBackendLocalMemory(std::vector<std::uint8_t>& bytes);
    bool restoreActiveGsBackendLocalMemory(const std::uint8_t* data, std::uint32_t size);
    // Register writes (pairs of data and register address) to the bridge as one PATH3 packet.
    void submitActiveGsBackendRegisterPairs(const std::uint64_t* pairs, std::uint32_t count);
    // Local-to-host transfer through the bridge; false when no bridge is active.
    bool readActiveGsBackendLocalMemory(std::uint8_t* destination, std::uint32_t bytes, std::uint64_t bitbltbuf,
                                        std::uint64_t trxpos, std::uint64_t trxreg);
    // Ends one field in the bridge (inline, or as one owner-stream job).
    void advanceActiveGsBackendField(std::uint64_t field);
    // The owner-stream job of a field transition: deferred into the backend when it may be, else the
    // field transition with the pending read-back applied to the block.
    void gate4AdvanceFieldOwnerV1(std::array<std::uint64_t, 19> block, std::uint64_t field, std::uint32_t parity);
    // Captures the presented frame when a capture was requested for the field.
    void captureDirectPresentationIfRequested(std::uint64_t field);

    // ---- VU0 microprograms (VCALLMS and VCALLMSR of translated code) ----

    // Runs the VU0 microprogram at `startAddress` (bytes) over the calling context's VU0 registers:
    // copies them into the VU0 interpreter, runs, copies them back (TPC = pc / 8).
    void executeVU0Microprogram(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t startAddress);
    void vu0StartMicroProgram(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t startAddress);
    // Bursts: begin copies the registers in once, each run starts a microprogram on the interpreter's
    // state as the caller left it, end copies them back. Unavailable while a VU0 diagnostic is on.
    bool vu0BurstAvailableV1() const;
    VU1State& vu0BurstBeginV1(const R5900Context* ctx);
    void vu0BurstRunV1(const R5900Context* ctx, std::uint32_t address);
    void vu0BurstEndV1(R5900Context* ctx);

    // ---- Guest heap, memory calls, guest exceptions and system calls ----

    // Guest heap: 16-byte aligned blocks of RDRAM for host routines, 0 on failure. Addresses given are
    // matched after masking to RDRAM, so a mirror names the same block; returned addresses are physical.
    std::uint32_t guestMalloc(std::uint32_t size, std::uint32_t alignment = 16);
    std::uint32_t guestRealloc(std::uint32_t address, std::uint32_t size, std::uint32_t alignment = 16);
    void guestFree(std::uint32_t address);
    // Sets the heap range and forgets every block (the kernel's SetupHeap).
    void configureGuestHeap(std::uint32_t base, std::uint32_t limit);
    // First-fit allocation; the caller holds heapMutex and the heap is set up.
    std::uint32_t allocateGuestBlockLocked(std::uint32_t size, std::uint32_t alignment);
    // The heap's range and high-water mark; all three are the default base until the heap is set up.
    std::uint32_t guestHeapBase();
    std::uint32_t guestHeapTop();
    std::uint32_t guestHeapLimit();
    AsyncCallbackStackWatermarks asyncCallbackStackWatermarks() const;
    bool restoreAsyncCallbackStackWatermarks(AsyncCallbackStackWatermarks watermarks);

    // Guest memory calls of translated code for the addresses that isSpecialAddress names (and any
    // other): a scratchpad fast path, write tracing, the DMA-start diagnostic, then PS2Memory. A memory
    // fault becomes a guest address-error exception (a load then yields 0, a store stores nothing);
    // every other exception passes through.
    // (isSpecialAddress, which tells these addresses from plain RDRAM, is PS2RuntimeBase's.)
    std::uint32_t Load8(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address);
    std::uint32_t Load16(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address);
    std::uint32_t Load32(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address);
    std::uint64_t Load64(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address);
    Ps2U64x2 Load128(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address);
    void Store8(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address, std::uint8_t value);
    void Store16(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address, std::uint16_t value);
    void Store32(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address, std::uint32_t value);
    void Store64(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address, std::uint64_t value);
    void Store128(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t address, Ps2U64x2 value);

    // Guest exception entry: only the context's COP0 Status, Cause, EPC and pc change.
    static void SignalException(R5900Context* ctx, PS2Exception kind);
    void handleBreak(std::uint8_t* rdram, R5900Context* ctx);
    // Charges the guest clock for a system call (code, or v1 when code is 0) and hands it to the
    // kernel services. Throws std::runtime_error in a branch delay slot.
    void handleSyscall(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t code);

    // Guest-time charging of host work (the system-call entry, SDK routines, patches): a number of
    // cycles at once, or the bound cost of a named routine deadline by deadline.
    void gate3ChargeHleV1(std::uint64_t cycles);
    void gate3ChargeNamedHleV1(R5900Context* ctx, const char* name);
    // The lazy window: a charge that only moves the clock, the predicate that the window stands on,
    // arming after a full checkpoint, the miss statistics and the verify check of the slow path.
    bool gate3LazyChargeV1(R5900Context* ctx, std::uint64_t cycles);
    bool gate3LazyPredicateV1(R5900Context* ctx, std::int32_t contextId, std::uint64_t cycles);
    void gate3ArmLazyV1(R5900Context* ctx);
    void gate3LazyStatV1(R5900Context* ctx);
    void gate3LazyVerifyV1(R5900Context* ctx, std::uint64_t cycles); // aborts when the predicate fails
    // Whether a plain access of VU0 memory or a scratchpad DMA register may skip the hardware advance.
    bool gate3PlainMmioQuietV1(std::uint32_t physical) const;
    // Process-wide lazy work counters (index AND 3): 0 quiet plain accesses, 1 plain accesses
    // committed, 2 lazy charges, 3 charges committed.
    static std::uint64_t gate3LazyWorkCountV1(std::uint32_t index);

    // The lazy window's switches, read once per process; a runtime copies them when it is built.
    struct Gate4LazySwitchesV1 {
        bool checkpoint = true; // JXO_GATE4_LAZY_CHECKPOINT
        bool verify = false;    // JXO_GATE4_LAZY_VERIFY
        bool stats = false;     // JXO_GATE4_LAZY_STATS
        bool hle = true;        // JXO_GATE4_LAZY_HLE
        bool mmio = true;       // JXO_GATE4_LAZY_MMIO
        static Gate4LazySwitchesV1 fromEnvironment();
    };
    Gate4LazySwitchesV1 lazySwitches = Gate4LazySwitchesV1::fromEnvironment();
    // The named-charge cache: slot (address of the name's text >> 2) AND 63 keeps the text it was
    // filled for and the cost map's entry; a slot is used only when both the pointer and the text match.
    struct Gate3HleNameSlotV1 {
        const char* name = nullptr;
        const std::pair<const std::string, std::uint64_t>* entry = nullptr;
    };
    std::array<Gate3HleNameSlotV1, 64> gate3HleNameCache{};

    // Members, in the order that fixes construction and destruction.
    std::uint8_t vu1gsMode = 0;
    std::uint64_t pendingCsr = 0;
    std::uint64_t pendingSiglblid = 0;
    bool csrFresh = false;
    bool siglblidFresh = false;
    std::uint64_t vu1gsStress = 0;
    std::uint64_t asyncSyncWaits = 0;
    std::uint64_t ownerFences = 0;
    bool deferField = false;
    std::uint64_t deferredFields = 0;
    std::uint32_t vu0BurstRunCount = 0;
    std::uint32_t vu0SavedClip = 0;
    jxo::guest_time::Scheduler scheduler;
    std::uint64_t cachedGeneration = 0;
    std::int32_t cachedContextId = 0;
    PS2Memory memory;
    GifArbiter gifArbiter;
    GS gs;
    jxo::gsbackend::Backend gsBackend;
    HostPresentationConfig hostPresentation;
    ps2_iop iop;
    PS2AudioBackend audio;
    PSPadBackend pad;
    VU1Interpreter vu1;
    VU1Interpreter vu0;
    R5900Context mainContext;
    std::unique_ptr<jxo::guest_time::GuestRtc> guestRtc;
    std::unique_ptr<jxo::guest_time::TemporalOwner> temporalOwner;
    std::optional<Gate3GuestWorkloadV1> boundWorkload;
    std::optional<std::int32_t> osdTimezoneMinutes;
    std::array<Gate3PadSampleV1, 2> gate3Pads{};
    // The bound cost of each system call below 512, looked up once in the workload's cost map.
    std::array<const std::uint64_t*, 512> syscallCostCache{};
    // Deterministic-run state (the part the game process reads so far). The virtual cycle counter is
    // in PS2RuntimeBase, where translated code reaches it.
    Gate3CutRecordV1 gate3Cut;
    bool cutReported = false;
    std::shared_ptr<jxo::guestoutcome::RuntimeTerminalOutcomeState> terminalOutcome;
    std::recursive_mutex guestMutex;
    // Guest heap.
    mutable std::mutex heapMutex;
    std::vector<GuestHeapBlock> heapBlocks;
    std::uint32_t heapBase = 0x100000;
    std::uint32_t heapTop = 0x100000;
    std::uint32_t heapLimit = 0x1F00000;
    std::uint32_t heapDefaultBase = 0x100000;
    bool heapConfigured = false;
    // Addresses of blocks that were live when the heap was last reconfigured and not handed back since.
    std::unordered_set<std::uint32_t> staleHeapAddresses;
    mutable std::mutex upperHeapMutex;
    std::uint32_t upperHeapFloor = 0x1F00000;
    std::uint32_t upperHeapTop = ps2_map::kRdramSize;
    std::uint32_t mainStackBase = 0;
    std::uint32_t mainStackEnd = 0;
    bool mainStackRecorded = false;
    // Function table: every registration in the map, and word-aligned RDRAM addresses also in a
    // two-level table, so that the common lookup needs no hashing. The first level has an entry for
    // every 512 bytes (128 words) of RDRAM; the entry names a window of that span's words, from its
    // first to its last registered word, whose slots lie together in one pool. A lookup reads the entry
    // and then the slot: two dependent loads. Windows hold only the words between registrations, so the
    // slots of functions spread over a game's code lie densely in the pool (a span with one function
    // has one slot) and the lookups of a game's calls touch few cache lines. A window that must widen
    // moves to the pool's end at least twice its size, so that registering a span word by word costs
    // at most twice its slots.
    static constexpr std::uint32_t kFunctionSpanShift = 9;
    static constexpr std::uint32_t kFunctionSpanWords = 1u << (kFunctionSpanShift - 2);
    static constexpr std::size_t kFunctionSpans = std::size_t{ps2_map::kRdramSize} >> kFunctionSpanShift;
    // An entry: bits 0-31 the pool index of the span's word 0 (modulo 2^32, so that word w's slot is
    // at bias + w), bits 32-39 the window's first word, bits 40-47 its number of words (0: no window).
    struct FunctionSpan {
        static constexpr std::uint64_t make(std::uint32_t bias, std::uint32_t first, std::uint32_t words)
        {
            return std::uint64_t{bias} | std::uint64_t{first} << 32 | std::uint64_t{words} << 40;
        }
        static constexpr std::uint32_t bias(std::uint64_t span) { return static_cast<std::uint32_t>(span); }
        static constexpr std::uint32_t first(std::uint64_t span)
        {
            return static_cast<std::uint32_t>(span >> 32) & 0xFF;
        }
        static constexpr std::uint32_t words(std::uint64_t span)
        {
            return static_cast<std::uint32_t>(span >> 40) & 0xFF;
        }
    };
    std::unordered_map<std::uint32_t, TranslatedFunction> functionTable;
    std::unique_ptr<std::uint64_t[]> functionSpans = std::make_unique<std::uint64_t[]>(kFunctionSpans);
    std::vector<TranslatedFunction> functionSlots;
    // What lookupFunction returns for an address without a function: steers the guest back to a
    // registered address or stops the run.
    static void defaultFunction(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime);
    std::atomic<bool> stopFlag{false};
    DispatchRecord dispatchRecord;
    std::vector<LoadedModule> loadedModules;
    std::uint8_t* boundRdram = nullptr;
    std::uint8_t* boundGsMemory = nullptr;

    // ---- Guest execution, checkpoints and the run loop ----

    // The guest-execution scopes (ps2_execution_scope.h).
    using GuestExecutionScope = ::PS2GuestExecutionScope;
    using GuestExecutionReleaseScope = ::PS2GuestExecutionReleaseScope;
    using BackEdgeYieldSuppressionScope = ::PS2BackEdgeYieldSuppressionScope;

    void enterGuestExecution();
    void leaveGuestExecution();
    // Gives back every level the calling thread holds; the number of levels.
    std::uint32_t releaseGuestExecution();
    // The calling thread's depth of guest execution in this runtime (0: not owning).
    std::uint32_t guestExecutionDepth() const;

    // What a full temporal step saw when the machine was quiet, so that later checkpoints can tell
    // that nothing they cover has changed.
    struct Gate3QuietSnapshotV1 {
        bool armed = false;
        const R5900Context* context = nullptr;
        std::int32_t contextId = 0;
        std::uint64_t smode1 = 0;
        std::uint64_t syncv = 0;
        std::uint64_t csr = 0;
        std::uint64_t imr = 0;
        std::uint32_t intcStat = 0;
        std::uint32_t intcMask = 0;
        std::uint32_t status = 0;
        std::uint64_t cdReadyBytes = 0;
        bool quietTrace = false;
        std::uint64_t quickCount = 0;
        std::uint64_t fullCount = 0;
    };

    // A CD callback admitted for an effective VBlank start, and a timed wait with its predicate
    // (the members the checkpoint reads; the CD and idle machinery fills them).
    struct Gate3CdReadyV1 {
        std::string name;
        std::uint64_t dueStart = 0;
        std::uint8_t arrived = 0;
        std::uint8_t admitted = 0;
    };
    struct Gate3TimedWait {
        std::shared_ptr<jxo::guest_time::Scheduler::Wait> wait;
        std::function<bool()> ready;
    };

    // The checkpoint's slow path (the fast path and the back-edge poll are PS2RuntimeBase's).
    void gate3CheckpointSlowV1(R5900Context* ctx);
    void gate3CheckpointAllV1(R5900Context* ctx);
    void gate3TemporalCheckpointV1(R5900Context* ctx);
    void gate3FullTemporalV1(R5900Context* ctx);
    void gate3CheckpointSchedulerV1(std::int32_t rotatePriority);
    // One step of the semantic trace's pc hash.
    void gate3QuietTraceV1(R5900Context* ctx, std::int32_t contextId);
    // The VSync wait's lines in the semantic trace, on entry (entering) and on return.
    void gate3DiagSyncVV1(R5900Context* ctx, bool entering);

    // Clears the quiet snapshot and runs the hardware step (or the `hardware` seam a fixture installs).
    void gate3HardwareV1();
    // Called by a guest thread about to block while it still holds guest execution: when no context
    // is runnable, moves virtual time deadline by deadline, delivering what falls due on the thread's
    // wait context, until one is. Throws std::logic_error when the run could never wake.
    void gate3IdleV1();
    struct Gate3ServiceSeamsV1 {
        std::function<void(PS2Runtime&)> hardware;
    };
    Gate3ServiceSeamsV1 gate3Seams;

    // Runs the guest function at `handler` to completion as a callback context of its own: id from
    // -2 down, priority -1, a fresh register file on a 16 KiB guest-heap stack (sp = stack + 0x3FF0,
    // Status = the parent's, plus EXL for an interrupt), holding the baton for the parent until it
    // returns to pc 0. The caller holds the baton for the parent's context and guest execution.
    void gate3RunCallbackV1(R5900Context* parent, std::uint32_t handler, std::uint32_t gp, std::uint32_t a0,
                            std::uint32_t a1, std::uint32_t a2, bool interrupt, std::uint32_t suppressionMask);
    // True while the calling thread's context is a callback whose mask shares a bit with `mask`, that
    // began at the owner's current cycle, and that is not blocked.
    bool gate3AdmissionSuppressedV1(std::uint32_t mask);
    // Guest time resolves the wait with 0 at the first of its steps at which `ready` holds.
    void gate3AddTimedWaitV1(const std::shared_ptr<jxo::guest_time::Scheduler::Wait>& wait,
                             std::function<bool()> ready);
    // The callback contexts' next id and, per running callback, its suppression mask (1 alarms, 2 CD
    // and sound-driver admissions) and the owner's cycle at which it began.
    struct Gate3CallbackAdmissionV1 {
        std::uint32_t mask = 0;
        std::uint64_t startCycle = 0;
    };
    std::int32_t gate3NextCallbackId = -2;
    std::map<std::int32_t, Gate3CallbackAdmissionV1> gate3CallbackAdmissions;

    // ---- CD completion in guest time ----

    // After every read that sceCdReadRouted, sceCdReadChain or sceCdStRead served: traced, and a
    // successful sceCdRead or sceCdReadIOPm completes at the next effective VBlank start.
    void gate3RecordCdReadV1(const char* routine, std::uint32_t lbn, std::uint32_t sectors, bool iop, bool ok,
                             const std::vector<std::uint8_t>& payload);
    // Schedules the CD callback for the next effective VBlank start (one per start).
    void gate3CdRouteCompletedV1(const char* routine, bool completed);
    // Runs the sound driver's service hook and the CD callbacks due at the current start, on ctx.
    void gate3ServiceAdmissionsV1(R5900Context* ctx);
    // The host CD read loop's hooks for data that is not there yet; a host wait never moves guest time.
    bool gate3ShouldWaitCdHostV1(const char* routine, std::uint32_t lbn, std::uint32_t sectors, bool expected);
    void gate3WaitCdHostV1();
    void gate3DiagCdHostV1();
    // The guest's registered CD callback (sceCdCallback sets it); address 0 means none.
    struct Gate3CdCallbackV1 {
        std::uint32_t address = 0;
        std::uint32_t gp = 0;
    };
    Gate3CdCallbackV1 gate3CdCallback;
    // The semantic-trace flag: CD payload digests in the CD request record. On from construction;
    // registerPatches sets it from JXO_GATE3_SEMANTIC_TRACE (on when set and not empty).
    bool gate3CdDigest = true;

    // Live pads and pad recording: configured from JXO_GATE3_LIVE_PAD and JXO_GATE3_RECORD_PAD at the
    // first effective VBlank start unless already configured.
    struct Gate3PadFeedV1 {
        bool configured = false;
        bool live = false;
        std::string recordPath;
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> record{nullptr, &std::fclose};
        std::uint64_t sequence = 0;
    };
    Gate3PadFeedV1 gate3PadFeed;
    // The deterministic-mode policies of guest alarms and of acknowledging INTC causes: unresolved when
    // the runtime is built, and nothing in this build resolves them.
    bool guestAlarmDispatchResolved = false;
    bool intcAckPolicyResolved = false;

    void gate3ResolveTimedWaitsV1();
    void gate3SetWaitContextV1(R5900Context* ctx);
    // This thread's wait context for the runtime, or null.
    R5900Context* gate3WaitContextV1() const;

    // The body of the game thread: dispatches the main context until it stops.
    void dispatchLoop(std::uint8_t* rdram, R5900Context* ctx);

    Gate3QuietSnapshotV1 gate3Quiet;
    std::uint64_t gate3PcHashAccumulator = 0x9e3779b97f4a7c15ull;
    std::uint64_t gate3PcHashCount = 0;
    bool inHardwareStep = false;
    std::vector<Gate3TimedWait> gate3TimedWaits;
    std::vector<Gate3CdReadyV1> gate3CdReady;
    std::uint64_t gate3CdReadyCursor = 0;
    // Set when guest threads outlived the shutdown: the runtime must then outlive the process's
    // normal exit, because those threads may still reach it.
    std::atomic<bool> guestThreadsDetached{false};

    // ---- The hardware step, the terminal cut and the temporal register hooks ----

    // The hardware step after gate3HardwareV1 has cleared the quiet snapshot: moves the temporal
    // owner to the virtual cycle counter and takes the terminal cut when the run reaches it. Throws
    // jxo::guest_time::TemporalCut from the cut on.
    void gate3HardwareStepV1();
    // Reports the cut once, freezes the scheduler and throws TemporalCut.
    [[noreturn]] void gate3TerminalCutV1();
    // The register hooks: timers, INTC, CSR, SMODE1 and SIGLBLID served from guest time. True when
    // the hook served the access.
    bool gate3MmioReadV1(std::uint32_t address, std::uint32_t size, std::uint64_t& value);
    bool gate3MmioWriteV1(std::uint32_t address, std::uint32_t size, std::uint64_t value);
    // Installs both hooks into guest memory.
    void gate3InstallRegisterHooksV1();

    // The GS-facing services of a hardware step.
    void gate3PublishCsrV1(); // FIELD and VSINT from the schedule, GS interrupt
    void gate4FenceV1();      // waits for the owner, publishes the readback

    // The EE timers as they stood at the terminal cut.
    jxo::guest_time::EeTimers gate3CutTimers;
    // GsVSync events handled by the video-event sink; the cut reports it as its GS services.
    std::uint64_t gate3FieldCounter = 0;
    // The lazy window's arm count and miss counters, reported at the cut.
    std::uint64_t gate3LazyArms = 0;
    std::array<std::uint64_t, 5> gate3LazyMisses{};

    // Builds the owner-stream hooks of the current VU1-to-GS mode: post, fence and (for the split VU1
    // worker) the readback sink.
    PS2Memory::OwnerStreamHooksV1 gate4ConfigureOwnerStreamV1();
    std::function<void(std::uint64_t, std::uint64_t)> gate4SplitReadbackSinkV1();

private:
    friend class PS2RuntimeBase;

    void ensureGuestHeapLocked();
    void submitGifPacketToGs(GifPathId path, const std::uint8_t* data, std::uint32_t size, std::uint32_t vu1Pc,
                             const GifPacketDiagnostic* diagnostic);
    void publishPendingReadback();
    void applyPendingReadback(std::uint64_t* block) const;
    void finishFieldTransition(std::uint64_t field);
};

// Translated code reaches the runtime through its base without the runtime's definition.
static_assert(std::is_base_of_v<PS2RuntimeBase, PS2Runtime> && !std::is_polymorphic_v<PS2Runtime>);
