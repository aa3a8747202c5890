// The read-only memory view over the symbol-table reader's compiled executable: its loaded bytes read
// as the file holds them, reads that leave a segment's file bytes fail by the read contract, and no
// write ever lands.
#include "wexlo/debugger/DebugInterface.h"

#include "ccc/elf.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
	// A path that cannot be opened gives an empty vector, not an error, so failure shows only when
	// the caller parses the bytes. The stream buffer iterators keep whitespace bytes, which
	// formatted extraction would skip.
	std::vector<u8> ReadFile(const char* path)
	{
		std::ifstream in(path, std::ios::binary);
		return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
	}

	class ElfMemoryReaderTest : public ::testing::Test
	{
	protected:
		// A fatal assertion here also keeps the test body from running, so tests may use text and
		// text_segment unchecked.
		void SetUp() override
		{
			file = ReadFile(DEBUGGER_TOOLCHAIN_ELF);
			ccc::Result<ccc::ElfFile> parsed = ccc::ElfFile::parse(file);
			ASSERT_TRUE(parsed.success());
			elf = std::move(*parsed);
			// Looked up only after the move, so that the pointer refers to a section of the member
			// elf and not of the parse result.
			text = elf.lookup_section(".text");
			ASSERT_NE(text, nullptr);
			for (const ccc::ElfProgramHeader& segment : elf.segments)
			{
				// Type 1 is a loadable segment in the ELF format. The range is half-open and uses
				// p_filesz, not the size in memory, so .text must start at a byte that the file
				// holds.
				if (segment.p_type == 1 && segment.p_vaddr <= text->header.sh_addr &&
					text->header.sh_addr < segment.p_vaddr + segment.p_filesz)
					text_segment = segment;
			}
			// A matching segment cannot have zero file bytes, so zero means that the loop found
			// none.
			ASSERT_NE(text_segment.p_filesz, 0u);
		}

		template <typename T>
		T FileValue(u32 address) const
		{
			// With p_vaddr 0x100000 and p_offset 0x1000, address 0x100010 is read at file offset
			// 0x1010. The whole value must lie before SegmentEnd, as the index is not checked;
			// memcpy allows any alignment.
			T value;
			std::memcpy(&value, &file[address - text_segment.p_vaddr + text_segment.p_offset], sizeof(T));
			return value;
		}

		u32 SegmentEnd() const { return text_segment.p_vaddr + text_segment.p_filesz; }

		std::vector<u8> file;
		ccc::ElfFile elf;
		const ccc::ElfSection* text = nullptr;
		ccc::ElfProgramHeader text_segment{};
	};

	TEST_F(ElfMemoryReaderTest, ReadsTheFileBytesOfTheLoadedCode)
	{
		ElfMemoryReader reader(elf);
		for (u32 address = text->header.sh_addr; address < text->header.sh_addr + text->header.sh_size; address += 4)
		{
			bool valid = false;
			ASSERT_EQ(reader.Read32(address, &valid), FileValue<u32>(address)) << std::hex << address;
			ASSERT_TRUE(valid);
		}

		// The offsets below suit each width: +1 for a byte, +2 for a halfword, so narrow reads are
		// also tried off a word boundary.
		const u32 at = text->header.sh_addr + 0x10;
		bool valid = false;
		EXPECT_EQ(reader.Read8(at + 1, &valid), FileValue<u8>(at + 1));
		EXPECT_TRUE(valid);
		EXPECT_EQ(reader.Read16(at + 2, &valid), FileValue<u16>(at + 2));
		EXPECT_EQ(reader.Read64(at, &valid), FileValue<u64>(at));
		const u128 quad = reader.Read128(at, &valid);
		EXPECT_TRUE(valid);
		EXPECT_EQ(quad.lo, FileValue<u64>(at));
		EXPECT_EQ(quad.hi, FileValue<u64>(at + 8));

		std::array<u8, 12> bytes{};
		ASSERT_TRUE(reader.ReadBytes(at, bytes.data(), bytes.size()));
		EXPECT_EQ(std::memcmp(bytes.data(), &file[at - text_segment.p_vaddr + text_segment.p_offset], bytes.size()), 0);
		EXPECT_TRUE(reader.CompareBytes(at, bytes.data(), bytes.size()));
		// Changing one bit of the last byte shows that the comparison covers all twelve.
		bytes[11] ^= 1;
		EXPECT_FALSE(reader.CompareBytes(at, bytes.data(), bytes.size()));
	}

	TEST_F(ElfMemoryReaderTest, ReadsLeavingTheSegmentsFileBytesFailWithAllOnes)
	{
		ElfMemoryReader reader(elf);
		const u32 end = SegmentEnd();
		// The flag is set to true before each failing read, so a false afterwards must come from
		// the read itself.
		bool valid = true;
		// Two bytes lie inside and two outside; the read fails as a whole and returns no partial
		// value.
		EXPECT_EQ(reader.Read32(end - 2, &valid), 0xFFFFFFFFu);
		EXPECT_FALSE(valid);
		valid = true;
		EXPECT_EQ(reader.Read16(end - 1, &valid), 0xFFFFu);
		EXPECT_FALSE(valid);
		valid = true;
		EXPECT_EQ(reader.Read8(end, &valid), 0xFFu);
		EXPECT_FALSE(valid);
		valid = true;
		EXPECT_EQ(reader.Read64(end - 4, &valid), 0xFFFFFFFFFFFFFFFFull);
		EXPECT_FALSE(valid);
		valid = true;
		// The low half lies wholly inside the file bytes, yet both halves come back as ones.
		const u128 quad = reader.Read128(end - 8, &valid);
		EXPECT_EQ(quad.lo, 0xFFFFFFFFFFFFFFFFull);
		EXPECT_EQ(quad.hi, 0xFFFFFFFFFFFFFFFFull);
		EXPECT_FALSE(valid);
		// The last word inside still reads.
		EXPECT_EQ(reader.Read32(end - 4, &valid), FileValue<u32>(end - 4));
		// The flag was left false by the failed read above, so a successful read must set it too.
		EXPECT_TRUE(valid);

		std::array<u8, 8> bytes{};
		EXPECT_FALSE(reader.ReadBytes(end - 4, bytes.data(), bytes.size()));
		EXPECT_FALSE(reader.CompareBytes(end - 4, bytes.data(), bytes.size()));
		// With a null flag pointer a failed read still returns all ones.
		EXPECT_EQ(reader.Read32(0x00000010), 0xFFFFFFFFu);
	}

	TEST_F(ElfMemoryReaderTest, RefusesEveryWrite)
	{
		ElfMemoryReader reader(elf);
		// The whole image is compared afterwards, so a stray write at another address would show
		// as well. The target address is readable, so the refusals do not come from its range.
		const std::vector<u8> before = elf.image;
		const u32 at = text->header.sh_addr;
		const u8 bytes[4] = {1, 2, 3, 4};
		EXPECT_FALSE(reader.Write8(at, 1));
		EXPECT_FALSE(reader.Write16(at, 1));
		EXPECT_FALSE(reader.Write32(at, 1));
		EXPECT_FALSE(reader.Write64(at, 1));
		EXPECT_FALSE(reader.Write128(at, u128{1, 1}));
		EXPECT_FALSE(reader.WriteBytes(at, bytes, sizeof(bytes)));
		EXPECT_TRUE(elf.image == before);
		EXPECT_EQ(reader.Read32(at), FileValue<u32>(at));
	}
} // namespace
