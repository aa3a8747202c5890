// The end of a unit's code area: a routine whose compilation starts just before the point where the
// unit resets is emitted whole into the room left after that point, and runs.
#include "tests/wexlo/emu/VIF/VifRecompilerTestSupport.h"

#include "wexlo/emu/EE/Memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace HwTest;
using namespace VifRecTest;

namespace
{
	quorel::testing::VUProviderDouble s_vu0(0), s_vu1(1);

	class VifRecompilerAreaTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			CpuVU0 = &s_vu0;
			CpuVU1 = &s_vu1;
			ResetMachine();
		}
		void TearDown() override { CpuVU0 = CpuVU1 = nullptr; }
	};

	TEST_F(VifRecompilerAreaTest, ARoutineStartedJustBeforeTheResetPointIsEmittedWholeAndRuns)
	{
		// 256 masked MODE 1 vectors: several KiB of code, far more than the 16 bytes left before the
		// reset point.
		const Shape s{
			.unit = 1, .cmd = V4_32 | MASKED, .num = 0, .mode = 1, .mask = 0x24924924, .row = {1, 2, 3, 4}, .col = {5, 6, 7, 8}};
		std::vector<u8> data(256 * 16 + 32);
		for (size_t i = 0; i < data.size(); i++)
			data[i] = static_cast<u8>(i * 7 + 3);

		std::fill(vuRegs[1].dataMem, vuRegs[1].dataMem + MemBytes(1), 0);
		RunInterpreted(s, data.data());
		const std::vector<u8> want(vuRegs[1].dataMem, vuRegs[1].dataMem + MemBytes(1));
		std::fill(vuRegs[1].dataMem, vuRegs[1].dataMem + MemBytes(1), 0);

		u8* const start = nVif[1].codeEndPtr - 16;
		nVif[1].codeWritePtr = start;
		RunRecompiled(s, data.data());

		const std::vector<const nVifBlock*> chain = Chain(1, HashKey(s));
		ASSERT_EQ(chain.size(), 1u);
		EXPECT_EQ(chain[0]->code, start);
		EXPECT_GT(nVif[1].codeWritePtr, nVif[1].codeEndPtr + 0x1000);
		EXPECT_EQ(Instructions(chain[0]->code).back(), "ret");
		const std::vector<u8> got(vuRegs[1].dataMem, vuRegs[1].dataMem + MemBytes(1));
		EXPECT_EQ(got, want);
	}
} // namespace
