// The memory-card commands end to end: command bytes into the SIO2 controller, the answers read back,
// and the card file's bytes afterwards. PS2 commands on an 8 MiB card file, the PS1 protocol on a
// 128 KiB card file.
#include "tests/wexlo/emu/SIO/sio_fixture.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardProtocol.h"
#include "wexlo/emu/SIO/Sio.h"

#include <gmock/gmock.h>

namespace sio_test
{
	namespace
	{
		using ::testing::ElementsAreArray;

		// Every byte different from its neighbours, none of them 0xFF-only patterns.
		const Bytes& Pattern(size_t size)
		{
			// Each size is built once and kept, so the tests share the same buffers and must copy
			// before changing them. Sizes other than the PS1 card's use the ps2 buffer, and asking
			// for a different one would rebuild it.
			static Bytes ps2, ps1;
			Bytes& b = size == kPs1CardBytes ? ps1 : ps2;
			if (b.size() != size)
			{
				b.resize(size);
				// Adding i >> 9 shifts the sequence every 512 bytes, so data read from a wrong
				// page shows up. Byte 2640 is 18480 + 5 + 1, or 0x36 after the cast.
				for (size_t i = 0; i < size; i++)
					b[i] = static_cast<u8>(i * 7 + (i >> 9) + 1);
			}
			return b;
		}

		Bytes Cat(std::initializer_list<Bytes> parts)
		{
			Bytes out;
			for (const Bytes& p : parts)
				out.insert(out.end(), p.begin(), p.end());
			return out;
		}

		u8 Xor(const Bytes& b)
		{
			u8 x = 0;
			for (u8 v : b)
				x ^= v;
			return x;
		}

		// The checksum is the XOR of the four address bytes unless one is passed; it is an int so
		// that -1 can mean "compute it" and 0 to 0xFF stay usable. Sector 5 gives 81 21 05 00 00
		// 00 05 00 00.
		Bytes SetSector(u32 sector, int checksum = -1)
		{
			const Bytes a = {static_cast<u8>(sector), static_cast<u8>(sector >> 8), static_cast<u8>(sector >> 16),
				static_cast<u8>(sector >> 24)};
			return Cat({{0x81, 0x21}, a, {checksum < 0 ? Xor(a) : static_cast<u8>(checksum), 0x00, 0x00}});
		}

		// The length travels in one byte, so data can hold at most 255 bytes. The three trailing
		// zeros clock out the rest of the answer, with the checksum and the terminator at its end.
		Bytes WriteCmd(const Bytes& data)
		{
			return Cat({{0x81, 0x42, static_cast<u8>(data.size())}, data, {0x00, 0x00, 0x00}});
		}

		// The answer is n + 6 bytes long: four before the data, then the data, its XOR and the
		// terminator.
		Bytes ReadCmd(u8 n)
		{
			return Cat({{0x81, 0x43, n}, Bytes(size_t{n} + 3, 0x00)});
		}

		class MemcardProtocolTest : public SioTest
		{
		protected:
			void InsertPs2()
			{
				UseCard(0, "Card.ps2", Pattern(kCardBytes));
				OpenCards();
			}
			void InsertPs1()
			{
				UseCard(0, "Card.mcd", Pattern(kPs1CardBytes));
				OpenCards();
			}
			// Reads the file from disk at each call, so the tests compare what was really stored.
			Bytes Card() { return readFile(CardPath(EmuConfig.Mcd[0].Filename)); }
		};

		// The answers of the PS2 commands, byte for byte.
		TEST_F(MemcardProtocolTest, Ps2CommandsAnswerTheirLayout)
		{
			InsertPs2();
			// Sector 5 starts at 5 * 528 = 2640, since the card file holds the spare bytes as
			// well.
			const Bytes at5(Pattern(kCardBytes).begin() + 2640, Pattern(kCardBytes).begin() + 2640 + 16);
			struct Case
			{
				const char* what;
				Bytes command;
				Bytes answer;
			};
			// The order matters, as the cases share one card: the read depends on the sector set
			// before it, and the terminator 0xAA set midway ends the answers that follow.
			const Case cases[] = {
				{"probe", {0x81, 0x11, 0x00, 0x00}, {0x00, 0x00, 0x2B, 0x55}},
				{"read/write end", {0x81, 0x81, 0x00, 0x00}, {0x00, 0x00, 0x2B, 0x55}},
				{"set sector 5", SetSector(5), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2B, 0x55}},
				// 512-byte sectors, 16 per erase block, 0x4000 sectors, 0x12 ^ 0x40.
				{"get specs", Cat({{0x81, 0x26}, Bytes(11, 0)}),
					{0x00, 0x00, 0x2B, 0x00, 0x02, 0x10, 0x00, 0x00, 0x40, 0x00, 0x00, 0x52, 0x55}},
				{"read 16 at sector 5", ReadCmd(16), Cat({{0x00, 0x00, 0x00, 0x2B}, at5, {Xor(at5), 0x55}})},
				{"set terminator", {0x81, 0x27, 0xAA, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x2B, 0xAA}},
				{"get terminator", {0x81, 0x28, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x2B, 0xAA, 0xAA}},
				{"probe after", {0x81, 0x11, 0x00, 0x00}, {0x00, 0x00, 0x2B, 0xAA}},
				{"write of nothing", WriteCmd({}), {0x00, 0x00, 0x00, 0x2B, 0x00, 0xAA}},
			};
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.what);
				EXPECT_THAT(Command(0, c.command), ElementsAreArray(c.answer));
			}
			// The read moved the offset on by its 16 bytes, and the write of nothing left it
			// there.
			EXPECT_EQ(mcds[0][0].byteOffset, 2640u + 16u);
			EXPECT_EQ(Card(), Pattern(kCardBytes)) << "nothing was written";
		}

		TEST_F(MemcardProtocolTest, WriteReadAndEraseChangeTheFileAsFlashDoes)
		{
			InsertPs2();
			const Bytes data = {0xFF, 0x00, 0x0F, 0xF0, 0x55, 0xAA, 0x12, 0x34};
			ASSERT_THAT(Command(0, SetSector(5)), ElementsAreArray({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2B, 0x55}));
			EXPECT_THAT(
				Command(0, WriteCmd(data)), ElementsAreArray(Cat({{0x00, 0x00, 0x00, 0x2B}, Bytes(8, 0), {Xor(data), 0x55}})));
			EXPECT_TRUE(MemcardBusy::IsBusy());

			// Writing only clears bits.
			Bytes expected = Pattern(kCardBytes);
			for (size_t i = 0; i < data.size(); i++)
				expected[2640 + i] &= data[i];
			EXPECT_EQ(Card(), expected);

			// The write advanced the offset by eight, so the sector is set again to read the same
			// bytes back.
			Command(0, SetSector(5));
			const Bytes merged(expected.begin() + 2640, expected.begin() + 2648);
			EXPECT_THAT(Command(0, ReadCmd(8)), ElementsAreArray(Cat({{0x00, 0x00, 0x00, 0x2B}, merged, {Xor(merged), 0x55}})));

			// An erase writes one block of 0xFF from the current offset, unaligned as it is.
			Command(0, SetSector(5));
			EXPECT_THAT(Command(0, {0x81, 0x82, 0x00, 0x00}), ElementsAreArray({0x00, 0x00, 0x2B, 0x55}));
			// 8448 is 16 pages of 528 bytes. Starting at page 5, the erased range runs through
			// page 20 and so crosses into the next block.
			std::fill(expected.begin() + 2640, expected.begin() + 2640 + 8448, 0xFF);
			EXPECT_EQ(Card(), expected);
		}

		TEST_F(MemcardProtocolTest, TheSameThroughTheDmaChannels)
		{
			InsertPs2();
			// Two commands in one queue, each one block of 0x20 bytes (8 words): set sector, read 16.
			Queue({Entry(0, 9), Entry(0, 22)});
			Bytes in(64, 0);
			// The commands are 9 and 22 bytes long, matching the queue entries, and each starts on
			// its own 32-byte block with zeros after it.
			const Bytes sector = SetSector(5), read = ReadCmd(16);
			std::copy(sector.begin(), sector.end(), in.begin());
			std::copy(read.begin(), read.end(), in.begin() + 32);
			std::copy(in.begin(), in.end(), iop.Ram() + 0x4000);
			Dma11(0x4000, (2u << 16) | 8);
			Dma12(0x8000, (2u << 16) | 8);
			const Bytes& card = Pattern(kCardBytes);
			const Bytes at5(card.begin() + 2640, card.begin() + 2656);
			// The answers are padded the same way: 9 bytes and 23 zeros, then 22 bytes and 10
			// zeros.
			const Bytes expected = Cat({{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2B, 0x55}, Bytes(23, 0),
				{0x00, 0x00, 0x00, 0x2B}, at5, {Xor(at5), 0x55}, Bytes(10, 0)});
			EXPECT_THAT(Bytes(iop.Ram() + 0x8000, iop.Ram() + 0x8040), ElementsAreArray(expected));
		}

		TEST_F(MemcardProtocolTest, ABadSectorChecksumIsUsedAllTheSame)
		{
			InsertPs2();
			// The right checksum for sector 3 would be 0x03. The mismatch is recorded in
			// sectorValid, yet the offset still moves to 1584.
			Command(0, SetSector(3, 0x99));
			EXPECT_FALSE(mcds[0][0].sectorValid);
			EXPECT_EQ(mcds[0][0].byteOffset, 3u * 528u);
		}

		// The guest's sector becomes a byte offset unchecked; the card file must never grow for it.
		TEST_F(MemcardProtocolTest, AccessesOutsideTheCardFileFailAndLeaveItAsItWas)
		{
			InsertPs2();
			// 0x4000 is the first sector past the end. 0x7FFFFFFF times 528 does not fit in 32
			// bits; cut to 32 bits it is 0xFFFFFDF0, which is still outside the card.
			for (u32 sector : {0x7FFFFFFFu, 0x4000u, 0x100000u})
			{
				SCOPED_TRACE(sector);
				Command(0, SetSector(sector));
				Command(0, WriteCmd({0x00, 0x00, 0x00, 0x00}));
				// Each access gets a fresh sector, so that none starts from an offset the one
				// before may have moved.
				Command(0, SetSector(sector));
				Command(0, {0x81, 0x82, 0x00, 0x00});
				Command(0, SetSector(sector));
				// A failed read keeps its usual shape: zeros for the data, 0x00 as their checksum,
				// then the terminator.
				EXPECT_THAT(
					Command(0, ReadCmd(4)), ElementsAreArray({0x00, 0x00, 0x00, 0x2B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x55}));
			}
			// The last page is still inside; the first byte past it is not.
			Command(0, SetSector(0x3FFF));
			const Bytes& card = Pattern(kCardBytes);
			const Bytes last(card.begin() + 0x3FFF * 528, card.begin() + 0x3FFF * 528 + 4);
			EXPECT_THAT(Command(0, ReadCmd(4)), ElementsAreArray(Cat({{0x00, 0x00, 0x00, 0x2B}, last, {Xor(last), 0x55}})));
			// Closing comes before the comparison, so whatever closing does to the file is covered
			// too.
			CloseCards();
			const Bytes after = Card();
			EXPECT_EQ(after.size(), kCardBytes);
			EXPECT_EQ(after, Pattern(kCardBytes));
		}

		TEST_F(MemcardProtocolTest, AnAbsentCardAnswersFfWhereItWouldAnswer)
		{
			struct Case
			{
				const char* what;
				Bytes command;
				Bytes answer;
			};
			const Case cases[] = {
				{"probe", {0x81, 0x11, 0x00, 0x00}, Bytes(6, 0xFF)},
				{"get terminator", {0x81, 0x28, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0x2B, 0x55, 0x55}},
				// The PS1 protocol answers 0xFF and never moves on.
				{"PS1 read", Cat({{0x81, 0x52}, Bytes(10, 0x00)}), Bytes(12, 0xFF)},
			};
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.what);
				EXPECT_THAT(Command(0, c.command), ElementsAreArray(c.answer));
			}
			// Twelve bytes were sent, but the position stayed at 2.
			EXPECT_EQ(g_MemoryCardProtocol.ps1Position, 2u);
		}

		TEST_F(MemcardProtocolTest, APs1CardAnswersPs2CommandsWithZeros)
		{
			InsertPs1();
			// Kept from before the commands, so the check below shows that set sector did not move
			// it.
			const u32 offset = mcds[0][0].byteOffset;
			EXPECT_THAT(Command(0, {0x81, 0x11, 0x00, 0x00}), ElementsAreArray(Bytes(4, 0)));
			EXPECT_THAT(Command(0, SetSector(5)), ElementsAreArray(Bytes(9, 0)));
			EXPECT_EQ(mcds[0][0].byteOffset, offset) << "the command did nothing";
			EXPECT_THAT(Command(0, WriteCmd({0x00, 0x00})), ElementsAreArray(Bytes(8, 0)));
			EXPECT_EQ(Card(), Pattern(kPs1CardBytes));
		}

		// 140 bytes in all: the answer has 10 bytes of header, 128 of data, the checksum and an
		// end byte.
		Bytes Ps1Read(u8 high, u8 low)
		{
			return Cat({{0x81, 0x52, 0x00, 0x00, high, low}, Bytes(134, 0x00)});
		}

		Bytes Ps1Write(u8 high, u8 low, const Bytes& data, u8 checksum)
		{
			return Cat({{0x81, 0x57, 0x00, 0x00, high, low}, data, {checksum, 0x00, 0x00, 0x00}});
		}

		TEST_F(MemcardProtocolTest, Ps1ReadSendsTheSectorWithItsChecksum)
		{
			InsertPs1();
			const Bytes& card = Pattern(kPs1CardBytes);
			const Bytes sector(card.begin() + 0x123 * 128, card.begin() + 0x124 * 128);
			// The checksum covers both address bytes as well as the data.
			const u8 checksum = static_cast<u8>(0x01 ^ 0x23 ^ Xor(sector));
			EXPECT_THAT(Command(0, Ps1Read(0x01, 0x23)),
				ElementsAreArray(Cat({{0x00, 0x00, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x01, 0x23}, sector, {checksum, 0x47}})));
			EXPECT_EQ(g_Sio0.stat & 0x80, 0u) << "the last byte drops the acknowledge";
		}

		TEST_F(MemcardProtocolTest, Ps1WriteSavesOnlyAValidSectorWithTheRightChecksum)
		{
			InsertPs1();
			Bytes data(128);
			for (size_t i = 0; i < data.size(); i++)
				data[i] = static_cast<u8>(0xC0 + i);
			// The data bytes cancel out to 0 under XOR, so the right checksum is 0x10 and the
			// wrong one below is 0x11.
			const u8 good = static_cast<u8>(0x00 ^ 0x10 ^ Xor(data));
			const Bytes head = {0x00, 0x00, 0x5A, 0x5D, 0x00, 0x00};
			struct Case
			{
				const char* what;
				u8 high, low, checksum, last;
				bool saved;
			};
			// A 128 KiB card has 1024 sectors of 128 bytes, so 0x400 is the first one outside; its
			// checksum is right, leaving the address as the only reason to refuse. The good case
			// comes last because each case is compared with an untouched pattern plus its own
			// change.
			const Case cases[] = {
				{"wrong checksum", 0x00, 0x10, static_cast<u8>(good ^ 1), 0x4E, false},
				{"sector 0x400", 0x04, 0x00, static_cast<u8>(0x04 ^ Xor(data)), 0xFF, false},
				{"good", 0x00, 0x10, good, 0x47, true},
			};
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.what);
				EXPECT_THAT(Command(0, Ps1Write(c.high, c.low, data, c.checksum)),
					ElementsAreArray(Cat({head, Bytes(129, 0x00), {0x5C, 0x5D, c.last}})));
				Bytes expected = Pattern(kPs1CardBytes);
				if (c.saved)
					std::copy(data.begin(), data.end(), expected.begin() + 0x10 * 128);
				EXPECT_EQ(Card(), expected);
			}
			EXPECT_TRUE(MemcardBusy::IsBusy());
		}

		TEST_F(MemcardProtocolTest, Ps1BytesPastTheEndOfACommandAreRefused)
		{
			InsertPs1();
			const Bytes answer = Command(0, Cat({Ps1Read(0, 1), Bytes(3, 0x00)}));
			// The read command takes 140 bytes, so its end byte is at index 139 and the three
			// extra bytes follow it.
			ASSERT_EQ(answer.size(), 143u);
			EXPECT_EQ(answer[139], 0x47);
			EXPECT_THAT(Bytes(answer.begin() + 140, answer.end()), ElementsAreArray(Bytes(3, 0xFF)));
		}
	} // namespace
} // namespace sio_test
