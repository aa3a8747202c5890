// The CDVD layer's source selection as the VM manager reads it: the current source type and the path
// recorded for each. The drive and its image readers are not part of this library yet, so no path is
// ever recorded and the current source stays the image source.
#pragma once

#include <string>

enum class CDVD_SourceType : unsigned char
{
	Iso = 0,
	Disc = 1,
	NoDisc = 2,
};

inline CDVD_SourceType CDVDsys_GetSourceType()
{
	return CDVD_SourceType::Iso;
}

// The path recorded for the source type; empty when none.
inline const std::string& CDVDsys_GetFile(CDVD_SourceType)
{
	static const std::string none;
	return none;
}
