// The CDVD source record: which source is current and the path chosen for each.
#include "wexlo/CDVD/CDVD.h"

#include <array>

namespace
{
	CDVD_SourceType s_source_type = CDVD_SourceType::Iso;
	std::array<std::string, 3> s_source_files;
} // namespace

CDVD_SourceType CDVDsys_GetSourceType()
{
	return s_source_type;
}

void CDVDsys_ChangeSource(CDVD_SourceType type)
{
	s_source_type = type;
}

void CDVDsys_SetFile(CDVD_SourceType type, std::string path)
{
	s_source_files[static_cast<size_t>(type)] = std::move(path);
}

const std::string& CDVDsys_GetFile(CDVD_SourceType type)
{
	return s_source_files[static_cast<size_t>(type)];
}

void CDVDsys_ClearFiles()
{
	for (std::string& file : s_source_files)
		file.clear();
}
