// A lock-free ring allocator for short-lived draw data: one thread allocates in ring order inside a
// large buffer, any thread frees, and a buffer is released once the heap has moved on and its last
// block is freed.
#pragma once

#include "common/Types.h"

#include <atomic>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

class GSRingHeap
{
	struct Buffer;

public:
	GSRingHeap();
	~GSRingHeap();
	GSRingHeap(const GSRingHeap&) = delete;
	GSRingHeap& operator=(const GSRingHeap&) = delete;

	// Returns the address of `prefix_size` bytes followed by `size` bytes that start at an address
	// aligned to `align_mask + 1` (a power of two, at most 64).
	void* alloc_internal(size_t size, size_t align_mask, size_t prefix_size);
	// `size` is the allocation's size plus its prefix. Any thread.
	static void free_internal(void* block, size_t size);

	// A block whose 8-byte prefix holds its size plus 8; free it with free().
	void* alloc(size_t size, size_t alignment)
	{
		void* prefix = alloc_internal(size, alignment - 1, sizeof(u64));
		*static_cast<u64*>(prefix) = size + sizeof(u64);
		return static_cast<u8*>(prefix) + sizeof(u64);
	}
	template <typename T>
	T* alloc_array(size_t count, size_t alignment = alignof(T))
	{
		return static_cast<T*>(alloc(sizeof(T) * count, alignment));
	}
	static void free(void* ptr)
	{
		if (!ptr)
			return;
		u64* prefix = static_cast<u64*>(ptr) - 1;
		free_internal(prefix, static_cast<size_t>(*prefix));
	}

	// A counted reference to an object in a block of the heap. The block's 8-byte prefix holds the
	// block's size including the prefix and the reference count; the release that drops the count to 0
	// runs the object's destructor (virtual for a base) and frees the block, on whichever thread.
	template <typename T>
	class SharedPtr
	{
		template <typename U>
		friend class SharedPtr;
		friend class GSRingHeap;

		struct Prefix
		{
			u32 size;
			std::atomic<u32> refs;
		};
		static_assert(sizeof(Prefix) == 8);

		Prefix* m_prefix = nullptr;
		T* m_ptr = nullptr;

		SharedPtr(Prefix* prefix, T* ptr)
			: m_prefix(prefix)
			, m_ptr(ptr)
		{
		}

		void Retain() const
		{
			if (m_prefix)
				m_prefix->refs.fetch_add(1, std::memory_order_relaxed);
		}

	public:
		SharedPtr() = default;
		SharedPtr(std::nullptr_t) {}
		SharedPtr(const SharedPtr& other)
			: m_prefix(other.m_prefix)
			, m_ptr(other.m_ptr)
		{
			Retain();
		}
		SharedPtr(SharedPtr&& other) noexcept
			: m_prefix(std::exchange(other.m_prefix, nullptr))
			, m_ptr(std::exchange(other.m_ptr, nullptr))
		{
		}
		template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
		SharedPtr(const SharedPtr<U>& other)
			: m_prefix(reinterpret_cast<Prefix*>(other.m_prefix))
			, m_ptr(other.m_ptr)
		{
			Retain();
		}
		template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
		SharedPtr(SharedPtr<U>&& other) noexcept
			: m_prefix(reinterpret_cast<Prefix*>(std::exchange(other.m_prefix, nullptr)))
			, m_ptr(std::exchange(other.m_ptr, nullptr))
		{
		}
		~SharedPtr() { reset(); }

		SharedPtr& operator=(const SharedPtr& other)
		{
			if (this != &other)
			{
				other.Retain();
				reset();
				m_prefix = other.m_prefix;
				m_ptr = other.m_ptr;
			}
			return *this;
		}
		SharedPtr& operator=(SharedPtr&& other) noexcept
		{
			if (this != &other)
			{
				reset();
				m_prefix = std::exchange(other.m_prefix, nullptr);
				m_ptr = std::exchange(other.m_ptr, nullptr);
			}
			return *this;
		}

		void reset()
		{
			Prefix* prefix = std::exchange(m_prefix, nullptr);
			T* ptr = std::exchange(m_ptr, nullptr);
			if (prefix && prefix->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
			{
				const u32 size = prefix->size;
				ptr->~T();
				GSRingHeap::free_internal(prefix, size);
			}
		}

		T* get() const { return m_ptr; }
		T* operator->() const { return m_ptr; }
		T& operator*() const { return *m_ptr; }
		explicit operator bool() const { return m_ptr != nullptr; }
		u32 use_count() const { return m_prefix ? m_prefix->refs.load(std::memory_order_relaxed) : 0; }
	};

	// Constructs a T in a 32-byte-aligned block (at least T's own alignment).
	template <typename T, typename... Args>
	SharedPtr<T> make_shared(Args&&... args)
	{
		using Prefix = typename SharedPtr<T>::Prefix;
		constexpr size_t alignment = alignof(T) > 32 ? alignof(T) : 32;
		void* block = alloc_internal(sizeof(T), alignment - 1, sizeof(Prefix));
		Prefix* prefix = new (block) Prefix{static_cast<u32>(sizeof(T) + sizeof(Prefix)), {1}};
		T* object = new (static_cast<u8*>(block) + sizeof(Prefix)) T(std::forward<Args>(args)...);
		return SharedPtr<T>(prefix, object);
	}

	// Introspection of the current buffer: its size, its use count and the four quarter counts.
	size_t BufferSize() const;
	u64 UseCount() const;
	u16 QuarterCount(int quarter) const;
	// Buffers of every heap of the process that are allocated and not yet freed.
	static u64 LiveBufferCount();

private:
	Buffer* m_current_buffer;
};
