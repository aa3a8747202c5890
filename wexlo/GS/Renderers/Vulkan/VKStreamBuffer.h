// The ring buffer through which the Vulkan device streams what the CPU writes once and the GPU reads
// once. The ring frees nothing explicitly: it learns how far the GPU has read from the device's fence
// counters, one per command buffer that wrote into it, and waits for a fence only when the free space
// cannot hold a request.
#pragma once

#include "VKLoader.h"
#include "VKMemoryAllocator.h"

#include "common/Types.h"

#include <deque>
#include <utility>

// Where a ring learns the GPU's progress: the counter of the command buffer being recorded, the last
// completed counter, and a wait for a submitted one. The Vulkan device is one.
class VKFenceSource
{
public:
	virtual u64 CurrentFenceCounter() const = 0;
	virtual u64 CompletedFenceCounter() const = 0;
	virtual void WaitForFenceCounter(u64 counter) = 0;

protected:
	~VKFenceSource() = default;
};

// The ring's bookkeeping, without a buffer: offsets, free space and the tracked fences.
class VKStreamRing
{
public:
	explicit VKStreamRing(VKFenceSource* fences)
		: m_fences(fences)
	{
	}

	void Reset(u32 size);
	// Room for num_bytes at an offset aligned to alignment; false when only a submission can make room.
	// A request with num_bytes + alignment above the size is fatal.
	bool ReserveMemory(u32 num_bytes, u32 alignment);
	// The first final_num_bytes of the reservation are written and used by the current command buffer.
	void CommitMemory(u32 final_num_bytes);

	u32 GetSize() const { return m_size; }
	u32 GetCurrentOffset() const { return m_current_offset; }
	u32 GetCurrentSpace() const { return m_current_space; }
	u32 GetGPUPosition() const { return m_current_gpu_position; }
	const std::deque<std::pair<u64, u32>>& GetTrackedFences() const { return m_tracked_fences; }

private:
	void UpdateGPUPosition();
	bool WaitForClearSpace(u32 num_bytes);

	VKFenceSource* m_fences;
	u32 m_size = 0;
	u32 m_current_offset = 0;
	u32 m_current_space = 0;
	u32 m_current_gpu_position = 0;
	// {fence counter, offset after that command buffer's last commit}, in submission order.
	std::deque<std::pair<u64, u32>> m_tracked_fences;
};

class VKStreamBuffer
{
public:
	VKStreamBuffer();
	~VKStreamBuffer();
	VKStreamBuffer(const VKStreamBuffer&) = delete;
	VKStreamBuffer& operator=(const VKStreamBuffer&) = delete;

	bool IsValid() const { return m_buffer != VK_NULL_HANDLE; }
	VkBuffer GetBuffer() const { return m_buffer; }
	u8* GetHostPointer() const { return m_host_pointer; }
	u8* GetCurrentHostPointer() const { return m_host_pointer + m_ring.GetCurrentOffset(); }
	u32 GetCurrentSize() const { return m_ring.GetSize(); }
	u32 GetCurrentSpace() const { return m_ring.GetCurrentSpace(); }
	u32 GetCurrentOffset() const { return m_ring.GetCurrentOffset(); }
	const VKStreamRing& GetRing() const { return m_ring; }

	// A mapped buffer of `size` bytes in CPU-to-GPU memory, host-coherent where possible; a buffer it
	// replaces goes to the device's deferred destruction. On failure the old state stays.
	bool Create(VkBufferUsageFlags usage, u32 size);
	void Destroy(bool defer);

	bool ReserveMemory(u32 num_bytes, u32 alignment);
	// Flushes the written range.
	void CommitMemory(u32 final_num_bytes);

private:
	VKStreamRing m_ring;
	VmaAllocation m_allocation = VK_NULL_HANDLE;
	VkBuffer m_buffer = VK_NULL_HANDLE;
	u8* m_host_pointer = nullptr;
};
