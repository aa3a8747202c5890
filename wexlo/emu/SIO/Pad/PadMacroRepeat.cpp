// The macros' repeat, once per vertical sync: an active macro with frequency F alternates between
// pressed and released every F vertical syncs.
#include "wexlo/emu/SIO/Pad/PadInternal.h"

void Pad::UpdateMacroButtons()
{
	for (u32 pad = 0; pad < NUM_CONTROLLER_PORTS; pad++)
	{
		for (MacroButton& mb : Internal::MacroButtons()[pad])
		{
			if (!mb.active || mb.repeatFrequency == 0)
				continue;
			if (mb.repeatCountdown > 0)
				mb.repeatCountdown--;
			if (mb.repeatCountdown != 0)
				continue;
			mb.repeatCountdown = mb.repeatFrequency;
			mb.outputOn = !mb.outputOn;
			Internal::ApplyMacro(pad, mb);
		}
	}
}
