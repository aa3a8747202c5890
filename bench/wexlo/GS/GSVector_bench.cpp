// Cost of the vector operations whose results differ from the bare instructions (saturating
// conversions, NaN-aware min/max, bounded byte shuffles) next to the plain ones.
#include "wexlo/GS/GSVector.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
	// The fixed seed gives every benchmark the same 4096 vectors. The range of 4e9 either way goes
	// beyond the 32-bit integer limit of about 2.147e9, so nearly half the lanes exercise the
	// out-of-range path. No NaN is among them.
	std::vector<GSVector4> Floats()
	{
		std::mt19937 rng(3);
		std::uniform_real_distribution<float> d(-4e9f, 4e9f);
		std::vector<GSVector4> v(4096);
		for (GSVector4& f : v)
			f = GSVector4(d(rng), d(rng), d(rng), d(rng));
		return v;
	}

	void BM_TruncatingConversion(benchmark::State& state)
	{
		const auto v = Floats();
		for (auto _ : state)
		{
			// Folding every result into one value keeps the compiler from dropping conversions.
			GSVector4i acc = GSVector4i::zero();
			for (const GSVector4& f : v)
				acc = acc ^ GSVector4i(f);
			benchmark::DoNotOptimize(acc);
		}
		// Items are float lanes: 4096 * 4 = 16384 per iteration.
		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(v.size()) * 4);
	}

	void BM_BareCvttps(benchmark::State& state)
	{
		const auto v = Floats();
		for (auto _ : state)
		{
			// The bare instruction turns every out-of-range lane into 0x80000000, whatever its
			// sign.
			__m128i acc = _mm_setzero_si128();
			for (const GSVector4& f : v)
				acc = _mm_xor_si128(acc, _mm_cvttps_epi32(f.m));
			benchmark::DoNotOptimize(acc);
		}
		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(v.size()) * 4);
	}

	void BM_MinMax(benchmark::State& state)
	{
		const auto v = Floats();
		for (auto _ : state)
		{
			// Each step depends on the one before it, so this measures latency more than
			// throughput.
			GSVector4 lo = v[0], hi = v[0];
			for (const GSVector4& f : v)
			{
				lo = lo.min(f);
				hi = hi.max(f);
			}
			benchmark::DoNotOptimize(lo);
			benchmark::DoNotOptimize(hi);
		}
		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(v.size()) * 4);
	}

	void BM_BareMinMaxps(benchmark::State& state)
	{
		const auto v = Floats();
		for (auto _ : state)
		{
			__m128 lo = v[0].m, hi = v[0].m;
			for (const GSVector4& f : v)
			{
				// minps and maxps return the second operand when either is NaN, so a NaN in f
				// would replace the running value.
				lo = _mm_min_ps(lo, f.m);
				hi = _mm_max_ps(hi, f.m);
			}
			benchmark::DoNotOptimize(lo);
			benchmark::DoNotOptimize(hi);
		}
		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(v.size()) * 4);
	}

	void BM_Shuffle8(benchmark::State& state)
	{
		const auto v = Floats();
		// Gathers byte 0 of each 32-bit lane, then bytes 1, 2 and 3. The index 0x80 has its high
		// bit set, which selects zero for result byte 11.
		const GSVector4i idx(0x0c080400, 0x0d090501, 0x800a0602, 0x0f0b0703);
		for (auto _ : state)
		{
			GSVector4i acc = GSVector4i::zero();
			for (const GSVector4& f : v)
				acc = acc ^ GSVector4i::cast(f).shuffle8(idx);
			benchmark::DoNotOptimize(acc);
		}
		// Items here are whole vectors, not lanes, so this rate does not compare directly with the
		// ones above.
		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(v.size()));
	}
} // namespace

BENCHMARK(BM_TruncatingConversion);
BENCHMARK(BM_BareCvttps);
BENCHMARK(BM_MinMax);
BENCHMARK(BM_BareMinMaxps);
BENCHMARK(BM_Shuffle8);
