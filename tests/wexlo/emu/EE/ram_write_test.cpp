// Direct reads and writes of EE memory through the virtual memory map, and EE memory blocks as patches
// reach them.
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/vtlb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
	constexpr u32 kRamPage = 0x00100000;     // EE main memory
	constexpr u32 kHandlerPage = 0x10000000; // the hardware registers

	class RamWriteTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_ram.assign(4096, 0xEE);
			// Every page is a handler page (the sum's top bit set) but one, backed by m_ram.
			m_map.resize(vtlb_private::VTLB_VMAP_ITEMS);
			for (u32 page = 0; page < vtlb_private::VTLB_VMAP_ITEMS; page++)
				m_map[page] = static_cast<std::intptr_t>(0x8000000000000000ull - (static_cast<u64>(page) << 12));
			m_map[kRamPage >> 12] = reinterpret_cast<std::intptr_t>(m_ram.data()) - static_cast<std::intptr_t>(kRamPage);
			vtlb_private::vtlbdata.vmap = m_map.data();
		}
		void TearDown() override { vtlb_private::vtlbdata.vmap = nullptr; }

		std::vector<u8> m_ram;
		std::vector<std::intptr_t> m_map;
	};

	TEST_F(RamWriteTest, ARamPageTakesEachWidthLittleEndian)
	{
		EXPECT_TRUE(vtlb_ramWrite(kRamPage + 1, static_cast<u8>(0x12)));
		EXPECT_TRUE(vtlb_ramWrite(kRamPage + 2, static_cast<u16>(0x3456)));
		EXPECT_TRUE(vtlb_ramWrite(kRamPage + 4, static_cast<u32>(0x789ABCDE)));
		EXPECT_TRUE(vtlb_ramWrite(kRamPage + 0xFF8, static_cast<u64>(0x0102030405060708ull)));
		const std::vector<u8> head = {0xEE, 0x12, 0x56, 0x34, 0xDE, 0xBC, 0x9A, 0x78, 0xEE};
		EXPECT_EQ(std::vector<u8>(m_ram.begin(), m_ram.begin() + 9), head);
		const std::vector<u8> tail = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
		EXPECT_EQ(std::vector<u8>(m_ram.end() - 8, m_ram.end()), tail);
	}

	TEST_F(RamWriteTest, AHandlerPageOrNoMapTakesNothing)
	{
		const std::vector<u8> before = m_ram;
		EXPECT_FALSE(vtlb_ramWrite(kHandlerPage, static_cast<u8>(1)));
		EXPECT_FALSE(vtlb_ramWrite(kHandlerPage + 0x10, static_cast<u16>(1)));
		EXPECT_FALSE(vtlb_ramWrite(kHandlerPage + 0x20, static_cast<u32>(1)));
		EXPECT_FALSE(vtlb_ramWrite(kRamPage + 4096, static_cast<u64>(1))); // the page after the RAM page
		vtlb_private::vtlbdata.vmap = nullptr;
		EXPECT_FALSE(vtlb_ramWrite(kRamPage, static_cast<u32>(1)));
		EXPECT_EQ(m_ram, before);
	}

	TEST_F(RamWriteTest, ReadsAndWritesAcrossAPageNeedBothPagesAndFindEachByteThroughItsOwn)
	{
		bool valid = false;
		EXPECT_EQ(vtlb_ramRead<u32>(kRamPage + 4, &valid), 0xEEEEEEEEu);
		EXPECT_TRUE(valid);
		EXPECT_EQ(vtlb_ramRead<u64>(kRamPage + 0xFF8, &valid), 0xEEEEEEEEEEEEEEEEull);
		EXPECT_TRUE(valid);
		// Running into the unmapped page after the last bytes: nothing read, nothing written.
		const std::vector<u8> before = m_ram;
		EXPECT_EQ(vtlb_ramRead<u32>(kRamPage + 0xFFE, &valid), 0u);
		EXPECT_FALSE(valid);
		EXPECT_FALSE(vtlb_ramWrite(kRamPage + 0xFFE, static_cast<u32>(0x11223344)));
		EXPECT_FALSE(vtlb_ramWrite(kRamPage + 0xFF9, static_cast<u64>(1)));
		EXPECT_EQ(vtlb_ramRead<u16>(kHandlerPage, &valid), 0u);
		EXPECT_FALSE(valid);
		EXPECT_EQ(m_ram, before);

		// A second page backed by a host block elsewhere: the access is split between the two.
		std::vector<u8> next(4096, 0x55);
		m_map[(kRamPage >> 12) + 1] = reinterpret_cast<std::intptr_t>(next.data()) - static_cast<std::intptr_t>(kRamPage + 4096);
		EXPECT_TRUE(vtlb_ramWrite(kRamPage + 0xFFE, static_cast<u32>(0x11223344)));
		EXPECT_EQ(m_ram[0xFFE], 0x44);
		EXPECT_EQ(m_ram[0xFFF], 0x33);
		EXPECT_EQ(next[0], 0x22);
		EXPECT_EQ(next[1], 0x11);
		EXPECT_EQ(vtlb_ramRead<u32>(kRamPage + 0xFFF, &valid), 0x55112233u);
		EXPECT_TRUE(valid);
	}

	TEST_F(RamWriteTest, EEMemoryBlocksGoThroughDirectPagesUpToTheFirstHandlerPage)
	{
		EEMemoryInterface ee;
		const u8 bytes[4] = {1, 2, 3, 4};
		// The block runs into the handler page after the RAM page: the part before it is written.
		EXPECT_FALSE(ee.WriteBytes(kRamPage + 0xFFE, bytes, 4));
		EXPECT_EQ(m_ram[0xFFE], 1);
		EXPECT_EQ(m_ram[0xFFF], 2);
		EXPECT_FALSE(ee.CompareBytes(kRamPage + 0xFFE, bytes, 4));
		EXPECT_TRUE(ee.WriteBytes(kRamPage + 0xFFC, bytes, 4));
		EXPECT_TRUE(ee.CompareBytes(kRamPage + 0xFFC, bytes, 4));
		u8 back[4] = {};
		EXPECT_TRUE(ee.ReadBytes(kRamPage + 0xFFC, back, 4));
		EXPECT_EQ(std::vector<u8>(back, back + 4), std::vector<u8>(bytes, bytes + 4));
		EXPECT_FALSE(ee.ReadBytes(kRamPage + 0xFFD, back, 4));
	}

} // namespace
