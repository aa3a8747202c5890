// The main program's driver of the graphics bridge library: loads and creates the bridge from the
// verified resource package, hands it GIF packets and field ends (on the GS owner thread in worker
// mode), reads its status back, captures, resizes, and runs the owner stream and the split VU1 worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/jxo_wexlo_gs_bridge.h"
#include "host/jxo_gs_render_mode.h"
#include "host/jxo_gs_worker.h"
#include "host/jxo_native_surface.h"
#include "host/jxo_resource_package.h"
#include "common/Fnv1a.h"

namespace jxo::gsbackend {

struct InitializeOptions {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t rendererKind = JXO_WEXLO_GS_BRIDGE_RENDERER_FROM_ENVIRONMENT; // a JxoWexloGsBridgeRendererKind
    std::uint32_t presentationMode = JXO_WEXLO_GS_BRIDGE_PRESENTATION_NONE;     // a JxoWexloGsBridgePresentationMode
    NativeSurface surface;
};

struct PresentationStats {
    std::uint64_t presented = 0;
    std::uint64_t directGpu = 0;
    std::uint64_t capturesRequested = 0;
    std::uint64_t capturesCompleted = 0;
    std::uint64_t syncReadbacks = 0;
    std::uint64_t unexpectedReadbacks = 0;
    std::uint64_t cpuWaits = 0;
};

struct CaptureTag {
    std::uint64_t tag = 0;
    std::uint64_t field = 0;
    std::uint64_t present = 0;
};

struct CaptureResult {
    std::uint64_t tag = 0;
    std::uint64_t field = 0;
    std::uint64_t present = 0;
    std::uint64_t captureId = 0;
    bool retained = false;
    std::uint64_t epochId = 0;
    std::uint64_t frameSequence = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels; // width x 4 x height bytes, RGBA, rows packed
};

// What one field carried, closed at its field transition.
struct FieldEpoch {
    std::uint64_t field = 0;
    std::uint64_t epochId = 0;
    std::uint64_t boundaryId = 0;
    std::uint32_t parity = 0;
    std::uint64_t submits = 0;
    std::uint64_t bytes = 0;
    std::uint64_t pathPackets[3] = {0, 0, 0};
    std::uint64_t pathBytes[3] = {0, 0, 0};
    bool streamHashOn = false;
    std::uint64_t streamHash = 0;
};

// A copy of the retained field epochs, oldest first, with the ring's counters.
struct EpochHistory {
    std::vector<FieldEpoch> retained;
    FieldEpoch current;
    std::uint64_t retainedTotal = 0;
    std::uint64_t overwritten = 0;
};

inline constexpr std::size_t kEpochRingSize = 4096;
inline constexpr std::uint64_t kWorkerMaxBytes = 16u * 1024u * 1024u;
inline constexpr std::uint64_t kFnvOffsetBasis = Fnv1a::kOffset64;

// One step of the command digest of worker verification (64-bit FNV-1a over kind, value, byte count
// and the bytes).
std::uint64_t workerDigest(std::uint64_t h, std::uint64_t kind, std::uint64_t value, const void* data,
                           std::uint64_t bytes);

// The software rasteriser's thread count: the whole text as a decimal u32, else (with a warning when
// the text is set) the default for that many hardware threads.
std::uint32_t softwareThreadCount(const char* text, unsigned hardwareThreads);

class Backend {
public:
    using RegisterCallback = std::function<void(std::uint64_t*)>;
    using ReadbackSink = std::function<void(std::uint64_t, std::uint64_t)>;

    struct SplitBatch {
        struct Packet {
            std::uint32_t path = 0;
            std::uint32_t bytes = 0;
            std::uint64_t number = 0; // verification command number, 0 when not verified
            std::uint64_t digest = 0; // the producer digest after this command
        };
        std::vector<std::uint8_t> bytes;
        std::vector<Packet> packets;
    };

    Backend();
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    bool initialize(const InitializeOptions& options, std::string* error);
    void shutdown();

    bool active() const;
    std::uint32_t renderMode() const;
    std::uint32_t presentationMode() const;
    // Worker execution (JXO_GS_EXECUTION=worker-sync): a GS owner worker exists.
    bool workerMode() const;
    // The calling thread is the GS owner thread.
    bool onOwnerThread() const;
    // The calling thread is the split VU1 worker's ("jxo-vu1").
    bool onSplitThread() const;

    bool submit(std::uint32_t path, const std::uint8_t* data, std::uint32_t size, std::string* error);
    bool fieldTransition(const std::uint64_t* registers, std::uint64_t field, std::uint32_t parity,
                         const RegisterCallback* callback, std::string* error);
    bool vsync(const std::uint64_t* registers, std::uint64_t field, std::uint32_t parity, std::string* error);
    bool readback(std::uint64_t& csr, std::uint64_t& siglblid, std::string* error);
    // The consumer half of worker verification; `expected` is the producer digest after this command.
    void verifyConsume(std::uint64_t number, std::uint64_t expected, std::uint64_t kind, std::uint64_t value,
                       const void* data, std::uint64_t bytes);

    bool capture(const CaptureTag& tag, CaptureResult& result, std::string* error);
    bool presentationStats(PresentationStats& stats, std::string* error);
    bool readLocalMemory(std::uint8_t* destination, std::uint32_t size, std::uint64_t bitbltbuf, std::uint64_t trxpos,
                         std::uint64_t trxreg, std::string* error);
    bool snapshotLocalMemory(std::vector<std::uint8_t>& bytes, std::string* error);
    bool restoreLocalMemory(const std::uint8_t* bytes, std::uint32_t size, std::string* error);
    bool resize(std::uint32_t pixelWidth, std::uint32_t pixelHeight, float scale, std::string* error);

    bool startVuSplit(ReadbackSink readbackSink, std::string* error);
    void flushSplitBatch();
    void drainGsFromVu();
    bool fieldDeferrable() const;
    // Opens the GS event trace when it is due, with a local-memory image taken through the bridge.
    // The caller holds the call lock.
    void maybeOpenTraceLocked(const std::uint64_t* registers);
    bool vsyncDeferred(const std::uint64_t* registers, std::uint64_t field, std::uint32_t parity,
                       RegisterCallback callback, std::string* error);

    std::uint64_t ownerPost(std::function<void()> work, std::uint64_t bytes, std::uint64_t units);
    void ownerWait(std::uint64_t sequence);
    void ownerFence();

    EpochHistory epochHistory() const;

    // Field transitions completed so far; read without the mutex.
    std::atomic<std::uint64_t> completedFields{0};
    // The host's hardware thread count, for the software rasteriser's default; replaceable in tests.
    unsigned (*hardwareThreads)() = nullptr;

private:
    struct CallLock;

    void shutdownUnlocked();
    bool loadBridgeWith(const InitializeOptions& options, std::string* error);
    void flushSplitBatchLocked();
    void appendToSplitBatch(std::uint32_t path, const std::uint8_t* data, std::uint32_t size);
    void closeEpoch(std::uint64_t field, std::uint32_t parity);
    void countSubmit(std::uint32_t path, std::uint32_t size);
    std::pair<std::uint64_t, std::uint64_t> produce(std::uint64_t kind, std::uint64_t value, const void* data,
                                                    std::uint64_t bytes);
    template <class F>
    int callBridge(F&& call);

    std::unique_ptr<jxo::gs::Worker> gsWorker;
    std::unique_ptr<jxo::gs::Worker> vuWorker;
    ReadbackSink vuReadbackSink;
    SplitBatch splitBatch;

    decltype(&jxo_wexlo_gs_bridge_owner_command) ownerCommand = nullptr;
    decltype(&jxo_wexlo_gs_bridge_pump_main_thread) pumpMainThread = nullptr;

    bool workerModeFlag = false;
    bool verify = false;
    std::uint64_t producedCommands = 0;
    std::uint64_t consumedCommands = 0;
    std::uint64_t producerDigest = kFnvOffsetBasis;
    std::uint64_t consumerDigest = kFnvOffsetBasis;

    std::unique_ptr<jxo::resource_package::Package> package;
    JxoWexloGsBridge* handle = nullptr;

    // The fourteen always-bound entry points, then the four of worker mode.
    struct EntryPoints {
        decltype(&jxo_wexlo_gs_bridge_create) create = nullptr;
        decltype(&jxo_wexlo_gs_bridge_destroy) destroy = nullptr;
        decltype(&jxo_wexlo_gs_bridge_submit) submit = nullptr;
        decltype(&jxo_wexlo_gs_bridge_vsync) vsync = nullptr;
        decltype(&jxo_wexlo_gs_bridge_snapshot) snapshot = nullptr;
        decltype(&jxo_wexlo_gs_bridge_resize) resize = nullptr;
        decltype(&jxo_wexlo_gs_bridge_capture) capture = nullptr;
        decltype(&jxo_wexlo_gs_bridge_get_stats) getStats = nullptr;
        decltype(&jxo_wexlo_gs_bridge_readback) readback = nullptr;
        decltype(&jxo_wexlo_gs_bridge_reset_gs) resetGs = nullptr;
        decltype(&jxo_wexlo_gs_bridge_read_local_memory) readLocalMemory = nullptr;
        decltype(&jxo_wexlo_gs_bridge_snapshot_local_memory) snapshotLocalMemory = nullptr;
        decltype(&jxo_wexlo_gs_bridge_restore_local_memory) restoreLocalMemory = nullptr;
        decltype(&jxo_wexlo_gs_bridge_version) version = nullptr;
        decltype(&jxo_wexlo_gs_bridge_owner_thread_init) ownerThreadInit = nullptr;
        decltype(&jxo_wexlo_gs_bridge_prepare_owner_surface) prepareOwnerSurface = nullptr;
    };
    EntryPoints fn;

    std::uint32_t selectedRenderMode = JXO_WEXLO_GS_BRIDGE_RENDER_MODE_FIELD;
    std::uint32_t renderModeMask = JXO_WEXLO_GS_BRIDGE_RENDER_MODES_FIELD;
    std::string rendererName;
    std::uint32_t capabilityFlags = 0;
    std::uint32_t selectedPresentationMode = JXO_WEXLO_GS_BRIDGE_PRESENTATION_NONE;
    std::thread::id surfaceThread{};

    FieldEpoch currentEpoch;
    std::vector<FieldEpoch> ring;
    std::size_t ringHead = 0;
    std::size_t ringCount = 0;
    std::uint64_t ringRetainedTotal = 0;
    std::uint64_t ringOverwritten = 0;
    std::uint64_t nextEpochId = 1;
    std::uint64_t nextBoundaryId = 1;
    std::uint64_t lastField = 0;
    std::uint32_t lastParity = 0;
    bool haveLastField = false;
    std::uint64_t nextCaptureId = 1;
    std::uint64_t stageDumpLast[6] = {0, 0, 0, 0, 0, 0};

    std::atomic<bool> activeFlag{false};
    mutable std::mutex mutex;
};

// The renderer kind the bridge reported when it was created; 0 while none is active.
std::uint32_t activeRendererKind();

// The renderer the game process asks the bridge for: the one JXO_WEXLO_GS_RENDERER names when it is set
// and not empty, else `preferred`. A word that names no renderer of this platform is passed on as
// JXO_WEXLO_GS_BRIDGE_RENDERER_FROM_ENVIRONMENT, so that the bridge refuses it with its own text.
std::uint32_t chooseRendererKind(std::uint32_t preferred);

} // namespace jxo::gsbackend
