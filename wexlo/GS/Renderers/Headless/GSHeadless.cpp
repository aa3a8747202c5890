// The headless stand-ins of the devices and the renderer.
#include "wexlo/GS/Renderers/Headless/GSHeadless.h"

#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/GS/GSLocalMemory.h"
#include "wexlo/GS/GSRendererNull.h"
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"
#include "wexlo/GS/Renderers/SW/GSRendererSW.h"
#include "wexlo/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "wexlo/Host.h"
#include "wexlo/PerformanceMetrics.h"

#include "common/Console.h"

#include <algorithm>
#include <cstring>

namespace
{
	// A download texture in host memory: a copy from a host-memory texture lands in the buffer at
	// once (a pending clear of the source reads as its clear value); one from any other texture
	// leaves the buffer as it was.
	class HostDownloadTexture final : public GSDownloadTexture
	{
	public:
		// GetTransferPitch and GetBufferSize both take 1 as their last argument, so the row step
		// used by CopyFromTexture and the size of the buffer are worked out on the same terms.
		HostDownloadTexture(u32 width, u32 height, GSTexture::Format format) : GSDownloadTexture(width, height, format)
		{
			m_pitch = GetTransferPitch(width, 1);
			m_buffer.resize(GetBufferSize(width, height, format, 1));
		}
		// The copied size is the smallest of both rectangles and of what each texture has left
		// from its corner. A source 64 wide read from x 48 with rectangles 32 wide gives 16
		// columns; a negative corner rejects the copy as a whole.
		void CopyFromTexture(const GSVector4i& drc, GSTexture* stex, const GSVector4i& src, u32, bool) override
		{
			// This comes before the early returns, so even a copy that moves no texels leaves a
			// flush pending until Flush is called.
			m_flush_pending = true;
			auto* source = dynamic_cast<GSTextureMemory*>(stex);
			if (!source || source->GetFormat() != m_format || source->IsCompressedFormat())
				return;
			source->ApplyPendingClear();
			const int w = std::min({src.z - src.x, drc.z - drc.x, source->GetWidth() - src.x, static_cast<int>(m_width) - drc.x});
			const int h = std::min({src.w - src.y, drc.w - drc.y, source->GetHeight() - src.y, static_cast<int>(m_height) - drc.y});
			if (w <= 0 || h <= 0 || src.x < 0 || src.y < 0 || drc.x < 0 || drc.y < 0)
				return;
			const size_t bpp = GSTexture::GetCompressedBytesPerBlock(m_format);
			for (int y = 0; y < h; y++)
			{
				// The rows go one at a time because the two pitches are computed separately and
				// need not match.
				std::memcpy(&m_buffer[static_cast<size_t>(drc.y + y) * m_pitch + static_cast<size_t>(drc.x) * bpp],
					source->Data() + static_cast<size_t>(src.y + y) * source->Pitch() + static_cast<size_t>(src.x) * bpp, static_cast<size_t>(w) * bpp);
			}
		}
		bool Map(const GSVector4i&) override
		{
			// The rectangle is ignored and the mapping starts at the first texel of the whole
			// buffer, so a reader has to add its own offset.
			m_mapped_data = m_buffer.data();
			m_mapped_pitch = m_pitch;
			return true;
		}
		void Unmap() override { m_mapped_data = nullptr; }
		void Flush() override { m_flush_pending = false; }

	private:
		std::vector<u8> m_buffer;
		u32 m_pitch;
	};
} // namespace

// CalcUploadPitch is handed only the width, so whatever else it needs must already be in the
// members; the pitch then goes into the size. The level count is recorded, but one level's storage
// is allocated.
GSTextureMemory::GSTextureMemory(TextureUsage usage, int width, int height, int levels, Format format)
{
	m_usage = usage;
	m_dimensions = GSVector2i(width, height);
	m_level_count = levels;
	m_format = format;
	m_pitch = CalcUploadPitch(static_cast<u32>(width));
	m_data.resize(CalcUploadSize(static_cast<u32>(height), m_pitch));
}

// Until this runs, the bytes in m_data are older than the clear that m_state announces. Update,
// Map and the copies call it before touching the bytes; run later, it would overwrite what they
// had just written.
void GSTextureMemory::ApplyPendingClear()
{
	if (m_state == StateCleared)
	{
		const size_t bpp = GetCompressedBytesPerBlock();
		// The smaller of the two sizes bounds the copy, so a format of one byte per texel takes
		// just the first byte of the clear value.
		for (size_t i = 0; i + bpp <= m_data.size(); i += bpp)
			std::memcpy(&m_data[i], &m_clear_value, std::min<size_t>(bpp, sizeof(m_clear_value)));
	}
	m_state = StateDirty;
}

bool GSTextureMemory::Update(const GSVector4i& r, const void* data, int pitch, int layer)
{
	if (layer != 0 || !data || IsCompressedFormat())
		return false;
	// Only the part inside the texture is taken; the source rows still start at the rectangle's corner.
	const GSVector4i c = r.rintersect(GSVector4i(0, 0, m_dimensions.x, m_dimensions.y));
	// An empty rectangle is a success with nothing to do, whereas one that lies wholly outside the
	// texture is a failure.
	if (c.rempty())
		return r.rempty();
	ApplyPendingClear();
	const size_t bpp = GetCompressedBytesPerBlock();
	// For a rectangle starting at (-2, -1) with a pitch of 32 and 4 bytes per texel, the source is
	// advanced by 1 * 32 + 2 * 4 = 40 bytes, to the texel that lands on (0, 0).
	const u8* src = static_cast<const u8*>(data) + static_cast<ptrdiff_t>(c.top - r.top) * pitch + static_cast<ptrdiff_t>(c.left - r.left) * static_cast<ptrdiff_t>(bpp);
	const size_t row_bytes = static_cast<size_t>(c.right - c.left) * bpp;
	for (int y = c.top; y < c.bottom; y++, src += pitch)
		std::memcpy(&m_data[static_cast<size_t>(y) * m_pitch + static_cast<size_t>(c.left) * bpp], src, row_bytes);
	m_updates++;
	return true;
}

// Unlike Update, this refuses a rectangle that sticks out instead of clipping it, since the caller
// gets a bare pointer into m_data and writes through it unchecked.
bool GSTextureMemory::Map(GSMap& out, const GSVector4i* r, int layer)
{
	if (layer != 0 || IsCompressedFormat())
		return false;
	const GSVector4i area = r ? *r : GSVector4i(0, 0, m_dimensions.x, m_dimensions.y);
	if (area.x < 0 || area.y < 0 || area.z > m_dimensions.x || area.w > m_dimensions.y || area.rempty())
		return false;
	ApplyPendingClear();
	out.bits = &m_data[static_cast<size_t>(area.y) * m_pitch + static_cast<size_t>(area.x) * GetCompressedBytesPerBlock()];
	out.pitch = static_cast<int>(m_pitch);
	return true;
}

GSTexture* GSDeviceHeadless::CreateSurface(TextureUsage usage, int width, int height, int levels, GSTexture::Format format)
{
	auto* t = new GSTextureMemory(usage, width, height, levels, format);
	// Targets start out as a pending clear to 0, which lets CopyRect take its path for cleared
	// sources before any texel has been written.
	if (t->IsRenderTargetOrDepthStencil())
	{
		t->SetClearValue(0);
		t->SetState(GSTexture::StateCleared);
	}
	return t;
}

void GSDeviceHeadless::DoStretchRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
	ShaderConvertSelector selector, Filter)
{
	auto* src = dynamic_cast<GSTextureMemory*>(sTex);
	auto* dst = dynamic_cast<GSTextureMemory*>(dTex);
	if (!src || !dst || selector.Shader() != ShaderConvert::COPY || src->GetFormat() != dst->GetFormat() || src->IsCompressedFormat())
		return;
	src->ApplyPendingClear();
	dst->ApplyPendingClear();
	// Only the loop bounds are clipped. The scale below still uses the full dRect, so cutting off
	// an edge does not shift or stretch the picture.
	const GSVector4i d = GSVector4i(dRect).rintersect(GSVector4i(0, 0, dst->GetWidth(), dst->GetHeight()));
	const size_t bpp = src->GetCompressedBytesPerBlock();
	const float sw = static_cast<float>(src->GetWidth()), sh = static_cast<float>(src->GetHeight());
	const float dw = dRect.z - dRect.x, dh = dRect.w - dRect.y;
	// Besides skipping empty work, this keeps the divisions by dw and dh below away from zero.
	if (d.rempty() || dw <= 0.0f || dh <= 0.0f)
		return;
	for (int y = d.y; y < d.w; y++)
	{
		const float v = sRect.y + (sRect.w - sRect.y) * ((static_cast<float>(y) + 0.5f - dRect.y) / dh);
		const int sy = std::clamp(static_cast<int>(v * sh), 0, src->GetHeight() - 1);
		for (int x = d.x; x < d.z; x++)
		{
			// sRect is in fractions of the source and dRect in texels. With a source 8 wide drawn
			// whole into 4 columns, column 1 has its centre at 1.5, giving u = 0.375 and source
			// column 3.
			const float u = sRect.x + (sRect.z - sRect.x) * ((static_cast<float>(x) + 0.5f - dRect.x) / dw);
			const int sx = std::clamp(static_cast<int>(u * sw), 0, src->GetWidth() - 1);
			std::memcpy(dst->Data() + static_cast<size_t>(y) * dst->Pitch() + static_cast<size_t>(x) * bpp,
				src->Data() + static_cast<size_t>(sy) * src->Pitch() + static_cast<size_t>(sx) * bpp, bpp);
		}
	}
}

bool GSDeviceHeadless::UpdateWindow()
{
	if (!AcquireWindow(false))
		return false;
	m_layer = m_window_info.surface_handle;
	return true;
}

void GSDeviceHeadless::ResizeWindow(u32 new_window_width, u32 new_window_height, float new_window_scale)
{
	m_window_info.surface_width = new_window_width;
	m_window_info.surface_height = new_window_height;
	m_window_info.surface_scale = new_window_scale;
}

GSDevice::PresentResult GSDeviceHeadless::BeginPresent(bool frame_skip)
{
	// A skipped frame leaves m_presenting false, so an EndPresent that follows it counts nothing.
	if (frame_skip || m_window_info.type == WindowInfo::Type::Surfaceless || !g_gs_device || !m_layer)
		return PresentResult::FrameSkipped;
	m_presenting = true;
	return PresentResult::OK;
}

void GSDeviceHeadless::EndPresent()
{
	if (!m_presenting)
		return;
	m_presenting = false;
	m_presented_frames++;
	if (m_window_info.surface_handle)
		GSJxoRecordDirectPresent();
}

void GSDeviceHeadless::SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle)
{
	m_allow_present_throttle = allow_present_throttle;
	// The request is compared before Mailbox becomes FIFO, so m_vsync_mode never holds Mailbox and
	// a repeated Mailbox request merely stores FIFO again.
	if (mode != m_vsync_mode)
		m_vsync_mode = mode == GSVSyncMode::Mailbox ? GSVSyncMode::FIFO : mode;
}

std::string GSDeviceHeadless::GetDriverInfo() const
{
	return "Headless Metal stand-in (no GPU; textures in host memory)";
}

std::unique_ptr<GSDownloadTexture> GSDeviceHeadless::CreateDownloadTexture(u32 width, u32 height, GSTexture::Format format)
{
	if (GSTexture::IsCompressedFormat(format))
		return nullptr;
	return std::make_unique<HostDownloadTexture>(width, height, format);
}

void GSDeviceHeadless::CopyRect(GSTexture* sTex, GSTexture* dTex, const GSVector4i& r, u32 destX, u32 destY)
{
	auto* src = dynamic_cast<GSTextureMemory*>(sTex);
	auto* dst = dynamic_cast<GSTextureMemory*>(dTex);
	if (!src || !dst || src->GetFormat() != dst->GetFormat() || src->IsCompressedFormat())
		return;
	if (src->GetState() == GSTexture::StateCleared)
	{
		// The copy is full only if it replaces the whole destination: whole source, origin 0, 0
		// and equal sizes.
		const bool full = r.eq(GSVector4i(0, 0, src->GetWidth(), src->GetHeight())) && destX == 0 && destY == 0 && src->GetSize() == dst->GetSize();
		if (ProcessClearsBeforeCopy(src, dst, full))
			return;
	}
	src->ApplyPendingClear();
	dst->ApplyPendingClear();
	const GSVector4i s = r.rintersect(GSVector4i(0, 0, src->GetWidth(), src->GetHeight()));
	const int w = std::min(s.width(), dst->GetWidth() - static_cast<int>(destX));
	const int h = std::min(s.height(), dst->GetHeight() - static_cast<int>(destY));
	const size_t bpp = src->GetCompressedBytesPerBlock();
	// A destX beyond the destination makes w negative; the test on w stops that from becoming a
	// huge unsigned byte count.
	for (int y = 0; y < h && w > 0; y++)
		std::memcpy(dst->Data() + static_cast<size_t>(destY + y) * dst->Pitch() + destX * bpp,
			src->Data() + static_cast<size_t>(s.y + y) * src->Pitch() + static_cast<size_t>(s.x) * bpp, static_cast<size_t>(w) * bpp);
}

bool GSDeviceHeadlessMTL::Create(GSVSyncMode vsync_mode, bool allow_present_throttle)
{
	if (!AcquireWindow(true))
		return false;
	// The host's layer; a headless device makes no layer of its own.
	m_layer = m_window_info.surface_handle;
	m_presenting = false;
	m_presented_frames = 0;
	m_max_texture_size = 16384;
	m_device_name = "Headless Metal stand-in";
	// A known mode is set first, because SetVSyncMode compares the request with the current one.
	m_vsync_mode = GSVSyncMode::Disabled;
	SetVSyncMode(vsync_mode, allow_present_throttle);
	return true;
}

void GSDeviceHeadlessMTL::Destroy()
{
	m_layer = nullptr;
	m_presenting = false;
	GSDevice::Destroy();
}

std::unique_ptr<GSDevice> MakeGSDeviceHeadlessMTL()
{
	return std::make_unique<GSDeviceHeadlessMTL>();
}

std::unique_ptr<GSRenderer> MakeInterimHardwareRenderer()
{
	return std::unique_ptr<GSRenderer>(isa_native::makeGSRendererSW(GSConfig.extrathreads));
}

void GSInstallHeadlessFactories()
{
	GSSetSoftwareRendererFactory(GSMakeRendererSW);
	GSSetFactories(
		[](GSRendererType renderer) -> std::unique_ptr<GSDevice> {
			if (renderer == GSRendererType::VK)
				return std::make_unique<GSDeviceVK>();
			return MakeGSDeviceHeadlessMTL();
		},
		[](GSRendererType renderer) -> std::unique_ptr<GSRenderer> {
			if (renderer == GSRendererType::Null)
				return std::make_unique<GSRendererNull>();
			// The Vulkan device draws the hardware renderer's records itself.
			if (renderer == GSRendererType::VK)
				return std::make_unique<GSRendererHW>();
			return MakeInterimHardwareRenderer();
		});
}
