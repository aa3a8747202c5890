// The ring heap's buffers: a 64-byte header with the use count and the four quarter counts, then the
// blocks, each preceded by a pointer to its buffer.
#include "GSRingHeap.h"

#include "common/AlignedMalloc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

	constexpr size_t kHeaderSize = 64;
	constexpr size_t kBackPointer = sizeof(void*);
	constexpr u64 kFirstQuarterShift = 14;
	// Past this quarter size a full ring is replaced by one of the same size instead of growing.
	constexpr u64 kMaxGrowShift = 23;

	std::atomic<u64> s_live_buffers{0};

} // namespace

struct alignas(64) GSRingHeap::Buffer
{
	// 1 for the heap's own reference plus the bytes of all live blocks with their back pointers.
	std::atomic<u64> m_amt_allocated;
	// Four 16-bit counts of live blocks touching each quarter of the buffer.
	std::atomic<u64> m_semaphores;
	size_t m_size;
	size_t m_tail;
	u64 m_quarter_shift;

	static Buffer* Create(u64 quarter_shift)
	{
		const size_t size = size_t(4) << quarter_shift;
		void* memory = _aligned_malloc(size, 32);
		if (!memory)
		{
			std::fprintf(stderr, "GSRingHeap: failed to allocate %zu bytes\n", size);
			std::abort();
		}
		Buffer* buffer = new (memory) Buffer;
		buffer->m_amt_allocated.store(1, std::memory_order_relaxed);
		buffer->m_semaphores.store(0, std::memory_order_relaxed);
		buffer->m_size = size;
		buffer->m_tail = kHeaderSize;
		buffer->m_quarter_shift = quarter_shift;
		s_live_buffers.fetch_add(1, std::memory_order_relaxed);
		return buffer;
	}

	void Release(u64 amount)
	{
		if (m_amt_allocated.fetch_sub(amount, std::memory_order_acq_rel) == amount)
		{
			this->~Buffer();
			_aligned_free(this);
			s_live_buffers.fetch_sub(1, std::memory_order_relaxed);
		}
	}

	u32 Quarter(size_t offset) const { return static_cast<u32>(offset >> m_quarter_shift); }

	// Every quarter from `first` to `last`, the same on allocation and free, so that a quarter's
	// count never loses a block that touches it.
	static u64 QuarterMask(u32 first, u32 last)
	{
		u64 value = 0;
		for (u32 q = first; q <= last; q++)
			value += u64(1) << (q * 16);
		return value;
	}
};
GSRingHeap::GSRingHeap()
	: m_current_buffer(Buffer::Create(kFirstQuarterShift))
{
	static_assert(sizeof(Buffer) == kHeaderSize);
}

GSRingHeap::~GSRingHeap()
{
	m_current_buffer->Release(1);
}

void* GSRingHeap::alloc_internal(size_t size, size_t align_mask, size_t prefix_size)
{
	const size_t needed = prefix_size + kBackPointer;

	// Lays the block out from `tail`: its back pointer, the prefix, then the aligned payload.
	struct Placement
	{
		size_t start; // offset of the back pointer
		size_t end;   // offset just past the payload
	};
	auto place = [&](const Buffer* buffer, size_t tail)
	{
		const uintptr_t base = reinterpret_cast<uintptr_t>(buffer);
		const uintptr_t payload = (base + tail + needed + align_mask) & ~static_cast<uintptr_t>(align_mask);
		return Placement{payload - needed - base, payload + size - base};
	};
	auto take = [&](Buffer* buffer, const Placement& at)
	{
		buffer->m_tail = at.end;
		buffer->m_semaphores.fetch_add(
			Buffer::QuarterMask(buffer->Quarter(at.start), buffer->Quarter(at.end - 1)), std::memory_order_relaxed);
		buffer->m_amt_allocated.fetch_add(size + needed, std::memory_order_relaxed);
		u8* block = reinterpret_cast<u8*>(buffer) + at.start;
		// A payload aligned to less than 8 leaves the back pointer unaligned.
		std::memcpy(block, &buffer, sizeof(buffer));
		return block + kBackPointer;
	};

	Buffer* buffer = m_current_buffer;
	if (size + needed <= buffer->m_size / 2)
	{
		const u32 tail_quarter = buffer->Quarter(buffer->m_tail - 1);
		Placement at = place(buffer, buffer->m_tail);
		if (at.end > buffer->m_size)
			at = place(buffer, kHeaderSize);
		const u64 counts = buffer->m_semaphores.load(std::memory_order_acquire);
		bool free = at.end <= buffer->m_size;
		for (u32 q = buffer->Quarter(at.start); free && q <= buffer->Quarter(at.end - 1); q++)
		{
			if (q != tail_quarter || at.start < buffer->m_tail)
			{
				if ((counts >> (q * 16)) & 0xFFFF)
					free = false;
			}
		}
		if (free)
			return take(buffer, at);
	}

	u64 shift = buffer->m_quarter_shift;
	if (shift > kMaxGrowShift && (size_t(2) << shift) >= size + needed)
	{
		std::fprintf(stderr, "GSRingHeap: Refusing to grow to %umb\n", static_cast<unsigned>((buffer->m_size * 2) >> 20));
	}
	else
	{
		shift++;
		while ((size_t(2) << shift) < size + needed)
			shift++;
	}
	Buffer* grown = Buffer::Create(shift);
	m_current_buffer = grown;
	buffer->Release(1);
	return take(grown, place(grown, kHeaderSize));
}

void GSRingHeap::free_internal(void* block, size_t size)
{
	u8* start = static_cast<u8*>(block) - kBackPointer;
	Buffer* buffer;
	std::memcpy(&buffer, start, sizeof(buffer));
	const size_t offset = static_cast<size_t>(start - reinterpret_cast<u8*>(buffer));
	const size_t end = offset + size + kBackPointer;
	buffer->m_semaphores.fetch_sub(
		Buffer::QuarterMask(buffer->Quarter(offset), buffer->Quarter(end - 1)), std::memory_order_release);
	buffer->Release(size + kBackPointer);
}

size_t GSRingHeap::BufferSize() const
{
	return m_current_buffer->m_size;
}

u64 GSRingHeap::UseCount() const
{
	return m_current_buffer->m_amt_allocated.load(std::memory_order_acquire);
}

u16 GSRingHeap::QuarterCount(int quarter) const
{
	return static_cast<u16>(m_current_buffer->m_semaphores.load(std::memory_order_acquire) >> (quarter * 16));
}

u64 GSRingHeap::LiveBufferCount()
{
	return s_live_buffers.load(std::memory_order_relaxed);
}
