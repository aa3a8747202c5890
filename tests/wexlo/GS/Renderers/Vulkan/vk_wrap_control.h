// The control block of the wrapping Vulkan library (vk_wrap_library.cpp): a library that stands where the
// system loader stands (named by LIBVULKAN_PATH), forwards every command to the system loader, and
// changes what the block asks for, so that tests show GPUs and failures the machine's driver lacks.
// A test opens the same file with dlopen and writes the block before the device is created.
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan_core.h>

#include <cstdint>

struct VkWrapFakeGPU
{
	// Listed after the real GPUs with the first real GPU's properties and extensions, but this name
	// and API version, and without push descriptors when asked. Never usable beyond those queries.
	char name[VK_MAX_PHYSICAL_DEVICE_NAME_SIZE];
	uint32_t api_version;
	bool without_push_descriptor;
};

struct VkWrapControl
{
	static constexpr int MAX_FAKE_GPUS = 4;
	VkWrapFakeGPU fake_gpus[MAX_FAKE_GPUS];
	int fake_gpu_count;
	// The real GPUs are not listed.
	bool hide_real_gpus;
	// vkCreateInstance fails.
	bool fail_create_instance;
	// vkGetInstanceProcAddr answers null for this command (empty: none).
	char hidden_instance_command[64];
	// vkCreateDevice fails.
	bool fail_create_device;
	// Non-zero: the push-descriptor properties report this many.
	uint32_t max_push_descriptors;
	// Optimal-tiling features taken away from up to two formats.
	VkFormat stripped_formats[2];
	VkFormatFeatureFlags stripped_features[2];
	// The line-rasterization features report no Bresenham lines.
	bool without_bresenham_lines;
	// The real GPUs do not list this device extension (empty: none).
	char hidden_device_extension[64];
	// Every descriptor-set and pipeline layout created is printed on standard error, a line each:
	// "WRAP SET LAYOUT push=P b=BINDING:TYPE:STAGES ..." and "WRAP PIPELINE LAYOUT sets=N push=STAGES:OFFSET:SIZE ...".
	bool print_layouts;
	// Every graphics pipeline created is printed, a line each: "WRAP PIPELINE mask=M blend=B depth=D
	// stencil=S" (attachment 0's write mask and blend switch, the depth and stencil tests).
	bool print_pipelines;
	// Every image barrier recorded is printed: "WRAP IMAGE BARRIER old=L new=L src=ACCESS dst=ACCESS".
	bool print_image_barriers;

	// Surfaces: the present modes listed instead of the driver's (when override_present_modes), the
	// first format (and its colour space) put before the driver's list (when non-zero), and the
	// capabilities changed where these are non-zero (the current extent becomes 0xFFFFFFFF when
	// asked: the swap chain then chooses).
	bool override_present_modes;
	uint32_t present_mode_count;
	VkPresentModeKHR present_modes[8];
	VkFormat first_surface_format;
	VkColorSpaceKHR first_surface_color_space;
	uint32_t min_image_count;
	uint32_t max_image_count;
	bool override_max_image_count;
	bool undefined_current_extent;
	VkExtent2D min_image_extent;
	VkExtent2D max_image_extent;
	// Results the next image acquisitions return in turn, without acquiring (none left: the driver's).
	VkResult acquire_results[4];
	uint32_t acquire_result_count;
	// Non-zero: the next presentation presents, then returns this.
	VkResult next_present_result;
	// The next this many swap-chain creations fail.
	uint32_t fail_swap_chain_creations;
	// The next queue submission fails as a lost device does, submitting nothing.
	bool fail_next_queue_submit;
	// What the device did.
	uint32_t surfaces_created;
	uint32_t swap_chains_created;
	uint32_t acquire_calls;
	uint32_t present_calls;
	uint32_t last_swap_chain_image_count;
	VkExtent2D last_swap_chain_extent;
	VkFormat last_swap_chain_format;
	VkColorSpaceKHR last_swap_chain_color_space;
	VkPresentModeKHR last_swap_chain_present_mode;
	bool last_swap_chain_had_old;
};

extern "C" VkWrapControl* vk_wrap_control();
