// Reads through the drive's register page over the IOP harness: the events they schedule, the
// blocks the DMA puts into IOP RAM, the interrupts, retries, aborts, and the "cdvd" save-state block.
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/CDVD/drive_fixture.h"
#include "wexlo/SaveState.h"
#include "wexlo/emu/CDVD/CDVDiop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using quorel::testing::IopFake;
using testing::HasSubstr;

namespace
{
	using namespace cdvd_test;

	constexpr u32 kFullFastSeek = 1105920;
	constexpr u32 kDvdBlock = 2064;
	constexpr u32 kMadr = 0x10000;

	// Cycles per sector at a CLV speed capped as the drive caps it, in single precision.
	u32 ClvSectorCycles(float speed, float sectors_per_second)
	{
		return static_cast<u32>(36864000.0f / (speed * sectors_per_second));
	}

	std::vector<u64> FiredAt(const IopFake& iop, IopEventId event)
	{
		std::vector<u64> cycles;
		for (const IopFake::Fired& f : iop.FiredEvents())
		{
			if (f.event == event)
				cycles.push_back(f.cycle);
		}
		return cycles;
	}

	void EnableDma3Interrupt()
	{
		u32 dicr;
		std::memcpy(&dicr, &iopHw[IopIntc::DICR], 4);
		dicr |= 1u << (16 + 3);
		std::memcpy(&iopHw[IopIntc::DICR], &dicr, 4);
	}

	class ReadTest : public DriveTest
	{
	protected:
		// Seeks to `sector` and lets the seek finish: the head is there with one sector buffered.
		void SeekTo(u32 sector)
		{
			NCommand(0x05, Le32(sector));
			ASSERT_TRUE(iop.Pending(IopEventId::CdvdAction));
			iop.RunFor(iop.DueAt(IopEventId::CdvdAction) - iop.Cycle());
			ASSERT_EQ(cdvd.sector, sector);
			Acknowledge();
		}
	};

	// A DVD read of 32 sectors after a seek: the seek's action and first buffered sector come after
	// a short full seek, the read of the sector the head is on starts after one block's transfer,
	// sectors are buffered one revolution share apart, and every sector reaches IOP RAM as a block
	// with its layer byte and ID; line 2 goes up once per command.
	TEST_F(ReadTest, ADvdReadMovesBlocksWithTheirIdsAndInterruptsOncePerCommand)
	{
		Insert(CDVD_TYPE_PS2DVD, 100000);
		EnableDma3Interrupt();
		ArmDma3(kMadr, kDvdBlock, 32);

		NCommand(0x05, Le32(100));
		EXPECT_EQ(iop.DueAt(IopEventId::CdvdAction), kFullFastSeek);
		EXPECT_EQ(iop.DueAt(IopEventId::CdvdSectorReady), kFullFastSeek);
		iop.RunFor(kFullFastSeek);
		EXPECT_EQ(iop.Raises(2), 1u) << "the seek's completion";
		EXPECT_EQ(cdvdRead(0x05), CDVD_READY_IDLE);
		Acknowledge();

		const u64 start = iop.Cycle();
		NCommand(0x08, ReadParams(100, 32, 1, 0, 0));
		EXPECT_EQ(cdvdRead(0x06), 0) << "no error";
		EXPECT_EQ(iop.DueAt(IopEventId::CdvdRead), start + (kDvdBlock / 4) * 12)
			<< "the head is on the sector and one is buffered";
		ASSERT_TRUE(iop.RunUntilIdle());

		EXPECT_EQ(iop.Raises(2), 2u) << "the read's completion";
		EXPECT_EQ(iop.Raises(3), 1u) << "DMA 3 ends once";
		EXPECT_EQ(IopFake::Chcr(3) & IOP_DMA_BUSY, 0u);
		EXPECT_EQ(cdvdRead(0x05), CDVD_READY_IDLE);
		EXPECT_EQ(cdvd.sector, 132u);
		EXPECT_EQ(FiredAt(iop, IopEventId::CdvdAction).size(), 1u);

		// Sectors are buffered one sector time apart (DVD, CLV capped at 1.6x).
		const std::vector<u64> ready = FiredAt(iop, IopEventId::CdvdSectorReady);
		ASSERT_GE(ready.size(), 3u);
		const u64 sector_time = ClvSectorCycles(1.6f, 675.0f);
		EXPECT_EQ(sector_time, 34133u);
		EXPECT_EQ(ready[0], kFullFastSeek);
		EXPECT_EQ(ready[1], kFullFastSeek + sector_time);
		EXPECT_EQ(ready[2], kFullFastSeek + 2 * sector_time);

		for (u32 k = 0; k < 32; k++)
		{
			SCOPED_TRACE(k);
			const u8* block = iop.Ram() + kMadr + k * kDvdBlock;
			const u32 id = 0x30000 + 100 + k;
			EXPECT_EQ(block[0], 0x20);
			EXPECT_EQ((block[1] << 16) | (block[2] << 8) | block[3], static_cast<int>(id));
			EXPECT_EQ(std::vector<u8>(block + 4, block + 12), std::vector<u8>(8, 0));
			EXPECT_EQ(block[12], RawByte(100 + k, 24));
			EXPECT_EQ(block[12 + 2047], RawByte(100 + k, 24 + 2047));
			EXPECT_EQ(std::vector<u8>(block + 2060, block + 2064), std::vector<u8>(4, 0));
		}
		EXPECT_EQ(IopFake::Madr(3), kMadr + 32 * kDvdBlock);
	}

	TEST_F(ReadTest, ACdReadMovesRawSectors)
	{
		Insert(CDVD_TYPE_PS2CD, 100000);
		ArmDma3(kMadr, 2352, 32);
		SeekTo(2000);
		iop.ClearRecords();

		NCommand(0x07, ReadParams(2000, 32, 1, 0, 0));
		ASSERT_TRUE(iop.RunUntilIdle());
		EXPECT_EQ(iop.Raises(2), 1u);
		for (u32 k = 0; k < 32; k++)
		{
			const u8* block = iop.Ram() + kMadr + k * 2352;
			ASSERT_EQ(block[0], RawByte(2000 + k, 0)) << k;
			ASSERT_EQ(block[2351], RawByte(2000 + k, 2351)) << k;
		}
		const std::vector<u64> ready = FiredAt(iop, IopEventId::CdvdSectorReady);
		ASSERT_GE(ready.size(), 2u);
		EXPECT_EQ(ready[1] - ready[0], ClvSectorCycles(10.3f, 75.0f)) << "24x CLV is capped at 10.3x";
		EXPECT_EQ(ClvSectorCycles(10.3f, 75.0f), 47720u);
	}

	// The channel's address is masked to the size of IOP RAM: a block at its end continues at its
	// start instead of running past it, and so does the table of contents.
	TEST_F(ReadTest, ABlockAtTheEndOfIopRamWrapsInsideIt)
	{
		Insert(CDVD_TYPE_PS2DVD, 100000);
		const u32 madr = 0x8000000 | (IopFake::kRamSize - 1024);
		ArmDma3(madr, kDvdBlock, 2);
		SeekTo(50);
		NCommand(0x08, ReadParams(50, 2, 1, 0, 0));
		ASSERT_TRUE(iop.RunUntilIdle());

		const u8* ram = iop.Ram();
		EXPECT_EQ(ram[IopFake::kRamSize - 1024], 0x20);
		EXPECT_EQ((ram[IopFake::kRamSize - 1023] << 16) | (ram[IopFake::kRamSize - 1022] << 8) | ram[IopFake::kRamSize - 1021],
			0x30000 + 50);
		EXPECT_EQ(ram[kDvdBlock - 1024 - 5], RawByte(50, 24 + 2047)) << "the block's tail at the start of RAM";
		const u32 second = (madr + kDvdBlock) & (IopFake::kRamSize - 1);
		EXPECT_EQ(ram[second], 0x20);
		EXPECT_EQ(ram[second + 3], static_cast<u8>(0x30000 + 51));
		for (u32 i = IopFake::kRamSize; i < IopFake::kRamSize + 0x10100; i++)
			ASSERT_EQ(ram[i], 0) << "written past IOP RAM at " << i;

		const u8 after_table = ram[512];
		cdvd.discType = CDVD_TYPE_PS2CD;
		IopFake::SetDma(3, IopFake::kRamSize - 512, 0, 0x41000200);
		NCommand(0x09, {0});
		EXPECT_EQ(cdvdRead(0x06), 0);
		EXPECT_EQ(ram[IopFake::kRamSize - 512], 0xA5);
		EXPECT_EQ(ram[IopFake::kRamSize - 1], 0xA5);
		EXPECT_EQ(ram[0], 0xA5) << "a CD's table past the end continues at the start";
		EXPECT_EQ(ram[511], 0xA5);
		EXPECT_EQ(ram[512], after_table);
		for (u32 i = IopFake::kRamSize; i < IopFake::kRamSize + 0x10100; i++)
			ASSERT_EQ(ram[i], 0) << "written past IOP RAM at " << i;
	}

	// A channel that cannot take a block leaves the read waiting; programming it again resumes it.
	TEST_F(ReadTest, AReadWaitsForTheDmaChannel)
	{
		Insert(CDVD_TYPE_PS2DVD, 100000);
		ArmDma3(kMadr, kDvdBlock, 1);
		SeekTo(10);
		iop.ClearRecords();
		NCommand(0x08, ReadParams(10, 2, 1, 0, 0));
		EXPECT_TRUE(iop.RunUntilIdle());
		EXPECT_EQ(cdvd.waitingDma, 1);
		EXPECT_EQ(cdvd.sectorCount, 1);
		EXPECT_EQ(iop.Raises(2), 0u);

		ArmDma3(kMadr + 0x1000, kDvdBlock, 1);
		psxDma3(IopFake::Madr(3), IopFake::Bcr(3), IopFake::Chcr(3));
		EXPECT_TRUE(iop.Pending(IopEventId::CdvdRead));
		EXPECT_TRUE(iop.RunUntilIdle());
		EXPECT_EQ(cdvd.sectorCount, 0);
		EXPECT_EQ(iop.Raises(2), 1u);
		EXPECT_EQ(iop.Ram()[kMadr + 0x1000 + 3], static_cast<u8>(0x30000 + 11));

		// With no block left, the channel's start ends it at once.
		IopFake::SetDma(3, kMadr, 0, 0x41000200);
		psxDma3(IopFake::Madr(3), IopFake::Bcr(3), IopFake::Chcr(3));
		EXPECT_EQ(IopFake::Chcr(3) & IOP_DMA_BUSY, 0u);
	}

	TEST_F(ReadTest, FailedReadsAreRetriedAsOftenAsAsked)
	{
		struct Row
		{
			u8 retry_byte;
			int failing_reads;
			u32 read_tracks;
			bool completes;
		};
		const Row rows[] = {
			{0, -1, 1 + 256, false},                        // 0 means 256 retries
			{3, -1, 1 + 3, false}, {3, 3, 1 + 3 + 1, true}, // the last retry succeeds, then the second sector is read
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(static_cast<int>(row.retry_byte));
			Insert(CDVD_TYPE_PS2CD, 100000);
			ArmDma3(kMadr, 2048, 2);
			SeekTo(10);
			iop.ClearRecords();
			g_disc.read_tracks = 0;
			g_disc.failing_reads = row.failing_reads;
			NCommand(0x06, ReadParams(10, 2, row.retry_byte, 0, 0));
			EXPECT_TRUE(iop.RunUntilIdle());
			EXPECT_EQ(g_disc.read_tracks, row.read_tracks);
			EXPECT_EQ(iop.Raises(2), row.completes ? 1u : 0u);
			EXPECT_EQ(cdvdRead(0x05), row.completes ? CDVD_READY_IDLE : CDVD_READY_BUSY) << "a failed read leaves the drive busy";
		}

		Insert(CDVD_TYPE_PS2CD, 100000);
		SeekTo(10);
		g_disc.failing_reads = -1;
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[&]
			{
				NCommand(0x06, ReadParams(10, 1, 1, 0, 0));
				iop.RunUntilIdle();
				return 0;
			});
		EXPECT_THAT(child.output, HasSubstr("CDVD read err, retrying... (attempt 1 of 1)"));
		EXPECT_THAT(child.output, HasSubstr("CDVD READ ERROR, sector = 10"));
	}

	TEST_F(ReadTest, ReadsPastTheEndAndAbortsEndWithAnError)
	{
		struct Row
		{
			const char* what;
			u32 start;
			u32 count;
			bool abort;
			u8 error;
			u32 sector_after;
		};
		const Row rows[] = {
			{"running past the last sector", 998, 5, false, CDVD_ERROR_READ_PAST_END, 1000},
			{"starting past the last sector", 1000, 1, false, CDVD_ERROR_PAST_END, 0},
			{"no sectors", 10, 0, false, CDVD_ERROR_SECTOR_COUNT, 0},
			{"a break while reading", 10, 5, true, CDVD_ERROR_ABORTED, 10},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			Insert(CDVD_TYPE_PS2CD, 1000);
			ArmDma3(kMadr, 2048, 8);
			NCommand(0x06, ReadParams(row.start, row.count, 1, 0, 0));
			if (row.abort)
				cdvdWrite(0x07, 0);
			EXPECT_TRUE(iop.RunUntilIdle());
			EXPECT_EQ(iop.Raises(2), 1u);
			EXPECT_EQ(cdvdRead(0x05), CDVD_READY_ERROR);
			EXPECT_EQ(cdvdRead(0x06), row.error);
			EXPECT_EQ(cdvdRead(0x06), 0) << "reading the error clears it";
			if (row.sector_after)
			{
				EXPECT_EQ(cdvd.sector, row.sector_after);
			}
		}
	}

	// ---- The "cdvd" save-state block --------------------------------------------------------------

	std::vector<u8> SaveDrive()
	{
		std::vector<u8> data;
		memSavingState saver(data);
		EXPECT_TRUE(saver.cdvdFreeze());
		return data;
	}

	bool LoadDrive(std::vector<u8>& data)
	{
		memLoadingState loader(data);
		return loader.cdvdFreeze();
	}

	// A state saved in the middle of a read continues it: the read outstanding at the source is
	// started again, and the rest of the sectors reach IOP RAM as without the state.
	TEST_F(ReadTest, AStateSavedDuringAReadContinuesIt)
	{
		Insert(CDVD_TYPE_PS2DVD, 100000);
		ArmDma3(kMadr, kDvdBlock, 16);
		SeekTo(500);
		NCommand(0x08, ReadParams(500, 16, 1, 0, 0));
		while (cdvd.sectorCount > 8)
			iop.RunFor(1000);
		ASSERT_EQ(cdvd.reading, 1);

		std::vector<u8> state = SaveDrive();
		const psxRegisters regs = psxRegs;
		std::vector<u8> hw(iopHw, iopHw + sizeof(iopHw));
		std::vector<u8> ram(iop.Ram(), iop.Ram() + IopFake::kRamSize);

		ASSERT_TRUE(iop.RunUntilIdle());
		const std::vector<u8> uninterrupted(iop.Ram(), iop.Ram() + IopFake::kRamSize);
		const cdvdStruct finished = cdvd;

		// Another machine state in between, then the saved one.
		cdvdReset();
		g_disc.pending_lsn = 0;
		g_disc.read_tracks = 0;
		ASSERT_TRUE(LoadDrive(state));
		EXPECT_EQ(g_disc.read_tracks, 1u) << "the outstanding read is started again";
		EXPECT_EQ(g_disc.pending_lsn, cdvd.sector);
		psxRegs = regs;
		std::memcpy(iopHw, hw.data(), hw.size());
		std::memcpy(iop.Ram(), ram.data(), ram.size());
		ASSERT_TRUE(iop.RunUntilIdle());
		EXPECT_TRUE(std::vector<u8>(iop.Ram(), iop.Ram() + IopFake::kRamSize) == uninterrupted);
		EXPECT_EQ(std::memcmp(&cdvd, &finished, sizeof(cdvd)), 0);
	}

	// A block with counts or positions past the drive's buffers, or a block size it never moves, is
	// refused: the drive keeps its state and the registers stay inside their buffers.
	TEST_F(ReadTest, AHostileBlockIsRefusedAndTheDriveKeepsItsState)
	{
		Insert(CDVD_TYPE_PS2DVD, 100000);
		const std::vector<u8> good = SaveDrive();
		const size_t at = good.size() - sizeof(cdvdStruct);

		struct Row
		{
			const char* what;
			void (*corrupt)(cdvdStruct& d);
			const char* message;
		};
		const Row rows[] = {
			{"N-parameter count", [](cdvdStruct& d) { d.nParamCount = 17; }, "the N-parameter count is 17, more than 16"},
			{"N-parameter position", [](cdvdStruct& d) { d.nParamPos = 200; }, "the N-parameter position is 200"},
			{"S-parameter position", [](cdvdStruct& d) { d.sParamPos = 17; }, "the S-parameter position is 17"},
			{"S-result count", [](cdvdStruct& d) { d.sResultCount = 255; }, "the S-result count is 255"},
			{"S-result position past its count",
				[](cdvdStruct& d)
				{
					d.sResultCount = 3;
					d.sResultPos = 4;
				},
				"the S-result position is 4, more than 3"},
			{"buffered sectors", [](cdvdStruct& d) { d.sectorsBuffered = 17; }, "the buffered sector count is 17"},
			{"block size", [](cdvdStruct& d) { d.blockSize = 65536; }, "the block size 65536 is none the drive moves"},
			{"clock fields", [](cdvdStruct& d) { d.rtcFrames = std::nan(""); }, "the clock's field count is not a count"},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			std::vector<u8> bad = good;
			cdvdStruct d;
			std::memcpy(&d, &bad[at], sizeof(d));
			row.corrupt(d);
			std::memcpy(&bad[at], &d, sizeof(d));

			const cdvdStruct before = cdvd;
			const quorel::testing::ChildOutput child = quorel::testing::RunWithLog([&] { return LoadDrive(bad) ? 1 : 0; });
			EXPECT_EQ(child.exitCode, 0);
			EXPECT_THAT(child.output, HasSubstr("Savestate data corruption detected in the cdvd block: "));
			EXPECT_THAT(child.output, HasSubstr(row.message));
			EXPECT_FALSE(LoadDrive(bad));
			EXPECT_EQ(std::memcmp(&cdvd, &before, sizeof(cdvd)), 0);
			for (int i = 0; i < 20; i++)
				cdvdRead(0x18);
			SCommand(0x08, {});
		}

		std::vector<u8> copy = good;
		EXPECT_TRUE(LoadDrive(copy));
		std::vector<u8> cut(good.begin(), good.end() - 1);
		const cdvdStruct before = cdvd;
		EXPECT_FALSE(LoadDrive(cut));
		EXPECT_EQ(std::memcmp(&cdvd, &before, sizeof(cdvd)), 0);
	}
} // namespace
