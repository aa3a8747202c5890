// The Vulkan device's creation on the machine's Vulkan driver (skipped without one), and through the
// wrapping library for GPUs and failures the driver cannot show. Each creation runs in a child process:
// the loader, the settings and the log are process-wide.
#include "vk_wrap_control.h"

#include "tests/common/log_capture.h"
#include "common/Error.h"
#include "common/StringUtil.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "wexlo/Host.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// This program stands in for the host layer: the render window it hands out and the errors reported
// to the user, which it prints as "REPORT title: message".
namespace
{
	// Holds an engaged, default WindowInfo at first, so acquiring a window succeeds. Emptying the
	// optional is how a test makes the acquisition fail; a change made inside a child process does
	// not reach the parent.
	std::optional<WindowInfo> s_host_window = WindowInfo{};
} // namespace

// The flag is ignored. The window goes out by value, so a later change to s_host_window shows up
// at the next call and not in a window already handed out.
std::optional<WindowInfo> Host::AcquireRenderWindow(bool)
{
	return s_host_window;
}

// The other device tests set the render window through this.
namespace vktest
{
	// A reference, so that callers can both replace the window and reset it to nothing.
	std::optional<WindowInfo>& HostWindow()
	{
		return s_host_window;
	}
} // namespace vktest

// A string_view need not end in a null byte, hence the explicit lengths. Tests search the child's
// captured output for this exact "REPORT " form, so changing the format breaks their expected
// texts.
void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
	std::fprintf(stderr, "REPORT %.*s: %.*s\n", static_cast<int>(title.size()), title.data(), static_cast<int>(message.size()),
		message.data());
}

// Formats first and then goes through ReportErrorAsync, so both kinds of report carry the same
// prefix.
void Host::ReportFormattedErrorAsync(std::string_view title, const char* format, ...)
{
	std::va_list ap;
	va_start(ap, format);
	const std::string message = StringUtil::StdStringFromFormatV(format, ap);
	va_end(ap);
	ReportErrorAsync(title, message);
}

// The GS library's other calls up to the host, which the device makes none of, and the overlay's text
// input and clipboard do nothing here (quorel_test_host_stubs).

namespace
{
	using quorel::testing::ChildOutput;
	using quorel::testing::RunWithLog;

	// Opening the same library again yields the copy that is already loaded, so what is written to
	// this control block is what the device meets when it opens the library by path. The handle
	// stays open on purpose of that: closing it could unload the library and lose the settings.
	// Null means that the library could not be opened.
	VkWrapControl* WrapControl()
	{
		void* handle = dlopen(VK_WRAP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
		return handle ? reinterpret_cast<VkWrapControl* (*)()>(dlsym(handle, "vk_wrap_control"))() : nullptr;
	}

	// In a child: `setup` changes settings and the wrapping library (which the device then loads), the
	// device is created, `inspect` prints what it checks and says whether to exit 0, and Destroy runs.
	ChildOutput CreateInChild(
		const std::function<void(VkWrapControl&)>& setup, const std::function<bool(GSDeviceVK&, bool created)>& inspect)
	{
		// Exit codes of the child: 0 when `inspect` agreed, 1 when it did not, 90 when the
		// wrapping library could not be opened.
		return RunWithLog(
			[&]
			{
				// Without a `setup` the library path is left alone, and the device runs on the
				// machine's own Vulkan library.
				if (setup)
				{
					// Has to precede Create, which is when the device loads the library. The
					// variable is set in the child and leaves the parent's environment as it was.
					setenv("LIBVULKAN_PATH", VK_WRAP_LIBRARY, 1);
					VkWrapControl* control = WrapControl();
					if (!control)
						return 90;
					setup(*control);
				}
				// The device's textures and buffers reach it as the process's device, as in the library.
				g_gs_device.reset(new GSDeviceVK());
				// g_gs_device keeps ownership; this pointer is valid until the reset after
				// Destroy.
				GSDeviceVK* device = static_cast<GSDeviceVK*>(g_gs_device.get());
				const bool created = device->Create(GSVSyncMode::Disabled, false);
				std::fprintf(stderr, "CREATED %d\n", created ? 1 : 0);
				// Also called when creation failed, so a callback must look at `created` before it
				// uses anything that a failed device lacks. It runs ahead of Destroy, while the
				// device's objects still exist.
				const bool ok = inspect(*device, created);
				// Runs after a failed Create too, which makes every use of this helper a check
				// that Destroy copes with a half-made device.
				device->Destroy();
				// Printed between Destroy and the release of the object, so the line tells whether
				// Destroy itself unloaded the library.
				std::fprintf(stderr, "LIBRARY LOADED %d\n", Vulkan::IsVulkanLibraryLoaded() ? 1 : 0);
				g_gs_device.reset();
				return ok ? 0 : 1;
			});
	}

	// Gives each test default settings and the name of the first usable GPU, and skips the test
	// where there is none.
	class GSDeviceVKTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// Tests change the process-wide settings in the parent before starting a child, so
			// they are put back to their defaults here.
			GSConfig = WexloConfig::GSOptions();
			const std::vector<GSAdapterInfo> adapters = GSDeviceVK::GetAdapterInfo();
			// The skip returns from SetUp before adapters[0] is read, and the test body does not
			// run.
			if (adapters.empty())
				GTEST_SKIP() << "no Vulkan device on this machine (the device needs a Vulkan 1.1 driver with push descriptors)";
			m_first_gpu = adapters[0].name;
		}

		std::string m_first_gpu;
	};

	// The lines of `wanted` in this order among the output's lines (others may come between); the
	// first line missing, or empty when all are there.
	std::string MissingInOrder(const std::string& output, const std::vector<std::string>& wanted)
	{
		// Reads the output once, front to back. With "A" and "B" wanted and the output "B", "A",
		// the first line is passed over, "A" matches, the output ends, and "B" is returned as
		// missing.
		std::istringstream lines(output);
		std::string line;
		size_t next = 0;
		while (next < wanted.size() && std::getline(lines, line))
		{
			// The whole line has to match. One output line satisfies one wanted line, so a text
			// wanted twice must also appear twice.
			if (line == wanted[next])
				next++;
		}
		return next < wanted.size() ? wanted[next] : std::string();
	}

	// A plain substring search over the whole output. A text that ends in a newline therefore also
	// pins down the end of its line.
	bool Has(const std::string& output, const std::string& text)
	{
		return output.find(text) != std::string::npos;
	}

	// The feature flags as one line, for comparing with a table.
	void PrintFeatures(const GSDeviceVK& device)
	{
		const GSDeviceFeatures& f = device.Features();
		// The two bc flags are printed without a gap: "bc=11" means that both the BC1 to BC3 and
		// the BC7 flag are set, "bc=10" just the first. Expected texts in the tests below quote
		// parts of this line, so names, order and spacing matter.
		std::fprintf(stderr,
			"FEATURES first=%d vs_expand=%d primitive_id=%d texture_barrier=%d fifth=%d provoking_vertex_last=%d point=%d line=%d "
			"prefer_new=%d bc=%d%d framebuffer_fetch=%d stencil=%d cas=%d sample_depth=%d depth_feedback=%d aa1=%d rov=%d\n",
			f.reserved0, f.vs_expand, f.primitive_id, f.texture_barrier, f.per_draw_fb_copy, f.provoking_vertex_last,
			f.hw_point_expand, f.hw_line_expand, f.prefer_new_textures, f.bc1_to_bc3_textures, f.bc7_textures,
			f.framebuffer_fetch, f.has_stencil, f.cas_sharpening, f.sample_bound_depth, f.depth_feedback, f.hw_aa1,
			f.raster_order_views);
	}

	// rfind with position 0 can match at the start of the name alone, which makes this a prefix
	// test; the text after the prefix varies with the installed build.
	bool IsSoftwareDriver(const std::string& gpu)
	{
		return gpu.rfind("llvmpipe (LLVM ", 0) == 0;
	}

	// Asks in a child, because loading the Vulkan library here would change the parent's
	// process-wide state. A library that fails to load counts as "not installed".
	bool ValidationLayerInstalled()
	{
		return RunWithLog(
				   []
				   {
					   Error error;
					   if (!Vulkan::LoadVulkanLibrary(&error))
						   return 1;
					   u32 count = 0;
					   // The first call yields the number of layers and the second fills the
					   // array, which must already have that size.
					   vkEnumerateInstanceLayerProperties(&count, nullptr);
					   std::vector<VkLayerProperties> layers(count);
					   vkEnumerateInstanceLayerProperties(&count, layers.data());
					   for (const VkLayerProperties& layer : layers)
					   {
						   if (std::strcmp(layer.layerName, "VK_LAYER_KHRONOS_validation") == 0)
							   return 0;
					   }
					   return 1;
				   })
				   .exitCode == 0;
	}

	// What the validation layer says of objects left alive, or of any misuse.
	bool ValidationComplained(const std::string& output)
	{
		return Has(output, "Validation Error") || Has(output, "Validation Warning") || Has(output, "has not been destroyed");
	}

	// The full picture on one known driver: log lines in order, feature flags, limits and queues.
	// Other drivers give other values, hence the skip.
	TEST_F(GSDeviceVKTest, CreatesOnTheSoftwareDriverWithItsLinesAndFeatures)
	{
		if (!IsSoftwareDriver(m_first_gpu))
			GTEST_SKIP() << "the expected lines and flags are those of the software driver; the first GPU is " << m_first_gpu;

		// No `setup`, so the driver is used directly and not through the wrapping library.
		const ChildOutput out = CreateInChild(nullptr,
			[](GSDeviceVK& device, bool created)
			{
				if (!created)
					return false;
				PrintFeatures(device);
				std::fprintf(stderr,
					"NAME %s\nMAX TEXTURE %d\nSPIN family=%u graphics_family=%u supported=%d graphics_queue=%d queue=%d\n",
					device.GetName().c_str(), device.GetMaxTextureSize(), device.GetSpinQueueFamilyIndex(),
					device.GetGraphicsQueueFamilyIndex(), device.IsSpinningSupported(), device.IsSpinQueueGraphicsQueue(),
					device.GetSpinQueue() == device.GetGraphicsQueue());
				// With no newline in the text, find returns npos and substr keeps the whole
				// string.
				const std::string info = device.GetDriverInfo();
				std::fprintf(stderr, "DRIVER INFO FIRST LINE %s\n", info.substr(0, info.find('\n')).c_str());
				return true;
			});
		ASSERT_EQ(out.exitCode, 0) << out.output;

		// Whole lines in the order in which they are logged. A new log line between two of these
		// does no harm, but a changed order or wording makes the test fail.
		const std::vector<std::string> golden = {
			"No GPU requested, using first (" + m_first_gpu + ")",
			"1 vulkan queue families",
			"VK: Enabling extension: VK_KHR_push_descriptor",
			"VK: Enabling extension: VK_EXT_provoking_vertex",
			"VK: Enabling extension: VK_EXT_calibrated_timestamps",
			"VK: Enabling extension: VK_EXT_rasterization_order_attachment_access",
			"VK: Enabling extension: VK_EXT_attachment_feedback_loop_layout",
			"VK: Enabling extension: VK_EXT_line_rasterization",
			"VK: Enabling extension: VK_KHR_driver_properties",
			"GPU timing is supported (TS=1 TS valid bits=64, TS period=1.000000)",
			"GPU pipeline statistics is supported",
			"VK_EXT_provoking_vertex is supported",
			"VK_EXT_memory_budget is NOT supported",
			"VK_EXT_calibrated_timestamps is supported",
			"VK_EXT_rasterization_order_attachment_access is supported",
			"VK_EXT_swapchain_maintenance1 is NOT supported",
			"VK_EXT_full_screen_exclusive is NOT supported",
			"VK_KHR_driver_properties is supported",
			"VK_EXT_attachment_feedback_loop_layout is supported",
			"VK_EXT_fragment_shader_interlock is NOT supported",
			"Optional features: primitive_id texture_barrier framebuffer_fetch provoking_vertex_last vs_expand",
			"Using hardware for point expansion and hardware for line expansion.",
			"CREATED 1",
			"FEATURES first=0 vs_expand=1 primitive_id=1 texture_barrier=1 fifth=0 provoking_vertex_last=1 point=1 line=1 prefer_new=1 "
			"bc=11 framebuffer_fetch=1 stencil=0 cas=1 sample_depth=1 depth_feedback=1 aa1=0 rov=0",
			"NAME " + m_first_gpu,
			"MAX TEXTURE 16384",
			"SPIN family=0 graphics_family=0 supported=1 graphics_queue=1 queue=1",
			"LIBRARY LOADED 0",
		};
		// Comparing with the empty string makes a failure print the first line that was missing.
		EXPECT_EQ(MissingInOrder(out.output, golden), "") << out.output;
		EXPECT_TRUE(Has(out.output, "DRIVER INFO FIRST LINE Driver ")) << out.output;
		// MissingInOrder passes over lines it does not know, so an extension that must not be
		// enabled needs a check of its own.
		EXPECT_FALSE(Has(out.output, "VK: Enabling extension: VK_KHR_swapchain")) << "a surfaceless device has no swap chain";
		EXPECT_FALSE(Has(out.output, "VK: Enabling extension: VK_KHR_get_surface_capabilities2")) << "it needs VK_KHR_surface";
	}

	// Runs one child for each combination of settings and missing format features, and compares
	// the flags and messages that result.
	TEST_F(GSDeviceVKTest, SettingsAndFormatsDecideTheFeatureFlags)
	{
		if (!IsSoftwareDriver(m_first_gpu))
			GTEST_SKIP() << "the flags are those of the software driver; the first GPU is " << m_first_gpu;

		struct Case
		{
			const char* name;
			// Called in the parent before the child starts; the child begins with the resulting
			// GSConfig. May be null for default settings.
			std::function<void()> settings;
			// The format that loses the bits in `stripped_features` as the wrapping library
			// reports it. VK_FORMAT_UNDEFINED with 0 takes nothing away.
			VkFormat stripped_format;
			VkFormatFeatureFlags stripped_features;
			// Whether Create is expected to succeed; checked through the "CREATED" line, not
			// through the exit code.
			bool created;
			std::vector<std::string> expected; // lines or parts of lines
			std::vector<std::string> absent;
		};
		// Expected in one case and forbidden in another: it belongs to the loss of both texture
		// barriers and the stencil format, and must stay away while stencil still works.
		const char* const stencil_message =
			"OSD [GSDeviceVK_NoTextureBarrierOrStencilBuffer]: Stencil buffers and texture barriers are both unavailable, this will break "
			"some graphical effects.";
		const char* const barrier_warning = "VK: Texture buffers are disabled. This may break some graphical effects.";
		// The "needs" masks are Vulkan's format feature bits: 0x201 is depth/stencil attachment
		// (0x200) plus sampled image (0x1), and 0x81 is colour attachment (0x80) plus sampled
		// image. The bits a format still has depend on the driver, so those messages are matched
		// in two pieces around the "has" value.
		const Case cases[] = {
			{"framebuffer fetch off: stencil", [] { GSConfig.DisableFramebufferFetch = true; }, VK_FORMAT_UNDEFINED, 0, true,
				{"framebuffer_fetch=0 stencil=1",
					"Optional features: primitive_id texture_barrier provoking_vertex_last vs_expand"},
				{barrier_warning}},
			{"no texture barriers: warning, stencil", [] { GSConfig.OverrideTextureBarriers = 0; }, VK_FORMAT_UNDEFINED, 0, true,
				{barrier_warning, "texture_barrier=0", "framebuffer_fetch=0 stencil=1", "depth_feedback=0"}, {stencil_message}},
			{"no texture barriers, no D32S8: keyed message", [] { GSConfig.OverrideTextureBarriers = 0; },
				VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT, true,
				{barrier_warning, stencil_message, "framebuffer_fetch=0 stencil=0"}, {}},
			// With framebuffer fetch the depth format is D32_SFLOAT (vk 126), without it D32_SFLOAT_S8_UINT.
			{"framebuffer fetch needs D32_SFLOAT", nullptr, VK_FORMAT_D32_SFLOAT, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT,
				false,
				{"REPORT VK: Renderer Unavailable: Required format 5 is missing bits, you may need to update your driver. (vk:126, has:0x",
					", needs:0x201)", "REPORT GS: Your GPU does not support the required Vulkan features."},
				{}},
			{"stencil needs only D32S8", [] { GSConfig.DisableFramebufferFetch = true; }, VK_FORMAT_D32_SFLOAT,
				VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT, true, {"stencil=1"}, {"REPORT"}},
			{"a colour format without attachment", nullptr, VK_FORMAT_R8_UNORM, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT, false,
				{"Required format 7 is missing bits, you may need to update your driver. (vk:9, has:0x", ", needs:0x81)"}, {}},
			{"upscale 8: hardware expansion", [] { GSConfig.upscale_multiplier = 8.0f; }, VK_FORMAT_UNDEFINED, 0, true,
				{"Using hardware for point expansion and hardware for line expansion.", "point=1 line=1"}, {}},
			{"upscale 0.5: below the line width range", [] { GSConfig.upscale_multiplier = 0.5f; }, VK_FORMAT_UNDEFINED, 0, true,
				{"Using hardware for point expansion and vertex expanding for line expansion.", "point=1 line=0"}, {}},
			{"AA1 with vertex expansion", [] { GSConfig.HWAA1 = true; }, VK_FORMAT_UNDEFINED, 0, true, {"aa1=1"}, {}},
			{"AA1 needs vertex expansion",
				[]
				{
					// Both settings together: without vertex shader expansion AA1 stays off,
					// although it was asked for. The newline at the end of the expected feature
					// line makes sure that no "vs_expand" follows.
					GSConfig.HWAA1 = true;
					GSConfig.DisableVertexShaderExpand = true;
				},
				VK_FORMAT_UNDEFINED, 0, true,
				{"vs_expand=0", "aa1=0",
					"Optional features: primitive_id texture_barrier framebuffer_fetch provoking_vertex_last\n"},
				{}},
		};

		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Clears what the previous case set, as all cases share the parent's GSConfig.
			GSConfig = WexloConfig::GSOptions();
			if (c.settings)
				c.settings();
			// Each case goes through the wrapping library, including those that strip nothing, so
			// the cases differ just in their settings and stripped bits.
			const ChildOutput out = CreateInChild(
				[&c](VkWrapControl& control)
				{
					control.stripped_formats[0] = c.stripped_format;
					control.stripped_features[0] = c.stripped_features;
				},
				[](GSDeviceVK& device, bool)
				{
					// Flags are printed for a failed creation as well. Returning true means that
					// exit code 0 says no more than that the child ran to its end.
					PrintFeatures(device);
					return true;
				});
			// An ASSERT ends the whole test, so the cases after a child that broke down are not
			// run.
			ASSERT_EQ(out.exitCode, 0) << out.output;
			EXPECT_TRUE(Has(out.output, c.created ? "CREATED 1" : "CREATED 0")) << out.output;
			for (const std::string& e : c.expected)
				EXPECT_TRUE(Has(out.output, e)) << e << "\n" << out.output;
			for (const std::string& a : c.absent)
				EXPECT_FALSE(Has(out.output, a)) << a << "\n" << out.output;
			// Holds for failed creations too: after Destroy no case may leave the library loaded.
			EXPECT_TRUE(Has(out.output, "LIBRARY LOADED 0")) << out.output;
		}
	}

	// Adds four made-up GPUs behind the real one and checks which of them are listed, under what
	// names, and what is logged about the others.
	TEST_F(GSDeviceVKTest, AdaptersAreListedUniquelyAndUnfitGPUsLeftOut)
	{
		// Uses RunWithLog directly, because listing adapters needs no device.
		const ChildOutput out = RunWithLog(
			[this]
			{
				setenv("LIBVULKAN_PATH", VK_WRAP_LIBRARY, 1);
				VkWrapControl* control = WrapControl();
				if (!control)
					return 90;
				// Behind the real GPU: two more of its name, one claiming Vulkan 1.0, one without push descriptors.
				const struct
				{
					std::string name;
					u32 api;
					bool pushless;
				} fakes[] = {{m_first_gpu, VK_API_VERSION_1_1, false}, {"Old GPU", VK_MAKE_API_VERSION(0, 1, 0, 65), false},
					{m_first_gpu, VK_API_VERSION_1_2, false}, {"Pushless GPU", VK_API_VERSION_1_3, true}};
				for (const auto& f : fakes)
				{
					// Takes the next free slot and raises the count with it. snprintf cuts a long
					// name to the slot's size and always terminates it.
					VkWrapFakeGPU& g = control->fake_gpus[control->fake_gpu_count++];
					std::snprintf(g.name, sizeof(g.name), "%s", f.name.c_str());
					g.api_version = f.api;
					g.without_push_descriptor = f.pushless;
				}
				for (const GSAdapterInfo& a : GSDeviceVK::GetAdapterInfo())
					std::fprintf(
						stderr, "ADAPTER %s max=%u upscale=%u\n", a.name.c_str(), a.max_texture_size, a.max_upscale_multiplier);
				// Exit code 0 requires that the listing has unloaded the Vulkan library again by
				// itself.
				return Vulkan::IsVulkanLibraryLoaded() ? 1 : 0;
			});
		ASSERT_EQ(out.exitCode, 0) << out.output;
		std::vector<std::string> adapters;
		std::istringstream lines(out.output);
		for (std::string line; std::getline(lines, line);)
		{
			// "ADAPTER " is 8 characters long. In "ADAPTER Foo max=16384" the text " max=" starts
			// at 11, so 11 - 8 = 3 characters from position 8 give "Foo". Searching for " max="
			// rather than the next space keeps names that contain spaces whole.
			if (line.rfind("ADAPTER ", 0) == 0)
				adapters.push_back(line.substr(8, line.find(" max=") - 8));
		}
		// The 1.1 and 1.2 fakes share the real GPU's name and get " (2)" and " (3)" in their
		// order. "Old GPU" stands between them and uses up no number.
		EXPECT_EQ(adapters, (std::vector<std::string>{m_first_gpu, m_first_gpu + " (2)", m_first_gpu + " (3)"})) << out.output;
		EXPECT_TRUE(Has(out.output, "VK: Ignoring GPU 'Old GPU' because it only claims support for Vulkan 1.0.65")) << out.output;
		EXPECT_TRUE(
			Has(out.output, "VK: Ignoring GPU 'Pushless GPU' because is is missing required extension VK_KHR_push_descriptor"))
			<< out.output;
		if (IsSoftwareDriver(m_first_gpu))
		{
			EXPECT_TRUE(Has(out.output, "max=16384 upscale=12")) << "16384 / 1280, rounded down\n" << out.output;
		}
	}

	// An empty name, "(Default)" and an unknown name all end at the first GPU, each with its own
	// log line; the GPU's exact name picks it by index.
	TEST_F(GSDeviceVKTest, TheAdapterSettingChoosesTheGPU)
	{
		struct Case
		{
			std::string adapter;
			std::string line;
		};
		const Case cases[] = {
			{"", "No GPU requested, using first (" + m_first_gpu + ")"},
			{"(Default)", "Default GPU requested, using first (" + m_first_gpu + ")"},
			{"Nowhere GPU", "Requested GPU 'Nowhere GPU' not found, using first (" + m_first_gpu + ")"},
			{m_first_gpu, "GPU 0: " + m_first_gpu},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.adapter);
			GSConfig = WexloConfig::GSOptions();
			GSConfig.Adapter = c.adapter;
			const ChildOutput out = CreateInChild(nullptr,
				[](GSDeviceVK& device, bool created)
				{
					// The name is printed before `created` decides the exit code, so a failed run
					// still shows which GPU was taken.
					std::fprintf(stderr, "CHOSE %s\n", device.GetName().c_str());
					return created;
				});
			EXPECT_EQ(out.exitCode, 0) << out.output;
			EXPECT_TRUE(Has(out.output, c.line)) << out.output;
			// The newline rules out a longer name, such as a second GPU of the same model with a
			// number added.
			EXPECT_TRUE(Has(out.output, "CHOSE " + m_first_gpu + "\n")) << out.output;
			if (c.adapter == m_first_gpu)
			{
				EXPECT_FALSE(Has(out.output, "not found")) << out.output;
			}
		}
	}

	// Tries the limit from both sides: 6 must be refused with a message and 7 must be accepted.
	TEST_F(GSDeviceVKTest, SevenPushDescriptorsAreRequired)
	{
		for (const u32 push_descriptors : {6u, 7u})
		{
			SCOPED_TRACE(push_descriptors);
			// The callback always agrees, because a refused creation is a valid result here; the
			// "CREATED" line is what gets judged.
			const ChildOutput out =
				CreateInChild([push_descriptors](VkWrapControl& control) { control.max_push_descriptors = push_descriptors; },
					[](GSDeviceVK&, bool) { return true; });
			ASSERT_EQ(out.exitCode, 0) << out.output;
			// Comparing two booleans checks both directions: the message must appear at 6 and must
			// be absent at 7.
			EXPECT_EQ(Has(out.output, "VK: maxPushDescriptors (6) is below required (7)"), push_descriptors == 6) << out.output;
			EXPECT_TRUE(Has(out.output, push_descriptors == 6 ? "CREATED 0" : "CREATED 1")) << out.output;
		}
	}

	// An extension listed without its feature: the device is still made, without asking for the feature
	// (the wrapping library refuses it, as a driver would), and the extension's flag is dropped.
	TEST_F(GSDeviceVKTest, LineRasterizationWithoutBresenhamLinesIsDropped)
	{
		// The extension stays listed while its bresenhamLines feature is reported as missing.
		const ChildOutput out = CreateInChild([](VkWrapControl& control) { control.without_bresenham_lines = true; },
			[](GSDeviceVK& device, bool created)
			{
				std::fprintf(stderr, "LINE RASTERIZATION %d\n", device.GetOptionalExtensions().vk_ext_line_rasterization);
				return created;
			});
		// The child's own log tells whether the driver has the extension at all. This check comes
		// first, since without the extension the expectations below would mean nothing.
		if (!Has(out.output, "VK: Enabling extension: VK_EXT_line_rasterization"))
			GTEST_SKIP() << "the driver has no line rasterization extension";
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_TRUE(Has(out.output, "VK: bresenhamLines is not supported.")) << out.output;
		EXPECT_TRUE(Has(out.output, "LINE RASTERIZATION 0")) << out.output;
	}

	// Creates a debug device twice, with the validation layer present and with it hidden. Both
	// must succeed, and the second must have no debug messenger.
	TEST_F(GSDeviceVKTest, TheDebugDeviceFallsBackWithoutTheValidationLayer)
	{
		if (!ValidationLayerInstalled())
			GTEST_SKIP() << "the Vulkan validation layer is not installed";
		const char* const fallback = "VK: validation/debug layers requested but are unavailable. Creating non-debug device.";
		for (const bool hide_layers : {false, true})
		{
			SCOPED_TRACE(hide_layers);
			GSConfig = WexloConfig::GSOptions();
			GSConfig.UseDebugDevice = true;
			// The loader then finds no explicit layer at all; the child inherits the setting.
			if (hide_layers)
				setenv("VK_LAYER_PATH", "/nonexistent-layer-folder", 1);
			// Null `setup`: the layer is hidden by the environment alone, with the machine's own
			// library.
			const ChildOutput out = CreateInChild(nullptr,
				[](GSDeviceVK& device, bool created)
				{
					std::fprintf(stderr, "MESSENGER %d\n", device.GetDebugMessenger() != VK_NULL_HANDLE);
					return created;
				});
			// The variable was set in the parent, so it has to go before the next test looks for
			// the layer.
			unsetenv("VK_LAYER_PATH");
			EXPECT_EQ(out.exitCode, 0) << out.output;
			// The fallback message must appear exactly when the layers are hidden.
			EXPECT_EQ(Has(out.output, fallback), hide_layers) << out.output;
			EXPECT_TRUE(Has(out.output, hide_layers ? "MESSENGER 0" : "MESSENGER 1")) << out.output;
			// The first instance creation fails for want of the layer, and a second one without
			// layers succeeds. Exit code 0 above shows that the device was made after this
			// failure.
			EXPECT_EQ(
				Has(out.output, "(CreateVulkanInstance) vkCreateInstance failed:  (-6: VK_ERROR_LAYER_NOT_PRESENT)"), hide_layers)
				<< out.output;
			EXPECT_FALSE(ValidationComplained(out.output)) << out.output;
		}
	}
	// With the debug device on, the validation layer tracks every object; after a creation failed at any
	// step, Destroy leaves none alive and unloads the library. The last case leaks a fence on purpose, to
	// show that the layer's report would be seen.
	TEST_F(GSDeviceVKTest, DestroyAfterAFailedStepLeavesNoVulkanObject)
	{
		// The layer is what reports leaked objects; without it the test could not see a leak.
		if (!ValidationLayerInstalled())
			GTEST_SKIP() << "the Vulkan validation layer is not installed";

		struct Case
		{
			const char* step;
			// Sets up the wrapping library. Null leaves the library path alone, so the device uses
			// the machine's library or the one that `before` has chosen.
			std::function<void(VkWrapControl&)> wrap;
			std::function<void()> before; // in the child, before creation
			// Text that must appear in the output; it shows that creation stopped at the intended
			// step and not at some other.
			const char* expected;
			// Also stands for the expected result of Create: every case without the leak has to
			// fail, and the leaking one has to succeed.
			bool leak_a_fence = false;
		};
		const Case cases[] = {
			{"library", nullptr, [] { setenv("LIBVULKAN_PATH", VK_LIBRARY_WITHOUT_VERSION, 1); },
				"REPORT Error: Failed to load Vulkan library. Does your GPU and/or driver support Vulkan?\nThe error was:\n"},
			{"window", nullptr, [] { s_host_window.reset(); }, "Failed to acquire render window."},
			{"instance", [](VkWrapControl& c) { c.fail_create_instance = true; }, nullptr,
				"REPORT Error: Failed to create Vulkan instance. Does your GPU and/or driver support Vulkan?"},
			{"instance functions",
				[](VkWrapControl& c) {
					// The instance itself can be created, but this one command cannot be found in
					// it, so loading the instance functions fails afterwards.
					std::snprintf(
						c.hidden_instance_command, sizeof(c.hidden_instance_command), "%s", "vkGetPhysicalDeviceFeatures2");
				},
				nullptr, "Failed to load Vulkan instance functions"},
			{"no GPU", [](VkWrapControl& c) { c.hide_real_gpus = true; }, nullptr,
				"REPORT Error: No physical devices found. Does your GPU and/or driver support Vulkan?"},
			{"window surface", nullptr,
				[]
				{
					// An X11 window with neither a display connection nor a window handle:
					// acquiring the window succeeds, and making a surface from it fails.
					WindowInfo wi;
					wi.type = WindowInfo::Type::X11;
					s_host_window = wi;
				},
				"VK: The X11 window information has no display connection or window."},
			{"device", [](VkWrapControl& c) { c.fail_create_device = true; }, nullptr, "(CreateDevice) vkCreateDevice failed: "},
			{"device extensions", [](VkWrapControl& c) { c.max_push_descriptors = 6; }, nullptr,
				"VK: maxPushDescriptors (6) is below required (7)"},
			{"features",
				[](VkWrapControl& c)
				{
					// Removes the sampled image bit from one format, so the failure comes from the
					// format check and not from creating the device.
					c.stripped_formats[0] = VK_FORMAT_R16_UINT;
					c.stripped_features[0] = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
				},
				nullptr, "REPORT GS: Your GPU does not support the required Vulkan features."},
			{"control: a leaked fence is reported", nullptr, nullptr, "has not been destroyed", true},
		};

		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.step);
			GSConfig = WexloConfig::GSOptions();
			GSConfig.UseDebugDevice = true;
			// Written out instead of using CreateInChild, because `before` has to run ahead of
			// everything else and the fence has to be leaked between Create and Destroy.
			const ChildOutput out = RunWithLog(
				[&c]
				{
					// Runs before the library path is set for `wrap`, which would overwrite a path
					// chosen here. No case uses both.
					if (c.before)
						c.before();
					if (c.wrap)
					{
						setenv("LIBVULKAN_PATH", VK_WRAP_LIBRARY, 1);
						VkWrapControl* control = WrapControl();
						if (!control)
							return 90;
						c.wrap(*control);
					}
					g_gs_device.reset(new GSDeviceVK());
					GSDeviceVK* device = static_cast<GSDeviceVK*>(g_gs_device.get());
					const bool created = device->Create(GSVSyncMode::Disabled, false);
					if (c.leak_a_fence && created)
					{
						// The fence is never destroyed, so it is still alive when Destroy takes
						// the VkDevice down, and the layer has something to report.
						VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
						VkFence fence;
						vkCreateFence(device->GetDevice(), &fci, nullptr, &fence);
					}
					device->Destroy();
					// Read before the device object is released, so that Destroy gets the credit
					// and not the destructor.
					const bool unloaded = !Vulkan::IsVulkanLibraryLoaded();
					g_gs_device.reset();
					// For a failing step both `created` and leak_a_fence are false, so the
					// comparison holds; for the control both are true. In either case the library
					// must be gone as well.
					return (created == c.leak_a_fence && unloaded) ? 0 : 1;
				});
			EXPECT_EQ(out.exitCode, 0) << out.output;
			EXPECT_TRUE(Has(out.output, c.expected)) << out.output;
			// Complaints are required in the control case and forbidden in the others.
			EXPECT_EQ(ValidationComplained(out.output), c.leak_a_fence) << out.output;
		}
	}
	// Counting wrappers over the device's command pointers, installed after creation.
	struct FenceCalls
	{
		int waits = 0;
		int status_queries = 0;
		// Submissions passed on to the driver; one refused as a simulated loss is not counted.
		int submits = 0;
		// Taken, like last_first_buffer, from the first VkSubmitInfo of the latest submission that
		// was passed on.
		u32 last_buffer_count = 0;
		VkCommandBuffer last_first_buffer = VK_NULL_HANDLE;
		// Works once: CountedSubmit clears it when it returns the error.
		bool lose_device_at_next_submit = false;
		int destroyed_buffers = 0;
		// A test sets this to the buffer whose destruction it wants to time; watched_destroyed
		// then turns true and stays so.
		VkBuffer watched_buffer = VK_NULL_HANDLE;
		bool watched_destroyed = false;
	};
	// Changed in the child that installs the wrappers, so each test's child starts with zero
	// counts.
	FenceCalls s_calls;
	// The driver's functions, saved by InstallCountingWrappers. The wrappers call through them, so
	// they must be set before any wrapper runs.
	PFN_vkWaitForFences s_real_wait;
	PFN_vkGetFenceStatus s_real_status;
	PFN_vkQueueSubmit s_real_submit;
	PFN_vkDestroyBuffer s_real_destroy_buffer;

	VKAPI_ATTR VkResult VKAPI_CALL CountedWait(VkDevice d, uint32_t n, const VkFence* f, VkBool32 all, uint64_t t)
	{
		s_calls.waits++;
		return s_real_wait(d, n, f, all, t);
	}
	VKAPI_ATTR VkResult VKAPI_CALL CountedStatus(VkDevice d, VkFence f)
	{
		s_calls.status_queries++;
		return s_real_status(d, f);
	}
	VKAPI_ATTR VkResult VKAPI_CALL CountedSubmit(VkQueue q, uint32_t n, const VkSubmitInfo* info, VkFence f)
	{
		// The driver never sees this submission, so its fence is never signalled, much as with a
		// device that is really lost.
		if (s_calls.lose_device_at_next_submit)
		{
			s_calls.lose_device_at_next_submit = false;
			return VK_ERROR_DEVICE_LOST;
		}
		s_calls.submits++;
		// Needs at least one submit info with at least one command buffer in it.
		s_calls.last_buffer_count = info[0].commandBufferCount;
		s_calls.last_first_buffer = info[0].pCommandBuffers[0];
		return s_real_submit(q, n, info, f);
	}
	VKAPI_ATTR void VKAPI_CALL CountedDestroyBuffer(VkDevice d, VkBuffer b, const VkAllocationCallbacks* a)
	{
		// Compared before the call goes on, and the buffer is then really destroyed, so watching
		// changes nothing for the device.
		if (b == s_calls.watched_buffer)
			s_calls.watched_destroyed = true;
		s_real_destroy_buffer(d, b, a);
	}
	// The Vulkan commands are global function pointers that creation fills in, so this must come
	// after Create. Running it twice in one process would save the wrappers as the real functions,
	// and each would then call itself without end.
	void InstallCountingWrappers()
	{
		s_real_wait = vkWaitForFences;
		s_real_status = vkGetFenceStatus;
		s_real_submit = vkQueueSubmit;
		s_real_destroy_buffer = vkDestroyBuffer;
		vkWaitForFences = CountedWait;
		vkGetFenceStatus = CountedStatus;
		vkQueueSubmit = CountedSubmit;
		vkDestroyBuffer = CountedDestroyBuffer;
	}

	// A small buffer with a fill recorded into the draw buffer, so that submissions carry work.
	VkBuffer RecordWork(GSDeviceVK& device, VmaAllocation* allocation)
	{
		VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
		// 1 << 20 is 1048576 bytes, a fill large enough to take some measurable time.
		bci.size = 1 << 20;
		bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
		VmaAllocationCreateInfo aci{};
		aci.usage = VMA_MEMORY_USAGE_GPU_ONLY;
		VkBuffer buffer = VK_NULL_HANDLE;
		// On failure the caller gets a null handle, and `allocation` must not be used.
		if (vmaCreateBuffer(device.GetAllocator(), &bci, &aci, &buffer, allocation, nullptr) != VK_SUCCESS)
			return VK_NULL_HANDLE;
		// This is only recorded; the GPU runs it after ExecuteCommandBuffer. The buffer must
		// outlive that submission, which is why callers hand it to DeferBufferDestruction instead
		// of destroying it. vkCmdFillBuffer requires the transfer destination usage set above.
		vkCmdFillBuffer(device.GetCurrentCommandBuffer(), buffer, 0, VK_WHOLE_SIZE, 0x12345678);
		return buffer;
	}

// For use in a child, where a failed gtest expectation would not reach the parent process. It
// prints the condition to the captured log and makes the enclosing function return false, which
// becomes exit code 1. It therefore fits only functions that return bool.
#define CHECK(cond)                                                                                                              \
	do                                                                                                                           \
	{                                                                                                                            \
		if (!(cond))                                                                                                             \
		{                                                                                                                        \
			std::fprintf(stderr, "CHECK FAILED line %d: %s\n", __LINE__, #cond);                                                 \
			return false;                                                                                                        \
		}                                                                                                                        \
	} while (0)

	// Follows the frame index and the fence counter through submissions, deferred destruction, GPU
	// timing and the loss of the device. The steps build on each other: every expected number
	// depends on the submissions before it.
	TEST_F(GSDeviceVKTest, TheFrameRingSubmitsWaitsAndReleasesByFenceCounter)
	{
		// With the layer installed, misuse is caught as well; without it the counters are still
		// checked.
		GSConfig.UseDebugDevice = ValidationLayerInstalled();
		const ChildOutput out = CreateInChild(nullptr,
			[](GSDeviceVK& device, bool created)
			{
				CHECK(created);
				using WaitType = GSDeviceVK::WaitType;
				// The counter names the submission being recorded, here 1, and the completed
				// counter the latest one known to be finished, here none.
				CHECK(device.GetCurrentFrame() == 0 && device.GetCurrentFenceCounter() == 1 &&
					device.GetCompletedFenceCounter() == 0);
				CHECK(device.GetDirtyFlags() == 0x3FF7F);
				// Creation's own uploads go first: the ring starts at resource 1, counter 2.
				device.ExecuteCommandBuffer(WaitType::Sleep);
				CHECK(device.GetCurrentFrame() == 1 && device.GetCurrentFenceCounter() == 2 &&
					device.GetCompletedFenceCounter() == 1);
				// Installed after the first submission, so the counts begin at zero with the work
				// below.
				InstallCountingWrappers();

				// A frame without uploads is one command buffer, the draw buffer.
				VmaAllocation a0;
				const VkBuffer b0 = RecordWork(device, &a0);
				CHECK(b0);
				device.DeferBufferDestruction(b0, a0);
				// Must be read before ExecuteCommandBuffer, which moves on to the next frame's
				// buffers.
				const VkCommandBuffer draw0 = device.GetCurrentCommandBuffer();
				device.ExecuteCommandBuffer(WaitType::None);
				CHECK(s_calls.submits == 1 && s_calls.last_buffer_count == 1 && s_calls.last_first_buffer == draw0);
				CHECK(device.GetCurrentFrame() == 2 && device.GetCurrentFenceCounter() == 3);

				// A buffer deferred while resource 2 records goes when resource 2's fence is found passed.
				VmaAllocation a1;
				const VkBuffer b1 = RecordWork(device, &a1);
				CHECK(b1);
				s_calls.watched_buffer = b1;
				device.DeferBufferDestruction(b1, a1);
				// With an upload the upload buffer comes first in the same submit.
				const VkCommandBuffer upload1 = device.GetCurrentInitCommandBuffer();
				CHECK(upload1 != device.GetCurrentCommandBuffer());
				device.ExecuteCommandBuffer(WaitType::None);
				CHECK(s_calls.submits == 2 && s_calls.last_buffer_count == 2 && s_calls.last_first_buffer == upload1);
				// The ring has three resources, so index 2 is followed by 0, while the counter
				// goes on from 3 to 4. Resource 0 carried submission 1, which has long finished.
				CHECK(device.GetCurrentFrame() == 0 && device.GetCurrentFenceCounter() == 4);

				// Resource 1 completing first releases nothing of resource 2.
				device.WaitForFenceCounter(2);
				CHECK(device.GetCompletedFenceCounter() == 2 && !s_calls.watched_destroyed);
				// Counters that are known to be completed are answered from the device's own
				// number, without a fence wait or a status query.
				const int waits = s_calls.waits;
				const int queries = s_calls.status_queries;
				device.WaitForFenceCounter(2);
				device.WaitForFenceCounter(1);
				CHECK(s_calls.waits == waits && s_calls.status_queries == queries);
				device.WaitForFenceCounter(3);
				CHECK(device.GetCompletedFenceCounter() == 3 && s_calls.watched_destroyed);

				// GPU time accumulates over submitted work and reads back as zero after the getter.
				CHECK(device.SetGPUTimingEnabled(true));
				CHECK(device.SetGPUPipelineStatisticsEnabled(true));
				// One frame of work for each blocking kind of wait.
				for (int i = 0; i < 2; i++)
				{
					VmaAllocation a;
					const VkBuffer b = RecordWork(device, &a);
					CHECK(b);
					device.DeferBufferDestruction(b, a);
					device.ExecuteCommandBuffer(i == 0 ? WaitType::Sleep : WaitType::Spin);
				}
				// The work went out as submissions 4 and 5 from resources 0 and 1. Submissions 6
				// and 7 bring the ring round to both again, so their timings can be collected.
				device.ExecuteCommandBuffer(WaitType::Sleep);
				device.ExecuteCommandBuffer(WaitType::Sleep);
				// Here 7 + 1 == 8: the last wait left nothing outstanding.
				CHECK(device.GetCompletedFenceCounter() + 1 == device.GetCurrentFenceCounter());
				const float gpu_time = device.GetAndResetAccumulatedGPUTime();
				std::fprintf(stderr, "GPU TIME %f\n", gpu_time);
				CHECK(gpu_time > 0.0f);
				CHECK(device.GetAndResetAccumulatedGPUTime() == 0.0f);
				CHECK(device.SetGPUTimingEnabled(false) && device.SetGPUPipelineStatisticsEnabled(false));

				// A lost device submits and waits no more, Destroy included.
				s_calls.lose_device_at_next_submit = true;
				device.ExecuteCommandBuffer(WaitType::Sleep);
				CHECK(device.IsDeviceLost());
				// Counts taken after the loss; from here on neither may rise.
				const int submits = s_calls.submits;
				const int lost_waits = s_calls.waits;
				device.ExecuteCommandBuffer(WaitType::Sleep);
				device.ExecuteCommandBuffer(WaitType::Spin);
				// The failed submission's fence never signals: waiting for its counter must not block.
				device.WaitForFenceCounter(device.GetCurrentFenceCounter() - 1);
				CHECK(s_calls.submits == submits && s_calls.waits == lost_waits);
				// CreateInChild calls Destroy once more after this callback, so a second call on
				// the same device is exercised too.
				device.Destroy();
				CHECK(s_calls.submits == submits);
				return true;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_TRUE(Has(out.output, "(SubmitCommandBuffer) vkQueueSubmit failed:  (-4: VK_ERROR_DEVICE_LOST)")) << out.output;
		EXPECT_FALSE(ValidationComplained(out.output)) << out.output;
	}

	PFN_vkEndCommandBuffer s_real_end;
	// Reports an error without calling the driver, so the command buffer is left in its recording
	// state.
	VKAPI_ATTR VkResult VKAPI_CALL FailingEnd(VkCommandBuffer)
	{
		return VK_ERROR_OUT_OF_DEVICE_MEMORY;
	}

	// The process must end inside ExecuteCommandBuffer, with the reason in the log.
	TEST_F(GSDeviceVKTest, AFailureToEndACommandBufferIsFatal)
	{
		const ChildOutput out = CreateInChild(nullptr,
			[](GSDeviceVK& device, bool created)
			{
				if (!created)
					return false;
				s_real_end = vkEndCommandBuffer;
				// Replaced after creation, which loads the real pointer.
				vkEndCommandBuffer = FailingEnd;
				device.ExecuteCommandBuffer(GSDeviceVK::WaitType::None);
				// Reached only if the failure was survived. Returning true then gives exit code 0,
				// which the parent counts as a failure of the test.
				std::fprintf(stderr, "STILL RUNNING\n");
				return true;
			});
		EXPECT_NE(out.exitCode, 0) << out.output;
		EXPECT_TRUE(Has(out.output, "(SubmitCommandBuffer) vkEndCommandBuffer failed:  (-2: VK_ERROR_OUT_OF_DEVICE_MEMORY)"))
			<< out.output;
		EXPECT_TRUE(Has(out.output, "Failed to end command buffer")) << out.output;
		EXPECT_FALSE(Has(out.output, "STILL RUNNING")) << out.output;
	}
	struct CopyCall
	{
		VkCommandBuffer cmd;
		VkBuffer src;
		VkBuffer dst;
		VkDeviceSize size;
	};
	std::vector<CopyCall> s_copies;
	PFN_vkCmdCopyBuffer s_real_copy;
	VKAPI_ATTR void VKAPI_CALL RecordedCopy(
		VkCommandBuffer cmd, VkBuffer src, VkBuffer dst, uint32_t n, const VkBufferCopy* regions)
	{
		// Keeps the size of the first region alone; the copy under test has one region. The real
		// copy still runs, so the validation layer can check it.
		s_copies.push_back({cmd, src, dst, regions[0].size});
		s_real_copy(cmd, src, dst, n, regions);
	}

	// The device buffer is filled by one whole-size copy in the upload buffer from a staging buffer that
	// lives until the frame's fence has passed.
	TEST_F(GSDeviceVKTest, APreinitializedBufferIsCopiedInTheUploadBuffer)
	{
		GSConfig.UseDebugDevice = ValidationLayerInstalled();
		const ChildOutput out = CreateInChild(nullptr,
			[](GSDeviceVK& device, bool created)
			{
				CHECK(created);
				InstallCountingWrappers();
				// Hooked after creation, so s_copies holds no copies made by Create itself.
				s_real_copy = vkCmdCopyBuffer;
				vkCmdCopyBuffer = RecordedCopy;
				constexpr u32 size = 4096;
				VkBuffer buffer = VK_NULL_HANDLE;
				VmaAllocation allocation = VK_NULL_HANDLE;
				u32 filled = 0;
				// The callback writes through the pointer it is given: 4096 / 4 = 1024 numbers,
				// each equal to its index. `filled` proves that it ran before the call returned.
				CHECK(device.AllocatePreinitializedGPUBuffer(size, &buffer, &allocation, 0,
					[&filled](void* p)
					{
						for (u32 i = 0; i < size / 4; i++)
							static_cast<u32*>(p)[i] = i;
						filled = size;
					}));
				CHECK(filled == size);
				CHECK(s_copies.size() == 1);
				// Checked before the submission, since ExecuteCommandBuffer moves on to another
				// frame's upload buffer.
				CHECK(s_copies[0].cmd == device.GetCurrentInitCommandBuffer() && s_copies[0].dst == buffer &&
					s_copies[0].size == size);
				// The source of the copy is the staging buffer, which the device owns and has to
				// release by itself.
				s_calls.watched_buffer = s_copies[0].src;
				device.ExecuteCommandBuffer(GSDeviceVK::WaitType::None);
				// Two buffers went out, upload and draw. Without a wait the staging buffer must
				// still be there, because the GPU may not have read it yet.
				CHECK(s_calls.last_buffer_count == 2 && !s_calls.watched_destroyed);
				// The current counter belongs to the frame now being recorded, so one less is the
				// submission just made.
				device.WaitForFenceCounter(device.GetCurrentFenceCounter() - 1);
				CHECK(s_calls.watched_destroyed);
				// The filled buffer belongs to the caller. Handing it over here lets the device
				// free it by the time Destroy ends, so that the layer finds nothing left alive.
				device.DeferBufferDestruction(buffer, allocation);
				return true;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(ValidationComplained(out.output)) << out.output;
	}
} // namespace
