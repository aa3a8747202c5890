// The main program's driver of the graphics bridge library: loads and creates the bridge, hands it GIF
// packets and field ends (on the GS owner thread in worker mode), reads its status back, captures,
// resizes, and runs the owner stream and the split VU1 worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace jxo::gs {
class Worker;
}

namespace jxo::gsbackend {

// The drawable surface as the window layer reports it.
struct NativeSurface {
    std::uint32_t kind = 0; // 1 = a view with a Metal layer
    void* view = nullptr;
    void* layer = nullptr;
    std::uint32_t pixelWidth = 0;
    std::uint32_t pixelHeight = 0;
    float scale = 1.0f;
    bool valid = false;
};

struct InitializeOptions {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t rendererKind = 0;
    std::uint32_t presentationMode = 0; // 1 = direct GPU presentation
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
    std::uint64_t sequence = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels; // width x height x 4 bytes, RGBA, rows packed
};

class Backend {
public:
    Backend();
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    bool initialize(const InitializeOptions& options, std::string* error);
    void shutdown();

    bool active() const;
    std::uint32_t renderMode() const;
    std::int32_t presentationMode() const;

    bool submit(std::uint32_t path, const std::uint8_t* data, std::uint32_t size, std::string* error);
    bool readback(std::uint64_t& csr, std::uint64_t& siglblid, std::string* error);
    bool resize(std::uint32_t pixelWidth, std::uint32_t pixelHeight, float scale, std::string* error);
    bool readLocalMemory(std::uint8_t* destination, std::uint32_t size, std::uint64_t bitbltbuf, std::uint64_t trxpos,
                         std::uint64_t trxreg, std::string* error);
    bool snapshotLocalMemory(std::vector<std::uint8_t>& bytes, std::string* error);
    bool restoreLocalMemory(const std::uint8_t* bytes, std::uint32_t size, std::string* error);
    bool vsync(const std::uint64_t* registers, std::uint64_t field, std::uint32_t parity, std::string* error);
    bool fieldDeferrable() const;
    bool vsyncDeferred(const std::uint64_t* registers, std::uint64_t field, std::uint32_t parity,
                       std::function<void(std::uint64_t*)> completion, std::string* error);
    bool capture(const CaptureTag& tag, CaptureResult& result, std::string* error);
    bool presentationStats(PresentationStats& stats, std::string* error);

    std::uint64_t ownerPost(std::function<void()> job, std::uint64_t bytes, std::uint64_t value);
    void ownerWait(std::uint64_t sequence);
    void ownerFence();
    bool startVuSplit(std::function<void(std::uint64_t, std::uint64_t)> readbackSink, std::string* error);
    void drainGsFromVu();

    // The GS owner worker ("jxo-gs-owner"): non-null in worker execution (JXO_GS_EXECUTION=worker-sync).
    jxo::gs::Worker* gsWorker = nullptr;
    // The worker whose thread is the calling thread, if any (set by the worker on its own thread).
    static thread_local jxo::gs::Worker* currentThreadWorker;
    // Fields handed to the bridge so far, one per field transition.
    std::atomic<std::uint64_t> completedFields{0};

private:
    std::atomic<bool> m_activeFlag{false};
    std::uint32_t m_selectedRenderMode = 0;
    std::uint32_t m_selectedPresentationMode = 0;
    mutable std::mutex m_mutex;
};

// The renderer kind the bridge reported when it was created; 0 while none is active.
std::int32_t activeRendererKind();

} // namespace jxo::gsbackend
