// The general emulator's hotkey tables (rows of HotkeyInfo, wexlo/Input/InputManager.h), each ended by a
// row whose name is null. The input manager is told of them at start-up.
#pragma once

#include "wexlo/Input/InputManager.h"

// The graphics hotkeys (GSHotkeys.cpp).
extern const HotkeyInfo g_gs_hotkeys[];
// The hotkeys every host offers: navigation, speed, system, save states and audio
// (VMManagerHotkeys.cpp).
extern const HotkeyInfo g_common_hotkeys[];
// The hotkeys a host adds of its own; this library's host has none.
extern const HotkeyInfo g_host_hotkeys[];
