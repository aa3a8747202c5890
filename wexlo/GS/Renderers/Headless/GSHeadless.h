// The GPU-less stand-ins the library renders with until the Metal device and the hardware renderer
// exist: a headless device that reports the Metal API and keeps textures in host memory and the interim
// renderer of the hardware kinds (the software renderer, drawing into local memory). The device factory
// builds the Vulkan device for its kind.
#pragma once

#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSRenderer.h"

#include <memory>
#include <vector>

// A texture of the headless device: level 0 in host memory in its format's bytes per texel (block
// for the compressed formats). A pending clear is carried out when the texture is next written or read.
class GSTextureMemory final : public GSTexture
{
public:
	GSTextureMemory(TextureUsage usage, int width, int height, int levels, Format format);

	void* GetNativeHandle() const override { return const_cast<GSTextureMemory*>(this); }
	bool Update(const GSVector4i& r, const void* data, int pitch, int layer = 0) override;
	bool Map(GSMap& out, const GSVector4i* r = nullptr, int layer = 0) override;
	void Unmap() override {}
	void GenerateMipmap() override {}

	// Carries out a pending clear; the texture is dirty afterwards.
	void ApplyPendingClear();
	u32 Pitch() const { return m_pitch; }
	const u8* Data() const { return m_data.data(); }
	u8* Data() { return m_data.data(); }
	// RGBA8 texels.
	const u32* Pixels() const { return reinterpret_cast<const u32*>(m_data.data()); }
	u32 Pixel(int x, int y) const { return Pixels()[static_cast<size_t>(y) * static_cast<size_t>(m_dimensions.x) + static_cast<size_t>(x)]; }
	// Updates taken since creation.
	u32 UpdateCount() const { return m_updates; }

private:
	std::vector<u8> m_data;
	u32 m_pitch;
	u32 m_updates = 0;
};

// What both stand-in devices share: host-memory textures and download textures, texel copies, and
// nothing for the GPU passes and draws (no hardware renderer submits any yet).
class GSDeviceHeadless : public GSDevice
{
public:
	GSTexture* CreateSurface(TextureUsage usage, int width, int height, int levels, GSTexture::Format format) override;
	void DoMerge(GSTexture*[3], GSVector4*, GSTexture*, GSVector4*, const GSRegPMODE&, const GSRegEXTBUF&, u32, Filter) override {}
	void DoInterlace(GSTexture*, const GSVector4&, GSTexture*, const GSVector4&, ShaderInterlace, Filter, const InterlaceConstantBuffer&) override {}
	void DoFXAA(GSTexture*, GSTexture*) override {}
	void DoShadeBoost(GSTexture*, GSTexture*, const float[4]) override {}
	bool DoCAS(GSTexture*, GSTexture*, bool, const std::array<u32, 12>&) override { return false; }
	using GSDevice::DoStretchRect;
	// Copies between textures of one format (nearest texel); other conversions draw nothing.
	void DoStretchRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect, ShaderConvertSelector selector,
		Filter filter) override;
	bool HasSurface() const override { return m_layer != nullptr; }
	void DestroySurface() override { m_layer = nullptr; }
	bool UpdateWindow() override;
	void ResizeWindow(u32 new_window_width, u32 new_window_height, float new_window_scale) override;
	bool SupportsExclusiveFullscreen() const override { return false; }
	PresentResult BeginPresent(bool frame_skip) override;
	void EndPresent() override;
	void SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle) override;
	std::string GetDriverInfo() const override;
	bool SetGPUTimingEnabled(bool enabled) override { return !enabled; }
	float GetAndResetAccumulatedGPUTime() override { return 0.0f; }
	bool SetGPUPipelineStatisticsEnabled(bool enabled) override { return !enabled; }
	void GetAndResetAccumulatedGPUPipelineStatistics() override {}
	void PushDebugGroup(const char*, ...) override {}
	void PopDebugGroup() override {}
	void InsertDebugMessage(DebugMessageCategory, const char*, ...) override {}
	std::unique_ptr<GSDownloadTexture> CreateDownloadTexture(u32 width, u32 height, GSTexture::Format format) override;
	void CopyRect(GSTexture* sTex, GSTexture* dTex, const GSVector4i& r, u32 destX, u32 destY) override;
	void PresentRect(GSTexture*, const GSVector4&, GSTexture*, const GSVector4&, PresentShader, float, Filter) override {}
	void UpdateCLUTTexture(GSTexture*, float, u32, u32, GSTexture*, u32, u32) override {}
	void ConvertToIndexedTexture(GSTexture*, float, u32, u32, u32, u32, GSTexture*, u32, u32) override {}
	void FilteredDownsampleTexture(GSTexture*, GSTexture*, u32, const GSVector2i&, const GSVector4&) override {}
	void RenderHW(GSHWDrawConfig&) override {}
	void ClearSamplerCache() override {}

	// Frames presented since Create, into any layer.
	u64 GetPresentedFrames() const { return m_presented_frames; }

protected:
	void* m_layer = nullptr;
	bool m_presenting = false;
	u64 m_presented_frames = 0;
};

// Headless stand-in of the Metal device: the render window from Host::AcquireRenderWindow, a
// mailbox request presented as FIFO, no GPU timing. It presents every frame into the layer of the
// window information; a frame presented into a layer that the host supplied counts as one direct
// present. Without a surface every frame is skipped.
class GSDeviceHeadlessMTL final : public GSDeviceHeadless
{
public:
	bool Create(GSVSyncMode vsync_mode, bool allow_present_throttle) override;
	void Destroy() override;
	RenderAPI GetRenderAPI() const override { return RenderAPI::Metal; }
};

std::unique_ptr<GSDevice> MakeGSDeviceHeadlessMTL();

// The interim renderer of the hardware kinds (Metal, Vulkan and the others but software and null): the
// software renderer with the configured extra threads, drawing into local memory. The hardware
// renderer replaces it; its output is then the reference the hardware renderer's is compared with.
std::unique_ptr<GSRenderer> MakeInterimHardwareRenderer();

// Installs the devices (the Vulkan device for renderer type 14, else the Metal stand-in), the interim
// hardware renderer and the null renderer as the GS front API's device and renderer makers, and the
// software renderer's maker.
void GSInstallHeadlessFactories();
