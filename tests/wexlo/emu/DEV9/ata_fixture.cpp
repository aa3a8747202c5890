/*
 * Runs the DEV9 adapter on a disk image in a temporary folder and stands in for the host calls
 * that report errors and stop the machine. SetUp makes the image, points the settings at it, opens
 * the adapter and brings its registers to the state the tests start from; TearDown undoes this in
 * reverse. Between the two, a test fills the task file, sends a command and moves its data through
 * channel 8. The image helpers open the file on their own, so they show what has reached it, not
 * what the disk still has queued.
 */
#include "tests/wexlo/emu/DEV9/ata_fixture.h"

#include "wexlo/Host.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace
{
	std::mutex s_hostMutex;
	quorel::testing::HostRecord s_host;

	// Both DMA helpers put each piece at this offset in IOP RAM, so a chunk must fit between here
	// and the end of RAM.
	constexpr u32 kDmaRam = 0x10000;
} // namespace

// The disk reports from its IO thread as well as from the IOP's.
void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
	std::lock_guard lock(s_hostMutex);
	s_host.errors.push_back(std::string(title) + ": " + std::string(message));
}

void Host::RequestVMShutdown(bool, bool, bool)
{
	std::lock_guard lock(s_hostMutex);
	s_host.shutdowns++;
}

namespace quorel::testing
{
	HostRecord TakeHostRecord()
	{
		std::lock_guard lock(s_hostMutex);
		HostRecord taken = std::move(s_host);
		// A move leaves the vector unspecified and the shutdown count as it was, so the record is
		// reset explicitly.
		s_host = HostRecord();
		return taken;
	}

	// The same size and seed give the same bytes, so a test can rebuild what it expects. Seed 0
	// starts from x = 1 and its first byte is 0xC6.
	std::vector<u8> Pattern(size_t size, u32 seed)
	{
		std::vector<u8> bytes(size);
		u32 x = seed * 2654435761u + 1;
		for (size_t i = 0; i < size; i++)
		{
			x = x * 1103515245u + 12345u;
			bytes[i] = static_cast<u8>(x >> 16);
		}
		return bytes;
	}

	void AtaTest::SetUp()
	{
		TakeHostRecord();
		const int fd = ::open(ImagePath().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		ASSERT_GE(fd, 0);
		// Sets the length without writing data. On failure SetUp goes on, and tests with large
		// images look at imageMade and skip.
		imageMade = ::ftruncate(fd, static_cast<off_t>(m_imageBytes)) == 0;
		::close(fd);
		EmuFolders::DataRoot = tmp.path().string();
		EmuFolders::Settings = tmp.path().string();
		EmuConfig.DEV9.EthEnable = false;
		EmuConfig.DEV9.HddEnable = true;
		EmuConfig.DEV9.HddFile = ImagePath();
		DEV9init();
		DEV9open();
		ASSERT_TRUE(EmuConfig.DEV9.HddEnable) << "the image did not open";
		// As the driver starts: the interface out of reset, the FIFO empty, interrupts on.
		SetReg(Dev9Reg::IfCtrl, 0x40);
		SetReg(Dev9Reg::DbufStat, 3);
		SetReg(Dev9Reg::IntrMask, Dev9Intr::Ata);
		SetReg(AtaReg::Control, 0);
		iop.RunUntilIdle();
		iop.ClearRecords();
	}

	void AtaTest::TearDown()
	{
		DEV9close();
		DEV9shutdown();
		// Cleared after the close, so writes still queued then pass through the hook, but before
		// the test object it may point to is destroyed.
		ATA::SetIoWriteHookForTest({});
	}

	// LBA 0x0ABCDEF1 gives Sector 0xF1, Lcyl 0xDE, Hcyl 0xBC and Select 0x4A, where 0x40 is LBA
	// mode. Bits above 27 are dropped, and a count of 0 means 256 sectors.
	void AtaTest::Address28(u32 lba, u8 count)
	{
		SetReg(AtaReg::Nsector, count);
		SetReg(AtaReg::Sector, static_cast<u8>(lba));
		SetReg(AtaReg::Lcyl, static_cast<u8>(lba >> 8));
		SetReg(AtaReg::Hcyl, static_cast<u8>(lba >> 16));
		SetReg(AtaReg::Select, static_cast<u16>(0x40 | ((lba >> 24) & 0x0F)));
	}

	// Each register takes two writes, the second pushing the first into the previous byte, so the
	// order matters. LBA 0x0123456789AB writes Sector 0x45 then 0xAB, Lcyl 0x23 then 0x89, Hcyl
	// 0x01 then 0x67.
	void AtaTest::Address48(u64 lba, u16 count)
	{
		SetReg(AtaReg::Nsector, static_cast<u8>(count >> 8));
		SetReg(AtaReg::Nsector, static_cast<u8>(count));
		SetReg(AtaReg::Sector, static_cast<u8>(lba >> 24));
		SetReg(AtaReg::Sector, static_cast<u8>(lba));
		SetReg(AtaReg::Lcyl, static_cast<u8>(lba >> 32));
		SetReg(AtaReg::Lcyl, static_cast<u8>(lba >> 8));
		SetReg(AtaReg::Hcyl, static_cast<u8>(lba >> 40));
		SetReg(AtaReg::Hcyl, static_cast<u8>(lba >> 16));
		SetReg(AtaReg::Select, 0x40);
	}

	u64 AtaTest::LbaRegisters28()
	{
		return static_cast<u64>(Reg(AtaReg::Sector) & 0xFF) | static_cast<u64>(Reg(AtaReg::Lcyl) & 0xFF) << 8 |
			static_cast<u64>(Reg(AtaReg::Hcyl) & 0xFF) << 16 | static_cast<u64>(Reg(AtaReg::Select) & 0x0F) << 24;
	}

	std::vector<u16> AtaTest::DmaToDisk(const std::vector<u8>& data, u32 chunk)
	{
		std::vector<u16> dbuf;
		for (size_t at = 0; at < data.size(); at += chunk)
		{
			const u32 n = static_cast<u32>(std::min<size_t>(chunk, data.size() - at));
			std::memcpy(iop.Ram() + kDmaRam, data.data() + at, n);
			IopFake::SetDma(8, kDmaRam, 0, 0x01000201);
			// The size is twice the byte count because the adapter moves half of what it is given:
			// 1024 moves 512 bytes.
			DEV9writeDMA8Mem(reinterpret_cast<u32*>(iop.Ram() + kDmaRam), static_cast<int>(2 * n));
			dbuf.push_back(Reg(Dev9Reg::DbufStat));
		}
		return dbuf;
	}

	// With dbuf, the value is taken before each piece and once after the last, so 131072 bytes in
	// pieces of 8192 give 17 values.
	std::vector<u8> AtaTest::DmaFromDisk(u32 bytes, u32 chunk, std::vector<u16>* dbuf)
	{
		std::vector<u8> out;
		for (u32 at = 0; at < bytes; at += chunk)
		{
			const u32 n = std::min(chunk, bytes - at);
			if (dbuf)
				dbuf->push_back(Reg(Dev9Reg::DbufStat));
			// Bytes the transfer does not deliver stay 0xEE instead of showing the previous
			// piece's data.
			std::memset(iop.Ram() + kDmaRam, 0xEE, n);
			IopFake::SetDma(8, kDmaRam, 0, 0x01000200);
			DEV9readDMA8Mem(reinterpret_cast<u32*>(iop.Ram() + kDmaRam), static_cast<int>(2 * n));
			out.insert(out.end(), iop.Ram() + kDmaRam, iop.Ram() + kDmaRam + n);
		}
		if (dbuf)
			dbuf->push_back(Reg(Dev9Reg::DbufStat));
		return out;
	}

	// Polls the alternate status, so an interrupt raised on completion is still there for the test
	// to check.
	bool AtaTest::ServiceUntilIdle(std::chrono::milliseconds limit)
	{
		const auto until = std::chrono::steady_clock::now() + limit;
		while (AltStatus() & kBSY)
		{
			if (std::chrono::steady_clock::now() > until)
				return false;
			DEV9async(1);
			std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
		return true;
	}

	std::vector<u8> AtaTest::ImageBytes(u64 offset, size_t size) const
	{
		std::vector<u8> bytes(size);
		const int fd = ::open(ImagePath().c_str(), O_RDONLY | O_CLOEXEC);
		// ASSERT needs a function returning void, so this one uses EXPECT; bytes that could not be
		// read come back as zeros.
		EXPECT_GE(fd, 0);
		EXPECT_EQ(::pread(fd, bytes.data(), size, static_cast<off_t>(offset)), static_cast<ssize_t>(size));
		::close(fd);
		return bytes;
	}

	void AtaTest::WriteImageBytes(u64 offset, const std::vector<u8>& bytes) const
	{
		const int fd = ::open(ImagePath().c_str(), O_WRONLY | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
		::close(fd);
	}
} // namespace quorel::testing
