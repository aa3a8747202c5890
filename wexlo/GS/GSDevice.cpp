#include "GSDevice.h"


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
