// The VM manager's hooks of the counters' frame tasks, kept apart from the counters so that the
// manager installs them without linking the machine's event code.
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/EE/CountersInternal.h"

namespace
{
	const EEFrameHooks* s_frame_hooks = nullptr;
} // namespace

void SetEEFrameHooks(const EEFrameHooks* hooks)
{
	s_frame_hooks = hooks;
}
const EEFrameHooks* CountersInternal::FrameHooks()
{
	return s_frame_hooks;
}
