#include "settings.h"

#include <cstdio>

namespace quorel::settings {

// The settings schema and the child environment come with the start-up shell; until then the tool
// says so and fails.
int launchEnvMain(int argc, char** argv, const std::filesystem::path&)
{
    std::fprintf(stderr, "%s: the launch-configuration tool (%s) is not available in this build\n",
                 argc > 0 && argv[0] ? argv[0] : "quorel", argc > 1 && argv[1] ? argv[1] : "");
    return 1;
}

} // namespace quorel::settings
