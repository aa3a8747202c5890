/*
 * Clears GS register sets, derives the scissor and offset rectangles from them, fits a texture's
 * size to the texels a draw reaches, and prints the registers as text. An environment's Reset
 * zeroes its own registers and then hands over to its two contexts. The derived rectangles follow
 * the registers only when UpdateScissor runs, so it has to be called after SCISSOR or XYOFFSET
 * changes. The environment's Dump truncates its file while the context's Dump appends, so to
 * collect both in one file the environment must go first.
 */
#include "GSDrawingContext.h"

#include "GSUtil.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>

// A register declared after pixel_scissor would escape this clear, and a non-register placed
// before it would be wiped. The rectangles keep their old contents until UpdateScissor runs; with
// a zeroed SCISSOR that gives a pixel_scissor of (0, 0, 1, 1).
void GSDrawingContext::Reset()
{
	// The registers are the leading members, up to the derived values.
	std::memset(static_cast<void*>(this), 0, offsetof(GSDrawingContext, pixel_scissor));
}

void GSDrawingContext::UpdateScissor()
{
	// SCAX1 and SCAY1 are the last pixels inside, so adding 1 makes the right and bottom edges
	// exclusive: 0 to 639 becomes 0 to 640.
	pixel_scissor = GSVector4i(static_cast<int>(SCISSOR.SCAX0), static_cast<int>(SCISSOR.SCAY0),
		static_cast<int>(SCISSOR.SCAX1) + 1, static_cast<int>(SCISSOR.SCAY1) + 1);
	// The same 0 to 639 becomes -8 to 10232 here, since 639 * 16 + 8 = 10232. The casts to int
	// come first so that the left and top edges can go below zero.
	subpixel_scissor = GSVector4i(static_cast<int>(SCISSOR.SCAX0) * 16 - 8, static_cast<int>(SCISSOR.SCAY0) * 16 - 8,
		static_cast<int>(SCISSOR.SCAX1) * 16 + 8, static_cast<int>(SCISSOR.SCAY1) * 16 + 8);
	xy_offset = GSVector4i(static_cast<int>(XYOFFSET.OFX), static_cast<int>(XYOFFSET.OFY), static_cast<int>(XYOFFSET.OFX),
		static_cast<int>(XYOFFSET.OFY));
}

void GSDrawingEnvironment::Reset()
{
	// The clear stops short of CTXT because each context holds members beyond its registers,
	// fzb_offset among them, which its own Reset leaves alone.
	std::memset(static_cast<void*>(this), 0, offsetof(GSDrawingEnvironment, CTXT));
	CTXT[0].Reset();
	CTXT[1].Reset();
}

namespace
{
	// The largest texel of one axis a draw reaches, by wrap mode.
	int LargestTexel(int tw, u32 wm, int minuv, int maxuv, int lo, int hi)
	{
		// The mask is the last texel of the axis: tw 8 gives 255. Sizes above 10, beyond 1024
		// texels, give 0.
		const int mask = tw <= 10 ? (1 << tw) - 1 : 0;
		switch (wm)
		{
			case 0: // REPEAT
				// A negative start wraps round to the far edge, so the whole axis counts as used.
				return lo < 0 ? mask : std::min(hi, mask);
			case 1: // CLAMP
				return std::min(hi, mask);
			case 2: // REGION_CLAMP
				// The region's bounds apply here instead of the texture's size, so the result can
				// lie beyond mask; GrowToRegion then enlarges the axis.
				return std::min(std::max(hi, minuv), maxuv);
			default: // REGION_REPEAT
				// In this mode minuv is a bit mask and maxuv holds bits that are forced on. With
				// minuv 63, maxuv 64 and texels 0 to 100 the result is min(63, 100) | 64 = 127.
				return (lo < 0 ? (minuv & mask) : std::min(minuv & mask, hi)) | maxuv;
		}
	}

	int ShrinkToRange(int size, int m)
	{
		if (size < 4)
			return size;
		// Halves the axis while the half still covers m, stopping at 8 texels. For size 10 and m
		// 200, 512 and 256 cover it but 128 does not, so the result is 8.
		while (size > 3 && (1 << (size - 1)) >= m)
			size--;
		return size;
	}

	int GrowToRegion(int size, u32 wm, int m)
	{
		// LargestTexel caps modes 0 and 1 at the texture's own last texel, so only the region
		// modes can need a larger axis.
		if (wm == 2 || wm == 3)
		{
			// The limit of 9 lets the last step reach 10, or 1024 texels. From 8 with m 600 the
			// size goes to 10, because 512 is still too small.
			while (size <= 9 && (1 << size) < m)
				size++;
		}
		return size;
	}

	// The names the ALPHA line gives its selectors; 3 is reserved and printed as such.
	const char* AlphaColourName(u32 v)
	{
		static const char* const names[4] = {"Cs", "Cd", "0", "reserved"};
		// Masking keeps the index inside the table whatever v holds.
		return names[v & 3];
	}

	const char* AlphaFactorName(u32 v)
	{
		static const char* const names[4] = {"As", "Ad", "Af", "reserved"};
		return names[v & 3];
	}
} // namespace

// Turns the coordinate range into the largest texel per axis, then picks powers of two for it.
// With TW 10, TH 9, CLAMP on both axes and a linear draw over (0, 0, 320, 224), the largest texels
// are 321 and 225, and the result has TW 9 and TH 8, or 512 x 256. With mipmap set the range is
// ignored.
GIFRegTEX0 GSDrawingContext::GetSizeFixedTEX0(const GSVector4& st, bool linear, bool mipmap) const
{
	if (mipmap)
		return TEX0;

	// Linear filtering also reads neighbouring texels, hence the half-texel margin. It matters at
	// the edge: a minimum of 0 becomes -0.5 and floors to -1, which under REPEAT makes
	// LargestTexel return the whole axis.
	GSVector4 r = st;
	if (linear)
		r += GSVector4(-0.5f, -0.5f, 0.5f, 0.5f);
	// The renderers pass whatever range a draw's coordinates reach; the conversion saturates.
	const GSVector4i lo(r.floor());
	const GSVector4i hi(r.ceil());
	const int umin = lo.x;
	const int vmin = lo.y;
	const int umax = hi.z;
	const int vmax = hi.w;

	int tw = static_cast<int>(TEX0.TW);
	int th = static_cast<int>(TEX0.TH);
	const int mu =
		LargestTexel(tw, static_cast<u32>(CLAMP.WMS), static_cast<int>(CLAMP.MINU), static_cast<int>(CLAMP.MAXU), umin, umax);
	const int mv =
		LargestTexel(th, static_cast<u32>(CLAMP.WMT), static_cast<int>(CLAMP.MINV), static_cast<int>(CLAMP.MAXV), vmin, vmax);

	// TW and TH are base-2 logarithms, so 19 stands for 524288 texels: 1024 x 512 is fitted, 512 x
	// 512 is not shrunk.
	if (tw + th >= 19)
	{
		tw = ShrinkToRange(tw, mu);
		th = ShrinkToRange(th, mv);
	}
	// Growing cannot undo a shrink, because ShrinkToRange halves an axis only while the result
	// still covers the largest texel.
	tw = GrowToRegion(tw, static_cast<u32>(CLAMP.WMS), mu);
	th = GrowToRegion(th, static_cast<u32>(CLAMP.WMT), mv);

	GIFRegTEX0 res = TEX0;
	// A size still above 10 is written as 0, or one texel. That happens for TW 12 with TH 5, whose
	// sum of 17 skips the shrinking.
	res.TW = static_cast<u32>(tw > 10 ? 0 : tw);
	res.TH = static_cast<u32>(th > 10 ? 0 : th);
	return res;
}

void GSDrawingEnvironment::Dump(const char* path) const
{
	std::FILE* fp = std::fopen(path, "wt");
	if (!fp)
		return;

	std::fprintf(fp,
		"PRIM:\n    PRIM: %u # %s\n    IIP: %u\n    TME: %u\n    FGE: %u\n    ABE: %u\n    AA1: %u\n    FST: %u\n    CTXT: %u\n    FIX: %u\n\n",
		static_cast<u32>(PRIM.PRIM), GSUtil::GetPrimName(static_cast<u32>(PRIM.PRIM)), static_cast<u32>(PRIM.IIP),
		static_cast<u32>(PRIM.TME), static_cast<u32>(PRIM.FGE), static_cast<u32>(PRIM.ABE), static_cast<u32>(PRIM.AA1),
		static_cast<u32>(PRIM.FST), static_cast<u32>(PRIM.CTXT), static_cast<u32>(PRIM.FIX));
	std::fprintf(fp, "PRMODECONT:\n    AC: %u # %s\n\n", static_cast<u32>(PRMODECONT.AC),
		GSUtil::GetACName(static_cast<u32>(PRMODECONT.AC)));
	std::fprintf(fp, "TEXCLUT:\n    CBW: %u\n    COU: %u\n    COV: %u\n\n", static_cast<u32>(TEXCLUT.CBW),
		static_cast<u32>(TEXCLUT.COU), static_cast<u32>(TEXCLUT.COV));
	std::fprintf(fp, "SCANMSK:\n    MSK: %u # %s\n\n", static_cast<u32>(SCANMSK.MSK),
		GSUtil::GetSCANMSKName(static_cast<u32>(SCANMSK.MSK)));
	std::fprintf(fp, "TEXA:\n    AEM: %u\n    TA0: %u\n    TA1: %u\n\n", static_cast<u32>(TEXA.AEM), static_cast<u32>(TEXA.TA0),
		static_cast<u32>(TEXA.TA1));
	std::fprintf(fp, "FOGCOL:\n    FCG: %u\n    FCB: %u\n    FCR: %u\n\n", static_cast<u32>(FOGCOL.FCG),
		static_cast<u32>(FOGCOL.FCB), static_cast<u32>(FOGCOL.FCR));
	// The matrix entries go through int and %d, unlike the other registers here, because dither
	// offsets can be negative.
	std::fprintf(fp,
		"DIMX:\n    DM22: %d\n    DM23: %d\n    DM31: %d\n    DM02: %d\n    DM21: %d\n    DM12: %d\n    DM03: %d\n    DM01: %d\n    DM33: %d\n    DM30: %d\n    DM11: %d\n    DM10: %d\n    DM20: %d\n    DM32: %d\n    DM00: %d\n    DM13: %d\n\n",
		static_cast<int>(DIMX.DM22), static_cast<int>(DIMX.DM23), static_cast<int>(DIMX.DM31), static_cast<int>(DIMX.DM02),
		static_cast<int>(DIMX.DM21), static_cast<int>(DIMX.DM12), static_cast<int>(DIMX.DM03), static_cast<int>(DIMX.DM01),
		static_cast<int>(DIMX.DM33), static_cast<int>(DIMX.DM30), static_cast<int>(DIMX.DM11), static_cast<int>(DIMX.DM10),
		static_cast<int>(DIMX.DM20), static_cast<int>(DIMX.DM32), static_cast<int>(DIMX.DM00), static_cast<int>(DIMX.DM13));
	std::fprintf(fp, "DTHE:\n    DTHE: %u\n\n", static_cast<u32>(DTHE.DTHE));
	std::fprintf(fp, "COLCLAMP:\n    CLAMP: %u\n\n", static_cast<u32>(COLCLAMP.CLAMP));
	std::fprintf(fp, "PABE:\n    PABE: %u\n\n", static_cast<u32>(PABE.PABE));
	std::fprintf(fp,
		"BITBLTBUF:\n    SBW: %u\n    SBP: 0x%x\n    SPSM: %u # %s\n    DBW: %u\n    DPSM: %u # %s\n    DBP: 0x%x\n\n",
		static_cast<u32>(BITBLTBUF.SBW), static_cast<u32>(BITBLTBUF.SBP), static_cast<u32>(BITBLTBUF.SPSM),
		GSUtil::GetPSMName(static_cast<int>(BITBLTBUF.SPSM)), static_cast<u32>(BITBLTBUF.DBW), static_cast<u32>(BITBLTBUF.DPSM),
		GSUtil::GetPSMName(static_cast<int>(BITBLTBUF.DPSM)), static_cast<u32>(BITBLTBUF.DBP));
	std::fprintf(fp, "TRXDIR:\n    XDIR: %u\n\n", static_cast<u32>(TRXDIR.XDIR));
	std::fprintf(fp, "TRXPOS:\n    DIRY: %u\n    SSAY: %u\n    SSAX: %u\n    DIRX: %u\n    DSAX: %u\n    DSAY: %u\n\n",
		static_cast<u32>(TRXPOS.DIRY), static_cast<u32>(TRXPOS.SSAY), static_cast<u32>(TRXPOS.SSAX),
		static_cast<u32>(TRXPOS.DIRX), static_cast<u32>(TRXPOS.DSAX), static_cast<u32>(TRXPOS.DSAY));
	std::fprintf(fp, "TRXREG:\n    RRH: %u\n    RRW: %u\n\n", static_cast<u32>(TRXREG.RRH), static_cast<u32>(TRXREG.RRW));
	std::fclose(fp);
}

void GSDrawingContext::Dump(const char* path) const
{
	std::FILE* fp = std::fopen(path, "at");
	if (!fp)
		return;

	// The two 32-bit halves of the register are printed whole, in pixels with four fraction bits:
	// 0x7000 in the low half prints as 1792.0000.
	const u64 xyoffset = std::bit_cast<u64>(XYOFFSET);
	std::fprintf(fp, "XYOFFSET:\n    OFX: %.4f\n    OFY: %.4f\n\n", static_cast<float>(static_cast<u32>(xyoffset)) / 16,
		static_cast<float>(static_cast<u32>(xyoffset >> 32)) / 16);
	std::fprintf(fp, "MIPTBP1:\n    TBP1: 0x%x\n    TBW1: %u\n    TBP2: 0x%x\n    TBW2: %u\n    TBP3: 0x%x\n    TBW3: %u\n\n",
		static_cast<u32>(MIPTBP1.TBP1), static_cast<u32>(MIPTBP1.TBW1), static_cast<u32>(MIPTBP1.TBP2),
		static_cast<u32>(MIPTBP1.TBW2), static_cast<u32>(MIPTBP1.TBP3), static_cast<u32>(MIPTBP1.TBW3));
	std::fprintf(fp, "MIPTBP2:\n    TBP4: 0x%x\n    TBW4: %u\n    TBP5: 0x%x\n    TBW5: %u\n    TBP6: 0x%x\n    TBW6: %u\n\n",
		static_cast<u32>(MIPTBP2.TBP4), static_cast<u32>(MIPTBP2.TBW4), static_cast<u32>(MIPTBP2.TBP5),
		static_cast<u32>(MIPTBP2.TBW5), static_cast<u32>(MIPTBP2.TBP6), static_cast<u32>(MIPTBP2.TBW6));
	std::fprintf(fp,
		"TEX0:\n    TBP0: 0x%x\n    TBW: %u\n    PSM: 0x%x # %s\n    TW: %u\n    TH: %u\n    TCC: %u # %s\n    TFX: %u # %s\n    CBP: 0x%x\n    CPSM: 0x%x # %s\n    CSM: %u\n    CSA: %u\n    CLD: %u\n\n",
		static_cast<u32>(TEX0.TBP0), static_cast<u32>(TEX0.TBW), static_cast<u32>(TEX0.PSM),
		GSUtil::GetPSMName(static_cast<int>(TEX0.PSM)), static_cast<u32>(TEX0.TW), static_cast<u32>(TEX0.TH),
		static_cast<u32>(TEX0.TCC), GSUtil::GetTCCName(static_cast<u32>(TEX0.TCC)), static_cast<u32>(TEX0.TFX),
		GSUtil::GetTFXName(static_cast<u32>(TEX0.TFX)), static_cast<u32>(TEX0.CBP), static_cast<u32>(TEX0.CPSM),
		GSUtil::GetPSMName(static_cast<int>(TEX0.CPSM)), static_cast<u32>(TEX0.CSM), static_cast<u32>(TEX0.CSA),
		static_cast<u32>(TEX0.CLD));
	// K is fixed point with four fraction bits, so a stored 24 prints as 1.5000.
	std::fprintf(fp,
		"TEX1:\n    LCM: %u # %s\n    MXL: %u\n    MMAG: %u # %s\n    MMIN: %u # %s\n    MTBA: %u\n    L: %u\n    K: %.4f\n\n",
		static_cast<u32>(TEX1.LCM), GSUtil::GetLCMName(static_cast<u32>(TEX1.LCM)), static_cast<u32>(TEX1.MXL),
		static_cast<u32>(TEX1.MMAG), GSUtil::GetMMAGName(static_cast<u32>(TEX1.MMAG)), static_cast<u32>(TEX1.MMIN),
		GSUtil::GetMMINName(static_cast<u32>(TEX1.MMIN)), static_cast<u32>(TEX1.MTBA), static_cast<u32>(TEX1.L),
		static_cast<float>(static_cast<int>(TEX1.K)) / 16);
	std::fprintf(fp, "CLAMP:\n    WMS: %u # %s\n    WMT: %u # %s\n    MINU: %u\n    MAXU: %u\n    MINV: %u\n    MAXV: %u\n\n",
		static_cast<u32>(CLAMP.WMS), GSUtil::GetWMName(static_cast<u32>(CLAMP.WMS)), static_cast<u32>(CLAMP.WMT),
		GSUtil::GetWMName(static_cast<u32>(CLAMP.WMT)), static_cast<u32>(CLAMP.MINU), static_cast<u32>(CLAMP.MAXU),
		static_cast<u32>(CLAMP.MINV), static_cast<u32>(CLAMP.MAXV));
	std::fprintf(fp, "SCISSOR:\n    SCAX0: %u\n    SCAX1: %u\n    SCAY0: %u\n    SCAY1: %u\n\n", static_cast<u32>(SCISSOR.SCAX0),
		static_cast<u32>(SCISSOR.SCAX1), static_cast<u32>(SCISSOR.SCAY0), static_cast<u32>(SCISSOR.SCAY1));
	std::fprintf(fp, "ALPHA:\n    A: %u\n    B: %u\n    C: %u\n    D: %u\n    FIX: %u\n", static_cast<u32>(ALPHA.A),
		static_cast<u32>(ALPHA.B), static_cast<u32>(ALPHA.C), static_cast<u32>(ALPHA.D), static_cast<u32>(ALPHA.FIX));
	// Spells out the blend equation the selectors choose: A 0, B 1, C 0, D 1 prints as (Cs - Cd) *
	// As + Cd.
	std::fprintf(fp, "    # => (%s - %s) * %s + %s\n\n", AlphaColourName(static_cast<u32>(ALPHA.A)),
		AlphaColourName(static_cast<u32>(ALPHA.B)), AlphaFactorName(static_cast<u32>(ALPHA.C)),
		AlphaColourName(static_cast<u32>(ALPHA.D)));
	std::fprintf(fp,
		"TEST:\n    ATE: %u\n    ATST: %u # %s\n    AREF: %u\n    AFAIL: %u # %s\n    DATE: %u\n    DATM: %u # %s\n    ZTE: %u\n    ZTST: %u # %s\n\n",
		static_cast<u32>(TEST.ATE), static_cast<u32>(TEST.ATST), GSUtil::GetATSTName(static_cast<u32>(TEST.ATST)),
		static_cast<u32>(TEST.AREF), static_cast<u32>(TEST.AFAIL), GSUtil::GetAFAILName(static_cast<u32>(TEST.AFAIL)),
		static_cast<u32>(TEST.DATE), static_cast<u32>(TEST.DATM), GSUtil::GetDATMName(static_cast<u32>(TEST.DATM)),
		static_cast<u32>(TEST.ZTE), static_cast<u32>(TEST.ZTST), GSUtil::GetZTSTName(static_cast<u32>(TEST.ZTST)));
	std::fprintf(fp, "FBA:\n    FBA: %u\n\n", static_cast<u32>(FBA.FBA));
	// FBP counts in units 32 times as large as those of TBP0. Multiplying makes the two directly
	// comparable in the text: an FBP of 0x8c prints as 0x1180. ZBP below is treated the same way.
	std::fprintf(fp, "FRAME:\n    FBP: 0x%x # (*32)\n    FBW: %u\n    PSM: 0x%x # %s\n    FBMSK: 0x%x\n\n",
		static_cast<u32>(FRAME.FBP) * 32, static_cast<u32>(FRAME.FBW), static_cast<u32>(FRAME.PSM),
		GSUtil::GetPSMName(static_cast<int>(FRAME.PSM)), static_cast<u32>(FRAME.FBMSK));
	std::fprintf(fp, "ZBUF:\n    ZBP: 0x%x # (*32)\n    PSM: 0x%x # %s\n    ZMSK: %u\n\n", static_cast<u32>(ZBUF.ZBP) * 32,
		static_cast<u32>(ZBUF.PSM), GSUtil::GetPSMName(static_cast<int>(ZBUF.PSM)), static_cast<u32>(ZBUF.ZMSK));
	std::fclose(fp);
}
