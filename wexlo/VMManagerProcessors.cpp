// The processor lists the VM manager hands to renderers; a unit of its own so that a renderer can
// use it without the rest of the manager.
#include "VMManager.h"

const std::vector<u32>& VMManager::Internal::GetSoftwareRendererProcessorList()
{
	// The survey orders no processors, so the software renderer's list stays empty once it ran.
	GetBigCoreCount();
	static const std::vector<u32> none;
	return none;
}
