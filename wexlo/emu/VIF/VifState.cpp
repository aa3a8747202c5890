// The VIF units' state: the two records, their cycle accumulators, the FIFO windows' held quadwords
// and the unpack holding areas with the generator's caches, which are released at program exit
// (unit 1 first). Nothing else lives here, so that what reads or saves the state needs no more of
// the units than this.
#include "common/AlignedMalloc.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/emu/VIF/Vif_Unpack.h"

vifStruct vif0, vif1;
vifFifoHold g_vifFifo[2] = {};
u32 g_vif0Cycles = 0, g_vif1Cycles = 0;
nVifStruct nVif[2];

void HashBucket::Clear()
{
	for (nVifBlock*& chain : chains)
	{
		_aligned_free(chain);
		chain = nullptr;
	}
}
