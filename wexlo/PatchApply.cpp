// What of patching reaches guest memory here: the final write of a pointer-write extended code, and
// the commands of groups enabled while the game runs. Memory is reached only through the memory
// interfaces handed in, with writes that leave a value already there untouched.
#include "wexlo/Patch.h"

#include "common/MemoryInterface.h"

#include <algorithm>

void Patch::writeCheat(MemoryInterface& ee, const ExtendedState& state)
{
	switch (state.PointerWriteWidth) {
		case 0:
			ee.IdempotentWrite8(state.PrevCheatAddr, static_cast<u8>(state.IterationIncrement));
			break;
		case 1:
			ee.IdempotentWrite16(state.PrevCheatAddr, static_cast<u16>(state.IterationIncrement));
			break;
		case 2:
			ee.IdempotentWrite32(state.PrevCheatAddr, state.IterationIncrement);
			break;
		default:
			break;
	}
}

void Patch::ApplyNewlyEnabledPatches(const PatchList& groups, const std::vector<std::string>& enabled_now,
	MemoryInterface& ee, MemoryInterface& iop, PatchApplier apply)
{
	for (const PatchGroup& group : groups) {
		if (std::find(enabled_now.begin(), enabled_now.end(), group.name) == enabled_now.end())
			continue;
		// Extended codes never carry over from one group into the next.
		ExtendedState state;
		for (const PatchCommand& command : group.patches) {
			if (command.placetopatch == PPT_ON_LOAD_OR_WHEN_ENABLED)
				apply(command, ee, iop, state);
		}
	}
}
