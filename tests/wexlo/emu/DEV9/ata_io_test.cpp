// The disk's IO thread: queued writes with reads between them, closing or opening again while writes
// wait, the write cache on and off with the thread held back, a failing host write, and the image
// kept sparse.
#include "tests/wexlo/emu/DEV9/ata_fixture.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace quorel::testing;

namespace
{
	constexpr auto kBound = std::chrono::seconds(20);

	// Holds the IO thread before each write until released (bounded, so a fault cannot hang the
	// test), and fails the writes it is told to.
	struct IoGate
	{
		// Guards held and entered, which the test and the IO thread both use.
		std::mutex mutex;
		std::condition_variable cv;
		// Starts closed, so a test that wants its writes to run freely calls Release first.
		bool held = true;
		int entered = 0;
		// Compared with the first sector of a write; -1 matches none.
		s64 failLba = -1;

		void Install()
		{
			// The hook keeps a pointer to this gate, so it must be removed before the gate is
			// destroyed, as AtaTest::TearDown does.
			ATA::SetIoWriteHookForTest(
				[this](s64 lba, u32)
				{
					std::unique_lock lock(mutex);
					// Counted before the wait, so WaitEntered(1) returns while that write is still
					// held. The count is not reset between writes.
					entered++;
					cv.notify_all();
					// The wait lets go of the mutex, so Release can get in. After kBound the write
					// goes on as if released.
					cv.wait_for(lock, kBound, [this] { return !held; });
					return lba != failLba;
				});
		}
		bool WaitEntered(int n)
		{
			std::unique_lock lock(mutex);
			return cv.wait_for(lock, kBound, [&] { return entered >= n; });
		}
		void Release()
		{
			std::lock_guard lock(mutex);
			held = false;
			cv.notify_all();
		}
	};

	class AtaIoTest : public AtaTest
	{
	protected:
		void SetUp() override
		{
			// Installed before the adapter opens, so that the first write already meets the gate.
			gate.Install();
			AtaTest::SetUp();
		}

		// The FIFO is reset and the direction set before the command, and the data follows it. The
		// data must be whole sectors, 256 at most: 2048 bytes give a count of 4, and 256 sectors
		// wrap to 0, which the disk takes as 256.
		void WriteSectors(u32 lba, const std::vector<u8>& data)
		{
			SetReg(Dev9Reg::DbufStat, 3);
			SetReg(Dev9Reg::XfrCtrl, 0x81);
			SetReg(Dev9Reg::IfCtrl, kIfDmaToDisk);
			Address28(lba, static_cast<u8>(data.size() / 512));
			Command(0xCA);
			DmaToDisk(data);
		}

		// Use counts from 1 to 255: for 0 the disk would send 256 sectors while this reads no
		// bytes.
		std::vector<u8> ReadSectors(u32 lba, u8 count)
		{
			SetReg(Dev9Reg::DbufStat, 3);
			SetReg(Dev9Reg::XfrCtrl, 0x80);
			SetReg(Dev9Reg::IfCtrl, kIfDmaToIop);
			Address28(lba, count);
			Command(0xC8);
			return DmaFromDisk(count * 512u);
		}

		void WriteCacheOff()
		{
			SetReg(AtaReg::Error, 0x82);
			Command(0xEF);
			ASSERT_TRUE(ServiceUntilIdle());
			// Clears the interrupt of this command, so that a later check sees the one from the
			// write under test.
			Status();
		}

		IoGate gate;
	};

	TEST_F(AtaIoTest, ReadsBetweenQueuedWritesSeeEveryEarlierWrite)
	{
		gate.Release();
		std::vector<u8> model(64 * 512, 0);
		for (u32 round = 0; round < 12; round++)
		{
			// The starts run 0, 5, 10 up to 55, so each write of 8 sectors overlaps the one before
			// by 3 and the last ends at sector 62, inside the model.
			const u32 lba = (round * 5) % 56;
			const std::vector<u8> data = Pattern(8 * 512, round);
			WriteSectors(lba, data);
			std::copy(data.begin(), data.end(), model.begin() + lba * 512);
			EXPECT_EQ(Status() & (kBSY | kERR), 0);
			// Overlapping what was just queued.
			const u32 back = lba >= 4 ? lba - 4 : 0;
			// In round 2 this reads sectors 6 to 13: 6 to 9 come from round 1 and 10 to 13 from
			// the write just queued.
			EXPECT_EQ(ReadSectors(back, 8), std::vector<u8>(model.begin() + back * 512, model.begin() + (back + 8) * 512))
				<< "round " << round;
			Status();
		}
	}

	TEST_F(AtaIoTest, WithTheThreadHeldTheCacheCompletesAtOnceAndCloseWritesEverything)
	{
		std::vector<std::vector<u8>> written;
		for (u32 i = 0; i < 6; i++)
		{
			written.push_back(Pattern(4 * 512, 40 + i));
			WriteSectors(i * 8, written.back());
			EXPECT_TRUE(AtaInterrupt()) << "write " << i;
			EXPECT_EQ(Status() & (kBSY | kDRQ | kERR), 0) << "write " << i;
		}
		// One write now waits at the gate, so the image cannot hold all six yet.
		ASSERT_TRUE(gate.WaitEntered(1));
		// The close waits for the queued writes and blocks this thread, so the gate has to be
		// opened from another one. The pause gives the close time to start waiting.
		std::thread releaser(
			[this]
			{
				std::this_thread::sleep_for(std::chrono::milliseconds(50));
				gate.Release();
			});
		DEV9close();
		releaser.join();
		for (u32 i = 0; i < 6; i++)
			EXPECT_EQ(ImageBytes(i * 8 * 512, written[i].size()), written[i]) << "write " << i;
		EXPECT_EQ(TakeHostRecord().errors.size(), 0u);
	}

	TEST_F(AtaIoTest, WithTheCacheOffAWriteStaysBusyUntilItIsOnTheImage)
	{
		gate.Release();
		// Done with the gate open; it is closed again afterwards so that it stops the write below.
		WriteCacheOff();
		{
			std::lock_guard lock(gate.mutex);
			gate.held = true;
		}
		const std::vector<u8> data = Pattern(16 * 512, 8);
		WriteSectors(16, data);
		ASSERT_TRUE(gate.WaitEntered(1));
		for (int i = 0; i < 20; i++)
			DEV9async(1);
		// Busy without a data request: the disk has taken all the data and only the host write is
		// outstanding.
		EXPECT_EQ(AltStatus() & (kBSY | kDRQ), kBSY);
		EXPECT_FALSE(AtaInterrupt());
		gate.Release();
		ASSERT_TRUE(ServiceUntilIdle());
		EXPECT_TRUE(AtaInterrupt());
		EXPECT_EQ(Status() & kERR, 0);
		EXPECT_EQ(ImageBytes(16 * 512, data.size()), data);
	}

	TEST_F(AtaIoTest, AFailedWriteAbortsTheCommandReportsAndStopsTheMachine)
	{
		gate.Release();
		WriteCacheOff();
		// Matches the first sector of the two failing writes below; the later one at sector 32
		// passes.
		gate.failLba = 24;
		const std::vector<u8> before = ImageBytes(24 * 512, 2048);
		WriteSectors(24, Pattern(4 * 512, 1));
		ASSERT_TRUE(ServiceUntilIdle());
		EXPECT_EQ(Status() & (kBSY | kERR), kERR);
		EXPECT_EQ(Reg(AtaReg::Error) & kABRT, kABRT);
		// The hook refused the write, so the old bytes are still in the image.
		EXPECT_EQ(ImageBytes(24 * 512, 2048), before);

		// Once is enough for the host; the disk goes on answering.
		WriteSectors(24, Pattern(4 * 512, 2));
		ASSERT_TRUE(ServiceUntilIdle());
		EXPECT_EQ(Status() & kERR, kERR);
		// Taken after both failures, so the counts of one show that the second was not reported
		// again.
		const HostRecord record = TakeHostRecord();
		EXPECT_EQ(record.errors.size(), 1u);
		EXPECT_EQ(record.shutdowns, 1);
		const std::vector<u8> good = Pattern(4 * 512, 3);
		WriteSectors(32, good);
		ASSERT_TRUE(ServiceUntilIdle());
		EXPECT_EQ(Status() & kERR, 0);
		EXPECT_EQ(ReadSectors(32, 4), good);
	}

	// Opening while an image is open (the adapter opened twice) finishes the first image's writes
	// and serves the new one.
	TEST_F(AtaIoTest, OpeningAgainFinishesTheQueuedWritesFirst)
	{
		const std::vector<u8> data = Pattern(8 * 512, 21);
		WriteSectors(40, data);
		ASSERT_TRUE(gate.WaitEntered(1));
		std::thread releaser(
			[this]
			{
				std::this_thread::sleep_for(std::chrono::milliseconds(50));
				gate.Release();
			});
		// Opens the same path, so the queued data must be on the image before the new opening
		// serves it.
		EXPECT_EQ(dev9.ata->Open(ImagePath()), 0);
		releaser.join();
		EXPECT_EQ(ImageBytes(40 * 512, data.size()), data);
		EXPECT_EQ(ReadSectors(40, 8), data);
	}

	TEST_F(AtaIoTest, ZeroBlocksBecomeHolesAndZerosInsideDataAreWritten)
	{
		// Blocks here are 4096 bytes, or 8 sectors, so sector 8 starts block 1 and sector 16
		// starts block 2.
		gate.Release();
		// Data in blocks 1 and 2 (sectors 8 to 23).
		WriteSectors(8, Pattern(16 * 512, 5));
		// Block 1 all zero again; half of block 2 zero.
		WriteSectors(8, std::vector<u8>(8 * 512, 0));
		WriteSectors(16, std::vector<u8>(4 * 512, 0));
		// Completes once the queued writes are on the image, which is read directly below.
		Command(0xE7);
		ASSERT_TRUE(ServiceUntilIdle());
		EXPECT_EQ(ImageBytes(8 * 512, 8 * 512), std::vector<u8>(8 * 512, 0));
		std::vector<u8> block2 = Pattern(16 * 512, 5);
		// The pattern begins at sector 8, so its second half is block 2, and the first four
		// sectors of that half were overwritten with zeros.
		std::fill(block2.begin() + 8 * 512, block2.begin() + 12 * 512, u8{0});
		EXPECT_EQ(ImageBytes(16 * 512, 8 * 512), std::vector<u8>(block2.begin() + 8 * 512, block2.end()));

		const int fd = ::open(ImagePath().c_str(), O_RDONLY | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		// Finds the first data in the file. Block 0 was not written and block 1 was zeroed, so
		// this should be 16 * 512 = 8192. A file system without holes counts the whole file as
		// data and gives 0.
		const off_t data = ::lseek(fd, 0, SEEK_DATA);
		::close(fd);
		if (data == 0)
			GTEST_SKIP() << "the temporary folder's file system keeps no holes";
		EXPECT_EQ(data, 16 * 512) << "block 1 is a hole again, block 2 holds data";
	}
} // namespace
