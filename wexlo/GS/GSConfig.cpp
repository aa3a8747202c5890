#include "GSConfig.h"

WexloConfig::GSOptions GSConfig;

namespace
{
	// A step of 0 admits only the window's first value, a step of -1 every value.
	bool InWindow(s64 d, s32 count, s32 by)
	{
		if (d < 0)
			return false;
		if (count >= 0 && d >= count)
			return false;
		if (by == 0)
			return d == 0;
		return d % by == 0;
	}
} // namespace

bool WexloConfig::GSOptions::ShouldDump(u64 draw, int frame) const
{
	if (!DumpGSData)
		return false;
	const s64 d = static_cast<s64>(static_cast<s32>(draw)) - SaveDrawStart;
	const s64 f = static_cast<s64>(frame) - SaveFrameStart;
	return InWindow(d, SaveDrawCount, SaveDrawBy) && InWindow(f, SaveFrameCount, SaveFrameBy);
}
