// Video capture of the GS output. The capture unit itself is not part of this build: no capture ever
// runs, and the renderer's BeginCapture refuses.
#pragma once

namespace GSCapture
{
	inline bool IsCapturing() { return false; }
} // namespace GSCapture
