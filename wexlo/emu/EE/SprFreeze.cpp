// The scratchpad channels' state and its save-state section "SPRdma": both done flags, then a word
// the format keeps.
#include "wexlo/emu/EE/Spr.h"

#include "wexlo/SaveState.h"

bool spr0_done = false;
bool spr1_done = false;
u32 spr_kept_word = 0;

bool SaveStateBase::sprFreeze()
{
	if (!FreezeTag("SPRdma"))
		return false;
	Freeze(spr0_done);
	Freeze(spr1_done);
	Freeze(spr_kept_word);
	return IsOkay();
}
