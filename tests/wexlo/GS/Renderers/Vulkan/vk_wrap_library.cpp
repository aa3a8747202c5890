// A Vulkan library for tests: exports the module commands the device loads, forwards everything to
// the system loader, and answers the queries vk_wrap_control.h names as the control block says.
#include "vk_wrap_control.h"

// Only the create info of the X11 surface is named; its X types are opaque here.
typedef struct _XDisplay Display;
// These must come before vulkan_xlib.h, whose declarations use the names. The ids are unsigned
// long as in Xlib, so the create info has the same layout as in a caller built with the real X
// headers.
typedef unsigned long XID;
typedef XID Window;
typedef unsigned long VisualID;
#include <vulkan/vulkan_xlib.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

	// All zero at the start, which means no override: calls go through until a test writes the
	// block. The counters in it run on until the test clears them.
	VkWrapControl s_control{};

	void* SystemLoader()
	{
		// Opened once and never closed, and a failure is remembered too. RTLD_LOCAL keeps the
		// system loader's symbols out of the global scope, where they would share names with the
		// commands exported below.
		static void* handle = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
		return handle;
	}

	// Finds a command among the system loader's exported symbols, which needs no instance. The
	// result is null when the loader did not open or lacks the symbol.
	template <typename T>
	T Module(const char* name)
	{
		return reinterpret_cast<T>(SystemLoader() ? dlsym(SystemLoader(), name) : nullptr);
	}

	// The instance created last through this library. Real resolves commands against it, so the
	// wrappers that use Real work only between vkCreateInstance and vkDestroyInstance.
	VkInstance s_instance = VK_NULL_HANDLE;

	// Only the lookup function is cached. The command itself is resolved on each call against the
	// current instance, so a pointer from an instance already destroyed is not used again when a
	// test makes a new one.
	template <typename T>
	T Real(const char* name)
	{
		static const auto gipa = Module<PFN_vkGetInstanceProcAddr>("vkGetInstanceProcAddr");
		return reinterpret_cast<T>(gipa(s_instance, name));
	}

	// Fake GPUs are addresses of this array; only the wrapped queries ever see them.
	struct FakeGPUStorage
	{
		int index;
	};
	// Only the address of an element serves as a handle. The array has one element for each slot
	// of the control block, so fake_gpu_count must not exceed MAX_FAKE_GPUS.
	FakeGPUStorage s_fake_storage[VkWrapControl::MAX_FAKE_GPUS] = {{0}, {1}, {2}, {3}};

	// Tells the two kinds of handle apart by address: a match gives the block's entry with the
	// same index, and null means a real GPU.
	const VkWrapFakeGPU* Fake(VkPhysicalDevice device)
	{
		for (int i = 0; i < s_control.fake_gpu_count; i++)
		{
			if (reinterpret_cast<void*>(device) == &s_fake_storage[i])
				return &s_control.fake_gpus[i];
		}
		return nullptr;
	}

	// Asks the system loader directly, so hide_real_gpus has no effect here, and a fake GPU can
	// borrow from a real one that is hidden from the caller.
	std::vector<VkPhysicalDevice> RealGPUs()
	{
		uint32_t count = 0;
		const auto enumerate = Real<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices");
		enumerate(s_instance, &count, nullptr);
		std::vector<VkPhysicalDevice> gpus(count);
		enumerate(s_instance, &count, gpus.data());
		// The second call writes the number it really filled in, which can be lower than the first
		// answer.
		gpus.resize(count);
		return gpus;
	}

	// Vulkan's extensible structures all start with sType and pNext, so any of them can be walked
	// as VkBaseOutStructure. The result points into the caller's own structure, so what a wrapper
	// writes there reaches the caller; it is null if the type is not chained.
	template <typename T>
	T* FindInChain(void* head, VkStructureType type)
	{
		for (auto* s = static_cast<VkBaseOutStructure*>(head); s; s = s->pNext)
		{
			if (s->sType == type)
				return reinterpret_cast<T*>(s);
		}
		return nullptr;
	}

	// Lists the real GPUs first and the fakes after them, and keeps Vulkan's two-call protocol.
	// With two real GPUs and one fake, a null array reports 3; an array with room for 2 gets the
	// real ones and VK_INCOMPLETE.
	VKAPI_ATTR VkResult VKAPI_CALL WrapEnumeratePhysicalDevices(VkInstance, uint32_t* count, VkPhysicalDevice* devices)
	{
		std::vector<VkPhysicalDevice> all;
		if (!s_control.hide_real_gpus)
			all = RealGPUs();
		for (int i = 0; i < s_control.fake_gpu_count; i++)
			all.push_back(reinterpret_cast<VkPhysicalDevice>(&s_fake_storage[i]));
		if (!devices)
		{
			*count = static_cast<uint32_t>(all.size());
			return VK_SUCCESS;
		}
		const uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(all.size()));
		std::copy_n(all.begin(), n, devices);
		*count = n;
		return n < all.size() ? VK_INCOMPLETE : VK_SUCCESS;
	}

	VKAPI_ATTR void VKAPI_CALL WrapGetPhysicalDeviceProperties(VkPhysicalDevice device, VkPhysicalDeviceProperties* props)
	{
		const auto real = Real<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties");
		if (const VkWrapFakeGPU* fake = Fake(device))
		{
			// The first real GPU supplies all the other properties, such as limits and type. At
			// least one must exist, since at(0) throws on an empty list.
			real(RealGPUs().at(0), props);
			// strncpy fills the rest with zeros, so no tail of the real name shows behind a
			// shorter one.
			std::strncpy(props->deviceName, fake->name, sizeof(props->deviceName) - 1);
			props->apiVersion = fake->api_version;
			return;
		}
		real(device, props);
	}

	VKAPI_ATTR VkResult VKAPI_CALL WrapEnumerateDeviceExtensionProperties(
		VkPhysicalDevice device, const char* layer, uint32_t* count, VkExtensionProperties* props)
	{
		const auto real = Real<PFN_vkEnumerateDeviceExtensionProperties>("vkEnumerateDeviceExtensionProperties");
		const VkWrapFakeGPU* fake = Fake(device);
		// With nothing to change, the driver answers directly and the list is not copied.
		if (!fake && s_control.hidden_device_extension[0] == '\0')
			return real(device, layer, count, props);
		const VkPhysicalDevice first = fake ? RealGPUs().at(0) : device;
		uint32_t n = 0;
		real(first, layer, &n, nullptr);
		std::vector<VkExtensionProperties> list(n);
		real(first, layer, &n, list.data());
		list.resize(n);
		// Also applies to a fake GPU, because its list is the one borrowed from the first real
		// GPU.
		if (s_control.hidden_device_extension[0] != '\0')
			list.erase(std::remove_if(list.begin(), list.end(),
						   [](const VkExtensionProperties& e)
						   { return std::strcmp(e.extensionName, s_control.hidden_device_extension) == 0; }),
				list.end());
		if (fake && fake->without_push_descriptor)
			list.erase(std::remove_if(list.begin(), list.end(),
						   [](const VkExtensionProperties& e)
						   { return std::strcmp(e.extensionName, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME) == 0; }),
				list.end());
		// The count is taken after both filters, so it agrees with what the second call copies
		// out.
		if (!props)
		{
			*count = static_cast<uint32_t>(list.size());
			return VK_SUCCESS;
		}
		const uint32_t copied = std::min<uint32_t>(*count, static_cast<uint32_t>(list.size()));
		std::copy_n(list.begin(), copied, props);
		*count = copied;
		return copied < list.size() ? VK_INCOMPLETE : VK_SUCCESS;
	}

	VKAPI_ATTR void VKAPI_CALL WrapGetPhysicalDeviceProperties2(VkPhysicalDevice device, VkPhysicalDeviceProperties2* props)
	{
		// The driver must fill the chain first, or it would overwrite the limit set below. A
		// caller that did not chain the push-descriptor structure sees no change.
		Real<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2")(device, props);
		if (s_control.max_push_descriptors != 0)
		{
			if (auto* push = FindInChain<VkPhysicalDevicePushDescriptorPropertiesKHR>(
					props, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR))
				push->maxPushDescriptors = s_control.max_push_descriptors;
		}
	}

	VKAPI_ATTR void VKAPI_CALL WrapGetPhysicalDeviceFeatures2(VkPhysicalDevice device, VkPhysicalDeviceFeatures2* features)
	{
		Real<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(device, features);
		// Changed after the driver's answer, for the same reason as in the properties query; the
		// other line-rasterization features stay as reported.
		if (s_control.without_bresenham_lines)
		{
			if (auto* lines = FindInChain<VkPhysicalDeviceLineRasterizationFeaturesEXT>(
					features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT))
				lines->bresenhamLines = VK_FALSE;
		}
	}

	VKAPI_ATTR void VKAPI_CALL WrapGetPhysicalDeviceFormatProperties(
		VkPhysicalDevice device, VkFormat format, VkFormatProperties* props)
	{
		Real<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(device, format, props);
		// The two slots work independently, and a zero mask marks an unused one. Only the named
		// bits go: features 0x181 with 0x80 stripped become 0x101. Linear-tiling and buffer
		// features are left alone.
		for (int i = 0; i < 2; i++)
		{
			if (s_control.stripped_features[i] != 0 && s_control.stripped_formats[i] == format)
				props->optimalTilingFeatures &= ~s_control.stripped_features[i];
		}
	}

	VKAPI_ATTR VkResult VKAPI_CALL WrapCreateDevice(
		VkPhysicalDevice device, const VkDeviceCreateInfo* info, const VkAllocationCallbacks* allocator, VkDevice* out)
	{
		// Returns before the driver is called, so no device exists and the output handle is not
		// written.
		if (s_control.fail_create_device)
			return VK_ERROR_INITIALIZATION_FAILED;
		// As a driver does, a feature the queries denied is refused.
		if (s_control.without_bresenham_lines)
		{
			// The cast only lets the shared chain walk accept a const structure; nothing is
			// written through it.
			if (auto* lines = FindInChain<VkPhysicalDeviceLineRasterizationFeaturesEXT>(
					const_cast<VkDeviceCreateInfo*>(info), VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT);
				lines && lines->bresenhamLines)
				return VK_ERROR_FEATURE_NOT_PRESENT;
		}
		return Real<PFN_vkCreateDevice>("vkCreateDevice")(device, info, allocator, out);
	}

	// WrapGetDeviceProcAddr stores the driver's function here just before it hands out the
	// matching wrapper, so a wrapper obtained that way always has one to call. There is one slot
	// for the whole process, so the latest lookup decides.
	PFN_vkCreateDescriptorSetLayout s_real_create_set_layout;
	PFN_vkCreatePipelineLayout s_real_create_pipeline_layout;

	// Printed before forwarding, so the line appears even if the driver refuses the layout. Types
	// are decimal and stages hexadecimal: binding 0 with a combined image sampler for the fragment
	// stage prints b=0:1:10.
	VKAPI_ATTR VkResult VKAPI_CALL WrapCreateDescriptorSetLayout(VkDevice device, const VkDescriptorSetLayoutCreateInfo* info,
		const VkAllocationCallbacks* allocator, VkDescriptorSetLayout* out)
	{
		std::fprintf(
			stderr, "WRAP SET LAYOUT push=%d", (info->flags & VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR) ? 1 : 0);
		for (uint32_t i = 0; i < info->bindingCount; i++)
			std::fprintf(stderr, " b=%u:%d:%x", info->pBindings[i].binding, info->pBindings[i].descriptorType,
				info->pBindings[i].stageFlags);
		std::fprintf(stderr, "\n");
		return s_real_create_set_layout(device, info, allocator, out);
	}

	// Each push-constant range prints its stages in hexadecimal, then offset and size in bytes: 16
	// bytes at offset 0 for the vertex stage give push=1:0:16.
	VKAPI_ATTR VkResult VKAPI_CALL WrapCreatePipelineLayout(
		VkDevice device, const VkPipelineLayoutCreateInfo* info, const VkAllocationCallbacks* allocator, VkPipelineLayout* out)
	{
		std::fprintf(stderr, "WRAP PIPELINE LAYOUT sets=%u", info->setLayoutCount);
		for (uint32_t i = 0; i < info->pushConstantRangeCount; i++)
			std::fprintf(stderr, " push=%x:%u:%u", info->pPushConstantRanges[i].stageFlags, info->pPushConstantRanges[i].offset,
				info->pPushConstantRanges[i].size);
		std::fprintf(stderr, "\n");
		return s_real_create_pipeline_layout(device, info, allocator, out);
	}

	PFN_vkCreateGraphicsPipelines s_real_create_graphics_pipelines;
	PFN_vkCmdPipelineBarrier s_real_pipeline_barrier;

	VKAPI_ATTR VkResult VKAPI_CALL WrapCreateGraphicsPipelines(VkDevice device, VkPipelineCache cache, uint32_t count,
		const VkGraphicsPipelineCreateInfo* infos, const VkAllocationCallbacks* allocator, VkPipeline* out)
	{
		for (uint32_t i = 0; i < count; i++)
		{
			const VkGraphicsPipelineCreateInfo& ci = infos[i];
			// Stays null when the pipeline has no blend state or no colour attachments, and the
			// line then shows zeros for the mask and the blend switch.
			const VkPipelineColorBlendAttachmentState* a =
				(ci.pColorBlendState && ci.pColorBlendState->attachmentCount) ? &ci.pColorBlendState->pAttachments[0] : nullptr;
			std::fprintf(stderr, "WRAP PIPELINE mask=%x blend=%d depth=%d stencil=%d\n", a ? a->colorWriteMask : 0u,
				a ? static_cast<int>(a->blendEnable) : 0,
				ci.pDepthStencilState ? static_cast<int>(ci.pDepthStencilState->depthTestEnable) : 0,
				ci.pDepthStencilState ? static_cast<int>(ci.pDepthStencilState->stencilTestEnable) : 0);
		}
		return s_real_create_graphics_pipelines(device, cache, count, infos, allocator, out);
	}

	// Prints one line per image barrier and none for memory or buffer barriers. Layouts are
	// decimal and access masks hexadecimal: going from undefined to transfer destination for a
	// copy prints old=0 new=7 src=0 dst=1000.
	VKAPI_ATTR void VKAPI_CALL WrapCmdPipelineBarrier(VkCommandBuffer cmd, VkPipelineStageFlags src_stages,
		VkPipelineStageFlags dst_stages, VkDependencyFlags flags, uint32_t memory_count, const VkMemoryBarrier* memory,
		uint32_t buffer_count, const VkBufferMemoryBarrier* buffers, uint32_t image_count, const VkImageMemoryBarrier* images)
	{
		for (uint32_t i = 0; i < image_count; i++)
			std::fprintf(stderr, "WRAP IMAGE BARRIER old=%d new=%d src=%x dst=%x\n", images[i].oldLayout, images[i].newLayout,
				images[i].srcAccessMask, images[i].dstAccessMask);
		s_real_pipeline_barrier(
			cmd, src_stages, dst_stages, flags, memory_count, memory, buffer_count, buffers, image_count, images);
	}

	VKAPI_ATTR VkResult VKAPI_CALL WrapGetSurfacePresentModes(
		VkPhysicalDevice device, VkSurfaceKHR surface, uint32_t* count, VkPresentModeKHR* modes)
	{
		if (!s_control.override_present_modes)
			return Real<PFN_vkGetPhysicalDeviceSurfacePresentModesKHR>("vkGetPhysicalDeviceSurfacePresentModesKHR")(
				device, surface, count, modes);
		if (!modes)
		{
			*count = s_control.present_mode_count;
			return VK_SUCCESS;
		}
		// The count set by the test must fit the eight entries of present_modes. With two modes
		// set and room for one, the first is copied and VK_INCOMPLETE returned.
		const uint32_t n = std::min(*count, s_control.present_mode_count);
		std::copy_n(s_control.present_modes, n, modes);
		*count = n;
		return n < s_control.present_mode_count ? VK_INCOMPLETE : VK_SUCCESS;
	}

	VKAPI_ATTR VkResult VKAPI_CALL WrapGetSurfaceFormats(
		VkPhysicalDevice device, VkSurfaceKHR surface, uint32_t* count, VkSurfaceFormatKHR* formats)
	{
		const auto real = Real<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>("vkGetPhysicalDeviceSurfaceFormatsKHR");
		// Zero is VK_FORMAT_UNDEFINED, so a cleared block leaves the driver's list as it is.
		if (s_control.first_surface_format == VK_FORMAT_UNDEFINED)
			return real(device, surface, count, formats);
		uint32_t n = 0;
		real(device, surface, &n, nullptr);
		std::vector<VkSurfaceFormatKHR> list(n);
		real(device, surface, &n, list.data());
		list.resize(n);
		// Added in front without removing anything, so a format the driver also lists appears
		// twice and the count grows by one.
		list.insert(list.begin(), VkSurfaceFormatKHR{s_control.first_surface_format, s_control.first_surface_color_space});
		if (!formats)
		{
			*count = static_cast<uint32_t>(list.size());
			return VK_SUCCESS;
		}
		const uint32_t copied = std::min<uint32_t>(*count, static_cast<uint32_t>(list.size()));
		std::copy_n(list.begin(), copied, formats);
		*count = copied;
		return copied < list.size() ? VK_INCOMPLETE : VK_SUCCESS;
	}

	VKAPI_ATTR VkResult VKAPI_CALL WrapGetSurfaceCapabilities(
		VkPhysicalDevice device, VkSurfaceKHR surface, VkSurfaceCapabilitiesKHR* caps)
	{
		const VkResult res = Real<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>("vkGetPhysicalDeviceSurfaceCapabilitiesKHR")(
			device, surface, caps);
		// The overrides need the driver's answer as a base, so a failure is passed on with nothing
		// changed.
		if (res != VK_SUCCESS)
			return res;
		if (s_control.min_image_count)
			caps->minImageCount = s_control.min_image_count;
		// Zero is a real answer for the maximum, meaning no upper limit, so it has a switch of its
		// own instead of counting as not set.
		if (s_control.override_max_image_count)
			caps->maxImageCount = s_control.max_image_count;
		if (s_control.undefined_current_extent)
			caps->currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
		// Only the width is tested, but both dimensions are replaced: a test has to set a non-zero
		// width along with the height. The maximum below works the same way.
		if (s_control.min_image_extent.width)
			caps->minImageExtent = s_control.min_image_extent;
		if (s_control.max_image_extent.width)
			caps->maxImageExtent = s_control.max_image_extent;
		return res;
	}

	VKAPI_ATTR VkResult VKAPI_CALL WrapCreateXlibSurface(VkInstance instance, const VkXlibSurfaceCreateInfoKHR* info,
		const VkAllocationCallbacks* allocator, VkSurfaceKHR* surface)
	{
		const VkResult res = Real<PFN_vkCreateXlibSurfaceKHR>("vkCreateXlibSurfaceKHR")(instance, info, allocator, surface);
		// Failed attempts are not counted.
		if (res == VK_SUCCESS)
			s_control.surfaces_created++;
		return res;
	}

	// Filled by WrapGetDeviceProcAddr, like the layout pointers above, when the device's commands
	// are looked up.
	PFN_vkCreateSwapchainKHR s_real_create_swapchain;
	PFN_vkAcquireNextImageKHR s_real_acquire;
	PFN_vkQueuePresentKHR s_real_present;
	PFN_vkQueueSubmit s_real_submit;

	VKAPI_ATTR VkResult VKAPI_CALL WrapCreateSwapchain(
		VkDevice device, const VkSwapchainCreateInfoKHR* info, const VkAllocationCallbacks* allocator, VkSwapchainKHR* out)
	{
		// The request is noted before any failure is forced, so a test can inspect a refused
		// creation as well. The image count is the minimum asked for, not the number of images the
		// driver makes.
		s_control.last_swap_chain_image_count = info->minImageCount;
		s_control.last_swap_chain_extent = info->imageExtent;
		s_control.last_swap_chain_format = info->imageFormat;
		s_control.last_swap_chain_color_space = info->imageColorSpace;
		s_control.last_swap_chain_present_mode = info->presentMode;
		s_control.last_swap_chain_had_old = info->oldSwapchain != VK_NULL_HANDLE;
		// Counts down once per call: set to 2, the next two creations fail without reaching the
		// driver and the third goes through.
		if (s_control.fail_swap_chain_creations > 0)
		{
			s_control.fail_swap_chain_creations--;
			return VK_ERROR_INITIALIZATION_FAILED;
		}
		const VkResult res = s_real_create_swapchain(device, info, allocator, out);
		if (res == VK_SUCCESS)
			s_control.swap_chains_created++;
		return res;
	}

	VKAPI_ATTR VkResult VKAPI_CALL WrapAcquireNextImage(
		VkDevice device, VkSwapchainKHR swapchain, uint64_t timeout, VkSemaphore semaphore, VkFence fence, uint32_t* index)
	{
		s_control.acquire_calls++;
		// A forced result acquires nothing: the image index is not written, and neither the
		// semaphore nor the fence will be signalled.
		if (s_control.acquire_result_count > 0)
		{
			const VkResult res = s_control.acquire_results[0];
			// Moves the queue up by one. With two results queued, the first is returned, the
			// second moves to slot 0 and the count falls to 1. The last slot keeps its old value,
			// which the count rules out.
			std::copy(s_control.acquire_results + 1, s_control.acquire_results + 4, s_control.acquire_results);
			s_control.acquire_result_count--;
			return res;
		}
		return s_real_acquire(device, swapchain, timeout, semaphore, fence, index);
	}

	VKAPI_ATTR VkResult VKAPI_CALL WrapQueuePresent(VkQueue queue, const VkPresentInfoKHR* info)
	{
		s_control.present_calls++;
		// The real presentation comes first, so its semaphores are waited on and the image goes
		// back to the swap chain; the forced result then replaces the answer once.
		const VkResult res = s_real_present(queue, info);
		if (s_control.next_present_result != VK_SUCCESS)
		{
			const VkResult forced = s_control.next_present_result;
			s_control.next_present_result = VK_SUCCESS;
			return forced;
		}
		return res;
	}

	VKAPI_ATTR VkResult VKAPI_CALL WrapQueueSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits, VkFence fence)
	{
		// Clears the switch before returning, so just one submission fails. Nothing reaches the
		// queue, so the fence passed in is not signalled by this call.
		if (s_control.fail_next_queue_submit)
		{
			s_control.fail_next_queue_submit = false;
			return VK_ERROR_DEVICE_LOST;
		}
		return s_real_submit(queue, count, submits, fence);
	}

	// Commands looked up through this function get their wrappers here. The swap-chain, acquire,
	// present and submit wrappers are always handed out and read the block on each call; the
	// printing ones are chosen at lookup, so a test must set those switches before the device's
	// functions are loaded.
	VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL WrapGetDeviceProcAddr(VkDevice device, const char* name)
	{
		const auto real = Real<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr");
		struct Hooked
		{
			const char* name;
			PFN_vkVoidFunction* real;
			PFN_vkVoidFunction wrapper;
		};
		const Hooked hooked[] = {
			{"vkCreateSwapchainKHR", reinterpret_cast<PFN_vkVoidFunction*>(&s_real_create_swapchain),
				reinterpret_cast<PFN_vkVoidFunction>(&WrapCreateSwapchain)},
			{"vkAcquireNextImageKHR", reinterpret_cast<PFN_vkVoidFunction*>(&s_real_acquire),
				reinterpret_cast<PFN_vkVoidFunction>(&WrapAcquireNextImage)},
			{"vkQueuePresentKHR", reinterpret_cast<PFN_vkVoidFunction*>(&s_real_present),
				reinterpret_cast<PFN_vkVoidFunction>(&WrapQueuePresent)},
			{"vkQueueSubmit", reinterpret_cast<PFN_vkVoidFunction*>(&s_real_submit),
				reinterpret_cast<PFN_vkVoidFunction>(&WrapQueueSubmit)},
		};
		for (const Hooked& h : hooked)
		{
			if (std::strcmp(name, h.name) == 0)
			{
				*h.real = real(device, name);
				// A command the driver does not offer stays null, so the caller sees it as absent
				// instead of getting a wrapper with nothing behind it.
				return *h.real ? h.wrapper : nullptr;
			}
		}
		if (s_control.print_pipelines && std::strcmp(name, "vkCreateGraphicsPipelines") == 0)
		{
			s_real_create_graphics_pipelines = reinterpret_cast<PFN_vkCreateGraphicsPipelines>(real(device, name));
			return reinterpret_cast<PFN_vkVoidFunction>(&WrapCreateGraphicsPipelines);
		}
		if (s_control.print_image_barriers && std::strcmp(name, "vkCmdPipelineBarrier") == 0)
		{
			s_real_pipeline_barrier = reinterpret_cast<PFN_vkCmdPipelineBarrier>(real(device, name));
			return reinterpret_cast<PFN_vkVoidFunction>(&WrapCmdPipelineBarrier);
		}
		if (s_control.print_layouts)
		{
			if (std::strcmp(name, "vkCreateDescriptorSetLayout") == 0)
			{
				s_real_create_set_layout = reinterpret_cast<PFN_vkCreateDescriptorSetLayout>(real(device, name));
				return reinterpret_cast<PFN_vkVoidFunction>(&WrapCreateDescriptorSetLayout);
			}
			if (std::strcmp(name, "vkCreatePipelineLayout") == 0)
			{
				s_real_create_pipeline_layout = reinterpret_cast<PFN_vkCreatePipelineLayout>(real(device, name));
				return reinterpret_cast<PFN_vkVoidFunction>(&WrapCreatePipelineLayout);
			}
		}
		// Everything else is the driver's own function and bypasses this library from then on.
		return real(device, name);
	}

} // namespace

// C linkage keeps the names plain for dlsym, and the default visibility exports them even if the
// build hides symbols.
extern "C"
{
	// Returns the live block, not a copy: a write takes effect on the next call that reads it. The
	// pointer is good only while the library stays loaded.
	__attribute__((visibility("default"))) VkWrapControl* vk_wrap_control()
	{
		return &s_control;
	}

	__attribute__((visibility("default"))) VKAPI_ATTR VkResult VKAPI_CALL vkCreateInstance(
		const VkInstanceCreateInfo* info, const VkAllocationCallbacks* allocator, VkInstance* instance)
	{
		// Fails before the system loader is asked, so s_instance keeps its old value and the
		// output handle is not written.
		if (s_control.fail_create_instance)
			return VK_ERROR_INCOMPATIBLE_DRIVER;
		const VkResult res = Module<PFN_vkCreateInstance>("vkCreateInstance")(info, allocator, instance);
		// From here on Real resolves against this instance. A second creation replaces it, so the
		// wrappers serve one instance at a time.
		if (res == VK_SUCCESS)
			s_instance = *instance;
		return res;
	}

	__attribute__((visibility("default"))) VKAPI_ATTR void VKAPI_CALL vkDestroyInstance(
		VkInstance instance, const VkAllocationCallbacks* allocator)
	{
		Module<PFN_vkDestroyInstance>("vkDestroyInstance")(instance, allocator);
		// Forgets only the current instance; destroying an older one leaves the newer one in use.
		if (instance == s_instance)
			s_instance = VK_NULL_HANDLE;
	}

	__attribute__((visibility("default"))) VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceExtensionProperties(
		const char* layer, uint32_t* count, VkExtensionProperties* props)
	{
		// Called before any instance exists, so it goes to the exported symbol through Module and
		// does not depend on s_instance. The two commands below do the same.
		return Module<PFN_vkEnumerateInstanceExtensionProperties>("vkEnumerateInstanceExtensionProperties")(layer, count, props);
	}

	__attribute__((visibility("default"))) VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceLayerProperties(
		uint32_t* count, VkLayerProperties* props)
	{
		return Module<PFN_vkEnumerateInstanceLayerProperties>("vkEnumerateInstanceLayerProperties")(count, props);
	}

	__attribute__((visibility("default"))) VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceVersion(uint32_t* version)
	{
		return Module<PFN_vkEnumerateInstanceVersion>("vkEnumerateInstanceVersion")(version);
	}

	// The order matters: a hidden command is refused first, even one wrapped here, then the table
	// is searched, and what is left goes to the system loader.
	__attribute__((visibility("default"))) VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(
		VkInstance instance, const char* name)
	{
		if (s_control.hidden_instance_command[0] != '\0' && std::strcmp(name, s_control.hidden_instance_command) == 0)
			return nullptr;
		struct Wrapped
		{
			const char* name;
			PFN_vkVoidFunction function;
		};
		// The lookup function lists itself, so a caller that asks for it by name stays with this
		// library. The vkGetDeviceProcAddr entry is what leads device commands to their wrappers.
		static const Wrapped wrapped[] = {
			{"vkGetInstanceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(&vkGetInstanceProcAddr)},
			{"vkEnumeratePhysicalDevices", reinterpret_cast<PFN_vkVoidFunction>(&WrapEnumeratePhysicalDevices)},
			{"vkGetPhysicalDeviceProperties", reinterpret_cast<PFN_vkVoidFunction>(&WrapGetPhysicalDeviceProperties)},
			{"vkGetPhysicalDeviceProperties2", reinterpret_cast<PFN_vkVoidFunction>(&WrapGetPhysicalDeviceProperties2)},
			{"vkGetPhysicalDeviceFeatures2", reinterpret_cast<PFN_vkVoidFunction>(&WrapGetPhysicalDeviceFeatures2)},
			{"vkEnumerateDeviceExtensionProperties",
				reinterpret_cast<PFN_vkVoidFunction>(&WrapEnumerateDeviceExtensionProperties)},
			{"vkGetPhysicalDeviceFormatProperties", reinterpret_cast<PFN_vkVoidFunction>(&WrapGetPhysicalDeviceFormatProperties)},
			{"vkCreateDevice", reinterpret_cast<PFN_vkVoidFunction>(&WrapCreateDevice)},
			{"vkGetDeviceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(&WrapGetDeviceProcAddr)},
			{"vkGetPhysicalDeviceSurfacePresentModesKHR", reinterpret_cast<PFN_vkVoidFunction>(&WrapGetSurfacePresentModes)},
			{"vkGetPhysicalDeviceSurfaceFormatsKHR", reinterpret_cast<PFN_vkVoidFunction>(&WrapGetSurfaceFormats)},
			{"vkGetPhysicalDeviceSurfaceCapabilitiesKHR", reinterpret_cast<PFN_vkVoidFunction>(&WrapGetSurfaceCapabilities)},
			{"vkCreateXlibSurfaceKHR", reinterpret_cast<PFN_vkVoidFunction>(&WrapCreateXlibSurface)},
		};
		for (const Wrapped& w : wrapped)
		{
			if (std::strcmp(name, w.name) == 0)
				return w.function;
		}
		// Uses the caller's instance, not s_instance, so a null instance still finds the global
		// commands.
		return Module<PFN_vkGetInstanceProcAddr>("vkGetInstanceProcAddr")(instance, name);
	}

} // extern "C"
