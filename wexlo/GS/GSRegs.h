// Bit layouts of the GS registers as they arrive in GIF packets: the 64-bit register value
// (GIFReg and its per-register views), the 128-bit PACKED forms (GIFPackedReg) and the GIF tag.
#pragma once

#include "common/Types.h"
#include "GSVector.h"

// Register numbers (A+D addresses and REGLIST nibbles).
enum GIF_A_D_REG : u8
{
	GIF_A_D_REG_PRIM = 0x00,
	GIF_A_D_REG_RGBAQ = 0x01,
	GIF_A_D_REG_ST = 0x02,
	GIF_A_D_REG_UV = 0x03,
	GIF_A_D_REG_XYZF2 = 0x04,
	GIF_A_D_REG_XYZ2 = 0x05,
	// Registers that exist once per drawing context have adjacent numbers, with context 2 at the
	// number of context 1 plus 1.
	GIF_A_D_REG_TEX0_1 = 0x06,
	GIF_A_D_REG_TEX0_2 = 0x07,
	GIF_A_D_REG_CLAMP_1 = 0x08,
	GIF_A_D_REG_CLAMP_2 = 0x09,
	GIF_A_D_REG_FOG = 0x0a,
	GIF_A_D_REG_XYZF3 = 0x0c,
	GIF_A_D_REG_XYZ3 = 0x0d,
	GIF_A_D_REG_NOP = 0x0f,
	GIF_A_D_REG_TEX1_1 = 0x14,
	GIF_A_D_REG_TEX1_2 = 0x15,
	GIF_A_D_REG_TEX2_1 = 0x16,
	GIF_A_D_REG_TEX2_2 = 0x17,
	GIF_A_D_REG_XYOFFSET_1 = 0x18,
	GIF_A_D_REG_XYOFFSET_2 = 0x19,
	GIF_A_D_REG_PRMODECONT = 0x1a,
	GIF_A_D_REG_PRMODE = 0x1b,
	GIF_A_D_REG_TEXCLUT = 0x1c,
	GIF_A_D_REG_SCANMSK = 0x22,
	GIF_A_D_REG_MIPTBP1_1 = 0x34,
	GIF_A_D_REG_MIPTBP1_2 = 0x35,
	GIF_A_D_REG_MIPTBP2_1 = 0x36,
	GIF_A_D_REG_MIPTBP2_2 = 0x37,
	GIF_A_D_REG_TEXA = 0x3b,
	GIF_A_D_REG_FOGCOL = 0x3d,
	GIF_A_D_REG_TEXFLUSH = 0x3f,
	GIF_A_D_REG_SCISSOR_1 = 0x40,
	GIF_A_D_REG_SCISSOR_2 = 0x41,
	GIF_A_D_REG_ALPHA_1 = 0x42,
	GIF_A_D_REG_ALPHA_2 = 0x43,
	GIF_A_D_REG_DIMX = 0x44,
	GIF_A_D_REG_DTHE = 0x45,
	GIF_A_D_REG_COLCLAMP = 0x46,
	GIF_A_D_REG_TEST_1 = 0x47,
	GIF_A_D_REG_TEST_2 = 0x48,
	GIF_A_D_REG_PABE = 0x49,
	GIF_A_D_REG_FBA_1 = 0x4a,
	GIF_A_D_REG_FBA_2 = 0x4b,
	GIF_A_D_REG_FRAME_1 = 0x4c,
	GIF_A_D_REG_FRAME_2 = 0x4d,
	GIF_A_D_REG_ZBUF_1 = 0x4e,
	GIF_A_D_REG_ZBUF_2 = 0x4f,
	GIF_A_D_REG_BITBLTBUF = 0x50,
	GIF_A_D_REG_TRXPOS = 0x51,
	GIF_A_D_REG_TRXREG = 0x52,
	GIF_A_D_REG_TRXDIR = 0x53,
	GIF_A_D_REG_HWREG = 0x54,
	GIF_A_D_REG_SIGNAL = 0x60,
	GIF_A_D_REG_FINISH = 0x61,
	GIF_A_D_REG_LABEL = 0x62,
};

// PACKED-mode register nibbles.
enum GIF_REG : u8
{
	GIF_REG_PRIM = 0x0,
	GIF_REG_RGBA = 0x1,
	GIF_REG_STQ = 0x2,
	GIF_REG_UV = 0x3,
	GIF_REG_XYZF2 = 0x4,
	GIF_REG_XYZ2 = 0x5,
	GIF_REG_TEX0_1 = 0x6,
	GIF_REG_TEX0_2 = 0x7,
	GIF_REG_CLAMP_1 = 0x8,
	GIF_REG_CLAMP_2 = 0x9,
	GIF_REG_FOG = 0xa,
	GIF_REG_INVALID = 0xb,
	GIF_REG_XYZF3 = 0xc,
	GIF_REG_XYZ3 = 0xd,
	// The quadword names its own target in GIFPackedA_D::ADDR. This is how a packet reaches
	// registers whose number does not fit a nibble, such as FRAME_1 at 0x4c.
	GIF_REG_A_D = 0xe,
	GIF_REG_NOP = 0xf,
};

enum GIF_FLG : u8
{
	GIF_FLG_PACKED = 0,
	GIF_FLG_REGLIST = 1,
	GIF_FLG_IMAGE = 2,
	GIF_FLG_IMAGE2 = 3,
};

// The PRIM field has three bits, so 7 can arrive from a packet and needs a name.
enum GS_PRIM : u8
{
	GS_POINTLIST = 0,
	GS_LINELIST = 1,
	GS_LINESTRIP = 2,
	GS_TRIANGLELIST = 3,
	GS_TRIANGLESTRIP = 4,
	GS_TRIANGLEFAN = 5,
	GS_SPRITE = 6,
	GS_INVALID = 7,
};

// The invalid class keeps the value 7 of GS_INVALID instead of following on from 3, so a table
// indexed by class needs eight entries.
enum GS_PRIM_CLASS : u8
{
	GS_POINT_CLASS = 0,
	GS_LINE_CLASS = 1,
	GS_TRIANGLE_CLASS = 2,
	GS_SPRITE_CLASS = 3,
	GS_INVALID_CLASS = 7,
};

// Fields run from the lowest bit up. The value 0x13 reads as PRIM = 3, a triangle list, with IIP =
// 0 and TME = 1. The named fields fill 11 bits, the width of PRIM in GIFTag.
struct GIFRegPRIM
{
	u64 PRIM : 3;
	u64 IIP : 1;
	u64 TME : 1;
	u64 FGE : 1;
	u64 ABE : 1;
	u64 AA1 : 1;
	u64 FST : 1;
	u64 CTXT : 1;
	u64 FIX : 1;
	u64 _PAD0 : 53;
};
// These size checks catch a layout that spills past 64 bits, but not two fields in the wrong
// order.
static_assert(sizeof(GIFRegPRIM) == 8);

struct GIFRegRGBAQ
{
	u8 R;
	u8 G;
	u8 B;
	u8 A;
	float Q;
};
static_assert(sizeof(GIFRegRGBAQ) == 8);

struct GIFRegST
{
	float S;
	float T;
};
static_assert(sizeof(GIFRegST) == 8);

struct GIFRegUV
{
	u64 U : 14;
	u64 _PAD0 : 2;
	u64 V : 14;
	u64 _PAD1 : 34;
};
static_assert(sizeof(GIFRegUV) == 8);

// F sits where GIFRegXYZ has the top byte of Z, so the register number must decide which view is
// read. Z = 1 with F = 0x80 would read as a Z of 0x80000001 through the other layout.
struct GIFRegXYZF
{
	u16 X;
	u16 Y;
	u32 Z : 24;
	u32 F : 8;
};
static_assert(sizeof(GIFRegXYZF) == 8);

struct GIFRegXYZ
{
	u16 X;
	u16 Y;
	u32 Z;
};
static_assert(sizeof(GIFRegXYZ) == 8);

// TH covers bits 30 to 33 and so crosses the middle of the register. The fields need a 64-bit base
// type for this; with a 32-bit one the compiler would move TH to the next word and shift
// everything after it.
struct GIFRegTEX0
{
	u64 TBP0 : 14;
	u64 TBW : 6;
	u64 PSM : 6;
	u64 TW : 4;
	u64 TH : 4;
	u64 TCC : 1;
	u64 TFX : 2;
	u64 CBP : 14;
	u64 CPSM : 4;
	u64 CSM : 1;
	u64 CSA : 5;
	u64 CLD : 3;
};
static_assert(sizeof(GIFRegTEX0) == 8);

struct GIFRegCLAMP
{
	u64 WMS : 2;
	u64 WMT : 2;
	u64 MINU : 10;
	u64 MAXU : 10;
	u64 MINV : 10;
	u64 MAXV : 10;
	u64 _PAD0 : 20;
};
static_assert(sizeof(GIFRegCLAMP) == 8);

struct GIFRegFOG
{
	u64 _PAD0 : 56;
	u64 F : 8;
};
static_assert(sizeof(GIFRegFOG) == 8);

struct GIFRegTEX1
{
	u64 LCM : 1;
	u64 _PAD0 : 1;
	u64 MXL : 3;
	u64 MMAG : 1;
	u64 MMIN : 3;
	u64 MTBA : 1;
	u64 _PAD1 : 9;
	u64 L : 2;
	u64 _PAD2 : 11;
	// Signed, so the 12 bits are sign-extended on reading: 0xFF0 gives -16. The base type must
	// stay as wide as that of its neighbours to share their 64 bits.
	s64 K : 12;
	u64 _PAD3 : 20;
};
static_assert(sizeof(GIFRegTEX1) == 8);

// The fields lie at the same bits as in GIFRegTEX0, PSM at 20 and CBP at 37, so a TEX2 value can
// be merged into TEX0 with a mask.
struct GIFRegTEX2
{
	u64 _PAD0 : 20;
	u64 PSM : 6;
	u64 _PAD1 : 11;
	u64 CBP : 14;
	u64 CPSM : 4;
	u64 CSM : 1;
	u64 CSA : 5;
	u64 CLD : 3;
};
static_assert(sizeof(GIFRegTEX2) == 8);

struct GIFRegXYOFFSET
{
	u64 OFX : 16;
	u64 _PAD0 : 16;
	u64 OFY : 16;
	u64 _PAD1 : 16;
};
static_assert(sizeof(GIFRegXYOFFSET) == 8);

struct GIFRegPRMODECONT
{
	u64 AC : 1;
	u64 _PAD0 : 63;
};
static_assert(sizeof(GIFRegPRMODECONT) == 8);

// Same bit positions as GIFRegPRIM, with padding in place of the primitive type.
struct GIFRegPRMODE
{
	u64 _PAD0 : 3;
	u64 IIP : 1;
	u64 TME : 1;
	u64 FGE : 1;
	u64 ABE : 1;
	u64 AA1 : 1;
	u64 FST : 1;
	u64 CTXT : 1;
	u64 FIX : 1;
	u64 _PAD1 : 53;
};
static_assert(sizeof(GIFRegPRMODE) == 8);

struct GIFRegTEXCLUT
{
	u64 CBW : 6;
	u64 COU : 6;
	u64 COV : 10;
	u64 _PAD0 : 42;
};
static_assert(sizeof(GIFRegTEXCLUT) == 8);

struct GIFRegSCANMSK
{
	u64 MSK : 2;
	u64 _PAD0 : 62;
};
static_assert(sizeof(GIFRegSCANMSK) == 8);

struct GIFRegMIPTBP1
{
	u64 TBP1 : 14;
	u64 TBW1 : 6;
	u64 TBP2 : 14;
	u64 TBW2 : 6;
	u64 TBP3 : 14;
	u64 TBW3 : 6;
	u64 _PAD0 : 4;
};
static_assert(sizeof(GIFRegMIPTBP1) == 8);

struct GIFRegMIPTBP2
{
	u64 TBP4 : 14;
	u64 TBW4 : 6;
	u64 TBP5 : 14;
	u64 TBW5 : 6;
	u64 TBP6 : 14;
	u64 TBW6 : 6;
	u64 _PAD0 : 4;
};
static_assert(sizeof(GIFRegMIPTBP2) == 8);

struct GIFRegTEXA
{
	u64 TA0 : 8;
	u64 _PAD0 : 7;
	u64 AEM : 1;
	u64 _PAD1 : 16;
	u64 TA1 : 8;
	u64 _PAD2 : 24;
};
static_assert(sizeof(GIFRegTEXA) == 8);

struct GIFRegFOGCOL
{
	u64 FCR : 8;
	u64 FCG : 8;
	u64 FCB : 8;
	u64 _PAD0 : 40;
};
static_assert(sizeof(GIFRegFOGCOL) == 8);

struct GIFRegTEXFLUSH
{
	u64 _PAD;
};
static_assert(sizeof(GIFRegTEXFLUSH) == 8);

// Both X bounds come before the Y bounds, so this is not the left, top, right, bottom order of a
// rectangle. The bounds are inclusive: 0 to 639 covers 640 pixels.
struct GIFRegSCISSOR
{
	u64 SCAX0 : 11;
	u64 _PAD0 : 5;
	u64 SCAX1 : 11;
	u64 _PAD1 : 5;
	u64 SCAY0 : 11;
	u64 _PAD2 : 5;
	u64 SCAY1 : 11;
	u64 _PAD3 : 5;
};
static_assert(sizeof(GIFRegSCISSOR) == 8);

// The two-bit fields select the inputs of (A - B) * C / 128 + D, so a FIX of 128 used as C is a
// factor of one.
struct GIFRegALPHA
{
	u64 A : 2;
	u64 B : 2;
	u64 C : 2;
	u64 D : 2;
	u64 _PAD0 : 24;
	u64 FIX : 8;
	u64 _PAD1 : 24;
};
static_assert(sizeof(GIFRegALPHA) == 8);

// Each entry is a signed 3-bit number in its own nibble, from -4 to 3: the bits 111 read as -1.
struct GIFRegDIMX
{
	s64 DM00 : 3;
	u64 _PAD0 : 1;
	s64 DM01 : 3;
	u64 _PAD1 : 1;
	s64 DM02 : 3;
	u64 _PAD2 : 1;
	s64 DM03 : 3;
	u64 _PAD3 : 1;
	s64 DM10 : 3;
	u64 _PAD4 : 1;
	s64 DM11 : 3;
	u64 _PAD5 : 1;
	s64 DM12 : 3;
	u64 _PAD6 : 1;
	s64 DM13 : 3;
	u64 _PAD7 : 1;
	s64 DM20 : 3;
	u64 _PAD8 : 1;
	s64 DM21 : 3;
	u64 _PAD9 : 1;
	s64 DM22 : 3;
	u64 _PAD10 : 1;
	s64 DM23 : 3;
	u64 _PAD11 : 1;
	s64 DM30 : 3;
	u64 _PAD12 : 1;
	s64 DM31 : 3;
	u64 _PAD13 : 1;
	s64 DM32 : 3;
	u64 _PAD14 : 1;
	s64 DM33 : 3;
	u64 _PAD15 : 1;
};
static_assert(sizeof(GIFRegDIMX) == 8);

struct GIFRegDTHE
{
	u64 DTHE : 1;
	u64 _PAD0 : 63;
};
static_assert(sizeof(GIFRegDTHE) == 8);

struct GIFRegCOLCLAMP
{
	u64 CLAMP : 1;
	u64 _PAD0 : 63;
};
static_assert(sizeof(GIFRegCOLCLAMP) == 8);

struct GIFRegTEST
{
	u64 ATE : 1;
	u64 ATST : 3;
	u64 AREF : 8;
	u64 AFAIL : 2;
	u64 DATE : 1;
	u64 DATM : 1;
	u64 ZTE : 1;
	u64 ZTST : 2;
	u64 _PAD0 : 45;
};
static_assert(sizeof(GIFRegTEST) == 8);

struct GIFRegPABE
{
	u64 PABE : 1;
	u64 _PAD0 : 63;
};
static_assert(sizeof(GIFRegPABE) == 8);

struct GIFRegFBA
{
	u64 FBA : 1;
	u64 _PAD0 : 63;
};
static_assert(sizeof(GIFRegFBA) == 8);

struct GIFRegFRAME
{
	// Counts pages, while TBP0 and DBP count blocks. A page has 32 blocks, so FBP must be
	// multiplied by 32 before it is compared with them.
	u64 FBP : 9;
	u64 _PAD0 : 7;
	u64 FBW : 6;
	u64 _PAD1 : 2;
	u64 PSM : 6;
	u64 _PAD2 : 2;
	u64 FBMSK : 32;
};
static_assert(sizeof(GIFRegFRAME) == 8);

// There is no width here: the depth buffer uses FBW of the same context's FRAME.
struct GIFRegZBUF
{
	u64 ZBP : 9;
	u64 _PAD0 : 15;
	u64 PSM : 6;
	u64 _PAD1 : 2;
	u64 ZMSK : 1;
	u64 _PAD2 : 31;
};
static_assert(sizeof(GIFRegZBUF) == 8);

// Source in the low 32 bits and destination in the high 32 bits, with the same layout in both
// halves.
struct GIFRegBITBLTBUF
{
	u64 SBP : 14;
	u64 _PAD0 : 2;
	u64 SBW : 6;
	u64 _PAD1 : 2;
	u64 SPSM : 6;
	u64 _PAD2 : 2;
	u64 DBP : 14;
	u64 _PAD3 : 2;
	u64 DBW : 6;
	u64 _PAD4 : 2;
	u64 DPSM : 6;
	u64 _PAD5 : 2;
};
static_assert(sizeof(GIFRegBITBLTBUF) == 8);

struct GIFRegTRXPOS
{
	u64 SSAX : 11;
	u64 _PAD0 : 5;
	u64 SSAY : 11;
	u64 _PAD1 : 5;
	u64 DSAX : 11;
	u64 _PAD2 : 5;
	u64 DSAY : 11;
	u64 DIRY : 1;
	u64 DIRX : 1;
	u64 _PAD3 : 3;
};
static_assert(sizeof(GIFRegTRXPOS) == 8);

// Sizes have 12 bits and the positions in GIFRegTRXPOS 11, so a rectangle can reach past
// coordinate 2047.
struct GIFRegTRXREG
{
	u64 RRW : 12;
	u64 _PAD0 : 20;
	u64 RRH : 12;
	u64 _PAD1 : 20;
};
static_assert(sizeof(GIFRegTRXREG) == 8);

struct GIFRegTRXDIR
{
	u64 XDIR : 2;
	u64 _PAD0 : 62;
};
static_assert(sizeof(GIFRegTRXDIR) == 8);

struct GIFRegHWREG
{
	u32 DATA_LOWER;
	u32 DATA_UPPER;
};
static_assert(sizeof(GIFRegHWREG) == 8);

// A 64-bit register value, read through the layout of its register.
union alignas(8) GIFReg
{
	GIFRegPRIM PRIM;
	GIFRegRGBAQ RGBAQ;
	GIFRegST ST;
	GIFRegUV UV;
	GIFRegTEX0 TEX0;
	GIFRegCLAMP CLAMP;
	GIFRegFOG FOG;
	GIFRegTEX1 TEX1;
	GIFRegTEX2 TEX2;
	GIFRegXYOFFSET XYOFFSET;
	GIFRegPRMODECONT PRMODECONT;
	GIFRegPRMODE PRMODE;
	GIFRegTEXCLUT TEXCLUT;
	GIFRegSCANMSK SCANMSK;
	GIFRegMIPTBP1 MIPTBP1;
	GIFRegMIPTBP2 MIPTBP2;
	GIFRegTEXA TEXA;
	GIFRegFOGCOL FOGCOL;
	GIFRegTEXFLUSH TEXFLUSH;
	GIFRegSCISSOR SCISSOR;
	GIFRegALPHA ALPHA;
	GIFRegDIMX DIMX;
	GIFRegDTHE DTHE;
	GIFRegCOLCLAMP COLCLAMP;
	GIFRegTEST TEST;
	GIFRegPABE PABE;
	GIFRegFBA FBA;
	GIFRegFRAME FRAME;
	GIFRegZBUF ZBUF;
	GIFRegBITBLTBUF BITBLTBUF;
	GIFRegTRXPOS TRXPOS;
	GIFRegTRXREG TRXREG;
	GIFRegTRXDIR TRXDIR;
	GIFRegHWREG HWREG;
	// Serves XYZF2 and XYZF3 alike, as XYZ does for XYZ2 and XYZ3; the registers of a pair differ
	// in whether they draw, not in layout.
	GIFRegXYZF XYZF;
	GIFRegXYZ XYZ;
	u64 U64;
	u32 U32[2];
	u16 U16[4];
	u8 U8[8];
};
static_assert(sizeof(GIFReg) == 8);

// The PACKED forms that have their own handlers.
struct GIFPackedRGBA
{
	// One colour byte per 32-bit word; the unnamed fields pad out each word.
	u32 R : 8, : 24;
	u32 G : 8, : 24;
	u32 B : 8, : 24;
	u32 A : 8, : 24;
};
struct GIFPackedSTQ
{
	float S;
	float T;
	// Q travels with S and T here, whereas the 64-bit layouts keep it in GIFRegRGBAQ, so a handler
	// has to carry it over to the colour.
	float Q;
	u32 _PAD;
};
struct GIFPackedUV
{
	u32 U : 14, : 18;
	u32 V : 14, : 18;
	u32 _PAD1;
	u32 _PAD2;
};
struct GIFPackedXYZF2
{
	u32 X : 16, : 16;
	u32 Y : 16, : 16;
	// Z starts at bit 4, so a word of 0x10 means Z = 1. ADC is bit 15 of the last word, the same
	// place as in GIFPackedXYZ2.
	u32 : 4, Z : 24, : 4;
	u32 : 4, F : 8, : 3, ADC : 1, : 16;
};
struct GIFPackedXYZ2
{
	u32 X : 16, : 16;
	u32 Y : 16, : 16;
	u32 Z;
	u32 : 15, ADC : 1, : 16;
};
struct GIFPackedFOG
{
	u32 _PAD1;
	u32 _PAD2;
	u32 _PAD3;
	u32 : 4, F : 8, : 20;
};
struct GIFPackedA_D
{
	u64 DATA;
	u8 ADDR;
	u8 _PAD1[7];
};

union alignas(16) GIFPackedReg
{
	// Overlays the low eight bytes, which are also A_D.DATA, so an A+D value can be read through
	// its register layout without a copy.
	GIFReg r;
	GIFPackedRGBA RGBA;
	GIFPackedSTQ STQ;
	GIFPackedUV UV;
	GIFPackedXYZF2 XYZF2;
	GIFPackedXYZ2 XYZ2;
	GIFPackedFOG FOG;
	GIFPackedA_D A_D;
	u64 U64[2];
	u32 U32[4];
	u8 U8[16];
};
static_assert(sizeof(GIFPackedReg) == 16);

// The first quadword of every GIF tag.
union GIFTag
{
	struct
	{
		u32 NLOOP : 15;
		u32 EOP : 1;
		u32 : 16;
		u32 : 14;
		u32 PRE : 1;
		u32 PRIM : 11;
		u32 FLG : 2;
		// Zero stands for 16 registers, so it must be mapped before it is used as a count.
		u32 NREG : 4;
		// Sixteen GIF_REG nibbles, the first register in the lowest one. With NREG = 1 and REGS =
		// 0xE, every loop is one A+D write.
		u64 REGS;
	};
	u32 U32[4];
	u64 U64[2];
};
static_assert(sizeof(GIFTag) == 16);
