// Template register handlers of GSState (included at the end of GSState.h).
#pragma once

template <u32 prim, u32 adc, bool auto_flush>
void GSState::GIFPackedRegHandlerXYZF2(const GIFPackedReg* r)
{
	// The position lands in the vertex registers; assembling primitives from it is the vertex kick's.
	m_vertex_regs.XYZ.X = static_cast<u16>(r->XYZF2.X);
	m_vertex_regs.XYZ.Y = static_cast<u16>(r->XYZF2.Y);
	m_vertex_regs.XYZ.Z = r->XYZF2.Z;
	m_vertex_regs.FOG = r->XYZF2.F;
}

template <u32 prim, u32 adc, bool auto_flush>
void GSState::GIFPackedRegHandlerXYZ2(const GIFPackedReg* r)
{
	m_vertex_regs.XYZ.X = static_cast<u16>(r->XYZ2.X);
	m_vertex_regs.XYZ.Y = static_cast<u16>(r->XYZ2.Y);
	m_vertex_regs.XYZ.Z = r->XYZ2.Z;
}

template <u32 prim, u32 adc, bool auto_flush>
void GSState::GIFRegHandlerXYZF2(const GIFReg* r)
{
	m_vertex_regs.XYZ.X = r->XYZF.X;
	m_vertex_regs.XYZ.Y = r->XYZF.Y;
	m_vertex_regs.XYZ.Z = r->XYZF.Z;
	m_vertex_regs.FOG = r->XYZF.F;
}

template <u32 prim, u32 adc, bool auto_flush>
void GSState::GIFRegHandlerXYZ2(const GIFReg* r)
{
	m_vertex_regs.XYZ.X = r->XYZ.X;
	m_vertex_regs.XYZ.Y = r->XYZ.Y;
	m_vertex_regs.XYZ.Z = r->XYZ.Z;
}

// Runs of ST, RGBAQ, XYZ triples; `size` counts quadwords.
template <u32 prim, bool auto_flush>
void GSState::GIFPackedRegHandlerSTQRGBAXYZF2(const GIFPackedReg* r, u32 size)
{
	for (const GIFPackedReg* end = r + size; r + 3 <= end; r += 3)
	{
		GIFPackedRegHandlerSTQ(&r[0]);
		GIFPackedRegHandlerRGBA(&r[1]);
		GIFPackedRegHandlerXYZF2<prim, 0, auto_flush>(&r[2]);
	}
}

template <u32 prim, bool auto_flush>
void GSState::GIFPackedRegHandlerSTQRGBAXYZ2(const GIFPackedReg* r, u32 size)
{
	for (const GIFPackedReg* end = r + size; r + 3 <= end; r += 3)
	{
		GIFPackedRegHandlerSTQ(&r[0]);
		GIFPackedRegHandlerRGBA(&r[1]);
		GIFPackedRegHandlerXYZ2<prim, 0, auto_flush>(&r[2]);
	}
}

// Context registers: stored into their context.
template <int i>
void GSState::GIFRegHandlerTEX0(const GIFReg* r)
{
	m_live_env.CTXT[i].TEX0 = r->TEX0;
}

template <int i>
void GSState::GIFRegHandlerCLAMP(const GIFReg* r)
{
	m_live_env.CTXT[i].CLAMP = r->CLAMP;
}

template <int i>
void GSState::GIFRegHandlerTEX1(const GIFReg* r)
{
	m_live_env.CTXT[i].TEX1 = r->TEX1;
}

template <int i>
void GSState::GIFRegHandlerTEX2(const GIFReg* r)
{
	GSDrawingContext& ctx = m_live_env.CTXT[i];
	ctx.TEX0.PSM = r->TEX2.PSM;
	ctx.TEX0.CBP = r->TEX2.CBP;
	ctx.TEX0.CPSM = r->TEX2.CPSM;
	ctx.TEX0.CSM = r->TEX2.CSM;
	ctx.TEX0.CSA = r->TEX2.CSA;
	ctx.TEX0.CLD = r->TEX2.CLD;
}

template <int i>
void GSState::GIFRegHandlerXYOFFSET(const GIFReg* r)
{
	GSDrawingContext& ctx = m_live_env.CTXT[i];
	ctx.XYOFFSET = r->XYOFFSET;
	ctx.UpdateScissor();
	m_xy_offset = m_active_context->xy_offset;
	m_scissor_empty = m_active_context->pixel_scissor.rempty();
}

template <int i>
void GSState::GIFRegHandlerMIPTBP1(const GIFReg* r)
{
	m_live_env.CTXT[i].MIPTBP1 = r->MIPTBP1;
}

template <int i>
void GSState::GIFRegHandlerMIPTBP2(const GIFReg* r)
{
	m_live_env.CTXT[i].MIPTBP2 = r->MIPTBP2;
}

template <int i>
void GSState::GIFRegHandlerSCISSOR(const GIFReg* r)
{
	GSDrawingContext& ctx = m_live_env.CTXT[i];
	ctx.SCISSOR = r->SCISSOR;
	ctx.UpdateScissor();
	m_xy_offset = m_active_context->xy_offset;
	m_scissor_empty = m_active_context->pixel_scissor.rempty();
}

template <int i>
void GSState::GIFRegHandlerALPHA(const GIFReg* r)
{
	m_live_env.CTXT[i].ALPHA = r->ALPHA;
}

template <int i>
void GSState::GIFRegHandlerTEST(const GIFReg* r)
{
	m_live_env.CTXT[i].TEST = r->TEST;
}

template <int i>
void GSState::GIFRegHandlerFBA(const GIFReg* r)
{
	m_live_env.CTXT[i].FBA = r->FBA;
}

template <int i>
void GSState::GIFRegHandlerFRAME(const GIFReg* r)
{
	m_live_env.CTXT[i].FRAME = r->FRAME;
}

template <int i>
void GSState::GIFRegHandlerZBUF(const GIFReg* r)
{
	m_live_env.CTXT[i].ZBUF = r->ZBUF;
}
