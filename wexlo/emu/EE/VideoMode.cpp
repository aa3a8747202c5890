// The video mode in force with the EE's copy of the GS registers that set up its scan, and the
// modes' table.
#include "wexlo/emu/EE/VideoModeTable.h"

#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/EE/Gs.h"

alignas(16) u8 g_RealGSMem[8192];
GS_VideoMode gsVideoMode = GS_VideoMode::Uninitialized;
bool gsIsInterlaced = false;

u32 VideoModeTable::Mode()
{
	return static_cast<u32>(gsVideoMode);
}

bool VideoModeTable::IsNtscLike(u32 mode)
{
	return mode == static_cast<u32>(GS_VideoMode::NTSC) || mode == static_cast<u32>(GS_VideoMode::DVD_NTSC);
}

bool VideoModeTable::IsPalLike(u32 mode)
{
	return mode == static_cast<u32>(GS_VideoMode::PAL) || mode == static_cast<u32>(GS_VideoMode::DVD_PAL);
}

bool VideoModeTable::IsKnown(u32 mode)
{
	// Both ends matter: 1 fails the first test and 12 the second, while 0 and 2 to 11 pass.
	return mode != static_cast<u32>(GS_VideoMode::Unknown) && mode <= static_cast<u32>(GS_VideoMode::DVD_PAL);
}

bool VideoModeTable::IsInterlaced()
{
	// Both bits are read from the registers on each call, so the answer follows a register change
	// at once. The flag gsIsInterlaced is separate: it is neither read nor set here.
	const GSPrivRegSet& regs = gsRegs();
	return (regs.SMODE1 & SMODE1_CMOD) != 0 && (regs.SYNCV & 1) != 0;
}

double VideoModeTable::VerticalFrequency(u32 mode)
{
	if (IsNtscLike(mode))
		return static_cast<double>(EmuConfig.GS.FramerateNTSC) - (IsInterlaced() ? 0.0 : 0.11);
	if (IsPalLike(mode))
		return static_cast<double>(EmuConfig.GS.FrameratePAL) - (IsInterlaced() ? 0.0 : 0.24);
	switch (static_cast<GS_VideoMode>(mode))
	{
		case GS_VideoMode::Uninitialized:
		case GS_VideoMode::VESA:
		case GS_VideoMode::SDTV_576P:
		case GS_VideoMode::HDTV_720P:
		case GS_VideoMode::HDTV_1080I:
		case GS_VideoMode::HDTV_1080P: return 60.0;
		default: return 59.94; // SDTV 480p, and the unknown modes
	}
}

u32 VideoModeTable::ScanlinesPerFrame(u32 mode)
{
	// The count depends on the flag gsIsInterlaced, not on IsInterlaced(), which VerticalFrequency
	// uses, so the two agree only while the flag matches the registers. With the flag clear there
	// are three more lines here and one more in the default case.
	if (IsPalLike(mode))
		return gsIsInterlaced ? 625 : 628;
	switch (static_cast<GS_VideoMode>(mode))
	{
		case GS_VideoMode::VESA:
		case GS_VideoMode::SDTV_480P:
		case GS_VideoMode::SDTV_576P:
		case GS_VideoMode::HDTV_720P: return 525;
		case GS_VideoMode::HDTV_1080I:
		case GS_VideoMode::HDTV_1080P: return 1125;
		default: return gsIsInterlaced ? 525 : 526; // NTSC-like, unset and unknown
	}
}

bool VideoModeTable::HasFullLines(u32 mode)
{
	return IsNtscLike(mode) || IsPalLike(mode) || mode == static_cast<u32>(GS_VideoMode::HDTV_1080I);
}

const char* VideoModeTable::ModeText(u32 mode)
{
	switch (static_cast<GS_VideoMode>(mode))
	{
		case GS_VideoMode::NTSC: return "NTSC";
		case GS_VideoMode::PAL: return "PAL";
		case GS_VideoMode::VESA: return "VESA";
		case GS_VideoMode::SDTV_480P: return "SDTV 480p";
		case GS_VideoMode::SDTV_576P: return "SDTV 576p";
		case GS_VideoMode::HDTV_720P: return "HDTV 720p";
		case GS_VideoMode::HDTV_1080I: return "HDTV 1080i";
		case GS_VideoMode::HDTV_1080P: return "HDTV 1080p";
		case GS_VideoMode::DVD_NTSC: return "DVD NTSC";
		case GS_VideoMode::DVD_PAL: return "DVD PAL";
		default: return "Unknown";
	}
}

double GetVerticalFrequency()
{
	return VideoModeTable::VerticalFrequency(VideoModeTable::Mode());
}

const char* ReportVideoMode()
{
	return VideoModeTable::ModeText(VideoModeTable::Mode());
}

const char* ReportInterlaceMode()
{
	// FFMD is looked at only once interlace is confirmed, so a progressive scan reports the same
	// text whatever SMODE2 holds.
	if (!VideoModeTable::IsInterlaced())
		return "Progressive";
	return (gsRegs().SMODE2 & SMODE2_FFMD) ? "Interlaced (Frame)" : "Interlaced (Field)";
}
