// The Vulkan device's swap chain on a window surface: the surface over the window, the chain's images
// as render-target textures, a present mode chosen from the vsync setting, and the semaphores that
// order each acquired image's drawing and presentation.
//
// On this platform the window is an X11 one (an SDL window's display connection and window): the
// surface is made with vkCreateXlibSurfaceKHR over them, which needs no work on the main thread.
// Other window kinds have no surface.
#pragma once

#include "GSTextureVK.h"
#include "VKLoader.h"

#include "common/WindowInfo.h"
#include "wexlo/GS/GSDevice.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

class VKSwapChain
{
public:
	static constexpr u32 NUM_SEMAPHORES = 4;

	~VKSwapChain();

	// Null for a window kind without a surface here, or when creation fails (logged).
	static VkSurfaceKHR CreateVulkanSurface(VkInstance instance, VkPhysicalDevice physical_device, const WindowInfo& wi);
	static void DestroyVulkanSurface(VkInstance instance, const WindowInfo& wi, VkSurfaceKHR surface);

	// The surface's first format, sRGB formats replaced by their UNORM twins, colour space sRGB-nonlinear.
	static std::optional<VkSurfaceFormatKHR> SelectSurfaceFormat(VkSurfaceKHR surface);
	// May lower the vsync mode to what the surface offers.
	static bool SelectPresentMode(VkSurfaceKHR surface, GSVSyncMode* vsync_mode, VkPresentModeKHR* present_mode);

	// The swap chain takes the surface over, and destroys it with itself (also when creation fails).
	static std::unique_ptr<VKSwapChain> Create(const WindowInfo& wi, VkSurfaceKHR surface, VkPresentModeKHR present_mode,
		std::optional<bool> exclusive_fullscreen_control);

	const WindowInfo& GetWindowInfo() const { return m_window_info; }
	VkSurfaceKHR GetSurface() const { return m_surface; }
	VkSwapchainKHR GetSwapChain() const { return m_swap_chain; }
	const VkSwapchainKHR* GetSwapChainPtr() const { return &m_swap_chain; }
	VkPresentModeKHR GetPresentMode() const { return m_present_mode; }
	u32 GetWidth() const { return m_window_info.surface_width; }
	u32 GetHeight() const { return m_window_info.surface_height; }
	u32 GetCurrentImageIndex() const { return m_current_image; }
	const u32* GetCurrentImageIndexPtr() const { return &m_current_image; }
	u32 GetCurrentSemaphoreIndex() const { return m_current_semaphore; }
	u32 GetImageCount() const { return static_cast<u32>(m_images.size()); }
	GSTextureVK* GetCurrentTexture() const { return m_images[m_current_image].get(); }
	VkSemaphore GetImageAvailableSemaphore() const { return m_semaphores[m_current_semaphore].available_semaphore; }
	const VkSemaphore* GetImageAvailableSemaphorePtr() const { return &m_semaphores[m_current_semaphore].available_semaphore; }
	VkSemaphore GetRenderingFinishedSemaphore() const { return m_semaphores[m_current_semaphore].rendering_finished_semaphore; }
	const VkSemaphore* GetRenderingFinishedSemaphorePtr() const
	{
		return &m_semaphores[m_current_semaphore].rendering_finished_semaphore;
	}
	const std::optional<VkResult>& GetImageAcquireResult() const { return m_image_acquire_result; }
	// The format of the images; undefined without any.
	VkFormat GetTextureFormat() const;

	// A held result is returned again until the image is presented or released.
	VkResult AcquireNextImage();
	void ReleaseCurrentImage();
	void ResetImageAcquireResult() { m_image_acquire_result.reset(); }

	// 0 x 0 keeps the stored size; the scale is stored in any case.
	bool ResizeSwapChain(u32 new_width = 0, u32 new_height = 0, float new_scale = 1.0f);
	bool SetPresentMode(VkPresentModeKHR present_mode);
	bool RecreateSurface(const WindowInfo& new_wi);

private:
	VKSwapChain(const WindowInfo& wi, VkSurfaceKHR surface, VkPresentModeKHR present_mode,
		std::optional<bool> exclusive_fullscreen_control);

	bool CreateSwapChain();
	// Makes the swap chain again; on failure none is left and the window size is forgotten.
	bool RecreateSwapChainOrForgetSize();
	void DestroySwapChain();
	void DestroySwapChainImages();
	void DestroySurface();

	struct ImageSemaphores
	{
		VkSemaphore available_semaphore = VK_NULL_HANDLE;
		VkSemaphore rendering_finished_semaphore = VK_NULL_HANDLE;
	};

	WindowInfo m_window_info;
	VkSurfaceKHR m_surface = VK_NULL_HANDLE;
	VkSwapchainKHR m_swap_chain = VK_NULL_HANDLE;
	std::vector<std::unique_ptr<GSTextureVK>> m_images;
	std::array<ImageSemaphores, NUM_SEMAPHORES> m_semaphores{};
	u32 m_current_image = 0;
	u32 m_current_semaphore = 0;
	VkPresentModeKHR m_present_mode = VK_PRESENT_MODE_IMMEDIATE_KHR;
	std::optional<VkResult> m_image_acquire_result;
	std::optional<bool> m_exclusive_fullscreen_control;
};
