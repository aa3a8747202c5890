/*
 * Holds one process-wide set of Vulkan function pointers and fills it in three steps: module
 * functions from the shared library, then instance functions, then device functions. The steps run
 * in that order because each later one calls a pointer that must already be set. VKEntryPoints.inl
 * drives the definitions, the count, the loads and the reset, expanded each time with different
 * macros. The remaining helpers turn result codes into log lines and link structures into pNext
 * chains.
 */
#include "VKLoader.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/DynamicLibrary.h"
#include "common/Error.h"
#include "common/StringUtil.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

// The pointers sit at global scope under the commands' own names, so calls read like ordinary
// Vulkan calls. Each starts null, and calling one before its load step dereferences null.
#define VULKAN_MODULE_ENTRY_POINT(name, required) PFN_##name name = nullptr;
#define VULKAN_INSTANCE_ENTRY_POINT(name, required) PFN_##name name = nullptr;
#define VULKAN_DEVICE_ENTRY_POINT(name, required) PFN_##name name = nullptr;
#include "VKEntryPoints.inl"
#undef VULKAN_DEVICE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_MODULE_ENTRY_POINT

namespace
{

	// Closed by its destructor at process exit when still open.
	DynamicLibrary s_vulkan_library;

	constexpr int CountEntryPoints()
	{
		int count = 0;
#define VULKAN_MODULE_ENTRY_POINT(name, required) ++count;
#define VULKAN_INSTANCE_ENTRY_POINT(name, required) ++count;
#define VULKAN_DEVICE_ENTRY_POINT(name, required) ++count;
#include "VKEntryPoints.inl"
#undef VULKAN_DEVICE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_MODULE_ENTRY_POINT
		return count;
	}
	// Adding or removing an entry in the list stops the build until this number is changed as
	// well. All three kinds count towards it.
	static_assert(CountEntryPoints() == 182, "the list of Vulkan commands changed");

} // namespace

bool Vulkan::LoadVulkanLibrary(Error* error)
{
	pxAssertRel(!s_vulkan_library.IsOpen(), "Vulkan module is not loaded.");

	// An empty value names no file; opening "" would give the program itself.
	const char* path = std::getenv("LIBVULKAN_PATH");
	if (path && path[0] != '\0')
		s_vulkan_library.Open(path, error);

	// A path from the environment that fails to open is not fatal: the library is still closed
	// here, so the default name is tried next.
	if (!s_vulkan_library.IsOpen())
	{
		const std::string name = DynamicLibrary::GetVersionedFilename("vulkan", 1, -1);
		if (!s_vulkan_library.Open(name.c_str(), error))
			return false;
	}

	bool required_functions_missing = false;
// A missing symbol does not stop the pass, so one run logs every absent name. The `required`
// argument is not consulted: any missing module function fails the load.
#define VULKAN_MODULE_ENTRY_POINT(name, required)                                                                                \
	if (!s_vulkan_library.GetSymbol(#name, &name))                                                                               \
	{                                                                                                                            \
		Log::Write(LOGLEVEL_ERROR, Color_StrongRed, "Vulkan: Failed to load required module function " #name);                   \
		required_functions_missing = true;                                                                                       \
	}
#define VULKAN_INSTANCE_ENTRY_POINT(name, required)
#define VULKAN_DEVICE_ENTRY_POINT(name, required)
#include "VKEntryPoints.inl"
#undef VULKAN_DEVICE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_MODULE_ENTRY_POINT

	if (required_functions_missing)
	{
		// The pointers already found lead into the library, so they are cleared before it closes.
		// Closing it also lets a later call pass the assertion at the top.
		ResetVulkanLibraryFunctionPointers();
		s_vulkan_library.Close();
		return false;
	}
	return true;
}

void Vulkan::UnloadVulkanLibrary()
{
	ResetVulkanLibraryFunctionPointers();
	s_vulkan_library.Close();
}

bool Vulkan::IsVulkanLibraryLoaded()
{
	return s_vulkan_library.IsOpen();
}

// Clears all three kinds but leaves the library open; closing it is up to the caller.
void Vulkan::ResetVulkanLibraryFunctionPointers()
{
#define VULKAN_MODULE_ENTRY_POINT(name, required) name = nullptr;
#define VULKAN_INSTANCE_ENTRY_POINT(name, required) name = nullptr;
#define VULKAN_DEVICE_ENTRY_POINT(name, required) name = nullptr;
#include "VKEntryPoints.inl"
#undef VULKAN_DEVICE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_MODULE_ENTRY_POINT
}

// On false, the pointers that were found stay set and the library stays open; nothing is rolled
// back here.
bool Vulkan::LoadVulkanInstanceFunctions(VkInstance instance)
{
	bool required_functions_missing = false;
	auto missing = [&required_functions_missing](const char* name, bool required)
	{
		// An optional function that is absent leaves its pointer null without a message, so its
		// users must test the pointer before calling it.
		if (required)
		{
			std::fprintf(stderr, "Vulkan: Failed to load required instance function %s\n", name);
			required_functions_missing = true;
		}
	};

#define VULKAN_MODULE_ENTRY_POINT(name, required)
#define VULKAN_INSTANCE_ENTRY_POINT(name, required)                                                                              \
	name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(instance, #name));                                                 \
	if (!name)                                                                                                                   \
		missing(#name, required);
#define VULKAN_DEVICE_ENTRY_POINT(name, required)
#include "VKEntryPoints.inl"
#undef VULKAN_DEVICE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_MODULE_ENTRY_POINT

	return !required_functions_missing;
}

// Pointers from vkGetDeviceProcAddr belong to the given device. There is one global set, so
// loading for a second device overwrites the first one's.
bool Vulkan::LoadVulkanDeviceFunctions(VkDevice device)
{
	bool required_functions_missing = false;
	auto missing = [&required_functions_missing](const char* name, bool required)
	{
		if (required)
		{
			std::fprintf(stderr, "Vulkan: Failed to load required device function %s\n", name);
			required_functions_missing = true;
		}
	};

#define VULKAN_MODULE_ENTRY_POINT(name, required)
#define VULKAN_INSTANCE_ENTRY_POINT(name, required)
#define VULKAN_DEVICE_ENTRY_POINT(name, required)                                                                                \
	name = reinterpret_cast<PFN_##name>(vkGetDeviceProcAddr(device, #name));                                                     \
	if (!name)                                                                                                                   \
		missing(#name, required);
#include "VKEntryPoints.inl"
#undef VULKAN_DEVICE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_MODULE_ENTRY_POINT

	return !required_functions_missing;
}

const char* Vulkan::VkResultToString(VkResult result)
{
	switch (result)
	{
// The # operator makes the returned text from the enumerator's own spelling, so name and case
// cannot drift apart. The results are string literals and are not to be freed.
#define RESULT_NAME(value)                                                                                                       \
	case value: return #value;
		RESULT_NAME(VK_SUCCESS)
		RESULT_NAME(VK_NOT_READY)
		RESULT_NAME(VK_TIMEOUT)
		RESULT_NAME(VK_EVENT_SET)
		RESULT_NAME(VK_EVENT_RESET)
		RESULT_NAME(VK_INCOMPLETE)
		RESULT_NAME(VK_SUBOPTIMAL_KHR)
		RESULT_NAME(VK_ERROR_OUT_OF_HOST_MEMORY)
		RESULT_NAME(VK_ERROR_OUT_OF_DEVICE_MEMORY)
		RESULT_NAME(VK_ERROR_INITIALIZATION_FAILED)
		RESULT_NAME(VK_ERROR_DEVICE_LOST)
		RESULT_NAME(VK_ERROR_MEMORY_MAP_FAILED)
		RESULT_NAME(VK_ERROR_LAYER_NOT_PRESENT)
		RESULT_NAME(VK_ERROR_EXTENSION_NOT_PRESENT)
		RESULT_NAME(VK_ERROR_FEATURE_NOT_PRESENT)
		RESULT_NAME(VK_ERROR_INCOMPATIBLE_DRIVER)
		RESULT_NAME(VK_ERROR_TOO_MANY_OBJECTS)
		RESULT_NAME(VK_ERROR_FORMAT_NOT_SUPPORTED)
		RESULT_NAME(VK_ERROR_SURFACE_LOST_KHR)
		RESULT_NAME(VK_ERROR_NATIVE_WINDOW_IN_USE_KHR)
		RESULT_NAME(VK_ERROR_OUT_OF_DATE_KHR)
		RESULT_NAME(VK_ERROR_INCOMPATIBLE_DISPLAY_KHR)
		RESULT_NAME(VK_ERROR_VALIDATION_FAILED_EXT)
		RESULT_NAME(VK_ERROR_INVALID_SHADER_NV)
#undef RESULT_NAME
		default: return "UNKNOWN_VK_RESULT";
	}
}

// With func_name "Create", a message of "vkCreateFramebuffer failed:" and VK_ERROR_DEVICE_LOST,
// the line reads "(Create) vkCreateFramebuffer failed: (-4: VK_ERROR_DEVICE_LOST)". The number
// keeps codes that VkResultToString does not list identifiable.
void Vulkan::LogVulkanResult(const char* func_name, VkResult result, const char* format, ...)
{
	std::va_list ap;
	va_start(ap, format);
	const std::string message = StringUtil::StdStringFromFormatV(format, ap);
	va_end(ap);

	const std::string line = StringUtil::StdStringFromFormat(
		"(%s) %s (%d: %s)", func_name, message.c_str(), static_cast<int>(result), VkResultToString(result));
	Log::Write(LOGLEVEL_ERROR, Color_StrongRed, line);
}

// Appends at the tail: with A -> B, adding C gives A -> B -> C, and adding B again changes
// nothing. Duplicates are found by address, not by sType. Only the pointer is stored, so the
// structure must outlive every use of the chain.
void Vulkan::AddPointerToChain(void* head, const void* structure)
{
	// Vulkan's extensible structures all begin with sType and pNext, which lets this common type
	// walk any of them. `head` must not be null.
	auto* current = static_cast<VkBaseOutStructure*>(head);
	if (current == structure)
		return;
	while (current->pNext)
	{
		if (current->pNext == structure)
			return;
		current = current->pNext;
	}
	// The structure's own pNext is left as it is, so whatever already hangs from it joins the
	// chain too.
	current->pNext = static_cast<VkBaseOutStructure*>(const_cast<void*>(structure));
}
