// The built bridge library loaded with dlopen and its C interface bound by name, as the main program
// binds it, and a child process to run it in with HOME and the data folder in a temporary folder.
#pragma once

#include "bridge/jxo_wexlo_gs_bridge.h"

#include "common/Types.h"

#include "tests/common/log_capture.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace quorel::testing
{

	struct BridgeApi
	{
		void* lib = nullptr;
// clang-format off
#define JXO_FN(name) decltype(&::jxo_wexlo_gs_bridge_##name) name = nullptr;
    JXO_FN(version) JXO_FN(owner_thread_init) JXO_FN(create) JXO_FN(destroy) JXO_FN(submit) JXO_FN(reset_gs) JXO_FN(readback)
    JXO_FN(read_local_memory) JXO_FN(snapshot_local_memory) JXO_FN(restore_local_memory) JXO_FN(set_overlay) JXO_FN(vsync)
    JXO_FN(resize) JXO_FN(snapshot) JXO_FN(capture) JXO_FN(get_stats) JXO_FN(owner_command) JXO_FN(pump_main_thread)
    JXO_FN(prepare_owner_surface)
#undef JXO_FN
			// clang-format on
			int bound = 0;

		// True when all 19 functions the main program binds are there.
		bool Load()
		{
			lib = ::dlopen(bridgeLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
			if (!lib)
				return false;
// clang-format off
#define JXO_BIND(name)                                                                                    \
    name = reinterpret_cast<decltype(name)>(::dlsym(lib, "jxo_wexlo_gs_bridge_" #name));              \
    bound += name != nullptr;
        JXO_BIND(version) JXO_BIND(owner_thread_init) JXO_BIND(create) JXO_BIND(destroy) JXO_BIND(submit) JXO_BIND(reset_gs)
        JXO_BIND(readback) JXO_BIND(read_local_memory) JXO_BIND(snapshot_local_memory) JXO_BIND(restore_local_memory)
        JXO_BIND(set_overlay) JXO_BIND(vsync) JXO_BIND(resize) JXO_BIND(snapshot) JXO_BIND(capture) JXO_BIND(get_stats)
        JXO_BIND(owner_command) JXO_BIND(pump_main_thread) JXO_BIND(prepare_owner_surface)
#undef JXO_BIND
				// clang-format on
				return bound == 19;
		}
	};

	// Runs `body` with the loaded library in a child with HOME and the data folder in a temporary
	// folder; expects the child to return 0 within `bound_seconds` and gives back what it printed.
	template <typename Body>
	std::string InBridgeChild(Body body, unsigned bound_seconds = 30)
	{
		TempDir home;
		const std::string path = home.path().string();
		const auto child = RunWithLog(
			[&]
			{
				::setenv("HOME", path.c_str(), 1);
				::setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
				::unsetenv("JXO_WEXLO_GS_RENDERER");
				::unsetenv("JXO_WEXLO_GS_FP_ISOLATED");
				BridgeApi api;
				if (!api.Load())
				{
					std::printf("bound %d of 19: %s\n", api.bound, ::dlerror());
					return 99;
				}
				return body(api);
			},
			bound_seconds);
		EXPECT_EQ(child.exitCode, 0) << child.output;
		return child.output;
	}

	// GIF packets and display registers for driving the library.
	namespace gif
	{

		// GIF quadwords.
		struct Q
		{
			u64 lo, hi;
		};

		inline Q Tag(u32 nloop, u32 flg, u32 nreg, u64 regs, bool eop)
		{
			return {(nloop & 0x7fff) | (u64(eop) << 15) | (u64(flg & 3) << 58) | (u64(nreg & 0xf) << 60), regs};
		}

		inline Q AD(u32 addr, u64 data)
		{
			return {data, addr};
		}

		inline int Submit(BridgeApi& api, JxoWexloGsBridge* b, u32 path, const std::vector<Q>& q, char* err)
		{
			std::vector<u8> bytes(q.size() * 16);
			std::memcpy(bytes.data(), q.data(), bytes.size());
			return api.submit(b, path, bytes.data(), static_cast<u32>(bytes.size()), err, 256);
		}

		constexpr u32 kW = 16, kH = 4;

		inline std::vector<u32> Image()
		{
			std::vector<u32> px(kW * kH);
			for (u32 i = 0; i < px.size(); i++)
				px[i] = 0x01000000u * (i % 200) + 0x00010203u * i;
			return px;
		}

		// An upload of the image at block 0 with buffer width 1 (64 pixels), as a path 2 image transfer.
		inline std::vector<Q> Upload(const std::vector<u32>& px)
		{
			std::vector<Q> q = {Tag(4, 0, 1, 0xe, false), AD(0x50, (1ull << 48)), AD(0x51, 0), AD(0x52, kW | (u64(kH) << 32)),
				AD(0x53, 0), Tag(static_cast<u32>(px.size() / 4), 2, 0, 0, true)};
			for (size_t i = 0; i < px.size(); i += 4)
				q.push_back({px[i] | (u64(px[i + 1]) << 32), px[i + 2] | (u64(px[i + 3]) << 32)});
			return q;
		}

		// Circuit 1 on (pmode 1) or no circuit (0): the image's buffer from the first line of the NTSC
		// picture, at 4 clocks a pixel as the mode's picture pixels, opaque (MMOD 1, ALP 255).
		inline JxoWexloGsPrivilegedRegisters Display(u64 pmode)
		{
			JxoWexloGsPrivilegedRegisters r{};
			r.PMODE = pmode ? pmode | 0xFF20 : 0;
			r.SMODE1 = 0x740814504;
			r.SMODE2 = 1;
			r.SYNCV = 0xc7800601a01801;
			r.DISPFB1 = 1ull << 9;
			r.DISPLAY1 = u64(4 * kW - 1) << 32 | u64(kH - 1) << 44 | 3ull << 23 | 50ull << 12;
			return r;
		}

		// The image as the snapshot of the display shows it: the merged picture is opaque.
		inline std::vector<u32> Shown(std::vector<u32> px)
		{
			for (u32& p : px)
				p |= 0xFF000000u;
			return px;
		}

	} // namespace gif

} // namespace quorel::testing
