#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include "common/Console.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/GSUtil.h"
#include "wexlo/GS/GSVertex.h"
#include "wexlo/GS/Renderers/HW/GSTextureReplacements.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace
{
	bool s_nativeres = false;

	constexpr u64 HASH_CACHE_LIMIT = 1024ull * 1024ull * 1024ull;

	GIFRegBITBLTBUF BlitOf(u64 bits)
	{
		GIFRegBITBLTBUF b;
		static_assert(sizeof(b) == sizeof(bits));
		std::memcpy(&b, &bits, sizeof(b));
		return b;
	}

	template <class F>
	F Select(std::span<const GSHwHack::Entry<F>> table, s16 id)
	{
		// Read as unsigned, so that -1 ("none") lies beyond every table.
		const u16 index = static_cast<u16>(id);
		return index < table.size() ? table[index].function : nullptr;
	}
} // namespace

void* GSRendererHW::operator new(std::size_t size)
{
	const std::size_t rounded = (size + 31) & ~static_cast<std::size_t>(31);
	if (void* p = std::aligned_alloc(32, rounded))
		return p;
	throw std::bad_alloc();
}

void GSRendererHW::operator delete(void* ptr)
{
	std::free(ptr);
}

GSRendererHW::GSRendererHW()
	: GSRendererHW(std::make_unique<GSTextureCache>())
{
}

GSRendererHW::GSRendererHW(std::unique_ptr<GSTextureCache> cache)
{
	static_assert(std::is_trivially_copyable_v<GSHWDrawConfig>);
	std::memset(static_cast<void*>(&m_conf), 0, sizeof(m_conf));
	ApplyDerivedSettings();
	isa_native::GSRendererHWPopulateFunctions(*this);
	// The new cache is in place before the old one goes, so that nothing ever sees none.
	std::unique_ptr<GSTextureCache> old = std::move(g_texture_cache);
	g_texture_cache = std::move(cache);
	g_texture_cache->SetDrawRecord(&m_conf);
	g_texture_cache->SetTargetRemovalHook([this](const GSTextureCache::Target* t) { TargetRemoving(t); });
	// The old cache's hook names whichever renderer made it, which may be gone.
	if (old)
		old->SetTargetRemovalHook(nullptr);
	old.reset();
	// The GS front, below this library, reaches the replacement module through these.
	GSTextureReplacementHooks hooks;
	hooks.game_changed = &GSTextureReplacements::GameChanged;
	hooks.update_config = &GSTextureReplacements::UpdateConfig;
	hooks.shutdown = &GSTextureReplacements::Shutdown;
	GSSetTextureReplacementHooks(hooks);
	GSTextureReplacements::Initialize();
	if (m_drawlist.capacity() < 2048)
		m_drawlist.reserve(2048);
}

GSRendererHW::~GSRendererHW()
{
	// The front stops the replacement worker before it closes or replaces a renderer; a renderer
	// destroyed otherwise still takes the worker and its images with it, before the cache they feed.
	GSTextureReplacements::Shutdown();
	// Nothing is drawn while the renderer goes.
	DropHeldChannelShuffle();
	if (g_texture_cache)
		g_texture_cache->SetTargetRemovalHook(nullptr);
	g_texture_cache.reset();
}

void GSRendererHW::ApplyDerivedSettings()
{
	m_mipmap = GSConfig.hw_mipmap;
	m_tc_offset_x = static_cast<float>(std::max(GSConfig.UserHacks_TCOffsetX, 0)) / -1000.0f;
	m_tc_offset_y = static_cast<float>(std::max(GSConfig.UserHacks_TCOffsetY, 0)) / -1000.0f;
	m_tc_offset_active = std::min(m_tc_offset_x, m_tc_offset_y) < 0.0f;
}

void GSRendererHW::Destroy()
{
	DropHeldChannelShuffle();
	g_texture_cache->RemoveAll(true, true, true);
	GSRenderer::Destroy();
}

void GSRendererHW::Reset(bool hardware_reset)
{
	// A soft reset keeps GS memory, so what only the GPU holds is written back first.
	if (!hardware_reset)
		g_texture_cache->ReadbackAll();
	DropHeldChannelShuffle();
	g_texture_cache->RemoveAll(true, true, true);
	g_texture_cache->SetDisplayFromMemory(false);
	GSRenderer::Reset(hardware_reset);
}

void GSRendererHW::DropHeldChannelShuffle()
{
	// The held record names a target the cache is about to drop and copies the device owns.
	m_channel_shuffle_target = nullptr;
	m_channel_shuffle_width = 0;
	m_channel_shuffle_temp_ds.reset();
	m_channel_shuffle_temp_src.reset();
}

void GSRendererHW::UpdateSettings(const WexloConfig::GSOptions& old_config)
{
	GSRenderer::UpdateSettings(old_config);
	ApplyDerivedSettings();
}

void GSRendererHW::UpdateRenderFixes()
{
	GSRenderer::UpdateRenderFixes();
	const bool native = GSConfig.upscale_multiplier == 1.0f;
	m_native_resolution = native;
	s_nativeres = native;
	m_skip_count_fix = nullptr;
	m_before_draw_fix = nullptr;
	m_move_handler_fix = nullptr;
	if (GSConfig.UserHacks_DisableRenderFixes)
		return;
	m_skip_count_fix = Select(GSHwHack::s_get_skip_count_functions, GSConfig.GetSkipCountFunctionId);
	m_before_draw_fix = Select(GSHwHack::s_before_draw_functions, GSConfig.BeforeDrawFunctionId);
	m_move_handler_fix = Select(GSHwHack::s_move_handler_functions, GSConfig.MoveHandlerFunctionId);
}

void GSRendererHW::PurgeTextureCache(bool sources, bool targets, bool hash_cache)
{
	g_texture_cache->RemoveAll(sources, targets, hash_cache);
}

void GSRendererHW::ReadbackTextureCache()
{
	g_texture_cache->ReadbackAll();
}

void GSRendererHW::LocalMemoryRestored()
{
	g_texture_cache->SetDisplayFromMemory(true);
}

GSTexture* GSRendererHW::LookupPaletteSource(u32 CBP, u32 CPSM, u32 CBW, GSVector2i& offset, float* scale, const GSVector2i& size)
{
	return g_texture_cache->LookupPaletteSource(CBP, CPSM, CBW, offset, scale, size);
}

std::optional<GSRenderer::TextureCacheMemory> GSRendererHW::GetTextureCacheMemory() const
{
	if (!g_texture_cache)
		return std::nullopt;
	return TextureCacheMemory{g_texture_cache->GetTargetMemoryUsage(), g_texture_cache->GetSourceMemoryUsage(),
		g_texture_cache->GetHashCacheMemoryUsage()};
}

bool GSRendererHW::IsBadFrame()
{
	if (m_skip_count_fix && !m_skip_count_fix(*this, m_skip_draws))
		return false;

	const GSDrawingContext& ctx = *m_active_context;
	if (m_skip_draws == 0 && GSConfig.UserHacks_SkipDraw_End >= 1)
	{
		if (!m_active_prim->TME)
			return false;
		// Draws that read depth or their own frame buffer are the ones the window is armed on.
		const u32 tpsm = static_cast<u32>(ctx.TEX0.PSM);
		const u32 fpsm = static_cast<u32>(ctx.FRAME.PSM);
		if (GSLocalMemory::m_psm[tpsm].isDepth ||
			GSUtil::HasSharedBits(static_cast<u32>(ctx.FRAME.FBP) << 5, fpsm, static_cast<u32>(ctx.TEX0.TBP0), tpsm))
		{
			m_skip_start = GSConfig.UserHacks_SkipDraw_Start;
			m_skip_draws = GSConfig.UserHacks_SkipDraw_End;
		}
	}

	if (m_skip_draws >= 1)
	{
		m_skip_draws--;
		if (m_skip_start < 2)
			return true;
		m_skip_start--;
	}
	return false;
}

void GSRendererHW::TrimUploadLog()
{
	if (s_last_transfer_draw_n + 4 < s_n)
	{
		m_upload_queue.clear();
		return;
	}
	for (size_t i = m_upload_queue.size(); i-- > 0;)
	{
		if (m_upload_queue[i].draw + 50 < s_n)
		{
			m_upload_queue.erase(m_upload_queue.begin(), m_upload_queue.begin() + static_cast<std::ptrdiff_t>(i));
			break;
		}
	}
}

void GSRendererHW::VSync(u32 field, bool registers_written, bool idle_frame)
{
	if (GSConfig.LoadTextureReplacements)
		GSTextureReplacements::ProcessAsyncLoadedTextures();
	if (!idle_frame)
	{
		TrimUploadLog();
		g_texture_cache->IncAge();
	}

	if (g_texture_cache->GetHashCacheMemoryUsage() > HASH_CACHE_LIMIT)
	{
		Host::AddKeyedOSDMessage("HashCacheOverflow",
			fmt::format(fmt::runtime(Host::TranslateToString("GS", "Hash cache has used {:.2f} MB of VRAM, disabling.")),
				static_cast<double>(g_texture_cache->GetHashCacheMemoryUsage()) / 1048576.0),
			15.0f);
		g_texture_cache->RemoveAll(true, false, true);
		g_gs_device->PurgePool();
		// Preloading without the hash cache keeps the cache from filling again.
		GSConfig.texture_preloading = 1;
	}

	m_skip_draws = 0;
	m_skip_start = 0;
	GSRenderer::VSync(field, registers_written, idle_frame);
}

void GSRendererHW::DumpOutput(GSTexture* t, int circuit, u32 tbp, u32 psm)
{
	if (!GSConfig.SaveFrame || !GSConfig.ShouldDump(s_n, static_cast<int>(g_perfmon.GetFrame())))
		return;
	t->Save(GetDrawDumpPath("%05lld_f%05lld_fr%d_%05x_%s.bmp", static_cast<long long>(s_n),
		static_cast<long long>(g_perfmon.GetFrame()), circuit, tbp, GSUtil::GetPSMName(static_cast<int>(psm))));
}

GSTexture* GSRendererHW::GetOutput(int i, float& scale, int& y_offset)
{
	const int index = i >= 0 ? i : 1;
	const GSPCRTCDisplay& display = m_pcrtc.display[index];
	const GSVector2i size = m_pcrtc.GetFramebufferSize(i);
	if (display.framebufferRect.rempty() || display.fbw == 0 || size.x < 0 || size.y < 0)
		return nullptr;

	m_pcrtc.RemoveFramebufferOffset(i);
	GIFRegTEX0 TEX0 = {};
	TEX0.TBP0 = static_cast<u32>(display.fbp) << 5;
	TEX0.TBW = static_cast<u32>(display.fbw);
	TEX0.PSM = static_cast<u32>(display.psm);

	GSTextureCache::Target* rt = g_texture_cache->LookupDisplayTarget(TEX0, size, GetTextureScaleFactor(), false);
	if (!rt)
		return nullptr;

	// A frame buffer that starts below a target which wraps past the end of memory lies in the
	// target's wrapped part.
	int start = static_cast<int>(TEX0.TBP0);
	const int base = static_cast<int>(rt->m_TEX0.TBP0);
	const int end = static_cast<int>(rt->m_last_block) + (static_cast<int>(rt->m_last_block) < base ? 0x4000 : 0);
	if (start < base && end > 0x4000)
		start += 0x4000;

	rt->Update(false);
	// The merge weighs the circuit by its alpha as the GS holds it, not in the doubled form blending keeps.
	rt->UnscaleRTAlpha();
	scale = rt->m_scale;
	if (start - base >= 1 && display.fbw != 0)
		y_offset = GSLocalMemory::m_psm[TEX0.PSM].pageSize.y * ((start - base) / 32 / display.fbw);

	DumpOutput(rt->m_texture, i, static_cast<u32>(TEX0.TBP0), static_cast<u32>(TEX0.PSM));
	return rt->m_texture;
}

GSTexture* GSRendererHW::GetFeedbackOutput(float& scale)
{
	GSRegEXTBUF EXTBUF;
	static_assert(sizeof(EXTBUF) == sizeof(m_priv_regs->EXTBUF));
	std::memcpy(&EXTBUF, &m_priv_regs->EXTBUF, sizeof(EXTBUF));
	const int circuit = static_cast<int>(EXTBUF.FBIN) & 1;
	const GSVector2i size = m_pcrtc.GetFramebufferSize(circuit);

	GIFRegTEX0 TEX0 = {};
	TEX0.TBP0 = static_cast<u32>(EXTBUF.EXBP);
	TEX0.TBW = static_cast<u32>(EXTBUF.EXBW);
	TEX0.PSM = static_cast<u32>(m_pcrtc.display[circuit].psm);

	GSTextureCache::Target* rt = g_texture_cache->LookupDisplayTarget(TEX0, size, GetTextureScaleFactor(), true);
	if (!rt)
		return nullptr;
	rt->Update(false);
	scale = rt->m_scale;
	DumpOutput(rt->m_texture, 3, static_cast<u32>(TEX0.TBP0), static_cast<u32>(TEX0.PSM));
	return rt->m_texture;
}

void GSRendererHW::InvalidateVideoMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r)
{
	const GSOffset off = GSLocalMemory::GetOffset(
		static_cast<u32>(BITBLTBUF.DBP), static_cast<u32>(BITBLTBUF.DBW), static_cast<u32>(BITBLTBUF.DPSM));
	// GS coordinates wrap at 2048. Each axis that goes past it splits in a clamped and a wrapped
	// range, and every combination of the two is written.
	const bool wrap_x = r.z > 2048;
	const bool wrap_y = r.w > 2048;
	if (!wrap_x && !wrap_y)
	{
		g_texture_cache->InvalidateVideoMem(off, r, true);
		return;
	}
	const int cx1 = std::min(r.z, 2048), cy1 = std::min(r.w, 2048);
	g_texture_cache->InvalidateVideoMem(off, GSVector4i(r.x, r.y, cx1, cy1), true);
	if (wrap_x)
		g_texture_cache->InvalidateVideoMem(off, GSVector4i(0, r.y, r.z - 2048, cy1), true);
	if (wrap_y)
		g_texture_cache->InvalidateVideoMem(off, GSVector4i(r.x, 0, cx1, r.w - 2048), true);
	if (wrap_x && wrap_y)
		g_texture_cache->InvalidateVideoMem(off, GSVector4i(0, 0, r.z - 2048, r.w - 2048), true);
}

void GSRendererHW::InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r, bool clut)
{
	const GSOffset off = GSLocalMemory::GetOffset(
		static_cast<u32>(BITBLTBUF.SBP), static_cast<u32>(BITBLTBUF.SBW), static_cast<u32>(BITBLTBUF.SPSM));
	if (clut)
	{
		// A palette the GPU drew is read back before the CLUT loads it, unless the GPU palette is
		// taken from the target itself or read-back is off. Palettes reload often: the lists are
		// walked for the read only when something was drawn over the palette's pages since.
		if (GSConfig.UserHacks_GPUTargetCLUTMode == 0 && GSConfig.HWDownloadMode < 2 &&
			g_texture_cache->DrawnOverSinceReadback(off, r))
			g_texture_cache->InvalidateLocalMem(off, r, false);
		return;
	}
	// Data this very draw uploaded is in GS memory already; only the GPU copies over it are stale.
	for (auto it = m_upload_queue.rbegin(); it != m_upload_queue.rend(); ++it)
	{
		const GIFRegBITBLTBUF up = BlitOf(it->blit);
		if (it->draw == s_n && up.DBP == BITBLTBUF.SBP && up.DPSM == BITBLTBUF.SPSM && it->rect.eq(r))
		{
			g_texture_cache->InvalidateVideoMem(off, r, true);
			return;
		}
	}
	const bool same_buffer = BITBLTBUF.SBP == BITBLTBUF.DBP && m_live_env.TRXDIR.XDIR == 2;
	g_texture_cache->InvalidateLocalMem(off, r, same_buffer);
}

void GSRendererHW::Move()
{
	if (m_move_handler_fix && m_move_handler_fix(*this))
		return;
	if (m_live_env.TRXDIR.XDIR == 3)
		return;
	const GIFRegBITBLTBUF& b = m_live_env.BITBLTBUF;
	const GIFRegTRXPOS& p = m_live_env.TRXPOS;
	const GIFRegTRXREG& s = m_live_env.TRXREG;
	if (g_texture_cache->Move(static_cast<u32>(b.SBP), static_cast<u32>(b.SBW), static_cast<u32>(b.SPSM),
			static_cast<int>(p.SSAX), static_cast<int>(p.SSAY), static_cast<u32>(b.DBP), static_cast<u32>(b.DBW),
			static_cast<u32>(b.DPSM), static_cast<int>(p.DSAX), static_cast<int>(p.DSAY), static_cast<int>(s.RRW),
			static_cast<int>(s.RRH)))
		m_live_env.TRXDIR.XDIR = 3;
	else
		GSState::Move();
}

// ---- the renderer's own full-rectangle passes ----

namespace
{
	// One quad over the pass's rectangle, shared by every high-level pass: (x0, y0), (x1, y0), (x0, y1),
	// (x1, y1).
	GSVertex s_hle_quad[4];
	constexpr u16 s_hle_indices[6] = {0, 1, 2, 2, 1, 3};
} // namespace

GSHWDrawConfig& GSRendererHW::BeginHLEHardwareDraw(
	GSTexture* rt, GSTexture* ds, float rt_scale, GSTexture* tex, float tex_scale, const GSVector4i& unscaled_rect)
{
	// Everything before the pixel constants is the draw's own; the constants are the caller's.
	const size_t per_draw = static_cast<size_t>(reinterpret_cast<u8*>(&m_conf.cb_ps) - reinterpret_cast<u8*>(&m_conf));
	std::memset(static_cast<void*>(&m_conf), 0, per_draw);

	const u16 x0 = static_cast<u16>(unscaled_rect.x * 16), x1 = static_cast<u16>(unscaled_rect.z * 16);
	const u16 y0 = static_cast<u16>(unscaled_rect.y * 16), y1 = static_cast<u16>(unscaled_rect.w * 16);
	const u16 xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
	for (int i = 0; i < 4; i++)
	{
		std::memset(static_cast<void*>(&s_hle_quad[i]), 0, sizeof(GSVertex));
		s_hle_quad[i].XYZ.X = xs[i];
		s_hle_quad[i].XYZ.Y = ys[i];
		s_hle_quad[i].UV.U = xs[i];
		s_hle_quad[i].UV.V = ys[i];
	}

	m_conf.render_target = rt;
	m_conf.depth_stencil = ds;
	m_conf.texture = tex;
	m_conf.palette = nullptr;
	m_conf.vertices = s_hle_quad;
	m_conf.vertex_count = 4;
	m_conf.indices = s_hle_indices;
	m_conf.index_count = 6;
	m_conf.indices_per_primitive = 3;
	m_conf.draw_list = nullptr;
	GSTexture* target = rt ? rt : ds;
	const GSVector2i tsize = target ? target->GetSize() : GSVector2i(1, 1);
	m_conf.scissor = GSVector4i(0, 0, tsize.x, tsize.y);
	m_conf.drawarea = m_conf.scissor;
	m_conf.topology = GSHWDrawConfig::Topology::Triangle;
	m_conf.blend = GSHWDrawConfig::BlendState();
	m_conf.colormask.key = 0xF;
	m_conf.depth.key = 0;
	m_conf.depth.ztst = 1; // always, without writing
	m_conf.require_one_barrier = false;
	m_conf.require_full_barrier = false;
	m_conf.destination_alpha = GSHWDrawConfig::DestinationAlphaMode::Off;
	m_conf.line_expand = false;
	m_conf.alpha_second_pass = {};

	m_conf.vs = {};
	m_conf.vs.fst = 1;
	m_conf.vs.iip = 1;
	m_conf.vs.tme = tex != nullptr;
	m_conf.ps = {};
	m_conf.ps.iip = 1;
	m_conf.ps.fst = 1;
	m_conf.ps.tfx = tex ? 1 : 4;

	if (tex)
	{
		const GSVector2 unscaled =
			GSVector2(static_cast<float>(tex->GetWidth()), static_cast<float>(tex->GetHeight())) / GSVector2(tex_scale);
		m_conf.cb_ps.WH =
			GSVector4(unscaled.x, unscaled.y, static_cast<float>(tex->GetWidth()), static_cast<float>(tex->GetHeight()));
		m_conf.cb_ps.STScale = GSVector2(1.0f, 1.0f);
		m_conf.cb_vs.texture_scale = GSVector2(1.0f / 16.0f) / unscaled;
	}
	const GSVector2 ts(static_cast<float>(tsize.x), static_cast<float>(tsize.y));
	m_conf.cb_vs.vertex_scale = GSVector2(2.0f * rt_scale) / (GSVector2(16.0f) * ts);
	m_conf.cb_vs.vertex_offset = GSVector2(1.0f) - GSVector2(1.0f) / ts;
	return m_conf;
}

void GSRendererHW::EndHLEHardwareDraw(bool force_copy_on_hazard)
{
	GSTexture* copy = nullptr;
	const GSDeviceFeatures& features = g_gs_device->Features();
	const auto make_copy = [&](GSTexture* from)
	{
		copy = g_gs_device->CreateTexture(from->GetWidth(), from->GetHeight(), 1, from->GetFormat(), true);
		if (!copy)
		{
			Console.Error("HW: Texture allocation failure in EndHLEHardwareDraw()");
			return false;
		}
		const GSVector4i area = m_conf.drawarea.rintersect(GSVector4i(0, 0, from->GetWidth(), from->GetHeight()));
		if (!area.rempty())
			g_gs_device->CopyRect(from, copy, area, static_cast<u32>(area.x), static_cast<u32>(area.y));
		m_conf.texture = copy;
		return true;
	};
	if (m_conf.texture && m_conf.texture == m_conf.render_target)
	{
		if (force_copy_on_hazard)
		{
			if (!make_copy(m_conf.texture))
				return;
		}
		else
		{
			// The pass reads the pixels it writes: the target is the texture, through the frame buffer.
			m_conf.texture = nullptr;
			m_conf.ps.tex_is_fb = 1;
			m_conf.require_one_barrier = !features.framebuffer_fetch;
		}
	}
	else if (m_conf.texture && m_conf.texture == m_conf.depth_stencil)
	{
		if (force_copy_on_hazard || m_conf.depth.zwe || !features.sample_bound_depth)
			if (!make_copy(m_conf.texture))
				return;
	}
	m_conf.ps.no_color = m_conf.render_target == nullptr;
	const auto dual_source = [](u32 factor)
	{
		// The blend factors that read the second colour output (source 1 colour and alpha, and their inverses).
		return factor == 4 || factor == 5 || factor == 10 || factor == 11;
	};
	const GSHWDrawConfig::BlendState& b = m_conf.blend;
	m_conf.ps.no_color1 = !(m_conf.render_target && b.enable &&
		(dual_source(b.src_factor) || dual_source(b.dst_factor) || dual_source(b.src_factor_alpha) ||
			dual_source(b.dst_factor_alpha)));
	g_gs_device->RenderHW(m_conf);
	if (copy)
		g_gs_device->Recycle(copy);
}

bool GSRendererHW::IsCoverageAlphaSupported()
{
	if (!IsCoverageAlpha())
		return false;
	const GSDrawingContext& ctx = *m_active_context;
	if (ctx.TEST.ATE && ctx.TEST.ATST == 0 && ctx.TEST.AFAIL == 2)
		return false;
	const u32 fpsm = static_cast<u32>(ctx.FRAME.PSM);
	const u32 fmask = GSLocalMemory::m_psm[fpsm & 63].frameMask;
	const u32 written = fmask & ~static_cast<u32>(ctx.FRAME.FBMSK);
	if ((written & 0xFF000000u) == 0)
	{
		if (written == 0)
			return false;
		if (m_active_prim->ABE && ctx.ALPHA.D == 1)
		{
			// Blends that always give the destination colour back leave coverage nowhere to go.
			const bool keeps_cd = ctx.ALPHA.A == ctx.ALPHA.B || (ctx.ALPHA.C == 2 && ctx.ALPHA.FIX == 0) ||
				(ctx.ALPHA.C == 0 && m_vertex_trace.m_alpha.max == 0) || ctx.ALPHA.C == 3;
			if (keeps_cd)
				return false;
		}
	}
	return g_gs_device->Features().hw_aa1;
}
