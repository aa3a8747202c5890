// The GS privileged registers as the library keeps them, in the console's 8 KiB register map: each
// register a 64-bit value at a 16-byte stride, PMODE to BGCOLOR from byte 0, CSR at 0x1000, IMR at
// 0x1010, BUSDIR at 0x1040 and SIGLBLID at 0x1080, every other byte zero. The bridge owns the block
// (its handle begins with it) and fills it before each vertical blank; the GS state keeps a pointer.
#pragma once

#include "GSTypes.h"

#include <cstddef>

struct GSPrivRegSet
{
	u64 PMODE;
	u8 reserved0[8];
	u64 SMODE1;
	u8 reserved1[8];
	u64 SMODE2;
	u8 reserved2[8];
	u64 SRFSH;
	u8 reserved3[8];
	u64 SYNCH1;
	u8 reserved4[8];
	u64 SYNCH2;
	u8 reserved5[8];
	u64 SYNCV;
	u8 reserved6[8];
	u64 DISPFB1;
	u8 reserved7[8];
	u64 DISPLAY1;
	u8 reserved8[8];
	u64 DISPFB2;
	u8 reserved9[8];
	u64 DISPLAY2;
	u8 reserved10[8];
	u64 EXTBUF;
	u8 reserved11[8];
	u64 EXTDATA;
	u8 reserved12[8];
	u64 EXTWRITE;
	u8 reserved13[8];
	u64 BGCOLOR;
	u8 reserved14[3864];
	u64 CSR;
	u8 reserved15[8];
	u64 IMR;
	u8 reserved16[40];
	u64 BUSDIR;
	u8 reserved17[56];
	u64 SIGLBLID;
	u8 reserved18[3960];
};

static_assert(sizeof(GSPrivRegSet) == 0x2000);
static_assert(offsetof(GSPrivRegSet, DISPLAY2) == 160);
static_assert(offsetof(GSPrivRegSet, CSR) == 0x1000);
static_assert(offsetof(GSPrivRegSet, IMR) == 0x1010);
static_assert(offsetof(GSPrivRegSet, BUSDIR) == 0x1040);
static_assert(offsetof(GSPrivRegSet, SIGLBLID) == 0x1080);
