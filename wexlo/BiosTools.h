// The loaded BIOS as the VM manager reads it, kept with the machine's records
// (wexlo/SaveStateComponents.cpp). The BIOS loader is not part of this library yet: no BIOS is
// loaded and the record stays empty.
#pragma once

#include "common/Types.h"

#include <string>

extern std::string BiosSerial;
extern std::string BiosZone;
extern std::string BiosDescription;
extern u32 BiosChecksum;
