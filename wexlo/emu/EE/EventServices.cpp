// The least forms of the units the EE's event test, reset and system-call hooks call.
#include "wexlo/emu/EE/EventServices.h"

#include "spu2/Host.h"
#include "wexlo/emu/EE/HwReset.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/SaveStateComponents.h"

#include <cstring>
#include <vector>

namespace
{
	// The handlers below all pass through Handled, which logs their events here in call order for
	// Get to expose.
	EventServicesInternal::Record s_record;
	void (*s_handler_hook)(EE_EventType) = nullptr;

	void Handled(EE_EventType event)
	{
		if (s_record.handled_count < std::size(s_record.handled))
			s_record.handled[s_record.handled_count] = static_cast<u8>(event);
		// Counts events the full array could not take, so a reader must bound its index by the
		// array's size as well.
		s_record.handled_count++;
		// Called after the recording, so a hook that reads Get already finds this event.
		if (s_handler_hook)
			s_handler_hook(event);
	}
} // namespace

void vif0Interrupt() { Handled(DMAC_VIF0); }
void vif1Interrupt() { Handled(DMAC_VIF1); }
void vifMFIFOInterrupt() { Handled(DMAC_MFIFO_VIF); }
void vif0VUFinish() { Handled(VIF_VU0_FINISH); }
void vif1VUFinish() { Handled(VIF_VU1_FINISH); }


const EventServicesInternal::Record& EventServicesInternal::Get() { return s_record; }
// The hook survives a clear; only SetHandlerHook with null removes it.
void EventServicesInternal::Clear() { s_record = {}; }
void EventServicesInternal::SetHandlerHook(void (*hook)(EE_EventType)) { s_handler_hook = hook; }
