// The Vulkan library loaded at run time: one global pointer per Vulkan command the library uses, named
// as the command, filled in three stages (module, instance, device), and the helpers every Vulkan
// unit shares (result names, failure lines, pNext chains).
//
// On this platform the default library is the system loader, libvulkan.so.1
// (DynamicLibrary::GetVersionedFilename("vulkan", 1, -1)); LIBVULKAN_PATH names another file. The
// window surface is an X11 one, so the optional surface-creation command is vkCreateXlibSurfaceKHR.
//
// Every Vulkan call of this library goes through these pointers, so a test can put a wrapper in any
// of them. Nothing here may be included together with Vulkan's prototypes.
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan_core.h>

// The X11 types the Xlib surface's create info names, declared as Xlib declares them, so that
// Xlib's macros (None, Always, Bool, ...) stay out of every unit that talks to Vulkan.
typedef struct _XDisplay Display;
typedef unsigned long XID;
typedef XID Window;
typedef unsigned long VisualID;
#include <vulkan/vulkan_xlib.h>

#ifndef VK_KHR_swapchain_maintenance1
// Newer than the installed headers; its release info is the same structure as the EXT command's.
typedef VkResult(VKAPI_PTR* PFN_vkReleaseSwapchainImagesKHR)(
	VkDevice device, const VkReleaseSwapchainImagesInfoEXT* pReleaseInfo);
#endif

class Error;

// The pointers' link names carry a prefix: the bridge also holds the Metal stand-in, which links the
// system loader and calls the loader's exported functions of these very names.
#define VULKAN_MODULE_ENTRY_POINT(name, required) extern PFN_##name name __asm__("wexlo_vk_" #name);
#define VULKAN_INSTANCE_ENTRY_POINT(name, required) extern PFN_##name name __asm__("wexlo_vk_" #name);
#define VULKAN_DEVICE_ENTRY_POINT(name, required) extern PFN_##name name __asm__("wexlo_vk_" #name);
#include "VKEntryPoints.inl"
#undef VULKAN_DEVICE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_MODULE_ENTRY_POINT

namespace Vulkan
{

	// Opens LIBVULKAN_PATH (when set and not empty), else the default library, and takes the module
	// commands from it. A missing library or module command leaves everything unloaded.
	bool LoadVulkanLibrary(Error* error);
	void UnloadVulkanLibrary();
	bool IsVulkanLibraryLoaded();
	void ResetVulkanLibraryFunctionPointers();

	// False when a required command is missing; the rest are loaded all the same.
	bool LoadVulkanInstanceFunctions(VkInstance instance);
	bool LoadVulkanDeviceFunctions(VkDevice device);

	const char* VkResultToString(VkResult result);

	// One error line "(func_name) message (code: NAME)"; messages end in ": " by custom.
	[[gnu::format(printf, 3, 4)]] void LogVulkanResult(const char* func_name, VkResult result, const char* format, ...);

	// Appends a structure to the pNext chain that begins at head, unless it is in the chain already.
	void AddPointerToChain(void* head, const void* structure);

} // namespace Vulkan
