// The machine as a save state stores it. The EE's register files are the machine's own
// (wexlo/emu/EE/R5900.h); the other processors and devices are not part of this library yet, so their
// records are plain blocks of the sizes the state format fixes, and each component's section is its
// tag and a small block of its own. The IOP's root counters are their own
// (wexlo/emu/IOP/IopCounters.h).
#pragma once

#include "common/Types.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/TLB.h"

#include <span>
#include <string>

extern s32 nextDeltaCounter;
extern u64 nextStartCounter;

// One component's section: its tag and its block, in the freeze order.
struct ComponentSection
{
	const char* tag;
	u8 block[16];
};
std::span<ComponentSection> GetComponentSections();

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
