// Register handlers of GSState that are not templates.
#include "GSState.h"

#include <cmath>
#include <cstring>

namespace
{
	// Copying the bytes keeps clear of the aliasing rules that a pointer cast would break. The Q
	// handlers need the exact pattern, since they test for zero on the bits.
	u32 FloatBits(float f)
	{
		u32 u;
		std::memcpy(&u, &f, sizeof(u));
		return u;
	}

	float BitsFloat(u32 u)
	{
		float f;
		std::memcpy(&f, &u, sizeof(f));
		return f;
	}

} // namespace

void GSState::GIFPackedRegHandlerNull(const GIFPackedReg*) {}
void GSState::GIFPackedRegHandlerNOP(const GIFPackedReg*) {}
void GSState::GIFRegHandlerNull(const GIFReg*) {}
void GSState::GIFRegHandlerNOP(const GIFReg*) {}

void GSState::GIFPackedRegHandlerRGBA(const GIFPackedReg* r)
{
	m_vertex_regs.RGBAQ.R = static_cast<u8>(r->RGBA.R);
	m_vertex_regs.RGBAQ.G = static_cast<u8>(r->RGBA.G);
	m_vertex_regs.RGBAQ.B = static_cast<u8>(r->RGBA.B);
	m_vertex_regs.RGBAQ.A = static_cast<u8>(r->RGBA.A);
	// Packed RGBA data has no Q of its own. It takes the one latched by the last STQ, or the 1.0
	// that Transfer sets at each non-empty tag, so STQ has to come before RGBA in the register
	// list.
	m_vertex_regs.RGBAQ.Q = m_packed_q;
}

void GSState::GIFPackedRegHandlerSTQ(const GIFPackedReg* r)
{
	m_vertex_regs.ST.S = r->STQ.S;
	m_vertex_regs.ST.T = r->STQ.T;
	float q = r->STQ.Q;
	// A zero Q would divide by zero later; NaN becomes the largest finite value.
	if (FloatBits(q) == 0)
		q = BitsFloat(0x00800000);
	else if (std::isnan(q))
		q = BitsFloat(0x7F7FFFFF);
	// Latched rather than written to RGBAQ, where the next packed RGBA picks it up. The zero
	// replacement, 0x00800000, is the smallest normal float, 2^-126.
	m_packed_q = q;
}

void GSState::GIFPackedRegHandlerUV(const GIFPackedReg* r)
{
	m_vertex_regs.UV.U = static_cast<u16>(r->UV.U);
	m_vertex_regs.UV.V = static_cast<u16>(r->UV.V);
}

// The flag tells which form wrote UV last: this handler sets it and GIFRegHandlerUV_Hack clears
// it.
void GSState::GIFPackedRegHandlerUV_Hack(const GIFPackedReg* r)
{
	GIFPackedRegHandlerUV(r);
	m_packed_uv_seen = true;
}

void GSState::GIFPackedRegHandlerFOG(const GIFPackedReg* r)
{
	m_vertex_regs.FOG = r->FOG.F;
}

void GSState::GIFPackedRegHandlerA_D(const GIFPackedReg* r)
{
	// The low seven bits of the address choose the handler, so an address of 0x80 wraps to entry
	// 0. The data then goes through the same table that REGLIST data uses.
	const GIFRegHandler h = m_reg_handlers[r->A_D.ADDR & 0x7f];
	(this->*h)(&r->r);
}

void GSState::GIFRegHandlerPRIM(const GIFReg* r)
{
	// With AC set, PRIM supplies both the type and the attributes. With AC clear, the attributes
	// belong to PRMODE, so just the type field may change here and the context needs no update.
	if (m_live_env.PRMODECONT.AC)
	{
		std::memcpy(&m_live_env.PRIM, r, sizeof(u32));
		UpdateContext();
	}
	else
	{
		m_live_env.PRIM.PRIM = r->PRIM.PRIM;
	}

	// The comparison is with the environment of the batch being built, not with the previous
	// write. The mask covers the register's eleven defined bits.
	SetDirty<DIRTY_REG_PRIM>(RegBits(m_live_env.PRIM), RegBits(m_draw_env.PRIM), 0x7FF);

	UpdateVertexKick();

	// A primitive left unfinished by the previous type is dropped.
	if (m_active_indices->tail == 0)
		m_active_vertices->next = 0;
	// Vertices below next stay because queued indices may refer to them. With next at 6 and tail
	// at 8, the two loose vertices go and the new type starts at 6; with no indices queued, all
	// three positions return to 0.
	m_active_vertices->head = m_active_vertices->tail = m_active_vertices->next;
}

void GSState::GIFRegHandlerRGBAQ(const GIFReg* r)
{
	m_vertex_regs.RGBAQ.R = r->RGBAQ.R;
	m_vertex_regs.RGBAQ.G = r->RGBAQ.G;
	m_vertex_regs.RGBAQ.B = r->RGBAQ.B;
	m_vertex_regs.RGBAQ.A = r->RGBAQ.A;
	float q = r->RGBAQ.Q;
	// Here a zero Q becomes 1.0, unlike the tiny value used for packed STQ. The result goes
	// straight to the vertex registers and leaves m_packed_q alone, so a later packed RGBA still
	// uses the latched Q.
	if (FloatBits(q) == 0)
		q = 1.0f;
	else if (std::isnan(q))
		q = BitsFloat(0x7F7FFFFF);
	m_vertex_regs.RGBAQ.Q = q;
}

void GSState::GIFRegHandlerST(const GIFReg* r)
{
	m_vertex_regs.ST.S = r->ST.S;
	m_vertex_regs.ST.T = r->ST.T;
}

void GSState::GIFRegHandlerUV(const GIFReg* r)
{
	// Both coordinates are 14 bits with four fraction bits. The word 0x00200010 gives U = 16 and V
	// = 32, which is texel (1, 2).
	m_vertex_regs.UV.U = static_cast<u16>(r->U32[0] & 0x3FFF);
	m_vertex_regs.UV.V = static_cast<u16>((r->U32[0] >> 16) & 0x3FFF);
}

void GSState::GIFRegHandlerUV_Hack(const GIFReg* r)
{
	GIFRegHandlerUV(r);
	m_packed_uv_seen = false;
}

void GSState::GIFRegHandlerFOG(const GIFReg* r)
{
	m_vertex_regs.FOG = r->FOG.F;
}

void GSState::GIFRegHandlerPRMODECONT(const GIFReg* r)
{
	// Switching AC does not rebuild PRIM. It takes effect at the next PRIM or PRMODE write.
	m_live_env.PRMODECONT.AC = r->PRMODECONT.AC;
}

void GSState::GIFRegHandlerPRMODE(const GIFReg* r)
{
	if (m_live_env.PRMODECONT.AC)
		return;
	// The copy below replaces the whole word, including the type bits that PRMODE does not define,
	// so the type is saved and put back.
	const u32 type = m_live_env.PRIM.PRIM;
	std::memcpy(&m_live_env.PRIM, r, sizeof(u32));
	m_live_env.PRIM.PRIM = type;
	SetDirty<DIRTY_REG_PRIM>(RegBits(m_live_env.PRIM), RegBits(m_draw_env.PRIM), 0x7FF);
	UpdateContext();
}

void GSState::GIFRegHandlerTEXCLUT(const GIFReg* r)
{
	m_live_env.TEXCLUT = r->TEXCLUT;
}

void GSState::GIFRegHandlerSCANMSK(const GIFReg* r)
{
	m_live_env.SCANMSK = r->SCANMSK;
	// The mode is raised here but not lowered: a later mask of 0 or 1 leaves it at 2.
	if (r->SCANMSK.MSK & 2)
		m_scanmask_mode = 2;
	SetDirty<DIRTY_REG_SCANMSK>(r->U64, RegBits(m_draw_env.SCANMSK), 0x3);
}

void GSState::GIFRegHandlerTEXA(const GIFReg* r)
{
	m_live_env.TEXA = r->TEXA;
	// The mask picks out TA0 in bits 0-7, AEM in bit 15 and TA1 in bits 32-39, so a difference in
	// unused bits does not count as a change.
	SetDirty<DIRTY_REG_TEXA>(r->U64, RegBits(m_draw_env.TEXA), 0x000000FF000080FFull);
}

void GSState::GIFRegHandlerFOGCOL(const GIFReg* r)
{
	m_live_env.FOGCOL = r->FOGCOL;
	SetDirty<DIRTY_REG_FOGCOL>(r->U64, RegBits(m_draw_env.FOGCOL), 0x00FFFFFF);
}

void GSState::GIFRegHandlerTEXFLUSH(const GIFReg*)
{
	if (!(m_dirty_regs & (1u << DIRTY_REG_TEX0)))
		m_texflush_pending = true;
}

// SIGNAL, FINISH and LABEL report to the host through CSR and SIGLBLID of the privileged-register
// block; without a block they do nothing. The value's high word is the mask of the bits taken from
// its low word. The ID halves are replaced without regard to a SIGNAL still unacknowledged in CSR:
// the host clears CSR bits itself and reads both registers back after every packet.
namespace
{
	constexpr u64 kCsrSignal = 1ull << 0;
	constexpr u64 kCsrFinish = 1ull << 1;

	u32 MergeMasked(u32 old, u64 value)
	{
		// With old = 0xAAAABBBB and value = 0x0000FFFF12345678, the mask is 0x0000FFFF and the
		// result is 0xAAAA5678.
		const u32 mask = static_cast<u32>(value >> 32);
		return (old & ~mask) | (static_cast<u32>(value) & mask);
	}
} // namespace

void GSState::GIFRegHandlerSIGNAL(const GIFReg* r)
{
	if (!m_priv_regs)
		return;
	const u64 old = m_priv_regs->SIGLBLID;
	// SIGNAL owns the low half of SIGLBLID; the high half, which belongs to LABEL, is carried over
	// unchanged.
	m_priv_regs->SIGLBLID = (old & 0xFFFFFFFF00000000ull) | MergeMasked(static_cast<u32>(old), r->U64);
	m_priv_regs->CSR |= kCsrSignal;
}

void GSState::GIFRegHandlerFINISH(const GIFReg*)
{
	if (m_priv_regs)
		m_priv_regs->CSR |= kCsrFinish;
}

void GSState::GIFRegHandlerLABEL(const GIFReg* r)
{
	if (!m_priv_regs)
		return;
	const u64 old = m_priv_regs->SIGLBLID;
	// The mirror of SIGNAL: the high half is merged and the low half kept. The cast to u32 strips
	// the old label before the two are joined.
	m_priv_regs->SIGLBLID = (static_cast<u64>(MergeMasked(static_cast<u32>(old >> 32), r->U64)) << 32) | static_cast<u32>(old);
}

void GSState::GIFRegHandlerDIMX(const GIFReg* r)
{
	m_live_env.DIMX = r->DIMX;
	// DIMX packs sixteen 3-bit entries into nibbles, and the mask leaves out each nibble's unused
	// top bit.
	SetDirty<DIRTY_REG_DIMX>(r->U64, RegBits(m_draw_env.DIMX), 0x7777777777777777ull);
}

void GSState::GIFRegHandlerDTHE(const GIFReg* r)
{
	m_live_env.DTHE = r->DTHE;
	SetDirty<DIRTY_REG_DTHE>(r->U64, RegBits(m_draw_env.DTHE), 1);
}

void GSState::GIFRegHandlerCOLCLAMP(const GIFReg* r)
{
	m_live_env.COLCLAMP = r->COLCLAMP;
	SetDirty<DIRTY_REG_COLCLAMP>(r->U64, RegBits(m_draw_env.COLCLAMP), 1);
}

void GSState::GIFRegHandlerPABE(const GIFReg* r)
{
	m_live_env.PABE = r->PABE;
	SetDirty<DIRTY_REG_PABE>(r->U64, RegBits(m_draw_env.PABE), 1);
}

// A change of a transfer register first writes what is staged with the old parameters.
void GSState::GIFRegHandlerBITBLTBUF(const GIFReg* r)
{
	// The comparison lets a repeated identical write pass without cutting a staged upload in two.
	// TRXPOS and TRXREG follow the same rule.
	if (r->U64 != RegBits(m_live_env.BITBLTBUF))
		FlushWrite();
	m_live_env.BITBLTBUF = r->BITBLTBUF;
}

void GSState::GIFRegHandlerTRXPOS(const GIFReg* r)
{
	if (r->U64 != RegBits(m_live_env.TRXPOS))
		FlushWrite();
	m_live_env.TRXPOS = r->TRXPOS;
}

void GSState::GIFRegHandlerTRXREG(const GIFReg* r)
{
	if (r->U64 != RegBits(m_live_env.TRXREG))
		FlushWrite();
	m_live_env.TRXREG = r->TRXREG;
}
