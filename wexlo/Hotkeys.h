// Rows of the general emulator's hotkey tables: a name, a category, a display text and a handler that
// receives the key state (non-zero pressed, 0 released). A table ends with a row whose name is null.
#pragma once

#include "common/Types.h"

struct HotkeyInfo
{
	const char* name;
	const char* category;
	const char* display_name;
	void (*handler)(s32 pressed);
};

// The graphics hotkeys (wexlo/GS/GSHotkeys.cpp).
extern const HotkeyInfo g_gs_hotkeys[];
