/*
 * Turns the registers of the two read circuits into rectangles: where each circuit reads in the
 * frame buffer and where its picture lands in the output. All results stay in the struct, so the
 * order of calls matters. EnableDisplays needs the video mode; SetRects needs the interlace flags
 * from it, builds both rectangles at the origin and may switch a circuit off, and CheckSameSource
 * compares what SetRects stored. CalculateDisplayOffset then moves the output rectangles, and
 * CalculateFramebufferOffset reads them in that place to position the frame-buffer ones. The
 * getters report whatever these steps have left.
 */
#include "GSPCRTCRegs.h"

#include "GS.h"
#include "GSConfig.h"
#include "GSLocalMemory.h"
#include "GSUtil.h"

#include <algorithm>
#include <cstdlib>

// Indexed by the video mode minus 1, so the rows must keep the order of GSVideoMode. The
// interlacing modes list the height of one field: GetResolution shifts 224 to 448.
const GSVector4i GSPCRTCRegs::VideoModeOffsets[6] = {
	GSVector4i::cxpr(640, 224, 642, 25),
	GSVector4i::cxpr(640, 256, 676, 36),
	GSVector4i::cxpr(640, 480, 276, 34),
	GSVector4i::cxpr(720, 480, 232, 35),
	GSVector4i::cxpr(1280, 720, 302, 24),
	GSVector4i::cxpr(1920, 540, 238, 40),
};

// Only the first two rows differ from the plain table. NTSC gains 16 lines and starts 8 lines
// earlier (17 against 25), and its 71 extra columns go with a start 144 units, or 36 pixels,
// further left, so the picture stays about centred.
const GSVector4i GSPCRTCRegs::VideoModeOffsetsOverscan[6] = {
	GSVector4i::cxpr(711, 240, 498, 17),
	GSVector4i::cxpr(711, 288, 532, 21),
	GSVector4i::cxpr(640, 480, 276, 34),
	GSVector4i::cxpr(720, 480, 232, 35),
	GSVector4i::cxpr(1280, 720, 302, 24),
	GSVector4i::cxpr(1920, 540, 238, 40),
};

// Divider() adds the 1 back, which gives 4, 4, 2, 2, 1 and 1 and so can never divide by zero. In
// NTSC a DW of 2559 means 2560 / 4 = 640 pixels.
const int GSPCRTCRegs::VideoModeDividers[6] = {3, 3, 1, 1, 0, 0};

namespace
{
	// CMOD 1 is reserved on the console; a game that sets it still gets a picture of NTSC geometry
	// instead of a read before the tables.
	int RowIndex(int videoModeIndex)
	{
		return (videoModeIndex >= 0 && videoModeIndex < 6) ? videoModeIndex : 0;
	}

	void MoveRectX(GSVector4i& r, int dx)
	{
		r.left += dx;
		r.right += dx;
	}

	void MoveRectY(GSVector4i& r, int dy)
	{
		r.top += dy;
		r.bottom += dy;
	}

	int FloorToMultiple(int v, int m)
	{
		// Rounds towards minus infinity, where plain division would round towards zero: -5 with a
		// multiple of 8 gives -8, not 0. Negative input is real here, because a wrapped
		// frame-buffer offset lies below zero. The multiple must be positive.
		const int q = (v >= 0) ? v / m : -((-v + m - 1) / m);
		return q * m;
	}
} // namespace

const GSVector4i& GSPCRTCRegs::OffsetRow() const
{
	const int i = RowIndex(videoModeIndex);
	return GSConfig.pcrtc_overscan ? VideoModeOffsetsOverscan[i] : VideoModeOffsets[i];
}

// Ignores the overscan setting, so the choice of the base circuit in CalculateDisplayOffset does
// not change with it.
const GSVector4i& GSPCRTCRegs::StandardRow() const
{
	return VideoModeOffsets[RowIndex(videoModeIndex)];
}

int GSPCRTCRegs::Divider() const
{
	return VideoModeDividers[RowIndex(videoModeIndex)] + 1;
}

void GSPCRTCRegs::EnableDisplays(GSRegPMODE pmode, GSRegSMODE2 smode2, bool fieldFlips)
{
	display[0].enabled = pmode.EN1 != 0;
	display[1].enabled = pmode.EN2 != 0;
	const bool interlacing = IsInterlacingMode();
	// INT counts only in a mode that can interlace. The result is kept as 0 or 1 because later
	// code shifts by it and adds it.
	interlaceOn = (smode2.INT && interlacing) ? 1 : 0;
	fieldFrameMode = smode2.FFMD ? 1 : 0;
	fieldToggles = fieldFlips && interlacing;
}

void GSPCRTCRegs::SetRects(int i, GSRegDISPLAY displayReg, GSRegDISPFB dispfb)
{
	GSPCRTCDisplay& d = display[i];

	// Keeps the values of the previous call before they are overwritten;
	// CalculateFramebufferOffset compares DBY with them to find the circuit that moved.
	GSRegDISPFB last = d.lastDispfb;
	last.FBP = static_cast<u32>(d.fbp);
	last.FBW = static_cast<u32>(d.fbw);
	last.PSM = static_cast<u32>(d.psm);
	last.DBX = static_cast<u32>(d.dbx);
	last.DBY = static_cast<u32>(d.dby);
	d.lastDispfb = last;

	d.fbp = static_cast<int>(dispfb.FBP);
	d.fbw = static_cast<int>(dispfb.FBW);
	d.psm = static_cast<int>(dispfb.PSM);
	d.dby = static_cast<int>(dispfb.DBY);
	d.dbx = static_cast<int>(dispfb.DBX);

	// Clears the flag that EnableDisplays set, so SetRects has to run after it. The rectangles are
	// left as they were.
	if (dispfb.FBW == 0 && displayReg.MAGH == 0 && displayReg.DW == 0 && displayReg.DH == 0)
	{
		d.enabled = false;
		return;
	}

	// The registers hold each of these minus 1, so none of the divisors below can be zero.
	const int magh = static_cast<int>(displayReg.MAGH) + 1;
	const int magv = static_cast<int>(displayReg.MAGV) + 1;
	const int dwp = static_cast<int>(displayReg.DW) + 1;
	const int dhp = static_cast<int>(displayReg.DH) + 1;
	d.scale = GSVector2T<int>(magh, magv);

	const int fw = dwp / magh;
	const int fh = dhp / magv;
	const int dw = dwp / Divider();
	int width, height;
	if (GSConfig.pcrtc_offsets)
	{
		width = dw;
		height = dhp;
	}
	else
	{
		// Takes the smaller of the output width and the source width. In NTSC with DW + 1 = 2560,
		// a magnification of 5 gives fw = 512 against dw = 640, so the width is 512.
		width = std::min(dw, fw);
		height = fh;
	}

	d.lastFramebufferOffset = d.framebufferOffset;
	// In field mode a circuit reads one field, half the lines rounded up: 447 becomes 224.
	const int fbh = (interlaceOn && fieldFrameMode) ? (fh + 1) >> 1 : fh;
	d.framebufferRect = GSVector4i(0, 0, fw, fbh);
	d.framebufferOffset = GSVector2T<int>(static_cast<int>(dispfb.DBX), static_cast<int>(dispfb.DBY));

	// Here each field is shown as a full picture although the mode interlaces, so 224 lines become
	// 448, in step with the doubled mode height in GetResolution.
	if (!interlaceOn && fieldToggles && GSConfig.deinterlace_mode != 1)
		height *= 2;

	d.displayRect = GSVector4i(0, 0, width, height);
	d.lastDisplayOffset = d.displayOffset;
	d.displayOffset = GSVector2T<int>(static_cast<int>(displayReg.DX), static_cast<int>(displayReg.DY));
}

// The DBX and DBY offsets are left out on purpose of the comparison: two circuits reading one
// buffer a pixel apart still count as the same source, which the anti-blur step relies on.
void GSPCRTCRegs::CheckSameSource()
{
	sameSource = display[0].enabled && display[1].enabled && display[0].fbp == display[1].fbp &&
		display[0].fbw == display[1].fbw &&
		GSUtil::HasCompatibleBits(static_cast<u32>(display[0].psm), static_cast<u32>(display[1].psm));
}

bool GSPCRTCRegs::FrameWrap() const
{
	const GSVector4i& a = display[0].framebufferRect;
	const GSVector4i& b = display[1].framebufferRect;
	return std::max(a.right, b.right) > 2047 || std::max(a.bottom, b.bottom) > 2047;
}

void GSPCRTCRegs::CalculateDisplayOffset(bool scanmask)
{
	const bool both = display[0].enabled && display[1].enabled;
	const GSVector4i& standard = StandardRow();
	const GSVector4i& row = OffsetRow();
	const int offX = row.z;
	const int offY = row.w;
	const int k = interlaceOn + 1;
	const int D = Divider();
	const bool antiblur = GSConfig.pcrtc_antiblur;

	int hBase, vBase;
	if (both)
	{
		const int stdDY = standard.w << interlaceOn;
		// The circuit nearer to the standard position becomes the base and the other follows it.
		// The axes are decided separately, and a tie goes to circuit 1.
		hBase = std::abs(display[0].displayOffset.x - standard.z) < std::abs(display[1].displayOffset.x - standard.z) ? 0 : 1;
		vBase = std::abs(display[0].displayOffset.y - stdDY) < std::abs(display[1].displayOffset.y - stdDY) ? 0 : 1;
	}
	else
	{
		hBase = vBase = display[0].enabled ? 0 : 1;
	}
	const int hFollow = 1 - hBase;
	const int vFollow = 1 - vBase;

	if (both && !scanmask && antiblur && std::abs(display[0].displayOffset.y - display[1].displayOffset.y) <= 3)
	{
		const int low = std::min(display[0].displayOffset.y, display[1].displayOffset.y);
		display[0].displayOffset.y = display[1].displayOffset.y = low;
	}

	if (!GSConfig.pcrtc_offsets)
	{
		int v[2] = {0, 0};
		for (int i = 0; i < 2; i++)
		{
			if (!display[i].enabled)
				continue;
			// DY counts frame lines when interlacing, hence the factor k: the NTSC start of 25
			// becomes 50. For small or negative distances only the odd line is applied now, and v
			// remembers it so that later moves can take it back out.
			const int t = display[i].displayOffset.y - offY * k;
			if (t <= 4)
			{
				v[i] = t % 2;
				MoveRectY(display[i].displayRect, v[i]);
			}
		}

		if (both)
		{
			const int dx = (display[hFollow].displayOffset.x - display[hBase].displayOffset.x) / D;
			// With anti-blur on and no scan mask, a gap of up to 3 pixels is dropped. DX values 16
			// apart in NTSC are 16 / 4 = 4 pixels, so that follower is moved.
			if (dx > 3 || scanmask || !antiblur)
				MoveRectX(display[hFollow].displayRect, dx);
			const int dy = display[vFollow].displayOffset.y - display[vBase].displayOffset.y;
			if (dy > 3 || scanmask || !antiblur)
				MoveRectY(display[vFollow].displayRect, dy - v[vFollow]);
		}

		const int b = display[vBase].displayOffset.y - offY * k;
		if (b != 0 && b <= 4)
		{
			// Replaces the odd line by the whole distance: for b = 3 the base was moved by 1 above
			// and moves by 2 more here.
			MoveRectY(display[0].displayRect, b - v[0]);
			MoveRectY(display[1].displayRect, b - v[1]);
		}
	}
	else
	{
		for (GSPCRTCDisplay& d : display)
		{
			// With offsets on, each circuit is placed by its own distance from the mode's start:
			// an NTSC DX of 682 gives (682 - 642) / 4 = 10 pixels.
			MoveRectX(d.displayRect, (d.displayOffset.x - offX) / D);
			MoveRectY(d.displayRect, d.displayOffset.y - offY * k);
		}

		if (both && antiblur)
		{
			GSVector4i& fh = display[hFollow].displayRect;
			const int ddx = fh.left - display[hBase].displayRect.left;
			if (ddx >= 1 && ddx <= 3)
			{
				fh.left -= ddx;
				fh.right -= ddx;
			}
			GSVector4i& fv = display[vFollow].displayRect;
			const int ddy = fv.top - display[vBase].displayRect.top;
			if (ddy >= 1 && ddy <= 3)
			{
				fv.top -= ddy;
				fv.bottom -= ddy;
			}
		}
	}
}

void GSPCRTCRegs::CalculateFramebufferOffset(bool scanmask, GSRegDISPFB dispfb1, GSRegDISPFB dispfb2)
{
	for (GSPCRTCDisplay& d : display)
	{
		// Frame-buffer coordinates wrap at 2048. An offset of 2000 with a right edge of 640 passes
		// the end and becomes -48, which puts the wrapped part at positive coordinates.
		if (d.framebufferOffset.x + d.displayRect.right > 2048)
			d.framebufferOffset.x -= 2048;
		if (d.framebufferOffset.y + d.displayRect.bottom > 2048)
			d.framebufferOffset.y -= 2048;
	}

	const bool antiblur = GSConfig.pcrtc_antiblur && !scanmask && sameSource;
	GSPCRTCDisplay& d0 = display[0];
	GSPCRTCDisplay& d1 = display[1];

	if (antiblur && std::abs(d0.framebufferOffset.x - d1.framebufferOffset.x) == 1 && d0.displayRect.left == d1.displayRect.left)
	{
		const int x = std::min(d0.framebufferOffset.x, d1.framebufferOffset.x);
		d0.framebufferOffset.x = d1.framebufferOffset.x = x;
	}

	for (GSPCRTCDisplay& d : display)
	{
		MoveRectX(d.framebufferRect, d.framebufferOffset.x);
		MoveRectY(d.framebufferRect, d.framebufferOffset.y);
	}

	if (antiblur && std::abs(d0.framebufferOffset.y - d1.framebufferOffset.y) <= 1)
	{
		// The circuit whose DBY has just changed is moved onto the other one. If both or neither
		// changed, the one with the larger top moves; the unsigned comparison makes a negative,
		// wrapped top count as larger.
		const bool changed0 = dispfb1.DBY != d0.lastDispfb.DBY;
		const bool changed1 = dispfb2.DBY != d1.lastDispfb.DBY;
		int mover = -1;
		if (changed0 != changed1)
			mover = changed0 ? 0 : 1;
		else if (static_cast<u32>(d0.framebufferRect.top) != static_cast<u32>(d1.framebufferRect.top))
			mover = static_cast<u32>(d0.framebufferRect.top) > static_cast<u32>(d1.framebufferRect.top) ? 0 : 1;
		if (mover >= 0)
		{
			GSVector4i& r = display[mover].framebufferRect;
			const int delta = display[1 - mover].framebufferRect.top - r.top;
			if (std::abs(delta) <= 4)
				MoveRectY(r, delta);
		}
	}
}

void GSPCRTCRegs::RemoveFramebufferOffset(int i)
{
	if (!GSIsHardwareRenderer())
	{
		if (i >= 0)
		{
			GSPCRTCDisplay& d = display[i];
			const GSVector2i bs = GSLocalMemory::m_psm[d.psm & 63].blockSize;
			// Removes whole blocks and keeps the remainder: with blocks 8 wide, a left edge of 70
			// becomes 6. In the branch for both circuits one common shift is used, so their
			// relative position survives.
			MoveRectX(d.framebufferRect, -FloorToMultiple(d.framebufferRect.left, bs.x));
			MoveRectY(d.framebufferRect, -FloorToMultiple(d.framebufferRect.top, bs.y));
		}
		else
		{
			const GSVector2i bs = GSLocalMemory::m_psm[display[1].psm & 63].blockSize;
			const int x = FloorToMultiple(std::min(display[0].framebufferRect.left, display[1].framebufferRect.left), bs.x);
			const int y = FloorToMultiple(std::min(display[0].framebufferRect.top, display[1].framebufferRect.top), bs.y);
			for (GSPCRTCDisplay& d : display)
			{
				MoveRectX(d.framebufferRect, -x);
				MoveRectY(d.framebufferRect, -y);
			}
		}
		return;
	}

	if (i < 0)
		return;
	GSPCRTCDisplay& d = display[i];
	if (d.framebufferRect.right >= 2048)
	{
		// Keeps the part past the wrap. A rectangle from 1800 to 2440 becomes 0 to 392, and its
		// output moves right by the 248 pixels that lie before the wrap.
		MoveRectX(d.displayRect, 2048 - d.framebufferRect.left);
		d.framebufferRect.left = 0;
		d.framebufferRect.right -= 2048;
	}
	if (d.framebufferRect.bottom >= 2048)
	{
		MoveRectY(d.displayRect, 2048 - d.framebufferRect.top);
		d.framebufferRect.top = 0;
		d.framebufferRect.bottom -= 2048;
	}
}

// A negative index asks for both circuits together, as it does in GetFramebufferSize and
// RemoveFramebufferOffset.
GSVector4i GSPCRTCRegs::GetFramebufferRect(int i) const
{
	if (i >= 0)
		return display[i].framebufferRect;
	return display[0].framebufferRect.runion(display[1].framebufferRect);
}

int GSPCRTCRegs::GetFramebufferBitDepth() const
{
	if (display[0].enabled)
		return GSLocalMemory::m_psm[display[0].psm & 63].bitsPerPixel;
	if (display[1].enabled)
		return GSLocalMemory::m_psm[display[1].psm & 63].bitsPerPixel;
	return 32;
}

GSVector2T<int> GSPCRTCRegs::GetResolution() const
{
	const GSVector4i& row = OffsetRow();
	const int s = interlaceOn ? 1 : (fieldToggles || GSConfig.deinterlace_mode == 1) ? 1 : 0;
	const GSVector2T<int> mode(row.x, row.y << s);
	if (GSConfig.pcrtc_offsets)
		return mode;

	GSVector4i r;
	if (display[0].enabled && display[1].enabled)
		r = display[0].displayRect.runion(display[1].displayRect);
	else if (display[0].enabled)
		r = display[0].displayRect;
	else
		r = display[1].displayRect;
	// Without offsets the picture shrinks to what the circuits cover, but never exceeds the mode's
	// size.
	return GSVector2T<int>(std::min(mode.x, r.width()), std::min(mode.y, r.height()));
}

GSVector2T<int> GSPCRTCRegs::GetFramebufferSize(int i) const
{
	const bool fieldMode = interlaceOn && fieldFrameMode;
	const int mh = fieldMode ? OffsetRow().y : OffsetRow().y * 2;
	auto fieldTop = [fieldMode](int t) { return fieldMode ? (t - 1) / 2 : t; };

	if (i >= 0)
	{
		const GSPCRTCDisplay& d = display[i];
		const GSVector4i& fr = d.framebufferRect;
		const int width = fr.right > 2047 ? fr.right - fr.left : fr.right;
		const int limit = fr.bottom > 2047 ? fr.bottom - fr.top : fr.bottom;
		// The scale can still be 0 if SetRects has not yet stored one, so it is raised to 1 before
		// the division.
		const int m = std::max(d.scale.y, 1);
		const int t = fieldTop(d.displayRect.top);
		// The mode's height is converted to source lines, then capped by the rectangle. In NTSC
		// outside field mode, with top and t at 0 and a vertical scale of 2, this is 448 / 2 = 224
		// lines.
		return GSVector2T<int>(width, std::min((fr.top + mh) / m - t, limit));
	}

	const GSVector4i& a = display[0].framebufferRect;
	const GSVector4i& b = display[1].framebufferRect;
	const bool hw = GSIsHardwareRenderer();
	int width = std::max(a.right, b.right);
	if (width >= 2048)
		width -= hw ? 2048 : std::max(a.left, b.left);
	int limit = std::max(a.bottom, b.bottom);
	const bool reduced = limit >= 2048;
	if (reduced)
		limit -= hw ? 2048 : std::max(a.top, b.top);
	const int top = reduced ? 0 : std::min(a.top, b.top);
	const int m = std::max(std::min(display[0].scale.y, display[1].scale.y), 1);
	const int t = fieldTop(std::min(display[0].displayRect.top, display[1].displayRect.top));
	if (hw)
	{
		width += std::max(display[0].framebufferOffset.x, display[1].framebufferOffset.x);
		limit += std::max(display[0].framebufferOffset.y, display[1].framebufferOffset.y);
	}
	return GSVector2T<int>(width, std::min((top + mh) / m - t, limit));
}
