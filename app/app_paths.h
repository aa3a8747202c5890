// Folders and files of the application: the bundle's resources, the settings file, restart.
#pragma once

#include <filesystem>

namespace quorel::app {

// The bundle's defaults settings file ("quorel-default.ini" in its resources), or an empty path when
// the program does not run from a bundle that holds it.
std::filesystem::path defaultIniPath();
// The launch's settings file: JXO_QUOREL_INI when set and not empty, else empty (nothing is saved).
std::filesystem::path iniPath();
// The process was started by the launcher (JXO_QUOREL_CHILD is set), which can start it again.
bool canRestart();
// Replaces the process with the program itself and the current environment without
// JXO_QUOREL_CHILD; returns only when that fails.
void restart();

} // namespace quorel::app
