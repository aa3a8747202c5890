/*
 * Creates buffers and images with memory bound to them, as a share of a block or as a memory
 * object of their own. A create call asks the driver for the resource's requirements, picks the
 * best memory type and searches its blocks before making a new one; a type that yields nothing is
 * struck out and the next is tried. The block list, the bytes taken per heap and the frame index
 * are shared state, changed under the allocator's lock unless the caller serialises the calls.
 * Empty blocks are given back when the frame index changes.
 */
#include "VKMemoryAllocator.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <mutex>
#include <vector>

namespace
{

	constexpr VkDeviceSize MiB = 1024 * 1024;
	// The largest block; a heap's blocks are an eighth of it when that is smaller.
	constexpr VkDeviceSize MAX_BLOCK_SIZE = 64 * MiB;
	// Block sizes are rounded down to a multiple of this. A heap below 512 KiB thus gets a block
	// size of 0, and whatever is placed in it becomes a dedicated allocation.
	constexpr VkDeviceSize BLOCK_SIZE_UNIT = 64 * 1024;
	// A new block that cannot be allocated is tried at half the size, this many times.
	constexpr int BLOCK_SIZE_HALVINGS = 3;

	// Properties that rule a memory type out unless they are required. Without this mask such a
	// type could win a tie on preferred flags and take in an ordinary resource.
	constexpr VkMemoryPropertyFlags ONLY_WHEN_REQUIRED = VK_MEMORY_PROPERTY_PROTECTED_BIT |
		VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT | VK_MEMORY_PROPERTY_DEVICE_COHERENT_BIT_AMD |
		VK_MEMORY_PROPERTY_DEVICE_UNCACHED_BIT_AMD;

	// The first multiple of alignment at or above value: 100 with 64 gives 128, and 128 stays 128.
	// It divides instead of masking bits, so alignment need not be a power of two, but it must not
	// be 0; callers raise it to at least 1.
	VkDeviceSize AlignUp(VkDeviceSize value, VkDeviceSize alignment)
	{
		return (value + alignment - 1) / alignment * alignment;
	}

	VkDeviceSize AlignDown(VkDeviceSize value, VkDeviceSize alignment)
	{
		return value / alignment * alignment;
	}

	struct FreeRange
	{
		VkDeviceSize offset;
		VkDeviceSize size;
	};

	// One memory object shared by many allocations of one memory type and one resource kind.
	struct Block
	{
		VkDeviceMemory memory = VK_NULL_HANDLE;
		VkDeviceSize size = 0;
		u32 type = 0;
		// Linear resources (buffers, linear images) and optimal images get separate blocks when the
		// device's buffer-image granularity is above 1, so the two kinds never share a granularity page.
		bool optimal = false;
		// Host address of the block's first byte, null when the memory type is not host-visible.
		// Vulkan does not let a memory object be mapped twice at once, so the block is mapped
		// whole and allocations get this address plus their offset.
		u8* mapped = nullptr;
		u32 allocations = 0;
		std::vector<FreeRange> free; // sorted by offset, never adjacent

		// First fit: takes the lowest free range that holds size bytes at an aligned start and
		// keeps what is left on either side. From a free range of 1000 bytes at 100, a request for
		// 256 bytes aligned to 256 gets offset 256 and leaves 100 to 256 and 512 to 1100 free. On
		// false the offset is untouched.
		bool Suballocate(VkDeviceSize size, VkDeviceSize alignment, VkDeviceSize* offset)
		{
			for (size_t i = 0; i < free.size(); i++)
			{
				// A copy, because the erase below removes the element.
				const FreeRange r = free[i];
				const VkDeviceSize start = AlignUp(r.offset, alignment);
				if (start < r.offset || start + size > r.offset + r.size)
					continue;
				const VkDeviceSize end = start + size;
				const FreeRange before{r.offset, start - r.offset};
				const FreeRange after{end, r.offset + r.size - end};
				free.erase(free.begin() + static_cast<std::ptrdiff_t>(i));
				// Both remainders go in at the same index, the later one first, so that the
				// earlier one pushes it along and the list stays sorted.
				if (after.size > 0)
					free.insert(free.begin() + static_cast<std::ptrdiff_t>(i), after);
				if (before.size > 0)
					free.insert(free.begin() + static_cast<std::ptrdiff_t>(i), before);
				*offset = start;
				allocations++;
				return true;
			}
			return false;
		}

		// Gives a range back and joins it with free neighbours. With 0 to 64 and 128 to 256 free,
		// releasing 64 bytes at 64 first grows to 64 to 256 and then folds into the first range,
		// leaving 0 to 256. Offset and size must be the pair used with Suballocate, or the list
		// would overlap live allocations.
		void Release(VkDeviceSize offset, VkDeviceSize size)
		{
			auto it = std::lower_bound(
				free.begin(), free.end(), offset, [](const FreeRange& r, VkDeviceSize o) { return r.offset < o; });
			it = free.insert(it, FreeRange{offset, size});
			// Merge with the following range, then with the preceding one.
			if (auto next = it + 1; next != free.end() && it->offset + it->size == next->offset)
			{
				it->size += next->size;
				free.erase(next);
			}
			if (it != free.begin())
			{
				auto prev = it - 1;
				if (prev->offset + prev->size == it->offset)
				{
					prev->size += it->size;
					free.erase(it);
				}
			}
			allocations--;
		}
	};

} // namespace

// What a VmaAllocation handle points at. The create call that returns it hands it to the caller,
// and the matching destroy call deletes it.
struct VmaAllocation_T
{
	Block* block = nullptr; // null for dedicated memory
	VkDeviceMemory memory = VK_NULL_HANDLE;
	// Where the allocation lies in its memory object, and the size it takes there (rounded to whole
	// non-coherent atoms in non-coherent memory).
	VkDeviceSize offset = 0;
	VkDeviceSize size = 0;
	// The size of the memory object it lies in.
	VkDeviceSize memory_size = 0;
	u32 type = 0;
	void* mapped = nullptr;
};

struct VmaAllocator_T
{
	VkDevice device = VK_NULL_HANDLE;
	uint32_t api_version = VK_API_VERSION_1_0;
	bool externally_synchronized = false;
	std::mutex mutex;

	VkPhysicalDeviceMemoryProperties memory_properties{};
	VkDeviceSize heap_limits[VK_MAX_MEMORY_HEAPS] = {};
	// Bytes in the memory objects this allocator has taken from each heap. Blocks count in full,
	// however little of them is in use.
	VkDeviceSize heap_used[VK_MAX_MEMORY_HEAPS] = {};
	VkDeviceSize buffer_image_granularity = 1;
	VkDeviceSize non_coherent_atom_size = 1;
	uint32_t frame_index = 0;

	// Held by pointer, so that the Block addresses stored in allocations stay valid when the
	// vector grows or another block is erased.
	std::vector<std::unique_ptr<Block>> blocks;

	bool IsNonCoherent(u32 type) const
	{
		const VkMemoryPropertyFlags f = memory_properties.memoryTypes[type].propertyFlags;
		return (f & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) && !(f & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
	}

	bool IsHostVisible(u32 type) const
	{
		return (memory_properties.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0;
	}

	// Size of a new block for a memory type: a 256 MiB heap gives 32 MiB blocks, a heap of 512 MiB
	// or more the full 64 MiB.
	VkDeviceSize BlockSize(u32 type) const
	{
		const VkDeviceSize heap_size = memory_properties.memoryHeaps[memory_properties.memoryTypes[type].heapIndex].size;
		return AlignDown(std::min(MAX_BLOCK_SIZE, heap_size / 8), BLOCK_SIZE_UNIT);
	}

	// vkAllocateMemory within the heap's limit (and its size, for within-budget requests).
	VkResult AllocateMemory(u32 type, VkDeviceSize size, bool within_budget, const void* pnext, VkDeviceMemory* memory)
	{
		const u32 heap = memory_properties.memoryTypes[type].heapIndex;
		const VkDeviceSize limit = heap_limits[heap];
		// Compared by subtraction so that no sum can overflow: with a limit of 100, 70 used and 40
		// asked for, 70 > 60 refuses. The size test must come first, or limit - size could wrap.
		if (limit != VK_WHOLE_SIZE && (size > limit || heap_used[heap] > limit - size))
			return VK_ERROR_OUT_OF_DEVICE_MEMORY;
		const VkDeviceSize heap_size = memory_properties.memoryHeaps[heap].size;
		if (within_budget && (size > heap_size || heap_used[heap] > heap_size - size))
			return VK_ERROR_OUT_OF_DEVICE_MEMORY;

		VkMemoryAllocateInfo ai{};
		ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
		ai.pNext = pnext;
		ai.allocationSize = size;
		ai.memoryTypeIndex = type;
		const VkResult res = vkAllocateMemory(device, &ai, nullptr, memory);
		if (res == VK_SUCCESS)
			heap_used[heap] += size;
		return res;
	}

	// Size must be the one passed to AllocateMemory, or the heap's count drifts and later limit
	// checks go wrong. Vulkan unmaps a mapped object when it is freed, so no unmap call is needed.
	void FreeMemory(u32 type, VkDeviceMemory memory, VkDeviceSize size)
	{
		vkFreeMemory(device, memory, nullptr);
		heap_used[memory_properties.memoryTypes[type].heapIndex] -= size;
	}

	// Memory of one type for a resource, dedicated or from a block.
	VkResult AllocateFromType(u32 type, const VkMemoryRequirements& req, bool dedicated, bool optimal,
		const VmaAllocationCreateInfo& info, VkBuffer buffer, VkImage image, VmaAllocation_T* out)
	{
		const bool within_budget = (info.flags & VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT) != 0;
		// A mapping request in memory that is not host-visible is ignored, not refused; the caller
		// then gets a null address.
		const bool want_mapped = (info.flags & VMA_ALLOCATION_CREATE_MAPPED_BIT) && IsHostVisible(type);
		VkDeviceSize alignment = std::max<VkDeviceSize>(req.alignment, 1);
		VkDeviceSize size = req.size;
		if (IsNonCoherent(type))
		{
			// Flushes widen to whole atoms; an atom is never shared, so they touch no neighbour.
			alignment = std::max(alignment, non_coherent_atom_size);
			// The size is rounded as well as the start: 100 bytes with 64-byte atoms take 128, so
			// the next allocation begins in a fresh atom.
			size = AlignUp(size, non_coherent_atom_size);
		}

		const VkDeviceSize block_size = BlockSize(type);
		// Two requests above half a block could not share one, so each gets its own object. With
		// 64 MiB blocks, 32 MiB still goes into a block and one byte more does not.
		if (dedicated || size > block_size / 2)
		{
			VkMemoryDedicatedAllocateInfo dai{};
			dai.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
			dai.buffer = buffer;
			dai.image = image;
			// The dedicated structure is core Vulkan from 1.1 on; for 1.0 the object is allocated
			// without it. The callers pass either a buffer or an image and null for the other, as
			// the structure demands.
			const void* pnext = (api_version >= VK_API_VERSION_1_1) ? &dai : nullptr;
			VkDeviceMemory memory;
			VkResult res = AllocateMemory(type, size, within_budget, pnext, &memory);
			if (res != VK_SUCCESS)
				return res;
			void* mapped = nullptr;
			if (want_mapped)
			{
				res = vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped);
				if (res != VK_SUCCESS)
				{
					FreeMemory(type, memory, size);
					return res;
				}
			}
			*out = {nullptr, memory, 0, size, size, type, mapped};
			return VK_SUCCESS;
		}

		const bool kind = optimal && buffer_image_granularity > 1;
		VkDeviceSize offset;
		for (const std::unique_ptr<Block>& b : blocks)
		{
			if (b->type == type && b->optimal == kind && b->Suballocate(size, alignment, &offset))
			{
				*out = {b.get(), b->memory, offset, size, b->size, type, want_mapped ? b->mapped + offset : nullptr};
				return VK_SUCCESS;
			}
		}

		// A new block: smaller where the heap's limit leaves less room, and smaller again when the
		// memory cannot be had, but never smaller than the request.
		VkDeviceSize target = block_size;
		const u32 heap = memory_properties.memoryTypes[type].heapIndex;
		if (heap_limits[heap] != VK_WHOLE_SIZE)
		{
			const VkDeviceSize room = (heap_limits[heap] > heap_used[heap]) ? heap_limits[heap] - heap_used[heap] : 0;
			// With 20 MiB left under the limit and 64 MiB blocks, the target becomes 20 MiB, where
			// the full size would be refused by AllocateMemory.
			if (room < target)
				target = AlignDown(room, non_coherent_atom_size);
		}
		VkResult res = VK_ERROR_OUT_OF_DEVICE_MEMORY;
		for (int attempt = 0; attempt <= BLOCK_SIZE_HALVINGS; attempt++)
		{
			// The request's own size is the floor: for 10 MiB and a 64 MiB target the tries are
			// 64, 32, 16 and 10 MiB.
			const VkDeviceSize try_size = std::max(target >> attempt, size);
			// At the floor another try would ask for the same size again.
			if (attempt > 0 && try_size == std::max(target >> (attempt - 1), size))
				break;
			VkDeviceMemory memory;
			res = AllocateMemory(type, try_size, within_budget, nullptr, &memory);
			if (res != VK_SUCCESS)
				continue;
			auto b = std::make_unique<Block>();
			b->memory = memory;
			b->size = try_size;
			b->type = type;
			b->optimal = kind;
			b->free.push_back({0, try_size});
			// Mapped even when this request did not ask for it, because a later allocation in the
			// block may.
			if (IsHostVisible(type))
			{
				void* mapped;
				res = vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped);
				if (res != VK_SUCCESS)
				{
					FreeMemory(type, memory, try_size);
					return res;
				}
				b->mapped = static_cast<u8*>(mapped);
			}
			// Cannot fail: the block is one free range from offset 0, which suits any alignment,
			// and try_size is at least size.
			b->Suballocate(size, alignment, &offset);
			*out = {b.get(), b->memory, offset, size, b->size, type, want_mapped ? b->mapped + offset : nullptr};
			blocks.push_back(std::move(b));
			return VK_SUCCESS;
		}
		return res;
	}

	// Tries the fitting memory types from the best down until one gives the memory.
	VkResult Allocate(const VkMemoryRequirements& req, bool dedicated, bool optimal, const VmaAllocationCreateInfo& info,
		VkBuffer buffer, VkImage image, VmaAllocation* allocation)
	{
		u32 type_bits = req.memoryTypeBits;
		// Returned when no memory type fits at all; after a failed try the caller gets the result
		// of the last type tried.
		VkResult res = VK_ERROR_FEATURE_NOT_PRESENT;
		for (;;)
		{
			const u32 type = Vulkan::FindMemoryTypeIndex(memory_properties, heap_limits, type_bits, info);
			if (type == UINT32_MAX)
				return res;
			auto a = std::make_unique<VmaAllocation_T>();
			res = AllocateFromType(type, req, dedicated, optimal, info, buffer, image, a.get());
			if (res == VK_SUCCESS)
			{
				*allocation = a.release();
				return VK_SUCCESS;
			}
			// Striking the type out is what ends the loop: with bits 101 and type 0 failing, the
			// next search sees 100, then nothing.
			type_bits &= ~(1u << type);
		}
	}

	// An emptied block stays in the list until ReleaseEmptyBlocks, so a similar request soon after
	// can reuse it without a driver call.
	void Free(VmaAllocation a)
	{
		if (a->block)
			a->block->Release(a->offset, a->size);
		else
			FreeMemory(a->type, a->memory, a->size);
		delete a;
	}

	// Every empty block goes, but for one of each memory type.
	void ReleaseEmptyBlocks()
	{
		// One bit per memory type, of which Vulkan has at most 32. Linear and optimal blocks of a
		// type share the bit, so the first empty one in the list is kept, whichever kind it is.
		u32 kept_types = 0;
		for (auto it = blocks.begin(); it != blocks.end();)
		{
			Block& b = **it;
			if (b.allocations != 0)
			{
				++it;
				continue;
			}
			if (!(kept_types & (1u << b.type)))
			{
				kept_types |= 1u << b.type;
				++it;
				continue;
			}
			FreeMemory(b.type, b.memory, b.size);
			it = blocks.erase(it);
		}
	}

	// Offset counts from the start of the allocation, and the range is cut at its end. For an
	// allocation at 256 with 64-byte atoms, 20 bytes at offset 10 are 266 to 286 in the memory
	// object and widen to 256 to 320.
	VkResult FlushOrInvalidate(VmaAllocation a, VkDeviceSize offset, VkDeviceSize size, bool flush)
	{
		if (!IsNonCoherent(a->type) || offset >= a->size)
			return VK_SUCCESS;
		const VkDeviceSize begin = a->offset + offset;
		const VkDeviceSize end = (size == VK_WHOLE_SIZE || size > a->size - offset) ? a->offset + a->size : begin + size;
		VkMappedMemoryRange range{};
		range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
		range.memory = a->memory;
		range.offset = AlignDown(begin, non_coherent_atom_size);
		// Capped at the end of the memory object, whose size need not be a whole number of atoms;
		// Vulkan rejects a range that runs past it.
		range.size = std::min(AlignUp(end, non_coherent_atom_size), a->memory_size) - range.offset;
		return flush ? vkFlushMappedMemoryRanges(device, 1, &range) : vkInvalidateMappedMemoryRanges(device, 1, &range);
	}
};

namespace
{

	// Holds the allocator's mutex for a scope, or nothing when the caller serialises the calls.
	// Locking is deferred so that one type serves both cases: a unique_lock that was not locked
	// does not unlock at its end.
	class AllocatorLock
	{
	public:
		explicit AllocatorLock(VmaAllocator allocator)
			: m_lock(allocator->mutex, std::defer_lock)
		{
			if (!allocator->externally_synchronized)
				m_lock.lock();
		}

	private:
		std::unique_lock<std::mutex> m_lock;
	};

	void FillInfo(VmaAllocation a, VmaAllocationInfo* info)
	{
		if (!info)
			return;
		info->memoryType = a->type;
		info->deviceMemory = a->memory;
		info->offset = a->offset;
		info->size = a->size;
		info->pMappedData = a->mapped;
	}

} // namespace

u32 Vulkan::FindMemoryTypeIndex(const VkPhysicalDeviceMemoryProperties& properties, const VkDeviceSize* heap_limits,
	u32 type_bits, const VmaAllocationCreateInfo& info)
{
	VkMemoryPropertyFlags required = info.requiredFlags;
	VkMemoryPropertyFlags preferred = info.preferredFlags;
	switch (info.usage)
	{
		case VMA_MEMORY_USAGE_GPU_ONLY: preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT; break;
		case VMA_MEMORY_USAGE_CPU_ONLY:
			required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
			break;
		case VMA_MEMORY_USAGE_CPU_TO_GPU:
			required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
			preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
			break;
		case VMA_MEMORY_USAGE_GPU_TO_CPU:
			required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
			preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
			break;
		case VMA_MEMORY_USAGE_UNKNOWN: break;
	}
	const VkMemoryPropertyFlags excluded = ONLY_WHEN_REQUIRED & ~required;

	u32 best = UINT32_MAX;
	int best_cost = 0;
	for (u32 i = 0; i < properties.memoryTypeCount; i++)
	{
		if (!(type_bits & (1u << i)))
			continue;
		const VkMemoryPropertyFlags flags = properties.memoryTypes[i].propertyFlags;
		if ((flags & required) != required || (flags & excluded) != 0)
			continue;
		if (heap_limits && heap_limits[properties.memoryTypes[i].heapIndex] == 0)
			continue;
		// The cost counts missing preferred flags. For CPU_TO_GPU a host-visible type outside
		// device-local memory costs 1 and one that is both costs 0, so the second wins even at a
		// higher index.
		const int cost = std::popcount(static_cast<u32>(preferred & ~flags));
		if (best == UINT32_MAX || cost < best_cost)
		{
			best = i;
			best_cost = cost;
		}
	}
	return best;
}

VkResult vmaCreateAllocator(const VmaAllocatorCreateInfo* ci, VmaAllocator* pAllocator)
{
	auto a = std::make_unique<VmaAllocator_T>();
	a->device = ci->device;
	a->api_version = ci->vulkanApiVersion;
	a->externally_synchronized = (ci->flags & VMA_ALLOCATOR_CREATE_EXTERNALLY_SYNCHRONIZED_BIT) != 0;
	vkGetPhysicalDeviceMemoryProperties(ci->physicalDevice, &a->memory_properties);
	VkPhysicalDeviceProperties props;
	vkGetPhysicalDeviceProperties(ci->physicalDevice, &props);
	a->buffer_image_granularity = std::max<VkDeviceSize>(props.limits.bufferImageGranularity, 1);
	a->non_coherent_atom_size = std::max<VkDeviceSize>(props.limits.nonCoherentAtomSize, 1);
	// The caller's array is read only up to the device's heap count, so it need be no longer than
	// that; the remaining slots get no limit.
	for (u32 i = 0; i < VK_MAX_MEMORY_HEAPS; i++)
		a->heap_limits[i] =
			(ci->pHeapSizeLimit && i < a->memory_properties.memoryHeapCount) ? ci->pHeapSizeLimit[i] : VK_WHOLE_SIZE;
	*pAllocator = a.release();
	return VK_SUCCESS;
}

// Only blocks are listed here, so buffers, images and dedicated allocations must have been
// destroyed before this call.
void vmaDestroyAllocator(VmaAllocator allocator)
{
	if (!allocator)
		return;
	for (const std::unique_ptr<Block>& b : allocator->blocks)
		vkFreeMemory(allocator->device, b->memory, nullptr);
	delete allocator;
}

void vmaSetCurrentFrameIndex(VmaAllocator allocator, uint32_t frameIndex)
{
	const AllocatorLock lock(allocator);
	if (frameIndex == allocator->frame_index)
		return;
	allocator->frame_index = frameIndex;
	allocator->ReleaseEmptyBlocks();
}

// The requirements can be asked for only once the buffer exists, hence create, query, allocate,
// bind. A failed bind gives the memory back before the buffer is destroyed, and the outputs are
// set after the last step that can fail.
VkResult vmaCreateBuffer(VmaAllocator allocator, const VkBufferCreateInfo* pBufferCreateInfo,
	const VmaAllocationCreateInfo* pAllocationCreateInfo, VkBuffer* pBuffer, VmaAllocation* pAllocation,
	VmaAllocationInfo* pAllocationInfo)
{
	*pBuffer = VK_NULL_HANDLE;
	*pAllocation = VK_NULL_HANDLE;
	VkBuffer buffer;
	VkResult res = vkCreateBuffer(allocator->device, pBufferCreateInfo, nullptr, &buffer);
	if (res != VK_SUCCESS)
		return res;

	VkMemoryRequirements req;
	bool dedicated = (pAllocationCreateInfo->flags & VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT) != 0;
	if (allocator->api_version >= VK_API_VERSION_1_1)
	{
		VkBufferMemoryRequirementsInfo2 ri{};
		ri.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2;
		ri.buffer = buffer;
		VkMemoryDedicatedRequirements dr{};
		dr.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS;
		VkMemoryRequirements2 r2{};
		r2.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
		r2.pNext = &dr;
		vkGetBufferMemoryRequirements2(allocator->device, &ri, &r2);
		req = r2.memoryRequirements;
		// A driver's mere preference is treated like a demand.
		dedicated |= dr.requiresDedicatedAllocation || dr.prefersDedicatedAllocation;
	}
	else
	{
		vkGetBufferMemoryRequirements(allocator->device, buffer, &req);
	}

	// Taken this late because the calls above touch no state that the allocator's users share.
	const AllocatorLock lock(allocator);
	VmaAllocation allocation;
	res = allocator->Allocate(req, dedicated, false, *pAllocationCreateInfo, buffer, VK_NULL_HANDLE, &allocation);
	if (res == VK_SUCCESS)
	{
		res = vkBindBufferMemory(allocator->device, buffer, allocation->memory, allocation->offset);
		if (res != VK_SUCCESS)
			allocator->Free(allocation);
	}
	if (res != VK_SUCCESS)
	{
		vkDestroyBuffer(allocator->device, buffer, nullptr);
		return res;
	}
	*pBuffer = buffer;
	*pAllocation = allocation;
	FillInfo(allocation, pAllocationInfo);
	return VK_SUCCESS;
}

void vmaDestroyBuffer(VmaAllocator allocator, VkBuffer buffer, VmaAllocation allocation)
{
	// The buffer goes before its memory: after Free another thread may be given the same range,
	// which must not still be bound to this buffer.
	if (buffer != VK_NULL_HANDLE)
		vkDestroyBuffer(allocator->device, buffer, nullptr);
	if (allocation)
	{
		const AllocatorLock lock(allocator);
		allocator->Free(allocation);
	}
}

// Runs the same steps as vmaCreateBuffer, with the image's tiling deciding which kind of block it
// may share.
VkResult vmaCreateImage(VmaAllocator allocator, const VkImageCreateInfo* pImageCreateInfo,
	const VmaAllocationCreateInfo* pAllocationCreateInfo, VkImage* pImage, VmaAllocation* pAllocation,
	VmaAllocationInfo* pAllocationInfo)
{
	*pImage = VK_NULL_HANDLE;
	*pAllocation = VK_NULL_HANDLE;
	VkImage image;
	VkResult res = vkCreateImage(allocator->device, pImageCreateInfo, nullptr, &image);
	if (res != VK_SUCCESS)
		return res;

	VkMemoryRequirements req;
	bool dedicated = (pAllocationCreateInfo->flags & VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT) != 0;
	if (allocator->api_version >= VK_API_VERSION_1_1)
	{
		VkImageMemoryRequirementsInfo2 ri{};
		ri.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2;
		ri.image = image;
		VkMemoryDedicatedRequirements dr{};
		dr.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS;
		VkMemoryRequirements2 r2{};
		r2.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
		r2.pNext = &dr;
		vkGetImageMemoryRequirements2(allocator->device, &ri, &r2);
		req = r2.memoryRequirements;
		dedicated |= dr.requiresDedicatedAllocation || dr.prefersDedicatedAllocation;
	}
	else
	{
		vkGetImageMemoryRequirements(allocator->device, image, &req);
	}

	// Any tiling other than linear counts as optimal, which keeps such images away from buffers
	// where the granularity matters.
	const bool optimal = pImageCreateInfo->tiling != VK_IMAGE_TILING_LINEAR;
	const AllocatorLock lock(allocator);
	VmaAllocation allocation;
	res = allocator->Allocate(req, dedicated, optimal, *pAllocationCreateInfo, VK_NULL_HANDLE, image, &allocation);
	if (res == VK_SUCCESS)
	{
		res = vkBindImageMemory(allocator->device, image, allocation->memory, allocation->offset);
		if (res != VK_SUCCESS)
			allocator->Free(allocation);
	}
	if (res != VK_SUCCESS)
	{
		vkDestroyImage(allocator->device, image, nullptr);
		return res;
	}
	*pImage = image;
	*pAllocation = allocation;
	FillInfo(allocation, pAllocationInfo);
	return VK_SUCCESS;
}

void vmaDestroyImage(VmaAllocator allocator, VkImage image, VmaAllocation allocation)
{
	if (image != VK_NULL_HANDLE)
		vkDestroyImage(allocator->device, image, nullptr);
	if (allocation)
	{
		const AllocatorLock lock(allocator);
		allocator->Free(allocation);
	}
}

// No lock is needed: the fields read for a flush do not change once the allocator and the
// allocation exist.
VkResult vmaFlushAllocation(VmaAllocator allocator, VmaAllocation allocation, VkDeviceSize offset, VkDeviceSize size)
{
	return allocator->FlushOrInvalidate(allocation, offset, size, true);
}

VkResult vmaInvalidateAllocation(VmaAllocator allocator, VmaAllocation allocation, VkDeviceSize offset, VkDeviceSize size)
{
	return allocator->FlushOrInvalidate(allocation, offset, size, false);
}
