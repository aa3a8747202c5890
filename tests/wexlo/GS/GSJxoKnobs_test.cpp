// The full render mode's port knobs: settings, counters and the odd-field Y offset rewrite.
#include "wexlo/GS/GS.h"

#include "tests/wexlo/GS/GSCoreState.h"
#include "tests/wexlo/GS/GifStream.h"

#include <gtest/gtest.h>

namespace
{

	// Sends the write as a GIF packet through Transfer instead of assigning m_live_env, because
	// the rewrite under test acts on incoming register writes. ofy lands in the upper 32 bits; ofx
	// is not masked, so it must stay below 2^32.
	void WriteXYOFFSET(GSState& gs, u32 context, u64 ofx, u64 ofy)
	{
		const GifStream s = {Tag({.nloop = 1, .flg = 0, .nreg = 1, .regs = RegList({0xe}), .eop = true}),
			AD(context ? GIF_A_D_REG_XYOFFSET_2 : GIF_A_D_REG_XYOFFSET_1, ofx | (ofy << 32))};
		const auto mem = Aligned(s);
		gs.Transfer(reinterpret_cast<const u8*>(mem.data()), static_cast<u32>(mem.size()));
	}

	class GSJxoKnobs : public testing::Test
	{
	protected:
		// The knobs are set through free functions and outlive each test's GSCoreState, so they
		// are reset here; gtest runs this even after a failed assertion.
		void TearDown() override
		{
			GSJxoSetFieldOfyCanonical(0, 0);
			GSJxoSetNativeBlurCopy(0);
			GSJxoSetSpriteCoverage(false);
			GSJxoSetDropLargeSTTriangles(false);
			GSJxoSetRoundSpriteUOnly(false);
			GSJxoClearAlignedSprites();
		}
	};

	TEST_F(GSJxoKnobs, FieldOfyCanonicalisation)
	{
		GSCoreState gs;
		// Equal from and to: nothing is rewritten.
		GSJxoSetFieldOfyCanonical(0x7900, 0x7900);
		WriteXYOFFSET(gs, 0, 0x6C00, 0x7900);
		// The written OFY matches the from value, so the stored register would look the same
		// either way; only the counter shows that no rewrite took place.
		EXPECT_EQ(GSJxoGetFieldOfyCanonicalCount(), 0u);

		GSJxoSetFieldOfyCanonical(0x17908, 0x7900); // the low 16 bits are kept
		for (u32 context = 0; context < 2; context++)
		{
			// 0x17908 cut to 16 bits is 0x7908, which matches this OFY. Both contexts share one
			// counter, hence 2 after the loop.
			WriteXYOFFSET(gs, context, 0x6C10, 0x7908);
			EXPECT_EQ(gs.m_live_env.CTXT[context].XYOFFSET.OFX, 0x6C10u);
			EXPECT_EQ(gs.m_live_env.CTXT[context].XYOFFSET.OFY, 0x7900u);
		}
		EXPECT_EQ(GSJxoGetFieldOfyCanonicalCount(), 2u);
		// 0x7910 differs from the from value, so it passes unchanged and uncounted.
		WriteXYOFFSET(gs, 0, 0x6C10, 0x7910);
		EXPECT_EQ(gs.m_live_env.CTXT[0].XYOFFSET.OFY, 0x7910u);
		EXPECT_EQ(GSJxoGetFieldOfyCanonicalCount(), 2u);

		// Setting the knob again zeroes the counter; 0 and 0 switch it off.
		GSJxoSetFieldOfyCanonical(0, 0);
		EXPECT_EQ(GSJxoGetFieldOfyCanonicalCount(), 0u);
		WriteXYOFFSET(gs, 0, 0x6C10, 0x7908);
		EXPECT_EQ(gs.m_live_env.CTXT[0].XYOFFSET.OFY, 0x7908u);
	}

	TEST_F(GSJxoKnobs, CountersAndSets)
	{
		// TearDown leaves this counter alone, so the test zeroes it before counting.
		GSJxoResetDirectPresentCount();
		GSJxoRecordDirectPresent();
		GSJxoRecordDirectPresent();
		EXPECT_EQ(GSJxoGetDirectPresentCount(), 2u);
		GSJxoResetDirectPresentCount();
		EXPECT_EQ(GSJxoGetDirectPresentCount(), 0u);

		GSJxoSetNativeBlurCopy(6720);
		EXPECT_EQ(GSJxoNativeBlurCopyBlock(), 6720u);
		// No draws run here, so the counts are bumped by hand. The getter numbers them from 1:
		// index 0 is read as 1, and numbers outside 1 to 2 give 0.
		g_jxo_fixes.native_blur_draws[0] += 3;
		g_jxo_fixes.native_blur_draws[1] += 4;
		EXPECT_EQ(GSJxoGetNativeBlurCopyCount(1), 3u);
		EXPECT_EQ(GSJxoGetNativeBlurCopyCount(2), 4u);
		EXPECT_EQ(GSJxoGetNativeBlurCopyCount(0), 0u);
		EXPECT_EQ(GSJxoGetNativeBlurCopyCount(3), 0u);
		GSJxoSetNativeBlurCopy(0);
		EXPECT_EQ(GSJxoGetNativeBlurCopyCount(1), 0u);

		GSJxoSetSpriteCoverage(true);
		EXPECT_TRUE(g_jxo_fixes.sprite_coverage);
		g_jxo_fixes.sprite_coverage_draws += 5;
		EXPECT_EQ(GSJxoGetSpriteCoverageDraws(), 5u);
		// Setting the value it already has still clears the count.
		GSJxoSetSpriteCoverage(true);
		EXPECT_EQ(GSJxoGetSpriteCoverageDraws(), 0u);

		GSJxoSetDropLargeSTTriangles(true);
		EXPECT_TRUE(g_jxo_fixes.drop_large_st_triangles);
		g_jxo_fixes.dropped_large_st_triangles += 1;
		EXPECT_EQ(GSJxoGetDroppedLargeSTTriangles(), 1u);
		GSJxoSetDropLargeSTTriangles(false);
		EXPECT_EQ(GSJxoGetDroppedLargeSTTriangles(), 0u);

		GSJxoSetRoundSpriteUOnly(true);
		EXPECT_TRUE(g_jxo_fixes.round_sprite_u_only);

		const u64 key = 0x0010 | (u64(0x0200) << 16) | (u64(0x0008) << 32) | (u64(0x0400) << 48);
		EXPECT_FALSE(GSJxoIsAlignedSprite(key));
		GSJxoMarkAlignedSprite(key);
		EXPECT_TRUE(GSJxoIsAlignedSprite(key));
		// The key is compared whole: one step in its lowest 16 bits is a different sprite.
		EXPECT_FALSE(GSJxoIsAlignedSprite(key + 1));
		GSJxoClearAlignedSprites();
		EXPECT_FALSE(GSJxoIsAlignedSprite(key));
	}

} // namespace
