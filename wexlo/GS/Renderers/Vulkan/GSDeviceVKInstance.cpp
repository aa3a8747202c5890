// The Vulkan device's instance and its GPU list, which the settings screens also read while no device
// is open.
#include "GSDeviceVK.h"

#include "common/BuildVersion.h"
#include "common/Console.h"
#include "common/Error.h"
#include "wexlo/GS/GSFront.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

// Builds a Vulkan instance and turns the physical devices it reports into a filtered list of
// adapters with unique names. CreateVulkanInstance gathers the extensions through
// SelectInstanceExtensions and EnableExtension, then creates the instance; EnumerateGPUs(instance)
// queries each device and drops those that lack what the renderer needs. EnumerateGPUs() without
// arguments holds s_instance_mutex while it either reuses the open device's instance or loads the
// library, makes a surfaceless instance, lists the devices and tears both down again.
// GetAdapterInfo keeps just the descriptive half of that result. Failures are logged and come back
// as a null handle or an empty list.
std::mutex GSDeviceVK::s_instance_mutex;

namespace
{
	bool ContainsName(const std::vector<const char*>& list, const char* name)
	{
		return std::any_of(list.begin(), list.end(), [name](const char* n) { return std::strcmp(n, name) == 0; });
	}
} // namespace

bool GSDeviceVK::HasExtension(const std::vector<VkExtensionProperties>& available, const char* name)
{
	return std::any_of(available.begin(), available.end(),
		[name](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
}

// Returns true when the driver offers the extension, also if an earlier call already put it in the
// list. The list holds bare pointers, so name must outlive the vkCreateInstance call that reads
// them; the callers here pass string literals. A missing required extension is only logged: the
// caller has to act on the false.
bool GSDeviceVK::EnableExtension(const std::vector<VkExtensionProperties>& available, std::vector<const char*>* extension_list,
	const char* name, bool required)
{
	if (HasExtension(available, name))
	{
		if (!ContainsName(*extension_list, name))
		{
			DevCon.WriteLn("VK: Enabling extension: %s", name);
			extension_list->push_back(name);
		}
		return true;
	}
	if (required)
		Console.Error("VK: Missing required extension %s.", name);
	return false;
}

// False means that enumeration failed or a required extension is missing. An X11 window needs both
// VK_KHR_surface and VK_KHR_xlib_surface, while a surfaceless instance requires none by name.
bool GSDeviceVK::SelectInstanceExtensions(
	std::vector<const char*>* extension_list, const WindowInfo& wi, OptionalExtensions* oe, bool enable_debug_utils)
{
	u32 extension_count = 0;
	VkResult res = vkEnumerateInstanceExtensionProperties(nullptr, &extension_count, nullptr);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("SelectInstanceExtensions", res, "vkEnumerateInstanceExtensionProperties failed: ");
		return false;
	}
	if (extension_count == 0)
	{
		Console.Error("VK: No extensions supported by instance.");
		return false;
	}
	std::vector<VkExtensionProperties> available(extension_count);
	res = vkEnumerateInstanceExtensionProperties(nullptr, &extension_count, available.data());
	// The set can change between the count call and this one. VK_INCOMPLETE means it grew, and the
	// entries that did fit are valid; if it shrank, the resize below cuts off the unwritten tail.
	// With room for 20 and 18 written, 18 stay.
	if (res != VK_SUCCESS && res != VK_INCOMPLETE)
	{
		Vulkan::LogVulkanResult("SelectInstanceExtensions", res, "vkEnumerateInstanceExtensionProperties failed: ");
		return false;
	}
	available.resize(std::min<size_t>(available.size(), extension_count));

	auto SupportsExtension = [&](const char* name, bool required)
	{ return EnableExtension(available, extension_list, name, required); };

	const bool has_window = wi.type != WindowInfo::Type::Surfaceless;
	if (has_window)
	{
		if (!SupportsExtension(VK_KHR_SURFACE_EXTENSION_NAME, true))
			return false;
		// The platform's surface kind: an X11 window on this system, the Metal layer's where there is one.
		if (wi.type == WindowInfo::Type::X11 && !SupportsExtension(VK_KHR_XLIB_SURFACE_EXTENSION_NAME, true))
			return false;
		if (wi.type == WindowInfo::Type::MacOS && !SupportsExtension("VK_EXT_metal_surface", true))
			return false;
	}

	if (enable_debug_utils && !SupportsExtension(VK_EXT_DEBUG_UTILS_EXTENSION_NAME, false))
		Console.Warning("VK: Debug report requested, but extension is not available.");

	oe->vk_swapchain_maintenance1 = has_window;
	if (has_window)
	{
		if (SupportsExtension("VK_KHR_surface_maintenance1", false))
			oe->vk_khr_swapchain_maintenance1 = true;
		else if (SupportsExtension(VK_EXT_SURFACE_MAINTENANCE_1_EXTENSION_NAME, false))
			oe->vk_khr_swapchain_maintenance1 = false;
		else
			oe->vk_khr_swapchain_maintenance1 = true;
	}

	// It extends VK_KHR_surface, which a surfaceless instance does not enable.
	if (has_window)
		SupportsExtension(VK_KHR_GET_SURFACE_CAPABILITIES_2_EXTENSION_NAME, false);
	return true;
}

// The caller owns the returned instance. The create info points at locals of this function, which
// is enough because vkCreateInstance reads them before it returns.
VkInstance GSDeviceVK::CreateVulkanInstance(
	const WindowInfo& wi, OptionalExtensions* oe, bool enable_debug_utils, bool enable_validation_layer)
{
	std::vector<const char*> enabled_extensions;
	if (!SelectInstanceExtensions(&enabled_extensions, wi, oe, enable_debug_utils))
		return VK_NULL_HANDLE;

	VkApplicationInfo app_info{};
	app_info.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
	app_info.pApplicationName = "WEXLO";
	app_info.applicationVersion = VK_MAKE_VERSION(BuildVersion_GitTagHi, BuildVersion_GitTagMid, BuildVersion_GitTagLo);
	app_info.pEngineName = "WEXLO";
	app_info.engineVersion = VK_MAKE_VERSION(BuildVersion_GitTagHi, BuildVersion_GitTagMid, BuildVersion_GitTagLo);
	app_info.apiVersion = VK_API_VERSION_1_1;

	static const char* const validation_layer_names[] = {"VK_LAYER_KHRONOS_validation"};

	VkInstanceCreateInfo ici{};
	ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
	ici.pApplicationInfo = &app_info;
	ici.enabledExtensionCount = static_cast<u32>(enabled_extensions.size());
	ici.ppEnabledExtensionNames = enabled_extensions.data();
	// Where the layer is not installed, vkCreateInstance fails with VK_ERROR_LAYER_NOT_PRESENT and
	// the caller gets a null handle, not an instance without validation.
	if (enable_validation_layer)
	{
		ici.enabledLayerCount = 1;
		ici.ppEnabledLayerNames = validation_layer_names;
	}

	VkInstance instance = VK_NULL_HANDLE;
	const VkResult res = vkCreateInstance(&ici, nullptr, &instance);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("CreateVulkanInstance", res, "vkCreateInstance failed: ");
		return VK_NULL_HANDLE;
	}
	return instance;
}

std::vector<std::pair<VkPhysicalDevice, GSAdapterInfo>> GSDeviceVK::EnumerateGPUs(VkInstance instance)
{
	std::vector<std::pair<VkPhysicalDevice, GSAdapterInfo>> gpus;

	u32 gpu_count = 0;
	VkResult res = vkEnumeratePhysicalDevices(instance, &gpu_count, nullptr);
	if ((res != VK_SUCCESS && res != VK_INCOMPLETE) || gpu_count == 0)
	{
		Vulkan::LogVulkanResult("EnumerateGPUs", res, "vkEnumeratePhysicalDevices (1) failed: ");
		return gpus;
	}

	std::vector<VkPhysicalDevice> physical_devices(gpu_count);
	u32 second_count = gpu_count;
	res = vkEnumeratePhysicalDevices(instance, &second_count, physical_devices.data());
	if (res == VK_INCOMPLETE)
	{
		Console.Warning("VK: First vkEnumeratePhysicalDevices() call returned %zu devices, but second returned %u",
			physical_devices.size(), second_count);
	}
	else if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("EnumerateGPUs", res, "vkEnumeratePhysicalDevices (2) failed: ");
		return gpus;
	}
	physical_devices.resize(std::min(gpu_count, second_count));

	std::vector<VkExtensionProperties> extensions;
	for (VkPhysicalDevice device : physical_devices)
	{
		VkPhysicalDeviceProperties props{};
		vkGetPhysicalDeviceProperties(device, &props);

		// Drops devices that report 1.0.x, to match the 1.1 requested in CreateVulkanInstance. The
		// major version is tested too, so that a 2.0 device would not be taken for a 1.0 one.
		if (VK_API_VERSION_MAJOR(props.apiVersion) <= 1 && VK_API_VERSION_MINOR(props.apiVersion) == 0)
		{
			Console.Warning("%s",
				fmt::format("VK: Ignoring GPU '{}' because it only claims support for Vulkan {}.{}.{}", props.deviceName,
					VK_API_VERSION_MAJOR(props.apiVersion), VK_API_VERSION_MINOR(props.apiVersion),
					VK_API_VERSION_PATCH(props.apiVersion))
					.c_str());
			continue;
		}

		u32 extension_count = 0;
		res = vkEnumerateDeviceExtensionProperties(device, nullptr, &extension_count, nullptr);
		if (res == VK_SUCCESS)
		{
			// One vector serves all the devices and is resized for each, so no entry of the
			// previous GPU remains. Unlike in the instance list, VK_INCOMPLETE counts as a failure
			// here and skips the GPU.
			extensions.resize(extension_count);
			res = vkEnumerateDeviceExtensionProperties(device, nullptr, &extension_count, extensions.data());
			extensions.resize(std::min<size_t>(extensions.size(), extension_count));
		}
		if (res != VK_SUCCESS)
		{
			Console.Warning("%s",
				fmt::format("VK: Ignoring GPU '{}' because its extensions could not be listed: {}", props.deviceName,
					Vulkan::VkResultToString(res))
					.c_str());
			continue;
		}
		// CreatePipelineLayouts makes its texture set layouts with the push flag, which needs this
		// extension.
		if (!HasExtension(extensions, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME))
		{
			Console.Warning("%s",
				fmt::format("VK: Ignoring GPU '{}' because is is missing required extension {}", props.deviceName,
					VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME)
					.c_str());
			continue;
		}

		GSAdapterInfo ai;
		ai.name = props.deviceName;
		// A render target has to fit both limits, so the smaller one counts: 16384 for images and
		// 8192 for framebuffers give 8192.
		ai.max_texture_size = std::min(props.limits.maxImageDimension2D, props.limits.maxFramebufferWidth);
		ai.max_upscale_multiplier = GSGetMaxUpscaleMultiplier(ai.max_texture_size);

		auto name_taken = [&gpus](const std::string& name)
		{ return std::any_of(gpus.begin(), gpus.end(), [&name](const auto& gpu) { return gpu.second.name == name; }); };
		// GetAdapterInfo drops the device handle, so the name is what tells two equal cards apart.
		// Three cards called A become A, A (2) and A (3): the third finds A (2) taken and counts
		// on. base_name keeps suffixes from piling up as A (2) (3).
		if (name_taken(ai.name))
		{
			const std::string base_name = ai.name;
			for (u32 counter = 2;; counter++)
			{
				ai.name = fmt::format("{} ({})", base_name, counter);
				if (!name_taken(ai.name))
					break;
			}
		}

		gpus.emplace_back(device, std::move(ai));
	}

	return gpus;
}

// The VkPhysicalDevice handles belong to the instance that listed them. If that was the temporary
// one, it is gone on return, and then only the GSAdapterInfo half of each pair may be used.
std::vector<std::pair<VkPhysicalDevice, GSAdapterInfo>> GSDeviceVK::EnumerateGPUs()
{
	std::unique_lock lock(s_instance_mutex);

	// The open device's instance answers; the settings screens may also ask while none is open.
	GSDeviceVK* const open_device =
		(g_gs_device && g_gs_device->GetRenderAPI() == RenderAPI::Vulkan) ? static_cast<GSDeviceVK*>(g_gs_device.get()) : nullptr;
	if (open_device && open_device->m_instance && Vulkan::IsVulkanLibraryLoaded())
		return EnumerateGPUs(open_device->m_instance);

	std::vector<std::pair<VkPhysicalDevice, GSAdapterInfo>> gpus;
	Error error;
	if (!Vulkan::LoadVulkanLibrary(&error))
	{
		Console.Error("Failed to load Vulkan library: %s", error.GetDescription().c_str());
		return gpus;
	}

	WindowInfo wi;
	wi.type = WindowInfo::Type::Surfaceless;
	wi.surface_scale = 1.0f;
	OptionalExtensions oe;
	std::memset(&oe, 0, sizeof(oe));
	const VkInstance instance = CreateVulkanInstance(wi, &oe, false, false);
	if (instance)
	{
		if (Vulkan::LoadVulkanInstanceFunctions(instance))
			gpus = EnumerateGPUs(instance);
		// The instance goes before the library is unloaded, since vkDestroyInstance runs code
		// inside it.
		vkDestroyInstance(instance, nullptr);
	}
	Vulkan::UnloadVulkanLibrary();
	return gpus;
}

std::vector<GSAdapterInfo> GSDeviceVK::GetAdapterInfo()
{
	std::vector<GSAdapterInfo> adapters;
	for (auto& gpu : EnumerateGPUs())
		adapters.push_back(std::move(gpu.second));
	return adapters;
}
