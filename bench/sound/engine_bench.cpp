// The sound driver's engine under a game's load: a 1 MiB sound bank loaded through the IOP window
// and DMA, then one emulated second of 48 voices keyed on its samples with reverb on. The rate
// counter is emulated seconds per host second.

#include "sound/kspu2_driver.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using jxo::kspu2::Engine;

// The bank header goes 0x10000 above this base and the sample body 0x100000 above it. The 1 MiB
// body then ends at base + 0x200000, so the two never overlap.
constexpr uint32_t kBase = 0x1A00000;
// Engine time is counted in ticks of this rate, so a tick count divided by it gives emulated
// seconds.
constexpr double kIopHz = 36864000.0;

// Stores the low byte first and writes both v[at] and v[at + 1] unchecked, so the vector must
// already reach past at + 1.
void Put16(std::vector<uint8_t>& v, size_t at, uint16_t x)
{
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}

void Put32(uint8_t* p, uint32_t x) { std::memcpy(p, &x, 4); }

void BankAndVoices(benchmark::State& state)
{
    // Header: 128 programs' table, 1 program, four samples of 256 KiB (sizes in 8-byte units).
    std::vector<uint8_t> header(32 + 128 * 16 + 512 + 8, 0);
    header[0] = 0x70;
    header[1] = 0x42, header[2] = 0x41, header[3] = 0x56;
    header[4] = 7;
    header[18] = 1;
    header[22] = 3;
    header[32] = 1;
    // 0x8000 units of 8 bytes are 0x40000 bytes, and four such samples fill the 0x100000-byte body
    // exactly. The body loop below splits at the same 0x40000, so the two must change together.
    for (int k = 0; k < 4; k++)
        Put16(header, 32 + 128 * 16 + 512 + 2 * k, 0x8000);
    std::vector<uint8_t> body(0x100000);
    for (size_t b = 0; b < body.size(); b += 16) {
        const size_t inSample = b % 0x40000;
        // The low nibble cycles through 4 to 9 and the high nibble through 1 to 4 by block number.
        // Block 7 gives 5 | (4 << 4) = 0x45.
        body[b] = static_cast<uint8_t>((4 + (b >> 4) % 6) | ((1 + (b >> 4) % 4) << 4));
        // The first block of each sample carries the loop start flag and the last, at offset
        // 0x3FFF0, the end and repeat flags.
        body[b + 1] = inSample == 0 ? 0x04 : (inSample + 16 == 0x40000 ? 0x03 : 0x00);
        for (size_t k = 2; k < 16; k++)
            body[b + k] = static_cast<uint8_t>(0x9E * (b + k) + 0x37);
    }
    double emulated = 0;
    for (auto _ : state) {
        // A fresh chip and engine are made in every iteration, so creation and bank loading count
        // in the measured time too.
        jxo_spu2* spu = jxo_spu2_create(nullptr);
        {
            // The inner scope destroys the engine before the chip it was given is destroyed.
            Engine engine(spu, kBase, 0x500000);
            engine.fullInit();
            // Header and body must both be in IOP memory before the bank is opened and transferred
            // from those addresses.
            engine.iopStore(kBase + 0x10000, header.data(), header.size());
            engine.iopStore(kBase + 0x100000, body.data(), body.size());
            const int32_t slot = engine.bankOpen(kBase + 0x10000, -1);
            engine.bankTransfer(kBase + 0x100000, static_cast<uint32_t>(slot));
            engine.bankCompletion(1);
            for (uint32_t core = 0; core < 2; core++) {
                // The calls below take no core argument, so the core has to be selected before
                // them.
                engine.currentCore = core;
                for (uint32_t v = 0; v < 24; v++) {
                    uint8_t voice[64] = {};
                    Put32(voice, 1u << v);
                    Put32(voice + 4, 0x00060093);
                    const uint16_t vol = 0x1000, pitch = static_cast<uint16_t>(0x0C00 + 0x40 * v);
                    std::memcpy(voice + 8, &vol, 2);
                    std::memcpy(voice + 10, &vol, 2);
                    std::memcpy(voice + 20, &pitch, 2);
                    // The 24 voices share samples 1 to 4 in turn: voice 5 plays sample 2.
                    Put32(voice + 28, engine.bankSampleAddress(static_cast<uint32_t>(slot), 1 + v % 4));
                    const uint16_t adsr1 = 0x80FF, adsr2 = 0x4000;
                    std::memcpy(voice + 58, &adsr1, 2);
                    std::memcpy(voice + 60, &adsr2, 2);
                    engine.setVoiceAttr(voice);
                }
                uint8_t reverb[20] = {};
                Put32(reverb, 0);
                Put32(reverb + 4, 5);
                engine.setReverbModeParam(reverb);
                engine.setReverb(1);
                // The mask has 24 bits set, one per voice, and is sent only after every voice has
                // its attributes.
                engine.setKey(1, 0xFFFFFF);
            }
            const uint64_t keyed = engine.time();
            engine.runTo(keyed + static_cast<uint64_t>(kIopHz));
            // This adds the whole engine time, including what passed before key-on, and not just
            // the second run above.
            emulated += static_cast<double>(engine.time()) / kIopHz;
            jxo_spu2_stats stats{};
            jxo_spu2_get_stats(spu, &stats);
            benchmark::DoNotOptimize(stats.outputHash);
        }
        jxo_spu2_destroy(spu);
    }
    state.counters["emulated_s_per_s"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
}
BENCHMARK(BankAndVoices)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
