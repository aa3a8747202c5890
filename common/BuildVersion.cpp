#include "BuildVersion.h"

const char* BuildVersion::GitRev = QUOREL_BRIDGE_REVISION;
