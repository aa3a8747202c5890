// The launcher as the application runs it, with scripted dialogs and the fixture disc's profile: run
// from a copy inside a NAME.app/Contents/MacOS folder it sets up and re-executes itself; as the game
// process (or outside a folder of that shape) it writes its arguments and environment to
// child-dump.txt in the support folder it was handed (or to standard output), and a line to each
// standard stream; with restart-once in the support folder it removes that file and restarts. With
// game-fails there (its first line an exit status, its other lines the text for standard error) it
// removes that file, writes the text and ends with that status; before that it reports its first
// frame to the launcher unless the status line says "after-frame".
#include "app/app_paths.h"
#include "app/disc.h"
#include "app/launcher.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

extern char** environ;

namespace quorel::disc::detail {

const Profile& kv4UsaProfile()
{
    static const Profile profile = [] {
        Profile p;
        p.bootPath = "cdrom0:\\slus_907.31;1";
        std::ifstream in(std::string(QUOREL_DISC_FIXTURES) + "/profile.txt");
        std::string name, sha;
        std::uint64_t size = 0;
        while (in >> name >> size >> sha)
            p.files.push_back({name, size, sha});
        return p;
    }();
    return profile;
}

} // namespace quorel::disc::detail

int main(int argc, char** argv)
{
    quorel::app::quorelAppEntry();
    std::printf("game process: out\n");
    std::fprintf(stderr, "game process: err\n");
    const char* support = std::getenv("JXO_QUOREL_SUPPORT");
    std::string text;
    for (int i = 0; i < argc; ++i)
        text += std::string("arg ") + argv[i] + "\n";
    for (char** e = environ; *e; ++e)
        text += std::string("env ") + *e + "\n";
    if (support && *support)
        std::ofstream(std::string(support) + "/child-dump.txt", std::ios::trunc) << text;
    else
        std::fputs(text.c_str(), stdout);
    if (support && *support) {
        const std::string failing = std::string(support) + "/game-fails";
        std::ifstream in(failing);
        std::string statusLine;
        if (in && std::getline(in, statusLine)) {
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::remove(failing.c_str());
            if (statusLine.find("after-frame") != std::string::npos)
                quorel::app::signalFirstFrame();
            std::fputs(text.c_str(), stderr);
            std::fflush(nullptr);
            return std::atoi(statusLine.c_str());
        }
    }
    // Asked to, the game process restarts itself once, as the in-game menu does.
    if (support && *support && std::remove((std::string(support) + "/restart-once").c_str()) == 0) {
        std::fflush(nullptr);
        quorel::app::restart();
        return 3;
    }
    return 0;
}
