// A drawing context (the registers of one of the GS's two contexts with the values derived from
// them) and the drawing environment that holds the environment-wide registers and both contexts.
#pragma once

#include "GSLocalMemory.h"
#include "GSRegs.h"
#include "GSVector.h"

class GSDrawingContext
{
public:
	GIFRegXYOFFSET XYOFFSET;
	GIFRegTEX0 TEX0;
	GIFRegTEX1 TEX1;
	GIFRegCLAMP CLAMP;
	GIFRegMIPTBP1 MIPTBP1;
	GIFRegMIPTBP2 MIPTBP2;
	GIFRegSCISSOR SCISSOR;
	GIFRegALPHA ALPHA;
	GIFRegTEST TEST;
	GIFRegFBA FBA;
	GIFRegFRAME FRAME;
	GIFRegZBUF ZBUF;

	// (SCAX0, SCAY0, SCAX1 + 1, SCAY1 + 1) in pixels.
	GSVector4i pixel_scissor;
	// The scissor in 1/16 pixel, half a pixel wider on each side.
	GSVector4i subpixel_scissor;
	// (OFX, OFY, OFX, OFY) in 1/16 pixel.
	GSVector4i xy_offset;

	GSOffset fb_offset;
	GSOffset zb_offset;
	GSPixelOffset4* fzb_offset;

	// Zeroes the twelve registers; the derived values are left as they are.
	void Reset();
	void UpdateScissor();
	// TEX0 with TW and TH fitted to the texel range st (min u, min v, max u, max v) a draw uses.
	GIFRegTEX0 GetSizeFixedTEX0(const GSVector4& st, bool linear, bool mipmap) const;
	// Appends the registers as text to the file at `path`.
	void Dump(const char* path) const;
};

class GSDrawingEnvironment
{
public:
	GIFRegPRIM PRIM;
	GIFRegPRMODE PRMODE;
	GIFRegPRMODECONT PRMODECONT;
	GIFRegTEXCLUT TEXCLUT;
	GIFRegSCANMSK SCANMSK;
	GIFRegTEXA TEXA;
	GIFRegFOGCOL FOGCOL;
	GIFRegDIMX DIMX;
	GIFRegDTHE DTHE;
	GIFRegCOLCLAMP COLCLAMP;
	GIFRegPABE PABE;
	GIFRegBITBLTBUF BITBLTBUF;
	GIFRegTRXDIR TRXDIR;
	GIFRegTRXPOS TRXPOS;
	GIFRegTRXREG TRXREG;
	GSDrawingContext CTXT[2];

	// Zeroes the fifteen registers and resets both contexts.
	void Reset();
	// Writes the registers as text into the file at `path`, replacing what it held.
	void Dump(const char* path) const;
};
