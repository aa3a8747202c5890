#include "fake_gs_backend.h"

#include <stdexcept>

namespace quorel::testing {

FakeBridgeDriver& fakeBridgeDriver()
{
    static FakeBridgeDriver driver;
    return driver;
}

void resetFakeBridgeDriver() { fakeBridgeDriver() = FakeBridgeDriver{}; }

} // namespace quorel::testing

namespace jxo::gsbackend {
namespace {

using quorel::testing::fakeBridgeDriver;

// Stands for the GS owner worker; never dereferenced.
int s_fakeWorker;

bool failWith(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

thread_local jxo::gs::Worker* Backend::currentThreadWorker = nullptr;

Backend::Backend() = default;
Backend::~Backend() { shutdown(); }

bool Backend::initialize(const InitializeOptions& options, std::string* error)
{
    auto& fake = fakeBridgeDriver();
    ++fake.initializeCalls;
    fake.lastOptions = options;
    m_selectedPresentationMode = options.presentationMode;
    if (!fake.initializeSucceeds)
        return failWith(error, fake.initializeError);
    m_selectedRenderMode = fake.renderModeWhileActive;
    m_activeFlag.store(fake.activeAfterInitialize);
    gsWorker = fake.workerExecution ? reinterpret_cast<jxo::gs::Worker*>(&s_fakeWorker) : nullptr;
    return true;
}

void Backend::shutdown()
{
    ++fakeBridgeDriver().shutdownCalls;
    m_activeFlag.store(false);
    m_selectedPresentationMode = 0;
    gsWorker = nullptr;
}

bool Backend::active() const { return m_activeFlag.load(); }
// The fake reports its scripted render mode while active, so the field-only check can be exercised.
std::uint32_t Backend::renderMode() const { return m_selectedRenderMode; }
std::int32_t Backend::presentationMode() const { return static_cast<std::int32_t>(m_selectedPresentationMode); }

bool Backend::submit(std::uint32_t path, const std::uint8_t*, std::uint32_t, std::string*)
{
    auto& fake = fakeBridgeDriver();
    ++fake.submitCalls;
    fake.submittedPaths.push_back(path);
    return true;
}

bool Backend::readback(std::uint64_t& csr, std::uint64_t& siglblid, std::string*)
{
    auto& fake = fakeBridgeDriver();
    ++fake.readbackCalls;
    csr = fake.readbackCsr;
    siglblid = fake.readbackSiglblid;
    return true;
}

bool Backend::resize(std::uint32_t, std::uint32_t, float, std::string*) { return true; }
bool Backend::readLocalMemory(std::uint8_t*, std::uint32_t, std::uint64_t, std::uint64_t, std::uint64_t, std::string*)
{
    return true;
}
bool Backend::snapshotLocalMemory(std::vector<std::uint8_t>& bytes, std::string*)
{
    bytes.assign(0x400000, 0);
    return true;
}
bool Backend::restoreLocalMemory(const std::uint8_t*, std::uint32_t, std::string*) { return true; }
bool Backend::vsync(const std::uint64_t*, std::uint64_t, std::uint32_t, std::string*) { return true; }
bool Backend::fieldDeferrable() const { return false; }
bool Backend::vsyncDeferred(const std::uint64_t*, std::uint64_t, std::uint32_t, std::function<void(std::uint64_t*)>,
                            std::string* error)
{
    return failWith(error, "WEXLO GS bridge field transition cannot be deferred here");
}
bool Backend::capture(const CaptureTag&, CaptureResult&, std::string*) { return true; }
bool Backend::presentationStats(PresentationStats& stats, std::string*)
{
    stats = PresentationStats{};
    return true;
}

std::uint64_t Backend::ownerPost(std::function<void()> job, std::uint64_t, std::uint64_t)
{
    ++fakeBridgeDriver().ownerPostCalls;
    if (!gsWorker)
        throw std::logic_error("GS owner stream requires JXO_GS_EXECUTION=worker-sync");
    job(); // the fake owner runs each job at once
    return static_cast<std::uint64_t>(fakeBridgeDriver().ownerPostCalls);
}

void Backend::ownerWait(std::uint64_t) {}
void Backend::ownerFence() { ++fakeBridgeDriver().ownerFenceCalls; }

bool Backend::startVuSplit(std::function<void(std::uint64_t, std::uint64_t)> sink, std::string* error)
{
    auto& fake = fakeBridgeDriver();
    ++fake.startVuSplitCalls;
    if (!gsWorker)
        return failWith(error, "JXO_VU1GS_SPLIT requires JXO_GS_EXECUTION=worker-sync");
    if (!sink)
        return failWith(error, "JXO_VU1GS_SPLIT needs a readback sink");
    if (!fake.startVuSplitSucceeds)
        return failWith(error, fake.startVuSplitError);
    return true;
}

void Backend::drainGsFromVu() {}

std::int32_t activeRendererKind() { return 0; }

} // namespace jxo::gsbackend
