// The headless stand-ins of the devices and the renderer.
#include "wexlo/GS/Renderers/Headless/GSHeadless.h"

#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/GS/GSLocalMemory.h"
#include "wexlo/GS/Renderers/SW/GSRendererSW.h"
#include "wexlo/Host.h"
#include "wexlo/PerformanceMetrics.h"

#include "common/Console.h"

#include <algorithm>
#include <cstring>

namespace
{
	// A download texture in host memory: a copy from a texture in host memory lands in the buffer at
	// once; one from any other texture leaves the buffer as it was.
	class HostDownloadTexture final : public GSDownloadTexture
	{
	public:
		HostDownloadTexture(u32 width, u32 height)
		{
			m_width = width;
			m_height = height;
			m_current_pitch = width * 4;
			m_buffer.resize(static_cast<size_t>(width) * height * 4);
		}
		// Rectangles are left, top, right, bottom.
		void CopyFromTexture(const int drc[4], GSTexture* stex, const int src[4], u32, bool) override
		{
			m_needs_flush = true;
			const auto* source = dynamic_cast<const GSTextureMemory*>(stex);
			if (!source)
				return;
			const int w = std::min({src[2] - src[0], drc[2] - drc[0], source->GetWidth() - src[0], static_cast<int>(m_width) - drc[0]});
			const int h = std::min({src[3] - src[1], drc[3] - drc[1], source->GetHeight() - src[1], static_cast<int>(m_height) - drc[1]});
			if (w <= 0 || h <= 0 || src[0] < 0 || src[1] < 0 || drc[0] < 0 || drc[1] < 0)
				return;
			for (int y = 0; y < h; y++)
			{
				std::memcpy(&m_buffer[static_cast<size_t>(drc[1] + y) * m_current_pitch + static_cast<size_t>(drc[0]) * 4],
					&source->Pixels()[static_cast<size_t>(src[1] + y) * static_cast<size_t>(source->GetWidth()) + static_cast<size_t>(src[0])],
					static_cast<size_t>(w) * 4);
			}
		}
		bool Map(const int[4]) override
		{
			m_map_pointer = m_buffer.data();
			return true;
		}
		void Unmap() override { m_map_pointer = nullptr; }
		void Flush() override { m_needs_flush = false; }

	private:
		std::vector<u8> m_buffer;
	};

	u32 ToRGBA(u32 psm, u32 value)
	{
		switch (psm)
		{
			case 0x00: return value;              // 32-bit
			case 0x01: return value & 0x00FFFFFF; // 24-bit
			case 0x02:                             // 16-bit, 5-5-5-1
			case 0x0A:
			{
				const u32 r = (value & 0x1F) << 3, g = ((value >> 5) & 0x1F) << 3, b = ((value >> 10) & 0x1F) << 3;
				return r | (g << 8) | (b << 16) | ((value & 0x8000) ? 0x80000000u : 0u);
			}
			default: return value;
		}
	}
} // namespace

bool GSDeviceMTL::Create(GSVSyncMode vsync_mode, bool allow_present_throttle)
{
	std::optional<WindowInfo> wi = Host::AcquireRenderWindow(true);
	if (!wi.has_value())
	{
		Console.Error("Failed to acquire render window.");
		Host::ReportErrorAsync("Error", "Failed to acquire render window. The log may have more information.");
		return false;
	}
	m_window_info = *wi;
	// The host's layer; a headless device makes no layer of its own.
	m_layer = m_window_info.surface_handle;
	m_presenting = false;
	m_presented_frames = 0;
	m_max_texture_size = 16384;
	m_vsync_mode = GSVSyncMode::Disabled;
	SetVSyncMode(vsync_mode, allow_present_throttle);
	return true;
}

void GSDeviceMTL::Destroy()
{
	m_layer = nullptr;
	m_presenting = false;
	m_textures.clear();
	GSDevice::Destroy();
}

void GSDeviceMTL::SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle)
{
	m_allow_present_throttle = allow_present_throttle;
	if (mode != m_vsync_mode)
		m_vsync_mode = mode == GSVSyncMode::Mailbox ? GSVSyncMode::FIFO : mode;
}

GSDevice::PresentResult GSDeviceMTL::BeginPresent(bool frame_skip)
{
	if (frame_skip || m_window_info.type == WindowInfo::Type::Surfaceless || !g_gs_device || !m_layer)
		return PresentResult::FrameSkipped;
	m_presenting = true;
	return PresentResult::OK;
}

void GSDeviceMTL::EndPresent()
{
	if (!m_presenting)
		return;
	m_presenting = false;
	m_presented_frames++;
	if (m_window_info.surface_handle)
		GSJxoRecordDirectPresent();
}

std::string GSDeviceMTL::GetDriverInfo() const
{
	return "Headless Metal stand-in (no GPU; textures in host memory)";
}

std::unique_ptr<GSDownloadTexture> GSDeviceMTL::CreateDownloadTexture(u32 width, u32 height, GSTexture::Format)
{
	return std::make_unique<HostDownloadTexture>(width, height);
}

GSTexture* GSDeviceMTL::CreateFeedbackTarget(int width, int height, int, bool, bool)
{
	m_textures.push_back(std::make_unique<GSTexture>(width, height, GSTexture::Format::Color));
	m_texture_pool_memory_usage += static_cast<u64>(width) * static_cast<u64>(height) * 4;
	return m_textures.back().get();
}

void GSDeviceMTL::UpdateCLUTTexture(GSTexture*, float, int, int, GSTexture*, u32, u32) {}

bool GSDeviceVK::Create(GSVSyncMode, bool)
{
	Console.Error("Vulkan: no device is available in this build");
	return false;
}

std::unique_ptr<GSDevice> MakeGSDeviceMTL()
{
	return std::make_unique<GSDeviceMTL>();
}

void GSRendererStandIn::VSync(u32 field, bool registers_written, bool idle_frame)
{
	GSRenderer::VSync(field, registers_written, idle_frame);
	// Nothing is presented from the frame buffer here, so no blit is ever seen.
	PerformanceMetrics::Update(registers_written, false, false);
}

bool GSRendererStandIn::SaveSnapshotToMemory(u32, u32, bool, bool, u32* width, u32* height, std::vector<u32>* pixels)
{
	*width = 0;
	*height = 0;
	pixels->clear();
	if (!m_priv_regs)
		return false;
	ResetPCRTC();
	int circuit = -1;
	if (m_pcrtc.display[0].enabled)
		circuit = 0;
	else if (m_pcrtc.display[1].enabled)
		circuit = 1;
	if (circuit < 0)
		return false;

	const GSPCRTCDisplay& d = m_pcrtc.display[circuit];
	const GSVector2T<int> size = m_pcrtc.GetFramebufferSize(circuit);
	if (size.x <= 0 || size.y <= 0)
		return false;
	const GSLocalMemory::GSPsmEntry& psm = GSLocalMemory::m_psm[d.psm & 63];
	const u32 bp = static_cast<u32>(d.fbp) << 5;
	const u32 bw = static_cast<u32>(d.fbw);
	pixels->resize(static_cast<size_t>(size.x) * static_cast<size_t>(size.y));
	for (int y = 0; y < size.y; y++)
	{
		for (int x = 0; x < size.x; x++)
		{
			const u32 value = (m_local_memory.*psm.readPixel)(d.dbx + x, d.dby + y, bp, bw);
			(*pixels)[static_cast<size_t>(y) * size.x + x] = ToRGBA(static_cast<u32>(d.psm), value);
		}
	}
	*width = static_cast<u32>(size.x);
	*height = static_cast<u32>(size.y);
	return true;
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
			return MakeGSDeviceMTL();
		},
		[](GSRendererType renderer) -> std::unique_ptr<GSRenderer> {
			if (renderer == GSRendererType::Null)
				return std::make_unique<GSRendererStandIn>();
			return MakeInterimHardwareRenderer();
		});
}
