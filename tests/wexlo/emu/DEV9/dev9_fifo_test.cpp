// The DMA FIFO between channel 8 and the disk in both directions: fills and drains with their
// interrupt causes, transfers that stay pending until the FIFO can take them, the overflow and
// underflow lines, the channel's end, and transfers that run past the end of IOP RAM.
#include "common/Console.h"
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/DEV9/dev9_fixture.h"
#include "wexlo/emu/IOP/IopDma.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/IOP/R3000A.h"

#include <gmock/gmock.h>

#include <numeric>
#include <vector>

using quorel::testing::Dev9Test;
using quorel::testing::g_fakeAta;
using quorel::testing::IopFake;
using testing::HasSubstr;

namespace
{
	constexpr u32 kBusy = 0x01000000;
	constexpr u16 kXfrEnable = 0x80;
	constexpr u16 kXfrToDevice = 0x01;
	// IF_CTRL: bit 1 device to IOP, bit 2 ATA DMA, bit 6 holds the disk out of reset.
	constexpr u16 kIfDmaToIop = 0x46;
	constexpr u16 kIfDmaToDisk = 0x44;

	std::vector<u8> Pattern(size_t size, u8 seed)
	{
		std::vector<u8> bytes(size);
		for (size_t i = 0; i < size; i++)
			bytes[i] = static_cast<u8>(seed + i * 7 + (i >> 8));
		return bytes;
	}

	u32* At(IopFake& iop, u32 offset)
	{
		return reinterpret_cast<u32*>(iop.Ram() + offset);
	}

	s32 Level()
	{
		return dev9.fifoBytesWritten - dev9.fifoBytesRead;
	}

	// Channel 8's end raised its flag in DICR2.
	bool Channel8Ended()
	{
		return (IopFake::Chcr(8) & kBusy) == 0;
	}

	class Dev9FifoTest : public Dev9Test
	{
	protected:
		void SetUp() override
		{
			Dev9Test::SetUp();
			DEV9write16(Dev9Reg::DbufStat, 3);
			ClearEvents();
		}
	};

	TEST_F(Dev9FifoTest, IopToDiskFillsThenDrains)
	{
		const std::vector<u8> data = Pattern(8192 + 512, 3);
		std::memcpy(iop.Ram(), data.data(), data.size());
		DEV9write16(Dev9Reg::XfrCtrl, kXfrEnable | kXfrToDevice);

		// The disk is not ready yet: 8192 bytes fill the FIFO and the transfer ends.
		StartChannel8();
		DEV9writeDMA8Mem(At(iop, 0), 2 * 8192);
		EXPECT_EQ(Level(), 8192);
		EXPECT_EQ(dev9.intrStat, Dev9Intr::FifoData | Dev9Intr::FifoFull);
		EXPECT_TRUE(iop.Pending(IopEventId::Dev9));
		EXPECT_TRUE(Channel8Ended());
		EXPECT_EQ(dev9.dma8Memory, nullptr);
		EXPECT_EQ(DEV9read16(Dev9Reg::DbufStat), 0xC0);

		// No room: the next transfer waits.
		StartChannel8();
		DEV9writeDMA8Mem(At(iop, 8192), 2 * 512);
		EXPECT_NE(dev9.dma8Memory, nullptr);
		EXPECT_FALSE(Channel8Ended());

		// The disk's data phase starts: it takes the FIFO, and the next pump the waiting bytes.
		dev9.ata->dmaReady = true;
		DEV9write16(Dev9Reg::IfCtrl, kIfDmaToDisk);
		EXPECT_EQ(g_fakeAta.fromHost.size(), 8192u);
		EXPECT_EQ(dev9.intrStat & Dev9Intr::FifoFull, 0);
		DEV9write16(Dev9Reg::XfrCtrl, kXfrEnable | kXfrToDevice);
		EXPECT_EQ(g_fakeAta.fromHost, data);
		EXPECT_EQ(Level(), 0);
		EXPECT_EQ(dev9.intrStat, Dev9Intr::FifoEmpty);
		EXPECT_TRUE(Channel8Ended());
		EXPECT_EQ(dev9.dma8Memory, nullptr);
	}

	TEST_F(Dev9FifoTest, DiskToIopRefillsBehindTheTransfer)
	{
		g_fakeAta.toHost = Pattern(10000, 11);
		dev9.ata->dmaReady = true;
		DEV9write16(Dev9Reg::XfrCtrl, kXfrEnable);
		DEV9write16(Dev9Reg::IfCtrl, kIfDmaToIop);
		// Filled from the disk before any transfer.
		EXPECT_EQ(Level(), 8192);
		EXPECT_EQ(DEV9read16(Dev9Reg::DbufStat), 0x90);

		StartChannel8();
		DEV9readDMA8Mem(At(iop, 0x1000), 1024);
		// size 1024 moves 512 bytes; the FIFO is topped up again behind them.
		EXPECT_EQ(std::vector<u8>(iop.Ram() + 0x1000, iop.Ram() + 0x1000 + 512), Pattern(512, 11));
		EXPECT_EQ(iop.Ram()[0x1000 + 512], 0);
		EXPECT_TRUE(Channel8Ended());
		EXPECT_EQ(Level(), 8192);
		EXPECT_EQ(g_fakeAta.toHostAt, 8192u + 512u);

		// The rest: 9488 bytes asked for, the disk has 10000 - 512 left in the FIFO and behind it.
		dev9.ata->dmaReady = false;
		StartChannel8();
		DEV9readDMA8Mem(At(iop, 0x2000), 2 * 9488);
		EXPECT_EQ(Level(), 0);
		EXPECT_EQ(dev9.intrStat, Dev9Intr::FifoEmpty);
		EXPECT_NE(dev9.dma8Memory, nullptr);
		dev9.ata->dmaReady = true;
		DEV9write16(Dev9Reg::IfCtrl, kIfDmaToIop);
		DEV9write16(Dev9Reg::XfrCtrl, kXfrEnable);
		const std::vector<u8> all = Pattern(10000, 11);
		EXPECT_EQ(std::vector<u8>(iop.Ram() + 0x2000, iop.Ram() + 0x2000 + 9488), std::vector<u8>(all.begin() + 512, all.end()));
		EXPECT_EQ(dev9.dma8Memory, nullptr);
		EXPECT_TRUE(Channel8Ended());
	}

	TEST_F(Dev9FifoTest, TransfersWrapAtTheEndOfIopRam)
	{
		const u32 end = Ps2MemSize::ExposedIopRam;
		const std::vector<u8> guard(iop.Ram() + end, iop.Ram() + IopFake::kRamSize + 0x10100);
		g_fakeAta.toHost = Pattern(512, 5);
		dev9.ata->dmaReady = true;
		DEV9write16(Dev9Reg::XfrCtrl, kXfrEnable);
		DEV9write16(Dev9Reg::IfCtrl, kIfDmaToIop);
		StartChannel8();
		DEV9readDMA8Mem(At(iop, end - 256), 1024);
		const std::vector<u8> sent = Pattern(512, 5);
		EXPECT_EQ(std::vector<u8>(iop.Ram() + end - 256, iop.Ram() + end), std::vector<u8>(sent.begin(), sent.begin() + 256));
		EXPECT_EQ(std::vector<u8>(iop.Ram(), iop.Ram() + 256), std::vector<u8>(sent.begin() + 256, sent.end()));
		EXPECT_EQ(std::vector<u8>(iop.Ram() + end, iop.Ram() + IopFake::kRamSize + 0x10100), guard);

		// And back from there to the disk.
		DEV9write16(Dev9Reg::DbufStat, 3);
		DEV9write16(Dev9Reg::IfCtrl, kIfDmaToDisk);
		DEV9write16(Dev9Reg::XfrCtrl, kXfrEnable | kXfrToDevice);
		StartChannel8();
		DEV9writeDMA8Mem(At(iop, end - 256), 1024);
		EXPECT_EQ(g_fakeAta.fromHost, sent);
	}

	// Started by the IOP's channel 8 across the end of RAM, a transfer that has to wait for the disk
	// still lands in RAM when the disk's data comes: the device holds on to the channel's memory.
	TEST_F(Dev9FifoTest, AWaitingChannelTransferAcrossTheEndOfRamLandsInRam)
	{
		const u32 end = Ps2MemSize::ExposedIopRam;
		g_fakeAta.toHost = Pattern(512, 9);
		DEV9write16(Dev9Reg::XfrCtrl, kXfrEnable);
		// 128 words x 8 bytes x 1 block: a size of 1024, 512 bytes moved.
		IopFake::SetDma(8, end - 256, 0x00010080, 0x01000200);
		psxDma8(end - 256, 0x00010080, 0x01000200);
		EXPECT_NE(dev9.dma8Memory, nullptr);
		EXPECT_FALSE(Channel8Ended());

		dev9.ata->dmaReady = true;
		DEV9write16(Dev9Reg::IfCtrl, kIfDmaToIop);
		DEV9write16(Dev9Reg::XfrCtrl, kXfrEnable);
		const std::vector<u8> sent = Pattern(512, 9);
		EXPECT_EQ(std::vector<u8>(iop.Ram() + end - 256, iop.Ram() + end), std::vector<u8>(sent.begin(), sent.begin() + 256));
		EXPECT_EQ(std::vector<u8>(iop.Ram(), iop.Ram() + 256), std::vector<u8>(sent.begin() + 256, sent.end()));
		EXPECT_TRUE(Channel8Ended());
	}

	TEST_F(Dev9FifoTest, OverflowAndUnderflowAreLoggedAndMoveNothing)
	{
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[this]
			{
				DEV9write16(Dev9Reg::XfrCtrl, kXfrEnable | kXfrToDevice);
				dev9.fifoBytesWritten = 9000;
				dev9.fifoBytesRead = 0;
				StartChannel8();
				DEV9writeDMA8Mem(At(iop, 0), 64);
				const bool overflowKept = dev9.fifoBytesWritten == 9000 && dev9.dma8Position == 0;

				Console.WriteLn("-- under --");
				DEV9write16(Dev9Reg::XfrCtrl, kXfrEnable);
				dev9.fifoBytesWritten = 0;
				dev9.fifoBytesRead = 100;
				iop.Ram()[0x100] = 0x77;
				DEV9readDMA8Mem(At(iop, 0x100), 64);
				const bool underflowKept = dev9.fifoBytesRead == 100 && iop.Ram()[0x100] == 0x77;
				return overflowKept && underflowKept ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		const size_t mark = child.output.find("-- under --");
		ASSERT_NE(mark, std::string::npos) << child.output;
		EXPECT_THAT(child.output.substr(0, mark), HasSubstr("DEV9: OVERFLOW BY IOP"));
		EXPECT_THAT(child.output.substr(mark), HasSubstr("DEV9: UNDERFLOW BY IOP"));
	}

	TEST_F(Dev9FifoTest, TransfersThatAreNotTheFifos)
	{
		// The wrong direction leaves the channel busy and moves nothing.
		DEV9write16(Dev9Reg::XfrCtrl, kXfrEnable | kXfrToDevice);
		StartChannel8();
		DEV9readDMA8Mem(At(iop, 0), 64);
		EXPECT_EQ(dev9.dma8Memory, nullptr);
		EXPECT_FALSE(Channel8Ended());

		// The Ethernet controller's transfers end at once, with channel 8's flag when enabled.
		iopHw[IopIntc::DICR2 + 2] = 0x02;
		DEV9write16(Dev9Reg::DmaCtrl, 1);
		DEV9readDMA8Mem(At(iop, 0), 64);
		EXPECT_TRUE(Channel8Ended());
		EXPECT_EQ(IopFake::Chcr(8), 0x00000200u);
		EXPECT_NE(iopHw[IopIntc::DICR2 + 3] & 0x02, 0);

		// With both devices off nothing is taken.
		DEV9write16(Dev9Reg::DmaCtrl, 0);
		EmuConfig.DEV9.HddEnable = false;
		StartChannel8();
		DEV9writeDMA8Mem(At(iop, 0), 64);
		EXPECT_EQ(dev9.dma8Memory, nullptr);
		EXPECT_EQ(Level(), 0);
		EXPECT_FALSE(Channel8Ended());

		// Closing drops a waiting transfer.
		EmuConfig.DEV9.HddEnable = true;
		dev9.fifoBytesWritten = 8192;
		DEV9writeDMA8Mem(At(iop, 0), 64);
		EXPECT_NE(dev9.dma8Memory, nullptr);
		DEV9close();
		EXPECT_EQ(dev9.dma8Memory, nullptr);
	}
} // namespace
