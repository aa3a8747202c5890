// The SPU2 worker: the main program's IOP-side names for the SPU2 core (cycle counter, scheduler slot,
// IOP RAM and hardware images) and the host entries it hands the core when an instance is created
// (interrupt and DMA hooks, output stage), with the command interface of sound/jxo_spu2.h around them.

#include "sound/jxo_spu2.h"
#include "runtime/hardware/ps2_spu2_registers.h"

#include "spu2/Defs.h"
#include "spu2/Host.h"
#include "common/Fnv1a.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <time.h>
#include <vector>

#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

// Of these, psxRegs.cycle is the one that moves here: AdvanceClock raises it, and events raised
// outside the mixer carry it as their time.
psxRegisters psxRegs;
psxCounter psxCounters[8];
u64 psxNextStartCounter;
s32 psxNextDeltaCounter;
extern "C" {
// DMA data is staged here, core 0 in the lower 0x100000 bytes and core 1 in the upper.
alignas(64) uint8_t jxo_spu2_iopRam[0x200000];
alignas(64) uint8_t jxo_spu2_iopHw[0x10000];
}

namespace {

using Fnv1a::kOffset64;
constexpr u64 kMaxStep = 0xC0000;
constexpr u32 kDefaultRing = 8192;
// 0x80000 halfwords are 0x100000 bytes, exactly one core's half of the IOP RAM image. A longer
// transfer would run over the other core's half or past the end.
constexpr u32 kMaxDmaHalfwords = 0x80000;
constexpr u32 kChcrBusy = 0x01000000;
constexpr u32 kDma4Bcr = 0x10C4;
constexpr u32 kDma7Bcr = 0x1504;

enum CmdKind : u8 { kWrite16 = 0, kRead16 = 1, kDmaWrite = 2, kSync = 5, kStateHash = 6 };

// The order is the layout of jxo_spu2_stats: jxo_spu2_get_stats copies the ten counters over it in
// one piece. A new entry needs the array size and that struct changed with it.
enum Stat { kMixed, kUnderrun, kOverrun, kRegressions, kMaxDepth, kExecuted, kDmaBusy, kDmaTruncated, kHash, kCpuNs };

// Lives on the stack of the calling thread, which stays blocked until done is set. The executing
// side writes the result first and must not touch the object after setting done.
struct CmdCompletion {
    bool done = false;
    u16 value = 0;
    u64 hash = 0;
};

struct Cmd {
    u8 kind = 0;
    u32 core = 0;
    u64 time = 0;
    u32 address = 0;
    u32 value = 0;
    std::vector<u16> data;
    CmdCompletion* completion = nullptr;
};

// The core keeps its state in globals, so only one instance may exist at a time; create claims
// this flag and destroy gives it back.
std::atomic<bool> g_taken{false};

} // namespace

// Three kinds of ownership meet here. The raised events, the mixing flag, irqSeen, the filter
// memory and the running hash belong to the thread that executes commands. The queue, the
// published events, stop and workerWaiting are guarded by the mutex. The ring is lock-free between
// one writer and one reader, through its two counters.
struct alignas(64) jxo_spu2 {
    jxo_spu2_config config{};
    std::atomic<u64> latest{0};
    std::vector<jxo_spu2_event> raised;
    bool mixing = false;
    bool quiet = false;
    u32 irqSeen = 0;
    float prevInL = 0, prevInR = 0, prevOutL = 0, prevOutR = 0;
    u64 hash = kOffset64;
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable done;
    std::vector<Cmd> queue;
    bool stop = false;
    bool workerWaiting = false;
    std::deque<jxo_spu2_event> published;
    std::thread worker;
    std::unique_ptr<float[]> ring;
    u64 mask = 0;
    // Both are running totals that are masked only on access, so their difference is the number of
    // frames waiting. Separate cache lines keep the writer and the reader from slowing each other
    // down.
    alignas(64) std::atomic<u64> writeCount{0};
    alignas(64) std::atomic<u64> readCount{0};
    alignas(64) std::atomic<u64> stats[10]{};

    void count(Stat s, u64 n = 1) { stats[s].fetch_add(n, std::memory_order_relaxed); }
};

namespace {

jxo_spu2* g_spu = nullptr;

u32 Chcr(u32 core) { return core == 0 ? Spu2Iop::Dma4Chcr : Spu2Iop::Dma7Chcr; }

// Moves bits 2 and 3 of Spdif.Info down to bits 0 and 1, so an Info of 8 gives 2.
u32 RaisedFlags() { return (Spdif.Info >> 2) & 3u; }

void Raise(jxo_spu2& s, u64 time, u32 kind, u32 detail)
{
    if (!s.quiet)
        s.raised.push_back({time, kind, detail});
}

// The reverb input filter in four partial sums over the non-zero taps (the even ones, then the
// centre): the same scaled products as the core's eight-sum form, grouped for this build.
alignas(16) constexpr s16 kDownTaps[40] = {-1,   0, 2,     0, -10,   0,     35,    0, -103,  0, 266,  0, -616, 0,
                                           1332, 0, -2960, 0, 10246, 16384, 10246, 0, -2960, 0, 1332, 0, -616, 0,
                                           266,  0, -103,  0, 35,    0,     -10,   0, 2,     0, -1,   0};

inline s16 SatAdd(s32 a, s32 b) { return static_cast<s16>(std::clamp(a + b, -0x8000, 0x7FFF)); }

s16 ReverbDownsampleFour(V_Core& core, bool right)
{
    // The start index is at most 63 and 40 samples follow without wrapping, up to index 102, so a
    // row must hold the ring's samples past index 63 as well.
    const s16* x = &core.ReverbInBuf[right ? 1 : 0][(core.ReverbBufPos + 25) & 63];
    // Lane l of the sum over the five groups of eight taps holds the terms j = l (mod 8): the even
    // lanes are the four partial sums, lane 3 the centre tap alone (every other odd tap is zero).
    s16 lane[8];
#if defined(__SSSE3__)
    __m128i sum = _mm_setzero_si128();
    for (int k = 0; k < 5; k++) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 8 * k));
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kDownTaps + 8 * k));
        // The product is rounded as (x * tap + 0x4000) >> 15, the same as in the scalar branch: a
        // sample of 1000 at the centre tap 16384 gives 500. The additions saturate, so regrouping
        // them can change the result.
        sum = _mm_adds_epi16(sum, _mm_mulhrs_epi16(v, t));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), sum);
#else
    for (int l = 0; l < 8; l++) {
        s16 sum = 0;
        for (int j = l; j < 40; j += 8)
            sum = SatAdd(sum, static_cast<s16>((static_cast<s32>(x[j]) * kDownTaps[j] + 0x4000) >> 15));
        lane[l] = sum;
    }
#endif
    return SatAdd(SatAdd(SatAdd(lane[0], lane[2]), SatAdd(lane[4], lane[6])), lane[3]);
}

void jxo_mix()
{
    // Tells spu2Irq that an interrupt comes from inside the mixer, where lClocks and not
    // psxRegs.cycle is the moment being produced.
    if (g_spu)
        g_spu->mixing = true;
    isa_native::spu2Mix();
    if (g_spu)
        g_spu->mixing = false;
}

// The core's globals outlive an instance, so each new one starts from this reset. The clears come
// first, then the function pointers and the memory patterns, and Init runs last on the prepared
// state.
void ResetCore()
{
    std::memset(static_cast<void*>(Cores), 0, sizeof(Cores));
    Spdif = {};
    std::memset(static_cast<void*>(pcm_cache_data), 0, sizeof(pcm_cache_data));
    std::memset(jxo_spu2_iopHw, 0, sizeof(jxo_spu2_iopHw));
    std::memset(jxo_spu2_iopRam, 0, sizeof(jxo_spu2_iopRam));
    std::memset(psxCounters, 0, sizeof(psxCounters));
    psxNextStartCounter = 0;
    psxNextDeltaCounter = 0;
    OutPos = 0;
    InputPos = 0;
    Cycles = 0;
    PlayMode = 0;
    psxRegs.cycle = 0;
    lClocks = 0;
    has_to_call_irq_dma[0] = has_to_call_irq_dma[1] = false;
    spu2Mix = jxo_mix;
    ReverbDownsample = ReverbDownsampleFour;
    ReverbUpsample = isa_native::ReverbUpsample;
    std::memset(spu2regs, 0, sizeof(spu2regs));
    std::memset(_spu2mem, 0, sizeof(_spu2mem));
    // The silent loop blocks voices rest on.
    std::memset(reinterpret_cast<u8*>(_spu2mem) + 0x5000, 0x07, 16);
    std::memset(reinterpret_cast<u8*>(_spu2mem) + 0x1D0E0, 0x07, 16);
    Cores[0].Init(0);
    Cores[1].Init(1);
}

// Advances the core's clock to `time` in steps of at most kMaxStep, stopping exactly on every DMA
// countdown's due cycle so completions fire at their cycle.
void AdvanceClock(u64 time)
{
    while (psxRegs.cycle < time) {
        const u64 now = psxRegs.cycle;
        // Going from 0 to 0x200000 without DMA takes steps ending at 0xC0000, 0x180000 and
        // 0x200000. A time already reached leaves the clock alone.
        u64 end = std::min(now + kMaxStep, time);
        for (const V_Core& core : Cores) {
            if (core.DmaCountdown >= 1) {
                const u64 due = core.DmaLastCycle + static_cast<u64>(core.DmaCountdown);
                // A due cycle equal to the present one is left out, as it would make a step of
                // length zero and the loop would not advance. Countdowns are read anew for each
                // step, because the update may have changed them.
                if (due > now && due < end)
                    end = due;
            }
        }
        psxRegs.cycle = end;
        TimeUpdate(end);
    }
}

// The fingerprint's fold: 64-bit words with an extra shift-xor, single bytes plain FNV-1a.
struct Fold {
    u64 h = kOffset64;
    void word(u64 w)
    {
        h = Fnv1a::Step64(h, w);
        h ^= h >> 29;
    }
    void bytes(const void* p, size_t n) { h = Fnv1a::Hash64(p, n, h); }
    template <class T>
    void value(const T& v)
    {
        bytes(&v, sizeof(v));
    }
    // The length counts 64-bit words, not bytes: 8192 words cover 64 KiB.
    void words(const void* p, size_t n)
    {
        const u8* b = static_cast<const u8*>(p);
        for (size_t i = 0; i < n; i++) {
            u64 w;
            std::memcpy(&w, b + 8 * i, 8);
            word(w);
        }
    }
    void slide(const V_VolumeSlide& v)
    {
        value(v.RegValue);
        value(v.Counter);
        value(v.Value);
    }
    void pair(const VolumeSlidePair& p)
    {
        slide(p.Left);
        slide(p.Right);
    }
};

// Folds most state field by field, which keeps struct padding between those fields out of the
// result. The order and width of each fold are part of the value, so reordering lines or widening
// a field changes the hash. The clock is folded in too, so two runs compare equal only at the same
// cycle.
u64 StateHash()
{
    Fold f;
    f.words(spu2regs, 8192);
    f.words(_spu2mem, 262144);
    f.word(psxRegs.cycle);
    f.word(lClocks);
    f.value(Cycles);
    f.value(OutPos);
    f.bytes(&InputPos, 2);
    f.value(PlayMode);
    u8 spdif[sizeof(V_SPDIF)];
    std::memcpy(spdif, &Spdif, sizeof(spdif));
    // The first eight bytes go in as a word and the rest singly. The two folds mix differently, so
    // moving this split would change the hash.
    f.words(spdif, 1);
    f.bytes(spdif + 8, sizeof(spdif) - 8);
    for (const V_Core& c : Cores) {
        static_assert(sizeof(c.VoiceRouting) + sizeof(c.DirectRouting) + sizeof(c.EffectRouting) == 54 * 8);
        // The three routing tables are joined in a fixed order, so their places within V_Core do
        // not matter to the hash.
        u8 routing[54 * 8];
        std::memcpy(routing, c.VoiceRouting, sizeof(c.VoiceRouting));
        std::memcpy(routing + sizeof(c.VoiceRouting), &c.DirectRouting, sizeof(c.DirectRouting));
        std::memcpy(routing + sizeof(c.VoiceRouting) + sizeof(c.DirectRouting), &c.EffectRouting,
                    sizeof(c.EffectRouting));
        f.words(routing, 54);
        f.pair(c.OutputVolume);
        f.value(c.ExternalVolume);
        f.value(c.SoundInVolume);
        f.value(c.EffectsVolume);
        for (int i = 0; i < 24; i++) {
            const V_VoiceImage v = c.Voices.Image(i);
            f.pair(v.Volume);
            f.value(v.ADSR.Reg);
            f.value(v.ADSR.Counter);
            f.value(v.ADSR.Value);
            f.value(v.ADSR.Phase);
            f.value(v.Pitch);
            f.value(v.LoopAddr);
            f.value(v.StartAddr);
            f.value(v.NextAddr);
            f.value(v.Hist1);
            f.value(v.Hist2);
            f.value(v.PitchMod);
            f.value(v.NoiseOn);
            f.value(v.LoopLocked);
            f.value(v.BlockFlags);
            f.value(v.PitchCounter);
            f.value(v.EnvOut);
            f.words(v.SampleRing, 16);
            f.value(v.RingWrite);
            f.value(v.RingRead);
        }
        f.value(c.IRQA);
        f.value(c.TSA);
        f.value(c.TransferAddr);
        f.value(c.IrqEnable);
        f.value(c.EffectsEnable);
        f.value(c.Mute);
        f.value(c.AdmaActive);
        f.value(c.DmaBits);
        f.value(c.NoiseClock);
        f.value(c.NoiseCounter);
        f.value(c.NoiseValue);
        f.value(c.AdmaControl);
        f.value(c.DmaCountdown);
        f.word(c.DmaLastCycle);
        f.value(c.AdmaWordsLeft);
        f.value(c.AdmaWordsUnreported);
        f.value(c.AdmaFillPos);
        f.value(c.AdmaProgress);
        static_assert(sizeof(ReverbRegs) == 13 * 8 + 4);
        f.words(&c.Reverb, 13);
        f.bytes(reinterpret_cast<const u8*>(&c.Reverb) + 13 * 8, 4);
        f.words(c.ReverbInBuf, 64);
        f.words(c.ReverbOutBuf, 64);
        f.value(c.ReverbBufPos);
        f.value(c.EffectsStart);
        f.value(c.EffectsEnd);
        f.words(&c.Regs, 4); // PMON through STATX
        f.bytes(reinterpret_cast<const u8*>(&c) + offsetof(V_Core, Regs) + offsetof(CoreRegs, ATTR), 15);
        f.value(c.DmaWordsLeft);
        f.value(c.DmaIsRead);
        f.value(c.KeyOnPending);
        f.value(c.KeyOffPending);
    }
    f.value(Spu2Iop::HwRead32(Spu2Iop::Dma4Chcr));
    f.value(Spu2Iop::HwRead32(Spu2Iop::Dma7Chcr));
    return f.h;
}

void Execute(jxo_spu2& s, Cmd& cmd)
{
    s.count(kExecuted);
    // The core first catches up to the command's time, so the command meets the state of that
    // cycle. ClampTime keeps these times from running backwards.
    AdvanceClock(cmd.time);
    switch (cmd.kind) {
    case kWrite16:
        TimeUpdate(psxRegs.cycle);
        if (ps2_spu2::inPs1Window(cmd.address))
            Cores[0].WriteRegPS1(cmd.address, static_cast<u16>(cmd.value));
        else
            SPU2_FastWrite(cmd.address, static_cast<u16>(cmd.value));
        break;
    case kRead16:
        TimeUpdate(psxRegs.cycle);
        cmd.completion->value =
            ps2_spu2::inPs1Window(cmd.address) ? Cores[0].ReadRegPS1(cmd.address) : SPU2_FastRead(cmd.address);
        break;
    case kDmaWrite: {
        const u32 c = cmd.core & 1;
        const u32 chcr = Chcr(c);
        // A transfer that is still busy is only counted; the new one goes ahead all the same.
        if (Spu2Iop::HwRead32(chcr) & kChcrBusy)
            s.count(kDmaBusy);
        // An address of all ones keeps the core's present transfer address. Otherwise it goes out
        // in two register writes: 0x12345 is written as 0x1 and then 0x2345.
        if (cmd.address != 0xFFFFFFFFu) {
            TimeUpdate(psxRegs.cycle);
            SPU2_FastWrite(ps2_spu2::coreRegister(c, ps2_spu2::kTsa), static_cast<u16>((cmd.address >> 16) & 0xF));
            TimeUpdate(psxRegs.cycle);
            SPU2_FastWrite(ps2_spu2::coreRegister(c, ps2_spu2::kTsa + 2), static_cast<u16>(cmd.address & 0xFFFF));
        }
        const u32 halfwords = static_cast<u32>(cmd.data.size());
        Spu2Iop::HwWrite32(Spu2Iop::Madr(static_cast<int>(c)), c * 0x100000);
        // One block, its size rounded up to 32-bit words: 5 halfwords make 3 words, so 0x10003 is
        // written.
        Spu2Iop::HwWrite32(c == 0 ? kDma4Bcr : kDma7Bcr, 0x10000 | ((halfwords + 1) >> 1));
        u16* staging = reinterpret_cast<u16*>(jxo_spu2_iopRam + c * 0x100000);
        if (halfwords)
            std::memcpy(staging, cmd.data.data(), halfwords * 2u);
        // This value includes the busy bit, which must be set before the transfer starts: DmaDone
        // ignores a completion that finds it clear.
        Spu2Iop::HwWrite32(chcr, 0x01000201);
        TimeUpdate(psxRegs.cycle);
        Cores[c].DoDMAwrite(staging, halfwords);
        break;
    }
    case kSync: break;
    case kStateHash: cmd.completion->hash = StateHash(); break;
    default: break;
    }
    // Flags the command cleared are forgotten here, so their next rise counts as fresh in spu2Irq.
    s.irqSeen = RaisedFlags();
}

// The caller must hold the mutex. Events raised by commands without a completion stay in the
// raised list until a later command with one publishes them.
void Publish(jxo_spu2& s)
{
    s.published.insert(s.published.end(), s.raised.begin(), s.raised.end());
    s.raised.clear();
}

// Measures the calling thread's total so far, which is why the worker stores the figure instead of
// adding it.
u64 ThreadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}

void WorkerMain(jxo_spu2* s)
{
    std::unique_lock<std::mutex> lock(s->mutex);
    for (;;) {
        while (s->queue.empty()) {
            // Stop is looked at only when the queue is empty, so commands already submitted are
            // still executed before the thread ends.
            if (s->stop)
                return;
            s->workerWaiting = true;
            s->work.wait(lock);
            s->workerWaiting = false;
        }
        std::vector<Cmd> batch;
        // Takes the whole queue at once and runs it without the lock, so submitting does not wait
        // for the core's work.
        batch.swap(s->queue);
        lock.unlock();
        bool anyCompletion = false;
        for (Cmd& cmd : batch) {
            Execute(*s, cmd);
            if (cmd.completion) {
                anyCompletion = true;
                std::lock_guard<std::mutex> g(s->mutex);
                Publish(*s);
                // Set under the mutex and after the events are published, so a caller that sees it
                // finds both its result and the events. Its stack object may be gone from here on.
                cmd.completion->done = true;
            }
        }
        batch.clear();
        s->stats[kCpuNs].store(ThreadCpuNs(), std::memory_order_relaxed);
        if (anyCompletion)
            s->done.notify_all();
        lock.lock();
    }
}

void Submit(jxo_spu2& s, Cmd&& cmd)
{
    if (!s.config.threaded) {
        // Without a worker the command runs at once on the calling thread, and its events are
        // published in the same way.
        Execute(s, cmd);
        if (cmd.completion) {
            std::lock_guard<std::mutex> g(s.mutex);
            Publish(s);
            cmd.completion->done = true;
        }
        return;
    }
    // Kept aside because the command is moved into the queue below.
    CmdCompletion* completion = cmd.completion;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.queue.push_back(std::move(cmd));
    const u64 depth = s.queue.size();
    if (depth > s.stats[kMaxDepth].load(std::memory_order_relaxed))
        s.stats[kMaxDepth].store(depth, std::memory_order_relaxed);
    if (!completion) {
        // Read under the lock. A worker that is not waiting looks at the queue again before it
        // sleeps, so it needs no signal.
        const bool wake = s.workerWaiting;
        lock.unlock();
        if (wake)
            s.work.notify_one();
        return;
    }
    if (s.workerWaiting)
        s.work.notify_one();
    s.done.wait(lock, [&] { return completion->done; });
}

u64 ClampTime(jxo_spu2& s, u64 time)
{
    const u64 latest = s.latest.load(std::memory_order_relaxed);
    // With the latest time at 5000, a command for 4800 runs at 5000 and is counted as a
    // regression. The load and the store are separate steps, so commands should come from one
    // thread at a time.
    if (time < latest) {
        s.count(kRegressions);
        return latest;
    }
    s.latest.store(time, std::memory_order_relaxed);
    return time;
}

u32 RegisterAddress(u32 address) { return address < ps2_spu2::kWindowSize ? (address | ps2_spu2::kBase) : address; }

} // namespace

// The core's hooks: they record events for the instance instead of raising IOP interrupts.
void spu2Irq()
{
    if (!g_spu)
        return;
    jxo_spu2& s = *g_spu;
    const u32 flags = RaisedFlags();
    // Keeps only newly risen flags: with 1 already seen and 3 now set, the event reports 2. If
    // nothing is new, it carries all the set flags.
    const u32 fresh = flags & ~s.irqSeen;
    s.irqSeen = flags;
    Raise(s, s.mixing ? lClocks : psxRegs.cycle, 1, fresh ? fresh : flags);
}

namespace {

void DmaDone(u32 core)
{
    const u32 chcr = Chcr(core);
    const u32 control = Spu2Iop::HwRead32(chcr);
    // A completion for a channel that is not busy raises no event.
    if (!(control & kChcrBusy))
        return;
    Spu2Iop::HwWrite32(chcr, control & ~kChcrBusy);
    if (g_spu)
        Raise(*g_spu, psxRegs.cycle, core == 0 ? 4 : 7, 0);
}

} // namespace

void spu2DMA4Irq()
{
    SPU2interruptDMA4();
    DmaDone(0);
}

void spu2DMA7Irq()
{
    SPU2interruptDMA7();
    DmaDone(1);
}

void spu2Output(StereoOut32 out)
{
    if (!g_spu)
        return;
    jxo_spu2& s = *g_spu;
    const s32 l = std::clamp(out.Left, -32768, 32767);
    const s32 r = std::clamp(out.Right, -32768, 32767);
    const float xl = static_cast<float>(l) / 32767.0f;
    const float xr = static_cast<float>(r) / 32767.0f;
    // A high-pass filter that removes constant offset: a steady input of 1.0 comes out as 1.0,
    // 0.995, 0.990 and so on towards zero.
    const float yl = xl - s.prevInL + 0.995f * s.prevOutL;
    const float yr = xr - s.prevInR + 0.995f * s.prevOutR;
    s.prevInL = xl;
    s.prevInR = xr;
    s.prevOutL = yl;
    s.prevOutR = yr;
    // The hash takes the clamped integers before filtering, left in the upper half: -1 and 2 give
    // 0xFFFF0002. It is updated before the ring is checked, so a slow reader does not change it.
    const u64 word = (static_cast<u64>(static_cast<u32>(l) & 0xFFFF) << 16) | (static_cast<u32>(r) & 0xFFFF);
    s.hash = Fnv1a::Step64(s.hash, word);
    s.stats[kHash].store(s.hash, std::memory_order_relaxed);
    s.count(kMixed);
    const u64 w = s.writeCount.load(std::memory_order_relaxed);
    // With 8192 frames the mask is 8191, so a difference of 8192 means the ring is full. The new
    // frame is dropped and the waiting ones are kept.
    if (w - s.readCount.load(std::memory_order_acquire) > s.mask) {
        s.count(kOverrun);
        return;
    }
    float* slot = &s.ring[2 * (w & s.mask)];
    slot[0] = yl;
    slot[1] = yr;
    // Published only after both samples are written; the acquire load in jxo_spu2_pull_output
    // pairs with this release.
    s.writeCount.store(w + 1, std::memory_order_release);
}

extern "C" {

jxo_spu2* jxo_spu2_create(const jxo_spu2_config* config)
{
    bool expected = false;
    if (!g_taken.compare_exchange_strong(expected, true))
        return nullptr;
    auto* s = new jxo_spu2;
    if (config)
        s->config = *config;
    const u32 wanted = s->config.ringFrames ? s->config.ringFrames : kDefaultRing;
    // A power of two lets a mask replace the modulo: 5000 requested frames become 8192.
    const u64 capacity = std::bit_ceil(static_cast<u64>(wanted));
    s->ring = std::make_unique<float[]>(2 * capacity);
    s->mask = capacity - 1;
    g_spu = s;
    SPU2SetHost({spu2Irq, spu2DMA4Irq, spu2DMA7Irq, spu2Output});
    ResetCore();
    // Anything the hooks recorded during the reset is discarded, and the worker starts only after
    // that, on finished state.
    s->raised.clear();
    s->irqSeen = 0;
    s->hash = kOffset64;
    if (s->config.threaded)
        s->worker = std::thread(WorkerMain, s);
    return s;
}

void jxo_spu2_destroy(jxo_spu2* spu)
{
    if (!spu)
        return;
    if (spu->worker.joinable()) {
        {
            std::lock_guard<std::mutex> g(spu->mutex);
            // Set under the mutex, so the worker cannot miss it between testing stop and going to
            // sleep.
            spu->stop = true;
        }
        spu->work.notify_one();
        spu->worker.join();
    }
    g_spu = nullptr;
    delete spu;
    // Released last, so no new instance can take over the global core while this one is being torn
    // down.
    g_taken.store(false);
}

void jxo_spu2_write16(jxo_spu2* spu, uint64_t time, uint32_t address, uint32_t value)
{
    Cmd cmd;
    cmd.kind = kWrite16;
    cmd.time = ClampTime(*spu, time);
    cmd.address = RegisterAddress(address);
    cmd.value = value;
    Submit(*spu, std::move(cmd));
}

uint16_t jxo_spu2_read16(jxo_spu2* spu, uint64_t time, uint32_t address)
{
    CmdCompletion completion;
    Cmd cmd;
    cmd.kind = kRead16;
    cmd.time = ClampTime(*spu, time);
    cmd.address = RegisterAddress(address);
    cmd.completion = &completion;
    Submit(*spu, std::move(cmd));
    return completion.value;
}

void jxo_spu2_dma_write(jxo_spu2* spu, uint64_t time, uint32_t core, uint32_t transferStart, const uint16_t* data,
                        uint32_t halfwords)
{
    if (halfwords > kMaxDmaHalfwords) {
        spu->count(kDmaTruncated);
        halfwords = kMaxDmaHalfwords;
    }
    Cmd cmd;
    cmd.kind = kDmaWrite;
    cmd.time = ClampTime(*spu, time);
    cmd.core = core;
    cmd.address = transferStart;
    // The data is copied, so the caller may reuse its buffer on return. A null pointer sends zeros
    // of the same length.
    if (data)
        cmd.data.assign(data, data + halfwords);
    else
        cmd.data.assign(halfwords, 0);
    Submit(*spu, std::move(cmd));
}

uint64_t jxo_spu2_sync(jxo_spu2* spu, uint64_t time, jxo_spu2_event* out, uint64_t max)
{
    CmdCompletion completion;
    Cmd cmd;
    cmd.kind = kSync;
    cmd.time = ClampTime(*spu, time);
    cmd.completion = &completion;
    Submit(*spu, std::move(cmd));
    std::lock_guard<std::mutex> g(spu->mutex);
    // Events that do not fit stay queued, oldest first, for the next call.
    const u64 n = std::min<u64>(max, spu->published.size());
    for (u64 i = 0; i < n; i++)
        out[i] = spu->published[i];
    spu->published.erase(spu->published.begin(), spu->published.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

uint64_t jxo_spu2_pull_output(jxo_spu2* spu, float* out, uint64_t frames)
{
    const u64 r = spu->readCount.load(std::memory_order_relaxed);
    const u64 available = spu->writeCount.load(std::memory_order_acquire) - r;
    const u64 n = std::min(frames, available);
    for (u64 i = 0; i < n; i++) {
        const float* slot = &spu->ring[2 * ((r + i) & spu->mask)];
        out[2 * i] = slot[0];
        out[2 * i + 1] = slot[1];
    }
    // Hands the slots back to the writer only after they were copied out.
    spu->readCount.store(r + n, std::memory_order_release);
    // If 512 frames are asked for and 300 are waiting, the last 212 are filled with silence and
    // counted as underrun, and 300 is returned.
    if (available < frames) {
        std::memset(out + 2 * n, 0, (frames - n) * 2 * sizeof(float));
        spu->count(kUnderrun, frames - n);
    }
    return n;
}

void jxo_spu2_get_stats(jxo_spu2* spu, jxo_spu2_stats* out)
{
    u64 v[10];
    // The counters are read one by one while the worker may be running, so they need not all
    // belong to the same moment.
    for (int i = 0; i < 10; i++)
        v[i] = spu->stats[i].load(std::memory_order_relaxed);
    static_assert(sizeof(jxo_spu2_stats) == sizeof(v));
    std::memcpy(out, v, sizeof(v));
}

uint64_t jxo_spu2_state_hash(jxo_spu2* spu, uint64_t time)
{
    CmdCompletion completion;
    Cmd cmd;
    cmd.kind = kStateHash;
    cmd.time = ClampTime(*spu, time);
    cmd.completion = &completion;
    Submit(*spu, std::move(cmd));
    return completion.hash;
}

} // extern "C"
