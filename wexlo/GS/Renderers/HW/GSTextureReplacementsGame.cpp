// The running game's serial, which names the replacement and dump folders, as the VM reports it.
#include "wexlo/GS/Renderers/HW/GSTextureReplacements.h"

#include "wexlo/VMManager.h"

namespace GSTextureReplacements {

void Initialize()
{
	InitializeForGame(VMManager::GetDiscSerial());
}

void GameChanged()
{
	ChangeGame(VMManager::GetDiscSerial());
}

} // namespace GSTextureReplacements
