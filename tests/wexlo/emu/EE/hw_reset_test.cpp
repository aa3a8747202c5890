// The EE hardware reset: the units behind the pages reset in the hardware's order, and the
// registers read back their reset values.
#include "tests/wexlo/emu/EE/HwTestSupport.h"

#include "bridge/jxo_wexlo_gs_bridge.h"
#include "spu2/host/Spu2Host.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/EE/Gs.h"
#include "wexlo/emu/EE/HwReset.h"
#include "wexlo/emu/IPU/IPU.h"
#include "wexlo/emu/SIF/Sif.h"
#include "wexlo/emu/USB/USB.h"
#include "wexlo/emu/VIF/Vif_Unpack.h"

#include <gmock/gmock.h>

using namespace HwTest;
using testing::ElementsAre;

namespace
{
	// Fills the hardware page, the FIFOs and the unit records with values a reset has to remove,
	// calls hwReset() once, then reads everything back. The starting values differ from the reset
	// values, so a unit that was skipped shows up as a leftover. Two SIF values are expected to
	// survive instead. The final sweep walks the whole register page word by word, so the 0xA5
	// fill must be gone everywhere except in three registers with their own reset values.
	TEST(HwResetTest, ResetsTheUnitsInOrderAndLeavesTheResetValues)
	{
		ResetMachine();
		ASSERT_TRUE(USBopen());
		std::memset(eeHw, 0xA5, sizeof(eeHw));
		ee_sio_rx_fifo = {'x'};
		ee_sio_tx_fifo = "half a line";
		DmacInternal::Queued() = 0x3FF;
		GSPrivRegSet& gs = *reinterpret_cast<GSPrivRegSet*>(g_RealGSMem);
		// 0xC003 sets bits 15, 14, 1 and 0. Only bit 14 may remain afterwards, which gives 0x4000.
		gs.CSR = 0xC003;
		SPU2::Reset(true);
		// Checked before the reset, so that the later EXPECT_FALSE proves a change of mode.
		ASSERT_TRUE(SPU2::IsRunningPSXMode());
		g_BP.IFC = 5;
		IPU1Status.dma_finished = false;
		ipu_cmd.command = 0x70000000;
		gifUnit.held_signal.held = 1;
		gifUnit.last_kind = GIF_KIND_FIFO;
		gif_fifo.fill_qw = 7;
		gif.chain_done = 0;
		sif0.fifoCount = sif1.iopWordsLeft = sif2.fifoCount = 7;
		sif1_dma_stall = 1;
		std::memset(&vif0, 0x5A, sizeof(vif0));
		std::memset(&vif1, 0x5A, sizeof(vif1));
		nVif[1].bufferedBytes = 64;

		hwReset();

		EXPECT_EQ(sif0.fifoCount, 0);
		EXPECT_EQ(sif1.iopWordsLeft, 0);
		EXPECT_EQ(sif2.fifoCount, 7) << "the SIF2 channel and the SIF1 stall outlive a reset";
		EXPECT_EQ(sif1_dma_stall, 1);
		// hwReset() leaves these two globals alone, so the test clears them by hand to keep them
		// out of later tests.
		sif2 = {};
		sif1_dma_stall = 0;
		EXPECT_EQ(cpuRegs.pendingEvents & ((1u << DMAC_VIF0) | (1u << DMAC_VIF1)), 0u) << "no VIF channel starts";
		// vif + 1 is the end of the record, so the vectors hold all its bytes, and a mismatch
		// prints the bytes themselves.
		for (const vifStruct* vif : {&vif0, &vif1})
			EXPECT_EQ(std::vector<u8>(reinterpret_cast<const u8*>(vif), reinterpret_cast<const u8*>(vif + 1)),
				std::vector<u8>(sizeof(vifStruct), 0))
				<< "both VIF records are cleared";
		EXPECT_EQ(nVif[1].bufferedBytes, 0u);
		EXPECT_EQ(gifUnit.held_signal.held, 0u) << "the GIF unit is reset completely";
		EXPECT_EQ(gifUnit.last_kind, 0u);
		for (const Gif_Path& path : gifUnit.gifPath)
		{
			EXPECT_NE(path.bytes, nullptr) << "the path buffers exist from the first reset on";
			EXPECT_EQ(path.capacity, Gif_Path::Capacity);
		}
		EXPECT_EQ(gif_fifo.fill_qw, 0u) << "the GIF FIFO is emptied";
		EXPECT_EQ(gif.chain_done, 1u);
		EXPECT_EQ(g_BP.IFC, 0u) << "the IPU is back at power-on";
		EXPECT_TRUE(IPU1Status.dma_finished);
		EXPECT_EQ(ipu_cmd.command, 0xFFFFFFFFu);
		EXPECT_FALSE(SPU2::IsRunningPSXMode()) << "the sound processor was reset between the counters and the SIF";
		EXPECT_EQ(usb_get_clock(), 0);
		EXPECT_EQ(gs.CSR, 0x4000u) << "the GS registers are cleared and the GS FIFO reads empty";
		EXPECT_EQ(counters[0].target, 0xFFFFu) << "the counters are reset";
		EXPECT_NE(video_timing.field_visible, 0u) << "and timed for the unset mode";
		EXPECT_TRUE(ee_sio_rx_fifo.empty());
		EXPECT_TRUE(ee_sio_tx_fifo.empty());
		EXPECT_EQ(DmacInternal::Queued(), 0u);

		// These three registers are not zero after a reset, so the sweep below skips them.
		EXPECT_EQ(Read32(SBUS_F260), 0x1D000060u);
		EXPECT_EQ(Read32(DMAC_ENABLEW), 0x1201u);
		EXPECT_EQ(Read32(DMAC_ENABLER), 0x1201u);
		// Everything else is zero.
		for (u32 off = 0; off < sizeof(eeHw); off += 4)
		{
			const u32 addr = 0x10000000 + off;
			if (addr == SBUS_F260 || addr == DMAC_ENABLEW || addr == DMAC_ENABLER)
				continue;
			ASSERT_EQ(Reg(addr), 0u) << std::hex << addr;
		}
		USBclose();
	}
} // namespace
