#include "wexlo/emu/SIO/Pad/PadBase.h"

#include "common/Console.h"
#include "wexlo/StateWrapper.h"
#include "wexlo/emu/SIO/Pad/Pad.h"

PadBase::PadBase(u8 unifiedSlot, u64 ejectTicks)
	: ejectCountdown(ejectTicks)
	, padIndex(unifiedSlot)
{
}

PadBase::~PadBase() = default;

bool PadBase::FreezeBase(StateWrapper& sw)
{
	if (!sw.DoMarker("PadBase"))
		return false;

	// The position is the pad's place in the machine, not part of its state: a block naming another
	// one would make the pad vibrate and report as another pad.
	u8 index = padIndex;
	sw.Do(&index);
	sw.Do(&inConfigMode);
	sw.Do(&modeId);
	sw.Do(&currentCommand);
	sw.Do(&bytesReceived);
	if (sw.HasError())
		return false;
	if (index != padIndex)
	{
		Console.Error("PadBase: the state of the pad at position %u names position %u; it is refused.", padIndex, index);
		return false;
	}
	return true;
}

bool PadBase::Freeze(StateWrapper& sw)
{
	if (sw.IsWriting())
		return FreezeBase(sw);

	const bool config = inConfigMode;
	const u8 mode = modeId;
	const u8 command = currentCommand;
	const u64 received = bytesReceived;
	if (FreezeBase(sw))
		return true;
	inConfigMode = config;
	modeId = mode;
	currentCommand = command;
	bytesReceived = received;
	return false;
}
