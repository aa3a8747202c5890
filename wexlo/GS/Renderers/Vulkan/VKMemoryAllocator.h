// Device memory for the Vulkan device's buffers and images: the calls, flags and usages the device
// makes of a memory allocator, and no others. Small resources share large blocks of device memory, so
// that the device's limit on memory objects is never approached; dedicated requests get memory of
// their own. Host-visible blocks stay mapped for their whole life.
#pragma once

#include "VKLoader.h"

#include "common/Types.h"

VK_DEFINE_HANDLE(VmaAllocator)
VK_DEFINE_HANDLE(VmaAllocation)

enum VmaAllocatorCreateFlagBits : VkFlags
{
	// The caller serialises every call; without it the allocator takes its own lock.
	VMA_ALLOCATOR_CREATE_EXTERNALLY_SYNCHRONIZED_BIT = 0x1,
	// The device has its memory-budget extension. The budget is not read from it: within-budget
	// requests are held to the heap's limit, else the heap's size.
	VMA_ALLOCATOR_CREATE_EXT_MEMORY_BUDGET_BIT = 0x2,
};
typedef VkFlags VmaAllocatorCreateFlags;

// What memory is for; each adds to the request's required and preferred property flags:
// GPU_ONLY prefers device-local memory; CPU_ONLY requires host-visible, host-coherent memory;
// CPU_TO_GPU requires host-visible memory and prefers device-local; GPU_TO_CPU requires host-visible
// memory and prefers host-cached.
enum VmaMemoryUsage
{
	VMA_MEMORY_USAGE_UNKNOWN = 0,
	VMA_MEMORY_USAGE_GPU_ONLY = 1,
	VMA_MEMORY_USAGE_CPU_ONLY = 2,
	VMA_MEMORY_USAGE_CPU_TO_GPU = 3,
	VMA_MEMORY_USAGE_GPU_TO_CPU = 4,
};

enum VmaAllocationCreateFlagBits : VkFlags
{
	// Memory of its own instead of a share of a block.
	VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT = 0x1,
	// The allocation's host address is returned (host-visible memory only).
	VMA_ALLOCATION_CREATE_MAPPED_BIT = 0x2,
	// Refused rather than taking the heap past its budget.
	VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT = 0x4,
};
typedef VkFlags VmaAllocationCreateFlags;

struct VmaAllocatorCreateInfo
{
	VmaAllocatorCreateFlags flags;
	VkPhysicalDevice physicalDevice;
	VkDevice device;
	// Null, or one limit per memory heap in bytes: VK_WHOLE_SIZE for none, 0 to use no memory of the heap.
	const VkDeviceSize* pHeapSizeLimit;
	VkInstance instance;
	// Vulkan 1.1 or later queries and allocates dedicated memory the 1.1 way.
	uint32_t vulkanApiVersion;
};

struct VmaAllocationCreateInfo
{
	VmaAllocationCreateFlags flags;
	VmaMemoryUsage usage;
	VkMemoryPropertyFlags requiredFlags;
	VkMemoryPropertyFlags preferredFlags;
};

struct VmaAllocationInfo
{
	uint32_t memoryType;
	VkDeviceMemory deviceMemory;
	VkDeviceSize offset;
	VkDeviceSize size;
	// Host address of the allocation when it was created mapped in host-visible memory, else null.
	void* pMappedData;
};

VkResult vmaCreateAllocator(const VmaAllocatorCreateInfo* pCreateInfo, VmaAllocator* pAllocator);
void vmaDestroyAllocator(VmaAllocator allocator);

// Blocks left empty are released when the frame index changes (one per memory type is kept).
void vmaSetCurrentFrameIndex(VmaAllocator allocator, uint32_t frameIndex);

// The resource with memory bound to it; on failure nothing is left behind and both handles are null.
VkResult vmaCreateBuffer(VmaAllocator allocator, const VkBufferCreateInfo* pBufferCreateInfo,
	const VmaAllocationCreateInfo* pAllocationCreateInfo, VkBuffer* pBuffer, VmaAllocation* pAllocation,
	VmaAllocationInfo* pAllocationInfo);
void vmaDestroyBuffer(VmaAllocator allocator, VkBuffer buffer, VmaAllocation allocation);
VkResult vmaCreateImage(VmaAllocator allocator, const VkImageCreateInfo* pImageCreateInfo,
	const VmaAllocationCreateInfo* pAllocationCreateInfo, VkImage* pImage, VmaAllocation* pAllocation,
	VmaAllocationInfo* pAllocationInfo);
void vmaDestroyImage(VmaAllocator allocator, VkImage image, VmaAllocation allocation);

// Make host writes visible to the device, and device writes visible to the host, over a range of the
// allocation (size VK_WHOLE_SIZE: to its end). Nothing to do in host-coherent memory; otherwise the
// range is widened to whole atoms of the device's non-coherent atom size, which allocations in such
// memory never share.
VkResult vmaFlushAllocation(VmaAllocator allocator, VmaAllocation allocation, VkDeviceSize offset, VkDeviceSize size);
VkResult vmaInvalidateAllocation(VmaAllocator allocator, VmaAllocation allocation, VkDeviceSize offset, VkDeviceSize size);

namespace Vulkan
{

	// The allocator's choice of memory type: among the types in `type_bits` that have every required flag
	// (the request's and its usage's) and lie in a heap not limited to 0, the one that lacks the fewest
	// preferred flags, the lowest index first. Protected, lazily allocated and device-coherent types are
	// taken only when required. UINT32_MAX when none fits.
	u32 FindMemoryTypeIndex(const VkPhysicalDeviceMemoryProperties& properties, const VkDeviceSize* heap_limits, u32 type_bits,
		const VmaAllocationCreateInfo& info);

} // namespace Vulkan
