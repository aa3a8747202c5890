/*
 * Tests the choice of a memory type on a made-up table, then the allocator itself on a real
 * device. The fixture replaces the global Vulkan commands for memory with wrappers that count
 * objects, record flushed ranges or report altered limits, and forward to the real ones. Static
 * variables steer and collect for those wrappers; a test sets the limits it wants first and
 * creates the allocator afterwards. Most checks then compare the shares handed out, their offsets
 * and sizes, or the number of live memory objects with what the request allows.
 */
#include "vk_test_device.h"

#include "wexlo/GS/Renderers/Vulkan/VKMemoryAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <atomic>
#include <future>
#include <thread>
#include <cstring>
#include <vector>

namespace
{

	// Short names for the property bits, so that the type table below fits on one line.
	constexpr VkMemoryPropertyFlags DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
	constexpr VkMemoryPropertyFlags HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
	constexpr VkMemoryPropertyFlags HC = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
	constexpr VkMemoryPropertyFlags CA = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
	constexpr VkMemoryPropertyFlags PR = VK_MEMORY_PROPERTY_PROTECTED_BIT;
	constexpr VkDeviceSize MiB = 1024 * 1024;

} // namespace

// Needs no device, since the choice depends only on its arguments. A type is a candidate when its
// bit is allowed, its heap is not limited to 0 and it has all required flags. Among the candidates
// the one lacking the fewest preferred flags wins, and the lower index wins a tie. The usage adds
// flags of its own to both sets.
TEST(VKMemoryTypeChoice, RequiredFlagsFirstThenTheFewestMissingPreferredOnes)
{
	// A discrete GPU's types: video memory, two kinds of system memory, the small upload window, a
	// cached type that is not coherent and a protected one.
	VkPhysicalDeviceMemoryProperties mp{};
	mp.memoryHeapCount = 3;
	mp.memoryHeaps[0] = {8192 * MiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
	mp.memoryHeaps[1] = {16384 * MiB, 0};
	mp.memoryHeaps[2] = {256 * MiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
	// Read together with heaps: type 3 is device-local, host-visible and coherent and lives in
	// heap 2, the 256 MiB one.
	const VkMemoryPropertyFlags types[] = {DL, HV | HC, HV | HC | CA, DL | HV | HC, HV | CA, DL | PR};
	const u32 heaps[] = {0, 1, 1, 2, 1, 0};
	mp.memoryTypeCount = 6;
	for (u32 i = 0; i < 6; i++)
		mp.memoryTypes[i] = {types[i], heaps[i]};

	// VK_WHOLE_SIZE leaves a heap unlimited and 0 takes it out of use. A null array, as in most
	// cases, limits nothing.
	const VkDeviceSize no_limits[3] = {VK_WHOLE_SIZE, VK_WHOLE_SIZE, VK_WHOLE_SIZE};
	const VkDeviceSize no_upload[3] = {VK_WHOLE_SIZE, VK_WHOLE_SIZE, 0};
	const VkDeviceSize no_video[3] = {0, VK_WHOLE_SIZE, VK_WHOLE_SIZE};
	const struct Case
	{
		const char* what;
		VmaMemoryUsage usage;
		VkMemoryPropertyFlags required, preferred;
		// Bit i allows type i: 0x3e leaves out type 0, 0x12 allows types 1 and 4, and 0x0a allows
		// types 1 and 3.
		u32 type_bits;
		const VkDeviceSize* limits;
		// UINT32_MAX means that no type fits.
		u32 want;
	} cases[] = {
		{"device only", VMA_MEMORY_USAGE_GPU_ONLY, 0, 0, 0x3f, nullptr, 0},
		{"device only, device-local required", VMA_MEMORY_USAGE_GPU_ONLY, DL, 0, 0x3f, no_limits, 0},
		{"device only, video memory excluded", VMA_MEMORY_USAGE_GPU_ONLY, 0, 0, 0x3e, nullptr, 3},
		{"device only, video heap limited to 0", VMA_MEMORY_USAGE_GPU_ONLY, 0, 0, 0x3f, no_video, 3},
		{"host staging", VMA_MEMORY_USAGE_CPU_ONLY, 0, 0, 0x3f, nullptr, 1},
		{"upload", VMA_MEMORY_USAGE_CPU_TO_GPU, 0, 0, 0x3f, nullptr, 3},
		{"upload preferring coherent", VMA_MEMORY_USAGE_CPU_TO_GPU, 0, HC, 0x3f, nullptr, 3},
		{"upload, upload heap limited to 0", VMA_MEMORY_USAGE_CPU_TO_GPU, 0, HC, 0x3f, no_upload, 1},
		{"readback preferring cached", VMA_MEMORY_USAGE_GPU_TO_CPU, 0, CA, 0x3f, nullptr, 2},
		{"readback, only non-coherent cached", VMA_MEMORY_USAGE_GPU_TO_CPU, 0, CA, 0x12, nullptr, 4},
		{"readback, no cached type", VMA_MEMORY_USAGE_GPU_TO_CPU, 0, CA, 0x0a, nullptr, 1},
		{"cached and coherent, none allowed", VMA_MEMORY_USAGE_UNKNOWN, HC | CA, 0, 0x03, nullptr, UINT32_MAX},
		{"host-visible, none allowed", VMA_MEMORY_USAGE_CPU_TO_GPU, 0, 0, 0x21, nullptr, UINT32_MAX},
		{"protected only when required", VMA_MEMORY_USAGE_GPU_ONLY, 0, 0, 0x20, nullptr, UINT32_MAX},
		{"protected required", VMA_MEMORY_USAGE_UNKNOWN, PR, 0, 0x3f, nullptr, 5},
		{"video heap refused, the upload type left", VMA_MEMORY_USAGE_UNKNOWN, 0, 0, 0x09, no_video, 3},
	};
	// Take "upload, upload heap limited to 0". Type 3 would suit best, but its heap is out. Types
	// 1 and 2 lack only the device-local flag, type 4 lacks coherent as well, so 1 wins as the
	// lower index. In "readback, only non-coherent cached" type 4 beats type 1 because only type 4
	// has the preferred cached flag.
	for (const Case& c : cases)
	{
		const VmaAllocationCreateInfo info{0, c.usage, c.required, c.preferred};
		EXPECT_EQ(Vulkan::FindMemoryTypeIndex(mp, c.limits, c.type_bits, info), c.want) << c.what;
	}
}

namespace
{

	// Memory objects of the device, counted through its allocate and free commands.
	PFN_vkAllocateMemory s_real_allocate;
	PFN_vkFreeMemory s_real_free;
	// Successful allocations raise the live count, while the call count includes refused ones, so
	// a test can tell "not asked" from "asked and refused". These are plain ints, good for one
	// thread only.
	int s_live_memory = 0;
	int s_max_live_memory = 0;
	int s_allocate_calls = 0;

	VKAPI_ATTR VkResult VKAPI_CALL CountAllocate(
		VkDevice device, const VkMemoryAllocateInfo* ai, const VkAllocationCallbacks* cb, VkDeviceMemory* memory)
	{
		s_allocate_calls++;
		const VkResult res = s_real_allocate(device, ai, cb, memory);
		if (res == VK_SUCCESS)
			s_max_live_memory = std::max(s_max_live_memory, ++s_live_memory);
		return res;
	}

	VKAPI_ATTR void VKAPI_CALL CountFree(VkDevice device, VkDeviceMemory memory, const VkAllocationCallbacks* cb)
	{
		// Freeing a null handle is legal and does nothing, so it must not lower the count.
		if (memory != VK_NULL_HANDLE)
			s_live_memory--;
		s_real_free(device, memory, cb);
	}

	// Stricter limits than the device's, and memory that reports itself non-coherent or smaller.
	VkDeviceSize s_granularity = 0;
	VkDeviceSize s_atom = 0;
	bool s_strip_coherent = false;
	// Zero leaves the heap sizes as the device reports them.
	VkDeviceSize s_heap_size = 0;
	PFN_vkGetPhysicalDeviceProperties s_real_properties;
	PFN_vkGetPhysicalDeviceMemoryProperties s_real_memory_properties;

	// Limits are only ever raised. A value below the device's own would let the allocator place
	// resources where the device forbids it, and the zero default changes nothing.
	VKAPI_ATTR void VKAPI_CALL StricterProperties(VkPhysicalDevice pd, VkPhysicalDeviceProperties* p)
	{
		s_real_properties(pd, p);
		p->limits.bufferImageGranularity = std::max(p->limits.bufferImageGranularity, s_granularity);
		p->limits.nonCoherentAtomSize = std::max(p->limits.nonCoherentAtomSize, s_atom);
	}

	// Changes only what is reported; the memory behind it stays as it is. That lets a device with
	// nothing but coherent memory still take the allocator through its non-coherent path.
	VKAPI_ATTR void VKAPI_CALL AlteredMemoryProperties(VkPhysicalDevice pd, VkPhysicalDeviceMemoryProperties* mp)
	{
		s_real_memory_properties(pd, mp);
		for (u32 i = 0; i < mp->memoryTypeCount; i++)
		{
			if (s_strip_coherent)
				mp->memoryTypes[i].propertyFlags &= ~VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
		}
		for (u32 i = 0; i < mp->memoryHeapCount; i++)
		{
			if (s_heap_size)
				mp->memoryHeaps[i].size = s_heap_size;
		}
	}

	// One range passed to the device, in bytes from the start of the memory object and not of the
	// allocation. flush is false for an invalidate.
	struct RangeCall
	{
		bool flush;
		VkDeviceMemory memory;
		VkDeviceSize offset, size;
	};
	std::vector<RangeCall> s_ranges;
	PFN_vkFlushMappedMemoryRanges s_real_flush;
	PFN_vkInvalidateMappedMemoryRanges s_real_invalidate;

	// Notes each range before forwarding it, so that tests see the rounded values the allocator
	// really passed.
	VKAPI_ATTR VkResult VKAPI_CALL RecordFlush(VkDevice device, uint32_t count, const VkMappedMemoryRange* ranges)
	{
		for (u32 i = 0; i < count; i++)
			s_ranges.push_back({true, ranges[i].memory, ranges[i].offset, ranges[i].size});
		return s_real_flush(device, count, ranges);
	}

	VKAPI_ATTR VkResult VKAPI_CALL RecordInvalidate(VkDevice device, uint32_t count, const VkMappedMemoryRange* ranges)
	{
		for (u32 i = 0; i < count; i++)
			s_ranges.push_back({false, ranges[i].memory, ranges[i].offset, ranges[i].size});
		return s_real_invalidate(device, count, ranges);
	}

	// Leaves creating the allocator to each test, because the altered limits have to be in place
	// by then.
	class VKMemoryAllocator : public vk_test::VulkanDeviceTest
	{
	protected:
		void SetUp() override
		{
			// The base goes first because the pointers saved below must be the device's own
			// commands. TearDown does not put them back, so this relies on them being loaded
			// afresh for each test.
			VulkanDeviceTest::SetUp();
			// Without a device there is nothing to wrap. A return from the base SetUp does not
			// stop this one, so it has to look for itself.
			if (IsSkipped() || HasFatalFailure())
				return;
			// These are statics and would otherwise carry over from the test before.
			s_live_memory = s_max_live_memory = s_allocate_calls = 0;
			s_granularity = s_atom = s_heap_size = 0;
			s_strip_coherent = false;
			s_ranges.clear();
			// All real pointers are saved before any wrapper goes in; the other way round a
			// wrapper would call itself.
			s_real_allocate = vkAllocateMemory;
			s_real_free = vkFreeMemory;
			s_real_properties = vkGetPhysicalDeviceProperties;
			s_real_memory_properties = vkGetPhysicalDeviceMemoryProperties;
			s_real_flush = vkFlushMappedMemoryRanges;
			s_real_invalidate = vkInvalidateMappedMemoryRanges;
			vkAllocateMemory = CountAllocate;
			vkFreeMemory = CountFree;
			vkGetPhysicalDeviceProperties = StricterProperties;
			vkGetPhysicalDeviceMemoryProperties = AlteredMemoryProperties;
			vkFlushMappedMemoryRanges = RecordFlush;
			vkInvalidateMappedMemoryRanges = RecordInvalidate;
		}

		void TearDown() override
		{
			// Must precede the base TearDown, since the allocator's memory has to be freed while
			// the device still exists. It is null if the test was skipped or destroyed the
			// allocator itself.
			if (allocator)
				vmaDestroyAllocator(allocator);
			VulkanDeviceTest::TearDown();
		}

		// The ASSERT inside only leaves this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE
		// to stop as well. By default the caller promises to use the allocator from one thread at
		// a time; the thread test passes 0 for flags instead.
		void MakeAllocator(const VkDeviceSize* heap_limits = nullptr,
			VmaAllocatorCreateFlags flags = VMA_ALLOCATOR_CREATE_EXTERNALLY_SYNCHRONIZED_BIT)
		{
			VmaAllocatorCreateInfo ci{};
			ci.flags = flags;
			ci.physicalDevice = physical_device;
			ci.device = device;
			ci.pHeapSizeLimit = heap_limits;
			ci.instance = instance;
			ci.vulkanApiVersion = VK_API_VERSION_1_1;
			ASSERT_EQ(vmaCreateAllocator(&ci, &allocator), VK_SUCCESS);
		}

		struct Buffer
		{
			VkBuffer buffer = VK_NULL_HANDLE;
			VmaAllocation allocation = VK_NULL_HANDLE;
			VmaAllocationInfo info{};
		};

		// want is the expected result, so refusals go through here too. A mismatch is reported
		// without stopping, and the handles are returned either way for the test to look at.
		Buffer CreateBuffer(VkDeviceSize size, VkBufferUsageFlags usage, VmaAllocationCreateInfo aci, VkResult want = VK_SUCCESS)
		{
			VkBufferCreateInfo bci{};
			bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
			bci.size = size;
			bci.usage = usage;
			Buffer b;
			EXPECT_EQ(vmaCreateBuffer(allocator, &bci, &aci, &b.buffer, &b.allocation, &b.info), want) << size;
			return b;
		}

		void DestroyBuffer(Buffer& b)
		{
			vmaDestroyBuffer(allocator, b.buffer, b.allocation);
			b = {};
		}

		VmaAllocator allocator = VK_NULL_HANDLE;
	};

	// One mip level, one layer and four bytes per pixel. Callers vary the tiling because it
	// decides whether the granularity limit applies between an image and a buffer.
	VkImageCreateInfo ImageInfo(u32 width, u32 height, VkImageTiling tiling, VkImageUsageFlags usage)
	{
		VkImageCreateInfo ici{};
		ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
		ici.imageType = VK_IMAGE_TYPE_2D;
		ici.format = VK_FORMAT_R8G8B8A8_UNORM;
		ici.extent = {width, height, 1};
		ici.mipLevels = 1;
		ici.arrayLayers = 1;
		ici.samples = VK_SAMPLE_COUNT_1_BIT;
		ici.tiling = tiling;
		ici.usage = usage;
		ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
		return ici;
	}

	// The source side covers both host and transfer writes, so the same call serves after filling
	// a mapped buffer and between two copies. The defaults make those writes visible to the next
	// copy; the last use asks for host reads.
	void Barrier(VkCommandBuffer cb, VkAccessFlags dst_access = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT,
		VkPipelineStageFlags dst_stage = VK_PIPELINE_STAGE_TRANSFER_BIT)
	{
		VkMemoryBarrier mb{};
		mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
		mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_HOST_WRITE_BIT;
		mb.dstAccessMask = dst_access;
		vkCmdPipelineBarrier(
			cb, VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT, dst_stage, 0, 1, &mb, 0, nullptr, 0, nullptr);
	}

	// Also orders the image's copies, as it waits for transfer writes. Coming from
	// VK_IMAGE_LAYOUT_UNDEFINED drops the old contents, which is fine only before the first
	// upload.
	void ImageLayout(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to)
	{
		VkImageMemoryBarrier ib{};
		ib.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
		ib.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
		ib.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
		ib.oldLayout = from;
		ib.newLayout = to;
		ib.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
		ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
		ib.image = image;
		ib.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
		vkCmdPipelineBarrier(
			cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &ib);
	}

} // namespace

// Two patterns take two routes into one download buffer. The first goes from staging through
// preinit and spin to the first half, the second from stream through the image to the second half.
// A share that is too small or overlaps another is likely to spoil one of them.
TEST_F(VKMemoryAllocator, EveryProfileHoldsWhatIsWrittenThroughIt)
{
	ASSERT_NO_FATAL_FAILURE(MakeAllocator());
	// 4096 bytes, both the buffer size and a tightly packed 32 by 32 image, so the image copies
	// need no row padding.
	constexpr VkDeviceSize N = 32 * 32 * 4;
	constexpr VkBufferUsageFlags SRC = VK_BUFFER_USAGE_TRANSFER_SRC_BIT, DST = VK_BUFFER_USAGE_TRANSFER_DST_BIT;

	// The device's buffers: the staging copy of a preinitialised buffer, that buffer, the spin buffer,
	// a stream buffer and a download buffer (with the transfer usages the test copies through).
	Buffer staging = CreateBuffer(N, SRC, {VMA_ALLOCATION_CREATE_MAPPED_BIT, VMA_MEMORY_USAGE_CPU_ONLY, 0, 0});
	Buffer preinit = CreateBuffer(
		N, VK_BUFFER_USAGE_INDEX_BUFFER_BIT | DST | SRC, {0, VMA_MEMORY_USAGE_GPU_ONLY, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT});
	Buffer spin = CreateBuffer(N, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | DST | SRC,
		{0, VMA_MEMORY_USAGE_GPU_ONLY, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0});
	Buffer stream = CreateBuffer(N, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | SRC,
		{VMA_ALLOCATION_CREATE_MAPPED_BIT, VMA_MEMORY_USAGE_CPU_TO_GPU, 0, VK_MEMORY_PROPERTY_HOST_COHERENT_BIT});
	Buffer download = CreateBuffer(
		2 * N, DST, {VMA_ALLOCATION_CREATE_MAPPED_BIT, VMA_MEMORY_USAGE_GPU_TO_CPU, 0, VK_MEMORY_PROPERTY_HOST_CACHED_BIT});
	for (Buffer* b : {&staging, &preinit, &spin, &stream, &download})
		ASSERT_NE(b->buffer, VK_NULL_HANDLE);
	EXPECT_NE(staging.info.pMappedData, nullptr);
	EXPECT_NE(stream.info.pMappedData, nullptr);
	EXPECT_NE(download.info.pMappedData, nullptr);
	EXPECT_EQ(preinit.info.pMappedData, nullptr); // not asked for
	const int memory_before_image = s_live_memory;

	// A render target of the device: device memory of its own.
	const VkImageCreateInfo ici = ImageInfo(32, 32, VK_IMAGE_TILING_OPTIMAL,
		VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
	// The dedicated flag is what the next checks rest on: exactly one more memory object, offset
	// 0, and no buffer inside it.
	const VmaAllocationCreateInfo image_aci{VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT | VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT,
		VMA_MEMORY_USAGE_GPU_ONLY, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
	VkImage image;
	VmaAllocation image_allocation;
	VmaAllocationInfo image_info;
	ASSERT_EQ(vmaCreateImage(allocator, &ici, &image_aci, &image, &image_allocation, &image_info), VK_SUCCESS);
	EXPECT_EQ(s_live_memory, memory_before_image + 1);
	EXPECT_EQ(image_info.offset, 0u);
	for (const Buffer* b : {&staging, &preinit, &spin, &stream, &download})
		EXPECT_NE(b->info.deviceMemory, image_info.deviceMemory);

	auto* a = static_cast<u8*>(staging.info.pMappedData);
	auto* b = static_cast<u8*>(stream.info.pMappedData);
	// The patterns differ from the first byte on (1, 8, 15 against 5, 18, 31), so halves that were
	// swapped or copied twice do not pass.
	for (VkDeviceSize i = 0; i < N; i++)
	{
		a[i] = static_cast<u8>(i * 7 + 1);
		b[i] = static_cast<u8>(i * 13 + 5);
	}
	// Needed before the submit where the memory is not coherent. One call gives VK_WHOLE_SIZE and
	// the other the exact size, as both forms must be accepted.
	EXPECT_EQ(vmaFlushAllocation(allocator, staging.allocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
	EXPECT_EQ(vmaFlushAllocation(allocator, stream.allocation, 0, N), VK_SUCCESS);

	submitAndWait(
		[&](VkCommandBuffer cb)
		{
			Barrier(cb);
			const VkBufferCopy whole{0, 0, N};
			vkCmdCopyBuffer(cb, staging.buffer, preinit.buffer, 1, &whole);
			// Every copy reads what the one before it wrote, so without a barrier between them it
			// could read old bytes.
			Barrier(cb);
			vkCmdCopyBuffer(cb, preinit.buffer, spin.buffer, 1, &whole);
			Barrier(cb);
			vkCmdCopyBuffer(cb, spin.buffer, download.buffer, 1, &whole);

			VkBufferImageCopy region{};
			region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
			region.imageExtent = {32, 32, 1};
			ImageLayout(cb, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
			vkCmdCopyBufferToImage(cb, stream.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
			ImageLayout(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
			// The same region serves both directions. The upload read the stream buffer from 0,
			// while the way back must land behind the first pattern.
			region.bufferOffset = N;
			vkCmdCopyImageToBuffer(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, download.buffer, 1, &region);
			// Makes the copied bytes available to the host. The invalidate after the wait is the
			// other half, for cached memory that is not coherent.
			Barrier(cb, VK_ACCESS_HOST_READ_BIT, VK_PIPELINE_STAGE_HOST_BIT);
		});
	EXPECT_EQ(vmaInvalidateAllocation(allocator, download.allocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);

	const auto* d = static_cast<const u8*>(download.info.pMappedData);
	EXPECT_EQ(std::memcmp(d, a, N), 0) << "through the staging, preinitialised and spin buffers";
	EXPECT_EQ(std::memcmp(d + N, b, N), 0) << "through the stream buffer and the image";

	vmaDestroyImage(allocator, image, image_allocation);
	// A dedicated object goes back to the device with its image instead of being kept for reuse.
	EXPECT_EQ(s_live_memory, memory_before_image);
	for (Buffer* buf : {&staging, &preinit, &spin, &stream, &download})
		DestroyBuffer(*buf);
}

// Creates a random mix, frees half of it, fills the holes and compares every pair of live
// resources after each round.
TEST_F(VKMemoryAllocator, SharesNeverOverlapAndKeepAlignmentAndGranularity)
{
	s_granularity = 4096; // above the device's own, so that a shared page would show
	ASSERT_NO_FATAL_FAILURE(MakeAllocator());

	// optimal is true only for optimally tiled images. Buffers and linear images both count as
	// linear, and the granularity limit applies between a linear and an optimal neighbour.
	struct Resource
	{
		VkBuffer buffer = VK_NULL_HANDLE;
		VkImage image = VK_NULL_HANDLE;
		VmaAllocation allocation = VK_NULL_HANDLE;
		VmaAllocationInfo info{};
		VkMemoryRequirements req{};
		bool optimal = false;
	};
	std::vector<Resource> live;
	// A fixed seed gives the same sequence in every run, so a failure can be repeated.
	u32 seed = 12345;
	auto next = [&seed](u32 range)
	{
		seed = seed * 1103515245u + 12345u;
		// The low bits of such a generator repeat after a short cycle, so they are dropped before
		// the modulo.
		return (seed >> 8) % range;
	};
	auto create = [&](int count)
	{
		for (int i = 0; i < count; i++)
		{
			Resource r;
			// Of ten values, 0 to 2 give uniform buffers, 3 to 5 storage buffers, 6 to 8 optimal
			// images and 9 a linear image.
			const u32 kind = next(10);
			const VmaAllocationCreateInfo aci{next(2) ? VMA_ALLOCATION_CREATE_MAPPED_BIT : 0u,
				next(2) ? VMA_MEMORY_USAGE_GPU_ONLY : VMA_MEMORY_USAGE_CPU_TO_GPU, 0, 0};
			if (kind < 6)
			{
				VkBufferCreateInfo bci{};
				bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
				bci.size = 1 + next(3000);
				bci.usage = (kind < 3) ? VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT : VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
				ASSERT_EQ(vmaCreateBuffer(allocator, &bci, &aci, &r.buffer, &r.allocation, &r.info), VK_SUCCESS);
				// The driver is asked directly, so the checks do not depend on what the allocator
				// believes the requirements are.
				vkGetBufferMemoryRequirements(device, r.buffer, &r.req);
			}
			else
			{
				r.optimal = kind < 9;
				const u32 side = 4 + next(61);
				const VkImageCreateInfo ici = ImageInfo(side, side, r.optimal ? VK_IMAGE_TILING_OPTIMAL : VK_IMAGE_TILING_LINEAR,
					r.optimal ? VK_IMAGE_USAGE_SAMPLED_BIT : VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
				ASSERT_EQ(vmaCreateImage(allocator, &ici, &aci, &r.image, &r.allocation, &r.info), VK_SUCCESS);
				vkGetImageMemoryRequirements(device, r.image, &r.req);
			}
			live.push_back(r);
		}
	};
	auto check = [&]
	{
		for (size_t i = 0; i < live.size(); i++)
		{
			const Resource& x = live[i];
			EXPECT_EQ(x.info.offset % x.req.alignment, 0u) << i;
			EXPECT_GE(x.info.size, x.req.size) << i;
			for (size_t j = i + 1; j < live.size(); j++)
			{
				const Resource& y = live[j];
				if (x.info.deviceMemory != y.info.deviceMemory)
					continue;
				// Ranges are half open, so one may begin exactly where the other ends.
				const bool apart = x.info.offset + x.req.size <= y.info.offset || y.info.offset + y.req.size <= x.info.offset;
				ASSERT_TRUE(apart) << i << " and " << j << " overlap";
				if (x.optimal != y.optimal)
				{
					const Resource& lo = (x.info.offset < y.info.offset) ? x : y;
					const Resource& hi = (x.info.offset < y.info.offset) ? y : x;
					// The last byte of the lower one must lie on an earlier page than the first
					// byte of the upper. With pages of 4096, a resource at 0 with 5000 bytes ends
					// on page 1, so a neighbour of the other kind may start at 8192 but not at
					// 5120.
					EXPECT_LT((lo.info.offset + lo.req.size - 1) / s_granularity, hi.info.offset / s_granularity)
						<< i << " and " << j << " share a granularity page";
				}
			}
		}
	};
	auto destroy = [&](Resource& r)
	{
		if (r.buffer)
			vmaDestroyBuffer(allocator, r.buffer, r.allocation);
		else
			vmaDestroyImage(allocator, r.image, r.allocation);
	};

	ASSERT_NO_FATAL_FAILURE(create(300));
	check();
	// Free every other one, so that new shares go into the holes.
	std::vector<Resource> kept;
	for (size_t i = 0; i < live.size(); i++)
	{
		if (i % 2)
			destroy(live[i]);
		else
			kept.push_back(live[i]);
	}
	// The destroyed handles have to leave the list, or check and the final cleanup would use them
	// again.
	live = kept;
	ASSERT_NO_FATAL_FAILURE(create(300));
	check();
	// The maximum covers both rounds. Ignoring the holes or giving resources memory of their own
	// would push it far higher.
	EXPECT_LE(s_max_live_memory, 4);
	for (Resource& r : live)
		destroy(r);
}

// Flushes must cover whole atoms. If two allocations shared one, invalidating the first could
// throw away bytes the host had written to the second.
TEST_F(VKMemoryAllocator, NonCoherentRangesAreWholeAtomsThatNoNeighbourShares)
{
	s_strip_coherent = true;
	s_atom = 256;
	ASSERT_NO_FATAL_FAILURE(MakeAllocator());
	const VmaAllocationCreateInfo aci{VMA_ALLOCATION_CREATE_MAPPED_BIT, VMA_MEMORY_USAGE_CPU_TO_GPU, 0, 0};
	Buffer x = CreateBuffer(100, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, aci);
	Buffer y = CreateBuffer(300, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, aci);
	Buffer z = CreateBuffer(1000, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, aci);
	for (const Buffer* b : {&x, &y, &z})
	{
		EXPECT_EQ(b->info.offset % 256, 0u);
		EXPECT_EQ(b->info.size % 256, 0u);
	}
	// 300 bytes round up to two atoms of 256.
	EXPECT_EQ(y.info.size, 512u);
	// No atom holds bytes of two allocations.
	EXPECT_GE(y.info.offset, x.info.offset + x.info.size);
	// Relies on a fresh allocator placing these three one after another in the order they were
	// created.
	EXPECT_GE(z.info.offset, y.info.offset + y.info.size);

	const VkDeviceSize base = y.info.offset;
	// Offsets go in relative to the allocation and come out relative to the memory object. The
	// start is rounded down, the end up and then cut at the allocation's end. Bytes 250 to 270
	// touch both atoms and give 512 from the base; 300 plus 5000 starts in the second atom and is
	// cut to 256.
	const struct Case
	{
		bool flush;
		VkDeviceSize offset, size;
		VkDeviceSize want_offset, want_size;
	} cases[] = {
		{true, 10, 50, base, 256},           // within the first atom
		{true, 250, 20, base, 512},          // across the atom boundary
		{false, 256, 1, base + 256, 256},    // the second atom alone
		{true, 0, VK_WHOLE_SIZE, base, 512}, // to the end
		{false, 300, 5000, base + 256, 256}, // cut at the allocation's end
	};
	for (const Case& c : cases)
	{
		s_ranges.clear();
		const VkResult res = c.flush ? vmaFlushAllocation(allocator, y.allocation, c.offset, c.size)
									 : vmaInvalidateAllocation(allocator, y.allocation, c.offset, c.size);
		EXPECT_EQ(res, VK_SUCCESS);
		// Stops here on a mismatch, since the lines below index the first range.
		ASSERT_EQ(s_ranges.size(), 1u) << c.offset;
		EXPECT_EQ(s_ranges[0].flush, c.flush);
		EXPECT_EQ(s_ranges[0].memory, y.info.deviceMemory);
		EXPECT_EQ(s_ranges[0].offset, c.want_offset) << c.offset << "+" << c.size;
		EXPECT_EQ(s_ranges[0].size, c.want_size) << c.offset << "+" << c.size;
	}
	for (Buffer* b : {&x, &y, &z})
		DestroyBuffer(*b);

	// Coherent memory needs no call at all.
	vmaDestroyAllocator(allocator);
	// Cleared so that TearDown does not destroy the old allocator again if creating the new one
	// fails.
	allocator = VK_NULL_HANDLE;
	s_strip_coherent = false;
	ASSERT_NO_FATAL_FAILURE(MakeAllocator());
	Buffer c = CreateBuffer(300, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, aci);
	s_ranges.clear();
	EXPECT_EQ(vmaFlushAllocation(allocator, c.allocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
	EXPECT_EQ(vmaInvalidateAllocation(allocator, c.allocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
	EXPECT_TRUE(s_ranges.empty());
	DestroyBuffer(c);
}

// Follows the number of memory objects through simulated frames, then through blocks that are
// filled, emptied, kept and released.
TEST_F(VKMemoryAllocator, ThousandsOfSmallResourcesUseAFewMemoryObjects)
{
	ASSERT_NO_FATAL_FAILURE(MakeAllocator());
	std::vector<Buffer> buffers;
	for (u32 frame = 1; frame <= 3; frame++)
	{
		for (int i = 0; i < 3000; i++)
			buffers.push_back(CreateBuffer(256, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, {0, VMA_MEMORY_USAGE_GPU_ONLY, 0, 0}));
		for (int i = 0; i < 1000; i++)
		{
			buffers.push_back(CreateBuffer(
				64, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, {VMA_ALLOCATION_CREATE_MAPPED_BIT, VMA_MEMORY_USAGE_CPU_TO_GPU, 0, 0}));
			ASSERT_NE(buffers.back().info.pMappedData, nullptr);
			// Writes all 64 bytes, so a mapped pointer that leads outside mapped memory would
			// crash here.
			std::memset(buffers.back().info.pMappedData, static_cast<int>(i), 64);
		}
		for (Buffer& b : buffers)
			DestroyBuffer(b);
		buffers.clear();
		// Announcing a new frame is what lets the allocator release empty blocks.
		vmaSetCurrentFrameIndex(allocator, frame);
	}
	EXPECT_LE(s_max_live_memory, 2);

	// Blocks emptied within a frame stay until the frame changes; then one per memory type is kept.
	// Three blocks' worth, so that no block keeps room at its end.
	for (int i = 0; i < 192; i++)
		buffers.push_back(CreateBuffer(MiB, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, {0, VMA_MEMORY_USAGE_GPU_ONLY, 0, 0}));
	const int blocks = s_live_memory;
	// 192 buffers of 1 MiB in three blocks make 64 MiB each. The exact counts from here on assume
	// that the device-only and the mapped buffers above share one memory type, as a second type
	// would keep a block of its own.
	EXPECT_EQ(blocks, 3);
	for (Buffer& b : buffers)
		DestroyBuffer(b);
	buffers.clear();
	EXPECT_EQ(s_live_memory, blocks);
	// The freed shares joined up again: sixteen of them hold a larger one.
	Buffer joined = CreateBuffer(16 * MiB, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, {0, VMA_MEMORY_USAGE_GPU_ONLY, 0, 0});
	// Without joining, no free range would exceed 1 MiB and the 16 MiB buffer would need a fourth
	// block.
	EXPECT_EQ(s_live_memory, blocks);
	DestroyBuffer(joined);
	vmaSetCurrentFrameIndex(allocator, 4);
	EXPECT_EQ(s_live_memory, 1);

	// A dedicated request has memory of its own, freed with it.
	Buffer own = CreateBuffer(
		256, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, {VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT, VMA_MEMORY_USAGE_GPU_ONLY, 0, 0});
	// The block that was kept plus the dedicated object, although that block had plenty of room
	// for 256 bytes.
	EXPECT_EQ(s_live_memory, 2);
	EXPECT_EQ(own.info.offset, 0u);
	DestroyBuffer(own);
	// Dedicated memory does not wait for a frame change.
	EXPECT_EQ(s_live_memory, 1);
}

TEST_F(VKMemoryAllocator, HeapLimitsAndTheBudgetRefuseMemory)
{
	constexpr VkBufferUsageFlags USAGE = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
	const VmaAllocationCreateInfo gpu{0, VMA_MEMORY_USAGE_GPU_ONLY, 0, 0};
	{
		// A heap limited to 0 is never used: with one heap there is no memory at all.
		VkDeviceSize none[VK_MAX_MEMORY_HEAPS];
		// Filled to the maximum heap count, so the limits hold however many heaps the device has.
		std::fill(std::begin(none), std::end(none), 0);
		ASSERT_NO_FATAL_FAILURE(MakeAllocator(none));
		// No usable memory type is a different error from a full heap, which the next part expects
		// as VK_ERROR_OUT_OF_DEVICE_MEMORY.
		Buffer b = CreateBuffer(256, USAGE, gpu, VK_ERROR_FEATURE_NOT_PRESENT);
		EXPECT_EQ(b.buffer, VK_NULL_HANDLE);
		EXPECT_EQ(b.allocation, VK_NULL_HANDLE);
		// The refusal comes from the allocator alone; the device is never asked.
		EXPECT_EQ(s_allocate_calls, 0);
		vmaDestroyAllocator(allocator);
		allocator = VK_NULL_HANDLE;
	}
	{
		// 1 MiB in every heap.
		VkDeviceSize one[VK_MAX_MEMORY_HEAPS];
		std::fill(std::begin(one), std::end(one), MiB);
		ASSERT_NO_FATAL_FAILURE(MakeAllocator(one));
		Buffer half = CreateBuffer(MiB / 2, USAGE, gpu);
		// With 512 KiB taken, 512 KiB remain, so 516 KiB is refused and the 256 KiB after it still
		// fits. A refusal must not count against the limit.
		Buffer too_big = CreateBuffer(MiB / 2 + 4096, USAGE, gpu, VK_ERROR_OUT_OF_DEVICE_MEMORY);
		Buffer quarter = CreateBuffer(MiB / 4, USAGE, gpu);
		Buffer two = CreateBuffer(2 * MiB, USAGE, gpu, VK_ERROR_OUT_OF_DEVICE_MEMORY);
		EXPECT_NE(half.buffer, VK_NULL_HANDLE);
		EXPECT_NE(quarter.buffer, VK_NULL_HANDLE);
		EXPECT_EQ(too_big.buffer, VK_NULL_HANDLE);
		EXPECT_EQ(two.buffer, VK_NULL_HANDLE);
		// The two buffers that fit share one memory object, and the refused ones left none behind.
		EXPECT_EQ(s_live_memory, 1);
		DestroyBuffer(half);
		DestroyBuffer(quarter);
		vmaDestroyAllocator(allocator);
		allocator = VK_NULL_HANDLE;
		EXPECT_EQ(s_live_memory, 0);
	}
	{
		// Within the budget: not past the heap's size. Without the flag the device is asked anyway.
		s_heap_size = 256 * MiB;
		// The smaller heap size has to be set before this, as for the other altered limits.
		ASSERT_NO_FATAL_FAILURE(MakeAllocator());
		s_allocate_calls = 0;
		Buffer refused = CreateBuffer(300 * MiB, USAGE,
			{VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT, VMA_MEMORY_USAGE_GPU_ONLY, 0, 0}, VK_ERROR_OUT_OF_DEVICE_MEMORY);
		EXPECT_EQ(refused.buffer, VK_NULL_HANDLE);
		EXPECT_EQ(s_allocate_calls, 0);
		Buffer asked = CreateBuffer(300 * MiB, USAGE, gpu);
		// The same size as the refused buffer, now without the flag, reaches the device in a
		// single call. The device must really have 300 MiB to give.
		EXPECT_EQ(s_allocate_calls, 1);
		DestroyBuffer(asked);
	}
}

TEST_F(VKMemoryAllocator, WithoutExternalSynchronisationThreadsShareItSafely)
{
	// Passing 0 for the flags drops the promise of external synchronisation, so the allocator has
	// to do its own locking.
	ASSERT_NO_FATAL_FAILURE(MakeAllocator(nullptr, 0));
	// The counting wrappers are not for threads: count nothing here.
	vkAllocateMemory = s_real_allocate;
	vkFreeMemory = s_real_free;

	constexpr int THREADS = 4, BUFFERS = 2000;
	// Start gate: each thread lowers it once and waits for zero, so none begins allocating before
	// all four are running.
	std::atomic<int> waiting{THREADS};
	auto work = [this, &waiting](int seed)
	{
		// All start together, so that their calls meet.
		waiting.fetch_sub(1);
		while (waiting.load() > 0)
			std::this_thread::yield();
		std::vector<Buffer> mine;
		for (int i = 0; i < BUFFERS; i++)
		{
			VkBufferCreateInfo bci{};
			bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
			// Sizes run from 64 to 2063 bytes and are shifted by the thread's number, so the
			// threads do not ask in step.
			bci.size = 64 + static_cast<VkDeviceSize>((i * 37 + seed * 11) % 2000);
			bci.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
			const VmaAllocationCreateInfo aci{0, VMA_MEMORY_USAGE_GPU_ONLY, 0, 0};
			Buffer b;
			// A failure only ends this thread's loop; the count check after the join then reports
			// it.
			if (vmaCreateBuffer(allocator, &bci, &aci, &b.buffer, &b.allocation, &b.info) != VK_SUCCESS)
				break;
			mine.push_back(b);
			if (i % 3 == 0)
			{ // some go again at once, so frees and new shares interleave
				vmaDestroyBuffer(allocator, mine.back().buffer, mine.back().allocation);
				mine.pop_back();
			}
		}
		return mine;
	};
	std::vector<std::future<std::vector<Buffer>>> futures;
	// The async policy forces a real thread for each. With the default policy the work could be
	// deferred, and the gate would then never open.
	for (int t = 0; t < THREADS; t++)
		futures.push_back(std::async(std::launch::async, work, t));
	std::vector<Buffer> all;
	for (auto& f : futures)
	{
		if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
		{
			ADD_FAILURE() << "the threads did not finish";
			std::_Exit(1); // a thread stuck in the allocator cannot be joined
		}
		const std::vector<Buffer> got = f.get();
		// Of 2000 buffers, indices 0, 3, 6 and so on are freed at once. That is (2000 + 2) / 3 =
		// 667, leaving 1333.
		EXPECT_EQ(got.size(), static_cast<size_t>(BUFFERS - (BUFFERS + 2) / 3));
		all.insert(all.end(), got.begin(), got.end());
	}
	// Sorted by memory object and offset, an overlap has to show up between direct neighbours, so
	// one pass is enough for all threads' shares together.
	std::sort(all.begin(), all.end(),
		[](const Buffer& a, const Buffer& b)
		{
			return a.info.deviceMemory != b.info.deviceMemory ? a.info.deviceMemory < b.info.deviceMemory
															  : a.info.offset < b.info.offset;
		});
	for (size_t i = 1; i < all.size(); i++)
	{
		if (all[i].info.deviceMemory == all[i - 1].info.deviceMemory)
		{
			EXPECT_LE(all[i - 1].info.offset + all[i - 1].info.size, all[i].info.offset) << "shares overlap";
		}
	}
	for (Buffer& b : all)
		DestroyBuffer(b);
}
