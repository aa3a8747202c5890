/*
 * Pins down the layout and start values of the records that pass from draw setup to the scanline
 * code. The selector tests check the bit position of every listed field and the text printed for a
 * key. The record test covers alignment, serial numbers and defaults, and the last test checks
 * what BeginDraw writes into the per-thread data before pixels are drawn. Moving a field or
 * changing its width needs matching edits to the keys written out here.
 */
#include "wexlo/GS/Renderers/SW/GSDrawScanline.h"

#include "wexlo/GS/GSRingHeap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(GSScanlineSelectorTest, FieldsSitWhereTheKeyPutsThem)
{
	struct Field
	{
		const char* name;
		int shift, width;
	};
	const Field fields[] = {
#define GS_SEL_LIST(name, shift, width) {#name, shift, width},
		GS_SCANLINE_SELECTOR_FIELDS(GS_SEL_LIST)
#undef GS_SEL_LIST
	};
	u64 covered = 0;
	for (const Field& f : fields)
	{
		const u64 mask = ((1ull << f.width) - 1) << f.shift;
		// Bits already claimed by an earlier field would show up here as an overlap.
		EXPECT_EQ(0u, covered & mask) << f.name;
		covered |= mask;
	}
	// With overlaps ruled out, this leaves no gap either: the fields fill exactly the lowest 58
	// bits.
	EXPECT_EQ((1ull << 58) - 1, covered);

	// Setting each bit-field to all ones sets exactly its bits of the key.
	GSScanlineSelector s;
// The same field is read back through the bit-field, the runtime key and the compile-time key,
// because all three have to agree on its place.
#define GS_SEL_CHECK(name, shift, width)                                                                                         \
	s.key = 0;                                                                                                                   \
	s.name = (1ull << (width)) - 1;                                                                                              \
	EXPECT_EQ(((1ull << (width)) - 1) << (shift), s.key) << #name;                                                               \
	EXPECT_EQ((1u << (width)) - 1, (GSScanlineRuntimeKey{s.key}.name())) << #name;                                               \
	EXPECT_EQ((1u << (width)) - 1, (GSScanlineStaticKey<((1ull << (width)) - 1) << (shift)>::name())) << #name;
	GS_SCANLINE_SELECTOR_FIELDS(GS_SEL_CHECK)
#undef GS_SEL_CHECK

	s.key = 0;
	s.fb = 3;
	s.zb = 3;
	// fb covers bits 32 and 33 and zb bits 35 and 36, so bit 34 between them has to stay clear.
	EXPECT_EQ((3ull << 32) | (3ull << 35), s.key);
}

TEST(GSScanlineSelectorTest, TextForm)
{
	// The keys go from empty, through single bits, to two full draws. In the fourth key the low
	// byte 0x4C is 01 00 11 00 in binary: from the right, fpsm 0, zpsm 3, ztst 0, and then the
	// lowest bit of atst, giving 1. The four digits after abe are the blend choices A, B, C and D.
	const struct
	{
		u64 key;
		const char* text;
	} cases[] = {
		{0,
			"fpsm:0 zpsm:0 ztst:0 ztest:0 atst:0 afail:0 iip:0 rfb:0 fb:0 zb:0 zw:0 tfx:0 tcc:0 fst:0 ltf:0 tlu:0 "
			"wms:0 wmt:0 mmin:0 lcm:0 tw:0 fba:0 cclamp:0 date:0 datm:0 prim:0 abe:0 0000 fge:0 dthe:0 notest:0 "
			"pabe:0 aa1:0 fwrite:0 ftest:0 zoverflow:0 zequal:0 zclamp:0 edge:0"},
		{1ull << 31,
			"fpsm:0 zpsm:0 ztst:0 ztest:0 atst:0 afail:0 iip:0 rfb:0 fb:0 zb:0 zw:0 tfx:0 tcc:0 fst:0 ltf:0 "
			"tlu:0 wms:0 wmt:0 mmin:0 lcm:0 tw:0 fba:0 cclamp:0 date:0 datm:0 prim:0 abe:0 0000 fge:0 dthe:0 "
			"notest:0 pabe:0 aa1:1 fwrite:0 ftest:0 zoverflow:0 zequal:0 zclamp:0 edge:0"},
		{(1ull << 31) | (1ull << 49),
			"fpsm:0 zpsm:0 ztst:0 ztest:0 atst:0 afail:0 iip:0 rfb:0 fb:0 zb:0 zw:0 tfx:0 "
			"tcc:0 fst:0 ltf:0 tlu:0 wms:0 wmt:0 mmin:0 lcm:0 tw:0 fba:0 cclamp:0 date:0 datm:0 prim:0 abe:0 0000 "
			"fge:0 dthe:0 notest:0 pabe:0 aa1:1 fwrite:0 ftest:0 zoverflow:0 zequal:0 zclamp:0 edge:1"},
		// Flat untextured triangle on a 32-bit frame, no depth.
		{0x000110013FC0404Cull,
			"fpsm:0 zpsm:3 ztst:0 ztest:0 atst:1 afail:0 iip:0 rfb:0 fb:1 zb:0 zw:0 tfx:4 tcc:0 "
			"fst:0 ltf:0 tlu:0 wms:0 wmt:0 mmin:0 lcm:0 tw:0 fba:0 cclamp:1 date:0 datm:0 prim:2 abe:0 3333 fge:0 "
			"dthe:0 notest:0 pabe:0 aa1:0 fwrite:1 ftest:0 zoverflow:0 zequal:0 zclamp:0 edge:0"},
		// Bilinear palette texture, 24-bit depth tested and written, fog, alpha test FB_ONLY, blend.
		{0x0009101F112E8364ull,
			"fpsm:0 zpsm:1 ztst:2 ztest:1 atst:5 afail:1 iip:0 rfb:1 fb:3 zb:3 zw:1 tfx:0 tcc:1 "
			"fst:0 ltf:1 tlu:1 wms:0 wmt:0 mmin:0 lcm:0 tw:2 fba:0 cclamp:1 date:0 datm:0 prim:2 abe:1 0101 fge:1 "
			"dthe:0 notest:0 pabe:0 aa1:0 fwrite:1 ftest:1 zoverflow:0 zequal:0 zclamp:0 edge:0"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(std::string(c.text), GSScanlineSelector(c.key).to_string()) << std::hex << c.key;
}

TEST(GSRasterizerDataTest, CreationDefaultsSerialsAndBlockRelease)
{
	static_assert(alignof(GSRasterizerData) == 32);
	// The counter is shared by all records of the process, so the test compares with its current
	// value and does not assume it starts at 0.
	const u32 first = GSRasterizerData::s_counter;
	auto* a = new GSRasterizerData();
	auto* b = new GSRasterizerData();
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(a) % 32);
	EXPECT_EQ(first, a->serial);
	EXPECT_EQ(first + 1, b->serial);
	EXPECT_EQ(first + 2, GSRasterizerData::s_counter);
	EXPECT_EQ(7u, a->primitiveClass);
	EXPECT_EQ(0u, a->pixelCount);
	EXPECT_EQ(0u, a->startTicks);
	EXPECT_EQ(0u, a->constants.selector.key);
	EXPECT_EQ(nullptr, a->constants.palette);
	EXPECT_EQ(nullptr, a->constants.ditherTable);
	// The numbers suit the cubic ((x * m + y) * m + z) * (m - w), which follows log2 for m from 1
	// to 2: it is 0 at m = 1 and about 1.0028 at m = 2.
	EXPECT_EQ(0.204446f, a->constants.log2Coefficients.x);
	EXPECT_EQ(-1.0491306f, a->constants.log2Coefficients.y);
	EXPECT_EQ(2.2833028f, a->constants.log2Coefficients.z);
	EXPECT_EQ(1.0f, a->constants.log2Coefficients.w);
	// The block is released with the record: the heap's buffer goes once its last block is freed.
	{
		GSRingHeap heap;
		// Only a is given a block, so b also covers deleting a record that never received one.
		// Both go while the heap is still in scope.
		a->block = heap.alloc(256, 64);
		delete a;
		delete b;
	}
}

TEST(GSDrawScanlineTest, BeginDrawBindsConstantsAndLevelBounds)
{
	GSRasterizerData draw;
	GSScanlineLocalData local;
	// The fill pattern makes any field that BeginDraw leaves alone easy to recognise.
	std::memset(static_cast<void*>(&local), 0x5A, sizeof(local));

	// The order is minimum u, minimum v, maximum u, maximum v, here the repeat masks of a texture
	// 256 texels wide and 128 high.
	const u16 bounds[4] = {255, 127, 0, 0};
	std::memcpy(draw.constants.wrapBounds, bounds, sizeof(bounds));
	draw.constants.lodLevel = GSVector4i(2, 0, 0, 0);

	// Without mipmapping only the constants pointer changes.
	GSDrawScanline::BeginDraw(draw, local);
	// The local data only points at the constants, so the draw record must outlive its use.
	EXPECT_EQ(&draw.constants, local.constants);
	EXPECT_EQ(0x5A5A5A5Au, local.levelWrapMin.U32[0]);

	draw.constants.selector.mmin = 1;
	draw.constants.selector.lcm = 1;
	GSDrawScanline::BeginDraw(draw, local);
	for (int i = 0; i < 4; i++)
	{
		// With a constant level of detail the bounds can be shifted once for the whole draw: at
		// level 2, 255 >> 2 = 63 for u in the lower four lanes and 127 >> 2 = 31 for v in the
		// upper four.
		EXPECT_EQ(63, local.levelWrapMin.U16[i]);
		EXPECT_EQ(31, local.levelWrapMin.U16[4 + i]);
	}
	EXPECT_TRUE(local.levelWrapMax.eq(GSVector4i::zero()));
}
