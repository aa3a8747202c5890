// An SDL window on the X server of DISPLAY, described as the device's window information, for the
// tests that present under a virtual X server. X's own headers stay in the one source file.
#pragma once

#include "common/WindowInfo.h"

#include <string>

namespace vktest
{
	// False (with SDL's error in `error`) when no window can be shown.
	bool OpenX11Window(int width, int height, WindowInfo* wi, std::string* error);
	void CloseX11Window();
	// Lets the window manager and the server catch up; the window's top-left corner on the root window.
	void PumpX11Events();
	void X11WindowPosition(int* x, int* y);
	void ResizeX11Window(int width, int height);
} // namespace vktest
