// The graphics device as the GS core sees it: the one device object, the textures it owns, and the
// two operations the palette cache asks of it. The hardware renderer supplies the real device.
#pragma once

#include "common/Types.h"

#include <memory>

// A texture on the GPU; the device that made it releases it through the destructor.
class GSTexture
{
public:
	virtual ~GSTexture() = default;
};

class GSDevice
{
public:
	virtual ~GSDevice() = default;

	// A texture usable both as a render target and as shader input, or null.
	virtual GSTexture* CreateFeedbackTarget(int width, int height, int format, bool clear, bool preferReuse) = 0;
	// Draws `count` palette entries from `source` into `dest`, starting at entry `start`.
	virtual void UpdateCLUTTexture(GSTexture* source, float scale, int offsetX, int offsetY, GSTexture* dest, u32 start, u32 count) = 0;
};

// The open device, null while none is open.
extern std::unique_ptr<GSDevice> g_gs_device;
