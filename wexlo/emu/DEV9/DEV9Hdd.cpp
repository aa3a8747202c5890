// Where the hard-disk image is, and whether the adapter is open.
#include "wexlo/emu/DEV9/DEV9.h"

#include "common/Path.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/emu/DEV9/DEV9Internal.h"

namespace
{
	bool isRunning = false;
} // namespace

bool Dev9Internal::IsRunning()
{
	return isRunning;
}

void Dev9Internal::SetRunning(bool running)
{
	isRunning = running;
}

std::string GetHDDPath()
{
	const std::string& file = EmuConfig.DEV9.HddFile;
	if (file.empty())
		EmuConfig.DEV9.HddEnable = false;
	if (Path::IsAbsolute(file))
		return file;
	return Path::Combine(EmuFolders::Settings, file);
}
