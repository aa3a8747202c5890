// The GPU-less stand-ins the library renders with until the Metal device, the Vulkan device and the
// hardware renderer exist: a headless device that reports the Metal API and keeps textures in host
// memory, a Vulkan device whose creation fails, the interim renderer of the hardware kinds (the software
// renderer, drawing into local memory) and a renderer that draws nothing for the null kind.
#pragma once

#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSRenderer.h"

#include <memory>
#include <vector>

// Headless stand-in of the Metal device: the render window from Host::AcquireRenderWindow, a
// mailbox request presented as FIFO, no GPU timing. It presents every frame into the layer of the
// window information; a frame presented into a layer that the host supplied counts as one direct
// present. Without a surface every frame is skipped.
class GSDeviceMTL final : public GSDevice
{
public:
	bool Create(GSVSyncMode vsync_mode, bool allow_present_throttle) override;
	void Destroy() override;
	RenderAPI GetRenderAPI() const override { return RenderAPI::Metal; }
	bool HasSurface() const override { return m_layer != nullptr; }
	PresentResult BeginPresent(bool frame_skip) override;
	void EndPresent() override;
	void SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle) override;
	std::string GetDriverInfo() const override;
	std::unique_ptr<GSDownloadTexture> CreateDownloadTexture(u32 width, u32 height, GSTexture::Format format) override;
	GSTexture* CreateFeedbackTarget(int width, int height, int format, bool clear, bool preferReuse) override;
	void UpdateCLUTTexture(GSTexture* source, float scale, int offsetX, int offsetY, GSTexture* dest, u32 start, u32 count) override;

	// Frames presented since Create, into any layer.
	u64 GetPresentedFrames() const { return m_presented_frames; }

private:
	std::vector<std::unique_ptr<GSTexture>> m_textures;
	void* m_layer = nullptr;
	bool m_presenting = false;
	u64 m_presented_frames = 0;
};

// Stand-in of the Vulkan device: this build has none, so creation fails.
class GSDeviceVK final : public GSDevice
{
public:
	bool Create(GSVSyncMode vsync_mode, bool allow_present_throttle) override;
	RenderAPI GetRenderAPI() const override { return RenderAPI::Vulkan; }
	GSTexture* CreateFeedbackTarget(int, int, int, bool, bool) override { return nullptr; }
	void UpdateCLUTTexture(GSTexture*, float, int, int, GSTexture*, u32, u32) override {}
};

std::unique_ptr<GSDevice> MakeGSDeviceMTL();

// The interim renderer of the hardware kinds (Metal, Vulkan and the others but software and null): the
// software renderer with the configured extra threads, drawing into local memory. The hardware
// renderer replaces it; its output is then the reference the hardware renderer's is compared with.
std::unique_ptr<GSRenderer> MakeInterimHardwareRenderer();

// The null kind's renderer: no drawing, no texture cache; snapshots read straight from local memory.
class GSRendererStandIn final : public GSRenderer
{
public:
	void Draw() override {}
	void VSync(u32 field, bool registers_written, bool idle_frame) override;
	// The enabled read circuit's frame-buffer rectangle from local memory, as RGBA.
	bool SaveSnapshotToMemory(u32 window_width, u32 window_height, bool apply_aspect, bool crop_borders, u32* width, u32* height,
		std::vector<u32>* pixels) override;
};

// Installs the stand-ins and the interim hardware renderer as the GS front API's device and renderer
// makers, and the software renderer's maker.
void GSInstallHeadlessFactories();
