/* The bridge's C interface header compiled as C11: its static assertions run here too, and the
 * layout the C compiler gives each record is handed to the C++ side for comparison. */
#include "bridge/jxo_wexlo_gs_bridge.h"

#include "bridge_layout_facts.h"

static const size_t kLayout[] = {JXO_LAYOUT_FACTS};

const size_t* jxo_bridge_header_c_layout(size_t* count);

const size_t* jxo_bridge_header_c_layout(size_t* count)
{
	*count = sizeof(kLayout) / sizeof(kLayout[0]);
	return kLayout;
}
