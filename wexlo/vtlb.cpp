#include "vtlb.h"

void vtlb_Alloc_Ppmap()
{
	// The EE core and its memory block are not part of this library, so there is no page map to build.
}
