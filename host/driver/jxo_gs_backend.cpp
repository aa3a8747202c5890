/*
 * Carries GS packets and field transitions from the emulated side to a renderer library loaded
 * through a C interface, and keeps a ring of per-field totals. The library runs on the calling
 * thread or on one owner thread; a second, optional worker batches its packets before they reach
 * that owner. Public calls take the mutex, check that the bridge is active, then go through the
 * owner, which itself never locks. Work must be queued in stream order, so an open batch is
 * flushed before other work from its thread. Teardown therefore stops the batching worker first,
 * then the owner, and releases the package last.
 */
#include "jxo_gs_backend.h"

#include "host/jxo_gs_trace.h"
#include "host/jxo_gs_worker.h"
#include "host/jxo_resource_package.h"
#include "platform/leak_check_pause.h"
#include "platform/fp_control.h"
#include "runtime/switches/ps2_env.h"
#include "runtime/switches/ps2_gs_diagnostics.h"
#include "common/Fnv1a.h"

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace jxo::gsbackend {
namespace {

// Compared for equality with what the loaded bridge reports, so a newer bridge is refused as
// firmly as an older one.
constexpr std::uint32_t kAbiVersion = 5;
constexpr std::uint32_t kErrorSize = 512;
// A split batch is handed over when it reaches either limit, 262144 bytes or 64 packets, whichever
// comes first. Raising them means fewer owner jobs but a longer time before the owner sees the
// packets and the read-back sink is called.
constexpr std::uint64_t kSplitFlushBytes = 262144;
constexpr std::size_t kSplitFlushPackets = 64;
// 19 registers of 8 bytes, 152 in all: the amount copied from the caller for a field, so a caller
// must pass at least 19 words.
constexpr std::uint64_t kRegisterBlockBytes = 19 * sizeof(std::uint64_t);
constexpr std::uint32_t kLocalMemoryBytes = 4194304;
constexpr const char* kNotActive = "WEXLO GS bridge is not active";

// Kept at file scope so that it can be read without a Backend or its mutex. It is 0 whenever no
// bridge is loaded.
std::atomic<std::uint32_t> s_activeRendererKind{0};
std::atomic<bool> s_fieldPathAnnounced{false};

// Zeroed on construction, so a bridge call that fails without writing a reason leaves an empty
// string, which bridgeError then omits.
struct ErrorBuffer {
    char text[kErrorSize];
    ErrorBuffer() { std::memset(text, 0, sizeof text); }
};

// Returns false on every path, so a refusal can be written as a single return statement. A null
// error pointer only drops the text.
bool setError(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
    return false;
}

// With the operation "vsync" and the buffer "bad field" this gives "vsync failed: bad field"; with
// an empty or null buffer it gives "vsync failed".
std::string bridgeError(const char* operation, const char* buffer)
{
    std::string text = std::string(operation) + " failed";
    if (buffer && buffer[0] != '\0')
        text.append(": ").append(buffer);
    return text;
}

bool verbose()
{
    static const bool on = [] {
        const char* v = jxo::env::text("JXO_WEXLO_GS_DIAG", jxo::env::Lookup::Cached);
        return v && std::strcmp(v, "verbose") == 0;
    }();
    return on;
}

// The text is parsed as hexadecimal once per process. Zero means no override, and strtoull also
// returns zero for text without digits, so such a value leaves the game's PMODE in place.
std::uint64_t forcedPmode()
{
    static const std::uint64_t value = [] {
        const char* v = jxo::env::text("JXO_GS_FORCE_PMODE", jxo::env::Lookup::Cached);
        if (!v || !*v)
            return std::uint64_t{0};
        return static_cast<std::uint64_t>(std::strtoull(v, nullptr, 16));
    }();
    return value;
}

unsigned defaultHardwareThreads() { return std::thread::hardware_concurrency(); }

// Runs each owner job inside the library's owner command; the C frames in between never see an
// exception.
struct OwnerContext {
    // Borrowed from the runner, whose stack frame outlives the owner command that uses it.
    jxo::gs::Worker::Job* job = nullptr;
    std::exception_ptr failure;
};

// An exception must not unwind through the library's C frames, so it is parked in the context here
// and thrown again by the runner once the command has returned.
extern "C" void ownerTrampoline(void* user)
{
    auto* context = static_cast<OwnerContext*>(user);
    try {
        (*context->job)();
    } catch (...) {
        context->failure = std::current_exception();
    }
}

} // namespace

// Chains one command onto a running digest. The length is folded in as well as the bytes, so
// moving a boundary between two packets changes the result even if the joined bytes are the same.
// A packet with kind 1, path 2 and 16 bytes folds 24 bytes of header words and then its 16 bytes
// of payload. With null data only the three words count.
std::uint64_t workerDigest(std::uint64_t h, std::uint64_t kind, std::uint64_t value, const void* data,
                           std::uint64_t bytes)
{
    // The three words little-endian, byte by byte, then the bytes.
    auto fold = [&](std::uint64_t word) {
        for (int i = 0; i < 8; ++i)
            h = Fnv1a::Step64(h, (word >> (8 * i)) & 0xFF);
    };
    fold(kind);
    fold(value);
    fold(bytes);
    return data ? Fnv1a::Hash64(data, bytes, h) : h;
}

// A valid number is taken as it stands, including 0; 4294967296 does not fit and is reported,
// after which the default applies. The default is 3 threads from 6 hardware threads upwards and 2
// below that, which also covers a hardware count of 0, the standard library's answer when it
// cannot tell.
std::uint32_t softwareThreadCount(const char* text, unsigned hardwareThreads)
{
    if (text) {
        std::uint64_t value = 0;
        if (jxo::env::wholeDecimal(text, value) && value <= 4294967295ull)
            return static_cast<std::uint32_t>(value);
        std::fprintf(stderr, "[gs-backend] ignoring invalid JXO_WEXLO_GS_SW_THREADS=%s (expected 0..%u)\n", text,
                     4294967295u);
    }
    return hardwareThreads >= 6 ? 3u : 2u;
}

// ---------------------------------------------------------------------------------------------
// The thread rule: on the GS owner thread nothing is locked; elsewhere the mutex is taken (its
// contended wait counted as lock time under the cadence diagnostics).

struct Backend::CallLock {
    // Stays empty on the owner thread, in which case its destructor releases nothing.
    std::unique_lock<std::mutex> lock;
    explicit CallLock(const Backend& backend)
    {
        // A caller on another thread holds the mutex while it waits for its owner job. If that job
        // came back into the backend and locked, both threads would wait for each other. The owner
        // may go ahead without the lock because it runs on behalf of that caller.
        if (backend.onOwnerThread())
            return;
        // Trying first keeps the clock out of the uncontended case: time is read only if the mutex
        // is already taken and the diagnostics are on.
        lock = std::unique_lock<std::mutex>(backend.mutex, std::try_to_lock);
        if (lock.owns_lock())
            return;
        if (jxo::cadence::enabled()) {
            const std::uint64_t start = jxo::cadence::nowNs();
            lock.lock();
            jxo::cadence::t_gsLockNs += jxo::cadence::nowNs() - start;
        } else {
            lock.lock();
        }
    }
};

// Runs a bridge call where the bridge lives: directly when there is no worker or this already is
// the owner, otherwise as an owner job whose int result is handed back. The caller must hold a
// CallLock. On the split thread the open batch is queued first, so that a read-back, snapshot or
// resize sees the effect of packets submitted before it. The calls passed in hold pointers to the
// caller's locals, which is sound because invoke returns only with the job's result.
template <class F>
int Backend::callBridge(F&& call)
{
    if (!gsWorker || onOwnerThread())
        return call();
    flushSplitBatchLocked();
    return gsWorker->invoke(std::forward<F>(call), 0, 0);
}

// The ring gets its full size here, so the epoch code can index it modulo kEpochRingSize without
// growing it. The thread-count function is a pointer so that it can be replaced.
Backend::Backend() : hardwareThreads(&defaultHardwareThreads), ring(kEpochRingSize) {}

// An exception cannot leave a destructor, so a failed teardown is reported and ends the process
// rather than leaving threads with a pointer to a dead object.
Backend::~Backend()
{
    try {
        shutdown();
    } catch (...) {
        std::fprintf(stderr, "[gs-backend] teardown failed\n");
        std::terminate();
    }
}

// Acquire pairs with the release store at the end of loading: a thread that sees true here also
// sees the handle and entry points written before it.
bool Backend::active() const { return activeFlag.load(std::memory_order_acquire); }

std::uint32_t Backend::renderMode() const
{
    if (active())
        return JXO_WEXLO_GS_BRIDGE_RENDER_MODE_FIELD;
    return selectedRenderMode;
}

std::uint32_t Backend::presentationMode() const { return selectedPresentationMode; }

bool Backend::workerMode() const { return gsWorker != nullptr; }

bool Backend::onOwnerThread() const { return gsWorker && jxo::gs::Worker::tCurrent() == gsWorker.get(); }

// Only the thread for which this is true touches the open split batch while the split worker runs;
// each function that reads or fills the batch checks it first.
bool Backend::onSplitThread() const { return vuWorker && jxo::gs::Worker::tCurrent() == vuWorker.get(); }

std::uint32_t activeRendererKind() { return s_activeRendererKind.load(std::memory_order_acquire); }

// A non-empty environment setting wins over the caller's preference. The name is resolved by the
// bridge's own lookup, not by a table here.
std::uint32_t chooseRendererKind(std::uint32_t preferred)
{
    const char* named = jxo::env::text("JXO_WEXLO_GS_RENDERER");
    if (!named || !*named)
        return preferred;
    return jxo_wexlo_gs_bridge_renderer_named(named);
}

// ---------------------------------------------------------------------------------------------
// Start-up and teardown

void Backend::shutdown()
{
    // Owner-stream work still queued on the split worker may submit packets, which takes the mutex:
    // let it finish before the teardown holds the mutex and joins that worker.
    if (vuWorker && !onSplitThread()) {
        try {
            vuWorker->wait(vuWorker->counters().submitted);
        } catch (...) {
            // Reported by the teardown's stop.
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    shutdownUnlocked();
}

// Expects the mutex to be held and copes with any half-built state, since each failure exit of the
// loader comes through here. It can run again on an empty backend without effect beyond resetting
// fields.
void Backend::shutdownUnlocked()
{
    // Cleared before anything is taken down, so that a call which arrives later is refused instead
    // of reaching a handle about to be destroyed.
    activeFlag.store(false, std::memory_order_release);

    // The split worker goes first because its jobs queue work on the GS worker; in the other order
    // a late batch would meet a worker that has stopped accepting.
    if (vuWorker) {
        try {
            vuWorker->stop();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[vu1-worker] shutdown after failure: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "[vu1-worker] shutdown after failure: %s\n", "unknown exception");
        }
        const jxo::gs::Worker::Counters c = vuWorker->counters();
        std::fprintf(stderr, "[vu1-worker] completed=%llu submitted=%llu hwm_bytes=%zu hwm_commands=%zu failed=%d\n",
                     static_cast<unsigned long long>(c.completed), static_cast<unsigned long long>(c.submitted),
                     static_cast<std::size_t>(c.hwmBytes), static_cast<std::size_t>(c.hwmJobs), c.failed ? 1 : 0);
        vuWorker.reset();
        vuReadbackSink = nullptr;
        // Packets still in the open batch are dropped here, so they cannot leak into a bridge
        // opened later by initialize.
        splitBatch = SplitBatch{};
    }

    if (gsWorker) {
        gsWorker->stopAccepting();
        // The exit task destroys the handle on the owner; the library may dispatch to the main
        // thread while it does, so this thread keeps its run loop turning.
        while (!gsWorker->counters().exited) {
            // Without a pump function, or when the pump reports that it handled nothing, the
            // thread yields instead of spinning at full speed.
            if (!pumpMainThread || pumpMainThread() == 0)
                std::this_thread::yield();
        }
        try {
            gsWorker->stop();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[gs-worker] shutdown after failure: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "[gs-worker] shutdown after failure: %s\n", "unknown exception");
        }
        const jxo::gs::Worker::Counters c = gsWorker->counters();
        std::fprintf(stderr,
                     "[gs-worker] completed=%llu submitted=%llu fields=%llu/%llu hwm_bytes=%zu hwm_fields=%zu "
                     "hwm_commands=%zu backlog=%zu failed=%d\n",
                     static_cast<unsigned long long>(c.completed), static_cast<unsigned long long>(c.submitted),
                     static_cast<unsigned long long>(c.completedUnits), static_cast<unsigned long long>(c.totalUnits),
                     static_cast<std::size_t>(c.hwmBytes), static_cast<std::size_t>(c.hwmUnits),
                     static_cast<std::size_t>(c.hwmJobs), static_cast<std::size_t>(c.queuedJobs), c.failed ? 1 : 0);
        // Read only after the worker has stopped, when the owner can no longer change its side of
        // the totals. Both the count and the digest must agree: packets queued but never run show
        // up as a lower consumer count.
        if (verify) {
            const bool match = producedCommands == consumedCommands && producerDigest == consumerDigest;
            std::fprintf(stderr, "[gs-worker-verify] commands=%llu/%llu producer=%016llx consumer=%016llx match=%d\n",
                         static_cast<unsigned long long>(consumedCommands),
                         static_cast<unsigned long long>(producedCommands),
                         static_cast<unsigned long long>(producerDigest),
                         static_cast<unsigned long long>(consumerDigest), match ? 1 : 0);
        }
        gsWorker.reset();
    } else if (handle && fn.destroy) {
        fn.destroy(handle);
    }

    // The entry points and the handle are cleared only after the worker is gone, because its exit
    // task reads both to destroy the bridge. The package is released last of all, since these
    // pointers lead into the library it opened.
    ownerCommand = nullptr;
    pumpMainThread = nullptr;
    handle = nullptr;
    fn = EntryPoints{};
    renderModeMask = JXO_WEXLO_GS_BRIDGE_RENDER_MODES_FIELD;
    rendererName.clear();
    capabilityFlags = 0;
    selectedPresentationMode = JXO_WEXLO_GS_BRIDGE_PRESENTATION_NONE;
    // A default thread id equals that of no running thread, so resize refuses every caller until a
    // direct-presentation bridge is created again.
    surfaceThread = std::thread::id{};
    s_activeRendererKind.store(0, std::memory_order_release);

    package.reset();
}

// Starts from scratch whatever state the backend was in: the former bridge is torn down, the epoch
// ring emptied and the digests reset, and then the settings are read. The epoch, boundary and
// capture identifiers are not reset, so numbers handed out earlier do not come round again after a
// restart.
bool Backend::initialize(const InitializeOptions& options, std::string* error)
{
    // As in shutdown, queued split work may need the mutex to submit, so it is waited for before
    // the mutex is taken. Its failure is ignored here because that worker is about to be stopped
    // anyway.
    if (vuWorker && !onSplitThread()) {
        try {
            vuWorker->wait(vuWorker->counters().submitted);
        } catch (...) {
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    shutdownUnlocked();
    currentEpoch = FieldEpoch{};
    // Emptying the ring only needs head and count at 0; old records stay in the storage but are
    // out of reach, since readers go by the count.
    ringHead = ringCount = 0;
    ringRetainedTotal = ringOverwritten = 0;
    haveLastField = false;
    producedCommands = consumedCommands = 0;
    producerDigest = consumerDigest = kFnvOffsetBasis;

    // Unset, empty and "inline" all mean that the bridge runs on the calling thread; any other
    // word but "worker-sync" is refused.
    const char* execution = jxo::env::text("JXO_GS_EXECUTION");
    workerModeFlag = execution && std::strcmp(execution, "worker-sync") == 0;
    if (execution && *execution && std::strcmp(execution, "inline") != 0 && !workerModeFlag)
        return setError(error, "JXO_GS_EXECUTION must be inline or worker-sync (worker-async not yet qualified)");

    // Presence alone switches verification on, whatever the text says.
    verify = jxo::env::text("JXO_GS_WORKER_VERIFY") != nullptr;

    // Here an empty value is an error, unlike an empty execution or backend setting, which falls
    // back to the default.
    const char* mode = jxo::env::text("JXO_GS_RENDER_MODE");
    if (!mode || std::strcmp(mode, "field") == 0) {
        selectedRenderMode = JXO_WEXLO_GS_BRIDGE_RENDER_MODE_FIELD;
    } else if (std::strcmp(mode, "full") == 0) {
        selectedRenderMode = JXO_WEXLO_GS_BRIDGE_RENDER_MODE_FULL;
    } else {
        return setError(error, std::string("invalid JXO_GS_RENDER_MODE=") + (*mode ? mode : "<empty>")
                                   + " (expected field or full)");
    }
    jxo::gs::g_captureRenderMode.store(selectedRenderMode);

    renderModeMask = JXO_WEXLO_GS_BRIDGE_RENDER_MODES_FIELD;
    selectedPresentationMode = options.presentationMode;
    capabilityFlags = 0;

    const char* backend = jxo::env::text("JXO_GS_BACKEND");
    // The legacy choice succeeds without loading anything. The backend stays inactive, so submit,
    // vsync and the other bridge calls answer with the not-active error. Direct presentation and
    // full render mode depend on the bridge and are turned down first.
    if (backend && std::strcmp(backend, "legacy") == 0) {
        if (selectedPresentationMode == JXO_WEXLO_GS_BRIDGE_PRESENTATION_DIRECT)
            return setError(error, "direct GPU presentation requires the WEXLO bridge, not Legacy SW");
        if (selectedRenderMode == JXO_WEXLO_GS_BRIDGE_RENDER_MODE_FULL)
            return setError(error, "JXO_GS_RENDER_MODE=full is not implemented by Legacy SW backend");
        std::fprintf(stderr, "[gs-backend] selected legacy renderer (render mode=%s)\n", "field");
        return true;
    }
    if (backend && *backend && std::strcmp(backend, "wexlo") != 0)
        return setError(error, std::string("invalid JXO_GS_BACKEND=") + backend + " (expected legacy or wexlo)");

    // Whatever opening or binding throws is turned into an error text here, after the partly built
    // state, including a started worker, has been torn down.
    try {
        return loadBridgeWith(options, error);
    } catch (const std::exception& e) {
        shutdownUnlocked();
        return setError(error, std::string("cannot open source-derived WEXLO GS package: ") + e.what());
    }
}

// Opens the package, binds and checks the entry points, starts the owner thread if asked to,
// creates the bridge and then checks what it can do. The order matters: nothing is called before
// the pointers and the ABI number are checked, and the active flag is set last. Runs with the
// mutex held by initialize.
bool Backend::loadBridgeWith(const InitializeOptions& options, std::string* error)
{
    // The bridge keeps some objects for the life of the process in its own globals, all made while it is
    // loaded and created; once it is closed they are no leaks of ours (see LeakCheckPause).
    const LeakCheckPause creating;
    using jxo::resource_package::Package;
    package = std::make_unique<Package>(Package::Open(jxo::resource_package::jxo_resource_package_binding));
    package->open_bridge();

    // Takes the pointer type from the slot itself, so a symbol is cast to the type declared in the
    // entry-point table. That declaration has to match the library's signature, since the cast
    // checks nothing.
    auto bind = [this](auto& slot, const char* name, bool required) {
        using Pointer = std::remove_reference_t<decltype(slot)>;
        slot = reinterpret_cast<Pointer>(required ? package->symbol(name) : package->optional_symbol(name));
    };
    bind(fn.create, "jxo_wexlo_gs_bridge_create", true);
    bind(fn.destroy, "jxo_wexlo_gs_bridge_destroy", true);
    bind(fn.submit, "jxo_wexlo_gs_bridge_submit", true);
    bind(fn.vsync, "jxo_wexlo_gs_bridge_vsync", true);
    bind(fn.snapshot, "jxo_wexlo_gs_bridge_snapshot", true);
    bind(fn.resize, "jxo_wexlo_gs_bridge_resize", true);
    bind(fn.capture, "jxo_wexlo_gs_bridge_capture", true);
    bind(fn.getStats, "jxo_wexlo_gs_bridge_get_stats", true);
    bind(fn.readback, "jxo_wexlo_gs_bridge_readback", true);
    // Optional, and so left out of the null check below: code that uses it has to test the pointer
    // first.
    bind(fn.resetGs, "jxo_wexlo_gs_bridge_reset_gs", false);
    bind(fn.readLocalMemory, "jxo_wexlo_gs_bridge_read_local_memory", true);
    bind(fn.snapshotLocalMemory, "jxo_wexlo_gs_bridge_snapshot_local_memory", true);
    bind(fn.restoreLocalMemory, "jxo_wexlo_gs_bridge_restore_local_memory", true);
    bind(fn.version, "jxo_wexlo_gs_bridge_version", true);
    if (!fn.create || !fn.destroy || !fn.submit || !fn.vsync || !fn.snapshot || !fn.resize || !fn.capture
        || !fn.getStats || !fn.readback || !fn.readLocalMemory || !fn.snapshotLocalMemory || !fn.restoreLocalMemory
        || !fn.version) {
        shutdownUnlocked();
        return setError(error, "WEXLO GS bridge package has incompatible ABI");
    }

    // Only this call has been made into the library so far. The structures below are laid out for
    // one ABI number, so it must agree before any of them is passed.
    const std::uint32_t reported = fn.version();
    if (reported != kAbiVersion) {
        shutdownUnlocked();
        return setError(error, "WEXLO GS bridge package reports ABI v" + std::to_string(reported)
                                   + ", but JXO requires v" + std::to_string(kAbiVersion));
    }

    JxoWexloGsBridgeSurface surface{};
    surface.size = sizeof(JxoWexloGsBridgeSurface);
    // Kinds 1 to 4 pass through and anything else becomes 0; a kind of 7, for example, reaches the
    // bridge as 0.
    surface.kind = options.surface.kind >= 1 && options.surface.kind <= 4 ? options.surface.kind : 0;
    surface.flags = 0;
    // The valid flag is nested under direct presentation, so a usable surface is not announced to
    // a bridge that is not asked to present to it.
    if (options.presentationMode == JXO_WEXLO_GS_BRIDGE_PRESENTATION_DIRECT) {
        surface.flags |= JXO_WEXLO_GS_BRIDGE_SURFACE_DIRECT_PRESENTATION;
        if (options.surface.valid)
            surface.flags |= JXO_WEXLO_GS_BRIDGE_SURFACE_VALID;
    }
    surface.native_view = options.surface.view;
    surface.native_layer = options.surface.layer;
    surface.width = options.surface.pixelWidth;
    surface.height = options.surface.pixelHeight;
    surface.scale = options.surface.scale;

    ErrorBuffer buffer;
    if (workerModeFlag) {
        bind(ownerCommand, "jxo_wexlo_gs_bridge_owner_command", false);
        bind(pumpMainThread, "jxo_wexlo_gs_bridge_pump_main_thread", false);
        bind(fn.ownerThreadInit, "jxo_wexlo_gs_bridge_owner_thread_init", false);
        bind(fn.prepareOwnerSurface, "jxo_wexlo_gs_bridge_prepare_owner_surface", false);
        // The tests run left to right, and prepareOwnerSurface is called only once all four
        // symbols and direct presentation are confirmed. It runs on this thread, before the owner
        // thread exists. If a symbol or the mode is what failed, the message ends with an empty
        // reason.
        if (!ownerCommand || !pumpMainThread || !fn.ownerThreadInit || !fn.prepareOwnerSurface
            || selectedPresentationMode != JXO_WEXLO_GS_BRIDGE_PRESENTATION_DIRECT
            || fn.prepareOwnerSurface(&surface, buffer.text, kErrorSize) == 0) {
            shutdownUnlocked();
            return setError(error, std::string("GS worker requires owner-capable bridge and main-thread SDL surface: ")
                                       + buffer.text);
        }
        auto command = ownerCommand;
        // Wraps each owner job in the library's own command. The function pointer is captured by
        // value, so the runner does not depend on the member, which teardown clears. A failure is
        // thrown again after the command has returned and so reaches the worker as the job's own.
        auto runner = [command](jxo::gs::Worker::Job& job) {
            OwnerContext context;
            context.job = &job;
            command(&ownerTrampoline, &context);
            if (context.failure)
                std::rethrow_exception(context.failure);
        };
        // Reads the handle when it runs, not when it is made: the handle is still null at this
        // point and is filled in after creation. If creation fails there is nothing to destroy.
        auto exitTask = [this] {
            if (handle)
                fn.destroy(handle);
        };
        jxo::gs::Worker::Limits limits;
        limits.maxBytes = kWorkerMaxBytes;
        limits.maxUnits = 2;
        limits.maxJobs = 4096;
        limits.measureWaits = false;
        limits.label = "jxo-gs-owner";
        gsWorker = std::make_unique<jxo::gs::Worker>(limits, runner, exitTask);
        // The thread's own set-up must have finished before the create job runs on it, hence the
        // waiting form.
        auto init = fn.ownerThreadInit;
        gsWorker->invoke([init] { init(); }, 0, 0);
    }

    JxoWexloGsBridgeConfig config{};
    config.size = sizeof(JxoWexloGsBridgeConfig);
    config.frame_width = options.width;
    config.frame_height = options.height;
    config.sw_threads = softwareThreadCount(jxo::env::text("JXO_WEXLO_GS_SW_THREADS"),
                                            hardwareThreads ? hardwareThreads() : defaultHardwareThreads());
    config.render_mode = selectedRenderMode;
    config.presentation_mode = options.presentationMode == JXO_WEXLO_GS_BRIDGE_PRESENTATION_DIRECT
                                   ? JXO_WEXLO_GS_BRIDGE_PRESENTATION_DIRECT
                                   : JXO_WEXLO_GS_BRIDGE_PRESENTATION_NONE;
    config.renderer_kind = options.rendererKind;
    config.reserved = 0;
    config.surface = surface;
    JxoWexloGsBridgeCapabilities caps{};
    caps.size = sizeof(JxoWexloGsBridgeCapabilities);

    auto create = fn.create;
    if (!gsWorker) {
        handle = create(&config, &caps, buffer.text, kErrorSize);
    } else {
        // Creation is submitted rather than invoked because the library may need this thread's run
        // loop while the owner creates it; a plain blocking wait could leave each waiting for the
        // other. The job writes to locals of this function by reference, so the function must not
        // go on until the job has completed or failed.
        JxoWexloGsBridge* created = nullptr;
        const std::uint64_t sequence = gsWorker->submit(
            [&created, create, &config, &caps, &buffer] {
                const LeakCheckPause creatingOnOwner;
                created = create(&config, &caps, buffer.text, kErrorSize);
            },
            0, 0);
        for (;;) {
            const jxo::gs::Worker::Counters c = gsWorker->counters();
            // Testing for failure as well keeps the loop from turning forever if the job throws;
            // the wait below then brings the failure out.
            if (c.completed >= sequence || c.failed)
                break;
            if (pumpMainThread() == 0)
                std::this_thread::yield();
        }
        gsWorker->wait(sequence);
        handle = created;
    }

    // The capabilities are read only if the structure's size still covers every field known here;
    // otherwise the defaults set by initialize stand, which are field mode and no flags.
    if (caps.size >= sizeof(JxoWexloGsBridgeCapabilities)) {
        renderModeMask = caps.render_modes;
        rendererName = caps.renderer_name ? caps.renderer_name : "WEXLO";
        capabilityFlags = caps.flags;
        s_activeRendererKind.store(caps.renderer_kind, std::memory_order_release);
    }
    if (!handle) {
        // The text is put together before the teardown and returned after it. The renderer kind
        // stored just above goes back to 0 in that teardown.
        const std::string message = "WEXLO GS bridge package " + bridgeError("create", buffer.text);
        shutdownUnlocked();
        return setError(error, message);
    }
    if (selectedPresentationMode == JXO_WEXLO_GS_BRIDGE_PRESENTATION_DIRECT) {
        if ((capabilityFlags & JXO_WEXLO_GS_BRIDGE_CAP_DIRECT_PRESENTATION) == 0) {
            shutdownUnlocked();
            return setError(error, "direct GPU presentation was requested but the WEXLO bridge did not prove support");
        }
        // The thread that opens the bridge is taken as the owner of the native surface; resize
        // accepts calls from no other.
        surfaceThread = std::this_thread::get_id();
    }
    const char* modeWord = selectedRenderMode == JXO_WEXLO_GS_BRIDGE_RENDER_MODE_FULL ? "full" : "field";
    // The mask has one bit per render mode, at the position of the mode's number: a mode numbered
    // 1 needs the bit with value 2.
    if ((renderModeMask & (1u << selectedRenderMode)) == 0) {
        // Has to be built before the teardown, which clears the renderer name used in it.
        const std::string message =
            std::string("JXO_GS_RENDER_MODE=") + modeWord + " is not implemented by " + rendererName + " backend";
        shutdownUnlocked();
        return setError(error, message);
    }
    // Comes last, with release order, so that no thread can see the backend as active while the
    // handle, the capabilities or the surface thread are still being filled in.
    activeFlag.store(true, std::memory_order_release);
    std::fprintf(stderr, "[gs-backend] selected %s package bridge: \"%s\" (execution=%s, ABI v%u, render mode=%s)\n",
                 rendererName.c_str(), package->bridge_path().c_str(), gsWorker ? "worker-sync" : "inline", kAbiVersion,
                 modeWord);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Packets, field transitions and read-back

std::pair<std::uint64_t, std::uint64_t> Backend::produce(std::uint64_t kind, std::uint64_t value, const void* data,
                                                         std::uint64_t bytes)
{
    producerDigest = workerDigest(producerDigest, kind, value, data, bytes);
    ++producedCommands;
    return {producedCommands, producerDigest};
}

// The owner's counterpart of produce. A number of 0 is skipped. Otherwise the command must be the
// next in sequence and must bring the digest to the expected value; since digests are chained, a
// single altered byte is caught at its own packet. A mismatch is thrown, which fails the owner
// job.
void Backend::verifyConsume(std::uint64_t number, std::uint64_t expected, std::uint64_t kind, std::uint64_t value,
                            const void* data, std::uint64_t bytes)
{
    if (number == 0)
        return;
    ++consumedCommands;
    if (consumedCommands != number)
        throw std::runtime_error("GS worker verification command order mismatch");
    consumerDigest = workerDigest(consumerDigest, kind, value, data, bytes);
    if (consumerDigest != expected)
        throw std::runtime_error("GS worker verification payload/field mismatch");
}

// The path must already be checked as 1 to 3, since path minus 1 indexes the per-path totals. The
// totals belong to the field still open and move to the ring when it closes.
void Backend::countSubmit(std::uint32_t path, std::uint32_t size)
{
    currentEpoch.submits += 1;
    currentEpoch.bytes += size;
    currentEpoch.pathPackets[path - 1] += 1;
    currentEpoch.pathBytes[path - 1] += size;
}

// Sends one GIF packet. On the split thread it is only copied into the open batch, so true means
// accepted and a bridge failure appears later as a failed owner job. Elsewhere the call waits for
// the bridge's answer and reports it here.
bool Backend::submit(std::uint32_t path, const std::uint8_t* data, std::uint32_t size, std::string* error)
{
    const bool cadence = jxo::cadence::enabled();
    const std::uint64_t start = cadence ? jxo::cadence::nowNs() : 0;
    // Charges time and size in its destructor, so refused packets count as well. It is declared
    // before the lock and so destroyed after it, which puts the wait for the mutex inside the
    // measured time.
    struct CadenceCharge {
        bool on;
        std::uint64_t start;
        std::uint32_t size;
        ~CadenceCharge()
        {
            if (!on)
                return;
            jxo::cadence::t_gsNs += jxo::cadence::nowNs() - start;
            jxo::cadence::t_gifPackets += 1;
            jxo::cadence::t_gifBytes += size;
        }
    } charge{cadence, start, size};
    jxo::guesttrace::g_gsSubmits.fetch_add(1, std::memory_order_relaxed);
    jxo::guesttrace::g_gsBytes.fetch_add(size, std::memory_order_relaxed);
    (void)jxo::gifguard::checkSpan("seam", path, data, size);

    CallLock lock(*this);
    if (!active())
        return setError(error, kNotActive);
    // GIF data comes in units of 16 bytes: 48 is accepted and 40 is refused. An empty packet may
    // have a null pointer, but a null pointer with a size is an error.
    if ((!data && size != 0) || path < 1 || path > 3 || (size % 16) != 0)
        return setError(error, "invalid post-arbitration GIF packet for WEXLO GS bridge");
    if (verbose())
        std::fprintf(stderr, "[gs-backend:submit] begin path=%u bytes=%u\n", path, size);
    // The trace is opened before the packet is recorded or sent, so its starting memory image does
    // not yet contain the effect of the first packet in it.
    if (jxo::gstrace::attention()) {
        maybeOpenTraceLocked(nullptr);
        jxo::gstrace::recordPacket(path, data, size);
    }

    if (onSplitThread()) {
        if (size > kWorkerMaxBytes)
            return setError(error, "GS worker packet exceeds 16 MiB capacity");
        appendToSplitBatch(path, data, size);
    } else {
        int result = 0;
        ErrorBuffer buffer;
        if (!gsWorker || onOwnerThread()) {
            result = fn.submit(handle, path, data, size, buffer.text, kErrorSize);
        } else {
            if (size > kWorkerMaxBytes)
                return setError(error, "GS worker packet exceeds 16 MiB capacity");
            // The bytes are copied before they are queued, so the job and the verification digest
            // work on memory that the caller cannot change or free meanwhile.
            auto payload = std::make_shared<std::vector<std::uint8_t>>(data, data + size);
            std::pair<std::uint64_t, std::uint64_t> number{0, 0};
            if (verify)
                number = produce(1, path, payload->data(), size);
            auto call = fn.submit;
            JxoWexloGsBridge* h = handle;
            char* text = buffer.text;
            result = gsWorker->invoke(
                [this, payload, number, call, h, path, text] {
                    verifyConsume(number.first, number.second, 1, path, payload->data(), payload->size());
                    return call(h, path, payload->empty() ? nullptr : payload->data(),
                                static_cast<std::uint32_t>(payload->size()), text, kErrorSize);
                },
                size, 0);
        }
        if (result == 0)
            return setError(error, bridgeError("submit", buffer.text));
    }
    // Reached only by packets that were accepted; for the split thread that means batched, not yet
    // drawn.
    countSubmit(path, size);
    if (verbose())
        std::fprintf(stderr, "[gs-backend:submit] end path=%u bytes=%u\n", path, size);
    return true;
}

bool Backend::vsync(const std::uint64_t* registers, std::uint64_t field, std::uint32_t parity, std::string* error)
{
    return fieldTransition(registers, field, parity, nullptr, error);
}

// Closes the open epoch: it gets its identifiers, goes into the ring, and a blank one takes its
// place. Until the ring is full, records are added behind the last one; after that the oldest is
// replaced and the head moves on. In a ring of 4 with the head at 0, a fifth field lands in slot 0
// and the head becomes 1, so slot 1 is then the oldest.
void Backend::closeEpoch(std::uint64_t field, std::uint32_t parity)
{
    currentEpoch.field = field;
    currentEpoch.epochId = nextEpochId++;
    currentEpoch.boundaryId = nextBoundaryId++;
    currentEpoch.parity = parity;
    if (ringCount < kEpochRingSize) {
        ring[(ringHead + ringCount) % kEpochRingSize] = currentEpoch;
        ++ringCount;
    } else {
        ring[ringHead] = currentEpoch;
        ringHead = (ringHead + 1) % kEpochRingSize;
        ++ringOverwritten;
    }
    ++ringRetainedTotal;
    completedFields.fetch_add(1, std::memory_order_acq_rel);
    currentEpoch = FieldEpoch{};
    lastField = field;
    lastParity = parity;
    haveLastField = true;
}

// Ends a field in one of two ways. With a callback and a worker it is queued and not waited for:
// the callback may still change the registers on the owner just before the bridge call. Otherwise
// the bridge is called and its result awaited.
bool Backend::fieldTransition(const std::uint64_t* registers, std::uint64_t field, std::uint32_t parity,
                              const RegisterCallback* callback, std::string* error)
{
    jxo::guesttrace::g_vsyncs.fetch_add(1, std::memory_order_relaxed);
    // Uses shared atomics where a packet's charge uses per-thread totals. Like that charge, it is
    // declared before the lock and covers every return.
    struct FieldCharge {
        bool on;
        std::uint64_t start;
        ~FieldCharge()
        {
            if (!on)
                return;
            jxo::cadence::g_fieldGsNs.fetch_add(jxo::cadence::nowNs() - start, std::memory_order_relaxed);
            jxo::cadence::g_fieldGsCalls.fetch_add(1, std::memory_order_relaxed);
        }
    } charge{jxo::cadence::enabled(), jxo::cadence::enabled() ? jxo::cadence::nowNs() : 0};

    CallLock lock(*this);
    // The split thread's open batch goes to the owner before the field.
    flushSplitBatchLocked();
    if (!active())
        return setError(error, kNotActive);
    if (!registers || parity >= 2)
        return setError(error, "invalid privileged GS snapshot or field parity for WEXLO GS bridge");
    // The identifiers are unsigned and count upwards, so 0 here means they have wrapped round.
    // Refusing is better than handing out a number twice.
    if (nextEpochId == 0 || nextBoundaryId == 0)
        return setError(error, "GuestFieldEpoch identifier space is exhausted");

    // Prints only when one of the six registers differs from the last line printed, so a still
    // display gives one line, not one per field. It comes before the forced PMODE is applied.
    if (jxo::env::text("JXO_GS_STAGE_DUMP")) {
        // PMODE, SMODE2, DISPFB1, DISPLAY1, DISPFB2, DISPLAY2 as the caller passed them.
        const std::uint64_t shown[6] = {registers[0], registers[2], registers[7],
                                        registers[8], registers[9], registers[10]};
        if (std::memcmp(shown, stageDumpLast, sizeof shown) != 0) {
            std::fprintf(stderr,
                         "[stage1:crtc] field=%llu PMODE=%016llx SMODE2=%016llx DISPFB1=%016llx DISPLAY1=%016llx "
                         "DISPFB2=%016llx DISPLAY2=%016llx\n",
                         static_cast<unsigned long long>(field), static_cast<unsigned long long>(shown[0]),
                         static_cast<unsigned long long>(shown[1]), static_cast<unsigned long long>(shown[2]),
                         static_cast<unsigned long long>(shown[3]), static_cast<unsigned long long>(shown[4]),
                         static_cast<unsigned long long>(shown[5]));
            std::memcpy(stageDumpLast, shown, sizeof shown);
        }
    }

    // Works on a copy, so the forced PMODE does not reach the caller's registers and a queued job
    // stays valid after the caller has moved on.
    std::array<std::uint64_t, 19> block;
    std::memcpy(block.data(), registers, kRegisterBlockBytes);
    if (const std::uint64_t pmode = forcedPmode(); pmode != 0)
        block[0] = pmode;

    if (verbose())
        std::fprintf(stderr, "[gs-backend:vsync] begin field=%llu parity=%u\n", static_cast<unsigned long long>(field),
                     parity);
    if (jxo::gstrace::attention()) {
        maybeOpenTraceLocked(block.data());
        jxo::gstrace::recordField(block.data(), field, parity);
    }

    auto call = fn.vsync;
    auto readbackCall = fn.readback;
    JxoWexloGsBridge* h = handle;
    // The job runs after every packet queued before it, so the callback sees the state at that
    // point in the stream. It is mutable because the callback writes to the job's own copy of the
    // registers. Failures are thrown, since no caller is left to take an error text, and the sink
    // is not called then.
    if (callback && *callback && gsWorker) {
        RegisterCallback hook = *callback;
        ReadbackSink sink = vuReadbackSink;
        gsWorker->submit(
            [this, block, field, parity, hook, call, readbackCall, h, sink]() mutable {
                verifyConsume(0, 0, 2 + parity, field, block.data(), kRegisterBlockBytes);
                hook(block.data());
                ErrorBuffer buffer;
                if (call(h, reinterpret_cast<const JxoWexloGsPrivilegedRegisters*>(block.data()), field, parity,
                         buffer.text, kErrorSize)
                    == 0)
                    throw std::runtime_error("WEXLO GS bridge field transition failed: "
                                             + bridgeError("vsync", buffer.text));
                std::uint64_t csr = 0, siglblid = 0;
                if (readbackCall(h, &csr, &siglblid, buffer.text, kErrorSize) == 0)
                    throw std::runtime_error("WEXLO GS bridge post-vsync readback failed: "
                                             + bridgeError("readback", buffer.text));
                // Runs on the owner thread after the field, so the values handed over already
                // include what the transition did to them.
                if (sink)
                    sink(csr, siglblid);
            },
            kRegisterBlockBytes, 2);
    } else {
        int result = 0;
        ErrorBuffer buffer;
        if (!gsWorker || onOwnerThread()) {
            result = call(h, reinterpret_cast<const JxoWexloGsPrivilegedRegisters*>(block.data()), field, parity,
                          buffer.text, kErrorSize);
        } else {
            std::pair<std::uint64_t, std::uint64_t> number{0, 0};
            // Kind 1 is a packet, while a field uses 2 or 3 according to its parity; a field that
            // reaches the owner with the wrong parity therefore changes the digest.
            if (verify)
                number = produce(2 + parity, field, block.data(), kRegisterBlockBytes);
            auto shared = std::make_shared<int>(0);
            char* text = buffer.text;
            gsWorker->wait(gsWorker->submit(
                [this, block, field, parity, number, call, h, shared, text] {
                    verifyConsume(number.first, number.second, 2 + parity, field, block.data(), kRegisterBlockBytes);
                    *shared = call(h, reinterpret_cast<const JxoWexloGsPrivilegedRegisters*>(block.data()), field,
                                   parity, text, kErrorSize);
                },
                kRegisterBlockBytes, 1));
            result = *shared;
        }
        if (result == 0)
            return setError(error, bridgeError("vsync", buffer.text));
    }

    // On the queued path this happens at queue time: the field counts as completed here although
    // the owner may not have run it yet. A failed waited call returns above and leaves the epoch
    // open, with its totals.
    closeEpoch(field, parity);
    // The exchange lets one caller through, so the line appears once per process even across
    // restarts of the backend.
    if (!s_fieldPathAnnounced.exchange(true))
        std::fprintf(stderr, "[m0r-runtime] field-mode path executed field=%llu parity=%u\n",
                     static_cast<unsigned long long>(field), parity);
    if (verbose())
        std::fprintf(stderr, "[gs-backend:vsync] end field=%llu parity=%u\n", static_cast<unsigned long long>(field),
                     parity);
    return true;
}

// Gets both values from the bridge as they are after all work queued ahead of the call. The trace
// records only a read-back that succeeded.
bool Backend::readback(std::uint64_t& csr, std::uint64_t& siglblid, std::string* error)
{
    CallLock lock(*this);
    if (!active())
        return setError(error, kNotActive);
    ErrorBuffer buffer;
    auto call = fn.readback;
    JxoWexloGsBridge* h = handle;
    std::uint64_t* c = &csr;
    std::uint64_t* s = &siglblid;
    char* text = buffer.text;
    if (callBridge([call, h, c, s, text] { return call(h, c, s, text, kErrorSize); }) == 0)
        return setError(error, bridgeError("readback", buffer.text));
    jxo::gstrace::recordReadback(csr, siglblid);
    return true;
}

// Returns a copy, oldest record first, so the caller can go through it without the lock. The epoch
// still open is given apart from the completed ones.
EpochHistory Backend::epochHistory() const
{
    CallLock lock(*this);
    EpochHistory history;
    history.retained.reserve(ringCount);
    for (std::size_t i = 0; i < ringCount; ++i)
        history.retained.push_back(ring[(ringHead + i) % kEpochRingSize]);
    history.current = currentEpoch;
    history.retainedTotal = ringRetainedTotal;
    history.overwritten = ringOverwritten;
    return history;
}

// ---------------------------------------------------------------------------------------------
// Capture, statistics, local memory and resize

bool Backend::capture(const CaptureTag& tag, CaptureResult& result, std::string* error)
{
    CallLock lock(*this);
    result = CaptureResult{};
    if (!active())
        return setError(error, kNotActive);
    if (nextCaptureId == 0)
        return setError(error, "diagnostic capture identifier space is exhausted");
    bool retained = false;
    std::uint64_t epochId = 0;
    // Goes from the oldest to the newest and stops at the first match, so if a field number occurs
    // twice the older epoch is reported.
    for (std::size_t i = 0; i < ringCount; ++i) {
        const FieldEpoch& record = ring[(ringHead + i) % kEpochRingSize];
        if (record.field == tag.field) {
            retained = true;
            epochId = record.epochId;
            break;
        }
    }
    // Field 0 is let through even if no record matches; the result then says it is not retained
    // and carries epoch 0.
    if (!retained && tag.field != 0)
        return setError(error, "diagnostic capture does not refer to a retained completed epoch");

    // The size members tell the bridge which layout the caller was built with, the nested frame
    // included, so each must be set before the call.
    BridgeCaptureRequest request{};
    request.size = sizeof request;
    request.tag = tag.tag;
    request.field = tag.field;
    request.present = tag.present;
    BridgeCaptureResult answer{};
    answer.size = sizeof answer;
    answer.frame.size = sizeof answer.frame;
    ErrorBuffer buffer;
    auto call = fn.capture;
    JxoWexloGsBridge* h = handle;
    BridgeCaptureRequest* rq = &request;
    BridgeCaptureResult* rs = &answer;
    char* text = buffer.text;
    if (callBridge([call, h, rq, rs, text] { return call(h, rq, rs, text, kErrorSize); }) == 0)
        return setError(error, bridgeError("diagnostic capture", buffer.text));
    // The bridge echoes the request, and a picture whose tag, field or present differs is refused
    // rather than passed off as the one asked for.
    if (answer.tag != request.tag || answer.field != request.field || answer.present != request.present)
        return setError(error, "WEXLO GS bridge returned a diagnostic capture for a different field/present boundary");
    const JxoWexloGsBridgeFrame& frame = answer.frame;
    // The comparison is done in 64 bits because width times 4 could overflow 32. A frame 640
    // pixels wide needs a stride of at least 2560 bytes.
    if (!frame.pixels || frame.width == 0 || frame.height == 0
        || static_cast<std::uint64_t>(frame.stride) < static_cast<std::uint64_t>(frame.width) * 4)
        return setError(error, "WEXLO GS bridge returned an invalid diagnostic capture");
    // Rows are packed while copying. With a width of 640 and a stride of 2816, each row gives 2560
    // bytes and the 256 bytes of padding are skipped, so the caller can take width times 4 as the
    // row length.
    const std::size_t row = static_cast<std::size_t>(frame.width) * 4;
    result.pixels.resize(row * frame.height);
    const auto* source = reinterpret_cast<const std::uint8_t*>(frame.pixels);
    for (std::uint32_t y = 0; y < frame.height; ++y)
        std::memcpy(result.pixels.data() + row * y, source + static_cast<std::size_t>(frame.stride) * y, row);
    result.tag = answer.tag;
    result.field = answer.field;
    result.present = answer.present;
    // A number is used up only by a capture that succeeded, so refusals leave no gaps.
    result.captureId = nextCaptureId++;
    result.retained = retained;
    result.epochId = epochId;
    result.frameSequence = frame.sequence;
    result.width = frame.width;
    result.height = frame.height;
    return true;
}

// Asks the bridge for its counters and copies them into the caller's own type. The statistics are
// cleared first, so after a failure they read as zero rather than as old values.
bool Backend::presentationStats(PresentationStats& stats, std::string* error)
{
    CallLock lock(*this);
    stats = PresentationStats{};
    if (!active())
        return setError(error, kNotActive);
    BridgeStats record{};
    record.size = sizeof record;
    ErrorBuffer buffer;
    auto call = fn.getStats;
    JxoWexloGsBridge* h = handle;
    BridgeStats* r = &record;
    char* text = buffer.text;
    if (callBridge([call, h, r, text] { return call(h, r, text, kErrorSize); }) == 0)
        return setError(error, bridgeError("presentation stats", buffer.text));
    stats.presented = record.presented;
    stats.directGpu = record.direct_gpu;
    stats.capturesRequested = record.captures_requested;
    stats.capturesCompleted = record.captures_completed;
    stats.syncReadbacks = record.sync_readbacks;
    stats.unexpectedReadbacks = record.unexpected_readbacks;
    stats.cpuWaits = record.cpu_waits;
    return true;
}

// Passes the transfer registers to the bridge unchanged; the destination must have room for the
// given number of bytes. The read is recorded before the call, so the trace shows it even if the
// bridge then refuses.
bool Backend::readLocalMemory(std::uint8_t* destination, std::uint32_t size, std::uint64_t bitbltbuf,
                              std::uint64_t trxpos, std::uint64_t trxreg, std::string* error)
{
    CallLock lock(*this);
    if (!active())
        return setError(error, kNotActive);
    if (size == 0)
        return setError(error, "WEXLO GS local-memory read requires a non-zero byte count");
    if (!destination)
        return setError(error, "WEXLO GS local-memory read has a null destination");
    jxo::gstrace::recordLocalMemoryRead(size, bitbltbuf, trxpos, trxreg);
    ErrorBuffer buffer;
    auto call = fn.readLocalMemory;
    JxoWexloGsBridge* h = handle;
    char* text = buffer.text;
    if (callBridge([=] { return call(h, destination, size, bitbltbuf, trxpos, trxreg, text, kErrorSize); }) == 0)
        return setError(error, bridgeError("local-memory read", buffer.text));
    return true;
}

// Needs the CallLock its callers hold. A packet passes null registers because none are known at
// that moment; a field passes its block. The snapshot goes through callBridge, so an open split
// batch is flushed and included in the image.
void Backend::maybeOpenTraceLocked(const std::uint64_t* registers)
{
    if (!jxo::gstrace::dueToOpen())
        return;
    // The trace starts with local memory as the bridge holds it; a failed snapshot gives no image.
    std::vector<std::uint8_t> image(kLocalMemoryBytes, 0);
    ErrorBuffer buffer;
    auto call = fn.snapshotLocalMemory;
    JxoWexloGsBridge* h = handle;
    std::uint8_t* destination = image.data();
    char* text = buffer.text;
    if (!call || callBridge([=] { return call(h, destination, kLocalMemoryBytes, text, kErrorSize); }) == 0)
        image.clear();
    jxo::gstrace::openWith(image, registers);
}

bool Backend::snapshotLocalMemory(std::vector<std::uint8_t>& bytes, std::string* error)
{
    CallLock lock(*this);
    if (!active())
        return setError(error, kNotActive);
    // Filled apart from the caller's vector and swapped in only on success, so a failed snapshot
    // leaves the caller's bytes as they were.
    std::vector<std::uint8_t> image(kLocalMemoryBytes, 0);
    jxo::gstrace::recordSnapshot();
    ErrorBuffer buffer;
    auto call = fn.snapshotLocalMemory;
    JxoWexloGsBridge* h = handle;
    std::uint8_t* destination = image.data();
    char* text = buffer.text;
    if (callBridge([=] { return call(h, destination, kLocalMemoryBytes, text, kErrorSize); }) == 0)
        return setError(error, bridgeError("local-memory snapshot", buffer.text));
    bytes.swap(image);
    return true;
}

bool Backend::restoreLocalMemory(const std::uint8_t* bytes, std::uint32_t size, std::string* error)
{
    CallLock lock(*this);
    if (!active())
        return setError(error, kNotActive);
    // Only a full image of exactly 4194304 bytes is accepted; a shorter one would make the bridge
    // read past the end, since the call below passes the fixed size.
    if (!bytes || size != kLocalMemoryBytes)
        return setError(error, "WEXLO GS local-memory restore requires a complete 4 MiB image");
    jxo::gstrace::recordRestore(bytes, size);
    ErrorBuffer buffer;
    auto call = fn.restoreLocalMemory;
    JxoWexloGsBridge* h = handle;
    char* text = buffer.text;
    if (callBridge([=] { return call(h, bytes, kLocalMemoryBytes, text, kErrorSize); }) == 0)
        return setError(error, bridgeError("local-memory restore", buffer.text));
    return true;
}

// Applies only to direct presentation and only on the thread that opened the bridge. With a worker
// the bridge call itself still runs on the owner.
bool Backend::resize(std::uint32_t pixelWidth, std::uint32_t pixelHeight, float scale, std::string* error)
{
    CallLock lock(*this);
    if (!active())
        return setError(error, kNotActive);
    if (selectedPresentationMode != JXO_WEXLO_GS_BRIDGE_PRESENTATION_DIRECT)
        return setError(error, "resize of a native presentation surface requires direct GPU mode");
    if (std::this_thread::get_id() != surfaceThread)
        return setError(error, "direct presentation resize must run on the thread which created the native surface");
    ErrorBuffer buffer;
    auto call = fn.resize;
    JxoWexloGsBridge* h = handle;
    char* text = buffer.text;
    if (callBridge([=] { return call(h, pixelWidth, pixelHeight, scale, text, kErrorSize); }) == 0)
        return setError(error, bridgeError("direct-present resize", buffer.text));
    return true;
}

// ---------------------------------------------------------------------------------------------
// The VU1 split worker and the owner stream

bool Backend::startVuSplit(ReadbackSink readbackSink, std::string* error)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!gsWorker)
        return setError(error, "JXO_VU1GS_SPLIT requires JXO_GS_EXECUTION=worker-sync");
    if (vuWorker)
        return true;
    if (!readbackSink)
        return setError(error, "JXO_VU1GS_SPLIT needs a readback sink");
    vuReadbackSink = std::move(readbackSink);
    jxo::gs::Worker::Limits limits;
    limits.maxBytes = kWorkerMaxBytes;
    limits.maxUnits = 2;
    limits.maxJobs = 4096;
    limits.measureWaits = false;
    limits.label = "jxo-vu1";
    vuWorker = std::make_unique<jxo::gs::Worker>(limits);
    return true;
}

// Runs on the split thread with the mutex held, for packets already checked against the worker's
// capacity. A packet that would push the batch over that capacity sends the batch off first. With
// packets of 100000 bytes, the third brings it to 300000, above the 262144 limit, and the batch
// goes out.
void Backend::appendToSplitBatch(std::uint32_t path, const std::uint8_t* data, std::uint32_t size)
{
    if (splitBatch.bytes.size() + size > kWorkerMaxBytes)
        flushSplitBatchLocked();
    SplitBatch::Packet packet;
    packet.path = path;
    packet.bytes = size;
    if (size != 0)
        splitBatch.bytes.insert(splitBatch.bytes.end(), data, data + size);
    splitBatch.packets.push_back(packet);
    if (splitBatch.packets.size() >= kSplitFlushPackets || splitBatch.bytes.size() >= kSplitFlushBytes)
        flushSplitBatchLocked();
}

// The form for callers that do not hold the mutex. The mutex is not recursive, so code already
// under a CallLock must use the locked form instead. The batch can be looked at before locking
// because the thread test comes first.
void Backend::flushSplitBatch()
{
    if (!onSplitThread() || splitBatch.packets.empty())
        return;
    std::lock_guard<std::mutex> lock(mutex);
    flushSplitBatchLocked();
}

void Backend::flushSplitBatchLocked()
{
    if (!onSplitThread() || splitBatch.packets.empty())
        return;
    // The batch moves into shared storage that lives as long as the job, and the member is reset
    // so that the next packet starts a fresh one.
    auto batch = std::make_shared<SplitBatch>(std::move(splitBatch));
    splitBatch = SplitBatch{};
    // Verification numbers the batch's packets as it is queued, under the mutex, so that the owner
    // consumes commands in the order they were numbered even when the guest side queues its own in
    // between; each packet carries the producer digest after it.
    if (verify) {
        std::size_t offset = 0;
        for (SplitBatch::Packet& packet : batch->packets) {
            const auto number =
                produce(1, packet.path, packet.bytes ? batch->bytes.data() + offset : nullptr, packet.bytes);
            packet.number = number.first;
            packet.digest = number.second;
            offset += packet.bytes;
        }
    }
    // Read here, on the split thread, and put in force around the owner's job, so the bridge
    // handles the packets under the floating-point settings that were current when they were
    // queued.
    const jxo::platform::FpControlWord control = jxo::platform::readFpControl();
    auto call = fn.submit;
    auto readbackCall = fn.readback;
    JxoWexloGsBridge* h = handle;
    ReadbackSink sink = vuReadbackSink;
    const std::uint64_t bytes = batch->bytes.size();
    gsWorker->submit(
        [this, batch, control, call, readbackCall, h, sink] {
            const jxo::platform::FpControlScope scope(control);
            // Payloads lie end to end, so the offset has to advance in step with the packets.
            // Packets of 32, 0 and 48 bytes start at 0, 32 and 32, and the empty one is passed as
            // null, just as it was when it was numbered.
            std::size_t offset = 0;
            ErrorBuffer buffer;
            for (const SplitBatch::Packet& packet : batch->packets) {
                const std::uint8_t* payload = packet.bytes ? batch->bytes.data() + offset : nullptr;
                verifyConsume(packet.number, packet.digest, 1, packet.path, payload, packet.bytes);
                if (call(h, packet.path, payload, packet.bytes, buffer.text, kErrorSize) == 0)
                    throw std::runtime_error("WEXLO GS bridge packet dispatch failed: "
                                             + bridgeError("submit", buffer.text));
                offset += packet.bytes;
            }
            // One read-back serves the whole batch, after its last packet. If a packet fails, the
            // job ends there and the sink gets nothing for that batch.
            std::uint64_t csr = 0, siglblid = 0;
            if (readbackCall(h, &csr, &siglblid, buffer.text, kErrorSize) == 0)
                throw std::runtime_error("WEXLO GS bridge readback failed: " + bridgeError("readback", buffer.text));
            sink(csr, siglblid);
        },
        bytes, 0);
}

// Lets split work wait until the owner has caught up with everything queued so far. The flush
// comes first, or the open batch would not be covered by the wait. The mutex is free again by the
// time the wait begins. On other threads this does nothing.
void Backend::drainGsFromVu()
{
    if (!onSplitThread())
        return;
    flushSplitBatch();
    gsWorker->wait(gsWorker->counters().submitted);
}

// A deferred field bypasses verification, as its job carries number 0, and the trace would record
// its registers before the callback has changed them. With verification on or a trace pending, the
// caller therefore has to use the waiting form.
bool Backend::fieldDeferrable() const { return onSplitThread() && !verify && !jxo::gstrace::enabledAndUnclosed(); }

bool Backend::vsyncDeferred(const std::uint64_t* registers, std::uint64_t field, std::uint32_t parity,
                            RegisterCallback callback, std::string* error)
{
    if (!callback || !fieldDeferrable())
        return setError(error, "WEXLO GS bridge field transition cannot be deferred here");
    return fieldTransition(registers, field, parity, &callback, error);
}

// Queues work in stream order and returns its sequence number. With the split worker running the
// work goes there, and the packets it submitted are flushed as its last step, so they are on the
// GS worker's queue before the job counts as complete. The number belongs to the worker that took
// the job.
std::uint64_t Backend::ownerPost(std::function<void()> work, std::uint64_t bytes, std::uint64_t units)
{
    if (!gsWorker)
        throw std::logic_error("GS owner stream requires JXO_GS_EXECUTION=worker-sync");
    if (vuWorker)
        return vuWorker->submit(
            [this, work = std::move(work)] {
                work();
                flushSplitBatch();
            },
            bytes, units);
    return gsWorker->submit(std::move(work), bytes, units);
}

// Takes a number from ownerPost. With the split worker, completion of the job only means that its
// packets are queued, so the GS worker is then waited for up to everything submitted by that time.
void Backend::ownerWait(std::uint64_t sequence)
{
    if (vuWorker) {
        vuWorker->wait(sequence);
        gsWorker->wait(gsWorker->counters().submitted);
    } else if (gsWorker) {
        gsWorker->wait(sequence);
    }
}

// The order is essential: split jobs add to the GS queue, so its submitted count is final for them
// only once the split worker has caught up. Reading that count first would miss their packets.
// Without workers there is nothing to wait for.
void Backend::ownerFence()
{
    if (vuWorker)
        vuWorker->wait(vuWorker->counters().submitted);
    if (gsWorker)
        gsWorker->wait(gsWorker->counters().submitted);
}

} // namespace jxo::gsbackend
