// The INI settings store: any file loads, and what a save writes loads back to the same values and
// saves to the same file (load, save, load, save: the two saves are equal).
#include "fuzz_target.h"

#include "common/INISettingsInterface.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string folder()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/quorel-fuzz-ini-" + std::to_string(::getpid());
}

std::string g_folder;

// The run leaves nothing behind in the temporary folder.
void removeFolder()
{
    for (const char* name : {"/first.ini", "/second.ini"})
        std::remove((g_folder + name).c_str());
    ::rmdir(g_folder.c_str());
}

void write(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string loadAndSave(const std::string& path, const std::string& text)
{
    write(path, text);
    INISettingsInterface ini(path);
    if (!ini.Load())
        quorel::fuzz::broken("INI store: a file that exists did not load");
    if (!ini.Save())
        quorel::fuzz::broken("INI store: the save failed");
    return read(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string base = [] {
        const std::string dir = folder();
        std::remove(dir.c_str());
        ::mkdir(dir.c_str(), 0700);
        g_folder = dir;
        std::atexit(removeFolder);
        return dir;
    }();
    const std::string first = loadAndSave(base + "/first.ini", std::string(reinterpret_cast<const char*>(data), size));
    const std::string second = loadAndSave(base + "/second.ini", first);
    if (first != second)
        quorel::fuzz::broken("INI store: a saved file saved again differs:",
                             ("\n--- first\n" + first + "--- second\n" + second).c_str());
    return 0;
}
