// The bridge library's build identity.
#pragma once

namespace BuildVersion
{
	// The source revision the library was built from (40 hexadecimal digits).
	extern const char* GitRev;
	// The release tag the build was made from, and whether it was: a build from an untagged revision
	// has an empty tag.
	extern const char* GitTag;
	extern const bool GitTaggedCommit;
} // namespace BuildVersion

// The three numbers of the build's version tag (the project's version: major, minor, patch).
extern const int BuildVersion_GitTagHi;
extern const int BuildVersion_GitTagMid;
extern const int BuildVersion_GitTagLo;
