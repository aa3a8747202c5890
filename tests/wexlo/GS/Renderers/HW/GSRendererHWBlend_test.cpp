// How a draw's blend equation is split between the host blend unit, the pixel shader and a second
// blend pass, and how colour wrapping is carried out, under the device profiles of the vertex tests
// and the six blending accuracy levels.
#include "tests/wexlo/GS/Renderers/HW/GSRendererHWVertexFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
	// Operands: A, B, D pick Cs, Cd or zero; C picks As, Ad or Af.
	constexpr u32 CS = 0, CD = 1, ZERO = 2;
	constexpr u32 AS = 0, AD = 1, AF = 2;
	// Packs four two-bit selectors into one byte, with A in the lowest bits. Eq(CS, CD, AS, CD) is
	// 0 | 1 << 2 | 0 << 4 | 1 << 6 = 0x44, the literal that some cases use for the lerp onto Cd.
	// The operands are not masked, so a value above 3 would spill into the next field.
	constexpr u8 Eq(u32 a, u32 b, u32 c, u32 d)
	{
		return static_cast<u8>(a | (b << 2) | (c << 4) | (d << 6));
	}

	// Host blend operations and factors.
	constexpr u32 ADD = 0, SUB = 1, REV_SUB = 2;
	// These numbers are compared directly with the factors in the draw record and in
	// GSDevice::m_blendMap, so they have to follow the renderer's own numbering.
	constexpr u32 F_CD = 2, F_CS1 = 4, F_ICS1 = 5, F_AD = 8, F_IAD = 9, F_AS1 = 10, F_IAS1 = 11, F_CF = 12, F_ONE = 14,
				  F_ZERO = 15;
	// True for the factors that read the shader's second colour output. The random test uses it to
	// tie no_color1 to the factors actually chosen, so a new factor reading that output has to be
	// added here as well.
	bool DualSource(u32 f)
	{
		return f == F_CS1 || f == F_ICS1 || f == F_AS1 || f == F_IAS1;
	}

	constexpr u32 PSMCT32 = 0x00, PSMCT24 = 0x01, PSMCT16 = 0x02;
	// The elements are u8, which a stream would print as characters; the traces therefore convert
	// each level with int().
	constexpr u8 LEVELS[] = {0, 1, 2, 3, 4, 5};

	using ColClipMode = GSHWDrawConfig::ColClipMode;
	using DATEOptions = GSRendererHW::DATEOptions;

	struct Profile
	{
		const char* name;
		GSDeviceFeatures features;
	};
	// The order matters because some tests pick entries by index: 0 and 1 are used as the devices
	// with texture barriers and 2 as the one without.
	const Profile PROFILES[] = {
		{"stand-in", MetalProfile()}, {"framebuffer fetch", FetchAA1Profile()}, {"minimal", MinimalProfile()}};

	// One draw: the registers and the state the earlier steps of the draw leave.
	struct Draw
	{
		// The default is the lerp (Cs - Cd) * As + Cd. Tests fill a Draw with designated
		// initialisers, which must follow the order of declaration, so moving a member here breaks
		// every initialiser that names it out of the new order.
		u8 equation = Eq(CS, CD, AS, CD);
		// Alpha values count 0x80 as 1.0, so this fixed coefficient is a plain one. It matters
		// only when C picks Af, yet it also shows up as the expected AFIX and blend constant of
		// draws that do not use it.
		u8 fix = 0x80;
		// Vertex alpha of the two primitives; untextured, so the source alpha range is theirs.
		u8 alpha_lo = 0x40, alpha_hi = 0x80;
		// Not black on purpose: with rgb 0 and no texture the source colour drops out of the
		// equation, and the draw would take another path.
		u8 rgb = 0x40;
		bool sprites = false;
		// Overlap is the default, and it rules out a second blend pass; tests that want one have
		// to clear this.
		bool overlap = true;
		bool clamp = true;
		bool pabe = false;
		bool abe = true;
		u32 psm = PSMCT32;
		u32 fbmsk = 0;
		// The range of destination alpha passed to EmulateBlending. Equal ends make Ad a constant,
		// and a maximum above 0x80 means a coefficient above 1.0.
		int bmin = 0, bmax = 255;
		// can_scale allows the target's alpha to be kept doubled. new_scale is the starting value
		// of an argument that EmulateBlending takes by reference and may change.
		bool can_scale = false, new_scale = false;
		// Bit 3 is alpha and the low three bits are colour: 0x7 masks alpha, while 0x8 is what
		// remains when a draw writes alpha alone.
		u8 colormask = 0xF;
		bool dither = false;
		// Barriers that earlier steps of the draw have already asked for; blending starts from
		// these values and may add to them.
		bool one_barrier = false, full_barrier = false;
		u32 afail = 0;
	};

	// Prepare turns a Draw into registers, vertices and a cleared draw record, Run adds the call
	// to EmulateBlending, and the tests read the outcome through Conf and Selector. A test that
	// needs state a Draw cannot express calls Prepare, changes the state and then calls
	// EmulateBlending itself; doing it before Prepare would lose most such changes.
	class BlendTest : public HWVertexFixture
	{
	protected:
		void SetUp() override
		{
			HWVertexFixture::SetUp();
			SetFeatures(MetalProfile());
			// The current draw's environment, apart from the live one the next draw is written into.
			Hw().m_active_env = &Hw().m_draw_env;
			// GSConfig is global and outlives a test. Tests that name no level rely on this one,
			// and tests that change the level rely on it being set again for the next test.
			GSConfig.accurate_blending_unit = 1;
			GSConfig.UseDebugBlend = false;
			GIFRegTEX0 t = {};
			t.TBW = 1;
			rt = GSTextureCache::Target::Create(t, 64, 64, 1.0f, GSTextureCache::ColorTarget, false);
			ASSERT_NE(rt, nullptr);
			// The same rectangle as the draw rectangle in Prepare, so a draw with full cover
			// counts as replacing the whole target unless a test shrinks one of the two.
			rt->m_valid_rect = GSVector4i(0, 0, 64, 64);
			rt->m_alpha_max = 0x80;
		}

		// Gives access to what only the test device has: its call log, the texture pool, the
		// creation failures and the slot of the colour-clip target.
		GSDeviceCPU& Device() { return static_cast<GSDeviceCPU&>(*g_gs_device); }

		// Whether the next draw continues in colour clip: it follows a context change into the same
		// frame, blended and unclamped.
		void SetNextContinues(bool yes)
		{
			VertexHW& h = Hw();
			// Only the flush reason depends on the argument. The fields below are set the same way
			// in both cases, and Prepare supplies the remaining condition by copying the draw's
			// FRAME into context 0 of the live environment.
			h.m_flush_reason = yes ? GSState::FLUSH_CONTEXT_CHANGE : GSState::FLUSH_UNKNOWN;
			h.m_live_env.COLCLAMP.CLAMP = 0;
			h.m_live_env.PRIM.ABE = 1;
			h.m_live_env.PRIM.TME = 0;
			h.m_live_env.PRIM.CTXT = 0;
		}

		// Rebuilds prim, ALPHA, FRAME, TEST and the whole draw record, so draws in a loop do not
		// inherit them from each other. TEX0 is not reset here: a test that changes it has to
		// clear it again.
		void Prepare(const Draw& d)
		{
			VertexHW& h = Hw();
			prim = {};
			prim.ABE = d.abe;
			Batch b;
			if (d.sprites)
			{
				// Positions are in sixteenths of a pixel, so 32 * 16 is pixel 32. One sprite
				// covers 0 to 32 and the other 16 to 64. They share a square whatever d.overlap
				// says; the flag written to m_prim_overlap below is what states the overlap to the
				// renderer.
				b.Add(0, 0).Rgba(d.rgb, d.rgb, d.rgb, d.alpha_lo).Add(32 * 16, 32 * 16).Rgba(d.rgb, d.rgb, d.rgb, d.alpha_lo);
				b.Add(16 * 16, 16 * 16)
					.Rgba(d.rgb, d.rgb, d.rgb, d.alpha_hi)
					.Add(64 * 16, 64 * 16)
					.Rgba(d.rgb, d.rgb, d.rgb, d.alpha_hi);
				Load(b, GS_SPRITE);
			}
			else
			{
				// Two identical triangles, each with a single alpha on all its corners. The vertex
				// alpha range of the batch is thus exactly alpha_lo to alpha_hi, and equal values
				// give a constant source alpha.
				for (u8 a : {d.alpha_lo, d.alpha_hi})
					b.Add(0, 0)
						.Rgba(d.rgb, d.rgb, d.rgb, a)
						.Add(64 * 16, 0)
						.Rgba(d.rgb, d.rgb, d.rgb, a)
						.Add(0, 64 * 16)
						.Rgba(d.rgb, d.rgb, d.rgb, a);
				Load(b, GS_TRIANGLELIST);
			}
			// Set again after loading, so that the flag holds whatever loading the batch does to
			// prim.
			prim.ABE = d.abe;
			ctx.ALPHA = {};
			// The reverse of Eq: each field takes back its two bits. A value of 3, the reserved
			// selector, passes through unchanged, which some cases depend on.
			ctx.ALPHA.A = d.equation & 3;
			ctx.ALPHA.B = (d.equation >> 2) & 3;
			ctx.ALPHA.C = (d.equation >> 4) & 3;
			ctx.ALPHA.D = (d.equation >> 6) & 3;
			ctx.ALPHA.FIX = d.fix;
			ctx.FRAME = {};
			ctx.FRAME.FBP = 8;
			ctx.FRAME.FBW = 1;
			ctx.FRAME.PSM = d.psm;
			ctx.FRAME.FBMSK = d.fbmsk;
			ctx.TEST = {};
			// Taken once TEST and FRAME are filled in, because these are copies. A test that
			// changes ctx after this point has to repeat the change in m_draw_ctx, as the black
			// source test does for TEX0.
			h.m_draw_ctx = {ctx.TEX0, h.m_draw_env.TEXA, ctx.CLAMP, ctx.TEST, ctx.FRAME, ctx.ZBUF};
			h.m_draw_env.PABE.PABE = d.pabe;
			h.m_draw_env.COLCLAMP.CLAMP = d.clamp;
			h.m_draw_env.FOGCOL = {};
			h.m_prim_overlap = d.overlap ? GSState::PRIM_OVERLAP_YES : GSState::PRIM_OVERLAP_NO;
			h.m_draw_rect = GSVector4i(0, 0, 64, 64);
			// Gaps are the default, so a draw does not count as replacing all of the target's
			// alpha. Tests of that path set CoverFull after Prepare.
			h.m_primitive_cover = GSState::CoverGaps;
			h.m_drawlist.clear();
			h.m_channel_shuffle = false;
			h.m_live_env.CTXT[0].FRAME = ctx.FRAME;

			// Zeroing the bytes lets the tests compare whole keys with 0. It also means that any
			// field of the record has to be set after this line, including those that a test adds
			// itself, such as the texture or the colour-clip update area.
			std::memset(static_cast<void*>(&h.m_conf), 0, sizeof(GSHWDrawConfig));
			GSHWDrawConfig& conf = h.m_conf;
			conf.render_target = rt->m_texture;
			conf.colormask.key = d.colormask;
			conf.ps.dst_fmt = GSLocalMemory::m_psm[d.psm].colorClass & 3;
			conf.ps.dither = d.dither ? 1 : 0;
			conf.ps.afail = d.afail;
			// The second colour output starts switched off. Blending has to clear this flag when a
			// chosen factor reads that output.
			conf.ps.no_color1 = 1;
			conf.require_one_barrier = d.one_barrier;
			conf.require_full_barrier = d.full_barrier;
		}

		// Runs blending for the draw; returns whether rt's alpha is to be kept doubled afterwards.
		bool Run(const Draw& d, DATEOptions& date)
		{
			Prepare(d);
			// EmulateBlending writes through a reference, so it gets a copy and the Draw can be
			// used again for the next run.
			bool new_scale = d.new_scale;
			Hw().EmulateBlending(d.bmin, d.bmax, date, rt, d.can_scale, new_scale);
			return new_scale;
		}
		bool Run(const Draw& d)
		{
			DATEOptions date;
			return Run(d, date);
		}

		const GSHWDrawConfig& Conf() { return Hw().m_conf; }
		// Repacks the shader's selectors in the layout of Eq. The value 0 reads as (Cs - Cs) * As
		// + Cs, which is Cs unchanged: the shader then leaves the blending to the host.
		u8 Selector() { return Eq(Conf().ps.blend_a, Conf().ps.blend_b, Conf().ps.blend_c, Conf().ps.blend_d); }

		// The default alpha factors, one and zero, store the shader's alpha as it is. The first of
		// two passes instead expects zero and one, which keeps the destination alpha for the
		// second pass to read.
		static void ExpectBlend(
			const GSHWDrawConfig::BlendState& b, u32 op, u32 src, u32 dst, u32 src_a = F_ONE, u32 dst_a = F_ZERO)
		{
			EXPECT_EQ(b.enable, 1u);
			EXPECT_EQ(b.op, op);
			EXPECT_EQ(b.src_factor, src);
			EXPECT_EQ(b.dst_factor, dst);
			EXPECT_EQ(b.src_factor_alpha, src_a);
			EXPECT_EQ(b.dst_factor_alpha, dst_a);
		}

		// Rescaling the alpha can replace m_texture, so tests read the texture through this
		// pointer each time instead of keeping an earlier one.
		GSTextureCache::Target* rt = nullptr;
	};

	TEST_F(BlendTest, DrawsThatCannotBlendLeaveBlendingOff)
	{
		struct Case
		{
			const char* name;
			Draw draw;
			bool aa1;
			bool off;
		};
		// With PABE, a pixel whose source alpha is below 128 is not blended, so a maximum of 0x7F
		// leaves nothing to blend. At exactly 128 the lerp gives (Cs - Cd) * 1 + Cd = Cs, also
		// without blending, while Cs + Cd still needs it. A 16-bit frame keeps the top five bits
		// of each channel, so a mask of F8 covers them all; F0 leaves bit 3 of red writable, and
		// the draw has to blend.
		const Case cases[] = {
			{"PABE, the lerp onto Cd, every source alpha 128",
				{.equation = 0x44, .alpha_lo = 0x80, .alpha_hi = 0x80, .pabe = true}, false, true},
			{"PABE, every source alpha below 128",
				{.equation = Eq(CS, ZERO, AS, CD), .alpha_lo = 0x10, .alpha_hi = 0x7F, .pabe = true}, false, true},
			{"PABE, alpha 128 with another equation",
				{.equation = Eq(CS, ZERO, AS, CD), .alpha_lo = 0x80, .alpha_hi = 0x80, .pabe = true}, false, false},
			{"no PABE, the lerp at alpha 128", {.equation = 0x44, .alpha_lo = 0x80, .alpha_hi = 0x80}, false, false},
			{"ABE clear", {.abe = false}, false, true},
			{"ABE clear, AA1 coverage on triangles", {.abe = false}, true, false},
			{"32-bit frame, FBMSK 0x00FFFFFF", {.fbmsk = 0x00FFFFFF}, false, true},
			{"32-bit frame, FBMSK 0x00FFFFFF, AA1 coverage", {.fbmsk = 0x00FFFFFF}, true, false},
			{"32-bit frame, FBMSK 0x00FFFFFE", {.fbmsk = 0x00FFFFFE}, false, false},
			{"16-bit frame, the five stored bits of each channel masked", {.psm = PSMCT16, .fbmsk = 0x00F8F8F8}, false, true},
			{"16-bit frame, one stored red bit written", {.psm = PSMCT16, .fbmsk = 0x00F8F8F0}, false, false},
		};
		for (const Profile& p : PROFILES)
		{
			SetFeatures(p.features);
			for (u8 level : LEVELS)
			{
				GSConfig.accurate_blending_unit = level;
				for (const Case& c : cases)
				{
					SCOPED_TRACE(testing::Message() << p.name << ", level " << int(level) << ": " << c.name);
					Prepare(c.draw);
					// Set after Prepare, which clears prim.
					prim.AA1 = c.aa1;
					// Leftovers that an early exit must not touch.
					Hw().m_conf.blend.key = 0xFFFFFFFFu;
					// The planted selectors pack to 1 | 2 << 2 | 1 << 4 | 2 << 6 = 0x99, or (Cd -
					// 0) * Ad + 0. None of the cases uses that equation, so an unchanged selector
					// shows that the draw left early.
					Hw().m_conf.ps.blend_a = 1;
					Hw().m_conf.ps.blend_b = 2;
					Hw().m_conf.ps.blend_c = 1;
					Hw().m_conf.ps.blend_d = 2;
					const u8 before = Selector();
					DATEOptions date;
					bool new_scale = false;
					Hw().EmulateBlending(0, 255, date, rt, false, new_scale);
					if (c.off)
					{
						// An early exit clears the blend state but leaves the shader's selectors
						// alone, so the two are checked in opposite ways.
						EXPECT_EQ(Conf().blend.key, 0u);
						EXPECT_EQ(Selector(), before);
					}
					else
					{
						// Every path past the early exits rewrites both.
						EXPECT_NE(Conf().blend.key, 0xFFFFFFFFu);
						EXPECT_NE(Selector(), before);
					}
				}
			}
		}
	}

	TEST_F(BlendTest, EquationsAreSimplifiedBeforeTheTableIsRead)
	{
		struct Case
		{
			const char* name;
			Draw draw;
			// The equation and fixed alpha as the renderer remembers them after simplifying, not
			// as the draw gave them. cd_output marks draws whose result is just Cd.
			u8 saved;
			u8 afix;
			bool cd_output;
		};
		// Examples of the arithmetic: As from 0x90 upwards is at least 1.125, so Cd - Cd * As is
		// at most -0.125 * Cd and clamps to zero. With a black source in D, (Cs - Cd) * As + Cs
		// becomes -Cd * As, which clamps to zero too; when D is Cd, a positive part remains and
		// only A is replaced. The reserved coefficient acts as a fixed alpha of 0, so only D is
		// left.
		const Case cases[] = {
			{"(Cs - Cs) * As + Cd is Cd", {.equation = Eq(CS, CS, AS, CD)}, Eq(CS, CS, AS, CD), 0x80, true},
			{"a constant destination alpha becomes the fixed one", {.equation = Eq(CS, ZERO, AD, CD), .bmin = 0x60, .bmax = 0x60},
				Eq(CS, ZERO, AF, CD), 0x60, false},
			{"a 24-bit frame reads Ad as 1.0", {.equation = Eq(CS, ZERO, AD, CD), .psm = PSMCT24, .bmin = 0, .bmax = 200},
				Eq(CS, ZERO, AF, CD), 128, false},
			{"a constant source alpha becomes the fixed one",
				{.equation = Eq(CS, ZERO, AS, CD), .alpha_lo = 0x50, .alpha_hi = 0x50}, Eq(CS, ZERO, AF, CD), 0x50, false},
			{"a coefficient of one: (Cs - Cd) * 1 + Cd is Cs", {.equation = Eq(CS, CD, AF, CD), .fix = 0x80}, Eq(CS, CS, AS, CS),
				0x80, false},
			{"a zero source alpha leaves D", {.equation = Eq(CS, CD, AS, CD), .alpha_lo = 0, .alpha_hi = 0}, Eq(CS, CS, AF, CD),
				0, true},
			{"a zero fixed alpha leaves D", {.equation = Eq(CD, CS, AF, CD), .fix = 0}, Eq(CS, CS, AF, CD), 0, true},
			{"clamped -Cd * As is zero", {.equation = Eq(ZERO, CD, AS, ZERO)}, Eq(CS, CS, AS, ZERO), 0x80, false},
			{"unclamped -Cd * As stays", {.equation = Eq(ZERO, CD, AS, ZERO), .clamp = false}, Eq(ZERO, CD, AS, ZERO), 0x80,
				false},
			{"clamped Cd - Cd * As with source alpha above 1.0 is zero",
				{.equation = Eq(ZERO, CD, AS, CD), .alpha_lo = 0x90, .alpha_hi = 0xA0}, Eq(CS, CS, AS, ZERO), 0x80, false},
			{"a black untextured source drops out", {.equation = Eq(CS, CD, AS, CD), .rgb = 0}, Eq(ZERO, CD, AS, CD), 0x80,
				false},
			{"a black source drops out of D too", {.equation = Eq(CS, CD, AS, CS), .rgb = 0}, Eq(CS, CS, AS, ZERO), 0x80, false},
			{"the reserved coefficient leaves D", {.equation = static_cast<u8>(Eq(CS, CD, 0, CD) | (3 << 4))}, Eq(CS, CS, AF, CD),
				0, true},
		};
		for (const Profile& p : PROFILES)
		{
			SetFeatures(p.features);
			for (const Case& c : cases)
			{
				SCOPED_TRACE(testing::Message() << p.name << ": " << c.name);
				Run(c.draw);
				EXPECT_EQ(Hw().GetBlendEquation(), c.saved);
				EXPECT_EQ(Hw().GetBlendAFIX(), c.afix);
				if (c.cd_output)
				{
					// The frame already holds Cd, so colour writes are masked instead of blended:
					// no host blend, plain selectors, and only the alpha bit left in the colour
					// mask.
					EXPECT_EQ(Conf().blend.key, 0u);
					EXPECT_EQ(Selector(), 0u);
					EXPECT_EQ(Conf().colormask.key, 0x8u);
				}
				else
				{
					EXPECT_EQ(Conf().colormask.key, 0xFu);
				}
			}
		}
	}

	TEST_F(BlendTest, BlackSourceRuleFollowsTextureAndFog)
	{
		// A decal texture or a fog colour gives the source colour back.
		const Draw d{.equation = Eq(CS, CD, AS, CD), .rgb = 0};
		Prepare(d);
		DATEOptions date;
		bool ns = false;
		Hw().EmulateBlending(0, 255, date, rt, false, ns);
		EXPECT_EQ(Hw().GetBlendEquation(), Eq(ZERO, CD, AS, CD));

		Prepare(d);
		prim.FGE = 1;
		// The fog colour and the fog flag follow Prepare, which zeroes both. Fog with a red of 1
		// means that black vertices no longer give a black source.
		Hw().m_draw_env.FOGCOL.FCG = 1;
		Hw().EmulateBlending(0, 255, date, rt, false, ns);
		EXPECT_EQ(Hw().GetBlendEquation(), Eq(CS, CD, AS, CD));

		Prepare(d);
		prim.TME = 1;
		// With TFX 1 the texture's colour replaces the vertex colour, so rgb 0 says nothing about
		// the source any more and Cs has to stay in the equation.
		ctx.TEX0.TFX = 1;
		ctx.TEX0.TCC = 0;
		Hw().m_draw_ctx.TEX0 = ctx.TEX0;
		Hw().EmulateBlending(0, 255, date, rt, false, ns);
		EXPECT_EQ(Hw().GetBlendEquation(), Eq(CS, CD, AS, CD));
		// Prepare copies TEX0 without clearing it, so the decal setting would otherwise stay in
		// the context.
		ctx.TEX0 = {};
	}

	TEST_F(BlendTest, CdOutputKeepsAlphaAndDecidesTheAlphaScale)
	{
		// Alpha alone is written; when it replaces every pixel's alpha the target may keep it doubled.
		const Draw d{.equation = Eq(CS, CS, AS, CD), .can_scale = true};
		for (const Profile& p : PROFILES)
		{
			SetFeatures(p.features);
			SCOPED_TRACE(p.name);
			Prepare(d);
			Hw().m_primitive_cover = GSState::CoverFull;
			// AFAIL 1 still writes the frame for pixels that fail the alpha test. Prepare leaves
			// AFAIL at 0, under which such pixels would keep their old alpha, and doubling could
			// not be assumed for the whole target.
			Hw().m_draw_ctx.TEST.AFAIL = 1;
			DATEOptions date;
			bool ns = false;
			Hw().EmulateBlending(0, 255, date, rt, true, ns);
			EXPECT_TRUE(ns);
			EXPECT_EQ(Conf().colormask.key, 0x8u);

			struct Spoil
			{
				const char* name;
				void (*apply)(VertexHW&, DATEOptions&);
			};
			// Each entry breaks one condition of the successful draw above and leaves the others
			// in place. Any one of them lets some pixels keep their old alpha, which is not
			// doubled, so the target must not be marked as doubled. For instance, a 64 by 32 draw
			// covers half of the 64 by 64 valid area.
			const Spoil spoils[] = {
				{"draw rectangle short of the valid area",
					[](VertexHW& h, DATEOptions&) { h.m_draw_rect = GSVector4i(0, 0, 64, 32); }},
				{"gaps", [](VertexHW& h, DATEOptions&) { h.m_primitive_cover = GSState::CoverGaps; }},
				{"destination alpha test", [](VertexHW&, DATEOptions& o) { o.DATE = true; }},
				{"alpha test keeping the frame", [](VertexHW& h, DATEOptions&) { h.m_draw_ctx.TEST.AFAIL = 0; }},
				{"depth test that can fail",
					[](VertexHW& h, DATEOptions&)
					{
						h.m_draw_ctx.TEST.ZTE = 1;
						h.m_draw_ctx.TEST.ZTST = 3;
					}},
				{"alpha not written", [](VertexHW& h, DATEOptions&) { h.m_conf.colormask.key = 0x7; }},
			};
			for (const Spoil& s : spoils)
			{
				SCOPED_TRACE(s.name);
				Prepare(d);
				Hw().m_primitive_cover = GSState::CoverFull;
				Hw().m_draw_ctx.TEST.AFAIL = 1;
				DATEOptions o;
				s.apply(Hw(), o);
				// Reset for each entry, since the flag is passed by reference and the result of
				// the previous call would carry over.
				ns = false;
				Hw().EmulateBlending(0, 255, o, rt, true, ns);
				EXPECT_FALSE(ns);
				EXPECT_EQ(Conf().blend.key, 0u);
			}
		}
	}

	TEST_F(BlendTest, MinimumBlendsAddsWithTheSecondColourOnTheHost)
	{
		// (Cs - 0) * As + Cd with a varying source alpha.
		const Draw d{.equation = Eq(CS, ZERO, AS, CD)};
		GSConfig.accurate_blending_unit = 0;
		for (const Profile& p : PROFILES)
		{
			SetFeatures(p.features);
			for (bool overlap : {false, true})
			{
				SCOPED_TRACE(testing::Message() << p.name << (overlap ? ", overlapping" : ", apart"));
				Draw dd = d;
				dd.overlap = overlap;
				Run(dd);
				// The host evaluates Cs * Cs1 + Cd, with the coefficient coming from the second
				// colour output. That is why no_color1 must be 0 and the shader's own equation
				// reduces to Cs. The blend unit reads the destination itself, so overlap calls for
				// no barrier.
				ExpectBlend(Conf().blend, ADD, F_CS1, F_ONE);
				EXPECT_EQ(Conf().ps.blend_hw, 0u);
				EXPECT_EQ(Conf().ps.no_color1, 0u);
				EXPECT_EQ(Selector(), Eq(CS, CS, AS, CS));
				EXPECT_EQ(Conf().blend_multi_pass.enable, 0u);
				EXPECT_FALSE(Conf().require_one_barrier || Conf().require_full_barrier);
			}
		}
	}

	TEST_F(BlendTest, SecondBlendPassFixesUpWhatOnePassCannot)
	{
		// Devices without texture barriers, above "Minimum", primitives apart, clamped colour.
		struct Case
		{
			const char* name;
			Draw draw;
			// First pass.
			u32 blend_hw, op, src, dst;
			bool constant_enable;
			// The constant is compared even when it is not enabled: it then still holds the draw's
			// default fixed alpha, 0x80.
			u32 constant;
			// Second pass.
			u32 mp_hw, mp_op, mp_src, mp_dst;
			bool mp_constant_enable;
			u32 mp_constant;
			bool no_color1, mp_no_color1, round_inv;
			// A fixed alpha reaches the shader as a float with 128 as 1.0: 200 gives 1.5625, which
			// a float holds exactly, so comparing for equality works. Draws without a fixed
			// coefficient leave 0.
			float af;
		};
		// Two limits of a host factor lie behind these. It stops at 1.0, while alpha 0xC0 means
		// 1.5: kind 1 first stores Cs - Cd, then computes D * Cd + Cd * Cs1 on the stored value,
		// where the two terms can add up to more than one. And the host reads a stored Ad as Ad /
		// 255, about half its meaning: for Ad 100 that is 0.39, so adding Cs * Ad twice gives
		// 0.78, which is 100 / 128.
		const Case cases[] = {
			{"kind 1: (Cs - Cd) * As above 1.0", {.equation = Eq(CS, CD, AS, ZERO), .alpha_lo = 0x40, .alpha_hi = 0xC0}, 0, SUB,
				F_ONE, F_ONE, false, 0x80, 2, ADD, F_CD, F_CS1, false, 0x80, true, false, false, 0.0f},
			{"kind 1 with a fixed alpha above 1.0", {.equation = Eq(CS, CD, AF, ZERO), .fix = 200}, 0, SUB, F_ONE, F_ONE, true,
				200, 2, ADD, F_CD, F_CF, true, 200, true, true, false, 200.0f / 128.0f},
			{"kind 2: (Cs - Cd) * As + Cd with As always above 1.0",
				{.equation = Eq(CS, CD, AS, CD), .alpha_lo = 0x90, .alpha_hi = 0xC0}, 5, SUB, F_ONE, F_CS1, false, 0x80, 1, ADD,
				F_CD, F_ONE, false, 0, false, true, false, 0.0f},
			{"kind 3: (Cd - Cs) * As + Cs with As always above 1.0",
				{.equation = Eq(CD, CS, AS, CS), .alpha_lo = 0x90, .alpha_hi = 0xC0}, 6, REV_SUB, F_ONE, F_CS1, false, 0x80, 1,
				ADD, F_CD, F_ONE, false, 0, false, true, true, 0.0f},
			{"Cs * Ad + Cd, Ad not rescalable", {.equation = Eq(CS, ZERO, AD, CD), .bmin = 0, .bmax = 200}, 0, ADD, F_AD, F_ONE,
				false, 0x80, 0, ADD, F_AD, F_ONE, false, 0, true, true, false, 0.0f},
			{"Cs + Cd * As above 1.0", {.equation = Eq(CD, ZERO, AS, CS), .alpha_lo = 0x40, .alpha_hi = 0xC0}, 2, ADD, F_CD,
				F_CS1, false, 0x80, 0, ADD, F_ONE, F_ONE, false, 0, false, true, false, 0.0f},
			{"(Cd - Cs) * Ad, Ad not rescalable", {.equation = Eq(CD, CS, AD, ZERO), .bmin = 0, .bmax = 200}, 0, REV_SUB, F_AD,
				F_AD, false, 0x80, 1, ADD, F_CD, F_ONE, false, 0, true, true, true, 0.0f},
			{"Cs + Cd * Ad, Ad not rescalable", {.equation = Eq(CD, ZERO, AD, CS), .bmin = 0, .bmax = 200}, 0, ADD, F_CF, F_AD,
				true, 64, 1, ADD, F_CD, F_ONE, false, 0, true, true, false, 0.0f},
			{"Cd * (1 - Ad), Ad not rescalable", {.equation = Eq(ZERO, CD, AD, CD), .bmin = 0, .bmax = 200}, 4, SUB, F_CD, F_AD,
				false, 0x80, 1, ADD, F_CD, F_ONE, false, 0, true, true, false, 0.0f},
			{"Cs * (1 - Ad), Ad not rescalable", {.equation = Eq(ZERO, CS, AD, CS), .bmin = 0, .bmax = 200}, 0, ADD, F_IAD,
				F_ZERO, false, 0x80, 0, REV_SUB, F_AD, F_ONE, false, 0, true, true, false, 0.0f},
		};
		// Higher levels hand these to the shader (Ad and alpha above 1.0 force it).
		for (u8 level : {1, 2})
		{
			GSConfig.accurate_blending_unit = level;
			for (const Case& c : cases)
			{
				SCOPED_TRACE(testing::Message() << "level " << int(level) << ": " << c.name);
				// Chosen again for every case, because the variants at the end of the loop switch
				// devices and levels.
				SetFeatures(MinimalProfile());
				Draw d = c.draw;
				d.overlap = false;
				Run(d);
				const GSHWDrawConfig& conf = Conf();
				EXPECT_EQ(conf.ps.blend_hw, c.blend_hw);
				// The first pass keeps the frame's alpha, which the second may still need as its
				// factor; the second pass then writes the new alpha.
				ExpectBlend(conf.blend, c.op, c.src, c.dst, F_ZERO, F_ONE);
				EXPECT_EQ(conf.blend.constant_enable, c.constant_enable);
				EXPECT_EQ(conf.blend.constant, c.constant);
				EXPECT_EQ(conf.blend_multi_pass.enable, 1u);
				EXPECT_EQ(conf.blend_multi_pass.blend_hw, c.mp_hw);
				ExpectBlend(conf.blend_multi_pass.blend, c.mp_op, c.mp_src, c.mp_dst);
				EXPECT_EQ(conf.blend_multi_pass.blend.constant_enable, c.mp_constant_enable);
				EXPECT_EQ(conf.blend_multi_pass.blend.constant, c.mp_constant);
				EXPECT_EQ(conf.ps.no_color1, c.no_color1);
				EXPECT_EQ(conf.blend_multi_pass.no_color1, c.mp_no_color1);
				EXPECT_EQ(conf.ps.round_inv, c.round_inv);
				EXPECT_EQ(conf.cb_ps.TA_MaxDepth_Af.w, c.af);
				EXPECT_EQ(conf.ps.blend_a, CS);
				EXPECT_EQ(conf.ps.blend_b, CS);
				EXPECT_EQ(conf.ps.blend_d, CS);

				// Texture barriers, "Minimum" or overlapping primitives leave no room for a second pass.
				for (int other = 0; other < 3; other++)
				{
					// Each variant changes one condition: 0 the device, 1 the level and 2 the
					// overlap. A failure therefore tells which condition was ignored.
					SetFeatures(other == 0 ? MetalProfile() : MinimalProfile());
					GSConfig.accurate_blending_unit = other == 1 ? 0 : level;
					Draw o = d;
					o.overlap = other == 2;
					Run(o);
					EXPECT_EQ(Conf().blend_multi_pass.enable, 0u) << "variant " << other;
				}
				GSConfig.accurate_blending_unit = level;
			}
		}
	}

	TEST_F(BlendTest, SecondPassDitherMovesToThePass)
	{
		SetFeatures(MinimalProfile());
		// Different from the 1 that Prepare puts in ps.dither, so the expected 2 shows that the
		// pass takes the configured mode and not the draw's flag. Dithering is left out of the
		// first pass and so happens once, on the final colour.
		GSConfig.dithering_ps2 = 2;
		Run({.equation = Eq(CD, ZERO, AS, CS), .alpha_lo = 0x40, .alpha_hi = 0xC0, .overlap = false, .dither = true});
		EXPECT_EQ(Conf().ps.dither, 0u);
		EXPECT_EQ(Conf().blend_multi_pass.enable, 1u);
		EXPECT_EQ(Conf().blend_multi_pass.dither, 2u);
		// The configured mode stays at 2, but the draw does not dither, so the pass must not
		// either.
		Run({.equation = Eq(CD, ZERO, AS, CS), .alpha_lo = 0x40, .alpha_hi = 0xC0, .overlap = false});
		EXPECT_EQ(Conf().blend_multi_pass.dither, 0u);
	}

	TEST_F(BlendTest, ReverseSubtractOfAdAtBasic)
	{
		// (Cd - Cs) * Ad + 0, untextured, alpha written, clamped, a varying destination alpha that cannot
		// be rescaled, primitives apart.
		const Draw d{.equation = Eq(CD, CS, AD, ZERO), .overlap = false, .bmin = 0, .bmax = 200};
		// The destination alpha reaches 200 here; doubled it would be 400, more than eight bits
		// hold. That is why the host needs two passes for this equation.
		SetFeatures(MinimalProfile());
		DATEOptions date;
		date.DATE = date.DATE_PRIMID = true;
		Run(d, date);
		ExpectBlend(Conf().blend, REV_SUB, F_AD, F_AD, F_ZERO, F_ONE);
		EXPECT_EQ(Conf().ps.round_inv, 1u);
		EXPECT_EQ(Conf().blend_multi_pass.enable, 1u);
		EXPECT_EQ(Conf().blend_multi_pass.blend_hw, 1u);
		ExpectBlend(Conf().blend_multi_pass.blend, ADD, F_CD, F_ONE);
		// The host blend reads the destination: no barrier, and the primitive-ID test stays.
		EXPECT_TRUE(date.DATE_PRIMID);
		EXPECT_FALSE(date.DATE_BARRIER);
		EXPECT_FALSE(Conf().require_full_barrier);

		// With texture barriers the shader blends alone, reading the frame between primitives.
		for (const Profile& p : {PROFILES[0], PROFILES[1]})
		{
			SCOPED_TRACE(p.name);
			SetFeatures(p.features);
			DATEOptions o;
			o.DATE = o.DATE_PRIMID = true;
			Run(d, o);
			EXPECT_EQ(Conf().blend.key, 0u);
			EXPECT_EQ(Conf().ps.round_inv, 0u);
			EXPECT_EQ(Selector(), Eq(CD, CS, AD, ZERO));
			EXPECT_TRUE(Conf().require_full_barrier);
			EXPECT_EQ(Conf().blend_multi_pass.enable, 0u);
			// A full barrier lets each primitive see what the ones before it wrote, so the
			// destination alpha test can read the frame directly and the primitive-ID method is
			// dropped.
			EXPECT_TRUE(o.DATE_BARRIER);
			EXPECT_FALSE(o.DATE_PRIMID);
		}
	}

	TEST_F(BlendTest, FullShaderBlendingAsksForTheBarriersItNeeds)
	{
		struct Case
		{
			const char* name;
			Draw draw;
			bool one_on_barrier_device, full_on_barrier_device, one_without;
		};
		const Case cases[] = {
			// Cs * As does not read the destination.
			{"Cs * As", {.equation = Eq(CS, ZERO, AS, ZERO)}, false, false, false},
			// Cs * Ad with alpha not written: the table entry does not read Cd, but Ad comes from the frame.
			{"Cs * Ad, alpha masked", {.equation = Eq(CS, ZERO, AD, ZERO), .colormask = 0x7}, true, false, true},
		};
		for (const Profile& p : PROFILES)
		{
			SetFeatures(p.features);
			for (u8 level : LEVELS)
			{
				GSConfig.accurate_blending_unit = level;
				for (const Case& c : cases)
				{
					// The case with masked alpha makes its claims only above "Minimum", so it is
					// left out at level 0.
					const bool masked = c.draw.colormask != 0xF;
					if (masked && level == 0)
						continue;
					SCOPED_TRACE(testing::Message() << p.name << ", level " << int(level) << ": " << c.name);
					Run(c.draw);
					EXPECT_EQ(Conf().blend.key, 0u);
					EXPECT_EQ(Conf().ps.a_masked, masked ? 1u : 0u);
					// A device that copies the frame for each draw counts as able to use barriers,
					// although it has no texture barriers.
					const bool barriers = p.features.texture_barrier || p.features.per_draw_fb_copy;
					EXPECT_EQ(Conf().require_one_barrier, barriers ? c.one_on_barrier_device : c.one_without);
					EXPECT_EQ(Conf().require_full_barrier, barriers && c.full_on_barrier_device);
					EXPECT_EQ(Selector(), c.draw.equation);
				}
			}
		}

		// A fixed coefficient reaches the shader as a constant.
		SetFeatures(MetalProfile());
		GSConfig.accurate_blending_unit = 5;
		Run({.equation = Eq(CS, CD, AF, ZERO), .fix = 0x40});
		EXPECT_EQ(Conf().blend.key, 0u);
		// 0x40 is 64, and 64 / 128 = 0.5. The equation also reads Cd and the triangles overlap,
		// hence the full barrier below.
		EXPECT_EQ(Conf().cb_ps.TA_MaxDepth_Af.w, 0.5f);
		EXPECT_TRUE(Conf().require_full_barrier);
	}

	TEST_F(BlendTest, LevelsDecideWhenTheShaderTakesOver)
	{
		// Overlapping triangles on the stand-in device unless stated; true where the shader blends.
		struct Case
		{
			const char* name;
			Draw draw;
			GSDeviceFeatures features;
			// Indexed by accuracy level, from 0 to 5.
			bool shader[6];
		};
		const Draw ad{.equation = Eq(CS, CD, AD, CD), .bmin = 0, .bmax = 200};
		const Draw as_high{.equation = Eq(ZERO, CD, AS, CD), .alpha_lo = 0x40, .alpha_hi = 0xC0};
		Draw ad_sprites = ad;
		ad_sprites.sprites = true;
		// A maximum of 0x80 still fits when doubled, so the host can use Ad as an exact factor and
		// the shader takes over only at the highest level.
		Draw ad_scalable = ad;
		ad_scalable.bmax = 0x80;
		ad_scalable.can_scale = true;
		// Levels 2 and 3 separate sprites from triangles for Ad, and level 4 is where a source
		// alpha above 1.0 moves to the shader. Without barriers the shader cannot read what an
		// earlier primitive of the same draw wrote, so the overlapping draw stays on the host at
		// every level.
		const Case cases[] = {
			{"Ad", ad, MetalProfile(), {false, false, false, true, true, true}},
			{"Ad on sprites with a short draw list", ad_sprites, MetalProfile(), {false, false, true, true, true, true}},
			{"Ad at most 1.0 and rescalable", ad_scalable, MetalProfile(), {false, false, false, false, false, true}},
			{"As above 1.0", as_high, MetalProfile(), {false, false, false, false, true, true}},
			{"Ad, overlapping on a device without barriers", ad, MinimalProfile(), {false, false, false, false, false, false}},
		};
		for (const Case& c : cases)
		{
			SetFeatures(c.features);
			for (u8 level : LEVELS)
			{
				SCOPED_TRACE(testing::Message() << c.name << ", level " << int(level));
				GSConfig.accurate_blending_unit = level;
				Run(c.draw);
				if (c.shader[level])
				{
					EXPECT_EQ(Conf().blend.key, 0u);
					EXPECT_EQ(Selector(), c.draw.equation);
				}
				else
				{
					EXPECT_EQ(Conf().blend.enable, 1u);
					// A, B and D collapse to Cs, but C keeps the draw's coefficient.
					EXPECT_EQ(Selector(), Eq(CS, CS, c.draw.equation >> 4 & 3, CS));
				}
			}
		}

		// A long draw list of sprites keeps "Medium" on the host blend unit.
		SetFeatures(MetalProfile());
		GSConfig.accurate_blending_unit = 2;
		Prepare(ad_sprites);
		Batch b;
		// Loaded after Prepare, which loads two sprites of its own and clears the draw list. All
		// 120 cover the same square, so each overlaps the one before it and the list grows long;
		// the check below confirms that it reached at least 100.
		for (int i = 0; i < 120; i++)
			b.Add(0, 0).Rgba(0x40, 0x40, 0x40, 0x40).Add(32 * 16, 32 * 16).Rgba(0x40, 0x40, 0x40, 0x40);
		Load(b, GS_SPRITE);
		DATEOptions date;
		bool ns = false;
		Hw().EmulateBlending(0, 200, date, rt, false, ns);
		EXPECT_GE(Hw().m_drawlist.size(), 100u);
		EXPECT_EQ(Conf().blend.enable, 1u);
	}

	TEST_F(BlendTest, AccumulationIntoAColourClipTarget)
	{
		// (Cs - 0) * As + Cd, unclamped, overlapping, no colour-clip target, no framebuffer fetch.
		const Draw d{.equation = Eq(CS, ZERO, AS, CD), .clamp = false};
		for (const Profile& p : {PROFILES[0], PROFILES[2]})
		{
			// Without clamping a sum wraps to eight bits: 200 + 100 = 300 is stored as 44. A
			// colour-clip target has room for the 300, so overlapping primitives can simply be
			// added up and wrapped once at the end. The convert and resolve modes mark the start
			// and the end of that.
			SetFeatures(p.features);
			for (u8 level : LEVELS)
			{
				GSConfig.accurate_blending_unit = level;
				for (bool next : {true, false})
				{
					SCOPED_TRACE(
						testing::Message() << p.name << ", level " << int(level) << (next ? ", next continues" : ", last"));
					SetNextContinues(next);
					Run(d);
					EXPECT_EQ(Conf().ps.colclip_hw, 1u);
					EXPECT_EQ(Conf().ps.colclip, 0u);
					// When the next draw continues in the same frame the target stays open, and
					// wrapping is left to a later draw.
					EXPECT_EQ(Conf().colclip_mode, next ? ColClipMode::ConvertOnly : ColClipMode::ConvertAndResolve);
					// The shader computes Cs * As and the host adds Cd unscaled. Sums can be added
					// in any order, so no barrier is needed between the primitives.
					ExpectBlend(Conf().blend, ADD, F_ONE, F_ONE);
					EXPECT_EQ(Selector(), Eq(CS, ZERO, AS, ZERO));
					// The record holds the FRAME register as raw bits, so the expected value is
					// copied bit by bit, not field by field.
					u64 frame;
					std::memcpy(&frame, &ctx.FRAME, sizeof(frame));
					EXPECT_EQ(Conf().colclip_frame, frame);
				}
			}
		}

		// With framebuffer fetch the shader wraps the colour itself.
		SetFeatures(FetchAA1Profile());
		// The level is still 5 here, the last one set by the loop above.
		SetNextContinues(true);
		Run(d);
		EXPECT_EQ(Conf().ps.colclip, 1u);
		EXPECT_EQ(Conf().ps.colclip_hw, 0u);
		EXPECT_EQ(Conf().colclip_mode, ColClipMode::NoModify);
		EXPECT_EQ(Conf().blend.key, 0u);
		EXPECT_TRUE(Conf().require_full_barrier);

		// At "Maximum" a barrier device accumulates only into 32-bit frames.
		SetFeatures(MetalProfile());
		GSConfig.accurate_blending_unit = 5;
		Draw d16 = d;
		d16.psm = PSMCT16;
		Run(d16);
		EXPECT_EQ(Conf().ps.colclip, 1u);
		EXPECT_EQ(Conf().ps.colclip_hw, 0u);
		EXPECT_EQ(Conf().blend.key, 0u);
	}

	TEST_F(BlendTest, ResultsInRangeNeedNoColourClip)
	{
		// Cd * As with the source alpha at most 1.0, unclamped, no dither, no barrier, no shuffle.
		const Draw d{.equation = Eq(CD, ZERO, AS, ZERO), .clamp = false};
		// Source alpha runs from 0x40 to 0x80, a coefficient of 0.5 to 1.0, so Cd * As stays
		// between 0 and Cd. Nothing can wrap, and neither way of wrapping should be paid for at
		// any level.
		for (const Profile& p : PROFILES)
		{
			SetFeatures(p.features);
			for (u8 level : LEVELS)
			{
				GSConfig.accurate_blending_unit = level;
				SCOPED_TRACE(testing::Message() << p.name << ", level " << int(level));
				SetNextContinues(false);
				Run(d);
				EXPECT_EQ(Conf().ps.colclip, 0u);
				EXPECT_EQ(Conf().ps.colclip_hw, 0u);
				EXPECT_EQ(Conf().colclip_mode, ColClipMode::NoModify);
				ExpectBlend(Conf().blend, ADD, F_CD, F_CS1);
				EXPECT_EQ(Conf().ps.blend_hw, 2u);
				EXPECT_EQ(Conf().ps.no_color1, 0u);
			}
		}
		// Dithering above "Minimum" takes the range guarantee away.
		SetFeatures(MinimalProfile());
		GSConfig.accurate_blending_unit = 1;
		Draw dd = d;
		dd.dither = true;
		Run(dd);
		// Dithering shifts the colour and may push it out of range. Exactly one of the two ways of
		// wrapping has to be chosen, and the sum leaves open which.
		EXPECT_EQ(Conf().ps.colclip + Conf().ps.colclip_hw, 1u);
	}

	TEST_F(BlendTest, APreferredShaderTakesTheRangeGuaranteeAway)
	{
		// Unclamped draws on a device without barriers at "Basic"; colour clip shows whether the
		// result was still taken to stay in range.
		SetFeatures(MinimalProfile());
		const Draw cd_as{.equation = Eq(CD, ZERO, AS, ZERO), .clamp = false};
		Draw apart = cd_as;
		apart.overlap = false;
		Draw barrier = cd_as;
		barrier.one_barrier = true;
		// The two Ad draws differ only in new_scale, which says whether the target's alpha is
		// already doubled. Only the doubled one still counts as staying in range.
		Draw ad_scaled{.equation = Eq(CD, ZERO, AD, ZERO), .clamp = false, .bmin = 0, .bmax = 0x80, .new_scale = true};
		Draw ad_plain = ad_scaled;
		ad_plain.new_scale = false;
		struct Case
		{
			const char* name;
			Draw draw;
			bool reads_own_target, shuffle, channel_shuffle;
			// The result stays in range ("Minimum" keeps that whatever the shader would prefer).
			bool in_range;
			bool colclip, colclip_hw;
		};
		// The cases come in near pairs: reading the draw's own target matters only when primitives
		// are apart, and a requested barrier matters only together with a channel shuffle. The
		// last draw is not in range to begin with, so it expects the colour-clip target at both
		// levels.
		const Case cases[] = {
			{"primitives apart reading their own target", apart, true, false, false, true, true, false},
			{"primitives apart reading another texture", apart, false, false, false, true, false, false},
			{"overlapping primitives reading their own target", cd_as, true, false, false, true, false, false},
			{"a texture shuffle", cd_as, false, true, false, true, true, false},
			{"a channel shuffle with a barrier asked for", barrier, false, false, true, true, true, false},
			{"a barrier asked for alone", barrier, false, false, false, true, false, false},
			{"Ad at most 1.0 in a doubled target", ad_scaled, false, false, false, true, false, false},
			{"Ad at most 1.0 in a plain target", ad_plain, false, false, false, false, false, true},
		};
		// Stands for a source texture that is not the render target. The test owns it and hands it
		// back to the device at the end.
		GSTexture* other = Device().CreateTexture(16, 16, 1, GSTexture::Format::RGBA8);
		ASSERT_NE(other, nullptr);
		for (u8 level : {0, 1})
		{
			GSConfig.accurate_blending_unit = level;
			for (const Case& c : cases)
			{
				SCOPED_TRACE(testing::Message() << "level " << int(level) << ": " << c.name);
				SetNextContinues(false);
				Prepare(c.draw);
				// Texture, shuffle flag and channel shuffle are set after Prepare, which resets
				// all three.
				Hw().m_conf.texture = c.reads_own_target ? rt->m_texture : other;
				Hw().m_conf.ps.shuffle = c.shuffle;
				Hw().m_channel_shuffle = c.channel_shuffle;
				DATEOptions date;
				bool ns = c.draw.new_scale;
				Hw().EmulateBlending(c.draw.bmin, c.draw.bmax, date, rt, false, ns);
				// At "Minimum" a result in range needs no wrapping whatever the shader prefers, so
				// both flags are expected clear there. From "Basic" on, the table's values apply.
				const bool in_range_kept = level == 0 && c.in_range;
				EXPECT_EQ(Conf().ps.colclip, in_range_kept ? false : c.colclip);
				EXPECT_EQ(Conf().ps.colclip_hw, in_range_kept ? false : c.colclip_hw);
			}
		}
		Device().Recycle(other);
	}

	TEST_F(BlendTest, SubtractiveAccumulation)
	{
		// Cd - Cs * As: the host subtracts what the shader computes, or adds its negation into a
		// colour-clip target.
		const Draw d{.equation = Eq(ZERO, CS, AS, CD)};
		for (const Profile& p : {PROFILES[0], PROFILES[2]})
		{
			SetFeatures(p.features);
			for (bool clamp : {true, false})
			{
				SCOPED_TRACE(testing::Message() << p.name << (clamp ? ", clamped" : ", unclamped"));
				Draw dd = d;
				dd.clamp = clamp;
				SetNextContinues(false);
				Run(dd);
				if (clamp)
				{
					// Reverse subtraction computes Cd - Cs * As from the shader's positive
					// product. round_inv goes with it, because rounding a subtracted value one way
					// moves the result the other way.
					ExpectBlend(Conf().blend, REV_SUB, F_ONE, F_ONE);
					EXPECT_EQ(Selector(), Eq(CS, ZERO, AS, ZERO));
					EXPECT_EQ(Conf().ps.round_inv, 1u);
				}
				else
				{
					EXPECT_EQ(Conf().ps.colclip_hw, 1u);
					ExpectBlend(Conf().blend, ADD, F_ONE, F_ONE);
					// The shader now gives (0 - Cs) * As, a negative value, and the host adds it.
					// Nothing is subtracted by the blend unit, so the rounding is not turned
					// around.
					EXPECT_EQ(Selector(), Eq(ZERO, CS, AS, ZERO));
					EXPECT_EQ(Conf().ps.round_inv, 0u);
				}
			}
		}
	}

	TEST_F(BlendTest, ColourClipModesOverARunOfDraws)
	{
		SetFeatures(MetalProfile());
		const Draw accumulate{.equation = Eq(CS, ZERO, AS, CD), .clamp = false};
		const Draw forced{.equation = Eq(CS, CD, AD, CD), .clamp = false, .bmin = 0, .bmax = 200};
		const Draw in_range{.equation = Eq(CD, ZERO, AS, ZERO), .clamp = false};
		// A reference to the device's own slot, not a copy: assigning to it installs a target, and
		// when blending gives the target up this variable becomes null too.
		GSTexture*& held = Device().ColclipTarget();
		ASSERT_EQ(held, nullptr);

		// No target yet: the draw converts into one and, being the last, resolves it.
		GSConfig.accurate_blending_unit = 3;
		// The next draw is set to continue, so only the conversion is expected here and the
		// resolve is left for later.
		SetNextContinues(true);
		Run(accumulate);
		EXPECT_EQ(Conf().colclip_mode, ColClipMode::ConvertOnly);
		EXPECT_EQ(Conf().ps.colclip_hw, 1u);

		// The device now holds a target of the render target's size: the draws continue in it.
		held = Device().CreateRenderTarget(64, 64, GSTexture::Format::RGBA16, false);
		ASSERT_NE(held, nullptr);
		struct Step
		{
			const char* name;
			const Draw* draw;
			bool next;
			ColClipMode mode;
			bool colclip, colclip_hw;
		};
		// With a target held, no draw has to convert again; the only question is whether the draw
		// is the last and must resolve. That holds even for a result in range, which needs no
		// wrapping of its own but still ends a run whose earlier colours are waiting in the
		// target.
		const Step steps[] = {
			{"accumulation, continued", &accumulate, true, ColClipMode::NoModify, false, true},
			{"accumulation, last", &accumulate, false, ColClipMode::ResolveOnly, false, true},
			{"shader blending, continued", &forced, true, ColClipMode::NoModify, true, false},
			{"shader blending, last", &forced, false, ColClipMode::ResolveOnly, true, false},
			{"result in range, last", &in_range, false, ColClipMode::ResolveOnly, false, false},
		};
		for (const Step& s : steps)
		{
			SCOPED_TRACE(s.name);
			SetNextContinues(s.next);
			// Clears the log so that the count below belongs to this step alone. Resolving is only
			// requested in the draw record, so no copy may happen during the call.
			Device().ClearCalls();
			Run(*s.draw);
			EXPECT_EQ(Conf().colclip_mode, s.mode);
			EXPECT_EQ(Conf().ps.colclip, s.colclip);
			EXPECT_EQ(Conf().ps.colclip_hw, s.colclip_hw);
			EXPECT_EQ(held, Device().ColclipTarget());
			EXPECT_NE(held, nullptr);
			EXPECT_EQ(Device().Count("DoStretchRect"), 0u);
		}

		// A target of another size is resolved into the render target first and given up.
		GSTexture* old = held;
		Device().Recycle(old);
		// Twice the size of the 64 by 64 render target, so the draw cannot continue in it.
		held = Device().CreateRenderTarget(128, 128, GSTexture::Format::RGBA16, false);
		ASSERT_NE(held, nullptr);
		// Taken before the call, because the target is gone from the slot afterwards and the
		// logged copy names it by this number.
		const int held_id = GSDeviceCPU::IdOf(held);
		Prepare(accumulate);
		// Only this area has to be resolved. In the copy the source rectangle is relative to the
		// held target, 32 / 128 = 0.25 and 64 / 128 = 0.5, while the destination is in pixels.
		Hw().m_conf.colclip_update_area = GSVector4i(0, 0, 32, 64);
		Device().ClearCalls();
		SetNextContinues(false);
		DATEOptions date;
		bool ns = false;
		Hw().EmulateBlending(0, 255, date, rt, false, ns);
		EXPECT_EQ(Device().ColclipTarget(), nullptr);
		const std::vector<std::string> copies = Device().CallsNamed("DoStretchRect");
		ASSERT_EQ(copies.size(), 1u);
		const u32 key = ShaderConvertSelector(ShaderConvert::COLCLIP_RESOLVE, 0xF).key;
		EXPECT_EQ(copies[0],
			fmt::format("DoStretchRect {} 0,0,0.25,0.5 {} 0,0,32,64 {:x} 0", held_id, GSDeviceCPU::IdOf(rt->m_texture), key));
		// Then it goes on as without a target.
		EXPECT_EQ(Conf().colclip_mode, ColClipMode::ConvertAndResolve);
		EXPECT_EQ(Conf().ps.colclip_hw, 1u);
		u64 frame;
		std::memcpy(&frame, &ctx.FRAME, sizeof(frame));
		EXPECT_EQ(Conf().colclip_frame, frame);
	}

	TEST_F(BlendTest, BlendMixLetsTheShaderPrepareTheHostBlend)
	{
		// Overlapping primitives on a device without barriers at "Basic"; every case runs on the host
		// blend unit with the table's factors at "Minimum".
		struct Case
		{
			const char* name;
			Draw draw;
			u32 blend_hw, op, dst;
			u8 selector;
			u32 blend_mix;
			bool no_color1, round_inv;
		};
		// The equation is split into a part that the shader computes and one that the host scales
		// with Cd. For (Cs - Cd) * As + Cd with Cs 100, Cd 60 and As 0.5, the shader gives 50 and
		// the host adds 60 * (1 - 0.5) = 30, the same 80 as the whole formula. With Ad always
		// above 1.0 the last case becomes Cs * Ad - Cd * (Ad - 1), whose factor stays below 1.0:
		// 200 / 128 - 1 = 0.56.
		const Case cases[] = {
			{"(Cs - Cd) * As + Cd", {.equation = Eq(CS, CD, AS, CD)}, 0, ADD, F_ICS1, Eq(CS, ZERO, AS, ZERO), 1, false, false},
			{"(Cd - Cs) * As + Cd", {.equation = Eq(CD, CS, AS, CD)}, 2, REV_SUB, F_ONE, Eq(CS, ZERO, AS, ZERO), 2, true, true},
			{"(Cs - Cd) * As + Cs", {.equation = Eq(CS, CD, AS, CS)}, 3, SUB, F_CS1, Eq(CS, ZERO, AS, CS), 1, false, false},
			{"(Cd - Cs) * As + Cs", {.equation = Eq(CD, CS, AS, CS)}, 0, ADD, F_CS1, Eq(ZERO, CS, AS, CS), 1, false, false},
			{"(Cs - Cd) * Ad + Cd, alpha masked, Ad above 1.0",
				{.equation = Eq(CS, CD, AD, CD), .bmin = 130, .bmax = 200, .colormask = 0x7}, 1, SUB, F_CS1,
				Eq(CS, ZERO, AD, ZERO), 1, false, false},
		};
		SetFeatures(MinimalProfile());
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			GSConfig.accurate_blending_unit = 1;
			Run(c.draw);
			const GSHWDrawConfig& conf = Conf();
			EXPECT_EQ(conf.ps.blend_mix, c.blend_mix);
			EXPECT_EQ(conf.ps.blend_hw, c.blend_hw);
			// The source factor is one in every mix, since the shader has already multiplied Cs by
			// the coefficient.
			ExpectBlend(conf.blend, c.op, F_ONE, c.dst);
			EXPECT_EQ(conf.blend.constant, 0x80u);
			EXPECT_EQ(Selector(), c.selector);
			EXPECT_EQ(conf.ps.no_color1, c.no_color1);
			EXPECT_EQ(conf.ps.round_inv, c.round_inv);

			GSConfig.accurate_blending_unit = 0;
			Run(c.draw);
			// The table is indexed in base 3 as A * 27 + B * 9 + C * 3 + D. Equation 0x44 gives 0
			// + 9 + 0 + 1 = 10. This works only for selectors from 0 to 2, which holds for all
			// cases here.
			const HWBlend& e = GSDevice::m_blendMap[(c.draw.equation & 3) * 27 + ((c.draw.equation >> 2) & 3) * 9 +
				((c.draw.equation >> 4) & 3) * 3 + (c.draw.equation >> 6)];
			EXPECT_EQ(Conf().ps.blend_mix, 0u);
			ExpectBlend(Conf().blend, e.op, e.src, e.dst);
		}

		// Dithering turns to the plain kind, adjusted for the mix.
		GSConfig.accurate_blending_unit = 1;
		Run({.equation = Eq(CS, CD, AS, CD), .dither = true});
		EXPECT_EQ(Conf().ps.blend_mix, 1u);
		EXPECT_EQ(Conf().ps.dither, 1u);
		EXPECT_EQ(Conf().ps.dither_adjust, 1u);
	}

	TEST_F(BlendTest, ParityAlphaBlendsOnlyWhereTheSourceAlphaIsHigh)
	{
		// Alpha from 0x40 to 0xC0 with PABE: some pixels blend, some do not.
		{
			SCOPED_TRACE("accumulation by addition keeps the host blend");
			SetFeatures(MetalProfile());
			Run({.equation = Eq(CS, ZERO, AS, CD), .alpha_lo = 0x40, .alpha_hi = 0xC0, .pabe = true});
			EXPECT_EQ(Conf().ps.pabe, 1u);
			// Accumulation without PABE adds Cd with a factor of one. Here the factor is the
			// second colour output, which lets the shader decide for each pixel whether Cd takes
			// part.
			ExpectBlend(Conf().blend, ADD, F_ONE, F_CS1);
			EXPECT_EQ(Conf().ps.no_color1, 0u);
		}
		{
			SCOPED_TRACE("a blend mix on a device without barriers does without");
			SetFeatures(MinimalProfile());
			Prepare({.equation = Eq(CS, CD, AS, CD), .alpha_lo = 0x40, .alpha_hi = 0xC0, .pabe = true});
			// Prepare leaves this flag at 0, so it is set here to show that the mix clears it and
			// does not merely leave it alone.
			Hw().m_conf.ps.pabe = 1;
			DATEOptions date;
			bool ns = false;
			Hw().EmulateBlending(0, 255, date, rt, false, ns);
			EXPECT_EQ(Conf().ps.blend_mix, 1u);
			EXPECT_EQ(Conf().ps.pabe, 0u);
		}
		{
			SCOPED_TRACE("full shader blending on a device without barriers");
			SetFeatures(MinimalProfile());
			// Ad reaches 200, above 1.0, and the primitives are apart: without overlap the shader
			// can blend even on a device that has no barriers between primitives.
			Run({.equation = Eq(CS, CD, AD, CD),
				.alpha_lo = 0x40,
				.alpha_hi = 0xC0,
				.overlap = false,
				.pabe = true,
				.bmin = 0,
				.bmax = 200});
			EXPECT_EQ(Conf().ps.pabe, 1u);
			EXPECT_EQ(Conf().blend.key, 0u);
		}
		// Subtractive accumulation on a barrier device: the shader blends, wrapping colour itself.
		SetFeatures(MetalProfile());
		const Draw sub{.equation = Eq(ZERO, CS, AS, CD), .alpha_lo = 0x40, .alpha_hi = 0xC0, .clamp = false, .pabe = true};
		for (bool held : {false, true})
		{
			SCOPED_TRACE(held ? "with a colour-clip target" : "without a colour-clip target");
			// The first round relies on the slot being empty at the start of the test; the second
			// one fills it.
			GSTexture*& target = Device().ColclipTarget();
			if (held && !target)
				target = Device().CreateRenderTarget(64, 64, GSTexture::Format::RGBA16, false);
			SetNextContinues(true);
			Run(sub);
			EXPECT_EQ(Conf().ps.pabe, 1u);
			EXPECT_EQ(Conf().ps.colclip, 1u);
			EXPECT_EQ(Conf().ps.colclip_hw, 0u);
			// A held target is not carried on here, as it is in the run of draws tested earlier:
			// this draw asks for it to be resolved before drawing.
			EXPECT_EQ(Conf().colclip_mode, held ? ColClipMode::EarlyResolve : ColClipMode::NoModify);
			EXPECT_EQ(Conf().blend.key, 0u);
			EXPECT_TRUE(Conf().require_full_barrier);
		}
	}

	TEST_F(BlendTest, ShaderOnlyCasesTurnTheHostBlendOff)
	{
		// Cd * As at most 1.0 would blend on the host.
		const Draw d{.equation = Eq(CD, ZERO, AS, ZERO)};
		struct Case
		{
			const char* name;
			GSDeviceFeatures features;
			bool one_barrier;
			u32 afail;
			bool debug;
			bool shader;
		};
		// The cases form pairs around one condition each, so every reason for giving up the host
		// blend also has a counterpart where the same feature alone does not force it. Debug
		// blending stands by itself.
		const Case cases[] = {
			{"framebuffer fetch with a barrier already asked for", FetchAA1Profile(), true, 0, false, true},
			{"framebuffer fetch alone", FetchAA1Profile(), false, 0, false, false},
			{"alpha fail in the shader without depth feedback", MinimalProfile(), false, 1, false, true},
			{"alpha fail in the shader with depth feedback", MetalProfile(), false, 1, false, false},
			// Its failing pixels write back the target's own value, which a host blend would change.
			{"depth-only alpha fail in the shader", MetalProfile(), false, 2, false, true},
			{"debug blending", MinimalProfile(), false, 0, true, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetFeatures(c.features);
			GSConfig.UseDebugBlend = c.debug;
			Draw dd = d;
			dd.one_barrier = c.one_barrier;
			dd.afail = c.afail;
			Run(dd);
			if (c.shader)
			{
				EXPECT_EQ(Conf().blend.key, 0u);
				EXPECT_EQ(Selector(), d.equation);
			}
			else
			{
				ExpectBlend(Conf().blend, ADD, F_CD, F_CS1);
			}
		}
		GSConfig.UseDebugBlend = false;
	}

	TEST_F(BlendTest, DestinationAlphaIsRescaledForTheHostBlend)
	{
		// (Cs - Cd) * Ad + Cd on the host blend unit with a rescalable target.
		const Draw d{.equation = Eq(CS, CD, AD, CD), .bmin = 0, .bmax = 0x80, .can_scale = true};
		GSConfig.accurate_blending_unit = 1;
		SetFeatures(MetalProfile());

		// The draw covers only part of the target: its alpha is doubled first.
		GSTexture* before = rt->m_texture;
		bool ns = Run(d);
		EXPECT_TRUE(ns);
		EXPECT_TRUE(rt->m_alpha_scaled);
		// Doubling the alpha converts the frame into a new texture, so the target's texture
		// changes during the call. The draw record has to follow it, or the draw would go to the
		// old one.
		EXPECT_NE(rt->m_texture, before);
		EXPECT_EQ(Conf().render_target, rt->m_texture);
		EXPECT_EQ(Conf().ps.rta_correction, 1u);
		ExpectBlend(Conf().blend, ADD, F_AD, F_IAD);

		// A draw that replaces all of the target's alpha writes it doubled without a conversion.
		rt->m_alpha_scaled = false;
		Device().ClearCalls();
		Prepare(d);
		Hw().m_primitive_cover = GSState::CoverFull;
		DATEOptions date;
		ns = false;
		Hw().EmulateBlending(0, 0x80, date, rt, true, ns);
		EXPECT_TRUE(ns);
		// Nothing was converted, so the target is not yet marked as doubled; only the returned
		// flag announces that its alpha will be doubled after the draw.
		EXPECT_FALSE(rt->m_alpha_scaled);
		EXPECT_EQ(Conf().ps.rta_correction, 0u);
		EXPECT_EQ(Device().Count("DoStretchRect"), 0u);

		// Without a texture to convert into, the target and the draw stay plain.
		rt->m_alpha_scaled = false;
		// Empties the pool first: a recycled texture would let the conversion succeed without
		// creating one.
		Device().PurgePool();
		Device().fail_create_surface = 2;
		ns = Run(d);
		// The target still holds plain alpha after the failed conversion, so the flag, the
		// target's mark and the shader's correction all have to stay clear together.
		EXPECT_FALSE(ns);
		EXPECT_FALSE(rt->m_alpha_scaled);
		EXPECT_EQ(Conf().ps.rta_correction, 0u);
		Device().fail_create_surface = 0;
	}

	TEST_F(BlendTest, RandomDrawsKeepTheRecordConsistent)
	{
		// Whatever path a draw takes, the record it leaves must hang together: the second colour
		// output exists exactly when a blend factor reads it, reverse subtraction rounds, a second
		// pass needs a device without texture barriers, and colour wrapping is asked for only once
		// and only without clamping.
		std::mt19937 rng(151);
		// The modulo is used instead of a standard distribution, whose results differ between
		// libraries. With the fixed seed every platform gets the same draws, and the draw number
		// in the trace identifies a failing one.
		const auto pick = [&rng](u32 n) { return static_cast<u32>(rng() % n); };
		const u32 psms[] = {PSMCT32, PSMCT24, PSMCT16};
		for (const Profile& p : PROFILES)
		{
			SetFeatures(p.features);
			for (u8 level : LEVELS)
			{
				GSConfig.accurate_blending_unit = level;
				for (int i = 0; i < 300; i++)
				{
					Draw d;
					// All 256 values, including the reserved selector 3 in any field.
					d.equation = static_cast<u8>(pick(256));
					// A quarter of the draws get exactly 1.0 at least, since that value takes a
					// path of its own and would otherwise turn up once in 256.
					d.fix = static_cast<u8>(pick(4) == 0 ? 128 : pick(256));
					d.alpha_lo = static_cast<u8>(pick(256));
					// Never below alpha_lo, and equal to it in at least a third of the draws, so
					// that constant source alphas are covered too. The destination range below is
					// drawn the same way.
					d.alpha_hi = static_cast<u8>(pick(3) == 0 ? d.alpha_lo : std::max<u32>(d.alpha_lo, pick(256)));
					d.rgb = static_cast<u8>(pick(4) == 0 ? 0 : 0x40);
					d.sprites = pick(2);
					d.overlap = pick(2);
					d.clamp = pick(2);
					d.pabe = pick(4) == 0;
					d.psm = psms[pick(3)];
					d.bmin = static_cast<int>(pick(256));
					d.bmax = pick(3) == 0 ? d.bmin : std::max<int>(d.bmin, static_cast<int>(pick(256)));
					d.can_scale = pick(2);
					d.new_scale = pick(2);
					// From 1 to 15: a draw that writes no channel at all is left out.
					d.colormask = static_cast<u8>(1 + pick(15));
					d.dither = pick(3) == 0;
					d.one_barrier = pick(4) == 0;
					d.full_barrier = pick(6) == 0;
					GSTexture*& held = Device().ColclipTarget();
					// A target stays from one draw to the next until blending gives it up, so
					// draws run both with and without one. The random pick comes first in the
					// condition, which keeps the sequence of numbers independent of the device's
					// state.
					if (pick(2) && !held)
						held = Device().CreateRenderTarget(64, 64, GSTexture::Format::RGBA16, false);
					SetNextContinues(pick(2));
					SCOPED_TRACE(testing::Message()
						<< p.name << ", level " << int(level) << ", draw " << i << ", equation " << int(d.equation) << ", alpha "
						<< int(d.alpha_lo) << "-" << int(d.alpha_hi) << ", clamp " << d.clamp);
					DATEOptions date;
					date.DATE_PRIMID = pick(3) == 0;
					Run(d, date);

					const GSHWDrawConfig& conf = Conf();
					const u8 saved = Hw().GetBlendEquation();
					// Reserved selectors must have been replaced by now: a 3 left in the saved
					// equation would be out of range for the base 3 blend table.
					for (int k = 0; k < 4; k++)
						EXPECT_LE((saved >> (2 * k)) & 3, 2u);
					EXPECT_FALSE(conf.ps.colclip && conf.ps.colclip_hw);
					if (d.clamp)
					{
						EXPECT_EQ(conf.ps.colclip + conf.ps.colclip_hw, 0u);
					}
					if (conf.blend_multi_pass.enable)
					{
						EXPECT_TRUE(level > 0 && !p.features.texture_barrier && !d.overlap && d.clamp);
					}
					if (conf.blend.enable)
					{
						// Checked in both directions: a factor reading a missing output would be
						// wrong, and an output that no factor reads would be left switched on for
						// nothing.
						EXPECT_EQ(conf.ps.no_color1, !(DualSource(conf.blend.src_factor) || DualSource(conf.blend.dst_factor)));
						EXPECT_EQ(conf.ps.round_inv, conf.blend.op == REV_SUB);
					}
					else
					{
						EXPECT_EQ(conf.ps.no_color1, 1u);
						EXPECT_EQ(conf.ps.round_inv, 0u);
						EXPECT_EQ(conf.ps.blend_mix, 0u);
					}
					if (conf.ps.blend_mix)
					{
						EXPECT_EQ(conf.ps.blend_mix == 2, conf.blend.op == REV_SUB);
					}
					if (conf.blend_multi_pass.enable)
					{
						const GSHWDrawConfig::BlendState& b = conf.blend_multi_pass.blend;
						EXPECT_EQ(conf.blend_multi_pass.no_color1, !(DualSource(b.src_factor) || DualSource(b.dst_factor)));
						// With a second pass to come, the first must leave the frame's alpha as it
						// was.
						EXPECT_EQ(conf.blend.src_factor_alpha, F_ZERO);
						EXPECT_EQ(conf.blend.dst_factor_alpha, F_ONE);
					}
					// The primitive-ID test gives way to the barrier one only for a full barrier.
					if (date.DATE_BARRIER)
					{
						EXPECT_TRUE(conf.require_full_barrier && !date.DATE_PRIMID);
					}
					// Stops at the first bad draw, which keeps the report to the one trace that
					// matters instead of repeating the failure over up to 5400 draws.
					if (::testing::Test::HasFailure())
						return;
				}
			}
		}
	}
} // namespace
