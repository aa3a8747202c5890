// The least-recently-used cache: which entry goes when it is full, and that hits count as uses.
#include "wexlo/ImGui/LRUCache.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
	std::string Key(int i)
	{
		char buf[8];
		std::snprintf(buf, sizeof(buf), "k%03d", i);
		return buf;
	}

	// 128 entries k000 .. k127, inserted in order.
	LRUCache<std::string, int> Full()
	{
		LRUCache<std::string, int> cache(128);
		for (int i = 0; i < 128; i++)
			cache.Insert(Key(i), i);
		return cache;
	}

	TEST(LRUCache, TheNextKeyEvictsExactlyTheLeastRecentlyUsed)
	{
		LRUCache<std::string, int> cache = Full();
		// A hit is a use: k000 is now newer than k001.
		ASSERT_NE(cache.Lookup(Key(0)), nullptr);
		cache.Insert(Key(128), 128);
		EXPECT_EQ(cache.GetSize(), 128u);
		EXPECT_FALSE(cache.Contains(Key(1)));
		for (int i = 0; i <= 128; i++)
		{
			if (i != 1)
			{
				EXPECT_TRUE(cache.Contains(Key(i))) << Key(i);
			}
		}
		// A miss changes nothing.
		EXPECT_EQ(cache.Lookup(std::string("absent")), nullptr);
		cache.Insert(Key(129), 129);
		EXPECT_FALSE(cache.Contains(Key(2)));
	}

	TEST(LRUCache, AFullCacheEvictsEvenForAPresentKey)
	{
		struct Case
		{
			const char* what;
			int key;
			int evicted;
			size_t size_after;
		};
		const Case cases[] = {
			// k127 is present: k000 goes first, then k127 takes its new value.
			{"a recent key", 127, 0, 127},
			// The key itself is the least recently used: it goes and comes back.
			{"the oldest key", 0, -1, 128},
		};
		for (const Case& c : cases)
		{
			LRUCache<std::string, int> cache = Full();
			int* stored = cache.Insert(Key(c.key), 1000);
			ASSERT_NE(stored, nullptr);
			EXPECT_EQ(*stored, 1000) << c.what;
			EXPECT_EQ(*cache.Lookup(Key(c.key)), 1000) << c.what;
			EXPECT_EQ(cache.GetSize(), c.size_after) << c.what;
			if (c.evicted >= 0)
			{
				EXPECT_FALSE(cache.Contains(Key(c.evicted))) << c.what;
			}
		}
	}

	TEST(LRUCache, EvictRemoveAndManualEvict)
	{
		LRUCache<std::string, int> cache(4);
		for (int i = 0; i < 4; i++)
			cache.Insert(Key(i), i);
		cache.Lookup(Key(0));
		cache.Evict(2); // k001 and k002, the two oldest
		EXPECT_TRUE(cache.Contains(Key(0)));
		EXPECT_FALSE(cache.Contains(Key(1)));
		EXPECT_FALSE(cache.Contains(Key(2)));
		EXPECT_TRUE(cache.Contains(Key(3)));
		cache.Evict(10);
		EXPECT_EQ(cache.GetSize(), 0u);

		cache.Insert(Key(5), 5);
		EXPECT_TRUE(cache.Remove(Key(5)));
		EXPECT_FALSE(cache.Remove(Key(5)));
		cache.Insert(Key(6), 6);
		cache.ManualEvict(); // within capacity: nothing goes
		EXPECT_TRUE(cache.Contains(Key(6)));
	}
} // namespace
