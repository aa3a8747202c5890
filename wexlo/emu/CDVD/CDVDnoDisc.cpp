// The NoDisc source: an empty drive. Opening succeeds; every read and query fails.
#include "wexlo/emu/CDVD/CDVDsources.h"

namespace
{
	// Answers for an empty drive with fixed results and no state. Output arguments are never
	// written, so after a -1 the caller's buffers hold what they held before. Precaching succeeds
	// like opening, having nothing to load.
	bool NODISCopen(std::string, Error*)
	{
		return true;
	}

	bool NODISCprecache(ProgressCallback*, Error*)
	{
		return true;
	}

	void NODISCclose() {}

	s32 NODISCreadTrack(u32, s32)
	{
		return -1;
	}

	s32 NODISCgetBuffer(u8*)
	{
		return -1;
	}

	s32 NODISCreadSubQ(u32, cdvdSubQ*)
	{
		return -1;
	}

	s32 NODISCgetTN(cdvdTN*)
	{
		return -1;
	}

	s32 NODISCgetTD(u8, cdvdTD*)
	{
		return -1;
	}

	s32 NODISCgetTOC(void*)
	{
		return -1;
	}

	s32 NODISCgetZero()
	{
		return 0;
	}

	void NODISCnewDiskCB(void (*)()) {}

	s32 NODISCreadSector(u8*, u32, s32)
	{
		return -1;
	}

	s32 NODISCgetDualInfo(s32*, u32*)
	{
		return -1;
	}
} // namespace

// NODISCgetZero fills four slots: disc type, tray status, tray open and tray close.
const CdvdSourceTable CDVDapi_NoDisc = {
	NODISCclose,
	NODISCopen,
	NODISCprecache,
	NODISCreadTrack,
	NODISCgetBuffer,
	NODISCreadSubQ,
	NODISCgetTN,
	NODISCgetTD,
	NODISCgetTOC,
	NODISCgetZero,
	NODISCgetZero,
	NODISCgetZero,
	NODISCgetZero,
	NODISCnewDiskCB,
	NODISCreadSector,
	NODISCgetDualInfo,
};
