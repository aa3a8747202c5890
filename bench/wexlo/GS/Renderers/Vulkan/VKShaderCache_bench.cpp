// A large fragment shader through the Vulkan shader cache: a hit (digest, lookup, one read of the
// words) against a compilation of the same source, in one run.
#include "common/FileSystem.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "wexlo/GS/Renderers/Vulkan/VKShaderCache.h"
#include "wexlo/config/EmuFolders.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace
{
	// About 700 lines of dependent arithmetic and branches over a uniform block and two textures.
	std::string LargeFragmentSource()
	{
		// Only the uniform block and the texture coordinate feed the result, both unknown at
		// compile time, so the arithmetic cannot be folded to a constant.
		std::string s = "#version 450\n"
						"layout(set = 0, binding = 0) uniform sampler2D tex0;\n"
						"layout(set = 0, binding = 1) uniform sampler2D tex1;\n"
						"layout(std140, set = 1, binding = 0) uniform PS { vec4 k[16]; ivec4 mode; } cb;\n"
						"layout(location = 0) in vec4 v_tc;\n"
						"layout(location = 0) out vec4 o_col;\n";
		for (int f = 0; f < 40; f++)
		{
			s += "vec4 step" + std::to_string(f) + "(vec4 c, vec2 uv) {\n";
			for (int i = 0; i < 12; i++)
			{
				// The modulo keeps the index inside the 16 entries of k and varies it between
				// functions: f = 1, i = 5 gives 17 % 16 = 1, read with tex1.
				const std::string n = std::to_string((f * 12 + i) % 16);
				s +=
					"  c = mix(c, texture(tex" + std::to_string(i & 1) + ", uv + cb.k[" + n + "].xy).bgra, cb.k[" + n + "].z);\n";
				s += "  if (cb.mode.x == " + std::to_string(i) + ") c = clamp(c * cb.k[" + n + "].w, 0.0, 1.0);\n";
			}
			s += "  return c;\n}\n";
		}
		s += "void main() {\n  vec4 c = vec4(0.0);\n";
		// Each call takes the colour returned by the one before, so all 40 functions contribute to
		// the output. Coordinates are scaled by 1.0 up to 40.0.
		for (int f = 0; f < 40; f++)
			s += "  c = step" + std::to_string(f) + "(c, v_tc.xy * " + std::to_string(f + 1) + ".0);\n";
		s += "  o_col = c;\n}\n";
		return s;
	}

	// False means the benchmark has already been marked as skipped and there is no device, so the
	// caller must return without calling CloseDevice.
	bool OpenDevice(benchmark::State& state)
	{
		GSConfig = WexloConfig::GSOptions();
		// mkdtemp writes the unique name over the X characters, so this must be a writable array
		// and not a pointer to a literal.
		char dir[] = "/tmp/vkshadercachebenchXXXXXX";
		if (!mkdtemp(dir))
		{
			state.SkipWithError("no temporary folder");
			return false;
		}
		// Set before the device is created, so that its shader cache starts out in a new, empty
		// folder and not with entries from an earlier run.
		EmuFolders::Cache = dir;
		// The device reads its shader sources where the build lays them out beside the bridge.
		EmuFolders::Resources = VK_PRODUCT_RESOURCES;
		g_gs_device.reset(new GSDeviceVK());
		if (!g_gs_device->Create(GSVSyncMode::Disabled, false))
		{
			g_gs_device.reset();
			state.SkipWithError("no Vulkan device");
			return false;
		}
		return true;
	}

	void CloseDevice()
	{
		// The device goes first, so that the folder is not deleted while its cache may still have
		// files open there.
		g_gs_device->Destroy();
		g_gs_device.reset();
		FileSystem::RecursiveDeleteDirectory(EmuFolders::Cache.c_str());
	}

	void BM_ShaderCacheHitLargeFragment(benchmark::State& state)
	{
		if (!OpenDevice(state))
			return;
		const std::string source = LargeFragmentSource();
		// This first request compiles the source and stores it, which makes the timed requests
		// hits. If it fails, SkipWithError keeps the loop below from running, and control still
		// reaches CloseDevice.
		if (!g_vulkan_shader_cache->GetShaderSPV(VKShaderCache::ShaderType::Fragment, source).has_value())
			state.SkipWithError("the source did not compile");
		for (auto _ : state)
			benchmark::DoNotOptimize(g_vulkan_shader_cache->GetShaderSPV(VKShaderCache::ShaderType::Fragment, source));
		state.counters["source_bytes"] = static_cast<double>(source.size());
		CloseDevice();
	}
	BENCHMARK(BM_ShaderCacheHitLargeFragment)->Unit(benchmark::kMicrosecond);

	void BM_ShaderCompileLargeFragment(benchmark::State& state)
	{
		if (!OpenDevice(state))
			return;
		const std::string source = LargeFragmentSource();
		// Calling the compiler directly goes around the cache lookup, so every iteration pays for
		// a full compilation.
		for (auto _ : state)
			benchmark::DoNotOptimize(VKShaderCache::CompileShaderToSPV(1, source, false));
		CloseDevice();
	}
	BENCHMARK(BM_ShaderCompileLargeFragment)->Unit(benchmark::kMicrosecond);
} // namespace
