// The GS front API on recording doubles and through the library's own device and renderer makers.
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "wexlo/GS/GSFront.h"

#include "bridge/BridgeRenderers.h"

#include "tests/common/log_capture.h"
#include "tests/wexlo/GS/GifStream.h"
#include "common/SmallString.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSRenderer.h"
#include "wexlo/GS/GSRendererNull.h"
#include "wexlo/GS/GSVMQueries.h"
#include "wexlo/GS/Renderers/Common/GSAdapterInfo.h"
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"
#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"
#include "wexlo/GS/Renderers/SW/GSRendererSW.h"
#include "wexlo/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "wexlo/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/PerformanceMetrics.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "common/FileSystem.h"
#include "wexlo/config/EmuFolders.h"
#include "tests/support/build_paths.h"

#include <imgui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

	using quorel::testing::RunWithLog;

	// Shared log of what the doubles are asked to do, in call order. Tests clear it after their
	// preparation so that a comparison covers just the step under test.
	std::vector<std::string> g_trace;
	// Makes TraceDevice::Create report failure; read at the moment Create runs, not when the
	// device is made.
	bool g_fail_device_create = false;
	// Counts Create calls, failed ones included, which lets a factory decide which attempt should
	// fail.
	int g_device_creations = 0;

	// A device that records its life cycle on top of the CPU device. Making, creating, destroying
	// and deleting are separate entries, so a test can tell a device that was made but failed to
	// open from one that was never made.
	class TraceDevice final : public GSDeviceCPU
	{
	public:
		explicit TraceDevice(GSRendererType kind)
			: m_kind(kind)
		{
			g_trace.push_back("device " + std::to_string(static_cast<int>(kind)));
		}
		~TraceDevice() override { g_trace.push_back("device deleted"); }
		bool Create(GSVSyncMode vsync, bool throttle) override
		{
			g_device_creations++;
			g_trace.push_back("create");
			// The base does its real set-up, but its result is dropped: g_fail_device_create alone
			// decides whether the open succeeds.
			GSDeviceCPU::Create(vsync, throttle);
			return !g_fail_device_create;
		}
		void Destroy() override { g_trace.push_back("destroy device"); }
		// A kind other than VK reports Metal, so after a reopen the API tells which
		// configuration's device is in place.
		RenderAPI GetRenderAPI() const override { return m_kind == GSRendererType::VK ? RenderAPI::Vulkan : RenderAPI::Metal; }
		void ClearSamplerCache() override { g_trace.push_back("sampler cache"); }
		// Overrides the limit inherited from the base, from which the upscale clamp is worked out.
		void SetMaxTextureSize(u32 size) { m_max_texture_size = static_cast<int>(size); }
		void SetPoolMemory(u64 bytes) { m_pool_bytes = bytes; }

	private:
		GSRendererType m_kind;
	};

	// A renderer that draws nothing and records the requests it gets. UpdateSettings, Reset and
	// VSync also run the base version, so the shared state changes as it would under a drawing
	// renderer, while the purge, readback and sync hooks are log entries only.
	class TraceRenderer final : public GSRenderer
	{
	public:
		void Draw() override { g_trace.push_back("draw"); }
		// No picture is ever offered for display.
		GSTexture* GetOutput(int, float&, int&) override { return nullptr; }
		void Destroy() override { g_trace.push_back("destroy renderer"); }
		void UpdateRenderFixes() override { g_trace.push_back("render fixes"); }
		void UpdateSettings(const WexloConfig::GSOptions& old) override
		{
			g_trace.push_back("update settings");
			GSRenderer::UpdateSettings(old);
		}
		std::optional<TextureCacheMemory> GetTextureCacheMemory() const override { return s_tc; }
		// Static, so a test can set the memory figures without reaching into the renderer that
		// GSopen made. It outlives that renderer and has to be reset by the test that sets it.
		static inline std::optional<TextureCacheMemory> s_tc;
		void Reset(bool hardware) override
		{
			g_trace.push_back(hardware ? "reset hard" : "reset soft");
			GSRenderer::Reset(hardware);
		}
		void ReadbackTextureCache() override { g_trace.push_back("readback"); }
		void PurgeTextureCache(bool a, bool b, bool c) override
		{
			// The three flags become digits in argument order: true, false, true is logged as
			// "purge 101".
			g_trace.push_back(std::string("purge ") + (a ? "1" : "0") + (b ? "1" : "0") + (c ? "1" : "0"));
		}
		void JxoSyncRasterizer() override { g_trace.push_back("sync"); }
		void VSync(u32 field, bool written, bool idle) override
		{
			g_trace.push_back("vsync " + std::to_string(field));
			GSRenderer::VSync(field, written, idle);
		}
	};

	std::unique_ptr<GSDevice> MakeTraceDevice(GSRendererType kind)
	{
		return std::make_unique<TraceDevice>(kind);
	}

	std::unique_ptr<GSRenderer> MakeTraceRenderer(GSRendererType kind)
	{
		// The entry comes from the maker, not from a constructor, and shows the kind that was
		// asked for; the object made is the same for each kind.
		g_trace.push_back("renderer " + std::to_string(static_cast<int>(kind)));
		return std::make_unique<TraceRenderer>();
	}

	// Opens nothing itself. It installs the recording makers and supplies a zeroed register block
	// whose address the tests hand to GSopen.
	class GSFrontTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			g_trace.clear();
			g_fail_device_create = false;
			g_device_creations = 0;
			// The makers must be in place before a test calls GSopen, which builds its device and
			// renderer through them. The software renderer has a maker of its own, so reopening as
			// SW gives the real GSRendererSW and no "renderer" entry.
			GSSetFactories(MakeTraceDevice, MakeTraceRenderer);
			GSSetSoftwareRendererFactory(GSMakeRendererSW);
			std::memset(&regs, 0, sizeof(regs));
		}
		void TearDown() override
		{
			// Closing comes first, while regs is still alive, because the renderer keeps a pointer
			// to it. Tests that have already closed can pass through here, since a second close
			// does nothing.
			GSclose();
			GSSetFactories(nullptr, nullptr);
			GSSetSoftwareRendererFactory(nullptr);
		}
		GSPrivRegSet regs;
	};

	TEST_F(GSFrontTest, OpenAutoIsMetal)
	{
		ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::Auto, &regs, GSVSyncMode::FIFO, false));
		EXPECT_EQ(GSGetCurrentRenderer(), GSRendererType::Metal);
		EXPECT_TRUE(GSIsHardwareRenderer());
		// Auto is settled before the makers run: both are given 17, the Metal kind.
		EXPECT_EQ(g_trace, (std::vector<std::string>{"device 17", "create", "renderer 17", "render fixes"}));
		// The address is kept, not a copy, so registers a test writes after the open are seen at
		// the next field end.
		EXPECT_EQ(g_gs_renderer->GetPrivRegs(), &regs);
		EXPECT_FALSE(GSConfig.OsdShowGPU) << "timing refused clears the option";
	}

	TEST_F(GSFrontTest, OpenOpenGLFailsWithoutADevice)
	{
		const auto child = RunWithLog(
			[&]
			{
				WexloConfig::GSOptions config;
				config.Renderer = GSRendererType::OGL;
				const bool opened = GSopen(config, GSRendererType::OGL, &regs, GSVSyncMode::FIFO, false);
				// One bit for each thing that must not happen: 1 for a successful open, 2 for a
				// device left behind, 4 for a maker having been called.
				return (opened ? 1 : 0) | (g_gs_device ? 2 : 0) | (g_trace.empty() ? 0 : 4);
			});
		EXPECT_EQ(child.exitCode, 0);
		EXPECT_NE(child.output.find("Unsupported render API OpenGL\n"), std::string::npos) << child.output;
		EXPECT_NE(child.output.find(
					  "ReportErrorAsync: Error: Failed to create render device. This may be due to your GPU not supporting "
					  "the chosen renderer (OpenGL), or because your graphics drivers need to be updated."),
			std::string::npos)
			<< child.output;
	}

	TEST_F(GSFrontTest, ReopenKeepsStateAcrossANewRenderer)
	{
		ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::Metal, &regs, GSVSyncMode::FIFO, false));
		// A register (FRAME_1) and a byte of local memory that must survive the reopen.
		const GifStream s = {Tag({.nloop = 1, .flg = 0, .nreg = 1, .regs = RegList({0xe}), .eop = true}), AD(0x4c, 0x12345)};
		const auto mem = Aligned(s);
		GSgifTransfer(reinterpret_cast<const u8*>(mem.data()), static_cast<u32>(mem.size()));
		// Written straight into the image, past the GIF path, so only the saved memory can carry
		// it over to the new renderer.
		g_gs_renderer->LocalMemoryImage()[1000] = 0x5A;
		GSDevice* device = g_gs_device.get();
		g_trace.clear();

		// With false as the first argument the device stays; the raw pointer taken above is
		// compared to prove it.
		ASSERT_TRUE(GSreopen(false, true, GSRendererType::SW, std::nullopt));
		EXPECT_EQ(g_gs_device.get(), device);
		EXPECT_EQ(GSGetCurrentRenderer(), GSRendererType::SW);
		EXPECT_FALSE(GSIsHardwareRenderer());
		EXPECT_EQ(g_trace, (std::vector<std::string>{"sync", "readback", "destroy renderer"}))
			<< "the freeze waits for the old renderer and reads its drawing back; kind 13 is the software renderer, not a factory's";
		EXPECT_NE(dynamic_cast<GSRendererSW*>(g_gs_renderer.get()), nullptr);
		EXPECT_EQ(g_gs_renderer->LocalMemoryImage()[1000], 0x5A);
		// FBP is the low nine bits of FRAME: 0x12345 & 0x1FF is 0x145.
		EXPECT_EQ(g_gs_renderer->GetLiveEnv().CTXT[0].FRAME.FBP, 0x145u);
		EXPECT_EQ(g_gs_renderer->GetPrivRegs(), &regs);
		freezeData size{0, nullptr};
		EXPECT_EQ(GSfreeze(FreezeAction::Size, &size), 0);
		// Local memory alone takes 0x400000 bytes, so a state that also holds registers has to be
		// larger.
		EXPECT_GT(size.size, 0x400000);

		// Back to hardware: the configured renderer, Software configured means Auto, which becomes Metal.
		GSConfig.Renderer = GSRendererType::SW;
		GSSetSoftwareRendering(false, 2);
		EXPECT_EQ(GSConfig.deinterlace_mode, 2);
		// Stays Auto here, whereas GSopen with Auto reports Metal: this path keeps the open device
		// and stores the kind as it was requested.
		EXPECT_EQ(GSGetCurrentRenderer(), GSRendererType::Auto);
		EXPECT_EQ(g_gs_renderer->LocalMemoryImage()[1000], 0x5A);
	}

	TEST_F(GSFrontTest, ReopenWithAFailingDeviceRestoresTheOldOptions)
	{
		WexloConfig::GSOptions config;
		config.Renderer = GSRendererType::Metal;
		ASSERT_TRUE(GSopen(config, GSRendererType::Metal, &regs, GSVSyncMode::FIFO, false));
		// Copied before the change below, so the reopen has the options to go back to.
		WexloConfig::GSOptions old = GSConfig;
		GSConfig.upscale_multiplier = 7.0f;

		// The new device fails once; the old configuration's device then opens.
		struct FailOnce
		{
			static std::unique_ptr<GSDevice> Make(GSRendererType kind)
			{
				// GSopen has already created one device, so the count is 1 when the reopen asks
				// for the next and the flag goes up. That Create fails and raises the count to 2,
				// so the third device is made with the flag down and opens.
				g_fail_device_create = g_device_creations == 1;
				return MakeTraceDevice(kind);
			}
		};
		GSSetFactories(FailOnce::Make, MakeTraceRenderer);
		// Drops messages left from before, so that the last one belongs to the reopen.
		Host::ClearOSDMessages();
		EXPECT_TRUE(GSreopen(true, false, GSRendererType::VK, &old));
		EXPECT_EQ(GSConfig.upscale_multiplier, old.upscale_multiplier);
		ASSERT_TRUE(g_gs_device);
		// VK was requested; finding Metal shows that the old options' renderer was opened, not the
		// requested kind tried again.
		EXPECT_EQ(g_gs_device->GetRenderAPI(), RenderAPI::Metal);
		const auto messages = Host::GetOSDMessages();
		ASSERT_FALSE(messages.empty());
		EXPECT_EQ(messages.back().key, "GSReopenFailed");
		EXPECT_EQ(messages.back().text, "Failed to reopen, restoring old configuration.");
		EXPECT_EQ(messages.back().duration, 20.0f);
	}

	TEST_F(GSFrontTest, SecondReopenFailureIsFatal)
	{
		ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::Metal, &regs, GSVSyncMode::FIFO, false));
		// The statement runs in a child process, so the raised flag does not reach this one and
		// TearDown closes the device opened above. Inside, the flag never goes down, so the retry
		// on the old configuration fails like the first attempt.
		EXPECT_DEATH(
			{
				g_fail_device_create = true;
				GSreopen(true, false, GSRendererType::Metal, std::nullopt);
			},
			"Failed to reopen GS on old config");
	}

	TEST_F(GSFrontTest, CloseTwiceAndResets)
	{
		ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::Metal, &regs, GSVSyncMode::FIFO, false));
		g_trace.clear();
		GSreset(true);
		GSreset(false);
		GSclose();
		GSclose();
		// The renderer goes before the device it draws on, and the second close adds no entry.
		EXPECT_EQ(g_trace,
			(std::vector<std::string>{"reset hard", "reset soft", "destroy renderer", "destroy device", "device deleted"}));
		EXPECT_FALSE(g_gs_renderer);
		EXPECT_FALSE(g_gs_device);
		// The kind in use is remembered after a close.
		EXPECT_EQ(GSGetCurrentRenderer(), GSRendererType::Metal);
	}

	// The overlay context lives with the device: made and given its first frame at open, made again
	// with a new device, gone at close; the fonts handed over once stay for every later context.
	TEST_F(GSFrontTest, OverlayContextFollowsTheDevice)
	{
		const auto font = FileSystem::MapBinaryFileForRead(
			(quorel::testing::bridgeLibrary().parent_path() / "resources/fonts/Roboto-Regular.ttf").c_str());
		ASSERT_TRUE(font.first && font.second > 0);
		std::vector<ImGuiManager::FontInfo> fonts(1);
		// A span is a view of the mapped file, so the mapping has to stay valid for as long as the
		// list can be used to build a context.
		fonts[0].data = std::span<const u8>(font.first, font.second);
		ImGuiManager::SetFonts(std::move(fonts));

		ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::Metal, &regs, GSVSyncMode::FIFO, false));
		ImGuiContext* first = ImGui::GetCurrentContext();
		ASSERT_NE(first, nullptr);
		EXPECT_EQ(ImGui::GetFrameCount(), 1) << "a frame is open for the overlay's users";
		ASSERT_NE(ImGuiManager::GetStandardFont(), nullptr);
		EXPECT_NE(ImGuiManager::GetStandardFont(), ImGuiManager::GetFixedFont()) << "the given font is the standard one";
		EXPECT_EQ(ImGuiManager::GetStandardFont()->FontSize, 15.0f);
		EXPECT_EQ(ImGui::GetIO().FontDefault, ImGuiManager::GetStandardFont());
		EXPECT_EQ(ImGuiManager::GetGlobalScale(), 1.0f);

		ImGuiManager::NewFrame();
		EXPECT_EQ(ImGui::GetFrameCount(), 2);

		// The manager's width changes at once, but ImGui's own DisplaySize is read only after the
		// next NewFrame.
		GSResizeDisplayWindow(800, 600, 1.0f);
		EXPECT_EQ(ImGuiManager::GetWindowWidth(), 800.0f);
		ImGuiManager::NewFrame();
		EXPECT_EQ(ImGui::GetIO().DisplaySize.y, 600.0f);

		ASSERT_TRUE(GSreopen(true, false, GSRendererType::Metal, std::nullopt));
		ASSERT_NE(ImGui::GetCurrentContext(), nullptr);
		// The frame count belongs to the context: it had passed 2, so seeing 1 again means a fresh
		// context.
		EXPECT_EQ(ImGui::GetFrameCount(), 1) << "a new device has a new context";
		EXPECT_NE(ImGuiManager::GetStandardFont(), ImGuiManager::GetFixedFont());

		GSclose();
		EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
		EXPECT_EQ(ImGuiManager::GetStandardFont(), nullptr);

		ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::Metal, &regs, GSVSyncMode::FIFO, false));
		EXPECT_NE(ImGuiManager::GetStandardFont(), ImGuiManager::GetFixedFont()) << "the font list outlives a close";
		GSclose();
		// The list outlives the device, so it is emptied here to keep later tests on the built-in
		// font. The close comes first, so no context still uses the data.
		ImGuiManager::SetFonts({});
	}

	// Fonts that cannot be built fail the device's opening and leave nothing behind.
	TEST_F(GSFrontTest, OverlayFailureClosesTheDevice)
	{
		static const u8 not_a_font[64] = {1, 2, 3, 4};
		std::vector<ImGuiManager::FontInfo> fonts(1);
		fonts[0].data = std::span<const u8>(not_a_font, sizeof(not_a_font));
		// Set before the child starts, since the open inside it takes the fonts from the manager's
		// list.
		ImGuiManager::SetFonts(std::move(fonts));
		const auto child = RunWithLog(
			[&]
			{
				const bool opened = GSopen(WexloConfig::GSOptions(), GSRendererType::Metal, &regs, GSVSyncMode::FIFO, false);
				// Bits 1, 2 and 4 flag a successful open, a leftover device and a leftover
				// context. Bit 8 checks the order: the overlay is built after the device and
				// before the renderer, so the trace has no "renderer 17" and the device is
				// destroyed, then deleted.
				return (opened ? 1 : 0) | (g_gs_device ? 2 : 0) | (ImGui::GetCurrentContext() ? 4 : 0) |
					(g_trace == std::vector<std::string>{"device 17", "create", "destroy device", "device deleted"} ? 0 : 8);
			});
		// The list was set in this process as well and would make the next open fail.
		ImGuiManager::SetFonts({});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("Failed to initialize ImGuiManager\n"), std::string::npos) << child.output;
	}

	TEST_F(GSFrontTest, SnapshotAndRestore)
	{
		// Filled with a marker, so a refused call that still wrote something would show.
		std::vector<u8> image(0x400000, 0xEE);
		EXPECT_FALSE(GSSnapshotLocalMemory(image.data(), image.size())) << "no renderer yet";
		ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::Metal, &regs, GSVSyncMode::FIFO, false));
		// The size must be exactly 0x400000: one byte less and one byte more are both refused, as
		// is a null buffer.
		EXPECT_FALSE(GSSnapshotLocalMemory(image.data(), 0x3FFFFF));
		EXPECT_FALSE(GSSnapshotLocalMemory(image.data(), 0x400001));
		EXPECT_FALSE(GSSnapshotLocalMemory(nullptr, 0x400000));
		EXPECT_FALSE(GSRestoreLocalMemory(image.data(), 0x3FFFFF));
		EXPECT_EQ(image[0], 0xEE) << "a refused snapshot leaves the buffer untouched";
		// The four are "device 17", "create", "renderer 17" and "render fixes". A refused call
		// therefore returns before it waits for the renderer or reads anything back.
		EXPECT_EQ(g_trace.size(), 4u) << "only the open was traced";

		g_gs_renderer->LocalMemoryImage()[7] = 0x42;
		g_trace.clear();
		ASSERT_TRUE(GSSnapshotLocalMemory(image.data(), image.size()));
		EXPECT_EQ(image[7], 0x42);
		// Drawing held by the renderer has to be finished and brought back first, or the copy
		// would miss it.
		EXPECT_EQ(g_trace, (std::vector<std::string>{"sync", "readback"}));

		image[7] = 0x99;
		g_trace.clear();
		ASSERT_TRUE(GSRestoreLocalMemory(image.data(), image.size()));
		EXPECT_EQ(g_gs_renderer->LocalMemoryImage()[7], 0x99);
		// A restore needs no readback because it replaces the whole image. It purges all three
		// caches instead, since textures and targets made from the old bytes would no longer
		// match.
		EXPECT_EQ(g_trace, (std::vector<std::string>{"sync", "purge 111"}));
	}

	TEST_F(GSFrontTest, ABatchedDrawReachesTheRendererBeforeTheCopy)
	{
		ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::Metal, &regs, GSVSyncMode::FIFO, false));
		// A sprite left batched (no flush yet).
		const GifStream s = {
			Tag({.nloop = 1, .flg = 0, .nreg = 5, .regs = RegList({0xe, 0xe, 0xe, 0xe, 0xe}), .prim = 0, .eop = true}),
			AD(0x40, (639ull << 16) | (447ull << 48)), AD(0x4c, 10ull << 16), AD(0x00, 6), AD(0x05, 0),
			AD(0x05, (160ull << 4) | ((160ull << 4) << 16))};
		// The stream sets a 640 x 448 scissor and a frame buffer width of 10 units of 64 pixels,
		// then selects a sprite and gives its two corners. Coordinates have four fraction bits, so
		// 160 << 4 is pixel 160.
		const auto mem = Aligned(s);
		GSgifTransfer(reinterpret_cast<const u8*>(mem.data()), static_cast<u32>(mem.size()));
		g_trace.clear();
		std::vector<u8> image(0x400000);
		ASSERT_TRUE(GSSnapshotLocalMemory(image.data(), image.size()));
		ASSERT_FALSE(g_trace.empty());
		// Only the first entry matters: the batch must be flushed to the renderer before the wait
		// and the readback, or the snapshot would lack the sprite.
		EXPECT_EQ(g_trace.front(), "draw");
	}

	TEST_F(GSFrontTest, FreezeSizeThenSave)
	{
		ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::Metal, &regs, GSVSyncMode::FIFO, false));
		freezeData fd{0, nullptr};
		// Asked with no buffer, the Size action fills in fd.size. The buffer is then made to that
		// length and the same bytes are saved and loaded.
		ASSERT_EQ(GSfreeze(FreezeAction::Size, &fd), 0);
		std::vector<u8> data(static_cast<size_t>(fd.size));
		fd.data = data.data();
		EXPECT_EQ(GSfreeze(FreezeAction::Save, &fd), 0);
		EXPECT_EQ(GSfreeze(FreezeAction::Load, &fd), 0);
	}

	// ---- Configuration updates and statistics --------------------------------------------------------

	class GSUpdateConfigTest : public GSFrontTest
	{
	protected:
		void Open(u32 max_texture_size = 16384)
		{
			ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::Metal, &regs, GSVSyncMode::FIFO, false));
			// The limit can be set only once GSopen has made the device. The cast holds because
			// the base fixture's maker builds nothing but TraceDevice.
			static_cast<TraceDevice*>(g_gs_device.get())->SetMaxTextureSize(max_texture_size);
			g_trace.clear();
		}
		void Update(void (*change)(WexloConfig::GSOptions&))
		{
			// Starts from the live options, so the changed one is the sole difference. It works on
			// a copy, because editing GSConfig itself would leave nothing to compare with.
			WexloConfig::GSOptions next = GSConfig;
			change(next);
			g_trace.clear();
			GSUpdateConfig(next);
		}
	};

	TEST_F(GSUpdateConfigTest, EachChangeTakesItsAction)
	{
		// The rows run from no action through a cache purge to a full reopen. In the two reopen
		// rows, entries before "destroy renderer" come from the old renderer and the later "sync"
		// and "reset hard" from the new one. Only the restart option replaces the device. There
		// the device maker gets the settled 17 while the renderer maker is given -1.
		struct Row
		{
			const char* name;
			void (*change)(WexloConfig::GSOptions&);
			std::vector<std::string> trace;
		} rows[] = {
			{"OsdScale only", [](WexloConfig::GSOptions& o) { o.OsdScale = 150.0f; }, {}},
			{"MaxAnisotropy only", [](WexloConfig::GSOptions& o) { o.MaxAnisotropy = 8; }, {"sampler cache"}},
			{"extrathreads", [](WexloConfig::GSOptions& o) { o.extrathreads = 5; },
				{"sync", "readback", "destroy renderer", "renderer -1", "render fixes", "sync", "reset hard"}},
			{"restart option", [](WexloConfig::GSOptions& o) { o.HWAA1 = !o.HWAA1; },
				{"sync", "readback", "destroy renderer", "destroy device", "device deleted", "device 17", "create", "renderer -1",
					"render fixes", "sync", "reset hard"}},
			{"upscale", [](WexloConfig::GSOptions& o) { o.upscale_multiplier = 3.0f; }, {"render fixes"}},
			{"paltex", [](WexloConfig::GSOptions& o) { o.paltex = !o.paltex; }, {"purge 111"}},
			{"texture preloading", [](WexloConfig::GSOptions& o) { o.texture_preloading = 1; }, {"purge 111"}},
			{"hw mipmap", [](WexloConfig::GSOptions& o) { o.hw_mipmap = !o.hw_mipmap; }, {"purge 111"}},
			{"inside rt", [](WexloConfig::GSOptions& o) { o.UserHacks_TextureInsideRt = 2; }, {"purge 111"}},
			{"cpu clut", [](WexloConfig::GSOptions& o) { o.UserHacks_CPUCLUTRender = 1; }, {"purge 111"}},
			{"replacements", [](WexloConfig::GSOptions& o) { o.LoadTextureReplacements = !o.LoadTextureReplacements; },
				{"purge 101"}},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			// A fresh open with default options for each row, so one row's change does not carry
			// over to the next.
			Open();
			Update(row.change);
			// The renderer's settings hook runs on every update that does not reopen.
			std::vector<std::string> trace = g_trace;
			// Taken out so that the rows list just what sets each change apart.
			trace.erase(std::remove(trace.begin(), trace.end(), "update settings"), trace.end());
			EXPECT_EQ(trace, row.trace);
			GSclose();
		}

		// GPU timing is refused by the device: switching it on clears it again.
		Open();
		Update([](WexloConfig::GSOptions& o) { o.OsdShowGPU = true; });
		EXPECT_FALSE(GSConfig.OsdShowGPU);
	}

	TEST_F(GSUpdateConfigTest, UpscaleIsClampedToTheDevice)
	{
		// The limit is the texture size divided by 1280 and rounded down: 8192 / 1280 is 6.4, so 8
		// becomes 6.
		Open(8192);
		Host::ClearOSDMessages();
		Update([](WexloConfig::GSOptions& o) { o.upscale_multiplier = 8.0f; });
		EXPECT_EQ(GSConfig.upscale_multiplier, 6.0f);
		const auto messages = Host::GetOSDMessages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].key, "GSUpscaleMultiplierInvalid");
		EXPECT_EQ(messages[0].icon, "\xef\x81\xb1");
		EXPECT_EQ(messages[0].text, "Configured upscale multiplier 8x is above your GPU's supported multiplier of 6x.");
		EXPECT_EQ(messages[0].duration, 10.0f);
		GSclose();

		Open(16384);
		// 16384 / 1280 is 12.8, so 8 lies within the limit and stays.
		Update([](WexloConfig::GSOptions& o) { o.upscale_multiplier = 8.0f; });
		EXPECT_EQ(GSConfig.upscale_multiplier, 8.0f);
		// 1279 / 1280 rounds down to 0, but the multiplier never falls below 1; 2560 gives exactly
		// 2.
		EXPECT_EQ(GSGetMaxUpscaleMultiplier(1279), 1u);
		EXPECT_EQ(GSGetMaxUpscaleMultiplier(2560), 2u);
	}

	TEST_F(GSUpdateConfigTest, StatisticsTexts)
	{
		Open();
		auto stats = []
		{
			SmallStackString<512> s;
			GSgetStats(s);
			return std::string(s.view());
		};
		g_perfmon.Reset();
		// The fractions test the rounding: 10.9 primitives print as 10, cut off, while 1.2 draw
		// calls print as 2, rounded up.
		g_perfmon.Put(GSPerfMon::Prim, 10.9);
		g_perfmon.Put(GSPerfMon::Draw, 2);
		g_perfmon.Put(GSPerfMon::DrawCalls, 1.2);
		g_perfmon.Put(GSPerfMon::TextureCopies, 3);
		// Counters 10, 11 and 12 are the second figures for texture copies, draw calls and
		// barriers, which appear after a slash once HWROV is on.
		g_perfmon.Put(static_cast<GSPerfMon::counter_t>(10), 4);
		g_perfmon.Put(static_cast<GSPerfMon::counter_t>(11), 5);
		g_perfmon.Put(static_cast<GSPerfMon::counter_t>(12), 6);
		// The texts read averages, not running counters. Closing a single frame and updating makes
		// each average equal to what was put in.
		g_perfmon.EndFrame(false);
		g_perfmon.Update();
		EXPECT_EQ(stats(), "Metal HW | 10 PRIM | 2 DRW | 2 DRWC | 0 BAR | 0 RP | 0 RB | 3 TC | 0 TU");
		// No new figures are put in; the option alone decides whether the second ones are printed.
		GSConfig.HWROV = true;
		EXPECT_EQ(stats(), "Metal HW | 10 PRIM | 2 DRW | 2/5 DRWC | 0/6 BAR | 0 RP | 0 RB | 3/4 TC | 0 TU");
		GSConfig.HWROV = false;

		// Software: fill rate at the emulated video mode's vertical frequency (50 Hz here), with unit
		// thresholds.
		GSreopen(false, true, GSRendererType::SW, std::nullopt);
		// Static because its address is handed over and has to stay valid while installed. Only
		// the frequency is replaced; the other queries keep their present functions.
		static GSVMQueries queries = GSGetVMQueries();
		queries.vertical_frequency = [] { return 50.0; };
		GSSetVMQueries(&queries);
		// The rate is pixels per frame times 50, scaled by powers of 1024. 20 x 50 is 1000, below
		// 1024, and stays pps; 35000000 / 1048576 is 33.38. 170000000 is about 162 Mpps but prints
		// as 0.16 Gpps, so the switch to the largest unit comes well before a full one.
		struct Rate
		{
			double per_frame;
			const char* text;
		} rates[] = {
			{20.0, "1000.00 pps"},
			{1024.0 / 50, "1.00 kpps"},
			{35000000.0 / 50, "33.38 Mpps"},
			{170000000.0 / 50, "0.16 Gpps"},
		};
		for (const Rate& r : rates)
		{
			// Clears the previous row's fill rate, which would otherwise enter this average.
			g_perfmon.Reset();
			g_perfmon.Put(GSPerfMon::Fillrate, r.per_frame);
			g_perfmon.Put(GSPerfMon::SyncPoint, 7);
			g_perfmon.EndFrame(false);
			g_perfmon.Update();
			const std::string text = stats();
			EXPECT_EQ(text.rfind("Metal SW | 7 SYNP | 0 PRIM | 0 DRW | 0.00 SWIZ | 0.00 UNSWIZ | ", 0), 0u) << text;
			// The fill rate is the last field, so the text after the final separator is compared.
			EXPECT_EQ(text.substr(text.rfind("| ") + 2), r.text);
		}
		// Withdraws the test's queries so later tests do not run at its fixed 50 Hz.
		GSSetVMQueries(nullptr);
	}

	TEST_F(GSUpdateConfigTest, MemoryTexts)
	{
		Open();
		auto memory = []
		{
			SmallStackString<512> s;
			GSgetMemoryStats(s);
			return std::string(s.view());
		};
		EXPECT_EQ(memory(), "") << "the stand-in renderer has no texture cache";
		// Half a megabyte of targets, no sources and 15.6 MB in the third figure, printed as HC.
		// Together with the pool that makes about 16.1 MB, shown as a whole 16.
		TraceRenderer::s_tc = GSRenderer::TextureCacheMemory{512 * 1024, 0, u64(15.6 * 1048576)};
		// 1000 bytes are far less than a tenth of a megabyte yet print as 0.1 MB: small figures
		// round up.
		static_cast<TraceDevice*>(g_gs_device.get())->SetPoolMemory(1000);
		GSConfig.texture_preloading = 2;
		EXPECT_EQ(memory(), "VRAM: 16 MB | TGT: 0.5 MB | SRC: 0.0 MB | HC: 16 MB | PL: 0.1 MB");
		// At 1 the HC part is neither listed nor counted, so the total is 0.5 MB plus 1000 bytes,
		// rounded up to 0.6.
		GSConfig.texture_preloading = 1;
		EXPECT_EQ(memory(), "VRAM: 0.6 MB | TGT: 0.5 MB | SRC: 0.0 MB | PL: 0.1 MB");
		// The value is static and would otherwise show up in later tests.
		TraceRenderer::s_tc.reset();
	}

	// The library's own makers: the hardware renderer on the Metal device (on the Metal stand-in) for the
	// hardware kinds, the software and null renderers on the same device, and the Vulkan device for kind 14.
	class BridgeRenderersTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// Made only to find out whether a device can be had. The create function returns an
			// owned reference, so it is released at once.
			MTLDevice* d = MTLCreateSystemDefaultDevice();
			if (!d)
				GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
			d->release();
			// Set before a test opens a device, so that the product's own resources are found.
			EmuFolders::Resources = BRIDGE_PRODUCT_RESOURCES;
			EmuFolders::UserResources = BRIDGE_PRODUCT_RESOURCES;
			InstallBridgeRendererFactories();
			std::memset(&regs, 0, sizeof(regs));
		}
		// GoogleTest runs this after a skipped SetUp as well, when nothing was installed or
		// opened.
		void TearDown() override
		{
			GSclose();
			GSSetFactories(nullptr, nullptr);
			GSSetSoftwareRendererFactory(nullptr);
		}
		GSPrivRegSet regs;
	};

	TEST_F(BridgeRenderersTest, EachKindGetsItsRendererOnTheMetalDevice)
	{
		struct Case
		{
			GSRendererType kind;
			const char* renderer;
			bool (*is)(GSRenderer*);
		};
		const Case cases[] = {
			{GSRendererType::Auto, "hardware", [](GSRenderer* r) { return dynamic_cast<GSRendererHW*>(r) != nullptr; }},
			{GSRendererType::Metal, "hardware", [](GSRenderer* r) { return dynamic_cast<GSRendererHW*>(r) != nullptr; }},
			{GSRendererType::SW, "software", [](GSRenderer* r) { return dynamic_cast<GSRendererSW*>(r) != nullptr; }},
			{GSRendererType::Null, "null", [](GSRenderer* r) { return dynamic_cast<GSRendererNull*>(r) != nullptr; }},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.renderer);
			ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), c.kind, &regs, GSVSyncMode::FIFO, false));
			// The kind chooses the renderer, not the device: software and null also run on
			// Metal's.
			EXPECT_NE(dynamic_cast<GSDeviceMTL*>(g_gs_device.get()), nullptr);
			EXPECT_TRUE(c.is(g_gs_renderer.get()));
			GSclose();
		}
	}

	// The adapter lists of the settings: Metal's devices for Metal, the Vulkan device's GPUs for Vulkan,
	// none for the software renderer.
	TEST_F(BridgeRenderersTest, TheAdapterListsAreTheDevicesOwn)
	{
		// Turns each adapter into "name/size" text, so lists compare by value and a mismatch
		// prints readably.
		const auto names = [](const std::vector<GSAdapterInfo>& list)
		{
			std::vector<std::string> out;
			for (const GSAdapterInfo& a : list)
				out.push_back(a.name + "/" + std::to_string(a.max_texture_size));
			return out;
		};
		const std::vector<std::string> metal = names(GSGetAdapterInfo(GSRendererType::Metal));
		// Guards the comparison below, which two empty lists would also satisfy. The Vulkan pair
		// has no such guard and may be empty on both sides.
		EXPECT_FALSE(metal.empty());
		EXPECT_EQ(metal, names(GetMetalAdapterList()));
		EXPECT_EQ(names(GSGetAdapterInfo(GSRendererType::VK)), names(GSDeviceVK::GetAdapterInfo()));
		EXPECT_TRUE(GSGetAdapterInfo(GSRendererType::SW).empty());
	}

	// The software renderer on the Metal device: an uploaded buffer on the display is what the snapshot
	// reads back from the device's merged picture.
	TEST_F(BridgeRenderersTest, OpenTransferVsyncAndSnapshot)
	{
		ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::SW, &regs, GSVSyncMode::Mailbox, true));
		EXPECT_EQ(g_gs_device->GetRenderAPI(), RenderAPI::Metal);
		EXPECT_EQ(g_gs_device->GetVSyncMode(), GSVSyncMode::FIFO) << "mailbox is presented as FIFO";
		EXPECT_FALSE(GSHasDisplayWindow());

		// Upload a 4 x 2 image of 32-bit pixels at block 0, width 64.
		std::vector<u32> pixels = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00, 1, 2, 3, 4};
		// Two packets. The first holds four register writes: destination, position, the 4 x 2 size
		// and the direction, which comes last because it starts the transfer. The second is an
		// IMAGE tag with nloop 2, as eight pixels of 4 bytes fill two 16-byte units.
		GifStream s = {Tag({.nloop = 4, .flg = 0, .nreg = 1, .regs = RegList({0xe})}),
			AD(0x50, (0ull << 32) | (1ull << 48) | (0ull << 56)), // BITBLTBUF: DBP 0, DBW 1, DPSM 0
			AD(0x51, 0), AD(0x52, 4 | (2ull << 32)), AD(0x53, 0), Tag({.nloop = 2, .flg = 2, .eop = true})};
		// Each push is one row of four pixels, two to a 64-bit word with the left one in the low
		// half.
		s.push_back({pixels[0] | (u64(pixels[1]) << 32), pixels[2] | (u64(pixels[3]) << 32)});
		s.push_back({pixels[4] | (u64(pixels[5]) << 32), pixels[6] | (u64(pixels[7]) << 32)});
		const auto mem = Aligned(s);
		GSgifTransfer(reinterpret_cast<const u8*>(mem.data()), static_cast<u32>(mem.size()));

		// Display circuit 1 shows that buffer, 4 x 2, from the first line of the NTSC picture the demo
		// programs: 16 clocks at 4 a pixel, the mode's 4 clocks a picture pixel.
		regs.PMODE = 0xFF21; // circuit 1 alone, at constant alpha 255: the picture as drawn
		regs.SMODE1 = 0x740814504;
		regs.SMODE2 = 1;
		regs.SYNCV = 0xc7800601a01801;
		regs.DISPFB1 = (1ull << 9);                                                  // FBW 1
		// These sizes are stored less one: DW 15 is 16 clocks and MAGH 3 is 4 clocks a pixel,
		// giving 4 pixels; DH 1 is 2 lines. The FBW of 1 above matches the width used for the
		// upload, otherwise the second row would be read from the wrong place.
		regs.DISPLAY1 = (15ull << 32) | (1ull << 44) | (3ull << 23) | (50ull << 12); // DW 15, DH 1, MAGH 3, DY 50
		// Both counts are taken just before the field end, so a difference of one is that call's
		// doing.
		const u32 frame = g_perfmon.GetFrame();
		const int overlay_frame = ImGui::GetFrameCount();
		GSvsync(1, true);
		EXPECT_EQ(g_perfmon.GetFrame(), frame + 1);
		EXPECT_EQ(ImGui::GetFrameCount(), overlay_frame + 1) << "each field end ends the overlay frame and begins the next";

		u32 w = 0, h = 0;
		std::vector<u32> out;
		// With zero for width and height the picture comes back at its own size, 4 x 2.
		ASSERT_TRUE(GSSaveSnapshotToMemory(0, 0, false, false, &w, &h, &out));
		ASSERT_EQ(w, 4u);
		ASSERT_EQ(h, 2u);
		// The merged picture is opaque.
		for (u32& p : pixels)
			p |= 0xFF000000u;
		// The uploaded alpha is lost: 0x11223344 is expected back as 0xFF223344 and 1 as
		// 0xFF000001.
		EXPECT_EQ(out, pixels);
	}

	// The product's renderer keeps the overlay's figures: every field end counts in the frame rate, and
	// every 32nd frame turns the GS counters into per-frame averages.
	Common::Timer::Value g_metrics_now = 0;

	TEST_F(BridgeRenderersTest, FieldEndsUpdateTheFiguresOfTheRendererInUse)
	{
		ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::Auto, &regs, GSVSyncMode::FIFO, false));
		g_metrics_now = 1'000'000'000;
		// The clock is replaced before Clear, so no real time enters the figures. The lambda
		// cannot capture and still serve as a plain function, which is why the time is a global.
		PerformanceMetrics::Internal::SetClockForTest([] { return g_metrics_now; });
		PerformanceMetrics::Clear();
		g_perfmon.Reset();
		// 32 fields of 20 ms make 640 ms, or 50 a second. Prim gets 3 x 32 = 96, which averages to
		// 3; one field fewer would not reach the 32nd frame that forms the averages.
		for (int i = 0; i < 32; i++)
		{
			g_perfmon.Put(GSPerfMon::Prim, 3);
			g_metrics_now += 20'000'000; // 20 ms a field
			// A transfer in every field: no frame is idle, so every one enters the averages.
			GSState::s_transfer_n++;
			// The parity alternates between 0 and 1 as fields do.
			GSvsync(i & 1, true);
		}
		PerformanceMetrics::Internal::SetClockForTest(nullptr);
		EXPECT_NEAR(PerformanceMetrics::GetFPS(), 50.0f, 0.01f);
		EXPECT_NEAR(PerformanceMetrics::GetAverageFrameTime(), 20.0f, 0.01f);
		EXPECT_EQ(PerformanceMetrics::GetInternalFPSMethod(), PerformanceMetrics::InternalFPSMethod::GSPrivilegedRegister);
		EXPECT_EQ(g_perfmon.Get(GSPerfMon::Prim), 3.0) << "the averages of 32 frames";
		EXPECT_EQ(g_perfmon.GetCounter(GSPerfMon::Prim), 0.0) << "and the counters start again";
	}

} // namespace

namespace
{

	// Renderer type 14 is the Vulkan device's: the factory builds it and GSopen runs its creation, whose
	// first lines only that device writes (on a machine without a Vulkan driver, its failure report), and
	// the hardware renderer draws on it.
	TEST(BridgeRenderers, RendererFourteenReachesTheVulkanDevicesCreation)
	{
		const auto child = RunWithLog(
			[]
			{
				InstallBridgeRendererFactories();
				// Lives only inside the lambda, so the GS has to be closed before it returns.
				GSPrivRegSet regs;
				std::memset(&regs, 0, sizeof(regs));
				const bool opened = GSopen(WexloConfig::GSOptions(), GSRendererType::VK, &regs, GSVSyncMode::FIFO, false);
				const bool vulkan = opened && g_gs_device && g_gs_device->GetRenderAPI() == RenderAPI::Vulkan;
				const bool hardware = opened && dynamic_cast<GSRendererHW*>(g_gs_renderer.get()) != nullptr;
				if (opened)
					GSclose();
				GSSetFactories(nullptr, nullptr);
				GSSetSoftwareRendererFactory(nullptr);
				// An open that fails makes all three values false and passes, so a machine without
				// Vulkan is accepted. An open that succeeds passes only with both the Vulkan
				// device and the hardware renderer.
				return opened == vulkan && opened == hardware ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		// One of the three messages is enough: the first comes from a driver that answered, the
		// other two from a missing library or a system without a GPU.
		const bool reached = child.output.find("VK_EXT_provoking_vertex is ") != std::string::npos ||
			child.output.find("Failed to load Vulkan library.") != std::string::npos ||
			child.output.find("No physical devices found.") != std::string::npos;
		EXPECT_TRUE(reached) << child.output;
	}

} // namespace
