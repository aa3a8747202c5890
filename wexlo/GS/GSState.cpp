/*
 * Builds, resets and tears down the GS state, and fills the tables through which register writes
 * are dispatched. The constructor clears the records, allocates the arrays, runs Reset and then
 * ResetHandlers, an order that matters because the later steps read pointers and sizes set by the
 * earlier ones. Handler selection has two stages: SetPrimHandlers fills one row per primitive
 * type, and UpdateVertexKick copies the row of the active type into the dispatch tables. Reset
 * ends pending batches before it clears registers, then rebuilds the contexts and the draw
 * buffers. Vertex and index arrays are replaced by GrowVertexBuffer, so pointers into them do not
 * outlive a call to it.
 */
#include "GSState.h"

#include "GS.h"
#include "GSVertexKick.inl"
#include "common/AlignedMalloc.h"
#include "common/Assertions.h"
#include "common/Console.h"

#include <cstring>

// Static, so the numbering is shared by the whole process and starts again at 0 whenever a GSState
// is constructed.
u64 GSState::s_n = 0;
u64 GSState::s_transfer_n = 0;

namespace
{
	// Clears the raw bytes of a record, padding and bit-fields included. Pointers in it become
	// null without being released, so a record that owns arrays must have them freed first, as
	// ResetDrawBuffers does.
	template <class T>
	void ZeroRecord(T& v)
	{
		std::memset(static_cast<void*>(&v), 0, sizeof(T));
	}

	// The block is aligned to 32 bytes, has undefined contents and must be released with
	// _aligned_free, not with free or delete.
	void* AllocateOrDie(size_t size, const char* what)
	{
		void* p = _aligned_malloc(size, 32);
		if (!p)
		{
			Console.Error("GS: failed to allocate %zu bytes for %s.", size, what);
			pxFailRel("Memory allocation failed");
		}
		return p;
	}

	// A failed vertex or index array reports fixed texts rather than this file's path and line, so
	// that the crash report reads the same whichever build produced it.
	void* AllocateArrayOrDie(size_t size, const char* what)
	{
		void* p = _aligned_malloc(size, 32);
		if (!p)
		{
			Console.Error("GS: failed to allocate %zu bytes for %s.", size, what);
			pxOnAssertFail("GS/GSState", 3934, "void GrowBuffer(void **, size_t, size_t, bool)", "Memory allocation failed");
		}
		return p;
	}
} // namespace

// Pointers and buffer records are nulled before GrowVertexBuffer runs, because it copies from and
// frees any array pointer that is not null. m_active_prim and m_active_env must likewise be set
// before Reset, whose UpdateContext call dereferences both.
GSState::GSState()
	: m_vertex_trace(this)
{
	// Step 1: handler tables, transfer record, vertex registers, path states, environments.
	for (auto& h : m_packed_reg_handlers)
		h = nullptr;
	for (auto& row : m_packed_xyz_handlers)
		for (auto& h : row)
			h = nullptr;
	for (auto& h : m_reg_handlers)
		h = nullptr;
	for (auto& row : m_reg_xyz_handlers)
		for (auto& h : row)
			h = nullptr;
	for (int i = 0; i < 8; i++)
	{
		m_packed_stq_rgba_xyzf2_handlers[i] = nullptr;
		m_packed_stq_rgba_xyz2_handlers[i] = nullptr;
	}
	m_packed_run_handlers[0] = m_packed_run_handlers[1] = nullptr;

	ZeroRecord(m_transfer);
	m_transfer.write = false;
	// A GS without its transfer staging buffer could only corrupt memory later: treat it like the
	// other allocations the state cannot do without.
	m_transfer_buffer.reset(static_cast<u8*>(AllocateOrDie(TRANSFER_BUFFER_SIZE, "transfer buffer")));
	// A borrowed pointer: m_transfer_buffer keeps the ownership. It is set after the record was
	// zeroed, and zeroing m_transfer again would lose it.
	m_transfer.buffer = m_transfer_buffer.get();

	ZeroRecord(m_vertex_regs);
	m_xy_offset = GSVector4i::zero();
	// Kept apart from m_vertex_regs, so the 1.0 set here survives the Reset call below, which
	// zeroes the vertex registers.
	m_packed_q = 1.0f;
	m_renderer_vertices = nullptr;
	m_renderer_indices = nullptr;
	for (auto& p : m_gif_paths)
		ZeroRecord(p);
	m_active_prim = nullptr;
	m_priv_regs = nullptr;
	ZeroRecord(m_live_env);
	ZeroRecord(m_draw_env);
	ZeroRecord(m_saved_env);

	// Step 2.
	m_active_env = &m_live_env;
	// Stays null until UpdateContext, called from Reset, points it into the active environment.
	m_active_context = nullptr;
	m_batch_rect = GSVector4i::zero();
	m_scissor_empty = false;
	m_quads_checked = m_spaced_quads_checked = m_quads_result = m_spaced_quads_result = false;
	m_texflush_pending = false;
	m_packed_uv_seen = false;
	m_shuffle_flag = false;
	m_scanmask_mode = 0;
	m_dirty_regs = 0;
	m_batch_context = 0;
	m_draw_rect = GSVector4i::zero();
	m_draw_rect_unclipped = GSVector4i::zero();
	m_primitive_cover = CoverUnknown;
	m_prim_overlap = PRIM_OVERLAP_UNKNOWN;
	ZeroRecord(m_pcrtc);
	m_flush_reason = FLUSH_UNKNOWN;

	// Steps 3 and 4.
	m_native_resolution = GSConfig.upscale_multiplier == 1.0f;
	m_mipmap = GSConfig.mipmap;
	s_n = 0;
	s_transfer_n = 0;

	// Step 5.
	ZeroRecord(m_vertex_regs);
	std::memset(m_local_memory.vm8(), 0, GSLocalMemory::m_vmsize);
	m_vertex_regs.RGBAQ.Q = 1.0f;

	// Step 6.
	m_active_prim = &m_live_env.PRIM;
	// With AC at 1 the GS takes the primitive attributes from PRIM and not from PRMODE, which
	// matches m_active_prim pointing at PRIM.
	m_live_env.PRMODECONT.AC = 1;

	// Step 7.
	m_draw_buffer_count = 1;
	m_draw_buffer_idx = 0;
	m_draw_buffer_fresh = false;
	// A limit of 0 makes the first GrowVertexBuffer call choose its minimum capacity of 10000
	// entries.
	m_vertex_limit = 0;
	for (int i = 0; i < 3; i++)
	{
		ZeroRecord(m_vertex_buffers[i]);
		ZeroRecord(m_index_buffers[i]);
		ZeroRecord(m_draw_buffers[i]);
		m_draw_buffers[i].dirty_regs = 0xFFFF;
	}
	m_active_indices = &m_index_buffers[2];
	m_active_vertices = &m_vertex_buffers[2];

	// Step 8. The reset runs before the tables exist, so it copies empty vertex-kick entries, which
	// ResetHandlers then replaces with the Null handlers.
	GrowVertexBuffer();
	ResetDrawBufferIdx();
	GSState::Reset(false);
	ResetHandlers();
}

// Frees the arrays that are held by raw pointers. An entry that was never allocated is null, which
// _aligned_free accepts.
GSState::~GSState()
{
	for (int i = 0; i < 3; i++)
	{
		_aligned_free(m_index_buffers[i].buff);
		_aligned_free(m_vertex_buffers[i].buff);
		_aligned_free(m_vertex_buffers[i].scratch);
	}
	_aligned_free(m_renderer_vertices);
	_aligned_free(m_renderer_indices);
	m_drawlist_bbox = {};
	m_drawlist = {};
	m_upload_queue = {};
	m_gs_dump.reset();
	// m_local_memory is destroyed next, then m_transfer_buffer releases the transfer buffer.
}

// Memory from _aligned_malloc must go back through _aligned_free; the default deleter of
// unique_ptr would call delete on it, which is undefined behaviour.
void GSState::TransferBufferFree::operator()(u8* p) const
{
	_aligned_free(p);
}

// The base class has no answer and raises an assertion failure, so a renderer on which this is
// called has to override it.
bool GSState::IsCoverageAlphaSupported()
{
	pxOnAssertFail("GS/GSState", __LINE__, __PRETTY_FUNCTION__, "Not implemented");
}

// The base class holds no textures or targets derived from local memory, so these notifications do
// nothing here. A renderer that keeps such copies overrides the ones it needs to keep them in
// step.
void GSState::PurgeTextureCache(bool, bool, bool) {}
void GSState::ReadbackTextureCache() {}
void GSState::LocalMemoryRestored() {}
void GSState::InvalidateVideoMem(const GIFRegBITBLTBUF&, const GSVector4i&) {}
void GSState::InvalidateLocalMem(const GIFRegBITBLTBUF&, const GSVector4i&, bool) {}
void GSState::JxoSyncRasterizer() {}

// Ends pending work under the old registers first, then clears the registers and derives contexts,
// offsets and buffers from the cleared values. The hardware_reset flag affects just the culling of
// the contexts below. Reset does not itself clear local memory, which the constructor zeroes.
void GSState::Reset(bool hardware_reset)
{
	// 1. End every pending batch.
	m_draw_buffers[m_draw_buffer_idx].dirty_regs = m_dirty_regs;
	m_draw_buffers[m_draw_buffer_idx].draw_rect = m_batch_rect;
	FlushWrite();
	FlushBuffers(false, true, FLUSH_RESET);
	ResetDrawBufferIdx();

	// 2. Path states and vertex registers (Q becomes 0; the packed Q is kept).
	for (auto& p : m_gif_paths)
		ZeroRecord(p);
	ZeroRecord(m_vertex_regs);

	// 3. and 4.
	m_live_env.Reset();
	m_local_memory.m_clutCache.Reset();
	// UpdateContext and UpdateVertexKick read the context number and primitive type through this
	// pointer, so it is set before both.
	m_active_prim = &m_live_env.PRIM;

	// 5.
	UpdateContext();
	UpdateVertexKick();

	// 6.
	const bool cull_all = !hardware_reset && GSIsHardwareRenderer();
	for (GSDrawingContext& ctx : m_live_env.CTXT)
	{
		ctx.UpdateScissor();
		// A soft reset on a hardware renderer keeps every primitive of the context culled until its
		// scissor or offset is written again.
		if (cull_all)
			ctx.subpixel_scissor = GSVector4i::xffffffff();
		// FBP counts pages while the offset takes a block address, and a page has 32 blocks: an
		// FBP of 10 gives block 320.
		ctx.fb_offset = m_local_memory.GetOffset(
			static_cast<u32>(ctx.FRAME.FBP) * 32, static_cast<u32>(ctx.FRAME.FBW), static_cast<u32>(ctx.FRAME.PSM));
		// ZBUF has no width field of its own, so the depth buffer uses the width of the frame
		// buffer, FBW.
		ctx.zb_offset = m_local_memory.GetOffset(
			static_cast<u32>(ctx.ZBUF.ZBP) * 32, static_cast<u32>(ctx.FRAME.FBW), static_cast<u32>(ctx.ZBUF.PSM));
		ctx.fzb_offset = m_local_memory.GetPixelOffset4(ctx.FRAME, ctx.ZBUF);
	}

	// 7.
	m_xy_offset = m_active_context->xy_offset;
	m_scissor_empty = m_active_context->pixel_scissor.rempty();

	// 8.
	m_active_vertices->head = m_active_vertices->tail = m_active_vertices->next = 0;
	m_active_indices->tail = 0;

	// 9.
	m_scanmask_mode = 0;
	m_texflush_pending = false;
	m_shuffle_flag = false;
	m_dirty_regs = 0;
	// Equal to neither context number, 0 or 1, so no context counts as that of the batch.
	m_batch_context = -1;

	// 10.
	m_draw_env = m_live_env;

	// 11.
	ResetDrawBuffers();

	// 12.
	m_perfmon.Reset();
	m_draw_perfmon.Reset();
}

void GSState::UpdateSettings(const WexloConfig::GSOptions& old_config)
{
	m_mipmap = GSConfig.mipmap;
	// These are the settings ResetHandlers reads to pick handler instances. A further option that
	// selects a handler there must be compared here too, or changing it would leave the old
	// instances installed.
	if (GSConfig.autoflush_sw != old_config.autoflush_sw ||
		GSConfig.UserHacks_ForceEvenSpritePosition != old_config.UserHacks_ForceEvenSpritePosition ||
		GSConfig.UserHacks_AutoFlushLevel != old_config.UserHacks_AutoFlushLevel)
	{
		ResetHandlers();
	}
}

// Discards the contents of the three buffers without drawing them, so pending batches must be
// flushed beforehand, as Reset does. The two renderer arrays are not freed here: GrowVertexBuffer
// replaces them.
void GSState::ResetDrawBuffers()
{
	m_draw_buffer_count = 1;
	for (int i = 0; i < 3; i++)
	{
		_aligned_free(m_vertex_buffers[i].buff);
		_aligned_free(m_vertex_buffers[i].scratch);
		_aligned_free(m_index_buffers[i].buff);
		ZeroRecord(m_vertex_buffers[i]);
		ZeroRecord(m_index_buffers[i]);
		ZeroRecord(m_draw_buffers[i]);
		m_draw_buffers[i].dirty_regs = 0xFFFF;
	}
	// GrowVertexBuffer reads the tails through these pointers to size its copy of the renderer
	// arrays. The records were just zeroed, so the tails are 0 and nothing is copied.
	m_active_indices = &m_index_buffers[2];
	m_active_vertices = &m_vertex_buffers[2];
	// Brings the arrays back to the minimum size. Had the limit stayed at 9997, the call below
	// would allocate 14995 entries instead of 10000.
	m_vertex_limit = 0;
	GrowVertexBuffer();
	ResetDrawBufferIdx();
}

// m_xy_offset and m_scissor_empty are copies of context values. This must run after the active
// environment, the active PRIM or its context bit changes, and the copies must also be renewed
// when the offset or scissor of the current context is rewritten.
void GSState::UpdateContext()
{
	m_active_context = &m_active_env->CTXT[m_active_prim->CTXT];
	m_xy_offset = m_active_context->xy_offset;
	m_scissor_empty = m_active_context->pixel_scissor.rempty();
}

// Copies one row of the per-primitive tables into the dispatch tables, so a vertex write needs no
// test of the primitive type. The columns are XYZF2, XYZF3, XYZ2 and XYZ3, in the order
// SetPrimHandlers fills them. For type 3, the XYZ2 entry becomes the instance with prim 3 and adc
// 0.
void GSState::UpdateVertexKick()
{
	const u32 prim = m_active_prim->PRIM;
	m_packed_reg_handlers[GIF_REG_XYZF2] = m_packed_xyz_handlers[prim][0];
	m_packed_reg_handlers[GIF_REG_XYZF3] = m_packed_xyz_handlers[prim][1];
	m_packed_reg_handlers[GIF_REG_XYZ2] = m_packed_xyz_handlers[prim][2];
	m_packed_reg_handlers[GIF_REG_XYZ3] = m_packed_xyz_handlers[prim][3];
	m_reg_handlers[GIF_A_D_REG_XYZF2] = m_reg_xyz_handlers[prim][0];
	m_reg_handlers[GIF_A_D_REG_XYZF3] = m_reg_xyz_handlers[prim][1];
	m_reg_handlers[GIF_A_D_REG_XYZ2] = m_reg_xyz_handlers[prim][2];
	m_reg_handlers[GIF_A_D_REG_XYZ3] = m_reg_xyz_handlers[prim][3];
	// Slot 0 takes runs of STQ, RGBA and XYZF2, slot 1 runs that end in XYZ2 instead.
	m_packed_run_handlers[0] = m_packed_stq_rgba_xyzf2_handlers[prim];
	m_packed_run_handlers[1] = m_packed_stq_rgba_xyz2_handlers[prim];
}

// Fills both dispatch tables with Null handlers and then overwrites the registers that have one.
// The XYZ entries remain Null here, since their handlers depend on the primitive type;
// UpdateVertexKick installs them from the rows that SetPrimHandlers fills.
void GSState::ResetHandlers()
{
	const bool even_sprites = GSConfig.UserHacks_ForceEvenSpritePosition;

	for (auto& h : m_packed_reg_handlers)
		h = &GSState::GIFPackedRegHandlerNull;
	m_packed_reg_handlers[GIF_REG_PRIM] = &GSState::GIFPackedRegHandlerAsReg<&GSState::GIFRegHandlerPRIM>;
	m_packed_reg_handlers[GIF_REG_RGBA] = &GSState::GIFPackedRegHandlerRGBA;
	m_packed_reg_handlers[GIF_REG_STQ] = &GSState::GIFPackedRegHandlerSTQ;
	m_packed_reg_handlers[GIF_REG_UV] = even_sprites ? &GSState::GIFPackedRegHandlerUV_Hack : &GSState::GIFPackedRegHandlerUV;
	m_packed_reg_handlers[GIF_REG_TEX0_1] = &GSState::GIFPackedRegHandlerAsReg<&GSState::GIFRegHandlerTEX0<0>>;
	m_packed_reg_handlers[GIF_REG_TEX0_2] = &GSState::GIFPackedRegHandlerAsReg<&GSState::GIFRegHandlerTEX0<1>>;
	m_packed_reg_handlers[GIF_REG_CLAMP_1] = &GSState::GIFPackedRegHandlerAsReg<&GSState::GIFRegHandlerCLAMP<0>>;
	m_packed_reg_handlers[GIF_REG_CLAMP_2] = &GSState::GIFPackedRegHandlerAsReg<&GSState::GIFRegHandlerCLAMP<1>>;
	m_packed_reg_handlers[GIF_REG_FOG] = &GSState::GIFPackedRegHandlerFOG;
	m_packed_reg_handlers[GIF_REG_A_D] = &GSState::GIFPackedRegHandlerA_D;
	m_packed_reg_handlers[GIF_REG_NOP] = &GSState::GIFPackedRegHandlerNOP;

	const bool hw = GSIsHardwareRenderer();
	// Each renderer kind has its own option: on a hardware renderer with level 0, autoflush_sw has
	// no effect and the instances without the automatic flush are chosen.
	if ((hw && GSConfig.UserHacks_AutoFlushLevel != 0) || (!hw && GSConfig.autoflush_sw))
		SetPrimHandlers<true>();
	else
		SetPrimHandlers<false>();

	// The table has an entry for each 8-bit address, so an address with no assignment below
	// reaches the Null handler and not a null member pointer.
	for (auto& h : m_reg_handlers)
		h = &GSState::GIFRegHandlerNull;
	m_reg_handlers[GIF_A_D_REG_PRIM] = &GSState::GIFRegHandlerPRIM;
	m_reg_handlers[GIF_A_D_REG_RGBAQ] = &GSState::GIFRegHandlerRGBAQ;
	m_reg_handlers[GIF_A_D_REG_ST] = &GSState::GIFRegHandlerST;
	m_reg_handlers[GIF_A_D_REG_UV] = even_sprites ? &GSState::GIFRegHandlerUV_Hack : &GSState::GIFRegHandlerUV;
	m_reg_handlers[GIF_A_D_REG_TEX0_1] = &GSState::GIFRegHandlerTEX0<0>;
	m_reg_handlers[GIF_A_D_REG_TEX0_2] = &GSState::GIFRegHandlerTEX0<1>;
	m_reg_handlers[GIF_A_D_REG_CLAMP_1] = &GSState::GIFRegHandlerCLAMP<0>;
	m_reg_handlers[GIF_A_D_REG_CLAMP_2] = &GSState::GIFRegHandlerCLAMP<1>;
	m_reg_handlers[GIF_A_D_REG_FOG] = &GSState::GIFRegHandlerFOG;
	m_reg_handlers[GIF_A_D_REG_NOP] = &GSState::GIFRegHandlerNOP;
	m_reg_handlers[0x11] = &GSState::GIFRegHandlerRGBAQ;
	m_reg_handlers[GIF_A_D_REG_TEX1_1] = &GSState::GIFRegHandlerTEX1<0>;
	m_reg_handlers[GIF_A_D_REG_TEX1_2] = &GSState::GIFRegHandlerTEX1<1>;
	m_reg_handlers[GIF_A_D_REG_TEX2_1] = &GSState::GIFRegHandlerTEX2<0>;
	m_reg_handlers[GIF_A_D_REG_TEX2_2] = &GSState::GIFRegHandlerTEX2<1>;
	m_reg_handlers[GIF_A_D_REG_XYOFFSET_1] = &GSState::GIFRegHandlerXYOFFSET<0>;
	m_reg_handlers[GIF_A_D_REG_XYOFFSET_2] = &GSState::GIFRegHandlerXYOFFSET<1>;
	m_reg_handlers[GIF_A_D_REG_PRMODECONT] = &GSState::GIFRegHandlerPRMODECONT;
	m_reg_handlers[GIF_A_D_REG_PRMODE] = &GSState::GIFRegHandlerPRMODE;
	m_reg_handlers[GIF_A_D_REG_TEXCLUT] = &GSState::GIFRegHandlerTEXCLUT;
	m_reg_handlers[GIF_A_D_REG_SCANMSK] = &GSState::GIFRegHandlerSCANMSK;
	m_reg_handlers[GIF_A_D_REG_MIPTBP1_1] = &GSState::GIFRegHandlerMIPTBP1<0>;
	m_reg_handlers[GIF_A_D_REG_MIPTBP1_2] = &GSState::GIFRegHandlerMIPTBP1<1>;
	m_reg_handlers[GIF_A_D_REG_MIPTBP2_1] = &GSState::GIFRegHandlerMIPTBP2<0>;
	m_reg_handlers[GIF_A_D_REG_MIPTBP2_2] = &GSState::GIFRegHandlerMIPTBP2<1>;
	m_reg_handlers[GIF_A_D_REG_TEXA] = &GSState::GIFRegHandlerTEXA;
	m_reg_handlers[GIF_A_D_REG_FOGCOL] = &GSState::GIFRegHandlerFOGCOL;
	m_reg_handlers[GIF_A_D_REG_TEXFLUSH] = &GSState::GIFRegHandlerTEXFLUSH;
	m_reg_handlers[GIF_A_D_REG_SCISSOR_1] = &GSState::GIFRegHandlerSCISSOR<0>;
	m_reg_handlers[GIF_A_D_REG_SCISSOR_2] = &GSState::GIFRegHandlerSCISSOR<1>;
	m_reg_handlers[GIF_A_D_REG_ALPHA_1] = &GSState::GIFRegHandlerALPHA<0>;
	m_reg_handlers[GIF_A_D_REG_ALPHA_2] = &GSState::GIFRegHandlerALPHA<1>;
	m_reg_handlers[GIF_A_D_REG_DIMX] = &GSState::GIFRegHandlerDIMX;
	m_reg_handlers[GIF_A_D_REG_DTHE] = &GSState::GIFRegHandlerDTHE;
	m_reg_handlers[GIF_A_D_REG_COLCLAMP] = &GSState::GIFRegHandlerCOLCLAMP;
	m_reg_handlers[GIF_A_D_REG_TEST_1] = &GSState::GIFRegHandlerTEST<0>;
	m_reg_handlers[GIF_A_D_REG_TEST_2] = &GSState::GIFRegHandlerTEST<1>;
	m_reg_handlers[GIF_A_D_REG_PABE] = &GSState::GIFRegHandlerPABE;
	m_reg_handlers[GIF_A_D_REG_FBA_1] = &GSState::GIFRegHandlerFBA<0>;
	m_reg_handlers[GIF_A_D_REG_FBA_2] = &GSState::GIFRegHandlerFBA<1>;
	m_reg_handlers[GIF_A_D_REG_FRAME_1] = &GSState::GIFRegHandlerFRAME<0>;
	m_reg_handlers[GIF_A_D_REG_FRAME_2] = &GSState::GIFRegHandlerFRAME<1>;
	m_reg_handlers[GIF_A_D_REG_ZBUF_1] = &GSState::GIFRegHandlerZBUF<0>;
	m_reg_handlers[GIF_A_D_REG_ZBUF_2] = &GSState::GIFRegHandlerZBUF<1>;
	m_reg_handlers[GIF_A_D_REG_BITBLTBUF] = &GSState::GIFRegHandlerBITBLTBUF;
	m_reg_handlers[GIF_A_D_REG_TRXPOS] = &GSState::GIFRegHandlerTRXPOS;
	m_reg_handlers[GIF_A_D_REG_TRXREG] = &GSState::GIFRegHandlerTRXREG;
	m_reg_handlers[GIF_A_D_REG_TRXDIR] = &GSState::GIFRegHandlerTRXDIR;
	m_reg_handlers[GIF_A_D_REG_HWREG] = &GSState::GIFRegHandlerHWREG;
	m_reg_handlers[GIF_A_D_REG_SIGNAL] = &GSState::GIFRegHandlerSIGNAL;
	m_reg_handlers[GIF_A_D_REG_FINISH] = &GSState::GIFRegHandlerFINISH;
	m_reg_handlers[GIF_A_D_REG_LABEL] = &GSState::GIFRegHandlerLABEL;
}

// The flush mode is a template argument, so it is fixed when the tables are filled and changing it
// means filling them again. In each row, the second argument of the XYZ handlers is 0 for XYZF2
// and XYZ2, and 1 for the XYZF3 and XYZ3 columns.
template <bool auto_flush>
void GSState::SetPrimHandlers()
{
	// Points always get the instances with the automatic flush.
#define GS_SET_PRIM_HANDLERS(P)                                                                                                  \
	do                                                                                                                           \
	{                                                                                                                            \
		constexpr bool af = (P) == GS_POINTLIST || auto_flush;                                                                   \
		m_packed_xyz_handlers[P][0] = &GSState::GIFPackedRegHandlerXYZF2<P, 0, af>;                                              \
		m_packed_xyz_handlers[P][1] = &GSState::GIFPackedRegHandlerXYZF2<P, 1, af>;                                              \
		m_packed_xyz_handlers[P][2] = &GSState::GIFPackedRegHandlerXYZ2<P, 0, af>;                                               \
		m_packed_xyz_handlers[P][3] = &GSState::GIFPackedRegHandlerXYZ2<P, 1, af>;                                               \
		m_reg_xyz_handlers[P][0] = &GSState::GIFRegHandlerXYZF2<P, 0, af>;                                                       \
		m_reg_xyz_handlers[P][1] = &GSState::GIFRegHandlerXYZF2<P, 1, af>;                                                       \
		m_reg_xyz_handlers[P][2] = &GSState::GIFRegHandlerXYZ2<P, 0, af>;                                                        \
		m_reg_xyz_handlers[P][3] = &GSState::GIFRegHandlerXYZ2<P, 1, af>;                                                        \
		m_packed_stq_rgba_xyzf2_handlers[P] = &GSState::GIFPackedRegHandlerSTQRGBAXYZF2<P, af>;                                  \
		m_packed_stq_rgba_xyz2_handlers[P] = &GSState::GIFPackedRegHandlerSTQRGBAXYZ2<P, af>;                                    \
	} while (0)

	// The type is a template argument and must be a constant, hence eight expansions with literals
	// where a loop variable would not compile.
	GS_SET_PRIM_HANDLERS(0);
	GS_SET_PRIM_HANDLERS(1);
	GS_SET_PRIM_HANDLERS(2);
	GS_SET_PRIM_HANDLERS(3);
	GS_SET_PRIM_HANDLERS(4);
	GS_SET_PRIM_HANDLERS(5);
	GS_SET_PRIM_HANDLERS(6);
	// Type 7 is the invalid primitive, but the three-bit PRIM field can hold it, so its row needs
	// callable handlers as well.
	GS_SET_PRIM_HANDLERS(7);
#undef GS_SET_PRIM_HANDLERS
}

// The header only declares this template. These lines emit both instances, so that other source
// files can link to them.
template void GSState::SetPrimHandlers<true>();
template void GSState::SetPrimHandlers<false>();

// Replaces the arrays of the three draw buffers and the renderer's two with larger ones, keeping
// the entries below each tail. Capacity is one and a half times the old limit but at least 10000:
// a limit of 0 gives 10000, and 9997 gives 14995.
void GSState::GrowVertexBuffer()
{
	const u32 grown = (3 * m_vertex_limit) / 2;
	const u32 capacity = grown > 10000 ? grown : 10000;
	const size_t vbytes = static_cast<size_t>(capacity) * sizeof(GSVertex);
	// Room for six 16-bit indices per vertex, which is 120000 bytes at the minimum capacity.
	const size_t ibytes = static_cast<size_t>(capacity) * 6 * sizeof(u16);

	for (GSVertexBuffer& vb : m_vertex_buffers)
	{
		GSVertex* buff = static_cast<GSVertex*>(AllocateArrayOrDie(vbytes, "vertices"));
		if (vb.buff)
		{
			// Each buffer is copied up to its own tail, because a buffer other than the active one
			// may hold a pending batch.
			std::memcpy(static_cast<void*>(buff), vb.buff, vb.tail * sizeof(GSVertex));
			_aligned_free(vb.buff);
		}
		vb.buff = buff;
		// The scratch array is replaced without a copy, so nothing in it may be needed across a
		// growth.
		_aligned_free(vb.scratch);
		vb.scratch = static_cast<GSVertex*>(AllocateArrayOrDie(vbytes, "vertices"));
	}
	for (GSIndexBuffer& ib : m_index_buffers)
	{
		u16* buff = static_cast<u16*>(AllocateArrayOrDie(ibytes, "indices"));
		if (ib.buff)
		{
			std::memcpy(buff, ib.buff, ib.tail * sizeof(u16));
			_aligned_free(ib.buff);
		}
		ib.buff = buff;
	}

	GSVertex* rv = static_cast<GSVertex*>(AllocateArrayOrDie(vbytes, "vertices"));
	if (m_renderer_vertices)
	{
		// The renderer's array has no count of its own here; the tail of the active buffer decides
		// how much is kept. m_active_vertices must therefore be valid once this array exists.
		std::memcpy(static_cast<void*>(rv), m_renderer_vertices, m_active_vertices->tail * sizeof(GSVertex));
		_aligned_free(m_renderer_vertices);
	}
	m_renderer_vertices = rv;
	u16* ri = static_cast<u16*>(AllocateArrayOrDie(ibytes, "indices"));
	if (m_renderer_indices)
	{
		std::memcpy(ri, m_renderer_indices, m_active_indices->tail * sizeof(u16));
		_aligned_free(m_renderer_indices);
	}
	m_renderer_indices = ri;

	// Keeps three entries spare above the limit, so 10000 entries give a limit of 9997.
	m_vertex_limit = capacity - 3;
}
