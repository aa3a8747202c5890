// Applying new GS options to an open GS with the least rebuilding, the upscale clamp, and the
// statistics texts of the performance overlay.
#include "wexlo/GS/GSFront.h"

#include "common/Assertions.h"
#include "common/SmallString.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSRenderer.h"
#include "wexlo/GS/GSVMQueries.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace
{
	// Fill rates print with a unit letter from 1024 pixels per second up.
	std::string FillRate(double pps)
	{
		// The cut-offs are tried from the largest down, and those for G and M lie below their
		// divisors. So 170000000 prints as "0.16 G" and 35000000 as "33.38 M", while a rate just
		// under that still prints as "34179.69 k".
		if (pps >= 170000000.0)
			return fmt::format("{:.2f} G", pps / 1073741824.0);
		if (pps >= 35000000.0)
			return fmt::format("{:.2f} M", pps / 1048576.0);
		if (pps >= 1024.0)
			return fmt::format("{:.2f} k", pps / 1024.0);
		// The trailing space stands where the other branches put " k" or " M", because GSgetStats
		// appends "pps" directly.
		return fmt::format("{:.2f} ", pps);
	}

	// Formats a byte count and adds it to the running sum. A non-zero amount below 0.1 MB is
	// raised to 0.1 before it is added, so the total agrees with the parts shown: 1 byte gives
	// "0.1" and 0 bytes gives "0.0".
	std::string Megabytes(u64 bytes, double* sum)
	{
		double mb = static_cast<double>(bytes) / 1048576.0;
		if (bytes != 0 && mb < 0.1)
			mb = 0.1;
		*sum += mb;
		return mb < 10.0 ? fmt::format("{:.1f}", mb) : fmt::format("{:.0f}", mb);
	}

	// Formats a total that is already in megabytes, with the same switch to whole numbers at 10
	// but without the 0.1 floor.
	std::string Megabytes(double mb)
	{
		return mb < 10.0 ? fmt::format("{:.1f}", mb) : fmt::format("{:.0f}", mb);
	}
} // namespace

// Each whole multiple needs 1280 texels of texture size: 16384 gives 12. Anything below 1280,
// including 0 for an unknown size, still gives 1, so native resolution stays selectable.
u32 GSGetMaxUpscaleMultiplier(u32 max_texture_size)
{
	return max_texture_size < 1280 ? 1 : max_texture_size / 1280;
}

void GSClampUpscaleMultiplier(WexloConfig::GSOptions& config)
{
	// Without a device the size counts as 0, which limits the multiplier to 1. A negative size is
	// raised to 0 first, since the unsigned cast would turn it into a huge limit.
	const u32 maximum =
		GSGetMaxUpscaleMultiplier(g_gs_device ? static_cast<u32>(std::max(g_gs_device->GetMaxTextureSize(), 0)) : 0u);
	if (config.upscale_multiplier > static_cast<float>(maximum))
	{
		Host::AddIconOSDMessage("GSUpscaleMultiplierInvalid", "\xef\x81\xb1",
			fmt::format(fmt::runtime(Host::TranslateToString(
							"GS", "Configured upscale multiplier {}x is above your GPU's supported multiplier of {}x.")),
				config.upscale_multiplier, maximum),
			10.0f);
		config.upscale_multiplier = static_cast<float>(maximum);
	}
	else if (config.upscale_multiplier < 0.0f)
	{
		config.upscale_multiplier = 0.0f;
	}
}

// Works from the costliest change to the cheapest: a full reopen, then a quick one, and otherwise
// single updates on the running renderer. Either reopen ends the function, because it is handed
// the old record and deals with the change as a whole.
void GSUpdateConfig(const WexloConfig::GSOptions& new_config)
{
	// The move may empty the strings in GSConfig, so the new record is assigned before anything
	// reads it. For the same reason new_config must not refer to GSConfig itself.
	const WexloConfig::GSOptions old_config = std::move(GSConfig);
	GSConfig = new_config;
	if (!g_gs_renderer)
		return;

	if (GSConfig.OsdScale != old_config.OsdScale)
		ImGuiManager::RequestScaleUpdate();
	if (GSConfig.OsdFontPath != old_config.OsdFontPath)
		ImGuiManager::ReloadFonts();

	if (!GSConfig.RestartOptionsAreEqual(old_config))
	{
		if (!GSreopen(true, true, GSConfig.Renderer, &old_config))
			pxOnAssertFail("GS/GS", 967, "void GSUpdateConfig(const WexloConfig::GSOptions &)", "Failed to do full GS reopen");
		return;
	}

	// Clamping comes before the multiplier is compared below, so a request above the limit that
	// clamps to the value already in use counts as no change.
	GSClampUpscaleMultiplier(GSConfig);

	if (GSConfig.extrathreads != old_config.extrathreads || GSConfig.extrathreads_height != old_config.extrathreads_height)
	{
		if (!GSreopen(false, true, GSConfig.Renderer, &old_config))
			pxOnAssertFail("GS/GS", 979, "void GSUpdateConfig(const WexloConfig::GSOptions &)", "Failed to do quick GS reopen");
		return;
	}

	if (GSConfig.UserHacks_DisableRenderFixes != old_config.UserHacks_DisableRenderFixes ||
		GSConfig.upscale_multiplier != old_config.upscale_multiplier ||
		GSConfig.GetSkipCountFunctionId != old_config.GetSkipCountFunctionId ||
		GSConfig.BeforeDrawFunctionId != old_config.BeforeDrawFunctionId ||
		GSConfig.MoveHandlerFunctionId != old_config.MoveHandlerFunctionId)
	{
		g_gs_renderer->UpdateRenderFixes();
	}

	g_gs_renderer->UpdateSettings(old_config);

	// A change to one of these options drops the cached textures, the output textures and the pool
	// together. The mipmap option counts only while a hardware renderer runs.
	if ((GSIsHardwareRenderer() && GSConfig.hw_mipmap != old_config.hw_mipmap) ||
		GSConfig.texture_preloading != old_config.texture_preloading || GSConfig.TriFilter != old_config.TriFilter ||
		GSConfig.paltex != old_config.paltex || GSConfig.preload_frame_with_gs_data != old_config.preload_frame_with_gs_data ||
		GSConfig.UserHacks_CPU_FB_Conversion != old_config.UserHacks_CPU_FB_Conversion ||
		GSConfig.UserHacks_DisableDepthSupport != old_config.UserHacks_DisableDepthSupport ||
		GSConfig.UserHacks_DisablePartialInvalidation != old_config.UserHacks_DisablePartialInvalidation ||
		GSConfig.UserHacks_TextureInsideRt != old_config.UserHacks_TextureInsideRt ||
		GSConfig.UserHacks_CPUSpriteRenderBW != old_config.UserHacks_CPUSpriteRenderBW ||
		GSConfig.UserHacks_CPUCLUTRender != old_config.UserHacks_CPUCLUTRender ||
		GSConfig.UserHacks_GPUTargetCLUTMode != old_config.UserHacks_GPUTargetCLUTMode)
	{
		// The readback has to precede the purge, which discards the cached contents it would read.
		if (GSConfig.UserHacks_ReadTCOnClose)
			g_gs_renderer->ReadbackTextureCache();
		g_gs_renderer->PurgeTextureCache(true, true, true);
		g_gs_device->ClearCurrent();
		// The pool is emptied last, so textures recycled during the steps before are released too.
		g_gs_device->PurgePool();
	}

	if (GSConfig.MaxAnisotropy != old_config.MaxAnisotropy)
		g_gs_device->ClearSamplerCache();

	if (GSIsHardwareRenderer() && GSGetTextureReplacementHooks().update_config)
		GSGetTextureReplacementHooks().update_config(old_config);

	if (GSConfig.LoadTextureReplacements != old_config.LoadTextureReplacements ||
		GSConfig.DumpReplaceableTextures != old_config.DumpReplaceableTextures)
		g_gs_renderer->PurgeTextureCache(true, false, true);

	// When the device refuses, the option is switched off in GSConfig, so the record shows what is
	// in force. The next update that still asks for it then sees a change and tries again.
	if (GSConfig.OsdShowGPU && !old_config.OsdShowGPU && !g_gs_device->SetGPUTimingEnabled(true))
		GSConfig.OsdShowGPU = false;
	if (GSConfig.OsdShowGPUStats != old_config.OsdShowGPUStats &&
		!g_gs_device->SetGPUPipelineStatisticsEnabled(GSConfig.OsdShowGPUStats))
		GSConfig.OsdShowGPUStats = false;
}

void GSgetStats(SmallStringBase& info)
{
	const char* api = g_gs_device ? GSDevice::RenderAPIToString(g_gs_device->GetRenderAPI()) : "None";
	const GSPerfMon& pm = g_perfmon;
	if (GSCurrentRenderer == GSRendererType::Null)
	{
		info.assign(fmt::format("{} Null", api));
		return;
	}
	if (GSCurrentRenderer == GSRendererType::SW)
	{
		// The fill rate counter holds pixels per frame, so multiplying by the vertical frequency
		// gives pixels per second.
		const double refresh = GSGetVMQueries().vertical_frequency();
		info.assign(fmt::format("{} SW | {} SYNP | {} PRIM | {} DRW | {:.2f} SWIZ | {:.2f} UNSWIZ | {}pps", api,
			static_cast<u64>(pm.Get(GSPerfMon::SyncPoint)), static_cast<u64>(pm.Get(GSPerfMon::Prim)),
			static_cast<u64>(pm.Get(GSPerfMon::Draw)), pm.Get(GSPerfMon::Swizzle) / 1024, pm.Get(GSPerfMon::Unswizzle) / 1024,
			FillRate(pm.Get(GSPerfMon::Fillrate) * refresh)));
		return;
	}
	// Rounds up so that a small average stays visible: 0.2 readbacks per frame shows as 1, not 0.
	// It takes an int because some counters below are passed by number.
	auto up = [&](int c) { return static_cast<u64>(std::ceil(pm.Get(static_cast<GSPerfMon::counter_t>(c)))); };
	if (!GSConfig.HWROV)
	{
		info.assign(fmt::format("{} HW | {} PRIM | {} DRW | {} DRWC | {} BAR | {} RP | {} RB | {} TC | {} TU", api,
			static_cast<u64>(pm.Get(GSPerfMon::Prim)), static_cast<u64>(pm.Get(GSPerfMon::Draw)), up(GSPerfMon::DrawCalls),
			up(GSPerfMon::Barriers), up(GSPerfMon::RenderPasses), up(GSPerfMon::Readbacks), up(GSPerfMon::TextureCopies),
			up(GSPerfMon::TextureUploads)));
		return;
	}
	info.assign(fmt::format("{} HW | {} PRIM | {} DRW | {}/{} DRWC | {}/{} BAR | {} RP | {} RB | {}/{} TC | {} TU", api,
		static_cast<u64>(pm.Get(GSPerfMon::Prim)), static_cast<u64>(pm.Get(GSPerfMon::Draw)), up(GSPerfMon::DrawCalls), up(11),
		up(GSPerfMon::Barriers), up(12), up(GSPerfMon::RenderPasses), up(GSPerfMon::Readbacks), up(GSPerfMon::TextureCopies),
		up(10), up(GSPerfMon::TextureUploads)));
}

void GSgetMemoryStats(SmallStringBase& info)
{
	// No renderer, or one that reports no texture cache, leads to an empty text.
	const std::optional<GSRenderer::TextureCacheMemory> tc =
		g_gs_renderer ? g_gs_renderer->GetTextureCacheMemory() : std::nullopt;
	if (!tc.has_value())
	{
		info.assign("");
		return;
	}
	// Each Megabytes call below adds its part to vram, so the calls must finish before the total
	// is formatted. The hash cache joins the total only at preloading level 2, where it is also
	// printed.
	double vram = 0.0;
	const std::string pl = Megabytes(g_gs_device ? g_gs_device->GetPoolMemoryUsage() : 0, &vram);
	const std::string tgt = Megabytes(tc->target, &vram);
	const std::string src = Megabytes(tc->source, &vram);
	if (GSConfig.texture_preloading == 2)
	{
		const std::string hc = Megabytes(tc->hash_cache, &vram);
		info.assign(
			fmt::format("VRAM: {} MB | TGT: {} MB | SRC: {} MB | HC: {} MB | PL: {} MB", Megabytes(vram), tgt, src, hc, pl));
	}
	else
	{
		info.assign(fmt::format("VRAM: {} MB | TGT: {} MB | SRC: {} MB | PL: {} MB", Megabytes(vram), tgt, src, pl));
	}
}

void GSgetInternalResolution(int* width, int* height)
{
	if (!g_gs_renderer)
	{
		*width = 0;
		*height = 0;
		return;
	}
	const GSVector2i res = g_gs_renderer->GetInternalResolution();
	*width = res.x;
	*height = res.y;
}

const char* GetDefaultAdapter()
{
	return "(Default)";
}
