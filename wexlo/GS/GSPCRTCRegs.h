// The model of the GS's two display read circuits: the video mode, interlacing, and per circuit the
// frame-buffer source, the output rectangle and the frame-buffer rectangle that the renderers merge.
#pragma once

#include "common/Types.h"
#include "GSVector.h"

enum class GSVideoMode : u8
{
	Unknown = 0,
	NTSC = 1,
	PAL = 2,
	VESA = 3,
	SDTV_480p = 4,
	HDTV_720p = 5,
	HDTV_1080i = 6,
};

// Privileged register layouts, as far as the display model reads them.
struct GSRegPMODE
{
	u64 EN1 : 1;
	u64 EN2 : 1;
	u64 CRTMD : 3;
	u64 MMOD : 1;
	u64 AMOD : 1;
	u64 SLBG : 1;
	u64 ALP : 8;
	u64 _PAD0 : 48;
};

// The feedback write-back buffer: where and how the merged picture is written back into local memory.
struct GSRegEXTBUF
{
	u64 EXBP : 14;
	u64 EXBW : 6;
	u64 FBIN : 2;
	u64 WFFMD : 1;
	u64 EMODA : 2;
	u64 EMODC : 2;
	u64 _PAD0 : 5;
	u64 WDX : 11;
	u64 WDY : 11;
	u64 _PAD1 : 10;
};

struct GSRegSMODE1
{
	u64 RC : 3;
	u64 LC : 7;
	u64 T1248 : 2;
	u64 SLCK : 1;
	u64 CMOD : 2;
	u64 EX : 1;
	u64 PRST : 1;
	u64 SINT : 1;
	u64 XPCK : 1;
	u64 PCK2 : 2;
	u64 SPML : 4;
	u64 GCONT : 1;
	u64 PHS : 1;
	u64 PVS : 1;
	u64 PEHS : 1;
	u64 PEVS : 1;
	u64 CLKSEL : 2;
	u64 NVCK : 1;
	u64 SLCK2 : 1;
	u64 VCKSEL : 2;
	u64 VHP : 1;
	u64 _PAD0 : 27;
};

struct GSRegSMODE2
{
	u64 INT : 1;
	u64 FFMD : 1;
	u64 DPMS : 2;
	u64 _PAD0 : 60;
};

struct GSRegSYNCV
{
	u64 VFP : 10;
	u64 VFPE : 10;
	u64 VBP : 12;
	u64 VBPE : 10;
	u64 VDP : 11;
	u64 VS : 11;
};

struct GSRegBGCOLOR
{
	u64 R : 8;
	u64 G : 8;
	u64 B : 8;
	u64 _PAD0 : 40;
};

// The rectangle of the merged picture that the feedback write-back takes.
struct GSRegEXTDATA
{
	u64 SX : 12;
	u64 SY : 11;
	u64 SMPH : 4;
	u64 SMPV : 2;
	u64 _PAD0 : 3;
	u64 WW : 12;
	u64 WH : 11;
	u64 _PAD1 : 9;
};

struct GSRegEXTWRITE
{
	u64 WRITE : 1;
	u64 _PAD0 : 63;
};

struct GSRegDISPFB
{
	u64 FBP : 9;
	u64 FBW : 6;
	u64 PSM : 5;
	u64 _PAD0 : 12;
	u64 DBX : 11;
	u64 DBY : 11;
	u64 _PAD1 : 10;
};

struct GSRegDISPLAY
{
	u64 DX : 12;
	u64 DY : 11;
	u64 MAGH : 4;
	u64 MAGV : 2;
	u64 _PAD0 : 3;
	u64 DW : 12;
	u64 DH : 11;
	u64 _PAD1 : 9;
};

static_assert(sizeof(GSRegPMODE) == 8 && sizeof(GSRegEXTBUF) == 8 && sizeof(GSRegSMODE1) == 8 && sizeof(GSRegSMODE2) == 8);
static_assert(sizeof(GSRegDISPFB) == 8 && sizeof(GSRegDISPLAY) == 8 && sizeof(GSRegSYNCV) == 8 && sizeof(GSRegBGCOLOR) == 8);
static_assert(sizeof(GSRegEXTDATA) == 8 && sizeof(GSRegEXTWRITE) == 8);

// One read circuit.
struct GSPCRTCDisplay
{
	bool enabled;
	int fbp, fbw, psm;
	int dby, dbx;
	GSRegDISPFB lastDispfb;
	GSVector2T<int> lastDisplayOffset;
	GSVector2T<int> displayOffset;
	GSVector4i displayRect;
	GSVector2T<int> scale;
	GSVector2T<int> lastFramebufferOffset;
	GSVector2T<int> framebufferOffset;
	GSVector4i framebufferRect;
};

struct GSPCRTCRegs
{
	// The video mode minus 1; -1 is the unknown mode.
	int videoModeIndex;
	int interlaceOn;
	int fieldFrameMode;
	bool sameSource;
	bool fieldToggles;
	GSPCRTCDisplay display[2];

	// Per mode: width, height, standard DX, standard DY.
	static const GSVector4i VideoModeOffsets[6];
	static const GSVector4i VideoModeOffsetsOverscan[6];
	// Per mode: the horizontal pixel divider minus 1.
	static const int VideoModeDividers[6];

	void SetVideoMode(GSVideoMode mode) { videoModeIndex = static_cast<int>(mode) - 1; }
	bool IsInterlacingMode() const { return videoModeIndex == 0 || videoModeIndex == 1 || videoModeIndex == 5; }

	void EnableDisplays(GSRegPMODE pmode, GSRegSMODE2 smode2, bool fieldFlips);
	void SetRects(int display, GSRegDISPLAY displayReg, GSRegDISPFB dispfb);
	void CheckSameSource();
	bool FrameRectMatch() const { return sameSource; }
	bool FrameWrap() const;
	void CalculateDisplayOffset(bool scanmask);
	void CalculateFramebufferOffset(bool scanmask, GSRegDISPFB dispfb1, GSRegDISPFB dispfb2);
	void RemoveFramebufferOffset(int display);

	GSVector2T<int> GetResolution() const;
	GSVector4i GetFramebufferRect(int display) const;
	GSVector2T<int> GetFramebufferSize(int display) const;
	int GetFramebufferBitDepth() const;

	// The table row of the present mode (the overscan table when that setting is on). The unknown
	// mode has no row of its own and reads the NTSC row.
	const GSVector4i& OffsetRow() const;
	const GSVector4i& StandardRow() const;
	int Divider() const;
};
