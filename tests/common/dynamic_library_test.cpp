#include "common/AlignedMalloc.h"
#include "common/DynamicLibrary.h"
#include "common/Error.h"
#include "common/FastJmp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

	TEST(DynamicLibrary, VersionedFilenames)
	{
		struct Case
		{
			const char* name;
			int major, minor;
			const char* expected;
		};
		const Case cases[] = {
			{"avcodec", 61, -1, "libavcodec.so.61"},
			{"libfoo", -1, -1, "libfoo.so"},
			{"x", 1, 2, "libx.so.1.2"},
			{"x", -1, 2, "libx.so"},
			{"x", 0, 0, "libx.so.0.0"},
		};
		for (const Case& c : cases)
			EXPECT_EQ(DynamicLibrary::GetVersionedFilename(c.name, c.major, c.minor), c.expected) << c.name;
	}

	TEST(DynamicLibrary, OpensFindsSymbolsAndReportsFailures)
	{
		DynamicLibrary lib;
		Error error;
		ASSERT_TRUE(lib.Open(DynamicLibrary::GetVersionedFilename("m", 6).c_str(), &error)) << error.GetDescription();
		using CosFn = double (*)(double);
		CosFn cos_fn = nullptr;
		ASSERT_TRUE(lib.GetSymbol("cos", &cos_fn));
		EXPECT_EQ(cos_fn(0.0), 1.0);
		EXPECT_EQ(lib.GetSymbolAddress("no_such_symbol_here"), nullptr);
		lib.Close();
		EXPECT_FALSE(lib.IsOpen());
		EXPECT_EQ(lib.GetSymbolAddress("cos"), nullptr);

		DynamicLibrary missing;
		EXPECT_FALSE(missing.Open("libquorel-not-there.so", &error));
		EXPECT_FALSE(missing.IsOpen());
		EXPECT_THAT(error.GetDescription(),
			::testing::MatchesRegex("Loading libquorel-not-there\\.so failed: .*libquorel-not-there\\.so.*"));
		EXPECT_FALSE(missing.Open("libquorel-not-there.so", nullptr));
	}

	TEST(AlignedMalloc, AlignsAndReallocates)
	{
		for (const size_t alignment : {sizeof(void*), std::size_t{64}, std::size_t{4096}})
		{
			void* p = _aligned_malloc(100, alignment);
			ASSERT_NE(p, nullptr);
			EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
			_aligned_free(p);
		}

		u8* block = static_cast<u8*>(wexlo_aligned_realloc(nullptr, 64, 64, 0));
		ASSERT_NE(block, nullptr);
		EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
		for (int i = 0; i < 64; i++)
			block[i] = static_cast<u8>(i);

		u8* grown = static_cast<u8*>(wexlo_aligned_realloc(block, 256, 128, 64));
		ASSERT_NE(grown, nullptr);
		EXPECT_EQ(reinterpret_cast<uintptr_t>(grown) % 128, 0u);
		for (int i = 0; i < 64; i++)
			ASSERT_EQ(grown[i], i);

		u8* shrunk = static_cast<u8*>(wexlo_aligned_realloc(grown, 16, 64, 256));
		ASSERT_NE(shrunk, nullptr);
		for (int i = 0; i < 16; i++)
			ASSERT_EQ(shrunk[i], i);
		_aligned_free(shrunk);
		_aligned_free(nullptr);

		// Rounding a size near the top up to the alignment must not wrap around to a tiny block.
		EXPECT_EQ(_aligned_malloc(SIZE_MAX - 8, 64), nullptr);

		// A failed allocation leaves the old block with the caller.
		u8* keep = static_cast<u8*>(_aligned_malloc(32, 32));
		ASSERT_NE(keep, nullptr);
		keep[0] = 42;
		EXPECT_EQ(wexlo_aligned_realloc(keep, SIZE_MAX - 8, 32, 32), nullptr);
		EXPECT_EQ(keep[0], 42);
		_aligned_free(keep);
	}

	fastjmp_context g_ctx;
	int g_depth_reached = 0;
	void (*volatile g_next)(int, int);

	[[gnu::noinline]] void NestedCallback(int depth, int value)
	{
		g_depth_reached = depth;
		if (depth == 5)
			fastjmp_jmp(&g_ctx, value);
		g_next(depth + 1, value);
	}

	// Sets the jump point, runs the callbacks and reports what the set returned after the jump.
	[[gnu::noinline]] void JumpOutOfCallbacks(int value)
	{
		// Locals that live across the jump are volatile, as with setjmp.
		volatile int jumps = 0;
		volatile double kept = 1.5 * value;
		const int ret = fastjmp_set(&g_ctx);
		if (jumps == 0)
		{
			EXPECT_EQ(ret, 0);
			jumps = 1;
			g_depth_reached = 0;
			g_next = NestedCallback;
			g_next(1, value);
			FAIL() << "the jump returned";
		}
		// A jump with 0 makes the set return 0 a second time; the counter tells the two apart.
		EXPECT_EQ(ret, value);
		EXPECT_EQ(jumps, 1);
		EXPECT_EQ(g_depth_reached, 5);
		EXPECT_EQ(kept, 1.5 * value);
	}

	TEST(FastJmp, LeavesANestedCallbackWithTheGivenValue)
	{
		JumpOutOfCallbacks(7);
		JumpOutOfCallbacks(-3);
		JumpOutOfCallbacks(0);
	}

} // namespace
