// The C interface through the built library: submission cost per packet with the observers off, and
// the 4 MiB local-memory snapshot and restore. Built a second time with QUOREL_BENCH_HUD_SCALE for the
// submission cost with HUD un-stretch on (configured once per process, at the first submit).
#include "bridge/jxo_wexlo_gs_bridge.h"

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

	struct Bridge
	{
		decltype(&::jxo_wexlo_gs_bridge_create) create = nullptr;
		decltype(&::jxo_wexlo_gs_bridge_destroy) destroy = nullptr;
		decltype(&::jxo_wexlo_gs_bridge_submit) submit = nullptr;
		decltype(&::jxo_wexlo_gs_bridge_snapshot_local_memory) snapshot = nullptr;
		decltype(&::jxo_wexlo_gs_bridge_restore_local_memory) restore = nullptr;
		JxoWexloGsBridge* handle = nullptr;
		std::string error;

		Bridge()
		{
			// The data folder goes to a temporary place; the library sits in ../lib beside bench-bin.
			char home[] = "/tmp/bridge-bench-XXXXXX";
			if (!::mkdtemp(home))
			{
				error = "mkdtemp failed";
				return;
			}
			::setenv("HOME", home, 1);
			::setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
#ifdef QUOREL_BENCH_HUD_SCALE
			::setenv("JXO_WEXLO_GS_HUD_SCALE", "0.75", 1);
#endif
			char exe[PATH_MAX] = {};
			const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
			std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
			dir = dir.substr(0, dir.rfind('/'));
			void* lib = ::dlopen((dir + "/../lib/libjxo-wexlo-gs-bridge.so").c_str(), RTLD_NOW | RTLD_LOCAL);
			if (!lib)
			{
				error = ::dlerror();
				return;
			}
			create = reinterpret_cast<decltype(create)>(::dlsym(lib, "jxo_wexlo_gs_bridge_create"));
			destroy = reinterpret_cast<decltype(destroy)>(::dlsym(lib, "jxo_wexlo_gs_bridge_destroy"));
			submit = reinterpret_cast<decltype(submit)>(::dlsym(lib, "jxo_wexlo_gs_bridge_submit"));
			snapshot = reinterpret_cast<decltype(snapshot)>(::dlsym(lib, "jxo_wexlo_gs_bridge_snapshot_local_memory"));
			restore = reinterpret_cast<decltype(restore)>(::dlsym(lib, "jxo_wexlo_gs_bridge_restore_local_memory"));
			JxoWexloGsBridgeCapabilities caps{};
			caps.size = sizeof(caps);
			char err[256] = "";
			handle = create(nullptr, &caps, err, sizeof(err));
			if (!handle)
				error = err;
		}
	};

	Bridge& GetBridge()
	{
		static Bridge bridge;
		return bridge;
	}

	// malloc calls made while a benchmark runs, counted through the allocator hook below.
	size_t g_mallocs = 0;
	bool g_counting = false;

#ifndef QUOREL_BENCH_HUD_SCALE
	void BM_SubmitPacket(benchmark::State& state)
	{
		Bridge& b = GetBridge();
		if (!b.handle)
		{
			state.SkipWithError(b.error.c_str());
			return;
		}
		// A PACKED tag with RGBAQ and XYZ2 writes: a small draw packet (two quadwords per vertex).
		alignas(16) uint64_t packet[2 * 7] = {};
		packet[0] = 3 | (1ull << 15) | (0ull << 58) | (2ull << 60);
		packet[1] = 0x51;
		char err[128];
		g_mallocs = 0;
		g_counting = true;
		for (auto _ : state)
			benchmark::DoNotOptimize(
				b.submit(b.handle, 2, reinterpret_cast<const uint8_t*>(packet), sizeof(packet), err, sizeof(err)));
		g_counting = false;
		state.counters["mallocs"] = static_cast<double>(g_mallocs);
	}
	BENCHMARK(BM_SubmitPacket);

	// The same with the owner-stream counters on: a second handle created with JXO_GATE4_GS_COUNTERS.
	void BM_SubmitPacketGate4Counters(benchmark::State& state)
	{
		Bridge& b = GetBridge();
		if (!b.handle)
		{
			state.SkipWithError(b.error.c_str());
			return;
		}
		b.destroy(b.handle);
		const std::string path = std::string(std::getenv("HOME")) + "/gate4.txt";
		::setenv("JXO_GATE4_GS_COUNTERS", path.c_str(), 1);
		JxoWexloGsBridgeCapabilities caps{};
		caps.size = sizeof(caps);
		char err[256] = "";
		b.handle = b.create(nullptr, &caps, err, sizeof(err));
		::unsetenv("JXO_GATE4_GS_COUNTERS");
		if (!b.handle)
		{
			state.SkipWithError(err);
			return;
		}
		alignas(16) uint64_t packet[2 * 7] = {};
		packet[0] = 3 | (1ull << 15) | (0ull << 58) | (2ull << 60);
		packet[1] = 0x51;
		for (auto _ : state)
			benchmark::DoNotOptimize(
				b.submit(b.handle, 2, reinterpret_cast<const uint8_t*>(packet), sizeof(packet), err, sizeof(err)));
	}
	BENCHMARK(BM_SubmitPacketGate4Counters);

	void BM_SnapshotLocalMemory(benchmark::State& state)
	{
		Bridge& b = GetBridge();
		if (!b.handle)
		{
			state.SkipWithError(b.error.c_str());
			return;
		}
		std::vector<uint8_t> image(4194304);
		char err[128];
		for (auto _ : state)
			benchmark::DoNotOptimize(b.snapshot(b.handle, image.data(), 4194304, err, sizeof(err)));
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4194304);
	}
	BENCHMARK(BM_SnapshotLocalMemory)->Unit(benchmark::kMicrosecond);

	void BM_RestoreLocalMemory(benchmark::State& state)
	{
		Bridge& b = GetBridge();
		if (!b.handle)
		{
			state.SkipWithError(b.error.c_str());
			return;
		}
		std::vector<uint8_t> image(4194304, 0x5A);
		char err[128];
		for (auto _ : state)
			benchmark::DoNotOptimize(b.restore(b.handle, image.data(), 4194304, err, sizeof(err)));
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4194304);
	}
	BENCHMARK(BM_RestoreLocalMemory)->Unit(benchmark::kMicrosecond);
#else
	// A HUD sprite of four far-plane vertices with their UVs on path 2, right of the centre: copied,
	// walked and narrowed at every submit.
	void BM_SubmitPacketHudScale(benchmark::State& state)
	{
		Bridge& b = GetBridge();
		if (!b.handle)
		{
			state.SkipWithError(b.error.c_str());
			return;
		}
		alignas(16) uint64_t packet[2 * 9] = {};
		packet[0] = 4 | (1ull << 15) | (1ull << 46) | (0x116ull << 47) | (2ull << 60);
		packet[1] = 0x53;
		for (int v = 0; v < 4; v++)
		{
			packet[2 + 4 * v] = static_cast<uint64_t>(16 * v);
			packet[4 + 4 * v] = static_cast<uint64_t>(0x8000 + 4000 + 160 * v) | (uint64_t(0x8000 + 16 * v) << 32);
			packet[5 + 4 * v] = 0xFFFFFF;
		}
		char err[128];
		// The first packet sizes the scaler's buffers.
		b.submit(b.handle, 2, reinterpret_cast<const uint8_t*>(packet), sizeof(packet), err, sizeof(err));
		g_mallocs = 0;
		g_counting = true;
		for (auto _ : state)
			benchmark::DoNotOptimize(
				b.submit(b.handle, 2, reinterpret_cast<const uint8_t*>(packet), sizeof(packet), err, sizeof(err)));
		g_counting = false;
		state.counters["mallocs"] = static_cast<double>(g_mallocs);
	}
	BENCHMARK(BM_SubmitPacketHudScale);
#endif

} // namespace

extern "C" void* __libc_malloc(size_t);
extern "C" void* malloc(size_t size)
{
	if (g_counting)
		g_mallocs++;
	return __libc_malloc(size);
}
