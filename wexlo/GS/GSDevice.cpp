#include "GSDevice.h"

#include "common/Console.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSPng.h"

#include <algorithm>
#include <cstring>

std::unique_ptr<GSDevice> g_gs_device;

bool GSDevice::Create(GSVSyncMode vsync_mode, bool allow_present_throttle)
{
	m_vsync_mode = vsync_mode;
	m_allow_present_throttle = allow_present_throttle;
	return true;
}

void GSDevice::Destroy()
{
	m_texture_pool_memory_usage = 0;
}

void GSDevice::ResizeWindow(s32 new_window_width, s32 new_window_height, float new_window_scale)
{
	m_window_info.surface_width = static_cast<u32>(new_window_width);
	m_window_info.surface_height = static_cast<u32>(new_window_height);
	m_window_info.surface_scale = new_window_scale;
}

void GSDevice::SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle)
{
	m_vsync_mode = mode;
	m_allow_present_throttle = allow_present_throttle;
}

GSDevice::PresentResult GSDevice::BeginPresent(bool)
{
	return PresentResult::FrameSkipped;
}

std::unique_ptr<GSDownloadTexture> GSDevice::CreateDownloadTexture(u32, u32, GSTexture::Format)
{
	return nullptr;
}

const char* GSDevice::RenderAPIToString(RenderAPI api)
{
	switch (api)
	{
		case RenderAPI::None: return "None";
		case RenderAPI::D3D11: return "D3D11";
		case RenderAPI::Metal: return "Metal";
		case RenderAPI::D3D12: return "D3D12";
		case RenderAPI::Vulkan: return "Vulkan";
		case RenderAPI::OpenGL: return "OpenGL";
		default: return "Unknown";
	}
}

bool GSTexture::Update(const GSVector4i&, const void*, int, int)
{
	return false;
}

bool GSTexture::Save(const std::string&)
{
	return false;
}

GSTextureMemory::GSTextureMemory(int width, int height)
	: GSTexture(width, height, Format::Color)
	, m_pixels(static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)), 0)
{
}

bool GSTextureMemory::Update(const GSVector4i& r, const void* data, int pitch, int layer)
{
	if (layer != 0 || !data)
		return false;
	// Only the part inside the texture is taken; the source rows still start at the rectangle's corner.
	const GSVector4i c = r.rintersect(GSVector4i(0, 0, m_size[0], m_size[1]));
	if (c.rempty())
		return r.rempty();
	const u8* src = static_cast<const u8*>(data) + static_cast<ptrdiff_t>(c.top - r.top) * pitch + static_cast<ptrdiff_t>(c.left - r.left) * 4;
	const size_t row_bytes = static_cast<size_t>(c.right - c.left) * 4;
	for (int y = c.top; y < c.bottom; y++, src += pitch)
		std::memcpy(&m_pixels[static_cast<size_t>(y) * static_cast<size_t>(m_size[0]) + static_cast<size_t>(c.left)], src, row_bytes);
	m_updates++;
	return true;
}

bool GSTextureMemory::Save(const std::string& path)
{
	if (m_pixels.empty())
		return false;
	return GSPng::Save(GSConfig.SaveAlpha ? GSPng::RGB_A_PNG : GSPng::RGB_PNG, path, reinterpret_cast<const u8*>(m_pixels.data()),
		m_size[0], m_size[1], m_size[0] * 4, GSConfig.png_compression_level);
}

GSTexture* GSDevice::CreateRenderTarget(int width, int height, GSTexture::Format, bool, bool)
{
	const int limit = m_max_texture_size ? static_cast<int>(m_max_texture_size) : 16384;
	width = std::clamp(width, 1, limit);
	height = std::clamp(height, 1, limit);
	return new GSTextureMemory(width, height);
}

void GSDevice::Recycle(GSTexture* texture)
{
	delete texture;
}

bool GSDevice::ResizeRenderTarget(GSTexture** texture, int width, int height, bool preserveContents, bool recycle)
{
	GSTexture* old = *texture;
	if (old && old->GetWidth() == width && old->GetHeight() == height)
		return true;

	GSTexture* fresh = CreateRenderTarget(width, height, GSTexture::Format::Color, !preserveContents, false);
	if (!fresh)
	{
		Console.Error("%dx%d texture allocation failed in ResizeTexture()", width, height);
		return false;
	}
	if (preserveContents && old)
	{
		auto* from = dynamic_cast<GSTextureMemory*>(old);
		if (from)
		{
			const int w = std::min(old->GetWidth(), fresh->GetWidth());
			const int h = std::min(old->GetHeight(), fresh->GetHeight());
			fresh->Update(GSVector4i(0, 0, w, h), from->Pixels(), old->GetWidth() * 4);
		}
	}
	if (old)
	{
		if (recycle)
			Recycle(old);
		else
			delete old;
	}
	*texture = fresh;
	return true;
}
