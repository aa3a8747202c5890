// Format relations and names shared by the GS code.
#include "wexlo/GS/GSUtil.h"

#include <gtest/gtest.h>

#include <string>

TEST(GSUtil, FormatRelations)
{
	struct Case
	{
		u32 a, b;
		bool compatible, same_swizzle, shared;
	};
	// Several pairs also appear reversed, since the relations must be symmetric. The value 64 is
	// one past the six-bit range: it must match itself, but not format 0, which it would if the
	// code were simply masked.
	const Case cases[] = {
		{0x00, 0x00, true, true, true},
		{0x00, 0x01, true, true, true},
		{0x01, 0x00, true, true, true},
		{0x02, 0x0a, true, false, true},
		{0x30, 0x31, true, true, true},
		{0x32, 0x3a, true, false, true},
		{0x00, 0x02, false, false, true},
		{0x00, 0x1b, false, true, true},
		{0x24, 0x00, false, true, true},
		{0x30, 0x00, false, false, true},
		// 8H and 4HL/4HH live in the alpha byte that a 24-bit format leaves unused.
		{0x1b, 0x01, false, false, false},
		{0x24, 0x31, false, false, false},
		{0x24, 0x2c, false, false, false},
		{0x2c, 0x24, false, false, false},
		{0x1b, 0x24, false, false, true},
		{0x09, 0x09, true, true, true},
		{64, 64, true, true, true},
		{64, 0, false, false, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << std::hex << c.a << " " << c.b);
		EXPECT_EQ(GSUtil::HasCompatibleBits(c.a, c.b), c.compatible);
		EXPECT_EQ(GSUtil::HasSameSwizzleBits(c.a, c.b), c.same_swizzle);
		EXPECT_EQ(GSUtil::HasSharedBits(c.a, c.b), c.shared);
	}
	// With bases given, the formats only matter when the bases are equal. At 0x100 and 0x140 even
	// the same format counts as not shared.
	EXPECT_TRUE(GSUtil::HasSharedBits(0x100, 0x00, 0x100, 0x01));
	EXPECT_FALSE(GSUtil::HasSharedBits(0x100, 0x00, 0x140, 0x00));
}

TEST(GSUtil, ChannelMasksAndNames)
{
	// Bits 0 to 2 stand for red, green and blue and bit 3 for alpha, so a 24-bit format gives 7
	// and one held in the alpha byte gives 8.
	EXPECT_EQ(GSUtil::GetChannelMask(0x00), 15u);
	EXPECT_EQ(GSUtil::GetChannelMask(0x31), 7u);
	EXPECT_EQ(GSUtil::GetChannelMask(0x2c), 8u);
	EXPECT_EQ(GSUtil::GetChannelMask(0x00, 0xff000000u), 7u);
	EXPECT_EQ(GSUtil::GetChannelMask(0x01, 0u), 7u);
	// A channel drops out only when all its bits are masked. Blue is 0xff and goes, red is 0xfe
	// and keeps one writable bit, so 1 + 2 + 8 = 11.
	EXPECT_EQ(GSUtil::GetChannelMask(0x00, 0x00ff00feu), 11u);

	EXPECT_EQ(std::string(GSUtil::GetPSMName(0x12)), "PS24");
	EXPECT_EQ(std::string(GSUtil::GetPSMName(9)), "BAD_PSM");
	EXPECT_FALSE(GSUtil::IsValidPSM(64));
	EXPECT_TRUE(GSUtil::IsValidPSM(0x3a));
	// Primitive 7 is not a drawable type, and its class has an empty name.
	EXPECT_EQ(std::string(GSUtil::GetPrimClassName(GSUtil::GetPrimClass(7))), "");
	EXPECT_EQ(std::string(GSUtil::GetPrimClassName(GSUtil::GetPrimClass(6))), "SPRITE");
	EXPECT_EQ(GSUtil::GetPrimClass(2), GS_LINE_CLASS);
	EXPECT_EQ(std::string(GSUtil::GetMMINName(5)), "LINEAR_MIPMAP_LINEAR");
	EXPECT_EQ(std::string(GSUtil::GetMMINName(6)), "");
	EXPECT_EQ(std::string(GSUtil::GetATSTName(7)), "NOTEQUAL");
	EXPECT_EQ(std::string(GSUtil::GetDATMName(2)), "");
}
