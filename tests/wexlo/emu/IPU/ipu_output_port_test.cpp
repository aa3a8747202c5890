// The IPU's output FIFO port: one quadword per read from the read position on, wrapping round the
// ring, the count in IPU_CTRL down by one with the control register's other bits kept, and nothing
// touched when the FIFO is empty.
#include "tests/wexlo/emu/IPU/IpuTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using namespace IpuTest;

namespace
{
	// Bits of IPU_CTRL beside the output count that a read must keep.
	constexpr u32 kOtherCtrlBits = 0x8FF3'FF0Fu;

	class IpuOutputPortTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetIpuMachine();
			for (u32 w = 0; w < 32; w++)
				ipu_fifo.out.data[w] = 0xA000 + w;
		}
		std::array<u32, 4> Read()
		{
			u128 q;
			std::memset(&q, 0xEE, sizeof(q));
			ReadFIFO_IPUout(&q);
			std::array<u32, 4> w;
			std::memcpy(w.data(), &q, 16);
			return w;
		}
	};

	TEST_F(IpuOutputPortTest, AReadTakesFourWordsFromThePositionWrappingRoundTheRing)
	{
		struct Row
		{
			s32 pos;
			std::array<u32, 4> words;
			s32 next;
		};
		const Row rows[] = {
			{0, {0, 1, 2, 3}, 4},
			{28, {28, 29, 30, 31}, 0},
			{30, {30, 31, 0, 1}, 2},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.pos);
			ipuRegs().ctrl._u32 = kOtherCtrlBits | (3u << 4);
			ipu_fifo.out.read_pos = row.pos;
			const std::array<u32, 4> got = Read();
			for (int i = 0; i < 4; i++)
				EXPECT_EQ(got[i], 0xA000 + row.words[i]) << "word " << i;
			EXPECT_EQ(ipu_fifo.out.read_pos, row.next);
			EXPECT_EQ(ipuRegs().ctrl.OFC(), 2u);
			EXPECT_EQ(ipuRegs().ctrl._u32 & ~tIPU_CTRL::kOFC, kOtherCtrlBits);
		}
	}

	TEST_F(IpuOutputPortTest, AnEmptyFifoLeavesTheDestinationRingAndRegisterAlone)
	{
		ipuRegs().ctrl._u32 = kOtherCtrlBits;
		ipu_fifo.out.read_pos = 28;
		const IPU_Fifo_Output before = ipu_fifo.out;
		const std::array<u32, 4> got = Read();
		for (u32 w : got)
			EXPECT_EQ(w, 0xEEEEEEEEu);
		EXPECT_EQ(std::memcmp(&before, &ipu_fifo.out, sizeof(before)), 0);
		EXPECT_EQ(ipuRegs().ctrl._u32, kOtherCtrlBits);
	}
} // namespace
