// The device's render window comes from the host layer, which only the bridge provides; kept apart
// so that programs using the device without a window do not need that layer.
#include "wexlo/GS/GSDevice.h"

#include "common/Console.h"
#include "wexlo/Host.h"

bool GSDevice::AcquireWindow(bool recreate_window)
{
	std::optional<WindowInfo> wi = Host::AcquireRenderWindow(recreate_window);
	if (!wi.has_value())
	{
		Console.Error("Failed to acquire render window.");
		Host::ReportErrorAsync("Error", "Failed to acquire render window. The log may have more information.");
		return false;
	}
	m_window_info = *wi;
	return true;
}
