// The EE hardware reset.
#include "wexlo/emu/EE/HwReset.h"

#include "bridge/jxo_wexlo_gs_bridge.h"
#include "spu2/host/Spu2Host.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/Gs.h"
#include "wexlo/emu/EE/Hw.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/emu/IPU/IPU.h"
#include "wexlo/emu/SIF/Sif.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/emu/USB/USB.h"

#include <cstring>

// Clears the register memory first, then writes the nonzero start values and resets the units one
// by one. The clear has to stay first, because it would wipe SBUS_F260 and the DMA enable values.
void hwReset()
{
	std::memset(eeHw, 0, sizeof(eeHw));
	HwInternal::ResetSerial();
	// The queue names channels of the registers just cleared.
	DmacInternal::Queued() = 0;
	HwWrite32At(SBUS_F260, 0x1D000060);
	HwWrite32At(DMAC_ENABLEW, 0x1201);
	HwWrite32At(DMAC_ENABLER, 0x1201);
	rcntInit();
	SPU2::Reset(false);
	sifReset();
	gsReset();
	HwWrite32At(GIF_CTRL, 0);
	HwWrite32At(GIF_MODE, 0);
	HwWrite32At(GIF_STAT, 0);
	GSPrivRegSet& gs = *reinterpret_cast<GSPrivRegSet*>(g_RealGSMem);
	// Follows gsReset, which rewrites the GS registers and would overwrite this empty-FIFO state.
	gs.CSR = (gs.CSR & ~0xC000ull) | 0x4000ull;
	gifUnitReset(false);
	ipuReset();
	vif0Reset();
	vif1Reset();
	gif_fifo.init();
	USBreset();
}
