// The driver's behaviour without a bridge: the loading of the verified resource package and the
// binding of the bridge's C interface are not built yet, so initialisation fails with a clear reason
// and every bridge operation answers as it does while no bridge is active.
#include "jxo_gs_backend.h"

#include <stdexcept>

namespace jxo::gsbackend {
namespace {

// Read by activeRendererKind() without the Backend mutex, hence atomic. The sole store in this
// file is the reset to 0 in shutdown().
std::atomic<std::uint32_t> s_activeRendererKind{0};

// Stores the reason if the caller passed somewhere to put it, and returns false in every case so
// that an operation can refuse in one return statement.
bool fail(std::string* error, const char* message)
{
    if (error)
        *error = message;
    return false;
}

constexpr const char* kNotActive = "WEXLO GS bridge is not active";

} // namespace

thread_local jxo::gs::Worker* Backend::currentThreadWorker = nullptr;

Backend::Backend() = default;

Backend::~Backend() { shutdown(); }

// Always fails, but keeps the requested presentation mode: presentationMode() goes on reporting it
// after the failure, until shutdown() sets it back to 0.
bool Backend::initialize(const InitializeOptions& options, std::string* error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_activeFlag.store(false, std::memory_order_release);
    m_selectedPresentationMode = options.presentationMode;
    return fail(error, "the WEXLO GS bridge driver is not available in this build (no bridge library can be loaded)");
}

void Backend::shutdown()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_activeFlag.store(false, std::memory_order_release);
    m_selectedPresentationMode = 0;
    s_activeRendererKind.store(0);
}

// The acquire load pairs with the release stores in initialize() and shutdown(), so callers can
// poll this without taking the mutex.
bool Backend::active() const { return m_activeFlag.load(std::memory_order_acquire); }

std::uint32_t Backend::renderMode() const { return active() ? 0 : m_selectedRenderMode; }

std::int32_t Backend::presentationMode() const
{
    // The mode is a plain integer that initialize() and shutdown() write under this mutex, so
    // reading it needs the lock too.
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<std::int32_t>(m_selectedPresentationMode);
}

bool Backend::submit(std::uint32_t, const std::uint8_t*, std::uint32_t, std::string* error) { return fail(error, kNotActive); }

// On refusal both output values keep what the caller put in them, so they mean nothing unless the
// result is true.
bool Backend::readback(std::uint64_t&, std::uint64_t&, std::string* error) { return fail(error, kNotActive); }

bool Backend::resize(std::uint32_t, std::uint32_t, float, std::string* error) { return fail(error, kNotActive); }

bool Backend::readLocalMemory(std::uint8_t*, std::uint32_t, std::uint64_t, std::uint64_t, std::uint64_t, std::string* error)
{
    return fail(error, kNotActive);
}

bool Backend::snapshotLocalMemory(std::vector<std::uint8_t>&, std::string* error) { return fail(error, kNotActive); }

bool Backend::restoreLocalMemory(const std::uint8_t*, std::uint32_t, std::string* error) { return fail(error, kNotActive); }

bool Backend::vsync(const std::uint64_t*, std::uint64_t, std::uint32_t, std::string* error) { return fail(error, kNotActive); }

bool Backend::fieldDeferrable() const { return false; }

// Agrees with fieldDeferrable() returning false. The completion is dropped without being called,
// so a caller must not wait for it after a false result.
bool Backend::vsyncDeferred(const std::uint64_t*, std::uint64_t, std::uint32_t, std::function<void(std::uint64_t*)>,
                            std::string* error)
{
    return fail(error, "WEXLO GS bridge field transition cannot be deferred here");
}

bool Backend::capture(const CaptureTag&, CaptureResult&, std::string* error) { return fail(error, kNotActive); }

bool Backend::presentationStats(PresentationStats&, std::string* error) { return fail(error, kNotActive); }

std::uint64_t Backend::ownerPost(std::function<void()>, std::uint64_t, std::uint64_t)
{
    // There is no error parameter and no sequence number to give back for a job that will not run,
    // so the refusal is an exception.
    throw std::logic_error("GS owner stream requires JXO_GS_EXECUTION=worker-sync");
}

// Returns at once whatever the number: ownerPost() throws before handing out a sequence, so no job
// can be outstanding here or in ownerFence().
void Backend::ownerWait(std::uint64_t) {}

void Backend::ownerFence() {}

bool Backend::startVuSplit(std::function<void(std::uint64_t, std::uint64_t)>, std::string* error)
{
    return fail(error, "JXO_VU1GS_SPLIT requires JXO_GS_EXECUTION=worker-sync");
}

void Backend::drainGsFromVu() {}

std::int32_t activeRendererKind() { return static_cast<std::int32_t>(s_activeRendererKind.load()); }

} // namespace jxo::gsbackend
