// The overlay's quick save-state selector as the full-screen interface sees it. The overlay shows no
// such selector in this library, so it is never open and has nothing to close or forget.
#pragma once

namespace SaveStateSelectorUI
{
	inline bool IsOpen() { return false; }
	inline void Close() {}
	inline void Clear() {}
} // namespace SaveStateSelectorUI
