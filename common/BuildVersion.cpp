#include "BuildVersion.h"

const char* BuildVersion::GitRev = QUOREL_BRIDGE_REVISION;
// No build is made from a release tag yet.
const char* BuildVersion::GitTag = "";
const bool BuildVersion::GitTaggedCommit = false;

const int BuildVersion_GitTagHi = QUOREL_VERSION_TAG_HI;
const int BuildVersion_GitTagMid = QUOREL_VERSION_TAG_MID;
const int BuildVersion_GitTagLo = QUOREL_VERSION_TAG_LO;
