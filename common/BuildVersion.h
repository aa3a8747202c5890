// The bridge library's build identity.
#pragma once

namespace BuildVersion
{
	// The source revision the library was built from (40 hexadecimal digits).
	extern const char* GitRev;
} // namespace BuildVersion
