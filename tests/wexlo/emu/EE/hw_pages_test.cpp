// The hardware register pages through the memory map: which unit every width of every page
// reaches, the narrow-access rules with their warnings, the FIFO windows, page 3's GIF registers,
// page 15 (interrupt controller, serial port, sub-bus, memory-controller handshake, the spin
// detection) and the switch to PlayStation mode.
#include "tests/wexlo/emu/EE/HwTestSupport.h"

#include "bridge/jxo_wexlo_gs_bridge.h"
#include "spu2/Host.h"
#include "spu2/host/Spu2Host.h"
#include "wexlo/config/SourceLog.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/CDVD/CdRom.h"
#include "wexlo/emu/EE/Gs.h"
#include "wexlo/emu/EE/HwReset.h"
#include "wexlo/emu/IPU/IPU.h"
#include "wexlo/emu/SIF/Sif.h"

#include <gmock/gmock.h>

#include <cstring>

using namespace HwTest;
using testing::ElementsAre;

namespace
{
	class HwPagesTest : public testing::Test
	{
	protected:
		void SetUp() override { ResetMachine(); }
	};

	void Write8(u32 paddr, u8 v)
	{
		vtlb_memWrite<u8>(0xA0000000u | paddr, v);
	}
	void Write16(u32 paddr, u16 v)
	{
		vtlb_memWrite<u16>(0xA0000000u | paddr, v);
	}
	void Write64(u32 paddr, u64 v)
	{
		vtlb_memWrite<u64>(0xA0000000u | paddr, v);
	}
	void Write128(u32 paddr, u128 v)
	{
		vtlb_memWrite128(0xA0000000u | paddr, v);
	}
	u8 Read8(u32 paddr)
	{
		return vtlb_memRead<u8>(0xA0000000u | paddr);
	}
	u16 Read16(u32 paddr)
	{
		return vtlb_memRead<u16>(0xA0000000u | paddr);
	}
	u64 Read64(u32 paddr)
	{
		return vtlb_memRead<u64>(0xA0000000u | paddr);
	}
	u128 Read128(u32 paddr)
	{
		return vtlb_memRead128(0xA0000000u | paddr);
	}

	// ---- routing ----------------------------------------------------------------------------

	TEST_F(HwPagesTest, EveryWidthOfEveryPageReachesItsUnit)
	{
		const u64 v64 = 0x1122334455667788ull;
		const u128 v128 = Quad(0x55667788, 0x11223344, 0xAABBCCDD, 0x99);
		struct Row
		{
			u32 addr;
			int width;
			u32 stored_word; // eeHw's word at addr & ~3 after the write (~0 for "untouched")
			u32 stored_next; // and the word after it
		};
		const Row rows[] = {
			{0x10000040, 32, 0x55667788, 0}, // beside the timers' registers: plain storage
			{0x10000040, 64, 0x55667788, 0}, // of 32 bits
			{0x10000840, 128, 0x55667788, 0}, {0x10001040, 16, 0x7788, 0},
			{0x10001030, 32, 0x55667788, 0},          // timers 2 and 3 have no HOLD
			{0x10002030, 32, 0x55667788, 0},          // IPU: 32 bits
			{0x10002030, 64, 0x55667788, 0x11223344}, // and 64 for its 64-bit writes
			{0x10002030, 128, 0x55667788, 0x11223344},
			{0x10003020, 32, 0x55667788, 0},                                   // GIF registers beside GIF_CTRL and GIF_MODE
			{0x10003830, 64, 0x55667788, 0},                                   // VIF0 and VIF1 registers, low 32 bits
			{0x10003C30, 128, 0x55667788, 0}, {0x10008010, 64, 0x55667788, 0}, // channel registers, low 32 bits
			{0x1000A030, 128, 0x55667788, 0}, {0x1000E020, 8, 0x88, 0}, {0x1000F200, 64, 0x55667788, 0}, // page 15 plain storage
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(testing::Message() << std::hex << row.addr << " width " << std::dec << row.width);
			ResetMachine();
			switch (row.width)
			{
				case 8: Write8(row.addr, 0x88); break;
				case 16: Write16(row.addr, 0x7788); break;
				case 32: Write32(row.addr, 0x55667788); break;
				case 64: Write64(row.addr, v64); break;
				default: Write128(row.addr, v128); break;
			}
			EXPECT_EQ(Reg(row.addr), row.stored_word);
			EXPECT_EQ(Reg(row.addr + 4), row.stored_next);
			EXPECT_EQ(Reg(row.addr + 8), 0u);
		}

		// Reads: the timers' pages give 16 bits, wider reads zero-extend them.
		ResetMachine();
		SetReg(0x10000040, 0xABCD1234);
		SetReg(0x10000044, 0xFFFFFFFF);
		EXPECT_EQ(Read32(0x10000040), 0x1234u);
		EXPECT_EQ(Read64(0x10000040), 0x1234u);
		EXPECT_EQ(Read128(0x10000040).hi, 0u);
		SetReg(0x1000A030, 0x87654321);
		SetReg(0x1000A034, 0xFFFFFFFF);
		EXPECT_EQ(Read64(0x1000A030), 0x87654321u);
		EXPECT_EQ(Read128(0x1000A030).lo, 0x87654321u);
		EXPECT_EQ(Read16(0x1000A032), 0x8765u);
		EXPECT_EQ(Read8(0x1000A031), 0x43u);
		std::memcpy(&eeHw[0x2010], &v64, 8);
		EXPECT_EQ(Read64(0x10002010), v64);
		EXPECT_EQ(Read128(0x10002010).lo, v64);
		EXPECT_EQ(Read128(0x10002010).hi, 0u);
	}

	TEST_F(HwPagesTest, TheFifoWindowsTakeAQuadwordWithTheValueInItsLane)
	{
		// The VIF windows: a STMASK in lane 2 takes lane 3 as its mask, and the command word decoded
		// last is lane 3's only when the value landed in lane 2.
		SetReg(VIF0_BASE + VifReg::MASK, 0xFFFFFFFF);
		Write32(0x10004008, 0x20000000);            // VIF0, lane 2
		Write64(0x10005008, 0x1111222220000000ull); // VIF1, 64-bit lane 1
		Write16(0x10006006, 0xBEEF);                // GIF, half-word in the top of lane 1
		Write128(0x10006000, Quad(1, 2, 3, 4));
		Write32(0x10007014, 0x77); // IPU in, lane 1
		Write32(0x10007004, 0x99); // IPU out: dropped
		EXPECT_EQ(Reg(VIF0_BASE + VifReg::CODE), 0x20000000u);
		EXPECT_EQ(Reg(VIF0_BASE + VifReg::MASK), 0u);
		EXPECT_EQ(vif0.command, 0u);
		// The GIF window feeds path 3 directly while it may transfer.
		const Gif_Path& path3 = gifUnit.gifPath[GIF_PATH_3];
		ASSERT_EQ(path3.fill, 32u);
		u128 gif0, gif1;
		std::memcpy(&gif0, path3.bytes, 16);
		std::memcpy(&gif1, path3.bytes + 16, 16);
		EXPECT_EQ(gif0.lo, 0xBEEF0000ull << 32);
		EXPECT_EQ(gif0.hi, 0u);
		EXPECT_EQ(Word(gif1, 3), 4u);
		ASSERT_EQ(g_BP.IFC, 1u);
		EXPECT_EQ(ipu_fifo.in.data[1], 0x77u);
		EXPECT_EQ(ipu_fifo.in.data[0], 0u);
		EXPECT_EQ(Reg(VIF1_BASE + VifReg::CODE), 0x20000000u);
		EXPECT_EQ(Reg(VIF1_BASE + VifReg::MASK), 0x11112222u);
		EXPECT_EQ(vif1.command, 0u);
		// A narrow VIF1 write reads (and so takes a quadword of a GS download from) the window first;
		// the 64-bit write did not.
		SetReg(VIF1_STAT, (1u << 23) | (2u << 24));
		vif1.gsDownloadQwc = 2;
		Write64(0x10005008, 0);
		EXPECT_EQ(vif1.gsDownloadQwc, 2u);
		Write8(0x10005000, 1);
		EXPECT_EQ(vif1.gsDownloadQwc, 1u);
		EXPECT_EQ(Reg(VIF1_BASE + VifReg::CODE), 0u) << "both quadwords reached VIF1";

		// The write-only windows read as 0.
		for (const u32 addr : {0x10004000u, 0x10006000u, 0x10007010u})
			EXPECT_EQ(Read32(addr), 0u) << std::hex << addr;
		// The IPU's output window gives its FIFO's next quadword, lane by address.
		const u128 out = Quad(5, 6, 7, 8);
		ipu_fifo.out.write(reinterpret_cast<const u32*>(&out), 1);
		EXPECT_EQ(Read32(0x10007008), 7u);
		EXPECT_EQ(Read32(0x10007008), 0u) << "taken by the first read";
	}

	TEST_F(HwPagesTest, EachVif1FifoReadTakesAWholeQuadword)
	{
		// A GS-to-EE download of three quadwords: every read, whatever its width, takes one.
		SetReg(VIF1_STAT, (1u << 23) | (3u << 24));
		vif1.gsDownloadQwc = 3;
		Read32(0x10005004);
		EXPECT_EQ(vif1.gsDownloadQwc, 2u);
		Read32(0x10005004);
		Read128(0x10005000);
		EXPECT_EQ(vif1.gsDownloadQwc, 0u);
		EXPECT_EQ(Reg(VIF1_STAT) & STAT_FIFO_COUNT, 0u);
	}

	// ---- narrow writes ---------------------------------------------------------------------------

	TEST_F(HwPagesTest, NarrowWritesToWriteOneRegistersTouchOnlyTheirBitsAndWarn)
	{
		struct Row
		{
			u32 addr;
			int width;
			u32 value;
			u32 before;
			u32 after;
			const char* warning;
		};
		const Row rows[] = {
			{INTC_MASK + 1, 8, 0x04, 0x0000FBFF, 0x0000FFFF, "8bit write mem = 1000f011 value 4"},
			{INTC_MASK + 1, 8, 0x04, 0x0000FFFF, 0x0000FBFF, "8bit write mem = 1000f011 value 4"},
			{INTC_STAT, 16, 0x0003, 0x0000000F, 0x0000000C, "16bit write mem = 1000f000 value 3"},
			{DMAC_STAT + 2, 16, 0x0001, 0x00000001, 0x00010001, "16bit write mem = 1000e012 value 1"},
			{DMAC_STAT_ALIAS, 8, 0x01, 0x00000003, 0x00000002, "8bit write mem = 1000e100 value 1"},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.warning);
			const u32 reg = row.addr == DMAC_STAT_ALIAS ? DMAC_STAT : row.addr & ~3u;
			const auto out = quorel::testing::RunWithLog(
				[&]
				{
					SetReg(reg, row.before);
					if (row.width == 8)
						Write8(row.addr, static_cast<u8>(row.value));
					else
						Write16(row.addr, static_cast<u16>(row.value));
					return Reg(reg) == row.after ? 0 : 1;
				});
			EXPECT_EQ(out.exitCode, 0) << out.output;
			EXPECT_EQ(Occurrences(out.output, row.warning), 1u) << out.output;
		}

		// Any other register merges the part into its word, without a warning.
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				SetReg(0x1000E020, 0x11223344);
				Write8(0x1000E022, 0xAB);
				Write16(0x1000E020, 0xCDEF);
				return Reg(0x1000E020) == 0x11ABCDEF ? 0 : 1;
			});
		EXPECT_EQ(out.exitCode, 0);
		EXPECT_EQ(out.output.find("bit write mem"), std::string::npos) << out.output;
	}

	// ---- page 3 ----------------------------------------------------------------------------------

	TEST_F(HwPagesTest, GifCtrlResetsTheUnitAndGifModeReleasesPath3)
	{
		SetReg(GIF_STAT, 0x0F000005);
		SetReg(GIF_MODE, 5);
		SetReg(VIF1_STAT, 1u << 3);
		GSPrivRegSet& gs = *reinterpret_cast<GSPrivRegSet*>(g_RealGSMem);
		gs.CSR = 0x8000;
		gifUnit.held_signal.held = 1;
		Write32(GIF_CTRL, 0xFF); // reset with PSE
		EXPECT_EQ(Reg(GIF_CTRL), 0u);
		EXPECT_EQ(Reg(GIF_MODE), 0u);
		EXPECT_EQ(Reg(GIF_STAT), 0u);
		EXPECT_EQ(gs.CSR, 0x4000u);
		EXPECT_EQ(gifUnit.held_signal.held, 0u) << "the soft GIF reset drops a held SIGNAL";
		EXPECT_EQ(cpuRegs.pendingEvents, 1u << DMAC_VIF1);
		EXPECT_EQ(cpuRegs.eventDelay[DMAC_VIF1], 1);

		Write32(GIF_CTRL, 0x8); // pause without reset
		EXPECT_EQ(Reg(GIF_CTRL), 8u);
		EXPECT_EQ(Reg(GIF_STAT), 8u);
		Write32(GIF_CTRL, 0);
		EXPECT_EQ(Reg(GIF_STAT), 0u);

		// GIF_MODE: status bits 0 and 2 follow; clearing the mask with work pending restarts GIF DMA.
		struct Row
		{
			bool running;
			u32 fifo;
			bool restarts;
		};
		for (const Row& row : {Row{true, 0, true}, Row{false, 3, true}, Row{false, 0, false}})
		{
			ResetMachine();
			dmacCh(DMAC_CH_GIF).chcr = row.running ? CHCR_STR : 0;
			gif_fifo.fill_qw = row.fifo;
			SetReg(GIF_STAT, 0x8 | 1);
			const auto out = quorel::testing::RunWithLog(
				[]
				{
					Write32(GIF_MODE, 4);
					return static_cast<int>(Reg(GIF_STAT));
				});
			EXPECT_EQ(out.exitCode, 0xC);
			EXPECT_EQ(out.output.find("GIF Mode cancelling P3 Disable") != std::string::npos, row.restarts) << out.output;
			Write32(GIF_MODE, 4);
			EXPECT_EQ(Reg(GIF_MODE), 4u);
			EXPECT_EQ((cpuRegs.pendingEvents >> DMAC_GIF) & 1, row.restarts ? 1u : 0u);
			if (row.restarts)
			{
				EXPECT_EQ(cpuRegs.eventDelay[DMAC_GIF], 8);
			}
		}
	}

	TEST_F(HwPagesTest, TheVifFifoFixReadsVif1MadrAsItsEnd)
	{
		DMACh& vif1 = dmacCh(DMAC_CH_VIF1);
		vif1.madr = 0x1000;
		vif1.qwc = 3;
		EXPECT_EQ(Read32(0x10009010), 0x1000u);
		EmuConfig.Gamefixes.VIFFIFOHack = true;
		EXPECT_EQ(Read32(0x10009010), 0x1030u);
		EXPECT_EQ(Read16(0x10009010), 0x1030u);
		EXPECT_EQ(Read32(0x10008010), 0u) << "VIF0's MADR is the stored value";
	}

	// ---- page 15 ---------------------------------------------------------------------------------

	TEST_F(HwPagesTest, InterruptControllerRegisters)
	{
		SetReg(INTC_STAT, 0x0F0F);
		Write32(INTC_STAT, 0x0101);
		EXPECT_EQ(Reg(INTC_STAT), 0x0E0Eu);
		Write32(INTC_MASK, 0xFFFF0005);
		EXPECT_EQ(Reg(INTC_MASK), 0x5u) << "the high half does not toggle";
		Write32(INTC_MASK, 0x4);
		EXPECT_EQ(Reg(INTC_MASK), 0x1u);

		cpuRegs.CP0[COP0Reg::Status] = 0x10401;
		cpuRegs.nextEventAt = 900;
		Write32(INTC_MASK, 0x2); // bit 1 pending (0x0E0E) and now unmasked
		EXPECT_EQ(cpuRegs.nextEventAt, 4u);
	}

	TEST_F(HwPagesTest, TheSerialPortWritesWholeLinesToTheEeConsole)
	{
		struct Row
		{
			const char* what;
			std::string bytes;
			bool word_writes;
			std::string expected; // the console's output
		};
		const Row rows[] = {
			{"CR LF", "AB\r\n", false, "AB\n"},
			{"CR alone", "AB\rCD\r", false, "AB\nCD\n"},
			{"LF LF", "A\n\nB\n", false, "A\n\nB\n"},
			{"32-bit writes", std::string("WXYZ\r\n\0\0", 8), true, "WXYZ\n"},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			const auto out = quorel::testing::RunWithLog(
				[&]
				{
					ConsoleLogging.eeConsole.Enabled = true;
					if (row.word_writes)
					{
						for (size_t i = 0; i + 4 <= row.bytes.size(); i += 4)
						{
							u32 w;
							std::memcpy(&w, row.bytes.data() + i, 4);
							Write32(SIO_TXFIFO, w);
						}
					}
					else
					{
						for (const char c : row.bytes)
							Write8(SIO_TXFIFO, static_cast<u8>(c));
					}
					return 0;
				});
			EXPECT_EQ(out.output, row.expected);
		}

		// A line with no end goes out when the queue reaches 1,024 bytes.
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				ConsoleLogging.eeConsole.Enabled = true;
				for (int i = 0; i < 1023; i++)
					Write8(SIO_TXFIFO, 'x');
				if (ee_sio_tx_fifo.size() != 1023)
					return 1;
				Write8(SIO_TXFIFO, 'x');
				return ee_sio_tx_fifo.empty() ? 0 : 2;
			});
		EXPECT_EQ(out.exitCode, 0);

		// A disabled source drops the text but still empties the queue.
		ConsoleLogging.eeConsole.Enabled = false;
		Write8(SIO_TXFIFO, 'q');
		Write8(SIO_TXFIFO, '\n');
		EXPECT_TRUE(ee_sio_tx_fifo.empty());
	}

	TEST_F(HwPagesTest, TheSerialPortGivesItsInputByteByByte)
	{
		EXPECT_EQ(Read32(SIO_ISR), 0u);
		EXPECT_EQ(Read8(SIO_RXFIFO), 0u);
		ee_sio_rx_fifo = {'h', 'i'};
		EXPECT_EQ(Read32(SIO_ISR), 0xF00u);
		EXPECT_EQ(Read8(SIO_RXFIFO), 'h');
		EXPECT_EQ(Read8(SIO_RXFIFO), 'i');
		EXPECT_EQ(Read32(SIO_ISR), 0u);
	}

	TEST_F(HwPagesTest, SubBusAndMemoryControllerRegisters)
	{
		SetReg(SBUS_F220, 0x0F);
		Write32(SBUS_F220, 0xF0);
		EXPECT_EQ(Reg(SBUS_F220), 0xFFu);
		SetReg(SBUS_F230, 0xFF);
		Write32(SBUS_F230, 0x0F);
		EXPECT_EQ(Reg(SBUS_F230), 0xF0u);
		SetReg(SBUS_F240, 0x00000C00);
		EXPECT_EQ(Read32(SBUS_F240), 0xF0000D02u);
		std::memset(&iopHw[IopIntc::I_STAT], 0, 4);
		Write32(SBUS_F240, 0x100 | (1u << 18));
		EXPECT_EQ(Reg(SBUS_F240), 0x00000D00u) << "only bit 8 follows the value";
		u32 stat;
		std::memcpy(&stat, &iopHw[IopIntc::I_STAT], 4);
		EXPECT_EQ(stat, 1u << 1) << "the IOP's interrupt line 1";
		SetReg(MCH_F410, 5);
		EXPECT_EQ(Read32(MCH_F410), 0u);
		Write32(0x1000F500, 0x1234); // unknown: storage
		EXPECT_EQ(Read32(0x1000F500), 0x1234u);
		Write32(DMAC_ENABLEW, 0x1201);
		EXPECT_EQ(Read32(DMAC_ENABLER), 0x1201u);
	}

	TEST_F(HwPagesTest, TheRdramHandshakeReportsTwoDevices)
	{
		Write32(MCH_RICM, (0x021u << 16) | (1u << 6)); // resets the count
		EXPECT_EQ(Read32(MCH_RICM), 0u);
		EXPECT_EQ(Read32(MCH_DRD), 0u) << "bits 6-9 set: no answer";
		Write32(MCH_RICM, 0x021u << 16);
		EXPECT_EQ(Read32(MCH_DRD), 0x1Fu);
		EXPECT_EQ(Read32(MCH_DRD), 0x1Fu);
		EXPECT_EQ(Read32(MCH_DRD), 0u);

		struct Row
		{
			u32 command;
			u32 answer;
		};
		for (const Row& row :
			{Row{0x023u << 16, 0x0D0D}, Row{0x024u << 16, 0x0090}, Row{(0x040u << 16) | 0x35, 0x15}, Row{0x041u << 16, 0}})
		{
			Write32(MCH_RICM, row.command);
			EXPECT_EQ(Read32(MCH_DRD), row.answer) << std::hex << row.command;
		}
		Write32(MCH_RICM, 0xFFFFFFFF);
		EXPECT_EQ(Reg(MCH_RICM), 0x7FFFFFFFu);

		// With bit 7 of the answer register set, the reset command keeps the count.
		HwInternal::RdramDevicesForTest() = 2;
		SetReg(MCH_DRD, 0x80);
		Write32(MCH_RICM, (0x021u << 16) | (1u << 6));
		EXPECT_EQ(HwInternal::RdramDevicesForTest(), 2u);
	}

	TEST_F(HwPagesTest, ThePlayStationGraphicsWindow)
	{
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				Write32(0x1000F310, 1);
				Write128(0x1000F380, Quad(1, 2, 3, 4));
				const u32 info = Read32(0x1000F310);
				Read128(0x1000F380);
				// Two SIF2 words, low word first, each taken through the register it lands in.
				sif2 = {};
				const u32 words[2] = {0x11112222u, 0x33334444u};
				sif2.Write(words, 2);
				const u64 pair = Read64(0x1000F3E0);
				const bool taken = sif2.fifoCount == 0;
				sif2 = {};
				if (info != 1)
					return 1;
				return pair == 0x3333444411112222ull && taken ? 0 : 2;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_NE(out.output.find("64bit read from 1000f3e0 wibble"), std::string::npos) << out.output;
	}

	TEST_F(HwPagesTest, TheSpinDetectionSkipsToTheNextEvent)
	{
		struct Row
		{
			const char* what;
			u32 ps1;
			u64 cycle, last_test, next_event;
			u64 after;
		};
		const Row rows[] = {
			{"spinning", 0, 1000, 900, 5000, 5000},
			{"tested 8 cycles ago", 0, 1000, 992, 5000, 1000},
			{"tested 9 cycles ago", 0, 1000, 991, 5000, 5000},
			{"event due", 0, 1000, 900, 1000, 1000},
			{"PlayStation mode", 8, 1000, 900, 5000, 1000},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			std::memcpy(&iopHw[IOP_HW_PS1_MODE], &row.ps1, 4);
			cpuRegs.cycleCount = row.cycle;
			cpuRegs.lastEventAt = row.last_test;
			cpuRegs.nextEventAt = row.next_event;
			SetReg(INTC_STAT, 0x1234);
			EXPECT_EQ(hwRead32_page_0F_INTC_HACK(INTC_STAT), 0x1234u);
			EXPECT_EQ(cpuRegs.cycleCount, row.after);
			cpuRegs.cycleCount = row.cycle;
			EXPECT_EQ(hwRead16_page_0F_INTC_HACK(INTC_STAT), 0x1234u);
			EXPECT_EQ(cpuRegs.cycleCount, row.after);
		}
		const u32 zero = 0;
		std::memcpy(&iopHw[IOP_HW_PS1_MODE], &zero, 4);
		// Other registers read as ever, without a skip.
		cpuRegs.cycleCount = 1000;
		SetReg(SBUS_F240, 0);
		EXPECT_EQ(hwRead32_page_0F_INTC_HACK(SBUS_F240), 0xF0000102u);
		EXPECT_EQ(cpuRegs.cycleCount, 1000u);
	}

	// ---- the switch to PlayStation mode ----------------------------------------------------------

	TEST_F(HwPagesTest, Bit19OfTheSubBusRegisterRestartsTheIopInPlayStationMode)
	{
		PSXCLK = 36864000;
		psxRegs = {};
		psxRegs.cycle = 123456;
		psxRegs.nextEventCycle = 99;
		psxRegs.pc = 0x1234;
		std::memset(iopHw, 0xFF, sizeof(iopHw));
		cdvd.speed = 24;
		cdReadTime = 0;
		Write32(SBUS_F240, 1u << 19);
		EXPECT_EQ(psxRegs.pc, 0xBFC00000u) << "the IOP was reset";
		EXPECT_EQ(psxRegs.cycle, 123456u) << "the cycle counter survives the reset";
		EXPECT_EQ(psxRegs.nextEventCycle, 4u) << "the rest of the registers were reset";
		EXPECT_EQ(PSXCLK, 33868800u);
		EXPECT_TRUE(SPU2::IsRunningPSXMode());
		EXPECT_EQ(cdvd.speed, 4u) << "as the IOP's hardware reset left the drive";
		EXPECT_EQ(cdReadTime, 33868800u / (4 * 75)) << "the CD-ROM controller's sector time at the drive's own disc speed";
		u32 mode, reg1078;
		std::memcpy(&mode, &iopHw[IOP_HW_PS1_MODE], 4);
		std::memcpy(&reg1078, &iopHw[IOP_HW_1078], 4);
		EXPECT_EQ(mode, 8u);
		EXPECT_EQ(reg1078, 1u);
		u32 stat;
		std::memcpy(&stat, &iopHw[IopIntc::I_STAT], 4);
		EXPECT_EQ(stat, 0u) << "the hardware registers were reset and no line raised";
		SPU2::Reset(false);
		PSXCLK = 36864000;
	}
} // namespace
