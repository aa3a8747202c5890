// The host sound driver and the mixer together, inline: full init, 48 looping voices keyed on over
// RPC, reverb on both cores, a two-voice stream refilling, and the game's service syncs every
// 1/60 s. The rate counter is emulated seconds per host second.
//
// DriverThreadSyncs: the game's sub-frame service on a driver with its worker thread: an advance by
// 1 ms of guest time queued, then, after range(0) microseconds of the caller's own work, the sync up
// to it, which blocks. Reported: the syncs per host second, the caller's mean time inside a sync and
// the share of syncs that waited for the worker.

#include "sound/kspu2_driver.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using namespace jxo::kspu2;

constexpr uint32_t kBase = 0x1A00000;
constexpr double kIopHz = 36864000.0;

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

void DriverAndMixer(benchmark::State& state)
{
    std::vector<uint8_t> sample(0x4000);
    for (size_t b = 0; b < sample.size(); b += 16) {
        sample[b] = static_cast<uint8_t>((4 + (b >> 4) % 6) | ((1 + (b >> 4) % 4) << 4));
        sample[b + 1] = b == 0 ? 0x04 : (b + 16 == sample.size() ? 0x03 : 0x00);
        for (size_t k = 2; k < 16; k++)
            sample[b + k] = static_cast<uint8_t>(0x9E * (b + k) + 0x37);
    }
    double emulated = 0;
    for (auto _ : state) {
        Config config;
        config.driverThread = false;
        Driver d(config);
        std::vector<AsyncReply> replies;
        std::vector<Callback> callbacks;
        std::vector<IopWrite> writes;
        uint8_t reply[8];
        const auto rpc = [&](uint64_t t, uint32_t fn, const std::vector<uint8_t>& args) {
            d.rpc(t, fn, args.data(), static_cast<uint32_t>(args.size()), reply, 8);
        };
        uint64_t t = 1000;
        rpc(t, 0x4008, {});
        rpc(t, 0xE621, {});
        // The voices play the stream's first buffer, which the stream keeps refilling.
        const uint32_t spuAddress = 0x100000;
        for (uint32_t core = 0; core < 2; core++) {
            rpc(t += 100, 0x0002, Words({core}));
            rpc(t, 0x404A, Words({0, 100, 100}));
            std::vector<uint8_t> reverb(20, 0);
            const uint32_t mode[2] = {0, 5};
            std::memcpy(reverb.data(), mode, 8);
            rpc(t, 0x7314, reverb);
            rpc(t, 0x0006, Words({0, 1}));
            for (uint32_t v = 0; v < 24; v++) {
                std::vector<uint8_t> voice(64, 0);
                const uint32_t head[2] = {1u << v, 0x00060093};
                const int16_t vol = 0x0800;
                const uint16_t pitch = static_cast<uint16_t>(0x0C00 + 0x40 * v), adsr1 = 0x80FF, adsr2 = 0x4000;
                std::memcpy(voice.data(), head, 8);
                std::memcpy(&voice[8], &vol, 2);
                std::memcpy(&voice[10], &vol, 2);
                std::memcpy(&voice[20], &pitch, 2);
                std::memcpy(&voice[28], &spuAddress, 4);
                std::memcpy(&voice[58], &adsr1, 2);
                std::memcpy(&voice[60], &adsr2, 2);
                rpc(t, 0x7240, voice);
            }
        }
        // A stream on core 0's voices 22 and 23 refilling from IOP memory.
        rpc(t, 0x0002, Words({0}));
        rpc(t, 0x0200, {});
        std::vector<uint8_t> env(392, 0);
        const uint32_t bufferSize = 0x4000;
        std::memcpy(env.data(), &bufferSize, 4);
        for (uint32_t v : {22u, 23u}) {
            const uint32_t entry[4] = {0, 0, 0x100000u + 0x8000 * (v - 22), kBase + 0x200000 + 0x4000 * (v - 22)};
            std::memcpy(&env[8 + 16 * v], entry, 16);
            d.iopWrite(t, entry[3], sample.data(), static_cast<uint32_t>(sample.size()));
        }
        d.iopWrite(t, 0x1EE0000, env.data(), 392);
        rpc(t, 0x0202, Words({0, 4, 0xC00000}));
        d.sync(t += 768 * 100, replies, callbacks, writes);
        rpc(t, 0x0202, Words({0, 5, 0xC00000}));
        std::vector<uint8_t> keys = Words({0x0005, 1, 0x3FFFFF, 0x0002, 1, 0x0005, 1, 0xFFFFFF, 0xFFFFFFFF});
        d.rpc(t, 0xFFFE, keys.data(), static_cast<uint32_t>(keys.size()), nullptr, 0);
        const uint64_t from = t;
        size_t delivered = 0;
        while (t < from + static_cast<uint64_t>(kIopHz)) {
            d.sync(t += 614400, replies, callbacks, writes); // 1/60 s
            for (; delivered < callbacks.size(); delivered++)
                d.callbackDelivered(t, callbacks[delivered].type);
        }
        emulated += static_cast<double>(t) / kIopHz;
        benchmark::DoNotOptimize(d.stats().mixed);
    }
    state.counters["emulated_s_per_s"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
}
BENCHMARK(DriverAndMixer)->Unit(benchmark::kMillisecond)->UseRealTime();

void DriverThreadSyncs(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const auto work = std::chrono::microseconds(state.range(0));
    Config config;
    config.driverThread = true;
    Driver d(config);
    if (!d.threaded()) {
        state.SkipWithError("the driver has no worker thread");
        return;
    }
    uint8_t reply[8];
    d.rpc(1000, 0x4008, nullptr, 0, reply, 8);
    std::vector<AsyncReply> replies;
    std::vector<Callback> callbacks;
    std::vector<IopWrite> writes;
    uint64_t t = d.stats().engineTime;
    const uint64_t barriers = d.stats().barriers;
    Clock::duration inSync{};
    for (auto _ : state) {
        d.advance(t += 0x9000);
        for (const auto until = Clock::now() + work; Clock::now() < until;) {
        }
        const auto begin = Clock::now();
        d.syncUpTo(t, replies, callbacks, writes);
        inSync += Clock::now() - begin;
        replies.clear();
        callbacks.clear();
        writes.clear();
    }
    const double syncs = static_cast<double>(state.iterations());
    state.counters["syncs_per_s"] = benchmark::Counter(syncs, benchmark::Counter::kIsRate);
    state.counters["sync_wait_us"] =
        benchmark::Counter(std::chrono::duration<double, std::micro>(inSync).count() / syncs);
    state.counters["waited_pct"] =
        benchmark::Counter(100.0 * static_cast<double>(d.stats().barriers - barriers) / syncs);
}
BENCHMARK(DriverThreadSyncs)->Arg(0)->Arg(500)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
