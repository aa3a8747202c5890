/*
 * Builds a Vulkan instance and device around each test and gives the tests helpers for shaders,
 * render passes, buffers, images and one-off submissions. SetUp goes from the loader to the
 * instance, messenger, physical device, queue family, device and command pool; a skip or fatal
 * failure can end it part-way, so TearDown tests the handles before it destroys them. CountMessage
 * adds warnings and errors to one counter for the whole process, which SetUp notes and TearDown
 * expects unchanged. The helpers need the device, queue and pool of a finished SetUp, and what
 * they create is the caller's to destroy before TearDown.
 */
#include "vk_test_device.h"

#include "common/Error.h"
#include "platform/leak_check_pause.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace vk_test
{

	namespace
	{

		// Atomic because the layer calls back on whichever thread made the Vulkan call. It is
		// never reset, so a test compares it with the value noted in SetUp.
		std::atomic<int> s_validation_messages{0};

		VKAPI_ATTR VkBool32 VKAPI_CALL CountMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
			VkDebugUtilsMessageTypeFlagsEXT, const VkDebugUtilsMessengerCallbackDataEXT* data, void*)
		{
			if (severity & (VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT))
			{
				s_validation_messages.fetch_add(1);
				std::fprintf(stderr, "validation: %s\n", data->pMessage ? data->pMessage : "");
			}
			// VK_FALSE lets the Vulkan call that raised the message carry on; VK_TRUE would ask
			// the layer to abort it.
			return VK_FALSE;
		}

		// SetUp uses the result twice: chained to the instance's create info, because no messenger
		// object can exist before the instance, and then for the messenger itself.
		VkDebugUtilsMessengerCreateInfoEXT MessengerInfo()
		{
			VkDebugUtilsMessengerCreateInfoEXT ci{};
			ci.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
			ci.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
			ci.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
				VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
			ci.pfnUserCallback = CountMessage;
			return ci;
		}

		// A named pointer object, not a macro, because SetUp passes its address as the one-element
		// array of layer names.
		constexpr const char* VALIDATION_LAYER = "VK_LAYER_KHRONOS_validation";

		// Under the leak checker, the driver and the layer the loader opened stay mapped after the instance
		// is gone: their threads keep objects in their globals, which the checker can only see while mapped.
		void PinLoadedModules()
		{
#if defined(QUOREL_LEAK_CHECKER)
			dl_iterate_phdr(
				[](dl_phdr_info* info, size_t, void*)
				{
					// The main program is reported with an empty name and is passed over.
					// RTLD_NOLOAD opens nothing new, and RTLD_NODELETE marks the module already
					// mapped as one to keep, so the returned handle is not needed.
					if (info->dlpi_name && info->dlpi_name[0] != '\0')
						dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
					// Zero tells dl_iterate_phdr to go on to the next module.
					return 0;
				},
				nullptr);
#endif
		}

	} // namespace

	int ValidationMessageCount()
	{
		return s_validation_messages.load();
	}

	// GTEST_SKIP and the ASSERT macros return from here at once, and the handles not yet reached
	// stay null. GoogleTest still runs TearDown after either.
	void VulkanDeviceTest::SetUp()
	{
		// Noted before the first Vulkan call, so that messages raised while the instance is made
		// count against this test too.
		m_messages_before = ValidationMessageCount();
		Error error;
		if (!Vulkan::LoadVulkanLibrary(&error))
			GTEST_SKIP() << "no Vulkan library: " << error.GetDescription();

		uint32_t layer_count = 0;
		ASSERT_EQ(vkEnumerateInstanceLayerProperties(&layer_count, nullptr), VK_SUCCESS);
		std::vector<VkLayerProperties> layers(layer_count);
		ASSERT_EQ(vkEnumerateInstanceLayerProperties(&layer_count, layers.data()), VK_SUCCESS);
		// Checked first because vkCreateInstance refuses a layer it cannot find. An empty list
		// also ends in the skip, since none_of is true for it.
		if (std::none_of(layers.begin(), layers.end(),
				[](const VkLayerProperties& l) { return std::strcmp(l.layerName, VALIDATION_LAYER) == 0; }))
			GTEST_SKIP() << "the Vulkan validation layer is not installed";

		VkApplicationInfo app{};
		app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
		app.pApplicationName = "wexlo_gs_vulkan_tests";
		// Version 1.1 makes vkGetPhysicalDeviceFeatures2, used below, a core command that needs no
		// instance extension.
		app.apiVersion = VK_API_VERSION_1_1;
		const VkDebugUtilsMessengerCreateInfoEXT messenger_ci = MessengerInfo();
		const char* instance_extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
		VkInstanceCreateInfo ici{};
		ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
		// The chained info reports only on vkCreateInstance and vkDestroyInstance; the messenger
		// created further down covers the calls between them.
		ici.pNext = &messenger_ci;
		ici.pApplicationInfo = &app;
		ici.enabledLayerCount = 1;
		ici.ppEnabledLayerNames = &VALIDATION_LAYER;
		ici.enabledExtensionCount = 1;
		ici.ppEnabledExtensionNames = instance_extensions;
		VkResult ires;
		{
			// The loader opens the driver and the layer here, and unloads them with the instance: what they
			// make for themselves while they start is theirs.
			const LeakCheckPause loading;
			ires = vkCreateInstance(&ici, nullptr, &instance);
		}
		PinLoadedModules();
		if (ires != VK_SUCCESS)
		{
			// TearDown destroys any instance that is not null, so a failed creation must leave
			// null here.
			instance = VK_NULL_HANDLE;
			// What the loader says about the missing driver is no finding of a test.
			m_messages_before = ValidationMessageCount();
			GTEST_SKIP() << "no Vulkan instance with the validation layer: " << Vulkan::VkResultToString(ires);
		}
		// The messenger and device queries below are instance commands, so their function pointers
		// have to be loaded from this instance first.
		ASSERT_TRUE(Vulkan::LoadVulkanInstanceFunctions(instance));
		ASSERT_EQ(vkCreateDebugUtilsMessengerEXT(instance, &messenger_ci, nullptr, &m_messenger), VK_SUCCESS);

		uint32_t gpu_count = 0;
		vkEnumeratePhysicalDevices(instance, &gpu_count, nullptr);
		if (gpu_count == 0)
		{
			m_messages_before = ValidationMessageCount();
			GTEST_SKIP() << "no Vulkan device";
		}
		std::vector<VkPhysicalDevice> gpus(gpu_count);
		vkEnumeratePhysicalDevices(instance, &gpu_count, gpus.data());
		// Takes the first device listed without ranking them, so on a machine with several GPUs
		// the listing order decides which one the tests run on.
		physical_device = gpus[0];
		vkGetPhysicalDeviceProperties(physical_device, &properties);

		uint32_t family_count = 0;
		vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &family_count, nullptr);
		std::vector<VkQueueFamilyProperties> families(family_count);
		vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &family_count, families.data());
		// Both bits must be in the same family. Graphics is 1 and compute 2, so the mask is 3: a
		// compute and transfer family with flags 6 gives 6 & 3 = 2 and is passed over, while flags
		// 7 give 3 and match.
		const auto family = std::find_if(families.begin(), families.end(),
			[](const VkQueueFamilyProperties& f) {
				return (f.queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) ==
					(VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT);
			});
		if (family == families.end())
			GTEST_SKIP() << "the Vulkan device has no graphics and compute queue";
		queue_family = static_cast<uint32_t>(family - families.begin());

		// The extensions some builder states need, where the device has them, with their features.
		uint32_t ext_count = 0;
		vkEnumerateDeviceExtensionProperties(physical_device, nullptr, &ext_count, nullptr);
		std::vector<VkExtensionProperties> exts(ext_count);
		vkEnumerateDeviceExtensionProperties(physical_device, nullptr, &ext_count, exts.data());
		auto available = [&exts](const char* name)
		{
			return std::any_of(exts.begin(), exts.end(),
				[name](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
		};
		for (const char* name : {VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME, VK_EXT_LINE_RASTERIZATION_EXTENSION_NAME,
				 VK_EXT_PROVOKING_VERTEX_EXTENSION_NAME})
		{
			// An extension the device lacks is left out without failing; a test that needs it asks
			// hasDeviceExtension.
			if (available(name))
				enabled_device_extensions.emplace_back(name);
		}
		// These pointers refer to the strings in enabled_device_extensions, so they are collected
		// only once that vector is complete: growing it could move the strings. They must stay
		// valid until vkCreateDevice returns.
		std::vector<const char*> ext_names;
		for (const std::string& e : enabled_device_extensions)
			ext_names.push_back(e.c_str());

		VkPhysicalDeviceLineRasterizationFeaturesEXT line_features{};
		line_features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT;
		VkPhysicalDeviceProvokingVertexFeaturesEXT provoking_features{};
		provoking_features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT;
		VkPhysicalDeviceFeatures2 features{};
		features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
		// The same chain goes to vkCreateDevice, so a feature structure joins it only when its
		// extension is enabled.
		if (hasDeviceExtension(VK_EXT_LINE_RASTERIZATION_EXTENSION_NAME))
			Vulkan::AddPointerToChain(&features, &line_features);
		if (hasDeviceExtension(VK_EXT_PROVOKING_VERTEX_EXTENSION_NAME))
			Vulkan::AddPointerToChain(&features, &provoking_features);
		// Fills the chain with what the device supports; passed on in the create info, the same
		// values become the request, so each supported feature of the chained extensions is turned
		// on.
		vkGetPhysicalDeviceFeatures2(physical_device, &features);
		// The extensions' features as the device reports them; no core features beyond Vulkan's minimum.
		features.features = {};

		const float priority = 1.0f;
		VkDeviceQueueCreateInfo qci{};
		qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
		qci.queueFamilyIndex = queue_family;
		qci.queueCount = 1;
		qci.pQueuePriorities = &priority;
		VkDeviceCreateInfo dci{};
		dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
		// With VkPhysicalDeviceFeatures2 in the chain, pEnabledFeatures must stay null, as the
		// zeroed structure leaves it.
		dci.pNext = &features;
		dci.queueCreateInfoCount = 1;
		dci.pQueueCreateInfos = &qci;
		dci.enabledExtensionCount = static_cast<uint32_t>(ext_names.size());
		dci.ppEnabledExtensionNames = ext_names.data();
		ASSERT_EQ(vkCreateDevice(physical_device, &dci, nullptr, &device), VK_SUCCESS);
		ASSERT_TRUE(Vulkan::LoadVulkanDeviceFunctions(device));
		vkGetDeviceQueue(device, queue_family, 0, &queue);

		VkCommandPoolCreateInfo pci{};
		pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
		pci.queueFamilyIndex = queue_family;
		ASSERT_EQ(vkCreateCommandPool(device, &pci, nullptr, &command_pool), VK_SUCCESS);
	}

	// Destroys children before their parents: pool, device, messenger, instance, and last the
	// library whose functions the earlier steps call.
	void VulkanDeviceTest::TearDown()
	{
		if (device)
		{
			// A command pool may not be destroyed while the GPU still runs command buffers from
			// it.
			vkDeviceWaitIdle(device);
			if (command_pool)
				vkDestroyCommandPool(device, command_pool, nullptr);
			vkDestroyDevice(device, nullptr);
		}
		if (m_messenger)
			vkDestroyDebugUtilsMessengerEXT(instance, m_messenger, nullptr);
		if (instance)
			vkDestroyInstance(instance, nullptr);
		if (Vulkan::IsVulkanLibraryLoaded())
			Vulkan::UnloadVulkanLibrary();
		// Compared last, so that messages raised by the destruction above, such as those about
		// objects a test left alive, are counted as well.
		EXPECT_EQ(ValidationMessageCount(), m_messages_before) << "the validation layer reported a message";
	}

	// Answers for what SetUp enabled, not for all that the GPU offers. The names are compared by
	// content, since the list holds std::string.
	bool VulkanDeviceTest::hasDeviceExtension(const char* name) const
	{
		return std::find(enabled_device_extensions.begin(), enabled_device_extensions.end(), name) !=
			enabled_device_extensions.end();
	}

	// The size is in bytes, not words: an array of 50 words passes 200. A failure is recorded
	// without ending the test, so the caller may get a null handle.
	VkShaderModule VulkanDeviceTest::createShaderModule(const uint32_t* code, size_t size_in_bytes)
	{
		VkShaderModuleCreateInfo ci{};
		ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
		ci.codeSize = size_in_bytes;
		ci.pCode = code;
		VkShaderModule module = VK_NULL_HANDLE;
		EXPECT_EQ(vkCreateShaderModule(device, &ci, nullptr, &module), VK_SUCCESS);
		return module;
	}

	// The callback runs once, between begin and end, so it must only record commands. An ASSERT
	// here returns from this helper alone; the test body goes on unless it checks for the failure.
	void VulkanDeviceTest::submitAndWait(const std::function<void(VkCommandBuffer)>& record)
	{
		VkCommandBufferAllocateInfo ai{};
		ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
		ai.commandPool = command_pool;
		ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
		ai.commandBufferCount = 1;
		VkCommandBuffer cb = VK_NULL_HANDLE;
		ASSERT_EQ(vkAllocateCommandBuffers(device, &ai, &cb), VK_SUCCESS);

		VkCommandBufferBeginInfo bi{};
		bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
		bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
		vkBeginCommandBuffer(cb, &bi);
		record(cb);
		vkEndCommandBuffer(cb);

		VkFenceCreateInfo fci{};
		fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
		VkFence fence = VK_NULL_HANDLE;
		ASSERT_EQ(vkCreateFence(device, &fci, nullptr, &fence), VK_SUCCESS);
		VkSubmitInfo si{};
		si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
		si.commandBufferCount = 1;
		si.pCommandBuffers = &cb;
		EXPECT_EQ(vkQueueSubmit(queue, 1, &si, fence), VK_SUCCESS);
		// The timeout is in nanoseconds: 10'000'000'000 is ten seconds.
		EXPECT_EQ(vkWaitForFences(device, 1, &fence, VK_TRUE, 10'000'000'000ull), VK_SUCCESS);
		vkDestroyFence(device, fence, nullptr);
		vkFreeCommandBuffers(device, command_pool, 1, &cb);
	}

	// The old contents are cleared, so the initial layout can be undefined; the pass leaves each
	// image ready to be the source of a copy. Reference i names attachment i, so the fragment
	// output at location i lands in attachment i.
	VkRenderPass VulkanDeviceTest::createRenderPass(VkFormat format, uint32_t attachments)
	{
		std::vector<VkAttachmentDescription> ad(attachments);
		std::vector<VkAttachmentReference> refs(attachments);
		for (uint32_t i = 0; i < attachments; i++)
		{
			ad[i] = {};
			ad[i].format = format;
			ad[i].samples = VK_SAMPLE_COUNT_1_BIT;
			ad[i].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
			ad[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
			ad[i].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
			ad[i].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
			ad[i].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
			ad[i].finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
			refs[i] = {i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
		}
		VkSubpassDescription sd{};
		sd.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
		sd.colorAttachmentCount = attachments;
		sd.pColorAttachments = refs.data();
		// No subpass dependency is declared, so a test that copies from an attachment after the
		// pass records its own barrier to make the colour writes visible.
		VkRenderPassCreateInfo ci{};
		ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
		ci.attachmentCount = attachments;
		ci.pAttachments = ad.data();
		ci.subpassCount = 1;
		ci.pSubpasses = &sd;
		VkRenderPass rp = VK_NULL_HANDLE;
		EXPECT_EQ(vkCreateRenderPass(device, &ci, nullptr, &rp), VK_SUCCESS);
		return rp;
	}

	// Bit i of type_bits allows memory type i, and the first allowed type with all the wanted
	// flags wins. With type_bits 0b1010 and flags 6, types 0 and 2 are ruled out, type 1 with
	// flags 1 fails, and type 3 with flags 14 gives 14 & 6 = 6 and is returned.
	uint32_t VulkanDeviceTest::findMemoryType(uint32_t type_bits, VkMemoryPropertyFlags flags) const
	{
		VkPhysicalDeviceMemoryProperties mp;
		vkGetPhysicalDeviceMemoryProperties(physical_device, &mp);
		for (uint32_t i = 0; i < mp.memoryTypeCount; i++)
		{
			if ((type_bits & (1u << i)) && (mp.memoryTypes[i].propertyFlags & flags) == flags)
				return i;
		}
		ADD_FAILURE() << "no memory type with flags " << flags;
		return 0;
	}

	// The memory stays mapped for the buffer's whole life, and being coherent it needs no flush or
	// invalidate. The allocation uses the driver's required size, which can be larger than the
	// size asked for.
	VulkanDeviceTest::HostBuffer VulkanDeviceTest::createHostBuffer(VkDeviceSize size, VkBufferUsageFlags usage)
	{
		HostBuffer hb;
		VkBufferCreateInfo bci{};
		bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
		bci.size = size;
		bci.usage = usage;
		EXPECT_EQ(vkCreateBuffer(device, &bci, nullptr, &hb.buffer), VK_SUCCESS);
		VkMemoryRequirements req;
		vkGetBufferMemoryRequirements(device, hb.buffer, &req);
		VkMemoryAllocateInfo ai{};
		ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
		ai.allocationSize = req.size;
		ai.memoryTypeIndex =
			findMemoryType(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
		EXPECT_EQ(vkAllocateMemory(device, &ai, nullptr, &hb.memory), VK_SUCCESS);
		EXPECT_EQ(vkBindBufferMemory(device, hb.buffer, hb.memory, 0), VK_SUCCESS);
		EXPECT_EQ(vkMapMemory(device, hb.memory, 0, VK_WHOLE_SIZE, 0, &hb.data), VK_SUCCESS);
		return hb;
	}

	// Freeing the memory also unmaps it. The reset leaves null handles, which Vulkan's destroy
	// calls ignore, so a second call does nothing.
	void VulkanDeviceTest::destroyHostBuffer(HostBuffer& hb)
	{
		vkDestroyBuffer(device, hb.buffer, nullptr);
		vkFreeMemory(device, hb.memory, nullptr);
		hb = {};
	}

	// The image starts in the undefined layout, so its first use must transition it. The usage has
	// to include one that a view can serve, such as sampled or colour attachment, because a view
	// is always made.
	VulkanDeviceTest::Image VulkanDeviceTest::createImage(
		VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage)
	{
		Image img;
		VkImageCreateInfo ici{};
		ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
		ici.imageType = VK_IMAGE_TYPE_2D;
		ici.format = format;
		ici.extent = {width, height, 1};
		ici.mipLevels = 1;
		ici.arrayLayers = 1;
		ici.samples = VK_SAMPLE_COUNT_1_BIT;
		ici.tiling = VK_IMAGE_TILING_OPTIMAL;
		ici.usage = usage;
		ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
		EXPECT_EQ(vkCreateImage(device, &ici, nullptr, &img.image), VK_SUCCESS);
		VkMemoryRequirements req;
		vkGetImageMemoryRequirements(device, img.image, &req);
		VkMemoryAllocateInfo ai{};
		ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
		ai.allocationSize = req.size;
		// No flags are asked for, so the first type the image allows is taken; it need not be
		// visible to the host.
		ai.memoryTypeIndex = findMemoryType(req.memoryTypeBits, 0);
		EXPECT_EQ(vkAllocateMemory(device, &ai, nullptr, &img.memory), VK_SUCCESS);
		EXPECT_EQ(vkBindImageMemory(device, img.image, img.memory, 0), VK_SUCCESS);
		VkImageViewCreateInfo vci{};
		vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
		vci.image = img.image;
		vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
		vci.format = format;
		vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
		// The view comes after the memory is bound, which Vulkan requires of the image.
		EXPECT_EQ(vkCreateImageView(device, &vci, nullptr, &img.view), VK_SUCCESS);
		return img;
	}

	void VulkanDeviceTest::destroyImage(Image& img)
	{
		vkDestroyImageView(device, img.view, nullptr);
		vkDestroyImage(device, img.image, nullptr);
		vkFreeMemory(device, img.memory, nullptr);
		img = {};
	}

} // namespace vk_test
