// The per-draw record: selector layouts, IsEffective and the text dump.
#include "wexlo/GS/Renderers/Common/GSHWDrawConfig.h"

#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

namespace
{
	using quorel::testing::TempDirTest;

	// Sets a field of the pixel selector to all ones and reports the bits that changed.
	struct PSField
	{
		const char* name;
		void (*set)(GSHWDrawConfig::PSSelector&);
		// First bit and bit count within the pair key_lo, key_hi taken as one 128-bit number; a lo
		// of 64 or more lies in key_hi.
		u32 lo, width;
	};
// Builds one PSField: the stringized field name, a captureless lambda that converts to the
// function pointer, and the expected place. A bit-field cannot be reached through a member
// pointer, hence a setter for each. A width of 3 stores (1 << 3) - 1 = 7; if the real field were
// narrower the value would be cut off, and if it were wider the top bits would stay zero, so both
// errors change the key or leave it short.
#define PS_FIELD(f, lo, width)                                                                                                   \
	{                                                                                                                            \
#f, [](GSHWDrawConfig::PSSelector & s) { s.f = (1ull << (width)) - 1; }, lo, width                                       \
	}

	// Each field is set alone in a fresh selector, so every bit found in the key belongs to that
	// field. This relies on a new selector starting with an all-zero key.
	TEST(GSHWDrawConfigLayout, EachPixelSelectorFieldSetsExactlyItsBits)
	{
		// Listed in bit order without gaps: each lo is the lo plus the width of the entry before.
		// blend_mix ends exactly at bit 63 and round_inv starts at bit 64, so no field straddles
		// the two words. A field inserted in the middle moves the lo of all that follow.
		const PSField fields[] = {PS_FIELD(aem_fmt, 0, 2), PS_FIELD(pal_fmt, 2, 2), PS_FIELD(dst_fmt, 4, 2),
			PS_FIELD(depth_fmt, 6, 2), PS_FIELD(aem, 8, 1), PS_FIELD(fba, 9, 1), PS_FIELD(fog, 10, 1), PS_FIELD(iip, 11, 1),
			PS_FIELD(date, 12, 3), PS_FIELD(atst, 15, 3), PS_FIELD(afail, 18, 3), PS_FIELD(ztst, 21, 2), PS_FIELD(fst, 23, 1),
			PS_FIELD(tfx, 24, 3), PS_FIELD(tcc, 27, 1), PS_FIELD(wms, 28, 2), PS_FIELD(wmt, 30, 2), PS_FIELD(adjs, 32, 1),
			PS_FIELD(adjt, 33, 1), PS_FIELD(ltf, 34, 1), PS_FIELD(shuffle, 35, 1), PS_FIELD(shuffle_same, 36, 1),
			PS_FIELD(real16src, 37, 1), PS_FIELD(process_ba, 38, 2), PS_FIELD(process_rg, 40, 2), PS_FIELD(shuffle_across, 42, 1),
			PS_FIELD(write_rg, 43, 1), PS_FIELD(fbmask, 44, 1), PS_FIELD(blend_a, 45, 2), PS_FIELD(blend_b, 47, 2),
			PS_FIELD(blend_c, 49, 2), PS_FIELD(blend_d, 51, 2), PS_FIELD(fixed_one_a, 53, 1), PS_FIELD(blend_hw, 54, 3),
			PS_FIELD(a_masked, 57, 1), PS_FIELD(colclip_hw, 58, 1), PS_FIELD(rta_correction, 59, 1),
			PS_FIELD(rta_source_correction, 60, 1), PS_FIELD(colclip, 61, 1), PS_FIELD(blend_mix, 62, 2),
			PS_FIELD(round_inv, 64, 1), PS_FIELD(pabe, 65, 1), PS_FIELD(no_color, 66, 1), PS_FIELD(no_color1, 67, 1),
			PS_FIELD(channel, 68, 3), PS_FIELD(dither, 71, 2), PS_FIELD(dither_adjust, 73, 1), PS_FIELD(zclamp, 74, 1),
			PS_FIELD(zfloor, 75, 1), PS_FIELD(tcoffsethack, 76, 1), PS_FIELD(urban_chaos_hle, 77, 1),
			PS_FIELD(vespary_hle, 78, 1), PS_FIELD(tex_is_fb, 79, 1), PS_FIELD(automatic_lod, 80, 1), PS_FIELD(manual_lod, 81, 1),
			PS_FIELD(point_sampler, 82, 1), PS_FIELD(region_rect, 83, 1), PS_FIELD(scanmsk, 84, 2), PS_FIELD(aa1, 86, 2),
			PS_FIELD(abe, 88, 1), PS_FIELD(sw_aniso, 89, 5), PS_FIELD(rov_color, 94, 1), PS_FIELD(rov_depth, 95, 2),
			PS_FIELD(sprite_cov, 97, 1)};
		u32 covered = 0;
		for (const PSField& f : fields)
		{
			GSHWDrawConfig::PSSelector s;
			f.set(s);
			u64 lo = 0, hi = 0;
			// Builds the expected words bit by bit. For channel (68, 3) b runs from 68 to 70, b &
			// 63 gives 4 to 6, and hi becomes 0x70 while lo stays 0.
			for (u32 b = f.lo; b < f.lo + f.width; b++)
				(b < 64 ? lo : hi) |= 1ull << (b & 63);
			EXPECT_EQ(s.key_lo, lo) << f.name;
			EXPECT_EQ(s.key_hi, hi) << f.name;
			covered += f.width;
		}
		// Sum of the widths in the table, from bit 0 up to sprite_cov at bit 97. It guards the
		// table itself: an entry dropped by mistake would otherwise go unnoticed, because the loop
		// only looks at what is listed.
		EXPECT_EQ(covered, 98u);
	}
#undef PS_FIELD

	TEST(GSHWDrawConfigLayout, SmallSelectorsAndConstantBlocks)
	{
		struct Case
		{
			const char* name;
			u32 key, expected;
		};
		// This helper and the three after it work alike: make a default selector, let the setter
		// change one field, return the whole key. The setters take auto&, so the same lambda form
		// fits every selector type.
		const auto vs = [](auto set)
		{
			GSHWDrawConfig::VSSelector s;
			set(s);
			return static_cast<u32>(s.key);
		};
		const auto blend = [](auto set)
		{
			GSHWDrawConfig::BlendState s;
			set(s);
			return s.key;
		};
		const auto sampler = [](auto set)
		{
			GSHWDrawConfig::SamplerSelector s;
			set(s);
			return static_cast<u32>(s.key);
		};
		const auto depth = [](auto set)
		{
			GSHWDrawConfig::DepthStencilSelector s;
			set(s);
			return static_cast<u32>(s.key);
		};
		// Every field is filled with ones, so the expected value shows both its place and its
		// width. vs.expand = 7 gives 0x70, bits 4 to 6; blend.op = 63 gives 0xFC, bits 2 to 7;
		// blend.constant = 255 fills the top byte.
		const Case cases[] = {
			{"vs.tme", vs([](auto& s) { s.tme = 1; }), 0x02},
			{"vs.point_size", vs([](auto& s) { s.point_size = 1; }), 0x08},
			{"vs.expand", vs([](auto& s) { s.expand = 7; }), 0x70},
			{"vs.jxo_snap", vs([](auto& s) { s.jxo_snap = 1; }), 0x80},
			{"blend.constant_enable", blend([](auto& s) { s.constant_enable = 1; }), 0x2},
			{"blend.op", blend([](auto& s) { s.op = 63; }), 0xFC},
			{"blend.src_factor", blend([](auto& s) { s.src_factor = 15; }), 0xF00},
			{"blend.dst_factor", blend([](auto& s) { s.dst_factor = 15; }), 0xF000},
			{"blend.src_factor_alpha", blend([](auto& s) { s.src_factor_alpha = 15; }), 0xF0000},
			{"blend.dst_factor_alpha", blend([](auto& s) { s.dst_factor_alpha = 15; }), 0xF00000},
			{"blend.constant", blend([](auto& s) { s.constant = 255; }), 0xFF000000},
			{"sampler.biln", sampler([](auto& s) { s.biln = 1; }), 0x04},
			{"sampler.triln", sampler([](auto& s) { s.triln = 7; }), 0x38},
			{"sampler.lodclamp", sampler([](auto& s) { s.lodclamp = 1; }), 0x40},
			{"depth.ztst", depth([](auto& s) { s.ztst = 3; }), 0x03},
			{"depth.zwe", depth([](auto& s) { s.zwe = 1; }), 0x04},
			{"depth.date_one", depth([](auto& s) { s.date_one = 1; }), 0x10},
		};
		for (const Case& c : cases)
			EXPECT_EQ(c.key, c.expected) << c.name;

		GSHWDrawConfig::AlphaSecondPass a;
		a.require_full_barrier = 1;
		EXPECT_EQ(a.flags, 0x4);
		GSHWDrawConfig::BlendMultiPass m;
		m.blend_hw = 7;
		m.dither = 3;
		// 0x7C is bits 2 to 6, the three bits of blend_hw and the two of dither side by side. With
		// both full, the sum does not tell which of them lies lower.
		EXPECT_EQ(m.flags, 0x7C);

		// Offsets are in bytes. max_depth follows five two-float vectors, 5 * 8 = 40, and
		// ChannelShuffleOffset follows nine 16-byte vectors, 9 * 16 = 144. A member added or moved
		// ahead of one of these shifts it and breaks the agreement with the shader side.
		EXPECT_EQ(offsetof(GSHWDrawConfig::VSConstantBuffer, max_depth), 40u);
		EXPECT_EQ(offsetof(GSHWDrawConfig::PSConstantBuffer, ChannelShuffleOffset), 144u);
		// LevelBlend shares STScale's 16 bytes; the shaders declare it there too.
		EXPECT_EQ(offsetof(GSHWDrawConfig::PSConstantBuffer, LevelBlend), 168u);
		EXPECT_EQ(offsetof(GSHWDrawConfig::PSConstantBuffer, DitherMatrix), 176u);
		// The four 16-byte rows of DitherMatrix end at 176 + 64 = 240, and one more 16-byte
		// vector, ScaleFactor, fills the space up to 256.
		EXPECT_EQ(offsetof(GSHWDrawConfig::PSConstantBuffer, LineCovScale), 256u);
	}

	TEST(GSHWDrawConfigBlend, IsEffectiveWhenAWrittenChannelIsBlended)
	{
		struct Case
		{
			bool enable;
			u32 src, dst, src_alpha, dst_alpha;
			u8 mask;
			bool effective;
		};
		// Factor 14 stands for one and 15 for zero, so the pair (14, 15) passes the source through
		// unchanged and does not count as blending. Mask bits 0 to 2 are the colour channels and
		// bit 3 is alpha; each group's factors matter only if one of its bits is set. In the row
		// 14, 14 with mask 0x1 the destination is added to the colour, and writing a single colour
		// channel is enough to make it effective.
		const Case cases[] = {
			{false, 6, 7, 6, 7, 0xF, false},    // not enabled
			{true, 14, 15, 14, 15, 0xF, false}, // one, zero everywhere
			{true, 14, 15, 6, 7, 0x7, false},   // colour (one, zero), alpha blended but not written
			{true, 14, 15, 6, 7, 0x8, true},    // ... and written
			{true, 6, 7, 14, 15, 0x8, false},   // colour blended but not written
			{true, 6, 7, 14, 15, 0x2, true}, {true, 14, 14, 14, 15, 0x1, true}, {true, 6, 7, 6, 7, 0x0, false}, // nothing written
		};
		for (const Case& c : cases)
		{
			GSHWDrawConfig::BlendState b;
			b.enable = c.enable;
			b.src_factor = c.src;
			b.dst_factor = c.dst;
			b.src_factor_alpha = c.src_alpha;
			b.dst_factor_alpha = c.dst_alpha;
			EXPECT_EQ(b.IsEffective(c.mask), c.effective)
				<< c.src << "," << c.dst << "," << c.src_alpha << "," << c.dst_alpha << " mask " << static_cast<int>(c.mask);
		}
	}

	// Base record for all the dump tests. It must stay in step with s_common below, which is its
	// exact text; a test that needs other values changes its own copy.
	GSHWDrawConfig Common()
	{
		GSHWDrawConfig c;
		c.topology = GSHWDrawConfig::Topology::Triangle;
		c.require_one_barrier = true;
		c.drawarea = GSVector4i(1, 2, 3, 4);
		// The negative left edge shows that the rectangle is printed signed.
		c.samplearea = GSVector4i(-1, 0, 640, 448);
		c.tex_hazard = GSHWDrawConfig::TextureHazard::RT;
		c.destination_alpha = GSHWDrawConfig::DestinationAlphaMode::Full;
		c.datm = GSHWDrawConfig::SetDATM::DATM1_RTA_CORRECTION;
		c.line_expand = true;
		// Printed in hexadecimal without a prefix, so 0xB appears as "b".
		c.colormask.key = 0xB;
		return c;
	}

	const char* const s_common = "topology: Triangle (2)\n"
								 "require_one_barrier: true\n"
								 "require_full_barrier: false\n"
								 "drawarea: [1, 2, 3, 4]\n"
								 "samplearea: [-1, 0, 640, 448]\n"
								 "tex_hazard: RT\n"
								 "destination_alpha: Full (4)\n"
								 "datm: DATM1_RTA_CORRECTION (3)\n"
								 "line_expand: true\n"
								 "colormask: b\n";

	TEST(GSHWDrawConfigDump, WithEverySectionOffOnlyTheCommonLines)
	{
		// The nine flags switch the nine headed sections, from ps to cb_ps. The common lines have
		// no flag and are written in any case.
		EXPECT_EQ(GSHWDrawConfig::DumpText(Common(), false, false, false, false, false, false, false, false, false), s_common);
		GSHWDrawConfig c = Common();
		// Values without a name must still produce a line. topology and datm print "Unknown" with
		// the number, while tex_hazard prints the name alone; the newline in each searched text
		// makes sure nothing follows it.
		c.topology = static_cast<GSHWDrawConfig::Topology>(3);
		c.tex_hazard = static_cast<GSHWDrawConfig::TextureHazard>(3);
		c.datm = static_cast<GSHWDrawConfig::SetDATM>(9);
		const std::string text = GSHWDrawConfig::DumpText(c, false, false, false, false, false, false, false, false, false);
		EXPECT_NE(text.find("topology: Unknown (3)\n"), std::string::npos) << text;
		EXPECT_NE(text.find("tex_hazard: Unknown\n"), std::string::npos) << text;
		EXPECT_NE(text.find("datm: Unknown (9)\n"), std::string::npos) << text;
	}

	// The lines of a pixel selector with every field zero, at one tab.
	const char* const s_zero_ps =
		"\t\taem_fmt: 0\n\t\tpal_fmt: 0\n\t\tdst_fmt: 32bit (0)\n\t\tdepth_fmt: None (0)\n\t\taem: 0\n\t\tfba: 0\n\t\tfog: 0\n\t\tiip: 0\n"
		"\t\tdate: Off (0)\n\t\tatst: NONE (0)\n\t\tafail: KEEP (0)\n\t\tfst: 0\n\t\ttfx: 0\n\t\ttcc: RGB (0)\n\t\twms: REPEAT (0)\n"
		"\t\twmt: REPEAT (0)\n\t\tadjs: 0\n\t\tadjt: 0\n\t\tltf: 0\n\t\tshuffle: 0\n\t\tshuffle_same: 0\n\t\treal16src: 0\n\t\tprocess_ba: 0\n"
		"\t\tprocess_rg: 0\n\t\tshuffle_across: 0\n\t\twrite_rg: 0\n\t\tfbmask: 0\n\t\tblend: (Cs - Cs) * As + Cs\n\t\tfixed_one_a: 0\n"
		"\t\tblend_hw: Off (0)\n\t\ta_masked: 0\n\t\tcolclip_hw: 0\n\t\trta_correction: 0\n\t\trta_source_correction: 0\n\t\tcolclip: 0\n"
		"\t\tblend_mix: 0\n\t\tround_inv: 0\n\t\tpabe: 0\n\t\tno_color: 0\n\t\tno_color1: 0\n\t\tchannel: None (0)\n\t\tdither: None (0)\n"
		"\t\tdither_adjust: 0\n\t\tzclamp: 0\n\t\ttcoffsethack: 0\n\t\turban_chaos_hle: 0\n\t\tvespary_hle: 0\n\t\ttex_is_fb: 0\n"
		"\t\tautomatic_lod: 0\n\t\tmanual_lod: 0\n\t\tpoint_sampler: 0\n\t\tregion_rect: 0\n\t\tscanmsk: Normal (0)\n\t\taa1: NONE (0)\n"
		"\t\tabe: 0\n\t\tsw_aniso: 0\n\t\trov_color: 0\n\t\trov_depth: NONE (0)\n\t\tztst: NEVER (0)\n\t\tzfloor: 0\n";

	// Most fields get a value other than zero, and the values differ where the width allows, so a
	// line that prints its neighbour's field is likely to show. Some values lie past the last
	// known name to reach the fallback text: dst_fmt 3, date 4, atst 7, dither 3, rov_depth 3,
	// vs.expand 6 and triln 7.
	TEST(GSHWDrawConfigDump, AFullyPopulatedRecord)
	{
		GSHWDrawConfig c = Common();
		GSHWDrawConfig::PSSelector& ps = c.ps;
		ps.aem_fmt = 2;
		ps.pal_fmt = 1;
		ps.dst_fmt = 3;
		ps.depth_fmt = 3;
		ps.aem = 1;
		ps.fog = 1;
		ps.iip = 1;
		ps.date = 4;
		ps.atst = 7;
		ps.afail = 5;
		ps.ztst = 2;
		ps.fst = 1;
		ps.tfx = 3;
		ps.tcc = 1;
		ps.wms = 2;
		ps.wmt = 3;
		ps.adjs = 1;
		ps.ltf = 1;
		ps.shuffle = 1;
		ps.real16src = 1;
		ps.process_ba = 2;
		ps.process_rg = 3;
		ps.shuffle_across = 1;
		ps.fbmask = 1;
		// The four selectors fill the pattern (a - b) * c + d. Here 1 gives Cd, 0 gives Cs, 2
		// gives Af, and 3 has no name for d, which makes "(Cd - Cs) * Af + Unknown".
		ps.blend_a = 1;
		ps.blend_b = 0;
		ps.blend_c = 2;
		ps.blend_d = 3;
		ps.fixed_one_a = 1;
		ps.blend_hw = 3;
		ps.a_masked = 1;
		ps.rta_correction = 1;
		ps.colclip = 1;
		ps.blend_mix = 2;
		ps.round_inv = 1;
		ps.no_color = 1;
		ps.channel = 6;
		ps.dither = 3;
		ps.dither_adjust = 1;
		ps.zclamp = 1;
		ps.zfloor = 1;
		ps.urban_chaos_hle = 1;
		ps.tex_is_fb = 1;
		ps.manual_lod = 1;
		ps.point_sampler = 1;
		ps.scanmsk = 2;
		ps.aa1 = 3;
		ps.abe = 1;
		ps.sw_aniso = 17;
		ps.rov_color = 1;
		ps.rov_depth = 3;
		// Has no line in the expected text, and neither has vs.jxo_snap below. As the comparison
		// is exact, printing either of them would need a new line there.
		ps.sprite_cov = 1;
		c.vs.fst = 1;
		c.vs.iip = 1;
		c.vs.point_size = 1;
		c.vs.expand = 6;
		c.vs.jxo_snap = 1;
		c.blend.enable = 1;
		c.blend.constant_enable = 1;
		// Operation 2 subtracts the other way round, so the destination term comes first: factors
		// 6 and 13 give "Cd * (1 - Cf) - Cs * As". The operation applies to colour only; the alpha
		// equation is joined with a plus sign, here "Cs * 1 + Cd * 0".
		c.blend.op = 2;
		c.blend.src_factor = 6;
		c.blend.dst_factor = 13;
		c.blend.src_factor_alpha = 14;
		c.blend.dst_factor_alpha = 15;
		c.blend.constant = 128;
		c.sampler.tau = 1;
		c.sampler.biln = 1;
		c.sampler.triln = 7;
		c.sampler.lodclamp = 1;
		c.depth.ztst = 3;
		c.depth.zwe = 1;
		c.depth.date_one = 1;
		// The pixel selector of this pass is left untouched, so its lines are those of s_zero_ps,
		// one tab deeper than the main selector's.
		c.alpha_second_pass.enable = 1;
		c.alpha_second_pass.require_full_barrier = 1;
		c.alpha_second_pass.colormask.key = 0x7;
		c.alpha_second_pass.ps_aref = 127.5f;
		c.alpha_second_pass.depth.zwe = 1;
		// blend_hw stays 0 here and prints "Unknown (0)", whereas the main pixel selector prints
		// "Off (0)" for the same number: the two passes do not share their names for it.
		c.blend_multi_pass.enable = 1;
		c.blend_multi_pass.no_color1 = 1;
		c.blend_multi_pass.dither = 2;
		c.blend_multi_pass.blend.enable = 1;
		// Operation 1 keeps the source first and subtracts: factors 0 and 3 give "Cs * Cs - Cd *
		// (1 - Cd)", and alpha factors 10 and 11 give "Cs * As1 + Cd * (1 - As1)".
		c.blend_multi_pass.blend.op = 1;
		c.blend_multi_pass.blend.src_factor = 0;
		c.blend_multi_pass.blend.dst_factor = 3;
		c.blend_multi_pass.blend.src_factor_alpha = 10;
		c.blend_multi_pass.blend.dst_factor_alpha = 11;
		// The floats pin the number format: 0.1f prints as 0.1 without its rounding tail, -2.0f
		// without a decimal point, 1e30f with an exponent, and 0.00390625f with all its digits.
		c.cb_vs.vertex_scale = GSVector2(0.1f, -2.0f);
		c.cb_vs.vertex_offset = GSVector2(1e30f, 3.5f);
		c.cb_vs.texture_scale = GSVector2(0.00390625f, 1.0f);
		c.cb_vs.texture_offset = GSVector2(0.5f, 0.25f);
		c.cb_vs.point_size = GSVector2(1.5f, 16.0f);
		// The largest 32-bit value must come out as an integer; passed through a float it would
		// round up to 4294967296.
		c.cb_vs.max_depth = 4294967295u;
		c.cb_vs.line_aa1_width = 0.1f;
		GSHWDrawConfig::PSConstantBuffer& cb = c.cb_ps;
		cb.FogColor_AREF = GSVector4(0.25f, 0.5f, 0.75f, 128.0f);
		cb.WH = GSVector4(640.0f, 448.0f, 1024.0f, 512.0f);
		cb.TA_MaxDepth_Af = GSVector4(0.5f, 1.0f, 255.0f, 0.125f);
		// Integer vector, printed signed: all bits set reads as -1.
		cb.FbMask = GSVector4i(255, 0, -1, 7);
		cb.HalfTexel = GSVector4(0.5f, -0.5f, 0.0f, 0.0f);
		cb.MinMax = GSVector4(1.0f, 2.0f, 3.0f, 4.0f);
		cb.LODParams = GSVector4(0.1f, 0.2f, 0.3f, 0.4f);
		cb.STRange = GSVector4(8.0f, 16.0f, 32.0f, 64.0f);
		cb.ChannelShuffle = GSVector4i(1, 2, 3, 4);
		cb.ChannelShuffleOffset = GSVector2(0.5f, 1.5f);
		cb.TCOffsetHack = GSVector2(-0.25f, 0.75f);
		cb.STScale = GSVector2(2.0f, 4.0f);
		// Sixteen entries with a different order in each row, so swapped rows or columns would
		// show. The rows print as DitherMatrix_0 to DitherMatrix_3.
		cb.DitherMatrix[0] = GSVector4(-4.0f, 0.0f, -3.0f, 1.0f);
		cb.DitherMatrix[1] = GSVector4(2.0f, -2.0f, 3.0f, -1.0f);
		cb.DitherMatrix[2] = GSVector4(-3.0f, 1.0f, -4.0f, 0.0f);
		cb.DitherMatrix[3] = GSVector4(3.0f, -1.0f, 2.0f, -2.0f);
		cb.ScaleFactor = GSVector4(0.0078125f, 0.125f, 1.0f, 2.0f);
		// Only the first component is printed, as a plain number without brackets; the second is
		// set to show that it stays out of the text.
		cb.LineCovScale = GSVector4(1.5f, 0.484375f, 0.0f, 0.0f);

		// The order of the lines is part of the check and is not the bit order: ztst and zfloor
		// close the pixel selector's section although their bits lie further down. The first
		// operand is made a std::string because two char pointers cannot be added.
		const std::string expected = std::string(s_common) +
			"ps:\n"
			"\taem_fmt: 2\n\tpal_fmt: 1\n\tdst_fmt: Unknown (3)\n\tdepth_fmt: RGBA (3)\n\taem: 1\n\tfba: 0\n\tfog: 1\n\tiip: 1\n"
			"\tdate: Unknown (4)\n\tatst: UNKNOWN (7)\n\tafail: RGB_ONLY_SW_Z (5)\n\tfst: 1\n\ttfx: 3\n\ttcc: RGBA (1)\n"
			"\twms: REGION_CLAMP (2)\n\twmt: REGION_REPEAT (3)\n\tadjs: 1\n\tadjt: 0\n\tltf: 1\n\tshuffle: 1\n\tshuffle_same: 0\n"
			"\treal16src: 1\n\tprocess_ba: 2\n\tprocess_rg: 3\n\tshuffle_across: 1\n\twrite_rg: 0\n\tfbmask: 1\n"
			"\tblend: (Cd - Cs) * Af + Unknown\n\tfixed_one_a: 1\n\tblend_hw: BMIX2_OVERFLOW (3)\n\ta_masked: 1\n\tcolclip_hw: 0\n"
			"\trta_correction: 1\n\trta_source_correction: 0\n\tcolclip: 1\n\tblend_mix: 2\n\tround_inv: 1\n\tpabe: 0\n\tno_color: 1\n"
			"\tno_color1: 0\n\tchannel: FetchGXBY (6)\n\tdither: Unknown (3)\n\tdither_adjust: 1\n\tzclamp: 1\n\ttcoffsethack: 0\n"
			"\turban_chaos_hle: 1\n\tvespary_hle: 0\n\ttex_is_fb: 1\n\tautomatic_lod: 0\n\tmanual_lod: 1\n\tpoint_sampler: 1\n"
			"\tregion_rect: 0\n\tscanmsk: Even prohibited (2)\n\taa1: TRIANGLE_SW_Z (3)\n\tabe: 1\n\tsw_aniso: 17\n\trov_color: 1\n"
			"\trov_depth: Unknown (3)\n\tztst: GEQUAL (2)\n\tzfloor: 1\n"
			"vs:\n"
			"\tfst: 1\n\ttme: 0\n\tiip: 1\n\tpoint_size: 1\n\texpand: Unknown (6)\n"
			"blend:\n"
			"\tenable: 1\n\tconstant_enable: 1\n\tconstant: 128\n\tequation: Cd * (1 - Cf) - Cs * As\n\tequation_alpha: Cs * 1 + Cd * 0\n"
			"sampler:\n"
			"\ttau: 1\n\ttav: 0\n\tbiln: 1\n\ttriln: Unknown (7)\n\tlodclamp: 1\n"
			"depth:\n"
			"\tztst: GREATER (3)\n\tzwe: 1\n\tdate: 0\n\tdate_one: 1\n"
			"alpha_second_pass:\n"
			"\tenable: 1\n\trequire_one_barrier: 0\n\trequire_full_barrier: 1\n\tcolormask: 7\n\tps_aref: 127.5\n"
			"\tps:\n" +
			s_zero_ps +
			"\tdss:\n"
			"\t\tztst: NEVER (0)\n\t\tzwe: 1\n\t\tdate: 0\n\t\tdate_one: 0\n"
			"blend_multi_pass:\n"
			"\tenable: 1\n\tno_color1: 1\n\tblend_hw: Unknown (0)\n\tdither: 2\n"
			"\tblend:\n"
			"\t\tenable: 1\n\t\tconstant_enable: 0\n\t\tconstant: 0\n\t\tequation: Cs * Cs - Cd * (1 - Cd)\n"
			"\t\tequation_alpha: Cs * As1 + Cd * (1 - As1)\n"
			"cb_vs:\n"
			"\tvertex_scale: [0.1, -2]\n\tvertex_offset: [1e+30, 3.5]\n\ttexture_scale: [0.00390625, 1]\n\ttexture_offset: [0.5, 0.25]\n"
			"\tpoint_size: [1.5, 16]\n\tmax_depth: 4294967295\n\tline_aa1_width: 0.1\n"
			"cb_ps:\n"
			"\tFogColor_AREF: [0.25, 0.5, 0.75, 128]\n\tWH: [640, 448, 1024, 512]\n\tTA_MaxDepth_Af: [0.5, 1, 255, 0.125]\n"
			"\tFbMask: [255, 0, -1, 7]\n\tHalfTexel: [0.5, -0.5, 0, 0]\n\tMinMax: [1, 2, 3, 4]\n\tLODParams: [0.1, 0.2, 0.3, 0.4]\n"
			"\tSTRange: [8, 16, 32, 64]\n\tChannelShuffle: [1, 2, 3, 4]\n\tChannelShuffleOffset: [0.5, 1.5]\n\tTCOffsetHack: [-0.25, 0.75]\n"
			"\tSTScale: [2, 4]\n\tDitherMatrix_0: [-4, 0, -3, 1]\n\tDitherMatrix_1: [2, -2, 3, -1]\n\tDitherMatrix_2: [-3, 1, -4, 0]\n"
			"\tDitherMatrix_3: [3, -1, 2, -2]\n\tScaleFactor: [0.0078125, 0.125, 1, 2]\n\tLineCovScale: 1.5\n";
		EXPECT_EQ(GSHWDrawConfig::DumpText(c, true, true, true, true, true, true, true, true, true), expected);
	}

	// Adds nothing to TempDirTest; it only gives the file tests a suite name of their own, with
	// the temporary folder reached through tmp.
	class GSHWDrawConfigFileTest : public TempDirTest
	{
	};

	TEST_F(GSHWDrawConfigFileTest, TheFileHoldsTheTextAndNothingIsLeftBehindOnFailure)
	{
		const std::string path = (tmp / "00001_hwconfig.txt").string();
		// Same record and flags as the text-only test, so the file has to match s_common byte for
		// byte, with no header or extra line end.
		GSHWDrawConfig::DumpConfig(path, Common(), false, false, false, false, false, false, false, false, false);
		std::ifstream in(path);
		std::stringstream text;
		text << in.rdbuf();
		EXPECT_EQ(text.str(), s_common);

		// A folder that does not exist: skipped silently, no file anywhere.
		GSHWDrawConfig::DumpConfig(
			(tmp / "missing" / "x.txt").string(), Common(), true, true, true, true, true, true, true, true, true);
		// Lists the whole folder instead of looking for one path: a "missing" folder created on
		// the way, or a leftover under another name, would appear here as well.
		std::vector<std::string> names;
		for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
			names.push_back(e.path().filename().string());
		EXPECT_EQ(names, (std::vector<std::string>{"00001_hwconfig.txt"}));
	}

	TEST_F(GSHWDrawConfigFileTest, AWriteThatFailsPartWayLeavesNoFile)
	{
		// The callback reports through its return value: 10 if the limit could not be set, 1 if
		// something is left in the folder, 0 if it is empty. Signal handling and resource limits
		// belong to the whole process, so they must not be set in the one that runs the other
		// tests.
		const auto child = quorel::testing::RunWithLog(
			[&]
			{
				// Writes past 64 bytes fail; the full dump is far longer.
				std::signal(SIGXFSZ, SIG_IGN);
				// Soft and hard limit in bytes for any file the process writes. With SIGXFSZ
				// ignored, a write past the limit returns an error instead of ending the process,
				// so the code under test gets the chance to clean up.
				const rlimit limit{64, 64};
				if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
					return 10;
				GSHWDrawConfig::DumpConfig(
					(tmp / "00002_hwconfig.txt").string(), Common(), true, true, true, true, true, true, true, true, true);
				// The first 64 bytes may already be on disk when the write fails, so an empty
				// folder means the partial file was removed again.
				return std::filesystem::is_empty(tmp.path()) ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
	}
} // namespace
