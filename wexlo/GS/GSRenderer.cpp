#include "GSRenderer.h"

#include "GSDevice.h"
#include "wexlo/ImGui/ImGuiManager.h"

void GSRenderer::Reset(bool hardware_reset)
{
	GSState::Reset(hardware_reset);
}

void GSRenderer::VSync(u32, bool, bool idle_frame)
{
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

// Video capture comes with the capture unit; until then no capture runs.
bool GSRenderer::BeginCapture(std::string, const GSVector2i&)
{
	return false;
}

void GSRenderer::EndCapture() {}
