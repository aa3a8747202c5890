/*
 * Brings up and tears down the Vulkan device and settles which optional GPU abilities may be used.
 * Create makes the instance, logical device, allocator and swap chain first, then checks features,
 * then builds layouts, passes, buffers and pipelines. Flags in m_optional_extensions start from
 * what the driver lists, are cut down to extensions whose feature is present, and are then
 * combined with the enabled device features and the settings into m_feature_flags. The order
 * matters, because steps read limits, queue indices and flags left by earlier ones. Destroy
 * releases objects before the ones they were made from.
 */
#include "GSDeviceVK.h"
#include "VKShaderCache.h"

#include "common/AlignedMalloc.h"
#include "common/Assertions.h"
#include "common/Console.h"
#include "common/Error.h"
#include "common/StringUtil.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace
{
	// This is a floor: operator new takes the larger of it and the class's own alignment.
	constexpr size_t DEVICE_ALIGNMENT = 32;

	const char* SupportedText(bool supported)
	{
		return supported ? "supported" : "NOT supported";
	}

	// The feature structures of the extensions whose features the device asks for, each asking for its
	// one member; Chain links those the flags name behind `head`.
	struct ExtensionFeatures
	{
		// Each initialiser sets sType and leaves the rest zero, so a structure that is not chained
		// reads as feature absent.
		VkPhysicalDeviceProvokingVertexFeaturesEXT provoking_vertex{
			VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT};
		VkPhysicalDeviceLineRasterizationFeaturesEXT line_rasterization{
			VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT};
		VkPhysicalDeviceRasterizationOrderAttachmentAccessFeaturesEXT rasterization_order{
			VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_FEATURES_EXT};
		VkPhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT feedback_loop{
			VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_FEATURES_EXT};
		VkPhysicalDeviceSwapchainMaintenance1FeaturesEXT swapchain_maintenance1{
			VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SWAPCHAIN_MAINTENANCE_1_FEATURES_EXT};
		VkPhysicalDeviceFragmentShaderInterlockFeaturesEXT interlock{
			VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_INTERLOCK_FEATURES_EXT};

		// A structure belongs in the chain only along with its extension, hence the flag tests.
		// The links are pointers into this object, so it has to stay in place and alive until the
		// Vulkan call that reads the chain is done; a copy made after chaining would still point
		// at the old object.
		void Chain(void* head, const GSDeviceVK::OptionalExtensions& oe)
		{
			if (oe.vk_ext_provoking_vertex)
				Vulkan::AddPointerToChain(head, &provoking_vertex);
			if (oe.vk_ext_line_rasterization)
				Vulkan::AddPointerToChain(head, &line_rasterization);
			if (oe.vk_ext_rasterization_order_attachment_access)
				Vulkan::AddPointerToChain(head, &rasterization_order);
			if (oe.vk_ext_attachment_feedback_loop_layout)
				Vulkan::AddPointerToChain(head, &feedback_loop);
			if (oe.vk_swapchain_maintenance1)
				Vulkan::AddPointerToChain(head, &swapchain_maintenance1);
			if (oe.vk_ext_fragment_shader_interlock)
				Vulkan::AddPointerToChain(head, &interlock);
		}
	};
} // namespace

GSDeviceVK::GSDeviceVK()
{
	// SelectDeviceExtensions writes some flags only on certain paths, such as the one for
	// non-semantic shader info, so all of them have to start out false.
	std::memset(&m_optional_extensions, 0, sizeof(m_optional_extensions));
}

// Does not close the device or the instance: those are raw handles that Destroy releases, so
// Destroy has to run first.
GSDeviceVK::~GSDeviceVK() = default;

// The ordinary heap need not give the alignment the class is to have. A block from _aligned_malloc
// cannot go to free, so this operator and the delete below have to be changed together. Running
// out of memory throws, as a plain new-expression expects, and does not return null.
void* GSDeviceVK::operator new(size_t size)
{
	void* ptr = _aligned_malloc(size, std::max(DEVICE_ALIGNMENT, alignof(GSDeviceVK)));
	if (!ptr)
		throw std::bad_alloc();
	return ptr;
}

void GSDeviceVK::operator delete(void* ptr)
{
	_aligned_free(ptr);
}

// Sends messages from the driver and the layers to the console, testing the most serious severity
// bit first. The strings in the callback data may be null, which %s must not be given, so empty
// ones take their place.
VKAPI_ATTR VkBool32 VKAPI_CALL GSDeviceVK::DebugMessengerCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
	VkDebugUtilsMessageTypeFlagsEXT, const VkDebugUtilsMessengerCallbackDataEXT* callback_data, void*)
{
	const char* const id = callback_data->pMessageIdName ? callback_data->pMessageIdName : "";
	const char* const message = callback_data->pMessage ? callback_data->pMessage : "";
	if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)
		Console.Error("VK: debug report: (%s) %s", id, message);
	else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)
		Console.Warning("VK: debug report: (%s) %s", id, message);
	else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT)
		Console.WriteLn("VK: debug report: (%s) %s", id, message);
	else
		DevCon.WriteLn("VK: debug report: (%s) %s", id, message);
	// VK_FALSE lets the Vulkan call that raised the message carry on; VK_TRUE would abort it.
	return VK_FALSE;
}

// Stops at the first step that fails and returns false, with what was made so far still held in
// the members. Destroy checks the main handles before it uses them, so it can take down a partly
// built device.
bool GSDeviceVK::Create(GSVSyncMode vsync_mode, bool allow_present_throttle)
{
	if (!GSDevice::Create(vsync_mode, allow_present_throttle))
		return false;

	if (!CreateDeviceAndSwapChain())
		return false;

	// Has to come before the null framebuffer is made, because it also stores the maximum
	// framebuffer width and height that are passed there.
	if (!CheckFeatures())
	{
		Host::ReportErrorAsync(
			"GS", Host::TranslateToStringView("GSDeviceVK", "Your GPU does not support the required Vulkan features."));
		return false;
	}

	if (!CreateNullTexture())
	{
		Host::ReportErrorAsync("GS", "Failed to create dummy texture");
		return false;
	}

	m_null_framebuffer = GSTextureVK::CreateNullFramebuffer(m_max_framebuffer_width, m_max_framebuffer_height);
	if (m_null_framebuffer == VK_NULL_HANDLE)
	{
		Host::ReportErrorAsync("GS", "Failed to create dummy framebuffer");
		return false;
	}

	{
		// Only the text is loaded here and kept in m_tfx_source, so a missing file fails creation
		// at this point.
		std::optional<std::string> tfx = ReadShaderSource("shaders/vulkan/tfx.glsl");
		if (!tfx.has_value())
		{
			Host::ReportErrorAsync("GS", "Failed to read shaders/vulkan/tfx.glsl.");
			return false;
		}
		m_tfx_source = std::move(*tfx);
	}

	if (!CreatePipelineLayouts())
	{
		Host::ReportErrorAsync("GS", "Failed to create pipeline layouts");
		return false;
	}

	if (!CreateRenderPasses())
	{
		Host::ReportErrorAsync("GS", "Failed to create render passes");
		return false;
	}

	if (!CreateBuffers())
		return false;

	// The chain stops at the first failure, and one message covers all six steps, the spin
	// resources included.
	if (!CompileConvertPipelines() || !CompilePresentPipelines() || !CompileInterlacePipelines() || !CompileMergePipelines() ||
		!CompilePostProcessingPipelines() || !InitSpinResources())
	{
		Host::ReportErrorAsync("GS", "Failed to compile utility pipelines");
		return false;
	}

	if (!CreatePersistentDescriptorSets())
	{
		Host::ReportErrorAsync("GS", "Failed to create persistent descriptor sets");
		return false;
	}

	if (!CompileCASPipelines() || !CompileImGuiPipeline())
		return false;

	// Reached only when every step above has succeeded.
	InitializeState();
	return true;
}

// Goes from loading the library to a window that can be presented to. For a surfaceless window it
// ends after the logical device and its helpers and returns true with no swap chain, so success
// does not mean m_swap_chain is set.
bool GSDeviceVK::CreateDeviceAndSwapChain()
{
	// Held to the end of the function. Destroy takes the same mutex, so loading the library and
	// unloading it do not interleave.
	std::unique_lock lock(s_instance_mutex);

	Error error;
	if (!Vulkan::LoadVulkanLibrary(&error))
	{
		Host::ReportErrorAsync("Error",
			std::string("Failed to load Vulkan library. Does your GPU and/or driver support Vulkan?\nThe error was:\n") +
				error.GetDescription());
		return false;
	}

	if (!AcquireWindow(true))
		return false;

	bool enable_debug_utils = GSConfig.UseDebugDevice;
	bool enable_validation_layer = GSConfig.UseDebugDevice;

	m_instance = CreateVulkanInstance(m_window_info, &m_optional_extensions, enable_debug_utils, enable_validation_layer);
	// Asking for debug support can make instance creation fail where the layers are not installed,
	// so a plain instance is tried before giving up. Both flags are then cleared, because the
	// messenger and the device layers further down depend on them.
	if (!m_instance && (enable_debug_utils || enable_validation_layer))
	{
		m_instance = CreateVulkanInstance(m_window_info, &m_optional_extensions, false, false);
		if (!m_instance)
		{
			Host::ReportErrorAsync("Error", "Failed to create Vulkan instance. Does your GPU and/or driver support Vulkan?");
			return false;
		}
		Log::Write(LOGLEVEL_ERROR, Color_StrongRed,
			"VK: validation/debug layers requested but are unavailable. Creating non-debug device.");
		enable_debug_utils = false;
		enable_validation_layer = false;
	}

	// Also catches a first attempt that failed with no debug support asked for, since the retry
	// above is skipped in that case.
	if (!m_instance || !Vulkan::LoadVulkanInstanceFunctions(m_instance))
	{
		Log::Write(LOGLEVEL_ERROR, Color_StrongRed, "Failed to load Vulkan instance functions");
		return false;
	}

	const std::vector<std::pair<VkPhysicalDevice, GSAdapterInfo>> gpus = EnumerateGPUs(m_instance);
	if (gpus.empty())
	{
		Host::ReportErrorAsync("Error", "No physical devices found. Does your GPU and/or driver support Vulkan?");
		return false;
	}

	// An empty name and the default adapter's name both take the first GPU listed. Any other name
	// has to match exactly, and of two GPUs with the same name the first one wins.
	const std::string& adapter = GSConfig.Adapter;
	if (adapter.empty() || adapter == GetDefaultAdapter())
	{
		Console.WriteLn("%s",
			fmt::format("{} GPU requested, using first ({})", adapter.empty() ? "No" : "Default", gpus[0].second.name).c_str());
		m_physical_device = gpus[0].first;
	}
	else
	{
		for (size_t i = 0; i < gpus.size(); i++)
		{
			DevCon.WriteLn("%s", fmt::format("GPU {}: {}", i, gpus[i].second.name).c_str());
			if (gpus[i].second.name == adapter)
			{
				m_physical_device = gpus[i].first;
				break;
			}
		}
		// A failed search is recognised by the handle still being null, so m_physical_device has
		// to be null on entry. Destroy sets it back to null; a handle left over from before would
		// pass for a match.
		if (!m_physical_device)
		{
			Log::Write(LOGLEVEL_WARNING, Color_StrongOrange,
				fmt::format("Requested GPU '{}' not found, using first ({})", adapter, gpus[0].second.name));
			m_physical_device = gpus[0].first;
		}
	}

	// The stored copy is edited below, so later readers of m_device_properties see the raised
	// limits and not the driver's own figures.
	vkGetPhysicalDeviceProperties(m_physical_device, &m_device_properties);
	m_device_name = m_device_properties.deviceName;
	// Offsets and pitches of uploads and uniform blocks are aligned at least this much, whatever the GPU allows.
	VkPhysicalDeviceLimits& limits = m_device_properties.limits;
	limits.bufferImageGranularity = std::max<VkDeviceSize>(limits.bufferImageGranularity, 32);
	limits.minTexelBufferOffsetAlignment = std::max<VkDeviceSize>(limits.minTexelBufferOffsetAlignment, 32);
	limits.minUniformBufferOffsetAlignment = std::max<VkDeviceSize>(limits.minUniformBufferOffsetAlignment, 32);
	limits.optimalBufferCopyOffsetAlignment = std::max<VkDeviceSize>(limits.optimalBufferCopyOffsetAlignment, 32);
	// The pitch is also rounded up to a power of two after the floor of 32: 1 becomes 32, 48
	// becomes 64 and 256 stays as it is.
	limits.optimalBufferCopyRowPitchAlignment =
		std::bit_ceil(std::max<VkDeviceSize>(limits.optimalBufferCopyRowPitchAlignment, 32));

	// The entry points are tested as pointers, because calling one that the loader did not find
	// would crash.
	if (enable_debug_utils && !m_debug_messenger && vkCreateDebugUtilsMessengerEXT && vkDestroyDebugUtilsMessengerEXT &&
		vkSubmitDebugUtilsMessageEXT)
	{
		VkDebugUtilsMessengerCreateInfoEXT messenger_info{};
		messenger_info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
		messenger_info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT |
			VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
		messenger_info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
			VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
		messenger_info.pfnUserCallback = DebugMessengerCallback;
		const VkResult res = vkCreateDebugUtilsMessengerEXT(m_instance, &messenger_info, nullptr, &m_debug_messenger);
		// The device can run without debug messages, so a failure is logged and creation goes on.
		// The handle is nulled so that Destroy does not try to destroy it.
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("EnableDebugUtils", res, "vkCreateDebugUtilsMessengerEXT failed: ");
			m_debug_messenger = VK_NULL_HANDLE;
		}
	}

	// Throughout device creation a null surface means that nothing will be presented: CreateDevice
	// then asks for neither the swapchain extension nor a present queue.
	VkSurfaceKHR surface = VK_NULL_HANDLE;
	if (m_window_info.type != WindowInfo::Type::Surfaceless)
	{
		surface = VKSwapChain::CreateVulkanSurface(m_instance, m_physical_device, m_window_info);
		if (!surface)
			return false;
	}

	// The steps run left to right and stop at the first failure, which matters because the later
	// ones need the device made by the first. No swap chain owns the surface yet, so it has to be
	// destroyed by hand here and after a failed present mode choice.
	if (!CreateDevice(surface, enable_validation_layer) || !CreateAllocator() || !CreateGlobalDescriptorPool() ||
		!CreateCommandBuffers())
	{
		if (surface)
			vkDestroySurfaceKHR(m_instance, surface, nullptr);
		return false;
	}

	VKShaderCache::Create();

	if (surface)
	{
		VkPresentModeKHR present_mode;
		if (!VKSwapChain::SelectPresentMode(surface, &m_vsync_mode, &present_mode))
		{
			Console.Error("Failed to create swap chain");
			vkDestroySurfaceKHR(m_instance, surface, nullptr);
			return false;
		}
		// The swap chain owns the surface from here on, and has destroyed it when it fails.
		m_swap_chain = VKSwapChain::Create(m_window_info, surface, present_mode,
			WexloConfig::GSOptions::TriStateToOptionalBoolean(GSConfig.ExclusiveFullscreenControl));
		if (!m_swap_chain)
		{
			Console.Error("Failed to create swap chain");
			return false;
		}
		// Takes the window description back from the swap chain, so that the two agree about the
		// window from the start.
		m_window_info = m_swap_chain->GetWindowInfo();
		RenderBlankFrame();
	}
	return true;
}

// Collects the extension names to enable and records the optional ones in m_optional_extensions.
// Push descriptors are required, and so is the swapchain extension when there is a surface;
// lacking either fails the device. A flag set here says only that the driver lists the extension,
// and ProcessDeviceExtensions later checks the features behind it.
bool GSDeviceVK::SelectDeviceExtensions(std::vector<const char*>* extension_list, bool enable_surface)
{
	u32 extension_count = 0;
	VkResult res = vkEnumerateDeviceExtensionProperties(m_physical_device, nullptr, &extension_count, nullptr);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("SelectDeviceExtensions", res, "vkEnumerateDeviceExtensionProperties failed: ");
		return false;
	}
	if (extension_count == 0)
	{
		Console.Error("VK: No extensions supported by device.");
		return false;
	}
	std::vector<VkExtensionProperties> available(extension_count);
	res = vkEnumerateDeviceExtensionProperties(m_physical_device, nullptr, &extension_count, available.data());
	// VK_INCOMPLETE means the list grew between the two calls; the entries that fitted are still
	// usable.
	if (res != VK_SUCCESS && res != VK_INCOMPLETE)
	{
		Vulkan::LogVulkanResult("SelectDeviceExtensions", res, "vkEnumerateDeviceExtensionProperties failed: ");
		return false;
	}
	// The second call may also return fewer entries: with 100 allocated and 98 written, the two
	// blank ones are cut off.
	available.resize(std::min<size_t>(available.size(), extension_count));

	auto SupportsExtension = [&](const char* name, bool required)
	{ return EnableExtension(available, extension_list, name, required); };

	if (enable_surface && !SupportsExtension(VK_KHR_SWAPCHAIN_EXTENSION_NAME, true))
		return false;
	if (!SupportsExtension(VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME, true))
		return false;

	OptionalExtensions& oe = m_optional_extensions;
	oe.vk_ext_provoking_vertex = SupportsExtension(VK_EXT_PROVOKING_VERTEX_EXTENSION_NAME, false);
	oe.vk_ext_memory_budget = SupportsExtension(VK_EXT_MEMORY_BUDGET_EXTENSION_NAME, false);
	oe.vk_ext_calibrated_timestamps = SupportsExtension(VK_EXT_CALIBRATED_TIMESTAMPS_EXTENSION_NAME, false);
	oe.vk_ext_rasterization_order_attachment_access =
		SupportsExtension(VK_EXT_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_EXTENSION_NAME, false);
	oe.vk_ext_attachment_feedback_loop_layout = SupportsExtension(VK_EXT_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_EXTENSION_NAME, false);
	oe.vk_ext_line_rasterization = SupportsExtension(VK_EXT_LINE_RASTERIZATION_EXTENSION_NAME, false);
	oe.vk_khr_driver_properties = SupportsExtension(VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME, false);

	// On entry these two flags hold what instance creation left in them, since the device
	// extension relies on a matching surface extension of the instance. The KHR name is tried
	// first and sets both flags. Failing that, the EXT name is tried only if the KHR flag came in
	// false; if it came in true, both flags are cleared.
	if (oe.vk_swapchain_maintenance1)
	{
		if (SupportsExtension("VK_KHR_swapchain_maintenance1", false))
		{
			oe.vk_swapchain_maintenance1 = true;
			oe.vk_khr_swapchain_maintenance1 = true;
		}
		else if (!oe.vk_khr_swapchain_maintenance1)
		{
			oe.vk_swapchain_maintenance1 = SupportsExtension(VK_EXT_SWAPCHAIN_MAINTENANCE_1_EXTENSION_NAME, false);
		}
		else
		{
			oe.vk_swapchain_maintenance1 = false;
			oe.vk_khr_swapchain_maintenance1 = false;
		}
	}
	else
	{
		oe.vk_khr_swapchain_maintenance1 = false;
	}

	// Enabled only on request through the environment. A variable that is unset or cannot be read
	// as a boolean leaves the flag untouched.
	const char* const non_semantic = std::getenv("USE_NON_SEMANTIC_DEBUG_INFO");
	if (non_semantic && StringUtil::FromChars<bool>(non_semantic).value_or(false))
		oe.vk_khr_shader_non_semantic_info = SupportsExtension(VK_KHR_SHADER_NON_SEMANTIC_INFO_EXTENSION_NAME, false);

	oe.vk_ext_fragment_shader_interlock = SupportsExtension(VK_EXT_FRAGMENT_SHADER_INTERLOCK_EXTENSION_NAME, false);
	return true;
}

namespace
{
	// The optional features of the extensions, each asked for only where the GPU has it: an extension
	// may be listed without its feature (line rasterization without Bresenham lines, for one), and
	// asking for a missing feature would fail the whole device; ProcessDeviceExtensions drops the
	// extension's flag.
	ExtensionFeatures RequestedExtensionFeatures(VkPhysicalDevice physical_device, const GSDeviceVK::OptionalExtensions& oe)
	{
		// Two sets are used because the query fills in every member of a chained structure. Only
		// the one member in use is copied across, so other features the GPU offers in the same
		// structure, such as smooth lines, stay off. Structures that were not chained keep their
		// zeros and ask for nothing.
		ExtensionFeatures available;
		VkPhysicalDeviceFeatures2 features2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
		available.Chain(&features2, oe);
		vkGetPhysicalDeviceFeatures2(physical_device, &features2);

		ExtensionFeatures requested;
		requested.provoking_vertex.provokingVertexLast = available.provoking_vertex.provokingVertexLast;
		requested.line_rasterization.bresenhamLines = available.line_rasterization.bresenhamLines;
		requested.rasterization_order.rasterizationOrderColorAttachmentAccess =
			available.rasterization_order.rasterizationOrderColorAttachmentAccess;
		requested.feedback_loop.attachmentFeedbackLoopLayout = available.feedback_loop.attachmentFeedbackLoopLayout;
		requested.swapchain_maintenance1.swapchainMaintenance1 = available.swapchain_maintenance1.swapchainMaintenance1;
		requested.interlock.fragmentShaderPixelInterlock = available.interlock.fragmentShaderPixelInterlock;
		// Returned without links: chaining it here would tie the links to this local object.
		// CreateDevice calls Chain once the result is in its final place.
		return requested;
	}
} // namespace

// Sets the family indices for graphics, presenting and spinning, and returns the queue number
// within the spin family through spin_queue_index. It fails when there is no graphics family, or
// when there is a surface and no family can present to it. Having no spin family is allowed and
// leaves that index at the family count.
bool GSDeviceVK::SelectQueueFamilies(
	VkSurfaceKHR surface, const std::vector<VkQueueFamilyProperties>& families, u32& spin_queue_index)
{
	const u32 queue_family_count = static_cast<u32>(families.size());
	// The family count stands for "none".
	m_graphics_queue_family_index = queue_family_count;
	m_present_queue_family_index = queue_family_count;
	m_spin_queue_family_index = queue_family_count;
	spin_queue_index = 0;

	for (u32 i = 0; i < queue_family_count; i++)
	{
		const bool graphics_supported = (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0;
		// With nothing to present to, the first graphics family is enough.
		if (!surface)
		{
			if (graphics_supported)
			{
				m_graphics_queue_family_index = i;
				break;
			}
			continue;
		}

		// Both indices keep moving until one family can do both jobs. If family 0 has graphics,
		// family 1 can present and family 2 can do both, both indices end at 2. Without such a
		// family each one holds the last match.
		if (graphics_supported)
			m_graphics_queue_family_index = i;

		VkBool32 present_supported = VK_FALSE;
		const VkResult res = vkGetPhysicalDeviceSurfaceSupportKHR(m_physical_device, i, surface, &present_supported);
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("CreateDevice", res, "vkGetPhysicalDeviceSurfaceSupportKHR failed: ");
			return false;
		}
		if (present_supported)
			m_present_queue_family_index = i;
		if (graphics_supported && present_supported)
			break;
	}

	// A compute family of its own runs the spin beside the graphics work; a shared one takes its second
	// queue when it has one.
	for (u32 i = 0; i < queue_family_count; i++)
	{
		const VkQueueFamilyProperties& family = families[i];
		if (!(family.queueFlags & VK_QUEUE_COMPUTE_BIT) || family.queueCount == 0)
			continue;
		// Say family 0 does graphics and compute with 16 queues and is the graphics family: it is
		// noted with queue 1. If family 2 then offers compute alone, it takes over with queue 0
		// and ends the search.
		if (i == m_graphics_queue_family_index || i == m_present_queue_family_index)
		{
			// A family already in use is a fallback, so it must not replace an earlier choice.
			if (m_spin_queue_family_index == queue_family_count)
			{
				m_spin_queue_family_index = i;
				spin_queue_index = family.queueCount > 1 ? 1 : 0;
			}
		}
		else
		{
			m_spin_queue_family_index = i;
			spin_queue_index = 0;
		}
		// A compute family without graphics ends the search. One that also does graphics is held
		// provisionally, and a later family may still replace it.
		if (!(family.queueFlags & VK_QUEUE_GRAPHICS_BIT))
			break;
	}

	if (m_graphics_queue_family_index == queue_family_count)
	{
		Console.Error("VK: Failed to find an acceptable graphics queue.");
		return false;
	}
	if (surface && m_present_queue_family_index == queue_family_count)
	{
		Console.Error("VK: Failed to find an acceptable present queue.");
		return false;
	}
	return true;
}

// Writes the queue requests and returns how many slots were filled. Three are enough, one each for
// graphics, presenting and spinning. Vulkan does not accept two plain requests for the same
// family, so a shared family gets a larger queue count and not a second entry.
u32 GSDeviceVK::FillQueueCreateInfos(
	std::array<VkDeviceQueueCreateInfo, 3>& queue_infos, VkSurfaceKHR surface, u32 queue_family_count, u32 spin_queue_index) const
{
	// Static because the requests keep pointers into it, which vkCreateDevice reads after this
	// function has returned. A family asked for two queues uses both numbers: 1.0 for its first
	// queue and 0.0 for the spin queue.
	static constexpr float queue_priorities[] = {1.0f, 0.0f};
	u32 queue_info_count = 0;
	auto AddQueue = [&](u32 family, u32 count, const float* priorities)
	{
		VkDeviceQueueCreateInfo& qi = queue_infos[queue_info_count++];
		qi.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
		qi.queueFamilyIndex = family;
		qi.queueCount = count;
		qi.pQueuePriorities = priorities;
	};
	AddQueue(m_graphics_queue_family_index, 1, queue_priorities);
	if (surface && m_present_queue_family_index != m_graphics_queue_family_index)
		AddQueue(m_present_queue_family_index, 1, queue_priorities);
	if (m_spin_queue_family_index != queue_family_count)
	{
		if (m_spin_queue_family_index == m_graphics_queue_family_index ||
			m_spin_queue_family_index == m_present_queue_family_index)
		{
			// Index 0 means that spinning shares a queue already requested, so the count stays at
			// 1.
			if (spin_queue_index == 1)
			{
				for (u32 i = 0; i < queue_info_count; i++)
				{
					if (queue_infos[i].queueFamilyIndex == m_spin_queue_family_index)
						queue_infos[i].queueCount = 2;
				}
			}
		}
		else
		{
			// Points at the 0.0, which gives the separate spin queue the lowest priority.
			AddQueue(m_spin_queue_family_index, 1, &queue_priorities[1]);
		}
	}
	return queue_info_count;
}

// Copies each feature in use as the GPU reports it, because asking for an absent one makes
// vkCreateDevice fail. The same structure is passed to that call, so CheckFeatures can read
// m_device_features as the list of features that are switched on.
void GSDeviceVK::SelectDeviceFeatures()
{
	VkPhysicalDeviceFeatures available_features{};
	vkGetPhysicalDeviceFeatures(m_physical_device, &available_features);
	m_device_features = {};
	m_device_features.geometryShader = available_features.geometryShader;
	m_device_features.dualSrcBlend = available_features.dualSrcBlend;
	m_device_features.wideLines = available_features.wideLines;
	m_device_features.largePoints = available_features.largePoints;
	m_device_features.textureCompressionBC = available_features.textureCompressionBC;
	m_device_features.pipelineStatisticsQuery = available_features.pipelineStatisticsQuery;
	m_device_features.fragmentStoresAndAtomics = available_features.fragmentStoresAndAtomics;
}

// Decides which timing services can be offered, from the device limits and the graphics family. It
// has to follow SelectDeviceFeatures, as it reads pipelineStatisticsQuery from the features chosen
// there.
void GSDeviceVK::ReadQueueTimingSupport(
	const VkQueueFamilyProperties& graphics_family, u32 queue_family_count, u32 spin_queue_index)
{
	// Spinning takes a queue to spin on and working timestamps on the graphics queue.
	// timestampPeriod is the number of nanoseconds in a tick and becomes the scale for spin
	// timestamps, so a period of zero rules it out.
	m_spinning_supported = m_spin_queue_family_index != queue_family_count && graphics_family.timestampValidBits != 0 &&
		m_device_properties.limits.timestampPeriod > 0;
	// The same family is not enough: with index 1 the spin has a queue of its own inside the
	// graphics family.
	m_spin_queue_is_graphics_queue = m_spin_queue_family_index == m_graphics_queue_family_index && spin_queue_index == 0;

	m_gpu_timing_supported = m_device_properties.limits.timestampComputeAndGraphics != 0 &&
		graphics_family.timestampValidBits != 0 && m_device_properties.limits.timestampPeriod > 0;
	DevCon.WriteLn("GPU timing is %s (TS=%u TS valid bits=%u, TS period=%f)",
		m_gpu_timing_supported ? "supported" : "not supported",
		static_cast<u32>(m_device_properties.limits.timestampComputeAndGraphics), graphics_family.timestampValidBits,
		m_device_properties.limits.timestampPeriod);
	m_pipeline_statistics_supported = m_device_features.pipelineStatisticsQuery != 0;
	DevCon.WriteLn("GPU pipeline statistics is %s", m_pipeline_statistics_supported ? "supported" : "not supported");
}

// Makes the logical device and fetches its queues. Families, extensions and features are all
// chosen beforehand, because they go into the one create call and cannot be added later. A failure
// after vkCreateDevice has succeeded leaves m_device set, and Destroy is what closes it.
bool GSDeviceVK::CreateDevice(VkSurfaceKHR surface, bool enable_validation_layer)
{
	u32 queue_family_count = 0;
	vkGetPhysicalDeviceQueueFamilyProperties(m_physical_device, &queue_family_count, nullptr);
	if (queue_family_count == 0)
	{
		Console.Error("No queue families found on specified vulkan physical device.");
		return false;
	}
	std::vector<VkQueueFamilyProperties> queue_family_properties(queue_family_count);
	vkGetPhysicalDeviceQueueFamilyProperties(m_physical_device, &queue_family_count, queue_family_properties.data());
	// The second call writes the count again, so the list is cut to the entries it filled in.
	queue_family_properties.resize(queue_family_count);
	DevCon.WriteLn("%u vulkan queue families", queue_family_count);

	u32 spin_queue_index = 0;
	if (!SelectQueueFamilies(surface, queue_family_properties, spin_queue_index))
		return false;

	std::array<VkDeviceQueueCreateInfo, 3> queue_infos{};
	const u32 queue_info_count = FillQueueCreateInfos(queue_infos, surface, queue_family_count, spin_queue_index);

	std::vector<const char*> enabled_extensions;
	if (!SelectDeviceExtensions(&enabled_extensions, surface != VK_NULL_HANDLE))
		return false;

	SelectDeviceFeatures();
	// Has to follow SelectDeviceExtensions, whose flags decide which structures are queried here
	// and chained below.
	ExtensionFeatures requested = RequestedExtensionFeatures(m_physical_device, m_optional_extensions);

	static const char* const validation_layer_names[] = {"VK_LAYER_LUNARG_standard_validation"};

	VkDeviceCreateInfo device_info{};
	device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
	device_info.queueCreateInfoCount = queue_info_count;
	device_info.pQueueCreateInfos = queue_infos.data();
	device_info.enabledExtensionCount = static_cast<u32>(enabled_extensions.size());
	device_info.ppEnabledExtensionNames = enabled_extensions.data();
	// The core features are passed here and not as a VkPhysicalDeviceFeatures2 in the pNext chain;
	// Vulkan does not allow both at once.
	device_info.pEnabledFeatures = &m_device_features;
	if (enable_validation_layer)
	{
		device_info.enabledLayerCount = 1;
		device_info.ppEnabledLayerNames = validation_layer_names;
	}
	requested.Chain(&device_info, m_optional_extensions);

	VkResult res = vkCreateDevice(m_physical_device, &device_info, nullptr, &m_device);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("CreateDevice", res, "vkCreateDevice failed: ");
		// Nulled so that Destroy skips every step that needs a device.
		m_device = VK_NULL_HANDLE;
		return false;
	}
	// Device-level entry points have to be loaded before the first call through them, which is
	// vkGetDeviceQueue just below.
	if (!Vulkan::LoadVulkanDeviceFunctions(m_device))
	{
		Log::Write(LOGLEVEL_ERROR, Color_StrongRed, "Failed to load Vulkan device functions");
		return false;
	}

	vkGetDeviceQueue(m_device, m_graphics_queue_family_index, 0, &m_graphics_queue);
	if (surface)
		vkGetDeviceQueue(m_device, m_present_queue_family_index, 0, &m_present_queue);

	ReadQueueTimingSupport(queue_family_properties[m_graphics_queue_family_index], queue_family_count, spin_queue_index);

	// Comes before the spin set-up, because it may drop calibrated timestamps and it picks the
	// clock used for them.
	if (!ProcessDeviceExtensions())
		return false;

	if (m_spinning_supported)
	{
		vkGetDeviceQueue(m_device, m_spin_queue_family_index, spin_queue_index, &m_spin_queue);
		m_spin_timestamp_scale = m_device_properties.limits.timestampPeriod;
		if (m_optional_extensions.vk_ext_calibrated_timestamps)
			CalibrateSpinTimestamp();
	}

	return true;
}

// Narrows the extension flags to those whose feature the GPU has, reads the driver and push
// descriptor properties, picks a clock for timestamp calibration and logs the outcome. Too few
// push descriptors is the one reason to return false; other shortfalls just clear a flag.
// CheckFeatures relies on the narrowed flags, so it has to run later.
bool GSDeviceVK::ProcessDeviceExtensions()
{
	OptionalExtensions& oe = m_optional_extensions;

	ExtensionFeatures features;
	VkPhysicalDeviceFeatures2 features2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
	features.Chain(&features2, oe);
	vkGetPhysicalDeviceFeatures2(m_physical_device, &features2);
	// For an extension that was not chained the member is still zero, but its flag is already
	// false too, so nothing is lost by the test.
	oe.vk_ext_provoking_vertex &= features.provoking_vertex.provokingVertexLast == VK_TRUE;
	oe.vk_ext_rasterization_order_attachment_access &=
		features.rasterization_order.rasterizationOrderColorAttachmentAccess == VK_TRUE;
	oe.vk_ext_attachment_feedback_loop_layout &= features.feedback_loop.attachmentFeedbackLoopLayout == VK_TRUE;

	VkPhysicalDeviceProperties2 properties2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
	if (oe.vk_khr_driver_properties)
	{
		// Reset before linking, so that neither a link nor driver text from an earlier device
		// remains in it.
		m_device_driver_properties = {};
		m_device_driver_properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
		Vulkan::AddPointerToChain(&properties2, &m_device_driver_properties);
	}
	VkPhysicalDevicePushDescriptorPropertiesKHR push_descriptor_properties{
		VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR};
	Vulkan::AddPointerToChain(&properties2, &push_descriptor_properties);
	vkGetPhysicalDeviceProperties2(m_physical_device, &properties2);
	// Only the chained structures are kept; the limits stay as raised at creation.
	m_device_driver_properties.pNext = nullptr;

	// The extension may be present with a limit that is too low, so the number is checked as well
	// as the name.
	if (push_descriptor_properties.maxPushDescriptors < REQUIRED_PUSH_DESCRIPTORS)
	{
		Console.Error("VK: maxPushDescriptors (%u) is below required (%u)", push_descriptor_properties.maxPushDescriptors,
			REQUIRED_PUSH_DESCRIPTORS);
		return false;
	}

	if (oe.vk_ext_line_rasterization && !features.line_rasterization.bresenhamLines)
	{
		Console.Warning("VK: bresenhamLines is not supported.");
		oe.vk_ext_line_rasterization = false;
	}

	// Calibration relates GPU ticks to a CPU clock, so it needs the device domain and at least one
	// of the two monotonic clocks. The raw clock is preferred, as time adjustment does not change
	// its rate. With the device domain and the plain clock the plain one is used; with the device
	// domain alone the flag is cleared.
	if (oe.vk_ext_calibrated_timestamps)
	{
		bool has_device_domain = false;
		bool has_monotonic_raw = false;
		bool has_monotonic = false;
		u32 domain_count = 0;
		// A missing entry point or a failed count leaves all three booleans false, which clears
		// the flag below but does not fail the device.
		if (vkGetPhysicalDeviceCalibrateableTimeDomainsEXT &&
			vkGetPhysicalDeviceCalibrateableTimeDomainsEXT(m_physical_device, &domain_count, nullptr) == VK_SUCCESS)
		{
			std::vector<VkTimeDomainEXT> domains(domain_count);
			const VkResult res = vkGetPhysicalDeviceCalibrateableTimeDomainsEXT(m_physical_device, &domain_count, domains.data());
			if (res == VK_SUCCESS || res == VK_INCOMPLETE)
			{
				domains.resize(std::min<size_t>(domains.size(), domain_count));
				for (VkTimeDomainEXT domain : domains)
				{
					has_device_domain |= domain == VK_TIME_DOMAIN_DEVICE_EXT;
					has_monotonic_raw |= domain == VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_EXT;
					has_monotonic |= domain == VK_TIME_DOMAIN_CLOCK_MONOTONIC_EXT;
				}
			}
		}
		oe.vk_ext_calibrated_timestamps = has_device_domain && (has_monotonic_raw || has_monotonic);
		if (oe.vk_ext_calibrated_timestamps)
			m_calibrated_timestamp_type =
				has_monotonic_raw ? VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_EXT : VK_TIME_DOMAIN_CLOCK_MONOTONIC_EXT;
	}

	oe.vk_swapchain_maintenance1 &= features.swapchain_maintenance1.swapchainMaintenance1 == VK_TRUE;
	oe.vk_ext_fragment_shader_interlock &= features.interlock.fragmentShaderPixelInterlock == VK_TRUE;

	Console.WriteLn("VK_EXT_provoking_vertex is %s", SupportedText(oe.vk_ext_provoking_vertex));
	Console.WriteLn("VK_EXT_memory_budget is %s", SupportedText(oe.vk_ext_memory_budget));
	Console.WriteLn("VK_EXT_calibrated_timestamps is %s", SupportedText(oe.vk_ext_calibrated_timestamps));
	Console.WriteLn(
		"VK_EXT_rasterization_order_attachment_access is %s", SupportedText(oe.vk_ext_rasterization_order_attachment_access));
	Console.WriteLn("VK_%s_swapchain_maintenance1 is %s", oe.vk_khr_swapchain_maintenance1 ? "KHR" : "EXT",
		SupportedText(oe.vk_swapchain_maintenance1));
	Console.WriteLn("VK_EXT_full_screen_exclusive is %s", SupportedText(oe.vk_ext_full_screen_exclusive));
	Console.WriteLn("VK_KHR_driver_properties is %s", SupportedText(oe.vk_khr_driver_properties));
	Console.WriteLn("VK_EXT_attachment_feedback_loop_layout is %s", SupportedText(oe.vk_ext_attachment_feedback_loop_layout));
	Console.WriteLn("VK_EXT_fragment_shader_interlock is %s", SupportedText(oe.vk_ext_fragment_shader_interlock));
	return true;
}

bool GSDeviceVK::CreateAllocator()
{
	VmaAllocatorCreateInfo ci{};
	ci.vulkanApiVersion = VK_API_VERSION_1_1;
	// This flag turns off the allocator's internal locking, so callers have to make sure that two
	// threads do not use it at once.
	ci.flags = VMA_ALLOCATOR_CREATE_EXTERNALLY_SYNCHRONIZED_BIT;
	// The allocator may be told to use the budget extension only if it was enabled on the device,
	// which this flag records.
	if (m_optional_extensions.vk_ext_memory_budget)
		ci.flags |= VMA_ALLOCATOR_CREATE_EXT_MEMORY_BUDGET_BIT;
	ci.physicalDevice = m_physical_device;
	ci.device = m_device;
	ci.instance = m_instance;

	// The debug device keeps resources out of small device-local, host-visible heaps, so that what a
	// GPU with such a heap reads back is read from ordinary memory and mapping faults show.
	std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS> heap_size_limits;
	// VK_WHOLE_SIZE means no limit for that heap. The array sits outside the block below because
	// vmaCreateAllocator reads it through a pointer later on.
	heap_size_limits.fill(VK_WHOLE_SIZE);
	if (GSConfig.UseDebugDevice)
	{
		VkPhysicalDeviceMemoryProperties memory_properties{};
		vkGetPhysicalDeviceMemoryProperties(m_physical_device, &memory_properties);
		bool has_upload_heap = false;
		for (u32 i = 0; i < memory_properties.memoryTypeCount; i++)
		{
			const VkMemoryType& type = memory_properties.memoryTypes[i];
			constexpr VkMemoryPropertyFlags upload_flags =
				VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
			if ((type.propertyFlags & upload_flags) != upload_flags)
				continue;
			const VkMemoryHeap& heap = memory_properties.memoryHeaps[type.heapIndex];
			// Several memory types can share one heap, and the second test keeps a heap that is
			// already limited from being reported again. A 256 MB heap gets the limit 0, so
			// nothing is allocated from it; one of exactly 512 MB or more is left alone.
			if (heap.size < 512 * 1024 * 1024 && heap_size_limits[type.heapIndex] == VK_WHOLE_SIZE)
			{
				Console.Warning("VK: Disabling allocation from upload heap #%u (%.2f MB) due to debug device.", type.heapIndex,
					static_cast<float>(heap.size) / 1048576.0f);
				heap_size_limits[type.heapIndex] = 0;
				has_upload_heap = true;
			}
		}
		// If no heap was limited, the pointer stays null and the allocator applies no limits.
		if (has_upload_heap)
			ci.pHeapSizeLimit = heap_size_limits.data();
	}

	const VkResult res = vmaCreateAllocator(&ci, &m_allocator);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("CreateAllocator", res, "vmaCreateAllocator failed: ");
		m_allocator = VK_NULL_HANDLE;
		return false;
	}
	return true;
}

// Turns device limits, enabled features, extension flags and settings into m_feature_flags, then
// tests the image formats. A format lacking a required use returns false; other gaps only switch a
// flag off. The order inside counts: texture_barrier feeds framebuffer_fetch, which feeds
// has_stencil, which picks the depth format to be tested.
bool GSDeviceVK::CheckFeatures()
{
	const VkPhysicalDeviceLimits& limits = m_device_properties.limits;
	const OptionalExtensions& oe = m_optional_extensions;
	GSDeviceFeatures& f = m_feature_flags;

	const float upscale = GSConfig.upscale_multiplier;
	f.reserved0 = false;
	f.vs_expand = !GSConfig.DisableVertexShaderExpand;
	// In Vulkan, reading the primitive ID in a fragment shader is tied to the geometry shader
	// feature, even when no geometry shader is bound.
	f.primitive_id = m_device_features.geometryShader != 0;
	// Any setting other than 0 leaves barriers on. Turning them off also turns off
	// framebuffer_fetch, depth_feedback and hw_aa1 below.
	f.texture_barrier = GSConfig.OverrideTextureBarriers != 0;
	f.per_draw_fb_copy = false;
	f.provoking_vertex_last = oe.vk_ext_provoking_vertex;
	// The GPU's size range has to contain the upscale factor: at 3 a range of 1 to 64 qualifies,
	// while at 8 a range of 1 to 4 does not. Line widths below get the same test.
	f.hw_point_expand =
		m_device_features.largePoints && limits.pointSizeRange[0] <= upscale && limits.pointSizeRange[1] >= upscale;
	f.hw_line_expand = m_device_features.wideLines && limits.lineWidthRange[0] <= upscale && limits.lineWidthRange[1] >= upscale;
	f.prefer_new_textures = true;
	f.framebuffer_fetch =
		!GSConfig.DisableFramebufferFetch && oe.vk_ext_rasterization_order_attachment_access && f.texture_barrier;

	VkFormatProperties depth_stencil_properties{};
	vkGetPhysicalDeviceFormatProperties(m_physical_device, VK_FORMAT_D32_SFLOAT_S8_UINT, &depth_stencil_properties);
	// Framebuffer fetch switches stencil off even where the format supports it, and the depth
	// format in the table below then has no stencil part.
	f.has_stencil = (depth_stencil_properties.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0 &&
		!f.framebuffer_fetch;
	f.sample_bound_depth = true;
	f.depth_feedback = f.texture_barrier;
	f.hw_aa1 = GSConfig.HWAA1 && f.vs_expand && f.texture_barrier;

	if (!f.texture_barrier)
		Console.Warning("VK: Texture buffers are disabled. This may break some graphical effects.");

	DevCon.WriteLn("Optional features:%s%s%s%s%s", f.primitive_id ? " primitive_id" : "",
		f.texture_barrier ? " texture_barrier" : "", f.framebuffer_fetch ? " framebuffer_fetch" : "",
		f.provoking_vertex_last ? " provoking_vertex_last" : "", f.vs_expand ? " vs_expand" : "");
	DevCon.WriteLn("Using %s for point expansion and %s for line expansion.", f.hw_point_expand ? "hardware" : "vertex expanding",
		f.hw_line_expand ? "hardware" : "vertex expanding");

	struct RequiredFormat
	{
		u32 texture_format;
		VkFormat vk_format;
		VkFormatFeatureFlags features;
	};
	constexpr VkFormatFeatureFlags colour = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
	constexpr VkFormatFeatureFlags depth = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
	// The first number is cast to GSTexture::Format below, so it has to agree with that
	// enumeration. The Vulkan format to test comes second, and the uses it must allow with optimal
	// tiling come third.
	const RequiredFormat required_formats[] = {
		{1, VK_FORMAT_R8G8B8A8_UNORM, colour},
		{2, VK_FORMAT_A2B10G10R10_UNORM_PACK32, colour},
		{3, VK_FORMAT_R16G16B16A16_SFLOAT, colour},
		{4, VK_FORMAT_R16G16B16A16_UNORM, colour},
		{5, f.has_stencil ? VK_FORMAT_D32_SFLOAT_S8_UINT : VK_FORMAT_D32_SFLOAT, depth},
		{6, VK_FORMAT_R32_SFLOAT, colour},
		{7, VK_FORMAT_R8_UNORM, colour},
		{8, VK_FORMAT_R16_UINT, colour},
		{9, VK_FORMAT_R32_UINT, colour},
	};

	bool has_storage = true;
	for (const RequiredFormat& rf : required_formats)
	{
		VkFormatProperties props{};
		vkGetPhysicalDeviceFormatProperties(m_physical_device, rf.vk_format, &props);
		// All the bits have to be there: a format that can be sampled but not rendered to is
		// refused.
		if ((props.optimalTilingFeatures & rf.features) != rf.features)
		{
			Host::ReportFormattedErrorAsync("VK: Renderer Unavailable",
				"Required format %u is missing bits, you may need to update your driver. (vk:%u, has:0x%x, needs:0x%x)",
				rf.texture_format, static_cast<u32>(rf.vk_format), props.optimalTilingFeatures, rf.features);
			return false;
		}
		// A format that shaders write to but that lacks storage support is not a failure. A single
		// one is enough to rule out raster_order_views at the end.
		if (GSTexture::IsShaderWriteFormat(static_cast<GSTexture::Format>(rf.texture_format)) &&
			!(props.optimalTilingFeatures & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT))
			has_storage = false;
	}

	// One Vulkan feature covers the whole BC family, so these two flags are always equal.
	f.bc1_to_bc3_textures = m_device_features.textureCompressionBC != 0;
	f.bc7_textures = m_device_features.textureCompressionBC != 0;

	if (!f.texture_barrier && !f.has_stencil)
	{
		Host::AddKeyedOSDMessage("GSDeviceVK_NoTextureBarrierOrStencilBuffer",
			Host::TranslateToString(
				"GS", "Stencil buffers and texture barriers are both unavailable, this will break some graphical effects."),
			10.0f);
	}

	m_max_texture_size = static_cast<int>(limits.maxImageDimension2D);
	m_max_framebuffer_width = limits.maxFramebufferWidth;
	m_max_framebuffer_height = limits.maxFramebufferHeight;
	// Four conditions have to hold together: interlocked fragment sections, writes from fragment
	// shaders, storage support in the formats tested above, and framebuffer fetch not in use.
	f.raster_order_views =
		oe.vk_ext_fragment_shader_interlock && m_device_features.fragmentStoresAndAtomics && has_storage && !f.framebuffer_fetch;
	return true;
}

// Releases things so that none outlives what it was made from: recorded work, swap chain,
// resources, device, messenger, instance and last the library. The null tests let it run after a
// Create that stopped partway.
void GSDeviceVK::Destroy()
{
	std::unique_lock lock(s_instance_mutex);

	GSDevice::Destroy();

	if (m_current_command_buffer)
	{
		// A command buffer cannot be submitted with a render pass still open in it.
		EndRenderPass();
		// What was recorded still runs, so that the objects it uses are released in order.
		if (!m_device_is_lost)
		{
			// Skipped for a lost device, which takes no more submissions. Otherwise the work is
			// handed over and the next command buffer in the ring becomes the current one.
			SubmitCommandBuffer();
			ActivateCommandBuffer((m_current_frame + 1) % NUM_COMMAND_BUFFERS);
		}
		ResetCachedState();
	}
	if (m_device)
	{
		// Vulkan objects must not be destroyed while the GPU still uses them, so all queues are
		// drained before the swap chain and the resources go.
		vkDeviceWaitIdle(m_device);
	}
	m_swap_chain.reset();
	if (m_device)
	{
		DestroySpinResources();
		DestroyResources();
		// The pipeline cache is written back through the device.
		VKShaderCache::Destroy();
	}

	if (m_device)
	{
		// Everything made from the device has to be gone by now. Its queues belong to it and have
		// no destroy call of their own, so the handles are just cleared below.
		vkDestroyDevice(m_device, nullptr);
		m_device = VK_NULL_HANDLE;
	}
	m_graphics_queue = VK_NULL_HANDLE;
	m_present_queue = VK_NULL_HANDLE;
	m_spin_queue = VK_NULL_HANDLE;
	m_physical_device = VK_NULL_HANDLE;

	if (m_debug_messenger)
	{
		// The messenger is a child of the instance and has to go before it. It outlives the
		// device, so messages raised while the device is destroyed are still logged.
		vkDestroyDebugUtilsMessengerEXT(m_instance, m_debug_messenger, nullptr);
		m_debug_messenger = VK_NULL_HANDLE;
	}
	if (m_instance)
	{
		vkDestroyInstance(m_instance, nullptr);
		m_instance = VK_NULL_HANDLE;
	}
	// Comes last, because the destroy functions called above live in the library.
	if (Vulkan::IsVulkanLibraryLoaded())
		Vulkan::UnloadVulkanLibrary();
}

std::string GSDeviceVK::GetDriverInfo() const
{
	// A Vulkan version number packs the patch in the low 12 bits, the minor number in the next 10
	// and the major number above them: 4206842 reads as 1.3.250. In the API version the top three
	// bits are a variant number, which the mask 0x7F removes.
	const u32 driver_version = m_device_properties.driverVersion;
	const u32 api_version = m_device_properties.apiVersion;
	if (m_optional_extensions.vk_khr_driver_properties)
	{
		// ProcessDeviceExtensions fills this structure only when the extension is there, so it is
		// read only under the same flag.
		const VkConformanceVersion& cv = m_device_driver_properties.conformanceVersion;
		return StringUtil::StdStringFromFormat("Driver %u.%u.%u\nVulkan %u.%u.%u\nConformance Version %u.%u.%u.%u\n%s\n%s\n%s",
			driver_version >> 22, (driver_version >> 12) & 0x3FF, driver_version & 0xFFF, (api_version >> 22) & 0x7F,
			(api_version >> 12) & 0x3FF, api_version & 0xFFF, cv.major, cv.minor, cv.subminor, cv.patch,
			m_device_driver_properties.driverInfo, m_device_driver_properties.driverName, m_device_properties.deviceName);
	}
	return StringUtil::StdStringFromFormat("Driver %u.%u.%u\nVulkan %u.%u.%u\n%s", driver_version >> 22,
		(driver_version >> 12) & 0x3FF, driver_version & 0xFFF, (api_version >> 22) & 0x7F, (api_version >> 12) & 0x3FF,
		api_version & 0xFFF, m_device_properties.deviceName);
}

void GSDeviceVK::PushDebugGroup(const char*, ...) {}

void GSDeviceVK::PopDebugGroup() {}

void GSDeviceVK::InsertDebugMessage(DebugMessageCategory, const char*, ...) {}

// Tries a second time after freeing memory, then gives up. The caller takes ownership of the
// returned texture, and gets null when the second try fails as well.
GSTexture* GSDeviceVK::CreateSurface(TextureUsage usage, int width, int height, int levels, GSTexture::Format format)
{
	std::unique_ptr<GSTextureVK> tex = GSTextureVK::Create(usage, format, width, height, levels);
	if (!tex)
	{
		// Memory held by pooled textures and by finished command buffers may make room.
		PurgePool();
		ExecuteCommandBufferAndRestartRenderPass(true, "Couldn't allocate texture.");
		tex = GSTextureVK::Create(usage, format, width, height, levels);
	}
	return tex.release();
}

std::unique_ptr<GSDownloadTexture> GSDeviceVK::CreateDownloadTexture(u32 width, u32 height, GSTexture::Format format)
{
	return GSDownloadTextureVK::Create(width, height, format);
}
