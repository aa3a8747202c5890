// The GS privileged registers as the library keeps them, in the console's 8 KiB register map: each
// register a 64-bit value at a 16-byte stride, PMODE to BGCOLOR from byte 0, CSR at 0x1000, IMR at
// 0x1010, BUSDIR at 0x1040 and SIGLBLID at 0x1080. The bridge owns the block and fills it before each
// vertical blank; the GS state only keeps a pointer to it.
#pragma once

#include "GSTypes.h"

#include <cstddef>

struct alignas(16) GSPrivReg
{
	u64 U64;
	u64 _pad;
};

struct alignas(16) GSPrivRegSet
{
	GSPrivReg PMODE;
	GSPrivReg SMODE1;
	GSPrivReg SMODE2;
	GSPrivReg SRFSH;
	GSPrivReg SYNCH1;
	GSPrivReg SYNCH2;
	GSPrivReg SYNCV;
	GSPrivReg DISPFB1;
	GSPrivReg DISPLAY1;
	GSPrivReg DISPFB2;
	GSPrivReg DISPLAY2;
	GSPrivReg EXTBUF;
	GSPrivReg EXTDATA;
	GSPrivReg EXTWRITE;
	GSPrivReg BGCOLOR;
	u8 _pad1[0x1000 - 15 * 16];
	GSPrivReg CSR;
	GSPrivReg IMR;
	u8 _pad2[0x1040 - 0x1020];
	GSPrivReg BUSDIR;
	u8 _pad3[0x1080 - 0x1050];
	GSPrivReg SIGLBLID;
	u8 _pad4[0x2000 - 0x1090];
};

static_assert(sizeof(GSPrivRegSet) == 0x2000);
static_assert(offsetof(GSPrivRegSet, DISPLAY2) == 160);
static_assert(offsetof(GSPrivRegSet, CSR) == 0x1000);
static_assert(offsetof(GSPrivRegSet, BUSDIR) == 0x1040);
static_assert(offsetof(GSPrivRegSet, SIGLBLID) == 0x1080);
