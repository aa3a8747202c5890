// VU1's GIF kick at the edges of its data memory: from the last quadword, with the packet's tag there
// and its data at the start of memory, path 1 receives the whole packet whether the transfer is
// flushed at once or earned cycle by cycle; a packet too large for the memory ends the kick.
#include "tests/support/vu_registers_fixture.h"
#include "tests/wexlo/GS/GifStream.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"

#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/VUmicro.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/mtgs/ZADA.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
	// The packets path 1 hands to the GS, as bytes.
	std::vector<std::vector<u8>> s_path1;

	class VUKickWrapTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			HwTest::ResetMachine();
			quorel::testing::StartVuInterpreters();
			s_path1.clear();
			ZADA::Internal::SetPathPacketHook(
				[](u32 offset, u32 size, GIF_PATH path)
				{
					if (path == GIF_PATH_1)
					{
						const u8* at = gifUnit.gifPath[GIF_PATH_1].bytes + offset;
						s_path1.emplace_back(at, at + size);
					}
				});
		}
		void TearDown() override
		{
			CpuVU0 = CpuVU1 = nullptr;
			ZADA::Internal::SetPathPacketHook(nullptr);
		}
	};

	TEST_F(VUKickWrapTest, APacketAtTheLastQuadwordContinuesAtTheStartOfMemory)
	{
		for (const bool flush : {true, false})
		{
			SCOPED_TRACE(flush ? "flushed" : "cycle by cycle");
			TearDown();
			SetUp();
			VURegs& vu = vuRegs[1];
			const GifStream packet = {Tag({.nloop = 2, .flg = 2, .eop = true}), {1, 2}, {3, 4}};
			std::memcpy(vu.dataMem + 0x3FF0, &packet[0], 16);
			std::memcpy(vu.dataMem, &packet[1], 32);
			vu.VI[2].UL = 0x03FF;
			vu.code = 0x80000000u | 2u << 11 | (108u >> 2) << 6 | 0x3C | (108u & 3);
			VU1MI_XGKICK();
			ASSERT_EQ(vu.kickBytesToEnd, 16u);
			if (flush)
			{
				_vuXGKICKTransfer(0, true);
			}
			else
			{
				for (int step = 0; step < 32 && vu.kickActive; step++)
				{
					vu.cycle++;
					_vuTestPipes(&vu);
				}
			}
			std::vector<u8> whole(48);
			std::memcpy(whole.data(), packet.data(), 48);
			ASSERT_EQ(s_path1.size(), 1u);
			EXPECT_EQ(s_path1[0], whole) << "the tag and both data quadwords as one packet";
			EXPECT_EQ(vu.kickActive, 0u);
			EXPECT_EQ(vu.kickAddr, 32u) << "the next quadword after the wrapped data";
			EXPECT_EQ(vuRegs[0].VI[VUReg::VPU_STAT].UL & VUStat::VU1_XGKICK, 0u);
		}
	}

	// A tag whose data would not fit in VU1's memory is not sent, and the kick is over all the same:
	// VPU-STAT no longer shows it and a VIF1 waiting for the GIF is woken, as after a last packet.
	TEST_F(VUKickWrapTest, APacketLargerThanDataMemoryEndsTheKick)
	{
		for (const bool flush : {true, false})
		{
			SCOPED_TRACE(flush ? "flushed" : "cycle by cycle");
			TearDown();
			SetUp();
			HwTest::SetReg(VIF1_STAT, VIF1_STAT_VGW | 1);
			VURegs& vu = vuRegs[1];
			const GifStream packet = {Tag({.nloop = 0x7FFF, .flg = 2, .eop = true})};
			std::memcpy(vu.dataMem + 0x100, packet.data(), 16);
			vu.VI[2].UL = 0x10;
			vu.code = 0x80000000u | 2u << 11 | (108u >> 2) << 6 | 0x3C | (108u & 3);
			VU1MI_XGKICK();
			ASSERT_NE(vuRegs[0].VI[VUReg::VPU_STAT].UL & VUStat::VU1_XGKICK, 0u);
			if (flush)
			{
				_vuXGKICKTransfer(0, true);
			}
			else
			{
				for (int step = 0; step < 8 && vu.kickActive; step++)
				{
					vu.cycle++;
					_vuTestPipes(&vu);
				}
			}
			EXPECT_TRUE(s_path1.empty());
			EXPECT_EQ(vu.kickActive, 0u);
			EXPECT_EQ(vuRegs[0].VI[VUReg::VPU_STAT].UL & VUStat::VU1_XGKICK, 0u);
			EXPECT_EQ(HwTest::Reg(VIF1_STAT), 1u);
			EXPECT_TRUE(cpuRegs.pendingEvents & (1u << DMAC_VIF1));
			EXPECT_EQ(cpuRegs.eventDelay[DMAC_VIF1], 8);
		}
	}
} // namespace
