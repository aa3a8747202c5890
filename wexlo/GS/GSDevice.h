// The abstract graphics device every renderer draws through, and what is the same on every back end:
// the texture pool, the render window, presentation pacing, pending clears on textures, the overlay
// textures, the conversion-shader vocabulary, the quad index buffer and the blend map.
#pragma once

#include "common/Types.h"
#include "common/WindowInfo.h"
#include "wexlo/config/Config.h"
#include "wexlo/GS/GSFastList.h"
#include "wexlo/GS/GSTexture.h"
#include "wexlo/GS/GSVector.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct GSRegPMODE;
struct GSRegEXTBUF;
struct GSHWDrawConfig;

enum class RenderAPI : u32
{
	None = 0,
	D3D11 = 1,
	Metal = 2,
	D3D12 = 3,
	Vulkan = 4,
	OpenGL = 5,
};

enum class ShaderConvert : u32
{
	COPY = 0,
	DEPTH_COPY,
	RGB5A1_TO_16_BITS,
	DATM_1,
	DATM_0,
	DATM_1_RTA_CORRECTION,
	DATM_0_RTA_CORRECTION,
	COLCLIP_INIT,
	COLCLIP_RESOLVE,
	RTA_CORRECTION,
	RTA_DECORRECTION,
	TRANSPARENCY_FILTER,
	DEPTH32_TO_16_BITS,
	DEPTH32_TO_32_BITS,
	DEPTH32_TO_RGBA8,
	DEPTH32_TO_RGB8,
	DEPTH16_TO_RGB5A1,
	RGBA8_TO_DEPTH32,
	RGBA8_TO_DEPTH24,
	RGBA8_TO_DEPTH16,
	RGB5A1_TO_DEPTH16,
	DEPTH32_TO_DEPTH24,
	DOWNSAMPLE_COPY,
	RGBA_TO_8I,
	RGB5A1_TO_8I,
	CLUT_4,
	CLUT_8,
	YUV,
	Count
};

enum class PresentShader : u32
{
	COPY = 0,
	SCANLINE,
	DIAGONAL_FILTER,
	TRIANGULAR_FILTER,
	COMPLEX_FILTER,
	LOTTES_FILTER,
	SUPERSAMPLE_4xRGSS,
	SUPERSAMPLE_AUTO,
	Count
};

enum class ShaderInterlace : u32
{
	WEAVE = 0,
	BOB = 1,
	BLEND = 2,
	MAD_BUFFER = 3,
	MAD_RECONSTRUCT = 4,
	Count
};

// Texture filtering of a copy.
enum class Filter : u32
{
	Nearest = 0,
	Linear = 1,
};

struct alignas(16) InterlaceConstantBuffer
{
	GSVector4 ZrH;
};
static_assert(sizeof(InterlaceConstantBuffer) == 16);

// A conversion pipeline: the shader, the colour write mask and the depth-output and filtered variants.
struct ShaderConvertSelector
{
	u32 key = 0;

	constexpr ShaderConvertSelector() = default;
	constexpr explicit ShaderConvertSelector(u32 raw)
		: key(raw)
	{
	}
	constexpr ShaderConvertSelector(ShaderConvert shader, u32 write_mask, bool depth_output = false, bool filtered = false)
		: key(static_cast<u32>(shader) | ((write_mask & 0xF) << 8) | (depth_output ? (1u << 16) : 0u) |
			  (filtered ? (1u << 17) : 0u))
	{
	}

	constexpr ShaderConvert Shader() const { return static_cast<ShaderConvert>(key & 0xFF); }
	constexpr u32 WriteMask() const { return (key >> 8) & 0xF; }
	constexpr bool DepthOutput() const { return (key >> 16) & 1; }
	constexpr bool Filtered() const { return (key >> 17) & 1; }
	constexpr u32 Variant() const { return (key >> 16) & 3; }

	// Pipeline of every shader and variant but the masked copies (shader x 4 + variant); 255 where
	// there is none.
	static const u8 INDEX_REMAP[static_cast<u32>(ShaderConvert::Count) * 4];
	static constexpr u32 NUM_REMAPPED_SHADERS = 40;
	// COPY and RTA_CORRECTION without a variant have one pipeline per write mask beyond the remapped ones.
	static constexpr u32 NUM_TOTAL_SHADERS = NUM_REMAPPED_SHADERS + 2 * 16;

	// Index of the selector's pipeline among NUM_TOTAL_SHADERS, 255 when it has none.
	u32 PipelineIndex() const;

	// The selector each pipeline index stands for: SHADERS[i].PipelineIndex() == i.
	static const ShaderConvertSelector SHADERS[NUM_TOTAL_SHADERS];
};
static_assert(sizeof(ShaderConvertSelector::INDEX_REMAP) == 112);

// The PS2 blend equation (A - B) * C + D as host blend state.
struct HWBlend
{
	u16 flags;
	u8 op;
	u8 src;
	u8 dst;
};

// The capability flags a concrete device sets in Create.
struct GSDeviceFeatures
{
	u32 reserved0 : 1; // consulted when point sampling is chosen; never set here
	u32 vs_expand : 1;
	u32 primitive_id : 1;
	u32 texture_barrier : 1;
	u32 per_draw_fb_copy : 1;
	u32 provoking_vertex_last : 1;
	u32 hw_point_expand : 1;
	u32 hw_line_expand : 1;
	u32 prefer_new_textures : 1;
	u32 bc1_to_bc3_textures : 1;
	u32 bc7_textures : 1;
	u32 framebuffer_fetch : 1;
	u32 has_stencil : 1;
	u32 cas_sharpening : 1;
	u32 sample_bound_depth : 1;
	u32 depth_feedback : 1;
	u32 hw_aa1 : 1;
	u32 raster_order_views : 1;
	u32 reserved18 : 6;
	u32 : 8;
};
static_assert(sizeof(GSDeviceFeatures) == 4);

class GSDevice
{
public:
	enum class PresentResult : u32
	{
		OK = 0, // a frame may be drawn, then EndPresent
		FrameSkipped = 1,
		DeviceLost = 2,
	};

	enum class DebugMessageCategory : u32
	{
		Cache,
		Reg,
		Debug,
		Message,
		Performance,
	};

	// One rectangle of a batched stretch.
	struct MultiStretchRect
	{
		GSVector4 src_rect; // normalised
		GSVector4 dst_rect; // pixels
		GSTexture* src;
		u32 linear;
		u8 wmask;
	};

	// Returns pooled textures through g_gs_device, for owning pointers.
	struct TextureRecycleDeleter
	{
		void operator()(GSTexture* texture) const;
	};

	// Largest count of pooled textures before Recycle trims, and the ages after which an unused
	// texture (pool 0) or target (pool 1) is destroyed.
	static constexpr size_t MAX_POOLED_TEXTURES = 300;
	static constexpr u32 MAX_TEXTURE_AGE = 10;
	static constexpr u32 MAX_TARGET_AGE = 20;
	static constexpr u32 EXPANSION_INDEX_COUNT = 16383 * 6;

	static const HWBlend m_blendMap[81];

	GSDevice();
	GSDevice(const GSDevice&) = delete;
	GSDevice& operator=(const GSDevice&) = delete;

	// Creates a new GPU texture, null on failure. A new render target starts cleared to colour 0, a
	// new depth-stencil cleared to depth 0.
	virtual GSTexture* CreateSurface(TextureUsage usage, int width, int height, int levels, GSTexture::Format format) = 0;

	virtual void DoMerge(GSTexture* sTex[3], GSVector4* sRect, GSTexture* dTex, GSVector4* dRect, const GSRegPMODE& PMODE,
		const GSRegEXTBUF& EXTBUF, u32 c, Filter filter) = 0;
	virtual void DoInterlace(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
		ShaderInterlace shader, Filter filter, const InterlaceConstantBuffer& cb) = 0;
	virtual void DoFXAA(GSTexture* sTex, GSTexture* dTex) = 0;
	virtual void DoShadeBoost(GSTexture* sTex, GSTexture* dTex, const float params[4]) = 0;
	virtual bool DoCAS(GSTexture* sTex, GSTexture* dTex, bool sharpen_only, const std::array<u32, 12>& constants) = 0;
	// Textured rectangle copy through the selected conversion; sRect normalised, dRect in pixels.
	virtual void DoStretchRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
		ShaderConvertSelector selector, Filter filter) = 0;
	// Present-shader copy to the swap chain; no device of this system draws that way.
	virtual void DoStretchRect(
		GSTexture* sTex, const GSVector4& sRect, const GSVector4& dRect, PresentShader shader, Filter filter);

	virtual ~GSDevice();

	// Copies `rect` of the depth buffer into a colour target that draws may sample.
	virtual void BeginDSAsRT(GSTexture* ds, const GSVector4i& rect);
	void EndDSAsRT();

	// Stores the two values; a concrete device calls the base first, then sets up its API, the
	// capability flags, the largest texture side and its name.
	virtual bool Create(GSVSyncMode vsync_mode, bool allow_present_throttle);
	virtual void Destroy();

	virtual RenderAPI GetRenderAPI() const = 0;
	virtual bool HasSurface() const = 0;
	virtual void DestroySurface() = 0;
	virtual bool UpdateWindow() = 0;
	virtual void ResizeWindow(u32 new_window_width, u32 new_window_height, float new_window_scale) = 0;
	virtual bool SupportsExclusiveFullscreen() const = 0;
	virtual PresentResult BeginPresent(bool frame_skip) = 0;
	virtual void EndPresent() = 0;
	// Also updates the two base members.
	virtual void SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle) = 0;
	virtual std::string GetDriverInfo() const = 0;
	virtual bool SetGPUTimingEnabled(bool enabled) = 0;
	// GPU milliseconds since the last call.
	virtual float GetAndResetAccumulatedGPUTime() = 0;
	virtual bool SetGPUPipelineStatisticsEnabled(bool enabled) = 0;
	virtual void GetAndResetAccumulatedGPUPipelineStatistics() = 0;
	virtual void PushDebugGroup(const char* fmt, ...) = 0;
	virtual void PopDebugGroup() = 0;
	virtual void InsertDebugMessage(DebugMessageCategory category, const char* fmt, ...) = 0;
	// Null on failure.
	virtual std::unique_ptr<GSDownloadTexture> CreateDownloadTexture(u32 width, u32 height, GSTexture::Format format) = 0;
	// Texel copy; a source with a pending clear goes through ProcessClearsBeforeCopy.
	virtual void CopyRect(GSTexture* sTex, GSTexture* dTex, const GSVector4i& r, u32 destX, u32 destY) = 0;
	// Draws the finished frame to the swap chain (dTex null) with a present shader.
	virtual void PresentRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
		PresentShader shader, float shaderTime, Filter filter) = 0;
	virtual void DrawMultiStretchRects(
		const MultiStretchRect* rects, u32 num_rects, GSTexture* dTex, ShaderConvertSelector shader);
	// Reads a palette out of a render target into the palette texture.
	virtual void UpdateCLUTTexture(
		GSTexture* sTex, float sScale, u32 offsetX, u32 offsetY, GSTexture* dTex, u32 dOffset, u32 dSize) = 0;
	// Reinterprets a render target as an 8-bit or 4-bit indexed texture.
	virtual void ConvertToIndexedTexture(
		GSTexture* sTex, float sScale, u32 offsetX, u32 offsetY, u32 SBW, u32 SPSM, GSTexture* dTex, u32 DBW, u32 DPSM) = 0;
	virtual void FilteredDownsampleTexture(
		GSTexture* sTex, GSTexture* dTex, u32 downsample_factor, const GSVector2i& clamp_min, const GSVector4& dRect) = 0;
	// Executes one draw record; it may change the record (barrier and colour-clip bookkeeping).
	virtual void RenderHW(GSHWDrawConfig& config) = 0;
	virtual void ClearSamplerCache() = 0;

	// The pool. Sizes are clamped to 1 .. the largest texture side; an exact match of usage, format,
	// size and levels is reused, the most recently recycled first.
	GSTexture* FetchSurface(
		TextureUsage usage, int width, int height, int levels, GSTexture::Format format, bool clear, bool prefer_reuse);
	GSTexture* FetchSurface(
		TextureUsage usage, const GSVector2i& size, int levels, GSTexture::Format format, bool clear, bool prefer_reuse)
	{
		return FetchSurface(usage, size.x, size.y, levels, format, clear, prefer_reuse);
	}
	GSTexture* CreateRenderTarget(int w, int h, GSTexture::Format format, bool clear = true, bool prefer_reuse = true);
	GSTexture* CreateFeedbackTarget(int w, int h, GSTexture::Format format, bool clear = true, bool prefer_reuse = true);
	GSTexture* CreateDepthStencil(int w, int h, bool clear = true, bool prefer_reuse = true);
	GSTexture* CreateDepthStencil(const GSVector2i& size, bool clear = true, bool prefer_reuse = true)
	{
		return CreateDepthStencil(size.x, size.y, clear, prefer_reuse);
	}
	// A negative level count means GetMipmapLevelsForSize.
	GSTexture* CreateTexture(int w, int h, int mipmap_levels, GSTexture::Format format, bool prefer_reuse = false);
	GSTexture* CreateCompatible(GSTexture* tex, bool clear = true, bool prefer_reuse = true);
	GSTexture* CreateCompatible(GSTexture* tex, int w, int h, bool clear = true, bool prefer_reuse = true);
	GSTexture* CreateCompatible(GSTexture* tex, const GSVector2i& size, bool clear = true, bool prefer_reuse = true)
	{
		return CreateCompatible(tex, size.x, size.y, clear, prefer_reuse);
	}
	TextureUsage GetDepthStencilUsage() const;
	// Takes a texture back into the pool; null is ignored, and so is a texture already pooled.
	void Recycle(GSTexture* t);
	// Once per presented frame: ages the pool and destroys what went unused too long.
	void AgePool();
	void PurgePool();

	// Keeps *t when it already has the size (invalidated unless its contents are kept), else puts a
	// new texture of its kind there, with the old contents at their place when asked.
	bool ResizeRenderTarget(GSTexture** t, int w, int h, bool preserve_contents, bool recycle);
	void StretchRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
		ShaderConvertSelector selector, Filter filter)
	{
		DoStretchRect(sTex, sRect, dTex, dRect, selector, filter);
	}
	void StretchRect(GSTexture* sTex, GSTexture* dTex, const GSVector4& dRect, ShaderConvertSelector selector, Filter filter)
	{
		DoStretchRect(sTex, GSVector4(0.0f, 0.0f, 1.0f, 1.0f), dTex, dRect, selector, filter);
	}
	// Copies between colour (RGBA8) and depth (D32FS8, R32F) textures with the conversion the two
	// formats and the GS depth width call for.
	void StretchRectAuto(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect, Filter filter,
		int colour_bpp, int depth_bits);
	void StretchRectAuto(GSTexture* sTex, GSTexture* dTex, const GSVector4& dRect, Filter filter, int colour_bpp, int depth_bits);
	void StretchRectAuto(GSTexture* sTex, GSTexture* dTex, Filter filter, int colour_bpp, int depth_bits);
	// As StretchRectAuto with the caller's channel mask for colour copies; always nearest.
	void StretchRectAutoMask(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect, bool red,
		bool green, bool blue, bool alpha, int colour_bpp, int depth_bits);
	// The selector and filter StretchRectAuto uses for the two formats.
	static ShaderConvertSelector SelectConvert(GSTexture::Format src, GSTexture::Format dst, int colour_bpp, int depth_bits);
	static Filter ConvertFilter(ShaderConvertSelector selector, Filter filter);

	// The frame's front ends, in the order the renderer base calls them; each leaves the finished
	// frame in GetCurrent().
	void Merge(GSTexture* sTex[3], GSVector4* sRect, GSVector4* dRect, const GSVector2i& fs, const GSRegPMODE& PMODE,
		const GSRegEXTBUF& EXTBUF, u32 c);
	void Interlace(const GSVector2i& ds, int field, int mode, float yoffset);
	void FXAA();
	void ShadeBoost();
	void Resize(int width, int height);
	void CAS(GSTexture*& sTex, GSVector4i& src_rect, GSVector4& src_uv, const GSVector4& draw_rect, bool sharpen_only);
	// The sharpening shader with its two headers inlined; false (source untouched) when either is missing.
	static bool GetCASShaderSource(std::string* source);
	// The history slot of adaptive deinterlacing, shared by every device of the process.
	static int GetInterlaceHistoryIndex();
	static void ResetInterlaceHistoryIndexForTest();

	// Pending clears: nothing is drawn; the concrete device clears when the texture is next bound.
	void ClearRenderTarget(GSTexture* t, u32 c);
	void ClearDepth(GSTexture* t, float d);
	void InvalidateRenderTarget(GSTexture* t);
	// For a copy from a texture with a pending clear: true when the copy can be skipped.
	bool ProcessClearsBeforeCopy(GSTexture* sTex, GSTexture* dTex, bool full_copy);
	// The rectangle a copy of `area` should cover: all of the texture when the area is most of it.
	static GSVector4i ProcessCopyArea(const GSVector4i& texture_rect, const GSVector4i& area);

	bool AcquireWindow(bool recreate_window);
	// With present throttling on FIFO: true when less than one refresh period passed since the last present.
	bool ShouldSkipPresentingFrame();
	// Sleeps until one refresh period after the last present.
	void ThrottlePresentation();
	bool UsesLowerLeftOrigin() const { return GetRenderAPI() == RenderAPI::OpenGL; }

	// Once per overlay frame: creates, updates and destroys the overlay's textures.
	void UpdateImGuiTextures();
	void DestroyImGuiTextures();

	// The hard renderer reset: the output textures go, the pool stays.
	void ClearCurrent();

	static std::optional<std::string> ReadShaderSource(const char* name);
	static int GetMipmapLevelsForSize(int width, int height);
	static const char* RenderAPIToString(RenderAPI api);
	static const char* ShaderEntryPoint(ShaderConvert value);
	static const char* ShaderEntryPoint(PresentShader value);
	static const char* ShaderConvertName(ShaderConvert value);
	static void SortMultiStretchRects(MultiStretchRect* rects, u32 count);
	// Fills 16383 quads of 6 indices each (EXPANSION_INDEX_COUNT entries).
	static void GenerateExpansionIndexBuffer(void* buffer);
	// Bytes the pool counts for a texture: width x height x 4, or x 1 for R8; levels are not counted.
	static u64 TextureBytes(const GSTexture* t);

	const std::string& GetName() const { return m_device_name; }
	const GSDeviceFeatures& Features() const { return m_feature_flags; }
	int GetMaxTextureSize() const { return m_max_texture_size; }
	GSVSyncMode GetVSyncMode() const { return m_vsync_mode; }
	bool IsPresentThrottleAllowed() const { return m_allow_present_throttle; }
	const WindowInfo& GetWindowInfo() const { return m_window_info; }
	u32 GetPoolFrame() const { return m_pool_frame; }
	u64 GetPoolMemoryUsage() const { return m_pool_bytes; }
	size_t GetPoolSize(int pool) const { return m_pool[pool].Size(); }
	GSTexture* GetCurrent() const { return m_current_output; }
	// The previous frames the adaptive deinterlacer blends with; null until it first runs.
	GSTexture* GetAdaptiveHistory() const { return m_adaptive_history; }
	GSTexture*& ColclipTarget() { return m_colclip_target; }
	GSTexture* GetDSAsRT() const { return m_ds_as_rt; }

protected:
	std::string m_device_name;
	GSDeviceFeatures m_feature_flags{};
	int m_max_texture_size = 0;
	u32 m_pool_frame = 0;
	FastList<GSTexture*> m_pool[2];
	u64 m_pool_bytes = 0;
	WindowInfo m_window_info;
	GSVSyncMode m_vsync_mode = GSVSyncMode::Disabled;
	bool m_allow_present_throttle = false;
	u64 m_last_present_ticks = 0;
	// The host tick counter, its rate and the sleep until a tick; tests give a device a clock of their own.
	struct PresentClock
	{
		std::function<u64()> now;
		std::function<u64()> frequency;
		std::function<void(u64)> sleep_until;
	};
	PresentClock m_clock;
	GSTexture* m_merge_output = nullptr;
	GSTexture* m_deinterlace_output = nullptr;
	GSTexture* m_blend_output = nullptr;
	GSTexture* m_adaptive_history = nullptr;
	GSTexture* m_postfx_output = nullptr;
	GSTexture* m_current_output = nullptr;
	GSTexture* m_cas_output = nullptr;
	GSTexture* m_colclip_target = nullptr;
	GSTexture* m_ds_as_rt = nullptr;

private:
	// Keeps one of the device's own output textures at a size; logs and returns false when it cannot.
	bool EnsureOutput(GSTexture** t, int w, int h, bool preserve_contents);
	void DestroyPooled(GSTexture* t);
	void TrimPool(int pool, u32 max_age, size_t keep);
	u64 RefreshPeriodTicks() const;
};

// The one device, owned by the GS entry layer; null while none is open.
extern std::unique_ptr<GSDevice> g_gs_device;
