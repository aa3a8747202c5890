// What the save state's own sections use of the machine: the EE's event counters and the record of
// the executable loaded, which the VM manager above the machine keeps.
#pragma once

#include "common/Types.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/TLB.h"

#include <string>

extern s32 nextDeltaCounter;
extern u64 nextStartCounter;

// What the executable's section reads and writes of the VM manager's record above the machine (the
// executable loaded, its CRC and entry point, whether it was entered) and what a restored executable
// other than the running one asks of the VM's identity (reading it again, reporting the change). The
// VM manager installs it as the program starts; without it the section stores no executable and
// restores none.
struct SaveStateELFRecord
{
	u32 (*crc)();
	const std::string& (*path)();
	bool (*entered)();
	u32 (*entry_point)();
	void (*store)(std::string path, u32 crc, u32 entry_point);
	void (*set_entered)(bool entered);
	void (*update_elf_info)(std::string path);
	void (*handle_elf_change)(bool verbose_if_changed);
};
// Null goes back to the record without a VM manager. The table must outlive its use.
void SetSaveStateELFRecord(const SaveStateELFRecord* record);
const SaveStateELFRecord& GetSaveStateELFRecord();
