// The disk as the guest's driver meets it: the interface reset, IDENTIFY DEVICE by PIO, then a WRITE
// DMA and a READ DMA of 256 sectors through the 8 KiB FIFO over channel 8, with the interrupt causes
// and the FIFO's block count along the way, and the zero blocks of the image left as holes.
#include "tests/wexlo/emu/DEV9/ata_fixture.h"

#include "wexlo/emu/IOP/R3000A.h"

#include <fcntl.h>
#include <unistd.h>

using namespace quorel::testing;

namespace
{
	using AtaRoadTest = AtaTest;

	// Whether the folder's file system keeps holes: a file with a hole punched in its middle shows
	// data only after it.
	bool FolderKeepsHoles(const std::string& folder)
	{
		const std::string path = folder + "/probe";
		const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		if (fd < 0)
			return false;
		const std::vector<u8> data(3 * 65536, 1);
		bool holes = ::pwrite(fd, data.data(), data.size(), 0) == static_cast<ssize_t>(data.size()) &&
			::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 65536) == 0 && ::lseek(fd, 0, SEEK_DATA) >= 65536;
		::close(fd);
		::unlink(path.c_str());
		return holes;
	}

	TEST_F(AtaRoadTest, IdentifyThenWriteAndReadBack256SectorsThroughTheFifo)
	{
		// The interface reset: the disk shows its signature and is ready.
		SetReg(Dev9Reg::IfCtrl, 0x80);
		EXPECT_EQ(Reg(Dev9Reg::IfCtrl), 0x001A);
		SetReg(Dev9Reg::IfCtrl, 0x40);
		EXPECT_EQ(AltStatus() & (kBSY | kDRDY), kDRDY);
		EXPECT_EQ(Reg(AtaReg::Nsector), 1);
		EXPECT_EQ(Reg(AtaReg::Sector), 1);
		EXPECT_EQ(Reg(AtaReg::Error), 1);
		SetReg(AtaReg::Control, 0);

		// IDENTIFY DEVICE: an interrupt, then 256 words through the data register.
		iop.ClearRecords();
		Command(0xEC);
		EXPECT_TRUE(AtaInterrupt());
		EXPECT_TRUE(iop.Pending(IopEventId::Dev9));
		EXPECT_EQ(Status() & (kBSY | kDRQ), kDRQ);
		EXPECT_FALSE(AtaInterrupt()) << "the status read clears it";
		u8 sum = 0;
		std::vector<u16> words;
		for (int i = 0; i < 256; i++)
		{
			const u16 w = Reg(AtaReg::Data);
			words.push_back(w);
			sum = static_cast<u8>(sum + (w & 0xFF) + (w >> 8));
		}
		EXPECT_EQ(sum, 0);
		EXPECT_EQ(words[255] & 0xFF, 0xA5);
		EXPECT_EQ(words[60] | words[61] << 16, 8 * 1024 * 1024 / 512);
		EXPECT_EQ(AltStatus() & kDRQ, 0) << "the block is read out";
		EXPECT_EQ(Reg(AtaReg::Data), 0xFF) << "nothing more to read";

		// WRITE DMA of 256 sectors (count byte 0) at LBA 100: blocks of data with zero blocks between.
		std::vector<u8> data = Pattern(256 * 512, 7);
		for (size_t block = 1; block < 32; block += 3)
			std::fill(data.begin() + block * 4096, data.begin() + (block + 1) * 4096, u8{0});
		SetReg(Dev9Reg::XfrCtrl, 0x81);
		SetReg(Dev9Reg::IfCtrl, kIfDmaToDisk);
		// LBA 104 is 4 KiB aligned in the image, so the zero blocks are whole image blocks.
		Address28(104, 0);
		Command(0xCA);
		EXPECT_EQ(AltStatus() & (kBSY | kDRQ), kDRQ);
		EXPECT_FALSE(AtaInterrupt());
		const std::vector<u16> dbufOut = DmaToDisk(data);
		EXPECT_EQ(dbufOut.size(), 16u) << "sixteen FIFO fills";
		for (const u16 v : dbufOut)
			EXPECT_EQ(v, 0x30) << "each fill taken by the disk: 16 free blocks, empty";
		EXPECT_TRUE(AtaInterrupt()) << "the last byte in the cache completes the command";
		EXPECT_EQ(Status() & (kBSY | kDRQ | kERR), 0);
		EXPECT_TRUE((dev9.intrStat & Dev9Intr::FifoEmpty) != 0);

		// FLUSH CACHE completes once every queued write is on the image.
		Command(0xE7);
		ASSERT_TRUE(ServiceUntilIdle());
		EXPECT_EQ(Status() & kERR, 0);
		EXPECT_EQ(ImageBytes(104 * 512, data.size()), data);

		// READ DMA of the same 256 sectors.
		SetReg(Dev9Reg::XfrCtrl, 0x80);
		SetReg(Dev9Reg::IfCtrl, kIfDmaToIop);
		SetReg(Dev9Reg::DbufStat, 3);
		Address28(104, 0);
		Command(0xC8);
		EXPECT_EQ(AltStatus() & (kBSY | kDRQ), kDRQ);
		EXPECT_EQ(dev9.intrStat & (Dev9Intr::FifoData | Dev9Intr::FifoFull), Dev9Intr::FifoData | Dev9Intr::FifoFull);
		std::vector<u16> dbufIn;
		EXPECT_EQ(DmaFromDisk(256 * 512, 8192, &dbufIn), data);
		ASSERT_EQ(dbufIn.size(), 17u);
		for (size_t i = 0; i < 16; i++)
			EXPECT_EQ(dbufIn[i], 0x90) << "full before fill " << i << ": 16 blocks and the full bit";
		EXPECT_EQ(dbufIn.back(), 0x60) << "empty at the end";
		EXPECT_TRUE(AtaInterrupt());
		EXPECT_EQ(Status() & (kBSY | kDRQ | kERR), 0);

		// The blocks written as zeros are holes; the others hold data.
		if (!FolderKeepsHoles(tmp.path().string()))
			GTEST_SKIP() << "the temporary folder's file system keeps no holes";
		const int fd = ::open(ImagePath().c_str(), O_RDONLY | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		for (size_t block = 0; block < 32; block++)
		{
			const off_t at = static_cast<off_t>(104 * 512 + block * 4096);
			const bool zero = block % 3 == 1;
			EXPECT_EQ(::lseek(fd, at, SEEK_DATA) != at, zero) << "block " << block;
		}
		::close(fd);
	}
} // namespace
