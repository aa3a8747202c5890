// The identify block the disk sends for its size, transfer modes and features, with its checksum,
// and the SMART command's sub-commands and signature check.
#include "tests/wexlo/emu/DEV9/ata_fixture.h"

#include <string>

using namespace quorel::testing;

namespace
{
	// Reads without polling, so the block must be ready as soon as the command is written. Each
	// read takes the next word, and 256 of them empty the block.
	std::vector<u16> Identify(AtaTest& t)
	{
		t.Command(0xEC);
		std::vector<u16> words;
		for (int i = 0; i < 256; i++)
			words.push_back(t.Reg(AtaReg::Data));
		return words;
	}

	// Adds all 512 bytes modulo 256. The checksum byte in the block is chosen to bring this to 0.
	u8 ByteSum(const std::vector<u16>& words)
	{
		u8 sum = 0;
		for (const u16 w : words)
			sum = static_cast<u8>(sum + (w & 0xFF) + (w >> 8));
		return sum;
	}

	// The count is in words, two characters each, low byte first: 0x4241 gives "AB".
	std::string Text(const std::vector<u16>& words, int first, int count)
	{
		std::string text;
		for (int i = first; i < first + count; i++)
		{
			text.push_back(static_cast<char>(words[i] & 0xFF));
			text.push_back(static_cast<char>(words[i] >> 8));
		}
		return text;
	}

	// The lowest word comes first in the block, so the loop starts from the last one. Words 0x0000
	// and 0x0280 give 0x02800000, which is 41943040. Four words are the most that fit.
	u64 Words(const std::vector<u16>& words, int first, int count)
	{
		u64 value = 0;
		for (int i = count - 1; i >= 0; i--)
			value = value << 16 | words[first + i];
		return value;
	}

	class Ata20GiBTest : public AtaTest
	{
	protected:
		// 20 GiB is 41943040 sectors of 512 bytes, well below the 2^28 that 28-bit addressing
		// reaches.
		Ata20GiBTest()
			: AtaTest(20ull << 30)
		{
		}
	};

	TEST_F(Ata20GiBTest, TheBlockDescribesA28BitDisk)
	{
		if (!imageMade)
			GTEST_SKIP() << "no sparse image of 20 GiB here";
		const std::vector<u16> w = Identify(*this);
		EXPECT_EQ(ByteSum(w), 0);
		EXPECT_EQ(Words(w, 60, 2), 41943040u);
		EXPECT_EQ(w[1], 16383);
		EXPECT_EQ(w[54], 16383);
		EXPECT_EQ(w[55], 16);
		EXPECT_EQ(w[56], 63);
		// The capacity in the cylinder, head and sector geometry above: 16383 * 16 * 63.
		EXPECT_EQ(Words(w, 57, 2), 16514064u);
		EXPECT_EQ(w[83], 0x7000);
		EXPECT_EQ(w[86], 0x3000);
		// The 48-bit sector count stays zero on a disk that does not offer 48-bit commands.
		EXPECT_EQ(Words(w, 100, 4), 0u);
		EXPECT_EQ(Text(w, 10, 10), "WEXLO-DEV9-ATA-HDD  ");
		EXPECT_EQ(Text(w, 23, 4), "FIRM100 ");
		EXPECT_EQ(Text(w, 27, 20), "WEXLO-DEV9-ATA-HDD" + std::string(22, ' '));
		EXPECT_EQ(w[85], 0x4021) << "SMART and the write cache on";
		EXPECT_EQ(w[63], 0x0407) << "MDMA mode 2";
		EXPECT_EQ(w[88], 0x007F);
		EXPECT_EQ(w[51], 0x0400) << "PIO mode 4";
		EXPECT_EQ(w[59], 0x0180);
		EXPECT_EQ(w[93], 0x400B);

		// UDMA mode 4 replaces MDMA; the write cache switched off leaves word 85.
		SetReg(AtaReg::Error, 0x03);
		// 0x40 stands for Ultra DMA and the low bits for the mode, so 0x44 selects mode 4.
		SetReg(AtaReg::Nsector, 0x44);
		Command(0xEF);
		EXPECT_EQ(Status() & kERR, 0);
		SetReg(AtaReg::Error, 0x82);
		Command(0xEF);
		ASSERT_TRUE(ServiceUntilIdle());
		const std::vector<u16> after = Identify(*this);
		EXPECT_EQ(ByteSum(after), 0);
		// The low byte still lists modes 0 to 6 as supported; bit 12 marks mode 4 as selected.
		// Word 63 loses its selected bit in turn, from 0x0407 to 0x0007.
		EXPECT_EQ(after[88], 0x107F);
		EXPECT_EQ(after[63], 0x0007);
		// Bit 5, the write cache, is gone from 0x4021, while bit 0 for SMART stays.
		EXPECT_EQ(after[85], 0x4001);
	}

	class AtaLargeIdentifyTest : public AtaTest
	{
	protected:
		// Just past 2^28 sectors, so the last ones need a 48-bit address.
		static constexpr u64 kSectors = 0x10000000ull + 0x1234;
		AtaLargeIdentifyTest()
			: AtaTest(kSectors * 512)
		{
		}
	};

	TEST_F(AtaLargeIdentifyTest, TheBlockDescribesA48BitDisk)
	{
		if (!imageMade)
			GTEST_SKIP() << "no sparse image of 128 GiB here";
		const std::vector<u16> w = Identify(*this);
		EXPECT_EQ(ByteSum(w), 0);
		// Bit 10, here and in word 86, is the 48-bit feature that the 20 GiB disk leaves clear.
		EXPECT_EQ(w[83], 0x7400);
		EXPECT_EQ(w[86], 0x3400);
		EXPECT_EQ(Words(w, 100, 4), kSectors);
		EXPECT_EQ(Words(w, 60, 2), 0x0FFFFFFFu) << "28-bit commands reach no further";
	}

	using AtaSmartTest = AtaTest;

	TEST_F(AtaSmartTest, SubCommandsAndTheSignature)
	{
		struct Case
		{
			const char* name;
			u8 feature;
			u8 lbaLow;
			u8 lbaMid;
			u8 lbaHigh;
			bool aborts;
		};
		// The order matters, because the disk keeps its SMART state from one case to the next:
		// "disable" makes the following status request abort, and "enable" makes the last one
		// succeed.
		const Case cases[] = {
			{"a wrong signature", 0xDA, 0, 0x4F, 0xC3, true},
			{"return status", 0xDA, 0, 0x4F, 0xC2, false},
			{"read data", 0xD0, 0, 0x4F, 0xC2, true},
			{"read thresholds", 0xD1, 0, 0x4F, 0xC2, true},
			{"read log", 0xD5, 0, 0x4F, 0xC2, true},
			{"autosave off", 0xD2, 0x00, 0x4F, 0xC2, false},
			{"autosave on", 0xD2, 0xF1, 0x4F, 0xC2, false},
			{"autosave with another value", 0xD2, 0x01, 0x4F, 0xC2, true},
			{"save attributes", 0xD3, 0, 0x4F, 0xC2, false},
			{"off-line routine", 0xD4, 0x00, 0x4F, 0xC2, false},
			{"captive self-test", 0xD4, 0x81, 0x4F, 0xC2, false},
			{"abort self-test", 0xD4, 0x7F, 0x4F, 0xC2, false},
			{"unknown self-test", 0xD4, 0x03, 0x4F, 0xC2, true},
			{"unknown sub-command", 0xEE, 0, 0x4F, 0xC2, true},
			{"disable", 0xD9, 0, 0x4F, 0xC2, false},
			{"return status while disabled", 0xDA, 0, 0x4F, 0xC2, true},
			{"enable", 0xD8, 0, 0x4F, 0xC2, false},
			{"return status once enabled", 0xDA, 0, 0x4F, 0xC2, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Writing the Error address sets the feature register, which holds the sub-command;
			// reading it back below gives the error bits.
			SetReg(AtaReg::Error, c.feature);
			SetReg(AtaReg::Sector, c.lbaLow);
			SetReg(AtaReg::Lcyl, c.lbaMid);
			SetReg(AtaReg::Hcyl, c.lbaHigh);
			Command(0xB0);
			// Checked before Status(), which clears it. Aborted commands raise the interrupt too.
			EXPECT_TRUE(AtaInterrupt());
			EXPECT_EQ(Status() & (kBSY | kERR), c.aborts ? kERR : 0);
			EXPECT_EQ(Reg(AtaReg::Error), c.aborts ? kABRT : 0);
		}
		// SMART off shows in the identify block.
		SetReg(AtaReg::Error, 0xD9);
		Command(0xB0);
		EXPECT_EQ(Identify(*this)[85] & 0x0001, 0);
	}
} // namespace
