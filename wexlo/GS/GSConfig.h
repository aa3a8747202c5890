// The GS's working copy of the configuration record's GS options: the record it was opened or
// last updated with.
#pragma once

#include "wexlo/config/Config.h"

extern WexloConfig::GSOptions GSConfig;
