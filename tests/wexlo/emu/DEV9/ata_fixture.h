// The adapter with its real hard disk over the IOP harness: a sparse image of the test's size in a
// temporary folder, the task file and the SPEED registers driven as the guest's driver does, DMA
// through channel 8, and the host's error reports and stop requests recorded.
#pragma once

#include "tests/support/iop_fake.h"
#include "tests/support/temp_dir.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/emu/DEV9/ATA.h"
#include "wexlo/emu/DEV9/DEV9.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace quorel::testing
{
	// What the disk told the host, from any thread.
	struct HostRecord
	{
		std::vector<std::string> errors;
		int shutdowns = 0;
	};
	HostRecord TakeHostRecord();

	constexpr u8 kBSY = ATA::StatusBSY;
	constexpr u8 kDRDY = ATA::StatusDRDY;
	constexpr u8 kDSC = ATA::StatusDSC;
	constexpr u8 kDRQ = ATA::StatusDRQ;
	constexpr u8 kERR = ATA::StatusERR;
	constexpr u8 kABRT = ATA::ErrorABRT;
	constexpr u8 kIDNF = ATA::ErrorIDNF;

	// IF_CTRL: bit 6 holds the disk out of reset, bit 2 lets its DMA through, bit 1 reads.
	constexpr u16 kIfDmaToIop = 0x46;
	constexpr u16 kIfDmaToDisk = 0x44;

	std::vector<u8> Pattern(size_t size, u32 seed);

	class AtaTest : public ::testing::Test
	{
	protected:
		// The image's size; a test may change it before SetUp through the constructor.
		explicit AtaTest(u64 imageBytes = 8 * 1024 * 1024)
			: m_imageBytes(imageBytes)
		{
		}

		void SetUp() override;
		void TearDown() override;

	public:
		std::string ImagePath() const { return (tmp / "hdd.raw").string(); }
		// False when the image could not be made at its size (no sparse files here).
		bool imageMade = false;

		u16 Reg(u32 addr) { return DEV9read16(addr); }
		void SetReg(u32 addr, u16 value) { DEV9write16(addr, value); }
		// The status register read (which clears the interrupt); the alternate one does not.
		u8 Status() { return static_cast<u8>(Reg(AtaReg::Status)); }
		u8 AltStatus() { return static_cast<u8>(Reg(AtaReg::Control)); }
		bool AtaInterrupt() const { return (dev9.intrStat & Dev9Intr::Ata) != 0; }

		// The task file for a 28-bit command in LBA mode, or a 48-bit one (previous bytes first).
		void Address28(u32 lba, u8 count);
		void Address48(u64 lba, u16 count);
		void Command(u8 command) { SetReg(AtaReg::Status, command); }
		u64 LbaRegisters28();

		// A DMA command's data through channel 8 in pieces of `chunk` bytes, each piece one channel
		// transfer; the DBUF_STAT value seen after each piece.
		std::vector<u16> DmaToDisk(const std::vector<u8>& data, u32 chunk = 8192);
		std::vector<u8> DmaFromDisk(u32 bytes, u32 chunk = 8192, std::vector<u16>* dbuf = nullptr);

		// The periodic service until the command is no longer busy, within a time bound.
		bool ServiceUntilIdle(std::chrono::milliseconds limit = std::chrono::seconds(10));

		std::vector<u8> ImageBytes(u64 offset, size_t size) const;
		void WriteImageBytes(u64 offset, const std::vector<u8>& bytes) const;

	protected:
		u64 m_imageBytes;
		IopFake iop;
		TempDir tmp;
	};
} // namespace quorel::testing
