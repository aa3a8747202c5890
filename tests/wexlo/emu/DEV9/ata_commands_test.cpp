// The disk's commands at the edges of the image: transfers that start past it, end on its last
// sector or run past it, by DMA and PIO; 48-bit commands on a large sparse image and their absence
// on a small one; PIO blocks and their interrupts; the task file's previous values, device 1, a
// disabled disk and the commands that abort.
#include "tests/wexlo/emu/DEV9/ata_fixture.h"

#include <algorithm>
#include <tuple>

using namespace quorel::testing;

namespace
{
	constexpr u32 kSectors = 64;

	class AtaEdgeTest : public AtaTest
	{
	protected:
		AtaEdgeTest()
			: AtaTest(kSectors * 512)
		{
		}
	};

	enum class Op
	{
		ReadDma,
		WriteDma,
		ReadPio,
		Verify
	};

	TEST_F(AtaEdgeTest, TransfersAtTheEndOfTheImage)
	{
		struct Case
		{
			const char* name;
			Op op;
			u32 lba;
			u8 count;
			int moved;    // sectors transferred; -1: the command ends at once
			bool error;   // ERR with IDNF at the end
			u64 lbaAfter; // the address registers after an error
		};
		const Case cases[] = {
			{"DMA read of the last sector", Op::ReadDma, kSectors - 1, 1, 1, false, 0},
			{"DMA write of the last sector", Op::WriteDma, kSectors - 1, 1, 1, false, 0},
			{"PIO read of the last sector", Op::ReadPio, kSectors - 1, 1, 1, false, 0},
			{"DMA read past the end", Op::ReadDma, kSectors - 2, 4, 2, true, kSectors},
			{"DMA write past the end", Op::WriteDma, kSectors - 2, 4, 2, true, kSectors},
			{"PIO read past the end", Op::ReadPio, kSectors - 3, 8, 3, true, kSectors},
			{"DMA read from past the end", Op::ReadDma, kSectors, 1, -1, true, 0},
			{"DMA write from past the end", Op::WriteDma, kSectors + 5, 1, -1, true, 0},
			{"PIO read from past the end", Op::ReadPio, kSectors, 2, -1, true, 0},
			{"verify from past the end", Op::Verify, kSectors, 1, -1, true, 0},
			{"verify past the end", Op::Verify, kSectors - 1, 2, 0, true, 0},
			{"verify of the last sector", Op::Verify, kSectors - 1, 1, 0, false, 0},
		};
		const std::vector<u8> image = Pattern(kSectors * 512, 3);
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			WriteImageBytes(0, image);
			SetReg(Dev9Reg::DbufStat, 3);
			const bool toDisk = c.op == Op::WriteDma;
			SetReg(Dev9Reg::XfrCtrl, toDisk ? 0x81 : 0x80);
			SetReg(Dev9Reg::IfCtrl, toDisk ? kIfDmaToDisk : kIfDmaToIop);
			Address28(c.lba, c.count);
			Command(c.op == Op::ReadDma ? 0xC8 : c.op == Op::WriteDma ? 0xCA : c.op == Op::ReadPio ? 0x20 : 0x40);

			if (c.moved < 0)
			{
				EXPECT_TRUE(AtaInterrupt());
				EXPECT_EQ(AltStatus() & (kBSY | kDRQ | kERR), kERR);
				EXPECT_NE(Reg(AtaReg::Error) & kIDNF, 0);
				EXPECT_EQ(Status() & kDSC, 0) << "DSC shown clear on the next status read";
				continue;
			}
			const size_t bytes = static_cast<size_t>(c.moved) * 512;
			const size_t from = static_cast<size_t>(c.lba) * 512;
			const std::vector<u8> expected(image.begin() + from, image.begin() + from + bytes);
			const std::vector<u8> written = Pattern(bytes, 99);
			if (c.op == Op::ReadDma)
				EXPECT_EQ(DmaFromDisk(static_cast<u32>(bytes)), expected);
			else if (c.op == Op::WriteDma)
				DmaToDisk(written);
			else if (c.op == Op::ReadPio)
			{
				std::vector<u8> got;
				for (int s = 0; s < c.moved; s++)
				{
					EXPECT_NE(AltStatus() & kDRQ, 0) << "sector " << s;
					for (int i = 0; i < 256; i++)
					{
						const u16 w = Reg(AtaReg::Data);
						got.push_back(static_cast<u8>(w));
						got.push_back(static_cast<u8>(w >> 8));
					}
				}
				EXPECT_EQ(got, expected);
			}
			EXPECT_EQ(AltStatus() & (kBSY | kDRQ), 0);
			EXPECT_EQ((AltStatus() & kERR) != 0, c.error);
			if (c.error)
			{
				EXPECT_NE(Reg(AtaReg::Error) & (kIDNF | 0x02), 0);
			}
			if (c.lbaAfter)
			{
				EXPECT_EQ(LbaRegisters28(), c.lbaAfter) << "the first sector past the image";
			}
			Status();
			if (c.op == Op::WriteDma)
			{
				Command(0xE7);
				ASSERT_TRUE(ServiceUntilIdle());
				EXPECT_EQ(ImageBytes(from, bytes), written);
				EXPECT_EQ(ImageBytes(from + bytes, kSectors * 512 - from - bytes),
					std::vector<u8>(image.begin() + from + bytes, image.end()));
			}
		}
	}

	TEST_F(AtaEdgeTest, PioBlocksInterruptPerBlockOfTheMultipleSetting)
	{
		const std::vector<u8> image = Pattern(kSectors * 512, 5);
		WriteImageBytes(0, image);
		for (const auto& [command, multiple, interrupts] :
			{std::tuple{0x20, 0, 8}, std::tuple{0xC4, 4, 2}, std::tuple{0xC4, 3, 3}})
		{
			SCOPED_TRACE(testing::Message() << "command " << command << " multiple " << multiple);
			if (multiple)
			{
				SetReg(AtaReg::Nsector, static_cast<u16>(multiple));
				Command(0xC6);
				Status();
			}
			Address28(8, 8);
			int seen = 0;
			Command(static_cast<u8>(command));
			std::vector<u8> got;
			for (int s = 0; s < 8; s++)
			{
				if (AtaInterrupt())
					seen++;
				Status();
				for (int i = 0; i < 256; i++)
				{
					const u16 w = Reg(AtaReg::Data);
					got.push_back(static_cast<u8>(w));
					got.push_back(static_cast<u8>(w >> 8));
				}
			}
			EXPECT_EQ(seen, interrupts);
			EXPECT_EQ(got, std::vector<u8>(image.begin() + 8 * 512, image.begin() + 16 * 512));
			EXPECT_EQ(AltStatus() & (kBSY | kDRQ | kERR), 0);
		}

		// A multiple setting of 0 makes READ MULTIPLE abort.
		SetReg(AtaReg::Nsector, 0);
		Command(0xC6);
		Address28(0, 1);
		Command(0xC4);
		EXPECT_EQ(AltStatus() & (kERR | kDRQ), kERR);
		EXPECT_EQ(Reg(AtaReg::Error), kABRT);
	}

	TEST_F(AtaEdgeTest, TheTaskFileDevice1AndADisabledDisk)
	{
		// Each register keeps its previous byte, shown while HOB is set in device control.
		SetReg(AtaReg::Nsector, 0x12);
		SetReg(AtaReg::Nsector, 0x34);
		EXPECT_EQ(Reg(AtaReg::Nsector), 0x34);
		SetReg(AtaReg::Control, 0x80);
		EXPECT_EQ(Reg(AtaReg::Nsector), 0x12);
		SetReg(AtaReg::Sector, 0x56);
		EXPECT_EQ(Reg(AtaReg::Nsector), 0x34) << "a register write ends HOB";

		// Device 1 is absent: its status and task file read 0.
		SetReg(AtaReg::Select, 0x50);
		EXPECT_EQ(Reg(AtaReg::Status), 0);
		EXPECT_EQ(Reg(AtaReg::Control), 0);
		EXPECT_EQ(Reg(AtaReg::Nsector), 0);
		SetReg(AtaReg::Select, 0x40);
		EXPECT_EQ(AltStatus() & kDRDY, kDRDY);

		// A disk switched off in the settings (the network adapter still on) reads 0xFF7F.
		EmuConfig.DEV9.EthEnable = true;
		EmuConfig.DEV9.HddEnable = false;
		EXPECT_EQ(Reg(AtaReg::Status), 0xFF7F);
		EXPECT_EQ(Reg(AtaReg::Control), 0xFF7F);
		EmuConfig.DEV9.EthEnable = false;
		EmuConfig.DEV9.HddEnable = true;

		// Writes other than the command are dropped while a data phase waits.
		Address28(0, 1);
		Command(0x20);
		ASSERT_NE(AltStatus() & kDRQ, 0);
		SetReg(AtaReg::Sector, 0x77);
		for (int i = 0; i < 256; i++)
			Reg(AtaReg::Data);
		EXPECT_EQ(Reg(AtaReg::Sector), 0);
	}

	TEST_F(AtaEdgeTest, CommandsThatAbort)
	{
		struct Case
		{
			const char* name;
			u8 feature;
			u8 count;
			u8 command;
		};
		for (const Case& c :
			{Case{"unknown command", 0, 0, 0x01}, Case{"NOP", 0, 0, 0x00}, Case{"READ DMA EXT on a 28-bit disk", 0, 1, 0x25},
				Case{"WRITE DMA EXT on a 28-bit disk", 0, 1, 0x35}, Case{"unknown transfer mode", 0x03, 0x10, 0xEF}})
		{
			SCOPED_TRACE(c.name);
			Address28(0, c.count);
			SetReg(AtaReg::Error, c.feature);
			Command(c.command);
			EXPECT_TRUE(AtaInterrupt());
			EXPECT_EQ(Status() & (kBSY | kDRQ | kERR), kERR);
			EXPECT_EQ(Reg(AtaReg::Error), kABRT);
		}
		// An unknown feature completes without an error.
		SetReg(AtaReg::Error, 0x55);
		Command(0xEF);
		EXPECT_EQ(Status() & (kBSY | kERR), 0);
	}

	// More sectors than 28 bits address: the 48-bit commands reach them.
	class AtaLba48Test : public AtaTest
	{
	protected:
		static constexpr u64 kBigSectors = 0x10000000ull + 64;
		AtaLba48Test()
			: AtaTest(kBigSectors * 512)
		{
		}
	};

	TEST_F(AtaLba48Test, ExtendedCommandsReachSectorsPast28Bits)
	{
		if (!imageMade)
			GTEST_SKIP() << "no sparse image of 128 GiB here";
		SetReg(Dev9Reg::XfrCtrl, 0x81);
		SetReg(Dev9Reg::IfCtrl, kIfDmaToDisk);
		const u64 lba = kBigSectors - 8;
		const std::vector<u8> data = Pattern(8 * 512, 11);
		Address48(lba, 8);
		Command(0x35);
		DmaToDisk(data);
		EXPECT_EQ(AltStatus() & (kBSY | kDRQ | kERR), 0);
		Command(0xEA);
		ASSERT_TRUE(ServiceUntilIdle());
		EXPECT_EQ(ImageBytes(lba * 512, data.size()), data);

		// Both count bytes 0: 65536 sectors.
		SetReg(Dev9Reg::XfrCtrl, 0x80);
		SetReg(Dev9Reg::IfCtrl, kIfDmaToIop);
		SetReg(Dev9Reg::DbufStat, 3);
		const u64 start = lba + 8 - 65536;
		Address48(start, 0);
		Command(0x25);
		const std::vector<u8> got = DmaFromDisk(65536 * 512);
		ASSERT_EQ(got.size(), 65536u * 512);
		EXPECT_EQ(std::vector<u8>(got.end() - data.size(), got.end()), data);
		EXPECT_TRUE(std::all_of(got.begin(), got.end() - data.size(), [](u8 b) { return b == 0; }));
		EXPECT_EQ(AltStatus() & (kBSY | kDRQ | kERR), 0);
		EXPECT_TRUE(AtaInterrupt());
	}
} // namespace
