// The runtime object's wiring of guest memory to the GS, the bridge driver (a scripted fake) and the
// VU1-to-GS owner stream.
#include "fake_gs_backend.h"
#include "runtime/ps2_runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

using quorel::testing::fakeBridgeDriver;
using testing::HasSubstr;
using testing::Not;

namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
public:
    // A null value unsets the variable, while an empty string leaves it set but empty, as
    // EmptyStressIsOff needs. Returning the object allows chained calls.
    ScopedEnv& set(const char* name, const char* value)
    {
        remember(name);
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
        return *this;
    }
    ~ScopedEnv()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    void remember(const char* name)
    {
        // Only the first save of a name counts. SetUp unsets JXO_VU1GS_EXECUTION and a test may
        // then set it to inline; without this return the second call would save the unset state
        // and the value from before the test would be lost.
        if (m_saved.count(name))
            return;
        const char* old = std::getenv(name);
        m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> m_saved;
};

// Only the addresses matter: they serve as non-null surface handles, and &s_view is compared with
// the view pointer the bridge driver received.
int s_view, s_layer;

void pump(void*) {}
bool closeRequested(void*) { return false; }
bool surfaceProvider(void*, jxo::gsbackend::NativeSurface*) { return false; }

PS2Runtime::HostPresentationConfig directPresentation()
{
    PS2Runtime::HostPresentationConfig config;
    config.width = 640;
    config.height = 448;
    config.rendererKind = 2;
    config.presentationMode = 1;
    config.surface.kind = 1;
    config.surface.view = &s_view;
    config.surface.layer = &s_layer;
    config.surface.pixelWidth = 640;
    config.surface.pixelHeight = 448;
    config.surface.valid = true;
    config.pump = &pump;
    config.closeRequested = &closeRequested;
    config.surfaceProvider = &surfaceProvider;
    return config;
}

// Gives each test a reset fake driver, cleared variables and a runtime with 32 MiB of guest
// memory, but leaves the sync itself to the test. In that gap a test sets its variables and
// scripts the driver, and both take effect when syncCoreSubsystems runs.
class RuntimeSync : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake driver is shared state, so call counts and scripted failures of an earlier test
        // in the same process would otherwise distort the absolute counts checked here.
        quorel::testing::resetFakeBridgeDriver();
        // Variables exported in the shell that starts the tests would change the mode. A test's
        // later env.set still works because the runtime reads them during the sync and not at
        // construction.
        env.set("JXO_VU1GS_EXECUTION", nullptr)
            .set("JXO_VU1GS_STRESS", nullptr)
            .set("JXO_VU1GS_SPLIT", nullptr)
            .set("JXO_VU1GS_DEFER_FIELD", nullptr);
        runtime.emplace();
        runtime->setHostPresentationConfig(directPresentation());
        ASSERT_TRUE(runtime->memory.initialize(0x2000000));
    }

    // Runs syncCoreSubsystems and returns what it printed; the error of a throw goes to `thrown`.
    std::string sync(bool* result = nullptr, std::string* thrown = nullptr)
    {
        // The capture has to end on the throwing path too, so the exception is caught here and not
        // in the tests. Another exception type would leave stderr captured.
        testing::internal::CaptureStderr();
        bool ok = false;
        try {
            ok = runtime->syncCoreSubsystems();
        } catch (const std::runtime_error& e) {
            if (thrown)
                *thrown = e.what();
        }
        if (result)
            *result = ok;
        return testing::internal::GetCapturedStderr();
    }

    std::string thrownBy()
    {
        std::string thrown;
        sync(nullptr, &thrown);
        return thrown;
    }

    std::string destroy()
    {
        testing::internal::CaptureStderr();
        runtime.reset();
        return testing::internal::GetCapturedStderr();
    }

    // Declared before the runtime so that it is destroyed after it: members go in reverse order,
    // and the old environment returns only once the runtime is gone.
    ScopedEnv env;
    std::optional<PS2Runtime> runtime;
};

// With the variable unset the sync is silent and picks mode 0. The pointer comparisons check
// identity: a copy of the guest memory would match at first and then drift apart.
TEST_F(RuntimeSync, UnsetModeIsInlineAndWiresEverything)
{
    bool ok = false;
    const std::string printed = sync(&ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(runtime->vu1gsMode, 0);
    EXPECT_EQ(runtime->boundRdram, runtime->memory.getRDRAM());
    EXPECT_EQ(runtime->boundGsMemory, runtime->memory.getGSMemory());
    EXPECT_EQ(runtime->memory.gifArbiter, &runtime->gifArbiter);
    EXPECT_TRUE(static_cast<bool>(runtime->gifArbiter.sink));
    EXPECT_TRUE(static_cast<bool>(runtime->memory.vu1StartHook));
    EXPECT_TRUE(static_cast<bool>(runtime->memory.vu1ContinueHook));
    EXPECT_TRUE(static_cast<bool>(runtime->memory.dmaCompletionHook));
    EXPECT_FALSE(static_cast<bool>(runtime->memory.ownerStreamHooks().post));
    EXPECT_EQ(runtime->gs.localMemory, runtime->memory.getGSMemory());
    EXPECT_EQ(runtime->gs.localMemorySize, 0x400000u);
    EXPECT_EQ(runtime->gs.privilegedRegisters, runtime->memory.gsPrivilegedRegisters());
    EXPECT_EQ(runtime->iop.rdram(), runtime->memory.getRDRAM());
    EXPECT_EQ(fakeBridgeDriver().lastOptions.width, 640u);
    EXPECT_EQ(fakeBridgeDriver().lastOptions.presentationMode, 1u);
    EXPECT_EQ(fakeBridgeDriver().lastOptions.surface.view, &s_view);
}

TEST_F(RuntimeSync, InlineTextBehavesLikeUnset)
{
    env.set("JXO_VU1GS_EXECUTION", "inline");
    bool ok = false;
    EXPECT_EQ(sync(&ok), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(runtime->vu1gsMode, 0);
}

// Clearing two hooks by hand makes a repeated wiring visible: if the second sync connected things
// again, both would be set. The initialize count shows in the same way that the bridge is not
// started twice.
TEST_F(RuntimeSync, SecondSyncWithUnchangedMemoryChangesNothing)
{
    bool ok = false;
    sync(&ok);
    ASSERT_TRUE(ok);
    runtime->gifArbiter.sink = nullptr;
    runtime->memory.vu1StartHook = nullptr;
    const int initializations = fakeBridgeDriver().initializeCalls;
    EXPECT_EQ(sync(&ok), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(fakeBridgeDriver().initializeCalls, initializations);
    EXPECT_FALSE(static_cast<bool>(runtime->gifArbiter.sink));
    EXPECT_FALSE(static_cast<bool>(runtime->memory.vu1StartHook));
}

TEST_F(RuntimeSync, NoGuestMemoryFails)
{
    PS2Runtime empty;
    EXPECT_FALSE(empty.syncCoreSubsystems());
    EXPECT_EQ(fakeBridgeDriver().initializeCalls, 0);
}

TEST_F(RuntimeSync, DirectPresentationNeedsAPreparedSurface)
{
    PS2Runtime other;
    auto config = directPresentation();
    config.surface.valid = false;
    other.setHostPresentationConfig(config);
    ASSERT_TRUE(other.memory.initialize(0x2000000));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(other.syncCoreSubsystems());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Direct GPU presentation requires a prepared platform surface and event callbacks\n");
    EXPECT_EQ(fakeBridgeDriver().initializeCalls, 0);
}

// No surface is configured here, and the requested 100x50 is replaced by 640x448 before the
// options reach the driver.
TEST_F(RuntimeSync, WithoutDirectPresentationTheDisplayIs640x448)
{
    PS2Runtime other;
    PS2Runtime::HostPresentationConfig config;
    config.width = 100;
    config.height = 50;
    other.setHostPresentationConfig(config);
    ASSERT_TRUE(other.memory.initialize(0x2000000));
    EXPECT_TRUE(other.syncCoreSubsystems());
    EXPECT_EQ(fakeBridgeDriver().lastOptions.width, 640u);
    EXPECT_EQ(fakeBridgeDriver().lastOptions.height, 448u);
}

TEST_F(RuntimeSync, BridgeDriverFailureIsReported)
{
    fakeBridgeDriver().initializeSucceeds = false;
    bool ok = true;
    EXPECT_EQ(sync(&ok), "Failed to initialize selected GS backend: fake bridge refused\n");
    EXPECT_FALSE(ok);
}

// The mode is checked after the bridge has started, so the rejection has to shut it down again.
// Returning false alone would leave an active backend behind.
TEST_F(RuntimeSync, NonFieldRenderModeIsRejected)
{
    fakeBridgeDriver().renderModeWhileActive = 1;
    bool ok = true;
    EXPECT_EQ(sync(&ok), "Field-only producer rejected a non-field GS bridge mode\n");
    EXPECT_FALSE(ok);
    EXPECT_GE(fakeBridgeDriver().shutdownCalls, 1);
    EXPECT_FALSE(runtime->gsBackend.active());
}

TEST_F(RuntimeSync, UnknownExecutionModeThrows)
{
    env.set("JXO_VU1GS_EXECUTION", "owner");
    EXPECT_EQ(thrownBy(), "JXO_VU1GS_EXECUTION must be inline, stream-inline, owner-sync or owner-async");
}

// The driver starts successfully here but does not become active. Inline mode copes with that by
// using the built-in GS, while stream-inline already counts as needing the bridge.
TEST_F(RuntimeSync, OwnerModeNeedsTheBridge)
{
    fakeBridgeDriver().activeAfterInitialize = false;
    env.set("JXO_VU1GS_EXECUTION", "stream-inline");
    EXPECT_EQ(thrownBy(), "JXO_VU1GS_EXECUTION requires the WEXLO GS backend");
}

TEST_F(RuntimeSync, OwnerSyncNeedsWorkerExecution)
{
    env.set("JXO_VU1GS_EXECUTION", "owner-sync");
    EXPECT_EQ(thrownBy(), "JXO_VU1GS_EXECUTION=owner-sync requires JXO_GS_EXECUTION=worker-sync");
}

TEST_F(RuntimeSync, OwnerAsyncNeedsWorkerExecution)
{
    env.set("JXO_VU1GS_EXECUTION", "owner-async");
    EXPECT_EQ(thrownBy(), "JXO_VU1GS_EXECUTION=owner-async requires JXO_GS_EXECUTION=worker-sync");
}

// initialize turns the exception that a direct sync lets through into a false result and a printed
// line with its own prefix.
TEST_F(RuntimeSync, InitializeReportsTheModeError)
{
    env.set("JXO_VU1GS_EXECUTION", "owner-sync");
    runtime.emplace();
    runtime->setHostPresentationConfig(directPresentation());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(runtime->initialize("title"));
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "Failed to initialize PS2 runtime: JXO_VU1GS_EXECUTION=owner-sync requires JXO_GS_EXECUTION=worker-sync\n");
}

TEST_F(RuntimeSync, StressNeedsAnOwnerMode)
{
    env.set("JXO_VU1GS_EXECUTION", "stream-inline").set("JXO_VU1GS_STRESS", "1");
    EXPECT_EQ(thrownBy(), "JXO_VU1GS_STRESS needs an owner-* execution mode");
}

// An empty selector counts as unset. Were it treated as present, this would throw as in
// StressNeedsAnOwnerMode, because the mode is again stream-inline.
TEST_F(RuntimeSync, EmptyStressIsOff)
{
    env.set("JXO_VU1GS_EXECUTION", "stream-inline").set("JXO_VU1GS_STRESS", "");
    bool ok = false;
    EXPECT_EQ(sync(&ok), "[vu1gs] execution=stream-inline stress=off split=off defer_field=off\n");
    EXPECT_TRUE(ok);
    EXPECT_EQ(runtime->vu1gsMode, 1);
    EXPECT_EQ(runtime->vu1gsStress, 0u);
    EXPECT_TRUE(static_cast<bool>(runtime->memory.ownerStreamHooks().post));
}

// The selector is combined with 1: 4 is binary 100, which becomes 101, or 5. A selector that is
// present therefore cannot end up as 0, the value for off. The log line shows the text as it was
// given.
TEST_F(RuntimeSync, StressSelectorForcesBitZero)
{
    fakeBridgeDriver().workerExecution = true;
    env.set("JXO_VU1GS_EXECUTION", "owner-sync").set("JXO_VU1GS_STRESS", "4");
    bool ok = false;
    EXPECT_EQ(sync(&ok), "[vu1gs] execution=owner-sync stress=4 split=off defer_field=off\n");
    EXPECT_TRUE(ok);
    EXPECT_EQ(runtime->vu1gsMode, 2);
    EXPECT_EQ(runtime->vu1gsStress, 5u);
}

// The hexadecimal prefix is understood: 0x10 is 16, and with bit zero set it becomes 17.
TEST_F(RuntimeSync, StressSelectorReadsAnyBase)
{
    fakeBridgeDriver().workerExecution = true;
    env.set("JXO_VU1GS_EXECUTION", "owner-async").set("JXO_VU1GS_STRESS", "0x10");
    bool ok = false;
    EXPECT_EQ(sync(&ok), "[vu1gs] execution=owner-async stress=0x10 split=off defer_field=off\n");
    EXPECT_TRUE(ok);
    EXPECT_EQ(runtime->vu1gsStress, 17u);
}

TEST_F(RuntimeSync, SplitNeedsOwnerAsync)
{
    fakeBridgeDriver().workerExecution = true;
    env.set("JXO_VU1GS_EXECUTION", "owner-sync").set("JXO_VU1GS_SPLIT", "1");
    EXPECT_EQ(thrownBy(), "JXO_VU1GS_SPLIT=1 requires JXO_VU1GS_EXECUTION=owner-async");
    // The mode is still 0 after the throw, so a refused combination does not leave the runtime
    // half switched to an owner mode.
    EXPECT_EQ(runtime->vu1gsMode, 0);
}

TEST_F(RuntimeSync, SplitFailureCarriesTheDriversText)
{
    fakeBridgeDriver().workerExecution = true;
    fakeBridgeDriver().startVuSplitSucceeds = false;
    env.set("JXO_VU1GS_EXECUTION", "owner-async").set("JXO_VU1GS_SPLIT", "1");
    EXPECT_EQ(thrownBy(), "fake split refused");
}

TEST_F(RuntimeSync, SplitDefersFieldsByDefault)
{
    fakeBridgeDriver().workerExecution = true;
    env.set("JXO_VU1GS_EXECUTION", "owner-async").set("JXO_VU1GS_SPLIT", "1");
    bool ok = false;
    EXPECT_EQ(sync(&ok), "[vu1gs] execution=owner-async stress=off split=on defer_field=on\n");
    EXPECT_TRUE(ok);
    EXPECT_TRUE(runtime->deferField);
    EXPECT_EQ(fakeBridgeDriver().startVuSplitCalls, 1);
}

TEST_F(RuntimeSync, DeferFieldZeroTurnsDeferralOff)
{
    fakeBridgeDriver().workerExecution = true;
    env.set("JXO_VU1GS_EXECUTION", "owner-async").set("JXO_VU1GS_SPLIT", "1").set("JXO_VU1GS_DEFER_FIELD", "0");
    EXPECT_EQ(sync(), "[vu1gs] execution=owner-async stress=off split=on defer_field=off\n");
    EXPECT_FALSE(runtime->deferField);
}

TEST_F(RuntimeSync, DeferFieldMustBeZeroOrOne)
{
    fakeBridgeDriver().workerExecution = true;
    env.set("JXO_VU1GS_EXECUTION", "owner-async").set("JXO_VU1GS_SPLIT", "1").set("JXO_VU1GS_DEFER_FIELD", "yes");
    EXPECT_EQ(thrownBy(), "JXO_VU1GS_DEFER_FIELD must be 0 or 1");
}

// Without the split the request for deferral is dropped without an error, and the log shows the
// value in effect, not the one asked for.
TEST_F(RuntimeSync, DeferFieldWithoutSplitStaysOff)
{
    fakeBridgeDriver().workerExecution = true;
    env.set("JXO_VU1GS_EXECUTION", "owner-async").set("JXO_VU1GS_DEFER_FIELD", "1");
    EXPECT_EQ(sync(), "[vu1gs] execution=owner-async stress=off split=off defer_field=off\n");
    EXPECT_FALSE(runtime->deferField);
}

TEST_F(RuntimeSync, DestroyingAnInlineRuntimePrintsNoOwnerStreamLine)
{
    sync();
    EXPECT_THAT(destroy(), Not(HasSubstr("[vu1gs]")));
}

// The full line is compared: no work was posted, so the command counters are 0, yet one fence is
// still counted, both in the report and by the driver.
TEST_F(RuntimeSync, DestroyingAnOwnerAsyncRuntimeFencesAndReports)
{
    fakeBridgeDriver().workerExecution = true;
    env.set("JXO_VU1GS_EXECUTION", "owner-async");
    sync();
    EXPECT_EQ(destroy(), "[vu1gs] commands=0 sync_commands=0 async_sync_waits=0 fences=1 deferred_fields=0\n");
    EXPECT_EQ(fakeBridgeDriver().ownerFenceCalls, 1);
}

TEST_F(RuntimeSync, GifPacketGoesToTheBridgeAndMergesTheReadBack)
{
    sync();
    std::uint64_t* regs = runtime->memory.gsPrivilegedRegisters();
    // 0x2008 sets bits 13 and 3, the two that the merge takes from the guest's register and not
    // from the bridge. With both set here and the other bits supplied by the read-back, the result
    // is 0xFFFFFFFF.
    regs[PS2Memory::CSR] = 0x2008;
    fakeBridgeDriver().readbackCsr = 0xFFFFFFFF;
    fakeBridgeDriver().readbackSiglblid = 0x1234;
    const std::uint64_t generation = jxo::guest_time::quiet_generation.load();
    const std::uint8_t packet[16] = {};
    runtime->gifArbiter.sink(GifPathId::Path3, packet, sizeof packet, 0, nullptr);
    EXPECT_EQ(fakeBridgeDriver().submitCalls, 1);
    EXPECT_EQ(fakeBridgeDriver().submittedPaths, std::vector<std::uint32_t>{3});
    EXPECT_EQ(fakeBridgeDriver().readbackCalls, 1);
    EXPECT_EQ(regs[PS2Memory::CSR], 0xFFFFFFFFu);
    EXPECT_EQ(regs[PS2Memory::SIGLBLID], 0x1234u);
    EXPECT_GT(jxo::guest_time::quiet_generation.load(), generation);

    // The same read-back over a cleared register separates the two sources: bits 13 and 3 stay 0
    // from the guest, the rest come from the bridge, and 0xFFFFFFFF without 0x2008 is 0xFFFFDFF7.
    regs[PS2Memory::CSR] = 0;
    runtime->gifArbiter.sink(GifPathId::Path1, packet, sizeof packet, 0x40, nullptr);
    EXPECT_EQ(regs[PS2Memory::CSR], 0xFFFFDFF7u);
}

// Unlike in inline mode, the read-back is held in the pending fields with its fresh flags set, and
// the guest's SIGLBLID stays 0. A post on the owner stream is what moves the values into the
// guest's registers.
TEST_F(RuntimeSync, OwnerModesKeepTheReadBackPending)
{
    env.set("JXO_VU1GS_EXECUTION", "stream-inline");
    sync();
    fakeBridgeDriver().readbackCsr = 0x7;
    fakeBridgeDriver().readbackSiglblid = 0x9;
    const std::uint8_t packet[16] = {};
    runtime->gifArbiter.sink(GifPathId::Path2, packet, sizeof packet, 0, nullptr);
    EXPECT_EQ(runtime->pendingCsr, 0x7u);
    EXPECT_EQ(runtime->pendingSiglblid, 0x9u);
    EXPECT_TRUE(runtime->csrFresh);
    EXPECT_TRUE(runtime->siglblidFresh);
    EXPECT_EQ(runtime->memory.gsPrivilegedRegisters()[PS2Memory::SIGLBLID], 0u);

    // A stream-inline post runs the job at once and publishes the pending values.
    bool ran = false;
    // The job may capture a local by reference because stream-inline has finished it when post
    // returns; the registers can be checked directly afterwards for the same reason.
    runtime->memory.ownerStreamHooks().post([&] { ran = true; }, 16, 0, false);
    EXPECT_TRUE(ran);
    EXPECT_EQ(runtime->memory.gsPrivilegedRegisters()[PS2Memory::SIGLBLID], 0x9u);
    EXPECT_EQ(runtime->memory.gsPrivilegedRegisters()[PS2Memory::CSR], 0x7u);
}

// The route depends on whether the bridge is active, not on whether its start succeeded: here it
// started, yet it gets neither the submit nor the read-back.
TEST_F(RuntimeSync, WithoutABridgeThePacketGoesToTheBuiltInGs)
{
    fakeBridgeDriver().activeAfterInitialize = false;
    sync();
    const std::uint8_t packet[16] = {};
    runtime->gifArbiter.sink(GifPathId::Path3, packet, sizeof packet, 0, nullptr);
    EXPECT_EQ(fakeBridgeDriver().submitCalls, 0);
    EXPECT_EQ(fakeBridgeDriver().readbackCalls, 0);
}

TEST_F(RuntimeSync, InitializeSucceedsWithDirectPresentation)
{
    // Direct presentation opens the audio output: on SDL's dummy driver, without its watchdog.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("JXO_AUDIO_STALL_RESTART", "0", 1);
    runtime.emplace();
    runtime->setHostPresentationConfig(directPresentation());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(runtime->initialize("title"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[audio] SDL default playback initialized; float32 stereo rate=48000\n"
              "[m1-runtime] SDL direct GPU presentation enabled; SDL audio-ready=yes\n");
    unsetenv("JXO_AUDIO_STALL_RESTART");
    EXPECT_TRUE(runtime->activeGsBackend());
    EXPECT_TRUE(runtime->directGpuPresentationActive());
    // Once initialized, the presentation is fixed: a later configuration is refused with an
    // exception and not silently ignored.
    EXPECT_THROW(runtime->setHostPresentationConfig(directPresentation()), std::logic_error);
}

// initialize is stricter than the sync: an inactive bridge leaves direct presentation off, which
// inline mode tolerates in a sync but the full start-up does not.
TEST_F(RuntimeSync, InitializeRequiresDirectPresentation)
{
    fakeBridgeDriver().activeAfterInitialize = false;
    runtime.emplace();
    runtime->setHostPresentationConfig(directPresentation());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(runtime->initialize("title"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to initialize PS2 runtime: product runtime requires SDL direct presentation\n");
}

TEST(RuntimeObject, ConstructionStartsTheMainContextAndAFreshState)
{
    quorel::testing::resetFakeBridgeDriver();
    PS2Runtime runtime;
    {
        std::lock_guard<std::mutex> lock(runtime.scheduler.mutex);
        EXPECT_TRUE(runtime.scheduler.contextUnlocked(1).live);
    }
    EXPECT_TRUE(runtime.vu0.isVu0);
    EXPECT_FALSE(runtime.vu1.isVu0);
    EXPECT_EQ(runtime.vu1.state.vf[0].w, 1.0f);
    EXPECT_EQ(runtime.mainContext.vu0Q, 1.0f);
    EXPECT_EQ(runtime.mainContext.cop0Random, 47u);
    EXPECT_EQ(runtime.mainContext.cop0Prid, 0x2E20u);
    EXPECT_EQ(runtime.hostPresentation.surface.scale, 1.0f);
    ASSERT_TRUE(runtime.terminalOutcome);
    EXPECT_EQ(jxo::guestoutcome::snapshot(*runtime.terminalOutcome).kind, jxo::guestoutcome::TerminalKind::Running);
    EXPECT_FALSE(runtime.stopFlag.load());
    EXPECT_EQ(ps2ScratchpadHostPtrStorage(), nullptr);
    // The heap runs from 1 MiB to 31 MiB and the upper heap takes the last MiB up to 32 MiB. The
    // two share the boundary 0x1F00000, so they neither overlap nor leave a gap.
    EXPECT_EQ(runtime.heapBase, 0x100000u);
    EXPECT_EQ(runtime.heapLimit, 0x1F00000u);
    EXPECT_EQ(runtime.upperHeapFloor, 0x1F00000u);
    EXPECT_EQ(runtime.upperHeapTop, 0x2000000u);
}

TEST(RuntimeObject, RequestStopStopsTheScheduler)
{
    PS2Runtime runtime;
    runtime.requestStop();
    runtime.requestStop();
    EXPECT_TRUE(runtime.stopFlag.load());
    {
        std::lock_guard<std::mutex> lock(runtime.scheduler.mutex);
        EXPECT_TRUE(runtime.scheduler.stopped);
    }
    // A wait opened after the stop completes at once with the stop result.
    EXPECT_EQ(runtime.scheduler.wait(1)->result, -418);
}

TEST(RuntimeObject, RunWithoutABoundWorkloadRefuses)
{
    PS2Runtime runtime;
    try {
        runtime.run();
        FAIL() << "run returned";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Gate3 candidate run requires a bound workload");
    }
}

// The paths are static and outlive a test, so each of these tests stores a complete set. Here the
// executable's folder becomes the ELF directory, host root and disc root, and the card root is its
// mc0 subfolder; the disc image path is not derived and stays empty.
TEST(RuntimeIoPaths, OnlyTheExecutableSetFillsTheOthersFromItsFolder)
{
    PS2Runtime::IoPaths paths;
    paths.elfPath = "/games/velvet/SLUS_907.31";
    PS2Runtime::setIoPaths(paths);
    const auto& stored = PS2Runtime::getIoPaths();
    EXPECT_EQ(stored.elfPath, "/games/velvet/SLUS_907.31");
    EXPECT_EQ(stored.elfDirectory, "/games/velvet");
    EXPECT_EQ(stored.hostRoot, "/games/velvet");
    EXPECT_EQ(stored.cdRoot, "/games/velvet");
    EXPECT_EQ(stored.memoryCardRoot, "/games/velvet/mc0");
    EXPECT_EQ(stored.cdImagePath, "");
}

// The path is resolved against the current directory and then reduced: from /w, a/../b becomes
// /w/a/../b and then /w/b. The test does not create the folder a.
TEST(RuntimeIoPaths, RelativeFoldersBecomeAbsoluteAndNormal)
{
    PS2Runtime::IoPaths paths;
    paths.memoryCardRoot = "a/../b";
    PS2Runtime::setIoPaths(paths);
    EXPECT_EQ(PS2Runtime::getIoPaths().memoryCardRoot, (std::filesystem::current_path() / "b").string());
}

// Without an executable there is no folder to derive from, so the card root is just mc0, and the
// host and disc roots stay empty instead of becoming the current directory.
TEST(RuntimeIoPaths, AllEmptyGivesARelativeCardRoot)
{
    PS2Runtime::setIoPaths(PS2Runtime::IoPaths{});
    EXPECT_EQ(PS2Runtime::getIoPaths().memoryCardRoot, "mc0");
    EXPECT_EQ(PS2Runtime::getIoPaths().hostRoot, "");
    EXPECT_EQ(PS2Runtime::getIoPaths().cdRoot, "");
}

} // namespace
