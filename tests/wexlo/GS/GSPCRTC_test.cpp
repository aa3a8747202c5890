// The display model: video modes from the privileged registers, per-circuit rectangles, offsets,
// the wrap at 2048 and the anti-blur rules.
#include "GSCoreState.h"

#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <string>

namespace
{
	u64 Smode1(u32 cmod, u32 lc)
	{
		return (static_cast<u64>(cmod) << 13) | (static_cast<u64>(lc) << 3);
	}
	u64 Smode2(u32 interlace, u32 ffmd)
	{
		return interlace | (ffmd << 1);
	}
	u64 Dispfb(u32 fbp, u32 fbw, u32 psm, u32 dbx, u32 dby)
	{
		return fbp | (fbw << 9) | (psm << 15) | (static_cast<u64>(dbx) << 32) | (static_cast<u64>(dby) << 43);
	}
	u64 Display(u32 dx, u32 dy, u32 magh, u32 magv, u32 dw, u32 dh)
	{
		return dx | (dy << 12) | (magh << 23) | (magv << 27) | (static_cast<u64>(dw) << 32) | (static_cast<u64>(dh) << 44);
	}

	std::string Rect(const GSVector4i& r)
	{
		return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.z) + "," + std::to_string(r.w);
	}

	class PCRTCTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_savedConfig = GSConfig;
			m_savedRenderer = GSCurrentRenderer;
			GSConfig.pcrtc_antiblur = true;
			GSConfig.pcrtc_offsets = false;
			GSConfig.pcrtc_overscan = false;
			GSConfig.deinterlace_mode = 0;
			m_gs = std::make_unique<GSCoreState>();
			m_regs = std::make_unique<GSPrivRegSet>();
			std::memset(static_cast<void*>(m_regs.get()), 0, sizeof(GSPrivRegSet));
			m_gs->SetPrivRegs(m_regs.get());
		}
		void TearDown() override
		{
			GSConfig = m_savedConfig;
			GSCurrentRenderer = m_savedRenderer;
		}

		void SetMode(u64 smode1, u64 smode2, bool syncv = false)
		{
			SetPrivReg(m_regs->SMODE1, smode1);
			SetPrivReg(m_regs->SMODE2, smode2);
			SetPrivReg(m_regs->SYNCV, syncv ? 1 : 0);
		}

		void SetDisplays(u64 pmode, u64 disp1, u64 fb1, u64 disp2 = 0, u64 fb2 = 0)
		{
			SetPrivReg(m_regs->PMODE, pmode);
			SetPrivReg(m_regs->DISPLAY1, disp1);
			SetPrivReg(m_regs->DISPFB1, fb1);
			SetPrivReg(m_regs->DISPLAY2, disp2);
			SetPrivReg(m_regs->DISPFB2, fb2);
		}

		// The refresh of one vertical blank, up to the flush.
		void Refresh(bool scanmask = false)
		{
			m_gs->ResetPCRTC();
			GSPCRTCRegs& p = m_gs->GetPCRTC();
			p.CheckSameSource();
			p.CalculateDisplayOffset(scanmask);
			p.CalculateFramebufferOffset(scanmask, std::bit_cast<GSRegDISPFB>(GetPrivReg(m_regs->DISPFB1)),
				std::bit_cast<GSRegDISPFB>(GetPrivReg(m_regs->DISPFB2)));
		}

		GSPCRTCRegs& P() { return m_gs->GetPCRTC(); }

		std::unique_ptr<GSCoreState> m_gs;
		std::unique_ptr<GSPrivRegSet> m_regs;
		WexloConfig::GSOptions m_savedConfig;
		GSRendererType m_savedRenderer;
	};
} // namespace

TEST_F(PCRTCTest, VideoModesAndFieldRates)
{
	struct Case
	{
		u32 cmod, lc, interlace;
		GSVideoMode mode;
		float rate;
		bool interlacing;
	};
	const Case cases[] = {
		{2, 0, 1, GSVideoMode::NTSC, 59.94005584716797f, true},
		{3, 0, 1, GSVideoMode::PAL, 50.0f, true},
		{0, 32, 0, GSVideoMode::SDTV_480p, 59.94005584716797f, false},
		{0, 22, 0, GSVideoMode::HDTV_720p, 60.0f, false},
		{0, 22, 1, GSVideoMode::HDTV_1080i, 60.0f, true},
		{0, 32, 1, GSVideoMode::VESA, 0.0f, false},
		{0, 10, 0, GSVideoMode::VESA, 0.0f, false},
		{1, 0, 1, GSVideoMode::Unknown, 0.0f, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE("cmod " + std::to_string(c.cmod) + " lc " + std::to_string(c.lc) + " int " + std::to_string(c.interlace));
		SetMode(Smode1(c.cmod, c.lc), Smode2(c.interlace, 0), true);
		EXPECT_EQ(m_gs->GetVideoMode(), c.mode);
		EXPECT_EQ(m_gs->GetTvRefreshRate(), c.rate);
		EXPECT_EQ(m_gs->isReallyInterlaced(), c.cmod != 0);
		m_gs->ResetPCRTC();
		EXPECT_EQ(P().videoModeIndex, static_cast<int>(c.mode) - 1);
		EXPECT_EQ(P().interlaceOn, c.interlacing ? 1 : 0);
		EXPECT_EQ(P().fieldToggles, c.interlacing && c.cmod != 0);
	}
}

TEST_F(PCRTCTest, RectanglesPerMode)
{
	struct Case
	{
		const char* name;
		u64 smode1, smode2;
		bool syncv;
		u64 display;
		GSVector4i displayRect, framebufferRect;
		int resW, resH;
		int fbsW, fbsH;
	};
	const Case cases[] = {
		// Field mode: the frame buffer holds one field (half the lines), the mode height is not doubled.
		{"NTSC field mode", Smode1(2, 0), Smode2(1, 1), true, Display(642, 50, 3, 1, 2559, 1023), GSVector4i(0, 0, 640, 512),
			GSVector4i(0, 0, 640, 256), 640, 448, 640, 112},
		{"NTSC frame mode", Smode1(2, 0), Smode2(1, 0), true, Display(642, 50, 3, 0, 2559, 447), GSVector4i(0, 0, 640, 448),
			GSVector4i(0, 0, 640, 448), 640, 448, 640, 448},
		// Progressive NTSC whose field still toggles: the output is line-doubled.
		{"NTSC progressive, toggling", Smode1(2, 0), Smode2(0, 0), true, Display(642, 25, 3, 0, 2559, 223),
			GSVector4i(0, 0, 640, 448), GSVector4i(0, 0, 640, 224), 640, 448, 640, 224},
		{"PAL", Smode1(3, 0), Smode2(1, 0), true, Display(676, 72, 3, 0, 2559, 511), GSVector4i(0, 0, 640, 512),
			GSVector4i(0, 0, 640, 512), 640, 512, 640, 512},
		{"480p", Smode1(0, 32), Smode2(0, 0), false, Display(232, 35, 1, 0, 1439, 479), GSVector4i(0, 0, 720, 480),
			GSVector4i(0, 0, 720, 480), 720, 480, 720, 480},
		{"1080i", Smode1(0, 22), Smode2(1, 0), true, Display(238, 80, 0, 0, 1919, 1079), GSVector4i(0, 0, 1920, 1080),
			GSVector4i(0, 0, 1920, 1080), 1920, 1080, 1920, 1080},
		// An odd field height rounds up; two lines below the standard DY move the picture down, and
		// the frame-buffer height counts the field lines from (top - 1) / 2.
		{"NTSC field mode, odd height, lowered", Smode1(2, 0), Smode2(1, 1), true, Display(642, 52, 3, 0, 2559, 446),
			GSVector4i(0, 2, 640, 449), GSVector4i(0, 0, 640, 224), 640, 447, 640, 224},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		SetMode(c.smode1, c.smode2, c.syncv);
		SetDisplays(1, c.display, Dispfb(0, 10, 0, 0, 0));
		Refresh();
		const GSPCRTCDisplay& d = P().display[0];
		EXPECT_TRUE(d.enabled);
		EXPECT_FALSE(P().display[1].enabled);
		EXPECT_TRUE(d.displayRect.eq(c.displayRect)) << Rect(d.displayRect);
		EXPECT_TRUE(d.framebufferRect.eq(c.framebufferRect)) << Rect(d.framebufferRect);
		EXPECT_EQ(P().GetResolution(), GSVector2T<int>(c.resW, c.resH));
		const GSVector2T<int> size = P().GetFramebufferSize(0);
		EXPECT_EQ(size.x, c.fbsW);
		EXPECT_EQ(size.y, c.fbsH);
	}

	// "Off" deinterlacing keeps the progressive field at its own height.
	GSConfig.deinterlace_mode = 1;
	SetMode(Smode1(2, 0), Smode2(0, 0), true);
	SetDisplays(1, Display(642, 25, 3, 0, 2559, 223), Dispfb(0, 10, 0, 0, 0));
	Refresh();
	EXPECT_TRUE(P().display[0].displayRect.eq(GSVector4i(0, 0, 640, 224))) << Rect(P().display[0].displayRect);

	// ... and a progressive picture that does not toggle still reports the lines of both fields.
	SetMode(Smode1(2, 0), Smode2(0, 0), false);
	SetDisplays(1, Display(642, 25, 3, 0, 2559, 447), Dispfb(0, 10, 0, 0, 0));
	Refresh();
	EXPECT_TRUE(P().display[0].displayRect.eq(GSVector4i(0, 0, 640, 448))) << Rect(P().display[0].displayRect);
	EXPECT_EQ(P().GetResolution(), GSVector2T<int>(640, 448));
}

TEST_F(PCRTCTest, SwitchedOffDisplayAndSources)
{
	SetMode(Smode1(2, 0), Smode2(0, 0));
	// DISPFB.FBW, MAGH, DW and DH all 0: the circuit is off whatever PMODE says.
	SetDisplays(
		3, Display(642, 25, 3, 0, 2559, 223), Dispfb(0, 10, 0, 0, 0), Display(600, 30, 0, 0, 0, 0), Dispfb(5, 0, 0, 0, 0));
	Refresh();
	EXPECT_TRUE(P().display[0].enabled);
	EXPECT_FALSE(P().display[1].enabled);
	EXPECT_EQ(P().display[1].fbp, 5);
	EXPECT_FALSE(P().FrameRectMatch());
	EXPECT_EQ(P().GetFramebufferBitDepth(), 32);

	// Same buffer in compatible formats on both circuits.
	SetDisplays(
		3, Display(642, 25, 3, 0, 2559, 223), Dispfb(7, 10, 0, 0, 0), Display(642, 25, 3, 0, 2559, 223), Dispfb(7, 10, 1, 0, 0));
	Refresh();
	EXPECT_TRUE(P().FrameRectMatch());
	SetDisplays(
		3, Display(642, 25, 3, 0, 2559, 223), Dispfb(7, 10, 2, 0, 0), Display(642, 25, 3, 0, 2559, 223), Dispfb(7, 11, 2, 0, 0));
	Refresh();
	EXPECT_FALSE(P().FrameRectMatch());
	EXPECT_EQ(P().GetFramebufferBitDepth(), 16);

	// The previous field's source stays in the last* fields.
	SetDisplays(1, Display(650, 25, 3, 0, 2559, 223), Dispfb(9, 10, 0, 64, 32));
	Refresh();
	SetDisplays(1, Display(660, 27, 3, 0, 2559, 223), Dispfb(12, 10, 0, 0, 0));
	Refresh();
	const GSPCRTCDisplay& d = P().display[0];
	EXPECT_EQ(d.lastDispfb.FBP, 9u);
	EXPECT_EQ(d.lastDispfb.DBX, 64u);
	EXPECT_EQ(d.lastDispfb.DBY, 32u);
	EXPECT_EQ(d.lastDisplayOffset, GSVector2T<int>(650, 25));
	EXPECT_EQ(d.lastFramebufferOffset, GSVector2T<int>(64, 32));
	EXPECT_EQ(d.displayOffset, GSVector2T<int>(660, 27));
}

TEST_F(PCRTCTest, FrameBufferOffsetsWrapAt2048)
{
	SetMode(Smode1(2, 0), Smode2(0, 0));
	SetDisplays(1, Display(642, 25, 3, 0, 2559, 223), Dispfb(0, 10, 0, 1800, 2000));
	Refresh();
	const GSPCRTCDisplay& d = P().display[0];
	EXPECT_EQ(d.framebufferOffset, GSVector2T<int>(1800 - 2048, 2000 - 2048));
	EXPECT_TRUE(d.framebufferRect.eq(GSVector4i(-248, -48, 392, 176))) << Rect(d.framebufferRect);
	EXPECT_FALSE(P().FrameWrap());

	// Just inside: 1408 + 640 = 2048 does not wrap, and the rectangle then reaches 2048.
	SetDisplays(1, Display(642, 25, 3, 0, 2559, 223), Dispfb(0, 10, 0, 1408, 0));
	Refresh();
	EXPECT_EQ(P().display[0].framebufferOffset.x, 1408);
	EXPECT_TRUE(P().FrameWrap());

	// The hardware renderer takes such a rectangle back into the buffer and shifts the output.
	GSCurrentRenderer = GSRendererType::VK;
	P().RemoveFramebufferOffset(0);
	EXPECT_TRUE(P().display[0].framebufferRect.eq(GSVector4i(0, 0, 0, 224))) << Rect(P().display[0].framebufferRect);
	EXPECT_TRUE(P().display[0].displayRect.eq(GSVector4i(640, 0, 1280, 224))) << Rect(P().display[0].displayRect);
}

TEST_F(PCRTCTest, UnionAndSoftwareOffsetRemoval)
{
	GSPCRTCRegs& p = P();
	p.display[0].enabled = true;
	p.display[1].enabled = false;
	p.display[0].framebufferRect = GSVector4i(70, 40, 710, 264);
	p.display[1].framebufferRect = GSVector4i(10, 100, 200, 2048);
	p.display[0].psm = 0; // 8 x 8 blocks
	p.display[1].psm = 2; // 16 x 8 blocks
	// A disabled circuit still takes part in the union.
	EXPECT_TRUE(p.GetFramebufferRect(-1).eq(GSVector4i(10, 40, 710, 2048)));
	EXPECT_TRUE(p.FrameWrap());

	GSCurrentRenderer = GSRendererType::SW;
	p.RemoveFramebufferOffset(0);
	EXPECT_TRUE(p.display[0].framebufferRect.eq(GSVector4i(6, 0, 646, 224))) << Rect(p.display[0].framebufferRect);
	// Both at once: the smaller corner, rounded down to display 1's blocks.
	p.display[0].framebufferRect = GSVector4i(70, 40, 710, 264);
	p.RemoveFramebufferOffset(-1);
	EXPECT_TRUE(p.display[0].framebufferRect.eq(GSVector4i(70, 0, 710, 224))) << Rect(p.display[0].framebufferRect);
	EXPECT_TRUE(p.display[1].framebufferRect.eq(GSVector4i(10, 60, 200, 2008))) << Rect(p.display[1].framebufferRect);
}

TEST_F(PCRTCTest, AntiBlurKeepsNearlyEqualCircuitsTogether)
{
	SetMode(Smode1(2, 0), Smode2(0, 0));
	// The second circuit starts one divided pixel (4 clocks) later.
	const u64 d0 = Display(642, 25, 3, 0, 2559, 223);
	const u64 d1 = Display(646, 25, 3, 0, 2559, 223);
	SetDisplays(3, d0, Dispfb(0, 10, 0, 0, 0), d1, Dispfb(0, 10, 0, 0, 0));
	Refresh();
	EXPECT_EQ(P().display[1].displayRect.left, 0);

	Refresh(true); // a scan mask disables the correction
	EXPECT_EQ(P().display[1].displayRect.left, 1);

	GSConfig.pcrtc_antiblur = false;
	Refresh();
	EXPECT_EQ(P().display[1].displayRect.left, 1);
	GSConfig.pcrtc_antiblur = true;

	// Frame-buffer offsets one apart on the same source: x collapses to the smaller, and the
	// circuit whose DBY changed moves up to the other.
	SetDisplays(3, d0, Dispfb(0, 10, 0, 1, 0), d0, Dispfb(0, 10, 0, 0, 1));
	Refresh();
	EXPECT_TRUE(P().display[0].framebufferRect.eq(GSVector4i(0, 0, 640, 224))) << Rect(P().display[0].framebufferRect);
	EXPECT_TRUE(P().display[1].framebufferRect.eq(GSVector4i(0, 0, 640, 224))) << Rect(P().display[1].framebufferRect);

	GSConfig.pcrtc_antiblur = false;
	Refresh();
	EXPECT_TRUE(P().display[0].framebufferRect.eq(GSVector4i(1, 0, 641, 224))) << Rect(P().display[0].framebufferRect);
	EXPECT_TRUE(P().display[1].framebufferRect.eq(GSVector4i(0, 1, 640, 225))) << Rect(P().display[1].framebufferRect);
}

TEST_F(PCRTCTest, ExplicitOffsets)
{
	GSConfig.pcrtc_offsets = true;
	SetMode(Smode1(2, 0), Smode2(0, 0));
	// (650 - 642) / 4 = 2 across, 28 - 25 = 3 down; the second circuit is one pixel further right.
	SetDisplays(
		3, Display(650, 28, 3, 0, 2559, 223), Dispfb(0, 10, 0, 0, 0), Display(654, 28, 3, 0, 2559, 223), Dispfb(0, 10, 0, 0, 0));
	Refresh();
	EXPECT_TRUE(P().display[0].displayRect.eq(GSVector4i(2, 3, 642, 227))) << Rect(P().display[0].displayRect);
	EXPECT_TRUE(P().display[1].displayRect.eq(GSVector4i(2, 3, 642, 227))) << Rect(P().display[1].displayRect);
	EXPECT_EQ(P().GetResolution(), GSVector2T<int>(640, 224));

	GSConfig.pcrtc_antiblur = false;
	Refresh();
	EXPECT_TRUE(P().display[1].displayRect.eq(GSVector4i(3, 3, 643, 227))) << Rect(P().display[1].displayRect);
}

TEST_F(PCRTCTest, UnknownModeUsesTheNtscRowInsteadOfReadingBeforeTheTables)
{
	SetMode(Smode1(1, 0), Smode2(1, 1), true);
	SetDisplays(1, Display(642, 50, 3, 0, 2559, 447), Dispfb(0, 10, 0, 0, 0));
	Refresh();
	EXPECT_EQ(P().videoModeIndex, -1);
	EXPECT_EQ(P().interlaceOn, 0);
	EXPECT_FALSE(P().fieldToggles);
	// NTSC geometry: divider 4 and 224 lines a field.
	EXPECT_TRUE(P().display[0].displayRect.eq(GSVector4i(0, 0, 640, 448))) << Rect(P().display[0].displayRect);
	EXPECT_EQ(P().GetResolution(), GSVector2T<int>(640, 224));
	EXPECT_EQ(P().GetFramebufferSize(0), GSVector2T<int>(640, 448));
}

TEST_F(PCRTCTest, DisplayOffsetsChooseABaseAndMoveTheFollower)
{
	struct Case
	{
		const char* name;
		u64 smode2;
		bool overscan, antiblur;
		u64 pmode;
		u32 dx0, dy0, dx1, dy1, dh;
		GSVector4i rect0, rect1;
	};
	const Case cases[] = {
		// (700 - 642) / 4 = 14 across and 10 down: both beyond the anti-blur tolerance.
		{"far follower", Smode2(0, 0), false, true, 3, 642, 25, 700, 35, 223, GSVector4i(0, 0, 640, 224),
			GSVector4i(14, 10, 654, 234)},
		// Five lines above the base: only the follower's own odd parity (-5 leaves -1) moves it.
		{"follower above the base", Smode2(0, 0), false, true, 3, 642, 25, 642, 20, 223, GSVector4i(0, 0, 640, 224),
			GSVector4i(0, -1, 640, 223)},
		// Without anti-blur the follower moves by its whole DY difference, its parity included once.
		{"follower one line up", Smode2(0, 0), false, false, 3, 642, 25, 642, 24, 223, GSVector4i(0, 0, 640, 224),
			GSVector4i(0, -1, 640, 223)},
		// A base two lines above the standard DY lifts both records, the switched-off one too.
		{"base above the standard", Smode2(0, 0), false, true, 1, 642, 23, 642, 25, 223, GSVector4i(0, -2, 640, 222),
			GSVector4i(0, -2, 640, 222)},
		// Both circuits equally far from the standard position: circuit 2 is the base on both axes.
		{"equal distances", Smode2(0, 0), false, false, 3, 638, 20, 646, 30, 223, GSVector4i(-2, -10, 638, 214),
			GSVector4i(0, 0, 640, 224)},
		// Interlaced: the standard DY counts in frame lines (50), so circuit 1 at 60 is nearer than 36.
		{"interlaced standard DY", Smode2(1, 0), false, false, 3, 642, 60, 642, 36, 447, GSVector4i(0, 0, 640, 448),
			GSVector4i(0, -24, 640, 424)},
		// Overscan changes the reference lines (offY 17) but not which circuit lies nearer to DX 642.
		{"overscan", Smode2(0, 0), true, false, 3, 642, 17, 560, 17, 223, GSVector4i(0, 0, 640, 224),
			GSVector4i(-20, 0, 620, 224)},
	};
	SetMode(Smode1(2, 0), 0);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		GSConfig.pcrtc_overscan = c.overscan;
		GSConfig.pcrtc_antiblur = c.antiblur;
		SetPrivReg(m_regs->SMODE2, c.smode2);
		SetDisplays(c.pmode, Display(c.dx0, c.dy0, 3, 0, 2559, c.dh), Dispfb(0, 10, 0, 0, 0),
			Display(c.dx1, c.dy1, 3, 0, 2559, c.dh), Dispfb(0, 10, 0, 0, 0));
		Refresh();
		EXPECT_TRUE(P().display[0].displayRect.eq(c.rect0)) << Rect(P().display[0].displayRect);
		EXPECT_TRUE(P().display[1].displayRect.eq(c.rect1)) << Rect(P().display[1].displayRect);
	}
}

TEST_F(PCRTCTest, VerticalAntiBlurMovesTheCircuitWhoseSourceChanged)
{
	SetMode(Smode1(2, 0), Smode2(0, 0));
	const u64 d = Display(642, 25, 3, 0, 2559, 223);
	struct Step
	{
		u32 dby0, dby1;
		int top0, top1;
	};
	const Step steps[] = {
		{1, 1, 1, 1},    // both DBY changed and the tops are equal: nothing moves
		{0, 1, 1, 1},    // only circuit 1 changed: it moves, although its top is the smaller one
		{2047, 0, 0, 0}, // both changed: the wrapped -1 is the larger top as an unsigned number
		{2047, 0, 0, 0}, // neither changed: the same comparison
	};
	int n = 0;
	for (const Step& s : steps)
	{
		SCOPED_TRACE("step " + std::to_string(n++));
		SetDisplays(3, d, Dispfb(0, 10, 0, 0, s.dby0), d, Dispfb(0, 10, 0, 0, s.dby1));
		Refresh();
		EXPECT_TRUE(P().display[0].framebufferRect.eq(GSVector4i(0, s.top0, 640, s.top0 + 224)))
			<< Rect(P().display[0].framebufferRect);
		EXPECT_TRUE(P().display[1].framebufferRect.eq(GSVector4i(0, s.top1, 640, s.top1 + 224)))
			<< Rect(P().display[1].framebufferRect);
	}
}

TEST_F(PCRTCTest, FramebufferSizeOfBothCircuits)
{
	struct Case
	{
		const char* name;
		GSRendererType renderer;
		GSVector4i fb0, fb1;
		int magv;
		GSVector2T<int> off0, off1, size;
	};
	const Case cases[] = {
		// The bottom passes 2048: the top of the formula is 0, so (0 + 448) / 4 limits the height.
		{"software, bottom past 2048", GSRendererType::SW, GSVector4i(0, 1900, 640, 2124), GSVector4i(0, 1950, 640, 2174), 4,
			GSVector2T<int>(0, 0), GSVector2T<int>(0, 0), GSVector2T<int>(640, 112)},
		{"hardware, bottom past 2048", GSRendererType::VK, GSVector4i(0, 1900, 640, 2124), GSVector4i(0, 1950, 640, 2174), 4,
			GSVector2T<int>(0, 0), GSVector2T<int>(0, 0), GSVector2T<int>(640, 112)},
		// The hardware renderer adds the larger frame-buffer offsets to the width and the height limit.
		{"hardware, offsets", GSRendererType::VK, GSVector4i(0, 0, 640, 224), GSVector4i(0, 0, 640, 224), 1,
			GSVector2T<int>(10, 20), GSVector2T<int>(5, 30), GSVector2T<int>(650, 254)},
	};
	GSPCRTCRegs& p = P();
	p.videoModeIndex = 0;
	p.interlaceOn = 0;
	p.fieldFrameMode = 0;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		GSCurrentRenderer = c.renderer;
		const GSVector4i fb[2] = {c.fb0, c.fb1};
		const GSVector2T<int> off[2] = {c.off0, c.off1};
		for (int i = 0; i < 2; i++)
		{
			p.display[i].enabled = true;
			p.display[i].framebufferRect = fb[i];
			p.display[i].framebufferOffset = off[i];
			p.display[i].displayRect = GSVector4i(0, 0, 640, 448);
			p.display[i].scale = GSVector2T<int>(4, c.magv);
		}
		EXPECT_EQ(p.GetFramebufferSize(-1), c.size);
	}
}
