// Scanline throughput on one core: 256-pixel spans of common keys, each specialised function beside
// the generic one, and the rectangle fill.
#include "wexlo/GS/Renderers/SW/GSDrawScanline.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
	// Builds from a selector key the whole state a scanline function needs: GS memory, random
	// texture data, the draw's constants and one primitive's gradients. The constructor does all
	// of that once, and Run then times only the repeated calls. A specialised and a generic
	// function given the same key therefore work on identical input and differ only in the
	// function pointer. The rectangle fill borrows the same state but runs its own loop.
	struct Bench
	{
		std::unique_ptr<GSLocalMemory> mem = std::make_unique<GSLocalMemory>();
		std::unique_ptr<GSRasterizerData> data = std::make_unique<GSRasterizerData>();
		GSScanlineLocalData local;
		GSVertexSW scan;
		std::vector<u32> texels = std::vector<u32>(1024 * 1024);
		std::vector<u8> indices = std::vector<u8>(1024 * 1024);
		u32 palette[256];

		explicit Bench(u64 key)
		{
			// The fixed seed gives every Bench the same texels, indices and palette, so results
			// for one key stay comparable.
			std::mt19937 rng(1);
			for (auto& t : texels)
				t = rng();
			for (auto& t : indices)
				t = static_cast<u8>(rng());
			for (auto& p : palette)
				p = rng();
			GSScanlineConstants& g = data->constants;
			const GSScanlineSelector sel(key);
			g.selector = sel;
			g.localMemory = mem->vm8();
			GIFRegFRAME FRAME = {};
			GIFRegZBUF ZBUF = {};
			FRAME.FBW = 10;
			FRAME.PSM = sel.fpsm == 1 ? 0x01 : 0x00;
			// Counted in pages of 32 blocks, hence 256 * 32 for depthLayout below. At ten 64x32
			// pages per row of pages, the 256 rows that Run draws fill pages 0 to 79 of the frame,
			// well short of the depth buffer.
			ZBUF.ZBP = 256;
			ZBUF.PSM = sel.zpsm == 0 ? 0x30 : sel.zpsm == 2 ? 0x32 : 0x31;
			GSPixelOffset4* po = mem->GetPixelOffset4(FRAME, ZBUF);
			g.rowOffsets = po->rowAddress;
			g.columnOffsets = po->columnOffset;
			g.frameLayout = GSLocalMemory::GetOffset(0, 10, static_cast<u32>(FRAME.PSM));
			g.depthLayout = GSLocalMemory::GetOffset(256 * 32, 10, static_cast<u32>(ZBUF.PSM));
			for (auto& l : g.textureLevels)
				l = sel.tlu ? static_cast<const void*>(indices.data()) : static_cast<const void*>(texels.data());
			g.palette = palette;
			// A tw of 3 gives 64 texels and a wrap mask of 63; a tw of 7 gives 1024, the side of
			// the texel and index buffers.
			const int size = 1 << (sel.tw + 3);
			g.wrapMin = GSVector4i::broadcast16(size - 1);
			g.wrapMax = GSVector4i::zero();
			g.wrapRepeat = GSVector4i::xffffffff();
			// A 24-bit frame has the top byte of each pixel masked; other formats start with no
			// masked bits.
			g.frameMask = GSVector4i(sel.fpsm == 1 ? static_cast<int>(0xFF000000u) : 0);
			g.depthMask = GSVector4i(static_cast<int>(0xFF000000u));
			g.alphaRef = GSVector4i(0x40);
			g.blendFix = GSVector4i::broadcast16(0x40 << 7);
			g.fogRB = GSVector4i(0x00400080);
			g.fogGA = GSVector4i(0x20);

			GSVertexSW v[3], dscan;
			std::memset(static_cast<void*>(v), 0, sizeof(v));
			std::memset(static_cast<void*>(&dscan), 0, sizeof(dscan));
			for (auto& x : v)
				x.colour = GSVector4(100.0f * 128, 150.0f * 128, 200.0f * 128, 128.0f * 128);
			// Depth step per pixel: from 1000000, the last of 256 pixels reaches 1000765.
			dscan.position.F64[1] = 3.0;
			dscan.texCoord = GSVector4(sel.fst ? 65536.0f : 65536.0f, 16384.0f, 0.0f, 10.0f);
			dscan.colour = GSVector4(2.0f, 1.0f, -1.0f, 0.0f);
			const u16 index[3] = {0, 1, 2};
			// The constants must be complete by here, and BeginDraw has to come before the
			// primitive setup, which works on the same local.
			GSDrawScanline::BeginDraw(*data, local);
			GSDrawScanline::CSetupPrim(v, index, dscan, local);
			scan.position = GSVector4::f64(0.0, 1000000.0);
			scan.texCoord = GSVector4(1000.0f * 65536, 30.0f * 65536, 1.0f, 64.0f * 128);
			scan.colour = v[0].colour;
		}

		void Run(benchmark::State& state, DrawScanlineFunction fn)
		{
			int row = 0;
			for (auto _ : state)
			{
				fn(256, 0, row, scan, local);
				// Wraps from 255 to 0, keeping the spans within 256 rows however many iterations
				// run.
				row = (row + 1) & 255;
				benchmark::ClobberMemory();
			}
			// Items are pixels, 256 to a call.
			state.SetItemsProcessed(state.iterations() * 256);
		}
	};

	// Looks up the specialised functions for the key and keeps just the scanline one, since Bench
	// has already done the primitive setup with the C version.
	DrawScanlineFunction Static(u64 key)
	{
		SetupPrimFunction s;
		DrawScanlineFunction d, e;
		GSDrawScanline::GetStaticFunctions(GSScanlineSelector(key), s, d, e);
		return d;
	}

	constexpr u64 kFlat = 0x000110013FC0404Cull;     // No. 1: flat untextured, 32-bit
	constexpr u64 kBilinear = 0x010590013FC3804Cull; // No. 82: bilinear MODULATE sprite
	constexpr u64 kPalette = 0x000D10193FCE8064ull;  // No. 18: perspective, palette, depth, fog

	void BM_Flat_Static(benchmark::State& s)
	{
		Bench b(kFlat);
		b.Run(s, Static(kFlat));
	}
	void BM_Flat_Generic(benchmark::State& s)
	{
		Bench b(kFlat);
		b.Run(s, &GSDrawScanline::CDrawScanline);
	}
	void BM_Bilinear_Static(benchmark::State& s)
	{
		Bench b(kBilinear);
		b.Run(s, Static(kBilinear));
	}
	void BM_Bilinear_Generic(benchmark::State& s)
	{
		Bench b(kBilinear);
		b.Run(s, &GSDrawScanline::CDrawScanline);
	}
	void BM_PaletteFogDepth_Static(benchmark::State& s)
	{
		Bench b(kPalette);
		b.Run(s, Static(kPalette));
	}
	void BM_PaletteFogDepth_Generic(benchmark::State& s)
	{
		Bench b(kPalette);
		b.Run(s, &GSDrawScanline::CDrawScanline);
	}

	void BM_DrawRect32(benchmark::State& state)
	{
		Bench b(0x000190013FC0404Cull);
		// Replaces the masks the constructor chose: no frame bits masked, all depth bits masked.
		b.data->constants.frameMask = GSVector4i::zero();
		b.data->constants.depthMask = GSVector4i::xffffffff();
		GSVertexSW v;
		std::memset(static_cast<void*>(&v), 0, sizeof(v));
		v.colour = GSVector4(128.0f * 128);
		// 256x256 pixels, so 65536 items per iteration; starting at 3 leaves every edge off a
		// multiple of four.
		const GSVector4i rect(3, 3, 259, 259);
		for (auto _ : state)
		{
			GSDrawScanline::DrawRect(rect, v, b.local);
			benchmark::ClobberMemory();
		}
		state.SetItemsProcessed(state.iterations() * rect.width() * rect.height());
	}
} // namespace

BENCHMARK(BM_Flat_Static);
BENCHMARK(BM_Flat_Generic);
BENCHMARK(BM_Bilinear_Static);
BENCHMARK(BM_Bilinear_Generic);
BENCHMARK(BM_PaletteFogDepth_Static);
BENCHMARK(BM_PaletteFogDepth_Generic);
BENCHMARK(BM_DrawRect32);
