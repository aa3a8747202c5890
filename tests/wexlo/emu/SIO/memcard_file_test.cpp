// The card files: making new cards, the working copy of raw images with its ECC, the flash write
// rule, erase, the size answer by size class, the change checksum and the saved-to-storage notice.
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/SIO/sio_fixture.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/osd/HostOSD.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace sio_test
{
	namespace
	{
		using ::testing::HasSubstr;
		namespace fs = std::filesystem;

		// Repeatable pseudo-random bytes from a 32-bit xorshift, one step a byte. A state of zero
		// would yield nothing but zeros, and the added 1 keeps a seed of 0 from starting there.
		Bytes Pattern(size_t size, u32 seed)
		{
			Bytes b(size);
			u32 x = seed * 2654435761u + 1;
			for (u8& v : b)
			{
				x ^= x << 13;
				x ^= x >> 17;
				x ^= x << 5;
				v = static_cast<u8>(x);
			}
			return b;
		}

		// The ECC of a 128-byte quarter as the card's format defines it, written out bit by bit.
		void ReferenceEcc(const u8* d, u8 out[3])
		{
			static const u8 column[8] = {0x07, 0x16, 0x25, 0x34, 0x43, 0x52, 0x61, 0x70};
			// These are also the results for a quarter of zeros, since nothing below changes them
			// without a set bit.
			u8 c = 0x77, l0 = 0x7F, l1 = 0x7F;
			for (int i = 0; i < 128; i++)
			{
				int bits = 0;
				for (int n = 0; n < 8; n++)
				{
					if ((d[i] >> n) & 1)
					{
						c ^= column[n];
						bits++;
					}
				}
				// Only bytes with an odd number of set bits count towards the two line bytes. A
				// lone 0x01 at index 0 gives 0x70, 0x80 and 0x7F.
				if (bits % 2)
				{
					// The inversion flips the top bit for each odd byte, so it ends up set when
					// their number is odd. The other line byte never gains it, as i stays below
					// 128.
					l0 = static_cast<u8>(~(l0 ^ i));
					l1 = static_cast<u8>(l1 ^ i);
				}
			}
			out[0] = c;
			out[1] = l0;
			out[2] = l1;
		}

		// The xor of the 64-bit words in the first `end` bytes. A tail shorter than eight bytes is
		// left out, and memcpy reads each word without relying on alignment.
		u64 WordXor(const Bytes& b, size_t end)
		{
			u64 x = 0;
			for (size_t i = 0; i + 8 <= end; i += 8)
			{
				u64 w;
				std::memcpy(&w, b.data() + i, 8);
				x ^= w;
			}
			return x;
		}

		class MemcardFileTest : public SioTest
		{
		};

		TEST_F(MemcardFileTest, ARawImageIsServedWithEccSparesAndWrittenBackByteForByte)
		{
			const Bytes raw = Pattern(64 * 512, 1);
			UseCard(0, "Card.bin", raw);
			OpenCards();
			const Bytes copy = readFile(CardPath("Card.binx"));
			ASSERT_EQ(copy.size(), 64u * 528u);
			// Guards the test itself: without a page whose L0 byte has its top bit set, an ECC
			// that dropped this bit would pass unnoticed.
			bool top_bit_seen = false;
			for (size_t page = 0; page < 64; page++)
			{
				SCOPED_TRACE(page);
				ASSERT_TRUE(std::equal(raw.begin() + page * 512, raw.begin() + page * 512 + 512, copy.begin() + page * 528));
				// Four quarters of three bytes fill the first 12 bytes of the spare area. The last
				// four have to stay zero.
				Bytes spare(16, 0);
				for (int q = 0; q < 4; q++)
					ReferenceEcc(raw.data() + page * 512 + q * 128, spare.data() + q * 3);
				top_bit_seen |= (spare[1] & 0x80) != 0;
				ASSERT_EQ(Bytes(copy.begin() + page * 528 + 512, copy.begin() + page * 528 + 528), spare);
			}
			EXPECT_TRUE(top_bit_seen) << "the pattern must show that the L0 byte keeps its top bit";

			CloseCards();
			EXPECT_EQ(readFile(CardPath("Card.bin")), raw);
			EXPECT_FALSE(fs::exists(CardPath("Card.binx")));
		}

		// A session that ends without closing its cards leaves the raw image's working copy behind, with
		// the saves made since the image was last written.
		TEST_F(MemcardFileTest, AWorkingCopyLeftBehindIsWrittenBackAndACutShortOneIsDropped)
		{
			const Bytes old_raw = Pattern(64 * 512, 1);
			const Bytes saved = Pattern(64 * 512, 2);
			// Pages of 528 bytes with the spare areas left at zero. Only the 512 data bytes of
			// each page go back to the raw image.
			Bytes left(64 * 528, 0);
			for (size_t page = 0; page < 64; page++)
				std::copy_n(saved.begin() + page * 512, 512, left.begin() + page * 528);

			struct Case
			{
				const char* what;
				size_t copy_bytes;
				const Bytes* expected;
			};
			// A whole copy has 64 × 528 bytes. The second case has only ten pages, and that size
			// shows it to be incomplete, so the raw image wins.
			const Case cases[] = {
				{"a whole working copy holds the last saves", left.size(), &saved},
				{"a copy cut short while it was being made", 10 * 528, &old_raw},
			};
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.what);
				UseCard(0, "Card.bin", old_raw);
				{
					std::FILE* fp = std::fopen(CardPath("Card.binx").c_str(), "wb");
					ASSERT_NE(fp, nullptr);
					ASSERT_EQ(std::fwrite(left.data(), 1, c.copy_bytes, fp), c.copy_bytes);
					std::fclose(fp);
				}
				OpenCards();
				Bytes page(512);
				// Card addresses count 528 bytes a page, so page 3 starts at 1584 here but at 1536
				// in the raw image.
				ASSERT_TRUE(FileMcd_Read(0, 0, page.data(), 3 * 528, 512));
				EXPECT_TRUE(std::equal(page.begin(), page.end(), c.expected->begin() + 3 * 512));
				CloseCards();
				EXPECT_EQ(readFile(CardPath("Card.bin")), *c.expected);
				EXPECT_FALSE(fs::exists(CardPath("Card.binx")));
				EXPECT_FALSE(fs::exists(CardPath("Card.bin.new")));
			}
		}

		TEST_F(MemcardFileTest, NewCardsAreMadeBlankInTheirFormat)
		{
			// Neither card is given contents, so opening them has to make the files.
			UseCard(0, "New.ps2");
			UseCard(1, "New.bin");
			OpenCards();
			EXPECT_TRUE(FileMcd_IsPresent(0, 0));
			EXPECT_TRUE(FileMcd_IsPresent(1, 0));
			EXPECT_EQ(readFile(CardPath("New.ps2")), Bytes(kCardBytes, 0xFF));
			// A raw image has no spare areas: 16384 pages of 512 bytes.
			EXPECT_EQ(fs::file_size(CardPath("New.bin")), 8388608u);
			EXPECT_EQ(fs::file_size(CardPath("New.binx")), 16384u * 528u);
			McdSizeInfo info{};
			FileMcd_GetSizeInfo(1, 0, &info);
			EXPECT_EQ(info.McdSizeInSectors, 0x4000u);
			CloseCards();
			EXPECT_EQ(readFile(CardPath("New.bin")), Bytes(8388608, 0xFF));
		}

		TEST_F(MemcardFileTest, TheSizeAnswerFollowsTheFileSize)
		{
			struct Case
			{
				u64 bytes;
				u32 sectors;
				u8 xor_byte;
			};
			// Sectors are the file size divided by 528, so 0x1080000 gives 0x8000. The checksum is
			// 0x12 from the two fixed sizes, xored with the bytes of the sector count: 0x12 ^ 0x80
			// is 0x92.
			const Case cases[] = {
				{0x840000, 0x4000, 0x52},
				{0x1080000, 0x8000, 0x92},
				{0x2100000, 0x10000, 0x13},
				{0x4200000, 0x20000, 0x10},
			};
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.bytes);
				{
					std::FILE* fp = std::fopen(CardPath("Size.ps2").c_str(), "wb");
					std::fclose(fp);
				}
				fs::resize_file(CardPath("Size.ps2"), c.bytes); // sparse
				UseCard(0, "Size.ps2");
				OpenCards();
				McdSizeInfo info{};
				FileMcd_GetSizeInfo(0, 0, &info);
				EXPECT_EQ(info.SectorSize, 512);
				EXPECT_EQ(info.EraseBlockSizeInSectors, 16);
				EXPECT_EQ(info.McdSizeInSectors, c.sectors);
				EXPECT_EQ(info.Xor, c.xor_byte);
				CloseCards();
			}
			// A file slot whose file is not open.
			McdSizeInfo info{};
			// With the file closed there is no size to go by, and the answer is that of an 8 MB
			// card.
			FileMcd_GetSizeInfo(0, 0, &info);
			EXPECT_EQ(info.McdSizeInSectors, 0x4000u);
			EXPECT_EQ(info.Xor, 0x52);
		}

		TEST_F(MemcardFileTest, OnlyFileSlotsAreServed)
		{
			UseCard(0, "Card.ps2", Bytes(kCardBytes, 0x00));
			// A file of full card size under this name, so the slot can be absent only because of
			// its type.
			writeFile(CardPath("Folder.ps2"), Bytes(kCardBytes, 0x00));
			EmuConfig.Mcd[1] = {"Folder.ps2", true, MemoryCardType_Folder};
			EmuConfig.Mcd[2] = {"Card.ps2", true, MemoryCardType_File}; // behind a multitap that is off
			OpenCards();
			EXPECT_TRUE(FileMcd_IsPresent(0, 0));
			EXPECT_FALSE(FileMcd_IsPresent(1, 0));
			EXPECT_FALSE(FileMcd_IsPresent(0, 1));
			// Starts as ones, so the zeros expected at the end must have been written by the read.
			// EmuConfig slot 3 is port 0's slot 2 in these calls.
			u8 buf[4] = {1, 1, 1, 1};
			// A folder slot is the folder cards' to answer, and that one is closed.
			EXPECT_TRUE(FileMcd_Read(1, 0, buf, 0, 4));
			EXPECT_EQ(FileMcd_GetCRC(1, 0), 0u);
			// A file slot with no file: reads give zeros and succeed.
			EmuConfig.Mcd[3] = {"None.ps2", true, MemoryCardType_File};
			EXPECT_TRUE(FileMcd_Read(0, 2, buf, 0, 4));
			EXPECT_THAT(buf, ::testing::Each(0));
		}

		TEST_F(MemcardFileTest, WritesOnlyClearBitsAndWarnPerRaisedByte)
		{
			UseCard(0, "Card.ps2", Bytes(kCardBytes, 0x0F));
			const auto child = quorel::testing::RunWithLog(
				[this]
				{
					OpenCards();
					// Flash keeps the AND of old and new. Over 0x0F the bytes become 0x0F, 0x00,
					// 0x0F and 0x03. Only 0xFF and 0xF3 try to raise bits, hence two warnings.
					const u8 data[4] = {0xFF, 0x00, 0x0F, 0xF3};
					// 1056 is the start of page 2, or 0x420. Both warnings name this address, the
					// start of the write, and not that of the byte concerned.
					const bool ok = FileMcd_Save(0, 0, data, 1056, 4);
					CloseCards();
					return ok ? 0 : 1;
				});
			EXPECT_EQ(child.exitCode, 0) << child.output;
			size_t warnings = 0;
			for (size_t at = 0; (at = child.output.find("writing to uncleared data. (0) [00000420]", at)) != std::string::npos;
				 at++)
				warnings++;
			EXPECT_EQ(warnings, 2u) << child.output;
			const Bytes card = readFile(CardPath("Card.ps2"));
			EXPECT_EQ(Bytes(card.begin() + 1056, card.begin() + 1060), (Bytes{0x0F, 0x00, 0x0F, 0x03}));
		}

		TEST_F(MemcardFileTest, TheChangeChecksumFollowsTheContentAndNeverEntersTheCard)
		{
			Bytes content = Pattern(kCardBytes, 2);
			UseCard(0, "A.ps2", content);
			UseCard(1, "B.ps2", content);
			OpenCards();
			const u64 initial = FileMcd_GetCRC(0, 0);
			EXPECT_EQ(initial, WordXor(content, content.size()));
			EXPECT_EQ(FileMcd_GetCRC(1, 0), initial) << "equal contents, equal checksums";

			// A write into page 1 (the old checksum's place), a write across words, an erase.
			const u8 zeros[13] = {};
			ASSERT_TRUE(FileMcd_Save(0, 0, zeros, 528, 8));
			// Bytes 5003 to 5015 cover the end of one 64-bit word and the whole of the next, so
			// the checksum must handle a start inside a word.
			ASSERT_TRUE(FileMcd_Save(0, 0, zeros, 5003, 13));
			// An erase block is 16 pages of 528 bytes, 8448 in all. The address lies five bytes
			// into the fourth block.
			ASSERT_TRUE(FileMcd_EraseBlock(0, 0, 8448 * 3 + 5));
			const u64 changed = FileMcd_GetCRC(0, 0);
			EXPECT_NE(changed, initial);
			CloseCards();

			const Bytes after = readFile(CardPath("A.ps2"));
			// The sum kept up through the writes and the erase has to equal one computed afresh
			// from the closed file.
			EXPECT_EQ(changed, WordXor(after, after.size()));
			for (size_t i = 528; i < 536; i++)
				EXPECT_EQ(after[i], 0x00) << "closing left page 1 as written";
			OpenCards();
			EXPECT_EQ(FileMcd_GetCRC(0, 0), changed) << "reopening finds the same checksum";
			EXPECT_EQ(FileMcd_GetCRC(1, 0), initial);
		}

		TEST_F(MemcardFileTest, APs1CardChecksumCoversThreeWholeChunks)
		{
			Bytes content = Pattern(kPs1CardBytes, 3);
			UseCard(0, "Card.mcd", content);
			OpenCards();
			EXPECT_TRUE(FileMcd_IsPSX(0, 0));
			const u64 crc = FileMcd_GetCRC(0, 0);
			// A chunk is 64 × 528 bytes. Three of them end at 101376, and a fourth would run past
			// the 131072 bytes of the card.
			EXPECT_EQ(crc, WordXor(content, 3 * 33792));
			// Shows that the uncovered tail would change the sum, so the match above is no
			// accident of the pattern.
			EXPECT_NE(crc, WordXor(content, content.size()));
			// Past the third chunk nothing counts.
			const u8 b = 0x5A;
			ASSERT_TRUE(FileMcd_Save(0, 0, &b, 3 * 33792 + 10, 1));
			EXPECT_EQ(FileMcd_GetCRC(0, 0), crc);
			ASSERT_TRUE(FileMcd_Save(0, 0, &b, 10, 1));
			EXPECT_NE(FileMcd_GetCRC(0, 0), crc);
			CloseCards();
			const Bytes after = readFile(CardPath("Card.mcd"));
			EXPECT_EQ(after[10], 0x5A) << "a PS1 card is written as sent";
			EXPECT_EQ(after[3 * 33792 + 10], 0x5A);
		}

		u64 s_now_us = 0;

		TEST_F(MemcardFileTest, TheSavedNoticeShowsAtMostOnceInFiveSeconds)
		{
			UseCard(0, "Card.ps2");
			OpenCards();
			FileMcd_Internal::SetClockForTest([] { return s_now_us; });
			const u8 b = 0;
			// Sets the clock, empties the message list and saves one byte, so the result holds
			// only what that save has shown.
			auto notices = [&](u64 at_us)
			{
				s_now_us = at_us;
				Host::ClearOSDMessages();
				EXPECT_TRUE(FileMcd_Save(0, 0, &b, 0, 1));
				return Host::GetOSDMessages();
			};
			// Far from the notice clock's start, so the first save shows one.
			const u64 t0 = 1'000'000'000;
			const auto first = notices(t0);
			ASSERT_EQ(first.size(), 1u);
			EXPECT_EQ(first[0].key, "MemoryCardSave0");
			EXPECT_THAT(first[0].text, HasSubstr("Memory Card 'Card.ps2' was saved to storage."));
			EXPECT_TRUE(notices(t0 + 4'000'000).empty());
			// Six seconds after the first notice, but only two after the silent save, which
			// therefore did not restart the wait.
			EXPECT_EQ(notices(t0 + 6'000'000).size(), 1u);
			// Four seconds after the second notice, though ten after the first.
			EXPECT_TRUE(notices(t0 + 10'000'000).empty()) << "five seconds since the last notice";
		}

		TEST_F(MemcardFileTest, TheFormattedTest)
		{
			struct Case
			{
				const char* head;
				bool formatted;
			};
			// The match needs the whole signature but not the version behind it. One letter
			// missing, as in the third case, is enough to fail.
			const Case cases[] = {
				{"Sony PS2 Memory Card Format 1.2.0.0", true},
				{"MC", true},
				{"Sony PS2 Memory Card Forma", false},
				{"M", false},
				{"", false},
			};
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.head);
				writeFile(CardPath("f"), Bytes(c.head, c.head + std::strlen(c.head)));
				std::FILE* fp = std::fopen(CardPath("f").c_str(), "rb");
				ASSERT_NE(fp, nullptr);
				// Moves off the beginning, so the test must find the head by itself and then put
				// the position back.
				std::fseek(fp, 1, SEEK_SET);
				EXPECT_EQ(FileMcd_IsMemoryCardFormatted(fp), c.formatted);
				EXPECT_EQ(std::ftell(fp), 1) << "the position is kept";
				std::fclose(fp);
			}
		}
	} // namespace
} // namespace sio_test
