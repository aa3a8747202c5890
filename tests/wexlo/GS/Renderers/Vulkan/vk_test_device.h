// A Vulkan device for the tests, made through the library's own loader: an instance with the
// validation layer and a messenger that counts its warnings and errors (any one fails the test), the
// first physical device and a device with one graphics and compute queue. Tests are skipped, saying
// why, without a Vulkan library, the validation layer or a device.
#pragma once

#include "wexlo/GS/Renderers/Vulkan/VKLoader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vk_test
{

	class VulkanDeviceTest : public ::testing::Test
	{
	protected:
		void SetUp() override;
		void TearDown() override;

		VkShaderModule createShaderModule(const uint32_t* code, size_t size_in_bytes);
		// Records into a fresh primary command buffer, submits it and waits (at most ten seconds).
		void submitAndWait(const std::function<void(VkCommandBuffer)>& record);
		// A render pass of `attachments` colour attachments in `format`, cleared and stored.
		VkRenderPass createRenderPass(VkFormat format, uint32_t attachments = 1);

		bool hasDeviceExtension(const char* name) const;

		// A buffer in host-visible, host-coherent memory of its own, mapped.
		struct HostBuffer
		{
			VkBuffer buffer = VK_NULL_HANDLE;
			VkDeviceMemory memory = VK_NULL_HANDLE;
			void* data = nullptr;
		};
		HostBuffer createHostBuffer(VkDeviceSize size, VkBufferUsageFlags usage);
		void destroyHostBuffer(HostBuffer& buffer);

		// A 2D image in device memory of its own, with a colour view.
		struct Image
		{
			VkImage image = VK_NULL_HANDLE;
			VkDeviceMemory memory = VK_NULL_HANDLE;
			VkImageView view = VK_NULL_HANDLE;
		};
		Image createImage(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage);
		void destroyImage(Image& image);

		uint32_t findMemoryType(uint32_t type_bits, VkMemoryPropertyFlags flags) const;

		VkInstance instance = VK_NULL_HANDLE;
		VkPhysicalDevice physical_device = VK_NULL_HANDLE;
		VkDevice device = VK_NULL_HANDLE;
		VkQueue queue = VK_NULL_HANDLE;
		uint32_t queue_family = 0;
		VkCommandPool command_pool = VK_NULL_HANDLE;
		VkPhysicalDeviceProperties properties{};
		std::vector<std::string> enabled_device_extensions;

	private:
		VkDebugUtilsMessengerEXT m_messenger = VK_NULL_HANDLE;
		int m_messages_before = 0;
	};

	// Warnings and errors of the validation layer since the process began.
	int ValidationMessageCount();

} // namespace vk_test
