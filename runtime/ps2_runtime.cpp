/*
 * Brings the runtime object up, wires guest memory to its devices and takes it down again.
 * initialize allocates guest memory, then syncCoreSubsystems binds the GS, the GIF arbiter, VU1,
 * the DMA hook and the IOP to it. GIF packets flow from the arbiter's sink to the bridge backend,
 * or to the built-in GS when no backend is active. In the non-inline VU1-to-GS modes, GS status
 * values read back are parked in pending fields and reach the guest's registers only through
 * publishPendingReadback. Host presentation settings must be given before the backend starts.
 */
#include "ps2_runtime.h"
#include "host/driver/jxo_gs_backend.h"
#include "runtime/machine/ps2_gif_arbiter.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/ps2_host_presentation.h"
#include "runtime/ps2_io_paths.h"
#include "runtime/ps2_terminal_outcome.h"
#include "runtime/time/ps2_guest_time.h"
#include "runtime/machine/ps2_address_map.h"

#include "game/snapshot.h"
#include "host/jxo_gs_record.h"
#include "sound/audio_output.h"
#include "platform/fp_control.h"
#include "runtime/switches/ps2_env.h"
#include "runtime/time/ps2_owner_timeline.h"
#include "runtime/ps2_gs_glue.h"
#include "runtime/syscalls/ps2_syscalls.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace {

constexpr std::size_t kRdramSize = ps2_map::kRdramSize;
using ps2_map::kGsLocalMemorySize;
using ps2_map::kVu1MemorySize;
constexpr std::uint32_t kVu1Budget = 65536;
constexpr std::int32_t kStopResult = -418;
using jxo::gsglue::mergeCsr;

// The value is read once per process, so a later change of the variable has no effect, even when
// the subsystems are bound again.
bool presentAtFrameClearEnabled()
{
    // Its own reading: on when unset, but an empty value counts as off.
    static const bool enabled = [] {
        const char* v = jxo::env::text("JXO_PRESENT_AT_FRAME_CLEAR");
        return !v || jxo::env::isFirstNotZero(v);
    }();
    return enabled;
}

// Default paths: every root is the working directory, and memory cards go into its mc0
// subdirectory. elfPath and cdImagePath stay empty. If the working directory cannot be read, "."
// stands in for it, which keeps the roots non-empty.
PS2Runtime::IoPaths runtimeIoPaths()
{
    PS2Runtime::IoPaths paths;
    std::error_code ec;
    const std::filesystem::path current = std::filesystem::current_path(ec);
    paths.elfDirectory = ec ? std::string(".") : current.lexically_normal().string();
    paths.hostRoot = paths.elfDirectory;
    paths.cdRoot = paths.elfDirectory;
    paths.memoryCardRoot = (std::filesystem::path(paths.elfDirectory) / "mc0").string();
    return paths;
}

} // namespace

// An empty path stays empty, which lets setIoPaths still recognise an unset member and fill it in.
// Resolution is purely textual, so the path need not exist: "/games/a/../b" becomes "/games/b". If
// the absolute form cannot be formed, the given path is normalised as it stands.
std::string normalizeAbsolutePath(const std::string& path)
{
    if (path.empty())
        return path;
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec)
        absolute = path;
    return absolute.lexically_normal().string();
}

PS2Runtime::PS2Runtime()
{
    scheduler.start(1, 0);
    ps2ScratchpadHostPtrStorage() = nullptr;
    hostPresentation.surface.scale = 1.0f;
    // Both vector units use the same interpreter class; this flag is what tells the VU0 instance
    // apart.
    vu0.isVu0 = true;
    terminalOutcome = std::make_shared<jxo::guestoutcome::RuntimeTerminalOutcomeState>();
    functionTable.max_load_factor(1.0f);
}

// Stops guest activity first, then settles outstanding GS work, and only then shuts the backend
// and audio down, since the earlier steps still use them. An exception must not leave a
// destructor, so failures are printed and the remaining steps of the try block are skipped; the
// two tables are cleared either way.
PS2Runtime::~PS2Runtime()
{
    try {
        stopFlag.store(true);
        scheduler.stop(kStopResult);
        ps2_syscalls::notifyRuntimeStop();
        ps2_syscalls::detachAllGuestHostThreads();
        if (vu1gsMode != 0) {
            bool publish = true;
            // Only mode 3 can still have posted jobs in flight here: mode 1 ran each job inline
            // and mode 2 waited for each one. If the fence fails, the pending values are not known
            // to be complete, so they are not published.
            if (vu1gsMode == 3) {
                ++ownerFences;
                try {
                    gsBackend.ownerFence();
                } catch (...) {
                    publish = false;
                }
            }
            if (publish)
                publishPendingReadback();
            std::fprintf(
                stderr,
                "[vu1gs] commands=%llu sync_commands=%llu async_sync_waits=%llu fences=%llu deferred_fields=%llu\n",
                static_cast<unsigned long long>(memory.ownerStreamCommands()),
                static_cast<unsigned long long>(memory.ownerStreamSyncCommands()),
                static_cast<unsigned long long>(asyncSyncWaits), static_cast<unsigned long long>(ownerFences),
                static_cast<unsigned long long>(deferredFields));
            deferField = false;
            // The installed hooks capture this runtime, so they are taken out of guest memory
            // before the backend that they post to is shut down.
            memory.setOwnerStreamV1({});
            vu1gsMode = 0;
        }
        // The path watch's writer histogram of the whole run (nothing unless JXO_PATH_WATCH_HIST is on).
        ps2PathWatchHistDump("exit");
        gsBackend.shutdown();
        audio.stopAll();
        jxo::audio::shutdown();
        audio.enabled = false;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[~PS2Runtime] cleanup exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "[~PS2Runtime] cleanup exception: unknown\n");
    }
    loadedModules.clear();
    functionTable.clear();
}

// Memory has to come first, because syncCoreSubsystems fails without RDRAM and GS memory pointers.
// Exceptions thrown on the way, including those for invalid settings, end here as a printed
// message and a false result. Audio that is not ready does not fail the start; it only leaves
// audio.enabled false.
bool PS2Runtime::initialize(const char*)
{
    try {
        if (!memory.initialize(kRdramSize)) {
            std::fprintf(stderr, "Failed to initialize PS2 memory\n");
            return false;
        }
        if (!syncCoreSubsystems()) {
            std::fprintf(stderr, "Failed to bind runtime core subsystems\n");
            return false;
        }
        if (!gsBackend.active() || gsBackend.presentationMode() != JXO_WEXLO_GS_BRIDGE_PRESENTATION_DIRECT)
            throw std::logic_error("product runtime requires SDL direct presentation");
        jxo::audio::initialize();
        audio.enabled = jxo::audio::ready();
        std::fprintf(stderr, "[m1-runtime] SDL direct GPU presentation enabled; SDL audio-ready=%s\n",
                     audio.enabled ? "yes" : "no");
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed to initialize PS2 runtime: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Failed to initialize PS2 runtime: unknown exception\n");
    }
    return false;
}

bool PS2Runtime::syncCoreSubsystems()
{
    std::uint8_t* const rdram = memory.getRDRAM();
    std::uint8_t* const gsMemory = memory.getGSMemory();
    if (!rdram || !gsMemory)
        return false;
    if (rdram == boundRdram && gsMemory == boundGsMemory)
        return true;

    gs.localMemory = gsMemory;
    gs.localMemorySize = kGsLocalMemorySize;
    gs.privilegedRegisters = memory.gsPrivilegedRegisters();
    gs.visibleState = &ps2_syscalls::gate3VisibleState;
    gs.reset();

    const bool presentAtFrameClear = presentAtFrameClearEnabled();
    {
        // The GS mutex guards both fields. With the feature off, a present request left pending is
        // dropped too.
        std::lock_guard<std::recursive_mutex> lock(gs.mutex);
        gs.presentAtFrameClear = presentAtFrameClear;
        if (!presentAtFrameClear)
            gs.pendingFrameClearPresent = false;
    }

    jxo::gsbackend::InitializeOptions options;
    options.width = hostPresentation.width;
    options.height = hostPresentation.height;
    options.rendererKind = hostPresentation.rendererKind;
    options.presentationMode = hostPresentation.presentationMode;
    options.surface = hostPresentation.surface;
    // Modes other than direct get a fixed 640 by 448 picture whatever was configured. Direct mode
    // keeps the configured size but needs the surface and all three callbacks.
    if (options.presentationMode != JXO_WEXLO_GS_BRIDGE_PRESENTATION_DIRECT) {
        options.width = 640;
        options.height = 448;
    } else if (!options.surface.valid || !options.surface.view || !options.surface.layer || !hostPresentation.pump
               || !hostPresentation.closeRequested || !hostPresentation.surfaceProvider) {
        std::fprintf(stderr, "Direct GPU presentation requires a prepared platform surface and event callbacks\n");
        return false;
    }

    std::string error;
    if (!gsBackend.initialize(options, &error)) {
        std::fprintf(stderr, "Failed to initialize selected GS backend: %s\n", error.c_str());
        return false;
    }
    // An inactive backend passes this check, and packets then go to the built-in GS. An active one
    // in the wrong mode is shut down before returning, so it does not stay active after the
    // refusal.
    if (gsBackend.active() && gsBackend.renderMode() != JXO_WEXLO_GS_BRIDGE_RENDER_MODE_FIELD) {
        std::fprintf(stderr, "Field-only producer rejected a non-field GS bridge mode\n");
        gsBackend.shutdown();
        return false;
    }

    // The sink and the hooks below capture this, and memory keeps a pointer to the gifArbiter
    // member, so the runtime must stay at one address; its copy operations are deleted.
    gifArbiter.sink = [this](GifPathId path, const std::uint8_t* data, std::uint32_t size, std::uint32_t vu1Pc,
                             const GifPacketDiagnostic* diagnostic) {
        submitGifPacketToGs(path, data, size, vu1Pc, diagnostic);
    };
    gifArbiter.observer = [](std::uint8_t path, const std::uint8_t* data, std::uint32_t size) {
        if (jxo::gsrecord::jxo_gs_record_enabled())
            jxo::gsrecord::hookGifPacket(path, data, size);
        if (jxo::snapshot::enabled())
            jxo::snapshot::hookGifPacket(path, size);
    };
    memory.gifArbiter = &gifArbiter;

    // The VU1-to-GS execution mode. These switches are read at each binding, which happens once per
    // runtime (and so once per game process).
    const std::string execution = jxo::env::valueOrEmpty("JXO_VU1GS_EXECUTION");
    // The order of the numbers matters to the tests below: above 0 the owner stream is used, from
    // 2 up the backend must run in worker mode, and only 3 lets a post return before its job is
    // done. An unset or empty variable means inline.
    std::uint8_t mode = 0;
    if (execution.empty() || execution == "inline")
        mode = 0;
    else if (execution == "stream-inline")
        mode = 1;
    else if (execution == "owner-sync")
        mode = 2;
    else if (execution == "owner-async")
        mode = 3;
    else
        throw std::runtime_error("JXO_VU1GS_EXECUTION must be inline, stream-inline, owner-sync or owner-async");

    if (mode > 0) {
        if (!gsBackend.active())
            throw std::runtime_error("JXO_VU1GS_EXECUTION requires the WEXLO GS backend");
        if (mode >= 2 && !gsBackend.workerMode())
            throw std::runtime_error("JXO_VU1GS_EXECUTION=" + execution + " requires JXO_GS_EXECUTION=worker-sync");

        const char* stress = jxo::env::nonEmptyOrNull("JXO_VU1GS_STRESS");
        if (stress) {
            if (mode == 1)
                throw std::runtime_error("JXO_VU1GS_STRESS needs an owner-* execution mode");
            // Setting the lowest bit keeps the seed from being zero, since zero means stress is
            // off and the shift generator could never leave it. So "6" gives 7, and "0" or text
            // without a number gives 1. Base 0 also accepts hexadecimal and octal.
            vu1gsStress = std::strtoull(stress, nullptr, 0) | 1u;
        } else {
            vu1gsStress = 0;
        }

        // The hooks read vu1gsMode each time they are called, not when they are built. They are
        // handed to memory only after the split settings have been accepted, so a refused
        // configuration installs none.
        vu1gsMode = mode;
        PS2Memory::OwnerStreamHooksV1 hooks = gate4ConfigureOwnerStreamV1();

        const bool split = jxo::env::onWhenExactlyOne("JXO_VU1GS_SPLIT");
        try {
            if (split) {
                if (mode != 3)
                    throw std::runtime_error("JXO_VU1GS_SPLIT=1 requires JXO_VU1GS_EXECUTION=owner-async");
                std::string splitError;
                if (!gsBackend.startVuSplit(gate4SplitReadbackSinkV1(), &splitError))
                    throw std::runtime_error(splitError);
                const char* defer = jxo::env::text("JXO_VU1GS_DEFER_FIELD");
                // Under split, deferral is on when the variable is unset, empty or "1". Without
                // split the variable is not consulted.
                if (!defer || !*defer || std::strcmp(defer, "1") == 0)
                    deferField = true;
                else if (std::strcmp(defer, "0") == 0)
                    deferField = false;
                else
                    throw std::runtime_error("JXO_VU1GS_DEFER_FIELD must be 0 or 1");
            }
        } catch (...) {
            // A refused configuration leaves the runtime inline, so that its teardown reports nothing.
            vu1gsMode = 0;
            throw;
        }

        memory.setOwnerStreamV1(std::move(hooks));
        std::fprintf(stderr, "[vu1gs] execution=%s stress=%s split=%s defer_field=%s\n", execution.c_str(),
                     vu1gsStress != 0 ? stress : "off", split ? "on" : "off", deferField ? "on" : "off");
    }

    // A program start is offered to aotLean first; only when that returns false does the
    // interpreter run it, with the same memories, registers and budget. Continuing a program
    // always goes to the interpreter's resume.
    memory.vu1StartHook = [this](std::uint32_t startAddress, std::uint32_t itop, std::uint32_t top) {
        if (!vu1.aotLean(memory.vu1Code(), kVu1MemorySize, memory.vu1Data(), kVu1MemorySize, gs, &memory, startAddress,
                         itop, kVu1Budget, top))
            vu1.execute(memory.vu1Code(), kVu1MemorySize, memory.vu1Data(), kVu1MemorySize, gs, &memory, startAddress,
                        itop, kVu1Budget, top);
    };
    memory.vu1ContinueHook = [this](std::uint32_t itop, std::uint32_t top) {
        vu1.resume(memory.vu1Code(), kVu1MemorySize, memory.vu1Data(), kVu1MemorySize, gs, &memory, itop, kVu1Budget,
                   top);
    };
    // RDRAM is looked up at each completion, whereas the IOP below is given its pointer once per
    // binding.
    memory.dmaCompletionHook = [this](std::uint32_t channel) {
        ps2_syscalls::dispatchDmacHandlersForCause(memory.getRDRAM(), this, channel);
    };

    iop.setRdram(rdram);
    vu1.resetState();
    // Recorded last on purpose: the early return above tests these pointers, so an attempt that
    // failed or threw part way is repeated in full by the next call.
    boundRdram = rdram;
    boundGsMemory = gsMemory;
    return true;
}

// Hands one GIF packet to whichever GS is in use. A bridge failure becomes an exception, so a lost
// packet cannot pass unnoticed.
void PS2Runtime::submitGifPacketToGs(GifPathId path, const std::uint8_t* data, std::uint32_t size, std::uint32_t vu1Pc,
                                     const GifPacketDiagnostic* diagnostic)
{
    const jxo::gate4::OwnerScope scope(jxo::gate4::OwnerKind::GifSink, size);
    if (!gsBackend.active()) {
        gs.processGIFPacket(static_cast<std::uint8_t>(path), data, size, vu1Pc, diagnostic);
        return;
    }
    std::string error;
    if (!gsBackend.submit(static_cast<std::uint32_t>(path), data, size, &error))
        throw std::runtime_error("WEXLO GS bridge packet dispatch failed: " + error);
    // On the GS owner thread the packet went to the bridge directly; on the split VU1 thread it joined
    // a batch whose owner job reads back.
    if (gsBackend.onOwnerThread() || gsBackend.onSplitThread())
        return;
    std::uint64_t csr = 0, siglblid = 0;
    if (!gsBackend.readback(csr, siglblid, &error))
        throw std::runtime_error("WEXLO GS bridge readback failed: " + error);
    // Inline mode updates the guest's registers at once. The other modes park the values, so that
    // guest-visible registers change only when a post or fence publishes them.
    if (vu1gsMode == 0) {
        jxo::guest_time::quiet_generation.fetch_add(1);
        std::uint64_t* regs = memory.gsPrivilegedRegisters();
        regs[PS2Memory::CSR] = mergeCsr(csr, regs[PS2Memory::CSR]);
        regs[PS2Memory::SIGLBLID] = siglblid;
    } else {
        pendingCsr = csr;
        pendingSiglblid = siglblid;
        csrFresh = true;
        siglblidFresh = true;
    }
}

// Callers must first make sure the work behind the pending values is finished: post runs the job
// inline or waits for its sequence, and fence waits for the owner in mode 3. SIGLBLID is written
// only once a value has arrived, so the initial zero cannot overwrite the guest's register.
void PS2Runtime::publishPendingReadback()
{
    std::uint64_t* regs = memory.gsPrivilegedRegisters();
    if (csrFresh)
        jxo::guest_time::quiet_generation.fetch_add(1);
    regs[PS2Memory::CSR] = mergeCsr(pendingCsr, regs[PS2Memory::CSR]);
    if (siglblidFresh)
        regs[PS2Memory::SIGLBLID] = pendingSiglblid;
}

PS2Memory::OwnerStreamHooksV1 PS2Runtime::gate4ConfigureOwnerStreamV1()
{
    PS2Memory::OwnerStreamHooksV1 hooks;
    hooks.post = [this](std::function<void()> job, std::uint64_t bytes, std::uint64_t value, bool readsGuestMemory) {
        if (vu1gsMode == 1) {
            job();
            publishPendingReadback();
            return;
        }
        // Floating-point control is per thread. The poster's setting is captured here and applied
        // around the job, so the owner thread computes with the same rounding and denormal
        // handling.
        const jxo::platform::FpControlWord control = jxo::platform::readFpControl();
        std::uint32_t delayMicroseconds = 0;
        if (vu1gsStress != 0) {
            // One xorshift step per post makes the delays repeatable for a given seed. About one
            // post in four is delayed, by 0 to 199 microseconds. Seed 1 steps to 1082269761, whose
            // low two bits are 01, so that post is not delayed; when they are 00 and the shifted
            // value is 450, the delay is 50.
            std::uint64_t x = vu1gsStress;
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            vu1gsStress = x;
            if ((x & 3) == 0)
                delayMicroseconds = static_cast<std::uint32_t>((x >> 8) % 200);
        }
        auto ownerJob = [job = std::move(job), control, delayMicroseconds]() {
            if (delayMicroseconds != 0)
                std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
            const jxo::platform::FpControlScope scope(control);
            job();
        };
        const std::uint64_t sequence = gsBackend.ownerPost(std::move(ownerJob), bytes, value);
        // In mode 3 a post normally returns at once. A job flagged as reading guest memory is
        // waited for, so the poster cannot go on to change that memory beneath it; asyncSyncWaits
        // counts just these waits.
        if (vu1gsMode == 2 || readsGuestMemory) {
            if (vu1gsMode == 3)
                ++asyncSyncWaits;
            gsBackend.ownerWait(sequence);
            publishPendingReadback();
        }
    };
    // Modes 1 and 2 have nothing in flight between posts, so they only publish. Mode 0 returns
    // early because its registers are already current.
    hooks.fence = [this] {
        if (vu1gsMode == 0)
            return;
        if (vu1gsMode == 3) {
            ++ownerFences;
            gsBackend.ownerFence();
        }
        publishPendingReadback();
    };
    return hooks;
}

// The sink only stores the values; the guest's registers follow at the next
// publishPendingReadback.
std::function<void(std::uint64_t, std::uint64_t)> PS2Runtime::gate4SplitReadbackSinkV1()
{
    return [this](std::uint64_t csr, std::uint64_t siglblid) {
        pendingCsr = csr;
        pendingSiglblid = siglblid;
        csrFresh = true;
        siglblidFresh = true;
    };
}

// The flag is set before the scheduler and the kernel waiters are stopped, so that threads woken
// by those calls already find it set.
void PS2Runtime::requestStop()
{
    stopFlag.store(true);
    scheduler.stop(kStopResult);
    ps2_syscalls::notifyRuntimeStop();
}

// The defaults are taken from the working directory at the first call; changing directory later
// does not move them.
PS2Runtime::IoPaths& PS2Runtime::getIoPaths()
{
    static IoPaths paths = runtimeIoPaths();
    return paths;
}

// Replaces the whole record. elfDirectory is settled first because the other roots fall back on
// it: with only elfPath "/games/a/main.elf" given, elfDirectory, hostRoot and cdRoot become
// "/games/a" and memoryCardRoot "/games/a/mc0". cdImagePath has no fallback and may stay empty.
void PS2Runtime::setIoPaths(const IoPaths& given)
{
    IoPaths paths = given;
    for (std::string* member : {&paths.elfPath, &paths.elfDirectory, &paths.hostRoot, &paths.cdRoot,
                                &paths.memoryCardRoot, &paths.cdImagePath})
        *member = normalizeAbsolutePath(*member);
    if (paths.elfDirectory.empty() && !paths.elfPath.empty())
        paths.elfDirectory = std::filesystem::path(paths.elfPath).parent_path().string();
    if (paths.hostRoot.empty())
        paths.hostRoot = paths.elfDirectory;
    if (paths.cdRoot.empty())
        paths.cdRoot = paths.elfDirectory;
    if (paths.memoryCardRoot.empty())
        paths.memoryCardRoot = (std::filesystem::path(paths.elfDirectory) / "mc0").string();
    getIoPaths() = paths;
}

// The settings are read only while the backend is being bound, so a change made once it is active
// is refused instead of being silently ignored.
void PS2Runtime::setHostPresentationConfig(const HostPresentationConfig& config)
{
    if (gsBackend.active())
        throw std::logic_error("host presentation must be configured before GS initialization");
    hostPresentation = config;
}

// Throws instead of dereferencing null when no temporal profile is bound. The two start-count
// getters below go through it and throw likewise.
jxo::guest_time::TemporalOwner& PS2Runtime::gate3TemporalV1()
{
    if (!temporalOwner)
        throw std::logic_error("Gate3 temporal profile unbound");
    return *temporalOwner;
}

std::uint64_t PS2Runtime::gate3EffectiveStartsV1() { return gate3TemporalV1().schedule.effectiveStarts; }

std::uint64_t PS2Runtime::gate3TerminalStartsV1() { return gate3TemporalV1().schedule.terminalStarts; }

bool PS2Runtime::activeGsBackend() const { return gsBackend.active(); }

bool PS2Runtime::directGpuPresentationActive() const
{
    return gsBackend.active() && gsBackend.presentationMode() == JXO_WEXLO_GS_BRIDGE_PRESENTATION_DIRECT;
}

bool PS2Runtime::presentationStats(jxo::gsbackend::PresentationStats& stats, std::string* error)
{
    return gsBackend.presentationStats(stats, error);
}
