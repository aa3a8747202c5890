/*
 * Builds, rebuilds and tears down a swap chain over an X11 window surface and hands out its images
 * one at a time. Create takes a surface and a present mode, which the static functions can supply;
 * the mode is queried from the surface, so the surface comes first. AcquireNextImage keeps its
 * result until that is reset or released. Resizing, changing the mode or replacing the surface
 * drops the image textures and semaphores before CreateSwapChain runs, because that function
 * appends to the image list. Teardown goes from images to chain to surface, since each depends on
 * the next.
 */
#include "VKSwapChain.h"
#include "GSDeviceVK.h"

#include "common/Console.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace
{
	// The cast is static, so it relies on g_gs_device holding a GSDeviceVK. With no device the
	// result is null.
	GSDeviceVK* Device()
	{
		return static_cast<GSDeviceVK*>(g_gs_device.get());
	}

	const char* PresentModeToString(VkPresentModeKHR mode)
	{
		switch (mode)
		{
			case VK_PRESENT_MODE_IMMEDIATE_KHR: return "VK_PRESENT_MODE_IMMEDIATE_KHR";
			case VK_PRESENT_MODE_MAILBOX_KHR: return "VK_PRESENT_MODE_MAILBOX_KHR";
			case VK_PRESENT_MODE_FIFO_KHR: return "VK_PRESENT_MODE_FIFO_KHR";
			case VK_PRESENT_MODE_FIFO_RELAXED_KHR: return "VK_PRESENT_MODE_FIFO_RELAXED_KHR";
			case VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR: return "VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR";
			case VK_PRESENT_MODE_SHARED_CONTINUOUS_REFRESH_KHR: return "VK_PRESENT_MODE_SHARED_CONTINUOUS_REFRESH_KHR";
			default: return "UNKNOWN_VK_PRESENT_MODE";
		}
	}

	// Writing to an sRGB image makes the GPU apply the sRGB curve; the UNORM format with the same
	// channels stores the value unchanged. For example, VK_FORMAT_B8G8R8A8_SRGB becomes
	// VK_FORMAT_B8G8R8A8_UNORM, and a format not listed is returned as it came.
	VkFormat UnormTwin(VkFormat format)
	{
		switch (format)
		{
			case VK_FORMAT_R8_SRGB: return VK_FORMAT_R8_UNORM;
			case VK_FORMAT_R8G8_SRGB: return VK_FORMAT_R8G8_UNORM;
			case VK_FORMAT_R8G8B8_SRGB: return VK_FORMAT_R8G8B8_UNORM;
			case VK_FORMAT_B8G8R8_SRGB: return VK_FORMAT_B8G8R8_UNORM;
			case VK_FORMAT_R8G8B8A8_SRGB: return VK_FORMAT_R8G8B8A8_UNORM;
			case VK_FORMAT_B8G8R8A8_SRGB: return VK_FORMAT_B8G8R8A8_UNORM;
			default: return format;
		}
	}
} // namespace

VKSwapChain::VKSwapChain(
	const WindowInfo& wi, VkSurfaceKHR surface, VkPresentModeKHR present_mode, std::optional<bool> exclusive_fullscreen_control)
	: m_window_info(wi)
	, m_surface(surface)
	, m_present_mode(present_mode)
	, m_exclusive_fullscreen_control(exclusive_fullscreen_control)
{
}

// Vulkan requires a surface's swap chain to be destroyed before the surface, and the chain owns
// the images that the textures wrap. Each step skips null handles, so an object whose creation
// stopped halfway can be destroyed too.
VKSwapChain::~VKSwapChain()
{
	DestroySwapChainImages();
	DestroySwapChain();
	DestroySurface();
}

VkSurfaceKHR VKSwapChain::CreateVulkanSurface(VkInstance instance, VkPhysicalDevice, const WindowInfo& wi)
{
	if (wi.type != WindowInfo::Type::X11)
	{
		Console.Error("VK: No surface can be created for window type %u.", static_cast<u32>(wi.type));
		return VK_NULL_HANDLE;
	}
	if (!wi.display_connection || !wi.window_handle)
	{
		Console.Error("VK: The X11 window information has no display connection or window.");
		return VK_NULL_HANDLE;
	}
	// The entry point is a function pointer here, so it is tested before the call.
	if (!vkCreateXlibSurfaceKHR)
	{
		Console.Error("VK: vkCreateXlibSurfaceKHR is not available.");
		return VK_NULL_HANDLE;
	}

	VkXlibSurfaceCreateInfoKHR info{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
	info.dpy = static_cast<Display*>(wi.display_connection);
	// The window ID travels in a pointer-sized field. It goes through uintptr_t because a pointer
	// cannot be static_cast to the integer type Window.
	info.window = static_cast<Window>(reinterpret_cast<uintptr_t>(wi.window_handle));
	VkSurfaceKHR surface = VK_NULL_HANDLE;
	const VkResult res = vkCreateXlibSurfaceKHR(instance, &info, nullptr, &surface);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("CreateVulkanSurface", res, "vkCreateXlibSurfaceKHR failed: ");
		return VK_NULL_HANDLE;
	}
	return surface;
}

void VKSwapChain::DestroyVulkanSurface(VkInstance instance, const WindowInfo&, VkSurfaceKHR surface)
{
	// The X11 window belongs to the host: only the surface over it goes.
	if (surface != VK_NULL_HANDLE)
		vkDestroySurfaceKHR(instance, surface, nullptr);
}

std::optional<VkSurfaceFormatKHR> VKSwapChain::SelectSurfaceFormat(VkSurfaceKHR surface)
{
	const VkPhysicalDevice physical_device = Device()->GetPhysicalDevice();
	u32 format_count = 0;
	VkResult res = vkGetPhysicalDeviceSurfaceFormatsKHR(physical_device, surface, &format_count, nullptr);
	if (res != VK_SUCCESS || format_count == 0)
	{
		Vulkan::LogVulkanResult("SelectSurfaceFormat", res, "vkGetPhysicalDeviceSurfaceFormatsKHR failed: ");
		return std::nullopt;
	}
	std::vector<VkSurfaceFormatKHR> formats(format_count);
	res = vkGetPhysicalDeviceSurfaceFormatsKHR(physical_device, surface, &format_count, formats.data());
	// VK_INCOMPLETE is accepted because only the first entry is used, and the count check ensures
	// that there is one.
	if ((res != VK_SUCCESS && res != VK_INCOMPLETE) || format_count == 0)
	{
		Vulkan::LogVulkanResult("SelectSurfaceFormat", res, "vkGetPhysicalDeviceSurfaceFormatsKHR failed: ");
		return std::nullopt;
	}

	// The device draws in linear values and writes them as they are.
	const VkFormat first = formats[0].format;
	// A first entry of VK_FORMAT_UNDEFINED means that the surface has no preferred format, so a
	// concrete one is chosen.
	const VkFormat format = (first == VK_FORMAT_UNDEFINED) ? VK_FORMAT_R8G8B8A8_UNORM : UnormTwin(first);
	return VkSurfaceFormatKHR{format, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
}

// The vsync mode is both input and output: on success it matches the present mode chosen. On
// failure neither output has been written.
bool VKSwapChain::SelectPresentMode(VkSurfaceKHR surface, GSVSyncMode* vsync_mode, VkPresentModeKHR* present_mode)
{
	const VkPhysicalDevice physical_device = Device()->GetPhysicalDevice();
	u32 mode_count = 0;
	VkResult res = vkGetPhysicalDeviceSurfacePresentModesKHR(physical_device, surface, &mode_count, nullptr);
	if (res != VK_SUCCESS || mode_count == 0)
	{
		Vulkan::LogVulkanResult("SelectPresentMode", res, "vkGetPhysicalDeviceSurfacePresentModesKHR failed: ");
		return false;
	}
	std::vector<VkPresentModeKHR> modes(mode_count);
	res = vkGetPhysicalDeviceSurfacePresentModesKHR(physical_device, surface, &mode_count, modes.data());
	if ((res != VK_SUCCESS && res != VK_INCOMPLETE) || mode_count == 0)
	{
		Vulkan::LogVulkanResult("SelectPresentMode", res, "vkGetPhysicalDeviceSurfacePresentModesKHR failed: ");
		return false;
	}
	// The second call may fill fewer entries than were counted. The unfilled ones are zero, which
	// is the value of VK_PRESENT_MODE_IMMEDIATE_KHR: with 4 counted and 3 filled, the leftover
	// entry would make immediate mode look supported.
	modes.resize(mode_count);
	const auto supported = [&modes](VkPresentModeKHR mode) { return std::find(modes.begin(), modes.end(), mode) != modes.end(); };

	switch (*vsync_mode)
	{
		case GSVSyncMode::Mailbox:
			if (supported(VK_PRESENT_MODE_MAILBOX_KHR))
			{
				*present_mode = VK_PRESENT_MODE_MAILBOX_KHR;
			}
			else
			{
				Console.Warning("Mailbox not supported for vsync-mailbox, using FIFO.");
				*present_mode = VK_PRESENT_MODE_FIFO_KHR;
				*vsync_mode = GSVSyncMode::FIFO;
			}
			break;

		case GSVSyncMode::FIFO:
			// Every surface supports it.
			*present_mode = VK_PRESENT_MODE_FIFO_KHR;
			break;

		// Tries immediate, then mailbox, then FIFO. On a surface that offers FIFO alone, the
		// caller gets FIFO in both outputs and so learns that vsync is on after all.
		case GSVSyncMode::Disabled:
		default:
			if (supported(VK_PRESENT_MODE_IMMEDIATE_KHR))
			{
				*present_mode = VK_PRESENT_MODE_IMMEDIATE_KHR;
			}
			else if (supported(VK_PRESENT_MODE_MAILBOX_KHR))
			{
				Console.Warning("Immediate not supported for vsync-disabled, using mailbox.");
				*present_mode = VK_PRESENT_MODE_MAILBOX_KHR;
				*vsync_mode = GSVSyncMode::Mailbox;
			}
			else
			{
				Console.Warning("Mailbox not supported for vsync-disabled, using FIFO.");
				*present_mode = VK_PRESENT_MODE_FIFO_KHR;
				*vsync_mode = GSVSyncMode::FIFO;
			}
			break;
	}
	return true;
}

std::unique_ptr<VKSwapChain> VKSwapChain::Create(
	const WindowInfo& wi, VkSurfaceKHR surface, VkPresentModeKHR present_mode, std::optional<bool> exclusive_fullscreen_control)
{
	// The constructor is private, so std::make_unique could not call it. From here on the object
	// owns the surface, and an early return destroys both.
	std::unique_ptr<VKSwapChain> swap_chain(new VKSwapChain(wi, surface, present_mode, exclusive_fullscreen_control));
	if (!swap_chain->CreateSwapChain())
		return {};
	return swap_chain;
}

VkFormat VKSwapChain::GetTextureFormat() const
{
	return m_images.empty() ? VK_FORMAT_UNDEFINED : m_images.front()->GetVkFormat();
}

// Expects an empty image list and null semaphores. An existing m_swap_chain is replaced. A failure
// can leave the old chain, a new chain, some textures or some semaphores behind, so the caller
// must clean up: Create does it through the destructor, the others through DestroySwapChainImages
// and DestroySwapChain.
bool VKSwapChain::CreateSwapChain()
{
	GSDeviceVK* const dev = Device();
	const VkPhysicalDevice physical_device = dev->GetPhysicalDevice();
	const VkDevice device = dev->GetDevice();

	const std::optional<VkSurfaceFormatKHR> surface_format = SelectSurfaceFormat(m_surface);
	if (!surface_format.has_value())
		return false;

	VkSurfaceCapabilitiesKHR caps{};
	VkResult res = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical_device, m_surface, &caps);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("CreateSwapChain", res, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR failed: ");
		return false;
	}

	// One more image in mailbox mode lets the newest frame replace a queued one without waiting.
	const u32 desired = (m_present_mode == VK_PRESENT_MODE_MAILBOX_KHR) ? 3u : 2u;
	// A maxImageCount of 0 means no upper limit. With a minimum of 2, mailbox mode gets 3 images
	// when the maximum is 0 but 2 when it is 2; a minimum of 4 gives 4 in either case.
	u32 image_count;
	if (caps.minImageCount > desired)
		image_count = caps.minImageCount;
	else
		image_count = (caps.maxImageCount != 0) ? std::min(desired, caps.maxImageCount) : desired;

	DevCon.WriteLn("%s",
		fmt::format("Creating a swap chain with {} images in present mode {}", image_count, PresentModeToString(m_present_mode))
			.c_str());

	// The surface's own extent wins over the stored window size: a resize to 800x600 on a surface
	// that reports 1024x768 yields 1024x768. A width of UINT32_MAX means that the surface takes
	// its size from the chain, and just then is the stored size used.
	VkExtent2D size = caps.currentExtent;
	if (size.width == UINT32_MAX)
	{
		size.width = m_window_info.surface_width;
		size.height = m_window_info.surface_height;
	}
	// Clamps to the surface's limits: with a range of 16 to 4096, a width of 8 becomes 16 and 5000
	// becomes 4096.
	size.width =
		(size.width < caps.minImageExtent.width) ? caps.minImageExtent.width : std::min(size.width, caps.maxImageExtent.width);
	size.height = (size.height < caps.minImageExtent.height) ? caps.minImageExtent.height
															 : std::min(size.height, caps.maxImageExtent.height);

	constexpr VkImageUsageFlags required_usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
	// Both bits must be present, hence the comparison with the whole mask rather than with zero.
	if ((caps.supportedUsageFlags & required_usage) != required_usage)
	{
		Console.Error("Vulkan: Swap chain does not support usage as color attachment");
		return false;
	}

	const GSDeviceVK::OptionalExtensions& oe = dev->GetOptionalExtensions();
	// The member is cleared before the old chain is destroyed, so no later failure can leave it
	// naming a dead handle.
	VkSwapchainKHR old_swap_chain = m_swap_chain;
	m_swap_chain = VK_NULL_HANDLE;
	if (old_swap_chain != VK_NULL_HANDLE && dev->GetVendorID() == 0x1002 && oe.vk_swapchain_maintenance1)
	{
		// This vendor's drivers misbehave when a chain is replaced while it still exists.
		vkDestroySwapchainKHR(device, old_swap_chain, nullptr);
		// Clearing the local handle keeps it out of info.oldSwapchain and skips the second destroy
		// after creation.
		old_swap_chain = VK_NULL_HANDLE;
	}

	VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
	info.surface = m_surface;
	info.minImageCount = image_count;
	info.imageFormat = surface_format->format;
	info.imageColorSpace = surface_format->colorSpace;
	info.imageExtent = size;
	info.imageArrayLayers = 1;
	info.imageUsage = required_usage;
	info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
	info.preTransform = (caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
																						   : caps.currentTransform;
	// Opaque is preferred, so the window's alpha is ignored when composited. Inherit is taken when
	// the surface offers it without opaque; if both are offered, opaque wins.
	info.compositeAlpha = ((caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) &&
							  !(caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR))
		? VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR
		: VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
	info.presentMode = m_present_mode;
	info.clipped = VK_TRUE;
	info.oldSwapchain = old_swap_chain;

	const std::array<u32, 2> queue_indices = {dev->GetGraphicsQueueFamilyIndex(), dev->GetPresentQueueFamilyIndex()};
	// Exclusive images would need an ownership transfer between two queue families; concurrent
	// sharing avoids that. Vulkan wants distinct families in the list, so it is filled in just
	// when they differ. The array must outlive the create call, because info points into it.
	if (queue_indices[0] != queue_indices[1])
	{
		info.imageSharingMode = VK_SHARING_MODE_CONCURRENT;
		info.queueFamilyIndexCount = 2;
		info.pQueueFamilyIndices = queue_indices.data();
	}

	VkSwapchainPresentModesCreateInfoEXT present_modes_info{VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_MODES_CREATE_INFO_EXT};
	// Names the single mode this chain will present with; SetPresentMode builds a new chain for
	// another. The structure is linked by address, so it has to stay in scope until
	// vkCreateSwapchainKHR returns.
	if (oe.vk_swapchain_maintenance1)
	{
		present_modes_info.presentModeCount = 1;
		present_modes_info.pPresentModes = &m_present_mode;
		Vulkan::AddPointerToChain(&info, &present_modes_info);
	}

	if (m_exclusive_fullscreen_control.has_value())
		Console.Error("Exclusive fullscreen control requested, but is not supported on this platform.");

	// The old chain is an input to this call, so it can be destroyed only afterwards.
	res = vkCreateSwapchainKHR(device, &info, nullptr, &m_swap_chain);
	// A replaced chain is retired either way: nothing presents from it again.
	if (old_swap_chain != VK_NULL_HANDLE)
		vkDestroySwapchainKHR(device, old_swap_chain, nullptr);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("CreateSwapChain", res, "vkCreateSwapchainKHR failed: ");
		m_swap_chain = VK_NULL_HANDLE;
		return false;
	}

	// Records the size actually used, which GetWidth and GetHeight then report, and never less
	// than 1.
	m_window_info.surface_width = std::max(size.width, 1u);
	m_window_info.surface_height = std::max(size.height, 1u);

	// The requested count was a minimum, so the driver may have made more images; the real number
	// has to be asked for.
	u32 count = 0;
	res = vkGetSwapchainImagesKHR(device, m_swap_chain, &count, nullptr);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("CreateSwapChain", res, "vkGetSwapchainImagesKHR failed: ");
		return false;
	}
	std::vector<VkImage> images(count);
	res = vkGetSwapchainImagesKHR(device, m_swap_chain, &count, images.data());
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("CreateSwapChain", res, "vkGetSwapchainImagesKHR failed: ");
		return false;
	}
	images.resize(count);

	m_images.reserve(count);
	for (const VkImage image : images)
	{
		// The texture format is RGBA8 whatever the surface uses, while the last argument carries
		// the real Vulkan format, which may order the channels differently.
		std::unique_ptr<GSTextureVK> texture = GSTextureVK::Adopt(image, UsageRenderTarget, GSTexture::Format::RGBA8,
			static_cast<int>(size.width), static_cast<int>(size.height), 1, surface_format->format);
		if (!texture)
			return false;
		m_images.push_back(std::move(texture));
	}
	m_current_image = 0;

	m_current_semaphore = 0;
	// If a pair fails, the pairs made before it stay for DestroySwapChainImages to free. The
	// failing pair is undone here and its handles set to null, so that cleanup meets only live or
	// null handles.
	for (ImageSemaphores& sema : m_semaphores)
	{
		const VkSemaphoreCreateInfo semaphore_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
		res = vkCreateSemaphore(device, &semaphore_info, nullptr, &sema.available_semaphore);
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("CreateSwapChain", res, "vkCreateSemaphore failed: ");
			sema.available_semaphore = VK_NULL_HANDLE;
			return false;
		}
		res = vkCreateSemaphore(device, &semaphore_info, nullptr, &sema.rendering_finished_semaphore);
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("CreateSwapChain", res, "vkCreateSemaphore failed: ");
			vkDestroySemaphore(device, sema.available_semaphore, nullptr);
			sema.available_semaphore = VK_NULL_HANDLE;
			sema.rendering_finished_semaphore = VK_NULL_HANDLE;
			return false;
		}
	}

	return true;
}

void VKSwapChain::DestroySwapChainImages()
{
	for (std::unique_ptr<GSTextureVK>& image : m_images)
	{
		// The callers waited for the GPU: nothing may still use the images.
		image->Destroy(false);
	}
	m_images.clear();

	const VkDevice device = Device() ? Device()->GetDevice() : VK_NULL_HANDLE;
	for (ImageSemaphores& sema : m_semaphores)
	{
		if (sema.rendering_finished_semaphore != VK_NULL_HANDLE)
			vkDestroySemaphore(device, sema.rendering_finished_semaphore, nullptr);
		if (sema.available_semaphore != VK_NULL_HANDLE)
			vkDestroySemaphore(device, sema.available_semaphore, nullptr);
		sema = {};
	}
	// A held result refers to an index into the images just dropped, so it goes with them.
	m_image_acquire_result.reset();
}

void VKSwapChain::DestroySwapChain()
{
	if (m_swap_chain == VK_NULL_HANDLE)
		return;
	vkDestroySwapchainKHR(Device()->GetDevice(), m_swap_chain, nullptr);
	m_swap_chain = VK_NULL_HANDLE;
}

void VKSwapChain::DestroySurface()
{
	if (m_surface == VK_NULL_HANDLE)
		return;
	DestroyVulkanSurface(Device()->GetInstance(), m_window_info, m_surface);
	m_surface = VK_NULL_HANDLE;
}

VkResult VKSwapChain::AcquireNextImage()
{
	if (m_image_acquire_result.has_value())
		return m_image_acquire_result.value();

	// This answer is not stored, so the next call tries again once a chain exists.
	if (m_swap_chain == VK_NULL_HANDLE)
		return VK_ERROR_SURFACE_LOST_KHR;

	// The index moves before the acquire, so the semaphore getters name this image's pair until
	// the next one. After creation the pairs are used in the order 1, 2, 3, 0.
	m_current_semaphore = (m_current_semaphore + 1) % NUM_SEMAPHORES;
	const VkResult res = vkAcquireNextImageKHR(Device()->GetDevice(), m_swap_chain, UINT64_MAX,
		m_semaphores[m_current_semaphore].available_semaphore, VK_NULL_HANDLE, &m_current_image);
	// Errors are held as well: after a failed acquire the same error comes back, without another
	// Vulkan call, until the result is reset.
	m_image_acquire_result = res;
	return res;
}

void VKSwapChain::ReleaseCurrentImage()
{
	if (!m_image_acquire_result.has_value())
		return;

	GSDeviceVK* const dev = Device();
	const GSDeviceVK::OptionalExtensions& oe = dev->GetOptionalExtensions();
	// A suboptimal acquire still hands over an image, so it is given back like a successful one.
	// Without the extension there is no call to return an image, and just the held result is
	// forgotten.
	if ((m_image_acquire_result.value() == VK_SUCCESS || m_image_acquire_result.value() == VK_SUBOPTIMAL_KHR) &&
		oe.vk_swapchain_maintenance1)
	{
		// An image may be released only when the GPU has finished all work that uses it.
		dev->WaitForGPUIdle();
		const VkReleaseSwapchainImagesInfoEXT info{
			VK_STRUCTURE_TYPE_RELEASE_SWAPCHAIN_IMAGES_INFO_EXT, nullptr, m_swap_chain, 1, &m_current_image};
		// The KHR and EXT entry points take the same arguments, so one pointer type serves both. A
		// null pointer is reported below as a missing extension.
		const PFN_vkReleaseSwapchainImagesEXT release = oe.vk_khr_swapchain_maintenance1
			? reinterpret_cast<PFN_vkReleaseSwapchainImagesEXT>(vkReleaseSwapchainImagesKHR)
			: vkReleaseSwapchainImagesEXT;
		const VkResult res = release ? release(dev->GetDevice(), &info) : VK_ERROR_EXTENSION_NOT_PRESENT;
		if (res != VK_SUCCESS)
			Vulkan::LogVulkanResult("ReleaseCurrentImage", res, "vkReleaseSwapchainImages() failed: ");
	}

	m_image_acquire_result.reset();
}

bool VKSwapChain::ResizeSwapChain(u32 new_width, u32 new_height, float new_scale)
{
	// Must come before the images are dropped: that step resets the acquire result, and without it
	// nothing would be released.
	ReleaseCurrentImage();
	DestroySwapChainImages();

	// One zero is enough to keep both stored values: 1280x0 changes neither.
	if (new_width != 0 && new_height != 0)
	{
		m_window_info.surface_width = new_width;
		m_window_info.surface_height = new_height;
	}
	m_window_info.surface_scale = new_scale;

	return RecreateSwapChainOrForgetSize();
}

bool VKSwapChain::RecreateSwapChainOrForgetSize()
{
	if (CreateSwapChain())
		return true;
	// The failed attempt may have left textures, semaphores or a chain. The surface is kept, so a
	// later resize can try again.
	DestroySwapChainImages();
	DestroySwapChain();
	m_window_info.surface_width = 0;
	m_window_info.surface_height = 0;
	return false;
}

bool VKSwapChain::SetPresentMode(VkPresentModeKHR present_mode)
{
	if (m_present_mode == present_mode)
		return true;

	// Stored first because CreateSwapChain reads it; it stays changed even if the rebuild fails.
	m_present_mode = present_mode;
	Console.WriteLn("Recreating swap chain to change present mode.");

	ReleaseCurrentImage();
	DestroySwapChainImages();
	return RecreateSwapChainOrForgetSize();
}

bool VKSwapChain::RecreateSurface(const WindowInfo& new_wi)
{
	GSDeviceVK* const dev = Device();

	// A chain is bound to its surface, so it cannot be carried over to the new one and goes before
	// the old surface does.
	DestroySwapChainImages();
	DestroySwapChain();
	DestroySurface();

	m_window_info = new_wi;
	m_surface = CreateVulkanSurface(dev->GetInstance(), dev->GetPhysicalDevice(), m_window_info);
	if (m_surface == VK_NULL_HANDLE)
		return false;

	// Support for presenting depends on the pair of queue family and surface, so it is asked again
	// for the new one. On failure the new surface stays in m_surface until DestroySurface runs.
	VkBool32 present_supported = VK_TRUE;
	const VkResult res = vkGetPhysicalDeviceSurfaceSupportKHR(
		dev->GetPhysicalDevice(), dev->GetPresentQueueFamilyIndex(), m_surface, &present_supported);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("RecreateSurface", res, "vkGetPhysicalDeviceSurfaceSupportKHR failed: ");
		return false;
	}
	// The present queue was chosen for the first surface; one it cannot present to leaves the device
	// without a swap chain rather than ending the program.
	if (!present_supported)
	{
		Console.Error("Recreated surface does not support presenting.");
		return false;
	}

	// Unlike RecreateSwapChainOrForgetSize, a failure here keeps the window size.
	if (!CreateSwapChain())
	{
		DestroySwapChainImages();
		DestroySwapChain();
		return false;
	}
	return true;
}
