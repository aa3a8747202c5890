// A cache of at most `capacity` entries that evicts the least recently used: every hit and every
// insertion is a use, stamped from one counter; equal stamps evict the first key in order.
#pragma once

#include "common/Types.h"

#include <cstddef>
#include <map>
#include <utility>

template <typename K, typename V>
class LRUCache
{
public:
	explicit LRUCache(std::size_t capacity)
		: m_capacity(capacity)
	{
	}

	std::size_t GetSize() const { return m_items.size(); }
	std::size_t GetCapacity() const { return m_capacity; }
	bool Contains(const K& key) const { return m_items.find(key) != m_items.end(); }

	void Clear() { m_items.clear(); }

	template <typename KeyT>
	V* Lookup(const KeyT& key)
	{
		const auto it = m_items.find(key);
		if (it == m_items.end())
			return nullptr;
		it->second.last_access = ++m_counter;
		return &it->second.value;
	}

	// A full cache makes room first, even when the key is present.
	V* Insert(K key, V value)
	{
		if (m_items.size() >= m_capacity)
			Evict(m_items.size() - m_capacity + 1);
		Item& item = m_items[std::move(key)];
		item.value = std::move(value);
		item.last_access = ++m_counter;
		return &item.value;
	}

	template <typename KeyT>
	bool Remove(const KeyT& key)
	{
		const auto it = m_items.find(key);
		if (it == m_items.end())
			return false;
		m_items.erase(it);
		return true;
	}

	void ManualEvict()
	{
		if (m_items.size() > m_capacity)
			Evict(m_items.size() - m_capacity);
	}

	void Evict(std::size_t count = 1)
	{
		while (count > 0 && !m_items.empty())
		{
			auto lru = m_items.begin();
			for (auto it = std::next(lru); it != m_items.end(); ++it)
			{
				if (it->second.last_access < lru->second.last_access)
					lru = it;
			}
			m_items.erase(lru);
			count--;
		}
	}

private:
	struct Item
	{
		V value;
		u64 last_access = 0;
	};

	// Transparent comparison lets string views look up string keys without a copy.
	std::map<K, Item, std::less<>> m_items;
	std::size_t m_capacity;
	u64 m_counter = 0;
};
