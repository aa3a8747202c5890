// The host sound driver: RPC commands and their replies, batches, time stamps and hand-out by sync,
// inline against driver-thread runs, the time clamp, ids, slow operations and the driver without an
// SPU2.

#include "sound/audio_output.h"
#include "sound/kspu2_driver.h"
#include "tests/sound/TestVab.h"
#include "common/Fnv1a.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace jxo::kspu2;

constexpr uint32_t kBase = 0x1A00000;

Config MakeConfig(bool thread)
{
    Config c;
    c.driverThread = thread;
    return c;
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

uint32_t Result(const uint8_t* reply)
{
    return reply[0] | reply[1] << 8 | reply[2] << 16 | static_cast<uint32_t>(reply[3]) << 24;
}

uint32_t Call(Driver& d, uint64_t t, uint32_t fn, const std::vector<uint8_t>& args = {})
{
    uint8_t reply[8] = {};
    d.rpc(t, fn, args.data(), static_cast<uint32_t>(args.size()), reply, 8);
    return Result(reply);
}

struct Streams {
    std::vector<std::vector<uint8_t>> rpcReplies;
    std::vector<uint64_t> rpcTimes;
    std::vector<AsyncReply> replies;
    std::vector<Callback> callbacks;
    std::vector<IopWrite> writes;
    uint64_t outputHash = 0;
    uint64_t fingerprint = 0;
};

// The game's sequence: full init, a bank loaded from IOP memory, a voice on its first sample keyed on
// by a batch, callbacks on with DMA completions as callbacks, and syncs along the way.
Streams RunSequence(Driver& d)
{
    Streams s;
    const auto rpc = [&](uint64_t t, uint32_t fn, const std::vector<uint8_t>& args, uint32_t size = 8) {
        std::vector<uint8_t> reply(size);
        s.rpcTimes.push_back(d.rpc(t, fn, args.data(), static_cast<uint32_t>(args.size()), reply.data(), size));
        s.rpcReplies.push_back(reply);
        return Result(reply.data());
    };
    const auto sync = [&](uint64_t t) { d.sync(t, s.replies, s.callbacks, s.writes); };
    const soundtest::Vab vab = soundtest::MakeVab();
    uint64_t t = 1000;
    rpc(t, 0x4008, {});
    rpc(t += 5000, 0xE621, {});
    d.iopWrite(t += 100, kBase + 0x10000, vab.header.data(), static_cast<uint32_t>(vab.header.size()));
    d.iopWrite(t, kBase + 0x20000, vab.body.data(), static_cast<uint32_t>(vab.body.size()));
    rpc(t += 100, 0x4063, Words({0, kBase + 0x10000, 0xFFFF}));
    rpc(t += 100, 0x4066, Words({0, kBase + 0x20000, 0}));
    rpc(t += 100, 0x4065, Words({0, 1}));
    const uint32_t sample = rpc(t += 100, 0x4059, Words({0, 0, 1}));
    std::vector<uint8_t> voice(64, 0);
    const uint32_t fields[2] = {1, 0x93};
    std::memcpy(voice.data(), fields, 8);
    const int16_t vol = 0x3FFF;
    const uint16_t pitch = 0x1000;
    std::memcpy(&voice[8], &vol, 2);
    std::memcpy(&voice[10], &vol, 2);
    std::memcpy(&voice[20], &pitch, 2);
    std::memcpy(&voice[28], &sample, 4);
    rpc(t += 100, 0x7240, voice);
    rpc(t += 100, 0x0002, Words({1}));
    rpc(t += 100, 0x404A, Words({0, 127, 127})); // core 1 master volume
    rpc(t += 100, 0x0002, Words({0}));
    rpc(t += 100, 0x8100, {});
    const uint32_t block = rpc(t += 100, 0x0101, Words({0, 0x400}));
    d.rpcAsync(t += 100, 0xFFFE, Words({0x0005, 1, 1, 0x0005, 1, 2, 0xFFFFFFFF}).data(), 28, 64);
    rpc(t += 100, 0x0002, Words({1}));
    std::vector<uint8_t> upload(0x400, 0x11);
    d.iopWrite(t += 100, kBase + 0x30000, upload.data(), 0x400);
    rpc(t += 100, 0x0002, Words({0}));
    rpc(t += 100, 0x4066, Words({0, kBase + 0x30000, 16})); // refused: not a bank slot
    (void)block;
    // A two-voice stream on voices 0 and 3 of core 0, its environment at the driver block.
    rpc(t += 100, 0x0200, {});
    std::vector<uint8_t> env(392, 0);
    const uint32_t bufferSize = 0x1000;
    std::memcpy(env.data(), &bufferSize, 4);
    for (uint32_t v : {0u, 3u}) {
        const uint32_t entry[4] = {0, 0, 0x10000u * (v + 1), kBase + 0x40000 + 0x1000 * v};
        std::memcpy(&env[8 + 16 * v], entry, 16);
        std::vector<uint8_t> chunk(0x800, 0x35);
        d.iopWrite(t, entry[3], chunk.data(), 0x800);
    }
    d.iopWrite(t, 0x1EE0000, env.data(), 392);
    rpc(t += 100, 0x0202, Words({0, 4, 0x9}));
    for (int i = 0; i < 10; i++)
        sync(t += 768 * 50);
    rpc(t += 100, 0x0202, Words({0, 5, 0x9}));
    size_t delivered = 0;
    for (int i = 0; i < 300; i++) {
        sync(t += 768 * 50);
        for (; delivered < s.callbacks.size(); delivered++)
            d.callbackDelivered(t, s.callbacks[delivered].type);
    }
    rpc(t += 100, 0x0024, {});
    s.outputHash = 0;
    return s;
}

std::vector<uint8_t> Flatten(const Streams& s)
{
    std::vector<uint8_t> out;
    const auto put = [&](uint64_t v) {
        for (int i = 0; i < 8; i++)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    for (size_t i = 0; i < s.rpcReplies.size(); i++) {
        put(s.rpcTimes[i]);
        out.insert(out.end(), s.rpcReplies[i].begin(), s.rpcReplies[i].end());
    }
    for (const AsyncReply& r : s.replies) {
        put(r.id), put(r.time);
        out.insert(out.end(), r.reply.begin(), r.reply.end());
    }
    for (const Callback& c : s.callbacks)
        put(c.time), put(c.type), put(c.a1), put(c.a2);
    for (const IopWrite& w : s.writes) {
        put(w.time), put(w.address);
        out.insert(out.end(), w.bytes.begin(), w.bytes.end());
    }
    return out;
}

Streams RunIn(bool thread)
{
    Driver d(MakeConfig(thread));
    EXPECT_EQ(d.threaded(), thread);
    Streams s = RunSequence(d);
    jxo_spu2_stats st{};
    jxo_spu2_get_stats(d.spu(), &st);
    s.outputHash = st.outputHash;
    s.fingerprint = jxo_spu2_state_hash(d.spu(), d.stats().engineTime);
    EXPECT_GT(st.mixedFrames, 1000u);
    return s;
}

TEST(Driver, InlineAndDriverThreadGiveTheSameStreams)
{
    const Streams inline_ = RunIn(false);
    auto threadedRun = std::async(std::launch::async, [] { return RunIn(true); });
    ASSERT_EQ(threadedRun.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    const Streams threaded = threadedRun.get();
    EXPECT_EQ(Flatten(inline_), Flatten(threaded));
    EXPECT_EQ(inline_.outputHash, threaded.outputHash);
    EXPECT_EQ(inline_.fingerprint, threaded.fingerprint);
    // The sequence did what it says: the bank's header rewrites came back as IOP writes, the batch's
    // async reply arrived, and the sample sounded.
    EXPECT_GE(inline_.writes.size(), 64u + 3u);
    bool prepared = false, refilled = false;
    for (const Callback& c : inline_.callbacks) {
        prepared |= c.type == 1 && c.a1 == 0x9 && c.a2 == 4;
        refilled |= c.type == 2 && c.a1 == 0x9;
    }
    EXPECT_TRUE(prepared);
    EXPECT_TRUE(refilled);
    EXPECT_EQ(Result(inline_.rpcReplies.back().data()), 7u) << "the stream is in its refill rounds";
    ASSERT_EQ(inline_.replies.size(), 1u);
    EXPECT_EQ(inline_.replies[0].id, 1u);
    EXPECT_NE(inline_.outputHash, Fnv1a::kOffset64);
}

// Two CPUs of the process's set, or false when it has fewer.
bool TwoCpus(int& first, int& second)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return false;
    first = second = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && second < 0; cpu++) {
        if (CPU_ISSET(cpu, &set))
            (first < 0 ? first : second) = cpu;
    }
    return second >= 0;
}

void PinTo(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof set, &set), 0);
}

// The game's service pattern: an advance queued, then a sync soon after. The worker, only just woken
// by the advance, has not taken it yet: the sync runs it and itself on the calling thread instead of
// waiting for the worker to be scheduled (a wait counts in barriers). The worker runs on a CPU of its
// own: sharing the caller's, the scheduler may switch to it the moment it is woken.
TEST(Driver, ASyncFindingTheWorkerParkedRunsTheQueueItself)
{
    int workerCpu = 0, callerCpu = 0;
    if (!TwoCpus(workerCpu, callerCpu))
        GTEST_SKIP() << "needs two CPUs";
    constexpr int kRounds = 200;
    auto run = std::async(std::launch::async, [&] {
        PinTo(workerCpu);
        Driver d(MakeConfig(true)); // its worker keeps the CPU it was started on
        PinTo(callerCpu);
        EXPECT_TRUE(d.threaded());
        Call(d, 1000, 0x4008);
        std::vector<AsyncReply> replies;
        std::vector<Callback> callbacks;
        std::vector<IopWrite> writes;
        const uint64_t before = d.stats().barriers;
        uint64_t t = d.stats().engineTime;
        for (int i = 0; i < kRounds; i++) {
            d.advance(t += 0x9000);
            d.syncUpTo(t, replies, callbacks, writes);
            EXPECT_EQ(d.stats().engineTime, t) << "round " << i << ": the sync came back before the advance ran";
        }
        return d.stats().barriers - before;
    });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The worker wins the race to the queue now and then; waiting for it every round is the fault.
    EXPECT_LT(run.get(), static_cast<uint64_t>(kRounds / 4));
}

TEST(Driver, RepliesAndTheirStamps)
{
    Driver d(MakeConfig(false));
    Call(d, 0, 0x4008);
    const uint64_t t = 100000;
    const uint64_t id = d.rpcAsync(t, 0xFFFE, Words({0x0005, 1, 1, 0x0005, 0, 1, 0xFFFFFFFF}).data(), 28, 64);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(d.rpcAsync(t, 0x4002, nullptr, 0, 8), 2u) << "ids go up by one";
    std::vector<AsyncReply> replies;
    std::vector<Callback> callbacks;
    std::vector<IopWrite> writes;
    const uint64_t stamped = t + 2 * 1106;
    d.syncUpTo(stamped - 1, replies, callbacks, writes);
    EXPECT_TRUE(replies.empty()) << "a reply stamped T + 1 stays";
    d.syncUpTo(stamped, replies, callbacks, writes);
    ASSERT_EQ(replies.size(), 2u) << "both stamped T come out, in order";
    EXPECT_EQ(replies[0].id, 1u);
    EXPECT_EQ(replies[0].time, stamped);
    EXPECT_EQ(replies[0].reply.size(), 64u);
    EXPECT_EQ(replies[1].id, 2u);
    EXPECT_EQ(replies[1].time, stamped);
    EXPECT_EQ(d.stats().batch, 3u);
    EXPECT_EQ(d.stats().timeRegressions, 0u) << "syncUpTo neither clamps nor counts";
}

TEST(Driver, CommandEdgeCases)
{
    Driver d(MakeConfig(false));
    Call(d, 0, 0x4008);
    // The result word is sticky: a key command after an allocation replies with the address.
    EXPECT_EQ(Call(d, 10, 0x0101, Words({0, 0x100})), 0x5010u);
    EXPECT_EQ(Call(d, 20, 0x0005, Words({0, 1, 1})), 0x5010u);
    // 0x0002 with 3 selects core 1 and answers the previous core.
    EXPECT_EQ(Call(d, 30, 0x0002, Words({3})), 0u);
    EXPECT_EQ(Call(d, 40, 0x0002, Words({1})), 1u);
    // Reply size 4: the result word only; 0x1030 fills the second word.
    uint8_t reply[12];
    std::memset(reply, 0xEE, sizeof(reply));
    d.rpc(50, 0x1030, Words({0, 0xABCD}).data(), 8, reply, 4);
    EXPECT_EQ(Result(reply), 1u);
    EXPECT_EQ(reply[4], 0xEE) << "nothing past the reply size";
    d.rpc(60, 0x4002, nullptr, 0, reply, 12);
    EXPECT_EQ(Result(reply + 4), 0xABCDu);
    EXPECT_EQ(Result(reply + 8), 0u) << "a plain reply is zero-filled past 8 bytes";

    // Key states: voice 2 of core 1 keyed on. 0x6418 on core 1 fills bytes 0-23; the batch form
    // fills bytes 24-47.
    Call(d, 70, 0x0005, Words({0, 1, 4}));
    std::vector<uint8_t> longReply(456);
    d.rpc(100000, 0x6418, nullptr, 0, longReply.data(), 456);
    EXPECT_NE(longReply[2], 0) << "keyed on";
    EXPECT_EQ(longReply[0], 0);
    EXPECT_EQ(longReply[24 + 2], 0) << "core 1's batch bytes untouched";
    const uint8_t single = longReply[2];
    d.rpc(100100, 0xFFFE, Words({0x6418, 0, 0xFFFFFFFF}).data(), 12, longReply.data(), 456);
    EXPECT_EQ(longReply[24 + 2], single);

    // A batch of only the end word counts one batch step; key-status byte 63 is cleared.
    const uint64_t before = d.stats().batch;
    d.rpc(100200, 0xFFFE, Words({0xFFFFFFFF}).data(), 4, longReply.data(), 456);
    EXPECT_EQ(d.stats().batch, before + 1);
    EXPECT_EQ(longReply[63], 0);
    // A batch with no end word stops after word 1137 and records 0xFFFE; 0x4049 words are skipped.
    std::vector<uint32_t> words(1024, 0x4049);
    std::vector<uint8_t> noEnd(4096);
    std::memcpy(noEnd.data(), words.data(), 4096);
    d.rpc(100300, 0xFFFE, noEnd.data(), 4096, longReply.data(), 456);
    EXPECT_EQ(d.stats().lastUnknown, 0xFFFEu);
    // Unknown single commands are counted with their number.
    const uint64_t unknown = d.stats().unknown;
    Call(d, 100400, 0x7777);
    EXPECT_EQ(d.stats().unknown, unknown + 1);
    EXPECT_EQ(d.stats().lastUnknown, 0x7777u);
}

uint64_t g_fakeNow = 0;
uint64_t g_fakeStep = 0;
uint64_t FakeClock()
{
    const uint64_t v = g_fakeNow;
    g_fakeNow += g_fakeStep;
    return v;
}

TEST(Driver, ClampIdsSlowOperationsAndNoSpu)
{
    {
        // Every operation is timed: on the host clock, a busy machine can make the first ones count as
        // slow, so the fake clock (standing still until the slow-operation checks) is in from the start.
        setSteadyClock(&FakeClock);
        g_fakeStep = 0;
        Driver d(MakeConfig(false));
        EXPECT_FALSE(d.threaded()) << "inline mode has no thread";
        d.advance(5000);
        d.advance(4000);
        EXPECT_EQ(d.stats().timeRegressions, 1u);
        EXPECT_EQ(d.stats().engineTime, 5000u) << "the earlier call ran at the later time";

        g_fakeStep = 1000000; // each operation measures exactly 1 ms
        d.advance(6000);
        EXPECT_EQ(d.stats().slowOps, 0u);
        g_fakeStep = 1000001;
        d.advance(7000);
        EXPECT_EQ(d.stats().slowOps, 1u);
        EXPECT_EQ(d.stats().maxOpNs, 1000001u);
        setSteadyClock(nullptr);

        // A second driver finds the SPU2 taken: every call is a no-op, output is silence.
        Driver other(MakeConfig(true));
        EXPECT_FALSE(other.hasSpu());
        EXPECT_FALSE(other.threaded());
        EXPECT_EQ(other.rpc(123, 0x4008, nullptr, 0, nullptr, 0), 123u);
        EXPECT_EQ(other.rpcAsync(0, 0x4002, nullptr, 0, 8), 1u);
        EXPECT_EQ(other.rpcAsync(0, 0x4002, nullptr, 0, 8), 2u) << "ids advance without an SPU2";
        float out[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        EXPECT_EQ(other.pullOutput(out, 4), 0u);
        for (float v : out)
            EXPECT_EQ(v, 0.0f);
    }

    // start: one driver, later configurations ignored, its output installed as the stream source.
    Driver* first = start(MakeConfig(false));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(start(MakeConfig(true)), first);
    EXPECT_FALSE(first->threaded());
    EXPECT_EQ(jxo::audio::streamSource(), &Driver::pullForSdl);
    EXPECT_EQ(jxo::audio::streamSourceContext(), first);
    jxo::audio::setStreamSource(nullptr, nullptr);
    g_driver.reset();
}

} // namespace
