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

class GSRendererSW : public GSRenderer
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

	// A null rasteriser makes the one the options ask for.
	explicit GSRendererSW(std::unique_ptr<IRasterizer> rasterizer = nullptr);
	~GSRendererSW() override;

	void Draw() override;
	// Anti-aliased edges are drawn with coverage.
	bool IsCoverageAlphaSupported() override { return true; }
	void InvalidateVideoMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r) override;
	void InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r, bool clut) override;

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

	std::atomic<u32> targetPageUse[512];
	std::atomic<u16> texturePageUse[512];
	const GSPixelOffset4* lastTargetLayout = nullptr;
	GSVector4i targetBounds = GSVector4i::zero();
	u32 targetPageSet[16] = {};

	// DIMX and its expansion into the dither rows, kept across draws.
	u64 ditherSource = 0;
	bool ditherExpanded = false;
	GSVector4i ditherRows[8];
};
