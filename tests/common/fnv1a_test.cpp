// FNV-1a against the published values, and the word step and seeded forms the digests use.
#include "common/Fnv1a.h"

#include <gtest/gtest.h>

#include <string>

TEST(Fnv1a, PublishedValuesOfBothWidths)
{
	struct Row
	{
		const char* text;
		std::uint64_t h64;
		std::uint32_t h32;
	};
	for (const Row& r : {Row{"", 0xcbf29ce484222325ull, 0x811c9dc5u}, Row{"a", 0xaf63dc4c8601ec8cull, 0xe40c292cu},
			 Row{"foobar", 0x85944171f73967e8ull, 0xbf9cf968u}})
	{
		SCOPED_TRACE(r.text);
		const std::string s = r.text;
		EXPECT_EQ(Fnv1a::Hash64(s), r.h64);
		EXPECT_EQ(Fnv1a::Hash64(s.data(), s.size()), r.h64);
		EXPECT_EQ(Fnv1a::Hash32(s), r.h32);
	}
	static_assert(Fnv1a::Hash32("a") == 0xe40c292cu);
}

TEST(Fnv1a, AHashGoesOnFromWhereAnEarlierOneStopped)
{
	const std::string whole = "foobar";
	EXPECT_EQ(Fnv1a::Hash64(whole.data() + 3, 3, Fnv1a::Hash64(whole.data(), 3)), Fnv1a::Hash64(whole));
	// A word folded in at once is one step, not eight byte steps.
	EXPECT_EQ(Fnv1a::Step64(Fnv1a::kOffset64, 0x61), Fnv1a::Hash64("a"));
	EXPECT_NE(Fnv1a::Step64(Fnv1a::kOffset64, 0x6261), Fnv1a::Hash64("ab"));
}
