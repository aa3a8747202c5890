#include "app_paths.h"

#include "app/launcher.h"
#include "platform/executable_path.h"
#include "runtime/switches/ps2_env.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quorel::app {

namespace fs = std::filesystem;

namespace {

fs::path fromEnv(const char* name)
{
    const char* value = jxo::env::nonEmptyOrNull(name);
    return value ? fs::path(value) : fs::path();
}

// The process environment without the entry JXO_QUOREL_CHILD=...: a process started with it would
// pass for the game process and skip the launcher. JXO_QUOREL_CHILDREN and an entry of that name
// without "=" stay. The list ends with a null entry.
std::vector<char*> environmentWithoutChildMarker()
{
    constexpr const char kChild[] = "JXO_QUOREL_CHILD=";
    std::vector<char*> environment;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, kChild, sizeof kChild - 1) != 0)
            environment.push_back(*e);
    environment.push_back(nullptr);
    return environment;
}

} // namespace

fs::path executablePath()
{
    const std::string self = jxo::platform::executablePath();
    if (self.empty())
        return {};
    char* resolved = ::realpath(self.c_str(), nullptr);
    if (!resolved)
        return {};
    fs::path out(resolved);
    std::free(resolved);
    return out;
}

fs::path bundleContents(const fs::path& executable)
{
    const fs::path macos = executable.parent_path();
    const fs::path contents = macos.parent_path();
    const fs::path bundle = contents.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents" || bundle.extension() != ".app")
        return {};
    return contents;
}

bool inApp() { return jxo::env::text("JXO_QUOREL_CHILD") != nullptr; }

bool canRestart() { return inApp(); }

fs::path iniPath() { return fromEnv("JXO_QUOREL_INI"); }

fs::path savesFolder() { return fromEnv("JXO_GATE3_MC_ROOT"); }

fs::path logsFolder() { return fromEnv("JXO_GATE3_RECORD_PAD").parent_path(); }

fs::path defaultIniPath()
{
    const fs::path contents = bundleContents(executablePath());
    if (contents.empty())
        return {};
    const fs::path candidate = contents / "Resources" / "quorel-default.ini";
    std::error_code error;
    return fs::is_regular_file(candidate, error) ? candidate : fs::path();
}

void restart()
{
    if (!inApp())
        return;
    const fs::path self = executablePath();
    if (self.empty())
        return;
    std::vector<char*> environment = environmentWithoutChildMarker();
    const std::string program = self.string();
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
    ::execve(program.c_str(), argv.data(), environment.data());
}

void reveal(const fs::path& path)
{
    if (path.empty())
        return;
    std::error_code error;
    fs::path target = fs::absolute(path, error).lexically_normal();
    if (error)
        return;
    // "/a/b/" names b, like "/a/b".
    if (target.filename().empty() && target.has_relative_path())
        target = target.parent_path();
    const fs::path folder = target.has_relative_path() ? target.parent_path() : target;
    // The folder is absolute, so it starts with "/" and is never taken as an option.
    const std::string folderText = folder.string();
    char program[] = "xdg-open";
    std::vector<char*> argv = {program, const_cast<char*>(folderText.c_str()), nullptr};
    // The file manager may be started by this call and pass its environment on to what the user
    // opens from it, the application itself included.
    std::vector<char*> environment = environmentWithoutChildMarker();
    pid_t child = 0;
    if (::posix_spawnp(&child, program, nullptr, nullptr, argv.data(), environment.data()) != 0)
        return;
    try {
        std::thread([child] {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread: reap it here rather than leave a zombie.
        int status = 0;
        ::waitpid(child, &status, 0);
    }
}

} // namespace quorel::app
