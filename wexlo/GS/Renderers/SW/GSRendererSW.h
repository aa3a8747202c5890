// The software renderer: draws the GS command stream on the processor. It counts, per local-memory
// page, the uses of queued draws, so that it waits for the rasteriser only where a new draw, a
// transfer or a read touches memory that a queued draw is still using.
#pragma once

#include "GSRasterizer.h"
#include "GSTextureCacheSW.h"
#include "wexlo/GS/GSRenderer.h"
#include "wexlo/GS/GSRingHeap.h"

#include <atomic>
#include <memory>

namespace isa_native
{
	// Where one draw's texels, palette and dither table are kept: the software renderer's texture
	// cache and per-draw heap, or the hardware renderer's buffers for the draws it rasterises itself.
	class GSScanlineSources
	{
	public:
		virtual ~GSScanlineSources() = default;
		// Mip level `level` of the draw (0 first) at TEX0 with the texture cache's rowWidth (0: its own
		// choice), of which `rect` is read; null when it cannot be made.
		virtual GSTextureCacheSW::Texture* Level(
			u32 level, u32 row_width, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GSVector4i& rect) = 0;
		// 1024 bytes, 32-byte aligned, that live as long as the draw.
		virtual u32* Palette() = 0;
		// The table the draw reads for these 8 expanded dither rows.
		virtual const GSVector4i* Dither(const GSVector4i* rows) = 0;
	};

	// DIMX and its expansion into dither rows, kept across draws.
	struct GSDitherRows
	{
		u64 source = 0;
		bool expanded = false;
		GSVector4i rows[8];
	};

	// The draw's selector and constants from the state of the batch being drawn (`env`, `trace` and
	// `vertices` are the state's own); data's vertices, bounds and clip rectangle are set. False: the
	// draw cannot change anything, or a texture level cannot be made.
	bool GSFillScanlineGlobalData(GSState& state, const GSDrawingEnvironment& env, GSVertexTrace& trace,
		const GSVertexBuffer& vertices, GSDitherRows& dither, GSScanlineSources& sources, GSRasterizerData& data);
} // namespace isa_native

class alignas(32) GSRendererSW : public GSRenderer
{
public:
	enum PageUse : u32
	{
		PageUseFrame = 0,
		PageUseDepth = 1,
		PageUseTexture = 2,
	};

	class SharedData : public GSRasterizerData
	{
	public:
		enum WaitPoint : u32
		{
			NoWait = 0,
			WaitBeforeSources = 1,
			WaitBeforeQueue = 2,
		};

		struct TextureSource
		{
			GSVector4i rect;
			GSTextureCacheSW::Texture* texture;
		};

		SharedData();
		~SharedData() override;

		// Counts the draw's page uses (frame, depth, texture sources) once.
		void UsePages();
		void ReleasePages();
		// Loads the texture sources and records their texel buffers in the draw constants.
		void UpdateSource();

		GSOffset::PageLooper framePages;
		GSOffset::PageLooper depthPages;
		u32 frameFormat = 0;
		u32 depthFormat = 0;
		bool usingPages = false;
		TextureSource textureSources[8];
		u32 waitPoint = NoWait;
	};

	// Local memory is 2048 pixels wide and high and wraps, so no read of a display circuit holds more
	// distinct pixels than that a side.
	static constexpr int kOutputSide = 2048;

	// `threads` rasteriser workers; zero or fewer draw on the calling thread.
	explicit GSRendererSW(int threads);
	// With a given rasteriser (tests pass doubles); null makes the one the options ask for.
	explicit GSRendererSW(std::unique_ptr<IRasterizer> rasterizer);
	~GSRendererSW() override;

	void Reset(bool hardware_reset) override;
	// Cached texels stop being valid when local memory is replaced behind the transfers (a restore).
	void PurgeTextureCache(bool sources, bool targets, bool hash_cache) override;
	void Draw() override;
	bool IsCoverageAlphaSupported() override { return IsCoverageAlpha(); }
	void InvalidateVideoMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r) override;
	void InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r, bool clut) override;
	void JxoSyncRasterizer() override { WaitForRasterizer(); }
	void VSync(u32 field, bool registers_written, bool idle_frame) override;
	void Destroy() override;
	// Circuit i's frame buffer read from local memory into its output texture (i = -1: both
	// circuits merged, read with circuit 1's buffer).
	GSTexture* GetOutput(int i, float& scale, int& y_offset) override;
	GSTexture* GetFeedbackOutput(float& scale) override;

	// Hands a finished draw to the rasteriser at its wait point and invalidates the cached texels of
	// the pages it will write.
	void Queue(const GSRingHeap::SharedPtr<SharedData>& draw);
	// The pixel bounds of the batch being drawn (right and bottom exclusive) from the traced positions.
	GSVector4i TracedBounds() const;

	// Replaces texture coordinates that a clamped texture cannot address, or that are not numbers,
	// de-indexing the batch; a batch whose traced coordinates are in range is left alone.
	template <u32 primClass>
	void RewriteVerticesIfSTOverflow();

	void UsePages(const GSOffset::PageLooper& pages, u32 kind);
	void ReleasePages(const GSOffset::PageLooper& pages, u32 kind);
	// True when the draw must wait for the rasteriser before it is queued; null loopers are made
	// from the context's layouts over `rect`.
	bool CheckTargetPages(const GSOffset::PageLooper* framePages, const GSOffset::PageLooper* depthPages, const GSVector4i& rect);
	// True when the draw must wait before its texture sources are loaded.
	bool CheckSourcePages(const SharedData& draw);
	void WaitForRasterizer();

	// The draw's selector and constants from the GS state; false: the draw cannot change anything
	// (or its texture cannot be made) and is skipped.
	bool GetScanlineGlobalData(SharedData& data);

	std::unique_ptr<IRasterizer> rasterizer;
	std::unique_ptr<GSTextureCacheSW> textureCache;
	GSRingHeap drawHeap;
	GSTexture* outputTextures[3] = {};

	std::atomic<u32> targetPageUse[512];
	std::atomic<u16> texturePageUse[512];
	const GSPixelOffset4* lastTargetLayout = nullptr;
	GSVector4i targetBounds = GSVector4i::zero();
	u32 targetPageSet[16] = {};

	isa_native::GSDitherRows dither;

private:
	void DumpTargets(const char* stage, const GSVector4i& drawRect, bool textureShuffle);
	void ReleaseResources();
};

namespace isa_native
{
	// The software renderer with `threads` rasteriser workers; the caller owns it.
	GSRenderer* makeGSRendererSW(int threads);
} // namespace isa_native

// The front's maker of the software renderer (GSSetSoftwareRendererFactory): one with the configured
// number of rasteriser workers, whatever kind is asked for.
std::unique_ptr<GSRenderer> GSMakeRendererSW(GSRendererType renderer);
