#include "app_paths.h"

namespace quorel::app {

// The bundle layout is found by the launcher, which is not built yet: the program runs outside a
// bundle, for which the answer is empty.
std::filesystem::path defaultIniPath() { return {}; }

} // namespace quorel::app
