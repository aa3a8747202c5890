// Rows of the general emulator's hotkey tables: a name, a category, a display text and a handler that
// receives the binding's state (above 0 while pressed, 0 on release). A table ends with a row whose name is null.
#pragma once

#include "common/Types.h"

#include <vector>

struct HotkeyInfo
{
	const char* name;
	const char* category;
	const char* display_name;
	void (*handler)(s32 pressed);
};

// The graphics hotkeys (GSHotkeys.cpp).
extern const HotkeyInfo g_gs_hotkeys[];
// The hotkeys every host offers: navigation, speed, system, save states and audio
// (VMManagerHotkeys.cpp).
extern const HotkeyInfo g_common_hotkeys[];
// The hotkeys a host adds of its own; this library's host has none.
extern const HotkeyInfo g_host_hotkeys[];

namespace InputManager
{
	// Every hotkey description of the hotkey tables this library has (the graphics hotkeys), in order.
	inline std::vector<const HotkeyInfo*> GetHotkeyList()
	{
		std::vector<const HotkeyInfo*> list;
		for (const HotkeyInfo* hotkey = g_gs_hotkeys; hotkey->name; hotkey++)
			list.push_back(hotkey);
		return list;
	}
} // namespace InputManager
