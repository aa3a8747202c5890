// The variable-length code tables of the IPU's bitstream decoder, arranged as prefix lookups: each
// table is indexed by the next few stream bits (minus a base), and an entry of code length L sits
// under every index that shares its first L bits. Indexes that start no valid code hold zeros.
#pragma once

#include "common/Types.h"

// macroblock_address_increment: increment - 1.
struct MBAtab
{
	u8 mba;
	u8 len;
};

// macroblock_type: the decoder's macroblock flags.
struct MBtab
{
	u8 modes;
	u8 len;
};

// motion_code: magnitude - 1.
struct MVtab
{
	u8 delta;
	u8 len;
};

struct DMVtab
{
	s8 dmv;
	u8 len;
};

struct CBPtab
{
	u8 cbp;
	u8 len;
};

// dct_dc_size.
struct DCtab
{
	u8 size;
	u8 len;
};

// DCT coefficients: run 64 ends the block, run 65 is the escape; the length leaves out the sign.
struct DCTtab
{
	u8 run;
	u8 level;
	u8 len;
};

inline constexpr u8 kDctEndOfBlock = 64;
inline constexpr u8 kDctEscape = 65;

// Indexed by UBITS(5) - 2 for codes from 0x1000, by UBITS(11) - 24 for codes from 0x0300.
struct MBAtabSet
{
	MBAtab mba5[30];
	MBAtab mba11[104];
};

// Luma by UBITS(5) (below 31) or UBITS(9) - 0x1f0; chroma by UBITS(5) or UBITS(10) - 0x3e0.
struct DCtabSet
{
	DCtab lum0[32];
	DCtab lum1[16];
	DCtab chrom0[32];
	DCtab chrom1[32];
};

// Coefficient tables by the 16-bit code: F and N by (code >> 12) - 4 for codes from 0x4000 (F the
// first coefficient of a non-intra block), L0 by (code >> 8) - 4, L1 by (code >> 6) - 8, L2 by
// (code >> 4) - 16, L3 by (code >> 3) - 16, L4 by (code >> 2) - 16, L5 by (code >> 1) - 16, L6 by
// code - 16. The b parts hold the intra table of the alternative VLC format.
struct DCTtabSet
{
	DCTtab F[12];
	DCTtab N[12];
	DCTtab L0[60];
	DCTtab L0b[252];
	DCTtab L1[8];
	DCTtab L1b[8];
	DCTtab L2[16];
	DCTtab L3[16];
	DCTtab L4[16];
	DCTtab L5[16];
	DCTtab L6[16];
};
static_assert(sizeof(DCTtabSet) == 3 * 432);

// The I, P and B macroblock types by UBITS(2) >> 1, UBITS(6) >> 1 and UBITS(6).
struct MBtabSet
{
	MBtab I[2];
	MBtab P[32];
	MBtab B[64];
};

// coded_block_pattern by UBITS(7) - 16 for codes from 0x2000, else by UBITS(9).
struct CBPtabSet
{
	CBPtab CBP_7[112];
	CBPtab CBP_9[64];
};

// motion_code by UBITS(4) for codes from 0x0c00, else by UBITS(10).
struct MVtabSet
{
	MVtab MV_4[8];
	MVtab MV_10[48];
};

struct mpeg2_vlc_tables
{
	MBAtabSet MBA;
	MBtabSet MB;
	DCtabSet DC;
	DCTtabSet DCT;
	CBPtabSet CBP;
	MVtabSet MV;
	DMVtab DMV_2[4];
};

extern const mpeg2_vlc_tables g_ipu_vlc;
