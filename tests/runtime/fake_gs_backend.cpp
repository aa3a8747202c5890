/*
 * Implements the Backend methods without any rendering: they answer from one process-wide script
 * and note calls and arguments there for tests to inspect. A test fills in the script first,
 * because initialize copies the render mode, active flag and worker flag into the Backend, and
 * later script changes to these don't reach it. The copied worker flag then decides whether
 * ownerPost and startVuSplit are accepted. Counters live in the shared record, so they add up over
 * all Backend objects until the next reset.
 */
#include "fake_gs_backend.h"

#include <cstring>
#include <stdexcept>

namespace quorel::testing {

FakeBridgeDriver& fakeBridgeDriver()
{
    static FakeBridgeDriver driver;
    return driver;
}

// Assigns in place, so references to the driver stay valid. A Backend still alive at this point
// adds its shutdown to the new record when it is destroyed.
void resetFakeBridgeDriver() { fakeBridgeDriver() = FakeBridgeDriver{}; }

} // namespace quorel::testing

namespace jxo::gsbackend {
namespace {

using quorel::testing::fakeBridgeDriver;

// Always returns false, so a caller can report and fail in one return statement; a null error
// drops the text.
bool failWith(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

// Hands the running digest back unchanged, whatever data is passed.
std::uint64_t workerDigest(std::uint64_t h, std::uint64_t, std::uint64_t, const void*, std::uint64_t) { return h; }
std::uint32_t softwareThreadCount(const char*, unsigned) { return 2; }

Backend::Backend() = default;
// Destruction counts as a shutdown too: one explicit call followed by the destructor gives
// shutdownCalls == 2.
Backend::~Backend() { shutdown(); }

// The call, its options and the presentation mode are recorded before the scripted refusal, so a
// test can inspect them after a failure as well. Render mode, active flag and worker mode change
// only on success.
bool Backend::initialize(const InitializeOptions& options, std::string* error)
{
    auto& fake = fakeBridgeDriver();
    ++fake.initializeCalls;
    fake.lastOptions = options;
    selectedPresentationMode = options.presentationMode;
    if (!fake.initializeSucceeds)
        return failWith(error, fake.initializeError);
    selectedRenderMode = fake.renderModeWhileActive;
    activeFlag.store(fake.activeAfterInitialize);
    workerModeFlag = fake.workerExecution;
    return true;
}

void Backend::shutdown()
{
    ++fakeBridgeDriver().shutdownCalls;
    activeFlag.store(false);
    selectedPresentationMode = 0;
    workerModeFlag = false;
}

bool Backend::active() const { return activeFlag.load(); }
// The fake reports its scripted render mode while active, so the field-only check can be exercised.
std::uint32_t Backend::renderMode() const { return selectedRenderMode; }
std::uint32_t Backend::presentationMode() const { return selectedPresentationMode; }
bool Backend::workerMode() const { return workerModeFlag; }
bool Backend::onOwnerThread() const { return false; }
bool Backend::onSplitThread() const { return false; }

bool Backend::submit(std::uint32_t path, const std::uint8_t* data, std::uint32_t size, std::string*)
{
    auto& fake = fakeBridgeDriver();
    ++fake.submitCalls;
    fake.submittedPaths.push_back(path);
    // Copies the bytes, so the caller may reuse its buffer. The entry has the same index as its
    // path in submittedPaths.
    fake.submittedPackets.emplace_back(data, data + size);
    return true;
}

bool Backend::fieldTransition(const std::uint64_t*, std::uint64_t, std::uint32_t, const RegisterCallback*, std::string*)
{
    return true;
}
bool Backend::vsync(const std::uint64_t* registers, std::uint64_t, std::uint32_t, std::string*)
{
    // Reads 19 registers whatever the other arguments say, so the caller must supply at least that
    // many. Each call replaces the previous set.
    fakeBridgeDriver().lastVsyncRegisters.assign(registers, registers + 19);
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

void Backend::verifyConsume(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, const void*, std::uint64_t) {}

bool Backend::resize(std::uint32_t, std::uint32_t, float, std::string*) { return true; }
bool Backend::readLocalMemory(std::uint8_t* destination, std::uint32_t bytes, std::uint64_t, std::uint64_t,
                              std::uint64_t, std::string*)
{
    auto& fake = fakeBridgeDriver();
    ++fake.readLocalMemoryCalls;
    std::memset(destination, fake.readLocalMemoryFill, bytes);
    return true;
}
bool Backend::snapshotLocalMemory(std::vector<std::uint8_t>& bytes, std::string*)
{
    // Replaces the caller's contents with 0x400000 zero bytes, which is 4 MiB.
    bytes.assign(0x400000, 0);
    return true;
}
bool Backend::restoreLocalMemory(const std::uint8_t*, std::uint32_t, std::string*) { return true; }
bool Backend::fieldDeferrable() const { return false; }
bool Backend::vsyncDeferred(const std::uint64_t*, std::uint64_t, std::uint32_t, RegisterCallback, std::string* error)
{
    // Agrees with fieldDeferrable, which answers false.
    return failWith(error, "WEXLO GS bridge field transition cannot be deferred here");
}
bool Backend::capture(const CaptureTag&, CaptureResult&, std::string*) { return true; }
bool Backend::presentationStats(PresentationStats& stats, std::string*)
{
    stats = PresentationStats{};
    return true;
}
EpochHistory Backend::epochHistory() const { return {}; }

// The call is counted before the worker check, so a refused post shows up in ownerPostCalls too.
// The count doubles as the returned ticket: the first post after a reset yields 1.
std::uint64_t Backend::ownerPost(std::function<void()> job, std::uint64_t, std::uint64_t)
{
    ++fakeBridgeDriver().ownerPostCalls;
    if (!workerModeFlag)
        throw std::logic_error("GS owner stream requires JXO_GS_EXECUTION=worker-sync");
    job(); // the fake owner runs each job at once
    return static_cast<std::uint64_t>(fakeBridgeDriver().ownerPostCalls);
}

// Nothing is left to wait for, since ownerPost finishes the job before it returns the ticket.
void Backend::ownerWait(std::uint64_t) {}
void Backend::ownerFence() { ++fakeBridgeDriver().ownerFenceCalls; }

// The checks run in a fixed order: without worker mode a missing sink is not reported, and the
// scripted refusal is reached only when both are in place. The sink is only tested for presence,
// not called.
bool Backend::startVuSplit(ReadbackSink sink, std::string* error)
{
    auto& fake = fakeBridgeDriver();
    ++fake.startVuSplitCalls;
    if (!workerModeFlag)
        return failWith(error, "JXO_VU1GS_SPLIT requires JXO_GS_EXECUTION=worker-sync");
    if (!sink)
        return failWith(error, "JXO_VU1GS_SPLIT needs a readback sink");
    if (!fake.startVuSplitSucceeds)
        return failWith(error, fake.startVuSplitError);
    return true;
}

void Backend::flushSplitBatch() {}
void Backend::drainGsFromVu() {}

std::uint32_t activeRendererKind() { return 0; }

} // namespace jxo::gsbackend
