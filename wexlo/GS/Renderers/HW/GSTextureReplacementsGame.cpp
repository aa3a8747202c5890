// The running game's serial, which names the replacement and dump folders, as the VM reports it.
#include "wexlo/GS/Renderers/HW/GSTextureReplacements.h"

#include "wexlo/GS/GSVMQueries.h"

namespace GSTextureReplacements
{

	void Initialize()
	{
		InitializeForGame(GSGetVMQueries().disc_serial());
	}

	void GameChanged()
	{
		ChangeGame(GSGetVMQueries().disc_serial());
	}

} // namespace GSTextureReplacements
