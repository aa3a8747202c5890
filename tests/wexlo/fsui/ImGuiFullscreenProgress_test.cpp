// The share of a progress dialog's bar that its value fills, over ranges wider than 32 bits hold.
#include "wexlo/fsui/ImGuiFullscreenInternal.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
	TEST(ImGuiFullscreenProgress, TheFractionHoldsOverEveryRangeAndStaysWithinTheBar)
	{
		constexpr s32 lo = std::numeric_limits<s32>::min();
		constexpr s32 hi = std::numeric_limits<s32>::max();
		struct Case
		{
			s32 min, max, value;
			float fraction;
		};
		const Case cases[] = {
			{0, 40, 10, 0.25f},
			{0, hi, hi, 1.0f},
			{-1, hi, hi / 2, 0.5f},
			{lo, hi, 0, 0.5f},
			{lo, hi, lo, 0.0f},
			{lo, hi, hi, 1.0f},
			{-hi, hi, hi - 1, 1.0f},
			{0, 100, -5, 0.0f},
			{0, 100, 150, 1.0f},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.min << " .. " << c.max << " at " << c.value);
			EXPECT_NEAR(ImGuiFullscreen::GetProgressFraction(c.min, c.max, c.value), c.fraction, 1e-6f);
		}
	}
} // namespace
