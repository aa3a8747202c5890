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
	// Loaded into copies: a section cut short leaves the channels as they were.
	bool done0 = spr0_done;
	bool done1 = spr1_done;
	u32 kept = spr_kept_word;
	Freeze(done0);
	Freeze(done1);
	Freeze(kept);
	if (!IsOkay())
		return false;
	if (IsLoading())
	{
		spr0_done = done0;
		spr1_done = done1;
		spr_kept_word = kept;
	}
	return true;
}
