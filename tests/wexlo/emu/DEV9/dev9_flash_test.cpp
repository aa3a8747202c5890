// The NAND FLASH through the adapter's window: page reads with their spare area and sequential
// continuation, the ECC, status and identity, the busy and after-WRITEDATA rules, programming and
// erasing pages of an image loaded from "flash.dat", and accesses at the page buffer's end.
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/DEV9/dev9_fixture.h"

#include <gmock/gmock.h>

#include <vector>

using quorel::testing::Dev9Test;
using testing::HasSubstr;

namespace
{
	constexpr u32 kData = Dev9Reg::FlashBase;
	constexpr u32 kCmd = Dev9Reg::FlashBase + 4;
	constexpr u32 kAddr = Dev9Reg::FlashBase + 8;
	constexpr u32 kCtrl = Dev9Reg::FlashBase + 0xC;
	constexpr u32 kId = Dev9Reg::FlashBase + 0x14;
	constexpr u32 kPageSize = 528;
	constexpr u32 kPages = 16384;

	// Page n of the image file: data bytes that differ per page, and spare bytes that are not the
	// page's ECC.
	u8 FileByte(u32 page, u32 i)
	{
		return i < 512 ? static_cast<u8>(page * 13 + i * 3 + (i >> 7)) : static_cast<u8>(0xA5);
	}

	std::vector<u8> Page(u32 page)
	{
		std::vector<u8> bytes(kPageSize);
		for (u32 i = 0; i < kPageSize; i++)
			bytes[i] = FileByte(page, i);
		return bytes;
	}

	u32 Word(const std::vector<u8>& bytes, u32 at)
	{
		return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<u32>(bytes[at + 3]) << 24);
	}

	void Command(u32 c)
	{
		DEV9write32(kCmd, c);
	}

	// A page address in three bytes: column 0, then the page number from bit 9.
	void PageAddress(u32 page)
	{
		DEV9write32(kAddr, 0x100);
		DEV9write32(kAddr, 0x100 | (page & 0xFF));
		DEV9write32(kAddr, page >> 8);
	}

	std::vector<u8> ReadPage(u32 page)
	{
		Command(0x00);
		PageAddress(page);
		std::vector<u8> bytes(kPageSize);
		for (u32 i = 0; i < kPageSize; i += 4)
		{
			const u32 w = DEV9read32(kData);
			for (u32 k = 0; k < 4; k++)
				bytes[i + k] = static_cast<u8>(w >> (8 * k));
		}
		return bytes;
	}

	void ProgramPage(u32 page, const std::vector<u8>& bytes)
	{
		Command(0x80);
		PageAddress(page);
		for (u32 i = 0; i < kPageSize; i += 4)
			DEV9write32(kData, Word(bytes, i));
		Command(0x10);
	}

	std::vector<u8> WithEcc(std::vector<u8> page)
	{
		calculateECC(page.data());
		return page;
	}

	class Dev9FlashTest : public Dev9Test
	{
	protected:
		void PrepareFiles() override
		{
			// Only the first 64 pages are given; the rest of the image reads as erased.
			std::vector<u8> image;
			for (u32 page = 0; page < 64; page++)
			{
				const std::vector<u8> p = Page(page);
				image.insert(image.end(), p.begin(), p.end());
			}
			quorel::testing::writeFile(tmp / "flash.dat", image);
		}
	};

	TEST_F(Dev9FlashTest, PageReadsGiveDataThenEccAndContinue)
	{
		Command(0x00);
		PageAddress(0);
		const std::vector<u8> page0 = WithEcc(Page(0));
		for (u32 i = 0; i < kPageSize; i += 4)
			ASSERT_EQ(DEV9read32(kData), Word(page0, i)) << i;
		// Spare bytes 12 to 15 are zero, not the file's.
		EXPECT_EQ(Word(page0, 524), 0u);
		EXPECT_EQ(DEV9read32(kData), Word(Page(1), 0));

		// Skipping the spare area: 128 words of page 0, then page 1.
		DEV9write32(kCtrl, 0x1000);
		Command(0x00);
		PageAddress(0);
		for (u32 i = 0; i < 512; i += 4)
			ASSERT_EQ(DEV9read32(kData), Word(page0, i)) << i;
		EXPECT_EQ(DEV9read32(kData), Word(Page(1), 0));
		DEV9write32(kCtrl, 0);

		// READ3 stays in the spare areas, page after page.
		Command(0x50);
		PageAddress(5);
		const std::vector<u8> page5 = WithEcc(Page(5));
		for (u32 i = 512; i < kPageSize; i += 4)
			ASSERT_EQ(DEV9read32(kData), Word(page5, i));
		EXPECT_EQ(DEV9read32(kData), Word(WithEcc(Page(6)), 512));

		// Narrow reads are masked; pages past the file are erased.
		Command(0x00);
		PageAddress(2);
		EXPECT_EQ(DEV9read8(kData), FileByte(2, 0));
		EXPECT_EQ(DEV9read16(kData), FileByte(2, 1) | (FileByte(2, 2) << 8));
		EXPECT_EQ(ReadPage(100), WithEcc(std::vector<u8>(kPageSize, 0xFF)));
	}

	TEST_F(Dev9FlashTest, EccLocatesTheOddBits)
	{
		const struct
		{
			const char* name;
			std::vector<u8> data;
			u8 ecc[3];
		} cases[] = {
			{"erased", std::vector<u8>(512, 0xFF), {0x77, 0x7F, 0x7F}},
			{"zero", std::vector<u8>(512, 0x00), {0x77, 0x7F, 0x7F}},
			{"bit 0 of byte 5",
				[]
				{
					std::vector<u8> d(512, 0);
					d[5] = 0x01;
					return d;
				}(),
				{0x70, 0x05, 0x7A}},
		};
		for (const auto& c : cases)
		{
			std::vector<u8> page = c.data;
			page.resize(kPageSize, 0xEE);
			calculateECC(page.data());
			EXPECT_EQ(page[512], c.ecc[0]) << c.name;
			EXPECT_EQ(page[513], c.ecc[1]) << c.name;
			EXPECT_EQ(page[514], c.ecc[2]) << c.name;
			// The other chunks of these pages are all equal bytes: even parity everywhere.
			for (u32 k = 3; k < 12; k++)
				EXPECT_EQ(page[512 + k], k % 3 == 0 ? 0x77 : 0x7F) << c.name << " " << k;
			for (u32 k = 12; k < 16; k++)
				EXPECT_EQ(page[512 + k], 0) << c.name;
		}
	}

	TEST_F(Dev9FlashTest, StatusIdentityAndBusyRules)
	{
		Command(0x70);
		EXPECT_EQ(DEV9read32(kId), 0xC0u);
		Command(0x90);
		EXPECT_EQ(DEV9read32(kId), 0xE6u);
		EXPECT_EQ(DEV9read32(kCmd), 0x90u);
		EXPECT_EQ(DEV9read32(kAddr), 0u);
		// The guest cannot set READY.
		DEV9write32(kCtrl, 0x0880);
		EXPECT_EQ(DEV9read32(kCtrl), 0x0881u);

		// An unknown command leaves the chip busy: only GETSTATUS and RESET get through.
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[]
			{
				Command(0x33);
				Command(0x00);
				const bool ignored = DEV9read32(kCmd) == 0x90;
				Command(0x70);
				const bool busy = DEV9read32(kId) == 0x80;
				Command(0xFF);
				Command(0x70);
				const bool ready = DEV9read32(kId) == 0xC0;
				return ignored && busy && ready ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_THAT(child.output, HasSubstr("DEV9: *FLASH CMD 32bit write READ1 ILLEGAL in busy mode - IGNORED"));

		// After WRITEDATA only PROGRAMPAGE or RESET; anything else is refused and leaves it busy.
		const quorel::testing::ChildOutput after = quorel::testing::RunWithLog(
			[]
			{
				Command(0x80);
				Command(0x70);
				const bool busy = (DEV9read32(kCtrl) & 1) == 0 && DEV9read32(kCmd) == 0x80;
				Command(0xFF);
				return busy && (DEV9read32(kCtrl) & 1) ? 0 : 1;
			});
		EXPECT_EQ(after.exitCode, 0) << after.output;
		EXPECT_THAT(after.output, HasSubstr("DEV9: *FLASH CMD 32bit write GETSTATUS ILLEGAL after WRITEDATA cmd - IGNORED"));
	}

	TEST_F(Dev9FlashTest, ProgrammedPagesGetTheirEccAndSurviveReset)
	{
		std::vector<u8> bytes(kPageSize);
		for (u32 i = 0; i < kPageSize; i++)
			bytes[i] = static_cast<u8>(i * 29 + 1);
		ProgramPage(3, bytes);
		// The guest's spare bytes are replaced by the ECC of its data.
		EXPECT_EQ(ReadPage(3), WithEcc(bytes));
		EXPECT_EQ(ReadPage(4), WithEcc(Page(4)));

		Command(0xFF);
		EXPECT_EQ(DEV9read32(kCtrl) & 1, 1u);
		EXPECT_EQ(ReadPage(3), WithEcc(bytes));
		// The last page of the chip takes a program too.
		ProgramPage(kPages - 1, bytes);
		EXPECT_EQ(ReadPage(kPages - 1), WithEcc(bytes));
		EXPECT_EQ(ReadPage(kPages - 2), WithEcc(std::vector<u8>(kPageSize, 0xFF)));
	}

	TEST_F(Dev9FlashTest, EraseClearsTheWholeBlock)
	{
		Command(0x60);
		// Page 17: block 1.
		DEV9write32(kAddr, 17);
		Command(0xD0);
		const std::vector<u8> erased = WithEcc(std::vector<u8>(kPageSize, 0xFF));
		for (u32 page = 16; page < 32; page++)
			ASSERT_EQ(ReadPage(page), erased) << page;
		EXPECT_EQ(ReadPage(15), WithEcc(Page(15)));
		EXPECT_EQ(ReadPage(32), WithEcc(Page(32)));
	}

	TEST_F(Dev9FlashTest, AccessesAtTheBufferEndWrapInsideIt)
	{
		const std::vector<u8> page0 = WithEcc(Page(0));
		Command(0x00);
		PageAddress(0);
		for (u32 i = 0; i < 131; i++)
			DEV9read32(kData);
		DEV9read16(kData);
		// From 526: the last two spare bytes, then the buffer's first two; then the next page.
		EXPECT_EQ(DEV9read32(kData), static_cast<u32>(page0[0]) << 16 | static_cast<u32>(page0[1]) << 24);
		EXPECT_EQ(DEV9read16(kData), FileByte(1, 2) | (FileByte(1, 3) << 8));

		std::vector<u8> bytes(kPageSize, 0x11);
		Command(0x80);
		PageAddress(7);
		for (u32 i = 0; i < 526; i += 2)
			DEV9write16(kData, 0x1111);
		DEV9write32(kData, 0x44332211);
		Command(0x10);
		bytes[0] = 0x33;
		bytes[1] = 0x44;
		EXPECT_EQ(ReadPage(7), WithEcc(bytes));
	}
} // namespace
