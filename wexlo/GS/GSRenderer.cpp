#include "GSRenderer.h"

#include "GSCapture.h"
#include "GSDevice.h"
#include "GSDump.h"
#include "common/Path.h"
#include "wexlo/Host.h"
#include "wexlo/VMManager.h"
#include "wexlo/ImGui/ImGuiManager.h"

#include <fmt/format.h>
#include <cstring>

void GSRenderer::Reset(bool hardware_reset)
{
	GSState::Reset(hardware_reset);
}

void GSRenderer::HandleGSDump(u32 field)
{
	if (m_gs_dump && m_snapshot.empty())
	{
		if (m_gs_dump->VSync(static_cast<int>(field), m_dump_frames == 0, m_priv_regs))
		{
			Host::AddKeyedOSDMessage("GSDump",
				fmt::format(fmt::runtime(Host::TranslateToString("GS", "Saved GS dump to '{}'.")), Path::GetFileName(m_gs_dump->GetFileName())),
				5.0f);
			m_gs_dump.reset();
		}
		else if (m_dump_frames > 0)
		{
			m_dump_frames--;
		}
		return;
	}
	if (m_gs_dump || m_snapshot.empty() || m_dump_frames == 0)
		return;

	if (GSConfig.UserHacks_ReadTCOnClose)
		ReadbackTextureCache();
	freezeData fd = {0, nullptr};
	Freeze(&fd, true);
	std::vector<u8> state(static_cast<size_t>(std::max(fd.size, 0)));
	fd.data = state.data();
	Freeze(&fd, false);
	u32 width = 0, height = 0;
	std::vector<u32> pixels;
	if (!SaveSnapshotToMemory(640, 480, true, false, &width, &height, &pixels) || pixels.empty())
	{
		width = 0;
		height = 0;
	}
	const u32* screenshot = pixels.empty() ? nullptr : pixels.data();
	const std::string serial = VMManager::GetDiscSerial();
	const u32 crc = VMManager::GetDiscCRC();
	const char* compression;
	if (GSConfig.GSDumpCompression == 0)
	{
		m_gs_dump = GSDumpBase::CreateUncompressedDump(m_snapshot, serial, crc, width, height, screenshot, fd, m_priv_regs);
		compression = "with no compression";
	}
	else if (GSConfig.GSDumpCompression == 1)
	{
		m_gs_dump = GSDumpBase::CreateXzDump(m_snapshot, serial, crc, width, height, screenshot, fd, m_priv_regs);
		compression = "with LZMA compression";
	}
	else
	{
		m_gs_dump = GSDumpBase::CreateZstDump(m_snapshot, serial, crc, width, height, screenshot, fd, m_priv_regs);
		compression = "with Zstandard compression";
	}
	Host::AddKeyedOSDMessage("GSDump",
		fmt::format(fmt::runtime(Host::TranslateToString("GS", "Saving {0} GS dump {1} to '{2}'")),
			Host::TranslateToStringView("GS", m_dump_frames == 1 ? "single frame" : "multi-frame"), Host::TranslateToStringView("GS", compression),
			Path::GetFileName(m_gs_dump->GetFileName())),
		5.0f);
	m_snapshot.clear();
}

void GSRenderer::VSync(u32 field, bool, bool idle_frame)
{
	HandleGSDump(field);
	if (GSCapture::IsCapturingVideo())
		DeliverCaptureFrame();
	g_perfmon.EndFrame(idle_frame);
	if ((g_perfmon.GetFrame() & 0x1f) == 0)
		g_perfmon.Update();
	// Every field is presented. The merged display output is drawn into the present pass by the
	// hardware renderer, which is not part of this build: the pass is opened and presented as it is.
	if (BeginPresentFrame(false))
		g_gs_device->EndPresent();
	// The overlay frame drawn for this field ends with its present, presented or skipped; the next
	// field's begins.
	ImGuiManager::NewFrame();
}

bool GSRenderer::BeginPresentFrame(bool frame_skip)
{
	if (!g_gs_device)
		return false;
	// No device of this build reports a lost device, so a lost one is not recovered here.
	return g_gs_device->BeginPresent(frame_skip) == GSDevice::PresentResult::OK;
}

GSTexture* GSRenderer::GetOutput(int, float&, int&)
{
	return nullptr;
}

GSTexture* GSRenderer::GetFeedbackOutput(float&)
{
	return nullptr;
}

GSTexture* GSRenderer::LookupPaletteSource(u32, u32, u32, GSVector2i&, float*, const GSVector2i&)
{
	return nullptr;
}

bool GSRenderer::SaveSnapshotToMemory(u32, u32, bool, bool, u32* width, u32* height, std::vector<u32>* pixels)
{
	*width = 0;
	*height = 0;
	pixels->clear();
	return false;
}

GSVector2i GSRenderer::GetInternalResolution() const
{
	const GSVector2T<int> res = m_pcrtc.GetResolution();
	return GSVector2i(res.x, res.y);
}

void GSRenderer::QueueSnapshot(const std::string& path, u32 gsdump_frames)
{
	if (!m_snapshot.empty())
		return;
	const size_t n = path.size();
	if (n > 4 && (path[n - 4] == '.') && (path[n - 3] | 0x20) == 'p' && (path[n - 2] | 0x20) == 'n' && (path[n - 1] | 0x20) == 'g')
		m_snapshot = path.substr(0, n - 4);
	else
		m_snapshot = "snapshot";
	m_dump_frames = gsdump_frames;
}

void GSRenderer::StopGSDump()
{
	m_snapshot.clear();
	m_dump_frames = 0;
}

float GSRenderer::GetDisplayAspectRatio(const GSVector2i& size) const
{
	switch (GSConfig.AspectRatio)
	{
		case AspectRatioType::R16_9: return 16.0f / 9.0f;
		case AspectRatioType::R10_7: return 10.0f / 7.0f;
		case AspectRatioType::Stretch:
			return (size.x > 0 && size.y > 0) ? static_cast<float>(size.x) / static_cast<float>(size.y) : 4.0f / 3.0f;
		default: return 4.0f / 3.0f;
	}
}

void GSRenderer::DeliverCaptureFrame()
{
	if (!g_gs_device)
		return;
	const GSVector2i size = GSCapture::GetSize();
	float scale = 1.0f;
	int y_offset = 0;
	GSTexture* current = GetOutput(-1, scale, y_offset);
	if (current && current->GetWidth() == size.x && current->GetHeight() == size.y)
	{
		GSCapture::DeliverVideoFrame(current);
		return;
	}

	// The display stretched to the capture size (nearest texel); an empty frame without a display.
	GSTexture* target = g_gs_device->CreateRenderTarget(size.x, size.y, GSTexture::Format::RGBA8, true, true);
	if (!target)
		return;
	std::vector<u32> source;
	if (current && ReadbackTexture(current, &source))
	{
		const int sw = current->GetWidth(), sh = current->GetHeight();
		std::vector<u32> pixels(static_cast<size_t>(size.x) * static_cast<size_t>(size.y));
		for (int y = 0; y < size.y; y++)
		{
			const int sy = static_cast<int>(static_cast<s64>(y) * sh / size.y);
			for (int x = 0; x < size.x; x++)
			{
				const int sx = static_cast<int>(static_cast<s64>(x) * sw / size.x);
				pixels[static_cast<size_t>(y) * static_cast<size_t>(size.x) + static_cast<size_t>(x)] =
					source[static_cast<size_t>(sy) * static_cast<size_t>(sw) + static_cast<size_t>(sx)];
			}
		}
		target->Update(GSVector4i(0, 0, size.x, size.y), pixels.data(), size.x * 4);
	}
	GSCapture::DeliverVideoFrame(target);
	g_gs_device->Recycle(target);
}

bool GSRenderer::ReadbackTexture(GSTexture* texture, std::vector<u32>* pixels)
{
	pixels->clear();
	if (!g_gs_device || !texture || texture->GetFormat() != GSTexture::Format::RGBA8)
		return false;
	const int w = texture->GetWidth(), h = texture->GetHeight();
	if (w <= 0 || h <= 0)
		return false;
	const GSVector4i rect(0, 0, w, h);
	std::unique_ptr<GSDownloadTexture> dl = g_gs_device->CreateDownloadTexture(static_cast<u32>(w), static_cast<u32>(h), texture->GetFormat());
	if (!dl)
		return false;
	dl->CopyFromTexture(rect, texture, rect, 0, true);
	dl->Flush();
	if (!dl->Map(rect))
		return false;
	pixels->resize(static_cast<size_t>(w) * static_cast<size_t>(h));
	for (int y = 0; y < h; y++)
		std::memcpy(&(*pixels)[static_cast<size_t>(y) * static_cast<size_t>(w)], dl->GetMapPointer() + static_cast<size_t>(y) * dl->GetMapPitch(),
			static_cast<size_t>(w) * 4);
	dl->Unmap();
	return true;
}
