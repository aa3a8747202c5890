/*
 * Exercises the Vulkan loader, the VkResult helpers and the pNext chain helper. The command
 * pointers are globals that every test in the process shares, so tests that load a library either
 * unload it again or do so in a child process. Tests on a real device take their pointers from the
 * fixture, then swap a lookup command for one that hides chosen names and run a stage again. They
 * compare the log text and the pointers with a table built from the entry point list.
 */
#include "vk_test_device.h"

#include "tests/common/log_capture.h"
#include "wexlo/GS/Renderers/Vulkan/VKLoader.h"

#include "common/Error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using ::testing::HasSubstr;

namespace
{

	// One command as it was when the table was built: value is a copy of the global pointer, so a
	// table made before a load does not show what the load found.
	struct EntryPoint
	{
		const char* name;
		void* value;
		bool required;
		int stage; // 0 module, 1 instance, 2 device
	};

	// Includes the entry point list with three macros that each push one row, the stringised name
	// next to the pointer's current value. Call it again after every load to see new values.
	std::vector<EntryPoint> AllEntryPoints()
	{
		std::vector<EntryPoint> list;
#define VULKAN_MODULE_ENTRY_POINT(name, required) list.push_back({#name, reinterpret_cast<void*>(name), required, 0});
#define VULKAN_INSTANCE_ENTRY_POINT(name, required) list.push_back({#name, reinterpret_cast<void*>(name), required, 1});
#define VULKAN_DEVICE_ENTRY_POINT(name, required) list.push_back({#name, reinterpret_cast<void*>(name), required, 2});
#include "wexlo/GS/Renderers/Vulkan/VKEntryPoints.inl"
#undef VULKAN_DEVICE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_MODULE_ENTRY_POINT
		return list;
	}

	// Tests that need a real loader ask this first and skip without one. The handle is closed at
	// once, so the probe itself leaves no reference behind.
	bool SystemLoaderPresent()
	{
		void* handle = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
		if (handle)
			dlclose(handle);
		return handle != nullptr;
	}

	// LIBVULKAN_PATH for one test.
	class ScopedLibraryPath
	{
	public:
		explicit ScopedLibraryPath(const char* value)
		{
			// Copied into a string before setenv runs, because setenv may invalidate the pointer
			// that getenv returned.
			if (const char* old = std::getenv("LIBVULKAN_PATH"))
				m_old = old;
			setenv("LIBVULKAN_PATH", value, 1);
		}
		~ScopedLibraryPath()
		{
			if (m_old.empty())
				unsetenv("LIBVULKAN_PATH");
			else
				setenv("LIBVULKAN_PATH", m_old.c_str(), 1);
		}

	private:
		std::string m_old;
	};

} // namespace

// Pins the size of each stage, so adding or removing a command in the list means changing these
// numbers, and the sum in EveryRequiredCommandLoadsInAllThreeStages when a required one changes.
// It also needs every pointer to be null, so nothing may leave a library loaded in this process
// before it runs.
TEST(VKLoader, TheCommandListHasItsThreeStagesAndNothingLoadedAtStart)
{
	int counts[3][2] = {};
	for (const EntryPoint& e : AllEntryPoints())
	{
		// The first index is the stage, the second is 1 for required and 0 for optional.
		counts[e.stage][e.required ? 1 : 0]++;
		EXPECT_EQ(e.value, nullptr) << e.name;
	}
	EXPECT_EQ(counts[0][1], 6);
	EXPECT_EQ(counts[0][0], 0);
	EXPECT_EQ(counts[1][1], 15);
	EXPECT_EQ(counts[1][0], 26);
	EXPECT_EQ(counts[2][1], 124);
	EXPECT_EQ(counts[2][0], 11);
	EXPECT_FALSE(Vulkan::IsVulkanLibraryLoaded());
}

// Runs in a child so that the log can be captured and the parent's pointers stay untouched. Each
// failed check sets its own bit in the exit code: 5, for example, means the load reported success
// (1) and pointers were left set (4).
TEST(VKLoader, ALibraryWithoutAModuleCommandIsRefusedAndClosedAgain)
{
	const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
		[]
		{
			const ScopedLibraryPath path(VK_LIBRARY_WITHOUT_VERSION);
			Error error;
			const bool loaded = Vulkan::LoadVulkanLibrary(&error);
			int failures = 0;
			failures |= loaded ? 1 : 0;
			failures |= Vulkan::IsVulkanLibraryLoaded() ? 2 : 0;
			// Commands found before the missing one must be put back to null, or callers would
			// hold pointers into a closed library.
			failures |= (vkCreateInstance != nullptr || vkGetInstanceProcAddr != nullptr) ? 4 : 0;
			// Still mapped means the loader kept it open.
			void* still_open = dlopen(VK_LIBRARY_WITHOUT_VERSION, RTLD_NOW | RTLD_NOLOAD);
			// RTLD_NOLOAD maps nothing itself and gives a handle only when the library is already
			// resident, so null shows that it was closed.
			failures |= still_open ? 8 : 0;
			return failures;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
	EXPECT_THAT(child.output, HasSubstr("Vulkan: Failed to load required module function vkEnumerateInstanceVersion\n"));
	// The five commands the library has are not named.
	EXPECT_EQ(child.output.find("Failed to load required module function vkCreateInstance"), std::string::npos);
	EXPECT_EQ(child.output.find("Failed to load required module function vkDestroyInstance"), std::string::npos);
}

TEST(VKLoader, AnUnopenableLibraryPathFallsBackToTheSystemLoader)
{
	if (!SystemLoaderPresent())
		GTEST_SKIP() << "no system Vulkan loader";
	// A path that cannot be opened and an empty value must both end at the system loader.
	for (const char* value : {"/nonexistent/libvulkan.so.1", ""})
	{
		const ScopedLibraryPath path(value);
		Error error;
		ASSERT_TRUE(Vulkan::LoadVulkanLibrary(&error)) << value << ": " << error.GetDescription();
		EXPECT_TRUE(Vulkan::IsVulkanLibraryLoaded());
		EXPECT_NE(vkCreateInstance, nullptr);
		EXPECT_NE(vkEnumerateInstanceVersion, nullptr);
		uint32_t version = 0;
		// Calling through the pointer shows that it leads to a working command and not merely to
		// something non-null.
		EXPECT_EQ(vkEnumerateInstanceVersion(&version), VK_SUCCESS);
		EXPECT_GE(version, VK_API_VERSION_1_1);
		// Needed before the next pass, since a second load while one is active aborts, as
		// LoadingTwiceIsAProgrammingError shows.
		Vulkan::UnloadVulkanLibrary();
		EXPECT_FALSE(Vulkan::IsVulkanLibraryLoaded());
		EXPECT_EQ(vkCreateInstance, nullptr);
	}
}

TEST(VKLoader, LoadingTwiceIsAProgrammingError)
{
	if (!SystemLoaderPresent())
		GTEST_SKIP() << "no system Vulkan loader";
	// The death statement runs in a child process, so the first load does not leak into this one.
	// The expected text is the condition that had to hold, which is why it says "not loaded" when
	// the module already is.
	EXPECT_DEATH(
		{
			Error error;
			Vulkan::LoadVulkanLibrary(&error);
			Vulkan::LoadVulkanLibrary(&error);
		},
		"Vulkan module is not loaded.");
}

// The last four rows matter as much as the others: even real enumerants outside the supported set,
// such as VK_ERROR_FRAGMENTED_POOL, get the fallback name instead of a null or a wrong one.
TEST(VKResult, NamesAreTheEnumerantsAndOthersAreUnknown)
{
	const struct
	{
		VkResult result;
		const char* name;
	} cases[] = {
		{VK_SUCCESS, "VK_SUCCESS"},
		{VK_NOT_READY, "VK_NOT_READY"},
		{VK_TIMEOUT, "VK_TIMEOUT"},
		{VK_EVENT_SET, "VK_EVENT_SET"},
		{VK_EVENT_RESET, "VK_EVENT_RESET"},
		{VK_INCOMPLETE, "VK_INCOMPLETE"},
		{VK_SUBOPTIMAL_KHR, "VK_SUBOPTIMAL_KHR"},
		{VK_ERROR_OUT_OF_HOST_MEMORY, "VK_ERROR_OUT_OF_HOST_MEMORY"},
		{VK_ERROR_OUT_OF_DEVICE_MEMORY, "VK_ERROR_OUT_OF_DEVICE_MEMORY"},
		{VK_ERROR_INITIALIZATION_FAILED, "VK_ERROR_INITIALIZATION_FAILED"},
		{VK_ERROR_DEVICE_LOST, "VK_ERROR_DEVICE_LOST"},
		{VK_ERROR_MEMORY_MAP_FAILED, "VK_ERROR_MEMORY_MAP_FAILED"},
		{VK_ERROR_LAYER_NOT_PRESENT, "VK_ERROR_LAYER_NOT_PRESENT"},
		{VK_ERROR_EXTENSION_NOT_PRESENT, "VK_ERROR_EXTENSION_NOT_PRESENT"},
		{VK_ERROR_FEATURE_NOT_PRESENT, "VK_ERROR_FEATURE_NOT_PRESENT"},
		{VK_ERROR_INCOMPATIBLE_DRIVER, "VK_ERROR_INCOMPATIBLE_DRIVER"},
		{VK_ERROR_TOO_MANY_OBJECTS, "VK_ERROR_TOO_MANY_OBJECTS"},
		{VK_ERROR_FORMAT_NOT_SUPPORTED, "VK_ERROR_FORMAT_NOT_SUPPORTED"},
		{VK_ERROR_SURFACE_LOST_KHR, "VK_ERROR_SURFACE_LOST_KHR"},
		{VK_ERROR_NATIVE_WINDOW_IN_USE_KHR, "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR"},
		{VK_ERROR_OUT_OF_DATE_KHR, "VK_ERROR_OUT_OF_DATE_KHR"},
		{VK_ERROR_INCOMPATIBLE_DISPLAY_KHR, "VK_ERROR_INCOMPATIBLE_DISPLAY_KHR"},
		{VK_ERROR_VALIDATION_FAILED_EXT, "VK_ERROR_VALIDATION_FAILED_EXT"},
		{VK_ERROR_INVALID_SHADER_NV, "VK_ERROR_INVALID_SHADER_NV"},
		{VK_ERROR_FRAGMENTED_POOL, "UNKNOWN_VK_RESULT"},
		{VK_ERROR_UNKNOWN, "UNKNOWN_VK_RESULT"},
		{VK_ERROR_OUT_OF_POOL_MEMORY, "UNKNOWN_VK_RESULT"},
		{static_cast<VkResult>(12345), "UNKNOWN_VK_RESULT"},
	};
	for (const auto& c : cases)
		EXPECT_STREQ(Vulkan::VkResultToString(c.result), c.name) << c.result;
}

TEST(VKResult, AFailedCallIsOneErrorLineWithItsCodeAndName)
{
	const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
		[]
		{
			Vulkan::LogVulkanResult("Create", VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateImageView failed: ");
			Vulkan::LogVulkanResult("Reserve", VK_ERROR_FRAGMENTED_POOL, "%u bytes in %s: ", 96u, "ring");
			return 0;
		});
	EXPECT_EQ(child.exitCode, 0);
	// The message ends in a space and the code is appended with another in front, hence the two
	// spaces before the bracket.
	EXPECT_THAT(child.output, HasSubstr("(Create) vkCreateImageView failed:  (-2: VK_ERROR_OUT_OF_DEVICE_MEMORY)\n"));
	EXPECT_THAT(child.output, HasSubstr("(Reserve) 96 bytes in ring:  (-12: UNKNOWN_VK_RESULT)\n"));
}

// Appending must write only the last link. Adding b after a sets a.pNext and leaves b.pNext alone,
// which gives head, a, b, c.
TEST(VKChain, AStructureIsAppendedOnceAndKeepsItsOwnNext)
{
	VkPhysicalDeviceFeatures2 head{};
	head.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
	VkPhysicalDeviceVulkan11Features a{};
	a.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
	VkPhysicalDeviceVulkan12Features b{};
	b.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
	VkPhysicalDeviceVulkan13Features c{};
	c.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
	b.pNext = &c; // b brings its own tail

	Vulkan::AddPointerToChain(&head, &a);
	Vulkan::AddPointerToChain(&head, &b);
	const auto expect_chain = [&]
	{
		EXPECT_EQ(head.pNext, &a);
		EXPECT_EQ(a.pNext, &b);
		EXPECT_EQ(b.pNext, &c);
		EXPECT_EQ(c.pNext, nullptr);
	};
	expect_chain();

	// Anything already in the chain, the head and the tail brought along included, changes nothing.
	for (void* again : {static_cast<void*>(&a), static_cast<void*>(&b), static_cast<void*>(&c), static_cast<void*>(&head)})
	{
		// Linking any of these again would close the chain into a loop, c.pNext pointing at c for
		// instance, and code walking it would never reach the end.
		Vulkan::AddPointerToChain(&head, again);
		expect_chain();
	}
}

// The loader's stages on the machine's device.
class VKLoaderDevice : public vk_test::VulkanDeviceTest
{
};

TEST_F(VKLoaderDevice, EveryRequiredCommandLoadsInAllThreeStages)
{
	int loaded = 0;
	for (const EntryPoint& e : AllEntryPoints())
	{
		if (e.required)
		{
			EXPECT_NE(e.value, nullptr) << e.name;
			loaded += e.value ? 1 : 0;
		}
	}
	// Counting as well as checking each row catches a table that lost its required rows, for which
	// the loop alone would pass. The three terms are the required counts per stage.
	EXPECT_EQ(loaded, 6 + 15 + 124);
	// The optional commands the test device enabled are there as well.
	EXPECT_NE(vkCreateDebugUtilsMessengerEXT, nullptr);
	if (hasDeviceExtension(VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME))
	{
		EXPECT_NE(vkCmdPushDescriptorSetKHR, nullptr);
	}
}

namespace
{

	// Kept at namespace scope because a plain Vulkan function pointer has nowhere to carry state.
	PFN_vkGetInstanceProcAddr s_real_get_instance_proc_addr;

	// Stands in for the instance lookup: one name comes back null and the rest go to the real
	// command. The VKAPI macros keep the calling convention equal to that of the pointer it
	// replaces.
	VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL HideMemoryProperties2(VkInstance instance, const char* name)
	{
		if (std::strcmp(name, "vkGetPhysicalDeviceMemoryProperties2") == 0)
			return nullptr;
		return s_real_get_instance_proc_addr(instance, name);
	}

} // namespace

TEST_F(VKLoaderDevice, AMissingRequiredInstanceCommandIsOneLineAndTheRestStillLoad)
{
	s_real_get_instance_proc_addr = vkGetInstanceProcAddr;
	vkGetInstanceProcAddr = HideMemoryProperties2;
	vkGetPhysicalDeviceMemoryProperties2 = nullptr;
	// This one is not hidden. Cleared beforehand, it can only be non-null afterwards if the stage
	// went on loading past the failure.
	vkGetPhysicalDeviceProperties2 = nullptr;

	::testing::internal::CaptureStderr();
	const bool ok = Vulkan::LoadVulkanInstanceFunctions(instance);
	const std::string err = ::testing::internal::GetCapturedStderr();
	// Put back before the second load below, which has to find the hidden command.
	vkGetInstanceProcAddr = s_real_get_instance_proc_addr;

	EXPECT_FALSE(ok);
	// Compared whole, so an extra line about an optional command would fail the test too.
	EXPECT_EQ(err, "Vulkan: Failed to load required instance function vkGetPhysicalDeviceMemoryProperties2\n");
	for (const EntryPoint& e : AllEntryPoints())
	{
		if (e.stage == 1 && e.required && std::strcmp(e.name, "vkGetPhysicalDeviceMemoryProperties2") != 0)
		{
			EXPECT_NE(e.value, nullptr) << e.name;
		}
	}
	EXPECT_EQ(vkGetPhysicalDeviceMemoryProperties2, nullptr);
	EXPECT_NE(vkCreateDebugUtilsMessengerEXT, nullptr);

	// Found again, the stage succeeds silently.
	::testing::internal::CaptureStderr();
	EXPECT_TRUE(Vulkan::LoadVulkanInstanceFunctions(instance));
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
	EXPECT_NE(vkGetPhysicalDeviceMemoryProperties2, nullptr);
}

namespace
{

	PFN_vkGetDeviceProcAddr s_real_get_device_proc_addr;

	// The device lookup without one required and one optional command.
	VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL HideTwoDeviceCommands(VkDevice device, const char* name)
	{
		// One name from each kind: only the required one may show up in the log and make the stage
		// fail.
		if (std::strcmp(name, "vkBindImageMemory2") == 0 || std::strcmp(name, "vkCmdPushDescriptorSetKHR") == 0)
			return nullptr;
		return s_real_get_device_proc_addr(device, name);
	}

} // namespace

TEST_F(VKLoaderDevice, AMissingRequiredDeviceCommandIsOneLineAndAMissingOptionalOneIsSilent)
{
	s_real_get_device_proc_addr = vkGetDeviceProcAddr;
	vkGetDeviceProcAddr = HideTwoDeviceCommands;

	::testing::internal::CaptureStderr();
	const bool ok = Vulkan::LoadVulkanDeviceFunctions(device);
	const std::string err = ::testing::internal::GetCapturedStderr();
	vkGetDeviceProcAddr = s_real_get_device_proc_addr;

	EXPECT_FALSE(ok);
	EXPECT_EQ(err, "Vulkan: Failed to load required device function vkBindImageMemory2\n");
	// Nothing cleared this pointer beforehand, so the failed lookup itself has to overwrite the
	// value the fixture loaded.
	EXPECT_EQ(vkBindImageMemory2, nullptr);
	EXPECT_EQ(vkCmdPushDescriptorSetKHR, nullptr);
	for (const EntryPoint& e : AllEntryPoints())
	{
		if (e.stage == 2 && e.required && std::strcmp(e.name, "vkBindImageMemory2") != 0)
		{
			EXPECT_NE(e.value, nullptr) << e.name;
		}
	}

	// Only the optional one missing: the stage succeeds silently.
	s_real_get_device_proc_addr = vkGetDeviceProcAddr;
	// A lambda without captures converts to the function pointer type, and it can still reach the
	// saved lookup because that has static storage.
	vkGetDeviceProcAddr = [](VkDevice d, const char* name) -> PFN_vkVoidFunction
	{ return (std::strcmp(name, "vkCmdPushDescriptorSetKHR") == 0) ? nullptr : s_real_get_device_proc_addr(d, name); };
	::testing::internal::CaptureStderr();
	EXPECT_TRUE(Vulkan::LoadVulkanDeviceFunctions(device));
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
	vkGetDeviceProcAddr = s_real_get_device_proc_addr;
	// Loaded once more through the real lookup, so that the fixture is torn down with its full set
	// of commands.
	EXPECT_TRUE(Vulkan::LoadVulkanDeviceFunctions(device));
	EXPECT_NE(vkBindImageMemory2, nullptr);
}
