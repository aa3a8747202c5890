// The GS emulation object: the whole register state of the Graphics Synthesizer, its local memory,
// the GIF path parser, the batch of primitives being recorded and the tables through which every
// register write of a GIF packet reaches its handler. The renderers derive from it.
#pragma once

#include "GSConfig.h"
#include "GSDrawingContext.h"
#include "GSDump.h"
#include "GSJxoFixes.h"
#include "GSLocalMemory.h"
#include "GSPCRTCRegs.h"
#include "GSPerfMon.h"
#include "bridge/jxo_wexlo_gs_bridge.h"
#include "GSRegs.h"
#include "common/Types.h"
#include "GSVector.h"
#include "GSVertex.h"
#include "GSVertexTrace.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The parse state of one GIF path, kept between packets so that a tag's data may be split anywhere.
struct GIFPathState
{
	// The first 64 bits of the last tag read.
	struct Tag
	{
		u32 NLOOP : 15;
		u32 EOP : 1;
		u32 : 16;
		u32 : 14;
		u32 PRE : 1;
		u32 PRIM : 11;
		u32 FLG : 2;
		u32 NREG : 4;
	};

	enum FastMode : u32
	{
		General = 0,
		AddressDataOnly = 1,
		StqRgbaXyzf2 = 2,
		StqRgbaXyz2 = 3,
	};

	Tag tag;
	// Loops still to come (IMAGE: quadwords still to come); 0 means the next quadword is a tag.
	u32 nloop;
	// Registers per loop, 1 to 16.
	u32 nreg;
	// Position in the register list of the next data item.
	u32 reg;
	u32 fast_mode;
	// Register nibble k of the tag for k < nreg, 0 above.
	u8 regs[16];
};
static_assert(sizeof(GIFPathState::Tag) == 8);

// A caller-owned save buffer: the bytes available (or needed) and where they are.
struct freezeData
{
	int size;
	u8* data;
};

// The GS region repeat (u & mask) | fix applied to the texel range [min, max]: the range it gives
// and whether it changes the range.
bool UsesRegionRepeat(int fix, int mask, int min, int max, int* out_min, int* out_max);

class GSState
{
public:
	using GIFPackedRegHandler = void (GSState::*)(const GIFPackedReg*);
	using GIFRegHandler = void (GSState::*)(const GIFReg*);
	using GIFPackedRegHandlerC = void (GSState::*)(const GIFPackedReg*, u32 size);

	enum GSFlushReason : u32
	{
		FLUSH_UNKNOWN = 1 << 0,
		FLUSH_RESET = 1 << 1,
		FLUSH_CONTEXT_CHANGE = 1 << 2,
		FLUSH_CLUT_CHANGE = 1 << 3,
		FLUSH_GS_TRANSFER = 1 << 4,
		FLUSH_UPLOAD_TEXTURE = 1 << 5,
		FLUSH_UPLOAD_FRAME = 1 << 6,
		FLUSH_UPLOAD_ZBUFFER = 1 << 7,
		FLUSH_LOCAL_TO_LOCAL = 1 << 8,
		FLUSH_DOWNLOAD_FIFO = 1 << 9,
		FLUSH_SAVESTATE = 1 << 10,
		FLUSH_LOAD_SAVESTATE = 1 << 11,
		FLUSH_AUTOFLUSH = 1 << 12,
		FLUSH_VSYNC = 1 << 13,
		FLUSH_GS_REOPEN = 1 << 14,
		FLUSH_VERTEX_COUNT = 1 << 15,
	};

	enum PRIM_OVERLAP
	{
		PRIM_OVERLAP_UNKNOWN = 0,
		PRIM_OVERLAP_YES = 1,
		PRIM_OVERLAP_NO = 2,
	};

	enum PrimitiveCover : u32
	{
		CoverUnknown = 0,
		CoverGaps = 1,
		CoverSpritesWithoutGaps = 2,
		CoverFull = 3,
	};

	struct GSTransferRecord
	{
		s32 x, y;
		s32 w, h;
		s32 start, end, total;
		u8* buffer;
		GSVector4i rect;
		u64 blit;
		u64 pos;
		u64 reg;
		bool write;
	};

	struct GSUploadQueue
	{
		u64 blit;
		u64 draw;
		GSVector4i rect;
		s32 kind;
	};

	// A buffered draw: the environment and context its batch began with, and the dirty mask and
	// rectangle saved when the batch was last left.
	struct GSDrawBuffer
	{
		GSDrawingEnvironment env;
		int ctxt;
		u32 dirty_regs;
		GSVector4i draw_rect;
	};

	// The display-circuit model; filled at every vertical blank.
	using GSPCRTCRegs = ::GSPCRTCRegs;

	static constexpr u32 TRANSFER_BUFFER_SIZE = 0x400000;

	// Bits of the dirty-register mask, one per drawing register in alphabetical order.
	enum DirtyReg : int
	{
		DIRTY_REG_ALPHA = 0,
		DIRTY_REG_CLAMP,
		DIRTY_REG_COLCLAMP,
		DIRTY_REG_DIMX,
		DIRTY_REG_DTHE,
		DIRTY_REG_FBA,
		DIRTY_REG_FOGCOL,
		DIRTY_REG_FRAME,
		DIRTY_REG_MIPTBP1,
		DIRTY_REG_MIPTBP2,
		DIRTY_REG_PABE,
		DIRTY_REG_PRIM,
		DIRTY_REG_SCANMSK,
		DIRTY_REG_SCISSOR,
		DIRTY_REG_TEST,
		DIRTY_REG_TEX0,
		DIRTY_REG_TEX1,
		DIRTY_REG_TEXA,
		DIRTY_REG_XYOFFSET,
		DIRTY_REG_ZBUF,
	};

	// Class, vertices per primitive (0xFFFFFFFF for the invalid type) and that less one, by PRIM type.
	static constexpr GS_PRIM_CLASS PrimClassOf(u32 prim)
	{
		constexpr GS_PRIM_CLASS c[8] = {GS_POINT_CLASS, GS_LINE_CLASS, GS_LINE_CLASS, GS_TRIANGLE_CLASS, GS_TRIANGLE_CLASS,
			GS_TRIANGLE_CLASS, GS_SPRITE_CLASS, GS_INVALID_CLASS};
		return c[prim & 7];
	}
	static constexpr u32 VerticesPerPrim(u32 prim)
	{
		constexpr u32 n[8] = {1, 2, 2, 3, 3, 3, 2, 0xFFFFFFFFu};
		return n[prim & 7];
	}
	static constexpr u32 VerticesPerPrimLessOne(u32 prim)
	{
		constexpr u32 n[8] = {0, 1, 1, 2, 2, 2, 1, 0};
		return n[prim & 7];
	}

	// The display text of a flush reason.
	static const char* GetFlushReasonString(GSFlushReason reason);

	GSState();
	virtual ~GSState();
	GSState(const GSState&) = delete;
	GSState& operator=(const GSState&) = delete;

	virtual bool IsCoverageAlphaSupported();
	virtual void Reset(bool hardware_reset);
	virtual void UpdateSettings(const WexloConfig::GSOptions& old_config);
	virtual void Draw() = 0;
	virtual void PurgeTextureCache(bool sources, bool targets, bool hash_cache);
	virtual void ReadbackTextureCache();
	// Local memory was replaced as a whole: what a renderer keeps of it is gone, and every buffer
	// holds the restored picture.
	virtual void LocalMemoryRestored();
	virtual void InvalidateVideoMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r);
	virtual void InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r, bool clut);
	virtual void JxoSyncRasterizer();
	virtual void Move();

	// Walks one GIF packet of `size` quadwords.
	void Transfer(const u8* mem, u32 size);

	void ResetHandlers();
	template <bool auto_flush>
	void SetPrimHandlers();

	// Batches and transfers.
	void Flush(GSFlushReason reason);
	void FlushDraw(GSFlushReason reason);
	void FlushPrim();
	void FlushWrite();
	void FlushBuffers(bool onlyFirst, bool keepReason, GSFlushReason reason);
	void ResetDrawBufferIdx();
	bool CanBufferNewDraw();
	void PushBuffer();
	void GrowVertexBuffer();

	// Whether the registers written since the batch began change how it draws.
	bool TestDrawChanged();
	// With draw buffering: whether the primitive the next vertex completes must not join the batch.
	bool CheckOverlapVerts(u32 n);
	// Host-to-local image data of a transfer in progress.
	void Write(const u8* mem, int len);
	// Flushes pending draws whose texture, frame or depth buffer the transfer writes or reads.
	void CheckWriteOverlap(bool write_side, bool read_side);
	// Local-to-host reads: the whole image is read out at the first request, then handed out.
	void InitReadFIFO(u8* mem, int qwc);
	void Read(u8* mem, int len);
	void ReadFIFO(u8* mem, int qwc);
	// The bridge's read-back: refused unless the request is the guest's transfer in progress.
	bool JxoReadLocalMemoryChecked(u8* mem, u32 len, GIFRegBITBLTBUF BITBLTBUF, GIFRegTRXPOS TRXPOS, GIFRegTRXREG TRXREG);
	// Read-back for a caller on another thread: no flush, no hooks, no shared progress.
	void ReadLocalMemoryUnsync(u8* mem, int qwc, GIFRegBITBLTBUF BITBLTBUF, GIFRegTRXPOS TRXPOS, GIFRegTRXREG TRXREG);
	// Bytes of a transfer of w x h pixels in format psm, at most the staging buffer's size.
	static u32 TransferSize(u32 w, u32 h, u32 psm);
	const std::vector<GSUploadQueue>& GetUploadQueue() const { return m_upload_queue; }
	// The texture cache consumes the clears it turns into target contents.
	std::vector<GSUploadQueue>& GetUploadQueue() { return m_upload_queue; }
	const GSTransferRecord& GetTransfer() const { return m_transfer; }
	// Clears the GIF paths selected by mask bits 0 (paths 0 and 3), 1 and 2.
	void SoftReset(u32 mask);

	// Register handlers. Context registers have one instance per context; the vertex-kick handlers
	// one per primitive type, kick suppression and automatic-flush mode.
	void GIFPackedRegHandlerNull(const GIFPackedReg* r);
	void GIFPackedRegHandlerRGBA(const GIFPackedReg* r);
	void GIFPackedRegHandlerSTQ(const GIFPackedReg* r);
	void GIFPackedRegHandlerUV(const GIFPackedReg* r);
	void GIFPackedRegHandlerUV_Hack(const GIFPackedReg* r);
	template <u32 prim, u32 adc, bool auto_flush>
	void GIFPackedRegHandlerXYZF2(const GIFPackedReg* r);
	template <u32 prim, u32 adc, bool auto_flush>
	void GIFPackedRegHandlerXYZ2(const GIFPackedReg* r);
	void GIFPackedRegHandlerFOG(const GIFPackedReg* r);
	void GIFPackedRegHandlerA_D(const GIFPackedReg* r);
	void GIFPackedRegHandlerNOP(const GIFPackedReg* r);

	// A register handler standing in the packed table reads the quadword's low 64 bits.
	template <GIFRegHandler handler>
	void GIFPackedRegHandlerAsReg(const GIFPackedReg* r)
	{
		(this->*handler)(&r->r);
	}

	template <u32 prim, bool auto_flush>
	void GIFPackedRegHandlerSTQRGBAXYZF2(const GIFPackedReg* r, u32 size);
	template <u32 prim, bool auto_flush>
	void GIFPackedRegHandlerSTQRGBAXYZ2(const GIFPackedReg* r, u32 size);

	void GIFRegHandlerNull(const GIFReg* r);
	void GIFRegHandlerPRIM(const GIFReg* r);
	void GIFRegHandlerRGBAQ(const GIFReg* r);
	void GIFRegHandlerST(const GIFReg* r);
	void GIFRegHandlerUV(const GIFReg* r);
	void GIFRegHandlerUV_Hack(const GIFReg* r);
	template <u32 prim, u32 adc, bool auto_flush>
	void GIFRegHandlerXYZF2(const GIFReg* r);
	template <u32 prim, u32 adc, bool auto_flush>
	void GIFRegHandlerXYZ2(const GIFReg* r);
	template <int i>
	void GIFRegHandlerTEX0(const GIFReg* r);
	template <int i>
	void GIFRegHandlerCLAMP(const GIFReg* r);
	void GIFRegHandlerFOG(const GIFReg* r);
	void GIFRegHandlerNOP(const GIFReg* r);
	template <int i>
	void GIFRegHandlerTEX1(const GIFReg* r);
	template <int i>
	void GIFRegHandlerTEX2(const GIFReg* r);
	template <int i>
	void GIFRegHandlerXYOFFSET(const GIFReg* r);
	void GIFRegHandlerPRMODECONT(const GIFReg* r);
	void GIFRegHandlerPRMODE(const GIFReg* r);
	void GIFRegHandlerTEXCLUT(const GIFReg* r);
	void GIFRegHandlerSCANMSK(const GIFReg* r);
	template <int i>
	void GIFRegHandlerMIPTBP1(const GIFReg* r);
	template <int i>
	void GIFRegHandlerMIPTBP2(const GIFReg* r);
	void GIFRegHandlerTEXA(const GIFReg* r);
	void GIFRegHandlerFOGCOL(const GIFReg* r);
	void GIFRegHandlerTEXFLUSH(const GIFReg* r);
	void GIFRegHandlerSIGNAL(const GIFReg* r);
	void GIFRegHandlerFINISH(const GIFReg* r);
	void GIFRegHandlerLABEL(const GIFReg* r);
	template <int i>
	void GIFRegHandlerSCISSOR(const GIFReg* r);
	template <int i>
	void GIFRegHandlerALPHA(const GIFReg* r);
	void GIFRegHandlerDIMX(const GIFReg* r);
	void GIFRegHandlerDTHE(const GIFReg* r);
	void GIFRegHandlerCOLCLAMP(const GIFReg* r);
	template <int i>
	void GIFRegHandlerTEST(const GIFReg* r);
	void GIFRegHandlerPABE(const GIFReg* r);
	template <int i>
	void GIFRegHandlerFBA(const GIFReg* r);
	template <int i>
	void GIFRegHandlerFRAME(const GIFReg* r);
	template <int i>
	void GIFRegHandlerZBUF(const GIFReg* r);
	void GIFRegHandlerBITBLTBUF(const GIFReg* r);
	void GIFRegHandlerTRXPOS(const GIFReg* r);
	void GIFRegHandlerTRXREG(const GIFReg* r);
	void GIFRegHandlerTRXDIR(const GIFReg* r);
	void GIFRegHandlerHWREG(const GIFReg* r);

	// The whole observable GS state into a caller's buffer and back. Both return 0, or -1 when the
	// buffer is refused (a refused load leaves the state as it was).
	static constexpr int FREEZE_VERSION = 9;
	static constexpr int FREEZE_SIZE = 4194813;
	int Freeze(freezeData* fd, bool sizeonly);
	int Defrost(const freezeData* fd);
	// Byte size of a freeze buffer of a version (any version above 9 reads as 9).
	static int FreezeSize(u32 version);

	// Video mode and field rate from the privileged registers.
	GSVideoMode GetVideoMode() const;
	bool isReallyInterlaced() const;
	float GetTvRefreshRate() const;
	// The display model from the registers, without the offsets (renderer open, state restore).
	void ResetPCRTC();
	GSPCRTCRegs& GetPCRTC() { return m_pcrtc; }
	const GSPCRTCRegs& GetPCRTC() const { return m_pcrtc; }

	// What the vertex trace reads of the batch being flushed.
	const GIFRegPRIM* GetActivePrim() const { return m_active_prim; }
	const GSDrawingContext* GetActiveContext() const { return m_active_context; }

	// Draw analysis of the current draw (the batch being drawn).
	struct TextureRange
	{
		GSVector4i rect;
		u8 border_flags;
	};
	bool TrianglesAreQuads(bool spaced);
	bool SpriteDrawWithoutGaps();
	void CalculatePrimitiveCoversWithoutGaps();
	bool GetQuadCorners(const GSVertex* vertices, const u16* indices, GSVertex& corner0, GSVertex& corner1) const;
	void GetQuadBBoxWindow(const GSVertex& a, const GSVertex& b, GSVector4& bbox, GSVector4& window, bool keep_order) const;
	void GetQuadRasterizedPoints(GSVector4& bbox, GSVector4& window, bool restore_order) const;
	// The shape test of an early shuffle: two pixels high, eight wide, or a region mode.
	bool EarlyDetectShuffleShape() const;
	TextureRange GetTextureMinMax(GIFRegTEX0 TEX0, GIFRegCLAMP CLAMP, bool linear, bool clamp_to_size);
	void CalcAlphaMinMax(int tex_alpha_min, int tex_alpha_max);
	bool IsCoverageAlpha();
	bool IsCoverageAlphaFixedOne();
	void CorrectATEAlphaMinMax(u32 atst, int aref);
	bool TryAlphaTest(u32& fm, u32& zm);
	bool IsOpaque();
	bool IsFlatShaded();
	bool IsMipMapDraw();
	bool IsMipMapActive();

	// Whether primitives of the draw cover common pixels, and its split into runs of disjoint ones.
	PRIM_OVERLAP PrimitiveOverlap(bool save_drawlist);
	PRIM_OVERLAP GetPrimitiveOverlapDrawlist(bool save_drawlist, bool save_bbox, float scale, u32* run_limit);
	const std::vector<size_t>& GetDrawList() const { return m_drawlist; }
	const std::vector<GSVector4i>& GetDrawListBBox() const { return m_drawlist_bbox; }

	// Pins texture coordinates beyond `limit` (in texture sizes) to it, or to 0 when NaN or on both
	// sides, re-emitting the batch's vertices in index order.
	void RewriteVerticesIfLargeST(const GSVector4& limit, bool clamp_axes_only);

	// Dumps of the draw being flushed into the configured dump folder.
	static std::string GetDrawDumpPath(const char* format, ...) __attribute__((format(printf, 1, 2)));
	void DumpDrawInfo(bool context, bool vertices, bool transfers);
	void DumpVertices(const std::string& path);
	void DumpTransferList(const std::string& path);
	void DumpTransferImages();

	// TEX0 of mipmap level lod of the current context.
	GIFRegTEX0 GetTex0Layer(u32 lod) const;

	// Common tail of the TEX0 and TEX2 handlers of context i; may modify the value.
	template <int i>
	void ApplyTEX0(GIFRegTEX0& TEX0);

	const GIFPathState& GetPathState(int index) const { return m_gif_paths[index]; }
	const GSDrawingEnvironment& GetLiveEnv() const { return m_live_env; }
	const GSVertex& GetVertexRegs() const { return m_vertex_regs; }
	float GetPackedQ() const { return m_packed_q; }
	const GSLocalMemory& GetLocalMemory() const { return m_local_memory; }
	GSLocalMemory& GetLocalMemory() { return m_local_memory; }
	void SetPrivRegs(GSPrivRegSet* regs) { m_priv_regs = regs; }
	void SetDump(std::unique_ptr<GSDumpBase> dump) { m_gs_dump = std::move(dump); }

	// Process-wide values: the draw and transfer numbers (the game's fixes are GSJxoFixes.h's).
	static u64 s_n;
	static u64 s_transfer_n;
	static u64 s_last_transfer_draw_n;

protected:
	// The 64 bits of a register record.
	template <class T>
	static u64 RegBits(const T& r)
	{
		static_assert(sizeof(T) == 8);
		u64 v;
		std::memcpy(&v, &r, sizeof(v));
		return v;
	}

	template <int bit>
	void SetDirty(u64 now, u64 then, u64 mask)
	{
		if ((now ^ then) & mask)
			m_dirty_regs |= 1u << bit;
		else
			m_dirty_regs &= ~(1u << bit);
	}
	template <int i, int bit>
	void SetDirtyCtx(u64 now, u64 then, u64 mask);

	// Whether draw buffer d writes the palette about to be loaded (it is then marked invalid).
	bool DrawWritesClut(int d);

	// The start-of-kick test: the state changed under the batch, which ends or moves to another buffer.
	void TestStartOfKick();
	template <u32 adc>
	bool KickGuard(bool adc_bit) const;
	// Stores the decoded vertex registers and assembles a primitive once it is complete.
	template <u32 prim, bool auto_flush>
	void VertexKick(bool skip);
	// Flushes the batch when the primitive that the next vertex completes samples what it drew.
	template <u32 prim>
	void CheckAutoFlush();
	// The same with the two halves of the vertex registers already in vector registers.
	template <u32 prim, bool auto_flush>
	__attribute__((always_inline)) inline void VertexKick(GSVector4i v0, GSVector4i v1, bool skip);

	// A packed run of triangle-strip triples with the batch state kept in registers; returns where it
	// stopped (the end, or after a flush or anything it leaves to the general kick).
	const GIFPackedReg* KickStripRun(const GIFPackedReg* r, const GIFPackedReg* end, int uv, u32& q);

	// Context update after the active PRIM or context changed.
	void UpdateContext();
	// Installs the vertex-kick handlers of the active primitive type.
	void UpdateVertexKick();
	// Draw buffers: make buffer i current; load the batch environment from a record; clear a
	// buffer that is not in use; the switch to a pending buffer with the live state.
	void SelectDrawBuffer(int i);
	void LoadDrawEnv(const GSDrawBuffer& rec);
	void ClearDrawBuffer(int j);
	void SwitchToDrawBuffer(int i);

	// Releases and rebuilds the three draw buffers' arrays and records.
	void ResetDrawBuffers();

	GIFPackedRegHandler m_packed_reg_handlers[16];
	GIFPackedRegHandler m_packed_xyz_handlers[8][4];
	GIFRegHandler m_reg_handlers[256];
	GIFRegHandler m_reg_xyz_handlers[8][4];
	GIFPackedRegHandlerC m_packed_run_handlers[2];
	GIFPackedRegHandlerC m_packed_stq_rgba_xyzf2_handlers[8];
	GIFPackedRegHandlerC m_packed_stq_rgba_xyz2_handlers[8];

	GSTransferRecord m_transfer;
	// Owns m_transfer.buffer. Declared before m_local_memory, so the buffer is released after the
	// local memory is destroyed, as the last step of the destruction.
	struct TransferBufferFree
	{
		void operator()(u8* p) const;
	};
	std::unique_ptr<u8, TransferBufferFree> m_transfer_buffer;

	GSVertex m_vertex_regs;
	float m_packed_q;
	GSVector4i m_xy_offset;

	int m_draw_buffer_count;
	int m_draw_buffer_idx;
	bool m_draw_buffer_fresh;
	u32 m_vertex_limit;
	GSVertexBuffer m_vertex_buffers[3];
	GSVertexBuffer* m_active_vertices;
	GSIndexBuffer m_index_buffers[3];
	GSIndexBuffer* m_active_indices;
	GSVertex* m_renderer_vertices;
	u16* m_renderer_indices;
	GSDrawBuffer m_draw_buffers[3];

	GSVertexTrace m_vertex_trace;

	GIFPathState m_gif_paths[4];

	GIFRegPRIM* m_active_prim;
	GSPrivRegSet* m_priv_regs;

	GSLocalMemory m_local_memory;

	GSDrawingEnvironment m_live_env;
	GSDrawingEnvironment m_draw_env;
	GSDrawingEnvironment m_saved_env;
	GSDrawingEnvironment* m_active_env;
	GSDrawingContext* m_active_context;

	GSVector4i m_batch_rect;
	std::unique_ptr<GSDumpBase> m_gs_dump;

	bool m_scissor_empty;
	bool m_quads_checked;
	bool m_spaced_quads_checked;
	bool m_quads_result;
	bool m_spaced_quads_result;
	bool m_native_resolution;
	bool m_mipmap;
	bool m_texflush_pending;
	bool m_packed_uv_seen;
	bool m_shuffle_flag;
	u8 m_scanmask_mode;
	u32 m_dirty_regs;
	int m_batch_context;

	std::vector<GSUploadQueue> m_upload_queue;
	// Appends an upload or move, or merges it into the last entry of the same kind and base.
	void RecordUpload(const GIFRegBITBLTBUF& blit, const GSVector4i& r, s32 kind);

	struct UnsyncRead
	{
		u64 key[3] = {};
		std::vector<u8> data;
		size_t offset = 0;
	};
	UnsyncRead m_unsync_read;

	GSVector4i m_draw_rect;
	GSVector4i m_draw_rect_unclipped;
	PrimitiveCover m_primitive_cover;
	// Written by the hardware draw: the draw belongs to a channel shuffle (and ends its run), a
	// temporary depth texture stands in for the depth buffer (holding depth not yet copied back), and
	// the draw was moved onto a target at an offset of so many pages.
	bool m_channel_shuffle = false;
	bool m_channel_shuffle_run_end = false;
	bool m_temp_z_active = false;
	bool m_temp_z_copied = false;
	bool m_target_offset_draw = false;
	u32 m_target_offset_pages = 0;

	GSPerfMon m_perfmon;
	GSPerfMon m_draw_perfmon;

	GSFlushReason m_flush_reason;
	PRIM_OVERLAP m_prim_overlap;
	std::vector<size_t> m_drawlist;
	std::vector<GSVector4i> m_drawlist_bbox;

	GSPCRTCRegs m_pcrtc;

private:
	template <bool spaced>
	bool TrianglesAreQuadsImpl();
	template <u32 primclass>
	void RewriteVerticesIfLargeSTImpl(const GSVector4& limit, bool clamp_axes_only);
	template <u32 primclass>
	PRIM_OVERLAP GetPrimitiveOverlapDrawlistImpl(bool save_drawlist, bool save_bbox, float scale, u32* run_limit);
	// A run's rectangle in pixels, widened by one pixel on each side.
	GSVector4i RunRect(GSVector4i r, float scale, bool subtract_offset) const;
	// Sets a path up from its tag (path.tag) and register list, as a tag's arrival does.
	static void SetUpPath(GIFPathState& path, u64 regs);
	void TransferPacked(GIFPathState& path, const u8*& mem, u32& size);
	void TransferRegList(GIFPathState& path, const u8*& mem, u32& size);
	void TransferImage(GIFPathState& path, const u8*& mem, u32& size);
};

#include "GSStateHandlers.inl"
