// The voice step: 48 voices looping ADPCM samples with their envelopes and volume sweeps running.

#include "spu2/Defs.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

void WriteLoopingSample(u32 start, int blocks)
{
    for (int b = 0; b < blocks; b++) {
        u16* block = GetMemPtr(start + 8 * b);
        int flags = 0;
        if (b == 0)
            flags |= 0x04; // loop start
        if (b == blocks - 1)
            flags |= 0x03; // loop end, repeat
        block[0] = static_cast<u16>((4 + b % 6) | ((1 + b % 4) << 4) | (flags << 8));
        for (int w = 1; w < 8; w++)
            block[w] = static_cast<u16>(0x9E37 * (b * 8 + w) + 0x79B9);
    }
}

void SetUpVoices()
{
    std::memset(_spu2mem, 0, sizeof(_spu2mem));
    std::memset(pcm_cache_data, 0, sizeof(pcm_cache_data));
    Cores[0].Init(0);
    Cores[1].Init(1);
    for (int c = 0; c < 2; c++) {
        for (int v = 0; v < 24; v++) {
            const u32 start = 0x10000 + 0x400 * (c * 24 + v);
            WriteLoopingSample(start, 16 + v % 5);
            const u32 base = 0x400 * c;
            SPU2_FastWrite(base + v * 16 + 0x0, 0xC000 | (20 << 2)); // exponential sweep up
            SPU2_FastWrite(base + v * 16 + 0x2, 0xA000 | (24 << 2)); // linear sweep down
            SPU2_FastWrite(base + v * 16 + 0x4, static_cast<u16>(0x0C00 + 0x80 * v));
            SPU2_FastWrite(base + v * 16 + 0x6, 0x8000 | (30 << 10) | (0xF << 4) | 0xA); // slow exponential attack
            SPU2_FastWrite(base + v * 16 + 0x8, (1 << 14) | (20 << 8) | 0x10);
            SPU2_FastWrite(base + 0x1C0 + v * 12 + 0, static_cast<u16>(start >> 16));
            SPU2_FastWrite(base + 0x1C0 + v * 12 + 2, static_cast<u16>(start));
        }
        StartVoices(c, 0xFFFFFF);
    }
}

void BM_VoiceStep(benchmark::State& state)
{
    SetUpVoices();
    for (auto _ : state) {
        VoiceMixSums sums0{}, sums1{};
        StepCoreVoices(0, sums0);
        StepCoreVoices(1, sums1);
        benchmark::DoNotOptimize(sums0);
        benchmark::DoNotOptimize(sums1);
        OutPos = (OutPos + 1) & 0x1FF;
    }
    int sounding = 0;
    for (const V_Core& c : Cores)
        for (const V_Voice& v : c.Voices)
            sounding += v.ADSR.Phase != 0;
    state.counters["voices_on"] = sounding;
    state.counters["per_voice_step"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 48, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VoiceStep);

} // namespace
