// Every test program runs in folders of its own: before main, HOME, the XDG base folders and TMPDIR
// are pointed at a fresh folder below the temporary folder the program was given, which is removed
// again when the program ends. So no test reads or writes the real home folder (the bridge's data
// folder, the sound library's settings), and what a test leaves in TMPDIR goes with it. Programs a
// test starts with the environment it was given share its folders; the folders are removed only by
// the process that made them.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

// Named by the support library's link options, so that every test program links this unit.
extern "C" const int quorel_test_isolation = 1;

namespace {

constexpr const char* kMarker = "QUOREL_TEST_FOLDERS";

std::filesystem::path g_root;
pid_t g_owner = 0;

void removeRoot()
{
    if (g_root.empty() || ::getpid() != g_owner)
        return;
    std::error_code ec;
    // Folders a test made read-only are opened up first, so that removing them can succeed.
    for (std::filesystem::recursive_directory_iterator
             it(g_root, std::filesystem::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_directory(typeError) && !it->is_symlink(typeError))
            ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(g_root, ec);
}

struct Isolation {
    Isolation()
    {
        if (std::getenv(kMarker))
            return;
        const char* given = std::getenv("TMPDIR");
        std::string pattern = std::string(given && given[0] == '/' ? given : "/tmp") + "/quorel-test-home-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("test folders: mkdtemp");
            std::_Exit(1);
        }
        g_root = pattern;
        g_owner = ::getpid();
        const struct {
            const char* variable;
            const char* folder;
        } folders[] = {{"HOME", "home"},
                       {"XDG_CONFIG_HOME", "config"},
                       {"XDG_DATA_HOME", "data"},
                       {"XDG_CACHE_HOME", "cache"},
                       {"XDG_STATE_HOME", "state"},
                       {"XDG_RUNTIME_DIR", "runtime"},
                       {"TMPDIR", "tmp"}};
        for (const auto& f : folders) {
            const std::filesystem::path path = g_root / f.folder;
            if (::mkdir(path.c_str(), 0700) != 0) {
                std::perror("test folders: mkdir");
                std::_Exit(1);
            }
            ::setenv(f.variable, path.c_str(), 1);
        }
        ::setenv(kMarker, g_root.c_str(), 1);
        std::atexit(&removeRoot);
    }
};

const Isolation g_isolation;

} // namespace
