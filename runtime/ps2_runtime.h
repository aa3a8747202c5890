// The runtime object: the one PS2Runtime of the game process, which every translated function
// receives. It owns the guest machine, the host sides, the deterministic-time machinery, the guest
// heap, the function table and the terminal-outcome record, and wires guest memory to the GS, the
// bridge driver, VU1 and the kernel's DMAC handlers.
#pragma once

#include "jxo_gs_backend.h"
#include "ps2_audio_backend.h"
#include "ps2_gif_arbiter.h"
#include "ps2_gs_gpu.h"
#include "ps2_guest_time.h"
#include "ps2_iop.h"
#include "ps2_memory.h"
#include "ps2_pad.h"
#include "ps2_r5900_context.h"
#include "ps2_scheduler.h"
#include "ps2_terminal_outcome.h"
#include "ps2_translated_code.h"
#include "ps2_vu1.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

class PS2Runtime : public PS2RuntimeBase {
public:
    // Where the guest's devices live in the host file system (one process-wide record).
    struct IoPaths {
        std::string elfPath;
        std::string elfDirectory;
        std::string hostRoot;
        std::string cdRoot;
        std::string memoryCardRoot;
        std::string cdImagePath;
    };

    // How the GS output reaches the screen. The first five members are the bridge driver's
    // initialisation options, in the same order.
    struct HostPresentationConfig {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t rendererKind = 0;
        std::uint32_t presentationMode = 0;
        jxo::gsbackend::NativeSurface surface;
        void* user = nullptr;
        void (*pump)(void* user) = nullptr;
        bool (*closeRequested)(void* user) = nullptr;
        bool (*surfaceProvider)(void* user, jxo::gsbackend::NativeSurface* surface) = nullptr;
    };

    struct LoadedModule {
        std::string name;
        std::uint32_t base = 0x100000;
        std::uint32_t size = 0;
        bool loaded = true;
    };

    // The bound workload of a deterministic run (the members the game process reads so far).
    struct Gate3GuestWorkloadV1 {
        std::string storage = "fresh_zeroed"; // or "persistent_user_card"
    };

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

    struct GuestHeapBlock {
        std::uint32_t address = 0;
        std::uint32_t size = 0;
        bool used = false;
    };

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
    std::string gate3LoadBoundWorkloadV1(const std::string& path);
    jxo::guest_time::TemporalOwner& gate3TemporalV1();
    // The video schedule's effective VBlank starts so far and its terminal start count.
    std::uint64_t gate3EffectiveStartsV1();
    std::uint64_t gate3TerminalStartsV1();

    bool activeGsBackend() const;
    bool directGpuPresentationActive() const;
    bool presentationStats(jxo::gsbackend::PresentationStats& stats, std::string* error);
    bool snapshotActiveGsBackendLocalMemory(std::vector<std::uint8_t>& bytes);
    bool restoreActiveGsBackendLocalMemory(const std::uint8_t* data, std::uint32_t size);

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
    // Deterministic-run state (the part the game process reads so far). The virtual cycle counter is
    // in PS2RuntimeBase, where translated code reaches it.
    Gate3CutRecordV1 gate3Cut;
    bool cutReported = false;
    std::shared_ptr<jxo::guestoutcome::RuntimeTerminalOutcomeState> terminalOutcome;
    std::recursive_mutex guestMutex;
    // Guest heap.
    std::mutex heapMutex;
    std::vector<GuestHeapBlock> heapBlocks;
    std::uint32_t heapBase = 0x100000;
    std::uint32_t heapTop = 0x100000;
    std::uint32_t heapLimit = 0x1F00000;
    std::uint32_t heapDefaultBase = 0x100000;
    bool heapConfigured = false;
    std::mutex upperHeapMutex;
    std::uint32_t upperHeapFloor = 0x1F00000;
    std::uint32_t upperHeapTop = 0x2000000;
    // Function table: every registration in the map, and word-aligned RDRAM addresses also in 4 KiB
    // pages of 1024 entries, so that the common lookup needs no hashing.
    static constexpr std::size_t kFunctionPageCount = 8192;
    static constexpr std::size_t kFunctionPageEntries = 1024;
    std::unordered_map<std::uint32_t, TranslatedFunction> functionTable;
    std::array<std::unique_ptr<TranslatedFunction[]>, kFunctionPageCount> functionPages;
    // What lookupFunction returns for an address without a function: steers the guest back to a
    // registered address or stops the run.
    static void defaultFunction(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime);
    std::atomic<bool> stopFlag{false};
    DispatchRecord dispatchRecord;
    std::vector<LoadedModule> loadedModules;
    std::uint8_t* boundRdram = nullptr;
    std::uint8_t* boundGsMemory = nullptr;

    // Builds the owner-stream hooks of the current VU1-to-GS mode: post, fence and (for the split VU1
    // worker) the readback sink.
    PS2Memory::OwnerStreamHooksV1 gate4ConfigureOwnerStreamV1();
    std::function<void(std::uint64_t, std::uint64_t)> gate4SplitReadbackSinkV1();

private:
    friend class PS2RuntimeBase;

    void submitGifPacketToGs(GifPathId path, const std::uint8_t* data, std::uint32_t size, std::uint32_t vu1Pc,
                             const GifPacketDiagnostic* diagnostic);
    void publishPendingReadback();
};

// Translated code reaches the runtime through its base without the runtime's definition.
static_assert(std::is_base_of_v<PS2RuntimeBase, PS2Runtime> && !std::is_polymorphic_v<PS2Runtime>);
