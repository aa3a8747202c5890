// The Ethernet controller as the guest's driver drives it through the register window: transmit
// descriptors and FIFO, receive placement from a network thread, the PHY and channel 8.
#include "tests/wexlo/emu/DEV9/net_fixture.h"

#include "wexlo/emu/IOP/IopDma.h"

#include <atomic>
#include <thread>

using namespace quorel::testing;

namespace
{
	// The frame's bytes through the transmit data port, starting at FIFO offset `at`.
	void WriteTxFifo(u32 at, const std::vector<u8>& frame)
	{
		DEV9write16(SmapReg::TxFifoWrPtr, static_cast<u16>(at));
		for (size_t i = 0; i < frame.size(); i += 4)
		{
			u32 word = 0;
			for (size_t b = 0; b < 4 && i + b < frame.size(); b++)
				word |= static_cast<u32>(frame[i + b]) << (8 * b);
			DEV9write32(SmapReg::TxFifoData, word);
		}
	}

	void WriteBd(u32 base, u32 index, u16 ctrl, u16 length, u16 pointer)
	{
		const u32 at = base + index * 8;
		DEV9write16(at, ctrl);
		DEV9write16(at + 4, length);
		DEV9write16(at + 6, pointer);
	}

	// The driver's "get new packet" request: transmit mode 0 with bit 31 set, high half first.
	void RequestSend()
	{
		DEV9write16(SmapReg::Emac3TxMode0, 0x8000);
		DEV9write16(SmapReg::Emac3TxMode0 + 2, 0);
	}

	void PushFrame(const std::vector<u8>& frame)
	{
		NetPacket packet;
		std::copy(frame.begin(), frame.end(), packet.buffer);
		packet.size = static_cast<int>(frame.size());
		std::lock_guard lock(rx_mutex);
		if (rx_fifo_can_rx())
			rx_process(&packet);
	}

	void PushFromThread(const std::vector<std::vector<u8>>& frames)
	{
		std::thread(
			[&frames]
			{
				for (const auto& frame : frames)
					PushFrame(frame);
			})
			.join();
	}

	u16 RxBdField(u32 index, u32 offset)
	{
		return StoredHalf(SmapReg::RxBdBase + index * 8 + offset);
	}

	// The bytes `n` from the receive FIFO at offset `at`, wrapping.
	std::vector<u8> RxFifoBytes(u32 at, size_t n)
	{
		std::vector<u8> bytes(n);
		for (size_t i = 0; i < n; i++)
			bytes[i] = dev9.rxFifo[(at + i) & SmapReg::FifoMask];
		return bytes;
	}
} // namespace

TEST_F(SmapTest, ThreeReadyDescriptorsGoOutAsThreeFramesWithOneTransmitEnd)
{
	DEV9write8(SmapReg::TxFifoCtrl, SmapReg::FifoReset);
	const std::vector<std::vector<u8>> frames = {Bytes(60, 1), Bytes(64, 2), Bytes(102, 3)};
	u32 at = 0;
	for (u32 i = 0; i < frames.size(); i++)
	{
		WriteTxFifo(at, frames[i]);
		WriteBd(SmapReg::TxBdBase, i, SmapReg::BdReady, static_cast<u16>(frames[i].size()), static_cast<u16>(0x1000 + at));
		DEV9write8(SmapReg::TxFifoFrameInc, 0);
		at += (frames[i].size() + 3) & ~3u;
	}
	ASSERT_EQ(DEV9read8(SmapReg::TxFifoFrameCnt), 3);

	RequestSend();
	EXPECT_EQ(adapter->sent, frames);
	EXPECT_EQ(dev9.txBdIndex, 3u);
	EXPECT_EQ(DEV9read8(SmapReg::TxFifoFrameCnt), 0);
	for (u32 i = 0; i < 3; i++)
		EXPECT_EQ(StoredHalf(SmapReg::TxBdBase + i * 8) & SmapReg::BdReady, 0) << i;
	EXPECT_EQ(dev9.intrStat, Dev9Intr::SmapTxEnd);
	EXPECT_TRUE(iop.Pending(IopEventId::Dev9));
	// The request bit does not stay set.
	EXPECT_EQ(StoredHalf(SmapReg::Emac3TxMode0), 0);

	// The next request starts at the fourth descriptor, which is not ready.
	dev9.intrStat = 0;
	RequestSend();
	EXPECT_EQ(adapter->sent.size(), 3u);
	EXPECT_EQ(dev9.intrStat, Dev9Intr::SmapTxNotReady);
}

TEST_F(SmapTest, TransmitCasesByDescriptor)
{
	struct Case
	{
		const char* name;
		u32 fifoOffset;
		u16 length;
		u16 pointer;
		bool sent;
	};
	const Case cases[] = {
		{"frame wrapping past the FIFO's end", 0x3FF0, 40, 0x1000 + 0x3FF0, true},
		{"largest frame", 0x100, 1514, 0x1100, true},
		{"oversized frame", 0x100, 1515, 0x1100, false},
		// A pointer below 0x1000 still names offset (pointer + 0x3000) mod 0x4000.
		{"pointer below 0x1000", 0x3200, 16, 0x0200, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		adapter->sent.clear();
		DEV9write8(SmapReg::TxFifoCtrl, SmapReg::FifoReset);
		const std::vector<u8> frame = Bytes(c.length, 9);
		WriteTxFifo(c.fifoOffset, frame);
		WriteBd(SmapReg::TxBdBase, 0, SmapReg::BdReady, c.length, c.pointer);
		RequestSend();
		EXPECT_EQ(dev9.txBdIndex, 1u);
		EXPECT_EQ(StoredHalf(SmapReg::TxBdBase) & SmapReg::BdReady, 0);
		if (c.sent)
			EXPECT_EQ(adapter->sent, std::vector<std::vector<u8>>{frame});
		else
			EXPECT_TRUE(adapter->sent.empty());
	}
}

// The guest's probe frame asks for the receive and FIFO causes, and still goes out.
TEST_F(SmapTest, AdapterDetectionFrameRaisesCauses2And5)
{
	DEV9write8(SmapReg::TxFifoCtrl, SmapReg::FifoReset);
	for (u32 i = 0; i < 379; i++)
		DEV9write32(SmapReg::TxFifoData, i * 4);
	WriteBd(SmapReg::TxBdBase, 0, SmapReg::BdReady, 1514, 0x1000);
	RequestSend();
	EXPECT_EQ(dev9.intrStat, Dev9Intr::FifoData | Dev9Intr::SmapRxEnd | Dev9Intr::SmapTxEnd);
	ASSERT_EQ(adapter->sent.size(), 1u);
	EXPECT_EQ(adapter->sent[0].size(), 1514u);

	// One word off and it is an ordinary frame.
	dev9.intrStat = 0;
	DEV9write16(SmapReg::TxFifoWrPtr, 4 * 200);
	DEV9write32(SmapReg::TxFifoData, 1);
	WriteBd(SmapReg::TxBdBase, 1, SmapReg::BdReady, 1514, 0x1000);
	RequestSend();
	EXPECT_EQ(dev9.intrStat, Dev9Intr::SmapTxEnd);
}

TEST_F(SmapTest, FramesFromANetworkThreadLandInTheFifoWithTheirDescriptors)
{
	DEV9write8(SmapReg::RxFifoCtrl, SmapReg::FifoReset);
	const std::vector<std::vector<u8>> frames = {Bytes(61, 4), Bytes(64, 5)};
	PushFromThread(frames);

	// 61 bytes take 64 of the FIFO; the descriptor keeps the frame's own length.
	EXPECT_EQ(RxBdField(0, 4), 61);
	EXPECT_EQ(RxBdField(0, 6), 0x4000);
	EXPECT_EQ(RxBdField(1, 4), 64);
	EXPECT_EQ(RxBdField(1, 6), 0x4000 | 64);
	EXPECT_EQ(RxBdField(0, 0) & SmapReg::BdEmpty, 0);
	EXPECT_EQ(RxBdField(2, 0) & SmapReg::BdEmpty, SmapReg::BdEmpty);
	EXPECT_EQ(dev9.rxBdIndex, 2u);
	EXPECT_EQ(dev9.rxFifoWritePtr, 128);
	EXPECT_EQ(DEV9read8(SmapReg::RxFifoFrameCnt), 2);

	// The interrupt waits for the IOP thread's next service.
	EXPECT_EQ(dev9.intrStat, 0);
	EXPECT_FALSE(iop.Pending(IopEventId::Dev9));
	DEV9async(1);
	EXPECT_EQ(dev9.intrStat, Dev9Intr::SmapRxEnd);
	EXPECT_TRUE(iop.Pending(IopEventId::Dev9));
	dev9.intrStat = 0;
	DEV9async(1);
	EXPECT_EQ(dev9.intrStat, 0);

	// The driver reads the first frame through the data port.
	std::vector<u8> read;
	for (int i = 0; i < 16; i++)
	{
		const u32 word = DEV9read32(SmapReg::RxFifoData);
		for (int b = 0; b < 4; b++)
			read.push_back(static_cast<u8>(word >> (8 * b)));
	}
	read.resize(61);
	EXPECT_EQ(read, frames[0]);
	EXPECT_EQ(DEV9read32(SmapReg::RxFifoRdPtr), 64u);
	DEV9write8(SmapReg::RxFifoFrameDec, 0);
	EXPECT_EQ(DEV9read8(SmapReg::RxFifoFrameCnt), 1);
}

TEST_F(SmapTest, AFrameWrappingPastTheFifoEndContinuesAtItsStart)
{
	dev9.rxFifoWritePtr = 0x3FF0;
	Dev9Internal::WriteRegisterFile(SmapReg::RxFifoRdPtr, 0x3FF0, 4);
	const std::vector<u8> frame = Bytes(42, 6);
	PushFromThread({frame});
	EXPECT_EQ(RxBdField(0, 6), 0x4000 | 0x3FF0);
	EXPECT_EQ(RxBdField(0, 4), 42);
	EXPECT_EQ(RxFifoBytes(0x3FF0, 42), frame);
	EXPECT_EQ(dev9.rxFifoWritePtr, 44 - 16);
}

TEST_F(SmapTest, ReceiveRoomByFramesAndBytes)
{
	struct Case
	{
		const char* name;
		u8 frames;
		u32 used;
		bool canReceive;
	};
	const Case cases[] = {
		{"empty", 0, 0, true},
		{"63 frames", 63, 0, true},
		{"64 frames with room", 64, 0, false},
		{"one maximum frame left", 0, 14870, true},
		{"less than a maximum frame left", 0, 14871, false},
		{"used space across the end", 0, 0x4000 - 16, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Dev9Internal::WriteRegisterFile(SmapReg::RxFifoFrameCnt, c.frames, 1);
		Dev9Internal::WriteRegisterFile(SmapReg::RxFifoRdPtr, 0x100, 4);
		dev9.rxFifoWritePtr = static_cast<u16>((0x100 + c.used) & SmapReg::FifoMask);
		EXPECT_EQ(rx_fifo_can_rx(), c.canReceive);
	}
}

TEST_F(SmapTest, AFrameThatWouldReachTheUnreadBytesIsDropped)
{
	struct Case
	{
		const char* name;
		u32 used;
		size_t size;
		bool placed;
	};
	const Case cases[] = {
		{"fits with a word to spare", 14868, 1512, true},
		{"rounded up it fills the FIFO", 14868, 1513, false},
		{"maximum frame at the room limit", 14868, 1514, false},
		{"maximum frame with room", 14000, 1514, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		DEV9write8(SmapReg::RxFifoCtrl, SmapReg::FifoReset);
		DEV9write16(SmapReg::RxBdBase, SmapReg::BdEmpty);
		DEV9write16(SmapReg::RxBdBase + 8, SmapReg::BdEmpty);
		const u32 readPtr = 0x100;
		const std::vector<u8> unread = RxFifoBytes(readPtr, 64);
		Dev9Internal::WriteRegisterFile(SmapReg::RxFifoRdPtr, readPtr, 4);
		dev9.rxFifoWritePtr = static_cast<u16>(readPtr + c.used);
		ASSERT_TRUE(rx_fifo_can_rx());
		PushFromThread({Bytes(c.size, 9)});
		EXPECT_EQ(dev9.rxBdIndex, c.placed ? 1u : 0u);
		EXPECT_EQ(DEV9read8(SmapReg::RxFifoFrameCnt), c.placed ? 1 : 0);
		// A later small frame never lands on the bytes the guest has not read.
		PushFromThread({Bytes(60, 10)});
		EXPECT_EQ(RxFifoBytes(readPtr, 64), unread);
	}
}

TEST_F(SmapTest, AFrameWithoutAnEmptyDescriptorIsDropped)
{
	DEV9write16(SmapReg::RxBdBase, 0);
	PushFromThread({Bytes(60, 1)});
	EXPECT_EQ(dev9.rxBdIndex, 0u);
	EXPECT_EQ(dev9.rxFifoWritePtr, 0);
	EXPECT_EQ(DEV9read8(SmapReg::RxFifoFrameCnt), 0);
	DEV9async(1);
	EXPECT_EQ(dev9.intrStat, 0);
}

TEST_F(SmapTest, PhyRegistersThroughTheStaControl)
{
	const auto sta = [](u16 high, u16 low)
	{
		DEV9write16(SmapReg::Emac3StaCtrl, high);
		DEV9write16(SmapReg::Emac3StaCtrl + 2, low);
		return std::pair{StoredHalf(SmapReg::Emac3StaCtrl), StoredHalf(SmapReg::Emac3StaCtrl + 2)};
	};
	dev9.phyRegisters[1] = 0x7800;
	dev9.phyRegisters[16] = 0x0100;
	// Read: the data comes back in the high half with the operation complete.
	EXPECT_EQ(sta(0, 0x1000 | 1), (std::pair<u16, u16>(0x7824, 0x9001)));
	EXPECT_EQ(sta(0, 0x1000 | 16), (std::pair<u16, u16>(0x0115, 0x9010)));
	dev9.phyRegisters[2] = 0x2000;
	EXPECT_EQ(sta(0, 0x1000 | 2).first, 0x2000);

	// Write of the control register: a reset reaches the adapter and does not stay set.
	sta(0x8000 | 0x1100, 0x2000 | 0);
	EXPECT_EQ(dev9.phyRegisters[0], 0x1101);
	EXPECT_EQ(adapter->resets, 1);
	EXPECT_EQ(StoredHalf(SmapReg::Emac3StaCtrl + 2) & 0x8000, 0x8000);
	sta(0x0200, 0x2000 | 0);
	EXPECT_EQ(dev9.phyRegisters[0], 0x0201);
	EXPECT_EQ(adapter->resets, 1);
	sta(0xABCD, 0x2000 | 5);
	EXPECT_EQ(dev9.phyRegisters[5], 0xABCD);
}

TEST_F(SmapTest, Emac3Mode0SoftResetReadsBackIdle)
{
	DEV9write16(SmapReg::Emac3Mode0, 0x2000);
	DEV9write16(SmapReg::Emac3Mode0 + 2, 0);
	EXPECT_EQ(StoredHalf(SmapReg::Emac3Mode0), 0xC000);
	EXPECT_EQ(StoredHalf(SmapReg::Emac3StaCtrl + 2) & 0x8000, 0x8000);
	// A 32-bit access sees the two halves with the one at the address low.
	EXPECT_EQ(DEV9read32(SmapReg::Emac3Mode0), 0x0000C000u);
}

TEST_F(SmapTest, SwappedDescriptorAccess)
{
	DEV9write8(SmapReg::BdMode, 1);
	EXPECT_EQ(DEV9read8(SmapReg::BdMode), 1);
	DEV9write16(SmapReg::TxBdBase, 0x0080);
	EXPECT_EQ(DEV9read16(SmapReg::TxBdBase), 0x0080);
	EXPECT_EQ(StoredHalf(SmapReg::TxBdBase), SmapReg::BdReady);
	DEV9write8(SmapReg::BdMode, 0);
	EXPECT_EQ(DEV9read16(SmapReg::TxBdBase), SmapReg::BdReady);
}

// A guest pointer anywhere in its register still addresses the FIFO, and a word at the last offset
// wraps instead of running past it.
TEST_F(SmapTest, FifoPointersStayInsideTheFifo)
{
	Dev9Internal::WriteRegisterFile(SmapReg::TxFifoWrPtr, 0xFFFFFFFE, 4);
	DEV9write32(SmapReg::TxFifoData, 0x44332211);
	EXPECT_EQ(dev9.txFifo[0x3FFE], 0x11);
	EXPECT_EQ(dev9.txFifo[0x3FFF], 0x22);
	EXPECT_EQ(dev9.txFifo[0], 0x33);
	EXPECT_EQ(dev9.txFifo[1], 0x44);
	EXPECT_EQ(DEV9read32(SmapReg::TxFifoWrPtr), 2u);

	DEV9write32(SmapReg::RxFifoRdPtr, 0x7FFFFFFF);
	dev9.rxFifo[0x3FFF] = 0xAA;
	dev9.rxFifo[0] = 0xBB;
	EXPECT_EQ(DEV9read32(SmapReg::RxFifoData) & 0xFFFF, 0xBBAAu);
}

TEST_F(SmapTest, ChannelEightMovesFramesBothWaysAndWrapsAtTheEndOfRam)
{
	const u32 end = Ps2MemSize::ExposedIopRam;
	u8* const ram = iop.Ram();
	std::fill(ram + end, ram + end + 64, 0xA5);
	DEV9write16(Dev9Reg::DmaCtrl, 1);

	// Memory to the transmit FIFO: 16 bytes, the second half from the start of RAM.
	const std::vector<u8> out = Bytes(16, 3);
	std::copy(out.begin(), out.begin() + 8, ram + end - 8);
	std::copy(out.begin() + 8, out.end(), ram);
	DEV9write16(SmapReg::TxFifoWrPtr, 0x20);
	DEV9write8(SmapReg::TxFifoCtrl, SmapReg::FifoDmaRequest);
	StartChannel8();
	DEV9writeDMA8Mem(reinterpret_cast<u32*>(ram + end - 8), 2 * 16);
	EXPECT_EQ(std::vector<u8>(dev9.txFifo + 0x20, dev9.txFifo + 0x30), out);
	EXPECT_EQ(DEV9read32(SmapReg::TxFifoWrPtr), 0x30u);
	EXPECT_EQ(DEV9read8(SmapReg::TxFifoCtrl) & SmapReg::FifoDmaRequest, 0);

	// The receive FIFO to memory, across the end of RAM and never past it.
	const std::vector<u8> in = Bytes(16, 8);
	std::copy(in.begin(), in.begin() + 8, dev9.rxFifo + 0x3FF8);
	std::copy(in.begin() + 8, in.end(), dev9.rxFifo);
	Dev9Internal::WriteRegisterFile(SmapReg::RxFifoRdPtr, 0x3FF8, 4);
	DEV9write8(SmapReg::RxFifoCtrl, SmapReg::FifoDmaRequest);
	StartChannel8();
	DEV9readDMA8Mem(reinterpret_cast<u32*>(ram + end - 8), 2 * 16);
	EXPECT_EQ(std::vector<u8>(ram + end - 8, ram + end), std::vector<u8>(in.begin(), in.begin() + 8));
	EXPECT_EQ(std::vector<u8>(ram, ram + 8), std::vector<u8>(in.begin() + 8, in.end()));
	EXPECT_EQ(std::vector<u8>(ram + end, ram + end + 64), std::vector<u8>(64, 0xA5));
	EXPECT_EQ(DEV9read32(SmapReg::RxFifoRdPtr), 8u);

	// Without the DMA request bit nothing moves.
	ram[0x100] = 0x5A;
	StartChannel8();
	DEV9readDMA8Mem(reinterpret_cast<u32*>(ram + 0x100), 2 * 16);
	EXPECT_EQ(ram[0x100], 0x5A);
}

// Receive FIFO resets from the IOP thread while a network thread places frames: every frame either
// lands whole after a reset or is dropped, and the counters never leave their ranges.
TEST_F(SmapTest, ReceiveFifoResetsRacingReceives)
{
	// The network thread goes on placing frames until the IOP side has made its share of resets, so
	// the two overlap however the threads are scheduled.
	constexpr int kResets = 500;
	std::atomic<bool> done{false};
	std::atomic<int> resets{0};
	std::thread network(
		[&done, &resets]
		{
			const std::vector<u8> frame = Bytes(200, 1);
			for (int i = 0; i < 4000 || resets.load() < kResets; i++)
				PushFrame(frame);
			done = true;
		});
	while (!done)
	{
		DEV9write8(SmapReg::RxFifoCtrl, SmapReg::FifoReset);
		// Most resets come with no other access between them, so that they meet receives in flight.
		if (resets % 8 == 0)
		{
			for (u32 i = 0; i < SmapReg::BdCount; i++)
				DEV9write16(SmapReg::RxBdBase + i * 8, SmapReg::BdEmpty);
		}
		DEV9async(1);
		EXPECT_LE(DEV9read8(SmapReg::RxFifoFrameCnt), SmapReg::RxMaxFrames);
		resets++;
	}
	network.join();

	// After the race the controller is as a reset leaves it.
	DEV9write8(SmapReg::RxFifoCtrl, SmapReg::FifoReset);
	for (u32 i = 0; i < SmapReg::BdCount; i++)
		DEV9write16(SmapReg::RxBdBase + i * 8, SmapReg::BdEmpty);
	PushFromThread({Bytes(60, 2), Bytes(60, 3)});
	EXPECT_EQ(dev9.rxBdIndex, 2u);
	EXPECT_EQ(dev9.rxFifoWritePtr, 120);
	EXPECT_EQ(DEV9read8(SmapReg::RxFifoFrameCnt), 2);
	EXPECT_EQ(RxBdField(1, 6), 0x4000 | 60);
}
