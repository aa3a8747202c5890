// The adapter following changed settings while the virtual machine runs.
#include "wexlo/emu/DEV9/DEV9.h"

#include "wexlo/config/Config.h"
#include "wexlo/emu/DEV9/ATA.h"
#include "wexlo/emu/DEV9/DEV9Internal.h"

#include <string>

void DEV9CheckChanges(const WexloConfig& old)
{
	if (!Dev9Internal::IsRunning() || !dev9.ata)
		return;
	ReconfigureLiveNet(old);
	// Must run before HddEnable is tested below: GetHDDPath clears it when HddFile is empty, so an
	// emptied name closes the disk.
	const std::string path = GetHDDPath();
	const bool was = old.DEV9.HddEnable;
	if (EmuConfig.DEV9.HddEnable)
	{
		bool open = true;
		// An unchanged file name leaves the open image alone; a changed one closes it first.
		if (was && old.DEV9.HddFile != EmuConfig.DEV9.HddFile)
		{
			dev9.ata->Close();
			open = dev9.ata->Open(path) == 0;
		}
		else if (!was)
			open = dev9.ata->Open(path) == 0;
		if (!open)
			EmuConfig.DEV9.HddEnable = false;
	}
	else if (was)
		dev9.ata->Close();
}
