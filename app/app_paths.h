// Folders and files of the application: the bundle's resources, the support folder, restart.
#pragma once

#include <filesystem>

namespace quorel::app {

// The bundle's defaults settings file ("quorel-default.ini" in its resources), or an empty path when
// the program does not run from a bundle that holds it.
std::filesystem::path defaultIniPath();

} // namespace quorel::app
