// A program for the app_paths tests, run as a child: "default-ini" prints defaultIniPath() as found
// from wherever this copy lies; "restart" calls restart() and says that it returned; with no argument
// a launched process (JXO_QUOREL_CHILD set) restarts itself, any other prints its arguments and
// environment, one per line.
#include "app/app_paths.h"

#include <cstdio>
#include <cstring>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "default-ini") == 0) {
        std::printf("%s\n", quorel::app::defaultIniPath().c_str());
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "restart") == 0) {
        quorel::app::restart();
        std::printf("returned\n");
        return 0;
    }
    if (quorel::app::inApp()) {
        std::fflush(nullptr);
        quorel::app::restart();
        return 3;
    }
    std::printf("argc %d\n", argc);
    for (char** e = environ; *e; ++e)
        std::printf("env %s\n", *e);
    return 0;
}
