// The DMA engine: the order in which the GIF, VIF0 and VIF1 queues are worked, the hold of VIF1 work
// behind GIF traffic, completion into the channel registers and D_STAT with the guest's DMAC handlers,
// and the batching of that work onto the GS owner stream.
#include "ps2_memory.h"
#include "ps2_address_map.h"
#include "runtime/hardware/ps2_ee_registers.h"

#include "runtime/switches/ps2_env.h"
#include "runtime/time/ps2_owner_timeline.h"
#include "runtime/time/ps2_visible_state.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

using ps2_regs::kDmaStat;
using ps2_regs::kGifChcr;
using ps2_regs::kVif0Chcr;
using ps2_regs::kVif1Chcr;
// Caps the size a post reports, not the work it carries: a batch of 20 MiB is announced as 16 MiB
// and still worked whole.
constexpr std::uint64_t kMaxPostBytes = 16u << 20;
using ps2_map::kGamePhaseAddress;

// Parsed at the first call and kept for the life of the process, so a later change of the variable
// has no effect and both processing paths see one threshold.
const JxoGifPathLatencyConfig& latencyConfig()
{
    static const JxoGifPathLatencyConfig config = jxoParseGifPathLatencyConfig(jxo::env::text("JXO_GIF_PATH_LATENCY"));
    return config;
}

std::uint64_t largestTransfer(const std::vector<PS2Memory::PendingTransfer>& queue)
{
    std::uint64_t big = 0;
    for (const PS2Memory::PendingTransfer& transfer : queue)
        big = std::max(big, transfer.sizeBytes());
    return big;
}

std::uint64_t totalSize(const std::vector<PS2Memory::PendingTransfer>& queue)
{
    std::uint64_t total = 0;
    for (const PS2Memory::PendingTransfer& transfer : queue)
        total += transfer.sizeBytes();
    return total;
}

// True when some transfer still has to fetch its source from guest memory as it is worked. A
// gathered chain or a captured transfer carries its bytes in data, and one with a QWC of 0 reads
// nothing.
bool readsGuestMemory(const std::vector<PS2Memory::PendingTransfer>& queue)
{
    return std::any_of(queue.begin(), queue.end(),
                       [](const PS2Memory::PendingTransfer& t) { return t.data.empty() && t.qwc != 0; });
}

// Statistics of the latency hold under JXO_GIF_LATENCY_DIAG.
struct LatencyStats {
    // Filed under the phase in which the hold began, not the one in which it was flushed. maxTicks
    // is a difference of field numbers.
    struct Phase {
        std::uint64_t holds = 0;
        std::uint64_t big = 0;
        std::uint64_t nextVif1 = 0;
        std::uint64_t backstop = 0;
        std::uint64_t maxTicks = 0;
    };
    std::mutex mutex;
    std::uint64_t holds = 0;
    std::uint64_t flushes = 0;
    std::uint64_t crossings = 0;
    std::uint64_t maxHeldTicks = 0;
    // Written by a hold and read by the next flush, which is how the flush finds the field and the
    // phase its hold started in.
    std::uint32_t startField = 0;
    std::uint32_t phase = 0;
    Phase phases[64];
};

bool latencyDiagEnabled()
{
    static const bool enabled = jxo::env::onWhenNotExactlyZero("JXO_GIF_LATENCY_DIAG");
    return enabled;
}

LatencyStats& latencyStats()
{
    static LatencyStats stats;
    return stats;
}

} // namespace

JxoGifPathLatencyConfig jxoParseGifPathLatencyConfig(const char* value)
{
    JxoGifPathLatencyConfig config;
    config.enabled = jxo::env::offOrWholeDecimal(value, 2, config.thresholdBytes);
    return config;
}

void jxoNoteGifLatencyHold(std::uint32_t phase)
{
    if (!latencyDiagEnabled())
        return;
    LatencyStats& s = latencyStats();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.startField = PS2Memory::currentFieldNumber();
    // A phase of 64 or more is filed under 0 to stay inside the table.
    s.phase = phase < 64 ? phase : 0;
    ++s.phases[s.phase].holds;
    if (++s.holds % 256 != 0)
        return;
    std::fprintf(stderr, "[gif-latency] holds=%llu flushes=%llu crossings=%llu maxHeldTicks=%llu\n",
                 static_cast<unsigned long long>(s.holds), static_cast<unsigned long long>(s.flushes),
                 static_cast<unsigned long long>(s.crossings), static_cast<unsigned long long>(s.maxHeldTicks));
    std::fprintf(stderr, "[gif-latency:phase] phase holds big next-vif1 backstop maxTicks\n");
    for (std::uint32_t i = 0; i < 64; ++i) {
        const LatencyStats::Phase& p = s.phases[i];
        if (p.holds == 0)
            continue;
        std::fprintf(stderr, "[gif-latency:phase] %5u %6llu %4llu %10llu %9llu %8llu\n", i,
                     static_cast<unsigned long long>(p.holds), static_cast<unsigned long long>(p.big),
                     static_cast<unsigned long long>(p.nextVif1), static_cast<unsigned long long>(p.backstop),
                     static_cast<unsigned long long>(p.maxTicks));
    }
}

// Closes the last noted hold. Begun in field 10 and flushed in field 12, it counts 2 ticks and one
// crossing; flushed in field 10, it counts neither. Reasons other than the two compared here go to
// backstop, which takes in both frame-end releases.
void jxoNoteGifLatencyFlush(const char* reason)
{
    if (!latencyDiagEnabled())
        return;
    LatencyStats& s = latencyStats();
    const std::lock_guard<std::mutex> lock(s.mutex);
    const std::uint32_t now = PS2Memory::currentFieldNumber();
    // Guards the unsigned subtraction: a field number below the start gives 0 instead of a huge
    // count.
    const std::uint64_t held = now > s.startField ? now - s.startField : 0;
    ++s.flushes;
    LatencyStats::Phase& p = s.phases[s.phase];
    s.maxHeldTicks = std::max(s.maxHeldTicks, held);
    p.maxTicks = std::max(p.maxTicks, held);
    if (std::strcmp(reason, "big-path3") == 0)
        ++p.big;
    else if (std::strcmp(reason, "next-vif1") == 0)
        ++p.nextVif1;
    else
        ++p.backstop;
    if (s.startField < now)
        ++s.crossings;
}

void jxoReportGifLatencyTeardown(std::size_t stillHeld)
{
    if (!latencyDiagEnabled())
        return;
    LatencyStats& s = latencyStats();
    const std::lock_guard<std::mutex> lock(s.mutex);
    std::fprintf(stderr,
                 "[gif-latency] teardown: stillHeld=%zu holds=%llu flushes=%llu crossings=%llu maxHeldTicks=%llu\n",
                 stillHeld, static_cast<unsigned long long>(s.holds), static_cast<unsigned long long>(s.flushes),
                 static_cast<unsigned long long>(s.crossings), static_cast<unsigned long long>(s.maxHeldTicks));
}

// Drops the low bit of the counter, so two successive values share a field number: 6 and 7 both
// give 3.
std::uint32_t PS2Memory::currentFieldNumber()
{
    return static_cast<std::uint32_t>(ps2_syscalls::gate3VisibleState.load() >> 1);
}

void PS2Memory::ownerPostV1(std::function<void()> job, std::uint64_t bytes, std::uint64_t value, bool readsGuestMemory)
{
    ++m_ownerPosts;
    if (readsGuestMemory)
        ++m_ownerSyncPosts;
    // An empty post callable throws std::bad_function_call: posting outside owner-stream mode is a
    // broken protocol, not something to run inline.
    m_ownerStreamHooks.post(std::move(job), std::min(bytes, kMaxPostBytes), value, readsGuestMemory);
}

// The post hook alone selects the path, at each call. The two paths track held VIF1 work
// differently, the inline one by heldVif1Queue and the stream one by heldCount, so the hook must
// not come or go while work is held.
void PS2Memory::processPendingTransfers()
{
    if (m_ownerStreamHooks.post)
        processPendingTransfersStreamV1();
    else
        processPendingTransfersInlineV1();
}

namespace {

// Serves the hold statistics only; without that diagnostic it is 0 and guest memory is not
// touched.
std::uint32_t phaseWord(const PS2Memory& memory)
{
    if (!latencyDiagEnabled() || memory.getRDRAM() == nullptr || memory.rdramSize() < kGamePhaseAddress + 4)
        return 0;
    std::uint32_t phase = 0;
    std::memcpy(&phase, memory.getRDRAM() + kGamePhaseAddress, sizeof phase);
    return phase;
}

} // namespace

// A held transfer is reported complete at once, so the guest may reuse its buffer before the transfer
// is interpreted. A normal transfer therefore takes a copy of its source now, as a chain already has.
void PS2Memory::captureHeldSource(PendingTransfer& transfer)
{
    if (!transfer.data.empty() || transfer.qwc == 0)
        return;
    std::uint32_t offset = 0;
    try {
        offset = translateAddress(transfer.madr);
    } catch (const std::runtime_error&) {
        return; // skipped when worked, as an untranslatable source always is
    }
    const std::uint8_t* base = transfer.scratchpad ? getScratchpad() : getRDRAM();
    const std::uint32_t areaSize = transfer.scratchpad ? kScratchpadSize : static_cast<std::uint32_t>(rdramSize());
    if (base == nullptr || areaSize == 0)
        return;
    // Has to pick the same bytes as workVifTransfer would: an offset at or past the end starts at
    // 0, and the copy wraps. In an area of 16384 bytes, offset 16368 with QWC 2 takes 16 bytes
    // there and 16 from the start.
    std::uint32_t at = offset < areaSize ? offset : 0;
    std::uint64_t remaining = std::uint64_t{transfer.qwc} * 16;
    transfer.data.reserve(remaining);
    while (remaining > 0) {
        const std::uint64_t piece = std::min<std::uint64_t>(remaining, areaSize - at);
        transfer.data.insert(transfer.data.end(), base + at, base + at + piece);
        remaining -= piece;
        at = 0;
    }
}

// Works the queues on the calling thread. With the hold enabled, arriving VIF1 transfers are set
// aside after the GIF queue has run; they are interpreted in a later call, ahead of its GIF queue,
// once that queue has a transfer of at least the threshold or more VIF1 work arrives.
void PS2Memory::processPendingTransfersInlineV1()
{
    const JxoGifPathLatencyConfig& config = latencyConfig();
    bool pacerTook = false;
    if (config.enabled && !heldVif1Queue.empty()) {
        // The largest single transfer decides, not the sum: with a threshold of 1000, two
        // transfers of 600 bytes release nothing.
        const std::uint64_t big = largestTransfer(gifQueue);
        if (big >= config.thresholdBytes) {
            jxoNoteGifLatencyFlush("big-path3");
            // Arming comes before the held work, because processVif1Queue counts its bytes only
            // while the pacer is armed.
            if (jxoPath3InterleaveEnabled())
                pacerTook = armPath3Pacer(gifQueue);
            processVif1Queue(heldVif1Queue);
            flushPath3Pacer();
        } else if (!vif1Queue.empty()) {
            jxoNoteGifLatencyFlush("next-vif1");
            processVif1Queue(heldVif1Queue);
            flushPath3Pacer();
        }
    }

    // The pacer may have taken GIF transfers out of the queue; without pacerTook the GIF channel
    // would then not be completed below.
    const bool gifSeen = !gifQueue.empty() || pacerTook;
    ownerGifLoopV1(gifQueue);
    const bool vif0Worked = processPendingVif0V1();
    // Noted before the queue is emptied, since a held transfer completes its channel in this call
    // although it is interpreted later.
    const bool vif1Seen = !vif1Queue.empty();
    if (config.enabled) {
        // The hold is timed from its first transfer, so this must be tested before the loop fills
        // the held queue.
        if (heldVif1Queue.empty() && vif1Seen) {
            holdStartField = currentFieldNumber();
            jxoNoteGifLatencyHold(phaseWord(*this));
        }
        for (PendingTransfer& transfer : vif1Queue) {
            captureHeldSource(transfer);
            heldVif1Queue.push_back(std::move(transfer));
        }
        vif1Queue.clear();
    } else {
        processVif1Queue(vif1Queue);
    }
    if (gifArbiter != nullptr)
        gifArbiter->drain();
    completePendingTransfersV1(gifSeen, vif0Worked, vif1Seen);
}

namespace {

// The transfers one owner job works; the calling thread may queue new transfers at once.
struct OwnerJobLists {
    std::vector<PS2Memory::PendingTransfer> gif;
    std::vector<PS2Memory::PendingTransfer> vif1;
};

} // namespace

// Makes the inline path's decisions on the calling thread and puts the interpretation into one
// owner job. On this path heldVif1Queue is worked inside the jobs, so heldCount and
// heldReadsGuestMemory stand in for it here and must change in step with the jobs posted.
void PS2Memory::processPendingTransfersStreamV1()
{
    const JxoGifPathLatencyConfig& config = latencyConfig();
    bool flushHeld = false;
    bool armPacer = false;
    if (config.enabled && heldCount != 0) {
        const std::uint64_t big = largestTransfer(gifQueue);
        if (big >= config.thresholdBytes || !vif1Queue.empty()) {
            jxoNoteGifLatencyFlush(big >= config.thresholdBytes ? "big-path3" : "next-vif1");
            flushHeld = true;
            armPacer = big >= config.thresholdBytes;
        }
    }

    // Shared because std::function needs a copyable callable, and the lists have to live until the
    // job has run.
    auto lists = std::make_shared<OwnerJobLists>();
    lists->gif = std::move(gifQueue);
    gifQueue.clear();
    // VIF0 work is not posted; it is interpreted here, before the job with the GIF and VIF1 work
    // goes out.
    const bool vif0Worked = processPendingVif0V1();

    // Evaluated before heldReadsGuestMemory is replaced below: the held work this job may run
    // belongs to the earlier hold.
    bool reads = (flushHeld && heldReadsGuestMemory) || readsGuestMemory(lists->gif);
    if (!config.enabled) {
        reads = reads || readsGuestMemory(vif1Queue);
    } else {
        if (flushHeld || heldCount == 0) {
            if (!vif1Queue.empty()) {
                holdStartField = currentFieldNumber();
                jxoNoteGifLatencyHold(phaseWord(*this));
            }
            // The job empties the held queue before it adds the new transfers, and the count
            // follows it: with 3 held, a release and 2 arriving, it goes from 3 to 0 to 2.
            heldCount = 0;
        }
        // Has to precede the readsGuestMemory test below: a captured transfer no longer counts as
        // a guest read, while one that could not be captured still does.
        for (PendingTransfer& transfer : vif1Queue)
            captureHeldSource(transfer);
        heldCount += vif1Queue.size();
        heldReadsGuestMemory = ((!flushHeld) && heldReadsGuestMemory) || readsGuestMemory(vif1Queue);
    }
    lists->vif1 = std::move(vif1Queue);
    vif1Queue.clear();

    const bool gifSeen = !lists->gif.empty();
    const bool vif1Seen = !lists->vif1.empty();
    // drainPending sends a job out even with empty lists, because the job posted by
    // ownerFlushHeldV1 does not drain the arbiter.
    if (gifSeen || vif1Seen || flushHeld || drainPending) {
        drainPending = false;
        const std::uint64_t bytes = totalSize(lists->gif) + totalSize(lists->vif1);
        const bool holdEnabled = config.enabled;
        ownerPostV1(
            [this, lists, flushHeld, armPacer, holdEnabled] {
                if (flushHeld) {
                    if (armPacer && jxoPath3InterleaveEnabled())
                        armPath3Pacer(lists->gif);
                    processVif1Queue(heldVif1Queue);
                    flushPath3Pacer();
                }
                ownerGifLoopV1(lists->gif);
                // The new transfers join the held queue only after any release, otherwise the
                // release would work them too and they would not wait.
                if (holdEnabled) {
                    for (PendingTransfer& transfer : lists->vif1)
                        heldVif1Queue.push_back(std::move(transfer));
                    lists->vif1.clear();
                } else {
                    processVif1Queue(lists->vif1);
                }
                if (gifArbiter != nullptr)
                    gifArbiter->drain();
            },
            bytes, 0, reads);
    }
    // Completion is done by the calling thread after the post, from flags taken before it, since
    // the job may already have emptied the lists.
    completePendingTransfersV1(gifSeen, vif0Worked, vif1Seen);
}

void PS2Memory::releaseHeldVif1(const char* reason)
{
    jxoNoteGifLatencyFlush(reason);
    if (m_ownerStreamHooks.post)
        ownerFlushHeldV1();
    else
        processVif1Queue(heldVif1Queue);
}

// The state is reset at the post, so the next processing call sees no held work and begins a new
// hold. The read flag is saved first because the job still needs it.
void PS2Memory::ownerFlushHeldV1()
{
    const bool reads = heldReadsGuestMemory;
    heldCount = 0;
    heldReadsGuestMemory = false;
    drainPending = true;
    ownerPostV1([this] { processVif1Queue(heldVif1Queue); }, 0, 0, reads);
}

// Leaves a hold begun in the current field alone: work held in field 5 stays at a call still in
// field 5 and is released by one in field 6.
void PS2Memory::flushHeldVif1AtFrameBoundary()
{
    const bool held = m_ownerStreamHooks.post ? heldCount != 0 : !heldVif1Queue.empty();
    if (!held || !latencyConfig().enabled || holdStartField == currentFieldNumber())
        return;
    releaseHeldVif1("frame-boundary");
}

// Has no field test, so work held in the current field is released as well.
void PS2Memory::flushHeldVif1AtGuestFrameEnd()
{
    const bool held = m_ownerStreamHooks.post ? heldCount != 0 : !heldVif1Queue.empty();
    if (!held || !latencyConfig().enabled)
        return;
    releaseHeldVif1("guest-frame-end");
}

// Hands a transfer's bytes to the interpreter: gathered data in one call, a guest source in one
// call per contiguous stretch. A source that wraps arrives in pieces, so the interpreter has to
// cope with a packet split between calls.
template <typename Interpret>
void PS2Memory::workVifTransfer(const PendingTransfer& transfer, Interpret&& interpret)
{
    if (!transfer.data.empty()) {
        interpret(transfer.data.data(), static_cast<std::uint32_t>(transfer.data.size()));
        return;
    }
    if (transfer.qwc == 0)
        return;
    std::uint32_t offset = 0;
    try {
        offset = translateAddress(transfer.madr);
    } catch (const std::runtime_error&) {
        // An untranslatable source drops this transfer only; the batch goes on and the channel is
        // still completed.
        return;
    }
    const std::uint8_t* base = transfer.scratchpad ? getScratchpad() : getRDRAM();
    const std::uint32_t areaSize = transfer.scratchpad ? kScratchpadSize : static_cast<std::uint32_t>(rdramSize());
    if (base == nullptr || areaSize == 0)
        return;
    std::uint32_t at = offset < areaSize ? offset : 0;
    std::uint64_t remaining = std::uint64_t{transfer.qwc} * 16;
    while (remaining > 0) {
        const std::uint32_t piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, areaSize - at));
        interpret(base + at, piece);
        remaining -= piece;
        at = 0;
    }
}

namespace {

// Makes a gathered transfer's chain the current one for VIF1's traces, and restores the previous one.
class CurrentChainScope {
public:
    // Keeps pointers into the transfer, so the transfer must outlive the scope and its data must
    // not be resized meanwhile.
    CurrentChainScope(PS2Memory::CurrentChain& current, const PS2Memory::PendingTransfer& transfer)
        : m_current(current), m_saved(current)
    {
        current.diagnostic = transfer.diagnostic.active != 0 ? &transfer.diagnostic : nullptr;
        current.chainSequence = transfer.chainSequence;
        current.payloadBase = transfer.data.data();
        current.payloadSize = transfer.data.size();
        current.sourceBlocks = &transfer.sourceBlocks;
    }
    // Also runs when the interpreter throws, and brings back the outer chain when scopes are
    // nested.
    ~CurrentChainScope() { m_current = m_saved; }
    CurrentChainScope(const CurrentChainScope&) = delete;
    CurrentChainScope& operator=(const CurrentChainScope&) = delete;

private:
    PS2Memory::CurrentChain& m_current;
    PS2Memory::CurrentChain m_saved;
};

} // namespace

void PS2Memory::processVif1Queue(std::vector<PendingTransfer>& queue)
{
    if (queue.empty())
        return;
    // Measured before the swap below empties the queue, and only while the timeline records.
    const jxo::gate4::OwnerScope scope(jxo::gate4::OwnerKind::VifDma,
                                       jxo::gate4::ownerTimeline().recording ? totalSize(queue) : 0);
    if (m_pacer.armed)
        m_pacer.vif1Bytes = 0;
    // Taken out first: work that the interpreter causes may queue again behind this batch.
    std::vector<PendingTransfer> work;
    work.swap(queue);
    auto interpret = [this](const std::uint8_t* data, std::uint32_t size) {
        processVIF1Data(data, size);
        // Added after the interpreter returns, so while a piece is being interpreted the count
        // covers only the pieces before it.
        if (m_pacer.armed)
            m_pacer.vif1Bytes += size;
    };
    for (const PendingTransfer& transfer : work) {
        if (!transfer.data.empty()) {
            const CurrentChainScope chain(currentChain, transfer);
            workVifTransfer(transfer, interpret);
        } else {
            workVifTransfer(transfer, interpret);
        }
    }
}

bool PS2Memory::processPendingVif0V1()
{
    if (vif0Queue.empty())
        return false;
    std::vector<PendingTransfer> work;
    work.swap(vif0Queue);
    for (const PendingTransfer& transfer : work) {
        workVifTransfer(transfer,
                        [this](const std::uint8_t* data, std::uint32_t size) { processVIF0Data(data, size); });
        // A gathered chain has no single source to advance. For a normal transfer MADR ends just
        // past the source: 0x100000 with QWC 4 gives 0x100040.
        if (transfer.data.empty() && transfer.qwc != 0)
            ioRegisters[kVif0Chcr + ps2_regs::kDmaMadr] = transfer.madr + transfer.qwc * 16;
    }
    return true;
}

// Updates the registers of the finished channels first and runs handlers afterwards, so the first
// handler already sees all of them stopped. The order for both is GIF, VIF0, VIF1.
void PS2Memory::completePendingTransfersV1(bool gif, bool vif0, bool vif1)
{
    using namespace ps2_regs;
    const std::uint32_t channels[3] = {kDmaGifIndex, kDmaVif0Index, kDmaVif1Index};
    const bool named[3] = {gif, vif0, vif1};
    const std::uint32_t chcrOf[3] = {kGifChcr, kVif0Chcr, kVif1Chcr};
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        if (!named[i])
            continue;
        any = true;
        std::uint32_t& dstat = ioRegisters[kDmaStat];
        const std::uint32_t masks = dmaStatMasks(dstat);
        std::uint32_t next = dstat | (1u << channels[i]);
        // The pending bit is recomputed from all channel status bits, not just the new one: it is
        // set while a channel has both its status and its mask bit, and cleared otherwise.
        if ((masks & next & kDmaStatCis) != 0)
            next |= kDmaStatPending;
        else
            next &= ~kDmaStatPending;
        dstat = next;
        ioRegisters[chcrOf[i]] &= ~kChcrStr;
        ioRegisters[chcrOf[i] + kDmaQwc] = 0;
    }
    if (!any || !dmaCompletionHook)
        return;
    for (int i = 0; i < 3; ++i)
        if (named[i])
            m_completionFifo.push_back(channels[i]);
    // A handler may start another DMA and come back here. The nested call only adds its channels
    // to the list and the outer loop delivers them, so handlers run one after another and do not
    // nest.
    if (m_dispatchingCompletions)
        return;
    m_dispatchingCompletions = true;
    try {
        while (!m_completionFifo.empty()) {
            const std::uint32_t channel = m_completionFifo.front();
            // Removed before the hook runs, because the hook may append to this vector and a
            // nested call must not find the channel still waiting.
            m_completionFifo.erase(m_completionFifo.begin());
            dmaCompletionHook(channel);
        }
    } catch (...) {
        // Undelivered completions are dropped and the flag is reset before the exception goes on;
        // left set, it would make each later call return above without dispatching.
        m_completionFifo.clear();
        m_dispatchingCompletions = false;
        throw;
    }
    m_dispatchingCompletions = false;
}
