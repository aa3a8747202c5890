// The Metal device on the stand-in: what Create builds from the product's shader library, the driver
// text, the GPU probe and its vendor rules, the adapter choice and the fatal and failing paths.

#include "GSMetalTestFixture.h"

#include "wexlo/GS/Renderers/Common/GSAdapterInfo.h"
#include "wexlo/GS/GSShaderCompileIndicator.h"
#include "wexlo/Host.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

// This program stands in for the host layer the bridge provides.
std::optional<WindowInfo> s_host_window;
// The fixture header declares this list extern. SetUp empties it before each fixture test, while
// the no-device test empties it itself inside its child process and then compares the whole list.
std::vector<std::string> s_host_errors;

// The argument is ignored: the caller gets a copy of whatever SetUp, or a test itself, put in
// s_host_window, and an empty optional once TearDown has reset it.
std::optional<WindowInfo> Host::AcquireRenderWindow(bool)
{
	return s_host_window;
}

// Title and text are joined with ": " into one entry, so an expected error has to be written in
// that joined form, as the no-device test does.
void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
	s_host_errors.push_back(std::string(title) + ": " + std::string(message));
}

// The GS front, linked for its adapter and upscale helpers, and the overlay context reach the rest
// of the host layer, which does nothing here (quorel_test_host_stubs).

namespace
{
	using namespace gs_metal_test;

	// Goes through a freshly created device's objects by count, by slot and by label, so a
	// pipeline that is missing, extra or stored in the wrong slot shows up here. A change to the
	// set of shaders or selectors needs the counts and index rules below changed with it.
	TEST_F(GSDeviceMTLTest, CreateBuildsEveryFixedObjectFromTheProductLibrary)
	{
		std::unique_ptr<GSDevice> base = CreateDevice(GSVSyncMode::Mailbox);
		auto& dev = static_cast<GSDeviceMTL&>(*base);

		u32 vertex_functions = 0;
		for (u32 k = 0; k < 48; k++)
		{
			// Keys 0 to 7 all have a function; from 8 up, those with bit 2 set have none. Key 9
			// (binary 1001) exists, key 12 (1100) does not. That leaves 8 + 40 / 2 = 28 functions,
			// the total checked after the loop.
			const bool expected = k < 8 || !(k & 4);
			EXPECT_EQ(dev.GetHWVertexFunction(k) != nullptr, expected) << "vertex function " << k;
			vertex_functions += dev.GetHWVertexFunction(k) != nullptr;
		}
		EXPECT_EQ(vertex_functions, 28u);
		EXPECT_EQ(dev.GetHWVertexFunction(9)->name(), "vs_main_expand");
		EXPECT_EQ(dev.GetHWVertexFunction(7)->name(), "vs_main");

		u32 convert = 0;
		for (u32 slot = 0; slot < ShaderConvertSelector::NUM_TOTAL_SHADERS; slot++)
		{
			// Eight slots have no pipeline: 3 to 8, 37 and 38. With the 64 filled ones counted
			// below, the selector range comes to 72 slots, so adding a shader moves these numbers.
			const bool empty = (slot >= 3 && slot <= 8) || slot == 37 || slot == 38;
			EXPECT_EQ(dev.GetConvertPipeline(slot) == nullptr, empty) << "conversion slot " << slot;
			convert += dev.GetConvertPipeline(slot) != nullptr;
		}
		EXPECT_EQ(convert, 64u);

		EXPECT_EQ(dev.GetFixedRenderPipelines().size(), 38u);
		EXPECT_EQ(dev.GetSpinPipeline()->label(), "waste_time");
		EXPECT_EQ(dev.GetCASPipeline(0)->label(), "CAS Upscale");
		EXPECT_EQ(dev.GetCASPipeline(1)->label(), "CAS Sharpen");

		// The two stencil states count as one each and the loop adds the indexed ones, so a sum of
		// 34 means that all 32 indices are filled.
		u32 dss = (dev.GetStencilWriteState() != nullptr) + (dev.GetStencilZeroState() != nullptr);
		for (u32 j = 0; j < 32; j++)
			dss += dev.GetDepthStencil(j) != nullptr;
		EXPECT_EQ(dss, 34u);

		// The counter is a u32 because a u8 could never reach 256 and the loop would not end.
		// Straight after Create just keys 0 and 4 are filled; other samplers appear when
		// GetSamplerState is asked for them, as the sampler cache test shows.
		for (u32 key = 0; key < 256; key++)
			EXPECT_EQ(dev.GetSampler(static_cast<u8>(key)) != nullptr, key == 0 || key == 4) << "sampler " << key;

		// The first word of a key picks the getter and the numbers are its arguments. The indices
		// are built from bits: "dss 13" is 1 + 4 + 8 and reads DepthAlways, ZWE, DATE, while "dss
		// 7" is 3 + 4 and reads DepthGt, ZWE. Likewise the masked copies start at slot 40 with
		// mask 0, so mask f is slot 40 + 15 = 55.
		const std::map<std::string, std::string> labels = {
			{"convert 0", "ps_depth_copy \u2192 Float"},
			{"convert 1", "ps_depth_copy \u2192 Depth"},
			{"convert 14", "ps_convert_depth32_rgba8"},
			{"convert 18", "ps_convert_rgba8_depth32 Biln \u2192 Float"},
			{"convert 19", "ps_convert_rgba8_depth32 Biln \u2192 Depth"},
			{"convert 39", "ps_yuv"},
			{"convert 55", "ps_copy Mask=f"},
			{"convert 40", "ps_copy Mask=0"},
			{"convert 66", "ps_rta_correction Mask=a"},
			{"present 0", "present_copy"},
			{"present 1", "present_filter_scanlines"},
			{"present 7", "present_automagical_supersampling"},
			{"merge 0", "Merge"},
			{"merge 1", "Merge MMOD"},
			{"merge 2", "Merge AMOD"},
			{"merge 3", "Merge MMOD AMOD"},
			{"interlace 3", "ps_interlace3"},
			{"datm 2", "datm0 rta"},
			{"primid 1 3", "PrimID DATM1 RTA Clear"},
			{"primid 0 0", "PrimID DATM0 Clear"},
			{"clut 1", "8-bit CLUT Update"},
			{"sampler 0", "Clamp PtPt LODClamp"},
			{"sampler 4", "Clamp LnLn LODClamp"},
			{"dss 0", "DepthNever"},
			{"dss 7", "DepthGt ZWE"},
			{"dss 13", "DepthAlways ZWE DATE"},
			{"dss 26", "DepthGEq DATE_ONE"},
			{"dss write", "Stencil Write"},
			{"dss zero", "Stencil Zero"},
		};
		const auto label_of = [&](const std::string& what) -> std::string
		{
			std::istringstream in(what);
			std::string kind;
			// Both start at zero because a key with a single number leaves nothing to read for b;
			// the primid getter is the one that uses it.
			u32 a = 0, b = 0;
			in >> kind;
			// The two named stencil states are matched on the whole key before any number is read.
			// Otherwise reading "write" as a number would fail, leave a at 0 and quietly return
			// the label of depth state 0.
			if (kind == "dss" && what == "dss write")
				return dev.GetStencilWriteState()->label();
			if (kind == "dss" && what == "dss zero")
				return dev.GetStencilZeroState()->label();
			in >> a >> b;
			if (kind == "convert")
				return dev.GetConvertPipeline(a)->label();
			if (kind == "present")
				return dev.GetPresentPipeline(a)->label();
			if (kind == "merge")
				return dev.GetMergePipeline(a)->label();
			if (kind == "interlace")
				return dev.GetInterlacePipeline(a)->label();
			if (kind == "datm")
				return dev.GetDATMPipeline(a)->label();
			if (kind == "primid")
				return dev.GetPrimIDInitPipeline(a, b)->label();
			if (kind == "clut")
				return dev.GetCLUTPipeline(a)->label();
			if (kind == "sampler")
				return dev.GetSampler(static_cast<u8>(a))->label();
			// The remaining kind is a numbered "dss" key. A misspelt kind in the table would also
			// land here and be compared with a depth state's label.
			return dev.GetDepthStencil(a)->label();
		};
		for (const auto& [what, label] : labels)
			EXPECT_EQ(label_of(what), label) << what;
		for (const char* fixed :
			{"ColorClip Resolve", "fxaa", "shadeboost", "ColorClip Init", "ColorClip Clear", "Stencil Clear", "imgui"})
			EXPECT_NE(dev.GetFixedPipeline(fixed), nullptr) << fixed;

		// Capability word (bits 0 to 15) and byte (bits 16 and up): expansion, primitive IDs, barriers,
		// point expansion, bits 8 to 10 and 12 to 14; no framebuffer fetch, depth feedback, AA1 or ROV.
		u32 caps;
		// Copies the first four bytes of the feature struct, so the masks below depend on the
		// order of its members and on a little-endian machine. A member inserted among them shifts
		// the bits after it.
		std::memcpy(&caps, &dev.Features(), sizeof(caps));
		// 0x774E has bits 1, 2, 3, 6, 8, 9, 10, 12, 13 and 14 set. Comparing the whole word also
		// catches a feature that is switched on unexpectedly.
		EXPECT_EQ(caps & 0xFFFFu, 0x774Eu);
		EXPECT_EQ((caps >> 16) & 0xFFu, 0u);
		EXPECT_EQ(dev.GetMaxTextureSize(), 16384);
		EXPECT_EQ(dev.GetName(), dev.GetGPU().device->name());

		// Mailbox is kept as FIFO, with the display's sync.
		EXPECT_EQ(dev.GetVSyncMode(), GSVSyncMode::FIFO);
		// The template argument is the return type of the message and must match the property: an
		// Objective-C BOOL is read here as a signed char.
		EXPECT_EQ(send<signed char>(layer, "displaySyncEnabled"), 1);
		EXPECT_EQ(send<id>(layer, "device"), static_cast<id>(dev.GetGPU().device.Get()));
		EXPECT_EQ(send<id>(view, "layer"), layer);
		EXPECT_EQ(dev.GetLayerPixelFormat(), MTLPixelFormatBGRA8Unorm);
		EXPECT_TRUE(dev.HasSurface());

		// Pass descriptors: a second colour attachment only with depth; none without.
		for (u32 key = 0; key < 16; key++)
		{
			// Bit 3 of the key asks for the second colour attachment and bit 1 for depth. Keys 0
			// to 7 exist, and of 8 to 15 just 10, 11, 14 and 15, which have both bits; key 8 has
			// none.
			const bool exists = !(key & 8) || (key & 2);
			EXPECT_EQ(dev.GetPassDescriptor(key) != nullptr, exists) << "pass key " << key;
		}
		// Key 10 is 8 + 2, the smallest key with both bits, so its descriptor is sure to have a
		// colour attachment 1 to look at.
		EXPECT_EQ(dev.GetPassDescriptor(10)->colorAttachments()[1]->loadAction(), MTLLoadActionLoad);
		EXPECT_EQ(dev.GetROVPassDescriptor(), nullptr);
		// The length is in bytes, two for each index, so the expansion indices are 16 bits wide.
		EXPECT_EQ(dev.GetExpandIndices()->length(), GSDevice::EXPANSION_INDEX_COUNT * 2u);

		dev.Destroy();
		EXPECT_FALSE(dev.HasSurface());
		EXPECT_EQ(send<id>(view, "layer"), layer) << "a host layer stays on the host's view";
	}

	// The pipelines built by Create form one burst for the overlay's compile notice; a build that comes
	// more than the hold time after the previous one starts a new burst instead of adding to the old.
	TEST_F(GSDeviceMTLTest, CreateCountsItsPipelineBuildsAsOneBurst)
	{
		// The counters are static and carry over from devices made by earlier tests in the same
		// process, so they are cleared before the first build is counted.
		GSShaderCompileIndicator::s_count = 0;
		GSShaderCompileIndicator::s_time_ns = 0;
		GSShaderCompileIndicator::s_last_time = 0;

		std::unique_ptr<GSDevice> first = CreateDevice();
		const u32 burst = GSShaderCompileIndicator::s_count.load();
		// 64 conversion and 38 fixed pipelines make 102. This is a lower bound, so further builds
		// during Create may add to the count.
		EXPECT_GE(burst, 64u + 38u) << "every conversion and fixed pipeline is a build of the burst";
		EXPECT_GT(GSShaderCompileIndicator::s_time_ns.load(), 0u);
		first->Destroy();
		first.reset();

		// As if the last build had ended two seconds ago: the next device's builds begin a new burst.
		GSShaderCompileIndicator::s_last_time = Common::Timer::GetCurrentValue() - Common::Timer::ConvertNanosecondsToValue(2e9);
		std::unique_ptr<GSDevice> second = CreateDevice();
		// The second device builds the same pipelines as the first. Had the old burst gone on, the
		// count would be twice the first one.
		EXPECT_EQ(GSShaderCompileIndicator::s_count.load(), burst);
		second->Destroy();
	}

	TEST_F(GSDeviceMTLTest, DriverInfoDescribesTheStandIn)
	{
		std::unique_ptr<GSDevice> dev = CreateDevice();
		// This reference belongs to the test and has to be released, or the leak check in TearDown
		// counts it. The description is read before that release, and taking it from the device
		// keeps the first line of the text independent of the machine.
		MTLDevice* probe = MTLCreateSystemDefaultDevice();
		const std::string expected = probe->description() +
			"\n    Texture Swizzle:     Supported"
			"\n    Unified Memory:      Supported"
			"\n    Framebuffer Fetch:   Unsupported"
			"\n    Memoryless Textures: Unsupported"
			"\n    Primitive ID:        Supported"
			"\n    Depth Feedback:      Unsupported"
			"\n    ROV:                 Unsupported"
			"\n    Shader Version:      Metal 2.3"
			"\n    Max Texture Size:    16384";
		probe->release();
		EXPECT_EQ(dev->GetDriverInfo(), expected);
		dev->Destroy();
	}

	TEST_F(GSDeviceMTLTest, SamplerCacheIsRebuiltWithItsTwoDefaults)
	{
		std::unique_ptr<GSDevice> base = CreateDevice();
		auto& dev = static_cast<GSDeviceMTL&>(*base);
		GSHWDrawConfig::SamplerSelector sel;
		sel.tau = 1;
		sel.biln = 1;
		sel.triln = 3;
		// The test does not retain this pointer; the cache holds the sampler. It must not be used
		// again after ClearSamplerCache.
		MTLSamplerState* made = dev.GetSamplerState(sel);
		EXPECT_EQ(made->label(), "RepeatClamp LnPtLn");
		// The same pointer comes back, which shows that a second request with equal fields takes
		// the cached sampler instead of building another.
		EXPECT_EQ(dev.GetSamplerState(sel), made);
		dev.ClearSamplerCache();
		// The slot is read with GetSampler, which only looks; GetSamplerState would build the
		// sampler again and hide whether the cache had been emptied.
		EXPECT_EQ(dev.GetSampler(sel.key), nullptr);
		EXPECT_NE(dev.GetSampler(0), nullptr);
		EXPECT_NE(dev.GetSampler(4), nullptr);
		dev.Destroy();
	}

	TEST_F(GSDeviceMTLTest, ThePackagedLibraryDecidesTheShaderGeneration)
	{
		struct Case
		{
			const char* resources;
			const char* unified_env; // null: unset
			bool library;
			GSMTLDevice::MetalVersion version;
			bool primitive_id;
			bool unified;
		};
		// The first three rows differ in the environment alone: "0" turns unified memory off,
		// while "yes" and unset leave it on. The last two change the library: the reported version
		// falls to 2.1, or to 2.0 when none loads, and primitive IDs go with it.
		static constexpr Case cases[] = {
			{GS_METAL_PRODUCT_RESOURCES, nullptr, true, GSMTLDevice::MetalVersion::Metal23, true, true},
			{GS_METAL_PRODUCT_RESOURCES, "0", true, GSMTLDevice::MetalVersion::Metal23, true, false},
			{GS_METAL_PRODUCT_RESOURCES, "yes", true, GSMTLDevice::MetalVersion::Metal23, true, true},
			{GS_METAL_METAL21_RESOURCES, nullptr, true, GSMTLDevice::MetalVersion::Metal21, false, true},
			{"/nonexistent", nullptr, false, GSMTLDevice::MetalVersion::Metal20, false, true},
		};
		for (const Case& c : cases)
		{
			// The resource folder and the environment variable must be set before the GSMTLDevice
			// is constructed, because its constructor looks at both.
			UseResources(c.resources);
			if (c.unified_env)
				setenv("MTL_UNIFIED_MEMORY", c.unified_env, 1);
			else
				unsetenv("MTL_UNIFIED_MEMORY");
			// MRCTransfer takes over the reference that the create call returns, so there is no
			// release here.
			const GSMTLDevice gpu(MRCTransfer(MTLCreateSystemDefaultDevice()));
			// The environment belongs to the whole process, so the variable is removed at once and
			// cannot reach later devices or tests.
			unsetenv("MTL_UNIFIED_MEMORY");
			SCOPED_TRACE(std::string(c.resources) + " MTL_UNIFIED_MEMORY=" + (c.unified_env ? c.unified_env : "(unset)"));
			EXPECT_EQ(static_cast<bool>(gpu.library), c.library);
			EXPECT_EQ(gpu.metal_version, c.version);
			EXPECT_EQ(static_cast<bool>(gpu.features.primitive_id), c.primitive_id);
			EXPECT_FALSE(gpu.features.framebuffer_fetch);
			EXPECT_EQ(static_cast<bool>(gpu.features.unified_memory), c.unified);
			EXPECT_TRUE(gpu.features.texture_swizzle && gpu.features.half_precision);
			EXPECT_FALSE(gpu.features.memoryless_textures || gpu.features.rov || gpu.features.rov_r32_reinterpret);
			EXPECT_EQ(gpu.max_texture_size, 16384u);
		}

		// Without a library, Create gives up.
		UseResources("/nonexistent");
		std::unique_ptr<GSDevice> dev = MakeGSDeviceMTL();
		EXPECT_FALSE(dev->Create(GSVSyncMode::FIFO, false));
		// Destroy has to cope with a device whose Create failed. The folder needs no restoring,
		// since SetUp sets it again for the next test.
		dev->Destroy();
	}

	TEST_F(GSDeviceMTLTest, TheConfiguredAdapterIsFoundByNameOrTheDefaultTaken)
	{
		MTLDevice* probe = MTLCreateSystemDefaultDevice();
		const std::string name = probe->name();
		probe->release();
		struct Case
		{
			std::string adapter;
			const char* line; // expected in the log, null for none of the two
		};
		// Both the exact name and an empty name pass without either message; the other two rows
		// each expect one. Every row must still end on the default device's name.
		const Case cases[] = {
			{name, nullptr},
			{"(Default)", "Metal: Using default adapter"},
			{"No Such GPU", "Metal: Couldn't find adapter No Such GPU, using default"},
			{"", nullptr},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE("adapter '" + c.adapter + "'");
			GSConfig.Adapter = c.adapter;
			// The capture must begin before the device is made, since the adapter messages are
			// written during Create.
			LogFile log;
			std::unique_ptr<GSDevice> dev = CreateDevice();
			// Text also ends the capture, so lines written after this point, such as those of
			// Destroy, are not in the string.
			const std::string text = log.Text();
			EXPECT_EQ(dev->GetName(), name);
			if (c.line)
			{
				EXPECT_NE(text.find(c.line), std::string::npos) << text;
			}
			for (const char* other : {"Metal: Using default adapter", "Couldn't find adapter"})
			{
				// A phrase that belongs to the row's own message is skipped and the other must be
				// absent. For "(Default)" the log may not contain "Couldn't find adapter"; for the
				// two rows with a null line it may contain neither.
				if (!c.line || !std::strstr(c.line, other))
				{
					EXPECT_EQ(text.find(other), std::string::npos) << text;
				}
			}
			// lavapipe answers to no vendor rule.
			EXPECT_NE(text.find("Unrecognized GPU vendor " + name), std::string::npos) << text;
			dev->Destroy();
		}

		// The last device of a name wins.
		const std::vector<std::string> names = {"A", "B", "A", "C"};
		// "A" stands at 0 and 2 and the answer is 2. A name that is not in the list, the empty one
		// included, gives -1.
		EXPECT_EQ(GSDeviceMTL::FindAdapter(names, "A"), 2);
		EXPECT_EQ(GSDeviceMTL::FindAdapter(names, "C"), 3);
		EXPECT_EQ(GSDeviceMTL::FindAdapter(names, "D"), -1);
		EXPECT_EQ(GSDeviceMTL::FindAdapter(names, ""), -1);

		// Through the device layer's list, as the program registers the enumerator.
		GSSetAdapterEnumerator(GSRendererType::Metal, GetMetalAdapterList);
		const std::vector<GSAdapterInfo> adapters = GSGetAdapterInfo(GSRendererType::Metal);
		// The enumerator is unregistered before the assertion below, which can leave the test
		// early and would otherwise leave it registered for later tests.
		GSSetAdapterEnumerator(GSRendererType::Metal, nullptr);
		// An assertion rather than an expectation, because front() on an empty vector is
		// undefined.
		ASSERT_FALSE(adapters.empty());
		EXPECT_EQ(adapters.front().name, name);
		EXPECT_TRUE(adapters.front().fullscreen_modes.empty());
		EXPECT_EQ(adapters.front().max_texture_size, 16384u);
		EXPECT_EQ(adapters.front().max_upscale_multiplier, 12u);
		EXPECT_TRUE(GSGetAdapterInfo(GSRendererType::SW).empty()) << "the software renderer has no adapters";
	}

	// The completion handlers of what was committed are the library's code: the device lets them run,
	// with the device still there, before its destruction returns.
	TEST_F(GSDeviceMTLTest, CompletionHandlersHaveRunWhenTheDeviceIsDestroyed)
	{
		std::unique_ptr<GSDevice> base = CreateDevice();
		auto& dev = static_cast<GSDeviceMTL&>(*base);
		// Three outcomes are kept apart: -1 when the handler has not run, 0 when it ran after the
		// device was gone, 1 when it ran with the device still there.
		std::atomic<int> seen{-1};
		MRCOwned<MTLCommandBuffer*> cmdbuf = MRCRetain(dev.GetCommandQueue()->commandBuffer());
		cmdbuf->addCompletedHandler(
			[backref = dev.GetBackRef(), &seen](MTLCommandBuffer*)
			{
				// The delay lets Destroy get ahead of the handler. A Destroy that did not wait
				// would return with seen still at -1.
				std::this_thread::sleep_for(std::chrono::milliseconds(100));
				// The back reference is captured by value, so it stays valid for as long as the
				// handler does; its device pointer is read under its lock because the handler may
				// run on another thread.
				std::lock_guard<std::mutex> lock(backref->mtx);
				seen = backref->dev != nullptr ? 1 : 0;
			});
		cmdbuf->commit();
		dev.Destroy();
		EXPECT_EQ(seen.load(), 1);
		cmdbuf.Reset();
		base.reset();
	}

	// A GPU that never finishes what was committed holds Destroy up for the device's wait limit only:
	// then the device reports it and goes on, so that the product's exit does not hang.
	TEST_F(GSDeviceMTLTest, DestroyLeavesAStuckGPUBehindWithinItsLimit)
	{
		std::unique_ptr<GSDevice> base = CreateDevice();
		auto& dev = static_cast<GSDeviceMTL&>(*base);
		// The three times are spaced on purpose: Destroy should give up after 0.5 seconds, the
		// test allows 5, and the watchdog steps in at 10.
		dev.SetDestroyWaitLimitForTest(0.5);
		MRCOwned<MTLCommandBuffer*> stuck = MRCRetain(dev.GetCommandQueue()->commandBuffer());
		// The stall is set before the commit, so the buffer has no chance to finish first.
		jxo::mtl::stallCommandBufferForTest(stuck);
		stuck->commit();
		LogFile log;
		// Destroy runs here, where the surface's main-thread tasks run; a watchdog lets the GPU come
		// back after 10 seconds so that a Destroy without a limit still ends.
		std::mutex mtx;
		std::condition_variable cv;
		bool destroyed = false;
		std::thread watchdog(
			[&]
			{
				std::unique_lock<std::mutex> lock(mtx);
				// wait_for returns the predicate's value, so a spurious wake-up changes nothing,
				// and a Destroy that finishes before this thread starts waiting is still noticed.
				// The buffer is released here only when ten seconds pass with destroyed still
				// false.
				if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return destroyed; }))
					jxo::mtl::releaseStalledCommandBufferForTest(stuck);
			});
		const auto start = std::chrono::steady_clock::now();
		dev.Destroy();
		const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		{
			// The flag is set under the mutex; otherwise the change could fall between the
			// watchdog's check and its wait, and the notification would be lost.
			std::lock_guard<std::mutex> lock(mtx);
			destroyed = true;
		}
		cv.notify_all();
		// The thread refers to stuck, mtx and destroyed on this stack, so it must have ended
		// before any of them goes away.
		watchdog.join();
		EXPECT_LT(seconds, 5.0) << "Destroy waited for the GPU beyond its limit";
		// The GPU comes back, so that everything the stuck buffer holds can go.
		jxo::mtl::releaseStalledCommandBufferForTest(stuck);
		EXPECT_NE(log.Text().find("the GPU did not finish its work within 0.5 seconds"), std::string::npos);
		// Waits until the released buffer is really done before the last references are dropped,
		// so that TearDown's count of live objects can return to its starting value.
		stuck->waitUntilCompleted();
		stuck.Reset();
		base.reset();
	}

	// The vendor rules, the fetch option and the environment overrides, for names no device here has.
	TEST(GSMTLDeviceVendorRules, NamesAndEnvironmentDecideTheFeatures)
	{
		using V = GSMTLDevice::MetalVersion;
		// One call of ApplyVendorRules: the GPU's name, version and answers going in, the
		// environment it sees, and the six features expected afterwards. No real device is
		// involved.
		struct Case
		{
			const char* name;
			V version;
			bool metal3;
			bool fetch_in; // the GPU's fetch answer before the rules
			bool disable_fetch;
			u32 fbfetch_result;
			std::map<std::string, std::string> env;
			// Expected: fetch, primitive_id, depth_feedback, slow_color, rov_with_rt, shader_depth.
			bool fetch, primid, depth_fb, slow, rov_rt, depth_wa;
		};
		// The three Iris rows on Metal 2.3 differ only in the fetch test's result: FBFETCH_DOUBLED
		// turns fetch on, FBFETCH_STORED leaves it off, and both cost primitive IDs and depth
		// feedback. Any other value, such as 0x12345678, keeps those two and leaves fetch off. On
		// Metal 2.2 the same GPU ignores even FBFETCH_DOUBLED.
		const Case cases[] = {
			{"llvmpipe (LLVM 15.0.6, 256 bits)", V::Metal23, true, false, false, 0, {}, false, true, false, false, false, false},
			{"AMD Radeon Pro 5500M", V::Metal23, true, false, false, 0, {}, false, true, true, true, true, false},
			{"AMD Radeon Pro 560", V::Metal23, false, false, false, 0, {}, false, true, false, true, true, false},
			{"AMD Radeon Pro 5500M", V::Metal23, true, false, false, 0,
				{{"MTL_ROV_WITH_RT", "0"}, {"MTL_SLOW_COLOR_COMPRESSION", "n"}}, false, true, true, false, false, false},
			{"NVIDIA GeForce GT 750M", V::Metal23, true, false, false, 0, {}, false, true, true, false, false, false},
			{"Apple M1", V::Metal23, true, true, false, 0, {}, true, true, false, false, false, true},
			{"Apple M1", V::Metal23, true, true, true, 0, {{"MTL_SHADER_DEPTH_WORKAROUND", "0"}}, false, true, false, false,
				false, false},
			{"Intel Iris Plus Graphics", V::Metal23, true, false, false, GSMTLDevice::FBFETCH_DOUBLED, {}, true, false, false,
				false, false, false},
			{"Intel Iris Plus Graphics", V::Metal23, true, false, false, GSMTLDevice::FBFETCH_STORED, {}, false, false, false,
				false, false, false},
			{"Intel Iris Plus Graphics", V::Metal23, true, false, false, 0x12345678u, {}, false, true, true, false, false, false},
			{"Intel Iris Plus Graphics", V::Metal22, true, false, false, GSMTLDevice::FBFETCH_DOUBLED, {}, false, true, false,
				false, false, false},
			{"Intel HD Graphics 4000", V::Metal22, true, false, false, 0, {{"MTL_ROV_WITH_RT", "Y"}}, false, true, false, true,
				true, false},
			{"Intel HD Graphics 4000", V::Metal22, true, false, false, 0, {{"MTL_SLOW_COLOR_COMPRESSION", "0"}}, false, true,
				false, false, false, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(std::string(c.name) + " " + to_string(c.version));
			// Value initialisation clears every feature, so one that is true afterwards was set
			// below or by the rules.
			GSMTLDevice::Features f{};
			f.framebuffer_fetch = c.fetch_in;
			// Starts as true so that a rule which takes primitive IDs away can be seen.
			f.primitive_id = true;
			int tests_run = 0;
			GSMTLDevice::VendorInputs in;
			in.name = c.name;
			in.version = c.version;
			in.supports_metal3 = c.metal3;
			in.disable_framebuffer_fetch = c.disable_fetch;
			in.fbfetch_test = [&]()
			{
				tests_run++;
				return c.fbfetch_result;
			};
			// Answers from the row's own map, with null for a missing name as the C function does,
			// so the real environment has no influence. The returned pointer stays valid because
			// the row outlives the call.
			in.getenv = [&c](const char* name) -> const char*
			{
				auto it = c.env.find(name);
				return it == c.env.end() ? nullptr : it->second.c_str();
			};
			GSMTLDevice::ApplyVendorRules(f, in);
			EXPECT_EQ(static_cast<bool>(f.framebuffer_fetch), c.fetch);
			EXPECT_EQ(static_cast<bool>(f.primitive_id), c.primid);
			EXPECT_EQ(static_cast<bool>(f.depth_feedback), c.depth_fb);
			EXPECT_EQ(static_cast<bool>(f.slow_color_compression), c.slow);
			EXPECT_EQ(static_cast<bool>(f.rov_with_rt), c.rov_rt);
			EXPECT_EQ(static_cast<bool>(f.shader_depth_workaround), c.depth_wa);
			// The fetch test should run once for an Intel GPU above Metal 2.2 that does not report
			// fetch already, and otherwise not at all. The Iris row on 2.3 expects 1; the same
			// name on 2.2, and the Apple rows, expect 0.
			const bool intel_test =
				std::string_view(c.name).find("Intel") != std::string_view::npos && !c.fetch_in && c.version > V::Metal22;
			EXPECT_EQ(tests_run, intel_test ? 1 : 0);
		}
	}

	TEST(GSMTLDeviceVendorRules, MetalVersionTexts)
	{
		EXPECT_STREQ(to_string(GSMTLDevice::MetalVersion::Metal20), "Metal 2.0");
		EXPECT_STREQ(to_string(GSMTLDevice::MetalVersion::Metal21), "Metal 2.1");
		EXPECT_STREQ(to_string(GSMTLDevice::MetalVersion::Metal23), "Metal 2.3");
		// A value outside the enumeration falls back to the text of the lowest version instead of
		// giving null.
		EXPECT_STREQ(to_string(static_cast<GSMTLDevice::MetalVersion>(9)), "Metal 2.0");
	}

	// Runs in a child of its own: the stand-in's Vulkan instance is made once per process.
	TEST(GSDeviceMTLAlone, NoVulkanDeviceIsReportedAndCreateFails)
	{
		// In this style the child starts the program afresh and runs just this test, so it does
		// not inherit a Vulkan instance that an earlier test created.
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		// Everything in the block happens in the child, so its environment and error list never
		// reach the parent. The verdict travels in the exit code: 0 requires both a failed Create
		// and exactly one error with this text.
		EXPECT_EXIT(
			{
				setenv("VK_ICD_FILENAMES", "/nonexistent/icd.json", 1);
				setenv("VK_DRIVER_FILES", "/nonexistent/icd.json", 1);
				GSConfig = WexloConfig::GSOptions();
				EmuFolders::Resources = GS_METAL_PRODUCT_RESOURCES;
				EmuFolders::UserResources = GS_METAL_PRODUCT_RESOURCES;
				s_host_errors.clear();
				std::unique_ptr<GSDevice> dev = MakeGSDeviceMTL();
				const bool created = dev->Create(GSVSyncMode::FIFO, false);
				const bool reported = s_host_errors ==
					std::vector<std::string>{
						"No Metal Devices Available: No Metal-supporting GPUs were found.  WEXLO requires a Metal GPU (available on all Macs "
						"from 2012 onwards)."};
				dev->Destroy();
				std::exit(!created && reported ? 0 : 1);
			},
			::testing::ExitedWithCode(0), "");
	}

	TEST(GSDeviceMTLAlone, AMissingShaderFunctionStopsWithItsName)
	{
		// Without a usable device Create would fail for that reason before the missing function
		// could matter.
		if (!HaveDevice())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		// The child has to end abnormally with this text on its error output. If Create merely
		// returned false, the block would run to its end and the test would fail.
		EXPECT_DEATH(
			{
				GSConfig = WexloConfig::GSOptions();
				EmuFolders::Resources = GS_METAL_NO_FXAA_RESOURCES;
				EmuFolders::UserResources = GS_METAL_NO_FXAA_RESOURCES;
				WindowInfo wi;
				wi.surface_width = 64;
				wi.surface_height = 64;
				s_host_window = wi;
				std::unique_ptr<GSDevice> dev = MakeGSDeviceMTL();
				dev->Create(GSVSyncMode::FIFO, false);
			},
			"Failed to load shader ps_fxaa: ");
	}
} // namespace
