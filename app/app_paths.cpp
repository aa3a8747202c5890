#include "app_paths.h"

#include "platform/executable_path.h"
#include "runtime/ps2_env.h"

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quorel::app {

// The bundle layout is found by the launcher, which is not built yet: the program runs outside a
// bundle, for which the answer is empty.
std::filesystem::path defaultIniPath() { return {}; }

std::filesystem::path iniPath()
{
    const char* path = jxo::env::nonEmptyOrNull("JXO_QUOREL_INI");
    return path ? std::filesystem::path(path) : std::filesystem::path();
}

bool canRestart() { return jxo::env::text("JXO_QUOREL_CHILD") != nullptr; }

void restart()
{
    const std::string self = jxo::platform::executablePath();
    if (self.empty())
        return;
    std::vector<char*> environment;
    constexpr const char* kChild = "JXO_QUOREL_CHILD=";
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, kChild, std::strlen(kChild)) != 0)
            environment.push_back(*e);
    environment.push_back(nullptr);
    std::vector<char*> argv = {const_cast<char*>(self.c_str()), nullptr};
    ::execve(self.c_str(), argv.data(), environment.data());
}

} // namespace quorel::app
