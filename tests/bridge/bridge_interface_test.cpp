// The C interface end to end: the built library loaded with dlopen and bound by name, in a program
// that exports the platform stand-ins, with its data folder in a temporary HOME.
#include "tests/bridge/bridge_api.h"

#include "common/Types.h"
#include "tests/common/log_capture.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

	using quorel::testing::RunWithLog;

	using Api = quorel::testing::BridgeApi;
	using namespace quorel::testing::gif;

	template <typename Body>
	std::string InChild(Body body)
	{
		return quorel::testing::InBridgeChild(body);
	}

	TEST(BridgeInterface, EndToEndOnTheSoftwareRequest)
	{
		InChild(
			[](Api& api)
			{
				char err[256] = "";
				JxoWexloGsBridgeCapabilities caps{};
				caps.size = sizeof(caps);
				JxoWexloGsBridge* b = api.create(nullptr, &caps, err, sizeof(err));
				if (!b)
				{
					std::printf("create failed: %s\n", err);
					return 1;
				}
				if (caps.renderer_kind != 1 || std::strcmp(caps.renderer_name, "WEXLO Software") != 0 || (caps.flags & 24) != 24)
					return 2;

				// Before any vsync: a blank 640 x 448 frame, sequence 1.
				JxoWexloGsBridgeFrame frame{};
				frame.size = sizeof(frame);
				if (!api.snapshot(b, &frame, err, sizeof(err)) || frame.width != 640 || frame.height != 448 ||
					frame.sequence != 1 || frame.stride != 640 * 4 || frame.pixels[0] != 0)
					return 3;

				// Paths 1 to 3: an image upload on path 2, SIGNAL and FINISH on paths 1 and 3.
				const std::vector<u32> px = Image();
				if (!Submit(api, b, 2, Upload(px), err))
					return 4;
				if (!Submit(api, b, 1, {Tag(1, 0, 1, 0xe, true), AD(0x60, 0x1234ull | (0xFFFFFFFFull << 32))}, err))
					return 5;
				if (!Submit(api, b, 3, {Tag(1, 0, 1, 0xe, true), AD(0x61, 0)}, err))
					return 6;
				u64 csr = 0, siglblid = 0;
				if (!api.readback(b, &csr, &siglblid, err, sizeof(err)))
					return 7;
				// SIGNAL and FINISH raise CSR bits 0 and 1; SIGNAL's masked value is the signal ID.
				if ((csr & 3) != 3 || siglblid != 0x1234)
					return 90;

				// The field shows that buffer; parity 1 sets FIELD.
				JxoWexloGsPrivilegedRegisters regs = Display(1);
				regs.SIGLBLID = 0xABCD;
				if (!api.vsync(b, &regs, 1, 1, err, sizeof(err)))
					return 9;
				api.readback(b, &csr, &siglblid, err, sizeof(err));
				if (!(csr & (1u << 13)) || siglblid != 0xABCD)
					return 10;
				// Parity 0 clears FIELD again.
				regs.CSR = 1u << 13;
				api.vsync(b, &regs, 1, 0, err, sizeof(err));
				api.readback(b, &csr, &siglblid, err, sizeof(err));
				if (csr & (1u << 13))
					return 8;
				if (!api.snapshot(b, &frame, err, sizeof(err)) || frame.width != kW || frame.height != kH)
					return 11;
				if (std::memcmp(frame.pixels, Shown(px).data(), px.size() * 4) != 0)
					return 12;
				const u64 seq = frame.sequence;
				if (!api.snapshot(b, &frame, err, sizeof(err)) || frame.sequence != seq + 1)
					return 13;

				// Stats and captures: a fresh tag completes, a stale one is refused.
				BridgeStats stats{};
				stats.size = sizeof(stats);
				api.get_stats(b, &stats, err, sizeof(err));
				if (stats.presented != 2 || stats.sync_readbacks != 2)
					return 14;
				BridgeCaptureRequest req{sizeof(req), 0, 77, 1, stats.presented};
				BridgeCaptureResult res{};
				res.size = sizeof(res);
				if (!api.capture(b, &req, &res, err, sizeof(err)) || res.tag != 77 || res.frame.sequence != seq + 2)
					return 15;
				req.field = 0;
				if (api.capture(b, &req, &res, err, sizeof(err)))
					return 16;
				if (std::strcmp(err,
						"diagnostic capture tag is stale: requested field=0 present=2, bridge observes field=1 present=2") != 0)
					return 17;
				api.get_stats(b, &stats, err, sizeof(err));
				if (stats.captures_requested != 2 || stats.captures_completed != 1)
					return 18;

				// PMODE 0: blank at the last size, counters unchanged.
				regs = Display(0);
				api.vsync(b, &regs, 2, 0, err, sizeof(err));
				if (!api.snapshot(b, &frame, err, sizeof(err)) || frame.width != kW || frame.pixels[0] != 0)
					return 19;
				BridgeStats after{};
				after.size = sizeof(after);
				api.get_stats(b, &after, err, sizeof(err));
				if (after.sync_readbacks != stats.sync_readbacks || after.presented != stats.presented)
					return 20;

				// The local memory image round trip.
				std::vector<u8> image(4194304), restored(4194304);
				if (!api.snapshot_local_memory(b, image.data(), 4194304, err, sizeof(err)))
					return 21;
				// A changed image restored shows in the next frame; the original restored brings the upload back.
				std::vector<u8> changed = image;
				for (size_t i = 0; i < 8192; i++)
					changed[i] ^= 0xFF;
				if (!api.restore_local_memory(b, changed.data(), 4194304, err, sizeof(err)))
					return 23;
				if (!api.snapshot_local_memory(b, restored.data(), 4194304, err, sizeof(err)) || restored != changed)
					return 24;
				regs = Display(1);
				api.vsync(b, &regs, 3, 0, err, sizeof(err));
				if (!api.snapshot(b, &frame, err, sizeof(err)) || std::memcmp(frame.pixels, Shown(px).data(), px.size() * 4) == 0)
					return 22;
				api.restore_local_memory(b, image.data(), 4194304, err, sizeof(err));
				api.vsync(b, &regs, 4, 0, err, sizeof(err));
				if (!api.snapshot(b, &frame, err, sizeof(err)) || std::memcmp(frame.pixels, Shown(px).data(), px.size() * 4) != 0)
					return 26;
				if (!api.reset_gs(b, err, sizeof(err)))
					return 25;
				api.destroy(b);
				api.destroy(nullptr);
				return 0;
			});
	}

	TEST(BridgeInterface, Refusals)
	{
		InChild(
			[](Api& api)
			{
				char err[256];
				JxoWexloGsBridgeCapabilities caps{};
				caps.size = sizeof(caps);
				auto create = [&](JxoWexloGsBridgeConfig* config)
				{
					std::strcpy(err, "");
					JxoWexloGsBridge* b = api.create(config, &caps, err, sizeof(err));
					if (b)
						api.destroy(b);
					return std::string(b ? "ok" : err);
				};
				JxoWexloGsBridgeConfig config{};
				config.size = sizeof(config);
				int failures = 0;
				auto expect = [&](const std::string& got, const std::string& want)
				{
					if (got != want)
					{
						std::printf("got '%s' want '%s'\n", got.c_str(), want.c_str());
						failures++;
					}
				};
				JxoWexloGsBridgeCapabilities small{};
				small.size = 8;
				expect(api.create(nullptr, &small, err, sizeof(err)) ? "ok" : err, "bridge capabilities output is too small");
				JxoWexloGsBridgeConfig tiny = config;
				tiny.size = 40;
				expect(create(&tiny), "bridge config is too small (40, expected 80)");
				config.renderer_kind = 6;
				expect(create(&config), "invalid renderer kind value 6");
				config.renderer_kind = 4294967295u;
				expect(create(&config), "invalid renderer kind value 4294967295");
				config.renderer_kind = 4;
				expect(create(&config), "Vulkan renderer requested through the bridge ABI on macOS");
				config.renderer_kind = 5;
				expect(create(&config), "Direct3D 11 renderer requested through the bridge ABI on a non-Windows host");
				config.renderer_kind = 1;
				config.render_mode = 1;
				expect(create(&config), "JXO_GS_RENDER_MODE=full is not implemented by WEXLO Software backend");
				config.render_mode = 2;
				expect(create(&config), "invalid GS render mode value 2");
				config.render_mode = 0;
				config.presentation_mode = 2;
				expect(create(&config), "invalid presentation mode value 2");
				config.presentation_mode = 1;
				expect(create(&config),
					"direct presentation requires a main-thread-prepared macOS view/layer surface retained by the caller for the bridge lifetime");
				config.presentation_mode = 0;
				config.sw_threads = 65536;
				expect(create(&config), "sw_threads 65536 exceeds WEXLO's uint16 range");
				config.sw_threads = 65535;
				expect(create(&config), "ok");
				config.sw_threads = 0;
				config.renderer_kind = 2;
				config.render_mode = 1;
				expect(create(&config), "ok");
				if (caps.renderer_kind != 2 || !(caps.flags & JXO_WEXLO_GS_BRIDGE_CAP_METAL))
					failures++;

				config = JxoWexloGsBridgeConfig{};
				config.size = sizeof(config);
				JxoWexloGsBridge* b = api.create(&config, &caps, err, sizeof(err));
				if (!b)
					return 50;
				u8 packet[32] = {};
				expect(api.submit(b, 0, packet, 16, err, sizeof(err)) ? "ok" : err, "invalid post-arbitration GIF path 0");
				expect(api.submit(b, 4, packet, 16, err, sizeof(err)) ? "ok" : err, "invalid post-arbitration GIF path 4");
				expect(api.submit(b, 1, packet, 24, err, sizeof(err)) ? "ok" : err,
					"GIF packet must be non-null and 16-byte aligned in size (got 24)");
				expect(api.submit(b, 1, nullptr, 16, err, sizeof(err)) ? "ok" : err,
					"GIF packet must be non-null and 16-byte aligned in size (got 16)");
				expect(api.submit(b, 1, nullptr, 0, err, sizeof(err)) ? "ok" : err, "ok");
				expect(api.submit(nullptr, 1, packet, 16, err, sizeof(err)) ? "ok" : err, "WEXLO GS bridge is not initialized");
				std::vector<u8> big(4194305);
				expect(api.read_local_memory(b, big.data(), 4194305, 0, 0, 0, err, sizeof(err)) ? "ok" : err,
					"local-memory read size 4194305 exceeds native GS local memory");
				expect(api.read_local_memory(b, big.data(), 0, 0, 0, 0, err, sizeof(err)) ? "ok" : err,
					"local-memory read requires a non-zero byte count");
				expect(api.read_local_memory(b, nullptr, 5, 0, 0, 0, err, sizeof(err)) ? "ok" : err,
					"WEXLO GS local-memory destination is null");
				expect(api.read_local_memory(b, big.data(), 16, 0, 0, 0, err, sizeof(err)) ? "ok" : err,
					"WEXLO rejected local-to-host transfer state or descriptor before FIFO consumption");
				expect(api.snapshot_local_memory(b, big.data(), 4194303, err, sizeof(err)) ? "ok" : err,
					"WEXLO GS bridge local-memory snapshot requires a 4194304-byte destination");
				expect(api.restore_local_memory(b, big.data(), 4194303, err, sizeof(err)) ? "ok" : err,
					"WEXLO GS bridge local-memory restore requires a 4194304-byte source");
				u64 csr;
				expect(api.readback(b, &csr, nullptr, err, sizeof(err)) ? "ok" : err,
					"WEXLO GS bridge or readback outputs are null");
				JxoWexloGsPrivilegedRegisters regs{};
				expect(api.vsync(b, &regs, 1, 2, err, sizeof(err)) ? "ok" : err, "field parity must be 0 or 1 (got 2)");
				expect(api.vsync(b, nullptr, 1, 0, err, sizeof(err)) ? "ok" : err,
					"WEXLO GS bridge or privileged registers are null");
				expect(api.resize(b, 640, 448, 1.0f, err, sizeof(err)) ? "ok" : err,
					"direct presentation resize requires an active surface and non-zero dimensions");
				JxoWexloGsBridgeFrame frame{};
				frame.size = 16;
				expect(
					api.snapshot(b, &frame, err, sizeof(err)) ? "ok" : err, "bridge/frame is null or frame struct is too small");
				BridgeStats stats{};
				stats.size = 32;
				expect(
					api.get_stats(b, &stats, err, sizeof(err)) ? "ok" : err, "bridge/stats is null or stats struct is too small");
				api.destroy(b);
				return failures;
			});
	}

	// The program's own stand-ins, reached through the exported runtime as the library reaches them.
	extern "C" void* objc_getClass(const char*);
	extern "C" const void* sel_registerName(const char*);
	extern "C" void objc_msgSend();

	void* Send(void* receiver, const char* selector)
	{
		return reinterpret_cast<void* (*)(void*, const void*)>(&objc_msgSend)(receiver, sel_registerName(selector));
	}

	// A view holding a layer of its own, as the game's window or headless surface does.
	struct LayerView
	{
		void* view;
		void* layer;
	};
	LayerView NewLayerView()
	{
		LayerView v{
			Send(Send(objc_getClass("NSView"), "alloc"), "init"), Send(Send(objc_getClass("CAMetalLayer"), "alloc"), "init")};
		reinterpret_cast<void (*)(void*, const void*, void*)> (&objc_msgSend)(v.view, sel_registerName("setLayer:"), v.layer);
		return v;
	}

	// The configuration of a run presenting directly into `surface`'s layer of the given size and scale.
	JxoWexloGsBridgeConfig DirectConfig(const LayerView& surface, unsigned width, unsigned height, float scale)
	{
		JxoWexloGsBridgeConfig config{};
		config.size = sizeof(config);
		config.presentation_mode = 1;
		config.renderer_kind = 2;
		config.surface = {48, 1, 3, 0, surface.view, surface.layer, width, height, scale, 0};
		return config;
	}

	// Runs `work` on an owner thread while this (main) thread serves the main-thread tasks it queues, as
	// the main program's event loop does: the Metal device binds its surface there.
	template <typename Work>
	void OnOwnerThread(Api& api, Work work)
	{
		std::atomic<bool> done{false};
		std::thread owner(
			[&]
			{
				work();
				done.store(true);
			});
		while (!done.load())
			if (api.pump_main_thread() == 0)
				std::this_thread::yield();
		owner.join();
	}

	TEST(BridgeInterface, DirectPresentation)
	{
		InChild(
			[](Api& api)
			{
				const LayerView surface = NewLayerView();
				JxoWexloGsBridgeConfig config = DirectConfig(surface, 640, 448, 2.0f);
				JxoWexloGsBridgeCapabilities caps{};
				caps.size = sizeof(caps);
				char err[256] = "";

				// Prepared on main, consumed by a creation on the owner thread.
				if (!api.prepare_owner_surface(&config.surface, err, sizeof(err)) || !(config.surface.flags & 4))
					return 1;
				JxoWexloGsBridge* b = nullptr;
				OnOwnerThread(api, [&] { b = api.create(&config, &caps, err, sizeof(err)); });
				if (!b)
				{
					std::printf("create: %s\n", err);
					return 2;
				}
				if (!(caps.flags & JXO_WEXLO_GS_BRIDGE_CAP_DIRECT_PRESENTATION) || caps.renderer_kind != 2)
					return 3;
				// Resize from the owner thread is allowed with a prepared surface.
				int resized = 0;
				OnOwnerThread(api, [&] { resized = api.resize(b, 800, 600, 1.0f, err, sizeof(err)); });
				if (!resized || api.resize(b, 0, 600, 1.0f, err, sizeof(err)))
					return 4;
				api.destroy(b);

				// Automatic on the main thread, validated there.
				config.surface.flags = 3;
				config.renderer_kind = 3;
				b = api.create(&config, &caps, err, sizeof(err));
				if (!b || !(caps.flags & JXO_WEXLO_GS_BRIDGE_CAP_DIRECT_PRESENTATION))
					return 5;
				api.destroy(b);

				// The software renderer presents directly too: the Metal device presents what it draws.
				config.renderer_kind = 1;
				b = api.create(&config, &caps, err, sizeof(err));
				if (!b || !(caps.flags & JXO_WEXLO_GS_BRIDGE_CAP_DIRECT_PRESENTATION) || caps.renderer_kind != 1)
				{
					std::printf("software: %s\n", err);
					return 6;
				}
				api.destroy(b);
				// Off the main thread without a preparation.
				config.renderer_kind = 2;
				std::thread([&] { b = api.create(&config, &caps, err, sizeof(err)); }).join();
				if (b || std::strcmp(err, "direct presentation bridge creation must run on AppKit's main thread") != 0)
					return 8;
				return 0;
			});
	}

	// With direct presentation a capture is the picture the caller's layer showed, at the layer's size,
	// while a snapshot stays the frame itself. The layer outlives the library: it is released after the
	// library was destroyed and unloaded, as the game process tears down its window or headless surface
	// last, and nothing the library put into it (the device, the present thread) is left for that release.
	TEST(BridgeInterface, ADirectRunCapturesWhatTheLayerShowedAndLeavesTheLayerToItsOwner)
	{
		const std::string out = InChild(
			[](Api& api)
			{
				const LayerView surface = NewLayerView();
				void* view = surface.view;
				void* layer = surface.layer;
				JxoWexloGsBridgeConfig config = DirectConfig(surface, 64, 32, 1.0f);
				JxoWexloGsBridgeCapabilities caps{};
				caps.size = sizeof(caps);
				char err[256] = "";
				JxoWexloGsBridge* b = api.create(&config, &caps, err, sizeof(err));
				if (!b)
				{
					std::printf("create: %s\n", err);
					return 1;
				}
				if (!Submit(api, b, 2, Upload(Image()), err))
					return 2;
				// A red background shows through the circuit's pixels by their alpha.
				JxoWexloGsPrivilegedRegisters regs = Display(1);
				regs.BGCOLOR = 0x0000FF;
				for (u32 field = 1; field <= 3; ++field)
					if (!api.vsync(b, &regs, field, field & 1, err, sizeof(err)))
						return 3;
				BridgeStats stats{};
				stats.size = sizeof(stats);
				if (!api.get_stats(b, &stats, err, sizeof(err)) || stats.direct_gpu != 3)
					return 4;
				// The capture is what the layer showed, at its drawable size; a snapshot is the frame itself, at
				// the display's resolution.
				BridgeCaptureRequest req{sizeof(req), 0, 3, 3, 3};
				BridgeCaptureResult res{};
				res.size = sizeof(res);
				if (!api.capture(b, &req, &res, err, sizeof(err)) || res.frame.width != 64 || res.frame.height != 32)
				{
					std::printf("capture: %s %ux%u\n", err, res.frame.width, res.frame.height);
					return 7;
				}
				size_t lit = 0;
				for (size_t i = 0; i < size_t(64) * 32; ++i)
					lit += (res.frame.pixels[i] & 0xFFFFFF) != 0;
				JxoWexloGsBridgeFrame frame{};
				frame.size = sizeof(frame);
				if (lit == 0 || !api.snapshot(b, &frame, err, sizeof(err)) || frame.width == 0 || frame.width > kW ||
					frame.height != kH)
				{
					std::printf("lit %zu snapshot %ux%u\n", lit, frame.width, frame.height);
					return 8;
				}
				api.destroy(b);
				if (::dlclose(api.lib) != 0)
					return 5;
				if (Send(layer, "device") != nullptr)
					return 6;
				Send(view, "release");
				Send(layer, "release");
				std::printf("released\n");
				return 0;
			});
		EXPECT_NE(out.find("released"), std::string::npos) << out;
	}

	// What the overlay callback saw, and whether the menu it opened was left open.
	struct OverlayRun
	{
		int calls = 0;
		JxoWexloGsBridgeUi ui{};
		bool leave_menu_open = false;
		bool widgets_ok = true;
	};

	void DrawEveryShim(void* user, const JxoWexloGsBridgeUi* ui)
	{
		OverlayRun& run = *static_cast<OverlayRun*>(user);
		run.calls++;
		run.ui = *ui;
		ui->AddKey(13, 1);
		ui->AddKey(13, 0);
		ui->AddMousePosition(10.0f, 20.0f);
		ui->AddMouseButton(0, 0);
		ui->AddMouseWheel(0.0f, 1.0f);
		ui->ClearInput();
		const bool cancel = ui->ConsumesCancel();
		ui->BeginMenu(nullptr, 1);
		ui->Section("Video");
		ui->Text(nullptr);
		ui->TextDisabled("100% %s %d");
		ui->TextWrapped("wrapped");
		ui->TextWarning("warning");
		ui->Separator();
		ui->SameLine();
		ui->Spacing();
		ui->PushId(7);
		ui->BeginDisabled(1);
		int checked = 1, index = 1, slider = 5;
		float value = 0.5f;
		const char* items[] = {"a", "b"};
		const bool changed = ui->Checkbox("Check", &checked) || ui->Combo("Combo", &index, items, 2) ||
			ui->SliderInt("Int", &slider, 0, 10) || ui->SliderFloat("Float", &value, 0.0f, 1.0f, nullptr) || ui->Button("Button");
		ui->EndDisabled();
		ui->PopId();
		ui->Tooltip("");
		ui->DefaultFocus();
		const bool refused = !ui->Checkbox("x", nullptr) && !ui->Combo("x", &index, items, 0) &&
			!ui->SliderInt("x", nullptr, 0, 1) && !ui->SliderFloat("x", nullptr, 0.0f, 1.0f, "%.1f");
		run.widgets_ok = !cancel && !changed && refused && checked == 1 && index == 1 && slider == 5;
		if (!run.leave_menu_open)
			ui->EndMenu();
	}

	// The overlay callback runs inside vsync with direct presentation; a menu it leaves open is closed
	// for it, so the overlay frame ends cleanly.
	TEST(BridgeInterface, OverlayCallbackDuringVsync)
	{
		quorel::testing::TempDir home;
		const std::string path = home.path().string();
		const auto child = RunWithLog(
			[&]
			{
				::setenv("HOME", path.c_str(), 1);
				::setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
				Api api;
				if (!api.Load())
					return 99;
				const LayerView surface = NewLayerView();
				JxoWexloGsBridgeConfig config = DirectConfig(surface, 640, 448, 2.0f);
				JxoWexloGsBridgeCapabilities caps{};
				caps.size = sizeof(caps);
				char err[256] = "";
				JxoWexloGsBridge* b = api.create(&config, &caps, err, sizeof(err));
				if (!b)
				{
					std::printf("create: %s\n", err);
					return 1;
				}

				OverlayRun run;
				api.set_overlay(DrawEveryShim, &run);
				const JxoWexloGsPrivilegedRegisters regs = Display(1);
				if (!api.vsync(b, &regs, 1, 0, err, sizeof(err)) || run.calls != 1 || !run.widgets_ok)
					return 2;
				// The overlay follows the surface's scale of 2.
				if (run.ui.size != 272 || run.ui.scale != 2.0f || run.ui.display_width <= 0.0f || run.ui.display_height <= 0.0f)
					return 3;
				// Only field ends call it.
				if (!Submit(api, b, 2, Upload(Image()), err) || run.calls != 1)
					return 7;
				run.leave_menu_open = true;
				for (u64 field = 2; field < 5; field++)
					if (!api.vsync(b, &regs, field, field & 1, err, sizeof(err)))
						return 4;
				if (run.calls != 4)
					return 5;
				api.set_overlay(nullptr, &run);
				api.vsync(b, &regs, 5, 1, err, sizeof(err));
				if (run.calls != 4)
					return 6;
				api.destroy(b);
				return 0;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("[wexlo-gs-bridge] host overlay registered\n"), std::string::npos) << child.output;
		EXPECT_NE(child.output.find("[wexlo-gs-bridge] host overlay cleared\n"), std::string::npos) << child.output;
	}

	// A local-to-host read of an uploaded image gives its bytes; destroy in full mode prints the end-of-run
	// counters, and only the first destroy of the process writes the observer's file.
	TEST(BridgeInterface, LocalReadAndDestroy)
	{
		quorel::testing::TempDir out;
		const std::string counters = (out.path() / "gate4.txt").string();
		::setenv("JXO_GATE4_GS_COUNTERS", counters.c_str(), 1);
		const std::string log = InChild(
			[&](Api& api)
			{
				char err[256] = "";
				JxoWexloGsBridgeCapabilities caps{};
				caps.size = sizeof(caps);
				JxoWexloGsBridgeConfig config{};
				config.size = sizeof(config);
				config.renderer_kind = 2;
				config.render_mode = 1;
				JxoWexloGsBridge* b = api.create(&config, &caps, err, sizeof(err));
				if (!b)
					return 1;
				const std::vector<u32> px = Image();
				if (!Submit(api, b, 2, Upload(px), err))
					return 2;
				// Local to host: the same rectangle as the source, then TRXDIR 1.
				const u64 bitbltbuf = 1ull << 16, trxreg = kW | (u64(kH) << 32);
				if (!Submit(api, b, 2, {Tag(4, 0, 1, 0xe, true), AD(0x50, bitbltbuf), AD(0x51, 0), AD(0x52, trxreg), AD(0x53, 1)},
						err))
					return 3;
				std::vector<u8> read(px.size() * 4, 0xEE);
				if (!api.read_local_memory(b, read.data(), static_cast<u32>(read.size()), bitbltbuf, 0, trxreg, err, sizeof(err)))
				{
					std::printf("read: %s\n", err);
					return 4;
				}
				if (std::memcmp(read.data(), px.data(), read.size()) != 0)
					return 5;
				api.destroy(b);
				std::remove(counters.c_str());
				config.render_mode = 0;
				b = api.create(&config, &caps, err, sizeof(err));
				if (!b)
					return 6;
				api.destroy(b);
				return std::ifstream(counters).good() ? 7 : 0;
			});
		::unsetenv("JXO_GATE4_GS_COUNTERS");
		EXPECT_NE(log.find("[wexlo-gs-bridge] full-frame: field OFY canonicalized in 0 XYOFFSET writes\n"
						   "[wexlo-gs-bridge] full-frame: large-ST triangles dropped 0\n"),
			std::string::npos)
			<< log;
		const size_t first = log.find("[gate4-gs] fields=");
		EXPECT_NE(first, std::string::npos) << log;
		EXPECT_EQ(log.find("[gate4-gs] fields=", first + 1), std::string::npos) << "written once per process";
		const size_t second = log.rfind("[gate4-gs] counters -> ");
		ASSERT_GT(second, log.find("[gate4-gs] counters -> ")) << "two creations were configured";
		EXPECT_EQ(log.find("full-frame:", second), std::string::npos) << "the field-mode destroy prints no counters\n" << log;
	}

	TEST(BridgeInterface, ALibraryCopyWithoutResourcesFailsEveryCreate)
	{
		quorel::testing::TempDir copy;
		const std::string lib = (copy.path() / "libjxo-wexlo-gs-bridge.so").string();
		std::filesystem::copy_file(quorel::testing::bridgeLibrary(), lib);
		const auto child = RunWithLog(
			[&]
			{
				::setenv("HOME", copy.path().c_str(), 1);
				void* handle = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
				if (!handle)
					return 99;
				auto create =
					reinterpret_cast<decltype(&::jxo_wexlo_gs_bridge_create)>(::dlsym(handle, "jxo_wexlo_gs_bridge_create"));
				JxoWexloGsBridgeCapabilities caps{};
				caps.size = sizeof(caps);
				char err[256] = "";
				for (int i = 0; i < 2; i++)
				{
					if (create(nullptr, &caps, err, sizeof(err)))
						return 1;
					if (std::strcmp(err, "WEXLO resources directory is unavailable beside the verified bridge") != 0)
						return 2;
				}
				return 0;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
	}

	// A save state's local memory taken from the hardware renderer at native resolution (field mode)
	// holds what the GPU drew: a primitive whose last column or row lies a fraction past a pixel, or a
	// point off the pixel grid, drawn over a loaded memory image, leaves the frame the software
	// renderer leaves, and a triangle leaves the loaded pixels of its rectangle outside it alone. Each
	// is drawn alone between the load and the save, so that no other draw's area covers its edge, into
	// a frame two pages wide, which the GPU draws even sprites into.
	TEST(BridgeInterface, ASaveStateOnTheHardwareRendererHoldsEveryPixelItDrew)
	{
		InChild(
			[](Api& api)
			{
				constexpr u32 kBytes = 4194304, kFrameBytes = 32768;
				std::vector<u8> loaded(kBytes);
				u64 r = 0x9E3779B97F4A7C15ull;
				for (size_t i = 0; i < kBytes; i += 8)
				{
					r = r * 6364136223846793005ull + 1442695040888963407ull;
					std::memcpy(&loaded[i], &r, 8);
				}
				struct Case
				{
					const char* what;
					u32 prim;
					std::vector<std::pair<float, float>> v;
				};
				std::vector<Case> cases = {
					{"sprite ending 1/16 past column 54", 6, {{49.625f, 10}, {54.0625f, 20}}},
					{"sprite ending 1/16 past row 20", 6, {{10, 12.5f}, {20, 20.0625f}}},
					{"point at y 54.375", 0, {{20, 54.375f}}},
					{"triangle whose right corner lies 1/16 past column 40", 3, {{10, 10}, {40.0625f, 10}, {40.0625f, 30}}},
				};
				for (int k = 2; k <= 7; k++)
				{
					cases.push_back({"point with a fraction on x", 0, {{30 + k / 16.0f, 40}}});
					cases.push_back({"point with a fraction on y", 0, {{12, 33 + k / 16.0f}}});
				}
				// A 128-pixel frame at block 0, the whole of it the scissor, no depth write.
				const auto packet = [](const Case& c)
				{
					std::vector<Q> q = {Tag(0, 0, 1, 0xe, true), AD(0x1A, 1), AD(0x4C, 2ull << 16),
						AD(0x40, (127ull << 16) | (63ull << 48)), AD(0x18, 0), AD(0x4E, 100 | (1ull << 32)),
						AD(0x47, (1ull << 16) | (1ull << 17)), AD(0x00, c.prim)};
					for (auto [x, y] : c.v)
					{
						q.push_back(AD(0x01, 0x40C08020ull | (0x3F800000ull << 32)));
						q.push_back(AD(0x05, u64(x * 16) | (u64(y * 16) << 16)));
					}
					q[0] = Tag(static_cast<u32>(q.size() - 1), 0, 1, 0xe, true);
					return q;
				};

				char err[256] = "";
				// The frame's pages of the state saved after each case, loaded before it.
				const auto saved = [&](u32 kind, u32 mode, std::vector<std::vector<u8>>& frames)
				{
					JxoWexloGsBridgeCapabilities caps{};
					caps.size = sizeof(caps);
					JxoWexloGsBridgeConfig config{};
					config.size = sizeof(config);
					config.renderer_kind = kind;
					config.render_mode = mode;
					JxoWexloGsBridge* b = api.create(&config, &caps, err, sizeof(err));
					if (!b || caps.renderer_kind != kind)
						return false;
					std::vector<u8> state(kBytes);
					bool ok = true;
					for (const Case& c : cases)
					{
						ok = ok && api.restore_local_memory(b, loaded.data(), kBytes, err, sizeof(err)) &&
							Submit(api, b, 3, packet(c), err) &&
							api.snapshot_local_memory(b, state.data(), kBytes, err, sizeof(err));
						frames.emplace_back(state.begin(), state.begin() + kFrameBytes);
					}
					api.destroy(b);
					return ok;
				};
				std::vector<std::vector<u8>> sw, hw;
				if (!saved(1, 0, sw))
				{
					std::printf("software: %s\n", err);
					return 1;
				}
				if (!saved(2, 0, hw))
				{
					std::printf("hardware: %s\n", err);
					return 2;
				}
				int failed = 0;
				for (size_t i = 0; i < cases.size(); i++)
				{
					int drawn = 0, differing = 0;
					for (u32 at = 0; at < kFrameBytes; at += 4)
					{
						drawn += std::memcmp(&sw[i][at], &loaded[at], 4) != 0;
						differing += std::memcmp(&hw[i][at], &sw[i][at], 4) != 0;
					}
					if (drawn == 0 || differing != 0)
					{
						std::printf(
							"%s: %d pixels drawn, %d differ from the software renderer's\n", cases[i].what, drawn, differing);
						failed++;
					}
				}
				if (failed)
					return 3;
				return 0;
			});
	}

} // namespace

// A record one byte short of its minimum is refused untouched; a longer one is accepted, and only the
// defined bytes are written: its own size field stays as the caller set it (stats excepted, whose
// 64 bytes are copied whole) and the bytes past the defined size are never written.
TEST(BridgeInterface, RecordSizeBoundaries)
{
	InChild(
		[](Api& api)
		{
			char err[256];
			constexpr u8 kGuard = 0xA5;
			struct Caps
			{
				JxoWexloGsBridgeCapabilities r;
				u8 tail[40];
			} caps;
			std::memset(&caps, kGuard, sizeof(caps));
			caps.r.size = sizeof(JxoWexloGsBridgeCapabilities) - 1;
			if (api.create(nullptr, &caps.r, err, sizeof(err)) ||
				std::strcmp(err, "bridge capabilities output is too small") != 0)
				return 1;
			for (size_t i = sizeof(u32); i < sizeof(caps); i++)
				if (reinterpret_cast<const u8*>(&caps)[i] != kGuard)
					return 2;

			struct Config
			{
				JxoWexloGsBridgeConfig r;
				u8 tail[16];
			} config;
			std::memset(&config, 0, sizeof(config));
			std::memset(config.tail, 0xFF, sizeof(config.tail));
			config.r.size = sizeof(JxoWexloGsBridgeConfig) - 1;
			caps.r.size = sizeof(caps);
			if (api.create(&config.r, &caps.r, err, sizeof(err)) ||
				std::strcmp(err, "bridge config is too small (79, expected 80)") != 0)
				return 3;
			config.r.size = sizeof(config);
			JxoWexloGsBridge* b = api.create(&config.r, &caps.r, err, sizeof(err));
			if (!b)
				return 4;
			if (caps.r.size != sizeof(caps))
				return 5;
			for (u8 byte : caps.tail)
				if (byte != kGuard)
					return 6;

			struct Frame
			{
				JxoWexloGsBridgeFrame r;
				u8 tail[16];
			} frame;
			std::memset(&frame, kGuard, sizeof(frame));
			frame.r.size = sizeof(JxoWexloGsBridgeFrame) - 1;
			if (api.snapshot(b, &frame.r, err, sizeof(err)) ||
				std::strcmp(err, "bridge/frame is null or frame struct is too small") != 0)
				return 7;
			for (size_t i = sizeof(u32); i < sizeof(frame); i++)
				if (reinterpret_cast<const u8*>(&frame)[i] != kGuard)
					return 8;
			frame.r.size = sizeof(frame);
			if (!api.snapshot(b, &frame.r, err, sizeof(err)) || frame.r.size != sizeof(frame) || frame.r.width != 640 ||
				frame.r.height != 448)
				return 9;
			for (u8 byte : frame.tail)
				if (byte != kGuard)
					return 10;

			struct Stats
			{
				BridgeStats r;
				u8 tail[36];
			} stats;
			std::memset(&stats, kGuard, sizeof(stats));
			stats.r.size = sizeof(BridgeStats) - 1;
			if (api.get_stats(b, &stats.r, err, sizeof(err)) ||
				std::strcmp(err, "bridge/stats is null or stats struct is too small") != 0)
				return 11;
			stats.r.size = sizeof(stats);
			if (!api.get_stats(b, &stats.r, err, sizeof(err)) || stats.r.size != 64)
				return 12;
			for (u8 byte : stats.tail)
				if (byte != kGuard)
					return 13;

			struct Request
			{
				BridgeCaptureRequest r;
				u8 tail[8];
			} req;
			std::memset(&req, 0, sizeof(req));
			struct Result
			{
				BridgeCaptureResult r;
				u8 tail[24];
			} res;
			std::memset(&res, kGuard, sizeof(res));
			req.r.size = sizeof(BridgeCaptureRequest) - 1;
			res.r.size = sizeof(res);
			req.r.present = stats.r.presented;
			if (api.capture(b, &req.r, &res.r, err, sizeof(err)) ||
				std::strcmp(err, "bridge/capture request/result is null or too small") != 0)
				return 14;
			req.r.size = sizeof(req);
			res.r.size = sizeof(BridgeCaptureResult) - 1;
			if (api.capture(b, &req.r, &res.r, err, sizeof(err)) ||
				std::strcmp(err, "bridge/capture request/result is null or too small") != 0)
				return 15;
			for (size_t i = sizeof(u32); i < sizeof(res); i++)
				if (reinterpret_cast<const u8*>(&res)[i] != kGuard)
					return 16;
			res.r.size = sizeof(res);
			if (!api.capture(b, &req.r, &res.r, err, sizeof(err)) || res.r.size != sizeof(res) || res.r.frame.size != 32)
				return 17;
			for (u8 byte : res.tail)
				if (byte != kGuard)
					return 18;
			api.destroy(b);
			return 0;
		});
}
