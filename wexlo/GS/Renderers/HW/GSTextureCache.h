// The GPU mirror of GS local memory: targets (colour and depth buffers that draws write, kept at the
// upscale factor) and sources (textures that draws sample, built from GS memory, from targets, from
// the hash cache or from replacement images), with the palettes, the hash cache and the remembered
// target sizes. The hardware renderer is its only client.
#pragma once

#include "common/Types.h"
#include "wexlo/GS/GSFastList.h"
#include "wexlo/GS/GSLocalMemory.h"
#include "wexlo/GS/GSRegs.h"
#include "wexlo/GS/GSTexture.h"
#include "wexlo/GS/GSVector.h"
#include "wexlo/GS/Renderers/HW/GSDirtyRect.h"

#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

struct GSHWDrawConfig;
enum class ShaderConvert : u32;

class GSTextureCache
{
public:
	enum
	{
		ColorTarget = 0,
		DepthTarget = 1,
	};

	// Bytes a cache texture counts for: one per texel in R8, four in every other format.
	static u64 TextureBytes(const GSTexture* t);

	// A texture rectangle packed as four signed 16-bit values: left, right (exclusive), top, bottom
	// (exclusive). A zero half means the whole width (low half) or height (high half).
	struct SourceRegion
	{
		u64 bits = 0;

		bool HasX() const { return static_cast<u32>(bits) != 0; }
		bool HasY() const { return static_cast<u32>(bits >> 32) != 0; }
		s16 GetMinX() const { return static_cast<s16>(bits); }
		s16 GetMaxX() const { return static_cast<s16>(bits >> 16); }
		s16 GetMinY() const { return static_cast<s16>(bits >> 32); }
		s16 GetMaxY() const { return static_cast<s16>(bits >> 48); }
		void SetX(s32 min, s32 max);
		void SetY(s32 min, s32 max);

		GSVector4i GetRect(int tw, int th) const;
		GSVector2i GetSize(int tw, int th) const;
		// The region of mip level `level`: each present range starts at min >> level and keeps at
		// least one texel.
		SourceRegion AdjustForMipmap(u32 level) const;

		// The part of the texture that CLAMP's region modes let a draw read.
		static SourceRegion Create(GIFRegTEX0 TEX0, GIFRegCLAMP CLAMP);
	};

	// The part shared by targets and sources.
	struct Surface
	{
		GSTexture* m_texture = nullptr;
		GIFRegTEX0 m_TEX0 = {};
		GIFRegTEXA m_TEXA = {};
		GSVector2i m_unscaled_size = GSVector2i(0, 0);
		float m_scale = 1.0f;
		u32 m_age = 0;
		u32 m_last_block = 0;
		bool m_32bit_format = true;
		bool m_dst_matched = false;
		bool m_shared_texture = false;

		// The last block, past 16383 when the surface wraps round the end of GS memory.
		u32 UnwrappedLastBlock() const;
		// Whether the rectangle of the buffer (bp, bw, psm) lies within the surface's block range.
		bool Inside(u32 bp, u32 bw, u32 psm, const GSVector4i& rect) const;
		// Whether the rectangle of the buffer (bp, bw, psm) touches the surface's block range.
		bool Overlaps(u32 bp, u32 bw, u32 psm, const GSVector4i& rect) const;
		// Whether the rectangle touches the block range t_start .. t_end (t_end past 16383 when it wraps).
		bool OverlapsHelper(u32 t_start, u32 t_end, u32 bp, u32 bw, u32 psm, const GSVector4i& rect) const;
	};

	struct alignas(32) Target : Surface
	{
		int m_type = ColorTarget;
		int m_alpha_max = 0;
		int m_alpha_min = 0;
		bool m_alpha_range = false;
		bool m_alpha_low_valid = false;
		bool m_alpha_high_valid = false;
		bool m_rgb_valid = false;
		bool m_alpha_scaled = false;
		bool m_native_while_upscaling = false;
		// Brought to native size to be read as a palette: it stays there, since upscaling would blend
		// the entries.
		bool m_palette_native = false;
		u64 m_last_draw_number = 0;
		bool m_frame_buffer = false;
		bool m_used_by_draw = false;
		s32 m_mod_xy_offset = 0;
		GSDirtyRectList m_dirty_rects;
		GSVector4i m_valid_rect = GSVector4i(0, 0, 0, 0);
		GSVector4i m_drawn_since_readback = GSVector4i(0, 0, 0, 0);
		u32 m_readbacks_since_draw = 0;

		// A target of TEX0's layout over w x h GS pixels, its texture scale times larger, counted and
		// listed newest first in its type's list of g_texture_cache; null (nothing counted or listed)
		// when the device cannot supply the texture.
		static Target* Create(GIFRegTEX0 TEX0, int w, int h, float scale, int type, bool clear);
		// Recycles the texture unless it is shared; the cache that lists the target does the counting.
		~Target();

		// Uploads every dirty rectangle from GS memory through one staging texture and one batched
		// stretch, then empties the list. On an allocation failure the list stays, for a later retry.
		// keep_alpha_unscaled keeps a full upload from storing alpha doubled.
		void Update(bool keep_alpha_unscaled);
		void UpdateDrawn(const GSVector4i& rect, bool can_grow = true);
		// Takes rect as the valid area (or, with can_resize, widens it) and recomputes the last block.
		void UpdateValidity(const GSVector4i& rect, bool can_resize = true);
		// Clamps the valid and drawn areas into rect.
		void ResizeValidity(const GSVector4i& rect);
		void ResizeDrawn(const GSVector4i& rect);
		// A texture for new_width x new_height GS pixels with the old contents carried over (at offset
		// when require_offset); with keep_old the old texture is left to the caller. False, with the
		// old texture and size kept, when none can be had.
		bool ResizeTexture(int new_width, int new_height, bool recycle_old = true, bool require_offset = false,
			GSVector4i offset = GSVector4i(0, 0, 0, 0), bool keep_old = false);

		// As Overlaps, with the range starting at the first block of the valid rectangle.
		bool OverlapsValid(u32 bp, u32 bw, u32 psm, const GSVector4i& rect) const;
		// Whether the target holds the bits a texture of psm reads. A 24-bit picture asked for alpha
		// becomes 32-bit with its alpha to be uploaded from GS memory.
		bool HasValidBitsForFormat(u32 psm, bool req_color, bool req_alpha, bool width_match);
		// Raises the validity flags of the channels a draw of psm with the frame mask fbmsk writes.
		void UpdateValidChannels(u32 psm, u32 fbmsk);
		// Stores doubled alpha plainly again. Without a texture to convert into, the flag stays set,
		// so that it always says how the pixels are held.
		void UnscaleRTAlpha();
		// Stores alpha doubled, as blending emulation wants it. Without a texture to convert into,
		// the flag stays clear, so that it always says how the pixels are held.
		void ScaleRTAlpha();
		// Uploads the dirty areas when one of them reaches into rect.
		void UpdateIfDirtyIntersects(const GSVector4i& rect);

	private:
		friend class GSTextureCache;
		Target() = default;
		// Rewrites the target's alpha through shader into a fresh texture; false when none could be
		// made, after logging failure with the target's base.
		bool ConvertRTAlpha(ShaderConvert shader, const char* failure);
	};

	struct Palette
	{
		// A copy of pal entries of clut with their alpha range; with need_gs_texture also a pal x 1
		// texture of them, counted in *source_bytes.
		Palette(const u32* clut, u16 pal, bool need_gs_texture, u64* source_bytes);
		// Frees the colours and recycles the texture, whoever lets go of the palette last.
		~Palette();
		Palette(const Palette&) = delete;
		Palette& operator=(const Palette&) = delete;

		// Makes and fills the texture when there is none; a failure is logged and tried again later.
		void InitializeTexture();

		u32* colours = nullptr;
		GSTexture* texture = nullptr;
		u16 colour_count = 0;
		std::pair<u8, u8> alpha_bounds{0, 255};

	private:
		u64* m_source_bytes;
	};
	struct PaletteKey
	{
		const u32* colours;
		u16 colour_count;
	};
	struct PaletteKeyHash
	{
		size_t operator()(const PaletteKey& key) const;
	};
	struct PaletteKeyEqual
	{
		bool operator()(const PaletteKey& a, const PaletteKey& b) const;
	};
	class PaletteMap
	{
	public:
		// Palette textures are counted in *source_bytes.
		explicit PaletteMap(u64* source_bytes);
		~PaletteMap();
		void Clear();
		// The one palette object for these entries, made on the first request; never null.
		std::shared_ptr<Palette> LookupPalette(const u32* clut, u16 pal, bool need_gs_texture);

		static constexpr size_t MAX_SIZE = 4096;

		// [0] 16-colour palettes, [1] every other.
		std::unordered_map<PaletteKey, std::shared_ptr<Palette>, PaletteKeyHash, PaletteKeyEqual> m_maps[2];

	private:
		u64* m_source_bytes;
	};

	struct HashCacheKey
	{
		u64 tex0_hash = 0;
		u64 clut_hash = 0;
		u64 tex0 = 0;
		u64 texa = 0;
		u32 region_width = 0;
		u32 region_height = 0;

		// The key of a texture's contents in GS memory (every level of lod when given) and of its
		// palette; false when the data could not be hashed.
		static bool Create(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const u32* clut, const GSVector2i* lod,
			SourceRegion region, HashCacheKey& key);
		// The key index textures are shared under: the same without the palette.
		HashCacheKey WithRemovedCLUTHash() const;

		bool operator==(const HashCacheKey& o) const = default;
	};
	struct HashCacheKeyHash
	{
		size_t operator()(const HashCacheKey& key) const;
	};
	struct HashCacheEntry
	{
		GSTexture* texture = nullptr;
		u32 refcount = 0;
		u16 age = 0;
		std::pair<u8, u8> alpha_bounds{0, 255};
		bool alpha_bounds_known = false;
		bool is_replacement = false;
	};

	class alignas(32) Source : public Surface
	{
	public:
		Source(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA);
		// Recycles an owned texture (not one of a target or the hash cache) and frees the upload
		// queue, the block bitmap and the palette reference; the cache does the counting.
		virtual ~Source();
		Source(const Source&) = delete;
		Source& operator=(const Source&) = delete;

		// Decides whether the texture wraps inside its buffer and which pages it covers.
		void SetPages();
		// Makes the blocks of rect valid in mip level `level`, uploading those GS memory has newer
		// data for; a preloadable texture is loaded whole instead.
		void Update(const GSVector4i& rect, int level = 0);
		// Uploads the first count queued rectangles into mip level `layer`.
		void Flush(u32 count, int layer, const GSOffset& off);
		// Uploads a whole level unless its contents hash as they did at the last upload.
		void PreloadLevel(int level);
		// Brings mip level `layer` up to date with the layout TEX0 it now has.
		void UpdateLayer(const GIFRegTEX0& TEX0, const GSVector4i& rect, int layer);

		GSVector4i* m_pending_uploads = nullptr;
		u32 m_pending_upload_count = 0;
		bool m_upload_failed = false;
		HashCacheEntry* m_hash_cache_entry = nullptr;
		std::shared_ptr<Palette> m_palette_ref;
		u32* m_valid_blocks = nullptr;
		GSTexture* m_palette_texture = nullptr;
		GSVector4i m_origin_valid_rect = GSVector4i(0, 0, 0, 0);
		GSVector2i m_lod = GSVector2i(0, 0);
		SourceRegion m_region;
		u8 m_level_hash_valid = 0;
		u8 m_complete_levels = 0;
		bool m_made_from_target = false;
		bool m_samples_target_texture = false;
		bool m_wraps_in_buffer = false;
		bool m_alpha_bounds_known = false;
		std::pair<u8, u8> m_alpha_bounds{0, 255};
		// Per page, the words of texture-block bits the page's data fill (only for textures wrapping
		// inside their buffer, see m_wraps_in_buffer).
		const std::vector<GSVector2i>* m_page_tile_map = nullptr;
		Target* m_origin_target = nullptr;
		GIFRegTEX0 m_origin_target_TEX0 = {};
		GIFRegTEX0 m_level_TEX0[7] = {};
		u64 m_level_hash[7] = {};
		u16 m_page_list_pos[512] = {};
		GSOffset::PageLooper m_pages = {};
	};

	class SourceMap
	{
	public:
		// Lists the source in the set and in the list of every page of its m_pages.
		void Add(Source* s);
		// Deletes every source, letting go of their hash-cache entries, and empties the page lists.
		// The byte counters are the cache's to settle.
		void RemoveAll();

		std::unordered_set<Source*> m_all;
		FastList<Source*> m_by_page[512];
	};

	struct SurfaceOffsetKeyElem
	{
		u32 psm;
		u32 bp;
		u32 bw;
		GSVector4i rect;
	};
	struct SurfaceOffsetKey
	{
		SurfaceOffsetKeyElem elems[2]; // source, then target
	};
	struct SurfaceOffset
	{
		bool is_valid = false;
		GSVector4i b2a_offset = GSVector4i(0, 0, 0, 0);
	};
	struct SurfaceOffsetKeyHash
	{
		size_t operator()(const SurfaceOffsetKey& key) const;
	};
	struct SurfaceOffsetKeyEqual
	{
		bool operator()(const SurfaceOffsetKey& a, const SurfaceOffsetKey& b) const;
	};

	// A remembered target size: TBP0 (bits 0-13), TBW (14-19) and PSM (20-25) as in TEX0.
	struct TargetHeightElem
	{
		u32 bits;
		s32 width;
		s32 height;
		u32 age;
	};

	struct TempZAddress
	{
		u32 ZBP = 0;
		u32 offset = 0;
		u32 rt_offset = 0;
		// Columns across the targets of the frame and of the depth buffer, as offset and rt_offset are
		// their rows.
		u32 offset_x = 0;
		u32 rt_offset_x = 0;
		GSVector4i rect_since = GSVector4i(0, 0, 0, 0);
	};

	GSTextureCache();
	virtual ~GSTextureCache();
	GSTextureCache(const GSTextureCache&) = delete;
	GSTextureCache& operator=(const GSTextureCache&) = delete;

	// The size remembered for a layout, or the requested one when none is; with can_grow the stored
	// size grows to cover the request. The layout becomes the most recently used.
	GSVector2i GetTargetSize(u32 tbp, u32 tbw, u32 psm, s32 width, s32 height, bool can_grow);

	// The source a draw samples for a texture: from the source map, made from a colour or depth
	// target that holds the data, merged from several targets, or decoded from GS memory; null when
	// the texture cannot be had (too large without a region, or a texture that could not be made).
	// fallback: the renderer asks (depth targets may serve); r is the texel rectangle read.
	Source* LookupSource(bool fallback, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP,
		const GSVector4i& r, const GSVector2i* lod, bool maybe_shuffle, bool linear, const GIFRegFRAME& FRAME, bool req_color,
		bool req_alpha);
	// The source of a texture held in a depth buffer (or, failing that, a colour target there).
	Source* LookupDepthSource(bool fallback, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP,
		const GSVector4i& r, bool maybe_shuffle, bool linear, const GIFRegFRAME& FRAME, bool req_color, bool req_alpha,
		bool palette = false);
	// Binds the current CLAMP-independent palette (pal colours of the GS CLUT) to the source.
	void AttachPaletteToSource(Source* s, u16 pal, bool need_gs_texture, bool update_alpha);
	// A new source for a texture: sampling or copying target t at (x_offset, y_offset) when given,
	// else decoded from GS memory through the hash cache. Null, with a logged message, when its
	// texture cannot be had. A temporary source lives for the current draw only.
	Source* CreateSource(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP, Target* t, int x_offset,
		int y_offset, const GSVector2i* lod, const GSVector4i* src_range, GSTexture* gpu_clut, SourceRegion region,
		bool force_temporary = false);
	// A source whose pages come from the colour targets holding them (and GS memory when the frame is
	// preloaded), drawn into one texture; null when no page could be filled.
	Source* CreateMergedSource(GIFRegTEX0 TEX0, GIFRegTEXA TEXA, SourceRegion region, float scale);
	// A draw overwrote the whole target of the type at bp: it keeps the channels the write left, or
	// goes when none survives.
	void InvalidateVideoMemType(int type, u32 bp, u32 write_psm, u32 write_fbmsk, bool dirty_check);
	// Removes the colour targets of rt's width nested inside it.
	void InvalidateVideoMemSubTarget(Target* rt);
	// A memory clear filled the blocks start_bp..end_bp in write_psm of width write_bw with the frame
	// mask write_fbmsk: targets inside lose what it overwrote (or go), targets it reaches into get
	// it as dirty; with ignore_exact the target at start_bp and the depth targets are left alone.
	void InvalidateContainedTargets(u32 start_bp, u32 end_bp, u32 write_psm, u32 write_bw, u32 write_fbmsk, bool ignore_exact);
	Source* GetTemporarySource() const { return m_temporary_source; }

	// The depth texture that stands in for part of a depth buffer across draws, and its record.
	GSTexture* GetTemporaryZ() const { return m_temporary_z; }
	void SetTemporaryZ(GSTexture* temp_z) { m_temporary_z = temp_z; }
	const TempZAddress& GetTemporaryZInfo() const { return m_temporary_z_info; }
	// Stores the base and the two offsets, with an empty rectangle.
	void SetTemporaryZInfo(u32 ZBP, u32 offset, u32 rt_offset);
	void SetTemporaryZInfo(const TempZAddress& info) { m_temporary_z_info = info; }
	// Recycles the temporary depth texture, if any.
	void InvalidateTemporaryZ();

	// Whether a texture of this size is uploaded whole and hashed rather than block by block.
	static bool IsPreloadableSize(const GIFRegTEX0& TEX0);

	// The hash-cache entry of a texture's contents, referenced once more; made (or, with a
	// replacement image, taken) on a miss when the texture may be cached. paltex in: an index
	// texture is wanted; out: the entry's texture is one. Null when the texture is not cached.
	HashCacheEntry* LookupHashCache(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, bool& paltex, const u32* clut,
		const GSVector2i* lod, SourceRegion region);
	// Uploads one level of a texture straight from GS memory; alpha_minmax, when given, receives
	// the level's alpha range.
	static void PreloadTexture(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, SourceRegion region, GSLocalMemory& mem,
		bool paltex, GSTexture* tex, u32 level, std::pair<u8, u8>* alpha_minmax);
	// Stores a loaded replacement image under key; sources using the texture it replaces move to it.
	void InjectHashCacheTexture(const HashCacheKey& key, GSTexture* tex, const std::pair<u8, u8>& alpha_minmax);
	// Gives a source another texture, releasing and counting as the two textures' owners require.
	void ReplaceSourceTexture(Source* s, GSTexture* new_texture, float new_scale, const GSVector2i& new_unscaled_size,
		HashCacheEntry* hc_entry, bool new_texture_is_shared);
	// A texture its target gave up (ResizeTexture with keep_old) becomes the source's own, counted
	// as the source's (nowhere for the source of the current draw only).
	void GiveTargetTextureToSource(Source* s, GSTexture* texture);
	// Copies a source's texels back into GS memory under its layout.
	void Read(Source* s, const GSVector4i& rect);
	// Writes the drawn pixels of the target in rect back into GS memory, converting scale and format;
	// nothing over data GS memory holds newer, or for a format without a read-back path.
	void Read(Target* t, const GSVector4i& rect);

	// The shared palette object of a CLUT (16 or 256 entries).
	std::shared_ptr<Palette> LookupPaletteObject(const u32* clut, u16 pal, bool need_gs_texture);

	// How a target found by a lookup is brought to the draw's size and scale.
	struct RescaleHelper
	{
		GSVector2i size = GSVector2i(0, 0); // the requested unscaled size
		float scale = 1.0f;
		GSVector2i new_size = GSVector2i(0, 0);
		GSVector2i new_scaled_size = GSVector2i(0, 0);
		GSVector4 dst_rect = GSVector4(0.0f, 0.0f, 0.0f, 0.0f); // GPU pixels
		bool clear = true;

		// The sizes and the destination of the target's picture at the requested scale.
		void Fill(const Target* t);
	};

	// Stretches t's valid area from old into fresh at new_scale with linear filtering, from the area
	// alone; false when no texture for it could be had.
	static bool StretchPictureWithItsOwnEdges(const Target* t, GSTexture* old, GSTexture* fresh, float new_scale);
	// Brings a target found for a draw into the shape the draw needs (scale, depth width, 16/32-bit
	// reinterpretation, RGB from the other kind, preload or discard); null when a texture could not
	// be had, the changes made so far staying.
	Target* ProcessTargetAfterLookup(RescaleHelper& rescale, Target* dst, GIFRegTEX0 TEX0, const GSVector2i& size, int type,
		bool used, u32 fbmask, bool is_frame, bool preload, bool keep_rgb, bool keep_alpha, GSVector4i draw_rect, bool is_shuffle,
		bool buffers_differ, bool preserve_scale, Source* src, Target* ds, int offset);
	// A new target for a draw, with its validity from the draw's masks; null for an empty size or
	// when no texture can be had. `ds` is the draw's depth target when it has one already, which the
	// preload leaves alone.
	Target* CreateTarget(GIFRegTEX0 TEX0, const GSVector2i& size, const GSVector2i& valid_size, float scale, int type, bool used,
		u32 fbmask, bool is_frame, bool preload, bool preserve_target, GSVector4i draw_rect, Source* src, Target* ds = nullptr);
	// Fills a new or re-textured target from GS memory and older targets; true when only clears
	// contributed. The draw's depth target `ds` is never cut or destroyed here: the draw uses it
	// afterwards.
	bool PreloadTarget(GIFRegTEX0 TEX0, const GSVector2i& size, const GSVector2i& valid_size, bool is_frame, bool preload,
		bool preserve_target, GSVector4i draw_rect, Target* dst, Source* src, Target* ds = nullptr);
	// The target a draw writes as its frame (type ColorTarget) or depth buffer: a cached one of that
	// kind, one containing the buffer, or one converted from a target of the other kind at its
	// address; null when none fits and the caller is to create one.
	Target* LookupDrawTarget(GIFRegTEX0 TEX0, const GSVector2i& size, float scale, int type, bool used, u32 fbmask, bool preload,
		bool keep_rgb, bool keep_alpha, GSVector4i draw_rect, bool is_shuffle, bool buffers_differ, bool preserve_scale,
		Source* src, Target* ds, int offset);
	// A colour value of src_bits read as a depth of dst_bits, over 2^32.
	static float ConvertColorToDepth(u32 color, u32 src_bits, u32 dst_bits);
	// Removes a target with the sources made from it; a source given that samples its texture
	// directly keeps the texture instead, without a parent.
	void DestroyTarget(Target* t, Source* keeps_texture = nullptr);

	// Gives up the first rows of a target to a newer one: the picture moves up into a new texture and
	// the target starts at new_tbp.
	void CutTargetTop(Target* t, int rows, u32 new_tbp, Source* keeps_texture);

	// Grows a target whose valid area fills its size when rect reaches past it.
	void ResizeTarget(Target* t, GSVector4i rect, u32 tbp, u32 psm, u32 tbw);
	// Gives the colour target the colour a depth target at its address holds; false when no texture
	// can be had.
	bool CopyRGBFromDepthToColor(Target* dst, Target* src);

	// Keeps an offset in the cache of computed ones, which is emptied whenever it is full.
	void RememberSurfaceOffset(const SurfaceOffsetKey& key, const SurfaceOffset& so);
	// Where the rectangle of buffer A lies inside target B, in B's pixels; cached per key.
	SurfaceOffset ComputeSurfaceOffset(const SurfaceOffsetKey& key);
	// The same against a target; invalid when the place would show data still dirty in the target.
	SurfaceOffset ComputeSurfaceOffset(u32 bp, u32 bw, u32 psm, const GSVector4i& rect, const Target* t);
	// The newest target of the type, other than target, that lies inside it with its width and
	// compatible bits.
	Target* FindTargetOverlap(Target* target, int type, int psm);
	// Whether t is still one of the cache's targets (a fold or an invalidation may have removed it).
	bool HasTarget(const Target* t) const;
	// Folds the page-aligned targets lying inside dst into it; src, when made from one of them,
	// moves onto dst.
	void CombineAlignedInsideTargets(Target* dst, Source* src);
	// Removes every source made from the target.
	void InvalidateSourcesFromTarget(const Target* t);
	// Numbers of entries the surface-offset cache holds before it starts again.
	static constexpr size_t MAX_SURFACE_OFFSETS = 65535;
	size_t GetSurfaceOffsetCacheSize() const { return m_surface_offsets.size(); }

	// Remembers that GS memory holds newer data under rect (pixels of psm's layout), merging it
	// with the newest entries it continues.
	static void AddDirtyRectTarget(Target* target, GSVector4i rect, u32 psm, u32 bw, u32 channels, bool linear);
	// Whether a rectangle of layout (bp, bw, spsm) can be moved into layout (dbp, dbw, dpsm) by pages.
	static bool CanTranslate(u32 bp, u32 bw, u32 spsm, GSVector4i r, u32 dbp, u32 dpsm, u32 dbw);
	// The rectangle r of layout (sbp, sbw, spsm) in the pixels of the target layout; (0, 0, 0, 0)
	// when it cannot be placed.
	GSVector4i TranslateAlignedRectByPage(u32 tbp, u32 tend, u32 tbw, u32 tpsm, const GSVector4i& tvalid, u32 sbp, u32 spsm,
		u32 sbw, GSVector4i r, bool flag = false);
	GSVector4i TranslateAlignedRectByPage(const Target* t, u32 sbp, u32 spsm, u32 sbw, const GSVector4i& r, bool flag = false);
	// Marks dirty the part of target that a write of r in layout (sbp, sbw, spsm) reached.
	void DirtyRectByPage(u32 sbp, u32 spsm, u32 sbw, Target* t, GSVector4i r);

	// Removes the sources (with the palettes and the temporary source), the targets and the hash
	// cache as asked, and always the temporary depth texture; their textures go back to the device
	// pool. Hash-cache entries that sources kept still use stay.
	virtual void RemoveAll(bool sources, bool targets, bool hash_cache);
	// Writes every target's drawn data back to GS memory.
	virtual void ReadbackAll();
	// After local memory was restored whole, a display buffer no target holds is shown from GS
	// memory, as an upload into it would be: the restore took away the targets that held the frames.
	void SetDisplayFromMemory(bool on) { m_display_from_memory = on; }
	// Once per frame: ages every surface and drops what went unused.
	virtual void IncAge();
	// GS memory under the rectangle of off's layout was written. With target false (draws and clears)
	// the sources over its block range go and targets are left alone; with target true (transfers)
	// sources go or lose the written pages, and targets get the write as dirty or go.
	virtual void InvalidateVideoMem(const GSOffset& off, const GSVector4i& r, bool target);
	// GS memory under the rectangle is about to be read: targets over it write their data back.
	// full_flush: a move within one buffer, which reads back everything drawn.
	virtual void InvalidateLocalMem(const GSOffset& off, const GSVector4i& r, bool full_flush);
	// Whether a target was drawn over the pages of the rectangle since it was last read back into GS
	// memory, so that a read of GS memory there needs the GPU's pixels.
	bool DrawnOverSinceReadback(const GSOffset& off, const GSVector4i& r) const;
	// A local-to-local transfer done on the GPU, target to target (the destination target made when
	// the place is known to hold one); false leaves it to the copy in GS memory.
	virtual bool Move(u32 SBP, u32 SBW, u32 SPSM, int sx, int sy, u32 DBP, u32 DBW, u32 DPSM, int dx, int dy, int w, int h);
	// The target that holds a display circuit's frame buffer (base, width and format in TEX0), grown
	// to the displayed size; made from the newest upload into the buffer when none holds it; null when
	// nothing can show it.
	virtual Target* LookupDisplayTarget(GIFRegTEX0 TEX0, const GSVector2i& size, float scale, bool is_feedback);
	// Grows a display target to cover real_w x real_h of the frame buffer dispfb (at most 1280 rows),
	// the new areas to come from GS memory.
	void ScaleTargetForDisplay(Target* t, const GIFRegTEX0& dispfb, int real_w, int real_h);

	// Targets by address. A target of buffer width BW (0 and 1 alike) at BP reaching end_bp, or, with
	// textures inside targets allowed, one whose page row BP starts; it becomes the newest of its list.
	Target* GetExactTarget(u32 BP, u32 BW, int type, u32 end_bp);
	// The newest target at BP (or, with textures inside targets allowed, around it) sharing channel
	// bits with PSM, of the depth kind for depth formats.
	Target* GetTargetWithSharedBits(u32 BP, u32 PSM) const;
	// The newest target, colour before depth, whose block range meets start_bp..end_bp.
	Target* FindOverlappingTarget(u32 start_bp, u32 end_bp) const;
	Target* FindOverlappingTarget(u32 BP, u32 BW, u32 PSM, GSVector4i rect) const;
	// Whether a target at bp holds 32-bit data; that target becomes the newest of its list.
	bool Has32BitTarget(u32 bp);
	// Copies num_pages whole pages from src (page offset src_offset in a row of sbw pages) to dst,
	// in one batch, through shader.
	void CopyPages(
		Target* src, u32 sbw, u32 src_offset, Target* dst, u32 dbw, u32 dst_offset, u32 num_pages, ShaderConvert shader);
	// A move by 8 pixels inside one PSMCT16 buffer held by a 32-bit target: a swap of the 16-bit halves,
	// drawn by the renderer; false when it is not one or no target holds it.
	bool ShuffleMove(u32 BP, u32 BW, u32 PSM, int sx, int sy, int dx, int dy, int w, int h);
	// A move of whole pages between buffers one page wide; false when it is not one or no targets hold it.
	bool PageMove(u32 SBP, u32 DBP, u32 BW, u32 PSM, int sx, int sy, int dx, int dy, int w, int h);
	// A colour target whose pixels are the CLUT at CBP (CBW 0: any width), with the palette's place in
	// it and its scale; null when none holds it or its doubled alpha cannot be undone.
	virtual GSTexture* LookupPaletteSource(u32 CBP, u32 CPSM, u32 CBW, GSVector2i& offset, float* scale, const GSVector2i& size);
	void InvalidateTemporarySource();

	// The record of the draw the renderer is preparing, which palettes read from render targets
	// compare their target with.
	void SetDrawRecord(const GSHWDrawConfig* conf) { m_draw_record = conf; }
	// Told of every target just before it goes (its picture still whole), so that whoever holds
	// on to it can finish with it first.
	void SetTargetRemovalHook(std::function<void(const Target*)> hook) { m_target_removal_hook = std::move(hook); }

	u64 GetSourceMemoryUsage() const { return m_source_bytes; }
	u64 GetTargetMemoryUsage() const { return m_target_bytes; }
	u64 GetHashCacheMemoryUsage() const { return m_hash_cache_bytes; }
	u64 GetReplacementMemoryUsage() const { return m_replacement_bytes; }

	// The scratch buffer uploads unswizzle GS memory into.
	static constexpr size_t UNSWIZZLE_BUFFER_SIZE = 0x900000;
	static u8* GetUnswizzleBuffer();

protected:
	friend struct Target;

	// Lists a new source and counts its texture: in m_target_bytes when it copies a target, in
	// m_source_bytes when the cache built it from GS memory; a shared or hash-cache texture counts
	// nowhere.
	void AddSource(Source* s);
	// Unlists a source, takes its texture's bytes off the counter AddSource put them in and deletes it.
	void DeleteSource(Source* s);
	// Unlists a target from its type's list, takes its bytes off m_target_bytes and deletes it.
	void DeleteTarget(Target* t, u16 slot);
	// Whether the source's texture is its own (neither shared nor the hash cache's).
	static bool OwnsTexture(const Source* s) { return !s->m_shared_texture && !s->m_hash_cache_entry; }

	u64 m_source_bytes = 0;
	PaletteMap m_palettes{&m_source_bytes};
	SourceMap m_sources;
	std::unordered_map<HashCacheKey, HashCacheEntry, HashCacheKeyHash> m_hash_cache;
	u64 m_hash_cache_bytes = 0;
	u64 m_replacement_bytes = 0;
	FastList<Target*> m_targets[2];
	FastList<TargetHeightElem> m_target_sizes;
	u64 m_target_bytes = 0;
	u32 m_last_move[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
	bool m_display_from_memory = false;
	std::unordered_map<SurfaceOffsetKey, SurfaceOffset, SurfaceOffsetKeyHash, SurfaceOffsetKeyEqual> m_surface_offsets;
	const GSHWDrawConfig* m_draw_record = nullptr;
	std::function<void(const Target*)> m_target_removal_hook;
	Source* m_temporary_source = nullptr;
	GSTexture* m_temporary_z = nullptr;
	TempZAddress m_temporary_z_info;
	std::unique_ptr<GSDownloadTexture> m_download_rgba8;
	std::unique_ptr<GSDownloadTexture> m_download_u16;
	std::unique_ptr<GSDownloadTexture> m_download_u32;

	// Makes s the source of the current draw only, dropping the previous one.
	void SetTemporarySource(Source* s);
	// Gives a new source its pages and lists it, or keeps it for the current draw only.
	void FinishSource(Source* s, bool temporary);

	// The steps of LookupSource. A lookup's query and findings, and one colour target it weighs.
	struct SourceLookup;
	struct SourceCandidate;
	// After a step over a target: go on with it, pass to the next target, end the scan of its list,
	// or end the whole operation.
	enum class TargetScan : u8
	{
		Go,
		Skip,
		Stop,
		Finish,
	};
	void RemoveTargetAndSources(Target* t);
	// Step 1: a listed source for the texture, the page of the region's corner first.
	Source* FindListedSource(const SourceLookup& L);
	// Step 2: the colour targets, most recently used first, each weighed by ExamineTargetForSource.
	void ScanTargetsForSource(SourceLookup& L);
	TargetScan ExamineTargetForSource(SourceLookup& L, Target* t);
	// Whether a transfer of this frame wrote the whole texture over the target.
	bool TargetOverwrittenByUpload(const SourceLookup& L, const SourceCandidate& c);
	// A target with dirty data where the texture starts: translates the texture's rectangle into it,
	// grows it and uploads what is needed. False when the target went (wholly dirty).
	bool SettleDirtyTarget(const SourceLookup& L, SourceCandidate& c);
	// Otherwise: a clean target at the texture's base grows to cover it.
	void GrowCleanTarget(const SourceLookup& L, SourceCandidate& c);
	// Whether the texture straddles the rows of a wider target, which then goes.
	bool TextureStraddlesTargetRows(const SourceLookup& L, const SourceCandidate& c);
	bool SourceWidthCompatible(const SourceLookup& L, const SourceCandidate& c);
	// Colour copied from the depth buffer a target was matched with.
	void RecoverColourFromDepth(const SourceLookup& L, const SourceCandidate& c);
	// The texture at the target's base address.
	TargetScan SourceAtTargetBase(SourceLookup& L, const SourceCandidate& c);
	// The texture inside a target: starting at or before its base, or past it.
	TargetScan SourceInsideTarget(SourceLookup& L, const SourceCandidate& c);
	TargetScan SourceBelowTarget(SourceLookup& L, const SourceCandidate& c, u32 f, const GSVector4i& rap, bool valid_bits);
	TargetScan SourceStartingInTarget(
		SourceLookup& L, const SourceCandidate& c, u32 b, u32 f, const GSVector4i& rap, bool valid_bits);
	// Step 3: a depth buffer holding the texture.
	Source* LookupSourceInDepth(const SourceLookup& L);
	// Step 4: the source made from what the scan found, merged, or decoded from GS memory.
	Source* CreateLookedUpSource(SourceLookup& L);
	// Step 5: alpha bounds, region and palette of the source, and its upload.
	void FinishLookedUpSource(const SourceLookup& L, Source* src);

	// The steps of LookupDrawTarget over its query.
	struct DrawTargetLookup;
	// The target of the wanted kind (pass 0) or of the other kind (pass 1) at the draw's address or
	// containing the draw; null when none serves.
	Target* ScanDrawTargets(const DrawTargetLookup& L, int pass);
	// A target at the draw's own base address: chosen, passed over, or destroyed as unusable.
	TargetScan ExamineDrawTargetAtBase(
		const DrawTargetLookup& L, int pass, FastList<Target*>& list, u16 i, Target* t, Target*& chosen);
	// A target whose memory contains the draw.
	TargetScan ExamineDrawTargetContaining(
		const DrawTargetLookup& L, int pass, FastList<Target*>& list, u16 i, Target* t, Target*& chosen);
	void ChooseDrawTarget(const DrawTargetLookup& L, FastList<Target*>& list, u16 i, Target* t);
	// A target of the other kind at the draw's address that may be converted: the newest, else one a
	// frame old whose kept channels it holds.
	Target* FindOtherKindTarget(const DrawTargetLookup& L);
	// A new target of the wanted kind with the data of m; null when its texture cannot be had.
	Target* ConvertTargetKind(const DrawTargetLookup& L, RescaleHelper& rescale, Target* m);

	// The steps of PreloadTarget.
	struct PreloadContext;
	struct UploadMarks
	{
		bool any;        // an upload of the last frames wrote into the target
		bool all_clears; // and every such upload was a clear
	};
	// Takes the clear of the last draw at (bp, bw) off the upload queue; whether there was one.
	bool TakeUploadedClear(u32 bp, u32 bw);
	// The areas recent uploads wrote into the new target become dirty; the renderer's upload queue is
	// not empty.
	UploadMarks MarkUploadedAreas(Target* dst, const GIFRegTEX0& TEX0, const GSVector2i& size, bool preserve_target);
	// An older target over the new one's memory hands its picture over, is cut, or goes.
	TargetScan PreloadFromOlderTarget(const PreloadContext& C, Target* t);
	TargetScan PreloadOverDepth(const PreloadContext& C, Target* t);
	TargetScan PreloadFromSameFormat(const PreloadContext& C, Target* t);
	// The new target is the lower half of t: that half moves into it.
	void HandOverLowerHalf(const PreloadContext& C, Target* t);
	// A target starting inside the new one is copied into it and goes.
	void CopyTargetStartingInside(const PreloadContext& C, Target* t, u32 x_pages);
	// A target of another format over the new one's memory loses the rows the new one takes.
	void TrimOverlappedTarget(const PreloadContext& C, Target* t);

	// The steps of ProcessTargetAfterLookup; false when a texture cannot be had.
	bool RescaleTargetForDraw(
		RescaleHelper& rescale, Target* dst, const GIFRegTEX0& TEX0, int type, bool is_shuffle, bool preserve_scale, Source* src);
	bool DropDepthTopByte(RescaleHelper& rescale, Target* dst);
	bool ReinterpretTargetPixelSize(RescaleHelper& rescale, Target* dst, const GIFRegTEX0& TEX0, bool is_shuffle, Source* src);
	bool FillKeptRGB(Target* dst, const GIFRegTEX0& TEX0, const GSVector2i& size, bool used, u32 fbmask, bool is_frame,
		bool preload, bool keep, const GSVector4i& draw_rect, Source* src, Target* ds);
	void DiscardOverwrittenTarget(const RescaleHelper& rescale, Target* dst, const GIFRegTEX0& TEX0, u32 fbmask);

	// The steps of DirtyRectByPage.
	struct DirtyPageWalk;
	void AddDirtyPart(const DirtyPageWalk& w, const GSVector4i& rect);
	static bool ConvertDirtyRectUnits(DirtyPageWalk& w);
	static void ShiftByWholePages(DirtyPageWalk& w);
	// Where in its page the write's first block lies, remembered per layout pair.
	bool FindWriteOffsetInPage(const DirtyPageWalk& w, int& ox, int& oy);
	void PlaceWriteInPage(DirtyPageWalk& w);
	void AddDirtyPages(DirtyPageWalk& w);

	// The steps of Move.
	void ContinueLastMove(u32& SBP, u32 SBW, u32 SPSM, int& sx, int& sy, u32& DBP, int& dx, int& dy, int w, int h);
	// A destination target for a move that has none; null when the move cannot make one.
	Target* MakeMoveTarget(Target* src, u32 DBP, u32 DBW, u32 DPSM, int sx, int sy, int dx, int dy, int w, int h);
	// The picture copy (and the channels it makes valid); false when no temporary can be had.
	bool CopyMovedPicture(Target* src, Target* dst, bool same_base, u32 DPSM, bool alpha8, const GSVector4i& ssrc,
		const GSVector4i& sdst, int w, int h);
	void RememberPageMove(
		const Target* src, const Target* dst, u32 given_sbp, u32 given_dbp, int sx, int sy, int dx, int dy, int w, int h);

	// The kinds of source CreateSource makes: a window of the target's own texture (whether it is
	// temporary), a copy of the target, or decoded from GS memory; false when no texture can be had.
	bool SourceInTargetTexture(Source* src, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, Target* t, int x_offset, int y_offset,
		int tw, int th, const SourceRegion& region, bool channel_shuffle);
	bool SourceCopiedFromTarget(Source* src, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, Target* t, int x_offset,
		int y_offset, int tw, int th, int levels, const GSVector4i* src_range, bool channel_shuffle, bool& temporary);
	void ConvertTargetToIndexed(const GIFRegTEX0& TEX0, Target* t, int x_offset, int y_offset, GSTexture* dtex);
	bool SourceFromMemory(Source* src, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP,
		const GSVector2i* lod, const GSVector4i* src_range, GSTexture* gpu_clut, SourceRegion region, bool force_temporary,
		int tw, int th, int levels, bool& temporary);
	void RegionFromRecentUpload(const GIFRegTEX0& TEX0, const GSVector4i& src_range, int tw, int th, SourceRegion& region);

	// Ages the unreferenced hash-cache entries, dropping those past 30 frames and the oldest beyond
	// 800 entries.
	void AgeHashCache();
	// Removes an unreferenced hash-cache entry and its texture.
	void RemoveFromHashCache(std::unordered_map<HashCacheKey, HashCacheEntry, HashCacheKeyHash>::iterator it);
};

extern std::unique_ptr<GSTextureCache> g_texture_cache;
