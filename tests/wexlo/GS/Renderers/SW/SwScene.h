// GIF streams and a front-API harness for the software renderer run end to end: the renderer is
// opened through GSopen on the CPU test device, fed through GSgifTransfer and read back through
// GSvsync, GetOutput (the device's texture in host memory) and the local-memory snapshot.
#pragma once

#include "tests/wexlo/GS/GifBuilder.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/GS/GSRenderer.h"
#include "wexlo/GS/Renderers/SW/GSRendererSW.h"

#include <bit>
#include <cstring>
#include <vector>

namespace swscene
{
	// Register values.
	inline u64 Prim(u32 type, bool iip = false, bool tme = false, bool abe = false, bool aa1 = false, bool fst = false)
	{
		return type | (u64(iip) << 3) | (u64(tme) << 4) | (u64(abe) << 6) | (u64(aa1) << 7) | (u64(fst) << 8);
	}
	inline u64 Frame(u32 fbp, u32 fbw, u32 psm = 0, u32 fbmsk = 0)
	{
		return fbp | (u64(fbw) << 16) | (u64(psm) << 24) | (u64(fbmsk) << 32);
	}
	inline u64 Zbuf(u32 zbp, u32 psm = 0x30, bool zmsk = false)
	{
		return zbp | (u64(psm & 0xF) << 24) | (u64(zmsk) << 32);
	}
	// Depth test on with the given ZTST (1 ALWAYS, 2 GEQUAL, 3 GREATER); no alpha test.
	inline u64 Test(u32 ztst)
	{
		return (1ull << 16) | (u64(ztst) << 17);
	}
	inline u64 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th, u32 tfx = 1, u32 cbp = 0, bool cld = false)
	{
		return tbp | (u64(tbw) << 14) | (u64(psm) << 20) | (u64(tw) << 26) | (u64(th) << 30) | (1ull << 34) | (u64(tfx) << 35) |
			(u64(cbp) << 37) | (u64(cld ? 1 : 0) << 61);
	}
	inline u64 Rgba(u32 r, u32 g, u32 b, u32 a)
	{
		const float q = 1.0f;
		u32 qb;
		std::memcpy(&qb, &q, 4);
		return r | (g << 8) | (b << 16) | (u64(a) << 24) | (u64(qb) << 32);
	}
	inline u64 Xyz(float x, float y, u32 z = 0)
	{
		return u64(static_cast<u32>(x * 16.0f)) | (u64(static_cast<u32>(y * 16.0f)) << 16) | (u64(z) << 32);
	}
	inline u64 Uv(float u, float v)
	{
		return u64(static_cast<u32>(u * 16.0f)) | (u64(static_cast<u32>(v * 16.0f)) << 16);
	}
	// The 32-bit colour as stored: red lowest.
	constexpr u32 Colour(u32 r, u32 g, u32 b, u32 a)
	{
		return r | (g << 8) | (b << 16) | (a << 24);
	}

	// Host-to-local transfer of `pixels` (32-bit words, rows of w) into a w x h rectangle at (x, y).
	inline void Upload(gstest::Gif& g, u32 dbp, u32 dbw, u32 dpsm, u32 x, u32 y, u32 w, u32 h, const void* data, size_t bytes)
	{
		g.ad(GIF_A_D_REG_BITBLTBUF, (u64(dbp) << 32) | (u64(dbw) << 48) | (u64(dpsm) << 56));
		g.ad(GIF_A_D_REG_TRXPOS, (u64(x) << 32) | (u64(y) << 48));
		g.ad(GIF_A_D_REG_TRXREG, u64(w) | (u64(h) << 32));
		g.ad(GIF_A_D_REG_TRXDIR, 0);
		gstest::AppendImage(g, static_cast<const u8*>(data), bytes);
	}

	// Context 1: 640x448 scissor, no offset, 32-bit frame at page 0 (width 640), 32-bit depth at
	// page 150, depth test ALWAYS.
	inline gstest::Gif SceneSetup()
	{
		gstest::Gif g;
		g.ad(GIF_A_D_REG_PRMODECONT, 1);
		g.ad(GIF_A_D_REG_SCISSOR_1, (639ull << 16) | (447ull << 48));
		g.ad(GIF_A_D_REG_XYOFFSET_1, 0);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150));
		g.ad(GIF_A_D_REG_TEST_1, Test(1));
		return g;
	}

	inline void Sprite(gstest::Gif& g, float x0, float y0, float x1, float y1, u64 rgba, u32 z = 0, bool abe = false)
	{
		g.prim(Prim(6, false, false, abe));
		g.ad(GIF_A_D_REG_RGBAQ, rgba);
		g.ad(GIF_A_D_REG_XYZ2, Xyz(x0, y0, z));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(x1, y1, z));
	}

	// One run of the renderer through the front API with `threads` rasteriser workers.
	class FrontRun
	{
	public:
		explicit FrontRun(int threads, WexloConfig::GSOptions config = WexloConfig::GSOptions())
		{
			std::memset(&regs, 0, sizeof(regs));
			GSSetFactories(MakeGSDeviceCPU, nullptr);
			GSSetSoftwareRendererFactory(GSMakeRendererSW);
			config.extrathreads = static_cast<u16>(threads);
			opened = GSopen(config, GSRendererType::SW, &regs, GSVSyncMode::Disabled, false);
			// Display circuit 1 reads the 640x448 frame at page 0.
			regs.PMODE = 1;
			regs.SMODE1 = 32ull << 16;
			Display(0, 0, 10, 0, 0, 0, 640, 448);
		}
		~FrontRun()
		{
			GSclose();
			GSSetFactories(nullptr, nullptr);
			GSSetSoftwareRendererFactory(nullptr);
		}
		FrontRun(const FrontRun&) = delete;
		FrontRun& operator=(const FrontRun&) = delete;

		void Display(int circuit, u32 fbp, u32 fbw, u32 psm, u32 dbx, u32 dby, u32 w, u32 h)
		{
			const u64 fb = fbp | (u64(fbw) << 9) | (u64(psm) << 15) | (u64(dbx) << 32) | (u64(dby) << 43);
			const u64 display = (u64(w - 1) << 32) | (u64(h - 1) << 44);
			(circuit == 0 ? regs.DISPFB1 : regs.DISPFB2) = fb;
			(circuit == 0 ? regs.DISPLAY1 : regs.DISPLAY2) = display;
		}

		static void Send(const gstest::Gif& g)
		{
			const auto mem = Aligned(g.s);
			GSgifTransfer(reinterpret_cast<const u8*>(mem.data()), static_cast<u32>(mem.size()));
		}

		GSRendererSW& Renderer() const { return *static_cast<GSRendererSW*>(g_gs_renderer.get()); }

		// Ends a field and returns the pixels of circuit i's output texture (empty when there is none).
		std::vector<u32> Field(int i = 0, GSTextureCPU** texture = nullptr)
		{
			GSvsync(1, true);
			// The field end's merge took the frame-buffer offsets out of the display model: it is
			// refreshed from the registers as the field end did before this second read.
			{
				GSRenderer& r = *g_gs_renderer;
				const GSPrivRegSet& pr = *r.GetPrivRegs();
				GSPCRTCRegs& p = r.GetPCRTC();
				p.SetRects(0, std::bit_cast<GSRegDISPLAY>(pr.DISPLAY1), std::bit_cast<GSRegDISPFB>(pr.DISPFB1));
				p.SetRects(1, std::bit_cast<GSRegDISPLAY>(pr.DISPLAY2), std::bit_cast<GSRegDISPFB>(pr.DISPFB2));
				p.CheckSameSource();
				p.CalculateDisplayOffset(r.ScanMaskInUse());
				p.CalculateFramebufferOffset(
					r.ScanMaskInUse(), std::bit_cast<GSRegDISPFB>(pr.DISPFB1), std::bit_cast<GSRegDISPFB>(pr.DISPFB2));
			}
			float scale = 0.0f;
			int y_offset = 0;
			auto* t = static_cast<GSTextureCPU*>(g_gs_renderer->GetOutput(i, scale, y_offset));
			if (texture)
				*texture = t;
			if (!t)
				return {};
			width = t->GetWidth();
			height = t->GetHeight();
			std::vector<u32> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
			for (int y = 0; y < height; y++)
				std::memcpy(&pixels[static_cast<size_t>(y) * static_cast<size_t>(width)],
					t->Texels() + static_cast<size_t>(y) * t->Pitch(), static_cast<size_t>(width) * sizeof(u32));
			return pixels;
		}

		std::vector<u8> Memory() const
		{
			std::vector<u8> image(GSLocalMemory::m_vmsize);
			GSSnapshotLocalMemory(image.data(), image.size());
			return image;
		}

		GSPrivRegSet regs;
		bool opened = false;
		int width = 0;
		int height = 0;
	};
} // namespace swscene
