// Opening and closing the CDVD system: the lock that lets one virtual machine own it, opening the
// current source with the detection and the block dump, closing it, and precaching.
#include "wexlo/emu/CDVD/CDVDsources.h"

#include "common/Error.h"
#include "common/ProgressCallback.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/Host.h"

#include <mutex>

namespace
{
	std::mutex s_cdvd_lock;
} // namespace

bool cdvdLock(Error* error)
{
	if (s_cdvd_lock.try_lock())
		return true;
	Error::SetStringView(error, Host::TranslateToStringView("CDVD", "The CDVD system is currently in use."));
	return false;
}

void cdvdUnlock()
{
	s_cdvd_lock.unlock();
}

bool DoCDVDopen(Error* error)
{
	CDVD->newDiskCB(cdvdNewDiskCB);
	if (!CDVD->open(CDVDsys_GetFile(CDVDsys_GetSourceType()), error))
		return false;

	const s32 type = DoCDVDdetectDiskType();
	if (!EmuConfig.CdvdDumpBlocks || type == CDVD_TYPE_NODISC)
	{
		cdvdCloseBlockDump();
		return true;
	}
	cdvdStartBlockDump(type);
	return true;
}

void DoCDVDclose()
{
	cdvdCloseBlockDump();
	CDVD->close();
	DoCDVDresetDiskTypeCache();
}

bool DoCDVDprecache(ProgressCallback* progress, Error* error)
{
	if (progress)
		progress->SetTitle(Host::TranslateToString("CDVD", "Precaching CDVD").c_str());
	return CDVD->precache(progress, error);
}
