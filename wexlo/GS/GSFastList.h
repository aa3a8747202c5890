// A doubly linked list inside one aligned allocation, addressed by 16-bit element indices: no
// allocation per node, so lists that draws walk many times per frame stay cheap. Element 0 is the
// sentinel (its next is the first element, its prev the last); the free indices sit on a stack right
// behind the elements. At most 65534 live elements: growing past 65535 slots ends the program.
#pragma once

#include "common/AlignedMalloc.h"
#include "common/Assertions.h"
#include "common/Types.h"

#include <cstring>
#include <type_traits>

template <class T>
class FastList
{
	static_assert(std::is_trivially_copyable_v<T>, "elements are moved by memcpy when the list grows");

public:
	FastList() { Allocate(4); }
	~FastList() { _aligned_free(m_buffer); }
	FastList(const FastList&) = delete;
	FastList& operator=(const FastList&) = delete;

	// Inserts at the front; the returned index stays valid until the element is erased.
	u16 InsertFront(const T& value)
	{
		if (m_free_index + 1 == m_capacity)
			Grow();
		const u16 slot = m_free_indices[m_free_index++];
		m_buffer[slot].value = value;
		LinkFront(slot);
		return slot;
	}
	void Erase(u16 slot)
	{
		Unlink(slot);
		m_free_indices[--m_free_index] = slot;
	}
	void MoveFront(u16 slot)
	{
		Unlink(slot);
		LinkFront(slot);
	}
	// Back to a new empty list of capacity 4.
	void Clear() { Allocate(4); }

	// Walks newest first; `f` (value, index) must not change the list.
	template <class F>
	void ForEach(F&& f) const
	{
		for (u16 i = m_buffer[0].next; i != 0; i = m_buffer[i].next)
			f(m_buffer[i].value, i);
	}

	bool Empty() const { return m_free_index == 0; }
	size_t Size() const { return m_free_index; }
	u16 Capacity() const { return m_capacity; }
	// Indices of the first and last element (0 when empty) and the neighbours of an element (0 past
	// either end).
	u16 Front() const { return m_buffer[0].next; }
	u16 Back() const { return m_buffer[0].prev; }
	u16 Next(u16 slot) const { return m_buffer[slot].next; }
	u16 Prev(u16 slot) const { return m_buffer[slot].prev; }
	const T& Get(u16 slot) const { return m_buffer[slot].value; }
	T& Get(u16 slot) { return m_buffer[slot].value; }

private:
	struct Element
	{
		T value;
		u16 next;
		u16 prev;
	};

	static size_t BytesFor(u16 capacity)
	{
		return static_cast<size_t>(capacity) * sizeof(Element) + static_cast<size_t>(capacity - 1) * sizeof(u16);
	}

	void Allocate(u16 capacity)
	{
		Element* buffer = static_cast<Element*>(_aligned_malloc(BytesFor(capacity), 64));
		if (!buffer)
			pxOnAssertFail("GS/Renderers/Common/GSFastList", __LINE__, __PRETTY_FUNCTION__, "FastList allocation failed.");
		std::memset(static_cast<void*>(buffer), 0, BytesFor(capacity));
		_aligned_free(m_buffer);
		m_buffer = buffer;
		m_capacity = capacity;
		m_free_index = 0;
		m_free_indices = reinterpret_cast<u16*>(buffer + capacity);
		for (u16 i = 0; i + 1 < capacity; i++)
			m_free_indices[i] = static_cast<u16>(i + 1);
	}

	void Grow()
	{
		if (m_capacity == 65535)
			pxOnAssertFail("GS/Renderers/Common/GSFastList", __LINE__, __PRETTY_FUNCTION__,
				"FastList size maxed out at USHRT_MAX (65535) elements, cannot grow futhermore.");
		const u16 old = m_capacity;
		const u16 cap = old >= 32768 ? 65535 : static_cast<u16>(old * 2);
		Element* buffer = static_cast<Element*>(_aligned_malloc(BytesFor(cap), 64));
		if (!buffer)
			pxOnAssertFail("GS/Renderers/Common/GSFastList", __LINE__, __PRETTY_FUNCTION__, "FastList allocation failed.");
		std::memset(static_cast<void*>(buffer), 0, BytesFor(cap));
		std::memcpy(static_cast<void*>(buffer), m_buffer, static_cast<size_t>(old) * sizeof(Element));
		u16* stack = reinterpret_cast<u16*>(buffer + cap);
		std::memcpy(stack, m_free_indices, static_cast<size_t>(old - 1) * sizeof(u16));
		for (u32 p = static_cast<u32>(old) - 1; p <= static_cast<u32>(cap) - 2; p++)
			stack[p] = static_cast<u16>(p + 1);
		_aligned_free(m_buffer);
		m_buffer = buffer;
		m_capacity = cap;
		m_free_indices = stack;
	}

	void Unlink(u16 slot)
	{
		Element& e = m_buffer[slot];
		m_buffer[e.prev].next = e.next;
		m_buffer[e.next].prev = e.prev;
	}
	void LinkFront(u16 slot)
	{
		Element& head = m_buffer[0];
		Element& e = m_buffer[slot];
		e.prev = 0;
		e.next = head.next;
		m_buffer[head.next].prev = slot;
		head.next = slot;
	}

	Element* m_buffer = nullptr;
	u16 m_capacity = 0;
	u16 m_free_index = 0;
	u16* m_free_indices = nullptr;
};
