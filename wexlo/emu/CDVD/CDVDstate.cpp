// The drive record, the sector buffer it shares with the CD-ROM controller, and what the drive asks
// of the VM manager above the machine.
#include "wexlo/emu/CDVD/CDVD.h"

cdvdStruct cdvd;
u8 cdvdSectorBuffer[CDVD_SECTOR_BUFFER_SIZE];

namespace
{
	const CdvdVMQueries kNoVMQueries = {
		[] { return false; },
		[] { return false; },
		[] { return std::string(); },
	};
	const CdvdVMQueries* s_vm_queries = &kNoVMQueries;
} // namespace

void SetCdvdVMQueries(const CdvdVMQueries* queries)
{
	s_vm_queries = queries ? queries : &kNoVMQueries;
}

const CdvdVMQueries& GetCdvdVMQueries()
{
	return *s_vm_queries;
}
