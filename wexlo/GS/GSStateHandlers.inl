// Template register handlers of GSState (included at the end of GSState.h).
#pragma once

#include "GSUtil.h"

#include <algorithm>

// Context registers. The dirty bit of a context register follows only the batch's own context.
template <int i, int bit>
void GSState::SetDirtyCtx(u64 now, u64 then, u64 mask)
{
	if (m_draw_env.PRIM.CTXT == static_cast<u32>(i))
		SetDirty<bit>(now, then, mask);
}

template <int i>
void GSState::GIFRegHandlerTEX0(const GIFReg* r)
{
	GIFRegTEX0 TEX0 = r->TEX0;
	GSDrawingContext& ctx = m_live_env.CTXT[i];

	// Automatic mipmap addresses for square textures of the usual sizes.
	const u32 psm = static_cast<u32>(TEX0.PSM);
	const u32 tw = static_cast<u32>(TEX0.TW);
	const u32 bpp = GSLocalMemory::m_psm[psm].bitsPerPixel;
	const u32 max_tw = bpp == 32 ? 9 : 10;
	if (ctx.TEX1.MTBA && (psm & 0x30) != 0x30 && tw >= 5 && tw <= max_tw)
	{
		const u32 l0 = (bpp / 4) << (2 * tw);
		const u32 tbp0 = static_cast<u32>(TEX0.TBP0);
		const u32 tbw1 = std::max(1u, (1u << tw) >> 7);
		const u32 tbp1 = (tbp0 + l0 / 512) & 0x3FFF;
		const u32 tbp2 = (tbp1 + std::max(l0, 2048u) / 2048) & 0x3FFF;
		const u32 tbw2 = std::max(tbw1, 2u) / 2;
		const u32 tbp3 = (tbp2 + std::max(l0 / 8192, 1u)) & 0x3FFF;
		const u32 tbw3 = tbw1 >= 4 ? std::max(tbw1, 2u) / 4 : 1;
		const u64 v = static_cast<u64>(tbp1) | (static_cast<u64>(tbw1) << 14) | (static_cast<u64>(tbp2) << 20) |
			(static_cast<u64>(tbw2) << 34) | (static_cast<u64>(tbp3) << 40) | (static_cast<u64>(tbw3) << 54);
		const u64 merged = (RegBits(ctx.MIPTBP1) & 0xF000000000000000ull) | v;
		std::memcpy(&ctx.MIPTBP1, &merged, sizeof(merged));
		SetDirtyCtx<i, DIRTY_REG_MIPTBP1>(merged, RegBits(m_draw_env.CTXT[i].MIPTBP1), 0x0FFFFFFFFFFFFFFFull);
	}

	ApplyTEX0<i>(TEX0);
}

template <int i>
void GSState::GIFRegHandlerTEX2(const GIFReg* r)
{
	// TEX2 replaces the format and palette fields; the rest comes from the context's TEX0.
	constexpr u64 mask = 0xFFFFFFE003F00000ull;
	const u64 v = (RegBits(m_live_env.CTXT[i].TEX0) & ~mask) | (r->U64 & mask);
	GIFRegTEX0 TEX0;
	std::memcpy(&TEX0, &v, sizeof(v));
	ApplyTEX0<i>(TEX0);
}

template <int i>
void GSState::ApplyTEX0(GIFRegTEX0& TEX0)
{
	GSClut& clut = m_local_memory.m_clutCache;
	const GSLocalMemory::GSPsmEntry& tpsm = GSLocalMemory::m_psm[TEX0.PSM];

	// A palette about to be loaded may be the target of a pending draw: note which draws write it.
	if ((TEX0.PSM & 7) > 2 && clut.CanLoadCLUT(TEX0, false))
	{
		clut.ClearDrawInvalidity();
		clut.SetNextCLUTTEX0(RegBits(TEX0));
		if (!(clut.IsInvalid() & 2))
		{
			for (int d = 0; d < m_draw_buffer_count; d++)
			{
				if (DrawWritesClut(d))
					break;
			}
		}
	}

	if (!clut.WriteTest(TEX0, m_live_env.TEXCLUT))
	{
		TEX0.CPSM &= 0xA;
		m_live_env.CTXT[i].TEX0 = TEX0;
	}
	else
	{
		// The palette is reloaded: draws that read a palette, or wrote the new one, go first.
		for (int d = 0; d < m_draw_buffer_count; d++)
		{
			const GSDrawingEnvironment& env = d == m_draw_buffer_idx ? m_draw_env : m_draw_buffers[d].env;
			const GSDrawingContext& dctx = env.CTXT[env.PRIM.CTXT];
			if ((env.PRIM.TME && GSLocalMemory::m_psm[dctx.TEX0.PSM].paletteSize != 0) || (clut.IsInvalid() & 2))
			{
				m_draw_buffers[m_draw_buffer_idx].dirty_regs = m_dirty_regs;
				m_draw_buffers[m_draw_buffer_idx].draw_rect = m_batch_rect;
				FlushWrite();
				FlushBuffers(false, true, FLUSH_CLUT_CHANGE);
				ResetDrawBufferIdx();
			}
		}

		FlushWrite();

		TEX0.CPSM &= 0xA;
		m_live_env.CTXT[i].TEX0 = TEX0;

		const u32 cpsm = static_cast<u32>(TEX0.CPSM);
		const GSLocalMemory::GSPsmEntry& cpe = GSLocalMemory::m_psm[cpsm];
		GIFRegBITBLTBUF BITBLTBUF = {};
		BITBLTBUF.SPSM = cpsm;
		if (TEX0.CSM == 0)
		{
			u32 n = (cpsm == 0x02 || cpsm == 0x0a) ? 2 : 4;
			if (tpsm.paletteSize == 16)
				n /= 2;
			const GSVector4i rect(0, 0, cpe.blockSize.x, cpe.blockSize.y);
			u32 sbp = static_cast<u32>(TEX0.CBP);
			BITBLTBUF.SBW = 1;
			for (u32 k = 0; k < n; k++)
			{
				BITBLTBUF.SBP = sbp;
				InvalidateLocalMem(BITBLTBUF, rect, true);
				sbp = (sbp + 1) & 0x3FFF;
			}
		}
		else
		{
			const GIFRegTEXCLUT& tc = m_live_env.TEXCLUT;
			BITBLTBUF.SBP = TEX0.CBP;
			BITBLTBUF.SBW = tc.CBW;
			const int x = static_cast<int>(tc.COU) * 16;
			const int y = static_cast<int>(tc.COV);
			InvalidateLocalMem(BITBLTBUF, GSVector4i(x, y, x + cpe.paletteSize, y + 1), true);
		}

		clut.Write(m_live_env.CTXT[i].TEX0, m_live_env.TEXCLUT);
	}

	if (m_draw_env.PRIM.CTXT == static_cast<u32>(i))
	{
		const GIFRegTEX0& stored = m_live_env.CTXT[i].TEX0;
		if (stored.TBP0 != m_draw_env.CTXT[i].TEX0.TBP0)
			m_texflush_pending = false;
		const u64 mask = (stored.PSM & 7) > 2 ? 0x1F78001FFFFFFFFFull : 0x0000001FFFFFFFFFull;
		SetDirty<DIRTY_REG_TEX0>(RegBits(stored), RegBits(m_draw_env.CTXT[i].TEX0), mask);
	}
}

template <int i>
void GSState::GIFRegHandlerCLAMP(const GIFReg* r)
{
	m_live_env.CTXT[i].CLAMP = r->CLAMP;
	SetDirtyCtx<i, DIRTY_REG_CLAMP>(r->U64, RegBits(m_draw_env.CTXT[i].CLAMP), 0x00000FFFFFFFFFFFull);
}

template <int i>
void GSState::GIFRegHandlerTEX1(const GIFReg* r)
{
	m_live_env.CTXT[i].TEX1 = r->TEX1;
	SetDirtyCtx<i, DIRTY_REG_TEX1>(r->U64, RegBits(m_draw_env.CTXT[i].TEX1), 0x00000FFF001803FDull);
}

template <int i>
void GSState::GIFRegHandlerXYOFFSET(const GIFReg* r)
{
	u64 v = r->U64 & 0x0000FFFF0000FFFFull;
	const u32 ofy = static_cast<u32>(v >> 32);
	if (g_jxo_fixes.ofy_from != g_jxo_fixes.ofy_to && ofy == g_jxo_fixes.ofy_from)
	{
		v = (v & 0xFFFF) | (static_cast<u64>(g_jxo_fixes.ofy_to & 0xFFFF) << 32);
		g_jxo_fixes.ofy_canonical_count.fetch_add(1, std::memory_order_relaxed);
	}

	GSDrawingContext& ctx = m_live_env.CTXT[i];
	SetDirtyCtx<i, DIRTY_REG_XYOFFSET>(v, RegBits(m_draw_env.CTXT[i].XYOFFSET), 0x0000FFFF0000FFFFull);
	if (RegBits(ctx.XYOFFSET) == v)
		return;
	std::memcpy(&ctx.XYOFFSET, &v, sizeof(v));
	ctx.UpdateScissor();
	m_xy_offset = m_active_context->xy_offset;
	m_scissor_empty = m_active_context->pixel_scissor.rempty();
}

template <int i>
void GSState::GIFRegHandlerMIPTBP1(const GIFReg* r)
{
	m_live_env.CTXT[i].MIPTBP1 = r->MIPTBP1;
	SetDirtyCtx<i, DIRTY_REG_MIPTBP1>(r->U64, RegBits(m_draw_env.CTXT[i].MIPTBP1), 0x0FFFFFFFFFFFFFFFull);
}

template <int i>
void GSState::GIFRegHandlerMIPTBP2(const GIFReg* r)
{
	m_live_env.CTXT[i].MIPTBP2 = r->MIPTBP2;
	SetDirtyCtx<i, DIRTY_REG_MIPTBP2>(r->U64, RegBits(m_draw_env.CTXT[i].MIPTBP2), 0x0FFFFFFFFFFFFFFFull);
}

template <int i>
void GSState::GIFRegHandlerSCISSOR(const GIFReg* r)
{
	GSDrawingContext& ctx = m_live_env.CTXT[i];
	SetDirtyCtx<i, DIRTY_REG_SCISSOR>(r->U64, RegBits(m_draw_env.CTXT[i].SCISSOR), 0x07FF07FF07FF07FFull);
	if (RegBits(ctx.SCISSOR) == r->U64)
		return;
	ctx.SCISSOR = r->SCISSOR;
	ctx.UpdateScissor();
	m_xy_offset = m_active_context->xy_offset;
	m_scissor_empty = m_active_context->pixel_scissor.rempty();
}

template <int i>
void GSState::GIFRegHandlerALPHA(const GIFReg* r)
{
	GIFRegALPHA a = r->ALPHA;
	// Selector value 3 is reserved and acts as 2.
	if (a.A == 3)
		a.A = 2;
	if (a.B == 3)
		a.B = 2;
	if (a.C == 3)
		a.C = 2;
	if (a.D == 3)
		a.D = 2;
	m_live_env.CTXT[i].ALPHA = a;
	SetDirtyCtx<i, DIRTY_REG_ALPHA>(RegBits(a), RegBits(m_draw_env.CTXT[i].ALPHA), 0x000000FF000000FFull);
}

template <int i>
void GSState::GIFRegHandlerTEST(const GIFReg* r)
{
	m_live_env.CTXT[i].TEST = r->TEST;
	SetDirtyCtx<i, DIRTY_REG_TEST>(r->U64, RegBits(m_draw_env.CTXT[i].TEST), 0x0007FFFF);
}

template <int i>
void GSState::GIFRegHandlerFBA(const GIFReg* r)
{
	m_live_env.CTXT[i].FBA = r->FBA;
	SetDirtyCtx<i, DIRTY_REG_FBA>(r->U64, RegBits(m_draw_env.CTXT[i].FBA), 1);
}

template <int i>
void GSState::GIFRegHandlerFRAME(const GIFReg* r)
{
	GSDrawingContext& ctx = m_live_env.CTXT[i];
	GIFRegFRAME FRAME = r->FRAME;
	if (FRAME.FBW >= 32)
		FRAME.FBW = 32;

	// The depth buffer's format follows the frame's class: a colour frame implies a depth buffer
	// and the reverse.
	if ((FRAME.PSM & 0x30) == 0x30)
		ctx.ZBUF.PSM &= ~0x30u;
	else
		ctx.ZBUF.PSM |= 0x30;

	if ((RegBits(FRAME) ^ RegBits(ctx.FRAME)) & 0x3F3F01FF)
	{
		const u32 fbw = static_cast<u32>(FRAME.FBW);
		ctx.fb_offset = GSLocalMemory::GetOffset(static_cast<u32>(FRAME.FBP) * 32, fbw, static_cast<u32>(FRAME.PSM));
		ctx.zb_offset = GSLocalMemory::GetOffset(static_cast<u32>(ctx.ZBUF.ZBP) * 32, fbw, static_cast<u32>(ctx.ZBUF.PSM));
		ctx.fzb_offset = m_local_memory.GetPixelOffset4(FRAME, ctx.ZBUF);
	}

	// Formats that cannot be frame buffers write 32-bit colour through a mask.
	switch (FRAME.PSM)
	{
		case 0x1B:
			FRAME.PSM = 0;
			FRAME.FBMSK = 0x00FFFFFF;
			break;
		case 0x24:
			FRAME.PSM = 0;
			FRAME.FBMSK = 0xF0FFFFFF;
			break;
		case 0x2C:
			FRAME.PSM = 0;
			FRAME.FBMSK = 0x0FFFFFFF;
			break;
		default: break;
	}
	ctx.FRAME = FRAME;
	SetDirtyCtx<i, DIRTY_REG_FRAME>(RegBits(FRAME), RegBits(m_draw_env.CTXT[i].FRAME), 0xFFFFFFFF3F3F01FFull);
}

template <int i>
void GSState::GIFRegHandlerZBUF(const GIFReg* r)
{
	GSDrawingContext& ctx = m_live_env.CTXT[i];
	GIFRegZBUF ZBUF = r->ZBUF;
	if ((ctx.FRAME.PSM & 0x30) == 0x30)
		ZBUF.PSM &= ~0x30u;
	else
		ZBUF.PSM |= 0x30;

	if ((RegBits(ZBUF) ^ RegBits(ctx.ZBUF)) & 0x3F0001FF)
	{
		ctx.zb_offset = GSLocalMemory::GetOffset(
			static_cast<u32>(ZBUF.ZBP) * 32, static_cast<u32>(ctx.FRAME.FBW), static_cast<u32>(ZBUF.PSM));
		ctx.fzb_offset = m_local_memory.GetPixelOffset4(ctx.FRAME, ZBUF);
	}
	ctx.ZBUF = ZBUF;
	SetDirtyCtx<i, DIRTY_REG_ZBUF>(RegBits(ZBUF), RegBits(m_draw_env.CTXT[i].ZBUF), 0x000000010F0001FFull);
}
