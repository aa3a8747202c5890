// Targets of the texture cache: creation, the upload of dirty areas from GS memory, resizing and the
// processing a target found for a draw goes through.
#include "wexlo/GS/Renderers/HW/GSTextureCache.h"

#include "common/AlignedMalloc.h"
#include "common/Console.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSRenderer.h"
#include "wexlo/GS/GSState.h"
#include "wexlo/GS/GSUtil.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
	// Keeps the picture of each target, a texture standing for an area of GS memory, in step with
	// that memory and with the draws that use it. CreateTarget makes a new one, preloads it and
	// works out which of its colour and alpha is real, while ProcessTargetAfterLookup takes an
	// existing one through rescaling, pixel size changes and the filling in or discarding of old
	// contents. Dirty rectangles record what GS memory holds newer than the texture, and Update
	// turns them into a single batch of stretches. Texture swaps must keep three things in
	// agreement: the texture pointer, the unscaled size with its scale, and the cache's running
	// count m_target_bytes. Rectangles are in unscaled GS pixels unless they have been multiplied
	// by a scale.
	constexpr u32 PSMCT32 = 0x00, PSMT8H = 0x1b;
	constexpr u32 RGB_CHANNELS = 0x7, ALPHA_CHANNEL = 0x8;

	// The mask keeps the index within 0 to 63, whatever the caller passes.
	const GSLocalMemory::GSPsmEntry& Psm(u32 psm)
	{
		return GSLocalMemory::m_psm[psm & 63];
	}

	// Tests the low four bits, so 0x01 and 0x31 both count as 24-bit while 0x00 does not.
	bool Is24Bit(u32 psm)
	{
		return (psm & 0xF) == 1;
	}

	// Rounds up so that a fractional scale never cuts off the last row or column: 641 pixels at
	// 1.5 give 961.5 and so 962 texels.
	GSVector2i ScaledSize(int w, int h, float scale)
	{
		return GSVector2i(static_cast<int>(std::ceil(static_cast<float>(w) * scale)),
			static_cast<int>(std::ceil(static_cast<float>(h) * scale)));
	}

	// Turns a pixel rectangle into the 0 to 1 coordinates the stretches sample with: (0, 0, 320,
	// 224) in a 640x448 texture becomes (0, 0, 0.5, 0.5). Both sides of size must be non-zero.
	GSVector4 Normalised(const GSVector4i& r, const GSVector2i& size)
	{
		return GSVector4(r) /
			GSVector4(
				static_cast<float>(size.x), static_cast<float>(size.y), static_cast<float>(size.x), static_cast<float>(size.y));
	}

	// Depth textures and the float colour targets that stand in for them take depth conversions.
	bool IsDepthLike(const GSTexture* t)
	{
		return t->IsDepthStencil() || (t->IsRenderTarget() && t->GetFormat() == GSTexture::Format::R32F);
	}

	// Without a renderer the answer is 1.0, so nothing is then marked as native while upscaling.
	float UpscaleMultiplier()
	{
		return g_gs_renderer ? g_gs_renderer->GetUpscaleMultiplier() : 1.0f;
	}
} // namespace

// ---- creation and rectangles ----

GSTextureCache::Target* GSTextureCache::Target::Create(GIFRegTEX0 TEX0, int w, int h, float scale, int type, bool clear)
{
	// Takes w and h in unscaled pixels and returns null when the cache, the device or the texture
	// is not there. The texture is fetched before the target is allocated, so a failure leaves
	// nothing to undo.
	GSTextureCache* cache = g_texture_cache.get();
	if (!cache || !g_gs_device)
		return nullptr;
	const GSVector2i size = ScaledSize(w, h, scale);
	GSTexture* texture = type == DepthTarget
		? g_gs_device->FetchSurface(
			  g_gs_device->GetDepthStencilUsage(), size.x, size.y, 1, GSTexture::Format::D32FS8, clear, true)
		: g_gs_device->FetchSurface(static_cast<TextureUsage>(UsageRenderTarget | UsageFeedback), size.x, size.y, 1,
			  GSTexture::Format::RGBA8, clear, true);
	if (!texture)
		return nullptr;

	Target* t = new Target();
	t->m_texture = texture;
	t->m_TEX0 = TEX0;
	t->m_unscaled_size = GSVector2i(w, h);
	t->m_scale = scale;
	// The valid area is not set here, so the last block is just the base block until
	// UpdateValidity computes a real end.
	t->m_last_block = static_cast<u32>(TEX0.TBP0);
	t->m_32bit_format = Psm(static_cast<u32>(TEX0.PSM)).transferBitsPerPixel != 16;
	t->m_type = type;
	// 24-bit layouts have no alpha in memory; the GS reads it as 1.0.
	const int alpha = Is24Bit(static_cast<u32>(TEX0.PSM)) ? 128 : 0;
	t->m_alpha_max = alpha;
	t->m_alpha_min = alpha;
	// Remembers that the target stayed at 1x while the renderer upscales; RescaleTargetForDraw
	// uses this to leave such a target at its size when the scale is to be preserved.
	t->m_native_while_upscaling = scale == 1.0f && UpscaleMultiplier() > 1.0f;
	t->m_used_by_draw = type == ColorTarget;
	// The bytes are counted from here on, so code that later swaps m_texture has to add the new
	// texture and take off the old one.
	cache->m_target_bytes += TextureBytes(texture);
	cache->m_targets[type].InsertFront(t);
	return t;
}

// The first rectangle is taken whole even when can_resize is false, since an all-zero valid area
// means nothing has been recorded yet. Later ones only widen it: (0, 0, 640, 224) joined with (0,
// 224, 640, 448) gives (0, 0, 640, 448). The end block depends on the valid area and is recomputed
// with it.
void GSTextureCache::Target::UpdateValidity(const GSVector4i& rect, bool can_resize)
{
	if (m_valid_rect.eq(GSVector4i::zero()))
		m_valid_rect = rect;
	else if (can_resize)
		m_valid_rect = m_valid_rect.runion(rect);
	m_last_block = GSLocalMemory::GetEndBlockAddress(
		static_cast<u32>(m_TEX0.TBP0), static_cast<u32>(m_TEX0.TBW), static_cast<u32>(m_TEX0.PSM), m_valid_rect);
}

namespace
{
	// Clamps the edges one by one, so a rectangle wholly outside collapses onto the border instead
	// of turning inside out: x from 600 to 640 clamped into 0 to 512 becomes 512 to 512, which is
	// empty.
	GSVector4i ClampInto(const GSVector4i& r, const GSVector4i& bounds)
	{
		return r.max_i32(GSVector4i(bounds.x, bounds.y, bounds.x, bounds.y))
			.min_i32(GSVector4i(bounds.z, bounds.w, bounds.z, bounds.w));
	}
} // namespace

// Shrinks the valid area and the drawn area together, so the drawn part cannot reach past the new
// bounds. An unset valid area is left alone, because clamping its zeros into a rectangle that
// starts elsewhere would make it look set.
void GSTextureCache::Target::ResizeValidity(const GSVector4i& rect)
{
	if (m_valid_rect.eq(GSVector4i::zero()))
		return;
	m_valid_rect = ClampInto(m_valid_rect, rect);
	m_drawn_since_readback = ClampInto(m_drawn_since_readback, rect);
	m_last_block = GSLocalMemory::GetEndBlockAddress(
		static_cast<u32>(m_TEX0.TBP0), static_cast<u32>(m_TEX0.TBW), static_cast<u32>(m_TEX0.PSM), m_valid_rect);
}

void GSTextureCache::Target::ResizeDrawn(const GSVector4i& rect)
{
	m_drawn_since_readback = ClampInto(m_drawn_since_readback, rect);
}

// ---- the upload from GS memory ----

void GSTextureCache::Target::Update(bool keep_alpha_unscaled)
{
	// The age is reset even when there is nothing to upload, so calling Update also marks the
	// target as recently used.
	m_age = 0;
	if (m_dirty_rects.empty())
		return;
	if (m_type == DepthTarget && GSConfig.UserHacks_DisableDepthSupport)
	{
		m_dirty_rects.clear();
		return;
	}
	// The staging texture is sized to the bounding rectangle of the dirty areas, which lets one
	// texture feed all the stretches.
	const GSVector4i total = m_dirty_rects.GetTotalRect(m_TEX0, m_unscaled_size);
	if (total.rempty())
	{
		m_dirty_rects.clear();
		return;
	}
	GSTextureCache* cache = g_texture_cache.get();
	GSLocalMemory* mem = g_gs_renderer ? &g_gs_renderer->GetLocalMemory() : nullptr;
	// This return and the failed allocations below leave the dirty list as it is, so a later
	// Update can try the upload again.
	if (!cache || !mem || !g_gs_device || !m_texture)
		return;

	GSTexture* staging = g_gs_device->CreateTexture(total.width(), total.height(), 1, GSTexture::Format::RGBA8);
	if (!staging)
	{
		Console.Warning("Failed to allocate %dx%d for update source", total.width(), total.height());
		return;
	}
	GSTexture::GSMap map;
	const bool mapped = staging->Map(map);

	// For 16-bit pixels these values expand the single alpha bit to 0 or 0x80, and 0x80 is 1.0 in
	// GS terms.
	GIFRegTEXA TEXA = {};
	TEXA.TA0 = 0;
	TEXA.AEM = 0;
	TEXA.TA1 = 0x80;
	const u32 psm = static_cast<u32>(m_TEX0.PSM);
	const GSOffset off = GSLocalMemory::GetOffset(static_cast<u32>(m_TEX0.TBP0), static_cast<u32>(m_TEX0.TBW), psm);
	const int bpp = Psm(psm).bitsPerPixel;
	// A bilinear setting of 2 turns filtering off and 1 forces it on; with other values the flag
	// of the dirty rectangle decides. At a scale of 1.0 texels map one to one, so there is nothing
	// to filter.
	const bool can_filter = m_type == ColorTarget && m_scale != 1.0f && GSConfig.UserHacks_BilinearHack != 2;
	// The range starts inverted, so if no rectangle is scanned the minimum stays above the maximum
	// and the alpha bounds of the target are not touched further down.
	int alpha_min = 255, alpha_max = 0;
	bool any_alpha = false;
	const GSVector2i total_size(total.width(), total.height());

	std::vector<GSDevice::MultiStretchRect> records;
	records.reserve(m_dirty_rects.size());
	for (size_t i = 0; i < m_dirty_rects.size(); i++)
	{
		const GSDirtyRect& d = m_dirty_rects[i];
		if (m_dirty_rects.GetDirtyRect(i, m_TEX0, total, false).rempty())
			continue;
		const GSVector4i u = m_dirty_rects.GetDirtyRect(i, m_TEX0, total, true);
		// Position inside the staging texture. With total at (0, 64, 640, 128), a dirty area of
		// (0, 96, 320, 128) goes to (0, 32, 320, 64) and is sampled from (0, 0.5, 0.5, 1). At
		// scale 2 it is drawn to (0, 192, 640, 256).
		const GSVector4i rel = u - GSVector4i(total.x, total.y, total.x, total.y);
		// Alpha is measured only where the layout stores it and the rectangle marks it dirty.
		const bool scan_alpha = (d.channels & ALPHA_CHANNEL) && bpp >= 16 && !Is24Bit(psm);
		u8* const mapped_at = mapped
			? map.bits + static_cast<size_t>(rel.y) * static_cast<size_t>(map.pitch) + static_cast<size_t>(rel.x) * 4
			: nullptr;
		if (mapped && !scan_alpha)
		{
			mem->ReadTexture(off, u, mapped_at, map.pitch, TEXA);
		}
		else
		{
			// Rounds the row up to a multiple of 32 bytes: 10 pixels take 40 bytes and get a pitch
			// of 64.
			const int pitch = (u.width() * 4 + 31) & ~31;
			const size_t bytes = static_cast<size_t>(pitch) * static_cast<size_t>(u.height());
			// The shared buffer is used when the area fits in it. Otherwise a block is allocated
			// for this rectangle, and that one alone is freed below.
			const bool shared = bytes <= UNSWIZZLE_BUFFER_SIZE && GetUnswizzleBuffer();
			u8* scratch = shared ? GetUnswizzleBuffer() : static_cast<u8*>(_aligned_malloc(bytes, 32));
			if (!scratch)
			{
				Console.Warning("Failed to allocate %zu bytes of scratch for target update", bytes);
				// The staging texture has to be unmapped before it goes back to the pool.
				if (mapped)
					staging->Unmap();
				g_gs_device->Recycle(staging);
				return;
			}
			mem->ReadTexture(off, u, scratch, pitch, TEXA);
			if (scan_alpha)
			{
				const u32 mm = GSGetRGBA8AlphaMinMax(
					scratch, static_cast<u32>(u.width()), static_cast<u32>(u.height()), static_cast<u32>(pitch));
				alpha_min = std::min(alpha_min, static_cast<int>(mm & 0xFF));
				alpha_max = std::max(alpha_max, static_cast<int>((mm >> 8) & 0xFF));
			}
			// When the texture is mapped, scratch served just the alpha scan and the pixels are
			// read a second time straight into the mapping. When it is not, scratch is what gets
			// uploaded.
			if (mapped)
				mem->ReadTexture(off, u, mapped_at, map.pitch, TEXA);
			else
				staging->Update(rel, scratch, pitch);
			if (!shared)
				_aligned_free(scratch);
		}
		GSDevice::MultiStretchRect rec;
		rec.src = staging;
		rec.src_rect = Normalised(rel, total_size);
		rec.dst_rect = GSVector4(u) * GSVector4(m_scale);
		rec.linear = can_filter && (d.linear || GSConfig.UserHacks_BilinearHack == 1);
		// A colour upload writes just the dirty channels, so alpha drawn by the GPU survives an
		// upload that changed RGB alone. Depth is converted from the whole pixel and is written in
		// full.
		rec.wmask = static_cast<u8>(m_type == DepthTarget ? 0xF : (d.channels & 0xF));
		records.push_back(rec);
		any_alpha |= (d.channels & ALPHA_CHANNEL) != 0;
	}
	// Unmapping comes before the stretches below, which sample the staging texture.
	if (mapped)
		staging->Unmap();

	if (!records.empty() && m_type == ColorTarget && any_alpha && bpp >= 16)
	{
		// A GS alpha of 128 means 1.0, and doubling takes it to the top of an 8-bit channel, so
		// 129 or more no longer fits. This step must precede the choice of shader, which depends
		// on the flag it may change.
		if (alpha_max > 128 || Is24Bit(psm))
		{
			// Alpha above 1.0 cannot be stored doubled: the picture goes back to plain alpha first.
			// When that cannot be done the flag stays, and the uploads below are doubled to match.
			UnscaleRTAlpha();
		}
		else if (!keep_alpha_unscaled && total.rcontains(m_valid_rect))
		{
			// The flag speaks for the whole texture, so it is turned on only when the bounding
			// rectangle of the upload contains the valid area; otherwise pixels outside would
			// still hold plain alpha under a flag that says doubled.
			m_alpha_scaled = true;
		}
	}

	if (!records.empty())
	{
		ShaderConvertSelector selector;
		if (m_type == ColorTarget)
		{
			selector = ShaderConvertSelector(m_alpha_scaled ? ShaderConvert::RTA_CORRECTION : ShaderConvert::COPY, 0xF);
		}
		else
		{
			const GSTexture::Format fmt = m_texture->GetFormat();
			if (fmt == GSTexture::Format::D32FS8 || fmt == GSTexture::Format::R32F)
			{
				// The number of bits transferred per pixel picks how the RGBA staging pixels are
				// packed back into a depth value.
				const int bits = Psm(psm).transferBitsPerPixel;
				const ShaderConvert shader = bits == 16 ? ShaderConvert::RGB5A1_TO_DEPTH16
					: bits == 24                        ? ShaderConvert::RGBA8_TO_DEPTH24
														: ShaderConvert::RGBA8_TO_DEPTH32;
				selector = ShaderConvertSelector(shader, 0xF, fmt == GSTexture::Format::D32FS8);
			}
			else
			{
				selector = ShaderConvertSelector(ShaderConvert::COPY, 0xF);
			}
		}
		g_gs_device->DrawMultiStretchRects(records.data(), static_cast<u32>(records.size()), m_texture, selector);
	}

	if (bpp > 15 && any_alpha && alpha_min <= alpha_max)
	{
		// A single upload that matches the valid area replaces the known alpha bounds, and other
		// uploads can only widen them. With bounds of 0 to 128, new alpha of 64 to 100 gives 64 to
		// 100 in the first case and leaves 0 to 128 in the second.
		if (m_dirty_rects.size() == 1 && total.eq(m_valid_rect))
		{
			m_alpha_min = alpha_min;
			m_alpha_max = alpha_max;
		}
		else
		{
			m_alpha_min = std::min(m_alpha_min, alpha_min);
			m_alpha_max = std::max(m_alpha_max, alpha_max);
		}
		m_alpha_range = alpha_min != alpha_max;
	}
	g_gs_device->Recycle(staging);

	if (m_type == DepthTarget && cache->m_temporary_z && cache->m_temporary_z_info.ZBP == m_TEX0.TBP0)
	{
		// The temporary texture holds this depth in the frame target's pixels: a pixel of the depth
		// buffer sits the frame's offset in there, and the depth buffer's own offset in here.
		const TempZAddress& info = cache->m_temporary_z_info;
		const int across = static_cast<int>(info.offset_x) - static_cast<int>(info.rt_offset_x);
		const int down = static_cast<int>(info.offset) - static_cast<int>(info.rt_offset);
		// With a depth offset of 64 rows and a frame offset of 0, an upload to (0, 0, 640, 32)
		// lands at (0, 64, 640, 96) in the temporary texture. Without this copy that texture would
		// go on showing the depth from before the upload.
		const GSVector4i shifted = total + GSVector4i(across, down, across, down);
		g_gs_device->StretchRectAuto(m_texture,
			Normalised(GSVector4i(GSVector4(total) * GSVector4(m_scale)), m_texture->GetSize()), cache->m_temporary_z,
			GSVector4(shifted) * GSVector4(m_scale), Filter::Nearest, 32, 32);
	}
	m_dirty_rects.clear();
}

// ---- resizing ----

bool GSTextureCache::Target::ResizeTexture(
	int new_width, int new_height, bool recycle_old, bool require_offset, GSVector4i offset, bool keep_old)
{
	// Sizes are given in unscaled pixels, but offset is a rectangle in texels of the new texture.
	// The target is changed only after the new texture exists, so a false return leaves it as it
	// was. With keep_old the caller must have saved the old texture pointer beforehand and takes
	// over its ownership.
	GSTextureCache* cache = g_texture_cache.get();
	if (!m_texture || !g_gs_device || !cache)
		return false;
	const GSVector2i old_size = m_texture->GetSize();
	const GSVector2i size = ScaledSize(new_width, new_height, m_scale);
	if (size == old_size && !require_offset)
		return true;
	// Clearing matters only when the texture grows, as the old picture then leaves part of it
	// uncovered.
	const bool clear = size.x > old_size.x || size.y > old_size.y;
	GSTexture* tex = g_gs_device->CreateCompatible(m_texture, size, clear, true);
	if (!tex)
	{
		Console.Warning(
			"(ResizeTexture) Failed to allocate %dx%d texture from %dx%d texture", size.x, size.y, old_size.x, old_size.y);
		return false;
	}
	// A texture that is merely cleared or invalidated has no pixels worth copying, so its state is
	// carried over instead.
	switch (m_texture->GetState())
	{
		case GSTexture::StateCleared:
			if (IsDepthLike(tex))
				g_gs_device->ClearDepth(tex, m_texture->GetClearDepth());
			else
				g_gs_device->ClearRenderTarget(tex, m_texture->GetClearColor());
			break;
		case GSTexture::StateInvalidated: g_gs_device->InvalidateRenderTarget(tex); break;
		case GSTexture::StateDirty:
		default:
		{
			// Shrinking from 640x448 to 640x224 copies the top 224 rows, while growing copies all
			// 448 and leaves the rest cleared.
			const GSVector4i copied =
				require_offset ? offset : GSVector4i(0, 0, std::min(size.x, old_size.x), std::min(size.y, old_size.y));
			// With an offset the old picture is placed there whole; without, what fits stays where it is.
			const GSVector4 src_rect = require_offset ? GSVector4(0.0f, 0.0f, 1.0f, 1.0f) : Normalised(copied, old_size);
			if (IsDepthLike(tex))
			{
				// Texel for texel at one scale: filtering has nothing to blend, and depth-stencil formats
				// may not be sampled linearly at all.
				g_gs_device->StretchRectAuto(m_texture, src_rect, tex, GSVector4(copied), Filter::Nearest, 32, 32);
			}
			else if (require_offset)
			{
				g_gs_device->StretchRectAuto(m_texture, src_rect, tex, GSVector4(copied), Filter::Nearest, 32, 32);
			}
			else
			{
				g_gs_device->CopyRect(m_texture, tex, copied, 0, 0);
			}
			break;
		}
	}
	// A kept texture still takes up memory, so its bytes stay in the count. The size of a dropped
	// one is read before it is recycled or deleted.
	if (keep_old)
	{
		cache->m_target_bytes += TextureBytes(tex);
	}
	else
	{
		cache->m_target_bytes += TextureBytes(tex);
		cache->m_target_bytes -= TextureBytes(m_texture);
		if (recycle_old)
			g_gs_device->Recycle(m_texture);
		else
			delete m_texture;
	}
	m_texture = tex;
	m_unscaled_size = GSVector2i(new_width, new_height);
	return true;
}

void GSTextureCache::ResizeTarget(Target* t, GSVector4i rect, u32 tbp, u32 psm, u32 tbw)
{
	const GSVector4i valid = t->m_valid_rect;
	// Growth is considered only once the valid area reaches the full width and height of the
	// target; before that there is still room inside the texture.
	if (valid.z < t->m_unscaled_size.x || valid.w < t->m_unscaled_size.y)
		return;
	const int dx = rect.z - valid.z;
	const int dy = rect.w - valid.w;
	if (dx <= 1 && dy <= 1)
		return;
	const int dxp = std::max(dx, 0), dyp = std::max(dy, 0);
	const u32 tpsm = static_cast<u32>(t->m_TEX0.PSM), ttbw = static_cast<u32>(t->m_TEX0.TBW);
	const u32 ch = GSUtil::GetChannelMask(tpsm);
	// The two strips form an L without overlapping. Growing a valid area of (0, 0, 640, 448) to
	// 704x512 marks (0, 448, 704, 512) below and (640, 0, 704, 448) to the right, so the new parts
	// get filled from GS memory.
	AddDirtyRectTarget(t, GSVector4i(valid.x, valid.w, valid.z + dxp, valid.w + dyp), tpsm, ttbw, ch, false);
	AddDirtyRectTarget(t, GSVector4i(valid.z, valid.y, valid.z + dxp, valid.w), tpsm, ttbw, ch, false);

	const GSVector4i grown(valid.x, valid.y, valid.z + dxp, valid.w + dyp);
	bool changed = false;
	if (t->m_valid_rect.eq(GSVector4i::zero()))
	{
		t->m_valid_rect = grown;
		changed = true;
	}
	else if (dx > 2 || dy > 2)
	{
		t->m_valid_rect = t->m_valid_rect.runion(grown);
		changed = true;
	}
	if (changed)
		t->m_last_block = GSLocalMemory::GetEndBlockAddress(static_cast<u32>(t->m_TEX0.TBP0), ttbw, tpsm, t->m_valid_rect);
	GetTargetSize(tbp, tbw, psm, grown.z, grown.w, true);
	// Taking the larger value on both axes keeps growth in one direction from shrinking the other.
	t->ResizeTexture(
		std::max(t->m_unscaled_size.x, grown.z), std::max(t->m_unscaled_size.y, grown.w), true, false, GSVector4i::zero(), false);
}

bool GSTextureCache::CopyRGBFromDepthToColor(Target* dst, Target* src)
{
	// Here src is the depth target and dst the colour one. The result must hold the valid depth
	// area without losing any of the colour target's present size, and a new texture is made only
	// if that size changes.
	const GSVector2i size(
		std::max(src->m_valid_rect.z, dst->m_unscaled_size.x), std::max(src->m_valid_rect.w, dst->m_unscaled_size.y));
	GSTexture* fresh = nullptr;
	if (!(size == dst->m_unscaled_size))
	{
		fresh = g_gs_device->CreateCompatible(dst->m_texture, ScaledSize(size.x, size.y, dst->m_scale), true, true);
		if (!fresh)
			return false;
		m_target_bytes += TextureBytes(fresh);
		m_target_bytes -= TextureBytes(dst->m_texture);
		GetTargetSize(static_cast<u32>(dst->m_TEX0.TBP0), static_cast<u32>(dst->m_TEX0.TBW), static_cast<u32>(dst->m_TEX0.PSM),
			size.x, size.y, true);
	}

	// The colour comes from the depth target now: what GS memory held of it is stale.
	const GSVector4i src_area(0, 0, src->m_unscaled_size.x, src->m_unscaled_size.y);
	for (size_t i = 0; i < dst->m_dirty_rects.size();)
	{
		GSDirtyRect& d = dst->m_dirty_rects[i];
		if (d.GetDirtyRect(dst->m_TEX0, false).rintersects(src_area))
		{
			// Only RGB is superseded, so a rectangle with dirty alpha stays for a later upload.
			// After an erase the next rectangle moves into index i, hence the continue without an
			// increment.
			d.channels &= ~RGB_CHANNELS;
			if (d.channels == 0)
			{
				dst->m_dirty_rects.erase(dst->m_dirty_rects.begin() + static_cast<std::ptrdiff_t>(i));
				continue;
			}
		}
		i++;
	}

	// Pending depth must be uploaded before the texture is read, or the colour would be made from
	// old depth. It can also change the texture's state, which is tested next.
	src->Update(false);
	GSTexture* dest = fresh ? fresh : dst->m_texture;
	switch (src->m_texture->GetState())
	{
		case GSTexture::StateCleared:
		{
			// Maps the 0 to 1 clear depth onto 32 bits: 0.5 becomes 0x80000000. The ends are
			// handled separately because 1.0 gives 4294967296, one more than a u32 can hold.
			const double z = static_cast<double>(src->m_texture->GetClearDepth()) * 4294967296.0;
			const u32 colour = z >= 4294967295.0 ? 0xFFFFFFFFu : z <= 0.0 ? 0u : static_cast<u32>(z);
			g_gs_device->ClearRenderTarget(dest, colour);
			break;
		}
		case GSTexture::StateInvalidated: break;
		case GSTexture::StateDirty:
		default:
		{
			const GSVector4i r = src_area.rintersect(GSVector4i(0, 0, size.x, size.y));
			g_gs_device->StretchRectAuto(src->m_texture, Normalised(r, src->m_unscaled_size), dest,
				GSVector4(r) * GSVector4(dst->m_scale), Filter::Nearest, 24, 32);
			break;
		}
	}
	if (fresh)
	{
		GSTexture* old = dst->m_texture;
		// The new texture has received its colour by now, so just alpha is copied over from the
		// old one at the same texel positions, and only if that alpha was real. The old texture
		// can be recycled only after this.
		if (dst->m_alpha_low_valid || dst->m_alpha_high_valid)
		{
			g_gs_device->StretchRectAutoMask(old, GSVector4(0.0f, 0.0f, 1.0f, 1.0f), fresh,
				GSVector4(0.0f, 0.0f, static_cast<float>(old->GetWidth()), static_cast<float>(old->GetHeight())), false, false,
				false, true, 32, 32);
		}
		g_gs_device->Recycle(old);
		dst->m_texture = fresh;
	}
	dst->m_unscaled_size = size;
	dst->m_rgb_valid = true;
	dst->m_32bit_format = true;
	return true;
}

// ---- after a lookup ----

void GSTextureCache::RescaleHelper::Fill(const Target* t)
{
	// The new size never falls below what the target has. A request for 640x512 at scale 2 on a
	// 640x448 target gives a 1280x1024 texture with the old picture in (0, 0, 1280, 896), and
	// clear is set because the rows below it are not covered.
	new_size = GSVector2i(std::max(size.x, t->m_unscaled_size.x), std::max(size.y, t->m_unscaled_size.y));
	clear = size.x > t->m_unscaled_size.x || size.y > t->m_unscaled_size.y;
	new_scaled_size = ScaledSize(new_size.x, new_size.y, scale);
	dst_rect = GSVector4(0.0f, 0.0f, std::ceil(static_cast<float>(t->m_unscaled_size.x) * scale),
		std::ceil(static_cast<float>(t->m_unscaled_size.y) * scale));
}

namespace
{
	// The pool takes a texture back, or it is destroyed outright when it will not be asked for again.
	void Retire(GSTexture* t, bool destroy)
	{
		if (destroy)
			delete t;
		else
			g_gs_device->Recycle(t);
	}
} // namespace

// Draws over a picture that RescaleTargetForDraw has already stretched as a whole. A false return
// means the helper texture could not be made; the caller still owns fresh and has to release it.
bool GSTextureCache::StretchPictureWithItsOwnEdges(const Target* t, GSTexture* old, GSTexture* fresh, float new_scale)
{
	// Filtering across the edge of the valid area would blend in pixels the target does not hold
	// (past the buffer's width, or never drawn): the valid area is stretched again from a texture
	// of its own size, whose edges the sampler repeats.
	const GSVector4i valid = t->m_valid_rect.rintersect(GSVector4i(0, 0, t->m_unscaled_size.x, t->m_unscaled_size.y));
	// If the valid area fills the target, its edges are already the texture's edges and the first
	// stretch is right as it stands.
	if (valid.rempty() || valid.eq(GSVector4i(0, 0, t->m_unscaled_size.x, t->m_unscaled_size.y)))
		return true;
	const GSVector4i from =
		GSVector4i(GSVector4(valid) * GSVector4(t->m_scale)).rintersect(GSVector4i(0, 0, old->GetWidth(), old->GetHeight()));
	if (from.rempty())
		return true;
	GSTexture* picture = g_gs_device->CreateCompatible(old, from.width(), from.height(), false, true);
	if (!picture)
		return false;
	g_gs_device->CopyRect(old, picture, from, 0, 0);
	g_gs_device->StretchRectAuto(
		picture, GSVector4(0.0f, 0.0f, 1.0f, 1.0f), fresh, GSVector4(valid) * GSVector4(new_scale), Filter::Linear, 32, 32);
	g_gs_device->Recycle(picture);
	return true;
}

// On success the target's scale and rescale.scale are equal, which the later steps depend on.
// Either the texture was redrawn at the requested scale, or the request itself was changed to the
// scale the target keeps.
bool GSTextureCache::RescaleTargetForDraw(
	RescaleHelper& rescale, Target* dst, const GIFRegTEX0& TEX0, int type, bool is_shuffle, bool preserve_scale, Source* src)
{
	if (dst->m_scale == rescale.scale)
		return true;
	// A palette target's entries are read texel for texel: an upscale would blend them.
	if ((preserve_scale &&
			(type == DepthTarget || (!is_shuffle && dst->m_native_while_upscaling && dst->m_TEX0.TBW == TEX0.TBW))) ||
		(dst->m_palette_native && dst->m_scale == 1.0f))
	{
		// Writing the scale back tells the caller that the draw has to follow the target, not the
		// other way round.
		rescale.scale = dst->m_scale;
		return true;
	}
	rescale.Fill(dst);
	GSTexture* old = dst->m_texture;
	GSTexture* fresh = g_gs_device->CreateCompatible(old, rescale.new_scaled_size, rescale.clear, true);
	if (!fresh)
		return false;
	if (type == ColorTarget && rescale.scale == 1.0f)
	{
		const int factor = static_cast<int>(dst->m_scale);
		const GSVector2i clamp = GSConfig.UserHacks_HalfPixelOffset == 4 ? GSVector2i(factor, factor) : GSVector2i(0, 0);
		g_gs_device->FilteredDownsampleTexture(old, fresh, static_cast<u32>(factor), clamp,
			GSVector4(0.0f, 0.0f, static_cast<float>(dst->m_unscaled_size.x), static_cast<float>(dst->m_unscaled_size.y)));
	}
	else
	{
		// Depth values must not be blended, since an average of two depths belongs to neither
		// surface; they are stretched with nearest sampling, as are targets whose scale was to be
		// preserved.
		const bool linear = type == ColorTarget && !preserve_scale;
		g_gs_device->StretchRectAuto(
			old, GSVector4(0.0f, 0.0f, 1.0f, 1.0f), fresh, rescale.dst_rect, linear ? Filter::Linear : Filter::Nearest, 32, 32);
		if (linear && !StretchPictureWithItsOwnEdges(dst, old, fresh, rescale.scale))
		{
			g_gs_device->Recycle(fresh);
			return false;
		}
	}
	// The count is corrected while the old texture still exists, as Retire may delete it.
	m_target_bytes += TextureBytes(fresh);
	m_target_bytes -= TextureBytes(old);
	const bool destroy = (!GSConfig.UserHacks_NativePaletteDraw && !dst->m_native_while_upscaling && rescale.scale != 1.0f) ||
		(dst->m_scale != 1.0f && rescale.scale != 1.0f);
	Retire(old, destroy);
	dst->m_texture = fresh;
	dst->m_scale = rescale.scale;
	dst->m_unscaled_size = rescale.new_size;
	dst->m_native_while_upscaling = rescale.scale == 1.0f && UpscaleMultiplier() > 1.0f;
	// A source that borrows this target's texture would be left pointing at one that was recycled
	// or destroyed, so it is moved to the new texture and scale.
	if (src && src->m_origin_target == dst && src->m_texture == old && src->m_shared_texture)
	{
		src->m_texture = fresh;
		src->m_scale = rescale.scale;
	}
	return true;
}

// Redraws the depth with a 32 to 24-bit conversion. It relies on rescale.scale already matching
// the target, because Fill derives the new size from it.
bool GSTextureCache::DropDepthTopByte(RescaleHelper& rescale, Target* dst)
{
	rescale.Fill(dst);
	GSTexture* old = dst->m_texture;
	GSTexture* fresh = g_gs_device->CreateCompatible(old, rescale.new_scaled_size, false, true);
	if (!fresh)
		return false;
	g_gs_device->StretchRectAuto(old, GSVector4(0.0f, 0.0f, 1.0f, 1.0f), fresh, rescale.dst_rect, Filter::Nearest, 32, 24);
	m_target_bytes += TextureBytes(fresh);
	m_target_bytes -= TextureBytes(old);
	g_gs_device->Recycle(old);
	dst->m_texture = fresh;
	// These bounds describe the top byte, which is now gone. A zero maximum also keeps
	// ProcessTargetAfterLookup from repeating the conversion for the next 24-bit draw.
	dst->m_alpha_max = 0;
	dst->m_alpha_min = 0;
	return true;
}

// A plain change stretches the picture to its new height. A shuffle on a 16-bit target changes the
// valid area and the layout but not the texture, and a shuffle on a wider target leaves both area
// and texture alone.
bool GSTextureCache::ReinterpretTargetPixelSize(
	RescaleHelper& rescale, Target* dst, const GIFRegTEX0& TEX0, bool is_shuffle, Source* src)
{
	const GSLocalMemory::GSPsmEntry& P = Psm(static_cast<u32>(TEX0.PSM));
	const GSLocalMemory::GSPsmEntry& D = Psm(static_cast<u32>(dst->m_TEX0.PSM));
	// Dirty rectangles have to be uploaded under the old layout, before the valid area and TEX0
	// change beneath them.
	dst->Update(dst->m_alpha_max < 129);
	const GSVector2i dsize = dst->m_unscaled_size;
	rescale.new_size = dsize;
	rescale.new_scaled_size = ScaledSize(dsize.x, dsize.y, dst->m_scale);
	const GSVector4 valid_f(dst->m_valid_rect);
	GSVector4 dst_rect = (valid_f * GSVector4(dst->m_scale)).ceil();
	const GSVector4 src_rect = Normalised(dst->m_valid_rect, dsize);
	const bool shuffle_32 = is_shuffle && D.bitsPerPixel != 16;
	const bool shuffle_16 = is_shuffle && D.bitsPerPixel == 16;
	if (!shuffle_32)
	{
		bool copy = true;
		if (D.bitsPerPixel > P.bitsPerPixel)
		{
			// Going from 32 to 16 bits at the same width doubles the rows: a valid area of (0, 0,
			// 640, 224) becomes (0, 0, 640, 448). The other direction halves it again.
			dst->m_valid_rect.y *= 2;
			dst->m_valid_rect.w *= 2;
			dst_rect.y *= 2.0f;
			dst_rect.w *= 2.0f;
			// The texture grows only if the doubled area no longer fits. A 448-row target with 224
			// valid rows keeps its size.
			if (rescale.new_size.y < dst->m_valid_rect.w)
			{
				rescale.new_size.y = dst->m_valid_rect.w;
				rescale.new_scaled_size = ScaledSize(rescale.new_size.x, rescale.new_size.y, dst->m_scale);
				copy = src_rect.w != 1.0f;
			}
		}
		else
		{
			dst_rect.y /= 2.0f;
			dst_rect.w /= 2.0f;
			dst->m_valid_rect.y /= 2;
			dst->m_valid_rect.w /= 2;
		}
		rescale.dst_rect = dst_rect;
		if (!shuffle_16)
		{
			const GSVector4i offset_rect(dst_rect);
			GSTexture* old = dst->m_texture;
			// If the draw's source was taken from this same target, it needs the picture as it was
			// before the change, so the old texture is passed to it instead of being recycled.
			const bool hand_over = src && src->m_origin_target == dst;
			if (copy)
			{
				GSTexture* fresh = g_gs_device->CreateCompatible(old, rescale.new_scaled_size, rescale.clear, true);
				if (!fresh)
					return false;
				g_gs_device->StretchRectAuto(old, src_rect, fresh, dst_rect, Filter::Nearest, 32, 32);
				m_target_bytes += TextureBytes(fresh);
				// A handed-over texture stays in the byte count because the source goes on holding
				// it.
				if (!hand_over)
				{
					m_target_bytes -= TextureBytes(old);
					g_gs_device->Recycle(old);
				}
				dst->m_texture = fresh;
				dst->m_unscaled_size = rescale.new_size;
			}
			else if (!dst->ResizeTexture(rescale.new_size.x, rescale.new_size.y, true, true, offset_rect, hand_over))
			{
				return false;
			}
			if (hand_over)
			{
				// The source keeps sampling the old picture, which is now its own.
				if (OwnsTexture(src) && src->m_texture && src->m_texture != old)
				{
					// A different texture that the source owns itself is released first, or the
					// assignment below would lose the last use made of it here.
					m_target_bytes -= TextureBytes(src->m_texture);
					g_gs_device->Recycle(src->m_texture);
				}
				src->m_texture = old;
				src->m_samples_target_texture = false;
				src->m_shared_texture = false;
			}
		}
	}
	// The target now stands for the draw's layout.
	if (shuffle_32)
	{
		if (dst->m_TEX0.PSM == PSMT8H)
		{
			dst->m_TEX0.PSM = PSMCT32;
			// With the layout widened to PSMCT32, the colour is marked as missing so that the RGB
			// step of ProcessTargetAfterLookup can supply it.
			dst->m_rgb_valid = false;
		}
	}
	else
	{
		if (D.isDepth != P.isDepth || dst->m_TEX0.TBW != TEX0.TBW)
			dst->m_32bit_format = P.bitsPerPixel != 16;
		dst->m_TEX0.TBW = TEX0.TBW;
		dst->m_TEX0.PSM = TEX0.PSM;
	}
	return true;
}

// Looks for the cheapest way to get the colour: nothing to do, then a target of the other type at
// the same base, then GS memory. A false return means a texture could not be made. True does not
// promise valid RGB; if the draw writes no colour the flag may stay false.
bool GSTextureCache::FillKeptRGB(Target* dst, const GIFRegTEX0& TEX0, const GSVector2i& size, bool used, u32 fbmask,
	bool is_frame, bool preload, bool keep, const GSVector4i& draw_rect, Source* src, Target* ds)
{
	const GSLocalMemory::GSPsmEntry& P = Psm(static_cast<u32>(TEX0.PSM));
	// One dirty rectangle that covers the valid area in all three colour channels will bring the
	// RGB in when it is uploaded, so copying it from elsewhere would be wasted.
	const bool dirty_rgb_whole = dst->m_dirty_rects.size() == 1 &&
		(dst->m_dirty_rects[0].channels & RGB_CHANNELS) == RGB_CHANNELS &&
		dst->m_dirty_rects[0].rect.rcontains(dst->m_valid_rect);
	const bool dirty_drawn =
		dst->m_dirty_rects.size() == 1 && dst->m_dst_matched && dst->m_dirty_rects[0].rect.rcontains(dst->m_drawn_since_readback);
	const bool rgb_masked = (fbmask & 0xFFFFFF) == 0xFFFFFF && P.transferBitsPerPixel > 23;
	// Bits set in fbmask are protected from the draw, so these are the colour bits it can change.
	const u32 written = P.frameMask & ~fbmask & 0xFFFFFF;
	bool done = dirty_rgb_whole || dirty_drawn || rgb_masked;
	if (!done && !is_frame)
	{
		// The two target types are 0 and 1, so this gives the other list.
		const int other = 1 - dst->m_type;
		Target* o = nullptr;
		for (u16 i = m_targets[other].Front(); i != 0; i = m_targets[other].Next(i))
		{
			Target* t = m_targets[other].Get(i);
			if (t->m_TEX0.TBP0 == dst->m_TEX0.TBP0 && t->m_rgb_valid)
			{
				o = t;
				break;
			}
		}
		if (o)
		{
			// The width and valid area come from the target that holds the colour, and the end
			// block follows from them. This is settled before the copy, which relies on the valid
			// area and size.
			dst->m_TEX0.TBW = o->m_TEX0.TBW;
			dst->m_valid_rect = o->m_valid_rect;
			dst->m_last_block = GSLocalMemory::GetEndBlockAddress(static_cast<u32>(dst->m_TEX0.TBP0),
				static_cast<u32>(dst->m_TEX0.TBW), static_cast<u32>(dst->m_TEX0.PSM), dst->m_valid_rect);
			if (dst->m_type == DepthTarget)
			{
				if (written != 0)
					o->m_rgb_valid = false;
				// Uploads pending for this target go in first, so the picture copied over next is
				// not overwritten by older data from GS memory.
				dst->Update(false);
				if (!dst->ResizeTexture(o->m_unscaled_size.x, o->m_unscaled_size.y, true, false, GSVector4i::zero(), false))
					return false;
				g_gs_device->StretchRectAuto(o->m_texture, GSVector4(0.0f, 0.0f, 1.0f, 1.0f), dst->m_texture,
					GSVector4(0.0f, 0.0f, static_cast<float>(dst->m_unscaled_size.x) * dst->m_scale,
						static_cast<float>(dst->m_unscaled_size.y) * dst->m_scale),
					Filter::Nearest, 32, Psm(static_cast<u32>(dst->m_TEX0.PSM)).transferBitsPerPixel);
				o->m_rgb_valid = !used;
				o->m_dst_matched = true;
				dst->m_rgb_valid = true;
				dst->m_32bit_format = o->m_32bit_format;
				done = true;
			}
			else
			{
				// Once the draw writes colour here, the depth target's version is out of date; if
				// it writes none, both remain good.
				o->m_rgb_valid = written == 0;
				dst->m_dst_matched = true;
				if (!CopyRGBFromDepthToColor(dst, o))
					return false;
				done = dst->m_rgb_valid;
			}
		}
	}
	if (!done && written != 0)
	{
		// Partial preload: the colour from GS memory under the alpha the target has.
		GSTexture* old = dst->m_texture;
		GSTexture* fresh = g_gs_device->CreateCompatible(old, true, true);
		if (!fresh)
			return false;
		m_target_bytes += TextureBytes(fresh);
		m_target_bytes -= TextureBytes(old);
		// PreloadTarget works on dst, so the new texture is put in place first. The old one is
		// held back until its alpha has been drawn over the preloaded colour, and is recycled
		// after that.
		dst->m_texture = fresh;
		PreloadTarget(
			TEX0, size, GSVector2i(dst->m_valid_rect.z, dst->m_valid_rect.w), is_frame, preload, keep, draw_rect, dst, src, ds);
		g_gs_device->StretchRectAutoMask(old, GSVector4(0.0f, 0.0f, 1.0f, 1.0f), fresh,
			GSVector4(0.0f, 0.0f, static_cast<float>(fresh->GetWidth()), static_cast<float>(fresh->GetHeight())), false, false,
			false, true, 32, 32);
		g_gs_device->Recycle(old);
		dst->m_rgb_valid = true;
	}
	return true;
}

void GSTextureCache::DiscardOverwrittenTarget(const RescaleHelper& rescale, Target* dst, const GIFRegTEX0& TEX0, u32 fbmask)
{
	// The draw leaves some or all alpha bits alone and the target has real alpha, so the texture
	// must survive even though the draw covers it.
	if ((dst->m_alpha_low_valid || dst->m_alpha_high_valid) && ((fbmask >> 24) != 0 || Is24Bit(static_cast<u32>(TEX0.PSM))))
	{
		auto& l = dst->m_dirty_rects;
		// Drops the rectangles that carry no alpha. One with both RGB and alpha stays as it is,
		// because its alpha still has to be uploaded.
		l.erase(std::remove_if(l.begin(), l.end(), [](const GSDirtyRect& d) { return !(d.channels & ALPHA_CHANNEL); }), l.end());
		return;
	}
	// The draw replaces what these rectangles would have uploaded, so uploading them first would
	// be wasted work.
	if (!dst->m_dirty_rects.empty() && dst->m_TEX0.TBP0 == TEX0.TBP0)
		dst->m_dirty_rects.clear();
	if (rescale.scale > 1.0f && GSConfig.UserHacks_HalfPixelOffset <= 3)
	{
		if (dst->m_type == DepthTarget)
			g_gs_device->ClearDepth(dst->m_texture, 0.0f);
		else
			g_gs_device->ClearRenderTarget(dst->m_texture, 0);
	}
	else
	{
		g_gs_device->InvalidateRenderTarget(dst->m_texture);
	}
}

// Returns the same target, or null when a texture could not be made. The order matters: the scale
// is settled first because later steps size their textures by it, and the pixel size comes before
// the coverage test because it can change the valid area.
GSTextureCache::Target* GSTextureCache::ProcessTargetAfterLookup(RescaleHelper& rescale, Target* dst, GIFRegTEX0 TEX0,
	const GSVector2i& size, int type, bool used, u32 fbmask, bool is_frame, bool preload, bool keep_rgb, bool keep_alpha,
	GSVector4i draw_rect, bool is_shuffle, bool, bool preserve_scale, Source* src, Target* ds, int)
{
	const u32 psm = static_cast<u32>(TEX0.PSM);
	const GSLocalMemory::GSPsmEntry& P = Psm(psm);

	// 1. The scale the draw wants.
	if (!RescaleTargetForDraw(rescale, dst, TEX0, type, is_shuffle, preserve_scale, src))
		return nullptr;

	const GSLocalMemory::GSPsmEntry& D = Psm(static_cast<u32>(dst->m_TEX0.PSM));
	if (type == DepthTarget && dst->m_type == DepthTarget && D.transferBitsPerPixel == 32 && P.transferBitsPerPixel == 24 &&
		dst->m_alpha_max >= 1)
	{
		// 2. A 32-bit depth buffer read as 24-bit: the top byte goes.
		if (!DropDepthTopByte(rescale, dst))
			return nullptr;
	}
	else if ((type == DepthTarget || (type == ColorTarget && used)) && std::abs(D.bitsPerPixel - P.bitsPerPixel) == 16)
	{
		// 3. The same memory as 16-bit pixels where it held 32-bit ones, or the other way round: a
		// 16-bit row holds twice the pixels of a 32-bit one in the same bytes. 4. The target then
		// stands for the draw's layout.
		if (!ReinterpretTargetPixelSize(rescale, dst, TEX0, is_shuffle, src))
			return nullptr;
	}

	// 5.
	const bool keep = keep_rgb || keep_alpha;
	// Tested against the valid area after a possible pixel size change: a draw of 224 rows covers
	// a 224-row target, but not the same target once it counts 448 rows.
	const bool covered = draw_rect.rcontains(dst->m_valid_rect);
	if (keep || !covered)
	{
		// 6. RGB the draw keeps but the target does not have.
		if (!dst->m_rgb_valid && !FillKeptRGB(dst, TEX0, size, used, fbmask, is_frame, preload, keep, draw_rect, src, ds))
			return nullptr;
		return dst;
	}

	// 7. The draw overwrites everything the target holds.
	DiscardOverwrittenTarget(rescale, dst, TEX0, fbmask);
	return dst;
}

// Returns null for an empty size or when the texture cannot be made. Otherwise the target starts
// cleared, and the rest of the method decides which of its channels can be relied on.
GSTextureCache::Target* GSTextureCache::CreateTarget(GIFRegTEX0 TEX0, const GSVector2i& size, const GSVector2i& valid_size,
	float scale, int type, bool used, u32 fbmask, bool is_frame, bool preload, bool preserve_target, GSVector4i draw_rect,
	Source* src, Target* ds)
{
	if (size.x <= 0 || size.y <= 0)
		return nullptr;
	Target* dst = Target::Create(TEX0, size.x, size.y, scale, type, true);
	if (!dst)
		return nullptr;
	const bool preloaded = PreloadTarget(TEX0, size, valid_size, is_frame, preload, preserve_target, draw_rect, dst, src, ds);
	dst->m_frame_buffer = is_frame;
	dst->m_used_by_draw |= used;

	const u32 psm = static_cast<u32>(TEX0.PSM);
	const GSLocalMemory::GSPsmEntry& P = Psm(psm);
	if (!is_frame)
	{
		// For a target that is not a frame, the bits the draw can write show which channels will
		// hold real data.
		const u32 written = P.frameMask & ~fbmask;
		// RGB counts as real for depth layouts, when the draw writes any colour bit, or when GS
		// memory has colour waiting to be uploaded.
		const bool rgb =
			P.isDepth || (written & 0xFFFFFF) != 0 ? true : (dst->m_dirty_rects.GetDirtyChannels() & RGB_CHANNELS) != 0;
		dst->m_rgb_valid |= rgb;
		const int other = 1 - type;
		for (u16 i = m_targets[other].Front(); i != 0; i = m_targets[other].Next(i))
		{
			Target* o = m_targets[other].Get(i);
			if (o->m_TEX0.TBP0 != TEX0.TBP0 || Psm(static_cast<u32>(o->m_TEX0.PSM)).bitsPerPixel != P.bitsPerPixel)
				continue;
			// The first target of the other type with the same base and pixel size is marked as
			// matched if it lacks the colour this one has; the search then stops.
			if (!o->m_rgb_valid && rgb)
				o->m_dst_matched = true;
			break;
		}

		const bool is24 = P.transferBitsPerPixel == 24;
		// The draw supplies no alpha here, so alpha can be real only if it comes from GS memory.
		if ((written & 0xFF000000u) == 0 || is24)
		{
			if ((dst->m_dirty_rects.GetDirtyChannels() & ALPHA_CHANNEL) && !is24)
			{
				if (preloaded || !preload)
				{
					dst->m_alpha_high_valid = true;
					dst->m_alpha_low_valid = true;
				}
				else if (g_gs_renderer)
				{
					// Alpha that arrived with a recent upload of this buffer is real data.
					const u32 end = GSLocalMemory::GetUnwrappedEndBlockAddress(
						static_cast<u32>(TEX0.TBP0), static_cast<u32>(TEX0.TBW), psm, GSVector4i(0, 0, size.x, size.y));
					const auto& queue = g_gs_renderer->GetUploadQueue();
					// Walks from the newest upload back and gives up at one that is more than 100
					// draws old: an entry from draw 500 is still considered at draw 600, but not
					// at 601.
					for (auto it = queue.rbegin(); it != queue.rend(); ++it)
					{
						if (it->draw + 101 <= GSState::s_n)
							break;
						GIFRegBITBLTBUF blit;
						static_assert(sizeof(blit) == sizeof(it->blit));
						std::memcpy(&blit, &it->blit, sizeof(blit));
						const u32 dpsm = static_cast<u32>(blit.DPSM);
						if (blit.DBP != TEX0.TBP0 || !GSUtil::HasCompatibleBits(dpsm, psm))
							continue;
						const bool same_width = blit.DBW == TEX0.TBW;
						// An upload with another buffer width still counts if it reaches the end
						// of this target and fills whole rows: a DBW of 10 means 640 pixels, so
						// its rectangle must end at x = 640.
						const bool reaches = GSLocalMemory::GetUnwrappedEndBlockAddress(
												 static_cast<u32>(blit.DBP), static_cast<u32>(blit.DBW), dpsm, it->rect) >= end &&
							static_cast<int>(blit.DBW) * 64 == it->rect.z;
						if (!same_width && !reaches)
							continue;
						// An upload in layout 0x24 marks just the low half of alpha, one in 0x2c
						// just the high half, and the others mark both.
						if (dpsm != 0x24)
							dst->m_alpha_high_valid = true;
						if (dpsm != 0x2c)
							dst->m_alpha_low_valid = true;
						break;
					}
				}
			}
		}
		else if (!is24)
		{
			// The two flags stand for the upper and lower four bits of alpha. With written at
			// 0xF0000000 a 32-bit target gets the high flag alone, while a 16-bit one gets both,
			// since its single alpha bit cannot be split.
			const bool high = (written & 0xF0000000u) != 0;
			dst->m_alpha_high_valid |= high;
			dst->m_alpha_low_valid |= P.transferBitsPerPixel == 16 ? high : (written & 0x0F000000u) != 0;
		}
		// The preloaded areas are already in the texture, so their rectangles must not trigger
		// another upload.
		if (preloaded)
			dst->m_dirty_rects.clear();
	}

	dst->m_readbacks_since_draw = 0;
	dst->m_last_draw_number = GSState::s_n + 1;
	// With no upload waiting, a colour target with alpha starts out flagged as doubled. An
	// untouched cleared texture holds alpha 0, which is the same value plain or doubled, so no
	// pixels need converting.
	if (dst->m_dirty_rects.empty() && !P.isDepth && (GSUtil::GetChannelMask(psm) & ALPHA_CHANNEL))
	{
		dst->m_last_draw_number = GSState::s_n;
		dst->m_alpha_scaled = true;
	}
	CombineAlignedInsideTargets(dst, src);
	return dst;
}
