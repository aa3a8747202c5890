// What the game process knows about its launch, all read from its environment at each call: whether
// the launcher started it, its settings, defaults, saves and logs locations; starting the application
// again and showing a location in the file manager.
#pragma once

#include <filesystem>

namespace quorel::app {

// The launcher started this process: JXO_QUOREL_CHILD is in the environment (any value, even empty).
bool inApp();
// The same test as inApp: only a launched process can be started again through the launcher.
bool canRestart();
// The launch's settings file: JXO_QUOREL_INI when set and not empty, else empty (nothing is saved).
std::filesystem::path iniPath();
// The memory-card root: JXO_GATE3_MC_ROOT when set and not empty, else empty.
std::filesystem::path savesFolder();
// This run's log folder: the folder of JXO_GATE3_RECORD_PAD when set and not empty, else empty (also
// when the value has no folder part).
std::filesystem::path logsFolder();
// The bundle's defaults settings file (Contents/Resources/quorel-default.ini, a regular file once
// links are followed), or empty when the program does not run from a bundle that holds one.
std::filesystem::path defaultIniPath();
// Replaces the process with the program itself, no arguments, and the current environment without
// JXO_QUOREL_CHILD, so that the launcher runs again in full. Does nothing outside a launched process;
// returns only when that fails. Closes and prints nothing.
void restart();
// Opens the folder that holds `path` in the desktop's file manager without waiting for it; an empty
// path does nothing. Failures are silent; the started program is reaped on a detached thread.
void reveal(const std::filesystem::path& path);

} // namespace quorel::app
