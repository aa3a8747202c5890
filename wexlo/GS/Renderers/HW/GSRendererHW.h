// The hardware renderer: replaces every GS draw by GPU work through the texture cache, carries the
// state that the draw heuristics keep from one draw to the next, selects the per-game fixes, skips the
// draws a skip window covers, and answers the transfer hooks, the field end and the display output.
#pragma once

#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSRenderer.h"
#include "wexlo/GS/Renderers/Common/GSHWDrawConfig.h"
#include "wexlo/GS/Renderers/HW/GSTextureCache.h"

#include <memory>
#include <span>

class GSRendererHW;

namespace isa_native
{
	// The CPU paths of the hardware renderer that go through the software renderer's rasteriser.
	struct GSRendererHWFunctions
	{
		// Rasterises the batch into GS local memory; with invalidate_tc the texture cache drops what
		// the draw overwrote, with add_ee_transfer the frame's written area is logged as an upload.
		// False when the batch cannot be drawn this way.
		static bool SwPrimRender(GSRendererHW& r, bool invalidate_tc, bool add_ee_transfer);
	};
	// Installs the CPU paths into a renderer.
	void GSRendererHWPopulateFunctions(GSRendererHW& r);
} // namespace isa_native

// The per-game fixes, selected by index from the game's settings (names in GSHwHackNames.h).
struct GSHwHack
{
	// May change the skip count; false draws the batch with no generic skipping, true lets the
	// skip accounting run on the (possibly changed) count.
	using SkipCountFunction = bool (*)(GSRendererHW& r, s32& skip);
	// False when the fix handled the batch itself and it is not to be drawn; true draws it normally.
	using BeforeDrawFunction = bool (*)(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* tex);
	// True when the fix carried the local-to-local transfer out itself.
	using MoveHandlerFunction = bool (*)(GSRendererHW& r);

	template <class F>
	struct Entry
	{
		const char* name;
		F function;
	};

	static std::span<const Entry<SkipCountFunction>> s_get_skip_count_functions;
	static std::span<const Entry<BeforeDrawFunction>> s_before_draw_functions;
	static std::span<const Entry<MoveHandlerFunction>> s_move_handler_functions;

	// Puts the state the fixes keep from draw to draw back to its start (a fresh process's).
	static void ResetState();

	// The fixes themselves; they reach into the renderer's draw state.
	struct Fixes;
};

class GSRendererHW : public GSRenderer
{
	friend struct GSHwHack::Fixes;

public:
	struct TextureShuffleInfo
	{
		u32 type = 0;
		u32 channels = 0;
		bool real16src = false;
	};

	// The registers of the current draw's context, copied at the start of the draw; the heuristics
	// edit these, never the GS context.
	struct DrawContextCopy
	{
		GIFRegTEX0 TEX0;
		GIFRegTEXA TEXA;
		GIFRegCLAMP CLAMP;
		GIFRegTEST TEST;
		GIFRegFRAME FRAME;
		GIFRegZBUF ZBUF;
	};

	GSRendererHW();
	// Takes `cache` as the texture cache it draws through (a derived kind included), wired to this
	// renderer as its own would be.
	explicit GSRendererHW(std::unique_ptr<GSTextureCache> cache);
	~GSRendererHW() override;

	static void* operator new(std::size_t size);
	static void operator delete(void* ptr);

	void Destroy() override;
	void Reset(bool hardware_reset) override;
	void UpdateSettings(const WexloConfig::GSOptions& old_config) override;
	void UpdateRenderFixes() override;
	void Draw() override;
	void PurgeTextureCache(bool sources, bool targets, bool hash_cache) override;
	void ReadbackTextureCache() override;
	void LocalMemoryRestored() override;
	GSTexture* LookupPaletteSource(u32 CBP, u32 CPSM, u32 CBW, GSVector2i& offset, float* scale, const GSVector2i& size) override;

	bool CanUpscale() override { return GSConfig.upscale_multiplier != 1.0f; }
	float GetUpscaleMultiplier() override { return GSConfig.upscale_multiplier; }
	float GetTextureScaleFactor() override { return GetUpscaleMultiplier(); }

	// Whether the current draw is skipped; called at the start of every draw.
	bool IsBadFrame();

	// ---- the draw and the decisions its stages share ----

	// What the admission stage decides about a draw, for the stages that find its sources and
	// targets, configure and submit it, and record what it left behind.
	struct DrawDecisions
	{
		bool no_rt = false;           // no colour is written
		bool no_ds = false;           // depth is neither read nor written
		bool all_depth_pass = false;  // depth needs no read
		bool draw_sprite_tex = false; // a textured sprite batch
		int mem_clear = 0;            // IsConstantDirectWriteMemClear's answer
		bool preserve_rt_color = false;
		bool preserve_rt_alpha = false;
		bool preserve_depth = false;
		bool tex_in_rt = false;     // the texture starts inside the frame's block range
		bool preload_frame = false; // a frame target made for the draw is filled from GS memory
		bool tall_clear = false;    // a memory clear reaching below row 1023
		bool preserve_base = false; // the draw does not overwrite every pixel it covers
		u32 fm = 0;                 // frame write mask after the alpha-test fold
		u32 zm = 0;                 // 0xFFFFFFFF when depth is not written, else 0
	};

	// What the source and target stage finds or builds for a draw, for configuration, submission
	// and the bookkeeping after it.
	struct DrawTargets
	{
		GSTextureCache::Source* src = nullptr;
		GSTextureCache::Target* rt = nullptr;
		GSTextureCache::Target* ds = nullptr;
		TextureRange tex_rect = {GSVector4i(0, 0, 0, 0), 0}; // texels the draw reads
		GSVector2i lod = GSVector2i(0, 0);                   // first and last mip level of the source
		bool shuffle_target = false;                         // looks like a 16-bit shuffle onto page-aligned memory
		int channel_fetch = 0;                               // 0 none, 1 red, 2 green, 3 blue, 4 alpha, 6 green and blue to alpha
		bool possible_shuffle = false;
		bool req_color = false;
		bool req_alpha = false;
		bool can_grow = true;                 // the draw may grow the target size
		GSVector2i t_size = GSVector2i(0, 0); // target size in GS pixels
		float scale = 1.0f;                   // GPU pixels per GS pixel for the draw's targets
		int scaling_kind = 0;                 // IsScalingDraw: 1 native downscale, 2 upscale, -1 plain copy, 0 none
		bool copy_at_source_scale = false;
		int z_offset = -1;                            // ZBP << 5 minus ds's TBP0; -1 without depth target
		bool temp_z = false;                          // the draw goes through the texture cache's temporary depth texture
		GSTextureCache::Target* rt_overlap = nullptr; // copied into a grown rt; removed after the draw
		GSTextureCache::Target* ds_overlap = nullptr; // likewise for ds
		bool target_cleared = false;                  // TryTargetClear cleared the targets in place
		GIFRegTEX0 rt_TEX0 = {};                      // the frame's layout the colour target was looked up (or made) with
	};

	// The CPU primitive renderer: true when it drew the batch into GS local memory.
	using SwPrimRenderFunction = bool (*)(GSRendererHW& r, bool invalidate_tc, bool add_ee_transfer);
	// Whether a draw may be rendered on the CPU straight into GS local memory.
	bool CanUseSwPrimRender(bool no_rt, bool no_ds, bool draw_sprite_tex);
	// 0 not a palette draw; 1 one whose texture is back in GS memory; 2 one whose palette the GPU holds.
	int PossibleCLUTDraw();
	bool PossibleCLUTDrawAggressive();
	// Whether the texture read by a sprite batch covers it texel for texel without gaps, shifted.
	bool TextureCoversWithoutGapsNotEqual();
	// Two triangles per axis-aligned quad whose texture coordinates step one texel per pixel.
	bool JxoTrianglesAreTexelQuads();
	// Moves the far texel edge of upscaled bilinear sprites onto the texel the GS samples.
	void JxoLinearSpriteEdges(float rt_scale);
	// A movie blit taller than 1024 lines done as a copy; false when the draw was handled here.
	bool OI_BlitFMV(GSTextureCache::Target* rt, GSTextureCache::Source* tex, const GSVector4i& r_draw);
	// Whether the draw just before this one was preceded by an upload into the texture's memory
	// that reaches r (texels of the texture's layout).
	bool HasEEUpload(GSVector4i r);
	// A small sprite copied into a 32-bit frame, drawn straight into GS memory on the CPU.
	bool CanUseSwSpriteRender();
	void SwSpriteRender();
	void VSync(u32 field, bool registers_written, bool idle_frame) override;

	GSTexture* GetOutput(int i, float& scale, int& y_offset) override;
	GSTexture* GetFeedbackOutput(float& scale) override;

	void InvalidateVideoMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r) override;
	void InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r, bool clut) override;
	void Move() override;

	std::optional<TextureCacheMemory> GetTextureCacheMemory() const override;
	// Whether AA1 coverage alpha can be emulated for the current draw.
	bool IsCoverageAlphaSupported() override;

	// A pass of the renderer's own: one quad over unscaled_rect into rt (or ds), sampling tex, with a
	// neutral record the caller completes before EndHLEHardwareDraw submits it. A texture that is
	// the pass's own target is read through the frame buffer, or copied with force_copy_on_hazard (a
	// copy that cannot be had drops the pass).
	GSHWDrawConfig& BeginHLEHardwareDraw(
		GSTexture* rt, GSTexture* ds, float rt_scale, GSTexture* tex, float tex_scale, const GSVector4i& unscaled_rect);
	void EndHLEHardwareDraw(bool force_copy_on_hazard = false);

	// ---- per-draw vertex input and vertex rewrites ----

	// Topology, geometry arrays and shader expansion of the draw, from the batch and the device's
	// capabilities; sx, sy are the vertex scale DetermineVSConfig returned.
	void SetupIA(float target_scale, float sx, float sy, bool req_vert_backup, bool no_aa1_expand);
	// Vertex selector and the position transform onto the target; returns whether the draw is flat shaded.
	bool DetermineVSConfig(const GSTextureCache::Target* rt, float rt_scale, const GSVector2i& scaled_size,
		const GSVector2i& unscaled_size, float& sx, float& sy);
	// The sub-pixel step that puts a line draw's tied ends on the GS's side, or none.
	GSVector2 LineTieNudge() const;
	// Moves each line's depth with that step along its major axis, so that its pixels keep theirs.
	void KeepLineDepthOnItsPixels(const GSVector2& nudge);
	// Gives every primitive its provoking vertex's colour, de-indexing the batch once when needed.
	void HandleFlatShadedVertices();
	// Moves sprite texture coordinates onto the texels the GS samples at the sprite's edges.
	template <bool linear>
	void RoundSpriteOffset();
	// Moves the draw by whole pages of frame and depth base and by a pixel offset.
	void OffsetDraw(s32 fbp_offset, s32 zbp_offset, s32 xoffset, s32 yoffset);
	// 0 not a scaling draw, 1 downscale, 2 upscale, -1 a plain 1:1 copy or a draw without a source.
	int IsScalingDraw(const GSTextureCache::Source* src, bool no_gaps);

	// Each sprite (vertex pair) becomes two triangles of four vertices.
	void Lines2Sprites();
	// Line indices become the six corner ids per line that the vertex shader expands.
	void ExpandLineIndices();
	// Collapses a batch of equal sprites into fewer, larger ones.
	void MergeSprite(const GSTextureCache::Source* tex);
	// The batch becomes one sprite over rect reading tex_rect, with the draw rectangle and scissor.
	void ReplaceVerticesWithSprite(
		const GSVector4i& rect, const GSVector4i& tex_rect, const GSVector2i& tex_size, const GSVector4i& scissor);
	void ReplaceVerticesWithSprite(const GSVector4i& rect, const GSVector2i& tex_size);
	static GSVector4i GetDrawRectForPages(u32 bw, u32 psm, u32 pages);
	// Texture-coordinate offset that samples an upscaled target at the texel the GS would.
	GSVector2 RealignTargetTextureCoordinate(const GSTextureCache::Source* tex);
	// Size in GS pixels the draw's render target must have, at most 2047 in each direction.
	GSVector2i GetValidSize(const GSTextureCache::Source* tex, bool shuffle);
	GSVector2i GetTargetSize(const GSTextureCache::Source* tex, bool can_expand, bool shuffle);
	// A batch of half-page sprites that unswizzles a page by hand becomes one sprite.
	void HandleManualDeswizzle();

	// ---- texture shuffles ----

	// Classifies the batch as a shuffle through a 16-bit view, with the routing of source halves to
	// destination channels; the fst flag changes nothing.
	template <u32 primclass, bool fst>
	TextureShuffleInfo DetectTextureShuffleImpl();
	// Confirms, cancels or newly sets the shuffle once the target and the source are known.
	void DetectTextureShuffleSecondPass(const GSTextureCache::Target* rt, const GSTextureCache::Source* tex);
	// Rewrites the batch as the one 32-bit draw the shuffle amounts to.
	template <u32 primclass, bool fst>
	void ConvertSpriteTextureShuffleImpl(const GSTextureCache::Target* rt, const GSTextureCache::Source* tex);
	// How a texture shuffle's rectangles map onto the 32-bit view: half the columns or half the rows.
	enum class ShuffleHalving : u8
	{
		None,
		Columns,
		Rows,
	};
	// The draw, scissor and texel rectangles of a shuffle in one draw, in 32-bit pixels.
	void HalveShuffleRects(
		const GSTextureCache::Target* rt, const GSTextureCache::Source* tex, GSVector4i& R, GSVector4i& S, GSVector4i& U);
	ShuffleHalving ChooseShuffleHalving(const GSTextureCache::Target* rt, const GSTextureCache::Source* tex, const GSVector4i& R);
	// One piece of a shuffle split over several page draws (tex and rect: the target's layout and
	// valid area); the pieces are counted in the split-shuffle members.
	bool IsSplitTextureShuffle(const GIFRegTEX0& tex, const GSVector4i& rect);
	// Points the draw at the whole area of a running split shuffle.
	void FixSplitTextureShuffleState();

	// ---- per-draw emulation of depth, dither, AA1, frame masks and barriers ----

	// Depth test and write, the depth floor and the clamp to the depth format's maximum.
	void EmulateZbuffer(const GSTextureCache::Target* ds);
	// The dithering mode and the DIMX matrix.
	void EmulateDither();
	// AA1 edge coverage where the device supports coverage alpha.
	void EmulateAA1();
	// Channel writes and the shader frame mask; for a texture shuffle, its one-draw rewrite and write pattern.
	void EmulateTextureShuffleAndFbmask(GSTextureCache::Target* rt, GSTextureCache::Source* src);
	// Whether the draw belongs to a channel shuffle; a recognised run continues.
	bool TestChannelShuffle(GSTextureCache::Target* rt);
	// Whether the draw may read its own frame buffer as the texture (through the frame buffer).
	bool CanUseTexIsFB(const GSTextureCache::Target* rt, const GSTextureCache::Source* src, const TextureRange& tmm);
	// The final barrier choice for the device, with the overlap draw list for full barriers.
	void DetermineBarriers(GSTextureCache::Target* rt, GSTextureCache::Source* src);
	// Whether the draw writes depth: tested, unmasked, and not failing every pixel of the depth or
	// alpha test (an alpha test failing all pixels still writes depth with AFAIL ZB_ONLY).
	bool IsDepthWritten() const;
	// A draw sampling its own colour (tex_is_rt) or depth (tex_is_ds) target: the hazard and the
	// barriers that let it read the target in place; false when barriers cannot make that safe.
	bool HandleTextureHazards(bool tex_is_rt, bool tex_is_ds, bool one_barrier_only);

	// ---- alpha range, destination alpha test and alpha test ----

	// What the destination alpha test of the draw needs: whether it is needed at all, and the way
	// chosen for it (shader test with barriers, primitive-ID tracking, a stencil written once).
	struct DATEOptions
	{
		bool DATE = false;
		bool DATE_BARRIER = false;
		bool DATE_PRIMID = false;
		bool DATE_one = false;
	};
	// The shader's alpha comparison.
	enum class PS_ATST : u8
	{
		NONE = 0,
		LEQUAL = 1,
		GEQUAL = 2,
		EQUAL = 3,
		NOTEQUAL = 4,
	};

	// True when every pixel fails the destination alpha test (the draw is dropped); clears DATE
	// where the target's alpha range decides the test.
	bool EmulateDATEEarlyFail(DATEOptions& date, const GSTextureCache::Target* rt);
	// The alpha range blending may see in the target and the one it holds after the draw; widens
	// the depth target's top-byte range by the draw's depth.
	void CalculateAlphaRange(GSTextureCache::Target* rt, GSTextureCache::Target* ds, DATEOptions& date, int& blend_alpha_min,
		int& blend_alpha_max, int& rt_new_alpha_min, int& rt_new_alpha_max);
	// Chooses how the destination alpha test is done on this device.
	void EmulateDATESelectMethod(DATEOptions& date, GSTextureCache::Target* rt, int& blend_alpha_min, int& blend_alpha_max);
	// Whether the target may keep (or get) alpha stored doubled; unscales it where it may not.
	void DetermineAlphaScaling(GSTextureCache::Target* rt, GSTextureCache::Source* src, bool src_is_rt, int rt_new_alpha_max,
		bool& can_scale_rt_alpha, bool& rt_alpha_scaled);
	// The source alpha test: folded away, done in the shader, or split over two passes.
	void EmulateAlphaTest(DATEOptions& date);
	// The record's destination alpha mode, with the depth-stencil texture stencil methods need
	// when the draw has none (kept in temp_ds).
	void EmulateDATEGetConfig(
		DATEOptions& date, bool rta_correction, std::unique_ptr<GSTexture, GSDevice::TextureRecycleDeleter>& temp_ds);
	// The shader comparison and reference for a GS alpha test (inverted: the test of the failing pixels).
	static void GetAlphaTestConfigPS(u32 atst, u8 aref, bool invert, PS_ATST& ps_atst, float& ps_aref);
	// The pass that writes what pixels failing (or passing) the alpha test still write.
	void EmulateAlphaTestSecondPass();
	// Entries of the primitive draw list, building it first when it is empty.
	size_t ComputeDrawlistGetSize(float scale);

	// ---- blending ----

	// Splits the draw's blend equation between the host blend unit, the pixel shader and a second
	// blend pass, with colour wrapping through the colour-clip target or the shader. blend_alpha_min
	// and blend_alpha_max bound the destination alpha the blend can meet; new_rt_alpha_scale says on
	// entry whether rt keeps its alpha doubled and on exit whether it is to after this draw.
	void EmulateBlending(int blend_alpha_min, int blend_alpha_max, DATEOptions& date, GSTextureCache::Target* rt,
		bool can_scale_rt_alpha, bool& new_rt_alpha_scale);
	// The steps of EmulateBlending over what it has decided so far.
	struct BlendPlan;
	// The batch's source alpha range, computed when not yet known.
	const GSVertexTrace::VertexAlpha& BlendSourceAlpha();
	// PABE leaving every pixel unblended, or blending off (or every colour bit masked) without coverage alpha.
	bool BlendingTurnsOff();
	void ReadBlendEquation(BlendPlan& p, int blend_alpha_min, int blend_alpha_max);
	void ReadCoefficientFacts(BlendPlan& p, int blend_alpha_min);
	void SimplifyBlendEquation(BlendPlan& p);
	void WeighBlendNeeds(BlendPlan& p, int blend_alpha_max, bool can_scale_rt_alpha, bool new_rt_alpha_scale);
	void ChooseBlendUnit(
		BlendPlan& p, GSTextureCache::Target* rt, int blend_alpha_max, bool can_scale_rt_alpha, bool new_rt_alpha_scale);
	void EmulateColourWrap(BlendPlan& p, GSTextureCache::Target* rt);
	void ApplyPabeToShaderBlend(BlendPlan& p);
	// The equation's result is the destination: only alpha is written.
	void BlendCdOutput(const DATEOptions& date, GSTextureCache::Target* rt, bool can_scale_rt_alpha, bool& new_rt_alpha_scale);
	// The shader blends, with the host unit accumulating or mixing where it can.
	void ShaderBlend(BlendPlan& p, DATEOptions& date);
	// The host blend unit, with a second pass where one is not enough.
	void HostBlend(
		BlendPlan& p, const DATEOptions& date, GSTextureCache::Target* rt, bool can_scale_rt_alpha, bool& new_rt_alpha_scale);
	void ScaleTargetAlphaForHostBlend(const BlendPlan& p, const DATEOptions& date, GSTextureCache::Target* rt,
		bool can_scale_rt_alpha, bool& new_rt_alpha_scale);
	// The equation as EmulateBlending simplified it, before the selector was rewritten for the
	// chosen path: A, B, C, D two bits each, A lowest; and the fixed alpha that goes with it.
	u8 GetBlendEquation() const { return m_blend_equation; }
	u8 GetBlendAFIX() const { return m_blend_afix; }

	// ---- raster-order views ----

	// Whether colour and depth go through raster-ordered storage views for this draw.
	void DetermineROVUsage(GSTextureCache::Target* rt, GSTextureCache::Target* ds);
	// The shader does all blending, masking and testing against the storage views.
	void ConfigureROV(bool rov_color, bool rov_depth);
	// Converts the targets between their ordinary and storage forms as the record asks.
	void ConvertTextureTypeROV(GSTextureCache::Target* rt, GSTextureCache::Target* ds);
	// False when no texture of the other form was obtained (the target keeps its texture).
	bool ConvertTextureTypeROVSingle(GSTextureCache::Target* t, bool to_rov);

	// ---- clears without drawing ----

	// Colour and depth cleared together in interleaved strips: the draw becomes one colour sprite.
	bool DetectStripedDoubleClear(bool& no_rt, bool& no_ds);
	// Colour and depth cleared as the two halves of one buffer twice the size: the draw becomes one
	// sprite over both halves through the lower buffer.
	bool DetectDoubleHalfClear(bool& no_rt, bool& no_ds);
	// Frame and depth over the same memory: only the write that matters stays.
	bool DetectRedundantBufferClear(bool& no_rt, bool& no_ds, u32 fm_mask);
	bool IsDiscardingDstRGB();
	bool IsDiscardingDstAlpha() const;
	// Clears the targets' textures in place with the batch's constant colour and depth; false when a
	// present target could not be cleared.
	bool TryTargetClear(GSTextureCache::Target* rt, GSTextureCache::Target* ds, bool preserve_rt_color, bool preserve_depth);
	// Writes the clear into GS local memory and invalidates what it overwrote; true when the draw
	// needs no GPU work for either buffer.
	bool TryGSMemClear(bool no_rt, bool preserve_rt, bool invalidate_rt, u32 rt_end_bp, bool no_ds, bool preserve_z,
		bool invalidate_z, u32 ds_end_bp);
	void ClearGSLocalMemory(const GSOffset& off, const GSVector4i& r, u32 vert_color);
	// The local-memory clear itself: whole page rows linearly, the rest pixel by pixel; mask bits keep
	// their old value (ignored for depth formats).
	static void ClearLocalMemoryRect(GSLocalMemory& mem, const GSOffset& off, const GSVector4i& r, u32 colour, u32 mask);
	// Puts back the context's scissor and buffer addressing the draw rewrote.
	void CleanupDraw(bool invalidate_temp_src);

	// ---- look-ahead over the next draw's registers and predicates on the current draw ----

	// The context the following draw uses; null when the state has recorded none.
	const GSDrawingContext* GetNextDrawContext() const;
	bool NextDrawMatchesShuffle() const;
	bool IsPageCopy() const;
	bool IsPossibleChannelShuffle() const;
	bool IsDiscardingDstColor();
	// The next draw blends into the same frame with colour clamping off, without reading it.
	bool NextDrawColClip() const;
	bool IsSinglePageDraw() const;

	// Rewrite the draw's frame or depth buffer, with the context's address description to match.
	void SetNewFRAME(u32 bp, u32 bw, u32 psm);
	void SetNewZBUF(u32 bp, u32 psm);
	// A buffer width of at least 2 for a frame drawn one page wide, from the next draw, a target
	// over the same memory or the display; false when none is found.
	bool TryToResolveSinglePageFramebuffer(GIFRegFRAME& frame, bool only_next);

	// One sprite per page row, each draw continuing where the last ended: the first is recognised,
	// the following ones are absorbed (not drawn) and the last draws the whole area at once.
	bool IsStartingSplitClear();
	bool ContinueSplitClear();
	void FinishSplitClear();
	// Whether the next draw continues this clear right after rect; pages gets the pages rect covers.
	bool CheckNextDrawForSplitClear(const GSVector4i& r, u32* pages) const;
	// What a constant-colour clear writes into GS memory.
	u32 GetConstantDirectWriteMemClearColor() const;
	// 0 not a constant clear, 1 one that writes memory directly, 2 one that needs the destination.
	int IsConstantDirectWriteMemClear();

	bool IsRTWritten();
	bool IsDepthAlwaysPassing();
	bool IsUsingCsInBlend();
	bool HasUnblendedPixels();
	bool IsUsingAsInBlend();
	bool ChannelsSharedTEX0FRAME();
	// Whether the block tbp is the frame or the depth buffer this draw writes.
	bool IsTBPFrameOrZ(u32 tbp, bool no_depth);

	float GetTCOffsetX() const { return m_tc_offset_x; }
	float GetTCOffsetY() const { return m_tc_offset_y; }
	bool IsTCOffsetActive() const { return m_tc_offset_active; }
	GSHwHack::SkipCountFunction GetSkipCountFix() const { return m_skip_count_fix; }
	GSHwHack::BeforeDrawFunction GetBeforeDrawFix() const { return m_before_draw_fix; }
	GSHwHack::MoveHandlerFunction GetMoveHandlerFix() const { return m_move_handler_fix; }
	const DrawContextCopy& GetDrawContext() const { return m_draw_ctx; }

protected:
	// The settings derived from the options at construction and at every settings change.
	void ApplyDerivedSettings();
	// Trims the upload log at a field end.
	void TrimUploadLog();
	// The vertex trace's alpha maximum, computed from the batch when not yet known.
	int GetAlphaMax();

	// ---- the stages of the draw ----

	// Admission: whether the batch goes on to the GPU path. When it does not, the batch has been
	// dropped, drawn on the CPU, cleared in GS memory or absorbed into a running sequence, and
	// whatever the draw rewrote has been put back where that was needed.
	bool DrawAdmission(DrawDecisions& d);
	// The steps of DrawAdmission. The alpha test folded into the masks where the alpha range decides
	// it; the frame format's mask.
	u32 FoldAlphaTestIntoMasks(DrawDecisions& d);
	// Whether the draw writes colour and depth at all.
	void DecideWrittenBuffers(DrawDecisions& d, u32 fm_mask, const GIFRegALPHA& A);
	// A colour-clip target kept from earlier draws of another frame goes back into it first.
	void ResolveColClipBeforeDraw();
	// The draw rectangle inside the scissor; false when it is empty.
	bool SetDrawRect(const GSVector4i& scissor);
	// What of the buffers must survive the draw.
	void DecidePreservedBuffers(DrawDecisions& d, u32 fm_mask, const GIFRegALPHA& A, u32 fbp_block, u32 tbp);
	// A run of page-by-page channel shuffles: true when the batch continues the run and is skipped;
	// a run that ends is drawn now, once, from the record its first draw left.
	bool SkipChannelShuffleRun();
	void DrawCollapsedChannelShuffle();
	void RenderHeldChannelShuffle();
	// Forgets a channel-shuffle record held for a run, undrawn, with the copies it kept.
	void DropHeldChannelShuffle();
	// A target the cache is about to remove: a held record drawing into it is drawn now, and its
	// run ends there.
	void TargetRemoving(const GSTextureCache::Target* t);
	// A constant clear written straight into GS memory: true when the draw still needs the GPU.
	bool DrawMemoryClear(DrawDecisions& d, u32 fm_mask);
	// The stages after admission: sources and targets, configuration and submission, bookkeeping.
	// The draw ends here with the context's registers put back.
	virtual void DrawSourcesAndTargets(DrawDecisions& d);
	// The texture source (only for textured draws): mip levels, texel rectangle, shuffle and channel
	// tests, the lookup and the alpha range it brings. False when the draw has ended.
	bool DrawTextureSource(DrawDecisions& d, DrawTargets& t);
	// The steps of DrawTextureSource. The first mip level read, as the layer the draw works in.
	GIFRegTEX0 ChooseFirstMipLayer(DrawTargets& t);
	// A texture much larger than what the draw reads is read through a region.
	void EstimateTextureRegion(const GIFRegTEX0& TEX0, bool linear);
	// A 16-bit picture copied onto page-aligned memory half a page row at a time.
	bool DetectShuffleTarget(const DrawDecisions& d);
	// The channel an 8-bit view of a 32-bit picture reads.
	int ChannelShuffleFetch();
	// Which of the texture's channels the draw needs; whether it needs alpha at all.
	bool DecideTextureChannels(DrawTargets& t);
	// The frame and texture of a draw before its source lookup.
	struct ShuffleLayout
	{
		u32 fbp_block, fbw, fpsm, fbmsk, tbp, tpsm;
	};
	// A shuffle stays possible only where the frame meets the picture it was made from.
	bool ShuffleStaysPossible(const DrawTargets& t, const GSTextureCache::Source* src, const ShuffleLayout& layout);
	// The source's alpha bounds deciding the alpha test; false when the draw then writes nothing.
	bool RetestAlphaWithSourceBounds(DrawDecisions& d, const GSTextureCache::Source* src);
	// Target size and scale, native scaling, the preserve flags of a texture left unsampled.
	void DrawTargetScale(DrawDecisions& d, DrawTargets& t);
	// Whether a target the draw makes is filled from GS memory: when the settings ask, and when the
	// draw (no shuffle) leaves gaps in its rectangle, all of which a read-back copies.
	bool FillsNewTargetFromMemory(const DrawDecisions& d, bool shuffle) const;
	// The depth target: lookup, creation, the always-passing test, alignment; retry is the second
	// lookup once the colour target is known. False when the draw has ended.
	bool DrawDepthTarget(DrawDecisions& d, DrawTargets& t, bool retry);
	// Moves the draw (or grows the target upwards) by the whole pages between target's base and
	// the block its buffer starts at.
	void AlignTargetToBuffer(GSTextureCache::Target* target, u32 buffer_block, u32 buffer_psm, DrawDecisions& d, DrawTargets& t);
	// The colour target: its register, lookup, creation. False when the draw has ended.
	bool DrawColourTarget(DrawDecisions& d, DrawTargets& t);
	// A source decoded from GS memory that rt now holds samples rt's texture instead, at the place
	// its base block has in rt; what it read is taken into rt from GS memory before the draw.
	void SampleSourceFromTarget(GSTextureCache::Source* src, GSTextureCache::Target* rt);
	// The temporary depth texture for frame and depth offsets that differ; source and target scales.
	void DrawTemporaryDepth(DrawDecisions& d, DrawTargets& t);
	// Second shuffle pass, split and channel shuffles, region-repeat correction, hardware mip levels.
	// False when the draw has ended.
	bool DrawShufflesAndLevels(DrawDecisions& d, DrawTargets& t);
	// Format flags, the targets' registers after the draw, valid channels.
	void DrawTargetLayout(DrawDecisions& d, DrawTargets& t);
	// Grows the targets to what the draw needs, with their valid and drawn rectangles.
	void DrawGrowTargets(DrawDecisions& d, DrawTargets& t);
	// Colour/depth format swap, the target clear and the target updates from GS memory.
	void DrawPrepareTargets(DrawDecisions& d, DrawTargets& t);
	// Configuration and submission of the draw record, then the bookkeeping after it.
	virtual void DrawSubmit(DrawDecisions& d, DrawTargets& t);
	// Fills the draw record and hands it to the device (or holds it for a channel-shuffle run).
	// False when the draw ended through the clean-up exit; true when the bookkeeping is to run.
	bool DrawConfigureAndSubmit(DrawDecisions& d, DrawTargets& t);
	// The steps of DrawConfigureAndSubmit. The texture, targets and depth as they stand before the draw.
	void DumpDrawInputs(
		const GSTextureCache::Source* src, const GSTextureCache::Target* rt, const GSTextureCache::Target* ds, GSTexture* temp_z);
	// Sprites: texel-exact coverage, edges and rounding on upscaled targets.
	void AdjustSpritesToTarget(const DrawDecisions& d, const GSTextureCache::Source* src, const GSTextureCache::Target* rt);
	// The channel a channel shuffle reads (or that the batch is none after all).
	void ChooseChannelShuffleFetch(const DrawTargets& t, const GSTextureCache::Target* origin);
	// One sprite over the whole shuffle, over the pages it covers, or the start of a collapsed run.
	void PlaceChannelShuffle(const GSTextureCache::Target* origin, GSTextureCache::Target* rt, bool own_pages);
	// The sampled texture following rt's pixels, rt's new alpha range, and no colour where none is written.
	void SettleDrawColour(GSTextureCache::Source* src, GSTextureCache::Target* rt, bool src_is_rt, GSTexture* rt_texture_before,
		int rt_new_alpha_min, int rt_new_alpha_max);
	// The record's draw, sample and scissor areas in the target's pixels.
	void SetDrawAreas(
		const DrawTargets& t, bool own_pages, const DATEOptions& options, float target_scale, const GSVector2i& target_size);
	// Blending when the draw blends; otherwise none, and whether its alpha may be stored doubled.
	void EmulateBlendingOrNone(int blend_alpha_min, int blend_alpha_max, DATEOptions& options, GSTextureCache::Target* rt,
		bool can_scale_rt_alpha, bool& new_rt_alpha_scale);
	// Depth read as colour where the device cannot sample the depth it tests; the record drawn, or
	// held with its copies for a channel-shuffle run.
	void SubmitDrawRecord(GSTextureCache::Target* rt, bool dump,
		std::unique_ptr<GSTexture, GSDevice::TextureRecycleDeleter>& temp_ds,
		std::unique_ptr<GSTexture, GSDevice::TextureRecycleDeleter>& src_copy);
	// Binding, hazards (with the copy kept in src_copy until the draw ends), scales, wrap modes,
	// formats, coordinates, filtering and levels of a textured draw's record.
	void SetupTextureSampling(
		DrawDecisions& d, DrawTargets& t, std::unique_ptr<GSTexture, GSDevice::TextureRecycleDeleter>& src_copy);
	// The steps of SetupTextureSampling. What the draw samples: the source, the frame buffer, its
	// origin target in place, or a copy of what it reads.
	enum class TextureBinding : u8
	{
		Source,
		FrameBuffer,
		InPlaceTarget,
		Copy,
	};
	// The texture as the sampler sees it once bound.
	struct SampledTexture
	{
		GSVector2i size;
		float tex_scale;
		bool has_region;
		bool untextured;
	};
	struct WrapModes
	{
		u32 wms, wmt;
		bool complex_wrap;
	};
	SampledTexture BindSampledTexture(DrawTargets& t, std::unique_ptr<GSTexture, GSDevice::TextureRecycleDeleter>& src_copy);
	TextureBinding ChooseTextureBinding(const DrawTargets& t, bool tex_is_rt, bool tex_is_ds, int tex_off, int frame_off);
	// The copy of what a draw reads of the target it writes; false when none can be had.
	bool CopyTextureForHazard(
		const DrawTargets& t, SampledTexture& st, std::unique_ptr<GSTexture, GSDevice::TextureRecycleDeleter>& src_copy);
	// Where the texture starts inside its origin target, relative to the draw, in target pixels at the
	// source's scale.
	GSVector2 ChannelShuffleOffset(const GSTextureCache::Source* src) const;
	// Wrap modes, formats and the region modes' bounds.
	WrapModes SetWrapAndFormat(const DrawTargets& t, const SampledTexture& st);
	void SetTextureCoordinates(const DrawTargets& t, const SampledTexture& st);
	// Filtering, levels and the sampler.
	void SetTextureFiltering(const DrawTargets& t, const SampledTexture& st, const WrapModes& wrap);
	// Native alignment of an upscaled target's texels, and the nudge of point-sampled fixed-point UV.
	void AlignSampledTexels(const DrawTargets& t);
	// What the draw changed: validity, draw numbers, temporary depth, invalidated GS memory.
	void DrawBookkeeping(DrawDecisions& d, DrawTargets& t);
	// The steps of DrawBookkeeping.
	struct TargetGrowthRule;
	// Depth drawn through the temporary texture: ds's validity, and the copy back into ds once the
	// arrangement ends.
	void KeepTemporaryDepth(const TargetGrowthRule& grow, const GSDrawingContext& ctx, const GSVector4i& rect,
		GSTextureCache::Target* rt, GSTextureCache::Target* ds, GSTexture* temp_z, bool z_written);
	// ds drawn itself beside a temporary texture: what of ds that texture no longer holds.
	void TrackDepthBesideTemporary(const TargetGrowthRule& grow, const GSVector4i& rect, GSTextureCache::Target* ds);
	void DumpDrawTargets(GSTextureCache::Target* rt, GSTextureCache::Target* ds, GSTexture* temp_z);
	// The GS memory and the targets of the other kind the draw wrote over.
	void InvalidateDrawnMemory(const DrawDecisions& d, const GSDrawingContext& ctx, const GSVector4i& rect,
		GSTextureCache::Target* rt, bool frame_written, bool texture_shuffle);

	friend struct isa_native::GSRendererHWFunctions;
	friend void isa_native::GSRendererHWPopulateFunctions(GSRendererHW& r);

	// The CPU primitive renderer, installed at construction.
	SwPrimRenderFunction m_sw_prim_render = nullptr;
	// What the CPU primitive renderer keeps from one use to the next: converted vertices, decoded
	// texture levels, the rasteriser, the palette and dither tables. Made on first use.
	struct SwPrimState;
	struct SwPrimStateDeleter
	{
		void operator()(SwPrimState* s) const;
	};
	std::unique_ptr<SwPrimState, SwPrimStateDeleter> m_sw_prim;
	// Batches the current channel-shuffle run has skipped.
	u32 m_channel_shuffle_skipped = 0;

	// Writes an output texture to the dump folder when frame dumps are on.
	void DumpOutput(GSTexture* t, int circuit, u32 tbp, u32 psm);

	GSHwHack::SkipCountFunction m_skip_count_fix = nullptr;
	GSHwHack::BeforeDrawFunction m_before_draw_fix = nullptr;
	GSHwHack::MoveHandlerFunction m_move_handler_fix = nullptr;
	s32 m_skip_draws = 0;
	s32 m_skip_start = 0;
	bool m_uses_texture = false;
	bool m_native_scaling_source = false;
	u8 m_native_scaling_mode = 0;
	// The texture base the previous draw magnified linearly, when it did: a draw into that buffer is
	// still read as filtered when its own magnification is nearest.
	bool m_prev_draw_linear_sample = false;
	u32 m_prev_draw_sample_tbp = 0;
	bool m_jxo_texel_quads = false;
	TextureShuffleInfo m_texture_shuffle;
	u32 m_split_texture_shuffle_pages = 0;
	u32 m_split_texture_shuffle_rows = 0;
	u32 m_split_texture_shuffle_start_fbp = 0;
	u32 m_split_texture_shuffle_start_tbp = 0;
	u32 m_split_texture_shuffle_fbw = 0;
	u32 m_channel_shuffle_fbmsk = 0;
	u32 m_channel_shuffle_fbp = 0;
	u32 m_channel_shuffle_tbp = 0;
	u32 m_channel_shuffle_end_block = 0xFFFF;
	u32 m_channel_shuffle_width = 0;
	GSVector4i m_channel_shuffle_src_rect = GSVector4i(0, 0, 0, 0);
	bool m_channel_shuffle_regs_repeat = false;
	GSTextureCache::Target* m_channel_shuffle_target = nullptr;
	// The DATE and hazard copies a held channel-shuffle record draws with, kept out of the device's
	// pool until the run's one draw is made.
	std::unique_ptr<GSTexture, GSDevice::TextureRecycleDeleter> m_channel_shuffle_temp_ds;
	std::unique_ptr<GSTexture, GSDevice::TextureRecycleDeleter> m_channel_shuffle_temp_src;
	GIFRegFRAME m_split_clear_start = {};
	GIFRegZBUF m_split_clear_start_Z = {};
	u32 m_split_clear_pages = 0;
	u32 m_split_clear_color = 0;
	bool m_tc_offset_active = false;
	float m_tc_offset_x = 0.0f;
	float m_tc_offset_y = 0.0f;
	s32 m_level_range[2] = {0, 0};
	u8 m_blend_equation = 0;
	u8 m_blend_afix = 0;
	GSHWDrawConfig m_conf;
	DrawContextCopy m_draw_ctx = {};
};
