// The graphics device as the GS sees it: the one device object, its textures and download textures,
// and the operations the front end, the renderer and the palette cache ask of it.
#pragma once

#include "common/Types.h"
#include "common/WindowInfo.h"
#include "wexlo/config/Config.h"
#include "wexlo/GS/GSVector.h"

#include <memory>
#include <string>
#include <vector>

enum class RenderAPI : u32
{
	None = 0,
	D3D11 = 1,
	Metal = 2,
	D3D12 = 3,
	Vulkan = 4,
	OpenGL = 5,
};

// A texture of the device; the device that made it releases it through the destructor.
class GSTexture
{
public:
	enum class Format : u32
	{
		Invalid = 0,
		Color = 1,
	};

	GSTexture() = default;
	GSTexture(int width, int height, Format format) : m_size{width, height}, m_format(format) {}
	virtual ~GSTexture() = default;

	int GetWidth() const { return m_size[0]; }
	int GetHeight() const { return m_size[1]; }
	Format GetFormat() const { return m_format; }

	// Copies the rectangle `r` of the texture from `data` (rows `pitch` bytes apart); false when the
	// texture cannot take it.
	virtual bool Update(const GSVector4i& r, const void* data, int pitch, int layer = 0);
	// Writes the contents to an image file; false when nothing was written.
	virtual bool Save(const std::string& path);

protected:
	int m_size[2] = {0, 0};
	Format m_format = Format::Invalid;
};

// A colour texture kept in host memory, 32 bits per pixel (red lowest), for devices without a GPU
// and for tests that read back what a renderer uploaded.
class GSTextureMemory final : public GSTexture
{
public:
	GSTextureMemory(int width, int height);

	bool Update(const GSVector4i& r, const void* data, int pitch, int layer = 0) override;
	// PNG through the image writer (".bmp" names become ".png"), with a second alpha file when the
	// options ask for alpha.
	bool Save(const std::string& path) override;

	const u32* Pixels() const { return m_pixels.data(); }
	u32 Pixel(int x, int y) const { return m_pixels[static_cast<size_t>(y) * static_cast<size_t>(m_size[0]) + static_cast<size_t>(x)]; }
	// Updates taken since creation.
	u32 UpdateCount() const { return m_updates; }

private:
	std::vector<u32> m_pixels;
	u32 m_updates = 0;
};

// A texture the CPU reads back: a copy is queued, flushed, then mapped.
class GSDownloadTexture
{
public:
	virtual ~GSDownloadTexture() = default;

	u32 GetWidth() const { return m_width; }
	u32 GetHeight() const { return m_height; }
	const u8* GetMapPointer() const { return m_map_pointer; }
	u32 GetMapPitch() const { return m_current_pitch; }
	bool NeedsFlush() const { return m_needs_flush; }

	virtual void CopyFromTexture(const int drc[4], GSTexture* stex, const int src[4], u32 src_level, bool use_transfer_pitch) = 0;
	virtual bool Map(const int rc[4]) = 0;
	virtual void Unmap() = 0;
	virtual void Flush() = 0;

protected:
	u32 m_width = 0;
	u32 m_height = 0;
	const u8* m_map_pointer = nullptr;
	u32 m_current_pitch = 0;
	bool m_needs_flush = false;
};

class GSDevice
{
public:
	// What BeginPresent lets the renderer do with the frame.
	enum class PresentResult : u32
	{
		OK = 0,           // the present pass is open: draw the frame, then EndPresent
		FrameSkipped = 1, // nothing is presented this time
		DeviceLost = 2,
	};

	virtual ~GSDevice() = default;

	virtual bool Create(GSVSyncMode vsync_mode, bool allow_present_throttle);
	virtual void Destroy();
	virtual RenderAPI GetRenderAPI() const { return RenderAPI::None; }
	// True while the device has a surface to present into.
	virtual bool HasSurface() const { return false; }
	virtual void ResizeWindow(s32 new_window_width, s32 new_window_height, float new_window_scale);
	// Opens the present pass of a frame; with frame_skip set, or without a surface, nothing is presented.
	virtual PresentResult BeginPresent(bool frame_skip);
	// Finishes the frame opened by a successful BeginPresent and presents it.
	virtual void EndPresent() {}
	virtual void SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle);
	virtual std::string GetDriverInfo() const { return std::string(); }
	// False when the device cannot time its work.
	virtual bool SetGPUTimingEnabled(bool enabled) { return !enabled; }
	virtual float GetAndResetAccumulatedGPUTime() { return 0.0f; }
	virtual bool SetGPUPipelineStatisticsEnabled(bool enabled) { return !enabled; }
	virtual std::unique_ptr<GSDownloadTexture> CreateDownloadTexture(u32 width, u32 height, GSTexture::Format format);
	virtual void ClearSamplerCache() {}

	// A texture usable both as a render target and as shader input, or null.
	virtual GSTexture* CreateFeedbackTarget(int width, int height, int format, bool clear, bool preferReuse) = 0;
	// An owned colour target, sizes clamped to 1 .. the maximum texture size, or null. The base keeps
	// its pixels in host memory (GSTextureMemory).
	virtual GSTexture* CreateRenderTarget(int width, int height, GSTexture::Format format, bool clear, bool preferReuse);
	// Takes back a texture the device made (the base deletes it); null is accepted.
	virtual void Recycle(GSTexture* texture);
	// Keeps *texture when it already has the size, else puts a new render target there (with the old
	// contents when asked) and gives the old one back. False, with a log line, when none can be made.
	bool ResizeRenderTarget(GSTexture** texture, int width, int height, bool preserveContents, bool recycle);
	// Draws `count` palette entries from `source` into `dest`, starting at entry `start`.
	virtual void UpdateCLUTTexture(GSTexture* source, float scale, int offsetX, int offsetY, GSTexture* dest, u32 start, u32 count) = 0;

	void ClearCurrent() {}
	void PurgePool() { m_texture_pool_memory_usage = 0; }
	void ThrottlePresentation() {}
	static const char* RenderAPIToString(RenderAPI api);

	GSVSyncMode GetVSyncMode() const { return m_vsync_mode; }
	bool IsPresentThrottleAllowed() const { return m_allow_present_throttle; }
	const WindowInfo& GetWindowInfo() const { return m_window_info; }
	u32 GetMaxTextureSize() const { return m_max_texture_size; }
	u64 GetTexturePoolMemoryUsage() const { return m_texture_pool_memory_usage; }

protected:
	// Fills the window information from Host::AcquireRenderWindow; false when there is none.
	bool AcquireWindow(bool recreate_window);

	GSVSyncMode m_vsync_mode = GSVSyncMode::Disabled;
	bool m_allow_present_throttle = false;
	WindowInfo m_window_info;
	u32 m_max_texture_size = 0;
	u64 m_texture_pool_memory_usage = 0;
};

// The open device, null while none is open.
extern std::unique_ptr<GSDevice> g_gs_device;
