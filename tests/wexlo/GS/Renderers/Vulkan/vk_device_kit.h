// What the device's texture and render-pass tests share: a device made in a child process (the loader,
// the settings and the log are process-wide), checks that print their failures there, and the
// recording of Vulkan commands through the loader's pointers.
#pragma once

#include "vk_wrap_control.h"

#include "tests/common/log_capture.h"
#include "common/Error.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/Renderers/Vulkan/GSDeviceVK.h"

#include <dlfcn.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vktest
{
	inline int s_failures = 0;

	// The render window the host hands the device (a window without surface unless a test sets one).
	std::optional<WindowInfo>& HostWindow();

#define VK_CHECK(cond)                                                                                                           \
	do                                                                                                                           \
	{                                                                                                                            \
		if (!(cond))                                                                                                             \
		{                                                                                                                        \
			std::fprintf(stderr, "FAIL %s:%d: %s\n", __FILE__, __LINE__, #cond);                                                 \
			vktest::s_failures++;                                                                                                \
		}                                                                                                                        \
	} while (0)

#define VK_CHECK_EQ(a, b)                                                                                                        \
	do                                                                                                                           \
	{                                                                                                                            \
		const auto va_ = (a);                                                                                                    \
		const auto vb_ = (b);                                                                                                    \
		if (!(va_ == vb_))                                                                                                       \
		{                                                                                                                        \
			std::fprintf(stderr, "FAIL %s:%d: %s == %s (%lld vs %lld)\n", __FILE__, __LINE__, #a, #b,                            \
				static_cast<long long>(va_), static_cast<long long>(vb_));                                                       \
			vktest::s_failures++;                                                                                                \
		}                                                                                                                        \
	} while (0)

	inline VkWrapControl* WrapControl()
	{
		void* handle = dlopen(VK_WRAP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
		return handle ? reinterpret_cast<VkWrapControl* (*)()>(dlsym(handle, "vk_wrap_control"))() : nullptr;
	}

	inline bool HaveVulkanDevice()
	{
		GSConfig = WexloConfig::GSOptions();
		return !GSDeviceVK::GetAdapterInfo().empty();
	}

	// In a child: `settings` changes the GS options, `wrap` (when given) the wrapping library the device
	// then loads; the device becomes g_gs_device and `body` runs on it. The exit code is the failure
	// count, or 100 when creation failed.
	inline quorel::testing::ChildOutput OnDevice(const std::function<void()>& settings,
		const std::function<void(VkWrapControl&)>& wrap, const std::function<void(GSDeviceVK&)>& body)
	{
		return quorel::testing::RunWithLog(
			[&]
			{
				GSConfig = WexloConfig::GSOptions();
				if (settings)
					settings();
				if (wrap)
				{
					setenv("LIBVULKAN_PATH", VK_WRAP_LIBRARY, 1);
					VkWrapControl* control = WrapControl();
					if (!control)
						return 90;
					wrap(*control);
				}
				g_gs_device.reset(new GSDeviceVK());
				GSDeviceVK& device = *static_cast<GSDeviceVK*>(g_gs_device.get());
				if (!device.Create(GSVSyncMode::Disabled, false))
					return 100;
				if (body)
					body(device);
				device.Destroy();
				g_gs_device.reset();
				return s_failures;
			});
	}

	inline bool Has(const std::string& output, const std::string& text)
	{
		return output.find(text) != std::string::npos;
	}

	inline bool ValidationComplained(const std::string& output)
	{
		return Has(output, "Validation Error") || Has(output, "Validation Warning") || Has(output, "has not been destroyed");
	}

	inline bool ValidationLayerInstalled()
	{
		return quorel::testing::RunWithLog(
				   []
				   {
					   Error error;
					   if (!Vulkan::LoadVulkanLibrary(&error))
						   return 1;
					   u32 count = 0;
					   vkEnumerateInstanceLayerProperties(&count, nullptr);
					   std::vector<VkLayerProperties> layers(count);
					   vkEnumerateInstanceLayerProperties(&count, layers.data());
					   for (const VkLayerProperties& layer : layers)
					   {
						   if (std::string(layer.layerName) == "VK_LAYER_KHRONOS_validation")
							   return 0;
					   }
					   return 1;
				   })
				   .exitCode == 0;
	}
} // namespace vktest
