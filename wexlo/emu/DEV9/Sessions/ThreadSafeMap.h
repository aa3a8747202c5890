// A map shared by the adapter's send and receive threads: lookups under a shared lock, changes under
// an exclusive one. Values are handed out by copy, so no caller works on an entry while holding the lock.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

template <typename K, typename V>
class ThreadSafeMap
{
	mutable std::shared_mutex lock;
	std::unordered_map<K, V> map;

public:
	// A snapshot, in the map's iteration order.
	std::vector<K> GetKeys() const
	{
		std::shared_lock guard(lock);
		std::vector<K> keys;
		keys.reserve(map.size());
		for (const auto& entry : map)
			keys.push_back(entry.first);
		return keys;
	}

	bool TryGetValue(const K& key, V* out) const
	{
		std::shared_lock guard(lock);
		const auto found = map.find(key);
		if (found == map.end())
			return false;
		*out = found->second;
		return true;
	}

	// Replaces the value a key already has.
	void Add(const K& key, const V& value)
	{
		std::unique_lock guard(lock);
		map.insert_or_assign(key, value);
	}

	// False when the key was not there.
	bool Remove(const K& key)
	{
		std::unique_lock guard(lock);
		return map.erase(key) != 0;
	}

	// Only when the key still holds `value`: false when it is gone or holds another.
	bool Remove(const K& key, const V& value)
	{
		std::unique_lock guard(lock);
		const auto found = map.find(key);
		if (found == map.end() || !(found->second == value))
			return false;
		map.erase(found);
		return true;
	}

	void Clear()
	{
		std::unique_lock guard(lock);
		map.clear();
	}
};
