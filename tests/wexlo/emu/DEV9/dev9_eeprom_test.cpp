// The EEPROM image in "eeprom.dat": words read and written by bit-banging its lines reach the file
// through the shared mapping; a short file is never mapped and the built-in image serves.
#include "tests/wexlo/emu/DEV9/dev9_fixture.h"

#include <vector>

using quorel::testing::Dev9Test;
using quorel::testing::EepromBit;
using quorel::testing::EepromCommand;

namespace
{
	u16 EepromReadWord(u8 address)
	{
		EepromCommand(2, address);
		DEV9read16(Dev9Reg::PioData);
		u16 word = 0;
		for (int i = 0; i < 16; i++)
			word = static_cast<u16>((word << 1) | ((DEV9read16(Dev9Reg::PioData) & 0x10) ? 1 : 0));
		return word;
	}

	// The dummy bit, then each bit in bit 15 of the data write.
	void EepromWriteWords(u8 address, std::initializer_list<u16> words)
	{
		EepromCommand(1, address);
		DEV9write16(Dev9Reg::PioData, 0xC0);
		for (const u16 word : words)
			for (int i = 15; i >= 0; i--)
				DEV9write16(Dev9Reg::PioData, static_cast<u16>(0xC0 | (((word >> i) & 1) ? 0x8000 : 0)));
	}

	std::vector<u8> Pattern(size_t size)
	{
		std::vector<u8> bytes(size);
		for (size_t i = 0; i < size; i++)
			bytes[i] = static_cast<u8>(0xA0 + i);
		return bytes;
	}

	class Dev9EepromFileTest : public Dev9Test
	{
	protected:
		void PrepareFiles() override { quorel::testing::writeFile(tmp / "eeprom.dat", Pattern(64)); }
	};

	TEST_F(Dev9EepromFileTest, WordsReachTheFileThroughTheMapping)
	{
		EXPECT_EQ(EepromReadWord(0), 0xA1A0);
		EXPECT_EQ(EepromReadWord(31), 0xDFDE);

		EepromWriteWords(7, {0xBEEF, 0x1234});
		EXPECT_EQ(EepromReadWord(7), 0xBEEF);
		// Addresses past word 31 and a sequential write past it wrap inside the image.
		EepromWriteWords(32 + 31, {0x5A5A, 0xC3C3});
		DEV9shutdown();

		std::vector<u8> expected = Pattern(64);
		expected[14] = 0xEF;
		expected[15] = 0xBE;
		expected[16] = 0x34;
		expected[17] = 0x12;
		expected[62] = 0x5A;
		expected[63] = 0x5A;
		expected[0] = 0xC3;
		expected[1] = 0xC3;
		EXPECT_EQ(quorel::testing::readFile(tmp / "eeprom.dat"), expected);
		DEV9init();
	}

	class Dev9EepromShortFileTest : public Dev9Test
	{
	protected:
		void PrepareFiles() override { quorel::testing::writeFile(tmp / "eeprom.dat", Pattern(40)); }
	};

	TEST_F(Dev9EepromShortFileTest, ShortFileLeavesTheBuiltInImage)
	{
		EXPECT_EQ(EepromReadWord(0), 0x6D76);
		EXPECT_EQ(EepromReadWord(3), 0x0207);
		// Words past the file's end read from the built-in image, not past the file.
		EXPECT_EQ(EepromReadWord(24), 0x0010);
		DEV9shutdown();
		EXPECT_EQ(quorel::testing::readFile(tmp / "eeprom.dat"), Pattern(40));
		DEV9init();
	}

	TEST_F(Dev9Test, MissingFileLeavesTheBuiltInImage)
	{
		EXPECT_EQ(EepromReadWord(1), 0x6361);
		EXPECT_EQ(EepromReadWord(16), 0x1000);
	}
} // namespace
