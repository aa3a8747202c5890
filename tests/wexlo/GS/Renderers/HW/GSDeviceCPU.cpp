#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstring>

namespace
{
	std::string Rect(const GSVector4i& r) { return fmt::format("{},{},{},{}", r.x, r.y, r.z, r.w); }
	std::string Rect(const GSVector4& r) { return fmt::format("{},{},{},{}", r.x, r.y, r.z, r.w); }
	int Id(const GSTexture* t) { return GSDeviceCPU::IdOf(t); }

	std::string Format(const char* fmt, va_list ap)
	{
		char buffer[512];
		std::vsnprintf(buffer, sizeof(buffer), fmt, ap);
		return buffer;
	}
} // namespace

GSTextureCPU::GSTextureCPU(std::shared_ptr<GSDeviceCPUJournal> journal, const bool* fail_map, TextureUsage usage, int width, int height,
	int levels, Format format)
	: m_journal(std::move(journal))
	, m_fail_map(fail_map)
	, m_id(m_journal->next_id++)
{
	m_usage = usage;
	m_dimensions = GSVector2i(width, height);
	m_level_count = levels;
	m_format = format;
	if (format == Format::D32FS8)
	{
		m_depth.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0.0f);
		m_stencil.assign(m_depth.size(), 0);
	}
	else
	{
		for (int level = 0; level < std::max(levels, 1); level++)
		{
			const u32 w = static_cast<u32>(std::max(width >> level, 1)), h = static_cast<u32>(std::max(height >> level, 1));
			m_levels.emplace_back(CalcUploadSize(h, CalcUploadPitch(w)), 0);
		}
	}
	m_journal->live_textures++;
}

GSTextureCPU::~GSTextureCPU()
{
	Log(fmt::format("DestroyTexture {}", m_id));
	m_journal->live_textures--;
}

u32 GSTextureCPU::Pitch(int level) const
{
	return CalcUploadPitch(static_cast<u32>(std::max(m_dimensions.x >> level, 1)));
}

u32 GSTextureCPU::PixelRGBA8(int x, int y) const
{
	u32 v;
	std::memcpy(&v, Texels() + static_cast<size_t>(y) * Pitch() + static_cast<size_t>(x) * 4, 4);
	return v;
}

void GSTextureCPU::ResolveClear()
{
	if (m_state != StateCleared)
	{
		m_state = StateDirty;
		return;
	}
	Log(fmt::format("ResolveClear {} {:08x}", m_id, m_clear_value));
	if (m_format == Format::D32FS8)
	{
		std::fill(m_depth.begin(), m_depth.end(), GetClearDepth());
		std::fill(m_stencil.begin(), m_stencil.end(), 0);
	}
	else if (!IsCompressedFormat())
	{
		// The clear value as the format stores it: 32-bit formats take it whole, the 16-bit-per-channel
		// ones each 8-bit channel widened, the narrow ones its low bytes.
		u8 texel[8];
		const u32 bpp = GetCompressedBytesPerBlock();
		if (bpp == 8)
		{
			for (int c = 0; c < 4; c++)
			{
				const u16 v = static_cast<u16>(((m_clear_value >> (c * 8)) & 0xFF) * 257);
				std::memcpy(texel + c * 2, &v, 2);
			}
		}
		else
			std::memcpy(texel, &m_clear_value, 4);
		for (std::vector<u8>& level : m_levels)
			for (size_t i = 0; i + bpp <= level.size(); i += bpp)
				std::memcpy(&level[i], texel, bpp);
	}
	m_state = StateDirty;
}

bool GSTextureCPU::Update(const GSVector4i& r, const void* data, int pitch, int layer)
{
	Log(fmt::format("Update {} {} {} {}", m_id, Rect(r), pitch, layer));
	if (layer < 0 || layer >= static_cast<int>(m_levels.size()) || !data || r.rempty())
		return false;
	const int lw = std::max(m_dimensions.x >> layer, 1), lh = std::max(m_dimensions.y >> layer, 1);
	if (r.x < 0 || r.y < 0 || r.z > lw || r.w > lh)
		return false;
	ResolveClear();
	const u32 block = GetCompressedBlockSize();
	const size_t row_bytes = CalcUploadPitch(static_cast<u32>(r.width()));
	const u32 rows = (static_cast<u32>(r.height()) + block - 1) / block;
	const u8* src = static_cast<const u8*>(data);
	for (u32 y = 0; y < rows; y++)
		std::memcpy(Texels(layer) + (static_cast<size_t>(r.y) / block + y) * Pitch(layer) + CalcUploadPitch(static_cast<u32>(r.x)),
			src + static_cast<size_t>(y) * static_cast<size_t>(pitch), row_bytes);
	return true;
}

bool GSTextureCPU::Map(GSMap& out, const GSVector4i* r, int layer)
{
	const GSVector4i area = r ? *r : GSVector4i(0, 0, m_dimensions.x, m_dimensions.y);
	Log(fmt::format("Map {} {} {}", m_id, Rect(area), layer));
	if (*m_fail_map || m_mapped || layer < 0 || layer >= static_cast<int>(m_levels.size()) || IsCompressedFormat())
		return false;
	const int lw = std::max(m_dimensions.x >> layer, 1), lh = std::max(m_dimensions.y >> layer, 1);
	if (area.x < 0 || area.y < 0 || area.z > lw || area.w > lh || area.rempty())
		return false;
	ResolveClear();
	out.bits = Texels(layer) + static_cast<size_t>(area.y) * Pitch(layer) + CalcUploadPitch(static_cast<u32>(area.x));
	out.pitch = static_cast<int>(Pitch(layer));
	m_mapped = true;
	return true;
}

void GSTextureCPU::Unmap()
{
	Log(fmt::format("Unmap {}", m_id));
	m_mapped = false;
}

void GSTextureCPU::GenerateMipmap()
{
	Log(fmt::format("GenerateMipmap {}", m_id));
}

GSDownloadTextureCPU::GSDownloadTextureCPU(std::shared_ptr<GSDeviceCPUJournal> journal, u32 width, u32 height, GSTexture::Format format,
	bool fail_map)
	: GSDownloadTexture(width, height, format)
	, m_journal(std::move(journal))
	, m_pitch(GetTransferPitch(width, PITCH_ALIGN))
	, m_fail_map(fail_map)
{
	m_buffer.assign(GetBufferSize(width, height, format, PITCH_ALIGN), 0);
}

void GSDownloadTextureCPU::CopyFromTexture(const GSVector4i& dst_rect, GSTexture* src, const GSVector4i& src_rect, u32 src_level,
	bool use_transfer_pitch)
{
	m_journal->calls.push_back(fmt::format("DownloadCopy {} {} {} {} {}", Id(src), Rect(dst_rect), Rect(src_rect), src_level, use_transfer_pitch));
	m_flush_pending = true;
	auto* t = static_cast<GSTextureCPU*>(src);
	if (!t || t->GetFormat() != m_format || t->IsCompressedFormat() || src_level != 0)
		return;
	t->ResolveClear();
	const int w = std::min(src_rect.width(), dst_rect.width()), h = std::min(src_rect.height(), dst_rect.height());
	const u32 bpp = GSTexture::GetCompressedBytesPerBlock(m_format);
	for (int y = 0; y < h; y++)
	{
		u8* out = m_buffer.data() + static_cast<size_t>(dst_rect.y + y) * m_pitch + static_cast<size_t>(dst_rect.x) * bpp;
		for (int x = 0; x < w; x++)
		{
			const int sx = src_rect.x + x, sy = src_rect.y + y;
			if (m_format == GSTexture::Format::D32FS8)
			{
				const float d = t->Depth(sx, sy);
				std::memcpy(out + static_cast<size_t>(x) * 4, &d, 4);
			}
			else
				std::memcpy(out + static_cast<size_t>(x) * bpp, t->Texels() + static_cast<size_t>(sy) * t->Pitch() + static_cast<size_t>(sx) * bpp, bpp);
		}
	}
}

bool GSDownloadTextureCPU::Map(const GSVector4i& read_rect)
{
	m_journal->calls.push_back(fmt::format("DownloadMap {}", Rect(read_rect)));
	if (m_fail_map)
		return false;
	m_mapped_data = m_buffer.data();
	m_mapped_pitch = m_pitch;
	return true;
}

void GSDownloadTextureCPU::Unmap()
{
	m_mapped_data = nullptr;
}

void GSDownloadTextureCPU::Flush()
{
	m_journal->calls.push_back("DownloadFlush");
	m_flush_pending = false;
}

GSDeviceCPU::GSDeviceCPU(const GSDeviceFeatures& features, int max_texture_size, RenderAPI api)
	: m_journal(std::make_shared<GSDeviceCPUJournal>())
	, m_profile(features)
	, m_profile_max_texture_size(max_texture_size)
	, m_api(api)
{
	m_feature_flags = features;
	m_max_texture_size = max_texture_size;
}

// Unlike a real device, the test device also frees what its pool holds, so tests leak nothing.
GSDeviceCPU::~GSDeviceCPU()
{
	PurgePool();
}

std::vector<std::string> GSDeviceCPU::CallsNamed(std::string_view name) const
{
	std::vector<std::string> out;
	for (const std::string& c : m_journal->calls)
		if (c.size() >= name.size() && c.compare(0, name.size(), name) == 0 && (c.size() == name.size() || c[name.size()] == ' '))
			out.push_back(c);
	return out;
}

void GSDeviceCPU::UseClock(std::function<u64()> now, u64 frequency, std::function<void(u64)> sleep_until)
{
	m_clock.now = std::move(now);
	m_clock.frequency = [frequency] { return frequency; };
	m_clock.sleep_until = std::move(sleep_until);
}

GSTexture* GSDeviceCPU::CreateSurface(TextureUsage usage, int width, int height, int levels, GSTexture::Format format)
{
	Log(fmt::format("CreateSurface {} {} {} {} {}", static_cast<int>(usage), width, height, levels, static_cast<int>(format)));
	if (fail_create_surface > 0)
	{
		fail_create_surface--;
		return nullptr;
	}
	auto* t = new GSTextureCPU(m_journal, &fail_map, usage, width, height, levels, format);
	if (t->IsRenderTargetOrDepthStencil())
	{
		t->SetClearValue(0);
		t->SetState(GSTexture::StateCleared);
	}
	return t;
}

void GSDeviceCPU::DoMerge(GSTexture* sTex[3], GSVector4* sRect, GSTexture* dTex, GSVector4* dRect, const GSRegPMODE&, const GSRegEXTBUF&,
	u32 c, Filter filter)
{
	Log(fmt::format("DoMerge {} {} {} {} {} {} {:08x} {}", Id(sTex[0]), Id(sTex[1]), Id(sTex[2]), Id(dTex), Rect(sRect[0]), Rect(dRect[0]), c,
		static_cast<int>(filter)));
	if (dTex)
		static_cast<GSTextureCPU*>(dTex)->ResolveClear();
}

void GSDeviceCPU::DoInterlace(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect, ShaderInterlace shader,
	Filter filter, const InterlaceConstantBuffer& cb)
{
	Log(fmt::format("DoInterlace {} {} {} {} {} {} {}", Id(sTex), Rect(sRect), Id(dTex), Rect(dRect), static_cast<int>(shader),
		static_cast<int>(filter), Rect(cb.ZrH)));
	static_cast<GSTextureCPU*>(dTex)->ResolveClear();
}

void GSDeviceCPU::DoFXAA(GSTexture* sTex, GSTexture* dTex)
{
	Log(fmt::format("DoFXAA {} {}", Id(sTex), Id(dTex)));
	static_cast<GSTextureCPU*>(dTex)->ResolveClear();
}

void GSDeviceCPU::DoShadeBoost(GSTexture* sTex, GSTexture* dTex, const float params[4])
{
	Log(fmt::format("DoShadeBoost {} {} {},{},{},{}", Id(sTex), Id(dTex), params[0], params[1], params[2], params[3]));
	static_cast<GSTextureCPU*>(dTex)->ResolveClear();
}

bool GSDeviceCPU::DoCAS(GSTexture* sTex, GSTexture* dTex, bool sharpen_only, const std::array<u32, 12>& constants)
{
	Log(fmt::format("DoCAS {} {} {} {:08x}", Id(sTex), Id(dTex), sharpen_only, fmt::join(constants, ",")));
	return true;
}

void GSDeviceCPU::DoStretchRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect, ShaderConvertSelector selector,
	Filter filter)
{
	Log(fmt::format("DoStretchRect {} {} {} {} {:x} {}", Id(sTex), Rect(sRect), Id(dTex), Rect(dRect), selector.key, static_cast<int>(filter)));
	if (sTex)
		static_cast<GSTextureCPU*>(sTex)->ResolveClear();
	if (dTex)
		static_cast<GSTextureCPU*>(dTex)->ResolveClear();
}

bool GSDeviceCPU::Create(GSVSyncMode vsync_mode, bool allow_present_throttle)
{
	if (!GSDevice::Create(vsync_mode, allow_present_throttle))
		return false;
	m_feature_flags = m_profile;
	m_max_texture_size = m_profile_max_texture_size;
	m_device_name = "CPU test device";
	Log("Create");
	return true;
}

void GSDeviceCPU::DestroySurface()
{
	Log("DestroySurface");
	m_has_surface = false;
}

bool GSDeviceCPU::UpdateWindow()
{
	Log("UpdateWindow");
	m_has_surface = true;
	return true;
}

void GSDeviceCPU::ResizeWindow(u32 new_window_width, u32 new_window_height, float new_window_scale)
{
	Log(fmt::format("ResizeWindow {} {} {}", new_window_width, new_window_height, new_window_scale));
	m_window_info.surface_width = new_window_width;
	m_window_info.surface_height = new_window_height;
	m_window_info.surface_scale = new_window_scale;
}

GSDevice::PresentResult GSDeviceCPU::BeginPresent(bool frame_skip)
{
	Log(fmt::format("BeginPresent {}", frame_skip));
	if (device_lost)
		return PresentResult::DeviceLost;
	if (frame_skip || !m_has_surface)
		return PresentResult::FrameSkipped;
	m_presenting = true;
	return PresentResult::OK;
}

void GSDeviceCPU::EndPresent()
{
	Log("EndPresent");
	m_presenting = false;
}

void GSDeviceCPU::SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle)
{
	Log(fmt::format("SetVSyncMode {} {}", static_cast<int>(mode), allow_present_throttle));
	m_vsync_mode = mode;
	m_allow_present_throttle = allow_present_throttle;
}

void GSDeviceCPU::PushDebugGroup(const char* fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	Log("PushDebugGroup " + Format(fmt, ap));
	va_end(ap);
}

void GSDeviceCPU::PopDebugGroup()
{
	Log("PopDebugGroup");
}

void GSDeviceCPU::InsertDebugMessage(DebugMessageCategory category, const char* fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	Log(fmt::format("InsertDebugMessage {} {}", static_cast<int>(category), Format(fmt, ap)));
	va_end(ap);
}

std::unique_ptr<GSDownloadTexture> GSDeviceCPU::CreateDownloadTexture(u32 width, u32 height, GSTexture::Format format)
{
	Log(fmt::format("CreateDownloadTexture {} {} {}", width, height, static_cast<int>(format)));
	if (fail_downloads)
		return nullptr;
	return std::make_unique<GSDownloadTextureCPU>(m_journal, width, height, format, fail_map);
}

void GSDeviceCPU::CopyRect(GSTexture* sTex, GSTexture* dTex, const GSVector4i& r, u32 destX, u32 destY)
{
	Log(fmt::format("CopyRect {} {} {} {} {}", Id(sTex), Id(dTex), Rect(r), destX, destY));
	auto* src = static_cast<GSTextureCPU*>(sTex);
	auto* dst = static_cast<GSTextureCPU*>(dTex);
	if (src->GetState() == GSTexture::StateCleared)
	{
		const bool full = r.eq(GSVector4i(0, 0, src->GetWidth(), src->GetHeight())) && destX == 0 && destY == 0 && src->GetSize() == dst->GetSize();
		if (ProcessClearsBeforeCopy(src, dst, full))
			return;
	}
	src->ResolveClear();
	dst->ResolveClear();
	if (src->GetFormat() != dst->GetFormat())
		return;
	const int w = std::min(r.width(), dst->GetWidth() - static_cast<int>(destX));
	const int h = std::min(r.height(), dst->GetHeight() - static_cast<int>(destY));
	for (int y = 0; y < h; y++)
	{
		for (int x = 0; x < w; x++)
		{
			const int sx = r.x + x, sy = r.y + y, dx = static_cast<int>(destX) + x, dy = static_cast<int>(destY) + y;
			if (src->GetFormat() == GSTexture::Format::D32FS8)
				dst->SetDepth(dx, dy, src->Depth(sx, sy));
			else
			{
				const u32 bpp = src->GetCompressedBytesPerBlock();
				std::memcpy(dst->Texels() + static_cast<size_t>(dy) * dst->Pitch() + static_cast<size_t>(dx) * bpp,
					src->Texels() + static_cast<size_t>(sy) * src->Pitch() + static_cast<size_t>(sx) * bpp, bpp);
			}
		}
	}
}

void GSDeviceCPU::PresentRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect, PresentShader shader,
	float shaderTime, Filter filter)
{
	Log(fmt::format("PresentRect {} {} {} {} {} {} {}", Id(sTex), Rect(sRect), Id(dTex), Rect(dRect), static_cast<int>(shader), shaderTime,
		static_cast<int>(filter)));
}

void GSDeviceCPU::UpdateCLUTTexture(GSTexture* sTex, float sScale, u32 offsetX, u32 offsetY, GSTexture* dTex, u32 dOffset, u32 dSize)
{
	Log(fmt::format("UpdateCLUTTexture {} {} {} {} {} {} {}", Id(sTex), sScale, offsetX, offsetY, Id(dTex), dOffset, dSize));
	static_cast<GSTextureCPU*>(dTex)->ResolveClear();
}

void GSDeviceCPU::ConvertToIndexedTexture(GSTexture* sTex, float sScale, u32 offsetX, u32 offsetY, u32 SBW, u32 SPSM, GSTexture* dTex, u32 DBW,
	u32 DPSM)
{
	Log(fmt::format("ConvertToIndexedTexture {} {} {} {} {} {} {} {} {}", Id(sTex), sScale, offsetX, offsetY, SBW, SPSM, Id(dTex), DBW, DPSM));
	static_cast<GSTextureCPU*>(dTex)->ResolveClear();
}

void GSDeviceCPU::FilteredDownsampleTexture(GSTexture* sTex, GSTexture* dTex, u32 downsample_factor, const GSVector2i& clamp_min,
	const GSVector4& dRect)
{
	Log(fmt::format("FilteredDownsampleTexture {} {} {} {},{} {}", Id(sTex), Id(dTex), downsample_factor, clamp_min.x, clamp_min.y, Rect(dRect)));
	static_cast<GSTextureCPU*>(dTex)->ResolveClear();
}

void GSDeviceCPU::RenderHW(GSHWDrawConfig& config)
{
	Log(fmt::format("RenderHW {} {} {} {}", Id(config.render_target), Id(config.depth_stencil), Id(config.texture), config.index_count));
	GSRecordedDraw& d = draws.emplace_back();
	d.config = config;
	if (config.vertices)
		d.vertices.assign(config.vertices, config.vertices + config.vertex_count);
	if (config.indices)
		d.indices.assign(config.indices, config.indices + config.index_count);
	d.has_draw_list = config.draw_list != nullptr;
	if (config.draw_list)
		d.draw_list = *config.draw_list;
	// The copy points at its own buffers, not at the renderer's, which the next draw overwrites.
	d.config.vertices = d.vertices.data();
	d.config.indices = d.indices.data();
	d.config.draw_list = d.has_draw_list ? &d.draw_list : nullptr;
	d.config.draw_list_extra = nullptr;
	for (GSTexture* t : {config.render_target, config.depth_stencil})
		if (t)
			static_cast<GSTextureCPU*>(t)->ResolveClear();
}

void GSDeviceCPU::ClearSamplerCache()
{
	Log("ClearSamplerCache");
}
