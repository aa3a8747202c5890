/*
 * Saves the emulated machine to a file of tagged chunks when a chosen trigger fires, and loads
 * such a file when the run starts. hookRunStart does the restore; hookDispatchBoundary then writes
 * trace samples, tests the trigger and calls performCapture. The latch and GIF triggers are raised
 * by requestCapture and hookGifPacket, which only set a flag for the next boundary to find. All of
 * it works on the one State, whose flags clear themselves so that a restore or capture is tried
 * once. performCapture and restore mirror each other, so a chunk's layout has to change in both.
 */
#include "snapshot.h"

#include "snapshot_file.h"
#include "snapshot_state.h"

#include "host/jxo_gs_record.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/ps2_runtime.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/ps2_execution_scope.h"
#include "runtime/ps2_guest_heap.h"
#include "runtime/syscalls/ps2_syscalls.h"
#include "common/Fnv1a.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace jxo::snapshot {

namespace {

constexpr std::uint32_t kContextBytes = sizeof(R5900Context);
// The header is the thread id (4 bytes), 60 zero bytes and two 32-bit words; with the 1648 bytes
// of context a record is 1720.
constexpr std::uint32_t kThreadRecordHeader = 72;
constexpr std::uint32_t kThreadRecordBytes = kThreadRecordHeader + kContextBytes;
// Record count at 0, the counters at 4, the watermark flag at 36, then the top at 40 and the floor
// at 44.
constexpr std::uint32_t kIrqHeaderBytes = 48;
// The record structure and four zero bytes after it.
constexpr std::uint32_t kIrqRecordBytes = 40;
constexpr std::uint32_t kVifStateBytes = sizeof(PS2Memory::vif0Registers) + sizeof(PS2Memory::vif1Registers);
// These sizes are part of the file format. A structure that grows stops the build here instead of
// quietly producing files that older snapshots no longer match.
static_assert(kContextBytes == 1648 && kThreadRecordBytes == 1720 && kVifStateBytes == 184);
static_assert(sizeof(ps2_syscalls::IrqHandlerSnapshotRecord) + 4 == kIrqRecordBytes);
static_assert(PS2Memory::kDmaRegisterBlockSize == 280 && PS2Memory::kGsRegisterCount == 19);

// Used by both directions: with a GS backend active, restore and performCapture give up before
// they touch the machine or the file.
const char* const kBackendRefusal =
    "WEXLO GS full-state freeze/restore is not implemented (ABI v3 exposes local VRAM only)";

// Lower-case digits without a prefix; the callers add "0x" where they want it. Sixteen digits and
// the terminator fit the buffer.
std::string hex(std::uint64_t value)
{
    char text[20];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

std::uint64_t fnv1a(const void* data, std::size_t size) { return Fnv1a::Hash64(data, size); }

// Appends the bytes in the host's own order; get32 reads them back the same way.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + 4);
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + 8);
}
// Copied with memcpy because a field in a payload need not be aligned.
std::uint32_t get32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint64_t get64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Off unless the variable is set, non-empty and not "0". The first answer is kept for the whole
// run.
bool restoreIrqSwitch()
{
    static const bool on = [] {
        const char* value = std::getenv("JXO_SNAPSHOT_RESTORE_IRQ");
        return value && *value && std::strcmp(value, "0") != 0;
    }();
    return on;
}

// Transfers still queued are counted for the metadata but not saved, so a restored run starts
// without them.
std::size_t pendingTransferCount(const PS2Memory& memory)
{
    return memory.gifQueue.size() + memory.vif0Queue.size() + memory.vif1Queue.size() + memory.heldVif1Queue.size();
}

// The per-thread pacing of the boundary hook.
thread_local std::uint64_t t_sampleBoundaries = 0;
// Advances only while a vsync or seconds trigger is being tested; the other triggers are checked
// at each boundary.
thread_local std::uint64_t t_pollBoundaries = 0;

// Appends one line of hashes and counters to the trace, at most once per vsync tick, so that two
// runs can be compared line by line.
void sample(State& s, PS2Runtime* runtime, R5900Context* ctx)
{
    // The tick is looked at on every 256th boundary of a thread, which keeps the hashing away from
    // the ordinary path; a tick that passes between two looks gets no line.
    if (++t_sampleBoundaries % 256 != 0)
        return;
    const std::uint64_t tick = ps2_syscalls::GetCurrentVSyncTick();
    if (tick == s.lastSampledTick)
        return;
    s.lastSampledTick = tick;
    PS2Runtime::GuestExecutionScope scope(runtime);
    PS2Memory& m = runtime->memory;
    const std::array<std::uint64_t, 4> counters = {m.dmaStartCount.load(), m.gifCopyCount.load(), m.gsWriteCount.load(),
                                                   m.vifWriteCount.load()};
    // The first sample becomes the zero point, so its line shows tick=0 and zero counts. Runs that
    // begin tracing at different ticks can thus still give equal lines.
    if (!s.baselineSet) {
        s.baselineSet = true;
        s.baselineTick = tick;
        s.baselineCounters = counters;
    }
    // Both register sets go into one buffer, VIF0 first, so that a single hash covers them; the
    // VIFR chunk has the same layout.
    std::uint8_t vif[kVifStateBytes];
    std::memcpy(vif, m.vif0Registers.data(), sizeof m.vif0Registers);
    std::memcpy(vif + sizeof m.vif0Registers, m.vif1Registers.data(), sizeof m.vif1Registers);
    std::string line = "sample=" + std::to_string(s.sampleNumber) + " tick=" + std::to_string(tick - s.baselineTick)
                       + " pc=" + hex(ctx->pc) + " ctx=" + hex(fnv1a(ctx, kContextBytes))
                       + " dma=" + hex(fnv1a(m.dmaRegisterBlock.data(), m.dmaRegisterBlock.size())) + " vif="
                       + hex(fnv1a(vif, sizeof vif)) + " vu0d=" + hex(fnv1a(m.vu0Data(), PS2Memory::kVu0MemorySize))
                       + " vu1c=" + hex(fnv1a(m.vu1Code(), PS2Memory::kVu1MemorySize))
                       + " vu1d=" + hex(fnv1a(m.vu1Data(), PS2Memory::kVu1MemorySize))
                       + " gsreg=" + hex(fnv1a(m.gsPrivilegedRegisters(), PS2Memory::kGsRegisterCount * 8))
                       + " dmaStart=" + std::to_string(counters[0] - s.baselineCounters[0])
                       + " gifCopy=" + std::to_string(counters[1] - s.baselineCounters[1])
                       + " gsWrite=" + std::to_string(counters[2] - s.baselineCounters[2])
                       + " vifWrite=" + std::to_string(counters[3] - s.baselineCounters[3]) + "\n";
    s.sampleStream << line;
    ++s.sampleNumber;
    // Flushed every 64 lines, so a run that is killed may lose up to the last 63.
    if (s.sampleNumber % 64 == 0)
        s.sampleStream.flush();
}

// Tells whether the chosen trigger is met at this boundary. The two time triggers are tested on
// every 4096th call of a thread, so they may fire a little late.
bool triggerFires(State& s, PS2Runtime* runtime, R5900Context* ctx)
{
    switch (s.options.triggerKind) {
    case kTriggerNow: return true;
    case kTriggerVsync:
        if (++t_pollBoundaries % 4096 != 0)
            return false;
        // At or past the tick, not equal to it, since the exact tick may go by between two polls.
        return ps2_syscalls::GetCurrentVSyncTick() >= s.options.triggerA;
    case kTriggerSeconds: {
        // The acquire pairs with the release in hookRunStart: once runStarted is seen,
        // runStartTime is complete.
        if (++t_pollBoundaries % 4096 != 0 || !s.runStarted.load(std::memory_order_acquire))
            return false;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - s.runStartTime).count();
        // The elapsed time is cut down to whole seconds, so 5 fires from 5.0 seconds on and not at
        // 4.9.
        return static_cast<std::int64_t>(elapsed) >= static_cast<std::int64_t>(s.options.triggerA);
    }
    // Seen only at dispatch boundaries: an address the program passes between two of them does not
    // fire.
    case kTriggerPc: return ctx->pc == static_cast<std::uint32_t>(s.options.triggerA);
    case kTriggerMem32: {
        const std::uint8_t* rdram = runtime->memory.getRDRAM();
        if (!rdram)
            return false;
        std::uint32_t word;
        // The mask keeps the address inside 32 MiB and on a word: 0x20334E96 reads the word at
        // 0x334E94.
        std::memcpy(&word, rdram + (s.options.triggerA & 0x1FFFFFCu), 4);
        return word == static_cast<std::uint32_t>(s.options.triggerB);
    }
    // Both wait for the same flag, set by requestCapture for the latch and by hookGifPacket for a
    // GIF packet.
    case kTriggerLatch:
    case kTriggerGif: return s.captureRequested.load(std::memory_order_acquire);
    default: return false;
    }
}

// Reads an optional chunk of an exact size; a chunk of another size is reported and skipped.
bool copyOptional(const Reader& reader, std::uint32_t tag, void* destination, std::size_t size)
{
    // A missing chunk gives no message, because some are legitimately absent: IOPR is written only
    // when there is IOP RAM.
    if (!reader.find(tag))
        return false;
    std::string error;
    if (!reader.copyChunkInto(tag, destination, size, &error)) {
        std::fprintf(stderr, "[snapshot] warning: %s (chunk skipped)\n", error.c_str());
        return false;
    }
    return true;
}

// A missing key and an empty value look the same; the checks in restore take both as not stated
// and let the snapshot pass.
std::string metaValue(const std::map<std::string, std::string>& meta, const char* key)
{
    const auto it = meta.find(key);
    return it == meta.end() ? std::string() : it->second;
}

// Steps 2 to 9 of the restore; false after printing why.
bool restore(State& s, PS2Runtime* runtime)
{
    if (runtime->activeGsBackend()) {
        std::fprintf(stderr, "[snapshot] restore refused: %s\n", kBackendRefusal);
        return false;
    }
    Reader reader;
    std::string error;
    if (!reader.load(s.restorePath, &error)) {
        std::fprintf(stderr, "[snapshot] restore failed: %s\n", error.c_str());
        return false;
    }
    const auto& meta = reader.meta();
    const std::string contextBytes = metaValue(meta, "context.bytes");
    const std::string elfBytes = metaValue(meta, "elf.bytes");
    // EECX is a raw copy of the structure, so a different size means a different layout. This has
    // to be settled before anything is written to the machine.
    if (!contextBytes.empty() && contextBytes != std::to_string(kContextBytes)) {
        std::fprintf(stderr,
                     "[snapshot] restore refused: snapshot was taken by a build whose R5900Context is %s bytes; "
                     "this build's is %u. Re-capture with this build.\n",
                     contextBytes.c_str(), kContextBytes);
        return false;
    }
    // Compared as decimal text, the form performCapture writes. The check is left out when either
    // side does not know its size.
    if (!elfBytes.empty() && s.elfBytes != 0 && elfBytes != std::to_string(s.elfBytes)) {
        std::fprintf(stderr,
                     "[snapshot] restore refused: snapshot was taken from a different guest image (%s, %s bytes)\n",
                     metaValue(meta, "elf.name").c_str(), elfBytes.c_str());
        return false;
    }

    // Up to this point the machine is untouched. A failure further down leaves it partly
    // overwritten, which is why hookRunStart stops the run when restore returns false.
    PS2Memory& m = runtime->memory;
    // Main memory and the main context are the two chunks a restore cannot do without; the ones
    // below may be missing.
    if (!reader.copyChunkInto(tagOf("EERM"), m.getRDRAM(), ps2_map::kRdramSize, &error)
        || !reader.copyChunkInto(tagOf("EECX"), &runtime->mainContext, kContextBytes, &error)) {
        std::fprintf(stderr, "[snapshot] restore failed: %s\n", error.c_str());
        return false;
    }
    copyOptional(reader, tagOf("SPRM"), m.getScratchpad(), PS2Memory::kScratchpadSize);
    if (m.iopRam())
        copyOptional(reader, tagOf("IOPR"), m.iopRam(), PS2Memory::kIopRamSize);
    copyOptional(reader, tagOf("V0CD"), m.vu0Code(), PS2Memory::kVu0MemorySize);
    copyOptional(reader, tagOf("V0DT"), m.vu0Data(), PS2Memory::kVu0MemorySize);
    copyOptional(reader, tagOf("V1CD"), m.vu1Code(), PS2Memory::kVu1MemorySize);
    copyOptional(reader, tagOf("V1DT"), m.vu1Data(), PS2Memory::kVu1MemorySize);
    copyOptional(reader, tagOf("GSVR"), m.getGSMemory(), PS2Memory::kGsLocalMemorySize);
    copyOptional(reader, tagOf("GSRG"), m.gsPrivilegedRegisters(), PS2Memory::kGsRegisterCount * 8);
    copyOptional(reader, tagOf("DMAR"), m.dmaRegisterBlock.data(), m.dmaRegisterBlock.size());
    std::uint8_t vif[kVifStateBytes];
    // The registers go through a local buffer, so a chunk of the wrong size leaves both sets as
    // they were.
    if (copyOptional(reader, tagOf("VIFR"), vif, sizeof vif)) {
        std::memcpy(m.vif0Registers.data(), vif, sizeof m.vif0Registers);
        std::memcpy(m.vif1Registers.data(), vif + sizeof m.vif0Registers, sizeof m.vif1Registers);
    }
    if (const Reader::Chunk* io = reader.find(tagOf("IORG"))) {
        // Cleared first so that registers the snapshot does not list do not survive from the fresh
        // start.
        m.ioRegisters.clear();
        // Pairs of address and value, 8 bytes each; a shorter rest is ignored, so 20 bytes give
        // two registers.
        for (std::size_t at = 0; at + 8 <= io->payload.size(); at += 8)
            m.ioRegisters[get32(io->payload.data() + at)] = get32(io->payload.data() + at + 4);
    }

    // The chunk is written even when there are no threads, so its presence alone means nothing;
    // one whole record is what refuses the restore. A payload of 3440 bytes is reported as two
    // threads.
    if (const Reader::Chunk* threads = reader.find(tagOf("THRD"));
        threads && threads->payload.size() >= kThreadRecordBytes) {
        std::fprintf(stderr,
                     "[snapshot] restore refused: snapshot contains %zu live guest thread(s); this build can only "
                     "resume the main game thread (docs/SNAPSHOTS.md §7).\n",
                     threads->payload.size() / kThreadRecordBytes);
        return false;
    }

    const Reader::Chunk* irq = reader.find(tagOf("KIRQ"));
    // A chunk too short for its header counts as missing. The restore goes on in both cases, only
    // without the handlers.
    if (!irq || irq->payload.size() < kIrqHeaderBytes) {
        std::fprintf(stderr,
                     "[snapshot] WARNING: no interrupt-handler table in this snapshot (pre-KIRQ capture). Guest "
                     "INTC/DMAC handlers will not run, so any display list launched from a DMA-completion handler is "
                     "lost — re-capture the checkpoint. See docs/SNAPSHOTS.md §7.\n");
    } else if (restoreIrqSwitch()) {
        const std::uint8_t* p = irq->payload.data();
        // Bit 0 says that watermarks were stored.
        if (p[36] & 1) {
            // performCapture writes top and then floor as 32-bit words, so on a little-endian host
            // top is the low half: 0x0000008000000100 is top 0x100 and floor 0x80.
            const std::uint64_t marks = get64(p + 40);
            PS2Runtime::AsyncCallbackStackWatermarks watermarks;
            watermarks.top = static_cast<std::uint32_t>(marks);
            watermarks.floor = static_cast<std::uint32_t>(marks >> 32);
            // Rejected watermarks are reported but do not fail the restore.
            if (!runtime->restoreAsyncCallbackStackWatermarks(watermarks))
                std::fprintf(stderr, "[snapshot] warning: invalid async callback-stack watermarks in KIRQ (fresh "
                                     "allocator state retained)\n");
        }
        // The stored count is limited to the records the payload really holds: 128 bytes have room
        // for (128 - 48) / 40 = 2, even if the count says 5.
        const std::size_t present = (irq->payload.size() - kIrqHeaderBytes) / kIrqRecordBytes;
        const std::size_t count = std::min<std::size_t>(get32(p), present);
        std::vector<ps2_syscalls::IrqHandlerSnapshotRecord> records(count);
        // Steps by 40 bytes but copies only the structure, leaving out the four zero bytes that
        // follow each record.
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(&records[i], p + kIrqHeaderBytes + i * kIrqRecordBytes, sizeof records[i]);
        ps2_syscalls::IrqHandlerSnapshotCounters counters;
        std::memcpy(&counters, p + 4, sizeof counters);
        ps2_syscalls::importIrqHandlerState(records, counters);
    } else {
        std::fprintf(stderr,
                     "[snapshot] NOTE: guest INTC/DMAC handlers are NOT restored (JXO_SNAPSHOT_RESTORE_IRQ=1 to try). "
                     "Any display list the game launches from a DMA-completion handler is absent from this run — for "
                     "JXO's attract character that is the whole PATH3 stream. Use a cold boot for scenes that depend "
                     "on it. See docs/SNAPSHOTS.md §7.\n");
    }

    const Reader::Chunk* vsyn = reader.find(tagOf("VSYN"));
    if (!vsyn) {
        std::fprintf(stderr,
                     "[snapshot] NOTE: no field-state chunk (VSYN) in this snapshot (pre-M4 capture). fieldIndex "
                     "restarts at 0 and the guest's VSync flag/tick registration is not restored -- re-capture the "
                     "checkpoint. See docs/SNAPSHOTS.md.\n");
    } else if (vsyn->payload.size() < 24) {
        std::fprintf(stderr, "[snapshot] warning: VSYN chunk truncated (field state not restored)\n");
    } else {
        // Tick first, then the flag registration, in the order performCapture writes them.
        ps2_syscalls::SetCurrentVSyncTickForReplay(get64(vsyn->payload.data()));
        ps2_syscalls::SetVSyncFlagRegistrationForReplay(get64(vsyn->payload.data() + 8));
    }

    std::string pc = metaValue(meta, "capture.pc");
    // The pc comes from the metadata if the key is there, and otherwise from the context just
    // restored.
    if (meta.find("capture.pc") == meta.end())
        pc = hex(runtime->mainContext.pc);
    std::fprintf(stdout, "[snapshot] restored '%s' from %s (pc=0x%s)\n", s.options.restoreName.c_str(),
                 s.restorePath.c_str(), pc.c_str());
    std::fflush(stdout);
    return true;
}

} // namespace

// The single State the hooks share, built at the first call.
State& state()
{
    static State s;
    return s;
}

// Gives the trigger as text for the capture.trigger entry, counts in decimal and addresses in hex,
// such as "vsync:600" or "mem32:334e94=2".
std::string triggerDescription()
{
    State& s = state();
    const Options& o = s.options;
    switch (o.triggerKind) {
    case kTriggerNow: return "now";
    case kTriggerVsync: return "vsync:" + std::to_string(o.triggerA);
    case kTriggerSeconds: return "seconds:" + std::to_string(o.triggerA);
    case kTriggerPc: return "pc:" + hex(o.triggerA);
    case kTriggerMem32: return "mem32:" + hex(o.triggerA) + "=" + hex(o.triggerB);
    case kTriggerLatch: {
        // The label may be written by another thread at this moment. The mutex is not recursive,
        // so a caller must not already hold it.
        std::lock_guard<std::mutex> lock(s.latchMutex);
        return "latch:" + (s.latchLabel.empty() ? std::string("unnamed") : s.latchLabel);
    }
    case kTriggerGif: return "gif:" + std::to_string(o.triggerA) + ":" + std::to_string(o.triggerB);
    default: return "none";
    }
}

bool enabled() { return state().enabled.load(std::memory_order_acquire); }

// True while a capture or restore is still to come. sceneDiagnostics then leaves the recorder
// alone, so that the recording starts at the snapshot and not at the anchor.
bool ownsRecorderArming()
{
    const State& s = state();
    return s.captureArmed || s.restoreArmed;
}

// Called after a successful restore or capture, so that the recording begins from the saved state.
// Does nothing when no recording was asked for.
void armReferenceRecorder(const char* where)
{
    if (!jxo::gsrecord::jxo_gs_record_armed())
        return;
    jxo::gsrecord::jxo_gs_record_trigger();
    std::fprintf(stdout, "[snapshot] armed GS recording at %s\n", where);
    std::fflush(stdout);
}

// Starts the clock of the seconds trigger and carries out a pending restore.
void hookRunStart(PS2Runtime* runtime)
{
    if (!runtime)
        return;
    State& s = state();
    if (!s.enabled.load(std::memory_order_acquire))
        return;
    // Written before the release store below; a thread that sees runStarted may then read the time
    // without a lock.
    s.runStartTime = std::chrono::steady_clock::now();
    s.runStarted.store(true, std::memory_order_release);
    if (!s.restoreArmed)
        return;
    if (restore(s, runtime)) {
        armReferenceRecorder("restore");
        // Lets a trace that waits for the checkpoint begin.
        s.checkpointReached.store(true, std::memory_order_release);
    } else {
        // The run is stopped instead of going on from a cold or half-restored machine that could
        // be mistaken for the snapshot.
        std::fprintf(stderr, "[snapshot] aborting: --snapshot could not be honoured\n");
        runtime->requestStop();
    }
    // Cleared on success and failure alike, which also ends the hold on the recorder unless a
    // capture is armed.
    s.restoreArmed = false;
}

// Called at each dispatch boundary, possibly by several guest threads: samples the trace first,
// then captures if the trigger is met.
void hookDispatchBoundary(PS2Runtime* runtime, R5900Context* ctx)
{
    if (!runtime || !ctx)
        return;
    State& s = state();
    // Runs ahead of the capture, so a trace that waits for the checkpoint gets its first chance at
    // the boundary after it.
    if (s.traceEnabled && (!s.traceAfterCheckpoint || s.checkpointReached.load(std::memory_order_acquire)))
        sample(s, runtime, ctx);
    if (!s.captureArmed || !triggerFires(s, runtime, ctx))
        return;
    bool idle = false;
    // Of several threads that see the trigger at once, one wins and captures; the others return
    // and carry on.
    if (!s.captureInProgress.compare_exchange_strong(idle, true, std::memory_order_acq_rel))
        return;
    {
        // The block ends the scope before the flags below are changed.
        PS2Runtime::GuestExecutionScope scope(runtime);
        if (performCapture(runtime, ctx)) {
            armReferenceRecorder("capture");
            s.checkpointReached.store(true, std::memory_order_release);
        }
    }
    // Cleared even if the capture failed, so the trigger cannot fire a second time and there is no
    // retry at each boundary.
    s.captureArmed = false;
    // Stays on only if a restore is pending or the trace runs; otherwise the hooks that test it
    // return at once from now on.
    s.enabled.store(s.restoreArmed ? true : s.traceEnabled, std::memory_order_release);
    s.captureInProgress.store(false, std::memory_order_release);
    // Stops the run whether or not the file could be written.
    if (s.options.exitAfterCapture) {
        std::fprintf(stdout, "[snapshot] --snapshot-exit: stopping the run\n");
        std::fflush(stdout);
        runtime->requestStop();
    }
}

void hookGifPacket(std::uint8_t path, std::uint32_t size)
{
    State& s = state();
    if (!s.captureArmed || s.options.triggerKind != kTriggerGif)
        return;
    // Path 0 stands for any path, and triggerB is the least size: with 3 and 4096 a packet of 4096
    // bytes on path 3 fires, one of 4095 does not. Later packets are ignored once the request is
    // set.
    if ((s.options.triggerA != 0 && s.options.triggerA != path) || size < s.options.triggerB
        || s.captureRequested.load(std::memory_order_acquire))
        return;
    {
        std::lock_guard<std::mutex> lock(s.latchMutex);
        if (s.latchLabel.empty())
            s.latchLabel = "gif-signature";
    }
    s.captureRequested.store(true, std::memory_order_release);
}

// Asks for a capture at the next dispatch boundary. It has an effect only with the latch trigger,
// and the first label given is the one kept.
void requestCapture(const char* label)
{
    State& s = state();
    if (!s.captureArmed || s.options.triggerKind != kTriggerLatch || s.captureRequested.load(std::memory_order_acquire))
        return;
    {
        std::lock_guard<std::mutex> lock(s.latchMutex);
        if (label && s.latchLabel.empty())
            s.latchLabel = label;
    }
    // Set after the label, with release, so that the boundary that sees the request also finds the
    // label.
    s.captureRequested.store(true, std::memory_order_release);
}

// Remembers the context of a guest thread so that a capture can save it. Only the pointer is kept,
// so the context has to stay alive until hookGuestThreadExit; a new start under the same id
// replaces the old entry.
void hookGuestThreadStart(int threadId, R5900Context* context)
{
    State& s = state();
    if (!s.enabled.load(std::memory_order_acquire) || !context)
        return;
    std::lock_guard<std::mutex> lock(s.registryMutex);
    s.threads[threadId] = context;
}

void hookGuestThreadExit(int threadId)
{
    State& s = state();
    if (!s.enabled.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(s.registryMutex);
    s.threads.erase(threadId);
}

// Writes the whole state to capturePath and returns false, after printing why, if any step fails.
// The machine itself is only read.
bool performCapture(PS2Runtime* runtime, R5900Context* ctx)
{
    State& s = state();
    if (runtime->activeGsBackend()) {
        std::fprintf(stderr, "[snapshot] capture refused: %s\n", kBackendRefusal);
        return false;
    }
    PS2Memory& m = runtime->memory;
    const std::size_t pending = pendingTransferCount(m);
    std::vector<std::pair<int, R5900Context*>> threads;
    {
        // The list is copied so that the lock is not held during the file writing; the contexts
        // themselves are read further down.
        std::lock_guard<std::mutex> lock(s.registryMutex);
        threads.assign(s.threads.begin(), s.threads.end());
    }

    Writer writer;
    std::string error;
    if (!writer.open(s.capturePath, &error)) {
        std::fprintf(stderr, "[snapshot] %s\n", error.c_str());
        return false;
    }

    std::vector<ps2_syscalls::IrqHandlerSnapshotRecord> irqRecords;
    ps2_syscalls::IrqHandlerSnapshotCounters irqCounters;
    ps2_syscalls::exportIrqHandlerState(irqRecords, irqCounters);
    const PS2Runtime::AsyncCallbackStackWatermarks marks = runtime->asyncCallbackStackWatermarks();
    const std::string vsync = std::to_string(ps2_syscalls::GetCurrentVSyncTick());

    std::map<std::string, std::string> meta;
    meta["format"] = "jxosnap";
    meta["format.version"] = std::to_string(kFormatVersion);
    meta["name"] = s.options.captureName;
    meta["elf.name"] = s.elfName;
    meta["elf.bytes"] = std::to_string(s.elfBytes);
    meta["elf.entry"] = hex(s.elfEntry);
    // restore compares this entry and elf.bytes with its own values and refuses a snapshot that
    // differs.
    meta["context.bytes"] = std::to_string(kContextBytes);
    meta["capture.trigger"] = triggerDescription();
    meta["capture.pc"] = hex(ctx->pc);
    meta["capture.vsync"] = vsync;
    meta["capture.insnCount"] = std::to_string(ctx->insnCount);
    meta["capture.guestThreads"] = std::to_string(threads.size());
    meta["capture.pendingTransfers"] = std::to_string(pending);
    meta["capture.irqHandlers"] = std::to_string(irqRecords.size());
    meta["capture.asyncCallbackStackTop"] = hex(marks.top);
    meta["capture.asyncCallbackStackFloor"] = hex(marks.floor);
    meta["memory.eeRam"] = std::to_string(ps2_map::kRdramSize);
    meta["memory.gsVram"] = std::to_string(PS2Memory::kGsLocalMemorySize);
    // Neither condition stops the capture. Queued transfers are simply lost on a restore, while
    // live threads make restore refuse the file.
    if (pending != 0)
        meta["warning.pendingTransfers"] = "captured with queued DMA transfers; those are not restored";
    if (!threads.empty())
        meta["warning.guestThreads"] = "captured with live guest threads; format v1 cannot resume them";
    const std::string metaText = encodeMeta(meta);

    std::vector<std::uint8_t> io;
    {
        std::vector<IoRegRecord> records;
        records.reserve(m.ioRegisters.size());
        for (const auto& [address, value] : m.ioRegisters)
            records.push_back({address, value});
        // Sorted by address so that equal register contents give equal bytes, whatever order the
        // container yields.
        std::sort(records.begin(), records.end(),
                  [](const IoRegRecord& a, const IoRegRecord& b) { return a.address < b.address; });
        for (const IoRegRecord& r : records) {
            put32(io, r.address);
            put32(io, r.value);
        }
    }
    std::vector<std::uint8_t> thrd;
    for (const auto& [id, context] : threads) {
        put32(thrd, static_cast<std::uint32_t>(id));
        // Fills the header so that the context starts at byte 72 of the record.
        thrd.insert(thrd.end(), 60, 0);
        put32(thrd, 4);
        put32(thrd, 0);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(context);
        thrd.insert(thrd.end(), bytes, bytes + kContextBytes);
    }
    // Built in the order restore reads it: a 48-byte header, then 40 bytes per handler, so two
    // handlers make 128 bytes.
    std::vector<std::uint8_t> kirq;
    put32(kirq, static_cast<std::uint32_t>(irqRecords.size()));
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&irqCounters);
        kirq.insert(kirq.end(), bytes, bytes + sizeof irqCounters);
    }
    // The flag restore tests at byte 36; it says that the two watermarks after it are valid.
    put32(kirq, 1);
    put32(kirq, marks.top);
    put32(kirq, marks.floor);
    for (const auto& record : irqRecords) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
        kirq.insert(kirq.end(), bytes, bytes + sizeof record);
        // Brings the record to its 40 bytes.
        put32(kirq, 0);
    }
    std::vector<std::uint8_t> vsyn;
    put64(vsyn, ps2_syscalls::GetCurrentField().first);
    put64(vsyn, ps2_syscalls::GetVSyncFlagRegistration());
    // Fills the chunk to the 24 bytes restore asks for; restore does not read this last value.
    put64(vsyn, 0);
    std::uint8_t vif[kVifStateBytes];
    std::memcpy(vif, m.vif0Registers.data(), sizeof m.vif0Registers);
    std::memcpy(vif + sizeof m.vif0Registers, m.vif1Registers.data(), sizeof m.vif1Registers);

    // A chunk still to be written. It holds a pointer and no copy, so metaText, io, thrd, kirq,
    // vsyn and vif must stay unchanged until the loop below is done.
    struct Part {
        const char* tag;
        const void* data;
        std::size_t size;
    };
    std::vector<Part> parts = {
        {"META", metaText.data(), metaText.size()},
        {"EERM", m.getRDRAM(), ps2_map::kRdramSize},
        {"SPRM", m.getScratchpad(), PS2Memory::kScratchpadSize},
    };
    if (m.iopRam())
        parts.push_back({"IOPR", m.iopRam(), PS2Memory::kIopRamSize});
    parts.insert(parts.end(), {
                                  {"V0CD", m.vu0Code(), PS2Memory::kVu0MemorySize},
                                  {"V0DT", m.vu0Data(), PS2Memory::kVu0MemorySize},
                                  {"V1CD", m.vu1Code(), PS2Memory::kVu1MemorySize},
                                  {"V1DT", m.vu1Data(), PS2Memory::kVu1MemorySize},
                                  {"GSVR", m.getGSMemory(), PS2Memory::kGsLocalMemorySize},
                                  {"GSRG", m.gsPrivilegedRegisters(), PS2Memory::kGsRegisterCount * 8},
                                  {"VIFR", vif, sizeof vif},
                                  {"DMAR", m.dmaRegisterBlock.data(), m.dmaRegisterBlock.size()},
                                  {"IORG", io.data(), io.size()},
                                  {"EECX", ctx, kContextBytes},
                                  {"THRD", thrd.data(), thrd.size()},
                                  {"KIRQ", kirq.data(), kirq.size()},
                                  {"VSYN", vsyn.data(), vsyn.size()},
                              });
    for (const Part& part : parts) {
        // The first letter lands in the lowest byte, so "META" becomes 0x4154454D. It has to agree
        // with tagOf, by which restore looks the chunks up. Going through uint8_t keeps a signed
        // char from spreading its sign bit.
        const std::uint32_t tag = static_cast<std::uint32_t>(static_cast<std::uint8_t>(part.tag[0]))
                                  | static_cast<std::uint32_t>(static_cast<std::uint8_t>(part.tag[1])) << 8
                                  | static_cast<std::uint32_t>(static_cast<std::uint8_t>(part.tag[2])) << 16
                                  | static_cast<std::uint32_t>(static_cast<std::uint8_t>(part.tag[3])) << 24;
        if (!writer.addChunk(tag, 1, part.data, part.size, &error)) {
            std::fprintf(stderr, "[snapshot] failed writing chunk '%s': %s\n", part.tag, error.c_str());
            // One failed chunk gives up the whole file; no snapshot with a part left out is
            // reported as saved.
            writer.abort();
            return false;
        }
    }
    // The capture counts as done only when this succeeds; until then hookDispatchBoundary neither
    // starts the recorder nor marks the checkpoint.
    if (!writer.finish(&error)) {
        std::fprintf(stderr, "[snapshot] %s\n", error.c_str());
        return false;
    }
    std::fprintf(stdout, "[snapshot] saved '%s' -> %s (pc=0x%s vsync=%s threads=%zu pendingDma=%zu)\n",
                 s.options.captureName.c_str(), s.capturePath.c_str(), hex(ctx->pc).c_str(), vsync.c_str(),
                 threads.size(), pending);
    std::fflush(stdout);
    return true;
}

} // namespace jxo::snapshot
