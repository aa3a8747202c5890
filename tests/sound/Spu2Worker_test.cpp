// The SPU2 worker interface on the main program's build of the core: ring sizing, address rules, the
// time clamp, DMA truncation and completion stamps, event hand-out, output pull, overrun and the
// state fingerprint; and threaded against unthreaded runs of one command script.

#include "sound/jxo_spu2.h"

#include "spu2/Defs.h"
#include "common/Fnv1a.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

namespace {

// Destruction has to happen even when an ASSERT leaves a test early: while an instance exists,
// jxo_spu2_create returns null, and the following tests would fail with it.
struct SpuDeleter {
    void operator()(jxo_spu2* s) const { jxo_spu2_destroy(s); }
};
using Spu = std::unique_ptr<jxo_spu2, SpuDeleter>;

// By default commands run without the worker thread, so tests can look at the core's globals right
// after a call. A ring of 0 asks for the default capacity.
Spu Make(uint32_t threaded = 0, uint32_t ring = 0)
{
    jxo_spu2_config config{threaded, ring};
    return Spu(jxo_spu2_create(&config));
}

jxo_spu2_stats Stats(jxo_spu2* s)
{
    jxo_spu2_stats st{};
    jxo_spu2_get_stats(s, &st);
    return st;
}

// Fills a ring by running the core: one frame per 768 IOP cycles.
void RunFrames(jxo_spu2* s, uint64_t from, uint64_t frames)
{
    // With a maximum of 0 no event is taken, so they stay queued for a later sync. `from` should
    // be the time the core has already reached, or the number of frames mixed differs from
    // `frames`.
    jxo_spu2_event ev[8];
    jxo_spu2_sync(s, from + frames * 768, ev, 0);
}

TEST(Spu2Worker, OneInstanceAndRingCapacity)
{
    struct Case {
        bool null;
        uint32_t ring;
        uint64_t capacity;
    };
    // A null config and a ring of 0 both give 8,192 frames, 5,000 also ends up as 8,192, and 1 is
    // accepted as it is.
    for (const Case c : {Case{true, 0, 8192}, Case{false, 0, 8192}, Case{false, 5000, 8192}, Case{false, 1, 1}}) {
        jxo_spu2_config config{0, c.ring};
        // The pointer goes out of scope at the end of each round, which frees the single instance
        // for the next case.
        Spu s(jxo_spu2_create(c.null ? nullptr : &config));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(jxo_spu2_create(nullptr), nullptr) << "a second instance while one exists";
        // Mix one frame more than the capacity without pulling: exactly one overrun.
        RunFrames(s.get(), 0, c.capacity + 1);
        const jxo_spu2_stats st = Stats(s.get());
        EXPECT_EQ(st.mixedFrames, c.capacity + 1) << c.ring;
        EXPECT_EQ(st.overrunFrames, 1u) << c.ring;
    }
    // Destroying null must do nothing.
    jxo_spu2_destroy(nullptr);
}

TEST(Spu2Worker, RegisterAddressRules)
{
    Spu s = Make();
    // A bare offset and a full address reach the same register: the halves 0x0003 and 0x4560
    // written by offset combine to 0x34560, and the low half is read back through 0x1F9001AA.
    jxo_spu2_write16(s.get(), 0, 0x1A8, 0x0003);
    jxo_spu2_write16(s.get(), 0, 0x1AA, 0x4560);
    EXPECT_EQ(Cores[0].TSA, 0x34560u) << "0x1A8 is core 0's TSA high at 0x1F9001A8";
    EXPECT_EQ(jxo_spu2_read16(s.get(), 0, 0x1F9001AA), 0x4560);

    // The first PlayStation's voice 1 pitch register at 0x1F801C14 reaches core 0's voice 1.
    const u16 core1Pitch = Cores[1].Voices[1].Pitch;
    // Core 1's pitch was saved beforehand because the old address must not spill over into the
    // second core.
    jxo_spu2_write16(s.get(), 0, 0x1F801C14, 0x1234);
    EXPECT_EQ(Cores[0].Voices[1].Pitch, 0x1234);
    EXPECT_EQ(Cores[1].Voices[1].Pitch, core1Pitch);
    EXPECT_EQ(jxo_spu2_read16(s.get(), 0, 0x1F801C14), 0x1234);
}

TEST(Spu2Worker, TimeRegressionRunsAtLatestTime)
{
    Spu s = Make();
    jxo_spu2_write16(s.get(), 200 * 768, 0x19A, 0x8000);
    // The late write still runs, but at cycle 200 * 768. That is why both commands are counted
    // while the frame count stays at 200.
    jxo_spu2_write16(s.get(), 100 * 768, 0x19A, 0x8000);
    EXPECT_EQ(Stats(s.get()).timeRegressions, 1u);
    EXPECT_EQ(Stats(s.get()).mixedFrames, 200u) << "the clock never went back";
    EXPECT_EQ(Stats(s.get()).commandsExecuted, 2u);
}

TEST(Spu2Worker, DmaTruncatedAndCompletionStampedAtItsCycle)
{
    Spu s = Make();
    // One halfword more than the 0x80000 limit. The marker sits at index 0x7FFFF, the last one
    // kept, so a cut that is off by one in either direction shows up.
    std::vector<uint16_t> data(0x80001, 0x1111);
    data[0x7FFFF] = 0xBEEF;
    jxo_spu2_dma_write(s.get(), 1000, 1, 0x10000, data.data(), 0x80001);
    EXPECT_EQ(Stats(s.get()).dmaTruncated, 1u);
    // The transfer runs 24 cycles a halfword; once it has completed, the last kept halfword is in
    // sound RAM and the one past it is not.
    jxo_spu2_event ev[4];
    // 0x80000 * 24 is 12,582,912 cycles, and four frames of slack are added so that the completion
    // is certainly past.
    ASSERT_EQ(jxo_spu2_sync(s.get(), 1000 + 0x80000 * 24 + 768 * 4, ev, 4), 1u);
    EXPECT_EQ(ev[0].kind, 7u);
    EXPECT_EQ(_spu2mem[0x10000 + 0x7FFFF], 0xBEEF);
    EXPECT_EQ(_spu2mem[0x10000 + 0x7FFFE], 0x1111);
    EXPECT_EQ(_spu2mem[0x10000 + 0x80000], 0) << "the 0x80001st halfword was dropped";

    // A small core-0 transfer completes by its countdown; the sync that passes its due cycle gets a
    // kind-4 event stamped with exactly that cycle, however coarse the sync.
    const uint16_t small[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // This repeats the time of the last sync, so the new transfer starts at the core's present
    // time and no clamp shifts it.
    const uint64_t at = 1000 + 0x80000 * 24 + 768 * 4;
    jxo_spu2_dma_write(s.get(), at, 0, 0x20000, small, 16);
    // The due cycle must be read before the next sync, while the countdown is still pending.
    // Reading it straight from the core works because this instance is unthreaded.
    const uint64_t due = Cores[0].DmaLastCycle + static_cast<uint64_t>(Cores[0].DmaCountdown);
    ASSERT_GT(due, at);
    ASSERT_GE(jxo_spu2_sync(s.get(), at + 3000000, ev, 4), 1u);
    bool found = false;
    for (const jxo_spu2_event& e : ev) {
        if (e.kind == 4) {
            EXPECT_EQ(e.time, due);
            found = true;
            break;
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(_spu2mem[0x20000], 1);
}

TEST(Spu2Worker, SyncHandsOutEventsOldestFirst)
{
    Spu s = Make();
    const uint16_t block[16] = {};
    jxo_spu2_dma_write(s.get(), 0, 0, 0x20000, block, 16);
    // Running the core to 100,000 before the second transfer is issued makes core 0's completion
    // (kind 4) older than core 1's (kind 7), so the expected order is fixed.
    jxo_spu2_sync(s.get(), 100000, nullptr, 0);
    jxo_spu2_dma_write(s.get(), 100000, 1, 0x30000, block, 16);
    jxo_spu2_event ev[4]{};
    EXPECT_EQ(jxo_spu2_sync(s.get(), 300000, ev, 0), 0u) << "max 0 keeps every event";
    // Taking one event at a time at an unchanged time shows that a sync removes just what it
    // returns and keeps the rest in order.
    ASSERT_EQ(jxo_spu2_sync(s.get(), 300000, ev, 1), 1u);
    EXPECT_EQ(ev[0].kind, 4u);
    ASSERT_EQ(jxo_spu2_sync(s.get(), 300000, ev, 4), 1u);
    EXPECT_EQ(ev[0].kind, 7u);
    EXPECT_EQ(jxo_spu2_sync(s.get(), 300000, ev, 4), 0u);
}

TEST(Spu2Worker, PullUnderrun)
{
    Spu s = Make();
    RunFrames(s.get(), 0, 100);
    // Filling with 1.0 means the zeros found later were written by the pull itself. Of 1,024
    // frames asked for, 100 are real, so silence starts at sample 200 and 924 frames count as
    // underrun.
    std::vector<float> out(2 * 1024, 1.0f);
    EXPECT_EQ(jxo_spu2_pull_output(s.get(), out.data(), 1024), 100u);
    for (size_t i = 200; i < out.size(); i++)
        ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_EQ(Stats(s.get()).underrunFrames, 924u);
}

TEST(Spu2Worker, FingerprintStableAndSensitive)
{
    Spu s = Make();
    const uint64_t a = jxo_spu2_state_hash(s.get(), 10000);
    // Asking again at the same time must give the same value, so taking a fingerprint may not
    // disturb the state it covers.
    const uint64_t b = jxo_spu2_state_hash(s.get(), 10000);
    EXPECT_EQ(a, b);
    jxo_spu2_write16(s.get(), 10000, 0x1C0, 0x0001); // voice 0 start address high
    EXPECT_NE(jxo_spu2_state_hash(s.get(), 10000), a);
    // No command comes between these two calls; the later time is what must change the result.
    const uint64_t earlier = jxo_spu2_state_hash(s.get(), 20000);
    EXPECT_NE(jxo_spu2_state_hash(s.get(), 30000), earlier) << "time is folded";
}

TEST(Spu2Worker, ReverbInputFilterMatchesTheCoreOutsideSaturation)
{
    Spu s = Make();
    // If both names led to the same function, the comparison below would test it against itself
    // and prove nothing.
    ASSERT_NE(ReverbDownsample, &isa_native::ReverbDownsample) << "this build installs its own grouping";
    uint32_t seed = 12345;
    for (int round = 0; round < 200; round++) {
        for (int ch = 0; ch < 2; ch++)
            for (int i = 0; i < 128; i++) {
                // A fixed seed makes a failure repeatable. The upper 16 bits are used because the
                // low bits of such a generator repeat quickly, and the remainder keeps samples
                // between 0 and 11,999, away from saturation, where the order of additions can
                // change the result.
                seed = seed * 1664525u + 1013904223u;
                Cores[0].ReverbInBuf[ch][i] = static_cast<s16>(static_cast<int32_t>(seed >> 16) % 12000);
            }
        Cores[0].ReverbBufPos = static_cast<u32>(round);
        for (bool right : {false, true})
            ASSERT_EQ(ReverbDownsample(Cores[0], right), isa_native::ReverbDownsample(Cores[0], right)) << round;
    }
}

// One command script: voices keyed on a looping sample uploaded by DMA, an interrupt address the
// voices hit, reverb on, reads, and a fingerprint at the end.
struct ScriptResult {
    std::vector<jxo_spu2_event> events;
    uint64_t outputHash;
    uint64_t fingerprint;
    std::vector<uint16_t> reads;
};

// Voices 0-3 of core 1 keyed on a looping sample uploaded by DMA, an interrupt address they pass.
uint64_t StartSound(jxo_spu2* s)
{
    std::vector<uint16_t> sample(64);
    // The 64 halfwords form eight blocks of eight, whose first halfword is a header: loop start on
    // the first block, end and repeat on the last, 0 between. The other seven hold nonzero sample
    // data, from 0x8182 to 0xE1E2.
    for (size_t i = 0; i < sample.size(); i += 8) {
        sample[i] = 0x0000 | (i + 8 == sample.size() ? 0x0300 : (i == 0 ? 0x0400 : 0)); // loop start / end+repeat
        for (size_t k = 1; k < 8; k++)
            sample[i + k] = static_cast<uint16_t>(0x7172 + 0x1010 * k);
    }
    jxo_spu2_dma_write(s, 100, 1, 0x6000, sample.data(), static_cast<uint32_t>(sample.size()));
    // At 24 cycles a halfword the upload takes 1,536 cycles from cycle 100, so the sample is in
    // sound RAM well before the voices start.
    uint64_t t = 10000;
    jxo_spu2_write16(s, t, 0x59A, 0xC000); // core 1 on, unmuted
    jxo_spu2_write16(s, t, 0x798, 0x3FFF);
    jxo_spu2_write16(s, t, 0x788, 0x3FFF);
    jxo_spu2_write16(s, t, 0x78A, 0x3FFF);
    for (uint32_t v = 0; v < 4; v++) {
        const uint32_t base = 0x400 + 16 * v;
        jxo_spu2_write16(s, t, base + 0, 0x3FFF);
        jxo_spu2_write16(s, t, base + 2, 0x3FFF);
        // The pitches run 0x0800, 0x0A00, 0x0C00, 0x0E00, so the four voices pass the interrupt
        // address at different moments.
        jxo_spu2_write16(s, t, base + 4, static_cast<uint16_t>(0x0800 + 0x200 * v));
        jxo_spu2_write16(s, t, base + 6, 0x00FF);
        jxo_spu2_write16(s, t, base + 8, 0x1FC0);
        // Start addresses lie 12 bytes apart per voice, high half first, and point at the uploaded
        // sample at 0x6000.
        jxo_spu2_write16(s, t, 0x5C0 + 12 * v, 0x0000);
        jxo_spu2_write16(s, t, 0x5C2 + 12 * v, 0x6000);
    }
    jxo_spu2_write16(s, t, 0x588, 0xFFFF);
    jxo_spu2_write16(s, t, 0x590, 0xFFFF);
    jxo_spu2_write16(s, t, 0x59C, 0x0000); // IRQA on the sample's second block
    jxo_spu2_write16(s, t, 0x59E, 0x6008);
    // The interrupt is switched on after its address is in place, and key-on for voices 0 to 3
    // comes last so that they start with all of their settings written.
    jxo_spu2_write16(s, t, 0x59A, 0xC040);
    jxo_spu2_write16(s, t, 0x5A0, 0x000F);
    return t;
}

// Nothing pulls output here. 40 steps of 37 frames, plus the 13 before the start, make 1,493
// frames, which fit the default ring without an overrun.
ScriptResult RunScript(jxo_spu2* s)
{
    ScriptResult r;
    uint64_t t = StartSound(s);
    jxo_spu2_event ev[64];
    for (int step = 0; step < 40; step++) {
        t += 768 * 37;
        r.reads.push_back(jxo_spu2_read16(s, t, 0x5C8)); // voice 0 current address low
        const uint64_t n = jxo_spu2_sync(s, t, ev, 64);
        r.events.insert(r.events.end(), ev, ev + n);
        // This happens after steps 9, 19, 29 and 39. Bit 0x40 is cleared and then set again, so
        // later hits can raise new events.
        if (step % 10 == 9) {
            jxo_spu2_write16(s, t, 0x59A, 0xC000); // acknowledge and re-arm the interrupt
            jxo_spu2_write16(s, t, 0x59A, 0xC040);
        }
    }
    r.fingerprint = jxo_spu2_state_hash(s, t);
    r.outputHash = Stats(s).outputHash;
    return r;
}

TEST(Spu2Worker, OverrunKeepsTheOlderFrames)
{
    std::vector<float> reference(2 * 128);
    {
        // The reference run has room to spare, so its first 128 frames after the drain are
        // complete. It must end before the small-ring instance can be created.
        Spu s = Make(0, 4096);
        const uint64_t t = StartSound(s.get());
        jxo_spu2_sync(s.get(), t, nullptr, 0);
        std::vector<float> drain(2 * 4096);
        jxo_spu2_pull_output(s.get(), drain.data(), 4096);
        RunFrames(s.get(), t, 128);
        ASSERT_EQ(jxo_spu2_pull_output(s.get(), reference.data(), 128), 128u);
    }
    bool loud = false;
    for (float v : reference)
        loud |= v != 0.0f;
    // Two silent buffers would compare equal and prove nothing.
    ASSERT_TRUE(loud);

    Spu s = Make(0, 128);
    const uint64_t t = StartSound(s.get());
    jxo_spu2_sync(s.get(), t, nullptr, 0);
    std::vector<float> drain(2 * 128);
    // A pull that comes back short means the ring is empty, so the 300 frames below start with all
    // 128 slots free and 172 of them must be lost.
    while (jxo_spu2_pull_output(s.get(), drain.data(), 128) == 128) {
    }
    const uint64_t before = Stats(s.get()).overrunFrames;
    RunFrames(s.get(), t, 300);
    EXPECT_EQ(Stats(s.get()).overrunFrames - before, 300u - 128u);
    std::vector<float> kept(2 * 128);
    ASSERT_EQ(jxo_spu2_pull_output(s.get(), kept.data(), 128), 128u);
    EXPECT_EQ(kept, reference) << "the first 128 frames after the drain stayed";
}

TEST(Spu2Worker, ThreadedAndUnthreadedAgree)
{
    ScriptResult inline_;
    {
        Spu s = Make(0);
        inline_ = RunScript(s.get());
        EXPECT_GT(Stats(s.get()).mixedFrames, 1000u);
    }
    ScriptResult threaded;
    {
        Spu s = Make(1);
        auto done = std::async(std::launch::async, [&] { return RunScript(s.get()); });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "threaded script hung";
        threaded = done.get();
        // Shows that commands really passed through the queue, so the comparison covers both
        // modes.
        EXPECT_GE(Stats(s.get()).maxQueueDepth, 1u);
    }
    bool irq = false;
    for (const jxo_spu2_event& e : inline_.events)
        irq |= e.kind == 1;
    EXPECT_TRUE(irq) << "the script raises interrupts";
    // The sizes must match before the loop indexes both lists; otherwise it could read past the
    // shorter one.
    ASSERT_EQ(inline_.events.size(), threaded.events.size());
    for (size_t i = 0; i < inline_.events.size(); i++) {
        EXPECT_EQ(inline_.events[i].time, threaded.events[i].time) << i;
        EXPECT_EQ(inline_.events[i].kind, threaded.events[i].kind) << i;
        EXPECT_EQ(inline_.events[i].detail, threaded.events[i].detail) << i;
    }
    EXPECT_EQ(inline_.reads, threaded.reads);
    EXPECT_EQ(inline_.outputHash, threaded.outputHash);
    EXPECT_EQ(inline_.fingerprint, threaded.fingerprint);
    // The offset basis is what FNV-1a yields with no input, so this rules out two runs that agree
    // because neither hashed any output.
    EXPECT_NE(inline_.outputHash, Fnv1a::kOffset64);
}

TEST(Spu2Worker, DestroyDrainsTheQueue)
{
    Spu s = Make(1);
    // The last write is stamped 999 * 768, so running the whole queue leaves the sample count at
    // 999.
    for (int i = 0; i < 1000; i++)
        jxo_spu2_write16(s.get(), static_cast<uint64_t>(i) * 768, 0x19A, 0x8000);
    // Ownership leaves the smart pointer, since the other thread destroys the instance and a
    // second destroy must not follow.
    jxo_spu2* raw = s.release();
    auto done = std::async(std::launch::async, [raw] { jxo_spu2_destroy(raw); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The core's sample count shows every queued write ran before the worker stopped.
    EXPECT_EQ(Cycles, 999u);
    Spu again = Make(0);
    EXPECT_NE(again, nullptr) << "destroy releases the one-instance flag";
}

} // namespace
