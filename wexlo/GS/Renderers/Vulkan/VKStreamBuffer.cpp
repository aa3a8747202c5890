/*
 * Streams CPU-written data to the GPU through one persistently mapped Vulkan buffer treated as a
 * ring. A caller runs Create once, then for each upload calls ReserveMemory, writes at the current
 * host pointer, and calls CommitMemory. Commits tie the write offset to the current command
 * buffer's fence counter, and later reservations compare those entries with completed counters to
 * learn which bytes are free again. The ring does the arithmetic alone, while the buffer class
 * adds allocation, flushing and destruction through the global device.
 */
#include "VKStreamBuffer.h"

#include "GSDeviceVK.h"

#include "common/Assertions.h"
#include "common/Console.h"

namespace
{
	// Works for any non-zero alignment, not only powers of two: 10 aligned to 12 gives 21 / 12 *
	// 12 = 12.
	u32 AlignUp(u32 value, u32 alignment)
	{
		return (value + alignment - 1) / alignment * alignment;
	}

	GSDeviceVK* Device()
	{
		return static_cast<GSDeviceVK*>(g_gs_device.get());
	}
} // namespace

// Drops the tracked fences without waiting for them, so the old memory must be left to the GPU by
// other means, such as deferred destruction.
void VKStreamRing::Reset(u32 size)
{
	m_size = size;
	m_current_offset = 0;
	m_current_gpu_position = 0;
	m_tracked_fences.clear();
}

void VKStreamRing::UpdateGPUPosition()
{
	const u64 completed = m_fences->CompletedFenceCounter();
	bool removed = false;
	// Counters rise from front to back, so the first unfinished one ends the scan.
	while (!m_tracked_fences.empty() && m_tracked_fences.front().first <= completed)
	{
		m_current_gpu_position = m_tracked_fences.front().second;
		m_tracked_fences.pop_front();
		removed = true;
	}
	// Caught up: everything written has been read, so the whole ring is free again.
	if (removed && m_current_offset == m_current_gpu_position)
	{
		m_current_offset = 0;
		m_current_space = m_size;
		m_current_gpu_position = 0;
	}
}

bool VKStreamRing::ReserveMemory(u32 num_bytes, u32 alignment)
{
	alignment = std::max(alignment, 1u);
	// Summed in 64 bits, so that a huge request cannot wrap into a small one.
	if (static_cast<u64>(num_bytes) + alignment > m_size)
	{
		Console.Error("Attempting to allocate %u bytes from a %u byte stream buffer", num_bytes, m_size);
		pxFailRel("Stream buffer overflow");
	}
	// Adding the whole alignment covers the worst padding, so aligning the offset afterwards
	// cannot push the request past the space tested.
	const u32 required = num_bytes + alignment;

	UpdateGPUPosition();

	// Equal offsets mean an empty ring, never a full one; the strict comparisons and the "- 1"
	// below keep a byte free to preserve that.
	if (m_current_offset >= m_current_gpu_position)
	{
		// Ahead of the GPU: the end of the ring, else the start up to (not onto) the GPU position.
		if (required <= m_size - m_current_offset)
		{
			m_current_offset = AlignUp(m_current_offset, alignment);
			m_current_space = m_size - m_current_offset;
			return true;
		}
		// With size 1000, offset 900, GPU position 300 and 200 bytes required, the tail is too
		// short, so writing restarts at 0 with 299 bytes.
		if (required < m_current_gpu_position)
		{
			m_current_offset = 0;
			m_current_space = m_current_gpu_position - 1;
			return true;
		}
	}
	else if (required < m_current_gpu_position - m_current_offset)
	{
		// Behind the GPU after a wrap.
		m_current_offset = AlignUp(m_current_offset, alignment);
		m_current_space = m_current_gpu_position - m_current_offset - 1;
		return true;
	}

	// On false the caller has to submit its command buffer and reserve again.
	if (!WaitForClearSpace(required))
		return false;

	// The wait measured the space from the unaligned offset, so the padding comes off it here.
	const u32 aligned = AlignUp(m_current_offset, alignment);
	m_current_space -= aligned - m_current_offset;
	m_current_offset = aligned;
	return true;
}

bool VKStreamRing::WaitForClearSpace(u32 num_bytes)
{
	u32 new_offset = 0;
	u32 new_space = 0;
	u32 new_gpu_position = 0;

	auto chosen = m_tracked_fences.end();
	// Oldest fence first, so the wait is the shortest that frees enough. With size 1000, offset
	// 900 and 200 bytes needed, a fence at 150 frees too little, while one at 400 allows a restart
	// at 0 with 399 bytes.
	for (auto it = m_tracked_fences.begin(); it != m_tracked_fences.end(); ++it)
	{
		const u32 gpu_position = it->second;
		if (gpu_position == m_current_offset)
		{
			new_offset = 0;
			new_space = m_size;
			new_gpu_position = 0;
			chosen = it;
			break;
		}
		if (gpu_position < m_current_offset)
		{
			if (m_size - m_current_offset >= num_bytes)
			{
				new_offset = m_current_offset;
				new_space = m_size - m_current_offset;
				new_gpu_position = gpu_position;
				chosen = it;
				break;
			}
			if (gpu_position > num_bytes)
			{
				new_offset = 0;
				new_space = gpu_position - 1;
				new_gpu_position = gpu_position;
				chosen = it;
				break;
			}
		}
		else if (gpu_position - m_current_offset > num_bytes)
		{
			new_offset = m_current_offset;
			new_space = gpu_position - m_current_offset - 1;
			new_gpu_position = gpu_position;
			chosen = it;
			break;
		}
	}

	// Waiting for the command buffer being recorded cannot help: it must be submitted first.
	if (chosen == m_tracked_fences.end() || chosen->first == m_fences->CurrentFenceCounter())
		return false;

	m_fences->WaitForFenceCounter(chosen->first);
	// Compares against the old offset, so it must run before the assignments below.
	if (chosen->second == m_current_offset)
		m_tracked_fences.clear();
	else
		m_tracked_fences.erase(m_tracked_fences.begin(), chosen + 1);

	m_current_offset = new_offset;
	m_current_space = new_space;
	m_current_gpu_position = new_gpu_position;
	return true;
}

void VKStreamRing::CommitMemory(u32 final_num_bytes)
{
	pxAssert(final_num_bytes <= m_current_space);
	m_current_offset += final_num_bytes;
	m_current_space -= final_num_bytes;

	// One entry per command buffer: further commits under the same counter just move its end
	// offset forward.
	const u64 counter = m_fences->CurrentFenceCounter();
	if (!m_tracked_fences.empty() && m_tracked_fences.back().first == counter)
		m_tracked_fences.back().second = m_current_offset;
	else
		m_tracked_fences.emplace_back(counter, m_current_offset);
}

VKStreamBuffer::VKStreamBuffer()
	: m_ring(nullptr)
{
}

VKStreamBuffer::~VKStreamBuffer()
{
	if (m_buffer)
		Destroy(true);
}

bool VKStreamBuffer::Create(VkBufferUsageFlags usage, u32 size)
{
	GSDeviceVK* const device = Device();

	VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	bci.size = size;
	bci.usage = usage;
	bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
	VmaAllocationCreateInfo aci{};
	aci.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
	aci.usage = VMA_MEMORY_USAGE_CPU_TO_GPU;
	aci.preferredFlags = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

	VmaAllocationInfo ai{};
	VkBuffer new_buffer = VK_NULL_HANDLE;
	VmaAllocation new_allocation = VK_NULL_HANDLE;
	const VkResult res = vmaCreateBuffer(device->GetAllocator(), &bci, &aci, &new_buffer, &new_allocation, &ai);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("Create", res, "vkCreateBuffer failed: ");
		return false;
	}

	// The old buffer goes only after the new one exists, and deferred because submitted commands
	// may still read it.
	if (m_buffer)
		Destroy(true);

	m_ring = VKStreamRing(device);
	m_ring.Reset(size);
	m_allocation = new_allocation;
	m_buffer = new_buffer;
	m_host_pointer = static_cast<u8*>(ai.pMappedData);
	return true;
}

void VKStreamBuffer::Destroy(bool defer)
{
	if (m_buffer)
	{
		// Immediate destruction requires that the GPU has finished with the buffer.
		if (defer)
			Device()->DeferBufferDestruction(m_buffer, m_allocation);
		else
			vmaDestroyBuffer(Device()->GetAllocator(), m_buffer, m_allocation);
	}
	m_ring.Reset(0);
	m_allocation = VK_NULL_HANDLE;
	m_buffer = VK_NULL_HANDLE;
	m_host_pointer = nullptr;
}

bool VKStreamBuffer::ReserveMemory(u32 num_bytes, u32 alignment)
{
	return m_ring.ReserveMemory(num_bytes, alignment);
}

void VKStreamBuffer::CommitMemory(u32 final_num_bytes)
{
	// Must precede the ring's commit, which moves the offset that marks the start of the written
	// range.
	vmaFlushAllocation(Device()->GetAllocator(), m_allocation, m_ring.GetCurrentOffset(), final_num_bytes);
	m_ring.CommitMemory(final_num_bytes);
}
