// The library's save-state entry over the SPU2's block, with the library's own IOP-side names.

#include "spu2/Defs.h"
#include "spu2/Host.h"
#include "spu2/Savestate.h"
#include "spu2/host/Spu2Freeze.h"
#include "wexlo/GS/GSFront.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

	TEST(Spu2Freeze, SizeSaveAndLoadThroughTheLibrarysRecords)
	{
		Cores[0].Init(0);
		Cores[1].Init(1);
		freezeData fd{0, nullptr};
		EXPECT_EQ(SPU2freeze(FreezeAction::Size, &fd), 0);
		EXPECT_EQ(fd.size, 2178992);

		::testing::internal::CaptureStdout();
		EXPECT_EQ(SPU2freeze(FreezeAction::Save, &fd), -1);
		EXPECT_EQ(::testing::internal::GetCapturedStdout(), "SPU2 savestate null pointer!\n");

		std::vector<u8> block(static_cast<size_t>(fd.size));
		fd.data = block.data();
		Cores[1].TSA = 0x1234;
		EXPECT_EQ(SPU2freeze(FreezeAction::Save, &fd), 0);
		Cores[1].TSA = 0x4321;
		EXPECT_EQ(SPU2freeze(FreezeAction::Load, &fd), 0);
		EXPECT_EQ(Cores[1].TSA, 0x1234u);

		// A buffer that claims less than a whole block is refused.
		fd.size -= 1;
		::testing::internal::CaptureStderr();
		EXPECT_EQ(SPU2freeze(FreezeAction::Load, &fd), -1);
		EXPECT_NE(::testing::internal::GetCapturedStderr().find("incorrect or corrupted"), std::string::npos);
	}

} // namespace
