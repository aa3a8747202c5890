// The EE virtual TLB's services used outside the EE core.
#pragma once

// Builds the physical page map once; later calls do nothing.
void vtlb_Alloc_Ppmap();
