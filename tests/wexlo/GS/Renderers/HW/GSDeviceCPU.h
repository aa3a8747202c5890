// A graphics device without a GPU for tests: it records every call with its arguments, keeps
// textures in host memory in their own formats (D32FS8 as depth at full 32-bit Z precision plus stencil, compressed
// formats as opaque blocks), carries out a pending clear when a texture is next drawn into, copied or
// written, implements Map, Update, CopyRect and download textures, carries out the colour and depth
// conversions with their GS meanings (GSConversionMeanings.h), the transparency filter and the
// colour-clip resolve from an RGBA16 target, reinterprets targets as 8-bit indexed textures (buffer
// widths in pixels, as the shaders take them), reads palettes out of targets, box-downsamples, copies
// the merged circuits and keeps the last presented image, keeps a deep copy of every draw record it is
// given, takes a capability profile and fails on request. The interlace, FXAA, ShadeBoost and
// sharpening passes are only recorded.
#pragma once

#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSVertex.h"
#include "wexlo/GS/Renderers/Common/GSHWDrawConfig.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class GSDeviceCPU;

// What a device and its textures write down, shared so that textures outliving the device still can.
struct GSDeviceCPUJournal
{
	std::vector<std::string> calls;
	int next_id = 1;
	int live_textures = 0;
};

class GSTextureCPU final : public GSTexture
{
public:
	GSTextureCPU(std::shared_ptr<GSDeviceCPUJournal> journal, const bool* fail_map, TextureUsage usage, int width, int height,
		int levels, Format format);
	~GSTextureCPU() override;

	void* GetNativeHandle() const override { return const_cast<GSTextureCPU*>(this); }
	bool Update(const GSVector4i& r, const void* data, int pitch, int layer = 0) override;
	bool Map(GSMap& out, const GSVector4i* r = nullptr, int layer = 0) override;
	void Unmap() override;
	void GenerateMipmap() override;

	int Id() const { return m_id; }
	// Carries out a pending clear (the texture is dirty afterwards); the device calls it whenever the
	// texture is drawn into, copied or written.
	void ResolveClear();

	// Level 0 texels of the uncompressed colour formats: `Pitch()` bytes a row.
	u32 Pitch(int level = 0) const;
	u8* Texels(int level = 0) { return m_levels[static_cast<size_t>(level)].data(); }
	const u8* Texels(int level = 0) const { return m_levels[static_cast<size_t>(level)].data(); }
	u32 PixelRGBA8(int x, int y) const;
	// D32FS8 contents: Z over 2^32, held in a double so that every 32-bit Z survives.
	double Depth(int x, int y) const { return m_depth[Index(x, y)]; }
	u8 Stencil(int x, int y) const { return m_stencil[Index(x, y)]; }
	void SetDepth(int x, int y, double d) { m_depth[Index(x, y)] = d; }
	bool IsMapped() const { return m_mapped; }
	// The texture the last CopyRect into this one read from (0 before any): shows that a pass read a
	// copy of a target rather than the target itself.
	int copied_from = 0;

private:
	size_t Index(int x, int y) const
	{
		return static_cast<size_t>(y) * static_cast<size_t>(m_dimensions.x) + static_cast<size_t>(x);
	}
	void Log(const std::string& line) const { m_journal->calls.push_back(line); }

	std::shared_ptr<GSDeviceCPUJournal> m_journal;
	const bool* m_fail_map;
	int m_id;
	bool m_mapped = false;
	// Every level's bytes (block rows for compressed formats); D32FS8 keeps depth and stencil instead.
	std::vector<std::vector<u8>> m_levels;
	std::vector<double> m_depth;
	std::vector<u8> m_stencil;
};

class GSDownloadTextureCPU final : public GSDownloadTexture
{
public:
	// Rows are aligned to 32 bytes, so readers that ignore the pitch read wrong pixels.
	static constexpr u32 PITCH_ALIGN = 32;

	GSDownloadTextureCPU(
		std::shared_ptr<GSDeviceCPUJournal> journal, u32 width, u32 height, GSTexture::Format format, bool fail_map);

	void CopyFromTexture(
		const GSVector4i& dst_rect, GSTexture* src, const GSVector4i& src_rect, u32 src_level, bool use_transfer_pitch) override;
	bool Map(const GSVector4i& read_rect) override;
	void Unmap() override;
	void Flush() override;

private:
	std::shared_ptr<GSDeviceCPUJournal> m_journal;
	std::vector<u8> m_buffer;
	u32 m_pitch;
	bool m_fail_map;
};

// One RenderHW call, with the vertices, indices and draw list copied out of the renderer's buffers.
// The textures are also kept by id, which stays true after a texture is recycled and its pointer
// handed out again.
struct GSRecordedDraw
{
	GSHWDrawConfig config;
	std::vector<GSVertex> vertices;
	std::vector<u16> indices;
	std::vector<size_t> draw_list;
	bool has_draw_list = false;
	int render_target_id = 0;
	int depth_stencil_id = 0;
	int texture_id = 0;
	int palette_id = 0;
	// The texture the sampled texture was copied from when the draw was given a copy (0 otherwise).
	int texture_copied_from = 0;

	// A pass the renderer composed itself (BeginHLEHardwareDraw): one quad of four vertices as two
	// triangles 0 1 2 and 2 1 3, no draw list.
	bool IsHandMade() const;
	// The quad's rectangle in unscaled pixels (its first and last corners), for hand-made passes.
	GSVector4i QuadRect() const;
};

class GSDeviceCPU : public GSDevice
{
public:
	explicit GSDeviceCPU(const GSDeviceFeatures& features = {}, int max_texture_size = 8192, RenderAPI api = RenderAPI::Metal);
	~GSDeviceCPU() override;

	// Failures on request: the next `fail_create_surface` creations return null; texture and
	// download maps fail while `fail_map` is set; BeginPresent reports a lost device while
	// `device_lost` is set; CreateDownloadTexture returns null while `fail_downloads` is set.
	int fail_create_surface = 0;
	bool fail_map = false;
	bool device_lost = false;
	bool fail_downloads = false;
	// DoCAS reports failure while set.
	bool fail_cas = false;

	// The image of the last PresentRect onto the swap chain, RGBA8 words by rows.
	std::vector<u32> presented;
	GSVector2i presented_size{0, 0};

	std::vector<GSRecordedDraw> draws;
	// The recorded passes that the renderer composed itself, in order.
	std::vector<const GSRecordedDraw*> HandMadeDraws() const;
	// RenderHW journals and copies every draw into `draws` while set; a benchmark clears it to time
	// what the renderer does without the device's own bookkeeping.
	bool record_draws = true;

	const std::vector<std::string>& Calls() const { return m_journal->calls; }
	// Calls whose line starts with the name (followed by a blank or the end).
	std::vector<std::string> CallsNamed(std::string_view name) const;
	size_t Count(std::string_view name) const { return CallsNamed(name).size(); }
	void ClearCalls() { m_journal->calls.clear(); }
	int LiveTextures() const { return m_journal->live_textures; }
	static int IdOf(const GSTexture* t) { return t ? static_cast<const GSTextureCPU*>(t)->Id() : 0; }

	// A clock of the test's own for presentation pacing.
	void UseClock(std::function<u64()> now, u64 frequency, std::function<void(u64)> sleep_until);
	void SetRefreshRate(float rate) { m_window_info.surface_refresh_rate = rate; }
	void SetLastPresentTicks(u64 ticks) { m_last_present_ticks = ticks; }
	u64 GetLastPresentTicks() const { return m_last_present_ticks; }
	void SetOutputs(GSTexture* merge, GSTexture* current)
	{
		m_merge_output = merge;
		m_current_output = current;
	}

	GSTexture* CreateSurface(TextureUsage usage, int width, int height, int levels, GSTexture::Format format) override;
	void DoMerge(GSTexture* sTex[3], GSVector4* sRect, GSTexture* dTex, GSVector4* dRect, const GSRegPMODE& PMODE,
		const GSRegEXTBUF& EXTBUF, u32 c, Filter filter) override;
	void DoInterlace(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect, ShaderInterlace shader,
		Filter filter, const InterlaceConstantBuffer& cb) override;
	void DoFXAA(GSTexture* sTex, GSTexture* dTex) override;
	void DoShadeBoost(GSTexture* sTex, GSTexture* dTex, const float params[4]) override;
	bool DoCAS(GSTexture* sTex, GSTexture* dTex, bool sharpen_only, const std::array<u32, 12>& constants) override;
	using GSDevice::DoStretchRect;
	void DoStretchRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
		ShaderConvertSelector selector, Filter filter) override;
	bool Create(GSVSyncMode vsync_mode, bool allow_present_throttle) override;
	RenderAPI GetRenderAPI() const override { return m_api; }
	bool HasSurface() const override { return m_has_surface; }
	void DestroySurface() override;
	bool UpdateWindow() override;
	void ResizeWindow(u32 new_window_width, u32 new_window_height, float new_window_scale) override;
	bool SupportsExclusiveFullscreen() const override { return false; }
	PresentResult BeginPresent(bool frame_skip) override;
	void EndPresent() override;
	void SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle) override;
	std::string GetDriverInfo() const override { return "CPU test device"; }
	bool SetGPUTimingEnabled(bool enabled) override { return !enabled; }
	float GetAndResetAccumulatedGPUTime() override { return 0.0f; }
	bool SetGPUPipelineStatisticsEnabled(bool enabled) override { return !enabled; }
	void GetAndResetAccumulatedGPUPipelineStatistics() override {}
	void PushDebugGroup(const char* fmt, ...) override;
	void PopDebugGroup() override;
	void InsertDebugMessage(DebugMessageCategory category, const char* fmt, ...) override;
	std::unique_ptr<GSDownloadTexture> CreateDownloadTexture(u32 width, u32 height, GSTexture::Format format) override;
	void CopyRect(GSTexture* sTex, GSTexture* dTex, const GSVector4i& r, u32 destX, u32 destY) override;
	void PresentRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect, PresentShader shader,
		float shaderTime, Filter filter) override;
	void UpdateCLUTTexture(
		GSTexture* sTex, float sScale, u32 offsetX, u32 offsetY, GSTexture* dTex, u32 dOffset, u32 dSize) override;
	void ConvertToIndexedTexture(
		GSTexture* sTex, float sScale, u32 offsetX, u32 offsetY, u32 SBW, u32 SPSM, GSTexture* dTex, u32 DBW, u32 DPSM) override;
	void FilteredDownsampleTexture(
		GSTexture* sTex, GSTexture* dTex, u32 downsample_factor, const GSVector2i& clamp_min, const GSVector4& dRect) override;
	void RenderHW(GSHWDrawConfig& config) override;
	void ClearSamplerCache() override;

protected:
	void Log(const std::string& line) { m_journal->calls.push_back(line); }
	// A stretch without the journal line.
	void Blit(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect, ShaderConvertSelector selector,
		Filter filter);

private:
	std::shared_ptr<GSDeviceCPUJournal> m_journal;
	GSDeviceFeatures m_profile;
	int m_profile_max_texture_size;
	RenderAPI m_api;
	bool m_has_surface = true;
	bool m_presenting = false;
};

// The front's device maker (GSSetFactories) for tests that only need a device: a CPU test device with
// the default profile, whatever the renderer kind.
std::unique_ptr<GSDevice> MakeGSDeviceCPU(GSRendererType renderer);
